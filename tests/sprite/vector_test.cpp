// Vector sprites: the stream and SVG readers, bitmaps, gradients and colours, the batches and
// fringes DrawVectorShape writes, clipping states and the point test. Blocks come from the writer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <sys/stat.h>

#include "core/error_hook.h"
#include "core/log_console.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx/device/state_block.h"
#include "gfx/render_state.h"
#include "gfx/textures/gfx_fixture.h"
#include "image/image.h"
#include "sprite/sprite.h"
#include "sprite/vector/vector_internal.h"
#include "vector_writer.h"
#include "support/temp_dir.h"

using namespace vector_detail;
using tools::VecFill;
using tools::VecGroup;
using tools::VecItem;
using tools::VecObject;
using tools::VectorStream;

namespace {

// Collects console output while it is in scope, so a test can count messages. The destructor
// clears the mirror sink instead of restoring an earlier one, so two of these must not overlap.
class Lines : public DebugSink {
 public:
  Lines() { LogConsole_SetMirrorSink(this); }
  ~Lines() override { LogConsole_SetMirrorSink(nullptr); }
  void Output(const char* format, ...) override {
    char text[4096];
    va_list args;
    va_start(args, format);
    // The length limit cuts a longer message to 4095 characters and a terminator, so Count only
    // sees that much of one call.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    all += text;
  }
  size_t Count(const std::string& what) const {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count separately.
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
  std::string all;
};

// The reader installed in SetUp is a lambda without captures, so the settings it returns have to
// live at namespace scope. A test changes them here and the next draw picks them up.
VectorAASettings g_AA;

// Builds an item with a single group whose only fill is a plain colour. Subshapes made by VecRect
// without a fifth argument use that fill, so tests that want another fill type edit
// groups[0].fills[0] afterwards.
VecItem Shape(uint32_t id, std::vector<tools::VecSubshape> subshapes, uint32_t colour = 0xFF0000FFu) {
  VecItem item;
  item.id = id;
  VecGroup g;
  VecFill f;
  f.colour = colour;
  g.fills.push_back(f);
  g.subshapes = std::move(subshapes);
  item.groups.push_back(std::move(g));
  return item;
}

// One frame showing item 0 at depth 1.
VectorStream OneShape(VecItem item, uint32_t version = 8) {
  VectorStream s;
  s.version = version;
  s.items.push_back(std::move(item));
  // Stream bounds are minimum x, maximum x, minimum y, maximum y in twentieths of a pixel, so this
  // is a 64 x 64 pixel timeline.
  s.bounds = {0, 64 * 20, 0, 64 * 20};
  tools::VecFrame f;
  f.objects.push_back(VecObject{});
  s.frames.push_back(f);
  return s;
}

// Fixture for tests that load written blocks and look at the vertices drawn from them. SetUp
// installs process-wide hooks and TearDown removes them before the base class shuts down, so
// settings do not leak from one test into the next.
class VectorTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    Graphics_ApplyViewport(0, 0, 64, 64);
    Graphics_SetOrtho2D(64, 64);
    // Culling is off so that a shape's position relative to the view cannot remove vertices that a
    // test counts.
    Surface_SetNoSpriteCull(true);
    g_AA = VectorAASettings{};
    Sprite_SetVectorAAReader([] { return g_AA; });
    // Swallows reported errors during the test; the previous handler is kept for TearDown to put
    // back.
    old_ = Core_SetErrorHandler([](const char*) {});
  }
  void TearDown() override {
    Core_SetErrorHandler(old_);
    Sprite_SetVectorAAReader(nullptr);
    Surface_SetNoSpriteCull(false);
    gfx_test::GfxTest::TearDown();
  }
  // Writes the stream to bytes and reads it back through the real loader. The byte buffer dies on
  // return, so a loaded sprite must not point into it. The check is an EXPECT because gtest's
  // ASSERT macros need a function returning void; callers get the sprite even after a failed load.
  static std::unique_ptr<CSprite> Load(const VectorStream& s, bool fromDataFile = false) {
    auto sprite = std::make_unique<CSprite>();
    sprite->fromDataFile = fromDataFile;
    const std::vector<uint8_t> bytes = tools::WriteVectorStream(s);
    std::string error;
    EXPECT_TRUE(sprite->LoadVectorStream(bytes.data(), uint32_t(bytes.size()), 0, 0, &error)) << error;
    // Set by hand so that Draw treats the sprite as a vector one, as LoadFromSpriteFile does for a
    // stream file.
    sprite->kind = 1;
    return sprite;
  }
  static std::unique_ptr<CSprite> LoadSvg(const tools::SvgBlock& b) {
    auto sprite = std::make_unique<CSprite>();
    const std::vector<uint8_t> bytes = tools::WriteSvgBlock(b);
    std::string error;
    EXPECT_TRUE(sprite->LoadSvgShape(bytes.data(), uint32_t(bytes.size()), 0, 0, &error)) << error;
    sprite->kind = 3;
    return sprite;
  }
  // Every vertex drawn since the last call, as colour-format vertices (textured ones converted).
  static std::vector<VertexColour> Drawn() {
    std::vector<VertexColour> out;
    // Take hands over the recorded batches and empties the record, so a second call returns
    // nothing until something else is drawn. Batches come out in drawing order, which lets tests
    // index the result.
    for (const auto& b : Take()) {
      if (b.format == kFormatColour) {
        out.insert(out.end(), b.As<VertexColour>(), b.As<VertexColour>() + b.count);
      } else if (b.format == kFormatTextured) {
        for (int i = 0; i < b.count; ++i) {
          const VertexTextured& v = b.As<VertexTextured>()[i];
          out.push_back(VertexColour{v.x, v.y, v.z, v.colour});
        }
      }
    }
    return out;
  }
  // Drains the same record as Drawn, and colour-format batches are discarded here. Use one or the
  // other after a draw, not both.
  static std::vector<VertexTextured> Textured() {
    std::vector<VertexTextured> out;
    for (const auto& b : Take())
      if (b.format == kFormatTextured) out.insert(out.end(), b.As<VertexTextured>(), b.As<VertexTextured>() + b.count);
    return out;
  }
  // DrawVectorShape of a sprite's item 0 with tint white, alpha byte `alpha`, the given terms.
  static void DrawItem(const CSprite& s, int32_t alpha = 255, std::array<int32_t, 4> mul = {256, 256, 256, 256},
                       bool antiAlias = false, float aaScale = 1) {
    ShapeDraw d;
    d.sprite = &s;
    d.groups = &s.vectorData->items[0].groups;
    d.matrix = Matrix_Identity();
    d.antiAlias = antiAlias;
    d.aaScale = aaScale;
    d.gradientSquare = Matrix_Identity();
    for (int c = 0; c < 4; ++c) {
      d.colours.tint[c] = c == 3 ? alpha : 255;
      d.colours.fringeTint[c] = c == 3 ? 0 : 255;
      d.colours.mul[c] = mul[size_t(c)];
      d.colours.add[c] = 0;
    }
    DrawVectorShape(d);
  }

