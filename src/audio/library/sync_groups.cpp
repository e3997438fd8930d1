// Sync groups: tracks that start in the same mixing block and stay aligned, played, paused and
// stopped as one. Group state errors are logged and the call still answers 0.
#include <cfloat>

#include "audio/library/library_internal.h"

namespace {

// Plays several sounds as one unit, each track on a voice of its own. The interface calls look a
// group up by its table index and forward to it. A group is in state 0 stopped, 1 playing, 2
// paused or 3 fading out after a stop. Play sets up every source first and then starts them with
// one vector call, the first source being the leader of the rest. From then on a track reaches its
// voice by voice id, and once no track has a live voice, Tick puts the group back to state 0.
constexpr const char* kSourceFile = "audio/library/sync_groups";

uint32_t NoGroup() { return RKAL_SetIndexError("Index did not map to an existing audio sync group\n"); }

// Null while there are no services; lookups then answer as for no group, and the calls over all
// groups do nothing.
std::vector<std::unique_ptr<SyncGroup>>* Table() {
  AudioServices* s = Rkal().services.get();
  return s != nullptr ? &s->syncGroups : nullptr;
}

SyncGroup* SyncGroup_Get(uint32_t id) {
  auto* t = Table();
  // Ids are table indexes. A freed slot holds null, so an id within range can still give no group.
  if (t == nullptr || int32_t(id) < 0 || id >= t->size()) return nullptr;
  return (*t)[id].get();
}

// The track's voice while it still plays the track: voices are rebuilt or stolen under a group,
// so the id is what ties them.
AudioNoise* LiveVoice(const SyncGroupTrack& t) {
  // -1 marks a track without a voice. Cast to unsigned it would be 4294967295, so it is answered
  // before ids are compared.
  if (t.voiceId < 0) return nullptr;
  for (auto& v : Rkal().voices)
    if (v->id == uint32_t(t.voiceId) && v->active) return v.get();
  return nullptr;
}

}  // namespace

// Freeing a group that plays, is paused or is fading cuts it at once. State 0 is left out because
// ForceStop logs an error there.
SyncGroup::~SyncGroup() {
  if (state_ != 0) ForceStop();
}

void SyncGroup::AddAsset(uint32_t soundId) {
  if (state_ == 1 || state_ == 2) {
    RkalLog(2, "Error: Cannot add assets to a sync group that isn't stopped\n");
    return;
  }
  // Both lists grow together, since Stop uses one index for a track and its flag.
  tracks_.push_back(SyncGroupTrack{soundId, nullptr, -1});
  stopFlags_.push_back(0);
}

void SyncGroup::Play() {
  if (state_ == 1 || state_ == 2) {
    RkalLog(2, "Error: Cannot play a sync group that isn't stopped\n");
    return;
  }
  // The last stop is still fading. Cutting it releases the old voices and empties sources_, which
  // the loop below fills again.
  if (state_ == 3) ForceStop();
  if (tracks_.empty()) {
    RkalLog(2, "Error: Cannot play a sync group that contains no tracks\n");
    return;
  }
  RkalState& st = Rkal();
  for (SyncGroupTrack& t : tracks_) {
    AudioPlayConfig c;
    c.soundId = int32_t(t.soundId);
    c.loop = looping_ ? 1 : 0;
    // ChooseVoice steals only from a strictly lower priority, so a voice set up earlier in this
    // loop cannot be taken for a later track.
    c.priority = FLT_MAX;
    if (!Audio_ValidatePlay(c)) {
      RkalLog(2, "Error: Failed to play sync group - playback configuration was invalid\n");
      return AbandonStart();
    }
    AudioNoise* v = Audio_GetSoundSourceToPlay(c);
    if (v == nullptr) {
      RkalLog(2, "Error: Failed to play sync group - could not acquire voice for channel\n");
      return AbandonStart();
    }
    const uint32_t source = SourceOf(*v);
    sources_.push_back(source);
    // The first track's source leads itself and the later ones follow it: with sources 5, 9 and
    // 12, all three get leader 5.
    rkalSourcei(source, RKAL_LEADER, int32_t(sources_.front()));
    RKAL_CHECK("Setting source leader", "Play");
    AudioNoise_Init(v, c);
    // Set here because the group does not go through the usual start. Without it the voice would
    // still count as free and the next track could be given the same one.
    v->active = 1;
    t.voice = v;
    t.voiceId = int32_t(v->id);
    if (v->compressed) {
      Audio_StartDecoding(c.sound, v);
    } else {
      rkalBufferSetLabel(c.sound->deviceBuffer, c.sound->name.c_str());
      RKAL_CHECK("Setting source buffer name", "Play");
    }
    if (st.endOfPlayback) st.endOfPlayback->Push(v->source, v->id, t.soundId);
  }
  // Nothing has been started before this point; one call for the whole array lets the tracks begin
  // together.
  rkalSourcePlayv(int32_t(sources_.size()), sources_.data());
  RKAL_CHECK("Playing sources", "Play");
  state_ = 1;
}

