#include "value/script_object.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/mem_internal.h"
#include "value/name_table.h"
#include "value/script_object_internal.h"

int32_t g_DisposeVarId = -1;
// Set by every game's start and end.
bool g_GameRunning = false;

namespace {

// Set from the code chunk by every load.
uint32_t g_InitialVariableCount = 0;

// ---------------------------------------------------------------------------------------------
// Cell pool: 1,048,608-byte blocks carved into 65,535 cells from the first 16-byte boundary 32
// bytes in. Free cells link through their first 8 bytes. The sanitizer build gives every cell its
// own block so that use after release is seen.

struct CellPool {
  std::mutex lock;
  RValue* locked = nullptr;    // filled by carving, under the lock
  RValue* unlocked = nullptr;  // refilled by releases on the main thread, and the carved chain once taken from
  void* blocks = nullptr;
  uint32_t inUse = 0;
  uint32_t freeCells = 0;
};

CellPool& Pool() {
  // Pooled memory, reused across games; it holds no game state itself.
  static CellPool* p = new CellPool;
  return *p;
}

#ifndef RUNNER_SANITIZE
constexpr size_t kPoolBlockBytes = 1048608;
constexpr uint32_t kCellsPerBlock = 65535;

inline RValue*& NextOf(RValue* c) { return *reinterpret_cast<RValue**>(c); }

void Carve(CellPool& p) {
  auto* block = static_cast<uint8_t*>(value_mem::Alloc(kPoolBlockBytes));
  std::memset(block, 0x78, kPoolBlockBytes);
  *reinterpret_cast<void**>(block) = p.blocks;
  p.blocks = block;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + 32 + 15) & ~uintptr_t(15);
  auto* cells = reinterpret_cast<RValue*>(start);
  for (uint32_t i = kCellsPerBlock; i-- > 0;) {
    NextOf(&cells[i]) = p.locked;
    p.locked = &cells[i];
  }
  p.freeCells += kCellsPerBlock;
}
#endif

// ---------------------------------------------------------------------------------------------
// Plain structs with their inline cells: 1 MiB blocks carved into equal pieces, without the
// allocator's per-block header (a struct is mostly small: the header would be a fifth of it).
// Pieces are reused, never given back. The sanitizer build allocates each one on its own.

constexpr size_t kStructBytes = sizeof(CScriptObject) + sizeof(InlineVarBlock);
static_assert(kStructBytes % alignof(CScriptObject) == 0, "pieces stay aligned");
static_assert(sizeof(CScriptObject) % 8 == 0 && sizeof(CScriptObject) / 8 < 256, "inlineAt counts words");

#ifndef RUNNER_SANITIZE
constexpr size_t kStructBlockBytes = 1u << 20;
// Pooled memory, reused across games; it holds no game state itself.
void* g_StructPieces = nullptr;  // given-back pieces, linked through their first word
uint8_t* g_StructNext = nullptr;
uint8_t* g_StructEnd = nullptr;
#endif

void* TakeStructPiece() {
#ifdef RUNNER_SANITIZE
  return value_mem::Alloc(kStructBytes);
#else
  if (void* p = g_StructPieces) {
    g_StructPieces = *static_cast<void**>(p);
    return p;
  }
  if (size_t(g_StructEnd - g_StructNext) < kStructBytes) {
    auto* block = static_cast<uint8_t*>(value_mem::Alloc(kStructBlockBytes));
    g_StructNext = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
    g_StructEnd = block + kStructBlockBytes;
  }
  void* p = g_StructNext;
  g_StructNext += kStructBytes;
  return p;
#endif
}

void GiveStructPiece(void* p) {
#ifdef RUNNER_SANITIZE
  value_mem::Free(p);
#else
  *static_cast<void**>(p) = g_StructPieces;
  g_StructPieces = p;
#endif
}

// ---------------------------------------------------------------------------------------------
// Free lists and hooks.

// Pooled memory, reused across games.
CScriptObject* g_FreeLists[OBJECT_KIND_COUNT] = {};

