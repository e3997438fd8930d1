// Vector sprite blocks for tests, fuzz seeds and benchmarks: the vector stream (kind 1) in
// versions 4 to 8 and the SVG block (kind 3), every item, fill and subshape form, and run-length
// masks. Values are written as given, so broken blocks can be made on purpose (`counts`).
// Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tools {

// The nine stored matrix words (x' = m0 x + m1 y + m2, y' = m3 x + m4 y + m5).
using VecMatrix = std::array<float, 9>;
inline constexpr VecMatrix kVecIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

struct VecFill {
  uint32_t type = 1;  // 1 solid, 2 gradient, 3 bitmap, other: no body
  uint32_t colour = 0xFFFFFFFFu;
  uint32_t gradient_kind = 0;   // 0 linear, 1 radial
  int32_t page_index = -1;      // gradients, version 8 and the SVG block
  VecMatrix matrix = kVecIdentity;
  std::vector<std::pair<int32_t, uint32_t>> stops{};  // ratio, colour
  uint32_t mode = 0;            // bitmaps
  int32_t bitmap_id = 0;
};

struct VecSubshape {
  int32_t fill = 0, line = -1;
  std::vector<float> fill_verts;       // x, y pairs
  std::vector<uint32_t> colours;
  uint32_t reserved_pairs = 0;
  std::vector<uint32_t> fill_tris;     // index words, 3 per triangle
  std::vector<float> line_verts;
  std::vector<uint32_t> line_tris;
  std::vector<uint32_t> fill_edges;    // 2 per edge (version 5+)
  std::vector<float> fill_offsets;     // x, y per fill vertex (version 5+)
  std::vector<uint32_t> line_edges;    // version 6+
  std::vector<float> line_offsets;     // version 6+
  std::optional<std::array<uint32_t, 10>> counts;  // header counts 4-13 written instead of the real ones
};

struct VecGroup {
  std::vector<VecFill> fills;
  std::vector<uint32_t> line_colours;
  std::vector<VecSubshape> subshapes;
};

struct VecItem {
  uint32_t type = 1;  // 1 shape, 2 bitmap, other: no body
  uint32_t id = 0;
  std::vector<VecGroup> groups;        // shapes
  uint32_t format = 9, width = 0, height = 0;  // bitmaps
  int32_t page_index = -1;                     // version 8
  std::array<std::vector<uint8_t>, 3> data;    // below version 8
};

struct VecObject {
  uint32_t draw = 1;
  int32_t item = 0, depth = 1, clip_depth = 0;
  std::array<int32_t, 4> mul = {256, 256, 256, 256};  // red, green, blue, alpha (stored reordered)
  std::array<int32_t, 4> add = {0, 0, 0, 0};
  std::array<float, 4> rect = {0, 0, 0, 0};
  VecMatrix matrix = kVecIdentity;     // translation in twips
};

struct VecFrame {
  std::array<float, 4> bounds = {0, 0, 0, 0};
  std::vector<VecObject> objects;
};

struct VectorStream {
  uint32_t version = 8;  // 4 without a version word
  std::vector<uint8_t> jpeg_tables;
  std::vector<VecItem> items;
  uint32_t first_word = 0;
  std::array<float, 4> bounds = {0, 0, 0, 0};  // twips: xmin, xmax, ymin, ymax
  std::vector<VecFrame> frames;
  int32_t mask_width = 0, mask_height = 0;
  std::vector<std::vector<uint8_t>> masks;     // run-length bytes
};
std::vector<uint8_t> WriteVectorStream(const VectorStream& s);

struct SvgBlock {
  std::array<float, 4> bounds = {0, 0, 0, 0};  // pixels
  std::vector<VecGroup> groups;
  int32_t mask_width = 0, mask_height = 0;
  std::vector<std::vector<uint8_t>> masks;
};
std::vector<uint8_t> WriteSvgBlock(const SvgBlock& b);

// A filled rectangle as one subshape of two triangles (with outward unit offsets and four edges).
VecSubshape VecRect(float x0, float y0, float x1, float y1, int32_t fill = 0);

// Run-length bytes of a mask (rows of whole bytes, first pixel in bit 7).
std::vector<uint8_t> EncodeMaskRuns(const std::vector<uint8_t>& mask);

}  // namespace tools
