// Script-made debug views on an offscreen device: references, the dbg_* built-ins, the controls
// driven through the overlay's mouse input, views and sections, Copy / Paste through a memory
// clipboard, and fonts merged at the next overlay frame.
#include <imgui_internal.h>
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "builtins/builtins_test_util.h"
#include "builtins/platform_hooks.h"
#include "debug/views/debug_views.h"
#include "file/loadsave.h"
#include "gfx/device/textures.h"
#include "gfx/texture_table.h"
#include "overlay_fixture.h"
#include "sprite/sprite.h"
#include "instance/world.h"
#include "value/gc.h"
#include "vm/args.h"
#include "support/temp_dir.h"

namespace overlay_test {
namespace {

using btest::Arr;
using btest::Call;
using btest::CallWith;
using btest::Num;
using btest::Obj;
using btest::Str;
using btest::Undef;
using btest::Val;

// The memory clipboard behind the platform hooks. It is global because the hook lambdas capture
// nothing, and SetUp empties it for each test.
std::string g_Clipboard;
bool g_HaveClipboard = false;
int g_CallbackRuns = 0;

// The callable that buttons run in these tests. It checks that a queued callback arrives with one
// argument of value 0 and counts the runs, so a test can tell a queued callback from one that has
// run.
void CountCall(RValue& result, void*, void*, int32_t argc, RValue* args) {
  ++g_CallbackRuns;
  EXPECT_EQ(argc, 1);
  EXPECT_EQ(args[0].val, 0.0);
  RValue_SetReal(&result, 1);
}

// Prepares the script runtime on top of the overlay fixture: an error collector, fresh variable
// names and built-ins, an empty reference table and a memory clipboard. self_ plays the instance
// that calls ref_create. Tests read the collected messages through Errors, which also empties the
// list.
class DebugViewsTest : public OverlayTest {
 protected:
  void SetUp() override {
    OverlayTest::SetUp();
    previous_ = vm::RuntimeError_SetHandler(&btest::CollectError);
    btest::g_Errors.clear();
    // With throwing off, a reported error is collected and the built-in returns, so a test can
    // check both the message and the result.
    btest::g_ThrowErrors = false;
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    vm::Builtin_Reset();
    vm::FunctionAdd("test_callback", CountCall, -1);
    DebugViewBuiltins_Register();
    // Tests rely on an empty table: the first reference gets id 0 and the capacity starts at 0.
    DbgRefs_Reset();
    // Saves a copy of the whole hook set before three of its entries are replaced; TearDown writes
    // it back.
    hooks_ = PlatformBuiltin_Hooks();
    PlatformBuiltinHooks& h = PlatformBuiltin_Hooks();
    h.clipboardHasText = [] { return g_HaveClipboard; };
    h.clipboardGetText = [] { return g_Clipboard; };
    h.clipboardSetText = [](const char* t) {
      g_Clipboard = t;
      g_HaveClipboard = true;
    };
    g_Clipboard.clear();
    g_HaveClipboard = false;
    g_CallbackRuns = 0;
    self_ = NewStruct();
  }
  void TearDown() override {
    // The controls use references, and queued callbacks may still be pending. Both are cleared
    // before the reference table is reset and the structs lose their protection from the
    // collector.
    DebugView_DeleteAll();
    DebugView_RunQueuedCallbacks();
    DbgRefs_Reset();
    for (CScriptObject* o : kept_) GC_RemoveKeepAlive(o);
    PlatformBuiltin_Hooks() = hooks_;
    vm::Builtin_Reset();
    vm::RuntimeError_SetHandler(previous_);
    OverlayTest::TearDown();
  }

  // Makes a struct that the garbage collector must not free, since a test may hold it in nothing
  // but a C++ pointer. TearDown ends the protection for everything in kept_, so a test that frees
  // a struct itself has to take it out of kept_ first.
  CScriptObject* NewStruct() {
    CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    GC_AddKeepAlive(s);
    kept_.push_back(s);
    return s;
  }
  static int32_t Slot(const char* name) { return vm::Variable_GetOrAddSlot(name); }
  static void SetVar(CScriptObject* o, const char* name, const Val& v) {
    // kDbgRefWhole in the index position addresses the variable as a whole instead of one array
    // element.
    vm::Variable_SetValue_Direct(o, Slot(name), kDbgRefWhole, &v.v);
  }
  static Val GetVar(CScriptObject* o, const char* name) {
    Val v;
    vm::Variable_GetValue_Direct(o, Slot(name), kDbgRefWhole, &v.v, false, false);
    return v;
  }
  // ref_create with self as the target's holder.
  Val Ref(std::vector<Val> args) { return CallWith(self_, "ref_create", std::move(args)); }
  // Joins the collected messages, each ended by a bar, and clears them. Two messages a and b give
  // "a|b|", and a second call gives an empty string.
  static std::string Errors() {
    std::string all;
    for (const std::string& e : btest::g_Errors) all += e + "|";
    btest::g_Errors.clear();
    return all;
  }
  // Returns the value as text, or the word false when the reference cannot be evaluated, so one
  // string comparison covers both outcomes.
  static std::string Eval(const Val& ref) {
    Val out;
    if (!DbgRef_Evaluate(DbgRefs_Get(ref.v.v32), &out.v)) return "false";
    return out.text();
  }
  // The controls of the last section of the last view.
  static std::vector<OverlayItem*> Controls() {
    std::vector<OverlayItem*> out;
    DbgView* v = DebugView_FirstView();
    while (v && v->next) v = static_cast<DbgView*>(v->next);
    // With no view, or a view without sections, the list is empty, which lets Last answer null.
    if (!v || !v->last) return out;
    for (OverlayItem* c = v->last->first; c; c = c->next) out.push_back(c);
    return out;
  }
  // The newest control as the wanted type, or null if there is none or it is of another type.
  // Fetch it right after the call that made the control, because the next one takes its place.
  template <class T>
  static T* Last() {
    std::vector<OverlayItem*> c = Controls();
    return c.empty() ? nullptr : dynamic_cast<T*>(c.back());
  }
  // Presses and releases the left button over (x, y), one frame each.
  static void Click(float x, float y) {
    // The first frame moves the mouse with the button up, so the overlay sees the pointer over the
    // control before the press. Press and release need separate frames because the button state is
    // sampled once per frame. Coordinates are cut to whole pixels.
    InputState& in = IO_State();
    in.inMouse.x = int(x);
    in.inMouse.y = int(y);
    Frame();
    in.inMouse.down[0] = 1;
    Frame();
    in.inMouse.down[0] = 0;
    Frame();
  }
  // A view inside the 320 x 200 screen, below the menu bar.
  static void SmallView() { Call("dbg_view", {Str("T"), btest::Bool(true), Num(0), Num(20), Num(320), Num(180)}); }
  // The rectangle is left, top, width and height as last drawn, so a frame must have been drawn
  // with the control in it.
  static void ClickCentre(const OverlayItem* c) { Click(c->rect[0] + c->rect[2] / 2, c->rect[1] + c->rect[3] / 2); }