// The resolvers and the property reader, installed at start-up: the same for every game. The
// resolvers' epoch only moves.
NameToSlotFn g_FindSlot = nullptr;
NameToSlotFn g_GetOrAddSlot = nullptr;
static uint64_t g_ResolverEpoch = 0;  // moves with each resolver set
PropertyReadFn g_PropertyReader = nullptr;

// Without the VM's name maps (value-only programs) names resolve through the name table alone.
int32_t TableScan(const char* name) {
  for (uint32_t i = 0; i < NameTable_Count(); ++i)
    if (std::strcmp(NameTable_Get(i), name) == 0) return int32_t(i);
  return -1;
}

// The table's entries by text, so that a name met again is one probe, not a scan of every name
// (objects made in the millions add their properties by name). A hit is checked against the table,
// which may have been emptied and refilled since; a miss is confirmed by the scan.
struct NameIndex {
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> entries;
  uint32_t indexed = 0;  // entries below this were taken in
};

int32_t TableFind(const char* name) {
  static NameIndex index;
  const uint32_t n = NameTable_Count();
  if (n < index.indexed) {  // emptied
    index.entries.clear();
    index.indexed = 0;
  }
  for (; index.indexed < n; ++index.indexed)
    if (const char* text = NameTable_Get(index.indexed)) index.entries.emplace(text, index.indexed);  // first wins
  const auto it = index.entries.find(std::string_view(name));
  if (it != index.entries.end() && it->second < n && std::strcmp(NameTable_Get(it->second), name) == 0)
    return 100000 + int32_t(it->second);
  const int32_t i = TableScan(name);
  if (i < 0) return -1;
  index.entries.insert_or_assign(std::string(name), uint32_t(i));
  return 100000 + i;
}
int32_t TableGetOrAdd(const char* name) {
  const int32_t s = TableFind(name);
  return s >= 0 ? s : 100000 + NameTable_Add(StrDup(name));
}

inline void ReleaseCell(RValue* c) {
  RValue_Free(c);
  RValue_SetUndefined(c);
  CellPool_Give(c);
}

inline void InitCell(RValue* c, uint32_t kind) {
  c->v64 = 0;
  c->flags = 0;
  c->kind = kind;
}

}  // namespace

RValue* CellPool_Take() {
  CellPool& p = Pool();
#ifdef RUNNER_SANITIZE
  ++p.inUse;
  return static_cast<RValue*>(value_mem::Alloc(sizeof(RValue)));
#else
  RValue* c = p.unlocked;
  if (c) {
    p.unlocked = NextOf(c);
  } else {
    std::lock_guard<std::mutex> g(p.lock);
    if (!p.locked) Carve(p);
    c = p.locked;
    // The rest of the chain moves to the main thread's list, in the same order: the next takes
    // (a load makes thousands of maps' cells in a row) need no lock.
    p.unlocked = NextOf(c);
    p.locked = nullptr;
  }
  --p.freeCells;
  ++p.inUse;
  return c;
#endif
}

void CellPool_Give(RValue* cell) {
  if (!cell) return;
  CellPool& p = Pool();
  --p.inUse;
#ifdef RUNNER_SANITIZE
  value_mem::Free(cell);
#else
  NextOf(cell) = p.unlocked;
  p.unlocked = cell;
  ++p.freeCells;
#endif
}

uint32_t CellPool_InUse() { return Pool().inUse; }
uint32_t CellPool_Free() { return Pool().freeCells; }


