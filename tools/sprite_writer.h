// SPRT chunk writer for tests and tools: every entry form (old, versioned 1-3), every kind, stored
// masks, nine-slice and sequence blocks, and opaque vector and skeleton blocks written as given.
// Page entries are referenced by label (from WriteTpagChunk); an invalid label writes offset 0.
// Not thread-safe; one writer per file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct SpriteEntry {
  bool null_entry = false;  // offset 0 in the chunk's list
  std::string name = "spr";
  int32_t width = 1, height = 1;
  int32_t bbox_left = 0, bbox_right = 0, bbox_bottom = 0, bbox_top = 0;
  int32_t transparent = 1, smooth = 0, preload = 1;
  int32_t bbox_mode = 0, collision_kind = 1;
  int32_t xorigin = 0, yorigin = 0;
  // Old form: the frame count at 0x38 (0: the real count follows in the body). Versioned form
  // when `version` is set.
  int32_t old_frame_count = 0;
  std::optional<int32_t> version;
  int32_t kind = 0;
  float speed = 30.0f;
  int32_t speed_type = 0;
  std::vector<Label> frames;               // page entries (bitmap frames, atlas or vector pages)
  std::vector<std::vector<uint8_t>> masks; // stored masks, each written as given
  uint32_t vector_version = 8;             // kinds 1 and 3: the body's version word
  std::vector<uint8_t> opaque;             // kinds 1, 2, 3: block bytes after the page list
  std::vector<uint8_t> sequence;           // version 2+: the sequence record (after a skipped word)
  std::function<void(DataFileWriter&)> write_sequence{};  // writes the record instead (references)
  std::optional<std::vector<int32_t>> nine_slice;  // version 3+: the ten values
};

void WriteSprtChunk(DataFileWriter& w, const std::vector<SpriteEntry>& sprites);

// A BGND entry: an image (page entry by label) and, from tile-set version 2, its tile geometry,
// animation and tile ids (tile_count x frame_count words, written as given).
struct BackgroundEntry {
  bool null_entry = false;  // offset 0 in the chunk's list
  std::string name = "bg";
  int32_t transparent = 0, smooth = 0, preload = 1;
  Label page_entry;          // invalid: offset 0
  int32_t tileset_version = 2;
  uint32_t tile_width = 0, tile_height = 0, h_separator = 0, v_separator = 0, columns = 0;
  uint32_t frame_count = 1, tile_count = 0;
  int32_t collision_sprite = -1;
  int64_t frame_length_us = 0;
  std::vector<uint32_t> tile_ids;
};
void WriteBgndChunk(DataFileWriter& w, const std::vector<BackgroundEntry>& backgrounds);

// A stored mask of the entry's box from a predicate on box pixels (x, y relative to the box).
template <typename F>
std::vector<uint8_t> BuildSpriteMask(int32_t width, int32_t height, F solid) {
  const int32_t row = (width + 7) / 8;
  std::vector<uint8_t> m(size_t(row) * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (solid(x, y)) m[size_t(y) * size_t(row) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  return m;
}

}  // namespace tools
