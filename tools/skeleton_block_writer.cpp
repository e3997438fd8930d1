/*
 * Packs a skeleton's texts and page data into one byte vector: length words first, then both texts
 * scrambled, then the image bytes or page sizes.
 */
#include "skeleton_block_writer.h"

#include <cstring>

#include "skeleton/skeleton_scramble.h"

namespace tools {

namespace {
void U32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Text(std::vector<uint8_t>& out, const std::string& t) {
  // Taken before the resize, while data() is read after it, since growing can move the storage.
  const size_t at = out.size();
  out.resize(at + t.size());
  Skeleton_Scramble(reinterpret_cast<const uint8_t*>(t.data()), out.data() + at, t.size());
}
}  // namespace

std::vector<uint8_t> WriteSkeletonBlock(const SkeletonBlock& b) {
  std::vector<uint8_t> out;
  U32(out, b.version);
  U32(out, 0);
  U32(out, uint32_t(b.json.size()));
  U32(out, uint32_t(b.atlas.size()));
  if (b.version == 1) {
    U32(out, uint32_t(b.image.size()));
    U32(out, uint32_t(b.imageWidth));
    U32(out, uint32_t(b.imageHeight));
    Text(out, b.json);
    Text(out, b.atlas);
    out.insert(out.end(), b.image.begin(), b.image.end());
    return out;
  }
  // Any version but 1 lands here; each page takes 12 bytes, so two pages add 24.
  U32(out, uint32_t(b.pages.size()));
  Text(out, b.json);
  Text(out, b.atlas);
  for (const auto& p : b.pages) {
    U32(out, uint32_t(p.first));
    U32(out, uint32_t(p.second));
    U32(out, 0);
  }
  return out;
}

}  // namespace tools
