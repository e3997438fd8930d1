// The draw order inside a view, the event and element passes with their layer bracket and clip
// rectangles, and the element draws, on rooms built with the layer API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gfx/device/device.h"
#include "room/layer_pools.h"
#include "room_draw_fixture.h"
#include "sprite/nine_slice.h"

namespace room_draw_test {
namespace {

using Ran = std::vector<std::pair<int32_t, int32_t>>;

// Subtypes 72, 0 and 73 are Begin, Draw and End. The object also has a GUI event, so the exact
// comparison fails if the room draw runs that one as well.
TEST_F(RoomDrawTest, DrawTheRoomRunsBeginDrawEndInOrder) {
  Object(0, {kDrawEventBegin, kDrawEventDraw, kDrawEventEnd, kDrawEventGUI});
  Link();
  CInstance* a = Inst(Layer(0), 0);
  DrawTheRoom(View64(), 64, 64);
  EXPECT_EQ(ran, (Ran{{a->id, 72}, {a->id, 0}, {a->id, 73}}));
}

// Four instances each have one reason to be skipped: a hidden layer, deactivated, not visible, or
// marked deleted. The fifth has none and shows that the passes do run.
TEST_F(RoomDrawTest, HiddenLayersDeactivatedAndInvisibleInstancesGetNoDrawEvent) {
  Object(0, {kDrawEventDraw, kDrawEventBegin});
  Link();
  CLayer* hidden = Layer(0);
  hidden->visible = 0;
  Inst(hidden, 0);
  CLayer* shown = Layer(10);
  CInstance* off = Inst(shown, 0);
  off->iflags |= kInstDeactivated;
  CInstance* invisible = Inst(shown, 0);
  // Inst sets the visible flag on every instance, so it has to be taken off again.
  invisible->iflags &= ~kInstVisible;
  CInstance* marked = Inst(shown, 0);
  marked->iflags |= kInstDeleted;
  CInstance* ok = Inst(shown, 0);
  Room_DrawLayers(View64(), kLayerKindRoom);
  Room_PerformDrawEvent(View64(), kDrawEventBegin, kLayerKindRoom);
  // Draw comes before Begin only because the test calls the two passes in that order.
  EXPECT_EQ(ran, (Ran{{ok->id, 0}, {ok->id, 72}}));
}

TEST_F(RoomDrawTest, ElementPassStepsOverOnlyInstancesWithNothingToDraw) {
  // The objects alternate along the layer, so whether the object has a Draw event is asked afresh.
  Object(0, {kDrawEventDraw});
  Object(1, {});
  Link();
  CLayer* layer = Layer(0);
  CInstance* a = Inst(layer, 0);
  Inst(layer, 1);  // no sprite, no Draw event: nothing
  CInstance* withSprite = Inst(layer, 1);
  withSprite->sprite_index = MakeSprite();
  CInstance* b = Inst(layer, 0);
  Inst(layer, 1);
  Room_DrawLayers(View64(), kLayerKindRoom);
  // Sorting by id leaves the order inside the layer out of this test; `a` was created before `b`,
  // so it has the lower id.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (Ran{{a->id, 0}, {b->id, 0}}));
  // One sprite quad is two triangles, hence 6 vertices. The bodies of `a` and `b` only record
  // themselves, so all 6 come from `withSprite`.
  EXPECT_EQ(Textured().size(), 6u) << "the instance with a sprite and no Draw event draws its sprite";
}

// Every layer carries an active effect so that its bracket shows up in the effect hook.
struct BracketLog {
  static inline std::vector<std::pair<int32_t, std::string>> calls;
  static void Effect(CLayer* layer, const char* name, int32_t) { calls.push_back({layer->id, name}); }
};

// Three rounds over the same layers: one candidate instance brackets its own layer only, an
// existing script instance makes the pass bracket all three, and a second candidate leads to the
// full walk.
TEST_F(RoomDrawTest, SingleInstanceFastPathBracketsOnlyItsLayerUntilALayerScriptExists) {
  Object(0, {kDrawEventBegin});
  Object(1, {});
  Link();
  // The log is static and keeps its entries between rounds and tests, so it is cleared before each
  // use.
  BracketLog::calls.clear();
  RoomDraw_Hooks().effectMethod = &BracketLog::Effect;
  std::vector<CLayer*> layers = {Layer(0), Layer(10), Layer(20)};
  for (CLayer* l : layers) {
    RValue_SetReal(&l->effectValue, 1);
    l->effectEnabledApplied = 1;
  }
  CInstance* a = Inst(layers[1], 0);
  Inst(layers[0], 1);  // no Draw Begin: not a candidate
  Room_PerformDrawEvent(View64(), kDrawEventBegin, kLayerKindRoom);
  EXPECT_EQ(ran, (Ran{{a->id, 72}}));
  using Calls = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(BracketLog::calls, (Calls{{layers[1]->id, "layer_begin"}, {layers[1]->id, "layer_end"}}));

  BracketLog::calls.clear();
  Layer_EnsureScriptInstance();
  Room_PerformDrawEvent(View64(), kDrawEventBegin, kLayerKindRoom);
  // Three layers with one begin and one end each give 6 calls.
  EXPECT_EQ(BracketLog::calls.size(), 6u);

  // Two instances of the object: the full walk, in draw order (the layer furthest back first).
  DropScriptInstance();
  // The script instance is dropped first, so that the second instance of the object is what
  // changes the path.
  CInstance* b = Inst(layers[0], 0);
  ran.clear();
  Room_PerformDrawEvent(View64(), kDrawEventBegin, kLayerKindRoom);
  // `a` sits at depth 10 and `b` at depth 0, so `a` comes first.
  EXPECT_EQ(ran, (Ran{{a->id, 72}, {b->id, 72}}));
}

TEST_F(RoomDrawTest, MarkedFirstInstanceSkipsTheObjectInTheFastPath) {
  Object(0, {kDrawEventBegin});
  Link();
  CLayer* l = Layer(0);
  CInstance* first = Inst(l, 0);
  Inst(l, 0);
  first->iflags |= kInstDeleted;
  Room_PerformDrawEvent(View64(), kDrawEventBegin, kLayerKindRoom);
  // The second instance is live and visible, yet its event isn't expected to run either: the mark
  // on the first one decides for the whole object.
  EXPECT_TRUE(ran.empty());
}

TEST_F(RoomDrawTest, GuiLayersNeverDrawInAView) {
  Object(0, {kDrawEventBegin, kDrawEventDraw, kDrawEventEnd});
  Link();
  CInstance* gui = Inst(Layer(0, kLayerKindGUI), 0);
  DrawTheRoom(View64(), 64, 64);
  EXPECT_TRUE(ran.empty());
  // Asking for the GUI kind outright draws the same instance, which shows that the empty result
  // above came from the layer's kind and not from the setup.
  Room_DrawLayers(View64(), kLayerKindGUI);
  EXPECT_EQ(ran, (Ran{{gui->id, 0}}));
}

// The Draw body records the clip position while the layer is being drawn, because the view matrix
// is put back afterwards. The camera moves between two passes, and both must give the same
// position.
TEST_F(RoomDrawTest, ViewSpaceLayerDrawsAtTheSameScreenPlaceWhateverTheCamera) {
  // Where room point (5, 5) lands in clip space while the layer's Draw event runs.
  float clip[2] = {0, 0};
  Object(0, {kDrawEventDraw}, [&](CInstance*, int32_t) {
    const Matrix& m = Graphics_GetMatrices()[kMatrixWVP];
    // The point is a row vector with z = 0, so the translation is in elements 12 and 13.
    clip[0] = 5 * m.m[0] + 5 * m.m[4] + m.m[12];
    clip[1] = 5 * m.m[1] + 5 * m.m[5] + m.m[13];
  });
  Link();
  Inst(Layer(0, kLayerKindUI), 0);
  CCamera* cam = Cameras().CreateCamera();
  Cameras().activeCamera = cam;
  float first[2];
  for (int k = 0; k < 2; ++k) {
    cam->SetViewArea(k == 0 ? 100.0f : -300.0f, k == 0 ? 100.0f : 40.0f, 64, 64, 0);
    cam->Apply();
    const Matrix before = Graphics_GetMatrices()[kMatrixView];
    Room_DrawLayers(View64(), kLayerKindUI);
    // A byte comparison: the view must come back exactly, not just nearly.
    EXPECT_EQ(std::memcmp(&before, &Graphics_GetMatrices()[kMatrixView], sizeof before), 0) << "view restored";
    // `clip` is overwritten by the second pass, so the first result is saved here.
    if (k == 0) first[0] = clip[0], first[1] = clip[1];
  }
  EXPECT_NEAR(clip[0], first[0], 1e-5);
  EXPECT_NEAR(clip[1], first[1], 1e-5);
  // Cleared before the cameras are destroyed, so the active pointer doesn't outlive its camera.
  Cameras().activeCamera = nullptr;
  Cameras().DestroyAll();
}

TEST_F(RoomDrawTest, IllegalLayerShaderIsReportedAndDrawingGoesOn) {
  Object(0, {kDrawEventDraw});
  Link();
  CLayer* l = Layer(0);
  l->shader = 3;
  CInstance* a = Inst(l, 0);
  Room_DrawLayers(View64(), kLayerKindRoom);
  // ASSERT stops the test here, since `errors[0]` must not be read from an empty vector.
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("Illegal shader handle"), std::string::npos);
  EXPECT_EQ(ran, (Ran{{a->id, 0}}));
}

TEST_F(RoomDrawTest, LayerScriptsRunAroundTheLayerWithItsContext) {
  std::vector<std::pair<int32_t, int32_t>> scripts;
  static std::vector<std::pair<int32_t, int32_t>>* log;
  // The hook lambda captures nothing, so it reaches the local vector through this static pointer,
  // which is set anew on each run.
  log = &scripts;
  RoomDraw_Hooks().scriptRan = [](int32_t layer, int32_t script, int32_t) { log->push_back({layer, script}); };
  CLayer* l = Layer(0);
  RValue_SetReal(&l->beginScript, 7);
  RValue_SetReal(&l->endScript, 8);
  // The layer holds no instances or elements, and its two scripts are still expected to run.
  Room_DrawLayers(View64(), kLayerKindRoom);
  EXPECT_EQ(scripts, (std::vector<std::pair<int32_t, int32_t>>{{l->id, 7}, {l->id, 8}}));
}

// ---- clip rectangles

TEST_F(RoomDrawTest, EqualClipRectanglesSetTheScissorOnceAndTheOldOneComesBack) {
  Graphics_SetViewport(0, 0, 8, 8);
  int32_t before[4];
  Graphics_GetScissor(before);
  CLayer* l = Layer(0);
  static const float clipA[4] = {1, 1, 2, 2};
  static const float clipB[4] = {1, 1, 2, 2};  // equal by value, another block
  const int32_t sprite = MakeSprite(8, 8);
  for (const float* c : {clipA, clipB}) {
    auto* s = Element<CLayerSpriteElement>(l);
    s->spriteIndex = sprite;
    s->alpha = 1;
    s->blend = 0xFFFFFF;
    s->clipRect = c;
  }
  Take();
  // The counter is read before and after, so only the difference made by this draw counts.
  const int64_t sets = RoomDraw_Globals().scissorSets;
  Room_DrawLayers(View64(), kLayerKindRoom);
  EXPECT_EQ(RoomDraw_Globals().scissorSets - sets, 2) << "one for the clip, one to restore";
  int32_t after[4];
  Graphics_GetScissor(after);
  // Copied into vectors because comparing the arrays directly would compare addresses.
  EXPECT_EQ(std::vector<int32_t>(after, after + 4), std::vector<int32_t>(before, before + 4));
}

TEST_F(RoomDrawTest, PixelsOutsideTheClipStayUntouched) {
  const int32_t target = Surface_Create(8, 8, -1, 6);
  ASSERT_TRUE(Surface_SetTarget(0, target, -1));
  Graphics_Clear(0xFF000000, 0, kClearColour, 1.0f);
  // With an 8 x 8 projection on an 8 x 8 surface, one room unit is one pixel, so clip coordinates
  // can be checked as pixel positions.
  Graphics_SetOrtho2D(8, 8);
  CLayer* l = Layer(0);
  auto* bg = Element<CLayerBackgroundElement>(l);
  auto* data = static_cast<LayerBackgroundData*>(MemoryManager::Alloc(sizeof(LayerBackgroundData)));
  *data = LayerBackgroundData{};
  data->visible = 1;
  // With no sprite the background is a plain colour fill, so any pixel left black was held back by
  // the clip.
  data->spriteIndex = -1;
  data->blend = 0x0000FF;  // red
  data->alpha = 1;
  bg->background = data;
  static const float clip[4] = {2, 2, 4, 4};  // 3 x 3 pixels
  bg->clipRect = clip;
  Room_DrawLayers(View64(), kLayerKindRoom);
  Surface_ResetTarget();
  const test_support::Image img = ReadSurface(target);
  int red = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Right and bottom are inclusive: 2 to 4 is three pixels each way, 9 in all.
      const bool inside = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      const uint32_t p = img.At(x, y) & 0xFFFFFF;
      EXPECT_EQ(p, inside ? 0x0000FFu : 0u) << x << "," << y;
      red += p == 0xFF;
    }
  EXPECT_EQ(red, 9);
  Surface_Free(target);
}