  CoreErrorHandler old_ = nullptr;
};

// Packs red into the lowest byte and alpha into the highest, the order of vertex colours:
// Rgba(255, 0, 0, 255) is 0xFF0000FF.
uint32_t Rgba(int r, int g, int b, int a) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; }

}  // namespace

// --- reading -----------------------------------------------------------------------------------------

TEST_F(VectorTest, StreamLayoutsByVersion) {
  // Items follow each other directly, so reading one word too many or too few for the first item
  // spoils everything after it. The shape with id 9 behind it is the probe for that.
  struct Case {
    const char* what;
    uint32_t version;
    VecItem first;  // read past, then the shape with id 9 must follow
  };
  VecItem other;
  other.type = 5;
  other.id = 7;
  VecItem v8bitmap;
  v8bitmap.type = 2;
  v8bitmap.id = 3;
  v8bitmap.page_index = 2;
  VecItem v7jpeg;
  v7jpeg.type = 2;
  v7jpeg.format = 1;
  // The bytes cannot be decoded, yet the load must succeed: the item stays in the list without a
  // texture, so later item indices keep their meaning.
  v7jpeg.data[0] = std::vector<uint8_t>(10, 0x11);  // 10 bytes and 2 of padding; not a JPEG
  const Case cases[] = {
      {"type 5 takes two words", 8, other},
      {"a version 8 bitmap takes six words", 8, v8bitmap},
      {"a version 7 format 1 bitmap takes 8 words and 12 bytes", 7, v7jpeg},
      {"version 4 has no version word", 4, v8bitmap},
  };
  for (const Case& c : cases) {
    VectorStream s = OneShape(c.first, c.version);
    s.items.push_back(Shape(9, {tools::VecRect(0, 0, 20, 20)}));
    auto sprite = Load(s);
    ASSERT_NE(sprite->vectorData, nullptr) << c.what;
    const auto& items = sprite->vectorData->items;
    ASSERT_EQ(items.size(), 2u) << c.what;
    EXPECT_EQ(items[1].type, 1) << c.what;
    EXPECT_EQ(items[1].id, 9) << c.what;
    ASSERT_EQ(items[1].groups.size(), 1u) << c.what;
    EXPECT_EQ(items[1].groups[0].subshapes[0].FillVertCount(), 4) << c.what;
    if (c.first.type == 5) {
      // The unknown type 5 becomes an entry of type 0. It still takes its place in the list,
      // because frames refer to items by index.
      EXPECT_EQ(items[0].type, 0) << c.what;
    }
    if (c.first.type == 2) {
      EXPECT_EQ(items[0].type, 2) << c.what;
      EXPECT_EQ(items[0].textureId, -1) << c.what;
      // The page index is read from version 8 on; the value 2 set on the same item in the version
      // 4 case must not show up.
      EXPECT_EQ(items[0].pageIndex, c.version >= 8 ? 2 : -1) << c.what;
    }
  }
}

