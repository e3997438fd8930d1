// The buffer object: construction, typed reads and writes, alignment and wrap-around, seeking,
// resizing, copying and filling.
#include <algorithm>
#include <cstring>

#include "buffer/buffer.h"
#include "buffer/buffer_internal.h"
#include "core/memory_manager.h"
#include "vm/args.h"

namespace {

using buffer_detail::kWidths;

// The hooks start out null and are created on the first call, so the functions that use one test
// it before calling.
BufferSurfaceHooks& SurfaceHooks() {
  // The graphics layer's surface transfers, set at start-up: functions only, the same for every
  // game.
  static BufferSurfaceHooks hooks{};
  return hooks;
}

// A remainder that stays in 0..m-1 for positive m, also for negative a: Mod(-3, 10) is 7, where %
// alone gives -3. Positions and phases that move backwards rely on this.
inline int64_t Mod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

using buffer_detail::SetInt32;
using buffer_detail::SetInt64;

}  // namespace

namespace buffer_internal {

// Guards lookups in kWidths, which is indexed by type.
bool IsType(int32_t type) { return type >= eBuffer_U8 && type <= eBuffer_Text; }
bool IsTextType(int32_t type) { return type == eBuffer_String || type == eBuffer_Text; }

// Turns a value into the bytes to store, shared by WriteSlow, Poke and Fill. Numbers land in
// out->bytes; for text, out->text points at the argument's own characters without a copy, so the
// result must be used while that value lives. It returns false for an unknown type, a null text or
// a text longer than the largest buffer. With fillIntegers set, U16 and U32 go through the signed
// conversion instead of the unsigned one.
bool Encode(int32_t type, const RValue* value, EncodedValue* out, bool fillIntegers) {
  out->text = nullptr;
  uint64_t bits = 0;
  switch (type) {
    case eBuffer_U8: case eBuffer_S8: bits = uint8_t(vm::GetArgInt32(value, 0)); break;
    case eBuffer_U16: bits = uint16_t(fillIntegers ? uint32_t(vm::GetArgInt32(value, 0)) : vm::GetArgUInt32(value, 0)); break;
    case eBuffer_S16: bits = uint16_t(vm::GetArgInt32(value, 0)); break;
    case eBuffer_U32: bits = fillIntegers ? uint32_t(vm::GetArgInt32(value, 0)) : vm::GetArgUInt32(value, 0); break;
    case eBuffer_S32: bits = uint32_t(vm::GetArgInt32(value, 0)); break;
    case eBuffer_F16: bits = Half_FromFloat(vm::GetArgReal(value, 0)); break;
    case eBuffer_F32: {
      const float f = vm::GetArgFloat(value, 0);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      bits = u;
      break;
    }
    case eBuffer_F64: {
      const double d = vm::GetArgReal(value, 0);
      std::memcpy(&bits, &d, 8);
      break;
    }
    case eBuffer_Bool: bits = vm::GetArgBool(value, 0) ? 1 : 0; break;
    case eBuffer_U64: bits = uint64_t(vm::GetArgInt64(value, 0)); break;
    case eBuffer_String: case eBuffer_Text: {
      const char* text = vm::GetArgString(value, 0);
      if (text == nullptr) return false;
      // A String carries its terminator and a Text does not: "abc" takes 4 bytes as the first and
      // 3 as the second.
      const size_t length = std::strlen(text) + (type == eBuffer_String ? 1 : 0);
      if (length > size_t(kBufferMaxCapacity)) return false;
      out->text = reinterpret_cast<const uint8_t*>(text);
      out->width = int32_t(length);
      return true;
    }
    default: return false;
  }
  // All 8 bytes are copied, but width tells the callers how many count; the low bytes come first,
  // so 0x1234 as U16 is stored as 34 12.
  std::memcpy(out->bytes, &bits, 8);  // little-endian host
  out->width = kWidths[type];
  return true;
}

void Decode(int32_t type, const uint8_t* p, RValue* out) {
  if (!buffer_detail::DecodeFixed(type, p, out)) RValue_SetReal(out, 0.0);
}

void SetString(RValue* out, const uint8_t* bytes, size_t length) {
  static const char kEmpty[1] = {0};
  RValue_Free(out);
  // Peek passes null bytes with length 0, so an empty string is built from kEmpty rather than from
  // the pointer given.
  RefString* record = RefString_NewLength(length > 0 ? reinterpret_cast<const char*>(bytes) : kEmpty, length);
  SetValueStringRecord(out, record);
  RefString_Release(record);  // the cell holds the one reference
}

}  // namespace buffer_internal

using namespace buffer_internal;

int32_t Buffer_SizeOf(int32_t type) { return IsType(type) ? kWidths[type] : 0; }

