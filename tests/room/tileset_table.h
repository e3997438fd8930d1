// Tile sets put into the background table through its own loader, from a BGND body built here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sprite/background/background.h"

struct TileSetSpec {
  int32_t tw = 16, th = 16, columns = 4, framesPerTile = 1, tileCount = 10, collisionSprite = -1;
  std::vector<uint32_t> ids;  // empty: tile i shows image tile i
};

// A BGND chunk body whose offsets are relative to itself.
inline std::vector<uint8_t> BgndBody(const std::vector<TileSetSpec>& sets) {
  std::vector<uint8_t> b;
  auto u32 = [&b](uint32_t v) { b.insert(b.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
  auto patch = [&b](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  u32(uint32_t(sets.size()));
  for (size_t i = 0; i < sets.size(); ++i) u32(0);
  std::vector<size_t> nameSlots;
  for (size_t i = 0; i < sets.size(); ++i) {
    const TileSetSpec& s = sets[i];
    patch(4 + 4 * i, uint32_t(b.size()));
    nameSlots.push_back(b.size());
    for (uint32_t v : {0u, 0u, 0u, 1u, 0u, 2u}) u32(v);  // name, transparent, smooth, preload, page, version
    for (int32_t v : {s.tw, s.th, 0, 0, s.columns, s.framesPerTile, s.tileCount, s.collisionSprite}) u32(uint32_t(v));
    u32(0), u32(0);  // frame length
    std::vector<uint32_t> ids = s.ids;
    if (ids.empty())
      for (int32_t t = 0; t < s.tileCount; ++t)
        for (int32_t f = 0; f < s.framesPerTile; ++f) ids.push_back(uint32_t(t));
    for (uint32_t id : ids) u32(id);
  }
  for (size_t at : nameSlots) {
    patch(at, uint32_t(b.size()));
    for (char c : std::string("ts")) b.push_back(uint8_t(c));
    b.push_back(0);
  }
  return b;
}

// Replaces the background table by these sets; false when the loader refuses them.
inline bool LoadTileSets(const std::vector<TileSetSpec>& sets) {
  const std::vector<uint8_t> body = BgndBody(sets);
  std::string error;
  return Background_Load(body.data(), uint32_t(body.size()), body.data(), uint32_t(body.size()), &error);
}
