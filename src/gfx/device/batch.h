// The pending vertex batch and the built-in shaders, in the small form the device layer's own
// draws need (partial clears, surface copies): one pending batch keyed by (texture, format,
// primitive), drawn with the built-in position + colour or position + colour + texture programs.
//
// Built-in formats by stride: 16 = x, y, z (f32), colour (u32); 24 = u, v (f32), colour, x, y, z.
// Primitives: 1 points, 2 lines, 3 line strip, 4 triangles, 5 strip, 6 fan.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct GRTexture;

enum BuiltinFormat : uint32_t { kFormatColour = 16, kFormatTextured = 24 };

struct VertexColour {
  float x, y, z;
  uint32_t colour;
};
struct VertexTextured {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// n writable vertices of the format's stride, valid until the next batch call.
void* Graphics_AllocVertices(int primitive, GRTexture* texture, uint32_t format, int n);
void Graphics_FlushBatch();
// Forgets the pending texture when it is this one (freed textures).
void Graphics_ForgetBatchTexture(GRTexture* texture);

bool Graphics_CreateBuiltinShaders();
void Graphics_ReleaseBuiltinShaders();
