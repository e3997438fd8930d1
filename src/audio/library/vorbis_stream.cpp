// Ogg Vorbis streams over Tremor: open, information checks, reads that stop at the loop end,
// seeks, and the whole-block and information helpers.
#include "audio/library/vorbis_stream.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/mixer/audio_callbacks.h"

namespace {

// ---- Memory callbacks: the data source is the memory stream ----
// They bound reads by the block's own length: the encoded length the decoder reports after
// opening leaves out the headers, and would cut the block short.

size_t MemoryRead(void* destination, size_t size, size_t count, void* ds) {
  auto* s = static_cast<CompressedAudioStream*>(ds);
  if (size == 0 || count == 0) return 0;
  // With 10 bytes left and size 4, a count of 3 exceeds 10 / 4 = 2, so all 10 are wanted; a count
  // of 2 wants 8.
  const int64_t left = s->dataLength - s->readPosition;
  if (left <= 0) return 0;
  // size x count may overflow; only what is left can be copied anyway.
  const uint64_t wanted = count > uint64_t(left) / size ? uint64_t(left) : uint64_t(size) * count;
  const uint64_t n = wanted < uint64_t(left) ? wanted : uint64_t(left);
  std::memcpy(destination, static_cast<const uint8_t*>(s->source) + s->readPosition, size_t(n));
  s->readPosition += int64_t(n);
  return size_t(n);
}

// The block belongs to whoever supplied it, so closing the decoder frees nothing.
int MemoryClose(void*) { return 0; }

long MemoryTell(void* ds) { return long(static_cast<CompressedAudioStream*>(ds)->readPosition); }

const ov_callbacks kMemoryCallbacks{MemoryRead, VorbisMemory_Seek, MemoryClose, MemoryTell};

// ---- Engine file callbacks, adapted: the engine seeks with a 32-bit offset ----

size_t FileRead(void* destination, size_t size, size_t count, void* file) {
  return size_t(RkalFileSystem().Read(destination, size, count, file));
}

int FileSeek(void* file, ogg_int64_t offset, int origin) {
  // A plain cast would wrap: 3,000,000,000 would reach the file table as -1,294,967,296 and seek
  // to the wrong place without an error.
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max()) return -1;
  return RkalFileSystem().Seek(file, int32_t(offset), origin) == 0 ? 0 : -1;
}

int FileClose(void* file) { return RkalFileSystem().Close(file); }

long FileTell(void* file) { return long(RkalFileSystem().Tell(file)); }

const ov_callbacks kFileCallbacks{FileRead, FileSeek, FileClose, FileTell};

// Always returns false, so a check can report and leave in one statement. With a stream, SetError
// has already cleared the decoder by then, so the caller must not touch it or its vorbis_info
// again.
bool Fail(const char* text, VorbisStream* stream) {
  if (stream != nullptr) stream->SetError(text);
  else RkalLog(2, "%s", text);
  return false;
}

}  // namespace

// Keeps readPosition within 0..dataLength whatever the offset: a target outside the block parks it
// at the nearer end and reports -1. With 100 bytes and readPosition 40, origin 1 and offset 60
// lands on 100 and succeeds; offset 70 also leaves 100 but fails. An unknown origin moves nothing.
int VorbisMemory_Seek(void* ds, ogg_int64_t offset, int origin) {
  auto* s = static_cast<CompressedAudioStream*>(ds);
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = s->readPosition; break;
    case 2: base = s->dataLength; break;
    default: return -1;
  }
  // Both are far below 2^62 (a 32-bit length), so only a hostile offset can overflow.
  if (offset > s->dataLength - base) {
    s->readPosition = s->dataLength;
    return -1;
  }
  if (offset < -base) {
    s->readPosition = 0;
    return -1;
  }
  s->readPosition = base + offset;
  return 0;
}

// ---- The base: loop region and state ----

int64_t CompressedAudioStream::SecondsToFrame(double seconds) const {
  const double f = double(sampleRate) * seconds;
  if (f != f) return 0;
  if (f >= 9.0e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.0e18) return std::numeric_limits<int64_t>::min();
  return int64_t(f);  // toward zero
}

void CompressedAudioStream::SetLoop(bool on) {
  loop = on;
  RecheckEnd();
}

// Frame 0 stands for the end of the stream, and so does any time short enough to truncate to it.
// An end at or before the loop start moves to one frame after it: with 1000 frames and loopStart
// 300, frame 200 becomes 301.
void CompressedAudioStream::SetLoopEnd(double seconds) {
  const int64_t f = SecondsToFrame(seconds);
  int64_t e;
  if (f == 0 || f > totalLength) e = totalLength;
  else if (f < 0) e = 1;
  else if (f <= loopStart) e = loopStart + 1 < totalLength ? loopStart + 1 : totalLength;
  else e = f;
  loopEnd = e;
  RecheckEnd();
}

