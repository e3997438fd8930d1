// Skeleton drawing into the captured batch (on an offscreen device): region and mesh triangles,
// colour bytes, the turn about the skeleton position, slot blend modes, clipping; the clip-polygon
// triangulator, the vertex scratch and custom attachments made from sprite frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/timing.h"
#include "instance/instance.h"
#include "skeleton/skeleton_builtins.h"
#include "vm/arrays.h"
#include "game_builder.h"
#include "datafile_writer.h"
#include "gfx/device/shader.h"
#include "gfx/device/state_block.h"
#include "gfx/render_state.h"
#include "gfx/textures/gfx_fixture.h"
#include "skeleton/skel_clipper.h"
#include "skeleton/skeleton.h"
#include "skeleton_block_writer.h"
#include "shader_writer.h"
#include "skeleton_fixtures.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

namespace {

// One captured batch of textured triangles. The vertices are copied out of the callback's pointer,
// so a test can still compare one draw with a later one after both have been flushed.
struct Drawn {
  GRTexture* texture;
  std::vector<VertexTextured> v;
  uint32_t dest;  // the destination blend factor the batch was drawn with
};
// A static inside a function, because the capture callback has no captures and must reach the list
// without a fixture pointer. It outlives a single test, so SetUp clears it, as it does Lines().
std::vector<Drawn>& Drawns() {
  static std::vector<Drawn> d;
  return d;
}
std::vector<VertexColour>& Lines() {
  static std::vector<VertexColour> l;
  return l;
}

// The tests pose an instance of sprite_, draw it and read the result back through Flushed(); no
// pixels are compared. The capture callback, frame rate and blend switch are process-wide, so
// SetUp and TearDown set them around every test.
class SkeletonDrawTest : public gfx_test::GfxTest {
 protected:
  void SetUp() override {
    gfx_test::GfxTest::SetUp();
    Skeleton_Install();
    Timing_SetFixedFrameRate(60);
    Drawns().clear();
    Lines().clear();
    Graphics_SetBatchCapture([](int primitive, GRTexture* texture, uint32_t format, const void* v, int count) {
      // Lines go into one flat list, which loses the batch borders. Textured triangles below stay
      // one entry per batch, because the blend tests count batches.
      if (primitive == 2 && format == kFormatColour) {
        const auto* l = static_cast<const VertexColour*>(v);
        Lines().insert(Lines().end(), l, l + count);
      }
      if (primitive != 4 || format != kFormatTextured) return;
      const auto* p = static_cast<const VertexTextured*>(v);
      // The blend factor is read while the batch is being handed over, so it is the one in force
      // for that batch even if the state is put back straight afterwards.
      Drawns().push_back({texture, std::vector<VertexTextured>(p, p + count),
                          RenderStateManager::State().applied[kRSDestBlend]});
    });
    // A failed build stops here with a fatal failure. GoogleTest then skips the test body but
    // still runs TearDown, where deleting a null sprite_ does nothing.
    sprite_ = Build(skeleton_test::DrawJson());
    ASSERT_TRUE(sprite_);
  }
  // The blend switch is turned off here even when a test stopped early. The shaders and the sprite
  // go before the base class tears down the graphics fixture they were built on.
  void TearDown() override {
    SkeletonDraw_SetBlendModes(false);
    Shader_FreeAll();
    delete sprite_;
    Timing_SetFixedFrameRate(0);
    Timing_FrameReset();
    gfx_test::GfxTest::TearDown();
  }
  // Takes the same path as a loaded game: the page is encoded as PNG, packed with JSON and atlas
  // into a block, and the sprite is built from that. The caller owns the result. It returns a
  // value, so the fatal ASSERT macros cannot be used; a failure is recorded with ADD_FAILURE and
  // null is returned, which callers must check.
  static CSkeletonSprite* Build(const std::string& json) {
    tools::GameImage page;
    page.width = 64;
    page.height = 16;
    const std::string px = skeleton_test::DrawPagePixels();
    page.rgba.assign(px.begin(), px.end());
    tools::SkeletonBlock b;
    b.version = 1;
    b.json = json;
    b.atlas = skeleton_test::DrawAtlas();
    EXPECT_TRUE(tools::EncodePng(page, &b.image));
    b.imageWidth = 64;
    b.imageHeight = 16;
    const std::vector<uint8_t> block = tools::WriteSkeletonBlock(b);
    auto* s = new CSkeletonSprite();
    std::string error;
    if (!Skeleton_BuildFromBlock(s, block.data(), uint32_t(block.size()), {}, &error)) {
      ADD_FAILURE() << error;
      delete s;
      return nullptr;
    }
    return s;
  }
  // Everything drawn since the last call, flushed.
  static std::vector<Drawn> Flushed() {
    // The last batch stays pending until something forces it out, so without this flush the newest
    // triangles would be missing. The swap then empties the shared list, and the next call sees
    // only later draws.
    Graphics_FlushBatch();
    std::vector<Drawn> out;
    out.swap(Drawns());
    return out;
  }
  // Joins the batches in draw order, for tests that care about the vertices and not about where
  // one batch ends.
  static std::vector<VertexTextured> All(const std::vector<Drawn>& batches) {
    std::vector<VertexTextured> all;
    for (const Drawn& d : batches) all.insert(all.end(), d.v.begin(), d.v.end());
    return all;
  }
  // Shows only the named slots.
  static void Only(CSkeletonInstance& st, std::initializer_list<const char*> keep) {
    // Clears attachments on this instance's slots only, not in the shared skeleton data. A name in
    // the list spares what the slot already shows; it cannot bring back an attachment that is
    // gone.
    for (auto& s : st.skeleton->slots) {
      bool kept = false;
      for (const char* k : keep) kept = kept || s->data->name == k;
      if (!kept) s->attachment = nullptr;
    }
  }
  // Owned by the fixture. Instances are locals of the test bodies, so they are destroyed before
  // TearDown deletes the sprite they were made from.
  CSkeletonSprite* sprite_ = nullptr;
};

TEST_F(SkeletonDrawTest, RegionQuadColoursAndTurnAboutThePosition) {
  CSkeletonInstance st(sprite_);
  st.Pose(nullptr, nullptr, 0, 50, 60, 1, 1, 0);
  Only(st, {"red"});
  // Each source dims a channel of its own: the skeleton red, the slot green, the attachment blue,
  // slot and argument together alpha. A factor left out of the product therefore shows up in
  // exactly one byte. 0.5 x 255 is 127.5 and 0.25 x 255 is 63.75, so rounding instead of
  // truncating would also be noticed.
  st.skeleton->color = {0.5f, 1, 1, 1};
  skel::Slot* slot = st.skeleton->FindSlot("red");
  slot->color = {1, 0.5f, 1, 0.8f};
  static_cast<skel::RegionAttachment*>(slot->attachment)->color = {1, 1, 0.25f, 1};
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 0.5f, 0, 50, 60);
  const std::vector<Drawn> flat = Flushed();
  ASSERT_EQ(flat.size(), 1u);
  const std::vector<VertexTextured>& v = flat[0].v;
  ASSERT_EQ(v.size(), 6u);
  // Triangles (0, 1, 2) and (2, 3, 0) of the four corners.
  for (auto [a, b] : {std::pair{3, 2}, std::pair{5, 0}}) EXPECT_EQ(std::memcmp(&v[a], &v[b], sizeof v[a]), 0);
  // Bytes truncate skeleton x slot x attachment x argument x 255: red 127, green 127, blue 63,
  // alpha 0.8 x 0.5 x 255 = 102.
  EXPECT_EQ(v[0].colour, 0x663F7F7Fu);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (const VertexTextured& p : v) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    EXPECT_EQ(p.z, Draw_Settings().depth);
  }
  EXPECT_FLOAT_EQ(minX, 22);  // 16 wide around x - 20
  EXPECT_FLOAT_EQ(maxX, 38);
  EXPECT_FLOAT_EQ(minY, 52);
  EXPECT_FLOAT_EQ(maxY, 68);

  // At 90 degrees every vertex turns about (50, 60), never the bones: right of it goes up.
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 90, 50, 60);
  const std::vector<Drawn> turned = Flushed();
  ASSERT_EQ(turned.size(), 1u);
  for (size_t i = 0; i < 6; ++i) {
    // With y pointing down, a quarter turn maps an offset (dx, dy) to (dy, -dx). The corner (22,
    // 52) has the offset (-28, -8) and lands on (42, 88): what was left of the position ends up
    // below it.
    const float dx = v[i].x - 50, dy = v[i].y - 60;
    EXPECT_NEAR(turned[0].v[i].x, 50 + dy, 1e-4) << i;
    EXPECT_NEAR(turned[0].v[i].y, 60 - dx, 1e-4) << i;
    EXPECT_EQ(turned[0].v[i].u, v[i].u);
  }
}

