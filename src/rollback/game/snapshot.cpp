// The game-state snapshot: save, the sync test's check, load (reusing listed instances, or
// rebuilding every managed instance for a state from another player).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "core/memory_manager.h"
#include "core/random.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "rollback/game/rollback_game_internal.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_table.h"
#include "vm/errors.h"
#include "vm/variables.h"

namespace {

// Kept from the instance itself on a load: where it sits in the engine's lists, not game state.
constexpr uint32_t kKeptFlags = kInstDeleted | kInstDeactivated | kInstOnLayer | kInstInCollisionTree |
                                kInstInDeactivatedList;
// Never taken from a record: a soft destroy carries a frame that the record does not hold.
constexpr uint32_t kSoftDestroyFlags = kInstTimedDestroy | kInstTimedDestroyEvent;
constexpr size_t kFixedBeforePath = 180;  // flags ... alarms
constexpr size_t kPathBytes = 52;
constexpr size_t kRandomBytes = 72;

int32_t InternalObject() {
  const int32_t i = Object_InternalIndex();
  return i >= 0 ? i : Object_CreateInternal();
}

// Walks one instance record without changing anything.
bool SkipInstance(StateReader& in) {
  if (in.Left() < kFixedBeforePath + 4) return false;
  in.pos += kFixedBeforePath;
  if (in.Get<int32_t>() == 1) {
    if (in.Left() < kPathBytes) return false;
    in.pos += kPathBytes;
  }
  in.Get<int16_t>();
  in.Get<float>();
  const int32_t n = in.Get<int32_t>();
  if (in.failed || n < 0 || size_t(n) > in.Left() / 5) return false;
  for (int32_t i = 0; i < n; ++i) {
    size_t len;
    if (!in.GetString(&len) || !Snapshot_SkipValue(in)) return false;
  }
  return !in.failed;
}

// The random state's bytes as a state ends with them: its 16 words, the index and the seed.
struct RandomTail {
  uint32_t words[18];
};
inline RandomTail RandomTailOf(const RandomState& r) {
  RandomTail t;
  static_assert(sizeof t.words == kRandomBytes && sizeof r.state == 64, "the random state's bytes");
  std::memcpy(t.words, r.state, sizeof r.state);
  t.words[16] = r.index;
  t.words[17] = uint32_t(r.seed);
  return t;
}

void ForceDestroy(CInstance* inst) {
  if (inst->iflags & kInstTimedDestroy) {
    // It leaves the soft-destroyed set now, so the removal pass must not end it a second time.
    inst->iflags &= ~kSoftDestroyFlags;
    --Instance_TimedDestroyCount();
  }
  Instance_Destroy(inst, false, true);
}

// The variable of a cache entry, read in place when the record names it with a number or a
// string and its cell sits in the cached slot holding the same kind; false (nothing read)
// otherwise. `slots` is the map's slot array, of the capacity the cache was made for.
inline bool ReadCachedVariable(StateReadContext& ctx, StateReader& in, const VarMap::Slot* slots,
                               const int32_t* entry) {
  const StateWriteContext::Name& name = Snapshot_NameOf(ctx.names, entry[0]);
  const uint8_t* p = in.data + in.pos;
  // 32 bytes: the 16 compared and the longest short entry with a number (15 + 1 + 12).
  if (!name.Short() || in.Left() < 32 || !Snapshot_SameShortName(p, name)) return false;
  const VarMap::Slot& slot = slots[uint32_t(entry[1])];
  RValue* cell = slot.value;
  if (slot.hash == 0 || slot.key != uint32_t(entry[0]) || !cell) return false;
  uint32_t word;
  std::memcpy(&word, p + name.length + 1, 4);
  const uint32_t kind = word & kValueKindMask;
  if (kind == VALUE_REAL) {
    if (RValue_GetKind(cell) != VALUE_REAL) return false;
    cell->flags = 0;
    std::memcpy(&cell->val, p + name.length + 5, 8);
    cell->kind = word;
    in.pos += name.length + 13;
    return true;
  }
  // A string equal to the one the cell holds is kept (strings never change in place).
  if (kind != VALUE_STRING || cell->kind != word || !cell->str || !cell->str->text) return false;
  const char* text = cell->str->text;
  const size_t length = RefString_Length(cell->str);
  const size_t from = name.length + 5;
  if (in.Left() <= from + length || std::memcmp(p + from, text, length) != 0 || p[from + length] != 0 ||
      std::memchr(text, 0, length))
    return false;
  cell->flags = 0;
  in.pos += from + length + 1;
  return true;
}

// ---- what a save wrote for an instance's variables, and what from
//
// The variable bytes of a record are a function of the map's slots (ids and cells), the cells'
// 16 bytes and the texts of their strings, nothing else. A save keeps those beside the bytes it
// wrote when every cell is one whose bytes a load turns back into exactly that cell; while the
// slots and cells are still byte for byte the same (the strings held, so the same record is the
// same text), the next save writes the kept bytes, and a load of a record with those bytes has
// nothing to change. No write path needs to report anything: the check looks at what the bytes
// are made from.
//
// Layout: the header, the written bytes (beside it: a load right after a save reads both), the
// map's slot array, then the occupied slots' cell addresses and their cells' 16 bytes (in slot
// order).

struct SeenHeader {
  const VarMap* map;
  const VarMap::Slot* slots;
  uint32_t capacity;
  uint32_t occupied;   // the map's count
  uint32_t written;    // the count and the variables, as the record holds them
  uint32_t confirmed;  // the last save that wrote them (its serial)
};
static_assert(sizeof(RValue) == 16 && sizeof(VarMap::Slot) == 16, "slots and cells are kept as 16-byte blocks");

// The saves of the game, counted; whether nothing but the library ran since the last one.
// Warm-block bookkeeping (with the blocks below): serials are compared only within a session.
uint32_t g_SaveSerial = 0;
// The serial the next save takes (0 is never one: it stands for none).
inline uint32_t NextSaveSerial() { return g_SaveSerial + 1 ? g_SaveSerial + 1 : 1; }
bool g_AsSaved = false;

// n bytes at a and b are the same. The blocks compared here are short (4 to a few hundred
// bytes): a block at a time with the differences gathered, inline, cost less than a library call.
// `kWide`: 32-byte blocks, only in the loops built for AVX2 (see WriteRecords).
typedef uint64_t Block16 __attribute__((vector_size(16)));
typedef uint64_t Block32 __attribute__((vector_size(32)));
template <bool kWide>
[[gnu::always_inline]] inline bool SameBytes(const void* a, const void* b, size_t n) {
  using Block = std::conditional_t<kWide, Block32, Block16>;
  constexpr size_t kBlock = sizeof(Block);
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  if (n < 16) return std::memcmp(x, y, n) == 0;
  Block diff = {};
  auto add = [&](size_t at) {
    Block u, v;
    std::memcpy(&u, x + at, kBlock);
    std::memcpy(&v, y + at, kBlock);
    diff |= u ^ v;
  };
  if (kWide && n < kBlock) return SameBytes<false>(a, b, n);
  size_t i = 0;
#pragma GCC unroll 8
  for (; i + kBlock <= n; i += kBlock) add(i);
  if (i < n) add(n - kBlock);  // the last block, overlapping
  uint64_t any = 0;
  for (size_t k = 0; k < kBlock / 8; ++k) any |= diff[k];
  return any == 0;
}

inline SeenHeader HeaderOf(const std::vector<uint8_t>& seen) {
  SeenHeader h;
  std::memcpy(&h, seen.data(), sizeof h);
  return h;
}
inline const uint8_t* KeptBytesOf(const std::vector<uint8_t>& seen) { return seen.data() + sizeof(SeenHeader); }

// The save `serial` wrote the kept bytes (when there are some).
inline void Confirm(CInstance* inst, uint32_t serial) {
  RollbackVariableCache* cache = inst->RollbackCacheIfMade();
  if (!cache) return;
  std::vector<uint8_t>& seen = cache->seen;
  if (!seen.empty()) std::memcpy(seen.data() + offsetof(SeenHeader, confirmed), &serial, 4);
}

// The kept bytes when the save `serial` (not 0) wrote them: right after it, nothing has changed
// the instance, so they need no look at the map.
inline const uint8_t* ConfirmedBytes(const CInstance* inst, uint32_t serial, uint32_t* size) {
  const std::vector<uint8_t>& seen = inst->RollbackCacheOrEmpty().seen;
  if (serial == 0 || seen.empty()) return nullptr;
  const SeenHeader h = HeaderOf(seen);
  if (h.confirmed != serial) return nullptr;
  *size = h.written;
  return KeptBytesOf(seen);
}

// A cell whose bytes a load reads back into these very 16 bytes (and that a load of its own bytes
// leaves alone): numbers, booleans, 64-bit integers, 32-bit ones with a clear high word, undefined
// and null with a zero payload, and strings written whole; flags 0, as a load leaves them. Arrays,
// structs, methods and references are not (a load makes them anew, and they change in place).
bool ReadsBackAsItIs(const RValue* cell) {
  if (cell->flags != 0) return false;
  switch (RValue_GetKind(cell)) {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT64:
    case VALUE_UNSET: return true;
    case VALUE_INT32: return (uint64_t(cell->v64) >> 32) == 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return cell->v64 == 0;
    case VALUE_STRING:
      return cell->str && cell->str->text && std::strlen(cell->str->text) == RefString_Length(cell->str);
    default: return false;
  }
}

// The kept bytes when the instance's slots and cells are as they were when they were written;
// null otherwise. The slots are compared first, so the kept cell addresses are the map's own
// when the cells are read.
// An instance without a map keeps its few variables inline: what the kept bytes were made from is
// then the inline ids in their order, their cells and the inline use, read without making a map.
struct InlineVars {
  uint32_t use = 0;  // the inline use byte, 0 when there are no variables
  uint32_t count = 0;
  int32_t ids[kInlineVars] = {};
  const RValue* cells[kInlineVars] = {};
};
static_assert(sizeof(InlineVars::use) + sizeof(InlineVars::count) + sizeof(InlineVars::ids) == 16);
constexpr size_t kInlineKeyBytes = 16;  // use, count and ids

inline InlineVars InlineVarsOf(const CInstance* inst) {
  InlineVars v;
  v.use = inst->HasMap() ? inst->inlineUse : 0;
  inst->ForEachVar([&](uint32_t id, RValue* cell) {
    if (v.count < kInlineVars) {
      v.ids[v.count] = int32_t(id);
      v.cells[v.count] = cell;
    }
    ++v.count;
  });
  return v;
}

// Whether the kept cells (addresses, then the 16 bytes of each) still hold what they held.
inline bool SameCells(const uint8_t* addresses, uint32_t count) {
  const uint8_t* cells = addresses + 8 * size_t(count);
  Block16 diff = {0, 0};  // of every cell, tested once
  for (uint32_t k = 0; k < count; ++k) {
    const RValue* cell;
    Block16 u, v;
    std::memcpy(&cell, addresses + 8 * size_t(k), 8);
    std::memcpy(&u, cell, 16);
    std::memcpy(&v, cells + 16 * size_t(k), 16);
    diff |= u ^ v;
  }
  return (diff[0] | diff[1]) == 0;
}

// The kept bytes when the instance's slots and cells are as they were when they were written;
// null otherwise. The slots are compared first, so the kept cell addresses are the map's own
// when the cells are read.
template <bool kWide>
[[gnu::always_inline]] inline const uint8_t* SeenBytes(const CInstance* inst, uint32_t* size) {
  const std::vector<uint8_t>& seen = inst->RollbackCacheOrEmpty().seen;
  if (seen.empty()) return nullptr;
  const SeenHeader h = HeaderOf(seen);
  const VarMap* map = inst->varMap;
  if (map != h.map) return nullptr;
  const uint8_t* kept = seen.data() + sizeof h + h.written;
  if (map) {
    const VarMap::Slot* slots = map->slots();
    if (slots != h.slots || uint32_t(map->capacity()) != h.capacity || uint32_t(map->count()) != h.occupied)
      return nullptr;
    if (!SameBytes<kWide>(slots, kept, 16 * size_t(h.capacity))) return nullptr;
    if (!SameCells(kept + 16 * size_t(h.capacity), h.occupied)) return nullptr;
  } else {
    const InlineVars v = InlineVarsOf(inst);
    if (v.count != h.occupied || std::memcmp(&v, kept, kInlineKeyBytes) != 0) return nullptr;
    if (!SameCells(kept + kInlineKeyBytes, h.occupied)) return nullptr;
  }
  *size = h.written;
  return KeptBytesOf(seen);
}

// RememberVariables for an instance without a map: its inline key and cells.
void RememberInlineVariables(CInstance* inst, RollbackVariableCache& cache, const uint8_t* written, size_t size) {
  const InlineVars v = InlineVarsOf(inst);
  if (v.count > kInlineVars) {
    cache.Forget();
    return;
  }
  for (uint32_t k = 0; k < v.count; ++k) {
    if (!ReadsBackAsItIs(v.cells[k])) {
      cache.Forget();
      return;
    }
  }
  std::vector<RefString*> held;
  for (uint32_t k = 0; k < v.count; ++k) {
    if (RValue_GetKind(v.cells[k]) == VALUE_STRING) {
      RefString_AddRef(v.cells[k]->str);
      held.push_back(v.cells[k]->str);
    }
  }
  cache.Forget();
  cache.held = std::move(held);
  const SeenHeader h{nullptr, nullptr, 0, v.count, uint32_t(size), 0};
  std::vector<uint8_t>& seen = cache.seen;
  seen.resize(sizeof h + kInlineKeyBytes + 24 * size_t(v.count) + size);
  uint8_t* p = seen.data();
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  if (size) std::memcpy(p, written, size);
  p += size;
  std::memcpy(p, &v, kInlineKeyBytes);
  p += kInlineKeyBytes;
  uint8_t* cells = p + 8 * size_t(v.count);
  for (uint32_t k = 0; k < v.count; ++k) {
    std::memcpy(p + 8 * size_t(k), &v.cells[k], 8);
    std::memcpy(cells + 16 * size_t(k), v.cells[k], 16);
  }
}

// Keeps the bytes just written for the instance's variables with what they were made from, or
// forgets the last ones when a cell may not read back as it is.
void RememberVariables(CInstance* inst, const uint8_t* written, size_t size) {
  RollbackVariableCache& cache = inst->RollbackCache();
  const VarMap* map = inst->varMap;
  if (!map) {
    RememberInlineVariables(inst, cache, written, size);
    return;
  }
  const VarMap::Slot* slots = map->slots();
  const uint32_t capacity = uint32_t(map->capacity());
  uint32_t occupied = 0;
  for (uint32_t i = 0; i < capacity; ++i) {
    if (slots[i].hash == 0) continue;
    if (!slots[i].value || !ReadsBackAsItIs(slots[i].value)) {
      cache.Forget();
      return;
    }
    ++occupied;
  }
  if (occupied != uint32_t(map->count())) {
    cache.Forget();
    return;
  }
  // The new strings are held before the old ones go, so a string in both stays alive.
  std::vector<RefString*> held;
  for (uint32_t i = 0; i < capacity; ++i) {
    if (slots[i].hash != 0 && RValue_GetKind(slots[i].value) == VALUE_STRING) {
      RefString_AddRef(slots[i].value->str);
      held.push_back(slots[i].value->str);
    }
  }
  cache.Forget();
  cache.held = std::move(held);
  const SeenHeader h{map, slots, capacity, occupied, uint32_t(size), 0};
  std::vector<uint8_t>& seen = cache.seen;
  seen.resize(sizeof h + 16 * size_t(capacity) + 24 * size_t(occupied) + size);
  uint8_t* p = seen.data();
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  if (size) std::memcpy(p, written, size);
  p += size;
  std::memcpy(p, slots, 16 * size_t(capacity));
  p += 16 * size_t(capacity);
  uint8_t* cells = p + 8 * size_t(occupied);
  for (uint32_t i = 0; i < capacity; ++i) {
    if (slots[i].hash == 0) continue;
    const RValue* cell = slots[i].value;
    std::memcpy(p, &cell, 8);
    std::memcpy(cells, cell, 16);
    p += 8;
    cells += 16;
  }
}

}  // namespace

