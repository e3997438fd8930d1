// Tilemaps and single tiles, vertices captured at the batch.
#include <gtest/gtest.h>

#include <vector>

#include <cstdarg>
#include <string>

#include "core/log_console.h"
#include "gfx/draw_state.h"
#include "gfx/projection.h"
#include "room/layer_builtins.h"
#include "room/layer_pools.h"
#include "room_draw_fixture.h"
#include "tileset_table.h"
#include "vm/builtins.h"

namespace room_draw_test {
namespace {

// Draws tilemaps and single tiles against a tile set built in memory, then compares the captured
// vertices with positions and texture coordinates worked out by hand. The draw code finds the set
// through the room-draw hook, which leads to the static set and frame table here, so a test
// changes those two and draws again to see the effect. A drawn tile comes back as six vertices,
// two triangles, which is why the expected counts are multiples of six.
class TilemapTest : public RoomDrawTest {
 protected:
  static inline TileSetDrawInfo set;
  static inline std::vector<uint32_t> frames;
  // Static so that its address fits the hook, which is also why the data it returns is static. An
  // index other than 0 gives null, and the bad tile set test relies on that with index 5.
  static const TileSetDrawInfo* Lookup(int32_t index) { return index == 0 ? &set : nullptr; }

  // The statics outlive a test, so set and frames are rebuilt here and no change made by an
  // earlier test carries over.
  void SetUp() override {
    RoomDrawTest::SetUp();
    // A 64 x 64 sheet of 8 x 8 tiles, 8 columns; tile index i shows sheet tile i.
    frames.assign(64, 0);
    for (uint32_t i = 0; i < 64; ++i) frames[i] = i;
    set = TileSetDrawInfo{};
    set.textureId = Solid(64, 64);
    set.textureWidth = set.textureHeight = 64;
    set.tileWidth = set.tileHeight = 8;
    set.columns = 8;
    set.framesPerTile = 1;
    // A raw pointer into the vector: a test that resizes frames must set this and frameCount
    // again, because the storage may move.
    set.frames = frames.data();
    set.frameCount = int32_t(frames.size());
    set.sheetTiles = 64;
    RoomDraw_Hooks().tileSet = &Lookup;
    layer_ = Layer(0);
  }
  // Builds a w by h map whose cells all hold the word fill. A word of 0 is an empty cell and draws
  // nothing; the full mask lets every bit of the word through to the draw code.
  CLayerTilemapElement* Map(int32_t w, int32_t h, uint32_t fill = 1, float x = 0, float y = 0) {
    auto* e = Element<CLayerTilemapElement>(layer_);
    e->tileset = 0;
    e->width = w, e->height = h;
    e->x = x, e->y = y;
    e->mask = 0xFFFFFFFF;
    e->tiles = static_cast<uint32_t*>(MemoryManager::Alloc(sizeof(uint32_t) * size_t(w) * size_t(h)));
    for (int32_t i = 0; i < w * h; ++i) e->tiles[i] = fill;
    return e;
  }
  // Take() first clears what earlier draws left in the capture, so the result holds this map's
  // vertices alone.
  std::vector<VertexTextured> Draw(CLayerTilemapElement* e, const float* view = View64()) {
    Take();
    Tilemap_Draw(view, layer_, e, 0, 0, 0);
    return Textured();
  }
  CLayer* layer_ = nullptr;
};

TEST_F(TilemapTest, UnusedWordBitsDrawAsWithoutThem) {
  auto* plain = Map(2, 1, 1);
  // The extra bits are 19 to 27 and 31. The index sits below them and bits 28 to 30 turn the tile,
  // so the noisy map must still show tile 1, unturned.
  auto* noisy = Map(2, 1, 1 | 0x0FF80000u | 0x80000000u);
  const auto a = Draw(plain), b = Draw(noisy);
  ASSERT_EQ(a.size(), 12u);
  ASSERT_EQ(b.size(), a.size());
  for (size_t k = 0; k < a.size(); ++k) {
    EXPECT_FLOAT_EQ(a[k].u, b[k].u);
    EXPECT_FLOAT_EQ(a[k].v, b[k].v);
  }
}

TEST_F(TilemapTest, MirrorFlipAndRotatePickTheCornerUVs) {
  // Sheet tile 9: column 1, row 1.
  const float uL = 8 / 64.0f, uR = 16 / 64.0f, vT = 8 / 64.0f, vB = 16 / 64.0f;
  // The three low bits of the counter land on bits 28 (mirror), 29 (flip) and 30 (rotate) of the
  // tile word, so the loop covers all eight combinations.
  for (uint32_t bits = 0; bits < 8; ++bits) {
    const bool mirror = bits & 1, flip = bits & 2, rotate = bits & 4;
    auto* e = Map(1, 1, 9 | (bits << 28));
    const auto v = Draw(e);
    ASSERT_EQ(v.size(), 6u);
    // Mirror and flip swap the edges before rotation assigns them to corners. With rotate alone,
    // the top-left corner gets (uL, vB) and the top-right (uL, vT): the sheet tile's left edge
    // becomes the top, a clockwise quarter turn.
    const float UA = mirror ? uR : uL, UB = mirror ? uL : uR, VA = flip ? vB : vT, VB = flip ? vT : vB;
    struct UV {
      float u, v;
    };
    // top-left, top-right, bottom-left, bottom-right
    const UV expect[4] = {rotate ? UV{UA, VB} : UV{UA, VA}, rotate ? UV{UA, VA} : UV{UB, VA},
                          rotate ? UV{UB, VB} : UV{UA, VB}, rotate ? UV{UB, VA} : UV{UB, VB}};
    const int at[4] = {0, 1, 2, 5};  // the six vertices: TL, TR, BL, BL, TR, BR
    for (int c = 0; c < 4; ++c) {
      EXPECT_FLOAT_EQ(v[at[c]].u, expect[c].u) << bits << " corner " << c;
      EXPECT_FLOAT_EQ(v[at[c]].v, expect[c].v) << bits << " corner " << c;
    }
    EXPECT_FLOAT_EQ(v[5].x - v[0].x, 8);
    EXPECT_FLOAT_EQ(v[5].y - v[0].y, 8);
  }
}

TEST_F(TilemapTest, QuadVerticesFollowTheSheetLayout) {
  // 1-pixel borders and 3 columns: sheet tile n sits at column n % 3, row n / 3, 10 pixels apart.
  set.borderX = set.borderY = 1;
  set.columns = 3;
  // With a sheet size of 0 the upper bound on sheet tiles does not apply, so tile 263 still draws;
  // with 64 it would be refused.
  set.sheetTiles = 0;
  frames.resize(300);
  for (uint32_t i = 0; i < 300; ++i) frames[i] = i;
  set.frames = frames.data();
  set.frameCount = 300;
  // These offsets, like the division by 64 below, are exact in binary floating point, so the
  // vertices can be compared with EXPECT_EQ instead of a tolerance.
  layer_->xOffset = 0.5f, layer_->yOffset = 0.25f;
  // 7 and 263 are 256 apart: a per-draw memo of tiles keyed by index modulo a power of two must
  // still tell them apart.
  const uint32_t words[] = {7, 263, 7, 100};
  auto* e = Map(4, 1, 0, 2, 3);
  for (int k = 0; k < 4; ++k) e->tiles[k] = words[k];
  const auto v = Draw(e);
  ASSERT_EQ(v.size(), 24u);
  // Tile 263 is column 2, row 87, so u = 1 + 2 * 10 = 21 and v = 1 + 87 * 10 = 871. The x values
  // add the layer offset 0.5, the map's 2 and 8 per cell: cell 1 starts at 10.5.
  struct Tile {
    float uL, vT, x;
  } tiles[4] = {{11, 21, 2.5f}, {21, 871, 10.5f}, {11, 21, 18.5f}, {11, 331, 26.5f}};  // u, v in 64ths
  for (int t = 0; t < 4; ++t) {
    const float uL = tiles[t].uL / 64, uR = uL + 8 / 64.0f, vT = tiles[t].vT / 64, vB = vT + 8 / 64.0f;
    const float x0 = tiles[t].x, x1 = x0 + 8, y0 = 3.25f, y1 = y0 + 8;
    // TL, TR, BL, BL, TR, BR
    const float expect[6][4] = {{uL, vT, x0, y0}, {uR, vT, x1, y0}, {uL, vB, x0, y1},
                                {uL, vB, x0, y1}, {uR, vT, x1, y0}, {uR, vB, x1, y1}};
    for (int k = 0; k < 6; ++k) {
      const VertexTextured& q = v[size_t(t * 6 + k)];
      EXPECT_EQ(q.u, expect[k][0]) << t << " vertex " << k;
      EXPECT_EQ(q.v, expect[k][1]) << t << " vertex " << k;
      EXPECT_EQ(q.x, expect[k][2]) << t << " vertex " << k;
      EXPECT_EQ(q.y, expect[k][3]) << t << " vertex " << k;
      EXPECT_EQ(q.z, v[0].z);
      EXPECT_EQ(q.colour, 0xFFFFFFFFu);
    }
  }
}

TEST_F(TilemapTest, LargeMapsTakeSeveralReservationsAndGiveBackWhatIsUnused) {
  // One-pixel tiles keep the whole 60 x 60 map inside the 64-pixel view, so culling takes nothing
  // away from the count.
  set.tileWidth = set.tileHeight = 1;
  auto* e = Map(60, 60, 1);
  int empty = 0;
  // Clears cells 0, 7, ..., 3598, which is 515 of them. That leaves 3085 tiles, or 18510 vertices;
  // any vertices reserved for empty cells and not given back would raise the count.
  for (int32_t i = 0; i < 3600; i += 7) e->tiles[i] = 0, ++empty;
  const uint64_t before = Graphics_BatchStats().reservations;
  const auto v = Draw(e);
  EXPECT_GE(Graphics_BatchStats().reservations - before, 2u);
  EXPECT_EQ(v.size(), size_t(6 * (3600 - empty)));
}

TEST_F(TilemapTest, OnlyCellsOverlappingTheViewAreVisited) {
  // Right of and below the view's top-left: starts at cell (0, 0).
  auto* partly = Map(20, 20, 1, 16, 16);
  auto v = Draw(partly);
  ASSERT_FALSE(v.empty());
  EXPECT_FLOAT_EQ(v[0].x, 16);
  EXPECT_FLOAT_EQ(v[0].y, 16);
  EXPECT_EQ(v.size(), size_t(6 * 7 * 7));  // cells 0..6 reach the view's edge at 64 (+ one tile)
  // Wholly outside: nothing reserved.
  auto* outside = Map(4, 4, 1, 200, 0);
  // The statistics counter keeps running over draws, so tests compare it with a value read just
  // before.
  const uint64_t before = Graphics_BatchStats().reservations;
  EXPECT_TRUE(Draw(outside).empty());
  EXPECT_EQ(Graphics_BatchStats().reservations, before);
  // With culling off every cell draws.
  Surface_SetNoSpriteCull(true);
  EXPECT_EQ(Draw(outside).size(), size_t(6 * 16));
  // A view wider than the map stops at its size.
  Surface_SetNoSpriteCull(false);
  const float wide[4] = {-1000, -1000, 1000, 1000};
  // The view spans 2000 pixels, or 250 cells, so the visited range has to be clamped to the map's
  // 4 x 4 cells.
  EXPECT_EQ(Draw(outside, wide).size(), size_t(6 * 16));
}

TEST_F(TilemapTest, TrimmedPageEntryTakesTheGeneralPath) {
  auto* entry = new TexturePageEntry{};
  entry->sourceWidth = entry->frameWidth = entry->cropWidth = 64;
  entry->sourceHeight = entry->frameHeight = entry->cropHeight = 64;
  entry->offsetX = 1;  // trimmed
  entry->texture = int16_t(set.textureId);
  // Without a texture id of its own, the set takes its texture from the page entry.
  set.textureId = -1;
  set.pageEntry = entry;
  auto* e = Map(3, 1, 1);
  const uint64_t before = Graphics_BatchStats().reservations;
  const auto v = Draw(e);
  EXPECT_EQ(v.size(), 18u);
  EXPECT_EQ(Graphics_BatchStats().reservations - before, 3u) << "one general draw per tile";
  // Untrimmed: raw quads in one reservation.
  entry->offsetX = 0;
  const uint64_t again = Graphics_BatchStats().reservations;
  EXPECT_EQ(Draw(e).size(), 18u);
  EXPECT_EQ(Graphics_BatchStats().reservations - again, 1u);
  // The static set must let go of the entry before it is deleted, or it would keep a dangling
  // pointer.
  set.pageEntry = nullptr;
  delete entry;
}

TEST_F(TilemapTest, BadTileSetsAndIndicesDrawNothing) {
  auto* e = Map(2, 2, 1);
  set.columns = 0;
  EXPECT_TRUE(Draw(e).empty());
  set.columns = 8;
  // All four cells use index 1, so one bad frame empties the whole map. The sheet has tiles 0 to
  // 63, which makes 64 the first value out of range.
  frames[1] = 64;  // past the sheet
  EXPECT_TRUE(Draw(e).empty());
  frames[1] = 1;
  e->tiles[0] = 70;  // past the frame table
  // A bad index drops its own cell and no other: three of the four tiles remain, 18 vertices.
  EXPECT_EQ(Draw(e).size(), 18u);
  e->tileset = 5;  // no such tile set
  EXPECT_TRUE(Draw(e).empty());
}

TEST_F(TilemapTest, DrawTileUsesTheDrawColourAndTheGlobalMask) {
  Draw_SetColour(0x0000FF);
  Draw_SetAlpha(0.5f);
  Take();
  TileSet_DrawTile(0, 1 | 0x80000000u, 0, 10, 20, 0);
  auto v = Textured();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].colour & 0xFFFFFF, 0x0000FFu);
  // Alpha goes in the top byte and is cut, not rounded: 0.5 * 255 = 127.5 gives 127.
  EXPECT_EQ(v[0].colour >> 24, 127u);
  EXPECT_FLOAT_EQ(v[0].x, 10);
  EXPECT_FLOAT_EQ(v[0].y, 20);
  set.framesPerTile = 0;
  TileSet_DrawTile(0, 1, 0, 10, 20, 0);
  // There is no Take() before this second draw, because the Textured() call above has already
  // emptied the capture.
  EXPECT_TRUE(Textured().empty());
}

