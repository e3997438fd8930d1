// The object layer of the struct runtime: shared prototypes, property handlers and descriptors,
// conversions, typeof, instanceof, and the "Array" and "Arguments" objects.
#include "vm/struct_runtime.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "core/number_format.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace vm {


namespace {

// Created on first use by Struct_Prototype and JS_ObjectPrototype and shared by the objects those
// set up.
CScriptObject* g_StructProto = nullptr;
CScriptObject* g_ObjectProto = nullptr;

// Unset means that no such property exists, while undefined is a real value. Lookups rely on the
// difference to decide whether to go on to the prototype.
inline void SetUnset(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNSET;
}

// Does not release the old content; callers free the cell first where it may own something.
inline void SetObject(RValue* v, CScriptObject* o) {
  v->obj = o;
  v->flags = 0;
  v->kind = VALUE_OBJECT;
}

inline void SetBool(RValue* v, bool b) { RValue_SetBool(v, b); }

// Pushes the object as the collector's container and pops it on every way out of the scope.
struct ContainerScope {
  explicit ContainerScope(CScriptObject* o) { GC_PushContainer(o); }
  ~ContainerScope() { GC_PopContainer(); }
  ContainerScope(const ContainerScope&) = delete;
  ContainerScope& operator=(const ContainerScope&) = delete;
};

// Builds a prototype object with toString as its one property. With allHandlers false it gets the
// table kObjectGetHandler instead of the full kObjectHandlers.
CScriptObject* NewPrototype(const char* className, bool allHandlers) {
  CScriptObject* p = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_NATIVE_STRUCT);
  p->className = className;
  p->flags |= kObjectExtensible;
  p->handlers = allHandlers ? &kObjectHandlers : &kObjectGetHandler;
  RValue fn;
  SetObject(&fn, JS_NewFunctionObject(&Struct_ToString, 0));
  p->AddValue("toString", &fn, kValueConfigurable | kValueWritable);
  // Native code holds these: the keep-alive root keeps them from the collector.
  Global_Object();
  GC_CreateKeepAliveRoot();
  GC_AddKeepAlive(p);
  return p;
}

// Sets the traits common to structs and leaves the variables alone, so it can also be run on an
// object that already has some.
void InitStruct(CScriptObject* o, CScriptObject* prototype) {
  o->flags |= kObjectExtensible;
  o->className = "Object";
  o->handlers = &kObjectHandlers;
  o->prototype = prototype;
  if (prototype) GC_WriteBarrier(o, prototype);
}

// Handlers are inherited: an object without a get handler of its own uses the closest one up its
// prototype chain. Null means that the chain has none.
PropGetFn NearestGetHandler(CScriptObject* o) {
  for (CScriptObject* p = o; p; p = p->prototype)
    if (p->handlers && p->handlers->get) return p->handlers->get;
  return nullptr;
}

// A getter and setter pair is stored as an ordinary property value whose object has the accessor
// kind, so readers must test for it before using the value.
bool IsAccessorPair(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_ACCESSOR;
}

// Unset is not a primitive here, so a conversion can tell a missing value from undefined.
bool IsPrimitiveKind(uint32_t k) {
  return k == VALUE_REAL || k == VALUE_STRING || k == VALUE_UNDEFINED || k == VALUE_INT32 || k == VALUE_INT64 ||
         k == VALUE_NULL || k == VALUE_BOOL || k == VALUE_REF;
}

// On false *d is left untouched. Booleans are not counted as numbers, so a boolean key is refused
// by JS_Array_SetElement.
bool NumberOf(const RValue* v, double* d) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: *d = v->val; return true;
    case VALUE_INT32:
    case VALUE_REF: *d = double(v->v32); return true;
    case VALUE_INT64: *d = double(v->v64); return true;
    default: return false;
  }
}

// Digits only (at least one).
bool IsIndexName(const char* name, int64_t* index) {
  if (!name || !*name) return false;
  int64_t v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Stops accumulating once the value reaches 2^40, so a very long digit string cannot overflow.
    // The result is then still larger than a 32-bit element count, so range checks reject it.
    if (v < (int64_t(1) << 40)) v = v * 10 + (*p - '0');
  }
  *index = v;
  return true;
}

// The elements object of an "Array" or "Arguments" object, or null.
CScriptObject* ElementsOf(CScriptObject* o) {
  // Variable 1 is where JS_NewArrayObject and JS_NewArgumentsObject put the elements object.
  const RValue* c = o ? o->OwnVar(1) : nullptr;
  if (!c || RValue_GetKind(c) != VALUE_OBJECT || !c->obj) return nullptr;
  return c->obj;
}

