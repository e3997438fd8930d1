// The buffer_* built-ins and their registration.
#include "buffer/buffer_script.h"

#include <algorithm>
#include <cstring>

#include "buffer/buffer.h"
#include "buffer/buffer_builtins.h"
#include "buffer/buffer_group.h"
#include "buffer/buffer_internal.h"
#include "buffer/buffer_table.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

using buffer_internal::BufferArgument;
using buffer_internal::CurrentBuiltinName;

namespace {

using vm::SetReal;
using vm::SetBool;

// Reference type tag that SurfaceArgument hands to vm::GetArgRef for surface arguments; vertex
// buffers use their own tag below.
constexpr int32_t kRefSurface = 0x08000004;

// Tells whether a cell's kind can carry an id. The exists, type and alignment queries test it
// before reading the argument, so a value of another kind gets their default answer quietly
// instead of going through a getter.
bool IsIdKind(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
      return true;
    default:
      return false;
  }
}

// Surface argument of the surface transfers; -1 (after the report) when it names no surface.
bool SurfaceArgument(const RValue* args, int n, int32_t* surface) {
  *surface = vm::GetArgRef(args, n, kRefSurface, false);
  // The id is stored in *surface even when this test fails, so callers must go by the returned
  // bool and not by the stored value.
  if (Buffer_SurfaceExists(*surface)) return true;
  vm::RuntimeError("surface does not exist %d", *surface);
  return false;
}

// Brings a negative offset into [0, capacity).
int32_t WrapNegative(int32_t offset, int32_t capacity) {
  // Offsets at or past the capacity also pass through unchanged; only negative ones are folded.
  if (offset >= 0) return offset;
  // The inner remainder keeps the sign of the offset, hence the added capacity: -3 in 10 bytes
  // gives -3, then 7. The outer remainder handles exact multiples: -20 gives 0, then 10, then 0.
  // The capacity must not be zero, which callers check first.
  return int32_t(((int64_t(offset) % capacity) + capacity) % capacity);
}

constexpr int32_t kRefVertexBuffer = 0x08000002;

// The vertex buffer argument with the reports every vertex-buffer transfer shares; false when the
// call ends (reported, or silently for a format that names no vertex format).
bool VertexSourceArgument(const RValue* args, const char* name, const char* missing, const char* frozen,
                          const char* empty, BufferVertexSource* out) {
  // The three message texts come from the caller, so each built-in keeps its own wording while the
  // order of the tests stays the same: missing, then frozen, then empty. The later tests read
  // fields that the lookup fills in, so they cannot move ahead of it.
  const int32_t index = vm::GetArgRef(args, 0, kRefVertexBuffer, true);
  if (!Buffer_GetVertexBuffer(index, out)) {
    vm::RuntimeError("%s: %s", name, missing);
    return false;
  }
  if (out->frozen) {
    vm::RuntimeError("%s: %s", name, frozen);
    return false;
  }
  // Past this test there is at least one vertex. The stride is not looked at here, so each caller
  // tests it for zero itself.
  if (out->vertexCount == 0 || out->format == -1) {
    vm::RuntimeError("%s: %s", name, empty);
    return false;
  }
  return true;
}

// Makes a buffer of the vertices [first, first + n) and answers its reference in result.
void BufferOfVertices(RValue& result, const BufferVertexSource& v, int64_t first, int64_t n, int32_t kind,
                      int32_t alignment) {
  // The product is taken in 64 bits because it can exceed what a buffer size holds: 100,000,000
  // vertices of 36 bytes are 3,600,000,000 bytes, above INT32_MAX, and are refused before the
  // narrowing in the CreateBuffer call.
  const int64_t size = n * v.stride;
  if (size > INT32_MAX) {
    vm::RuntimeError("buffer_create_from_vertex_buffer: Error occurred created buffer");
    return;
  }
  const int32_t id = CreateBuffer(int32_t(size), kind, alignment);
  // Creation is judged by looking the id up, which covers a failed id and an empty slot with one
  // test.
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) {
    vm::RuntimeError("buffer_create_from_vertex_buffer: Error occurred created buffer");
    return;
  }
  // Set only once the buffer is known to exist. Until then the result keeps the -1 reference that
  // both callers store at their start.
  Buffer_SetReference(&result, id);
  const int64_t from = first * v.stride;
  // The source block may hold fewer bytes than its vertices call for, so the copy is cut to what
  // is there. With stride 20, first 4, n 6 and 180 source bytes, size is 120 and from is 80, so
  // 100 bytes are copied. The new buffer still has its full 120 bytes, and it is answered even
  // when nothing could be copied.
  const int64_t readable = std::min<int64_t>(size, int64_t(v.bytes) - from);
  if (readable > 0) IBuffer::CopyMemory(b, v.data + from, int32_t(readable), 0, -1, 0, false, false, false);
}

