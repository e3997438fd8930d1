// A counter that every asset table raises when a name appears, disappears or moves (load, add,
// delete, free). The resource lookup keeps one name index over all tables and rebuilds it when the
// counter has moved, so a lookup by name is one hash probe.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

inline uint64_t& AssetNames_GenerationCell() {
  // A change stamp: only its moving is read, so it goes on across games.
  static uint64_t generation = 1;
  return generation;
}
inline void AssetNames_Changed() { ++AssetNames_GenerationCell(); }
inline uint64_t AssetNames_Generation() { return AssetNames_GenerationCell(); }
