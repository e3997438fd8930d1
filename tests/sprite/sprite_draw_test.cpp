// Sprite and nine-slice drawing, captured at the batch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/error_hook.h"
#include "gfx/bitmap.h"
#include "gfx/projection.h"
#include "gfx/textures/gfx_fixture.h"
#include "font/font.h"
#include "instance/instance.h"
#include "runner/chunk_test_util.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_font.h"
#include "sprite/sprite_instance.h"
#include "sprite/sprite_internal.h"

namespace {

// The error handler is a lambda without captures, so it cannot reach the fixture and its text is
// kept in this static. It appends, so several errors in one test end up joined; SetUp empties it.
std::string& Errors() {
  static std::string text;
  return text;
}

class SpriteDrawTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    Graphics_SetOrtho2D(64, 64);
    Draw_SetTileView(0, 0, 64, 64, true);
    Surface_SetNoSpriteCull(false);
    Errors().clear();
    old_ = Core_SetErrorHandler([](const char* text) { Errors() += text; });
    page_ = Solid(64, 64);
  }
  void TearDown() override {
    Core_SetErrorHandler(old_);
    Surface_SetNoSpriteCull(false);
    gfx_test::GfxTest::TearDown();
  }
  // A sprite of `frames` w x h frames side by side on the test page (frame k at x = k * w).
  std::unique_ptr<CSprite> Strip(int frames, int w = 8, int h = 8, int32_t texture = -2) {
    auto s = std::make_unique<CSprite>();
    s->width = w;
    s->height = h;
    s->frameCount = frames;
    s->name = "strip";
    s->hasPageEntries = true;
    // The sprite owns the entries created below with new, so a test that deletes one by hand must
    // also clear or null its slot.
    s->ownsEntries = true;
    for (int k = 0; k < frames; ++k) {
      auto* e = new TexturePageEntry{};
      e->sourceX = int16_t(k * w);
      e->sourceWidth = e->cropWidth = e->frameWidth = int16_t(w);
      e->sourceHeight = e->cropHeight = e->frameHeight = int16_t(h);
      // -2 picks the fixture's page. Other values are stored unchecked, so a test can name a
      // texture that does not exist, such as 999.
      e->texture = int16_t(texture == -2 ? page_ : texture);
      s->pageEntries.push_back(e);
    }
    // Culling uses this radius, so it must be computed after the size is set: 8 x 8 with the
    // origin at the corner gives sqrt(128), about 11.3.
    s->ComputeBoundingRadius();
    return s;
  }
  // The vertices of every batch since the last call.
  std::vector<VertexTextured> Vertices() {
    std::vector<VertexTextured> out;
    for (const auto& b : Take()) {
      if (b.format != kFormatTextured) continue;
      out.insert(out.end(), b.As<VertexTextured>(), b.As<VertexTextured>() + b.count);
    }
    return out;
  }
  // Frame drawn by the first quad: its left texture coordinate over the frame width.
  int FrameDrawn(int w = 8) {
    auto v = Vertices();
    if (v.empty()) return -1;
    // The page is 64 wide, so u * 64 is a page pixel. Rounding comes before the integer division:
    // frame 3 starts at pixel 24, and 23.99 would otherwise truncate to 23 and give frame 2. The
    // first vertex must be the left one, so this does not fit mirrored draws.
    return int(std::lround(v[0].u * 64.0f)) / w;
  }

  CoreErrorHandler old_ = nullptr;
  int32_t page_ = -1;
};

}  // namespace

