// Keyboard, mouse and touch state: the window-side rules, the latch, the mouse lock, the virtual
// keys and the clears.
#include "input/input_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Feeds synthetic key, mouse, touch and pause events into the input module and checks the state it
// publishes through IO_State(). Events arrive through the IO_On* calls, and Pass() then plays one
// frame, after which the tests read the down, pressed and released tables. That state is global,
// so the fixture resets it and the hooks around each test. Some calls, such as setting the text or
// clearing a button, are checked without a pass because they must act at once.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IO_SetHooks(InputHooks{});
    IO_Init();
    IO_Reset();
  }
  void TearDown() override {
    IO_Quit();
    IO_Reset();
    IO_SetHooks(InputHooks{});
  }
  // Plays one frame. Old edges are cleared before the latch, so the edges a pass sets stay
  // readable until the next pass wipes them.
  static void Pass() {
    IO_SnapshotPointers();
    IO_ClearEdges();
    IO_LatchFrame();
    IO_UpdateMouseDelta();
    IO_UpdateVirtualKeys();
    IO_UpdatePause();
  }
  static const InputState& S() { return IO_State(); }
  // The buffer holds the longest text set here: 1024 characters at up to four UTF-8 bytes each,
  // plus the terminator, is 4097 bytes.
  static std::string Text() {
    char buf[8192];
    IO_KeyboardStringUtf8(buf, sizeof buf);
    return buf;
  }
};

TEST_F(InputTest, ModifierSidesAndIgnoredKeys) {
  // One window key must move two entries together, the general code and the code of one side,
  // while the opposite side stays up.
  struct Case {
    int32_t vk;
    bool right;
    int32_t downs[2];
    int32_t up;  // a side code that stays up
  } cases[] = {
      {0x12, true, {0x12, 0xA5}, 0xA4},
      {0x12, false, {0x12, 0xA4}, 0xA5},
      {0x11, false, {0x11, 0xA2}, 0xA3},
      {0x11, true, {0x11, 0xA3}, 0xA2},
      {0x10, false, {0x10, 0xA0}, 0xA1},  // Shift's side comes from the physical state
      {0x10, true, {0x10, 0xA1}, 0xA0},
  };
  for (const Case& c : cases) {
    IO_Reset();
    IO_OnWindowKey(c.vk, true, false, c.right);
    Pass();
    for (int32_t k : c.downs) EXPECT_TRUE(S().keys.down[k]) << c.vk << " " << k;
    EXPECT_FALSE(S().keys.down[c.up]) << c.vk;
    IO_OnWindowKey(c.vk, false, false, c.right);
    Pass();
    for (int32_t k : c.downs) {
      EXPECT_FALSE(S().keys.down[k]) << c.vk << " " << k;
      EXPECT_TRUE(S().keys.released[k]) << c.vk << " " << k;
    }
  }
  IO_Reset();
  IO_OnWindowKey(0xE5, true, false, false);
  IO_OnWindowKey(0xF2, true, false, false);
  Pass();
  EXPECT_FALSE(S().keys.down[0xE5]);
  EXPECT_FALSE(S().keys.down[0xF2]);
}

TEST_F(InputTest, RepeatsPreviousKeyAndEdgesBetweenFrames) {
  IO_OnKeyDown(65, false);
  Pass();
  EXPECT_TRUE(S().keys.pressed[65]);
  IO_OnKeyDown(65, true);  // auto-repeat
  IO_OnKeyDown(65, false);  // already down: no second press either
  Pass();
  EXPECT_FALSE(S().keys.pressed[65]);
  EXPECT_TRUE(S().keys.down[65]);
  IO_OnKeyDown(66, false);
  Pass();
  EXPECT_EQ(S().keys.key, 66);
  IO_OnKeyUp(66);  // the previous key is still held: it is current again
  Pass();
  EXPECT_EQ(S().keys.key, 65);
  // lastKey stays on the latest press, 66, even though the current key has fallen back to 65.
  EXPECT_EQ(S().keys.lastKey, 66);
  IO_OnKeyUp(65);
  Pass();
  EXPECT_EQ(S().keys.key, 0);
  // Pressed and released between two frames: both edges, not down.
  IO_OnKeyDown(70, false);
  IO_OnKeyUp(70);
  Pass();
  EXPECT_TRUE(S().keys.pressed[70]);
  EXPECT_TRUE(S().keys.released[70]);
  EXPECT_FALSE(S().keys.down[70]);
  Pass();
  EXPECT_FALSE(S().keys.pressed[70] || S().keys.released[70]);
}

