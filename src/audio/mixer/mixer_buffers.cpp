// Device buffers and the WAVE reader.
#include <cstring>

#include "audio/mixer/mixer_internal.h"

// Keeps a context's device buffers in a doubly linked list, points them at sample memory that is
// used in place rather than copied, and turns WAVE images into buffers. Apart from the test
// lookup, the rkal calls do their list work under the context lock, and this search from the head
// takes no lock itself. Both upload calls go through one check that sets a buffer's size, format
// and loop range together. The WAVE reader first walks the image with a bounds-checked cursor,
// then calls the public buffer functions again while holding the lock, which works because that
// lock is re-entrant.
ALbuffer* FindBuffer(ALCcontext* ctx, uint32_t id) {
  for (ALbuffer* b = ctx->buffersHead; b != nullptr; b = b->next)
    if (b->id == id) return b;
  return nullptr;
}

ALbuffer* rkalFindBufferForTesting(uint32_t id) {
  ALCcontext* ctx = CurrentContext();
  return ctx != nullptr ? FindBuffer(ctx, id) : nullptr;
}

// Ids come from a counter that starts at 1, so 0 can stand for "no buffer"; a first call with n =
// 3 hands out 1, 2 and 3. A count of zero or less makes nothing and raises nothing, even with null
// ids.
void rkalGenBuffers(int32_t n, uint32_t* ids) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (n > 0 && ids == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
  for (int32_t i = 0; i < n; ++i) {
    auto* b = new ALbuffer;
    b->id = ctx->nextBufferId++;
    b->prev = ctx->buffersTail;
    // The first buffer has no tail to hang on, so it becomes the head as well.
    if (ctx->buffersTail != nullptr) ctx->buffersTail->next = b;
    else ctx->buffersHead = b;
    ctx->buffersTail = b;
    ids[i] = b->id;
  }
}

void rkalDeleteBuffers(int32_t n, const uint32_t* ids) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr || n <= 0 || ids == nullptr) return;
  AudioLock hold(ctx->lock);
  for (int32_t i = 0; i < n; ++i) {
    ALbuffer* b = FindBuffer(ctx, ids[i]);
    // Unknown ids are skipped without an error. An id listed twice is harmless, since the first
    // pass has already unlinked it.
    if (b == nullptr) continue;
    // A missing neighbour means the buffer sits at that end of the list, so the context's head or
    // tail moves instead.
    if (b->prev != nullptr) b->prev->next = b->next;
    else ctx->buffersHead = b->next;
    if (b->next != nullptr) b->next->prev = b->prev;
    else ctx->buffersTail = b->prev;
    if (b->ownsData) RkalAllocator().Free(const_cast<uint8_t*>(b->data));
    delete b;
  }
}

namespace {

bool UploadFormat(uint32_t format) {
  switch (format) {
    case 0x1100: case 0x1101: case 0x1102: case 0x1103:
    case 0x10010: case 0x10011: case 0x10012: case 0x10013: return true;
    default: return false;
  }
}

// Points `b` at the data; raises and changes nothing on bad arguments.
bool Upload(ALCcontext* ctx, ALbuffer* b, uint32_t format, const void* data, int64_t size,
            uint32_t frequency) {
  if (b == nullptr || size <= 0 || data == nullptr) {
    RaiseError(ctx, RKAL_INVALID_VALUE);
    return false;
  }
  // This has to come before the division below: an unknown code has 0 channels and 0 bytes per
  // sample, which would make the frame size zero.
  if (!UploadFormat(format)) {
    RaiseError(ctx, RKAL_INVALID_ENUM);
    return false;
  }
  const uint32_t frameBytes = FormatChannels(format) * FormatBytesPerSample(format);
  // Only whole frames are accepted. Stereo 16-bit has 2 * 2 = 4 bytes a frame, so 4000 bytes give
  // 1000 frames and a loop of [0, 1000), while 4002 bytes are refused.
  if (size % frameBytes != 0 || size > int64_t(UINT32_MAX)) {
    RaiseError(ctx, RKAL_INVALID_VALUE);
    return false;
  }
  b->data = static_cast<const uint8_t*>(data);
  b->size = uint32_t(size);
  b->format = format;
  b->frequency = frequency;
  b->frames = uint32_t(size / frameBytes);
  b->loopStart = 0;
  b->loopEnd = b->frames;
  return true;
}

}  // namespace

void rkalBufferData(uint32_t id, uint32_t format, const void* data, int32_t size, uint32_t frequency) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  // Id 0 and unknown ids both arrive as null, so they raise RKAL_INVALID_VALUE, not the
  // RKAL_INVALID_NAME that rkalGetBufferi raises.
  Upload(ctx, id != 0 ? FindBuffer(ctx, id) : nullptr, format, data, size, frequency);
}

void rkalBufferDataFromDesc(const BufferDataDesc& desc) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ALbuffer* b = desc.bufferId != 0 ? FindBuffer(ctx, desc.bufferId) : nullptr;
  if (desc.size > desc.capacity) return RaiseError(ctx, RKAL_INVALID_VALUE);
  // The buffer keeps the address of the descriptor's own map, so the descriptor must stay in place
  // for as long as the positions are read. A refused upload leaves the old pointer.
  if (Upload(ctx, b, desc.format, desc.data, int64_t(desc.size), desc.frequency)) b->positions = &desc.positions;
}