// Consecutive regions share one reservation: what a run reserved and did not write (a mesh, a
// hidden or texture-less slot, the end of the skeleton) must never reach the batch.
TEST_F(SkeletonDrawTest, RegionRunsLeaveNoUnwrittenVertices) {
  struct Case {
    std::initializer_list<const char*> shown;
    size_t vertices;  // 6 per region with a page texture, 6 for the mesh
  };
  // The second case shows four slots but expects 18 vertices and not 24: "gone" has no page
  // texture, so it adds nothing although it sits in the middle of the run.
  const Case cases[] = {{{"red", "after"}, 12}, {{"red", "green", "gone", "after"}, 18}, {{"after"}, 6}};
  for (const Case& c : cases) {
    CSkeletonInstance st(sprite_);
    st.Pose(nullptr, nullptr, 0, 50, 60, 1, 1, 0);
    Only(st, c.shown);
    for (int angle : {0, 30}) {
      sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, float(angle), 50, 60);
      const std::vector<VertexTextured> v = All(Flushed());
      ASSERT_EQ(v.size(), c.vertices) << *c.shown.begin() << " " << angle;
      for (const VertexTextured& x : v) {
        // Nothing is tinted here, so each written vertex must be opaque white with finite
        // coordinates and u, v inside 0..1. Leftover memory would hardly pass all of these, and
        // the count above catches surplus vertices.
        EXPECT_EQ(x.colour, 0xFFFFFFFFu);
        EXPECT_TRUE(std::isfinite(x.x) && std::isfinite(x.y) && x.u >= 0 && x.u <= 1 && x.v >= 0 && x.v <= 1);
      }
    }
  }
}

