// Decode tasks, the four decoders and their workers, and the library's hooks into them.
#include "audio/library/stream_decoders.h"

#include <chrono>

#include "audio/library/library_internal.h"

namespace {

// Decodes compressed sounds in small steps into buffer queues that the device sources play from. A
// task ties one stream to one queue, and the manager hands it to the least loaded decoder. In mode
// 1 each decoder has a worker thread that makes passes over its tasks; in mode 0 the caller makes
// them through Audio_RunDecoterTasks. Other threads touch only the lists under the decoder's lock:
// new tasks and messages wait there until the next pass takes them in, and ended tasks wait until
// Audio_TakeFailedDecodes collects them. Suspending parks the workers between steps.
constexpr const char* kSourceFile = "audio/library/stream_decoders";
// Passes start at least 16 ms apart. The time is counted from the start of a pass, so a pass that
// takes 5 ms is followed by a wait of about 11 ms.
constexpr int64_t kPassNs = 16'000'000;

// Process-wide: only a test hook writes it; outlives every game.
uint32_t g_decodingMode = 1;

int64_t MonotonicNs() {
  // The steady clock does not jump when the system time is changed, so deadlines stay valid.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

AudioDecoderManager* Manager() {
  // Gives null while there are no services, which turns most of the hooks below into calls without
  // effect.
  AudioServices* s = Rkal().services.get();
  return s != nullptr ? s->decoders.get() : nullptr;
}

}  // namespace

void AudioServices_SetDecodingModeForTesting(uint32_t mode) { g_decodingMode = mode; }
uint32_t AudioServices_DecodingMode() { return g_decodingMode; }

// ---- Tasks ----

DecodeTask::DecodeTask(const AudioAsset& a, const AudioNoise& v, uint32_t source, BufferQueuePool& pool)
    : soundId_(v.id) {
  // soundId_ holds the voice's id, not the asset's, so two voices playing one asset have separate
  // tasks and messages. The task takes a reference of its own, released in the destructor; Run
  // later counts holders to learn whether the source has let go.
  queue_ = pool.Acquire();
  queue_->AddRef();
  queue_->SetName(a.name.c_str());
  if (a.streamed) stream_ = std::make_unique<VorbisFileStream>(a.filePath);
  else stream_ = std::make_unique<VorbisMemoryStream>(a.compressedData, a.compressedSize);
  // Kept so that Reads can tell which memory is still in use by a task.
  if (!a.streamed) memory_ = a.compressedData;
  rkalSourcep(source, RKAL_BUFFER_QUEUE, queue_);
  RKAL_CHECK("Setting source buffer queue", "DecodeTask");
  // The voice's settings are queued as ordinary messages, because the stream is not open yet. They
  // stand ahead of anything posted later, and the seek comes last, once the loop is known.
  messages_.push_back({0, v.loop ? 1.0 : 0.0});
  messages_.push_back({1, v.loopStart});
  messages_.push_back({2, v.loopEnd});
  // An offset of -1 means that none was set for the voice, so the asset's startOffset applies.
  // With startOffset 2.5, an offset of -1 seeks to 2.5, an offset of 4 seeks to 4, and 0 begins at
  // the start.
  if (v.offset == -1.0f && a.startOffset > 0.0f) messages_.push_back({3, double(a.startOffset)});
  else if (v.offset > 0.0f) messages_.push_back({3, double(v.offset)});
}

DecodeTask::DecodeTask(std::unique_ptr<CompressedAudioStream> stream, BufferQueue* queue, uint32_t soundId)
    : stream_(std::move(stream)), queue_(queue), soundId_(soundId) {
  // This form attaches no source and queues no first messages. With a null queue, Run closes the
  // stream as soon as it is open.
  if (queue_ != nullptr) queue_->AddRef();
}

DecodeTask::~DecodeTask() {
  stream_.reset();
  if (queue_ != nullptr) queue_->Release();
}

void DecodeTask::Apply(const DecodeMessage& m) {
  switch (m.kind) {
    // Only the low byte of the value counts as the flag, so 1.0 turns looping on and 0.0 turns it
    // off.
    case 0: stream_->SetLoop((uint64_t(m.value) & 0xFF) != 0); break;
    case 1: stream_->SetLoopStart(m.value); break;
    case 2: stream_->SetLoopEnd(m.value); break;
    case 3: stream_->Seek(m.value); break;
    case 4: stream_->Close(); break;
    default: break;
  }
}

// The tests follow one another without else, so a stream that opens at once can decode in the same
// step. A slower one stays in kOpening and is looked at again in the next pass. A done or failed
// task does nothing here.
void DecodeTask::Step() {
  if (state_ == kNew) {
    state_ = kOpening;
    stream_->Open();
  }
  if (state_ == kOpening) {
    if (stream_->State() == CompressedAudioStream::kDecoding) state_ = kRunning;
    else if (stream_->State() == CompressedAudioStream::kError) state_ = kFailed;
  }
  if (state_ == kRunning) Run();
}

void DecodeTask::Run() {
  // A close message ends this loop, and whatever is queued behind it is not applied.
  while (!messages_.empty() && stream_->IsOpen()) {
    const DecodeMessage m = messages_.front();
    messages_.pop_front();
    Apply(m);
  }
  // Fewer than two holders means that only the task still refers to the queue, so nobody will play
  // what it decodes. Closing leads to kDone in the switch below.
  if (stream_->IsOpen() && (queue_ == nullptr || queue_->Holders() < 2)) stream_->Close();
  switch (stream_->State()) {
    case CompressedAudioStream::kClosed: state_ = kDone; return;
    case CompressedAudioStream::kError: state_ = kFailed; return;
    case CompressedAudioStream::kDecoding: break;
    default: return;  // ended: waits for a seek, a loop change or the end of the voice
  }
  for (;;) {
    BufferDataDesc* b = queue_->PopFree();
    // No free buffer means the queue is full for now; the next pass carries on.
    if (b == nullptr) return;
    stream_->Read(b);
    const uint32_t s = stream_->State();
    if (s == CompressedAudioStream::kDecoding) {
      queue_->QueueFilled(b);
      continue;
    }
    // The last buffer may be partly filled and is still played; an empty one goes back. The task
    // stays in kRunning, so a later seek or loop message can set it going again.
    if (s == CompressedAudioStream::kEnded) {
      if (b->GetSize() > 0) queue_->QueueFilled(b);
      else queue_->ReturnFree(b);
      return;
    }
    // The buffer must go back on this path too, or the queue would have one fewer to use. A closed
    // stream needs no handling here, as the next Run turns it into kDone.
    queue_->ReturnFree(b);
    if (s == CompressedAudioStream::kError) state_ = kFailed;
    return;
  }
}

// ---- Decoders ----

AudioDecoder::AudioDecoder(AudioDecoderManager& manager) : manager_(manager) {}

AudioDecoder::~AudioDecoder() {
  // The worker has to be gone before the lists are cleared, since a pass walks the active list
  // without the lock.
  thread_.Join();
  AudioLock hold(lock_);
  inbox_.clear();
  finished_.clear();
  new_.clear();
  active_.clear();
}

void AudioDecoder::Start() { thread_.Start(WorkerProc, this); }

size_t AudioDecoder::NumTasks() {
  AudioLock hold(lock_);
  return active_.size() + new_.size();
}
size_t AudioDecoder::NumActive() {
  AudioLock hold(lock_);
  return active_.size();
}
size_t AudioDecoder::NumNew() {
  AudioLock hold(lock_);
  return new_.size();
}
size_t AudioDecoder::NumInbox() {
  AudioLock hold(lock_);
  return inbox_.size();
}

void AudioDecoder::Add(std::unique_ptr<DecodeTask> task) {
  AudioLock hold(lock_);
  // The task waits in new_ rather than joining active_ directly, because a pass may be iterating
  // over that list.
  new_.push_back(std::move(task));
}

// Returns 1 when the message was taken, 0 when the task has already finished, and -1 when this
// decoder does not know the id. The message goes to the inbox and not to the task, which may be in
// the middle of a step.
int AudioDecoder::Offer(uint32_t soundId, const DecodeMessage& m) {
  AudioLock hold(lock_);
  for (const DecodeTaskList* list : {&active_, &new_}) {
    for (const auto& t : *list) {
      if (t->SoundId() != soundId) continue;
      inbox_.emplace_back(soundId, m);
      return 1;
    }
  }
  for (const auto& t : finished_)
    if (t->SoundId() == soundId) return 0;
  return -1;
}

bool AudioDecoder::Reads(const void* memory) {
  AudioLock hold(lock_);
  // Finished tasks count as well, since they own their stream until they are collected and
  // destroyed.
  for (const DecodeTaskList* list : {&active_, &new_, &finished_})
    for (const auto& t : *list)
      if (t->Memory() == memory) return true;
  return false;
}

void AudioDecoder::TakeFinished(DecodeTaskList* out) {
  AudioLock hold(lock_);
  // Splicing only relinks the nodes, so the lock is held briefly and the tasks are destroyed later
  // by whoever took them.
  out->splice(out->end(), finished_);
}

void AudioDecoder::TakeIncoming() {
  AudioLock hold(lock_);
  // New tasks join before the inbox is handed out, so a message posted right after Add finds its
  // task. Messages are delivered in the order of posting; one whose task has finished in the
  // meantime is dropped.
  active_.splice(active_.end(), new_);
  for (const auto& [soundId, m] : inbox_) {
    for (auto& t : active_) {
      if (t->SoundId() != soundId) continue;
      t->Post(m);
      break;
    }
  }
  inbox_.clear();
}

void AudioDecoder::Pass(bool threaded) {
  TakeIncoming();
  // Only this pass changes the active list, so the iteration needs no lock; moves take it.
  for (auto it = active_.begin(); it != active_.end();) {
    // Checking before each task means a suspension waits for at most the step in progress, not for
    // the whole pass.
    if (threaded) manager_.WaitWhileSuspended(thread_);
    DecodeTask& t = **it;
    t.Step();
    // Must be taken before the splice: afterwards the iterator belongs to finished_, and stepping
    // on from it would walk the wrong list.
    auto next = std::next(it);
    if (t.State() == DecodeTask::kDone || t.State() == DecodeTask::kFailed) {
      AudioLock hold(lock_);
      finished_.splice(finished_.end(), active_, it);
    }
    it = next;
  }
}

int AudioDecoder::WorkerProc(void* self) {
  auto* d = static_cast<AudioDecoder*>(self);
  while (!d->thread_.IsQuitRequested() && !d->manager_.stopping_.load()) {
    d->manager_.WaitWhileSuspended(d->thread_);
    // The wait above also ends when the worker is told to quit, so the flags are read again before
    // a pass begins.
    if (d->thread_.IsQuitRequested() || d->manager_.stopping_.load()) break;
    const int64_t deadline = MonotonicNs() + kPassNs;
    d->Pass(true);
    d->manager_.WaitUntil(deadline, d->thread_);
  }
  return 0;
}

// ---- The manager ----

AudioDecoderManager::AudioDecoderManager(uint32_t mode) : mode_(mode) { Rebuild(); }

AudioDecoderManager::~AudioDecoderManager() { StopDecoders(); }

void AudioDecoderManager::StopDecoders() {
  {
    // Wakes every worker at once: joined one by one, each would sleep out its pass wait first.
    std::unique_lock<AudioMutexLockable> hold(lockable_);
    // Set under the lock the workers wait with, so none can check the flag, miss the wake-up and
    // then go to sleep.
    stopping_.store(true);
    wake_.notify_all();
  }
  decoders_.clear();  // joins each worker before its tasks go
  // Cleared only after all joins, so that workers started by a later Rebuild do not quit at once.
  stopping_.store(false);
}

void AudioDecoderManager::Rebuild() {
  // The old decoders go together with their tasks, so sounds still being decoded are not carried
  // over.
  StopDecoders();
  for (size_t i = 0; i < kNumDecoders; ++i) decoders_.push_back(std::make_unique<AudioDecoder>(*this));
  if (mode_ == 1)
    for (auto& d : decoders_) d->Start();
}

void AudioDecoderManager::AddTask(std::unique_ptr<DecodeTask> task) {
  size_t best = 0, bestCount = SIZE_MAX;
  for (size_t i = 0; i < decoders_.size(); ++i) {
    const size_t n = decoders_[i]->NumTasks();
    // The strict comparison gives ties to the lower index: task counts of 2, 1, 1, 3 pick decoder
    // 1. Counts may change after they are read, which affects only the balance.
    if (n < bestCount) {
      best = i;
      bestCount = n;
    }
  }
  decoders_[best]->Add(std::move(task));
}

void AudioDecoderManager::PostMessage(uint32_t soundId, uint32_t kind, double value) {
  const DecodeMessage m{kind, value};
  for (auto& d : decoders_) {
    // An answer of -1 moves the search to the next decoder. A finished task ends it, because the
    // message can no longer have any effect.
    const int r = d->Offer(soundId, m);
    if (r == 1) return;
    if (r == 0) {
      RkalLog(3, "Warning: Message for sound with id %d was rejected as it has finished and is waiting to deinitialise\n",
              int(soundId));
      return;
    }
  }
  RkalLog(2, "Error: Could not find decoding task for sound with id %d\n", int(soundId));
}

bool AudioDecoderManager::Reads(const void* memory) {
  for (auto& d : decoders_)
    if (d->Reads(memory)) return true;
  return false;
}

void AudioDecoderManager::TakeFinishedTasks(DecodeTaskList* out) {
  for (auto& d : decoders_) d->TakeFinished(out);
}

void AudioDecoderManager::RunTasks() {
  // With workers running, a pass from the caller's thread would walk the same active lists without
  // a lock, so only mode 0 gets through.
  if (mode_ != 0) return;
  for (auto& d : decoders_) d->Pass(false);
}

// Returns once all workers are parked, so none is inside a step. The timed wait releases the lock,
// which the workers need in order to park. A worker must not call this, as it would wait for
// itself.
void AudioDecoderManager::Suspend() {
  std::unique_lock<AudioMutexLockable> hold(lockable_);
  suspended_.store(true);
  wake_.notify_all();
  if (mode_ != 1) return;  // no workers to park
  // Timed waits: a worker that is being joined parks no more.
  while (parked_.load() < kNumDecoders) wake_.wait_for(hold, std::chrono::milliseconds(16));
}

void AudioDecoderManager::Unsuspend() {
  std::unique_lock<AudioMutexLockable> hold(lockable_);
  // The count is reset here and not by the waking workers, so a suspension that follows at once
  // counts from zero. The raised resumes_ lets a worker still asleep see that its own suspension
  // is over.
  parked_.store(0);
  suspended_.store(false);
  ++resumes_;
  wake_.notify_all();
}

void AudioDecoderManager::WaitWhileSuspended(const AudioThread& worker) {
  std::unique_lock<AudioMutexLockable> hold(lockable_);
  if (!suspended_.load()) return;
  // The last worker to park wakes the thread waiting in Suspend.
  if (parked_.fetch_add(1) + 1 == kNumDecoders) wake_.notify_all();
  // Parked until this suspension ends (a new one may have begun before the worker woke: it
  // parks again at its next check). A worker asked to quit stops waiting, so joins never hang.
  const uint64_t resumes = resumes_;
  while (suspended_.load() && resumes == resumes_ && !worker.IsQuitRequested() && !stopping_.load())
    wake_.wait_for(hold, std::chrono::milliseconds(16));
}

void AudioDecoderManager::WaitUntil(int64_t deadlineNs, const AudioThread& worker) {
  std::unique_lock<AudioMutexLockable> hold(lockable_);
  // A suspension ends this wait early, so the worker can go and park. The remaining time is worked
  // out again on each turn, because a wait may end before its time.
  while (!suspended_.load() && !worker.IsQuitRequested() && !stopping_.load()) {
    const int64_t left = deadlineNs - MonotonicNs();
    if (left <= 0) return;
    wake_.wait_for(hold, std::chrono::nanoseconds(left));
  }
}

// ---- The library's hooks ----

bool Audio_StartDecoding(AudioAsset* sound, AudioNoise* voice) {
  AudioServices* s = Rkal().services.get();
  if (s == nullptr || !s->decoders) return false;
  // The constructor attaches the queue to the voice's source before the task is handed over, so a
  // worker sees only a complete task.
  s->decoders->AddTask(std::make_unique<DecodeTask>(*sound, *voice, SourceOf(*voice), *s->queuePool));
  return true;
}

void Audio_PostDecoderMessage(uint32_t voiceId, int32_t type, double value) {
  // The type numbers are those DecodeTask::Apply switches on: 0 loop, 1 loop start, 2 loop end, 3
  // seek, 4 close.
  if (AudioDecoderManager* m = Manager()) m->PostMessage(voiceId, uint32_t(type), value);
}

bool Audio_DecoderReads(const void* memory) {
  AudioDecoderManager* m = Manager();
  // Null is answered with false before any task is asked.
  return memory != nullptr && m != nullptr && m->Reads(memory);
}

void Audio_RunDecoderTasks() {
  if (AudioDecoderManager* m = Manager()) m->RunTasks();
}

void Audio_SuspendDecoders() {
  if (AudioDecoderManager* m = Manager()) m->Suspend();
}

void Audio_UnsuspendDecoders() {
  if (AudioDecoderManager* m = Manager()) m->Unsuspend();
}

// Takes all ended tasks but reports only the failed ones, as voice id and error text. Tasks that
// ended normally are also cleared away by this call, so it needs to run regularly even when no
// errors are expected.
void Audio_TakeFailedDecodes(std::vector<std::pair<uint32_t, std::string>>* out) {
  AudioDecoderManager* m = Manager();
  if (m == nullptr) return;
  DecodeTaskList finished;
  m->TakeFinishedTasks(&finished);
  for (const auto& t : finished)
    if (t->State() == DecodeTask::kFailed) out->emplace_back(t->SoundId(), t->Stream()->ErrorText());
}  // every taken task is destroyed here
