/*
 * Turns a value into text by appending to a caller's growable buffer. ValueToString picks the form
 * by kind. Arrays come back into it for their elements, while a struct is printed by calling its
 * toString method and appending the string that returns. The inherited toString, Struct_ToString,
 * builds its listing in a StringBuilder, which re-enters ValueToString through the hook that
 * ValueText_Install sets, so that must run first. All these paths share the depth, which decides
 * whether strings are quoted, and the visited set, which cuts cycles.
 */
#include "vm/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory_manager.h"
#include "value/held_cells.h"
#include "value/method_object.h"
#include "value/string_builder.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

// ---------------------------------------------------------------------------------------------
// The visited set: a sorted array of addresses.

struct VisitedSet {
  const void** items = nullptr;
  int32_t count = 0;
  // The block is kept when count falls back to 0, so later conversions reuse it instead of
  // allocating again.
  int32_t capacity = 0;
};
// Empty and 0 between conversions. The asset lookup is installed once at start-up.
VisitedSet g_Visited;
int32_t g_Depth = 0;
AssetByKindFn g_AssetLookup = nullptr;

// First index whose address is not below p.
int32_t LowerBound(const void* p) {
  int32_t lo = 0, hi = g_Visited.count;
  // With addresses 0x10, 0x20, 0x30 and p = 0x20: mid 1 is not below p, so hi becomes 1; mid 0 is
  // below, so lo becomes 1 and the answer is index 1.
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    // Compared as integers because the order of pointers to unrelated objects is not defined by
    // the language.
    if (reinterpret_cast<uintptr_t>(g_Visited.items[mid]) < reinterpret_cast<uintptr_t>(p)) lo = mid + 1;
    else hi = mid;
  }
  // Equals count when every address is below p, so callers test the index before they read items.
  return lo;
}

// Marks a container as being printed for the guard's lifetime and counts the depth, so that a
// script error unwinding out of a toString leaves neither behind.
class PrintingScope {
 public:
  // Test ToStringVisited_Contains before making this guard: afterwards the object is in the set
  // and would look like a cycle to its own printer. A null object only counts towards the depth.
  explicit PrintingScope(const void* object) : object_(object) {
    ++g_Depth;
    if (object_) ToStringVisited_Insert(object_);
  }
  ~PrintingScope() {
    if (object_) ToStringVisited_Remove(object_);
    --g_Depth;
  }
  // A copy would remove the object and lower the depth a second time.
  PrintingScope(const PrintingScope&) = delete;
  PrintingScope& operator=(const PrintingScope&) = delete;

 private:
  const void* object_;
};

// Counts depth without marking a container, for code that prints nested text but has no object of
// its own to enter in the visited set.
class DepthScope {
 public:
  DepthScope() { ++g_Depth; }
  ~DepthScope() { --g_Depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
};

// ---------------------------------------------------------------------------------------------
// The growable buffer.

void AppendText(char** pos, char** start, int32_t* capacity, const char* text, size_t n) {
  // Pos, start and capacity describe one buffer and change together; pointers into the old block
  // are dead after a growth. The text must not lie inside this buffer, because the old block is
  // freed before the text is copied.
  const size_t used = size_t(*pos - *start);
  // The extra byte is the terminator. With capacity 64 and 60 bytes used, adding 10 needs 71, so
  // the buffer doubles to 128; adding 100 needs more than that and gets 162.
  if (uint64_t(*capacity) < used + n + 1) {
    uint64_t cap = uint64_t(*capacity) * 2;
    if (cap < used + n + 2) cap = used + n + 2;
    // Capacity is kept in an int32_t, so a larger block could not be described. Both error exits
    // leave the text and the buffer as they were.
    if (cap > 0x7FFFFFFFull) {
      RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)cap);
      return;
    }
    // Only the text so far moves over; the rest of the new block is written before it is read.
    char* fresh = static_cast<char*>(MemoryManager::Alloc(cap));
    if (!fresh) {
      RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)cap);
      return;
    }
    // Copies the terminator too. A null start counts as an empty buffer with nothing to move.
    if (*start) {
      std::memcpy(fresh, *start, used + 1);
      MemoryManager::Free(*start);
    }
    *start = fresh;
    *pos = fresh + used;
    *capacity = int32_t(cap);
  }
  // Overwrites the old terminator, then writes a new one and leaves pos on it for the next append.
  std::memcpy(*pos, text, n);
  (*pos)[n] = '\0';
  *pos += n;
}

