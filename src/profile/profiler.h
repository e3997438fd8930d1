// The profiler: a call tree of timed sections keyed by (kind, id), accumulated frame by frame while
// the debugger asks for it or "-profiledump" is given. Kinds: 0 built-in call (function index),
// 1 code run (code index), 6 engine section (ProfileSection).
//
// Marker sites test Profiler_Active() first and call Profiler_Begin / Profiler_End only when it is
// set, keeping the pairs balanced within a frame. Time spent inside Profiler_Begin is measured and
// taken out of every time the profiler reports.
//
// Threading: main thread (the debugger's keep-alive thread may take a report while profiling is
// suspended).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum ProfileSection : uint32_t {
  ePS_HandleCollision = 0,
  ePS_Collision_Instance,
  ePS_Compute_BoundingBox,
  ePS_PreciseCollision,
  ePS_HandleStep,
  ePS_HandleInstanceMovement,
  ePS_PhysicsWorldUpdate,
  ePS_UpdateActiveLists,
  ePS_HandleAlarm,
  ePS_HandleMouse,
  ePS_HandleOther,
  ePS_ParticleSystem_UpdateAll,
  ePS_DrawRoom,
  ePS_DrawTheRoom,
  ePS_GraphicsFlush,
  ePS_SpriteDraw,
  ePS_SpriteDrawSimple,
  ePS_SoundTick,
  ePS_ProcessMessages,
  ePS_Mainloop_Process,
  ePS_RoomSpeedSync,
  ePS_DoAStep,
  ePS_RoundTrip,
  ePS_ProfileCode,
  ePS_TickDebugger,
  ePS_Start_Frame,
  ePS_End_Frame,
  ePS_Count
};
inline constexpr uint32_t kProfileKindBuiltin = 0;
inline constexpr uint32_t kProfileKindCode = 1;
inline constexpr uint32_t kProfileKindEngine = 6;

// The name of an engine section ("?" outside the table).
const char* Profiler_SectionName(uint32_t id);

// Asked for: the debugger's update flag bit 0, or dump mode. Withdrawing it ends the frame's profiling.
void Profiler_SetRequested(bool requested);
bool Profiler_Requested();
// Stopped or paused by the debugger, or a modal dialog runs. Suspending ends the frame's profiling.
void Profiler_SetSuspended(bool suspended);
bool Profiler_Suspended();
// This frame is profiled: every marker site tests it, at each built-in call and code run, so it
// stays a plain flag read inline (constant-initialised: no guard); only profiler.cpp writes it.
namespace profiler_detail {
inline bool& Active() {
  static constinit bool active = false;
  return active;
}
}  // namespace profiler_detail
inline bool Profiler_Active() { return profiler_detail::Active(); }

struct ProfilerNode {
  uint32_t key = 0;  // kind << 28 | id
  uint64_t calls = 0;
  uint64_t total = 0;  // microseconds
  int32_t firstChild = -1;
  int32_t nextSibling = -1;
};

// Names for the dump, filled by whoever knows them; each may be null.
struct ProfilerNames {
  int32_t (*codeCount)() = nullptr;
  const char* (*codeName)(int32_t index) = nullptr;
  int32_t (*builtinCount)() = nullptr;
  const char* (*builtinName)(int32_t index) = nullptr;
  // The save-area path of a bare file name.
  std::string (*saveFilePath)(const char* name) = nullptr;
  // The program's path for the dump's first line.
  std::string (*programPath)() = nullptr;
};
void Profiler_SetNames(const ProfilerNames& names);

// dumpPath null: no dump mode. A path without a directory goes to the save area.
void Profiler_Init(const char* dumpPath, int32_t dumpIntervalSeconds);
void Profiler_Shutdown();
bool Profiler_Enabled();

void Profiler_FrameBegin();
void Profiler_FrameEnd();
void Profiler_Begin(uint32_t kind, uint32_t id);
void Profiler_End();
void Profiler_StepBegin();
void Profiler_StepEnd();
// The overhead of the previous profiled frame, for the frame driver's wait.
int64_t Profiler_PreviousOverhead();

// A marker pair for one scope: opens only in a profiled frame, closes only while it still is one.
class ProfilerScope {
 public:
  ProfilerScope(uint32_t kind, uint32_t id) : open_(Profiler_Active()) {
    if (open_) Profiler_Begin(kind, id);
  }
  ~ProfilerScope() {
    if (open_ && Profiler_Active()) Profiler_End();
  }
  ProfilerScope(const ProfilerScope&) = delete;
  ProfilerScope& operator=(const ProfilerScope&) = delete;

 private:
  bool open_;
};

// The accumulated report. Profiler_TakeReport answers false (and keeps everything) while a frame is
// open or no frame has been profiled; otherwise it copies the figures and resets the profiler.
struct ProfilerReport {
  int32_t frames = 0;
  int64_t frameTime = 0, stepTime = 0, frameToFrame = 0;  // microseconds
  std::vector<ProfilerNode> nodes;                          // root first
};
bool Profiler_TakeReport(ProfilerReport* out);
void Profiler_Reset();

// Writes the dump file now (dump mode with a path only).
void Profiler_Dump();
bool Profiler_DumpMode();
const std::string& Profiler_DumpPath();
