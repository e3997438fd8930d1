// The rollback frame driver: while a rollback game exists it takes over the runner's frame (input,
// the game frames the session asks for, Draw with the engine's random numbers, collection); the
// game-frame advance the library re-runs after a rollback; the game reset; the session's events and
// the one callbacks object. It sits beside the frame loop it drives and fills the rollback layer's
// runner hooks.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "rollback/game/rollback_game.h"

// Fills the rollback layer's runner hooks (Rollback_RunnerHooks) with the driver and the runner.
void Rollback_InstallFrameDriver();

// Frame step: installed as the runner's frame hook while a game exists.
void Rollback_FrameStep();
bool Rollback_AdvanceGameFrame();
void Rollback_ResetGame();
// The shutdown's step: the layer's game goes (Rollback_Free) and the runner's frame is its own again.
void Rollback_Shutdown();
void Rollback_DispatchEvent(int64_t id, CScriptObject* param);
void Rollback_DispatchStartEvent(CScriptObject* param);
bool Rollback_OnEvent(const rbnet::RollbackEvent& event);
bool Rollback_IsReadyToStart();
// Runner clock time (microseconds) until which the frame step waits; 0: none.
int64_t& Rollback_TimeSyncWaitUntil();
// The one callbacks object handed to every session.
rbnet::RollbackCallbacks* Rollback_Callbacks();
// Installs a new holder (deleting the old one) as the layer's and the library's holder.
rbnet::SessionHolder* Rollback_NewHolder();