// Rounds up to a power of two, so 3 becomes 4 and anything below 1 becomes 1. The masks in
// AlignPosition, Resize and Fill work with powers of two alone.
int32_t Buffer_Alignment(int32_t requested) {
  int32_t a = 1;
  while (a < requested && a < kBufferMaxAlignment) a <<= 1;
  return a;
}

// --- binary16 --------------------------------------------------------------------------------------

uint16_t Half_FromFloat(double value) {
  // The value is rounded to float first and then to half, so a double goes through two roundings.
  const float f = float(value);
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint16_t sign = uint16_t((x >> 16) & 0x8000u);
  const int32_t exponent = int32_t((x >> 23) & 0xFF);
  const uint32_t mantissa = x & 0x7FFFFFu;
  if (exponent == 0xFF) {
    if (mantissa == 0) return sign | 0x7C00;
    // A NaN with its top mantissa bit set stays a NaN; one with that bit clear becomes infinity.
    return (mantissa & 0x400000u) ? uint16_t(sign | 0x7E00) : uint16_t(sign | 0x7C00);
  }
  // Moves the exponent from the float bias of 127 to the half bias of 15. Results of 31 or more
  // overflow to infinity, and those of 0 or less need the subnormal form.
  const int32_t e = exponent - 127 + 15;
  if (e >= 31) return sign | 0x7C00;
  if (e <= 0) {
    const int32_t shift = 14 - e;  // the hidden bit joins the mantissa; dropped bits are cut
    // Returning early also keeps the shift below 32, where it would be undefined. The smallest
    // value that survives is 2^-24: shift 23 leaves a mantissa of 1.
    if (shift > 24) return sign;
    return uint16_t(sign | ((mantissa | 0x800000u) >> shift));
  }
  uint32_t h = (uint32_t(e) << 10) | (mantissa >> 13);
  // Bit 12 is the highest dropped bit, so halves round up in magnitude: 1 + 2^-11 becomes 0x3C01.
  // The carry can run as far as infinity, as when 65520 goes from 0x7BFF to 0x7C00.
  if (mantissa & 0x1000u) ++h;  // a carry out of the mantissa raises the exponent
  if (h >= 0x7C00u) return sign | 0x7C00;
  return uint16_t(sign | h);
}

