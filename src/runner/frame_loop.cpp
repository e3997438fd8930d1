// The frame driver and the frame step.
#include "debug/link/debug_link.h"
#include "profile/profiler.h"
#include "audio/frontend/audio_frontend.h"
#include <cmath>

#include "core/job_manager.h"
#include "core/matrix.h"
#include "core/timing.h"
#include "profile/overlay_timing.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/projection.h"
#include "gfx/device/frame.h"
#include "gfx/device/shader.h"
#include "font/font.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "input/gesture.h"
#include "input/input_state.h"
#include "instance/game_state.h"
#include "instance/world.h"
#include "particle/particle.h"
#include "room/effects.h"
#include "room/room_draw.h"
#include "extension/wallpaper/wallpaper.h"
#include "runner/draw_pass.h"
#include "runner/frame_internal.h"
#include "runner/saved_game.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "runner/shared_block.h"
#include "runner/time_source.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/services.h"

namespace {

struct FrameLoop {
  FrameTimingState timing;
  FrameServices services;
  FrameHookFn hook = nullptr;
  uint8_t hookFlag = 0;
};

FrameLoop& L() {
  // The timing restarts in Run_FrameLoopEnter at every game; the services and hook are installed once.
  static FrameLoop loop;
  return loop;
}

void RealSleep(int64_t microseconds) { Timing_Sleep(microseconds, true); }
bool WindowActive() { return SharedBlock()->focused != 0; }

const FrameServices& Services() {
  // Refilled on each call from the installed services; holds no game state.
  static FrameServices real;
  FrameServices& s = L().services;
  real.applyPendingSize = s.applyPendingSize ? s.applyPendingSize : &Window_ApplyPendingSize;
  real.graphicsReset = s.graphicsReset ? s.graphicsReset : &Graphics_Reset;
  real.frameStart = s.frameStart ? s.frameStart : &Graphics_StartFrame;
  real.frameFinish = s.frameFinish ? s.frameFinish : &Graphics_EndFrame;
  real.sleep = s.sleep ? s.sleep : &RealSleep;
  real.applyPendingRoom = s.applyPendingRoom ? s.applyPendingRoom : &Run_ApplyPendingRoom;
  real.windowActive = s.windowActive ? s.windowActive : &WindowActive;
  return real;
}

// The frame's time: frames of the current second, published at each whole-second roll-over.
void CountFrame(FrameTimingState& t) {
  if (t.frameStartTime < t.secondMark) t.secondMark = t.frameStartTime;
  if (t.frameStartTime / 1000000 > t.secondMark / 1000000) {
    t.publishedFps = t.framesThisSecond;
    Game_State().fps = t.publishedFps;
    t.framesThisSecond = 0;
    t.secondMark = t.frameStartTime;
  }
  ++t.framesThisSecond;
}

// The frame statistics the built-in variables read. fps_real: the rate the frame's own work would
// allow unthrottled, from the end of its wait to the end of its present, the present's wait for
// the vertical blank left out. display_aa: the device's mask of usable multisample counts.
void KeepFrameStatistics(const FrameTimingState& t) {
  int64_t work = Timing_GetTime() - t.frameStartTime - Graphics_FramePacing().vsyncWaitTime;
  if (work < 1) work = 1;
  Game_State().fpsReal = float(1000000.0 / double(work));
  Game_State().displayAA = int32_t(Graphics_Device().multisampleMask);
}

// The shown virtual keys: white untextured rectangles over the frame, in window pixels.
void DrawVirtualKeys() {
  // Scratch refilled on each draw; holds no game state.
  static VirtualKeyQuad quads[kVirtualKeys];
  const GraphicsDeviceGlobals& dev = Graphics_Device();
  const int32_t W = int32_t(SharedBlock()->windowWidth), H = int32_t(SharedBlock()->windowHeight);
  float ox = 0, oy = 0;
  const AppSurfaceState& app = AppSurface_State();
  if (dev.keepAspectRatio && app.enabled) IO_LetterboxOffsets(W, H, app.width, app.height, &ox, &oy);
  const GUISettings& gui = Graphics_GUISettings();
  const int32_t n = IO_VirtualKeyQuads(W, H, gui.width, gui.height, ox, oy, quads, kVirtualKeys);
  if (n == 0 || !Graphics_HasDevice()) return;
  Graphics_FlushBatch();
  Graphics_SetProjectionOrtho(0, 0, float(W), float(H), 0);
  const Matrix world = Matrix_Identity();
  Graphics_SetMatrix(kMatrixWorld, world.m);
  for (int32_t i = 0; i < n; ++i) {
    auto* v = static_cast<VertexColour*>(Graphics_AllocVertices(4, nullptr, kFormatColour, 6));
    for (int c = 0; c < 6; ++c) v[c] = VertexColour{quads[i].x[c], quads[i].y[c], 0.5f, 0xFFFFFFFFu};
  }
  Graphics_FlushBatch();
}

void ApplyDisplayReset() {
  FramePacing& pacing = Graphics_FramePacing();
  if (pacing.displayResetCountdown >= 2) {
    Services().applyPendingSize();
    --pacing.displayResetCountdown;
  } else if (pacing.displayResetCountdown == 1) {
    Services().graphicsReset();
    pacing.displayResetCountdown = 0;
  }
}

}  // namespace