// The tile quad's frame: the remainder keeps the frame's sign.
TEST_F(TilemapTest, DrawTileFramesKeepTheirSign) {
  // The entry is index * 4 + frame % 4, and C++ gives the remainder the sign of the frame. For
  // tile 2, frame 6 gives 8 + 2 = 10, while frame -1 gives 8 - 1 = 7, an entry that belongs to
  // tile 1.
  set.framesPerTile = 4;  // entry e shows sheet tile e
  struct Case {
    int32_t frame;
    uint32_t entry;
  } cases[] = {{6, 10}, {-1, 7}, {0, 8}, {-4, 8}};
  for (const Case& c : cases) {
    Take();
    TileSet_DrawTile(0, 2, c.frame, 0, 0, 0);
    const auto v = Textured();
    ASSERT_EQ(v.size(), 6u) << c.frame;
    EXPECT_FLOAT_EQ(v[0].u, float(c.entry % 8) * 8 / 64.0f) << c.frame;
    EXPECT_FLOAT_EQ(v[0].v, float(c.entry / 8) * 8 / 64.0f) << c.frame;
  }
}

// draw_tile and draw_tilemap as scripts call them; the background table knows the set's size.
class TileDrawBuiltinsTest : public TilemapTest {
 protected:
  // Collects console output over several calls, so a test clears text before it expects an exact
  // new message. A single message is cut at 511 characters.
  struct Sink : DebugSink {
    std::string text;
    void Output(const char* format, ...) override {
      char buf[512];
      va_list ap;
      va_start(ap, format);
      vsnprintf(buf, sizeof buf, format, ap);
      va_end(ap);
      text += buf;
    }
  } debug;

