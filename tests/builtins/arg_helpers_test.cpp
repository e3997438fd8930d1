// The shared argument getters over small tables: layers of the running room and of a target room
// that is not running, sprites, particle-system assets and time-source units, each misuse with the
// running built-in's name (or "Unknown Function").
#include "particle/arg_helpers.h"
#include "builtins_test_util.h"
#include "instance/world.h"
#include "particle/particle.h"
#include "room/layers.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "sprite/sprite.h"

namespace btest {
namespace {

// Packs a typed reference with the type in the upper 32 bits and the index in the lower 32. Both
// go through uint32_t first, so a negative index cannot spread its sign bits over the type. Type
// 0x8000006 with index 5 gives 0x0800000600000005.
Val Ref(int32_t type, int32_t index) {
  RValue r;
  r.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
  r.flags = 0;
  r.kind = VALUE_REF;
  return Val(r);
}

// The tests call the getters directly rather than through Call, which would put its own entry in
// place of running and clear it afterwards. The room is a member, so the global pointer to it has
// to be cleared before the fixture goes away.
class ArgHelpersTest : public BuiltinsTest {
 protected:
  CRoom room;
  const vm::BuiltinFunction running{"part_system_create_layer", nullptr, -1};

  void SetUp() override {
    BuiltinsTest::SetUp();
    RoomSeam_Reset();
    Room_Current() = &room;
    Layer_SetIdCounters(0, 0, 0);
    Layer_TargetRoom() = -1;
    LayerPools_Init();
    vm::Builtin_SetCurrent(&running);
  }
  void TearDown() override {
    vm::Builtin_SetCurrent(nullptr);
    Layer_TargetRoom() = -1;
    Room_Current() = nullptr;
    RoomSeam_Reset();
    RoomTable_Free();
    Sprite_FreeAll();
    ParticleAssets_Free();
    BuiltinsTest::TearDown();
  }
};

// Names match without regard to case, so "BACK" fits both layers and the one created first is
// returned. A number or a typed reference selects by id instead.
TEST_F(ArgHelpersTest, LayersByNameAndId) {
  CLayer* first = Room_CreateLayer(&room, 0, "Back", kLayerKindRoom);
  CLayer* second = Room_CreateLayer(&room, 0, "back", kLayerKindRoom);
  ASSERT_TRUE(first && second);
  Val args[] = {Str("BACK"), Num(second->id), Num(999), Str("front"), Ref(0x8000006, first->id)};
  EXPECT_EQ(GetArgLayer(&args[0].v, 0), first);
  EXPECT_EQ(GetArgLayer(&args[1].v, 0), second);
  EXPECT_EQ(GetArgLayer(&args[4].v, 0), first);
  EXPECT_TRUE(g_Errors.empty());

  // The getter takes a zero-based index while the message counts from one, so index 2 is reported
  // as argument 3.
  EXPECT_EQ(GetArgLayer(&args[0].v, 2), nullptr);
  EXPECT_EQ(LastError(), "part_system_create_layer invalid argument 3 layer ID (999) does not exist");
  EXPECT_EQ(GetArgLayer(&args[0].v, 3), nullptr);
  EXPECT_EQ(LastError(), "part_system_create_layer invalid argument 4 layer name (front) does not exist");
  // With no current built-in the message falls back to a fixed name, and the lookup itself still
  // works.
  vm::Builtin_SetCurrent(nullptr);
  EXPECT_EQ(GetArgLayer(&args[0].v, 2), nullptr);
  EXPECT_EQ(LastError(), "Unknown Function invalid argument 3 layer ID (999) does not exist");
}

TEST_F(ArgHelpersTest, TargetRoomNotRunningIsSearchedInItsAsset) {
  Room_CreateLayer(&room, 0, "Current", kLayerKindRoom);
  const int32_t index = Room_Add();
  CRoom* asset = RoomTable_GetRoom(index);
  ASSERT_NE(asset, nullptr);
  CLayer* there = Room_CreateLayer(asset, 0, "Elsewhere", kLayerKindRoom);
  // From here the getter searches the target room's asset and no longer finds layers of the
  // running room. Setting the target to -1 below switches back.
  Layer_TargetRoom() = index;
  Val args[] = {Str("elsewhere"), Str("Current")};
  EXPECT_EQ(GetArgLayer(&args[0].v, 0), there);
  EXPECT_EQ(GetArgLayer(&args[0].v, 1), nullptr);
  Layer_TargetRoom() = -1;
  EXPECT_NE(GetArgLayer(&args[0].v, 1), nullptr);
}

// This getter takes no index: it reads the fifth cell, which is why four fillers come before the
// unit.
TEST_F(ArgHelpersTest, TimeSourceUnits) {
  for (double unit : {0.0, 1.0}) {
    Val args[] = {Num(0), Num(0), Num(0), Num(0), Num(unit)};
    EXPECT_EQ(GetArgTimeSourceUnit(&args[0].v), int32_t(unit));
  }
  EXPECT_TRUE(g_Errors.empty());
  for (double unit : {-1.0, 2.0}) {
    Val args[] = {Num(0), Num(0), Num(0), Num(0), Num(unit)};
    g_Errors.clear();
    // A bad unit is reported but still handed back unchanged, so a caller cannot detect the
    // failure from the result.
    EXPECT_EQ(GetArgTimeSourceUnit(&args[0].v), int32_t(unit));
    EXPECT_EQ(LastError(), "part_system_create_layer invalid argument 5 expecting a time source unit");
  }
}

TEST_F(ArgHelpersTest, SpritesAndParticleSystems) {
  // One sprite gives index 0 as the only valid one; index 1 equals the count, so it is reported
  // and still returned.
  Sprite_AddNew();
  Val args[] = {Num(0), Num(0), Num(1), Num(-1)};
  EXPECT_EQ(GetArgSpriteChecked(&args[0].v), 0);
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_EQ(GetArgSpriteChecked(&args[1].v), 1);
  EXPECT_EQ(LastError(), "part_system_create_layer argument 2 invalid reference to (sprite) - requested 1 max is 1");

  // Slot 0 is empty and slot 1 holds an asset. Index 1 therefore resolves, and index 0 is reported
  // although it lies inside the table.
  ParticleSystemAssets() = {nullptr, new CParticleSystemAsset{}};
  g_Errors.clear();
  EXPECT_EQ(GetArgParticleSystemResource(&args[0].v, 2, false, false), 1);
  // With the third argument true, -1 passes through as a value without any error.
  EXPECT_EQ(GetArgParticleSystemResource(&args[0].v, 3, true, false), -1);
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_EQ(GetArgParticleSystemResource(&args[0].v, 0, false, false), 0);
  EXPECT_EQ(LastError(),
            "part_system_create_layer argument 1 invalid reference to (particle_system_resource) - requested 0");
  // A wrong kind is -1: reported unless quiet.
  Val undef[] = {Undef()};
  g_Errors.clear();
  EXPECT_EQ(GetArgParticleSystemResource(&undef[0].v, 0, true, true), -1);
  EXPECT_TRUE(g_Errors.empty());
}

}  // namespace
}  // namespace btest
