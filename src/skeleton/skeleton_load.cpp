// Skeleton sprites from an atlas file and a JSON file: at once, or step by step in a load request
// whose file reads and parse run on job threads. Each step that waits on several reads is started
// by the read that completes last, so a lost read can never leave a job polling forever.
#include <cstring>
#include <map>
#include <thread>

#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/device/textures.h"
#include "gfx/image_requests.h"
#include "gfx/texture_table.h"
#include "image/image.h"
#include "skeleton/skeleton_internal.h"
#include "skeleton/skeleton_load.h"

using namespace skeleton_detail;

namespace {

// A file in the save area wins over one of the same name in the bundle. The caller owns the buffer
// and returns it with MemoryManager::Free; null means that neither place has the file.
uint8_t* ReadFirst(const std::string& name, uint32_t* size) {
  uint8_t* data = LoadSave_ReadSaveFile(name.c_str(), size);
  if (!data) data = LoadSave_ReadBundleFile(name.c_str(), size);
  return data;
}

}  // namespace

void Skeleton_SplitPath(const char* path, std::string* base, std::string* directory) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  const size_t sep = p.rfind('/');
  const size_t dot = p.rfind('.');
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  // A dot before the last slash belongs to a directory and is ignored: "a.b/hero" gives base
  // "hero", while "a.b/hero.v2.json" gives "hero.v2" and directory "a.b/".
  const size_t end = dot == std::string::npos || dot < start ? p.size() : dot;
  *directory = sep == std::string::npos ? "" : p.substr(0, sep + 1);
  *base = p.substr(start, end - start);
}

// A negative request id loads at once, and the result tells whether the skeleton is there. With an
// id, true means no more than that the request was found; the outcome shows later in its state.
bool CSkeletonSprite::Load(const char* path, int32_t requestId) {
  // The skeleton data was read against the atlas, so it goes before the atlas.
  delete data;
  data = nullptr;
  delete atlas;
  atlas = nullptr;
  hasReader = false;
  readerError.clear();
  std::string base, dir;
  Skeleton_SplitPath(path, &base, &dir);
  // A count of 0 makes the pages load their own files instead of taking pre-loaded ones.
  Preloaded().count = 0;
  if (requestId < 0) return LoadFromFiles(base.c_str(), dir.c_str());
  return SkeletonLoad_Start(base.c_str(), dir.c_str(), requestId);
}

