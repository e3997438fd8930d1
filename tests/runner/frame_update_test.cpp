// The Update pass: the order of its phases, the stop after a room request, the deferred changes
// between phases, and the dispatchers of alarms, keys and the mouse.
#include "ds/ds.h"
#include "frame_fixture.h"
#include "instance/game_state.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_seams.h"

namespace {

// Runs whole frames through Frame() and checks which events ran and in what order; the
// deferred-change tests call Run_ApplyDeferredChanges() directly instead. An event is logged in
// ran_ with its instance id and the code type * 1000 + number, so type 5, number 65 reads 5065.
// Codes() is compared for the order across instances and Count() for one instance's share. Each
// test defines objects and events, calls Link(), creates instances, then feeds input or changes
// state. Where a later frame is judged alone, ran_ is cleared first, because the log otherwise
// accumulates.
TEST_F(FrameTest, PhasesRunInTheirFixedOrder) {
  const int32_t box = AddSprite(10, 10);
  Object_Define(0, "a")->spriteIndex = box;
  Object_Define(1, "b")->spriteIndex = box;
  // Pairs of event type and number, listed in the order the pass must run them. They are recorded
  // for object 0, so b adds nothing to the log.
  const int32_t kEvents[][2] = {{3, 1}, {2, 0},  {5, 65}, {9, 65}, {10, 65}, {6, 53},
                                {3, 0}, {7, 8},  {7, 0},  {7, 72}, {4, 1},   {3, 2}};
  for (const auto& e : kEvents) Recorded(0, e[0], e[1]);
  Link();
  const int32_t path = Path_Add();
  // The path is 10 units long, so a single frame brings a to its end and 7008 runs. Both points
  // lie left of zero, which keeps a outside the room for 7000.
  Path_Get(path)->AddPoint(-30, 0, 100);
  Path_Get(path)->AddPoint(-20, 0, 100);
  CInstance* a = New(0, -30, 0);  // outside the room
  New(1, -25, 0);                 // overlapping a
  a->SetAlarm(0, 1);
  Instance_StartPath(a, path, false, PathEnd_Stop, 50, 1, 0);
  // Down and up both arrive before the frame, so one pass has to deliver held (5065), pressed
  // (9065) and released (10065).
  IO_OnKeyDown(65, false);
  IO_OnKeyUp(65);
  IO_OnMouseDown(1, 0, 0);
  Async_PostEvent(DsMap_Create(), 72);
  Frame();
  EXPECT_EQ(Codes(), (std::vector<int32_t>{3001, 2000, 5065, 9065, 10065, 6053, 3000, 7008, 7000, 7072, 4001, 3002}));
}

TEST_F(FrameTest, RoomRequestInBeginStepEndsThePassAfterIt) {
  // This handler logs nothing itself, so an empty log at the end means that no later phase ran.
  Object_Define(0, "a")->AddEvent(3, 1, Code([](CInstance*, CInstance*) { Room_PendingIndex() = 2; }));
  // Each of these would otherwise be due in this frame: the alarm is set to 1, no key is down, and
  // the instance stands at x = -5.
  for (const auto& e : {std::pair{2, 0}, {5, 0}, {3, 0}, {7, 0}, {3, 2}}) Recorded(0, e.first, e.second);
  Link();
  CInstance* a = New(0, -5, 0);
  a->SetAlarm(0, 1);
  Frame();
  EXPECT_TRUE(Codes().empty());
}

TEST_F(FrameTest, InstanceMadeInAStepGetsItsFirstStepNextFrame) {
  CInstance* made = nullptr;
  Object_Define(0, "a")->AddEvent(3, 0, Code([&](CInstance* self, CInstance*) {
    ran_.push_back({self->id, 3000});
    // The guard limits creation to one instance; without it every later step of either instance
    // would make another.
    if (made == nullptr) made = New(0);
  }));
  Link();
  CInstance* first = New(0);
  Frame();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Count(first, 3000), 1);
  EXPECT_EQ(Count(made, 3000), 0);
  Frame();
  EXPECT_EQ(Count(made, 3000), 1);
}