// The AVX2-encoded loop of plain regions writes the very bytes of the SSE2 one: turned or not,
// colours changing from slot to slot, odd angles and positions.
TEST_F(SkeletonDrawTest, WideRegionLoopWritesTheSameBytes) {
  CSkeletonInstance st(sprite_);
  st.Pose(nullptr, nullptr, 0, 50.3f, 60.7f, 1.3f, 0.7f, 0);
  Only(st, {"red", "green", "gone", "tall", "after"});  // no clip: the loop is only taken unclipped
  float tint = 0.1f;
  // The tints run 0.1, 0.47, 0.84, 1.21 and on, so from the fourth slot they exceed 1. Both loops
  // must then agree on out-of-range colours as well as on ordinary ones.
  for (auto& s : st.skeleton->slots) s->color.g = tint, tint += 0.37f;
  auto draw = [&](bool wide) {
    // The setter returns the previous choice, which is put back below, so the other tests keep the
    // loop they would have had.
    const bool before = SkeletonDraw_SetWideLoop(wide);
    for (float angle : {0.0f, 33.3f, -271.0f, NAN})
      sprite_->DrawSkeleton(st.skeleton.get(), 0x80FFC0, 0.7f, angle, 50.3f, 60.7f);
    SkeletonDraw_SetWideLoop(before);
    return All(Flushed());
  };
  const std::vector<VertexTextured> narrow = draw(false), wide = draw(true);
  ASSERT_EQ(narrow.size(), wide.size());
  // One region drawn at four angles gives 24 vertices. More than that proves that several regions
  // were drawn and the comparison covers a run, not a lone quad.
  ASSERT_GT(narrow.size(), 24u);
  // Compared as bytes because the last angle is NaN: a NaN coordinate never equals itself as a
  // float, while its bits can still be the same in both buffers.
  EXPECT_EQ(std::memcmp(narrow.data(), wide.data(), narrow.size() * sizeof(VertexTextured)), 0);
}

TEST_F(SkeletonDrawTest, SlotBlendModesOnlyWithTheSwitchAndFactorsComeBack) {
  CSkeletonInstance st(sprite_);
  st.Pose(nullptr, nullptr, 0, 0, 0, 1, 1, 0);
  Only(st, {"red", "tall", "after"});
  const int factors[4] = {kRSSrcBlend, kRSDestBlend, kRSSrcBlendAlpha, kRSDestBlendAlpha};
  uint32_t before[4];
  for (int i = 0; i < 4; ++i) before[i] = RenderStateManager::GetRenderState(factors[i]);
  // The additive slot is recognised below by the destination factor 2. If that were already the
  // factor at rest, the checks could not tell the two states apart.
  ASSERT_NE(before[1], 2u);

  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 0, 0, 0);
  std::vector<Drawn> off = Flushed();
  ASSERT_EQ(off.size(), 1u) << "one page, one batch";
  EXPECT_EQ(off[0].dest, before[1]);
  EXPECT_EQ(off[0].v.size(), 18u);

  SkeletonDraw_SetBlendModes(true);
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 0, 0, 0);
  // Read before Flushed(), so the factors have to be back as soon as DrawSkeleton returns and not
  // merely after the next flush.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(RenderStateManager::GetRenderState(factors[i]), before[i]) << i;
  std::vector<Drawn> on = Flushed();
  ASSERT_EQ(on.size(), 3u) << "the additive slot draws in a batch of its own";
  EXPECT_EQ(on[0].dest, before[1]);
  EXPECT_EQ(on[1].dest, 2u);
  EXPECT_EQ(on[2].dest, 6u);
}