bool CSkeletonSprite::LoadFromFiles(const char* baseName, const char* directory) {
  const std::string stem = std::string(directory) + baseName;
  uint32_t atlasSize = 0, jsonSize = 0;
  uint8_t* atlasText = ReadFirst(stem + ".atlas", &atlasSize);
  uint8_t* jsonText = ReadFirst(stem + ".json", &jsonSize);
  // Both texts are needed before anything is read, since the JSON is resolved against the atlas.
  // If the JSON then fails, the atlas stays with the sprite and data stays null, which makes the
  // result false.
  if (atlasText && jsonText) {
    atlas = skel::Atlas::Read(reinterpret_cast<const char*>(atlasText), atlasSize, directory, nullptr, &readerError);
    if (atlas) {
      if (!atlas->regions.empty()) {
        const skel::AtlasRegion& r = *atlas->regions[0];
        Print("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
      }
      if (!atlas->pages.empty()) {
        const skel::AtlasPage& pg = *atlas->pages[0];
        Print("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width, pg.height);
      }
      hasReader = true;
      data = skel::ReadSkeletonJson(reinterpret_cast<const char*>(jsonText), jsonSize, atlas, 1.0f, &readerError);
      if (data) {
        if (data->defaultSkin) Print("Default skin name: %s\n", data->defaultSkin->name.c_str());
      } else {
        Print("Error: %s\n", readerError.c_str());
      }
    } else {
      Print("Error: %s\n", readerError.c_str());
    }
  }
  if (atlasText) MemoryManager::Free(atlasText);
  if (jsonText) MemoryManager::Free(jsonText);
  return data != nullptr;
}

// --- requests -----------------------------------------------------------------------------------------

struct SkeletonLoadRequest {
  int32_t id = 0;
  bool decode = false;
  bool prefetch = false;
  bool abandoned = false;   // cancelled while pages decode: the last decode frees it
  bool decodeFailed = false;
  int32_t decoding = 0;     // page decodes still running (under the registry's lock)
  CSkeletonSprite* sprite = nullptr;  // owned until the request finishes
  std::string directory;
  uint8_t* atlasText = nullptr;
  uint32_t atlasSize = 0;
  uint8_t* jsonText = nullptr;
  uint32_t jsonSize = 0;
  // pagePaths and pages are filled together in atlas order; pageData, pageSize and the decoded
  // vectors use the same index.
  std::vector<std::string> pagePaths;
  std::vector<skel::AtlasPage*> pages;
  std::atomic<int32_t> pageCount{0};
  std::vector<uint8_t*> pageData;
  std::vector<uint32_t> pageSize;
  std::vector<uint8_t*> pagePixels;  // decoded, kept only for prefetch (Image_Free)
  std::vector<int32_t> pageWidth, pageHeight;
  // File reads still to come in the current phase: first the two texts, later the pages. Whoever
  // brings it to 0 starts the next job.
  std::atomic<int32_t> pending{0};
  // Normal course: 0 texts awaited, 2 parsed, 3 pages being read, 4 pages read and to be decoded,
  // 5 decoding, 6 ready for textures, 7 done. Without decoding, 3 leads straight to 6. Failures:
  // 12 no sprite left, 13 a text missing, 14 a decode not started, 15 parse or textures failed.
  std::atomic<int32_t> state{0};

  // File buffers and decoded pixels come from different allocators, so each kind has its own
  // release call. The sprite goes too, unless SkeletonLoad_TakeSprite has moved it out.
  ~SkeletonLoadRequest() {
    if (atlasText) MemoryManager::Free(atlasText);
    if (jsonText) MemoryManager::Free(jsonText);
    for (uint8_t* d : pageData)
      if (d) MemoryManager::Free(d);
    for (uint8_t* p : pagePixels) Image_Free(p);
    delete sprite;
  }
};

namespace {

struct Registry {
  // Recursive because functions that hold it call each other, as ImageStep does with Process, and
  // because read callbacks are also called directly from inside the lock.
  std::recursive_mutex lock;
  std::map<int32_t, std::unique_ptr<SkeletonLoadRequest>> requests;
  int32_t nextId = 1;
};
Registry& R() {
  static Registry r;
  return r;
}

// Abandoned requests only wait for their decodes: they are gone for everyone else.
SkeletonLoadRequest* FindLocked(int32_t id, bool withAbandoned = false) {
  // The lock must be held by the caller for as long as the pointer is used, since a cancel on
  // another thread may erase the request.
  auto it = R().requests.find(id);
  if (it == R().requests.end() || (it->second->abandoned && !withAbandoned)) return nullptr;
  return it->second.get();
}

struct JobPack {
  void (*fn)(int32_t);
  int32_t id;
};

void RunPacked(void* data) {
  auto* p = static_cast<JobPack*>(data);
  p->fn(p->id);
  delete p;
}

// Jobs get the id, not a pointer, so one that runs after a cancel finds nothing and ends. If the
// job manager is absent or refuses, a detached thread runs the step, so the request still moves
// on. RunPacked frees the pack.
void RunJob(void (*fn)(int32_t), int32_t id) {
  JobManager* jobs = JobManager_Get();
  auto* pack = new JobPack{fn, id};
  if (jobs && jobs->IsInitialised() && jobs->AddJob(&RunPacked, pack) >= 0) return;
  std::thread(&RunPacked, pack).detach();
}

struct PageRead {
  int32_t id;
  int32_t page;
};

// One read done: the last one of the two texts starts the parse.
void TextDone(SkeletonLoadRequest* r) {
  // fetch_sub returns the value from before: of two reads the first sees 2 and the second sees 1,
  // so one of them alone starts the job, whatever their order.
  if (r->pending.fetch_sub(1) == 1) RunJob(&SkeletonLoad_ParseJob, r->id);
}

void PageDone(SkeletonLoadRequest* r) {
  if (r->pending.fetch_sub(1) == 1) RunJob(&SkeletonLoad_WaitPageFilesJob, r->id);
}

}  // namespace

// The request takes ownership of the sprite, and erasing the request deletes it unless it was
// taken out first.
int32_t SkeletonLoad_CreateRequest(CSkeletonSprite* sprite, bool decode, bool prefetch) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  auto r = std::make_unique<SkeletonLoadRequest>();
  r->id = R().nextId++;
  r->sprite = sprite;
  r->decode = decode;
  r->prefetch = prefetch;
  const int32_t id = r->id;
  R().requests[id] = std::move(r);
  return id;
}

// File reads under way need no waiting: their callbacks look up the id, find nothing and free
// their own buffer.
void SkeletonLoad_Cancel(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return;
  // Decode jobs read the page bytes: the last of them frees the request.
  if (r->decoding > 0) r->abandoned = true;
  else R().requests.erase(id);
}

int32_t SkeletonLoad_State(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  return r ? r->state.load() : -1;
}

// Ownership passes to the caller. A second call returns null, and the request no longer deletes
// the sprite.
CSkeletonSprite* SkeletonLoad_TakeSprite(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return nullptr;
  CSkeletonSprite* s = r->sprite;
  r->sprite = nullptr;
  return s;
}

// Takes no lock itself, as SkeletonLoad_ParseJob holds it throughout the atlas read. Path and page
// must be added together to keep their indexes equal.
void SkeletonLoad_RecordPage(SkeletonLoadRequest* r, skel::AtlasPage* page, const char* path) {
  r->pagePaths.emplace_back(path ? path : "");
  r->pages.push_back(page);
  r->pageCount.fetch_add(1);
}

bool SkeletonLoad_Start(const char* baseName, const char* directory, int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return false;
  r->directory = directory ? directory : "";
  const std::string stem = r->directory + (baseName ? baseName : "");
  const std::string names[2] = {stem + ".atlas", stem + ".json"};
  bool save[2], bundle[2];
  for (int k = 0; k < 2; ++k) {
    save[k] = LoadSave_SaveFileExists(names[k].c_str());
    bundle[k] = !save[k] && LoadSave_BundleFileExists(names[k].c_str());
  }
  // A missing file fails the request at once instead of waiting on the other.
  if (!(save[0] || bundle[0]) || !(save[1] || bundle[1])) {
    r->state = 13;
    return true;
  }
  // Set to the full 2 before the first read, because a callback can run inside the loop below and
  // count down at once.
  r->pending = 2;
  LoadSaveReadCallback callbacks[2] = {&SkeletonLoad_OnAtlasRead, &SkeletonLoad_OnJsonRead};
  for (int k = 0; k < 2; ++k) {
    // The id travels as the pointer value, so a late callback can't reach a request that is
    // already gone.
    void* user = reinterpret_cast<void*>(intptr_t(id));
    // Save files are read right here and handed to the same callback as the asynchronous bundle
    // reads, so both ways count down alike.
    if (save[k]) {
      uint32_t size = 0;
      uint8_t* d = LoadSave_ReadSaveFile(names[k].c_str(), &size);
      callbacks[k](d, size, user);
    } else if (!LoadSave_ReadFileAsync(names[k].c_str(), callbacks[k], user)) {
      // A read that couldn't be started is reported as an empty one; otherwise pending would never
      // reach 0 and the request would stay in state 0.
      callbacks[k](nullptr, 0, user);
    }
  }
  return true;
}

namespace {
void OnTextRead(uint8_t* data, uint32_t size, void* user, bool isAtlas) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(int32_t(intptr_t(user)));
  if (!r) {
    if (data) MemoryManager::Free(data);
    return;
  }
  // The request takes over a non-empty buffer, and an empty one is freed and treated like a
  // missing file. Either way the read is counted, and the parse job then sets state 13 for the
  // absent text.
  if (data && size >= 1) {
    uint8_t*& slot = isAtlas ? r->atlasText : r->jsonText;
    if (slot) MemoryManager::Free(slot);
    slot = data;
    (isAtlas ? r->atlasSize : r->jsonSize) = size;
  } else if (data) {
    MemoryManager::Free(data);
  }
  TextDone(r);
}
}  // namespace

