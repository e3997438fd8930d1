// Audio groups: sets of assets loaded on a loader thread of their own and unloaded together.
#include "audio/library/library_internal.h"

namespace {

constexpr const char* kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

uint32_t NoGroup() { return RKAL_SetIndexError("Index did not map to an existing audio group\n"); }

// Runs on the group's own thread and reports back through two atomics: progress for display and
// loaded for completion. It leaves the state alone; Tick changes that on its own thread.
int LoaderProc(void* argument) {
  auto* g = static_cast<AudioGroup*>(argument);
  const size_t n = g->loading.size();
  for (size_t i = 0; i < n; ++i) {
    g->loading[i]->Prepare();
    // Whole percent, rounded down: three assets give 33, 66 and 100. An empty list skips the loop,
    // so there is no division by zero.
    g->progress.store(uint32_t((i + 1) * 100 / n), std::memory_order_relaxed);
  }
  // Release order pairs with the acquire load in Tick: whoever sees the flag set also sees what
  // Prepare wrote to the assets.
  g->loaded.store(1, std::memory_order_release);
  return 0;
}

bool GroupHasActiveVoice(uint32_t id) {
  for (auto& v : Rkal().voices) {
    if (!v->active) continue;
    const AudioAsset* a = Audio_GetSound(v->soundId);
    if (a != nullptr && a->groupId == int32_t(id)) return true;
  }
  return false;
}

// A decode task outlives its voice by a pass or two, reading the group's data until it ends.
bool GroupDataInUse(const AudioGroup& g) {
  for (const AudioAsset* a : g.assets)
    if (a->compressed && !a->streamed && Audio_DecoderReads(a->compressedData)) return true;
  return false;
}

void FreeBuffers(AudioGroup* g) {
  for (AudioAsset* a : g->assets) a->FreeALBuffer();
}

}  // namespace

// The loader uses this object's list and atomics, so it has to end before the members are
// destroyed.
AudioGroup::~AudioGroup() {
  thread.Join();
  gain.Unlink();
}

void AudioGroup::SetState(uint32_t s) {
  state = s;
  RkalLog(5, "Audio group %d -> %s\n", int(id), s < 4 ? kStateNames[s] : "?");
  // Reaching the loaded state collects the finished loader thread and queues the id for
  // RKAL_GroupPopLoadedId.
  if (s == 2) {
    thread.Join();
    Rkal().groups.loadedIds.push_back(id);
  }
}

void AudioGroup::AddAsset(AudioAsset* asset) {
  // The loader's work list is fixed when loading starts, so an asset that joins during or after
  // loading is prepared here, on the calling thread.
  if (state == 1 || state == 2) asset->Prepare();
  assets.push_back(asset);
}

void AudioGroup::RemoveAsset(AudioAsset* asset) {
  for (size_t i = 0; i < assets.size(); ++i) {
    if (assets[i] == asset) {
      assets.erase(assets.begin() + ptrdiff_t(i));
      return;
    }
  }
}

AudioGroup* AudioGroupManager::Find(uint32_t id) {
  auto it = groups.find(id);
  return it != groups.end() ? it->second.get() : nullptr;
}

bool AudioGroupManager::IsLoaded(int32_t id) {
  // Group 0 counts as loaded even when no such group exists. Negative ids are never looked up, as
  // the cast would turn them into large unsigned ones.
  if (id == 0) return true;
  AudioGroup* g = id > 0 ? Find(uint32_t(id)) : nullptr;
  return g != nullptr && g->state == 2;
}

void AudioGroupManager::Tick() {
  if (groups.empty()) return;
  const int64_t now = Audio_Now();
  for (auto& [id, g] : groups) {
    g->gain.Advance(now);
    // Group 0 has its gain advanced but takes no part in loading or unloading; RKAL_GroupLoad and
    // RKAL_GroupUnload refuse it as well.
    if (id == 0) continue;
    if (g->state == 3) {
      // Unloading waits here, tick after tick, until no active voice plays the group's assets and
      // no decoder reads their data. Freeing sooner would pull memory from under a sound that is
      // still ending.
      if (GroupHasActiveVoice(id) || GroupDataInUse(*g)) continue;
      FreeBuffers(g.get());
      // The data pointer is queued only after the buffers are freed, because whoever pops it may
      // take the block as no longer in use by the group.
      unloadedData.push_back(g->data);
      g->data = nullptr;
      g->SetState(0);
    } else if (g->state == 1 && g->loaded.load(std::memory_order_acquire) != 0) {
      g->SetState(2);
    }
  }
}

void AudioGroupManager::Clear() {
  groups.clear();
  loadedIds.clear();
  unloadedData.clear();
}

