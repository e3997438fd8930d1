// The video layer: demuxes a media file and decodes its first video and first audio stream on the
// caller's thread, one sample at a time in file order. Video frames come out as rows of 4-byte
// RGBA pixels with a stride wider than the row; audio comes out as 16-bit interleaved PCM at the
// stream's own rate, mono kept and anything wider down-mixed to stereo.
//
// Media files are outside input: every failure is an error number from the list below, never a
// crash. Only local files are opened (no network or other protocols, whatever the path says),
// through a fixed list of container formats.
//
// Threading: a Source belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

// The layer's own error numbers (the runner prints them as two hex digits).
enum class Error : uint32_t {
  None = 0,
  OpenFailed = 0x01,      // missing file, unreadable, not a container we read, or no libav to load
  NoStreams = 0x02,       // no decodable audio or video stream
  NoDecoder = 0x03,       // the codec is unknown or its decoder failed to start
  ReadFailed = 0x04,      // demuxing failed (truncated or corrupt data)
  DecodeFailed = 0x05,    // the decoder rejected the data
  BadFrameSize = 0x06,    // a frame of 0 or more than kMaxFrameSide pixels on a side
  BadAudioFormat = 0x07,  // no channels, no sample rate, or a conversion failure
  NotSeekable = 0x08,     // the source cannot seek
  SeekFailed = 0x09,
  OutOfMemory = 0x0A,
  BadArgument = 0x0B,
};

constexpr int32_t kMaxFrameSide = 16384;

// An in-memory or otherwise custom source. `read` answers the bytes read, 0 at the end and < 0 on
// failure. `seek` (null: the source cannot seek) moves to an absolute offset and answers it, or
// < 0; with `whence` 1 it answers the total size instead without moving (-1 when unknown).
struct Reader {
  void* user = nullptr;
  int32_t (*read)(void* user, uint8_t* buffer, int32_t size) = nullptr;
  int64_t (*seek)(void* user, int64_t offset, int32_t whence) = nullptr;
};
constexpr int32_t kReaderSeekSet = 0, kReaderSize = 1;

struct StreamInfo {
  bool hasVideo = false, hasAudio = false;
  bool seekable = false;
  int64_t duration = 0;  // 100-ns units; 0 when the file does not say
  // The first video stream as the container declares it (the frames carry their own size).
  int32_t width = 0, height = 0;
  double frameRate = 0;  // frames per second, 0 when unknown
  // The first audio stream: its rate, its channels and the channels delivered (1 or 2).
  int32_t sampleRate = 0, sourceChannels = 0, channels = 0;
};

enum class SampleKind { Video, Audio };

struct Sample {
  SampleKind kind = SampleKind::Video;
  int64_t time = 0;      // 100-ns units from the start of the file
  int64_t duration = 0;  // 100-ns units
  // Owned by the Source; valid until the next call on it.
  const uint8_t* data = nullptr;
  size_t size = 0;  // bytes at `data`
  // Video: the frame's size and the bytes from one row to the next (>= width * 4).
  int32_t width = 0, height = 0, stride = 0;
  // Video: the frame's size or pixel format differs from the previous frame's (the stride was
  // recomputed). Either kind: a stream of this kind appeared after the open.
  bool formatChanged = false;
  bool streamAdded = false;
  // Audio: the channels and the rate of the PCM at `data` (16-bit interleaved).
  int32_t channels = 0, sampleRate = 0;
};

enum class ReadResult { Sample, End, Failed };

class Source;

// Opens and scans a file; null and `*error` set on failure.
Source* Open(const char* path, Error* error);
// The same over a reader, which must outlive the Source.
Source* OpenReader(const Reader& reader, Error* error);
const StreamInfo& Info(const Source* source);
// The next decoded sample of either stream in file order; End once both are drained.
ReadResult ReadSample(Source* source, Sample* sample, Error* error);
// With deferred frames, video samples come without pixels (`data` null): only the frame asked for
// by LastFrame or CopyFrame is converted, so frames that are skipped cost no conversion.
void SetDeferredFrames(Source* source, bool deferred);
// The last video frame ReadSample gave (time, size, stride and pixels), still valid after later
// audio samples and seeks; false before the first frame or after a frame failed to convert.
bool LastFrame(Source* source, Sample* sample);
// Called as rows [y, y + count) of a frame are written, top to bottom; together they cover the frame.
using RowsWritten = void (*)(void* context, int32_t y, int32_t count);
// Writes the top-left width x height pixels of the last frame as tight RGBA rows (width * 4 bytes
// apart) into `dest`; false without a frame or when the frame is smaller than asked. With `rows`,
// the rows go out a strip at a time and each strip is handed to it at once (while in the cache).
bool CopyFrame(Source* source, uint8_t* dest, int32_t width, int32_t height, RowsWritten rows = nullptr,
               void* context = nullptr);
// Moves to the key frame at or before `time` (100-ns units); the next samples start there.
bool Seek(Source* source, int64_t time, Error* error);
void Close(Source* source);

}  // namespace video
