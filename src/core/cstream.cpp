/*
 * Moves bytes in and out of one growable block through a single position. Writers ask Grow for
 * room before copying, and fixed-size readers ask Have, so neither goes outside the capacity.
 * Saving and hex output take the position as the length, while reading takes the capacity as the
 * end, so a stream just written must be set back to position 0 before it is read. Compress and
 * Decompress feed zlib straight from the source's buffer and Write what comes out; WriteCompressed
 * and ReadCompressed put a 32-bit count around them.
 */
#include "core/cstream.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "core/debug_output.h"
#include "core/files.h"
#include "core/memory_manager.h"
#include "platform/os/fs.h"

namespace {

voidpf ZAlloc(voidpf, uInt items, uInt size) {
  const uint64_t bytes = uint64_t{items} * uint64_t{size};  // no 32-bit wrap
  if (bytes == 0) return Z_NULL;
  return MemoryManager::AllocChecked(bytes, "zlib", __LINE__, false);
}

void ZFree(voidpf, voidpf p) { MemoryManager::Free(p); }

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Byte -> its two upper-case digits, in memory order.
struct HexPairs {
  // Both digits sit in one 16-bit value so that ConvertToHex can store a byte's text with a single
  // two-byte copy. Byte 0x3A gives '3' (0x33) and 'A' (0x41), packed as 0x4133, which lies in
  // memory as 33 41 and reads "3A".
  uint16_t pair[256];
  constexpr HexPairs() : pair() {
    for (int i = 0; i < 256; ++i) {
      const uint8_t hi = static_cast<uint8_t>(kHexDigits[i >> 4]);
      const uint8_t lo = static_cast<uint8_t>(kHexDigits[i & 15]);
      pair[i] = static_cast<uint16_t>(hi | (lo << 8));  // little-endian store: hi first
    }
  }
};
constexpr HexPairs kHexPairs;

// Digit -> value, 0xFF for anything else (NUL included).
struct HexValues {
  // Real digits fill just the low four bits, so a set bit in the high four marks a bad character;
  // ConvertFromHex relies on this to test two lookups at once.
  uint8_t value[256];
  constexpr HexValues() : value() {
    for (int i = 0; i < 256; ++i) value[i] = 0xFF;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
      value['A' + i] = static_cast<uint8_t>(10 + i);
      value['a' + i] = static_cast<uint8_t>(10 + i);
    }
  }
};
constexpr HexValues kHexValues;

}  // namespace

CStream::CStream(int64_t capacity) {
  if (capacity > 0) {
    m_buffer = static_cast<uint8_t*>(
        MemoryManager::AllocChecked(static_cast<uint64_t>(capacity), "CStream", __LINE__, true));
    m_capacity = capacity;
  }
}

CStream::~CStream() { Release(); }

// Frees the buffer unless it is borrowed, but leaves the position alone: LoadFromFile keeps the
// old one, and sharing in CopyFrom sets its own afterwards.
void CStream::Release() {
  if (!m_external) MemoryManager::Free(m_buffer);
  m_buffer = nullptr;
  m_external = false;
  m_capacity = 0;
}

void CStream::SetPosition(int64_t position) {
  m_position = position < 0 ? 0 : (position > m_capacity ? m_capacity : position);
}

// With capacity 8 and position 6, needing 4 finds 2 bytes left, so the size becomes the larger of
// 10 and 16; needing 20 gives 26. A position beyond the capacity, which LoadFromFile can leave,
// makes the difference negative and so leads to growth too. On failure the members are unchanged.
bool CStream::Grow(int64_t needed) {
  if (needed < 0) return false;
  if (m_capacity - m_position >= needed) return true;
  const int64_t wanted = m_position + needed;
  const int64_t doubled = m_capacity * 2;
  const int64_t size = wanted > doubled ? wanted : doubled;
  if (m_external) {
    // A view must not resize another stream's block: take a copy of our own first.
    auto* own = static_cast<uint8_t*>(MemoryManager::AllocChecked(static_cast<uint64_t>(size), "CStream", __LINE__, true));
    if (own == nullptr) return false;
    if (m_capacity > 0) std::memcpy(own, m_buffer, static_cast<size_t>(m_capacity));
    m_buffer = own;
    m_external = false;
  } else {
    auto* grown = static_cast<uint8_t*>(MemoryManager::ReAlloc(m_buffer, static_cast<uint64_t>(size), "CStream", __LINE__));
    if (grown == nullptr) return false;
    m_buffer = grown;
  }
  m_capacity = size;
  return true;
}

