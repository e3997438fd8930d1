// Layer list, elements and instances on layers, on rooms built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "instance/collision_tree.h"
#include "instance/instance_fixture.h"
#include "room/layer_order_internal.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "room/room_table.h"

namespace {

// Collects mirrored log text in memory so that tests can search it for messages. One call adds at
// most 1023 characters, since vsnprintf cuts at the buffer size; text grows over the whole test
// until a test clears it.
struct MemorySink : DebugSink {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
};

// Fixture for all tests here. The room is a member, so Room_Current points into the fixture for as
// long as a test runs, and gtest builds a fresh fixture per test, which gives each test an empty
// room, its own log text and ids that start over.
class LayerTest : public InstanceTest {
 protected:
  CRoom room;
  MemorySink debug;
  // Instances are numbered from 100000 upwards. The largest test makes 16000 of them, so the ids
  // stay below 999999, which another test relies on as the id of no instance.
  int nextId = 100000;

  void SetUp() override {
    InstanceTest::SetUp();
    RoomSeam_Reset();
    Room_Current() = &room;
    // With the counters at zero, ids can be predicted in each test. The third counter is the one
    // for elements, as the test of the limits shows by setting it alone to INT32_MAX.
    Layer_SetIdCounters(0, 0, 0);
    // With -1 no target room is chosen, so Layer_GetTargetRoom answers with the current room,
    // which is the one set above.
    Layer_TargetRoom() = -1;
    LayerPools_Init();
    LogConsole_SetMirrorSink(&debug);
  }
  void TearDown() override {
    // The sink is a member of the fixture and dies with it, so the log must let go of it before
    // the test object is destroyed.
    LogConsole_SetMirrorSink(nullptr);
    RoomSeam_Reset();
    InstanceTest::TearDown();
  }

  // An active instance in the room, not on a layer yet.
  CInstance* Inst(float depth = 0) {
    CInstance* i = Make(nextId++, -1, 0, 0, &room);
    i->depth = depth;
    return i;
  }
  // An instance already in the room's deactivated list.
  CInstance* Deactivated(float depth = 0) {
    // Made without a room, unlike Inst, because the instance is put into the deactivated list by
    // hand below and must not be among the active ones too.
    CInstance* i = Make(nextId++, -1, 0, 0, nullptr);
    i->depth = depth;
    // Both flags are set, as if the deferred deactivation had already run. The list flag is the
    // one that the random test's check uses to expect an element in the last run of a layer.
    i->iflags |= kInstDeactivated | kInstInDeactivatedList;
    room.deactivated.push_back(i);
    return i;
  }
  RoomLayers* RL() { return Room_Layers(&room); }

  std::vector<int32_t> Depths() {
    std::vector<int32_t> d;
    for (CLayer* l = RL()->layers.head; l; l = l->next) d.push_back(l->depth);
    return d;
  }
  std::vector<CLayer*> Layers() {
    std::vector<CLayer*> v;
    for (CLayer* l = RL()->layers.head; l; l = l->next) v.push_back(l);
    return v;
  }
  // Gives the elements of a layer in list order, and checks the list on the way: it is walked from
  // the head and again from the tail, where inserting at the front restores forward order. A wrong
  // prev link, tail or count therefore fails in whichever test called this.
  static std::vector<CLayerElement*> Elements(CLayer* l) {
    std::vector<CLayerElement*> v;
    for (CLayerElement* e = l->elements.head; e; e = e->next) v.push_back(e);
    std::vector<CLayerElement*> back;
    for (CLayerElement* e = l->elements.tail; e; e = e->prev) back.insert(back.begin(), e);
    EXPECT_EQ(v, back) << "links disagree";
    EXPECT_EQ(static_cast<int32_t>(v.size()), l->elements.count);
    return v;
  }
  // Looks in the instance map instead of walking the layers. When two elements carry the same
  // instance id, this is the one the map names, which need not be the one bound to the instance.
  CLayerElement* ElementOf(CInstance* i) {
    return static_cast<CLayerElement*>(IntHashMap_Find(&RL()->instanceMap, i->id));
  }
  CLayerElement* AddSprite(CLayer* l, const char* name = nullptr) {
    CLayerElement* e = LayerElement_AllocSprite();
    e->name = name;
    Room_AddElementToLayer(&room, l, e, true);
    return e;
  }
};

// ---- layer list

TEST_F(LayerTest, RunTimeIdsStartAboveDataFileIds) {
  // Each noted id raises the counter to at least that id, so after 1 to 40 the next layer made at
  // run time gets 41 and the one after it 42.
  for (int id = 1; id <= 40; ++id) Layer_NoteDataLayerId(id);
  CLayer* a = Room_CreateLayer(&room, 0, "A", kLayerKindRoom);
  CLayer* b = Room_AddLayerAtDepth(&room, 10);
  EXPECT_EQ(a->id, 41);
  EXPECT_EQ(b->id, 42);
  EXPECT_EQ(Room_FindLayer(&room, 41), a);
  EXPECT_EQ(Room_GetLayerDepth(&room, 42), 10);
  EXPECT_EQ(Room_GetLayerDepth(&room, 43), -1);
  // The dynamic mark depends on which call made the layer. It decides later whether the layer may
  // merge, is shared by depth, and goes away when it is emptied.
  EXPECT_FALSE(a->dynamic);
  EXPECT_TRUE(b->dynamic);
}

TEST_F(LayerTest, IdCountersAtTheirLimitRefuseWithAnError) {
  // After INT32_MAX there is no next id. Both ways of making a layer must return null and report
  // one error each, and neither may leave a half-made layer in the list.
  Layer_NoteDataLayerId(INT32_MAX);
  EXPECT_EQ(Room_CreateLayer(&room, 0, "A", kLayerKindRoom), nullptr);
  EXPECT_EQ(Room_AddLayerAtDepth(&room, 0), nullptr);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(RL()->layers.count, 0);

  // The layer counters start over here and just the element counter is full, so the layer itself
  // can be made and the refusal comes from adding the element.
  Layer_SetIdCounters(0, 0, INT32_MAX);
  CLayer* l = Room_CreateLayer(&room, 0, "A", kLayerKindRoom);
  ASSERT_NE(l, nullptr);
  CLayerElement* e = LayerElement_AllocSprite();
  EXPECT_EQ(Room_AddElementToLayer(&room, l, e, true), -1);
  EXPECT_EQ(l->elements.count, 0);
  // A refused element was never linked to the layer, so it still belongs to the caller, who has to
  // give it back.
  LayerElement_Release(e);
  CInstance* i = Inst(5);
  Room_AddInstanceToLayer(&room, i);  // no element id: stays off the layers
  EXPECT_FALSE(i->iflags & kInstOnLayer);
  // The refused requests must leave the counter at its limit. Counting on would overflow the
  // signed value and could hand out ids already in use.
  EXPECT_EQ(Layer_NextElementId(), INT32_MAX);
}

TEST_F(LayerTest, ListOrderKeepsUILayersFirstAndEqualDepthsInArrivalOrder) {
  CLayer* a = Room_CreateLayer(&room, 100, "a", kLayerKindRoom);
  CLayer* b = Room_CreateLayer(&room, 0, "b", kLayerKindRoom);
  CLayer* c = Room_CreateLayer(&room, 100, "c", kLayerKindRoom);
  // The layer at 0 goes ahead of both at 100, and c lands behind a although their depths are
  // equal, because a new layer is put after those already at its depth.
  EXPECT_EQ(Layers(), (std::vector<CLayer*>{b, a, c}));

  CLayer* r500 = Room_CreateLayer(&room, 500, "r500", kLayerKindRoom);
  CLayer* ui = Room_CreateLayer(&room, 1000, "ui", kLayerKindUI);
  CLayer* gui = Room_CreateLayer(&room, 2000, "gui", kLayerKindGUI);
  CLayer* low = Room_CreateLayer(&room, -50, "low", kLayerKindRoom);
  // The UI layers at 1000 and 2000 stand before the room layer at -50: kind is compared before
  // depth. Depth still orders the layers within each of the two groups.
  EXPECT_EQ(Layers(), (std::vector<CLayer*>{ui, gui, low, b, a, c, r500}));
  EXPECT_EQ(RL()->layers.count, 7);
}

// The list's walks as the layer Parts give them, over a copy of the list: what the order index
// and the name map must answer, in every order the list can reach (UI layers among room layers,
// kinds changed in place, merges).
struct WalkModel {
  // Holds the same layer objects as the room's list, not copies of them. Depth, kind and name are
  // read live, so the caller must have the fields in the right state before it asks the model
  // anything.
  std::vector<CLayer*> list;

