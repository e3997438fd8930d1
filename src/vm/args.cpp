/*
 * Turns script argument cells into native values, builds method cells for callables, and supplies
 * the per-thread scratch memory used on the way. Getters such as GetArgReal read the kinds they
 * know straight from the payload, otherwise convert a digit-led string or a struct into a
 * temporary cell and run again on that, and report whatever is left through TypeError. Converted
 * texts and new method cells live in TempArena, so a caller must be done with them before the same
 * thread calls TempArena_Reset.
 */
#include "vm/args.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "value/script_object.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/convert_internal.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/value_text.h"

namespace vm {
namespace {

// Indexed by kind, so the order must follow RValueKind from 0 to 15. KindName turns away larger
// kinds, such as unset, before indexing.
const char* const kKindNames[16] = {"number", "string", "array", "ptr",   "vec3", "undefined", "struct", "int32",
                                    "vec4",   "vec44",  "int64", "accessor", "null", "bool", "iterator", "ref"};

struct RefType {
  const char* name;
  int32_t id;
};
constexpr RefType kRefTypes[] = {
    {"instance", 0x4000001},  {"ds_list", 0x2000001},   {"ds_map", 0x2000002},
    {"ds_grid", 0x2000004},   {"ds_queue", 0x2000008},  {"ds_stack", 0x2000010},
    {"ds_priority", 0x2000020}, {"object", 0x1000000},  {"sprite", 0x1000001},
    {"sound", 0x1000002},     {"room", 0x1000003},      {"path", 0x1000004},
    {"script", 0x1000005},    {"font", 0x1000006},      {"timeline", 0x1000007},
    {"shader", 0x1000008},    {"sequence", 0x1000009},  {"animcurve", 0x100000A},
    {"particle_system_resource", 0x100000B}, {"dbgref", 0x4000002},
    {"particle_system_instance", 0x4000004}, {"particle_emitter", 0x4000008},
    {"particle_type", 0x4000010}, {"buffer", 0x8000001}, {"vertex_buffer", 0x8000002},
    {"vertex_format", 0x8000003}, {"surface", 0x8000004}, {"time_source", 0x8000005},
    {"layer", 0x8000006},     {"flexpanel", 0x8000007}, {"tilemap", 0x100000C},
    {"tileset", 0x100000D},
};
static_assert(sizeof(kRefTypes) / sizeof(kRefTypes[0]) == 32, "32 reference types");

const char* CurrentName() {
  const BuiltinFunction* b = Builtin_Current();
  return b && b->name ? b->name : "Unknown Function";
}

void TypeError(const RValue* args, int n, const char* expecting) {
  // n is 0-based while the message counts from one, so args[0] is reported as argument 1.
  RuntimeError("%s argument %d incorrect type (%s) expecting a %s", CurrentName(), n + 1, KindName(&args[n]),
               expecting);
}

const char* StringText(const RValue* v) { return v->str ? v->str->text : nullptr; }

// A string qualifies as a number when it starts with a decimal digit (or, for floats, "-digit").
bool DigitLed(const RValue* v, bool allowMinus) {
  const char* t = StringText(v);
  if (!t) return false;
  if (std::isdigit(uint8_t(t[0]))) return true;
  return allowMinus && t[0] == '-' && std::isdigit(uint8_t(t[1]));
}

// The number a digit-led string or a struct stands for. Structs have no number conversion until
// the object model lands: they read as 0.
RValue ToNumberCell(const RValue* v) {
  // Convertible must have accepted the cell first: a string's text is read here without a null
  // test. The result is a real or an int64, both of which the getters take directly, so their
  // second call cannot recurse further.
  RValue out;
  if (RValue_GetKind(v) == VALUE_STRING) {
    const char* t = StringText(v);
    // Hex text becomes an int64 rather than a real, which keeps all 64 bits: "0x1F" gives int64
    // 31, while "31" gives real 31.0.
    if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      out.v64 = int64_t(std::strtoull(t, nullptr, 16));
      out.flags = 0;
      out.kind = VALUE_INT64;
      return out;
    }
    RValue_SetReal(&out, std::strtod(t, nullptr));
    return out;
  }
  RValue_SetReal(&out, 0);
  return out;
}

bool Convertible(const RValue* v, bool allowMinus = false) {
  const uint32_t k = RValue_GetKind(v);
  return (k == VALUE_STRING && DigitLed(v, allowMinus)) || k == VALUE_OBJECT;
}

}  // namespace

const char* KindName(const RValue* v) {
  const uint32_t k = RValue_GetKind(v);
  if (k > 15) return "unknown";
  if (k == VALUE_OBJECT) return "struct";  // method objects are named once the object model lands
  return kKindNames[k];
}