// Recognised by class name, not by object kind, since both are ordinary structs underneath.
bool IsArrayLike(const CScriptObject* o) {
  return o->className && (std::strcmp(o->className, "Array") == 0 || std::strcmp(o->className, "Arguments") == 0);
}

// Grows an elements object's dense cells to `cells` (new cells take its default kind).
void GrowElements(CScriptObject* e, uint32_t cells) {
  // Shrinking is not done. A missing block is allocated even for zero cells, so values is non-null
  // afterwards.
  if (cells <= e->capacity && e->values) return;
  auto* fresh = static_cast<RValue*>(MemoryManager::AllocChecked(sizeof(RValue) * (cells ? cells : 1)));
  for (uint32_t i = 0; i < cells; ++i) {
    if (e->values && i < e->capacity) {
      // The cells are moved bit by bit, with their ownership. That is why the old block is freed
      // below without releasing its values.
      fresh[i] = e->values[i];
    } else {
      fresh[i].v64 = 0;
      fresh[i].flags = 0;
      fresh[i].kind = e->defaultKind;
    }
  }
  MemoryManager::Free(e->values);
  e->values = fresh;
  e->capacity = cells;
}

// In an elements object varCount is the length and capacity the number of allocated cells. The
// length starts at 0 whatever the number of cells; the caller raises it.
CScriptObject* NewElements(uint32_t cells, uint32_t defaultKind) {
  CScriptObject* e = CScriptObject::Alloc(0, defaultKind, OBJECT_KIND_STRUCT);
  e->capacity = 0;
  e->values = nullptr;
  GrowElements(e, cells);
  e->varCount = 0;
  return e;
}

// ---------------------------------------------------------------------------------------------
// Strings to numbers.

bool IsSpace(uint32_t c) {
  // The common cases are answered without ICU. Other characters up to 160 are not space; above
  // that the Unicode category decides, so the byte order mark U+FEFF, a format character, is
  // trimmed too.
  if ((c >= 9 && c <= 13) || c == 32 || c == 160 || c == 8232) return true;
  if (c <= 160) return false;
  switch (u_charType(UChar32(c))) {
    case U_COMBINING_SPACING_MARK:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
      return true;
    default:
      return false;
  }
}