// Comparisons with NaN are false, and by the inclusive rule the second rectangle would be 1 - 6 +
// 1 = -4 wide. Neither may reach the device as a negative size.
TEST_F(RoomDrawTest, NanAndInvertedClipRectanglesClipEverythingAway) {
  CLayer* l = Layer(0);
  const int32_t sprite = MakeSprite(8, 8);
  static const float nanClip[4] = {NAN, 0, 4, 4};
  static const float inverted[4] = {6, 6, 1, 1};
  for (const float* c : {nanClip, inverted}) {
    auto* s = Element<CLayerSpriteElement>(l);
    s->spriteIndex = sprite;
    s->alpha = 1;
    s->clipRect = c;
  }
  Room_DrawLayers(View64(), kLayerKindRoom);  // no crash, no negative device sizes
  EXPECT_GE(RoomDraw_Globals().scissorRect[2], 0);
  EXPECT_GE(RoomDraw_Globals().scissorRect[3], 0);
}

// ---- elements

LayerBackgroundData* Background(CLayerBackgroundElement* e) {
  auto* data = static_cast<LayerBackgroundData*>(MemoryManager::Alloc(sizeof(LayerBackgroundData)));
  *data = LayerBackgroundData{};
  data->visible = 1;
  data->spriteIndex = -1;
  data->xscale = data->yscale = 1;
  data->blend = 0xFFFFFF;
  data->alpha = 1;
  // The element and the caller share this block, so fields changed through the returned pointer
  // affect the next draw.
  e->background = data;
  return data;
}