  void SetUp() override {
    TilemapTest::SetUp();
    TileSetSpec ts;
    ts.tw = ts.th = 8;
    ts.tileCount = 64;
    // The built-ins check the index against this table's count of 64, while the drawing itself
    // still reads the static set through the hook. Both must describe the same tile set.
    ASSERT_TRUE(LoadTileSets({ts}));
    vm::Builtin_Reset();
    Layer_RegisterBuiltins();
    LogConsole_SetMirrorSink(&debug);
  }
  void TearDown() override {
    // The sink is a member of the fixture, so the console must drop its pointer before the fixture
    // is destroyed.
    LogConsole_SetMirrorSink(nullptr);
    vm::Builtin_Reset();
    Background_FreeAll();
    TilemapTest::TearDown();
  }
  // Calls a built-in by its script name with real arguments and returns the vertices of that one
  // call. It also expects -1 as the result, so the error cases are checked for that too.
  std::vector<VertexTextured> Run(const char* name, std::vector<double> args, void* self = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    std::vector<RValue> cells(args.size());
    for (size_t k = 0; k < args.size(); ++k) RValue_SetReal(&cells[k], args[k]);
    RValue result;
    RValue_SetUndefined(&result);
    Take();
    vm::Builtin_Get(id)->function(result, self, nullptr, int32_t(cells.size()), cells.data());
    EXPECT_EQ(result.val, -1) << name;
    return Textured();
  }
};

