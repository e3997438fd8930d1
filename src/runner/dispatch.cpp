// The dispatch pass: every event raised for all instances that have it walks the precomputed list
// of objects defining the event, and each listed object's own instances, oldest first. The pass
// takes a stamp so that instances made while it runs wait for the next pass, and it takes the
// next node before running an event so that an instance removed by its own event does not break
// the walk.
#include "input/gamepad/gamepad.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "runner/dispatch_internal.h"
#include "runner/frame_internal.h"
#include "runner/runner_internal.h"

int64_t Event_NextStamp() { return Instance_PassCounter()++; }

namespace {

void RunEvent(CInstance* inst, int32_t type, int32_t subtype) { PerformEvent_Safe(inst, inst, type, subtype); }

// Alarm a for the instances of the listed objects; the list count is read again for every object.
void AlarmPass(int32_t a, int64_t stamp) {
  for (uint32_t i = 0; i < EventObjectLists_Count(EventType_Alarm, a); ++i) {
    CObjectDef* def = Object_Find(EventObjectLists_Objects(EventType_Alarm, a)[i]);
    if (def == nullptr) continue;
    for (InstanceNode *node = def->instances.head, *next; node != nullptr; node = next) {
      next = node->next;
      CInstance* inst = node->value;
      if ((inst->iflags & kDispatchSkipMask) || inst->created_pass > stamp) continue;
      // No timers stored: all are off.
      int32_t* t = inst->alarms_;
      if (t == nullptr) continue;
      if (t[a] >= 0) --t[a];
      if (t[a] == 0) RunEvent(inst, EventType_Alarm, a);
    }
  }
}

// Where the mouse is for an instance: on a GUI-space UI layer the GUI position, on another UI
// layer the window position, else the room position.
void InstanceMouse(const CInstance* inst, const MousePositions& m, float* x, float* y) {
  if (inst->iflags & kInstTreeB) {
    *x = m.gx;
    *y = m.gy;
  } else if (inst->iflags & kInstTreeA) {
    *x = float(m.wx);
    *y = float(m.wy);
  } else {
    *x = m.rx;
    *y = m.ry;
  }
}

MousePositions CurrentMouse() {
  MousePositions m;
  const InputState& in = IO_State();
  m.wx = in.mouseX;
  m.wy = in.mouseY;
  int32_t rx = 0, ry = 0;
  View_WindowToRoom(in.mouseX, in.mouseY, &rx, &ry);
  m.rx = float(rx);
  m.ry = float(ry);
  m.gx = float(m.wx), m.gy = float(m.wy);
  if (IO_Hooks().windowToGui) IO_Hooks().windowToGui(m.gx, m.gy, &m.gx, &m.gy);
  return m;
}

bool MouseOver(CInstance* inst, const MousePositions& m) {
  float x = 0, y = 0;
  InstanceMouse(inst, m, &x, &y);
  return inst->CollidesWithPoint(x, y, true);
}

struct JoystickCache {
  bool computed = false;
  bool used = false;
};
JoystickCache& Joysticks() {
  // Reset at every game's start (Event_ResetJoystickCache).
  static JoystickCache cache;
  return cache;
}

}  // namespace

void Event_DispatchAlarms() {
  const int64_t stamp = Event_NextStamp();
  for (int32_t a = 0; a < 12; ++a) AlarmPass(a, stamp);
}

void Event_DispatchStep(int32_t subtype) {
  Dispatch_Pass(EventType_Step, subtype, kDispatchSkipMask, [subtype](CInstance* inst) {
    RunEvent(inst, EventType_Step, subtype);
  });
}

void Event_DispatchKeyboard(int32_t key) {
  Dispatch_Pass(EventType_Keyboard, key, kDispatchSkipMask,
                [key](CInstance* inst) { RunEvent(inst, EventType_Keyboard, key); });
}

void Event_DispatchKeyPress(int32_t key) {
  Dispatch_Pass(EventType_KeyPress, key, kDispatchSkipMask,
                [key](CInstance* inst) { RunEvent(inst, EventType_KeyPress, key); });
}

void Event_DispatchKeyRelease(int32_t key) {
  Dispatch_Pass(EventType_KeyRelease, key, kDispatchSkipMask,
                [key](CInstance* inst) { RunEvent(inst, EventType_KeyRelease, key); });
}

void Event_DispatchKeys() {
  const InputState& in = IO_State();
  bool anyDown = in.anyDown || in.anyPressed;
  bool anyPressed = in.anyPressed != 0;
  bool anyReleased = in.anyReleased != 0;
  for (int32_t k = 8; k < kInputKeys; ++k) {
    // Only keys some object answers cost a pass; the empty lists are skipped by the pass itself.
    if (in.keys.down[k] || in.keys.pressed[k]) {
      Event_DispatchKeyboard(k);
      anyDown = true;
    }
    if (in.keys.pressed[k]) {
      Event_DispatchKeyPress(k);
      anyPressed = true;
    }
    if (in.keys.released[k]) {
      Event_DispatchKeyRelease(k);
      anyReleased = true;
    }
  }
  Event_DispatchKeyboard(anyDown ? 1 : 0);
  Event_DispatchKeyPress(anyPressed ? 1 : 0);
  Event_DispatchKeyRelease(anyReleased ? 1 : 0);
}

