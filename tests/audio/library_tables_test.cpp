// Assets, buffer sounds, groups, emitters, the listener, engine information and the life cycle of
// the audio library.
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "library_test_util.h"
#include "support/temp_dir.h"

using namespace audio_test;

namespace {

using Assets = LibraryTest;

// Return codes recur through these checks: 0 is success, 3 a null pointer, 5 a handle that maps to
// nothing, 7 a name or value that isn't known. Ids come from separate ranges: assets count up from
// 0, buffer sounds from 100000 and voices from 400001.
TEST_F(Assets, NamesSlotsAndTheList) {
  // Two assets may share a name. The lookup then yields the one added first, a, in slot 0, while b
  // sits in slot 1.
  const int32_t a = AddWave("same", 100), b = AddWave("same", 100);
  uint32_t id = 99;
  ASSERT_EQ(RKAL_AudioGetIdFromName("same", &id), 0u);
  EXPECT_EQ(id, uint32_t(a));
  EXPECT_EQ(RKAL_AudioGetIdFromName(nullptr, &id), 3u);
  EXPECT_EQ(RKAL_AudioGetIdFromName("none", &id), 7u);
  EXPECT_EQ(RKAL_AudioGetIdFromName("same", nullptr), 3u);
  ASSERT_EQ(RKAL_AudioAssetRemove(b), 0u);
  EXPECT_EQ(RKAL_AudioGetIdFromName("same", &id), 7u);  // removing either erases the name

  // Slot 1 was freed with b, so the next asset takes it instead of growing the table. x2 and x3
  // then land in 2 and 3, and freeing 3 hands that slot to "again".
  EXPECT_EQ(AddWave("x1", 100), 1);
  AddWave("x2", 100);
  EXPECT_EQ(AddWave("x3", 100), 3);
  ASSERT_EQ(RKAL_AudioAssetRemove(3), 0u);
  const int32_t three = AddWave("again", 100);
  EXPECT_EQ(three, 3);
  ASSERT_EQ(RKAL_AudioAssetRemove(1), 0u);
  // One bad id of each kind: negative, past the last slot, the first buffer sound id, which isn't
  // in use yet, and the first voice id.
  for (int32_t bad : {-1, 9, 100000, 400001}) EXPECT_EQ(RKAL_AudioAssetRemove(bad), 5u) << bad;

  std::vector<int16_t> pcm(100);
  int32_t buf = 0;
  // 200 is a length in bytes, so format 2 (two bytes a sample) with channel code 0 (mono) covers
  // exactly the 100 samples in pcm.
  ASSERT_EQ(RKAL_BufferSoundCreate(pcm.data(), 3, 2, 44100, 0, 200, 0, &buf), 0u);
  uint32_t count = 0;
  ASSERT_EQ(RKAL_AudioListGetCount(&count), 0u);
  EXPECT_EQ(count, 4u);  // assets 0, 2, 3 (1 is free) and the buffer sound
  // The extra element holds a marker. The list call gets no length, so 0xDEAD surviving in the
  // fifth place shows that it writes exactly count ids.
  std::vector<uint32_t> list(count + 1, 0xDEAD);
  ASSERT_EQ(RKAL_AudioList(list.data()), 0u);
  EXPECT_EQ(list, (std::vector<uint32_t>{0, 2, 3, 100000, 0xDEAD}));

  // The pointer starts out non-null, so the null seen below must have been written by the call. A
  // buffer sound succeeds with a null name here, although its internal record does carry one.
  const char* name = "x";
  ASSERT_EQ(RKAL_AudioGetName(buf, &name), 0u);
  EXPECT_EQ(name, nullptr);
  // A voice id is accepted where an asset id is, and resolves to the name of the asset it plays.
  const int32_t voice = Play(three);
  ASSERT_EQ(RKAL_AudioGetName(voice, &name), 0u);
  EXPECT_STREQ(name, "again");
  uint8_t exists = 0;
  ASSERT_EQ(RKAL_AudioExists(voice, &exists), 0u);
  EXPECT_EQ(exists, 1);
  ASSERT_EQ(RKAL_AudioExists(1, &exists), 0u);
  EXPECT_EQ(exists, 0);
  uint32_t type = 9;
  ASSERT_EQ(RKAL_AudioGetType(three, &type), 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(RKAL_AudioGetType(1, &type), 5u);
  // 400999 is in the voice range but belongs to no voice. The null pointer is reported before the
  // unknown voice, which gives 6 rather than the 5 used for assets.
  EXPECT_EQ(RKAL_AudioGetDuration(400999, nullptr), 3u);
  float d = 0;
  EXPECT_EQ(RKAL_AudioGetDuration(400999, &d), 6u);
  const char* path = "x";
  ASSERT_EQ(RKAL_AudioGetFilePath(three, &path), 0u);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(RKAL_AudioSetData(0, 999, pcm.data()), 5u);
}

TEST_F(Assets, BufferSounds) {
  struct Case {
    // Both cases last one second. Format 1 is one byte a sample and channel code 1 is stereo:
    // 88200 / (1 * 2) = 44100 frames at 44100 Hz. Format 2 is two bytes and code 0 is mono: 44100
    // / 2 = 22050 frames at 22050 Hz.
    int32_t format, rate, length, channels;
  } cases[] = {{1, 44100, 88200, 1}, {2, 22050, 44100, 0}};
  // Sized for the longest case. 128 is the midpoint of unsigned 8-bit samples, which is silence.
  std::vector<uint8_t> bytes(88200, 128);
  for (const Case& c : cases) {
    int32_t id = 0;
    ASSERT_EQ(RKAL_BufferSoundCreate(bytes.data(), 11, c.format, c.rate, 0, c.length, c.channels, &id), 0u);
    // The second round gets 100000 as well, because the first round freed its slot.
    EXPECT_EQ(id, 100000);
    float duration = 0;
    ASSERT_EQ(RKAL_AudioGetDuration(id, &duration), 0u);
    EXPECT_EQ(duration, 1.0f);
    EXPECT_EQ(Rkal().bufferSounds[0]->name, "buffer sound: 100000");
    // Freeing hands back the engine buffer number given at creation, here 11, so the caller can
    // tell which buffer is no longer tied to the sound.
    uint32_t engineBuffer = 0;
    ASSERT_EQ(RKAL_BufferSoundFree(id, &engineBuffer), 0u);
    EXPECT_EQ(engineBuffer, 11u);
  }
  uint32_t engineBuffer = 0;
  // 99999 lies just below the buffer sound range. 100000 lies inside it, but was freed by the loop
  // above, and both fail alike.
  EXPECT_EQ(RKAL_BufferSoundFree(99999, &engineBuffer), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Index did not map to an existing buffer sound\n");
  EXPECT_EQ(RKAL_BufferSoundFree(100000, &engineBuffer), 5u);
  int32_t id = 0;
  EXPECT_EQ(RKAL_BufferSoundCreate(bytes.data(), 1, 2, 48000, 0, 100, 0, nullptr), 3u);
  // A length the device refuses leaves no record behind.
  EXPECT_EQ(RKAL_BufferSoundCreate(bytes.data(), 1, 2, 48000, 0, -8, 0, &id), 1u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Failed to buffer the given data\n");
  uint32_t count = 9;
  ASSERT_EQ(RKAL_AudioListGetCount(&count), 0u);
  EXPECT_EQ(count, 0u);
  // Freeing stops its voices at once.
  ASSERT_EQ(RKAL_BufferSoundCreate(bytes.data(), 4, 2, 48000, 0, 9600, 0, &id), 0u);
  // There is no mix or tick between the free and the check, unlike the group and emitter tests,
  // where voices fade out first.
  const int32_t voice = Play(id);
  ASSERT_GT(voice, 0);
  ASSERT_EQ(RKAL_BufferSoundFree(id, &engineBuffer), 0u);
  EXPECT_FALSE(Voice(voice)->active);
}

// Loader threads that wait for the test's go, or that never start.
std::atomic<bool> g_gate{true};
// Allocated by GatedCreate and deleted by GatedJoin. Its address is the opaque handle that
// ShouldStop receives.
struct GatedThread {
  std::thread thread;
  std::atomic<bool> stop{false};
};
// The handle is stored before the thread starts, so it is already valid if the entry function asks
// ShouldStop about it. The thread copies entry and argument, as both parameters are gone once this
// returns.
void GatedCreate(void** handle, int (*entry)(void*), void* argument) {
  auto* t = new GatedThread;
  *handle = t;
  t->thread = std::thread([entry, argument] {
    // Waits for the gate for 10000 rounds of at least 1 ms, about ten seconds or more. The limit
    // lets the thread run on and be joined even if a failed assertion left the gate closed.
    for (int i = 0; i < 10000 && !g_gate.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    entry(argument);
  });
}
void GatedJoin(void* handle) {
  auto* t = static_cast<GatedThread*>(handle);
  // Stop is raised before joining, so that an entry function which polls ShouldStop can end early.
  // The object may only be deleted after the join, since the thread could still read the flag.
  t->stop = true;
  t->thread.join();
  delete t;
}
void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
bool ShouldStop(void* handle) { return static_cast<GatedThread*>(handle)->stop.load(); }
// A null handle is how a create function reports that no thread was started.
void FailingCreate(void** handle, int (*)(void*), void*) { *handle = nullptr; }
void NoJoin(void*) {}

using Groups = LibraryTest;

// Follows the load state of group 1 through its whole cycle: 0 unloaded, 1 loading, 2 loaded, 3
// unloading, then 0 again. Loads and unloads that don't fit the state are refused with 4.
TEST_F(Groups, LoadOnTheLoaderThreadThenUnloadAfterTheFades) {
  static const RKALThreadFunctions kGated{GatedCreate, GatedJoin, SleepMs, ShouldStop};
  ASSERT_EQ(RKAL_SetThreadFunctions(&kGated), 0u);
  uint32_t g = 0;
  ASSERT_EQ(RKAL_GroupCreate("audiogroup1", &g), 0u);
  ASSERT_EQ(g, 1u);
  // Only the address matters: it goes in with the load and must come back unchanged from
  // RKAL_GroupPopUnloadedData.
  int data = 0;
  EXPECT_EQ(RKAL_GroupLoad(1, &data), 4u);  // no assets yet
  const int32_t sound = AddWave("g1sound", 48000, 1);
  uint32_t n = 0;
  ASSERT_EQ(RKAL_GroupGetNumAssets(1, &n), 0u);
  EXPECT_EQ(n, 1u);
  // Drops the messages logged so far, so that the counts below cover only what the load and the
  // play produce.
  TakeLog();

  // Closing the gate first holds the loader before it does any work. Without that, the thread
  // might finish before the checks for state 1 and progress 0 run.
  g_gate = false;
  ASSERT_EQ(RKAL_GroupLoad(1, &data), 0u);
  uint32_t state = 9;
  ASSERT_EQ(RKAL_GroupGetLoadState(1, &state), 0u);
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(RKAL_GroupLoad(1, &data), 4u);
  double progress = -1;
  ASSERT_EQ(RKAL_GroupGetLoadProgress(1, &progress), 0u);
  EXPECT_EQ(progress, 0.0);
  EXPECT_EQ(Play(sound), -1);
  auto log = TakeLog();
  // Only the first load and the failed play leave a line. The second load, refused while the first
  // was under way, logs nothing.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "5:Audio group 1 -> Loading...\n");
  EXPECT_EQ(log[1], "2:Error: Audio group for g1sound (1) is not loaded\n");

  g_gate = true;
  AudioGroup* group = Rkal().groups.Find(1);
  // Polls the loader's atomic flag for at least five seconds before giving up. The tick comes
  // after it, so the state, log line and loaded id are checked once the main thread has seen the
  // finished load.
  for (int i = 0; i < 5000 && !group->loaded.load(); ++i) SleepMs(1);
  RKAL_Tick();
  ASSERT_EQ(RKAL_GroupGetLoadState(1, &state), 0u);
  EXPECT_EQ(state, 2u);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"5:Audio group 1 -> Loaded\n"});
  uint32_t loaded = 9;
  ASSERT_EQ(RKAL_GroupPopLoadedId(&loaded), 0u);
  EXPECT_EQ(loaded, 1u);
  // Each finished load is reported once. 8 means that nothing is waiting to be popped.
  EXPECT_EQ(RKAL_GroupPopLoadedId(&loaded), 8u);
  ASSERT_EQ(RKAL_GroupGetLoadProgress(1, &progress), 0u);
  EXPECT_EQ(progress, 100.0);
  EXPECT_EQ(RKAL_GroupLoad(1, &data), 4u);
  EXPECT_TRUE(Rkal().assets[size_t(sound)]->HasBuffer());

  // The voice loops, so it can't end by itself, and one block is mixed so that the unload has a
  // started voice to fade out.
  const int32_t voice = Play(sound, 0, true);
  ASSERT_GT(voice, 0);
  Mix();
  ASSERT_EQ(RKAL_GroupUnload(1), 0u);
  EXPECT_TRUE(Voice(voice)->finishing);
  // No block has been mixed since the unload, so the fade can't have finished. The tick must leave
  // the group in state 3 with its buffers and user data still held.
  RKAL_Tick();
  ASSERT_EQ(RKAL_GroupGetLoadState(1, &state), 0u);
  EXPECT_EQ(state, 3u);
  void* back = nullptr;
  EXPECT_EQ(RKAL_GroupPopUnloadedData(&back), 8u);
  // This block carries the fade to its end. Only the tick after it may release the buffers and
  // queue the user data for popping.
  Mix();
  RKAL_Tick();
  ASSERT_EQ(RKAL_GroupGetLoadState(1, &state), 0u);
  EXPECT_EQ(state, 0u);
  ASSERT_EQ(RKAL_GroupPopUnloadedData(&back), 0u);
  EXPECT_EQ(back, &data);
  EXPECT_EQ(RKAL_GroupPopUnloadedData(&back), 8u);
  EXPECT_FALSE(Rkal().assets[size_t(sound)]->HasBuffer());

  // Group 0 and unknown groups.
  EXPECT_EQ(RKAL_GroupUnload(0), 4u);
  EXPECT_EQ(RKAL_GroupLoad(0, &data), 4u);
  ASSERT_EQ(RKAL_GroupGetLoadProgress(0, &progress), 0u);
  EXPECT_EQ(progress, 100.0);
  // An unknown group is no error for progress and name, which succeed with 0 and an empty string,
  // but it is one for the load state and for freeing.
  ASSERT_EQ(RKAL_GroupGetLoadProgress(77, &progress), 0u);
  EXPECT_EQ(progress, 0.0);
  EXPECT_EQ(RKAL_GroupGetLoadState(77, &state), 5u);
  EXPECT_EQ(RKAL_GroupFree(77), 5u);
  const char* name = nullptr;
  ASSERT_EQ(RKAL_GroupGetName(77, &name), 0u);
  EXPECT_STREQ(name, "");
  ASSERT_EQ(RKAL_GroupGetName(1, &name), 0u);
  EXPECT_STREQ(name, "audiogroup1");
  // The group holds one asset, so the second 9 must survive.
  uint32_t ids[2] = {9, 9};
  ASSERT_EQ(RKAL_GroupGetAssetIds(1, ids), 0u);
  EXPECT_EQ(ids[0], uint32_t(sound));
  EXPECT_EQ(ids[1], 9u);
  uint32_t count = 0;
  ASSERT_EQ(RKAL_GroupGetCount(&count), 0u);
  // Group 0 existed before the test added group 1.
  EXPECT_EQ(count, 2u);
}

TEST_F(Groups, ALoaderThatCannotStartLeavesTheGroupUnloaded) {
  static const RKALThreadFunctions kFailing{FailingCreate, NoJoin, SleepMs, ShouldStop};
  uint32_t g = 0;
  ASSERT_EQ(RKAL_GroupCreate("audiogroup1", &g), 0u);
  AddWave("s", 100, 1);
  ASSERT_EQ(RKAL_SetThreadFunctions(&kFailing), 0u);
  int data = 0;
  TakeLog();
  EXPECT_EQ(RKAL_GroupLoad(1, &data), 4u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Failed to load audio group\n");
  // Takes the failing table out of use, without which the load at the end would be refused again.
  RKAL_SetThreadFunctions(nullptr);
  uint32_t state = 9;
  ASSERT_EQ(RKAL_GroupGetLoadState(1, &state), 0u);
  EXPECT_EQ(state, 0u);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "2:Error: Could not start the loader thread of audio group 1\n");
  // It can be loaded again once threads start.
  EXPECT_EQ(RKAL_GroupLoad(1, &data), 0u);
}

using Emitters = LibraryTest;

TEST_F(Emitters, SlotsDefaultsAndCounts) {
  int32_t highest = 9;
  uint32_t slots = 9, active = 9;
  ASSERT_EQ(RKAL_EngineGetNumEmitters(&highest, &slots, &active), 0u);
  // -1 stands for no slot at all, since 0 would be a valid emitter index.
  EXPECT_EQ(highest, -1);
  EXPECT_EQ(slots, 0u);
  EXPECT_EQ(active, 0u);
  EXPECT_EQ(RKAL_EngineGetNumEmitters(&highest, nullptr, &active), 3u);

  int32_t e[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(RKAL_EmitterCreate(&e[i]), 0u);
    EXPECT_EQ(e[i], i);
  }
  // A negative gain is accepted and stored as 0 rather than refused.
  ASSERT_EQ(RKAL_EmitterSetGain(1, -1.0), 0u);
  float gain = 9;
  ASSERT_EQ(RKAL_EmitterGetGain(1, &gain), 0u);
  EXPECT_EQ(gain, 0.0f);
  // The position and the gain of 0 are set just before the free, so that the reused slot would
  // show any value carried over. The new emitter must start at the origin with gain 1.
  ASSERT_EQ(RKAL_EmitterSetPosition(1, 5, 6, 7), 0u);
  ASSERT_EQ(RKAL_EmitterFree(1), 0u);
  float pos[3];
  EXPECT_EQ(RKAL_EmitterGetPosition(1, pos), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Index did not map to an existing audio emitter\n");
  int32_t again = -1;
  ASSERT_EQ(RKAL_EmitterCreate(&again), 0u);
  EXPECT_EQ(again, 1);
  ASSERT_EQ(RKAL_EmitterGetPosition(1, pos), 0u);
  EXPECT_EQ(pos[0], 0.0f);
  ASSERT_EQ(RKAL_EmitterGetGain(1, &gain), 0u);
  EXPECT_EQ(gain, 1.0f);
  uint32_t bus = 9;
  ASSERT_EQ(RKAL_EmitterGetBus(1, &bus), 0u);
  EXPECT_EQ(bus, 0u);
  // Three emitters, not four: freeing and reusing slot 1 left no stale entry on the main bus.
  EXPECT_EQ(Rkal().mixer->MainBus()->emitters.size(), 3u);

  ASSERT_EQ(RKAL_EmitterFree(1), 0u);
  ASSERT_EQ(RKAL_EmitterFree(2), 0u);
  ASSERT_EQ(RKAL_EngineGetNumEmitters(&highest, &slots, &active), 0u);
  // Highest index and slot count describe the table and don't shrink when the last slots are
  // freed. Only the active count falls, from 3 to 1.
  EXPECT_EQ(highest, 2);
  EXPECT_EQ(slots, 3u);
  EXPECT_EQ(active, 1u);

  // Only the main bus exists: another handle is unknown, and the bus is checked first.
  EXPECT_EQ(RKAL_EmitterSetBus(0, 1), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Handle did not map to an existing audio bus\n");
  EXPECT_EQ(RKAL_EmitterSetBus(99, 1), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Handle did not map to an existing audio bus\n");
  EXPECT_EQ(RKAL_EmitterSetBus(0, 0), 0u);
  // 3 is the first index past the table. Asking whether such an emitter exists succeeds with
  // false, while changing it fails with 5.
  for (int32_t bad : {-1, 3, 1 << 30}) {
    bool exists = true;
    ASSERT_EQ(RKAL_EmitterExists(bad, &exists), 0u);
    EXPECT_FALSE(exists);
    EXPECT_EQ(RKAL_EmitterSetPitch(bad, 1.0), 5u);
  }
}

TEST_F(Emitters, VoicesFollowTheirEmitter) {
  const int32_t sound = AddWave("s", 48000);
  int32_t e = -1;
  ASSERT_EQ(RKAL_EmitterCreate(&e), 0u);
  ASSERT_EQ(RKAL_EmitterSetPosition(e, 3, 4, 5), 0u);
  ASSERT_EQ(RKAL_EmitterSetGain(e, 0.5), 0u);
  // Position and gain were set before the voice existed, so the source must pick them up at the
  // start. Later changes are checked separately below.
  const int32_t id = Play(sound, 0, true, 2, e);
  ASSERT_GT(id, 0);
  EXPECT_EQ(SourceFor(id)->position[0], 3.0f);
  EXPECT_EQ(SourceFor(id)->gain, 0.5f);
  EXPECT_EQ(SourceFor(id)->referenceDistance, 100.0f);
  EXPECT_EQ(SourceFor(id)->bus, Rkal().mixer->MainBus());
  ASSERT_EQ(RKAL_EmitterSetPosition(e, -1, 0, 0), 0u);
  ASSERT_EQ(RKAL_EmitterSetVelocity(e, 0, 2, 0), 0u);
  // Position and velocity are checked after a tick. Falloff, pitch and listener mask, further
  // down, must reach the source with no tick in between.
  RKAL_Tick();
  EXPECT_EQ(SourceFor(id)->position[0], -1.0f);
  EXPECT_EQ(SourceFor(id)->velocity[1], 2.0f);
  ASSERT_EQ(RKAL_EmitterSetFalloff(e, 10, 20, 2), 0u);
  EXPECT_EQ(SourceFor(id)->maxDistance, 20.0f);
  ASSERT_EQ(RKAL_EmitterSetPitch(e, 2.0), 0u);
  EXPECT_EQ(SourceFor(id)->pitch, 2.0f);
  ASSERT_EQ(RKAL_EmitterSetListenerMask(e, 3), 0u);
  EXPECT_EQ(SourceFor(id)->listenerMask, 3u);
  EXPECT_EQ(Voice(id)->listenerMask, 3u);
  Mix();
  ASSERT_EQ(RKAL_EmitterFree(e), 0u);
  bool playing = true;
  ASSERT_EQ(RKAL_AudioIsPlaying(id, &playing), 0u);
  // The voice counts as stopped from the moment its emitter is freed, even though it is still
  // fading.
  EXPECT_FALSE(playing);
  EXPECT_EQ(Voice(id)->emitter, &*Rkal().emitters[0]);  // fading voices keep their emitter
  // The mix finishes the fade and the tick then breaks the link on both sides: the voice forgets
  // its emitter and the emitter's voice slot is emptied.
  Mix();
  RKAL_Tick();
  EXPECT_EQ(Voice(id)->emitter, nullptr);
  EXPECT_EQ(Rkal().emitters[0]->voices[0], nullptr);
}

TEST_F(Emitters, ListenerAndEngineInformation) {
  RKALListenerInfo info{};
  ASSERT_EQ(RKAL_ListenerGetInfo(0, &info), 0u);
  EXPECT_STREQ(info.name, "default");
  EXPECT_EQ(info.mask, 1u);
  EXPECT_EQ(info.index, 0);
  EXPECT_EQ(RKAL_ListenerGetInfo(1, &info), 5u);
  EXPECT_EQ(RKAL_ListenerGetInfo(0, nullptr), 3u);
  ASSERT_EQ(RKAL_ListenerSetGain(0, -0.5), 0u);
  float gain = 9;
  ASSERT_EQ(RKAL_ListenerGetGain(0, &gain), 0u);
  EXPECT_EQ(gain, 0.0f);
  EXPECT_EQ(RKAL_ListenerSetGain(1, 1.0), 5u);
  // Twelve floats, with the look-at vector in 6 to 8 and the up vector in 9 to 11.
  float data[12];
  ASSERT_EQ(RKAL_ListenerGetData(0, data), 0u);
  EXPECT_EQ(data[8], 1.0f);   // look-at (0, 0, 1)
  EXPECT_EQ(data[10], 1.0f);  // up (0, 1, 0)
  EXPECT_EQ(RKAL_ListenerGetData(0, nullptr), 3u);
  ASSERT_EQ(RKAL_ListenerSetPosition(0, 1, 2, 3), 0u);
  // The new position is looked for in the context only after a tick, and moving the listener must
  // not disturb its look-at vector.
  RKAL_Tick();
  EXPECT_EQ(rkalCurrentContextForTesting()->listenerPosition[2], 3.0f);
  EXPECT_EQ(rkalCurrentContextForTesting()->listenerAt[2], 1.0f);

  uint32_t sources = 0;
  ASSERT_EQ(RKAL_EngineGetNumSources(&sources), 0u);
  EXPECT_EQ(sources, 128u);
  // The debug call takes no length, so the array has to be sized from the source count.
  std::vector<RKALSourceDebugInfo> records(sources);
  ASSERT_EQ(RKAL_EngineGetDebugInfo(records.data()), 0u);
  EXPECT_EQ(records[5].buffer, -1);
  EXPECT_STREQ(records[5].name, "none");
  EXPECT_EQ(records[5].syncSource, -1);
  EXPECT_EQ(records[5].progress, 0.0f);
  EXPECT_EQ(records[5].state, 0u);
  const int32_t sound = AddWave("dbg", 48000);
  Play(sound);
  Mix();
  ASSERT_EQ(RKAL_EngineGetDebugInfo(records.data()), 0u);
  EXPECT_STREQ(records[0].name, "dbg");
  EXPECT_EQ(records[0].state, 2u);
  // One mixed block is 480 frames, and 480 / 48000 = 0.01 of the sound.
  EXPECT_NEAR(records[0].progress, 0.01f, 1e-6);

  double v = 0;
  ASSERT_EQ(RKAL_DbToLin(&v, -6.0), 0u);
  // 10^(-6 / 20) = 0.501187, and back again 20 * log10(0.5) = -6.0206.
  EXPECT_NEAR(v, 0.501187, 1e-6);
  ASSERT_EQ(RKAL_DbToLin(&v, 0.0), 0u);
  EXPECT_EQ(v, 1.0);
  ASSERT_EQ(RKAL_LinToDb(&v, 0.5), 0u);
  EXPECT_NEAR(v, -6.0206, 1e-4);
  RKALDebugSignal signal{};
  EXPECT_EQ(RKAL_EngineAcquireDebugSignal(&signal), 4u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Debug mode is not enabled\n");
  EXPECT_EQ(RKAL_EngineReleaseDebugSignal(), 4u);
  ASSERT_EQ(RKAL_EngineSetDebugMode(1), 0u);
  EXPECT_EQ(RKAL_EngineAcquireDebugSignal(nullptr), 3u);
  // A block has to be mixed with debug mode on before there is a signal to acquire.
  Mix();
  ASSERT_EQ(RKAL_EngineAcquireDebugSignal(&signal), 0u);
  EXPECT_EQ(signal.channels, 2u);
  EXPECT_EQ(signal.frames, 480u);
  EXPECT_EQ(RKAL_EngineReleaseDebugSignal(), 0u);
  uint32_t rate = 0;
  ASSERT_EQ(RKAL_EngineGetSampleRate(&rate), 0u);
  EXPECT_EQ(rate, 48000u);
  uint8_t available = 0;
  ASSERT_EQ(RKAL_EngineIsAvailable(&available), 0u);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(RKAL_EngineSetFalloffModel(9), 7u);
  // The refused model must leave the earlier setting in place.
  EXPECT_EQ(Rkal().falloffModel, 0u);
  ASSERT_EQ(RKAL_EngineSetFalloffModel(3), 0u);
  EXPECT_EQ(rkalCurrentContextForTesting()->distanceModel, RKAL_LINEAR_DISTANCE);
}

using LifeCycle = LibraryTest;

TEST_F(LifeCycle, SuspendHoldsTheTickAndALostDeviceIsReplaced) {
  const int32_t sound = AddWave("short", 240);
  const int32_t id = Play(sound);
  // Two blocks are 960 frames, well past the end of the 240-frame sound. The voice is therefore
  // finished, but only a tick can retire it and record its end.
  Mix(2);
  ASSERT_EQ(RKAL_Suspend(), 0u);
  RKAL_Tick();
  EXPECT_TRUE(Voice(id)->active);
  EXPECT_TRUE(Records().empty());
  ASSERT_EQ(RKAL_Unsuspend(), 0u);
  RKAL_Tick();
  EXPECT_FALSE(Voice(id)->active);
  EXPECT_EQ(Records().size(), 1u);

  // A rate other than 48000 makes the replacement visible: the reported rate changes from 44100 to
  // 48000 when the new device takes over.
  UseManualDevice(44100);
  const int32_t keep = Play(AddWave("long", 48000), 0, true);
  // The context must survive the change of device, because the sources and the looping voice
  // belong to it.
  ALCcontext* ctx = rkalcGetCurrentContext();
  uint32_t rate = 0;
  ASSERT_EQ(RKAL_EngineGetSampleRate(&rate), 0u);
  EXPECT_EQ(rate, 44100u);
  rkalInvalidateDevice();
  // Naming a driver SDL doesn't have keeps the replacement from opening real audio output. It is
  // set only around the tick, which is where the lost device is replaced.
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  RKAL_Tick();
  unsetenv("SDL_AUDIODRIVER");
  ASSERT_EQ(RKAL_EngineGetSampleRate(&rate), 0u);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(rkalcGetCurrentContext(), ctx);
  uint32_t sources = 0;
  ASSERT_EQ(RKAL_EngineGetNumSources(&sources), 0u);
  EXPECT_EQ(sources, 128u);
  EXPECT_TRUE(Voice(keep)->active);
  EXPECT_NE(SourceFor(keep), nullptr);
  device = nullptr;  // the library owns the new device
}

TEST(LibraryQuit, ResetBringsBackTheProcessStartState) {
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  RKAL_ResetProcessState();
  RKAL_Init();
  EXPECT_EQ(RKAL_DevicePause(), 0u);
  EXPECT_EQ(RKAL_DeviceResume(), 0u);
  RKAL_Quit();
  uint32_t rate = 0;
  // 2 means that the engine isn't running. A null pointer is still reported first, as the debug
  // call below shows with 3, whereas pausing the device succeeds even now.
  EXPECT_EQ(RKAL_EngineGetSampleRate(&rate), 2u);
  EXPECT_EQ(RKAL_EngineGetNumSources(&rate), 2u);
  EXPECT_EQ(RKAL_EngineGetDebugInfo(nullptr), 3u);
  EXPECT_EQ(RKAL_ListenerSetGain(0, 1.0), 2u);
  EXPECT_EQ(RKAL_DevicePause(), 0u);
  EXPECT_EQ(RKAL_EmitterSetBus(0, 0), 2u);
  RKAL_Init();
  uint32_t g = 9;
  ASSERT_EQ(RKAL_GroupCreate("x", &g), 0u);
  RKAL_Quit();
  RKAL_ResetProcessState();
  // Groups can be created without RKAL_Init. Getting index 0 proves that the reset forgot the
  // earlier groups, and voice ids start from 400001 again.
  ASSERT_EQ(RKAL_GroupCreate("x", &g), 0u);
  EXPECT_EQ(g, 0u);
  EXPECT_EQ(Rkal().nextVoiceId, 400001u);
  RKAL_ResetProcessState();
  unsetenv("SDL_AUDIODRIVER");
}

// Heard through SDL's disk driver, mixed by the library's own device.
TEST(LibraryDisk, PositionedSoundWithoutFalloffIsOnTheLeftOnly) {
  // mkdtemp replaces the X's in place, so the path has to be a writable string.
  std::string dir = test_temp::Path("audio_lib_XXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir) + "/out.raw";
  // SDL reads these when the device is opened, so they must be set before RKAL_Init. The zero
  // delay keeps the disk driver from pacing its writes like real playback.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  RKAL_ResetProcessState();
  uint32_t g0 = 0;
  RKAL_GroupCreate("audiogroup_default", &g0);
  WaveSpec spec;
  spec.rate = 48000;
  spec.dataBytes = 48000 * 2;
  // The data image is a 4-byte length followed by the wave file itself.
  std::vector<uint8_t> wave = MakeWave(spec), image(4 + wave.size());
  const uint32_t n = uint32_t(wave.size());
  std::memcpy(image.data(), &n, 4);
  std::memcpy(image.data() + 4, wave.data(), wave.size());
  AudioAssetDesc desc;
  desc.name = "tone";
  int32_t sound = -1;
  ASSERT_EQ(RKAL_AudioAssetAdd(&desc, &sound), 0u);
  ASSERT_EQ(RKAL_AudioSetData(0, 0, image.data()), 0u);
  RKAL_Init();  // prepares group 0
  ALCdevice_struct* device = rkalcGetContextsDevice(rkalcGetCurrentContext());
  // On the null device nothing would be written to disk, so the test stops caring about samples
  // and names the cause here.
  EXPECT_EQ(dynamic_cast<ALCdevice_null*>(device), nullptr) << "the disk driver did not open";
  RKAL_Tick();
  AudioPlayDesc d;
  d.kind = 1;
  d.soundId = sound;
  d.loop = 1;
  // The listener looks along +z with +y up, so its right is (0, 0, 1) x (0, 1, 0) = (-1, 0, 0). A
  // sound at x = +10 is therefore directly to the left.
  d.position[0] = 10.0f;
  d.falloffRef = 1.0f;
  d.falloffMax = 100000.0f;
  int32_t voice = -1;
  ASSERT_EQ(RKAL_AudioPlay(&d, &voice), 0u);
  ASSERT_GT(voice, 0);
  const uint64_t start = device->blocksMixed.load();
  // Waits for 30 more blocks so that the file has enough sound in it, but gives up after 3000
  // rounds in case the device stalls.
  for (int i = 0; i < 3000 && device->blocksMixed.load() < start + 30; ++i) AudioThread::SleepMs(1);
  // Quitting comes before the file is read, so the device is no longer writing to it.
  RKAL_Quit();
  RKAL_ResetProcessState();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the sample checks, because a failing ASSERT returns at once and would leave the
  // file and directory behind.
  std::remove(path.c_str());
  rmdir(dir.c_str());
  std::vector<float> s(bytes.size() / 4);
  std::memcpy(s.data(), bytes.data(), s.size() * 4);
  size_t left = 0;
  // Samples are 32-bit floats in left, right order. The bound i + 1 skips a last frame that has no
  // right sample.
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    ASSERT_EQ(s[i + 1], 0.0f) << "frame " << i / 2;
    left += s[i] != 0.0f ? 1 : 0;
  }
  // Silence would also pass the check on the right channel, so enough non-zero samples are
  // required on the left.
  EXPECT_GT(left, 4000u);
}

}  // namespace