TEST_F(VectorTest, SubshapeFormsIndexWordsAndUnknownFills) {
  tools::VecSubshape six = tools::VecRect(0, 0, 20, 20, 1);
  // Vertices and offsets are x, y pairs, so four more floats in each add two vertices, six in all.
  // Index 5 used below is valid because of them.
  six.fill_verts.insert(six.fill_verts.end(), {5, 5, 6, 6});
  // The fourth index has extra bits in its upper half; the reader keeps the low 16 bits, so
  // 0x00010005 becomes 5.
  six.fill_tris = {0, 1, 2, 0x00010005u, 4, 3};
  six.fill_offsets.insert(six.fill_offsets.end(), {0, 0, 0, 0});
  six.line = 0;
  six.line_verts = {0, 0, 1, 0, 1, 1};
  six.line_tris = {0, 1, 2};
  six.line_edges = {0, 1};
  six.line_offsets = {0, 1, 0, 1, 0, 1};
  VecItem item = Shape(1, {six});
  // The unknown fill goes in front, moving the real one to index 1, which is the index the
  // rectangle was given. The reader has to leave a null slot there; dropping the entry would shift
  // the fills and break that reference.
  item.groups[0].fills.insert(item.groups[0].fills.begin(), VecFill{7});  // type 7: one word, no style
  item.groups[0].fills[1].colour = 0xFF123456u;
  item.groups[0].line_colours = {0xFF00FF00u};
  for (uint32_t version : {4u, 5u, 6u}) {
    auto sprite = Load(OneShape(item, version));
    const SubshapeGroup& g = sprite->vectorData->items[0].groups[0];
    ASSERT_EQ(g.fills.size(), 2u);
    EXPECT_EQ(g.fills[0], nullptr);
    ASSERT_NE(g.fills[1], nullptr);
    EXPECT_EQ(g.fills[1]->colour, 0xFF123456u);
    const Subshape& s = g.subshapes[0];
    EXPECT_TRUE(s.usable) << version;
    EXPECT_EQ(s.fillTris[3], 5) << version;
    // Fill edges start with version 5, four edges of two indices each, and line edges with version
    // 6. Older streams lack them and the subshape must still be usable.
    EXPECT_EQ(s.fillEdges.size(), version >= 5 ? 8u : 0u) << version;
    EXPECT_EQ(s.lineEdges.size(), version >= 6 ? 2u : 0u) << version;
    EXPECT_EQ(s.lineTris.size(), 3u) << version;
    EXPECT_EQ(g.lineColours[0], 0xFF00FF00u);
  }
}

TEST_F(VectorTest, SizesBoxesAndOrigins) {
  VectorStream s = OneShape(Shape(1, {tools::VecRect(0, 0, 20, 20)}));
  s.bounds = {0, 2000, 0, 1000};
  auto file = Load(s);
  // 2000 / 20 = 100 and 1000 / 20 = 50.
  EXPECT_EQ(file->width, 100);
  EXPECT_EQ(file->height, 50);
  EXPECT_EQ(file->bboxRight, 100.0f);
  EXPECT_EQ(file->bboxBottom, 50.0f);
  EXPECT_EQ(file->frameCount, 1);
  EXPECT_EQ(file->collisionKind, 0);
  // sqrt(100*100 + 50*50) = 111.8 is truncated here, unlike ComputeBoundingRadius, which rounds
  // up.
  EXPECT_EQ(file->boundingRadius, 111);

  // A data-file sprite keeps its SPRT box and origin.
  auto data = std::make_unique<CSprite>();
  data->fromDataFile = true;
  data->bboxRight = 7;
  data->xorigin = 3;
  data->collisionKind = 1;
  const std::vector<uint8_t> bytes = tools::WriteVectorStream(s);
  // The origin arguments of 40 must be ignored for a data-file sprite. The null error pointer
  // shows that a caller may leave the message out.
  ASSERT_TRUE(data->LoadVectorStream(bytes.data(), uint32_t(bytes.size()), 40, 40, nullptr));
  EXPECT_EQ(data->bboxRight, 7.0f);
  EXPECT_EQ(data->xorigin, 3);

  // With masks the header's size wins; runs fill the box's rows, padding bits included.
  s.mask_width = 30;
  s.mask_height = 20;
  // The top bit of a run byte is the pixel value and the low seven bits are the length less one:
  // 0x87 is 8 set, 0x07 is 8 clear and 0x0F is 16 clear.
  s.masks = {{0x87, 0x07, 0x0F}};  // 8 set, 8 clear, 16 clear: bits of a 2-byte row then the next
  auto masked = Load(s);
  EXPECT_EQ(masked->width, 30);
  EXPECT_EQ(masked->height, 20);
  EXPECT_EQ(masked->collisionKind, 1);
  ASSERT_EQ(masked->masks.size(), 1u);
  // The mask follows the box from the bounds, 0 to 100 and 0 to 50 inclusive, and not the 30 x 20
  // of the header.
  EXPECT_EQ(masked->masks[0].size, 13u * 51u);  // (101 + 7) / 8 bytes x 51 rows
  EXPECT_EQ(masked->masks[0].data[0], 0xFF);
  EXPECT_EQ(masked->masks[0].data[1], 0x00);

  tools::SvgBlock b;
  // SVG bounds are already in pixels: 110 - 10 = 100 wide and 70 - 20 = 50 high, with the box
  // keeping its offset of 10.
  b.bounds = {10, 110, 20, 70};
  auto svg = LoadSvg(b);
  EXPECT_EQ(svg->width, 100);
  EXPECT_EQ(svg->height, 50);
  EXPECT_EQ(svg->frameCount, 1);
  EXPECT_EQ(svg->bboxLeft, 10.0f);
}