  static bool Room(const CLayer* l) { return l->kind == kLayerKindRoom; }
  // A room layer steps over the UI layers whatever their depth, and a UI layer stops at the first
  // room layer. The strict comparison puts a newcomer behind its equals: with UI layers at 1000
  // and 2000, a new one at 1500 gets index 1.
  void Insert(CLayer* n) {
    size_t k = 0;
    for (; k < list.size(); ++k) {
      CLayer* c = list[k];
      if (Room(n) && !Room(c)) continue;
      if (c->depth > n->depth || (!Room(n) && Room(c))) break;
    }
    list.insert(list.begin() + static_cast<long>(k), n);
  }
  // The layer l merges into, or null after moving it (l's depth already the new one).
  CLayer* Move(CLayer* l, int32_t old, bool merge) {
    // The old depth serves just to choose the direction of the walk. Kind plays no part in a move,
    // so a UI layer can end up among the room layers, where Insert would not have put it.
    const int32_t d = l->depth;
    const bool allowed = l->dynamic && merge;
    const long at = std::find(list.begin(), list.end(), l) - list.begin();
    // Towards smaller depths the walk stops at the first layer strictly smaller, so the layer
    // passes its equals and lands in front of them. The first mergeable layer met at the exact
    // depth ends the walk instead, and the list is left as it was for the caller to erase l.
    if (d < old) {
      long p = at - 1;
      for (; p >= 0; --p) {
        if (list[size_t(p)]->depth < d) break;
        if (allowed && list[size_t(p)]->depth == d && list[size_t(p)]->dynamic) return list[size_t(p)];
      }
      // The neighbour in front is already smaller, so the layer stands where it should. When the
      // walk runs off the head, p is -1 and the code below inserts at index 0.
      if (p == at - 1 && p >= 0) return nullptr;
      // Erasing first is right in this direction: the new index p + 1 is never beyond the old
      // place, so the removal does not shift it.
      list.erase(list.begin() + at);
      list.insert(list.begin() + (p + 1), l);
    } else {
      // Towards larger depths the layer lands behind its equals. With depths 0, 100, 100, 100 and
      // the first moved to 100, s runs from 1 to 4, the layer is inserted at the end and then
      // erased at index 0.
      long s = at + 1;
      for (; s < long(list.size()); ++s) {
        if (list[size_t(s)]->depth > d) break;
        if (allowed && list[size_t(s)]->depth == d && list[size_t(s)]->dynamic) return list[size_t(s)];
      }
      if (s == at + 1 && s < long(list.size())) return nullptr;
      // Inserting comes first here because s lies behind the old place. An erase before it would
      // shift s by one, whereas the insert leaves index at unchanged.
      list.insert(list.begin() + s, l);
      list.erase(list.begin() + at);
    }
    return nullptr;
  }
  CLayer* ByDepth(int32_t d, bool dynamicOnly) const {
    for (CLayer* l : list) {
      if (!Room(l)) continue;
      // The stop is part of the answer. Moves and kind changes can leave a room layer behind a
      // deeper one, and such a layer is not found even if its depth matches, so the order index
      // has to give the same result.
      if (l->depth > d) break;
      if (l->depth == d && (!dynamicOnly || l->dynamic)) return l;
    }
    return nullptr;
  }
  CLayer* ByName(const char* name) const {
    // The first match in list order wins. An empty name is a name like any other and can be found,
    // while a null one is passed over.
    for (CLayer* l : list)
      if (l->name != nullptr && Folded(l->name) == Folded(name)) return l;
    return nullptr;
  }
  // Folds only the letters A to Z, by adding 32: 'B' is 66 and becomes 98, 'b'. Other bytes stay
  // as they are, independent of the locale.
  static std::string Folded(const char* s) {
    std::string f(s);
    for (char& c : f) c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    return f;
  }
  void Erase(CLayer* l) { list.erase(std::find(list.begin(), list.end(), l)); }
};

TEST_F(LayerTest, OrderIndexAndNameMapAnswerAsTheListWalks) {
  // A fixed seed makes a run repeatable, so the step number in a failure message leads back to the
  // same list.
  std::mt19937 rng(2027);
  WalkModel model;
  // The three spellings of one name collide once folded, and the empty and null names are separate
  // cases. The depths hold 0 and 100 twice to make equal depths frequent, and both int32 limits to
  // try the comparisons and aggregates at their ends.
  const char* const names[] = {"back", "Back", "BACK", "front", "gui_layer", "", nullptr};
  const int32_t depths[] = {INT32_MIN, -100, 0, 0, 1, 5, 100, 100, 200, INT32_MAX};
  auto depth = [&] { return depths[rng() % std::size(depths)]; };

  // The tree's in-order walk is the list, and each node's aggregates are its subtree's.
  std::function<void(CLayer*, std::vector<CLayer*>*)> inOrder = [&](CLayer* t, std::vector<CLayer*>* out) {
    if (t == nullptr) return;
    if (t->order.left) {
      ASSERT_EQ(t->order.left->order.parent, t);
    }
    if (t->order.right) {
      ASSERT_EQ(t->order.right->order.parent, t);
    }
    inOrder(t->order.left, out);
    out->push_back(t);
    inOrder(t->order.right, out);
  };
  // Compares everything with the model after a step: the list itself, the tree's order, each
  // subtree's smallest and largest depth computed afresh, and then the lookups for each depth and
  // name. An ASSERT in a lambda returns from that lambda alone, so the main loop has to test for a
  // fatal failure itself.
  auto check = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ASSERT_EQ(Layers(), model.list);
    std::vector<CLayer*> walked;
    inOrder(RL()->orderRoot, &walked);
    ASSERT_EQ(walked, model.list);
    for (CLayer* l : model.list) {
      std::vector<CLayer*> sub;
      inOrder(l, &sub);
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (CLayer* x : sub) lo = std::min(lo, x->depth), hi = std::max(hi, x->depth);
      ASSERT_EQ(l->order.minDepth, lo);
      ASSERT_EQ(l->order.maxDepth, hi);
    }
    for (int32_t d : depths)
      for (bool dyn : {false, true}) ASSERT_EQ(Room_FindLayerByDepth(&room, d, dyn), model.ByDepth(d, dyn)) << d;
    // The mixed spelling is never given to a layer, so it can be found by folding alone, and the
    // last name belongs to no layer.
    for (const char* n : {"back", "bAcK", "front", "gui_layer", "", "none"})
      ASSERT_EQ(Room_FindLayerByName(&room, n), model.ByName(n)) << n;
  };

  for (int step = 0; step < 2000; ++step) {
    const std::vector<CLayer*> ls = model.list;
    CLayer* some = ls.empty() ? nullptr : ls[rng() % ls.size()];
    const unsigned op = rng() % 8;
    switch (op == 7 ? 5 : op) {  // as many destroyed as made: the list stays a few dozen long
      case 0:
      case 1: {
        const int32_t kinds[] = {kLayerKindRoom, kLayerKindRoom, kLayerKindUI, kLayerKindGUI};
        CLayer* l = Room_CreateLayer(&room, depth(), names[rng() % std::size(names)], kinds[rng() % 4]);
        model.Insert(l);
        break;
      }
      case 2:
        model.Insert(Room_AddLayerAtDepth(&room, depth()));
        break;
      case 3:
      case 4:
        if (some != nullptr) {
          const int32_t old = some->depth;
          const int32_t d = depth();
          const bool merge = rng() % 2;
          // Move knows just smaller and larger, and would treat an equal depth as larger and shift
          // the layer behind its equals. The step is skipped instead.
          if (d == old) break;
          // The model expects the new depth in the layer, while Room_SetLayerDepth has to start
          // from the old one. So the depth is set for the model, put back, and then changed for
          // real.
          some->depth = d;
          CLayer* target = model.Move(some, old, merge);
          some->depth = old;
          Room_SetLayerDepth(&room, some, d, merge);
          // By now the merge has taken the layer away. Erasing it from the model compares pointers
          // and never reads the layer, so the stale pointer does no harm.
          if (target != nullptr) model.Erase(some);
        }
        break;
      case 5:
        if (some != nullptr) {
          model.Erase(some);
          Room_DestroyLayer(&room, some->id);
        }
        break;
      case 6:  // a kind set in place, as layer_create does for its "gui_layer" names
        // The model's list is left alone: a change of kind does not move the layer, which is how
        // UI layers come to stand among room layers here. The refresh brings the index in line
        // with the field that was written directly.
        if (some != nullptr && !some->dynamic) {
          some->kind = some->kind == kLayerKindRoom ? kLayerKindUI : kLayerKindRoom;
          LayerList_Refresh(some);
        }
        break;
    }
    check(step);
    if (HasFatalFailure()) return;
  }
}

