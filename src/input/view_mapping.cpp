/*
 * Converts pointer positions between window pixels and room coordinates using a ViewMappingState.
 * On the way in, the letterbox offset comes off the window pixel, the rest is scaled to an
 * application-surface pixel, a view whose port holds it is picked, and that view's inverse matrix
 * gives the room point. View_RoomToWindow goes the other way through the forward matrix and the
 * port. The overloads without a state argument fetch the current snapshot and forward to the ones
 * that take it. The source and the warp callback are the only state kept here, and the device
 * functions add positions read from IO_State.
 */
#include "input/view_mapping.h"

#include <cmath>

#include "core/saturate.h"
#include "input/input_state.h"

namespace {

// Float to int32 toward zero; NaN is 0 and out-of-range values clamp (a bare cast is undefined).
int32_t Trunc(float f) { return SaturateInt32(f); }
// Nearest, ties to even (the default rounding mode), with the same clamps.
int32_t Round(float f) { return Trunc(std::nearbyintf(f)); }

// A zero divisor (a minimised window) maps everything onto the origin instead of infinity.
float Ratio(float num, float den) { return den == 0.0f ? 0.0f : num / den; }

// ox and oy are the bar on one side, so the drawn area measures client size minus twice the
// offset. At most one of them is non-zero.
struct Letterbox {
  int32_t ox = 0, oy = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Without aspect keeping, a surface in use or a valid surface size, the whole client area is the
// result. A 400x300 surface in a 1000x600 window has a = 1.333; 600 <= 750 puts the bars at the
// sides: sw = 800, ox = 100, and the rectangle spans 100 to 900.
Letterbox ComputeLetterbox(const ViewMappingState& s) {
  Letterbox b;
  const int32_t w = s.clientWidth, h = s.clientHeight;
  b.right = w, b.bottom = h;
  if (!s.keepAspect || !s.appSurfaceInUse || s.appWidth <= 0 || s.appHeight <= 0) return b;
  const float a = float(s.appWidth) / float(s.appHeight);
  if (float(h) <= float(w) / a) {
    const float sw = a * float(h);
    b.ox = Round((float(w) - sw) * 0.5f);
    b.left = b.ox;
    b.right = Round(float(b.ox) + sw);
  } else {
    const float sh = (float(s.appHeight) / float(s.appWidth)) * float(w);
    b.oy = Round((float(h) - sh) * 0.5f);
    b.top = b.oy;
    b.bottom = Round(float(b.oy) + sh);
  }
  return b;
}

// Window pixel to application-surface pixel, before the view's port is taken off.
struct SurfacePoint {
  int32_t x, y;
};
SurfacePoint ToSurface(const ViewMappingState& s, const Letterbox& b, int32_t x, int32_t y) {
  // Without a recorded surface the port space stands in for it.
  const float appW = float(s.appWidth > 0 ? s.appWidth : s.portWidth);
  const float appH = float(s.appHeight > 0 ? s.appHeight : s.portHeight);
  const float fx = Ratio(Ratio(appW, float(s.clientWidth) - 2.0f * float(b.ox)), s.portScaleX);
  const float fy = Ratio(Ratio(appH, float(s.clientHeight) - 2.0f * float(b.oy)), s.portScaleY);
  return {Trunc(float(x - b.ox) * fx), Trunc(float(y - b.oy) * fy)};
}

// MapInSlot divides by the port size, so its callers check the slot here first. The qualifies flag
// is not consulted: a view asked for by number may be one that the walk would skip.
const ViewMappingSlot* UsableSlot(const ViewMappingState& s, int32_t view) {
  if (view < 0 || view >= kViewMappingSlots) return nullptr;
  const ViewMappingSlot& slot = s.slots[view];
  if (!slot.active || slot.portWidth == 0.0f || slot.portHeight == 0.0f) return nullptr;
  return &slot;
}

// Without an inverse matrix the offset inside the port is the answer. Otherwise the offset is
// scaled to -1..1 across the port (0 gives -1, the full width gives 1) and multiplied as a row
// vector with z = 0, which leaves m[12] and m[13] as the translation. There is no division by w.
void MapInSlot(const ViewMappingSlot& slot, SurfacePoint q, int32_t* rx, int32_t* ry) {
  const int32_t px = q.x - Trunc(slot.portX), py = q.y - Trunc(slot.portY);
  if (!slot.ivp) {
    *rx = px, *ry = py;
    return;
  }
  const float* m = slot.ivp;
  const float nx = 2.0f * float(px) / slot.portWidth - 1.0f;
  const float ny = 2.0f * float(py) / slot.portHeight - 1.0f;
  *rx = Trunc(m[0] * nx + m[4] * ny + m[12] + 0.5f);
  *ry = Trunc(m[1] * nx + m[5] * ny + m[13] + 0.5f);
}

// Left and top edges are inside, right and bottom are not, so side-by-side ports never both claim
// a pixel: a port at 0 of width 320 holds 319, and 320 belongs to its neighbour.
bool InPort(const ViewMappingSlot& slot, SurfacePoint q) {
  const float x = float(q.x), y = float(q.y);
  return slot.portX <= x && x < slot.portX + slot.portWidth && slot.portY <= y &&
         y < slot.portY + slot.portHeight;
}

// The topmost qualifying view whose port holds the point (-1 when none does); *lowest gets the
// lowest-numbered qualifying view (-1 when none qualifies).
int32_t WalkViews(const ViewMappingState& s, SurfacePoint q, int32_t* lowest) {
  *lowest = -1;
  if (!s.hasRoom) return -1;
  // Higher slots win where ports overlap. *lowest is overwritten on the way down, so after a hit
  // it holds the hit view itself; it is the lowest qualifying view only when the result is -1, the
  // one case in which View_WindowToRoom reads it.
  for (int32_t v = kViewMappingSlots - 1; v >= 0; --v) {
    const ViewMappingSlot& slot = s.slots[v];
    if (!slot.active || !slot.qualifies) continue;
    *lowest = v;
    if (InPort(slot, q)) return v;
  }
  return -1;
}

// The room's view snapshot and the window's mouse warp, set at start-up: functions only, the same
// for every game.
ViewMappingSource g_Source = nullptr;
void (*g_Warp)(int32_t, int32_t) = nullptr;

}  // namespace

void Window_GetLetterboxRect(const ViewMappingState& s, int32_t* left, int32_t* top, int32_t* right,
                             int32_t* bottom) {
  const Letterbox b = ComputeLetterbox(s);
  *left = b.left, *top = b.top, *right = b.right, *bottom = b.bottom;
}

// Scales the letterboxed area straight to the port space, without the surface size or the port
// scale that ToSurface uses.
void View_WindowToPort(const ViewMappingState& s, int32_t x, int32_t y, int32_t* px, int32_t* py) {
  const Letterbox b = ComputeLetterbox(s);
  *px = Trunc(Ratio(float(s.portWidth), float(s.clientWidth) - 2.0f * float(b.ox)) * float(x - b.ox));
  *py = Trunc(Ratio(float(s.portHeight), float(s.clientHeight) - 2.0f * float(b.oy)) * float(y - b.oy));
}

bool View_WindowToRoomInView(const ViewMappingState& s, int32_t view, int32_t x, int32_t y, int32_t* rx,
                             int32_t* ry) {
  const ViewMappingSlot* slot = UsableSlot(s, view);
  if (!slot) return false;
  MapInSlot(*slot, ToSurface(s, ComputeLetterbox(s), x, y), rx, ry);
  return true;
}

void View_WindowToRoom(const ViewMappingState& s, int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
  const Letterbox b = ComputeLetterbox(s);
  const SurfacePoint q = ToSurface(s, b, x, y);
  int32_t lowest;
  int32_t v = WalkViews(s, q, &lowest);
  if (v < 0) v = lowest;  // bar points map through the lowest qualifying view
  if (v >= 0) {
    // A qualifying view with a zero port cannot convert: the outputs stay.
    if (UsableSlot(s, v)) MapInSlot(s.slots[v], q, rx, ry);
    // Leaves even when nothing was converted, so the whole-room mapping below applies only if no
    // view qualifies.
    return;
  }
  // With a room but no qualifying view, the room is stretched over the letterboxed area: a
  // 1600-wide room on 800 pixels doubles the offset from the bar. Without a room the factor is 1.
  const float fw = s.hasRoom ? float(s.roomWidth) : 1.0f, fh = s.hasRoom ? float(s.roomHeight) : 1.0f;
  const float dx = s.hasRoom ? float(s.clientWidth) - 2.0f * float(b.ox) : 1.0f;
  const float dy = s.hasRoom ? float(s.clientHeight) - 2.0f * float(b.oy) : 1.0f;
  *rx = Trunc(float(x - b.ox) * Ratio(fw, dx));
  *ry = Trunc(float(y - b.oy) * Ratio(fh, dy));
}

int32_t View_FindViewAt(const ViewMappingState& s, int32_t x, int32_t y) {
  int32_t lowest;
  return WalkViews(s, ToSurface(s, ComputeLetterbox(s), x, y), &lowest);
}

// The rounded room point is stored first, so each early return below leaves a defined result. The
// matrix product is divided by w, moved from -1..1 to 0..1 and laid over the port; a w of 0 also
// keeps the rounded point.
void View_RoomToWindow(const ViewMappingState& s, int32_t view, float rx, float ry, int32_t* x, int32_t* y) {
  *x = Round(rx), *y = Round(ry);
  if (view < 0 || view >= kViewMappingSlots) return;
  const ViewMappingSlot& slot = s.slots[view];
  if (!slot.active || slot.viewWidth == 0.0f || slot.viewHeight == 0.0f || !slot.vp) return;
  const float* m = slot.vp;
  const float cx = m[0] * rx + m[4] * ry + m[12];
  const float cy = m[1] * rx + m[5] * ry + m[13];
  const float cw = m[3] * rx + m[7] * ry + m[15];
  if (cw == 0.0f) return;
  *x = Trunc(((cx / cw) * 0.5f + 0.5f) * slot.portWidth + slot.portX);
  *y = Trunc(((cy / cw) * 0.5f + 0.5f) * slot.portHeight + slot.portY);
}

// --- on the running game ------------------------------------------------------------------------------

void ViewMapping_SetSource(ViewMappingSource source) { g_Source = source; }
void ViewMapping_SetWarp(void (*warp)(int32_t, int32_t)) { g_Warp = warp; }

const ViewMappingState& ViewMapping_Current() {
  if (g_Source) return g_Source();
  // The default snapshot has no room and no active slot, so callers need no null check when no
  // source is set.
  static const ViewMappingState empty;
  return empty;
}

void Window_GetLetterboxRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  Window_GetLetterboxRect(ViewMapping_Current(), left, top, right, bottom);
}
void View_WindowToRoom(int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
  View_WindowToRoom(ViewMapping_Current(), x, y, rx, ry);
}
int32_t View_FindViewAt(int32_t x, int32_t y) { return View_FindViewAt(ViewMapping_Current(), x, y); }
void View_RoomToWindow(int32_t view, float rx, float ry, int32_t* x, int32_t* y) {
  View_RoomToWindow(ViewMapping_Current(), view, rx, ry, x, y);
}
bool View_WindowToRoomInView(int32_t view, int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
  return View_WindowToRoomInView(ViewMapping_Current(), view, x, y, rx, ry);
}

