// Script vertex buffers: a growing CPU block filled vertex by vertex in a vertex format, drawn
// through the batcher, or frozen into a static gpu-layer buffer and drawn with one draw.
//
// The checked writers find each element through the format (VertexBuffer_NextElement*); the
// unchecked ones write in call order. Buffers live until deleted; a buffer's id is its slot.
// A failed freeze keeps the CPU copy and the buffer stays unfrozen.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct VertexFormat;
struct GRTexture;

struct VertexBuffer {
  uint8_t* data = nullptr;       // the vertices in format order (null once frozen)
  uint32_t capacity = 0;         // bytes of data
  uint32_t reserved = 0;
  uint32_t writeOffset = 0;      // bytes written
  uint32_t elementIndex = 0;     // elements of the current vertex (unchecked writers)
  uint32_t elementsPerVertex = 0;
  uint32_t writtenMask = 0;      // elements of the current vertex (checked writers)
  uint32_t vertexCount = 0;
  bool frozen = false;
  int32_t buildFormat = -1;      // format being built with, -1 when not building
  int32_t format = 0;            // format of the contents (-1 after a second end)
  VertexFormat* buildFormatRecord = nullptr;
  uint32_t deviceBuffer = 0;     // the frozen buffer's gpu-layer buffer
  uint32_t deviceBytes = 0;
};

int32_t VertexBuffer_Create(uint32_t initialSize);  // -1 when the block cannot be had
bool VertexBuffer_Delete(int32_t index);
int32_t VertexBuffer_Count();                  // slots
VertexBuffer* VertexBuffer_Get(int32_t index);  // null for an empty slot or out of range
void VertexBuffer_FreeAll();                   // tests
void VertexBuffer_ReleaseDevice();             // the device goes: frozen buffers' device copies too

void VertexBuffer_Begin(VertexBuffer* b, VertexFormat* format);
void VertexBuffer_End(VertexBuffer* b);
// Grows data so that one more vertex of `stride` bytes fits at the write offset; false (runtime
// error raised) when memory runs out.
bool VertexBuffer_MakeRoom(VertexBuffer* b, uint32_t stride);
// Where the next element of (usage, type) goes, or null after a runtime error.
uint8_t* VertexBuffer_NextElement(VertexBuffer* b, uint32_t usage, uint32_t type, const char* builtinName);
uint8_t* VertexBuffer_NextElementOfType(VertexBuffer* b, uint32_t type);
// The unchecked writers: `bytes` at the write offset, counting elements toward a vertex. Nothing
// when the buffer is frozen or not building.
void VertexBuffer_WriteUnchecked(VertexBuffer* b, const void* bytes, uint32_t size);

// 0 when frozen; -1 (reported) when no device buffer could be made: the buffer stays unfrozen.
int VertexBuffer_Freeze(VertexBuffer* b);
// Draws `count` vertices (negative: to the end) from firstVertex. The texture was resolved by the
// caller (null: none).
void VertexBuffer_Submit(int32_t index, int primitive, GRTexture* texture, int32_t firstVertex, int32_t count);

// Fills from a block of bytes (a binary buffer's data, size, whether it wraps, used size).
struct VertexSourceBytes {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t usedSize = 0;
  bool wrap = false;
};
void VertexBuffer_FillFromBuffer(VertexBuffer* b, const VertexSourceBytes& source, VertexFormat* format,
                                 int64_t sourceOffset, int64_t vertexCount);
// vertex_update_buffer_from_buffer's copy: 0 done (or nothing to do), 1 destination offset not
// on an element, 2 end not on an element. size < 0: the source's used size.
int VertexBuffer_UpdateFromBytes(VertexBuffer* b, VertexFormat* format, int64_t destOffset,
                                 const VertexSourceBytes& source, int64_t sourceOffset, int64_t size);
// vertex_update_buffer_from_vertex's copy: count < 0 means all from sourceVertex.
void VertexBuffer_UpdateFromVertex(VertexBuffer* dest, int64_t destVertex, const VertexBuffer* source,
                                   VertexFormat* format, int64_t sourceVertex, int64_t count);
