// The runtime built-ins called as the VM calls them: variable and struct access, deep copies,
// struct_foreach and statics, game speed, extension queries, the external-library rules,
// debug_event and the platform stubs.
#include "builtins/runtime_hooks.h"
#include "builtins_test_util.h"
#include "core/timing.h"
#include "ds/ds.h"
#include "profile/debugger_events.h"
#include "value/gc.h"

namespace btest {
namespace {

// Calls the built-ins by name through Call and compares their results, the error texts they report
// and what they print. Each test starts with empty globals and with g_ThrowErrors on, so an error
// normally ends the call that raised it; tests that need the value returned after an error turn
// the flag off. Tests that replace runtime hooks rely on TearDown to put the defaults back, while
// other global state, such as the frame rate, ds lists and the debugger switch, is restored by the
// test that changes it.
class RuntimeBuiltinsTest : public BuiltinsTest {
 protected:
  void SetUp() override {
    BuiltinsTest::SetUp();
    g_ThrowErrors = true;
    vm::Global_ClearVariables();
  }
  void TearDown() override {
    RuntimeBuiltin_Hooks() = RuntimeBuiltinHooks();
    g_ThrowErrors = false;
    BuiltinsTest::TearDown();
  }
  // Gives a raw pointer to a plain struct with no prototype set; the tests wrap it in Obj to pass
  // it as an argument.
  static CScriptObject* NewObj() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }
};

// Prints what a call writes on the debug output.
template <typename Fn>
std::string Printed(Fn fn) {
  // gtest allows one stdout capture at a time, so calls must not be nested. A failed EXPECT inside
  // fn prints to the same stream and ends up in the returned text.
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

TEST_F(RuntimeBuiltinsTest, SetNamesAreCheckedAndBadNamesStoreNothing) {
  Val s = Obj(NewObj());
  // The wording depends on the entry point: the plain and _post setters put "variable_struct_set:"
  // in front of the empty-name text, the _pre setter does not.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"variable_struct_set", "", "variable_struct_set: illegal to use empty names"},
      {"variable_struct_set_pre", "", "illegal to use empty names"},
      {"variable_struct_set_post", "", "variable_struct_set: illegal to use empty names"},
      {"struct_set", "@@x", "illegal to use internal names (names that start with @@)"},
  };
  for (const auto& [fn, name, message] : cases) {
    // Cleared for each case, so that LastError cannot be satisfied by the error of the case
    // before.
    g_Errors.clear();
    Call(fn, {s, Str(name), Num(1)});
    EXPECT_EQ(LastError(), message) << fn;
  }
  // With errors suppressed the report returns, and still nothing is stored.
  g_ThrowErrors = false;
  vm::RuntimeError_Suppressed() = true;
  Call("struct_set", {s, Str("@@y"), Num(1)});
  vm::RuntimeError_Suppressed() = false;
  // Zero members covers the four refused names of the loop as well as "@@y", since all of them
  // went to the same struct.
  EXPECT_EQ(Call("struct_names_count", {s}).real(), 0);
  g_Errors.clear();
  // One @ is an ordinary name; only the doubled prefix is refused.
  Call("struct_set", {s, Str("@x"), Num(7)});
  EXPECT_TRUE(g_Errors.empty());
  EXPECT_EQ(Call("struct_get", {s, Str("@x")}).real(), 7);
}

TEST_F(RuntimeBuiltinsTest, ExistsGetRemoveAndHashes) {
  Val s = Obj(NewObj());
  // A member holding undefined still exists: struct_exists asks for the member, not for its value.
  Call("struct_set", {s, Str("u"), Undef()});
  EXPECT_EQ(Call("struct_exists", {s, Str("u")}).text(), "1");
  EXPECT_EQ(Call("variable_struct_exists", {s, Str("nope")}).text(), "0");
  Call("struct_remove", {s, Str("u")});
  EXPECT_EQ(Call("struct_exists", {s, Str("u")}).text(), "0");

  // A member only the static struct has exists, is read through it, and is never removed there.
  Val st = Obj(NewObj());
  Call("struct_set", {st, Str("shared"), Num(4)});
  Call("static_set", {s, st});
  EXPECT_EQ(Call("struct_exists", {s, Str("shared")}).text(), "1");
  EXPECT_EQ(Call("struct_get", {s, Str("shared")}).real(), 4);
  // Removal looks at the struct's own members only, so this does nothing to st, where the value
  // stays 4.
  Call("struct_remove", {s, Str("shared")});
  EXPECT_EQ(Call("struct_get", {st, Str("shared")}).real(), 4);
  // static_get hands back the very struct that was set, not a copy.
  EXPECT_EQ(Call("static_get", {s}).v.obj, st.v.obj);

  EXPECT_EQ(Call("variable_get_hash", {Str("@@Dispose@@")}).real(), -1);
  // Asking for the hash of an unseen name registers it, so the second call must give the same
  // number. That number, 100000 or more, then stands for the name in the _from_hash calls.
  const double h = Call("variable_get_hash", {Str("never_seen_name")}).real();
  EXPECT_GE(h, 100000);
  EXPECT_EQ(Call("variable_get_hash", {Str("never_seen_name")}).real(), h);
  // Having a hash does not create the member: the read gives undefined until a value is stored.
  EXPECT_EQ(Call("struct_get_from_hash", {s, Num(h)}).kind(), VALUE_UNDEFINED);
  Call("struct_set_from_hash", {s, Num(h), Str("v")});
  EXPECT_EQ(Call("struct_get", {s, Str("never_seen_name")}).text(), "v");
  EXPECT_EQ(Call("struct_exists_from_hash", {s, Num(h)}).text(), "1");
  Call("struct_remove_from_hash", {s, Num(h)});
  EXPECT_EQ(Call("struct_exists_from_hash", {s, Num(h)}).text(), "0");
  EXPECT_EQ(Call("struct_get", {Num(-4), Str("x")}).kind(), VALUE_UNDEFINED);  // noone
  // -1 marks a target that is no struct, as opposed to 0 for a struct without members.
  EXPECT_EQ(Call("struct_names_count", {Num(-4)}).real(), -1);
}

TEST_F(RuntimeBuiltinsTest, SetPrePostAndNames) {
  Val s = Obj(NewObj());
  // The _post setter returns the value from before the store: unset for a new member, then 1 when
  // 2 is written. The _pre setter returns the new value, 3.
  EXPECT_EQ(Call("variable_struct_set_post", {s, Str("n"), Num(1)}).kind(), VALUE_UNSET);
  EXPECT_EQ(Call("variable_struct_set_post", {s, Str("n"), Num(2)}).real(), 1);
  EXPECT_EQ(Call("variable_struct_set_pre", {s, Str("n"), Num(3)}).real(), 3);
  EXPECT_EQ(Call("struct_get", {s, Str("n")}).real(), 3);
  // A slot that names nothing is counted but not listed.
  Call("struct_set_from_hash", {s, Num(100000 + 5000000), Num(1)});
  // The two counted slots are "n" and the one at 5000000 above the hash base, which has no name to
  // list.
  EXPECT_EQ(Call("struct_names_count", {s}).real(), 2);
  EXPECT_EQ(Items(Call("struct_get_names", {s})), std::vector<std::string>{"n"});
  EXPECT_EQ(Items(Call("variable_instance_get_names", {Num(-4)})).size(), 0u);
}

TEST_F(RuntimeBuiltinsTest, GlobalsIgnoreBuiltinNames) {
  // An assertion rather than an expectation, because the next line reads entry 0 of the table.
  ASSERT_GT(vm::Variable_BuiltIn_Count(), 0);
  const char* builtin = vm::Variable_BuiltIn_Name(0);
  Call("variable_global_set", {Str(builtin), Num(5)});
  EXPECT_EQ(Call("variable_global_get", {Str(builtin)}).kind(), VALUE_UNDEFINED);
  // Holds because SetUp cleared the globals.
  EXPECT_EQ(Call("variable_global_exists", {Str("g_new")}).text(), "0");
  Call("variable_global_set", {Str("g_new"), Num(5)});
  EXPECT_EQ(Call("variable_global_exists", {Str("g_new")}).text(), "1");
  EXPECT_EQ(Call("variable_global_get", {Str("g_new")}).real(), 5);
}

TEST_F(RuntimeBuiltinsTest, CloneKeepsSharingAndCycles) {
  // a = [a, s, s] with s = {v: [1]}
  Val s = Obj(NewObj());
  Call("struct_set", {s, Str("v"), Arr({Num(1)})});
  Val a = Arr({Num(0), s, s});
  // The array has to exist before it can contain itself, so the 0 placed at index 0 is replaced
  // here to close the cycle.
  vm::Array_SetElement(&a.v, &a.v, nullptr, 0);
  Val c = Call("variable_clone", {a});
  ASSERT_EQ(c.kind(), VALUE_ARRAY);
  ASSERT_NE(c.arr(), a.arr());
  // The copy's first element must be the copy; pointing at the source would mean the cycle was
  // followed back instead of mapped.
  EXPECT_EQ(c.arr()->items[0].arr, c.arr());
  CScriptObject* cs = c.arr()->items[1].obj;
  EXPECT_NE(cs, s.v.obj);
  // s occurs twice in the source, so both places must hold one and the same copy.
  EXPECT_EQ(c.arr()->items[2].obj, cs);
  Val inner = Call("struct_get", {Obj(cs), Str("v")});
  EXPECT_NE(inner.arr(), Call("struct_get", {s, Str("v")}).arr());
  // Break the source's cycle so it can be released.
  const Val zero = Num(0);
  vm::Array_SetElement(&a.v, &zero.v, nullptr, 0);
  // The copy contains itself too and needs the same treatment as the source.
  vm::Array_SetElement(&c.v, &zero.v, nullptr, 0);

  // Depth 0 and a negative depth both copy the top struct alone: the array under "v" remains the
  // source's own.
  for (double depth : {0.0, -1.0}) {
    Val top = Call("variable_clone", {s, Num(depth)});
    EXPECT_NE(top.v.obj, s.v.obj);
    EXPECT_EQ(Call("struct_get", {top, Str("v")}).arr(), Call("struct_get", {s, Str("v")}).arr()) << depth;
  }
  EXPECT_EQ(Call("variable_clone", {Num(3)}).real(), 3);
  // Assembled by hand to get an argument whose kind is unset, which is an error, unlike undefined.
  RValue unset;
  unset.v64 = 0;
  unset.flags = 0;
  unset.kind = VALUE_UNSET;
  Call("variable_clone", {Val(unset)});
  EXPECT_EQ(LastError(), "variable_clone :: argument is unset");
}

// A function body for the method object below; the test only looks at the binding and never calls
// it.
void NativeNothing(RValue&, void*, void*, int32_t, RValue*) {}

TEST_F(RuntimeBuiltinsTest, CloneRebindsCopiedMethodsAndLeavesOthersShared) {
  CScriptObject* src = NewObj();
  Val s = Obj(src);
  CMethodObject* m = JS_NewFunctionObject(NativeNothing, 0);
  // Binds the method to the struct that will hold it, the case in which a clone has to change the
  // binding.
  m->boundSelf.obj = src;
  m->boundSelf.flags = 0;
  m->boundSelf.kind = VALUE_OBJECT;
  Call("struct_set", {s, Str("m"), Obj(m)});
  Val c = Call("variable_clone", {s});
  Val cm = Call("struct_get", {c, Str("m")});
  ASSERT_EQ(cm.kind(), VALUE_OBJECT);
  ASSERT_NE(cm.v.obj, m);
  // The copied method must act on the copied struct, while the original stays bound to src.
  EXPECT_EQ(static_cast<CMethodObject*>(cm.v.obj)->boundSelf.obj, c.v.obj);
  EXPECT_EQ(m->boundSelf.obj, src);

  // A static struct is not copied: an error, and the source comes back.
  CScriptObject* native = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_NATIVE_STRUCT);
  // With throwing off the built-in runs on after its report, so its return value can be checked.
  g_ThrowErrors = false;
  Val n = Call("variable_clone", {Obj(native)});
  EXPECT_EQ(LastError(), "variable_clone(): Unable to clone a static structure");
  EXPECT_EQ(n.v.obj, native);
}

