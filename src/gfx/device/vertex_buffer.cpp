// Script vertex buffers: the table, the builder and the copies between buffers.
#include "gfx/device/vertex_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "core/free_slots.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/shader.h"
#include "gfx/device/vertex_format.h"
#include "platform/gpu/gpu.h"

namespace {

// The one store of script vertex buffers: a buffer's index is its position in table, and a deleted
// buffer leaves a null behind so the other indices never shift. The two members must change
// together: a slot that becomes null is released to free, and a slot that is filled is taken from
// it.
struct Buffers {
  std::vector<VertexBuffer*> table;
  FreeSlots free;  // the null slots of table
};
Buffers& B() {
  static Buffers b;
  return b;
}
std::vector<VertexBuffer*>& Table() { return B().table; }
FreeSlots& Free() { return B().free; }

// Resizes data to `bytes` (new bytes zero); false with the allocation report when it cannot.
bool Resize(VertexBuffer* b, uint64_t bytes) {
  if (bytes > 0xFFFFFFFFull) {
    Core_RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
    return false;
  }
  // Zero is handled apart, since realloc with a size of 0 may return null, which would read as a
  // failure below.
  if (bytes == 0) {
    free(b->data);
    b->data = nullptr;
    b->capacity = 0;
    return true;
  }
  auto* grown = static_cast<uint8_t*>(realloc(b->data, size_t(bytes)));
  if (!grown) {
    Core_RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
    return false;
  }
  if (bytes > b->capacity) memset(grown + b->capacity, 0, size_t(bytes - b->capacity));
  b->data = grown;
  b->capacity = uint32_t(bytes);
  return true;
}

// Ends any build in progress after bytes were copied in whole, so the builder calls refuse to
// write until the next Begin. Format, writeOffset and vertexCount are left to the caller.
void AfterCopy(VertexBuffer* b, const VertexFormat* f) {
  b->writtenMask = 0;
  b->buildFormat = -1;
  b->reserved = 0;
  b->elementIndex = 0;
  b->buildFormatRecord = nullptr;
  b->elementsPerVertex = uint32_t(f->elements.size());
}

// Whether a byte position inside a vertex falls on a 4-byte step of an element.
bool OnElement(const VertexFormat* f, uint32_t position) {
  for (const VertexElement& e : f->elements) {
    const uint32_t size = uint32_t(VertexFormat_TypeSize(e.type));
    if (position >= e.offset && position < e.offset + size && (position - e.offset) % 4 == 0) return true;
  }
  return false;
}

}  // namespace

int32_t VertexBuffer_Create(uint32_t initialSize) {
  auto* b = new VertexBuffer;
  // The block is allocated before a slot is taken, so a failure leaves the table untouched and
  // gives -1.
  if (initialSize && !Resize(b, initialSize)) {
    delete b;
    return -1;
  }
  std::vector<VertexBuffer*>& t = Table();
  // Indices are reused: with 0, 1 and 2 in use, deleting 1 makes the next create return 1. An
  // index kept after its delete can therefore come to name another buffer.
  int32_t slot = Free().TakeLowest();
  if (slot < 0) {
    slot = int32_t(t.size());
    t.push_back(nullptr);
    Free().Grow(int32_t(t.size()));
    Free().Take(slot);
  }
  t[size_t(slot)] = b;
  return slot;
}

// Returns false for an index out of range and for a slot already emptied, so a second delete of
// the same index does nothing.
bool VertexBuffer_Delete(int32_t index) {
  VertexBuffer* b = VertexBuffer_Get(index);
  if (!b) return false;
  free(b->data);
  gpu::DestroyBuffer(b->deviceBuffer);
  delete b;
  Table()[size_t(index)] = nullptr;
  Free().Release(index);
  return true;
}

int32_t VertexBuffer_Count() { return int32_t(Table().size()); }
VertexBuffer* VertexBuffer_Get(int32_t index) {
  return index >= 0 && index < int32_t(Table().size()) ? Table()[size_t(index)] : nullptr;
}

void VertexBuffer_FreeAll() {
  // Delete only nulls slots and never shortens the table, so the count holds still during the
  // loop. Clearing both members afterwards makes indices start from 0 again.
  for (int32_t i = 0; i < VertexBuffer_Count(); ++i) VertexBuffer_Delete(i);
  Table().clear();
  Free().Clear();
}