TEST_F(FrameTest, AnEventThatDestroysOrDeactivatesTheNextInstanceKeepsTheWalkSound) {
  std::vector<CInstance*> all;
  // The handler reads all by reference, so the vector must be filled before the first Frame(), not
  // before Link().
  Object_Define(0, "a")->AddEvent(3, 0, Code([&](CInstance* self, CInstance*) {
    ran_.push_back({self->id, 3000});
    if (self == all[0]) {
      Instance_Destroy(all[1], true, false);
      CInstance::Deactivate(all[2]);
      // Object 1 has no step event, so an instance that already counts as a "b" when the walk
      // reaches it logs nothing.
      Instance_ChangeObject(all[3], 1, false);
      Instance_Destroy(self, true, false);
    }
  }));
  Object_Define(1, "b");
  Link();
  for (int i = 0; i < 5; ++i) all.push_back(New(0));
  Frame();
  EXPECT_EQ(Count(all[0], 3000), 1);
  EXPECT_EQ(Count(all[1], 3000), 0);
  EXPECT_EQ(Count(all[2], 3000), 0);
  EXPECT_EQ(Count(all[3], 3000), 0);  // still walked, but its object is already the new one
  EXPECT_EQ(Count(all[4], 3000), 1);
  ran_.clear();
  Frame();
  EXPECT_EQ(Codes(), (std::vector<int32_t>{3000}));  // only all[4] is still a live "a"
}

// ---- deferred changes

TEST_F(FrameTest, ActivationKeepsOrMovesTheListPlace) {
  Object_Define(0, "a");
  Link();
  CInstance* a = New(0);
  CInstance* b = New(0);
  CInstance* c = New(0);
  // Both calls come before the changes are applied, so they cancel out and b keeps its middle
  // place.
  CInstance::Deactivate(b);
  CInstance::Activate(b);
  Run_ApplyDeferredChanges();
  EXPECT_EQ(room_.active, (std::vector<CInstance*>{a, b, c}));

  CInstance::Deactivate(a);
  Run_ApplyDeferredChanges();
  // Applied separately from a's deactivation, which makes the deactivated list read a, then c.
  CInstance::Deactivate(c);
  Run_ApplyDeferredChanges();
  EXPECT_EQ(room_.active, (std::vector<CInstance*>{b}));
  EXPECT_EQ(room_.deactivated, (std::vector<CInstance*>{a, c}));
  EXPECT_EQ(Object_Find(0)->instances.count, 1);
  EXPECT_TRUE(c->iflags & kInstInDeactivatedList);

  CInstance::Activate(a);
  Run_ApplyDeferredChanges();
  // Once its removal has been applied, a does not get its old place back: it joins the end of the
  // room's list and of its object's list.
  EXPECT_EQ(room_.active, (std::vector<CInstance*>{b, a}));
  EXPECT_EQ(room_.deactivated, (std::vector<CInstance*>{c}));
  EXPECT_EQ(Object_Find(0)->instances.tail->value, a);
  EXPECT_TRUE(Instance_ActivationQueue().empty());
}

// The deactivated-list flag is what a destroy tests before it searches that list: it must hold
// exactly for the instances in the list, whatever moved them.
TEST_F(FrameTest, DestroyingBesideDeactivatedInstancesKeepsTheListAndItsFlag) {
  Object_Define(0, "a");
  Link();
  std::vector<CInstance*> all;
  for (int i = 0; i < 6; ++i) all.push_back(New(0));
  auto flagsExact = [&] {
    for (CInstance* i : room_.active) EXPECT_FALSE(i->iflags & kInstInDeactivatedList) << i->id;
    for (CInstance* i : room_.deactivated) EXPECT_TRUE(i->iflags & kInstInDeactivatedList) << i->id;
  };
  Instance_Destroy(all[0], true, false);
  Instance_Destroy(all[3], true, false);  // then deactivated: the removal pass takes it from that list
  for (int k : {1, 3, 4}) CInstance::Deactivate(all[size_t(k)]);
  Run_ApplyDeferredChanges();
  EXPECT_EQ(room_.deactivated, (std::vector<CInstance*>{all[1], all[3], all[4]}));
  flagsExact();
  // Two instances are marked, one per list: all[0] is still active and all[3] is deactivated. The
  // pass must take out both.
  Room_Globals().markedInstanceCount = 2;
  Room_RemoveMarkedInstances(&room_, false);
  EXPECT_EQ(room_.active, (std::vector<CInstance*>{all[2], all[5]}));
  EXPECT_EQ(room_.deactivated, (std::vector<CInstance*>{all[1], all[4]}));
  flagsExact();
  CInstance::Activate(all[1]);
  CInstance::Deactivate(all[5]);
  Run_ApplyDeferredChanges();
  EXPECT_EQ(room_.active, (std::vector<CInstance*>{all[2], all[1]}));
  EXPECT_EQ(room_.deactivated, (std::vector<CInstance*>{all[4], all[5]}));
  flagsExact();
}

