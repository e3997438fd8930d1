// The library's life cycle: init, the per-frame tick, suspension, quit, the engine-wide voice
// settings and the end-of-playback poll.
#include <cmath>

#include "audio/library/library_internal.h"

namespace {

constexpr const char* kSourceFile = "audio/library/audio_main";
constexpr int32_t kMaxVoices = 4096;

// Handed to rkalSetDebugCapture as a callback, so it looks the services up afresh on each call and
// answers false once they are gone.
bool DebugModeOn() {
  AudioServices* s = Rkal().services.get();
  return s != nullptr && s->debugMode.load(std::memory_order_relaxed) != 0;
}

// Init installs this after the queue is made and Quit removes it before the sources are deleted;
// with no queue the ids are dropped.
void ReleaseSourcesHook(const uint32_t* ids, uint32_t count) {
  if (EndOfPlaybackQueue* q = Rkal().endOfPlayback.get()) q->ReleaseSources(ids, count);
}

// The voice object stays in st.voices and only its flags and its emitter's slot change, so callers
// can use this in the middle of a loop over the voices.
void DetachAndRelease(AudioNoise* voice) {
  voice->active = 0;
  voice->finishing = 0;
  if (voice->emitter != nullptr) voice->emitter->RemoveNoise(voice);
}

// Step 2: a device lost since the last tick is replaced; context, sources and voices stay.
void RecoverDevice() {
  if (rkalExchangeDeviceValid()) return;
  ALCcontext* ctx = rkalcGetCurrentContext();
  if (ctx == nullptr) return;
  if (ALCdevice_struct* old = rkalcGetContextsDevice(ctx)) {
    rkalcCloseDevice(old);
    // Cleared between close and open, so the context does not hold a closed device while the new
    // one is being opened.
    rkalcSetContextsDevice(ctx, nullptr);
    ALCdevice_struct* device = rkalcOpenDevice(nullptr);
    rkalcSetContextsDevice(ctx, device);
  }
  if (AudioMixer* mixer = Rkal().mixer.get()) {
    uint32_t rate = 0, channels = 0;
    rkalcGetDeviceFormat(rkalcGetContextsDevice(ctx), &rate, &channels);
    // The new device may run at another rate or channel count, so the mixer is told the format
    // read back from it.
    mixer->NotifyDeviceChange(rate, channels);
  }
}

void HandleFailedDecodingTask() {
  static std::vector<std::pair<uint32_t, std::string>> failed;  // kept to avoid a per-tick allocation
  failed.clear();
  Audio_TakeFailedDecodes(&failed);
  RkalState& st = Rkal();
  for (const auto& [soundId, error] : failed) {
    RkalLog(2, "Error: %s", error.c_str());
    // A failure stops at most one voice: the first active one with that id that is not already
    // finishing. If the voice has ended in the meantime, the failure is only logged.
    for (auto& v : st.voices) {
      if (!v->active || v->finishing || v->id != soundId) continue;
      // MarkStopped takes the voice's index into the source table, while the device call below
      // needs the source name that SourceOf reads from that table.
      if (st.endOfPlayback) st.endOfPlayback->MarkStopped(v->source);
      rkalSourceStop(SourceOf(*v));
      RKAL_CHECK("Stopping source", "HandleFailedDecodingTask");
      DetachAndRelease(v.get());
      break;
    }
  }
}

}  // namespace

RkalState& Rkal() {
  static RkalState state;
  return state;
}

int64_t Audio_Now() { return rkalNow(); }

// ---- Shared decoding state ----

void AudioServices_Init() {
  RkalState& st = Rkal();
  if (st.services) return;
  st.services = std::make_unique<AudioServices>();
  st.services->queuePool = std::make_unique<BufferQueuePool>();
  st.services->decoders = std::make_unique<AudioDecoderManager>(AudioServices_DecodingMode());
}

AudioServices::~AudioServices() {
  // Groups stop their voices, decoders join their workers before any task goes, and only then
  // do the queues the tasks hold go.
  syncGroups.clear();
  decoders.reset();
  queuePool.reset();
}