TEST_F(SkeletonDrawTest, ClipsUpToItsEndSlotAndIgnoresASecondClip) {
  CSkeletonInstance st(sprite_);
  st.Pose(nullptr, nullptr, 0, 100, 100, 1, 1, 0);
  Only(st, {"clip", "clip2", "tall", "after"});
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 0, 100, 100);
  const std::vector<VertexTextured> all = All(Flushed());
  // The tall region is cut to the clip box (x 92..108, y 76..86 on screen); the region after the
  // end slot is whole (y 122..138).
  int clipped = 0, whole = 0;
  for (const VertexTextured& p : all) {
    if (p.y < 100) {
      ++clipped;
      EXPECT_GE(p.x, 92 - 1e-3);
      EXPECT_LE(p.x, 108 + 1e-3);
      EXPECT_GE(p.y, 76 - 1e-3);
      EXPECT_LE(p.y, 86 + 1e-3);
    } else {
      ++whole;
    }
  }
  // How many triangles a cut region falls into depends on the cut, so only their presence is
  // required. The unclipped region has exactly two triangles, hence 6 vertices. The split at y 100
  // is clear of both: the clip box ends at 86 and the whole region starts at 122.
  EXPECT_GT(clipped, 0);
  EXPECT_EQ(whole, 6);
  // Texture coordinates follow the cut: the white cell spans v 0..1 over 48 pixels.
  for (const VertexTextured& p : all) {
    if (p.y >= 100) continue;
    EXPECT_GE(p.u, 0.5f - 1e-4);
  }
}

TEST_F(SkeletonDrawTest, AClipEndsAtABoundingBoxEndSlot) {
  std::string json = skeleton_test::DrawJson();
  const std::string from = R"("end":"tall")";
  // If the fixture's JSON no longer held the searched text, find would return npos and replace
  // would throw out_of_range. The edits in this test therefore cannot silently do nothing.
  json.replace(json.find(from), from.size(), R"("end":"gone")");
  const std::string gone = R"("gone":{"blue":{"width":16,"height":16}})";
  json.replace(json.find(gone), gone.size(),
               R"("gone":{"blue":{"type":"boundingbox","vertexCount":3,"vertices":[0,0,1,0,0,1]}})");
  // Draw order puts "gone" before "clip": move the clip first.
  const std::string slots = R"({"name":"clip","bone":"root","attachment":"clip"},)";
  // Erased first and inserted second, with the place of "red" looked up only after the erase has
  // shifted the text. The moved piece ends in its own comma, so the slot list stays valid JSON.
  json.erase(json.find(slots), slots.size());
  json.insert(json.find(R"({"name":"red")"), slots);
  CSkeletonSprite* s = Build(json);
  ASSERT_TRUE(s);
  CSkeletonInstance st(s);
  st.Pose(nullptr, nullptr, 0, 100, 100, 1, 1, 0);
  Only(st, {"clip", "gone", "after"});
  s->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 0, 100, 100);
  // The bounding box itself draws nothing. If the clip were still active after it, the last region
  // at y 122..138 would lie wholly outside the clip box at y 76..86 and the count would be 0.
  EXPECT_EQ(All(Flushed()).size(), 6u) << "the region after the box is drawn whole";
  delete s;
}

TEST_F(SkeletonDrawTest, TintBlackIsSentOnlyForANewValueOrShader) {
  tools::DataFileWriter w;
  tools::WriteShdrChunk(w, {tools::ColourShaderEntry("tint", "lc_SpineTintBlackColour"),
                            tools::ColourShaderEntry("tint2", "lc_SpineTintBlackColour")});
  w.WriteStringChunk();
  const tools::DataFileResult r = w.Finish();
  ASSERT_TRUE(r) << r.error;
  const std::vector<uint8_t> image = r.bytes;
  uint32_t length;
  // The shader chunk was written first, so its length is found at byte 12 of the image and its
  // contents start at byte 16. Writing another chunk ahead of it would break both offsets.
  std::memcpy(&length, image.data() + 12, 4);
  std::string error;
  ASSERT_TRUE(Shader_LoadChunk(image.data(), image.size(), image.data() + 16, length, &error)) << error;
  CSkeletonInstance st(sprite_);
  st.Pose(nullptr, nullptr, 0, 0, 0, 1, 1, 0);
  Only(st, {"red"});
  skel::Slot* red = st.skeleton->FindSlot("red");
  red->hasDarkColor = true;
  red->darkColor = {0.5f, 0, 0, 1};
  // Returns a pointer into the device shader's own uniform storage, not a copy. The test can thus
  // see what was sent and also plant a value there.
  auto sent = [](int shader) {
    const int h = Shader_GetUniformHandle(Shader_Get(shader), "lc_SpineTintBlackColour");
    EXPECT_GE(h, 0);
    return reinterpret_cast<float*>(GRShader_Get(Shader_Get(shader)->deviceShader)->uniforms[size_t(h)].data);
  };
  testing::internal::CaptureStdout();  // the built-in format does not fit the shader's inputs
  Shader_Request(Shader_Get(0));
  Shader_SetCurrent();
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 0.5f, 0, 0, 0);
  float* v = sent(0);
  EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0.5f, 0, 0, 0.5f}));
  // A marker the drawing code knows nothing of. If it survives the next draw, nothing was sent;
  // the draw after that changes alpha from 0.5 to 1, so the whole colour is sent and the marker is
  // overwritten.
  v[0] = 9;
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 0.5f, 0, 0, 0);
  EXPECT_EQ(v[0], 9) << "the same value is not sent again";
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 0, 0, 0);
  EXPECT_EQ(std::vector<float>(v, v + 4), (std::vector<float>{0.5f, 0, 0, 1}));
  Shader_Request(Shader_Get(1));
  Shader_SetCurrent();
  float* v2 = sent(1);
  // The tint is the one sent last, so a check on the value alone would skip it. Only the change of
  // shader can replace this marker.
  v2[0] = 9;
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 0, 0, 0);
  EXPECT_EQ(v2[0], 0.5f) << "a new shader gets the value again";
  Shader_Reset();
  Flushed();
  testing::internal::GetCapturedStdout();
}