  // The holder of the variables under test. A test that frees it sets it to null.
  CScriptObject* self_ = nullptr;
  std::vector<CScriptObject*> kept_;
  PlatformBuiltinHooks hooks_;
  vm::RuntimeErrorHandler previous_ = nullptr;
};

// ---- references ---------------------------------------------------------------------------------

TEST_F(DebugViewsTest, ReferenceNamesTableGrowthAndChains) {
  SetVar(self_, "hp", Num(7));
  SetVar(self_, "arr", Arr({Num(10), Num(11), Num(12), Num(13)}));
  SetVar(self_, "i", Num(2));
  // The table takes no room until the first registration, which gives it 15 entries.
  EXPECT_EQ(DbgRefs_Capacity(), 0);
  const Val hp = Ref({Num(-1), Str("hp")});
  EXPECT_EQ(hp.kind(), VALUE_REF);
  // A reference value packs two halves: the upper 32 bits tell the kind of handle and the lower 32
  // bits the index in the table.
  EXPECT_EQ(int32_t(uint64_t(hp.v.v64) >> 32), kRefDbgRef);
  EXPECT_EQ(hp.v.v32, 0);
  EXPECT_EQ(DbgRefs_Capacity(), 15);
  const Val arr3 = Ref({Num(-1), Str("arr"), Num(3)});
  const Val i = Ref({Num(-1), Str("i")});
  // The index is itself a reference, looked up at evaluation: i holds 2, so the value is element
  // 2, which is 12.
  const Val arrI = Ref({Num(-1), Str("arr"), i});
  const Val arr = Ref({Num(-1), Str("arr")});
  // Built from a reference to the array instead of a holder and a name, yet it gets the same name
  // and value as arrI.
  const Val byRef = Ref({arr, i});
  const struct {
    const Val* ref;
    const char* name;
    const char* value;
  } cases[] = {{&hp, "hp", "7"},     {&arr3, "arr@3", "13"}, {&arrI, "arr@i", "12"},
               {&byRef, "arr@i", "12"}, {&arr, "arr", "[ 10,11,12,13 ]"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DbgRefs_Get(c.ref->v.v32)->name, c.name);
    EXPECT_EQ(Eval(*c.ref), c.value) << c.name;
  }
  // ref_create(r, 2, 5): element 5; (r, 2, -1): the whole value; (r): the whole value.
  SetVar(self_, "arr", Arr({Num(0), Num(1), Num(2), Num(3), Num(4), Num(55)}));
  // The array was replaced after arr was made, so 55 also shows that a reference reads the current
  // value. Element 2 holds 2, so the last argument picks the element here.
  EXPECT_EQ(Eval(Ref({arr, Num(2), Num(5)})), "55");
  EXPECT_EQ(Eval(Ref({arr, Num(2), Num(-1)})), "[ 0,1,2,3,4,55 ]");
  EXPECT_EQ(Eval(Ref({arr})), "[ 0,1,2,3,4,55 ]");
  EXPECT_EQ(Eval(Ref({arr, Num(9)})), "false") << "past the end";
  // Sixteen registrations grow the table to 22.
  while (DbgRefs_Count() < 15) Ref({Num(-1), Str("hp")});
  // The fifteenth entry still fits; the next one forces the growth.
  EXPECT_EQ(DbgRefs_Capacity(), 15);
  Ref({Num(-1), Str("hp")});
  EXPECT_EQ(DbgRefs_Capacity(), 22);
  EXPECT_EQ(Errors(), "");
}

TEST_F(DebugViewsTest, ElementsOfNonArraysAndDeadTargetsEvaluateFalse) {
  // This struct has its own keep-alive. When self_ is freed later, inner is still alive, so the
  // false answers come from the dead holder and not from a dead member struct.
  CScriptObject* inner = NewStruct();
  SetVar(inner, "a", Num(1));
  SetVar(inner, "b", Num(2));
  SetVar(self_, "n", Num(5));
  SetVar(self_, "s", Obj(inner));
  const Val n = Ref({Num(-1), Str("n")});
  const Val s = Ref({Num(-1), Str("s")});
  EXPECT_EQ(Eval(Ref({n})), "false") << "a number has no elements";
  EXPECT_EQ(Eval(Ref({s})), "false") << "a struct has no slot -1";
  EXPECT_EQ(Eval(Ref({Num(-1), Str("n"), Num(0)})), "false") << "an index into a number";
  // Two members of one struct reference share the parent's name.
  const Val a = Ref({s, Str("a")});
  const Val b = Ref({s, Str("b")});
  EXPECT_EQ(Eval(a), "1");
  EXPECT_EQ(Eval(b), "2");
  EXPECT_EQ(DbgRefs_Get(a.v.v32)->name, "s");
  EXPECT_EQ(DbgRefs_Get(b.v.v32)->name, "s");
  // Assignment goes through the chain to the live struct.
  const Val two = Num(22);
  EXPECT_TRUE(DbgRef_Assign(DbgRefs_Get(b.v.v32), &two.v));
  // Read straight from the inner struct, past the reference, to prove that the write reached the
  // object and not a copy.
  EXPECT_EQ(GetVar(inner, "b").real(), 22);
  EXPECT_EQ(Errors(), "");

  // The holder dies: the root and everything built on it answer false; the watch is disabled.
  CallWith(self_, "dbg_watch", {a});
  Show(kOverlayWindowDebugView);
  Frame();
  auto* watch = Last<DbgWatch>();
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->shown, "1");
  // self_ was the first struct made, so it is the first entry of kept_. It leaves both lists
  // before it is freed; otherwise TearDown would touch a dead object.
  GC_RemoveKeepAlive(self_);
  kept_.erase(kept_.begin());
  GC_FreeObject(self_, false);
  self_ = nullptr;
  for (const Val* r : {&s, &a, &b, &n}) EXPECT_EQ(Eval(*r), "false");
  EXPECT_FALSE(DbgRef_Assign(DbgRefs_Get(b.v.v32), &two.v));
  // The watch evaluates its reference when drawn, so it takes a frame for the dead target to show.
  Frame();
  EXPECT_EQ(watch->shown, "Unable to evaluate");
  EXPECT_FALSE(watch->enabled);
}

// Scripts can nest references without end: a runaway chain answers false rather than overflow
// the stack, on the in-place walk and on the long way (an index reference) alike.
TEST_F(DebugViewsTest, RunawayChainsEvaluateFalse) {
  SetVar(self_, "arr", Arr({Num(1)}));
  int32_t id = DbgRef_CreateRoot("arr", self_, Slot("arr"), kDbgRefWhole);
  // The reference is made before the variable has a value. It names a slot, and the value is
  // looked up later.
  const int32_t i = DbgRef_CreateRoot("i", self_, Slot("i"), kDbgRefWhole);
  SetVar(self_, "i", Num(0));
  // Each step wraps the previous reference. Even steps index through the reference i and odd steps
  // take the whole value, so the 5000 links mix both ways of walking a chain.
  for (int k = 0; k < 5000; ++k) id = k % 2 ? DbgRef_CreateElement(id, kDbgRefWhole) : DbgRef_CreateElementByRef(id, i);
  Val out;
  EXPECT_FALSE(DbgRef_Evaluate(DbgRefs_Get(id), &out.v));
  // Assignment follows the same chain as evaluation and must stop in the same way.
  EXPECT_FALSE(DbgRef_Assign(DbgRefs_Get(id), &out.v));
}

TEST_F(DebugViewsTest, RefCreateErrors) {
  EXPECT_EQ(Ref({Num(-4), Str("x")}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Errors(), "Unable to create a ref|");
  // A sprite handle is no dbgref: reported, nothing made.
  Val sprite;
  RValue_SetRef(&sprite.v, vm::kRefSprite, 0);
  EXPECT_EQ(Ref({sprite, Str("x")}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Errors(), "argument 0 invalid handle, expecting dbgref got sprite|");
  EXPECT_EQ(DbgRefs_Count(), 0);
  // dbgref arguments are checked against the table in every form.
  SetVar(self_, "v", Num(1));
  const Val v = Ref({Num(-1), Str("v")});
  Val bad;
  // The table now has one entry and room for 15. Index 40 is beyond the capacity, while index 9
  // below lies inside the capacity but has no entry.
  RValue_SetRef(&bad.v, kRefDbgRef, 40);
  Val between;
  RValue_SetRef(&between.v, kRefDbgRef, 9);
  for (const std::vector<Val>& args :
       {std::vector<Val>{bad}, {v, bad}, {Num(-1), Str("v"), bad}, {between}, {v, between}}) {
    EXPECT_EQ(Ref(args).kind(), VALUE_UNDEFINED);
  }
  // Five calls give three messages. The two calls with index 9 fail silently, and the argument
  // number follows the position of the bad reference.
  EXPECT_EQ(Errors(),
            "ref_create argument 1 invalid reference to (dbgref) - requested 40 max is 15|"
            "ref_create argument 2 invalid reference to (dbgref) - requested 40 max is 15|"
            "ref_create argument 3 invalid reference to (dbgref) - requested 40 max is 15|");
  Val script;
  RValue_SetRef(&script.v, vm::kRefScript, 0);
  EXPECT_EQ(Ref({v, script}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Errors(), "argument 1 invalid handle, expecting dbgref got script|");
  // Still the one reference made for v: a failed call registers nothing.
  EXPECT_EQ(DbgRefs_Count(), 1);
}

// ---- built-ins ----------------------------------------------------------------------------------

TEST_F(DebugViewsTest, BuiltInErrorsAndSilentCases) {
  SetVar(self_, "v", Num(1));
  const Val v = Ref({Num(-1), Str("v")});
  Call("dbg_button", {Str("b"), Num(123456789)});
  EXPECT_EQ(Errors(), "argument 1 needs to be function|");
  // A string or undefined in place of the callback is dropped without a message, unlike the number
  // above, which is reported.
  Call("dbg_button", {Str("b"), Str("not a callback")});
  Call("dbg_button", {Str("b"), Undef()});
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(DebugView_FirstView(), nullptr) << "no button, so no view either";
  Call("dbg_drop_down", {v, Str("a,b"), Arr({Str("A")})});
  EXPECT_EQ(Errors(), "dbg_drop_down :: when value array is not provided, label array is not supported.|");
  // An empty value array leaves nothing to choose from, so no control is made, and no default view
  // either.
  Call("dbg_drop_down", {v, Arr({})});
  EXPECT_EQ(DebugView_FirstView(), nullptr);
  // Between count and capacity: nothing, silently; beyond capacity: the range report.
  Call("dbg_watch", {Num(5)});
  EXPECT_EQ(Errors(), "");
  Call("dbg_watch", {Num(40)});
  EXPECT_EQ(Errors(), "dbg_watch argument 1 invalid reference to (dbgref) - requested 40 max is 15|");
  // The message numbers the elements of the array: the bad one is second and is reported as
  // argument 2.
  Call("dbg_watch", {Arr({v, Num(40)})});
  EXPECT_EQ(Errors(), "dbg_watch argument 2 invalid reference to (dbgref) - requested 40 max is 15|");
  ASSERT_EQ(Controls().size(), 1u) << "the array's good element made its watch";
  Call("dbg_slider_int", {v});
  auto* si = Last<DbgSliderInt>();
  ASSERT_NE(si, nullptr);
  // Without a range the integer slider runs from 0 to the largest 32-bit signed value, and the
  // step of -1 stands for none given.
  EXPECT_EQ(si->min, 0);
  EXPECT_EQ(si->max, 2147483647);
  EXPECT_EQ(si->step, -1);
  // An array makes one slider per element. With the watch and the integer slider before them, the
  // three new ones are controls 2 to 4.
  Call("dbg_slider", {Arr({v, v, v}), Num(0), Num(1)});
  ASSERT_EQ(Controls().size(), 5u);
  for (size_t k = 2; k < 5; ++k) EXPECT_EQ(static_cast<DbgSlider*>(Controls()[k])->max, 1);
  Call("dbg_slider", {v});
  auto* sd = Last<DbgSlider>();
  EXPECT_EQ(float(sd->min), 0.0f);
  EXPECT_EQ(float(sd->max), INFINITY) << "the doubles narrow to 0 .. infinity";
  // Every control opens the overlay with its DebugView window.
  EXPECT_EQ(DebugOverlay_Settings().flags & (kOverlayShown | kOverlayWindowDebugView),
            kOverlayShown | kOverlayWindowDebugView);
  // The queries answer false while the overlay is hidden.
  DebugOverlay_Settings().flags = 0;
  // The flags were set directly, so a frame passes before the queries are asked.
  Frame();
  EXPECT_EQ(Call("is_mouse_over_debug_overlay").kind(), VALUE_BOOL);
  EXPECT_EQ(Call("is_mouse_over_debug_overlay").real(), 0);
  EXPECT_EQ(Call("is_keyboard_used_debug_overlay").real(), 0);
  EXPECT_EQ(Errors(), "");
}

TEST_F(DebugViewsTest, CallbacksGetHiddenVariablesAndRunInTheAsyncPass) {
  const Val fn = Num(btest::Id("test_callback"));
  // The button keeps its callable in a hidden global variable with a reference to it, and so takes
  // id 0 in the table.
  Call("dbg_button", {Str("go"), fn});
  SetVar(self_, "spr", Num(0));
  const Val spr = Ref({Num(-1), Str("spr")});
  Call("dbg_sprite_button", {fn, spr, spr});
  ASSERT_EQ(DbgRefs_Count(), 3);
  // The number in the hidden name counts the callables, not the table entries. The reference to
  // spr takes id 1, so the second callable has id 2 but is named DbgRef1.
  EXPECT_EQ(DbgRefs_Get(0)->name, "@@DbgRef0@@");
  EXPECT_EQ(DbgRefs_Get(2)->name, "@@DbgRef1@@");
  EXPECT_EQ(GetVar(vm::Global_Object(), "@@DbgRef1@@").real(), fn.real());

  Show(kOverlayWindowDebugView);
  Frame();
  auto* button = dynamic_cast<DbgButton*>(Controls()[0]);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->enabled);
  ClickCentre(button);
  EXPECT_EQ(g_CallbackRuns, 0) << "nothing runs while the overlay draws";
  EXPECT_EQ(DebugView_PendingCallbacks(), 1);
  // A click puts the callable in a queue, and this call runs and empties it. A script may
  // therefore change views without disturbing a frame that is being drawn.
  DebugView_RunQueuedCallbacks();
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(g_CallbackRuns, 1);
  EXPECT_EQ(DebugView_PendingCallbacks(), 0);
  // The hidden variable no longer holds a callable: the button is disabled and queues nothing.
  SetVar(vm::Global_Object(), "@@DbgRef0@@", Str("gone"));
  // The button checks its hidden variable while drawing, so this frame is needed before enabled
  // changes.
  Frame();
  EXPECT_FALSE(button->enabled);
  ClickCentre(button);
  EXPECT_EQ(DebugView_PendingCallbacks(), 0);
}

// ---- controls -----------------------------------------------------------------------------------

TEST_F(DebugViewsTest, SteppedSliderTakesFivePositions) {
  SetVar(self_, "x", Num(0));
  const Val x = Ref({Num(-1), Str("x")});
  SmallView();
  Call("dbg_slider", {x, Num(0), Num(10), Str("x"), Num(2.5)});
  Show(kOverlayWindowDebugView);
  Frame();
  auto* s = Last<DbgSlider>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->shown, "0.000");
  // The usable track starts 4 pixels inside the control on each side, which takes 8 from the
  // width.
  const float left = s->rect[0] + 4, width = s->rect[2] - 8;
  const struct {
    float at;
    double value;
    const char* text;
  } stops[] = {{1.0f, 10, "10.000"}, {0.26f, 2.5, "2.500"}, {0.5f, 5, "5.000"}, {0.74f, 7.5, "7.500"}, {0.0f, 0, "0.000"}};
  // A step of 2.5 over 0 to 10 gives the stops 0, 2.5, 5, 7.5 and 10. A click at 0.26 means 2.6
  // and snaps to 2.5; one at 0.74 means 7.4 and snaps to 7.5. The first click goes to 10, because
  // x already holds 0 and a click there would prove nothing.
  for (const auto& p : stops) {
    Click(left + width * p.at, s->rect[1] + s->rect[3] / 2);
    EXPECT_EQ(GetVar(self_, "x").real(), p.value) << p.at;
    // The text is made while drawing, so one more frame lets it catch up with the value just
    // stored.
    Frame();
    EXPECT_EQ(s->shown, p.text);
  }
  // A step of 0 slides continuously instead of dividing by zero.
  Call("dbg_slider", {x, Num(0), Num(10), Str("y"), Num(0)});
  Frame();
  // Here shown holds the number format itself, where a stepped slider holds the finished text.
  EXPECT_EQ(Last<DbgSlider>()->shown, "%.3f");
}

TEST_F(DebugViewsTest, DropDownSpecificationsValuesAndLabels) {
  DbgDropDown spec("d", nullptr);
  DropDown_ParseSpecification(&spec, "a,b:5,c");
  // An entry without a value takes the previous value plus one: a starts at 0, b is given 5, so c
  // becomes 6.
  EXPECT_EQ(spec.intValues, (std::vector<int64_t>{0, 5, 6}));
  EXPECT_EQ(spec.labels, (std::vector<std::string>{"a", "b", "c"}));

  SetVar(self_, "level", Num(7));
  const Val level = Ref({Num(-1), Str("level")});
  Call("dbg_drop_down", {level, Str("low,mid,high")});
  auto* d = Last<DbgDropDown>();
  ASSERT_NE(d, nullptr);
  // The constant five holds 1, which matches the second entry, mid.
  const Val seven = Num(7), five = Num(1);
  EXPECT_EQ(d->CurrentIndex(true, &seven.v), 0) << "no entry holds 7: low";
  EXPECT_EQ(d->CurrentIndex(true, &five.v), 1);
  // Picks the entry by position. Its implied value is 2, stored as a real number to match what a
  // script would write.
  d->Choose(2);
  const Val stored = GetVar(self_, "level");
  EXPECT_EQ(stored.kind(), VALUE_REAL);
  EXPECT_EQ(stored.real(), 2);

  // Values and labels come from separate arrays, and the label array may be shorter: entry 0 is
  // named first, entry 1 has no label.
  Call("dbg_drop_down", {level, Arr({Str("x"), Num(9)}), Arr({Str("first")})});
  d = Last<DbgDropDown>();
  ASSERT_EQ(d->values.size(), 2u);
  EXPECT_TRUE(d->hasLabel[0]);
  EXPECT_EQ(d->labels[0], "first");
  EXPECT_FALSE(d->hasLabel[1]) << "the second entry is unlabelled";
  // The value of the entry is stored, not its position: entry 1 holds 9.
  d->Choose(1);
  EXPECT_EQ(GetVar(self_, "level").real(), 9);
  // A string after the value array names the control itself, so the entries are labelled with the
  // text of their values.
  Call("dbg_drop_down", {level, Arr({Num(3), Str("q")}), Str("lbl")});
  d = Last<DbgDropDown>();
  EXPECT_EQ(d->label, "lbl");
  EXPECT_EQ(d->labels, (std::vector<std::string>{"3", "q"}));
  Show(kOverlayWindowDebugView);
  Frame();  // each form draws
  EXPECT_EQ(Errors(), "");
}

TEST_F(DebugViewsTest, TextInputCheckboxAndColourStoreTheirKinds) {
  SetVar(self_, "n", Num(0));
  SetVar(self_, "flag", Num(0));
  SetVar(self_, "c", Num(double(0x80FF0000u)));  // blue 255, alpha 128
  SetVar(self_, "long", Str(std::string(3000, 'z').c_str()));
  const Val n = Ref({Num(-1), Str("n")});
  Call("dbg_text_input", {n, Str("n"), Str("i")});
  auto* input = Last<DbgTextInput>();
  ASSERT_NE(input, nullptr);
  // Stands in for typing: the text goes straight into the edit buffer and Store parses it. The
  // type letter i selects an integer, so 0x1F is stored as the 64-bit integer 31 although the
  // variable held a real.
  std::strcpy(input->buffer.get(), "0x1F");
  input->Store();
  const Val stored = GetVar(self_, "n");
  EXPECT_EQ(stored.kind(), VALUE_INT64);
  EXPECT_EQ(stored.v.v64, 31);
  EXPECT_EQ(DbgTextInput_TypeOf("real"), kDbgInputReal);
  EXPECT_EQ(DbgTextInput_TypeOf(nullptr), kDbgInputText);
  Call("dbg_text_input", {Ref({Num(-1), Str("long")})});
  auto* longInput = Last<DbgTextInput>();

  SmallView();
  Call("dbg_checkbox", {Ref({Num(-1), Str("flag")})});
  // Kept right after the call, since Last would return the colour control once that is made.
  auto* box = Last<DbgCheckbox>();
  Call("dbg_colour", {Ref({Num(-1), Str("c")})});
  auto* colour = Last<DbgColour>();
  Show(kOverlayWindowDebugView);
  Frame();
  EXPECT_EQ(longInput->shown.size(), 1022u) << "cut to the buffer";
  // Red is the lowest byte and alpha the highest. In 0x80FF0000 the blue byte is 255, which gives
  // 1.0, red is 0, and alpha is 128 / 255.
  EXPECT_EQ(colour->colour[2], 1.0f);
  EXPECT_EQ(colour->colour[0], 0.0f);
  EXPECT_EQ(colour->colour[3], 128.0f / 255.0f);
  // Red goes to 1.0 and sets the low byte to FF, while blue stays at 1.0, so 0x80FF0000 becomes
  // 0x80FF00FF.
  float edited[4] = {1.0f, 0.0f, 1.0f, colour->colour[3]};
  EXPECT_EQ(DbgColour_Pack(edited, 0x80FF0000u), 0x80FF00FFu) << "the alpha byte passes through";

  ClickCentre(box);
  const Val flag = GetVar(self_, "flag");
  // The variable started as the real number 0; the click stores a boolean and so changes its kind.
  EXPECT_EQ(flag.kind(), VALUE_BOOL);
  EXPECT_EQ(flag.real(), 1);
}

TEST_F(DebugViewsTest, SpriteCaptionWrapsTheFrame) {
  // Static because the sprite stores pointers to these entries and does not get copies.
  static TexturePageEntry entries[3] = {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 30000},
                                        {4, 0, 4, 4, 0, 0, 4, 4, 4, 4, 30000},
                                        {8, 0, 4, 4, 0, 0, 4, 4, 4, 4, 30000}};
  const int32_t index = Sprite_AddNew();
  CSprite* s = Sprite_Data(index);
  s->name = "spr_three";
  s->frameCount = 3;
  s->hasPageEntries = true;
  s->pageEntries = {&entries[0], &entries[1], &entries[2]};
  const int32_t empty = Sprite_AddNew();
  Sprite_Data(empty)->frameCount = 0;
  Sprite_Data(empty)->hasPageEntries = true;
  SetVar(self_, "spr", Num(index));
  SetVar(self_, "f", Num(7));
  const Val spr = Ref({Num(-1), Str("spr")});
  const Val f = Ref({Num(-1), Str("f")});
  Call("dbg_sprite", {spr, f});
  auto* c = Last<DbgSprite>();
  ASSERT_NE(c, nullptr);
  Show(kOverlayWindowDebugView);
  const struct {
    double frame;
    const char* caption;
  } cases[] = {{7, "spr_three - frame 1/3"}, {-1, "spr_three - frame 2/3"}, {-3, "spr_three - frame 0/3"}};
  // The frame wraps in both directions: 7 leaves 1 of 3, -1 counts back to 2, and -3 lands on 0
  // again. A plain remainder would give a negative index for -1.
  for (const auto& k : cases) {
    SetVar(self_, "f", Num(k.frame));
    Frame();
    EXPECT_EQ(c->shown, k.caption) << k.frame;
  }
  SetVar(self_, "spr", Num(empty));
  Frame();
  EXPECT_EQ(c->shown, "") << "no frames: nothing drawn";
  // With no frames there is nothing to wrap around, and a remainder by zero is undefined, so the
  // answer is -1.
  EXPECT_EQ(DbgSprite_WrapFrame(5, 0), -1);
  Sprite_FreeAll();
}

// A sprite button draws its frame's region and queues its callable when clicked; a region that
// starts past the frame's crop shows no image.
TEST_F(DebugViewsTest, SpriteButtonRegions) {
  const int32_t texture = Texture_AllocSlot();
  TextureEntry* t = Texture_Entry(texture);
  t->device = Graphics_CreateTexture(16, 16, 1, 0, 6);
  t->inUse = 1;
  t->width = t->height = t->deviceWidth = t->deviceHeight = 16;
  t->texelWidth = t->texelHeight = 1.0f / 16.0f;
  static TexturePageEntry entry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
  // The slot number is known only at run time, so it is filled in after the static entry is built.
  entry.texture = int16_t(texture);
  const int32_t index = Sprite_AddNew();
  CSprite* s = Sprite_Data(index);
  s->name = "spr_button";
  s->frameCount = 1;
  s->hasPageEntries = true;
  s->pageEntries = {&entry};
  SetVar(self_, "spr", Num(index));
  SetVar(self_, "left", Num(0));
  const Val spr = Ref({Num(-1), Str("spr")});
  // A reference to a variable holding 0 serves as the frame argument.
  const Val zero = Ref({Num(-1), Str("left")});
  const Val fn = Num(btest::Id("test_callback"));
  SmallView();
  // The last two numbers are the left and top of the region. (2, 2) lies inside the 8 by 8 crop;
  // the 8 in the next call is already one past the last column, 7.
  Call("dbg_sprite_button", {fn, spr, zero, Num(32), Num(32), Num(2), Num(2)});
  auto* inside = Last<DbgSpriteButton>();
  Call("dbg_sprite_button", {fn, spr, zero, Num(32), Num(32), Num(8), Num(0)});
  auto* past = Last<DbgSpriteButton>();
  ASSERT_NE(inside, nullptr);
  ASSERT_NE(past, inside);
  Show(kOverlayWindowDebugView);
  Frame();
  EXPECT_TRUE(inside->drewImage);
  EXPECT_FALSE(past->drewImage);
  // The rectangle was filled by the frame above. The click only queues the callable, so the count
  // is read after the queue has run.
  ClickCentre(inside);
  EXPECT_EQ(DebugView_PendingCallbacks(), 1);
  DebugView_RunQueuedCallbacks();
  EXPECT_EQ(g_CallbackRuns, 1);
  // The sprite goes first, because its page entry names the texture slot that is freed next.
  Sprite_FreeAll();
  Texture_Free(texture);
  EXPECT_EQ(Errors(), "");
}

// ---- views and sections -------------------------------------------------------------------------

TEST_F(DebugViewsTest, DefaultViewSectionsAndDeletion) {
  SetVar(self_, "hp", Num(3));
  const Val hp = Ref({Num(-1), Str("hp")});
  // No view or section exists yet, so the watch creates both, each named Default. The sizes and
  // positions checked below are the defaults for a view.
  Call("dbg_watch", {hp});
  DbgView* first = DebugView_FirstView();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "Default");
  EXPECT_EQ(first->width, 500);
  EXPECT_EQ(first->height, 400);
  EXPECT_EQ(first->x, -1);
  EXPECT_EQ(first->y, -1);
  ASSERT_NE(first->first, nullptr);
  EXPECT_EQ(first->first->name, "Default");
  EXPECT_TRUE(first->first->openByDefault);