TEST_F(SpriteDrawTest, FrameChoice) {
  auto s = Strip(4);
  s->Draw(0xFFFFFF, -1, 20, 20, 1, 1, 0, 1);
  EXPECT_EQ(FrameDrawn(), 3);
  // The frame loses its fraction and wraps by the count: 4.7 becomes 4, then 0 of 4.
  s->Draw(0xFFFFFF, 4.7, 20, 20, 1, 1, 0, 1);
  EXPECT_EQ(FrameDrawn(), 0);
  // -0.5 tells two conversions apart: here it rounds down to -1 and wraps to 3, while
  // DrawForInstanceSimple below cuts it to 0.
  s->Draw(0xFFFFFF, -0.5, 20, 20, 1, 1, 0, 1);
  EXPECT_EQ(FrameDrawn(), 3);
  s->DrawForInstanceSimple({20, 20, 1, 1, 0, 1, 0xFFFFFF, -0.5});
  EXPECT_EQ(FrameDrawn(), 0);
  s->DrawSimple(-1, 20, 20);
  EXPECT_EQ(FrameDrawn(), 3);
  // A sprite with a sequence draws nothing through these four calls, although its page entries are
  // still there.
  s->hasSequence = true;
  s->Draw(0xFFFFFF, -1, 20, 20, 1, 1, 0, 1);
  s->DrawSimple(-1, 20, 20);
  s->DrawStretched(0xFFFFFF, -1, 20, 20, 4, 4, 1);
  s->DrawTiled(true, true, 0xFFFFFF, -1, 0, 0, 1, 1, 0, 0, 0, 0, 1);
  EXPECT_TRUE(Vertices().empty());
}

