#include "instance/collision_tree.h"
#include "instance/collision_tree_lanes_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// The tree never reads through its data pointers: numbered tags stand in for instances.
CInstance* Tag(uintptr_t n) { return reinterpret_cast<CInstance*>((n + 1) * 16); }
uintptr_t Num(CInstance* p) { return reinterpret_cast<uintptr_t>(p) / 16 - 1; }

bool Collect(CInstance* i, void* ctx) {
  static_cast<std::vector<uintptr_t>*>(ctx)->push_back(Num(i));
  return true;
}

int CountEntries(const CollisionTree& t, int32_t index) {
  const CollisionTreeNode& n = t.Node(index);
  if (n.level == 0) return n.count;
  int c = 0;
  for (int i = 0; i < n.count; ++i) c += CountEntries(t, n.child[i]);
  return c;
}
int CountEntries(const CollisionTree& t) { return CountEntries(t, t.RootIndex()); }

// Checks the shape: fan-out bounds, levels one apart, parents cover their children.
void CheckNode(const CollisionTree& t, int32_t index, bool root) {
  const CollisionTreeNode& n = t.Node(index);
  ASSERT_LE(n.count, kCollisionTreeMaxBranches);
  if (!root) {
    ASSERT_GE(n.count, kCollisionTreeMinBranches);
  }
  if (n.level == 0) return;
  for (int i = 0; i < n.count; ++i) {
    const CollisionTreeNode& c = t.Node(n.child[i]);
    ASSERT_EQ(c.level, n.level - 1);
    const CollisionRect cover = CollisionTree::Cover(c);
    const CollisionRect r = n.Rect(i);
    ASSERT_TRUE(r.minx <= cover.minx && r.miny <= cover.miny && r.maxx >= cover.maxx && r.maxy >= cover.maxy);
    CheckNode(t, n.child[i], false);
  }
}
void CheckTree(const CollisionTree& t) { CheckNode(t, t.RootIndex(), true); }

