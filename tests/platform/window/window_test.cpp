/*
 * Tests the window layer without a display. The fixture removes the display variables, starts only
 * the event side and empties the queue, so each test sees just the events it caused. Events enter
 * through SDL_PushEvent or the layer's own push functions and come out of Window_PumpEvents, which
 * returns true when a quit or close stopped it and false once the queue ran dry. The clipboard
 * test alone starts SDL video, on the offscreen driver.
 */
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

#include "platform/window/window.h"

namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(Window_InitEvents());
    // True means the pump stopped at a quit or close with events possibly left behind, so it is
    // called until it returns false.
    while (Window_PumpEvents(nullptr, nullptr)) {
    }
  }
  void TearDown() override { Window_Shutdown(); }
};

// Queues a raw SDL event. Window events carry the size 320 by 200, which the resize check reads
// back. SDL copies the event, so a local variable will do.
void Push(Uint32 type, Uint8 windowEvent = 0) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_WINDOWEVENT) {
    e.window.event = windowEvent;
    e.window.data1 = 320;
    e.window.data2 = 200;
  }
  SDL_PushEvent(&e);
}

TEST_F(WindowTest, NoDisplayNoWindow) {
  EXPECT_FALSE(Window_DisplayNamed());
  EXPECT_FALSE(Window_Create(640, 480, "Game"));
  EXPECT_FALSE(Window_Exists());
  EXPECT_EQ(Window_GetClientWidth(), 0);
  // Calls that need a window must do no harm when there is none.
  Window_SetCaption("ignored");
  Window_Destroy();
}

TEST_F(WindowTest, QuitAndCloseStopThePumpLeavingLaterEventsQueued) {
  struct Case {
    Uint32 type;
    Uint8 window;
    WindowEventKind kind;
  } cases[] = {{SDL_QUIT, 0, WindowEventKind::Quit},
               {SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE, WindowEventKind::Close}};
  for (const Case& c : cases) {
    // The resize stands before the stopping event and must be delivered; the two user events stand
    // behind it and must stay queued, hence the pending count of 2.
    Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_SIZE_CHANGED);
    Push(c.type, c.window);
    Push(SDL_USEREVENT);
    Push(SDL_USEREVENT);
    std::vector<WindowEvent> seen;
    // The callback is a plain function pointer, so the lambda captures nothing and gets the vector
    // through ctx.
    EXPECT_TRUE(Window_PumpEvents(
        [](const WindowEvent& e, void* ctx) { static_cast<std::vector<WindowEvent>*>(ctx)->push_back(e); },
        &seen));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, WindowEventKind::Resize);
    EXPECT_EQ(seen[0].a, 320);
    EXPECT_EQ(seen[1].kind, c.kind);
    EXPECT_EQ(Window_PendingEvents(), 2);
    EXPECT_FALSE(Window_PumpEvents(nullptr, nullptr));  // the rest, then empty
    EXPECT_EQ(Window_PendingEvents(), 0);
  }
}

TEST_F(WindowTest, PostQuit) {
  Window_PostQuit();
  // The posted quit stops the pump once and is used up, so the second call finds nothing.
  EXPECT_TRUE(Window_PumpEvents(nullptr, nullptr));
  EXPECT_FALSE(Window_PumpEvents(nullptr, nullptr));
}

// A pure lookup, so it does without the fixture. Several constants share a slot, as 0 and -2 do,
// and -1 as a result means there is none. INT32_MIN has no positive counterpart: a lookup that
// negated it would overflow.
TEST(WindowCursor, ConstantsToSlots) {
  const struct {
    int constant, slot;
  } cases[] = {{0, 0},   {-2, 0},   {-1, 1},   {-5, 1},   {-3, 2},   {-4, 3},   {-6, 4},   {-7, 5},
               {-8, 6},  {-9, 7},   {-10, 8},  {-11, 9},  {-12, 10}, {-21, 10}, {-13, 11}, {-18, 11},
               {-19, 12}, {-22, 14}, {-20, -1}, {3, -1},   {-23, -1}, {INT32_MIN, -1}};
  for (const auto& c : cases) EXPECT_EQ(Window_CursorSlot(c.constant, false), c.slot) << c.constant;
  // A locked mouse hides the cursor whatever the constant.
  for (int constant : {0, -3, -20, 3}) EXPECT_EQ(Window_CursorSlot(constant, true), 1) << constant;
}

