// The JSON bridge: values to json-c trees and back, markers, references, filters and revivers.
#include "ds/json.h"

#include <json-c/json.h>
#include <json-c/printbuf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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
constexpr const char* kTooDeep = "structure nested too deep to print";
constexpr const char* kUnwinding = "conversion stopped by a script exception";

// Per-call scratch restored on exit, the last error (overwritten by each parse), the strictness
// set from the options by every load and hooks installed at start-up: none needs a reset.
struct JsonState {
  RValue* filter = nullptr;
  RValue* reviver = nullptr;
  bool noMarkers = false;
  bool strictEnd = true;
  const char* lastError = "success";
  int32_t depth = 0;    // levels of the value walk in progress
  bool failed = false;  // the walk in progress gave up
  JsonRefHooks hooks;
};
JsonState& S() {
  static JsonState s;
  return s;
}

struct JsonPut {
  void operator()(json_object* o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// A value cell that is released on every way out.
struct Held {
  RValue v;
  Held() { RValue_SetUndefined(&v); }
  ~Held() { RValue_Free(&v); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

struct VisitScope {
  const void* object;
  explicit VisitScope(const void* o) : object(o) { vm::ToStringVisited_Insert(o); }
  ~VisitScope() { vm::ToStringVisited_Remove(object); }
  VisitScope(const VisitScope&) = delete;
  VisitScope& operator=(const VisitScope&) = delete;
};

struct DepthScope {
  DepthScope() { ++S().depth; }
  ~DepthScope() { --S().depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

// Doubles: "%.17g", and ".0" after anything that reads as an integer.
int DoubleToJson(json_object* jso, printbuf* pb, int, int) {
  char buf[40];
  // The same text as printf's "%.17g", without the locale and format parsing.
  const std::to_chars_result r =
      std::to_chars(buf, buf + sizeof buf - 2, json_object_get_double(jso), std::chars_format::general, 17);
  int n = int(r.ptr - buf);
  bool integral = n > 0;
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

json_object* NewDouble(double d) {
  json_object* o = json_object_new_double(d);
  if (o) json_object_set_serializer(o, DoubleToJson, nullptr, nullptr);
  return o;
}

bool IsMethodObject(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_METHOD;
}

bool Callable(const RValue* v) { return IsMethodObject(v) || vm::Value_IsCallable(v); }

// Calls a filter or reviver with (key, value); the result replaces *value. False when a script
// exception is unwinding.
bool CallUser(RValue* fn, const char* key, RValue* value) {
  RValue args[2];
  InitValueString(&args[0], key ? key : "");
  RValue_SetUndefined(&args[1]);
  ds_internal::CopyInto(&args[1], value);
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
  CScriptObject* self = method->IsBound() ? method->boundSelf.obj : global;
  return Method_Call(self, global, value, method, 2, args) != 2;
}

// The reference type of a name (exact match), 0 when none: every id of the four families.
int32_t RefTypeByName(const char* name) {
  if (std::strcmp(name, "unknown") == 0) return 0;  // the name of every id outside the table
  for (int32_t id = 0x1000000; id <= 0x10000FF; ++id)
    if (std::strcmp(vm::RefTypeName(id), name) == 0) return id;
  for (int32_t family : {0x2000000, 0x4000000, 0x8000000})
    for (int32_t low = 1; low <= 0x80; low <<= 1)
      if (std::strcmp(vm::RefTypeName(family | low), name) == 0) return family | low;
  for (int32_t id = 0x8000001; id <= 0x80000FF; ++id)
    if (std::strcmp(vm::RefTypeName(id), name) == 0) return id;
  return 0;
}

void SetRef(RValue* out, int32_t type, int32_t index) { RValue_SetRef(out, type, index); }

json_object* RefToJson(const RValue* v) {
  const int32_t type = int32_t(uint64_t(v->v64) >> 32);
  const int32_t index = v->v32;
  const char* name = vm::RefTypeName(type);
  std::string text = "@ref ";
  text += name;
  switch (uint32_t(type) >> 24) {
    case 0x01: {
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
    default:
      break;
  }
  return json_object_new_string_len(text.data(), int(text.size()));
}

// The text after "@ref ".
void ParseRef(RValue* out, const char* text) {
  RValue_SetUndefined(out);
  const char* open = std::strchr(text, '(');
  if (!open) return;
  const std::string typeName(text, size_t(open - text));
  const int32_t type = RefTypeByName(typeName.c_str());
  if (type == 0) return;
  const char* close = std::strchr(open + 1, ')');
  const std::string arg(open + 1, close ? size_t(close - open - 1) : std::strlen(open + 1));
  switch (uint32_t(type) >> 24) {
    case 0x01: {
      int32_t kind = -1;
      int32_t index = S().hooks.findAssetByName ? S().hooks.findAssetByName(arg.c_str(), &kind) : -1;
      if (kind != (type & 0xFFFF) || !Ref_Exists(type, index)) index = -1;
      SetRef(out, type, index);
      break;
    }
    case 0x02:
    case 0x04:
    case 0x08: {
      const int32_t n = std::atoi(arg.c_str());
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
    if (n <= 10 || std::strcmp(text + n - 5, "$i64$") != 0) return false;
    unsigned long long v = 0;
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

void IntToValue(RValue* out, int64_t v) {
  if (v > 2147483647 || v < -2147483647) {
    out->v64 = v;
    out->flags = 0;
    out->kind = VALUE_INT64;
  } else {
    RValue_SetReal(out, double(v));
  }
}

void IntToValue(RValue* out, json_object* o) { IntToValue(out, json_object_get_int64(o)); }

void StringToValue(RValue* out, const char* text, size_t n, bool markers) {
  if (markers && text && DecodeMarker(out, text)) return;
  RValue_Free(out);
  out->str = RefString_NewLength(text ? text : "", n);
  out->flags = 0;
  out->kind = VALUE_STRING;
}
void StringToValue(RValue* out, json_object* o, bool markers) {
  StringToValue(out, json_object_get_string(o), size_t(json_object_get_string_len(o)), markers);
}

// Plain JSON straight into values, without the tokener's tree (which takes several times the
// text: 44 bytes per byte of a long array of numbers). It takes only what the tokener reads
// the same way: anything else (comments, other quotes, NaN and Infinity, trailing commas,
// surrogate escapes, numbers past 18 digits, nesting near the tokener's limit, errors) makes it
// give up, and the tokener parses the text as before.
class DirectParser {
 public:
  DirectParser(const char* text, bool markers) : p_(text), markers_(markers) {}

  // False: not taken, out left undefined.
  bool Document(RValue* out) {
    SkipSpace();
    if (*p_ != '[' && *p_ != '{') return false;  // scalars are cheap for the tokener
    if (!Value(out, 0)) {
      RValue_Free(out);
      RValue_SetUndefined(out);
      return false;
    }
    while (*p_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    if (*p_ == 0) return true;
    RValue_Free(out);
    RValue_SetUndefined(out);
    return false;
  }

 private:
  void SkipSpace() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t') ++p_;
  }
  bool Literal(const char* word, size_t n) {
    if (std::strncmp(p_, word, n) != 0) return false;
    const char c = p_[n];
    if (c != ',' && c != ']' && c != '}' && c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != 0) return false;
    p_ += n;
    return true;
  }

  bool Value(RValue* out, int32_t depth) {
    switch (*p_) {
      case '[': return Array(out, depth + 1);
      case '{': return Object(out, depth + 1);
      case '"':
        if (!String(&text_)) return false;
        StringToValue(out, text_.c_str(), text_.size(), markers_);
        return true;
      case 't':
        if (!Literal("true", 4)) return false;
        out->val = 1.0, out->flags = 0, out->kind = VALUE_BOOL;
        return true;
      case 'f':
        if (!Literal("false", 5)) return false;
        out->val = 0.0, out->flags = 0, out->kind = VALUE_BOOL;
        return true;
      case 'n':
        return Literal("null", 4);
      default:
        return Number(out);
    }
  }

  bool Array(RValue* out, int32_t depth) {
    if (depth >= kJsonParseDepth - 8) return false;
    ++p_;
    vm::Array_MakeEmpty(out);
    SkipSpace();
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (int32_t i = 0;; ++i) {
      Held v;
      if (i == INT32_MAX || !Value(&v.v, depth)) return false;
      vm::Array_SetElementValue(out, &v.v, nullptr, i);
      SkipSpace();
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  bool Object(RValue* out, int32_t depth) {
    if (depth >= kJsonParseDepth - 8) return false;
    ++p_;
    vm::Struct_Init(out);
    CScriptObject* s = out->obj;
    SkipSpace();
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    std::string name;
    for (;;) {
      if (*p_ != '"' || !String(&name)) return false;
      if (name.size() != std::strlen(name.c_str())) return false;
      SkipSpace();
      if (*p_ != ':') return false;
      ++p_;
      SkipSpace();
      Held v;
      if (!Value(&v.v, depth)) return false;
      s->AddValue(name.c_str(), &v.v, 0);
      SkipSpace();
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      SkipSpace();
    }
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
  }

  bool String(std::string* out) {
    out->clear();
    ++p_;
    for (;;) {
      const char* run = p_;
      while (uint8_t(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\') ++p_;
      out->append(run, size_t(p_ - run));
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;  // a control character or the end
      const char e = p_[1];
      p_ += 2;
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = Hex(p_[k]);
            if (h < 0) return false;
            cp = cp << 4 | uint32_t(h);
          }
          p_ += 4;
          if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
          if (cp < 0x80) {
            out->push_back(char(cp));
          } else if (cp < 0x800) {
            out->push_back(char(0xC0 | cp >> 6));
            out->push_back(char(0x80 | (cp & 0x3F)));
          } else {
            out->push_back(char(0xE0 | cp >> 12));
            out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
          }
          break;
        }
        default: return false;
      }
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, then a character that may follow a value.
  bool Number(RValue* out) {
    const char* start = p_;
    const char* q = p_;
    if (*q == '-') ++q;
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
    } else {
      return false;
    }
    bool integral = true;
    if (*q == '.') {
      ++q;
      if (!(*q >= '0' && *q <= '9')) return false;
      while (*q >= '0' && *q <= '9') ++q;
      integral = false;
    }
    if (*q == 'e' || *q == 'E') {
      ++q;
      if (*q == '+' || *q == '-') ++q;
      if (!(*q >= '0' && *q <= '9')) return false;
      while (*q >= '0' && *q <= '9') ++q;
      integral = false;
    }
    const char c = *q;
    if (c != ',' && c != ']' && c != '}' && c != ' ' && c != '\n' && c != '\r' && c != '\t') return false;
    const size_t n = size_t(q - start);
    if (integral) {
      if (n > 18) return false;
      int64_t v = 0;
      std::from_chars(start, q, v);
      IntToValue(out, v);
    } else {
      char buf[64];
      if (n >= sizeof buf) return false;
      std::memcpy(buf, start, n);
      buf[n] = 0;
      char* end = nullptr;
      errno = 0;
      const double d = std::strtod(buf, &end);
      if (end != buf + n || errno == ERANGE) return false;
      RValue_SetReal(out, d);
    }
    p_ = q;
    return true;
  }

  const char* p_;
  bool markers_;
  std::string text_;  // the last string value's bytes
};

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
    cells.push_back(c);
  }
};

std::string KeyText(const RValue* key) {
  if (RValue_GetKind(key) == VALUE_STRING && key->str && key->str->text)
    return std::string(key->str->text, RefString_Length(key->str));
  RValue k = *key;
  k.kind &= kValueKindMask;
  return vm::ValueToText(&k);
}

json_object* MapToObject(CDS_Map* map) {
  CellCopies copy;
  {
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
      json_object_put(member);
      return nullptr;
    }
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
      if (!name || json_object_object_get_ex(obj.get(), name, nullptr)) continue;
      const std::string keep(name);
      Held v;
      if (vm::Property_Is(cell)) vm::Property_Get(&v.v, cell, object, vm::kNoArrayIndex);
      else ds_internal::CopyInto(&v.v, cell);
      json_object* member = ToObject(keep.c_str(), &v.v);
      if (S().failed) {
        json_object_put(member);
        return nullptr;
      }
      json_object_object_add(obj.get(), keep.c_str(), member);
    }
  }
  return obj.release();
}

json_object* Int64ToJson(int64_t v) {
  if (v >= -2147483647 && v <= 2147483646) return json_object_new_int64(v);
  const double d = double(v);
  int64_t back;
  if (d >= 9223372036854775807.0) back = INT64_MAX;
  else if (d <= -9223372036854775808.0) back = INT64_MIN;
  else back = int64_t(d);
  if (back == v) return NewDouble(d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
  return json_object_new_string(buf);
}

json_object* ToObject(const char* key, const RValue* valueIn) {
  JsonState& st = S();
  if (st.failed) return nullptr;
  if (st.depth >= kJsonMaxDepth) {
    st.failed = true;
    st.lastError = kTooDeep;
    return nullptr;
  }
  DepthScope depth;
  Held filtered;
  const RValue* value = valueIn;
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
  if (word & kDsMarkMap) {
    CDS_Map* map;
    {
      DSLockGuard lock;
      RValue plain = *value;
      plain.kind &= kValueKindMask;
      const int32_t id = vm::GetArgRef(&plain, 0, kRefDsMap, false);
      map = DS_MapPool().Get(id);
    }
    if (!map || vm::ToStringVisited_Contains(map)) return nullptr;
    VisitScope visit(map);
    return MapToObject(map);
  }
  if (word & kDsMarkList) {
    CDS_List* list;
    {
      DSLockGuard lock;
      RValue plain = *value;
      plain.kind &= kValueKindMask;
      const int32_t id = vm::GetArgRef(&plain, 0, kRefDsList, false);
      list = DS_ListPool().Get(id);
    }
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
      if (std::isnan(d)) return json_object_new_string("@@nan$$");
      if (std::isinf(d)) return json_object_new_string(d > 0 ? "@@infinity$$" : "@@-infinity$$");
      return NewDouble(d);
    }
    case VALUE_PTR: {
      if (!value->ptr) return nullptr;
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
      if (!value->arr || vm::ToStringVisited_Contains(value->arr)) return nullptr;
      return ArrayToObject(value->arr);
    case VALUE_OBJECT:
      if (!value->obj || vm::ToStringVisited_Contains(value->obj)) return nullptr;
      return StructToObject(value->obj);
    default:
      return nullptr;
  }
}


// json_stringify without a filter prints straight from the values, with json-c's layout and
// escapes, and builds no tree (script values carry no ds marks, so no container is met).
class DirectPrinter {
 public:
  DirectPrinter(bool pretty, int32_t depth) : pretty_(pretty), base_(depth) {}
  std::string out;

  // False when the walk gave up (too deep); Json_LastError says why.
  bool Value(const RValue* v, int level) {
    if (base_ + level >= kJsonMaxDepth) {
      S().lastError = kTooDeep;
      return false;
    }
    switch (v->kind & kValueKindMask) {
      case VALUE_INT32:
        Integer(v->v32);
        return true;
      case VALUE_REF: {
        JsonPtr s(RefToJson(v));
        String(json_object_get_string(s.get()), size_t(json_object_get_string_len(s.get())));
        return true;
      }
      case VALUE_INT64: {
        const int64_t i = v->v64;
        if (i >= -2147483647 && i <= 2147483646) {
          Integer(i);
        } else {
          JsonPtr o(Int64ToJson(i));
          if (json_object_get_type(o.get()) == json_type_string)
            String(json_object_get_string(o.get()), size_t(json_object_get_string_len(o.get())));
          else
            Double(json_object_get_double(o.get()));
        }
        return true;
      }
      case VALUE_BOOL:
        out += v->val != 0.0 ? "true" : "false";
        return true;
      case VALUE_REAL: {
        const double d = v->val;
        if (std::isnan(d)) String("@@nan$$", 7);
        else if (std::isinf(d)) d > 0 ? String("@@infinity$$", 12) : String("@@-infinity$$", 13);
        else Double(d);
        return true;
      }
      case VALUE_PTR: {
        if (!v->ptr) {
          out += "null";
          return true;
        }
        char buf[19];
        const int n = std::snprintf(buf, sizeof buf, "%p", v->ptr);
        String(buf, size_t(n < int(sizeof buf) ? n : int(sizeof buf) - 1));
        return true;
      }
      case VALUE_STRING: {
        const RefString* s = v->str;
        if (!s || !s->text) String("", 0);
        else String(s->text, RefString_Length(s));
        return true;
      }
      case VALUE_ARRAY:
        if (!v->arr || vm::ToStringVisited_Contains(v->arr)) {
          out += "null";
          return true;
        }
        return Array(v->arr, level);
      case VALUE_OBJECT:
        if (!v->obj || vm::ToStringVisited_Contains(v->obj)) {
          out += "null";
          return true;
        }
        return Struct(v->obj, level);
      default:
        out += "null";
        return true;
    }
  }

 private:
  void Indent(int level) {
    if (pretty_) out.append(size_t(level) * 2, ' ');
  }
  void Integer(int64_t i) {
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, size_t(r.ptr - buf));
  }
  void Double(double d) {
    char buf[40];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 2, d, std::chars_format::general, 17);
    size_t n = size_t(r.ptr - buf);
    bool integral = n > 0;
    for (size_t i = 0; i < n && integral; ++i)
      integral = std::isdigit(static_cast<unsigned char>(buf[i])) || (i == 0 && (buf[i] == '-' || buf[i] == '+'));
    out.append(buf, n);
    if (integral) out += ".0";
  }
  void String(const char* text, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const char* esc = nullptr;
      switch (c) {
        case '\b': esc = "\\b"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        case '\f': esc = "\\f"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '/': esc = "\\/"; break;
        default: break;
      }
      if (!esc && c >= ' ') continue;
      out.append(text + start, i - start);
      if (esc) {
        out += esc;
      } else {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, 6);
      }
      start = i + 1;
    }
    out.append(text + start, n - start);
    out += '"';
  }
  bool Array(RefArray* a, int level) {
    VisitScope visit(a);
    out += '[';
    if (pretty_) out += '\n';
    bool any = false;
    for (int32_t i = 0; i < a->length && a->items; ++i) {
      if (any) {
        out += ',';
        if (pretty_) out += '\n';
      }
      any = true;
      Indent(level + 1);
      Held item;
      ds_internal::CopyInto(&item.v, &a->items[i]);
      if (!Value(&item.v, level + 1)) return false;
    }
    if (pretty_) {
      if (any) out += '\n';
      Indent(level);
    }
    out += ']';
    return true;
  }
  bool Struct(CScriptObject* object, int level) {
    VisitScope visit(object);
    out += '{';
    if (pretty_) out += '\n';
    std::vector<int32_t> seen;  // variable ids printed (a name has one id)
    bool any = false;
    for (CScriptObject* o = object; o; o = o->prototype) {
      if (!o->Map()) continue;
      for (int i = 0; i < o->Map()->capacity(); ++i) {
        if (!o->Map()) break;
        VarMap::Slot& s = o->Map()->slots()[i];
        if (s.hash == 0 || !s.value) continue;
        RValue* cell = s.value;
        if (RValue_GetKind(cell) == VALUE_UNSET || IsMethodObject(cell)) continue;
        const int32_t id = int32_t(s.key);
        if (id == vm::kStaticHolderSlot) continue;
        const char* name = vm::Variable_GetName(id);
        if (!name || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
        seen.push_back(id);
        if (any) {
          out += ',';
          if (pretty_) out += '\n';
        }
        any = true;
        Indent(level + 1);
        String(name, std::strlen(name));
        out += ':';
        Held v;
        if (vm::Property_Is(cell)) vm::Property_Get(&v.v, cell, object, vm::kNoArrayIndex);
        else ds_internal::CopyInto(&v.v, cell);
        if (!Value(&v.v, level + 1)) return false;
      }
    }
    if (pretty_) {
      if (any) out += '\n';
      Indent(level);
    }
    out += '}';
    return true;
  }
  bool pretty_;
  int32_t base_;  // levels of an outer walk (a filter that prints)
};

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

void Json_SetRefHooks(const JsonRefHooks& hooks) { S().hooks = hooks; }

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
const char* Json_LastError() { return S().lastError; }
bool Json_WalkFailed() { return S().failed; }

json_object* Json_ValueToObject(const char* key, const RValue* value) {
  JsonState& st = S();
  if (st.depth == 0) st.failed = false;
  json_object* o = ToObject(key, value);
  if (st.failed) {
    json_object_put(o);
    return nullptr;
  }
  return o;
}

void Json_ObjectToValue(RValue* out, const char* key, json_object* object) { ToValue(out, key, object); }

bool Json_ParseText(const char* text, json_object** out) {
  *out = nullptr;
  if (!text) return true;
  const char* error = nullptr;
  *out = Tokenise(text, S().strictEnd, &error);
  if (*out) return true;
  S().lastError = error;
  return std::strcmp(error, "success") == 0;
}

bool Json_ParseToValue(RValue* out, const char* text) {
  RValue_Free(out);
  RValue_SetUndefined(out);
  if (!text) return true;
  // The reviver sees values in the order of the tree walk below: only the walk gives it.
  if (!(S().reviver && Callable(S().reviver)) && DirectParser(text, !S().noMarkers).Document(out)) return true;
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
  if (*text) MemoryManager::Free(*text);
  *text = fresh;
  return true;
}

int32_t Json_ObjectToDsMap(json_object* object) {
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
  const int32_t id = pool.AllocSlot();
  pool.slots[id] = map;
  return id;
}

int32_t Json_ArrayToDsList(json_object* array) {
  DSLockGuard lock;
  auto* list = new CDS_List();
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
  RValue* saved = st.filter;
  st.filter = argc >= 3 ? &args[2] : nullptr;
  struct Restore {
    RValue* saved;
    ~Restore() { S().filter = saved; }
  } restore{saved};
  const bool outer = st.depth == 0;
  if (!st.filter) {
    DirectPrinter printer(pretty, st.depth);
    if (!printer.Value(&args[0], 0)) {
      vm::RuntimeError("json_stringify : %s (more than %d levels)", kTooDeep, kJsonMaxDepth);
      return;
    }
    RValue_Free(&result);
    result.str = RefString_NewLength(printer.out.data(), printer.out.size());
    result.flags = 0;
    result.kind = VALUE_STRING;
    return;
  }
  JsonPtr o(Json_ValueToObject(nullptr, &args[0]));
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
  struct Restore {
    RValue* reviver;
    bool noMarkers;
    ~Restore() {
      S().reviver = reviver;
      S().noMarkers = noMarkers;
    }
  } restore{st.reviver, st.noMarkers};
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
  JsonPtr wrapper(json_object_new_object());
  if (text && *text) {
    const char* error = nullptr;
    root.reset(Tokenise(text, false, &error));
    if (root && json_object_get_type(root.get()) == json_type_object) {
      wrapper = std::move(root);
    } else if (root) {
      json_object_object_add(wrapper.get(), "default", root.release());
    } else {
      json_object_object_add(wrapper.get(), "default", json_object_new_string(text));
    }
  } else {
    json_object_object_add(wrapper.get(), "default", NewDouble(vm::GetArgReal(args, 0)));
  }
  const int32_t id = wrapper ? Json_ObjectToDsMap(wrapper.get()) : -1;
  RValue_Free(&result);
  SetRef(&result, kRefDsMap, id);
}