TEST_F(SkeletonDrawTest, DrawAtTimePosesTheFrameOfThatTime) {
  // Flushes after each draw, so the minimum belongs to that pose alone. It covers all slots and
  // stands for the red region only while that is the leftmost one.
  auto left = [&](float time) {
    sprite_->DrawAtTime("move", "default", 0xFFFFFF, time, 100, 100, 1, 1, 0, 1);
    float minX = 1e9f;
    for (const Drawn& d : Flushed())
      for (const VertexTextured& p : d.v) minX = std::min(minX, p.x);
    return minX;
  };
  EXPECT_FLOAT_EQ(left(0), 72);        // the red region's left edge, x - 28
  EXPECT_NEAR(left(0.5f), 87, 1e-3);  // half of the 30-pixel slide
  EXPECT_NEAR(left(2.5f), 87, 1e-3);  // looping: 2.5 s is the middle again
}

TEST_F(SkeletonDrawTest, CollisionOutlinesFollowThePose) {
  std::string error;
  CSkeletonSprite hero;
  const std::string a = skeleton_test::AtlasNew(), j = skeleton_test::Hero41();
  // The atlas has to be read before the skeleton, since the JSON reader is given it as an
  // argument.
  hero.atlas = skel::Atlas::Read(a.data(), a.size(), "", nullptr, &error);
  hero.hasReader = true;
  hero.data = skel::ReadSkeletonJson(j.data(), j.size(), hero.atlas, 1, &error);
  ASSERT_TRUE(hero.data) << error;
  hero.DrawCollision("run", nullptr, 0, 100, 200, 1, 1, 0);
  Flushed();
  // Four rectangle sides and the box's four edges, each end moved by one pixel; the box spans
  // x -30..30 and y 0..100 (up) about the position.
  ASSERT_EQ(Lines().size(), 16u);
  for (const VertexColour& p : Lines()) {
    EXPECT_GE(p.x, 71 - 1e-3);
    EXPECT_LE(p.x, 131 + 1e-3);
    EXPECT_GE(p.y, 101 - 1e-3);
    EXPECT_LE(p.y, 201 + 1e-3);
    EXPECT_EQ(p.colour, Draw_Settings().colour);
  }
}

TEST(SkeletonClipper, TriangulatesConcaveAndCrossingPolygons) {
  // Sums the absolute area of each triangle, so winding does not matter, but overlapping or stray
  // triangles make the total too large instead of cancelling out.
  auto area = [](const float* xy, const std::vector<uint16_t>& t) {
    double sum = 0;
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
      const float* a = xy + t[i] * 2;
      const float* b = xy + t[i + 1] * 2;
      const float* c = xy + t[i + 2] * 2;
      sum += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    return sum;
  };
  std::vector<uint16_t> tris;
  // An L of area 3 (both windings).
  const float ell[12] = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
  // Six points give 6 - 2 = 4 triangles, which is 12 indices. The same vector serves all the
  // calls, so the counts further down also show that each call replaces the old contents instead
  // of adding to them.
  skel::Triangulate(ell, 6, &tris);
  EXPECT_EQ(tris.size(), 12u);
  EXPECT_DOUBLE_EQ(area(ell, tris), 3);
  float rev[12];
  for (int i = 0; i < 6; ++i) rev[i * 2] = ell[(5 - i) * 2], rev[i * 2 + 1] = ell[(5 - i) * 2 + 1];
  skel::Triangulate(rev, 6, &tris);
  EXPECT_DOUBLE_EQ(area(rev, tris), 3);
  // A bow tie and a flat line still end with n - 2 triangles; fewer than 3 points give none.
  const float bow[8] = {0, 0, 2, 2, 2, 0, 0, 2};
  skel::Triangulate(bow, 4, &tris);
  EXPECT_EQ(tris.size(), 6u);
  const float flat[8] = {0, 0, 1, 0, 2, 0, 3, 0};
  skel::Triangulate(flat, 4, &tris);
  EXPECT_EQ(tris.size(), 6u);
  skel::Triangulate(flat, 2, &tris);
  EXPECT_TRUE(tris.empty());
}

