/*
 * Moves two fixed buffers round a loop: free, filled by the decoder, queued, taken by the source,
 * then emptied and free again. A popped buffer is on neither FIFO and belongs to whoever popped it
 * until it is handed back. The pool lends queues with a holder count of zero, so each side has to
 * call AddRef, and the last Release resets the queue before the pool can lend it again.
 */
#include "audio/mixer/buffer_queue.h"

#include "audio/mixer/audio_callbacks.h"

namespace {
constexpr const char* kFile = "audio/mixer/buffer_queue";

void Empty(BufferDataDesc* d) { d->Reset(); }
}  // namespace

BufferQueue::BufferQueue(BufferQueuePool& pool) : pool_(pool) {
  block_ = static_cast<uint8_t*>(RkalAllocator().Alloc(2 * kBufferBytes));
  uint32_t ids[2] = {0, 0};
  rkalGenBuffers(2, ids);
  Audio_CheckALError("Generating buffers", kFile, "BufferQueue", __LINE__);
  buffers_.reserve(2);
  // Without a block the buffers have no room, so nothing is ever decoded into them.
  const uint64_t capacity = block_ != nullptr ? kBufferBytes : 0;
  buffers_.emplace_back(block_, capacity, ids[0]);
  buffers_.emplace_back(block_ != nullptr ? block_ + kBufferBytes : nullptr, capacity, ids[1]);
  // Both FIFOs hold raw pointers into buffers_, so that vector must not grow from here on.
  free_.push_back(&buffers_[0]);
  free_.push_back(&buffers_[1]);
}

BufferQueue::~BufferQueue() {
  uint32_t ids[2] = {buffers_[0].bufferId, buffers_[1].bufferId};
  rkalDeleteBuffers(2, ids);
  Audio_CheckALError("Deleting buffers", kFile, "~BufferQueue", __LINE__);
  RkalAllocator().Free(block_);
}

void BufferQueue::Release() {
  // fetch_sub answers the count before the drop: of two holders, the first to leave sees 2 and
  // returns, the second sees 1 and recycles the queue.
  if (holders_.fetch_sub(1) != 1) return;
  Reset();
  pool_.Return(this);
}

BufferDataDesc* BufferQueue::PopFree() {
  AudioLock hold(lock_);
  if (holders_.load() < 2 || free_.empty()) return nullptr;
  BufferDataDesc* d = free_.front();
  free_.pop_front();
  return d;
}

void BufferQueue::QueueFilled(BufferDataDesc* d) {
  AudioLock hold(lock_);
  if (holders_.load() >= 2) {
    queued_.push_back(d);
  } else {
    // With one side gone the data is dropped and the buffer goes straight back to the free FIFO.
    Empty(d);
    free_.push_back(d);
  }
}

void BufferQueue::ReturnFree(BufferDataDesc* d) {
  // Emptied outside the lock, since a popped buffer is still the caller's alone.
  Empty(d);
  AudioLock hold(lock_);
  free_.push_back(d);
}

BufferDataDesc* BufferQueue::PopQueued() {
  AudioLock hold(lock_);
  if (queued_.empty()) return nullptr;
  BufferDataDesc* d = queued_.front();
  queued_.pop_front();
  return d;
}

void BufferQueue::ReturnByName(uint32_t bufferId) {
  AudioLock hold(lock_);
  for (BufferDataDesc& d : buffers_) {
    if (d.bufferId == bufferId) {
      Empty(&d);
      free_.push_back(&d);
      return;
    }
  }
}

void BufferQueue::FlushQueued() {
  AudioLock hold(lock_);
  while (!queued_.empty()) {
    BufferDataDesc* d = queued_.front();
    queued_.pop_front();
    Empty(d);
    free_.push_back(d);
  }
}

// Takes no lock because it runs only after the last holder has let go. Both buffers end up free,
// even one that was popped and never handed back.
void BufferQueue::Reset() {
  free_.clear();
  queued_.clear();
  for (BufferDataDesc& d : buffers_) {
    Empty(&d);
    free_.push_back(&d);
  }
  holders_.store(0);
}

void BufferQueue::SetName(const char* name) {
  for (BufferDataDesc& d : buffers_) rkalBufferSetLabel(d.bufferId, name);
}

BufferQueuePool::BufferQueuePool() {
  for (int i = 0; i < 64; ++i) {
    queues_.push_back(std::make_unique<BufferQueue>(*this));
    free_.push_back(queues_.back().get());
  }
}

BufferQueue* BufferQueuePool::Acquire() {
  AudioLock hold(lock_);
  if (!free_.empty()) {
    BufferQueue* q = free_.front();
    free_.pop_front();
    return q;
  }
  queues_.push_back(std::make_unique<BufferQueue>(*this));
  return queues_.back().get();
}

void BufferQueuePool::Resize(size_t n) {
  AudioLock hold(lock_);
  // Cleared before queues are destroyed, or it would keep pointers to dead ones. The queues that
  // remain are all listed as free below, so none may be in use during a resize.
  free_.clear();
  // Growing makes nothing yet: a large voice count would otherwise allocate every queue at once.
  while (queues_.size() > n) queues_.pop_back();
  size_ = n;
  for (auto& q : queues_) free_.push_back(q.get());
}

size_t BufferQueuePool::Size() {
  AudioLock hold(lock_);
  // After Resize(100) on a fresh pool this answers 100 with only 64 queues made.
  return queues_.size() > size_ ? queues_.size() : size_;
}

size_t BufferQueuePool::FreeCount() {
  AudioLock hold(lock_);
  return free_.size();
}

BufferQueue* BufferQueuePool::At(size_t i) {
  AudioLock hold(lock_);
  return i < queues_.size() ? queues_[i].get() : nullptr;
}

void BufferQueuePool::Return(BufferQueue* q) {
  AudioLock hold(lock_);
  free_.push_back(q);
}
