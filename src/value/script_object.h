// Script objects: the base of everything script code can hold as a struct or method value
// (plain structs, instances, method objects, accessor pairs, bound properties, arrays' collectable
// objects, weak references, native holders). An object holds its variables as value cells
// addressed by variable id (a slot, vm/variable_names.h) in an id-keyed map whose cells come from
// one pool of 16-byte cells, a prototype link for look-ups, a class name, the struct runtime's
// three property handlers, its weak references and the collector's bookkeeping.
//
// Invariants: a read (FindVar) walks the prototype chain and, when no object of the chain holds
// the id, creates the variable on the object that was asked, never on a prototype; a write
// (GetOrAddVar) only ever touches the object's own map. New cells take the object's default kind
// (unset for most objects) and flags 0. Setters refuse (null) on a non-extensible object.
// Plain structs, accessor pairs and bound properties are recycled through per-kind free lists.
//
// Slots, the write barrier and release belong to the collector (value/gc.h).
//
// Threading: objects, maps and setters belong to the main thread; the cell pool's locked list may
// be refilled from other threads.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "value/value.h"

struct CScriptObject;
struct DecRefList;  // the collector's deferred-release list (value/gc.h)

// Object kinds.
enum : int32_t {
  OBJECT_KIND_STRUCT = 0,
  OBJECT_KIND_INSTANCE = 1,
  OBJECT_KIND_ACCESSOR = 2,
  OBJECT_KIND_METHOD = 3,
  OBJECT_KIND_PROPERTY = 4,
  OBJECT_KIND_ARRAY = 5,
  OBJECT_KIND_WEAKREF = 6,
  OBJECT_KIND_NATIVE_HOLDER = 7,
  OBJECT_KIND_SEQUENCE = 8,
  OBJECT_KIND_SEQUENCE_INSTANCE = 9,
  OBJECT_KIND_SEQUENCE_TRACK = 10,
  OBJECT_KIND_ANIMCURVE = 11,
  OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
  OBJECT_KIND_ANIMCURVE_POINT = 13,
  OBJECT_KIND_KEYFRAME_STORE = 14,
  OBJECT_KIND_KEYFRAME = 15,
  OBJECT_KIND_KEYFRAME_DATA = 16,
  OBJECT_KIND_SEQUENCE_EVAL_NODE = 18,
  OBJECT_KIND_NINESLICE = 20,
  OBJECT_KIND_AUDIO_BUS = 26,
  OBJECT_KIND_AUDIO_EFFECT = 27,
  OBJECT_KIND_NATIVE_STRUCT = 29,
  OBJECT_KIND_COUNT = 30,
};

// Object flags.
inline constexpr uint32_t kObjectExtensible = 1;
inline constexpr uint32_t kObjectDisposeOwned = 2;
inline constexpr uint32_t kObjectConstructor = 4;
inline constexpr uint32_t kObjectQueued = 16;
inline constexpr uint32_t kObjectRemembered = 32;

// The id-keyed variable map: hash (id + 1) & 0x7FFFFFFF.
using VarMap = CHashMap<uint32_t, RValue*, CHashMapPlusOneKey>;

// Plain objects made by Alloc, and instances, keep their first kInlineVars variables inside their
// own allocation (right after a plain object; in the record of an instance), in the order they were
// made (no map, no pooled cells: a small struct is one block). One more variable, or a reader asking for the map (Map()), moves them into a full
// map whose entries point at the same cells, so a cell never moves while its variable lives. A map
// built from the inline cells has the slots, order and growth the map would have had all along.
inline constexpr uint32_t kInlineVars = 2;
struct InlineVarBlock {
  int32_t ids[kInlineVars];
  RValue cells[kInlineVars];
};

// Property handlers of the struct runtime.
using PropGetFn = void (*)(CScriptObject* object, RValue* out, const char* name);
using PropDeleteFn = void (*)(CScriptObject* object, RValue* result, const char* name, bool strict);
using PropDefineFn = int (*)(CScriptObject* object, const char* name, RValue* descriptor, bool throwIt);
// An object's three handlers, as one shared table (few distinct sets exist).
struct PropHandlers {
  PropGetFn get;
  PropDeleteFn remove;
  PropDefineFn define;
};

struct CScriptRoot {
  virtual ~CScriptRoot() = default;
  virtual RValue* FindVar(int32_t id) = 0;
  virtual RValue* GetOrAddVar(int32_t id) = 0;
};

