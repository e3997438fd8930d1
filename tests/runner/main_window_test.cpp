// The main window without a display: SDL events pushed and pumped through the window's handler
// into the input state, the size fit, styles, resize requests and the close path.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gfx/device/device.h"
#include "gfx/device/frame.h"
#include "gfx/graphics.h"
#include "builtins/graphics/graphics_builtins.h"
#include "input/input_state.h"
#include "platform/window/window.h"
#include "runner/game_data.h"
#include "runner/main_window.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/shared_block.h"

namespace {

// Every test starts from reset process state, an emptied event queue and no display variables, so
// the only input it sees is what it pushes. The state lives in process-wide objects reached
// through functions such as IO_State() and SharedBlock(), which is why TearDown puts values back
// as well. Tests that change Options() or Gen8() restore those themselves.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    Runner_ResetProcessState();
    SharedRunnerBlock_Init();
    // The main thread id is set right after this and before the first pump, because
    // Win32_ProcessMessages takes nothing from the queue on any other thread. A failure here is
    // fatal and skips the test body.
    ASSERT_TRUE(Window_InitEvents());
    ::Run().MainThreadId = Runner_CurrentThreadId();
    // Drops whatever is already queued, so the first Frame() of a test handles only that test's
    // events.
    while (Window_PumpEvents(nullptr, nullptr)) {
    }
    IO_Init();
    IO_Reset();
    MainWindow_State() = MainWindowState{};
    // Cleared by hand so that the first pushed Resize counts; ResizeRequests sets it again to see
    // one event skipped.
    MainWindow_State().skipNextSize = false;
    // Must be 0 at the start: a size request that arrives while the countdown runs is ignored.
    Graphics_FramePacing().displayResetCountdown = 0;
  }
  void TearDown() override {
    IO_Quit();
    IO_Reset();
    IO_SetHooks(InputHooks{});
    Graphics_FramePacing().displayResetCountdown = 0;
    Graphics_Device().pendingWidth = Graphics_Device().pendingHeight = -1;
    SharedBlock()->fullScreen = 0;
    SharedBlock()->focused = 1;
    Window_Shutdown();
    Runner_ResetProcessState();
  }
  // Pumps what was pushed, then one input pass.
  static void Frame() {
    // The pump comes first so that events pushed before the call show in this same frame. The
    // edges are cleared before the latch, so a pressed or released flag lasts one frame, while
    // down lasts until the key goes up.
    Win32_ProcessMessages();
    IO_SnapshotPointers();
    IO_ClearEdges();
    IO_LatchFrame();
    IO_UpdateMouseDelta();
    IO_UpdateVirtualKeys();
    IO_UpdatePause();
  }
  static const InputState& S() { return IO_State(); }
  static std::string Text() {
    char buf[8192];
    // The result is read up to the first zero byte, so text longer than the buffer could not be
    // compared here.
    IO_KeyboardStringUtf8(buf, sizeof buf);
    return buf;
  }
};

TEST_F(MainWindowTest, ScancodeTable) {
  // The expected codes are Windows virtual keys. Letters and digits equal their ASCII codes, and
  // F1 to F24 run from 0x70 to 0x70 + 23 = 0x87. SDL numbers 0 after 9, both in the digit row and
  // on the keypad, so one offset from the first scancode would get the zeros wrong. The last three
  // rows give 0: the unknown key, an index past the table and a negative one.
  const struct {
    int scancode;
    int32_t vk;
  } cases[] = {{SDL_SCANCODE_A, 'A'},      {SDL_SCANCODE_0, '0'},         {SDL_SCANCODE_F1, 0x70},
               {SDL_SCANCODE_F24, 0x87},   {SDL_SCANCODE_KP_0, 0x60},     {SDL_SCANCODE_KP_DIVIDE, 0x6F},
               {SDL_SCANCODE_KP_9, 0x69},  {SDL_SCANCODE_HOME, 0x24},     {SDL_SCANCODE_SEMICOLON, 0xBA},
               {SDL_SCANCODE_GRAVE, 0xC0}, {SDL_SCANCODE_RGUI, 0x5C},     {SDL_SCANCODE_RETURN, 0x0D},
               {SDL_SCANCODE_UNKNOWN, 0},  {SDL_NUM_SCANCODES + 5, 0},    {-3, 0}};
  for (const auto& c : cases) EXPECT_EQ(Window_VirtualKeyForScancode(c.scancode, nullptr), c.vk) << c.scancode;
}