TEST_F(InputTest, KeyMapAndCodesOutOfRange) {
  // The map applies before anything is recorded: a press of 65 shows up as 66 in the tables, in
  // key and in lastKey, and 65 itself stays up.
  IO_State().keyMap[65] = 66;
  IO_OnKeyDown(65, false);
  Pass();
  EXPECT_TRUE(S().keys.down[66]);
  EXPECT_TRUE(S().keys.pressed[66]);
  EXPECT_FALSE(S().keys.down[65]);
  EXPECT_EQ(S().keys.key, 66);
  EXPECT_EQ(S().keys.lastKey, 66);
  // A map entry may point outside the key table. The event must then vanish, so the whole table is
  // scanned for a stray press.
  for (int32_t bad : {300, -1}) {
    IO_Reset();
    IO_State().keyMap[65] = bad;
    IO_OnKeyDown(65, false);
    IO_OnKeyUp(65);
    Pass();
    for (int32_t k = 0; k < kInputKeys; ++k) EXPECT_FALSE(S().keys.pressed[k]) << bad << " " << k;
  }
  // Raw codes beyond either end of the table are dropped rather than used as an index, so the
  // current key stays 0.
  for (int32_t code : {256, 1000, -1, -1000}) {
    IO_OnKeyDown(code, false);
    IO_OnKeyUp(code);
  }
  Pass();
  EXPECT_EQ(S().keys.key, 0);
}

TEST_F(InputTest, TypedText) {
  IO_OnChar(8);  // backspace on an empty text
  EXPECT_EQ(S().textLength, 0);
  for (uint32_t c : {uint32_t('h'), 0xE9u, 7u, 27u}) IO_OnChar(c);
  Pass();
  EXPECT_EQ(Text(), "h\xC3\xA9");
  EXPECT_EQ(S().keys.lastChar, 27u);  // control characters only change the last character
  // Backspace removes a whole character: both UTF-8 bytes of 0xE9 go in one step.
  IO_OnChar(8);
  Pass();
  EXPECT_EQ(Text(), "h");
  // Starts at 1 because the text already holds "h"; the loop then fills it exactly to the limit.
  for (int32_t i = 1; i < kKeyboardStringMax; ++i) IO_OnChar('a' + (i % 26));
  EXPECT_EQ(S().textLength, kKeyboardStringMax);
  IO_OnChar('Z');  // the full text restarts with its last character
  Pass();
  EXPECT_EQ(S().textLength, 2);
  // 1022 % 26 is 8, so the expected text is "iZ".
  EXPECT_EQ(Text(), std::string(1, char('a' + (1022 % 26))) + "Z");
}

TEST_F(InputTest, SetKeyboardStringDecodesWithChecks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"h\xC3\xA9", "h\xC3\xA9"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},  // a sequence cut by the terminator: one replacement
      {"\xF0", "\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The text is read both before and after a pass. A setter that changed only the published text
    // would lose it at the next latch.
    IO_SetKeyboardString(c.in);
    EXPECT_EQ(Text(), c.out) << c.in;
    Pass();  // the incoming copy holds the same text
    EXPECT_EQ(Text(), c.out) << c.in;
  }
  IO_SetKeyboardString(nullptr);
  EXPECT_EQ(S().textLength, 0);
  // Overlong text is cut to 1024 characters, with the zero terminator at index 1024, so the array
  // needs one entry more than that.
  const std::string big(5000, 'x');
  IO_SetKeyboardString(big.c_str());
  EXPECT_EQ(S().textLength, 1024);
  EXPECT_EQ(S().keys.text[1024], 0u);
}

