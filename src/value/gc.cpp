/*
 * Runs a generational, incremental mark-and-sweep collector for script objects, all registered in
 * one slot table. GC_AllocObjectSlot enters an object there and widens its generation's slot
 * range. GC_Collect picks a generation and calls MarkSweep, which works through the mark list in
 * timed slices, runs dispose methods, then sweeps the range, compacts and promotes. The write
 * barrier records references from older to younger objects in the remembered sets, which serve as
 * the roots. Between slices the phase, pass number and sweep range stay in GC_State, so allocation
 * and barrier can respect a collection that is half done.
 */
#include "value/gc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "value/gc_hooks.h"
#include "value/mem_internal.h"
#include "value/method_object.h"
#include "value/script_object_internal.h"


namespace {

// Null until GC_CreateKeepAliveRoot and again after GC_ReleaseGlobals; adding a keep-alive does
// nothing while it is null.
CKeepAliveObject* KeepAliveRoot = nullptr;
uint32_t g_GCGlobalsReleased = 0;
// Process-wide: the main thread is set once.
bool g_MainThreadSet = false;

GCGeneration g_Generations[kGCGenerationCount];
bool g_GenerationsMade = false;

GlobalObjectTable g_Table;

// pointer is read as an RValue cell when valueEntry is nonzero and as an object otherwise. force
// lets an object older than the collected generation be marked.
struct MarkEntry {
  void* pointer;
  uint8_t valueEntry;
  uint8_t force;
};
// A queue that outlives a slice: entries before g_MarkRead are done, and marking an object appends
// what it refers to. Objects listed here carry kObjectQueued, so whoever drops entries must clear
// that flag.
std::vector<MarkEntry> g_MarkList;
size_t g_MarkRead = 0;
// Set by MarkSweep just before one Mark call and consumed by CScriptObject::Mark, so it applies to
// that object and not to its children.
bool g_ForceFlag = false;
int32_t g_ObjectsMarked = 0;

// One bit per table slot, set when the object there is marked. Slot 37 is bit 5 of word 1.
std::vector<uint32_t> g_Bitmap;
int32_t g_SliceStartWords = 0;
int64_t g_PrevLiveCount = -1;
float g_NewObjectRate = 0.0f;

std::vector<CScriptObject*> g_ContainerStack;

// The barrier's memory of its last recording: container c is in the sets from barrierLowest up,
// and object o in its own generation's set. Valid while no entry has left any set since
// (g_SetEpoch counts removals); stores in a loop into one container then skip the hash sets.
uint32_t g_SetEpoch = 1;
// Starts unequal to g_SetEpoch, so nothing is taken as already recorded before the first
// recording.
uint32_t g_BarrierEpoch = 0;
CScriptObject* g_BarrierContainer = nullptr;
int32_t g_BarrierLowest = 0;
CScriptObject* g_BarrierObject = nullptr;
inline void SetsLoseEntries() { ++g_SetEpoch; }

bool g_MultithreadRequested = true;
// The mode in force. A new request is copied here by MarkSweep only once the release thread is
// idle.
bool g_Multithreaded = true;

CScriptObject* g_GlobalObject = nullptr;
void (*g_ForgetGlobal)() = nullptr;
GCDisposeCallFn g_DisposeCaller = nullptr;
GCBodyDestroyFn g_BodyDestroy = nullptr;

// Made at process start, on the main thread.
struct Startup {
  Startup() {
    GC_SetMainThread();
    GlobalObjectTable& t = g_Table;
    t.capacity = 128;
    t.slots = static_cast<CScriptObject**>(std::calloc(size_t(t.capacity), sizeof(CScriptObject*)));
    t.freeRanges = static_cast<int32_t*>(std::calloc(size_t(t.capacity) * 2, sizeof(int32_t)));
    t.freeRangeRoom = t.capacity * 2;
    t.freeRanges[0] = 0;
    t.freeRanges[1] = 127;
    // Counts values, not ranges: each free range takes two, its first and last slot.
    t.freeRangeCount = 2;
  }
  // The table stays until the process ends: objects still registered stay reachable for leak checks.
} g_Startup;

void MakeGenerations() {
  if (g_GenerationsMade) return;
  g_GenerationsMade = true;
  for (GCGeneration& g : g_Generations) g.remembered = new RememberedSet(16);
}

inline void CheckMainThread(const char* what) {
  if (GC_ThreadMarker() != kGCMainThreadMarker) GC_ThreadSafetyError(what);
}

// The range is half-open, and 0 to 0 means that no sweep is pending.
inline bool InSweepRange(int32_t slot) { return slot >= GC_State().sweepLowest && slot < GC_State().sweepHighest; }

// More room for the free-range stack, up to two values per slot; false when there is none.
__attribute__((noinline)) bool GrowRanges() {
  GlobalObjectTable& t = g_Table;
  if (t.freeRangeRoom >= t.capacity * 2) return false;
  // After the table has grown from 128 to 192 slots, a room of 256 becomes min(512, 384) = 384.
  const int32_t room = std::min(std::max(t.freeRangeRoom * 2, 256), t.capacity * 2);
  auto* grown = static_cast<int32_t*>(std::realloc(t.freeRanges, sizeof(int32_t) * size_t(room)));
  if (!grown) return false;
  t.freeRanges = grown;
  t.freeRangeRoom = room;
  return true;
}

inline void PushRange(int32_t first, int32_t last) {
  GlobalObjectTable& t = g_Table;
  if (t.freeRangeCount + 2 > t.freeRangeRoom && !GrowRanges()) {
    // The stack holds room for capacity pairs; past that, drop the oldest pair (a hint only).
    std::memmove(t.freeRanges, t.freeRanges + 2, sizeof(int32_t) * size_t(t.freeRangeCount - 2));
    // The dropped slots are not lost: the scans in AllocSlotSlow still find them.
    t.freeRangeCount -= 2;
  }
  t.freeRanges[t.freeRangeCount++] = first;
  t.freeRanges[t.freeRangeCount++] = last;
}

// Ranges only widen here; compaction and GC_ResetGenerations narrow them. An object outside its
// generation's range could be missed by the sweep, so each change of slot or generation needs this
// call.
void WidenRecord(int32_t generation, int32_t slot) {
  if (generation < 0 || generation >= kGCGenerationCount) return;
  GCGeneration& r = g_Generations[generation];
  if (slot < r.lowestSlot) r.lowestSlot = slot;
  if (slot > r.highestSlot) r.highestSlot = slot;
}

void RebuildSet(RememberedSet* set, int capacity) {
  SetsLoseEntries();
  std::vector<CScriptObject*> live;
  live.reserve(size_t(set->count()));
  // The entries are copied out first because Init starts the set afresh.
  set->ForEach([&](CScriptObject* k, CScriptObject*) { live.push_back(k); });
  set->Init(capacity);
  for (CScriptObject* o : live) set->Insert(o, o);
}

void EmptySet(RememberedSet* set) {
  SetsLoseEntries();
  // Keeps the capacity for the next fill; ShrinkSparseSets trims it later if it stays sparse.
  const int cap = set->capacity() > 0 ? set->capacity() : 16;
  set->Init(cap);
}

// Comparing with the pass number spares a walk that clears old marks: raising the number unmarks
// every object at once.
inline bool MarkedThisPass(const CScriptObject* o) { return o->markPass == GC_State().passNumber; }

void PushMark(void* p, bool value, bool force) { g_MarkList.push_back(MarkEntry{p, uint8_t(value), uint8_t(force)}); }


inline void SetBit(int32_t slot, int32_t bits) {
  if (slot >= 0 && slot < bits && size_t(slot >> 5) < g_Bitmap.size()) g_Bitmap[size_t(slot >> 5)] |= 1u << (slot & 31);
}
// A slot beyond the bitmap reads as unmarked.
inline bool TestBit(int32_t slot) {
  return size_t(slot >> 5) < g_Bitmap.size() && (g_Bitmap[size_t(slot >> 5)] >> (slot & 31)) & 1u;
}

bool IsRecycledKind(const CScriptObject* o) {
  const int32_t k = o->objectKind;
  return k == OBJECT_KIND_STRUCT || k == OBJECT_KIND_ACCESSOR || k == OBJECT_KIND_PROPERTY;
}

// Choice of the next generation after a collection of c.
void ChooseNext(int32_t c) {
  GCGeneration& r = g_Generations[c];
  int32_t next = 0;
  // A small, quick collection, with at most 200 marked and a time of at most 500, goes back to
  // generation 0.
  if (!(r.marked <= 200 && r.traversalTime <= 500)) {
    bool escalate = false;
    const int32_t baseLive = r.baselineMarked - r.baselineReleased;
    // Escalates when the survivors have more than doubled since the baseline: 300 marked and 200
    // released gave 100, so 500 marked and 250 released, 250 survivors, goes over the limit.
    if (baseLive > 0 && float(r.marked - r.released) / float(baseLive) > 2.0f) {
      escalate = true;
    } else if (c < 3 && r.marked > 0) {
      const float ratio = float(r.released) / float(r.marked);
      if (r.baselineRatio == 0.0f) {
        escalate = true;
      } else if (r.baselineRatio > 0.0f) {
        // The yield has fallen below half the baseline, such as 0.24 against 0.5. The baseline
        // grows by a tenth each time, so an unchanged yield leads to an escalation in the end.
        if (ratio < 4.0f && ratio / r.baselineRatio < 0.5f) escalate = true;
        r.baselineRatio *= 1.1f;
      }
    } else if (c == 1 || c == 2) {
      // Reached only when nothing was marked, so the time alone was over its limit; it is compared
      // with that of the next younger generation.
      const GCGeneration& p = g_Generations[c - 1];
      if (p.traversalTime > 0 && float(double(r.traversalTime) / double(p.traversalTime)) > 2.0f) escalate = true;
    }
    if (escalate) {
      next = c + 1;
      if (next >= 4) {
        // Generation 3 is the oldest one chosen automatically. Escalating from there repeats it
        // and takes its present marked count as the new baseline.
        next = 3;
        g_Generations[3].baselineMarked = g_Generations[3].marked;
      }
    }
  }
  GC_State().currentGeneration = next;
}

void ShrinkSparseSets(int32_t upTo) {
  for (int32_t i = 0; i < upTo; ++i) {
    RememberedSet* s = g_Generations[i].remembered;
    const int cap = s->capacity();
    // Shrinks a set that is less than a sixteenth full. With 40 entries in 1024 places, wanted is
    // 66 and the new capacity 128.
    if (cap > 16 && cap > 16 * s->count()) {
      int wanted = int(s->count() * 1.6666666);
      if (wanted < 16) wanted = 16;
      int n = 1;
      while (n < wanted) n <<= 1;
      if (n <= cap) RebuildSet(s, n);
    }
  }
}

// Frees what the sweep found dead. Arrays are released in two steps, as the release thread does:
// first every dead array gives up its cells (strings and arrays wait on a list of their own), then
// the waiting cells are released and only then the array records deleted. A released array cell
// updates its record's copy-on-write count, and a dead array's cells may name the records of other
// dead arrays (arrays in arrays, in any slot order, and cycles), so no record may go before every
// cell of the sweep has been released. The other objects are freed meanwhile: their cells may name
// array records too, which all outlive them.
void ReleaseDead(std::vector<CScriptObject*>& dead) {
  DecRefList held;
  for (CScriptObject* o : dead) {
    if (o->objectKind != OBJECT_KIND_ARRAY) {
      GC_FreeObject(o, false);
      continue;
    }
    SetsLoseEntries();  // the address may come back as another object
    // Must come before slot is set to -1, which would lose the number to release.
    if (o->slot >= 0) GC_ReleaseSlot(o->slot);
    o->slot = -1;
    o->generation = 0;
    o->prototype = nullptr;
    o->className = nullptr;
    o->flags = kObjectExtensible;
    o->ClearWeakRefs();
    o->ThreadFree(false, &held);  // queues its string and array cells and itself on `held`
  }
  DecRefList_Drain(&held);
  DecRefList_FreeStorage(&held);
}

// The first exception of a dispose pass, kept until GC_Collect has put the collector back to idle
// and can rethrow it.
std::exception_ptr g_DisposeError;

}  // namespace

