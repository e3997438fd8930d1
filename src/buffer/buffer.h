// Binary buffers: a block of bytes with a seek position, a used size, a power-of-two alignment and
// one of five kinds (fixed, grow, wrap, fast, vbuffer). Scripts reach buffers by id through the
// buffer table (buffer/buffer_table.h); other subsystems use them directly to serialise values,
// game state, packets, archives and vertex data.
//
// Invariants: 0 ≤ usedSize ≤ capacity ≤ 2^31 − 1; alignment is a power of two in 1..1024 and data
// is rounded up to it inside the raw block (except for blocks wrapped around caller memory); the
// wrap phase (wrap buffers) is the stream offset of byte 0 modulo the alignment. Typed values are
// little-endian. Operations answer result codes (0 done, -1 bad type or no text, -2 no room, -4 not
// a u8 operation) and never raise script errors themselves; only the argument getters report.
// Growth that cannot be had (beyond 2^31 − 1 bytes or out of memory) refuses like a full buffer.
//
// Threading: a buffer has no lock; it belongs to one thread at a time (the main thread for the
// buffers of the table).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/saturate.h"
#include "value/value.h"

enum BufferType : int32_t {
  eBuffer_Fixed = 0,
  eBuffer_Grow = 1,
  eBuffer_Wrap = 2,
  eBuffer_Fast = 3,
  eBuffer_VBuffer = 4,
};

enum BufferDataType : int32_t {
  eBuffer_U8 = 1,
  eBuffer_S8 = 2,
  eBuffer_U16 = 3,
  eBuffer_S16 = 4,
  eBuffer_U32 = 5,
  eBuffer_S32 = 6,
  eBuffer_F16 = 7,
  eBuffer_F32 = 8,
  eBuffer_F64 = 9,
  eBuffer_Bool = 10,
  eBuffer_String = 11,
  eBuffer_U64 = 12,
  eBuffer_Text = 13,
};

// Result codes.
inline constexpr int32_t kBufferOk = 0;
inline constexpr int32_t kBufferBadType = -1;
inline constexpr int32_t kBufferNoRoom = -2;
inline constexpr int32_t kBufferOutside = -3;  // the real Read puts into its cell when outside
inline constexpr int32_t kBufferNotU8 = -4;

inline constexpr int32_t kBufferMaxCapacity = 0x7FFFFFFF;
inline constexpr int32_t kBufferMaxAlignment = 1024;

// Bytes of a value type (0 for the text types and unknown types).
int32_t Buffer_SizeOf(int32_t type);
// The smallest power of two not below the request, at most 1024 (0 and 1 give 1).
int32_t Buffer_Alignment(int32_t requested);

// binary16 conversions of buffer_f16: the real goes through binary32 first; rounding adds one
// unit when the highest dropped bit is set; 65520 and above give infinity; a quiet NaN gives
// 0x7E00, a signalling one infinity, with the sign kept.
uint16_t Half_FromFloat(double value);
float Half_ToFloat(uint16_t bits);

