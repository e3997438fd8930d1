// Time sources: the roots, the registry, configuration, the state operations and the tick.
#include "runner/time_source.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "core/hash_map.h"
#include "core/log_console.h"
#include "runner/frame_internal.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/methods.h"
#include "vm/variables.h"
#include "vm/guard.h"
#include "vm/services.h"

namespace {

constexpr int64_t kPeriodCap = 0x7FFFFFFFFFFFFC00;

struct TimeSourceTables {
  // Call-later sources by index (root 2's children, which the registry leaves out). Declared
  // before the roots: their children leave it as they go.
  CHashMap<uint32_t, CTimeSource*> callLaters;
  CTimeSource global{kTSBuiltin, 0};
  CStatefulTimeSource game{kTSBuiltinStateful, 1};
  CTimeSource callLater{kTSBuiltin, 2};
  CHashMap<uint32_t, CTimeSource*> registry;
  uint32_t nextIndex = 3;
  // Root 2's clocks: microseconds and Update passes it has been given.
  int64_t laterClock[2] = {0, 0};
  TimeSourceTables() {
    registry.Insert(0, &global);
    registry.Insert(1, &game);
  }
};

// Never destroyed at exit: the roots live for the whole process, and sources left at exit stay
// reachable. TimeSource_DestroyAll makes them new.
TimeSourceTables*& Tables() {
  static TimeSourceTables* tables = new TimeSourceTables();
  return tables;
}
TimeSourceTables& S() { return *Tables(); }

void Print(const char* text) { DebugOutputConsole()->Output("%s", text); }
void IndexError(uint32_t index) {
  DebugOutputConsole()->Output("Error: Index %d does not correspond to an existing time source\n", int32_t(index));
}

bool IsConfigurable(const CTimeSource* s) { return s->kind == kTSConfigurable || s->kind == kTSCallLater; }
bool IsStateful(const CTimeSource* s) { return s->kind == kTSBuiltinStateful || s->kind == kTSConfigurable; }
CConfigurableTimeSource* AsConfigurable(CTimeSource* s) {
  return s && IsConfigurable(s) ? static_cast<CConfigurableTimeSource*>(s) : nullptr;
}

// Holes stay while a walk holds positions in the vector; the last walk out squeezes them.
struct WalkGuard {
  CTimeSource* node;
  explicit WalkGuard(CTimeSource* n) : node(n) { ++node->walking; }
  ~WalkGuard() {
    if (--node->walking == 0 && node->holes > 0) node->Compact();
  }
};

void RemoveAt(CTimeSource* node, size_t i) {
  node->children[i] = nullptr;
  ++node->holes;
  // Many removals outside a walk (a script destroying thousands) stay linear overall.
  if (node->walking == 0 && node->holes > 16 && size_t(node->holes) * 2 > node->children.size()) node->Compact();
}

template <typename Fn>
void ForEachChild(CTimeSource* node, Fn&& fn) {
  for (CTimeSource* c : node->children)
    if (c) fn(c);
}

// Every source below node, depth first in creation order, until fn answers true (when it answers
// at all). The walk keeps its own stack, as trees may nest far deeper than the call stack goes;
// it takes memory only below the first level. fn must not add or remove sources.
template <typename Fn>
void ForEachBelow(CTimeSource* node, Fn&& fn) {
  struct Resume {
    const std::vector<CTimeSource*>* children;
    size_t next;
  };
  std::vector<Resume> stack;
  const std::vector<CTimeSource*>* children = &node->children;
  size_t i = 0;
  for (;;) {
    if (i == children->size()) {
      if (stack.empty()) return;
      children = stack.back().children;
      i = stack.back().next;
      stack.pop_back();
      continue;
    }
    CTimeSource* c = (*children)[i++];
    if (!c) continue;
    if constexpr (std::is_same_v<decltype(fn(c)), bool>) {
      if (fn(c)) return;
    } else {
      fn(c);
    }
    if (!c->children.empty()) {
      stack.push_back({children, i});
      children = &c->children;
      i = 0;
    }
  }
}

void UnregisterTree(uint32_t index) {
  CTimeSource** found = S().registry.FindValue(index);
  if (!found) return;
  ForEachBelow(*found, [](CTimeSource* c) { S().registry.Remove(c->index); });
  if (index != 0 && index != 1) S().registry.Remove(index);
}

// Each configurable descendant by its own state, depth first.
template <typename Fn>
void ForEachDescendant(CTimeSource* node, Fn&& fn) {
  ForEachBelow(node, [&](CTimeSource* c) {
    if (CConfigurableTimeSource* cc = AsConfigurable(c)) fn(cc);
  });
}

// Every source under a root is configurable, so the walk needs no virtual call; it reads and
// writes only the first cache line of each source.
inline void CountOne(CTimeSource* c, int64_t delta) {
  if (c->state == kTSActive) {
    if (c->units == kTSSeconds) c->elapsed += delta;
    else if (c->units == kTSFrames) c->elapsed += 1;
  }
}

void AdvanceOne(CTimeSource* c, int64_t delta) {
  CountOne(c, delta);
  ForEachBelow(c, [delta](CTimeSource* d) { CountOne(d, delta); });
}

// After the walk of its subtree: a child marked for destruction, still in its slot, goes.
void DeleteIfMarked(CTimeSource* node, size_t i, CTimeSource* c) {
  if (c->destroyPending && node->children[i] == c) {
    node->children[i] = nullptr;
    ++node->holes;
    delete c;
  }
}

// Depth first with a stack of its own (no depth limit). Each level walks its vector up to the
// length it had when the level began: sources made by callbacks wait a pass.
void TickChildren(CTimeSource* top) {
  struct Level {
    CTimeSource* node;
    size_t i, n;
  };
  // Holds each level's walk mark; a callback that throws unwinds them all.
  struct Walk {
    std::vector<Level> levels;
    void Enter(CTimeSource* node) {
      ++node->walking;
      levels.push_back({node, 0, node->children.size()});
    }
    CTimeSource* Leave() {
      CTimeSource* node = levels.back().node;
      levels.pop_back();
      if (--node->walking == 0 && node->holes > 0) node->Compact();
      return node;
    }
    ~Walk() {
      while (!levels.empty()) Leave();
    }
  } walk;
  if (top->children.empty()) return;
  walk.Enter(top);
  while (!walk.levels.empty()) {
    Level& level = walk.levels.back();
    CTimeSource* node = level.node;
    if (level.i >= level.n || level.i >= node->children.size()) {
      CTimeSource* done = walk.Leave();
      if (walk.levels.empty()) break;
      Level& up = walk.levels.back();
      DeleteIfMarked(up.node, up.i++, done);
      continue;
    }
    const size_t i = level.i;
    auto* c = static_cast<CConfigurableTimeSource*>(node->children[i]);
    if (!c) {  // destroyed by an earlier callback of this walk
      ++level.i;
      continue;
    }
    if (!c->destroyPending) {
      if (c->state == kTSActive && c->elapsed >= c->period) c->Fire();
      if (!c->children.empty()) {
        walk.Enter(c);  // its slot is finished when its level is left
        continue;
      }
    }
    DeleteIfMarked(node, i, c);
    ++walk.levels.back().i;
  }
}

// Root 2 advances and ticks in one walk that writes nothing unless a source fires. Its sources
// are never registered, so no script reads or changes their counters (only call_cancel reaches
// them, and they stay Active): each keeps the root's clock reading at which its count was zero.
// One made after the clock moved this pass (by a root 0 callback) thus counts from next pass.
// They are never parents either: no index names them to time_source_create.
void AdvanceAndTickCallLaters(CTimeSource* node) {
  const int64_t* clock = S().laterClock;
  const size_t n = node->children.size();
  if (n == 0) return;
  WalkGuard guard(node);
  for (size_t i = 0; i < n && i < node->children.size(); ++i) {
    // The sources are scattered on the heap: ask for one well ahead.
    if (i + 64 < node->children.size()) __builtin_prefetch(node->children[i + 64]);
    auto* c = static_cast<CConfigurableTimeSource*>(node->children[i]);
    if (!c) continue;
    if (!c->destroyPending) {
      const int64_t now = clock[c->units == kTSFrames ? 1 : 0];
      if (c->state == kTSActive && now - c->elapsed >= c->period) {
        c->elapsed = now - c->elapsed;  // the count itself while it fires
        c->Fire();
        if (node->children[i] == c) c->elapsed = now - c->elapsed;
      }
    }
    if (c->destroyPending && node->children[i] == c) {
      node->children[i] = nullptr;
      ++node->holes;
      delete c;
    }
  }
}

void AdvanceRoot(CTimeSource* root) {
  const int64_t delta = root->frameDelta;
  ForEachChild(root, [delta](CTimeSource* c) { AdvanceOne(c, delta); });
  root->frameDelta = 0;
}

// Into the collector's keep-alive map; the map's root hangs off the global object.
void KeepAlive(CScriptObject* object) {
  vm::Global_Object();
  GC_CreateKeepAliveRoot();
  GC_AddKeepAlive(object);
}

// The next index, or none when the counter has run out (the last value is the failure index).
uint32_t TakeIndex() {
  uint32_t& next = S().nextIndex;
  if (next == kTimeSourceNone) return kTimeSourceNone;
  return next++;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CTimeSource

CTimeSource::~CTimeSource() { DeleteAllChildren(); }

void CTimeSource::DeleteAllChildren() {
  // Detached first: a child's destructor never sees a half-emptied vector.
  std::vector<CTimeSource*> gone;
  gone.swap(children);
  holes = 0;
  if (walking > 0) {
    // A walk still holds positions: keep the length, all holes.
    children.assign(gone.size(), nullptr);
    holes = int32_t(gone.size());
  }
  // Each source's children are taken from it before it is deleted, so no destructor recurses
  // however deep the tree.
  while (!gone.empty()) {
    CTimeSource* c = gone.back();
    gone.pop_back();
    if (!c) continue;
    for (CTimeSource* k : c->children)
      if (k) gone.push_back(k);
    c->children.clear();
    c->holes = 0;
    delete c;
  }
}

void CTimeSource::DestroyChild(CTimeSource* child) {
  if (child == this) {
    DeleteAllChildren();
    return;
  }
  if (!child || child->parentSlot < 0 || size_t(child->parentSlot) >= children.size() ||
      children[size_t(child->parentSlot)] != child)
    return;
  RemoveAt(this, size_t(child->parentSlot));
  delete child;
}

CTimeSource* CTimeSource::FindExecuting() {
  CTimeSource* found = nullptr;
  ForEachBelow(this, [&found](CTimeSource* c) {
    const CConfigurableTimeSource* cc = AsConfigurable(c);
    if (cc && cc->inCallback) found = c;
    return found != nullptr;
  });
  return found;
}

void CTimeSource::MarkForDestroy(bool recursive) {
  if (!recursive) return;
  // Everything below a source is configurable.
  ForEachBelow(this, [](CTimeSource* c) { c->destroyPending = true; });
}

void CTimeSource::AddChild(CTimeSource* child) {
  child->parentSlot = int32_t(children.size());
  children.push_back(child);
}

void CTimeSource::Compact() {
  size_t out = 0;
  for (CTimeSource* c : children) {
    if (!c) continue;
    c->parentSlot = int32_t(out);
    children[out++] = c;
  }
  children.resize(out);
  holes = 0;
}

CTimeSource* CTimeSource::FindInTree(uint32_t wanted) {
  if (index == wanted) return this;
  CTimeSource* found = nullptr;
  ForEachBelow(this, [&found, wanted](CTimeSource* c) {
    if (c->index == wanted) found = c;
    return found != nullptr;
  });
  return found;
}

void CTimeSource::SetStateTree(TimeSourceState st) {
  ForEachDescendant(this, [st](CConfigurableTimeSource* d) { d->state = st; });
}

void CStatefulTimeSource::Start() {
  state = kTSActive;
  SetStateTree(kTSActive);
}

// ---------------------------------------------------------------------------------------------
// CConfigurableTimeSource

CConfigurableTimeSource::CConfigurableTimeSource(TimeSourceKind k, uint32_t i, CTimeSource* p)
    : CStatefulTimeSource(k, i), parent(p) {
  state = kTSInitial;
  callback.v64 = 0;
  callback.flags = 0;
  callback.kind = VALUE_UNSET;
  RValue_SetUndefined(&arguments);
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
  if (kind == kTSCallLater) {
    CTimeSource** entry = S().callLaters.FindValue(index);
    if (entry && *entry == this) S().callLaters.Remove(index);
  }
  parent = nullptr;
  ReleaseCallback();
  ReleaseArguments();
}

void CConfigurableTimeSource::ReleaseCallback() {
  if (holder) {
    holder->method = nullptr;
    GC_RemoveKeepAlive(holder);
    holder = nullptr;  // the collector frees it
  } else {
    RValue_Free(&callback);
  }
  callback.v64 = 0;
  callback.flags = 0;
  callback.kind = VALUE_UNSET;
}

void CConfigurableTimeSource::ReleaseArguments() {
  if (RValue_GetKind(&arguments) == VALUE_ARRAY && arguments.arr) GC_RemoveKeepAlive(arguments.arr->object);
  RValue_Free(&arguments);
  RValue_SetUndefined(&arguments);
  argc = 0;
}

void CConfigurableTimeSource::Configure(uint32_t u, const RValue* cb, const RValue* args, int64_t reps,
                                        uint32_t exp, double p) {
  LogConsole* console = DebugOutputConsole();
  // NaN fails every test below: it takes the minimum, with the warning.
  if (u == kTSSeconds) {
    if (!(p >= 1e-6)) console->Output("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
  } else if (u == kTSFrames) {
    if (!(p >= 1.0))
      console->Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
    else if (std::isfinite(p) && p != std::trunc(p))
      console->Output("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
  } else {
    vm::RuntimeError("Illegal time source unit type: %d", int32_t(u));
    console->Output("Error: Time source units were invalid and so the period could not be validated.\n");
    vm::RuntimeError("Illegal time source unit type: %d", int32_t(u));
  }
  if (!vm::Value_IsCallable(cb)) vm::RuntimeError("Time source callback must be a method or function");
  const bool argsArray = args && RValue_GetKind(args) == VALUE_ARRAY && args->arr &&
                         !(args->arr->items == nullptr && args->arr->length > 0);
  if (args && !argsArray) vm::RuntimeError("Time source callback arguments must be an array");
  if (reps != -1 && reps < 1) vm::RuntimeError("Illegal time source repetition value: %d", int32_t(reps));
  if (exp > 1) vm::RuntimeError("Illegal time source expiry type: %d", int32_t(exp));

  const double ticks = u == kTSSeconds ? (p >= 1e-6 ? p : 1e-6) * 1000000.0 : (p >= 1.0 ? p : 1.0);
  int64_t whole = ticks > 9.223372036854775e18 ? kPeriodCap : int64_t(ticks);
  if (whole < 1) whole = 1;  // the tick divides by it
  expiry = exp;
  period = whole;
  units = u;
  repetitions = reps;

  ReleaseCallback();
  if (RValue_GetKind(cb) == VALUE_OBJECT && cb->obj) {
    holder = new CTimeSourceCallbackRef();
    holder->method = cb->obj;
    GC_WriteBarrier(holder, cb->obj);
    KeepAlive(holder);
    callback.obj = cb->obj;
    callback.flags = 0;
    callback.kind = VALUE_OBJECT;
  } else {
    RValue_Assign(&callback, cb);
  }

  ReleaseArguments();
  if (argsArray) {
    RefArray* copy = vm::Array_Copy(args->arr, 0, 0x7FFFFFFF);
    // The copy routine hands the source's count to the copy (a copy-on-write step); the script
    // still holds its array.
    if (Array_CopyOnWrite()) ++args->arr->refcount;
    arguments.arr = copy;
    arguments.flags = 0;
    arguments.kind = VALUE_ARRAY;
    KeepAlive(copy->object);
    argc = copy->length;
  }

  state = kTSInitial;
  SetStateTree(kTSInitial);
  elapsed = 0;
  remaining = repetitions;
  completed = 0;
}

void CConfigurableTimeSource::Advance(int64_t delta) { AdvanceOne(this, delta); }

CTimeSource* CConfigurableTimeSource::FindExecuting() {
  if (inCallback) return this;
  return CTimeSource::FindExecuting();
}

void CConfigurableTimeSource::MarkForDestroy(bool recursive) {
  destroyPending = true;
  CTimeSource::MarkForDestroy(recursive);
}

void CConfigurableTimeSource::Start() {
  if (remaining == 0) {
    state = kTSInitial;
    elapsed = 0;
    remaining = repetitions;
  }
  state = kTSActive;
  SetStateTree(kTSActive);
}

bool CConfigurableTimeSource::CountRepetition() {
  ++completed;
  if (remaining > 0) --remaining;
  if (remaining != 0) {
    elapsed %= period;
    return false;
  }
  elapsed = period;
  return true;
}

void CConfigurableTimeSource::Fire() {
  if (CountRepetition()) state = kTSStopped;
  RunCallback();
}

// A call-later source ends with its last repetition.
void CCallLaterTimeSource::Fire() {
  if (CountRepetition()) destroyPending = true;
  RunCallback();
}

void CConfigurableTimeSource::RunCallback() {
  // Cleared on every exit: a flag left set would turn later destroys in this tree into marks.
  struct InCallback {
    bool& flag;
    ~InCallback() { flag = false; }
  } guard{inCallback};
  inCallback = true;
  RValue result;
  RValue_SetReal(&result, 0);
  struct Release {
    RValue& v;
    ~Release() { RValue_Free(&v); }
  } release{result};
  CScriptObject* global = vm::Global_Object();
  RValue* items = argc > 0 && RValue_GetKind(&arguments) == VALUE_ARRAY ? arguments.arr->items : nullptr;
  vm::EngineCallScope named(kind == kTSCallLater ? "call_later callback" : "time source callback");
  vm::Guard(vm::GuardEntry::Callback,
            [&] { vm::Method_Invoke(&result, global, global, &callback, items ? argc : 0, items); });
}

// ---------------------------------------------------------------------------------------------
// CTimeSourceCallbackRef

CTimeSourceCallbackRef::CTimeSourceCallbackRef() : CScriptObject(0, VALUE_UNSET) {
  objectKind = OBJECT_KIND_NATIVE_HOLDER;
  slot = GC_AllocObjectSlot(this);
}

int CTimeSourceCallbackRef::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (method) GC_RememberObject(method, false);
  return 1;
}

void CTimeSourceCallbackRef::DeleteThis(int flags) {
  this->~CTimeSourceCallbackRef();
  if (flags & 1) ::operator delete(this);
}

void CTimeSourceCallbackRef::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CTimeSourceCallbackRef::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

// ---------------------------------------------------------------------------------------------
// Registry and operations

CTimeSource* TimeSource_Root(int32_t which) {
  TimeSourceTables& s = S();
  return which == 0 ? &s.global : which == 1 ? static_cast<CTimeSource*>(&s.game) : &s.callLater;
}

CTimeSource* TimeSource_Find(uint32_t index) {
  CTimeSource** found = S().registry.FindValue(index);
  return found ? *found : nullptr;
}

uint32_t& TimeSource_NextIndex() { return S().nextIndex; }

bool TimeSource_Exists(uint32_t index) { return TimeSource_Find(index) != nullptr; }

namespace {

CTimeSource* Lookup(uint32_t index) {
  CTimeSource* s = TimeSource_Find(index);
  if (!s) IndexError(index);
  return s;
}

}  // namespace

uint32_t TimeSource_Create(uint32_t parentIndex, uint32_t units, const RValue* callback, const RValue* arguments,
                           int64_t repetitions, uint32_t expiry, double period) {
  CTimeSource* parent = Lookup(parentIndex);
  if (!parent) return kTimeSourceNone;
  const uint32_t index = TakeIndex();
  if (index == kTimeSourceNone) {
    Print("Error: Failed to create the time source\n");
    return kTimeSourceNone;
  }
  // A configuration error that unwinds takes the half-built source with it; the index stays used.
  auto* made = new CConfigurableTimeSource(kTSConfigurable, index, parent);
  struct Owner {
    CConfigurableTimeSource* p;
    ~Owner() { delete p; }
  } owner{made};
  made->Configure(units, callback, arguments, repetitions, expiry, period);
  owner.p = nullptr;
  parent->AddChild(made);
  S().registry.Insert(index, made);
  return index;
}

void TimeSource_Destroy(uint32_t index) {
  CTimeSource* s = Lookup(index);
  if (!s) return;
  CConfigurableTimeSource* c = AsConfigurable(s);
  if (!c) {
    Print("Error: Cannot destroy a built-in time source\n");
    return;
  }
  if (c->LiveChildCount() > 0) {
    DebugOutputConsole()->Output(
        "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", int32_t(index));
    return;
  }
  UnregisterTree(index);
  if (c->inCallback) c->MarkForDestroy(false);
  else c->GetParent()->DestroyChild(c);
}

void TimeSource_DestroyTree(uint32_t index) {
  CTimeSource* s = Lookup(index);
  if (!s) return;
  UnregisterTree(index);
  if (s->FindExecuting()) s->MarkForDestroy(true);
  else s->GetParent()->DestroyChild(s);
}

void TimeSource_Start(uint32_t index) {
  CTimeSource* s = Lookup(index);
  if (!s) return;
  if (!IsStateful(s)) {
    Print("Error: Cannot change the state of a stateless built-in time source\n");
    return;
  }
  static_cast<CStatefulTimeSource*>(s)->Start();
}

namespace {

// Pause and resume: the source and each descendant by its own state.
void SwapState(uint32_t index, TimeSourceState from, TimeSourceState to) {
  CTimeSource* s = Lookup(index);
  if (!s) return;
  if (!IsStateful(s)) {
    Print("Error: Cannot change the state of a stateless built-in time source\n");
    return;
  }
  auto* st = static_cast<CStatefulTimeSource*>(s);
  if (st->state == from) st->state = to;
  ForEachDescendant(s, [from, to](CConfigurableTimeSource* d) {
    if (d->state == from) d->state = to;
  });
}

}  // namespace

void TimeSource_Pause(uint32_t index) { SwapState(index, kTSActive, kTSPaused); }
void TimeSource_Resume(uint32_t index) { SwapState(index, kTSPaused, kTSActive); }

void TimeSource_Stop(uint32_t index) {
  CTimeSource* s = Lookup(index);
  if (!s) return;
  CConfigurableTimeSource* c = AsConfigurable(s);
  if (!c) {
    Print("Error: Cannot stop a built-in time source\n");
    return;
  }
  auto stop = [](CConfigurableTimeSource* d) {
    if (d->state != kTSInitial && d->remaining != 0) {
      d->elapsed = 0;
      d->state = kTSStopped;
    }
  };
  stop(c);
  ForEachDescendant(c, stop);
}

void TimeSource_Reset(uint32_t index) {
  CTimeSource* s = Lookup(index);
  if (!s) return;
  CConfigurableTimeSource* c = AsConfigurable(s);
  if (!c) {
    Print("Error: Cannot reset a built-in time source\n");
    return;
  }
  c->state = kTSInitial;
  c->elapsed = 0;
  c->remaining = c->repetitions;
  c->completed = 0;
  c->SetStateTree(kTSInitial);
}

void TimeSource_Reconfigure(uint32_t index, uint32_t units, const RValue* callback, const RValue* arguments,
                            int64_t repetitions, uint32_t expiry, double period) {
  CTimeSource* s = Lookup(index);
  if (!s) return;
  CConfigurableTimeSource* c = AsConfigurable(s);
  if (!c) {
    Print("Error: Cannot reset a built-in time source\n");
    return;
  }
  c->Configure(units, callback, arguments, repetitions, expiry, period);
}

namespace {

CConfigurableTimeSource* Configured(uint32_t index) {
  CTimeSource* s = Lookup(index);
  return s ? AsConfigurable(s) : nullptr;
}

}  // namespace

double TimeSource_GetPeriod(uint32_t index) {
  CConfigurableTimeSource* c = Configured(index);
  if (!c) return -1;
  return c->units == kTSSeconds ? double(c->period) / 1000000.0 : double(c->period);
}

int64_t TimeSource_GetRepsCompleted(uint32_t index) {
  CConfigurableTimeSource* c = Configured(index);
  return c ? c->completed : -1;
}

int64_t TimeSource_GetRepsRemaining(uint32_t index) {
  CConfigurableTimeSource* c = Configured(index);
  return c ? c->remaining : -1;
}

int32_t TimeSource_GetUnits(uint32_t index) {
  CConfigurableTimeSource* c = Configured(index);
  return c ? int32_t(c->units) : -1;
}

double TimeSource_GetTimeRemaining(uint32_t index) {
  CConfigurableTimeSource* c = Configured(index);
  if (!c) return -1;
  int64_t left = c->period - c->elapsed;
  if (left < 0) left = 0;
  return c->units == kTSSeconds ? double(left) / 1000000.0 : double(left);
}

int32_t TimeSource_GetState(uint32_t index) {
  CTimeSource* s = Lookup(index);
  if (!s || !IsStateful(s)) return -1;
  return int32_t(static_cast<CStatefulTimeSource*>(s)->state);
}

int32_t TimeSource_GetParent(uint32_t index) {
  CConfigurableTimeSource* c = Configured(index);
  if (!c || !c->parent) return -1;
  return int32_t(c->parent->index);
}

bool TimeSource_GetChildren(uint32_t index, std::vector<uint32_t>* out) {
  CTimeSource* s = Lookup(index);
  if (!s) return false;
  out->clear();
  ForEachChild(s, [out](CTimeSource* c) { out->push_back(c->index); });
  return true;
}

uint32_t TimeSource_CallLater(double period, uint32_t units, const RValue* callback, bool loop) {
  const uint32_t index = TakeIndex();
  if (index == kTimeSourceNone) {
    Print("Error: Failed to create the time source\n");
    return kTimeSourceNone;
  }
  CTimeSource* root = &S().callLater;
  auto* made = new CCallLaterTimeSource(kTSCallLater, index, root);
  struct Owner {
    CCallLaterTimeSource* p;
    ~Owner() { delete p; }
  } owner{made};
  made->Configure(units, callback, nullptr, loop ? -1 : 1, kTSAfter, period);
  made->state = kTSActive;
  made->elapsed = S().laterClock[made->units == kTSFrames ? 1 : 0];  // a count of zero
  owner.p = nullptr;
  root->AddChild(made);
  S().callLaters.Insert(index, made);
  return index;
}

void TimeSource_CallCancel(uint32_t index) {
  CTimeSource* root = &S().callLater;
  CTimeSource* found = nullptr;
  if (index == 2) {
    found = root;
  } else if (CTimeSource** entry = S().callLaters.FindValue(index)) {
    found = *entry;
  }
  if (!found) {
    IndexError(index);
    return;
  }
  CConfigurableTimeSource* c = AsConfigurable(found);
  if (!c) {
    Print("Error: Cannot destroy a built-in time source\n");
    return;
  }
  if (c->inCallback) c->MarkForDestroy(false);
  else c->GetParent()->DestroyChild(c);
}

void TimeSource_DestroyAll() {
  TimeSourceTables& s = S();
  s.global.DeleteAllChildren();
  s.game.DeleteAllChildren();
  s.callLater.DeleteAllChildren();
  // Indices, root states and clocks start again as in a new process.
  delete Tables();
  Tables() = new TimeSourceTables();
}

void TimeSource_DestroyCallLaters() { S().callLater.DeleteAllChildren(); }

int32_t TimeSource_LiveCount() { return S().registry.count() - 2 + S().callLater.LiveChildCount(); }

// ---------------------------------------------------------------------------------------------
// Tick

void TimeSource_AddWallTime(int64_t microseconds) {
  if (microseconds <= 0) return;
  S().global.frameDelta += microseconds;
  S().callLater.frameDelta += microseconds;
}

void TimeSources_UpdateWith(int64_t gameDelta) {
  TimeSourceTables& s = S();
  AdvanceRoot(&s.global);
  s.laterClock[0] += s.callLater.frameDelta;
  s.laterClock[1] += 1;
  s.callLater.frameDelta = 0;
  s.game.frameDelta += gameDelta;
  AdvanceRoot(&s.game);
  TickChildren(&s.global);
  AdvanceAndTickCallLaters(&s.callLater);
  TickChildren(&s.game);
}

void TimeSources_Update() { TimeSources_UpdateWith(Run_DeltaTime()); }