int32_t View_MouseX(int32_t view) {
  // Has to start at 0, because a failed conversion leaves the outputs untouched.
  int32_t rx = 0, ry = 0;
  View_WindowToRoomInView(view, IO_State().deviceX[0], IO_State().deviceY[0], &rx, &ry);
  return rx;
}
int32_t View_MouseY(int32_t view) {
  int32_t rx = 0, ry = 0;
  View_WindowToRoomInView(view, IO_State().deviceX[0], IO_State().deviceY[0], &rx, &ry);
  return ry;
}

void View_SetMouse(int32_t view, float rx, float ry) {
  const ViewMappingState& s = ViewMapping_Current();
  if (view < 0 || view >= kViewMappingSlots) return;
  const ViewMappingSlot& slot = s.slots[view];
  // Repeats tests that View_RoomToWindow makes itself: that function would answer with the rounded
  // room point for such a view, and the cursor would be sent there.
  if (!slot.active || slot.viewWidth == 0.0f || slot.viewHeight == 0.0f) return;
  int32_t x, y;
  View_RoomToWindow(s, view, rx, ry, &x, &y);
  if (g_Warp) g_Warp(x, y);
}

void View_SetMouseFirstView(float rx, float ry) {
  const ViewMappingState& s = ViewMapping_Current();
  for (int32_t v = 0; v < kViewMappingSlots; ++v) {
    // The first active slot ends the search, even if View_SetMouse then rejects it for a zero view
    // size. The qualifies flag plays no part.
    if (s.slots[v].active) return View_SetMouse(v, rx, ry);
  }
}

namespace {
// Zeroes the outputs before anything else, since the callers pass uninitialised variables and two
// paths write nothing more: a device out of range, and a qualifying view with a zero port.
void DeviceRoom(int32_t device, int32_t* rx, int32_t* ry) {
  *rx = *ry = 0;
  if (device < 0 || device >= kInputDevices) return;
  const InputState& in = IO_State();
  const ViewMappingState& s = ViewMapping_Current();
  if (!s.hasRoom) {
    *rx = in.deviceX[device], *ry = in.deviceY[device];
    return;
  }
  View_WindowToRoom(s, in.deviceX[device], in.deviceY[device], rx, ry);
}
}  // namespace

int32_t IO_DeviceMouseRoomX(int32_t device) {
  int32_t x, y;
  DeviceRoom(device, &x, &y);
  return x;
}
int32_t IO_DeviceMouseRoomY(int32_t device) {
  int32_t x, y;
  DeviceRoom(device, &x, &y);
  return y;
}