TEST_F(LayerTest, FindByNameIgnoresAsciiCaseAndNamelessLayers) {
  // At -10 this layer heads the list, so each search by name has to get past a null name before it
  // reaches a match.
  Room_AddLayerAtDepth(&room, -10);  // no name
  CLayer* inst = Room_CreateLayer(&room, 0, "Instances", kLayerKindRoom);
  Room_CreateLayer(&room, 10, "instances", kLayerKindRoom);
  // Both later layers match once case is ignored. The one at depth 0 comes before the one at 10 in
  // the list, so it is the answer.
  EXPECT_EQ(Room_FindLayerByName(&room, "instances"), inst);
  EXPECT_EQ(Room_FindLayerByName(&room, "INSTANCES"), inst);
  EXPECT_EQ(Room_FindLayerByName(&room, "Instance"), nullptr);
  EXPECT_EQ(Room_FindLayerByName(&room, nullptr), nullptr);
  EXPECT_EQ(Room_FindLayerByName(nullptr, "Instances"), nullptr);
}

TEST_F(LayerTest, DepthMovesWithoutMergeLandBeforeOrBehindEqualDepths) {
  CLayer* x = Room_AddLayerAtDepth(&room, 0);
  CLayer* y1 = Room_AddLayerAtDepth(&room, 100);
  CLayer* y2 = Room_AddLayerAtDepth(&room, 100);
  CLayer* z = Room_AddLayerAtDepth(&room, 200);
  Room_SetLayerDepth(&room, z, 100, false);  // towards smaller: in front of the 100s
  EXPECT_EQ(Layers(), (std::vector<CLayer*>{x, z, y1, y2}));
  Room_SetLayerDepth(&room, x, 100, false);  // towards larger: behind them
  EXPECT_EQ(Layers(), (std::vector<CLayer*>{z, y1, y2, x}));
  Room_SetLayerDepth(&room, y2, -5, true);  // to the head (no dynamic layer at -5)
  EXPECT_EQ(Layers(), (std::vector<CLayer*>{y2, z, y1, x}));
  Room_SetLayerDepthById(&room, y2->id, 500, false);  // to the tail
  EXPECT_EQ(Layers(), (std::vector<CLayer*>{z, y1, x, y2}));
  EXPECT_EQ(y2->depth, 500);
  Room_SetLayerDepthById(&room, 9999, 1, false);  // absent: nothing
  Room_SetLayerDepth(&room, nullptr, 1, false);
  // No move above found a layer to merge with: the one that asked for merging went to -5, where no
  // layer stood. So all four layers are still there, and equal depths alone do not join them.
  EXPECT_EQ(RL()->layers.count, 4);
}

TEST_F(LayerTest, MergeKeepsActiveInstancesFirstAndDeactivatedLast) {
  CLayer* from = Room_AddLayerAtDepth(&room, 100);
  CLayer* to = Room_AddLayerAtDepth(&room, 200);
  CInstance* a = Inst();
  CInstance* b = Inst();
  CInstance* d1 = Deactivated();
  CInstance* d2 = Deactivated();
  Layer_AddInstance(&room, from, a, 0);
  CLayerElement* s1 = AddSprite(from);
  Layer_AddInstance(&room, from, d1, 0);
  Layer_AddInstance(&room, to, b, 0);
  CLayerElement* s2 = AddSprite(to);
  Layer_AddInstance(&room, to, d2, 0);
  // The id is kept because the layer is gone after the merge and can no longer be asked for it.
  const int32_t fromId = from->id;

  Room_SetLayerDepth(&room, from, 200, true);
  ASSERT_EQ(RL()->layers.count, 1);
  EXPECT_EQ(Room_FindLayer(&room, fromId), nullptr);
  // A layer's elements form three runs: active instances, other elements, deactivated instances.
  // Each run of the moved layer goes in front of the same run of the target, so a, s1, d1 and b,
  // s2, d2 become a, b, s1, s2, d1, d2. Joining the lists end to end would put d1 before b.
  EXPECT_EQ(Elements(to), (std::vector<CLayerElement*>{ElementOf(a), ElementOf(b), s1, s2, ElementOf(d1), ElementOf(d2)}));
  // Splicing moves whole runs of links, but each element and instance also names its layer, and
  // these must be rewritten one by one. Element ids stay the same, so lookups by id go on working.
  for (CLayerElement* e : Elements(to)) EXPECT_EQ(e->layer, to);
  EXPECT_EQ(a->layer_id, to->id);
  EXPECT_EQ(d1->layer_id, to->id);
  EXPECT_EQ(Room_FindElement(&room, s1->id, nullptr), s1);
}

TEST_F(LayerTest, MergeIntoEmptyOrWithOnlyInstancesSplicesWhole) {
  // Only the first run: spliced to the front in one step.
  CLayer* from = Room_AddLayerAtDepth(&room, 10);
  CLayer* to = Room_AddLayerAtDepth(&room, 20);
  CInstance* a = Inst();
  CInstance* b = Inst();
  Layer_AddInstance(&room, from, a, 0);
  Layer_AddInstance(&room, to, b, 0);
  CLayerElement* s = AddSprite(to);
  Room_SetLayerDepth(&room, from, 20, true);
  EXPECT_EQ(Elements(to), (std::vector<CLayerElement*>{ElementOf(a), ElementOf(b), s}));

  // Into a layer without elements: the runs become its list in order.
  CLayer* from2 = Room_AddLayerAtDepth(&room, 30);
  CLayer* empty = Room_AddLayerAtDepth(&room, 40);
  CInstance* c = Inst();
  CInstance* d = Deactivated();
  Layer_AddInstance(&room, from2, c, 0);
  CLayerElement* s2 = AddSprite(from2);
  Layer_AddInstance(&room, from2, d, 0);
  Room_SetLayerDepth(&room, from2, 40, true);
  EXPECT_EQ(Elements(empty), (std::vector<CLayerElement*>{ElementOf(c), s2, ElementOf(d)}));

  // A non-dynamic layer is never merged, nor merged into.
  CLayer* fixed = Room_CreateLayer(&room, 40, "fixed", kLayerKindRoom);
  Room_SetLayerDepth(&room, fixed, 20, true);
  EXPECT_EQ(Room_FindLayer(&room, fixed->id), fixed);
  // Three layers remain: the targets at 20 and 40 and the fixed one. The fixed layer moved to 20
  // with merging allowed and still did not join the dynamic layer there.
  EXPECT_EQ(RL()->layers.count, 3);
}

TEST_F(LayerTest, DestroyingALayerDestroysItsInstancesOnce) {
  CLayer* l = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
  CInstance* a = Inst();
  CInstance* b = Inst();
  Layer_AddInstance(&room, l, a, 0);
  Layer_AddInstance(&room, l, b, 0);
  AddSprite(l);
  // The hook is a lambda without captures, so it can reach the test's values through statics
  // alone. They are set again on each run because statics outlive the test.
  static CRoom* s_room;
  static int32_t s_layer;
  static int s_destroyed;
  s_room = &room;
  s_layer = l->id;
  s_destroyed = 0;
  // The Destroy event destroys the layer again: ignored while it is being destroyed.
  RoomSeam_Controls().destroyInstance = [](CInstance* i) {
    ++s_destroyed;
    Room_DestroyLayer(s_room, s_layer);
    // The hook replaces the normal destroying, so it has to mark the instance deleted itself.
    i->iflags |= kInstDeleted;
  };
  Room_DestroyLayer(&room, l->id);
  // Two instances, two calls. If the nested destroy inside the hook were carried out, the
  // instances would be reached more than once.
  EXPECT_EQ(s_destroyed, 2);
  EXPECT_EQ(Room_FindLayer(&room, s_layer), nullptr);
  EXPECT_EQ(RL()->layers.count, 0);
  // The sprite must leave the element map together with the instance elements, or lookups by id
  // would return released elements.
  EXPECT_EQ(RL()->elementMap.count(), 0);
  EXPECT_EQ(RL()->instanceMap.count(), 0);
  EXPECT_TRUE(a->iflags & kInstDeleted);
  EXPECT_EQ(a->layer_id, -1);
  EXPECT_FALSE(b->iflags & kInstOnLayer);
  Room_DestroyLayer(&room, s_layer);  // absent: nothing
}

