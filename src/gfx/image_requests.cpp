// The texture load manager's image list and its state machine.
#include "gfx/image_requests.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/memory_manager.h"
#include "ds/ds.h"
#include "gfx/texture_table.h"
#include "ds/async.h"
#include "image/image.h"

namespace {

constexpr int32_t kImageLoadedSubtype = 60;

// The list owns its requests through unique_ptr, so a request keeps its address when the vector
// grows. Step and TextureLoader_FindImageRequest rely on that.
struct ImageList {
  std::vector<std::unique_ptr<TextureLoadRequest>> requests;
  int32_t nextId = 0;
  ImageRequestApplyFn apply = nullptr;
  ImageRequestSkeletonHooks skeleton;
};

ImageList& L() {
  static ImageList list;
  return list;
}

// The event's "id" is the sprite index, not the request's own id. Status 0 means success and
// negative values name the failure.
void PostEvent(const TextureLoadRequest* r, int32_t status) {
  const DsMapInit pairs[] = {
      {"filename", 0, r->fileName.c_str()},
      {"id", double(r->spriteIndex), nullptr},
      {"http_status", double(r->httpStatus.load(std::memory_order_acquire)), nullptr},
      {"status", double(status), nullptr},
  };
  Async_PostEvent(CreateDsMap(4, pairs), kImageLoadedSubtype);
}

void FreeFrames(std::vector<TexturePageEntry*>* frames) {
  if (!frames) return;
  for (TexturePageEntry* e : *frames) delete e;
  delete frames;
}

// One step of a request; true once it is finished.
bool Step(TextureLoadRequest* r) {
  // The acquire load pairs with release stores of the state, so data written before such a store
  // is visible to this step.
  switch (r->state.load(std::memory_order_acquire)) {
    case kImageNew:
      r->state.store(kImageWaiting, std::memory_order_release);
      return false;
    case kImageWaiting:
    case kImageSkeleton:
    case kImagePagesReading:
    case kImagePagesDecode:
    case kImagePagesDecoding:
      // An image request waits here for its decode; a skeleton request is driven by its loader.
      if (r->skeletonLoad < 0) {
        if (r->state.load() != kImageWaiting) r->state.store(kImageNoData);
      } else if (r->cancelled.load()) {
        r->state.store(kImageCancelled);
      } else if (r->targetGone.load()) {
        r->state.store(kImageTargetGone);
      } else {
        // The loader's answer becomes the next state directly. With no step hook the request turns
        // to kImageNoData and reports -3 on its next step.
        r->state.store(L().skeleton.step ? L().skeleton.step(r->skeletonLoad) : kImageNoData,
                       std::memory_order_release);
      }
      return false;
    case kImageDecoded: {
      // Both flags are tested before the apply, so a dropped request never reaches its sprite.
      // Cancel wins when both are set, and it ends without an event, while a missing target posts
      // -2.
      if (r->cancelled.load()) { r->state.store(kImageCancelled); return false; }
      if (r->targetGone.load()) { r->state.store(kImageTargetGone); return false; }
      // The result only picks a state; the following step posts the event. A result of 0 becomes
      // kImageSkeletonIncomplete, then status -6. With no apply function the result is -1, which
      // ends as status -3.
      const int32_t result = L().apply ? L().apply(r) : -1;
      r->state.store(result > 0    ? kImageSuccess
                     : result == 0 ? kImageSkeletonIncomplete
                     : result == -1 ? kImageNoData
                                   : kImageDecodeFailed);
      return false;
    }
    case kImageSuccess:
      PostEvent(r, 0);
      r->handedOver = true;
      r->state.store(kImageFinished);
      return true;
    case kImageTargetGone:
      PostEvent(r, -2);
      r->state.store(kImageFinished);
      return true;
    case kImageCancelled:
    case kImageReported:
      r->state.store(kImageFinished);
      return true;
    case kImageNoData:
    case kImageReadFailed:
    case kImageDecodeFailed:
    case kImageSkeletonIncomplete: {
      const int32_t state = r->state.load();
      PostEvent(r, state == kImageNoData ? -3 : state == kImageReadFailed ? -4 : state == kImageDecodeFailed ? -5 : -6);
      r->state.store(kImageFinished);
      return true;
    }
    case kImageFinished:
      return true;
    default:  // waiting for a worker or a download
      return false;
  }
}

}  // namespace

