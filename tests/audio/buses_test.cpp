// Buses, effect slots and the effect table through the library's calls, mixed block by block.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/mixer/effects_internal.h"
#include "library_test_util.h"
#include "support/temp_dir.h"

using namespace audio_test;
using namespace audio_fx;

namespace {

// Drives buses and effects through the public calls and mixes by hand on the fixture's device, so
// a test decides exactly when a block is produced.
class Buses : public LibraryTest {
 protected:
  // A looping mono sound of constant 0.5.
  int32_t ConstantSound() {
    // 16384 / 32768 is 0.5, and 48000 samples at 48 kHz make one second, or 96000 bytes. Played
    // looped, the level never changes, so any difference heard comes from the buses.
    constant_.assign(48000, 16384);
    int32_t id = -1;
    EXPECT_EQ(RKAL_BufferSoundCreate(constant_.data(), 1, 0, 48000, 0, int32_t(constant_.size() * 2), 0, &id), 0u);
    return id;
  }
  int32_t Emitter(uint32_t bus) {
    int32_t e = -1;
    EXPECT_EQ(RKAL_EmitterCreate(&e), 0u);
    EXPECT_EQ(RKAL_EmitterSetBus(e, bus), 0u);
    return e;
  }
  uint32_t Bus() {
    int32_t b = -1;
    EXPECT_EQ(RKAL_BusCreate(&b), 0u);
    return uint32_t(b);
  }
  // Creates an effect from its table's default values, with the listed parameters replaced by
  // index: Effect(kEffectGain, {{1, 0.5}}) changes parameter 1 and keeps the rest. The indices are
  // not checked and must lie below the type's row count.
  uint32_t Effect(uint32_t type, std::initializer_list<std::pair<uint32_t, double>> changes = {}) {
    uint32_t n = 0;
    const AudioEffectParamDesc* rows = GetEffectParamTable(type, &n);
    std::vector<double> p;
    for (uint32_t i = 0; i < n; ++i) p.push_back(rows[i].defaultValue);
    for (auto [i, v] : changes) p[i] = v;
    int32_t h = -1;
    EXPECT_EQ(RKAL_EffectCreate(type, p.data(), &h), 0u);
    return uint32_t(h);
  }
  // Gives null when the handle is unknown or the effect has another type. The pointer owns
  // nothing, so it must not be used once the effect has been freed and no slot holds it.
  template <class T>
  T* Find(uint32_t handle) {
    return dynamic_cast<T*>(Rkal().mixer->FindEffect(handle).get());
  }
  // The left channel of the last frame of one more block.
  float Level() {
    // 480 stereo frames are 960 floats, and the left sample of the last frame, 479, sits at index
    // 958. The sources are advanced afterwards so that the next call mixes the following block and
    // not the same one again.
    std::vector<float> out(480 * 2);
    rkalMixBlock(device, out.data(), 480);
    rkalAdvanceSources(device, 480);
    return out[958];
  }
  std::vector<int32_t> EmitterIds(uint32_t bus) {
    uint32_t n = 0;
    EXPECT_EQ(RKAL_BusGetNumEmitters(bus, &n), 0u);
    std::vector<int32_t> ids(n, -1);
    // An empty vector may have a null data pointer, so the ids are asked for only when there are
    // some.
    if (n > 0) {
      EXPECT_EQ(RKAL_BusGetEmitterIds(bus, ids.data()), 0u);
    }
    return ids;
  }