float Half_ToFloat(uint16_t bits) {
  const uint32_t sign = uint32_t(bits & 0x8000u) << 16;
  int32_t exponent = (bits >> 10) & 0x1F;
  uint32_t mantissa = bits & 0x3FFu;
  uint32_t x;
  if (exponent == 0x1F) {
    x = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    x = sign | (uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    x = sign;
  } else {
    // A subnormal half is a normal float, so the mantissa is shifted until its leading bit reaches
    // the hidden place, lowering the exponent once per shift. For bits 0x0001 that is ten shifts,
    // which gives 2^-24.
    exponent = 1;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    mantissa &= 0x3FFu;
    x = sign | (uint32_t(exponent - 15 + 127) << 23) | (mantissa << 13);
  }
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

// --- life -----------------------------------------------------------------------------------------

IBuffer::IBuffer(int32_t kind_, int32_t alignment_) : alignment(Buffer_Alignment(alignment_)), kind(kind_) {
  RValue_SetUndefined(&scratch);
}

IBuffer::IBuffer(int32_t capacity_, int32_t kind_, int32_t alignment_) : IBuffer(kind_, alignment_) {
  // A failed Resize leaves the fields alone, so the object stays an empty buffer and the shortage
  // is reported here.
  if (capacity_ > 0 && !Resize(capacity_)) MemoryManager::ReportFailure(uint64_t(capacity_) + uint64_t(alignment));
}

IBuffer::~IBuffer() {
  RValue_Free(&scratch);
  // Frees rawData, not data: data may have been moved forward inside the block for alignment.
  if (ownsData) MemoryManager::Free(rawData);
  rawData = nullptr;
  data = nullptr;
  capacity = 0;
  rawSize = 0;
  usedSize = 0;
}

CBuffer::~CBuffer() = default;

// Takes over an outside block as it is, without aligning it, and counts it as fully used. With
// owns false the block is not freed here later, and it must outlive its use by this buffer. The
// old block is freed first if owned, so the new one must not be that same block.
void IBuffer::Adopt(uint8_t* block, int32_t size, bool owns) {
  if (ownsData) MemoryManager::Free(rawData);
  rawData = block;
  data = block;
  capacity = block != nullptr ? std::max(size, 0) : 0;
  rawSize = uint32_t(capacity);
  usedSize = capacity;
  position = 0;
  wrapPhase = 0;
  ownsData = owns;
}

// --- helpers --------------------------------------------------------------------------------------

void IBuffer::AlignPosition() {
  if (alignment <= 1) return;
  // On a wrap buffer alignment follows the endless stream, not the offset in storage. With
  // capacity 10 and alignment 4, one lap leaves wrapPhase 2; position 1 is then stream place 3,
  // which rounds to 4 and gives position 2.
  const int64_t stream = int64_t(position) + wrapPhase;
  const int64_t aligned = (stream + alignment - 1) & ~int64_t(alignment - 1);
  // The result may lie at or past the capacity, so callers test the range after aligning, not
  // before.
  position = int32_t(std::min<int64_t>(aligned - wrapPhase, kBufferMaxCapacity));
}

void IBuffer::WrapPosition() {
  if (capacity <= 0 || position < capacity) return;
  const int64_t laps = position / capacity;
  // Whole laps move from the position into the phase, kept modulo the alignment since
  // AlignPosition needs no more. Capacity 10, alignment 4 and position 12 give phase 2 and
  // position 2.
  wrapPhase = int32_t(Mod(int64_t(wrapPhase) + laps * capacity, alignment));
  position -= int32_t(laps * capacity);
}

// usedSize is a high-water mark: this raises it, up to the capacity, and does not lower it.
void IBuffer::RaiseUsed(int64_t end) {
  if (end > usedSize) usedSize = int32_t(std::min<int64_t>(end, capacity));
}

// Doubles from the current capacity, or from 4 when empty, so that a run of small writes seldom
// reallocates: capacity 10 with end 25 becomes 40. The 64-bit size cannot overflow before it is
// cut to the maximum.
bool IBuffer::GrowToFit(int64_t end) {
  if (end > kBufferMaxCapacity) return false;
  int64_t size = capacity > 0 ? capacity : 4;
  while (size < end) size *= 2;
  return Resize(int32_t(std::min<int64_t>(size, kBufferMaxCapacity)));
}

// Copies n bytes in at `at` on a wrap buffer, turning at the end; moves the position with it.
static void WrapCopyIn(IBuffer* b, const uint8_t* source, int64_t n) {
  // Needs a positive capacity and a position inside it, which WriteSlow ensures with WrapPosition.
  // With capacity 8 and position 6, four bytes go to 6, 7, 0 and 1, and the position ends at 2.
  int64_t at = b->position;
  while (n > 0) {
    const int64_t piece = std::min<int64_t>(n, b->capacity - at);
    std::memcpy(b->data + at, source, size_t(piece));
    source += piece;
    n -= piece;
    at += piece;
    if (at >= b->capacity) {
      b->usedSize = b->capacity;  // everything up to the end has been reached
      at = 0;
      b->wrapPhase = int32_t(Mod(int64_t(b->wrapPhase) + b->capacity, b->alignment));
    }
  }
  b->position = int32_t(at);
}

// Turns at the end like WrapCopyIn but leaves usedSize alone, since reading reaches no new bytes.
static void WrapCopyOut(IBuffer* b, uint8_t* out, int64_t n) {
  int64_t at = b->position;
  while (n > 0) {
    const int64_t piece = std::min<int64_t>(n, b->capacity - at);
    std::memcpy(out, b->data + at, size_t(piece));
    out += piece;
    n -= piece;
    at += piece;
    if (at >= b->capacity) {
      at = 0;
      b->wrapPhase = int32_t(Mod(int64_t(b->wrapPhase) + b->capacity, b->alignment));
    }
  }
  b->position = int32_t(at);
}

// --- typed access ---------------------------------------------------------------------------------

int32_t IBuffer::WriteSlow(int32_t type, const RValue* value) {
  // Aligning comes first because it may push the position over the end. The moved position stays
  // even if the write then fails.
  AlignPosition();
  if (position >= capacity) {
    if (kind == eBuffer_Wrap) {
      if (capacity <= 0) return kBufferNoRoom;
      WrapPosition();
    } else if (kind != eBuffer_Grow) {
      return kBufferNoRoom;
    }
  }
  if (!IsType(type)) return kBufferBadType;
  EncodedValue e;
  // Encoding comes before any growth, so a value that cannot be encoded does not resize the
  // buffer.
  if (!Encode(type, value, &e, false)) return kBufferBadType;
  const uint8_t* bytes = e.text != nullptr ? e.text : e.bytes;
  const int64_t end = int64_t(position) + e.width;
  if (end > capacity) {
    if (kind == eBuffer_Grow) {
      // Resize resets a position that falls outside the new capacity. The new size is at least
      // end, so the position of a write with any bytes survives.
      if (!GrowToFit(end)) return kBufferNoRoom;
    } else if (kind != eBuffer_Wrap) {
      return kBufferNoRoom;
    }
  }
  if (kind == eBuffer_Wrap) {
    WrapCopyIn(this, bytes, e.width);
    RaiseUsed(position);
    return kBufferOk;
  }
  // An empty Text has width 0, and data may still be null then, so the copy is skipped.
  if (e.width > 0) std::memcpy(data + position, bytes, size_t(e.width));
  position = int32_t(end);
  RaiseUsed(position);
  return kBufferOk;
}

int32_t IBuffer::ReadSlow(int32_t type, RValue* out) {
  // The result is a number from here on, so a failing read does not leave an old value in out.
  RValue_Free(out);
  RValue_SetReal(out, 0.0);
  AlignPosition();
  if (position >= capacity) {
    if (kind != eBuffer_Wrap || capacity <= 0) {
      // Reading past the end puts kBufferOutside in the result and also returns an error; a grow
      // buffer does not grow for a read.
      RValue_SetReal(out, kBufferOutside);
      return kBufferBadType;
    }
    WrapPosition();
  }
  if (IsTextType(type)) {
    const uint8_t* start = data + position;
    // Text runs to the first zero or, without one, to the end of the storage, on a wrap buffer
    // too.
    const void* zero = std::memchr(start, 0, size_t(capacity - position));
    const size_t length = zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - start) : size_t(capacity - position);
    SetString(out, start, length);
    // Steps over the terminator: "abc" at 0 leaves the position at 4. With no terminator it ends
    // one past the capacity, which the range test of the next read or write handles.
    position = int32_t(std::min<int64_t>(int64_t(position) + int64_t(length) + 1, kBufferMaxCapacity));
    return kBufferOk;
  }
  const int32_t width = IsType(type) ? kWidths[type] : 0;
  // A value that would cross the end is refused whole, with no part of it read, unless the buffer
  // wraps.
  if (int64_t(position) + width > capacity && kind != eBuffer_Wrap) {
    RValue_SetReal(out, kBufferOutside);
    return kBufferBadType;
  }
  uint8_t bytes[8];
  if (kind == eBuffer_Wrap) {
    WrapCopyOut(this, bytes, width);
  } else if (width > 0) {
    std::memcpy(bytes, data + position, size_t(width));
    position += width;
  }
  if (width == 0) return kBufferBadType;
  Decode(type, bytes, out);
  return kBufferOk;
}

// Reads at an offset without aligning or moving the position. A negative offset, or one out of
// range on a buffer that does not wrap, leaves out untouched, so the caller keeps the value it had
// there.
void IBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
  if (offset < 0) return;
  const int32_t width = IsType(type) ? kWidths[type] : 0;
  int64_t at = offset;
  if (kind == eBuffer_Wrap) {
    if (capacity <= 0) return;
    at = at % capacity;
  } else if (at > int64_t(capacity) - width) {
    return;
  }
  RValue_Free(out);
  if (IsTextType(type)) {
    // A width of 0 lets an offset equal to the capacity past the check above, where no byte is
    // left to search.
    if (at >= capacity) {
      SetString(out, nullptr, 0);
      return;
    }
    const uint8_t* start = data + at;
    const void* zero = std::memchr(start, 0, size_t(capacity - at));
    const size_t length = zero != nullptr ? size_t(static_cast<const uint8_t*>(zero) - start) : size_t(capacity - at);
    SetString(out, start, length);
    return;
  }
  if (width == 0) {
    RValue_SetReal(out, 0.0);
    return;
  }
  uint8_t bytes[8];
  // Going byte by byte with the modulo lets a value straddle the end of a wrap buffer; for the
  // other kinds the range check has ruled that out.
  for (int32_t i = 0; i < width; ++i) bytes[i] = data[(at + i) % capacity];
  Decode(type, bytes, out);
}

