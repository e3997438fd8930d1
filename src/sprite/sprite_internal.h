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

// The save area's file of that name, else the bundle's; false when neither exists.
bool Sprite_FindFile(const char* name, std::string* path, bool* inBundle);
bool Sprite_IsHttpAddress(const char* name);
// Downloads `url` into the sprite of that slot (flags: 1 collision kind 1, 2 remove back, 4 smooth);
// the image-loaded event follows when the download ends.
void Sprite_StartDownload(int32_t index, const char* url, int32_t frameCount, int32_t xorigin, int32_t yorigin,
                          int32_t flags);
// A new texture of the same size and format holding a read-back of `id`, or -1.
int32_t Sprite_DuplicateTexture(int32_t id);
