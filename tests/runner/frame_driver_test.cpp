// The frame driver and the frame step with counting fakes for the display, the sleep and the
// room change.
#include "frame_fixture.h"
#include "core/timing.h"
#include "gfx/device/device.h"
#include "gfx/device/frame.h"
#include "instance/game_state.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "value/gc.h"

namespace {

// Checks how long a frame has to wait and what the driver does around each frame. The first test
// feeds Run_ComputeWait a table of rates and refresh rates; the others run Run_FrameDriver or
// Run_FrameStep with services that merely count or record their calls. Those services come from
// Fakes::Make, which also clears the shared counters, and DriverTest installs them before entering
// the loop. Rate, pacing and collector settings are global, so the fixture saves them and puts
// them back.
TEST(FrameWaitTest, VerticalBlankCountingOrSleep) {
  struct Case {
    double rate;
    int32_t method;
    bool vsync;
    float refresh;
    int64_t wait;
    int32_t interval;
  };
  const Case cases[] = {
      {30, 1, true, 60, 0, 2},           // two blanks per frame, no sleep
      {60, 1, true, 60, 0, 1},
      {60, 1, false, 60, 0, 1},          // vsync off still counts one blank
      {45, 1, true, 60, 22222, 1},       // ratio 1.333: sleep
      {24, 1, true, 120, 41666, 1},      // ratio 5: not below 5, sleep
      {60, 0, true, 60, 16666, 0},       // sleep method
      {59.94, 0, true, 60, 16949, 0},    // the whole rate 59 sets the wait
      {0, 1, true, 60, 0, 1},            // unthrottled
      {0.5, 0, true, 60, 1000000, 0},    // below one frame a second: at most a second
  };
  for (const Case& c : cases) {
    // The second argument is the time already spent in the frame, 0 here. At rate 45 on 60 Hz the
    // ratio is no whole number, so the wait is 1000000 / 45 = 22222.
    const FrameWait w = Run_ComputeWait(c.rate, 0, c.method, false, c.vsync, c.refresh);
    EXPECT_EQ(w.wait, c.wait) << c.rate << " " << c.refresh;
    EXPECT_EQ(w.swapInterval, c.interval) << c.rate << " " << c.refresh;
  }
  EXPECT_EQ(Run_ComputeWait(60, 6666, 0, false, true, 60).wait, 10000);
  EXPECT_EQ(Run_ComputeWait(60, 20000, 0, false, true, 60).wait, 0);
  EXPECT_EQ(Run_ComputeWait(60, 0, 1, true, true, 60).wait, 16666);  // counting unsupported
  EXPECT_EQ(Run_WholeRate(59.94), 59);
  EXPECT_EQ(Run_WholeRate(0), 60);
  EXPECT_EQ(Run_WholeRate(0.2), 1);
}

// Counting fakes of everything the driver calls around a frame.
struct Fakes {
  // Static, because the service lambdas capture nothing. All tests share these, so the values hold
  // only since the last Make.
  static inline int sizes = 0, resets = 0, starts = 0, rooms = 0;
  static inline std::vector<bool> presents;
  static inline std::vector<int64_t> sleeps;
  static inline bool active = true;
  static FrameServices Make() {
    sizes = resets = starts = rooms = 0;
    presents.clear();
    sleeps.clear();
    active = true;
    FrameServices s;
    s.applyPendingSize = [] { ++sizes; };
    // Counts the call and reports success, as the value after the increment is above 0.
    s.graphicsReset = [] { return ++resets > 0; };
    s.frameStart = [] { return ++starts > 0; };
    s.frameFinish = [](bool present) {
      presents.push_back(present);
      return true;
    };
    s.sleep = [](int64_t us) { sleeps.push_back(us); };
    s.applyPendingRoom = [] {
      ++rooms;
      // Clears the request as a finished room change would; otherwise it would still be pending in
      // the next frame.
      Room_PendingIndex() = -1;
      return false;
    };
    s.windowActive = [] { return active; };
    return s;
  }
};

class DriverTest : public FrameTest {
 protected:
  double oldRate_ = 0;
  FramePacing oldPacing_;
  bool gcWas_ = true;
  void SetUp() override {
    FrameTest::SetUp();
    oldRate_ = Timing_GetFixedFrameRate();
    oldPacing_ = Graphics_FramePacing();
    Run_SetFrameServices(Fakes::Make());
    // The frames here collect no garbage: the fixture's instances are not the collector's roots.
    gcWas_ = GC_IsEnabled();
    GC_Enable(false);
    ::Run().GameRunning = true;
    Run_FrameLoopEnter();
  }
  void TearDown() override {
    ::Run().GameRunning = false;
    Timing_SetFixedFrameRate(oldRate_);
    Graphics_FramePacing() = oldPacing_;
    Options().freezeOnFocusLost = false;
    GC_Enable(gcWas_);
    // The base's TearDown also removes the fake services and the frame hook.
    FrameTest::TearDown();
  }
};

TEST_F(DriverTest, DisplayResetCountdownAppliesTheSizeNineTimesThenResetsOnce) {
  Object_Define(0, "a");
  Link();
  // Frames 1 to 9 apply the size, frame 10 resets the display, and frames 11 and 12 do neither.
  Graphics_FramePacing().displayResetCountdown = 10;
  for (int k = 0; k < 12; ++k) Run_FrameDriver();
  EXPECT_EQ(Fakes::sizes, 9);
  EXPECT_EQ(Fakes::resets, 1);
  EXPECT_EQ(Fakes::starts, 12);
}

TEST_F(DriverTest, RoomRequestSkipsPresentAndCollectionAndIsAppliedAfterTheFrame) {
  int32_t seenPending = -2;
  Object_Define(0, "a")->AddEvent(3, 1, Code([](CInstance*, CInstance*) { Room_PendingIndex() = 1; }));
  Link();
  New(0);
  // Replaces the fake that clears the request, so that the pending index can still be read after
  // the frame. Calling Make again also zeroes the counters.
  Run_SetFrameServices([&] {
    FrameServices s = Fakes::Make();
    s.applyPendingRoom = [] {
      ++Fakes::rooms;
      return false;
    };
    return s;
  }());
  Run_FrameDriver();
  seenPending = Room_PendingIndex();
  EXPECT_EQ(seenPending, 1);
  EXPECT_EQ(Fakes::presents, (std::vector<bool>{false}));
  EXPECT_EQ(Fakes::rooms, 1);
  EXPECT_TRUE(::Run().GameRunning);
}

TEST_F(DriverTest, SpeedZeroNeverSleepsAndAClockGoingBackWaitsNoLonger) {
  Object_Define(0, "a");
  Link();
  // Method 0 waits by sleeping, so any wait would show up in sleeps.
  Graphics_FramePacing().timingMethod = 0;
  Timing_SetFixedFrameRate(0);
  for (int k = 0; k < 3; ++k) Run_FrameDriver();
  EXPECT_TRUE(Fakes::sleeps.empty());
  Timing_SetFixedFrameRate(60);
  // The time spent comes out negative here. Subtracted as it is, it would add ten seconds to the
  // wait; the limit is one whole frame, 1000000 / 60 = 16666.
  Run_Timing().frameStartTime = Timing_GetTime() + 10000000;  // a start in the future
  Run_FrameDriver();
  ASSERT_EQ(Fakes::sleeps.size(), 1u);
  EXPECT_LE(Fakes::sleeps[0], 16666);
  EXPECT_GT(Fakes::sleeps[0], 0);
}

TEST_F(DriverTest, NoRoomLeftEndsTheGame) {
  Room_Current() = nullptr;
  EXPECT_EQ(Run_FrameDriver(), 60);
  EXPECT_FALSE(::Run().GameRunning);
  // The fixture's room is current again before TearDown runs.
  Room_Current() = &room_;
}

TEST_F(DriverTest, OnlyWhileActiveWithoutFocusProcessesInputOnly) {
  Recorded(0, 3, 0);
  Link();
  New(0);
  Options().freezeOnFocusLost = true;
  Fakes::active = false;
  IO_OnKeyDown(65, false);
  Run_FrameStep();
  EXPECT_TRUE(Codes().empty());
  // The key is down although no event ran: input is processed without focus, the rest of the step
  // is not.
  EXPECT_TRUE(IO_State().keys.down[65]);
  Fakes::active = true;
  Run_FrameStep();
  EXPECT_EQ(Codes(), (std::vector<int32_t>{3000}));
}

TEST_F(DriverTest, AFrameHookRunsAlone) {
  static int hooked = 0;
  // Set again on each run, since a static keeps its value when the test is repeated in one
  // process.
  hooked = 0;
  Recorded(0, 3, 0);
  Link();
  New(0);
  Run_SetFrameHook([](uint8_t* flag) {
    // A failure here leaves only the hook; hooked then stays 0 and the check after the step fails
    // too.
    ASSERT_NE(flag, nullptr);
    ++hooked;
  });
  IO_OnKeyDown(65, false);
  Run_FrameStep();
  EXPECT_EQ(hooked, 1);
  EXPECT_TRUE(Codes().empty());
  EXPECT_FALSE(IO_State().keys.down[65]);  // not even input
}

TEST_F(DriverTest, DeltaTimeIsTheTimeBetweenFrameBegins) {
  Run_FrameBeginMark();
  const int64_t t0 = Timing_GetTime();
  // Spins on the clock that the frame marks are compared with, so 2000 is a firm lower bound.
  // There is no upper one, as the process may be held up.
  while (Timing_GetTime() - t0 < 2000) {
  }
  Run_FrameBeginMark();
  EXPECT_GE(Run_DeltaTime(), 2000);
  EXPECT_EQ(Game_State().deltaTime, Run_DeltaTime());
}

// fps_real and display_aa are kept by every frame: the rate leaves the vertical-blank wait out
// (a wait longer than the frame leaves the shortest work, one microsecond).
TEST_F(DriverTest, FrameStatisticsKeepTheUnthrottledRateAndTheMultisampleMask) {
  Object_Define(0, "a");
  Link();
  const uint32_t oldMask = Graphics_Device().multisampleMask;
  Graphics_Device().multisampleMask = 2 | 4 | 8;
  Game_State().fpsReal = 0;
  Run_FrameDriver();
  EXPECT_GT(Game_State().fpsReal, 0.0f);
  EXPECT_EQ(Game_State().displayAA, 14);
  // Ten seconds of waiting exceed the frame, so the work counts as one microsecond: 1000000 / 1
  // frames a second.
  Graphics_FramePacing().vsyncWaitTime = 10000000;
  Run_FrameDriver();
  EXPECT_EQ(Game_State().fpsReal, 1000000.0f);
  Graphics_Device().multisampleMask = oldMask;
}

}  // namespace
