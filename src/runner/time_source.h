// Time sources: the script-visible timers. Three static roots (0 global, wall clock; 1 game,
// the Update pass's delta; 2 call-later, wall clock, never registered) carry trees of sources
// that count seconds (microseconds) or frames (Update passes) and call a script callback each
// time their period has passed. A source owns its children; the registry maps the indices that
// scripts see to sources and never owns. Indices come from one counter that nothing resets.
//
// Children vectors keep creation order. A removed child leaves a null hole, so removal is O(1)
// and a walk that holds a position never meets a freed pointer; holes are squeezed out when no
// walk is over the vector. The tick walks each vector up to the length it had when the walk
// began: sources made during the walk wait a pass, destroyed ones are skipped.
//
// Destroying a source whose callback is running (or a tree holding it) only marks it; the tick
// deletes it after the callback. Counters are final before a callback runs.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/script_object.h"
#include "value/value.h"

enum TimeSourceKind : uint32_t { kTSBuiltin = 0, kTSBuiltinStateful = 1, kTSConfigurable = 2, kTSCallLater = 3 };
enum TimeSourceState : uint32_t { kTSInitial = 0, kTSActive = 1, kTSPaused = 2, kTSStopped = 3 };
enum TimeSourceUnits : uint32_t { kTSSeconds = 0, kTSFrames = 1 };
enum TimeSourceExpiry : uint32_t { kTSNearest = 0, kTSAfter = 1 };

inline constexpr uint32_t kTimeSourceNone = 0xFFFFFFFFu;  // the failure index (-1 to scripts)
inline constexpr int32_t kRefTimeSource = 0x8000005;

// One cache line holds everything the tick's walks read (the children's bounds, the counters,
// the state and the destroy mark), so a pass over thousands of sources touches one line each.
// Only configurable sources count or get marked; the roots leave those fields alone.
class alignas(64) CTimeSource {
 public:
  CTimeSource(TimeSourceKind kind, uint32_t index) : kind(kind), index(index) {}
  virtual ~CTimeSource();  // deletes the whole subtree
  CTimeSource(const CTimeSource&) = delete;
  CTimeSource& operator=(const CTimeSource&) = delete;

  // Deletes the child and removes it from the children (order kept); a root given itself
  // deletes every child.
  virtual void DestroyChild(CTimeSource* child);
  virtual CTimeSource* GetParent() { return this; }
  virtual void Advance(int64_t delta) { frameDelta += delta; }
  virtual CTimeSource* FindExecuting();
  virtual void MarkForDestroy(bool recursive);

  void AddChild(CTimeSource* child);
  void DeleteAllChildren();
  int32_t LiveChildCount() const { return int32_t(children.size()) - holes; }
  // Depth-first, this source first.
  CTimeSource* FindInTree(uint32_t wanted);
  void SetStateTree(TimeSourceState state);  // every descendant

  // Hot: read by every walk.
  std::vector<CTimeSource*> children;  // owning, creation order, null where removed
  int64_t elapsed = 0;  // in units; configurable sources only (under root 2: see the tick)
  int64_t period = 1;
  TimeSourceState state = kTSActive;   // stateful sources only
  uint32_t units = kTSSeconds;
  bool destroyPending = false;

  TimeSourceKind kind;
  int64_t frameDelta = 0;  // time not yet handed to the children (microseconds); roots only
  uint32_t index;
  int32_t holes = 0;        // nulls in children
  int32_t walking = 0;      // tick walks over children in progress: holes stay until they end
  int32_t parentSlot = -1;  // position in the parent's children

  void Compact();
};

class CStatefulTimeSource : public CTimeSource {
 public:
  using CTimeSource::CTimeSource;
  virtual void Start();
};

struct CTimeSourceCallbackRef;

class CConfigurableTimeSource : public CStatefulTimeSource {
 public:
  CConfigurableTimeSource(TimeSourceKind kind, uint32_t index, CTimeSource* parent);
  ~CConfigurableTimeSource() override;