uint8_t* AllocGameStateBuffer(int32_t size) {
  return static_cast<uint8_t*>(MemoryManager::AllocChecked(uint64_t(size > 0 ? size : 1)));
}

namespace {

// The states saved here whose blocks are still held (the library keeps the last 22 with their id
// lists): a load of one of them, as saved, needs no check. A record leaves when either block is
// freed.
struct OwnState {
  const uint8_t* buffer;
  int32_t size;
  const uint8_t* ids;
  int32_t idsSize;
  size_t inputs;  // the input bytes the state holds
  uint32_t serial;  // the save that wrote it
};

// A state block written by one of the last two saves, kept when the library frees it: the next
// save writes into it while it is still in the caches (a block of an older state, or a fresh one,
// is not).
uint8_t*& SpareBlock() {
  static uint8_t* spare = nullptr;
  return spare;
}
// The state blocks of the last two saves (their own-state records may be gone already: the
// library frees a state's id block first).
struct RecentBlock {
  const uint8_t* buffer = nullptr;
  uint32_t serial = 0;
};
RecentBlock g_RecentBlocks[2];
// The state block of the last load, with the saves counted then: a block freed right after it was
// loaded is as warm as a save's (a sync test lets the state it just checked against go).
RecentBlock g_LoadedBlock;
std::vector<OwnState>& OwnStates() {
  static std::vector<OwnState> v;
  return v;
}
constexpr size_t kMaxOwnStates = 64;

void AddOwnState(const OwnState& state) {
  std::vector<OwnState>& own = OwnStates();
  if (own.size() >= kMaxOwnStates) own.erase(own.begin());  // that one is only checked again
  own.push_back(state);
}

// What a save (serial g_SaveSerial) leaves besides its bytes: the session's state figures, the
// last two saves' blocks and, with an id list, the record of a state of ours as saved.
void RecordSave(const uint8_t* buffer, int32_t size, const uint8_t* ids, int32_t idsSize, size_t inputs,
                int32_t instanceBytes, int32_t instanceCount) {
  if (rbnet::SessionHolder* h = Rollback_Holder()) {
    h->stats.state_instance_bytes = instanceBytes;
    h->stats.state_instance_count = instanceCount;
  }
  g_RecentBlocks[0] = g_RecentBlocks[1];
  g_RecentBlocks[1] = {buffer, g_SaveSerial};
  if (g_RecentBlocks[0].buffer == buffer) g_RecentBlocks[0].buffer = nullptr;
  if (ids && buffer) AddOwnState({buffer, size, ids, idsSize, inputs, g_SaveSerial});
  g_AsSaved = true;
}

// The serial of the save that wrote the state, when it is one of ours as saved; 0 otherwise.
uint32_t OwnStateSerial(const uint8_t* buffer, int32_t size, const uint8_t* ids, int32_t idsSize, size_t inputs) {
  for (const OwnState& o : OwnStates())
    if (o.buffer == buffer && o.size == size && o.ids == ids && o.idsSize == idsSize && o.inputs == inputs)
      return o.serial;
  return 0;
}

}  // namespace

