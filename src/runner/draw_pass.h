// The Draw phase of a frame: the application surface's life, the views with their cameras and
// surfaces, Pre-Draw and Post-Draw, the letterboxed copy of the application surface to the back
// buffer, the GUI pass and the cursor sprite. Presenting is the frame driver's.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

// The application surface's settings and life (application_surface_enable and its kin).
struct AppSurfaceState {
  bool enabled = true;
  bool enabledLastFrame = false;
  bool drawToBackBuffer = true;       // application_surface_draw_enable
  int32_t width = 0, height = 0;
  int32_t savedWidth = 0, savedHeight = 0;  // kept while switched off
  int32_t recordedWidth = 0, recordedHeight = 0;  // size at its last creation
};
AppSurfaceState& AppSurface_State();
// Switches the application surface on or off; switching off keeps its size for later.
void AppSurface_Enable(bool on);

// Frames drawn (the cursor sprite's frame); a frame abandoned for a room change does not count.
int32_t& Draw_FrameCounter();

void Run_Draw();
// Pre-Draw (8, 76) of the drawable instances, layer by layer; with clearWanted the back buffer is
// cleared right before the first event that runs. Answers whether it cleared.
bool Room_PerformPreDraw(bool clearWanted);

// Tells the graphics built-ins whether the application surface is on and which view draws.
void DrawPass_InstallServices();

// Back to the start values (the game's end, tests).
void DrawPass_Reset();