TEST_F(LayerTest, DefaultDestroyRunsDestroyAndCleanUp) {
  CLayer* l = Room_AddLayerAtDepth(&room, 0);
  CInstance* a = Inst();
  Layer_AddInstance(&room, l, a, 0);
  Room_DestroyLayer(&room, l->id);
  // With no hook installed, destroying an instance runs its events: type 1 first and type 12
  // second, and the instance is then marked deleted.
  ASSERT_EQ(Event_Calls().size(), 2u);
  EXPECT_EQ(Event_Calls()[0].type, 1);
  EXPECT_EQ(Event_Calls()[1].type, 12);
  EXPECT_TRUE(a->iflags & kInstDeleted);
}

TEST_F(LayerTest, TargetRoom) {
  ASSERT_EQ(Room_Add(), 0);
  ASSERT_EQ(Room_Add(), 1);
  ASSERT_EQ(Room_Add(), 2);
  CRoom* res0 = RoomTable_GetRoom(0);
  CRoom* res1 = RoomTable_GetRoom(1);
  CRoom* res2 = RoomTable_GetRoom(2);
  // A separate room object for index 2, kept in the state table beside the room resource of the
  // same index. The cases below tell the two apart by pointer.
  auto* state2 = new CRoom;
  Room_Init(state2);
  RoomStateTable_Set(2, state2);
  // The target is a room index. The saved state is preferred to the resource only while it is
  // persistent, as index 2 shows both ways. An index outside the table, such as 3 or -7, falls
  // back to the current room, just as -1 does.
  struct Case {
    int32_t target;
    bool statePersistent;
    CRoom* want;
  } cases[] = {
      {-1, true, &room}, {0, false, res0},  {1, false, res1},  {2, false, res2},
      {2, true, state2}, {3, true, &room}, {-7, true, &room},
  };
  for (const Case& c : cases) {
    Layer_TargetRoom() = c.target;
    state2->persistent = c.statePersistent;
    EXPECT_EQ(Layer_GetTargetRoom(), c.want) << "target " << c.target;
  }
  Layer_TargetRoom() = -1;
  RoomTable_Free();
}

// ---- elements

TEST_F(LayerTest, RoomLayerPlacesOtherElementsAfterActiveInstances) {
  CLayer* l = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
  CInstance* a = Inst();
  CInstance* b = Deactivated();
  Layer_AddInstance(&room, l, a, 0);
  CLayerElement* s = AddSprite(l);
  Layer_AddInstance(&room, l, b, 0);
  CLayerElement* g = LayerElement_AllocBackground();
  Room_AddElementToLayer(&room, l, g, true);
  // The background was added after the sprite and yet stands in front of it: a new element that is
  // no instance goes directly behind the active instances. Deactivated instances stay behind it.
  EXPECT_EQ(Elements(l), (std::vector<CLayerElement*>{ElementOf(a), g, s, ElementOf(b)}));

  CLayer* m = Room_CreateLayer(&room, 1, "M", kLayerKindRoom);
  CLayerElement* tm = LayerElement_AllocTilemap();
  Room_AddElementToLayer(&room, m, tm, true);
  CLayerElement* s2 = AddSprite(m);
  // Without active instances that place is the head of the list, so the later sprite precedes the
  // tilemap.
  EXPECT_EQ(Elements(m), (std::vector<CLayerElement*>{s2, tm}));
}

TEST_F(LayerTest, UILayerOrdersByDescendingElementOrder) {
  CLayer* ui = Room_CreateLayer(&room, 0, "ui", kLayerKindUI);
  std::vector<CLayerElement*> es;
  for (int order : {5, 3, 3, 1}) {
    CLayerElement* e = LayerElement_AllocSprite();
    e->elementOrder = order;
    Room_AddElementToLayer(&room, ui, e, true);
    es.push_back(e);
  }
  CLayerElement* n = LayerElement_AllocText();
  n->elementOrder = 3;
  Room_AddElementToLayer(&room, ui, n, true);
  // Larger orders come first, and an element goes behind those of equal order. The text with order
  // 3 therefore lands after both sprites with 3 and before the one with 1.
  EXPECT_EQ(Elements(ui), (std::vector<CLayerElement*>{es[0], es[1], es[2], n, es[3]}));
}

TEST_F(LayerTest, AddAtDepthUsesOnlyDynamicLayers) {
  Room_CreateLayer(&room, 300, "fixed", kLayerKindRoom);
  CLayerElement* e = LayerElement_AllocSprite();
  const int32_t id = Room_AddElementAtDepth(300, e);
  EXPECT_EQ(id, e->id);
  ASSERT_NE(e->layer, nullptr);
  EXPECT_TRUE(e->layer->dynamic);
  EXPECT_EQ(e->layer->depth, 300);
  // The fixed layer at 300 matches the depth but is not taken, so a second, dynamic layer is made
  // there. The next element at 300 finds that one and makes no third.
  EXPECT_EQ(RL()->layers.count, 2);
  EXPECT_TRUE(e->runtimeReady);
  CLayerElement* f = LayerElement_AllocSprite();
  Room_AddElementAtDepth(300, f);
  EXPECT_EQ(f->layer, e->layer);  // reused

  Room_Current() = nullptr;
  CLayerElement* g = LayerElement_AllocSprite();
  // Without a current or target room the element has nowhere to go. The call answers -1 and the
  // element remains the caller's to release.
  EXPECT_EQ(Room_AddElementAtDepth(0, g), -1);
  EXPECT_EQ(Room_AddElementAtDepth(0, nullptr), -1);
  LayerElement_Release(g);
  Room_Current() = &room;
}

TEST_F(LayerTest, RemoveElementDestroysAnEmptiedDynamicLayerOnly) {
  CLayer* dyn = Room_AddLayerAtDepth(&room, 0);
  CLayer* fixed = Room_CreateLayer(&room, 1, "fixed", kLayerKindRoom);
  CLayerElement* a = AddSprite(dyn);
  CLayerElement* b = AddSprite(fixed);
  const int32_t dynId = dyn->id;
  // The third argument allows an emptied dynamic layer to be destroyed. The fourth asks for the
  // instance of an instance element to be destroyed too, and makes no difference to a sprite.
  Room_RemoveElement(&room, a->id, true, false);
  Room_RemoveElement(&room, b->id, true, false);
  EXPECT_EQ(Room_FindLayer(&room, dynId), nullptr);
  EXPECT_EQ(Room_FindLayer(&room, fixed->id), fixed);
  EXPECT_EQ(RL()->elementMap.count(), 0);
  Room_RemoveElement(&room, 12345, true, true);  // absent: nothing

  // Without destroy-empty the dynamic layer stays.
  CLayer* dyn2 = Room_AddLayerAtDepth(&room, 5);
  CLayerElement* c = AddSprite(dyn2);
  Room_RemoveElement(&room, c->id, false, false);
  EXPECT_EQ(Room_FindLayer(&room, dyn2->id), dyn2);
}

TEST_F(LayerTest, FindUsesTheCacheAndForgetsADestroyedElement) {
  CLayer* l = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
  CLayerElement* e = AddSprite(l);
  CLayerElement* f = AddSprite(l);
  // The counter tells searches of the element map from answers out of the cache. It is read as a
  // difference because the setup may already have moved it.
  const int64_t before = RL()->elementMapLookups;
  CLayer* out = nullptr;
  EXPECT_EQ(Room_FindElement(&room, e->id, &out), e);
  EXPECT_EQ(out, l);
  EXPECT_EQ(Room_FindElement(&room, e->id, nullptr), e);
  EXPECT_EQ(RL()->elementMapLookups - before, 1);

  const int32_t id = e->id;
  Room_RemoveElement(&room, id, false, false);
  // The removed element was the cached one. If the cache kept it, the next search for its id would
  // return an element already released.
  EXPECT_EQ(RL()->cachedElement, nullptr);
  EXPECT_EQ(Room_FindElement(&room, id, &out), nullptr);
  EXPECT_EQ(out, nullptr);
  // The failed search accounts for the second lookup, since the cache is empty by then. The
  // removal itself adds none because it finds the element in the cache.
  EXPECT_EQ(RL()->elementMapLookups - before, 2);
  EXPECT_EQ(Room_FindElement(&room, f->id, nullptr), f);
  EXPECT_EQ(Room_FindElement(nullptr, f->id, nullptr), nullptr);
}

