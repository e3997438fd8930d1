// The rules of managed instances (lock, read-only writes, soft destroys made final), player objects
// and the room-reference check of persistent instances.
#include <gtest/gtest.h>

#include <string>

#include "game_fixture.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/bytecode.h"
#include "vm/struct_runtime.h"

namespace {

// Checks the managed-object rules by what the engine leaves behind: reported errors, variable
// values, events run and debug text. The lock and destroy tests set ManagedObject_Rules() by hand
// and then call the engine. The player tests fill Rollback_State() and call
// Rollback_CreatePlayerObjects, and the last test hangs references on a persistent instance and
// runs the room check. Errors, ran and debug text pile up within a test, so they are cleared
// before a step whose count matters. SetRef stores a bare id, which lets a variable name an
// instance that does not exist.
class ManagedTest : public GameStateTest {
 protected:
  static void SetRef(CScriptObject* o, const char* name, int32_t id) {
    RValue r;
    RValue_SetRef(&r, vm::kRefInstance, id);
    o->SetVarById(Slot(name), &r);
  }
};

TEST_F(ManagedTest, TheLockReportsCreationAndRefusesWrites) {
  ManagedObject_Rules().lock = 1;
  ManagedObject_Rules().lockReason = "Managed object can't be changed during the draw event";
  CInstance* a = Ball();
  // The lock reports the creation but does not stop it: the instance is still returned.
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Unable to create managed object during draw or destroy event and before the rollback start event. "
            "Managed object can't be changed during the draw event");
  EXPECT_TRUE(Room_AddInstance(0, 0, 0) != nullptr);
  // The list was not cleared, so the second creation, made through Room_AddInstance, added its own
  // report.
  EXPECT_EQ(errors.size(), 2u);

  errors.clear();
  // Made with lock still 1, yet it adds no error: the one counted below comes from
  // Variable_SetValue_Direct.
  SetReal(a, "hp", 1);
  ManagedObject_Rules().mode = true;
  ManagedObject_Rules().lockReason = "Managed object can't be changed before the game has started";
  RValue v;
  RValue_SetReal(&v, 9);
  vm::Variable_SetValue_Direct(a, Slot("hp"), vm::kNoArrayIndex, &v);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Writing to variable 'hp' in managed object 'oBall' which is read-only. Managed object can't "
                       "be changed before the game has started");
  // Still the 1 from SetReal: the refused 9 never reached the variable.
  EXPECT_EQ(Var(a, "hp")->val, 1);
  // Only lock changes here, mode stays true, so it is the lock that decides whether the same write
  // goes through.
  ManagedObject_Rules().lock = 0;
  vm::Variable_SetValue_Direct(a, Slot("hp"), vm::kNoArrayIndex, &v);
  EXPECT_EQ(Var(a, "hp")->val, 9);
}

