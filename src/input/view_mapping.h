// Window positions to room positions and back, through the running room's views, their cameras
// and the letterbox that keeps the game's aspect ratio inside the window.
//
// The mapping reads a snapshot of the window, application surface, view table and cameras that
// the runner takes for it (ViewMapping_SetSource); the functions taking a ViewMappingState work on
// any snapshot, which is what the tests and benchmarks use. All arithmetic is in 32-bit floats:
// trunc converts toward zero, round to the nearest with ties to even; a non-finite result becomes
// 0 and a huge one is clamped to int32.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

inline constexpr int32_t kViewMappingSlots = 8;  // the view table has one slot per room view

struct ViewMappingSlot {
  uint8_t active = 0;     // filled by the draw pass this frame
  uint8_t qualifies = 0;  // the room's view is visible and draws to the screen
  float viewWidth = 0, viewHeight = 0;
  float portX = 0, portY = 0, portWidth = 0, portHeight = 0;
  const float* vp = nullptr;   // camera view-projection (16 floats, row vectors); null: no camera
  const float* ivp = nullptr;  // its inverse
};

struct ViewMappingState {
  int32_t clientWidth = 0, clientHeight = 0;  // window (or offscreen target) client size
  int32_t appWidth = 0, appHeight = 0;        // application surface size
  bool appSurfaceInUse = false;
  bool keepAspect = false;
  float portScaleX = 1.0f, portScaleY = 1.0f;
  int32_t portWidth = 0, portHeight = 0;  // room size or the union of the visible ports
  bool hasRoom = false;
  int32_t roomWidth = 0, roomHeight = 0;
  ViewMappingSlot slots[kViewMappingSlots];
};

// --- on a given snapshot ------------------------------------------------------------------------------
void Window_GetLetterboxRect(const ViewMappingState& s, int32_t* left, int32_t* top, int32_t* right,
                             int32_t* bottom);
void View_WindowToPort(const ViewMappingState& s, int32_t x, int32_t y, int32_t* px, int32_t* py);
// Outputs untouched (false) when the view cannot convert.
bool View_WindowToRoomInView(const ViewMappingState& s, int32_t view, int32_t x, int32_t y, int32_t* rx,
                             int32_t* ry);
void View_WindowToRoom(const ViewMappingState& s, int32_t x, int32_t y, int32_t* rx, int32_t* ry);
int32_t View_FindViewAt(const ViewMappingState& s, int32_t x, int32_t y);  // topmost view, or -1
// Window pixel (port pixels) of a room point; the point rounded when the view cannot convert.
void View_RoomToWindow(const ViewMappingState& s, int32_t view, float rx, float ry, int32_t* x, int32_t* y);

// --- on the running game ------------------------------------------------------------------------------
// The snapshot source; null (the default) is an empty snapshot: no room, no views.
using ViewMappingSource = const ViewMappingState& (*)();
void ViewMapping_SetSource(ViewMappingSource source);
const ViewMappingState& ViewMapping_Current();
// Puts the cursor on a window client pixel (null: nothing).
void ViewMapping_SetWarp(void (*warp)(int32_t x, int32_t y));

void Window_GetLetterboxRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void View_WindowToRoom(int32_t x, int32_t y, int32_t* rx, int32_t* ry);
int32_t View_FindViewAt(int32_t x, int32_t y);
void View_RoomToWindow(int32_t view, float rx, float ry, int32_t* x, int32_t* y);
bool View_WindowToRoomInView(int32_t view, int32_t x, int32_t y, int32_t* rx, int32_t* ry);
// Device 0 seen through one view; 0 when the view cannot convert.
int32_t View_MouseX(int32_t view);
int32_t View_MouseY(int32_t view);
void View_SetMouse(int32_t view, float rx, float ry);
void View_SetMouseFirstView(float rx, float ry);
// A device's position in the room (mouse_x, device_mouse_x); 0 outside devices 0-9, the window
// position without a room.
int32_t IO_DeviceMouseRoomX(int32_t device);
int32_t IO_DeviceMouseRoomY(int32_t device);
