// Decode tasks and the four decoders that step them, each on a worker thread passing over its
// tasks every 16 ms (or, in the sub-tick mode, on the engine's thread through RKAL_SubTick).
//
// The main thread hands tasks over (new list), addresses messages to them by sound id (inbox) and
// collects finished ones; the worker adopts new tasks and then drains the inbox at the start of
// each pass, so a message posted right after its task still reaches it. Each decoder's lock
// guards its lists and inbox; the manager's lock guards only the suspension. Never nested.
// Private to the library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "audio/library/vorbis_stream.h"
#include "audio/mixer/audio_callbacks.h"
#include "audio/mixer/buffer_queue.h"

struct AudioAsset;
struct AudioNoise;

struct DecodeMessage {
  uint32_t kind = 0;  // 0 loop switch, 1 loop start, 2 loop end, 3 seek, 4 stop
  double value = 0.0;
};

class DecodeTask {
 public:
  enum : uint32_t { kNew = 0, kOpening = 1, kRunning = 2, kDone = 3, kFailed = 4 };

  // Takes a buffer queue from `pool` and attaches it to `source`; the initial messages carry the
  // voice's loop settings and its start position.
  DecodeTask(const AudioAsset& sound, const AudioNoise& voice, uint32_t source, BufferQueuePool& pool);
  // For tests and tools: a task over any stream and queue, holding one reference to the queue.
  DecodeTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, uint32_t soundId);
  ~DecodeTask();
  DecodeTask(const DecodeTask&) = delete;
  DecodeTask& operator=(const DecodeTask&) = delete;

  void Step();  // one pass's work
  void Run();

  uint32_t State() const { return state_; }
  uint32_t SoundId() const { return soundId_; }
  CompressedAudioStream* Stream() { return stream_.get(); }
  BufferQueue* Queue() { return queue_; }
  void Post(const DecodeMessage& m) { messages_.push_back(m); }
  const void* Memory() const { return memory_; }  // the block a memory stream reads, or null

 private:
  void Apply(const DecodeMessage& m);

  std::unique_ptr<CompressedAudioStream> stream_;
  BufferQueue* queue_ = nullptr;
  uint32_t state_ = kNew;
  std::deque<DecodeMessage> messages_;
  uint32_t soundId_ = 0;
  const void* memory_ = nullptr;
};

using DecodeTaskList = std::list<std::unique_ptr<DecodeTask>>;

class AudioDecoderManager;

// A condition variable over an AudioMutex (the library's mutexes come from the host table).
struct AudioMutexLockable {
  AudioMutex& m;
  void lock() { m.Lock(); }
  void unlock() { m.Unlock(); }
};

class AudioDecoder {
 public:
  explicit AudioDecoder(AudioDecoderManager& manager);
  ~AudioDecoder();  // joins the worker, then destroys every task it holds
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  void Start();  // the worker thread (threaded mode)
  size_t NumTasks();
  void Add(std::unique_ptr<DecodeTask> task);
  // 1 queued, 0 the task has finished, -1 not here.
  int Offer(uint32_t soundId, const DecodeMessage& m);
  bool Reads(const void* memory);
  void TakeFinished(DecodeTaskList* out);
  void Pass(bool threaded);

  // Read under the lock, for tests.
  size_t NumActive();
  size_t NumNew();
  size_t NumInbox();

 private:
  static int WorkerProc(void* self);
  void TakeIncoming();

  AudioThread thread_;
  AudioMutex lock_;
  DecodeTaskList active_, new_, finished_;
  std::deque<std::pair<uint32_t, DecodeMessage>> inbox_;
  AudioDecoderManager& manager_;
};

class AudioDecoderManager {
 public:
  static constexpr size_t kNumDecoders = 4;

  explicit AudioDecoderManager(uint32_t mode);
  ~AudioDecoderManager();

  // Destroys the four decoders with all their tasks and builds four new ones.
  void Rebuild();
  void AddTask(std::unique_ptr<DecodeTask> task);
  void PostMessage(uint32_t soundId, uint32_t kind, double value);
  // Whether a task not yet destroyed decodes from this block (a compressed sound's data).
  bool Reads(const void* memory);
  void TakeFinishedTasks(DecodeTaskList* out);
  void RunTasks();  // sub-tick mode only
  void Suspend();
  void Unsuspend();
  uint32_t Mode() const { return mode_; }
  AudioDecoder& Decoder(size_t i) { return *decoders_[i]; }
  uint64_t Parked() const { return parked_.load(); }

 private:
  friend class AudioDecoder;
  void WaitWhileSuspended(const AudioThread& worker);
  void WaitUntil(int64_t deadlineNs, const AudioThread& worker);
  void StopDecoders();

  std::vector<std::unique_ptr<AudioDecoder>> decoders_;
  AudioMutex lock_;
  AudioMutexLockable lockable_{lock_};
  std::condition_variable_any wake_;
  std::atomic<uint64_t> parked_{0};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> stopping_{false};  // the workers are being joined
  uint64_t resumes_ = 0;  // under the lock: ends of suspensions so far
  uint32_t mode_;
};

// 1: worker threads (the normal setting); 0: passes run by RKAL_SubTick. Read when the library
// starts; tests pick 0 to step the decoders themselves.
void AudioServices_SetDecodingModeForTesting(uint32_t mode);
uint32_t AudioServices_DecodingMode();