void ScriptObject_SetNameResolver(NameToSlotFn find, NameToSlotFn getOrAdd) {
  g_FindSlot = find;
  g_GetOrAddSlot = getOrAdd;
  ++g_ResolverEpoch;
}
int32_t ScriptObject_FindSlot(const char* name) {
  if (!name) return -1;
  return g_FindSlot ? g_FindSlot(name) : TableFind(name);
}
int32_t ScriptObject_FindSlotCached(const char* name, SlotCache* cache) {
  // The resolver's change counts as a change of the names (its epoch in the top bits).
  const uint64_t now = NameTable_Epoch() | (g_ResolverEpoch << 48);
  if (cache->epoch != now) {
    cache->slot = ScriptObject_FindSlot(name);
    cache->epoch = now;
  }
  return cache->slot;
}
int32_t ScriptObject_GetOrAddSlot(const char* name) {
  if (!name) return -1;
  return g_GetOrAddSlot ? g_GetOrAddSlot(name) : TableGetOrAdd(name);
}
uint32_t ScriptObject_InitialVariableCount() { return g_InitialVariableCount; }
void ScriptObject_SetInitialVariableCount(uint32_t count) { g_InitialVariableCount = count; }

void ScriptObject_SetGameRunning(bool running) { g_GameRunning = running; }

void ScriptObject_SetPropertyReader(PropertyReadFn fn) { g_PropertyReader = fn; }

// ---------------------------------------------------------------------------------------------
// Objects.

namespace {
const CScriptObject* g_CellWatched = nullptr;
}  // namespace

void ScriptObject_WatchCells(CScriptObject* object) {
  g_CellWatched = object;
  ++ScriptObject_CellEpoch();
}

void CScriptObject::CellsMayMove() const {
  if (this == g_CellWatched) ++ScriptObject_CellEpoch();
}

CScriptObject::~CScriptObject() {
  CellsMayMove();
  // Deleted outside a collection (an instance at a room's end), it leaves no remembered-set entry
  // behind: the next collection of an older generation read it.
  if (flags & kObjectRemembered) GC_UntrackObject(this);
  GC_FreeObjectSlot(slot);
  slot = -1;
  if (VarMap* map = varMap) {
    for (int i = 0; i < map->capacity(); ++i)
      if (map->slots()[i].hash != 0) ReleaseVarCell(map->slots()[i].value);
    delete map;
    varMap = nullptr;
  } else {
    for (uint32_t i = 0, n = uint32_t(OwnVarCount()); i < n; ++i) RValue_Free(&Inline()->cells[i]);
  }
  inlineUse = 0;
  if (values) {
    for (uint32_t i = 0; i < capacity; ++i) RValue_Free(&values[i]);
    value_mem::Free(values);
    values = nullptr;
  }
  value_mem::Free(weakRefs);
  weakRefs = nullptr;
  weakRefCount = varCount = capacity = 0;
  prototype = nullptr;
}

void CScriptObject::Init(CScriptObject* object, uint32_t count, uint32_t defKind) {
  new (object) CScriptObject(count, defKind);
}

CScriptObject* CScriptObject::Alloc(uint32_t count, uint32_t defKind, int32_t objectKind) {
  CScriptObject* o = nullptr;
  CScriptObject*& head = g_FreeLists[uint32_t(objectKind) % OBJECT_KIND_COUNT];
  if (head) {
    o = head;
    head = o->freeNext;
    if (head) head->freePrev = nullptr;
    o->varCount = count;
    if (o->capacity < count) o->capacity = count;
    o->freeNext = o->freePrev = nullptr;
    o->prototype = nullptr;
    o->defaultKind = defKind;
  } else {
    // Plain structs carry their first variables inline.
    const bool withInline = objectKind == OBJECT_KIND_STRUCT;
    o = static_cast<CScriptObject*>(withInline ? TakeStructPiece() : value_mem::Alloc(sizeof(CScriptObject)));
    Init(o, count, defKind);
    o->inlineAt = withInline ? uint8_t(sizeof(CScriptObject) / 8) : 0;
  }
  o->objectKind = objectKind;
  o->flags = kObjectExtensible;
  o->slot = GC_AllocObjectSlot(o);  // also the generation and birth pass
  return o;
}

void CScriptObject::DeleteThis(int deleteFlags) {
  const bool piece = inlineAt != 0;  // only Alloc's plain structs have inline cells here
  this->~CScriptObject();
  if (!(deleteFlags & 1)) return;
  if (piece) GiveStructPiece(this);
  else value_mem::Free(this);
}