inline void AppendText(char** pos, char** start, int32_t* capacity, const char* text) {
  AppendText(pos, start, capacity, text, std::strlen(text));
}

void AppendInteger(char** pos, char** start, int32_t* capacity, int64_t v) {
  // The longest int64, -9223372036854775808, takes 20 characters. std::to_chars writes no
  // terminator, hence the explicit length.
  char buf[24];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  AppendText(pos, start, capacity, buf, size_t(r.ptr - buf));
}

void AppendNumber(char** pos, char** start, int32_t* capacity, double d) {
  char buf[kNumberTextMax];
  // NumberToText fills buf while the arguments are evaluated, before AppendText reads it.
  AppendText(pos, start, capacity, buf, NumberToText(buf, d));
}

// Element kinds whose text runs no script code: printed straight from the element's cell.
bool PrintsWithoutScript(const RValue* cell) {
  switch (RValue_GetKind(cell)) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL:
    case VALUE_UNDEFINED: case VALUE_PTR: case VALUE_VEC3: case VALUE_VEC4: case VALUE_VEC44:
    case VALUE_NULL: case VALUE_ITERATOR: case VALUE_REF:
      return true;
    // Arrays, objects and the other kinds left over are first read into a held value: printing a
    // struct calls its toString, which may change the array that the cell lives in.
    default:
      return false;
  }
}

void AppendArray(char** pos, char** start, int32_t* capacity, const RValue* value) {
  RefArray* a = value->arr;
  // An array a holding 1 and itself prints as [ 1,"Warning: recursive array found" ]: the inner
  // visit finds a in the set and stops.
  if (!a || ToStringVisited_Contains(a)) {
    DepthScope depth;
    AppendText(pos, start, capacity, "\"Warning: recursive array found\"");
    return;
  }
  PrintingScope scope(a);
  AppendText(pos, start, capacity, "[ ");
  // Without items the two brackets meet, and the text is "[  ]" with two spaces.
  if (a->items) {
    RValue* cell = const_cast<RValue*>(value);
    // What the element reads below do to the array, done once for the scalars read in place.
    if (a->length > 0 && a->owner == 0) a->owner = Array_CurrentOwner();
    // Length is read again on each pass, since a toString called for an element may have resized
    // the array.
    for (int32_t i = 0; i < a->length; ++i) {
      if (i > 0) AppendText(pos, start, capacity, ",", 1);
      if (PrintsWithoutScript(&a->items[i])) {
        g_LastArrayContainer = nullptr;
        ValueToString(pos, start, capacity, &a->items[i]);
        continue;
      }
      HeldValue element;
      Array_GetElementValue(&element.v, cell, nullptr, i, false, false);
      ValueToString(pos, start, capacity, &element.v);
      // A toString of an element may have shrunk the array.
      if (!a->items) break;
    }
  }
  AppendText(pos, start, capacity, " ]");
}

bool IsMethod(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->obj && v->obj->objectKind == OBJECT_KIND_METHOD;
}

