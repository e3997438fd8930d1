// The "Resource.." group in process: registration, asset look-up, scripts and timelines, objects,
// paths and rooms over their real tables, with a recording script table where a script is needed.
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "builtins/resource/resource_builtins.h"
#include "builtins_test_util.h"
#include "instance/objects.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "file/loadsave.h"
#include "font/font.h"
#include "room/room.h"
#include "room/room_table.h"
#include "sprite/sprite.h"
#include "runner/tags.h"
#include "sequence/animation_curve.h"
#include "sequence/sequence.h"
#include "sequence/track.h"
#include "core/memory_manager.h"
#include "value/script_object.h"
#include "vm/struct_runtime.h"
#include "vm/constructor_permit.h"
#include "vm/vm.h"
#include "support/temp_dir.h"

namespace btest {
namespace {

// One script slot (id 100000) that records the arguments and the constructor permit it ran with.
struct FakeScripts {
  // The state is static because the services are plain functions without a context argument.
  // Install puts it back for each test.
  static inline std::vector<std::string> args;
  // Stays at -99 until Execute has run, so an unrun script cannot be mistaken for one that ran
  // with permit 0 or 1.
  static inline int32_t permit = -99;
  static inline int calls = 0;
  static int32_t Count() { return 2; }
  static bool Exists(int32_t id) { return id == 100000 || id == 100001; }
  static const char* Name(int32_t id) { return id == 100000 ? "f" : (id == 100001 ? "g" : "<undefined>"); }
  // Takes a slot, where Name takes an id: slot 1 belongs to id 100001. The raw name keeps its
  // lcl_Script_ prefix, Name gives the bare "g", and Find accepts both spellings.
  static const char* Raw(int32_t slot) { return slot == 0 ? "f" : (slot == 1 ? "lcl_Script_g" : nullptr); }
  static int32_t Find(const char* name) {
    if (std::strcmp(name, "f") == 0) return 100000;
    if (std::strcmp(name, "g") == 0 || std::strcmp(name, "lcl_Script_g") == 0) return 100001;
    return -1;
  }
  static bool Execute(int32_t id, void*, void*, int32_t argc, RValue* result, RValue* argv) {
    // An unknown id leaves before any state changes, so calls counts only scripts that really ran.
    if (!Exists(id)) return false;
    ++calls;
    // Has to be read during the call, because the caller puts the old permit back once the script
    // returns.
    permit = vm::VM_ConstructorPermission();
    args.clear();
    // Read only: the test's cells stay owned by the test (a real script consumes them).
    for (int32_t i = 0; i < argc; ++i) args.push_back(vm::ValueToText(&argv[i]));
    // Handing back the argument count lets a test check in one go that the result travels through
    // the calling built-in.
    RValue_SetReal(result, argc);
    return true;
  }
  static void Install() {
    ResourceScriptServices s;
    s.count = Count;
    s.exists = Exists;
    s.name = Name;
    s.rawName = Raw;
    s.findByName = Find;
    s.execute = Execute;
    ResourceBuiltins_SetScriptServices(s);
    args.clear();
    permit = -99;
    calls = 0;
  }
};

class ResourceTest : public BuiltinsTest {
 protected:
  // The tables are emptied before each test as well as after it, so indices start at 0 even if
  // something else in the process filled them earlier. Many tests rely on that, for example on
  // "__newtimeline0" or on object 0.
  void SetUp() override {
    BuiltinsTest::SetUp();
    Clear();
    FakeScripts::Install();
  }
  void TearDown() override {
    Clear();
    // An empty set of services replaces the fake one, so none of its functions stays installed
    // after the test.
    ResourceBuiltins_SetScriptServices({});
    BuiltinsTest::TearDown();
  }
  // These tables belong to the process and not to the fixture. A table that is left out here would
  // carry its entries, and so shifted indices, into the next test.
  static void Clear() {
    Object_FreeAll();
    Path_FreeAll();
    TimeLine_FreeAll();
    RoomTable_Free();
    Sprite_FreeAll();
    Font_DeleteAll();
    Font_Settings() = FontSettings();
    TagManager::Reset();
    AnimationCurve_ResetTable();
    SequenceTable_Free();
  }
  static Val Ref(int32_t type, int32_t index) {
    Val v;
    // The index goes through uint32_t, since a negative one would otherwise extend its sign into
    // the type half. Type 0x1000006 with index -1 keeps its type and has 0xFFFFFFFF below it.
    v.v.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(index));
    v.v.kind = VALUE_REF;
    return v;
  }
  static int32_t RefType(const Val& v) { return int32_t(uint64_t(v.v.v64) >> 32); }
  // The cast back to int32_t turns a low half of 0xFFFFFFFF into -1, the index that the built-ins
  // give for "none".
  static int32_t RefIndex(const Val& v) { return int32_t(uint32_t(v.v.v64)); }
  // A struct member as text, "" when missing.
  static std::string Member(const Val& s, const char* name) {
    // A member with empty text reads the same as a missing one. Tests that care about presence use
    // MemberCell and compare with null.
    if (s.kind() != VALUE_OBJECT || !s.v.obj) return "";
    const RValue* m = s.v.obj->FindVarByName(name);
    return m ? vm::ValueToText(m) : "";
  }
  // Takes a plain cell, so calls can be chained through nested structs and array items. The
  // pointer leads into the struct, so the value that holds the struct has to stay alive while it
  // is used.
  static const RValue* MemberCell(const RValue& s, const char* name) {
    return RValue_GetKind(&s) == VALUE_OBJECT && s.obj ? s.obj->FindVarByName(name) : nullptr;
  }
};

// ---- registration

TEST_F(ResourceTest, GroupHoldsItsEntriesInOrder) {
  // All positions are taken from this first entry, so a change in the size of earlier groups does
  // not disturb them.
  const int32_t r = Id("sprite_exists");
  ASSERT_GE(r, 0);
  EXPECT_STREQ(vm::Builtin_Get(r + 72)->name, "script_get_name");
  EXPECT_STREQ(vm::Builtin_Get(r + 149)->name, "asset_get_index");
  EXPECT_STREQ(vm::Builtin_Get(r + 191)->name, "asset_clear_tags");
  EXPECT_EQ(Id("asset_clear_tags") - r + 1, 192);
  EXPECT_STREQ(vm::Builtin_Get(r + 137)->name, "room_set_background_color");
  // The two spellings sit next to each other and share one function, here with a count of 3.
  EXPECT_EQ(vm::Builtin_Get(r + 137)->function, vm::Builtin_Get(r + 138)->function);
  EXPECT_EQ(vm::Builtin_Get(r + 137)->argCount, 3);
  EXPECT_EQ(vm::Builtin_Get(r + 73)->argCount, -1);  // script_execute
  EXPECT_EQ(Call("room_set_background_colour", {Num(1), Num(2), Num(3)}).text(), "0");
  // An effect type with no shader makes nothing, silently.
  EXPECT_EQ(Call("fx_create", {Str("x")}).text(), "-1");
  // Only counts from 0 to 2 are tallied. They add up to 10 + 100 + 49 = 159, which leaves 33 of
  // the 192 entries with a higher count or with -1.
  int counts[3] = {};
  for (int32_t id = r; id < r + 192; ++id) {
    const int32_t c = vm::Builtin_Get(id)->argCount;
    if (c >= 0 && c <= 2) ++counts[c];
  }
  EXPECT_EQ(counts[0], 10);
  EXPECT_EQ(counts[1], 100);
  EXPECT_EQ(counts[2], 49);
}

// ---- asset look-up

TEST_F(ResourceTest, NamesResolveInSearchOrder) {
  Object_Define(0, "a");
  const int32_t sprite = Sprite_AddNew();
  // The order of the search decides here: objects come before sprites, so the shared name has to
  // give type 0x1000000 with index 1.
  Object_Define(1, Sprite_GetName(sprite));  // an object and a sprite of one name: the object
  Val a = Call("asset_get_index", {Str("a")});
  EXPECT_EQ(a.kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(RefType(a), 0x1000000);
  EXPECT_EQ(RefIndex(a), 0);
  Val shared = Call("asset_get_index", {Str(Sprite_GetName(sprite))});
  EXPECT_EQ(RefType(shared), 0x1000000);
  EXPECT_EQ(RefIndex(shared), 1);
  // A built-in's name is a kind-5 reference below 100000; a script of a name wins over it.
  Val draw = Call("asset_get_index", {Str("draw_sprite")});
  EXPECT_EQ(RefType(draw), 0x1000005);
  EXPECT_EQ(RefIndex(draw), Id("draw_sprite"));
  EXPECT_STREQ(resource::GetAssetByKind(RefIndex(draw), 5), "draw_sprite");
  EXPECT_EQ(RefIndex(Call("asset_get_index", {Str("g")})), 100001);
  EXPECT_EQ(RefIndex(Call("asset_get_index", {Str("lcl_Script_g")})), 100001);
  // A name that nothing answers to gives the plain number -1 and no error, as the empty list at
  // the end confirms.
  EXPECT_EQ(Call("asset_get_index", {Str("nothing")}).text(), "-1");
  EXPECT_EQ(Call("asset_get_type", {Str("draw_sprite")}).text(), "5");
  EXPECT_EQ(Call("asset_get_type", {Str("nothing")}).text(), "-1");
  // A reference gives its plain index and kind; a non-asset reference nothing.
  EXPECT_EQ(Call("asset_get_index", {Ref(0x1000001, 7)}).text(), "7");
  EXPECT_EQ(Call("asset_get_type", {Ref(0x1000001, 7)}).text(), "1");
  EXPECT_EQ(Call("asset_get_type", {Ref(0x4000001, 100003)}).text(), "-1");
  EXPECT_EQ(Call("asset_get_index", {Ref(0x2000001, 3)}).text(), "-1");
  // New assets are found at once; a deleted one is not.
  const int32_t path = Path_Add();
  EXPECT_EQ(RefIndex(Call("asset_get_index", {Str(Path_GetName(path))})), path);
  // Copied out before the delete, since the returned pointer need not outlive the path.
  const std::string name = Path_GetName(path);
  Path_Delete(path);
  EXPECT_EQ(Call("asset_get_index", {Str(name.c_str())}).text(), "-1");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

TEST_F(ResourceTest, IdsByKindAndKindNames) {
  Object_Define(0, "o0");
  Object_Define(2, "o2");
  // Three objects are defined and slot 1 is a gap. The one with the internal prefix is left out of
  // the list, so the next check expects two.
  Object_Define(3, "__RKInternalObject__x");
  EXPECT_EQ(Items(Call("asset_get_ids", {Num(0)})).size(), 2u);
  // A kind without a table and a negative kind both give an empty array, not -1 or undefined, so a
  // script can loop over the answer without testing it first.
  EXPECT_TRUE(Items(Call("asset_get_ids", {Num(12)})).empty());
  EXPECT_TRUE(Items(Call("asset_get_ids", {Num(-1)})).empty());
  EXPECT_EQ(Call("asset_get_ids", {Num(-1)}).kind(), uint32_t(VALUE_ARRAY));
  Val scripts = Call("asset_get_ids", {Num(5)});
  ASSERT_EQ(scripts.arr()->length, 2);
  // The items are references, and their low half is the script id from 100000 up, not the slot
  // number.
  EXPECT_EQ(int32_t(uint32_t(scripts.arr()->items[0].v64)), 100000);
  EXPECT_EQ(int32_t(uint32_t(scripts.arr()->items[1].v64)), 100001);
  EXPECT_STREQ(resource::AssetKindName(13), "tile set");
  EXPECT_STREQ(resource::AssetKindName(12), "unknown");
  EXPECT_STREQ(resource::AssetKindName(-1), "unknown");
  // An index below 0 and an unknown kind both give a null pointer, unlike AssetKindName, which
  // answers "unknown".
  EXPECT_EQ(resource::GetAssetByKind(-3, 5), nullptr);
  EXPECT_EQ(resource::GetAssetByKind(0, 12), nullptr);
  EXPECT_STREQ(resource::GetAssetByKind(100001, 5), "g");
}

TEST_F(ResourceTest, RoomReferencesPrintTheirNames) {
  const int32_t room = Room_Add();
  Val r = Ref(0x1000003, room);
  EXPECT_EQ(Call("string", {r}).text(), "ref room __newroom" + std::to_string(room));
}

// ---- scripts

TEST_F(ResourceTest, ScriptExecuteExtSlicesItsArray) {
  // The extra arguments are start and count. (1) passes 20 and 30, (1, 1) only 20, and start 3,
  // just past the last item, is allowed and passes nothing. A count of -2 also passes nothing,
  // unlike method_call, where a negative count walks backwards.
  const Val f = Ref(0x1000005, 100000);
  const Val array = Arr({Num(10), Num(20), Num(30)});
  struct Case {
    std::vector<Val> extra;
    std::vector<std::string> args;
  } cases[] = {
      {{Num(1)}, {"20", "30"}},
      {{Num(1), Num(1)}, {"20"}},
      {{Num(3)}, {}},
      {{Num(0), Num(-2)}, {}},
      {{}, {"10", "20", "30"}},
  };
  for (const Case& c : cases) {
    std::vector<Val> args = {f, array};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Marks the list, so that the cases which expect no arguments cannot pass without a call.
    FakeScripts::args = {"not called"};
    Val result = Call("script_execute_ext", args);
    EXPECT_EQ(FakeScripts::args, c.args);
    // Execute answers with its argument count, so this also shows that the result reaches the
    // caller.
    EXPECT_EQ(result.real(), double(c.args.size()));
  }
  // The caller's array is untouched by the consumed copies.
  EXPECT_EQ(Items(array), (std::vector<std::string>{"10", "20", "30"}));
  // Counting starts again here, so the 0 below proves that both bad calls were refused before the
  // script ran.
  FakeScripts::calls = 0;
  // One further than the start of 3 accepted above: the length itself is still in range, length +
  // 1 is an error.
  Call("script_execute_ext", {f, array, Num(4)});
  EXPECT_EQ(LastError(), "array base offset 4 is out of range 0..3");
  Call("script_execute_ext", {f, Num(5)});
  EXPECT_EQ(LastError(), "script_execute_ext : argument 2 is not an array");
  EXPECT_EQ(FakeScripts::calls, 0);
  Call("script_execute_ext", {f});
  EXPECT_EQ(FakeScripts::calls, 1);
  EXPECT_TRUE(FakeScripts::args.empty());
}

TEST_F(ResourceTest, ScriptExecuteCallsWithThePermitAndPadsBuiltins) {
  // Starts from 0 so that both halves show: the script sees permit 1 while it runs, and the old
  // value is back after the call.
  vm::VM_ConstructorPermission() = 0;
  Val r = Call("script_execute", {Ref(0x1000005, 100000), Num(1), Str("x")});
  EXPECT_EQ(FakeScripts::args, (std::vector<std::string>{"1", "x"}));
  EXPECT_EQ(FakeScripts::permit, 1);
  EXPECT_EQ(vm::VM_ConstructorPermission(), 0);
  EXPECT_EQ(r.real(), 2);
  // A built-in reached this way sees undefined for what was not passed.
  Val point = Call("script_execute", {Num(Id("point_distance")), Num(3)});
  EXPECT_TRUE(std::isfinite(point.real()) || point.kind() == VALUE_REAL);
  // Both numbers have to arrive at the built-in for the answer to be 9.
  Val m = Call("script_execute", {Num(Id("max")), Num(3), Num(9)});
  EXPECT_EQ(m.text(), "9");
  g_Errors.clear();
  Call("script_execute", {Num(100005)});
  EXPECT_EQ(LastError(), "Trying to execute non-existing script.");
  Call("script_execute", {});
  EXPECT_EQ(LastError(), "Trying to execute non-existing script.");
  g_Errors.clear();
  Call("script_execute", {Undef()});
  // The whole list is compared, because both messages matter as well as their order: first the
  // type error, then the failed look-up that follows from it.
  EXPECT_EQ(g_Errors, (std::vector<std::string>{"script_execute argument 1 incorrect type (undefined) expecting a script",
                                                "Trying to execute non-existing script."}));
}

TEST_F(ResourceTest, ScriptNamesAndExistence) {
  // This look-up spans both ranges: numbers below 100000 name built-ins and numbers from there on
  // name scripts. An unused built-in number reads "<unknown>", while -1 and an unused script
  // number read "<undefined>".
  EXPECT_EQ(Call("script_get_name", {Num(Id("script_get_name"))}).text(), "script_get_name");
  EXPECT_EQ(Call("script_get_name", {Num(99999)}).text(), "<unknown>");
  EXPECT_EQ(Call("script_get_name", {Num(-1)}).text(), "<undefined>");
  EXPECT_EQ(Call("script_get_name", {Ref(0x1000005, 100001)}).text(), "g");
  EXPECT_EQ(Call("script_get_name", {Num(100007)}).text(), "<undefined>");
  Call("script_get_name", {Arr({})});
  // Checks the first error, so further ones raised by the same call would not disturb it.
  EXPECT_EQ(g_Errors.front(), "unhandled type for JS_IsCallable 2");
  // Slot numbers below 100000 name script slots here, not built-ins.
  EXPECT_EQ(Call("script_exists", {Num(1)}).text(), "1");
  EXPECT_EQ(Call("script_exists", {Num(100001)}).text(), "1");
  // Only two slots exist, so 5 is past the end.
  EXPECT_EQ(Call("script_exists", {Num(5)}).text(), "0");
  EXPECT_EQ(Call("script_exists", {Undef()}).text(), "0");
}

// ---- timelines

TEST_F(ResourceTest, TimelinesAddMomentsInOrder) {
  Val t0 = Call("timeline_add");
  Val t1 = Call("timeline_add");
  EXPECT_EQ(RefType(t0), 0x1000007);
  EXPECT_EQ(Call("timeline_get_name", {t0}).text(), "__newtimeline0");
  EXPECT_EQ(Call("timeline_get_name", {t1}).text(), "__newtimeline1");
  EXPECT_EQ(Call("timeline_size", {t0}).text(), "0");
  EXPECT_EQ(Call("timeline_max_moment", {t0}).text(), "0");
  // The steps are added out of order on purpose, and each script id carries its step (30 gives
  // 100030), so an entry can be traced back to its moment after sorting.
  for (int step : {30, 10, 20}) Call("timeline_moment_add_script", {t0, Num(step), Num(100000 + step)});
  // A second script on step 20 adds no new moment: the size stays 3, and position 1 still holds
  // 100020.
  Call("timeline_moment_add_script", {t0, Num(20), Num(100099)});
  EXPECT_EQ(Call("timeline_size", {t0}).text(), "3");
  EXPECT_EQ(Call("timeline_max_moment", {t0}).text(), "30");
  const CTimeLine* line = TimeLine_Get(0);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->times[1], 20);
  // An entry holds the script id shifted up by one with the lowest bit set, so 100020 is stored as
  // 200041.
  EXPECT_EQ(line->actions.entries[1], (uint64_t(100020) << 1) | 1u);
  // No moment lies at step 15, so clearing it changes nothing and raises nothing.
  Call("timeline_moment_clear", {t0, Num(15)});
  EXPECT_EQ(Call("timeline_size", {t0}).text(), "3");
  Call("timeline_moment_clear", {t0, Num(20)});
  EXPECT_EQ(Call("timeline_size", {t0}).text(), "2");
  // Times and actions must close the gap together. Step 30 moves from position 2 to 1 and its
  // entry, 100030 stored as 200061, has to move with it.
  EXPECT_EQ(line->times[1], 30);
  EXPECT_EQ(line->actions.entries[1], (uint64_t(100030) << 1) | 1u);
  Call("timeline_clear", {t0});
  EXPECT_EQ(Call("timeline_size", {t0}).text(), "0");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  EXPECT_EQ(Call("timeline_size", {Num(9)}).text(), "-1");
  // The "max" in the message is the number of timelines in the table, here 2, and not the highest
  // valid index.
  EXPECT_EQ(LastError(), "timeline_size argument 1 invalid reference to (timeline) - requested 9 max is 2");
}

// Unlike fonts, whose slots stay empty, timelines close up: deleting 0 turns 1 into 0 and 2 into
// 1. An index kept from before the delete then names another timeline, while a look-up by name
// finds the new place.
TEST_F(ResourceTest, DeletingATimelineMovesTheLaterOnesDown) {
  for (int i = 0; i < 3; ++i) Call("timeline_add");
  EXPECT_EQ(Call("timeline_delete", {Num(0)}).text(), "1");
  EXPECT_EQ(Call("timeline_get_name", {Num(0)}).text(), "__newtimeline1");
  EXPECT_EQ(Call("timeline_get_name", {Num(1)}).text(), "__newtimeline2");
  EXPECT_EQ(Call("timeline_exists", {Num(2)}).text(), "0");
  EXPECT_EQ(Call("timeline_get_name", {Num(2)}).text(), "<undefined>");
  EXPECT_EQ(RefIndex(Call("asset_get_index", {Str("__newtimeline2")})), 1);
  EXPECT_EQ(Call("timeline_delete", {Num(2)}).text(), "0");
  EXPECT_EQ(LastError(), "Trying to delete non-existing timeline.");
}

// ---- objects

TEST_F(ResourceTest, ObjectsReadAndChangeTheirDefinitions) {
  Object_Define(0, "grand");
  Object_Define(1, "parent", 0);
  Object_Define(2, "child", 1);
  Object_Define(3, "x");
  // Runs after all the definitions, once the parents named by index are in the table.
  Object_LinkParentsAndEvents();
  const auto anc = [](int a, int b) { return Call("object_is_ancestor", {Num(a), Num(b)}).text(); };
  EXPECT_EQ(anc(2, 1), "1");
  EXPECT_EQ(anc(2, 0), "1");
  EXPECT_EQ(anc(1, 2), "0");
  // An object does not count as its own ancestor.
  EXPECT_EQ(anc(3, 3), "0");
  Val exists = Call("object_exists", {Num(2)});
  EXPECT_EQ(exists.kind(), uint32_t(VALUE_BOOL));
  // Object 2 exists, but the type half says sprite, so the reference is refused instead of being
  // cut down to its index.
  EXPECT_EQ(Call("object_exists", {Ref(0x1000001, 2)}).real(), 0);
  EXPECT_EQ(Call("object_exists", {Num(100000)}).real(), 0);
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  Val sprite = Call("object_get_sprite", {Num(9)});
  EXPECT_EQ(RefType(sprite), 0x1000001);
  // A missing object still yields a sprite reference, only with index -1, so the type of the
  // answer does not depend on success.
  EXPECT_EQ(RefIndex(sprite), -1);
  EXPECT_EQ(RefIndex(Call("object_get_parent", {Num(3)})), -1);
  EXPECT_EQ(RefIndex(Call("object_get_parent", {Num(2)})), 1);
  // The index is stored as given: no sprite 12345 exists, and it still reads back.
  Call("object_set_sprite", {Num(2), Num(12345)});
  EXPECT_EQ(RefIndex(Call("object_get_sprite", {Num(2)})), 12345);
  EXPECT_EQ(Call("object_get_visible", {Num(2)}).text(), "1");
  Call("object_set_visible", {Num(2), Bool(false)});
  EXPECT_EQ(Call("object_get_visible", {Num(2)}).text(), "0");
  Call("object_set_solid", {Num(2), Bool(true)});
  EXPECT_EQ(Call("object_get_solid", {Num(2)}).text(), "1");
  EXPECT_EQ(Call("object_get_name", {Num(2)}).text(), "child");
  EXPECT_EQ(Call("object_get_name", {Num(7)}).text(), "<undefined>");
}

TEST_F(ResourceTest, AParentLoopEndsTheAncestorWalk) {
  // Two definitions that name each other as parent (a hostile or half-built table).
  CObjectDef* a = Object_Define(0, "a");
  CObjectDef* b = Object_Define(1, "b");
  // The links are written straight into the definitions. From object 0 the walk goes 1, 0, 1 and
  // so on without ever meeting 5, so it needs an end of its own. Without one the first call would
  // hang. Object 1 is still found on the first step.
  a->parentIndex = 1;
  b->parentIndex = 0;
  EXPECT_EQ(Call("object_is_ancestor", {Num(0), Num(5)}).text(), "0");
  EXPECT_EQ(Call("object_is_ancestor", {Num(0), Num(1)}).text(), "1");
}

// ---- paths

TEST_F(ResourceTest, NewPathsHaveTheirDefaults) {
  Val p = Call("path_add");
  EXPECT_EQ(RefType(p), 0x1000004);
  EXPECT_EQ(Call("path_get_kind", {p}).text(), "0");
  EXPECT_EQ(Call("path_get_closed", {p}).text(), "1");
  EXPECT_EQ(Call("path_get_precision", {p}).text(), "4");
  EXPECT_EQ(Call("path_get_number", {p}).text(), "0");
  EXPECT_EQ(Call("path_get_length", {p}).text(), "0");
  EXPECT_EQ(Call("path_get_name", {p}).text(), "__newpath" + std::to_string(RefIndex(p)));
  EXPECT_EQ(Call("path_get_x", {p, Num(0.5)}).text(), "0");
  // A path without points still answers a speed of 100, while its position reads 0.
  EXPECT_EQ(Call("path_get_speed", {p, Num(0.5)}).text(), "100");
  // The precision is held between 0 and 8: 20 becomes 8 and -3 becomes 0.
  Call("path_set_precision", {p, Num(20)});
  EXPECT_EQ(Call("path_get_precision", {p}).text(), "8");
  Call("path_set_precision", {p, Num(-3)});
  EXPECT_EQ(Call("path_get_precision", {p}).text(), "0");
  // A kind of 2 is not kept and reads back as 0.
  Call("path_set_kind", {p, Num(2)});
  EXPECT_EQ(Call("path_get_kind", {p}).text(), "0");
}

TEST_F(ResourceTest, PathPointsAndLengths) {
  Val p = Call("path_add");
  Call("path_set_closed", {p, Bool(false)});
  for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {100, 100}}) Call("path_add_point", {p, Num(x), Num(y), Num(100)});
  // Open, the path has two straight pieces of 100 each. Closing it adds the way back from (100,
  // 100) to (0, 0), which is about 141.42 long, so the next check expects 341.42.
  EXPECT_EQ(Call("path_get_length", {p}).text(), "200");
  Call("path_set_closed", {p, Bool(true)});
  EXPECT_NEAR(Call("path_get_length", {p}).real(), 341.42, 0.01);
  // Positions outside the list answer a fixed value and raise no range error: speed 1 for point
  // 99, x 0 for point -1.
  EXPECT_EQ(Call("path_get_point_speed", {p, Num(99)}).text(), "1");
  EXPECT_EQ(Call("path_get_point_x", {p, Num(-1)}).text(), "0");
  // The path has three points, so position 4 would leave a hole and nothing is inserted. Position
  // 3 equals the count and appends.
  Call("path_insert_point", {p, Num(4), Num(1), Num(1), Num(1)});
  EXPECT_EQ(Call("path_get_number", {p}).text(), "3");
  Call("path_insert_point", {p, Num(3), Num(1), Num(1), Num(1)});
  EXPECT_EQ(Call("path_get_number", {p}).text(), "4");
}

