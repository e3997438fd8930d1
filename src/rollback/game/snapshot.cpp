// The game-state snapshot: save, load (reusing listed instances, or rebuilding every managed
// instance for a state from another player), zlib packing and the printed summary.
#include <zlib.h>
#if defined(__x86_64__)
#include <immintrin.h>  // declares the vptest builtins
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/random.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "rollback/game/rollback_game.h"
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
    if (!in.GetString(&len)) return false;
    if (in.Left() >= 12) {  // a number, most variables: the kind word and 8 bytes
      uint32_t word;
      std::memcpy(&word, in.data + in.pos, 4);
      if ((word & kValueKindMask) == VALUE_REAL) {
        in.pos += 12;
        continue;
      }
      if ((word & kValueKindMask) == VALUE_STRING) {
        in.pos += 4;
        if (!in.GetString(&len)) return false;
        continue;
      }
    }
    if (!Snapshot_SkipValue(in)) return false;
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

void ReadRandom(StateReader& in, RandomState* r) {
  static_assert(sizeof r->state + 8 == kRandomBytes, "the random part of a state");
  if (in.Left() >= kRandomBytes) {  // all there: one copy instead of a checked read a word
    const uint8_t* p = in.data + in.pos;
    uint32_t tail[2];
    std::memcpy(r->state, p, sizeof r->state);
    std::memcpy(tail, p + sizeof r->state, 8);
    r->index = tail[0] & 15u;
    r->seed = tail[1];
    in.pos += kRandomBytes;
    return;
  }
  for (uint32_t& w : r->state) w = in.Get<uint32_t>();
  r->index = in.Get<uint32_t>() & 15u;
  r->seed = in.Get<uint32_t>();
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
// Layout: the header, the map's slot array, the occupied slots' cell addresses and their cells'
// 16 bytes (in slot order), then the written bytes and some slack.

struct SeenHeader {
  const void* map;
  const void* slots;
  uint32_t capacity;
  uint32_t occupied;  // the map's count
  uint32_t written;   // the count and the variables, as the record holds them
  uint32_t confirmed;  // the last save that wrote them (its serial)
  uint32_t record;     // the record of that save's state holding them (its place among the records)
  // The save that kept them: every save from that one on wrote these bytes for the instance.
  uint32_t made;
  // The occupied slots' cells, when they lie one after another in slot order (as the pool hands
  // out the cells of variables made in a row) and are 64 to 128 bytes: compared as one block.
  // 0 otherwise.
  uint32_t rowBytes;
  uint32_t keptAt;  // where the written bytes start, from the header's
};
constexpr size_t kConfirmedAt = offsetof(SeenHeader, confirmed);
constexpr size_t kRecordAt = offsetof(SeenHeader, record);

// The saves of the game, counted; whether nothing but the library ran since the last one.
uint32_t g_SaveSerial = 0;
// The serial the next save takes (0 is never one: it stands for none).
inline uint32_t NextSaveSerial() { return g_SaveSerial + 1 ? g_SaveSerial + 1 : 1; }
bool g_AsSaved = false;

// The save `serial` wrote the kept bytes in its record number `record` (`header` is the
// instance's record of them).
[[gnu::always_inline]] inline void Confirm(uint8_t* header, uint32_t serial, uint32_t record) {
  static_assert(kRecordAt == kConfirmedAt + 4, "the two fields are written as one word");
  const uint64_t both = uint64_t(serial) | uint64_t(record) << 32;
  std::memcpy(header + kConfirmedAt, &both, 8);
}

// Whether the save `serial` wrote kept bytes for the instance (their size), and whether the save
// `earlier` (0: none) wrote them as well.
// `kSerialsSet`: both serials are known not to be 0.
template <bool kSerialsSet = false>
inline bool Confirmed(const CInstance* inst, uint32_t serial, uint32_t earlier, uint32_t* size, bool* writtenEarlier) {
  const std::vector<uint8_t>& seen = inst->rollback_variable_cache.seen;
  if ((!kSerialsSet && serial == 0) || seen.empty()) return false;
  const uint8_t* p = seen.data();
  auto field = [p](size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
  };
  if (field(offsetof(SeenHeader, confirmed)) != serial) return false;
  *size = field(offsetof(SeenHeader, written));
  *writtenEarlier = (kSerialsSet || earlier != 0) && int32_t(field(offsetof(SeenHeader, made)) - earlier) <= 0;  // serials wrap
  return true;
}
// Where the kept bytes start (there are some).
inline const uint8_t* KeptBytes(const CInstance* inst) {
  const uint8_t* p = inst->rollback_variable_cache.seen.data();
  uint32_t keptAt;
  std::memcpy(&keptAt, p + offsetof(SeenHeader, keptAt), 4);
  return p + keptAt;
}
static_assert(sizeof(RValue) == 16 && sizeof(VarMap::Slot) == 16, "slots and cells are compared as 16-byte blocks");
static_assert(sizeof(SeenHeader) % 16 == 0, "the blocks after the header stay 16-byte multiples");

// Accumulates whether blocks of bytes are equal, without a branch per block: the compiler's vectors,
// two SSE2 operations per 32 bytes, or one inside the save's AVX2 loop (everything here is inlined
// into it).
// The block helpers return 32-byte vectors also in the code built without AVX; they are always
// inlined, so no call ever passes one (GCC warns about the ABI of such a call all the same).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint64_t Block16 __attribute__((vector_size(16)));
typedef uint64_t Block32 __attribute__((vector_size(32)));
struct Differ {
  Block32 wide = {0, 0, 0, 0};
  Block16 narrow = {0, 0};
  [[gnu::always_inline]] void Add32(const uint8_t* a, const uint8_t* b) {
    Block32 x, y;
    std::memcpy(&x, a, 32);
    std::memcpy(&y, b, 32);
    wide |= x ^ y;
  }
  [[gnu::always_inline]] void Add16(const uint8_t* a, const uint8_t* b) {
    Block16 x, y;
    std::memcpy(&x, a, 16);
    std::memcpy(&y, b, 16);
    narrow |= x ^ y;
  }
  // The bytes of 32 where `mask` is set.
  [[gnu::always_inline]] void AddMasked32(const uint8_t* a, const uint8_t* b, Block32 mask) {
    Block32 x, y;
    std::memcpy(&x, a, 32);
    std::memcpy(&y, b, 32);
    wide |= (x ^ y) & mask;
  }
  [[gnu::always_inline]] bool Same() const {
    const Block16 all = Block16{wide[0], wide[1]} | Block16{wide[2], wide[3]} | narrow;
    return (all[0] | all[1]) == 0;
  }
};

// 32 bytes, as one block (one instruction each way in the AVX2 loops; the library's copy would
// take 16 bytes at a time there).
[[gnu::always_inline]] inline void Copy32(uint8_t* to, const uint8_t* from) {
  Block32 x;
  std::memcpy(&x, from, 32);
  std::memcpy(to, &x, 32);
}

// n bytes at a and b are the same.
[[gnu::always_inline]] inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  if (n < 16) return std::memcmp(a, b, n) == 0;
  Differ d;
  if (n >= 64 && n <= 128) {  // most variable records: the first 64 bytes and the last 64
    d.Add32(a, b);
    d.Add32(a + 32, b + 32);
    d.Add32(a + n - 64, b + n - 64);
    d.Add32(a + n - 32, b + n - 32);
    return d.Same();
  }
  size_t i = 0;
  for (; i + 32 <= n; i += 32) d.Add32(a + i, b + i);
  if (i + 16 <= n) d.Add16(a + i, b + i);
  d.Add16(a + n - 16, b + n - 16);
  return d.Same();
}