FrameTimingState& Run_Timing() { return L().timing; }

FrameServices Run_SetFrameServices(const FrameServices& services) {
  FrameServices old = L().services;
  L().services = services;
  return old;
}

std::recursive_mutex& RunnerLock() {
  // Process-wide: made once, outlives every game.
  static std::recursive_mutex lock;
  return lock;
}

void Run_SetFrameHook(FrameHookFn hook) { L().hook = hook; }
FrameHookFn Run_GetFrameHook() { return L().hook; }

int64_t Run_DeltaTime() { return L().timing.deltaTime; }

int64_t FreePooledObjects(int64_t budget) {
  // Dead script objects are freed by the collector at once: nothing is pooled.
  return budget < 0 ? 0 : budget;
}

int32_t Run_WholeRate(double rate) {
  if (!(rate > 0)) return 60;
  // Below one frame per second the rate would divide by zero: one frame per second at least.
  if (rate < 1) return 1;
  if (rate > 2147483647.0) return 2147483647;
  return int32_t(rate);
}

FrameWait Run_ComputeWait(double rate, int64_t elapsed, int32_t method, bool countingUnsupported, bool vsync,
                          float refreshRate) {
  FrameWait out;
  const int32_t whole = Run_WholeRate(rate);
  if (rate > 0) {
    float w = float(1000000 / whole) - float(elapsed);
    if (!(w > 0)) w = 0;
    out.wait = w > 1000000.0f ? 1000000 : int64_t(w);
  }
  if (method == 1 && !countingUnsupported) {
    out.swapInterval = vsync ? 1 : 0;
    if (rate > 0) {
      const float ratio = refreshRate / float(whole);
      const float whole_part = std::floor(ratio);
      const float frac = ratio - whole_part;
      const float n = (1.0f - frac < frac) ? std::ceil(ratio) : whole_part;
      const float distance = std::fabs(ratio - n);
      if (distance < 0.1f && n < 5.0f) {
        if (int32_t(n) > out.swapInterval) out.swapInterval = int32_t(n);
        out.wait = 0;
        out.vblankPaced = true;
      }
    }
  }
  return out;
}

namespace {

bool ParticleDrawInfo(int32_t system, ParticleSystemDrawInfo* out) {
  const CParticleSystem* ps = ParticleSystem_Get(system);
  if (ps == nullptr) return false;
  out->automaticDraw = ps->automatic_draw;
  out->angle = ps->angle;
  out->x = ps->x;
  out->y = ps->y;
  return true;
}

}  // namespace

void Run_FrameLoopEnter() {
  FrameTimingState& t = L().timing;
  const int64_t now = Timing_GetTime();
  t.frameStartTime = now;
  t.frameTime = now;
  t.secondMark = now;
  t.framesThisSecond = 0;
  t.frameBeginMark = now;
  vm::Service_Hooks().ioClear = &IO_Clear;
  Gesture_Reset();
  Run_InstallGestureHooks();
  RoomDraw_Hooks().applyDeferredChanges = &Run_ApplyDeferredChanges;
  RoomDraw_Hooks().particleSystem = &ParticleDrawInfo;
  RoomDraw_Hooks().particleSystemDraw = &ParticleSystem_DrawWithWorld;
  RoomDraw_Hooks().shaderCount = [] { return Shader_Count(); };
  RoomDraw_Hooks().shaderCurrent = [] {
    const CShader* s = Shader_Current();
    return s ? s->index : -1;
  };
  RoomDraw_Hooks().shaderSetCurrent = [](int32_t shader) {
    if (shader < 0) Shader_Reset();
    else Shader_SetByIndex(shader);
  };
  RoomDraw_Hooks().effectMethod = &EffectLayers_LayerMethod;
  FontShaderHooks fontShaders;
  fontShaders.scriptShaderSet = [] { return Shader_Current() != nullptr; };
  Font_SetShaderHooks(fontShaders);
  UpdateHooks update = Run_SetUpdateHooks({});
  update.particles = &ParticleSystem_UpdateAll;
  update.wallpaper = &Wallpaper_ProcessNetwork;
  Run_SetUpdateHooks(update);
}