void SkeletonLoad_OnAtlasRead(uint8_t* data, uint32_t size, void* user) { OnTextRead(data, size, user, true); }
void SkeletonLoad_OnJsonRead(uint8_t* data, uint32_t size, void* user) { OnTextRead(data, size, user, false); }

// Holds the registry lock for the whole parse, so other calls on requests wait until it is done.
// State 2 leaves the page reads to the next SkeletonLoad_Process.
void SkeletonLoad_ParseJob(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return;
  if (!r->atlasText || !r->jsonText) {
    r->state = 13;
    return;
  }
  if (!r->sprite) {
    r->state = 12;
    return;
  }
  CSkeletonSprite* s = r->sprite;
  // Passing the request has the atlas record its pages there. SkeletonLoad_CreatePageTextures
  // later expects it as the atlas's rendererObject.
  s->atlas = skel::Atlas::Read(reinterpret_cast<const char*>(r->atlasText), r->atlasSize, r->directory.c_str(), r,
                               &s->readerError);
  if (s->atlas) {
    s->hasReader = true;
    s->data = skel::ReadSkeletonJson(reinterpret_cast<const char*>(r->jsonText), r->jsonSize, s->atlas, 1.0f,
                                     &s->readerError);
  }
  if (s->data) {
    r->state = 2;
  } else {
    Print("Error: %s\n", s->readerError.c_str());
    r->state = 15;
  }
}

