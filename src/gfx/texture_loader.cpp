// The texture load manager's request lists and state machines.
#include "gfx/texture_loader.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/device/batch.h"
#include "gfx/device/textures.h"
#include "gfx/image_requests.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "platform/os/sync.h"
#include "image/image.h"

namespace {

// Loads texture pages from external files through two kinds of request: one per page, and one per
// group that waits for its pages. A group request creates the page requests; each of these walks
// the State values from file read through decoding to a device texture and refreshes its group's
// flags as it ends, which is what the group request watches. Asynchronous requests sit in the
// manager's lists and move on with TextureLoader_Update, while synchronous ones are stepped to
// their end by the caller and never enter the lists. The manager's lock is held while requests are
// stepped.
enum State : int32_t {
  kNew = 0, kStart, kReading, kChoose, kDecoding, kMainDecode, kDecoded, kFetch, kDone, kCancelled,
  kFinished, kInvalid, kMissing, kDecodeFailed, kFailed
};

struct TextureFileRequest {
  int32_t id = 0;
  int32_t textureId = -1;
  uint8_t fetch = 1;
  std::string fileName;
  // Filled by the worker callbacks or by StepTexture, and owned by the request until MakeDevice
  // takes it. A decode job reads these bytes, so they must stay in place while the state is
  // kDecoding.
  std::atomic<uint8_t*> data{nullptr};
  std::atomic<uint32_t> dataSize{0};
  std::atomic<uint8_t*> pixels{nullptr};
  std::atomic<int32_t> pixelWidth{0}, pixelHeight{0};
  int32_t imageKind = -1;
  std::atomic<int32_t> state{kNew};
  std::atomic<uint8_t> cancelled{0};
  bool result = false;

