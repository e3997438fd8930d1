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
    while (Window_PumpEvents(nullptr, nullptr)) {
    }
  }
  void TearDown() override { Window_Shutdown(); }
};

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
    Push(SDL_WINDOWEVENT, SDL_WINDOWEVENT_SIZE_CHANGED);
    Push(c.type, c.window);
    Push(SDL_USEREVENT);
    Push(SDL_USEREVENT);
    std::vector<WindowEvent> seen;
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
  EXPECT_TRUE(Window_PumpEvents(nullptr, nullptr));
  EXPECT_FALSE(Window_PumpEvents(nullptr, nullptr));
}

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

}  // namespace