TEST(CollisionTree, EmptyTreeFindsAndRemovesNothing) {
  CollisionTree t;
  int calls = 0;
  auto cb = [](CInstance*, void* c) {
    ++*static_cast<int*>(c);
    return true;
  };
  EXPECT_EQ(t.Search({-1e9f, -1e9f, 1e9f, 1e9f}, cb, &calls), 0);
  EXPECT_EQ(t.SearchLine(-100, -100, 100, 100, cb, &calls), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(t.Remove({0, 0, 1, 1}, Tag(0)));
  EXPECT_FALSE(t.RemoveAnywhere(Tag(0)));
  EXPECT_EQ(t.Root()->count, 0);
  EXPECT_EQ(t.Root()->level, 0);
}

TEST(CollisionTree, TouchingRectsOverlapAndSearchStopsOnFalse) {
  CollisionTree t;
  t.Insert({0, 0, 10, 10}, Tag(0));
  t.Insert({20, 20, 30, 30}, Tag(1));
  struct Case {
    CollisionRect q;
    int expect;
  } cases[] = {
      {{10, 0, 15, 5}, 1},            // shares an edge
      {{10, 10, 12, 12}, 1},          // shares a corner
      {{10.001f, 0, 15, 5}, 0},       // just beyond
      {{10, 10, 20, 20}, 2},          // touches both
      {{11, 11, 19, 19}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(t.Search(c.q, nullptr, nullptr), c.expect) << c.q.minx;
  int calls = 0;
  auto stop = [](CInstance*, void* c) {
    ++*static_cast<int*>(c);
    return false;
  };
  EXPECT_EQ(t.Search({0, 0, 30, 30}, stop, &calls), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(t.Busy());
}

TEST(CollisionTree, SplitsAddLevelsAndRemovalCollapses) {
  CollisionTree t;
  for (int i = 0; i < 6; ++i) t.Insert({float(i * 10), 0, float(i * 10 + 5), 5}, Tag(i));
  EXPECT_EQ(t.Root()->level, 0);
  EXPECT_EQ(t.Root()->count, 6);
  // The 7th entry splits the full leaf root: a two-branch root one level up.
  t.Insert({70, 0, 75, 5}, Tag(6));
  const CollisionTreeNode& root = t.Node(t.RootIndex());
  ASSERT_EQ(root.level, 1);
  ASSERT_EQ(root.count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GE(t.Node(root.child[i]).count, 2);
    EXPECT_LE(t.Node(root.child[i]).count, 5);
  }
  CheckTree(t);

  // Empty one leaf down to a single entry: it is eliminated, its entry reinserted, and the root
  // with one child left collapses into that child.
  const int32_t small =
      t.Node(root.child[0]).count <= t.Node(root.child[1]).count ? root.child[0] : root.child[1];
  std::vector<CInstance*> inSmall;
  for (int i = 0; i < t.Node(small).count; ++i) inSmall.push_back(t.LeafData(small, i));
  for (size_t k = 0; k + 1 < inSmall.size(); ++k) ASSERT_TRUE(t.RemoveAnywhere(inSmall[k]));
  EXPECT_EQ(t.Root()->level, 0);
  EXPECT_EQ(CountEntries(t), 7 - int(inSmall.size() - 1));
  std::vector<uintptr_t> found;
  t.Search({-1e9f, -1e9f, 1e9f, 1e9f}, Collect, &found);
  EXPECT_NE(std::find(found.begin(), found.end(), Num(inSmall.back())), found.end());
}

TEST(CollisionTree, StaleRectIsRemovedThroughTheRootCover) {
  CollisionTree t;
  for (int i = 0; i < 40; ++i) t.Insert({float(i * 10), 0, float(i * 10 + 5), 5}, Tag(i));
  // The entry was stored at x 100..105; the caller thinks it is at 900.
  EXPECT_TRUE(t.Remove({900, 900, 905, 905}, Tag(10)));
  EXPECT_EQ(CountEntries(t), 39);
  EXPECT_EQ(t.Search({100, 0, 105, 5}, nullptr, nullptr), 0);
  CheckTree(t);
}

TEST(CollisionTree, LineSearchTreatsMaxEdgesAsPixels) {
  CollisionTree t;
  t.Insert({0, 0, 10, 10}, Tag(0));
  struct Case {
    float x1, y1, x2, y2;
    int expect;
  } cases[] = {
      {-5, 10.5f, 20, 10.5f, 1},  // maxy + 0.5 crosses
      {-5, 11, 20, 11, 0},        // maxy + 1 does not
      {10.5f, -5, 10.5f, 20, 1},  // vertical at maxx + 0.5
      {11, -5, 11, 20, 0},
      {20, 20, -20, -20, 1},      // ends in either order
      {-10, 0, -1, 20, 0},
      {5, 5, 5, 5, 1},            // a point inside
  };
  for (const Case& c : cases) EXPECT_EQ(t.SearchLine(c.x1, c.y1, c.x2, c.y2, nullptr, nullptr), c.expect)
                                  << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

TEST(CollisionTree, NestedSearchKeepsTheTreeBusy) {
  CollisionTree t;
  t.Insert({0, 0, 1, 1}, Tag(0));
  t.Insert({0, 0, 2, 2}, Tag(1));
  struct Ctx {
    CollisionTree* t;
    bool busyAfterInner = false;
  } ctx{&t};
  t.Search({0, 0, 1, 1},
           [](CInstance*, void* c) {
             auto* x = static_cast<Ctx*>(c);
             x->t->Search({0, 0, 1, 1}, nullptr, nullptr);
             x->busyAfterInner = x->t->Busy();
             return false;
           },
           &ctx);
  EXPECT_TRUE(ctx.busyAfterInner);
  EXPECT_FALSE(t.Busy());
}

// A removal under a rect fails when a branch on the entry's path misses the rect, and an instance
// entered twice is removed entry by entry, the one under the rect first.
TEST(CollisionTree, RemovalFollowsTheRectAndTakesOneEntryAtATime) {
  CollisionTree t;
  for (int i = 0; i < 60; ++i) t.Insert({float(i * 10), 0, float(i * 10 + 5), 5}, Tag(i));
  EXPECT_FALSE(t.RemoveRect({-50, 100, -40, 110}, Tag(7)));  // its path lies elsewhere
  EXPECT_EQ(CountEntries(t), 60);
  EXPECT_TRUE(t.RemoveRect({70, 0, 75, 5}, Tag(7)));
  EXPECT_FALSE(t.RemoveAnywhere(Tag(7)));
  CheckTree(t);

  t.Insert({900, 900, 905, 905}, Tag(3));  // a second entry of Tag(3)
  std::vector<uintptr_t> found;
  t.Search({-1e9f, -1e9f, 1e9f, 1e9f}, Collect, &found);
  EXPECT_EQ(std::count(found.begin(), found.end(), 3u), 2);
  ASSERT_TRUE(t.Remove({900, 900, 905, 905}, Tag(3)));
  found.clear();
  t.Search({30, 0, 35, 5}, Collect, &found);
  EXPECT_EQ(found, std::vector<uintptr_t>{3}) << "the entry under the rect went";
  ASSERT_TRUE(t.RemoveAnywhere(Tag(3)));
  EXPECT_FALSE(t.RemoveAnywhere(Tag(3)));
  for (int i = 0; i < 60; ++i) {
    if (i == 3 || i == 7) continue;
    ASSERT_TRUE(t.Remove({float(i * 10), 0, float(i * 10 + 5), 5}, Tag(i))) << i;
  }
  EXPECT_EQ(CountEntries(t), 0);
  CheckTree(t);
}

TEST(CollisionTree, PoolReusesFreedNodes) {
  CollisionTree t;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3000; ++i) t.Insert({float(i), float(i % 50), float(i) + 2, float(i % 50) + 2}, Tag(i));
    for (int i = 0; i < 3000; ++i) ASSERT_TRUE(t.RemoveAnywhere(Tag(i)));
  }
  EXPECT_EQ(t.Root()->count, 0);
  EXPECT_LE(t.Capacity(), 2048);
}

// Search and SearchLine against brute force over 10k boxes that are inserted, moved and removed.
TEST(CollisionTree, DifferentialAgainstBruteForce) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-2000, 2000), size(0, 60);
  constexpr int kN = 10000;
  std::vector<CollisionRect> rects(kN);
  std::vector<bool> live(kN, false);
  CollisionTree t;
  auto randomRect = [&] {
    const float x = pos(rng), y = pos(rng);
    return CollisionRect{x, y, x + size(rng), y + size(rng)};
  };
  for (int i = 0; i < kN; ++i) {
    rects[i] = randomRect();
    live[i] = true;
    t.Insert(rects[i], Tag(i));
  }
  std::uniform_int_distribution<int> pick(0, kN - 1);
  for (int step = 0; step < 200; ++step) {
    for (int k = 0; k < 100; ++k) {
      const int i = pick(rng);
      if (live[i]) {
        ASSERT_TRUE(t.Remove(rects[i], Tag(i)));
        live[i] = false;
      }
      if (rng() % 4 != 0) {  // mostly moves, some stay removed
        rects[i] = randomRect();
        t.Insert(rects[i], Tag(i));
        live[i] = true;
      }
    }
    const CollisionRect q = [&] {
      CollisionRect r = randomRect();
      r.maxx += size(rng) * 4;
      r.maxy += size(rng) * 4;
      return r;
    }();
    std::vector<uintptr_t> got;
    t.Search(q, Collect, &got);
    std::set<uintptr_t> want;
    for (int i = 0; i < kN; ++i)
      if (live[i] && CollisionTree::Overlap(q, rects[i])) want.insert(i);
    ASSERT_EQ(std::set<uintptr_t>(got.begin(), got.end()), want);
    ASSERT_EQ(got.size(), want.size());  // each entry once

    const float lx1 = pos(rng), ly1 = pos(rng), lx2 = pos(rng), ly2 = pos(rng);
    got.clear();
    t.SearchLine(lx1, ly1, lx2, ly2, Collect, &got);
    want.clear();
    const bool fwd = lx1 < lx2;
    const float sx = fwd ? lx1 : lx2, sy = fwd ? ly1 : ly2, ey = fwd ? ly2 : ly1;
    for (int i = 0; i < kN; ++i)
      if (live[i] && CollisionTree::LineCrossesRect(sx, sy, std::abs(lx2 - lx1), ey - sy, rects[i])) want.insert(i);
    ASSERT_EQ(std::set<uintptr_t>(got.begin(), got.end()), want);
  }
  CheckTree(t);
}

// Leaf records for the tags, kept beside the test (the tree only names them through its hook).
std::map<CInstance*, CollisionTreeLeaf>& Records() {
  static std::map<CInstance*, CollisionTreeLeaf> records;
  return records;
}
CollisionTreeLeaf& RecordOf(CInstance* inst) { return Records()[inst]; }

// The order of every answer is part of what the queries return (first hits, lists): a fixed
// stream of inserts, moves and removals with searches between them must visit in exactly the
// order the tree has always visited, with leaf records or without. The hash was taken from the
// tree as it stood before its storage was made flat; a change of shape or order anywhere changes it.
void VisitOrderWorkload(CollisionTree& t) {
  std::mt19937 rng(2024);
  auto f = [&](uint32_t range) { return float(rng() % (range * 4)) * 0.25f; };
  constexpr int kN = 3000;
  std::vector<CollisionRect> rects(kN);
  std::vector<bool> live(kN, false);
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  auto visit = [](CInstance* c, void* ctx) {
    auto* hh = static_cast<uint64_t*>(ctx);
    *hh = (*hh ^ uint64_t(reinterpret_cast<uintptr_t>(c) / 16)) * 1099511628211ull;
    return true;
  };
  for (int step = 0; step < 40000; ++step) {
    const int i = int(rng() % kN);
    if (rng() % 8 != 0) {
      if (live[i]) t.Remove(rects[i], Tag(i));
      const float x = f(2000), y = f(2000);
      rects[i] = CollisionRect{x, y, x + f(48), y + f(48)};
      t.Insert(rects[i], Tag(i));
      live[i] = true;
    } else if (live[i]) {
      t.Remove(rects[i], Tag(i));
      live[i] = false;
    }
    if (step % 16 == 0) {
      const float x = f(2000), y = f(2000);
      mix(uint64_t(t.Search(CollisionRect{x, y, x + f(120), y + f(120)}, visit, &h)));
      mix(uint64_t(t.SearchLine(f(2000), f(2000), f(2000), f(2000), visit, &h)));
    }
  }
  EXPECT_EQ(h, 0xbe61777e896ba5adull);
  CheckTree(t);
}

TEST(CollisionTree, VisitOrderOfAFixedWorkloadIsUnchanged) {
  CollisionTree plain;
  VisitOrderWorkload(plain);
  CollisionTree tracked(&RecordOf);
  VisitOrderWorkload(tracked);
  EXPECT_TRUE(tracked.Tracked());
  Records().clear();
}

// Two trees hold the same shape when every node holds the same branches in the same slots.
void ExpectSameShape(const CollisionTree& a, int32_t na, const CollisionTree& b, int32_t nb, int32_t parent) {
  const CollisionTreeNode& x = a.Node(na);
  const CollisionTreeNode& y = b.Node(nb);
  ASSERT_EQ(x.level, y.level);
  ASSERT_EQ(x.count, y.count);
  if (b.Tracked()) {
    ASSERT_EQ(y.parent, parent);
  }
  for (int i = 0; i < x.count; ++i) {
    ASSERT_EQ(std::memcmp(&x.minx[i], &y.minx[i], 4) | std::memcmp(&x.maxy[i], &y.maxy[i], 4) |
                  std::memcmp(&x.miny[i], &y.miny[i], 4) | std::memcmp(&x.maxx[i], &y.maxx[i], 4),
              0);
    if (x.level == 0) {
      ASSERT_EQ(a.LeafData(na, i), b.LeafData(nb, i));
      if (b.Tracked()) {
        ASSERT_EQ(Records()[b.LeafData(nb, i)].node, nb);
      }
    } else {
      ExpectSameShape(a, x.child[i], b, y.child[i], nb);
    }
  }
}

// Removal up from the leaf records builds the very tree removal by search builds, through stale
// rects, rects whose path misses the entry, removals of what is not there, and instances entered
// twice or held by a second tree (both turn the records off).
TEST(CollisionTree, LeafRecordsBuildTheSameTreeAsSearchingRemovals) {
  for (int round = 0; round < 3; ++round) {
    std::mt19937 rng(31 + round);
    auto f = [&](uint32_t range) { return float(rng() % (range * 2)) * 0.5f; };
    constexpr int kN = 800;
    std::vector<CollisionRect> rects(kN);
    std::vector<bool> live(kN, false);
    CollisionTree plain;
    CollisionTree tracked(&RecordOf);
    CollisionTree other(&RecordOf);
    for (int step = 0; step < 20000; ++step) {
      const int i = int(rng() % kN);
      const uint32_t op = rng() % 100;
      const float x = f(1000), y = f(1000);
      const CollisionRect r{x, y, x + f(30), y + f(30)};
      if (op < 70) {
        if (live[i]) {
          // A stale rect now and then: the search fails under it and finds the entry under the cover.
          const CollisionRect under = op < 3 ? r : rects[i];
          ASSERT_EQ(plain.Remove(under, Tag(i)), tracked.Remove(under, Tag(i)));
        }
        rects[i] = r;
        plain.Insert(r, Tag(i));
        tracked.Insert(r, Tag(i));
        live[i] = true;
      } else if (op < 85) {
        ASSERT_EQ(plain.RemoveRect(r, Tag(i)), tracked.RemoveRect(r, Tag(i)));
        ASSERT_EQ(plain.RemoveRect(rects[i], Tag(i)), tracked.RemoveRect(rects[i], Tag(i)));
        live[i] = false;
        ASSERT_EQ(plain.RemoveAnywhere(Tag(i)), tracked.RemoveAnywhere(Tag(i)));
      } else if (op < 99 || round == 0 || (round == 1 && !live[i])) {
        ASSERT_EQ(plain.RemoveAnywhere(Tag(i)), tracked.RemoveAnywhere(Tag(i)));
        live[i] = false;
      } else if (round == 1) {
        plain.Insert(r, Tag(i));  // a second entry
        tracked.Insert(r, Tag(i));
        EXPECT_FALSE(tracked.Tracked());
      } else {
        other.Insert(r, Tag(kN + i));  // a record the other tree holds, entered here too
        plain.Insert(r, Tag(kN + i));
        tracked.Insert(r, Tag(kN + i));
        EXPECT_FALSE(tracked.Tracked());
      }
      if (step % 64 == 0) ExpectSameShape(plain, plain.RootIndex(), tracked, tracked.RootIndex(), -1);
      if (::testing::Test::HasFatalFailure()) return;
    }
    ExpectSameShape(plain, plain.RootIndex(), tracked, tracked.RootIndex(), -1);
    EXPECT_EQ(tracked.Tracked(), round == 0);
    Records().clear();
  }
}

TEST(CollisionTrees, ChosenByFlagsAndMadeOnDemand) {
  EXPECT_EQ(CollisionTrees_IndexOf(0), 0);
  EXPECT_EQ(CollisionTrees_IndexOf(0x2000000), 1);
  EXPECT_EQ(CollisionTrees_IndexOf(0x6000000), 2);
  CollisionTree* a = CollisionTrees_Get(1);
  EXPECT_EQ(a, CollisionTrees_Get(1));
  EXPECT_NE(a, CollisionTrees_Get(0));
  CollisionTrees_Free();
}

}  // namespace