TEST_F(TileDrawBuiltinsTest, DrawTileChecksTheSetAndPicksItsDepth) {
  // Index 0 is the empty tile: it draws nothing and logs nothing, unlike index 64, the first one
  // past the count.
  EXPECT_TRUE(Run("draw_tile", {0, 0, 0, 0, 0}).empty());
  EXPECT_EQ(debug.text, "");
  EXPECT_TRUE(Run("draw_tile", {0, 64, 0, 0, 0}).empty());
  EXPECT_EQ(debug.text, "draw_tile() - tile index outside tile set count\n");
  debug.text.clear();
  EXPECT_TRUE(Run("draw_tile", {3, 1, 0, 0, 0}).empty());
  EXPECT_EQ(debug.text, "draw_tile() - couldn't find specified tilemap\n");

  // Three different depths show which one wins: the forced depth -7 comes before the instance's
  // 25, and the draw depth 40 is used when there is no instance.
  Draw_Settings().depth = 40;
  CInstance* self = Inst(Layer(0));
  self->depth = 25;
  auto v = Run("draw_tile", {0, 1, 0, 0, 0}, self);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].z, 25);
  v = Run("draw_tile", {0, 1, 0, 0, 0});  // a struct or no self: the draw depth
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].z, 40);
  RoomDraw_Globals().forceDrawDepth = true;
  RoomDraw_Globals().forcedDepth = -7;
  v = Run("draw_tile", {0, 1, 0, 0, 0}, self);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].z, -7);
}

TEST_F(TileDrawBuiltinsTest, DrawTilemapIgnoresColourAlphaAndOffsets) {
  auto* e = Map(2, 1, 1, 30, 40);
  layer_->xOffset = 5, layer_->yOffset = 6;
  Draw_SetColour(0x0000FF);
  Draw_SetAlpha(0.25f);
  // The call passes no view, so the view rectangle is set to cover both tiles.
  Graphics_View().viewRect[0] = 0, Graphics_View().viewRect[1] = 0;
  Graphics_View().viewRect[2] = 64, Graphics_View().viewRect[3] = 64;
  const auto v = Run("draw_tilemap", {double(e->id), 3, 4});
  ASSERT_EQ(v.size(), 12u);
  // The position passed in replaces the map's own 30, 40, and the layer offset 5, 6 is not added.
  EXPECT_FLOAT_EQ(v[0].x, 3);
  EXPECT_FLOAT_EQ(v[0].y, 4);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  Run("draw_tilemap", {12345, 0, 0});
  // The exact match also shows that the successful call before it logged nothing.
  EXPECT_EQ(debug.text, "draw_tilemap() - couldn't find specified tilemap\n");
}

}  // namespace
}  // namespace room_draw_test