TEST_F(SpriteDrawTest, CullingSkipsSpritesOutsideTheView) {
  auto s = Strip(1);
  // At x = 200 the sphere of radius 11.3 starts at 188.7, beyond the view's 64; at y = -50 it ends
  // at -38.7, above the view.
  s->Draw(0xFFFFFF, 0, 200, 20, 1, 1, 0, 1);
  s->DrawSimple(0, 20, -50);
  EXPECT_TRUE(Vertices().empty());
  // 68 - 11.3 = 56.7 is inside the view, so the quad is sent although its pixels start at 68:
  // culling errs towards drawing.
  s->Draw(0xFFFFFF, 0, 68, 20, 1, 1, 0, 1);  // the sphere reaches into the view
  EXPECT_EQ(Vertices().size(), 6u);
  Surface_SetNoSpriteCull(true);
  s->Draw(0xFFFFFF, 0, 200, 20, 1, 1, 0, 1);
  EXPECT_EQ(Vertices().size(), 6u);
  // The planes are rebuilt only after a matrix change.
  Surface_SetNoSpriteCull(false);
  // The counter is read after earlier draws have built the planes, so two more draws under the
  // same matrices must leave it alone.
  const int32_t builds = Sprite_CullPlaneBuilds();
  s->Draw(0xFFFFFF, 0, 20, 20, 1, 1, 0, 1);
  s->Draw(0xFFFFFF, 0, 30, 20, 1, 1, 0, 1);
  EXPECT_EQ(Sprite_CullPlaneBuilds(), builds);
  Graphics_SetOrtho2D(128, 128);
  s->Draw(0xFFFFFF, 0, 100, 20, 1, 1, 0, 1);
  EXPECT_EQ(Sprite_CullPlaneBuilds(), builds + 1);
  // Three draws of 6 vertices. The one at x = 100 would be missing if the planes still described
  // the 64 wide view.
  EXPECT_EQ(Vertices().size(), 18u);
  // The sphere grows with the world matrix's scale, and shrinks back with it.
  const float scaled[16] = {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Graphics_SetOrtho2D(64, 64);
  Graphics_SetMatrix(kMatrixWorld, identity);
  s->Draw(0xFFFFFF, 0, 80, 5, 1, 1, 0, 1);  // radius 11.3 falls short of the view
  EXPECT_TRUE(Vertices().empty());
  Graphics_SetMatrix(kMatrixWorld, scaled);
  s->Draw(0xFFFFFF, 0, 30, 5, 1, 1, 0, 1);  // centre at 90, radius 3 x 11.3
  EXPECT_EQ(Vertices().size(), 6u);
  // A radius left at three times its size would reach from 80 back to 46 and let the next draw
  // through.
  Graphics_SetMatrix(kMatrixWorld, identity);
  s->Draw(0xFFFFFF, 0, 80, 5, 1, 1, 0, 1);
  EXPECT_TRUE(Vertices().empty());
  // The same through the setter of all three.
  Graphics_SetMatrices(scaled, nullptr, nullptr);
  s->Draw(0xFFFFFF, 0, 30, 5, 1, 1, 0, 1);
  EXPECT_EQ(Vertices().size(), 6u);
  Graphics_SetMatrices(identity, nullptr, nullptr);
  s->Draw(0xFFFFFF, 0, 80, 5, 1, 1, 0, 1);
  EXPECT_TRUE(Vertices().empty());
  // The culling and the view frustum each keep the view they were built from: one's rebuild
  // leaves the other's due.
  const ViewFrustum before = Graphics_GetViewFrustum();
  Graphics_SetOrtho2D(128, 128);
  s->Draw(0xFFFFFF, 0, 80, 5, 1, 1, 0, 1);  // inside the wider view, from rebuilt planes
  EXPECT_EQ(Vertices().size(), 6u);
  // The draw has just rebuilt the culling planes. If that cleared a change flag shared with the
  // view frustum, this call would return the old 64 wide planes and the comparison would find them
  // equal.
  const ViewFrustum after = Graphics_GetViewFrustum();
  EXPECT_NE(std::memcmp(before.planes, after.planes, sizeof before.planes), 0);
}

TEST_F(SpriteDrawTest, PartBeforeTheTrimmedOffsetKeepsItsPixels) {
  auto s = Strip(1, 8, 8);
  TexturePageEntry* e = s->pageEntries[0];
  // Only columns 3..7 and rows 2..7 are stored.
  e->offsetX = 3;
  e->offsetY = 2;
  e->sourceWidth = e->cropWidth = 5;
  e->sourceHeight = e->cropHeight = 6;
  // The part asks for columns 1..6, but the page holds 3..7. The missing columns 1 and 2 must be
  // skipped in the output position as well as in the source, or the picture would shift left by 2
  // * 2 = 4 pixels.
  s->DrawPart(0xFFFFFF, 0, 1, 0, 6, 8, 10, 10, 2, 2, 1);
  auto v = Vertices();
  ASSERT_EQ(v.size(), 6u);
  // Sprite column 3 lands where an untrimmed frame puts it: 10 + (3 - 1) * 2.
  EXPECT_FLOAT_EQ(v[0].x, 14);
  EXPECT_FLOAT_EQ(v[0].y, 14);
  EXPECT_FLOAT_EQ(v[2].x, 14 + 4 * 2);  // columns 3..6: the part ends at column 6
  EXPECT_FLOAT_EQ(v[0].u, 0);
  EXPECT_FLOAT_EQ(v[2].u, 4.0f / 64);
}

TEST_F(SpriteDrawTest, TilingCoversTheViewOnceInPerspective) {
  auto s = Strip(1, 8, 8);
  s->DrawTiled(true, true, 0xFFFFFF, 0, 3, 5, 1, 1, 0, 0, 0, 0, 1);
  // (64 + 7) / 8 + 2 = 10 steps each way.
  EXPECT_EQ(Vertices().size(), 10u * 10u * 6u);
  // With the last argument false the same tiled call comes down to a single quad.
  Draw_SetTileView(0, 0, 64, 64, false);
  s->DrawTiled(true, true, 0xFFFFFF, 0, 3, 5, 1, 1, 0, 0, 0, 0, 1);
  EXPECT_EQ(Vertices().size(), 6u);
  // 20,000 tiles in reservations of at most 16380 vertices.
  Draw_SetTileView(0, 0, 1120, 1120, true);
  s->DrawTiled(true, true, 0xFFFFFF, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1);
  // A reservation of 16380 vertices holds 2730 whole tiles, and 142 * 142 = 20164 tiles need
  // 120984 vertices, so the draw is split. The sum checks that the count survives the seams.
  size_t total = 0;
  for (const auto& b : Take()) total += size_t(b.count);
  EXPECT_EQ(total, 142u * 142u * 6u);
  // Degenerate scales print message 16 and draw nothing.
  chunk_test::Capture c;
  // At this scale a tile is 0.00008 wide, and filling 1120 would take 14 million columns, so the
  // draw is refused instead of looping.
  s->DrawTiled(true, true, 0xFFFFFF, 0, 0, 0, 0.00001f, 1, 0, 0, 0, 0, 1);
  EXPECT_TRUE(c.Has("Error attempting to draw sprite (16) strip\n"));
  EXPECT_TRUE(Vertices().empty());
}

TEST_F(SpriteDrawTest, FailedDrawsPrintTheirNumber) {
  auto entries = Strip(1, 8, 8, 999);      // a page whose texture does not exist
  auto ids = Strip(1, 8, 8);
  // The vector holds raw pointers, so the entry is deleted by hand before the list is cleared.
  // With both flags off the sprite draws from textureIds, a separate path with its own message
  // numbers.
  delete ids->pageEntries[0];
  ids->pageEntries.clear();
  ids->hasPageEntries = false;
  ids->ownsEntries = false;
  ids->textureIds = {999};
  struct Case {
    int number;
    std::function<void()> draw;
  };
  const SpriteInstanceDraw inst{20, 20, 1, 1, 0, 1, 0xFFFFFF, 0};
  const std::vector<Case> cases = {
      {3, [&] { entries->DrawForInstance(inst); }},
      {4, [&] { ids->DrawForInstance(inst); }},
      {5, [&] { entries->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 1); }},
      {6, [&] { ids->DrawSimple(0, 20, 20); }},
      {7, [&] { entries->DrawSimple(0, 20, 20); }},
      {8, [&] { ids->DrawForInstanceSimple(inst); }},
      {9, [&] { entries->DrawForInstanceSimple(inst); }},
      {10, [&] { entries->DrawStretched(0xFFFFFF, 0, 0, 0, 4, 4, 1); }},
      {11, [&] { ids->DrawStretched(0xFFFFFF, 0, 0, 0, 4, 4, 1); }},
      {12, [&] { entries->DrawPart(0xFFFFFF, 0, 0, 0, 4, 4, 0, 0, 1, 1, 1); }},
      {13, [&] { ids->DrawPart(0xFFFFFF, 0, 0, 0, 4, 4, 0, 0, 1, 1, 1); }},
      {14, [&] { entries->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, 20, 20, 1, 1, 0, 1); }},
      {15, [&] { ids->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, 20, 20, 1, 1, 0, 1); }},
      {16, [&] { entries->DrawTiled(true, true, 0xFFFFFF, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1); }},
      {17, [&] { ids->DrawTiled(true, true, 0xFFFFFF, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1); }},
  };
  for (const Case& k : cases) {
    chunk_test::Capture c;
    k.draw();
    EXPECT_EQ(c.text, "Error attempting to draw sprite (" + std::to_string(k.number) + ") strip\n") << k.number;
  }
  chunk_test::Capture c;
  entries->Draw(0xFFFFFF, 0, 20, 20, 1, 1, 0, 1);
  EXPECT_EQ(c.text, "Error attempting to draw sprite strip\n");
  c.text.clear();
  // The slot is nulled and kept, so frame 0 still exists but has no entry, a case with its own
  // message. A slot left pointing at the deleted entry would be read by the draw.
  delete entries->pageEntries[0];
  entries->pageEntries[0] = nullptr;
  entries->Draw(0xFFFFFF, 0, 20, 20, 1, 1, 0, 1);
  EXPECT_EQ(c.text, "Error: Texture page for strip is not loaded\n");
}