// Whether the blocks a Differ (or a 16-byte difference) gathered are all the same; in the AVX2
// loops one vptest instead of folding the lanes into a general register. Clang makes the vptest of
// the plain test there by itself (and refuses the builtin outside an AVX function); GCC needs its
// builtin, whose instruction set it checks where the call ends up, always inside the AVX2 loops.
typedef long long Ptest16 __attribute__((vector_size(16)));
typedef long long Ptest32 __attribute__((vector_size(32)));
template <bool kAvx2, typename Block>
  requires std::is_same_v<Block, Block16> || std::is_same_v<Block, Block32>
[[gnu::always_inline]] inline bool NoDifference(Block v) {
#if defined(__x86_64__) && !defined(__clang__)
  if constexpr (kAvx2) {
    if constexpr (sizeof(Block) == 32) return __builtin_ia32_ptestz256(Ptest32(v), Ptest32(v));
    else return __builtin_ia32_ptestz128(Ptest16(v), Ptest16(v));
  }
#endif
  if constexpr (sizeof(Block) == 32) return (v[0] | v[1] | v[2] | v[3]) == 0;
  else return (v[0] | v[1]) == 0;
}
template <bool kAvx2>
[[gnu::always_inline]] inline bool NoDifference(const Differ& d) {
  if constexpr (kAvx2) return NoDifference<true>(d.wide | Block32{d.narrow[0], d.narrow[1], 0, 0});
  return d.Same();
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

// The slot array and the cells at the kept addresses are still the kept bytes (the slots are
// compared first, so the kept addresses are the map's own when the cells are read).
template <bool kAvx2>
[[gnu::always_inline]] inline bool SlotsAndCellsSame(const uint8_t* slots, const uint8_t* kept, uint32_t capacity,
                                                     uint32_t occupied, uint32_t rowBytes) {
  const size_t slotBytes = 16 * size_t(capacity);
  auto block = [](const uint8_t* a, const uint8_t* b) {
    Block32 x, y;
    std::memcpy(&x, a, 32);
    std::memcpy(&y, b, 32);
    return x ^ y;
  };
  if (capacity == 8) {  // most instances: up to five variables
    if (!NoDifference<kAvx2>(block(slots, kept) | block(slots + 32, kept + 32) | block(slots + 64, kept + 64) |
                             block(slots + 96, kept + 96)))
      return false;
  } else {
    Differ d;
    size_t i = 0;
    for (; i + 32 <= slotBytes; i += 32) d.Add32(slots + i, kept + i);
    if (i < slotBytes) d.Add16(slots + i, kept + i);
    if (!NoDifference<kAvx2>(d)) return false;
  }
  const uint8_t* addresses = kept + slotBytes;
  const uint8_t* cells = addresses + 8 * size_t(occupied);
  if (rowBytes) {  // one block from the first kept address: 32-byte blocks from both ends
    const uint8_t* first;
    std::memcpy(&first, addresses, 8);
    return NoDifference<kAvx2>(block(first, cells) | block(first + 32, cells + 32) |
                               block(first + rowBytes - 64, cells + rowBytes - 64) |
                               block(first + rowBytes - 32, cells + rowBytes - 32));
  }
  // By value: a lambda holding the differences by reference is kept in memory by GCC 12 once the
  // caller has more vectors live.
  auto cell = [addresses, cells](uint32_t k) {
    const uint8_t* at;
    std::memcpy(&at, addresses + 8 * size_t(k), 8);
    Block16 x, y;
    std::memcpy(&x, at, 16);
    std::memcpy(&y, cells + 16 * size_t(k), 16);
    return x ^ y;
  };
  Block16 diff = {0, 0};
  switch (occupied) {  // most maps: up to eight variables, without a loop
    case 8: diff |= cell(7); [[fallthrough]];
    case 7: diff |= cell(6); [[fallthrough]];
    case 6: diff |= cell(5); [[fallthrough]];
    case 5: diff |= cell(4); [[fallthrough]];
    case 4: diff |= cell(3); [[fallthrough]];
    case 3: diff |= cell(2); [[fallthrough]];
    case 2: diff |= cell(1); [[fallthrough]];
    case 1: diff |= cell(0); [[fallthrough]];
    case 0: break;
    default:
      for (uint32_t k = 0; k < occupied; ++k) diff |= cell(k);
  }
  return NoDifference<kAvx2>(diff);
}

#if defined(__x86_64__)
const bool g_HasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The kept bytes when the instance's slots and cells are as they were when they were written;
// null otherwise.
// `header`, when given, is where the record starts.
template <bool kAvx2 = false>
[[gnu::always_inline]] inline const uint8_t* SeenBytes(const CInstance* inst, uint32_t* size,
                                                       uint8_t** header = nullptr) {
  const std::vector<uint8_t>& seen = inst->rollback_variable_cache.seen;
  if (seen.empty()) return nullptr;
  const uint8_t* p = seen.data();
  auto field = [p](size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
  };
  const void* keptMap;
  std::memcpy(&keptMap, p + offsetof(SeenHeader, map), 8);
  const VarMap* map = inst->Map();
  if (map != keptMap) return nullptr;
  const uint32_t capacity = field(offsetof(SeenHeader, capacity));
  const uint32_t occupied = field(offsetof(SeenHeader, occupied));
  if (map) {
    const void* keptSlots;
    std::memcpy(&keptSlots, p + offsetof(SeenHeader, slots), 8);
    const VarMap::Slot* slots = map->slots();
    if (slots != keptSlots || uint32_t(map->capacity()) != capacity || uint32_t(map->count()) != occupied)
      return nullptr;
    if (!SlotsAndCellsSame<kAvx2>(reinterpret_cast<const uint8_t*>(slots), p + sizeof(SeenHeader), capacity, occupied,
                                  field(offsetof(SeenHeader, rowBytes))))
      return nullptr;
  }
  *size = field(offsetof(SeenHeader, written));
  if (header) *header = const_cast<uint8_t*>(p);  // the instance's own record (the instance is not const)
  return p + field(offsetof(SeenHeader, keptAt));
}
// The same, for the load's rarer look at them (the size comes back in a register).
struct KeptView {
  const uint8_t* bytes;
  uint32_t size;
};
[[gnu::noinline]] KeptView SeenBytesCall(const CInstance* inst) {
  uint32_t size = 0;
  const uint8_t* bytes = SeenBytes(inst, &size);
  return {bytes, size};
}

// Keeps the bytes just written for the instance's variables with what they were made from, or
// forgets the last ones when a cell may not read back as it is.
// `made` is the save writing them (the next save, outside one).
void RememberVariables(CInstance* inst, const uint8_t* written, size_t size, uint32_t made) {
  RollbackVariableCache& cache = inst->rollback_variable_cache;
  const VarMap* map = inst->Map();
  const VarMap::Slot* slots = map ? map->slots() : nullptr;
  const uint32_t capacity = map ? uint32_t(map->capacity()) : 0;
  uint32_t occupied = 0;
  for (uint32_t i = 0; i < capacity; ++i) {
    if (slots[i].hash == 0) continue;
    if (!slots[i].value || !ReadsBackAsItIs(slots[i].value)) {
      cache.Forget();
      return;
    }
    ++occupied;
  }
  if (map && occupied != uint32_t(map->count())) {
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
  // Whether the k-th occupied slot's cell sits 16·k bytes after the first one's.
  const RValue* first = nullptr;
  uint32_t inRow = occupied != 0;
  for (uint32_t i = 0, k = 0; i < capacity && inRow; ++i) {
    if (slots[i].hash == 0) continue;
    if (!first) first = slots[i].value;
    inRow = slots[i].value == first + k++;
  }
  const uint32_t rowBytes = inRow && occupied >= 4 && occupied <= 8 ? 16 * occupied : 0;
  const size_t keptAt = sizeof(SeenHeader) + 16 * size_t(capacity) + 24 * size_t(occupied);
  const SeenHeader h{map, slots, capacity, occupied, uint32_t(size), 0, 0, made, rowBytes, uint32_t(keptAt)};
  std::vector<uint8_t>& seen = cache.seen;
  seen.resize(keptAt + size);
  uint8_t* p = seen.data();
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  if (capacity) std::memcpy(p, slots, 16 * size_t(capacity));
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
  std::memcpy(cells, written, size);
}

}  // namespace

RollbackState& Rollback_State() {
  static RollbackState s;
  return s;
}

rbnet::SessionHolder*& Rollback_Holder() {
  static rbnet::SessionHolder* h = nullptr;
  return h;
}

RollbackRunnerHooks& Rollback_RunnerHooks() {
  static RollbackRunnerHooks hooks;
  return hooks;
}


std::vector<CInstance*> Rollback_CollectManaged() {
  std::vector<CInstance*> list;
  if (CRoom* room = Room_Current())
    for (CInstance* inst : room->active)
      if (inst && Rollback_IsLiveManaged(inst)) list.push_back(inst);
  return list;
}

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
  int32_t objectIndex, spriteIndex;
  float sequence[3];
  float image[6];  // index, speed, xscale, yscale, angle, alpha
  uint32_t blend;
  int32_t mask;
  float depth;
  float motion[17];  // x ... vspeed, then the bounding box
  int32_t persistent;
  int32_t alarm[12];
};
#pragma pack(pop)
static_assert(sizeof(FixedRecord) == kFixedBeforePath, "the fixed part of a record");

