// Room record life, the ROOM reader over files from the writer, room copies and saved records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "buffer/buffer.h"
#include "core/memory_manager.h"
#include "gfx/camera.h"
#include "instance/instance.h"
#include "instance/instance_fixture.h"
#include "room/layers.h"
#include "physics/physics.h"
#include "room/layer_pools.h"
#include "room/room.h"
#include "room/room_animation.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "room_writer.h"
#include "sequence/keyframe.h"
#include "sequence/sequence.h"
#include "sequence/track.h"
#include "vm/code.h"

namespace {

// Filled by the onDetached hook as rooms let instances go. Tests count its entries to see which
// instances a room gave up, and TearDown frees them.
std::vector<CInstance*> g_Detached;
void Collected(CInstance* inst) { g_Detached.push_back(inst); }

// Load and ReadRoomChunk fill the room table from a written file, and StartRoom and EndRoom
// bracket a running copy. Tests of the record alone skip both and use a CRoom on the stack.
class RoomTest : public InstanceTest {
 protected:
  std::vector<uint8_t> image_;

  // The camera search start is global and moves as rooms are read, so it is set back to 0 along
  // with the cameras.
  void SetUp() override {
    InstanceTest::SetUp();
    Room_ResetGlobals(true);
    Room_Globals().onDetached = Collected;
    Cameras().DestroyAll();
    Cameras().firstFreeSearch = 0;
  }
  // The table and cameras go before the collected instances are freed. The hook is removed after
  // that, so it is not left set for tests outside this fixture.
  void TearDown() override {
    RoomTable_Free();
    vm::Code_TableFree();
    Cameras().DestroyAll();
    Room_Current() = nullptr;
    for (CInstance* i : g_Detached) i->Free(false);
    g_Detached.clear();
    Room_Globals().onDetached = nullptr;
    Room_ResetGlobals(true);
    RoomSeam_Reset();
    InstanceTest::TearDown();
  }