TEST_F(ResourceTest, WholePathTransformsTurnAboutTheCentre) {
  Val p = Call("path_add");
  const auto points = [&] {
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < 2; ++i)
      out.emplace_back(Call("path_get_point_x", {p, Num(i)}).real(), Call("path_get_point_y", {p, Num(i)}).real());
    return out;
  };
  // Each transform works on the points as they are at that moment, so the line from (0, 0) to
  // (100, 0) is laid anew before each one.
  const auto reset = [&] {
    Call("path_clear_points", {p});
    Call("path_add_point", {p, Num(0), Num(0), Num(100)});
    Call("path_add_point", {p, Num(100), Num(0), Num(100)});
  };
  reset();
  Call("path_rotate", {p, Num(90)});
  auto r = points();
  // The centre is (50, 0). A turn by 90 takes the left end to (50, 50) and the right end to (50,
  // -50), so a positive angle moves the right end towards smaller y. The tolerance allows for sine
  // and cosine not being exact.
  EXPECT_NEAR(r[0].first, 50, 1e-3);
  EXPECT_NEAR(r[0].second, 50, 1e-3);
  EXPECT_NEAR(r[1].first, 50, 1e-3);
  EXPECT_NEAR(r[1].second, -50, 1e-3);
  reset();
  Call("path_rescale", {p, Num(2), Num(1)});
  r = points();
  // Scaling starts from the centre too: 50 - 50 * 2 = -50 and 50 + 50 * 2 = 150.
  EXPECT_EQ(r[0], (std::pair<double, double>{-50, 0}));
  EXPECT_EQ(r[1], (std::pair<double, double>{150, 0}));
  reset();
  Call("path_mirror", {p});
  r = points();
  // Mirroring changes the coordinates and not the order of the points, so the first point is now
  // the one at 100.
  EXPECT_EQ(r[0].first, 100);
  EXPECT_EQ(r[1].first, 0);
}

