// Room layers from the data file, their copy into running rooms, parked UI layers and packed tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx/camera.h"
#include "instance/instance_fixture.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "room_writer.h"
#include "vm/code.h"

namespace {

// Instances that rooms give up during a test land here through the onDetached hook instead of
// being freed at once, so a test can still look at them afterwards. TearDown frees the entries and
// empties the list, which keeps one test's instances out of the next.
std::vector<CInstance*> g_Detached;
void Collected(CInstance* inst) { g_Detached.push_back(inst); }

// Load writes room specs to a data file image and hands it to Read, which fills the room table.
// Start then copies one table entry into a running room, and End takes that room down again. Tests
// that need a damaged file change image_ and call Read alone.
class RoomLayersTest : public InstanceTest {
 protected:
  // Must outlive the room table: layer names and packed tiles of the loaded rooms point straight
  // into these bytes. Calling Load again replaces them, so pointers taken from an earlier load are
  // dead after it.
  std::vector<uint8_t> image_;

  // The id counters go back to zero because tests expect exact ids, such as 58 for the first layer
  // made after a file whose largest layer id is 57.
  void SetUp() override {
    InstanceTest::SetUp();
    Room_ResetGlobals(true);
    Room_Globals().onDetached = Collected;
    Cameras().DestroyAll();
    Layer_SetIdCounters(0, 0, 0);
  }
  // Parked UI layers belong to no room, so they are freed separately from the room table. The
  // collected instances are freed while the base fixture is still up, and its own TearDown comes
  // last.
  void TearDown() override {
    Room_FreeParkedLayers();
    RoomTable_Free();
    vm::Code_TableFree();
    Cameras().DestroyAll();
    Room_Current() = nullptr;
    for (CInstance* i : g_Detached) i->Free(false);
    g_Detached.clear();
    Room_Globals().onDetached = nullptr;
    Room_ResetGlobals(true);
    RoomSeam_Reset();
    Layer_SetIdCounters(0, 0, 0);
    InstanceTest::TearDown();
  }