  // Builds a file with a ROOM chunk and reads it.
  bool Load(const std::vector<tools::RoomSpec>& rooms, int32_t formatVersion = 17, std::string* error = nullptr) {
    tools::DataFileWriter w;
    tools::WriteRoomChunk(w, rooms);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    EXPECT_TRUE(r) << r.error;
    image_ = r.bytes;
    return ReadRoomChunk(formatVersion, error);
  }
  // Kept apart from Load so a test can damage image_ and read it again without writing a new file.
  // Returns false both for a refused chunk and for a file without one.
  bool ReadRoomChunk(int32_t formatVersion, std::string* error) {
    for (size_t at = 8; at + 8 <= image_.size();) {
      uint32_t len;
      std::memcpy(&len, &image_[at + 4], 4);
      if (std::memcmp(&image_[at], "ROOM", 4) == 0) {
        RoomLoadInfo info{image_.data(), image_.size(), formatVersion, false};
        std::string e;
        const bool ok = Room_ReadChunk(&image_[at + 8], len, info, error ? error : &e);
        return ok;
      }
      at += 8 + len;
    }
    return false;
  }
  // The room is made current before the copy. The caller owns it and hands it back to EndRoom,
  // which clears it before deleting it.
  CRoom* StartRoom(int32_t index) {
    auto* room = new CRoom;
    Room_Init(room);
    Room_Current() = room;
    Room_CopyFrom(room, RoomTable_GetRoom(index), true);
    return room;
  }
  void EndRoom(CRoom* room) {
    Room_Clear(room);
    delete room;
    Room_Current() = nullptr;
  }
};

TEST_F(RoomTest, FreshRecordDefaults) {
  CRoom room;
  // A value other than the default, so the check for 640 shows that Room_Init overwrites what was
  // there.
  room.width = 5;
  Room_Init(&room);
  EXPECT_EQ(room.speed, 30);
  EXPECT_EQ(room.width, 640);
  EXPECT_EQ(room.height, 480);
  for (const CView& v : room.views) {
    EXPECT_FALSE(v.visible);
    EXPECT_EQ(v.wview, 640);
    EXPECT_EQ(v.hview, 480);
    EXPECT_EQ(v.hborder, 32);
    EXPECT_EQ(v.vborder, 32);
    EXPECT_EQ(v.hspeed, -1);
    EXPECT_EQ(v.vspeed, -1);
    // In views, -1 stands for no object to follow and no camera.
    EXPECT_EQ(v.object, -1);
    EXPECT_EQ(v.camera, -1);
  }
  Room_Clear(&room);
}

TEST_F(RoomTest, ReaderTableAndNames) {
  std::vector<tools::RoomSpec> rooms(10);
  for (int i = 0; i < 10; ++i) rooms[size_t(i)].name = "r" + std::to_string(i);
  // The empty entry keeps its place in the table: index 3 has no room, and the rooms after it keep
  // their numbers.
  rooms[3].null_entry = true;
  rooms[1].views.resize(9);  // more than 8: the first 8 are read
  rooms[1].views[0].visible = true;
  rooms[1].views[0].x = 10;
  rooms[1].flags = 1;
  // Old-style backgrounds are reported as an error, yet the room still loads, which is why the
  // Load below is expected to succeed.
  rooms[2].backgrounds = 1;
  ASSERT_TRUE(Load(rooms));
  EXPECT_FALSE(Room_Exists(3));
  // A gap in the table and an index past its end give the same placeholder name, so callers get
  // printable text in both cases.
  EXPECT_STREQ(Room_GetName(3), "<undefined>");
  EXPECT_STREQ(Room_GetName(99), "<undefined>");
  EXPECT_STREQ(Room_GetName(2), "r2");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Background found"), std::string::npos);
  CRoom* r1 = RoomTable_GetRoom(1);
  EXPECT_TRUE(r1->viewsEnabled);
  EXPECT_TRUE(r1->clearDisplayBuffer);
  // The reader gives each of the eight views a camera, including those that are not visible, and
  // copies the view position into it: view 0 has x = 10, and its camera should too.
  for (const CView& v : r1->views) {
    CCamera* cam = Cameras().GetCamera(v.camera);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->viewX, v.xview);
  }
  EXPECT_EQ(Cameras().firstFreeSearch, Cameras().lastFound);
  // New rooms go at the end, at 10 after the ten file entries; the gap at 3 is not reused.
  EXPECT_EQ(Room_Add(), 10);
  EXPECT_EQ(Room_Add(), 11);
  EXPECT_EQ(Room_Add(), 12);
  EXPECT_STREQ(Room_GetName(12), "__newroom12");
  // Duplicating an empty entry returns -1 and adds nothing, so the count stays at 10 + 3 = 13.
  EXPECT_EQ(Room_Duplicate(3), -1);
  EXPECT_EQ(RoomTable_Count(), 13);
  EXPECT_EQ(Room_Duplicate(1), 13);
  // The duplicate is named after its own index and does not take over "r1".
  EXPECT_STREQ(Room_GetName(13), "__newroom13");
}

TEST_F(RoomTest, EntryVersionsAndCreationOrder) {
  std::vector<tools::RoomSpec> rooms(2);
  // Both rooms are written with the same order list, but the reader takes it from entries of
  // version 4 and leaves it empty for version 3.
  rooms[0].version = 3;
  rooms[0].creation_order = {5, 6};
  rooms[1].version = 4;
  rooms[1].creation_order = {5, 6};
  ASSERT_TRUE(Load(rooms));
  EXPECT_TRUE(RoomTable_GetRoom(0)->creationOrder.empty());
  EXPECT_EQ(RoomTable_GetRoom(1)->creationOrder, (std::vector<uint32_t>{5, 6}));
  // A room without instances has a null record list rather than an empty one, so users of this
  // pointer must test it first.
  EXPECT_EQ(RoomTable_GetRoom(0)->instanceRecords, nullptr);
}