int64_t CStream::Reserve(int64_t n) { return Grow(n) ? n : 0; }

int64_t CStream::Write(const void* bytes, int64_t n) {
  if (n < 1 || bytes == nullptr || !Grow(n)) return 0;
  std::memcpy(m_buffer + m_position, bytes, static_cast<size_t>(n));
  m_position += n;
  return n;
}

void CStream::WriteInteger(int32_t value) {
  uint8_t b[4];
  // Shifting the unsigned value gives the same byte order on any host: 0x12345678 is written as 78
  // 56 34 12.
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  Write(b, 4);
}

void CStream::WriteInt64(int64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  Write(b, 8);
}

void CStream::WriteReal(double value) {
  int64_t bits;
  std::memcpy(&bits, &value, 8);
  WriteInt64(bits);
}

void CStream::WriteString(const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  WriteInteger(static_cast<int32_t>(length));
  Write(text, static_cast<int64_t>(length));
}

int64_t CStream::CopyFrom(CStream* source, int64_t n, bool share) {
  // Copying a stream onto itself is refused because Grow could move the very bytes being read.
  if (source == nullptr || source == this || n < 0) return 0;
  if (n == 0) {
    const int64_t all = source->m_capacity;
    Write(source->m_buffer, all);
    source->m_position = all;
    return all;
  }
  const int64_t left = source->m_capacity - source->m_position;
  const int64_t take = n < left ? n : left;
  if (take <= 0) return 0;
  if (share) {
    // Position and capacity both end up at take, so a view must be rewound before reading, as
    // ReadCompressed does, and a write to it makes Grow copy it first. The view borrows the
    // source's block and is valid only until the source frees or reallocates it.
    Release();
    m_external = true;
    m_buffer = source->m_buffer + source->m_position;
    m_capacity = m_position = take;
  } else {
    Write(source->m_buffer + source->m_position, take);
  }
  source->m_position += take;
  return take;
}

bool CStream::Have(int64_t n) {
  if (m_position >= 0 && m_capacity - m_position >= n) return true;
  m_position = m_capacity;
  return false;
}

int64_t CStream::Read(void* destination, int64_t n) {
  if (destination == nullptr || n <= 0 || m_position >= m_capacity) return 0;
  const int64_t left = m_capacity - m_position;
  const int64_t take = n < left ? n : left;
  std::memcpy(destination, m_buffer + m_position, static_cast<size_t>(take));
  m_position += take;
  return take;
}