TEST_F(LayerTest, FindByNameWalksLayersInListOrder) {
  CLayer* back = Room_CreateLayer(&room, 100, "back", kLayerKindRoom);
  CLayer* front = Room_CreateLayer(&room, 0, "front", kLayerKindRoom);
  AddSprite(back, "Tree");
  // The layer "back" was made first and has its own "Tree", but the layer at depth 0 comes earlier
  // in the list, so its element is found.
  CLayerElement* t = AddSprite(front, "Tree");
  AddSprite(front, "Rock");
  CLayer* out = nullptr;
  EXPECT_EQ(Room_FindElementByName(&room, "TREE", &out), t);
  EXPECT_EQ(out, front);
  EXPECT_EQ(Room_FindElementByName(&room, "bush", &out), nullptr);
  // A failed search also writes null to the out parameter, so a caller never sees the layer of an
  // earlier search.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Layer_FindElementByName(back, "tree")->layer, back);
}

TEST_F(LayerTest, MovingAnInstanceElementFollowsTheTargetKind) {
  CLayer* dyn = Room_AddLayerAtDepth(&room, 0);
  CLayer* gui = Room_CreateLayer(&room, 0, "gui", kLayerKindGUI);
  CInstance* a = Inst();
  Layer_AddInstance(&room, dyn, a, 0);
  CLayerElement* e = ElementOf(a);
  // The element itself is moved and keeps its id, so references to it by id stay good. The
  // instance's layer id and its layer flags have to follow the target: a GUI layer sets both tree
  // bits.
  Room_MoveElementToLayer(&room, e, gui);
  EXPECT_EQ(e->layer, gui);
  EXPECT_EQ(a->layer_id, gui->id);
  EXPECT_EQ(a->iflags & (kInstOnLayer | kInstTreeA | kInstTreeB), kInstOnLayer | kInstTreeA | kInstTreeB);
  EXPECT_EQ(Room_FindLayer(&room, dyn->id), dyn);  // emptied dynamic layer stays
  EXPECT_EQ(dyn->elements.count, 0);
  EXPECT_EQ(Room_GetInstanceLayerId(&room, a->id), gui->id);
  EXPECT_EQ(Room_FindElement(&room, e->id, nullptr), e);
}

TEST_F(LayerTest, RemovingAnInstanceElementDestroysItsInstanceOnlyWhenAsked) {
  CLayer* l = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
  CInstance* keep = Inst();
  CInstance* gone = Inst();
  Layer_AddInstance(&room, l, keep, 0);
  Layer_AddInstance(&room, l, gone, 0);
  // With the last argument false the instance outlives its element: it is unbound, no event runs,
  // and it can join a layer again, as the end of the test shows.
  Room_RemoveElement(&room, ElementOf(keep)->id, false, false);
  EXPECT_FALSE(keep->iflags & (kInstDeleted | kInstOnLayer));
  EXPECT_EQ(keep->layer_id, -1);
  EXPECT_TRUE(Event_Calls().empty());
  Room_RemoveElement(&room, ElementOf(gone)->id, false, true);
  EXPECT_TRUE(gone->iflags & kInstDeleted);
  EXPECT_EQ(gone->layer_id, -1);
  EXPECT_EQ(Event_Calls().size(), 2u);
  EXPECT_EQ(RL()->instanceMap.count(), 0);
  Room_AddInstanceToLayer(&room, keep);  // the survivor can be bound again
  EXPECT_TRUE(keep->iflags & kInstOnLayer);
}

TEST_F(LayerTest, UnknownElementTypeIsUnlinkedAndReported) {
  CLayer* l = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
  CLayerElement* bad = LayerElement_AllocSprite();
  Room_AddElementToLayer(&room, l, bad, false);
  AddSprite(l);
  // The type is spoiled only once the element is linked. If an unknown type were reported but left
  // in the list, emptying the layer would meet the same element again and again. The good sprite
  // beside it adds no error.
  bad->type = 42;
  Room_DestroyLayer(&room, l->id);  // must end
  EXPECT_EQ(RL()->layers.count, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Trying to remove layer element of unknown type: 42"), std::string::npos);
}

TEST_F(LayerTest, NullArgumentsAreNoOps) {
  CLayer* l = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
  CLayerElement* e = LayerElement_AllocSprite();
  // Each refusal leaves the element untouched, so a single one can serve for all three calls and
  // is released afterwards.
  EXPECT_EQ(Room_AddElementToLayer(nullptr, l, e, true), -1);
  EXPECT_EQ(Room_AddElementToLayer(&room, nullptr, e, true), -1);
  EXPECT_EQ(Room_AddElementToLayer(&room, l, nullptr, true), -1);
  LayerElement_Release(e);
  Room_InsertLayer(nullptr, l);
  Room_InsertLayer(&room, nullptr);
  EXPECT_EQ(Room_CreateLayer(nullptr, 0, "x", 1), nullptr);
  EXPECT_EQ(Room_AddLayerAtDepth(nullptr, 0), nullptr);
  Room_DestroyLayer(nullptr, l->id);
  Element_Destroy(&room, nullptr, nullptr, true);
  Room_MoveElementToLayer(&room, nullptr, l);
  Layer_AddInstance(&room, l, nullptr, 0);
  Room_AddInstanceToLayer(nullptr, Inst());
  Instance_RemoveFromLayer(&room, nullptr);
  Layer_RemoveInstanceById(&room, l, -1);
  Instance_SyncLayerToDepth(nullptr);
  EXPECT_EQ(Room_GetInstanceLayerId(nullptr, 1), -1);
  EXPECT_EQ(Room_FindLayerByDepth(nullptr, 0, false), nullptr);
  // The one valid layer is still there exactly once, so neither the inserts with a null nor the
  // destroy without a room touched it, and none of the calls counts as an error.
  EXPECT_EQ(RL()->layers.count, 1);
  EXPECT_TRUE(errors.empty());
}

// ---- instances on layers

// UI layers head the list whatever their depth: the search by depth passes over them, so every
// instance at a depth shares the one dynamic layer made for the first.
TEST_F(LayerTest, InstancesBesideUILayersShareOneLayerPerDepth) {
  CLayer* gui = Room_CreateLayer(&room, 1, "gui", kLayerKindGUI);
  CLayer* ui = Room_CreateLayer(&room, 2, "ui", kLayerKindUI);
  // Even numbers go to depth 0 and odd ones to 5, 8000 each. If the search stopped at a UI layer,
  // whose depth may be greater than the one wanted, nearly every instance would get a layer of its
  // own.
  for (int i = 0; i < 16000; ++i) Room_AddInstanceToLayer(&room, Inst(i % 2 == 0 ? 0.0f : 5.0f));
  ASSERT_EQ(RL()->layers.count, 4);
  const std::vector<CLayer*> layers = Layers();
  EXPECT_EQ(layers[0], gui);
  EXPECT_EQ(layers[1], ui);
  // The UI layers at 1 and 2 precede the room layer at 0, so the list as a whole is not sorted by
  // depth, only each group is.
  EXPECT_EQ(Depths(), (std::vector<int32_t>{1, 2, 0, 5}));
  EXPECT_EQ(layers[2]->elements.count, 8000);
  EXPECT_EQ(layers[3]->elements.count, 8000);
  // A UI layer at the very depth is no dynamic layer and no room layer: it is never the answer.
  EXPECT_EQ(Room_FindLayerByDepth(&room, 1, false), nullptr);
  EXPECT_EQ(Room_FindLayerByDepth(&room, 5, true), layers[3]);
  EXPECT_EQ(Room_FindLayerByDepth(&room, 3, true), nullptr);
}

TEST_F(LayerTest, InstanceGoesToADynamicLayerAtItsTruncatedDepth) {
  CInstance* a = Inst(150.7f);
  CInstance* b = Inst(150.2f);
  Room_AddInstanceToLayer(&room, a);
  ASSERT_EQ(RL()->layers.count, 1);
  CLayer* l = RL()->layers.head;
  EXPECT_TRUE(l->dynamic);
  // Both 150.7 and 150.2 lose their fraction and share the layer at 150. The instance's own depth
  // is set to that of the layer, so it reads 150 from then on.
  EXPECT_EQ(l->depth, 150);
  EXPECT_EQ(a->layer_id, l->id);
  EXPECT_EQ(a->depth, 150.0f);
  Room_AddInstanceToLayer(&room, b);
  EXPECT_EQ(RL()->layers.count, 1);
  EXPECT_EQ(b->layer_id, l->id);

  // The last instance leaving a dynamic layer takes it away; a data layer stays.
  Instance_RemoveFromLayer(&room, a);
  EXPECT_EQ(a->layer_id, -1);
  EXPECT_FALSE(a->iflags & kInstOnLayer);
  Instance_RemoveFromLayer(&room, b);
  EXPECT_EQ(RL()->layers.count, 0);

  CLayer* data = Room_CreateLayer(&room, 7, "data", kLayerKindRoom);
  CInstance* c = Inst();
  // The layer an instance remembers comes before its depth. This one has depth 0, but it joins the
  // layer at 7 and takes over that depth.
  c->layer_id = data->id;  // its remembered layer
  Room_AddInstanceToLayer(&room, c);
  EXPECT_EQ(c->layer_id, data->id);
  EXPECT_EQ(c->depth, 7.0f);
  Layer_RemoveInstance(&room, data, c);
  EXPECT_EQ(Room_FindLayer(&room, data->id), data);
  EXPECT_EQ(RL()->instanceMap.count(), 0);
}

TEST_F(LayerTest, DepthChangeMovesOrReHomesALoneInstance) {
  CInstance* a = Inst(100);
  Room_AddInstanceToLayer(&room, a);
  CLayer* own = Room_FindLayer(&room, a->layer_id);
  a->depth = 110;
  // A move by 10 counts as close and one by 30, further down, as far. A close move of a lone
  // instance shifts its layer and keeps the layer id.
  Instance_SyncLayerToDepth(a);  // close: the layer itself moves
  EXPECT_EQ(a->layer_id, own->id);
  EXPECT_EQ(own->depth, 110);

  // A lone instance at 100 moving to 110, where a dynamic layer exists: merged into it.
  CInstance* other = Inst(100);
  Room_AddInstanceToLayer(&room, other);
  const int32_t otherLayer = other->layer_id;
  // The first layer has moved on to 110, so nothing stands at 100 any more and the second instance
  // gets a new layer there.
  ASSERT_NE(otherLayer, own->id);
  other->depth = 110;
  Instance_SyncLayerToDepth(other);
  EXPECT_EQ(other->layer_id, own->id);
  EXPECT_EQ(Room_FindLayer(&room, otherLayer), nullptr);
  EXPECT_EQ(RL()->layers.count, 1);
  EXPECT_EQ(own->elements.count, 2);

  // Far (30 away): the instance leaves, the emptied layer goes, a new one is made.
  CInstance* b = Inst(100);
  Room_AddInstanceToLayer(&room, b);
  const int32_t oldId = b->layer_id;
  b->depth = 130;
  Instance_SyncLayerToDepth(b);
  EXPECT_EQ(Room_FindLayer(&room, oldId), nullptr);
  CLayer* now = Room_FindLayer(&room, b->layer_id);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->depth, 130);
  EXPECT_TRUE(b->iflags & kInstOnLayer);
}