TEST_F(RoomTest, HostileChunksAreRefused) {
  std::vector<tools::RoomSpec> rooms(2);
  // Gives room 1 a real instances list whose count can be damaged further down.
  rooms[1].instances.resize(2);
  ASSERT_TRUE(Load(rooms));
  RoomTable_Free();
  const std::vector<uint8_t> good = image_;
  // Find the ROOM body and damage one entry offset, then a list count.
  size_t body = 0;
  for (size_t at = 8; at + 8 <= image_.size();) {
    uint32_t len;
    std::memcpy(&len, &image_[at + 4], 4);
    if (std::memcmp(&image_[at], "ROOM", 4) == 0) body = at + 8;
    at += 8 + len;
  }
  ASSERT_NE(body, 0u);
  // An offset of size - 10 lies inside the file but leaves ten bytes for the entry, so checking
  // the start alone is not enough. A count of 1000000 would need 4000000 bytes of offsets.
  struct Case {
    size_t at;
    uint32_t value;
  } cases[] = {
      {body + 4, uint32_t(image_.size() - 10)},  // entry runs past the image
      {body, 1000000},                           // count larger than the chunk
  };
  for (const Case& c : cases) {
    image_ = good;
    std::memcpy(&image_[c.at], &c.value, 4);
    std::string error;
    EXPECT_FALSE(ReadRoomChunk(17, &error));
    EXPECT_NE(error.find("ROOM"), std::string::npos);
    // Nothing of a refused chunk may stay in the table, not even rooms that could have been read.
    EXPECT_EQ(RoomTable_Count(), 0);
  }
  // The instances list count of room 1 made huge.
  image_ = good;
  uint32_t entry;
  // The count sits at body and the offset of room 0 at body + 4, so body + 8 is room 1.
  std::memcpy(&entry, &image_[body + 8], 4);
  uint32_t list;
  std::memcpy(&list, &image_[entry + 48], 4);
  // Times four bytes per offset this is 0x100000000, which wraps to 0 in 32 bits. A bounds check
  // done in 32-bit arithmetic would let it through.
  const uint32_t huge = 0x40000000;
  std::memcpy(&image_[list], &huge, 4);
  std::string error;
  EXPECT_FALSE(ReadRoomChunk(17, &error));
  EXPECT_NE(error.find("instances list"), std::string::npos);
}

TEST_F(RoomTest, FirstCopyUsesResourceOrderLaterCopiesRecordOrder) {
  Object_Define(0, "obj");
  std::vector<tools::RoomSpec> rooms(1);
  rooms[0].instances.resize(3);
  for (uint32_t i = 0; i < 3; ++i) rooms[0].instances[i].id = 100001 + i;
  // Placed on the second record, 100002, which tells the two orders apart below.
  rooms[0].instances[1].angle = std::numeric_limits<float>::quiet_NaN();
  rooms[0].creation_order = {100003, 100001, 100002};
  ASSERT_TRUE(Load(rooms));
  CRoom* first = StartRoom(0);
  // The first copy takes over the order list stored with the room, here 100003 first.
  EXPECT_EQ(first->creationOrder, (std::vector<uint32_t>{100003, 100001, 100002}));
  ASSERT_EQ(first->active.size(), 3u);
  // active[1] is the record with the NaN angle, 100002, although the creation order puts it last.
  // The active list therefore follows the records, not the creation order. The NaN is reported but
  // still stored.
  EXPECT_TRUE(std::isnan(first->active[1]->image_angle));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Attempting to set image angle to NaN"), std::string::npos);
  EndRoom(first);
  CRoom* second = StartRoom(0);
  // The same room started again lists its instances in record order, so code must not expect the
  // stored order on a second visit.
  EXPECT_EQ(second->creationOrder, (std::vector<uint32_t>{100001, 100002, 100003}));
  EndRoom(second);
}

