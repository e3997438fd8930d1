/*
 * Gives native script properties their common steps: reading an index, converting values, filling
 * results and turning object lists into arrays and back. A getter takes its index first and then
 * answers through GetList or one of the Return helpers, which replace whatever the result held.
 * Bad indices and list entries are reported through vm::RuntimeError, and the boolean helpers also
 * tell the caller whether to go on.
 */
#include "sequence/sequence_property.h"

#include "core/log_console.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/errors.h"

namespace seqprop {

// The outer number is kept in saved_ while a new one becomes current.
NameScope::NameScope() : saved_(NameScope_Current()) {
  // Scope numbers only need to be unique; they go on across games.
  static uint32_t last = 0;
  // Zero is skipped on wrap-around: after 4294967295 the next number is 1.
  if (++last == 0) ++last;  // every scope its own number: an outer scope's ids are looked up again
  NameScope_Current() = last;
}

// Takes the low 32 bits of the integer field without converting by kind, so the index must arrive
// as an integer.
int32_t GetterIndex(int32_t argc, RValue** args) {
  return argc > 0 && args[0] ? int32_t(args[0]->v64) : kNoIndex;
}

int32_t SetterIndex(int32_t argc, RValue** args) {
  return argc > 0 && args[1] ? int32_t(args[1]->v64) : kNoIndex;
}

// True means the error has been reported and the caller should stop.
bool RefuseIndex(int32_t index) {
  if (index == kNoIndex) return false;
  vm::RuntimeError("trying to index a property which is not an array");
  return true;
}

double ToReal(const RValue* v) {
  if (!v) return 0;
  return RValue_GetKind(v) == VALUE_REAL ? v->val : vm::ValueToReal(v);
}

int32_t ToInt32(const RValue* v) { return v ? vm::ValueToInt32(v) : 0; }
bool ToBool(const RValue* v) { return v && vm::ValueToBool(v); }

// Returns its own copy of the text; a null value or null text gives an empty string.
std::string ToText(const RValue* v) {
  if (!v) return std::string();
  const char* text = vm::GetArgString(v, 0);
  return text ? std::string(text) : std::string();
}

void ReturnReal(RValue& out, double d) {
  RValue_Free(&out);
  RValue_SetReal(&out, d);
}

// The old value is freed first, so text must not point into it.
void ReturnString(RValue& out, const char* text) {
  RValue_Free(&out);
  SetValueString(&out, text ? text : "");
}

// A null object becomes the number -1. The old value is freed, so out must already be initialised.
void ReturnObject(RValue& out, CScriptObject* object) {
  RValue_Free(&out);
  if (!object) {
    RValue_SetReal(&out, -1);
    return;
  }
  out.obj = object;
  out.flags = 0;
  out.kind = VALUE_OBJECT;
}

void ArrayFromObjectList(RValue& out, CScriptObject* const* objects, int32_t count) {
  vm::Array_MakeEmpty(&out);
  // The last first: the array grows once.
  for (int32_t i = count - 1; i >= 0; --i) {
    RValue cell;
    // ReturnObject frees its target first, so the cell needs a valid kind before the call.
    RValue_SetUndefined(&cell);
    ReturnObject(cell, objects[i]);
    vm::Array_SetElement(&out, &cell, nullptr, i);
  }
}

// Without an index the whole list is returned. With count 3, indices 0 to 2 give one object; 3 or
// -1 raises the error and leaves out untouched.
void GetList(RValue& out, CScriptObject* const* objects, int32_t count, int32_t index, ListMessage message) {
  if (index == kNoIndex) {
    ArrayFromObjectList(out, objects, count);
    return;
  }
  if (index < 0 || index >= count) {
    if (message == ListMessage::Index)
      vm::RuntimeError("trying to access index %d from an array with %d elements", index, count);
    else
      vm::RuntimeError("Trying to access entry %d in an array with %d elements", index, count);
    return;
  }
  ReturnObject(out, objects[index]);
}

CScriptObject* ObjectOfKind(const RValue* value, int32_t objectKind) {
  if (!value || RValue_GetKind(value) != VALUE_OBJECT) return nullptr;
  CScriptObject* o = value->obj;
  return o && o->objectKind == objectKind ? o : nullptr;
}

// All or nothing: on failure out is empty. A value that is not an array fails without a message,
// and an empty array succeeds.
bool ReadObjectList(const RValue* value, const char* invalidArray, const char* entryMessage, AcceptFn accept,
                    const void* context, std::vector<CScriptObject*>& out) {
  out.clear();
  if (!value || RValue_GetKind(value) != VALUE_ARRAY || !value->arr) return false;
  const RefArray* a = value->arr;
  const int32_t n = a->length > 0 ? a->length : 0;
  if (n > 0 && !a->items) {
    if (invalidArray) vm::RuntimeError("%s", invalidArray);
    return false;
  }
  out.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const RValue* e = &a->items[i];
    CScriptObject* o = RValue_GetKind(e) == VALUE_OBJECT ? e->obj : nullptr;
    // The accept callback is given non-null objects only. The entryMessage format must take one
    // integer, the position of the refused entry.
    if (!o || !accept(o, context)) {
      out.clear();
      vm::RuntimeError(entryMessage, i);
      return false;
    }
    out.push_back(o);
  }
  return true;
}

bool VectorIndexOk(int32_t index, int32_t size, bool write) {
  // As unsigned, -1 becomes 4294967295, so one comparison refuses both negative and too large
  // indices.
  if (uint32_t(index) < uint32_t(size)) return true;
  if (write)
    vm::RuntimeError("Trying to access index %d from an array with %d elements", index, size);
  else
    vm::RuntimeError("trying to access index %d from an array with %d elements", index, size);
  return false;
}

// The format must take exactly one double.
void OutOfRangeSetting(const char* format, double value) { DebugOutputConsole()->Output(format, value); }

void BindPrototypeSlow(CScriptObject* object, PrototypeHolder& holder, const char* className,
                       const char* prototypeName, const vm::NativeProperty* table, int32_t count) {
  // Cleared first, so InitNative starts from an empty slot; the globals stamp is stored with the
  // prototype it belongs to.
  holder.prototype = nullptr;
  vm::InitNative(object, &holder.prototype, className, prototypeName, table, count);
  holder.globals = GC_GlobalsReleased();
}

}  // namespace seqprop