TEST(SkeletonDrawScratch, GrowsByPowersOfTwoAlignedAndNeverShrinks) {
  float* a = SkeletonDraw_VertexScratch(1000);
  ASSERT_NE(a, nullptr);
  const size_t cap = SkeletonDraw_VertexScratchCapacity();
  EXPECT_GE(cap, 1000u);
  // A power of two shares no bit with the number below it: 1024 & 1023 is 0, whereas 1000 & 999 is
  // not.
  EXPECT_EQ(cap & (cap - 1), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 128, 0u);
  EXPECT_EQ(SkeletonDraw_VertexScratch(8), a);
  EXPECT_EQ(SkeletonDraw_VertexScratchCapacity(), cap);
  // One more than the capacity forces the next power of two, which is exactly double. The block
  // may move when it grows, so the pointer from before is not used again.
  float* b = SkeletonDraw_VertexScratch(cap + 1);
  EXPECT_EQ(SkeletonDraw_VertexScratchCapacity(), cap * 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 128, 0u);
}

// --- custom attachments -------------------------------------------------------------------------------

class SkeletonAttachmentTest : public SkeletonDrawTest {
 protected:
  void SetUp() override {
    SkeletonDrawTest::SetUp();
    page_ = Solid(64, 32);
    // Three frames across the page; frame 2 is placed at (4, 6) inside a 20 x 20 frame.
    for (int i = 0; i < 3; ++i) {
      // The entries live in the fixture's array and bitmap_ only points at them. TearDown empties
      // that list so the sprite no longer refers to them when it is destroyed.
      entries_[i] = TexturePageEntry{int16_t(i * 16), 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(page_)};
      bitmap_.pageEntries.push_back(&entries_[i]);
    }
    entries_[2].offsetX = 4, entries_[2].offsetY = 6, entries_[2].frameWidth = entries_[2].frameHeight = 20;
    bitmap_.hasPageEntries = true;
    bitmap_.frameCount = 3;
    bitmap_.name = "spr";
    // This handler records the message and returns, so a call carries on after its error and the
    // test can check both the text and the state left behind.
    previous_ = vm::RuntimeError_SetHandler([](const char* m) { Errors() += m; });
    Errors().clear();
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(previous_);
    bitmap_.pageEntries.clear();
    SkeletonDrawTest::TearDown();
  }
  static std::string& Errors() {
    static std::string e;
    return e;
  }
  // Finds the first custom attachment of that name, or null. The cast is unchecked and relies on
  // the tests adding only sprite regions.
  static skel::RegionAttachment* Custom(CSkeletonInstance& st, const char* name) {
    for (skel::Attachment* a : st.customAttachments)
      if (a->name == name) return static_cast<skel::RegionAttachment*>(a);
    return nullptr;
  }
  int32_t page_ = -1;
  TexturePageEntry entries_[3];
  CSprite bitmap_;
  vm::RuntimeErrorHandler previous_ = nullptr;
};

