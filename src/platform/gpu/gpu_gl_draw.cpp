// The OpenGL device's buffers and draws: vertex and index buffers, input layouts and the draw calls.
#include "platform/gpu/gpu_gl_internal.h"

namespace gpu {

// Drops the layout's vertex arrays made for buffer `only`, or the whole set when `only` is 0,
// which no buffer has as its id. DestroyBuffer passes one buffer, DestroyInputLayout passes 0.
void DeleteVertexArrays(LayoutRec& layout, BufferId only) {
  for (auto it = layout.arrays.begin(); it != layout.arrays.end();) {
    if (only == 0 || it->first.first == only) {
      // GL falls back to array 0 when the bound one is deleted, so the cache has to follow.
      // Otherwise a later array given the same name would look bound already and BindVertexArray
      // would skip it.
      if (g_device->cache.vertexArray == it->second) BindVertexArray(0);
      GL(glDeleteVertexArrays(1, &it->second));
      it = layout.arrays.erase(it);
    } else {
      ++it;
    }
  }
}

// --- buffers -------------------------------------------------------------------------------------------------

BufferId CreateBuffer(BufferKind kind, size_t size, bool dynamic, const void* data) {
  // 0 is the failure value throughout, and Find treats it as no object. `data` may be null: the
  // storage is then allocated with undefined contents.
  if (!IsStarted() || size == 0) return 0;
  BufferRec rec;
  rec.kind = kind;
  rec.size = size;
  GL(glGenBuffers(1, &rec.buffer));
  const GLenum target = kind == BufferKind::Vertex ? GL_ARRAY_BUFFER : GL_UNIFORM_BUFFER;
  GL(glBindBuffer(target, rec.buffer));
  GL(glBufferData(target, static_cast<GLsizeiptr>(size), data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW));
  GLenum err = glGetError();
  if (err != GL_NO_ERROR) {
    SetError("glBufferData", err);
    // The record is not in the table yet, so nothing else would free this name.
    GL(glDeleteBuffers(1, &rec.buffer));
    return 0;
  }
  BufferId id = g_nextId++;
  g_device->buffers.emplace(id, rec);
  return id;
}

void DestroyBuffer(BufferId buffer) {
  if (!g_device) return;
  BufferRec* rec = Find(g_device->buffers, buffer);
  if (!rec) return;
  // The arrays go first, while the record is still there. They are keyed by buffer id, and ids are
  // not reused, so no later draw would find them, and an array left behind would keep the deleted
  // buffer's storage alive.
  for (auto& [id, layout] : g_device->layouts) DeleteVertexArrays(layout, buffer);
  // GL may hand the freed name to a new buffer. A slot still caching it would then seem up to date
  // although nothing is bound there.
  for (GLuint& b : g_device->cache.uniformBinding)
    if (b == rec->buffer) b = 0;
  GL(glDeleteBuffers(1, &rec->buffer));
  if (g_device->vertexBuffer == buffer) g_device->vertexBuffer = 0;
  g_device->buffers.erase(buffer);
}

bool UpdateBuffer(BufferId buffer, size_t offset, size_t size, const void* data) {
  if (!g_device) return false;
  BufferRec* rec = Find(g_device->buffers, buffer);
  // The offset is checked first so that the subtraction cannot wrap, as `offset + size` could.
  // With a 256-byte buffer and offset 200, 56 bytes are left and a size of 100 is refused.
  if (!rec || !data || offset > rec->size || size > rec->size - offset) return false;
  if (size == 0) return true;
  const GLenum target = rec->kind == BufferKind::Vertex ? GL_ARRAY_BUFFER : GL_UNIFORM_BUFFER;
  GL(glBindBuffer(target, rec->buffer));
  GL(glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data));
  return true;
}

// Same checks as UpdateBuffer, but written through a mapping. With `discard` the whole old content
// is given up, so the driver need not wait for draws still reading it. Without it nothing is
// synchronised: the caller must write only ranges that no queued draw still reads.
bool WriteBuffer(BufferId buffer, size_t offset, size_t size, const void* data, bool discard) {
  if (!g_device) return false;
  BufferRec* rec = Find(g_device->buffers, buffer);
  if (!rec || !data || offset > rec->size || size > rec->size - offset) return false;
  if (size == 0) return true;
  const GLenum target = rec->kind == BufferKind::Vertex ? GL_ARRAY_BUFFER : GL_UNIFORM_BUFFER;
  GL(glBindBuffer(target, rec->buffer));
  const GLbitfield access = GL_MAP_WRITE_BIT | (discard ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                        : GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  void* p = GL(glMapBufferRange(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), access));
  if (!p) {  // some drivers refuse the map: the plain upload still works
    GL(glBufferSubData(target, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), data));
    return true;
  }
  memcpy(p, data, size);
  if (!GL(glUnmapBuffer(target))) {
    SetError("glUnmapBuffer", GL_INVALID_OPERATION);  // contents lost: the next write repairs it
    return false;
  }
  return true;
}

