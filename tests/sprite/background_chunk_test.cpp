// The BGND chunk through the runner's loader and the background table.
#include <gtest/gtest.h>

#include "room/room_draw.h"
#include "runner/chunk_test_util.h"
#include "sprite/background/background.h"
#include "sprite_writer.h"
#include "value/script_object.h"
#include "vm/value_text.h"

using namespace chunk_test;
using tools::BackgroundEntry;

namespace {

// ResetAll runs on both sides of a case because the background table is reached through free
// functions and would otherwise carry entries from one case into the next.
class BackgroundChunkTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
};

// Builds a whole data file in memory, with one 32 x 8 page entry that the backgrounds share. TPAG
// has to be written before BGND, since the label it returns is what the background entries point
// at. The list is taken by value, so patching the labels leaves the caller's entries alone. With
// pageEntry false the labels stay unset.
std::vector<uint8_t> File(std::vector<BackgroundEntry> backgrounds, bool pageEntry = true) {
  return Build([&](tools::DataFileWriter& w) {
    tools::PageEntry p;
    p.w = p.dw = p.ow = 32;
    p.h = p.dh = p.oh = 8;
    const std::vector<tools::Label> pages = tools::WriteTpagChunk(w, {p});
    for (BackgroundEntry& b : backgrounds)
      if (pageEntry) b.page_entry = pages[0];
    tools::WriteBgndChunk(w, backgrounds);
  });
}

// The tile ids are rows of frame_count ids, one row for each tile: 4 tiles x 2 frames = 8 ids,
// here {0,0}, {1,2}, {2,3} and {3,1}. A case that changes tile_count or frame_count has to replace
// tile_ids to match.
BackgroundEntry TileSet(const char* name) {
  BackgroundEntry b;
  b.name = name;
  b.tile_width = b.tile_height = 8;
  b.columns = 4;
  b.tile_count = 4;
  b.frame_count = 2;
  b.frame_length_us = 200000;
  b.collision_sprite = 3;
  b.tile_ids = {0, 0, 1, 2, 2, 3, 3, 1};
  return b;
}

}  // namespace

TEST_F(BackgroundChunkTest, EntriesSlotsAndNames) {
  BackgroundEntry old = TileSet("old");
  old.tileset_version = 1;
  BackgroundEntry empty;
  empty.null_entry = true;
  // Slot 2 is a null entry and slots 0 and 3 share a name, so the checks below can tell slot
  // numbers from counts of filled slots.
  const LoadResult r = Load(File({TileSet("tiles"), old, empty, TileSet("tiles")}));
  ASSERT_TRUE(r.second);
  ASSERT_EQ(Background_Count(), 4);

  const CBackground* t = Background_Data(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 32);
  EXPECT_EQ(t->height, 8);
  EXPECT_EQ(t->tileColumns, 4);
  EXPECT_EQ(t->tileCount, 4);
  EXPECT_EQ(t->frameCount, 2);
  EXPECT_EQ(t->frameLength, 200000);
  EXPECT_EQ(t->collisionSprite, 3);
  ASSERT_NE(t->tileIds, nullptr);
  // Index 5 is tile 2, frame 1 (2 * 2 + 1), in the row {2, 3}.
  EXPECT_EQ(t->tileIds[5], 3u);
  // Data-file backgrounds keep their page entry and have no texture of their own after the walk.
  EXPECT_EQ(t->texture, -1);
  EXPECT_NE(t->pageEntry, nullptr);
  EXPECT_FALSE(t->ownsEntry);

  const CBackground* v1 = Background_Data(1);
  ASSERT_NE(v1, nullptr);
  // A version 1 entry keeps its defaults for the tile fields, even though TileSet gave the writer
  // values for them. The collision sprite defaults to -1, not 0, because 0 is a valid sprite id.
  EXPECT_EQ(v1->tileWidth, 0);
  EXPECT_EQ(v1->tileCount, 0);
  EXPECT_EQ(v1->tileIds, nullptr);
  EXPECT_EQ(v1->collisionSprite, -1);

  // The three ids that have no background: below the table, the null entry, and one past the last
  // slot.
  for (int32_t i : {-1, 2, 4}) EXPECT_STREQ(Background_GetName(i), "<undefined>") << i;
  EXPECT_FALSE(Background_Exists(2));
  EXPECT_EQ(Background_Data(2), nullptr);
  EXPECT_STREQ(Background_GetName(1), "old");
  // Of two equal names the first slot is found, 0 and not 3. Sprite_Find does the opposite and
  // gives the last.
  EXPECT_EQ(Background_Find("tiles"), 0);
  EXPECT_EQ(Background_Find("nope"), -1);
  std::vector<int32_t> ids;
  Background_GetIndices(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3}));

  // The room draw reads the tile set through its hook.
  ASSERT_NE(RoomDraw_Hooks().tileSet, nullptr);
  const TileSetDrawInfo* ts = RoomDraw_Hooks().tileSet(0);
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->framesPerTile, 2);
  // This count covers the whole id table, 4 tiles x 2 frames = 8, while frameCount on the
  // background itself is the 2 frames of one tile.
  EXPECT_EQ(ts->frameCount, 8);
  EXPECT_EQ(ts->columns, 4);
  EXPECT_EQ(RoomDraw_Hooks().tileSet(1), nullptr);  // no tiles to draw
  EXPECT_EQ(RoomDraw_Hooks().tileSet(2), nullptr);
}

