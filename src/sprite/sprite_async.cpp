// Sprites filled in the background: sprite_add and sprite_replace of an http address (a download
// whose completion loads the image) and sprite_add_ext (a load request of the texture loader whose
// image is decoded on a worker, cut into per-frame entries there and applied on the main thread).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "gfx/device/textures.h"
#include "gfx/image_requests.h"
#include "gfx/texture_table.h"
#include "ds/async.h"
#include "file/http_client.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "image/image.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"

namespace {

constexpr int32_t kImageLoadedSubtype = 60;

// Context of a sprite_add or sprite_replace download.
struct HttpContext {
  int32_t index, frameCount, xorigin, yorigin, flags;
};

void PostImageEvent(const char* fileName, int32_t id, int32_t httpStatus, int32_t status) {
  const DsMapInit pairs[] = {
      {"filename", 0, fileName ? fileName : ""},
      {"id", double(id), nullptr},
      {"http_status", double(httpStatus), nullptr},
      {"status", double(status), nullptr},
  };
  Async_PostEvent(CreateDsMap(4, pairs), kImageLoadedSubtype);
}

bool EndsWithNoCase(const char* text, const char* suffix) {
  const size_t n = std::strlen(suffix), len = std::strlen(text);
  if (len < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[len - n + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

void MarkInstances(int32_t index, bool bboxDirty) {
  CRoom* room = Room_Current();
  if (!room) return;
  for (auto* list : {&room->active, &room->deactivated}) {
    // Copied: marking may not reorder the lists, but a refresh must not depend on that.
    const std::vector<CInstance*> instances = *list;
    for (CInstance* inst : instances) {
      if (!inst) continue;
      const int32_t collider = inst->mask_index >= 0 ? inst->mask_index : inst->sprite_index;
      if (collider != index) continue;
      if (bboxDirty) inst->iflags |= kInstBBoxDirty;
      inst->MarkCollisionDirty();
    }
  }
}

int32_t HttpCompleted(CAsyncRequest* request, void* user, int32_t* mapId) {
  const auto* ctx = static_cast<const HttpContext*>(user);
  const int32_t received = request->received > 0 ? request->received : 0;
  int32_t status = received >= 1 ? 0 : -1;
  CSprite* sprite = ctx ? Sprite_Data(ctx->index) : nullptr;
  if (ctx && request->status == 200 && received > 0 && sprite) {
    SpriteLoadOptions o;
    o.frameCount = ctx->frameCount;
    o.collisionKind = ctx->flags & 1;
    o.removeBack = (ctx->flags & 2) != 0;
    o.smooth = (ctx->flags & 4) != 0;
    o.keepAlpha = !o.removeBack;
    o.xorigin = ctx->xorigin;
    o.yorigin = ctx->yorigin;
    const char* name = sprite->name;
    if (!sprite->LoadFromImageData(request->scratch, uint32_t(received), o)) {
      OutputConsole()->Output("Failed to decode data in Sprite_Add %s\n", request->name ? request->name : "");
      status = -5;  // the bytes arrived but are no image we read
    }
    sprite->index = ctx->index;
    sprite->name = name ? name : Sprite_GetName(ctx->index);
    Room_RefreshSpriteInstances(ctx->index);
  }
  const DsMapInit pairs[] = {
      {"filename", 0, request->name ? request->name : ""},
      {"id", double(ctx ? ctx->index : -1), nullptr},
      {"http_status", double(request->status), nullptr},
      {"status", double(status), nullptr},
  };
  *mapId = CreateDsMap(4, pairs);
  return kImageLoadedSubtype;
}

void HttpContextRelease(CAsyncRequest* request) {
  delete static_cast<HttpContext*>(request->userData);
  request->userData = nullptr;
}

// --- sprite_add_ext -----------------------------------------------------------------------------

void DecodeCompleted(uint8_t* pixels, int width, int height, uint64_t user);

void StartDecode(TextureLoadRequest* r) {
  const uint8_t* d = r->data.load(std::memory_order_acquire);
  const uint32_t n = r->dataSize.load(std::memory_order_acquire);
  bool (*submit)(const void*, size_t, ImageDecodeCallback, uint64_t, int64_t) = nullptr;
  const char* message = nullptr;
  if (d && n >= 4 && d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0) {
    submit = ImageJob_SubmitPNG, message = "sprite_add_ext() - couldn't decompress PNG\n";
  } else if (d && n >= 4 && (std::memcmp(d, "fioq", 4) == 0 || std::memcmp(d, "2zoq", 4) == 0)) {
    submit = ImageJob_SubmitQoi, message = "sprite_add_ext() - couldn't decompress QIOF\n";
  } else if (d && n >= 4 && std::memcmp(d, "GIF8", 4) == 0) {
    submit = ImageJob_SubmitGIF, message = "sprite_add_ext() - couldn't decompress GIF\n";
  } else if (d && n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
    submit = ImageJob_SubmitJPEG, message = "sprite_add_ext() - couldn't decompress JPEG\n";
  }
  if (submit) {
    r->workerBusy.store(1, std::memory_order_release);
    if (submit(d, n, &DecodeCompleted, uint64_t(uint32_t(r->id)), -1)) return;
    r->workerBusy.store(0, std::memory_order_release);
    OutputConsole()->Output("%s", message);
  }
  r->state.store(kImageDecodeFailed, std::memory_order_release);
}

// Runs on the worker that decoded.
void DecodeCompleted(uint8_t* pixels, int width, int height, uint64_t user) {
  const int32_t id = int32_t(uint32_t(user));
  int32_t frames = 1;
  {
    TextureLoaderLock hold;
    TextureLoadRequest* r = TextureLoader_FindImageRequest(id);
    if (!r) {
      Image_Free(pixels);
      return;
    }
    if (!pixels || width <= 0 || height <= 0 || std::max(r->frameCount, 1) > width) {
      Image_Free(pixels);
      r->state.store(kImageDecodeFailed, std::memory_order_release);
      r->workerBusy.store(0, std::memory_order_release);
      return;
    }
    frames = std::max(r->frameCount, 1);
  }
  // The slow part runs without the lock.
  const int32_t frameWidth = width / frames;
  const uint32_t* px = reinterpret_cast<const uint32_t*>(pixels);
  auto* entries = new std::vector<TexturePageEntry*>(size_t(frames), nullptr);
  int32_t boxLeft = INT32_MAX, boxRight = INT32_MIN, boxTop = INT32_MAX, boxBottom = INT32_MIN;
  for (int32_t f = 0; f < frames; ++f) {
    const int32_t x0 = f * frameWidth;
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int32_t y = 0; y < height; ++y) {
      const uint32_t* row = px + size_t(y) * size_t(width);
      for (int32_t x = x0; x < x0 + frameWidth; ++x) {
        if ((row[x] >> 24) == 0) continue;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    auto* e = new TexturePageEntry{};
    e->frameWidth = int16_t(frameWidth);
    e->frameHeight = int16_t(height);
    e->texture = -1;
    if (minX != INT32_MAX) {
      e->sourceX = int16_t(minX);
      e->sourceY = int16_t(minY);
      e->sourceWidth = e->cropWidth = int16_t(maxX - minX + 1);
      e->sourceHeight = e->cropHeight = int16_t(maxY - minY + 1);
      e->offsetX = int16_t(minX - x0);
      e->offsetY = int16_t(minY);
      boxLeft = std::min(boxLeft, minX - x0), boxRight = std::max(boxRight, maxX - x0);
      boxTop = std::min(boxTop, minY), boxBottom = std::max(boxBottom, maxY);
    }
    // A frame without an opaque pixel keeps an empty entry, which draws nothing.
    (*entries)[size_t(f)] = e;
  }
  if (boxLeft == INT32_MAX) boxLeft = boxTop = 0, boxRight = boxBottom = 0;

  TextureLoaderLock hold;
  TextureLoadRequest* r = TextureLoader_FindImageRequest(id);
  if (!r) {
    Image_Free(pixels);
    for (TexturePageEntry* e : *entries) delete e;
    delete entries;
    return;
  }
  std::vector<TexturePageEntry*>* old = r->frames.exchange(entries, std::memory_order_acq_rel);
  if (old) {
    for (TexturePageEntry* e : *old) delete e;
    delete old;
  }
  r->bboxLeft.store(float(boxLeft), std::memory_order_release);
  r->bboxRight.store(float(boxRight), std::memory_order_release);
  r->bboxTop.store(float(boxTop), std::memory_order_release);
  r->bboxBottom.store(float(boxBottom), std::memory_order_release);
  if (r->prefetch) Image_Free(r->pixels.exchange(pixels, std::memory_order_acq_rel));
  else Image_Free(pixels);
  r->pixelWidth.store(width, std::memory_order_release);
  r->pixelHeight.store(height, std::memory_order_release);
  r->state.store(kImageDecoded, std::memory_order_release);
  r->workerBusy.store(0, std::memory_order_release);
}

void ExtFileRead(uint8_t* data, uint32_t size, int32_t id) {
  TextureLoaderLock hold;
  TextureLoadRequest* r = TextureLoader_FindImageRequest(id);
  if (!r) {
    MemoryManager::Free(data);
    return;
  }
  if (!data || size == 0) {
    MemoryManager::Free(data);
    r->state.store(kImageReadFailed, std::memory_order_release);
    return;
  }
  MemoryManager::Free(r->data.exchange(data, std::memory_order_acq_rel));
  r->dataSize.store(size, std::memory_order_release);
  StartDecode(r);
}

void ExtFileReadJob(uint8_t* data, uint32_t size, void* user) {
  ExtFileRead(data, size, int32_t(reinterpret_cast<intptr_t>(user)));
}

int32_t ExtHttpCompleted(CAsyncRequest* request, void* user, int32_t* mapId) {
  const int32_t id = user ? *static_cast<const int32_t*>(user) : -1;
  TextureLoaderLock hold;
  TextureLoadRequest* r = TextureLoader_FindImageRequest(id);
  if (!r) return -1;
  const int32_t received = request->received > 0 ? request->received : 0;
  r->httpStatus.store(request->status, std::memory_order_release);
  if (r->targetGone.load() || !Sprite_Data(r->spriteIndex)) {
    r->state.store(kImageTargetGone, std::memory_order_release);
  } else if (request->status == 200 && received > 0) {
    auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(size_t(received)));
    std::memcpy(copy, request->scratch, size_t(received));
    MemoryManager::Free(r->data.exchange(copy, std::memory_order_acq_rel));
    r->dataSize.store(uint32_t(received), std::memory_order_release);
    *mapId = -1;
    StartDecode(r);
  } else {
    r->state.store(kImageReadFailed, std::memory_order_release);
  }
  return -1;  // the loader posts the event
}

void ExtHttpContextRelease(CAsyncRequest* request) {
  delete static_cast<int32_t*>(request->userData);
  request->userData = nullptr;
}

int32_t ApplyHook(TextureLoadRequest* r) {
  CSprite* sprite = Sprite_Data(r->spriteIndex);
  return sprite ? sprite->ApplyLoadRequest(r) : -1;
}

void InstallApply() { TextureLoader_SetImageApply(&ApplyHook); }

}  // namespace

bool Sprite_IsHttpAddress(const char* name) {
  return name && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}

void Room_RefreshSpriteInstances(int32_t index) { MarkInstances(index, true); }

void* SpriteAdd_AsyncBegin(int32_t* spriteOut, int32_t xorigin, int32_t yorigin, int32_t imageCount,
                           int32_t flags) {
  const int32_t index = Sprite_AddNew();
  if (spriteOut) *spriteOut = index;
  return new HttpContext{index, imageCount, xorigin, yorigin, flags};
}

int32_t SpriteAdd_AsyncProcess(CAsyncRequest* request, void* context, int32_t* mapId) {
  return request && mapId ? HttpCompleted(request, context, mapId) : -1;
}

void SpriteAdd_AsyncFree(CAsyncRequest* request) {
  if (request) HttpContextRelease(request);
}

void Sprite_StartDownload(int32_t index, const char* url, int32_t frameCount, int32_t xorigin, int32_t yorigin,
                          int32_t flags) {
  auto* ctx = new HttpContext{index, frameCount, xorigin, yorigin, flags};
  Http_SetUsed();
  Http_Get(url, &HttpCompleted, &HttpContextRelease, ctx);
}

int32_t CSprite::LoadFromFileAsync(const char* fileName, int32_t frames, int32_t xo, int32_t yo, bool prefetch,
                                   bool foundInBundle) {
  InstallApply();
  auto* r = new TextureLoadRequest(fileName, index, frames, xo, yo, prefetch);
  const int32_t id = r->id;
  if (std::strlen(fileName) >= 5 && EndsWithNoCase(fileName, ".json")) {
    // The skeleton loader reads the texts, the atlas and its pages; the loader's update drives it.
    const SpriteSkeletonHooks& hooks = Sprite_SkeletonHooks();
    if (hooks.startLoad) r->skeletonLoad = hooks.startLoad(fileName, prefetch);
    else r->state.store(kImageNoData);
    TextureLoader_AddImageRequest(r);
    return 1;
  }
  TextureLoader_AddImageRequest(r);
  if (foundInBundle) {
    if (!LoadSave_ReadFileAsync(fileName, &ExtFileReadJob, reinterpret_cast<void*>(intptr_t(id))))
      ExtFileRead(nullptr, 0, id);
    return 1;
  }
  char path[4096];
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (LoadSave_GetSaveFileName(path, sizeof path, fileName) == 0) data = LoadSave_ReadFile(path, &size);
  ExtFileRead(data, size, id);
  return 1;
}

int32_t Sprite_AddExt(const char* fileName, int32_t frameCount, int32_t xorigin, int32_t yorigin, bool prefetch) {
  if (!fileName) return -1;
  if (frameCount == 0) frameCount = 1;
  InstallApply();
  const int32_t index = Sprite_AppendUnnamed();
  if (Sprite_IsHttpAddress(fileName)) {
    auto* r = new TextureLoadRequest(fileName, index, frameCount, xorigin, yorigin, prefetch);
    auto* ctx = new int32_t(r->id);
    TextureLoader_AddImageRequest(r);
    Http_SetUsed();
    Http_Get(fileName, &ExtHttpCompleted, &ExtHttpContextRelease, ctx);
  } else {
    std::string path;
    bool inBundle = false;
    if (!Sprite_FindFile(fileName, &path, &inBundle)) {
      PostImageEvent(fileName, -1, 0, -3);
      Sprite_TakeBack(index);
      return -1;
    }
    CSprite* sprite = Sprite_Data(index);
    if (EndsWithNoCase(path.c_str(), ".rks")) {
      if (!sprite->LoadFromSpriteFile(fileName, xorigin, yorigin)) {
        PostImageEvent(fileName, -1, 0, -4);
        Sprite_TakeBack(index);
        return -1;
      }
    } else {
      sprite->LoadFromFileAsync(fileName, frameCount, xorigin, yorigin, prefetch, inBundle);
    }
  }
  Sprite_EnterName(index);
  return index;
}

int32_t CSprite::ApplyLoadRequest(TextureLoadRequest* r) {
  const char* keptName = name;
  const int32_t keptIndex = index;
  Clear();
  name = keptName;
  index = keptIndex;
  if (r->skeletonLoad >= 0) {
    const SpriteSkeletonHooks& hooks = Sprite_SkeletonHooks();
    CSkeletonSprite* skeletal = hooks.finishLoad ? hooks.finishLoad(r->skeletonLoad) : nullptr;
    if (!skeletal) return 0;
    AdoptSkeleton(skeletal);
    return 1;
  }
  const int32_t count = std::max(r->frameCount, 1);
  const int32_t w = r->pixelWidth.load(std::memory_order_acquire), h = r->pixelHeight.load(std::memory_order_acquire);
  transparent = false;
  smooth = false;
  frameCount = count;
  width = std::max(w / count, 1);
  height = std::max(h, 1);
  bboxMode = 0;
  collisionKind = 0;
  preload = true;
  xorigin = r->xOrigin;
  yorigin = r->yOrigin;
  const int32_t texture = Texture_CreateFromImage(r->data.load(std::memory_order_acquire), r->dataSize.load());
  uint8_t* pixels = r->pixels.exchange(nullptr, std::memory_order_acq_rel);
  if (texture < 0) {
    Image_Free(pixels);
    frameCount = 0;
    return -2;
  }
  textureIds.assign(1, texture);
  if (r->prefetch && pixels) {
    if (TextureEntry* e = Texture_Entry(texture); e && e->device) Graphics_PrepareTexture(e->device, true, 0, pixels, w, h);
  }
  Image_Free(pixels);
  std::vector<TexturePageEntry*>* frames = r->TakeFrames();
  pageEntries.assign(size_t(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    TexturePageEntry* e = frames && size_t(i) < frames->size() ? (*frames)[size_t(i)] : nullptr;
    if (frames && size_t(i) < frames->size()) (*frames)[size_t(i)] = nullptr;
    if (!e) {
      e = new TexturePageEntry{};
      e->frameWidth = int16_t(width);
      e->frameHeight = int16_t(height);
    }
    e->texture = int16_t(texture);
    pageEntries[size_t(i)] = e;
  }
  if (frames) {
    for (TexturePageEntry* e : *frames) delete e;
    delete frames;
  }
  hasPageEntries = true;
  ownsEntries = true;
  ComputeBoundingRadius();
  bboxLeft = r->bboxLeft.load();
  bboxRight = r->bboxRight.load();
  bboxTop = r->bboxTop.load();
  bboxBottom = r->bboxBottom.load();
  MarkInstances(index, false);
  return 1;
}

void CSprite::AdoptSkeleton(CSkeletonSprite* skeletal) {
  const SpriteSkeletonHooks& hooks = Sprite_SkeletonHooks();
  if (skeleton && skeleton != skeletal && hooks.free) hooks.free(skeleton);
  frameCount = INT32_MAX;
  kind = 2;
  skeleton = skeletal;
  // The setup pose's size: a file gives none.
  int32_t w = 0, h = 0;
  if (hooks.setupSize && hooks.setupSize(this, &w, &h)) {
    width = w;
    height = h;
  }
  collisionKind = 0;
  bboxMode = 1;
  ComputeBoundingBox();
}

bool CSprite::LoadSkeletonFile(const char* fileName) {
  const SpriteSkeletonHooks& hooks = Sprite_SkeletonHooks();
  if (!fileName || std::strlen(fileName) < 5 || !EndsWithNoCase(fileName, ".json") || !hooks.loadFile) return false;
  CSkeletonSprite* skeletal = hooks.loadFile(fileName);
  if (!skeletal) return false;
  AdoptSkeleton(skeletal);
  return true;
}