#pragma pack(push, 1)
struct PathRecord {
  int32_t pathIndex;
  float path[5];  // position, previous position, speed, scale, orientation
  int32_t endAction;
  float startX, startY;
  int32_t timelineIndex;
  float timeline[3];  // previous position, position, speed
};
#pragma pack(pop)
static_assert(sizeof(PathRecord) == kPathBytes, "the path part of a record");

// Runs of fields that the instance and the record hold in the same order, copied as blocks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define RB_FOLLOWS(a, b) static_assert(offsetof(CInstance, b) == offsetof(CInstance, a) + sizeof(CInstance::a), #b)
RB_FOLLOWS(object_index, sprite_index);
RB_FOLLOWS(sprite_index, anim_timing);
RB_FOLLOWS(anim_timing, image_index);
RB_FOLLOWS(image_speed, image_xscale);
RB_FOLLOWS(image_xscale, image_yscale);
RB_FOLLOWS(image_yscale, image_angle);
RB_FOLLOWS(image_angle, image_alpha);
RB_FOLLOWS(image_alpha, image_blend);
RB_FOLLOWS(x, y);
RB_FOLLOWS(y, xstart);
RB_FOLLOWS(xstart, ystart);
RB_FOLLOWS(ystart, xprevious);
RB_FOLLOWS(xprevious, yprevious);
RB_FOLLOWS(yprevious, direction);
RB_FOLLOWS(direction, speed);
RB_FOLLOWS(speed, friction);
RB_FOLLOWS(friction, gravity_direction);
RB_FOLLOWS(gravity_direction, gravity);
RB_FOLLOWS(gravity, hspeed);
RB_FOLLOWS(hspeed, vspeed);
#undef RB_FOLLOWS
#pragma GCC diagnostic pop
static_assert(offsetof(FixedRecord, image) == offsetof(FixedRecord, objectIndex) + 20 &&
                  offsetof(FixedRecord, blend) == offsetof(FixedRecord, image) + 24,
              "record runs");
constexpr size_t kIdentityRun = 24;  // object_index ... image_index
constexpr size_t kImageRun = 24;     // image_speed ... image_blend
constexpr size_t kMotionRun = 52;    // x ... vspeed
static_assert(sizeof(PathRecord) == sizeof(InstancePathTimeline) && offsetof(InstancePathTimeline, pathEndAction) == 24 &&
                  offsetof(InstancePathTimeline, timelineIndex) == 36 && offsetof(InstancePathTimeline, timelineSpeed) == 48,
              "the path record is the instance's");
constexpr size_t kTailBytes = 4 + 2 + 4;  // path flag, rollback word, skeleton frame count
// The save's 32-byte blocks (see WriteInstanceRecord): each run's block ends inside a field the
// record writes after the run, and reads no further than the instance's fields it starts in.
static_assert(offsetof(FixedRecord, objectIndex) + 32 <= offsetof(FixedRecord, image) + 4 + kImageRun &&
                  offsetof(FixedRecord, image) + 4 + 32 <= offsetof(FixedRecord, motion) &&
                  offsetof(FixedRecord, motion) + 64 <= offsetof(FixedRecord, motion) + 13 * 4 + 16 &&
                  offsetof(FixedRecord, mask) == offsetof(FixedRecord, image) + 4 + kImageRun &&
                  offsetof(FixedRecord, motion) + 13 * 4 == offsetof(FixedRecord, motion) + kMotionRun,
              "the record's 32-byte blocks");

