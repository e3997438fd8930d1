// Ogg Vorbis streams: 16-bit PCM decoded on demand from a memory block or a file, with a loop
// region and the stream's position, over Tremor's vorbisfile layer.
//
// A stream belongs to one decode task and is used by one thread at a time. States: 0 closed,
// 1 opening, 2 decoding, 3 ended, 4 error (the error text says why). Private to the library.
#pragma once

#include <tremor/ivorbisfile.h>

#include <cstdint>
#include <string>

#include "audio/mixer/rkal.h"

struct StreamInfo {
  double duration = -1.0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
};

class CompressedAudioStream {
 public:
  enum : uint32_t { kClosed = 0, kOpening = 1, kDecoding = 2, kEnded = 3, kError = 4 };

  CompressedAudioStream() = default;
  CompressedAudioStream(const void* source, int64_t encodedLength)
      : source(const_cast<void*>(source)), encodedLength(encodedLength), dataLength(encodedLength) {}
  virtual ~CompressedAudioStream() = default;
  CompressedAudioStream(const CompressedAudioStream&) = delete;
  CompressedAudioStream& operator=(const CompressedAudioStream&) = delete;

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual void SetError(const char* text) = 0;
  virtual void Read(BufferDataDesc* buffer) = 0;
  virtual void Seek(double seconds) = 0;

  bool IsOpen() const { return state == kDecoding || state == kEnded; }
  uint32_t State() const { return state; }
  const std::string& ErrorText() const { return errorText; }
  void SetLoop(bool on);
  void SetLoopStart(double seconds);
  void SetLoopEnd(double seconds);
  void RecheckEnd();
  int64_t SecondsToFrame(double seconds) const;

  void* source = nullptr;
  int64_t encodedLength = 0;  // after opening, the decoder's raw total (headers not counted)
  int64_t dataLength = 0;     // a memory stream's block: what its callbacks may read
  int64_t totalLength = 0;
  int64_t readPosition = 0;
  int64_t position = 0;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  bool loop = false;
  double duration = -1.0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  uint32_t state = kClosed;
  std::string errorText;
};

class VorbisStream : public CompressedAudioStream {
 public:
  using CompressedAudioStream::CompressedAudioStream;
  ~VorbisStream() override;

  void Close() override;
  void SetError(const char* text) override;
  void Read(BufferDataDesc* buffer) override;
  void Seek(double seconds) override;

  static const char* GetErrorText(int code);
  // Checks the decoder's header and lengths into `info` (and the stream's fields). On a failure
  // the text goes to the stream's error, or to the log without a stream; false then.
  static bool ReadInfo(OggVorbis_File* vf, StreamInfo* info, VorbisStream* stream);

 protected:
  void Opened();  // the decoder is up: decoding, with the stream's information read

  OggVorbis_File vf_{};
  bool decoderOpen_ = false;
};

class VorbisMemoryStream final : public VorbisStream {
 public:
  VorbisMemoryStream(const void* data, uint32_t length) : VorbisStream(data, int64_t(length)) {}
  void Open() override;
};

class VorbisFileStream final : public VorbisStream {
 public:
  explicit VorbisFileStream(std::string path) : path_(std::move(path)) {}
  void Open() override;

 private:
  static int OnOpened(void* file, void* user);
  static int OnFailed(void* user);

  std::string path_;
};

// The memory callbacks, named for tests: origin 0 start, 1 current, 2 end.
int VorbisMemory_Seek(void* stream, ogg_int64_t offset, int origin);

// The whole image decoded into one block from the allocator table (the caller frees it). False,
// with the reason logged, when it gives nothing.
bool VorbisMemoryStream_DecodeAll(const uint8_t* data, uint32_t size, void** samples, uint32_t* bytes,
                                  uint32_t* format, uint32_t* sampleRate);
void StreamInfo_ReadMemory(const void* data, uint32_t length, StreamInfo* info);
void StreamInfo_ReadFile(const char* path, StreamInfo* info);