// --- nine-slice --------------------------------------------------------------------------------------

namespace {

struct Span {
  float x0, x1;
};
// The distinct column spans (x extents of each quad) of a draw, in order of appearance.
std::vector<Span> Columns(const std::vector<VertexTextured>& v) {
  std::vector<Span> out;
  // Each quad is six vertices, and repeated columns are kept: a stretched panel gives nine spans,
  // row by row, the first three being the top row's. The extents are taken over the whole quad
  // because its first vertex need not be the left one.
  for (size_t i = 0; i + 5 < v.size(); i += 6) {
    float lo = v[i].x, hi = v[i].x;
    for (size_t k = i; k < i + 6; ++k) lo = std::min(lo, v[k].x), hi = std::max(hi, v[k].x);
    out.push_back({lo, hi});
  }
  return out;
}

// Twice the triangle's signed area: the sign gives the winding, and 0 means the triangle has no
// area.
float Cross(const VertexTextured* t) {
  return (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
}

}  // namespace

// Adds a 32 x 32 panel with 8 pixel borders and a 16 x 16 centre, so the middle of a wide enough
// target is its size minus 16. The tests never delete the NineSlice, which is handed to the
// sprite.
class NineSliceDrawTest : public SpriteDrawTest {
 protected:
  std::unique_ptr<CSprite> Panel() {
    auto s = Strip(1, 32, 32);
    auto* n = new NineSlice();
    n->SetSlices(8, 8, 8, 8);
    n->SetEnabled(true);
    s->SetNineSlice(n);
    return s;
  }
};

TEST_F(NineSliceDrawTest, StretchLayoutInOneReservation) {
  auto s = Panel();
  s->DrawStretched(0xFFFFFF, 0, 0, 0, 100, 40, 1);
  const auto batches = Take();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].count, 54);
  const VertexTextured* v = batches[0].As<VertexTextured>();
  std::vector<VertexTextured> all(v, v + 54);
  const auto cols = Columns(all);
  EXPECT_FLOAT_EQ(cols[0].x1 - cols[0].x0, 8);
  EXPECT_FLOAT_EQ(cols[1].x1 - cols[1].x0, 84);  // 16 source pixels scaled by 84 / 16
  EXPECT_FLOAT_EQ(cols[2].x1 - cols[2].x0, 8);
  // Quads run row by row, so quad 4 is the centre, and its vertices 0 and 2 are opposite corners.
  // 40 - 8 - 8 leaves 24.
  EXPECT_FLOAT_EQ(all[6 * 4 + 2].y - all[6 * 4].y, 24);  // the centre row: 16 scaled by 24 / 16
  EXPECT_EQ(s->nineSlice->cacheBuilds, 0);

  // Narrow targets cut the corners: 12 wide is 8, 0 and 4; 4 wide is 4, 0 and 0.
  s->DrawStretched(0xFFFFFF, 0, 0, 0, 12, 12, 1);
  auto c = Columns(Vertices());
  EXPECT_FLOAT_EQ(c[0].x1 - c[0].x0, 8);
  // The left border is served first: 12 leaves 4 for the right one, and 4 leaves it nothing. Empty
  // slices still write a quad, which keeps index 1 the middle column and index 2 the right.
  EXPECT_FLOAT_EQ(c[1].x1 - c[1].x0, 0);
  EXPECT_FLOAT_EQ(c[2].x1 - c[2].x0, 4);
  s->DrawStretched(0xFFFFFF, 0, 0, 0, 4, 12, 1);
  c = Columns(Vertices());
  EXPECT_FLOAT_EQ(c[0].x1 - c[0].x0, 4);
  EXPECT_FLOAT_EQ(c[1].x1 - c[1].x0, 0);
  EXPECT_FLOAT_EQ(c[2].x1 - c[2].x0, 0);
}