// Writes at an offset without aligning or moving the position. Buffers that do not wrap take the
// whole value or nothing, and do not grow.
void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
  if (offset < 0 || !IsType(type)) return;
  if (kind == eBuffer_Wrap && capacity <= 0) return;
  EncodedValue e;
  if (!Encode(type, value, &e, false)) return;
  const uint8_t* bytes = e.text != nullptr ? e.text : e.bytes;
  if (kind != eBuffer_Wrap) {
    if (int64_t(offset) + e.width > capacity) return;
    if (e.width > 0) std::memcpy(data + offset, bytes, size_t(e.width));
    RaiseUsed(int64_t(offset) + e.width);
    return;
  }
  int64_t at = offset % capacity;
  int64_t n = e.width;
  // With capacity 4, six bytes at offset 0 skip the first two and start at 2, so the bytes end up
  // where a full write would have left them.
  if (n > capacity) {  // only the last lap stays
    bytes += n - capacity;
    at = (at + (n - capacity)) % capacity;
    n = capacity;
  }
  while (n > 0) {
    const int64_t piece = std::min<int64_t>(n, capacity - at);
    std::memcpy(data + at, bytes, size_t(piece));
    bytes += piece;
    n -= piece;
    at += piece;
    // Raised before the offset turns to 0, so reaching the end counts as full use.
    RaiseUsed(at);
    if (at >= capacity) at = 0;
  }
}