// Appends what the struct's toString returns. When the name is not in the variable map, the
// variable is missing or not a method, or the result is not a string, nothing is appended.
void AppendStruct(char** pos, char** start, int32_t* capacity, CScriptObject* object) {
  if (ToStringVisited_Contains(object)) {
    DepthScope depth;
    AppendText(pos, start, capacity, "\"Warning: recursive struct found\"");
    return;
  }
  PrintingScope scope(object);
  int32_t slot = -1;
  const char* key = nullptr;
  if (!Variable_LookupName("toString", &slot, &key)) return;
  HeldValue fn;
  // This read follows the prototype chain, so an inherited toString is found as well as the
  // struct's own.
  if (!Variable_GetValue_Direct(object, slot, kNoArrayIndex, &fn.v, false, false)) return;
  if (!IsMethod(&fn.v)) return;
  auto* method = static_cast<CMethodObject*>(fn.v.obj);
  // A bound method keeps its own self; the struct being printed is then still reachable as other.
  CScriptObject* self = method->IsBound() ? method->boundSelf.obj : object;
  const int32_t saved = g_Depth;
  // Restoring in a destructor also covers a script error that unwinds out of the call.
  struct Restore {
    int32_t saved;
    ~Restore() { g_Depth = saved; }
  } restore{saved};
  // Script code inside toString starts at depth 0, so a plain string it converts is not quoted
  // just because this struct sits in an array. The visited set is not reset, so a path back to
  // this struct is still cut.
  g_Depth = 0;
  HeldValue result;
  Method_Call(self, object, &result.v, method, 0, nullptr);
  if (RValue_GetKind(&result.v) == VALUE_STRING) {
    // Appended without quotes at any depth, so a struct in an array reads [ { a : "x" } ].
    const char* text = RValue_GetStringText(&result.v);
    if (text) AppendText(pos, start, capacity, text, RefString_Length(result.v.str));
  }
}