void Event_DispatchMouse(int32_t subtype) {
  Dispatch_Pass(EventType_Mouse, subtype, kDispatchSkipMask,
                [subtype](CInstance* inst) { RunEvent(inst, EventType_Mouse, subtype); });
}

void Event_DispatchMouseLocal(int32_t subtype) {
  const MousePositions m = CurrentMouse();
  Dispatch_Pass(EventType_Mouse, subtype, kDispatchSkipMask, [subtype, &m](CInstance* inst) {
    if (MouseOver(inst, m)) RunEvent(inst, EventType_Mouse, subtype);
  });
}

void Event_DispatchMouseEnterLeave() {
  constexpr int32_t kEnter = 10, kLeave = 11;
  const MousePositions m = CurrentMouse();
  // One evaluation per instance even when its object answers both events: the evaluated
  // instances take the evaluation's stamp as their creation stamp.
  const int64_t s1 = Event_NextStamp();
  for (int32_t sub : {kEnter, kLeave}) {
    Dispatch_Walk(EventType_Mouse, sub, [&](CInstance* inst) {
      if ((inst->iflags & kDispatchSkipMask) || inst->created_pass >= s1) return;
      inst->created_pass = s1;
      const int32_t old = inst->rollback_word;
      const int32_t now = MouseOver(inst, m) ? 1 : 2;
      inst->rollback_word = int16_t(now | ((now ^ (old & 3)) << 2));
    });
  }
  Dispatch_Pass(EventType_Mouse, kEnter, kDispatchSkipMask, [](CInstance* inst) {
    if ((inst->rollback_word & 0x4) && (inst->rollback_word & 0x1)) RunEvent(inst, EventType_Mouse, kEnter);
  });
  Dispatch_Pass(EventType_Mouse, kLeave, kDispatchSkipMask, [](CInstance* inst) {
    if ((inst->rollback_word & 0x8) && (inst->rollback_word & 0x2)) RunEvent(inst, EventType_Mouse, kLeave);
  });
}

void Event_DispatchMouseEvents() {
  const InputState& in = IO_State();
  const auto& pressed = in.pressed[0];
  const auto& down = in.down[0];
  const auto& released = in.released[0];
  // local then global for each button, in the order left, right, middle
  static constexpr int32_t kPressedLocal[3] = {4, 5, 6}, kPressedGlobal[3] = {53, 54, 55};
  static constexpr int32_t kDownLocal[3] = {0, 1, 2}, kDownGlobal[3] = {50, 51, 52};
  static constexpr int32_t kReleasedLocal[3] = {7, 8, 9}, kReleasedGlobal[3] = {56, 57, 58};
  for (int32_t b = 0; b < 3; ++b) {
    if (!pressed[b]) continue;
    Event_DispatchMouseLocal(kPressedLocal[b]);
    Event_DispatchMouse(kPressedGlobal[b]);
  }
  bool any = false;
  for (int32_t b = 0; b < 3; ++b) {
    if (!down[b] && !pressed[b]) continue;
    any = true;
    Event_DispatchMouseLocal(kDownLocal[b]);
    Event_DispatchMouse(kDownGlobal[b]);
  }
  if (!any) Event_DispatchMouseLocal(3);  // No Button has no global form
  for (int32_t b = 0; b < 3; ++b) {
    if (!released[b]) continue;
    Event_DispatchMouseLocal(kReleasedLocal[b]);
    Event_DispatchMouse(kReleasedGlobal[b]);
  }
  Event_DispatchMouseEnterLeave();
  if (in.wheelUp[0]) Event_DispatchMouse(60);
  if (in.wheelDown[0]) Event_DispatchMouse(61);
}

void Event_ResetJoystickCache() { Joysticks() = JoystickCache{}; }

void Event_DispatchJoystickEvents() {
  if (Flags().NoDirectInput) return;
  JoystickCache& c = Joysticks();
  if (!c.computed) {
    c.computed = true;
    uint32_t sum = 0;
    for (int32_t s = 16; s <= 43; ++s)
      if (s != 20 && s != 29 && s != 30 && s != 35) sum += EventObjectLists_Count(EventType_Mouse, s);
    c.used = sum > 0;
  }
  if (!c.used) return;
  // Joysticks 1 and 2 are the first two devices; their events are 16-19 and 21-28, then 31-34
  // and 36-43.
  for (int32_t j = 0; j < 2; ++j) {
    LegacyJoystick stick;
    if (!Gamepad_ReadLegacyJoystick(j, &stick)) continue;
    const int32_t base = j == 0 ? 16 : 31;
    if (stick.x < 20000) Event_DispatchMouse(base);
    if (stick.x > 44000) Event_DispatchMouse(base + 1);
    if (stick.y < 20000) Event_DispatchMouse(base + 2);
    if (stick.y > 44000) Event_DispatchMouse(base + 3);
    for (int32_t n = 1; n <= 8; ++n)
      if (stick.buttons & (1u << (n - 1))) Event_DispatchMouse(base + 4 + n);
  }
}
