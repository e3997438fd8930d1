// RKOpenAL: the audio library's OpenAL-style software layer.
//
// One context (ALCcontext) holds the listener, the sources, the buffers and the context lock; one
// output device (ALCdevice_struct) pulls blocks from the mixer on its own thread: the SDL2 output
// when it opens, else the clock-driven null device, which keeps the mixer at real-time pace in
// silence. Parameter and value codes are OpenAL 1.1's where it has them.
//
// Errors: operations never fail loudly. A failing call does nothing (or the part its description
// says), records its code in the context and in one process-wide pending error (an atomic word),
// and returns; rkalGetError() fetches and clears it. Audio_CheckALError() is that fetch plus the
// library's report line.
//
// Threads and locks: the game's main thread makes most calls, the device thread runs
// rkalMixBlock/rkalAdvanceSources, loader and decoder threads make buffer calls. Every call takes
// the context lock (re-entrant). The mixer lock (AudioBusGraph::Lock) is always taken before the
// context lock. Stopped source ids are handed up through the release hook after the context lock
// is released.
//
// The layer calls up into the library only through the hooks below (bus graph, end-of-playback
// release, debug capture), so it depends on nothing above it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "audio/mixer/audio_buffer.h"

struct ALCcontext;
struct ALCdevice_struct;
class BufferQueue;
class DebugSignalCapture;

// Error codes.
constexpr uint32_t RKAL_NO_ERROR = 0;
constexpr uint32_t RKAL_INVALID_NAME = 0xA001;
constexpr uint32_t RKAL_INVALID_ENUM = 0xA002;
constexpr uint32_t RKAL_INVALID_VALUE = 0xA003;
constexpr uint32_t RKAL_INVALID_OPERATION = 0xA004;
constexpr uint32_t RKAL_OUT_OF_MEMORY = 0xA005;

// Source states.
constexpr uint32_t RKAL_INITIAL = 0x1011;
constexpr uint32_t RKAL_PLAYING = 0x1012;
constexpr uint32_t RKAL_PAUSED = 0x1013;
constexpr uint32_t RKAL_STOPPED = 0x1014;
constexpr uint32_t RKAL_PENDING = 0x101A;
constexpr uint32_t RKAL_STOPPING = 0x101B;

// Source types.
constexpr uint32_t RKAL_STATIC = 0x1028;
constexpr uint32_t RKAL_STREAMING = 0x1029;
constexpr uint32_t RKAL_UNDETERMINED = 0x1030;

// Source and listener parameters.
constexpr int32_t RKAL_SOURCE_RELATIVE = 0x202;
constexpr int32_t RKAL_CONE_INNER_ANGLE = 0x1001;
constexpr int32_t RKAL_CONE_OUTER_ANGLE = 0x1002;
constexpr int32_t RKAL_PITCH = 0x1003;
constexpr int32_t RKAL_POSITION = 0x1004;
constexpr int32_t RKAL_DIRECTION = 0x1005;
constexpr int32_t RKAL_VELOCITY = 0x1006;
constexpr int32_t RKAL_LOOPING = 0x1007;
constexpr int32_t RKAL_BUFFER = 0x1009;
constexpr int32_t RKAL_GAIN = 0x100A;
constexpr int32_t RKAL_MIN_GAIN = 0x100D;
constexpr int32_t RKAL_MAX_GAIN = 0x100E;
constexpr int32_t RKAL_ORIENTATION = 0x100F;
constexpr int32_t RKAL_SOURCE_STATE = 0x1010;
constexpr int32_t RKAL_BUFFERS_QUEUED = 0x1015;
constexpr int32_t RKAL_BUFFERS_PROCESSED = 0x1016;
constexpr int32_t RKAL_LOOP_START = 0x1018;
constexpr int32_t RKAL_LOOP_END = 0x1019;
constexpr int32_t RKAL_TARGET_STATE = 0x101C;
constexpr int32_t RKAL_REFERENCE_DISTANCE = 0x1020;
constexpr int32_t RKAL_ROLLOFF_FACTOR = 0x1021;
constexpr int32_t RKAL_CONE_OUTER_GAIN = 0x1022;
constexpr int32_t RKAL_MAX_DISTANCE = 0x1023;
constexpr int32_t RKAL_SEC_OFFSET = 0x1024;
constexpr int32_t RKAL_SAMPLE_OFFSET = 0x1025;
constexpr int32_t RKAL_BYTE_OFFSET = 0x1026;
constexpr int32_t RKAL_SOURCE_TYPE = 0x1027;
constexpr int32_t RKAL_OUTPUT_BUS = 0x102A;
constexpr int32_t RKAL_BUFFER_QUEUE = 0x102B;
constexpr int32_t RKAL_LEADER = 0x102C;
constexpr int32_t RKAL_NOTIFY_PROCESSED = 0x102D;
constexpr int32_t RKAL_DOPPLER_SCALE = 0xC000;
constexpr int32_t RKAL_DISTANCE_MODEL = 0xD000;
constexpr int32_t RKAL_NO_SPATIAL = 0xE000;