namespace {

// The save's write position kept in registers: `at` and `end` stand for the writer's used size
// and capacity while records are written, and are handed back before anything else writes.
struct RecordCursor {
  StateWriter& out;
  uint8_t* at;
  uint8_t* end;
  explicit RecordCursor(StateWriter& w) : out(w), at(w.block + w.used), end(w.block + w.capacity) {}
  void Sync() { out.used = size_t(at - out.block); }
  void Load() {
    at = out.block + out.used;
    end = out.block + out.capacity;
  }
  // Room for n more bytes at `at`.
  void Need(size_t n) {
    if (size_t(end - at) >= n) return;
    Sync();
    out.Grow(out.used + n);
    Load();
  }
};

constexpr size_t kMostFixedBytes = sizeof(FixedRecord) + sizeof(PathRecord) + kTailBytes;

// A record's fixed part, its path part and its tail, filled in place from `at` (room for
// kMostFixedBytes: the record is most of a state); where its variables start.
[[gnu::always_inline]] inline uint8_t* WriteFixedPart(uint8_t* at, CInstance* inst) {
  if (inst->iflags & kInstBBoxDirty) inst->UpdateBoundingBox();
  const InstancePathTimeline* p = inst->path_timeline;
  FixedRecord& r = *reinterpret_cast<FixedRecord*>(at);
  const uint32_t flags = inst->iflags;
  r.flags = flags & ~(kInstOnLayer | kInstInCollisionTree);
  // The runs as 32-byte blocks, in record order: what a block writes past its run is the start of
  // a field written after it (the image run, mask and depth, the box).
  uint8_t* const rec = at;
  Copy32(rec + offsetof(FixedRecord, objectIndex), reinterpret_cast<const uint8_t*>(&inst->object_index));
  Copy32(rec + offsetof(FixedRecord, image) + 4, reinterpret_cast<const uint8_t*>(&inst->image_speed));
  r.mask = inst->mask_index;
  r.depth = inst->depth;
  Copy32(rec + offsetof(FixedRecord, motion), reinterpret_cast<const uint8_t*>(&inst->x));
  Copy32(rec + offsetof(FixedRecord, motion) + 32, reinterpret_cast<const uint8_t*>(&inst->x) + 32);
  const float box[4] = {inst->bbox_left, inst->bbox_right, inst->bbox_top, inst->bbox_bottom};
  std::memcpy(r.motion + 13, box, sizeof box);
  r.persistent = (flags & kInstPersistent) ? 1 : 0;
  Copy32(rec + offsetof(FixedRecord, alarm), reinterpret_cast<const uint8_t*>(inst->alarm));
  Copy32(rec + offsetof(FixedRecord, alarm) + 16, reinterpret_cast<const uint8_t*>(inst->alarm) + 16);
  at += sizeof(FixedRecord);
  const int32_t hasPath = p ? 1 : 0;
  std::memcpy(at, &hasPath, 4);
  at += 4;
  if (p) {
    std::memcpy(at, p, sizeof(PathRecord));
    at += sizeof(PathRecord);
  }
  std::memcpy(at, &inst->rollback_word, 2);
  std::memcpy(at + 2, &inst->skeleton_frame_count, 4);
  return at + 6;
}

// Snapshot_WriteInstance, inline in the save's loop.
// `serial` is ctx.serial, read once by the caller (the record writes may alias anything); `record`
// the record's place among the state's.
template <bool kAvx2>
[[gnu::always_inline]] inline void WriteInstanceRecord(StateWriteContext& ctx, RecordCursor& c, CInstance* inst,
                                                       uint32_t serial, uint32_t record) {
  uint32_t size = 0;
  uint8_t* header = nullptr;
  // The kept bytes are looked at first (nothing the fixed part holds depends on them), so one test
  // makes room for both parts.
  if (const uint8_t* kept = SeenBytes<kAvx2>(inst, &size, &header)) {
    if (serial) Confirm(header, serial, record);
    c.Need(kMostFixedBytes + size);
    c.at = WriteFixedPart(c.at, inst);
    uint8_t* to = c.at;
    c.at += size;
    // Most are 32 to 128 bytes: 32-byte blocks from both ends that overlap in the middle.
    if (size >= 64 && size <= 128) {
      Copy32(to, kept);
      Copy32(to + 32, kept + 32);
      Copy32(to + size - 64, kept + size - 64);
      Copy32(to + size - 32, kept + size - 32);
    } else if (size >= 32 && size < 64) {
      Copy32(to, kept);
      Copy32(to + size - 32, kept + size - 32);
    } else {
      std::memcpy(to, kept, size);
    }
    return;
  }
  c.Need(kMostFixedBytes);
  c.at = WriteFixedPart(c.at, inst);
  c.Sync();
  StateWriter& out = c.out;
  const size_t from = out.Size();
  out.Put<int32_t>(0);
  int32_t n = 0;
  Snapshot_WriteVariables(ctx, out, inst, inst, &n, &inst->rollback_variable_cache.order);
  out.PutAt<int32_t>(from, n);
  const uint32_t made = ctx.serial ? ctx.serial : NextSaveSerial();
  RememberVariables(inst, out.Data() + from, out.Size() - from, made);
  if (ctx.serial && !inst->rollback_variable_cache.seen.empty())
    Confirm(inst->rollback_variable_cache.seen.data(), ctx.serial, record);
  c.Load();
}

// Whether the bytes at `ref` (`left` of them) are what WriteFixedPart writes for the instance,
// compared straight from the instance's fields (the same blocks the writer copies, without the
// bytes that a later field overwrites there); the part's size. `more`: bytes that must follow
// the part as well (0 when fewer are left).
template <bool kAvx2>
[[gnu::always_inline]] inline size_t SameFixedPart(const uint8_t* ref, size_t left, CInstance* inst, size_t more) {
  if (inst->iflags & kInstBBoxDirty) inst->UpdateBoundingBox();
  const InstancePathTimeline* p = inst->path_timeline;
  const size_t size = sizeof(FixedRecord) + 4 + (p ? sizeof(PathRecord) : 0) + 6;
  if (left < size + more) return 0;
  constexpr Block32 k24 = {~0ull, ~0ull, ~0ull, 0};  // the first 24 bytes
  constexpr Block32 k20 = {~0ull, ~0ull, 0xFFFFFFFFull, 0};
  Differ d;
  uint32_t words = 0;  // the differences of the 4-byte fields
  auto word = [&](size_t at, const void* v) {
    uint32_t a, b;
    std::memcpy(&a, ref + at, 4);
    std::memcpy(&b, v, 4);
    words |= a ^ b;
  };
  const uint32_t flags = inst->iflags;
  const uint32_t savedFlags = flags & ~(kInstOnLayer | kInstInCollisionTree);
  word(offsetof(FixedRecord, flags), &savedFlags);
  d.AddMasked32(ref + offsetof(FixedRecord, objectIndex), reinterpret_cast<const uint8_t*>(&inst->object_index), k24);
  d.AddMasked32(ref + offsetof(FixedRecord, image) + 4, reinterpret_cast<const uint8_t*>(&inst->image_speed), k24);
  word(offsetof(FixedRecord, mask), &inst->mask_index);
  word(offsetof(FixedRecord, depth), &inst->depth);
  d.Add32(ref + offsetof(FixedRecord, motion), reinterpret_cast<const uint8_t*>(&inst->x));
  d.AddMasked32(ref + offsetof(FixedRecord, motion) + 32, reinterpret_cast<const uint8_t*>(&inst->x) + 32, k20);
  const float box[4] = {inst->bbox_left, inst->bbox_right, inst->bbox_top, inst->bbox_bottom};
  d.Add16(ref + offsetof(FixedRecord, motion) + 13 * 4, reinterpret_cast<const uint8_t*>(box));
  const int32_t persistent = (flags & kInstPersistent) ? 1 : 0;
  word(offsetof(FixedRecord, persistent), &persistent);
  d.Add32(ref + offsetof(FixedRecord, alarm), reinterpret_cast<const uint8_t*>(inst->alarm));
  d.Add32(ref + offsetof(FixedRecord, alarm) + 16, reinterpret_cast<const uint8_t*>(inst->alarm) + 16);
  const int32_t hasPath = p ? 1 : 0;
  word(sizeof(FixedRecord), &hasPath);
  const uint8_t* tail = ref + sizeof(FixedRecord) + 4;
  if (p) {
    if (!SameBytes(tail, reinterpret_cast<const uint8_t*>(p), sizeof(PathRecord))) return 0;
    tail += sizeof(PathRecord);
  }
  int16_t rollbackWord;
  std::memcpy(&rollbackWord, tail, 2);
  words |= uint16_t(rollbackWord ^ inst->rollback_word);
  word(size_t(tail + 2 - ref), &inst->skeleton_frame_count);
  return NoDifference<kAvx2>(d) && words == 0 ? size : 0;
}
static_assert(offsetof(FixedRecord, objectIndex) + kIdentityRun == offsetof(FixedRecord, image) + 4 &&
                  offsetof(FixedRecord, image) + 4 + kImageRun == offsetof(FixedRecord, mask) &&
                  kMotionRun - 32 == 20 && offsetof(FixedRecord, alarm) + 16 + 32 == sizeof(FixedRecord),
              "the compared blocks");

// The same record compared with the bytes at `ref` (up to `end`), record number `record` of a
// state that the earlier save `first` wrote, writing nothing there; the rest of the save's work is
// done (the kept bytes confirmed by `serial`). `vars` is a writer for the variables when they
// have to be written. The record's end in the earlier state, or null at the first difference (or
// a value that could not be written quietly).
template <bool kAvx2>
[[gnu::always_inline]] inline const uint8_t* CheckInstanceRecord(StateWriteContext& ctx, StateWriter& vars,
                                                                 const uint8_t* ref, const uint8_t* end,
                                                                 CInstance* inst, uint32_t serial, uint32_t first,
                                                                 uint32_t record) {
  // The kept bytes first (nothing the fixed part holds depends on them): one test of what is left
  // covers both parts.
  uint32_t size = 0;
  uint8_t* header = nullptr;
  const uint8_t* kept = SeenBytes<kAvx2>(inst, &size, &header);
  const size_t fixedSize = SameFixedPart<kAvx2>(ref, size_t(end - ref), inst, size);
  if (!fixedSize) return nullptr;
  ref += fixedSize;
  if (kept) {
    uint64_t confirmedIn;  // the confirming save and its record, as Confirm writes them
    std::memcpy(&confirmedIn, header + kConfirmedAt, 8);
    // The earlier save wrote these very bytes as this record's (every record before this one was
    // the same, so `ref` is where they are): nothing to compare.
    if (confirmedIn != (uint64_t(first) | uint64_t(record) << 32) && !SameBytes(ref, kept, size)) return nullptr;
    Confirm(header, serial, record);
    return ref + size;
  }
  vars.Clear();
  vars.Put<int32_t>(0);
  int32_t n = 0;
  Snapshot_WriteVariables(ctx, vars, inst, inst, &n, &inst->rollback_variable_cache.order);
  if (ctx.stopped) return nullptr;
  vars.PutAt<int32_t>(0, n);
  RememberVariables(inst, vars.Data(), vars.Size(), serial);
  if (!inst->rollback_variable_cache.seen.empty()) Confirm(inst->rollback_variable_cache.seen.data(), serial, record);
  if (size_t(end - ref) < vars.Size() || !SameBytes(ref, vars.Data(), vars.Size())) return nullptr;
  return ref + vars.Size();
}

// The save's record loop; the same code built for AVX2, where the block copies and compares
// take one instruction per 32 bytes.
// The records of the live managed instances among n active ones, their ids to `ids` (or null) in
// the same walk; the number written.
// `kIds`: there is an id list (the loop is built with and without it).
template <bool kAvx2, bool kIds>
[[gnu::always_inline]] inline size_t WriteRecordsBody(StateWriteContext& ctx, StateWriter& out,
                                                      CInstance* const* active, size_t n, uint8_t* ids) {
  RecordCursor c(out);
  const uint32_t serial = ctx.serial;
  size_t listed = 0;
  for (size_t i = 0; i < n; ++i) {
    CInstance* inst = active[i];
    if (!inst || !Rollback_IsLiveManaged(inst)) continue;
    if (kIds) std::memcpy(ids + 4 * listed, &inst->id, 4);
    WriteInstanceRecord<kAvx2>(ctx, c, inst, serial, uint32_t(listed));
    ++listed;
  }
  c.Sync();
  return listed;
}
size_t WriteRecords(StateWriteContext& ctx, StateWriter& out, CInstance* const* active, size_t n, uint8_t* ids) {
  return ids ? WriteRecordsBody<false, true>(ctx, out, active, n, ids)
             : WriteRecordsBody<false, false>(ctx, out, active, n, nullptr);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] size_t WriteRecordsAvx2(StateWriteContext& ctx, StateWriter& out, CInstance* const* active,
                                                size_t n, uint8_t* ids) {
  return ids ? WriteRecordsBody<true, true>(ctx, out, active, n, ids)
             : WriteRecordsBody<true, false>(ctx, out, active, n, nullptr);
}
#endif

// An earlier save's records (from `ref` to `end`) and its id list (`count` ids from `ids`),
// checked against what WriteRecordsBody would write now.
struct EarlierRecords {
  const uint8_t* ref;
  const uint8_t* end;
  const uint8_t* ids;
  size_t count;
  uint32_t serial;  // the save that wrote them
};

// The check's walk, as the save's: the end of the earlier records when every record and id is the
// same and there are as many, null otherwise.
template <bool kAvx2>
[[gnu::always_inline]] inline const uint8_t* CheckRecordsBody(StateWriteContext& ctx, StateWriter& vars,
                                                              CInstance* const* active, size_t n,
                                                              const EarlierRecords& earlier) {
  const uint8_t* ref = earlier.ref;
  const uint8_t* const end = earlier.end;
  const uint8_t* const ids = earlier.ids;
  const size_t count = earlier.count;
  const uint32_t first = earlier.serial;
  const uint32_t serial = ctx.serial;
  size_t listed = 0;
  for (size_t i = 0; i < n; ++i) {
    CInstance* inst = active[i];
    if (!inst || !Rollback_IsLiveManaged(inst)) continue;
    if (listed == count || std::memcmp(ids + 4 * listed, &inst->id, 4) != 0) return nullptr;
    ref = CheckInstanceRecord<kAvx2>(ctx, vars, ref, end, inst, serial, first, uint32_t(listed));
    if (!ref) return nullptr;
    ++listed;
  }
  return listed == count ? ref : nullptr;
}
const uint8_t* CheckRecords(StateWriteContext& ctx, StateWriter& vars, CInstance* const* active, size_t n,
                            const EarlierRecords& earlier) {
  return CheckRecordsBody<false>(ctx, vars, active, n, earlier);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] const uint8_t* CheckRecordsAvx2(StateWriteContext& ctx, StateWriter& vars,
                                                        CInstance* const* active, size_t n,
                                                        const EarlierRecords& earlier) {
  return CheckRecordsBody<true>(ctx, vars, active, n, earlier);
}
#endif

}  // namespace