int Run_FrameDriver() {
  RunState& run = Run();
  FrameTimingState& t = L().timing;
  FramePacing& pacing = Graphics_FramePacing();
  vm::TempArena_Reset();

  const int64_t now = Timing_GetTime();
  if (now < t.frameStartTime) t.frameStartTime = now;  // the clock went back
  TimeSource_AddWallTime(now - t.frameTime);
  t.frameTime = now;
  Timing_FrameUpdate();
  const double rate = Timing_GetFixedFrameRate();
  t.wholeRate = Run_WholeRate(rate);
  pacing.targetFrameRate = t.wholeRate;

  if (SharedBlock()->noVsync && pacing.timingMethod == 1) {
    pacing.timingMethod = 0;
    Graphics_Device().vsync = false;
  }
  Profiler_FrameBegin();
  // The debugger can switch the wait off.
  if (t.ownWait && pacing.timingMethod != 2 && Debugger_FramePacing()) {
    DebugOverlayTimingScope block(kTimingWait, "TimingWait");
    if (Profiler_Active()) Profiler_Begin(kProfileKindEngine, ePS_RoomSpeedSync);
    const int64_t overhead = Profiler_Active() ? Profiler_PreviousOverhead() : 0;
    FrameWait w = Run_ComputeWait(rate, t.frameTime - t.frameStartTime - overhead, pacing.timingMethod, pacing.vsyncFallback,
                                  Graphics_Device().vsync, pacing.displayRefreshRate);
    if (pacing.timingMethod == 1 && !pacing.vsyncFallback) pacing.syncInterval = w.swapInterval;
    int64_t wait = w.wait;
    JobManager* jobs = JobManager_Get();
    if (jobs && jobs->IsInitialised()) wait = jobs->Update(wait);
    if (wait > 0) {
      wait = FreePooledObjects(wait);
      Services().sleep(wait);
    }
    if (Profiler_Active()) Profiler_End();
  }
  if (!run.GameRunning) {
    Profiler_FrameEnd();
    return 60;
  }

  t.frameStartTime = Timing_GetTime();
  CountFrame(t);
  ++t.jobReapCounter;

  std::lock_guard<std::recursive_mutex> hold(RunnerLock());
  Audio_Tick();
  // Paused by the debugger: no game frame, but the debugger is still served.
  if (Debugger_IsPaused()) {
    Profiler_FrameEnd();
    Debugger_Update();
    return int(Timing_GetFps());
  }
  ApplyDisplayReset();
  Services().frameStart();
  if (Profiler_Active()) Profiler_StepBegin();
  Run_FrameStep();
  if (Profiler_Active()) Profiler_StepEnd();
  DrawVirtualKeys();
  const bool present = Room_PendingIndex() < 0;
  // The first frame on the screen releases a runner waiting in game_change.
  if (Services().frameFinish(present) && present) SharedRunnerBlock_NotePresented();
  KeepFrameStatistics(t);
  if (Services().applyPendingRoom()) return 60;
  Profiler_FrameEnd();
  Debugger_Update();
  // A game with no room running and none asked for has nothing left to run.
  if (Room_Current() == nullptr && Room_PendingIndex() == -1) run.GameRunning = false;
  if (!run.GameRunning) return 60;
  return int(Timing_GetFps());
}

void Run_FrameBeginMark() {
  FrameTimingState& t = L().timing;
  const int64_t now = Timing_GetTime();
  t.deltaTime = now - t.frameBeginMark;
  t.frameBeginMark = now;
  Game_State().deltaTime = t.deltaTime;
  // The device may have been used behind the cache's back: send every state again.
  RenderStateManager::Flush();
}

void Run_FrameGC() {
  if (Room_PendingIndex() != -1) return;
  GC_Collect(-1);
}

void Run_FrameStep() {
  FrameLoop& l = L();
  if (l.hook) {
    l.hook(&l.hookFlag);
    return;
  }
  Run_FrameBeginMark();
  GameEndProbe_FrameStep(LoadGame_ApplyPending());
  DebugOverlay_TimingBegin(kTimingIO, "IO&Ruko");
  Run_ProcessIO();
  DebugOverlay_TimingEnd();
  if (Options().freezeOnFocusLost && !Services().windowActive()) return;
  DebugOverlay_TimingBegin(kTimingUpdate, "Update");
  Run_Update();
  DebugOverlay_TimingEnd();
  DebugOverlay_TimingBegin(kTimingDraw, "Draw");
  Run_Draw();
  DebugOverlay_TimingEnd();
  DebugOverlay_TimingBegin(kTimingGC, "Garbage Collector");
  Run_FrameGC();
  DebugOverlay_TimingEnd();
}
