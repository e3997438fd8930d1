// The rollback layer's own parts: the snapshot's value encoding (writer, reader and their
// contexts), instance records, the room-reference check, the state diff and the script layer's
// helpers. Only rollback/game and its tests include it; other folders use rollback_game.h.
//
// Only managed instances (objects with the managed flag) are part of the state. A snapshot holds
// the frame, the room, every live managed instance (built-in fields, then its variables in
// ascending variable-id order), the previous frame's inputs and the random generator; values are
// written so that shared arrays, structs, cycles, methods, curves and instance references survive.
// The same state always gives the same bytes, since the library compares them by checksum.
//
// The engine-wide lock and soft-destroy values (ManagedObject_Rules().lock ...) live in vm/variables.h so
// that instance creation, destruction and variable writes can test them.
//
// Snapshots from other players are outside input: a load checks the whole block before it
// changes anything and refuses a malformed one with one runtime error.
//
// Threading: main thread only.
#pragma once

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rollback/game/rollback_game.h"

// One value in the snapshot encoding (player preferences); a value whose encoding does not fit
// the record is reported and leaves the record empty.
PlayerPrefs PlayerPrefs_FromValue(const RValue* value);

inline bool Rollback_IsLiveManaged(const CInstance* inst) {
  return (inst->iflags & kInstManaged) && !(inst->iflags & (kInstDeleted | kInstTimedDestroy));
}

// ---- value serialisation

// Little-endian, unpadded byte output. The block (a MemoryManager heap block) grows by doubling
// and is never cleared on the way, so a write is one bounds check and one copy; Release hands the
// block itself to the caller, so a saved state is not copied out.
struct StateWriter {
  uint8_t* block = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  StateWriter() = default;
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;
  ~StateWriter();
  uint8_t* Reserve(size_t n) {
    if (capacity - used < n) Grow(used + n);
    uint8_t* at = block + used;
    used += n;
    return at;
  }
  // Room for `n` bytes without taking them; Advance then takes what was written.
  uint8_t* Room(size_t n) {
    if (capacity - used < n) Grow(used + n);
    return block + used;
  }
  void Advance(size_t n) { used += n; }
  template <typename T>
  void Put(T v) {
    __builtin_memcpy(Reserve(sizeof(T)), &v, sizeof(T));
  }
  void PutBytes(const void* p, size_t n) {
    if (n) __builtin_memcpy(Reserve(n), p, n);
  }
  void PutString(const char* text);  // text and a zero byte; null as the byte buffer writes it
  size_t Size() const { return used; }
  const uint8_t* Data() const { return block; }
  void Clear() { used = 0; }
  void Truncate(size_t size) { used = size < used ? size : used; }
  std::vector<uint8_t> Bytes() const { return {block, block + used}; }
  template <typename T>
  void PutAt(size_t at, T v) { __builtin_memcpy(block + at, &v, sizeof(T)); }
  // Room for at least `bytes` in all (no effect when there is already).
  void Grow(size_t bytes);
  // The written bytes in a block for MemoryManager::Free (null when nothing was written); the
  // writer starts empty again, its next block (made at the next write) as large as this one.
  uint8_t* Release();
  // Takes a MemoryManager heap block of `bytes` to write into, when the writer has none.
  bool Adopt(uint8_t* heapBlock, size_t bytes);
  size_t expected = 0;  // the size of the next block
};