TEST_F(FrameTest, TwoObjectChangesLeaveTheFirstListAndJoinTheLast) {
  Object_Define(0, "a");
  Object_Define(1, "b");
  Object_Define(2, "c");
  Link();
  CInstance* i = New(0);
  Instance_ChangeObject(i, 1, false);
  Instance_ChangeObject(i, 2, false);
  // The list move is only queued: the instance stays in its first object's list until the changes
  // are applied, and the middle object never gains it.
  EXPECT_EQ(Object_Find(0)->instances.count, 1);
  Run_ApplyDeferredChanges();
  EXPECT_EQ(Object_Find(0)->instances.count, 0);
  EXPECT_EQ(Object_Find(1)->instances.count, 0);
  ASSERT_EQ(Object_Find(2)->instances.count, 1);
  EXPECT_EQ(Object_Find(2)->instances.head->value, i);
  EXPECT_FALSE(i->iflags & 0x40000u);
  EXPECT_TRUE(Object_ChangeQueue().empty());
}

TEST_F(FrameTest, AFreedInstanceLeavesEveryQueue) {
  Object_Define(0, "a");
  Object_Define(1, "b");
  Link();
  CInstance* i = New(0);
  CInstance::Deactivate(i);
  Instance_AddDepthChanged(i);
  Instance_ChangeObject(i, 1, false);
  // Despite its name, this call must also clear the instance from the depth and object-change
  // queues, as the checks below require.
  Instance_RemoveFromActivationQueue(i);
  EXPECT_TRUE(Instance_ActivationQueue().empty());
  EXPECT_TRUE(Instance_DepthChanged().empty());
  EXPECT_TRUE(Object_ChangeQueue().empty());
}

TEST_F(FrameTest, DepthChangeMovesTheLayerOrTheInstance) {
  RoomSeam_Reset();
  LayerPools_Init();
  Object_Define(0, "a");
  Link();
  CInstance* i = New(0);
  i->depth = 100;
  Room_AddInstanceToLayer(&room_, i);
  CLayer* own = Room_FindLayer(&room_, i->layer_id);
  ASSERT_NE(own, nullptr);
  // From 100 to 119 is 19 away, still near enough for the layer itself to change depth and keep
  // its id.
  i->depth = 119;
  Instance_AddDepthChanged(i);
  Run_ApplyDeferredChanges();
  EXPECT_EQ(i->layer_id, own->id);
  EXPECT_EQ(own->depth, 119);
  i->depth = 139;  // 20 away: the instance goes to another dynamic layer
  Instance_AddDepthChanged(i);
  Run_ApplyDeferredChanges();
  CLayer* now = Room_FindLayer(&room_, i->layer_id);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->depth, 139);
  EXPECT_TRUE(Instance_DepthChanged().empty());
  Instance_RemoveFromLayer(&room_, i);
  RoomSeam_Reset();
}

// ---- alarms, keys, mouse

TEST_F(FrameTest, AlarmFiresThenReadsZeroThenMinusOne) {
  std::vector<int32_t> seen;
  CObjectDef* o = Object_Define(0, "a");
  // Set to 1 at creation, alarm 3 reaches 0 and fires in the first frame before the step reads it.
  // The next frame takes it to -1, where it stays without firing again.
  o->AddEvent(0, 0, Code([](CInstance* self, CInstance*) { self->SetAlarm(3, 1); }));
  o->AddEvent(2, 3, Code([&](CInstance* self, CInstance*) { ran_.push_back({self->id, 2003}); }));
  o->AddEvent(3, 0, Code([&](CInstance* self, CInstance*) { seen.push_back(self->Alarm(3)); }));
  Link();
  CInstance* i = New(0);
  i->SetAlarm(0, 5);  // no Alarm 0 event: never counted down
  Frame();
  EXPECT_EQ(Count(i, 2003), 1);
  Frame();
  Frame();
  EXPECT_EQ(Count(i, 2003), 1);
  EXPECT_EQ(seen, (std::vector<int32_t>{0, -1, -1}));
  EXPECT_EQ(i->Alarm(0), 5);
}