TEST_F(NineSliceDrawTest, MirroredPanelKeepsItsWinding) {
  auto s = Panel();
  s->Draw(0xFFFFFF, 0, 50, 20, 100.0f / 32, 1, 0, 1);
  const auto a = Vertices();
  // A negative scale alone would reverse the winding of each triangle, so the vertex order has to
  // change with it. The loop compares signs and skips triangles without area, which have no
  // winding.
  s->Draw(0xFFFFFF, 0, 50, 20, -100.0f / 32, 1, 0, 1);
  const auto b = Vertices();
  ASSERT_EQ(a.size(), 54u);
  ASSERT_EQ(b.size(), 54u);
  for (size_t i = 0; i < 54; i += 3) {
    if (Cross(&a[i]) == 0) continue;
    EXPECT_GT(Cross(&a[i]) * Cross(&b[i]), 0) << i;
  }
  EXPECT_LT(b[0].x, 50.0f + 1);  // drawn to the left of the position
}

TEST_F(NineSliceDrawTest, RepeatCopiesAndTheCache) {
  auto s = Panel();
  NineSlice* n = s->nineSlice;
  n->SetTileMode(1, 1);  // top edge repeats: 16 source pixels over 40
  // 56 wide leaves 40 for the top edge: copies of 16 at 8 and 24, and a last one at 40 cut to 8 so
  // that it ends at 48.
  s->DrawStretched(0xFFFFFF, 0, 0, 0, 56, 32, 1);
  auto v = Vertices();
  std::vector<Span> top;
  for (const Span& c : Columns(v)) {
    if (c.x0 >= 8 && c.x1 <= 48 && !v.empty()) top.push_back(c);
  }
  // Rows are written top first: the first copies are the top edge's.
  ASSERT_GE(top.size(), 3u);
  EXPECT_FLOAT_EQ(top[0].x0, 8);
  EXPECT_FLOAT_EQ(top[1].x0, 24);
  EXPECT_FLOAT_EQ(top[2].x0, 40);
  EXPECT_FLOAT_EQ(top[2].x1, 48);
  EXPECT_EQ(n->cacheBuilds, 1);
  // A new position with the same size reuses the cache.
  s->DrawStretched(0xFFFFFF, 0, 10, 10, 56, 32, 1);
  EXPECT_EQ(n->cacheBuilds, 1);
  // Setting the enabled state it already has keeps the cache, but SetSlices below drops it even
  // when the values are the same.
  n->SetEnabled(true);
  s->DrawStretched(0xFFFFFF, 0, 10, 10, 56, 32, 1);
  EXPECT_EQ(n->cacheBuilds, 1);
  n->SetSlices(8, 8, 8, 8);
  s->DrawStretched(0xFFFFFF, 0, 10, 10, 56, 32, 1);
  EXPECT_EQ(n->cacheBuilds, 2);
  // Discards the vertices of the last three draws, so that the next count covers one draw.
  Take();
  // Unknown modes are stored and draw one copy (as mode 3); mode 4 leaves a hole.
  n->SetTileMode(1, 0);
  n->SetTileMode(4, 7);
  s->DrawStretched(0xFFFFFF, 0, 0, 0, 56, 56, 1);
  EXPECT_EQ(n->tileMode[4], 7);
  // Nine quads of six: the unknown mode 7 still gives one centre quad. Mode 4 below drops it,
  // which leaves 8 * 6 = 48.
  EXPECT_EQ(Vertices().size(), 54u);
  n->SetTileMode(4, 4);
  s->DrawStretched(0xFFFFFF, 0, 0, 0, 56, 56, 1);
  EXPECT_EQ(Vertices().size(), 48u);
  Take();
}