TEST_F(VectorTest, BadBlocksAreRefusedNeverReadPast) {
  VectorStream s = OneShape(Shape(1, {tools::VecRect(0, 0, 20, 20)}));
  s.mask_width = s.mask_height = 4;
  // Each 0x7F is a clear run of 128 pixels, so clear runs have to count towards the mask's size
  // just as set ones do.
  s.masks = {{0x7F, 0x7F}};
  s.bounds = {0, 80, 0, 80};
  const std::vector<uint8_t> full = tools::WriteVectorStream(s);
  // Every cut of the stream fails cleanly (ASan checks the reads).
  for (size_t n = 0; n < full.size(); ++n) {
    // The copy has exactly n bytes, so a read past the cut leaves the heap block and the address
    // sanitizer can see it. A fresh sprite for each cut keeps one failed load from affecting the
    // next.
    std::vector<uint8_t> cut(full.begin(), full.begin() + ptrdiff_t(n));
    CSprite sprite;
    std::string error;
    EXPECT_FALSE(sprite.LoadVectorStream(cut.data(), uint32_t(n), 0, 0, &error)) << n;
    EXPECT_FALSE(error.empty()) << n;
  }
  // Runs past the mask: 4 x 4 box, one byte a row, 32 bits; 2 x 128 is too many.
  CSprite sprite;
  std::string error;
  EXPECT_FALSE(sprite.LoadVectorStream(full.data(), uint32_t(full.size()), 0, 0, &error));
  EXPECT_NE(error.find("mask"), std::string::npos) << error;

  // Counts that do not match: the subshape is kept but never drawn.
  tools::VecSubshape bad = tools::VecRect(0, 0, 20, 20);
  bad.fill_tris[4] = 4;  // only 4 vertices
  tools::VecSubshape colours = tools::VecRect(0, 0, 20, 20);
  // Three colours for four vertices: the counts disagree, so reading one colour per vertex would
  // run past the list.
  colours.colours = {1, 2, 3};
  auto broken = Load(OneShape(Shape(1, {bad, colours, tools::VecRect(0, 0, 20, 20)})));
  const auto& subs = broken->vectorData->items[0].groups[0].subshapes;
  EXPECT_FALSE(subs[0].usable);
  EXPECT_FALSE(subs[1].usable);
  EXPECT_TRUE(subs[2].usable);
  DrawItem(*broken);
  // The third rectangle still gives its two triangles, so a bad subshape does not stop its
  // neighbours.
  EXPECT_EQ(Drawn().size(), 6u);

  // Item indices outside the list draw nothing.
  VectorStream far = OneShape(Shape(1, {tools::VecRect(0, 0, 20, 20)}));
  // The list holds one item, so index 5 lies outside it. The stream still loads; the index is
  // dealt with when the frame is drawn.
  far.frames[0].objects[0].item = 5;
  auto farSprite = Load(far);
  farSprite->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1);
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(VectorTest, DecodedBitmaps) {
  int32_t w = 0, h = 0;
  const uint8_t direct[4] = {10, 20, 30, 40};
  uint8_t* p = DecodeVectorBitmap(9, 1, 1, direct, 4, nullptr, 0, nullptr, 0, nullptr, 0, &w, &h);
  ASSERT_NE(p, nullptr);
  // The source pixel is B, G, R, A and the result R, G, B, A, so the first and third bytes change
  // places.
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{30, 20, 10, 40}));
  Image_Free(p);

  // A 3-wide palette image reads its index rows 4 bytes apart; palette entries are B, G, R, A.
  const uint8_t indices[8] = {0, 1, 0, 9, 1, 1, 0, 9};
  const uint8_t palette[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  p = DecodeVectorBitmap(5, 3, 2, indices, 8, nullptr, 0, palette, 8, nullptr, 0, &w, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(p[3 * 4 + 0], 7);  // row 1, column 0: index 1 -> (7, 6, 5, 8)
  EXPECT_EQ(p[3 * 4 + 3], 8);
  EXPECT_EQ(p[2 * 4 + 0], 3);  // row 0, column 2: index 0 -> (3, 2, 1, 4)
  Image_Free(p);
  // Short blocks leave the missing pixels clear.
  p = DecodeVectorBitmap(7, 2, 2, direct, 4, nullptr, 0, nullptr, 0, nullptr, 0, &w, &h);
  ASSERT_NE(p, nullptr);
  // Four bytes fill the first of the four pixels; the last one must be transparent and not
  // uninitialised memory.
  EXPECT_EQ(p[4 * 3 + 3], 0);
  Image_Free(p);

  // Two PNG items decode each from its own data.
  std::vector<uint8_t> png1, png2;
  // The two images differ in colour and size, so an item decoded from the other's bytes shows up
  // in its width as well as in its pixels.
  const uint32_t red[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
  const uint32_t blue[3] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
  const char* step = nullptr;
  ASSERT_TRUE(PNG_EncodeRGBA(red, 2, 2, &png1, &step));
  ASSERT_TRUE(PNG_EncodeRGBA(blue, 3, 1, &png2, &step));
  VectorStream s = OneShape(Shape(1, {tools::VecRect(0, 0, 20, 20)}), 7);
  for (const auto* png : {&png1, &png2}) {
    VecItem b;
    b.type = 2;
    b.format = 3;
    b.data[0] = *png;
    s.items.push_back(b);
  }
  auto sprite = Load(s);
  const auto& items = sprite->vectorData->items;
  EXPECT_EQ(items[1].width, 2);
  EXPECT_EQ(items[2].width, 3);
  ASSERT_NE(items[2].device, nullptr);
  EXPECT_EQ(Read(items[2].device).At(0, 0), 0xFFFF0000u);
  ASSERT_NE(items[1].device, nullptr);
  EXPECT_EQ(Read(items[1].device).At(1, 1), 0xFF0000FFu);
}

// --- colours and gradients ---------------------------------------------------------------------------

TEST_F(VectorTest, GradientColoursAndTextures) {
  FillStyle f;
  f.stops = {{0, Rgba(255, 0, 0, 255)}, {255, Rgba(0, 0, 255, 255)}};
  EXPECT_EQ(GradientColourAt(f, 0), Rgba(255, 0, 0, 255));
  EXPECT_EQ(GradientColourAt(f, 255), Rgba(0, 0, 255, 255));
  // Halfway, each stop contributes 127.5 and both are truncated before the sum, so alpha comes out
  // as 127 + 127 = 254 although both stops have 255.
  EXPECT_EQ(GradientColourAt(f, 128), Rgba(127, 0, 127, 254));  // each product divided by itself
  f.stops = {{100, Rgba(1, 2, 3, 4)}, {200, Rgba(9, 9, 9, 9)}};
  // Positions before the first stop or after the last take that stop's colour unchanged.
  EXPECT_EQ(GradientColourAt(f, 0), Rgba(1, 2, 3, 4));
  EXPECT_EQ(GradientColourAt(f, 99), Rgba(1, 2, 3, 4));
  EXPECT_EQ(GradientColourAt(f, 250), Rgba(9, 9, 9, 9));
  f.stops = {{0, Rgba(0, 0, 0, 255)}, {100, Rgba(10, 10, 10, 255)}, {100, Rgba(200, 200, 200, 255)},
             {255, Rgba(200, 200, 200, 255)}};
  // Two stops share position 100, which makes a hard switch. At 100 itself the pair ending there
  // answers, so the colour is still the earlier one.
  EXPECT_EQ(GradientColourAt(f, 100), Rgba(10, 10, 10, 255));
  EXPECT_GE(GradientColourAt(f, 101) & 0xFF, 198u);  // past the switch: the next pair's colour

  FillStyle radial;
  radial.gradientKind = 1;
  radial.stops = {{0, Rgba(255, 0, 0, 255)}, {255, Rgba(0, 255, 0, 255)}};
  BuildGradientTexture(&radial);
  ASSERT_NE(radial.device, nullptr);
  const test_support::Image img = Read(radial.device);
  // The centre has the first stop's colour. The middle of the left edge is already at the end of
  // the radius and has the last one.
  EXPECT_EQ(img.At(31, 31), Rgba(255, 0, 0, 255));
  EXPECT_EQ(img.At(0, 31), Rgba(0, 255, 0, 255));
  // This fill style belongs to no sprite, so the test releases the texture itself.
  Texture_Free(radial.textureId);
}

TEST_F(VectorTest, ColourTransforms) {
  auto sprite = Load(OneShape(Shape(1, {tools::VecRect(0, 0, 20, 20)}, Rgba(255, 0, 0, 255))));
  struct Case {
    int32_t alpha;
    std::array<int32_t, 4> mul;
    uint32_t expected;
  };
  // Products are divided by 256 and truncated: 255 * 255 / 256 = 254 and 255 * 127 / 256 = 126.
  // Halving alpha then gives 126 * 128 / 256 = 63. A negative multiplier would give a negative
  // red, which has to clamp to 0 and not wrap around.
  const Case cases[] = {
      {255, {256, 256, 256, 256}, Rgba(254, 0, 0, 254)},
      {127, {256, 256, 256, 256}, Rgba(254, 0, 0, 126)},
      {127, {256, 256, 256, 128}, Rgba(254, 0, 0, 63)},
      {255, {-256, 256, 256, 256}, Rgba(0, 0, 0, 254)},
  };
  for (const Case& c : cases) {
    DrawItem(*sprite, c.alpha, c.mul);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, c.expected) << std::hex << v[0].colour;
  }

  // A gradient drawn through its own texture takes the uniform colour.
  VecItem grad = Shape(1, {tools::VecRect(0, 0, 20, 20)});
  grad.groups[0].fills[0].type = 2;
  grad.groups[0].fills[0].stops = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
  auto g = Load(OneShape(grad));
  DrawItem(*g);
  auto t = Textured();
  ASSERT_EQ(t.size(), 6u);
  // The fill's colours are in the texture, so the vertex carries just tint times multiplier: 255 *
  // 256 / 256 = 255, without the loss to 254 seen above.
  EXPECT_EQ(t[0].colour, 0xFFFFFFFFu);
  DrawItem(*g, 255, {-256, 256, 256, 256});
  t = Textured();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].colour & 0xFF, 0u);

  // SVG: multiplier 255.
  tools::SvgBlock b;
  b.bounds = {0, 32, 0, 32};
  VecGroup white;
  white.fills.push_back(VecFill{});
  white.subshapes.push_back(tools::VecRect(0, 0, 10, 10));
  b.groups.push_back(white);
  auto svg = LoadSvg(b);
  svg->DrawSvg(0xFFFFFF, 0, 0, 5, 5, 1, 1, 0, 1);
  const auto v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // One more truncation than above: 255 * 255 / 256 = 254, then 254 * 255 / 256 = 253.
  EXPECT_EQ(v[0].colour, Rgba(253, 253, 253, 253));
  // The far corner is 5 + 10 = 15, so SVG coordinates are not divided by 20.
  EXPECT_FLOAT_EQ(v[2].x, 15.0f);
}

