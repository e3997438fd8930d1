// Buffer queues: the hand-over between a stream decoder and a streaming source.
//
// A queue owns two 16,384-byte buffers carved from one 32,768-byte block, each with a device
// buffer of its own, on two FIFOs under one lock: free buffers the decoder may fill, and filled
// buffers waiting for the source. The holder count (decoder, source) says whether the other side
// is still there; when the last holder lets go the queue resets and returns to its pool. A pool
// starts with 64 queues and grows on demand. Needs a current context (the device buffers).
// The pool's lock and a queue's lock are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "audio/mixer/rkal.h"

class BufferQueuePool;

class BufferQueue {
 public:
  static constexpr uint32_t kBufferBytes = 16384;

  explicit BufferQueue(BufferQueuePool& pool);
  ~BufferQueue();
  BufferQueue(const BufferQueue&) = delete;
  BufferQueue& operator=(const BufferQueue&) = delete;

  void AddRef() { holders_.fetch_add(1); }
  void Release();
  BufferDataDesc* PopFree();                  // decoder: none unless both holders are there
  void QueueFilled(BufferDataDesc* buffer);   // decoder
  void ReturnFree(BufferDataDesc* buffer);    // decoder
  BufferDataDesc* PopQueued();                // source
  void ReturnByName(uint32_t bufferId);       // source
  void FlushQueued();                         // source, on a seek
  void SetName(const char* name);
  uint64_t Holders() const { return holders_.load(); }
  BufferDataDesc& Buffer(int i) { return buffers_[size_t(i)]; }

 private:
  void Reset();

  BufferQueuePool& pool_;
  uint8_t* block_ = nullptr;
  std::deque<BufferDataDesc*> free_;
  std::deque<BufferDataDesc*> queued_;
  std::vector<BufferDataDesc> buffers_;
  AudioMutex lock_;
  std::atomic<uint64_t> holders_{0};
};

class BufferQueuePool {
 public:
  BufferQueuePool();
  ~BufferQueuePool() = default;
  BufferQueuePool(const BufferQueuePool&) = delete;
  BufferQueuePool& operator=(const BufferQueuePool&) = delete;

  BufferQueue* Acquire();
  // Destroys queues from the end down to n; a larger n is only recorded, the queues past those
  // made are created by Acquire when first needed.
  void Resize(size_t n);
  size_t Size();  // the pool's size: n of the last Resize, or the queues made when more
  size_t FreeCount();
  BufferQueue* At(size_t i);  // in creation order

 private:
  friend class BufferQueue;
  void Return(BufferQueue* q);

  std::deque<BufferQueue*> free_;
  std::vector<std::unique_ptr<BufferQueue>> queues_;
  size_t size_ = 64;
  AudioMutex lock_;
};