void F_BufferCreateFromVertexBuffer(RValue& result, void*, void*, int32_t, RValue* args) {
  // Stored before any test so that every early return answers the -1 reference. A runtime error
  // report may return to its caller, which is why each one is followed by an explicit return.
  Buffer_SetReference(&result, -1);
  const char* name = "buffer_create_from_vertex_buffer";
  BufferVertexSource v;
  if (!VertexSourceArgument(args, name, "Specified vertex buffer doesn't exist.",
                            "Can't create buffer from frozen vertex buffer.",
                            "Can't create buffer from empty vertex buffer.", &v))
    return;
  const int32_t kind = vm::GetArgInt32(args, 1);
  const int32_t alignment = vm::GetArgInt32(args, 2);
  if (alignment < 1 || alignment > 1024) {
    vm::RuntimeError("%s: Illegal alignment size", name);
    return;
  }
  // A zero stride ends the call without a report here, leaving the -1 reference; the ext variant
  // reports the same case.
  if (v.stride == 0) return;
  BufferOfVertices(result, v, 0, v.vertexCount, kind, alignment);
}

void F_BufferCreateFromVertexBufferExt(RValue& result, void*, void*, int32_t, RValue* args) {
  Buffer_SetReference(&result, -1);
  const char* name = "buffer_create_from_vertex_buffer_ext";
  BufferVertexSource v;
  if (!VertexSourceArgument(args, name, "Specified vertex buffer doesn't exist.",
                            "Can't create buffer from frozen vertex buffer.",
                            "Can't create buffer from empty vertex buffer.", &v))
    return;
  const int32_t kind = vm::GetArgInt32(args, 1);
  const int32_t alignment = vm::GetArgInt32(args, 2);
  const int32_t first = vm::GetArgInt32(args, 3);
  const int32_t count = vm::GetArgInt32(args, 4);
  if (alignment < 1 || alignment > 1024) {
    vm::RuntimeError("%s: Illegal alignment size", name);
    return;
  }
  // A count below one is an error, while a count that runs past the last vertex is accepted and
  // shortened further down.
  if (count < 1) {
    vm::RuntimeError("%s: Specified number of verts invalid.", name);
    return;
  }
  // Once this passes, vertexCount - first is at least 1, so the shortened count in the final call
  // cannot drop to zero.
  if (first < 0 || uint32_t(first) >= v.vertexCount) {
    vm::RuntimeError("%s: Specified start vertex out of range.", name);
    return;
  }
  if (v.stride == 0) {
    vm::RuntimeError("%s: vertex format is invalid.", name);
    return;
  }
  // With 100 vertices, first 90 and count 50, the second operand is 10, so the new buffer holds
  // the last 10 vertices.
  BufferOfVertices(result, v, first, std::min<int64_t>(count, int64_t(v.vertexCount) - first), kind, alignment);
}