  // Uses EXPECT_TRUE because gtest's fatal assertions need a function returning void; a failed
  // write is recorded and the read still runs. The result is that of the reader, so callers wrap
  // the call in ASSERT_TRUE.
  bool Load(const std::vector<tools::RoomSpec>& rooms, std::string* error = nullptr) {
    tools::DataFileWriter w;
    tools::WriteRoomChunk(w, rooms);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    EXPECT_TRUE(r) << r.error;
    image_ = r.bytes;
    return Read(error);
  }
  // Walks the chunks from offset 8. A chunk is a four-byte tag, a four-byte length and the body,
  // so one at 8 with length 100 puts the next at 116. Returns false when no ROOM chunk turns up. A
  // null error is replaced by a local string, so the reader is given a place for its message
  // either way.
  bool Read(std::string* error = nullptr) {
    for (size_t at = 8; at + 8 <= image_.size();) {
      uint32_t len;
      std::memcpy(&len, &image_[at + 4], 4);
      if (std::memcmp(&image_[at], "ROOM", 4) == 0) {
        RoomLoadInfo info{image_.data(), image_.size(), 17, false};
        std::string e;
        return Room_ReadChunk(&image_[at + 8], len, info, error ? error : &e);
      }
      at += 8 + len;
    }
    return false;
  }
  // Makes the new room current before copying into it, so code that asks for the current room
  // during the copy gets this one. The caller owns the result and must pass it to End.
  CRoom* Start(int32_t index) {
    auto* room = new CRoom;
    Room_Init(room);
    Room_Current() = room;
    Room_CopyFrom(room, RoomTable_GetRoom(index), true);
    return room;
  }
  void End(CRoom* room) {
    Room_Clear(room);
    delete room;
    Room_Current() = nullptr;
  }
  // Flattens the linked element list in list order. A null layer gives an empty vector, so a
  // failed lookup shows up as a wrong size and not as a crash.
  static std::vector<CLayerElement*> Elements(CLayer* l) {
    std::vector<CLayerElement*> v;
    for (CLayerElement* e = l ? l->elements.head : nullptr; e; e = e->next) v.push_back(e);
    return v;
  }
  // The same seed gives the same words on every platform, since the output of mt19937 is fixed by
  // the standard. About two words in three are 7, which gives the packer runs to find.
  static std::vector<uint32_t> Words(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> w(static_cast<size_t>(n));
    for (auto& x : w) x = rng() % 3 == 0 ? rng() : 7;  // long runs and literals mixed
    return w;
  }
};

// Shared fixture data. The layers are listed out of depth order so that sorting by the reader is
// visible, and tests reach into the list by position: layers[1] holds the instances and layers[3]
// the tile map, so reordering them breaks those tests.
tools::RoomSpec RoomWithEveryLayerType() {
  tools::RoomSpec r;
  r.version = 4;
  tools::RoomLayerSpec bg;
  bg.name = "Background";
  bg.id = 10;
  bg.type = 1;
  bg.depth = 300;
  bg.bg_sprite = 4;
  bg.bg_htiled = true;
  // The top byte is opacity and the lower three are the blend colour: 0x80FF0000 reads back as
  // alpha 128/255 and blend 0xFF0000.
  bg.bg_colour = 0x80FF0000u;
  bg.bg_image_speed = 2;
  tools::RoomLayerSpec inst;
  inst.name = "Instances";
  inst.id = 57;
  inst.type = 2;
  inst.depth = 100;
  inst.instances = {100001, 100002};
  inst.effect_type = "_filter_tintfilter";
  // Five records become three parameters: the two A records join into one with two values, and C
  // is dropped because its text names an image file.
  inst.params = {{0, "A", "1.5"}, {0, "A", "2"}, {1, "B", "#FF0000FF"}, {2, "C", "pic.png"}, {2, "D", "hello"}};
  tools::RoomLayerSpec assets;
  assets.name = "Assets";
  assets.id = 12;
  assets.type = 3;
  assets.depth = 200;
  assets.tiles.resize(1);
  assets.tiles[0].x = 32;
  assets.tiles[0].colour = 0xFF00FF00u;
  assets.sprites.push_back({"spr", 3, 10, 20, 2, 2, 0x7F0000FFu, 0.5f, 1, 2.0f, 45});
  assets.sequences.push_back({"seq", 1, 5, 6, 1, 1, 0xFFFFFFFFu, 1, 0, 3.0f, 0});
  assets.particles.push_back({"ps", 2, 7, 8, 1, 1, 0xFFFFFFFFu, 0});
  tools::RoomTextSpec text;
  text.name = "label";
  text.text = "Hello";
  text.alignment = 0x0102;
  text.wrap = true;
  assets.texts.push_back(text);
  tools::RoomLayerSpec map;
  map.name = "Tiles";
  map.id = 13;
  map.type = 4;
  map.depth = 250;
  map.tileset = 1;
  map.map_width = 20;
  map.map_height = 15;
  // The word count has to equal width times height, here 20 * 15 = 300.
  map.tile_words.assign(300, 0);
  // Words 7, 14, 21 and so on hold their own index, with six zeros between them, so the packed
  // form has both runs and single words.
  for (int i = 0; i < 300; i += 7) map.tile_words[size_t(i)] = uint32_t(i);
  tools::RoomLayerSpec fx;
  fx.name = "Effect";
  fx.id = 14;
  fx.type = 6;
  fx.effect_type = "_filter_blur";
  // Copies the tile map layer, including its depth of 250 and its words, and changes the tileset
  // to -1. The equal depth also lets the reader test see how ties are ordered.
  tools::RoomLayerSpec noMap = map;
  noMap.name = "NoMap";
  noMap.id = 15;
  noMap.tileset = -1;
  r.layers = {bg, inst, assets, map, fx, noMap};
  return r;
}

TEST_F(RoomLayersTest, ReaderBuildsEveryLayerType) {
  ASSERT_TRUE(Load({RoomWithEveryLayerType()}));
  CRoom* res = RoomTable_GetRoom(0);
  ASSERT_NE(res, nullptr);
  RoomLayers* rl = Room_Layers(res);
  ASSERT_EQ(rl->layers.count, 6);
  // Ascending depth; ids in the map.
  std::vector<int32_t> ids;
  for (CLayer* l = rl->layers.head; l; l = l->next) ids.push_back(l->id);
  // Depths behind the ids 57, 12, 13, 15 and 10 are 100, 200, 250, 250 and 300. Layers 13 and 15
  // tie at 250 and stay in file order.
  EXPECT_EQ(ids, (std::vector<int32_t>{14, 57, 12, 13, 15, 10}));
  CLayer* bg = Room_FindLayer(res, 10);
  ASSERT_NE(bg, nullptr);
  EXPECT_STREQ(bg->name, "Background");
  // The layer name is not a copy but a pointer into image_, so code that frees a layer has to tell
  // such strings from allocated ones.
  EXPECT_TRUE(Room_InDataFile(bg->name));
  ASSERT_EQ(bg->elements.count, 1);
  auto* be = static_cast<CLayerBackgroundElement*>(bg->elements.head);
  ASSERT_EQ(be->type, kElementBackground);
  // Compares addresses, not text: the background element shares the name pointer of its layer.
  EXPECT_EQ(be->name, bg->name);
  EXPECT_EQ(be->background->spriteIndex, 4);
  EXPECT_TRUE(be->background->htiled);
  EXPECT_EQ(be->background->blend, 0xFF0000u);
  EXPECT_NEAR(be->background->alpha, 128 / 255.0f, 1e-6);
  EXPECT_EQ(be->background->imageSpeed, 2.0f);
  EXPECT_EQ(be->background->xscale, 1.0f);

  CLayer* inst = Room_FindLayer(res, 57);
  ASSERT_EQ(inst->elements.count, 2);
  // Goes from instance id to layer through the resource room itself; no running room exists at
  // this point.
  EXPECT_EQ(Room_GetInstanceLayerId(res, 100002), 57);
  // Effect: A (two numbers), B (a colour), D (a text); the .png value is left out.
  ASSERT_NE(inst->effectInfo, nullptr);
  const LayerEffectInfo* fx = inst->effectInfo;
  EXPECT_STREQ(fx->typeName, "_filter_tintfilter");
  // An effect attached to an ordinary layer sets this to 1, while the layer of type 6 further
  // down, which exists for its effect alone, gets 0.
  EXPECT_EQ(fx->appliesToLayer, 1);
  ASSERT_EQ(fx->paramCount, 3);
  EXPECT_STREQ(fx->params[0].name, "A");
  EXPECT_EQ(fx->params[0].valueType, 1u);
  ASSERT_EQ(fx->params[0].valueCount, 2);
  EXPECT_EQ(static_cast<float*>(fx->params[0].values)[0], 1.5f);
  EXPECT_EQ(static_cast<float*>(fx->params[0].values)[1], 2.0f);
  EXPECT_STREQ(fx->params[1].name, "B");
  ASSERT_EQ(fx->params[1].valueCount, 4);
  const float* rgba = static_cast<float*>(fx->params[1].values);
  // FF 00 00 FF reads the same from either end, so these four checks say nothing about channel
  // order. The #0000FF80 case in EffectParametersGroupedByName pins that down.
  EXPECT_EQ(rgba[0], 1.0f);
  EXPECT_EQ(rgba[1], 0.0f);
  EXPECT_EQ(rgba[2], 0.0f);
  EXPECT_EQ(rgba[3], 1.0f);
  EXPECT_EQ(fx->params[2].valueType, 4u);
  EXPECT_STREQ(static_cast<char**>(fx->params[2].values)[0], "hello");
  // Unlike names, a text value is stored outside the file image, so it needs freeing along with
  // the effect description.
  EXPECT_FALSE(Room_InDataFile(static_cast<char**>(fx->params[2].values)[0]));

  std::vector<CLayerElement*> a = Elements(Room_FindLayer(res, 12));
  ASSERT_EQ(a.size(), 5u);
  std::vector<uint32_t> types;
  for (CLayerElement* e : a) types.push_back(e->type);
  // Elements come out grouped by kind in this fixed order, which the casts by position below rely
  // on.
  EXPECT_EQ(types, (std::vector<uint32_t>{kElementTile, kElementSprite, kElementSequence, kElementParticleSystem, kElementText}));
  auto* tile = static_cast<CLayerTileElement*>(a[0]);
  EXPECT_EQ(tile->x, 32.0f);
  EXPECT_EQ(tile->visible, 1);
  EXPECT_EQ(tile->blend, 0x00FF00u);
  auto* spr = static_cast<CLayerSpriteElement*>(a[1]);
  EXPECT_STREQ(spr->name, "spr");
  EXPECT_EQ(spr->spriteIndex, 3);
  EXPECT_EQ(spr->imageIndex, 2.0f);
  // The one spec value 2.0 feeds both the image index and the sequence position of the sprite
  // element.
  EXPECT_EQ(spr->sequencePosition, 2.0f);
  EXPECT_EQ(spr->angle, 45.0f);
  EXPECT_EQ(spr->blend, 0x0000FFu);
  EXPECT_EQ(static_cast<CLayerSequenceElement*>(a[2])->headPosition, 3.0f);
  // A table entry keeps just the particle asset, 2; system stays at -1 since the resource has no
  // particle system of its own.
  EXPECT_EQ(static_cast<CLayerParticleSystemElement*>(a[3])->system, -1);
  EXPECT_EQ(static_cast<CLayerParticleSystemElement*>(a[3])->asset, 2);
  auto* tx = static_cast<CLayerTextElement*>(a[4]);
  EXPECT_STREQ(tx->text, "Hello");
  EXPECT_EQ(tx->alignment, 0x0102u);
  EXPECT_EQ(tx->wrap, 1);

  CLayer* map = Room_FindLayer(res, 13);
  ASSERT_EQ(map->elements.count, 1);
  auto* tm = static_cast<CLayerTilemapElement*>(map->elements.head);
  EXPECT_EQ(tm->width, 20);
  EXPECT_EQ(tm->tileset, 1);
  EXPECT_TRUE(Room_InDataFile(tm->tiles));  // still packed, in the file

  CLayer* fxLayer = Room_FindLayer(res, 14);
  ASSERT_NE(fxLayer->effectInfo, nullptr);
  EXPECT_EQ(fxLayer->effectInfo->appliesToLayer, 0);
  EXPECT_EQ(fxLayer->elements.count, 0);
  EXPECT_EQ(Room_FindLayer(res, 15)->elements.count, 0);  // tileset -1: no tilemap

  // Run-time layer ids start above the largest data-file id.
  CRoom scratch;
  Room_Init(&scratch);
  CLayer* made = Room_CreateLayer(&scratch, 0, "new", kLayerKindRoom);
  ASSERT_NE(made, nullptr);
  // The largest id in the file is 57, on the instances layer, so the next free one is 58. A
  // smaller result could clash with a layer loaded from the file.
  EXPECT_EQ(made->id, 58);
  Room_Clear(&scratch);
  RoomSeam_Forget(&scratch);
}

TEST_F(RoomLayersTest, CopyUnpacksTilesAndOwnsWhatItFrees) {
  tools::RoomSpec spec = RoomWithEveryLayerType();
  // Replaces the regular pattern with mixed words before writing. The count stays 300 because the
  // map is still 20 by 15.
  spec.layers[3].tile_words = Words(300, 5);
  ASSERT_TRUE(Load({spec}));
  CRoom* room = Start(0);
  RoomLayers* rl = Room_Layers(room);
  ASSERT_EQ(rl->layers.count, 6);
  auto* tm = static_cast<CLayerTilemapElement*>(Room_FindLayer(room, 13)->elements.head);
  ASSERT_NE(tm, nullptr);
  // The resource still points at packed bytes in the file, while the copy has its own unpacked
  // array. That difference decides which of the two may be freed.
  EXPECT_FALSE(Room_InDataFile(tm->tiles));
  EXPECT_EQ(std::vector<uint32_t>(tm->tiles, tm->tiles + 300), spec.layers[3].tile_words);
  // The copy keeps element ids; the maps find them.
  CLayerElement* resSprite = Room_FindElementByName(RoomTable_GetRoom(0), "spr", nullptr);
  CLayer* where = nullptr;
  // The copy reuses the element ids of the resource, so an id identifies an element just within
  // one room; the lookup has to return the room's element and not the resource's.
  CLayerElement* sprite = Room_FindElement(room, resSprite->id, &where);
  ASSERT_NE(sprite, nullptr);
  EXPECT_NE(sprite, resSprite);
  EXPECT_EQ(where->id, 12);
  std::vector<uint32_t> types;
  for (CLayerElement* e : Elements(where)) types.push_back(e->type);
  EXPECT_EQ(types, (std::vector<uint32_t>{kElementTile, kElementSprite, kElementSequence, kElementParticleSystem, kElementText}));
  // The effect description is a deep copy.
  CLayer* inst = Room_FindLayer(room, 57);
  CLayer* resInst = Room_FindLayer(RoomTable_GetRoom(0), 57);
  ASSERT_NE(inst->effectInfo, nullptr);
  EXPECT_NE(inst->effectInfo->params, resInst->effectInfo->params);
  // Checks the string pointer itself, not just the array around it. Sharing the string would leave
  // both rooms freeing the same memory.
  EXPECT_NE(static_cast<char**>(inst->effectInfo->params[2].values)[0],
            static_cast<char**>(resInst->effectInfo->params[2].values)[0]);
  EXPECT_STREQ(static_cast<char**>(inst->effectInfo->params[2].values)[0], "hello");
  // Background data is the copy's own.
  auto* bg = static_cast<CLayerBackgroundElement*>(Room_FindLayer(room, 10)->elements.head);
  auto* resBg = static_cast<CLayerBackgroundElement*>(Room_FindLayer(RoomTable_GetRoom(0), 10)->elements.head);
  EXPECT_NE(bg->background, resBg->background);
  EXPECT_EQ(bg->background->spriteIndex, 4);
  End(room);
  // Resources survive their copies.
  EXPECT_EQ(Room_Layers(RoomTable_GetRoom(0))->layers.count, 6);
}

// A copy keeps each layer's element order, so a duplicated room draws its instances and assets
// in the same order as the room it came from, and as the data file lists them.
TEST_F(RoomLayersTest, CopiesKeepElementOrder) {
  tools::RoomSpec spec = RoomWithEveryLayerType();
  // The ids are out of numeric order on purpose: a copy that sorted them would otherwise pass as
  // one that keeps file order.
  spec.layers[1].instances = {100003, 100001, 100002};
  ASSERT_TRUE(Load({spec}));
  // Reduces a room to two comparable lists: instance ids for layer 57 and element types for layer
  // 12, where types are enough because no type occurs twice.
  auto order = [](CRoom* room) {
    std::vector<std::vector<int64_t>> v;
    for (int32_t id : {57, 12}) {
      v.emplace_back();
      for (CLayerElement* e : Elements(Room_FindLayer(room, id)))
        v.back().push_back(e->type == kElementInstance ? static_cast<CLayerInstanceElement*>(e)->instanceId
                                                       : int64_t(e->type));
    }
    return v;
  };
  const std::vector<std::vector<int64_t>> listed = {
      {100003, 100001, 100002},
      {kElementTile, kElementSprite, kElementSequence, kElementParticleSystem, kElementText}};
  EXPECT_EQ(order(RoomTable_GetRoom(0)), listed);
  const int32_t dup = Room_Duplicate(0);
  ASSERT_GT(dup, 0);
  // A copy that reversed the list would look right again after a second copy. Checking the
  // original, the duplicate and the duplicate's duplicate, plus a running room from each, catches
  // that.
  const int32_t dupOfDup = Room_Duplicate(dup);
  ASSERT_GT(dupOfDup, 0);
  for (int32_t index : {0, dup, dupOfDup}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(order(RoomTable_GetRoom(index)), listed);
    CRoom* room = Start(index);
    EXPECT_EQ(order(room), listed);
    End(room);
  }
}

TEST_F(RoomLayersTest, RoomChangeKeepsUILayersWithTheirElements) {
  tools::RoomSpec a = RoomWithEveryLayerType();
  tools::RoomSpec b;
  tools::RoomLayerSpec only;
  only.name = "B";
  only.id = 40;
  b.layers = {only};
  ASSERT_TRUE(Load({a, b}));
  CRoom* first = Start(0);
  // Created at run time with the UI kind, which is what lets it outlive the room; the layers that
  // came from the file are destroyed at room end.
  CLayer* ui = Room_CreateLayer(first, -50, "HUD", kLayerKindUI);
  ASSERT_NE(ui, nullptr);
  auto* s = LayerElement_AllocSprite();
  const int32_t sid = Room_AddElementToLayer(first, ui, s, true);
  ASSERT_GE(sid, 0);
  CInstance* hud = Make(100500);
  Layer_AddInstance(first, ui, hud, 0);
  // Keeps the element pointer so the test can show later that the same record moves to the next
  // room, not a rebuilt one.
  auto* hudElement = static_cast<CLayerInstanceElement*>(IntHashMap_Find(&Room_Layers(first)->instanceMap, 100500));
  ASSERT_NE(hudElement, nullptr);
  // Room end: room layers destroyed, the UI layer parked.
  Room_ClearLayers(first);
  EXPECT_EQ(Room_Layers(first)->layers.count, 0);
  EXPECT_EQ(Room_ParkedLayerCount(), 1);
  End(first);
  // With the id gone from the map, restoring the layer finds no instance for 100500 and leaves the
  // element's instance pointer null instead of dangling.
  CInstance::RemoveFromIdMap(hud);  // gone with the old room
  CRoom* second = Start(1);
  // Takes no room argument, so the new room must already be current, which Start has seen to.
  Room_RestoreParkedLayers();
  EXPECT_EQ(hudElement->instance, nullptr);
  // The element is entered in the new room's map by its instance id even though its instance
  // pointer is null.
  EXPECT_EQ(IntHashMap_Find(&Room_Layers(second)->instanceMap, 100500), hudElement);
  EXPECT_EQ(Room_ParkedLayerCount(), 0);
  RoomLayers* rl = Room_Layers(second);
  ASSERT_EQ(rl->layers.count, 2);
  EXPECT_EQ(rl->layers.head, ui);  // UI layers first
  EXPECT_EQ(Room_FindLayer(second, 40)->id, 40);
  EXPECT_EQ(Room_FindElement(second, sid, nullptr), s);
  End(second);
}

TEST_F(RoomLayersTest, HostileLayerListsAreRefused) {
  tools::RoomSpec spec = RoomWithEveryLayerType();
  ASSERT_TRUE(Load({spec}));
  // Empties the table after the good load, so that a count of 0 in the loop below really describes
  // the refused read.
  RoomTable_Free();
  const std::vector<uint8_t> good = image_;
  // The layer list of room 0: the entry's offset 92.
  size_t body = 0;
  for (size_t at = 8; at + 8 <= image_.size();) {
    uint32_t len;
    std::memcpy(&len, &image_[at + 4], 4);
    if (std::memcmp(&image_[at], "ROOM", 4) == 0) body = at + 8;
    at += 8 + len;
  }
  uint32_t entry, list, rec[6];
  // The ROOM body starts with the room count, followed by one offset per room. These offsets count
  // from the start of the file, as do those in the layer list.
  std::memcpy(&entry, &good[body + 4], 4);
  std::memcpy(&list, &good[entry + 92], 4);
  // The list holds a count and then six record offsets in spec order, so rec[0] is the background,
  // rec[1] the instances layer and rec[3] the tile map.
  std::memcpy(rec, &good[list + 4], sizeof rec);
  const uint32_t end = uint32_t(good.size());
  // Each case overwrites one 32-bit word, and what is the text the error has to contain. A map
  // dimension of 0xFFFFFFFF is refused as a size, whereas 0x7FFFFFFF and 5000 get past that check
  // and fail because the packed data does not cover so many tiles.
  struct Case {
    size_t at;
    uint32_t value;
    const char* what;
  } cases[] = {
      {list, 0x10000000, "layers list"},
      {size_t(list) + 4, end - 8, "layer record"},
      {rec[0], end + 100, "layer name"},
      {size_t(rec[1]) + 44, 0x0FFFFFFF, "effect parameters"},
      {size_t(rec[1]) + 48 + 8, end + 1, "effect parameter value"},
      {size_t(rec[3]) + 48 + 8, 0xFFFFFFFF, "tilemap size"},
      {size_t(rec[3]) + 48 + 8, 0x7FFFFFFF, "tilemap data"},
      {size_t(rec[3]) + 48 + 4, 5000, "tilemap data"},
  };
  for (const Case& c : cases) {
    // Starts from the intact bytes again, so a refusal is down to this case's word and not to
    // damage left by the one before.
    image_ = good;
    std::memcpy(&image_[c.at], &c.value, 4);
    std::string error;
    EXPECT_FALSE(Read(&error)) << c.what;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
    EXPECT_EQ(RoomTable_Count(), 0);
  }
}

TEST_F(RoomLayersTest, PackedTiles) {
  // The four bytes of w all differ, so a word put together in the wrong byte order cannot pass.
  const uint32_t w = 0xAABBCCDD, a = 1, b = 2;
  // Appends words low byte first after the bytes in head: 0xAABBCCDD becomes DD CC BB AA. Passing
  // an earlier result as head chains a second word onto it.
  auto bytes = [](std::initializer_list<uint32_t> items, std::vector<uint8_t> head) {
    for (uint32_t v : items)
      for (int k = 0; k < 4; ++k) head.push_back(uint8_t(v >> (8 * k)));
    return head;
  };
  // A control byte with the top bit set repeats the next word: 0x83 gives 3 + 1 = 4 copies.
  // Without that bit it counts the literal words that follow, so 0x02 takes two. The field n is
  // the number of tiles wanted, and mismatch says whether the decoder should print a complaint.
  struct Case {
    std::vector<uint8_t> src;
    int64_t n;
    std::vector<uint32_t> want;
    bool mismatch;
  } cases[] = {
      {bytes({w}, {0x83}), 4, {w, w, w, w}, false},
      {[&] { auto v = bytes({a}, {0x02}); v = bytes({b}, v); return v; }(), 2, {a, b}, false},
      {bytes({w}, {0x83}), 2, {w, w}, true},         // the run overshoots: only n written
      {bytes({w}, {0x81}), 4, {w, w, 0, 0}, true},   // short data: the rest empty
      {{0x83, 1, 2}, 2, {0, 0}, true},               // the word is cut off
      {{0x05}, 1, {0}, true},                        // literal run past the end
  };
  for (const Case& c : cases) {
    // The filler makes untouched words visible. Where a case wants 0, the decoder must have
    // written it.
    std::vector<uint32_t> out(static_cast<size_t>(c.n), 0xDEADBEEF);
    testing::internal::CaptureStdout();
    Tilemap_DecodeRLE(c.src.data(), c.src.size(), out.data(), c.n);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(printed.find("size mismatch") != std::string::npos, c.mismatch) << printed;
  }
  testing::internal::CaptureStdout();
  std::vector<uint32_t> out(4);
  // Five bytes are one control byte and one word. 0x81 yields two tiles where four are asked for,
  // and the message is compared in full.
  Tilemap_DecodeRLE(bytes({w}, {0x81}).data(), 5, out.data(), 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "size mismatch got 2 expected 4 - sz=2\n");
  // The writer's packing round-trips and its size is what the reader measures.
  for (int n : {0, 1, 2, 127, 128, 129, 1000}) {
    // Lengths of 127, 128 and 129 lie around the longest run a control byte can hold, 0xFF for 127
    // + 1 = 128 copies. A length of 0 covers the empty map.
    const std::vector<uint32_t> words = Words(n, uint32_t(n));
    const std::vector<uint8_t> packed = tools::EncodeTilesRLE(words);
    std::vector<uint32_t> back(static_cast<size_t>(n));
    Tilemap_DecodeRLE(packed.data(), packed.size(), back.data(), n);
    EXPECT_EQ(back, words) << n;
    // The size is found by walking the packed data for n tiles, so it must stop exactly where the
    // writer stopped.
    EXPECT_EQ(Tilemap_PackedSize(packed.data(), packed.size(), n), int64_t(packed.size())) << n;
  }
}

TEST_F(RoomLayersTest, EffectParametersGroupedByName) {
  tools::RoomSpec r;
  tools::RoomLayerSpec l;
  l.name = "fx";
  l.id = 3;
  l.effect_type = "_filter_x";
  // Records with the same name are deliberately not adjacent: the second A comes after a B. The
  // second B has a different type from the first, and the type of E is not one of those used
  // elsewhere.
  l.params = {{0, "A", "1"}, {1, "B", "FF0000"}, {0, "A", "2"}, {2, "B", "text"},
              {1, "C", "#FF0000FF0"}, {1, "D", "#0000FF80"}, {7, "E", "4"}, {2, "F", "bg.jpg"}};
  r.layers = {l};
  ASSERT_TRUE(Load({r}));
  const LayerEffectInfo* fx = Room_FindLayer(RoomTable_GetRoom(0), 3)->effectInfo;
  ASSERT_NE(fx, nullptr);
  ASSERT_EQ(fx->paramCount, 5);  // A, B, C, D, E; F names an image
  // Valid for number and colour parameters, whose values are floats; a text parameter stores
  // string pointers there.
  auto floats = [&](int i) {
    const float* v = static_cast<const float*>(fx->params[i].values);
    return std::vector<float>(v, v + fx->params[i].valueCount);
  };
  EXPECT_EQ(floats(0), (std::vector<float>{1, 2}));
  EXPECT_EQ(floats(1), (std::vector<float>{0, 0, 0, 0}));  // no '#'; the text record is left out
  EXPECT_EQ(floats(2), (std::vector<float>{0, 0, 0, 0}));  // nine digits
  // Channels come from the last digit pair to the first: #0000FF80 gives 0x80 = 128/255, then FF =
  // 1, then 0 and 0.
  EXPECT_EQ(floats(3), (std::vector<float>{128 / 255.0f, 1, 0, 0}));
  EXPECT_EQ(floats(4), (std::vector<float>{4}));  // an unknown record type reads as a number
}

TEST_F(RoomLayersTest, ALayerScriptMakesTheScriptInstanceOnce) {
  tools::RoomSpec r;
  tools::RoomLayerSpec l;
  l.id = 3;
  r.layers = {l};
  ASSERT_TRUE(Load({r}));
  RValue three;
  RValue_SetReal(&three, 3);
  // Set on the table entry before the room starts, so the running layer gets the script through
  // the copy.
  Layer_SetBeginScript(Room_FindLayer(RoomTable_GetRoom(0), 3), &three);
  CRoom* room = Start(0);
  CInstance* script = Layer_ScriptInstance();
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->id, 0);
  EXPECT_TRUE(Layer_HasBeginScript(Room_FindLayer(room, 3)));
  End(room);
  room = Start(0);
  EXPECT_EQ(Layer_ScriptInstance(), script);  // one is enough
  // Clears the shared script instance pointer but does not free the instance, so the test still
  // has to dispose of it.
  Room_TeardownLayerElements();
  EXPECT_EQ(Layer_ScriptInstance(), nullptr);
  End(room);
  // Added by hand so that TearDown frees it with the instances collected by the hook.
  g_Detached.push_back(script);
}