TEST_F(MainWindowTest, KeysFromPushedEvents) {
  Window_PushKey(SDL_SCANCODE_RALT, true, false);
  Window_PushKey(SDL_SCANCODE_LCTRL, true, false);
  Window_PushKey(SDL_SCANCODE_LSHIFT, true, false);
  Frame();
  // A sided modifier shows under two codes, the common one and its side: 0x12 and 0xA5 for right
  // Alt, 0x11 and 0xA2 for left Ctrl, 0x10 and 0xA0 for left Shift. The loop after this checks
  // that the opposite sides stay up.
  for (int32_t k : {0x12, 0xA5, 0x11, 0xA2, 0x10, 0xA0}) EXPECT_TRUE(S().keys.down[k]) << k;
  for (int32_t k : {0xA4, 0xA3, 0xA1}) EXPECT_FALSE(S().keys.down[k]) << k;
  Window_PushKey(SDL_SCANCODE_LSHIFT, false, false);
  Window_PushKey(SDL_SCANCODE_RALT, false, false);
  Window_PushKey(SDL_SCANCODE_LCTRL, false, false);
  Window_PushKey(SDL_SCANCODE_A, true, false);
  Frame();
  EXPECT_FALSE(S().keys.down[0xA0]);
  EXPECT_TRUE(S().keys.released[0xA0]);  // the side goes up in the same frame as Shift
  EXPECT_TRUE(S().keys.pressed['A']);
  // The third argument marks an automatic repeat. It keeps the key down but makes no new press
  // edge, so pressed goes false one frame after the real press.
  Window_PushKey(SDL_SCANCODE_A, true, true);  // a repeat
  Frame();
  EXPECT_FALSE(S().keys.pressed['A']);
  EXPECT_TRUE(S().keys.down['A']);
  // B goes down and up inside one frame while A is still held.
  Window_PushKey(SDL_SCANCODE_B, true, false);
  Window_PushKey(SDL_SCANCODE_B, false, false);
  Frame();
  EXPECT_EQ(S().keys.key, 'A');  // the previous key, still held, is current again
}

TEST_F(MainWindowTest, TextMouseWheelAndFingers) {
  // These three bytes are two characters, h and a two-byte é. The first backspace must take both
  // bytes of é and the repeated one must take h, which leaves an empty string for the x.
  Window_PushText("h\xC3\xA9");
  Window_PushKey(SDL_SCANCODE_BACKSPACE, true, false);
  Window_PushKey(SDL_SCANCODE_BACKSPACE, true, true);
  Window_PushText("x");
  Frame();
  EXPECT_EQ(Text(), "x");
  // 0xC3 announces a second byte that never comes. It turns into the replacement character U+FFFD,
  // the bytes EF BF BD, and the x before it stays.
  Window_PushText("\xC3");  // a cut sequence
  Frame();
  EXPECT_EQ(Text(), "x\xEF\xBF\xBD");
  Window_PushMouseButton(SDL_BUTTON_X1, true, 3, 4);
  Frame();
  // The pressed table counts buttons from 0 and button[] counts them from 1, so X1 is index 3 here
  // and value 4 there.
  EXPECT_TRUE(S().pressed[0][3]);
  EXPECT_EQ(S().button[0], 4);
  Window_PushMouseButton(SDL_BUTTON_X2, true, 3, 4);
  Window_PushWheel(2);
  Frame();
  EXPECT_EQ(S().button[0], 5);
  EXPECT_FLOAT_EQ(S().wheel, 2.0f);
  EXPECT_TRUE(S().wheelUp[0]);
  // Finger positions are fractions of the window size: 0.5 of 200 gives x 100 and 0.25 of 100
  // gives y 25.
  SharedBlock()->windowWidth = 200;
  SharedBlock()->windowHeight = 100;
  // Kind 0 puts a contact down and kind 2 lifts it. Ids 1000 to 1010 are eleven contacts, so the
  // last one lands in pointers[10] and pointers[11] stays unused. A negative state means the
  // pointer is down.
  for (int i = 0; i < 11; ++i) Window_PushFinger(0, 1000 + i, 0.5f, 0.25f);
  Frame();
  EXPECT_LT(S().pointers[10].state, 0);
  EXPECT_EQ(S().pointers[10].x, 100);
  EXPECT_EQ(S().pointers[10].y, 25);
  EXPECT_EQ(S().pointers[11].state, 0);
  EXPECT_TRUE(S().down[9][0]);
  for (int i = 0; i < 11; ++i) Window_PushFinger(2, 1000 + i, 0.5f, 0.25f);
  // NAN and 1e30 have no int32_t value, so a plain conversion of them would be undefined. Contact
  // 5 was never put down, so no entry may change.
  Window_PushFinger(1, 5, NAN, 1e30f);  // unknown contact, odd position: nothing
  Frame();
  for (const PointerEntry& p : S().pointers) EXPECT_GE(p.state, 0);
}