void SkeletonLoad_OnPageFileRead(uint8_t* data, uint32_t size, void* user) {
  auto* pr = static_cast<PageRead*>(user);
  // Copied and freed first, so that the early return below doesn't leak the record.
  const PageRead p = *pr;
  delete pr;
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(p.id);
  if (!r || p.page < 0 || size_t(p.page) >= r->pageData.size()) {
    if (data) MemoryManager::Free(data);
    return;
  }
  if (data && size >= 1) {
    r->pageData[size_t(p.page)] = data;
    r->pageSize[size_t(p.page)] = size;
  } else if (data) {
    MemoryManager::Free(data);
  }
  // A failed read counts as well; its page keeps null data and ends up with texture id -1.
  PageDone(r);
}

// Doesn't wait: it is started once no page read is outstanding, or at once for an atlas without
// pages, and merely chooses the next state.
void SkeletonLoad_WaitPageFilesJob(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return;
  r->state = r->decode ? 4 : 6;
}

void SkeletonLoad_PagesDecodedJob(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  if (SkeletonLoadRequest* r = FindLocked(id)) r->state = 6;
}

namespace {

// One page decode fewer; the last one moves the request on (or frees an abandoned one).
void PageDecodeDone(SkeletonLoadRequest* r) {
  // May erase the request, so callers must not touch it after this call.
  if (--r->decoding > 0) return;
  if (r->abandoned) R().requests.erase(r->id);
  else r->state = r->decodeFailed ? 14 : 6;
}

void OnPageDecoded(uint8_t* pixels, int width, int height, uint64_t user) {
  // The id sits in the upper 32 bits and the page in the lower: request 3, page 2 arrives as
  // 0x0000000300000002.
  const int32_t id = int32_t(uint32_t(user >> 32));
  const size_t page = size_t(uint32_t(user));
  std::lock_guard<std::recursive_mutex> g(R().lock);
  // Abandoned requests must be found here, since the count has to reach 0 before they can be
  // freed.
  SkeletonLoadRequest* r = FindLocked(id, true);
  if (!r) {
    Image_Free(pixels);
    return;
  }
  // Pixels are kept for a live prefetch request and released in the other cases.
  if (pixels && r->prefetch && !r->abandoned && page < r->pagePixels.size()) {
    Image_Free(r->pagePixels[page]);
    r->pagePixels[page] = pixels;
    r->pageWidth[page] = width;
    r->pageHeight[page] = height;
  } else {
    Image_Free(pixels);
  }
  PageDecodeDone(r);
}

using DecodeSubmit = bool (*)(const void*, size_t, ImageDecodeCallback, uint64_t, int64_t);

// The decoder for a page's first bytes; null for bytes no decoder reads.
DecodeSubmit PickDecoder(const uint8_t* d, uint32_t n) {
  // The type is told by the leading bytes, not by the file name. The length is tested first, so
  // that a short file isn't read past its end.
  if (n >= 4 && d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0) return &ImageJob_SubmitPNG;
  if (n >= 4 && (std::memcmp(d, "fioq", 4) == 0 || std::memcmp(d, "2zoq", 4) == 0)) return &ImageJob_SubmitQoi;
  if (n >= 4 && std::memcmp(d, "GIF8", 4) == 0) return &ImageJob_SubmitGIF;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return &ImageJob_SubmitJPEG;
  return nullptr;
}

// State 4: one image job per page with bytes; the last to finish moves the request to 6.
void StartPageDecodes(SkeletonLoadRequest* r) {
  // Left state 4 at once, so that another poll doesn't queue the same pages again.
  r->state = 5;
  r->pagePixels.assign(r->pageData.size(), nullptr);
  r->pageWidth.assign(r->pageData.size(), 0);
  r->pageHeight.assign(r->pageData.size(), 0);
  r->decoding = 1;  // held until every job is queued
  for (size_t i = 0; i < r->pageData.size(); ++i) {
    const uint8_t* d = r->pageData[i];
    const DecodeSubmit submit = d ? PickDecoder(d, r->pageSize[i]) : nullptr;
    // Bytes no decoder reads leave the page without a texture, as a missing page does.
    if (!submit) continue;
    // Counted before submitting, so the count already includes the job when it ends; a refused job
    // is taken off again and makes the request end in 14.
    ++r->decoding;
    const uint64_t user = (uint64_t(uint32_t(r->id)) << 32) | uint32_t(i);
    if (!submit(d, r->pageSize[i], &OnPageDecoded, user, -1)) {
      --r->decoding;
      r->decodeFailed = true;
    }
  }
  // Gives back the count held during the loop. If no job was queued, this is what moves the
  // request to 6 or 14; with three jobs still running the count goes from 4 to 3 and the last of
  // them does it.
  PageDecodeDone(r);
}

}  // namespace