// Base 0 counts from the start, 1 from the current position and 2 back from the end; another base
// just reports the position. Bases 0 and 2 restart the alignment phase. Base 0 has no upper limit,
// so the position may lie past the capacity until a later access deals with it.
int32_t IBuffer::Seek(int32_t base, int32_t offset) {
  switch (base) {
    case 0:
      wrapPhase = 0;
      position = std::max(offset, 0);
      break;
    case 1: {
      int64_t p = int64_t(position) + offset;
      if (kind != eBuffer_Wrap) {
        position = int32_t(std::clamp<int64_t>(p, 0, kBufferMaxCapacity));
      } else if (capacity > 0) {
        // Division rounded down, so moving back past the start counts as a negative lap. With
        // capacity 10, p -3 gives -1 lap and position 7, and the phase goes back by 10 to keep the
        // stream alignment.
        const int64_t laps = p >= 0 ? p / capacity : -((-p + capacity - 1) / capacity);
        wrapPhase = int32_t(Mod(int64_t(wrapPhase) + laps * capacity, alignment));
        position = int32_t(p - laps * capacity);
      }
      break;
    }
    case 2:
      wrapPhase = 0;
      // The offset is a distance back from the end: 3 in a buffer of 10 gives position 7, and
      // larger offsets stop at 0.
      position = capacity - std::min(std::max(offset, 0), capacity);
      break;
    default: break;
  }
  return position;
}

// Bulk write of U8 data without alignment. A run past the end is refused whole unless the buffer
// grows, and a wrap buffer does not turn here.
int32_t IBuffer::WriteRaw(int32_t type, const void* source, int32_t count) {
  if (type != eBuffer_U8) return kBufferNotU8;
  if (count < 0 || (source == nullptr && count > 0)) return kBufferBadType;
  const int64_t end = int64_t(position) + count;
  if (end > capacity) {
    if (kind != eBuffer_Grow || end > kBufferMaxCapacity) return kBufferNoRoom;
    // Takes the larger of double the capacity and the exact end, so a big run needs one
    // allocation.
    if (!Resize(int32_t(std::min<int64_t>(std::max<int64_t>(2 * int64_t(capacity), end), kBufferMaxCapacity)))) {
      return kBufferNoRoom;
    }
  }
  if (count > 0) std::memcpy(data + position, source, size_t(count));
  position = int32_t(end);
  RaiseUsed(position);
  return kBufferOk;
}

// Moves the contents to a new block, cutting or zero-filling the rest. On failure it returns
// before touching a field, so the old contents stay valid. Pointers into the old data must not be
// kept across a successful call.
bool IBuffer::Resize(int32_t size) {
  if (size < 0) return false;
  // The extra alignment bytes leave room to round the start up: with alignment 16, a block at
  // 0x1008 gives data at 0x1010.
  const uint64_t raw = uint64_t(size) + uint64_t(alignment);
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(raw, __FILE__, __LINE__, false));
  if (block == nullptr) return false;
  uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + uintptr_t(alignment) - 1) &
                                                ~(uintptr_t(alignment) - 1));
  const int32_t keep = std::min(capacity, size);
  if (keep > 0) std::memcpy(aligned, data, size_t(keep));
  std::memset(aligned + keep, 0, size_t(size - keep));
  // The old block goes after the copy, and only if owned. An adopted block that belongs to someone
  // else is left to them, and the buffer owns its storage from here on.
  if (ownsData) MemoryManager::Free(rawData);
  rawData = block;
  rawSize = uint32_t(raw);
  data = aligned;
  capacity = size;
  ownsData = true;
  if (position >= capacity) {
    position = 0;
    wrapPhase = 0;
  }
  // The used size covers at least the position and fits a shrunken capacity.
  usedSize = std::min(std::max(usedSize, position), capacity);
  return true;
}

// --- bytes ----------------------------------------------------------------------------------------

