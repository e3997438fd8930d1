// Buffer files, Base64, hashes and zlib streams.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "buffer/buffer_internal.h"
#include "core/hashes.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/text_utils.h"
#include "file/loadsave.h"

namespace {

// Used range: the offset clamped into the used bytes, size < 0 meaning all of them. False when
// the range is empty.
bool UsedRange(const IBuffer* b, int32_t offset, int32_t size, int64_t* from, int64_t* count) {
  const int64_t used = b->usedSize;
  if (used <= 0 || b->data == nullptr) return false;
  *from = std::clamp<int64_t>(offset, 0, used - 1);
  const int64_t n = size < 0 ? used : size;
  *count = std::min<int64_t>(n, used - *from);
  return *count > 0;
}

// Walks the capacity range of the hashes in contiguous pieces. Wrap buffers continue at byte 0
// (a size above the capacity visits bytes more than once); small rings are unrolled into a
// scratch block first so that a huge size over a tiny buffer stays a few large pieces.
template <typename Fn>
void ForCapacityRange(const IBuffer* b, int32_t offset, int32_t size, Fn&& fn) {
  const int64_t c = b->capacity;
  int64_t n = size < 0 ? c : size;
  int64_t at = offset;
  if (b->kind != eBuffer_Wrap) {
    at = std::clamp<int64_t>(at, 0, c - 1);
    n = std::min<int64_t>(n, c - at);
    if (n > 0) fn(b->data + at, size_t(n));
    return;
  }
  at = ((at % c) + c) % c;
  constexpr int64_t kScratch = 65536;
  if (n > c && c < kScratch / 2) {
    const int64_t lap = c * (kScratch / c);
    // Only as much as the range reads: a few bytes past the capacity filled all 64 KB.
    const int64_t fill = std::min(n, lap);
    auto* scratch = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(fill)));
    if (scratch != nullptr) {
      for (int64_t i = 0; i < fill; ++i) scratch[i] = b->data[(at + i) % c];
      while (n >= lap) {
        fn(scratch, size_t(lap));
        n -= lap;
      }
      if (n > 0) fn(scratch, size_t(n));
      MemoryManager::Free(scratch);
      return;
    }
  }
  while (n > 0) {
    const int64_t piece = std::min<int64_t>(n, c - at);
    fn(b->data + at, size_t(piece));
    n -= piece;
    at = (at + piece) % c;
  }
}

void Hex(const uint8_t* bytes, size_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = '\0';
}