// Bounds-checked byte input: reads past the end give 0 (or "") and set `failed`.
struct StateReader {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  bool failed = false;
  StateReader(const uint8_t* d, size_t n) : data(d), size(n) {}
  size_t Left() const { return pos < size ? size - pos : 0; }
  template <typename T>
  T Get() {
    T v{};
    if (pos > size || size - pos < sizeof(T)) {
      failed = true;
      pos = size;
      return v;
    }
    __builtin_memcpy(&v, data + pos, sizeof(T));
    pos += sizeof(T);
    return v;
  }
  // The text up to its zero byte (null when there is none before the end).
  const char* GetString(size_t* length) {
    // Names are short: the first 16 bytes are looked at in one go before the library search.
    if (pos < size) {
      const uint8_t* p = data + pos;
#if defined(__SSE2__)
      if (size - pos >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
        if (zeros) {
          const size_t k = size_t(__builtin_ctz(unsigned(zeros)));
          *length = k;
          pos += k + 1;
          return reinterpret_cast<const char*>(p);
        }
      } else
#endif
      {
        for (size_t k = 0; k < size - pos; ++k) {
          if (p[k] == 0) {
            *length = k;
            pos += k + 1;
            return reinterpret_cast<const char*>(p);
          }
        }
      }
    }
    const void* end = pos + 16 < size ? __builtin_memchr(data + pos + 16, 0, size - pos - 16) : nullptr;
    if (!end) {
      failed = true;
      pos = size;
      return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(data + pos);
    *length = size_t(static_cast<const uint8_t*>(end) - (data + pos));
    pos += *length + 1;
    return text;
  }
  void GetBytes(void* out, size_t n);
};

struct StateWriteContext {
  uint32_t serial = 0;  // the save writing (0: a write that is no save of the game)
  // A comparison with a saved state (CheckGameState): a value that would be reported as it is
  // written sets `stopped` instead, and the save made after the comparison reports it.
  bool checking = false;
  bool stopped = false;
  int32_t nextRef = 0;
  std::unordered_map<const void*, int32_t> objects;
  // Whether the records are the current room's live managed instances in its active order (a
  // save); the id -> position map is made from them when the first instance reference is written.
  bool recordsAreRoomInstances = false;
  std::unordered_map<int32_t, int32_t> instanceMap;  // instance id -> record position
  // Variable names met in this write (every instance names the same few): direct-mapped by id.
  // A short name is also kept zero-padded, so it is copied and compared in whole words.
  // Only the id is set up front (a context is made per save and load): Snapshot_FillName fills
  // the rest before an entry is first used.
  struct Name {
    int32_t id = -1;
    uint32_t length;
    const char* text;
    uint64_t mask[2];  // the bytes of the name and its zero within padded's first 16
    alignas(8) uint8_t padded[24];
    bool Short() const { return length < 16; }
  };
  Name names[64];
};

struct PendingInstanceRef {
  RValue* where;  // the value cell to fill (kept alive by its owner until resolved)
  int32_t id;
  int32_t objectIndex;
};

struct StateReadContext {
  // Set by a load right after a save: an instance whose kept variable bytes that save confirmed
  // still holds them.
  uint32_t confirmedBy = 0;
  struct Entry {
    RefArray* array = nullptr;
    CScriptObject* object = nullptr;
  };
  std::vector<int32_t> instanceIds;
  std::unordered_map<int32_t, Entry> objects;
  std::vector<PendingInstanceRef> pending;
  int32_t depth = 0;
  StateWriteContext::Name names[64];  // variable names met in this read, as in StateWriteContext
};

void Snapshot_FillName(StateWriteContext::Name& name, int32_t id);
// The entry of `names` (64 of them) for a variable id, filled on first use.
inline const StateWriteContext::Name& Snapshot_NameOf(StateWriteContext::Name* names, int32_t id) {
  StateWriteContext::Name& name = names[uint32_t(id) % 64];
  if (__builtin_expect(name.id != id, 0)) Snapshot_FillName(name, id);
  return name;
}
// The name at p (with its zero) is this short name; 16 bytes at p must be readable.
inline bool Snapshot_SameShortName(const uint8_t* p, const StateWriteContext::Name& name) {
  uint64_t a[2], b[2];
  __builtin_memcpy(a, p, 16);
  __builtin_memcpy(b, name.padded, 16);
  return (((a[0] ^ b[0]) & name.mask[0]) | ((a[1] ^ b[1]) & name.mask[1])) == 0;
}

// Deepest nesting of arrays and objects a read accepts (a deeper one is refused as malformed).
inline constexpr int32_t kStateMaxDepth = 512;

bool Snapshot_WriteValue(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, const RValue* value);
// Writes the set variables of an object's map in ascending id order (not the count). `cache`,
// when given, is what the object's last write found: the map's capacity and count, then each
// variable's id and slot in the map, ascending. It is used while the map still holds those
// variables in those slots (checked slot by slot, so it is never wrong), and refreshed otherwise.
bool Snapshot_WriteVariables(StateWriteContext& ctx, StateWriter& out, CScriptObject* self, CScriptObject* object,
                             int32_t* count, std::vector<int32_t>* cache = nullptr);
inline size_t Snapshot_CachedCount(const std::vector<int32_t>& cache) {
  return cache.size() >= 2 ? (cache.size() - 2) / 2 : 0;
}
inline int32_t Snapshot_CachedId(const std::vector<int32_t>& cache, size_t k) { return cache[2 + 2 * k]; }
// Reads one value into an empty cell; false when it could not be read (the cell is then valid).
bool Snapshot_ReadValue(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* owner,
                        RValue* out);
bool Snapshot_ReadVariables(StateReadContext& ctx, StateReader& in, CScriptObject* object);
// `hint` is the variable id the entry probably names (-1: none); its name is checked before use.
// `slot` receives the variable id the entry set (-1 when it set none).
bool Snapshot_ReadVariable(StateReadContext& ctx, StateReader& in, CScriptObject* self, CScriptObject* object,
                           int32_t hint = -1, int32_t* slot = nullptr);
// Walks one encoded value without building anything; false when it is cut short or too deep.
bool Snapshot_SkipValue(StateReader& in, int32_t depth = 0);

// ---- snapshot records

// The save's, the check's and the load's record loops go through an AVX2 build of themselves when
// the CPU has it (the same bytes); off forces the plain one. The setting before is returned.
bool Snapshot_SetWideLoop(bool on);
void Snapshot_Summary(const uint8_t* buffer, int32_t size);
// The random state that ends a state (its 16 words, the index and the seed).
void Snapshot_ReadRandom(StateReader& in, struct RandomState* r);

void Snapshot_WriteInstance(StateWriteContext& ctx, StateWriter& out, CInstance* inst);
bool Snapshot_ReadInstance(StateReadContext& ctx, StateReader& in, CInstance* inst, bool isNew);
// Instances of the internal object in no room (id 0); the caller deletes them with
// Snapshot_FreeDetached. References to instances inside them stay unresolved.
bool Snapshot_ReadDetachedInstances(StateReader& in, std::vector<CInstance*>* out);
void Snapshot_FreeDetached(std::vector<CInstance*>* list);

// ---- room-reference check

struct RoomRefCheck {
  std::unordered_set<const void*> visited;
  std::unordered_set<int32_t> managedIds;
};
void RoomRefCheck_Create(RoomRefCheck* ctx, const std::vector<CInstance*>& managed);
void RoomRefCheck_CheckValue(RoomRefCheck* ctx, CScriptObject* root, int32_t varId, const RValue* value);
void RoomRefCheck_CheckVariables(RoomRefCheck* ctx, CScriptObject* root, CScriptObject* object);

// ---- state diff

struct StateDiffContext {
  std::unordered_set<const RValue*> visited;
  bool printAll = false;
};
void StateDiff_Compare(StateDiffContext* ctx, const uint8_t* base, int32_t baseSize, const uint8_t* rollback,
                       int32_t rollbackSize);
void StateDiff_PrintState(StateDiffContext* ctx, const uint8_t* state, int32_t size);

// ---- the script layer's helpers

void Rollback_RegisterVariables();  // the getters alone (the variables are already in the table)

// The API host behind rollback_api_server (a build setting; "api_env=<host>" replaces it).
std::string& Rollback_ApiHost();
std::string Rollback_GetLaunchParameter(const char* name);
int32_t Rollback_KeyBitWidth(int32_t key_code);
int32_t InputBuffers_PlayerCount();

void Rollback_AddPlayerInfo(int32_t player, bool is_guest);