  CTimeSource* GetParent() override { return parent; }
  void Advance(int64_t delta) override;
  CTimeSource* FindExecuting() override;
  void MarkForDestroy(bool recursive) override;
  void Start() override;
  virtual void Fire();

  // Checks every value first (runtime errors, in the order units, callback, arguments,
  // repetitions, expiry), then stores them. `arguments` may be null.
  void Configure(uint32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
                 uint32_t expiry, double period);

  CTimeSource* parent = nullptr;
  CTimeSourceCallbackRef* holder = nullptr;  // keeps a method callback alive
  RValue callback;
  RValue arguments;  // the argument copy (an array cell), undefined when none
  int32_t argc = 0;
  int64_t repetitions = 1;
  int64_t remaining = 1;
  int64_t completed = 0;
  uint32_t expiry = kTSAfter;
  bool inCallback = false;

 protected:
  // Counts a firing (counters final before the callback runs); true after the last repetition.
  bool CountRepetition();
  void RunCallback();
  void ReleaseCallback();
  void ReleaseArguments();
};

class CCallLaterTimeSource : public CConfigurableTimeSource {
 public:
  using CConfigurableTimeSource::CConfigurableTimeSource;
  void Fire() override;
};

// The collector's hold on a method callback: sits in the keep-alive map while its source keeps it.
struct CTimeSourceCallbackRef : CScriptObject {
  CScriptObject* method = nullptr;
  CTimeSourceCallbackRef();
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
};

// Roots and registry.
CTimeSource* TimeSource_Root(int32_t which);  // 0, 1 or 2
CTimeSource* TimeSource_Find(uint32_t index);
uint32_t& TimeSource_NextIndex();  // 3 at start

// Operations of the built-ins: misuse prints one debug-console line and does nothing.
uint32_t TimeSource_Create(uint32_t parent, uint32_t units, const RValue* callback, const RValue* arguments,
                           int64_t repetitions, uint32_t expiry, double period);
void TimeSource_Destroy(uint32_t index);
void TimeSource_DestroyTree(uint32_t index);
void TimeSource_Start(uint32_t index);
void TimeSource_Stop(uint32_t index);
void TimeSource_Pause(uint32_t index);
void TimeSource_Resume(uint32_t index);
void TimeSource_Reset(uint32_t index);
void TimeSource_Reconfigure(uint32_t index, uint32_t units, const RValue* callback, const RValue* arguments,
                            int64_t repetitions, uint32_t expiry, double period);
// Getters: -1 for an unregistered index (after the index error) or a source without the value.
double TimeSource_GetPeriod(uint32_t index);
int64_t TimeSource_GetRepsCompleted(uint32_t index);
int64_t TimeSource_GetRepsRemaining(uint32_t index);
int32_t TimeSource_GetUnits(uint32_t index);
double TimeSource_GetTimeRemaining(uint32_t index);
int32_t TimeSource_GetState(uint32_t index);
int32_t TimeSource_GetParent(uint32_t index);
// The live children's indices; false after the index error.
bool TimeSource_GetChildren(uint32_t index, std::vector<uint32_t>* out);
bool TimeSource_Exists(uint32_t index);
uint32_t TimeSource_CallLater(double period, uint32_t units, const RValue* callback, bool loop);
void TimeSource_CallCancel(uint32_t index);

// Every child of the three roots (shutdown); every call-later source (game end).
void TimeSource_DestroyAll();
void TimeSource_DestroyCallLaters();
// Live sources: registered ones other than roots 0 and 1, plus the pending call-later sources.
int32_t TimeSource_LiveCount();

// The frame driver's wall-clock microseconds, for roots 0 and 2.
void TimeSource_AddWallTime(int64_t microseconds);
// Once per Update pass; root 1 receives the pass's delta_time.
void TimeSources_Update();
// The same with a given game delta (microseconds).
void TimeSources_UpdateWith(int64_t gameDelta);

// The "Time.." group: the 21 built-ins.
void TimeFunctions_Register();