// Decodes one UTF-8 code point at p (before end); returns its length, 0 for a malformed sequence.
int DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t* c) {
  // The lead byte gives the length and the top bits, and each further byte adds six. E2 82 AC
  // starts as 2, becomes 0x82 and ends as 0x20AC.
  const unsigned char b = p[0];
  int n;
  uint32_t v;
  if (b < 0x80) {
    *c = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2;
    v = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    v = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    v = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed, and nothing beyond end is read.
  if (end - p < n) return 0;
  for (int i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  *c = v;
  return n;
}

// Length of the UTF-8 sequence that ends just before `end` (at least 1, at most 4).
const unsigned char* PrevCodePoint(const unsigned char* begin, const unsigned char* end) {
  // Needs a non-empty range. In malformed text the returned position may not start a valid
  // sequence, so the caller decodes it again and checks that it ends exactly at end.
  const unsigned char* p = end - 1;
  while (p > begin && end - p < 4 && (*p & 0xC0) == 0x80) --p;
  return p;
}

// Checks the syntax by hand before converting, because std::from_chars also accepts words such as
// "inf" and stops quietly at trailing text. "5.", ".5" and "1e5" pass; ".", "1e" and "12px" do
// not.
bool ParseDecimal(const char* s, const char* e, double* out) {
  const char* p = s;
  if (p < e && (*p == '+' || *p == '-')) ++p;
  const char* digits = p;
  while (p < e && *p >= '0' && *p <= '9') ++p;
  bool any = p > digits;
  if (p < e && *p == '.') {
    ++p;
    const char* frac = p;
    while (p < e && *p >= '0' && *p <= '9') ++p;
    // Digits on one side of the point are enough, but a lone point is not a number.
    any = any || p > frac;
  }
  if (!any) return false;
  if (p < e && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < e && (*q == '+' || *q == '-')) ++q;
    const char* exp = q;
    while (q < e && *q >= '0' && *q <= '9') ++q;
    if (q == exp) return false;
    p = q;
  }
  if (p != e) return false;
  const char* from = s;
  const bool negative = *from == '-';
  // std::from_chars does not accept a leading plus, so the sign is skipped here and a minus is
  // applied to the result at the end.
  if (*from == '+' || *from == '-') ++from;
  double v = 0;
  const auto r = std::from_chars(from, e, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the syntax is fine, the value saturates.
    bool nonZero = false;
    const char* q = from;
    for (; q < e && *q != 'e' && *q != 'E'; ++q)
      if (*q >= '1' && *q <= '9') nonZero = true;
    int64_t exponent = 0;
    if (q < e) exponent = std::strtoll(q + 1, nullptr, 10);
    v = nonZero && exponent > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc() || r.ptr != e) {
    return false;
  }
  *out = negative ? -v : v;
  return true;
}

// Converts text to a number: blank gives 0, hexadecimal an integer, the Infinity words an
// infinity, and the rest goes to ParseDecimal, with NaN for a failure. It writes the kind and
// value of out but not its flags, and frees nothing.
void StringToNumber(RValue* out, const char* text, size_t length, bool keepWide) {
  const auto* b = reinterpret_cast<const unsigned char*>(text ? text : "");
  const unsigned char* e = b + (text ? length : 0);
  // Trim white space on both sides.
  while (b < e) {
    uint32_t c;
    const int n = DecodeUtf8(b, e, &c);
    if (!n || !IsSpace(c)) break;
    b += n;
  }
  // Trims from the end one code point at a time, so a multi-byte space is removed whole. A broken
  // sequence stops the trimming and stays in the text.
  while (e > b) {
    const unsigned char* p = PrevCodePoint(b, e);
    uint32_t c;
    const int n = DecodeUtf8(p, e, &c);
    if (!n || p + n != e || !IsSpace(c)) break;
    e = p;
  }
  out->kind = VALUE_REAL;
  if (b == e) {
    out->val = 0.0;
    return;
  }
  const char* s = reinterpret_cast<const char*>(b);
  const size_t len = size_t(e - b);
  // Needs at least one digit after the prefix. "0x" alone and signed forms such as "-0x10" fall
  // through to ParseDecimal, which rejects them at the x, so they give NaN.
  if (len > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t v = 0;
    double d = 0;
    bool wide = false;
    for (size_t i = 2; i < len; ++i) {
      const char ch = s[i];
      int digit;
      if (ch >= '0' && ch <= '9') digit = ch - '0';
      else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
      else {
        out->val = NAN;
        return;
      }
      // The number is built twice, as a double and as a 64-bit integer, because it is not known
      // until the last digit whether the integer can hold it.
      d = d * 16 + digit;
      // With one of the top four bits set, the shift below would lose it; from then on only the
      // double counts.
      if (v >> 60) wide = true;
      v = (v << 4) | uint64_t(digit);
    }
    if (wide || v > uint64_t(INT64_MAX)) {
      out->val = d;
    } else if (keepWide || v > uint64_t(INT32_MAX)) {
      out->v64 = int64_t(v);
      out->kind = VALUE_INT64;
    } else {
      out->val = double(v);
    }
    return;
  }
  const std::string_view sv(s, len);
  // The comparison is exact, so "infinity" in lower case ends up as NaN.
  if (sv == "Infinity" || sv == "+Infinity") {
    out->val = HUGE_VAL;
    return;
  }
  if (sv == "-Infinity") {
    out->val = -HUGE_VAL;
    return;
  }
  double d;
  out->val = ParseDecimal(s, s + len, &d) ? d : NAN;
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Shared objects.

CScriptObject* Struct_Prototype() {
  if (!g_StructProto) g_StructProto = NewPrototype("___struct___", false);
  return g_StructProto;
}

// Separate from Struct_Prototype: objects made by JS_NewObject inherit from this one, those set up
// by Struct_Init from the other.
CScriptObject* JS_ObjectPrototype() {
  if (!g_ObjectProto) g_ObjectProto = NewPrototype("Object", true);
  return g_ObjectProto;
}

void JS_CreateObjectPrototype() { JS_ObjectPrototype(); }

// Forgets the pointers without freeing the objects. The next request builds new prototypes, and
// objects made before keep pointing at the old ones.
void StructRuntime_Reset() {
  g_StructProto = nullptr;
  g_ObjectProto = nullptr;
}

// An object already in the cell is kept and set up again; other content is released and replaced
// by a new struct.
void Struct_Init(RValue* cell) {
  if (RValue_GetKind(cell) != VALUE_OBJECT || !cell->obj) {
    RValue_Free(cell);
    SetObject(cell, CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_STRUCT));
  }
  InitStruct(cell->obj, Struct_Prototype());
}

// The result cell must hold a valid value on entry, because its old content is released.
void JS_NewObject(RValue* result) {
  CScriptObject* o = CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_STRUCT);
  InitStruct(o, JS_ObjectPrototype());
  RValue_Free(result);
  SetObject(result, o);
}

// -----------------------------------------------------------------------------------------------
// Property handlers.

void JS_Object_GetOwnProperty(CScriptObject* object, RValue* out, const char* name) {
  SetUnset(out);
  if (!object || !object->HasMap()) {
    // The name is given a slot even when there is nothing to look up, just as on the normal path.
    Variable_GetOrAddSlot(name);
    return;
  }
  const int32_t id = Variable_GetOrAddSlot(name);
  const RValue* c = id >= 0 ? object->OwnVar(id) : nullptr;
  // A plain copy of the cell without a reference of its own: the caller must not free it, and
  // JS_Object_Get turns it into an owned value.
  if (c) *out = *c;
}