// Copies a run of vertices into an existing buffer. The vertex source and range are checked before
// the destination is looked up, so their reports come first, and the result cell is not touched.
void F_BufferCopyFromVertexBuffer(RValue&, void*, void*, int32_t, RValue* args) {
  const char* name = "buffer_copy_from_vertex_buffer";
  BufferVertexSource v;
  if (!VertexSourceArgument(args, name, "Illegal Vertex Buffer Index", "Can't copy from frozen vertex buffer.",
                            "Can't copy from empty vertex buffer.", &v))
    return;
  const int32_t first = vm::GetArgInt32(args, 1);
  const int32_t count = vm::GetArgInt32(args, 2);
  if (count < 1) {
    vm::RuntimeError("%s: Specified number of verts invalid.", name);
    return;
  }
  if (first < 0 || uint32_t(first) >= v.vertexCount) {
    vm::RuntimeError("%s: Specified start vertex out of range.", name);
    return;
  }
  if (v.stride == 0) {
    vm::RuntimeError("%s: vertex format is invalid.", name);
    return;
  }
  IBuffer* dest = Buffer_Get(vm::GetArgRef(args, 3, 0x08000001, true));
  if (dest == nullptr) {
    vm::RuntimeError("%s: Illegal Destination Buffer Index", name);
    return;
  }
  const int32_t destOffset = vm::GetArgInt32(args, 4);
  const int64_t n = std::min<int64_t>(count, int64_t(v.vertexCount) - first);
  // Readable length of the source: the vertices' total size, or the block's own byte count when
  // that is smaller. The range below is measured against this, so the copy stays inside the block.
  const int64_t total = std::min<int64_t>(int64_t(v.vertexCount) * v.stride, v.bytes);
  const int64_t from = int64_t(first) * v.stride;
  // With 100 vertices of 24 bytes fully present, first 90 and count 50: n is 10, from is 2160,
  // total is 2400, and 240 bytes are copied. If the block ends before from, the difference is
  // negative and the next line ends the call.
  const int64_t bytes = std::min<int64_t>(n * v.stride, total - from);
  // Both cases end quietly. The total has to fit an int32 because it is passed as the source
  // length; from and bytes lie within it and then fit too.
  if (bytes <= 0 || total > INT32_MAX) return;
  // The whole vertex block is passed as the source, with from as the offset into it. The two flags
  // follow the destination's kind just as in IBuffer::Load: the first for grow buffers and those
  // with no capacity yet, the second for wrap buffers.
  IBuffer::CopyMemory(dest, v.data, int32_t(total), int32_t(from), int32_t(bytes), destOffset,
                      dest->kind == eBuffer_Grow || dest->capacity == 0, dest->kind == eBuffer_Wrap, false);
}

// One row of the registration table; the fields are passed to vm::FunctionAdd in this order.
struct Entry {
  const char* name;
  vm::BuiltinFn function;
  int32_t argc;
};

// The handlers in this file ignore their argc parameter and index args directly, so the count in a
// row must cover the highest index its handler reads: F_BufferCopyStride reads up to args[7] and
// is registered with 8.
const Entry kBufferBuiltins[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_copy_stride", F_BufferCopyStride, 8},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferMD5, 3},
    {"buffer_sha1", F_BufferSHA1, 3},
    {"buffer_crc32", F_BufferCRC32, 3},
    {"buffer_base64_encode", F_BufferBase64Encode, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3},
    {"buffer_get_used_size", F_BufferGetUsedSize, 1},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};
// Adding or removing a row means changing this number as well; a row lost by accident stops the
// build.
static_assert(sizeof(kBufferBuiltins) / sizeof(kBufferBuiltins[0]) == 45);

}  // namespace

void Buffer_RegisterBuiltins() {
  // The names are string literals and live as long as the program, so the pointers passed on stay
  // valid.
  for (const Entry& e : kBufferBuiltins) vm::FunctionAdd(e.name, e.function, e.argc);
}

void F_BufferCreate(RValue& result, void*, void*, int32_t, RValue* args) {
  // Refused arguments and a failed creation answer the plain number -1; only a created buffer
  // replaces it with a reference. Size 0 is allowed.
  SetReal(result, -1.0);
  const int32_t size = vm::GetArgInt32(args, 0);
  const int32_t kind = vm::GetArgInt32(args, 1);
  const int32_t alignment = vm::GetArgInt32(args, 2);
  if (size < 0) {
    vm::RuntimeError("buffer_create: Illegal size %d", size);
    return;
  }
  if (alignment < 1 || alignment > kBufferMaxAlignment) {
    vm::RuntimeError("buffer_create: Illegal alignment size %d", alignment);
    return;
  }
  const int32_t id = CreateBuffer(size, kind, alignment);
  if (id >= 0) Buffer_SetReference(&result, id);
}

void F_BufferWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1.0);
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  const int32_t type = vm::GetArgInt32(args, 1);
  if (RValue_GetKind(&args[2]) == VALUE_UNDEFINED) {
    vm::RuntimeError("%s: argument 3 incorrect type (%s) expecting a Number (RKGR)", CurrentBuiltinName(),
                     vm::KindName(&args[2]));
  }
  // The status returned by Write becomes the script's answer, replacing the -1 that stands for a
  // missing buffer.
  SetReal(result, b->Write(type, &args[2]));
}