struct CScriptObject : CScriptRoot {
  RValue* values = nullptr;           // dense cells ("Array" elements objects only)
  CScriptObject* freeNext = nullptr;  // free list link; an instance's keep-alive link (value/gc.h)
  CScriptObject* freePrev = nullptr;  // free list link; a locals object's enclosing scope; as freeNext
  CScriptObject* prototype = nullptr;
  const char* className = nullptr;
  const PropHandlers* handlers = nullptr;  // the struct runtime's property handlers, or none
  CScriptObject** weakRefs = nullptr;
  uint32_t weakRefCount = 0;
  uint32_t varCount = 0;
  uint32_t flags = kObjectExtensible;
  uint32_t capacity = 0;
  uint32_t markPass = 0;
  int32_t slot = -1;
  // What a variable look-up reads (the map, the kind, the inline use, then the inline block) sits
  // together at the end: 56 bytes, one or two cache lines per plain struct.
  VarMap* varMap = nullptr;           // the full map; see Map() and kInlineVars
  uint32_t defaultKind = VALUE_UNSET;
  // Small fields packed into one word (kinds and generations are small numbers).
  int8_t objectKind = OBJECT_KIND_STRUCT;
  int8_t generation = 0;
  // Where the inline cells sit, in 8-byte words from the object's start (0: none); set by Alloc
  // (kept through recycling) or by the class that holds the block.
  uint8_t inlineAt = 0;
  uint8_t inlineUse = 0;  // inline cells in use, | kInlineMapMade; meaningful while varMap is null

  CScriptObject() = default;
  CScriptObject(uint32_t count, uint32_t defKind) : varCount(count), capacity(count), defaultKind(defKind) {}
  ~CScriptObject() override;

  // The ten operations.
  virtual void DeleteThis(int flags);
  RValue* FindVar(int32_t id) override;
  RValue* GetOrAddVar(int32_t id) override;
  virtual int Mark(uint8_t* bitmap, int32_t bits);
  virtual int MarkThisOnly(uint8_t* bitmap, int32_t bits);
  virtual int MarkChildren(uint8_t* bitmap, int32_t bits);
  virtual void Free(bool keepMap);
  virtual void ThreadFree(bool keepMap, DecRefList* list);
  virtual void ClearWeakRefs();
  virtual RValue* GetDisposeMethod();

  // Allocation: from the kind's free list, else new; then registered (slot, generation, flags 1).
  static CScriptObject* Alloc(uint32_t varCount, uint32_t defaultKind, int32_t objectKind);
  // Initialises raw or recycled memory as a plain object (no registration).
  static void Init(CScriptObject* object, uint32_t varCount, uint32_t defaultKind);

  // The variable map. Map() moves inline variables into a full map first; it is null exactly when
  // the object has no map (no variable made since the last clear that dropped it).
  static constexpr uint8_t kInlineMapMade = 0x80;  // inlineUse: variables exist (inline or not)
  bool HasMap() const { return varMap != nullptr || (inlineUse & kInlineMapMade) != 0; }
  VarMap* Map() {
    if (!varMap && (inlineUse & kInlineMapMade)) MakeMap();
    return varMap;
  }
  const VarMap* Map() const { return const_cast<CScriptObject*>(this)->Map(); }
  // Map(), made empty when there is none.
  VarMap* EnsureMap();
  // The number of own variables (the map's count).
  int32_t OwnVarCount() const {
    return varMap ? varMap->count() : int32_t(inlineUse & ~kInlineMapMade);
  }
  // Calls fn(id, cell) for each own variable in the map's slot order, inline ones included,
  // without making a map; fn must not add or remove variables.
  template <typename Fn>
  void ForEachVar(Fn&& fn) const {
    if (varMap) {
      const VarMap::Slot* s = varMap->slots();
      for (int i = 0, n = varMap->capacity(); i < n; ++i)
        if (s[i].hash != 0) fn(s[i].key, s[i].value);
      return;
    }
    int8_t order[kInlineVars];
    const uint32_t n = InlineOrder(order);
    auto* b = const_cast<InlineVarBlock*>(Inline());
    for (uint32_t i = 0; i < n; ++i) fn(uint32_t(b->ids[order[i]]), &b->cells[order[i]]);
  }
  // Whether cell is one of this object's inline cells (never given to the cell pool).
  bool IsInlineCell(const RValue* cell) const {
    if (!inlineAt) return false;
    const RValue* c = Inline()->cells;
    return cell >= c && cell < c + kInlineVars;
  }
  // Removes an own variable, releasing its value and cell; false when there is none.
  bool RemoveVar(int32_t id);