TEST_F(InputTest, MouseButtonsWheelAndDevices) {
  IO_OnMouseMove(10, 20);
  IO_OnMouseDown(1, 10, 20);
  IO_OnMouseUp(1, 10, 20);  // the release clears the press of the same frame
  Pass();
  // Buttons differ from keys here: a key tapped between two frames reports both edges, a mouse
  // button only the release.
  EXPECT_FALSE(S().pressed[0][0]);
  EXPECT_TRUE(S().released[0][0]);
  EXPECT_EQ(S().mouseX, 10);
  // Events number buttons from 1 and the tables from 0, so button 2 lands in [0][1]. Buttons 9 and
  // 0 don't exist and must not replace button[0].
  IO_OnMouseDown(2, 0, 0);
  IO_OnMouseDown(9, 0, 0);
  IO_OnMouseDown(0, 0, 0);
  Pass();
  EXPECT_TRUE(S().pressed[0][1]);
  EXPECT_EQ(S().button[0], 2);
  IO_OnWheel(2.0f, 0);
  Pass();
  EXPECT_TRUE(S().wheelUp[0]);
  EXPECT_FALSE(S().wheelDown[0]);
  EXPECT_FLOAT_EQ(S().wheel, 2.0f);
  // Neither zero nor NaN is a direction, so no wheel edge is set and the earlier wheelUp ends.
  IO_OnWheel(0, 0);
  IO_OnWheel(NAN, NAN);
  Pass();
  EXPECT_FALSE(S().wheelUp[0]);
  // Touch contacts: ten devices, then entries without a device, then nothing free.
  IO_Reset();
  for (int32_t i = 0; i < kPointerEntries; ++i) EXPECT_TRUE(IO_OnPointerDown(100 + i, i, 2 * i)) << i;
  EXPECT_FALSE(IO_OnPointerDown(999, 0, 0));  // the 129th contact
  EXPECT_EQ(S().pointers[10].id, 110);
  Pass();
  // Contacts 100 to 109 took devices 0 to 9 in order, so contact 109, put down at x = 9, is found
  // in deviceX[9].
  for (int32_t d = 0; d < kInputDevices; ++d) EXPECT_TRUE(S().pressed[d][0]) << d;
  EXPECT_EQ(S().deviceX[9], 9);
  EXPECT_TRUE(IO_OnPointerMove(104, 50, 60));
  EXPECT_FALSE(IO_OnPointerMove(7, 0, 0));
  EXPECT_TRUE(IO_OnPointerUp(104, 50, 60));
  // The first release already ended contact 104, so a second one finds no match even before the
  // next pass.
  EXPECT_FALSE(IO_OnPointerUp(104, 50, 60));
  Pass();
  EXPECT_TRUE(S().released[4][0]);
  EXPECT_EQ(S().deviceX[4], 50);
  IO_ReleaseTouches();
  Pass();
  EXPECT_FALSE(S().down[5][0]);
  for (const PointerEntry& p : S().pointers) EXPECT_GE(p.state, 0);
}

TEST_F(InputTest, MouseLockSkipsTenPassesThenReportsTheOffset) {
  // Static so that the lambdas can count without a capture; set to 0 again because it outlives a
  // single run of the test.
  static int32_t warps = 0;
  warps = 0;
  InputHooks hooks;
  hooks.clientSize = [](int32_t* w, int32_t* h) { *w = 200, *h = 100; };
  hooks.warpMouse = [](int32_t x, int32_t y) {
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    ++warps;
  };
  IO_SetHooks(hooks);
  IO_OnMouseMove(130, 40);
  Pass();
  // Without the lock the delta is measured from the previous position, 0 after the reset.
  EXPECT_EQ(S().deltaX, 130);
  IO_SetMouseLock(true);
  for (int i = 0; i < 10; ++i) {
    Pass();
    EXPECT_EQ(S().deltaX, 0) << i;
    EXPECT_EQ(S().deltaY, 0) << i;
  }
  Pass();
  // With the lock on, the offset is taken from the centre of the 200 x 100 client area: 130 - 100
  // = 30 and 40 - 50 = -10.
  EXPECT_EQ(S().deltaX, 30);
  EXPECT_EQ(S().deltaY, -10);
  // Matches the eleven locked passes: ten silent ones and the one that reports.
  EXPECT_EQ(warps, 11);
}

TEST_F(InputTest, PauseEventHoldsOneFrame) {
  IO_RequestPause();
  // Capture starts after the request, so both messages must come from the passes; the third pass
  // has to print nothing.
  testing::internal::CaptureStdout();
  Pass();
  EXPECT_TRUE(IO_IsPaused());
  Pass();
  EXPECT_FALSE(IO_IsPaused());
  Pass();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Pause event has been registered for this frame\nPause event has been unregistered\n");
}