TEST_F(BackgroundChunkTest, EntryWithoutPageEntryBuildsNothing) {
  // The entry still gets its slot. Only the size, which would come from the page entry, stays 0,
  // and GenerateBitmapData has to return false without making an entry of its own.
  ASSERT_TRUE(Load(File({TileSet("bare")}, false)).second);
  CBackground* b = Background_Data(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->pageEntry, nullptr);
  EXPECT_EQ(b->width, 0);
  EXPECT_FALSE(b->GenerateBitmapData());
  EXPECT_EQ(b->pageEntry, nullptr);
}

TEST_F(BackgroundChunkTest, OffsetsOutsideTheFileFailNamingEntryAndField) {
  // damage edits the bytes of a finished file, given the position of the first background entry.
  // message is the part of the loader's output that names the entry and the field.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, uint32_t entry)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"name", [](std::vector<uint8_t>& f, uint32_t e) { std::memset(&f[e], 0xEE, 4); }, "entry 0: name"},
      {"page entry", [](std::vector<uint8_t>& f, uint32_t e) { std::memset(&f[e + 16], 0xEE, 4); },
       "entry 0: page entry"},
      {"tile ids", [](std::vector<uint8_t>& f, uint32_t e) { std::memset(&f[e + 48], 0x7F, 3); },
       "entry 0: tile ids"},
      {"entry", [](std::vector<uint8_t>& f, uint32_t) {
         // The BGND list's first offset.
         const std::string_view all(reinterpret_cast<const char*>(f.data()), f.size());
         // The list's first offset sits 12 bytes after the start of the tag, behind three 4-byte
         // words: the tag, the chunk length and the entry count.
         const size_t at = all.find("BGND");
         std::memset(&f[at + 12], 0xEE, 4);
       }, "entry 0 at"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty table and a newly built file, so one case's damage can't show
    // up in the next.
    ResetAll();
    std::vector<uint8_t> file = File({TileSet("t")});
    const std::string_view all(reinterpret_cast<const char*>(file.data()), file.size());
    const size_t chunk = all.find("BGND");
    ASSERT_NE(chunk, std::string_view::npos);
    uint32_t entry = 0;
    // The offset counts from the start of the file, so it indexes the buffer directly. It is
    // copied out with memcpy because nothing aligns it for a direct uint32_t read.
    std::memcpy(&entry, &file[chunk + 12], 4);
    c.damage(file, entry);
    // Made anew for each case, before Load, so that text from an earlier case can't satisfy the
    // checks.
    Capture out;
    EXPECT_FALSE(Load(file).second) << c.what;
    EXPECT_TRUE(out.Has("BGND")) << c.what << ": " << out.text;
    EXPECT_TRUE(out.Has(c.message)) << c.what << ": " << out.text;
  }
}