void FreeGameStateBuffer(uint8_t* buffer) {
  if (!buffer) return;
  std::vector<OwnState>& own = OwnStates();
  bool recent = false;
  for (RecentBlock& r : g_RecentBlocks) {
    if (r.buffer != buffer) continue;
    recent = r.serial + 2 > g_SaveSerial;
    r.buffer = nullptr;
  }
  if (g_LoadedBlock.buffer == buffer) {
    recent = recent || g_LoadedBlock.serial + 2 > g_SaveSerial;
    g_LoadedBlock.buffer = nullptr;
  }
  own.erase(std::remove_if(own.begin(), own.end(),
                           [&](const OwnState& o) { return o.buffer == buffer || o.ids == buffer; }),
            own.end());
  if (recent) {
    std::swap(buffer, SpareBlock());
    if (!buffer) return;
  }
  MemoryManager::Free(buffer);
}

void Snapshot_FreeSpare() {
  MemoryManager::Free(SpareBlock());
  SpareBlock() = nullptr;
}

// The fixed part of a record up to the path flag, as stored.
#pragma pack(push, 1)
struct FixedRecord {
  uint32_t flags;
  uint8_t fields[sizeof(InstanceSavedFields)];  // the instance's saved fields, as they stand
  int32_t persistent;
  int32_t alarm[12];
};
struct PathRecord {
  int32_t pathIndex;
  float path[5];  // position, previous position, speed, scale, orientation
  int32_t endAction;
  float startX, startY;
  int32_t timelineIndex;
  float timeline[3];  // previous position, position, speed
};
#pragma pack(pop)
static_assert(sizeof(FixedRecord) == kFixedBeforePath, "the fixed part of a record");
static_assert(sizeof(PathRecord) == kPathBytes, "the path part of a record");
constexpr size_t kTailBytes = 4 + 2 + 4;  // path flag, rollback word, skeleton frame count
constexpr size_t kMostFixedBytes = sizeof(FixedRecord) + sizeof(PathRecord) + kTailBytes;