TEST_F(RoomTest, PersistentRecordIdCreatesNoSecondInstance) {
  Object_Define(0, "obj");
  std::vector<tools::RoomSpec> rooms(1);
  rooms[0].instances.resize(2);
  rooms[0].instances[0].id = 100001;
  rooms[0].instances[1].id = 100002;
  ASSERT_TRUE(Load(rooms));
  // Takes the id of the first record, as if the instance had been carried over from an earlier
  // visit.
  CInstance* keeper = Make(100001, 0);
  keeper->iflags |= kInstPersistent;
  // The copy should skip a record whose id is already held by a persistent instance; the flag and
  // this list are both set up here by hand.
  Room_Globals().persistentInstances.push_back(keeper);
  CRoom* room = StartRoom(0);
  ASSERT_EQ(room->active.size(), 1u);
  EXPECT_EQ(room->active[0]->id, 100002);
  // Puts the instance among the room's active ones so that Room_Clear comes across it and has to
  // leave it alone.
  room->active.push_back(keeper);
  EndRoom(room);
  // Clear left the persistent instance alive and out of the lists, with its object.
  EXPECT_EQ(keeper->object, Object_Find(0));
  EXPECT_EQ(std::count(g_Detached.begin(), g_Detached.end(), keeper), 0);
  // The list is global, so the entry is taken out before the next test.
  Room_Globals().persistentInstances.clear();
}

TEST_F(RoomTest, ClearRunsCleanUpOnlyWhereDue) {
  CRoom room;
  Room_Init(&room);
  Room_Current() = &room;
  // Makes an instance without an object, registers its id, sets the flags and files it in the
  // chosen list. Flag and list are independent, which lets the test build combinations that
  // disagree.
  auto add = [&](uint32_t flags, bool deactivated) {
    CInstance* i = CInstance::Create(Room_Globals().nextInstanceId++, -1, true, 0, 0);
    CInstance::AddToIdMap(i);
    i->iflags |= flags;
    (deactivated ? room.deactivated : room.active).push_back(i);
    return i;
  };
  CInstance* plain = add(0, false);
  add(kInstDeleted, false);
  add(kInstDeactivated, false);
  add(kInstPersistent, false);
  add(0x2000000, false);
  // Same flag as the second-last but one instance above, but kept in the deactivated list. Here
  // the event is due, whereas an instance marked deactivated while still in the active list gets
  // none.
  CInstance* deact = add(kInstDeactivated, true);
  Room_Clear(&room);
  std::vector<CInstance*> cleaned;
  for (const EventCall& c : Event_Calls())
    if (c.type == 12) cleaned.push_back(c.instance);
  EXPECT_EQ(cleaned, (std::vector<CInstance*>{plain, deact}));
  // Skipping the event does not mean keeping the instance: all six are handed to the hook,
  // including the persistent one, which is not in persistentInstances here.
  EXPECT_EQ(g_Detached.size(), 6u);
  Room_Current() = nullptr;
}

TEST_F(RoomTest, MarkedRemovalRebuildsTreesAbove250) {
  // One value on each side of the limit: 250 removals leave the trees alone and 251 rebuild them
  // once.
  for (int32_t marked : {250, 251}) {
    CRoom room;
    Room_Init(&room);
    Room_Current() = &room;
    for (int i = 0; i < 300; ++i) {
      CInstance* inst = CInstance::Create(1000 + i, -1, true, 0, 0);
      CInstance::AddToIdMap(inst);
      room.active.push_back(inst);
    }
    // Moves the last instance over, leaving 299 active and one deactivated, so that removal has to
    // go through both lists.
    CInstance* deact = room.active.back();
    room.active.pop_back();
    deact->iflags |= kInstDeactivated;
    room.deactivated.push_back(deact);
    // Marks one fewer than wanted because the deactivated instance is the last one: 249 + 1 = 250.
    for (int i = 0; i < marked - 1; ++i) room.active[size_t(i)]->iflags |= kInstDeleted;
    deact->iflags |= kInstDeleted;
    // The flags were set directly, so the running count has to be set to match; the expected
    // rebuild depends on it.
    Room_Globals().markedInstanceCount = marked;
    const int32_t before = Room_Globals().treeRebuilds;
    Room_RemoveMarkedInstances(&room, false);
    EXPECT_EQ(Room_Globals().treeRebuilds - before, marked > 250 ? 1 : 0);
    // With 250 marked, 299 - 249 = 50 stay active; with 251 it is 49.
    EXPECT_EQ(room.active.size(), size_t(299 - (marked - 1)));
    EXPECT_TRUE(room.deactivated.empty());
    EXPECT_EQ(Room_Globals().markedInstanceCount, 0);
    Room_Clear(&room);
    Room_Current() = nullptr;
  }
}