TEST_F(RuntimeBuiltinsTest, CloneOfDeepChainsStopsAtTheDepth) {
  // s0 -> s1 -> ... -> s99999 through member "next".
  Val head = Obj(NewObj());
  CScriptObject* tail = head.v.obj;
  // Each new struct is reachable only through the previous one's "next", so head keeps the whole
  // chain alive; tail ends up 100000 steps below it.
  for (int i = 0; i < 100000; ++i) {
    CScriptObject* n = NewObj();
    Call("struct_set", {Obj(tail), Str("next"), Obj(n)});
    tail = n;
  }
  // Follows "next" through own members without running any script, and gives null if the chain
  // ends before the requested steps.
  auto walk = [](CScriptObject* o, int steps) {
    const int32_t slot = vm::Variable_FindSlot("next");
    for (int i = 0; i < steps && o; ++i) {
      RValue* c = o->OwnVar(slot);
      o = c ? c->obj : nullptr;
    }
    return o;
  };
  Val c = Call("variable_clone", {head});
  // Levels 0..128 are copies; level 129 is the source's own struct.
  EXPECT_NE(walk(c.v.obj, 128), walk(head.v.obj, 128));
  // Without a depth argument the limit is 128. The source chain is far longer, so both walks end
  // on a real struct and not on two nulls.
  EXPECT_EQ(walk(c.v.obj, 129), walk(head.v.obj, 129));
  // A depth beyond the chain's length copies everything: 100000 steps reach a struct that is the
  // counterpart of tail, not tail itself.
  Val all = Call("variable_clone", {head, Num(1000000)});
  EXPECT_NE(walk(all.v.obj, 100000), nullptr);
  EXPECT_NE(walk(all.v.obj, 100000), tail);
}

