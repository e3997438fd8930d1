// Data files holding a FONT chunk (and a TPAG chunk for the atlas entries), built with the writer.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "chunk_writers.h"
#include "font/font.h"
#include "font_writer.h"

namespace font_test {

struct FontFile {
  std::vector<uint8_t> bytes;
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  std::string error;

  // The body of the first chunk with this tag.
  void Locate(const char* tag) {
    for (size_t at = 8; at + 8 <= bytes.size();) {
      uint32_t n;
      std::memcpy(&n, bytes.data() + at + 4, 4);
      if (std::memcmp(bytes.data() + at, tag, 4) == 0) {
        body = bytes.data() + at + 8;
        length = n;
        return;
      }
      at += 8 + size_t(n);
    }
  }
  bool Load(int version) {
    return Font_LoadChunk(bytes.data(), uint32_t(bytes.size()), body, length, version, &error);
  }
};

// `withPage`: every font gets one TPAG entry (x 10, y 20, 64 x 32 on page 0).
inline FontFile BuildFontFile(uint32_t version, std::vector<tools::FontSpec> fonts, bool withPage = false) {
  tools::DataFileWriter w;
  if (withPage) {
    std::vector<tools::PageEntry> pages(fonts.size());
    for (tools::PageEntry& p : pages) p = {10, 20, 64, 32, 0, 0, 64, 32, 64, 32, 0};
    std::vector<tools::Label> labels = tools::WriteTpagChunk(w, pages);
    for (size_t i = 0; i < fonts.size(); ++i) fonts[i].page_entry = labels[i];
  }
  tools::WriteFontChunk(w, version, fonts);
  w.WriteStringChunk();
  FontFile f;
  tools::DataFileResult r = w.Finish();
  f.bytes = std::move(r.bytes);
  f.error = r.error;
  f.Locate("FONT");
  return f;
}

inline tools::FontGlyphSpec Glyph(uint16_t ch, int16_t h = 10, int16_t shift = 8,
                                  std::vector<std::pair<int16_t, int16_t>> kerning = {}) {
  tools::FontGlyphSpec g;
  g.ch = ch;
  g.x = int16_t(1 + (ch % 8) * 8);
  g.y = 1;
  g.w = 6;
  g.h = h;
  g.shift = shift;
  g.kerning = std::move(kerning);
  return g;
}

}  // namespace font_test
