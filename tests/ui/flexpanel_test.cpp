// Flexpanel nodes through their built-ins: the node table and handles, tree edits and searches,
// data, layout results, the struct and JSON forms, the style built-ins and the owner seam (with
// a small test owner standing in for UI layers).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "ui/flexpanel.h"
#include "ui/style_binding.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// The list is a function-local static because the handler installed in SetUp is a lambda without
// captures and can reach only static state. It outlives each test, so SetUp empties it.
std::vector<std::string>& Errors() {
  static std::vector<std::string> e;
  return e;
}

// Stands in for the console so that a test can read back what was printed, one entry in lines per
// Output call.
class Capture : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    // Text that does not fit in the 2048 bytes is cut by vsnprintf, which still ends it with a
    // zero, so the line stored next is well formed.
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    lines.emplace_back(buf);
  }
  std::vector<std::string> lines;
};

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
// The returned cell has to be released. Tests hand it straight to Call, Set or Array, which free
// what they are given.
RValue Str(const char* s) {
  RValue v;
  InitValueString(&v, s);
  return v;
}
RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}
// Builds a reference without asking whether a node with that index exists. The tests on deleted
// and out of range handles depend on this.
RValue Handle(int32_t index) {
  RValue v;
  RValue_SetRef(&v, kRefFlexPanel, index);
  return v;
}
std::string Text(const RValue* v) {
  // A null text is turned into an empty string, since a std::string must not be built from a null
  // pointer.
  const char* t = RValue_GetStringText(v);
  return t ? t : "";
}

// A result cell freed at the end of the scope.
struct Out {
  RValue v;
  // Starting as undefined gives the destructor a valid cell to free and makes an early return from
  // Call read as an undefined result.
  Out() { RValue_SetUndefined(&v); }
  // Takes the bits of the cell and leaves the source undefined, so only one of the two destructors
  // frees the value. Declaring this move also removes the implicit copy, which would free the
  // value twice.
  Out(Out&& o) noexcept : v(o.v) { RValue_SetUndefined(&o.v); }
  ~Out() { RValue_Free(&v); }
  uint32_t kind() const { return RValue_GetKind(&v); }
  // num, index and obj read the cell's storage as it is, with no check of the kind. Where the kind
  // is in doubt a test checks kind() first.
  double num() const { return v.val; }
  int32_t index() const { return v.v32; }
  CScriptObject* obj() const { return v.obj; }
  // Yields null for a result that is not an object, so real, text and has report a missing member
  // and do not follow a bad pointer.
  const RValue* var(const char* name) const { return kind() == VALUE_OBJECT ? v.obj->FindVarByName(name) : nullptr; }
  double real(const char* name) const {
    const RValue* c = var(name);
    // The fallback is a number that no test expects and that is not NaN, so a missing member fails
    // both the equality checks and the isnan checks.
    return c ? c->val : -12345;
  }
  std::string text(const char* name) const {
    const RValue* c = var(name);
    return c ? Text(c) : "<absent>";
  }
  bool has(const char* name) const {
    const RValue* c = var(name);
    // A member can be found by name and still be unset; that counts as absent here, while real and
    // text look only at whether a cell was found.
    return c && RValue_GetKind(c) != VALUE_UNSET;
  }
};

// A struct built by the test: Set(name, value) and the cell to pass on.
struct Struct {
  // The struct has no destructor, so this reference stays until a test calls RValue_Free on it.
  RValue cell;
  Struct() {
    RValue_SetUndefined(&cell);
    vm::Struct_Init(&cell);
  }
  // Takes over v: the value is added to the object and the caller's cell is then freed, so v must
  // not be used or freed again after the call. Returning *this lets nested descriptions be written
  // as one expression.
  Struct& Set(const char* name, RValue v) {
    cell.obj->AddValue(name, &v, 0);
    RValue_Free(&v);
    return *this;
  }
  // Goes through RValue_Assign, not a plain copy of the cell, so the result can be freed by Call
  // or Set while cell stays usable.
  RValue Value() const {
    RValue v = Undef();
    RValue_Assign(&v, &cell);
    return v;
  }
};

// Consumes its items as Struct::Set does: each one is stored at its position in the list and the
// incoming cell is freed.
RValue Array(std::vector<RValue> items) {
  RValue a = Undef();
  vm::Array_MakeEmpty(&a);
  for (size_t i = 0; i < items.size(); ++i) {
    vm::Array_SetElementValue(&a, &items[i], nullptr, int32_t(i));
    RValue_Free(&items[i]);
  }
  return a;
}

