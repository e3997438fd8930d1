// The overlay's ImGui back-ends: the platform side feeds ImGui the back-buffer size, the frame time
// and the runner's own keyboard and mouse state; the renderer side turns ImGui's draw lists into
// textured triangles of the engine's batcher (one flush and scissor per clip change) and keeps
// the font atlas as an engine texture. ImGui texture ids are GRTexture pointers.
//
// ImGui 1.86 has no key-event queue: keys reach it through io.KeysDown indexed by virtual-key
// code, with io.KeyMap naming the few keys ImGui itself reads. DebugOverlay_MapVirtualKey keeps
// the full translation to key names for the callers that want them.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct ImDrawData;
struct ImDrawVert;
struct ImGuiIO;
struct VertexTextured;

// Key names of the overlay's translation table (ImGui's later named keys).
enum class OverlayKey : int32_t {
  None = 0,
  Tab, LeftArrow, RightArrow, UpArrow, DownArrow, PageUp, PageDown, Home, End, Insert, Delete,
  Backspace, Space, Enter, Escape, LeftCtrl, LeftShift, LeftAlt, LeftSuper, RightCtrl, RightShift,
  RightAlt, RightSuper,
  Key0, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Apostrophe, Comma, Minus, Period, Slash, Semicolon, Equal, LeftBracket, Backslash, RightBracket,
  GraveAccent, PrintScreen, Pause,
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadDecimal, KeypadDivide, KeypadMultiply, KeypadSubtract, KeypadAdd,
};
OverlayKey DebugOverlay_MapVirtualKey(int vk);

// Index of io.KeysDown that stands for the keypad's Enter (the virtual keys share 13 with Enter).
inline constexpr int kOverlayKeypadEnterIndex = 256;

// One frame's input as the platform side reads it.
struct OverlayFrameInput {
  int32_t backBufferWidth = 0, backBufferHeight = 0;
  float scale = 1.0f;
  int64_t deltaMicros = 0;  // the previous frame's duration
  const uint8_t* keysDown = nullptr;  // 256 bytes by virtual-key code; null: no keyboard
  int32_t mouseX = 0, mouseY = 0;     // window pixels
  bool mouseDown[3] = {};             // left, right, middle
  float wheel = 0, wheelH = 0;        // notches
};
// Writes one frame's input into ImGui's io.
void DebugOverlay_FeedInput(ImGuiIO& io, const OverlayFrameInput& in);

// Names, back-end flags and renderer data (the current context).
void DebugOverlay_PlatformInit();
void DebugOverlay_RendererInit();
// Reads the runner's input state, back-buffer size and frame time, then DebugOverlay_FeedInput.
void DebugOverlay_PlatformNewFrame();
// Builds the atlas and makes it an engine texture (null on failure; retried next frame).
bool DebugOverlay_CreateFontTexture();
bool DebugOverlay_HasFontTexture();
// Frees the font texture and clears the atlas's texture id (the atlas is about to change).
void DebugOverlay_DestroyFontTexture();
void DebugOverlay_SetupRenderState();
// Nothing is drawn for null data or a zero-sized display.
void DebugOverlay_RenderDrawData(ImDrawData* data);

// Expands one command's indexed triangles into batch vertices at the framebuffer scale (the
// renderer's inner loop, split out so it can write any buffer).
void DebugOverlay_ExpandCommand(const ImDrawVert* vertices, const uint16_t* indices, uint32_t count,
                                float scaleX, float scaleY, VertexTextured* out);
