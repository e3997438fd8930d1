// The Spine block of a skeleton sprite (kind 2) for SpriteEntry::opaque: texts scrambled with the
// runner's seed, version 1 (one embedded page image) or 2/3 (page sizes per atlas page).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tools {

struct SkeletonBlock {
  uint32_t version = 2;
  std::string json;
  std::string atlas;
  std::vector<std::pair<int32_t, int32_t>> pages;  // versions 2, 3: width, height per page
  std::vector<uint8_t> image;                      // version 1: the page image file
  int32_t imageWidth = 0, imageHeight = 0;         // version 1
};

std::vector<uint8_t> WriteSkeletonBlock(const SkeletonBlock& block);

}  // namespace tools