const char* RefTypeName(int32_t id) {
  for (const RefType& r : kRefTypes)
    if (r.id == id) return r.name;
  return "unknown";
}

double GetArgRealFull(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return v->val;
    // A reference keeps its index in the low word, so v32 yields the index and drops the type.
    case VALUE_INT32: case VALUE_REF: return double(v->v32);
    case VALUE_INT64: return double(v->v64);
    default: break;
  }
  if (Convertible(v)) {
    RValue c = ToNumberCell(v);
    return GetArgReal(&c, 0);
  }
  TypeError(args, n, "Number (RKGR)");
  return 0.0;
}

float GetArgFloatFull(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return float(v->val);
    case VALUE_INT32: case VALUE_REF: return float(v->v32);
    case VALUE_INT64: return float(v->v64);
    default: break;
  }
  // Only the float getter allows a leading minus: "-5" reads as -5.0 here, but GetArgReal reports
  // it as a type error.
  if (Convertible(v, true)) {
    RValue c = ToNumberCell(v);
    return GetArgFloat(&c, 0);
  }
  TypeError(args, n, "Number (RKGF)");
  return 0.0f;
}

int32_t GetArgInt32Full(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    // Narrowing goes through int64 and keeps the low 32 bits, so a truncated value of 4294967301
    // (2^32 + 5) comes out as 5.
    case VALUE_REAL: case VALUE_BOOL: return int32_t(uint32_t(uint64_t(TruncI64(v->val))));
    case VALUE_INT32: case VALUE_REF: case VALUE_INT64: return v->v32;
    default: break;
  }
  if (Convertible(v)) {
    RValue c = ToNumberCell(v);
    return GetArgInt32(&c, 0);
  }
  TypeError(args, n, "Number (RKGI32)");
  return 0;
}

uint32_t GetArgUInt32(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL:
      // NaN and non-negative reals take the unsigned route. Negative ones pass through int32 and
      // wrap, so -1.0 becomes 4294967295.
      if (v->val != v->val || v->val >= 0) return TruncU32(v->val);
      return uint32_t(TruncI32(v->val));
    case VALUE_INT32: case VALUE_REF: case VALUE_INT64: return uint32_t(v->v32);
    default: break;
  }
  if (Convertible(v)) {
    RValue c = ToNumberCell(v);
    return GetArgUInt32(&c, 0);
  }
  TypeError(args, n, "Number (RKGU32)");
  return 0;
}

int64_t GetArgInt64(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_BOOL: return TruncI64(v->val);
    case VALUE_INT32: case VALUE_REF: return int64_t(v->v32);
    case VALUE_INT64: return v->v64;
    default: break;
  }
  if (Convertible(v)) {
    RValue c = ToNumberCell(v);
    return GetArgInt64(&c, 0);
  }
  TypeError(args, n, "Number");
  return 0;
}

// Strings, structs and bools are not converted here; they are type errors with -1 as the fallback.
int64_t GetArgPtrOrNumber(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: return TruncI64(v->val);
    case VALUE_PTR: case VALUE_INT64: return v->v64;
    case VALUE_INT32: case VALUE_REF: return int64_t(v->v32);
    default: break;
  }
  TypeError(args, n, "Number or Pointer");
  return -1;
}

void* GetArgPtr(const RValue* args, int n) {
  const RValue* v = &args[n];
  if (RValue_GetKind(v) == VALUE_PTR) return v->ptr;
  TypeError(args, n, "Pointer");
  return nullptr;
}

bool GetArgBool(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    // Reals need to exceed one half: 0.5 is false, 0.6 is true, and negative numbers are false.
    // Integers follow the same idea with "greater than 0", so -1 is false too.
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_INT32: case VALUE_REF: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_PTR: case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    default: break;
  }
  TypeError(args, n, "Boolean (RKGB)");
  return false;
}

// A string argument is returned in place and lives only as long as its record keeps the text.
// Other accepted kinds are written out and copied to TempArena, where they last until the thread's
// reset.
const char* GetArgString(const RValue* args, int n) {
  const RValue* v = &args[n];
  auto copy = [](const char* text, size_t len) {
    auto* out = static_cast<char*>(TempArena_Alloc(len + 1));
    std::memcpy(out, text, len);
    out[len] = '\0';
    return static_cast<const char*>(out);
  };
  switch (RValue_GetKind(v)) {
    case VALUE_STRING: return RValue_GetStringText(v);
    case VALUE_REAL: {
      char buf[kNumberTextMax];
      return copy(buf, NumberToText(buf, v->val));
    }
    case VALUE_ARRAY: case VALUE_PTR: case VALUE_UNDEFINED: case VALUE_OBJECT: case VALUE_INT32:
    case VALUE_INT64: case VALUE_BOOL: case VALUE_REF: {
      // The text string() gives the value.
      int32_t cap = 64;
      char* start = static_cast<char*>(MemoryManager::AllocChecked(uint64_t(cap)));
      struct Release {
        // Holds the address of start, not its value: ValueToString receives &start and may replace
        // the buffer, and the one to free is whichever start names at scope exit. That happens
        // after copy has taken the text.
        char** p;
        ~Release() { MemoryManager::Free(*p); }
      } release{&start};
      start[0] = '\0';
      char* pos = start;
      ValueToString(&pos, &start, &cap, v);
      return copy(start, size_t(pos - start));
    }
    default:
      TypeError(args, n, "String (RKGS)");
      return "";
  }
}

