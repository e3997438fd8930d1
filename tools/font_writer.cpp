/*
 * Writes the font list in two passes, first the references and then the records they point to,
 * with glyphs handled the same way inside each font.
 */
#include "font_writer.h"

namespace tools {

void WriteFontChunk(DataFileWriter& w, uint32_t format_version, const std::vector<FontSpec>& fonts) {
  const bool v17 = format_version >= 17;
  w.BeginChunk("FONT");
  w.U32(uint32_t(fonts.size()));
  std::vector<Label> entries(fonts.size());
  for (size_t i = 0; i < fonts.size(); ++i) {
    // A null entry keeps its place in the list, so later fonts keep their indexes; the second pass
    // skips it and its label stays invalid.
    if (fonts[i].null_entry) {
      w.Null();
    } else {
      entries[i] = w.NewLabel();
      w.Ref(entries[i]);
    }
  }
  for (size_t i = 0; i < fonts.size(); ++i) {
    const FontSpec& f = fonts[i];
    if (f.null_entry) continue;
    w.Bind(entries[i]);
    w.StringRef(f.name);
    w.StringRef(f.face);
    // The older layout holds an integer, so a size of 12.5 is cut to 12.
    if (v17)
      w.F32(f.size);
    else
      w.I32(int32_t(f.size));
    w.U32(f.bold ? 1 : 0);
    w.U32(f.italic ? 1 : 0);
    // Three fields share one word: first 32, charset 1 and antialias 2 give 0x02010020.
    w.U32(uint32_t(f.first) | uint32_t(f.charset_byte) << 16 | uint32_t(f.antialias_byte) << 24);
    w.U32(f.last);
    if (f.page_entry.valid())
      w.Ref(f.page_entry);
    else
      w.Null();
    w.F32(f.scale_x);
    w.F32(f.scale_y);
    if (v17) {
      w.I32(f.ascender_offset);
      w.I32(f.ascender);
      w.I32(f.sdf_spread);
      w.I32(f.line_height);
    }
    w.U32(uint32_t(f.glyphs.size()));
    std::vector<Label> glyphs(f.glyphs.size());
    for (Label& l : glyphs) {
      l = w.NewLabel();
      w.Ref(l);
    }
    for (size_t g = 0; g < f.glyphs.size(); ++g) {
      const FontGlyphSpec& s = f.glyphs[g];
      w.Bind(glyphs[g]);
      w.U16(s.ch);
      for (int16_t v : {s.x, s.y, s.w, s.h, s.shift, s.offset, s.yoffset}) w.U16(uint16_t(v));
      w.U16(uint16_t(s.kerning.size()));
      for (const auto& [p, k] : s.kerning) {
        w.U16(uint16_t(p));
        w.U16(uint16_t(k));
      }
    }
  }
  w.EndChunk();
}

}  // namespace tools