TEST_F(LayerTest, BindingTwiceAndWrongLayersAreRefusedWithTheirTexts) {
  CLayer* l = Room_AddLayerAtDepth(&room, 0);
  CLayer* m = Room_AddLayerAtDepth(&room, 1);
  CInstance* a = Inst();
  Layer_AddInstance(&room, l, a, 0);
  // A copy of the record with the same id, not marked on a layer.
  CInstance* twin = Make(a->id, -1, 0, 0, nullptr);
  CInstance::RemoveFromIdMap(twin);
  Layer_AddInstance(&room, m, twin, 0);
  EXPECT_NE(debug.text.find("Attempting to add instance " + std::to_string(a->id) + " multiple times to a layer\n"),
            std::string::npos)
      << debug.text;
  EXPECT_EQ(twin->layer_id, -1);
  EXPECT_EQ(m->elements.count, 0);

  // The instance is on the other layer. Taking it off this one must change nothing but the log,
  // and the instance keeps its layer id.
  Layer_RemoveInstance(&room, m, a);
  EXPECT_NE(debug.text.find("Layer system integrity compromised, instance " + std::to_string(a->id) + " not on layer " +
                            std::to_string(m->id) + "\n"),
            std::string::npos);
  EXPECT_EQ(a->layer_id, l->id);
  // The same words were logged just before. Without clearing, the next search would find the old
  // message and prove nothing.
  debug.text.clear();
  Layer_RemoveInstanceById(&room, m, a->id);
  EXPECT_NE(debug.text.find("not on layer"), std::string::npos);
  Layer_RemoveInstanceById(&room, l, a->id);  // by id: the record is not touched
  EXPECT_EQ(l->elements.count, 0);
  EXPECT_EQ(Room_FindLayer(&room, l->id), nullptr);
}

TEST_F(LayerTest, LayerFlagsFollowTheKind) {
  struct Case {
    int32_t kind;
    uint32_t bits;
  } cases[] = {{kLayerKindRoom, kInstOnLayer},
               {kLayerKindUI, kInstOnLayer | kInstTreeA},
               {kLayerKindGUI, kInstOnLayer | kInstTreeA | kInstTreeB}};
  // All three layer bits are compared together, so a bit too many fails as well as a missing one.
  // For the room kind the stale tree bit must be gone and the layer bit alone remain.
  const uint32_t all = kInstOnLayer | kInstTreeA | kInstTreeB;
  for (const Case& c : cases) {
    CLayer* l = Room_CreateLayer(&room, 0, "k", c.kind);
    CInstance* i = Inst();
    i->iflags |= kInstTreeB;  // stale bit: set together means cleared too
    Layer_AddInstance(&room, l, i, 0);
    EXPECT_EQ(i->iflags & all, c.bits) << "kind " << c.kind;
    Instance_RemoveFromLayer(&room, i);
    EXPECT_EQ(i->iflags & all, 0u) << "kind " << c.kind;
    EXPECT_EQ(i->layer_id, -1);
  }
}

TEST_F(LayerTest, RoomStartBindsEveryInstanceOnce) {
  // Layers as room data would bring them: elements carrying only instance ids.
  CLayer* data = Room_CreateLayer(&room, 0, "Instances", kLayerKindRoom);
  CInstance* a = Inst();
  CInstance* d = Deactivated();
  CInstance* loose = Inst(40.5f);
  CInstance* early = Inst();  // put on a dynamic layer before the room's elements are bound
  // The deactivated instance comes before the active one on purpose: binding has to put them in
  // the right order, whatever the order of the data.
  std::vector<int32_t> ids = {d->id, a->id, 999999 /* no such instance */, early->id};
  for (int32_t id : ids) {
    CLayerInstanceElement* e = LayerElement_AllocInstance();
    // Only the id is filled in, and false leaves the element unprepared. Room_BindLayerElements
    // later finds the instance for the id and makes the elements ready.
    e->instanceId = id;
    Room_AddElementToLayer(&room, data, e, false);
  }
  CLayerElement* s = LayerElement_AllocSprite();
  Room_AddElementToLayer(&room, data, s, false);
  Room_AddInstanceToLayer(&room, early);  // its element goes to a dynamic layer at 0
  // The early instance now has two elements, one waiting on the data layer and one bound on a
  // dynamic layer at 0. Binding has to leave just one of them.
  ASSERT_EQ(RL()->layers.count, 2);

  Room_BindLayerElements();

  // Every instance on exactly one layer, through one element.
  std::vector<CInstance*> all = {a, d, loose, early};
  for (CInstance* i : all) {
    // Counts by instance pointer over all layers. Neither the instance's layer id nor the map
    // would show a second bound element.
    int found = 0;
    for (CLayer* l : Layers()) {
      for (CLayerElement* e : Elements(l)) {
        if (e->type == kElementInstance && static_cast<CLayerInstanceElement*>(e)->instance == i) {
          ++found;
          EXPECT_EQ(i->layer_id, l->id);
        }
      }
    }
    EXPECT_EQ(found, 1) << i->id;
    EXPECT_TRUE(i->iflags & kInstOnLayer);
  }
  // Every instance element bound; deactivated ones last on room layers.
  for (CLayer* l : Layers()) {
    bool seenDeactivated = false;
    for (CLayerElement* e : Elements(l)) {
      if (e->type != kElementInstance) {
        EXPECT_FALSE(seenDeactivated);
        continue;
      }
      CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
      // An instance element without an instance may not survive binding. The one with id 999999
      // must therefore be gone from the layer.
      ASSERT_NE(i, nullptr);
      if (i->iflags & kInstDeactivated) seenDeactivated = true;
      else EXPECT_FALSE(seenDeactivated);
    }
  }
  EXPECT_EQ(data->elements.tail, ElementOf(d));
  EXPECT_EQ(early->layer_id, data->id);
  EXPECT_TRUE(s->runtimeReady);
  // The stale element left the dynamic layer at 0 (which stays, empty); loose got one at 40.
  EXPECT_EQ(Depths(), (std::vector<int32_t>{0, 0, 40}));
  EXPECT_EQ(Layers()[1]->elements.count, 0);
  EXPECT_EQ(RL()->instanceMap.count(), 4);
}

