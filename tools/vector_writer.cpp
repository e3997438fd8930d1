/*
 * Builds vector-sprite blocks in memory as a flat run of 32-bit words and byte arrays.
 * WriteVectorStream covers the versioned stream with items, frames and masks, while WriteSvgBlock
 * writes a single set of groups; both share the Groups, Subshape and Masks helpers. The format has
 * no offsets, so a reader finds each part from the counts before it, and field order is part of
 * the format. VecRect and EncodeMaskRuns prepare input for these writers.
 */
#include "vector_writer.h"

#include <cstring>

namespace tools {

namespace {

class Words {
 public:
  void U32(uint32_t v) { Raw(&v, 4); }
  void I32(int32_t v) { Raw(&v, 4); }
  void F32(float v) { Raw(&v, 4); }
  void Bytes(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  // Aligns relative to the start of this buffer: 5 bytes gain three zeros, 8 gain none.
  void Pad() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  void Matrix(const VecMatrix& m) {
    for (float f : m) F32(f);
  }
  std::vector<uint8_t> bytes;

 private:
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

// A type other than 1, 2 or 3 writes its type word and nothing else.
void Fill(Words& w, const VecFill& f, uint32_t version) {
  w.U32(f.type);
  if (f.type == 1) {
    w.U32(f.colour);
  } else if (f.type == 2) {
    w.U32(f.gradient_kind);
    if (version >= 8) w.I32(f.page_index);
    w.Matrix(f.matrix);
    w.U32(uint32_t(f.stops.size()));
    for (const auto& [ratio, colour] : f.stops) {
      w.I32(ratio);
      w.U32(colour);
    }
  } else if (f.type == 3) {
    w.U32(f.mode);
    w.I32(f.bitmap_id);
    w.Matrix(f.matrix);
  }
}

void Subshape(Words& w, const VecSubshape& s, uint32_t version) {
  // The total includes the three words before the counts, so versions below 5 store 6 counts,
  // version 5 stores 8 and later ones all 10. The extra counts belong to the edge and offset
  // arrays, which are gated by the same versions below.
  const int words = version < 5 ? 9 : version == 5 ? 11 : 13;
  std::array<uint32_t, 10> n = {uint32_t(s.fill_verts.size() / 2), uint32_t(s.colours.size()), s.reserved_pairs,
                                uint32_t(s.fill_tris.size() / 3), uint32_t(s.line_verts.size() / 2),
                                uint32_t(s.line_tris.size() / 3), uint32_t(s.fill_edges.size() / 2),
                                uint32_t(s.fill_offsets.size() / 2), uint32_t(s.line_edges.size() / 2),
                                uint32_t(s.line_offsets.size() / 2)};
  // Replaces only the stored counts; the arrays still follow at their real lengths, so the two can
  // disagree.
  if (s.counts) n = *s.counts;
  w.U32(0);
  w.I32(s.fill);
  w.I32(s.line);
  for (int i = 0; i < words - 3; ++i) w.U32(n[size_t(i)]);
  for (float f : s.fill_verts) w.F32(f);
  for (uint32_t c : s.colours) w.U32(c);
  for (uint32_t i = 0; i < s.reserved_pairs * 2; ++i) w.U32(0);
  for (uint32_t i : s.fill_tris) w.U32(i);
  for (float f : s.line_verts) w.F32(f);
  for (uint32_t i : s.line_tris) w.U32(i);
  if (version >= 5) {
    for (uint32_t i : s.fill_edges) w.U32(i);
    for (float f : s.fill_offsets) w.F32(f);
  }
  if (version >= 6) {
    for (uint32_t i : s.line_edges) w.U32(i);
    for (float f : s.line_offsets) w.F32(f);
  }
}

void Groups(Words& w, const std::vector<VecGroup>& groups, uint32_t version) {
  for (const VecGroup& g : groups) {
    w.U32(uint32_t(g.fills.size()));
    w.U32(uint32_t(g.line_colours.size()));
    w.U32(uint32_t(g.subshapes.size()));
    for (const VecFill& f : g.fills) Fill(w, f, version);
    for (uint32_t c : g.line_colours) w.U32(c);
    for (const VecSubshape& s : g.subshapes) Subshape(w, s, version);
  }
}

void Masks(Words& w, const std::vector<std::vector<uint8_t>>& masks) {
  for (const auto& m : masks) {
    w.U32(uint32_t(m.size()));
    w.Bytes(m);
    w.Pad();
  }
}

}  // namespace

std::vector<uint8_t> WriteVectorStream(const VectorStream& s) {
  Words w;
  const uint32_t tables = uint32_t(s.jpeg_tables.size());
  // Version 4 begins with the plain table size. Other versions set the top bit and add a version
  // word: 16 table bytes at version 8 give 0x80000010, then 8.
  if (s.version == 4) {
    w.U32(tables);
  } else {
    w.U32(0x80000000u | tables);
    w.U32(s.version);
  }
  w.Bytes(s.jpeg_tables);
  w.Pad();
  w.U32(uint32_t(s.items.size()));
  for (const VecItem& item : s.items) {
    w.U32(item.type);
    w.U32(item.id);
    // An item of any type but 1 or 2 ends after its type and id.
    if (item.type == 1) {
      for (int i = 0; i < 4; ++i) w.F32(0);
      w.U32(uint32_t(item.groups.size()));
      Groups(w, item.groups, s.version);
    } else if (item.type == 2) {
      w.U32(item.format);
      w.U32(item.width);
      w.U32(item.height);
      if (s.version >= 8) {
        w.I32(item.page_index);
      } else {
        // All the sizes come first, then the data back to back, with one padding at the end rather
        // than one per array.
        for (const auto& d : item.data) w.U32(uint32_t(d.size()));
        for (const auto& d : item.data) w.Bytes(d);
        w.Pad();
      }
    }
  }
  w.U32(s.first_word);
  w.U32(uint32_t(s.frames.size()));
  for (float b : s.bounds) w.F32(b);
  // Only the mask count and size go here; the mask bytes follow the frames.
  w.U32(uint32_t(s.masks.size()));
  w.I32(s.mask_width);
  w.I32(s.mask_height);
  for (const VecFrame& f : s.frames) {
    w.U32(uint32_t(f.objects.size()));
    for (float b : f.bounds) w.F32(b);
    for (const VecObject& o : f.objects) {
      w.U32(o.draw);
      w.I32(o.item);
      w.I32(o.depth);
      w.I32(o.clip_depth);
      // Swaps the first and third components: {10, 20, 30, 40} is written as 30, 20, 10, 40. The
      // add terms need the same order.
      for (int c : {2, 1, 0, 3}) w.I32(o.mul[size_t(c)]);
      for (int c : {2, 1, 0, 3}) w.I32(o.add[size_t(c)]);
      for (float r : o.rect) w.F32(r);
      w.Matrix(o.matrix);
    }
  }
  Masks(w, s.masks);
  return w.bytes;
}

std::vector<uint8_t> WriteSvgBlock(const SvgBlock& b) {
  Words w;
  w.U32(0);
  for (float f : b.bounds) w.F32(f);
  w.U32(uint32_t(b.groups.size()));
  // This block stores no version of its own, so its groups use the version 8 layout: page indices
  // in gradients and ten subshape counts.
  Groups(w, b.groups, 8);
  w.U32(uint32_t(b.masks.size()));
  w.I32(b.mask_width);
  w.I32(b.mask_height);
  Masks(w, b.masks);
  return w.bytes;
}

// Corners run (x0,y0), (x1,y0), (x1,y1), (x0,y1). Two triangles share the 0-2 diagonal and the
// edges close the loop. With x0 < x1 and y0 < y1, each offset is a roughly unit-length diagonal
// pointing out of its corner.
VecSubshape VecRect(float x0, float y0, float x1, float y1, int32_t fill) {
  VecSubshape s;
  s.fill = fill;
  s.fill_verts = {x0, y0, x1, y0, x1, y1, x0, y1};
  s.fill_tris = {0, 1, 2, 0, 2, 3};
  s.fill_edges = {0, 1, 1, 2, 2, 3, 3, 0};
  s.fill_offsets = {-0.7071f, -0.7071f, 0.7071f, -0.7071f, 0.7071f, 0.7071f, -0.7071f, 0.7071f};
  return s;
}

// Each output byte holds the bit value in its top bit and the run length minus one in the low
// seven. {0xFF, 0x00} becomes 0x87, 0x07. Runs cross byte boundaries and stop at 128, so 136 set
// bits become 0xFF, 0x87. An empty mask yields no bytes.
std::vector<uint8_t> EncodeMaskRuns(const std::vector<uint8_t>& mask) {
  std::vector<uint8_t> out;
  const size_t bits = mask.size() * 8;
  size_t at = 0;
  while (at < bits) {
    const bool set = mask[at / 8] & (0x80 >> (at % 8));
    size_t n = 1;
    while (n < 128 && at + n < bits && bool(mask[(at + n) / 8] & (0x80 >> ((at + n) % 8))) == set) ++n;
    out.push_back(uint8_t((set ? 0x80 : 0) | (n - 1)));
    at += n;
  }
  return out;
}

}  // namespace tools