  const Val a = Call("dbg_view", {Str("Stats"), btest::Bool(true)});
  const Val b = Call("dbg_view", {Str("Stats"), btest::Bool(true), Num(-1), Num(100)});
  EXPECT_EQ(a.kind(), VALUE_PTR);
  Call("dbg_watch", {hp});
  Show(kOverlayWindowDebugView);
  Frame();
  auto* va = static_cast<DbgView*>(a.v.ptr);
  auto* vb = static_cast<DbgView*>(b.v.ptr);
  // ImGui identifies windows by title, so the lookup uses Title rather than the shared name Stats.
  ImGuiWindow* wa = ImGui::FindWindowByName(va->Title().c_str());
  ImGuiWindow* wb = ImGui::FindWindowByName(vb->Title().c_str());
  ASSERT_NE(wa, nullptr);
  ASSERT_NE(wb, nullptr);
  EXPECT_NE(wa, wb) << "two views of one name are two windows";
  EXPECT_EQ(wa->Size.x, 500);
  EXPECT_EQ(wb->Pos.y, 100);
  // With y given, the -1 for x is used as an actual position.
  EXPECT_EQ(wb->Pos.x, -1);

  const Val section = Call("dbg_section", {Str("S")});
  EXPECT_EQ(Call("dbg_section_exists", {section}).real(), 1);
  Call("dbg_section_delete", {section});
  // The existence queries take handles whose object has been deleted and answer 0.
  EXPECT_EQ(Call("dbg_section_exists", {section}).real(), 0);
  EXPECT_EQ(Call("dbg_view_exists", {a}).real(), 1);
  Call("dbg_view_delete", {a});
  EXPECT_EQ(Call("dbg_view_exists", {a}).real(), 0);
  // A plain number is no handle and gives 0 without an error.
  EXPECT_EQ(Call("dbg_view_exists", {Num(5)}).real(), 0);
  DebugView_DeleteAll();
  const Val fresh = Call("dbg_section", {Str("after")});
  ASSERT_NE(DebugView_FirstView(), nullptr);
  EXPECT_EQ(DebugView_FirstView()->name, "Default");
  // The new section is the first in the view: making a section creates the missing view but adds
  // no Default section before it.
  EXPECT_EQ(DebugView_FirstView()->first, fresh.v.ptr);
  Frame();
  EXPECT_EQ(Errors(), "");
}