// With three elements, "2" reads the last one, while "3" and "length" are looked up as ordinary
// variables. Like the plain lookup, it hands out a borrowed copy.
void JS_Arguments_GetOwnProperty(CScriptObject* object, RValue* out, const char* name) {
  int64_t index;
  if (IsIndexName(name, &index)) {
    CScriptObject* e = ElementsOf(object);
    if (e && index < int64_t(e->varCount) && e->values) {
      *out = e->values[index];
      return;
    }
  }
  JS_Object_GetOwnProperty(object, out, name);
}

// Asks each object on the prototype chain for its own property and stops at the first that has it.
// A property holding undefined counts as found and hides one further up. The value in out is
// borrowed.
void JS_GetProperty(CScriptObject* object, RValue* out, const char* name) {
  SetUnset(out);
  for (CScriptObject* o = object; o; o = o->prototype) {
    // Looked up anew at each step, since a prototype may have a different handler from the object
    // that inherits from it.
    PropGetFn get = NearestGetHandler(o);
    if (!get) get = &JS_Object_GetOwnProperty;
    get(o, out, name);
    if (RValue_GetKind(out) != VALUE_UNSET) return;
  }
  SetUnset(out);
}

// A property whose value is undefined still exists. The value is borrowed, so there is nothing to
// free.
bool JS_HasProperty(CScriptObject* object, const char* name) {
  RValue v;
  JS_GetProperty(object, &v, name);
  return RValue_GetKind(&v) != VALUE_UNSET;
}

// The reading entry point for callers that keep the value: it runs getters and gives out a
// reference of its own, which the caller has to free. The old content of out is overwritten
// without being released.
void JS_Object_Get(CScriptObject* object, RValue* out, const char* name) {
  RValue found;
  JS_GetProperty(object, &found, name);
  if (IsAccessorPair(&found)) {
    RValue_SetUndefined(out);
    // The getter runs on the object that was asked, not on the prototype where the accessor was
    // found.
    Accessor_Get(object, out, found.obj);
    return;
  }
  *out = found;
  // The bitwise copy must not claim ownership of the source's reference; for managed kinds
  // RValue_Copy then makes a proper one.
  out->flags &= ~kValueOwned;
  if (Kind_IsManaged(RValue_GetKind(&found))) RValue_Copy(out, &found);
}

// The result is true when the property is gone afterwards, which includes one that did not exist.
void JS_Object_Delete(CScriptObject* object, RValue* result, const char* name, bool strict) {
  RValue_Free(result);
  SetBool(result, true);
  if (!object) return;
  int64_t index;
  if (IsArrayLike(object) && IsIndexName(name, &index)) {
    CScriptObject* e = ElementsOf(object);
    if (e && e->values && index < int64_t(e->varCount)) {
      // Clears the element in place; the length and the other indices stay the same. An index past
      // the end gives false.
      RValue_Clear(&e->values[index]);
    } else {
      SetBool(result, false);
    }
    return;
  }
  // Searches without adding, so deleting an unknown name does not create a slot for it.
  const int32_t id = Variable_FindSlot(name);
  RValue* c = id >= 0 ? object->OwnVar(id) : nullptr;
  if (!c || RValue_GetKind(c) == VALUE_UNSET) return;
  if (!(c->flags & kValueConfigurable)) {
    if (strict) RuntimeError("Trying to delete a non-configurable variable in a strict mode script.");
    SetBool(result, false);
    return;
  }
  RValue_Free(c);
  // The cell stays in the object but reads as missing, so later lookups go on to the prototype.
  SetUnset(c);
}