TEST_F(RoomTest, SavedRoomRecordRoundTrip) {
  CRoom room;
  Room_Init(&room);
  // Has a fraction on purpose: the record keeps whole numbers for the view position, so 10.7 comes
  // back as 10.
  room.views[0].xview = 10.7f;
  room.views[2].camera = 4;
  room.caption = "cap";
  // Instances travel as full instance state records, not just their place.
  CInstance* inst = CInstance::Create(100123, -1, false, 12, 34);
  inst->image_alpha = 0.5f;
  inst->image_blend = 0x00FF00;
  room.active.push_back(inst);
  CBuffer buffer(64, 1, 1);  // grows
  Room_Serialise(&room, &buffer);
  // Writing leaves the position at the end, so it goes back to the start before the record is
  // read.
  buffer.Seek(0, 0);
  CRoom back;
  Room_Init(&back);
  EXPECT_TRUE(Room_Deserialise(&back, &buffer, false));
  EXPECT_EQ(back.views[0].xview, 10);
  EXPECT_EQ(back.views[2].camera, 4);
  EXPECT_EQ(back.caption, "cap");
  ASSERT_EQ(back.active.size(), 1u);
  EXPECT_EQ(back.active[0]->id, 100123);
  EXPECT_EQ(back.active[0]->x, 12);
  EXPECT_EQ(back.active[0]->image_alpha, 0.5f);
  EXPECT_EQ(back.active[0]->image_blend, 0x00FF00u);
  // Truncated records stop cleanly.
  for (int32_t cut : {1, 20, 200}) {
    // Holds just the first bytes of the good record. The cuts fall at different depths, from
    // within the first few fields to further into the record.
    CBuffer part(cut, 0, 1);
    buffer.Copy(0, cut, &part, 0, false);
    CRoom r;
    Room_Init(&r);
    EXPECT_FALSE(Room_Deserialise(&r, &part, false)) << cut;
    // A room whose read failed part-way can still be cleared in the usual way.
    Room_Clear(&r);
  }
  // Added after the round trip, because saving a room with a physics world reports an error.
  room.world = new CPhysicsWorld(30, 0.1f);
  CBuffer other(64, 1, 1);
  Room_Serialise(&room, &other);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().find("ERROR: game_save unavailable for rooms using physics") != std::string::npos, true);
  Room_Clear(&room);
  Room_Clear(&back);
}

