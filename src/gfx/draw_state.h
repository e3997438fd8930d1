// The draw state the 2-D cores share: the depth every vertex gets (the room draw sets it per
// layer), the current draw colour (alpha already in its high byte) and draw alpha (0..255), and
// the circle precision tables of the primitives.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct DrawSettings {
  float depth = 0.0f;               // g_DrawDepth
  uint32_t colour = 0xFF000000u;    // draw_set_colour, alpha in the high byte
  int32_t alpha = 255;              // draw_set_alpha x 255
  uint32_t defaultColour = 0;       // the options chunk's default draw colour (0xBBGGRR)
  int circlePrecision = 24;
  float circleCos[65] = {};  // precision 24's tables are built at start (primitives.cpp)
  float circleSin[65] = {};
};
// The one record; every vertex reads the depth. Constant-initialised, so no guard.
inline DrawSettings& Draw_Settings() {
  // Put back by Draw_ResetState at every game's end, so it may outlive the game itself.
  static constinit DrawSettings settings;
  return settings;
}

void Draw_SetColour(uint32_t colour);  // keeps the current alpha
void Draw_SetAlpha(float alpha);       // 0..1, stored as 0..255
void Draw_ResetState();                // default colour, alpha 255