// Creates or changes a property under attribute rules: descriptor carries both the new value and,
// in its flags, the new attributes. Returns 1 when done or when nothing needs to change.
int JS_Object_DefineOwnProperty(CScriptObject* object, const char* name, RValue* descriptor, bool throwIt) {
  if (!object || !descriptor) return 0;
  ContainerScope scope(object);
  // A refusal returns 2 if the caller asked for an exception and 0 otherwise; this function does
  // not raise it itself.
  const int reject = throwIt ? 2 : 0;
  RValue current;
  SetUnset(&current);
  if (PropGetFn get = NearestGetHandler(object)) get(object, &current, name);
  else JS_Object_GetOwnProperty(object, &current, name);
  const uint32_t ck = RValue_GetKind(&current), dk = RValue_GetKind(descriptor);
  uint32_t flags = descriptor->flags & ~kValueOwned;
  // Shared last step of the paths that store something. A property without a cell can be added
  // only while the object is extensible.
  auto write = [&](uint32_t f) {
    const int32_t id = Variable_GetOrAddSlot(name);
    if (id < 0) return 0;
    RValue* cell = (object->values && uint32_t(id) < object->capacity) ? &object->values[id] : object->OwnVar(id);
    if (!cell) {
      if (!(object->flags & kObjectExtensible)) return reject;
      cell = object->GetOrAddVar(id);
    }
    RValue_Assign(cell, descriptor);
    // Replaces whatever flags the assignment left with the attributes worked out by the caller.
    cell->flags = f;
    return 1;
  };
  // A property that holds undefined is treated like a missing one: the descriptor's value and
  // attributes are taken as they are, provided the object is extensible.
  if (ck == VALUE_UNSET || ck == VALUE_UNDEFINED) {
    if (!(object->flags & kObjectExtensible)) return reject;
    return write(flags);
  }
  if (dk == VALUE_UNSET) return 1;
  // Redefining a property with the same kind, flags and value succeeds even if it is locked,
  // because nothing would change.
  if (ck == dk && current.flags == descriptor->flags && JS_SameValue(&current, descriptor)) return 1;
  const bool currentConfigurable = current.flags & kValueConfigurable;
  // A non-configurable property cannot be made configurable again, nor turned enumerable.
  if (!currentConfigurable) {
    if (descriptor->flags & kValueConfigurable) return reject;
    if ((descriptor->flags & kValueEnumerable) && !(current.flags & kValueEnumerable)) return reject;
  }
  const bool currentAccessor = IsAccessorPair(&current), descriptorAccessor = IsAccessorPair(descriptor);
  if (!currentAccessor && !descriptorAccessor) {
    // Once a property is neither configurable nor writable, it can be redefined only with the
    // value it already has.
    if (!currentConfigurable && !(current.flags & kValueWritable)) {
      if (descriptor->flags & kValueWritable) return reject;
      if (!JS_SameValue(&current, descriptor)) return reject;
    }
  } else if (currentAccessor && descriptorAccessor) {
    RuntimeError("these are both accessors i guess??");
  } else {
    // Turning a value into an accessor or back changes the nature of the property, so it must be
    // configurable.
    if (!currentConfigurable) return reject;
    const uint32_t keep = kValueEnumerable | kValueConfigurable;
    // Enumerable and configurable survive only if both sides have them; the other flags come from
    // the descriptor. Enumerable and configurable now, with configurable and writable asked for,
    // gives configurable and writable.
    flags = (current.flags & descriptor->flags & keep) | (descriptor->flags & ~keep & ~kValueOwned);
  }
  return write(flags);
}

bool JS_IsDataDescriptor(const RValue* cell) {
  return RValue_GetKind(cell) != VALUE_UNSET && !IsAccessorPair(cell);
}

// The kinds must match first, so a real 1 and an int32 1 are different here. Objects are compared
// by identity, not by content.
bool JS_SameValue(const RValue* a, const RValue* b) {
  const uint32_t ka = RValue_GetKind(a), kb = RValue_GetKind(b);
  if (ka != kb) return false;
  switch (ka) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: {
      double x = 0, y = 0;
      NumberOf(a, &x);
      NumberOf(b, &y);
      return x == y;
    }
    case VALUE_STRING: {
      const char* x = RValue_GetStringText(a);
      const char* y = RValue_GetStringText(b);
      const uint32_t lx = RefString_Length(a->str), ly = RefString_Length(b->str);
      if (!x || !y) return x == y;
      // Equal lengths are required before memcmp runs, which keeps the comparison inside both
      // texts.
      return lx == ly && std::memcmp(x, y, lx) == 0;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->obj == b->obj;
    default: return false;
  }
}

// Method objects are the callable ones; a script index held as a number is not. A kind missing
// from the list is reported as a runtime error.
bool JS_IsCallable(const RValue* cell) {
  const uint32_t k = RValue_GetKind(cell);
  switch (k) {
    case VALUE_OBJECT: return cell->obj && cell->obj->objectKind == OBJECT_KIND_METHOD;
    case VALUE_REAL: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32: case VALUE_INT64:
    case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
      return false;
    default:
      RuntimeError("unhandled type for JS_IsCallable %d", int(k));
      return false;
  }
}

// Calls a method value and returns 1 if the value is not a method.
int JS_CallMethod(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* function, int32_t argc,
                  RValue* args) {
  if (RValue_GetKind(function) != VALUE_OBJECT || !function->obj || function->obj->objectKind != OBJECT_KIND_METHOD)
    return 1;
  auto* m = static_cast<CMethodObject*>(function->obj);
  int r;
  // A bound method runs on its bound self, and the self given by the caller moves to other; the
  // caller's own other is dropped.
  if (m->IsBound()) r = Method_Call(m->boundSelf.obj, self, result, m, argc, args);
  else r = Method_Call(self, other, result, m, argc, args);
  // A pending exception outranks the call's own code, so callers must check for kConvUnwinding and
  // stop.
  return Exception_Unwinding() ? kConvUnwinding : r;
}