// Distance models (0 is none).
constexpr uint32_t RKAL_INVERSE_DISTANCE = 0xD001;
constexpr uint32_t RKAL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr uint32_t RKAL_LINEAR_DISTANCE = 0xD003;
constexpr uint32_t RKAL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr uint32_t RKAL_EXPONENT_DISTANCE = 0xD005;
constexpr uint32_t RKAL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr uint32_t RKAL_INVERSE_FADE = 0xD007;
constexpr uint32_t RKAL_EXPONENT_FADE = 0xD008;

// Buffer queries.
constexpr int32_t RKAL_FREQUENCY = 0x2001;
constexpr int32_t RKAL_BITS = 0x2002;
constexpr int32_t RKAL_CHANNELS = 0x2003;
constexpr int32_t RKAL_SIZE = 0x2004;

// Sample formats: mono/stereo 8- and 16-bit, float, double, and the multichannel device formats.
constexpr uint32_t RKAL_FORMAT_MONO8 = 0x1100;
constexpr uint32_t RKAL_FORMAT_MONO16 = 0x1101;
constexpr uint32_t RKAL_FORMAT_STEREO8 = 0x1102;
constexpr uint32_t RKAL_FORMAT_STEREO16 = 0x1103;
constexpr uint32_t RKAL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr uint32_t RKAL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr uint32_t RKAL_FORMAT_MONO_DOUBLE = 0x10012;
constexpr uint32_t RKAL_FORMAT_STEREO_DOUBLE = 0x10013;
constexpr uint32_t RKAL_FORMAT_NONE = 0xFFFFFFFF;

uint32_t FormatChannels(uint32_t format);       // 0 for an unknown code
uint32_t FormatBytesPerSample(uint32_t format);  // 0 for an unknown code
uint32_t LookupFormat(uint32_t channels, uint32_t bytesPerSample);  // RKAL_FORMAT_NONE for none
// The device format for an endpoint's mix format, by the endpoint format table.
uint32_t DeviceFormatFromMix(bool isFloat, uint32_t bitsPerSample, uint32_t channels);

// A decoded block on its way to a device buffer (made by the buffer queues, filled by decoders).
struct BufferDataDesc {
  using PositionMap = std::vector<std::pair<uint64_t, uint64_t>>;  // (frame, stream position)

  BufferDataDesc(uint8_t* data, uint64_t capacity, uint32_t bufferId)
      : data(data), capacity(capacity), bufferId(bufferId) {}
  BufferDataDesc(BufferDataDesc&&) noexcept = default;
  BufferDataDesc& operator=(BufferDataDesc&&) noexcept = default;