bool SkeletonLoad_CreatePageTextures(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  // The atlas points at the request until its textures exist. Clearing that link at the end makes
  // a second call fail here instead of creating them twice.
  if (!r || !r->sprite || !r->sprite->atlas || r->sprite->atlas->rendererObject != r) return false;
  for (size_t i = 0; i < r->pages.size(); ++i) {
    // A page without bytes gets a record too, with texture id -1.
    auto* rec = new SpinePageTexture();
    rec->textureId = i < r->pageData.size() && r->pageData[i] ? Texture_CreateFromImage(r->pageData[i], r->pageSize[i])
                                                              : -1;
    r->pages[i]->rendererObject = rec;
    // Prefetch: the decoded pixels fill the device resources now, not at the first draw.
    uint8_t* pixels = i < r->pagePixels.size() ? r->pagePixels[i] : nullptr;
    if (pixels && rec->textureId >= 0) {
      if (TextureEntry* e = Texture_Entry(rec->textureId); e && e->device)
        Graphics_PrepareTexture(e->device, true, 0, pixels, r->pageWidth[i], r->pageHeight[i]);
    }
    if (pixels) {
      Image_Free(pixels);
      // Cleared so that the request's destructor doesn't free the same pixels again.
      r->pagePixels[i] = nullptr;
    }
  }
  r->sprite->atlas->rendererObject = nullptr;
  return true;
}