TEST_F(RoomDrawTest, ColourBackgroundAlphaIsClampedIntoTheVertexColour) {
  CLayer* l = Layer(0);
  auto* e = Element<CLayerBackgroundElement>(l);
  LayerBackgroundData* bg = Background(e);
  bg->blend = 0x123456;
  // 1.5 is clamped to 1 and gives 255, -0.2 is clamped to 0, and 0.5 gives 127.5, cut down to 127.
  // The alpha goes into the top byte, so the last colour is 0x7F123456.
  for (auto [alpha, expected] : {std::pair{1.5f, 0xFFu}, {-0.2f, 0u}, {0.5f, 127u}}) {
    bg->alpha = alpha;
    Take();
    LayerBackground_Draw(View64(), l, e);
    auto batches = Take();
    // An alpha of 0 must still give one batch; the fill isn't skipped for being invisible.
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].format, uint32_t(kFormatColour));
    ASSERT_EQ(batches[0].count, 4);
    EXPECT_EQ(batches[0].As<VertexColour>()[0].colour, (expected << 24) | 0x123456u) << alpha;
  }
}

// A 100 x 50 sprite has to grow tenfold both ways to fill a 1000 x 500 room. The view and the tile
// view are widened to match, as the fixture's are only 64 x 64.
TEST_F(RoomDrawTest, StretchedBackgroundScalesToTheRoom) {
  room.width = 1000, room.height = 500;
  Surface_SetNoSpriteCull(true);
  CLayer* l = Layer(0);
  auto* e = Element<CLayerBackgroundElement>(l);
  LayerBackgroundData* bg = Background(e);
  bg->spriteIndex = MakeSprite(100, 50);
  bg->stretch = 1;
  const float view[4] = {0, 0, 1000, 500};
  Draw_SetTileView(0, 0, 1000, 500, true);
  LayerBackground_Draw(view, l, e);
  auto v = Textured();
  ASSERT_EQ(v.size(), 6u);
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  // Only the extent is checked, so the order of the vertices doesn't matter.
  for (const auto& p : v) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  EXPECT_FLOAT_EQ(maxX - minX, 1000);
  EXPECT_FLOAT_EQ(maxY - minY, 500);
}

