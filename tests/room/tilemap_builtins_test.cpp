// Tilemaps, tile words, legacy tiles, layer activation and tilemap collision, over tile sets in
// the background table and collision sprites in the sprite table.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "gfx/bitmap.h"
#include "instance/collision_query.h"
#include "layer_builtins_fixture.h"
#include "room/tilemap_collision.h"
#include "sprite/background/background.h"
#include "sprite/sprite.h"
#include "sprite/sprite_instance.h"
#include "tileset_table.h"

using namespace layer_builtins_test;

namespace {

// The orientation bits of a tile word. The tile index lies in the low 19 bits (0x7FFFF), so kFlip
// | 5 is tile 5 upside down. Bit 31 has no name here but is kept in stored words and affects
// turning.
constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;

// Each test gets the sprite instance and tilemap collision hooks installed, and fills the
// background and sprite tables itself through the helpers below.
class TilemapBuiltinsTest : public LayerBuiltinsTest {
 protected:
  void SetUp() override {
    LayerBuiltinsTest::SetUp();
    SpriteInstance_Install();
    TilemapCollision_Install();
  }
  void TearDown() override {
    // Empty hooks replace the installed ones before the tables are freed, so no collision query
    // can reach tile sets or sprites that are gone.
    Collision_SetTilemapHooks(TilemapCollisionHooks{});
    Background_FreeAll();
    Sprite_FreeAll();
    SpriteInstance_Uninstall();
    LayerBuiltinsTest::TearDown();
  }
  // Returns void because ASSERT_TRUE can only be used in a function that does.
  void LoadSets(const std::vector<TileSetSpec>& sets) {
    ASSERT_TRUE(LoadTileSets(sets));
  }
  // A sprite in the table from a pixel predicate; the box spans the whole image.
  int32_t AddSprite(int w, int h, const std::function<bool(int, int)>& solid, int32_t collisionKind = 1) {
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    s->width = w, s->height = h;
    // The image starts filled and the pixels the predicate rejects are set to 0. This has to be
    // finished before the masks are built from it.
    CBitmap32* b = CBitmap32::CreateFilled(w, h, 0xFFFFFF);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!solid(x, y)) b->pixels[size_t(y) * size_t(w) + size_t(x)] = 0;
    // The sprite holds the bitmap by pointer from here on; nothing in the helper deletes it.
    s->frameBitmaps.push_back(b);
    s->frameCount = 1;
    s->bboxMode = 1;
    s->ComputeBoundingBox();
    s->BuildMasks();
    // Decides how a tile or instance is tested: the tests below use 0 for the bounding box and 1
    // for the pixel mask.
    s->collisionKind = collisionKind;
    return index;
  }
  // Goes through the builtin, with the map at (0, 0) on its layer, and returns whatever that
  // returns, including the reference with id -1 of a refused creation.
  V Map(CLayer* l, int32_t w, int32_t h, int32_t tileset = 0) {
    return Call("layer_tilemap_create", {LayerRef(l->id), 0.0, 0.0, double(tileset), double(w), double(h)});
  }
  // Gives the live element, for checks and direct writes the builtins do not offer. Its tiles
  // pointer may change when the map is resized.
  CLayerTilemapElement* Elem(const V& ref) { return Tilemap_Find(ref.refId(), false); }
};

// ---- tile words and tilemaps

TEST_F(TilemapBuiltinsTest, TileWords) {
  struct Case {
    const char* name;
    std::vector<V> args;
    double want;
  };
  const double flip5 = double(kFlip | 5);
  // Clearing the low 19 bits of -1 gives 0xFFF80000, which is -524288 as a signed word. The
  // setters need a value above 0.5 to count as true: 0.5 clears the bit and 0.51 sets it. kMirror
  // alone is still empty, since only the index bits are looked at.
  const Case cases[] = {
      {"tile_set_empty", {-1.0}, -524288},
      {"tile_set_index", {flip5, 7.0}, double(kFlip | 7)},
      {"tile_set_index", {0.0, double(0x80000)}, double(0x80000)},  // ORed in unmasked
      {"tile_set_flip", {double(kFlip | 3), 0.5}, 3},
      {"tile_set_flip", {3.0, 0.51}, double(kFlip | 3)},
      {"tile_set_mirror", {3.0, 1.0}, double(kMirror | 3)},
      {"tile_set_rotate", {-1.0, 0.0}, double(int32_t(~kRotate))},  // bit 31 comes back negative
      {"tile_get_empty", {double(kMirror)}, 1},
      {"tile_get_empty", {double(kMirror | 1)}, 0},
      {"tile_get_index", {double(kRotate | 0x7FFFF)}, 0x7FFFF},
      {"tile_get_flip", {double(kFlip)}, 1},
      {"tile_get_mirror", {double(kFlip)}, 0},
      {"tile_get_rotate", {double(kRotate | kMirror)}, 1},
      {"tilemap_get_global_mask", {}, 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args).num(), c.want) << c.name;
  EXPECT_EQ(Call("tile_get_index").num(), -1);
  // This message carries a longer name than the one the builtin is called by; the whole text is
  // compared.
  EXPECT_EQ(LastError(), "tilemap_tile_get_index() - wrong number of arguments");
  Call("tile_set_flip", {1.0});
  EXPECT_EQ(LastError(), "tile_set_flip() - wrong number of arguments");
}