// The start is held below the current loop end, so the order of the two setters matters. To move a
// region from 100-200 to 300-400, set the end first; otherwise the start is cut to 199. To move it
// back, set the start first.
void CompressedAudioStream::SetLoopStart(double seconds) {
  const int64_t f = SecondsToFrame(seconds);
  int64_t s;
  if (f >= totalLength) s = totalLength - 1 > 0 ? totalLength - 1 : 0;
  else if (f < 0) s = 0;
  else if (f >= loopEnd) s = loopEnd - 1 > 0 ? loopEnd - 1 : 0;
  else s = f;
  loopStart = s;
  RecheckEnd();
}

// Wakes an ended stream once its position has something left to decode. Closed and failed streams
// stay as they are, since they have no decoder to read from.
void CompressedAudioStream::RecheckEnd() {
  if (state != kEnded) return;
  if (position < totalLength || (loop && loopStart <= position && position < loopEnd)) state = kDecoding;
}

// ---- Vorbis ----

VorbisStream::~VorbisStream() {
  // The flag keeps ov_clear to one call per opened decoder; Close and SetError lower it after
  // clearing.
  if (decoderOpen_) ov_clear(&vf_);
}

const char* VorbisStream::GetErrorText(int code) {
  switch (code) {
    case -1: return "The call returned a 'false' status.\n";
    case -2: return "Reached end of file.\n";
    case -3:
      return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
             "recapture, or a corrupt page)\n";
    case -128: return "A read from media returned an error.\n";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.\n";
    case -131: return "Invalid argument value.\n";
    case -132: return "Bitstream/page/packet is not Vorbis data.\n";
    case -133: return "Invalid Vorbis bitstream header.\n";
    case -134: return "Vorbis version mismatch.\n";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case -136: return "Invalid packet submitted to vorbis_synthesis.\n";
    case -137:
      return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.\n";
    case -138: return "Bitstream is not seekable.\n";
    default: return "Unknown error code.\n";
  }
}

// Fields of `info` are written before they are checked, so after a false result it may be partly
// filled. With a stream, success also resets loopEnd to the full length, which discards a loop end
// set before opening.
bool VorbisStream::ReadInfo(OggVorbis_File* vf, StreamInfo* info, VorbisStream* stream) {
  vorbis_info* vi = ov_info(vf, -1);
  if (vi == nullptr) return Fail("Failed to retrieve vorbis info\n", stream);
  info->sampleRate = int32_t(vi->rate);
  if (vi->rate <= 0 || vi->rate > std::numeric_limits<int32_t>::max()) return Fail("Sample rate was invalid\n", stream);
  info->channels = vi->channels;
  if (vi->channels <= 0) return Fail("Number of channels was invalid\n", stream);
  const ogg_int64_t raw = ov_raw_total(vf, -1);
  if (raw == OV_EINVAL) return Fail("Failed to read the length of the encoded stream\n", stream);
  if (raw <= 0) return Fail("Encoded stream contained no data\n", stream);
  const ogg_int64_t pcm = ov_pcm_total(vf, -1);
  if (pcm == OV_EINVAL) return Fail("Failed to read the length of the decoded stream\n", stream);
  if (pcm <= 0) return Fail("Decoded stream contained no data\n", stream);
  // The rate was checked above, so this cannot divide by zero: 88200 frames at 44100 Hz give 2.0
  // seconds.
  info->duration = double(pcm) / double(info->sampleRate);
  if (stream != nullptr) {
    stream->encodedLength = raw;
    stream->totalLength = pcm;
    stream->loopEnd = pcm;
  }
  return true;
}

void VorbisStream::Opened() {
  // Both assignments must precede ReadInfo: a failed check calls SetError, which clears the
  // decoder only if the flag is up and whose kError must not be overwritten by kDecoding.
  decoderOpen_ = true;
  state = kDecoding;
  StreamInfo info;
  if (!ReadInfo(&vf_, &info, this)) return;
  duration = info.duration;
  sampleRate = info.sampleRate;
  channels = info.channels;
  position = ov_pcm_tell(&vf_);
  if (position < 0) position = 0;
}

void VorbisStream::Close() {
  if (decoderOpen_) {
    ov_clear(&vf_);  // runs the close callback: a file is closed here
    decoderOpen_ = false;
  }
  state = kClosed;
}