TEST_F(SkeletonAttachmentTest, FramesWrapAndPlacedOffsetsMoveTheAttachment) {
  CSkeletonInstance st(sprite_);
  const float u2 = 32.0f / 64;  // frame 2 starts at x 32
  for (int32_t frame : {5, 2, -1}) {
    // Frames wrap around the three available: 5 and -1 both come out as frame 2. Its placement is
    // taken off the given origin, so x is 10 - 4 = 6 and y is 20 - 6 = 14. The true argument
    // allows replacing, which is why the repeats of "hat" leave a single entry.
    ASSERT_TRUE(st.AddAttachmentFromSprite("hat", &bitmap_, frame, 0xFFFFFF, true, 10, 20, 1, 1, 0, 1)) << frame;
    const skel::RegionAttachment* a = Custom(st, "hat");
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->region->u, u2) << frame;
    EXPECT_FLOAT_EQ(a->x, 6) << frame;
    EXPECT_FLOAT_EQ(a->y, 14) << frame;
  }
  EXPECT_EQ(st.customAttachments.size(), 1u);

  // A cropped frame warns and goes on; a sprite without page entries cannot serve.
  entries_[0].cropWidth = 12;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(st.AddAttachmentFromSprite("crop", &bitmap_, 0, -1, false, 0, 0, 1, 1, 0, 1));
  CSprite skeletal;
  skeletal.name = "sk";
  skeletal.kind = 2;
  EXPECT_FALSE(st.AddAttachmentFromSprite("sk", &skeletal, 0, -1, false, 0, 0, 1, 1, 0, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING: Sprite 'spr' is cropped, sprites used by Spine must be uncropped\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR: Sprite 'sk' is not valid for use as an attachment\n"), std::string::npos);
  EXPECT_EQ(Custom(st, "sk"), nullptr);
}

TEST_F(SkeletonAttachmentTest, DuplicatesReplaceRemoveAndCopies) {
  CSkeletonInstance st(sprite_);
  st.AddAttachmentFromSprite("hat", &bitmap_, 0, -1, false, 0, 0, 1, 1, 0, 1);
  st.AddAttachmentFromSprite("hat", &bitmap_, 1, -1, false, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(Errors(), "Custom attachment with name 'hat' already exists");
  EXPECT_EQ(st.customAttachments.size(), 1u) << "no unreachable second entry";

  st.SetAttachment("red", "hat", false);
  st.SetAttachment("green", "hat", false);
  skel::Slot* red = st.skeleton->FindSlot("red");
  // Kept only to compare addresses. After the replacement below it must not be dereferenced.
  const skel::Attachment* first = red->attachment;
  ASSERT_EQ(first, Custom(st, "hat"));
  st.AddAttachmentFromSprite("hat", &bitmap_, 1, -1, true, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(red->attachment, Custom(st, "hat"));
  EXPECT_NE(red->attachment, first);
  // Two slots show the attachment, so this fails if replacing it updates only the first slot found
  // and leaves the other on the old object.
  EXPECT_EQ(st.skeleton->FindSlot("green")->attachment, red->attachment);

  // A copy makes its own attachments from the source's and shows them where the source does.
  CSkeletonInstance copy(static_cast<skel::SkeletonData*>(nullptr));
  copy.CopyFrom(&st);
  ASSERT_NE(Custom(copy, "hat"), nullptr);
  EXPECT_NE(Custom(copy, "hat"), Custom(st, "hat"));
  EXPECT_EQ(copy.skeleton->FindSlot("red")->attachment, Custom(copy, "hat"));

  // Drawn like any region: its page is the engine texture it does not own.
  Only(st, {"red"});
  sprite_->DrawSkeleton(st.skeleton.get(), 0xFFFFFF, 1, 0, 0, 0);
  const std::vector<Drawn> drawn = Flushed();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].texture, Texture_Get(page_)->device);

  EXPECT_EQ(st.RemoveCustomAttachment("hat"), 1);
  // Removal has to clear each slot that showed the attachment, or a slot would go on pointing at
  // something the instance no longer holds. A second removal finds nothing and returns 0.
  EXPECT_EQ(red->attachment, nullptr);
  EXPECT_EQ(st.skeleton->FindSlot("green")->attachment, nullptr);
  EXPECT_EQ(st.RemoveCustomAttachment("hat"), 0);
  EXPECT_NE(Texture_Get(page_), nullptr) << "the texture outlives the attachment";
}

}  // namespace

// --- hostile arguments ----------------------------------------------------------------------------------