TEST_F(ResourceTest, PathCopiesAssignsAndDeletes) {
  Val p = Call("path_add");
  Call("path_add_point", {p, Num(5), Num(6), Num(100)});
  g_Errors.clear();
  Call("path_assign", {p, p});
  EXPECT_EQ(g_Errors, (std::vector<std::string>{"ERROR: Can not assign a path to itself!", "Error assigning a path."}));
  // The refused assignment must leave the point in place, which a clear before the copy would not.
  EXPECT_EQ(Call("path_get_number", {p}).text(), "1");
  Val d = Call("path_duplicate", {p});
  EXPECT_EQ(d.kind(), uint32_t(VALUE_REAL));  // a plain number, unlike path_add
  EXPECT_EQ(Call("path_get_point_x", {d, Num(0)}).text(), "5");
  EXPECT_EQ(Call("path_delete", {p}).text(), "1");
  EXPECT_EQ(Call("path_exists", {p}).text(), "0");
  EXPECT_EQ(Call("path_get_name", {p}).text(), "<undefined>");
  // The duplicate owns its points, so it still has one after the original is deleted.
  EXPECT_EQ(Call("path_get_number", {d}).text(), "1");
  // Assigning into the emptied slot makes a path there again.
  Call("path_assign", {p, d});
  EXPECT_EQ(Call("path_exists", {p}).text(), "1");
  g_Errors.clear();
  EXPECT_EQ(Call("path_duplicate", {Num(40)}).text(), "0");
  EXPECT_EQ(LastError(), "Trying to duplicate non-existing path.");
  // The two messages tell which side is missing: the path appended to comes first in the argument
  // list, the source second.
  Call("path_append", {Num(40), d});
  EXPECT_EQ(LastError(), "Appending to non-existing path.");
  Call("path_append", {d, Num(40)});
  EXPECT_EQ(LastError(), "Appending a non-existing path.");
  Call("path_append", {d, p});
  // One point of its own plus the one that p got back through the assignment above.
  EXPECT_EQ(Call("path_get_number", {d}).text(), "2");
}