TEST_F(RoomTest, LayerAnimation) {
  CRoom room;
  Room_Init(&room);
  Room_Current() = &room;
  // Sprite 1: four frames at one a step; sprite 2 carries a looping sequence of length 10 whose
  // first track picks frames, played at 2 a step.
  static CSequence* seq = Sequence_Create();
  seq->length = 10;
  seq->loopmode = 1;
  CSequenceTrack* frames = Track_Create(kTrackSpriteFrames);
  // Two keys: image 2 from position 0 and image 6 from position 5. After its step the sprite
  // stands at position 1, in the first of them.
  for (auto [frame, image] : {std::pair{0.0f, 2}, std::pair{5.0f, 6}}) {
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<CSequenceSpriteFramesKeyframeData*>(KeyframeData_Create(kKeyframeSpriteFrames));
    d->channel = 0;
    d->imageIndex = image;
    map->Insert(0, d);
    frames->GetStore()->AddKeyframe(frame == 0, map, frame, 5);
  }
  seq->tracks.head = frames;
  // Has no captures, which works because seq is static. Sprite ids other than 1 and 2 return
  // false, meaning no timing is known.
  const auto sprites = [](int32_t sprite, RoomSpriteTiming* t) {
    if (sprite != 1 && sprite != 2) return false;
    t->frames = 4;
    t->speed = sprite == 1 ? 1.0f : 2.0f;
    t->speedType = 1;
    t->sequence = sprite == 2 ? seq : nullptr;
    return true;
  };
  CLayer* layer = Room_AddLayerAtDepth(&room, 0);
  layer->hSpeed = 2;
  auto* bg = static_cast<CLayerBackgroundElement*>(LayerElement_Alloc(kElementBackground));
  bg->background = static_cast<LayerBackgroundData*>(MemoryManager::Alloc(sizeof(LayerBackgroundData), __FILE__, __LINE__, true));
  bg->background->spriteIndex = 1;
  bg->background->speedType = 1;
  bg->background->imageSpeed = 0.5f;
  // One step adds 0.5 to 3.75; 4.25 is past the four frames and wraps to 0.25.
  bg->background->imageIndex = 3.75f;
  Room_AddElementToLayer(&room, layer, bg, false);
  auto* tm = static_cast<CLayerTilemapElement*>(LayerElement_Alloc(kElementTilemap));
  tm->tileset = 0;
  Room_AddElementToLayer(&room, layer, tm, false);
  auto* back = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(kElementSprite));
  back->spriteIndex = 1;
  back->imageIndex = 0.2f;
  // Plays backwards: 0.2 - 0.5 = -0.3, and adding the four frames gives 3.7.
  back->imageSpeed = -0.5f;
  Room_AddElementToLayer(&room, layer, back, false);
  auto* driven = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(kElementSprite));
  driven->spriteIndex = 2;
  driven->imageSpeed = 1;
  driven->sequencePosition = 9;
  Room_AddElementToLayer(&room, layer, driven, false);
  // Stands in for the sprite and tileset tables and the game speed. The setting is global, so the
  // test puts null functions back at the end.
  Room_SetAnimationSources(RoomAnimationSources{
      sprites,
      [](int32_t, RoomTileSetTiming* t) {
        t->frameLength = 100000;
        t->frames = 4;
        return true;
      },
      [] { return 60.0; }});
  Room_UpdateLayerAnimation();
  EXPECT_FLOAT_EQ(bg->background->imageIndex, 0.25f);
  EXPECT_FLOAT_EQ(back->imageIndex, 3.7f);  // below 0: one correction by the frame count
  EXPECT_FLOAT_EQ(driven->sequencePosition, 1.0f);  // 9 + 2 wraps by the loop
  EXPECT_FLOAT_EQ(driven->imageIndex, frames->EvaluateSpriteFrames(1.0f));
  // Guards the comparison above, which would also hold if both sides were -1.
  EXPECT_NE(driven->imageIndex, -1.0f);
  // A step at 60 a second lasts 1000000 / 60 units and a tile frame 100000, so one step advances
  // by 1/6 of a frame.
  EXPECT_FLOAT_EQ(tm->frame, 1.0f / 6.0f);
  EXPECT_EQ(layer->xOffset, 2);
  for (int i = 0; i < 23; ++i) Room_UpdateLayerAnimation();
  // The sum of 24 float additions may fall slightly short of 4 or wrap to just over 0, so both
  // ends are accepted.
  EXPECT_TRUE(tm->frame < 1e-3f || tm->frame > 4 - 1e-3f) << tm->frame;  // 24 steps: 4 frames, wrapped
  // A layer of instance elements alone is skipped while it stays so; an element added later (at
  // the head or behind the instances) animates from the next step on.
  CLayer* crowd = Room_AddLayerAtDepth(&room, 10);
  crowd->vSpeed = 1;
  for (int i = 0; i < 3; ++i)
    Room_AddElementToLayer(&room, crowd, LayerElement_Alloc(kElementInstance), false);
  Room_UpdateLayerAnimation();
  Room_UpdateLayerAnimation();
  // Skipping the elements must not skip the layer: it still scrolls by 1 in each of the two steps.
  EXPECT_EQ(crowd->yOffset, 2);
  auto* late = static_cast<CLayerSpriteElement*>(LayerElement_Alloc(kElementSprite));
  late->spriteIndex = 1;
  late->imageSpeed = 1;
  Room_AddElementToLayer(&room, crowd, late, false);
  Room_UpdateLayerAnimation();
  // One step at speed 1 from image 0. A skip decision that was not renewed when the element was
  // added would leave it at 0.
  EXPECT_FLOAT_EQ(late->imageIndex, 1.0f);
  EXPECT_EQ(crowd->yOffset, 3);
  Room_SetAnimationSources(RoomAnimationSources{nullptr, nullptr, nullptr});
  Room_Clear(&room);
  Room_Current() = nullptr;
}