int32_t IBuffer::CopyMemory(IBuffer* b, const uint8_t* source, int32_t sourceSize, int32_t sourceOffset,
                            int32_t count, int32_t destinationOffset, bool mayGrow, bool destinationWraps,
                            bool sourceWraps) {
  // Returns the destination offset after the last byte, or -1 when nothing could be copied. A
  // negative count means the whole source size.
  if (b == nullptr || source == nullptr || sourceSize < 1) return -1;
  int64_t n = count < 0 ? sourceSize : count;
  int64_t from = sourceOffset;
  bool wrapFrom = false;
  if (sourceWraps) {
    from = Mod(from, sourceSize);
    wrapFrom = from + n > sourceSize;
  } else {
    // Without wrapping, an offset outside the source moves to its nearest byte, and the count is
    // cut at the source's end.
    from = std::clamp<int64_t>(from, 0, sourceSize - 1);
    n = std::min<int64_t>(n, sourceSize - from);
  }
  int64_t to = destinationOffset;
  bool wrapTo = false;
  if (mayGrow && b->kind == eBuffer_Grow) {
    to = std::max<int64_t>(to, 0);
    if (to + n > b->capacity) {
      // Grows to the exact end, without the doubling of GrowToFit.
      if (to + n > kBufferMaxCapacity || !b->Resize(int32_t(to + n))) return -1;
    }
  } else {
    if (b->capacity < 1) return -1;
    if (destinationWraps) {
      to = Mod(to, b->capacity);
      wrapTo = to + n > b->capacity;
    } else {
      to = std::max<int64_t>(to, 0);
      if (to >= b->capacity) return -1;
      n = std::min<int64_t>(n, b->capacity - to);
    }
  }
  if (!wrapFrom && !wrapTo) {
    // memmove, because source and destination may be overlapping parts of the same buffer.
    if (n > 0) std::memmove(b->data + to, source + from, size_t(n));
    b->RaiseUsed(to + n);
    return int32_t(to + n);
  }
  if (wrapTo && n > b->capacity) {
    // Only the last lap around the destination survives; skip what it overwrites.
    const int64_t skip = n - b->capacity;
    // With a destination of 4, six bytes to offset 0 skip two on both sides, so the last four land
    // at 2, 3, 0 and 1.
    from = Mod(from + skip, sourceSize);
    to = Mod(to + skip, b->capacity);
    n = b->capacity;
  }
  while (n > 0) {
    // A piece stops at whichever end comes first, the source's or the destination's, and the
    // modulo below then turns that side to 0. A copy ending exactly at the destination's end
    // therefore returns 0 here, where the straight path returns the capacity.
    const int64_t piece = std::min({n, int64_t(b->capacity) - to, int64_t(sourceSize) - from});
    std::memmove(b->data + to, source + from, size_t(piece));
    b->RaiseUsed(to + piece);
    n -= piece;
    to = (to + piece) % b->capacity;
    from = (from + piece) % sourceSize;
  }
  return int32_t(to);
}

void IBuffer::Copy(int32_t sourceOffset, int32_t size, IBuffer* destination, int32_t destinationOffset,
                   bool checkUsed) {
  if (destination == nullptr) return;
  if (checkUsed) {
    const int64_t left = int64_t(usedSize) - std::min<int64_t>(std::max(sourceOffset, 0), usedSize);
    // The used size decides whether to copy at all, not how much: with 5 bytes used, offset 5 has
    // none left and stops here, while offset 4 copies the full size asked for. A negative size
    // passes and means the whole source.
    if (std::min<int64_t>(size, left) == 0) return;
  }
  CopyMemory(destination, data, capacity, sourceOffset, size, destinationOffset,
             destination->kind == eBuffer_Grow || destination->capacity == 0, destination->kind == eBuffer_Wrap,
             kind == eBuffer_Wrap);
}

// Repeats one value over a range. With a stride, elements sit exactly that far apart from start;
// without one, they start on aligned offsets and are spaced by the width rounded up to the
// alignment. A range on a wrap buffer may run over the end; on the others it is cut there. The
// position does not move.
void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride, bool zeroGaps) {
  if (capacity <= 0 || !IsType(type)) return;
  EncodedValue e;
  if (!Encode(type, value, &e, true)) return;
  const uint8_t* bytes = e.text != nullptr ? e.text : e.bytes;
  int64_t start = offset;
  int64_t n = size < 0 ? capacity : size;
  const bool wrap = kind == eBuffer_Wrap;
  if (wrap) {
    start = Mod(start, capacity);
  } else {
    if (start < 0 || start >= capacity) return;
    n = std::min<int64_t>(n, capacity - start);
  }
  const int64_t end = start + n;
  // A stride shorter than the value cuts the value: U32 with stride 3 stores its first three bytes
  // each time.
  const int64_t width = stride >= 1 ? std::min<int64_t>(e.width, stride) : e.width;
  const int64_t step =
      stride >= 1 ? stride : ((std::max<int64_t>(width, 1) + alignment - 1) & ~int64_t(alignment - 1));
  int64_t element = stride >= 1 ? start : ((start + alignment - 1) & ~int64_t(alignment - 1));
  int64_t at = start;  // next byte not yet written or zeroed
  // Writes a run at an offset that keeps counting past the capacity on a wrap buffer, splitting it
  // at the end of the storage; a null src writes zeros.
  auto put = [&](int64_t from, int64_t count, const uint8_t* src) {
    while (count > 0) {
      const int64_t p = wrap ? from % capacity : from;
      const int64_t piece = std::min<int64_t>(count, capacity - p);
      if (src != nullptr) {
        std::memcpy(data + p, src, size_t(piece));
        src += piece;
      } else {
        std::memset(data + p, 0, size_t(piece));
      }
      RaiseUsed(p + piece);
      from += piece;
      count -= piece;
    }
  };
  // An element that does not fit whole before end is not written. Its place is zeroed with the
  // tail if zeroGaps is set, and otherwise keeps its old bytes.
  for (; element + width <= end; element += step) {
    if (zeroGaps && element > at) put(at, element - at, nullptr);
    put(element, width, bytes);
    at = std::max(at, element + width);
  }
  if (zeroGaps && end > at) put(at, end - at, nullptr);
}