// An instance bound before the room's own elements leaves one bound element behind at room
// start: the one the walk binds last. Two ways in: a duplicate element of the room's (the map
// names the bound one), and a room element added after the instance was bound elsewhere (the map
// names the unbound one, so the bound one is only found on its layer).
TEST_F(LayerTest, RoomStartDropsTheStaleElementOfAnEarlyBoundInstance) {
  for (bool elementAfterBinding : {false, true}) {
    SCOPED_TRACE(elementAfterBinding ? "room element added after binding" : "duplicate room elements");
    // The loop runs twice on the same room, so the layers of the first round have to go, or their
    // elements would be counted in the second.
    RoomLayers_Clear(RL());
    CLayer* data = Room_CreateLayer(&room, 0, "Instances", kLayerKindRoom);
    CInstance* a = Inst(7);
    auto addRoomElement = [&] {
      CLayerInstanceElement* e = LayerElement_AllocInstance();
      e->instanceId = a->id;
      Room_AddElementToLayer(&room, data, e, false);
      return e;
    };
    std::vector<CLayerInstanceElement*> made;
    // In the first case three elements carry the same id once the instance is bound: two of the
    // room's and the early one. In the second there are two, with the room's element added last.
    if (!elementAfterBinding) made = {addRoomElement(), addRoomElement()};
    Room_AddInstanceToLayer(&room, a);
    if (elementAfterBinding) made.push_back(addRoomElement());
    // All element ids are noted before binding, so that the stale elements can still be asked for
    // afterwards.
    std::vector<int32_t> ids;
    for (CLayer* l : Layers())
      for (CLayerElement* e : Elements(l)) ids.push_back(e->id);

    Room_BindLayerElements();

    std::vector<CLayerElement*> bound;
    for (CLayer* l : Layers())
      for (CLayerElement* e : Elements(l))
        if (e->type == kElementInstance && static_cast<CLayerInstanceElement*>(e)->instance == a) bound.push_back(e);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0]->layer, data);
    EXPECT_EQ(a->layer_id, data->id);
    EXPECT_EQ(ElementOf(a), bound[0]);
    int mapped = 0;
    // A dropped element must leave the element map as well as its layer. Out of the three or two
    // ids noted, a single one may still lead to an element.
    for (int32_t id : ids) mapped += Room_FindElement(&room, id, nullptr) != nullptr;
    EXPECT_EQ(mapped, 1);
    EXPECT_EQ(Room_FindElement(&room, bound[0]->id, nullptr), bound[0]);
  }
}