  uint64_t GetSize() const { return size; }
  uint64_t FreeSpace() const { return capacity - size; }
  uint8_t* WritePointer() { return data + size; }
  void Commit(uint64_t n) { size += n; }
  void Reset() {
    size = 0;
    positions.clear();
  }
  void AddPosition(uint64_t frame, uint64_t streamPosition) { positions.emplace_back(frame, streamPosition); }
  // Stores the rate and looks the format up; logs "Error: Failed to set buffer format\n" for none.
  uint32_t SetFormat(uint32_t frequency, uint32_t channels, uint32_t bytesPerSample);

  uint8_t* data = nullptr;
  uint64_t capacity = 0;
  uint64_t size = 0;
  PositionMap positions;
  uint32_t bufferId = 0;
  uint32_t frequency = 0;
  uint32_t format = RKAL_FORMAT_NONE;
};

// ---- Errors, context and devices ----
uint32_t rkalGetError();
const char* rkalGetErrorString(uint32_t code);
// Fetches and clears the pending error; when set, logs the device-error report at level 2 and
// returns it.
uint32_t Audio_CheckALError(const char* step, const char* file, const char* function, int line);

ALCcontext* rkalcCreateContext(ALCdevice_struct* device, const int32_t* attributes);
void rkalcDestroyContext(ALCcontext* context);
int rkalcMakeContextCurrent(ALCcontext* context);
ALCcontext* rkalcGetCurrentContext();
ALCdevice_struct* rkalcGetContextsDevice(ALCcontext* context);
void rkalcSetContextsDevice(ALCcontext* context, ALCdevice_struct* device);
void rkalDistanceModel(uint32_t model);
void rkalSetPendingListenerMask(uint32_t mask);

ALCdevice_struct* rkalcOpenDevice(const char* name);
int rkalcCloseDevice(ALCdevice_struct* device);
void rkalcDevicePause();
void rkalcDeviceResume();
void rkalcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* out);
const char* rkalcGetString(ALCdevice_struct* device, int32_t parameter);
// Capture devices. rkalcGetString(nullptr, 0x310) lists their names (each NUL-ended, then an
// empty name); a device opens by exact name and always records 16 kHz mono 16-bit, whatever the
// format asked for. Close stops the recording thread and destroys the device.
ALCdevice_struct* rkalcCaptureOpenDevice(const char* name, uint32_t frequency, uint32_t format, int32_t bufferSize);
bool rkalcCaptureCloseDevice(ALCdevice_struct* device);
void rkalcCaptureStart(ALCdevice_struct* device);
void rkalcCaptureStop(ALCdevice_struct* device);
// Copies up to `samples` samples; answers the samples copied.
int32_t rkalcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t samples);
// The device's rate and channel count; (0, 0) for none.
void rkalcGetDeviceFormat(ALCdevice_struct* device, uint32_t* frequency, uint32_t* channels);

// The device-valid flag: cleared when the output is lost, reset by the library's tick, which then
// reopens the device (a device made after a loss catches its sources up).
void rkalInvalidateDevice();
bool rkalExchangeDeviceValid();  // sets the flag; answers its old value

