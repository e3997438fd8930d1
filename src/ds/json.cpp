// The JSON bridge: values to json-c trees and back, markers, references, filters and revivers.
#include "ds/json.h"

#include <json-c/json.h>
#include <json-c/printbuf.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "buffer/buffer_table.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "ds/ds_internal.h"
#include "ds/json_internal.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

using namespace json_detail;

// The tokener's error texts, by error code.
constexpr const char* kTokenerErrors[16] = {
    "success",
    "continue",
    "nesting too deep",
    "unexpected end of data",
    "unexpected character",
    "null expected",
    "boolean expected",
    "number expected",
    "array value separator ',' expected",
    "quoted object property name expected",
    "object property name separator ':' expected",
    "object value separator ',' expected",
    "invalid string sequence",
    "expected comment",
    "invalid utf-8 string",
    "buffer size overflow",
};
constexpr const char* kTokenerUnknown =
    "Unknown error, invalid json_tokener_error value passed to json_tokener_error_desc()";
constexpr const char* kExtraCharacters = "extra characters at the end of JSON";
// F_JsonStringify and F_JsonEncode compare lastError with this pointer, not with its text, so code
// that reports this failure must assign this very constant.
constexpr const char* kTooDeep = "structure nested too deep to print";
// Marks a walk stopped by a script exception. The built-ins raise no error of their own for it,
// since one is already on its way.
constexpr const char* kUnwinding = "conversion stopped by a script exception";

// Per-call scratch restored on exit, the last error (overwritten by each parse), the strictness
// set from the options by every load and hooks installed at start-up: none needs a reset.
struct JsonState {
  // Filter and reviver point into the argument array of the running built-in and are not owned;
  // the built-ins put the earlier pointers back on exit.
  RValue* filter = nullptr;
  RValue* reviver = nullptr;
  bool noMarkers = false;
  bool strictEnd = true;
  const char* lastError = "success";
  int32_t depth = 0;    // levels of the value walk in progress
  bool failed = false;  // the walk in progress gave up
  JsonRefHooks hooks;
};
// One instance for the whole process, created on first use, unlike the tokener below, which is per
// thread.
JsonState& S() {
  static JsonState s;
  return s;
}

// Counts a level for as long as the scope lives, so the early returns in ToObject cannot leave the
// depth raised. Depth 0 is how the entry points recognise an outermost call.
struct DepthScope {
  DepthScope() { ++S().depth; }
  ~DepthScope() { --S().depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

// Doubles: "%.17g", and ".0" after anything that reads as an integer.
int DoubleToJson(json_object* jso, printbuf* pb, int, int) {
  // to_chars is given two bytes less than the buffer holds, which keeps room for the ".0" added
  // below.
  char buf[40];
  // The same text as printf's "%.17g", without the locale and format parsing.
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf - 2, json_object_get_double(jso), std::chars_format::general, 17);
  int n = int(r.ptr - buf);
  bool integral = n > 0;
  // Looks for anything but digits and a leading sign. 3 prints as 3.0, while 0.5 and 1e+20 stay as
  // they are because of the point and the exponent.
  for (int i = 0; i < n; ++i) {
    const char c = buf[i];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || (i == 0 && (c == '-' || c == '+')))) {
      integral = false;
      break;
    }
  }
  if (integral) {
    buf[n++] = '.';
    buf[n++] = '0';
  }
  printbuf_memappend(pb, buf, n);
  return n;
}

// Attaches the serializer, so that a whole real such as 3 prints as 3.0 and parses back as a
// double rather than an integer. Gives null when json-c cannot allocate the node.
json_object* NewDouble(double d) {
  json_object* o = json_object_new_double(d);
  if (o) json_object_set_serializer(o, DoubleToJson, nullptr, nullptr);
  return o;
}

bool Callable(const RValue* v) { return IsMethodObject(v) || vm::Value_IsCallable(v); }

// Calls a filter or reviver with (key, value); the result replaces *value. False when a script
// exception is unwinding.
bool CallUser(RValue* fn, const char* key, RValue* value) {
  RValue args[2];
  InitValueString(&args[0], key ? key : "");
  RValue_SetUndefined(&args[1]);
  // The copy has to be taken before *value is freed below, because *value then becomes the slot
  // for the call's result.
  ds_internal::CopyInto(&args[1], value);
  // Strips the ds marks, so the script sees a plain value.
  args[1].kind &= kValueKindMask;
  struct Release {
    RValue* a;
    ~Release() {
      RValue_Free(&a[0]);
      RValue_Free(&a[1]);
    }
  } release{args};
  RValue_Free(value);
  RValue_SetUndefined(value);
  if (!IsMethodObject(fn)) return true;
  auto* method = static_cast<CMethodObject*>(fn->obj);
  CScriptObject* global = vm::Global_Object();
  // A method without a bound self runs with the global object as self.
  CScriptObject* self = method->IsBound() ? method->boundSelf.obj : global;
  return Method_Call(self, global, value, method, 2, args) != 2;
}