void SetText(RValue* out, const char* text) {
  buffer_internal::SetString(out, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

bool IsWebName(const char* name) {
  return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

}  // namespace

bool IBuffer::Save(const char* name, int32_t offset, int32_t size) {
  if (name == nullptr) return false;
  int64_t from = 0;
  int64_t count = 0;
  if (!UsedRange(this, offset, size, &from, &count)) return LoadSave_WriteFile(name, "", 0);
  return LoadSave_WriteFile(name, data + from, size_t(count));
}

bool IBuffer::Load(const char* name, int32_t sourceOffset, int32_t size, int32_t destinationOffset) {
  if (name == nullptr || IsWebName(name)) return false;
  char path[kLoadSavePathMax];
  LoadSave_GetSaveFileName(path, sizeof path, name);
  if (!LoadSave_FileExists(path)) {
    LoadSave_GetBundleFileName(path, sizeof path, name);
    if (!LoadSave_FileExists(path)) return false;
  }
  uint32_t length = 0;
  uint8_t* bytes = LoadSave_ReadFile(path, &length);
  if (bytes == nullptr) return false;
  CopyMemory(this, bytes, int32_t(length), sourceOffset, size, destinationOffset,
             kind == eBuffer_Grow || capacity == 0, kind == eBuffer_Wrap, false);
  MemoryManager::Free(bytes);
  return true;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size) {
  if (out == nullptr) return;
  int64_t from = 0;
  int64_t count = 0;
  if (!UsedRange(this, offset, size, &from, &count)) {
    SetText(out, "");
    return;
  }
  const size_t encoded = base64_encoded_size(size_t(count));
  if (encoded >= size_t(kBufferMaxCapacity)) return;  // no string can hold it
  auto* text = static_cast<char*>(MemoryManager::Alloc(encoded + 1));
  if (text == nullptr) return;
  base64_encode(data + from, size_t(count), text, encoded + 1);
  buffer_internal::SetString(out, reinterpret_cast<const uint8_t*>(text), encoded);
  MemoryManager::Free(text);
}

bool IBuffer::Base64Decode(const char* text, int32_t destinationOffset, int32_t size) {
  if (text == nullptr) return false;
  const size_t length = base64_decoded_length(text);
  if (length < 1 || length >= size_t(kBufferMaxCapacity)) return false;
  auto* bytes = static_cast<uint8_t*>(MemoryManager::Alloc(length + 1));
  if (bytes == nullptr) return false;
  const size_t decoded = base64_decode(text, length + 1, bytes, false);
  if (decoded < 1) {
    MemoryManager::Free(bytes);
    return false;
  }
  CopyMemory(this, bytes, int32_t(decoded), 0, size, destinationOffset, kind == eBuffer_Grow || capacity == 0,
             kind == eBuffer_Wrap, false);
  MemoryManager::Free(bytes);
  return true;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size) {
  if (out == nullptr || capacity <= 0) return;
  MD5Context context;
  MD5_Init(&context);
  ForCapacityRange(this, offset, size, [&](const uint8_t* p, size_t n) { MD5_Update(&context, p, uint32_t(n)); });
  MD5_Final(&context);
  char text[33];
  Hex(context.digest, 16, text);
  SetText(out, text);
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size) {
  if (out == nullptr || capacity <= 0) return;
  SHA1Context context;
  SHA1_Reset(&context);
  ForCapacityRange(this, offset, size, [&](const uint8_t* p, size_t n) { SHA1_Input(&context, p, uint32_t(n)); });
  SHA1_Result(&context);
  char text[41];
  for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", context.message_digest[i]);
  SetText(out, text);
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size) {
  if (out == nullptr || capacity <= 0) return;
  // The register starts at all ones and is not inverted at the end: the complement of zlib's
  // CRC-32, which runs the same polynomial with the inversions (and a much faster loop).
  uLong crc = 0;
  ForCapacityRange(this, offset, size, [&](const uint8_t* p, size_t n) { crc = crc32(crc, p, uInt(n)); });
  RValue_Free(out);
  RValue_SetReal(out, double(uint32_t(~crc)));
}

uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outCount) {
  int64_t from = 0;
  int64_t count = 0;
  if (!UsedRange(this, offset, size, &from, &count)) return nullptr;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
  // deflateBound covers every input; the older n + n/100 + 12 rule is short for tiny ones.
  const uint64_t bound = std::max<uint64_t>(deflateBound(&z, uLong(count)), uint64_t(count) + uint64_t(count) / 100 + 12);
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(bound));
  if (block == nullptr) {
    deflateEnd(&z);
    return nullptr;
  }
  z.next_in = data + from;
  z.avail_in = uInt(count);
  z.next_out = block;
  z.avail_out = uInt(std::min<uint64_t>(bound, 0xFFFFFFFFu));
  const int result = deflate(&z, Z_FINISH);
  const uint64_t produced = z.total_out;
  deflateEnd(&z);
  if (result != Z_STREAM_END || produced > uint64_t(kBufferMaxCapacity)) {
    MemoryManager::Free(block);
    return nullptr;
  }
  if (produced < bound) {
    if (auto* shrunk = static_cast<uint8_t*>(MemoryManager::Alloc(produced))) {
      std::memcpy(shrunk, block, produced);
      MemoryManager::Free(block);
      block = shrunk;
    }
  }
  if (outCount != nullptr) *outCount = int32_t(produced);
  return block;
}

uint8_t* IBuffer::Decompress(int32_t* outCount) {
  if (outCount != nullptr) *outCount = 0;
  if (data == nullptr || usedSize < 1) return nullptr;
  z_stream z{};
  int result = inflateInit2(&z, 15);
  if (result != Z_OK) {
    DebugOutputConsole()->Output("inflateInit failed with error:%d\n", result);
    return nullptr;
  }
  const uint64_t start = std::max<uint64_t>(2 * uint64_t(usedSize), 8192);
  uint64_t size = std::min<uint64_t>(start, uint64_t(kBufferMaxCapacity));
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(size));
  const char* failure = nullptr;
  if (block == nullptr) failure = "out of memory";
  z.next_in = data;
  z.avail_in = uInt(usedSize);
  while (failure == nullptr) {
    z.next_out = block + z.total_out;
    z.avail_out = uInt(size - z.total_out);
    result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) break;
    if (z.avail_out != 0) continue;
    // Full: the stream compresses well. Grow once to a generous size (pages never written cost no
    // memory) and geometrically after that, so a large output is copied once or twice rather than
    // at every step; never past the largest buffer a script can hold.
    if (size >= uint64_t(kBufferMaxCapacity)) {
      failure = "output larger than a buffer can hold";
      break;
    }
    const uint64_t grown =
        std::min<uint64_t>(std::max({size + start, 2 * size, 32 * uint64_t(usedSize)}), uint64_t(kBufferMaxCapacity));
    auto* bigger = static_cast<uint8_t*>(MemoryManager::Alloc(grown));
    if (bigger == nullptr) {
      failure = "out of memory";
      break;
    }
    std::memcpy(bigger, block, size_t(z.total_out));
    MemoryManager::Free(block);
    block = bigger;
    size = grown;
  }
  if (failure != nullptr) {
    DebugOutputConsole()->Output("inflate failed with error:%d %s\n", Z_MEM_ERROR, failure);
  } else if (result != Z_STREAM_END) {
    DebugOutputConsole()->Output("inflate failed with error:%d %s\n", result, z.msg != nullptr ? z.msg : "");
  }
  const uint64_t produced = z.total_out;
  inflateEnd(&z);
  if (failure != nullptr || result != Z_STREAM_END) {
    MemoryManager::Free(block);
    return nullptr;
  }
  if (outCount != nullptr) *outCount = int32_t(produced);
  return block;
}