std::vector<std::string> g_Visited;
// The struct being walked, for the callback, which receives only a name and a value. Set just for
// the duration of the struct_foreach call.
Val* g_Foreach = nullptr;
void RecordMember(RValue&, void*, void*, int32_t argc, RValue* args) {
  ASSERT_EQ(argc, 2);
  g_Visited.push_back(vm::ValueToText(&args[0]) + "=" + vm::ValueToText(&args[1]));
  // Removing and adding members while the walk runs.
  Call("struct_remove", {*g_Foreach, Str("b")});
  Call("struct_set", {*g_Foreach, Str("late"), Num(9)});
}

TEST_F(RuntimeBuiltinsTest, StructForeachWalksASnapshotOfOwnMembers) {
  Val s = Obj(NewObj());
  for (const char* k : {"a", "b", "c"}) Call("struct_set", {s, Str(k), Str(k)});
  Val st = Obj(NewObj());
  Call("struct_set", {st, Str("static_member"), Num(1)});
  Call("static_set", {s, st});
  g_Foreach = &s;
  g_Visited.clear();
  Call("struct_foreach", {s, Obj(JS_NewFunctionObject(RecordMember, 2))});
  g_Foreach = nullptr;
  // Sorted because the order of the visits is not part of what is tested.
  std::sort(g_Visited.begin(), g_Visited.end());
  // "b" is gone when its turn comes and is skipped, "late" was added after the snapshot, and
  // "static_member" belongs to the static struct.
  EXPECT_EQ(g_Visited, (std::vector<std::string>{"a=a", "c=c"}));
  // Both arguments are wrong here; the struct is the one reported.
  Call("struct_foreach", {Num(1), Num(0)});
  EXPECT_EQ(LastError(), "struct_foreach :: argument 0 should be of type struct");
}

