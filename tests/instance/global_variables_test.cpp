/*
 * Tests the game-wide built-in variables through the same lookup, read and write calls for each:
 * Variable_BuiltIn_Find turns a name into a slot, then Variable_BuiltIn_Get or
 * Variable_BuiltIn_Set works on it. The helpers in GlobalVarTest wrap those calls and take care of
 * freeing strings. Tests that need a room or a running script point a global at a local object,
 * and must clear that pointer before the test body ends.
 */
#include <cmath>
#include <string>

#include "core/debug_output.h"
#include "core/files.h"
#include "core/timing.h"
#include "instance_fixture.h"
#include "vm/bytecode.h"
#include "vm/vm_internal.h"

namespace {

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

std::string g_debugOut;
void Sink(OutputChannel ch, const char* text) {
  // Text on other channels is dropped, so the exact match on the transition message is not
  // disturbed by it.
  if (ch == OutputChannel::Debug) g_debugOut += text;
}

class GlobalVarTest : public InstanceTest {
 protected:
  // The cell starts as undefined, so a read that writes nothing hands back undefined. Pass false
  // for ok when the read is expected to fail.
  RValue Get(const char* name, int32_t index = vm::kNoArrayIndex, bool ok = true) {
    RValue c;
    RValue_SetUndefined(&c);
    const int32_t slot = vm::Variable_BuiltIn_Find(name);
    EXPECT_GE(slot, 0) << name;
    EXPECT_EQ(vm::Variable_BuiltIn_Get(nullptr, slot, index, &c), ok) << name;
    return c;
  }
  double GetN(const char* name, int32_t index = vm::kNoArrayIndex) {
    RValue c = Get(name, index);
    EXPECT_EQ(RValue_GetKind(&c), VALUE_REAL) << name;
    return c.val;
  }
  std::string GetS(const char* name) {
    RValue c = Get(name);
    EXPECT_EQ(RValue_GetKind(&c), VALUE_STRING) << name;
    // The text is copied before the cell is freed, and null text becomes an empty string.
    std::string s = RValue_GetStringText(&c) ? RValue_GetStringText(&c) : "";
    RValue_Free(&c);
    return s;
  }
  // Frees the value after the write, so callers such as SetS do not free theirs.
  bool Set(const char* name, RValue v, int32_t index = vm::kNoArrayIndex) {
    const bool ok = vm::Variable_BuiltIn_Set(nullptr, vm::Variable_BuiltIn_Find(name), index, &v);
    RValue_Free(&v);
    return ok;
  }
  bool SetS(const char* name, const std::string& s) {
    RValue v;
    InitValueString(&v, s.c_str());
    return Set(name, v);
  }
};

}  // namespace

TEST_F(GlobalVarTest, RoomSpeed) {
  const double old = Timing_GetFixedFrameRate();
  // 0.4 is refused although it is above zero, while 0.6 passes and is read back unrounded.
  EXPECT_FALSE(Set("room_speed", Num(0.4)));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Trying to set the room speed to a value <= 0.");
  EXPECT_TRUE(Set("room_speed", Num(0.6)));
  EXPECT_EQ(GetN("room_speed"), 0.6);
  Timing_SetFixedFrameRate(old);
}