int32_t GetArgRefFull(const RValue* args, int n, int32_t refType, bool quiet) {
  const RValue* v = &args[n];
  const uint32_t k = RValue_GetKind(v);
  // Structs are turned away here because GetArgInt32 below would read them as 0, which could pass
  // for a real index.
  if (k == VALUE_UNDEFINED || k == VALUE_OBJECT) {
    if (!quiet)
      RuntimeError("%s argument %d incorrect type (%s) expecting a %s", CurrentName(), n + 1, KindName(v),
                   RefTypeName(refType));
    return -1;
  }
  if (k == VALUE_REF) {
    // The high word is the type and the low word the index: sprite 7 is stored as
    // 0x0100000100000007, giving type 0x1000001 and index 7.
    const int32_t type = int32_t(uint64_t(v->v64) >> 32);
    if (type == refType) return v->v32;
    if (!quiet)
      RuntimeError("%s argument %d incorrect type (%s) expecting a %s", CurrentName(), n + 1, RefTypeName(type),
                   RefTypeName(refType));
    return -1;
  }
  // A plain number or digit-led string carries no type, so it is taken as an index of the wanted
  // type. Its own conversion errors are reported even when quiet is set.
  return GetArgInt32(args, n);
}

int32_t GetArgRefChecked(const RValue* args, int n, int32_t refType, int32_t count, void* const* table,
                         bool skipCheck, bool quiet) {
  // quiet silences only the reference type report. A mismatch comes back as -1 and still fails the
  // range test below, unless skipCheck is set.
  const int32_t v = GetArgRef(args, n, refType, quiet);
  if (skipCheck) return v;
  // The range is tested before the table is read, so v is a valid subscript. A null table means
  // that the range alone decides; otherwise the slot must also be filled.
  if (v >= 0 && v < count && (!table || table[v])) return v;
  RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), n + 1,
               RefTypeName(refType), v, count);
  return v;
}

bool Value_IsCallable(const RValue* v) {
  const uint32_t k = RValue_GetKind(v);
  int32_t id;
  switch (k) {
    case VALUE_OBJECT: return v->obj != nullptr && v->obj->objectKind == OBJECT_KIND_METHOD;
    case VALUE_REAL: case VALUE_BOOL: id = TruncI32(v->val); break;
    case VALUE_INT32: case VALUE_INT64: id = v->v32; break;
    case VALUE_REF:
      if (int32_t(uint64_t(v->v64) >> 32) != kRefScript) return false;
      id = v->v32;
      break;
    default: return false;
  }
  // Ids fall into two ranges: built-ins from 0 up to Builtin_Count, and scripts from
  // kScriptFunctionBase on. An id between them names nothing, and a script record without code is
  // not callable either.
  if (id < 0) return false;
  if (id < Builtin_Count()) return true;
  if (id >= kScriptFunctionBase) {
    const ScriptRecord* r = Script_Get(id - kScriptFunctionBase);
    return r && r->code;
  }
  return false;
}

RValue* GetArgMethod(RValue* args, int n, void* self, void* other) {
  RValue* v = &args[n];
  const uint32_t k = RValue_GetKind(v);
  // References to anything but a script are handed back as they are, before the callable test that
  // would refuse them.
  if (k == VALUE_REF && int32_t(uint64_t(v->v64) >> 32) != kRefScript) return v;
  if (!Value_IsCallable(v)) {
    // The argument's number as given (not one-based), as the runner has always printed it.
    RuntimeError("%s :: argument %d is neither a method or a function", CurrentName(), n);
    return nullptr;
  }
  if (k == VALUE_OBJECT) return v;
  // Arguments for the hook: an undefined first cell, then the function's id as a real.
  // Value_IsCallable has already limited the kinds, so the id is in val for reals and bools and in
  // v32 for the rest.
  RValue call[2];
  RValue_SetUndefined(&call[0]);
  const int32_t id = k == VALUE_REAL || k == VALUE_BOOL ? TruncI32(v->val) : v->v32;
  RValue_SetReal(&call[1], double(id));
  auto* result = static_cast<RValue*>(TempArena_Alloc(sizeof(RValue)));
  // Arena memory arrives uninitialised, so the cell must be made valid before the hook writes its
  // result. Without a hook, the caller gets this undefined cell.
  RValue_SetUndefined(result);
  if (auto method = VM_Hooks().method) method(result, self, other, 2, call);
  return result;
}