void AudioServices_Shutdown() {
  // The capture target lies inside the services (Init passes the address of their member), so the
  // hook has to go before they do.
  rkalSetDebugCapture(nullptr, nullptr);
  // Rkal().services is already null while the destructor runs, so code reached from there sees a
  // suspended library instead of half-destroyed services.
  std::unique_ptr<AudioServices> services = std::move(Rkal().services);  // detached first
  services.reset();
}

// Having no services counts as suspended, which makes RKAL_Tick and RKAL_SubTick do nothing before
// Init and after Quit.
bool AudioServices_IsSuspended() {
  AudioServices* s = Rkal().services.get();
  return s == nullptr || !s->running.load();
}

void AudioServices_Suspend() {
  AudioServices* s = Rkal().services.get();
  if (s == nullptr || !s->running.load()) return;
  // The flag drops before the decoders are suspended and, in AudioServices_Unsuspend, rises only
  // after they resume, so ticks stay shut out for the whole time between.
  s->running.store(false);
  Audio_SuspendDecoders();
}

void AudioServices_Unsuspend() {
  AudioServices* s = Rkal().services.get();
  if (s == nullptr || s->running.load()) return;
  Audio_UnsuspendDecoders();
  s->running.store(true);
}

void AudioServices_SetNumVoices(int32_t n) {
  AudioServices* s = Rkal().services.get();
  if (s == nullptr) return;
  if (s->decoders) s->decoders->Rebuild();
  // The pool follows the voice count in steps: 20 voices give 20 queues, 48 give 32, 64 give 32
  // and 100 give 50. A negative count is taken as 0.
  const size_t count = size_t(n > 0 ? n : 0);
  // Queues past those already made are created when first taken (BufferQueuePool::Acquire).
  s->queuePool->Resize(count <= 32 ? count : count < 64 ? 32 : count / 2);
  // Only the number changes here. The caller deletes the old sources beforehand, because
  // Audio_DeleteSources counts by numVoices, and creates the new ones afterwards.
  s->numVoices = n;
}

// ---- Sources ----

uint32_t SourceOf(const AudioNoise& voice) {
  const RkalState& st = Rkal();
  return st.sources != nullptr && voice.source >= 0 ? st.sources[voice.source] : 0;
}

void Audio_CreateSources(int32_t count) {
  RkalState& st = Rkal();
  // The extra entry keeps the table non-null for a count of 0, and zeroing makes an unfilled entry
  // read as 0. The old pointer is overwritten, so a table still held must go through
  // Audio_DeleteSources first.
  st.sources = new uint32_t[size_t(count > 0 ? count : 0) + 1]();
  rkalGenSources(count, st.sources);
  RKAL_CHECK("Generating sources", "Audio_CreateSources");
}

void Audio_DeleteSources(const char* function) {
  RkalState& st = Rkal();
  if (st.sources == nullptr) return;
  // Has to run while the services exist: without them n is 0, and the array would be freed with no
  // device source deleted.
  const int32_t n = st.services ? st.services->numVoices : 0;
  rkalDeleteSources(n, st.sources);
  RKAL_CHECK("Deleting sources", function);
  delete[] st.sources;
  st.sources = nullptr;
}

// Model 0 stays 0 and the rest count up from the inverse distance code: 1 gives
// RKAL_INVERSE_DISTANCE, 3 gives RKAL_INVERSE_DISTANCE + 2.
uint32_t FalloffCode(uint32_t model) { return model == 0 ? 0 : RKAL_INVERSE_DISTANCE + (model - 1); }

// ---- Life cycle ----