  // Variable access.
  RValue* VarSlot(int32_t id) { return GetOrAddVar(id); }
  RValue* OwnVar(int32_t id) const {  // own map only, no insertion
    if (!varMap) return InlineVar(id);
    // Most ids sit in their home slot (the hash is one-to-one): try it before the probe loop.
    const VarMap* map = varMap;
    const VarMap::Slot* s = map->slots();
    const uint32_t h = VarMap::HashOf(uint32_t(id));
    const VarMap::Slot& home = s[h & uint32_t(map->mask())];
    if (home.hash == h && home.key == uint32_t(id)) return home.value;
    const int i = map->FindIndex(uint32_t(id));
    return i >= 0 ? s[i].value : nullptr;
  }
  // An inline variable (varMap null), or null.
  RValue* InlineVar(int32_t id) const {
    static_assert(kInlineVars == 2, "the look-up below is unrolled");
    const uint32_t n = inlineUse & ~kInlineMapMade;
    auto* b = const_cast<InlineVarBlock*>(Inline());
    if (n > 0 && b->ids[0] == id) return &b->cells[0];
    if (n > 1 && b->ids[1] == id) return &b->cells[1];
    return nullptr;
  }
  RValue* VarByName(const char* name);
  RValue* FindVarByName(const char* name) const;
  bool HasVarByName(const char* name) const;  // own map, kind not unset

  // Typed setters: null without effect when the object is not extensible.
  RValue* AddObject(int32_t id, CScriptObject* object, uint32_t flags);
  RValue* AddBool(int32_t id, bool b);
  RValue* AddInt(int32_t id, int32_t v, uint32_t flags = 0);
  RValue* AddReal(int32_t id, double v);
  RValue* AddInt64(int32_t id, int64_t v, uint32_t flags = 0);
  RValue* AddString(int32_t id, const char* text);
  RValue* AddPtr(int32_t id, void* p, uint32_t flags = 0);
  RValue* AddNull(int32_t id, uint32_t flags);
  RValue* AddRef(int32_t id, int64_t ref);
  RValue* SetVarById(int32_t id, const RValue* value, uint32_t flags = 0);
  RValue* AddObject(const char* name, CScriptObject* object, uint32_t flags);
  RValue* AddBool(const char* name, bool b);
  RValue* AddInt(const char* name, int32_t v, uint32_t flags);
  RValue* AddReal(const char* name, double v);
  RValue* AddInt64(const char* name, int64_t v);
  RValue* AddString(const char* name, const char* text);
  RValue* AddPtr(const char* name, void* p);
  RValue* AddNull(const char* name, uint32_t flags);
  RValue* AddRef(const char* name, int64_t ref);
  RValue* AddValue(const char* name, const RValue* value, uint32_t flags);

  // Clears every variable; keepMap keeps an emptied map of 8 slots or fewer. Clears the prototype.
  void ClearVars(bool keepMap, DecRefList* list);
  // Copies the source's map entries (new cells); merge keeps the destination's other entries.
  void CopyVarsFrom(const CScriptObject* source, bool merge);
  // Registers a weak reference on this object (the array grows by one).
  void AddWeakRef(CScriptObject* weakRef);
  // Gives an object built outside Alloc inline cells: block must lie inside the object's own
  // record, within 2,040 bytes of its start, 8-byte aligned. Only before its first variable.
  void UseInlineBlock(InlineVarBlock* block) {
    inlineAt = uint8_t((reinterpret_cast<char*>(block) - reinterpret_cast<char*>(this)) / 8);
  }

 private:
  InlineVarBlock* Inline() { return reinterpret_cast<InlineVarBlock*>(reinterpret_cast<char*>(this) + inlineAt * 8u); }
  const InlineVarBlock* Inline() const {
    return reinterpret_cast<const InlineVarBlock*>(reinterpret_cast<const char*>(this) + inlineAt * 8u);
  }
  // The inline variables' indices in the order an 8-slot map holding them lists them; the count.
  uint32_t InlineOrder(int8_t* order) const;
  void MakeMap();
  void CellsMayMove() const;
  void ReleaseVarCell(RValue* cell);
  RValue* NewCell(int32_t id);
  __attribute__((noinline)) RValue* FindVarSlow(int32_t id);
  RValue* SetterCell(int32_t id);
};

// Cell pool.
RValue* CellPool_Take();
void CellPool_Give(RValue* cell);  // to the unlocked list (main thread)
uint32_t CellPool_InUse();
uint32_t CellPool_Free();

// The objects on a kind's free list (tests).
uint32_t ScriptObject_FreeListLength(int32_t objectKind);
// Releases an object at once (value/gc.h GC_FreeObject after dropping it from the remembered
// sets): plain objects go to their kind's free list, method objects are deleted, other classes
// decide in Free.
void ScriptObject_Release(CScriptObject* object);
// Pushes a cleared object on its kind's free list (the collector's release).
void ScriptObject_PushFree(CScriptObject* object);