#if defined(__SSE2__)
// The four-lane forms of the node loops answer bit for bit as the plain ones, over random nodes
// with NaN, infinite, inverted, touching and signed-zero rects (ties of growth and area too) and
// every branch count.
TEST(CollisionTreeLanes, FourLaneFormsAnswerAsThePlainOnes) {
  std::mt19937 rng(7);
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 16.0f};
  auto value = [&]() {
    if (rng() % 4 == 0) return specials[rng() % 10];
    return float(int(rng() % 64) - 16) + (rng() % 2 ? 0.5f : 0.0f);
  };
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return std::isnan(f) ? 0x7FC00000u : u;
  };
  for (int round = 0; round < 20000; ++round) {
    CollisionTreeNode n{};
    n.count = int16_t(1 + rng() % kCollisionTreeMaxBranches);
    for (int i = 0; i < kCollisionTreeMaxBranches; ++i) n.SetRect(i, {value(), value(), value(), value()});
    const CollisionRect q{value(), value(), value(), value()};
    ASSERT_EQ(collision_lanes::OverlapMaskLanes(n, q), collision_lanes::OverlapMaskPlain(n, q)) << round;
    float a1[kCollisionTreeMaxBranches], g1[kCollisionTreeMaxBranches];
    float a2[kCollisionTreeMaxBranches], g2[kCollisionTreeMaxBranches];
    collision_lanes::GrowthLanes(n, q, a1, g1);
    collision_lanes::GrowthPlain(n, q, a2, g2);
    for (int i = 0; i < n.count; ++i) {
      ASSERT_EQ(bits(a1[i]), bits(a2[i])) << round << " area " << i;
      ASSERT_EQ(bits(g1[i]), bits(g2[i])) << round << " growth " << i;
    }
    ASSERT_EQ(collision_lanes::PickLanes(n, q), collision_lanes::PickPlain(n, q)) << round;
    // Child slots: a few values repeated, in use or left behind past the count.
    for (int i = 0; i < kCollisionTreeMaxBranches; ++i) n.child[i] = int32_t(rng() % 4);
    const int32_t c = n.child[rng() % uint32_t(n.count)];
    ASSERT_EQ(collision_lanes::ChildSlotLanes(n, c), collision_lanes::ChildSlotPlain(n, c)) << round;
    ASSERT_EQ(n.child[collision_lanes::ChildSlotPlain(n, c)], c);
  }
}
#endif
