// The graphics built-ins: the "Graphic.." group (display and window, colour and clears, shapes,
// text and sprite draws, surfaces and their pixels, texture information), the array results
// every subsystem answers scripts with, and the display / window state those built-ins keep.
//
// The group appends 314 entries in a fixed order (an entry's position is its function id).
// The debug views' entries hold their ids with no body; the views fill them in at start.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

// Appends the group's 314 entries (the runner's group initialisation calls it).
void GraphicBuiltins_Register();

// The four gif_* built-ins of the "Misc.." group: binds their bodies to the entries Function_Misc_Init
// made (or adds them when there are none). GifWriter_Reset ends every open GIF unwritten.
void GifWriter_Register();
void GifWriter_Reset();

// Binds the bodies of tileset_get_texture and tileset_get_uvs, which the layer built-ins register;
// called once every group is registered.
void GraphicBuiltins_BindLate();

// --- array results -------------------------------------------------------------------------------
// Makes result (a fresh cell: nothing is released) an array of `count` numbers given as doubles.
void CreateArrayResult(RValue& result, int32_t count, ...);
// The same from (double, const char*) pairs: a non-null text makes a string element (copied).
void CreateArrayResultMixed(RValue& result, int32_t count, ...);
// Appends a copy of value to the array.
void Array_Push(RefArray* array, const RValue* value);

// A read-back pixel of a surface format as a script value: a number for rgba8 / rgba4 / r8 / rg8,
// an array of 4 numbers for the float formats, 0 for anything else.
void Pixel_ToValue(RValue& result, const uint8_t* pixel, int format);

// --- display and window state ----------------------------------------------------------------------
// What the display and window built-ins keep that no lower layer holds (the timing method and the
// display reset state are the frame pacing's, the sleep margin the clock's).
struct GraphicsDisplayState {
  bool drawEventsEnabled = true;
  bool swfAA = false, svgAA = false;
  float swfAALevel = 1.0f, svgAALevel = 1.0f;
  uint32_t windowColour = 0xFF000000u;
  int32_t cursor = 0;  // the constant last applied (cr_default)
  bool windowSizeChanged = false;  // the device layer resizes its targets
  // surface_resize of the application surface, applied by the next Draw phase.
  bool appSurfacePending = false;
  int32_t appSurfacePendingWidth = 0, appSurfacePendingHeight = 0;
  std::string caption;
  // Window flags the runner's shared window block keeps; used here while no block is connected.
  uint8_t focused = 1, fullscreen = 0, borderlessFullscreen = 0, bordered = 1;
  int32_t minWidth = -1, maxWidth = -1, minHeight = -1, maxHeight = -1;
};
GraphicsDisplayState& Graphics_DisplayState();
void Graphics_ResetDisplayState();

// What the window and room built-ins ask of layers above this one (the runner, the input poll,
// the views). Null members take the defaults noted.
struct GraphicsBuiltinServices {
  // Device-0 mouse position in window pixels (default 0, 0).
  void (*windowMouse)(int32_t* x, int32_t* y) = nullptr;
  // The view being drawn (default -1: none).
  int32_t (*currentView)() = nullptr;
  // Room position to window pixel through a view (default: rounded to the nearest, ties to even).
  void (*roomToWindowInView)(int32_t view, float x, float y, int32_t* px, int32_t* py) = nullptr;
  // Window pixel to room position through one view; false when the view cannot convert.
  bool (*windowToRoomInView)(int32_t view, float x, float y, float* rx, float* ry) = nullptr;
  // Window pixel to room position through the views (default: unchanged).
  void (*windowToRoom)(float x, float y, float* rx, float* ry) = nullptr;
  // Switches the main window in or out of full screen (default: the flag and the window only).
  void (*setFullscreen)(bool on) = nullptr;
  // Whether the application surface is drawn (default false).
  bool (*applicationSurfaceEnabled)() = nullptr;
  // The runner's shared window block fields (null: the display state's own copies).
  uint8_t* focused = nullptr;
  uint8_t* fullscreen = nullptr;
  uint8_t* borderlessFullscreen = nullptr;
  int32_t* limits[4] = {};  // min width, max width, min height, max height
};
void Graphics_SetBuiltinServices(const GraphicsBuiltinServices& services);

// --- sprite convex hull --------------------------------------------------------------------------
struct HullPoint {
  float x, y, angle;
};
// The convex hull of the opaque pixels of a sprite's first frame inside its bounding box, in
// order from the rightmost pixel of the lowest row, reduced to `maxPoints` corners when that is
// above 0 by merging the shortest edges. Empty for a missing sprite, one without a frame bitmap
// (vector and skeleton sprites) or without an opaque pixel there.
std::vector<HullPoint> Sprite_ComputeConvexHull(int32_t sprite, int32_t maxPoints);
// Index of the first smallest value (0 for an empty list).
int32_t FloatVector_IndexOfMin(const std::vector<float>& values);
