// Sounds, groups and group 0's sample data from the data file, and the audio-group files read on
// a load request.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "audio/frontend/frontend_internal.h"
#include "core/bytes.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"

using namespace audio_frontend;

namespace {

constexpr uint32_t kTagAUDO = 0x4F445541;  // "AUDO" read little-endian
constexpr uint32_t kHeaderSize = 20;       // outer header, tag, length, entry count

using bytes::U32;

// Hands one read file to the library, or drops it (reported) when its layout is broken.
void ProcessGroupFile(AudioGroupFile* f) {
  if (!Audio_GroupFileIsValid(f->data, f->size)) {
    const uint32_t tag = f->size >= 12 ? U32(f->data + 8) : 0;
    const uint32_t length = f->size >= 16 ? U32(f->data + 12) : 0;
    OutputConsole()->Output("Format error loading %s, id=%08x, size=%08x\n", f->fileName.c_str(), tag, length);
    MemoryManager::Free(f->data);
    f->data = nullptr;
    return;
  }
  const uint32_t n = U32(f->data + 16);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = U32(f->data + kHeaderSize + 4ull * i);
    Audio_ReportError(RKAL_AudioSetData(f->groupId, int32_t(i), offset != 0 ? f->data + offset : nullptr));
  }
  if (Audio_ReportError(RKAL_GroupLoad(uint32_t(f->groupId), f->data)) != 0) {
    // The library did not take the image: nothing will ever give it back.
    MemoryManager::Free(f->data);
    f->data = nullptr;
    return;
  }
  Audio_State().heldGroupImages.push_back({f->data, f->groupId, n});
  f->data = nullptr;  // the library's now
}

// Processes the pending list.
void ProcessPending() {
  AudioFrontendState& s = Audio_State();
  AudioGroupFile* kept = nullptr;
  AudioGroupFile* f = s.pendingGroupFiles;
  while (f != nullptr) {
    AudioGroupFile* next = f->next;
    if (f->state != 2) {
      kept = f;
      f = next;
      continue;
    }
    ProcessGroupFile(f);
    (kept != nullptr ? kept->next : s.pendingGroupFiles) = next;
    delete f;
    f = next;
  }
}

}  // namespace

AudioAssetDesc Audio_UnusedSoundDesc() {
  AudioAssetDesc d;
  d.name = "unused";
  d.filePath = nullptr;
  d.kind = 102;
  d.gain = 1.0f;
  d.groupId = -1;
  d.groupIndex = -1;
  d.duration = -1.0f;
  return d;
}

bool Audio_SoundsLoad(const AudioAssetDesc* sounds, size_t count) {
  if (Audio_State().disabled) return false;
  for (size_t i = 0; i < count; ++i) {
    int32_t id = -1;
    Audio_ReportError(RKAL_AudioAssetAdd(&sounds[i], &id));
  }
  return true;
}

bool Audio_GroupsLoad(const char* const* names, size_t count) {
  if (Audio_State().disabled) return false;
  for (size_t i = 0; i < count; ++i) {
    uint32_t id = uint32_t(-1);
    Audio_ReportError(RKAL_GroupCreate(names[i], &id));
  }
  return true;
}

bool Audio_DataLoad(const uint8_t* const* entries, size_t count) {
  if (Audio_State().disabled) return false;
  for (size_t i = 0; i < count; ++i) Audio_ReportError(RKAL_AudioSetData(0, int32_t(i), entries[i]));
  return true;
}

bool Audio_GroupFileIsValid(const uint8_t* data, uint32_t size) {
  if (data == nullptr || size < kHeaderSize) return false;
  if (U32(data + 8) != kTagAUDO || U32(data + 12) == 0) return false;
  const uint64_t n = U32(data + 16);
  if (kHeaderSize + 4 * n > size) return false;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t offset = U32(data + kHeaderSize + 4 * i);
    if (offset == 0) continue;
    if (offset + 4 > size) return false;
    if (offset + 4 + U32(data + offset) > size) return false;
  }
  return true;
}

void Audio_ProcessGroupFiles() { ProcessPending(); }

void Audio_FreeGroupImage(void* image) {
  auto& held = Audio_State().heldGroupImages;
  for (size_t i = 0; i < held.size(); ++i) {
    if (held[i].image != image) continue;
    // The group's sounds point into the image: a later, shorter file must not leave them there.
    for (uint32_t e = 0; e < held[i].entries; ++e) RKAL_AudioSetData(held[i].group, int32_t(e), nullptr);
    held.erase(held.begin() + ptrdiff_t(i));
    break;
  }
  MemoryManager::Free(image);
}

bool Audio_GroupLoad(int32_t group) {
  if (!Guard("Audio_GroupLoad")) return false;
  uint32_t count = 0;
  Audio_ReportError(RKAL_GroupGetCount(&count));
  if (group <= 0 || uint32_t(group) >= count) return false;  // group 0 is always loaded
  uint32_t state = 0;
  if (Audio_ReportError(RKAL_GroupGetLoadState(uint32_t(group), &state)) != 0) return false;
  if (state != 0) {
    static constexpr const char* kStates[] = {"", "currently loading", "already loaded", "currently unloading"};
    const char* name = "";
    Audio_ReportError(RKAL_GroupGetName(uint32_t(group), &name));
    DebugOutputConsole()->Output("audio_group_load() -> Group '%s' is %s\n", name != nullptr ? name : "",
                                 state < 4 ? kStates[state] : "in an unknown state");
    return false;
  }
  char fileName[128];
  std::snprintf(fileName, sizeof fileName, "audiogroup%d.dat", int(group));
  char path[kLoadSavePathMax];
  uint32_t size = 0;
  uint8_t* data = nullptr;
  if (LoadSave_GetBundleFileName(path, sizeof path, fileName) == 0 && path[0] != '\0') {
    data = LoadSave_ReadFile(path, &size);
  }
  if (data == nullptr) {
    OutputConsole()->Output("Failed to load %s\n", fileName);
    return false;
  }
  auto* f = new AudioGroupFile;
  f->fileName = fileName;
  f->groupId = group;
  f->data = data;
  f->size = size;
  f->state = 2;
  AudioFrontendState& s = Audio_State();
  f->next = s.pendingGroupFiles;
  s.pendingGroupFiles = f;
  // The file was read and handed on: true whatever its processing finds. A file that fails its
  // check, or a load the library refuses, is reported and never brings an event.
  ProcessPending();
  return true;
}