// --- batches, fringes and textures -------------------------------------------------------------------

TEST_F(VectorTest, LargeFillsGoInBatchesAndOversizedSubshapesAreSkipped) {
  tools::VecSubshape big;
  big.fill_verts = {0, 0, 10, 0, 10, 10};
  for (int i = 0; i < 6000; ++i) big.fill_tris.insert(big.fill_tris.end(), {0, 1, 2});
  auto sprite = Load(OneShape(Shape(1, {big})));
  // Empties the record first, so that the reservation count and the vertices below belong to this
  // draw alone.
  Take();
  const uint64_t before = Graphics_BatchStats().reservations;
  DrawItem(*sprite);
  // 5461 * 3 = 16383 vertices in the first batch and 539 * 3 = 1617 in the second; the split falls
  // between whole triangles.
  EXPECT_EQ(Graphics_BatchStats().reservations - before, 2u);  // 5461 + 539 triangles
  EXPECT_EQ(Drawn().size(), 18000u);

  tools::VecSubshape huge;
  // 65537 vertices are one more than 16-bit indices can address. The subshape must be skipped with
  // a single message, and the rectangle after it is still drawn.
  huge.fill_verts.assign(65537 * 2, 1.0f);
  huge.fill_tris = {0, 1, 2};
  auto two = Load(OneShape(Shape(1, {huge, tools::VecRect(0, 0, 20, 20)})));
  Lines out;
  DrawItem(*two);
  EXPECT_EQ(out.Count("SWF/Vector subshape has too many verts!!"), 1u);
  EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(VectorTest, FringesFollowTheSwitchTheLevelAndTheClips) {
  VectorStream s = OneShape(Shape(1, {tools::VecRect(0, 0, 200, 200)}));
  auto sprite = Load(s);
  sprite->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1);
  EXPECT_EQ(Drawn().size(), 6u);  // switch off

  g_AA.swf = true;
  g_AA.swfLevel = 0.5f;
  // The fringe width is measured on screen: with scale 3 the shape grows but the fringe must stay
  // half a pixel.
  for (float scale : {1.0f, 3.0f}) {
    sprite->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, scale, scale, 0, 1);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u * 4 + 6) << scale;  // four edge quads, then the fill
    // Edge 0-1: V0, V1, F0. F0 lies half a pixel out along (-0.7071, -0.7071).
    const float dx = v[2].x - v[0].x, dy = v[2].y - v[0].y;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 0.5f, 0.01f) << scale;
    // Inner vertices keep the fill's alpha, 254, and outer ones have 0, so the edge fades
    // outwards.
    EXPECT_EQ(v[0].colour >> 24, 254u);
    EXPECT_EQ(v[2].colour >> 24, 0u);
  }

  // Version 4 has no offsets: no fringe.
  auto old = Load(OneShape(Shape(1, {tools::VecRect(0, 0, 200, 200)}), 4));
  old->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1);
  EXPECT_EQ(Drawn().size(), 6u);

  // A clip draws into the stencil without a fringe; the clipped object gets one.
  VectorStream clipped = s;
  // Makes the existing object a clip that reaches up to depth 2, which covers the object added
  // below.
  clipped.frames[0].objects[0].clip_depth = 2;
  VecObject inside;
  inside.depth = 2;
  clipped.frames[0].objects.push_back(inside);
  auto c = Load(clipped);
  c->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1);
  EXPECT_EQ(Drawn().size(), 6u + 30u + 6u);  // clip, object with fringe, clip removed
}

