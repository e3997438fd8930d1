// The flexbox kit against hand-computed rectangles: one small tree per behaviour, each child's
// rounded left, top, width and height checked.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <functional>
#include <memory>
#include <vector>

#include "ui/flexbox/flexbox.h"

namespace {

using flexbox::Node;

struct Rect {
  float left, top, width, height;
};

struct Tree {
  // Owns the nodes, while the links between parent and child are plain pointers. Holding each node
  // through a unique_ptr keeps its address stable when the vector grows.
  std::vector<std::unique_ptr<Node>> nodes;
  Node* Add(Node* parent = nullptr) {
    nodes.push_back(std::make_unique<Node>());
    Node* n = nodes.back().get();
    if (parent) parent->InsertChild(n, parent->ChildCount());
    return n;
  }
  // Pops from the back because a vector does not promise an order for destroying its elements, and
  // nodes added later are the children here.
  ~Tree() {
    // Children first, so no node outlives... nothing: each destructor detaches itself.
    while (!nodes.empty()) nodes.pop_back();
  }
};

YGValue Pt(float v) { return Node::Points(v); }
YGValue Pc(float v) { return Node::Percent(v); }

Rect Of(const Node* n) {
  const flexbox::Layout& l = n->GetLayout();
  return {l.position[0], l.position[1], l.dimension[0], l.dimension[1]};
}

Node* Sized(Tree& t, Node* parent, float w, float h) {
  Node* n = t.Add(parent);
  n->SetWidth(Pt(w));
  n->SetHeight(Pt(h));
  return n;
}

Node* Row(Tree& t, float w, float h) {
  Node* r = Sized(t, nullptr, w, h);
  r->SetFlexDirection(flexbox::kRow);
  return r;
}

// Trees described as JSON (the format of tests/ui/flexbox_yoga.mjs): the hand-computed cases in
// flexbox_cases.json, and the yoga fixture's cases with every node's rectangle.
using JsonPtr = std::unique_ptr<json_object, decltype(&json_object_put)>;

// Returns null when the file can't be read or parsed, so callers assert on it first. Values taken
// from the document are borrowed and stay valid only while the returned pointer lives.
JsonPtr ReadJson(const std::string& path) {
  return JsonPtr(json_object_from_file(path.c_str()), &json_object_put);
}

// Gives null both for a missing key and for a JSON null, as json-c represents the latter by a null
// pointer.
json_object* Key(json_object* o, const char* key) {
  json_object* v = nullptr;
  return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

// A missing or null number becomes NAN, which the layout calls take as "not constrained" and which
// marks missing rectangles in the yoga fixture.
float Num(json_object* v) { return v && !json_object_is_type(v, json_type_null) ? float(json_object_get_double(v)) : NAN; }

YGValue Length(json_object* v) {
  if (json_object_is_type(v, json_type_string)) {
    const std::string text = json_object_get_string(v);
    if (text == "auto") return Node::Auto();
    // stof stops at the percent sign, so "50%" is read as 50.
    if (!text.empty() && text.back() == '%') return Pc(std::stof(text));
    ADD_FAILURE() << "bad length " << text;
    return flexbox::kValueUndefined;
  }
  return Pt(Num(v));
}

// The result is the position in names, so each list must keep the order of the kit's numeric
// constants: in {"column", "column-reverse", "row", "row-reverse"}, "row" gives 2. An unknown name
// fails the test but returns 0 so that the rest of the tree still gets built.
int EnumOf(json_object* v, std::initializer_list<const char*> names) {
  const std::string text = json_object_get_string(v);
  int i = 0;
  for (const char* n : names) {
    if (text == n) return i;
    ++i;
  }
  ADD_FAILURE() << "bad enum value " << text;
  return 0;
}

// Shared by alignContent, alignItems and alignSelf, which number their values alike; "stretch" is
// 4 for each of them.
constexpr std::initializer_list<const char*> kAligns = {
    "auto", "flex-start", "center", "flex-end", "stretch", "baseline", "space-between", "space-around", "space-evenly"};
// Positions 0 to 8 are the edge numbers that the margin, padding, position and border setters
// take.
constexpr std::initializer_list<const char*> kEdges = {"left",  "top", "right",      "bottom", "start",
                                                       "end",   "horizontal", "vertical", "all"};

// A measured leaf as wide as offered up to w; squeezed below w it takes two lines of h.
flexbox::Size MeasureLeaf(Node* n, float width, flexbox::MeasureMode wm, float height, flexbox::MeasureMode hm) {
  // The context holds the natural width and the height of one line. With {100, 10} and at most 60
  // offered, the leaf is 60 wide and 20 high; if the height is also limited to 15, it becomes 15.
  const float* m = static_cast<const float*>(n->context);
  float w = wm == flexbox::kMeasureExactly ? width : wm == flexbox::kMeasureAtMost ? std::min(m[0], width) : m[0];
  float h = w < m[0] ? m[1] * 2 : m[1];
  if (hm == flexbox::kMeasureExactly) h = height;
  else if (hm == flexbox::kMeasureAtMost) h = std::min(h, height);
  return {w, h};
}

// Builds a tree from its description and remembers the nodes in the order of the fixture's
// rectangles.
struct JsonTree : Tree {
  // Each pair of numbers is a separate allocation, because nodes keep a pointer to it that must
  // stay valid while this vector grows.
  std::vector<std::unique_ptr<float[]>> measures;
  std::vector<Node*> order;  // pre-order

  Node* Build(json_object* desc, Node* parent = nullptr) {
    Node* n = Add(parent);
    // Has to happen before the children are built; otherwise the list would no longer be pre-order
    // and the rectangles would be compared with the wrong nodes.
    order.push_back(n);
    // Keys are applied in the order in which the object stores them, so children may be attached
    // before later style keys of their parent are set.
    json_object_object_foreach(desc, key, v) {
      const std::string k = key;
      if (k == "children") {
        for (size_t i = 0; i < json_object_array_length(v); ++i) Build(json_object_array_get_idx(v, i), n);
      } else if (k == "measure") {
        measures.push_back(std::make_unique<float[]>(2));
        measures.back()[0] = Num(json_object_array_get_idx(v, 0));
        measures.back()[1] = Num(json_object_array_get_idx(v, 1));
        n->context = measures.back().get();
        n->SetMeasureFunc(&MeasureLeaf);
        n->SetNodeType(flexbox::kNodeTypeText);
      } else if (k == "direction") {
        n->SetDirection(uint8_t(EnumOf(v, {"inherit", "ltr", "rtl"})));
      } else if (k == "flexDirection") {
        n->SetFlexDirection(uint8_t(EnumOf(v, {"column", "column-reverse", "row", "row-reverse"})));
      } else if (k == "justifyContent") {
        // This list has no "auto", so its numbers differ from those of the alignments: "center" is
        // 1 here and 2 there.
        n->SetJustifyContent(uint8_t(
            EnumOf(v, {"flex-start", "center", "flex-end", "space-between", "space-around", "space-evenly"})));
      } else if (k == "alignContent") {
        n->SetAlignContent(uint8_t(EnumOf(v, kAligns)));
      } else if (k == "alignItems") {
        n->SetAlignItems(uint8_t(EnumOf(v, kAligns)));
      } else if (k == "alignSelf") {
        n->SetAlignSelf(uint8_t(EnumOf(v, kAligns)));
      } else if (k == "flexWrap") {
        n->SetFlexWrap(uint8_t(EnumOf(v, {"no-wrap", "wrap", "wrap-reverse"})));
      } else if (k == "display") {
        n->SetDisplay(uint8_t(EnumOf(v, {"flex", "none"})));
      } else if (k == "positionType") {
        n->SetPositionType(uint8_t(EnumOf(v, {"static", "relative", "absolute"})));
      } else if (k == "flex") {
        n->SetFlex(Num(v));
      } else if (k == "flexGrow") {
        n->SetFlexGrow(Num(v));
      } else if (k == "flexShrink") {
        n->SetFlexShrink(Num(v));
      } else if (k == "aspectRatio") {
        n->SetAspectRatio(Num(v));
      } else if (k == "flexBasis") {
        n->SetFlexBasis(Length(v));
      } else if (k == "width") {
        n->SetWidth(Length(v));
      } else if (k == "height") {
        n->SetHeight(Length(v));
      } else if (k == "minWidth") {
        n->SetMinWidth(Length(v));
      } else if (k == "minHeight") {
        n->SetMinHeight(Length(v));
      } else if (k == "maxWidth") {
        n->SetMaxWidth(Length(v));
      } else if (k == "maxHeight") {
        n->SetMaxHeight(Length(v));
      } else if (k == "margin" || k == "padding" || k == "position" || k == "border") {
        json_object_object_foreach(v, edgeName, ev) {
          // EnumOf reads a JSON value, so the bare key is wrapped in a temporary one, which
          // JsonPtr releases on each pass.
          JsonPtr name(json_object_new_string(edgeName), &json_object_put);
          const int e = EnumOf(name.get(), kEdges);
          // Margin, padding and position accept points, percentages or "auto" through Length;
          // border takes a plain number.
          if (k == "margin") n->SetMargin(e, Length(ev));
          else if (k == "padding") n->SetPadding(e, Length(ev));
          else if (k == "position") n->SetPosition(e, Length(ev));
          else n->SetBorder(e, Num(ev));
        }
      } else if (k == "gap") {
        json_object_object_foreach(v, gutterName, gv) {
          JsonPtr name(json_object_new_string(gutterName), &json_object_put);
          n->SetGap(EnumOf(name.get(), {"column", "row", "all"}), Num(gv));
        }
      } else {
        // Fails on a misspelt or unsupported key, which would otherwise leave the tree without
        // that style and make the mismatch hard to trace.
        ADD_FAILURE() << "unknown key " << k;
      }
    }
    return n;
  }
};

Rect RectOf(json_object* a) {
  return {Num(json_object_array_get_idx(a, 0)), Num(json_object_array_get_idx(a, 1)),
          Num(json_object_array_get_idx(a, 2)), Num(json_object_array_get_idx(a, 3))};
}

// Exact comparison works because both sides are rounded to whole pixels. A NAN on either side
// makes the rectangles differ.
bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

std::string Show(const Rect& r) {
  return "[" + std::to_string(int(r.left)) + ", " + std::to_string(int(r.top)) + ", " + std::to_string(int(r.width)) +
         ", " + std::to_string(int(r.height)) + "]";
}

Node* BuildCase(JsonTree& t, json_object* c) {
  Node* root = t.Build(Key(c, "tree"));
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. A missing
  // direction reads as 0, which is "inherit".
  EXPECT_TRUE(flexbox::CalculateLayout(root, Num(Key(c, "width")), Num(Key(c, "height")),
                                       uint8_t(json_object_get_int(Key(c, "direction")))));
  return root;
}

TEST(FlexboxLayout, HandComputedRectangles) {
  const JsonPtr doc = ReadJson(FLEXBOX_TEST_DIR "/flexbox_cases.json");
  ASSERT_TRUE(doc) << json_util_get_last_err();
  json_object* cases = Key(doc.get(), "cases");
  for (size_t ci = 0; ci < json_object_array_length(cases); ++ci) {
    json_object* c = json_object_array_get_idx(cases, ci);
    // Adds the case name to every failure inside the loop, since the messages themselves only give
    // a child index.
    SCOPED_TRACE(json_object_get_string(Key(c, "name")));
    JsonTree t;
    Node* root = BuildCase(t, c);
    json_object* expect = Key(c, "expect");
    // Only the root's direct children are listed in this file; the root and deeper nodes are not
    // compared.
    ASSERT_EQ(root->ChildCount(), json_object_array_length(expect));
    for (size_t i = 0; i < root->ChildCount(); ++i) {
      const Rect got = Of(root->Child(i)), want = RectOf(json_object_array_get_idx(expect, i));
      EXPECT_TRUE(SameRect(got, want)) << "child " << i << ": " << Show(got) << ", want " << Show(want);
    }
  }
}

// Every rectangle of the fixture's trees, hand-computed and random ones, as yoga-layout computes
// them (tests/ui/flexbox_yoga.mjs; the slow test regenerates the fixture and points
// FLEXBOX_YOGA_FIXTURE at it). Both round to whole pixels at scale 1, so they must agree exactly.
// Where yoga departs from what a layout must give (no number at all), the kit keeps its result.
TEST(FlexboxLayout, MatchesTheYogaFixture) {
  const char* env = std::getenv("FLEXBOX_YOGA_FIXTURE");
  // An environment variable that is set but empty counts as unset.
  const std::string path = env && *env ? env : FLEXBOX_TEST_DIR "/flexbox_yoga_fixture.json";
  const JsonPtr doc = ReadJson(path);
  ASSERT_TRUE(doc) << path << ": " << json_util_get_last_err();
  json_object* cases = Key(doc.get(), "cases");
  // Without this, a fixture with an empty list would pass without comparing anything.
  ASSERT_GT(json_object_array_length(cases), 0u);
  for (size_t ci = 0; ci < json_object_array_length(cases); ++ci) {
    json_object* c = json_object_array_get_idx(cases, ci);
    const std::string name = json_object_get_string(Key(c, "name"));
    SCOPED_TRACE(name);
    JsonTree t;
    BuildCase(t, c);
    json_object* rects = Key(c, "rects");
    // Here every node has a rectangle, the root included, matched by its place in pre-order.
    ASSERT_EQ(t.order.size(), json_object_array_length(rects));
    for (size_t i = 0; i < t.order.size(); ++i) {
      const Rect got = Of(t.order[i]), want = RectOf(json_object_array_get_idx(rects, i));
      // One missing number is enough to skip the comparison for the whole node, but its result
      // must still be finite.
      if (std::isnan(want.left) || std::isnan(want.top) || std::isnan(want.width) || std::isnan(want.height)) {
        // Yoga gives no number here (display-none nodes under wrap-reverse, among others); we
        // keep whole, finite results.
        EXPECT_TRUE(std::isfinite(got.left) && std::isfinite(got.top) && std::isfinite(got.width) &&
                    std::isfinite(got.height))
            << "node " << i;
        continue;
      }
      EXPECT_TRUE(SameRect(got, want)) << "node " << i << ": " << Show(got) << ", yoga " << Show(want);
    }
  }
}

// Every fixture tree laid out after a history (other owner sizes, a third of its nodes dirtied)
// ends where a fresh copy laid out once ends: results are reused within one layout only (there,
// as in yoga, whatever the owner size).
TEST(FlexboxLayout, FixtureTreesLaidOutAgainMatchAFreshLayout) {
  const JsonPtr doc = ReadJson(FLEXBOX_TEST_DIR "/flexbox_yoga_fixture.json");
  ASSERT_TRUE(doc) << json_util_get_last_err();
  json_object* cases = Key(doc.get(), "cases");
  for (size_t ci = 0; ci < json_object_array_length(cases); ++ci) {
    json_object* c = json_object_array_get_idx(cases, ci);
    SCOPED_TRACE(json_object_get_string(Key(c, "name")));
    const float w = Num(Key(c, "width")), h = Num(Key(c, "height"));
    const uint8_t dir = uint8_t(json_object_get_int(Key(c, "direction")));
    JsonTree fresh, again;
    fresh.Build(Key(c, "tree"));
    Node* root = again.Build(Key(c, "tree"));
    ASSERT_TRUE(flexbox::CalculateLayout(fresh.order[0], w, h, dir));
    // Swaps what is constrained: a fixed width becomes open and an open one 123, while a fixed
    // height grows by 13 and an open one becomes 77. Results left over from this pass are wrong
    // for the real size, so reusing them would show.
    ASSERT_TRUE(flexbox::CalculateLayout(root, std::isnan(w) ? 123.0f : NAN, std::isnan(h) ? 77.0f : h + 13, dir));
    ASSERT_TRUE(flexbox::CalculateLayout(root, w, h, dir));
    // The starting index varies with the case: case 4 marks nodes 1, 4, 7 and so on. Over three
    // neighbouring cases each position in a large enough tree gets its turn.
    for (size_t i = ci % 3; i < again.order.size(); i += 3) again.order[i]->MarkDirty();
    // One pixel more is a near miss for reuse; an open width stays NAN and is simply laid out
    // again.
    ASSERT_TRUE(flexbox::CalculateLayout(root, w + 1, h, dir));
    ASSERT_TRUE(flexbox::CalculateLayout(root, w, h, dir));
    // Last, a single node is dirtied with the size unchanged, so that stale results elsewhere in
    // the tree would go unnoticed except by the comparison below.
    again.order[again.order.size() / 2]->MarkDirty();
    ASSERT_TRUE(flexbox::CalculateLayout(root, w, h, dir));
    for (size_t i = 0; i < fresh.order.size(); ++i) {
      const Rect a = Of(again.order[i]), b = Of(fresh.order[i]);
      EXPECT_TRUE(SameRect(a, b)) << "node " << i << ": " << Show(a) << ", fresh " << Show(b);
    }
  }
}

// Measurements are reused within a layout; every style or child change under the
// measured node must still reach the next layout. (Rectangles as yoga-layout gives them.)
TEST(FlexboxLayout, CachedMeasurementsFollowStyleAndChildChanges) {
  Tree t;
  Node* root = Sized(t, nullptr, 300, 100);
  root->SetAlignItems(flexbox::kAlignFlexStart);
  Node* panel = t.Add(root);
  panel->SetFlexGrow(1);  // measured by its content, then laid out at the full height
  Node* a = Sized(t, panel, 40, 20);
  Node* g = t.Add(panel);
  g->SetWidth(Pt(10));
  g->SetFlexGrow(1);
  // Belongs to the tree from the start but has no parent until a step inserts it. RemoveChild
  // later only unlinks it, so the pointer stays usable.
  Node* b = Sized(t, nullptr, 70, 10);
  struct Step {
    const char* name;
    std::function<void()> edit;
    std::vector<Rect> want;  // the panel, then its children in order
  };
  // The steps build on each other. The panel is as wide as its widest child, and g takes the
  // height that is left: 100 - 20 = 80 at first, 100 - 30 = 70 after the second step, and 100 - 10
  // - 30 = 60 once b is inserted. In the final row the widths add up instead, 60 + 10 = 70, and g
  // stretches to the full height.
  const Step steps[] = {
      {"first layout", [] {}, {{0, 0, 40, 100}, {0, 0, 40, 20}, {0, 20, 10, 80}}},
      {"child height", [&] { a->SetHeight(Pt(30)); }, {{0, 0, 40, 100}, {0, 0, 40, 30}, {0, 30, 10, 70}}},
      {"child width", [&] { a->SetWidth(Pt(60)); }, {{0, 0, 60, 100}, {0, 0, 60, 30}, {0, 30, 10, 70}}},
      {"child inserted", [&] { panel->InsertChild(b, 0); },
       {{0, 0, 70, 100}, {0, 0, 70, 10}, {0, 10, 60, 30}, {0, 40, 10, 60}}},
      {"grow removed", [&] { g->SetFlexGrow(0); }, {{0, 0, 70, 100}, {0, 0, 70, 10}, {0, 10, 60, 30}, {0, 40, 10, 0}}},
      {"child removed", [&] { panel->RemoveChild(b); }, {{0, 0, 60, 100}, {0, 0, 60, 30}, {0, 30, 10, 0}}},
      {"grow back, row", [&] { g->SetFlexGrow(1), panel->SetFlexDirection(flexbox::kRow); },
       {{0, 0, 70, 100}, {0, 0, 60, 30}, {60, 0, 10, 100}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.edit();
    // The root has its own size, so the owner size can stay open. Direction 1 is left to right.
    ASSERT_TRUE(flexbox::CalculateLayout(root, NAN, NAN, 1));
    ASSERT_EQ(panel->ChildCount() + 1, step.want.size());
    for (size_t i = 0; i < step.want.size(); ++i) {
      SCOPED_TRACE(i);
      const Rect got = Of(i == 0 ? panel : panel->Child(i - 1)), want = step.want[i];
      EXPECT_FLOAT_EQ(got.left, want.left);
      EXPECT_FLOAT_EQ(got.top, want.top);
      EXPECT_FLOAT_EQ(got.width, want.width);
      EXPECT_FLOAT_EQ(got.height, want.height);
    }
  }
}

TEST(FlexboxLayout, RootSizeFromOwnerAndUnconstrained) {
  Tree t;
  Node* r = t.Add();
  Sized(t, r, 20, 30);
  // A root without a size fills the owner when there is one; with open owner sizes, as in the
  // second call, it shrinks to its child.
  ASSERT_TRUE(flexbox::CalculateLayout(r, 200, 100, 0));
  EXPECT_FLOAT_EQ(Of(r).width, 200);
  EXPECT_FLOAT_EQ(Of(r).height, 100);
  EXPECT_FLOAT_EQ(Of(r->Child(0)).width, 20);
  ASSERT_TRUE(flexbox::CalculateLayout(r, NAN, NAN, 0));
  EXPECT_FLOAT_EQ(Of(r).width, 20);
  EXPECT_FLOAT_EQ(Of(r).height, 30);
}

TEST(FlexboxLayout, MeasureFunctionSizesLeavesAndDirtyingRelaysOut) {
  Tree t;
  Node* r = Row(t, 300, 100);
  r->SetAlignItems(flexbox::kAlignFlexStart);
  Node* leaf = t.Add(r);
  // Static so that the lambda can read it without a capture, which keeps it convertible to a plain
  // function pointer.
  static float measuredWidth = 42;
  leaf->SetMeasureFunc([](Node*, float, flexbox::MeasureMode, float, flexbox::MeasureMode) {
    return flexbox::Size{measuredWidth, 7};
  });
  ASSERT_TRUE(flexbox::CalculateLayout(r, NAN, NAN, 1));
  EXPECT_FLOAT_EQ(Of(leaf).width, 42);
  EXPECT_FLOAT_EQ(Of(leaf).height, 7);
  // Changes what the function would return without telling the node, so the next layout must still
  // show 42.
  measuredWidth = 10;
  ASSERT_TRUE(flexbox::CalculateLayout(r, NAN, NAN, 1));
  EXPECT_FLOAT_EQ(Of(leaf).width, 42) << "cached until marked dirty";
  leaf->MarkDirty();
  ASSERT_TRUE(flexbox::CalculateLayout(r, NAN, NAN, 1));
  EXPECT_FLOAT_EQ(Of(leaf).width, 10);
}

TEST(FlexboxLayout, SettersDirtyOnlyOnNewValuesAndIgnoreBadInput) {
  Tree t;
  Node* r = Sized(t, nullptr, 10, 10);
  ASSERT_TRUE(flexbox::CalculateLayout(r, NAN, NAN, 1));
  ASSERT_FALSE(r->IsDirty());
  // Column is the default direction and 10 the current width, so these two calls change nothing;
  // the three after them are ignored as out of range.
  r->SetFlexDirection(flexbox::kColumn);
  r->SetWidth(Pt(10));
  r->SetAlignItems(200);     // out of range
  r->SetMargin(9, Pt(3));    // no such edge
  r->SetGap(3, 4);           // no such gutter
  EXPECT_FALSE(r->IsDirty());
  // An infinite length is stored as undefined. That differs from the previous 10 points, so the
  // node does become dirty.
  r->SetWidth(Pt(INFINITY));
  EXPECT_TRUE(r->IsDirty());
  EXPECT_EQ(r->GetStyle().dimension[0].unit, YGUnitUndefined);
  r->SetFlexGrow(INFINITY);
  r->SetAspectRatio(NAN);
  EXPECT_TRUE(std::isnan(r->GetStyle().flexGrow));
  // The width is undefined by now and there are no children, which leaves 0; the height of 10 set
  // at the start still applies.
  ASSERT_TRUE(flexbox::CalculateLayout(r, INFINITY, -INFINITY, 1));
  EXPECT_FLOAT_EQ(Of(r).width, 0) << "infinite owners constrain nothing";
  EXPECT_FLOAT_EQ(Of(r).height, 10);
}

TEST(FlexboxLayout, DeepTreesAreRefusedNotOverflowed) {
  std::vector<std::unique_ptr<Node>> chain;
  for (int i = 0; i < 100000; ++i) {
    chain.push_back(std::make_unique<Node>());
    // Index 0 is the deepest node and the last one the root, the reverse of the order in Tree.
    if (i) chain[i]->InsertChild(chain[i - 1].get(), 0);  // bottom-up: each insert is O(1)
  }
  Node* root = chain.back().get();
  EXPECT_FALSE(flexbox::CalculateLayout(root, 100, 100, 1));
  chain[0]->SetWidth(Pt(1));  // dirty marking walks the whole chain without recursion
  EXPECT_TRUE(root->IsDirty());
  // A chain at the limit lays out.
  Node* mid = chain[flexbox::kMaxLayoutDepth - 1].get();
  // Must be cut from its parent first, so that it becomes the root of a tree of its own.
  mid->Parent()->RemoveChild(mid);
  EXPECT_TRUE(flexbox::CalculateLayout(mid, 100, 100, 1));
  // The width set on the deepest node shows that the layout went all the way down.
  EXPECT_FLOAT_EQ(Of(chain[0].get()).width, 1);
  while (!chain.empty()) chain.pop_back();
}

}  // namespace

namespace {

// Random style edits, applied the same way to two copies of a tree.
struct Forest {
  std::vector<std::unique_ptr<Node>> a, b;
};

// Depends on nothing but its arguments, so equal calls keep both copies identical. The remainders
// keep each value within its setter's range; v = 50 with case 6 gives 50 % 3 = 2, hence a width of
// 25 percent.
void Edit(Node* n, uint32_t what, float v) {
  switch (what % 16) {
    case 0: n->SetFlexDirection(uint8_t(int(v) % 4)); break;
    case 1: n->SetFlexWrap(uint8_t(int(v) % 3)); break;
    case 2: n->SetJustifyContent(uint8_t(int(v) % 6)); break;
    case 3: n->SetAlignItems(uint8_t(int(v) % 9)); break;
    case 4: n->SetFlexGrow(float(int(v) % 3)); break;
    case 5: n->SetFlexShrink(float(int(v) % 2)); break;
    case 6: n->SetWidth(int(v) % 3 == 0 ? Node::Auto() : int(v) % 3 == 1 ? Pt(v) : Pc(v / 2)); break;
    case 7: n->SetHeight(int(v) % 2 ? Pt(v / 2) : Node::Auto()); break;
    case 8: n->SetMargin(int(v) % 9, int(v) % 5 == 0 ? Node::Auto() : Pt(float(int(v) % 7))); break;
    case 9: n->SetPadding(int(v) % 9, Pt(float(int(v) % 5))); break;
    case 10: n->SetPositionType(uint8_t(int(v) % 3)); break;
    case 11: n->SetPosition(int(v) % 4, Pt(float(int(v) % 11))); break;
    case 12: n->SetDisplay(int(v) % 7 == 0 ? flexbox::kDisplayNone : flexbox::kDisplayFlex); break;
    case 13: n->SetAspectRatio(int(v) % 4 == 0 ? 1.5f : NAN); break;
    case 14: n->SetGap(int(v) % 3, float(int(v) % 6)); break;
    default: n->SetMaxWidth(int(v) % 2 ? Pt(v) : flexbox::kValueUndefined); break;
  }
}

}  // namespace

// A tree laid out again after every edit must end where a copy laid out once from scratch ends:
// this is what keeps the measurement cache honest.
TEST(FlexboxLayout, IncrementalLayoutMatchesAFreshOne) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // A fixed generator instead of a random device, so that a failing seed can be run again with
    // the same tree and edits.
    uint32_t state = seed * 2654435761u;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      // Drops the low bits, which repeat after short periods in this kind of generator.
      return state >> 8;
    };
    Forest f;
    const int count = 40;
    for (int i = 0; i < count; ++i) {
      f.a.push_back(std::make_unique<Node>());
      f.b.push_back(std::make_unique<Node>());
      if (i > 0) {
        // Picks an earlier node, so the result is one connected tree rooted at index 0, without
        // cycles.
        const uint32_t parent = next() % uint32_t(i);
        f.a[parent]->InsertChild(f.a[i].get(), f.a[parent]->ChildCount());
        f.b[parent]->InsertChild(f.b[i].get(), f.b[parent]->ChildCount());
      }
      for (int k = 0; k < 3; ++k) {
        // Drawn once and passed to both copies. Calling next inside each Edit call would give the
        // two trees different styles.
        const uint32_t what = next();
        const float v = float(next() % 200);
        Edit(f.a[i].get(), what, v);
        Edit(f.b[i].get(), what, v);
      }
    }
    // Declared outside the loop because the closing comparison reuses the size of the last round.
    float w = 0, h = 0;
    for (int round = 0; round < 12; ++round) {
      // Zero stands for an open height, chosen in about a third of the rounds; real heights run
      // from 100 to 499, so the two can't be confused.
      w = float(100 + next() % 400), h = float(next() % 3 == 0 ? 0 : 100 + next() % 400);
      // Alternates between left to right and right to left.
      ASSERT_TRUE(flexbox::CalculateLayout(f.a[0].get(), w, h == 0 ? NAN : h, uint8_t(1 + round % 2)));
      for (int k = 0; k < 3; ++k) {
        const uint32_t i = next() % count, what = next();
        const float v = float(next() % 200);
        Edit(f.a[i].get(), what, v);
        Edit(f.b[i].get(), what, v);
      }
    }
    // The last round, number 11, also ran right to left at this size. Only its edits are new,
    // which makes this the layout where a wrongly kept result is most likely to be reused.
    const uint8_t dir = flexbox::kDirectionRTL;
    ASSERT_TRUE(flexbox::CalculateLayout(f.a[0].get(), w, h == 0 ? NAN : h, dir));
    ASSERT_TRUE(flexbox::CalculateLayout(f.b[0].get(), w, h == 0 ? NAN : h, dir));
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const Rect ra = Of(f.a[i].get()), rb = Of(f.b[i].get());
      EXPECT_EQ(ra.left, rb.left);
      EXPECT_EQ(ra.top, rb.top);
      EXPECT_EQ(ra.width, rb.width);
      EXPECT_EQ(ra.height, rb.height);
      // Needed beside the equality checks, since two infinite values would compare equal.
      EXPECT_TRUE(std::isfinite(ra.left) && std::isfinite(ra.top) && std::isfinite(ra.width) &&
                  std::isfinite(ra.height));
    }
  }
}