uint32_t Colour_SetAlpha(uint32_t colour, double alpha) {
  const float a = float(alpha) * 255.0f;
  // Clamping comes before the cast, since converting NaN or an out-of-range float to int is
  // undefined. Alpha 0.5 gives 127.5, cut to 127, so colour 0x00FF00 becomes 0x7F00FF00.
  int32_t b = a != a ? 0 : (a >= 255.0f ? 255 : (a <= 0.0f ? 0 : int32_t(a)));
  return (colour & 0xFFFFFFu) | (uint32_t(b) << 24);
}

// ------------------------------------------------------------------------------------------------
// TempArena: one per thread, so workers never share the main thread's blocks.

namespace {

constexpr size_t kAlign = 16;
struct ExtraBlock {
  ExtraBlock* next;
  size_t size;
  // data follows, 16-byte aligned
};
static_assert(sizeof(ExtraBlock) == kAlign, "block header keeps the data aligned");

// Allocation bumps current through one block at a time. base survives resets, while extra chains
// the blocks added since the last one. capacity is the size of the newest block and becomes the
// size of base at the next reset.
struct Arena {
  uint8_t* base = nullptr;
  size_t baseSize = 0;
  uint8_t* current = nullptr;
  size_t remaining = 0;
  uint8_t* last = nullptr;
  ExtraBlock* extra = nullptr;
  size_t capacity = 0;

  ~Arena() {
    FreeExtra();
    MemoryManager::Free(base);
  }
  void FreeExtra() {
    while (extra) {
      // The link sits inside the block, so it is read before the block is freed.
      ExtraBlock* next = extra->next;
      MemoryManager::Free(extra);
      extra = next;
    }
  }
};
Arena& ThisArena() {
  // Temporary scratch that TempArena_Reset empties; holds no game state.
  static thread_local Arena arena;
  return arena;
}

}  // namespace

void* TempArena_Alloc(size_t n) {
  Arena& a = ThisArena();
  // Sizes round up to a multiple of 16, so 20 bytes take 32 and the next pointer stays aligned.
  const size_t need = (n + kAlign - 1) & ~(kAlign - 1);
  // The test on current makes even a zero-byte request get a block, and so a non-null pointer.
  if (need > a.remaining || !a.current) {
    // Each new block is half as large again as the last, or half as large again as the request if
    // that is still too small. A first request of 20 bytes gets the 256 minimum; 300 more do not
    // fit in the remaining 224, so a block of 384 follows. The rest of the old block goes unused,
    // but pointers into it stay valid until the reset.
    size_t size = a.capacity * 3 / 2;
    if (size < need) size = need * 3 / 2;
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size < 256) size = 256;
    auto* block = static_cast<ExtraBlock*>(MemoryManager::AllocAligned(sizeof(ExtraBlock) + size, kAlign));
    if (!block) {
      RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                   (unsigned long long)(sizeof(ExtraBlock) + size));
      return nullptr;
    }
    block->next = a.extra;
    block->size = size;
    a.extra = block;
    a.capacity = size;
    a.current = reinterpret_cast<uint8_t*>(block + 1);
    a.remaining = size;
  }
  uint8_t* p = a.current;
  a.last = p;
  a.current += need;
  a.remaining -= need;
  return p;
}

void TempArena_FreeLast(void* p) {
  Arena& a = ThisArena();
  // Only the newest allocation can be returned, and only once, as last is then cleared. Any other
  // pointer is ignored and waits for the reset.
  if (!p || p != a.last) return;
  a.remaining += size_t(a.current - a.last);
  a.current = a.last;
  a.last = nullptr;
}

void TempArena_Reset() {
  Arena& a = ThisArena();
  a.FreeExtra();
  // base is reallocated to the newest block's size, so a similar load should next time fit without
  // extra blocks. If that allocation fails, base is null and baseSize 0: the next TempArena_Alloc
  // adds a block, and a later reset tries again.
  if (a.capacity != a.baseSize) {
    MemoryManager::Free(a.base);
    a.base = static_cast<uint8_t*>(MemoryManager::AllocAligned(a.capacity, kAlign));
    a.baseSize = a.base ? a.capacity : 0;
  }
  a.current = a.base;
  a.remaining = a.baseSize;
  a.last = nullptr;
}

}  // namespace vm