uint32_t CScriptObject::InlineOrder(int8_t* order) const {
  // Robin Hood insertion of the ids, in the order they were made, into 8 slots (the capacity a map
  // of so few entries has), then the slots read in order.
  const uint32_t n = uint32_t(OwnVarCount());
  if (n == 0) return 0;
  const InlineVarBlock* b = Inline();
  if (n == 1) {
    order[0] = 0;
    return 1;
  }
  int8_t slots[8];
  for (int8_t& s : slots) s = -1;
  auto home = [b](int8_t e) { return int(VarMap::HashOf(uint32_t(b->ids[e])) & 7u); };
  for (uint32_t e = 0; e < n; ++e) {
    int8_t carried = int8_t(e);
    int i = home(carried), dist = 0;
    while (slots[i] >= 0) {
      const int d = (8 - home(slots[i]) + i) & 7;
      if (d < dist) {
        const int8_t t = slots[i];
        slots[i] = carried;
        carried = t;
        dist = d;
      }
      i = (i + 1) & 7;
      ++dist;
    }
    slots[i] = carried;
  }
  uint32_t k = 0;
  for (int8_t s : slots)
    if (s >= 0) order[k++] = s;
  return k;
}

void CScriptObject::MakeMap() {
  const uint32_t n = uint32_t(OwnVarCount());
  VarMap* map = new VarMap(8);
  InlineVarBlock* b = Inline();
  for (uint32_t i = 0; i < n; ++i) map->Insert(uint32_t(b->ids[i]), &b->cells[i]);
  varMap = map;
  inlineUse = 0;
}

VarMap* CScriptObject::EnsureMap() {
  if (!Map()) varMap = new VarMap(8);
  return varMap;
}

void CScriptObject::ReleaseVarCell(RValue* c) {
  if (IsInlineCell(c)) {
    RValue_Free(c);
    RValue_SetUndefined(c);
  } else {
    ReleaseCell(c);
  }
}

bool CScriptObject::RemoveVar(int32_t id) {
  CellsMayMove();
  if (varMap) {
    RValue** cell = varMap->FindValue(uint32_t(id));
    if (!cell) return false;
    RValue* c = *cell;
    varMap->Remove(uint32_t(id));
    ReleaseVarCell(c);
    return true;
  }
  RValue* c = InlineVar(id);
  if (!c) return false;
  InlineVarBlock* b = Inline();
  const uint32_t n = uint32_t(OwnVarCount());
  if (c != &b->cells[n - 1]) {
    // Moving a later variable down would move a cell that code may still hold: the map takes
    // the cells where they are instead.
    MakeMap();
    return RemoveVar(id);
  }
  RValue_Free(c);
  RValue_SetUndefined(c);
  inlineUse = uint8_t((n - 1) | kInlineMapMade);
  return true;
}

RValue* CScriptObject::NewCell(int32_t id) {
  if (!varMap) {
    if (inlineAt) {
      const uint32_t n = uint32_t(OwnVarCount());
      if (n < kInlineVars) {
        InlineVarBlock* b = Inline();
        b->ids[n] = id;
        InitCell(&b->cells[n], defaultKind);
        inlineUse = uint8_t((n + 1) | kInlineMapMade);
        return &b->cells[n];
      }
      MakeMap();
    } else {
      varMap = new VarMap(8);
    }
  }
  RValue* c = CellPool_Take();
  InitCell(c, defaultKind);
  varMap->Insert(uint32_t(id), c);
  return c;
}

RValue* CScriptObject::GetOrAddVar(int32_t id) {
  if (varMap) {
    if (RValue** c = varMap->FindValue(uint32_t(id))) return *c;
  } else if (RValue* c = InlineVar(id)) {
    return c;
  }
  return NewCell(id);
}

RValue* CScriptObject::FindVar(int32_t id) {
  // Fast path: an own variable in its home slot that is not an object (so not a property).
  if (const VarMap* map = varMap) {
    const VarMap::Slot& home = map->slots()[VarMap::HashOf(uint32_t(id)) & uint32_t(map->mask())];
    if (home.key == uint32_t(id) && home.hash != 0 && home.value->kind != VALUE_OBJECT) return home.value;
  } else if (RValue* c = InlineVar(id); c && c->kind != VALUE_OBJECT) {
    return c;
  }
  return FindVarSlow(id);
}

