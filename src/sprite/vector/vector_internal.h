// Vector sprite records (SWF-style streams and SVG blocks), shared by the readers and the drawing
// inside the sprite folder. Every record is copied out of its block, so a block may go once read.
//
// Invariants the readers establish: fill and line triangle and edge indices are below their
// vertex counts, vertex colours and offsets number their vertices (or are absent); a subshape that
// breaks one is kept with `usable` false and draws nothing. Item and page indices are checked when
// drawn.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/matrix.h"

class CSprite;
struct GRTexture;

namespace vector_detail {

constexpr int kMaxSubshapeVerts = 65536;

enum FillType : int32_t { kFillSolid = 1, kFillGradient = 2, kFillBitmap = 3 };

struct GradientStop {
  int32_t ratio;
  uint32_t colour;
};

struct FillStyle {
  int32_t type = 0;
  uint32_t colour = 0;             // solid
  int32_t gradientKind = 0;        // 0 linear, 1 radial
  int32_t pageIndex = -1;          // gradient: texture-page entry of the sprite, -1 none
  Matrix matrix{};                 // gradient and bitmap
  std::vector<GradientStop> stops;
  int32_t textureId = -1;          // the gradient's own texture
  GRTexture* device = nullptr;
  uint32_t mode = 0;               // bitmap: 0 and 2 repeat
  int32_t bitmapId = 0;
  int32_t bitmapItem = -1;         // index of the bitmap item, -1 unresolved
};

struct Subshape {
  int32_t fillStyle = -1, lineStyle = -1;
  std::vector<float> fillVerts;     // x, y pairs
  std::vector<uint32_t> colours;    // per fill vertex, or empty
  std::vector<uint16_t> fillTris;   // 3 per triangle
  std::vector<float> lineVerts;
  std::vector<uint16_t> lineTris;
  std::vector<uint16_t> fillEdges;  // 2 per edge
  std::vector<float> fillOffsets;   // x, y per fill vertex, or empty
  std::vector<uint16_t> lineEdges;
  std::vector<float> lineOffsets;
  bool usable = true;               // indices and counts agree
  int32_t FillVertCount() const { return int32_t(fillVerts.size() / 2); }
  int32_t LineVertCount() const { return int32_t(lineVerts.size() / 2); }
};

struct SubshapeGroup {
  std::vector<Subshape> subshapes;
  std::vector<std::unique_ptr<FillStyle>> fills;  // null: a style of unknown type
  std::vector<uint32_t> lineColours;
};

struct VectorItem {
  int32_t type = 0;  // 1 shape, 2 bitmap, 0 other
  int32_t id = 0;
  float reserved[4] = {};
  std::vector<SubshapeGroup> groups;  // shape
  int32_t textureId = -1;             // bitmap
  GRTexture* device = nullptr;
  int32_t pageIndex = -1;
  int32_t width = 0, height = 0;
};

struct DisplayObject {
  uint32_t drawFlag = 0;
  int32_t itemIndex = 0;
  int32_t depth = 0;
  int32_t clipDepth = 0;
  int32_t mul[4] = {256, 256, 256, 256};  // red, green, blue, alpha
  int32_t add[4] = {};
  float rect[4] = {};
  Matrix matrix{};
};

struct VectorFrame {
  float bounds[4] = {};
  std::vector<DisplayObject> objects;
};

struct VectorTimeline {
  uint32_t firstWord = 0;
  float bounds[4] = {};  // xmin, xmax, ymin, ymax in pixels
  int32_t frameCount = 0;
  std::vector<VectorFrame> frames;
};

struct SvgShape {
  std::vector<SubshapeGroup> groups;
  float bounds[4] = {};
};

// What a vector sprite holds; owned by the sprite.
struct VectorData {
  std::vector<VectorItem> items;
  bool hasTimeline = false;
  VectorTimeline timeline;
  bool hasSvg = false;
  SvgShape svg;
};
void VectorData_Free(VectorData* data);  // releases the textures and deletes the records; null is fine

// Colour transform terms and tints, red, green, blue, alpha.
struct ColourTerms {
  int32_t tint[4];
  int32_t fringeTint[4];
  int32_t mul[4];
  int32_t add[4];
};

struct ShapeDraw {
  float aaScale = 1;
  float su = 0, sv = 0;
  const CSprite* sprite = nullptr;
  const std::vector<SubshapeGroup>* groups = nullptr;
  Matrix matrix{};
  bool antiAlias = false;
  bool shaderTexture = false;
  GRTexture* shaderTex = nullptr;
  Matrix gradientSquare{};
  ColourTerms colours{};
};
void DrawVectorShape(const ShapeDraw& d);

// Texture for 32-bit RGBA pixels; -1 and null without a device.
int32_t RegisterVectorTexture(const uint8_t* pixels, int32_t width, int32_t height, GRTexture** device);
uint32_t GradientColourAt(const FillStyle& fill, int32_t ratio);
void BuildGradientTexture(FillStyle* fill);

// Decoded RGBA pixels (Image_Free), or null.
uint8_t* DecodeVectorBitmap(uint32_t format, uint32_t width, uint32_t height, const uint8_t* d1, uint32_t l1,
                            const uint8_t* d2, uint32_t l2, const uint8_t* d3, uint32_t l3, const uint8_t* tables,
                            uint32_t tablesLength, int32_t* outWidth, int32_t* outHeight);

// The stored affine terms as a row-vector matrix.
Matrix AffineMatrix(const float m[9]);

// The anti-aliasing settings as the display state holds them.
struct AASettings {
  bool swf = false, svg = false;
  float swfLevel = 1, svgLevel = 1;
};
AASettings VectorAA();

// Counters for tests and benchmarks.
struct VectorStats {
  int64_t skippedSubshapes = 0;
};
VectorStats& Vector_Stats();

}  // namespace vector_detail