// Gives each test an empty node table, freshly registered built-ins and an empty error list. Tests
// may therefore rely on handles counting from 0 and on error texts coming from their own calls.
class FlexPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous handler is kept for TearDown. While this one is installed a script error is
    // only recorded, and the test goes on to inspect it.
    old_ = vm::RuntimeError_SetHandler([](const char* text) { Errors().emplace_back(text); });
    Errors().clear();
    LogConsole_SetMirrorSink(&console_);
    // Old registrations are dropped before the flexpanel built-ins are added at the end, and the
    // variable name table is set up before the key slots are.
    vm::Builtin_Reset();
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    FlexPanel_ResetTable();
    FlexPanel_InitKeySlots();
    FlexPanel_RegisterBuiltins();
  }
  // The node table goes first, while the variable names and the struct runtime still exist,
  // because nodes hold names, data structs and owners. The error handler is put back last, so
  // errors raised by the steps before it still land in Errors().
  void TearDown() override {
    FlexPanel_ResetTable();
    // Replaces the callbacks a test may have installed with empty ones, so they do not carry over
    // into the next test.
    FlexPanel_SetLayerServices(FlexPanelLayerServices{});
    vm::Builtin_SetCurrent(nullptr);
    vm::Global_ClearVariables();
    vm::VariableNames_Free();
    vm::Builtin_Reset();
    vm::StructRuntime_Reset();
    LogConsole_SetMirrorSink(nullptr);
    vm::RuntimeError_SetHandler(old_);
  }
  // Runs a built-in by its script name: look up the id, make the function current, call it, then
  // free the arguments. The arguments belong to this call, so a test must not use their cells
  // afterwards.
  Out Call(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    Out r;
    // EXPECT_TRUE does not stop the function, so an unknown name has to leave here before -1 is
    // used as an id.
    if (id < 0) return r;
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    vm::Builtin_SetCurrent(f);
    // The argument count is the length of the list, so leaving out an optional argument really
    // tests its absence and not an undefined value in its place.
    f->function(r.v, nullptr, nullptr, int32_t(args.size()), args.data());
    vm::Builtin_SetCurrent(nullptr);
    for (RValue& a : args) RValue_Free(&a);
    return r;
  }
  int32_t Create(RValue description = Undef()) {
    // An undefined description means a call with no arguments at all, not a call with one
    // undefined argument.
    Out h = RValue_GetKind(&description) == VALUE_UNDEFINED ? Call("flexpanel_create_node", {})
                                                            : Call("flexpanel_create_node", {description});
    EXPECT_EQ(h.kind(), uint32_t(VALUE_REF));
    // Only the index is kept; the cell is freed with h, and the node stays in the table until it
    // is deleted or the table is reset. Errors are not checked here, so tests can use Create with
    // faulty descriptions.
    return h.index();
  }
  flexbox::Node* NodeOf(int32_t h) { return FlexPanel_NodeAt(h); }
  // The newest message, or an empty string when none was recorded. Tests that care about the first
  // message read Errors()[0] instead.
  std::string LastError() const { return Errors().empty() ? "" : Errors().back(); }

  Capture console_;
  vm::RuntimeErrorHandler old_ = nullptr;
};

// --- the node table ------------------------------------------------------------------------------

TEST_F(FlexPanelTest, HandlesAreNeverReusedAndDeletedOnesReport) {
  const int32_t a = Create();
  EXPECT_EQ(a, 0);
  Call("flexpanel_delete_node", {Handle(a)});
  EXPECT_TRUE(Errors().empty());
  Out name = Call("flexpanel_node_get_name", {Handle(a)});
  ASSERT_FALSE(Errors().empty());
  // The maximum counts handles given out so far, not living nodes: one was created and none is
  // alive, and the text still says 1. Further down two have been given out, so index 2 is refused
  // with a maximum of 2.
  EXPECT_EQ(Errors()[0], "flexpanel_node_get_name argument 1 invalid reference to (flexpanel) - requested 0 max is 1");
  EXPECT_EQ(name.kind(), uint32_t(VALUE_UNDEFINED));
  Errors().clear();
  Call("flexpanel_delete_node", {Handle(a)});
  EXPECT_EQ(LastError(), "Flexpanel node has already been deleted");
  // Slot 0 is free by now, yet the new node gets 1. An old handle can therefore never come to mean
  // a different node.
  EXPECT_EQ(Create(), 1);
  Errors().clear();
  Call("flexpanel_node_get_num_children", {Handle(2)});
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors()[0], "flexpanel_node_get_num_children argument 1 invalid reference to (flexpanel) - requested 2 max is 2");
}

TEST_F(FlexPanelTest, TableGrowsByHalvesFromTen) {
  Create();
  EXPECT_EQ(FlexPanel_Table().capacity, 10);
  // With the node above this makes ten, which fills the table without growing it.
  for (int i = 1; i < 10; ++i) Create();
  EXPECT_EQ(FlexPanel_Table().capacity, 10);
  // The eleventh node needs room, and the capacity rises by half: 10 + 10 / 2 = 15.
  Create();
  EXPECT_EQ(FlexPanel_Table().capacity, 15);
}