  // Releases what was never used. MakeDevice swaps both pointers to null when it takes them, so a
  // buffer already handed on is not freed again here.
  ~TextureFileRequest() {
    MemoryManager::Free(data.exchange(nullptr));
    Image_Free(pixels.exchange(nullptr));
  }
};

// State 0 creates the page requests, 1 waits for the group's flags, 2 is complete, 3 cancelled, 5
// a group that does not exist and 6 a page error. All of these lead to 4, which
// TextureLoader_Update removes.
struct GroupLoadRequest {
  int32_t id = 0;
  int32_t groupIndex = -1;
  uint8_t fetch = 1;
  int32_t state = 0;
  std::atomic<uint8_t> cancelled{0};
  bool result = false;
};

struct Manager {
  // Recursive because locked functions call each other: TextureLoader_RequestTexture holds it
  // while TextureLoader_PendingTextureRequest takes it again.
  os::RecursiveMutex lock;
  // Held by pointer so that a request keeps its address when the vector grows; ProcessTexture goes
  // on using the raw pointer after the push.
  std::vector<std::unique_ptr<TextureFileRequest>> textures;
  std::vector<std::unique_ptr<GroupLoadRequest>> groups;
  bool implicitLoading = true;
  bool debugMode = false;
  bool async = true;
  int32_t fallbackSprite = -1;
  int32_t nextTextureId = 0, nextGroupId = 0;
};

Manager& M() {
  static Manager manager;
  return manager;
}

struct Locked {
  Locked() { M().lock.Lock(); }
  ~Locked() { M().lock.Unlock(); }
};

// Wraps from INT32_MAX to 0, so an id is never negative and -1 stays free to mean "no request".
int32_t NextId(int32_t* counter) {
  const int32_t id = *counter;
  *counter = id == INT32_MAX ? 0 : id + 1;
  return id;
}

TextureEntry* LiveEntry(int32_t textureId) {
  TextureEntry* e = Texture_Entry(textureId);
  return e && e->inUse ? e : nullptr;
}

bool Resident(const TextureEntry* e) { return e->device && !e->shared; }

// Directory "tex", name "ui", extension ".png" and file index 2 give "tex/ui_2.png", or "ui_2.png"
// without a directory. An entry without a group is named by its page index instead. Names longer
// than 259 characters are cut.
std::string PageFileName(const TextureEntry* e) {
  char name[260];
  const TextureGroup* g = TextureGroup_Get(e->groupIndex);
  if (g && !g->directory.empty())
    snprintf(name, sizeof name, "%s/%s_%d%s", g->directory.c_str(), g->name.c_str(), int(e->groupFileIndex),
             g->extension.c_str());
  else if (g)
    snprintf(name, sizeof name, "%s_%d%s", g->name.c_str(), int(e->groupFileIndex), g->extension.c_str());
  else
    snprintf(name, sizeof name, "texture_%d.rktex", int(e->pageIndex));
  return name;
}

// Worker callbacks: find the request under the lock and store only into it.
void OnTextureFileRead(uint8_t* data, uint32_t size, void* user) {
  // The id travels through the read instead of a pointer, since the request may have been erased
  // by the time the file arrives.
  const int32_t id = int32_t(reinterpret_cast<intptr_t>(user));
  Locked hold;
  for (auto& r : M().textures)
    if (r->id == id && r->state.load() == kReading) {
      if (!data || size == 0) {
        MemoryManager::Free(data);
        r->state.store(kMissing);
        return;
      }
      r->data.store(data);
      r->dataSize.store(size);
      // Without fetch the decode job is skipped, and the device texture is made straight from the
      // file's bytes.
      r->state.store(r->fetch ? kChoose : kMainDecode);
      return;
    }
  MemoryManager::Free(data);  // the request went away meanwhile
}

void OnTextureDecoded(uint8_t* pixels, int width, int height, uint64_t user) {
  const int32_t id = int32_t(user);
  Locked hold;
  for (auto& r : M().textures)
    if (r->id == id && r->state.load() == kDecoding) {
      if (!pixels) {
        r->state.store(kDecodeFailed);
        return;
      }
      r->pixelWidth.store(width);
      r->pixelHeight.store(height);
      r->pixels.store(pixels);
      // Stored last: kDecoded tells StepTexture that the size and pixels are in place.
      r->state.store(kDecoded);
      return;
    }
  Image_Free(pixels);
}

// For the main thread only, since it writes to the table entry. The group's flags follow on the
// next step, when kMissing is handled.
void FailRead(TextureFileRequest* r) {
  if (TextureEntry* e = LiveEntry(r->textureId)) e->loadError = -1;
  r->state.store(kMissing);
}

// Stores the device texture made from the request's decoded pixels (rgba8) or, without them, from
// its bytes into its entry.
bool MakeDevice(TextureFileRequest* r, TextureEntry* e) {
  // From here both buffers belong to this function, and each path below must free them or hand
  // them on.
  uint8_t* data = r->data.exchange(nullptr);
  uint8_t* pixels = r->pixels.exchange(nullptr);
  const uint32_t size = r->dataSize.load();
  if (Graphics_GetTextureDebugMessages() > 0)
    CORE_LOG("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), int(size), size);
  GRTexture* device = nullptr;
  if (pixels) {
    const int w = r->pixelWidth.load(), h = r->pixelHeight.load();
    device = Graphics_CreateTexture(w, h, 1, 0, 6);
    if (device && !Graphics::CopySurface(device, w, h, pixels, uint64_t(w) * uint64_t(h) * 4, 6)) {
      Graphics_FreeTexture(device);
      device = nullptr;
    }
    Image_Free(pixels);
    // The device was filled from the pixels, so the file's bytes are not needed by it.
    MemoryManager::Free(data);
  } else {
    TextureImageInfo info{};
    if (Texture_BlobReadable(data, size)) device = Graphics_CreateTextureFromImage(data, size, &info, true);
    if (!device) MemoryManager::Free(data);  // else the record keeps the bytes
  }
  if (!device) {
    e->loadError = -1;
    return false;
  }
  device->textureId = r->textureId;
  // Overwrites a lent fallback pointer without freeing it, since that device belongs to the
  // lender. Clearing shared and loadError makes the entry count as resident and healthy in
  // TextureGroup_RefreshStatus.
  e->device = device;
  e->shared = 0;
  e->loadError = 0;
  e->width = e->deviceWidth = uint16_t(device->width);
  e->height = e->deviceHeight = uint16_t(device->height);
  e->texelWidth = device->width > 0 ? 1.0f / float(device->width) : 1.0f;
  e->texelHeight = device->height > 0 ? 1.0f / float(device->height) : 1.0f;
  return true;
}

// One step (async) or every step (sync) of a texture request; answers the result so far.
bool StepTexture(TextureFileRequest* r, bool async) {
  // A break leaves only the switch. The test at the bottom then ends an asynchronous call after
  // one state, while a synchronous one goes round until kFinished.
  for (;;) {
    const int32_t state = r->state.load();
    // Looked up afresh for each state, because the texture may have been freed between two steps.
    TextureEntry* e = LiveEntry(r->textureId);
    // Shortcut for a page that another request has loaded meanwhile: no second read or decode,
    // only the upload if this request asked for it.
    auto residentNext = [&] { r->state.store(r->fetch ? kFetch : kDone); };
    switch (state) {
      case kNew:
        r->state.store(e ? kStart : kInvalid);
        break;
      case kStart: {
        if (r->cancelled.load()) { r->state.store(kCancelled); break; }
        if (!e) { r->state.store(kInvalid); break; }
        if (Resident(e)) { residentNext(); break; }
        r->fileName = PageFileName(e);
        char path[4096];
        uint8_t* data = nullptr;
        uint32_t size = 0;
        bool read = false;
        // A file in the save area takes precedence and is read on the spot, even for an
        // asynchronous request.
        if (LoadSave_GetSaveFileName(path, sizeof path, r->fileName.c_str()) == 0 && path[0] &&
            LoadSave_FileExists(path)) {
          data = LoadSave_ReadFile(path, &size);
          read = true;
        } else if (!async) {
          if (LoadSave_GetBundleFileName(path, sizeof path, r->fileName.c_str()) == 0 && path[0])
            data = LoadSave_ReadFile(path, &size);
          // Set even when no bundle path was found, so the null data below ends in FailRead.
          read = true;
        } else {
          // Set before the read starts, because the callback drops the bytes for a request in any
          // other state. If the read cannot be started, FailRead replaces the state.
          r->state.store(kReading);
          if (!LoadSave_ReadFileAsync(r->fileName.c_str(), &OnTextureFileRead,
                                      reinterpret_cast<void*>(intptr_t(r->id))))
            FailRead(r);
        }
        if (read) {
          if (!data || size == 0) {
            MemoryManager::Free(data);
            FailRead(r);
          } else {
            r->data.store(data);
            r->dataSize.store(size);
            // Only asynchronous requests may use a decode job: a synchronous one is not in the
            // manager's list, so the callback would never find it.
            r->state.store(async && r->fetch ? kChoose : kMainDecode);
          }
        }
        break;
      }
      case kReading:
      case kDecoding:
        if (!async) continue;  // never reached synchronously
        return r->result;
      case kChoose: {
        if (r->cancelled.load()) { r->state.store(kCancelled); break; }
        if (!e) { r->state.store(kInvalid); break; }
        if (Resident(e)) { residentNext(); break; }
        const uint8_t* d = r->data.load();
        const uint32_t n = r->dataSize.load();
        if (!d || n == 0) { FailRead(r); break; }
        bool (*submit)(const void*, size_t, ImageDecodeCallback, uint64_t, int64_t) = nullptr;
        // The leading bytes choose the decoder, not the file's extension. A signature without a
        // job, such as the one for kind 5, and unknown data both fall through to kMainDecode.
        if (n >= 4 && memcmp(d, "\x89PNG", 4) == 0) r->imageKind = 1, submit = ImageJob_SubmitPNG;
        else if (n >= 4 && (memcmp(d, "fioq", 4) == 0 || memcmp(d, "2zoq", 4) == 0)) r->imageKind = 2, submit = ImageJob_SubmitQoi;
        else if (n >= 4 && memcmp(d, "GIF8", 4) == 0) r->imageKind = 3, submit = ImageJob_SubmitGIF;
        else if (n >= 3 && memcmp(d, "\xFF\xD8\xFF", 3) == 0) r->imageKind = 4, submit = ImageJob_SubmitJPEG;
        else if (n >= 4 && memcmp(d, "\x13\xAB\xA1\x5C", 4) == 0) r->imageKind = 5;
        // Set before the submit for the same reason as kReading. A job that is not accepted turns
        // the state into kMainDecode, so the page is still tried on this thread.
        r->state.store(kDecoding);
        if (!submit || !submit(d, n, &OnTextureDecoded, uint64_t(uint32_t(r->id)), -1)) r->state.store(kMainDecode);
        break;
      }
      case kMainDecode:
      case kDecoded: {
        if (r->cancelled.load()) { r->state.store(kCancelled); break; }
        if (!e) { r->state.store(kInvalid); break; }
        if (Resident(e)) { residentNext(); break; }
        if (!r->data.load()) { FailRead(r); break; }
        const bool decoded = state == kDecoded;
        if (!MakeDevice(r, e)) { r->state.store(kDecodeFailed); break; }
        // Decode jobs are given only to requests that fetch, so the upload can follow at once and
        // kFetch is skipped.
        if (decoded) {
          Graphics_PrepareTexture(e->device, true, 0, nullptr, 0, 0);  // resources from the pixels
          r->state.store(kDone);
        } else {
          residentNext();
        }
        break;
      }
      case kFetch:
        if (r->cancelled.load()) { r->state.store(kCancelled); break; }
        // If the page was freed meanwhile there is nothing to upload, and the request still ends
        // normally.
        if (e && Resident(e)) Graphics_PrepareTexture(e->device, true, 0, nullptr, 0, 0);
        r->state.store(kDone);
        break;
      case kDone:
      case kCancelled:
        // Refreshed before the request finishes, so that a waiting group request can see the new
        // flags. Cancelled requests pass here too and count as a success.
        if (e) TextureGroup_RefreshStatus(e->groupIndex);
        r->result = true;
        r->state.store(kFinished);
        break;
      case kInvalid:
      case kMissing:
      case kDecodeFailed:
      case kFailed:
        // Set here too for failures reported by a worker, which may not touch the entry: the
        // group must see the error, or its request would wait for the page for ever.
        if (e && state != kInvalid) e->loadError = -1;
        if (e) TextureGroup_RefreshStatus(e->groupIndex);
        r->result = false;
        r->state.store(kFinished);
        break;
      case kFinished:
      default:
        return r->result;
    }
    if (async) return r->result;
  }
}

bool ProcessTexture(std::unique_ptr<TextureFileRequest> r, bool async) {
  if (async) {
    // Taken before the move, which empties r. The first step runs at once; later ones come from
    // TextureLoader_Update.
    TextureFileRequest* raw = r.get();
    M().textures.push_back(std::move(r));
    return StepTexture(raw, true);
  }
  return StepTexture(r.get(), false);
}

std::unique_ptr<TextureFileRequest> NewTextureRequest(int32_t textureId, uint8_t fetch) {
  auto r = std::make_unique<TextureFileRequest>();
  r->id = NextId(&M().nextTextureId);
  r->textureId = textureId;
  r->fetch = fetch;
  return r;
}

bool StepGroup(GroupLoadRequest* r, bool async) {
  for (;;) {
    const TextureGroup* g = TextureGroup_Get(r->groupIndex);
    switch (r->state) {
      case 0:
        if (!g) { r->state = 5; break; }
        for (int32_t id : g->textureIds) {
          if (!Texture_Entry(id)) continue;
          // Pages that are resident already get a request too. It passes quickly through the
          // states and refreshes the group's flags at its end.
          ProcessTexture(NewTextureRequest(id, r->fetch), async);
        }
        r->state = 1;
        break;
      case 1:
        // The order matters: cancelling wins over an error, and an error over the loaded flags. A
        // request without fetch is content with loaded alone.
        if (r->cancelled.load()) r->state = 3;
        else if (!g) r->state = 5;
        else if (g->hasError) r->state = 6;
        else if (g->loaded && (!r->fetch || g->fetched)) r->state = 2;
        else if (!async) return false;  // a synchronous group whose pages did not all arrive
        else return r->result;
        break;
      case 2: case 3: r->result = true; r->state = 4; break;
      case 5: case 6: r->result = false; r->state = 4; break;
      default: return r->result;
    }
    if (async) return r->result;
  }
}

// Only sets flags. A request notices at its next check and leaves through kCancelled, so one that
// is being read or decoded keeps its buffers until the worker is done.
void CancelForGroup(int32_t groupIndex) {
  for (auto& g : M().groups)
    if (g->groupIndex == groupIndex) g->cancelled.store(1);
  const TextureGroup* group = TextureGroup_Get(groupIndex);
  if (!group) return;
  for (auto& t : M().textures)
    for (int32_t id : group->textureIds)
      if (t->textureId == id) t->cancelled.store(1);
}

}  // namespace

void TextureLoader_Lock() { M().lock.Lock(); }
void TextureLoader_Unlock() { M().lock.Unlock(); }

void TextureLoader_SetMode(bool explicitMode, bool debug, int32_t fallbackSprite) {
  M().implicitLoading = !explicitMode;
  M().debugMode = debug;
  M().fallbackSprite = fallbackSprite;
}
bool TextureLoader_ImplicitLoading() { return M().implicitLoading; }
int32_t TextureLoader_FallbackSprite() { return M().fallbackSprite; }
bool TextureLoader_DebugMode() { return M().debugMode; }
void TextureLoader_SetAsync(bool async) { M().async = async; }
bool TextureLoader_Async() { return M().async; }

int32_t TextureLoader_PendingTextureRequest(int32_t textureId) {
  Locked hold;
  // Counts only requests that fetch, so one made by a load without fetch does not keep
  // TextureLoader_RequestTexture from adding its own.
  for (auto& r : M().textures)
    if (r->textureId == textureId && r->fetch == 1) return r->id;
  return -1;
}

int32_t TextureLoader_PendingGroupRequest(int32_t groupIndex, int fetch) {
  Locked hold;
  for (auto& r : M().groups)
    if (r->groupIndex == groupIndex && (fetch == 0 || r->fetch == fetch)) return r->id;
  return -1;
}

void TextureLoader_RequestTexture(int32_t textureId, bool immediate) {
  Locked hold;
  if (TextureLoader_PendingTextureRequest(textureId) >= 0) return;
  // Either the immediate argument or the global setting being off makes the load finish inside
  // this call.
  ProcessTexture(NewTextureRequest(textureId, 1), !immediate && M().async);
}

void TextureLoader_RequestGroup(int32_t groupIndex, bool immediate) {
  Locked hold;
  if (TextureLoader_PendingGroupRequest(groupIndex, 1) >= 0) return;
  auto r = std::make_unique<GroupLoadRequest>();
  r->id = NextId(&M().nextGroupId);
  r->groupIndex = groupIndex;
  const bool async = !immediate && M().async;
  if (async) {
    GroupLoadRequest* raw = r.get();
    M().groups.push_back(std::move(r));
    StepGroup(raw, true);
  } else {
    StepGroup(r.get(), false);
  }
}

int TextureLoader_LoadGroup(int32_t index, bool fetch, bool async) {
  const TextureGroup* g = TextureGroup_Get(index);
  if (!g) {
    CORE_LOG("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", index);
    return 0;
  }
  // Default groups live in the data file, so after the message the answer is 1, as for a group
  // that is loaded already.
  if (g->type != 1) {
    CORE_LOG("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is "
             "of type Default\n",
             g->name.c_str());
    return 1;
  }
  if (g->loaded && (!fetch || g->fetched)) return 1;
  Locked hold;
  // Answers 0 although a load is under way. With fetch, only a pending request that fetches
  // counts; without it, any does.
  if (TextureLoader_PendingGroupRequest(index, fetch ? 1 : 0) >= 0) return 0;
  auto r = std::make_unique<GroupLoadRequest>();
  r->id = NextId(&M().nextGroupId);
  r->groupIndex = index;
  r->fetch = fetch ? 1 : 0;
  if (async) {
    GroupLoadRequest* raw = r.get();
    M().groups.push_back(std::move(r));
    StepGroup(raw, true);
    // Means that the request was queued, not that the pages are there.
    return 1;
  }
  StepGroup(r.get(), false);
  return g->loaded && (!fetch || g->fetched) ? 1 : 0;
}

int TextureLoader_LoadGroupByName(const char* name, bool fetch, bool async) {
  int32_t index = -1;
  if (!TextureGroup_FindByName(name, &index)) {
    CORE_LOG("TextureLoadManager::LoadGroup(): Texture group %s not found\n", name ? name : "");
    return 0;
  }
  return TextureLoader_LoadGroup(index, fetch, async);
}

bool TextureLoader_UnloadGroup(int32_t index) {
  const TextureGroup* g = TextureGroup_Get(index);
  if (!g) {
    CORE_LOG("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", index);
    return false;
  }
  if (g->type != 1) {
    CORE_LOG("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n", g->name.c_str());
    return false;
  }
  {
    Locked hold;
    // Cancelled before the textures are freed, or a pending request would load the pages again
    // afterwards.
    CancelForGroup(index);
  }
  Graphics_FlushBatch();
  // Entries that have a page index survive Texture_Free with their id, so the group's list stays
  // valid and it can be loaded again.
  for (int32_t id : g->textureIds) Texture_Free(id);
  TextureGroup_RefreshStatus(index);
  return true;
}

bool TextureLoader_UnloadGroupByName(const char* name) {
  int32_t index = -1;
  if (!TextureGroup_FindByName(name, &index)) {
    CORE_LOG("TextureLoadManager::UnloadGroup(): Texture group %s not found\n", name ? name : "");
    return false;
  }
  return TextureLoader_UnloadGroup(index);
}

void TextureLoader_Update() {
  Locked hold;
  Manager& m = M();
  // Pages are stepped before groups, so a group sees the flags of a page that finishes in this
  // same pass. It then moves from state 1 to 2 here, and from 2 to 4 in the next Update.
  for (size_t i = 0; i < m.textures.size(); ++i) StepTexture(m.textures[i].get(), true);
  // Removed after the loop, so no index shifts while requests are being stepped.
  std::erase_if(m.textures, [](const auto& r) { return r->state.load() == kFinished; });
  for (size_t i = 0; i < m.groups.size(); ++i) StepGroup(m.groups[i].get(), true);
  std::erase_if(m.groups, [](const auto& r) { return r->state == 4; });
  TextureLoader_UpdateImageRequests();
}

void TextureLoader_CancelAllRequests() {
  Locked hold;
  // Nothing is removed here; the lists empty over the following Updates.
  for (auto& r : M().textures) r->cancelled.store(1);
  for (auto& r : M().groups) r->cancelled.store(1);
  TextureLoader_CancelImageRequests();
}

void TextureLoader_CancelTexture(int32_t textureId) {
  Locked hold;
  bool any = false;
  for (auto& r : M().textures)
    if (r->textureId == textureId) {
      r->cancelled.store(1);
      any = true;
    }
  const TextureEntry* e = Texture_Entry(textureId);
  // Group requests are left alone when this texture had nothing pending.
  if (!any || !e || e->groupIndex < 0) return;
  for (auto& g : M().groups)
    if (g->groupIndex == e->groupIndex) g->cancelled.store(1);
}

void TextureLoader_CancelGroup(int32_t groupIndex) {
  Locked hold;
  CancelForGroup(groupIndex);
}

void TextureLoader_Shutdown() {
  Manager& m = M();
  TextureLoader_ShutdownImageRequests();
  // A decode job reads its request's bytes: wait (a bounded time) for jobs and reads in flight.
  for (int i = 0; i < 2500; ++i) {
    bool busy = false;
    {
      // The lock is released before each sleep, since the callbacks need it to move a request out
      // of kReading or kDecoding. With 2500 rounds of 2 ms the wait gives up after about five
      // seconds.
      Locked hold;
      for (auto& r : m.textures) busy |= r->state.load() == kReading || r->state.load() == kDecoding;
    }
    if (!busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Locked hold;
  // The id counters are deliberately absent from the resets: a callback that arrives late then
  // carries an id that new requests do not soon reuse, and its buffer is freed.
  m.textures.clear();
  m.groups.clear();
  m.implicitLoading = true;
  m.debugMode = false;
  m.async = true;
  m.fallbackSprite = -1;
}

TextureLoaderCounts TextureLoader_Counts() {
  Locked hold;
  return {int(M().textures.size()), int(M().groups.size())};
}
