// Shared pieces of the room-draw files.
#pragma once

#include <cstdint>

namespace room_draw {
// g_ViewRect = rect, and the tiled draws' view with it.
void SetViewRect(const float rect[4]);
void ApplyDeferred();
// Truncation that answers 0 for NaN and stays inside ±2^30.
int32_t ToInt(float v);
}  // namespace room_draw

// Empties the text clip stack and forgets the base record (reset only).
void TextClip_Reset();