TEST_F(TilemapBuiltinsTest, StoringChecksTheEffectiveIndexAndKeepsTheWord) {
  LoadSets({TileSetSpec{}});  // 10 tiles
  CLayer* l = Layer("Tiles");
  const V t = Map(l, 3, 2);
  ASSERT_EQ(t.refType(), kRefTilemapType);
  // A set of 10 tiles has indices 0 to 9, so 10 is the first one refused. The refusal is a false
  // result and a debug line, not an error.
  V r = Call("tilemap_set", {t, 10.0, 0.0, 0.0});
  EXPECT_EQ(r.kind(), VALUE_BOOL);
  EXPECT_EQ(r.num(), 0);
  EXPECT_EQ(debug.text, "tilemap_set() - tile index outside tile set size\n");
  // The check applies the map's mask first: 10 & 0 is 0, which is in range. The word is then
  // stored unmasked, so the read returns 10.
  Call("tilemap_set_mask", {t, 0.0});
  EXPECT_EQ(Call("tilemap_set", {t, 10.0, 0.0, 0.0}).num(), 1);
  EXPECT_EQ(Call("tilemap_get", {t, 0.0, 0.0}).num(), 10);
  // A double holds all 32 bits exactly, and the mask is read back unsigned rather than as -1.
  Call("tilemap_set_mask", {t, 4294967295.0});
  EXPECT_EQ(Call("tilemap_get_mask", {t}).num(), 4294967295.0);
  // Passed in as a negative number. The index bits hold 3, so it is accepted, and bit 31 survives:
  // the word reads back unsigned, at 2^31 or more.
  EXPECT_EQ(Call("tilemap_set", {t, double(int32_t(0x80000003u)), 2.0, 1.0}).num(), 1);
  EXPECT_GE(Call("tilemap_get", {t, 2.0, 1.0}).num(), 2147483648.0);
  // Cleared so that the empty text below shows that cells outside the map are refused silently,
  // unlike bad tile indices.
  debug.text.clear();
  EXPECT_EQ(Call("tilemap_set", {t, 1.0, 3.0, 0.0}).num(), 0);  // x = width
  EXPECT_EQ(Call("tilemap_get", {t, 0.0, 2.0}).num(), -1);
  EXPECT_EQ(debug.text, "");
  Call("tilemap_clear", {t, 4.0});
  EXPECT_EQ(Call("tilemap_get", {t, 1.0, 1.0}).num(), 4);

  // A map with a zero side can be created but gets no cell array. Writing to it logs a line and
  // returns 0, while reading from it raises an error.
  const V empty = Map(l, 0, 10);
  EXPECT_EQ(Elem(empty)->tiles, nullptr);
  EXPECT_EQ(Call("tilemap_set", {empty, 1.0, 0.0, 0.0}).num(), 0);
  EXPECT_EQ(debug.text, "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  Call("tilemap_get", {empty, 0.0, 0.0});
  EXPECT_EQ(LastError(), "tilemap_get() - tilemap element corrupted");

  debug.text.clear();
  EXPECT_EQ(Call("tilemap_get_mask", {12345.0}).num(), -1);
  EXPECT_EQ(debug.text, "tilemap_get_mask() - couldn't find specified tilemap\n");
  Call("tilemap_set", {t});
  EXPECT_EQ(LastError(), "tilemap_set() - wrong number of arguments\n");
}

TEST_F(TilemapBuiltinsTest, PixelToCell) {
  LoadSets({TileSetSpec{}});
  CLayer* l = Layer("Tiles");
  // Layer offset and map position add up: 60 + 40 puts the left edge at 100, and four columns of
  // 16 end at 164.
  l->xOffset = 60;
  const V t = Map(l, 4, 2);
  Call("tilemap_x", {t, 40.0});
  struct Case {
    float x;
    double column;
  } cases[] = {{99.5f, -1}, {100, 0}, {115.9f, 0}, {116, 1}, {100 + 16 * 4, -1},
               {std::numeric_limits<float>::quiet_NaN(), -1}};
  // 99.5 lies half a pixel left of the map, and cutting -0.5 / 16 to an integer would give column
  // 0, so it has to be caught as outside. 115.9 is still column 0, 116 starts column 1, and 164 is
  // past the last column.
  for (const Case& c : cases) EXPECT_EQ(Call("tilemap_get_cell_x_at_pixel", {t, double(c.x), 0.0}).num(), c.column) << c.x;
  EXPECT_EQ(Call("tilemap_get_cell_y_at_pixel", {t, 100.0, 31.9}).num(), 1);
  // (120 - 100) / 16 is 1.25 and 20 / 16 is 1.25, so the pixel falls in cell (1, 1).
  EXPECT_EQ(Call("tilemap_set_at_pixel", {t, 3.0, 120.0, 20.0}).num(), 1);
  EXPECT_EQ(Call("tilemap_get", {t, 1.0, 1.0}).num(), 3);
  EXPECT_EQ(Call("tilemap_get_at_pixel", {t, 120.0, 20.0}).num(), 3);
  EXPECT_EQ(Call("tilemap_set_at_pixel", {t, 10.0, 120.0, 20.0}).num(), 0);
  EXPECT_EQ(debug.text, "tilemap_set_at_pixel() - tile index outside tile set count\n");
  // Only set 0 is loaded. Without a tile set there is no cell size to divide by, so these calls
  // raise an error.
  Call("tilemap_tileset", {t, 7.0});
  Call("tilemap_get_cell_x_at_pixel", {t, 100.0, 0.0});
  EXPECT_EQ(LastError(), "tilemap_get_cell_x_at_pixel() - could not find tileset for this map");
  Call("tilemap_get_tile_width", {t});
  EXPECT_EQ(LastError(), "tilemap_get_tile_width() - could not find tileset for this map");
}

TEST_F(TilemapBuiltinsTest, ResizingKeepsCellsAndRefusesBadSizes) {
  LoadSets({TileSetSpec{}});
  CLayer* l = Layer("Tiles");
  const V t = Map(l, 3, 2);
  // One cell in the first column and one in the last: the shrink to a single column must keep the
  // first and drop the second.
  Call("tilemap_set", {t, 5.0, 0.0, 1.0});
  Call("tilemap_set", {t, 6.0, 2.0, 1.0});
  // A width of 0 is raised to 1 rather than refused.
  Call("tilemap_set_width", {t, 0.0});
  EXPECT_EQ(Call("tilemap_get_width", {t}).num(), 1);
  Call("tilemap_set_width", {t, 4.0});
  Call("tilemap_set_height", {t, 3.0});
  // The cells are stored row by row, so this one moves with the width: entry 3 at width 3, entry 1
  // at width 1, entry 4 at width 4. A plain copy of the array would lose it.
  EXPECT_EQ(Call("tilemap_get", {t, 0.0, 1.0}).num(), 5);
  EXPECT_EQ(Call("tilemap_get", {t, 2.0, 1.0}).num(), 0);  // dropped by the shrink
  EXPECT_EQ(Call("tilemap_get", {t, 3.0, 2.0}).num(), 0);
  // A refused resize must leave the old array in place, so the pointer itself is compared, not
  // only the cells.
  const uint32_t* before = Elem(t)->tiles;
  errors.clear();
  Call("tilemap_set_height", {t, -1.0});
  EXPECT_EQ(LastError(), "tilemap_set_height() - invalid tilemap size 4 x -1");
  // 2147483647 x 3 does not fit in 32 bits, so the size has to be refused before the product is
  // used for an allocation.
  Call("tilemap_set_width", {t, 2147483647.0});
  EXPECT_EQ(LastError(), "tilemap_set_width() - invalid tilemap size 2147483647 x 3");
  EXPECT_EQ(Elem(t)->tiles, before);
  EXPECT_EQ(Elem(t)->width, 4);
  errors.clear();
  EXPECT_EQ(Map(l, -2, 3).refId(), -1);
  EXPECT_EQ(LastError(), "layer_tilemap_create() - invalid tilemap size -2 x 3");
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would look like an empty map if the
  // product were not checked for overflow.
  EXPECT_EQ(Map(l, 65536, 65536).refId(), -1);
  EXPECT_EQ(LastError(), "layer_tilemap_create() - invalid tilemap size 65536 x 65536");
}

TEST_F(TilemapBuiltinsTest, PackedCellsAreUnpackedOnceAndTheFileStaysAsItWas) {
  // Two words: a run of 5 repeated twice.
  uint8_t file[5] = {0x81, 5, 0, 0, 0};
  // Whether cells are still packed is told by their address: a tiles pointer between these two
  // bounds points into the data file.
  RoomSeam_Controls().dataBegin = file;
  RoomSeam_Controls().dataEnd = file + sizeof file;
  CLayer* l = Layer("Tiles");
  CLayerTilemapElement* e = LayerElement_AllocTilemap();
  e->width = 2, e->height = 1;
  // The pointer leads to packed bytes, not to an array of words, so it may not be indexed before
  // it has been unpacked. The element is built by hand because creation through the builtin would
  // not give it such data.
  e->tiles = reinterpret_cast<uint32_t*>(file);
  const int32_t id = Room_AddElementToLayer(&room, l, e, false);
  V ref;
  Layer_SetRefResult(ref.v, kRefTilemapType, id);
  // The first read unpacks the cells into memory outside the file and moves the tiles pointer
  // there, leaving the file's bytes unchanged.
  EXPECT_EQ(Call("tilemap_get", {ref, 1.0, 0.0}).num(), 5);
  EXPECT_FALSE(Room_InDataFile(e->tiles));
  EXPECT_EQ(file[0], 0x81);
  EXPECT_EQ(file[1], 5);
}

// ---- tilemaps on layers, activation

TEST_F(TilemapBuiltinsTest, LayerTilemaps) {
  LoadSets({TileSetSpec{}});
  CLayer* a = Layer("A");
  CLayer* b = Layer("B");
  const V first = Map(a, 1, 1), second = Map(a, 1, 1), other = Map(b, 1, 1);
  // The end of the layer's list at which a new element is put is not assumed; whichever map is at
  // the tail is the one the lookup must return.
  const int32_t last = a->elements.tail->id;
  EXPECT_TRUE(last == first.refId() || last == second.refId());
  // Layer names are matched without regard to case.
  EXPECT_EQ(Call("layer_tilemap_get_id", {"a"}).refId(), last);
  EXPECT_EQ(Call("layer_tilemap_exists", {"A", first}).num(), 1);
  EXPECT_EQ(Call("layer_tilemap_exists", {"A", other}).num(), 0);
  EXPECT_EQ(Call("layer_tilemap_get_id", {"nowhere"}).refId(), -1);
  EXPECT_EQ(debug.text, "layer_tilemap_get_id() - specified tilemap not found\n");
  Call("layer_tilemap_create", {"nowhere", 0.0, 0.0, 0.0, 1.0, 1.0});
  EXPECT_EQ(LastError(), "layer_tilemap_create() - could not find specified layer in current room\n");
  Call("layer_tilemap_destroy", {double(last)});
  // With the tail map gone, the lookup moves on to the other map of the layer.
  EXPECT_EQ(Call("layer_tilemap_get_id", {"A"}).refId(), last == first.refId() ? second.refId() : first.refId());
}

TEST_F(TilemapBuiltinsTest, LayerActivationStopsAtTheFirstInstanceAlreadySwitched) {
  CLayer* l = Layer("Things");
  for (int k = 0; k < 3; ++k) OnLayer(l);
  // A, B, C in the layer's order; C deactivated sits at the end as the deferred pass leaves it.
  std::vector<CInstance*> order;
  // Read from the layer's list, because the order of creation need not be the order the builtins
  // walk.
  for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next)
    order.push_back(static_cast<CLayerInstanceElement*>(e)->instance);
  ASSERT_EQ(order.size(), 3u);
  CInstance::Deactivate(order[2]);
  // Emptied so that the next check sees only what the layer builtin queues, not the direct call
  // above.
  Instance_ClearActivationQueue();
  // The walk goes from the head, queues the first two and stops at the third, which is already
  // deactivated.
  Call("instance_deactivate_layer", {"Things"});
  EXPECT_EQ(Instance_ActivationQueue(), (std::vector<CInstance*>{order[0], order[1]}));
  Instance_ClearActivationQueue();
  // Now the head itself is deactivated, so the walk ends at once and queues nothing.
  EXPECT_EQ(Call("instance_deactivate_layer", {"Things"}).num(), 0);
  EXPECT_TRUE(Instance_ActivationQueue().empty());
  // All three are deactivated now: the walk from the tail switches them all back.
  Call("instance_activate_layer", {"Things"});
  for (CInstance* i : order) EXPECT_FALSE(i->iflags & kInstDeactivated);
  EXPECT_EQ(Call("instance_activate_layer", {"nowhere"}).num(), 0);
}