TEST_F(VectorTest, TexturedFills) {
  // Bitmap fills: modes 0 and 2 wrap (address 0), any other mode clamps (address 1).
  VectorStream s = OneShape(Shape(1, {tools::VecRect(0, 0, 20, 20)}), 7);
  s.items[0].groups[0].fills[0].type = 3;
  s.items[0].groups[0].fills[0].bitmap_id = 5;
  VecItem bitmap;
  bitmap.type = 2;
  bitmap.id = 5;
  bitmap.format = 9;
  bitmap.width = bitmap.height = 2;
  bitmap.data[0].assign(16, 0xFF);
  // The bitmap goes to the front, so the shape becomes item 1 and the frame's object has to be
  // pointed at it again. The fill finds its bitmap by id 5, not by position.
  s.items.insert(s.items.begin(), bitmap);
  s.frames[0].objects[0].item = 1;
  for (uint32_t mode : {1u, 3u, 0u, 2u}) {
    s.items[1].groups[0].fills[0].mode = mode;
    auto sprite = Load(s);
    ShapeDraw d;
    d.sprite = sprite.get();
    d.groups = &sprite->vectorData->items[1].groups;
    d.matrix = d.gradientSquare = Matrix_Identity();
    for (int k = 0; k < 4; ++k) d.colours.tint[k] = d.colours.mul[k] = 255;
    DrawVectorShape(d);
    const uint32_t address = mode == 0 || mode == 2 ? 0u : 1u;
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSamplerAddressU), address) << mode;
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSamplerAddressV), address) << mode;
    const auto t = Textured();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_FLOAT_EQ(t[2].u, 10.0f);  // 20 units over a 2-texel bitmap
  }

  // A gradient naming page entry 2 samples the third entry's rectangle.
  std::unique_ptr<CSprite> sprite;
  {
    VectorStream g = OneShape(Shape(1, {tools::VecRect(-16384, -16384, 16384, 16384)}));
    g.items[0].groups[0].fills[0].type = 2;
    g.items[0].groups[0].fills[0].page_index = 2;
    g.items[0].groups[0].fills[0].stops = {{0, 0xFFFFFFFFu}};
    sprite = Load(g);
  }
  const int32_t page = Solid(64, 64);
  TexturePageEntry entries[3] = {};
  // Each of the three entries names the same 64 x 64 page, but only the last has a rectangle;
  // picking the wrong entry gives other coordinates.
  entries[2].sourceX = 16, entries[2].sourceY = 8, entries[2].sourceWidth = 9, entries[2].sourceHeight = 5;
  for (auto& e : entries) e.texture = int16_t(page);
  sprite->pageEntries = {&entries[0], &entries[1], &entries[2]};
  sprite->hasPageEntries = true;
  ShapeDraw d;
  d.sprite = sprite.get();
  d.groups = &sprite->vectorData->items[0].groups;
  d.matrix = Matrix_Identity();
  d.gradientSquare = Matrix_Identity();
  // Maps the gradient square to texture space: -16384 / 32768 + 0.5 = 0 and 16384 / 32768 + 0.5 =
  // 1, so the rectangle's corners hit the ends of the entry.
  d.gradientSquare.at(0, 0) = d.gradientSquare.at(1, 1) = 1.0f / 32768.0f;
  d.gradientSquare.at(3, 0) = d.gradientSquare.at(3, 1) = 0.5f;
  for (int k = 0; k < 4; ++k) d.colours.tint[k] = d.colours.mul[k] = 255;
  DrawVectorShape(d);
  const auto t = Textured();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_FLOAT_EQ(t[0].u, 16.0f / 64.0f);
  // The range covers the source width less one, 9 - 1 = 8 texels, and likewise 5 - 1 = 4 in
  // height.
  EXPECT_FLOAT_EQ(t[2].u, (16.0f + 8.0f) / 64.0f);
  EXPECT_FLOAT_EQ(t[2].v, (8.0f + 4.0f) / 64.0f);
  EXPECT_EQ(RenderStateManager::GetSamplerState(0, kSamplerAddressU), 1u);  // clamped
  // The entries are locals declared after the sprite and so are destroyed before it. The pointers
  // are dropped here so that the sprite's destructor cannot follow them.
  sprite->pageEntries.clear();
  sprite->hasPageEntries = false;
}