int32_t CStream::ReadInteger() {
  // The 0 of a short read looks like a stored 0; ReadStream and ReadCompressed tell them apart by
  // checking for four bytes beforehand.
  if (!Have(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{m_buffer[m_position + i]} << (8 * i);
  m_position += 4;
  return static_cast<int32_t>(v);
}

int64_t CStream::ReadInt64() {
  if (!Have(8)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{m_buffer[m_position + i]} << (8 * i);
  m_position += 8;
  return static_cast<int64_t>(v);
}

double CStream::ReadReal() {
  const int64_t bits = ReadInt64();
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

char* CStream::ReadString() {
  const int32_t n = ReadInteger();
  if (n <= 0) return nullptr;
  const int64_t left = m_capacity - m_position;
  // Since n is above 0 the count was read in full, so left is at least 0. A count of 100 with 5
  // bytes left allocates 6, the last being the terminator; with none left the result is an empty
  // text, not null.
  const int64_t take = n < left ? n : left;
  // Sized by what is there, not by what the length claims.
  char* text = static_cast<char*>(MemoryManager::AllocChecked(static_cast<uint64_t>(take) + 1, "CStream", __LINE__, true));
  if (take > 0) std::memcpy(text, m_buffer + m_position, static_cast<size_t>(take));
  m_position += take;
  return text;
}

CStream* CStream::ReadStream() {
  const bool complete = m_position >= 0 && m_capacity - m_position >= 4;
  const int32_t n = ReadInteger();
  if (n == 0 && complete) {
    // Zero means the whole buffer; a zero that came from a short read gives an empty stream.
    auto* all = new CStream(m_capacity);
    if (m_capacity > 0) std::memcpy(all->m_buffer, m_buffer, static_cast<size_t>(m_capacity));
    m_position = m_capacity;
    return all;
  }
  if (n <= 0) return new CStream(0);
  const int64_t left = m_capacity - m_position;
  const int64_t take = n < left ? n : left;
  auto* part = new CStream(take);
  if (take > 0) std::memcpy(part->m_buffer, m_buffer + m_position, static_cast<size_t>(take));
  m_position += take;
  return part;
}

void CStream::LoadFromFile(const char* name, int64_t skip) {
  if (name == nullptr) return;
  std::string bytes;
  if (!FileArea_Read(name, &bytes, false)) return;
  Release();
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (skip < 0) skip = 0;
  const int64_t keep = size > skip ? size - skip : 0;
  if (keep > 0) {
    m_buffer = static_cast<uint8_t*>(MemoryManager::AllocChecked(static_cast<uint64_t>(keep), "CStream", __LINE__, true));
    std::memcpy(m_buffer, bytes.data() + skip, static_cast<size_t>(keep));
  }
  m_capacity = keep;
}

bool CStream::SaveToFile(const char* name) const {
  if (name == nullptr || m_buffer == nullptr) return false;
  const int64_t n = m_position < m_capacity ? m_position : m_capacity;
  return os::WriteFile(name, std::string_view(reinterpret_cast<const char*>(m_buffer), static_cast<size_t>(n))).ok();
}

char* CStream::ConvertToHex() const {
  if (m_position <= 0 || m_buffer == nullptr) return nullptr;
  const int64_t n = m_position < m_capacity ? m_position : m_capacity;
  char* text = static_cast<char*>(MemoryManager::AllocChecked(static_cast<uint64_t>(n) * 2 + 1, "CStream", __LINE__, false));
  char* out = text;
  const uint8_t* in = m_buffer;  // locals: the stores through `out` could alias the members
  for (int64_t i = 0; i < n; ++i, out += 2) std::memcpy(out, &kHexPairs.pair[in[i]], 2);
  *out = '\0';
  return text;
}

void CStream::ConvertFromHex(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  // Decode into a block sized for the whole text and stop at the first pair that is not two
  // digits; the capacity is the pairs decoded (the block may be longer).
  const size_t most = std::strlen(text) / 2;
  if (!m_external) MemoryManager::Free(m_buffer);
  m_buffer = nullptr;
  m_external = false;
  m_capacity = 0;
  // ConvertToHex works from the position, so turning the decoded bytes back into text needs the
  // position moved to the end first.
  m_position = 0;
  if (most == 0) return;
  auto* out = static_cast<uint8_t*>(MemoryManager::AllocChecked(most, "CStream", __LINE__, false));
  size_t pairs = 0;
  for (; pairs < most; ++pairs) {
    const uint8_t hi = kHexValues.value[in[2 * pairs]];
    const uint8_t lo = kHexValues.value[in[2 * pairs + 1]];
    // For "4G" the values are 0x04 and 0xFF, which together have high bits set, and decoding
    // stops; "3A" gives 3 and 10, stored as 0x3A.
    if ((hi | lo) & 0xF0) break;
    out[pairs] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (pairs == 0) {
    MemoryManager::Free(out);
    return;
  }
  m_buffer = out;
  m_capacity = static_cast<int64_t>(pairs);
}

int CStream::Compress(CStream* source, CStream* destination) {
  if (source == nullptr || destination == nullptr) return -1;
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
  uint8_t out[kChunk];
  int result = 0;
  int flush;
  do {
    const int64_t left = source->m_capacity - source->m_position;
    const int64_t take = left < kChunk ? (left > 0 ? left : 0) : kChunk;
    // The last chunk must carry Z_FINISH, or zlib would not write its ending. With 40,000 bytes
    // left the chunks are 16,384, 16,384 and 7,232, and the third equals what is left. An empty
    // source goes straight to Z_FINISH and yields a valid zlib stream of no data.
    flush = take == left || left <= 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = take > 0 ? source->m_buffer + source->m_position : nullptr;
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = out;
      z.avail_out = kChunk;
      // Z_BUF_ERROR is let through: after output that exactly filled the chunk, the extra call may
      // have nothing more to give.
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        result = -1;
        break;
      }
      const int64_t have = kChunk - z.avail_out;
      if (have > 0 && destination->Write(out, have) != have) {
        result = -1;
        break;
      }
    } while (z.avail_out == 0);
    source->m_position += take - z.avail_in;
  } while (result == 0 && flush != Z_FINISH);
  deflateEnd(&z);
  return result;
}

int CStream::Decompress(CStream* source, CStream* destination) {
  if (source == nullptr || destination == nullptr) return Z_STREAM_ERROR;
  z_stream z{};
  z.zalloc = ZAlloc;
  z.zfree = ZFree;
  if (inflateInit2(&z, 15) != Z_OK) return Z_MEM_ERROR;
  uint8_t out[kChunk];
  int ret = Z_OK;
  do {
    const int64_t left = source->m_capacity - source->m_position;
    if (left <= 0) {
      ret = Z_DATA_ERROR;  // cut short before the end of the zlib stream
      break;
    }
    const int64_t take = left < kChunk ? left : kChunk;
    z.next_in = source->m_buffer + source->m_position;
    z.avail_in = static_cast<uInt>(take);
    do {
      z.next_out = out;
      z.avail_out = kChunk;
      ret = inflate(&z, Z_NO_FLUSH);
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) break;
      const int64_t have = kChunk - z.avail_out;
      if (have > 0 && destination->Write(out, have) != have) {
        ret = -1;
        break;
      }
    } while (z.avail_out == 0 && ret != Z_STREAM_END);
    // Unused input is handed back, so after the end of the zlib stream the source stands on the
    // byte that follows it.
    source->m_position += take - z.avail_in;
    if (ret == Z_BUF_ERROR) ret = Z_OK;  // no progress in this chunk; the next one continues
  } while (ret == Z_OK);
  inflateEnd(&z);
  return ret == Z_STREAM_END ? 0 : ret;
}

void CStream::WriteCompressed(CStream* source) {
  if (source == nullptr) return;
  const int64_t saved = source->m_position;
  source->m_position = 0;
  CStream packed(0);
  Compress(source, &packed);
  source->m_position = saved;
  // The count is the capacity, not the bytes deflated. Pieces of 16,384 and 100 bytes grow the
  // buffer to 16,384 and then 32,768, so 32,768 is stored; inflation stops at the zlib stream's
  // own end and never reaches the tail.
  WriteInteger(static_cast<int32_t>(packed.m_capacity));
  Write(packed.m_buffer, packed.m_capacity);
}

CStream* CStream::ReadCompressed() {
  const bool complete = m_position >= 0 && m_capacity - m_position >= 4;
  const int32_t n = ReadInteger();
  CStream input(0);
  if (n > 0) {
    // A view spares a copy of the block. It lasts just for this call, and the inflated bytes go to
    // a separate stream, so the viewed buffer is not moved meanwhile. CopyFrom also moves this
    // stream past the block.
    input.CopyFrom(this, n, true);  // at most what is left here
  } else if (n == 0 && complete) {
    input.m_external = true;  // zero: the whole buffer from its start
    input.m_buffer = m_buffer;
    input.m_capacity = m_capacity;
  }
  // Sharing leaves the view at its end, where Decompress would find no input. A negative count
  // leaves it empty, which Decompress reports as Z_DATA_ERROR, so the result is null.
  input.m_position = 0;
  CORE_DEBUG("ZDecompressStream %d\n", n);
  auto* result = new CStream(0);
  const int rc = Decompress(&input, result);
  CORE_DEBUG("Done ZDecompressStream\n");
  if (rc != 0) {
    delete result;
    return nullptr;
  }
  // The data ends where inflation stopped, not at the grown buffer's end.
  result->m_capacity = result->m_position;
  result->m_position = 0;
  return result;
}