TEST_F(MainWindowTest, FocusLossPausesAndClears) {
  Window_PushKey(SDL_SCANCODE_A, true, false);
  Window_PushFinger(0, 1, 0.1f, 0.1f);
  Frame();
  testing::internal::CaptureStdout();
  // No key-up or finger-up event follows. The loss of focus itself has to release the held A and
  // the contact, or both would stay down.
  Window_PushWindowEvent(int(WindowEventKind::FocusLost), 0, 0);
  Frame();
  EXPECT_TRUE(IO_IsPaused());
  EXPECT_EQ(SharedBlock()->focused, 0);
  EXPECT_FALSE(S().keys.down['A']);
  EXPECT_FALSE(IO_KeyCheckDirect('A'));
  for (const PointerEntry& p : S().pointers) EXPECT_GE(p.state, 0);
  // No focus-gained event is pushed: the pause lasts one frame and then ends by itself, which is
  // what the two printed lines record.
  Frame();
  EXPECT_FALSE(IO_IsPaused());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Pause event has been registered for this frame\nPause event has been unregistered\n");
}

TEST_F(MainWindowTest, ResizeRequests) {
  int32_t& countdown = Graphics_FramePacing().displayResetCountdown;
  GraphicsDeviceGlobals& g = Graphics_Device();
  // SDL sends a made window no size event of its own: the first one is the user's.
  MainWindow_Create(320, 240, "");
  // The next step needs this: on a platform that sends a size on creation, the 500 x 400 event
  // would be the one to skip.
  ASSERT_FALSE(Window_SendsSizeOnCreate());
  Window_PushWindowEvent(int(WindowEventKind::Resize), 500, 400);
  Frame();
  EXPECT_EQ(countdown, 10);
  EXPECT_EQ(g.pendingWidth, 500);
  EXPECT_TRUE(MainWindow_State().sizeChanged);
  // Cleared by hand, since nothing in Frame() counts it down and a running countdown would block
  // the requests that follow.
  countdown = 0;
  // Where the platform sends one, that one is skipped.
  MainWindow_State().skipNextSize = true;
  MainWindow_State().sizeChanged = false;
  Window_PushWindowEvent(int(WindowEventKind::Resize), 550, 400);
  Frame();
  EXPECT_EQ(countdown, 0);
  EXPECT_FALSE(MainWindow_State().sizeChanged);
  // The flag was used up by the 550 x 400 event, so this one goes through.
  Window_PushWindowEvent(int(WindowEventKind::Resize), 600, 300);
  Frame();
  EXPECT_EQ(countdown, 10);
  EXPECT_EQ(g.pendingWidth, 600);
  EXPECT_EQ(g.pendingHeight, 300);
  // While counting, full screen or minimised: nothing.
  MainWindow_ResizeRequest(0, 700, 700);
  // The countdown is still 10 from the 600 x 300 event, so the request for 700 x 700 leaves the
  // pending size alone.
  EXPECT_EQ(g.pendingWidth, 600);
  countdown = 0;
  MainWindow_ResizeRequest(1, 700, 700);
  EXPECT_EQ(countdown, 0);
  SharedBlock()->fullScreen = 1;
  MainWindow_ResizeRequest(0, 700, 700);
  EXPECT_EQ(countdown, 0);
  SharedBlock()->fullScreen = 0;
  // A size of zero or less still starts the countdown, but leaves -1 as the pending width.
  MainWindow_ResizeRequest(2, 0, -5);
  EXPECT_EQ(countdown, 10);
  EXPECT_EQ(g.pendingWidth, -1);
}

