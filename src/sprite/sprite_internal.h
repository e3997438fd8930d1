// Private helpers of the sprite folder: the nine-slice copy used by Assign and the run-time
// load slots.
#pragma once

#include <cstdint>
#include <string>

class CSprite;

// Gives `dst` a fresh nine-slice setting copied from `src`'s (nothing when it has none).
void NineSlice_CopyInto(CSprite* dst, const CSprite* src);

class NineSlice;
// Draws a frame through its nine-slice setting at a target size.
void NineSlice_Draw(NineSlice* slice, int32_t colour, int32_t frame, const CSprite* sprite, bool stretched, float x,
                    float y, float width, float height, float angle, float alpha);

// How often the cull planes were rebuilt (they are rebuilt only after a matrix change).
int32_t Sprite_CullPlaneBuilds();

// Run-time loads: a new slot named "__newsprite%d" whose name is not yet in the name map, the
// name entered on success, and the last slot taken back (sprite and name freed) on failure.
int32_t Sprite_AppendUnnamed();
void Sprite_EnterName(int32_t index);
void Sprite_TakeBack(int32_t index);