TEST_F(GlobalVarTest, ViewsAndRoom) {
  // These reads run before a room is set and fix the fallbacks: -1 for most, 0 for view_camera,
  // and a reference holding -4 for instance_id.
  EXPECT_EQ(GetN("view_xview", 0), -1);
  EXPECT_EQ(GetN("view_camera", 0), 0);
  EXPECT_EQ(GetN("room_width"), -1);
  EXPECT_EQ(GetN("instance_count"), -1);
  RValue id = Get("instance_id", 0);
  EXPECT_EQ(RValue_GetKind(&id), VALUE_REF);
  EXPECT_EQ(int32_t(id.v64), -4);
  CRoom room;
  Room_Current() = &room;
  Set("view_xview", Num(12), 3);
  EXPECT_EQ(GetN("view_xview", 3), 12);
  // A view number outside 0..7 means view 0, for reads and writes alike.
  Set("view_xview", Num(99), 9);
  EXPECT_EQ(room.views[0].xview, 99);
  room.views[0].xview = 5;
  EXPECT_EQ(GetN("view_xview", 9), 5);
  Set("view_wport", Num(321), -1);
  EXPECT_EQ(room.views[0].wport, 321);
  // Writing without an index also reaches view 0.
  Set("view_visible", Num(1), vm::kNoArrayIndex);
  EXPECT_TRUE(room.views[0].visible);
  // 8 is the first index past the range. View 7 keeping its -1 shows that the index is not clamped
  // to the last view.
  Set("view_camera", Num(4), 8);
  EXPECT_EQ(room.views[0].camera, 4);
  EXPECT_EQ(room.views[7].camera, -1);
  // A current room without instances still gives -4.
  id = Get("instance_id", 0);
  EXPECT_EQ(int32_t(id.v64), -4);
  CInstance* i = Make(100003, -1, 0, 0, &room);
  id = Get("instance_id", 0);
  EXPECT_EQ(int32_t(id.v64), i->id);
  EXPECT_EQ(GetN("instance_count"), 1);
  RValue cap;
  InitValueString(&cap, "hi");
  Set("room_caption", cap);
  EXPECT_EQ(GetS("room_caption"), "hi");
  // The room is a local, so the global pointer has to be cleared before it goes out of scope;
  // TearDown runs later than that.
  Room_Current() = nullptr;
}

TEST_F(GlobalVarTest, LivesAndHealthEvents) {
  CRoom room;
  Room_Current() = &room;
  CInstance* a = Make(100001, -1, 0, 0, &room);
  Make(100002, -1, 0, 0, &room)->iflags |= kInstDeactivated;
  Make(100003, -1, 0, 0, &room);
  // Lives must first be above zero, because the event fires on the step from above zero to zero or
  // below. Two calls follow for three instances, as the deactivated one is skipped.
  Set("lives", Num(1));
  Set("lives", Num(0));
  ASSERT_EQ(Event_Calls().size(), 2u);
  EXPECT_EQ(Event_Calls()[0].instance, a);
  EXPECT_EQ(Event_Calls()[0].type, 7);
  EXPECT_EQ(Event_Calls()[0].number, 6);
  Event_Calls().clear();
  // Going from 0 to -1 does not cross zero again, and 3 to 2 stays above it, so no event fires.
  Set("lives", Num(-1));
  Set("lives", Num(3));
  Set("lives", Num(2));
  EXPECT_TRUE(Event_Calls().empty());
  // A fraction counts as above zero, so 0.5 to 0 fires the health event, number 9.
  Set("health", Num(0.5));
  Set("health", Num(0));
  ASSERT_EQ(Event_Calls().size(), 2u);
  EXPECT_EQ(Event_Calls()[0].number, 9);
  Event_Calls().clear();
  Set("health", Num(-10));
  EXPECT_TRUE(Event_Calls().empty());
  // A pending room change holds the events back.
  Set("health", Num(5));
  Room_PendingIndex() = 3;
  Set("health", Num(0));
  EXPECT_TRUE(Event_Calls().empty());
  Room_Current() = nullptr;
}