// --- frames, states and items ------------------------------------------------------------------------

TEST_F(VectorTest, FrameChoiceAndRestoredStates) {
  VectorStream s;
  s.bounds = {0, 1280, 0, 1280};
  for (int k = 0; k < 10; ++k) {
    // Red is 20 times the index, so a drawn vertex tells which frame was chosen.
    s.items.push_back(Shape(uint32_t(k), {tools::VecRect(0, 0, 20, 20)}, Rgba(k * 20, 0, 0, 255)));
    tools::VecFrame f;
    VecObject o;
    o.item = k;
    f.objects.push_back(o);
    s.frames.push_back(f);
  }
  auto sprite = Load(s);
  EXPECT_EQ(sprite->frameCount, 10);
  // With ten frames -1 wraps to 9 and 25 to 5. The expected reds are 180 * 255 / 256 = 179 and 100
  // * 255 / 256 = 99.
  for (auto [index, frame] : {std::pair{-1.0, 9}, std::pair{25.0, 5}}) {
    sprite->Draw(0xFFFFFF, index, 10, 10, 1, 1, 0, 1);
    const auto v = Drawn();
    ASSERT_EQ(v.size(), 6u) << index;
    EXPECT_EQ(v[0].colour & 0xFF, uint32_t(frame * 20 * 255 / 256)) << index;
  }

  // Clipped frames and items leave the requested states as they found them.
  namespace rs = RenderStateManager;
  // The caller's values are set explicitly and compared afterwards, because clipping uses the
  // stencil itself and has to give back exactly what was there.
  rs::SetRenderState(kRSStencilRef, 5);
  rs::SetRenderState(kRSColourWriteMask, 7);
  rs::SetSamplerState(0, kSamplerAddressU, 2);
  auto snapshot = [] {
    std::vector<uint32_t> out;
    for (int i = 1; i < kRenderStateCount; ++i) out.push_back(rs::GetRenderState(i));
    out.push_back(rs::GetSamplerState(0, kSamplerAddressU));
    out.push_back(rs::GetSamplerState(0, kSamplerAddressV));
    return out;
  };
  const auto before = snapshot();
  VectorStream clipped = OneShape(Shape(1, {tools::VecRect(0, 0, 200, 200)}));
  clipped.frames[0].objects[0].clip_depth = 3;
  clipped.frames[0].objects.push_back(VecObject{1, 0, 2, 0});
  auto c = Load(clipped);
  c->DrawVectorFrame(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1);
  EXPECT_EQ(snapshot(), before);
  // The item commands form a bracket: -1 opens it, the calls between draw items by id, and -2
  // closes it and restores the states. Leaving out the last call would let the clipping state
  // reach whatever is drawn next.
  c->DrawVectorItem(-1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1);
  c->DrawVectorItem(1, 1, 3, 0xFFFFFF, 0, 10, 10, 1, 1, 0, 1);
  EXPECT_EQ(rs::GetRenderState(kRSStencilFunc), 3u);  // clipping is on between the commands
  // Clipping uses its own reference value in place of the caller's 5 until the bracket is closed.
  EXPECT_EQ(rs::GetRenderState(kRSStencilRef), 1u);
  c->DrawVectorItem(1, 2, 0, 0xFFFFFF, 0, 10, 10, 1, 1, 0, 1);
  c->DrawVectorItem(-2, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(snapshot(), before);
  Take();
}

TEST_F(VectorTest, HitTestByItem) {
  VectorStream s = OneShape(Shape(4, {tools::VecRect(0, 0, 200, 200)}));
  s.items[0].groups[0].subshapes[0].fill_tris = {0, 1, 2};  // the upper-right half
  auto sprite = Load(s);
  // The shape is placed at (10, 10) and is 10 pixels wide. Point (18, 12) is (8, 2) inside it,
  // above the diagonal, while (12, 18) is (2, 8), below it: within the box but outside the
  // triangle.
  EXPECT_EQ(sprite->HitTestVectorItem(4, 10, 10, 0, 1, 1, 18, 12), 1);
  EXPECT_EQ(sprite->HitTestVectorItem(4, 10, 10, 0, 1, 1, 12, 18), 0);
  EXPECT_EQ(sprite->HitTestVectorItem(4, 10, 10, 0, 1, 1, 30, 12), 0);
  // (28 - 10) / 2 = 9 and (12 - 10) / 2 = 1 lie inside the triangle; at scale 1 this point would
  // miss the shape.
  EXPECT_EQ(sprite->HitTestVectorItem(4, 10, 10, 0, 2, 2, 28, 12), 1);  // scale 2
  EXPECT_EQ(sprite->HitTestVectorItem(9, 10, 10, 0, 1, 1, 18, 12), 0);  // no such item
}

TEST_F(VectorTest, SpriteFilesComeFromTheSaveAreaFirst) {
  std::string pattern = test_temp::Path("vector_rks.XXXXXX");
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name from here
  // on.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string root = pattern, save = root + "/save/", bundle = root + "/bundle/";
  ASSERT_EQ(::mkdir(save.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(bundle.c_str(), 0700), 0);
  auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT in a lambda returns from the lambda alone; the test body carries on.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  VectorStream wide = OneShape(Shape(1, {tools::VecRect(0, 0, 20, 20)}));
  wide.bounds = {0, 2000, 0, 1000};
  VectorStream narrow = wide;
  narrow.bounds = {0, 400, 0, 200};
  // The same name exists in both folders with different widths, 100 and 20, so the width tells
  // which file was read. The name b.rks exists in the bundle alone and tests the fallback.
  write(save + "a.rks", tools::WriteVectorStream(wide));
  write(bundle + "a.rks", tools::WriteVectorStream(narrow));
  write(bundle + "b.rks", tools::WriteVectorStream(narrow));
  std::vector<uint8_t> cut = tools::WriteVectorStream(wide);
  cut.resize(cut.size() / 2);
  write(save + "broken.rks", cut);
  LoadSave_SetSaveArea(save.c_str());
  LoadSave_SetProgramFolder(bundle.c_str());

  CSprite s;
  ASSERT_TRUE(s.LoadFromSpriteFile("a.rks", 3, 4));
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.width, 100);
  EXPECT_EQ(s.xorigin, 3);
  EXPECT_EQ(s.bboxRight, 100.0f);  // a file's sprite takes the timeline bounds
  CSprite b;
  ASSERT_TRUE(b.LoadFromSpriteFile("b.rks", 0, 0));
  EXPECT_EQ(b.width, 20);
  CSprite missing, broken;
  EXPECT_FALSE(missing.LoadFromSpriteFile("none.rks", 0, 0));
  EXPECT_FALSE(broken.LoadFromSpriteFile("broken.rks", 0, 0));
  // A failed load must leave the sprite as it was, without a kind that would send Draw to absent
  // vector data.
  EXPECT_EQ(broken.kind, 0);
  EXPECT_EQ(broken.vectorData, nullptr);

  LoadSave_SetSaveArea(nullptr);
  LoadSave_SetProgramFolder(nullptr);
  // Files come before their folders and the root, the empty name, comes last, because remove
  // deletes a directory only when it is empty.
  for (const char* f : {"save/a.rks", "save/broken.rks", "bundle/a.rks", "bundle/b.rks", "save", "bundle", ""})
    std::remove((root + "/" + f).c_str());
}