void Snapshot_WriteInstance(StateWriteContext& ctx, StateWriter& out, CInstance* inst) {
  RecordCursor c(out);
  WriteInstanceRecord<false>(ctx, c, inst, ctx.serial, UINT32_MAX);  // no place among a save's records
  c.Sync();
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

// A reader's fields as locals of the load's loop: nothing takes their address, so they stay in
// registers while the copies into an instance (which may alias anything) go on; the rarer paths
// that read with a StateReader get one made from them and hand its position back.
struct RecordReader {
  const uint8_t* data;  // the state
  const uint8_t* at;    // where the reading stands, never past `end`
  const uint8_t* end;
  bool failed;
  explicit RecordReader(const StateReader& in)
      : data(in.data), at(in.data + std::min(in.pos, in.size)), end(in.data + in.size), failed(in.failed) {}
  size_t Left() const { return size_t(end - at); }
  void To(StateReader& in) const {
    in.pos = size_t(at - data);
    in.failed = failed;
  }
  template <typename Read>
  void WithReader(Read&& read) {
    StateReader in(data, size_t(end - data));
    To(in);
    read(in);
    at = data + std::min(in.pos, in.size);
    failed = in.failed;
  }
};

// The count and the variables of a record whose bytes differ from what the instance holds.
[[gnu::noinline]] void ReadRecordVariables(StateReadContext& ctx, StateReader& in, CInstance* inst) {
  const int32_t n = in.Get<int32_t>();
  if (in.failed || n < 0 || size_t(n) > in.Left() / 5) {
    in.failed = true;
    return;
  }
  std::vector<int32_t>& cache = inst->rollback_variable_cache.order;
  // The cached slots are tried while the map has the capacity they were found in.
  auto cachedSlots = [&]() -> const VarMap::Slot* {
    const VarMap* map = inst->Map();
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

// Snapshot_ReadInstance, inline in the load's loop.
// `serials` are ctx.confirmedBy and ctx.writtenBy, read once by the caller (the copies into the
// instance may alias anything).
struct LoadSerials {
  uint32_t confirmedBy, writtenBy;
};
// `kSerialsSet`: both serials are known not to be 0 (a load right after the save, of a state saved
// here).
template <bool kSerialsSet = false>
[[gnu::always_inline]] inline void ReadInstanceRecord(StateReadContext& ctx, RecordReader& in, CInstance* inst,
                                                      bool isNew, LoadSerials serials) {
  const size_t left = in.Left();
  const uint8_t* const at = in.at;
  if (left < sizeof(FixedRecord)) {
    in.at = in.end;
    in.failed = true;
    return;
  }
  const FixedRecord& r = *reinterpret_cast<const FixedRecord*>(at);
  const uint32_t old = inst->iflags;
  // The persistent bit comes from its own field; the flags are written whole, before the copies
  // below (which could alias them).
  const uint32_t saved =
      (r.flags & ~(kSoftDestroyFlags | kInstPersistent)) | (r.persistent != 0 ? kInstPersistent : 0u);
  auto apply = [&] { inst->iflags = (saved & ~kKeptFlags) | (inst->iflags & kKeptFlags); };
  apply();
  if ((old & kInstTimedDestroy) && !(inst->iflags & kInstTimedDestroy)) --Instance_TimedDestroyCount();
  const int32_t objectIndex = r.objectIndex;
  if (isNew && Object_Exists(objectIndex)) {
    inst->SetObjectIndex(objectIndex, !(inst->iflags & kInstDeactivated));
    apply();  // the object's defaults must not override the saved flags
  }
  // The object index stays the instance's own (a new one's was set above).
  std::memcpy(&inst->sprite_index, &r.spriteIndex, kIdentityRun - 4);
  std::memcpy(&inst->image_speed, &r.image[1], kImageRun);
  inst->mask_index = r.mask;
  inst->depth = r.depth;
  // 32-byte blocks that overlap inside the run (writing past it would change fields the record
  // does not hold).
  const uint8_t* motion = reinterpret_cast<const uint8_t*>(r.motion);
  Copy32(reinterpret_cast<uint8_t*>(&inst->x), motion);
  Copy32(reinterpret_cast<uint8_t*>(&inst->x) + kMotionRun - 32, motion + kMotionRun - 32);
  float box[4];  // left, right, top, bottom
  std::memcpy(box, r.motion + 13, sizeof box);
  inst->bbox_left = box[0], inst->bbox_right = box[1], inst->bbox_top = box[2], inst->bbox_bottom = box[3];
  const uint8_t* alarms = reinterpret_cast<const uint8_t*>(r.alarm);
  Copy32(reinterpret_cast<uint8_t*>(inst->alarm), alarms);
  Copy32(reinterpret_cast<uint8_t*>(inst->alarm) + sizeof r.alarm - 32, alarms + sizeof r.alarm - 32);
  // Most records: no path or timeline part, and the tail there in full (read in one step).
  int32_t hasPath = 0;
  const uint8_t* tail = at + sizeof r;
  const size_t tailLeft = left - sizeof r;
  if (tailLeft >= kTailBytes) std::memcpy(&hasPath, tail, 4);
  const uint8_t* vars;  // where the variables start, and the bytes from there
  size_t varsLeft;
  if (tailLeft >= kTailBytes && hasPath != 1) {
    std::memcpy(&inst->rollback_word, tail + 4, 2);
    std::memcpy(&inst->skeleton_frame_count, tail + 6, 4);
    in.at += sizeof r + kTailBytes;
    vars = tail + kTailBytes;
    varsLeft = tailLeft - kTailBytes;
  } else {
    in.at += sizeof r;
    in.WithReader([&](StateReader& reader) { ReadPathAndTail(reader, inst); });
    vars = in.at;
    varsLeft = in.Left();
  }
  // Variables that are still what the record says: reading them would change nothing. Right after
  // a save, the bytes it wrote are what the instance holds.
  // When the save that wrote the state wrote these very kept bytes for the instance too, its
  // record holds them.
  // (The bytes themselves are looked at only when they have to be compared.)
  uint32_t keptSize = 0;
  bool writtenEarlier = false;
  const uint8_t* kept = nullptr;
  if (!isNew) {
    if (Confirmed<kSerialsSet>(inst, serials.confirmedBy, serials.writtenBy, &keptSize, &writtenEarlier)) {
      if (!writtenEarlier) kept = KeptBytes(inst);
    } else {
      const KeptView seen = SeenBytesCall(inst);
      kept = seen.bytes;
      keptSize = seen.size;
    }
  }
  if ((writtenEarlier || kept) && varsLeft >= keptSize && (writtenEarlier || SameBytes(vars, kept, keptSize))) {
    in.at += keptSize;
    return;
  }
  in.WithReader([&](StateReader& reader) { ReadRecordVariables(ctx, reader, inst); });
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
// none, a new one is made; two more nulls follow the last) and the layers holding them.
struct ListedRecords {
  CRoom* room;
  CInstance* const* instances;
  const int32_t* heldOn;
  size_t count;
  int32_t internal;  // the object of new instances
};

// The load's record loop, with the reader's position in a register (written back after); the same
// code built for AVX2.
template <bool kSerialsSet>
[[gnu::always_inline]] inline void ReadListedRecordsLoop(StateReadContext& ctx, StateReader& from,
                                                         const ListedRecords& listed) {
  RecordReader in(from);
  // In locals: the copies into each instance may alias anything the loop would read again.
  CRoom* const room = listed.room;
  CInstance* const* const instances = listed.instances;
  const int32_t* const heldOn = listed.heldOn;
  const size_t count = listed.count;
  const LoadSerials serials{ctx.confirmedBy, ctx.writtenBy};
  for (size_t i = 0; i < count; ++i) {
    CInstance* inst = instances[i];
    // The kept-bytes header of the instance after next, asked for now: it lives apart from the
    // instance and the record, and the check below waits on it otherwise.
    if (const CInstance* later = instances[i + 2]) __builtin_prefetch(later->rollback_variable_cache.seen.data());
    if (!inst) {
      inst = Room_AddInstance(listed.internal, 0, 0);
      if (inst) ReadInstanceRecord(ctx, in, inst, true, serials);
      continue;
    }
    ReadInstanceRecord<kSerialsSet>(ctx, in, inst, false, serials);
    if (heldOn[i] != inst->layer_id && inst->layer_id != -1) {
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
  in.To(from);
}
// The loop twice: most loads come right after the save, of a state saved here.
[[gnu::always_inline]] inline void ReadListedRecordsBody(StateReadContext& ctx, StateReader& from,
                                                         const ListedRecords& listed) {
  if (ctx.confirmedBy && ctx.writtenBy) ReadListedRecordsLoop<true>(ctx, from, listed);
  else ReadListedRecordsLoop<false>(ctx, from, listed);
}
void ReadListedRecords(StateReadContext& ctx, StateReader& in, const ListedRecords& listed) {
  ReadListedRecordsBody(ctx, in, listed);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void ReadListedRecordsAvx2(StateReadContext& ctx, StateReader& in,
                                                   const ListedRecords& listed) {
  ReadListedRecordsBody(ctx, in, listed);
}
#endif

// The load's walk over the room while each managed instance is the next listed one (most loads:
// all of them), in a function of its own so that its few values stay in registers.
struct InOrderRun {
  size_t stop;     // the first active index not taken
  size_t matched;  // the listed ids found, in list order
};
[[gnu::noinline]] InOrderRun MatchInOrder(CInstance* const* active, size_t activeCount, const int32_t* listed,
                                          size_t listedCount, CInstance** found) {
  size_t k = 0, next = 0;
  for (; k < activeCount; ++k) {
    CInstance* inst = active[k];
    if (!inst || !(inst->iflags & kInstManaged)) continue;
    if (next == listedCount || listed[next] != inst->id) break;
    found[next++] = inst;
  }
  return {k, next};
}

}  // namespace

bool Snapshot_ReadInstance(StateReadContext& ctx, StateReader& in, CInstance* inst, bool isNew) {
  RecordReader r(in);
  ReadInstanceRecord(ctx, r, inst, isNew, {ctx.confirmedBy, ctx.writtenBy});
  r.To(in);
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

bool SaveGameState(uint8_t** buffer, int32_t* size, uint8_t** ids, int32_t* idsSize) {
  RollbackState& rs = Rollback_State();
  g_AsSaved = false;
  g_SaveSerial = NextSaveSerial();
  CRoom* room = Room_Current();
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
  size_t listed = 0;
  if (room) {
    CInstance* const* from = room->active.data();
    uint8_t* idTo = idBlock ? idBlock + 4 : nullptr;
#if defined(__x86_64__)
    listed = g_HasAvx2 ? WriteRecordsAvx2(ctx, out, from, active, idTo) : WriteRecords(ctx, out, from, active, idTo);
#else
    listed = WriteRecords(ctx, out, from, active, idTo);
#endif
  }
  const int32_t n = int32_t(listed);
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
  if (ids && idsSize) RecordSave(*buffer, *size, *ids, *idsSize, inputs, instanceBytes, n);
  else RecordSave(*buffer, *size, nullptr, 0, inputs, instanceBytes, n);
  return true;
}

bool CheckGameState(const uint8_t* buffer, int32_t size, const uint8_t* ids, int32_t idsSize) {
  RollbackState& rs = Rollback_State();
  g_AsSaved = false;
  CRoom* room = Room_Current();
  const size_t inputs = rs.previous_inputs.size();
  // Only a state saved here, whose layout is known, is compared: anything else is saved anew.
  const uint32_t first = buffer && ids && room ? OwnStateSerial(buffer, size, ids, idsSize, inputs) : 0;
  if (first == 0 || size < 16 || idsSize < 4) return false;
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
  const EarlierRecords earlier{buffer + 16, buffer + size, ids + 4, size_t(count), first};
  CInstance* const* active = room->active.data();
  const size_t activeCount = room->active.size();
#if defined(__x86_64__)
  const uint8_t* end = g_HasAvx2 ? CheckRecordsAvx2(ctx, vars, active, activeCount, earlier)
                                 : CheckRecords(ctx, vars, active, activeCount, earlier);
#else
  const uint8_t* end = CheckRecords(ctx, vars, active, activeCount, earlier);
#endif
  if (!end) return false;
  // The inputs and the random state end the state.
  const RandomTail random = RandomTailOf(Random_State());
  if (size_t(buffer + size - end) != inputs + kRandomBytes || (inputs && std::memcmp(end, rs.previous_inputs.data(), inputs)) ||
      std::memcmp(end + inputs, random.words, kRandomBytes) != 0)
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
  const uint32_t writtenBy = ids ? OwnStateSerial(buffer, size, ids, idsSize, rs.previous_inputs.size()) : 0;
  if (writtenBy == 0) {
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
  g_SoftDestroyFrame = frame;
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
  // Two nulls past the listed ones: the record loop looks two entries ahead.
  found.assign(idList.size() + 2, nullptr);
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
  const InOrderRun run = MatchInOrder(active, activeCount, listed, listedCount, foundAt);
  size_t next = run.matched;  // the next listed id
  bool inOrder = true;  // every managed instance so far was the next listed one
  for (size_t k = run.stop; k < activeCount; ++k) {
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
    else if (!((inst->iflags & kInstTimedDestroy) && inst->destroy_frame <= frame)) unlisted.push_back(inst);
  }
  const bool forced = !unlisted.empty();
  for (CInstance* inst : unlisted) ForceDestroy(inst);
  unlisted.clear();

  // Only while nothing has changed an instance since the save: every listed instance is still
  // there and none had to go.
  const bool allFound = (inOrder && next == listedCount) || std::find(found.data(), foundEnd, nullptr) == foundEnd;
  if (asSaved && !forced && ids && allFound) {
    ctx.confirmedBy = g_SaveSerial;
    ctx.writtenBy = writtenBy;
  }
  const int32_t n = in.Get<int32_t>();
  const int32_t internal = InternalObject();
  auto readNew = [&] {
    CInstance* inst = Room_AddInstance(internal, 0, 0);
    if (inst) Snapshot_ReadInstance(ctx, in, inst, true);
  };
  if (!ids) {
    for (int32_t i = 0; i < n; ++i) readNew();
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
    const int32_t* heldOn = held.heldOn.data();
    CInstance* const* listedInstances = found.data();
    const size_t listedInstanceCount = idList.size();
    const ListedRecords listedRecords{room, listedInstances, heldOn, listedInstanceCount, internal};
#if defined(__x86_64__)
    if (g_HasAvx2) ReadListedRecordsAvx2(ctx, in, listedRecords);
    else ReadListedRecords(ctx, in, listedRecords);
#else
    ReadListedRecords(ctx, in, listedRecords);
#endif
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
  ReadRandom(in, &Random_State());
  return true;
}

bool CompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) {
  if (!data || size <= 0) return false;
  uLongf bound = compressBound(uLong(size));
  uint8_t* block = AllocGameStateBuffer(int32_t(bound));
  if (compress2(block, &bound, data, uLong(size), Z_DEFAULT_COMPRESSION) != Z_OK || bound == 0) {
    FreeGameStateBuffer(block);
    return false;
  }
  *out = block;
  *outSize = int32_t(bound);
  return true;
}

bool DecompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) {
  if (!data || size <= 0) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  std::vector<uint8_t> result;
  uint8_t chunk[16384];
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = uInt(size);
  int rc = Z_OK;
  // A packed state is at most a few MB; refuse anything that unpacks past 1 GB.
  constexpr size_t kMaxUnpacked = size_t(1) << 30;
  while (rc == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    result.insert(result.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (result.size() > kMaxUnpacked) rc = Z_MEM_ERROR;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || result.empty()) return false;
  *outSize = int32_t(result.size());
  *out = AllocGameStateBuffer(*outSize);
  std::memcpy(*out, result.data(), result.size());
  return true;
}

void Snapshot_Summary(const uint8_t* buffer, int32_t size) {
  LogConsole* c = DebugOutputConsole();
  StateReader in(buffer, size > 0 ? size_t(size) : 0);
  const uint64_t frame = in.Get<uint64_t>();
  const int32_t roomIndex = in.Get<int32_t>();
  c->Output("** state summary **\n");
  c->Output("current frame: %d, current room: %d\n", int32_t(frame), roomIndex);
  c->Output("size: %d bytes\n\n", size);
  std::vector<CInstance*> list;
  Snapshot_ReadDetachedInstances(in, &list);
  c->Output("number of instances: %d\n", int32_t(list.size()));
  for (CInstance* inst : list)
    c->Output("- %s, x: %4f, y: %4f\n", Object_GetName(inst->object_index), double(inst->x), double(inst->y));
  c->Output("\n");
  c->Output("\ninput data:\n");
  const size_t inputs = Rollback_State().previous_inputs.size();
  std::string line;
  char hex[8];
  for (size_t i = 0; i < inputs; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", in.Get<uint8_t>());
    line += hex;
  }
  c->Write((line + "\n").c_str());
  RandomState r{};
  ReadRandom(in, &r);
  c->Output("random state:\n");
  c->Output("seed: %d\n", int32_t(r.seed));
  c->Output("index: %d\n", int32_t(r.index));
  line = "state: ";
  for (uint32_t w : r.state) {
    char word[16];
    std::snprintf(word, sizeof word, "%04x ", w);
    line += word;
  }
  c->Write((line + "\n").c_str());
  Snapshot_FreeDetached(&list);
}

bool LogGameState(const char*, const uint8_t* buffer, int32_t size) {
  LogConsole* c = DebugOutputConsole();
  c->Output("--------------------------\n");
  Snapshot_Summary(buffer, size);
  c->Output("\n");
  std::string line;
  char hex[8];
  for (int32_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", buffer[i]);
    line += hex;
    if ((i + 1) % 32 == 0) {
      line += "\n";
      c->Write(line.c_str());
      line.clear();
    }
  }
  c->Write(line.c_str());
  c->Output("\n--------------------------\n");
  return false;
}
