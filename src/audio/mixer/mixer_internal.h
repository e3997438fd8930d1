// The layer's records. Private to src/audio/mixer (and its tests).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "audio/mixer/rkal.h"

struct ALbuffer {
  ALbuffer* next = nullptr;  // context's buffer list
  ALbuffer* prev = nullptr;
  ALbuffer* queueNext = nullptr;  // queue of the one source it is queued on
  ALbuffer* queuePrev = nullptr;
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // bytes
  uint32_t format = 0;
  uint32_t frequency = 0;
  uint32_t loopStart = 0;  // [loopStart, loopEnd) in frames
  uint32_t loopEnd = 0;
  uint32_t frames = 0;
  uint8_t ownsData = 0;  // data goes back through the allocator's Free
  uint32_t id = 0;
  std::string label;
  const BufferDataDesc::PositionMap* positions = nullptr;  // stream positions of this block
};

// One gain per output channel and the doppler pitch ratio, for one source and block.
struct GainRecord {
  float gains[9] = {};
  float doppler = 0.0f;
};

struct ALsource {
  ALbuffer* queueHead = nullptr;
  ALbuffer* queueTail = nullptr;
  BufferQueue* bufferQueue = nullptr;
  uint32_t queued = 0;
  uint32_t processed = 0;
  uint8_t notifyProcessed = 0;
  uint32_t listenerMask = 1;
  uint32_t id = 0;
  uint32_t state = RKAL_INITIAL;
  uint32_t targetState = 0;
  uint8_t firstBlock = 0;  // next block starts at full gain, no ramp
  uint8_t noSpatial = 0;
  GainRecord lastGains;
  int64_t playTime = 0;
  uint32_t startFrames = 0;  // frames of this block after a start delay; 0 the whole block
  float pitch = 1.0f;
  float appliedGain = 1.0f;
  float gain = 1.0f;
  float coneOuterGain = 0.0f;
  float minGain = 0.0f;
  float maxGain = 1.0f;
  float coneInnerAngle = 360.0f;
  float coneOuterAngle = 360.0f;
  float referenceDistance = 1.0f;
  float maxDistance = 3.4028235e38f;
  float rolloffFactor = 1.0f;
  float position[3] = {};
  float velocity[3] = {};
  float direction[3] = {};
  uint8_t relative = 0;
  uint8_t looping = 0;
  uint32_t distanceModel = RKAL_INVERSE_DISTANCE_CLAMPED;
  uint32_t sampleOffset = 0;
  uint32_t fraction = 0;  // 1/16384 frame
  float dopplerScale = 1.0f;
  ALbuffer* currentBuffer = nullptr;
  uint32_t type = RKAL_UNDETERMINED;
  float dopplerRatio = 0.0f;  // of the last block that rendered it
  AudioBusNode* bus = nullptr;
  ALsource* leader = nullptr;
  std::unordered_set<ALsource*> followers;
  bool active = false;  // in the context's active list
};

struct ALCcontext {
  uint32_t lastError = 0;
  uint32_t distanceModel = 0;
  float listenerPosition[3] = {};
  float listenerVelocity[3] = {};
  float listenerUp[3] = {0, 1, 0};
  float listenerAt[3] = {0, 0, -1};
  float listenerGain = 1.0f;
  float dopplerFactor = 1.0f;
  float dopplerVelocity = 1.0f;
  float speedOfSound = 343.3f;
  uint32_t pendingListenerMask = 1;
  AudioMutex lock;
  std::vector<ALsource*> sources;  // creation order; owned
  std::vector<ALsource*> sourceById;  // live sources by id (ids are dense), for O(1) lookups
  uint32_t nextSourceId = 1;
  std::vector<ALsource*> freeSources;  // top is the back; owned
  std::vector<ALsource*> activeSources;  // the sources the mixer renders
  std::vector<uint32_t> stoppedSourceIds;
  std::vector<uint32_t> stoppedHandOff;  // swapped with stoppedSourceIds by the advance
  std::unordered_map<uint32_t, std::deque<uint32_t>> processedBufferEvents;
  ALbuffer* buffersHead = nullptr;  // owned
  ALbuffer* buffersTail = nullptr;
  uint32_t nextBufferId = 1;
  ALCdevice_struct* device = nullptr;
};

struct ALCdevice_struct {
  ALCdevice_struct();
  virtual ~ALCdevice_struct() = default;
  virtual void SetChannelOrder();
  virtual void Open(const char*) {}
  virtual void Stop() {}
  virtual void Start() {}
  virtual void StartMixing() {}
  virtual void StopMixing() {}
  virtual void Pause() {}
  virtual void Resume() {}
  virtual void CaptureOpen(uint32_t /*rate*/, uint32_t /*bufferSamples*/) {}
  virtual void CaptureClose() {}
  virtual void CaptureStart() {}
  virtual void CaptureStop() {}
  virtual int32_t CaptureRead(void* /*destination*/, int32_t /*samples*/) { return 0; }
  virtual int32_t CaptureAvailable() { return 0; }

  uint32_t format = RKAL_FORMAT_STEREO16;
  uint32_t frequency = 48000;
  uint32_t updateSize = 1600;  // frames per block of the null device
  uint32_t negotiated = 1;
  float unused = 0.25f;
  uint32_t listenerMask = 1;
  uint32_t channels = 2;
  uint32_t channelOrder[9] = {};
  float panTable[512][9] = {};
  uint8_t catchUp = 0;
  AudioThread thread;
  std::atomic<uint64_t> blocksMixed{0};  // for tests and diagnostics
};

// The clock-driven silent device.
struct ALCdevice_null : ALCdevice_struct {
  ~ALCdevice_null() override;
  void StartMixing() override;
  void StopMixing() override { thread.Join(); }
  void* buffer = nullptr;
};

// Test seams: the clock the layer reads (null restores the monotonic clock), and the device the
// next rkalcOpenDevice tries first (null: the SDL output).
void rkalSetClockForTesting(int64_t (*now)());
ALCcontext* rkalCurrentContextForTesting();
ALsource* rkalFindSourceForTesting(uint32_t id);
ALbuffer* rkalFindBufferForTesting(uint32_t id);

// Internal operations shared by the layer's files.
void RaiseError(ALCcontext* ctx, uint32_t code);
ALCcontext* CurrentContext();
ALsource* FindSource(ALCcontext* ctx, uint32_t id);
ALbuffer* FindBuffer(ALCcontext* ctx, uint32_t id);
void StopSource(ALCcontext* ctx, ALsource* s);
void ReleaseProcessed(ALCcontext* ctx, ALsource* s);
void ActivateSource(ALCcontext* ctx, ALsource* s);
void DeactivateSource(ALCcontext* ctx, ALsource* s);
void BufferNewData(ALCcontext* ctx, ALsource* s);
int64_t TickTime();  // the library tick time sources take at play
uint32_t SourceStep(const ALsource& s, const ALbuffer& b, const ALCdevice_struct& device);
void AdvanceAll(ALCcontext* ctx, ALCdevice_struct* device, uint32_t frames);

// Spatialisation.
void SetupSpeakers(ALCdevice_struct* device);
uint32_t DiamondAngle(float forward, float right);
GainRecord ComputeGainRecord(const ALsource& s, const ALCcontext& ctx, const ALCdevice_struct& device,
                             float gain);
const char* GetConfigValue(const char* section, const char* key, const char* fallback);

// The SDL2 output device; raises 0xA003 from Open when no output opens.
ALCdevice_struct* NewSdlDevice();
bool DeviceValidByte();
void rkalResetDeviceValidForTesting();