// Releases the decoder, and with it an open file, so a failed stream ignores Read and Seek until
// it is opened again.
void VorbisStream::SetError(const char* text) {
  if (decoderOpen_) {
    ov_clear(&vf_);
    decoderOpen_ = false;
  }
  state = kError;
  errorText = text;
}

// Fills the free space of the buffer with decoded frames, jumping from the loop end to the loop
// start as needed. It returns when less than one frame fits, the stream ends or fails, or the jump
// limit is reached, so callers have to look at the state and the buffer's size afterwards.
void VorbisStream::Read(BufferDataDesc* buffer) {
  if (state != kDecoding) return;
  if (buffer->SetFormat(uint32_t(sampleRate), uint32_t(channels), 2) == RKAL_FORMAT_NONE) {
    // The device plays one or two channels only; decoding on would hand it bytes it cannot use.
    SetError("Failed to set buffer format\n");
    return;
  }
  // Tremor's ov_read delivers 16-bit samples, hence two bytes per channel.
  const int64_t frameSize = int64_t(channels) * 2;
  // Pairs the buffer's current frame index with the stream frame decoded into it; every loop jump
  // below adds another pair, since the stream position is not continuous there.
  buffer->AddPosition(buffer->GetSize() / uint64_t(frameSize), uint64_t(position));
  int64_t remaining = int64_t(buffer->FreeSpace());
  // A loop region of a few frames would cost a decoder seek every few frames for the whole
  // buffer: past this many jumps the buffer goes out part-filled, the same samples in order.
  constexpr int kMaxJumpsPerRead = 64;
  int jumps = 0;
  while (remaining >= frameSize) {
    // Cuts the request so that no sample past the loop end is decoded. In stereo, with room for
    // 1024 frames, position 900 and loopEnd 1000, it asks for 100 frames, or 400 bytes.
    if (loop && loopStart <= position && position < loopEnd) {
      const int64_t frames = remaining / frameSize;
      remaining = (frames < loopEnd - position ? frames : loopEnd - position) * frameSize;
    }
    const int length = remaining > (1 << 30) ? (1 << 30) : int(remaining);
    const long n = ov_read(&vf_, reinterpret_cast<char*>(buffer->WritePointer()), length, nullptr);
    if (n > 0) {
      buffer->Commit(uint64_t(n));
      const int64_t before = position, end = loopEnd;
      position = ov_pcm_tell(&vf_);
      // Only a read that started before the loop end jumps back. A stream placed beyond the region
      // plays on to its real end.
      if (loop && before < end && position >= end) {
        const int r = ov_pcm_seek(&vf_, loopStart);
        if (r != 0) return SetError(GetErrorText(r));
        position = loopStart;  // exact; Tremor's tell only catches up at the next read
        buffer->AddPosition(buffer->GetSize() / uint64_t(frameSize), uint64_t(position));
        if (++jumps == kMaxJumpsPerRead) return;
      }
    } else if (n == 0) {
      // Frames already committed stay in the buffer, so an ended stream can still have delivered
      // data in this call.
      state = kEnded;
      return;
    } else {
      return SetError(GetErrorText(int(n)));
    }
    // Taken afresh from the buffer, because the loop cut above may have made `remaining` smaller
    // than the real free space.
    remaining = int64_t(buffer->FreeSpace());
  }
}

// A position the decoder refuses, such as a negative one or one past the end, puts the stream into
// the error state and closes the decoder. Seeking to the current frame costs nothing.
void VorbisStream::Seek(double seconds) {
  if (!IsOpen()) return;
  // Not a number, or no time at all: the decoder refuses such a position like any bad one.
  const int64_t frame = seconds == seconds ? SecondsToFrame(seconds) : -1;
  if (frame == position) return;
  const int r = ov_pcm_seek(&vf_, frame);
  if (r != 0) return SetError(GetErrorText(r));
  position = frame;  // exact; Tremor's tell only catches up at the next read
  RecheckEnd();
}

void VorbisMemoryStream::Open() {
  state = kOpening;
  readPosition = 0;
  // The decoder keeps `this` as its data source, so the object has to stay at its address while
  // the decoder is open. On failure decoderOpen_ is still false and SetError leaves vf_ alone.
  const int r = ov_open_callbacks(this, &vf_, nullptr, 0, kMemoryCallbacks);
  if (r != 0) return SetError(GetErrorText(r));
  Opened();
}

void VorbisFileStream::Open() {
  state = kOpening;
  // The outcome arrives through one of the two callbacks, which get a raw `this`; the stream must
  // outlive that call.
  RkalFileSystem().Open(path_.c_str(), this, OnOpened, OnFailed);
}