// ---- Sources ----
void rkalGenSources(int32_t n, uint32_t* ids);
void rkalDeleteSources(int32_t n, const uint32_t* ids);
bool rkalIsSource(uint32_t id);
void rkalSourcePlay(uint32_t id);
void rkalSourcePlayv(int32_t n, const uint32_t* ids);
void rkalSourcePause(uint32_t id);
void rkalSourcePausev(int32_t n, const uint32_t* ids);
void rkalSourceStop(uint32_t id);
void rkalSourceStopv(int32_t n, const uint32_t* ids);
void rkalSourceStopFade(uint32_t id, uint8_t* done);
void rkalSourceStopFadev(int32_t n, const uint32_t* ids, uint8_t* dones);
void rkalSourceRewind(uint32_t id);
void rkalSourceSetListenerMask(uint32_t id, uint32_t mask);
void rkalSourceQueueBuffers(uint32_t id, int32_t n, const uint32_t* bufferIds);
void rkalSourceUnqueueBuffers(uint32_t id, int32_t n, uint32_t* bufferIds);
void rkalSourcef(uint32_t id, int32_t code, float value);
void rkalSource3f(uint32_t id, int32_t code, float x, float y, float z);
void rkalSourcei(uint32_t id, int32_t code, int32_t value);
void rkalSourcep(uint32_t id, int32_t code, void* value);
void rkalSourced(uint32_t id, int32_t code, double value);
void rkalGetSourcef(uint32_t id, int32_t code, float* value);
void rkalGetSourcei(uint32_t id, int32_t code, int32_t* value);
// What the debug overlay shows of one source.
struct RkalSourceSnapshot {
  uint32_t source = 0;
  int32_t buffer = -1;          // current buffer, -1 for none
  const char* label = nullptr;  // the current buffer's label; valid until the buffer changes
  int32_t leader = -1;          // the source it is synchronised to, -1 for none
  uint32_t queued = 0;
  float appliedGain = 0.0f;
  uint32_t pos = 0;             // frames into the current buffer
  uint32_t frames = 0;          // of the current buffer, 0 without one
  uint32_t state = RKAL_INITIAL;
};
// The number of sources of the current context; -1 without one.
int32_t rkalGetNumSources();
// Calls `fn` once per source of the current context, in the context's order, under the context
// lock. False without a current context.
bool rkalSourceSnapshots(void (*fn)(void* user, const RkalSourceSnapshot& s), void* user);
// Moves the buffer ids released by `id` since the last call into *out (under the context lock).
void rkalTakeProcessedBufferEvents(uint32_t id, std::vector<uint32_t>* out);

// ---- Buffers ----
void rkalGenBuffers(int32_t n, uint32_t* ids);
void rkalDeleteBuffers(int32_t n, const uint32_t* ids);
void rkalBufferData(uint32_t id, uint32_t format, const void* data, int32_t size, uint32_t frequency);
void rkalBufferDataFromDesc(const BufferDataDesc& desc);
void rkalGetBufferi(uint32_t id, int32_t code, int32_t* value);
bool rkalIsBuffer(uint32_t id);
void rkalBufferSetLabel(uint32_t id, const char* text);
void rkalBufferSetOwnsData(uint32_t id);
// Reads a RIFF/WAVE image into a new buffer that points into the image; 0 on any failure (and no
// buffer is left behind). The image must outlive the buffer.
uint32_t rkalBufferDataFromWave(const void* image, uint64_t length);

// ---- Listener ----
void rkalListener3f(int32_t parameter, float x, float y, float z);
void rkalListenerf(int32_t parameter, float value);
void rkalListenerfv(int32_t parameter, const float* values);

// ---- Mixing (the device thread) ----
void rkalMixBlock(ALCdevice_struct* device, void* output, uint32_t frames);
void rkalAdvanceSources(ALCdevice_struct* device, uint32_t frames);
void rkalCatchUpSources(ALCdevice_struct* device, uint32_t frames);

// ---- Hooks into the library above; each may be changed while a device runs ----
void rkalSetBusGraph(AudioBusGraph* graph);
// Receives the ids of sources that stopped, on the device thread, with no layer lock held.
void rkalSetReleaseSourcesHook(void (*release)(const uint32_t* ids, uint32_t count));
// While `debugMode()` answers true, each block's mix is written into `capture`.
void rkalSetDebugCapture(bool (*debugMode)(), DebugSignalCapture* capture);

// ---- Clocks (monotonic nanoseconds) ----
// The library's tick time: sources take it as their play time when started.
void rkalSetTickTime(int64_t now);
int64_t rkalGetLastMixTime();
void rkalSetLastMixTimeIfUnset(int64_t now);
int64_t rkalNow();