TEST_F(ManagedTest, ASoftDestroyBecomesFinalOnceTheConfirmedFramePassesIt) {
  ManagedObject_Rules().rollbackPlayActive = true;
  // The frame the destroys below are stamped with. They become final when confirmedFrame is
  // greater than it, not when it is equal.
  ManagedObject_Rules().softDestroyFrame = 5;
  CInstance* a = Ball();
  CInstance* b = Ball();
  ran.clear();
  Instance_Destroy(a, true, false);
  // Differs from the call above in the second argument alone, which is why event 1000 is expected
  // later for a and not for b.
  Instance_Destroy(b, false, false);
  EXPECT_TRUE(ran.empty());
  // The boundary case: 5 has not passed 5, so the removal pass must run no event and keep both
  // instances.
  ManagedObject_Rules().confirmedFrame = 5;
  Room_RemoveMarkedInstances(&room, false);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(room.active.size(), 2u);
  ManagedObject_Rules().confirmedFrame = 6;
  Room_RemoveMarkedInstances(&room, false);
  // The events held back since the destroy calls run now, instance by instance in room order.
  EXPECT_EQ(ran, (std::vector<std::pair<int32_t, int32_t>>{{a->id, 1000}, {a->id, 12000}, {b->id, 12000}}));
  EXPECT_TRUE(room.active.empty());
  EXPECT_EQ(Instance_TimedDestroyCount(), 0);
  // A second pass finds nothing left to finish, so the count stays at three.
  Room_RemoveMarkedInstances(&room, false);
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(ManagedTest, PlayerObjectsGoOnTheInstancesLayer) {
  RollbackState& rs = Rollback_State();
  rs.num_players = 2;
  rs.session_type = 1;
  rs.local_player = 0;
  rs.player_object = 0;
  // Maps each player number to the id of its instance. The -1 means none has been made yet, and
  // the call below replaces it.
  rs.player_objects = {{0, -1}, {1, -1}};
  rs.players[1] = PlayerInfo{"player 1", "", 4, "JOINED", true, "u1"};
  Room_DestroyLayer(&room, layer->id);
  // No player_layer is set, so the layer has to be found by this name, here in lower case. The
  // fixture's pointer is renewed because its old layer was just destroyed.
  layer = Room_CreateLayer(&room, 0, "instances", kLayerKindRoom);
  Rollback_CreatePlayerObjects();
  ASSERT_NE(rs.player_objects[0], -1);
  CInstance* p0 = Instance_Find(rs.player_objects[0]);
  CInstance* p1 = Instance_Find(rs.player_objects[1]);
  ASSERT_TRUE(p0 && p1);
  // Only player 1 was given a PlayerInfo above, so this name is the one made up for a local player
  // without one.
  EXPECT_STREQ(RValue_GetStringText(Var(p0, "player_name")), "local player 0");
  EXPECT_STREQ(RValue_GetStringText(Var(p1, "player_name")), "player 1");
  EXPECT_EQ(Var(p1, "player_id")->val, 1);
  // The kind is checked too, since a real 1 would pass the value check alone.
  EXPECT_EQ(RValue_GetKind(Var(p0, "player_local")), VALUE_BOOL);
  EXPECT_EQ(Var(p0, "player_local")->val, 1);
  EXPECT_EQ(Var(p1, "player_local")->val, 0);
  EXPECT_STREQ(RValue_GetStringText(Var(p0, "player_type")), "User");
  EXPECT_STREQ(RValue_GetStringText(Var(p1, "player_type")), "Guest");
  EXPECT_EQ(Var(p1, "player_avatar_sprite")->val, 4);
  EXPECT_EQ(RValue_GetKind(Var(p1, "player_prefs")), VALUE_UNDEFINED);
  EXPECT_TRUE(Ran(p0->id, 14000) && Ran(p0->id, 0));
  EXPECT_TRUE(p0->iflags & kInstCreating);
  EXPECT_NE(debug.text.find("Creating 2 player objects in room.\nCreating player object for player 0.\n"),
            std::string::npos);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ManagedTest, PlayerObjectErrors) {
  RollbackState& rs = Rollback_State();
  rs.num_players = 1;
  rs.player_objects = {{0, -1}};
  Room_DestroyLayer(&room, layer->id);
  // Neither a chosen layer nor one called Instances exists now, and the call must not fall back on
  // whatever layer there is.
  layer = Room_CreateLayer(&room, 0, "Background", kLayerKindRoom);
  Rollback_CreatePlayerObjects();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Could not get the layer to create players. You should pass layer name to the "
                       "rollback_define_player function or create Instances layer.");
  EXPECT_EQ(rs.player_objects[0], -1);

  errors.clear();
  // Differs from the layer's name in case only and must still match it.
  rs.player_layer = "background";
  Rollback_CreatePlayerObjects();  // no player object defined
  EXPECT_NE(debug.text.find("If player objects are created manually, make sure they are managed or multiplayer may "
                            "not work correctly.\n"),
            std::string::npos);
  rs.player_object = 1;  // not managed
  Rollback_CreatePlayerObjects();
  // The list was emptied before the call without a player object, so this count also shows that
  // the call reported no error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Player objects must be managed when running multiplayer games.");
  // The unmanaged object is reported, but its instance is made all the same.
  EXPECT_NE(Instance_Find(rs.player_objects[0]), nullptr);
  rs.player_object = 42;
  Rollback_CreatePlayerObjects();
  EXPECT_NE(debug.text.find("Could not find the provided player object: 42.\n"), std::string::npos);
}

TEST_F(ManagedTest, ReferencesOutsideTheRoomAreReportedOncePerVariable) {
  const std::string warning = "Warning! Object referenced in variable '";
  const std::string rest = "' does not exist in the current room. Likely caused by creating the object in a "
                           "different room. This reference will be replaced with 'undefined' in Rollback state.\n";
  CInstance* keeper = Ball();
  keeper->iflags |= kInstPersistent;
  CInstance* here = Ball();
  CInstance* plain = Ball();  // not persistent: never walked
  // Would raise the warning count to four if plain were walked, either from the room or through
  // keeper's "direct".
  SetRef(plain, "gone", 777777);
  SetRef(keeper, "gone", 777777);
  SetRef(keeper, "near", here->id);
  RValue inst;
  inst.obj = plain;
  inst.flags = 0;
  inst.kind = VALUE_OBJECT;
  keeper->SetVarById(Slot("direct"), &inst);  // instance values are not looked at
  // One array shared by two variables, holding a foreign reference and itself.
  RValue arr;
  arr.flags = 0;
  vm::Array_MakeEmpty(&arr);
  RValue foreign;
  RValue_SetRef(&foreign, vm::kRefInstance, 888888);
  vm::Array_SetElement(&arr, &foreign, nullptr, 0);
  // The array is now its own second element, so a walk that did not remember visited containers
  // would never end.
  vm::Array_SetElement(&arr, &arr, nullptr, 1);
  keeper->SetVarById(Slot("list1"), &arr);
  keeper->SetVarById(Slot("list2"), &arr);
  // Drops the local hold only; list1 and list2 still share the array.
  RValue_Free(&arr);
  // A struct whose member holds a foreign reference and the struct itself.
  RValue s;
  s.obj = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  s.flags = 0;
  s.kind = VALUE_OBJECT;
  vm::Struct_Init(&s);
  SetRef(s.obj, "inner", 999999);
  s.obj->SetVarById(Slot("loop"), &s);
  keeper->SetVarById(Slot("holder"), &s);

  debug.text.clear();
  Rollback_CheckRoomReferences();
  // One each for "gone", "inner" and the shared array. The array counts once although two
  // variables lead to it.
  EXPECT_EQ(Count(debug.text, warning), 3u) << debug.text;
  EXPECT_NE(debug.text.find(warning + "gone" + rest), std::string::npos);
  EXPECT_NE(debug.text.find(warning + "inner" + rest), std::string::npos);
  EXPECT_EQ(debug.text.find("near"), std::string::npos);
  // Either name will do, as the test does not fix which of the two variables is visited first.
  EXPECT_TRUE(debug.text.find(warning + "list1" + rest) != std::string::npos ||
              debug.text.find(warning + "list2" + rest) != std::string::npos);
}

}  // namespace
