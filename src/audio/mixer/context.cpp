// Context, pending error, device opening, the listener calls, clocks and hooks.
#include <cstring>

#include "audio/mixer/capture.h"
#include "audio/mixer/debug_capture.h"
#include "audio/mixer/mixer_internal.h"
#include "platform/os/clock.h"

namespace {

// Holds one code, not a queue: a second error raised before rkalGetError replaces the first, and
// every thread and context shares it.
std::atomic<uint32_t> g_pendingError{0};
// The release store in rkalcMakeContextCurrent pairs with the acquire load in CurrentContext, so a
// thread that sees the pointer also sees the fields written before it was published.
std::atomic<ALCcontext*> g_current{nullptr};

// Whether the output device still answers: cleared when it is lost, set again when one opens. It
// follows the device, which outlives a game.
std::atomic<uint32_t> g_deviceValid{1};
// DeviceValidByte reads this flag without consuming it, unlike g_deviceValid, which
// rkalExchangeDeviceValid reads and sets back in one step.
std::atomic<uint8_t> g_deviceValidByte{1};

int64_t MonotonicNs() { return os::MonotonicNow().count(); }
// rkalNow calls through this pointer unchecked, so it must never be null; rkalSetClockForTesting
// turns null into MonotonicNs.
std::atomic<int64_t (*)()> g_clock{MonotonicNs};
// Process-wide: the mixer's clock, not game state.
std::atomic<int64_t> g_tickTime{0};

}  // namespace

// ---- Errors ----

void RaiseError(ALCcontext* ctx, uint32_t code) {
  // The context keeps its own copy, which rkalGetError leaves alone when it clears the pending
  // code.
  if (ctx != nullptr) ctx->lastError = code;
  g_pendingError.store(code, std::memory_order_relaxed);
}

// Reading and clearing are one atomic step, so two threads cannot both take the same error.
uint32_t rkalGetError() { return g_pendingError.exchange(0, std::memory_order_relaxed); }

const char* rkalGetErrorString(uint32_t code) {
  switch (code) {
    case RKAL_NO_ERROR: return "No error";
    case RKAL_INVALID_NAME: return "Invalid name";
    case RKAL_INVALID_ENUM: return "Invalid enum";
    case RKAL_INVALID_VALUE: return "Invalid value";
    case RKAL_INVALID_OPERATION: return "Invalid operation";
    case RKAL_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unknown error";
  }
}

uint32_t Audio_CheckALError(const char* step, const char* file, const char* function, int line) {
  // This takes the code away, so callers must use the returned value; a later rkalGetError gives 0
  // unless something new failed.
  uint32_t code = rkalGetError();
  if (code == 0) return 0;
  RkalLog(2,
          "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n    On line: "
          "%d\n",
          int(code), rkalGetErrorString(code), step, file, function, line);
  return code;
}

// ---- Context ----

ALCcontext* CurrentContext() { return g_current.load(std::memory_order_acquire); }

// The attribute list is ignored. The context only borrows the device: rkalcDestroyContext does not
// close it, and the new context is not made current here.
ALCcontext* rkalcCreateContext(ALCdevice_struct* device, const int32_t*) {
  auto* ctx = new ALCcontext;
  ctx->device = device;
  return ctx;
}

// A source must sit in just one of the two lists, or it would be deleted twice. g_current is not
// touched, so a context that is still current has to be replaced through rkalcMakeContextCurrent
// first.
void rkalcDestroyContext(ALCcontext* ctx) {
  if (ctx == nullptr) return;
  for (ALsource* s : ctx->sources) delete s;
  for (ALsource* s : ctx->freeSources) delete s;
  for (ALbuffer* b = ctx->buffersHead; b != nullptr;) {
    // The link lives inside the node, so it has to be read before the delete.
    ALbuffer* next = b->next;
    // Without ownsData the samples belong to someone else and must outlive this call.
    if (b->ownsData) RkalAllocator().Free(const_cast<uint8_t*>(b->data));
    delete b;
    b = next;
  }
  delete ctx;
}