// Full screen set on twice switches once: the second call neither restarts the countdown nor
// overwrites the windowed size with the full-screen one.
TEST_F(MainWindowTest, FullscreenTwiceSwitchesOnce) {
  SharedRunnerBlock* block = SharedBlock();
  int32_t& countdown = Graphics_FramePacing().displayResetCountdown;
  block->windowWidth = 640, block->windowHeight = 480;
  // Cleared first, so that finding it true below shows that the switch set it.
  Graphics_DisplayState().windowSizeChanged = false;
  MainWindow_SetFullscreen(true);
  EXPECT_EQ(block->fullScreen, 1);
  EXPECT_EQ(countdown, 10);
  EXPECT_TRUE(Graphics_DisplayState().windowSizeChanged);
  countdown = 0;
  // Gives the block a full-screen size. If the second call saved the size again, windowedWidth
  // would read 1920 and the way back to 640 x 480 would be lost.
  block->windowWidth = 1920, block->windowHeight = 1080;
  MainWindow_SetFullscreen(true);
  EXPECT_EQ(countdown, 0);
  EXPECT_EQ(block->windowedWidth, 640);
  EXPECT_EQ(block->windowedHeight, 480);
  MainWindow_SetFullscreen(false);
  EXPECT_EQ(block->fullScreen, 0);
  EXPECT_EQ(countdown, 10);
  EXPECT_EQ(block->windowedWidth, 640);
}

TEST_F(MainWindowTest, AltEnterOnlyWithTheOption) {
  for (bool option : {false, true}) {
    Options().altEnterFullscreen = option;
    Graphics_FramePacing().displayResetCountdown = 0;
    SharedBlock()->fullScreen = 0;
    Window_PushKey(SDL_SCANCODE_LALT, true, false);
    Frame();
    // Built by hand because Window_PushKey has no argument for the modifiers, and the shortcut
    // needs Alt on the Enter event itself.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    Frame();
    EXPECT_EQ(SharedBlock()->fullScreen, option ? 1 : 0) << option;
    // With the option on or off, Enter pressed with Alt does not reach the game as key 13.
    EXPECT_FALSE(S().keys.pressed[13]) << option;
    // Alt is let go before the next round, which presses it afresh.
    Window_PushKey(SDL_SCANCODE_LALT, false, false);
    Frame();
  }
  Options().altEnterFullscreen = true;
}

TEST_F(MainWindowTest, FitTable) {
  // The columns are the wanted size, the screen size, the height the frame takes, the flags and
  // the expected size. Bit 4 keeps the aspect and bit 14 means no border. With a frame of 30 on a
  // screen 1080 high, 1050 rows are left: a height of 1100 is cut to 1050, and with the aspect
  // kept the width becomes 800 * 1050 / 1100 = 763, rounded down. Sizes below 1 become 1.
  const struct {
    int32_t w, h, sw, sh, frame;
    uint32_t flags;
    int32_t ow, oh;
  } cases[] = {
      {800, 600, 1920, 1080, 30, 0, 800, 600},
      {2000, 1000, 1000, 2000, 30, 0, 1000, 1000},             // too wide: only the width is cut
      {2000, 1000, 1000, 2000, 30, 1u << 4, 1000, 500},        // keep the aspect
      {800, 1100, 1920, 1080, 30, 0, 800, 1050},               // too tall for the screen and frame
      {800, 1100, 1920, 1080, 30, 1u << 14, 800, 1080},        // borderless: no frame
      {800, 1100, 1920, 1080, 30, (1u << 4), 763, 1050},
      {0, -5, 1920, 1080, 30, 0, 1, 1},
      {100000, 100000, 0, 0, 0, 0, 16384, 16384},              // no screen known: only the limit
      {100000, 100000, 1920, 1080, 30, 1u << 4, 1050, 1050},
  };
  for (const auto& c : cases) {
    const WindowFit f = MainWindow_Fit(c.w, c.h, c.sw, c.sh, c.frame, c.flags);
    EXPECT_EQ(f.width, c.ow) << c.w << "x" << c.h << " " << c.flags;
    EXPECT_EQ(f.height, c.oh) << c.w << "x" << c.h << " " << c.flags;
  }
}