TEST_F(RuntimeBuiltinsTest, StaticSetRefusesLoopsAndNonStructs) {
  Val a = Obj(NewObj());
  Val b = Obj(NewObj());
  Call("static_set", {a, a});
  EXPECT_EQ(LastError(), "static_set :: infinite loop detected, unable to set");
  Call("static_set", {a, b});
  // a already leads to b, so this would close a loop of two. The null prototype checked below
  // shows that the refused call changed nothing.
  Call("static_set", {b, a});
  EXPECT_EQ(LastError(), "static_set :: infinite loop detected, unable to set");
  EXPECT_EQ(b.v.obj->prototype, nullptr);
  Call("static_set", {a, Num(5)});
  // This message counts arguments from 1, while struct_foreach counts from 0.
  EXPECT_EQ(LastError(), "static_set argument 2 incorrect type (number) needs to be a struct");
  EXPECT_EQ(Call("static_get", {Num(3)}).kind(), VALUE_UNDEFINED);
}

TEST_F(RuntimeBuiltinsTest, GameSpeed) {
  // The frame rate is global, so it is put back at the end of the test.
  const double saved = Timing_GetFixedFrameRate();
  Call("game_set_speed", {Num(60), Num(0)});
  // Type 1 is microseconds per frame: 1000000 / 60. Type 5 reads the same way.
  EXPECT_EQ(Call("game_get_speed", {Num(1)}).real(), 16666.666666666668);
  EXPECT_EQ(Call("game_get_speed", {Num(5)}).real(), 16666.666666666668);
  // Set as microseconds per frame, so the rate becomes 1000000 / 20000 = 50.
  Call("game_set_speed", {Num(20000), Num(1)});
  EXPECT_EQ(Call("game_get_speed", {Num(0)}).real(), 50);
  // NaN, infinity and, on the next line, a nonzero speed with type 2 are ignored, so the rate is
  // still 50 afterwards.
  for (double bad : {std::nan(""), double(INFINITY)}) Call("game_set_speed", {Num(bad), Num(0)});
  Call("game_set_speed", {Num(60), Num(2)});
  EXPECT_EQ(Call("game_get_speed", {Num(0)}).real(), 50);
  Call("game_set_speed", {Num(-1), Num(0)});
  EXPECT_EQ(LastError(), "game_set_speed() - game time can't run backwards");
  // Zero is accepted even with type 7, and the time per frame then reads 0 instead of a division
  // by zero.
  Call("game_set_speed", {Num(0), Num(7)});
  EXPECT_EQ(Call("game_get_speed", {Num(0)}).real(), 0);
  EXPECT_EQ(Call("game_get_speed", {Num(1)}).real(), 0);
  Timing_SetFixedFrameRate(saved);
}