void rkalGetBufferi(uint32_t id, int32_t code, int32_t* out) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (out == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
  ALbuffer* b = FindBuffer(ctx, id);
  if (b == nullptr) return RaiseError(ctx, RKAL_INVALID_NAME);
  switch (code) {
    case RKAL_FREQUENCY: *out = int32_t(b->frequency); return;
    case RKAL_BITS: *out = int32_t(FormatBytesPerSample(b->format) * 8); return;
    case RKAL_CHANNELS: *out = int32_t(FormatChannels(b->format)); return;
    case RKAL_SIZE: *out = int32_t(b->size); return;
    default: return RaiseError(ctx, RKAL_INVALID_ENUM);
  }
}

bool rkalIsBuffer(uint32_t id) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr || id == 0) return false;
  AudioLock hold(ctx->lock);
  return FindBuffer(ctx, id) != nullptr;
}

void rkalBufferSetLabel(uint32_t id, const char* text) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (ALbuffer* b = FindBuffer(ctx, id)) b->label = text != nullptr ? text : "";
}

// From here on rkalDeleteBuffers frees the samples, so they must have come from RkalAllocator().
void rkalBufferSetOwnsData(uint32_t id) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (ALbuffer* b = FindBuffer(ctx, id)) b->ownsData = 1;
}

// ---- WAVE images ----

namespace {

// A cursor over the image in which `left` counts the bytes from `p` to the end. A read that fails
// moves nothing.
struct Reader {
  const uint8_t* p;
  uint64_t left;
  bool Take(uint64_t n) {
    if (n > left) return false;
    p += n;
    left -= n;
    return true;
  }
  bool U16(uint16_t* v) {
    if (left < 2) return false;
    *v = uint16_t(p[0] | p[1] << 8);
    return Take(2);
  }
  // Little-endian, like U16. Each byte is widened before its shift so that the top one cannot run
  // into the sign bit of an int.
  bool U32(uint32_t* v) {
    if (left < 4) return false;
    *v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return Take(4);
  }
  bool Tag(const char* t) {
    if (left < 4 || std::memcmp(p, t, 4) != 0) return false;
    return Take(4);
  }
};

}  // namespace

uint32_t rkalBufferDataFromWave(const void* image, uint64_t length) {
  if (image == nullptr || length < 4) return 0;
  Reader r{static_cast<const uint8_t*>(image), length};
  uint32_t riffSize;
  if (!r.Tag("RIFF") || !r.U32(&riffSize) || !r.Tag("WAVE")) return 0;
  bool haveFormat = false;
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  uint32_t dataSize = 0;
  for (;;) {
    // Each chunk starts with a 4-byte id and a 4-byte size. With 8 bytes known to be there, the
    // two reads below cannot fail; running out before a data chunk fails the whole call.
    if (r.left < 8) return 0;
    const uint8_t* id = r.p;
    uint32_t size;
    r.Take(4);
    r.U32(&size);
    if (std::memcmp(id, "fmt ", 4) == 0) {
      // The six fields take 16 bytes, so this one check covers the reads that follow. A longer
      // chunk is allowed: with size 18, the last 2 bytes are skipped.
      if (size < 16 || size > r.left) return 0;
      uint32_t byteRate;
      uint16_t align;
      r.U16(&tag);
      r.U16(&channels);
      r.U32(&rate);
      r.U32(&byteRate);
      r.U16(&align);
      r.U16(&bits);
      r.Take(size - 16);
      // Only tag 1, integer PCM, is read.
      if (tag != 1) return 0;
      haveFormat = true;
    } else if (std::memcmp(id, "data", 4) == 0) {
      // The samples must lie wholly inside the image.
      if (size > r.left) return 0;
      data = r.p;
      dataSize = size;
      // The walk ends at the first data chunk, so a format chunk that comes after it is not seen.
      break;
    } else if (!r.Take(size)) {
      return 0;
    }
    if (size & 1) r.Take(1);  // a pad byte may be missing at the very end
  }
  if (!haveFormat) return 0;
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return 0;
  AudioLock hold(ctx->lock);  // so no other thread's error is taken for ours
  uint32_t id = 0;
  rkalGenBuffers(1, &id);
  if (rkalGetError() != 0 || id == 0) return 0;
  uint32_t format = 0;
  if (channels == 1 && bits == 8) format = RKAL_FORMAT_MONO8;
  else if (channels == 1 && bits == 16) format = RKAL_FORMAT_MONO16;
  else if (channels == 2 && bits == 8) format = RKAL_FORMAT_STEREO8;
  else if (channels == 2 && bits == 16) format = RKAL_FORMAT_STEREO16;
  // Other layouts leave format at 0, and rkalBufferData takes a signed 32-bit size; either case
  // drops the new buffer.
  if (format != 0 && dataSize <= uint32_t(INT32_MAX)) {
    // An empty data chunk is refused here as well, because Upload wants a size above zero. The
    // fetch below clears that error, and the caller just gets 0.
    rkalBufferData(id, format, data, int32_t(dataSize), rate);
    if (rkalGetError() == 0) return id;
  }
  rkalDeleteBuffers(1, &id);
  return 0;
}
