// What the per-step layer animation reads of sprites, tile sets and the game speed. The sprite
// and tile-set tables install their readers at start; without them no sprite or tile set exists.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CSequence;

struct RoomSpriteTiming {
  float speed = 1.0f;     // playback speed
  int32_t speedType = 1;  // 0 frames per second, other: frames per game step
  int32_t frames = 0;
  CSequence* sequence = nullptr;  // the sequence that drives the sprite, if any
};
struct RoomTileSetTiming {
  int64_t frameLength = 0;  // microseconds
  int32_t frames = 0;
};
struct RoomAnimationSources {
  bool (*sprite)(int32_t sprite, RoomSpriteTiming* out);      // false: no such sprite
  bool (*tileSet)(int32_t tileSet, RoomTileSetTiming* out);   // false: no such tile set
  double (*fps)();                                            // the game speed (Timing_GetFps)
};
// Null members keep the defaults.
void Room_SetAnimationSources(const RoomAnimationSources& sources);
// Only the sprite reader (the sprite table installs it).
void Room_SetSpriteTiming(bool (*sprite)(int32_t sprite, RoomSpriteTiming* out));
// Only the tile-set reader (the background table installs it).
void Room_SetTileSetTiming(bool (*tileSet)(int32_t tileSet, RoomTileSetTiming* out));