// -----------------------------------------------------------------------------------------------
// Conversions.

int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint) {
  const uint32_t k = RValue_GetKind(value);
  if (IsPrimitiveKind(k)) {
    // The copy is made before out is released, so out and value may be the same cell.
    RValue copy;
    copy.kind = VALUE_UNDEFINED;
    copy.flags = 0;
    copy.v64 = 0;
    RValue_Assign(&copy, value);
    RValue_Free(out);
    *out = copy;
    return kConvOk;
  }
  if (k == VALUE_OBJECT) {
    // A null object pointer becomes the null primitive instead of being asked for its methods.
    if (!value->obj) {
      RValue_Free(out);
      out->v64 = 0;
      out->flags = 0;
      out->kind = VALUE_NULL;
      return kConvOk;
    }
    return JS_Object_DefaultValue(value->obj, out, hint);
  }
  RuntimeError("unhandled type for F_JS_ToPrimitive (%d)", int(k));
  return kConvFailed;
}

// Tries the object's toString and valueOf in the order the hint calls for and takes the first
// primitive answer. If neither gives one, it returns kConvFailed and out is not written.
int JS_Object_DefaultValue(CScriptObject* object, RValue* out, int hint) {
  bool stringFirst;
  if (hint == kHintString) stringFirst = true;
  else if (hint == 0 || hint == 7 || hint == 10) stringFirst = false;
  else stringFirst = object->className && std::strcmp(object->className, "Date") == 0;
  const char* const order[2] = {stringFirst ? "toString" : "valueOf", stringFirst ? "valueOf" : "toString"};
  for (const char* name : order) {
    RValue fn;
    JS_Object_Get(object, &fn, name);
    // A missing or non-callable property is no error; the other name still gets its turn.
    if (RValue_GetKind(&fn) == VALUE_UNSET || !JS_IsCallable(&fn)) {
      RValue_Free(&fn);
      continue;
    }
    RValue result;
    RValue_SetUndefined(&result);
    const int r = JS_CallMethod(object, object, &result, &fn, 0, nullptr);
    RValue_Free(&fn);
    // An exception thrown by the script method ends the conversion at once, without trying the
    // second name.
    if (r == kConvUnwinding) {
      RValue_Free(&result);
      return kConvUnwinding;
    }
    if (IsPrimitiveKind(RValue_GetKind(&result))) {
      RValue_Free(out);
      *out = result;
      return kConvOk;
    }
    // The method returned something that is not a primitive, so its result is dropped and the next
    // name is tried.
    RValue_Free(&result);
  }
  return kConvFailed;
}

