/*
 * Gathers keyboard, mouse and touch events as they arrive and turns them into one stable picture
 * per frame. The window-side handlers write only to the incoming side (inKeys, inMouse, pointers,
 * touchNow), and IO_LatchFrame copies that to the side the game reads and then empties the
 * incoming edges. The edge arrays hold presses and releases and must be emptied by IO_ClearEdges
 * before the latch, which merges into them. IO_UpdateMouseDelta and IO_UpdateVirtualKeys build on
 * latched values, so they belong after it. Everything works on one shared state object without
 * locking, so the calls have to come from one thread.
 */
#include "input/input_state.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/log_console.h"
#include "core/text_utils.h"
#include "input/gamepad/gamepad.h"
#include "input/input_replay.h"

namespace {

// Hooks, the table's owner and the release callback sit outside InputState so that the memset in
// IO_Reset cannot wipe them. state.virtualKeys is a plain pointer into the table owned here.
struct Input {
  InputState state;
  InputHooks hooks;
  std::unique_ptr<VirtualKey[]> virtualKeys;
  void (*releaseSynthesised)(int32_t key) = nullptr;
};

// Built on first use and never deleted, so the reference stays valid even while other static
// objects are being destroyed.
Input& I() {
  static Input* input = [] {
    auto* in = new Input;
    std::memset(static_cast<void*>(&in->state), 0, sizeof in->state);  // plain data throughout
    // The map starts as identity; left at zero, every key would be reported as code 0.
    for (int32_t k = 0; k < kInputKeys; ++k) in->state.keyMap[k] = k;
    // The memset above also wiped the member defaults of the entries, so they are assigned again.
    for (PointerEntry& p : in->state.pointers) p = PointerEntry{};
    in->state.resync = 1;
    return in;
  }();
  return *input;
}

InputState& S() { return I().state; }

// A reported code and its mapping: both must be key codes (a negative map drops the key).
int32_t MapKey(int32_t code) {
  if (code < 0 || code >= kInputKeys) return -1;
  const int32_t m = S().keyMap[code];
  // The unsigned comparison rejects negatives as well: -1 becomes 4294967295, which is beyond the
  // table.
  return uint32_t(m) < uint32_t(kInputKeys) ? m : -1;
}

// Buttons are numbered from 1, while the arrays are indexed with b - 1.
bool ButtonInRange(int32_t b) { return b >= 1 && b <= kInputButtons; }

// Pointer ids are compared as 16 bits.
bool SameId(int32_t a, int32_t b) { return uint16_t(a) == uint16_t(b); }

// Text changed on the game side must also reach the incoming side, or the next latch would copy
// the old typed text back over it.
void MirrorText() {
  InputState& s = S();
  std::memcpy(s.inKeys.text, s.keys.text, sizeof s.keys.text);
}

}  // namespace

InputState& IO_State() { return S(); }

void IO_SetHooks(const InputHooks& hooks) { I().hooks = hooks; }
const InputHooks& IO_Hooks() { return I().hooks; }

// ---- window side

void IO_OnKeyDown(int32_t key, bool repeat) {
  const int32_t m = MapKey(key);
  if (m < 0) return;
  InputState& s = S();
  // Remembered so that IO_OnKeyUp can fall back to this key when the newer one is let go.
  s.inPreviousKey = s.inKeys.key;
  s.inKeys.lastKey = m;
  s.inKeys.key = m;
  // Tests the old down state, so it has to run before the next line sets it. Auto-repeat and a
  // second down without an up give no new press.
  if (!s.inKeys.down[m] && !repeat) s.inKeys.pressed[m] = 1;
  s.inKeys.down[m] = 1;
}