int rkalcMakeContextCurrent(ALCcontext* ctx) {
  // Null is allowed and leaves no current context; the listener calls then return without raising
  // an error.
  g_current.store(ctx, std::memory_order_release);
  return 1;
}

ALCcontext* rkalcGetCurrentContext() { return CurrentContext(); }
ALCcontext* rkalCurrentContextForTesting() { return CurrentContext(); }

ALCdevice_struct* rkalcGetContextsDevice(ALCcontext* ctx) { return ctx != nullptr ? ctx->device : nullptr; }

void rkalcSetContextsDevice(ALCcontext* ctx, ALCdevice_struct* device) {
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  // The previous device is neither stopped nor deleted; that stays with the caller.
  ctx->device = device;
}

void rkalDistanceModel(uint32_t model) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  // The range test accepts every number between the two constants, and 0 beside them. A refused
  // model leaves the old one in force.
  if (model == 0 || (model >= RKAL_INVERSE_DISTANCE && model <= RKAL_EXPONENT_FADE)) {
    ctx->distanceModel = model;
  } else {
    RaiseError(ctx, RKAL_INVALID_VALUE);
  }
}

void rkalSetPendingListenerMask(uint32_t mask) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  ctx->pendingListenerMask = mask;
}

// ---- Devices ----

ALCdevice_struct::ALCdevice_struct() {
  // A device built while the byte is 0, after rkalInvalidateDevice, starts with catchUp at 1.
  catchUp = DeviceValidByte() ? 0 : 1;
}

void rkalInvalidateDevice() {
  // g_deviceValid goes first, so a thread that reads the byte as 0 can also see this store.
  g_deviceValid.store(0, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  g_deviceValidByte.store(0, std::memory_order_seq_cst);
}

// A loss is reported once: the first call after it returns false and puts the flag back, the next
// returns true.
bool rkalExchangeDeviceValid() { return g_deviceValid.exchange(1) != 0; }
bool DeviceValidByte() { return g_deviceValidByte.load() != 0; }

namespace {
// Open, speaker set-up, start, start mixing; with `checked`, a pending error after any step fails.
bool BringUp(ALCdevice_struct* device, bool checked) {
  // The pending error is not cleared on entry, so it must be 0 beforehand for the first check to
  // speak of Open alone.
  device->Open("null");
  if (checked && rkalGetError() != 0) return false;
  SetupSpeakers(device);
  if (checked && rkalGetError() != 0) return false;
  device->Start();
  if (checked && rkalGetError() != 0) return false;
  device->StartMixing();
  if (checked && rkalGetError() != 0) return false;
  return true;
}
}  // namespace

ALCdevice_struct* rkalcOpenDevice(const char*) {
  ALCdevice_struct* device = NewSdlDevice();
  if (BringUp(device, true)) return device;
  // Mixing stops before the output, and both before the delete. This also runs when Open itself
  // failed, so StopMixing and Stop must cope with a device that never started.
  device->StopMixing();
  device->Stop();
  delete device;
  RkalLog(3, "Warning: Could not initialize audio output device. Falling back to dummy device.\n");
  RkalLog(3, "Note: No audio will be heard.\n");
  device = new ALCdevice_null;
  // The failed check already consumed its error. Nothing is checked here, so an error from the
  // dummy device stays pending for the caller, who still gets a non-null device.
  BringUp(device, false);
  return device;
}

int rkalcCloseDevice(ALCdevice_struct* device) {
  if (device == nullptr) return 1;
  device->StopMixing();
  device->Stop();
  delete device;
  return 1;
}

void rkalcDevicePause() {
  ALCcontext* ctx = CurrentContext();
  if (ctx != nullptr && ctx->device != nullptr) ctx->device->Pause();
}

void rkalcDeviceResume() {
  ALCcontext* ctx = CurrentContext();
  if (ctx != nullptr && ctx->device != nullptr) ctx->device->Resume();
}

void rkalcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* out) {
  if (parameter == 0x312) {
    // A null device counts as 0 available. With no room in out, nothing is written and nothing is
    // logged.
    if (out != nullptr && size >= 1) out[0] = device != nullptr ? device->CaptureAvailable() : 0;
    return;
  }
  RkalLog(1, "RKOpenAl rkalcGetIntegerv currently does not support parameter %d\n", int(parameter));
}

