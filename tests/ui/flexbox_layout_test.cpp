// The flexbox kit against hand-computed rectangles: one small tree per behaviour, each child's
// rounded left, top, width and height checked.
#include <gtest/gtest.h>

#include <cmath>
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
  std::vector<std::unique_ptr<Node>> nodes;
  Node* Add(Node* parent = nullptr) {
    nodes.push_back(std::make_unique<Node>());
    Node* n = nodes.back().get();
    if (parent) parent->InsertChild(n, parent->ChildCount());
    return n;
  }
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

struct Case {
  const char* name;
  std::function<Node*(Tree&)> build;  // returns the root; the root's children are checked
  float width, height;
  uint8_t direction;
  std::vector<Rect> expected;
};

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

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"grow_thirds",
       [](Tree& t) {
         Node* r = Row(t, 300, 100);
         for (int i = 0; i < 3; ++i) t.Add(r)->SetFlexGrow(1);
         return r;
       },
       NAN, NAN, 1, {{0, 0, 100, 100}, {100, 0, 100, 100}, {200, 0, 100, 100}}},
      {"wrap_align_content_center",
       [](Tree& t) {
         Node* r = Row(t, 200, 200);
         r->SetFlexWrap(flexbox::kWrap);
         r->SetAlignContent(flexbox::kAlignCenter);
         for (int i = 0; i < 4; ++i) Sized(t, r, 80, 50);
         return r;
       },
       NAN, NAN, 1, {{0, 50, 80, 50}, {80, 50, 80, 50}, {0, 100, 80, 50}, {80, 100, 80, 50}}},
      {"wrap_gaps_and_stretched_lines",
       [](Tree& t) {
         Node* r = Row(t, 200, 200);
         r->SetFlexWrap(flexbox::kWrap);
         r->SetAlignContent(flexbox::kAlignStretch);
         r->SetGap(flexbox::kGutterAll, 10);
         for (int i = 0; i < 3; ++i) t.Add(r)->SetWidth(Pt(90));
         return r;
       },
       NAN, NAN, 1, {{0, 0, 90, 95}, {100, 0, 90, 95}, {0, 105, 90, 95}}},
      {"column_gap_and_justify_center",
       [](Tree& t) {
         Node* r = Sized(t, nullptr, 100, 300);
         r->SetJustifyContent(flexbox::kJustifyCenter);
         r->SetGap(flexbox::kGutterRow, 20);
         Sized(t, r, 50, 50);
         Sized(t, r, 50, 50);
         return r;
       },
       NAN, NAN, 1, {{0, 90, 50, 50}, {0, 160, 50, 50}}},
      {"percent_sizes_and_padding",
       [](Tree& t) {
         Node* r = Sized(t, nullptr, 200, 100);
         r->SetPadding(flexbox::kEdgeAll, Pt(10));
         Node* c = t.Add(r);
         c->SetWidth(Pc(50));
         c->SetHeight(Pc(25));
         return r;
       },
       NAN, NAN, 1, {{10, 10, 90, 20}}},
      {"min_max_clamps",
       [](Tree& t) {
         Node* r = Row(t, 300, 100);
         Node* a = t.Add(r);
         a->SetFlexGrow(1);
         a->SetMaxWidth(Pt(50));
         t.Add(r)->SetFlexGrow(1);
         Node* c = Sized(t, r, 10, 10);
         c->SetMinWidth(Pt(40));
         return r;
       },
       NAN, NAN, 1, {{0, 0, 50, 100}, {50, 0, 210, 100}, {260, 0, 40, 10}}},
      {"shrink_by_basis",
       [](Tree& t) {
         Node* r = Row(t, 100, 10);
         Node* a = t.Add(r);
         a->SetWidth(Pt(100));
         a->SetFlexShrink(1);
         Node* b = t.Add(r);
         b->SetWidth(Pt(50));
         b->SetFlexShrink(1);
         return r;
       },
       NAN, NAN, 1, {{0, 0, 67, 10}, {67, 0, 33, 10}}},
      {"auto_margins",
       [](Tree& t) {
         Node* r = Row(t, 300, 100);
         Node* a = Sized(t, r, 100, 50);
         a->SetMargin(flexbox::kEdgeLeft, Node::Auto());
         a->SetMargin(flexbox::kEdgeTop, Node::Auto());
         return r;
       },
       NAN, NAN, 1, {{200, 50, 100, 50}}},
      {"absolute_insets",
       [](Tree& t) {
         Node* r = Sized(t, nullptr, 200, 200);
         r->SetBorder(flexbox::kEdgeAll, 5);
         Node* a = t.Add(r);
         a->SetPositionType(flexbox::kPositionAbsolute);
         a->SetPosition(flexbox::kEdgeLeft, Pt(10));
         a->SetPosition(flexbox::kEdgeRight, Pt(20));
         a->SetPosition(flexbox::kEdgeTop, Pt(5));
         a->SetHeight(Pt(30));
         Node* b = Sized(t, r, 50, 50);
         b->SetPositionType(flexbox::kPositionAbsolute);
         b->SetPosition(flexbox::kEdgeRight, Pt(10));
         b->SetPosition(flexbox::kEdgeBottom, Pc(10));
         return r;
       },
       NAN, NAN, 1, {{15, 10, 160, 30}, {135, 126, 50, 50}}},
      {"display_none_and_relative_offset",
       [](Tree& t) {
         Node* r = Row(t, 300, 100);
         Sized(t, r, 100, 100);
         Sized(t, r, 100, 100)->SetDisplay(flexbox::kDisplayNone);
         Node* c = Sized(t, r, 100, 100);
         c->SetPosition(flexbox::kEdgeRight, Pt(5));
         return r;
       },
       NAN, NAN, 1, {{0, 0, 100, 100}, {0, 0, 0, 0}, {95, 0, 100, 100}}},
      {"rtl_start_end",
       [](Tree& t) {
         Node* r = Row(t, 300, 100);
         Node* a = Sized(t, r, 100, 10);
         a->SetMargin(flexbox::kEdgeStart, Pt(10));
         Sized(t, r, 50, 10);
         return r;
       },
       NAN, NAN, 2, {{190, 0, 100, 10}, {140, 0, 50, 10}}},
      {"aspect_ratio_and_row_reverse",
       [](Tree& t) {
         Node* r = Row(t, 300, 200);
         r->SetFlexDirection(flexbox::kRowReverse);
         r->SetAlignItems(flexbox::kAlignFlexStart);
         Node* a = t.Add(r);
         a->SetWidth(Pt(100));
         a->SetAspectRatio(2);
         return r;
       },
       NAN, NAN, 1, {{200, 0, 100, 50}}},
      {"fractional_positions",
       [](Tree& t) {
         Node* r = Row(t, 100, 10);
         for (int i = 0; i < 3; ++i) t.Add(r)->SetFlexGrow(1);
         return r;
       },
       NAN, NAN, 1, {{0, 0, 33, 10}, {33, 0, 34, 10}, {67, 0, 33, 10}}},
      {"fractional_text_nodes",
       [](Tree& t) {
         Node* r = Row(t, 100, 10);
         for (int i = 0; i < 3; ++i) {
           Node* c = t.Add(r);
           c->SetFlexGrow(1);
           c->SetNodeType(flexbox::kNodeTypeText);
         }
         return r;
       },
       NAN, NAN, 1, {{0, 0, 34, 10}, {33, 0, 34, 10}, {66, 0, 34, 10}}},
      {"baseline",
       [](Tree& t) {
         Node* r = Row(t, 300, 100);
         r->SetAlignItems(flexbox::kAlignBaseline);
         Sized(t, r, 50, 40);
         Sized(t, r, 50, 20);
         return r;
       },
       NAN, NAN, 1, {{0, 0, 50, 40}, {50, 20, 50, 20}}},
      {"unconstrained_root_takes_content",
       [](Tree& t) {
         Node* r = t.Add();
         r->SetFlexDirection(flexbox::kRow);
         r->SetPadding(flexbox::kEdgeHorizontal, Pt(3));
         Sized(t, r, 20, 30);
         Sized(t, r, 40, 10);
         return r;
       },
       NAN, NAN, 1, {{3, 0, 20, 30}, {23, 0, 40, 10}}},
  };
  return cases;
}

