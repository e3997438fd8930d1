// The generational garbage collector: the managed-object slot table, the write barrier with one
// remembered set per generation, the five generation records, the driver GC_Collect with its
// incremental marking slices, the dispose pass, the bitmap sweep, compaction with promotion, and
// the keep-alive root that holds objects native code refers to.
//
// Invariants: every collectable object has a slot (its bit in the mark bitmap) from the moment it
// is registered until it is released; while a collection is in progress no slot of its sweep range
// is handed out, so objects made between marking slices are never met by that sweep. Generation k's
// remembered set holds the objects of generation k that older objects refer to, and the older
// objects that refer to generations younger than k. Automatic collections never collect
// generation 4. The VM stack is never scanned: the collector runs only between frames.
//
// Threading: the table, the barrier, the sets and the collector belong to the main thread. A call
// of the slot allocator or the barrier from another thread is reported on the debug console; the
// sanitizer build then aborts (it is a data race, never performed). Only ThreadFree-style clearing
// may run elsewhere.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "value/value.h"

using RememberedSet = CHashMap<CScriptObject*, CScriptObject*>;


struct GCGeneration {
  RememberedSet* remembered = nullptr;
  CScriptObject** roots = nullptr;
  int32_t rootCount = 0;
  int32_t rootCapacity = 0;
  int32_t lowestSlot = 2147483647;
  int32_t highestSlot = -1;
  int32_t lastCollectionFrame = -1;
  int32_t baselineMarked = 0;
  int32_t baselineReleased = 0;
  int32_t marked = 0;
  int32_t released = 0;
  float baselineRatio = 4096.0f;
  int64_t traversalTime = 0;
};

GCGeneration& GC_Generation(int32_t generation);

// The managed-object slot table.
struct GlobalObjectTable {
  CScriptObject** slots = nullptr;
  int32_t capacity = 0;
  int32_t liveCount = 0;
  int32_t hint = 0;
  int32_t* freeRanges = nullptr;  // [first, last] pairs used as a stack
  int32_t freeRangeCount = 0;     // i32 values in use
  int32_t freeRangeRoom = 0;      // i32 values allocated: grows with use, up to 2 x capacity
};
GlobalObjectTable& GlobalObjectTable_Get();
// Stores the object in a free slot outside the sweep range and registers it in the allocation
// generation (generation, birth pass, the generation record's slot range). Returns the slot.
// (Declared also in script_object.h.)
// Empties a slot: entry null, [slot, slot] pushed, hint lowered, live count − 1.
void GC_ReleaseSlot(int32_t slot);

// The main-thread rule. The first thread that asks (the process's main thread at start-up) is it.
void GC_SetMainThread();
bool GC_IsMainThread();
// Reports a call off the main thread; aborts in the sanitizer build.
void GC_ThreadSafetyError(const char* what);

// Write barrier: GC_WriteBarrier and its slow path are in value/gc_hooks.h.
void GC_UntrackObject(CScriptObject* object);
// Drops the barrier's memory of its last recording (objects were recycled or sets emptied).
void GC_BarrierForget();
bool GC_InRememberedSet(int32_t generation, CScriptObject* object);

// Mark list.
void GC_RememberObject(CScriptObject* object, bool force);
void GC_RememberValue(const RValue* cell);

// Driver and operations.
void GC_Collect(int32_t generation);
void GC_CollectAll();
void GC_ResetGenerations();
void GC_ReleaseGlobals();
// Releases one object at once on the main thread (slot emptied first).
void GC_FreeObject(CScriptObject* object, bool keepMap);
// The global object: generation 4 and entered in generation 4's set, so collections of 4 start
// from it. `forget` is called by GC_ReleaseGlobals so its owner drops its pointer.
void GC_SetGlobalObject(CScriptObject* object, void (*forget)());
CScriptObject* GC_GlobalObject();
// Runs dispose methods (kind-6 method cells) through this hook; null: found but never called.
using GCDisposeCallFn = void (*)(CScriptObject* dying, RValue* disposeCell);
void GC_SetDisposeCaller(GCDisposeCallFn fn);
// The default call: the method with the dying object (or the method's bound struct) as self, the
// dying object as other, no arguments; the result dropped.
void GC_CallDispose(CScriptObject* dying, RValue* disposeCell);

// The state behind the gc_* built-ins.
void GC_RequestCollect();  // gc_collect
void GC_Enable(bool on);
bool GC_IsEnabled();
void GC_SetTargetFrameTime(int64_t microseconds);  // negative as 0
int64_t GC_GetTargetFrameTime();
struct GCStats {
  int64_t objectsTouched, objectsCollected, traversalTime, collectionTime;
  int32_t gcFrame, generationCollected, numGenerations;
  int64_t objectsInGeneration[kGCGenerationCount];
};
GCStats GC_GetStats();
// "MultithreadGCOn"/"MultithreadGCOff": takes effect at the next collection's end of marking.
void GC_SetMultithreadRequest(bool on);
bool GC_Multithreaded();

