// Skeleton sprites from an atlas file and a JSON file: at once, or step by step in a load request
// whose file reads and parse run on job threads. Each step that waits on several reads is started
// by the read that completes last, so a lost read can never leave a job polling forever.
#include <cstring>
#include <map>
#include <thread>

#include "core/job_manager.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "gfx/texture_table.h"
#include "skeleton/skeleton_internal.h"
#include "skeleton/skeleton_load.h"

using namespace skeleton_detail;

namespace {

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
  const size_t end = dot == std::string::npos || dot < start ? p.size() : dot;
  *directory = sep == std::string::npos ? "" : p.substr(0, sep + 1);
  *base = p.substr(start, end - start);
}

bool CSkeletonSprite::Load(const char* path, int32_t requestId) {
  delete data;
  data = nullptr;
  delete atlas;
  atlas = nullptr;
  hasReader = false;
  readerError.clear();
  std::string base, dir;
  Skeleton_SplitPath(path, &base, &dir);
  Preloaded().count = 0;
  if (requestId < 0) return LoadFromFiles(base.c_str(), dir.c_str());
  return SkeletonLoad_Start(base.c_str(), dir.c_str(), requestId);
}

bool CSkeletonSprite::LoadFromFiles(const char* baseName, const char* directory) {
  const std::string stem = std::string(directory) + baseName;
  uint32_t atlasSize = 0, jsonSize = 0;
  uint8_t* atlasText = ReadFirst(stem + ".atlas", &atlasSize);
  uint8_t* jsonText = ReadFirst(stem + ".json", &jsonSize);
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
  CSkeletonSprite* sprite = nullptr;  // owned until the request finishes
  std::string directory;
  uint8_t* atlasText = nullptr;
  uint32_t atlasSize = 0;
  uint8_t* jsonText = nullptr;
  uint32_t jsonSize = 0;
  std::vector<std::string> pagePaths;
  std::vector<skel::AtlasPage*> pages;
  std::atomic<int32_t> pageCount{0};
  std::vector<uint8_t*> pageData;
  std::vector<uint32_t> pageSize;
  std::atomic<int32_t> pending{0};
  std::atomic<int32_t> state{0};

  ~SkeletonLoadRequest() {
    if (atlasText) MemoryManager::Free(atlasText);
    if (jsonText) MemoryManager::Free(jsonText);
    for (uint8_t* d : pageData)
      if (d) MemoryManager::Free(d);
    delete sprite;
  }
};

namespace {

struct Registry {
  std::recursive_mutex lock;
  std::map<int32_t, std::unique_ptr<SkeletonLoadRequest>> requests;
  int32_t nextId = 1;
};
Registry& R() {
  static Registry r;
  return r;
}

SkeletonLoadRequest* FindLocked(int32_t id) {
  auto it = R().requests.find(id);
  return it == R().requests.end() ? nullptr : it->second.get();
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
  if (r->pending.fetch_sub(1) == 1) RunJob(&SkeletonLoad_ParseJob, r->id);
}

void PageDone(SkeletonLoadRequest* r) {
  if (r->pending.fetch_sub(1) == 1) RunJob(&SkeletonLoad_WaitPageFilesJob, r->id);
}

}  // namespace

int32_t SkeletonLoad_CreateRequest(CSkeletonSprite* sprite, bool decode) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  auto r = std::make_unique<SkeletonLoadRequest>();
  r->id = R().nextId++;
  r->sprite = sprite;
  r->decode = decode;
  const int32_t id = r->id;
  R().requests[id] = std::move(r);
  return id;
}

void SkeletonLoad_Cancel(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  R().requests.erase(id);
}

int32_t SkeletonLoad_State(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  return r ? r->state.load() : -1;
}

CSkeletonSprite* SkeletonLoad_TakeSprite(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return nullptr;
  CSkeletonSprite* s = r->sprite;
  r->sprite = nullptr;
  return s;
}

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
  r->pending = 2;
  LoadSaveReadCallback callbacks[2] = {&SkeletonLoad_OnAtlasRead, &SkeletonLoad_OnJsonRead};
  for (int k = 0; k < 2; ++k) {
    void* user = reinterpret_cast<void*>(intptr_t(id));
    if (save[k]) {
      uint32_t size = 0;
      uint8_t* d = LoadSave_ReadSaveFile(names[k].c_str(), &size);
      callbacks[k](d, size, user);
    } else if (!LoadSave_ReadFileAsync(names[k].c_str(), callbacks[k], user)) {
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
    r->state = 13;
  }
}

void SkeletonLoad_OnPageFileRead(uint8_t* data, uint32_t size, void* user) {
  auto* pr = static_cast<PageRead*>(user);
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
  PageDone(r);
}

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

bool SkeletonLoad_CreatePageTextures(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r || !r->sprite || !r->sprite->atlas || r->sprite->atlas->rendererObject != r) return false;
  for (size_t i = 0; i < r->pages.size(); ++i) {
    auto* rec = new SpinePageTexture();
    rec->textureId = i < r->pageData.size() && r->pageData[i] ? Texture_CreateFromImage(r->pageData[i], r->pageSize[i])
                                                              : -1;
    r->pages[i]->rendererObject = rec;
  }
  r->sprite->atlas->rendererObject = nullptr;
  return true;
}

int32_t SkeletonLoad_Process(int32_t id) {
  std::lock_guard<std::recursive_mutex> g(R().lock);
  SkeletonLoadRequest* r = FindLocked(id);
  if (!r) return -1;
  switch (r->state.load()) {
    case 2: {
      const int32_t n = r->pageCount.load();
      r->pageData.assign(size_t(n), nullptr);
      r->pageSize.assign(size_t(n), 0);
      r->state = 3;
      if (n == 0) {
        RunJob(&SkeletonLoad_WaitPageFilesJob, id);
        break;
      }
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
      // The texture creation decodes each page itself.
      r->state = 5;
      RunJob(&SkeletonLoad_PagesDecodedJob, id);
      break;
    case 6:
      r->state = SkeletonLoad_CreatePageTextures(id) ? 7 : 15;
      break;
    default:
      break;
  }
  return r->state.load();
}