// Drops the device copies and keeps the records. Zeroing the id stops a later delete from
// destroying the same device buffer again.
void VertexBuffer_ReleaseDevice() {
  for (VertexBuffer* b : Table())
    if (b) {
      gpu::DestroyBuffer(b->deviceBuffer);
      b->deviceBuffer = 0;
    }
}

// Starts a build over the existing block: capacity and old bytes stay, only the counters restart.
// The format goes to buildFormat, and the one used for drawing changes only at End.
void VertexBuffer_Begin(VertexBuffer* b, VertexFormat* format) {
  b->writtenMask = b->reserved = b->writeOffset = b->vertexCount = b->elementIndex = 0;
  b->buildFormat = int32_t(format->id);
  b->buildFormatRecord = format;
  b->elementsPerVertex = uint32_t(format->elements.size());
}

// Publishes the build format for Submit and Freeze. A vertex left half written is not in
// vertexCount, so it is not drawn.
void VertexBuffer_End(VertexBuffer* b) {
  b->format = b->buildFormat;
  b->writtenMask = 0;
  b->buildFormatRecord = nullptr;
  b->buildFormat = -1;
}

bool VertexBuffer_MakeRoom(VertexBuffer* b, uint32_t stride) {
  if (uint64_t(b->capacity) >= uint64_t(b->writeOffset) + stride) return true;
  // Grows by half as well as by the request, so a long build does not reallocate for each vertex.
  // With capacity 100, writeOffset 96 and stride 24, 120 bytes are needed and 174 are allocated.
  return Resize(b, uint64_t(b->capacity) + b->capacity / 2 + stride);
}

