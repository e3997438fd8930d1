// 2-D primitives: points, lines, wide lines, triangles, rectangles, ellipses, round rectangles,
// arrows, buttons and health bars written straight into the batch in the draw depth, the circle
// precision tables, the draw_primitive_* vertex buffer and the clear operations. Untextured shapes
// use the 16-byte layout; the textured-layout shapes draw with the white pixel texture. Callers'
// coordinates are shifted by +1 where the shapes say so; whole right and bottom rectangle edges
// get +0.01.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

void Primitive_SetCirclePrecision(int n);  // clamped to 4..64, rounded down to a multiple of 4
void Primitive_ResetCirclePrecision();

void Primitive_DrawPoint(float x, float y);
void Primitive_DrawPointColour(int32_t colour, float x, float y);
void Primitive_DrawLine(float x1, float y1, float x2, float y2);
void Primitive_DrawLineColour(int32_t c1, int32_t c2, float x1, float y1, float x2, float y2);
void Primitive_DrawLineWidth(float x1, float y1, float x2, float y2, float w);
void Primitive_DrawLineWidthColour(int32_t c1, int32_t c2, float x1, float y1, float x2, float y2, float w);
void Primitive_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Primitive_DrawTriangleColour(int32_t c1, int32_t c2, int32_t c3, float x1, float y1, float x2, float y2,
                                  float x3, float y3, bool outline);
// Colours are full vertex colours (alpha in the high byte).
void Primitive_DrawRectangle(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2);
void Primitive_DrawEllipse(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2);
void Primitive_DrawRoundRect(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                             float rx, float ry);
void Primitive_DrawArrow(float x1, float y1, float x2, float y2, float size);
void Primitive_DrawButton(bool up, float x1, float y1, float x2, float y2);
void Primitive_DrawHealthBar(int32_t back, int32_t minColour, int32_t midColour, int32_t maxColour, int direction,
                             bool showBack, bool showBorder, float x1, float y1, float x2, float y2, float amount);

// draw_primitive_begin(_texture) / draw_vertex* / draw_primitive_end. The texture value is a
// texture id or a texture-page entry handle; anything else (but -1) raises "Illegal texture
// supplied." and answers false.
void Primitive_Begin(int kind);
bool Primitive_BeginTexture(int kind, int64_t texture);
void Primitive_AddVertex(float x, float y, uint32_t colour, float u, float v);  // past 1,001: dropped
void Primitive_End();
int Primitive_VertexCount();

void Draw_ClearDepth(float depth);
void Draw_ClearStencil(uint32_t stencil);
void Draw_Clear(bool colourFlag, uint32_t colour, bool depthFlag, bool stencilFlag, uint32_t stencil, float depth);