const char* rkalcGetString(ALCdevice_struct* device, int32_t parameter) {
  if (parameter == 0x1005) return device != nullptr ? "RKOpenAL Device" : nullptr;
  // The same parameter asks two things: with a device its name, which yields nullptr, and without
  // one the capture device list.
  if (parameter == 0x310 && device != nullptr) {
    RkalLog(1, "RKOpenAl rkalcGetString currently does not support getting the name of a device\n");
    return nullptr;
  }
  if (parameter == 0x310) return EnumerateCaptureDevices();
  RkalLog(1, "RKOpenAl rkalcGetString currently does not support parameter %d\n", int(parameter));
  return nullptr;
}

void rkalcGetDeviceFormat(ALCdevice_struct* device, uint32_t* frequency, uint32_t* channels) {
  // A null device writes zeros, so the outputs are set either way; each pointer may be null by
  // itself.
  if (frequency != nullptr) *frequency = device != nullptr ? device->frequency : 0;
  if (channels != nullptr) *channels = device != nullptr ? device->channels : 0;
}

// ---- Listener ----

void rkalListener3f(int32_t parameter, float x, float y, float z) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  float* dst = parameter == RKAL_POSITION   ? ctx->listenerPosition
               : parameter == RKAL_VELOCITY ? ctx->listenerVelocity
                                            : nullptr;
  if (dst == nullptr) return RaiseError(ctx, RKAL_INVALID_ENUM);
  dst[0] = x;
  dst[1] = y;
  dst[2] = z;
}

void rkalListenerf(int32_t parameter, float value) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  AudioLock hold(ctx->lock);
  if (parameter != RKAL_GAIN) return RaiseError(ctx, RKAL_INVALID_ENUM);
  // Written as a negated test so that NaN, which fails every comparison, is refused as well as
  // negative values.
  if (!(value >= 0.0f)) return RaiseError(ctx, RKAL_INVALID_VALUE);
  ctx->listenerGain = value;
}

void rkalListenerfv(int32_t parameter, const float* values) {
  ALCcontext* ctx = CurrentContext();
  if (ctx == nullptr) return;
  // rkalListener3f and rkalListenerf take this lock again on the same thread, so it has to be
  // recursive; a plain mutex would deadlock.
  AudioLock hold(ctx->lock);
  if (values == nullptr) return RaiseError(ctx, RKAL_INVALID_VALUE);
  switch (parameter) {
    case RKAL_POSITION:
    case RKAL_VELOCITY: return rkalListener3f(parameter, values[0], values[1], values[2]);
    case RKAL_GAIN: return rkalListenerf(parameter, values[0]);
    case RKAL_ORIENTATION:
      // Orientation needs six floats, the first three for listenerAt and the next three for
      // listenerUp; position and velocity need three, gain one.
      std::memcpy(ctx->listenerAt, values, 3 * sizeof(float));
      std::memcpy(ctx->listenerUp, values + 3, 3 * sizeof(float));
      return;
    default: return RaiseError(ctx, RKAL_INVALID_ENUM);
  }
}

// ---- Clocks ----

int64_t rkalNow() { return g_clock.load(std::memory_order_relaxed)(); }
void rkalSetClockForTesting(int64_t (*now)()) { g_clock.store(now != nullptr ? now : MonotonicNs); }
void rkalSetTickTime(int64_t now) { g_tickTime.store(now, std::memory_order_relaxed); }
int64_t TickTime() { return g_tickTime.load(std::memory_order_relaxed); }

// ---- Formats ----