namespace {

// Thrown by the error handler to unwind out of a builtin. It is a type of its own, so any other
// exception passes the catch and fails the test.
struct Thrown {};

// Every skin, attachment, slot, bone, bounds and draw entry called with hostile arguments, from
// no instance, a struct-like non-instance and an instance showing a skeleton sprite, with errors
// returning and unwinding: each call ends.
TEST_F(SkeletonAttachmentTest, BuiltinsEndEveryCallWithHostileArguments) {
  const int32_t index = Sprite_AddNew();
  CSprite* spr = Sprite_Data(index);
  spr->name = "sk";
  spr->kind = 2;
  // The largest int32, so frame arithmetic in the builtins meets its upper limit.
  spr->frameCount = 2147483647;
  spr->skeleton = sprite_;
  const int32_t bitmapIndex = Sprite_AddNew();
  Sprite_Data(bitmapIndex)->name = "bm";
  Sprite_Data(bitmapIndex)->hasPageEntries = true;
  Sprite_Data(bitmapIndex)->pageEntries = bitmap_.pageEntries;
  Sprite_Data(bitmapIndex)->frameCount = 3;
  CInstance* inst = CInstance::Create(100001, -1, false, 10, 10);
  ASSERT_NE(inst, nullptr);
  inst->sprite_index = index;
  ASSERT_NE(inst->GetSkeletonInstance(), nullptr);

  using Fn = void (*)(RValue&, void*, void*, int32_t, RValue*);
  const Fn entries[] = {
      gfxb::F_SkeletonSkinSet, gfxb::F_SkeletonSkinGet, gfxb::F_SkeletonSkinCreate, gfxb::F_SkeletonAttachmentGet,
      gfxb::F_SkeletonAttachmentSet, gfxb::F_SkeletonAttachmentCreate, gfxb::F_SkeletonAttachmentCreateColour,
      gfxb::F_SkeletonAttachmentReplace, gfxb::F_SkeletonAttachmentReplaceColour, gfxb::F_SkeletonAttachmentDestroy,
      gfxb::F_SkeletonAttachmentExists, gfxb::F_SkeletonSlotDataInstance, gfxb::F_SkeletonSlotColourSet,
      gfxb::F_SkeletonSlotColourGet, gfxb::F_SkeletonSlotAlphaGet, gfxb::F_SkeletonFindSlot,
      gfxb::F_SkeletonBoneDataGet, gfxb::F_SkeletonBoneDataSet, gfxb::F_SkeletonBoneStateGet,
      gfxb::F_SkeletonBoneStateSet, gfxb::F_SkeletonGetMinMax, gfxb::F_SkeletonGetNumBounds,
      gfxb::F_SkeletonGetBounds, gfxb::F_SkeletonCollisionDrawSet, gfxb::F_DrawSkeleton, gfxb::F_DrawSkeletonTime,
      gfxb::F_DrawSkeletonInstance, gfxb::F_DrawSkeletonCollision, gfxb::F_DrawEnableSkeletonBlendmodes,
      gfxb::F_DrawGetEnableSkeletonBlendmodes};
  // Numbers that are not finite, do not fit an int32 or are negative, the two real sprite indices,
  // a string that is not complete UTF-8, undefined and an empty array. The valid indices matter:
  // they let some calls get past the first checks.
  auto values = [&]() {
    std::vector<RValue> v(14);
    const double nums[] = {NAN, INFINITY, -1e300, 1e300, -1, -2, 0, 1, 3e9, double(index), double(bitmapIndex)};
    for (size_t i = 0; i < 11; ++i) RValue_SetReal(&v[i], nums[i]);
    InitValueString(&v[11], "\xE2");
    RValue_SetUndefined(&v[12]);
    RValue_SetUndefined(&v[13]);
    vm::Array_MakeEmpty(&v[13]);
    return v;
  };
  // Static because the handler has no captures. It selects whether an error returns to the builtin
  // or unwinds through it.
  static bool unwind = false;
  vm::RuntimeError_SetHandler([](const char*) {
    if (unwind) throw Thrown{};
  });
  testing::internal::CaptureStdout();
  // A fixed seed gives the same arguments on each run, so a failing call can be repeated.
  std::mt19937 rng(7);
  for (void* self : {static_cast<void*>(nullptr), static_cast<void*>(inst)})
    for (bool u : {false, true})
      for (Fn fn : entries)
        for (int call = 0; call < 60; ++call) {
          unwind = u;
          // Built anew for each call, so an array or string altered by one builtin does not reach
          // the next.
          std::vector<RValue> pool = values();
          std::vector<RValue> args(11);
          for (RValue& a : args) {
            RValue_SetUndefined(&a);
            RValue_Assign(&a, &pool[rng() % pool.size()]);
          }
          RValue result;
          // Set before the call because a builtin may unwind without writing a result, and the
          // value is freed below in either case.
          RValue_SetUndefined(&result);
          try {
            fn(result, self, nullptr, int32_t(args.size()), args.data());
          } catch (const Thrown&) {
          }
          RValue_Free(&result);
          for (RValue& a : args) RValue_Free(&a);
          for (RValue& p : pool) RValue_Free(&p);
        }
  // From here errors return again; a throw during the cleanup would have no catch around it and
  // would skip the rest.
  unwind = false;
  Flushed();
  testing::internal::GetCapturedStdout();
  SkeletonDraw_SetBlendModes(false);
  delete inst->Skeleton();
  inst->SetSkeleton(nullptr);
  inst->Free(false);
  // TearDown deletes sprite_, so the engine sprite must let go of it before Sprite_Delete. The
  // page entries are released next for the same reason, as they are members of the fixture.
  spr->skeleton = nullptr;  // the fixture's
  Sprite_Data(bitmapIndex)->pageEntries.clear();
  Sprite_Delete(bitmapIndex);
  Sprite_Delete(index);
}

}  // namespace