TEST_F(RuntimeBuiltinsTest, ExtensionQueries) {
  // Static so that the hook lambda below can reach it without a capture.
  static ExtensionRecord ext;
  ext.name = "Ext";
  ext.version = "1.2";
  // Name, encoded value, type. The checks below show type 0 read as a boolean, 1 as a number and 2
  // as text.
  ext.options = {{"flag", "dHJ1ZQ==", 0}, {"on", "VHJ1ZQ==", 0}, {"n", "Mi41", 1}, {"s", "aGk=", 2}};
  RuntimeBuiltin_Hooks().extensionCount = [] { return 2; };
  // Index 0 has no record although the count is 2, so each lookup by name has to step over a null
  // before it finds "Ext".
  RuntimeBuiltin_Hooks().extension = [](int32_t i) -> const ExtensionRecord* { return i == 1 ? &ext : nullptr; };
  Call("extension_exists", {});
  EXPECT_EQ(LastError(), "extension_exists() - requires one argument to be passed in");
  Call("extension_get_option_value", {Str("Ext")});
  EXPECT_EQ(LastError(), "extension_get_option_value() - requires two arguments to be passed in");
  EXPECT_EQ(Call("extension_exists", {Str("Ext")}).real(), 1);
  EXPECT_EQ(Call("extension_exists", {Str("ext")}).real(), 0);
  EXPECT_EQ(Call("extension_get_version", {Str("Ext")}).text(), "1.2");
  EXPECT_EQ(Call("extension_get_option_count", {Str("Ext")}).real(), 4);
  EXPECT_EQ(Items(Call("extension_get_option_names", {Str("Ext")})),
            (std::vector<std::string>{"flag", "on", "n", "s"}));
  Val flag = Call("extension_get_option_value", {Str("Ext"), Str("flag")});
  Val on = Call("extension_get_option_value", {Str("Ext"), Str("on")});
  EXPECT_EQ(flag.kind(), VALUE_BOOL);
  EXPECT_EQ(flag.real(), 0);  // stored as "true": only "True" reads true
  EXPECT_EQ(on.real(), 1);
  EXPECT_EQ(Call("extension_get_option_value", {Str("Ext"), Str("n")}).real(), 2.5);
  EXPECT_EQ(Call("extension_get_option_value", {Str("Ext"), Str("s")}).text(), "hi");
  EXPECT_EQ(Call("extension_get_option_value", {Str("Ext"), Str("x")}).kind(), VALUE_UNDEFINED);
  Val options = Call("extension_get_options", {Str("Ext")});
  EXPECT_EQ(Items(Call("struct_get_names", {options})).size(), 4u);
  EXPECT_EQ(Call("struct_get", {options, Str("s")}).text(), "hi");
  EXPECT_EQ(Call("extension_get_version", {Str("none")}).kind(), VALUE_UNDEFINED);
}