TEST_F(MainWindowTest, StylesCursorCaptionAndClose) {
  // Bit 6 chooses the bordered style over the fixed one and bit 14 the borderless one. For the
  // creation style, bit 0 or a true second argument gives full screen.
  EXPECT_EQ(MainWindow_Styles(0, false).styles[1], kStyleBorderedFixed);
  EXPECT_EQ(MainWindow_Styles(1u << 6, false).styles[1], kStyleBordered);
  EXPECT_EQ(MainWindow_Styles(1u << 6, false).creation, kStyleBordered);
  EXPECT_EQ(MainWindow_Styles(1u << 14, false).styles[3], kStyleBorderless);
  EXPECT_EQ(MainWindow_Styles(1u, false).creation, kStyleFullscreen);
  EXPECT_EQ(MainWindow_Styles(0, true).creation, kStyleFullscreen);
  SharedBlock()->firstWindow = 0;
  Gen8().windowFlags = 0;  // no cursor bit
  // Creation fails without a display, yet the cursor, caption, size and style are filled in before
  // it returns, and the checks below read those. An empty title gives the default caption.
  EXPECT_FALSE(MainWindow_Create(320, 240, ""));  // no display
  EXPECT_EQ(Graphics_DisplayState().cursor, -1);
  EXPECT_EQ(Graphics_DisplayState().caption, "Made with Loomcraft");
  EXPECT_EQ(SharedBlock()->windowWidth, 320u);
  EXPECT_EQ(SharedBlock()->windowedStyle, kStyleBorderedFixed);
  // Bit 5 shows the cursor, giving 0 in place of -1, and bit 0 starts in full screen.
  Gen8().windowFlags = (1u << 5) | 1u;
  MainWindow_Create(320, 240, "Game");
  EXPECT_EQ(Graphics_DisplayState().cursor, 0);
  EXPECT_EQ(SharedBlock()->fullScreen, 1);
  EXPECT_EQ(SharedBlock()->windowedWidth, 320);
  SharedBlock()->fullScreen = 0;
  Gen8() = Gen8Values{};
  ::Run().GameRunning = true;
  // GameRunning was set just before, so finding it false at the end shows that the close event
  // ended the game.
  testing::internal::CaptureStdout();
  Window_PushWindowEvent(int(WindowEventKind::Close), 0, 0);
  Win32_ProcessMessages();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "###game_end###254\n");
  EXPECT_FALSE(::Run().GameRunning);
}

