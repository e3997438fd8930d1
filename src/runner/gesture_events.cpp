// What the gesture recogniser asks of the runner: which instances are under a touch, and the
// Gesture events (type 13) with event_data set to the gesture's map.
#include "core/timing.h"
#include "input/gesture.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "platform/window/window.h"
#include "runner/dispatch_internal.h"
#include "runner/frame_internal.h"

namespace {

bool AnyGestureHandlers() {
  for (int32_t kind = 0; kind < kGestureKinds; ++kind) {
    if (EventObjectLists_Count(EventType_Gesture, Gesture_EventSubtype(kind, false)) > 0) return true;
    if (EventObjectLists_Count(EventType_Gesture, Gesture_EventSubtype(kind, true)) > 0) return true;
  }
  return false;
}

// The gesture point each instance is tested at, in its layer's space: in the room (through the
// views), in GUI coordinates on GUI-space UI layers, in window pixels on other UI layers. (Testing
// UI-layer instances at the mouse or device 0 instead would miss a drag that started on them and
// moved before it was recognised, and give a second finger's touch to what the first one holds.)
void InstancesUnderPoint(int32_t subtype, float wx, float wy, std::vector<int32_t>* out) {
  int32_t rx = 0, ry = 0;
  View_WindowToRoom(int32_t(wx), int32_t(wy), &rx, &ry);
  float gx = wx, gy = wy;
  if (IO_Hooks().windowToGui) IO_Hooks().windowToGui(wx, wy, &gx, &gy);
  Dispatch_Walk(EventType_Gesture, subtype, [&](CInstance* inst) {
    if (inst->iflags & kDispatchSkipMask) return;
    float x = float(rx), y = float(ry);
    if (inst->iflags & kInstTreeB) x = gx, y = gy;
    else if (inst->iflags & kInstTreeA) x = wx, y = wy;
    if (inst->CollidesWithPoint(x, y, true)) out->push_back(inst->id);
  });
}

void Dispatch(int32_t kind, int32_t map, const std::vector<int32_t>& targets) {
  GameState& g = Game_State();
  const int32_t saved = g.eventData;
  g.eventData = map;
  const int64_t stamp = Event_NextStamp();
  for (int32_t id : targets) {
    CInstance* inst = Instance_Find(id);
    if (!inst || (inst->iflags & kDispatchSkipMask) || inst->created_pass > stamp) continue;
    PerformEvent_Safe(inst, inst, EventType_Gesture, Gesture_EventSubtype(kind, false));
  }
  const int32_t global = Gesture_EventSubtype(kind, true);
  Dispatch_Pass(EventType_Gesture, global, kDispatchSkipMask,
                [global](CInstance* inst) { PerformEvent_Safe(inst, inst, EventType_Gesture, global); });
  g.eventData = saved;
}

}  // namespace

void Run_InstallGestureHooks() {
  GestureHooks hooks;
  hooks.anyHandlers = &AnyGestureHandlers;
  hooks.instancesUnderPoint = &InstancesUnderPoint;
  hooks.dispatch = &Dispatch;
  hooks.dpi = [] { return Window_GetDpi(); };
  hooks.findViewAt = [](float wx, float wy) { return View_FindViewAt(int32_t(wx), int32_t(wy)); };
  hooks.windowToRoom = [](int32_t view, float wx, float wy, float* rx, float* ry) {
    int32_t x = 0, y = 0;
    if (view < 0) View_WindowToRoom(int32_t(wx), int32_t(wy), &x, &y);
    else View_WindowToRoomInView(view, int32_t(wx), int32_t(wy), &x, &y);
    *rx = float(x), *ry = float(y);
  };
  Gesture_SetHooks(hooks);
}
