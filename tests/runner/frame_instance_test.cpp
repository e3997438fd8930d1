// The per-instance steps of the Update pass: sprite animation, motion, boundary and view events,
// timelines; and the asynchronous-event step.
#include <cmath>
#include <limits>

#include "core/timing.h"
#include "ds/ds.h"
#include "frame_fixture.h"
#include "input/view_mapping.h"
#include "instance/collision_sprite.h"
#include "instance/game_state.h"
#include "vm/services.h"

namespace {

// Checks single steps of the Update pass by calling them directly on instances in the fixture's
// room. Recorded events land in the fixture's list, and Count looks them up as type * 1000 +
// subtype, so 7007 is type 7, subtype 7. The timeline tests replace the script runner to see which
// moments run, and the async tests call Async_ProcessEvents once per simulated frame. The last
// test swaps in its own collision lookup and input hooks and restores both. This helper makes a
// sprite with four frames and the given speed, which the animation tests step through.
int32_t FourFrameSprite(float speed, int32_t speedType) {
  const int32_t s = Sprite_AddNew();
  CSprite* data = Sprite_Data(s);
  data->frameCount = 4;
  data->speed = speed;
  data->speedType = speedType;
  return s;
}

TEST_F(FrameTest, AnimationEndOnTheWrap) {
  Recorded(0, 7, 7);
  Link();
  CInstance* i = New(0);
  // Speed type 1 advances by frames per step: the index goes 1, 2, 3, and the fourth step reaches
  // 4, which wraps to 0 and fires the event.
  i->sprite_index = FourFrameSprite(1, 1);
  for (int step = 1; step <= 3; ++step) Instance_AnimateSprite(i);
  EXPECT_EQ(Count(i, 7007), 0);
  Instance_AnimateSprite(i);
  EXPECT_EQ(Count(i, 7007), 1);
  EXPECT_EQ(i->image_index, 0.0f);

  // Backwards: below 0 wraps to n plus the index.
  i->image_speed = -1;
  Instance_AnimateSprite(i);
  EXPECT_EQ(Count(i, 7007), 2);
  EXPECT_EQ(i->image_index, 3.0f);

  // No sprite: wraps by 0 on every step; a NaN speed never wraps.
  CInstance* bare = New(0);
  Instance_AnimateSprite(bare);
  Instance_AnimateSprite(bare);
  EXPECT_EQ(Count(bare, 7007), 2);
  // Comparisons with NaN are false, so neither end of the wrap is detected and the count stays at
  // 2.
  bare->image_speed = std::numeric_limits<float>::quiet_NaN();
  Instance_AnimateSprite(bare);
  EXPECT_EQ(Count(bare, 7007), 2);
}

TEST_F(FrameTest, FramesPerSecondSpritesFollowTheGameSpeed) {
  Object_Define(0, "a");
  Link();
  const double old = Timing_GetFixedFrameRate();
  Timing_SetFixedFrameRate(30);
  CInstance* i = New(0);
  // Speed type 0 is in frames per second: 15 at a game speed of 30 moves the index by 15 / 30 =
  // 0.5 a step.
  i->sprite_index = FourFrameSprite(15, 0);
  Instance_AnimateSprite(i);
  EXPECT_FLOAT_EQ(i->image_index, 0.5f);
  Timing_SetFixedFrameRate(old);
}

TEST_F(FrameTest, MotionAppliesFrictionAndGravity) {
  Object_Define(0, "a");
  Link();
  CInstance* stop = New(0);
  stop->speed = 2;
  stop->friction = 3;
  // speed was written straight to the field, so the horizontal and vertical parts have to be
  // worked out from it.
  stop->ComputeHVSpeed();
  CInstance* fall = New(0);
  fall->gravity = 0.5f;
  // Direction 270 points down, where y grows.
  fall->gravity_direction = 270;
  CInstance* still = New(0, 7, 7);
  std::vector<float> ys;
  for (int k = 0; k < 3; ++k) {
    const float y0 = fall->y;
    Run_UpdateMotion(false);
    ys.push_back(fall->y - y0);
  }
  // Friction 3 exceeds speed 2 and stops the instance at 0 instead of turning it round. x stays 0
  // too, so friction acts before the move.
  EXPECT_EQ(stop->speed, 0.0f);
  EXPECT_EQ(stop->x, 0.0f);
  // Gravity also acts before the move: the speed is already 0.5 in the first step and grows by 0.5
  // in each.
  EXPECT_EQ(ys, (std::vector<float>{0.5f, 1.0f, 1.5f}));
  EXPECT_EQ(still->x, 7.0f);

  CInstance* bad = New(0);
  bad->speed = std::numeric_limits<float>::infinity();
  bad->gravity = std::numeric_limits<float>::quiet_NaN();
  Run_UpdateMotion(false);  // nonsense values move nonsense, nothing worse
}

TEST_F(FrameTest, OutsideRoomOncePerExcursionIntersectEveryStep) {
  Recorded(0, 7, 0);
  Recorded(0, 7, 1);
  const int32_t box = AddSprite(10, 10);
  Object_Define(1, "boxed")->spriteIndex = box;
  // Object 1 has only the intersect event, so its sprite box can be checked apart from the outside
  // event.
  Recorded(1, 7, 1);
  Link();
  CInstance* i = New(0, 640, 100);  // exactly at the room's width: inside
  CInstance* edge = New(1, 635, 0);  // straddles the right edge
  Event_DispatchBoundaryEvents();
  EXPECT_EQ(Count(i, 7000), 0);
  i->x = 641;
  Event_DispatchBoundaryEvents();
  Event_DispatchBoundaryEvents();
  // Two dispatches at 641 fire the outside event once but the intersect event twice.
  EXPECT_EQ(Count(i, 7000), 1);
  EXPECT_EQ(Count(i, 7001), 2);
  // Coming back inside arms the outside event again, so leaving on the other side brings its count
  // to 2.
  i->x = 100;
  Event_DispatchBoundaryEvents();
  i->x = -1;
  Event_DispatchBoundaryEvents();
  EXPECT_EQ(Count(i, 7000), 2);
  // The box from 635 crosses the edge at 640 in each of the five dispatches.
  EXPECT_EQ(Count(edge, 7001), 5);
}

TEST_F(FrameTest, CameraLessViewHasZeroBoundsSoOutsideViewFires) {
  Recorded(0, 7, 40);
  Link();
  room_.viewsEnabled = true;
  room_.views[0].visible = true;
  // Without a camera the bounds are all 0. The instance at (0, 0) lies on them and is not outside;
  // the one at (5, 5) is.
  room_.views[0].camera = -1;
  CInstance* origin = New(0, 0, 0);
  CInstance* away = New(0, 5, 5);
  Event_DispatchBoundaryEvents();
  EXPECT_EQ(Count(origin, 7040), 0);
  EXPECT_EQ(Count(away, 7040), 1);
}

// A timeline with moments at the given times whose moment runs record (instance, time).
class TimelineTest : public FrameTest {
 protected:
  // Static, because the script runner installed below captures nothing.
  static inline std::vector<int32_t> runs;
  static inline std::function<void(CInstance*, int32_t)> action;
  int32_t timeline_ = -1;
  ScriptRunner old_ = nullptr;
  void SetUp() override {
    FrameTest::SetUp();
    runs.clear();
    // Drops the previous test's action, which must not run in this one.
    action = nullptr;
    TimeLine_Init();
    old_ = Event_SetScriptRunner([](int32_t, CInstance* self, CInstance*) {
      // All moments use script 0, so the time in the event state is what tells them apart.
      const int32_t time = vm::Event_State().number;
      runs.push_back(time);
      if (action) action(self, time);
    });
    Object_Define(0, "a");
    Link();
  }
  void TearDown() override {
    Event_SetScriptRunner(old_);
    FrameTest::TearDown();
  }
  // Makes a timeline with a moment at each time and a new instance that runs it. The instance does
  // not loop unless the test sets that flag; a negative speed runs it backwards.
  CInstance* Running(std::initializer_list<int32_t> times, float position, float speed) {
    timeline_ = TimeLine_Add();
    for (int32_t t : times) TimeLine_Get(timeline_)->AddMomentScript(t, 0);
    CInstance* i = New(0);
    i->SetTimelineIndex(timeline_);
    i->SetTimelinePosition(position);
    i->SetTimelineSpeed(speed);
    i->iflags |= kInstTimelineRunning;
    return i;
  }
};

TEST_F(TimelineTest, MomentsPassedForwardsAndBackwards) {
  CInstance* i = Running({0, 1, 2}, 0, 1);
  i->iflags |= kInstTimelineLoop;
  // The steps pass 0, 1 and 2, and the fourth starts over at 0 because of the loop flag.
  for (int k = 0; k < 4; ++k) Timeline_StepAll();
  EXPECT_EQ(runs, (std::vector<int32_t>{0, 1, 2, 0}));

  runs.clear();
  TimeLine_FreeAll();
  TimeLine_Init();
  Running({5, 10}, 10, -3);
  // The position goes from 10 to 7, passing the moment at 10, and then to 4, passing the one at 5.
  Timeline_StepAll();
  Timeline_StepAll();
  EXPECT_EQ(runs, (std::vector<int32_t>{10, 5}));
}

TEST_F(TimelineTest, AMomentThatSetsThePositionKeepsIt) {
  CInstance* i = Running({0, 1}, 0, 1);
  action = [](CInstance* self, int32_t time) {
    if (time == 0) self->SetTimelinePosition(7);
  };
  Timeline_StepAll();
  // Without the action the step would end at 1; the step must not write that over the 7 set by the
  // moment.
  EXPECT_EQ(i->path_timeline->timelinePosition, 7.0f);
}

TEST_F(TimelineTest, RoomGotoInAMomentStopsTheLaterOnes) {
  // Speed 3 covers all three moments in a single step, so the pending room has to stop the run
  // between them. The position still moves the full 3.
  CInstance* i = Running({0, 1, 2}, 0, 3);
  action = [](CInstance*, int32_t) { Room_PendingIndex() = 1; };
  Timeline_StepAll();
  EXPECT_EQ(runs, (std::vector<int32_t>{0}));
  EXPECT_EQ(i->path_timeline->timelinePosition, 3.0f);
}

TEST_F(TimelineTest, BadTimelinesAreSkipped) {
  CInstance* i = Running({}, 0, 1);  // no moments
  CInstance* j = Running({0}, 0, 1);
  // 99 names no timeline here, so the moment at 0 must not run. The timeline without moments does
  // not advance either.
  j->SetTimelineIndex(99);
  Timeline_StepAll();
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(i->path_timeline->timelinePosition, 0.0f);
}

// ---- async

int32_t ProgressThenDone(CAsyncRequest* r, void*, int32_t* mapId) {
  *mapId = DsMap_Create();
  // Status 0 marks the final event; the progress events before it carry 1.
  DsMap_AddRealChecked(*mapId, "status", 0);
  (void)r;
  // The subtype under which the final event is delivered, matching the (7, 62) handler in the test
  // below.
  return 62;
}

TEST_F(FrameTest, HttpProgressEveryFrameThenTheFinalEvent) {
  std::vector<double> statuses;
  Object_Define(0, "a")->AddEvent(7, 62, Code([&](CInstance*, CInstance*) {
    DSLockGuard ds;
    CDS_Map* map = DS_MapPool().Get(Game_State().asyncLoad);
    ASSERT_NE(map, nullptr);
    RValue key{};
    InitValueString(&key, "status");
    // Find is dereferenced unchecked, so the map must hold "status" in progress and final events
    // alike.
    statuses.push_back(map->Find(&key)->value.val);
    RValue_Free(&key);
  }));
  Link();
  New(0);
  // Nothing adds it to the list explicitly, yet the steps below find it: the constructor registers
  // it. The list also drops it after the final event, so r must not be used after that.
  CAsyncRequest* r = new CAsyncRequest("http://x", 0, &ProgressThenDone, nullptr, nullptr, false);
  r->state = kAsyncProgress;
  Async_ProcessEvents();
  Async_ProcessEvents();
  r->state = kAsyncDone;
  Async_ProcessEvents();
  Async_ProcessEvents();
  // Two frames in progress give 1 and 1, the finished one gives 0, and the fourth call finds
  // nothing left.
  EXPECT_EQ(statuses, (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(Async_RequestCount(), 0);
  EXPECT_EQ(Game_State().asyncLoad, -1);
}

TEST_F(FrameTest, UndeliveredSubtypesAreConsumedSilently) {
  Recorded(0, 7, 65);
  Recorded(0, 7, 77);
  Link();
  New(0);
  const int32_t m1 = DsMap_Create(), m2 = DsMap_Create();
  Async_PostEvent(m1, 65);
  Async_PostEvent(m2, 77);
  Async_ProcessEvents();
  // The object has handlers for both subtypes, and still neither runs; the requests and their maps
  // are gone all the same.
  EXPECT_TRUE(Codes().empty());
  EXPECT_EQ(Async_RequestCount(), 0);
  DSLockGuard ds;
  EXPECT_EQ(DS_MapPool().Get(m1), nullptr);
  EXPECT_EQ(DS_MapPool().Get(m2), nullptr);
}

TEST_F(FrameTest, AnEventThatDestroysItsMapOrPostsAnotherIsSafe) {
  int32_t runs = 0;
  Object_Define(0, "a")->AddEvent(7, 72, Code([&](CInstance*, CInstance*) {
    ++runs;
    DsMap_DestroyById(Game_State().asyncLoad);  // the map is not destroyed a second time
    // Posts on the first run only; otherwise every delivery would queue another event.
    if (runs == 1) Async_PostEvent(DsMap_Create(), 72);  // delivered next frame, no deadlock
  }));
  Link();
  New(0);
  Async_PostEvent(DsMap_Create(), 72);
  Async_ProcessEvents();
  EXPECT_EQ(runs, 1);
  // The event posted during processing waits for the next call instead of running in the same one.
  EXPECT_EQ(Async_RequestCount(), 1);
  Async_ProcessEvents();
  EXPECT_EQ(runs, 2);
}

}  // namespace

// Mouse events test each instance at its own mouse position: on a GUI-space UI layer the window
// position through the GUI mouse matrix, on another UI layer the window position, else the room
// position.
namespace {
CollisionSprite g_MouseBox;
// The lookup is a plain function pointer, so the box it returns has to be a global. Only index 0
// has a sprite.
const CollisionSprite* MouseBoxLookup(int32_t index) { return index == 0 ? &g_MouseBox : nullptr; }
}  // namespace

TEST_F(FrameTest, MouseLocalEventsTestEachLayerSpaceAtItsOwnPoint) {
  g_MouseBox = CollisionSprite{};
  g_MouseBox.frames = 1;
  g_MouseBox.width = g_MouseBox.height = 4;
  // The right and bottom edges are inclusive: 0 to 3 makes 4 pixels.
  g_MouseBox.bboxRight = g_MouseBox.bboxBottom = 3;
  g_MouseBox.maskKind = kMaskRectangle;
  const CollisionSpriteLookup oldLookup = CollisionSprite_SetLookup(&MouseBoxLookup);
  InputHooks hooks;
  // The offset of 1000 sets the GUI point far from the window point, so a test in the wrong space
  // cannot hit by chance.
  hooks.windowToGui = [](float x, float y, float* gx, float* gy) { *gx = x + 1000, *gy = y + 1000; };
  IO_SetHooks(hooks);
  Recorded(0, 6, 0);
  Link();
  IO_State().mouseX = 10;
  IO_State().mouseY = 20;
  int32_t rx = 0, ry = 0;
  View_WindowToRoom(10, 20, &rx, &ry);
  // The window point (10, 20) is GUI (1010, 1020); the room point is the mapping's.
  struct Case {
    uint32_t flags;
    float x, y;
  };
  // No flag means the room point, kInstTreeA the window point, and both flags the GUI point. Each
  // entry in misses stands at a point belonging to another space.
  const Case hits[] = {{0, float(rx), float(ry)}, {kInstTreeA, 10, 20}, {kInstTreeA | kInstTreeB, 1010, 1020}};
  const Case misses[] = {{0, 1010, 1020}, {kInstTreeA, 1010, 1020}, {kInstTreeA | kInstTreeB, 10, 20}};
  std::vector<CInstance*> hit, missed;
  for (const Case& c : hits) hit.push_back(New(0, c.x, c.y));
  for (const Case& c : misses) missed.push_back(New(0, c.x, c.y));
  for (size_t k = 0; k < 3; ++k) {
    hit[k]->iflags |= hits[k].flags;
    missed[k]->iflags |= misses[k].flags;
  }
  for (CInstance* i : hit) i->SetSpriteIndex(0);
  for (CInstance* i : missed) i->SetSpriteIndex(0);
  Event_DispatchMouseLocal(0);
  for (size_t k = 0; k < 3; ++k) {
    // Type 6 with subtype 0 is counted as 6 * 1000 + 0.
    EXPECT_EQ(Count(hit[k], 6000), 1) << k;
    EXPECT_EQ(Count(missed[k], 6000), 0) << k;
  }
  // Hooks and lookup are global; left in place, they would act on the tests that follow.
  IO_SetHooks(InputHooks{});
  CollisionSprite_SetLookup(oldLookup);
}