RValue* CScriptObject::FindVarSlow(int32_t id) {
  RValue* cell = OwnVar(id);
  for (CScriptObject* o = prototype; !cell && o; o = o->prototype) cell = o->OwnVar(id);
  if (!cell) return NewCell(id);
  // A bound property reads as its current value (a temporary cell).
  if (cell->kind == VALUE_OBJECT && cell->obj && cell->obj->objectKind == OBJECT_KIND_PROPERTY && g_PropertyReader)
    return g_PropertyReader(cell, this);
  return cell;
}

void CScriptObject::Free(bool keepMap) {
  ClearWeakRefs();
  ClearVars(keepMap, nullptr);
}

void CScriptObject::ThreadFree(bool keepMap, DecRefList* list) { ClearVars(keepMap, list); }

void CScriptObject::ClearWeakRefs() {
  for (uint32_t i = 0; i < weakRefCount; ++i)
    if (weakRefs[i] && weakRefs[i]->objectKind == OBJECT_KIND_WEAKREF)
      static_cast<CWeakRefObject*>(weakRefs[i])->target = nullptr;
  value_mem::Free(weakRefs);
  weakRefs = nullptr;
  weakRefCount = 0;
}

RValue* CScriptObject::GetDisposeMethod() {
  if (!g_GameRunning || g_DisposeVarId < 0) return nullptr;
  RValue* c = (values && uint32_t(g_DisposeVarId) < capacity) ? &values[g_DisposeVarId] : OwnVar(g_DisposeVarId);
  return c && RValue_GetKind(c) != VALUE_UNSET ? c : nullptr;
}

void CScriptObject::AddWeakRef(CScriptObject* weakRef) {
  auto** grown = static_cast<CScriptObject**>(
      MemoryManager::ReAlloc(weakRefs, sizeof(CScriptObject*) * (weakRefCount + 1)));
  if (!grown) return;
  weakRefs = grown;
  weakRefs[weakRefCount++] = weakRef;
  GC_WriteBarrier(this, weakRef);
}

void CScriptObject::ClearVars(bool keepMap, DecRefList* list) {
  CellsMayMove();
  if (values) {
    for (uint32_t i = 0; i < capacity; ++i) RValue_Clear(&values[i]);
    value_mem::Free(values);
    values = nullptr;
  }
  varCount = capacity = 0;
  // On the release thread: strings and arrays are released by the main thread, and the pool takes
  // cells back only there. Inline cells are only emptied (the main thread drains them before it
  // recycles the object).
  auto release = [this, list](RValue* c) {
    const bool inlineCell = IsInlineCell(c);
    if (!list) {
      if (inlineCell) {
        RValue_Free(c);
        RValue_SetUndefined(c);
      } else {
        ReleaseCell(c);
      }
      return;
    }
    const uint32_t k = RValue_GetKind(c);
    if (k == VALUE_STRING || k == VALUE_ARRAY) {
      DecRefList_AddValue(list, c, !inlineCell);
    } else {
      RValue_Free(c);
      RValue_SetUndefined(c);
      if (!inlineCell) DecRefList_ChainCell(list, c);
    }
  };
  // A kept map is an empty one of 8 slots; an object with inline cells keeps it as an empty
  // inline form instead, which reads as the same map.
  bool kept = false;
  if (VarMap* map = varMap) {
    for (int i = 0; i < map->capacity(); ++i)
      if (map->slots()[i].hash != 0) release(map->slots()[i].value);
    kept = keepMap && map->capacity() <= 8;
    if (kept && !inlineAt) {
      map->Clear();
    } else {
      delete map;
      varMap = nullptr;
    }
  } else {
    for (uint32_t i = 0, n = uint32_t(OwnVarCount()); i < n; ++i) release(&Inline()->cells[i]);
    kept = keepMap && HasMap();
  }
  inlineUse = kept && !varMap ? kInlineMapMade : 0;
  prototype = nullptr;
}

