// Shared between the JSON bridge (json.cpp) and its direct parser and printer (json_direct.cpp).
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ds/ds_internal.h"
#include "value/held_cells.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"

namespace json_detail {

struct JsonPut {
  void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

using Held = HeldValue;

// Marks a container as being walked, so that a cycle prints as null.
struct VisitScope {
  const void* object;
  explicit VisitScope(const void* o) : object(o) { vm::ToStringVisited_Insert(o); }
  ~VisitScope() { vm::ToStringVisited_Remove(object); }
  VisitScope(const VisitScope&) = delete;
  VisitScope& operator=(const VisitScope&) = delete;
};

inline bool IsMethodObject(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_METHOD;
}

// The members a struct prints, up its prototype chain in map order: every set member that is not a
// method, each as (variable id, name, cell); a false `visit` ends the walk and answers false.
template <typename Visit>
bool ForEachPrintedMember(CScriptObject* object, Visit&& visit) {
  for (CScriptObject* o = object; o; o = o->prototype) {
    if (!o->Map()) continue;
    for (int i = 0; i < o->Map()->capacity(); ++i) {
      if (!o->Map()) break;  // a getter cleared the struct
      VarMap::Slot& s = o->Map()->slots()[i];
      if (s.hash == 0 || !s.value) continue;
      RValue* cell = s.value;
      if (RValue_GetKind(cell) == VALUE_UNSET || IsMethodObject(cell)) continue;
      const int32_t id = int32_t(s.key);
      if (id == vm::kStaticHolderSlot) continue;
      const char* name = vm::Variable_GetName(id);
      if (name && !visit(id, name, cell)) return false;
    }
  }
  return true;
}

// A member's value into `out` (a getter's answer for a property).
inline void ReadMember(RValue* out, RValue* cell, CScriptObject* object) {
  if (vm::Property_Is(cell)) vm::Property_Get(out, cell, object, vm::kNoArrayIndex);
  else ds_internal::CopyInto(out, cell);
}

// Integers past int32 stay 64-bit; the rest read as reals.
inline void IntToValue(RValue* out, int64_t v) {
  if (v > 2147483647 || v < -2147483647) {
    out->v64 = v;
    out->flags = 0;
    out->kind = VALUE_INT64;
  } else {
    RValue_SetReal(out, double(v));
  }
}

// A text into a string value, or into what its marker stands for when `markers` is set.
void StringToValue(RValue* out, const char* text, size_t n, bool markers);
// A reference as its "@ref <type>(<name or index>)" text.
json_object* RefToJson(const RValue* v);
// A 64-bit integer as json-c prints it: an integer, a double that reads back the same, or the
// "@i64@...$i64$" marker.
json_object* Int64ToJson(int64_t v);

// Plain JSON straight into values; false (out left undefined) when the text is not taken and the
// tokener must parse it.
bool ParseDirect(const char* text, bool markers, RValue* out);
// A value printed straight, as json-c prints its tree; false when it nests past kJsonMaxDepth
// (counting `depth` levels of an outer walk).
bool PrintDirect(const RValue* v, bool pretty, int32_t depth, std::string* out);

}  // namespace json_detail