TextureLoadRequest::TextureLoadRequest(const char* name, int32_t sprite, int32_t frames, int32_t x, int32_t y,
                                       bool fetch)
    : spriteIndex(sprite), frameCount(frames < 1 ? 0 : frames), xOrigin(x), yOrigin(y), prefetch(fetch ? 1 : 0),
      fileName(name ? name : "") {
  // An apply may create a request while TextureLoader_UpdateImageRequests holds this lock, so the
  // lock must allow nesting on one thread.
  TextureLoaderLock hold;
  id = L().nextId;
  // Ids wrap from INT32_MAX to 0 and so stay non-negative.
  L().nextId = L().nextId == INT32_MAX ? 0 : L().nextId + 1;
}

TextureLoadRequest::~TextureLoadRequest() {
  // Whatever was handed over has been taken out of the request already.
  MemoryManager::Free(data.exchange(nullptr));
  Image_Free(pixels.exchange(nullptr));
  FreeFrames(frames.exchange(nullptr));
  if (skeletonLoad >= 0 && L().skeleton.release) L().skeleton.release(skeletonLoad);
}

void TextureLoader_SetImageApply(ImageRequestApplyFn apply) { L().apply = apply; }

void TextureLoader_SetSkeletonHooks(const ImageRequestSkeletonHooks& hooks) { L().skeleton = hooks; }

// The list takes ownership of the request. The first step moves it from kImageNew to kImageWaiting
// at once.
void TextureLoader_AddImageRequest(TextureLoadRequest* request) {
  if (!request) return;
  TextureLoaderLock hold;
  L().requests.emplace_back(request);
  Step(request);
}

// The pointer outlives the lock, but only until an update erases the finished request or shutdown
// clears the list.
TextureLoadRequest* TextureLoader_FindImageRequest(int32_t id) {
  TextureLoaderLock hold;
  for (auto& r : L().requests)
    if (r->id == id) return r.get();
  return nullptr;
}

// This only sets a flag. A plain image request acts on it once it is decoded, a skeleton request
// on its next step.
void TextureLoader_AbandonImageRequests(int32_t spriteIndex) {
  TextureLoaderLock hold;
  for (auto& r : L().requests)
    if (r->spriteIndex == spriteIndex) r->targetGone.store(1, std::memory_order_release);
}

int32_t TextureLoader_ImageRequestCount() {
  TextureLoaderLock hold;
  return int32_t(L().requests.size());
}

int32_t TextureLoader_DecodedImageRequests() {
  TextureLoaderLock hold;
  int32_t n = 0;
  for (auto& r : L().requests) n += r->state.load(std::memory_order_acquire) == kImageDecoded;
  return n;
}

void TextureLoader_UpdateImageRequests() {
  TextureLoaderLock hold;
  auto& list = L().requests;
  bool finished = false;
  // Steps may add requests (an apply that loads another sprite): index, never iterators.
  for (size_t i = 0; i < list.size(); ++i) {
    TextureLoadRequest* r = list[i].get();
    const int32_t state = r->state.load(std::memory_order_acquire);
    // Most requests wait for a worker or a download most frames: nothing to do for them.
    if ((state == kImageWaiting || state == kImagePagesReading || state == kImagePagesDecoding) && r->skeletonLoad < 0)
      continue;
    // Step sits on the right of |= so that it runs for each request; a short-circuiting || would
    // skip the rest after the first finished one.
    finished |= Step(r);
  }
  if (!finished) return;
  // Erasing waits until the loop is over, which keeps its indexes valid. A finished request with a
  // busy worker stays; Step answers true for it again next time, so the erase is retried.
  std::erase_if(list, [](const auto& r) {
    return r->state.load(std::memory_order_acquire) == kImageFinished && !r->workerBusy.load(std::memory_order_acquire);
  });
}

void TextureLoader_CancelImageRequests() {
  TextureLoaderLock hold;
  for (auto& r : L().requests) r->cancelled.store(1, std::memory_order_release);
}

void TextureLoader_ShutdownImageRequests() {
  // Read and decode jobs use their request's bytes: give them a bounded time to end.
  for (int i = 0; i < 2500; ++i) {
    bool busy = false;
    {
      // The lock covers only the scan and is released before the sleep, so a worker that needs it
      // can finish.
      TextureLoaderLock hold;
      for (auto& r : L().requests) busy |= r->workerBusy.load(std::memory_order_acquire) != 0;
    }
    if (!busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  TextureLoaderLock hold;
  L().requests.clear();
}