namespace {

inline uint32_t SavedFlags(uint32_t flags) { return flags & ~(kInstOnLayer | kInstInCollisionTree); }
inline int32_t PersistentField(uint32_t flags) { return (flags & kInstPersistent) ? 1 : 0; }

[[gnu::always_inline]] inline PathRecord PathRecordOf(const InstancePathTimeline& p) {
  PathRecord r;
  r.pathIndex = p.pathIndex;
  const float path[5] = {p.pathPosition, p.pathPositionPrevious, p.pathSpeed, p.pathScale, p.pathOrientation};
  std::memcpy(r.path, path, sizeof path);
  r.endAction = p.pathEndAction;
  r.startX = p.pathStartX;
  r.startY = p.pathStartY;
  r.timelineIndex = p.timelineIndex;
  const float timeline[3] = {p.timelinePrevPosition, p.timelinePosition, p.timelineSpeed};
  std::memcpy(r.timeline, timeline, sizeof timeline);
  return r;
}

// A record's fixed part, its path part and its tail, written from `at` (room for
// kMostFixedBytes); their size.
[[gnu::always_inline]] inline size_t WriteFixedPart(uint8_t* at, CInstance* inst) {
  if (inst->iflags & kInstBBoxDirty) inst->UpdateBoundingBox();
  uint8_t* const start = at;
  const uint32_t flags = SavedFlags(inst->iflags);
  const int32_t persistent = PersistentField(inst->iflags);
  std::memcpy(at + offsetof(FixedRecord, flags), &flags, 4);
  Instance_ForEachSavedRun(inst, [&](size_t to, const void* field, size_t n) {
    std::memcpy(at + offsetof(FixedRecord, fields) + to, field, n);
  });
  std::memcpy(at + offsetof(FixedRecord, persistent), &persistent, 4);
  std::memcpy(at + offsetof(FixedRecord, alarm), inst->Alarms(), sizeof(FixedRecord::alarm));
  at += sizeof(FixedRecord);
  const InstancePathTimeline* p = inst->path_timeline;
  const int32_t hasPath = p ? 1 : 0;
  std::memcpy(at, &hasPath, 4);
  at += 4;
  if (p) {
    const PathRecord path = PathRecordOf(*p);
    std::memcpy(at, &path, sizeof path);
    at += sizeof path;
  }
  std::memcpy(at, &inst->rollback_word, 2);
  std::memcpy(at + 2, &inst->skeleton_frame_count, 4);
  return size_t(at + 6 - start);
}

// Whether the bytes at `ref` (`left` of them) are what WriteFixedPart writes for the instance;
// their size (0 when they differ).
template <bool kWide>
[[gnu::always_inline]] inline size_t SameFixedPart(const uint8_t* ref, size_t left, CInstance* inst) {
  if (inst->iflags & kInstBBoxDirty) inst->UpdateBoundingBox();
  const InstancePathTimeline* p = inst->path_timeline;
  const size_t size = sizeof(FixedRecord) + 4 + (p ? sizeof(PathRecord) : 0) + 6;
  if (left < size) return 0;
  const uint32_t flags = SavedFlags(inst->iflags);
  const int32_t persistent = PersistentField(inst->iflags);
  const int32_t hasPath = p ? 1 : 0;
  const uint8_t* tail = ref + sizeof(FixedRecord) + 4;
  bool same = true;
  Instance_ForEachSavedRun(inst, [&](size_t from, const void* field, size_t n) {
    same = same && SameBytes<kWide>(ref + offsetof(FixedRecord, fields) + from, field, n);
  });
  if (!same || !SameBytes<kWide>(ref + offsetof(FixedRecord, flags), &flags, 4) ||
      !SameBytes<kWide>(ref + offsetof(FixedRecord, persistent), &persistent, 4) ||
      !SameBytes<kWide>(ref + offsetof(FixedRecord, alarm), inst->Alarms(), sizeof(FixedRecord::alarm)) ||
      !SameBytes<kWide>(ref + sizeof(FixedRecord), &hasPath, 4))
    return 0;
  if (p) {
    const PathRecord path = PathRecordOf(*p);
    if (!SameBytes<kWide>(tail, &path, sizeof path)) return 0;
    tail += sizeof path;
  }
  if (!SameBytes<kWide>(tail, &inst->rollback_word, 2) || !SameBytes<kWide>(tail + 2, &inst->skeleton_frame_count, 4))
    return 0;
  return size;
}

// Snapshot_WriteInstance; `serial` is the save writing (0: none).
template <bool kWide>
[[gnu::always_inline]] inline void WriteInstanceRecord(StateWriteContext& ctx, StateWriter& out, CInstance* inst, uint32_t serial) {
  out.Advance(WriteFixedPart(out.Room(kMostFixedBytes), inst));
  uint32_t size = 0;
  if (const uint8_t* kept = SeenBytes<kWide>(inst, &size)) {
    if (serial) Confirm(inst, serial);
    out.PutBytes(kept, size);
    return;
  }
  const size_t from = out.Size();
  out.Put<int32_t>(0);
  int32_t n = 0;
  Snapshot_WriteVariables(ctx, out, inst, inst, &n, &inst->RollbackCache().order);
  out.PutAt<int32_t>(from, n);
  RememberVariables(inst, out.Data() + from, out.Size() - from);
  if (serial) Confirm(inst, serial);
}

// The same record compared with the bytes at `ref` (up to `end`), writing nothing there; the rest
// of the save's work is done (the kept bytes confirmed by `serial`). `vars` is a writer for the
// variables when they have to be written. The record's end in the earlier state, or null at the
// first difference (or a value that could not be written quietly).
template <bool kWide>
[[gnu::always_inline]] inline const uint8_t* CheckInstanceRecord(StateWriteContext& ctx, StateWriter& vars,
                                                                 const uint8_t* ref, const uint8_t* end,
                                                                 CInstance* inst, uint32_t serial) {
  const size_t fixedSize = SameFixedPart<kWide>(ref, size_t(end - ref), inst);
  if (!fixedSize) return nullptr;
  ref += fixedSize;
  uint32_t size = 0;
  if (const uint8_t* kept = SeenBytes<kWide>(inst, &size)) {
    if (size_t(end - ref) < size || !SameBytes<kWide>(ref, kept, size)) return nullptr;
    Confirm(inst, serial);
    return ref + size;
  }
  vars.Clear();
  vars.Put<int32_t>(0);
  int32_t n = 0;
  Snapshot_WriteVariables(ctx, vars, inst, inst, &n, &inst->RollbackCache().order);
  if (ctx.stopped) return nullptr;
  vars.PutAt<int32_t>(0, n);
  RememberVariables(inst, vars.Data(), vars.Size());
  Confirm(inst, serial);
  if (size_t(end - ref) < vars.Size() || !SameBytes<kWide>(ref, vars.Data(), vars.Size())) return nullptr;
  return ref + vars.Size();
}

// The records of the live managed instances among n active ones, their ids to `ids` (or null) in
// the same walk; the number written.
template <bool kWide>
[[gnu::always_inline]] inline size_t WriteRecordsBody(StateWriteContext& ctx, StateWriter& out,
                                                      CInstance* const* active, size_t n, uint8_t* ids) {
  const uint32_t serial = ctx.serial;
  size_t listed = 0;
  for (size_t i = 0; i < n; ++i) {
    CInstance* inst = active[i];
    if (!inst || !Rollback_IsLiveManaged(inst)) continue;
    if (ids) std::memcpy(ids + 4 * listed, &inst->id, 4);
    WriteInstanceRecord<kWide>(ctx, out, inst, serial);
    ++listed;
  }
  return listed;
}

// An earlier save's records (from `ref` to `end`) and its id list (`count` ids from `ids`).
struct EarlierRecords {
  const uint8_t* ref;
  const uint8_t* end;
  const uint8_t* ids;
  size_t count;
};

// The check's walk, as the save's: the end of the earlier records when every record and id is the
// same and there are as many, null otherwise.
template <bool kWide>
[[gnu::always_inline]] inline const uint8_t* CheckRecordsBody(StateWriteContext& ctx, StateWriter& vars,
                                                              CInstance* const* active, size_t n,
                                                              const EarlierRecords& earlier) {
  const uint8_t* ref = earlier.ref;
  size_t listed = 0;
  for (size_t i = 0; i < n; ++i) {
    CInstance* inst = active[i];
    if (!inst || !Rollback_IsLiveManaged(inst)) continue;
    if (listed == earlier.count || !SameBytes<kWide>(earlier.ids + 4 * listed, &inst->id, 4)) return nullptr;
    ref = CheckInstanceRecord<kWide>(ctx, vars, ref, earlier.end, inst, ctx.serial);
    if (!ref) return nullptr;
    ++listed;
  }
  return listed == earlier.count ? ref : nullptr;
}

// The save's and the check's loops, also built for AVX2: there the record copies and compares
// take 32 bytes an instruction, which takes about a fifth off the sync test's frame at 500
// instances. Snapshot_SetWideLoop(false) forces the plain build.
#if defined(__x86_64__)
const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
#define RB_WIDE [[gnu::target("avx2")]]
#else
const bool g_HasAvx2 = false;
#define RB_WIDE
#endif
bool g_WideLoop = g_HasAvx2;

size_t WriteRecordsPlain(StateWriteContext& ctx, StateWriter& out, CInstance* const* active, size_t n, uint8_t* ids) {
  return WriteRecordsBody<false>(ctx, out, active, n, ids);
}
RB_WIDE size_t WriteRecordsWide(StateWriteContext& ctx, StateWriter& out, CInstance* const* active, size_t n,
                                uint8_t* ids) {
  return WriteRecordsBody<true>(ctx, out, active, n, ids);
}
size_t WriteRecords(StateWriteContext& ctx, StateWriter& out, CInstance* const* active, size_t n, uint8_t* ids) {
  return g_WideLoop ? WriteRecordsWide(ctx, out, active, n, ids) : WriteRecordsPlain(ctx, out, active, n, ids);
}
const uint8_t* CheckRecordsPlain(StateWriteContext& ctx, StateWriter& vars, CInstance* const* active, size_t n,
                                 const EarlierRecords& earlier) {
  return CheckRecordsBody<false>(ctx, vars, active, n, earlier);
}
RB_WIDE const uint8_t* CheckRecordsWide(StateWriteContext& ctx, StateWriter& vars, CInstance* const* active,
                                        size_t n, const EarlierRecords& earlier) {
  return CheckRecordsBody<true>(ctx, vars, active, n, earlier);
}
const uint8_t* CheckRecords(StateWriteContext& ctx, StateWriter& vars, CInstance* const* active, size_t n,
                            const EarlierRecords& earlier) {
  return g_WideLoop ? CheckRecordsWide(ctx, vars, active, n, earlier) : CheckRecordsPlain(ctx, vars, active, n, earlier);
}

}  // namespace