// Takes one step in states 2, 4 and 6, which wait for the caller; the states between are moved on
// by jobs and callbacks. Returns the state after the step, or -1 for an unknown id.
int32_t SkeletonLoad_Process(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return -1;
  switch (r->state.load()) {
    case 2: {
      const int32_t n = r->pageCount.load();
      // The vectors get their size before any read starts, because the callback drops data for a
      // page beyond their end.
      r->pageData.assign(size_t(n), nullptr);
      r->pageSize.assign(size_t(n), 0);
      r->state = 3;
      if (n == 0) {
        RunJob(&SkeletonLoad_WaitPageFilesJob, id);
        break;
      }
      // Set for all pages at once: save files and failures call the callback inside the loop, and
      // counting up page by page would reach 0 too early.
      r->pending = n;
      for (int32_t i = 0; i < n; ++i) {
        const std::string& name = r->pagePaths[size_t(i)];
        auto* user = new PageRead{id, i};
        if (LoadSave_SaveFileExists(name.c_str())) {
          uint32_t size = 0;
          uint8_t* d = LoadSave_ReadSaveFile(name.c_str(), &size);
          SkeletonLoad_OnPageFileRead(d, size, user);
        } else if (!LoadSave_BundleFileExists(name.c_str()) ||
                   !LoadSave_ReadFileAsync(name.c_str(), &SkeletonLoad_OnPageFileRead, user)) {
          SkeletonLoad_OnPageFileRead(nullptr, 0, user);
        }
      }
      break;
    }
    case 4:
      StartPageDecodes(r);
      break;
    case 6:
      r->state = SkeletonLoad_CreatePageTextures(id) ? 7 : 15;
      break;
    default:
      break;
  }
  return r->state.load();
}

// Returns an id even if the files are missing; that shows at the first SkeletonLoad_ImageStep as
// kImageNoData. The request owns the sprite until SkeletonLoad_Finish.
int32_t SkeletonLoad_StartFile(const char* path, bool prefetch) {
  auto* sprite = new CSkeletonSprite();
  const int32_t id = SkeletonLoad_CreateRequest(sprite, true, prefetch);
  // The reads may finish on other threads at once: they only touch the request, found by its id.
  std::lock_guard<std::recursive_mutex> g(R().lock);
  sprite->Load(path, id);
  return id;
}

int32_t SkeletonLoad_ImageStep(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  int32_t state = SkeletonLoad_State(id);
  // State 6 is left alone on purpose: it is returned as the sign to call SkeletonLoad_Finish,
  // where the textures are made.
  if (state == 2 || state == 4) state = SkeletonLoad_Process(id);
  switch (state) {
    case 0:
      return kImageWaiting;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return state;
    case 13:
      return kImageNoData;  // a text file is missing
    case 14:
      return kImageDecodeFailed;
    case 15:
      return kImageSkeletonIncomplete;
    default:
      // Covers state 12, state 7 after finishing, and the -1 of an unknown or cancelled id.
      return kImageNoData;
  }
}

// Gives null unless the request is in state 6 and its textures could be made. The sprite passes to
// the caller, but the request itself stays registered until SkeletonLoad_Cancel removes it.
CSkeletonSprite* SkeletonLoad_Finish(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  if (SkeletonLoad_State(id) != 6 || SkeletonLoad_Process(id) != 7) return nullptr;
  CSkeletonSprite* s = SkeletonLoad_TakeSprite(id);
  // The request no longer owns the sprite at this point, so an unusable one has to be deleted
  // here.
  if (s && !s->Usable()) {
    delete s;
    s = nullptr;
  }
  return s;
}