int32_t IBuffer::WriteString(const char* text) {
  static const char kNullText[2] = {4, 0};
  // A null text is written as the single byte 4 plus the terminator, so it stays distinct from an
  // empty string.
  SetValueString(&scratch, text != nullptr ? text : kNullText);
  const int32_t result = Write(eBuffer_String, &scratch);
  RValue_Clear(&scratch);
  return result;
}

// Returns a fresh copy made with StrDup, which the caller must free, or null when the read gave no
// string, as at the end of the buffer.
char* IBuffer::ReadString() {
  Read(eBuffer_String, &scratch);
  char* text = nullptr;
  if (RValue_GetKind(&scratch) == VALUE_STRING) {
    const char* s = RValue_GetStringText(&scratch);
    text = MemoryManager::StrDup(s != nullptr ? s : "");
  }
  RValue_Clear(&scratch);
  return text;
}

// Writes size * count raw bytes without alignment and returns how many it took. A grow buffer is
// enlarged to the exact end or takes nothing, a wrap buffer turns, and the other kinds store what
// fits.
int32_t IBuffer::WriteBytes(const void* source, int32_t size, int32_t count) {
  if (source == nullptr) return 0;
  const int64_t total = int64_t(size) * count;
  if (total <= 0) {
    // Even an empty write brings usedSize up to the position.
    usedSize = std::min(std::max(usedSize, position), capacity);
    return 0;
  }
  const auto* src = static_cast<const uint8_t*>(source);
  int64_t n = total;
  if (kind == eBuffer_Grow) {
    position = std::max(position, 0);
    if (int64_t(position) + n > capacity) {
      if (int64_t(position) + n > kBufferMaxCapacity || !Resize(int32_t(position + n))) return 0;
    }
    std::memcpy(data + position, src, size_t(n));
    position += int32_t(n);
  } else if (kind == eBuffer_Wrap) {
    if (capacity <= 0) return 0;
    position = int32_t(Mod(position, capacity));
    if (n > capacity) {
      const int64_t skip = n - capacity;  // earlier laps are overwritten
      src += skip;
      // With capacity 8 and position 3, 20 bytes skip 12 and start at 15 % 8 = 7; the last 8 then
      // end at 7 again, just where all 20 would have ended.
      position = int32_t((position + skip) % capacity);
      int64_t left = capacity;
      while (left > 0) {
        const int64_t piece = std::min<int64_t>(left, capacity - position);
        std::memcpy(data + position, src, size_t(piece));
        src += piece;
        left -= piece;
        position = int32_t((position + piece) % capacity);
      }
      usedSize = capacity;
      // Reports the full amount asked for, capped at the maximum, though just the last lap is
      // stored.
      return int32_t(std::min<int64_t>(total, kBufferMaxCapacity));
    }
    int64_t left = n;
    while (left > 0) {
      const int64_t piece = std::min<int64_t>(left, capacity - position);
      std::memcpy(data + position, src, size_t(piece));
      src += piece;
      left -= piece;
      // Must precede the position update, which turns to 0 at the end and would hide how far the
      // write reached.
      RaiseUsed(position + piece);
      position = int32_t((position + piece) % capacity);
    }
  } else {
    if (capacity < 1 || position >= capacity || position < 0) return 0;
    n = std::min<int64_t>(n, capacity - position);
    std::memcpy(data + position, src, size_t(n));
    position += int32_t(n);
  }
  usedSize = std::min(std::max(usedSize, position), capacity);
  return int32_t(n);
}