void CScriptObject::CopyVarsFrom(const CScriptObject* source, bool merge) {
  if (!source || !source->HasMap() || source == this) return;
  CellsMayMove();
  if (!merge || !HasMap()) {
    // The destination's old variables are released with their map rather than leaked.
    if (VarMap* map = varMap) {
      for (int i = 0; i < map->capacity(); ++i)
        if (map->slots()[i].hash != 0) ReleaseVarCell(map->slots()[i].value);
      delete map;
      varMap = nullptr;
    } else {
      for (uint32_t i = 0, n = uint32_t(OwnVarCount()); i < n; ++i) RValue_Free(&Inline()->cells[i]);
    }
    inlineUse = 0;
    varMap = new VarMap(8);
  }
  VarMap* map = Map();
  GC_PushContainer(this);
  source->ForEachVar([&](uint32_t key, RValue* value) {
    RValue* c = CellPool_Take();
    InitCell(c, VALUE_UNDEFINED);
    RValue_Assign(c, value);
    if (RValue** old = map->FindValue(key)) {
      ReleaseVarCell(*old);
      map->Remove(key);
    }
    map->Insert(key, c);
  });
  GC_PopContainer();
}

// ---------------------------------------------------------------------------------------------
// Names and setters.

RValue* CScriptObject::VarByName(const char* name) {
  const int32_t id = ScriptObject_GetOrAddSlot(name);
  if (id < 0) return nullptr;
  if (values && uint32_t(id) < capacity) return &values[id];
  return VarSlot(id);
}

RValue* CScriptObject::FindVarByName(const char* name) const {
  const int32_t id = ScriptObject_FindSlot(name);
  if (id < 0) return nullptr;
  if (values && uint32_t(id) < capacity) return &values[id];
  return OwnVar(id);
}

bool CScriptObject::HasVarByName(const char* name) const {
  const int32_t id = ScriptObject_FindSlot(name);
  const RValue* c = id >= 0 ? OwnVar(id) : nullptr;
  return c && RValue_GetKind(c) != VALUE_UNSET;
}

RValue* CScriptObject::SetterCell(int32_t id) {
  if (!(flags & kObjectExtensible) || id < 0) return nullptr;
  RValue* c = (values && uint32_t(id) < capacity) ? &values[id] : VarSlot(id);
  RValue_Free(c);
  return c;
}

RValue* CScriptObject::AddObject(int32_t id, CScriptObject* object, uint32_t f) {
  RValue* c = SetterCell(id);
  if (!c) return nullptr;
  c->obj = object;
  c->flags = f;
  c->kind = VALUE_OBJECT;
  if (object) GC_WriteBarrier(this, object);
  return c;
}
RValue* CScriptObject::AddBool(int32_t id, bool b) {
  RValue* c = SetterCell(id);
  if (c) c->val = b ? 1.0 : 0.0, c->flags = 0, c->kind = VALUE_BOOL;
  return c;
}
RValue* CScriptObject::AddInt(int32_t id, int32_t v, uint32_t f) {
  RValue* c = SetterCell(id);
  if (c) c->val = double(v), c->flags = f, c->kind = VALUE_REAL;
  return c;
}
RValue* CScriptObject::AddReal(int32_t id, double v) {
  RValue* c = SetterCell(id);
  if (c) c->val = v, c->flags = 0, c->kind = VALUE_REAL;
  return c;
}
RValue* CScriptObject::AddInt64(int32_t id, int64_t v, uint32_t f) {
  RValue* c = SetterCell(id);
  if (c) c->v64 = v, c->flags = f, c->kind = VALUE_INT64;
  return c;
}
RValue* CScriptObject::AddString(int32_t id, const char* text) {
  RValue* c = SetterCell(id);
  if (c) {
    c->kind = VALUE_UNDEFINED;
    SetValueString(c, text);
  }
  return c;
}
RValue* CScriptObject::AddPtr(int32_t id, void* p, uint32_t f) {
  RValue* c = SetterCell(id);
  if (c) c->ptr = p, c->flags = f & ~kValueOwned, c->kind = VALUE_PTR;
  return c;
}
RValue* CScriptObject::AddNull(int32_t id, uint32_t f) {
  RValue* c = SetterCell(id);
  if (c) c->v64 = 0, c->flags = f, c->kind = VALUE_NULL;
  return c;
}
RValue* CScriptObject::AddRef(int32_t id, int64_t ref) {
  RValue* c = SetterCell(id);
  if (c) c->v64 = ref, c->flags = 0, c->kind = VALUE_REF;
  return c;
}
RValue* CScriptObject::SetVarById(int32_t id, const RValue* value, uint32_t f) {
  if (!(flags & kObjectExtensible) || id < 0) return nullptr;
  RValue* c = (values && uint32_t(id) < capacity) ? &values[id] : VarSlot(id);
  // Only a collectable value takes the write barrier, whose owner is the container on top.
  const bool barrier = Kind_IsCollectable(RValue_GetKind(value));
  if (barrier) GC_PushContainer(this);
  RValue_Assign(c, value);
  c->flags = f;
  if (barrier) GC_PopContainer();
  return c;
}