class IBuffer {
 public:
  // A zero-filled buffer of the capacity (negative counts as 0), its kind and alignment rule.
  IBuffer(int32_t capacity, int32_t kind, int32_t alignment);
  // A buffer with no block yet (capacity 0).
  IBuffer(int32_t kind, int32_t alignment);
  virtual ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // Write and Read take their common case (a number cell or a fixed-width value at an aligned
  // position that fits, no wrap-around) inline; everything else goes through the slow path.
  virtual int32_t Write(int32_t type, const RValue* value);
  // buffer_u8 bytes at the position with no alignment; a grow buffer grows.
  virtual int32_t WriteRaw(int32_t type, const void* source, int32_t count);
  // The cell must hold a valid value (undefined is fine): it is released first.
  virtual int32_t Read(int32_t type, RValue* out);
  // base 0 start, 1 relative, 2 end (the capacity); answers the new position.
  virtual int32_t Seek(int32_t base, int32_t offset);
  virtual void Peek(int32_t offset, int32_t type, RValue* out);
  virtual void Poke(int32_t offset, int32_t type, const RValue* value);
  // Files, Base64, hashes (buffer_io.cpp).
  virtual bool Save(const char* name, int32_t offset, int32_t size);
  virtual bool Load(const char* name, int32_t sourceOffset, int32_t size, int32_t destinationOffset);
  virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
  virtual bool Base64Decode(const char* text, int32_t destinationOffset, int32_t size);
  virtual void MD5(RValue* out, int32_t offset, int32_t size);
  virtual void SHA1(RValue* out, int32_t offset, int32_t size);
  virtual void CRC32(RValue* out, int32_t offset, int32_t size);
  // False (nothing changed) for a negative size or when the block cannot be had.
  virtual bool Resize(int32_t size);
  virtual void Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset,
                    bool checkUsed);
  virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride, bool zeroGaps);
  // Surface transfers: done by the graphics layer through Buffer_SetSurfaceHooks.
  virtual void GetSurface(int32_t surface);
  virtual bool GetSurfaceDepth(int32_t surface);
  virtual void SetSurface(int32_t surface, int32_t offset);
  virtual bool SetSurfaceDepth(int32_t surface, int32_t offset);
  // zlib streams (buffer_io.cpp): a new MemoryManager block and its byte count, or null.
  virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outCount);
  virtual uint8_t* Decompress(int32_t* outCount);

  // Copies count bytes (count < 0: the whole source) from a memory block into the buffer; answers
  // the offset just past the last byte written, or -1. Never moves the seek position.
  static int32_t CopyMemory(IBuffer* buffer, const uint8_t* source, int32_t sourceSize, int32_t sourceOffset,
                            int32_t count, int32_t destinationOffset, bool mayGrow, bool destinationWraps,
                            bool sourceWraps);
  // A buffer_string write of the text; null writes the bytes 04 00.
  int32_t WriteString(const char* text);
  // A buffer_string read: a new MemoryManager text, or null.
  char* ReadString();
  // fwrite / fread at the position; answer the bytes written or read.
  int32_t WriteBytes(const void* source, int32_t size, int32_t count);
  int32_t ReadBytes(void* destination, int32_t size);

  // Makes the buffer use caller memory as its data (not re-aligned); capacity and used size become
  // size. The block is freed with the buffer only when owns is set.
  void Adopt(uint8_t* block, int32_t size, bool owns);

  uint8_t* rawData = nullptr;  // the block from MemoryManager
  uint32_t rawSize = 0;        // capacity + alignment
  uint8_t* data = nullptr;     // rawData rounded up to the alignment; offsets count from here
  int32_t capacity = 0;
  int32_t alignment = 1;
  int32_t kind = eBuffer_Fixed;
  int32_t position = 0;
  int32_t usedSize = 0;
  int32_t wrapPhase = 0;
  RValue scratch;              // undefined between calls
  bool ownsData = true;
  int32_t useCount = 0;        // pending operations holding the buffer (asynchronous loads)

 protected:
  int32_t WriteSlow(int32_t type, const RValue* value);
  int32_t ReadSlow(int32_t type, RValue* out);
  // Rounds the position up to the alignment in stream terms.
  void AlignPosition();
  // Brings a wrap buffer's position below the capacity, turning the wrap phase with it.
  void WrapPosition();
  // Grows a grow buffer (doubling from 4) until `end` fits; false when it cannot.
  bool GrowToFit(int64_t end);
  void RaiseUsed(int64_t end);
};

// ---- the typed fast path ---------------------------------------------------------------------

namespace buffer_detail {

inline constexpr int32_t kWidths[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};

// The argument getters' conversions of a number cell, repeated here so the common write needs no
// call (a test holds both to the same bytes).
inline int64_t TruncI64(double d) { return SaturateCast<int64_t>(d); }

inline uint32_t RealToUInt32(double d) {
  if (d != d) return 0;
  if (d >= 0) return d >= 4294967295.0 ? UINT32_MAX : uint32_t(d);
  return d <= -2147483648.0 ? uint32_t(INT32_MIN) : uint32_t(int32_t(d));
}

template <typename T>
inline void Store(uint8_t* at, T x) {
  __builtin_memcpy(at, &x, sizeof x);
}

template <typename T>
inline T Load(const uint8_t* at) {
  T x;
  __builtin_memcpy(&x, at, sizeof x);
  return x;
}

// A number's bytes for the fixed-width types except f16 and bool; false for the others.
inline bool EncodeReal(int32_t type, double d, uint8_t* at) {
  switch (type) {
    case eBuffer_U8: case eBuffer_S8: *at = uint8_t(uint64_t(TruncI64(d))); return true;
    case eBuffer_U16: Store(at, uint16_t(RealToUInt32(d))); return true;
    case eBuffer_S16: Store(at, uint16_t(uint64_t(TruncI64(d)))); return true;
    case eBuffer_U32: Store(at, RealToUInt32(d)); return true;
    case eBuffer_S32: Store(at, uint32_t(uint64_t(TruncI64(d)))); return true;
    case eBuffer_F32: Store(at, float(d)); return true;
    case eBuffer_F64: Store(at, d); return true;
    case eBuffer_U64: Store(at, TruncI64(d)); return true;
    default: return false;
  }
}

inline void SetInt32(RValue* v, int32_t x) {
  v->v64 = 0;
  v->v32 = x;
  v->flags = 0;
  v->kind = VALUE_INT32;
}

inline void SetInt64(RValue* v, int64_t x) {
  v->v64 = x;
  v->flags = 0;
  v->kind = VALUE_INT64;
}

// The value of a fixed-width type at p into a released cell; false for the text and unknown types.
inline bool DecodeFixed(int32_t type, const uint8_t* p, RValue* out) {
  switch (type) {
    case eBuffer_U8: case eBuffer_Bool: SetInt32(out, p[0]); return true;
    case eBuffer_S8: SetInt32(out, int8_t(p[0])); return true;
    case eBuffer_U16: SetInt32(out, Load<uint16_t>(p)); return true;
    case eBuffer_S16: SetInt32(out, Load<int16_t>(p)); return true;
    case eBuffer_U32: SetInt64(out, Load<uint32_t>(p)); return true;
    case eBuffer_S32: SetInt32(out, Load<int32_t>(p)); return true;
    case eBuffer_F16: RValue_SetReal(out, Half_ToFloat(Load<uint16_t>(p))); return true;
    case eBuffer_F32: RValue_SetReal(out, Load<float>(p)); return true;
    case eBuffer_F64: RValue_SetReal(out, Load<double>(p)); return true;
    case eBuffer_U64: SetInt64(out, Load<int64_t>(p)); return true;
    default: return false;
  }
}

}  // namespace buffer_detail