// A start that failed at a later track: the tracks already set up would otherwise hold their
// voices at the top priority for ever. Their records end as stopped, their sources let go.
void SyncGroup::AbandonStart() {
  RkalState& st = Rkal();
  // Tracks the start never reached still have voiceId -1, so LiveVoice skips them.
  for (SyncGroupTrack& t : tracks_) {
    AudioNoise* v = LiveVoice(t);
    if (v == nullptr) continue;
    if (st.endOfPlayback) st.endOfPlayback->MarkStopped(v->source);
    if (v->compressed) Audio_PostDecoderMessage(v->id, 4, 1.0);
    Audio_ReleaseNoise(v);
  }
  // Each source becomes its own leader, as the first one is in Play, so none stays tied to
  // sources_.front().
  for (uint32_t s : sources_) rkalSourcei(s, RKAL_LEADER, int32_t(s));
  // A source that never started keeps its buffer queue until it is stopped from a started state.
  rkalSourcePlayv(int32_t(sources_.size()), sources_.data());
  rkalSourceStopv(int32_t(sources_.size()), sources_.data());
  RKAL_CHECK("Stopping sources", "Play");
  Reset();
}

void SyncGroup::Pause() {
  if (state_ != 1) {
    RkalLog(2, "Error: Cannot pause a sync group that isn't playing\n");
    return;
  }
  rkalSourcePausev(int32_t(sources_.size()), sources_.data());
  RKAL_CHECK("Pausing sources", "Pause");
  state_ = 2;
}

void SyncGroup::Resume() {
  if (state_ != 2) {
    RkalLog(2, "Error: Cannot resume a sync group that isn't paused\n");
    return;
  }
  rkalSourcePlayv(int32_t(sources_.size()), sources_.data());
  RKAL_CHECK("Playing sources", "Resume");
  state_ = 1;
}

void SyncGroup::Stop() {
  if (state_ != 1 && state_ != 2) {
    RkalLog(2, "Error: Cannot stop a sync group that isn't playing\n");
    return;
  }
  RkalState& st = Rkal();
  // Only the sources still playing a track of this group: a stolen voice's source is not ours.
  std::vector<uint32_t> sources;
  // Position in sources to position in tracks_. If the second of three tracks has lost its voice,
  // this holds 0 and 2; flags of 1 and 0 then make stopFlags_ 1, 1, 0 and the group goes on to
  // state 3.
  std::vector<size_t> trackOf;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    AudioNoise* v = LiveVoice(tracks_[i]);
    if (v == nullptr) {
      // A track without a voice has nothing left to fade and counts as stopped.
      stopFlags_[i] = 1;
      continue;
    }
    if (st.endOfPlayback) st.endOfPlayback->MarkStopped(v->source);
    sources.push_back(SourceOf(*v));
    trackOf.push_back(i);
  }
  std::vector<uint8_t> flags(sources.size(), 0);
  rkalSourceStopFadev(int32_t(sources.size()), sources.data(), flags.data());
  RKAL_CHECK("Fading sources", "Stop");
  for (size_t k = 0; k < trackOf.size(); ++k) {
    stopFlags_[trackOf[k]] = flags[k];
    // A flag of 1 means the source has already stopped. The other voices stay active through their
    // fade, which is what keeps Tick from resetting the group.
    if (flags[k] == 1)
      if (AudioNoise* v = LiveVoice(tracks_[trackOf[k]])) Audio_ReleaseNoise(v);
  }
  bool all = true;
  for (uint8_t f : stopFlags_) all = all && f == 1;
  if (all) Reset();
  else state_ = 3;
}

void SyncGroup::ForceStop() {
  if (state_ == 0) {
    RkalLog(2, "Error: Cannot force stop a sync group that is already stopped\n");
    return;
  }
  RkalState& st = Rkal();
  std::vector<uint32_t> sources;
  for (const SyncGroupTrack& t : tracks_) {
    AudioNoise* v = LiveVoice(t);
    if (v == nullptr) continue;
    // In state 3 Stop has already marked these records, so they are not marked a second time.
    if (state_ != 3 && st.endOfPlayback) st.endOfPlayback->MarkStopped(v->source);
    sources.push_back(SourceOf(*v));
  }
  rkalSourceStopv(int32_t(sources.size()), sources.data());
  RKAL_CHECK("Stopping sources", "ForceStop");
  for (const SyncGroupTrack& t : tracks_)
    if (AudioNoise* v = LiveVoice(t)) Audio_ReleaseNoise(v);
  Reset();
}