// --- layouts and draw -------------------------------------------------------------------------------------

LayoutId CreateInputLayout(const InputElement* elements, int count, ProgramId program, std::string* message) {
  std::string ignored;
  if (!message) message = &ignored;
  const ProgramInfo* info = GetProgramInfo(program);
  if (!info) {
    *message = "no program";
    return 0;
  }
  LayoutRec rec;
  for (int i = 0; i < count; ++i) {
    LayoutElement e;
    e.element = elements[i];
    for (const auto& input : info->inputs)
      if (input.name == elements[i].name) e.location = input.location;
    rec.elements.push_back(e);
  }
  for (const auto& input : info->inputs) {
    bool matched = false;
    for (const auto& e : rec.elements) matched |= e.location == input.location;
    if (!matched) {
      *message = "shader input \"" + input.name + "\" has no element in the layout";
      return 0;
    }
  }
  LayoutId id = g_nextId++;
  g_device->layouts.emplace(id, std::move(rec));
  return id;
}

void DestroyInputLayout(LayoutId layout) {
  if (!g_device) return;
  LayoutRec* rec = Find(g_device->layouts, layout);
  if (!rec) return;
  DeleteVertexArrays(*rec, 0);
  if (g_device->layout == layout) g_device->layout = 0;
  g_device->layouts.erase(layout);
}

// Only records the request. The id and stride are checked in Draw, so this and SetInputLayout may
// come in either order.
void SetVertexBuffer(BufferId buffer, int stride, size_t byteOffset) {
  if (!g_device) return;
  g_device->vertexBuffer = buffer;
  g_device->vertexStride = stride;
  g_device->vertexOffset = byteOffset;
}

void SetInputLayout(LayoutId layout) {
  if (g_device) g_device->layout = layout;
}

namespace {
// The bound vertex array's quads from vertex `first` on. The element binding belongs to the
// vertex array: it is set on the bound one at every call (arrays made before the index buffer
// get it too).
void DrawQuads(GLint first, int quads) {
  Device& d = *g_device;
  if (quads <= 0) return;
  if (!d.quadIndices) {
    // Two triangles per quad sharing a diagonal: quad 1 gets 4, 5, 6, 6, 7, 4. The last quad ends
    // at vertex 16383 * 4 + 3 = 65535, the largest 16-bit index.
    std::vector<uint16_t> indices(size_t(kIndexedQuads) * 6);
    for (int q = 0; q < kIndexedQuads; ++q) {
      const auto v = static_cast<uint16_t>(q * 4);
      uint16_t* i = &indices[size_t(q) * 6];
      i[0] = v, i[1] = uint16_t(v + 1), i[2] = uint16_t(v + 2), i[3] = uint16_t(v + 2), i[4] = uint16_t(v + 3), i[5] = v;
    }
    GL(glGenBuffers(1, &d.quadIndices));
    GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.quadIndices));
    GL(glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)),
                    indices.data(), GL_STATIC_DRAW));
  } else {
    GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.quadIndices));
  }
  // Each part reuses the same indices from a higher base vertex. 20000 quads go as 16384 from
  // `first`, then 3616 from `first` + 65536.
  for (int done = 0; done < quads; done += kIndexedQuads) {
    const int n = std::min(kIndexedQuads, quads - done);
    GL(glDrawElementsBaseVertex(GL_TRIANGLES, n * 6, GL_UNSIGNED_SHORT, nullptr, first + done * 4));
  }
}
}  // namespace