void IO_OnKeyUp(int32_t key) {
  const int32_t m = MapKey(key);
  if (m < 0) return;
  InputState& s = S();
  // Releasing the current key hands "current" back to the previous one if that is still held. Hold
  // 65, press 66, release 66: key becomes 65 again. Had 65 been released first, key would become
  // 0.
  if (m == s.inKeys.key) {
    const int32_t prev = s.inPreviousKey;
    const bool prevDown = uint32_t(prev) < uint32_t(kInputKeys) && s.inKeys.down[prev];
    s.inKeys.key = (prevDown && prev != m) ? prev : 0;
  }
  // A key-up for a key that was not down, for example one pressed before a clear, produces no
  // release edge.
  if (s.inKeys.down[m]) {
    s.inKeys.down[m] = 0;
    s.inKeys.released[m] = 1;
  }
}

void IO_OnChar(uint32_t c) {
  InputState& s = S();
  if (I().hooks.overlayChar) I().hooks.overlayChar(c);
  s.inKeys.lastChar = c;
  uint32_t* text = s.inKeys.text;
  // When the text is full it starts again with only its last character, which keeps the write and
  // the terminator below within the array.
  if (s.textLength >= kKeyboardStringMax) {
    const uint32_t last = text[s.textLength - 1];
    std::memset(text, 0, sizeof s.inKeys.text);
    text[0] = last;
    s.textLength = 1;
  }
  // Code 8 removes the last character. Other codes below 32 are not added to the text, though
  // lastChar and the overlay hook have already received them.
  if (c == 8) {
    if (s.textLength > 0) --s.textLength;
  } else if (c >= 32) {
    text[s.textLength++] = c;
  }
  text[s.textLength] = 0;
}

void IO_OnMouseDown(int32_t b, int32_t x, int32_t y) {
  if (!ButtonInRange(b)) return;
  InputState& s = S();
  IncomingMouse& m = s.inMouse;
  m.lastButton = b;
  m.button = b;
  if (!m.down[b - 1]) m.pressed[b - 1] = 1;
  m.down[b - 1] = 1;
  // Button 1 doubles as a touch: it takes the first free pointer entry under id 0, which is how
  // the latch recognises the mouse.
  if (b != 1) return;
  for (int32_t i = 0; i < kInputDevices; ++i) {
    PointerEntry& p = s.pointers[i];
    // A negative state marks an entry as in use.
    if (p.state < 0) continue;
    p = PointerEntry{kPointerPressed, x, y, 0, 0};
    s.touchNow[i] = 1;
    return;
  }
}

void IO_OnMouseUp(int32_t b, int32_t x, int32_t y) {
  if (!ButtonInRange(b)) return;
  InputState& s = S();
  IncomingMouse& m = s.inMouse;
  m.button = 0;
  m.down[b - 1] = 0;
  m.pressed[b - 1] = 0;
  m.released[b - 1] = 1;
  if (b != 1) return;
  for (int32_t i = 0; i < kInputDevices; ++i) {
    PointerEntry& p = s.pointers[i];
    if (p.id != 0 || p.state >= 0) continue;
    // State 0 frees the entry but id 0 stays, so for entry 0 the latch still gives device 0 to the
    // mouse.
    p = PointerEntry{0, x, y, 0, 0};
    s.touchNow[i] = 0;
    return;
  }
}

void IO_OnMouseMove(int32_t x, int32_t y) {
  S().inMouse.x = x;
  S().inMouse.y = y;
}

void IO_OnWheel(float notches, float horizontal) {
  IncomingMouse& m = S().inMouse;
  // NaN compares unequal to 0, so without this it would pass the test below and be stored as the
  // wheel value.
  if (std::isnan(notches)) notches = 0;
  if (std::isnan(horizontal)) horizontal = 0;
  if (horizontal != 0) m.wheelH = horizontal;
  if (notches == 0) return;
  // The value is the latest one, not a sum, while the up and down flags accumulate until the
  // latch. Scrolling both ways within a frame therefore sets both flags.
  m.wheel = notches;
  if (notches > 0) m.wheelUp = 1;
  if (notches < 0) m.wheelDown = 1;
}