TEST_F(FlexPanelTest, DeletingKeepsOrFreesChildren) {
  const int32_t p = Create(), a = Create(), b = Create();
  Call("flexpanel_node_insert_child", {Handle(p), Handle(a), Num(0)});
  Call("flexpanel_node_insert_child", {Handle(p), Handle(b), Num(1)});
  // Without a second argument only the node itself goes. Its children stay in the table as roots,
  // with no parent left pointing at the deleted node.
  Call("flexpanel_delete_node", {Handle(p)});
  ASSERT_NE(NodeOf(a), nullptr);
  ASSERT_NE(NodeOf(b), nullptr);
  EXPECT_EQ(NodeOf(a)->Parent(), nullptr);
  EXPECT_EQ(Call("flexpanel_node_get_parent", {Handle(b)}).kind(), uint32_t(VALUE_UNDEFINED));
  const int32_t q = Create(), c = Create(), d = Create();
  Call("flexpanel_node_insert_child", {Handle(q), Handle(c), Num(0)});
  Call("flexpanel_node_insert_child", {Handle(c), Handle(d), Num(0)});
  // A second argument of 1 takes the whole subtree, so d, two levels down, disappears as well.
  Call("flexpanel_delete_node", {Handle(q), Num(1)});
  EXPECT_EQ(NodeOf(q), nullptr);
  EXPECT_EQ(NodeOf(c), nullptr);
  EXPECT_EQ(NodeOf(d), nullptr);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(FlexPanelTest, NamesTakeTheVariableSlotOfTheirText) {
  const int32_t n = Create();
  Call("flexpanel_node_set_name", {Handle(n), Str("width")});
  // GetOrAdd returns the slot that already belongs to the text, so equality shows that the node
  // stored the shared slot for its name. The search by hash relies on the same number.
  EXPECT_EQ(FlexPanel_Context(NodeOf(n))->nameSlot, vm::Variable_GetOrAddSlot("width"));
  Call("flexpanel_node_set_name", {Handle(n), Str("a name never seen")});
  EXPECT_EQ(FlexPanel_Context(NodeOf(n))->nameSlot, vm::Variable_GetOrAddSlot("a name never seen"));
  Out name = Call("flexpanel_node_get_name", {Handle(n)});
  EXPECT_EQ(Text(&name.v), "a name never seen");
}

// --- tree, search, data, layout --------------------------------------------------------------------

TEST_F(FlexPanelTest, InsertAndRemoveRefuseBadRequests) {
  const int32_t p = Create(), a = Create(), b = Create(), c = Create();
  Call("flexpanel_node_insert_child", {Handle(p), Handle(a), Num(0)});
  Call("flexpanel_node_insert_child", {Handle(p), Handle(b), Num(1)});
  // With two children the valid indexes are 0 to 2, where 2 appends. Index 3 would leave a gap and
  // is refused.
  Call("flexpanel_node_insert_child", {Handle(p), Handle(c), Num(3)});
  EXPECT_EQ(LastError(), "cannot insert child at index 3, only 2 children in this node");
  Call("flexpanel_node_insert_child", {Handle(p), Handle(c), Num(-1)});
  EXPECT_EQ(LastError(), "cannot insert child at index -1, only 2 children in this node");
  // c has no children, so index 0 is valid and the only reason to refuse is that a already has a
  // parent.
  Call("flexpanel_node_insert_child", {Handle(c), Handle(a), Num(0)});
  EXPECT_EQ(LastError(), "cannot insert child that is already added to another flexpanel node");
  Errors().clear();
  // Cycles: a node into itself, a root into its own descendant.
  Call("flexpanel_node_insert_child", {Handle(c), Handle(c), Num(0)});
  EXPECT_EQ(LastError(), "cannot insert a flexpanel node into itself or its own subtree");
  // p is a root, so the check for an existing parent cannot stop this; the refusal has to come
  // from p being an ancestor of a. Accepting it would close the tree into a ring.
  Call("flexpanel_node_insert_child", {Handle(a), Handle(p), Num(0)});
  EXPECT_EQ(LastError(), "cannot insert a flexpanel node into itself or its own subtree");
  EXPECT_EQ(NodeOf(p)->Parent(), nullptr);
  // b is in the same tree but is a sibling of a. Removal demands a direct child.
  Call("flexpanel_node_remove_child", {Handle(a), Handle(b)});
  EXPECT_EQ(LastError(), "flexpanel_node_remove_child() called with child which is not a direct child of root");
  Errors().clear();
  Call("flexpanel_node_insert_child", {Handle(p), Handle(c), Num(2)});  // n appends
  EXPECT_EQ(NodeOf(p)->Child(2), NodeOf(c));
  Call("flexpanel_node_remove_child", {Handle(p), Handle(a)});
  EXPECT_EQ(Call("flexpanel_node_get_num_children", {Handle(p)}).num(), 2);
  Call("flexpanel_node_remove_all_children", {Handle(p)});
  EXPECT_EQ(Call("flexpanel_node_get_num_children", {Handle(p)}).num(), 0);
  // Removing children only detaches them; the nodes and their handles live on.
  EXPECT_NE(NodeOf(b), nullptr);
  EXPECT_TRUE(Errors().empty());
}

// A node with a measure function sizes its own content as a leaf. Gaining a child turns it into a
// plain container, so both the function and the text type must go.
TEST_F(FlexPanelTest, InsertClearsTheParentsMeasureFunction) {
  const int32_t p = Create(), a = Create();
  NodeOf(p)->SetMeasureFunc([](flexbox::Node*, float, flexbox::MeasureMode, float, flexbox::MeasureMode) {
    return flexbox::Size{1, 1};
  });
  NodeOf(p)->SetNodeType(flexbox::kNodeTypeText);
  Call("flexpanel_node_insert_child", {Handle(p), Handle(a), Num(0)});
  EXPECT_EQ(NodeOf(p)->GetMeasureFunc(), nullptr);
  EXPECT_EQ(NodeOf(p)->GetNodeType(), flexbox::kNodeTypeDefault);
}

TEST_F(FlexPanelTest, ChildSearchByIndexNameAndHash) {
  // The first child has no name and can be reached only by index; the leaf sits two levels down,
  // so finding it proves that the name search covers more than direct children.
  const int32_t root = Create(Struct()
                                  .Set("name", Str("root"))
                                  .Set("nodes", Array({Struct().Value(),
                                                       Struct()
                                                           .Set("name", Str("mid"))
                                                           .Set("nodes", Array({Struct().Set("name", Str("leaf")).Value()}))
                                                           .Value()}))
                                  .Value());
  ASSERT_TRUE(Errors().empty()) << LastError();
  const int32_t first = FlexPanel_Context(NodeOf(root)->Child(0))->index;
  const int32_t leaf = FlexPanel_Context(NodeOf(root)->Child(1)->Child(0))->index;
  EXPECT_EQ(Call("flexpanel_node_get_child", {Handle(root), Str("leaf")}).index(), leaf);
  // The search by name includes the node it starts from, while a numeric index refers to direct
  // children only.
  EXPECT_EQ(Call("flexpanel_node_get_child", {Handle(root), Str("root")}).index(), root);
  EXPECT_EQ(Call("flexpanel_node_get_child", {Handle(root), Num(0)}).index(), first);
  // An index past the end, a negative index and an unknown name all give undefined.
  EXPECT_EQ(Call("flexpanel_node_get_child", {Handle(root), Num(2)}).kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("flexpanel_node_get_child", {Handle(root), Num(-1)}).kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("flexpanel_node_get_child", {Handle(root), Str("none")}).kind(), uint32_t(VALUE_UNDEFINED));
  // This built-in takes a number in two senses: 0 gives the first child, while the slot number of
  // a name gives the node with that name. It accepts the name as text too.
  EXPECT_EQ(Call("flexpanel_node_get_child_hash", {Handle(root), Num(0)}).index(), first);
  EXPECT_EQ(Call("flexpanel_node_get_child_hash", {Handle(root), Num(vm::Variable_GetOrAddSlot("leaf"))}).index(), leaf);
  EXPECT_EQ(Call("flexpanel_node_get_child_hash", {Handle(root), Num(vm::Variable_GetOrAddSlot("root"))}).index(), root);
  EXPECT_EQ(Call("flexpanel_node_get_child_hash", {Handle(root), Str("mid")}).index(),
            FlexPanel_Context(NodeOf(root)->Child(1))->index);
}

TEST_F(FlexPanelTest, DataIsOneKeptStruct) {
  const int32_t n = Create();
  Out a = Call("flexpanel_node_get_data", {Handle(n)});
  Out b = Call("flexpanel_node_get_data", {Handle(n)});
  ASSERT_EQ(a.kind(), uint32_t(VALUE_OBJECT));
  // The first read makes the struct and the second returns the same object, so a script can store
  // values in it between calls.
  EXPECT_EQ(a.obj(), b.obj());
  // A value that is not a struct is ignored and the node keeps the struct it had.
  Call("flexpanel_node_set_data", {Handle(n), Num(3)});
  EXPECT_EQ(Call("flexpanel_node_get_data", {Handle(n)}).obj(), a.obj());
  Struct other;
  Call("flexpanel_node_set_data", {Handle(n), other.Value()});
  EXPECT_EQ(Call("flexpanel_node_get_data", {Handle(n)}).obj(), other.cell.obj);
  RValue_Free(&other.cell);
}

TEST_F(FlexPanelTest, LayoutPositionsRelativeAndAbsolute) {
  const int32_t n = Create();
  // Before any layout the size is NaN, which lets a script tell a node that was never laid out
  // from one of zero size.
  Out never = Call("flexpanel_node_layout_get_position", {Handle(n)});
  EXPECT_TRUE(std::isnan(never.real("width")));
  EXPECT_TRUE(std::isnan(never.real("height")));
  const int32_t root = Create(Struct()
                                  .Set("width", Num(200))
                                  .Set("height", Num(100))
                                  .Set("nodes", Array({Struct()
                                                           .Set("positionType", Str("absolute"))
                                                           .Set("left", Num(20))
                                                           .Set("top", Num(5))
                                                           .Set("width", Num(100))
                                                           .Set("height", Num(50))
                                                           .Set("nodes", Array({Struct()
                                                                                    .Set("marginLeft", Num(10))
                                                                                    .Set("paddingTop", Num(3))
                                                                                    .Set("height", Num(10))
                                                                                    .Value()}))
                                                           .Value()}))
                                  .Value());
  // Undefined width and height set no outer size, so the root uses its own 200 by 100. The last
  // argument is the direction, read back below as 1.
  Call("flexpanel_calculate_layout", {Handle(root), Undef(), Undef(), Num(1)});
  const int32_t inner = FlexPanel_Context(NodeOf(root)->Child(0)->Child(0))->index;
  Out rel = Call("flexpanel_node_layout_get_position", {Handle(inner)});
  // The parent is 100 by 50. A left margin of 10 puts the node at 10 and leaves 100 - 10 = 90 to
  // stretch over, so right is 100 - 10 - 90 = 0 and bottom is 50 - 0 - 10 = 40.
  EXPECT_EQ(rel.real("left"), 10);
  EXPECT_EQ(rel.real("top"), 0);
  EXPECT_EQ(rel.real("width"), 90);
  EXPECT_EQ(rel.real("height"), 10);
  EXPECT_EQ(rel.real("right"), 0);
  EXPECT_EQ(rel.real("bottom"), 40);
  EXPECT_EQ(rel.real("marginLeft"), 10);
  EXPECT_EQ(rel.real("paddingTop"), 3);
  EXPECT_EQ(rel.real("direction"), 1);
  EXPECT_EQ(RValue_GetKind(rel.var("hadOverflow")), uint32_t(VALUE_BOOL));
  // A second argument of 0 asks for a position from the root: left is 20 + 10 = 30 and top is 5 +
  // 0 = 5. Leaving it out gives the position relative to the parent.
  Out abs = Call("flexpanel_node_layout_get_position", {Handle(inner), Num(0)});
  EXPECT_EQ(abs.real("left"), 30);
  EXPECT_EQ(abs.real("top"), 5);
  EXPECT_TRUE(Errors().empty()) << LastError();
}

// --- struct and JSON forms -----------------------------------------------------------------------

TEST_F(FlexPanelTest, StructValuesAndUnits) {
  // One row per spelling of a value. read picks the style field that the key should have changed,
  // so a single loop can check different fields.
  struct Case {
    const char* key;
    RValue value;
    YGValue (*read)(const flexbox::Style&);
    YGValue want;
  };
  auto width = [](const flexbox::Style& s) { return s.dimension[0]; };
  auto minWidth = [](const flexbox::Style& s) { return s.minDimension[0]; };
  // A bare number and a px suffix both mean points. Text without a number, such as "wide", becomes
  // 0 points. "auto" counts only where the property has such a state: width takes it, minWidth
  // falls back to 0 points.
  const Case cases[] = {
      {"width", Str("50%"), width, {50, YGUnitPercent}},
      {"width", Str("50px"), width, {50, YGUnitPoint}},
      {"width", Str("50"), width, {50, YGUnitPoint}},
      {"width", Num(50), width, {50, YGUnitPoint}},
      {"width", Str("auto"), width, {NAN, YGUnitAuto}},
      {"width", Str("wide"), width, {0, YGUnitPoint}},
      {"minWidth", Str("auto"), minWidth, {0, YGUnitPoint}},
      {"flexBasis", Str("25%"), [](const flexbox::Style& s) { return s.flexBasis; }, {25, YGUnitPercent}},
      {"left", Str("10%"), [](const flexbox::Style& s) { return s.position[flexbox::kEdgeLeft]; }, {10, YGUnitPercent}},
  };
  for (const Case& c : cases) {
    // The trace text is built before the next statement, where Set frees the value; swapping the
    // two would read a freed cell.
    SCOPED_TRACE(std::string(c.key) + " " + vm::ValueToText(&c.value));
    const int32_t n = Create(Struct().Set(c.key, c.value).Value());
    const YGValue got = c.read(NodeOf(n)->GetStyle());
    EXPECT_EQ(got.unit, c.want.unit);
    // NaN is not equal to itself, so the rows that expect auto need their own test.
    if (std::isnan(c.want.value)) EXPECT_TRUE(std::isnan(got.value));
    else EXPECT_EQ(got.value, c.want.value);
  }
  EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(FlexPanelTest, StructKeysRoundTripOnlyNonDefaults) {
  const int32_t plain = Create(Struct().Value());
  Out empty = Call("flexpanel_node_get_struct", {Handle(plain)});
  ASSERT_EQ(empty.kind(), uint32_t(VALUE_OBJECT));
  // An object without members may have no map at all, which counts as empty too.
  EXPECT_EQ(empty.obj()->Map() ? empty.obj()->Map()->count() : 0, 0);

  const int32_t n = Create(Struct()
                               .Set("alignItems", Str("initial"))
                               .Set("marginInline", Num(8))
                               .Set("position", Str("absolute"))
                               .Set("flexDirection", Num(2))
                               .Set("justifyContent", Str("space-evenly"))
                               .Set("width", Str("12.5%"))
                               .Set("height", Str("50%"))
                               .Set("gapRow", Num(4))
                               .Set("borderWidth", Num(2))
                               .Set("flexGrow", Num(1))
                               .Value());
  ASSERT_TRUE(Errors().empty()) << LastError();
  const flexbox::Style& s = NodeOf(n)->GetStyle();
  // "initial" gives 4, the value a new node has, so the key is left out when the struct is read
  // back.
  EXPECT_EQ(s.alignItems, 4);
  EXPECT_EQ(s.positionType, 2);
  EXPECT_EQ(s.flexDirection, 0) << "a number names no direction";
  EXPECT_EQ(s.margin[flexbox::kEdgeLeft].value, 8);
  EXPECT_EQ(s.margin[flexbox::kEdgeRight].value, 8);
  // marginInline fills only the left and right edges, 0 and 2, which are the two indexes missing
  // from this list.
  for (int e : {1, 3, 4, 5, 6, 7, 8}) EXPECT_EQ(s.margin[e].unit, YGUnitUndefined) << e;
  // Reading back does not repeat the input. Aliases come out under their main key (position as
  // positionType, borderWidth as border), marginInline as its two sides, and defaults are dropped.
  Out back = Call("flexpanel_node_get_struct", {Handle(n)});
  EXPECT_FALSE(back.has("alignItems"));
  EXPECT_FALSE(back.has("position"));
  EXPECT_FALSE(back.has("marginInline"));
  EXPECT_EQ(back.text("positionType"), "absolute");
  EXPECT_EQ(back.text("justifyContent"), "space-evenly");
  // A percentage with a fraction is written with two decimals and a whole one with none, so 12.5
  // gives "12.50%" and 50 gives "50%". Points come back as plain numbers.
  EXPECT_EQ(back.text("width"), "12.50%");
  EXPECT_EQ(back.text("height"), "50%");
  EXPECT_EQ(back.real("marginLeft"), 8);
  EXPECT_EQ(back.real("marginRight"), 8);
  EXPECT_FALSE(back.has("marginTop"));
  EXPECT_EQ(back.real("gapRow"), 4);
  EXPECT_EQ(back.real("border"), 2);
  EXPECT_EQ(back.real("flexGrow"), 1);
  EXPECT_FALSE(back.has("flexShrink"));
}

TEST_F(FlexPanelTest, UnknownKeysAndBadChildren) {
  const int32_t n = Create(Struct().Set("foo", Num(1)).Set("width", Num(5)).Value());
  EXPECT_EQ(LastError(), "unknown flexpanel style key foo");
  // The console line ends with a newline, the text passed to the error handler does not.
  EXPECT_EQ(console_.lines.back(), "unknown flexpanel style key foo\n");
  EXPECT_EQ(NodeOf(n)->GetStyle().dimension[0].value, 5) << "other keys still apply";
  Errors().clear();
  flexbox::Node* node = FlexPanel_CreateNode(nullptr);
  Struct desc;
  // Three kinds of child: an empty struct, a struct with an unknown key and a plain number. All
  // three still yield a child node, so a bad entry does not shift the positions of the others.
  desc.Set("nodes", Array({Struct().Value(), Struct().Set("value", Num(1)).Value(), Num(7)}));
  // Called directly, the conversion returns false and leaves the text in FlexPanel_LastError.
  // Raising the script error is up to the caller, as the create built-in does above.
  EXPECT_FALSE(FlexPanel_NodeFromStruct(node, &desc.cell));
  EXPECT_EQ(node->ChildCount(), 3u);
  EXPECT_STREQ(FlexPanel_LastError(), "unknown flexpanel style key value");
  EXPECT_TRUE(Errors().empty()) << "an unknown key is left to the caller";
  RValue_Free(&desc.cell);

  struct Bad {
    const char* key;
    RValue value;
    const char* error;
  } bad[] = {{"data", Num(1), "flexpanel data must be a struct"},
             {"nodes", Num(1), "'nodes' property in flexpanel data must be an array"},
             {"layerElements", Str("x"), "'layerElements' property in flexpanel data must be an array"}};
  for (Bad& b : bad) {
    Errors().clear();
    // Create also checks that a node handle comes back, so a property of the wrong type reports an
    // error without losing the node.
    Create(Struct().Set(b.key, b.value).Value());
    EXPECT_EQ(LastError(), b.error);
  }
}

TEST_F(FlexPanelTest, StructNestedInItselfEnds) {
  Struct loop;
  RValue self = loop.Value();
  // The array holds a reference to the struct it is stored in, so following "nodes" would never
  // end by itself.
  loop.Set("nodes", Array({self}));
  const int32_t n = Create(loop.Value());
  // The root is built from the struct and its child from the same struct met again. There the
  // nested list is no longer followed, which leaves exactly one level.
  EXPECT_EQ(NodeOf(n)->ChildCount(), 1u);
  EXPECT_EQ(NodeOf(n)->Child(0)->ChildCount(), 0u);
  loop.cell.obj->ClearVars(false, nullptr);  // break the loop for the collector
  RValue_Free(&loop.cell);
}

TEST_F(FlexPanelTest, JsonText) {
  const int32_t n = Create(Str(R"({"flexDirection":"row","nodes":[{"name":"a","flexGrow":1},{"width":"auto"}]})"));
  ASSERT_TRUE(Errors().empty()) << LastError();
  ASSERT_EQ(NodeOf(n)->ChildCount(), 2u);
  // Children get their handles in the order they appear in the text, right after the node that
  // holds them.
  EXPECT_EQ(FlexPanel_Context(NodeOf(n)->Child(0))->index, n + 1);
  EXPECT_EQ(FlexPanel_Context(NodeOf(n)->Child(1))->index, n + 2);
  EXPECT_STREQ(FlexPanel_Context(NodeOf(n)->Child(0))->name, "a");
  EXPECT_EQ(NodeOf(n)->GetStyle().flexDirection, flexbox::kRow);
  const int32_t bad = Create(Str("{\"width\": }"));
  EXPECT_EQ(LastError(), "json parsing error - unexpected character");
  EXPECT_NE(NodeOf(bad), nullptr) << "the node exists even when its description fails";
  // 2000 open brackets go past the parser's nesting limit. The limit turns such input into an
  // error before the recursion or nesting can grow with the text.
  std::string deep(2000, '[');
  Create(Str(deep.c_str()));
  EXPECT_EQ(LastError(), "json parsing error - nesting too deep");
}

// --- style built-ins ------------------------------------------------------------------------------

TEST_F(FlexPanelTest, StyleGettersOfANewNode) {
  const int32_t n = Create();
  // The expected numbers are the raw enum values that scripts see. align_content and position_type
  // start at 1 and align_items at 4, so a zeroed style would not pass.
  const std::pair<const char*, double> enums[] = {
      {"direction", 0},     {"flex_direction", 0}, {"justify_content", 0}, {"align_content", 1},
      {"align_items", 4},   {"align_self", 0},     {"position_type", 1},   {"flex_wrap", 0},
      {"display", 0},       {"flex_grow", 0},      {"flex_shrink", 0}};
  for (const auto& [name, want] : enums)
    EXPECT_EQ(Call(("flexpanel_node_style_get_" + std::string(name)).c_str(), {Handle(n)}).num(), want) << name;
  EXPECT_TRUE(std::isnan(Call("flexpanel_node_style_get_aspect_ratio", {Handle(n)}).num()));
  EXPECT_TRUE(std::isnan(Call("flexpanel_node_style_get_flex", {Handle(n)}).num()));
  // Unset numbers read as NaN and not 0, so a script can tell a missing gap from a gap of 0.
  EXPECT_TRUE(std::isnan(Call("flexpanel_node_style_get_gap", {Handle(n), Num(0)}).num()));
  Out w = Call("flexpanel_node_style_get_width", {Handle(n)});
  EXPECT_TRUE(std::isnan(w.real("value")));
  // Unit 3 is auto, the starting state of a width; 0 is undefined, 1 points and 2 percent.
  EXPECT_EQ(w.real("unit"), 3);
  EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(FlexPanelTest, StyleSettersByUnitEdgeAndGutter) {
  const int32_t n = Create();
  flexbox::Node* node = NodeOf(n);
  Call("flexpanel_node_style_set_width", {Handle(n), Num(40), Num(1)});
  // Unit 0 clears the width back to auto and the 40 passed with it is not used.
  Call("flexpanel_node_style_set_width", {Handle(n), Num(40), Num(0)});
  Out w = Call("flexpanel_node_style_get_width", {Handle(n)});
  EXPECT_TRUE(std::isnan(w.real("value")));
  EXPECT_EQ(w.real("unit"), 3);
  Call("flexpanel_node_style_set_min_width", {Handle(n), Num(10), Num(2)});
  // A minimum width has no auto state, so the call is ignored and the 10 percent set before it
  // remain.
  Call("flexpanel_node_style_set_min_width", {Handle(n), Num(30), Num(3)});
  Out mn = Call("flexpanel_node_style_get_min_width", {Handle(n)});
  EXPECT_EQ(mn.real("value"), 10);
  EXPECT_EQ(mn.real("unit"), 2);
  // With unit 3 the value is not needed, so even a string is accepted without an error.
  Call("flexpanel_node_style_set_flex_basis", {Handle(n), Str("ignored"), Num(3)});
  EXPECT_EQ(Call("flexpanel_node_style_get_flex_basis", {Handle(n)}).real("unit"), 3);
  // The second argument is the edge, here 8 for all edges, and with no unit given the value is in
  // points. The getter returns what is stored for exactly the edge asked for, which is why edge 0
  // still reads as undefined below.
  Call("flexpanel_node_style_set_margin", {Handle(n), Num(8), Num(10)});
  Out m8 = Call("flexpanel_node_style_get_margin", {Handle(n), Num(8)});
  EXPECT_EQ(m8.real("value"), 10);
  EXPECT_EQ(m8.real("unit"), 1);
  Out m0 = Call("flexpanel_node_style_get_margin", {Handle(n), Num(0)});
  EXPECT_TRUE(std::isnan(m0.real("value")));
  EXPECT_EQ(m0.real("unit"), 0);
  Call("flexpanel_node_style_set_position", {Handle(n), Num(2), Num(15), Num(2)});
  EXPECT_EQ(Call("flexpanel_node_style_get_position", {Handle(n), Num(2)}).real("value"), 15);
  Call("flexpanel_node_style_set_gap", {Handle(n), Num(1), Num(6)});
  EXPECT_EQ(Call("flexpanel_node_style_get_gap", {Handle(n), Num(1)}).num(), 6);
  Call("flexpanel_node_style_set_border", {Handle(n), Num(3), Num(2)});
  EXPECT_EQ(Call("flexpanel_node_style_get_border", {Handle(n), Num(3)}).num(), 2);
  EXPECT_TRUE(Errors().empty()) << LastError();

  // A finished layout clears the dirty flag. The checks that follow need this, since otherwise
  // they could not tell which setter marked the node.
  ASSERT_TRUE(flexbox::CalculateLayout(node, 100, 100, 1));
  Call("flexpanel_node_style_set_flex_direction", {Handle(n), Num(0)});
  EXPECT_FALSE(node->IsDirty()) << "the current value does not dirty";
  // Out of range: ignored.
  Call("flexpanel_node_style_set_flex_direction", {Handle(n), Num(9)});
  Call("flexpanel_node_style_set_margin", {Handle(n), Num(9), Num(1)});
  Call("flexpanel_node_style_set_gap", {Handle(n), Num(3), Num(1)});
  Call("flexpanel_node_style_set_align_items", {Handle(n), Num(-1)});
  EXPECT_FALSE(node->IsDirty());
  // Reading with a bad edge is as quiet as writing with one: undefined comes back and no error is
  // raised.
  EXPECT_EQ(Call("flexpanel_node_style_get_margin", {Handle(n), Num(12)}).kind(), uint32_t(VALUE_UNDEFINED));
  // A valid value that differs from the current one does mark the node, which shows that the flag
  // stayed clear above because the calls had no effect.
  Call("flexpanel_node_style_set_flex_direction", {Handle(n), Num(2)});
  EXPECT_TRUE(node->IsDirty());
  EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(FlexPanelTest, StyleBindingsApplyByUnit) {
  flexbox::Node node;
  // The odd value carries a unit number outside the known four, to show that it changes nothing.
  const YGValue percent{50, YGUnitPercent}, autoW{NAN, YGUnitAuto}, odd{3, 7}, points{4, YGUnitPoint};
  StyleBinding_Width(&percent, &node);
  EXPECT_EQ(node.GetStyle().dimension[0].unit, YGUnitPercent);
  StyleBinding_MinWidth(&points, &node);
  // Auto does not apply to a minimum, so the 4 points from the line before must survive.
  StyleBinding_MinWidth(&autoW, &node);
  EXPECT_EQ(node.GetStyle().minDimension[0].value, 4);
  StyleBinding_Width(&autoW, &node);
  EXPECT_EQ(node.GetStyle().dimension[0].unit, YGUnitAuto);
  StyleBinding_Height(&odd, &node);
  EXPECT_EQ(node.GetStyle().dimension[1].unit, YGUnitAuto);
  int applied = 0;
  {
    StyleBinding a(&points);
    a.OnPoint([&](float) { ++applied; });
    // Moving hands the pending handler to b. The count is read after both objects are gone, so a
    // moved-from binding that still applied its value would make it 2.
    StyleBinding b(std::move(a));
  }
  EXPECT_EQ(applied, 1);
  UILayerContainerStyle c{};
  c.alignItems = 4;
  c.paddingLeft = {1, YGUnitPoint};
  c.paddingRight = {2, YGUnitPoint};
  c.paddingTop = {3, YGUnitPoint};
  // Padding cannot be auto, so this edge has to stay undefined while the other three are set.
  c.paddingBottom = {4, YGUnitAuto};
  c.flexDirection = 2;
  UILayer_ApplyContainerStyle(c, &node);
  EXPECT_EQ(node.GetStyle().padding[flexbox::kEdgeLeft].value, 1);
  EXPECT_EQ(node.GetStyle().padding[flexbox::kEdgeRight].value, 2);
  EXPECT_EQ(node.GetStyle().padding[flexbox::kEdgeTop].value, 3);
  EXPECT_EQ(node.GetStyle().padding[flexbox::kEdgeBottom].unit, YGUnitUndefined);
  EXPECT_EQ(node.GetStyle().flexDirection, flexbox::kRow);
}

// --- deep trees -----------------------------------------------------------------------------------

TEST_F(FlexPanelTest, DeepTreesWalkWithoutRecursion) {
  // Deep enough that a walk using one call frame per level would risk running out of stack.
  constexpr int kDepth = 100000;
  int32_t below = Create();
  const int32_t leaf = below;
  Call("flexpanel_node_set_name", {Handle(leaf), Str("bottom")});
  // The tree is built from the bottom up: each new node takes the tree so far as its only child,
  // so below is always the current root.
  for (int i = 1; i < kDepth; ++i) {
    const int32_t n = Create();
    Call("flexpanel_node_insert_child", {Handle(n), Handle(below), Num(0)});
    below = n;
  }
  const int32_t root = below;
  EXPECT_EQ(Call("flexpanel_node_get_child", {Handle(root), Str("bottom")}).index(), leaf);
  // The worst case for the cycle check, as the leaf and the root are kDepth - 1 links apart.
  Call("flexpanel_node_insert_child", {Handle(leaf), Handle(root), Num(0)});
  EXPECT_EQ(LastError(), "cannot insert a flexpanel node into itself or its own subtree");
  Errors().clear();
  // Layout does not walk to any depth; past a limit it reports an error. Search, reading the
  // struct and deletion must handle the full depth.
  Call("flexpanel_calculate_layout", {Handle(root), Num(10), Num(10), Num(0)});
  EXPECT_NE(LastError().find("nested deeper"), std::string::npos) << LastError();
  Out s = Call("flexpanel_node_get_struct", {Handle(root)});
  EXPECT_TRUE(s.has("nodes"));
  Call("flexpanel_delete_node", {Handle(root), Num(1)});
  EXPECT_EQ(NodeOf(leaf), nullptr);
}

// --- the owner seam -------------------------------------------------------------------------------

struct TestOwner : FlexPanelNodeOwner {
  // Shared by all owners and not tied to any of them, because the destructor still writes to it. A
  // test clears it before the steps it wants to check.
  static inline std::vector<std::string> log;
  bool root = false;
  int32_t kind = 0;
  // One entry per element, holding its order number, so the size of the vector is the element
  // count.
  std::vector<int32_t> orders;
  std::string tag;
  explicit TestOwner(std::string t, std::vector<int32_t> o = {}, bool isRoot = false, int32_t k = 0)
      : root(isRoot), kind(k), orders(std::move(o)), tag(std::move(t)) {}
  ~TestOwner() override { log.push_back("destroy " + tag); }
  bool IsUILayerRoot() const override { return root; }
  int32_t ElementCount() const override { return int32_t(orders.size()); }
  int32_t ElementOrder(int32_t i) const override { return orders[size_t(i)]; }
  void SetElementOrder(int32_t i, int32_t o) override { orders[size_t(i)] = o; }
  // The order number itself serves as the element's description, which is enough to count the
  // entries in the struct form.
  void ElementToStruct(int32_t i, RValue* out) override { RValue_SetReal(out, orders[size_t(i)]); }
  bool ClipContent() const override { return true; }
  void UpdateMeasureFuncs() override { log.push_back("measure " + tag); }
  void CreateElements(FlexPanelNodeOwner* layer, bool events) override {
    // The downcast holds because the tests create no other type of owner.
    log.push_back("create " + tag + " on " + static_cast<TestOwner*>(layer)->tag + (events ? " with events" : ""));
  }
  int32_t LayerKind() const override { return kind; }
  void LayoutLayer(float x, float y, float w, float h, int32_t roomKind) override {
    char buf[128];
    // %g prints whole numbers without decimals, so the log can be compared with short literal
    // strings.
    std::snprintf(buf, sizeof buf, "layout %s %g %g %g %g kind %d", tag.c_str(), x, y, w, h, roomKind);
    log.push_back(buf);
  }
};

TEST_F(FlexPanelTest, SubtreeJoiningAUILayer) {
  std::vector<std::string>& log = TestOwner::log;
  log.clear();
  FlexPanelLayerServices services;
  // Called for a node that has no owner when its subtree joins a layer, here subChild. It gets no
  // elements and no clipping, and the new owner then belongs to the node and is destroyed with it.
  services.makeOwner = [](flexbox::Node*, const RValue* elements, bool clip) -> FlexPanelNodeOwner* {
    EXPECT_EQ(elements, nullptr);
    EXPECT_FALSE(clip);
    return new TestOwner("empty");
  };
  services.guiRect = [](float* x, float* y, float* w, float* h) { *x = 0, *y = 0, *w = 640, *h = 480; };
  FlexPanel_SetLayerServices(services);

  // The node takes over the owner passed in, so no test deletes one itself.
  flexbox::Node* layer = FlexPanel_CreateNode(new TestOwner("layer", {}, true, 1));
  flexbox::Node* panel = FlexPanel_CreateNode(new TestOwner("panel", {3, 7}));
  // Linking the nodes directly bypasses the built-in, so this setup triggers no owner calls and
  // the log starts with the insertion under test.
  layer->InsertChild(panel, 0);
  flexbox::Node* sub = FlexPanel_CreateNode(new TestOwner("sub", {2, 5}));
  flexbox::Node* subChild = FlexPanel_CreateNode(nullptr);
  flexbox::Node* subGrandchild = FlexPanel_CreateNode(new TestOwner("deep", {9}));
  sub->InsertChild(subChild, 0);
  subChild->InsertChild(subGrandchild, 0);

  Call("flexpanel_node_insert_child",
       {Handle(FlexPanel_Context(panel)->index), Handle(FlexPanel_Context(sub)->index), Num(0)});
  ASSERT_TRUE(Errors().empty()) << LastError();
  ASSERT_NE(FlexPanel_Context(subChild)->owner, nullptr);
  EXPECT_EQ(static_cast<TestOwner*>(FlexPanel_Context(subChild)->owner)->tag, "empty");
  // base 7 (the panel's largest), top 9 (the subtree's largest): orders move by 7 - 9 - 1.
  EXPECT_EQ(static_cast<TestOwner*>(FlexPanel_Context(sub)->owner)->orders, (std::vector<int32_t>{-1, 2}));
  EXPECT_EQ(static_cast<TestOwner*>(FlexPanel_Context(subGrandchild)->owner)->orders, std::vector<int32_t>{9});
  // The sequence matters: first the parent that gained a child is refreshed, then the elements of
  // the inserted node are created, and the layer is laid out last, in the rectangle supplied by
  // guiRect.
  EXPECT_EQ(log, (std::vector<std::string>{"measure panel", "create sub on layer with events",
                                            "layout layer 0 0 640 480 kind 4"}));

  Out s = Call("flexpanel_node_get_struct", {Handle(FlexPanel_Context(sub)->index)});
  ASSERT_TRUE(s.has("layerElements"));
  EXPECT_EQ(s.var("layerElements")->arr->length, 2);
  EXPECT_TRUE(s.var("clipContent")->val != 0);

  // Never laid out, a GUI layer lays itself out on demand as insertion does.
  log.clear();
  Call("flexpanel_node_layout_get_position", {Handle(FlexPanel_Context(sub)->index)});
  // The test owner only records the request and computes nothing, so the node still counts as
  // never laid out and the query asks for a layout again.
  EXPECT_EQ(log, std::vector<std::string>{"layout layer 0 0 640 480 kind 4"});

  log.clear();
  Call("flexpanel_delete_node", {Handle(FlexPanel_Context(layer)->index)});
  EXPECT_EQ(LastError(), "The root node of a UI layer cannot be deleted");
  Errors().clear();
  // The panel is an ordinary node inside the layer and may go with its subtree. It is also taken
  // out of the layer's child list, which would otherwise keep a pointer to a deleted node.
  Call("flexpanel_delete_node", {Handle(FlexPanel_Context(panel)->index), Num(1)});
  EXPECT_TRUE(Errors().empty()) << LastError();
  EXPECT_EQ(log.size(), 4u) << "panel, sub, its empty owner and deep destroyed";
  EXPECT_EQ(layer->ChildCount(), 0u);
}

}  // namespace