void F_BufferRead(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0.0);
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  const int32_t type = vm::GetArgInt32(args, 1);
  // Read marks an out-of-range read by a failure status together with the real kBufferOutside in
  // the cell. Both are tested, so stored data that happen to equal that number are still returned
  // when the read succeeded, and other failures keep whatever Read left in the cell.
  if (b->Read(type, &result) != kBufferOk && RValue_GetKind(&result) == VALUE_REAL && result.val == kBufferOutside) {
    // The answer is the real 0 before the report: a report that returns leaves it.
    SetReal(result, 0.0);
    vm::RuntimeError("Attempting to read from outside the buffer, returning 0");
  }
}

void F_BufferPoke(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  b->Poke(vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2), &args[3]);
}

void F_BufferPeek(RValue& result, void*, void*, int32_t, RValue* args) {
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  // The old content is released before the cell is overwritten, and the cell is undefined before
  // Peek runs, so that is the answer if Peek stores nothing.
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  b->Peek(vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2), &result);
}

void F_BufferSeek(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1.0);
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  SetReal(result, b->Seek(vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2)));
}

void F_BufferCopy(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0.0);
  const int32_t source = vm::GetArgRef(args, 0, kBufferRefType, false);
  const int32_t sourceOffset = vm::GetArgInt32(args, 1);
  const int32_t size = vm::GetArgInt32(args, 2);
  const int32_t destination = vm::GetArgRef(args, 3, kBufferRefType, false);
  const int32_t destinationOffset = vm::GetArgInt32(args, 4);
  // Tested on the ids before either lookup, so passing the same id twice gives this report even
  // when no such buffer exists.
  if (source == destination) {
    vm::RuntimeError("Source and Destination buffers can't be the same");
    return;
  }
  IBuffer* s = Buffer_Get(source);
  if (s == nullptr) {
    vm::RuntimeError("Illegal Source Buffer Index %d", source);
    return;
  }
  IBuffer* d = Buffer_Get(destination);
  if (d == nullptr) {
    vm::RuntimeError("Illegal Destination Buffer Index %d", destination);
    return;
  }
  // The answer stays the 0 set at the start, whether the copy ran or an argument was refused.
  s->Copy(sourceOffset, size, d, destinationOffset, true);
}