void Snapshot_WriteInstance(StateWriteContext& ctx, StateWriter& out, CInstance* inst) {
  WriteInstanceRecord<false>(ctx, out, inst, ctx.serial);
}

namespace {

// The path flag, the path and timeline part when the flag is 1, and the two tail fields, read
// field by field (a short record reads zeros and fails).
void ReadPathAndTail(StateReader& in, CInstance* inst) {
  if (in.Get<int32_t>() == 1) {
    inst->SetPathIndex(in.Get<int32_t>());
    inst->SetPathPosition(in.Get<float>());
    inst->SetPathPositionPrevious(in.Get<float>());
    inst->SetPathSpeed(in.Get<float>());
    inst->SetPathScale(in.Get<float>());
    inst->SetPathOrientation(in.Get<float>());
    inst->SetPathEndAction(in.Get<int32_t>());
    inst->SetPathStartX(in.Get<float>());
    inst->SetPathStartY(in.Get<float>());
    inst->SetTimelineIndex(in.Get<int32_t>());
    inst->SetTimelinePrevPosition(in.Get<float>());
    inst->SetTimelinePosition(in.Get<float>());
    inst->SetTimelineSpeed(in.Get<float>());
  }
  inst->rollback_word = in.Get<int16_t>();
  inst->skeleton_frame_count = in.Get<float>();
}

// The count and the variables of a record whose bytes differ from what the instance holds.
void ReadRecordVariables(StateReadContext& ctx, StateReader& in, CInstance* inst) {
  const int32_t n = in.Get<int32_t>();
  if (in.failed || n < 0 || size_t(n) > in.Left() / 5) {
    in.failed = true;
    return;
  }
  std::vector<int32_t>& cache = inst->RollbackCache().order;
  // The cached slots are tried while the map has the capacity they were found in.
  auto cachedSlots = [&]() -> const VarMap::Slot* {
    const VarMap* map = inst->varMap;  // inline variables have no cached slots
    return map && (inst->flags & kObjectExtensible) && Snapshot_CachedCount(cache) && cache[0] == map->capacity()
               ? map->slots()
               : nullptr;
  };
  const VarMap::Slot* slots = cachedSlots();
  size_t listed = slots ? Snapshot_CachedCount(cache) : 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool known = size_t(i) < listed;
    // Most entries: the variable of the last save, a number or the string the cell holds.
    if (known && ReadCachedVariable(ctx, in, slots, cache.data() + 2 + 2 * i)) continue;
    const int32_t hint = size_t(i) < Snapshot_CachedCount(cache) ? Snapshot_CachedId(cache, size_t(i)) : -1;
    int32_t slot = -1;
    const bool ok = Snapshot_ReadVariable(ctx, in, inst, inst, hint, &slot);
    if (slot >= 0 && slot != hint) cache.clear();  // a different list: the next save rebuilds it
    if (!ok) break;
    slots = cachedSlots();  // a variable made here may have grown or made the map
    listed = slots ? Snapshot_CachedCount(cache) : 0;
  }
}

