// Shared between the overlay's own files.
#pragma once

struct Matrix;

// The overlay's ortho projection and half-pixel view for a w x h target.
void DebugOverlay_TextMatrices(int w, int h, Matrix* view, Matrix* projection);
// Frames per second of the overlay frame being drawn.
float DebugOverlay_CurrentFrameRate();
// Drop the cached textures without freeing them.
void DebugOverlay_ForgetFontTexture();
void DebugDraw_ForgetFontTexture();
void DebugDraw_FreeFontTexture();