// The reference type of a name (exact match), 0 when none: every id of the four families.
int32_t RefTypeByName(const char* name) {
  if (std::strcmp(name, "unknown") == 0) return 0;  // the name of every id outside the table
  for (int32_t id = 0x1000000; id <= 0x10000FF; ++id)
    if (std::strcmp(vm::RefTypeName(id), name) == 0) return id;
  // Here ids are tried as single bits, 1, 2, 4 and so on to 0x80, which makes eight per family.
  for (int32_t family : {0x2000000, 0x4000000, 0x8000000})
    for (int32_t low = 1; low <= 0x80; low <<= 1)
      if (std::strcmp(vm::RefTypeName(family | low), name) == 0) return family | low;
  for (int32_t id = 0x8000001; id <= 0x80000FF; ++id)
    if (std::strcmp(vm::RefTypeName(id), name) == 0) return id;
  return 0;
}

void SetRef(RValue* out, int32_t type, int32_t index) { RValue_SetRef(out, type, index); }

// The text after "@ref ".
void ParseRef(RValue* out, const char* text) {
  // Anything that turns out not to be a valid reference leaves this undefined in place.
  // DecodeMarker still reports success then, so such text does not stay a string. Nothing is freed
  // here, so out must not own a value.
  RValue_SetUndefined(out);
  const char* open = std::strchr(text, '(');
  if (!open) return;
  const std::string typeName(text, size_t(open - text));
  const int32_t type = RefTypeByName(typeName.c_str());
  if (type == 0) return;
  const char* close = std::strchr(open + 1, ')');
  // Without a closing parenthesis the rest of the text is the argument.
  const std::string arg(open + 1, close ? size_t(close - open - 1) : std::strlen(open + 1));
  // The top byte selects the family: type 0x02000001 gives 2.
  switch (uint32_t(type) >> 24) {
    case 0x01: {
      int32_t kind = -1;
      int32_t index = S().hooks.findAssetByName ? S().hooks.findAssetByName(arg.c_str(), &kind) : -1;
      // The hook searches by name alone, so the kind it reports must match the low 16 bits of the
      // type. On a mismatch, a missing asset or no hook at all, the reference keeps its type and
      // gets index -1.
      if (kind != (type & 0xFFFF) || !Ref_Exists(type, index)) index = -1;
      SetRef(out, type, index);
      break;
    }
    case 0x02:
    case 0x04:
    case 0x08: {
      const int32_t n = std::atoi(arg.c_str());
      // An index that no longer exists becomes -4 for instances and -1 for the rest. Ref_Exists
      // accepts -4 for instances, so a reference holding it survives a round trip.
      SetRef(out, type, Ref_Exists(type, n) ? n : (type == vm::kRefInstance ? -4 : -1));
      break;
    }
    default:
      break;
  }
}