// The container stack of the write barrier: the object whose variable is being written.
void GC_PushContainer(CScriptObject* object);
void GC_PopContainer();  // never below empty
CScriptObject* GC_ContainerStackTop();
int32_t GC_ContainerDepth();

// Slot table (value/gc.h): a slot for a new object, registered in the allocation generation, and
// the release of a slot.
int32_t GC_AllocObjectSlot(CScriptObject* object);
void GC_FreeObjectSlot(int32_t slot);
CScriptObject* GC_SlotObject(int32_t slot);

// Hooks the VM fills: names to variable ids, and the read of a bound property (a temporary cell
// holding its current value).
using NameToSlotFn = int32_t (*)(const char* name);
void ScriptObject_SetNameResolver(NameToSlotFn find, NameToSlotFn getOrAdd);
int32_t ScriptObject_FindSlot(const char* name);
// The slot of a fixed name a hot path reads ("length" of a method), looked up again only after
// the names or the resolver changed.
struct SlotCache {
  uint64_t epoch = 0;
  int32_t slot = -1;
};
int32_t ScriptObject_FindSlotCached(const char* name, SlotCache* cache);
int32_t ScriptObject_GetOrAddSlot(const char* name);
using PropertyReadFn = RValue* (*)(RValue* propertyCell, CScriptObject* self);
void ScriptObject_SetPropertyReader(PropertyReadFn fn);
// The variable count new objects get (the game's initial locals count).
uint32_t ScriptObject_InitialVariableCount();
// Set from the variable chunk's instance count when a game loads.
void ScriptObject_SetInitialVariableCount(uint32_t count);
// Dying structs' "@@Dispose@@" methods run only while the game runs: the runner sets this when the
// first room starts and clears it when the game ends, restarts or is told to quit.
void ScriptObject_SetGameRunning(bool running);

// The weak reference (object kind 6; made with its "ref" property by vm/gc_managed.h): the target
// is cleared when the target dies; a weak reference that dies first leaves its target's list.
struct CWeakRefObject : CScriptObject {
  CScriptObject* target = nullptr;  // not traced by marking
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  void ClearWeakRefs() override;
};

// The cell epoch behind the globals cache. One object's cells may be held by readers between
// look-ups (the globals object: the VM keeps
// its cells by variable id). The epoch goes up whenever that object loses or replaces a variable,
// is cleared or destroyed, or another object is watched, so a holder drops pointers taken under an
// older epoch; otherwise a cell never moves while its variable lives (see kInlineVars). Main
// thread only; starts at 1.
void ScriptObject_WatchCells(CScriptObject* object);
inline uint64_t& ScriptObject_CellEpoch() {
  static constinit uint64_t epoch = 1;
  return epoch;
}

// Starts at 1 and only grows; main thread only. Constant-initialised: read inline without a guard.
// Stamps are only compared with each other, so the counter goes on across games.
inline int32_t& SequenceStampCounter() {
  static constinit int32_t counter = 1;
  return counter;
}

// The base of every sequence struct (sequences, tracks, curves, keyframes and their data, nodes).
// A construction and every MarkChanged take the current SequenceStampCounter() value as the object's
// change stamp and then advance the counter; containers raise their stamp from their children in
// RefreshChangeStamp, which HasChangedSince runs at most once per counter value. Stamps compare as
// signed integers. The constructor registers the object with the collector (its slot).
struct CSequenceBaseObject : CScriptObject {
  int32_t changeStamp = 0;   // counter value at the last change of this object or its contents
  int32_t refreshStamp = 0;  // counter value at which RefreshChangeStamp last ran

  // Inline: loads make millions of sequence objects.
  CSequenceBaseObject() {
    slot = GC_AllocObjectSlot(this);
    changeStamp = refreshStamp = SequenceStampCounter()++;
  }
  void DeleteThis(int flags) override;  // objects are made with new
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  virtual void RefreshChangeStamp() {}  // slot 10: containers raise changeStamp from children
  virtual bool HasChangedSince(int32_t stamp);  // slot 11
  virtual void MarkChanged() { changeStamp = SequenceStampCounter()++; }  // slot 12
};
// The base of the sequence objects whose fields keep where their cache-line layouts put them (the
// base object was 24 bytes larger). Keys and key data, made in the millions by a load, take the
// plain base.
struct CSequenceLaidOutObject : CSequenceBaseObject {
  uint8_t reservedLayout[24] = {};
};