// Takes the first free entry and returns false when none is left. Entries from kInputDevices
// upward are still tracked, and virtual keys can see them, but they have no device position or
// touch bit.
bool IO_OnPointerDown(int32_t id, int32_t x, int32_t y) {
  InputState& s = S();
  for (int32_t n = 0; n < kPointerEntries; ++n) {
    PointerEntry& p = s.pointers[n];
    if (p.state < 0) continue;
    p = PointerEntry{kPointerPressed, x, y, 0, id};
    if (n < kInputDevices) {
      s.deviceX[n] = x, s.deviceY[n] = y;
      s.touchNow[n] |= 1;
    }
    return true;
  }
  return false;
}

namespace {
// Only entries in use can match, so the id left in a freed entry is ignored. With the 16-bit
// comparison, id 65537 finds the entry of id 1.
int32_t FindPointer(int32_t id) {
  InputState& s = S();
  for (int32_t n = 0; n < kPointerEntries; ++n)
    if (s.pointers[n].state < 0 && SameId(s.pointers[n].id, id)) return n;
  return -1;
}
}  // namespace

bool IO_OnPointerMove(int32_t id, int32_t x, int32_t y) {
  const int32_t n = FindPointer(id);
  if (n < 0) return false;
  InputState& s = S();
  PointerEntry& p = s.pointers[n];
  p.x = x, p.y = y;
  p.state = kPointerHeld;
  if (n < kInputDevices) {
    s.deviceX[n] = x, s.deviceY[n] = y;
    s.touchNow[n] |= 1;
  }
  return true;
}

bool IO_OnPointerUp(int32_t id, int32_t x, int32_t y) {
  const int32_t n = FindPointer(id);
  if (n < 0) return false;
  InputState& s = S();
  if (n < kInputDevices) {
    s.deviceX[n] = x, s.deviceY[n] = y;
    s.touchNow[n] &= ~1u;
  }
  // Id -1 rather than 0, because the latch would take a free entry 0 with id 0 for the mouse's.
  s.pointers[n] = PointerEntry{0, x, y, 0, -1};
  return true;
}

void IO_ReleaseTouches() {
  InputState& s = S();
  for (int32_t n = 0; n < kPointerEntries; ++n) {
    PointerEntry& p = s.pointers[n];
    if ((p.state & 2) == 0) continue;
    p.state = 0;
    p.id = -1;
    // touchPrevious is left alone, so the latch can see the difference and report the release.
    if (n < kInputDevices) s.touchNow[n] &= ~1u;
  }
}

// Takes the raw code without the key map. The latch uses this state for the Shift sides, and
// IO_KeyCheckDirect reads nothing else.
void IO_SetPhysicalKey(int32_t key, bool down) {
  if (key >= 0 && key < kInputKeys) S().physical[key] = down ? 1 : 0;
}

// ---- frame side

void IO_SnapshotPointers() {
  InputState& s = S();
  std::memcpy(s.snapshot, s.pointers, sizeof s.pointers);
}

// Empties only the edges and wheel flags; down states persist. If this were skipped, the OR in the
// latch would keep old presses alive.
void IO_ClearEdges() {
  InputState& s = S();
  ++s.passCounter;
  std::memset(s.keys.pressed, 0, sizeof s.keys.pressed);
  std::memset(s.keys.released, 0, sizeof s.keys.released);
  std::memset(s.wheelUp, 0, sizeof s.wheelUp);
  std::memset(s.wheelDown, 0, sizeof s.wheelDown);
  std::memset(s.pressed, 0, sizeof s.pressed);
  std::memset(s.released, 0, sizeof s.released);
}