// ---- rooms

TEST_F(ResourceTest, NewRoomsDescribeThemselves) {
  Val r = Call("room_add");
  EXPECT_EQ(RefType(r), 0x1000003);
  Val info = Call("room_get_info", {r});
  EXPECT_EQ(Member(info, "width"), "640");
  EXPECT_EQ(Member(info, "height"), "480");
  EXPECT_EQ(Member(info, "layers"), "0");
  EXPECT_EQ(Member(info, "instances"), "0");
  const RValue* views = MemberCell(info.v, "views");
  ASSERT_TRUE(views && RValue_GetKind(views) == VALUE_ARRAY);
  // A room lists all eight views, even when none of them was ever set up, and each starts at the
  // size of the room.
  ASSERT_EQ(views->arr->length, 8);
  for (int i = 0; i < 8; ++i) {
    const RValue& v = views->arr->items[i];
    EXPECT_EQ(vm::ValueToText(MemberCell(v, "wview")), "640");
    EXPECT_EQ(vm::ValueToText(MemberCell(v, "cameraID")), "-1");
  }
  // The three flags drop the views, the instances and the layers from the answer. The plain
  // settings stay in either way.
  Val settings = Call("room_get_info", {r, Bool(false), Bool(false), Bool(false)});
  for (const char* key : {"width", "height", "persistent", "creationCode", "physicsWorld", "physicsGravityX",
                          "physicsGravityY", "physicsPixToMeters", "enableViews", "clearViewportBackground"})
    EXPECT_NE(MemberCell(settings.v, key), nullptr) << key;
  for (const char* key : {"views", "layers", "instances"}) EXPECT_EQ(MemberCell(settings.v, key), nullptr) << key;
  // View 8 is one past the last and gives five zeros instead of an error. The order is visible, x,
  // y, width, height, as view 0 shows with its 640 by 480.
  EXPECT_EQ(Call("room_get_viewport", {r, Num(8)}).text(), "[ 0,0,0,0,0 ]");
  EXPECT_EQ(Call("room_get_viewport", {r, Num(0)}).text(), "[ 0,0,0,640,480 ]");
  Call("room_get_info", {Num(77)});
  EXPECT_EQ(LastError(), "room_get_info argument 1 invalid reference to (room) - requested 77 max is 1");
}

TEST_F(ResourceTest, RoomInstanceRecordsBelongToOneRoom) {
  Object_Define(0, "o");
  Val s = Call("room_add");
  Val t = Call("room_add");
  Val first = Call("room_instance_add", {s, Num(10.7), Num(-3.2), Num(0)});
  Val second = Call("room_instance_add", {s, Num(1), Num(2), Num(0)});
  // The record is added in spite of the unknown object and uses up an id like the others. Its
  // object name later reads "<undefined>".
  Val third = Call("room_instance_add", {s, Num(1), Num(2), Num(9)});  // no such object
  EXPECT_EQ(RefType(first), 0x4000001);
  EXPECT_EQ(RefIndex(second), RefIndex(first) + 1);
  EXPECT_EQ(RefIndex(third), RefIndex(first) + 2);
  Val info = Call("room_get_info", {s});
  const RValue* list = MemberCell(info.v, "instances");
  ASSERT_TRUE(list && RValue_GetKind(list) == VALUE_ARRAY);
  ASSERT_EQ(list->arr->length, 3);
  const RValue& rec = list->arr->items[0];
  // Positions are cut towards zero, so 10.7 becomes 10 and -3.2 becomes -3, where rounding down
  // would give -4.
  EXPECT_EQ(vm::ValueToText(MemberCell(rec, "x")), "10");
  EXPECT_EQ(vm::ValueToText(MemberCell(rec, "y")), "-3");
  EXPECT_EQ(vm::ValueToText(MemberCell(rec, "colour")), "-1");
  EXPECT_EQ(vm::ValueToText(MemberCell(rec, "xscale")), "1");
  EXPECT_EQ(vm::ValueToText(MemberCell(rec, "image_speed")), "1");
  EXPECT_EQ(vm::ValueToText(MemberCell(rec, "object_index")), "o");
  EXPECT_EQ(vm::ValueToText(MemberCell(rec, "creation_code")), "-1");
  EXPECT_EQ(vm::ValueToText(MemberCell(list->arr->items[2], "object_index")), "<undefined>");
  // After an assign, changes to either room leave the other's list as it was.
  Call("room_assign", {t, s});
  const auto count = [](const Val& room) {
    // Asks for the instances alone, through the second flag. A room without such a list counts as
    // 0.
    Val i = Call("room_get_info", {room, Bool(false), Bool(true), Bool(false)});
    const RValue* l = MemberCell(i.v, "instances");
    return l && RValue_GetKind(l) == VALUE_ARRAY ? l->arr->length : 0;
  };
  EXPECT_EQ(count(t), 3);
  // The lists are changed from both sides in turn, first s and then t. If the assignment had
  // shared one list, one of the counts would move along with the other.
  Call("room_instance_add", {s, Num(0), Num(0), Num(0)});
  EXPECT_EQ(count(s), 4);
  EXPECT_EQ(count(t), 3);
  Call("room_instance_clear", {t});
  EXPECT_EQ(count(t), 0);
  EXPECT_EQ(count(s), 4);
  Call("room_instance_add", {t, Num(0), Num(0), Num(0)});
  EXPECT_EQ(count(t), 1);
  EXPECT_EQ(count(s), 4);
  // A room assigned to itself keeps its list; a duplicate gets its own.
  Call("room_assign", {s, s});
  EXPECT_EQ(count(s), 4);
  Val d = Call("room_duplicate", {s});
  // Clearing the source after the duplicate was made shows that d holds records of its own.
  Call("room_instance_clear", {s});
  EXPECT_EQ(count(d), 4);
  EXPECT_EQ(count(s), 0);
  g_Errors.clear();
  Call("room_assign", {s, Num(50)});
  // Looks at the last message only, so an error raised ahead of it does not matter.
  EXPECT_EQ(g_Errors.back(), "Error assigning a room.");
  EXPECT_EQ(RefIndex(Call("room_duplicate", {Num(50)})), -1);
}

TEST_F(ResourceTest, RoomSettingsAndViews) {
  Val r = Call("room_add");
  Call("room_set_width", {r, Num(800)});
  Call("room_set_persistent", {r, Bool(true)});
  Call("room_set_viewport", {r, Num(2), Bool(true), Num(1), Num(2), Num(3), Num(4)});
  // A negative view number must not write in front of the view table. The reads below still show
  // view 2 as it was set.
  Call("room_set_viewport", {r, Num(-1), Bool(true), Num(1), Num(2), Num(3), Num(4)});
  Call("room_set_camera", {r, Num(2), Num(17)});
  EXPECT_EQ(Call("room_get_viewport", {r, Num(2)}).text(), "[ 1,1,2,3,4 ]");
  EXPECT_EQ(Call("room_get_camera", {r, Num(2)}).text(), "17");
  EXPECT_EQ(Call("room_get_camera", {r, Num(8)}).text(), "-1");
  Val info = Call("room_get_info", {r, Bool(false), Bool(false), Bool(false)});
  EXPECT_EQ(Member(info, "width"), "800");
  // Reading the member as text gives "1" for a boolean as well as for a number, so the kind is
  // checked separately.
  EXPECT_EQ(RValue_GetKind(MemberCell(info.v, "persistent")), uint32_t(VALUE_BOOL));
  EXPECT_EQ(Member(info, "persistent"), "1");
  EXPECT_EQ(Call("room_exists", {r}).text(), "1");
  // Index 0 is a room here, but the type half is that of a path, so it does not count.
  EXPECT_EQ(Call("room_exists", {Ref(0x1000004, 0)}).text(), "0");
  EXPECT_EQ(Call("room_get_name", {Num(40)}).text(), "<undefined>");
}

}  // namespace
}  // namespace btest