TEST_F(NineSliceDrawTest, WholeModeListFallsBackToStretch) {
  NineSlice n;
  chunk_test::Capture c;
  const int32_t modes[5] = {1, 2, 9, 0, 4};
  // Unlike SetTileMode, which stores an unknown mode as given, the list form replaces it by 0 and
  // prints a message; the modes around it are kept.
  n.SetTileModes(modes);
  EXPECT_EQ(std::vector<int32_t>(n.tileMode, n.tileMode + 5), (std::vector<int32_t>{1, 2, 0, 0, 4}));
  EXPECT_EQ(c.text, "Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode\n");
}

TEST_F(NineSliceDrawTest, DrawsThatCannotSliceAreRefused) {
  auto s = Panel();
  s->DrawPos(0, 0, 0, 8, 0, 8, 8, 0, 8, 1);
  s->DrawPart(0xFFFFFF, 0, 0, 0, 4, 4, 0, 0, 1, 1, 1);
  s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, 20, 20, 1, 1, 0, 1);
  s->DrawTiled(true, true, 0xFFFFFF, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1);
  const std::string m = "This function can't be used to draw sprites that have nine-slice drawing enabled";
  EXPECT_EQ(Errors(), m + m + m + m);
  EXPECT_TRUE(Vertices().empty());
}