uint32_t RKAL_GroupCreate(const char* name, uint32_t* outId) {
  if (outId == nullptr) return RKAL_SetNullParameterError();
  RkalState& st = Rkal();
  auto g = std::make_unique<AudioGroup>();
  // Ids count upwards and are not reused when a group is freed.
  g->id = st.groups.nextId++;
  g->name = name != nullptr ? name : "";
  const uint32_t id = g->id;
  if (!st.groups.groups.emplace(id, std::move(g)).second)
    return RKAL_SetError(RKAL_RESULT_FAILED, "Failed to create audio group\n");
  // Assets may carry this group id before the group exists; the walk over the table adopts them.
  AudioGroup* group = st.groups.Find(id);
  for (AudioAsset* a : st.assets)
    if (a != nullptr && a->groupId == int32_t(id)) group->AddAsset(a);
  *outId = id;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupFree(uint32_t id) {
  RkalState& st = Rkal();
  auto it = st.groups.groups.find(id);
  if (it == st.groups.groups.end()) return NoGroup();
  // Taking ownership out of the map first hides the group from lookups while it is taken apart; it
  // is destroyed when this function returns.
  std::unique_ptr<AudioGroup> g = std::move(it->second);
  st.groups.groups.erase(it);
  g->thread.Join();  // a loader still preparing finishes before the buffers go
  if (g->data != nullptr) {
    FreeBuffers(g.get());
    st.groups.unloadedData.push_back(g->data);
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupLoad(uint32_t id, void* data) {
  RkalState& st = Rkal();
  AudioGroup* g = st.groups.Find(id);
  // Only an unloaded group with at least one asset can start loading, so a second call during
  // loading is refused.
  if (g == nullptr || id == 0 || g->assets.empty() || g->state != 0)
    return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Failed to load audio group\n");
  g->SetState(1);
  g->data = data;
  g->progress.store(0);
  g->loaded.store(0);
  // The work list is rebuilt below, so an earlier loader must have ended before that.
  g->thread.Join();
  // The loader works from the asset table, listed here on the main thread so that it never reads
  // the table while this thread changes it.
  g->loading.clear();
  for (AudioAsset* a : st.assets)
    if (a != nullptr && a->groupId == int32_t(id)) g->loading.push_back(a);
  g->thread.Start(LoaderProc, g);
  // With no thread running, nothing would ever set the loaded flag. The group goes back to
  // unloaded so that the load can be tried again, and the data pointer is dropped without being
  // queued as unloaded.
  if (!g->thread.Running()) {
    RkalLog(2, "Error: Could not start the loader thread of audio group %d\n", int(id));
    g->data = nullptr;
    g->SetState(0);
    return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Failed to load audio group\n");
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupUnload(uint32_t id) {
  AudioGroup* g = id != 0 ? Rkal().groups.Find(id) : nullptr;
  if (g == nullptr || g->state != 2) return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Failed to unload audio group\n");
  // This only begins the unload: the state changes, the voices are told to stop, and Tick frees
  // the buffers once they are finished. Until then the load state reads 3.
  g->SetState(3);
  RKAL_GroupStopAll(id);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupStopAll(uint32_t id) {
  for (auto& v : Rkal().voices) {
    if (!v->active) continue;
    const AudioAsset* a = Audio_GetSound(v->soundId);
    // The stop is not the immediate kind, so a voice may still be active afterwards.
    if (a != nullptr && a->groupId == int32_t(id)) Audio_StopSoundNoise(v.get(), false);
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupGetLoadState(uint32_t id, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioGroup* g = Rkal().groups.Find(id);
  if (g == nullptr) return NoGroup();
  *out = g->state;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupGetLoadProgress(uint32_t id, double* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioGroup* g = Rkal().groups.Find(id);
  // Group 0 and loaded groups read 100, a loading group reads its loader's percentage, and
  // everything else reads 0. An unknown id also reads 0 with an OK result, unlike in
  // RKAL_GroupGetLoadState.
  if (id == 0 || (g != nullptr && g->state == 2)) *out = 100.0;
  else if (g != nullptr && g->state == 1) *out = double(g->progress.load());
  else *out = 0.0;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupPopLoadedId(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  auto& q = Rkal().groups.loadedIds;
  // Nothing pending ends the caller's polling loop and leaves the output untouched. Each id is
  // handed out once, oldest first.
  if (q.empty()) return RKAL_RESULT_NOTHING_PENDING;
  *out = q.front();
  q.pop_front();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupPopUnloadedData(void** out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  auto& q = Rkal().groups.unloadedData;
  if (q.empty()) return RKAL_RESULT_NOTHING_PENDING;
  *out = q.front();
  q.pop_front();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupSetGain(uint32_t id, int32_t timeMs, float gain) {
  AudioGroup* g = Rkal().groups.Find(id);
  if (g == nullptr) return NoGroup();
  // Negative times and gains become 0. The comparison is written so that a NaN gain fails it and
  // becomes 0 too.
  g->gain.Set(timeMs > 0 ? timeMs : 0, gain >= 0.0f ? gain : 0.0f);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupGetGain(uint32_t id, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioGroup* g = Rkal().groups.Find(id);
  if (g == nullptr) return NoGroup();
  *out = g->gain.Get();
  return RKAL_RESULT_OK;
}

// The pointer refers to the group's own string and dies with the group. An unknown id gives an
// empty name, not an error.
uint32_t RKAL_GroupGetName(uint32_t id, const char** out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioGroup* g = Rkal().groups.Find(id);
  *out = g != nullptr ? g->name.c_str() : "";
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupGetNumAssets(uint32_t id, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  AudioGroup* g = Rkal().groups.Find(id);
  if (g == nullptr) return NoGroup();
  *out = uint32_t(g->assets.size());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupGetAssetIds(uint32_t id, uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // The ids are positions in the asset table, which the group's own list does not hold, so the
  // table is scanned. The caller provides room for every match, as no count is returned.
  const auto& assets = Rkal().assets;
  for (size_t i = 0; i < assets.size(); ++i)
    if (assets[i] != nullptr && assets[i]->groupId == int32_t(id)) *out++ = uint32_t(i);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_GroupGetCount(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = uint32_t(Rkal().groups.groups.size());
  return RKAL_RESULT_OK;
}