// The tracks themselves stay, so the group can be played again without adding its sounds anew.
void SyncGroup::Reset() {
  for (SyncGroupTrack& t : tracks_) {
    t.voice = nullptr;
    t.voiceId = -1;
  }
  for (uint8_t& f : stopFlags_) f = 0;
  sources_.clear();
  state_ = 0;
}

// Ends a group whose tracks have run out as well as one whose fade is over. A paused group keeps
// its active voices and so survives.
void SyncGroup::Tick() {
  if (state_ == 0) return;
  for (const SyncGroupTrack& t : tracks_)
    if (LiveVoice(t) != nullptr) return;
  Reset();
}

float SyncGroup::GetPlaybackPosition() {
  // The leader's offset stands for the whole group. Stopped and fading groups answer 0.
  if ((state_ != 1 && state_ != 2) || sources_.empty()) return 0.0f;
  float seconds = 0.0f;
  rkalGetSourcef(sources_.front(), RKAL_SEC_OFFSET, &seconds);
  RKAL_CHECK("Getting source offset", "GetPlaybackPosition");
  return seconds;
}

void SyncGroup_TickAll() {
  if (auto* t = Table())
    for (auto& g : *t)
      if (g) g->Tick();
}

void SyncGroup_PauseAll() {
  // The state test keeps groups that are not playing from logging an error in Pause.
  if (auto* t = Table())
    for (auto& g : *t)
      if (g && g->GetState() == 1) g->Pause();
}

// Resumes every paused group, including one that was paused on its own before SyncGroup_PauseAll.
void SyncGroup_ResumeAll() {
  if (auto* t = Table())
    for (auto& g : *t)
      if (g && g->GetState() == 2) g->Resume();
}

// ---- The interface ----

uint32_t RKAL_SyncGroupCreate(uint8_t loop, uint32_t* outId) {
  if (outId == nullptr) return RKAL_SetNullParameterError();
  auto* t = Table();
  if (t == nullptr) return RKAL_SetError(RKAL_RESULT_NOT_INITIALISED, "Audio engine has not been initialised\n");
  // The lowest free slot is used again: with groups 0 and 2 alive the new one gets id 1. An id is
  // therefore unique only until its group is freed.
  size_t i = 0;
  while (i < t->size() && (*t)[i]) ++i;
  if (i == t->size()) t->emplace_back();
  (*t)[i] = std::make_unique<SyncGroup>(loop != 0);
  *outId = uint32_t(i);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_SyncGroupFree(uint32_t id) {
  if (SyncGroup_Get(id) == nullptr) return NoGroup();
  (*Table())[id].reset();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_SyncGroupAddSound(uint32_t id, uint32_t soundId, uint32_t* outTrack) {
  if (outTrack == nullptr) return RKAL_SetNullParameterError();
  AudioAsset* a = Audio_GetSound(int32_t(soundId));
  if (a == nullptr) return RKAL_SetIndexError("Index did not map to an existing audio asset\n");
  if (!Rkal().groups.IsLoaded(a->groupId))
    return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Audio group for asset has not been loaded\n");
  SyncGroup* g = SyncGroup_Get(id);
  if (g == nullptr) return NoGroup();
  g->AddAsset(soundId);
  *outTrack = uint32_t(g->NumTracks()) - 1;
  return RKAL_RESULT_OK;
}

namespace {
// Runs f only on an existing group, so an out value stays untouched for a bad id. A call refused
// because of the group's state still returns OK.
template <class F>
uint32_t WithGroup(uint32_t id, F f) {
  SyncGroup* g = SyncGroup_Get(id);
  if (g == nullptr) return NoGroup();
  f(*g);
  return RKAL_RESULT_OK;
}
}  // namespace

uint32_t RKAL_SyncGroupPlay(uint32_t id) { return WithGroup(id, [](SyncGroup& g) { g.Play(); }); }
uint32_t RKAL_SyncGroupPause(uint32_t id) { return WithGroup(id, [](SyncGroup& g) { g.Pause(); }); }
uint32_t RKAL_SyncGroupResume(uint32_t id) { return WithGroup(id, [](SyncGroup& g) { g.Resume(); }); }
uint32_t RKAL_SyncGroupStop(uint32_t id) { return WithGroup(id, [](SyncGroup& g) { g.Stop(); }); }

uint32_t RKAL_SyncGroupGetPlaybackPosition(uint32_t id, float* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  return WithGroup(id, [out](SyncGroup& g) { *out = g.GetPlaybackPosition(); });
}

uint32_t RKAL_SyncGroupIsPlaying(uint32_t id, uint8_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // A paused group counts as playing; one that is fading out does not.
  return WithGroup(id, [out](SyncGroup& g) { *out = g.GetState() == 1 || g.GetState() == 2 ? 1 : 0; });
}

uint32_t RKAL_SyncGroupIsPaused(uint32_t id, uint8_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  return WithGroup(id, [out](SyncGroup& g) { *out = g.GetState() == 2 ? 1 : 0; });
}