void IO_LatchFrame() {
  InputState& s = S();
  KeySide& in = s.inKeys;
  IncomingMouse& im = s.inMouse;
  // Runs once after a start: the incoming side is overwritten from the game side, so key and
  // button events gathered before this latch are discarded. Pointer entries and the mouse position
  // are not part of it.
  if (s.resync) {
    s.resync = 0;
    in.lastChar = s.keys.lastChar;
    std::memcpy(in.text, s.keys.text, sizeof in.text);
    std::memcpy(in.down, s.keys.down, sizeof in.down);
    std::memcpy(in.pressed, s.keys.pressed, sizeof in.pressed);
    std::memcpy(in.released, s.keys.released, sizeof in.released);
    in.lastKey = s.keys.lastKey;
    in.key = s.keys.key;
    im.lastButton = s.lastButton[0];
    im.button = s.button[0];
    std::memcpy(im.down, s.down[0], sizeof im.down);
    std::memcpy(im.pressed, s.pressed[0], sizeof im.pressed);
    std::memcpy(im.released, s.released[0], sizeof im.released);
    im.wheelUp = s.wheelUp[0];
    im.wheelDown = s.wheelDown[0];
    im.wheel = s.wheel;
    im.wheelH = s.wheelH;
  }
  // The key handlers see only the generic Shift; the sides come from the physical state.
  for (int32_t k = 0xA0; k <= 0xA1; ++k) {
    if (s.physical[k] && in.down[0x10]) {
      in.down[k] = 1;
      in.released[k] = 0;
      // s.keys.down still holds the previous frame here, which is why this loop comes before the
      // copy below. In the first frame of a held side it is 0 and gives a press; in the next it is
      // 1 and gives none.
      if (s.keys.down[k] != 1) in.pressed[k] = 1;
    } else {
      in.down[k] = 0;
      in.pressed[k] = 0;
      if (s.keys.down[k]) in.released[k] = 1;
    }
  }
  s.keys.lastChar = in.lastChar;
  std::memcpy(s.keys.text, in.text, sizeof in.text);
  std::memcpy(s.keys.down, in.down, sizeof in.down);
  s.keys.lastKey = in.lastKey;
  s.keys.key = in.key;
  // Levels are copied, but edges are merged, so edges already set on the game side this frame
  // survive.
  for (int32_t k = 0; k < kInputKeys; ++k) {
    s.keys.pressed[k] |= in.pressed[k];
    s.keys.released[k] |= in.released[k];
  }
  s.lastButton[0] = im.lastButton;
  s.button[0] = im.button;
  std::memcpy(s.down[0], im.down, sizeof im.down);
  s.wheelUp[0] = im.wheelUp;
  s.wheelDown[0] = im.wheelDown;
  s.wheel = im.wheel;
  s.wheelH = im.wheelH;
  if (I().hooks.cursorScreen) I().hooks.cursorScreen(&s.screenX, &s.screenY);
  s.mouseX = im.x;
  s.mouseY = im.y;

  int32_t mouseDevice = -1, first = 0;
  for (int32_t i = 0; i < kInputDevices; ++i) {
    PointerEntry& p = s.pointers[i];
    // While button 1 is held, its entry turns from pressed to held and follows the mouse.
    if (p.id == 0 && p.state < 0) {
      p.state = kPointerHeld;
      p.x = s.mouseX, p.y = s.mouseY;
      mouseDevice = i;
      break;
    }
  }
  // With no button held, the mouse uses device 0 unless a finger occupies entry 0. Setting first
  // to 1 keeps the touch loop off device 0, which would otherwise clear the down state just copied
  // from the mouse.
  if (mouseDevice < 0 && (s.pointers[0].state >= 0 || s.pointers[0].id == 0)) {
    mouseDevice = 0;
    first = 1;
  }
  if (mouseDevice >= 0) {
    s.deviceX[mouseDevice] = s.mouseX;
    s.deviceY[mouseDevice] = s.mouseY;
    for (int32_t b = 0; b < kInputButtons; ++b) {
      s.pressed[mouseDevice][b] |= im.pressed[b];
      s.released[mouseDevice][b] |= im.released[b];
    }
  }
  for (int32_t d = first; d < kInputDevices; ++d) {
    // Edges come from comparing with the previous latch: now 1 and before 0 is a press, now 1 and
    // before 1 is only down, now 0 and before 1 is a release.
    const bool changed = ((s.touchNow[d] ^ s.touchPrevious[d]) & 1) != 0;
    if ((s.touchNow[d] & 1) == 0) {
      s.down[d][0] = 0;
      if (changed) s.released[d][0] = 1;
    } else {
      s.down[d][0] = 1;
      if (changed) s.pressed[d][0] = 1;
    }
  }
  // Incoming edges are delivered once. The down arrays stay, since a held key sends no further
  // event that would restore them.
  std::memset(im.pressed, 0, sizeof im.pressed);
  std::memset(im.released, 0, sizeof im.released);
  std::memset(in.pressed, 0, sizeof in.pressed);
  std::memset(in.released, 0, sizeof in.released);
  im.wheelUp = im.wheelDown = 0;
  im.wheel = im.wheelH = 0;
  // Must follow the loop above, which still needs the old values.
  std::memcpy(s.touchPrevious, s.touchNow, sizeof s.touchNow);
}