#define BY_NAME(call)                                   \
  if (!(flags & kObjectExtensible)) return nullptr;     \
  const int32_t id = ScriptObject_GetOrAddSlot(name);   \
  return call;

RValue* CScriptObject::AddObject(const char* name, CScriptObject* object, uint32_t f) { BY_NAME(AddObject(id, object, f)) }
RValue* CScriptObject::AddBool(const char* name, bool b) { BY_NAME(AddBool(id, b)) }
RValue* CScriptObject::AddInt(const char* name, int32_t v, uint32_t f) { BY_NAME(AddInt(id, v, f)) }
RValue* CScriptObject::AddReal(const char* name, double v) { BY_NAME(AddReal(id, v)) }
RValue* CScriptObject::AddInt64(const char* name, int64_t v) { BY_NAME(AddInt64(id, v, 0)) }
RValue* CScriptObject::AddString(const char* name, const char* text) { BY_NAME(AddString(id, text)) }
RValue* CScriptObject::AddPtr(const char* name, void* p) { BY_NAME(AddPtr(id, p, 0)) }
RValue* CScriptObject::AddNull(const char* name, uint32_t f) { BY_NAME(AddNull(id, f)) }
RValue* CScriptObject::AddRef(const char* name, int64_t ref) { BY_NAME(AddRef(id, ref)) }
RValue* CScriptObject::AddValue(const char* name, const RValue* value, uint32_t f) { BY_NAME(SetVarById(id, value, f)) }
#undef BY_NAME

// ---------------------------------------------------------------------------------------------
// Release and free lists.

uint32_t ScriptObject_FreeListLength(int32_t objectKind) {
  uint32_t n = 0;
  for (CScriptObject* o = g_FreeLists[uint32_t(objectKind) % OBJECT_KIND_COUNT]; o; o = o->freeNext) ++n;
  return n;
}

void ScriptObject_PushFree(CScriptObject* object) {
#ifdef RUNNER_SANITIZE
  // Every object is its own allocation here, so that a use after release is seen.
  object->DeleteThis(1);
  return;
#endif
  CScriptObject*& head = g_FreeLists[uint32_t(object->objectKind) % OBJECT_KIND_COUNT];
  object->freePrev = nullptr;
  object->freeNext = head;
  if (head) head->freePrev = object;
  head = object;
}

void CSequenceBaseObject::DeleteThis(int flags) {
  this->~CSequenceBaseObject();
  if (flags & 1) ::operator delete(this);
}

void CSequenceBaseObject::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CSequenceBaseObject::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

bool CSequenceBaseObject::HasChangedSince(int32_t stamp) {
  if (refreshStamp < SequenceStampCounter()) {
    RefreshChangeStamp();
    refreshStamp = SequenceStampCounter();
  }
  return stamp < changeStamp;
}