TEST_F(RoomDrawTest, NineSliceBackgroundIsReportedYetDrawn) {
  CLayer* l = Layer(0);
  auto* e = Element<CLayerBackgroundElement>(l);
  LayerBackgroundData* bg = Background(e);
  bg->spriteIndex = MakeSprite(8, 8);
  auto* ns = new NineSlice();
  ns->enabled = true;
  Sprite_Data(bg->spriteIndex)->SetNineSlice(ns);
  LayerBackground_Draw(View64(), l, e);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Background can't draw sprites that have nine-slice drawing enabled\n");
  // The error is a report only: the background must still produce vertices.
  EXPECT_FALSE(Textured().empty());
}

// A scale of -1 makes a 32 wide tile reach left from x. At x = 80 an unmirrored tile would cover
// 80 to 112 and miss the 64 wide view, so the first case fails if the cull ignores the sign.
TEST_F(RoomDrawTest, TilesAreCulledByTheirMirroredExtent) {
  CLayer* l = Layer(0);
  auto* t = Element<CLayerTileElement>(l);
  t->visible = 1;
  t->sprite = MakeSprite(32, 32);
  t->width = t->height = 32;
  t->xScale = -1, t->yScale = 1;
  t->alpha = 1;
  t->blend = 0xFFFFFF;
  t->x = 80;  // covers 48..80: meets the view
  LayerTile_Draw(View64(), l, t);
  EXPECT_EQ(Textured().size(), 6u);
  t->x = 100;  // covers 68..100: outside
  LayerTile_Draw(View64(), l, t);
  EXPECT_TRUE(Textured().empty());
  t->sprite = 999;  // no such sprite
  // At x = 10 the tile would cover -22 to 10 and be in view, so only the missing sprite can
  // explain the empty result.
  t->x = 10;
  LayerTile_Draw(View64(), l, t);
  EXPECT_TRUE(Textured().empty());
}

