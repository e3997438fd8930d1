// Fuzzes the video layer over outside bytes: an in-memory reader into the open and scan, then a
// bounded number of sample reads (with an optional seek), so a corrupt or hostile file can only
// end in an error number.
//
// Input: 1 control byte, then the file.
//   [0] bits 0..4: reads (at most 31); bit 5: deferred frames, each copied out; bit 6: seekable
//       reader; bit 7: seek to 0.1 s after the first read
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/video/video.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size, at;
};

int32_t Read(void* u, uint8_t* buf, int32_t size) {
  auto* m = static_cast<Memory*>(u);
  const size_t n = std::min(static_cast<size_t>(size), m->size - m->at);
  memcpy(buf, m->data + m->at, n);
  m->at += n;
  return static_cast<int32_t>(n);
}

int64_t Seek(void* u, int64_t offset, int32_t whence) {
  auto* m = static_cast<Memory*>(u);
  if (whence == video::kReaderSize) return static_cast<int64_t>(m->size);
  if (offset < 0 || static_cast<uint64_t>(offset) > m->size) return -1;
  m->at = static_cast<size_t>(offset);
  return offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  Memory mem{data + 1, size - 1, 0};
  video::Reader reader{&mem, Read, (control & 0x40) ? Seek : nullptr};
  video::Error err;
  video::Source* src = video::OpenReader(reader, &err);
  if (src == nullptr) return 0;
  const int reads = control & 0x1F;
  const bool deferred = (control & 0x20) != 0;
  video::SetDeferredFrames(src, deferred);
  std::vector<uint8_t> rgba;
  video::Sample s;
  for (int i = 0; i < reads; ++i) {
    if (video::ReadSample(src, &s, &err) != video::ReadResult::Sample) break;
    if (s.kind == video::SampleKind::Video && deferred) {
      rgba.resize(static_cast<size_t>(s.width) * s.height * 4);
      video::CopyFrame(src, rgba.data(), s.width, s.height);
    } else if (s.kind == video::SampleKind::Video) {
      // Touch the last byte of the frame so a short buffer shows under the sanitizer.
      volatile uint8_t last = s.data[static_cast<size_t>(s.stride) * (s.height - 1) + s.width * 4 - 1];
      (void)last;
    } else if (s.size > 0) {
      volatile uint8_t last = s.data[s.size - 1];
      (void)last;
    }
    if (i == 0 && (control & 0x80)) video::Seek(src, 1000000, &err);
  }
  video::Close(src);
  return 0;
}
