// Timing: the runner's one microsecond clock, sleeps (plain, and precise with a margin that spins
// while pumping the main thread's messages), and the frame-time record that gives the frame rate
// and the frame delta.
//
// The clock is monotonic and counts from Timing_Init (or from program load until then). The frame
// fields are atomics: the main thread writes them, audio and network threads read them. With a
// fixed frame rate, frame time advances by exactly one frame per update whatever the clock says.
#pragma once

#include <cstdint>

void Timing_Init();
// Microseconds since start-up.
int64_t Timing_GetTime();
// The clock's raw value at start-up (microseconds); randomize adds it to the time for a seed.
int64_t Timing_GetStartStamp();

// Waits the given microseconds (nothing below 1, at most 3,000,000). Precise: sleeps whole
// milliseconds up to the sleep margin before the end, then spins, running the pump hook, until
// the time has passed.
void Timing_Sleep(int64_t microseconds, bool precise);
void Timing_SetSleepMargin(int milliseconds);  // 10 by default
int Timing_GetSleepMargin();
// Called over and over while a precise sleep spins (the main loop's message pump); null for none.
using TimingPumpFn = void (*)();
void Timing_SetPumpHook(TimingPumpFn pump);

void Timing_SetFixedFrameRate(double rate);  // 0 or less follows the clock
double Timing_GetFixedFrameRate();
void Timing_FrameReset();
void Timing_FrameUpdate();
// The fixed rate when set; else 30 before any frame delta, else 1,000,000 / the last delta.
double Timing_GetFps();
int64_t Timing_GetLastFrameTime();
int64_t Timing_GetLastFrameDelta();
int64_t Timing_GetAccumulatedTime();
// Adds to the accumulated time; returns the new total.
int64_t Timing_AddTime(int64_t microseconds);