TEST_F(InputTest, VirtualKeys) {
  IO_Init();
  VirtualKey* keys = IO_State().virtualKeys;
  ASSERT_NE(keys, nullptr);
  keys[0] = VirtualKey{kVirtualKeyInUse, 0, 0, 0, 100, 100, 100, 100, {}, 0, 1};    // mouse button 1
  keys[1] = VirtualKey{kVirtualKeyInUse, 1, 0, 0, 100, 100, 100, 100, {}, 65, 0};   // key A
  keys[32] = VirtualKey{kVirtualKeyInUse, 32, 0, 0, 100, 100, 100, 100, {}, 66, 0};  // beyond the mask
  // All three keys cover the same 100 x 100 area, so this one touch lies inside each of them and
  // only the slot number tells them apart.
  IO_OnPointerDown(5, 10, 10);
  Pass();
  EXPECT_TRUE(S().pressed[0][0]);
  EXPECT_TRUE(S().keys.pressed[65]);
  EXPECT_TRUE(S().keys.down[65]);
  EXPECT_FALSE(S().keys.down[66]);
  // The touch is still held, so the second pass keeps the keys down but must not repeat the press.
  Pass();
  EXPECT_FALSE(S().pressed[0][0]);
  EXPECT_TRUE(S().down[0][0]);
  EXPECT_FALSE(S().keys.pressed[65]);
  IO_OnPointerUp(5, 10, 10);
  Pass();
  EXPECT_TRUE(S().released[0][0]);
  EXPECT_TRUE(S().keys.released[65]);
  EXPECT_FALSE(S().keys.down[65]);
  // A GUI transform that puts the touch outside: nothing is held.
  InputHooks hooks;
  // Moves the touch from x = 10 to 1010, well past the key's right edge at 100.
  hooks.windowToGui = [](float x, float y, float* gx, float* gy) { *gx = x + 1000, *gy = y; };
  IO_SetHooks(hooks);
  IO_OnPointerDown(6, 10, 10);
  Pass();
  EXPECT_FALSE(S().keys.down[65]);
  // A transform can yield NaN; such a point must count as outside every key.
  hooks.windowToGui = [](float, float, float* gx, float* gy) { *gx = NAN, *gy = NAN; };
  IO_SetHooks(hooks);
  Pass();
  EXPECT_FALSE(S().keys.down[65]);
}

TEST_F(InputTest, ShownVirtualKeyQuadsWithLetterbox) {
  IO_Init();
  IO_State().virtualKeys[3] = VirtualKey{kVirtualKeyInUse | kVirtualKeyShown, 3, 0, 0, 160, 120, 160, 120, {}, 65, 0};
  float ox = 0, oy = 0;
  // The scale is the smaller of 800/320 = 2.5 and 800/240 = 3.33. The picture is 600 high, which
  // leaves bars of (800 - 600) / 2 = 100.
  IO_LetterboxOffsets(800, 800, 320, 240, &ox, &oy);
  EXPECT_FLOAT_EQ(ox, 0);
  EXPECT_FLOAT_EQ(oy, 100);
  VirtualKeyQuad q[4];
  ASSERT_EQ(IO_VirtualKeyQuads(800, 800, 320, 240, ox, oy, q, 4), 1);
  // The 160 x 120 key scales by 2.5 to 400 x 300 and moves down by 100. The six corners form two
  // triangles that share a diagonal.
  const float xs[6] = {0, 400, 400, 400, 0, 0}, ys[6] = {100, 100, 400, 400, 400, 100};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(q[0].x[i], xs[i]) << i;
    EXPECT_FLOAT_EQ(q[0].y[i], ys[i]) << i;
  }
  // In use but not shown: the key gives no quad.
  IO_State().virtualKeys[3].flags = kVirtualKeyInUse;
  EXPECT_EQ(IO_VirtualKeyQuads(800, 800, 320, 240, ox, oy, q, 4), 0);
  EXPECT_EQ(IO_VirtualKeyQuads(0, 0, -1, -1, 0, 0, q, 4), 0);
}

TEST_F(InputTest, ClearsAndDirectChecks) {
  IO_OnWindowKey('A', true, false, false);
  IO_OnMouseDown(1, 0, 0);
  Pass();
  EXPECT_TRUE(IO_KeyCheckDirect('A'));
  // Code 1 is answered from mouse button 1, not from a keyboard key.
  EXPECT_TRUE(IO_KeyCheckDirect(1));
  EXPECT_FALSE(IO_KeyCheckDirect(300));
  // Clearing takes effect without a pass, and a button number outside the range is ignored.
  IO_ClearMouseButton(1);
  IO_ClearMouseButton(7);
  EXPECT_FALSE(S().down[0][0]);
  // The pass after the clear shows that the next latch doesn't bring 'A' back.
  IO_Clear();
  Pass();
  EXPECT_FALSE(S().keys.down['A']);
  IO_OnWindowKey('A', false, false, false);
  EXPECT_FALSE(IO_KeyCheckDirect(1));
  // A flood of events between two frames stays bounded.
  for (int i = 0; i < 10000; ++i) {
    // i % 300 also yields codes beyond the key table, and odd steps count as repeats.
    IO_OnKeyDown(i % 300, (i & 1) != 0);
    IO_OnChar(uint32_t(i));
    IO_OnMouseMove(i, -i);
  }
  Pass();
  EXPECT_LE(S().textLength, kKeyboardStringMax);
}

}  // namespace