// The buffer must have room for 64 bytes: up to 63 characters and the terminator.
void JS_NumberText(double d, char* buffer) {
  if (std::isnan(d)) {
    std::strcpy(buffer, "NaN");
  } else if (std::isinf(d)) {
    std::strcpy(buffer, d < 0 ? "-Infinity" : "Infinity");
  } else if (d == 0) {
    // Catches negative zero as well, which therefore prints without a sign.
    std::strcpy(buffer, "0");
  } else {
    char text[kNumberTextSize];
    if (!Number_FormatShortest(text, d)) std::snprintf(text, sizeof text, "%.17g", d);
    const size_t n = std::min<size_t>(std::strlen(text), 63);  // the shortest text is at most ~25 bytes
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
}

// On success out owns a string. On failure, which can come from an object's own methods, the code
// is passed on.
int JS_ToString(RValue* out, const RValue* value) {
  char buf[64];
  const char* text = nullptr;
  switch (RValue_GetKind(value)) {
    case VALUE_STRING: {
      // Copied before out is released, so converting a cell into itself works.
      RValue copy;
      copy.kind = VALUE_UNDEFINED;
      copy.flags = 0;
      RValue_Assign(&copy, value);
      RValue_Free(out);
      *out = copy;
      return kConvOk;
    }
    case VALUE_UNDEFINED: text = "undefined"; break;
    case VALUE_NULL: text = "null"; break;
    case VALUE_BOOL: text = value->val != 0.0 ? "true" : "false"; break;
    case VALUE_REAL: JS_NumberText(value->val, buf); text = buf; break;
    case VALUE_INT32:
    case VALUE_REF: std::snprintf(buf, sizeof buf, "%d", value->v32); text = buf; break;
    case VALUE_INT64: std::snprintf(buf, sizeof buf, "%" PRId64, value->v64); text = buf; break;
    case VALUE_OBJECT: {
      RValue prim;
      RValue_SetUndefined(&prim);
      const int r = F_JS_ToPrimitive(&prim, value, kHintString);
      if (r != kConvOk) {
        RValue_Free(&prim);
        return r;
      }
      // Recurses at most one level, because the value passed on is a primitive by then.
      const int r2 = RValue_GetKind(&prim) == VALUE_OBJECT ? kConvFailed : JS_ToString(out, &prim);
      RValue_Free(&prim);
      return r2;
    }
    default: text = "[[unknown]]"; break;
  }
  // Released only now: text points to a constant or to the local buffer, not into the old content
  // of out.
  RValue_Free(out);
  out->flags = 0;
  out->kind = VALUE_STRING;
  out->str = RefString_New(text);
  return kConvOk;
}

// Undefined and null both convert to 0. keepWide matters for hexadecimal strings alone, where it
// asks for an int64 result. The number is built in a local cell, so out and value may be the same.
int JS_ToNumber(RValue* out, const RValue* value, bool keepWide) {
  RValue r;
  r.flags = out->flags;
  r.kind = VALUE_REAL;
  r.v64 = 0;
  switch (RValue_GetKind(value)) {
    case VALUE_REAL:
    case VALUE_BOOL: r.val = value->val; break;
    case VALUE_INT32:
    case VALUE_REF: r.val = double(value->v32); break;
    case VALUE_INT64: r.val = double(value->v64); break;
    case VALUE_NULL:
    case VALUE_UNDEFINED: r.val = 0.0; break;
    case VALUE_STRING:
      StringToNumber(&r, RValue_GetStringText(value), RefString_Length(value->str), keepWide);
      break;
    case VALUE_OBJECT: {
      // Instances are converted through ValueToReal and do not go through valueOf or toString.
      if (value->obj && value->obj->objectKind == OBJECT_KIND_INSTANCE) {
        r.val = ValueToReal(value);
        break;
      }
      RValue prim;
      RValue_SetUndefined(&prim);
      const int code = F_JS_ToPrimitive(&prim, value, kHintNumber);
      if (code != kConvOk) {
        RValue_Free(&prim);
        return code;
      }
      const int code2 = RValue_GetKind(&prim) == VALUE_OBJECT ? kConvFailed : JS_ToNumber(out, &prim, keepWide);
      RValue_Free(&prim);
      return code2;
    }
    default: return kConvOk;  // other kinds leave out unchanged
  }
  RValue_Free(out);
  *out = r;
  return kConvOk;
}

// Returns 1 if the function's prototype object is on the value's prototype chain, 0 if not, and 2
// if the function has no prototype object in variable 0. A value that is not an object gives 0
// before the function is looked at.
int JS_Function_HasInstance(CScriptObject* function, const RValue* value) {
  if (RValue_GetKind(value) != VALUE_OBJECT || !value->obj) return 0;
  const RValue* p = function ? function->OwnVar(0) : nullptr;
  if (!p || RValue_GetKind(p) != VALUE_OBJECT || !p->obj) return 2;
  CScriptObject* target = p->obj;
  CScriptObject* o = value->obj;
  // Starts at the value's prototype, not at the value, so a prototype object is not an instance of
  // its own constructor.
  for (CScriptObject* proto = o->prototype; proto; proto = proto->prototype) {
    GC_WriteBarrier(o, proto);
    if (proto == target) return 1;
  }
  return 0;
}

// Null answers "object", as in JavaScript, and a missing value answers "undefined". The texts are
// constants and must not be freed.
const char* Value_TypeOf(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return "number";
    case VALUE_STRING: return "string";
    case VALUE_BOOL: return "boolean";
    case VALUE_UNDEFINED: case VALUE_UNSET: return "undefined";
    case VALUE_OBJECT:
      return value->obj && value->obj->objectKind == OBJECT_KIND_METHOD ? "function" : "object";
    case VALUE_NULL: return "object";
    default: return "[[unknown]]";
  }
}

// -----------------------------------------------------------------------------------------------
// "Array" and "Arguments" objects.

CScriptObject* JS_NewArrayObject(const char* className) {
  // The array starts with length 0. className is stored as a pointer, so the text must outlive the
  // object.
  RValue cell;
  RValue_SetUndefined(&cell);
  JS_NewObject(&cell);
  CScriptObject* o = cell.obj;
  o->className = className;
  CScriptObject* e = NewElements(0, VALUE_UNSET);
  RValue ev;
  SetObject(&ev, e);
  // Slot 1 is the fixed place where ElementsOf looks; without it reads give undefined and writes
  // are ignored.
  o->SetVarById(1, &ev, 0);
  return o;
}