// Snapshot_ReadInstance.
template <bool kWide>
[[gnu::always_inline]] inline void ReadInstanceRecord(StateReadContext& ctx, StateReader& in, CInstance* inst, bool isNew) {
  if (in.Left() < sizeof(FixedRecord)) {
    in.pos = in.size;
    in.failed = true;
    return;
  }
  const uint8_t* const rec = in.data + in.pos;
  in.pos += sizeof(FixedRecord);
  uint32_t flags;
  int32_t persistent, objectIndex;
  std::memcpy(&flags, rec + offsetof(FixedRecord, flags), 4);
  std::memcpy(&persistent, rec + offsetof(FixedRecord, persistent), 4);
  std::memcpy(&objectIndex, rec + offsetof(FixedRecord, fields) + offsetof(InstanceSavedFields, object_index), 4);
  const uint32_t old = inst->iflags;
  // The persistent bit comes from its own field.
  const uint32_t saved = (flags & ~(kSoftDestroyFlags | kInstPersistent)) | (persistent != 0 ? kInstPersistent : 0u);
  auto apply = [&] { inst->iflags = (saved & ~kKeptFlags) | (inst->iflags & kKeptFlags); };
  apply();
  if ((old & kInstTimedDestroy) && !(inst->iflags & kInstTimedDestroy)) --Instance_TimedDestroyCount();
  if (isNew && Object_Exists(objectIndex)) {
    inst->SetObjectIndex(objectIndex, !(inst->iflags & kInstDeactivated));
    apply();  // the object's defaults must not override the saved flags
  }
  // The object index stays the instance's own (a new one's was set above).
  const int32_t ownObject = inst->object_index;
  Instance_ForEachSavedRun(inst, [&](size_t from, void* field, size_t n) {
    std::memcpy(field, rec + offsetof(FixedRecord, fields) + from, n);
  });
  inst->object_index = ownObject;
  int32_t alarms[CInstance::kAlarmCount];
  std::memcpy(alarms, rec + offsetof(FixedRecord, alarm), sizeof alarms);
  inst->SetAlarms(alarms);
  // Most records: no path or timeline part, and the tail there in full (read in one step).
  int32_t hasPath = 0;
  const uint8_t* tail = in.data + in.pos;
  if (in.Left() >= kTailBytes) std::memcpy(&hasPath, tail, 4);
  if (in.Left() >= kTailBytes && hasPath != 1) {
    std::memcpy(&inst->rollback_word, tail + 4, 2);
    std::memcpy(&inst->skeleton_frame_count, tail + 6, 4);
    in.pos += kTailBytes;
  } else {
    ReadPathAndTail(in, inst);
  }
  // Variables that are still what the record says: reading them would change nothing. Right after
  // a save, the bytes it wrote are what the instance holds.
  if (!isNew) {
    uint32_t size = 0;
    const uint8_t* kept = ConfirmedBytes(inst, ctx.confirmedBy, &size);
    if (!kept) kept = SeenBytes<kWide>(inst, &size);
    if (kept && in.Left() >= size && SameBytes<kWide>(in.data + in.pos, kept, size)) {
      in.pos += size;
      return;
    }
  }
  ReadRecordVariables(ctx, in, inst);
}

// The layers that held a load's listed instances, for the next load of the same ids.
struct HeldOnCache {
  bool valid = false;
  const CRoom* room = nullptr;
  uint64_t changes = 0;  // Room_InstanceLayerChanges then
  std::vector<int32_t> ids;
  std::vector<int32_t> heldOn;
};

// The records of a state's listed instances, in list order: the instances found for them (null:
// none, a new one is made) and the layers holding them.
struct ListedRecords {
  CRoom* room;
  CInstance* const* instances;
  const int32_t* heldOn;
  size_t count;
  int32_t internal;  // the object of new instances
};

template <bool kWide>
[[gnu::always_inline]] inline void ReadListedRecordsBody(StateReadContext& ctx, StateReader& in,
                                                         const ListedRecords& listed) {
  CRoom* const room = listed.room;
  for (size_t i = 0; i < listed.count; ++i) {
    CInstance* inst = listed.instances[i];
    // The kept bytes of the next instance, asked for now: they live apart from the instance and
    // the record, and the compare below waits on them otherwise. An instance without a cache yet
    // has none to ask for (its bytes' address is null).
    if (i + 1 < listed.count && listed.instances[i + 1]) {
      const std::vector<uint8_t>& next = listed.instances[i + 1]->RollbackCacheOrEmpty().seen;
      if (!next.empty()) __builtin_prefetch(next.data());
      if (next.size() > 64) __builtin_prefetch(next.data() + 64);
    }
    if (!inst) {
      inst = Room_AddInstance(listed.internal, 0, 0);
      if (inst) ReadInstanceRecord<kWide>(ctx, in, inst, true);
      continue;
    }
    ReadInstanceRecord<kWide>(ctx, in, inst, false);
    if (listed.heldOn[i] != inst->layer_id && inst->layer_id != -1) {
      const int32_t holding = Room_GetInstanceLayerId(room, inst->id);
      if (holding != inst->layer_id) {
        if (CLayer* named = Room_FindLayer(room, inst->layer_id)) {
          inst->layer_id = holding;
          Instance_RemoveFromLayer(room, inst);
          Layer_AddInstance(room, named, inst, 0);
        }
      }
    }
  }
}

// The load's loop, built twice as the save's.
void ReadListedRecordsPlain(StateReadContext& ctx, StateReader& in, const ListedRecords& listed) {
  ReadListedRecordsBody<false>(ctx, in, listed);
}
RB_WIDE void ReadListedRecordsWide(StateReadContext& ctx, StateReader& in, const ListedRecords& listed) {
  ReadListedRecordsBody<true>(ctx, in, listed);
}
void ReadListedRecords(StateReadContext& ctx, StateReader& in, const ListedRecords& listed) {
  if (g_WideLoop) ReadListedRecordsWide(ctx, in, listed);
  else ReadListedRecordsPlain(ctx, in, listed);
}
#undef RB_WIDE

}  // namespace