void IO_UpdateMouseDelta() {
  InputState& s = S();
  if (!s.locked) {
    s.deltaX = s.mouseX - s.previousX;
    s.deltaY = s.mouseY - s.previousY;
  } else {
    int32_t w = 0, h = 0;
    if (I().hooks.clientSize) I().hooks.clientSize(&w, &h);
    // While locked, the pointer is put back to the centre on each update, so movement is its
    // distance from there. In an 800 by 600 client area, a mouse at 410,295 gives 10,-5.
    const int32_t cx = w / 2, cy = h / 2;
    // The first ten locked updates after IO_SetMouseLock report no movement, so the jump to the
    // centre is not taken for a real one.
    if (s.skip > 0) {
      --s.skip;
      s.deltaX = s.deltaY = 0;
    } else {
      s.deltaX = s.mouseX - cx;
      s.deltaY = s.mouseY - cy;
    }
    // Without a focus hook the window counts as focused. Without focus the pointer is not moved.
    if ((!I().hooks.hasFocus || I().hooks.hasFocus()) && I().hooks.warpMouse) I().hooks.warpMouse(cx, cy);
  }
  s.previousX = s.mouseX;
  s.previousY = s.mouseY;
}

void IO_SetMouseLock(bool locked) {
  InputState& s = S();
  s.locked = locked ? 1 : 0;
  s.skip = 10;
}

void IO_UpdateVirtualKeys() {
  InputState& s = S();
  const VirtualKey* keys = s.virtualKeys;
  if (!keys) return;
  // One bit per key in a 32-bit mask, so only the first 32 table entries react to touches.
  const int32_t count = s.virtualKeyCount < 32 ? s.virtualKeyCount : 32;
  uint32_t mask = 0;
  const auto toGui = I().hooks.windowToGui;
  for (PointerEntry& p : s.snapshot) {
    if (p.state >= 0) continue;
    float fx = float(p.x), fy = float(p.y);
    if (toGui) toGui(fx, fy, &fx, &fy);
    // Out-of-range or NaN positions hit nothing.
    if (!(std::fabs(fx) < 2.0e9f) || !(std::fabs(fy) < 2.0e9f)) {
      p.state = 0;
      continue;
    }
    const int32_t gx = int32_t(fx), gy = int32_t(fy);
    for (int32_t i = 0; i < count; ++i) {
      const VirtualKey& k = keys[i];
      // The right and bottom edges are exclusive: a key from 0 to 64 covers 0 to 63, so neighbours
      // never share a pixel. Overlapping keys are all hit.
      if ((k.flags & kVirtualKeyInUse) && k.x <= gx && gx < k.right && k.y <= gy && gy < k.bottom)
        mask |= 1u << i;
    }
    p.state = 0;
  }
  // With old mask 001 and new mask 101, changed is 100: key 2 has just been pressed, while key 0
  // is merely held.
  const uint32_t changed = mask ^ s.virtualMask;
  s.virtualMask = mask;
  for (int32_t i = 0; i < count; ++i) {
    const VirtualKey& k = keys[i];
    if (!(k.flags & kVirtualKeyInUse)) continue;
    const uint32_t bit = 1u << i;
    const bool held = (mask & bit) != 0, edge = (changed & bit) != 0;
    // Key code 0 means the virtual key stands for a mouse button on device 0. Its press and down
    // come on separate updates: pressed on the first, down from the second.
    if (k.keyCode == 0) {
      if (!ButtonInRange(k.button)) continue;
      const int32_t b = k.button - 1;
      if (held && edge) s.pressed[0][b] = 1;
      else if (held) s.down[0][b] = 1;
      else if (edge) s.released[0][b] = 1;
    } else if (uint32_t(k.keyCode) < uint32_t(kInputKeys)) {
      const int32_t c = k.keyCode;
      if (held) {
        // Set again on each update while held, because the latch overwrites keys.down from the
        // incoming side, which knows nothing of virtual keys.
        s.keys.down[c] = 1;
        if (edge) s.keys.pressed[c] = 1;
      } else if (edge) {
        s.keys.down[c] = 0;
        s.keys.released[c] = 1;
      }
    }
  }
}