TEST_F(TilemapBuiltinsTest, TileSetTextureInformation) {
  LoadSets({TileSetSpec{}});
  // Only set 0 is loaded, so index 3 names no tile set.
  Call("tileset_get_texture", {3.0});
  EXPECT_EQ(LastError(), "Trying to get texture from non-existing tileset.");
  V uvs = Call("tileset_get_uvs", {0.0});  // no page entry: the whole texture
  ASSERT_EQ(uvs.kind(), VALUE_ARRAY);
  const double whole[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(uvs.v.arr->items[i].val, whole[i]) << i;
  // The texture comes back in the value's 64-bit integer field, so it is compared there and not
  // through num().
  EXPECT_EQ(Call("tileset_get_texture", {0.0}).v.v64, Background_Data(0)->texture);
}

// ---- legacy tiles

TEST_F(TilemapBuiltinsTest, LegacyTiles) {
  CLayer* l = Layer("Background");
  // The last four arguments are the region, which reads back below as 4, 5, 6, 7.
  const double t = Call("layer_tile_create", {"BACKGROUND", 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}).num();
  ASSERT_GE(t, 0);
  // A new tile's blend has all 32 bits set and is read back unsigned.
  EXPECT_EQ(Call("layer_tile_get_blend", {t}).num(), 4294967295.0);
  V region = Call("layer_tile_get_region", {t});
  ASSERT_EQ(region.kind(), VALUE_ARRAY);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(region.v.arr->items[i].val, 4 + i);
  Call("layer_tile_visible", {t, 0.0});
  EXPECT_EQ(Call("layer_tile_get_visible", {t}).num(), 0);
  // 0.5 counts as true here, while the tile word setters take it as false.
  Call("layer_tile_visible", {t, 0.5});
  EXPECT_EQ(Call("layer_tile_get_visible", {t}).num(), 1);
  const double sprite = Call("layer_sprite_create", {"Background", 0.0, 0.0, 0.0}).num();
  // With one argument any element id is accepted, even a sprite's. With a layer given as well, the
  // element must also be a tile, so the same id fails on the next line.
  EXPECT_EQ(Call("layer_tile_exists", {sprite}).num(), 1);
  EXPECT_EQ(Call("layer_tile_exists", {LayerRef(l->id), sprite}).num(), 0);
  EXPECT_EQ(Call("layer_tile_exists", {"Background", t}).num(), 1);
  Call("layer_tile_x", {sprite, 9.0});  // not a tile: nothing
  EXPECT_EQ(Call("layer_tile_get_x", {sprite}).num(), -1);
  EXPECT_EQ(Call("layer_tile_create", {"nowhere", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}).num(), -1);
  EXPECT_EQ(debug.text, "layer_tile_create() - could not find specified layer in current room\n");
  Call("layer_tile_x");
  EXPECT_EQ(LastError(), "\"layer_tile_x\"() - wrong number of arguments");
  Call("layer_tile_exists");
  EXPECT_EQ(LastError(), "layer_tile_exists() - takes one or two parameters");
  Call("layer_tile_destroy", {t});
  EXPECT_EQ(Call("layer_tile_exists", {t}).num(), 0);
}

// ---- collision

// 16-pixel tiles over a 64 x 16 collision sprite: image tile 1 solid in its left half, 2 solid,
// 3 empty. Tile i shows image tile i, except tile 3 (frame entry 0). Row 0 holds 1, 2, 3, 0;
// row 1 holds 1 mirrored, 1 rotated, 1 flipped, 0.
class TilemapCollisionTest : public TilemapBuiltinsTest {
 protected:
  void SetUp() override {
    TilemapBuiltinsTest::SetUp();
    // Columns 16 to 23 are the left half of image tile 1 and columns 32 to 47 the whole of image
    // tile 2; all else is empty.
    collision = AddSprite(64, 16, [](int x, int) { return (x >= 16 && x < 24) || (x >= 32 && x < 48); });
    TileSetSpec s;
    s.tileCount = 4;
    // The tile set refers to the sprite by its index, so the sprite has to be added before the set
    // is filled in.
    s.collisionSprite = collision;
    // Maps a tile index to an image tile. Tile 3 goes to entry 0, so a cell can hold a nonzero
    // word and still never collide.
    s.ids = {0, 1, 2, 0};
    LoadSets({s});
    const V made = Map(Layer("Tiles"), 4, 2);
    RValue_Assign(&map.v, &made.v);
    const uint32_t words[8] = {1, 2, 3, 0, 1 | kMirror, 1 | kRotate, 1 | kFlip, 0};
    // Written straight into the cells, row by row with four to a row, past the index checks of the
    // builtins.
    std::memcpy(Elem(map)->tiles, words, sizeof words);
    // The raw 64-bit reference is the form in which the collision functions take a map.
    ref = map.v.v64;
  }
  int32_t collision = -1;
  V map;
  int64_t ref = 0;
};

TEST_F(TilemapCollisionTest, ShapesAgainstCells) {
  struct Case {
    const char* what;
    std::function<bool(int64_t)> test;
    bool hit;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Cell 0 is solid for x below 8. At x 12 to 14 a precise test misses, but a loose one hits
  // because the whole cell counts. The mirrored cell below it is solid from x 8 on, the rotated
  // cell at (16, 16) for y below 24, and the flipped one at (32, 16) on its left half again. The
  // map ends at x = 64, which is already outside.
  const Case cases[] = {
      {"grazing 32x32 rect", [](int64_t r) { return Tilemap_CollisionRect(r, false, -31.5f, -31.5f, 0.5f, 0.5f); }, true},
      {"rect on the left half", [](int64_t r) { return Tilemap_CollisionRect(r, true, 2, 6, 4, 8); }, true},
      {"rect on the right half", [](int64_t r) { return Tilemap_CollisionRect(r, true, 12, 6, 14, 8); }, false},
      {"right half, not precise", [](int64_t r) { return Tilemap_CollisionRect(r, false, 12, 6, 14, 8); }, true},
      {"mirrored, left half", [](int64_t r) { return Tilemap_CollisionRect(r, true, 2, 22, 4, 24); }, false},
      {"mirrored, right half", [](int64_t r) { return Tilemap_CollisionRect(r, true, 12, 22, 14, 24); }, true},
      {"rotated, top half", [](int64_t r) { return Tilemap_CollisionRect(r, true, 22, 18, 24, 20); }, true},
      {"rotated, bottom half", [](int64_t r) { return Tilemap_CollisionRect(r, true, 22, 28, 24, 30); }, false},
      {"flipped, left half", [](int64_t r) { return Tilemap_CollisionRect(r, true, 34, 28, 36, 30); }, true},
      {"index 3, entry 0", [](int64_t r) { return Tilemap_CollisionRect(r, false, 34, 2, 46, 14); }, false},
      {"NaN rect", [nan](int64_t r) { return Tilemap_CollisionRect(r, false, nan, 0, 8, 8); }, false},
      {"point on the left half", [](int64_t r) { return Tilemap_PointPlace(r, 4, 8); }, true},
      {"point on the right half", [](int64_t r) { return Tilemap_PointPlace(r, 12, 8); }, false},
      {"point, mirrored", [](int64_t r) { return Tilemap_PointPlace(r, 12, 24); }, true},
      {"point, rotated top", [](int64_t r) { return Tilemap_PointPlace(r, 24, 20); }, true},
      {"point, rotated bottom", [](int64_t r) { return Tilemap_PointPlace(r, 24, 28); }, false},
      {"point on the right edge", [](int64_t r) { return Tilemap_PointPlace(r, 64, 8); }, false},
      {"point NaN", [nan](int64_t r) { return Tilemap_PointPlace(r, nan, 8); }, false},
      {"reversed ellipse, loose", [](int64_t r) { return Tilemap_CollisionEllipse(r, false, 14, 6, 2, 10); }, false},
      {"reversed ellipse, precise", [](int64_t r) { return Tilemap_CollisionEllipse(r, true, 14, 6, 2, 10); }, true},
      {"ellipse on the right half", [](int64_t r) { return Tilemap_CollisionEllipse(r, true, 10, 6, 15, 10); }, false},
      {"vertical line, left half", [](int64_t r) { return Tilemap_CollisionLine(r, true, 4, 0, 4, 15); }, true},
      {"vertical line, right half", [](int64_t r) { return Tilemap_CollisionLine(r, true, 12, 0, 12, 15); }, false},
      {"line across", [](int64_t r) { return Tilemap_CollisionLine(r, true, 15, 8, 0, 8); }, true},
      {"zero line inside", [](int64_t r) { return Tilemap_CollisionLine(r, false, 0, 0, 0, 0); }, true},
      {"zero line on the far edge", [](int64_t r) { return Tilemap_CollisionLine(r, false, 64, 8, 64, 8); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(ref), c.hit) << c.what;
  // Every pixel of a plain, a mirrored and a rotated cell, and the same with the layer moved off
  // whole pixels by a quarter (the walk then maps each pixel centre on its own).
  for (float shift : {0.0f, 0.25f}) {
    Elem(map)->layer->xOffset = shift;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // The probe moves with the layer and covers the middle half of one pixel. With no shift,
        // pixel 7 gives 7.25 to 7.75 and hits, while pixel 8 gives 8.25 to 8.75 and misses.
        const float px = float(x) + shift;
        EXPECT_EQ(Tilemap_CollisionRect(ref, true, px + 0.25f, y + 0.25f, px + 0.75f, y + 0.75f), x < 8) << x << "," << y;
        EXPECT_EQ(Tilemap_CollisionRect(ref, true, px + 0.25f, y + 16.25f, px + 0.75f, y + 16.75f), x >= 8) << x << "," << y;
        EXPECT_EQ(Tilemap_CollisionRect(ref, true, px + 16.25f, y + 16.25f, px + 16.75f, y + 16.75f), y < 8)
            << x << "," << y;
      }
  }
  // Back in place before the cases run again, so that a miss can only come from the mask.
  Elem(map)->layer->xOffset = 0;
  // Every word masked with 0 becomes tile 0, which is empty, so even the loose tests must miss.
  Call("tilemap_set_mask", {map, 0.0});
  for (const Case& c : cases) EXPECT_FALSE(c.test(ref)) << c.what << " with mask 0";
}

TEST_F(TilemapCollisionTest, FarFromTheOriginEveryWalkEnds) {
  // There a float cell is wider than its pixels and a step of one pixel leaves a coordinate as it
  // was: walks that counted by their coordinate never ended.
  const float far = 1e17f, next = std::nextafter(far, 2 * far);
  // Floats near 1e17 are 2^33 apart, so next lies about 8.6 billion above far and adding 1 to far
  // changes nothing. Moving the layer there puts its first cell under the shapes.
  Elem(map)->layer->xOffset = far;
  EXPECT_TRUE(Tilemap_CollisionLine(ref, false, far, 8, next, 8));
  // The results are dropped on purpose: what is tested is that each call returns, in both the
  // loose and the precise walk.
  for (bool precise : {false, true}) {
    (void)Tilemap_CollisionLine(ref, precise, far, 8, next, 9);
    (void)Tilemap_CollisionLine(ref, precise, far, 0, far, 15);
    (void)Tilemap_CollisionRect(ref, precise, far, 0, next, 15);
    (void)Tilemap_CollisionEllipse(ref, precise, far, 0, next, 15);
  }
}

TEST_F(TilemapCollisionTest, InstancePlaceRestoresTheInstance) {
  // With kind 0 the cells are tested by their boxes, which the overlap checks below need; kind 1
  // is switched on later for the pixel checks.
  Sprite_Data(collision)->collisionKind = 0;
  const int32_t block = AddSprite(8, 8, [](int, int) { return true; }, 0);
  CInstance* i = Make(100001, -1, 200, 200, &room);
  // The sprite is set first, since the bounding box is computed from it.
  i->SetSpriteIndex(block);
  i->ComputeBoundingBox(true);
  const float box[4] = {i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom};
  // Cell 1 spans x 16..32: a box from 31.6 overlaps it by 0.4 pixel, from 31.4 by 0.6.
  EXPECT_FALSE(Tilemap_InstancePlace(i, ref, 31.6f, 0));
  // At 31.4 the box reaches over cells 1 and 2, but cell 2 holds the empty tile 3, so the hit can
  // only come from cell 1.
  EXPECT_TRUE(Tilemap_InstancePlace(i, ref, 31.4f, 0));
  Sprite_Data(collision)->collisionKind = 1;
  EXPECT_TRUE(Tilemap_InstancePlace(i, ref, 2, 2));     // the left half of tile 1
  EXPECT_FALSE(Tilemap_InstancePlace(i, ref, 8, 2));    // 8 wide from x 8: the right half only
  // The test is made at another position than the instance's own, so position and box must both
  // come back, the box bit for bit.
  EXPECT_EQ(i->x, 200);
  EXPECT_EQ(i->y, 200);
  const float after[4] = {i->bbox_left, i->bbox_top, i->bbox_right, i->bbox_bottom};
  EXPECT_EQ(std::memcmp(box, after, sizeof box), 0);
  // Through the query engine's hook, as place_meeting reaches it.
  EXPECT_TRUE(Collision_TilemapHooks().instancePlace(i, ref, 2, 2));
}

TEST_F(TilemapCollisionTest, MissingTileSetIsReportedByEachTest) {
  Call("tilemap_tileset", {map, 9.0});
  CInstance* i = Make(100001, -1, 5, 5, &room);
  // The instance gets a sprite and a box, so that the tile set is the only thing its test lacks.
  i->SetSpriteIndex(collision);
  i->ComputeBoundingBox(true);
  struct Case {
    std::function<bool()> test;
    const char* message;
  };
  // The ellipse test reports under the rectangle test's name, which is why two rows share a
  // message.
  const Case cases[] = {
      {[&] { return Tilemap_CollisionRect(ref, true, 0, 0, 8, 8); }, "Tilemap_CollisionRect"},
      {[&] { return Tilemap_CollisionEllipse(ref, true, 0, 0, 8, 8); }, "Tilemap_CollisionRect"},
      {[&] { return Tilemap_CollisionLine(ref, true, 0, 0, 8, 8); }, "Tilemap_CollisionLine"},
      {[&] { return Tilemap_PointPlace(ref, 4, 4); }, "Tilemap_PointPlace"},
      {[&] { return Tilemap_InstancePlace(i, ref, 7, 3); }, "Tilemap_InstancePlace"},
  };
  for (const Case& c : cases) {
    // Without this the ellipse row could pass on the error left by the rectangle row, as their
    // texts are equal.
    errors.clear();
    EXPECT_FALSE(c.test());
    EXPECT_EQ(LastError(), std::string(c.message) + "() - could not find tileset for this map");
  }
  // Still 5, not the 7 it was tested at: the early exit must not leave the instance moved.
  EXPECT_EQ(i->x, 5);
}

TEST(TileMaskCorners, MirrorFlipAndQuarterTurns) {
  // x and y give the image point shown at each corner of the cell, clockwise from the top left;
  // image tile 1 spans x 16 to 32 and y 0 to 16. With kRotate the top left shows (16, 16) and the
  // top right (16, 0), so the image's left edge lies along the top: a quarter turn clockwise. Bit
  // 31 adds two more turns when joined with the mirror or rotate bit, so 0xC0000000 makes three.
  struct Case {
    uint32_t word;
    float x[4], y[4];
  } cases[] = {
      {0, {16, 32, 32, 16}, {0, 0, 16, 16}},
      {kMirror, {32, 16, 16, 32}, {0, 0, 16, 16}},
      {kFlip, {16, 32, 32, 16}, {16, 16, 0, 0}},
      {kRotate, {16, 16, 32, 32}, {16, 0, 0, 16}},
      {0x80000000u, {16, 32, 32, 16}, {0, 0, 16, 16}},  // bit 31 alone turns nothing
      {kMirror | 0x80000000u, {16, 32, 32, 16}, {16, 16, 0, 0}},  // mirror, then two quarter turns
      {0xC0000000u, {32, 32, 16, 16}, {0, 16, 16, 0}},
  };
  for (const Case& c : cases) {
    TileMaskCorners out;
    // The function needs only the image tile, the cell size and the word, which is why this test
    // runs without a fixture or loaded tables.
    Tilemap_TileMaskCorners(0, 1, 16, 16, c.word, &out);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out.x[i], c.x[i]) << std::hex << c.word << " corner " << i;
      EXPECT_EQ(out.y[i], c.y[i]) << std::hex << c.word << " corner " << i;
    }
  }
}

}  // namespace
