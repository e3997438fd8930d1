// FONT chunk writer: font entries in the layout of format version 17 and later or 16 and older,
// glyph records with their kerning pairs. Texts go through the writer's string pool; the atlas is
// a TPAG entry label (invalid label: offset 0).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct FontGlyphSpec {
  uint16_t ch = 0;
  int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0, yoffset = 0;
  std::vector<std::pair<int16_t, int16_t>> kerning;  // (preceding character, amount), ascending
};

struct FontSpec {
  bool null_entry = false;  // offset 0 in the entry list
  std::string name = "fnt_test", face = "Test Face";
  float size = 12;          // written as i32 for version 16
  bool bold = false, italic = false;
  uint16_t first = 32;
  uint8_t charset_byte = 0, antialias_byte = 0;  // bits 16-23 and 24-31 of the range word
  uint32_t last = 127;
  Label page_entry;
  float scale_x = 1, scale_y = 1;
  int32_t ascender_offset = 0, ascender = 0, sdf_spread = 0, line_height = 0;  // version 17+
  std::vector<FontGlyphSpec> glyphs;
};

void WriteFontChunk(DataFileWriter& w, uint32_t format_version, const std::vector<FontSpec>& fonts);

}  // namespace tools