void IO_RequestPause() { S().pauseRequested = 1; }
bool IO_IsPaused() { return S().paused != 0; }

// A request pauses until the next call, which ends the pause unless a new request has arrived in
// between.
bool IO_UpdatePause() {
  InputState& s = S();
  if (s.pauseRequested) {
    DebugOutputConsole()->Output("Pause event has been registered for this frame\n");
    s.paused = 1;
    s.pauseRequested = 0;
  } else if (s.paused) {
    DebugOutputConsole()->Output("Pause event has been unregistered\n");
    s.paused = 0;
  }
  return s.paused != 0;
}

// ---- start, stop, clears

void IO_Init() {
  InputState& s = S();
  for (PointerEntry& p : s.pointers) p = PointerEntry{};
  std::memset(s.touchNow, 0, sizeof s.touchNow);
  std::memset(s.touchPrevious, 0, sizeof s.touchPrevious);
  IO_Clear();
  for (int32_t k = 0; k < kInputKeys; ++k) s.keyMap[k] = k;
  s.resync = 1;
  s.virtualMask = 0;
  s.pauseRequested = s.paused = 0;
  s.locked = 0;
  s.skip = 0;
  // Replaces any earlier table, so pointers into the old one become invalid here.
  I().virtualKeys.reset(new VirtualKey[kVirtualKeys]);
  for (int32_t i = 0; i < kVirtualKeys; ++i) I().virtualKeys[i].id = uint16_t(i);
  s.virtualKeys = I().virtualKeys.get();
  s.virtualKeyCount = kVirtualKeys;
  IO_OpenRecordFile();
}

// Zeroes the whole state but keeps the table: its pointer and count are saved around the memset
// and its entries are blanked. The identity key map has to be rebuilt afterwards.
void IO_Reset() {
  InputState& s = S();
  VirtualKey* keys = s.virtualKeys;
  const int32_t count = s.virtualKeyCount;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  for (int32_t k = 0; k < kInputKeys; ++k) s.keyMap[k] = k;
  for (PointerEntry& p : s.pointers) p = PointerEntry{};
  for (PointerEntry& p : s.snapshot) p = PointerEntry{};
  s.virtualKeys = keys;
  s.virtualKeyCount = count;
  if (keys)
    for (int32_t i = 0; i < count; ++i) keys[i] = VirtualKey{0, uint16_t(i)};
}

void IO_Quit() {
  Gamepad_Quit();
  IO_CloseRecordFile();
  Replay_Reset();
  InputState& s = S();
  I().virtualKeys.reset();
  // The null pointer makes IO_UpdateVirtualKeys and IO_VirtualKeyQuads return early instead of
  // reading the freed table.
  s.virtualKeys = nullptr;
  s.virtualKeyCount = 0;
  for (int32_t k = 1; k <= 254; ++k) {
    // Keys still marked go to the release callback once; clearing the mark keeps a second quit
    // from repeating it.
    if (!s.synthesised[k]) continue;
    if (I().releaseSynthesised) I().releaseSynthesised(k);
    s.synthesised[k] = 0;
  }
}