TEST_F(WindowTest, InjectedKeysReachOurQueueAsTheirCodes) {
  for (int32_t vk : {0, 255, -1}) Window_PushVirtualKey(vk, true);  // nothing queued
  Window_PushVirtualKey(65, true);
  Window_PushVirtualKey(0x90, true);
  Window_PushVirtualKey(13, true);
  Window_PushVirtualKey(65, false);
  std::vector<WindowEvent> seen;
  EXPECT_FALSE(Window_PumpEvents(
      [](const WindowEvent& e, void* ctx) { static_cast<std::vector<WindowEvent>*>(ctx)->push_back(e); }, &seen));
  // Four accepted pushes give five events, because code 13 adds a Char right after its KeyDown.
  // None of them stops the pump, which therefore returns false.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].kind, WindowEventKind::KeyDown);
  EXPECT_EQ(seen[0].a, 65);
  EXPECT_EQ(seen[1].a, 0x90);
  EXPECT_EQ(seen[2].a, 13);
  EXPECT_EQ(seen[3].kind, WindowEventKind::Char);  // Enter types its character as a real key does
  EXPECT_EQ(seen[4].kind, WindowEventKind::KeyUp);
  EXPECT_EQ(seen[4].a, 65);
}

TEST_F(WindowTest, NumLockIsTheKeyboardState) {
  Window_SetNumLock(true);
  EXPECT_TRUE(Window_NumLockOn());
  Window_SetNumLock(false);
  EXPECT_FALSE(Window_NumLockOn());
}

TEST_F(WindowTest, WithoutVideoClipboardAndDensityAnswerNothing) {
  Window_SetClipboardText("x");
  EXPECT_FALSE(Window_ClipboardHasText());
  EXPECT_EQ(Window_GetClipboardText(), "");
  float x = 1, y = 1;
  EXPECT_FALSE(Window_GetDpiXY(&x, &y));
  Window_SetTextInput(false);
  EXPECT_FALSE(Window_TextInputActive());
}

// SDL's offscreen video keeps its own clipboard: enough to see that text makes the round trip.
TEST_F(WindowTest, ClipboardRoundTripOnOffscreenVideo) {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  // SDL picks the driver during this call, so the variable is needed only around it and is removed
  // before other tests run.
  const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  ::unsetenv("SDL_VIDEODRIVER");
  if (!video) GTEST_SKIP() << "no offscreen video driver: " << SDL_GetError();
  // Holds UTF-8 sequences of two, three and four bytes.
  const char* text = "gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80";
  Window_SetClipboardText(text);
  EXPECT_TRUE(Window_ClipboardHasText());
  EXPECT_EQ(Window_GetClipboardText(), text);
  // Bytes that are no UTF-8 come back as U+FFFD, the rest unchanged.
  Window_SetClipboardText("a\xff\xc3(b\xed\xa0\x80");
  // One replacement for each bad byte: FF, then C3, whose follower "(" is no continuation and
  // survives, then the three bytes of an encoded surrogate. That makes five.
  EXPECT_EQ(Window_GetClipboardText(), "a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  Window_SetClipboardText("");
  EXPECT_FALSE(Window_ClipboardHasText());
  EXPECT_EQ(Window_GetClipboardText(), "");
  Window_SetTextInput(false);
  EXPECT_FALSE(Window_TextInputActive());
  Window_SetTextInput(true);
  EXPECT_TRUE(Window_TextInputActive());
  // Only EXPECT checks stand above, so this line is reached even after a failure and later tests
  // again run without video.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
