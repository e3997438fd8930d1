#include "value/script_object.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/mem_internal.h"
#include "value/name_table.h"

int32_t g_DisposeVarId = -1;
bool g_GameRunning = false;
uint32_t g_InitialVariableCount = 0;
int32_t SequenceStampCounter = 1;

namespace {

// ---------------------------------------------------------------------------------------------
// Cell pool: 1,048,608-byte blocks carved into 65,535 cells from the first 16-byte boundary 32
// bytes in. Free cells link through their first 8 bytes. The sanitizer build gives every cell its
// own block so that use after release is seen.

constexpr size_t kPoolBlockBytes = 1048608;
constexpr uint32_t kCellsPerBlock = 65535;

struct CellPool {
  std::mutex lock;
  RValue* locked = nullptr;    // filled by carving, under the lock
  RValue* unlocked = nullptr;  // refilled by releases on the main thread
  void* blocks = nullptr;
  uint32_t inUse = 0;
  uint32_t freeCells = 0;
};

CellPool& Pool() {
  static CellPool* p = new CellPool;
  return *p;
}

inline RValue*& NextOf(RValue* c) { return *reinterpret_cast<RValue**>(c); }

#ifndef RUNNER_SANITIZE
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
// Free lists and hooks.

CScriptObject* g_FreeLists[OBJECT_KIND_COUNT] = {};

NameToSlotFn g_FindSlot = nullptr;
NameToSlotFn g_GetOrAddSlot = nullptr;
PropertyReadFn g_PropertyReader = nullptr;

// Without the VM's name maps (value-only programs) names resolve through the name table alone.
int32_t TableFind(const char* name) {
  for (uint32_t i = 0; i < NameTable_Count(); ++i)
    if (std::strcmp(NameTable_Get(i), name) == 0) return 100000 + int32_t(i);
  return -1;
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
    p.locked = NextOf(c);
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
}
int32_t ScriptObject_FindSlot(const char* name) {
  if (!name) return -1;
  return g_FindSlot ? g_FindSlot(name) : TableFind(name);
}
int32_t ScriptObject_GetOrAddSlot(const char* name) {
  if (!name) return -1;
  return g_GetOrAddSlot ? g_GetOrAddSlot(name) : TableGetOrAdd(name);
}
void ScriptObject_SetPropertyReader(PropertyReadFn fn) { g_PropertyReader = fn; }

// ---------------------------------------------------------------------------------------------
// Objects.

CScriptObject::~CScriptObject() {
  GC_FreeObjectSlot(slot);
  slot = -1;
  if (map) {
    for (int i = 0; i < map->capacity(); ++i)
      if (map->slots()[i].hash != 0) ReleaseCell(map->slots()[i].value);
    delete map;
    map = nullptr;
  }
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
    o = static_cast<CScriptObject*>(value_mem::Alloc(sizeof(CScriptObject)));
    Init(o, count, defKind);
  }
  o->objectKind = objectKind;
  o->flags = kObjectExtensible;
  o->slot = GC_AllocObjectSlot(o);  // also the generation and birth pass
  return o;
}

void CScriptObject::DeleteThis(int deleteFlags) {
  this->~CScriptObject();
  if (deleteFlags & 1) value_mem::Free(this);
}

RValue* CScriptObject::NewCell(int32_t id) {
  if (!map) map = new VarMap(8);
  RValue* c = CellPool_Take();
  c->v64 = 0;
  c->flags = 0;
  c->kind = defaultKind;
  map->Insert(uint32_t(id), c);
  return c;
}

RValue* CScriptObject::GetOrAddVar(int32_t id) {
  if (map)
    if (RValue** c = map->FindValue(uint32_t(id))) return *c;
  return NewCell(id);
}

RValue* CScriptObject::FindVar(int32_t id) {
  // Fast path: an own variable in its home slot that is not an object (so not a property).
  if (map) {
    const VarMap::Slot& home = map->slots()[VarMap::HashOf(uint32_t(id)) & uint32_t(map->mask())];
    if (home.key == uint32_t(id) && home.hash != 0 && home.value->kind != VALUE_OBJECT) return home.value;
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
  if (values) {
    for (uint32_t i = 0; i < capacity; ++i) RValue_Clear(&values[i]);
    value_mem::Free(values);
    values = nullptr;
  }
  varCount = capacity = 0;
  if (map) {
    for (int i = 0; i < map->capacity(); ++i) {
      if (map->slots()[i].hash == 0) continue;
      RValue* c = map->slots()[i].value;
      if (!list) {
        ReleaseCell(c);
        continue;
      }
      // On the release thread: strings and arrays are released by the main thread, and the pool
      // takes cells back only there.
      const uint32_t k = RValue_GetKind(c);
      if (k == VALUE_STRING || k == VALUE_ARRAY) {
        DecRefList_AddValue(list, c, true);
      } else {
        RValue_Free(c);
        RValue_SetUndefined(c);
        DecRefList_ChainCell(list, c);
      }
    }
    if (keepMap && map->capacity() <= 8) {
      map->Clear();
    } else {
      delete map;
      map = nullptr;
    }
  }
  prototype = nullptr;
}

void CScriptObject::CopyVarsFrom(const CScriptObject* source, bool merge) {
  if (!source || !source->map) return;
  if (!merge || !map) {
    // The destination's old variables are released with their map rather than leaked.
    if (map) {
      for (int i = 0; i < map->capacity(); ++i)
        if (map->slots()[i].hash != 0) ReleaseCell(map->slots()[i].value);
      delete map;
    }
    map = new VarMap(8);
  }
  GC_PushContainer(this);
  const VarMap& src = *source->map;
  for (int i = 0; i < src.capacity(); ++i) {
    const auto& s = src.slots()[i];
    if (s.hash == 0) continue;
    RValue* c = CellPool_Take();
    c->v64 = 0;
    c->flags = 0;
    c->kind = VALUE_UNDEFINED;
    RValue_Assign(c, s.value);
    if (RValue** old = map->FindValue(s.key)) {
      ReleaseCell(*old);
      map->Remove(s.key);
    }
    map->Insert(s.key, c);
  }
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
  GC_PushContainer(this);
  RValue_Assign(c, value);
  c->flags = f;
  GC_PopContainer();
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
  if (refreshStamp < SequenceStampCounter) {
    RefreshChangeStamp();
    refreshStamp = SequenceStampCounter;
  }
  return stamp < changeStamp;
}