TEST_F(DebugViewsTest, CopyAndPasteThroughTheClipboard) {
  CScriptObject* other = NewStruct();
  SetVar(self_, "hp", Num(3));
  SetVar(self_, "name", Str("bob"));
  SetVar(other, "hp", Num(0));
  SetVar(other, "name", Str(""));
  Call("dbg_view", {Str("A"), btest::Bool(true)});
  Call("dbg_slider", {Ref({Num(-1), Str("hp")})});
  Call("dbg_text_input", {Ref({Num(-1), Str("name")})});
  Call("dbg_watch", {Ref({Num(-1), Str("hp")})});  // watches take no part
  // The script made a view before any control, so the first view is A and no Default view stands
  // before it.
  DbgSection* from = DebugView_FirstView()->last;
  from->Copy();
  json_object* parsed = json_tokener_parse(g_Clipboard.c_str());
  ASSERT_NE(parsed, nullptr) << g_Clipboard;
  // Two entries for three controls: the slider writes hp and the text input writes name, while the
  // watch on hp adds nothing.
  EXPECT_EQ(json_object_object_length(parsed), 2);
  EXPECT_NE(g_Clipboard.find('\n'), std::string::npos) << "pretty printed";
  // Releases the parsed tree, which the caller of json_tokener_parse owns.
  json_object_put(parsed);

  Call("dbg_view", {Str("B"), btest::Bool(true)});
  // References made with other as the caller have the same names as those in A but another holder.
  // Paste matches entries by name, so values can move between the two structs.
  Call("dbg_slider", {CallWith(other, "ref_create", {Num(-1), Str("hp")})});
  Call("dbg_text_input", {CallWith(other, "ref_create", {Num(-1), Str("name")})});
  DbgSection* to = static_cast<DbgView*>(DebugView_FirstView()->next)->last;
  g_Clipboard = "{\"hp\": 9, \"name\": \"amy\", \"unknown\": 1}";
  to->Paste();
  // The known names are stored, and the entry called unknown matches no control and is passed
  // over.
  EXPECT_EQ(GetVar(other, "hp").real(), 9);
  EXPECT_EQ(GetVar(other, "name").text(), "amy");
  for (const char* text : {"[1, 2]", "5", "not json", ""}) {
    g_Clipboard = text;
    to->Paste();
  }
  EXPECT_EQ(GetVar(other, "hp").real(), 9) << "arrays, numbers and broken text change nothing";
  // The real round trip: what A copies, B takes.
  from->Copy();
  // Both sections hold real controls here, so this also checks that the text Copy writes is text
  // Paste can read. hp goes from 9 back to 3.
  to->Paste();
  EXPECT_EQ(GetVar(other, "hp").real(), 3);
  EXPECT_EQ(GetVar(other, "name").text(), "bob");
  EXPECT_EQ(Errors(), "");
}

