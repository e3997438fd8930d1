// The draw cores every textured quad of the 2-D renderer ends in: a texture id (surfaces, whole
// textures) or a texture-page entry (packed images, with their trimmed margins) becomes six
// vertices of the batch (u, v, colour, x, y, z with z the draw depth), corners top-left, top-right,
// bottom-right, bottom-right, bottom-left, top-left. Angles are radians; a positive angle turns
// counter-clockwise on screen (y down).
//
// Each core answers false when the texture could not be used and draws nothing then.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct GRTexture;
struct TexturePageEntry;

bool Texture_Draw(int32_t id, float x, float y);
bool Texture_DrawStretchedColour(int32_t id, int32_t colour, float x, float y, float w, float h, float alpha);
bool Texture_DrawExt(int32_t id, int32_t colour, float xorig, float yorig, float x, float y, float xscale,
                     float yscale, float angle, float alpha);
bool Texture_DrawPart(int32_t id, int32_t colour, float left, float top, float w, float h, float x, float y,
                      float xscale, float yscale, float angle, float alpha);
bool Texture_DrawGeneral(int32_t id, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float left, float top, float w,
                         float h, float x, float y, float xscale, float yscale, float angle, float alpha);
bool Texture_DrawTiled(int32_t id, bool htile, bool vtile, int32_t colour, float xorig, float yorig, float x, float y,
                       float xscale, float yscale, float rx, float ry, float rw, float rh, float alpha);

bool TexturePageEntry_Draw(TexturePageEntry* p, float x, float y);
bool TexturePageEntry_DrawPos(TexturePageEntry* p, float alpha, float x1, float y1, float x2, float y2, float x3,
                              float y3, float x4, float y4);
bool TexturePageEntry_DrawExt(TexturePageEntry* p, int32_t colour, float xorig, float yorig, float x, float y,
                              float xscale, float yscale, float angle, float alpha);
bool TexturePageEntry_DrawPart(TexturePageEntry* p, int32_t colour, float left, float top, float w, float h, float x,
                               float y, float xscale, float yscale, float angle, float alpha);
bool TexturePageEntry_DrawGeneral(TexturePageEntry* p, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float left,
                                  float top, float w, float h, float x, float y, float xscale, float yscale,
                                  float angle, float alpha);
bool TexturePageEntry_DrawTiled(TexturePageEntry* p, bool htile, bool vtile, int32_t colour, float x, float y,
                                float xscale, float yscale, float alpha);

// Six vertices of one quad: corners top-left, top-right, bottom-right, bottom-left.
void Texture_WriteQuad(GRTexture* device, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, const float corners[8],
                       float u0, float v0, float u1, float v1);

// The view rectangle tiled entries cover (left, top, right, bottom), and whether the current
// camera is 2-D; set by the room draw (until cameras exist: the screen, 2-D).
void Draw_SetTileView(float left, float top, float right, float bottom, bool is2D);
