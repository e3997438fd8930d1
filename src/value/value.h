// Value cells: the 16-byte RValue that every script value, variable, argument and array element is,
// the reference-counted string record RefString, and the three cell operations everything else is
// built on: RValue_Copy (payload copy + add-reference), RValue_Assign and RValue_Free.
//
// Invariants: the kind is the low 24 bits of the kind word (the top byte is carried along and
// ignored); only kinds 1 (string), 2 (array) and 6 (object) are managed; a kind-3 cell with the
// owned bit (8) owns its pointee, and copies never carry that bit, so a pointee is destroyed once.
// String records are counted atomically: worker threads may drop strings while the main thread
// copies them. Everything else about cells belongs to the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct RefString;
struct RefArray;
struct CScriptObject;

enum RValueKind : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_REF = 15,
  VALUE_UNSET = 0xFFFFFF,
};

inline constexpr uint32_t kValueKindMask = 0x00FFFFFFu;
inline constexpr uint32_t kManagedKinds = 0x46u;       // string, array, object
inline constexpr uint32_t kCollectableKinds = 0x844u;  // array, object, accessor

// Flags word bits.
inline constexpr uint32_t kValueEnumerable = 1;
inline constexpr uint32_t kValueConfigurable = 2;
inline constexpr uint32_t kValueWritable = 4;
inline constexpr uint32_t kValueOwned = 8;  // a kind-3 cell owns its pointee

struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
    RefString* str;
    RefArray* arr;
    CScriptObject* obj;
  };
  uint32_t flags;
  uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "value cells are 16 bytes");

// Base of pointees that a kind-3 cell may own: freeing the cell deletes them.
class RValueOwned {
 public:
  virtual ~RValueOwned();
};

struct RefString {
  char* text;      // zero-terminated UTF-8; may be null
  uint32_t count;  // reference count, only touched atomically
  int32_t length;  // bytes without the terminator; top bit set: text not owned by the record
};
inline constexpr uint32_t kRefStringNotOwned = 0x80000000u;

// The array record behind an array cell. Only the fields the cell operations touch are settled
// here; the array code builds the rest on them.
struct RefArray {
  CScriptObject* object;  // collectable object standing for the array, or null
  RValue* items;
  int64_t owner;          // copy-on-write owner token, 0 = none
  int32_t refcount;
  int32_t flags;          // bit 0 immutable
  int32_t length;
  int32_t capacity;       // cells allocated: appends keep spare room beyond the length
};

// Process-wide switches the cell operations read, constant-initialised so the inline paths read
// them without a guard.
inline bool& Array_CopyOnWrite() {  // from the game's options; on by default
  static constinit bool on = true;
  return on;
}
inline int64_t& Array_CurrentOwner() {  // copy-on-write owner token the VM keeps current
  // Only compared for equality with tokens the VM hands out, so it may outlive a game.
  static constinit int64_t owner = 0;
  return owner;
}

// The VM's value stack holds 4-, 8- and 16-byte values back to back, so a cell on it may sit at a
// 4-byte boundary (x86-64 reads it as fast as an aligned one). The cell operations below are
// inlined into every folder and meet such cells wherever the VM hands them on: like the value and
// vm libraries, they are built without the sanitizer's alignment check.
#define RVALUE_CELL_OP __attribute__((no_sanitize("alignment"))) inline

RVALUE_CELL_OP uint32_t RValue_GetKind(const RValue* v) { return v->kind & kValueKindMask; }
inline bool Kind_IsManaged(uint32_t kind) { return ((1u << (kind & 31)) & kManagedKinds) != 0; }
inline bool Kind_IsCollectable(uint32_t kind) { return ((1u << (kind & 31)) & kCollectableKinds) != 0; }

// Takes the reference that src's kind needs and copies its payload into dst. Flags and kind word
// are the caller's.
void RValue_Copy(RValue* dst, const RValue* src);
// Releases dst's old payload, then copies kind, flags (without the owned bit) and payload.
void RValue_Assign(RValue* dst, const RValue* src);
// Releases a managed or owning payload; leaves flags and kind word alone.
void RValue_FreeSlow(RValue* v);
RVALUE_CELL_OP void RValue_Free(RValue* v) {
  // Objects are the collector's: dropping a cell that names one releases nothing.
  const uint32_t k = v->kind & kValueKindMask;
  if (((1u << (k & 31)) & ((1u << VALUE_STRING) | (1u << VALUE_ARRAY))) || (k == VALUE_PTR && (v->flags & kValueOwned)))
    RValue_FreeSlow(v);
}
// Releases and leaves the cell undefined (payload 0, flags 0).
RVALUE_CELL_OP void RValue_Clear(RValue* v) {
  RValue_Free(v);
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

RVALUE_CELL_OP void RValue_SetReal(RValue* v, double d) { v->val = d; v->flags = 0; v->kind = VALUE_REAL; }
RVALUE_CELL_OP void RValue_SetUndefined(RValue* v) { v->v64 = 0; v->flags = 0; v->kind = VALUE_UNDEFINED; }
// A bool holds 1.0 or 0.0 in its double, as every reader of a number expects.
RVALUE_CELL_OP void RValue_SetBool(RValue* v, bool b) { v->val = b ? 1.0 : 0.0; v->flags = 0; v->kind = VALUE_BOOL; }
// A typed reference: the type in the high word, the index in the low word.
RVALUE_CELL_OP void RValue_SetRef(RValue* v, int32_t type, int32_t index) {
  v->v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
  v->flags = 0;
  v->kind = VALUE_REF;
}

// String records. A new record has count 1.
RefString* RefString_Create(RefString* record, const char* text);  // fills an existing record
RefString* RefString_New(const char* text);                        // allocates one
RefString* RefString_NewLength(const char* text, size_t length);   // text need not be terminated;
                                                                   // null: the caller fills the bytes
// A record whose text lives elsewhere (never freed by the record).
RefString* RefString_NewStatic(const char* text);
void RefString_AddRef(RefString* s);
void RefString_Release(RefString* s);
inline uint32_t RefString_Length(const RefString* s) { return s ? uint32_t(s->length) & 0x7FFFFFFFu : 0; }
// Live string records, for tests and leak checks.
int64_t RefString_LiveCount();
// Called (on the releasing thread) as a record of at least min_length bytes is freed, for tables
// kept beside long texts; null: none. Set once, before any such table has entries.
void RefString_SetFreeHook(void (*hook)(RefString* s), uint32_t min_length);

char* StrDup(const char* text);
void StrFree(char* text);

// String cells.
void SetValueString(RValue* v, const char* text);
void InitValueString(RValue* v, const char* text);
void SetValueStringRecord(RValue* v, RefString* record);
const char* RValue_GetStringText(const RValue* v);