TEST_F(GlobalVarTest, KeyboardAndText) {
  SetS("keyboard_string", std::string(2000, 'k'));
  EXPECT_EQ(GetS("keyboard_string"), std::string(1024, 'k'));
  SetS("keyboard_string", "h\xC3\xA9llo");
  EXPECT_EQ(GetS("keyboard_string"), "h\xC3\xA9llo");
  SetS("keyboard_string", std::string("ab\xE2\x82", 4));  // cut sequence: no crash, no over-read
  // Only the two whole characters are checked; what becomes of the cut tail is left open.
  EXPECT_EQ(GetS("keyboard_string").substr(0, 2), "ab");
  SetS("keyboard_lastchar", "\xC3\xA9z");
  // The first character is kept, not the first byte: here it takes two bytes, and the z is
  // dropped.
  EXPECT_EQ(GetS("keyboard_lastchar"), "\xC3\xA9");
  // 300 becomes 0 and is not wrapped to its low byte, which would be 44.
  Set("keyboard_key", Num(300));
  EXPECT_EQ(GetN("keyboard_key"), 0);
  for (auto [v, want] : {std::pair{0.0, 0.0}, {6.0, 0.0}, {3.0, 3.0}}) {
    Set("mouse_button", Num(v));
    EXPECT_EQ(GetN("mouse_button"), want) << v;
  }
}

TEST_F(GlobalVarTest, ScoreTransitionCaptions) {
  // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  Set("score", Num(2.5));
  EXPECT_EQ(GetN("score"), 2);
  Set("score", Num(3.5));
  EXPECT_EQ(GetN("score"), 4);
  g_debugOut.clear();
  OutputSinkFn old = Output_SetSink(&Sink);
  Set("transition_kind", Num(5));
  Output_SetSink(old);
  EXPECT_EQ(GetN("transition_kind"), 0);
  EXPECT_EQ(g_debugOut,
            "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
  EXPECT_EQ(GetS("caption_health"), "Health: ");
  // A number written to a caption is stored as text, so it reads back as a string.
  Set("caption_score", Num(12));
  EXPECT_EQ(GetS("caption_score"), "12");
  SetS("caption_score", "Pts: ");
  EXPECT_EQ(GetS("caption_score"), "Pts: ");
  SetS("error_last", "mine");
  EXPECT_EQ(GetS("error_last"), "mine");
}

TEST_F(GlobalVarTest, Arguments) {
  RValue args[2] = {Num(1), Num(2)};
  // The arguments of the running context's frame.
  vm::VMExecContext running;
  running.args = args;
  running.argCount = 2;
  vm::g_VM.current = &running;
  EXPECT_EQ(GetN("argument1"), 2);
  // Reading a numbered argument past the two supplied succeeds with undefined, whereas the indexed
  // form below fails and reports an error.
  EXPECT_EQ(RValue_GetKind(&(const RValue&)Get("argument3")), VALUE_UNDEFINED);
  EXPECT_EQ(GetN("argument", 0), 1);
  Get("argument", 3, false);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "illegal access of argument, argument is not provided to script");
  Set("argument", Num(7), 1);
  EXPECT_EQ(args[1].val, 7);
  Set("argument", Num(9), 20);  // outside 0..15: argument 0
  EXPECT_EQ(args[0].val, 9);
  Set("argument", Num(5), 15);  // beyond the frame's cells: nothing written
  EXPECT_EQ(args[0].val, 9);
  EXPECT_EQ(args[1].val, 7);
  // The context and its argument cells are locals, so the pointer must not outlive this body.
  vm::g_VM.current = nullptr;
}

TEST_F(GlobalVarTest, Folders) {
  GameState_SetWorkingDirectory("/games/x/data.win");
  EXPECT_EQ(GetS("working_directory"), "/games/x/");
  // A path without a slash has no folder part, which leaves just "/".
  GameState_SetWorkingDirectory("data.win");
  EXPECT_EQ(GetS("working_directory"), "/");
  Game_State().programDirectory = "/opt/game";
  EXPECT_EQ(GetS("program_directory"), "/opt/game/");
  EXPECT_EQ(RValue_GetKind(&(const RValue&)Get("cache_directory")), VALUE_UNDEFINED);  // no project name
  // The check is skipped where no temporary folder is available.
  if (TempDir_Get()) {
    const std::string t = GetS("temp_directory");
    EXPECT_EQ(t.back(), '/');
  }
}