void AppendRef(char** pos, char** start, int32_t* capacity, const RValue* value) {
  // The upper 32 bits of the cell are the type, the rest the handle. A type of 0x01000003 has top
  // byte 1, so it is looked up as an asset of kind 3. Other types, and assets without a name,
  // print the handle number.
  const int32_t type = int32_t(uint64_t(value->v64) >> 32);
  const int32_t handle = value->v32;
  char buf[256];
  int n;
  const char* name = nullptr;
  if ((uint32_t(type) >> 24) == 0x01 && handle >= 0) name = GetAssetByKind(handle, type & 0xFFFFFF);
  if (name) n = std::snprintf(buf, sizeof buf, "ref %s %s", RefTypeName(type), name);
  else n = std::snprintf(buf, sizeof buf, "ref %s %d", RefTypeName(type), handle);
  // snprintf returns the length it wanted to write, so a name too long for buf is clamped to the
  // 255 characters really there.
  AppendText(pos, start, capacity, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}

// One "name : value" entry of a struct listing.
void AppendEntry(StringBuilder& sb, bool& first, const char* name, RValue* cell, CScriptObject* self) {
  // The caller passes the same flag for own and inherited entries, so the commas run on across
  // both.
  if (!first) sb.Append(", ");
  first = false;
  sb.Append(name);
  sb.Append(" : ");
  if (RValue_GetKind(cell) == VALUE_UNDEFINED) {
    sb.Append("undefined");
    return;
  }
  // AppendStruct marks a struct before calling its toString, so a field leading back to it is
  // caught here.
  if (cell->kind == VALUE_OBJECT && ToStringVisited_Contains(cell->obj)) {
    sb.Append("\"Warning: recursive struct found\"");
    return;
  }
  // Raises the depth from the 0 that AppendStruct set, which is what puts quotes around string
  // fields.
  DepthScope depth;
  HeldValue v;
  // The getter runs with the printed struct as self, even when the property cell belongs to a
  // prototype.
  if (Property_Is(cell)) Property_Get(&v.v, cell, self, kNoArrayIndex);
  else RValue_Assign(&v.v, cell);
  sb.AppendValue(&v.v);
}

// Names that begin with two @ signs are left out of listings. The second character is read only
// after the first matched, so an empty name is not read past its terminator.
bool Hidden(const char* name) { return name[0] == '@' && name[1] == '@'; }

void ValueToStringHook(char** pos, char** start, int32_t* capacity, const RValue* value) {
  ValueToString(pos, start, capacity, value);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

bool ToStringVisited_Contains(const void* object) {
  const int32_t i = LowerBound(object);
  // The index test comes first: with an empty set LowerBound gives 0 and items may be null.
  return i < g_Visited.count && g_Visited.items[i] == object;
}

// Does not look for duplicates: an address inserted twice takes two entries and needs two
// removals.
void ToStringVisited_Insert(const void* object) {
  if (g_Visited.count == g_Visited.capacity) {
    // Capacities run 10, 15, 22, 33 and so on.
    const int32_t cap = g_Visited.capacity < 10 ? 10 : g_Visited.capacity + g_Visited.capacity / 2;
    auto* fresh = static_cast<const void**>(MemoryManager::ReAlloc(g_Visited.items, uint64_t(cap) * sizeof(void*)));
    if (!fresh) return;
    g_Visited.items = fresh;
    g_Visited.capacity = cap;
  }
  const int32_t i = LowerBound(object);
  // Shifts the tail up one place so the array stays sorted, which LowerBound depends on.
  std::memmove(g_Visited.items + i + 1, g_Visited.items + i, size_t(g_Visited.count - i) * sizeof(void*));
  g_Visited.items[i] = object;
  ++g_Visited.count;
}

void ToStringVisited_Remove(const void* object) {
  const int32_t i = LowerBound(object);
  if (i >= g_Visited.count || g_Visited.items[i] != object) {
    DebugPrintf("This should not happen\n");
    return;
  }
  std::memmove(g_Visited.items + i, g_Visited.items + i + 1, size_t(g_Visited.count - i - 1) * sizeof(void*));
  --g_Visited.count;
}

int32_t ToStringVisited_Count() { return g_Visited.count; }
int32_t& ToStringDepth() { return g_Depth; }

void Asset_SetLookup(AssetByKindFn fn) { g_AssetLookup = fn; }
const char* GetAssetByKind(int32_t index, int32_t kind) {
  // Null makes AppendRef fall back to the handle number. The index is passed on unchecked; judging
  // it is the lookup's task.
  if (!g_AssetLookup || kind < 0 || kind > 13) return nullptr;
  return g_AssetLookup(index, kind);
}

void ValueText_Install() { StringBuilder_SetValueFormatter(&ValueToStringHook); }

void ValueToString(char** pos, char** start, int32_t* capacity, const RValue* value) {
  char buf[256];
  int n = 0;
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: AppendNumber(pos, start, capacity, value->val); return;
    case VALUE_STRING: {
      const char* text = RValue_GetStringText(value);
      // A string without text appends nothing, not even quotes inside a container.
      if (!value->str || !text) return;
      if (g_Depth != 0) AppendText(pos, start, capacity, "\"", 1);
      AppendText(pos, start, capacity, text, RefString_Length(value->str));
      if (g_Depth != 0) AppendText(pos, start, capacity, "\"", 1);
      return;
    }
    case VALUE_ARRAY: AppendArray(pos, start, capacity, value); return;
    case VALUE_PTR:
      if (!value->ptr) AppendText(pos, start, capacity, "null");
      else {
        n = std::snprintf(buf, sizeof buf, "%p", value->ptr);
        AppendText(pos, start, capacity, buf, size_t(n));
      }
      return;
    case VALUE_UNDEFINED: AppendText(pos, start, capacity, "undefined"); return;
    case VALUE_OBJECT:
      if (!value->obj) AppendText(pos, start, capacity, "null");
      else AppendStruct(pos, start, capacity, value->obj);
      return;
    case VALUE_INT32: AppendInteger(pos, start, capacity, value->v32); return;
    case VALUE_INT64: AppendInteger(pos, start, capacity, value->v64); return;
    // Bools keep their value in the double member, so any nonzero number prints as 1.
    case VALUE_BOOL: AppendText(pos, start, capacity, value->val != 0.0 ? "1" : "0", 1); return;
    case VALUE_REF: AppendRef(pos, start, capacity, value); return;
    case VALUE_UNSET: RuntimeError("STRING argument is unset"); return;
    // These kinds append nothing, but as array elements they still get their comma: 1, a vec3 and
    // 2 print as [ 1,,2 ].
    default: return;  // vec3, vec4, vec44, accessor, null, iterator
  }
}

size_t NumberToText(char* buf, double d) {
  auto put = [buf](const char* text, size_t n) {
    std::memcpy(buf, text, n);
    buf[n] = '\0';
    return n;
  };
  // NaN and the infinities have no integer value, so they are settled before the truncation.
  if (std::isnan(d)) return put("NaN", 3);
  if (std::isinf(d)) return d < 0 ? put("-inf", 4) : put("inf", 3);
  const int64_t whole = TruncToInt64(d);
  std::to_chars_result r;
  // 3.0 survives the round trip through int64 and prints as 3; 2.5 comes back as 2 and prints as
  // 2.50. No int64 equals 1e20, so that prints in full with .00 at its end.
  if (double(whole) == d) {
    // The last byte of buf is held back for the terminator.
    r = std::to_chars(buf, buf + kNumberTextMax - 1, whole);
  } else {
    // std::to_chars with a precision prints as "%.2f" does in the "C" locale, without the locale
    // and format parsing of the C library; the largest double needs 312 bytes.
    r = std::to_chars(buf, buf + kNumberTextMax - 1, d, std::chars_format::fixed, 2);
  }
  if (r.ec != std::errc()) return put("", 0);
  *r.ptr = '\0';
  return size_t(r.ptr - buf);
}

std::string ValueToText(const RValue* value) {
  int32_t cap = 64;
  char* start = static_cast<char*>(MemoryManager::AllocChecked(uint64_t(cap)));
  if (!start) return {};
  // Makes a valid empty text, so a value that appends nothing gives an empty string.
  start[0] = '\0';
  char* pos = start;
  // Holds the address of start rather than its value, because ValueToString may replace the block;
  // the one current at the end is freed.
  struct Release {
    char** p;
    ~Release() { MemoryManager::Free(*p); }
  } release{&start};
  ValueToString(&pos, &start, &cap, value);
  return std::string(start, size_t(pos - start));
}

// Lists the struct's own variables first, then the bound properties of its prototypes. A null self
// or a struct with nothing to show gives "{  }".
void Struct_ToString(RValue& result, void* selfPointer, void*, int32_t, RValue*) {
  auto* self = static_cast<CScriptObject*>(selfPointer);
  StringBuilder sb(4, "{ ");
  bool first = true;
  if (self && self->Map()) {
    // The map is fetched anew on each pass, since a getter or a nested toString may have changed
    // it.
    for (int i = 0; i < self->Map()->capacity(); ++i) {
      VarMap::Slot& s = self->Map()->slots()[i];
      if (s.hash == 0) continue;
      RValue* cell = s.value;
      // Unset cells are skipped because ValueToString would raise an error for them.
      if (!cell || RValue_GetKind(cell) == VALUE_UNSET) continue;
      const int32_t id = int32_t(s.key);
      if (id == kStaticHolderSlot) continue;
      const char* name = Variable_GetName(id);
      if (Hidden(name)) continue;
      AppendEntry(sb, first, name, cell, self);
      if (!self->Map()) break;  // a getter cleared the struct
    }
  }
  for (CScriptObject* p = self ? self->prototype : nullptr; p; p = p->prototype) {
    if (!p->Map()) continue;
    for (int i = 0; i < p->Map()->capacity(); ++i) {
      VarMap::Slot& s = p->Map()->slots()[i];
      // Only bound properties are taken from prototypes; plain inherited values, such as methods,
      // stay out of the listing.
      if (s.hash == 0 || !s.value || !Property_Is(s.value)) continue;
      const char* name = Variable_GetName(int32_t(s.key));
      if (Hidden(name)) continue;
      AppendEntry(sb, first, name, s.value, self);
      if (!p->Map()) break;
    }
  }
  sb.Append(" }");
  SetValueString(&result, sb.Text());
}

}  // namespace vm