// The keep-alive root: a generation-4 object whose map holds every object native code keeps alive.
// Instances (thousands of them) are kept instead on a list linked through their own freeNext and
// freePrev, which an instance uses for nothing else, so that keeping one costs no set entry.
struct CKeepAliveObject : CScriptObject {
  RememberedSet* kept = nullptr;
  CScriptObject* instances = nullptr;  // first kept instance
  CKeepAliveObject();
  // Takes every instance off the list (the root is going).
  void DropInstances();
  void DeleteThis(int flags) override;
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
};
// The root; null before GC_CreateKeepAliveRoot and after GC_ReleaseGlobals.
CKeepAliveObject* GC_KeepAliveRoot();
// How often the collector's globals were released (GC_ReleaseGlobals), and the kept-alive objects
// with them. An object kept alive under the count that stands is still there; its slot is no such
// test, as compaction moves objects to lower slots.
uint32_t GC_GlobalsReleased();
// Makes the root (once) and stores it in the global object's "@@ObjectContainer@@".
CKeepAliveObject* GC_CreateKeepAliveRoot();
void GC_AddKeepAlive(CScriptObject* object);
void GC_RemoveKeepAlive(CScriptObject* object);
// Whether the root keeps the object alive.
bool GC_IsKeptAlive(const CScriptObject* object);
// Physics-body destroy hook for instances leaving the map. The runner leaves it unset: an instance
// releases its body when destroyed or collected, and a room's physics world frees its bodies.
using GCBodyDestroyFn = void (*)(CScriptObject* instance);
void GC_SetBodyDestroyHook(GCBodyDestroyFn fn);

// Tests: live objects per generation counted over the table, and the mark list length.
int32_t GC_CountGeneration(int32_t generation);

// ---------------------------------------------------------------------------------------------
// Deferred release (gc_release.cpp). In multithreaded mode the sweep clears a dead object's weak
// references and slot on the main thread and defers the rest to the release thread, which clears
// the objects' variables in batches. Strings and arrays met there are not released on that thread:
// their cells go to the decref list, which the main thread drains after the batch has finished.
// Array objects wait on the list until that drain (their items are among those cells). The batch
// counters (posted, finished) are the only synchronisation; the main thread touches the lists only
// while finished >= posted.
struct DecRefList {
  RValue** cells = nullptr;
  uint8_t* returnFlags = nullptr;  // 1: a pool cell, given back to the pool after the drain
  int32_t capacity = 0;
  int32_t count = 0;
  RValue* chainHead = nullptr;  // released non-string cells of variable maps, for the pool
  RValue* chainTail = nullptr;
  CScriptObject** arrays = nullptr;
  int32_t arrayCapacity = 0;
  int32_t arrayCount = 0;
};
DecRefList* GC_DecRefList();
void DecRefList_AddValue(DecRefList* list, RValue* cell, bool returnFlag);
void DecRefList_AddArray(DecRefList* list, CScriptObject* arrayObject);
// A pool cell already released and reset on the release thread, handed back to the pool later.
void DecRefList_ChainCell(DecRefList* list, RValue* cell);
// Main thread, only while the release thread is idle: returned objects to the free lists, the
// queued cells released, the waiting array objects deleted.
void DecRefList_Process();
// Main thread: releases a list's queued cells (pool cells go back to the pool), then deletes its
// array objects, and empties it (its storage stays for reuse). Every cell is released before any
// array record goes, so cells may name the records of arrays on the same list.
void DecRefList_Drain(DecRefList* list);
// Frees a list's storage (a list of the caller's own, drained first).
void DecRefList_FreeStorage(DecRefList* list);
// True when the release thread has finished every posted batch.
bool GC_ReleaseIdle();
// Spins until the release thread is idle, then drains the decref list.
void GC_WaitForRelease();
// Whether the sweep hands this object to the release thread (classes whose clearing touches only
// the object itself); others are released at once even in multithreaded mode.
bool GC_CanDefer(const CScriptObject* object);
// Sweep side: weak references cleared and slot emptied here; the rest on the release thread.
void GC_DeferRelease(CScriptObject* object);
// Posts the deferred objects as one batch; false (and collection time 0) when there is nothing.
bool GC_PostReleaseBatch();
// Microseconds the release thread spent on its last batch (0 after a sweep that posted nothing).
int32_t GC_CollectionTime();
void GC_SetCollectionTime(int32_t microseconds);
int32_t GC_PostedBatches();
int32_t GC_FinishedBatches();
// Tests: holds the release thread before its next batch (the batch stays posted).
void GC_HoldReleaseThread(bool hold);