TEST_F(RoomTest, CopyGivesViewsTheirOwnCameras) {
  std::vector<tools::RoomSpec> rooms(1);
  rooms[0].views.resize(2);
  rooms[0].views[0].follow = 7;
  ASSERT_TRUE(Load(rooms));
  CRoom* res = RoomTable_GetRoom(0);
  // The copy must not carry a dead id along: the running view ends up with -1.
  res->views[1].camera = 999;  // names no camera
  CRoom* room = StartRoom(0);
  CCamera* copy = Cameras().GetCamera(room->views[0].camera);
  ASSERT_NE(copy, nullptr);
  // The running room moves its own camera, so changes made in play do not reach the one belonging
  // to the table entry.
  EXPECT_NE(copy->id, res->views[0].camera);
  EXPECT_EQ(copy->target, 7);
  EXPECT_TRUE(copy->ownedByRoom);
  EXPECT_EQ(room->views[1].camera, -1);
  // Views disabled: no record stays in use.
  room->views[0].visible = true;
  room->viewsEnabled = true;
  Room_UpdateViewCameras();
  EXPECT_EQ(View_Info().count, 1);
  room->viewsEnabled = false;
  Room_UpdateViewCameras();
  EXPECT_EQ(View_Info().count, 0);
  // Saved first, because the copy pointer is no longer valid once the room cameras are destroyed.
  const int32_t copyId = copy->id;
  Cameras().DestroyRoomCameras();
  EXPECT_EQ(Cameras().GetCamera(copyId), nullptr);
  // The table entry's camera is not owned by a room in play and has to survive for later visits.
  EXPECT_NE(Cameras().GetCamera(res->views[0].camera), nullptr);
  EndRoom(room);
}

TEST_F(RoomTest, InstanceRecordsBeforeTheFirstCopyJoinTheCreationOrder) {
  std::vector<tools::RoomSpec> rooms(2);
  ASSERT_TRUE(Load(rooms));
  RoomTable_SetFirstRoom(1);
  // Joins the creation order because room 1 is the first room and has not been copied yet. The
  // same call on room 0 adds a record but leaves the order empty.
  const int32_t a = Room_AddInstanceRecord(RoomTable_GetRoom(1), 0, 3.7, 4.2);
  Room_AddInstanceRecord(RoomTable_GetRoom(0), 0, 0, 0);
  EXPECT_EQ(RoomTable_GetRoom(1)->creationOrder, (std::vector<uint32_t>{uint32_t(a)}));
  EXPECT_TRUE(RoomTable_GetRoom(0)->creationOrder.empty());
  const RoomInstanceRecord& r = RoomTable_GetRoom(1)->instanceRecords->records[0];
  // Positions are stored as whole numbers, so 3.7 becomes 3 and is not rounded to 4.
  EXPECT_EQ(r.x, 3);
  EXPECT_EQ(r.y, 4);
  EXPECT_EQ(r.colour, 0xFFFFFFFFu);
  // A duplicate keeps its own records.
  const int32_t dup = Room_Duplicate(1);
  // Added to the source after duplicating. If the two shared their list, the duplicate would show
  // two records.
  Room_AddInstanceRecord(RoomTable_GetRoom(1), 0, 1, 1);
  EXPECT_EQ(RoomTable_GetRoom(dup)->instanceRecords->records.size(), 1u);
  // The first-room setting is global, so it goes back to none for the tests that follow.
  RoomTable_SetFirstRoom(-1);
}

}  // namespace
