// Engine information and the debug overlay's view: sources, the debug signal, decibels.
#include <cmath>

#include "audio/library/library_internal.h"

uint32_t RKAL_EngineIsAvailable(uint8_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = 1;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EngineGetSampleRate(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  ALCdevice_struct* device = rkalcGetContextsDevice(rkalcGetCurrentContext());
  if (device == nullptr)
    return RKAL_SetError(RKAL_RESULT_NOT_INITIALISED, "Audio output device has not been initialised\n");
  uint32_t rate = 0;
  rkalcGetDeviceFormat(device, &rate, nullptr);
  *out = rate;
  return RKAL_RESULT_OK;
}

// With three slots of which one is active, the results are 2, 3 and 1. An empty table gives -1, 0
// and 0.
uint32_t RKAL_EngineGetNumEmitters(int32_t* outHighest, uint32_t* outSlots, uint32_t* outActive) {
  if (outHighest == nullptr || outSlots == nullptr || outActive == nullptr) return RKAL_SetNullParameterError();
  const auto& table = Rkal().emitters;
  int32_t highest = -1;
  uint32_t active = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    highest = int32_t(i);  // slots are never emptied
    active += table[i]->active ? 1 : 0;
  }
  *outHighest = highest;
  *outSlots = uint32_t(table.size());
  *outActive = active;
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EngineGetNumSources(uint32_t* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  // A negative count is how the missing context shows itself, so it has to be tested before the
  // cast to unsigned.
  const int32_t n = rkalGetNumSources();
  if (n < 0) return RKAL_SetError(RKAL_RESULT_NOT_INITIALISED, "Audio context has not been initialised\n");
  *out = uint32_t(n);
  return RKAL_RESULT_OK;
}

namespace {
struct DebugWalk {
  RKALSourceDebugInfo* out;
};

// Called back by rkalSourceSnapshots with the walk as its user pointer. Each call fills one record
// and steps the output pointer on, so the caller's array needs room for as many records as there
// are snapshots.
void DebugRecord(void* user, const RkalSourceSnapshot& s) {
  auto* walk = static_cast<DebugWalk*>(user);
  RKALSourceDebugInfo& r = *walk->out++;
  r.source = s.source;
  r.numQueued = s.queued;
  r.pos = s.pos;
  r.syncSource = s.leader;
  // A negative buffer index means that nothing is attached; name and progress then get fixed
  // values so that the overlay has something to show.
  if (s.buffer >= 0) {
    r.buffer = s.buffer;
    r.name = s.label != nullptr && s.label[0] != '\0' ? s.label : "none";
    // A buffer of zero frames reports no progress instead of dividing by zero. At position 250 of
    // 1000 frames the result is 0.25.
    r.progress = s.frames != 0 ? float(s.pos) / float(s.frames) : 0.0f;
  } else {
    r.buffer = -1;
    r.name = "none";
    r.progress = 0.0f;
  }
  // The gain travels as an integer scaled by 65535 and cut towards zero: 1.0 becomes 65535 and 0.5
  // becomes 32767.
  r.gain = int32_t(s.appliedGain * 65535.0);
  switch (s.state) {
    case RKAL_INITIAL: r.state = 0; break;
    case RKAL_PENDING: r.state = 1; break;
    case RKAL_PLAYING: r.state = 2; break;
    case RKAL_PAUSED: r.state = 3; break;
    case RKAL_STOPPING: r.state = 4; break;
    case RKAL_STOPPED: r.state = 5; break;
    default: break;
  }
}
}  // namespace

// The walk lives on this stack frame, and its pointer starts at the caller's first record.
uint32_t RKAL_EngineGetDebugInfo(RKALSourceDebugInfo* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  DebugWalk walk{out};
  if (!rkalSourceSnapshots(DebugRecord, &walk))
    return RKAL_SetError(RKAL_RESULT_NOT_INITIALISED, "The audio context has not been initialised\n");
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EngineSetDebugMode(uint8_t on) {
  // Before the services exist there is no switch to set; the call then changes nothing and still
  // reports success.
  if (AudioServices* s = Rkal().services.get()) s->debugMode.store(on);
  return RKAL_RESULT_OK;
}

namespace {
// False also when the services do not exist, which lets the two debug signal calls use the capture
// after this one test.
bool DebugOn() {
  AudioServices* s = Rkal().services.get();
  return s != nullptr && s->debugMode.load() != 0;
}
uint32_t DebugOff() { return RKAL_SetError(RKAL_RESULT_NOT_ALLOWED, "Debug mode is not enabled\n"); }
}  // namespace

uint32_t RKAL_EngineAcquireDebugSignal(RKALDebugSignal* out) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  if (!DebugOn()) return DebugOff();
  // The record's data pointer refers to the capture's block and not to a copy made here. The cast
  // drops const from the reference that Acquire gives.
  AudioBuffer& block = const_cast<AudioBuffer&>(Rkal().services->capture.Acquire());
  out->data = block.GetData();
  out->channels = uint32_t(block.GetDim0());
  out->frames = uint32_t(block.GetDim1());
  return RKAL_RESULT_OK;
}

uint32_t RKAL_EngineReleaseDebugSignal() {
  if (!DebugOn()) return DebugOff();
  Rkal().services->capture.Release();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_DevicePause() {
  rkalcDevicePause();
  return RKAL_RESULT_OK;
}

uint32_t RKAL_DeviceResume() {
  rkalcDeviceResume();
  return RKAL_RESULT_OK;
}

// Amplitude decibels, hence the 20: 0 dB gives 1.0, 20 dB gives 10.0 and -6 dB gives about 0.501.
uint32_t RKAL_DbToLin(double* out, double decibels) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = std::pow(10.0, decibels / 20.0);
  return RKAL_RESULT_OK;
}

// The inverse of RKAL_DbToLin: 0.5 gives about -6.02. A linear value of 0 gives minus infinity and
// a negative one gives NaN, both returned with the OK result.
uint32_t RKAL_LinToDb(double* out, double linear) {
  if (out == nullptr) return RKAL_SetNullParameterError();
  *out = 20.0 * std::log10(linear);
  return RKAL_RESULT_OK;
}
