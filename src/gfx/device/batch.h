// The vertex batcher and draw path. All immediate drawing reserves vertices in one pending batch
// keyed by (texture, format, primitive); the batch is drawn when the key changes, when render state
// is pending (the state hooks' summary word is non-zero), after a strip or fan, or when it is full.
// A flush copies the staged vertices into a ring of dynamic vertex buffers: a buffer drawn from in
// the current batch frame is only appended to, and is taken again from offset 0 (a discarding
// write) only in a later frame. Fans are rewritten as triangle lists.
//
// Built-in formats by stride: 16 = x, y, z (f32), colour (u32); 24 = u, v (f32), colour, x, y, z;
// 36 = x, y, z, nx, ny, nz (f32), colour, u, v. A value with bit 24 set is a script vertex format.
// Primitives: 1 points, 2 lines, 3 line strip, 4 triangles, 5 strip, 6 fan, 7 quads (kPrimitiveQuads:
// 4 vertices TL, TR, BR, BL each, drawn by index as the triangles TL TR BR and BR BL TL — what a
// 6-vertex quad lists, with a third fewer vertices to write and shade).
//
// The built-in shader pairs (position + colour, + texture, normal, lit) are GLSL 330 programs made
// with the device; their uniform blocks are laid out as the device state block fills them.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct GRTexture;

enum BuiltinFormat : uint32_t { kFormatColour = 16, kFormatTextured = 24, kFormatNormal = 36 };
constexpr int kPrimitiveQuads = 7;

struct VertexColour {
  float x, y, z;
  uint32_t colour;
};
struct VertexTextured {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
struct VertexNormal {
  float x, y, z;
  float nx, ny, nz;
  uint32_t colour;
  float u, v;
};

// What the batcher needs of the render state manager (which lives above the device layer). Every
// member may be null: no state is then ever pending.
struct BatchStateHooks {
  const uint64_t* summary = nullptr;                // non-zero: some state is waiting to be sent
  void (*flush)() = nullptr;                        // sends the waiting state
  void (*recordTexture)(int stage, GRTexture* texture) = nullptr;
  void (*textureFreed)(GRTexture* texture) = nullptr;
};
void Graphics_SetBatchStateHooks(const BatchStateHooks& hooks);

// n writable vertices of the format's stride; the caller fills them all before the next call into
// the batcher or anything that may flush it.
inline void* Graphics_AllocVertices(int primitive, GRTexture* texture, uint32_t format, int n);
[[gnu::cold]] void* Graphics_AllocVerticesSlow(int primitive, GRTexture* texture, uint32_t format, int n);
// Gives back the last n vertices of the latest reservation (reserved, not written), before anything
// else reaches the batcher.
void Graphics_ReturnVertices(int n);
// Draws the pending batch (if any), then sends pending render state.
void Graphics_FlushBatch();
// Draws vertexCount vertices of the format from a gpu-layer vertex buffer with the current shader,
// textures and state ("Draw failed due to invalid input layout\n" when no layout can be made).
void Graphics_DrawPrimitives(int topology, int vertexCount, size_t byteOffset, uint32_t format, uint32_t buffer);
// End of a drawn frame: flushes, empties the batch and advances the batch frame.
void Graphics_EndBatchFrame();
uint64_t Graphics_BatchFrame();
// Forgets the pending texture when it is this one (device objects released).
void Graphics_ForgetBatchTexture(GRTexture* texture);
// A texture is being freed: forget it here and in the render state manager.
void Graphics_BatchTextureFreed(GRTexture* texture);

// The stage a batch's texture is bound to: 0, or the current game shader's base-texture sampler.
void Graphics_SetBaseTextureStage(int stage);
int Graphics_BaseTextureStage();

// Binds a draw's texture to the base-texture stage as a flush does (draws from outside the batch).
void Graphics_BindDrawTexture(GRTexture* texture);

// A fresh table of built-in programs for the current device (each is compiled at its first draw)
// and the game shaders made on it; false without a device.
bool Graphics_CreateBuiltinShaders();
void Graphics_ReleaseBuiltinShaders();
// The built-in programs, for tests (compiled here if not yet): 0 position + colour, 1 + texture,
// 2 normal, 3 lit.
uint32_t Graphics_BuiltinProgram(int pair);

struct BatchStats {
  uint64_t reservations = 0;      // reset per frame by the profiler / overlay
  uint64_t batches = 0;           // reset per overlay frame
  uint64_t textureSwaps = 0;      // a different texture bound to a stage; reset per overlay frame
  uint64_t verticesThisFrame = 0;
  uint64_t verticesMostInFrame = 0;
  uint64_t largestBatch = 0;      // vertices
  uint64_t mostProbes = 0;        // ring buffers looked at by one flush
  uint64_t discardWrites = 0;     // ring writes at offset 0 of a newly taken buffer
  uint64_t appendWrites = 0;
};
BatchStats& Graphics_BatchStats();

// Inspection for tests and benchmarks.
struct BatchInfo {
  int pendingPrimitive, vertexCount, capacity, stride;
  size_t cpuBufferSize;
  int ringBuffers, currentRing;  // current: index in the ring list, -1 none
  int currentUsedBytes;
};
BatchInfo Graphics_GetBatchInfo();
// Tests: called at every flush of a non-empty batch with the staged vertices as written (fans not
// yet rewritten); quads come as the triangle list they are drawn as (primitive 4, 6 vertices a
// quad). Null switches it off.
using BatchCaptureFn = void (*)(int primitive, GRTexture* texture, uint32_t format, const void* vertices, int count);
void Graphics_SetBatchCapture(BatchCaptureFn fn);

// ---------------------------------------------------------------------------------------------------------
namespace batch_detail {
// The pending batch: key, staging buffer and counters. Read by the inline reservation only.
struct Pending {
  int pendingPrimitive = -1;
  GRTexture* pendingTexture = nullptr;
  uint32_t pendingFormat = 0;
  int vertexCount = 0;
  int stride = 0;
  bool noAppend = false;
  uint8_t* cpuBuffer = nullptr;
  size_t cpuBufferSize = 0;
  int capacity = 0;
  const uint64_t* summary = nullptr;  // the state hooks' summary word
  BatchStats stats;
};
// The one pending batch (batch.cpp runs it); constant-initialised, so the inline reservation reads
// it with no guard and no call.
inline Pending& PendingBatch() {
  static constinit Pending pending;
  return pending;
}
}  // namespace batch_detail

// A reservation that continues the pending batch and fits its buffer is a pointer bump: no call, so
// the draw cores keep their corners in registers. Anything else takes the full path.
inline void* Graphics_AllocVertices(int primitive, GRTexture* texture, uint32_t format, int n) {
  batch_detail::Pending& p = batch_detail::PendingBatch();
  const int c = p.vertexCount;
  if (n >= 0 && primitive == p.pendingPrimitive && primitive != -1 && texture == p.pendingTexture &&
      format == p.pendingFormat && !p.noAppend && (!p.summary || *p.summary == 0) && int64_t(c) + n <= p.capacity &&
      (size_t(c) + size_t(n)) * size_t(p.stride) <= p.cpuBufferSize) {
    ++p.stats.reservations;
    p.vertexCount = c + n;
    return p.cpuBuffer + size_t(c) * size_t(p.stride);
  }
  return Graphics_AllocVerticesSlow(primitive, texture, format, n);
}