namespace {

// A built-in called as the VM calls it (result arriving undefined).
RValue CallBuiltin(const char* name, double arg) {
  // An unknown name returns undefined, the same as a built-in that sets no result, so callers
  // check the kind or the text. The result belongs to the caller, who frees it when it holds a
  // string or an object.
  int32_t id = -1;
  RValue result;
  RValue_SetUndefined(&result);
  if (!vm::FunctionFind(name, &id)) return result;
  RValue a;
  RValue_SetReal(&a, arg);
  vm::Builtin_Get(id)->function(result, nullptr, nullptr, 1, &a);
  return result;
}

std::string Text(const RValue* v) { return v ? vm::ValueToText(v) : "<none>"; }

}  // namespace

TEST_F(BackgroundChunkTest, InfoListsOnlyAnimatedTiles) {
  // With 4 frames per tile, each line of ids below is the row of one tile, 0 to 7. A tile is
  // listed only if its row, read up to the first 0, shows some tile other than itself.
  BackgroundEntry b = TileSet("anim");
  b.tile_count = 8;
  b.frame_count = 4;
  b.frame_length_us = 33333;
  b.tile_ids = {0, 0, 0, 0,   // never listed
                1, 1, 0, 0,   // only itself
                2, 0, 0, 0,   // only itself
                3, 3, 3, 3,   // only itself
                4, 9, 0, 0,   // itself, then another
                5, 6, 7, 0,   // three frames
                6, 6, 6, 6,   // only itself
                0, 7, 7, 7};  // a first 0 ends the row
  ASSERT_TRUE(Load(File({b})).second);
  RValue info = CallBuiltin("tileset_get_info", 0);
  ASSERT_EQ(RValue_GetKind(&info), uint32_t(VALUE_OBJECT));
  ASSERT_NE(info.obj->FindVarByName("frame_length_ms"), nullptr);
  // 33333 microseconds in the file become 33.333 milliseconds for scripts.
  EXPECT_DOUBLE_EQ(info.obj->FindVarByName("frame_length_ms")->val, 33.333);
  EXPECT_EQ(Text(info.obj->FindVarByName("tile_count")), "8");
  const RValue* frames = info.obj->FindVarByName("frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_GetKind(frames), uint32_t(VALUE_OBJECT));
  // Row {5, 6, 7, 0} is cut at the 0 and gives three frames. Row {4, 9, 0, 0} gives two, and the 9
  // is passed on although there are only 8 tiles.
  EXPECT_EQ(Text(frames->obj->FindVarByName("5")), "[ 5,6,7 ]");
  EXPECT_EQ(Text(frames->obj->FindVarByName("4")), "[ 4,9 ]");
  for (const char* quiet : {"0", "1", "2", "3", "6", "7"}) EXPECT_EQ(frames->obj->FindVarByName(quiet), nullptr) << quiet;
  // frames points into the object held by info, so info may be freed only after the last read
  // through it.
  RValue_Free(&info);

  RValue name = CallBuiltin("tileset_get_name", 0);
  EXPECT_EQ(Text(&name), "anim");
  RValue_Free(&name);
  RValue none = CallBuiltin("tileset_get_info", -1);
  // For an id with no background the two built-ins differ: the info is the undefined value, while
  // the name is the string "<undefined>", which has to be freed.
  EXPECT_EQ(RValue_GetKind(&none), uint32_t(VALUE_UNDEFINED));
  RValue noName = CallBuiltin("tileset_get_name", -1);
  EXPECT_EQ(Text(&noName), "<undefined>");
  RValue_Free(&noName);
}

TEST_F(BackgroundChunkTest, TilesThatOnlyShowThemselvesGiveNoFrames) {
  BackgroundEntry b = TileSet("still");
  // Two frames per tile, and both frames of each row are the tile itself.
  b.tile_ids = {0, 0, 1, 1, 2, 2, 3, 3};
  ASSERT_TRUE(Load(File({b})).second);
  RValue info = CallBuiltin("tileset_get_info", 0);
  ASSERT_EQ(RValue_GetKind(&info), uint32_t(VALUE_OBJECT));
  const RValue* frames = info.obj->FindVarByName("frames");
  // The frames object is there even when no tile is animated. It is empty, not missing.
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_GetKind(frames), uint32_t(VALUE_OBJECT));
  for (const char* key : {"0", "1", "2", "3"}) EXPECT_EQ(frames->obj->FindVarByName(key), nullptr) << key;
  RValue_Free(&info);
}