TEST_F(RoomDrawTest, SequenceTrackInstancesAreDrawnUnlessTheSequenceDrawsThem) {
  Link();
  CLayer* l = Layer(0);
  // No object means no Draw event, so what gets drawn is the instance's own sprite.
  CInstance* i = Inst(l, -1, 20, 20);
  i->sprite_index = MakeSprite(8, 8);
  i->iflags = (i->iflags | 0x800000u) & ~kInstDrawnBySequence;  // bit 23 only
  Room_DrawLayers(View64(), kLayerKindRoom);
  EXPECT_EQ(Textured().size(), 6u);
  // Bit 23 stays set, so this flag alone makes the difference between the two passes. The Textured
  // call above has already emptied the capture.
  i->iflags |= kInstDrawnBySequence;
  Room_DrawLayers(View64(), kLayerKindRoom);
  EXPECT_TRUE(Textured().empty());
}

TEST_F(RoomDrawTest, ParticleElementWithoutTransformGivesAnIdentityWorld) {
  static Matrix seen;
  static int draws;
  // The statics keep their values if the test is repeated in one process, so the count starts
  // again here.
  draws = 0;
  RoomDraw_Hooks().particleSystem = [](int32_t system, ParticleSystemDrawInfo* out) {
    // False says that there is no such system, and the draw hook must then not be called.
    if (system != 3) return false;
    out->x = 10, out->y = 20, out->angle = 0;
    return true;
  };
  RoomDraw_Hooks().particleSystemDraw = [](int32_t, const Matrix& w, uint32_t, float) {
    seen = w;
    ++draws;
  };
  CLayer* l = Layer(0);
  auto* p = Element<CLayerParticleSystemElement>(l);
  p->system = 3;
  p->xScale = p->yScale = 1;
  LayerParticleSystem_Draw(View64(), l, p);
  ASSERT_EQ(draws, 1);
  const Matrix id = Matrix_Identity();
  // The hook reports a position of 10, 20, but that must not show up in the matrix: elements 12
  // and 13 stay 0.
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(seen.m[k], id.m[k]) << k;
  p->system = 4;  // no such system
  LayerParticleSystem_Draw(View64(), l, p);
  // The count is still 1 from the first draw, so system 4 added none.
  EXPECT_EQ(draws, 1);
}

}  // namespace
}  // namespace room_draw_test