bool Snapshot_ReadInstance(StateReadContext& ctx, StateReader& in, CInstance* inst, bool isNew) {
  ReadInstanceRecord<false>(ctx, in, inst, isNew);
  return true;
}

bool Snapshot_ReadDetachedInstances(StateReader& in, std::vector<CInstance*>* out) {
  const int32_t n = in.Get<int32_t>();
  if (in.failed || n < 0 || size_t(n) > in.Left() / (kFixedBeforePath + 14)) return true;
  const int32_t internal = InternalObject();
  StateReadContext ctx;
  for (int32_t i = 0; i < n && !in.failed; ++i) {
    CInstance* inst = CInstance::Create(0, internal, false, 0, 0);
    if (!inst) break;
    out->push_back(inst);
    Snapshot_ReadInstance(ctx, in, inst, true);
  }
  // Their object lists must not keep them: the instances live only as long as the caller's list.
  for (CInstance* inst : *out)
    if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
  return true;
}

void Snapshot_FreeDetached(std::vector<CInstance*>* list) {
  for (CInstance* inst : *list) {
    if (inst->listed_object) inst->listed_object->RemoveInstance(inst);
    inst->Free(false);
  }
  list->clear();
}

void Snapshot_StateTouched() { g_AsSaved = false; }

bool Snapshot_SetWideLoop(bool on) {
  const bool before = g_WideLoop;
  g_WideLoop = on && g_HasAvx2;
  return before;
}

bool SaveGameState(uint8_t** buffer, int32_t* size, uint8_t** ids, int32_t* idsSize) {
  RollbackState& rs = Rollback_State();
  g_AsSaved = false;
  g_SaveSerial = NextSaveSerial();
  CRoom* room = Room_Current();
  // Scratch reused between saves (as are the other thread_local buffers here); no game state.
  thread_local StateWriter out;
  out.Clear();
  if (uint8_t* spare = SpareBlock(); spare && out.Adopt(spare, MemoryManager::UsableSize(spare))) SpareBlock() = nullptr;
  out.Put<uint64_t>(uint64_t(rs.current_frame));
  out.Put<int32_t>(room ? room->index : -1);
  const size_t start = out.Size();
  // The records and the id list are written in one walk over the room's instances; the id list
  // into a block with room for every active instance, the count of both after the walk.
  const size_t active = room ? room->active.size() : 0;
  uint8_t* idBlock = ids && idsSize ? AllocGameStateBuffer(int32_t(4 * active + 4)) : nullptr;
  StateWriteContext ctx;
  ctx.serial = g_SaveSerial;
  ctx.recordsAreRoomInstances = true;
  const size_t countAt = out.Size();
  out.Put<int32_t>(0);
  const int32_t n = room ? int32_t(WriteRecords(ctx, out, room->active.data(), active, idBlock ? idBlock + 4 : nullptr)) : 0;
  out.PutAt<int32_t>(countAt, n);
  if (idBlock) {
    std::memcpy(idBlock, &n, 4);
    *idsSize = 4 * n + 4;
    *ids = idBlock;
  }
  const int32_t instanceBytes = int32_t(out.Size() - start);
  const size_t inputs = rs.previous_inputs.size();
  out.PutBytes(rs.previous_inputs.data(), inputs);
  const RandomTail random = RandomTailOf(Random_State());
  out.PutBytes(random.words, kRandomBytes);
  *size = int32_t(out.Size());
  *buffer = out.Release();  // a MemoryManager block, as AllocGameStateBuffer gives
  RecordSave(*buffer, *size, idBlock, idBlock ? *idsSize : 0, inputs, instanceBytes, n);
  return true;
}

bool CheckGameState(const uint8_t* buffer, int32_t size, const uint8_t* ids, int32_t idsSize) {
  RollbackState& rs = Rollback_State();
  g_AsSaved = false;
  CRoom* room = Room_Current();
  const size_t inputs = rs.previous_inputs.size();
  // Only a state saved here, whose layout is known, is compared: anything else is saved anew.
  const bool ours = buffer && ids && room && OwnStateSerial(buffer, size, ids, idsSize, inputs) != 0;
  if (!ours || size < 16 || idsSize < 4) return false;
  int32_t count;
  std::memcpy(&count, ids, 4);
  int32_t stateCount;
  std::memcpy(&stateCount, buffer + 12, 4);
  if (count < 0 || count != stateCount || int64_t(count) > (int64_t(idsSize) - 4) / 4) return false;
  const uint64_t frame = uint64_t(rs.current_frame);
  const int32_t roomIndex = room->index;
  if (std::memcmp(buffer, &frame, 8) != 0 || std::memcmp(buffer + 8, &roomIndex, 4) != 0) return false;

  StateWriteContext ctx;
  ctx.serial = NextSaveSerial();  // the serial of this save, as SaveGameState counts
  ctx.recordsAreRoomInstances = true;
  ctx.checking = true;
  thread_local StateWriter vars;
  const EarlierRecords earlier{buffer + 16, buffer + size, ids + 4, size_t(count)};
  const uint8_t* end = CheckRecords(ctx, vars, room->active.data(), room->active.size(), earlier);
  if (!end) return false;
  // The inputs and the random state end the state.
  const RandomTail random = RandomTailOf(Random_State());
  if (size_t(buffer + size - end) != inputs + kRandomBytes || (inputs && std::memcmp(end, rs.previous_inputs.data(), inputs)) ||
      std::memcmp(end + inputs, random.words, kRandomBytes))
    return false;

  // The same bytes: what a save leaves besides them, with the earlier blocks as its own. A save
  // would have been handed the earlier state's blocks back (freed) and made new ones.
  g_SaveSerial = ctx.serial;
  std::vector<OwnState>& own = OwnStates();
  own.erase(std::remove_if(own.begin(), own.end(),
                           [&](const OwnState& o) {
                             return o.buffer == buffer || o.ids == buffer || o.buffer == ids || o.ids == ids;
                           }),
            own.end());
  RecordSave(buffer, size, ids, idsSize, inputs, int32_t(end - (buffer + 12)), count);
  return true;
}