TEST_F(RuntimeBuiltinsTest, ExternalDefineRules) {
  // Passes the five fixed arguments, then one type code per argument. The declared count is
  // separate from the codes, so the two can disagree.
  auto define = [](int32_t declared, std::vector<double> codes, int32_t passedCodes = -1) {
    std::vector<Val> args = {Str("lib.so"), Str("fn"), Num(0), Num(0), Num(declared)};
    if (passedCodes < 0) passedCodes = int32_t(codes.size());
    for (int32_t i = 0; i < passedCodes; ++i) args.push_back(Num(codes[size_t(i)]));
    g_Errors.clear();
    return Call("external_define", args).real();
  };
  const std::tuple<int32_t, std::vector<double>, const char*> cases[] = {
      {17, std::vector<double>(17, 0), "DLL functions can have at most 16 arguments"},
      {5, {0, 0, 1, 0, 0}, "DLL functions with more than 4 arguments cannot have string arguments"},
      {5, {0, 0, 2, 0, 0}, "DLL functions with more than 4 arguments cannot have string arguments"},
      {2, {0}, "Wrong number of arguments to external_define()"},
      {4, {1, 2, -1, 0}, "Error defining an external function."},
  };
  for (const auto& [n, codes, message] : cases) {
    EXPECT_EQ(define(n, codes), -1) << message;
    EXPECT_EQ(LastError(), message);
  }
  g_Errors.clear();
  // Four arguments leave out even the declared count, and get the same error as a count that does
  // not match the codes.
  EXPECT_EQ(Call("external_define", {Str("a"), Str("b"), Num(0), Num(0)}).real(), -1);
  EXPECT_EQ(LastError(), "Wrong number of arguments to external_define()");
  EXPECT_EQ(Call("external_call", {Num(-5)}).real(), -1);
  EXPECT_EQ(Call("external_call", {Num(3)}).real(), 0);

  // The rules pass a string code for 4 arguments on to the library layer.
  static std::vector<bool> seen;
  RuntimeBuiltin_Hooks().defineExternal = [](void*, const char*, const char*, int32_t, int32_t argc,
                                             const bool* isString, bool) {
    // The flags are copied out during the call for the checks that follow it.
    seen.assign(isString, isString + argc);
    return 7;
  };
  EXPECT_EQ(define(4, {1, 0, 2, 0}), 7);
  // Only code 1 reaches the library layer as a string. Code 2 does not, although it too is refused
  // when there are more than 4 arguments.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false, false}));
  // 16 arguments is the last accepted count; 17 was refused above.
  EXPECT_EQ(define(16, std::vector<double>(16, 0)), 7);

  // A live wallpaper refuses and stops there.
  RuntimeBuiltin_Hooks().liveWallpaper = [] { return true; };
  // Emptied so that it shows whether the library hook ran: that hook is still installed and would
  // have returned 7.
  seen.clear();
  EXPECT_EQ(define(1, {0}), -1);
  EXPECT_EQ(LastError(), "Error :: external_define invalid in a Live Wallpaper\n");
  EXPECT_TRUE(seen.empty());
}