TEST_F(DebugViewsTest, FontGlyphsMergeAtTheNextFrameNewestFirst) {
  // mkdtemp replaces the trailing X characters in place, so the path must be a writable string.
  std::string folder = test_temp::Path("dbg_fonts_XXXXXX");
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string save = std::string(folder) + "/";
  LoadSave_SetSaveArea(save.c_str());
  LoadSave_SetProgramFolder(save.c_str());
  std::ifstream ttf(RUNNER_DEBUG_FONT_TTF, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(ttf)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  std::ofstream(save + "font.ttf", std::ios::binary) << bytes;
  std::ofstream(save + "junk.ttf", std::ios::binary) << "this is not a font at all";

  Show(kOverlayWindowDebugView);
  Frame();
  // The overlay has already loaded fonts of its own, so the checks below count from here.
  const int fontsBefore = ImGui::GetIO().Fonts->ConfigData.Size;
  Call("dbg_add_font_glyphs", {Str("font.ttf"), Num(13), Num(0)});
  Call("dbg_add_font_glyphs", {Str("font.ttf"), Num(17), Num(5)});
  Call("dbg_add_font_glyphs", {Str("junk.ttf")});
  Call("dbg_add_font_glyphs", {Str("font.ttf"), Num(0)});
  Call("dbg_add_font_glyphs", {Str("missing.ttf")});
  // Five calls leave four requests: the missing file is refused at once, while the junk file and
  // the size of 0 are queued and dropped when the fonts are merged.
  EXPECT_EQ(DebugView_PendingFontRequests(), 4);
  // Keeps the output of the failed fonts out of the test log; the captured text is not checked.
  testing::internal::CaptureStderr();
  // ImGui locks the font atlas while a frame is being built, so the requests wait until the start
  // of the next frame.
  Frame();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(DebugView_PendingFontRequests(), 0);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ASSERT_EQ(atlas->ConfigData.Size, fontsBefore + 2) << "the junk and the size 0 are dropped";
  // Size 13 was requested before size 17, but the later request is merged first.
  EXPECT_EQ(atlas->ConfigData[fontsBefore].SizePixels, 17.0f) << "newest first";
  EXPECT_EQ(atlas->ConfigData[fontsBefore + 1].SizePixels, 13.0f);
  EXPECT_TRUE(atlas->ConfigData[fontsBefore].MergeMode);
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x03A9), nullptr) << "Greek omega merged";
  EXPECT_TRUE(DebugOverlay_HasFontTexture());
  // Draws once more with the rebuilt atlas, to show that the overlay goes on working after the
  // merge.
  Frame();
  // Both folders are global settings and would otherwise still point at the directory removed
  // below.
  LoadSave_SetSaveArea(nullptr);
  LoadSave_SetProgramFolder(nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace overlay_test
