// Gesture recognition on a controlled clock, with the devices set directly.
#include "input/gesture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ds/ds.h"
#include "input/input_state.h"

namespace {

// Copy of one dispatched event. The numbers are taken out of the event's map during the dispatch,
// because the map belongs to the queue and is gone after it is cleared. A key the event does not
// carry reads NAN.
struct Seen {
  int32_t kind;
  double tapcount, isflick, relativescale;
  std::vector<int32_t> targets;
};

// The clock, in microseconds. These are globals because the hook lambdas capture nothing.
int64_t g_now = 0;
bool g_handlers = true;
std::vector<Seen> g_seen;
int32_t g_under = 0;  // the instance id collected under any point

// Returns NAN for a missing map or key. NAN equals nothing, so an expected number can't match by
// accident as it could with 0.
double MapNumber(int32_t map, const char* key) {
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(map);
  if (m == nullptr) return NAN;
  RValue k;
  RValue_SetUndefined(&k);
  SetValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  return p ? p->value.val : NAN;
}

class GestureTest : public ::testing::Test {
 protected:
  // Puts every input of the recognizer under the test's control: time, density, handlers and the
  // instance below a point. At 100 dots per inch, 0.1 inch is 10 pixels.
  void SetUp() override {
    IO_Reset();
    Gesture_Settings() = GestureSettings{};
    g_now = 1000000;
    g_handlers = true;
    g_seen.clear();
    g_under = 7;
    GestureHooks hooks;
    hooks.anyHandlers = [] { return g_handlers; };
    hooks.now = [] { return g_now; };
    hooks.dpi = [] { return 100.0f; };
    hooks.instancesUnderPoint = [](int32_t, float, float, std::vector<int32_t>* out) { out->push_back(g_under); };
    hooks.dispatch = [](int32_t kind, int32_t map, const std::vector<int32_t>& targets) {
      g_seen.push_back(Seen{kind, MapNumber(map, "tapcount"), MapNumber(map, "isflick"),
                            MapNumber(map, "relativescale"), targets});
    };
    Gesture_SetHooks(hooks);
    Gesture_Reset();
  }
  void TearDown() override {
    Gesture_Reset();
    Gesture_SetHooks(GestureHooks{});
    IO_Reset();
    DS_FreeAll();
  }
  // Changes only the device state; the recognizer sees it with the next Frame. A release leaves
  // the last position in place, as the coordinates are then ignored.
  static void Touch(int32_t device, bool down, int32_t x = 0, int32_t y = 0) {
    IO_State().down[device][0] = down ? 1 : 0;
    if (down) IO_State().deviceX[device] = x, IO_State().deviceY[device] = y;
  }
  // One frame 16 ms after the last.
  static void Frame(int64_t step = 16000) {
    // The clock moves before the update, so the update already measures the new time.
    g_now += step;
    Gesture_Update();
  }
  static std::vector<int32_t> Kinds() {
    std::vector<int32_t> k;
    for (const Seen& s : g_seen) k.push_back(s.kind);
    return k;
  }
};

TEST_F(GestureTest, TapsDoubleTapAndTheCount) {
  Touch(0, true, 50, 50);
  Frame();
  Touch(0, false);
  Frame();
  ASSERT_EQ(Kinds(), std::vector<int32_t>{kGestureTap});
  EXPECT_EQ(g_seen[0].tapcount, 1);
  EXPECT_EQ(g_seen[0].targets, std::vector<int32_t>{7});
  g_seen.clear();
  // The second touch is about 2.2 pixels from the first, or 0.022 inch. Its release reports both a
  // tap with count 2 and the double tap.
  Touch(0, true, 52, 51);  // within 0.1 s and 0.1 inch
  Frame();
  Touch(0, false);
  Frame();
  ASSERT_EQ(Kinds(), (std::vector<int32_t>{kGestureTap, kGestureDoubleTap}));
  EXPECT_EQ(g_seen[0].tapcount, 2);
  g_seen.clear();
  // 20 frames are 320 ms, well past the double tap time, after which no recognizer or track may be
  // left behind.
  for (int i = 0; i < 20; ++i) Frame();  // the tap times out
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(Gesture_RecognizerCount(), 0);
  EXPECT_EQ(Gesture_TrackCount(), 0);
}

TEST_F(GestureTest, WithoutTapCountTheTapWaitsForTheDoubleTapTime) {
  Gesture_Settings().tapCount = false;
  Touch(0, true, 50, 50);
  Frame();
  Touch(0, false);
  Frame();
  // 50 ms after the release a second tap could still come, so nothing is reported. The next step
  // makes it 110 ms and the single tap is delivered.
  Frame(50000);
  EXPECT_TRUE(g_seen.empty());
  Frame(60000);  // 0.1 s passed
  ASSERT_EQ(Kinds(), std::vector<int32_t>{kGestureTap});
  EXPECT_EQ(g_seen[0].tapcount, 1);
}

TEST_F(GestureTest, HeldTouchDragsAndAFastReleaseFlicks) {
  Touch(0, true, 10, 10);
  Frame();
  // 12 frames of 16 ms are 192 ms, enough to pass the drag time without any movement.
  for (int i = 0; i < 12; ++i) Frame();  // past 0.16 s without moving
  ASSERT_EQ(Kinds(), std::vector<int32_t>{kGestureDragStart});
  g_under = 99;  // drag targets stay those of its start
  Touch(0, true, 30, 10);
  Frame();
  // The jump is 170 pixels, or 1.7 inches in 0.016 s: about 106 inches per second.
  Touch(0, true, 200, 10);  // 170 px in 16 ms
  Frame();
  Touch(0, false);
  Frame();
  ASSERT_EQ(Kinds(), (std::vector<int32_t>{kGestureDragStart, kGestureDragging, kGestureDragging,
                                           kGestureDragEnd, kGestureFlick}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g_seen[i].targets, std::vector<int32_t>{7}) << i;
  EXPECT_EQ(g_seen[3].isflick, 1);
  // The flick goes to the target of the drag's start and to the instance under its end.
  EXPECT_EQ(g_seen[4].targets, (std::vector<int32_t>{7, 99}));
  // A slow release is no flick.
  g_seen.clear();
  Touch(0, true, 10, 10);
  for (int i = 0; i < 14; ++i) Frame();
  // One pixel in a frame is about 0.6 inch per second, and a frame at rest follows before the
  // release.
  Touch(0, true, 11, 10);
  Frame();
  Frame();
  Touch(0, false);
  Frame();
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().kind, kGestureDragEnd);
  EXPECT_EQ(g_seen.back().isflick, 0);
}

TEST_F(GestureTest, TwoFingers) {
  // Resting fingers start neither a pinch nor a rotation.
  Touch(0, true, 100, 100);
  Touch(1, true, 200, 100);
  for (int i = 0; i < 30; ++i) Frame();
  for (const Seen& s : g_seen) EXPECT_TRUE(s.kind == kGestureDragStart) << s.kind;
  g_seen.clear();
  // Parting fingers: a pinch out.
  for (int i = 1; i <= 5; ++i) {
    // The gap between the fingers grows by 20 pixels a frame, from 100 to 200. It never shrinks,
    // so the scale must stay above 1 and no pinch in may appear.
    Touch(0, true, 100 - 10 * i, 100);
    Touch(1, true, 200 + 10 * i, 100);
    Frame();
  }
  bool start = false, out = false;
  for (const Seen& s : g_seen) {
    start = start || s.kind == kGesturePinchStart;
    if (s.kind == kGesturePinchOut) {
      out = true;
      EXPECT_GT(s.relativescale, 1);
    }
    EXPECT_NE(s.kind, kGesturePinchIn);
  }
  EXPECT_TRUE(start);
  EXPECT_TRUE(out);
  g_seen.clear();
  // Lifting one of the two fingers is enough to end the pinch.
  Touch(1, false);
  Frame();
  Frame();
  bool end = false;
  for (const Seen& s : g_seen) end = end || s.kind == kGesturePinchEnd;
  EXPECT_TRUE(end);
}

TEST_F(GestureTest, CoincidingFingersAndNoHandlers) {
  // Two fingers on the same spot turning: no NaN angle reaches a rotation.
  Touch(0, true, 100, 100);
  Touch(1, true, 100, 100);
  for (int i = 0; i < 20; ++i) Frame();
  // Kinds are compared by number, so this rules out the rotation start and every kind numbered
  // after it.
  for (const Seen& s : g_seen) EXPECT_LT(s.kind, kGestureRotateStart);
  Gesture_Reset();
  // Without handlers the update must not even create tracks. The reset above removes those of the
  // first half, which would otherwise spoil the counts.
  g_handlers = false;
  g_seen.clear();
  Touch(0, true, 1, 1);
  Frame();
  Touch(0, false);
  Frame();
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(Gesture_TrackCount(), 0);
  EXPECT_EQ(Gesture_RecognizerCount(), 0);
}

TEST_F(GestureTest, AMapReplacedByTheScriptSurvivesTheNextFrame) {
  // Static because the dispatch lambda captures nothing and could not reach an ordinary local.
  static int32_t seenMap = -1;
  GestureHooks hooks;
  hooks.anyHandlers = [] { return true; };
  hooks.now = [] { return g_now; };
  hooks.dispatch = [](int32_t, int32_t map, const std::vector<int32_t>&) {
    // The script destroys the event's map and makes its own, which takes the same id.
    seenMap = map;
    // Freed ids are reused at once. A queue that later destroyed its map by id alone would delete
    // the script's new map, which the last check would show.
    DsMap_DestroyById(map);
    EXPECT_EQ(DsMap_Create(), map);
  };
  Gesture_SetHooks(hooks);
  Touch(0, true);
  Frame();
  Touch(0, false);
  Frame();
  ASSERT_GE(seenMap, 0);
  Frame();  // the queue is cleared: the script's map stays
  EXPECT_NE(DS_MapPool().Get(seenMap), nullptr);
}

TEST_F(GestureTest, Subtypes) {
  // The second argument adds 64, so kind 12 becomes 76. Kinds outside 0 to 12 give -1.
  EXPECT_EQ(Gesture_EventSubtype(0, false), 0);
  EXPECT_EQ(Gesture_EventSubtype(12, true), 76);
  EXPECT_EQ(Gesture_EventSubtype(13, false), -1);
  EXPECT_EQ(Gesture_EventSubtype(-1, true), -1);
}

}  // namespace