uint32_t RKAL_Init() {
  RkalState& st = Rkal();
  ALCdevice_struct* device = rkalcOpenDevice(nullptr);
  ALCcontext* ctx = rkalcCreateContext(device, nullptr);
  rkalcMakeContextCurrent(ctx);

  AudioServices_Init();
  rkalSetDebugCapture(DebugModeOn, &st.services->capture);
  if (!st.mixer) st.mixer = std::make_unique<AudioMixer>();
  rkalSetBusGraph(st.mixer.get());
  if (!st.listener) st.listener = std::make_unique<AudioListener>();

  // Needs both the context made current above and the voice count held by the services.
  Audio_CreateSources(st.services->numVoices);

  rkalDistanceModel(RKAL_INVERSE_DISTANCE);
  RKAL_CHECK("Setting distance model", "RKAL_Init");

  st.initialised = true;
  // These two only store values in the listener made above; the device receives them when the tick
  // calls AudioListener::Update.
  RKAL_ListenerSetPosition(0, 0.0, 0.0, 0.0);
  RKAL_ListenerSetOrientation(0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0);

  if (AudioGroup* g0 = st.groups.Find(0)) {
    for (AudioAsset* a : g0->assets) a->Prepare();
    g0->SetState(2);
  }

  if (!st.endOfPlayback) st.endOfPlayback = std::make_unique<EndOfPlaybackQueue>();
  rkalSetReleaseSourcesHook(ReleaseSourcesHook);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_Tick() {
  if (AudioServices_IsSuspended()) return RKAL_RESULT_OK;
  RkalState& st = Rkal();

  RecoverDevice();

  if (st.endOfPlayback) st.endOfPlayback->Dispatch();

  // Looks for sources that stopped by themselves. Finishing voices are included, since only
  // `active` is tested. A voice released here also leaves its emitter's slot, so the gain and
  // position loops below no longer touch it.
  for (auto& v : st.voices) {
    if (!v->active) continue;
    int32_t state = 0;
    rkalGetSourcei(SourceOf(*v), RKAL_SOURCE_STATE, &state);
    if (uint32_t(state) == RKAL_STOPPED) DetachAndRelease(v.get());
  }

  SyncGroup_TickAll();

  // The clock is read once, so that st.tickTime and the device layer's tick time agree for the
  // whole tick.
  const int64_t now = Audio_Now();
  rkalSetLastMixTimeIfUnset(now);
  st.tickTime = now;
  rkalSetTickTime(now);

  st.groups.Tick();

  if (st.listener) st.listener->Update();

  // Runs ahead of the gain loop, so voices stopped for a failed decode are already inactive there.
  HandleFailedDecodingTask();

  AudioGainRamp_UpdateAll();

  for (auto& v : st.voices) {
    if (!v->active || v->finishing) continue;
    rkalSourcef(SourceOf(*v), RKAL_GAIN, AudioNoise_CalculateGain(*v));
    RKAL_CHECK("Setting source gain", "RKAL_Tick");
  }

  // The emitter setters for position and velocity only store their values; this loop is what
  // carries them to the sources, once per tick.
  for (auto& e : st.emitters) {
    if (!e->active) continue;
    for (AudioNoise* v : e->voices) {
      if (v == nullptr) continue;
      const uint32_t source = SourceOf(*v);
      rkalSource3f(source, RKAL_POSITION, e->position[0], e->position[1], e->position[2]);
      RKAL_CHECK("Setting source position", "RKAL_Tick");
      rkalSource3f(source, RKAL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
      RKAL_CHECK("Setting source velocity", "RKAL_Tick");
    }
  }

  // Queue ids are kQueueBase plus the table index, so entry 2 is kQueueBase + 2. The queue is
  // processed even when no voice plays it; the voice passed is then null.
  for (size_t i = 0; i < st.queues.size(); ++i) {
    if (st.queues[i] == nullptr) continue;
    const int32_t queueId = kQueueBase + int32_t(i);
    AudioNoise* voice = nullptr;
    for (auto& v : st.voices) {
      if (v->soundId == queueId && !v->finishing) {
        voice = v.get();
        break;
      }
    }
    Audio_ProcessQueueBuffers(voice, queueId, 0);
  }
  return RKAL_RESULT_OK;
}

uint32_t RKAL_SubTick() {
  if (AudioServices_IsSuspended()) return RKAL_RESULT_OK;
  Audio_RunDecoderTasks();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_Suspend() {
  AudioServices_Suspend();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_Unsuspend() {
  AudioServices_Unsuspend();
  return RKAL_RESULT_OK;
}

// The order matters. Voices stop while their sources still exist, the hooks go before the sources
// and the mixer they lead to, and the sources go before the services, whose numVoices says how
// many to delete. The context is destroyed after both.
uint32_t RKAL_Quit() {
  RkalState& st = Rkal();
  RKAL_AudioStopAll(1);
  Audio_CloseInputs();
  // Loaders still preparing assets use the context that goes below.
  for (auto& [id, g] : st.groups.groups) g->thread.Join();

  ALCcontext* ctx = rkalcGetCurrentContext();
  if (ctx != nullptr) {
    if (ALCdevice_struct* device = rkalcGetContextsDevice(ctx)) {
      rkalcCloseDevice(device);
      rkalcSetContextsDevice(ctx, nullptr);
    }
  }
  rkalSetReleaseSourcesHook(nullptr);
  rkalSetBusGraph(nullptr);

  Audio_DeleteSources("Audio_DeleteSources");
  AudioServices_Shutdown();
  if (ctx != nullptr) {
    rkalcMakeContextCurrent(nullptr);
    rkalcDestroyContext(ctx);
  }

  st.listener.reset();
  st.groups.Clear();
  st.emitters.clear();
  Audio_DestroySoundTables();
  st.voices.clear();
  st.mixer.reset();
  ReleaseSharedEffectTables();  // no effect outlives the mixer
  st.endOfPlayback.reset();
  st.queueEvents.clear();
  st.initialised = false;
  return RKAL_RESULT_OK;
}

void RKAL_ResetProcessState() {
  RkalState& st = Rkal();
  // Takes effect only before Init or after Quit. It puts the id counters back to their starting
  // values, so the next run numbers its voices and groups from the same points.
  if (st.initialised) return;
  st.nextVoiceId = 400001;
  st.groups.Clear();
  st.groups.nextId = 0;
  st.globalListenerMask = 1;
  st.falloffModel = 0;
  st.tickTime = 0;
  st.emitters.clear();
  Audio_DestroySoundTables();
  st.voices.clear();
  AudioMixer::ResetHandles();
}

// ---- Engine settings ----

uint32_t RKAL_EngineSetNumVoices(int32_t count) {
  RkalState& st = Rkal();
  // Negative requests become 0 and large ones are capped: -3 gives 0, 5000 gives 4096.
  int32_t n = count > 0 ? count : 0;
  if (n > kMaxVoices) {
    // Every voice is a device source made up front: a count in the millions would exhaust memory.
    RkalLog(3, "Warning: Audio channel count %d was limited to %d\n", n, kMaxVoices);
    n = kMaxVoices;
  }
  const int32_t present = st.services ? st.services->numVoices : 128;
  if (n == present) return RKAL_RESULT_OK;
  RkalLog(4, "Setting audio channel count to %d\n", n);
  RKAL_AudioStopAll(1);
  // Comes before the new count is stored, since the number of sources to delete is read from
  // numVoices.
  Audio_DeleteSources("RKAL_EngineSetNumVoices");
  AudioServices_SetNumVoices(n);
  // Emitters hold raw voice pointers, which would dangle once st.voices is cleared below.
  for (auto& e : st.emitters)
    for (AudioNoise*& v : e->voices) v = nullptr;
  for (auto& v : st.voices)
    if (v->emitter != nullptr) v->emitter = nullptr;
  st.voices.clear();
  if (st.endOfPlayback) st.endOfPlayback->Flush();
  if (st.services) Audio_CreateSources(n);
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EngineSetFalloffModel(uint32_t model) {
  // Tested before anything changes, so a bad model leaves both the device and the stored model as
  // they were.
  if (model > 8) return RKAL_SetError(RKAL_RESULT_BAD_VALUE, "Value does not map to an audio falloff model\n");
  rkalDistanceModel(FalloffCode(model));
  RKAL_CHECK("Setting distance model", "RKAL_EngineSetFalloffModel");
  Rkal().falloffModel = model;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_PollEndOfPlaybackEvent(EndOfPlaybackRecord* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  EndOfPlaybackQueue* q = Rkal().endOfPlayback.get();
  // A missing queue answers the same as an empty one, and neither touches the last-error text.
  if (q == nullptr || !q->Pop(out)) return RKAL_RESULT_NOTHING_PENDING;
  return RKAL_RESULT_OK;
}
