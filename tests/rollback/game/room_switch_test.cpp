// A state from another player (no id list) loaded in another room: the runner switches rooms and
// every managed instance of that room is rebuilt from the state. A small game file loaded in the
// process provides the rooms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <vector>

#include "asset_writers.h"
#include "audio/frontend/audio_frontend.h"
#include "chunk_test_util.h"
#include "game_files.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/objects.h"
#include "instance/with_iterator.h"
#include "instance/world.h"
#include "rollback/game/rollback_game.h"
#include "particle/particle.h"
#include "room/room_table.h"
#include "room_writer.h"
#include "runner/game_life.h"
#include "runner/rollback_frame.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "value/gc.h"
#include "vm/exceptions.h"
#include "vm/variables.h"

namespace {

// Builds a two-room game in memory, starts it, and loads a state saved in room 0 while room 1 is
// current. Room, Inst and BuildGame turn short descriptions into the chunks of a game file, which
// SetUp loads and starts. The test then saves, switches rooms and loads without ids. Rooms,
// objects, hooks and audio are shared by the whole process, so TearDown has to put them back for
// the next test.
tools::RoomSpec Room(const char* name, std::vector<tools::RoomInstanceSpec> instances) {
  tools::RoomSpec r;
  r.name = name;
  for (const auto& i : instances) r.creation_order.push_back(i.id);
  r.instances = std::move(instances);
  return r;
}

// Sets no more than the test needs; x also serves as a mark to recognise an instance after its id
// has changed.
tools::RoomInstanceSpec Inst(uint32_t id, int32_t object, int32_t x) {
  tools::RoomInstanceSpec s;
  s.id = id;
  s.object = object;
  s.x = x;
  return s;
}

std::vector<uint8_t> BuildGame() {
  tools::DataFileWriter w;
  tools::Gen8Fields h;
  h.format_version = 15;
  h.room_order = {0, 1};
  tools::Gen8Extra extra;
  // Above the placed ids, 100001 to 100004, so numbering that goes on from here cannot repeat one
  // of them.
  extra.last_instance_id = 100100;
  tools::WriteGen8Versioned(w, h, extra);
  const tools::CodeChunksResult code =
      tools::WriteCodeChunks(w, {{"gml_nothing", "exit.i\n"}}, true, tools::VariHeader{2, 2, 1});
  EXPECT_TRUE(code.ok) << code.error;
  std::vector<tools::ObjectSpec> objects(2);
  objects[0].name = "oBall";
  objects[0].managed = true;
  objects[1].name = "oWall";
  tools::WriteObjtChunk(w, 15, objects);
  // Room r0 holds two managed balls and an unmanaged wall, r1 one managed ball, so the rooms
  // differ in what a rebuild must replace.
  tools::WriteRoomChunk(w, {Room("r0", {Inst(100001, 0, 10), Inst(100002, 0, 20), Inst(100003, 1, 30)}),
                            Room("r1", {Inst(100004, 0, 40)})});
  w.WriteStringChunk();
  return w.Finish().bytes;
}

class RollbackRoomSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);  // the game's preparation starts audio
    Rollback_InstallFrameDriver();
    chunk_test::ResetAll();
    Room_PendingIndex() = -1;
    // An exit requested by the engine becomes a thrown int, so it does not end the test process.
    vm::Exception_SetExitFunction([](int code) { throw code; });
    const auto r = chunk_test::Load(BuildGame());
    ASSERT_TRUE(r.first && r.second);
    Instance_InstallHooks();
    GameLife_InstallHooks();
    CScriptObject* global = vm::Global_Object();
    // A root that already exists is attached to this global object again; a new one is made only
    // when there is none.
    if (GC_KeepAliveRoot()) global->AddObject("@@ObjectContainer@@", GC_KeepAliveRoot(), 0);
    else GC_CreateKeepAliveRoot();
    ASSERT_TRUE(PrepareGame());
    ::Run().GameRunning = true;
    Run_Start(false);
  }
  void TearDown() override {
    GameLife_Free();
    // Cleared before the room table is freed, so it is not left pointing at a freed room.
    Room_Current() = nullptr;
    RoomTable_Free();
    Object_FreeAll();
    Room_PendingIndex() = -1;
    vm::Exception_SetExitFunction(nullptr);
    GameLife_SetHooks({});
    Lifecycle_Reset();
    Particle_DeleteAllTypesAndSystems();
    if (Audio_State().state == 1) Audio_Quit();
    Audio_ResetForRelaunch();
    Rollback_State() = RollbackState{};
    chunk_test::ResetAll();
  }
};

TEST_F(RollbackRoomSwitchTest, AStateOfAnotherRoomSwitchesAndRebuildsTheManagedInstances) {
  ASSERT_EQ(Room_CurrentIndex(), 0);
  // Two of the room's three instances, since the wall is not managed.
  ASSERT_EQ(Rollback_CollectManaged().size(), 2u);
  Rollback_State().current_frame = 3;
  uint8_t *state = nullptr, *ids = nullptr;
  int32_t size = 0, idsSize = 0;
  ASSERT_TRUE(SaveGameState(&state, &size, &ids, &idsSize));
  // The load below gets no id list, so this buffer is not needed.
  FreeGameStateBuffer(ids);

  Room_Switch(1);
  ASSERT_EQ(Room_CurrentIndex(), 1);
  // Differs from the saved 3, so the frame check after the load shows that the number came from
  // the state.
  Rollback_State().current_frame = 9;
  // Without ids no record can be matched to a living instance, so managed instances are made anew.
  ASSERT_TRUE(LoadGameState(state, size, nullptr, 0));
  FreeGameStateBuffer(state);

  EXPECT_EQ(Room_CurrentIndex(), 0);
  EXPECT_EQ(Rollback_State().current_frame, 3);
  const std::vector<CInstance*> balls = Rollback_CollectManaged();
  ASSERT_EQ(balls.size(), 2u);
  // The positions 10 and 20 show that the records were applied in their saved order.
  EXPECT_EQ(balls[0]->x, 10);
  EXPECT_EQ(balls[1]->x, 20);
  for (CInstance* b : balls) {
    EXPECT_NE(b->id, 100001);  // rebuilt, with fresh ids
    EXPECT_NE(b->id, 100002);
    EXPECT_EQ(b->object_index, 0);
  }
  // The room's own managed instances are gone; its unmanaged one stays.
  EXPECT_EQ(Instance_Find(100001), nullptr);
  EXPECT_NE(Instance_Find(100003), nullptr);
}

}  // namespace
