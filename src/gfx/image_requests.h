// Image load requests: sprites filled from files or downloads without blocking the frame. The
// sprite loader makes a request, feeds it data and decodes it on a worker; the texture load
// manager's per-frame update then hands a decoded request to the sprite side (on the main thread)
// and reports the outcome with an image-loaded event (Other event 60) whose map holds "filename",
// "id", "http_status" and "status" (0 success, -2 sprite deleted, -3 no data, -4 read or download
// failed, -5 decode failed, -6 skeleton incomplete). At most one event per request; a cancelled
// request posts none.
//
// Threading: workers find a request by id holding the loader's lock (TextureLoaderLock) and store
// only into that request, through the atomic fields. The list itself, the sprites and the event
// queue are changed on the main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct TexturePageEntry;

enum TextureLoadState : int32_t {
  kImageNew = 0,
  kImageWaiting = 1,
  kImageSkeleton = 2,
  kImagePagesReading = 3,
  kImagePagesDecode = 4,
  kImagePagesDecoding = 5,
  kImageDecoded = 6,
  kImageSuccess = 7,
  kImageTargetGone = 8,
  kImageCancelled = 9,
  kImageReported = 10,
  kImageFinished = 11,
  kImageNoData = 12,
  kImageReadFailed = 13,
  kImageDecodeFailed = 14,
  kImageSkeletonIncomplete = 15,
};

struct TextureLoadRequest {
  TextureLoadRequest(const char* fileName, int32_t spriteIndex, int32_t frameCount, int32_t xOrigin,
                     int32_t yOrigin, bool prefetch);
  ~TextureLoadRequest();
  TextureLoadRequest(const TextureLoadRequest&) = delete;
  TextureLoadRequest& operator=(const TextureLoadRequest&) = delete;

  // Takes the decoded entries (one per frame, owned by the caller afterwards) out of the request.
  std::vector<TexturePageEntry*>* TakeFrames() { return frames.exchange(nullptr, std::memory_order_acq_rel); }

  int32_t id;
  int32_t spriteIndex;
  int32_t frameCount;  // below 1: 0
  int32_t xOrigin, yOrigin;
  uint8_t prefetch;
  std::string fileName;
  std::atomic<uint8_t*> data{nullptr};  // MemoryManager block
  std::atomic<uint32_t> dataSize{0};
  std::atomic<uint8_t*> pixels{nullptr};  // Image_Free
  std::atomic<int32_t> pixelWidth{0}, pixelHeight{0};
  std::atomic<int32_t> httpStatus{200};
  std::atomic<std::vector<TexturePageEntry*>*> frames{nullptr};
  std::atomic<float> bboxLeft{0}, bboxRight{0}, bboxTop{0}, bboxBottom{0};
  int32_t skeletonLoad = -1;  // the skeleton loader's request of a skeleton file, or -1 for an image
  std::atomic<int32_t> state{kImageNew};
  std::atomic<uint8_t> cancelled{0};
  std::atomic<uint8_t> targetGone{0};
  std::atomic<uint8_t> workerBusy{0};  // a read or decode job still uses the request's data
  bool handedOver = false;
};

// The loader's lock (recursive): held while a request is looked up and written by a worker.
void TextureLoader_Lock();
void TextureLoader_Unlock();
struct TextureLoaderLock {
  TextureLoaderLock() { TextureLoader_Lock(); }
  ~TextureLoaderLock() { TextureLoader_Unlock(); }
  TextureLoaderLock(const TextureLoaderLock&) = delete;
  TextureLoaderLock& operator=(const TextureLoaderLock&) = delete;
};

// Builds the target sprite from a decoded request (main thread): 1 done, 0 skeleton incomplete,
// -1 no such sprite, -2 the bytes make no texture. Installed by the sprite folder.
using ImageRequestApplyFn = int32_t (*)(TextureLoadRequest* request);
void TextureLoader_SetImageApply(ImageRequestApplyFn apply);

// The skeleton loader's side of skeleton-file requests, installed by the skeleton folder. `step`
// runs the main thread's share of reading and decoding the atlas pages and answers the request's
// next state (1 to 6 while it goes on, 12 to 15 on failure); `release` drops the loader's request
// with whatever it still holds. Without hooks a skeleton request ends with no data.
struct ImageRequestSkeletonHooks {
  int32_t (*step)(int32_t skeletonLoad) = nullptr;
  void (*release)(int32_t skeletonLoad) = nullptr;
};
void TextureLoader_SetSkeletonHooks(const ImageRequestSkeletonHooks& hooks);

// Takes the request into the image list (state 0 → 1). Main thread.
void TextureLoader_AddImageRequest(TextureLoadRequest* request);
// The request of that id, or null; call with the lock held.
TextureLoadRequest* TextureLoader_FindImageRequest(int32_t id);
// The target sprite went away: its pending requests end with status -2.
void TextureLoader_AbandonImageRequests(int32_t spriteIndex);
int32_t TextureLoader_ImageRequestCount();
// Requests decoded and waiting for the main thread (benchmarks).
int32_t TextureLoader_DecodedImageRequests();

// Parts of the texture loader's own update, cancel and shutdown.
void TextureLoader_UpdateImageRequests();
void TextureLoader_CancelImageRequests();
// Waits (a bounded time) for workers still decoding, then drops every request without events.
void TextureLoader_ShutdownImageRequests();