void IO_ClearKeys() {
  InputState& s = S();
  // Both sides are cleared, since otherwise the next latch would bring the down states back from
  // the incoming side.
  for (KeySide* side : {&s.inKeys, &s.keys}) {
    std::memset(side->down, 0, sizeof side->down);
    std::memset(side->pressed, 0, sizeof side->pressed);
    std::memset(side->released, 0, sizeof side->released);
    side->lastKey = side->key = 0;
    side->lastChar = 0;
  }
  s.anyReleased = s.anyDown = s.anyPressed = 0;
}

void IO_ClearMouse() {
  InputState& s = S();
  IncomingMouse& m = s.inMouse;
  std::memset(m.down, 0, sizeof m.down);
  std::memset(m.pressed, 0, sizeof m.pressed);
  std::memset(m.released, 0, sizeof m.released);
  std::memset(s.down[0], 0, sizeof s.down[0]);
  std::memset(s.pressed[0], 0, sizeof s.pressed[0]);
  std::memset(s.released[0], 0, sizeof s.released[0]);
  m.lastButton = m.button = s.lastButton[0] = s.button[0] = 0;
  m.wheelUp = m.wheelDown = s.wheelUp[0] = s.wheelDown[0] = 0;
  s.touchNow[0] = 0;
}

void IO_Clear() {
  IO_ClearKeyboardString();
  IO_ClearKeys();
  IO_ClearMouse();
}

void IO_ClearMouseButton(int32_t b) {
  if (!ButtonInRange(b)) return;
  InputState& s = S();
  s.inMouse.down[b - 1] = s.inMouse.pressed[b - 1] = s.inMouse.released[b - 1] = 0;
  s.down[0][b - 1] = s.pressed[0][b - 1] = s.released[0][b - 1] = 0;
  // The latch reads only bit 0, so just button 1 affects the touch state.
  s.touchNow[0] &= ~(1u << (b - 1));
}

void IO_SetKeyboardString(const char* utf8) {
  InputState& s = S();
  int32_t n = 0;
  if (utf8) {
    // The checked decoder: a cut sequence never reads past the terminator.
    const char* p = utf8;
    // The last slot is kept for the terminator; longer text is cut. A null pointer gives an empty
    // string.
    while (n < kKeyboardStringStorage - 1 && *p) {
      const uint32_t c = utf8_get_char(p);
      s.keys.text[n++] = c;
    }
  }
  s.keys.text[n] = 0;
  s.textLength = n;
  MirrorText();
}

void IO_ClearKeyboardString() {
  InputState& s = S();
  s.textLength = 0;
  s.keys.text[0] = 0;
  MirrorText();
}

bool IO_KeyCheckDirect(int32_t k) {
  const InputState& s = S();
  if (k == 1) {
    // Code 1 asks for "any key". The scan starts at 8 to leave out the mouse button codes below
    // it.
    for (int32_t c = 8; c <= 254; ++c)
      if (s.physical[c]) return true;
    return false;
  }
  return k >= 0 && k < kInputKeys && s.physical[k] != 0;
}

void IO_MarkSynthesised(int32_t key, bool on) {
  if (key >= 0 && key < kInputKeys) S().synthesised[key] = on ? 1 : 0;
}

void IO_SetSynthesisedRelease(void (*release)(int32_t key)) { I().releaseSynthesised = release; }

size_t IO_KeyboardStringUtf8(char* out, size_t capacity) {
  const InputState& s = S();
  size_t used = 0;
  for (int32_t i = 0; i < kKeyboardStringStorage && s.keys.text[i]; ++i) {
    char buf[8];
    char* p = buf;
    utf8_add_char(p, s.keys.text[i]);
    const size_t n = size_t(p - buf);
    // Counts the whole character plus the terminator, so a sequence is never split. With capacity
    // 4 and two 2-byte characters, the first needs 3 and fits, the second needs 5 and stops the
    // loop. With capacity 0 nothing is written.
    if (used + n + 1 > capacity) break;
    std::memcpy(out + used, buf, n);
    used += n;
  }
  if (capacity) out[used] = 0;
  return used;
}