  // Kept in the fixture so the samples stay valid after ConstantSound returns.
  std::vector<int16_t> constant_;
};

// Buses and effects count separately. A bus takes an effect handle for its own gain, so the
// sequence runs 1, 2, then 3 for the bus, then 4. Destroying bus 1 does not bring its number back.
TEST_F(Buses, HandlesCountUpAndAreNeverReused) {
  EXPECT_EQ(Effect(kEffectGain), 1u);  // the main bus's gain holds 0
  EXPECT_EQ(Effect(kEffectLPF2), 2u);
  const uint32_t bus = Bus();
  EXPECT_EQ(bus, 1u);
  EXPECT_EQ(Effect(kEffectReverb1), 4u);  // the bus's own gain took 3
  EXPECT_EQ(RKAL_BusDestroy(bus), 0u);
  EXPECT_EQ(Bus(), 2u);
  int32_t h = 77;
  std::vector<double> p(8, 0.0);
  EXPECT_EQ(RKAL_EffectCreate(12, p.data(), &h), 7u);  // an unknown type stores nothing
  EXPECT_EQ(h, 77);
  // The table holds 1, 2 and 4. The gains that belong to the buses use up handles but are not
  // listed here.
  EXPECT_EQ(Rkal().mixer->Effects().size(), 3u);
  EXPECT_EQ(RKAL_EffectCreate(2, nullptr, &h), 3u);
}

TEST_F(Buses, DestroyingABusMovesItsEmittersToTheMainBus) {
  const uint32_t bus = Bus();
  const int32_t a = Emitter(bus), b = Emitter(bus);
  const int32_t voice = Play(ConstantSound(), 0, true, 2, a);
  // A playing source points directly at its bus, so destroying the bus has to redirect the source
  // as well as the emitter, or the mixer would follow a dead pointer.
  EXPECT_EQ(SourceFor(voice)->bus, Rkal().mixer->FindBus(bus));
  // The main bus may already have emitters of its own, so the later check compares against this
  // count instead of a fixed number.
  const size_t before = EmitterIds(0).size();
  EXPECT_EQ(EmitterIds(bus), (std::vector<int32_t>{a, b}));

  // The two refusals differ: 4 for the main bus, which exists but must stay, and 5 for a handle
  // that maps to no bus.
  EXPECT_EQ(RKAL_BusDestroy(0), 4u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Cannot free main audio bus\n");
  EXPECT_EQ(RKAL_BusDestroy(99), 5u);
  EXPECT_EQ(RKAL_BusDestroy(bus), 0u);
  const std::vector<int32_t> main = EmitterIds(0);
  EXPECT_EQ(main.size(), before + 2);
  EXPECT_NE(std::find(main.begin(), main.end(), a), main.end());
  EXPECT_NE(std::find(main.begin(), main.end(), b), main.end());
  EXPECT_EQ(SourceFor(voice)->bus, Rkal().mixer->MainBus());
  uint32_t out = 0;
  EXPECT_EQ(RKAL_EmitterGetBus(a, &out), 0u);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(RKAL_BusGetNumEmitters(bus, &out), 5u);
  Mix(2);  // the voice is heard through the main bus
}

TEST_F(Buses, ClearingEmittersAndTheCallsErrors) {
  const uint32_t bus = Bus();
  const int32_t a = Emitter(bus);
  EXPECT_EQ(RKAL_BusClearEmitters(0), 4u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Cannot clear emitters on the main audio bus\n");
  EXPECT_EQ(RKAL_BusClearEmitters(bus), 0u);
  EXPECT_TRUE(EmitterIds(bus).empty());
  uint32_t onMain = 9;
  EXPECT_EQ(RKAL_EmitterGetBus(a, &onMain), 0u);
  EXPECT_EQ(onMain, 0u);

  const uint32_t gain = Effect(kEffectGain);
  int32_t slot = 5;
  double v = 9;
  struct Call {
    uint32_t got, want;
    const char* message;
  };
  // The calls run while the array is being filled, in row order, and their results are compared
  // afterwards. The rows with bus 12345 show the order of checks: slot 8 is out of range and gives
  // 7 before the bus is looked up, while slot 3 gets as far as the lookup and gives 5.
  const Call kCalls[] = {
      {RKAL_BusClearEffectSlot(12345, 8), 7, "Attempted to clear a non-existent effect slot\n"},
      {RKAL_BusClearEffectSlot(bus, 3), 4, "Attempted to clear an empty bus slot\n"},
      {RKAL_BusClearEffectSlot(bus, -1), 4, "Attempted to clear an empty bus slot\n"},
      {RKAL_BusClearEffectSlot(12345, 3), 5, "Handle did not map to an existing audio bus\n"},
      {RKAL_BusSetEffectSlot(bus, 0, 999), 5, "Handle did not map to an existing audio effect\n"},
      {RKAL_BusSetEffectSlot(bus, 8, gain), 0, nullptr},
      {RKAL_BusSetEffectSlot(bus, -2, gain), 0, nullptr},
      {RKAL_BusSetParameter(bus, 2, 1.0), 4, "Attempted to set unknown bus parameter\n"},
      {RKAL_BusGetParameter(bus, -1, &v), 4, "Attempted to get unknown bus parameter\n"},
      {RKAL_BusGetParameter(bus, 0, nullptr), 3, nullptr},
      {RKAL_BusGetEffectSlot(bus, 9, &slot), 0, nullptr},
      {RKAL_EffectSetParameter(999, 1, 0.5), 5, "Handle did not map to an existing audio effect\n"},
      {RKAL_EffectSetSubEffect(999, 0, gain), 5, "Handle did not map to an existing audio effect\n"},
      {RKAL_EffectFree(999), 0, nullptr},
  };
  for (size_t i = 0; i < std::size(kCalls); ++i) EXPECT_EQ(kCalls[i].got, kCalls[i].want) << "call " << i;
  // Reading slot 9 reports success and stores -1 over the 5 that slot began with. The loop below
  // then shows that setting slots 8 and -2, which also reported success, put the gain in none of
  // the eight real slots.
  EXPECT_EQ(slot, -1);
  for (int s = 0; s < 8; ++s) {
    ASSERT_EQ(RKAL_BusGetEffectSlot(bus, s, &slot), 0u);
    EXPECT_EQ(slot, -1);
  }
  // Made again because the error message is shared by the calls, and later rows have replaced this
  // one's text.
  EXPECT_EQ(RKAL_BusClearEffectSlot(12345, 8), 7u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Attempted to clear a non-existent effect slot\n");

  // Parameter 1 is the bus's gain, and a negative value is raised to 0.
  EXPECT_EQ(RKAL_BusSetParameter(bus, 1, -3.0), 0u);
  EXPECT_EQ(RKAL_BusGetParameter(bus, 1, &v), 0u);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(RKAL_BusSetParameter(bus, 1, 0.3), 0u);
  EXPECT_EQ(RKAL_BusGetParameter(bus, 1, &v), 0u);
  // The gain is kept as a float, so 0.3 comes back as the nearest float widened to double, which
  // is not equal to the double 0.3.
  EXPECT_EQ(v, double(0.3f));
  // Parameter 0 is the bypass switch. It keeps only on or off, so 0.25 reads back as 1.
  EXPECT_EQ(RKAL_BusSetParameter(bus, 0, 0.25), 0u);
  EXPECT_EQ(RKAL_BusGetParameter(bus, 0, &v), 0u);
  EXPECT_EQ(v, 1.0);
}

TEST_F(Buses, ABusRunsItsSlotsThenItsGainOnlyWhileEmittersAreRoutedAndNotBypassed) {
  const uint32_t bus = Bus();
  const uint32_t half = Effect(kEffectGain, {{1, 0.5}});
  const uint32_t tremolo = Effect(kEffectTremolo);
  const uint32_t quiet = Bus();  // no emitters: its effects never run
  ASSERT_EQ(RKAL_BusSetEffectSlot(quiet, 0, tremolo), 0u);
  ASSERT_EQ(RKAL_BusSetEffectSlot(bus, 0, half), 0u);
  int32_t inSlot = -1;
  ASSERT_EQ(RKAL_BusGetEffectSlot(bus, 0, &inSlot), 0u);
  EXPECT_EQ(inSlot, int32_t(half));
  ASSERT_EQ(RKAL_BusSetParameter(bus, 1, 0.5), 0u);
  Play(ConstantSound(), 0, true, 2, Emitter(bus));
  // The first block after the start is mixed and thrown away, and the second is taken as the
  // steady level.
  Level();
  const float processed = Level();
  ASSERT_GT(processed, 0.0f);
  // An oscillator still at phase 0 shows that the tremolo on the bus without emitters has not
  // processed a block.
  EXPECT_EQ(Find<TremoloEffect>(tremolo)->lfos[0].phase, 0.0);

  ASSERT_EQ(RKAL_BusSetParameter(bus, 0, 1.0), 0u);  // bypassed: no slots, no gain
  const float raw = Level();
  // The slot's gain of 0.5 and the bus's own gain of 0.5 multiply to 0.25.
  EXPECT_NEAR(processed, raw * 0.25f, 1e-6);

  // Freed from the table, the effect runs on in its slot until the slot is cleared.
  ASSERT_EQ(RKAL_BusSetParameter(bus, 0, 0.0), 0u);
  EXPECT_EQ(RKAL_EffectFree(half), 0u);
  // The handle is dead as soon as the effect leaves the table, even though the slot keeps the
  // effect itself alive and sounding.
  EXPECT_EQ(RKAL_EffectSetParameter(half, 1, 1.0), 5u);
  EXPECT_NEAR(Level(), processed, 1e-6);
  EXPECT_EQ(RKAL_BusClearEffectSlot(bus, 0), 0u);
  // With the slot empty, only the bus's own gain is left, so the level doubles from a quarter of
  // raw to half.
  EXPECT_NEAR(Level(), raw * 0.5f, 1e-6);

  // The main bus: slots and gain unless bypassed.
  const uint32_t third = Effect(kEffectGain, {{1, 1.0 / 3}});
  // Slot 7 is the last of the eight. The sound passes its own bus first and the main bus after it,
  // so the factors combine to 0.5 / 3. Bypassing the main bus takes away the third and leaves the
  // other bus's half.
  ASSERT_EQ(RKAL_BusSetEffectSlot(0, 7, third), 0u);
  EXPECT_NEAR(Level(), raw * 0.5f / 3, 1e-6);
  ASSERT_EQ(RKAL_BusSetParameter(0, 0, 1.0), 0u);
  EXPECT_NEAR(Level(), raw * 0.5f, 1e-6);
}

TEST_F(Buses, TheEqualisersBandsComeFromTheTable) {
  const uint32_t eq = Effect(kEffectEQ);
  const uint32_t lpf = Effect(kEffectLPF2);
  EXPECT_EQ(RKAL_EffectSetSubEffect(eq, 2, lpf), 0u);
  // The band refers to the very object in the table, not to a copy, so later parameter changes
  // through the low-pass handle reach the equaliser too.
  EXPECT_EQ(Find<EQEffect>(eq)->bands[2].lock().get(), Find<AudioEffect>(lpf));
  EXPECT_EQ(RKAL_EffectSetSubEffect(eq, 2, 12345), 0u);  // unknown: the band empties
  EXPECT_TRUE(Find<EQEffect>(eq)->bands[2].expired());
  EXPECT_EQ(RKAL_EffectSetSubEffect(eq, 2, lpf), 0u);
  EXPECT_EQ(RKAL_EffectFree(lpf), 0u);  // held only weakly by the band
  EXPECT_TRUE(Find<EQEffect>(eq)->bands[2].expired());
}

TEST_F(Buses, ANewDeviceReachesEveryEffectInTheTable) {
  UseManualDevice(44100);
  const uint32_t lpf = Effect(kEffectLPF2, {{1, 21000.0}});
  const uint32_t delay = Effect(kEffectDelay);
  // The cutoff is limited to 0.45 of the sample rate: 0.45 * 44100 = 19845, below the 21000 asked
  // for.
  EXPECT_EQ(Find<LPF2Effect>(lpf)->freq, 19845.0);
  // Asks for exactly the limited value, so the cutoff expected at the new rate does not depend on
  // the earlier request for 21000.
  Find<LPF2Effect>(lpf)->SetParameter(1, 19845.0);
  rkalInvalidateDevice();
  // With no such driver the open fails during the tick, which brings in the null device. The
  // variable is needed only for that one call.
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  RKAL_Tick();  // replaced by the 48 kHz null device
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(Find<LPF2Effect>(lpf)->sampleRate, 48000);
  EXPECT_EQ(Find<LPF2Effect>(lpf)->freq, 19845.0);
  EXPECT_EQ(Find<DelayEffect>(delay)->line.sampleRate, 48000);
  device = nullptr;  // the library owns the new device
}

// ---- Heard through SDL's disk driver ----

struct DiskRun {
  std::vector<float> samples;  // interleaved stereo
};

// Starts the library on the disk driver, lets `setup` arrange buses and play, mixes about 40
// blocks and reads back what the device wrote.
template <class Setup>
DiskRun RunOnDisk(Setup setup) {
  // mkdtemp writes the real name over the X characters in this string, so the file path can be
  // built only after it has run.
  std::string dir = test_temp::Path("audio_bus_XXXXXX");
  EXPECT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir) + "/out.raw";
  // These variables have to be set before the library opens its device, because SDL reads them at
  // that point. A delay of 0 lets the driver write without pausing between buffers.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  RKAL_ResetProcessState();
  uint32_t g0 = 0;
  RKAL_GroupCreate("audiogroup_default", &g0);
  RKAL_Init();
  ALCdevice_struct* device = rkalcGetContextsDevice(rkalcGetCurrentContext());
  // If SDL cannot open a device the library falls back to the null one, which writes no file, so
  // the cast has to fail here.
  EXPECT_EQ(dynamic_cast<ALCdevice_null*>(device), nullptr) << "the disk driver did not open";
  RKAL_Tick();
  std::vector<int16_t> constant(48000, 16384);
  int32_t sound = -1;
  EXPECT_EQ(RKAL_BufferSoundCreate(constant.data(), 1, 0, 48000, 0, 96000, 0, &sound), 0u);
  {
    // The inner scope gives the lock back before the wait below. Held any longer, it would keep
    // the mixer from reaching the 40 blocks.
    AudioLock hold(Rkal().mixer->Lock());  // everything starts in the same block
    setup(sound);
  }
  const uint64_t start = device->blocksMixed.load();
  // Waits for 40 more blocks but gives up after 5000 sleeps, so a stalled device makes the test
  // fail instead of hang.
  for (int i = 0; i < 5000 && device->blocksMixed.load() < start + 40; ++i) AudioThread::SleepMs(1);
  // Quitting closes the device and so completes the file, which is why the file is read only
  // afterwards. The constant samples are still in scope here, as the voice needs them until then.
  RKAL_Quit();
  RKAL_ResetProcessState();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  rmdir(dir.c_str());
  DiskRun run;
  // The device writes 4-byte floats. Bytes at the end that do not make up a whole float are
  // dropped.
  run.samples.resize(bytes.size() / 4);
  std::memcpy(run.samples.data(), bytes.data(), run.samples.size() * 4);
  return run;
}

int32_t PlayConstant(int32_t sound, uint32_t kind, int32_t emitter) {
  AudioPlayDesc d;
  d.soundId = sound;
  d.loop = 1;
  d.kind = kind;
  d.emitter = emitter;
  int32_t voice = -1;
  EXPECT_EQ(RKAL_AudioPlay(&d, &voice), 0u);
  return voice;
}

// Does for the disk tests, which have no fixture, what Buses::Effect does for its parameters:
// table defaults first, then the listed changes by unchecked index.
std::vector<double> Params(uint32_t type, std::initializer_list<std::pair<uint32_t, double>> changes) {
  uint32_t n = 0;
  const AudioEffectParamDesc* rows = GetEffectParamTable(type, &n);
  std::vector<double> p;
  for (uint32_t i = 0; i < n; ++i) p.push_back(rows[i].defaultValue);
  for (auto [i, v] : changes) p[i] = v;
  return p;
}

TEST(BusesDisk, GainInTheMainBusAndItsBypass) {
  for (bool bypass : {false, true}) {
    SCOPED_TRACE(bypass);
    // A failed ASSERT inside the lambda leaves only the lambda. RunOnDisk still quits the library
    // and removes its files.
    DiskRun run = RunOnDisk([&](int32_t sound) {
      int32_t gain = -1;
      const std::vector<double> p = Params(kEffectGain, {{1, 0.5}});
      ASSERT_EQ(RKAL_EffectCreate(kEffectGain, p.data(), &gain), 0u);
      ASSERT_EQ(RKAL_BusSetEffectSlot(0, 0, uint32_t(gain)), 0u);
      if (bypass) {
        ASSERT_EQ(RKAL_BusSetParameter(0, 0, 1.0), 0u);
      }
      PlayConstant(sound, 0, -1);
    });
    ASSERT_GT(run.samples.size(), 2u * 4800u);
    // Panning to the centre scales each side by 0.70711, so the constant 0.5 arrives as 0.35355.
    // The effect's gain of 0.5 halves that to 0.17678, unless the bypass skips the slot.
    const float want = bypass ? 0.35355f : 0.17678f;
    size_t heard = 0;
    for (size_t i = 0; i + 1 < run.samples.size(); i += 2) {
      // Silent frames around the sound are skipped. Because of that, the count of heard frames is
      // checked at the end, or an entirely silent file would pass.
      if (run.samples[i] == 0.0f) continue;
      ++heard;
      ASSERT_NEAR(run.samples[i], want, 1e-5) << "frame " << i / 2;
      ASSERT_EQ(run.samples[i + 1], run.samples[i]);
    }
    EXPECT_GT(heard, 4000u);
  }
}

TEST(BusesDisk, AnEmittersBusFilterMatchesTheFilterRunOffline) {
  DiskRun run = RunOnDisk([](int32_t sound) {
    int32_t bus = -1, emitter = -1, lpf = -1;
    ASSERT_EQ(RKAL_BusCreate(&bus), 0u);
    const std::vector<double> p = Params(kEffectLPF2, {{1, 300.0}, {2, 4.0}});
    ASSERT_EQ(RKAL_EffectCreate(kEffectLPF2, p.data(), &lpf), 0u);
    ASSERT_EQ(RKAL_BusSetEffectSlot(uint32_t(bus), 0, uint32_t(lpf)), 0u);
    ASSERT_EQ(RKAL_EmitterCreate(&emitter), 0u);
    ASSERT_EQ(RKAL_EmitterSetBus(emitter, uint32_t(bus)), 0u);
    PlayConstant(sound, 2, emitter);
  });
  // The device's own frames: SDL fills a queue that runs dry with silence, and the filter's output
  // never returns to exactly 0 once the step has begun.
  std::vector<float> s;
  for (size_t i = 0; i + 1 < run.samples.size(); i += 2) {
    if (run.samples[i] == 0.0f && run.samples[i + 1] == 0.0f) continue;
    s.push_back(run.samples[i]);
    s.push_back(run.samples[i + 1]);
  }
  // A fifth of a second, well before the library quits and fades the voice out.
  ASSERT_GT(s.size(), 2u * 9600u + 2u * 1920u);
  s.resize(2 * 9600);
  const std::vector<double> p = Params(kEffectLPF2, {{1, 300.0}, {2, 4.0}});
  // The bus heard a step from the first audible frame. Its level is one float near the first
  // output / b0; of its neighbours, one must give back every sample the device wrote.
  const double b0 =
      std::dynamic_pointer_cast<LPF2Effect>(CreateEffect(kEffectLPF2, p.data(), AudioDeviceFormat{48000, 2}))->b0;
  // A filter starting from rest gives b0 * x as its first output, so dividing by b0 recovers the
  // input level, give or take a few float roundings.
  const float estimate = float(double(s[0]) / b0);
  EXPECT_NEAR(estimate, 0.5 * 0.70710677, 1e-4);  // the constant 0.5, panned to the centre
  double best = 1.0;
  float x = estimate;
  // Goes four floats down from the estimate. The loop below then climbs one float at a time and so
  // tries nine levels, from four below to four above.
  for (int k = 0; k < 4; ++k) x = std::nextafter(x, 0.0f);
  for (int k = 0; k < 9; ++k, x = std::nextafter(x, 1.0f)) {
    // The filter remembers earlier samples, so every candidate level needs a fresh one that starts
    // from rest, as the bus's filter did.
    auto offline = CreateEffect(kEffectLPF2, p.data(), AudioDeviceFormat{48000, 2});
    std::vector<float> step(s.size(), x);
    offline->Process(step.data(), 2, int32_t(step.size() / 2));
    double worst = 0.0;
    for (size_t i = 0; i < step.size(); ++i) worst = std::max(worst, std::fabs(double(s[i]) - step[i]));
    // Keeps the smallest of the nine largest differences. The result must be exactly 0: one level
    // has to reproduce every sample bit for bit, not merely come close.
    best = std::min(best, worst);
  }
  EXPECT_EQ(best, 0.0);
  EXPECT_GT(std::fabs(s[2 * 200] - s.back()), 0.01f);  // the filter's rise is there to see
}

}  // namespace
