// Fuzzes the Ogg Vorbis streams over outside bytes: a memory stream's open, loop settings, reads
// and seeks, the information probe and the whole-block decode. Every failure must end in the
// error state with a text; no read may pass the buffer, and no allocation may follow a size the
// stream's own header claims (the allocator refuses anything large).
//
// Input: 8 control bytes, then the stream.
//   [0] bit 0 loop on, bit 1 seek before reading, bit 2 seek between reads
//   [1..2] loop start, [3..4] loop end, [5..6] seek target: milliseconds, little-endian
//          (a seek target of 0xFFFF is not a number, 0xFFFE is negative)
//   [7] number of reads (at most 64)
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/library/vorbis_stream.h"
#include "audio/mixer/audio_callbacks.h"

namespace {

void Quiet(int, const char*, ...) {}

void* CappedAlloc(uint64_t size) { return size > (uint64_t(16) << 20) ? nullptr : std::calloc(1, size_t(size)); }
void* CappedAlignedAlloc(uint64_t alignment, uint64_t size) {
  if (size > (uint64_t(16) << 20)) return nullptr;
  return std::aligned_alloc(size_t(alignment), size_t((size + alignment - 1) / alignment * alignment));
}
void PlainFree(void* p) { std::free(p); }

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

double Seconds(uint16_t ms) {
  if (ms == 0xFFFF) return NAN;
  if (ms == 0xFFFE) return -1.5;
  return ms / 1000.0;
}

void Check(const CompressedAudioStream& s) {
  if (s.State() == CompressedAudioStream::kError && s.ErrorText().empty()) std::abort();
  if (s.State() > CompressedAudioStream::kError) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    static const RKALLoggingFunctions log{Quiet};
    static const RKALAllocatorFunctions alloc{CappedAlloc, CappedAlignedAlloc, PlainFree};
    RKAL_SetLoggingFunction(&log);
    RKAL_SetAllocatorFunctions(&alloc);
    return true;
  }();
  (void)installed;
  if (size < 8) return 0;
  const uint8_t flags = data[0];
  const double loopStart = Seconds(U16(data + 1)), loopEnd = Seconds(U16(data + 3)), seek = Seconds(U16(data + 5));
  const int reads = data[7] % 65;
  // An exact copy, so a read past the end of the stream's bytes is caught.
  std::vector<uint8_t> bytes(data + 8, data + size);
  const uint32_t length = uint32_t(bytes.size());

  {
    VorbisMemoryStream s(bytes.data(), length);
    s.Open();
    Check(s);
    if (s.IsOpen()) {
      s.SetLoopStart(loopStart);
      s.SetLoopEnd(loopEnd);
      s.SetLoop((flags & 1) != 0);
      if (s.loopStart < 0 || s.loopEnd < 0 || s.loopEnd > s.totalLength) std::abort();
      if (flags & 2) s.Seek(seek);
      std::vector<uint8_t> block(16384 + 64, 0xEE);
      for (int i = 0; i < reads && s.State() == CompressedAudioStream::kDecoding; ++i) {
        BufferDataDesc d(block.data(), 16384, 0);
        s.Read(&d);
        Check(s);
        if (d.GetSize() > 16384) std::abort();
        for (size_t k = 16384; k < block.size(); ++k)
          if (block[k] != 0xEE) std::abort();
        if ((flags & 4) && i == 0) s.Seek(seek);
      }
    }
    s.Close();
  }

  StreamInfo info;
  StreamInfo_ReadMemory(bytes.data(), length, &info);

  void* samples = nullptr;
  uint32_t n = 0, format = 0, rate = 0;
  if (VorbisMemoryStream_DecodeAll(bytes.data(), length, &samples, &n, &format, &rate)) {
    if (n == 0 || samples == nullptr) std::abort();
    RkalAllocator().Free(samples);
  }
  return 0;
}