// Offscreen the window hooks leave a new size to the drawing target alone: no window to place,
// no monitor to pick, the origin (0, 0).
TEST_F(MainWindowTest, GraphicsHooksWithoutAWindow) {
  // A copy, because creating the window installs its own hooks in the same global; the last line
  // puts the old ones back.
  const GraphicsWindowHooks saved = Graphics_WindowHooks();
  EXPECT_FALSE(MainWindow_Create(320, 240, ""));
  const GraphicsWindowHooks& h = Graphics_WindowHooks();
  ASSERT_TRUE(h.windowOrigin && h.placeWindow && h.monitorRect && h.primaryScreenSize);
  EXPECT_EQ(h.keepOnScreen, &Window_KeepOnScreen);  // its decision: Monitors.KeepOnScreen
  // The 7s make sure that the hook really writes the origin and does not just leave zeros alone.
  int x = 7, y = 7, rect[4];
  EXPECT_TRUE(h.windowOrigin(&x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_FALSE(h.monitorRect(rect));
  GraphicsDeviceGlobals& g = Graphics_Device();
  // g refers to the live device values and before is a copy of them, so the sizes forced here can
  // be undone.
  const GraphicsDeviceGlobals before = g;
  g.screenWidth = 320, g.screenHeight = 240;
  g.pendingWidth = 200, g.pendingHeight = 100;
  Window_ApplyPendingSize();
  EXPECT_EQ(g.screenWidth, 200);
  EXPECT_EQ(g.screenHeight, 100);
  g = before;
  Graphics_SetWindowHooks(saved);
}

// Two monitors side by side, the second taller region starting at x 1920.
const int32_t kMonitors[] = {0, 0, 1920, 1080, 1920, 0, 3200, 1024};

// Each monitor is left, top, right, bottom, with right and bottom just outside it. The pick
// compares visible areas: 1800 to 2000 shows 120 columns on the first and 80 on the second, 1860
// to 1980 shows 60 on each, and a tie goes to the lower index. A rectangle that no monitor shows
// gives -1 unless the nearest is asked for.
TEST(Monitors, RecordsAndPick) {
  const struct {
    double q[4];
    bool nearest;
    int32_t pick;
  } cases[] = {
      {{1800, 100, 2000, 300}, false, 0},   // the larger part wins
      {{1860, 100, 1980, 300}, false, 0},   // equal parts: the first
      {{1900, 100, 2100, 300}, false, 1},
      {{4000, 0, 4100, 100}, false, -1},
      {{4000, 0, 4100, 100}, true, 1},
      {{-500, 2000, -400, 2100}, true, 0},  // below and left of the first
      {{1920, 1000, 1930, 1030}, false, 1}, // touching the first at its edge shows none of it
  };
  for (const auto& c : cases) {
    MonitorRecord r[2];
    Window_MonitorRecords(kMonitors, 2, c.q, r);
    EXPECT_EQ(Window_PickMonitor(2, r, c.q, c.nearest), c.pick) << c.q[0] << "," << c.q[1];
  }
  const double q[4] = {1800, 100, 2000, 300};
  MonitorRecord r[2];
  Window_MonitorRecords(kMonitors, 2, q, r);
  // The first four values are the part of the rectangle that the monitor shows, the last four the
  // monitor itself.
  const double want[2][8] = {{1800, 100, 1920, 300, 0, 0, 1920, 1080}, {1920, 100, 2000, 300, 1920, 0, 3200, 1024}};
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(r[i].visible[k], want[i][k]) << i << " " << k;
      EXPECT_EQ(r[i].monitor[k], want[i][k + 4]) << i << " " << k;
    }
  }
  const double away[4] = {4000, 0, 4100, 100};
  // r still holds the records of the call before, so the zeros show that a monitor with nothing
  // visible has its rectangle cleared.
  Window_MonitorRecords(kMonitors, 2, away, r);
  for (double v : r[1].visible) EXPECT_EQ(v, 0);
  // With no monitors there is no nearest one either.
  EXPECT_EQ(Window_PickMonitor(0, r, away, true), -1);
}

// A window moves only when no part of it shows, and then just far enough to fit: x 4000 with width
// 100 becomes 3200 - 100 = 3100, and y 2000 with height 50 becomes 1080 - 50 = 1030. Sharing an
// edge does not count as showing. In the last row x + width passes INT32_MAX, so the sum needs a
// wider type.
TEST(Monitors, KeepOnScreen) {
  const struct {
    int32_t x, y, w, h;
    bool moves;
    int32_t nx, ny;
  } cases[] = {
      {4000, 0, 100, 100, true, 3100, 0},
      {3200, 500, 100, 100, true, 3100, 500},    // its left edge on the monitor's right edge
      {-300, -300, 100, 100, true, 0, 0},
      {-100, 500, 100, 100, true, 0, 500},       // touching the left edge
      {100, 2000, 200, 50, true, 100, 1030},
      {1800, 100, 400, 300, false, 0, 0},        // partly shown: stays
      {INT32_MAX - 10, 0, 100, 100, true, 3100, 0},
  };
  for (const auto& c : cases) {
    int32_t nx = 0, ny = 0;
    EXPECT_EQ(Window_KeepOnScreenPosition(kMonitors, 2, c.x, c.y, c.w, c.h, &nx, &ny), c.moves) << c.x << "," << c.y;
    EXPECT_EQ(nx, c.nx) << c.x << "," << c.y;
    EXPECT_EQ(ny, c.ny) << c.x << "," << c.y;
  }
  // With no monitors the function returns false and leaves the outputs as they were.
  int32_t nx = 7, ny = 7;
  EXPECT_FALSE(Window_KeepOnScreenPosition(kMonitors, 0, 4000, 0, 100, 100, &nx, &ny));
  EXPECT_EQ(nx, 7);
}

}  // namespace