// Marker strings to values; false leaves the text a string.
bool DecodeMarker(RValue* out, const char* text) {
  if (text[0] != '@') return false;
  if (std::strncmp(text, "@ref ", 5) == 0) {
    ParseRef(out, text + 5);
    return true;
  }
  if (std::strncmp(text, "@i64@", 5) == 0) {
    const size_t n = std::strlen(text);
    // Prefix and suffix take 5 characters each, so a text of 10 or fewer has no digits between
    // them.
    if (n <= 10 || std::strcmp(text + n - 5, "$i64$") != 0) return false;
    unsigned long long v = 0;
    // Stops at the '$' of the suffix: "@i64@1f$i64$" gives 31. Past 16 digits the leading ones are
    // shifted out.
    for (const char* p = text + 5; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
      const char c = *p;
      v = (v << 4) | unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    out->v64 = int64_t(v);
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
  }
  if (std::strcmp(text, "@@nan$$") == 0) {
    uint64_t bits = 0x7FF8000000000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    RValue_SetReal(out, d);
    return true;
  }
  if (std::strcmp(text, "@@infinity$$") == 0) {
    RValue_SetReal(out, HUGE_VAL);
    return true;
  }
  if (std::strcmp(text, "@@-infinity$$") == 0) {
    RValue_SetReal(out, -HUGE_VAL);
    return true;
  }
  return false;
}

void IntToValue(RValue* out, json_object* o) { json_detail::IntToValue(out, json_object_get_int64(o)); }

void StringToValue(RValue* out, json_object* o, bool markers) {
  json_detail::StringToValue(out, json_object_get_string(o), size_t(json_object_get_string_len(o)), markers);
}

json_object* ToObject(const char* key, const RValue* value);

// Cells of a ds container, copied out under the ds lock (marks kept) and released after.
struct CellCopies {
  std::vector<RValue> cells;
  std::vector<std::string> keys;
  ~CellCopies() {
    for (RValue& c : cells) RValue_Free(&c);
  }
  void Add(const RValue* cell) {
    RValue c;
    RValue_SetUndefined(&c);
    ds_internal::CopyInto(&c, cell);
    // The plain copy passes the reference to the vector, whose cells the destructor frees, so c is
    // not freed here.
    cells.push_back(c);
  }
};

std::string KeyText(const RValue* key) {
  // String keys are copied by their stored length; other keys become text through ValueToText,
  // with the marks removed first.
  if (RValue_GetKind(key) == VALUE_STRING && key->str && key->str->text)
    return std::string(key->str->text, RefString_Length(key->str));
  RValue k = *key;
  k.kind &= kValueKindMask;
  return vm::ValueToText(&k);
}

json_object* MapToObject(CDS_Map* map) {
  CellCopies copy;
  {
    // The lock covers just the copying. The conversion below can run a filter, and that script
    // code may change the map being written.
    DSLockGuard lock;
    copy.cells.reserve(size_t(map->Size()));
    for (DsMapEntry* e = map->FirstEntry(); e; e = map->NextEntry(e)) {
      copy.keys.push_back(KeyText(&e->pair->key));
      copy.Add(&e->pair->value);
    }
  }
  JsonPtr obj(json_object_new_object());
  ++vm::ToStringDepth();
  struct Depth {
    ~Depth() { --vm::ToStringDepth(); }
  } depth;
  for (size_t i = 0; i < copy.cells.size(); ++i) {
    json_object* member = ToObject(copy.keys[i].c_str(), &copy.cells[i]);
    if (S().failed) {
      // ToObject may return null here, which json_object_put accepts. The partial tree goes with
      // obj.
      json_object_put(member);
      return nullptr;
    }
    // The tree takes over the member. Keys whose texts are equal end up as one member holding the
    // later value.
    json_object_object_add(obj.get(), copy.keys[i].c_str(), member);
  }
  return obj.release();
}

json_object* ListToObject(CDS_List* list) {
  CellCopies copy;
  {
    DSLockGuard lock;
    copy.cells.reserve(size_t(list->m_count));
    for (int32_t i = 0; i < list->m_count; ++i) copy.Add(&list->m_cells[i]);
  }
  JsonPtr arr(json_object_new_array_ext(int(copy.cells.size())));
  char key[16];
  for (size_t i = 0; i < copy.cells.size(); ++i) {
    // The index as text is the key that a filter receives for this element.
    std::snprintf(key, sizeof key, "%d", int(i));
    json_object* item = ToObject(key, &copy.cells[i]);
    if (S().failed) {
      json_object_put(item);
      return nullptr;
    }
    json_object_array_add(arr.get(), item);
  }
  return arr.release();
}

json_object* ArrayToObject(RefArray* a) {
  VisitScope visit(a);
  JsonPtr arr(json_object_new_array_ext(a->length > 0 ? a->length : 0));
  char key[16];
  for (int32_t i = 0; i < a->length; ++i) {
    std::snprintf(key, sizeof key, "%d", int(i));
    // Holds a reference of its own, so the element stays alive if a filter changes the array
    // during the call.
    Held item;
    ds_internal::CopyInto(&item.v, &a->items[i]);
    json_object* o = ToObject(key, &item.v);
    if (S().failed) {
      json_object_put(o);
      return nullptr;
    }
    json_object_array_add(arr.get(), o);
    if (i + 1 >= a->length || !a->items) break;  // a filter may have shrunk the array
  }
  return arr.release();
}

json_object* StructToObject(CScriptObject* object) {
  VisitScope visit(object);
  JsonPtr obj(json_object_new_object());
  const bool whole = ForEachPrintedMember(object, [&](int32_t, const char* name, RValue* cell) {
    // A name that is already present is skipped, so the first member found under it wins.
    if (json_object_object_get_ex(obj.get(), name, nullptr)) return true;
    // Copied because ReadMember and ToObject may run script code, after which the name's storage
    // need not be valid.
    const std::string keep(name);
    Held v;
    ReadMember(&v.v, cell, object);
    json_object* member = ToObject(keep.c_str(), &v.v);
    if (S().failed) {
      json_object_put(member);
      return false;
    }
    json_object_object_add(obj.get(), keep.c_str(), member);
    return true;
  });
  // The walk was cut short by a failure; obj drops the members collected so far.
  if (!whole) return nullptr;
  return obj.release();
}

// The container a cell with a ds mark names, looked up under the ds lock; null when none.
template <typename Pool>
auto MarkedContainer(const RValue* value, int32_t refType, Pool& pool) {
  DSLockGuard lock;
  // A bare copy that takes no reference, so it must not be freed; it exists to remove the marks
  // before the id is read.
  RValue plain = *value;
  plain.kind &= kValueKindMask;
  return pool.Get(vm::GetArgRef(&plain, 0, refType, false));
}

// Converts one value and whatever it contains. Null can mean JSON null or a failure, so callers
// have to look at S().failed before they use the result.
json_object* ToObject(const char* key, const RValue* valueIn) {
  JsonState& st = S();
  if (st.failed) return nullptr;
  if (st.depth >= kJsonMaxDepth) {
    // Once set, further ToObject calls return at once and the containers drop their partial trees,
    // which unwinds the whole walk.
    st.failed = true;
    st.lastError = kTooDeep;
    return nullptr;
  }
  DepthScope depth;
  Held filtered;
  const RValue* value = valueIn;
  // The filter runs before the kind is looked at, so its result decides what is written, and a
  // container it returns is walked in turn. It works on a copy, which leaves the caller's cell
  // unchanged.
  if (st.filter && Callable(st.filter)) {
    ds_internal::CopyInto(&filtered.v, valueIn);
    if (!CallUser(st.filter, key, &filtered.v)) {
      st.failed = true;
      st.lastError = kUnwinding;
      return nullptr;
    }
    value = &filtered.v;
  }
  const uint32_t word = value->kind;
  // Marks are tested before the kind: a marked cell holds its container's id as a number and would
  // otherwise print as that number. A missing container, or one already being written further up,
  // becomes null.
  if (word & kDsMarkMap) {
    CDS_Map* map = MarkedContainer(value, kRefDsMap, DS_MapPool());
    if (!map || vm::ToStringVisited_Contains(map)) return nullptr;
    VisitScope visit(map);
    return MapToObject(map);
  }
  if (word & kDsMarkList) {
    CDS_List* list = MarkedContainer(value, kRefDsList, DS_ListPool());
    if (!list || vm::ToStringVisited_Contains(list)) return nullptr;
    VisitScope visit(list);
    return ListToObject(list);
  }
  switch (word & kValueKindMask) {
    case VALUE_INT32:
      return json_object_new_int64(value->v32);
    case VALUE_REF:
      return RefToJson(value);
    case VALUE_INT64:
      return Int64ToJson(value->v64);
    case VALUE_BOOL:
      return json_object_new_boolean(value->val != 0.0);
    case VALUE_REAL: {
      const double d = value->val;
      // JSON has no form for NaN or the infinities, so they go out as marker strings that
      // DecodeMarker turns back into reals.
      if (std::isnan(d)) return json_object_new_string("@@nan$$");
      if (std::isinf(d)) return json_object_new_string(d > 0 ? "@@infinity$$" : "@@-infinity$$");
      return NewDouble(d);
    }
    case VALUE_PTR: {
      if (!value->ptr) return nullptr;
      // Room for "0x", 16 hex digits and the NUL.
      char buf[19];
      std::snprintf(buf, sizeof buf, "%p", value->ptr);
      return json_object_new_string(buf);
    }
    case VALUE_STRING: {
      const RefString* s = value->str;
      if (!s || !s->text) return json_object_new_string("");
      return json_object_new_string_len(s->text, int(RefString_Length(s)));
    }
    case VALUE_ARRAY:
      // An array found inside itself becomes null, which ends a cycle; the struct case below does
      // the same.
      if (!value->arr || vm::ToStringVisited_Contains(value->arr)) return nullptr;
      return ArrayToObject(value->arr);
    case VALUE_OBJECT:
      if (!value->obj || vm::ToStringVisited_Contains(value->obj)) return nullptr;
      return StructToObject(value->obj);
    default:
      return nullptr;
  }
}


// Builds the value bottom up: children are finished, and have passed the reviver, before their
// container is handed to it. Any value out holds is released first.
void ToValue(RValue* out, const char* key, json_object* o) {
  RValue_Free(out);
  RValue_SetUndefined(out);
  switch (o ? json_object_get_type(o) : json_type_null) {
    case json_type_null:
      break;
    case json_type_boolean:
      out->val = json_object_get_boolean(o) ? 1.0 : 0.0;
      out->kind = VALUE_BOOL;
      break;
    case json_type_double:
      RValue_SetReal(out, json_object_get_double(o));
      break;
    case json_type_int:
      IntToValue(out, o);
      break;
    case json_type_object: {
      vm::Struct_Init(out);
      CScriptObject* s = out->obj;
      json_object_object_foreach(o, name, member) {
        Held v;
        ToValue(&v.v, name, member);
        s->AddValue(name, &v.v, 0);
      }
      break;
    }
    case json_type_array: {
      vm::Array_MakeEmpty(out);
      const int n = int(json_object_array_length(o));
      char index[16];
      // Going from the last index down, the first store already gives the array its final length.
      // It also sets the reviver's order: a three-element array is visited at 2, 1, 0.
      for (int i = n - 1; i >= 0; --i) {
        std::snprintf(index, sizeof index, "%d", i);
        Held v;
        ToValue(&v.v, index, json_object_array_get_idx(o, size_t(i)));
        vm::Array_SetElementValue(out, &v.v, nullptr, i);
      }
      break;
    }
    case json_type_string:
      StringToValue(out, o, !S().noMarkers);
      break;
  }
  JsonState& st = S();
  if (st.reviver && Callable(st.reviver)) CallUser(st.reviver, key, out);
}

// Scalars stored in ds containers: markers always, booleans as reals.
void ToDsValue(RValue* out, json_object* o) {
  // Overwrites without freeing, so out may be uninitialised but must not own anything. Null,
  // objects and arrays stay undefined.
  RValue_SetUndefined(out);
  switch (o ? json_object_get_type(o) : json_type_null) {
    case json_type_boolean:
      RValue_SetReal(out, json_object_get_boolean(o) ? 1.0 : 0.0);
      break;
    case json_type_double:
      RValue_SetReal(out, json_object_get_double(o));
      break;
    case json_type_int:
      IntToValue(out, o);
      break;
    case json_type_string:
      StringToValue(out, o, true);
      break;
    default:
      break;
  }
}

void ElementToDs(RValue* out, json_object* o) {
  RValue_SetUndefined(out);
  switch (o ? json_object_get_type(o) : json_type_null) {
    case json_type_object:
      // A nested object becomes a ds map of its own, and the cell keeps its id as a real. The mark
      // is added after RValue_SetReal, which sets the kind, and is what lets ToObject write the
      // cell as a nested container again.
      RValue_SetReal(out, Json_ObjectToDsMap(o));
      out->kind |= kDsMarkMap;
      break;
    case json_type_array:
      RValue_SetReal(out, Json_ArrayToDsList(o));
      out->kind |= kDsMarkList;
      break;
    default:
      ToDsValue(out, o);
      break;
  }
}

// Parses with the tokener; null with the error text set, or with success for the JSON null.
// One tokener per thread, reset between texts: making one costs a zeroed block of
// kJsonParseDepth frames, more than parsing a small message.
struct TokenerFree {
  void operator()(json_tokener* t) const { json_tokener_free(t); }
};

// The caller owns the returned tree. *error points at constant text, so it can be stored in
// lastError without a copy.
json_object* Tokenise(const char* text, bool strictEnd, const char** error) {
  // Reused tokenizer, reset before each parse; holds no game state.
  thread_local std::unique_ptr<json_tokener, TokenerFree> cached(json_tokener_new_ex(kJsonParseDepth));
  json_tokener* tok = cached.get();
  if (!tok) {
    *error = "buffer size overflow";
    return nullptr;
  }
  json_tokener_reset(tok);
  json_object* o = json_tokener_parse_ex(tok, text, -1);
  const int err = int(json_tokener_get_error(tok));
  *error = err >= 0 && err < 16 ? kTokenerErrors[err] : kTokenerUnknown;
  // Whitespace after the value is accepted, other text is not: "{} x" fails in strict mode and
  // parses otherwise.
  if (o && strictEnd) {
    // A comment running to the end of the text leaves the stop offset one past its NUL.
    const char* p = text + std::min(json_tokener_get_parse_end(tok), std::strlen(text));
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p) {
      json_object_put(o);
      o = nullptr;
      *error = kExtraCharacters;
    }
  }
  // A long text leaves the tokener's string buffer grown: don't keep that for the thread's life.
  if (json_tokener_get_parse_end(tok) > (size_t(1) << 16)) cached.reset(json_tokener_new_ex(kJsonParseDepth));
  return o;
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Shared with the direct parser and printer (json_direct.cpp).

namespace json_detail {

json_object* RefToJson(const RValue* v) {
  // The type sits in the upper 32 bits and the index in the lower: 0x0200000100000005 is type
  // 0x02000001 with index 5.
  const int32_t type = int32_t(uint64_t(v->v64) >> 32);
  const int32_t index = v->v32;
  const char* name = vm::RefTypeName(type);
  std::string text = "@ref ";
  text += name;
  switch (uint32_t(type) >> 24) {
    case 0x01: {
      // Assets are written by name, not number, so that ParseRef can look them up by name even if
      // their index has changed. One that is not found is written as -1.
      const char* asset = index >= 0 ? vm::GetAssetByKind(index, type & 0xFFFF) : nullptr;
      text += "(";
      text += asset ? asset : "-1";
      text += ")";
      break;
    }
    case 0x02:
    case 0x04:
    case 0x08:
      text += "(" + std::to_string(index) + ")";
      break;
    // Just the type name is written. Without a parenthesis, ParseRef reads such text back as
    // undefined.
    default:
      break;
  }
  return json_object_new_string_len(text.data(), int(text.size()));
}

// Picks the plainest form that keeps the value: an integer in the range below, else a double if it
// converts back unchanged, else a hex marker. 1099511627776 goes out as 1099511627776.0, but
// 9007199254740993 has no exact double and becomes @i64@20000000000001$i64$.
json_object* Int64ToJson(int64_t v) {
  if (v >= -2147483647 && v <= 2147483646) return json_object_new_int64(v);
  const double d = double(v);
  int64_t back;
  // Both ends are handled apart because casting a double outside the int64 range is undefined
  // behaviour.
  if (d >= 9223372036854775807.0) back = INT64_MAX;
  else if (d <= -9223372036854775808.0) back = INT64_MIN;
  else back = int64_t(d);
  if (back == v) return NewDouble(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
  return json_object_new_string(buf);
}

void StringToValue(RValue* out, const char* text, size_t n, bool markers) {
  // With markers off, text such as "@@nan$$" stays an ordinary string.
  if (markers && text && DecodeMarker(out, text)) return;
  RValue_Free(out);
  out->str = RefString_NewLength(text ? text : "", n);
  out->flags = 0;
  out->kind = VALUE_STRING;
}

}  // namespace json_detail

// -----------------------------------------------------------------------------------------------

void Json_SetRefHooks(const JsonRefHooks& hooks) { S().hooks = hooks; }

// Tells whether a reference points at something that is there now. Types it has no test for count
// as existing, including other types of the ds family.
bool Ref_Exists(int32_t type, int32_t index) {
  switch (uint32_t(type) >> 24) {
    case 0x01:
      return index >= 0 && vm::GetAssetByKind(index, type & 0xFFFF) != nullptr;
    case 0x02:
      switch (type) {
        case kRefDsMap: return DS_MapPool().Exists(index);
        case kRefDsList: return DS_ListPool().Exists(index);
        case kRefDsGrid: return DS_GridPool().Exists(index);
        case kRefDsQueue: return DS_QueuePool().Exists(index);
        case kRefDsStack: return DS_StackPool().Exists(index);
        case kRefDsPriority: return DS_PriorityPool().Exists(index);
        default: return true;
      }
    default:
      break;
  }
  if (type == vm::kRefInstance)
    return index == -4 || (S().hooks.instanceExists && S().hooks.instanceExists(index));
  if (type == kBufferRefType) return index >= 0 && index < Buffer_Count();
  return true;
}

void Json_SetStrictEnd(bool on) { S().strictEnd = on; }
bool Json_StrictEnd() { return S().strictEnd; }
// Parses that give no tree and walks that fail replace this text; a tokener parse that yields a
// tree leaves the earlier one.
const char* Json_LastError() { return S().lastError; }
bool Json_WalkFailed() { return S().failed; }

// Null stands for JSON null as well as for failure; Json_WalkFailed tells them apart.
json_object* Json_ValueToObject(const char* key, const RValue* value) {
  JsonState& st = S();
  // Just the outermost call resets the flag. A call made from a filter, while another walk is
  // running, must not wipe out that walk's failure.
  if (st.depth == 0) st.failed = false;
  json_object* o = ToObject(key, value);
  if (st.failed) {
    json_object_put(o);
    return nullptr;
  }
  return o;
}

void Json_ObjectToValue(RValue* out, const char* key, json_object* object) { ToValue(out, key, object); }

// True with *out null means null text or the JSON null; false means a syntax error, described by
// Json_LastError.
bool Json_ParseText(const char* text, json_object** out) {
  *out = nullptr;
  if (!text) return true;
  const char* error = nullptr;
  *out = Tokenise(text, S().strictEnd, &error);
  if (*out) return true;
  S().lastError = error;
  // No tree but a "success" text is how Tokenise reports the JSON null.
  return std::strcmp(error, "success") == 0;
}

bool Json_ParseToValue(RValue* out, const char* text) {
  RValue_Free(out);
  RValue_SetUndefined(out);
  if (!text) return true;
  // The reviver sees values in the order of the tree walk below: only the walk gives it.
  if (!(S().reviver && Callable(S().reviver)) && json_detail::ParseDirect(text, !S().noMarkers, out)) return true;
  // Reached with a reviver, or when the direct parser did not accept the text. The text is then
  // parsed from the start, and the tokener supplies the error message.
  const char* error = nullptr;
  json_object* o = Tokenise(text, S().strictEnd, &error);
  if (!o) {
    S().lastError = error;
    return std::strcmp(error, "success") == 0;
  }
  JsonPtr hold(o);
  ToValue(out, "", o);
  return true;
}

// json-c's text belongs to the object and goes away with it, so a copy is returned. The caller
// frees it with MemoryManager::Free, as Json_DsMapToText does.
char* Json_Print(json_object* object, int flags) {
  size_t n = 0;
  const char* text = json_object_to_json_string_length(object, flags, &n);
  if (!text) text = "null", n = 4;
  char* copy = static_cast<char*>(MemoryManager::Alloc(n + 1, __FILE__, __LINE__, false));
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

json_object* Json_DsMapToObject(CDS_Map* map) {
  JsonState& st = S();
  if (st.depth == 0) st.failed = false;
  // MapToObject does not register the map itself. Without this, a map that contains itself would
  // be entered once more before the cycle is seen.
  VisitScope visit(map);
  DepthScope depth;
  json_object* o = MapToObject(map);
  if (st.failed) {
    json_object_put(o);
    return nullptr;
  }
  return o;
}

bool Json_DsMapToText(int32_t mapId, char** text) {
  CDS_Map* map;
  {
    DSLockGuard lock;
    map = DS_MapPool().Get(mapId);
  }
  if (!map) return false;
  json_object* o = Json_DsMapToObject(map);
  if (!o) return false;
  JsonPtr hold(o);
  char* fresh = Json_Print(o, JSON_C_TO_STRING_SPACED);
  // The old text is freed after the new one exists, so a failed conversion leaves *text as it was.
  // It must be null or a MemoryManager block on entry.
  if (*text) MemoryManager::Free(*text);
  *text = fresh;
  return true;
}

int32_t Json_ObjectToDsMap(json_object* object) {
  // Held while nested objects and arrays come back through here and take it again, so the lock has
  // to be recursive.
  DSLockGuard lock;
  auto* map = new CDS_Map();
  if (object && json_object_get_type(object) == json_type_object) {
    json_object_object_foreach(object, name, member) {
      RValue key, value;
      InitValueString(&key, name);
      ElementToDs(&value, member);
      map->Add(&key, &value);
      RValue_Free(&key);
      RValue_Free(&value);
    }
  }
  DSPool<CDS_Map>& pool = DS_MapPool();
  // The slot is taken once the map is filled. Nested containers took theirs along the way, so they
  // get their slots before the one that holds them.
  const int32_t id = pool.AllocSlot();
  pool.slots[id] = map;
  return id;
}

int32_t Json_ArrayToDsList(json_object* array) {
  DSLockGuard lock;
  auto* list = new CDS_List();
  // Null or a non-array gives an empty list, which still gets an id.
  const size_t n = array && json_object_get_type(array) == json_type_array ? json_object_array_length(array) : 0;
  for (size_t i = 0; i < n; ++i) {
    RValue v;
    ElementToDs(&v, json_object_array_get_idx(array, i));
    list->Add(&v);
    RValue_Free(&v);
  }
  DSPool<CDS_List>& pool = DS_ListPool();
  const int32_t id = pool.AllocSlot();
  pool.slots[id] = list;
  return id;
}

int32_t Json_TextToDsMap(const char* text) {
  if (!text) return -1;
  const char* error = nullptr;
  // Strict mode is off regardless of the setting, so text after the object is ignored: {"a":1} x
  // still loads. Anything but an object gives -1.
  JsonPtr o(Tokenise(text, false, &error));
  if (!o || json_object_get_type(o.get()) != json_type_object) return -1;
  return Json_ObjectToDsMap(o.get());
}

// -----------------------------------------------------------------------------------------------
// Built-ins.

namespace {
// The printed tree as the result string, copied once from json-c's buffer.
void SetPrinted(RValue& result, json_object* o, int flags) {
  size_t n = 0;
  const char* text = json_object_to_json_string_length(o, flags, &n);
  if (!text) text = "null", n = 4;
  RValue_Free(&result);
  result.str = RefString_NewLength(text, n);
  result.flags = 0;
  result.kind = VALUE_STRING;
}
}  // namespace

void F_JsonStringify(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) {
    vm::RuntimeError("json_stringify expects a parameter");
    return;
  }
  const bool pretty = argc >= 2 && vm::GetArgBool(args, 1);
  JsonState& st = S();
  // A filter may call json_stringify itself, so the outer call's filter is put back on each way
  // out.
  RValue* saved = st.filter;
  st.filter = argc >= 3 ? &args[2] : nullptr;
  struct Restore {
    RValue* saved;
    ~Restore() { S().filter = saved; }
  } restore{saved};
  const bool outer = st.depth == 0;
  // With no filter there is no script callback, and the text is printed without building a tree.
  // Passing the current depth makes a call from inside another walk count against the same limit.
  if (!st.filter) {
    std::string text;
    if (!json_detail::PrintDirect(&args[0], pretty, st.depth, &text)) {
      st.lastError = kTooDeep;
      vm::RuntimeError("json_stringify : %s (more than %d levels)", kTooDeep, kJsonMaxDepth);
      return;
    }
    RValue_Free(&result);
    result.str = RefString_NewLength(text.data(), text.size());
    result.flags = 0;
    result.kind = VALUE_STRING;
    return;
  }
  JsonPtr o(Json_ValueToObject(nullptr, &args[0]));
  // A nested call leaves the flag set, so that the outer walk stops too and the outermost call
  // reports it.
  if (outer && st.failed) {
    st.failed = false;
    if (st.lastError == kTooDeep) vm::RuntimeError("json_stringify : %s (more than %d levels)", kTooDeep, kJsonMaxDepth);
    return;
  }
  SetPrinted(result, o.get(), pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
}

void F_JsonParse(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
    vm::RuntimeError("json_parse : expects a string argument");
    return;
  }
  JsonState& st = S();
  // A reviver may call json_parse again; both settings are put back so that the outer walk goes on
  // with its own.
  struct Restore {
    RValue* reviver;
    bool noMarkers;
    ~Restore() {
      S().reviver = reviver;
      S().noMarkers = noMarkers;
    }
  } restore{st.reviver, st.noMarkers};
  // An explicit undefined counts as no reviver, which lets a script pass the third argument alone.
  st.reviver = argc >= 2 && RValue_GetKind(&args[1]) != VALUE_UNDEFINED ? &args[1] : nullptr;
  st.noMarkers = argc >= 3 && vm::GetArgBool(args, 2);
  // The text may go away when the reviver changes the argument: keep a reference.
  Held text;
  ds_internal::CopyInto(&text.v, &args[0]);
  if (!Json_ParseToValue(&result, RValue_GetStringText(&text.v)))
    vm::RuntimeError("JSON parse error : %s", st.lastError);
}

void F_JsonEncode(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int32_t id = vm::GetArgInt32(args, 0);
  const bool pretty = argc >= 2 && vm::GetArgBool(args, 1);
  // Set first, so that the early returns below give an empty string.
  SetValueString(&result, "");
  if (id < 0 || id >= DS_MapPool().count) return;
  CDS_Map* map;
  {
    DSLockGuard lock;
    map = DS_MapPool().Get(id);
  }
  if (!map) return;
  JsonPtr o(Json_DsMapToObject(map));
  if (S().failed) {
    S().failed = false;
    if (S().lastError == kTooDeep) vm::RuntimeError("json_encode : %s (more than %d levels)", kTooDeep, kJsonMaxDepth);
    return;
  }
  SetPrinted(result, o.get(), pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
}

void F_JsonDecode(RValue& result, void*, void*, int32_t, RValue* args) {
  JsonPtr root;
  const char* text = RValue_GetKind(&args[0]) == VALUE_STRING ? RValue_GetStringText(&args[0]) : nullptr;
  // A ds map can be built from an object alone, so other results are wrapped: the text [1,2] gives
  // a map whose "default" entry is a list.
  JsonPtr wrapper(json_object_new_object());
  if (text && *text) {
    const char* error = nullptr;
    root.reset(Tokenise(text, false, &error));
    if (root && json_object_get_type(root.get()) == json_type_object) {
      wrapper = std::move(root);
    } else if (root) {
      // The release hands the tree to the wrapper, so it is freed once, along with it.
      json_object_object_add(wrapper.get(), "default", root.release());
    } else {
      // Text that gives no tree is stored as it stands, as a string.
      json_object_object_add(wrapper.get(), "default", json_object_new_string(text));
    }
  } else {
    // Empty text and arguments that are not strings end up here and are read as a number.
    json_object_object_add(wrapper.get(), "default", NewDouble(vm::GetArgReal(args, 0)));
  }
  const int32_t id = wrapper ? Json_ObjectToDsMap(wrapper.get()) : -1;
  RValue_Free(&result);
  SetRef(&result, kRefDsMap, id);
}