void IO_LetterboxOffsets(int32_t windowW, int32_t windowH, int32_t surfaceW, int32_t surfaceH, float* ox,
                         float* oy) {
  *ox = *oy = 0;
  if (surfaceW <= 0 || surfaceH <= 0) return;
  // Fits the surface by aspect ratio and centres it. A 1600 by 800 surface in a 1000 by 1000
  // window has ratio 2 and is 500 high, so oy is 250 and ox stays 0.
  const float a = float(surfaceW) / float(surfaceH);
  if (float(windowW) / a < float(windowH))
    *oy = std::nearbyint((float(windowH) - float(windowW) / a) / 2);
  else
    *ox = std::nearbyint((float(windowW) - float(windowH) * a) / 2);
}

int32_t IO_VirtualKeyQuads(int32_t W, int32_t H, int32_t gw, int32_t gh, float ox, float oy, VirtualKeyQuad* out,
                           int32_t max) {
  const InputState& s = S();
  if (!s.virtualKeys) return 0;
  // A GUI size that is not set falls back to the output size, giving a scale of 1 before the
  // offsets.
  if (gw <= 0) gw = W;
  if (gh <= 0) gh = H;
  if (gw <= 0 || gh <= 0) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < s.virtualKeyCount && n < max; ++i) {
    const VirtualKey& k = s.virtualKeys[i];
    if (!(k.flags & kVirtualKeyShown)) continue;
    const float sw = float(W) - 2 * ox, sh = float(H) - 2 * oy;
    // Scales into the area between the bars and then shifts by the offset. With W 1000, ox 100 and
    // gw 400, x 100 becomes 800 * 100 / 400 + 100 = 300.
    const float x1 = sw * float(k.x) / float(gw) + ox, y1 = sh * float(k.y) / float(gh) + oy;
    const float x2 = sw * float(k.right) / float(gw) + ox, y2 = sh * float(k.bottom) / float(gh) + oy;
    // Six corners forming two triangles that share the diagonal from x1,y1 to x2,y2.
    const float xs[6] = {x1, x2, x2, x2, x1, x1}, ys[6] = {y1, y1, y2, y2, y2, y1};
    std::memcpy(out[n].x, xs, sizeof xs);
    std::memcpy(out[n].y, ys, sizeof ys);
    ++n;
  }
  return n;
}

void IO_OnWindowKey(int32_t vk, bool down, bool repeat, bool right) {
  // These two codes are dropped before anything is recorded, including the physical state.
  if (vk == 0xE5 || vk == 0xF2) return;
  int32_t side = -1;
  // Ctrl and Alt are reported twice, as the generic code and as the side code. Shift leaves side
  // at -1 because the latch derives its sides from the physical state.
  if (vk == 0x12) side = right ? 0xA5 : 0xA4;
  if (vk == 0x11) side = right ? 0xA3 : 0xA2;
  if (vk == 0x10) {
    IO_SetPhysicalKey(right ? 0xA1 : 0xA0, down);
    // The generic code stays down while either side is.
    IO_SetPhysicalKey(0x10, S().physical[0xA0] || S().physical[0xA1]);
  } else {
    IO_SetPhysicalKey(vk, down);
    if (side >= 0) IO_SetPhysicalKey(side, down);
  }
  if (down) {
    IO_OnKeyDown(vk, repeat);
    if (side >= 0) IO_OnKeyDown(side, repeat);
  } else {
    // Shift: released only once both sides are up.
    if (vk == 0x10 && S().physical[0x10]) return;
    IO_OnKeyUp(vk);
    if (side >= 0) IO_OnKeyUp(side);
  }
}