int VorbisFileStream::OnOpened(void* file, void* user) {
  auto* s = static_cast<VorbisFileStream*>(user);
  const int r = ov_open_callbacks(file, &s->vf_, nullptr, 0, kFileCallbacks);
  if (r != 0) {
    // A failed ov_open_callbacks does not run the close callback, so the file is still ours to
    // close. After a success ov_clear closes it.
    RkalFileSystem().Close(file);
    s->SetError(GetErrorText(r));
    return 0;
  }
  s->source = file;
  s->Opened();
  return 0;
}

int VorbisFileStream::OnFailed(void* user) {
  static_cast<VorbisFileStream*>(user)->SetError("Failed to open file stream");
  return 0;
}

// ---- Whole-block helpers ----

bool VorbisMemoryStream_DecodeAll(const uint8_t* data, uint32_t size, void** samples, uint32_t* bytes,
                                  uint32_t* format, uint32_t* sampleRate) {
  VorbisMemoryStream stream(data, size);
  stream.Open();
  if (stream.State() != CompressedAudioStream::kDecoding) {
    RkalLog(2, "%s", stream.ErrorText().c_str());
    return false;
  }
  // The size comes from the stream's own header: refuse what cannot be a sound we could hold.
  const uint64_t frameBytes = uint64_t(stream.channels) * 2;
  const uint64_t total = uint64_t(stream.totalLength);
  // Dividing the limit avoids overflow in the product. In stereo a frame is 4 bytes, so up to
  // 536,870,912 frames pass, and the byte count fits the 32-bit result.
  if (total > (uint64_t(1) << 31) / frameBytes) {
    RkalLog(2, "Error: Decoded size of the stream is too large (%lld frames of %d channels)\n",
            static_cast<long long>(stream.totalLength), int(stream.channels));
    return false;
  }
  const uint64_t capacity = total * frameBytes;
  auto* block = static_cast<uint8_t*>(RkalAllocator().Alloc(capacity));
  if (block == nullptr) {
    RkalLog(2, "Error: Failed to allocate %llu bytes for a decoded stream\n",
            static_cast<unsigned long long>(capacity));
    return false;
  }
  BufferDataDesc desc(block, capacity, 0);
  // One call is enough: looping is off in a new stream and the block holds the whole decoded
  // length. A block filled exactly leaves the state at kDecoding, so that counts as success.
  stream.Read(&desc);
  if (stream.State() == CompressedAudioStream::kError || desc.GetSize() == 0) {
    if (stream.State() == CompressedAudioStream::kError) RkalLog(2, "%s", stream.ErrorText().c_str());
    RkalAllocator().Free(block);
    return false;
  }
  // A stream shorter than its header promised is still returned, with the bytes it really gave.
  if (!(desc.FreeSpace() == 0 && stream.position == stream.totalLength))
    RkalLog(3, "Warning: Memory stream did not finish where expected\n");
  stream.Close();
  *samples = block;
  *bytes = uint32_t(desc.GetSize());
  *format = desc.format;
  *sampleRate = desc.frequency;
  return true;
}

// On failure `info` is left untouched and the reason goes to the log.
void StreamInfo_ReadMemory(const void* data, uint32_t length, StreamInfo* info) {
  VorbisMemoryStream stream(data, length);
  stream.Open();
  if (stream.State() == CompressedAudioStream::kDecoding) {
    info->duration = stream.duration;
    info->sampleRate = stream.sampleRate;
    info->channels = stream.channels;
    stream.Close();
  } else {
    RkalLog(2, "%s", stream.ErrorText().c_str());
  }
}

namespace {
int InfoOpened(void* file, void* user) {
  OggVorbis_File vf;
  const int r = ov_open_callbacks(file, &vf, nullptr, 0, kFileCallbacks);
  if (r != 0) {
    RkalFileSystem().Close(file);
    RkalLog(2, "Error: Failed to open file stream: %s", VorbisStream::GetErrorText(r));
    return 0;
  }
  StreamInfo info;
  // Checked into a local first, so the caller's struct changes only when every check has passed.
  if (VorbisStream::ReadInfo(&vf, &info, nullptr)) *static_cast<StreamInfo*>(user) = info;
  ov_clear(&vf);
  return 0;
}
int InfoFailed(void*) {
  RkalLog(2, "Error: Failed to open file stream\n");
  return 0;
}
}  // namespace

void StreamInfo_ReadFile(const char* path, StreamInfo* info) {
  // `info` is written from the callback and has to live until then. A null path is replaced so
  // that the installed Open gets a string.
  RkalFileSystem().Open(path != nullptr ? path : "", info, InfoOpened, InfoFailed);
}