// ---- fonts

namespace btest {
namespace {

class FontBuiltinsTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    // The log keeps a pointer to the sink of this fixture, so TearDown has to detach it before the
    // member is destroyed.
    LogConsole_SetMirrorSink(&sink);
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    // The tests reset the save area themselves, but a failed ASSERT leaves a test early and skips
    // that line. This call catches such a case.
    LoadSave_SetSaveArea(nullptr);
    ResourceTest::TearDown();
  }
  // Joins the pieces, since one message may reach the sink in several parts. The pieces are kept,
  // so a test that wants only new text clears them first.
  std::string Printed() const {
    std::string all;
    for (const std::string& p : sink.pieces) all += p;
    return all;
  }
  PieceSink sink;
};

TEST_F(FontBuiltinsTest, AMissingFileGivesNoFontAndLeavesTheTableAlone) {
  // Compared with the count after the failed load: a font that cannot be opened must not leave an
  // empty slot behind.
  const int32_t before = Font_Count();
  Val f = Call("font_add", {Str("nosuchfont"), Num(12), Bool(false), Bool(false), Num(32), Num(127)});
  EXPECT_NE(Printed().find("FreeType :: unable to find font file nosuchfont\n"), std::string::npos) << Printed();
  ASSERT_EQ(f.kind(), uint32_t(VALUE_REF));
  EXPECT_EQ(RefType(f), 0x1000006);
  EXPECT_EQ(RefIndex(f), -1);
  EXPECT_EQ(Font_Count(), before);
  EXPECT_EQ(Call("font_exists", {f}).text(), "0");
  // A path far beyond any buffer is simply not found.
  const std::string longName(5000, 'a');
  // Keeps the message with the 5000-letter name out of the test output. The capture lasts until
  // GetCapturedStdout is called, even though its text is not used.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RefIndex(Call("font_add", {Str(longName.c_str()), Num(12), Bool(false), Bool(false), Num(32), Num(127)})), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

TEST_F(FontBuiltinsTest, SystemFontsAnswerToTheirNameInAnyLetterCase) {
  // The font belongs to the machine and not to the project, so the test is skipped where it is not
  // installed.
  if (!Font_SystemFontExists("DejaVuSans.ttf")) GTEST_SKIP() << "no DejaVu Sans among the system fonts";
  // One name lacks the extension and the other differs in letter case. Both have to lead to
  // DejaVuSans.ttf.
  for (const char* name : {"DejaVuSans", "dejavusans.TTF"}) {
    Val f = Call("font_add", {Str(name), Num(12), Bool(false), Bool(false), Num(32), Num(127)});
    EXPECT_GE(RefIndex(f), 0) << name << ": " << Printed();
  }
}

TEST_F(FontBuiltinsTest, AddedFontsTakeNewSlotsAndAnswerQueries) {
  std::string pattern = test_temp::Path("font_builtins_XXXXXX");
  // mkdtemp replaces the six X letters in place, which is why the pattern is a string that can be
  // written to.
  const std::string root = mkdtemp(pattern.data());
  {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    // The output stream is a temporary and closes at the end of this statement, so the copy is
    // complete on disk before font_add opens it.
    std::ofstream(root + "/DejaVuSans.ttf", std::ios::binary) << in.rdbuf();
  }
  LoadSave_SetSaveArea((root + "/").c_str());
  std::vector<int32_t> slots;
  for (int i = 0; i < 5; ++i) {
    // The asked range of -5 to 300 is cut to 0 to 255, as the first and last checks below show.
    // Only the second font is bold, so a mix-up of slots would be noticed.
    Val f = Call("font_add", {Str("DejaVuSans.ttf"), Num(14), Bool(i == 1), Bool(false), Num(-5), Num(300)});
    slots.push_back(RefIndex(f));
  }
  // The same file added five times gives five fonts, with no sharing of slots. The log is shown on
  // failure, since it holds the reason for a failed load.
  ASSERT_EQ(slots, (std::vector<int32_t>{0, 1, 2, 3, 4})) << Printed();
  EXPECT_EQ(Call("font_get_first", {Num(0)}).text(), "0");
  EXPECT_EQ(Call("font_get_last", {Num(0)}).text(), "255");
  EXPECT_EQ(Call("font_get_size", {Ref(0x1000006, 0)}).text(), "14");
  EXPECT_EQ(Call("font_get_bold", {Num(1)}).text(), "1");
  EXPECT_EQ(Call("font_get_italic", {Num(1)}).text(), "0");
  // The two names differ: one is the file name that was passed in, the other is made up from the
  // slot number.
  EXPECT_EQ(Call("font_get_fontname", {Num(2)}).text(), "DejaVuSans.ttf");
  EXPECT_EQ(Call("font_get_name", {Num(2)}).text(), "__newfont2");
  EXPECT_EQ(Font_Get(0)->antialias, 3);

  // A deleted slot stays empty: the next font goes after the last one.
  EXPECT_EQ(Call("font_delete", {Num(3)}).text(), "1");
  EXPECT_EQ(Call("font_get_name", {Num(3)}).text(), "<undefined>");
  // Reads on the emptied slot answer "<undefined>" or 0 without raising anything. Only the second
  // delete is an error.
  EXPECT_EQ(Call("font_get_size", {Num(3)}).text(), "0");
  EXPECT_EQ(Call("font_exists", {Num(3)}).text(), "0");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  EXPECT_EQ(Call("font_delete", {Num(3)}).text(), "0");
  EXPECT_EQ(LastError(), "Trying to delete non-existing font.");

  EXPECT_EQ(Call("font_add_get_enable_aa").text(), "1");
  EXPECT_EQ(Call("font_add_enable_aa", {Bool(false)}).kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("font_add_get_enable_aa").text(), "0");
  Val late = Call("font_add", {Str("DejaVuSans.ttf"), Num(10), Bool(false), Bool(false), Num(32), Num(127)});
  // Slot 3 is free, yet the new font gets 5, so an old index 3 never comes to mean another font.
  EXPECT_EQ(RefIndex(late), 5);
  // The switch takes effect when a font is added. This one gets 0, while font 0, added earlier,
  // keeps its 3.
  EXPECT_EQ(Font_Get(5)->antialias, 0);
  EXPECT_EQ(Font_Get(0)->antialias, 3);
  LoadSave_SetSaveArea(nullptr);
  std::filesystem::remove_all(root);
}

// A font with one glyph 'A' (three kerning pairs) and no FreeType face, as the data file gives.
int32_t AddPlainFont(int32_t spriteIndex) {
  auto* f = new CFont();
  f->name = MemoryManager::StrDup("plain");
  // One block holds the glyph record of 18 bytes and, right behind it, three kerning pairs of two
  // 16-bit numbers each, 12 bytes. It starts zeroed, so fields not set below read 0.
  f->ownedGlyphs = new uint8_t[18 + 12]();
  auto* g = reinterpret_cast<FontGlyph*>(f->ownedGlyphs);
  g->ch = 'A', g->x = 4, g->y = 5, g->w = 3, g->h = 9, g->shift = 7, g->kerningCount = 3;
  // Each pair is the neighbouring letter and its offset. The number of pairs has to agree with
  // kerningCount above, as nothing else marks their end.
  const int16_t pairs[6] = {'V', -2, 'W', -1, 'Y', -3};
  std::memcpy(f->ownedGlyphs + 18, pairs, sizeof pairs);
  f->glyphs = new FontGlyph*[1]{g};
  // The glyph table is an allocation apart from the block, and this flag marks it as belonging to
  // the font.
  f->ownsGlyphTable = true;
  f->glyphCount = 1;
  f->spriteIndex = spriteIndex;
  // The font is not deleted here. It goes into the table, and the returned slot is how the tests
  // reach it.
  return Font_Append(f);
}

TEST_F(FontBuiltinsTest, InfoDescribesTheFontAndItsGlyphs) {
  Font_InitFreeType();
  const int32_t plain = AddPlainFont(-1);
  ASSERT_GE(plain, 0);
  Val info = Call("font_get_info", {Num(plain)});
  ASSERT_EQ(info.kind(), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(RValue_GetKind(MemberCell(info.v, "freetype")), uint32_t(VALUE_BOOL));
  EXPECT_EQ(Member(info, "freetype"), "0");
  EXPECT_EQ(Member(info, "sdfSpread"), "8");
  EXPECT_EQ(Member(info, "effectsEnabled"), "0");
  EXPECT_EQ(Member(info, "name"), "plain");
  const RValue* params = MemberCell(info.v, "effectParams");
  ASSERT_NE(params, nullptr);
  // The colour is expected as the positive number 4278190080. Read as a signed 32-bit value it
  // would come out negative.
  EXPECT_EQ(vm::ValueToText(MemberCell(*params, "outlineColour")), std::to_string(0xFF000000u));
  EXPECT_EQ(vm::ValueToText(MemberCell(*params, "glowEnd")), "32");
  const RValue* glyphs = MemberCell(info.v, "glyphs");
  ASSERT_NE(glyphs, nullptr);
  // The glyphs form a struct keyed by the character itself, so the glyph of "A" is a member named
  // "A", and "char" holds its code 65.
  const RValue* a = MemberCell(*glyphs, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(vm::ValueToText(MemberCell(*a, "char")), "65");
  EXPECT_EQ(vm::ValueToText(MemberCell(*a, "x")), "4");
  // The pairs come out as one flat list of code and offset: 86 is V, 87 is W and 89 is Y.
  EXPECT_EQ(vm::ValueToText(MemberCell(*a, "kerning")), "[ 86,-2,87,-1,89,-3 ]");

  // A sprite font: a sprite reference, and glyphs that only name their frame.
  const int32_t sprite = AddPlainFont(2);
  Val sinfo = Call("font_get_info", {Num(sprite)});
  const RValue* index = MemberCell(sinfo.v, "spriteIndex");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(RValue_GetKind(index), uint32_t(VALUE_REF));
  EXPECT_EQ(uint64_t(index->v64), (uint64_t(0x1000001) << 32) | 2u);
  const RValue* sa = MemberCell(*MemberCell(sinfo.v, "glyphs"), "A");
  // Both fonts were filled with the same glyph bytes, yet "char" reads 65 in the plain font and 3
  // in this one, and the position fields are absent. Code that reads these structs has to tell the
  // two forms apart by the kind of font.
  EXPECT_EQ(vm::ValueToText(MemberCell(*sa, "char")), "3");
  EXPECT_EQ(MemberCell(*sa, "x"), nullptr);
  EXPECT_TRUE(g_Errors.empty()) << LastError();

  // SDF switches are for run-time TrueType fonts only.
  Call("font_enable_sdf", {Num(plain), Bool(true)});
  EXPECT_EQ(LastError(),
            "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts "
            "added using font_add()");
  // The refused call must leave the switch as it was.
  EXPECT_EQ(Call("font_get_sdf_enabled", {Num(plain)}).text(), "0");
  Call("font_get_sdf_spread", {Num(99)});
  EXPECT_EQ(LastError(), "font_get_sdf_spread() - font not found");

  // Effects: clamped where the range says so, the other spelling only without the first.
  Val fx = Obj(nullptr);
  {
    RValue cell;
    // The cell starts with no defined content, so it gets a valid kind before Struct_Init works on
    // it.
    RValue_SetUndefined(&cell);
    vm::Struct_Init(&cell);
    // The values probe the limits: 40 lies above the top of 32, -5 below 0, and the shadow offset
    // of -100 is to stay untouched. The core colour is given in both spellings and the glow colour
    // only in the second one.
    cell.obj->AddReal("thickness", 40);
    cell.obj->AddReal("glowStart", -5);
    cell.obj->AddReal("dropShadowOffsetX", -100);
    cell.obj->AddReal("coreColour", 0x112233);
    cell.obj->AddReal("coreColor", 0x445566);
    cell.obj->AddReal("glowColor", 0x778899);
    fx = Val(cell);
  }
  Call("font_enable_effects", {Num(plain), Bool(true), fx});
  // A reference into the font and not a copy, so the checks after the second call see its effect
  // without fetching the settings again.
  const FontEffectSettings& e = Font_Get(plain)->effects;
  EXPECT_EQ(e.enabled, 1);
  EXPECT_EQ(e.thickness, 32);
  EXPECT_EQ(e.glowStart, 0);
  EXPECT_EQ(e.dropShadowOffsetX, -100);
  // With both spellings present "coreColour" wins and 0x445566 is ignored. The glow colour arrives
  // through "glowColor", as nothing competes with it.
  EXPECT_EQ(e.coreColour, 0x112233u);
  EXPECT_EQ(e.glowColour, 0x778899u);
  Call("font_enable_effects", {Num(plain), Bool(false)});
  EXPECT_EQ(e.enabled, 0);
  // Switching the effects off without a struct keeps the earlier settings, so they need not be
  // given again when switching back on.
  EXPECT_EQ(e.thickness, 32);
  Call("font_enable_effects", {Num(-1), Bool(false)});
  EXPECT_EQ(LastError(), "font_enable_effects() - font not found");
}

TEST_F(FontBuiltinsTest, SpreadOfRunTimeFontsStaysInRange) {
  std::string pattern = test_temp::Path("font_builtins_XXXXXX");
  const std::string root = mkdtemp(pattern.data());
  {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    std::ofstream(root + "/DejaVuSans.ttf", std::ios::binary) << in.rdbuf();
  }
  LoadSave_SetSaveArea((root + "/").c_str());
  const int32_t f = RefIndex(Call("font_add", {Str("DejaVuSans.ttf"), Num(12), Bool(false), Bool(false), Num(32), Num(127)}));
  ASSERT_GE(f, 0);
  EXPECT_EQ(Member(Call("font_get_info", {Num(f)}), "freetype"), "1");
  // The values just outside either end, 33 and 1, are refused, and the spread stays at 8. The
  // message is printed to the log and not raised, so the error list stays empty. The loop after
  // this one takes the ends themselves, 2 and 32.
  for (int spread : {33, 1}) {
    // Cleared for each round, because the whole printed text is compared.
    sink.pieces.clear();
    Call("font_sdf_spread", {Num(f), Num(spread)});
    EXPECT_EQ(Printed(), "font_sdf_spread() - specified spread value " + std::to_string(spread) +
                             " out of range (must be between 2 and 32)\n");
    EXPECT_EQ(Call("font_get_sdf_spread", {Num(f)}).text(), "8");
  }
  for (int spread : {2, 32}) {
    Call("font_sdf_spread", {Num(f), Num(spread)});
    EXPECT_EQ(Call("font_get_sdf_spread", {Num(f)}).text(), std::to_string(spread));
  }
  Call("font_enable_sdf", {Num(f), Bool(true)});
  EXPECT_EQ(Call("font_get_sdf_enabled", {Num(f)}).text(), "1");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  LoadSave_SetSaveArea(nullptr);
  std::filesystem::remove_all(root);
}

TEST_F(FontBuiltinsTest, BadFontsAndSpritesReport) {
  g_Errors.clear();
  // The name read raises nothing; the others raise the range error and answer the empty value.
  EXPECT_EQ(Call("font_get_name", {Num(-1)}).text(), "<undefined>");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  // Read from the table, so that the expected message does not depend on how many slots there are.
  const std::string count = std::to_string(Font_Count());
  EXPECT_EQ(Call("font_get_size", {Num(-1)}).text(), "0");
  EXPECT_EQ(LastError(), "font_get_size argument 1 invalid reference to (font) - requested -1 max is " + count);
  EXPECT_EQ(Call("font_get_fontname", {Num(50)}).text(), "");
  EXPECT_EQ(Call("font_exists", {Undef()}).text(), "0");
  EXPECT_EQ(Call("font_exists", {Ref(0x1000001, 0)}).text(), "0");

  Val made = Call("font_add_sprite", {Num(99), Num(32), Bool(true), Num(0)});
  EXPECT_EQ(LastError(), "Trying to create font from non-existing sprite.");
  // The failed call leaves the result undefined, unlike font_add, which gives a reference with
  // index -1.
  EXPECT_EQ(made.kind(), uint32_t(VALUE_UNDEFINED));
  g_Errors.clear();
  Val ext = Call("font_add_sprite_ext", {Num(-1), Str("abc"), Bool(true), Num(0)});
  EXPECT_EQ(LastError(), "Trying to create font from non-existing sprite.");
  EXPECT_EQ(ext.kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("font_replace_sprite", {Num(0), Num(0), Num(32), Bool(true), Num(0)}).text(), "0");
  // Neither font 0 nor sprite 0 exists here, and the message is about the font, so the font is the
  // argument checked first.
  EXPECT_EQ(LastError(), "Trying to replace non-existing font.");
}

}  // namespace
}  // namespace btest

// ---- tags

namespace btest {
namespace {

class TagBuiltinsTest : public ResourceTest {
 protected:
  void SetUp() override {
    ResourceTest::SetUp();
    LogConsole_SetMirrorSink(&sink);
    // Only the first two sprites get tags in the next test. The third stays bare there, to show
    // what clearing an untagged asset answers.
    for (int i = 0; i < 3; ++i) sprites.push_back(Sprite_AddNew());
    Object_Define(0, "obj");
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    ResourceTest::TearDown();
  }
  Val Spr(int i) { return Str(Sprite_GetName(sprites[size_t(i)])); }
  // Empties the sink as well, so each call returns only what was printed since the one before. A
  // bare call therefore throws away old output.
  std::string Printed() {
    std::string all;
    for (const std::string& p : sink.pieces) all += p;
    sink.pieces.clear();
    return all;
  }
  std::vector<int32_t> sprites;
  PieceSink sink;
};

TEST_F(TagBuiltinsTest, TagsAreAddedOnceMatchExactlyAndRemoveByMovingTheLast) {
  // The tag is named twice but stored once. The answer tells whether anything changed, so adding
  // it again on the next line gives 0.
  EXPECT_EQ(Call("asset_add_tags", {Spr(0), Arr({Str("Enemy"), Str("Enemy")})}).text(), "1");
  EXPECT_EQ(Call("asset_add_tags", {Spr(0), Str("Enemy")}).text(), "0");
  EXPECT_EQ(Call("asset_has_tags", {Spr(0), Str("enemy")}).text(), "0");
  EXPECT_EQ(Call("asset_has_tags", {Spr(0), Str("Enemy")}).text(), "1");
  // One unknown name fails the all-test but not the any-test.
  EXPECT_EQ(Call("asset_has_tags", {Spr(0), Arr({Str("Enemy"), Str("Boss")})}).text(), "0");
  EXPECT_EQ(Call("asset_has_any_tag", {Spr(0), Arr({Str("Enemy"), Str("Boss")})}).text(), "1");
  // Only numbers: no names at all.
  EXPECT_EQ(Call("asset_has_tags", {Spr(0), Arr({Num(1)})}).text(), "1");
  EXPECT_EQ(Call("asset_has_any_tag", {Spr(0), Arr({Num(1)})}).text(), "0");

  EXPECT_EQ(Call("asset_add_tags", {Spr(1), Arr({Str("a"), Str("b"), Str("c")})}).text(), "1");
  EXPECT_EQ(Items(Call("asset_get_tags", {Spr(1)})), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Call("asset_remove_tags", {Spr(1), Str("a")}).text(), "1");
  // The last tag moves into the hole, so a, b, c without a becomes c, b. Nothing may rely on tags
  // keeping the order in which they were added.
  EXPECT_EQ(Items(Call("asset_get_tags", {Spr(1)})), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Call("asset_remove_tags", {Spr(1), Str("a")}).text(), "0");
  // By index with its kind, and by reference.
  EXPECT_EQ(Items(Call("asset_get_tags", {Num(sprites[1]), Num(1)})), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Items(Call("asset_get_tags", {Ref(0x1000001, sprites[1])})), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(Call("asset_clear_tags", {Spr(1)}).text(), "1");
  EXPECT_TRUE(Items(Call("asset_get_tags", {Spr(1)})).empty());
  EXPECT_EQ(Call("asset_clear_tags", {Spr(2)}).text(), "0");
  // An unknown asset name changes nothing and answers 0 without an error.
  EXPECT_EQ(Call("asset_add_tags", {Str("nothing"), Str("x")}).text(), "0");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

TEST_F(TagBuiltinsTest, QueriesListEachMatchingAssetOnceWithItsOwnKind) {
  Call("asset_add_tags", {Spr(0), Arr({Str("red"), Str("big")})});
  Call("asset_add_tags", {Spr(2), Str("red")});
  Call("asset_add_tags", {Str("obj"), Str("big")});
  // One of the tags is enough for a match. Sprite 0 has both and may still appear only once, and
  // the object tagged "big" is kept out by kind 1.
  Val sprites1 = Call("tag_get_asset_ids", {Arr({Str("red"), Str("big")}), Num(1)});
  ASSERT_EQ(sprites1.kind(), uint32_t(VALUE_ARRAY));
  std::set<std::pair<int32_t, int32_t>> got;
  for (int32_t i = 0; i < sprites1.arr()->length; ++i) {
    const RValue& v = sprites1.arr()->items[i];
    got.insert({int32_t(uint64_t(v.v64) >> 32), int32_t(uint32_t(v.v64))});
  }
  // The set takes away any dependence on order, but it would also swallow a repeated entry, so the
  // length is checked as well.
  EXPECT_EQ(sprites1.arr()->length, 2);
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{0x1000001, sprites[0]}, {0x1000001, sprites[2]}}));
  // Every kind: the object keeps its own reference type.
  Val all = Call("tag_get_asset_ids", {Str("big"), Num(-1)});
  got.clear();
  for (int32_t i = 0; i < all.arr()->length; ++i) {
    const RValue& v = all.arr()->items[i];
    got.insert({int32_t(uint64_t(v.v64) >> 32), int32_t(uint32_t(v.v64))});
  }
  EXPECT_EQ(got, (std::set<std::pair<int32_t, int32_t>>{{0x1000001, sprites[0]}, {0x1000000, 0}}));
  std::vector<std::string> names = Items(Call("tag_get_assets", {Str("big")}));
  // Both lists are sorted, because the order of the answer is not part of what is tested.
  std::sort(names.begin(), names.end());
  std::vector<std::string> want{"obj", Sprite_GetName(sprites[0])};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
  EXPECT_TRUE(Items(Call("tag_get_asset_ids", {Str("unknown"), Num(-1)})).empty());
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

// Problems are reported on two channels, raised errors and printed messages, and each case fixes
// both, so a message that changes channel fails. In all cases the call still answers its empty
// value, either an empty array or 0.
TEST_F(TagBuiltinsTest, BadArgumentsReportAndKeepTheFirstResult) {
  struct Case {
    const char* name;
    std::vector<Val> args;
    const char* error;    // raised, or ""
    const char* printed;  // printed, or ""
    const char* result;
  };
  const std::string sprite = Sprite_GetName(sprites[0]);
  Case cases[] = {
      {"asset_get_tags", {Num(3)}, "asset_get_tags() - asset type argument is required for numeric asset indexes",
       "", "[  ]"},
      {"asset_get_tags", {Spr(0), Num(2)}, "", "", "[  ]"},
      {"tag_get_assets", {Num(5)}, "", "tag_get_assets: parameter 1 should be string or array of strings\n", "[  ]"},
      {"asset_has_tags", {Spr(0), Arr({})}, "", "asset_has_tag: array parameter 2 invalid\n", "0"},
      {"asset_has_any_tag", {Spr(0), Num(1)}, "", "asset_has_tag: parameter 2 should be string or array of strings\n",
       "0"},
      {"asset_add_tags", {Spr(0), Arr({})}, "", "asset_add_tags: array parameter 2 invalid\n", "0"},
      {"asset_clear_tags", {Num(0)}, "asset_clear_tags() - asset type argument is required for numeric asset indexes",
       "", "0"},
      {"asset_add_tags", {Spr(0)}, "asset_add_tags() - wrong number of arguments", "", "0"},
      {"tag_get_asset_ids", {Str("x")}, "tag_get_asset_ids() - wrong number of arguments", "", "[  ]"},
  };
  const std::string mismatch = "asset_get_tags() - asset '" + sprite + "' is a sprite, but optional asset type argument specified a sound";
  // This text contains the generated sprite name, so it is filled in after the table is built. The
  // case stores only a pointer, which means the string has to live until the loop ends.
  cases[1].error = mismatch.c_str();
  for (Case& c : cases) {
    g_Errors.clear();
    // Drops what the earlier case left in the sink.
    Printed();
    Val r = Call(c.name, std::move(c.args));
    EXPECT_EQ(g_Errors.empty() ? "" : LastError(), c.error) << c.name;
    EXPECT_EQ(Printed(), c.printed) << c.name;
    EXPECT_EQ(r.text(), c.result) << c.name;
  }
  // A kind that fits no table still answers an empty array.
  EXPECT_TRUE(Items(Call("tag_get_asset_ids", {Str("x"), Num(2147483647.0)})).empty());
}

}  // namespace
}  // namespace btest

// ---- animation curves

namespace btest {
namespace {

class CurveBuiltinsTest : public ResourceTest {
 protected:
  // A linear channel of the given points, named `name`, in a new curve.
  static CAnimationCurve* MakeCurve(const char* name, std::vector<std::pair<float, float>> points) {
    // The parts are made through the built-ins, so they are set up as a script would get them, and
    // only the fields a test needs are then written directly.
    Val c = Call("animcurve_create");
    auto* curve = static_cast<CAnimationCurve*>(c.v.obj);
    Val ch = Call("animcurve_channel_new");
    auto* channel = static_cast<CAnimationCurveChannel*>(ch.v.obj);
    channel->name = name;
    std::vector<CCurvePoint*> list;
    for (auto [x, y] : points) {
      Val p = Call("animcurve_point_new");
      auto* point = static_cast<CCurvePoint*>(p.v.obj);
      point->posx = x;
      point->value = y;
      list.push_back(point);
    }
    // The points are handed over in the order given. The callers list them with rising x.
    channel->SetPoints(list);
    curve->SetChannels({channel});
    return curve;
  }
  // Wraps the raw channel pointer in an object value, so it can be passed as an argument. The
  // curve has to have at least one channel.
  static Val ChannelOf(CAnimationCurve* curve) {
    RValue r;
    r.obj = curve->channels[0];
    r.flags = 0;
    r.kind = VALUE_OBJECT;
    Val v;
    v.v = r;
    return v;
  }
};

TEST_F(CurveBuiltinsTest, LinearChannelsInterpolateAndClamp) {
  // Traced by hand: 0.25 lies halfway from 0 to 10 and gives 5, and 0.75 lies halfway from 10 to 4
  // and gives 7. Positions outside hold the end values, 0 at -3 and 4 at 7, and a NaN position
  // reads 0.
  Val ch = ChannelOf(MakeCurve("x", {{0, 0}, {0.5f, 10}, {1, 4}}));
  struct Case {
    double at, want;
  } cases[] = {{0.25, 5}, {0.5, 10}, {0.75, 7}, {-3, 0}, {7, 4}, {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(Call("animcurve_channel_evaluate", {ch, Num(c.at)}).text(), Val(Num(c.want)).text()) << c.at;
  // No samples read 0, one sample its own value.
  EXPECT_EQ(Call("animcurve_channel_evaluate", {ChannelOf(MakeCurve("e", {})), Num(0.5)}).text(), "0");
  EXPECT_EQ(Call("animcurve_channel_evaluate", {ChannelOf(MakeCurve("o", {{0.3f, 6}})), Num(0.9)}).text(), "6");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  EXPECT_EQ(Call("animcurve_channel_evaluate", {Num(1), Num(0.5)}).text(), "0");
  EXPECT_EQ(LastError(), "animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
}

TEST_F(CurveBuiltinsTest, ChannelsByIndexAndExactName) {
  CAnimationCurve* curve = MakeCurve("Speed", {{0, 1}, {1, 2}});
  Val c = Call("animcurve_get", {Num(curve->index)});
  ASSERT_EQ(c.kind(), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(c.v.obj, curve);
  EXPECT_EQ(Call("animcurve_get_channel", {c, Str("Speed")}).v.obj, curve->channels[0]);
  // Names are compared with letter case. A name that is not found is an ordinary answer of -1,
  // while an index out of range, checked further down, also raises an error.
  EXPECT_EQ(Call("animcurve_get_channel", {c, Str("speed")}).text(), "-1");
  EXPECT_EQ(Call("animcurve_get_channel_index", {c, Str("Speed")}).text(), "0");
  EXPECT_EQ(Call("animcurve_get_channel_index", {Num(curve->index), Str("speed")}).text(), "-1");
  // The curve may be given as its struct or as its index, and both lead to the same channel
  // object.
  EXPECT_EQ(Call("animcurve_get_channel", {Num(curve->index), Num(0)}).v.obj, curve->channels[0]);
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  EXPECT_EQ(Call("animcurve_get_channel", {c, Num(1)}).text(), "-1");
  EXPECT_EQ(LastError(), "animcurve_get_channel() - specified channel index out of range");
  // A channel is an object too, so the kind of the struct must be checked and not merely that the
  // value is one.
  EXPECT_EQ(Call("animcurve_get_channel", {ChannelOf(curve), Num(0)}).text(), "-1");
  EXPECT_EQ(LastError(), "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
  Call("animcurve_get_channel_index", {c, Num(0)});
  EXPECT_EQ(LastError(), "animcurve_get_channel() - second parameter must be channel name");
  g_Errors.clear();
  EXPECT_EQ(Call("animcurve_get_channel", {Num(40), Str("Speed")}).text(), "-1");
  // A curve index that leads nowhere gives -1 here without a report, unlike animcurve_get, which
  // raises an error for it.
  EXPECT_TRUE(g_Errors.empty()) << LastError();
}

TEST_F(CurveBuiltinsTest, CreatedCurvesLiveUntilDestroyedOnce) {
  CAnimationCurve* a = MakeCurve("a", {});
  CAnimationCurve* b = MakeCurve("b", {});
  Val sa = Call("animcurve_get", {Num(a->index)});
  // Kept apart, because the curve must not be read through the pointer once it is destroyed.
  const int32_t ia = a->index;
  EXPECT_EQ(Call("animcurve_exists", {sa}).text(), "1");
  EXPECT_EQ(Call("animcurve_exists", {Ref(0x100000A, ia)}).text(), "1");
  // The index is right, but the type half is not that of a curve.
  EXPECT_EQ(Call("animcurve_exists", {Ref(0x1000001, ia)}).text(), "0");
  EXPECT_EQ(Call("animcurve_exists", {Undef()}).text(), "0");
  EXPECT_EQ(Call("animcurve_destroy", {sa}).text(), "-1");
  // The script still holds the struct after the destroy, and asking about it has to answer 0 and
  // not fail.
  EXPECT_EQ(Call("animcurve_exists", {sa}).text(), "0");
  EXPECT_EQ(Call("animcurve_exists", {Num(ia)}).text(), "0");
  const int32_t live = AnimationCurveTable().count;
  Call("animcurve_destroy", {sa});
  // A second destroy through the old struct must not lower the count again or remove another
  // curve.
  EXPECT_EQ(AnimationCurveTable().count, live);
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  // A curve from the data file stays.
  b->createdInEditor = 1;
  Call("animcurve_destroy", {Num(b->index)});
  EXPECT_EQ(LastError(), "animcurve_destroy() - can't delete a curve created in the IDE");
  // The refusal has to come before anything is taken apart, so the curve is still there after the
  // error.
  EXPECT_EQ(Call("animcurve_exists", {Num(b->index)}).text(), "1");
  Call("animcurve_get", {Num(99)});
  EXPECT_EQ(LastError(), "animcurve_get() - specified curve not valid");
}

}  // namespace
}  // namespace btest

// ---- sequences

namespace btest {
namespace {

using SequenceBuiltinsTest = ResourceTest;

// Each of the three constructors has its own set of accepted types, so each is tried with one that
// works and at least one that does not. A refused type gives -1 with an error and never a
// half-made struct.
TEST_F(SequenceBuiltinsTest, ConstructorsTakeOnlyTheirTypes) {
  struct Case {
    const char* name;
    int32_t type;
    uint32_t kind;  // of the struct made, 0: none
    const char* error;
  } cases[] = {
      {"sequence_track_new", 3, OBJECT_KIND_SEQUENCE_TRACK, ""},
      {"sequence_track_new", 12, 0, "Unsupported track type"},
      {"sequence_track_new", 15, 0, "Unsupported track type"},
      {"sequence_keyframe_new", 14, OBJECT_KIND_KEYFRAME, ""},
      {"sequence_keyframe_new", 19, 0, "Unsupported keyframe type"},
      {"sequence_keyframedata_new", 16, OBJECT_KIND_KEYFRAME_DATA, ""},
      {"sequence_keyframedata_new", 8, 0, "Unsupported keyframe type"},
      {"sequence_keyframedata_new", -1, 0, "Unsupported keyframe type"},
  };
  for (const Case& c : cases) {
    g_Errors.clear();
    Val r = Call(c.name, {Num(c.type)});
    if (c.kind) {
      ASSERT_EQ(r.kind(), uint32_t(VALUE_OBJECT)) << c.name << " " << c.type;
      // All three constructors answer an object value, so only the object kind shows that the
      // right struct was made.
      EXPECT_EQ(uint32_t(r.v.obj->objectKind), c.kind) << c.name;
      EXPECT_TRUE(g_Errors.empty()) << LastError();
    } else {
      EXPECT_EQ(r.text(), "-1") << c.name << " " << c.type;
      EXPECT_EQ(LastError(), c.error) << c.name << " " << c.type;
    }
  }
  g_Errors.clear();
  Call("sequence_keyframe_new", {});
  // Has to stop the test, since front() on an empty list is undefined.
  ASSERT_FALSE(g_Errors.empty());
  EXPECT_EQ(g_Errors.front(), "sequencekeyframe_new() - requires a type parameter");
}

TEST_F(SequenceBuiltinsTest, MadeSequencesAreDestroyedOnceAndDataFileOnesStay) {
  Val a = Call("sequence_create");
  ASSERT_EQ(a.kind(), uint32_t(VALUE_OBJECT));
  auto* sa = static_cast<CSequence*>(a.v.obj);
  EXPECT_EQ(Call("sequence_exists", {a}).text(), "1");
  // The index leads back to the very same object, not to a copy.
  EXPECT_EQ(Call("sequence_get", {Num(sa->index)}).v.obj, sa);
  EXPECT_EQ(Call("sequence_exists", {Ref(0x1000009, sa->index)}).text(), "1");
  Val objects = Call("sequence_get_objects", {a});
  EXPECT_EQ(objects.kind(), uint32_t(VALUE_ARRAY));
  EXPECT_TRUE(Items(objects).empty());
  // Saved before the destroy, as sa is not to be read after it.
  const int32_t index = sa->index;
  EXPECT_EQ(Call("sequence_destroy", {a}).text(), "-1");
  EXPECT_EQ(Call("sequence_exists", {a}).text(), "0");
  EXPECT_EQ(Call("sequence_exists", {Num(index)}).text(), "0");
  const int32_t live = SequenceTable().count;
  // As with curves, destroying it a second time changes no count and raises nothing.
  Call("sequence_destroy", {a});
  EXPECT_EQ(SequenceTable().count, live);
  EXPECT_TRUE(g_Errors.empty()) << LastError();

  Val b = Call("sequence_create");
  auto* sb = static_cast<CSequence*>(b.v.obj);
  sb->createdInEditor = 1;
  Call("sequence_destroy", {b});
  EXPECT_EQ(LastError(), "sequence_destroy() - can't delete a sequence created in the IDE");
  EXPECT_EQ(Call("sequence_exists", {b}).text(), "1");
  Call("sequence_get", {Num(50)});
  EXPECT_EQ(LastError(), "sequence_get() - specified sequence not valid");
}

TEST_F(SequenceBuiltinsTest, OverrideObjectHandsAKeyToAnInstance) {
  Object_Define(0, "obj");
  Val made = Call("sequence_create");
  auto* q = static_cast<CSequence*>(made.v.obj);
  CSequenceTrack* track = Track_Create(kTrackInstance);
  auto* map = new KeyframeChannelMap(1);
  auto* d = static_cast<CSequenceInstanceKeyframeData*>(KeyframeData_Create(kKeyframeInstance));
  d->channel = 0;
  d->objectIndex = 0;
  map->Insert(0, d);
  // Without this key there is nothing to override and the later checks would mean little, so a
  // failure ends the test here.
  ASSERT_TRUE(track->GetStore()->AddKeyframe(false, map, 0, 10));
  q->SetTracks({track});
  CSequenceInstance* inst = SequenceInstance_Create();
  // The instance is tied to its sequence by table index and not by pointer.
  inst->sequence = q->index;
  Val self = Obj(inst);

  g_Errors.clear();
  EXPECT_EQ(Call("sequence_instance_override_object", {self, Num(0)}).text(), "-1");
  EXPECT_EQ(LastError(), "sequence_instance_override_object() - wrong number of arguments");
  // The sequence itself is passed where an instance of it is wanted. Both are objects, so the
  // object kind has to decide.
  Call("sequence_instance_override_object", {made, Num(0), Num(100500)});
  EXPECT_EQ(LastError(), "sequence_instance_override_object() - specified sequence instance is not valid");
  g_Errors.clear();
  // The answer is -1 here too, just as for the refused calls, so only the empty error list and the
  // new entry tell that it worked.
  EXPECT_EQ(Call("sequence_instance_override_object", {self, Num(0), Num(100500)}).text(), "-1");
  EXPECT_TRUE(g_Errors.empty()) << LastError();
  // Checked first, because the next line reads the first entry.
  ASSERT_EQ(inst->trackInstances.size(), 1u);
  const SequenceTrackInstance& e = inst->trackInstances.begin()->second;
  EXPECT_EQ(e.instance, 100500) << "an instance id, never destroyed by the sequence";
  EXPECT_EQ(e.owned, 0);
  // The entry is tied to the key whose object index, 0, matches the one that was passed.
  EXPECT_EQ(e.data, d);
  // The object index is checked before use. One object is defined, which gives the "max is 1" in
  // the message.
  Call("sequence_instance_override_object", {self, Num(-2), Num(0)});
  EXPECT_EQ(LastError(),
            "sequence_instance_override_object argument 2 invalid reference to (object) - requested -2 max is 1");
  // The entry points at key data of the track, so it goes first. The instance is then taken out of
  // the registry so that it does not reach the next test. The reference e is no longer valid from
  // here on.
  inst->trackInstances.clear();
  SequenceInstance_Unregister(inst);
}

}  // namespace
}  // namespace btest