TEST_F(FrameTest, KeyboardEventsFollowTheKeys) {
  // Number 0 is the no-key form and 1 the any-key form. Key 37 is recorded for type 5 alone, so
  // its press and release add no 9037 or 10037.
  for (int32_t k : {0, 1, 37, 65}) Recorded(0, 5, k);
  for (int32_t k : {0, 1, 65}) {
    Recorded(0, 9, k);
    Recorded(0, 10, k);
  }
  Link();
  New(0);
  Frame();  // no key: the no-key forms every frame
  EXPECT_EQ(Codes(), (std::vector<int32_t>{5000, 9000, 10000}));
  ran_.clear();
  IO_OnKeyDown(65, false);
  IO_OnKeyDown(37, false);
  Frame();
  // Held keys run by key number, not by order of pressing: 65 went down first, yet 5037 leads.
  // Nothing was released, so type 10 gives its no-key form.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{5037, 5065, 9065, 5001, 9001, 10000}));
  ran_.clear();
  Frame();  // held
  EXPECT_EQ(Codes(), (std::vector<int32_t>{5037, 5065, 5001, 9000, 10000}));
  ran_.clear();
  IO_OnKeyUp(37);
  IO_OnKeyUp(65);
  IO_OnKeyDown(65, false);  // pressed and released again between two frames
  IO_OnKeyUp(65);
  Frame();
  // Key 65 is up by now but still gets its held event, because it was pressed since the last
  // frame; 37 was only released and gets none.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{5065, 9065, 10065, 5001, 9001, 10001}));
  EXPECT_FALSE(IO_State().keys.down[65]);
  EXPECT_EQ(IO_State().keys.lastKey, 65);
}

TEST_F(FrameTest, MouseButtonEventsInTheirOrder) {
  const int32_t box = AddSprite(10, 10);
  Object_Define(0, "a")->spriteIndex = box;
  for (int32_t s : {0, 3, 4, 7, 50, 53, 56, 60}) Recorded(0, 6, s);
  Link();
  CInstance* under = New(0, 0, 0);
  CInstance* away = New(0, 100, 100);
  IO_OnMouseMove(5, 5);
  Frame();  // no button: No Button only where the mouse is
  EXPECT_EQ(Count(under, 6003), 1);
  EXPECT_EQ(Count(away, 6003), 0);
  ran_.clear();
  IO_OnMouseDown(1, 0, 0);
  IO_OnWheel(1, 0);
  Frame();
  // Numbers from 50 up run for both instances wherever the mouse is, hence the pairs; 6004 and
  // 6000 reach only the one under it. Pressed comes before held.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{6004, 6053, 6053, 6000, 6050, 6050, 6060, 6060}));
  ran_.clear();
  IO_OnMouseUp(1, 0, 0);
  Frame();
  // The button is already up in this frame, so the No Button event runs again beside the release
  // events.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{6003, 6007, 6056, 6056}));
}

TEST_F(FrameTest, MouseEnterOnTheFirstHoverAndLeaveAfter) {
  const int32_t box = AddSprite(10, 10);
  Object_Define(0, "a")->spriteIndex = box;
  Recorded(0, 6, 10);
  Recorded(0, 6, 11);
  Link();
  // The mouse starts outside the 10 by 10 box, so the first frame sees no hover and a later entry
  // is a real change.
  IO_OnMouseMove(50, 50);
  CInstance* i = New(0, 0, 0);
  Frame();
  EXPECT_TRUE(Codes().empty());  // never over it: neither event
  IO_OnMouseMove(5, 5);
  Frame();
  // A second frame with the mouse at rest over the instance must not repeat the enter event.
  Frame();
  EXPECT_EQ(Count(i, 6010), 1);
  IO_OnMouseMove(50, 50);
  Frame();
  EXPECT_EQ(Codes(), (std::vector<int32_t>{6010, 6011}));
}

}  // namespace