TEST_F(RoomLayersTest, RevisitsReuseThePools) {
  ASSERT_TRUE(Load({RoomWithEveryLayerType()}));
  // Sums the records newly built by pools 1 to 11. Taking a returned record from a pool should
  // leave the total unchanged.
  auto built = [] {
    int64_t n = 0;
    for (int p = 1; p <= 11; ++p) n += LayerPools_Stats(p).built;
    return n;
  };
  // The first visit fills the pools to what this room needs, so the baseline is taken after it and
  // not after the load.
  End(Start(0));
  const int64_t after = built();
  for (int i = 0; i < 10; ++i) {
    CRoom* room = Start(0);
    Room_BindLayerElements();
    Room_TeardownLayerElements();
    End(room);
  }
  // A single record lost per visit would raise the total over the ten rounds.
  EXPECT_EQ(built(), after);
}

TEST_F(RoomLayersTest, IdsGivenTwiceLeaveNoMapEntryOnAPooledRecord) {
  Object_Define(0, "obj");
  tools::RoomSpec r;
  tools::RoomLayerSpec a, b;
  // Both layers claim id 5, and instance 100001 is listed twice in A and once in B, so each map
  // gets several candidates for one key.
  a.id = b.id = 5;
  a.name = "A";
  b.name = "B";
  a.instances = {100001, 100001};
  b.instances = {100001};
  r.layers = {a, b};
  r.instances.resize(1);
  ASSERT_TRUE(Load({r}));
  // The second round runs on records the first one returned to the pools, where a map entry left
  // behind would point at a record now in other use.
  for (int round = 0; round < 2; ++round) {
    CRoom* room = Start(0);
    Room_BindLayerElements();
    RoomLayers* rl = Room_Layers(room);
    CLayer* found = Room_FindLayer(room, 5);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, 5);
    Room_DestroyLayer(room, 5);
    // Two layers carry the id, so one call per layer is needed.
    Room_DestroyLayer(room, 5);
    Room_TeardownLayerElements();
    Room_ClearLayers(room);
    // The maps are read after the layers are cleared but before End, while rl still belongs to a
    // live room.
    EXPECT_EQ(rl->layerMap.count(), 0);
    EXPECT_EQ(rl->elementMap.count(), 0);
    EXPECT_EQ(rl->instanceMap.count(), 0);
    End(room);
  }
}

}  // namespace