// A wrap buffer delivers the full size, repeating its contents if size exceeds the capacity. Other
// kinds stop at the capacity, not at usedSize, so the count returned may be smaller than asked.
int32_t IBuffer::ReadBytes(void* destination, int32_t size) {
  if (destination == nullptr || size < 1) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  if (kind == eBuffer_Wrap) {
    if (capacity <= 0) return 0;
    position = int32_t(Mod(position, capacity));
    int64_t left = size;
    while (left > 0) {
      const int64_t piece = std::min<int64_t>(left, capacity - position);
      std::memcpy(out, data + position, size_t(piece));
      out += piece;
      left -= piece;
      position = int32_t((position + piece) % capacity);
    }
    return size;
  }
  if (position < 0 || position >= capacity) return 0;
  const int32_t n = std::min(size, capacity - position);
  std::memcpy(out, data + position, size_t(n));
  position += n;
  return n;
}

// --- surfaces -------------------------------------------------------------------------------------

void Buffer_SetSurfaceHooks(const BufferSurfaceHooks& hooks) { SurfaceHooks() = hooks; }

namespace {
BufferVertexLookup& VertexLookup() {
  // The vertex-format look-up, set at start-up: a function, the same for every game.
  static BufferVertexLookup lookup = nullptr;
  return lookup;
}
}  // namespace

void Buffer_SetVertexBufferLookup(BufferVertexLookup lookup) { VertexLookup() = lookup; }
// Returns false when no look-up has been set, in which case out is left untouched.
bool Buffer_GetVertexBuffer(int32_t vertexBuffer, BufferVertexSource* out) {
  return VertexLookup() != nullptr && VertexLookup()(vertexBuffer, out);
}

bool Buffer_SurfaceExists(int32_t surface) {
  return SurfaceHooks().surfaceExists != nullptr && SurfaceHooks().surfaceExists(surface);
}

// Without a hook this does nothing, and the variants that return a bool answer false.
void IBuffer::GetSurface(int32_t surface) {
  if (SurfaceHooks().getSurface != nullptr) SurfaceHooks().getSurface(this, surface);
}
bool IBuffer::GetSurfaceDepth(int32_t surface) {
  return SurfaceHooks().getSurfaceDepth != nullptr && SurfaceHooks().getSurfaceDepth(this, surface);
}
void IBuffer::SetSurface(int32_t surface, int32_t offset) {
  if (SurfaceHooks().setSurface != nullptr) SurfaceHooks().setSurface(this, surface, offset);
}
bool IBuffer::SetSurfaceDepth(int32_t surface, int32_t offset) {
  return SurfaceHooks().setSurfaceDepth != nullptr && SurfaceHooks().setSurfaceDepth(this, surface, offset);
}

// --- the fast kind ----------------------------------------------------------------------------------

CFastBuffer::CFastBuffer(int32_t capacity_) : IBuffer(capacity_, eBuffer_Fast, 1) {}
CFastBuffer::~CFastBuffer() = default;

// Stores a single byte with no alignment, wrapping or growth. The value keeps its low 8 bits, so
// 300 is stored as 44.
int32_t CFastBuffer::Write(int32_t type, const RValue* value) {
  if (type != eBuffer_U8) return kBufferNotU8;
  if (position < 0 || position >= capacity) return kBufferNoRoom;
  data[position] = uint8_t(vm::GetArgInt32(value, 0));
  ++position;
  if (usedSize < position) usedSize = position;
  return kBufferOk;
}

int32_t CFastBuffer::Read(int32_t type, RValue* out) {
  // A wrong type leaves out as it was, while a read past the end sets it to 0.
  if (type != eBuffer_U8) return kBufferNotU8;
  RValue_Free(out);
  RValue_SetReal(out, 0.0);
  if (position < 0 || position >= capacity) return kBufferNoRoom;
  RValue_SetReal(out, data[position]);
  ++position;
  return kBufferOk;
}

// Unlike IBuffer::Peek, this replaces out in every case, giving 0 for a wrong type or an offset
// outside the buffer.
void CFastBuffer::Peek(int32_t offset, int32_t type, RValue* out) {
  RValue_Free(out);
  RValue_SetReal(out, (type == eBuffer_U8 && offset >= 0 && offset < capacity) ? double(data[offset]) : 0.0);
}

void CFastBuffer::Poke(int32_t offset, int32_t type, const RValue* value) {
  if (type != eBuffer_U8 || offset < 0 || offset >= capacity) return;
  data[offset] = uint8_t(vm::GetArgInt32(value, 0));
  // The offset is below the capacity, so adding 1 cannot overflow or pass it.
  if (usedSize < offset + 1) usedSize = offset + 1;
}