// Gives undefined for a missing element. out is released first, so key must not be the same cell.
void JS_Array_GetElement(CScriptObject* object, const RValue* key, RValue* out) {
  RValue_Free(out);
  RValue_SetUndefined(out);
  if (!object) return;
  if (object->className && std::strcmp(object->className, "Array") == 0) {
    if (RValue_GetKind(key) == VALUE_UNDEFINED) return;
    CScriptObject* e = ElementsOf(object);
    const int64_t i = ValueToInt64(key);
    // The bound is the length, not the capacity, so spare cells behind the last element are not
    // visible.
    if (!e || !e->values || i < 0 || i >= int64_t(e->varCount)) return;
    RValue_Assign(out, &e->values[i]);
    return;
  }
  RValue name;
  // Other objects, "Arguments" included, are searched by the key's text among their own variables;
  // the prototype chain is not followed.
  RValue_SetUndefined(&name);
  JS_ToString(&name, key);
  const char* text = RValue_GetStringText(&name);
  if (text) {
    const int32_t id = Variable_FindSlot(text);
    if (const RValue* c = id >= 0 ? object->OwnVar(id) : nullptr) {
      if (RValue_GetKind(c) != VALUE_UNSET) RValue_Assign(out, c);
    }
  }
  RValue_Free(&name);
}

void JS_Array_SetElement(CScriptObject* object, const RValue* key, const RValue* value) {
  if (!object || !object->className || std::strcmp(object->className, "Array") != 0) return;
  double d;
  // Silently ignores keys that are not whole numbers from 0 to 4294967294. The upper limit keeps
  // index + 1 within 32 bits, and NaN fails the d >= 0 test.
  if (!NumberOf(key, &d) || !(d >= 0) || d != std::floor(d) || d >= 4294967295.0) return;
  CScriptObject* e = ElementsOf(object);
  if (!e) return;
  const uint32_t index = uint32_t(d);
  ContainerScope scope(e);
  if (index >= e->capacity || !e->values) {
    // Grows by half to keep repeated appends cheap, but at least far enough for the index: from 8
    // cells, index 8 gives 12 and index 20 gives 21. The sum is done in 64 bits so that it cannot
    // wrap.
    uint64_t cells = uint64_t(e->capacity) + e->capacity / 2;
    if (cells < uint64_t(index) + 1) cells = uint64_t(index) + 1;
    const uint32_t oldDefault = e->defaultKind;
    // The spare cells must start as unset whatever the object's default kind is, so the default is
    // switched for the growth and put back.
    e->defaultKind = VALUE_UNSET;
    GrowElements(e, uint32_t(cells));
    e->defaultKind = oldDefault;
  }
  if (index >= e->varCount) {
    // Writing index 3 into an array of length 1 fills cells 1 and 2 with undefined and makes the
    // length 4.
    for (uint32_t i = e->varCount; i < index; ++i)
      if (RValue_GetKind(&e->values[i]) == VALUE_UNSET) RValue_SetUndefined(&e->values[i]);
    e->varCount = index + 1;
  }
  RValue_Assign(&e->values[index], value);
  // Flags are set after the assignment; unlike the elements of an "Arguments" object, these are
  // not enumerable.
  e->values[index].flags = kValueConfigurable | kValueWritable;
}

void JS_NewArgumentsObject(RValue* out, CMethodObject* method, int32_t argc, const RValue* args) {
  JS_NewObject(out);
  CScriptObject* o = out->obj;
  o->className = "Arguments";
  // This handler is what sends names made of digits to the elements object.
  o->handlers = &kArgumentsHandler;
  RValue length;
  // The length counts the arguments actually passed, not the declared parameters.
  RValue_SetReal(&length, double(argc));
  o->AddValue("length", &length, kValueConfigurable | kValueWritable);
  const int32_t declared = method ? Method_Length(method) : 0;
  // There is a cell for each declared parameter even if it was not passed: one argument to a
  // function with three parameters gives length 1 and three cells, the last two undefined.
  const uint32_t cells = uint32_t(argc > declared ? argc : declared);
  CScriptObject* e = NewElements(cells, VALUE_UNDEFINED);
  e->varCount = cells;
  {
    ContainerScope scope(e);
    for (int32_t i = 0; i < argc; ++i) {
      RValue_Assign(&e->values[i], &args[i]);
      e->values[i].flags = kValueEnumerable | kValueConfigurable | kValueWritable;
    }
  }
  RValue ev;
  SetObject(&ev, e);
  o->SetVarById(1, &ev, 0);
  if (method) {
    RValue callee;
    SetObject(&callee, method);
    // JS_Object_DefineOwnProperty takes the attributes from the descriptor's flags, so they must
    // be set before the call.
    callee.flags = kValueConfigurable | kValueWritable;
    JS_Object_DefineOwnProperty(o, "callee", &callee, false);
  }
}

}  // namespace vm