// --- regeneration and copies (read back through the device) ------------------------------------------

TEST_F(SpriteDrawTest, FramesRegenerateFromTheirPages) {
  // A 4 x 4 frame whose 2 x 2 lower-right quarter is stored at half size: one page pixel, with
  // the offsets and untrimmed size in page units.
  std::vector<uint32_t> pixels(16, 0);
  pixels[0] = 0xFF0000FFu;
  const int32_t page = Texture_CreateFromBuffer(4, 4, reinterpret_cast<const uint8_t*>(pixels.data()), 64, 6);
  auto s = Strip(1, 4, 4, page);
  TexturePageEntry* e = s->pageEntries[0];
  e->sourceX = 0;
  e->sourceWidth = e->sourceHeight = 1;
  e->offsetX = e->offsetY = 1;
  e->cropWidth = e->cropHeight = 2;
  // The sprite is 4 wide and its untrimmed frame 2, so page units count double: offset 1 lands at
  // pixel 2, and the single page pixel is spread over 2..3 in both directions.
  e->frameWidth = e->frameHeight = 2;
  std::unique_ptr<CBitmap32> b(GenerateBitmapDataForFrame(s.get(), 0));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->width, 4);
  ASSERT_EQ(b->height, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool inside = x >= 2 && y >= 2;
      EXPECT_EQ(b->pixels[y * 4 + x], inside ? 0xFF0000FFu : 0u) << x << "," << y;
    }
  EXPECT_EQ(GenerateBitmapDataForFrame(s.get(), 1), nullptr);
  EXPECT_EQ(s->BuildFrameBitmaps(), 1);
  EXPECT_EQ(s->frameBitmaps.size(), 1u);
}

TEST_F(SpriteDrawTest, OnlyRgba8PagesRegenerate) {
  std::vector<uint8_t> half(4 * 4 * 8, 0);
  const int32_t page = Texture_CreateFromBuffer(4, 4, half.data(), uint32_t(half.size()), 14);
  ASSERT_GE(page, 0);
  auto s = Strip(1, 4, 4, page);
  EXPECT_EQ(GenerateBitmapDataForFrame(s.get(), 0), nullptr);
  EXPECT_EQ(Errors(),
            "GenerateBitmapDataForFrame() - can't use texture with format surface_rgba16float, must be "
            "surface_rgba8unorm");
}

TEST_F(SpriteDrawTest, AssignCopiesOwnTexturesAndReportsUnmappedEntries) {
  auto source = Strip(2, 8, 8);
  source->index = 12;
  // Assign gives the copy its own textures and moves entries from the old ids to the new ones.
  // Entry 1 names an id outside this list, so it has no counterpart: it becomes -1 with a message,
  // and the copy still gets both entries.
  source->textureIds = {page_};
  source->pageEntries[1]->texture = int16_t(page_ + 40);  // not one of the sprite's own textures
  CSprite copy;
  chunk_test::Capture c;
  copy.Assign(source.get());
  EXPECT_EQ(c.text, "CSprite::Assign() Error duplicating TPE data for sprite 12\n");
  ASSERT_EQ(copy.textureIds.size(), 1u);
  EXPECT_GE(copy.textureIds[0], 0);
  EXPECT_NE(copy.textureIds[0], page_);
  ASSERT_EQ(copy.pageEntries.size(), 2u);
  EXPECT_TRUE(copy.ownsEntries);
  EXPECT_EQ(copy.pageEntries[0]->texture, copy.textureIds[0]);
  EXPECT_EQ(copy.pageEntries[1]->texture, -1);
  source->textureIds.clear();  // the page belongs to the fixture
}