void Draw(Topology topology, int vertexCount) {
  if (!IsStarted() || vertexCount <= 0) return;
  Device& d = *g_device;
  LayoutRec* layout = Find(d.layouts, d.layout);
  BufferRec* buffer = Find(d.buffers, d.vertexBuffer);
  // The stride check also guards the divisions further down.
  if (!layout || !buffer || d.vertexStride <= 0 || d.cache.program == 0) {
    SetError("glDrawArrays", GL_INVALID_OPERATION);
    return;
  }
  // The byte offset is not in the key: it becomes the starting vertex below, so one array serves
  // every offset into the buffer.
  auto key = std::make_pair(d.vertexBuffer, d.vertexStride);
  auto it = layout->arrays.find(key);
  GLuint array = 0;
  if (it == layout->arrays.end()) {
    GL(glGenVertexArrays(1, &array));
    BindVertexArray(array);
    // glVertexAttribPointer stores the buffer bound here in the vertex array, so this must precede
    // the attribute loop.
    GL(glBindBuffer(GL_ARRAY_BUFFER, buffer->buffer));
    for (const auto& e : layout->elements) {
      if (e.location < 0) continue;
      // Indexed by the numeric value of AttribType, so the order must match that enum.
      static const GLenum types[] = {GL_FLOAT, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, GL_SHORT, GL_SHORT};
      const auto t = static_cast<size_t>(e.element.type);
      // Normalised bytes arrive in the shader as 0 to 1, so 255 reads as 1.0; otherwise it reads
      // as 255.0.
      const bool normalised = e.element.type == AttribType::UByteNorm || e.element.type == AttribType::ShortNorm;
      GL(glEnableVertexAttribArray(e.location));
      GL(glVertexAttribPointer(e.location, e.element.components, types[t], normalised ? GL_TRUE : GL_FALSE,
                               d.vertexStride, reinterpret_cast<const void*>(static_cast<uintptr_t>(e.element.offset))));
    }
    layout->arrays[key] = array;
  } else {
    array = it->second;
    BindVertexArray(array);
  }
  if (Device::Mirror& m = d.mirror; m.fbo && d.cache.drawFbo == m.fbo) {
    // A program that does not write draw buffer 1 leaves the spare behind. After the hand-over
    // the framebuffer's depth is the source's, and the source is drawn in this pass: depth and
    // stencil tests and reading the source need the destination's own framebuffer.
    bool follows = d.programMirrors;
    if (m.handed)
      follows = follows && !d.cache.depthTest && !d.cache.stencilTest &&
                std::find(std::begin(d.stageTexture), std::end(d.stageTexture), m.source) == std::end(d.stageTexture);
    if (!follows) MirrorEnd();
    else if (m.spareClearPending) SendSpareClear();
  }
  if (d.pendingCount) SettleBound(true);
  // Stages are bound here: an empty stage, and one whose texture is a current target (which
  // must not be read while drawn into), sample transparent black.
  for (int unit = 0; unit < kSamplerSlots; ++unit) {
    const TextureId id = d.stageTexture[unit];
    TextureRec* rec = Find(d.textures, id);
    const bool hazard = id && std::find(d.targets.begin(), d.targets.end(), id) != d.targets.end();
    const GLuint gl = rec && !hazard ? rec->texture : d.nullTexture;
    // BindForEdit may have left another texture on the last unit; the cache shows the difference
    // and the stage's own texture is bound again.
    if (d.cache.unitTexture[unit] != gl) {
      ActiveUnit(unit);
      GL(glBindTexture(GL_TEXTURE_2D, gl));
      d.cache.unitTexture[unit] = gl;
    }
  }
  static const GLenum modes[] = {GL_POINTS, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP};
  const auto m = static_cast<size_t>(topology);
  const GLenum mode = m < 6 ? modes[m] : GL_POINTS;
  // Offset 96 with stride 32 starts at vertex 3. The division drops a remainder, so the offset has
  // to be a whole number of vertices.
  const GLint first = static_cast<GLint>(d.vertexOffset / static_cast<size_t>(d.vertexStride));
  const GLint available = static_cast<GLint>(buffer->size / static_cast<size_t>(d.vertexStride)) - first;
  // Keeps the draw inside the buffer: 1024 bytes at stride 32 hold 32 vertices, 29 of them from
  // vertex 3, so a count of 40 becomes 29. A start beyond the end gives 0.
  if (vertexCount > available) vertexCount = std::max(0, available);
  if (topology == Topology::Quads) {
    // Vertices that do not fill a quad are left out: 29 make 7 quads.
    DrawQuads(first, vertexCount / 4);
    return;
  }
  if (vertexCount > 0) GL(glDrawArrays(mode, first, vertexCount));
}

}  // namespace gpu