// Copies count blocks of size bytes, moving each side by its own stride between blocks. Blocks
// that lie inside both buffers are copied whole; the others go byte by byte, where the buffer
// kinds decide between wrapping and stopping. Strides may be negative or zero.
void F_BufferCopyStride(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0.0);
  const int32_t sourceId = vm::GetArgInt32(args, 0);
  int32_t sourceOffset = vm::GetArgInt32(args, 1);
  const int32_t size = vm::GetArgInt32(args, 2);
  const int32_t sourceStride = vm::GetArgInt32(args, 3);
  const int32_t count = vm::GetArgInt32(args, 4);
  const int32_t destinationId = vm::GetArgInt32(args, 5);
  int32_t destinationOffset = vm::GetArgInt32(args, 6);
  const int32_t destinationStride = vm::GetArgInt32(args, 7);

  IBuffer* s = Buffer_Get(sourceId);
  if (s == nullptr) {
    vm::RuntimeError("Illegal Source Buffer Index %d", sourceId);
    return;
  }
  // An empty source has nothing to copy, and its zero capacity would be the divisor in
  // WrapNegative and in the wrapping step below.
  if (s->capacity == 0) return;
  // A negative offset counts back from the end: -4 in a 100-byte buffer becomes 96.
  sourceOffset = WrapNegative(sourceOffset, s->capacity);
  if (size < 0) {
    vm::RuntimeError("Size cannot be a negative number");
    return;
  }
  if (count < 0) {
    vm::RuntimeError("Count cannot be a negative number");
    return;
  }
  IBuffer* d = Buffer_Get(destinationId);
  if (d == nullptr) {
    vm::RuntimeError("Illegal Destination Buffer Index %d", destinationId);
    return;
  }
  if (sourceId == destinationId) {
    vm::RuntimeError("Source and Destination buffers can't be the same");
    return;
  }
  // Comes after the checks on both buffers, so a bad id is reported even when there is nothing to
  // copy.
  if (size == 0 || count == 0) return;
  if (destinationOffset < 0) {
    // Only a negative offset needs a capacity to fold into. With an offset of 0 or more, an empty
    // grow buffer goes on and gets its room below.
    if (d->capacity == 0) return;
    destinationOffset = WrapNegative(destinationOffset, d->capacity);
  }
  if (d->kind == eBuffer_Grow) {
    // Start of the last block. It is not always the highest one, since a negative stride walks
    // downwards, so the larger of first and last start decides. Offset 10, stride 16, count 4 and
    // size 8 give last 58 and need 66; with stride -4 and count 3, last is 2 and need is 18.
    const int64_t last = int64_t(destinationOffset) + int64_t(count - 1) * destinationStride;
    const int64_t need = std::max<int64_t>(destinationOffset, last) + size;
    // Growing once up front spares a resize per block. A need above the largest capacity leaves
    // the buffer as it is, and the loop then stops at the first byte that does not fit.
    if (need > d->capacity && need <= kBufferMaxCapacity) d->Resize(int32_t(need));
  }
  const bool sourceWraps = s->kind == eBuffer_Wrap;
  // The capacity test guards the remainder by dCap below; an empty wrap buffer therefore ends the
  // copy like any other kind.
  const bool destinationWraps = d->kind == eBuffer_Wrap && d->capacity != 0;
  // Read after the resize, so the loop works with the capacity the destination really has, whether
  // or not it grew.
  const int64_t sCap = s->capacity, dCap = d->capacity;
  // The 64-bit counter makes the stride products 64-bit too, so large counts and strides do not
  // overflow an int32.
  for (int64_t i = 0; i < count; ++i) {
    const int64_t from = sourceOffset + i * sourceStride;
    const int64_t to = destinationOffset + i * destinationStride;
    if (from >= 0 && from + size <= sCap && to >= 0 && to + size <= dCap) {
      // memcpy needs ranges that do not overlap; the refusal of equal ids above keeps a buffer
      // from being copied onto itself.
      std::memcpy(d->data + to, s->data + from, size_t(size));
      if (to + size > d->usedSize) d->usedSize = int32_t(to + size);
      continue;
    }
    // Byte by byte where an index leaves a buffer: wrap buffers wrap, others end the copy.
    for (int64_t k = 0; k < size; ++k) {
      // A block starting at 8 in a 10-byte wrap source with size 4 reads bytes 8, 9, 0 and 1. Each
      // side wraps on its own, so a wrap source can feed a destination that does not wrap.
      int64_t a = from + k, b = to + k;
      if (a < 0 || a >= sCap) {
        // Ends the whole copy, not just this block, so later blocks are dropped even if they would
        // lie inside. Bytes already copied stay.
        if (!sourceWraps) return;
        a = ((a % sCap) + sCap) % sCap;
      }
      if (b < 0 || b >= dCap) {
        if (!destinationWraps) return;
        b = ((b % dCap) + dCap) % dCap;
      }
      d->data[b] = s->data[a];
      // The used size only rises here, to one past the highest byte written, so earlier content
      // beyond the copied blocks still counts as used.
      if (b + 1 > d->usedSize) d->usedSize = int32_t(b + 1);
    }
  }
}

void F_BufferExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetBool(result, false);
  const RValue* v = &args[0];
  if (!IsIdKind(v)) return;
  int32_t id;
  if (RValue_GetKind(v) == VALUE_REF) {
    // A reference cell carries its type in the upper 32 bits and the index in the lower ones. A
    // reference to another type of resource answers false even if a buffer has the same index.
    if (int32_t(uint64_t(v->v64) >> 32) != kBufferRefType) return;
    id = v->v32;
  } else {
    id = vm::GetArgInt32(args, 0);
  }
  SetBool(result, Buffer_Get(id) != nullptr);
}

void F_BufferGetType(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1.0);
  // A value that cannot be an id answers -1 without a report, whereas an id with no buffer behind
  // it is reported by BufferArgument.
  if (!IsIdKind(&args[0])) return;
  if (IBuffer* b = BufferArgument(args, 0)) SetReal(result, b->kind);
}