bool LoadGameState(const uint8_t* buffer, int32_t size, const uint8_t* ids, int32_t idsSize, bool afterSave) {
  RollbackState& rs = Rollback_State();
  const bool asSaved = afterSave && g_AsSaved;
  g_AsSaved = false;
  CRoom* room = Room_Current();
  if (!buffer || size < 0) {
    vm::RuntimeError("Rollback state refused: no data.");
    return false;
  }
  // The id list is ours (kept beside the state by the library); still, never read past it. Its
  // vector is lent to the context for the load and taken back after, so loads reuse one buffer.
  thread_local std::vector<int32_t> idStore;
  StateReadContext ctx;
  ctx.instanceIds.swap(idStore);
  struct GiveBack {
    std::vector<int32_t>& lent;
    std::vector<int32_t>& store;
    ~GiveBack() { lent.swap(store); }
  } giveBack{ctx.instanceIds, idStore};
  std::vector<int32_t>& idList = ctx.instanceIds;
  idList.clear();
  if (ids) {
    int32_t count = 0;
    if (idsSize >= 4) std::memcpy(&count, ids, 4);
    if (idsSize < 4 || count < 0 || int64_t(count) > (int64_t(idsSize) - 4) / 4) {
      vm::RuntimeError("Rollback state refused: the instance id list is malformed.");
      return false;
    }
    idList.resize(size_t(count));
    if (count) std::memcpy(idList.data(), ids + 4, size_t(count) * 4);
  }

  // Check the whole state before anything changes: states from other players are outside input.
  // A state saved here and handed back as it was is known to be sound.
  const bool ours = ids && OwnStateSerial(buffer, size, ids, idsSize, rs.previous_inputs.size()) != 0;
  if (!ours) {
    StateReader check(buffer, size_t(size));
    check.Get<uint64_t>();
    const int32_t roomIndex = check.Get<int32_t>();
    const int32_t n = check.Get<int32_t>();
    bool ok = !check.failed && n >= 0;
    const size_t records = ids ? idList.size() : size_t(ok ? n : 0);
    for (size_t i = 0; ok && i < records; ++i) ok = SkipInstance(check);
    const size_t tail = rs.previous_inputs.size() + kRandomBytes;
    if (ok && check.Left() != tail) ok = false;
    if (!ok) {
      const size_t at = check.failed || check.pos >= size_t(size) ? size_t(size) : check.pos;
      vm::RuntimeError("Rollback state refused: malformed data at byte %zu of %d.", at, size);
      return false;
    }
    if (!ids && (!room || roomIndex != room->index) && !RoomTable_GetRoom(roomIndex)) {
      vm::RuntimeError("Rollback state refused: room %d does not exist.", roomIndex);
      return false;
    }
  }

  g_LoadedBlock = {buffer, g_SaveSerial};
  StateReader in(buffer, size_t(size));
  const int64_t frame = int64_t(in.Get<uint64_t>());
  rs.current_frame = frame;
  ManagedObject_Rules().softDestroyFrame = frame;
  const int32_t roomIndex = in.Get<int32_t>();
  if (!ids) {
    if (!room || roomIndex != room->index) {
      if (Rollback_RunnerHooks().roomSwitch) Rollback_RunnerHooks().roomSwitch(roomIndex);
      room = Room_Current();
    }
    Room_FreeManagedInstances();
  }
  if (!room) return false;

  // Each listed id with its instance once it is found. The room usually still holds the listed
  // instances in the listed order, so the next listed id is tried first; a sorted copy of the
  // list answers the rest.
  thread_local std::vector<CInstance*> foundList;
  thread_local std::vector<std::pair<int32_t, size_t>> sorted;
  std::vector<CInstance*>& found = foundList;
  found.assign(idList.size(), nullptr);
  CInstance** const foundEnd = found.data() + idList.size();
  sorted.clear();
  CInstance** foundAt = found.data();
  auto listedAt = [&](int32_t id) -> size_t {
    if (sorted.empty() && !idList.empty()) {
      sorted.reserve(idList.size());
      for (size_t i = 0; i < idList.size(); ++i) sorted.emplace_back(idList[i], i);
      std::sort(sorted.begin(), sorted.end());
    }
    auto it = std::lower_bound(sorted.begin(), sorted.end(), std::pair<int32_t, size_t>(id, 0));
    return it != sorted.end() && it->first == id ? it->second : idList.size();
  };
  // Managed instances the state does not list go, unless a soft destroy ends them by then; they
  // are destroyed after the walk, which changes the room's list.
  thread_local std::vector<CInstance*> unlisted;
  unlisted.clear();
  const int32_t* listed = idList.data();
  const size_t listedCount = idList.size();
  CInstance* const* active = room->active.data();
  const size_t activeCount = room->active.size();
  size_t next = 0;       // the next listed id
  bool inOrder = true;  // every managed instance so far was the next listed one
  for (size_t k = 0; k < activeCount; ++k) {
    CInstance* inst = active[k];
    if (!inst || !(inst->iflags & kInstManaged)) continue;
    size_t at;
    if (next < listedCount && listed[next] == inst->id) {
      at = next++;
    } else {
      at = listedAt(inst->id);
      inOrder = false;
    }
    if (at < listedCount) foundAt[at] = inst;
    else if (!((inst->iflags & kInstTimedDestroy) && inst->DestroyFrame() <= frame)) unlisted.push_back(inst);
  }
  const bool forced = !unlisted.empty();
  for (CInstance* inst : unlisted) ForceDestroy(inst);
  unlisted.clear();

  // Only while nothing has changed an instance since the save: every listed instance is still
  // there and none had to go.
  const bool allFound = (inOrder && next == listedCount) || std::find(found.data(), foundEnd, nullptr) == foundEnd;
  if (asSaved && !forced && ids && allFound) ctx.confirmedBy = g_SaveSerial;
  const int32_t n = in.Get<int32_t>();
  const int32_t internal = InternalObject();
  if (!ids) {
    for (int32_t i = 0; i < n; ++i)
      if (CInstance* inst = Room_AddInstance(internal, 0, 0)) Snapshot_ReadInstance(ctx, in, inst, true);
  } else {
    // The layers holding the listed instances, looked up together: reading records moves none of
    // them, and a move below changes only the moved instance's; a differing one is looked up
    // again at its turn. The last load's answers stand while the room, the listed ids and the
    // room's layout are the same (every listed instance found, so each answer is its id's).
    thread_local HeldOnCache held;
    const uint64_t changes = Room_InstanceLayerChanges();
    if (!allFound || !held.valid || held.room != room || held.changes != changes || held.ids != idList) {
      held.heldOn.resize(idList.size());
      Room_GetInstanceLayerIds(room, found.data(), idList.size(), held.heldOn.data());
      held.valid = allFound;
      held.room = room;
      held.changes = changes;
      held.ids = idList;
    }
    ReadListedRecords(ctx, in, {room, found.data(), held.heldOn.data(), idList.size(), internal});
  }

  for (const PendingInstanceRef& p : ctx.pending) {
    CInstance* inst = Instance_Find(p.id);
    if (inst && RValue_GetKind(p.where) == VALUE_OBJECT && !p.where->obj) {
      p.where->obj = inst;
    } else if (!inst) {
      vm::RuntimeError("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id,
                       p.objectIndex, Object_GetName(p.objectIndex));
    }
  }

  in.GetBytes(rs.previous_inputs.data(), rs.previous_inputs.size());
  Snapshot_ReadRandom(in, &Random_State());
  return true;
}

void Snapshot_ReadRandom(StateReader& in, RandomState* r) {
  static_assert(sizeof r->state + 8 == kRandomBytes, "the random part of a state");
  for (uint32_t& w : r->state) w = in.Get<uint32_t>();
  r->index = in.Get<uint32_t>() & 15u;
  r->seed = in.Get<uint32_t>();
}