// Each way an instance's element can end up elsewhere (or nowhere) moves the change count a
// rollback load trusts its remembered layer answers by.
TEST_F(LayerTest, EveryChangeOfAnInstancesLayerIsCounted) {
  // Each change gets the same setup: the instance on the layer at 100 and an empty layer at 200.
  // The unused parameters let one function type serve all four.
  const std::pair<const char*, void (*)(CRoom*, CLayer*, CLayer*, CInstance*)> cases[] = {
      {"moved", [](CRoom* r, CLayer*, CLayer* to, CInstance* i) {
         Instance_RemoveFromLayer(r, i);
         Layer_AddInstance(r, to, i, 0);
       }},
      {"merged", [](CRoom* r, CLayer* from, CLayer* to, CInstance*) { Room_SetLayerDepth(r, from, to->depth, true); }},
      {"layer destroyed", [](CRoom* r, CLayer* from, CLayer*, CInstance*) { Room_DestroyLayer(r, from->id); }},
      {"layers cleared", [](CRoom* r, CLayer*, CLayer*, CInstance*) { RoomLayers_Clear(Room_Layers(r)); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    CLayer* from = Room_AddLayerAtDepth(&room, 100);
    CLayer* to = Room_AddLayerAtDepth(&room, 200);
    CInstance* a = Inst();
    Layer_AddInstance(&room, from, a, 0);
    const int32_t id = a->id;  // a destroyed layer takes its instances with it
    const int32_t before = Room_GetInstanceLayerId(&room, id);
    // The count is taken after the layer has been looked up, and reading the count does not move
    // it either, so a difference below comes from the change alone.
    const uint64_t count = Room_InstanceLayerChanges();
    EXPECT_EQ(Room_InstanceLayerChanges(), count);  // looking changes nothing
    change(&room, from, to, a);
    EXPECT_NE(Room_GetInstanceLayerId(&room, id), before);
    EXPECT_NE(Room_InstanceLayerChanges(), count);
    // Leaves no layers behind, since a second dynamic layer at 100 or 200 would change what the
    // next case does.
    RoomLayers_Clear(RL());
  }
}

TEST_F(LayerTest, ClearingTheRoomLayersUnbindsWithoutDestroying) {
  CInstance* a = Inst(3);
  Room_AddInstanceToLayer(&room, a);
  AddSprite(Room_CreateLayer(&room, 1, "x", kLayerKindRoom));
  const int32_t freeBefore = LayerPools_Stats(1).freeCount;
  RoomLayers_Clear(RL());
  // Two elements go back to the pool: the one that held the instance and the sprite. The instance
  // is not owned by its element, so it survives with no layer.
  EXPECT_EQ(LayerPools_Stats(1).freeCount, freeBefore + 2);
  EXPECT_EQ(a->layer_id, -1);
  EXPECT_FALSE(a->iflags & kInstDeleted);
  EXPECT_EQ(RL()->layerMap.count(), 0);
  Room_AddInstanceToLayer(&room, a);  // usable afterwards
  EXPECT_EQ(RL()->layers.count, 1);
}

}  // namespace

namespace {

// Random layer, element and instance operations on room layers; after each one the list order,
// the three maps and the instances' layer state must agree.
TEST_F(LayerTest, RandomOperationsKeepTheLayerInvariants) {
  std::mt19937 rng(77);
  std::vector<CInstance*> insts;
  // 24 instances on depths 0 to 50 in steps of ten: few enough depths that layers are often
  // shared, merged and emptied. The fixed layer at 20 stands among them.
  for (int i = 0; i < 24; ++i) insts.push_back(Inst(static_cast<float>(rng() % 6) * 10.0f));
  Room_CreateLayer(&room, 20, "fixed", kLayerKindRoom);
  // Holds ids, not pointers, because the elements can be moved by merges or destroyed between
  // steps.
  std::vector<int32_t> sprites;

  // Walks the lists and compares them with the maps in both directions: each element met must be
  // in its map, and the map counts must equal the number met, so a leftover entry in a map is
  // noticed too.
  auto check = [&](int step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<CLayer*> layers = Layers();
    ASSERT_EQ(RL()->layerMap.count(), static_cast<int>(layers.size()));
    int elements = 0, instanceElements = 0;
    for (size_t k = 0; k < layers.size(); ++k) {
      CLayer* l = layers[k];
      ASSERT_EQ(Room_FindLayer(&room, l->id), l);
      if (k > 0) {
        // There are no UI layers in this test, so depth must never fall along the whole list.
        ASSERT_LE(layers[k - 1]->depth, l->depth);
      }
      // The phase may stay or rise along a layer but not fall. An active instance behind a sprite,
      // for example, gives 0 after 1 and fails.
      int phase = 0;  // 0 active instances, 1 others, 2 deactivated instances
      for (CLayerElement* e : Elements(l)) {
        ++elements;
        ASSERT_EQ(e->layer, l);
        ASSERT_EQ(IntHashMap_Find(&RL()->elementMap, e->id), e);
        int p = 1;
        if (e->type == kElementInstance) {
          ++instanceElements;
          auto* ie = static_cast<CLayerInstanceElement*>(e);
          ASSERT_NE(ie->instance, nullptr);
          ASSERT_EQ(IntHashMap_Find(&RL()->instanceMap, ie->instanceId), e);
          ASSERT_EQ(ie->instance->layer_id, l->id);
          ASSERT_TRUE(ie->instance->iflags & kInstOnLayer);
          p = (ie->instance->iflags & kInstInDeactivatedList) ? 2 : 0;
        }
        ASSERT_GE(p, phase) << "element order on layer " << l->id;
        phase = p;
      }
    }
    ASSERT_EQ(RL()->elementMap.count(), elements);
    ASSERT_EQ(RL()->instanceMap.count(), instanceElements);
    for (CInstance* i : insts) {
      // An instance that claims to be on a layer must have an element, and one that does not must
      // have lost its layer id too.
      if (i->iflags & kInstOnLayer) ASSERT_NE(ElementOf(i), nullptr);
      else ASSERT_EQ(i->layer_id, -1);
    }
  };

  for (int step = 0; step < 3000; ++step) {
    CInstance* i = insts[rng() % insts.size()];
    switch (rng() % 8) {
      case 0:
        Room_AddInstanceToLayer(&room, i);
        break;
      case 1:
        Instance_RemoveFromLayer(&room, i);
        break;
      case 2:  // a depth change, re-homed
        // Depths from 0 to 52.5, some with a fraction that is cut off, and differences from 7.5
        // upwards, so both near and far moves occur.
        i->depth = static_cast<float>(rng() % 8) * 7.5f;
        Instance_SyncLayerToDepth(i);
        break;
      case 3: {  // (de)activation once the deferred pass has run
        const bool off = rng() % 2;
        // Only the flags change here. The element still stands in the run of its old state until
        // the call below moves it, and the check after the step would fail without that call.
        i->iflags = off ? (i->iflags | kInstDeactivated | kInstInDeactivatedList)
                        : (i->iflags & ~(kInstDeactivated | kInstInDeactivatedList));
        Layer_UpdateInstanceElementPosition(&room, i);
        break;
      }
      case 4: {
        CLayerElement* e = LayerElement_AllocSprite();
        const int32_t id = Room_AddElementAtDepth(static_cast<int32_t>(rng() % 6) * 10, e);
        if (id >= 0) sprites.push_back(id);
        else LayerElement_Release(e);
        break;
      }
      case 5:
        if (!sprites.empty()) {
          const size_t k = rng() % sprites.size();
          Room_RemoveElement(&room, sprites[k], rng() % 2, false);
          sprites.erase(sprites.begin() + static_cast<long>(k));
        }
        break;
      case 6: {
        std::vector<CLayer*> ls = Layers();
        if (!ls.empty()) Room_SetLayerDepth(&room, ls[rng() % ls.size()], static_cast<int32_t>(rng() % 6) * 10, rng() % 2);
        break;
      }
      case 7: {
        std::vector<CLayer*> ls = Layers();
        if (!ls.empty() && rng() % 4 == 0) {
          // Destroying takes the instances with it: bring them back as live ones.
          RoomSeam_Controls().destroyInstance = [](CInstance*) {};
          CLayer* l = ls[rng() % ls.size()];
          // The ids of the sprites on this layer are dropped while its list can still be read;
          // after the destroy there is nothing left to walk.
          for (CLayerElement* e = l->elements.head; e; e = e->next) {
            if (e->type != kElementInstance) {
              auto it = std::find(sprites.begin(), sprites.end(), e->id);
              if (it != sprites.end()) sprites.erase(it);
            }
          }
          Room_DestroyLayer(&room, l->id);
        }
        break;
      }
    }
    check(step);
    if (HasFatalFailure()) return;
  }
}

}  // namespace

// The `layer` variable's write: off the old layer, onto the new one at its depth, at once; a
// missing layer or -1 leaves the instance on none; its own dynamic layer survives being named.
TEST_F(LayerTest, MoveToLayerLeavesJoinsAndKeepsANamedDynamicLayer) {
  CLayer* a = Room_CreateLayer(&room, 100, "A", kLayerKindRoom);
  CLayer* b = Room_CreateLayer(&room, 200, "B", kLayerKindRoom);
  CInstance* i = Inst(100);
  Layer_AddInstance(&room, a, i, 0);
  Instance_MoveToLayer(&room, i, b->id);
  EXPECT_EQ(ElementOf(i)->layer, b);
  EXPECT_EQ(Room_GetInstanceLayerId(&room, i->id), b->id);
  EXPECT_EQ(i->depth, 200);
  EXPECT_EQ(a->elements.count, 0);
  for (int32_t gone : {int32_t(99999), int32_t(-1)}) {
    Layer_AddInstance(&room, b, i, 0);
    Instance_MoveToLayer(&room, i, gone);
    // The instance keeps the number that was written, even one that names no layer, while the
    // lookup through the room answers -1. The two are allowed to differ here. Its depth stays at
    // 200, that of the layer it left.
    EXPECT_EQ(i->layer_id, gone);
    EXPECT_FALSE(i->iflags & kInstOnLayer) << gone;
    EXPECT_EQ(Room_GetInstanceLayerId(&room, i->id), -1) << gone;
    EXPECT_EQ(i->depth, 200) << gone;
  }
  CLayer* dyn = Room_AddLayerAtDepth(&room, 300);
  const int32_t dynId = dyn->id;
  Layer_AddInstance(&room, dyn, i, 0);
  // The instance is alone on this layer. Taking it off first in the ordinary way would destroy the
  // emptied layer before the instance could join it again.
  Instance_MoveToLayer(&room, i, dynId);
  ASSERT_EQ(Room_FindLayer(&room, dynId), dyn);
  EXPECT_TRUE(dyn->dynamic);
  EXPECT_EQ(Room_GetInstanceLayerId(&room, i->id), dynId);
}

// The layer bits choose the collision tree: an instance that moves between a room layer and a UI
// layer leaves the tree it is in, so no tree keeps an entry for it under the wrong bits.
TEST_F(LayerTest, ChangingTreesLeavesTheOldCollisionTree) {
  CLayer* roomLayer = Room_CreateLayer(&room, 100, "A", kLayerKindRoom);
  CLayer* ui = Room_CreateLayer(&room, 0, "UI", kLayerKindGUI);
  CInstance* i = Inst(100);
  Layer_AddInstance(&room, roomLayer, i, 0);
  const CollisionRect box{0, 0, 10, 10};
  // The entry and its flag are put in by hand, so the move has something to take out. Tree 0 is
  // the one for instances on room layers.
  CollisionTrees_Get(0)->Insert(box, i);
  i->iflags |= kInstInCollisionTree;
  Instance_MoveToLayer(&room, i, ui->id);
  EXPECT_EQ(CollisionTrees_Get(0)->Search(box, nullptr, nullptr), 0);
  EXPECT_FALSE(i->iflags & kInstInCollisionTree);
  // The box is marked out of date along with the removal, and the new flags now select tree 2, the
  // one for GUI layers.
  EXPECT_TRUE(i->iflags & kInstBBoxDirty);
  EXPECT_EQ(CollisionTrees_IndexOf(i->iflags), 2);
  // Back on a room layer, from the GUI tree.
  CollisionTrees_Get(2)->Insert(box, i);
  i->iflags |= kInstInCollisionTree;
  Instance_MoveToLayer(&room, i, roomLayer->id);
  EXPECT_EQ(CollisionTrees_Get(2)->Search(box, nullptr, nullptr), 0);
  EXPECT_FALSE(i->iflags & kInstInCollisionTree);
  // Same tree: nothing taken out.
  CollisionTrees_Get(0)->Insert(box, i);
  i->iflags |= kInstInCollisionTree;
  CLayer* other = Room_CreateLayer(&room, 50, "B", kLayerKindRoom);
  Instance_MoveToLayer(&room, i, other->id);
  // Both layers are room layers and select the same tree, so the entry may stay. Removing it here
  // would be needless work and would lose the instance from searches.
  EXPECT_EQ(CollisionTrees_Get(0)->Search(box, nullptr, nullptr), 1);
  EXPECT_TRUE(i->iflags & kInstInCollisionTree);
  // Takes out the entry made by hand above, so that no tree still points to this instance after
  // the test.
  i->RemoveFromCollisionTree();
}