void F_BufferGetAlignment(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1.0);
  if (!IsIdKind(&args[0])) return;
  if (IBuffer* b = BufferArgument(args, 0)) SetReal(result, b->alignment);
}

void F_BufferFill(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  const int32_t offset = vm::GetArgInt32(args, 1);
  const int32_t type = vm::GetArgInt32(args, 2);
  const int32_t size = vm::GetArgInt32(args, 4);
  // The script passes offset, type, value, size, while Fill takes the size second, so the
  // arguments change places here.
  b->Fill(offset, size, type, &args[3], -1, true);
}

void F_BufferGetSize(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1.0);
  // Answers the allocated capacity; the number of bytes in use comes from F_BufferGetUsedSize.
  if (IBuffer* b = BufferArgument(args, 0)) SetReal(result, b->capacity);
}

void F_BufferTell(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1.0);
  if (IBuffer* b = BufferArgument(args, 0)) SetReal(result, b->position);
}

void F_BufferResize(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  // Audio and asynchronous jobs read the block in place: moving it under them would leave them
  // reading freed memory.
  if (b->useCount > 0) {
    vm::RuntimeError("Cannot resize buffer, it's in use by %d others", b->useCount);
    return;
  }
  b->Resize(vm::GetArgInt32(args, 1));  // refuses negative sizes
}

void F_BufferSizeof(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, Buffer_SizeOf(vm::GetArgInt32(args, 0)));
}

void F_BufferGetAddress(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_Free(&result);
  // All 64 bits are cleared before the kind is set, so the cell is a null pointer when there is no
  // buffer, and no old bits remain where pointers are narrower. The address is that of the block
  // itself and holds only until the block is moved.
  result.v64 = 0;
  result.flags = 0;
  result.kind = VALUE_PTR;
  if (IBuffer* b = BufferArgument(args, 0)) result.ptr = b->data;
}

void F_BufferGetSurface(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  int32_t surface;
  if (!SurfaceArgument(args, 1, &surface)) return;
  // GetSurface takes no offset, so the position is set first, which means the script's read and
  // write position changes. The surface is checked before this, so a bad one leaves the position
  // alone.
  b->Seek(0, vm::GetArgInt32(args, 2));
  b->GetSurface(surface);
}

void F_BufferGetSurfaceDepth(RValue& result, void*, void*, int32_t, RValue* args) {
  SetBool(result, false);
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  int32_t surface;
  if (!SurfaceArgument(args, 1, &surface)) return;
  // Moves the position as F_BufferGetSurface does; the false stored at the start remains the
  // answer if the buffer or the surface is missing.
  b->Seek(0, vm::GetArgInt32(args, 2));
  SetBool(result, b->GetSurfaceDepth(surface));
}

void F_BufferSetSurface(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  int32_t surface;
  if (!SurfaceArgument(args, 1, &surface)) return;
  // Here the offset is passed along as an argument, so unlike the get direction this built-in
  // makes no Seek of its own.
  b->SetSurface(surface, vm::GetArgInt32(args, 2));
}

void F_BufferSetSurfaceDepth(RValue& result, void*, void*, int32_t, RValue* args) {
  SetBool(result, false);
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  int32_t surface;
  if (!SurfaceArgument(args, 1, &surface)) return;
  SetBool(result, b->SetSurfaceDepth(surface, vm::GetArgInt32(args, 2)));
}

void F_BufferGetUsedSize(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1.0);
  if (IBuffer* b = BufferArgument(args, 0)) SetReal(result, b->usedSize);
}

void F_BufferSetUsedSize(RValue&, void*, void*, int32_t, RValue* args) {
  IBuffer* b = BufferArgument(args, 0);
  if (b == nullptr) return;
  const int32_t size = vm::GetArgInt32(args, 1);
  if (size < 0) {
    vm::RuntimeError("Illegal size passed to buffer_set_used_size %d", size);
    return;
  }
  // The cap keeps usedSize within the capacity: asking for 100 in a 64-byte buffer gives 64.
  // UsedRange, which picks the bytes to save, encode and compress, checks its range against
  // usedSize alone and relies on this.
  b->usedSize = std::min(std::max(size, b->usedSize), b->capacity);
}