// Gives the address where the caller writes one element of the current vertex, or null after an
// error. No bounds are checked here, so room for a whole vertex must already exist at writeOffset
// (VertexBuffer_MakeRoom), and the address holds only until the block is next resized.
uint8_t* VertexBuffer_NextElement(VertexBuffer* b, uint32_t usage, uint32_t type, const char* builtinName) {
  const VertexFormat* f = b->buildFormat == -1 ? nullptr : VertexFormat_Find(uint32_t(b->buildFormat));
  if (!f) {
    Core_RuntimeError("VERTEX BUILDER: vertex format invalid\n\n");
    return nullptr;
  }
  const VertexElement* hit = nullptr;
  bool matched = false;
  for (const VertexElement& e : f->elements) {
    if (e.usage != usage || e.type != type) continue;
    matched = true;
    // When a format has two elements of the same usage and type, the first call gets the earlier
    // one and the next call the later one.
    if (!(b->writtenMask & e.bit)) {
      hit = &e;
      break;
    }
  }
  if (!hit) {
    Core_RuntimeError(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                              : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return nullptr;
  }
  b->writtenMask |= hit->bit;
  // Warns once for each lower bit still unwritten, but the write goes ahead. If bits 1 and 4 are
  // set and 2 is not, taking 4 gives one warning.
  for (uint32_t bit = 1; bit < hit->bit; bit <<= 1)
    if (!(b->writtenMask & bit))
      Output_Printf(OutputChannel::Debug,
                    "warning - %s - vertex buffer is being filled out of order, should be filled in same order as "
                    "format declaration\n",
                    builtinName);
  // Taken before writeOffset moves on, since the last element of a vertex still belongs to the old
  // position.
  uint8_t* at = b->data + b->writeOffset + hit->offset;
  if (b->writtenMask == f->elementBits) {
    b->writtenMask = 0;
    b->writeOffset += f->stride;
    ++b->vertexCount;
  }
  return at;
}

// Like VertexBuffer_NextElement, but matches on type alone and gives no warning about order: the
// first unwritten element of that type is used, whatever its usage.
uint8_t* VertexBuffer_NextElementOfType(VertexBuffer* b, uint32_t type) {
  const VertexFormat* f = b->buildFormat == -1 ? nullptr : VertexFormat_Find(uint32_t(b->buildFormat));
  if (!f) {
    Core_RuntimeError("VERTEX BUILDER: vertex format invalid\n\n");
    return nullptr;
  }
  const VertexElement* hit = nullptr;
  bool matched = false;
  for (const VertexElement& e : f->elements) {
    if (e.type != type) continue;
    matched = true;
    if (!(b->writtenMask & e.bit)) {
      hit = &e;
      break;
    }
  }
  if (!hit) {
    Core_RuntimeError(matched ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                              : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return nullptr;
  }
  b->writtenMask |= hit->bit;
  uint8_t* at = b->data + b->writeOffset + hit->offset;
  if (b->writtenMask == f->elementBits) {
    b->writtenMask = 0;
    b->writeOffset += f->stride;
    ++b->vertexCount;
  }
  return at;
}

void VertexBuffer_WriteUnchecked(VertexBuffer* b, const void* bytes, uint32_t size) {
  // Nothing is checked but the bounds: a buffer not being built has no vertex to write into.
  if (!b || !b->buildFormatRecord || b->frozen) return;
  // Asks for a whole vertex even when one element is written, so the block seldom has to grow
  // mid-vertex. If it cannot grow, the write is dropped and no counter moves.
  const uint32_t room = std::max(b->buildFormatRecord->stride, size);
  if (uint64_t(b->capacity) < uint64_t(b->writeOffset) + room && !VertexBuffer_MakeRoom(b, room)) return;
  memcpy(b->data + b->writeOffset, bytes, size);
  b->writeOffset += size;
  // Vertices are counted by calls, not bytes or writtenMask: with a format of three elements,
  // every third call completes a vertex.
  if (++b->elementIndex >= b->elementsPerVertex) {
    b->elementIndex = 0;
    ++b->vertexCount;
  }
}

// Moves the finished vertices into a device buffer and frees the CPU copy. Returns 0 on success
// and -1 when there is no format, no whole vertex, no started device or no buffer made; in those
// cases the record is unchanged.
int VertexBuffer_Freeze(VertexBuffer* b) {
  const VertexFormat* f = VertexFormat_Find(uint32_t(b->format));
  const uint64_t bytes = f ? uint64_t(b->vertexCount) * f->stride : 0;
  uint32_t buffer = 0;
  if (bytes > 0 && gpu::IsStarted()) {
    std::vector<uint8_t> upload(size_t(bytes), 0);
    // Copies no more than was written and fits the block; if vertexCount claims more bytes than
    // that, the rest of the upload stays zero.
    memcpy(upload.data(), b->data, size_t(std::min<uint64_t>(bytes, std::min(b->writeOffset, b->capacity))));
    buffer = gpu::CreateBuffer(gpu::BufferKind::Vertex, size_t(bytes), false, upload.data());
    if (!buffer && bytes) GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateBuffer");
  }
  if (!buffer) {
    // Without a device copy the CPU copy stays and the buffer keeps drawing through the batcher.
    Output_Printf(OutputChannel::Log, "vertex_freeze: no device buffer could be made; the buffer stays unfrozen\n");
    return -1;
  }
  b->deviceBuffer = buffer;
  b->deviceBytes = uint32_t(bytes);
  b->frozen = true;
  free(b->data);
  b->data = nullptr;
  b->capacity = 0;
  return 0;
}

// Draws a range of vertices. An unfrozen buffer is copied into the batcher, and a frozen one is
// drawn straight from its device buffer, except for primitive 6, which takes the CPU path.
void VertexBuffer_Submit(int32_t index, int primitive, GRTexture* texture, int32_t firstVertex, int32_t count) {
  VertexBuffer* b = VertexBuffer_Get(index);
  if (!b) {
    Core_RuntimeError("Vertex Submit being passed an invalid buffer index");
    return;
  }
  if (firstVertex < 0) firstVertex = 0;
  int64_t n = count < 0 ? int64_t(b->vertexCount) : count;
  // With 10 vertices, firstVertex 4 and count -1, n starts at 10 and is cut to 6. A firstVertex of
  // 12 gives -2, and the next line leaves.
  if (int64_t(firstVertex) + n > int64_t(b->vertexCount)) n = int64_t(b->vertexCount) - firstVertex;
  if (n < 1) return;
  const VertexFormat* f = VertexFormat_Find(uint32_t(b->format));
  if (!f) {
    Core_RuntimeError("vertex_submit: vertex format invalid");
    return;
  }
  const uint32_t stride = f->stride;
  if (stride == 0) return;
  if (!b->frozen || primitive == 6) {
    if (!Shader_Current() && (f->usageMask & 6) != 6) {
      Core_RuntimeError(
          "vertex_submit: vertex format not supported by fixed function emulation (at a minimum you need position and colour)");
      return;
    }
    if (!b->data) return;  // a frozen fan: no CPU copy to draw from
    // Never read past what was written.
    const int64_t held = std::min<int64_t>(b->capacity, b->writeOffset) / stride;
    if (firstVertex >= held) return;
    n = std::min<int64_t>(n, held - firstVertex);
    const uint8_t* src = b->data + size_t(firstVertex) * stride;
    if (n * stride < 0x90000 && n < 16384) {
      void* at = Graphics_AllocVertices(primitive, texture, f->id, int(n));
      memcpy(at, src, size_t(n) * stride);
      return;
    }
    // Only kinds made of separate groups of 1, 2 or 3 vertices can be cut into several draws. The
    // others give 0 and, at this size, are logged and not drawn.
    const int perPrimitive = primitive == 1 ? 1 : primitive == 2 ? 2 : primitive == 4 ? 3 : 0;
    if (!perPrimitive) {
      Output_Printf(OutputChannel::Log, "vertex_submit()::size exceeds maximum allowable size\n");
      return;
    }
    // Rounded down to whole primitives so that none is split between draws. With stride 24 and
    // primitive 4, 0x90000 / 24 is 24576, capped to 16384, then cut to 16383, which is 5461 groups
    // of three.
    int64_t chunk = std::min<int64_t>(0x90000 / stride, 16384);
    chunk -= chunk % perPrimitive;
    if (chunk < 1) return;
    for (int64_t done = 0; done < n; done += chunk) {
      const int64_t k = std::min(chunk, n - done);
      void* at = Graphics_AllocVertices(primitive, texture, f->id, int(k));
      memcpy(at, src + size_t(done) * stride, size_t(k) * stride);
      Graphics_FlushBatch();  // one draw per chunk: the batch never needs a larger block
    }
    return;
  }
  // Vertices batched earlier must be drawn first, because this draw bypasses the batcher and would
  // otherwise overtake them.
  Graphics_FlushBatch();
  if (!b->deviceBuffer) return;
  Graphics_BindDrawTexture(texture);
  Graphics_DrawPrimitives(primitive, int(n), size_t(firstVertex) * stride, f->id, b->deviceBuffer);
  ++Graphics_BatchStats().batches;
}

// Replaces the whole content with bytes from a source. A negative vertexCount means as many whole
// vertices as the used bytes hold; an explicit count sets the size even when the source is
// shorter.
void VertexBuffer_FillFromBuffer(VertexBuffer* b, const VertexSourceBytes& source, VertexFormat* format,
                                 int64_t sourceOffset, int64_t vertexCount) {
  const uint32_t stride = format->stride;
  int64_t n = 0, vertices = vertexCount;
  const int64_t size = source.size;
  if (sourceOffset == 0 && vertexCount < 0) {
    // All used bytes are copied but only whole vertices are counted: 100 bytes at stride 24 give 4
    // vertices and a writeOffset of 100.
    n = std::max<int64_t>(source.usedSize, 0);
    vertices = stride ? n / stride : 0;
  } else if (vertexCount < 0) {
    // All vertices from the offset.
    int64_t at = sourceOffset;
    // The double modulo brings negative offsets into range: with size 100, offset -10 becomes 90
    // when wrapping and 0 when clamped.
    if (size > 0) at = source.wrap ? ((at % size) + size) % size : std::clamp<int64_t>(at, 0, size - 1);
    const int64_t left = std::max<int64_t>(source.usedSize - at, 0);
    vertices = stride ? left / stride : 0;
    n = vertices * stride;
  } else {
    n = int64_t(stride) * vertexCount;
  }
  if (!Resize(b, uint64_t(std::max<int64_t>(n, 0)))) return;
  // Resize zeroes only bytes past the old capacity, so earlier content is cleared here; a source
  // that runs short then leaves zeros behind it.
  if (n > 0) memset(b->data, 0, size_t(n));
  if (b->data && source.data && n >= 1 && size >= 1) {
    if (sourceOffset == 0 && vertexCount < 0) {
      memcpy(b->data, source.data, size_t(std::min(n, size)));
    } else if (source.wrap) {
      int64_t at = ((sourceOffset % size) + size) % size;
      // Each pass copies up to the source's end and restarts at its beginning: size 10, offset 7
      // and n 15 copy 3, 10 and 2 bytes.
      for (int64_t done = 0; done < n;) {
        const int64_t k = std::min(n - done, size - at);
        memcpy(b->data + done, source.data + at, size_t(k));
        done += k;
        at = 0;
      }
    } else {
      const int64_t at = std::clamp<int64_t>(sourceOffset, 0, size - 1);
      memcpy(b->data, source.data + at, size_t(std::min(n, size - at)));
    }
  }
  AfterCopy(b, format);
  b->writeOffset = uint32_t(std::max<int64_t>(n, 0));
  b->vertexCount = uint32_t(std::max<int64_t>(vertices, 0));
  b->format = int32_t(format->id);
}

// Overwrites part of a buffer with raw bytes. Returns 1 when the start and 2 when the end of the
// range is not on an element step, with nothing changed; 0 otherwise, including when there is
// nothing to copy.
int VertexBuffer_UpdateFromBytes(VertexBuffer* b, VertexFormat* format, int64_t destOffset, const VertexSourceBytes& source,
                                 int64_t sourceOffset, int64_t size) {
  const uint32_t stride = format->stride;
  if (stride == 0 || destOffset < 0 || sourceOffset < 0) return 0;
  if (size < 0) size = source.usedSize;
  // With 100 used bytes, offset 40 and size 80, size becomes 60. An offset past the end makes it
  // negative, which is caught below.
  size = std::min(size, source.usedSize - sourceOffset);
  size = std::min(size, source.size - sourceOffset);
  if (size <= 0 || !source.data) return 0;
  const int64_t end = destOffset + size;
  if (!OnElement(format, uint32_t(destOffset % stride))) return 1;
  if (!OnElement(format, uint32_t(end % stride))) return 2;
  if (uint64_t(end) > b->capacity && !Resize(b, uint64_t(end))) return 0;
  memcpy(b->data + destOffset, source.data + sourceOffset, size_t(size));
  AfterCopy(b, format);
  // The larger value wins, so patching the middle of a buffer does not shorten it. A partial
  // vertex at the end is not counted.
  b->writeOffset = uint32_t(std::max<int64_t>(b->writeOffset, end));
  b->vertexCount = uint32_t(std::max<int64_t>(b->vertexCount, end / stride));
  return 0;
}

// Copies whole vertices between buffers, with both positions measured in the stride of the given
// format, which dest then takes as its own. A frozen source has no CPU data, so nothing is copied.
void VertexBuffer_UpdateFromVertex(VertexBuffer* dest, int64_t destVertex, const VertexBuffer* source,
                                   VertexFormat* format, int64_t sourceVertex, int64_t count) {
  const int64_t stride = format->stride;
  if (stride == 0 || destVertex < 0 || sourceVertex < 0 || !source->data) return;
  if (count < 0) count = source->vertexCount;
  int64_t bytes = std::min(count * stride, int64_t(source->vertexCount) * stride - sourceVertex * stride);
  // Never read past the source's block.
  bytes = std::min(bytes, int64_t(source->capacity) - sourceVertex * stride);
  if (bytes <= 0) return;
  const int64_t end = bytes + stride * destVertex;
  if (uint64_t(end) > dest->capacity && !Resize(dest, uint64_t(end))) return;
  memcpy(dest->data + stride * destVertex, source->data + sourceVertex * stride, size_t(bytes));
  AfterCopy(dest, format);
  dest->format = int32_t(format->id);
  dest->writeOffset = uint32_t(std::max<int64_t>(dest->writeOffset, end));
  // Writing one vertex at destVertex 5 into a buffer of 2 makes the count 6, so the vertices
  // between are counted and drawn too.
  dest->vertexCount = uint32_t(std::max<int64_t>(dest->vertexCount, end / stride));
}