TEST_F(SpriteDrawTest, InstanceDefaultDrawReadsItsVariables) {
  Sprite_Init();
  const int32_t index = Sprite_AddNew();
  CSprite* s = Sprite_Data(index);
  ASSERT_NE(s, nullptr);
  std::unique_ptr<CSprite> strip = Strip(4);
  // The entries and the flag that says who frees them are swapped together, so strip does not free
  // entries that the table's sprite now uses.
  std::swap(s->pageEntries, strip->pageEntries);
  std::swap(s->ownsEntries, strip->ownsEntries);
  s->width = s->height = 8;
  s->frameCount = 4;
  s->hasPageEntries = true;
  s->ComputeBoundingRadius();

  CInstance* inst = CInstance::Create(100001, -1, false, 10, 20);
  inst->sprite_index = index;
  inst->image_index = 2;
  inst->image_xscale = 2;
  inst->image_alpha = 0.5f;
  inst->image_blend = 0x0000FF;
  for (const bool plain : {false, true}) {
    inst->iflags = plain ? (inst->iflags | kInstPlainTransform) : (inst->iflags & ~kInstPlainTransform);
    SpriteInstance_DefaultDraw(inst);
    auto v = Vertices();
    ASSERT_FALSE(v.empty()) << plain;
    EXPECT_EQ(int(std::lround(v[0].u * 64.0f)) / 8, 2) << plain;
    EXPECT_FLOAT_EQ(v[0].x, 10) << plain;
    EXPECT_FLOAT_EQ(v[0].y, 20) << plain;
    // The plain form draws without the instance's scale, colour and alpha.
    float maxX = 0;
    for (const auto& q : v) maxX = std::max(maxX, q.x);
    // Scale 2 gives 10 + 8 * 2 = 26, and without it 10 + 8 = 18; position and frame are read in
    // both forms.
    EXPECT_FLOAT_EQ(maxX, plain ? 18 : 26) << plain;
    // Alpha 0.5 * 255 = 127.5 is cut to 127, or 0x7F, in the top byte above the blend colour.
    EXPECT_EQ(v[0].colour, plain ? 0xFFFFFFFFu : 0x7F0000FFu) << plain;
  }
  inst->sprite_index = index + 1;  // no such sprite: nothing drawn
  SpriteInstance_DefaultDraw(inst);
  SpriteInstance_DefaultDraw(nullptr);
  EXPECT_TRUE(Vertices().empty());
  inst->Free(false);
  Sprite_FreeAll();
}

TEST_F(SpriteDrawTest, SpriteFontsReadTheSpriteTable) {
  Sprite_Init();
  SpriteFont_Install();
  // The table is still empty, so sprite 0 does not exist; no font and a font marked invalid are
  // both accepted.
  const CFont* missing = Font_Get(Font_AddSpriteExt(0, "ab", 1, 0));
  EXPECT_TRUE(!missing || !missing->valid) << "no such sprite: an invalid font";
  const int32_t index = Sprite_AddNew();
  CSprite* s = Sprite_Data(index);
  std::unique_ptr<CSprite> strip = Strip(2);
  std::swap(s->pageEntries, strip->pageEntries);
  std::swap(s->ownsEntries, strip->ownsEntries);
  s->width = s->height = 8;
  s->frameCount = 2;
  s->hasPageEntries = true;
  s->pageEntries[1]->offsetX = 2;  // frame 1 trimmed to columns 2..5
  s->pageEntries[1]->cropWidth = 4;
  const int32_t id = Font_AddSpriteExt(index, "ab", 1, 0);
  CFont* f = Font_Get(id);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->valid);
  EXPECT_EQ(f->lineHeight, 8);
  EXPECT_EQ(f->CacheGlyph('a', false)->shift, 8);
  // 'b' is the second character and uses frame 1. Its shift is the crop width 4, and the offset -2
  // cancels offsetX 2, so the visible pixels start at the pen position.
  EXPECT_EQ(f->CacheGlyph('b', false)->shift, 4) << "the trimmed frame's visible width";
  EXPECT_EQ(f->CacheGlyph('b', false)->offset, -2);
  // The fonts were built from the sprite table, so they are deleted before it is emptied.
  Font_DeleteAll();
  Sprite_FreeAll();
}