// self is the dying object, or the method's bound self when that is a struct; other is the dying
// object; no arguments, and the result is dropped.
void GC_CallDispose(CScriptObject* dying, RValue* cell) {
  // The cell must hold a method object; MarkSweep checks that before calling.
  auto* m = static_cast<CMethodObject*>(cell->obj);
  CScriptObject* self = dying;
  if (RValue_GetKind(&m->boundSelf) == VALUE_OBJECT && m->boundSelf.obj) self = m->boundSelf.obj;
  RValue result;
  RValue_SetUndefined(&result);
  // Frees the result also when Method_Call throws.
  struct Drop {
    RValue* r;
    ~Drop() { RValue_Free(r); }
  } drop{&result};
  Method_Call(self, dying, &result, m, 0, nullptr);
}

namespace {

int32_t LookUpDisposeId() {
  // Looked up again on each call until the name has a slot; while it has none, MarkSweep skips the
  // dispose pass.
  if (g_DisposeVarId < 0) g_DisposeVarId = ScriptObject_FindSlot("@@Dispose@@");
  return g_DisposeVarId;
}

// One slice of marking and, when marking ends, the rest of the collection.
void MarkSweep(int32_t g, int32_t frame, bool complete) {
  GlobalObjectTable& t = g_Table;
  const size_t words = size_t((t.capacity + 31) / 32);
  // The table may have grown since the last slice. The added words start at zero and the bits
  // already set stay.
  if (g_Bitmap.size() != words) g_Bitmap.resize(words, 0);
  GCGeneration* r;
  int64_t sliceStart;
  // Idle starts a new collection. Any other state resumes the one in progress, and g is then
  // replaced by the generation it was started with.
  if (GC_State().collectionState == kGCIdle) {
    std::fill(g_Bitmap.begin(), g_Bitmap.end(), 0u);
    GC_State().collectingGeneration = g;
    ++GC_State().passNumber;
    r = &g_Generations[g];
    r->traversalTime = 0;
    sliceStart = Timing_GetTime();
    // The sweep range joins the slot ranges of generations 0 to g. Older objects can lie inside it
    // too, which is why the later loops also test the generation.
    int32_t lo = 2147483647, hi = -1;
    for (int32_t i = 0; i <= g; ++i) {
      if (g_Generations[i].lowestSlot < lo) lo = g_Generations[i].lowestSlot;
      if (g_Generations[i].highestSlot > hi) hi = g_Generations[i].highestSlot;
    }
    // With no object in any of these generations the range becomes 0 to 0, so nothing is swept.
    if (hi < 0) lo = hi = 0, hi = -1;
    GC_State().sweepLowest = hi < 0 ? 0 : lo;
    GC_State().sweepHighest = hi + 1;
    // An object left with its queued flag set would be ignored by GC_RememberObject in this pass
    // and then swept although reachable.
    for (size_t i = g_MarkRead; i < g_MarkList.size(); ++i)
      if (!g_MarkList[i].valueEntry) static_cast<CScriptObject*>(g_MarkList[i].pointer)->flags &= ~kObjectQueued;
    g_MarkList.clear();
    g_MarkRead = 0;
    GC_State().collectionState = kGCMarking;
    g_ObjectsMarked = 0;
    // Set g holds objects of generation g that something older refers to, and older containers
    // that refer to something younger than g. The entries are forced because Mark otherwise turns
    // away objects older than g.
    r->remembered->ForEach([](CScriptObject* o, CScriptObject*) {
      if ((o->flags & kObjectQueued) || MarkedThisPass(o)) return;
      o->flags |= kObjectQueued;
      PushMark(o, false, true);
    });
  } else {
    r = &g_Generations[GC_State().collectingGeneration];
    g = GC_State().collectingGeneration;
    sliceStart = Timing_GetTime();
  }
  g_SliceStartWords = int32_t(words);
  const int64_t deadline = sliceStart + GC_State().targetFrameTime;

  // The engine's dummy instances come with rooms; until then the roots are the remembered set.
  r->rootCount = 0;

  int64_t minimumWork = 0;
  if (g_PrevLiveCount >= 0) {
    const int64_t growth = t.liveCount - g_PrevLiveCount > 0 ? t.liveCount - g_PrevLiveCount : 0;
    // A running average of three times the growth in live objects since the last slice: 1000 new
    // objects add about 60 entries of minimum work. It lets marking keep pace with allocation even
    // when the time is up.
    g_NewObjectRate = float(growth) * 3.0f * 0.02f + g_NewObjectRate * 0.98f;
    minimumWork = int64_t(g_NewObjectRate);
  }
  g_PrevLiveCount = t.liveCount;

  int64_t taken = 0;
  while (g_MarkRead < g_MarkList.size()) {
    const MarkEntry e = g_MarkList[g_MarkRead++];
    if (e.valueEntry) {
      GC_RememberValue(static_cast<const RValue*>(e.pointer));
    } else {
      auto* o = static_cast<CScriptObject*>(e.pointer);
      // Raised for this one call and lowered again afterwards, so that it cannot leak into the
      // next entry.
      if (e.force) g_ForceFlag = true;
      o->Mark(reinterpret_cast<uint8_t*>(g_Bitmap.data()), t.capacity);
      g_ForceFlag = false;
      o->flags &= ~kObjectQueued;
    }
    ++taken;
    // The clock is read only at every 32nd entry and only past the minimum work. A complete
    // collection does not stop here at all.
    if (!complete && taken >= minimumWork && (taken & 31) == 0) {
      const int64_t now = Timing_GetTime();
      if (now > deadline) {
        r->traversalTime += now - sliceStart;
        // The state stays at marking, so the next GC_Collect goes on from g_MarkRead.
        // traversalTime adds up over the slices.
        return;
      }
    }
  }
  g_MarkList.clear();
  g_MarkRead = 0;

  // Nothing is swept while the release thread still works on the previous batch.
  if (g_Multithreaded) {
    // Returns with marking drained but not ended; the next slice comes back here, after marking
    // what the barrier may have queued in between. A complete collection waits instead.
    if (!complete && !GC_ReleaseIdle()) {
      r->traversalTime += Timing_GetTime() - sliceStart;
      return;
    }
    GC_WaitForRelease();
  }
  // The mode changes only at this point, where no batch is in work.
  g_Multithreaded = g_MultithreadRequested;
  GC_State().collectingGeneration = kGCNoGeneration;

  // Dispose pass.
  const int32_t lo = GC_State().sweepLowest, hi = GC_State().sweepHighest;
  if (LookUpDisposeId() >= 0) {
    bool found = false;
    for (int32_t s = lo; s < hi && s < t.capacity; ++s) {
      CScriptObject* o = t.slots[s];
      // Only unmarked objects of the collected generations are dying. The flag skips those that
      // have already been through a dispose pass since they were last marked.
      if (!o || TestBit(s) || o->generation > g || (o->flags & kObjectDisposeOwned)) continue;
      RValue* cell = o->GetDisposeMethod();
      // Set before the call and also when there is no method, so the next collection does not ask
      // again. Mark clears it, so an object that becomes reachable again can be disposed of anew
      // later.
      o->flags |= kObjectDisposeOwned;
      if (!cell || RValue_GetKind(cell) == VALUE_UNSET) continue;
      found = true;
      if (RValue_GetKind(cell) == VALUE_OBJECT && cell->obj && cell->obj->objectKind == OBJECT_KIND_METHOD) {
        // A throwing method must not leave the pass half done: the first error goes on after it.
        try {
          (g_DisposeCaller ? g_DisposeCaller : GC_CallDispose)(o, cell);
        } catch (...) {
          if (!g_DisposeError) g_DisposeError = std::current_exception();
        }
      }
    }
    // Nothing is freed in a collection that found dispose methods, because a method may have made
    // dying objects reachable again. The next collection marks afresh and frees those that are
    // still dead.
    if (found) {
      r->traversalTime += Timing_GetTime() - sliceStart;
      GC_State().collectionState = kGCDisposed;
      GC_State().sweepLowest = GC_State().sweepHighest = 0;
      return;
    }
  }

  // Sweep.
  r->released = 0;
  int32_t live = 0;
  std::vector<CScriptObject*> dead;
  for (int32_t s = lo; s < hi && s < t.capacity; ++s) {
    if (TestBit(s)) {
      ++live;
      continue;
    }
    CScriptObject* o = t.slots[s];
    // An older object in the range was not a candidate, so its missing mark means nothing.
    if (!o || o->generation > g) continue;
    if (o->slot != s) {
      DebugOutputConsole()->Output("Entry in wrong slot - entry = %d, actual = %d\n", o->slot, s);
      // Release the slot the object really sits in, not the one it claims.
      o->slot = s;
    }
    // The entries in the younger sets must go before the memory does, or a later collection would
    // start from a freed object.
    if (o->flags & kObjectRemembered) {
      SetsLoseEntries();
      for (int32_t i = 0; i < g; ++i) g_Generations[i].remembered->Remove(o);
    }
    dead.push_back(o);
    ++r->released;
  }
  if (g_Multithreaded && !complete) {
    // What cannot wait for the release thread goes now; the deferred arrays' records stay until the
    // main thread drains the batch, so cells released now may still name them.
    std::vector<CScriptObject*> now;
    for (CScriptObject* o : dead) {
      if (GC_CanDefer(o)) GC_DeferRelease(o);
      else now.push_back(o);
    }
    ReleaseDead(now);
    GC_PostReleaseBatch();
  } else {
    // A complete collection releases everything on this thread, even when the release thread is in
    // use.
    ReleaseDead(dead);
    GC_SetCollectionTime(0);
  }

  // Remembered-set shift.
  if (g >= 2) {
    // Moves each set up by one generation, in step with the promotion below. It goes from the top
    // down so that an entry moves only once: for g = 3, set 1 goes into set 2, then set 0 into set
    // 1.
    for (int32_t i = g - 2; i >= 0; --i) {
      RememberedSet* from = g_Generations[i].remembered;
      RememberedSet* to = g_Generations[i + 1].remembered;
      from->ForEach([&](CScriptObject* o, CScriptObject*) {
        o->flags |= kObjectRemembered;
        to->Insert(o, o);
      });
      EmptySet(from);
    }
  }

  // Compaction and promotion.
  if ((live > 0 && float(hi - lo) / float(live) > 2.0f) || g >= 2) {
    int32_t clo = 2147483647, chi = -1;
    for (int32_t i = 0; i <= g; ++i) {
      GCGeneration& rec = g_Generations[i];
      if (rec.lowestSlot < clo) clo = rec.lowestSlot;
      if (rec.highestSlot > chi) chi = rec.highestSlot;
      // The ranges start empty and are built again by WidenRecord as the loop below settles each
      // object.
      rec.lowestSlot = 2147483647;
      rec.highestSlot = -1;
    }
    if (chi >= t.capacity) chi = t.capacity - 1;
    // Starts one below the range and then follows the last slot filled. With objects in 5, 8 and
    // 9, the first stays, 8 moves to 6 and 9 to 7.
    int32_t freeSlot = clo - 1;
    if (chi >= 0) {
      for (int32_t s = clo; s <= chi; ++s) {
        CScriptObject* o = t.slots[s];
        if (!o) continue;
        // Ageing stops at g - 1: a collection of generation 2 raises 0 to 1, and one of 0 or 1
        // promotes nothing.
        if (o->generation < g - 1) ++o->generation;
        ++freeSlot;
        while (freeSlot < s && t.slots[freeSlot]) ++freeSlot;
        int32_t now = s;
        if (freeSlot < s) {
          t.slots[freeSlot] = o;
          t.slots[s] = nullptr;
          // The object's own slot number must follow the move, because marking, release and the
          // barrier all go by it.
          o->slot = freeSlot;
          now = freeSlot;
        }
        WidenRecord(o->generation, now);
      }
    } else {
      freeSlot = 0;
    }
    if (freeSlot < 0) freeSlot = 0;
    // The moves made the old ranges stale. The one new range starts at the last filled slot;
    // AllocSlotSlow steps over it if it is taken.
    t.freeRangeCount = 0;
    if (freeSlot <= t.capacity - 1) {
      t.freeRanges[0] = freeSlot;
      t.freeRanges[1] = t.capacity - 1;
      t.freeRangeCount = 2;
    }
    if (t.hint > freeSlot) t.hint = freeSlot;
  }

  // Statistics and baseline.
  if (r->lastCollectionFrame == -1) {
    r->baselineMarked = g_ObjectsMarked;
    r->baselineReleased = r->released;
  } else if (r->lastCollectionFrame + 1 < frame) {
    for (int32_t i = g + 1; i < kGCGenerationCount; ++i) {
      GCGeneration& older = g_Generations[i];
      if (older.lastCollectionFrame > r->lastCollectionFrame) {
        older.baselineMarked = g_ObjectsMarked;
        older.baselineRatio = g_ObjectsMarked ? float(r->released) / float(g_ObjectsMarked) : 4096.0f;
      }
    }
  }
  r->lastCollectionFrame = frame;
  r->marked = g_ObjectsMarked;
  r->traversalTime += Timing_GetTime() - sliceStart;
  // With the range empty again, GC_AllocObjectSlot can take its short path.
  GC_State().sweepLowest = GC_State().sweepHighest = 0;
  GC_State().collectionState = kGCIdle;
  GC_State().statisticsValid = true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// State access.

GCGeneration& GC_Generation(int32_t generation) {
  // The index is not checked: it must lie from 0 to kGCGenerationCount - 1.
  MakeGenerations();
  return g_Generations[generation];
}
GlobalObjectTable& GlobalObjectTable_Get() { return g_Table; }

void GC_SetMainThread() {
  // The first call decides which thread is the main one; later calls change nothing. Startup makes
  // that call.
  if (g_MainThreadSet) return;
  g_MainThreadSet = true;
  GC_ThreadMarker() = kGCMainThreadMarker;
}
bool GC_IsMainThread() { return GC_ThreadMarker() == kGCMainThreadMarker; }

void GC_ThreadSafetyError(const char* what) {
  // In a normal build the caller goes on after the message; only the sanitizer build stops.
  DebugOutputConsole()->Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", what);
#ifdef RUNNER_SANITIZE
  std::abort();
#endif
}

// ---------------------------------------------------------------------------------------------
// Slot table.

namespace {
inline int32_t RegisterInSlot(CScriptObject* object, int32_t chosen) {
  GlobalObjectTable& t = g_Table;
  t.slots[chosen] = object;
  t.hint = chosen;
  ++t.liveCount;
  object->generation = GC_State().allocationGeneration;
  // A new object counts as unmarked. What keeps a collection in progress from freeing it is its
  // slot, which lies outside the sweep range.
  object->markPass = 0;
  WidenRecord(object->generation, chosen);
  return chosen;
}

// Growth, stale free ranges and the scans for a free slot outside the sweep range.
__attribute__((noinline)) int32_t AllocSlotSlow(CScriptObject* object) {
  CheckMainThread(
      "You are allocating a struct/array on a thread - this can also be caused by putting an object/array into a "
      "data structure (i.e. a ds_map) on a thread");
  MakeGenerations();
  GlobalObjectTable& t = g_Table;
  const int32_t sweepLo = GC_State().sweepLowest, sweepHi = GC_State().sweepHighest;
  // Slots in the sweep range may not be given out, so they count as used. With 128 slots and a
  // range of 64, the table grows at 64 live objects, to (128 + 64) * 3 / 2 = 288.
  const int32_t reserve = sweepHi - sweepLo > 0 ? sweepHi - sweepLo : 0;
  if (t.liveCount >= t.capacity - reserve) {
    const int32_t old = t.capacity;
    const int32_t cap = int32_t((int64_t(old) + reserve) * 3 / 2);
    auto* slots = static_cast<CScriptObject**>(std::realloc(t.slots, sizeof(CScriptObject*) * size_t(cap)));
    if (!slots) {
      std::fprintf(stderr, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                   static_cast<unsigned long long>(sizeof(CScriptObject*) * size_t(cap)));
      std::abort();
    }
    // A null slot means free, so the new part must be cleared before it is used.
    std::memset(slots + old, 0, sizeof(CScriptObject*) * size_t(cap - old));
    t.slots = slots;
    t.capacity = cap;
    PushRange(old, cap - 1);
  }
  auto outside = [&](int32_t s) { return s < sweepLo || s >= sweepHi; };
  int32_t chosen = -1;
  while (t.freeRangeCount >= 2 && chosen < 0) {
    // A reference into the stack, so advancing it shortens the range in place. Slots that are
    // taken or inside the sweep range are passed over, and a range is dropped once its last slot
    // has been looked at.
    int32_t& first = t.freeRanges[t.freeRangeCount - 2];
    const int32_t last = t.freeRanges[t.freeRangeCount - 1];
    if (first >= 0 && first < t.capacity && outside(first) && !t.slots[first]) chosen = first;
    if (first + 1 > last) t.freeRangeCount -= 2;
    else ++first;
  }
  if (chosen < 0) {
    // First scan: from the hint up to the start of the sweep range, or to the end of the table
    // when there is none.
    const int32_t end = t.capacity < sweepLo ? t.capacity : (sweepHi > sweepLo ? sweepLo : t.capacity);
    for (int32_t s = t.hint; s < end; ++s)
      if (!t.slots[s]) {
        chosen = s;
        break;
      }
  }
  if (chosen < 0) {
    const int32_t start = t.hint > sweepHi ? t.hint : sweepHi;
    // Second scan: from behind the sweep range to the end, then on from slot 0 up to the range.
    // With 128 slots and a range of 20 to 60 that is 68 + 20 = 88 steps from slot 60.
    const int32_t n = t.capacity - start + sweepLo;
    for (int32_t i = 0, s = start; i < n; ++i, ++s) {
      if (s >= t.capacity) s = 0;
      if (outside(s) && !t.slots[s]) {
        chosen = s;
        break;
      }
    }
  }
  if (chosen < 0) {
    // Third scan: the stretch between the sweep range and the hint, which the second one left out
    // by starting at the hint.
    const int32_t end = t.capacity < t.hint ? t.capacity : t.hint;
    for (int32_t s = sweepHi; s < end; ++s)
      if (!t.slots[s]) {
        chosen = s;
        break;
      }
  }
  if (chosen < 0) {  // cannot happen (growth keeps room outside the sweep range); never overwrite
    for (int32_t s = 0; s < t.capacity; ++s)
      if (!t.slots[s] && outside(s)) {
        chosen = s;
        break;
      }
  }
  return RegisterInSlot(object, chosen);
}
}  // namespace

int32_t GC_AllocObjectSlot(CScriptObject* object) {
  // Common case: no collection in progress (no sweep range), room in the table, and the top free
  // range starts with an empty slot. Everything else (growth, stale ranges, a sweep range, the
  // scans) takes the full path. Written to keep few values live: it runs for every object made.
  GlobalObjectTable& t = g_Table;
  const int32_t n = t.freeRangeCount;
  if (n < 2 || GC_State().sweepHighest != 0 || t.liveCount >= t.capacity || !g_GenerationsMade ||
      GC_ThreadMarker() != kGCMainThreadMarker)
    return AllocSlotSlow(object);
  int32_t* top = t.freeRanges + (n - 2);
  const int32_t s = top[0];
  // The unsigned comparison also turns away a negative slot.
  if (uint32_t(s) >= uint32_t(t.capacity) || t.slots[s]) return AllocSlotSlow(object);
  if (s >= top[1]) t.freeRangeCount = n - 2;
  else top[0] = s + 1;
  // From here on this does the work of RegisterInSlot in place, so a change to one belongs in the
  // other.
  t.slots[s] = object;
  t.hint = s;
  ++t.liveCount;
  const int32_t g = GC_State().allocationGeneration;
  object->generation = g;
  object->markPass = 0;
  if (uint32_t(g) < uint32_t(kGCGenerationCount)) {
    GCGeneration& r = g_Generations[g];
    if (s < r.lowestSlot) r.lowestSlot = s;
    if (s > r.highestSlot) r.highestSlot = s;
  }
  return s;
}

void GC_ReleaseSlot(int32_t slot) {
  GlobalObjectTable& t = g_Table;
  // A slot that is already empty is ignored; otherwise a second release would count liveCount down
  // twice and list the slot twice.
  if (slot < 0 || slot >= t.capacity || !t.slots[slot]) return;
  t.slots[slot] = nullptr;
  // Pushed on top, so the next allocation tries this slot first.
  PushRange(slot, slot);
  if (slot < t.hint) t.hint = slot;
  --t.liveCount;
}

void GC_FreeObjectSlot(int32_t slot) { GC_ReleaseSlot(slot); }

CScriptObject* GC_SlotObject(int32_t slot) {
  return slot >= 0 && slot < g_Table.capacity ? g_Table.slots[slot] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Container stack and barrier.

void GC_PushContainer(CScriptObject* object) {
  g_ContainerStack.push_back(object);
  GC_ContainerTopSlot() = object;
}
void GC_PopContainer() {
  // Popping an empty stack is allowed and leaves the top null.
  if (!g_ContainerStack.empty()) g_ContainerStack.pop_back();
  GC_ContainerTopSlot() = g_ContainerStack.empty() ? nullptr : g_ContainerStack.back();
}
CScriptObject* GC_ContainerStackTop() { return g_ContainerStack.empty() ? nullptr : g_ContainerStack.back(); }
int32_t GC_ContainerDepth() { return int32_t(g_ContainerStack.size()); }

void GC_WriteBarrierImpl(CScriptObject* c, CScriptObject* o) {
  CheckMainThread("You are copying a struct/array to another struct/array or a data structure on a thread");
  if (!c || !o) return;
  MakeGenerations();
  const GCState& st = GC_State();
  bool queued = false;
  const bool marking = st.collectionState == kGCMarking;
  // True for an object that the running collection would free: in the sweep range, not yet marked
  // and not older than the collected generation.
  const bool candidate = marking && InSweepRange(o->slot) && o->markPass < st.passNumber &&
                         o->generation <= st.collectingGeneration;
  // A marked container is not scanned again, and one outside the range may not be reached at all,
  // so the object is queued here. An unmarked container inside the range will queue it when its
  // own turn comes.
  if (candidate && (c->markPass == st.passNumber || !InSweepRange(c->slot))) {
    GC_RememberObject(o, false);
    queued = true;
  }
  // An older container is not scanned when a younger generation is collected, so the reference
  // must be recorded. If a generation 3 container stores a generation 0 object, the object enters
  // set 0 and the container sets 1 and 2.
  if (c->generation > o->generation && o->generation >= 0) {
    if (candidate && !queued) GC_RememberObject(o, false);
    const bool fresh = g_BarrierEpoch == g_SetEpoch;
    if (!(fresh && o == g_BarrierObject)) {
      o->flags |= kObjectRemembered;
      if (o->generation < kGCGenerationCount) g_Generations[o->generation].remembered->Insert(o, o);
    }
    const int32_t top = c->generation < kGCGenerationCount ? c->generation : kGCGenerationCount;
    const int32_t lowest = o->generation + 1;
    // Skipped when the last recording already put this container in all the sets from lowest up. A
    // lower start still needs the loop.
    if (!(fresh && c == g_BarrierContainer && g_BarrierLowest <= lowest)) {
      for (int32_t k = lowest; k < top; ++k) {
        c->flags |= kObjectRemembered;
        g_Generations[k].remembered->Insert(c, c);
      }
      if (!fresh || c != g_BarrierContainer) g_BarrierLowest = lowest;
      else if (lowest < g_BarrierLowest) g_BarrierLowest = lowest;
      g_BarrierContainer = c;
    }
    g_BarrierObject = o;
    g_BarrierEpoch = g_SetEpoch;
  }
}

// For a change to generations or sets that the barrier cannot see: its next call then records in
// the sets again.
void GC_BarrierForget() { SetsLoseEntries(); }

void GC_RequestGenerationOf(CScriptObject* obj) {
  if (!obj) return;
  int32_t g = obj->generation;
  if (g > 4) g = 4;
  // GC_Collect adds one to this and caps it at 3, so a request for an object of generation 1 makes
  // the next automatic collection cover at least generation 2.
  if (g > GC_State().requestedGeneration) GC_State().requestedGeneration = g;
}

void GC_UntrackObject(CScriptObject* object) {
  if (!object || object->generation < 0 || !g_GenerationsMade) return;
  // An object can be in the set of its own generation and, as a container, in those below it, so
  // each of these is searched.
  const int32_t top = object->generation < kGCGenerationCount - 1 ? object->generation : kGCGenerationCount - 1;
  SetsLoseEntries();
  for (int32_t i = 0; i <= top; ++i) g_Generations[i].remembered->Remove(object);
}

bool GC_InRememberedSet(int32_t generation, CScriptObject* object) {
  MakeGenerations();
  return g_Generations[generation].remembered->FindValue(object) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Mark list and the marking contract of the base object.

void GC_RememberObject(CScriptObject* o, bool force) {
  if (!o || (o->flags & kObjectQueued) || MarkedThisPass(o)) return;
  // Objects older than the collected generation are taken as alive and are not queued unless
  // forced.
  if (!force && o->generation > GC_State().collectingGeneration) return;
  o->flags |= kObjectQueued;
  PushMark(o, false, force);
}

void GC_RememberValue(const RValue* cell) {
  if (!cell) return;
  const uint32_t k = RValue_GetKind(cell);
  if (k == VALUE_OBJECT || k == VALUE_ACCESSOR) {
    CScriptObject* o = cell->obj;
    if (!o || (o->flags & kObjectQueued) || MarkedThisPass(o) || o->generation > GC_State().collectingGeneration) return;
    o->flags |= kObjectQueued;
    PushMark(o, false, false);
  } else if (k == VALUE_ARRAY) {
    // An array cell points to a record; the object to be marked hangs on that record.
    if (cell->arr) GC_RememberObject(cell->arr->object, false);
  }
}

int CScriptObject::MarkThisOnly(uint8_t* bitmap, int32_t bits) {
  (void)bitmap;
  // Marks the object without queueing what it refers to and without counting it in
  // g_ObjectsMarked.
  if (MarkedThisPass(this)) return 0;
  markPass = GC_State().passNumber;
  SetBit(slot, bits);
  return 1;
}

int CScriptObject::Mark(uint8_t* bitmap, int32_t bits) {
  (void)bitmap;
  const bool force = g_ForceFlag;
  // Consumed first, so the flag is down even when the tests below return early.
  g_ForceFlag = false;
  if (generation > GC_State().collectingGeneration && !force) return 0;
  if (MarkedThisPass(this)) return 0;
  markPass = GC_State().passNumber;
  ++g_ObjectsMarked;
  // The object is reachable again, so its dispose method may run once more when it next dies.
  flags &= ~kObjectDisposeOwned;
  SetBit(slot, bits);
  if (objectKind == OBJECT_KIND_METHOD) {
    auto* m = static_cast<CMethodObject*>(this);
    GC_RememberValue(&m->scope);
    GC_RememberValue(&m->boundSelf);
    GC_RememberObject(m->constructPrototype, false);
  }
  GC_RememberObject(prototype, false);
  ForEachVar([](uint32_t, RValue* cell) { GC_RememberValue(cell); });
  if (values)
    for (uint32_t i = 0; i < capacity; ++i) GC_RememberValue(&values[i]);
  // These objects are queued as well, so they stay alive as long as this one is reachable.
  for (uint32_t i = 0; i < weakRefCount; ++i) GC_RememberObject(weakRefs[i], false);
  return 1;
}

int CScriptObject::MarkChildren(uint8_t* bitmap, int32_t bits) {
  if (prototype) prototype->MarkThisOnly(bitmap, bits);
  ForEachVar([bitmap, bits](uint32_t, RValue* c) {
    const uint32_t k = RValue_GetKind(c);
    // Goes one level deep, and array cells are not followed.
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && c->obj) c->obj->MarkThisOnly(bitmap, bits);
  });
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Release.

void GC_FreeObject(CScriptObject* object, bool keepMap) {
  if (!object) return;
  SetsLoseEntries();  // the address may come back as another object
  if (object->slot >= 0) GC_ReleaseSlot(object->slot);
  // Method objects are deleted outright and do not go to the free list.
  if (object->objectKind == OBJECT_KIND_METHOD) {
    object->ClearWeakRefs();
    object->DeleteThis(1);
    return;
  }
  object->generation = 0;
  object->slot = -1;
  object->prototype = nullptr;
  object->className = nullptr;
  object->flags = kObjectExtensible;
  // Plain objects of any kind made by Alloc are recycled: the base Free does not delete them.
  const bool recycled = IsRecycledKind(object) || typeid(*object) == typeid(CScriptObject);
  // Not every kind's Free lets its weak references go: none may keep pointing at a freed object.
  object->ClearWeakRefs();
  // recycled was worked out before this call because the Free of some kinds, such as
  // CKeepAliveObject, deletes the object, which then can no longer be read.
  object->Free(keepMap);
  if (!recycled) return;
  ScriptObject_PushFree(object);
}

void ScriptObject_Release(CScriptObject* object) {
  if (!object) return;
  // Must come first: it uses the object's generation, which GC_FreeObject resets to 0.
  GC_UntrackObject(object);
  GC_FreeObject(object, false);
}

// ---------------------------------------------------------------------------------------------
// Driver.

void GC_Collect(int32_t g) {
  MakeGenerations();
  SetsLoseEntries();  // generations may change below
  GCState& st = GC_State();
  st.statisticsValid = false;
  // A disabled collector turns away an explicit generation too; only a forced request gets
  // through.
  if (!st.enabled && !st.forceRequest) return;
  // A generation of 0 or more, or a forced request, runs to the end in this call. A negative g
  // does one slice, going on with a collection in progress if there is one.
  const bool complete = st.forceRequest || g >= 0;
  if (complete) {
    if (st.collectionState == kGCMarking) {
      // Abandon the collection in progress: unqueue what is still listed.
      for (size_t i = g_MarkRead; i < g_MarkList.size(); ++i)
        if (!g_MarkList[i].valueEntry) static_cast<CScriptObject*>(g_MarkList[i].pointer)->flags &= ~kObjectQueued;
      g_MarkList.clear();
      g_MarkRead = 0;
      st.sweepLowest = st.sweepHighest = 0;
    }
    st.collectionState = kGCIdle;
  }
  if (st.forceRequest && g < 0) g = st.currentGeneration;
  st.forceRequest = false;
  if (g > 4) g = 4;
  if (st.collectionState == kGCIdle) {
    if (g < 0) {
      // requestedGeneration is -1 when nothing was asked, which gives 0 here. A request of 1 with
      // current generation 0 makes this collection cover generation 2.
      int32_t t = st.requestedGeneration + 1;
      if (t > 3) t = 3;
      st.requestedGeneration = -1;
      g = st.currentGeneration > t ? st.currentGeneration : t;
    }
    st.currentGeneration = g;
    ShrinkSparseSets(g);
  }
  MarkSweep(st.currentGeneration, st.frameCounter, complete);
  if (st.collectionState == kGCDisposed) {
    // ChooseNext is left out, so the next automatic collection covers at least this generation
    // again and can free what was disposed of.
    st.collectionState = kGCIdle;
    st.lastCollected = st.currentGeneration;
    ++st.frameCounter;
    // The exchange clears the stored error before it is thrown, so it is reported once.
    if (g_DisposeError) std::rethrow_exception(std::exchange(g_DisposeError, nullptr));
  } else if (st.collectionState == kGCMarking) {
    // The collection is still in progress; frameCounter counts finished ones only.
    return;
  } else {
    st.lastCollected = st.currentGeneration;
    ChooseNext(st.currentGeneration);
    ++st.frameCounter;
  }
}

void GC_CollectAll() {
  if (GC_State().headless) return;
  const bool was = GC_State().enabled;
  // Needed because GC_Collect would otherwise return at once while the collector is disabled.
  GC_State().enabled = true;
  GC_Collect(4);
  if (g_Multithreaded) GC_WaitForRelease();
  GC_State().enabled = was;
}

void GC_ResetGenerations() {
  MakeGenerations();
  // The release thread may still be at work on a batch, so the reset waits for it.
  GC_WaitForRelease();
  GC_State().currentGeneration = 0;
  GC_State().frameCounter = 0;
  for (GCGeneration& r : g_Generations) {
    r.rootCount = 0;
    EmptySet(r.remembered);
    r.lowestSlot = 2147483647;
    r.highestSlot = -1;
    r.lastCollectionFrame = -1;
    r.baselineMarked = r.baselineReleased = r.marked = r.released = 0;
    // Against this value any yield below 4 counts as a sharp fall, so ChooseNext escalates unless
    // the collection was small and quick.
    r.baselineRatio = 4096.0f;
  }
  // Objects that outlive the reset keep their slots: widen the records again so that later sweeps
  // still cover them.
  for (int32_t s = 0; s < g_Table.capacity; ++s)
    if (CScriptObject* o = g_Table.slots[s]) WidenRecord(o->generation, s);
}

void GC_ReleaseGlobals() {
  MakeGenerations();
  GC_WaitForRelease();
  if (g_GlobalObject) {
    GC_UntrackObject(g_GlobalObject);
    SetsLoseEntries();
    // Set 4 is what made the global object a root; without this entry a collection of generation 4
    // no longer starts from it.
    g_Generations[4].remembered->Remove(g_GlobalObject);
    // Everything it held is collectable again.
    g_GlobalObject->generation = 0;
    // The object now belongs to generation 0, so that generation's range must cover its slot or a
    // sweep could miss it.
    WidenRecord(0, g_GlobalObject->slot);
  }
  g_GlobalObject = nullptr;
  if (g_ForgetGlobal) g_ForgetGlobal();
  if (KeepAliveRoot) {
    KeepAliveRoot->generation = 0;
    WidenRecord(0, KeepAliveRoot->slot);
    // Unreachable from here on: its instances may be kept by the next root.
    KeepAliveRoot->DropInstances();
  }
  KeepAliveRoot = nullptr;
  ++g_GCGlobalsReleased;
  // Forces a new lookup by name in the next collection.
  g_DisposeVarId = -1;
}

void GC_SetGlobalObject(CScriptObject* object, void (*forget)()) {
  MakeGenerations();
  SetsLoseEntries();
  g_GlobalObject = object;
  g_ForgetGlobal = forget;
  if (!object) return;
  object->generation = 4;
  WidenRecord(4, object->slot);
  object->flags |= kObjectRemembered;
  // Its own entry in set 4 makes the object a root there. For younger generations it gets into the
  // sets through the barrier, when it refers to something young.
  g_Generations[4].remembered->Insert(object, object);
}
CScriptObject* GC_GlobalObject() { return g_GlobalObject; }
void GC_SetDisposeCaller(GCDisposeCallFn fn) { g_DisposeCaller = fn; }

void GC_RequestCollect() {
  // The next GC_Collect runs to the end, even when the collector is disabled; without an explicit
  // generation it uses the 3 set here.
  GC_State().forceRequest = true;
  GC_State().currentGeneration = 3;
}
void GC_Enable(bool on) { GC_State().enabled = on; }
bool GC_IsEnabled() { return GC_State().enabled; }
// A negative time becomes 0, which leaves each slice its minimum work and little more.
void GC_SetTargetFrameTime(int64_t us) { GC_State().targetFrameTime = us < 0 ? 0 : us; }
int64_t GC_GetTargetFrameTime() { return GC_State().targetFrameTime; }
void GC_SetMultithreadRequest(bool on) { g_MultithreadRequested = on; }
bool GC_Multithreaded() { return g_Multithreaded; }

int32_t GC_CountGeneration(int32_t generation) {
  int32_t n = 0;
  // Walks the whole table, and GC_GetStats does so once per generation.
  for (int32_t s = 0; s < g_Table.capacity; ++s)
    if (g_Table.slots[s] && g_Table.slots[s]->generation == generation) ++n;
  return n;
}

GCStats GC_GetStats() {
  MakeGenerations();
  GCStats s{};
  const int32_t g = GC_State().lastCollected;
  // The figures stay zero unless the last GC_Collect finished its sweep; a slice still marking or
  // a dispose pass leaves them invalid.
  if (GC_State().statisticsValid && g >= 0 && g <= 4) {
    s.objectsTouched = g_Generations[g].marked;
    s.objectsCollected = g_Generations[g].released;
    s.traversalTime = g_Generations[g].traversalTime;
  }
  s.collectionTime = GC_CollectionTime();
  s.gcFrame = GC_State().frameCounter;
  s.generationCollected = g;
  s.numGenerations = kGCGenerationCount;
  for (int32_t i = 0; i < kGCGenerationCount; ++i) s.objectsInGeneration[i] = GC_CountGeneration(i);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Keep-alive root.

CKeepAliveObject::CKeepAliveObject() {
  kept = new RememberedSet(8);
  objectKind = OBJECT_KIND_NATIVE_HOLDER;
  slot = GC_AllocObjectSlot(this);
}

void CKeepAliveObject::DeleteThis(int deleteFlags) {
  // Instances freed later in the same sweep look for the root: it must not dangle.
  if (KeepAliveRoot == this) KeepAliveRoot = nullptr;
  // Clears the links inside the instances, which outlive this list and would otherwise still seem
  // to be on it.
  DropInstances();
  delete kept;
  kept = nullptr;
  // The memory came from value_mem::Alloc with placement new, so the destructor is called by hand
  // and the block given back separately.
  this->~CKeepAliveObject();
  if (deleteFlags & 1) value_mem::Free(this);
}

int CKeepAliveObject::Mark(uint8_t* bitmap, int32_t bits) {
  // A result of 0 means already marked or too old to collect, and then the kept objects are not
  // queued either.
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (kept)
    kept->ForEach([](CScriptObject* o, CScriptObject*) {
      if ((o->flags & kObjectQueued) || MarkedThisPass(o) || o->generation > GC_State().collectingGeneration) return;
      o->flags |= kObjectQueued;
      PushMark(o, false, false);
    });
  for (CScriptObject* o = instances; o; o = o->freeNext) {
    if ((o->flags & kObjectQueued) || MarkedThisPass(o) || o->generation > GC_State().collectingGeneration) continue;
    o->flags |= kObjectQueued;
    PushMark(o, false, false);
  }
  return 1;
}

void CKeepAliveObject::DropInstances() {
  for (CScriptObject* o = instances; o;) {
    // Read before the links are cleared, or the walk would end after the first instance.
    CScriptObject* next = o->freeNext;
    o->freeNext = o->freePrev = nullptr;
    o = next;
  }
  instances = nullptr;
}

void CKeepAliveObject::Free(bool keepMap) {
  // The variables must go first, since DeleteThis ends the object.
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}
void CKeepAliveObject::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

CKeepAliveObject* GC_KeepAliveRoot() { return KeepAliveRoot; }
uint32_t GC_GlobalsReleased() { return g_GCGlobalsReleased; }

CKeepAliveObject* GC_CreateKeepAliveRoot() {
  if (KeepAliveRoot) return KeepAliveRoot;
  void* mem = value_mem::Alloc(sizeof(CKeepAliveObject));
  KeepAliveRoot = new (mem) CKeepAliveObject();
  // As a variable of the global object the root is reached by marking from there.
  if (g_GlobalObject && (g_GlobalObject->flags & kObjectExtensible))
    g_GlobalObject->AddObject("@@ObjectContainer@@", KeepAliveRoot, 0);
  return KeepAliveRoot;
}

void GC_AddKeepAlive(CScriptObject* object) {
  if (!KeepAliveRoot || !object) return;
  if (object->objectKind == OBJECT_KIND_INSTANCE) {
    // Linking an instance that is already at the head would make it its own successor, and walks
    // over the list would not end.
    if (!GC_IsKeptAlive(object)) {
      object->freePrev = nullptr;
      object->freeNext = KeepAliveRoot->instances;
      if (object->freeNext) object->freeNext->freePrev = object;
      KeepAliveRoot->instances = object;
    }
  } else {
    KeepAliveRoot->kept->Insert(object, object);
  }
  // The root may be older than the object or already marked in this pass; without the barrier the
  // object could be swept although it is kept.
  GC_WriteBarrier(KeepAliveRoot, object);
}

bool GC_IsKeptAlive(const CScriptObject* object) {
  if (!KeepAliveRoot || !object) return false;
  // The head of the list has no predecessor, so it is recognized by comparing it with the list
  // start.
  if (object->objectKind == OBJECT_KIND_INSTANCE) return object->freePrev || KeepAliveRoot->instances == object;
  return KeepAliveRoot->kept->Find(const_cast<CScriptObject*>(object)) != nullptr;
}

void GC_SetBodyDestroyHook(GCBodyDestroyFn fn) { g_BodyDestroy = fn; }

void GC_RemoveKeepAlive(CScriptObject* object) {
  // The hook runs for each instance passed in, also when there is no root or the instance was not
  // kept.
  if (object && object->objectKind == OBJECT_KIND_INSTANCE && g_BodyDestroy) g_BodyDestroy(object);
  if (!KeepAliveRoot) return;
  if (object && object->objectKind == OBJECT_KIND_INSTANCE) {
    if (!GC_IsKeptAlive(object)) return;
    (object->freePrev ? object->freePrev->freeNext : KeepAliveRoot->instances) = object->freeNext;
    if (object->freeNext) object->freeNext->freePrev = object->freePrev;
    object->freeNext = object->freePrev = nullptr;
    return;
  }
  RememberedSet* m = KeepAliveRoot->kept;
  if (object) m->Remove(object);
  const int cap = m->capacity();
  // Shrinks the set when it is less than a quarter full: 10 entries in 64 places give a wanted
  // size of 16 and a new capacity of 16.
  if (4 * m->count() < cap) {
    int wanted = int(m->count() * 1.6666666);
    if (wanted < 8) wanted = 8;
    int n = 1;
    while (n < wanted) n <<= 1;
    if (n <= cap) RebuildSet(m, n);
  }
}
