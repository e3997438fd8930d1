// Hooks into the garbage collector used by the cell operations (value/gc.h has the rest).
//
// The write barrier's common case (nothing is marking and the owner is no older than what it
// now refers to, on the main thread) is decided inline at the call site; only the rest reaches
// the collector.
#pragma once

#include <cstdint>

#include "value/script_object.h"

inline constexpr int32_t kGCGenerationCount = 5;
inline constexpr int32_t kGCNoGeneration = 5;

struct GCState {
  bool enabled = true;
  bool forceRequest = false;
  int32_t requestedGeneration = -1;
  int32_t currentGeneration = 0;
  int32_t collectionState = 0;  // 0 idle, 1 marking, 2 finished with dispose calls
  int32_t frameCounter = 0;
  int32_t lastCollected = 0;
  bool statisticsValid = false;
  int64_t targetFrameTime = 100;
  uint32_t passNumber = 1;
  int32_t collectingGeneration = kGCNoGeneration;
  int32_t allocationGeneration = 0;
  int32_t sweepLowest = 0;
  int32_t sweepHighest = 0;  // highest slot + 1
  bool headless = false;  // "-headless": GC_CollectAll does nothing
};
inline constexpr int32_t kGCIdle = 0;
inline constexpr int32_t kGCMarking = 1;
inline constexpr int32_t kGCDisposed = 2;

// The collector's state (value/gc.cpp runs it). Constant-initialised, so the inline barrier
// reads it with no guard and no call.
inline GCState& GC_State() {
  static constinit GCState state;
  return state;
}
// "MAIN" in the main thread's copy (GC_SetMainThread). Plain TLS in the initial-exec model, so
// reading it is one load, not a call (the value library is never in a dlopen'ed module).
inline constexpr int32_t kGCMainThreadMarker = 0x4D41494E;
inline int32_t& GC_ThreadMarker() {
  static __thread int32_t marker __attribute__((tls_model("initial-exec"))) = 0;
  return marker;
}
// The top of the container stack (null when empty); only GC_PushContainer / GC_PopContainer
// write it.
inline CScriptObject*& GC_ContainerTopSlot() {
  static constinit CScriptObject* top = nullptr;
  return top;
}

// Owner named by the top of the container stack (the object whose variable is being written).
inline CScriptObject* GC_ContainerTop() { return GC_ContainerTopSlot(); }

// Records that `owner` now refers to `obj`: remembered sets and incremental-marking queue.
void GC_WriteBarrierImpl(CScriptObject* owner, CScriptObject* obj);
__attribute__((always_inline)) inline void GC_WriteBarrier(CScriptObject* owner, CScriptObject* obj) {
  if (GC_ThreadMarker() == kGCMainThreadMarker &&
      (!owner || !obj || (owner->generation <= obj->generation && GC_State().collectionState != kGCMarking)))
    return;
  GC_WriteBarrierImpl(owner, obj);
}

// Overwriting the last reference to `obj` with undefined asks for a collection of its generation.
void GC_RequestGenerationOf(CScriptObject* obj);