TEST(FlexboxLayout, HandComputedRectangles) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Tree t;
    Node* root = c.build(t);
    ASSERT_TRUE(flexbox::CalculateLayout(root, c.width, c.height, c.direction));
    ASSERT_EQ(root->ChildCount(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      const Rect got = Of(root->Child(i)), want = c.expected[i];
      EXPECT_FLOAT_EQ(got.left, want.left);
      EXPECT_FLOAT_EQ(got.top, want.top);
      EXPECT_FLOAT_EQ(got.width, want.width);
      EXPECT_FLOAT_EQ(got.height, want.height);
    }
  }
}

// Measurements are reused within a pass and across passes (a column that filled the height it
// was offered at most answers an exact request of that height); every style or child change under
// the measured node must still reach the next layout.
TEST(FlexboxLayout, CachedMeasurementsFollowStyleAndChildChanges) {
  Tree t;
  Node* root = Sized(t, nullptr, 300, 100);
  root->SetAlignItems(flexbox::kAlignFlexStart);
  Node* panel = t.Add(root);
  Node* a = Sized(t, panel, 40, 20);
  Node* g = t.Add(panel);
  g->SetWidth(Pt(10));
  g->SetFlexGrow(1);
  Node* b = Sized(t, nullptr, 70, 10);
  struct Step {
    const char* name;
    std::function<void()> edit;
    std::vector<Rect> want;  // the panel, then its children in order
  };
  const Step steps[] = {
      {"first layout", [] {}, {{0, 0, 40, 100}, {0, 0, 40, 20}, {0, 20, 10, 80}}},
      {"child height", [&] { a->SetHeight(Pt(30)); }, {{0, 0, 40, 100}, {0, 0, 40, 30}, {0, 30, 10, 70}}},
      {"child width", [&] { a->SetWidth(Pt(60)); }, {{0, 0, 60, 100}, {0, 0, 60, 30}, {0, 30, 10, 70}}},
      {"child inserted", [&] { panel->InsertChild(b, 0); },
       {{0, 0, 70, 100}, {0, 0, 70, 10}, {0, 10, 60, 30}, {0, 40, 10, 60}}},
      {"grow removed", [&] { g->SetFlexGrow(0); }, {{0, 0, 70, 40}, {0, 0, 70, 10}, {0, 10, 60, 30}, {0, 40, 10, 0}}},
      {"child removed", [&] { panel->RemoveChild(b); }, {{0, 0, 60, 30}, {0, 0, 60, 30}, {0, 30, 10, 0}}},
      {"grow back, row", [&] { g->SetFlexGrow(1), panel->SetFlexDirection(flexbox::kRow); },
       {{0, 0, 300, 30}, {0, 0, 60, 30}, {60, 0, 240, 30}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.edit();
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
  static float measuredWidth = 42;
  leaf->SetMeasureFunc([](Node*, float, flexbox::MeasureMode, float, flexbox::MeasureMode) {
    return flexbox::Size{measuredWidth, 7};
  });
  ASSERT_TRUE(flexbox::CalculateLayout(r, NAN, NAN, 1));
  EXPECT_FLOAT_EQ(Of(leaf).width, 42);
  EXPECT_FLOAT_EQ(Of(leaf).height, 7);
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
  r->SetFlexDirection(flexbox::kColumn);
  r->SetWidth(Pt(10));
  r->SetAlignItems(200);     // out of range
  r->SetMargin(9, Pt(3));    // no such edge
  r->SetGap(3, 4);           // no such gutter
  EXPECT_FALSE(r->IsDirty());
  r->SetWidth(Pt(INFINITY));
  EXPECT_TRUE(r->IsDirty());
  EXPECT_EQ(r->GetStyle().dimension[0].unit, YGUnitUndefined);
  r->SetFlexGrow(INFINITY);
  r->SetAspectRatio(NAN);
  EXPECT_TRUE(std::isnan(r->GetStyle().flexGrow));
  ASSERT_TRUE(flexbox::CalculateLayout(r, INFINITY, -INFINITY, 1));
  EXPECT_FLOAT_EQ(Of(r).width, 0) << "infinite owners constrain nothing";
  EXPECT_FLOAT_EQ(Of(r).height, 10);
}

TEST(FlexboxLayout, DeepTreesAreRefusedNotOverflowed) {
  std::vector<std::unique_ptr<Node>> chain;
  for (int i = 0; i < 100000; ++i) {
    chain.push_back(std::make_unique<Node>());
    if (i) chain[i]->InsertChild(chain[i - 1].get(), 0);  // bottom-up: each insert is O(1)
  }
  Node* root = chain.back().get();
  EXPECT_FALSE(flexbox::CalculateLayout(root, 100, 100, 1));
  chain[0]->SetWidth(Pt(1));  // dirty marking walks the whole chain without recursion
  EXPECT_TRUE(root->IsDirty());
  // A chain at the limit lays out.
  Node* mid = chain[flexbox::kMaxLayoutDepth - 1].get();
  mid->Parent()->RemoveChild(mid);
  EXPECT_TRUE(flexbox::CalculateLayout(mid, 100, 100, 1));
  EXPECT_FLOAT_EQ(Of(chain[0].get()).width, 1);
  while (!chain.empty()) chain.pop_back();
}

}  // namespace

namespace {

// Random style edits, applied the same way to two copies of a tree.
struct Forest {
  std::vector<std::unique_ptr<Node>> a, b;
};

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
    uint32_t state = seed * 2654435761u;
    auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    Forest f;
    const int count = 40;
    for (int i = 0; i < count; ++i) {
      f.a.push_back(std::make_unique<Node>());
      f.b.push_back(std::make_unique<Node>());
      if (i > 0) {
        const uint32_t parent = next() % uint32_t(i);
        f.a[parent]->InsertChild(f.a[i].get(), f.a[parent]->ChildCount());
        f.b[parent]->InsertChild(f.b[i].get(), f.b[parent]->ChildCount());
      }
      for (int k = 0; k < 3; ++k) {
        const uint32_t what = next();
        const float v = float(next() % 200);
        Edit(f.a[i].get(), what, v);
        Edit(f.b[i].get(), what, v);
      }
    }
    float w = 0, h = 0;
    for (int round = 0; round < 12; ++round) {
      w = float(100 + next() % 400), h = float(next() % 3 == 0 ? 0 : 100 + next() % 400);
      ASSERT_TRUE(flexbox::CalculateLayout(f.a[0].get(), w, h == 0 ? NAN : h, uint8_t(1 + round % 2)));
      for (int k = 0; k < 3; ++k) {
        const uint32_t i = next() % count, what = next();
        const float v = float(next() % 200);
        Edit(f.a[i].get(), what, v);
        Edit(f.b[i].get(), what, v);
      }
    }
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
      EXPECT_TRUE(std::isfinite(ra.left) && std::isfinite(ra.top) && std::isfinite(ra.width) &&
                  std::isfinite(ra.height));
    }
  }
}
