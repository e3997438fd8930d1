// The sprite table behind the font subsystem's sprite fonts (font_add_sprite and its kin).
//
// Threading: main thread only.
#pragma once

void SpriteFont_Install();