inline int32_t IBuffer::Write(int32_t type, const RValue* value) {
  if (uint32_t(type - 1) < 13u && kind != eBuffer_Wrap && RValue_GetKind(value) == VALUE_REAL) {
    const int32_t width = buffer_detail::kWidths[type];
    if (width != 0 && (position & (alignment - 1)) == 0 && position <= capacity - width &&
        buffer_detail::EncodeReal(type, value->val, data + position)) {
      position += width;
      if (position > usedSize) usedSize = position;
      return kBufferOk;
    }
  }
  return WriteSlow(type, value);
}

inline int32_t IBuffer::Read(int32_t type, RValue* out) {
  if (uint32_t(type - 1) < 13u && kind != eBuffer_Wrap) {
    const int32_t width = buffer_detail::kWidths[type];
    if (width != 0 && (position & (alignment - 1)) == 0 && position <= capacity - width) {
      RValue_Free(out);
      buffer_detail::DecodeFixed(type, data + position, out);
      position += width;
      return kBufferOk;
    }
  }
  return ReadSlow(type, out);
}

// Fixed, grow, wrap and vbuffer kinds.
class CBuffer final : public IBuffer {
 public:
  using IBuffer::IBuffer;
  ~CBuffer() override;
};

// The fast kind: u8 only, no alignment, no growth; reads give reals.
class CFastBuffer final : public IBuffer {
 public:
  explicit CFastBuffer(int32_t capacity);
  ~CFastBuffer() override;
  int32_t Write(int32_t type, const RValue* value) override;
  int32_t Read(int32_t type, RValue* out) override;
  void Peek(int32_t offset, int32_t type, RValue* out) override;
  void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// What the graphics layer fills in for the surface transfers; every field may be null.
struct BufferSurfaceHooks {
  void (*getSurface)(IBuffer* buffer, int32_t surface);
  bool (*getSurfaceDepth)(IBuffer* buffer, int32_t surface);
  void (*setSurface)(IBuffer* buffer, int32_t surface, int32_t offset);
  bool (*setSurfaceDepth)(IBuffer* buffer, int32_t surface, int32_t offset);
  bool (*surfaceExists)(int32_t surface);
};
void Buffer_SetSurfaceHooks(const BufferSurfaceHooks& hooks);
// False while no graphics layer has installed its hooks.
bool Buffer_SurfaceExists(int32_t surface);

// A script vertex buffer as the buffer_*_from_vertex_buffer built-ins read it (filled by the
// graphics layer; no vertex buffer exists until it is).
struct BufferVertexSource {
  const uint8_t* data = nullptr;  // null once frozen
  uint32_t bytes = 0;             // readable bytes of data
  uint32_t vertexCount = 0;
  uint32_t stride = 0;            // 0 when the format names no vertex format
  int32_t format = -1;            // -1: never ended
  bool frozen = false;
};
using BufferVertexLookup = bool (*)(int32_t vertexBuffer, BufferVertexSource* out);
void Buffer_SetVertexBufferLookup(BufferVertexLookup lookup);
bool Buffer_GetVertexBuffer(int32_t vertexBuffer, BufferVertexSource* out);
