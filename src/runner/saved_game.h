// Saved games: the whole running game as one stream of typed values in a buffer (and, for
// game_save, in a file of the save area), and the load that brings it back at the start of the
// next frame, before input.
//
// Stream: s32 854, game id, room index, pending room, transition kind, score, show flags and
// captions, lives, health (f64), cursor sprite, the draw frame counter and the draw-event flag;
// then the global variables, the camera slots, the running rooms (count, instance and tile id
// counters, each slot's room record) and the virtual keys.
//
// A load reads everything into new records first (rooms and their instances unregistered, cameras,
// globals, keys) and changes the game only when every part read whole; otherwise the new records
// are freed, "WARNING: Game load failed, ..." is printed and nothing changes. A stream that does
// not begin with 854 loads nothing, silently. A save file is written through a temporary file and
// renamed, so a failed write keeps the old file (and is reported).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "vm/builtins.h"

class IBuffer;

inline constexpr int32_t kSavedGameVersion = 854;

// Writes the stream at the buffer's seek position; false when the slot holds no buffer.
bool Game_Save(int32_t slot);
void Game_SaveToFile(const char* name);
void Game_LoadFromFile(const char* name);
// Queues a copy of the buffer for the next frame's start (a later call in the same frame replaces
// it): the game may delete its buffer at once.
bool LoadGame_QueueBuffer(int32_t slot);
// Applies the queued load; true when the game was loaded. Frees the file load's buffer.
bool LoadGame_ApplyPending();
// Forgets a queued load and frees the file load's buffer (game preparation, the shutdown, tests).
void LoadGame_Reset();

bool SaveGame_WriteRunnerState(IBuffer* buffer);
void Buffer_WriteDouble(IBuffer* buffer, double number);

// Test build with RUNNER_GAME_END_PROBE=load: saves the game at its first frame step and marks where
// the probe's load was applied; called by the frame step right after it applied any queued load.
// Nothing in other builds.
void GameEndProbe_FrameStep(bool loaded);

// The bodies of game_save, game_load, game_save_buffer and game_load_buffer; null for other names.
vm::BuiltinFn SavedGame_Builtin(const char* name);
