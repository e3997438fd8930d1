// Internals of the frame loop shared by its files and tests: the driver's timing state, the
// services the driver calls (tests replace them with counting fakes), the event dispatchers and
// the per-instance steps of the Update pass.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "runner/frame.h"

struct CInstance;

// ---- driver

struct FrameTimingState {
  int64_t frameStartTime = 0;  // set right after each frame's wait
  int64_t frameTime = 0;       // the clock at the start of the last driver call
  int32_t framesThisSecond = 0;
  int64_t secondMark = 0;      // time of the last whole-second roll-over
  int32_t publishedFps = 0;    // frames of the last whole second (fps)
  int32_t wholeRate = 60;      // this frame's whole rate
  bool ownWait = true;         // off: the driver never waits
  uint64_t jobReapCounter = 0;
  int64_t frameBeginMark = 0;  // when the previous frame began
  int64_t deltaTime = 0;       // delta_time
};
FrameTimingState& Run_Timing();
// Main-loop entry: frame start, second mark and begin mark to now, FPS counter zeroed.
void Run_FrameLoopEnter();
// The gesture recogniser's instance and event services (gesture_events.cpp).
void Run_InstallGestureHooks();

// The wait of a frame and the swap interval chosen for the presenter.
struct FrameWait {
  int64_t wait = 0;      // microseconds to sleep
  int32_t swapInterval = 0;
  bool vblankPaced = false;  // presentation paces the frame (no sleep)
};
// rate: the game speed; elapsed: microseconds since the frame start. method 0 sleep, 1 count
// vertical blanks (unless unsupported), 2 no wait.
FrameWait Run_ComputeWait(double rate, int64_t elapsed, int32_t method, bool countingUnsupported, bool vsync,
                          float refreshRate);
// (int) rate when above 0, else 60; never below 1.
int32_t Run_WholeRate(double rate);

// What the driver calls around a frame; null members keep the real ones.
struct FrameServices {
  void (*applyPendingSize)() = nullptr;
  bool (*graphicsReset)() = nullptr;
  bool (*frameStart)() = nullptr;
  bool (*frameFinish)(bool present) = nullptr;
  void (*sleep)(int64_t microseconds) = nullptr;
  bool (*applyPendingRoom)() = nullptr;  // true: the game ends
  bool (*windowActive)() = nullptr;  // the only-while-active test
};
FrameServices Run_SetFrameServices(const FrameServices& services);  // returns the previous

// ---- input

// Input processing of a frame: one-frame flags cleared, the pending input carried over, the
// game-state copies that the built-in variables read updated.
void Run_ProcessIO();

// ---- Update pass pieces

void Instance_AnimateSprite(CInstance* inst);
bool Run_UpdateMotion(bool anyOnPath);

// The dispatch pass: its stamp and walk over the listed objects' instances.
int64_t Event_NextStamp();
void Event_DispatchAlarms();
void Event_DispatchStep(int32_t subtype);
void Event_DispatchKeyboard(int32_t key);
void Event_DispatchKeyPress(int32_t key);
void Event_DispatchKeyRelease(int32_t key);
void Event_DispatchKeys();
void Event_DispatchMouse(int32_t subtype);
void Event_DispatchMouseLocal(int32_t subtype);
void Event_DispatchMouseEnterLeave();
void Event_DispatchMouseEvents();
void Event_DispatchJoystickEvents();
void Event_DispatchBoundaryEvents();
void Timeline_StepAll();
void Event_DispatchOtherAsync(int32_t subtype);
void Async_ProcessEvents();
// Forgets the cached "game has joystick events" answer (game start).
void Event_ResetJoystickCache();

// Phases of the Update pass owned by folders above the pass; the frame loop fills them at start
// (frame_loop.cpp), and null members do nothing.
struct UpdateHooks {
  void (*particles)() = nullptr;  // the automatic particle-system updates
  void (*wallpaper)() = nullptr;  // the live wallpaper's companion link, last
};
UpdateHooks Run_SetUpdateHooks(const UpdateHooks& hooks);  // returns the previous