namespace {
struct FormatInfo {
  // bytes counts one sample of one channel, so a frame takes channels * bytes: for 0x1103 that is
  // 2 * 2 = 4.
  uint32_t code, channels, bytes;
};
// Searched by code, which is unique here. Shapes are not: 0x1204 and 0x10004 both mean 4 channels
// of 1 byte, so the reverse search uses kLookup.
constexpr FormatInfo kFormats[] = {
    {0x1100, 1, 1},  {0x1101, 1, 2},  {0x1102, 2, 1},  {0x1103, 2, 2},  {0x1204, 4, 1},
    {0x1205, 4, 2},  {0x1206, 4, 4},  {0x120A, 6, 1},  {0x120B, 6, 2},  {0x120C, 6, 4},
    {0x120D, 7, 1},  {0x120E, 7, 2},  {0x120F, 7, 4},  {0x1210, 8, 1},  {0x1211, 8, 2},
    {0x1212, 8, 4},  {0x10004, 4, 1}, {0x10005, 4, 2}, {0x10010, 1, 4}, {0x10011, 2, 4},
    {0x10012, 1, 8}, {0x10013, 2, 8},
};
// LookupFormat's pairs; the 0x10004/0x10005 codes are never looked up.
constexpr FormatInfo kLookup[] = {
    {0x1100, 1, 1}, {0x1101, 1, 2}, {0x10010, 1, 4}, {0x10012, 1, 8}, {0x1102, 2, 1},
    {0x1103, 2, 2}, {0x10011, 2, 4}, {0x10013, 2, 8}, {0x1204, 4, 1}, {0x1205, 4, 2},
    {0x1206, 4, 4}, {0x120A, 6, 1}, {0x120B, 6, 2}, {0x120C, 6, 4}, {0x120D, 7, 1},
    {0x120E, 7, 2}, {0x120F, 7, 4}, {0x1210, 8, 1}, {0x1211, 8, 2}, {0x1212, 8, 4},
};
const FormatInfo* Find(uint32_t code) {
  for (const FormatInfo& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}
}  // namespace

uint32_t FormatChannels(uint32_t format) {
  const FormatInfo* f = Find(format);
  return f != nullptr ? f->channels : 0;
}

uint32_t FormatBytesPerSample(uint32_t format) {
  const FormatInfo* f = Find(format);
  return f != nullptr ? f->bytes : 0;
}

// Both numbers must match exactly: 2 channels of 4 bytes give 0x10011, while 3 channels find
// nothing and give RKAL_FORMAT_NONE.
uint32_t LookupFormat(uint32_t channels, uint32_t bytesPerSample) {
  for (const FormatInfo& f : kLookup)
    if (f.channels == channels && f.bytes == bytesPerSample) return f.code;
  return RKAL_FORMAT_NONE;
}

uint32_t DeviceFormatFromMix(bool isFloat, uint32_t bits, uint32_t channels) {
  static constexpr uint32_t kCounts[] = {2, 4, 6, 7, 8};
  static constexpr uint32_t kFloat[] = {0x10011, 0x1206, 0x120C, 0x120F, 0x1212, 0x10010};
  static constexpr uint32_t kShort[] = {0x1103, 0x1205, 0x120B, 0x120E, 0x1211, 0x1101};
  static constexpr uint32_t kByte[] = {0x1102, 0x1204, 0x120A, 0x120D, 0x1210, 0x1100};
  // Columns 0 to 4 follow kCounts; column 5 is the mono code, used for 1 channel and for any count
  // not listed. Six channels at 16 bits pick column 2, 0x120B; three channels at 16 bits fall to
  // 0x1101.
  size_t column = 5;
  for (size_t i = 0; i < 5; ++i)
    if (kCounts[i] == channels) column = i;
  // Float wins before bits is looked at, so its width is not checked.
  if (isFloat) return kFloat[column];
  if (bits == 16) return kShort[column];
  if (bits == 8) return kByte[column];
  // Other integer widths, such as 24 bits, get the two-channel 4-byte code whatever the channel
  // count.
  return 0x10011;
}

uint32_t BufferDataDesc::SetFormat(uint32_t rate, uint32_t channels, uint32_t bytesPerSample) {
  // The rate is stored even when no format matches. Failure shows only in the log and the returned
  // RKAL_FORMAT_NONE; no error is raised.
  frequency = rate;
  format = LookupFormat(channels, bytesPerSample);
  if (format == RKAL_FORMAT_NONE) RkalLog(2, "Error: Failed to set buffer format\n");
  return format;
}

void rkalResetDeviceValidForTesting() {
  g_deviceValid.store(1);
  g_deviceValidByte.store(1);
}
