// The frame loop: the driver that paces and runs each frame, the frame step (input, Update, Draw,
// collection), the Update pass with its fixed order of event phases, and the deferred changes that
// events request on instances and particle systems, applied between the phases.
//
// Scripts observe the order of the phases; a room change, restart or end requested in a phase
// ends the Update pass after that phase's deferred changes, skips the Draw pass and the frame's
// collection, and is carried out by the driver after the frame.
//
// Threading: main thread only; RunnerLock is held for a whole frame and may be taken by other
// threads that call into the runner.
#pragma once

#include <cstdint>
#include <mutex>

struct CInstance;

// One turn of the main loop; returns the whole frame rate (callers ignore it).
int Run_FrameDriver();
// One frame: begin mark, input, Update, Draw, collection (or only the frame hook when set).
void Run_FrameStep();
void Run_FrameBeginMark();
void Run_FrameGC();
void Run_Update();
// The pieces a frame hook runs itself: input processing, the Draw pass and the room change asked
// for during the frame (true when the game is to end).
void Run_ProcessIO();
void Run_Draw();
bool Run_ApplyPendingRoom();

// The frame hook: while set, the frame step only calls it (the rollback layer's own frames).
using FrameHookFn = void (*)(uint8_t* flag);
void Run_SetFrameHook(FrameHookFn hook);
FrameHookFn Run_GetFrameHook();

// Applies every queued activation, object change, depth change and particle-system depth change,
// then gives the audio library its sub-tick.
void Run_ApplyDeferredChanges();

// Deletes pooled dead script objects for up to `budget` microseconds; returns what is left.
int64_t FreePooledObjects(int64_t budget);

// Held by the driver for a whole frame; other threads calling into the runner take it too.
std::recursive_mutex& RunnerLock();

// delta_time: microseconds between the last two frame begins.
int64_t Run_DeltaTime();
