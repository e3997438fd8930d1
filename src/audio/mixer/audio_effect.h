// DSP effects of the mixer's buses.
//
// An effect is made by type number from an array of parameter values (CreateEffect), processes a
// block of interleaved float samples in place, takes parameter changes by index and is told when
// the output device's format changes. Every construction of any effect, including the gain
// embedded in each bus, takes the next handle of one process-wide counter; handles are never
// reused while the process runs.
//
// Ownership: effects are shared. The mixer's effect table, bus slots and the block being mixed
// hold strong references; the equaliser's bands hold weak ones, so a band freed elsewhere is
// skipped rather than kept alive.
//
// Threads: SetParameter and CreateEffect come from the main thread, Process from the mixing
// thread (under the mixer lock), OnDeviceFormat from the main thread under the mixer lock.
// Parameter stores are single plain stores; a block may see a new target mid-way. A bypassed
// effect keeps advancing its state (memories, envelopes, lines, oscillators) and leaves the
// samples alone. Process never allocates, except an equaliser growing its saved block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// The output device's format; (0, 0) when there is no device.
struct AudioDeviceFormat {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
};

class DeviceDependent {
 public:
  virtual void OnDeviceFormat(const AudioDeviceFormat& format) = 0;

 protected:
  ~DeviceDependent() = default;
};

// Effect type numbers, as scripts and the factory use them.
enum AudioEffectType : uint32_t {
  kEffectBitcrusher = 0,
  kEffectDelay = 1,
  kEffectGain = 2,
  kEffectHPF2 = 3,
  kEffectLPF2 = 4,
  kEffectReverb1 = 5,
  kEffectTremolo = 6,
  kEffectPeakEQ = 7,
  kEffectHiShelf = 8,
  kEffectLoShelf = 9,
  kEffectEQ = 10,
  kEffectCompressor = 11,
  kEffectTypeCount = 12,
};

// One parameter of an effect type (or of a bus): index = row number; row 0 is always "bypass".
struct AudioEffectParamDesc {
  const char* name;
  double minimum;
  double maximum;  // the largest finite double where there is no upper bound
  double defaultValue;
  uint32_t integer;  // 1: whole numbers (truncated toward zero when stored)
};

// The rows of a type in index order, or null (count 0) for an unknown type.
const AudioEffectParamDesc* GetEffectParamTable(uint32_t type, uint32_t* count);
// The bus's own rows: "bypass", "gain".
const AudioEffectParamDesc* GetBusParamTable(uint32_t* count);
// `value` within the row: NaN becomes the minimum; whole-number rows are truncated.
double LimitEffectParam(const AudioEffectParamDesc& row, double value);

class AudioEffect : public DeviceDependent {
 public:
  AudioEffect();
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  // `samples` holds `frames` frames of `channels` interleaved samples; frames < 1 does nothing.
  virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
  // Index 0 is bypass for every type; other indices follow the type's rows, unknown ones are
  // ignored. Values are limited to the row.
  virtual void SetParameter(uint32_t index, double value) = 0;
  // The equaliser's bands; other types ignore it.
  virtual void SetSubEffect(uint32_t, const std::shared_ptr<AudioEffect>&) {}

  uint32_t GetId() const { return id_; }
  // Any value above 0 turns bypass on; 0, negatives and NaN turn it off.
  void SetBypass(double value);
  bool Bypassed() const { return bypass_.load(std::memory_order_relaxed) != 0; }

  // The counter back to 0 (a new game in the same process).
  static void ResetHandles();

 private:
  uint32_t id_;
  std::atomic<uint8_t> bypass_{0};
};

// Linear gain; also the gain stage embedded in every bus. A change applies from the next frame.
class GainEffect final : public AudioEffect {
 public:
  GainEffect();  // the bus gain: 1.0
  explicit GainEffect(const double* params);
  void OnDeviceFormat(const AudioDeviceFormat&) override {}
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParameter(uint32_t index, double value) override;
  double Gain() const { return gainTarget_; }

 private:
  double gainTarget_ = 1.0;
  double smoothingB_;
  double smoothingA_;
  double gainCurrent_ = 1.0;
};

// A new effect of the type for the format, with `params` holding one value per row of the type;
// empty for an unknown type or a null array.
std::shared_ptr<AudioEffect> CreateEffect(uint32_t type, const double* params, const AudioDeviceFormat& format);

// Gives the tables effects share (the tremolo's wavetables) back to the allocator; only while no
// effect is alive (after the mixer is gone). The next effect that needs them builds them again.
void ReleaseSharedEffectTables();