TEST_F(RuntimeBuiltinsTest, DebugEventCommands) {
  // Lists 0, 1 and 2 are made and 1 is destroyed, which leaves a count of 2 with a highest index
  // still at 2. A pool with nothing in it reports -1 as its highest index.
  for (int i = 0; i < 3; ++i) DsList_Create();
  DsList_DestroyById(1);
  std::string out = Printed([] {
    Val r = Call("debug_event", {Str("ResourceCounts"), Bool(true)});
    EXPECT_EQ(Call("struct_get", {r, Str("listCount")}).real(), 2);
    EXPECT_EQ(Call("struct_get", {r, Str("listMaxIndex")}).real(), 2);
    EXPECT_EQ(Call("struct_get", {r, Str("listArrayAllocatedSize")}).real(), DS_ListPool().capacity);
    EXPECT_EQ(Call("struct_get", {r, Str("mapCount")}).real(), 0);
    EXPECT_EQ(Call("struct_get", {r, Str("mapMaxIndex")}).real(), -1);
    EXPECT_EQ(Call("struct_get", {r, Str("mpGridMaxIndex")}).real(), -1);
  });
  EXPECT_EQ(out, "");
  // With a third argument the report is printed in spite of the true that kept the call above
  // silent.
  out = Printed([] { Call("debug_event", {Str("ResourceCounts"), Bool(true), Num(0)}); });
  // rfind from position 0 tests for a prefix; the allocated size after it is left open.
  EXPECT_EQ(out.rfind("Resource Counts\nDS Lists: 2 (Max Index 2 Allocated Size ", 0), 0u) << out;
  EXPECT_NE(out.find("DS Maps: 0 (Max Index -1 Allocated Size "), std::string::npos);
  DsList_DestroyById(0);
  DsList_DestroyById(2);

  Val mem = Call("debug_event", {Str("GetUsedMemory")});
  Val used = Call("struct_get", {mem, Str("usedMem")});
  EXPECT_EQ(used.kind(), VALUE_INT64);
  EXPECT_GT(used.v.v64, 0);
  EXPECT_EQ(Printed([] { Call("debug_event", {Str("DumpMe"), Bool(true)}); }), "");
  EXPECT_EQ(Call("struct_names_count", {Call("debug_event", {Str("Dump")})}).real(), 0);
  // An unknown command still returns a struct, an empty one.
  EXPECT_EQ(Call("struct_names_count", {Call("debug_event", {Str("NoSuchCommand")})}).real(), 0);

  // Kept because the next command changes the collector's threading setting; it is requested again
  // below.
  const bool wasMultithreaded = GC_Multithreaded();
  Call("debug_event", {Str("MultithreadGCOf")});
  Call("debug_event", {Str("VMBadRefsIgnore")});
  EXPECT_TRUE(vm::VM_Hooks().badRefsIgnored);
  Call("debug_event", {Str("VMBadRefsCrash")});
  EXPECT_FALSE(vm::VM_Hooks().badRefsIgnored);
  GC_SetMultithreadRequest(wasMultithreaded);

  Builtins_SetDebuggerDisabled(false);
  // Drops events queued earlier, so that the count of 1 below is this call's alone.
  Debugger_TakeEvents();
  Call("debug_event", {Str("100% %s %d")});
  const std::vector<DebuggerEvent> events = Debugger_TakeEvents();
  // Switched back before the assertion, which leaves the test when it fails.
  Builtins_SetDebuggerDisabled(true);
  ASSERT_EQ(events.size(), 1u);
  // The text must arrive unchanged: its percent signs are not to be taken as a format.
  EXPECT_EQ(events[0].text, "100% %s %d");
}

TEST_F(RuntimeBuiltinsTest, PlatformStubsAnswerZero) {
  std::string out = Printed([] {
    EXPECT_EQ(Call("win8_device_touchscreen_available").real(), 0);
    // Arguments of mixed kinds, as the stub must answer 0 whatever it is given.
    std::vector<Val> seven = {Str("a"), Num(1), Undef(), Arr({}), Bool(true), Num(2), Str("b")};
    EXPECT_EQ(Call("uwp_appbar_add_element", seven).real(), 0);
  });
  EXPECT_EQ(out, "Windows8 functionality not supported\nWindows UWP functionality not supported\n");
  // Pins the order of the function table: a built-in added or removed between these two would
  // shift the ids.
  EXPECT_EQ(Id("uwp_device_touchscreen_available") - Id("win8_livetile_tile_notification"), 53);
}

}  // namespace
}  // namespace btest
