// The audio front end over the real library on the null device: the reporter and the guard, group
// files, the async events, the checks on engine buffers and the host callback tables.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "audio/mixer/audio_callbacks.h"
#include "buffer/buffer_script.h"
#include "buffer/buffer_table.h"
#include "chunk_writers.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "support/sandbox_fixture.h"
#include "vm/errors.h"

namespace {

// A function-local static holds the messages because the handler installed in SetUp captures
// nothing and has to reach the list by itself. Messages pile up until someone clears them, so the
// tests empty it before each exact comparison.
std::vector<std::string>& Errors() {
  static std::vector<std::string> e;
  return e;
}

// One delivered async event with its load map copied out as text, so a test can look at it after
// the delivery callback has returned.
struct Event {
  int32_t subtype;
  std::map<std::string, std::string> values;
  int32_t bufferBytes = -1;
};

// Strings come back as they are and other kinds are printed from val with %.17g. A whole number
// gets no decimal point, so a sound id of 400001 becomes "400001" and compares equal to
// std::to_string.
std::string Text(const RValue* v) {
  if (RValue_GetKind(v) == VALUE_STRING) return RValue_GetStringText(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v->val);
  return buf;
}

// Passed to Async_WalkRequests, with context pointing to the vector of events to fill. The load
// map is looked up by its id during the callback. If there is no such map, the event is still
// recorded, with empty values.
void Collect(int32_t subtype, void* context) {
  Event e{subtype, {}};
  if (CDS_Map* m = DS_MapPool().Get(Async_LoadMapId())) {
    for (DsMapEntry* it = m->FirstEntry(); it != nullptr; it = m->NextEntry(it))
      e.values[Text(&it->pair->key)] = Text(&it->pair->value);
  }
  static_cast<std::vector<Event>*>(context)->push_back(std::move(e));
}

// Front end state is process-wide, so SetUp and TearDown both reset it. A test calls Start itself
// when it wants a running front end, which leaves room to check the states before the start and
// while disabled.
class AudioFrontEnd : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    Errors().clear();
    oldHandler_ = vm::RuntimeError_SetHandler([](const char* m) { Errors().push_back(m); });
    Audio_SetDisabled(false);
    Audio_ResetForRelaunch();
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);  // the library's own clock-driven null device
  }
  void TearDown() override {
    // State 1 means started. A test that never started, or that has already quit, skips the second
    // quit here.
    if (Audio_State().state == 1) Audio_Quit();
    Audio_SetDisabled(false);
    Audio_ResetForRelaunch();
    Audio_SetThrowOnError(true);
    unsetenv("SDL_AUDIODRIVER");
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
    // Restored after the clean-up calls, so an error raised during them still goes to the
    // collector and not to the previous handler.
    vm::RuntimeError_SetHandler(oldHandler_);
    SandboxTest::TearDown();
  }

  // Groups "audiogroup_default" and "music"; a short sound in group 0, `frames` long, and one in
  // group 1; then the start.
  void Start(uint32_t frames = 4800) {
    wave_ = tools::MakeWaveImage(frames);
    // An entry is a 4-byte length followed by the wave image. wave_ and entry_ are members, so the
    // bytes outlive TearDown's quit whether or not the front end keeps pointers to them.
    entry_.resize(4 + wave_.size());
    const uint32_t n = uint32_t(wave_.size());
    std::memcpy(entry_.data(), &n, 4);
    std::memcpy(entry_.data() + 4, wave_.data(), wave_.size());
    // The position in this array is the group id: "music" is 1, which matches groupId below and
    // the number in audiogroup1.dat.
    const char* groups[] = {"audiogroup_default", "music"};
    ASSERT_TRUE(Audio_GroupsLoad(groups, 2));
    AudioAssetDesc sounds[2];
    sounds[0].name = "snd_click";
    sounds[1].name = "snd_song";
    sounds[1].groupId = 1;
    ASSERT_TRUE(Audio_SoundsLoad(sounds, 2));
    // One entry is enough: snd_song belongs to group 1, whose data comes from the group file that
    // GroupFiles writes.
    const uint8_t* data[] = {entry_.data()};
    ASSERT_TRUE(Audio_DataLoad(data, 1));
    Audio_Init();
    // A failed ASSERT in this helper returns from Start but does not end the calling test, which
    // then runs on without a started front end.
    ASSERT_EQ(Audio_State().state, 1u);
    // Drops whatever the start printed, because the tests compare the complete console text.
    console.lines.clear();
  }

  // Ticks and delivers until `count` events of the subtype came or the time is up.
  std::vector<Event> TickUntil(int32_t subtype, size_t count, int limitMs = 2000) {
    std::vector<Event> all, wanted;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The result can be longer than count, since one walk may deliver several events, or shorter
    // when the time runs out, so callers check the size. Asking for one event with a small limit
    // proves that none arrives.
    while (wanted.size() < count && std::chrono::steady_clock::now() < end) {
      Audio_Tick();
      // all grows across the passes. Starting at its old size keeps an event from an earlier pass
      // from being counted twice.
      const size_t before = all.size();
      Async_WalkRequests(Collect, &all);
      for (size_t i = before; i < all.size(); ++i)
        if (all[i].subtype == subtype) wanted.push_back(all[i]);
      if (wanted.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return wanted;
  }

  void PutGroupFile(const std::vector<uint8_t>& bytes) {
    Put(program + "audiogroup1.dat", std::string(bytes.begin(), bytes.end()));
  }

  std::vector<uint8_t> wave_, entry_;
  vm::RuntimeErrorHandler oldHandler_ = nullptr;
};

// Goes through the three stages in order: the guard before the start, the reporter and the name
// look-ups while running, and the guard again after the quit.
TEST_F(AudioFrontEnd, ReporterAndGuard) {
  // Not started: the warning with the operation's own name, and the default.
  EXPECT_FALSE(Audio_SoundIsPlaying(400001));
  EXPECT_EQ(console.lines, "Warning: Prevented call into an uninitialised rkal from Audio_SoundIsPlaying\n");
  // Before the start a known name gives -1, the same answer as an unknown name later on. Once
  // started, the same look-up gives 0.
  EXPECT_EQ(Audio_Find("snd_click"), -1);

  Start();
  // raised is the expected runtime error, null for none. printed is the expected console text,
  // empty for none. With throwing on, code 5 is raised as it stands; with throwing off it is
  // printed behind "Error: ".
  struct Case {
    uint32_t code;
    bool throwing;
    const char* raised;
    const char* printed;
  } cases[] = {
      {5, true, "Handle is wrong\n", ""},
      {5, false, nullptr, "Error: Handle is wrong\n"},
      {1, true, nullptr, "Error: Handle is wrong\n"},  // 1, 2, 3, 6: printed only
      {9, true, "Unknown rkal error - please report this as a bug!\n", ""},
      {9, false, nullptr, "Error: Unknown rkal error - please report this as a bug!\n"},
      {8, true, nullptr, ""},
  };
  for (const Case& c : cases) {
    Errors().clear();
    console.lines.clear();
    Audio_SetThrowOnError(c.throwing);
    // For 8 and 9 the library's own error is set to 1 with a known text. Row 9 therefore shows
    // that the "Unknown" message is chosen by the code passed to the reporter and replaces the
    // stored text, and row 8 that a stored text stays unreported.
    RKAL_SetError(c.code == 9 || c.code == 8 ? 1 : c.code, "Handle is wrong\n");
    // The code is returned unchanged whether the message was raised, printed or dropped, so a
    // caller can wrap a library call in the reporter and still test the result.
    EXPECT_EQ(Audio_ReportError(c.code), c.code);
    EXPECT_EQ(Errors(), c.raised ? std::vector<std::string>{c.raised} : std::vector<std::string>{}) << c.code;
    EXPECT_EQ(console.lines, c.printed) << c.code;
  }
  // Set again so that the look-up below raises its error, whatever the last row of the table left
  // behind.
  Audio_SetThrowOnError(true);

  // The asset look-up is silent about unknown names; the reported form is not.
  Errors().clear();
  console.lines.clear();
  EXPECT_EQ(Audio_Find("snd_click"), 0);
  EXPECT_EQ(Audio_Find("nothing"), -1);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Audio_SoundGetIdFromName("nothing"), -1);
  EXPECT_EQ(Errors().size(), 1u);

  // TearDown finds the state no longer 1 and does not quit again.
  Audio_Quit();
  console.lines.clear();
  Audio_Tick();
  EXPECT_EQ(console.lines, "Warning: Prevented call into an uninitialised rkal from Audio_Tick\n");
}

// Start is not used here because it asserts that loading succeeds, while a disabled front end
// refuses to load even the groups.
TEST_F(AudioFrontEnd, DisabledAnswersDefaultsSilently) {
  Audio_SetDisabled(true);
  const char* groups[] = {"g"};
  EXPECT_FALSE(Audio_GroupsLoad(groups, 1));
  Audio_Init();
  EXPECT_EQ(Audio_State().state, 0u);
  EXPECT_EQ(Audio_State().mainBus, nullptr);
  AudioPlayDesc play;
  play.soundId = 0;
  EXPECT_EQ(Audio_SoundPlay(play), -1);
  // The defaults are neutral values and not plain zeros: a placeholder name, pitch 1 and listener
  // mask 1, so a script that goes on computing with them gets usable numbers.
  EXPECT_STREQ(Audio_SoundGetName(0), "<undefined>");
  EXPECT_FLOAT_EQ(Audio_EmitterGetPitch(0), 1.0f);
  EXPECT_EQ(Audio_EmitterGetListenerMask(0), 1u);
  Audio_Tick();
  Audio_PostSystemStatusEvent();
  // Neither the refused calls nor the tick print the guard's warning, unlike the same situation
  // when the front end is merely not started.
  EXPECT_EQ(console.lines, "");
  std::vector<Event> events;
  Async_WalkRequests(Collect, &events);
  // The status event is the one thing a disabled front end still delivers. It needs just a walk,
  // and the size is asserted before events[0] is read.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].subtype, 75);
  EXPECT_EQ(events[0].values["event_type"], "audio_system_status");
  EXPECT_EQ(events[0].values["status"], "unavailable");
}

TEST_F(AudioFrontEnd, GroupFiles) {
  Start();
  // Ids 0 and the group count are refused silently.
  EXPECT_FALSE(Audio_GroupLoad(0));
  // Two groups exist, ids 0 and 1, so 2 is the first id past the end.
  EXPECT_FALSE(Audio_GroupLoad(2));
  EXPECT_EQ(console.lines, "");
  // Id 1 is valid, but its file has not been written yet, so this refusal does print a message.
  EXPECT_FALSE(Audio_GroupLoad(1));
  EXPECT_EQ(console.lines, "Failed to load audiogroup1.dat\n");

  // Broken files: read, so true; then the format error, no load, no event.
  tools::AudioGroupFileDamage tag;
  tag.tag = "AUDX";
  // Each damage spoils one thing. The length override is 2147483632, 16 below 2^31, so a 32-bit
  // signed sum with an offset of 16 or more would wrap. Truncating to 19 bytes keeps the tag and
  // length words and just 3 bytes after them.
  tools::AudioGroupFileDamage zero, count, offset, length, tiny;
  zero.zeroLength = true;
  count.countOverride = 1000;
  offset.offsetOverride = 1u << 20;
  length.lengthOverride = 0x7FFFFFF0;
  tiny.truncateTo = 19;
  // Each pass overwrites the same file, and a rejected file must leave group 1 unloaded, or the
  // next GroupLoad would be refused for another reason.
  for (const tools::AudioGroupFileDamage* d : {&tag, &zero, &count, &offset, &length, &tiny}) {
    const std::vector<uint8_t> file = tools::MakeAudioGroupFile({wave_}, *d);
    PutGroupFile(file);
    console.lines.clear();
    EXPECT_TRUE(Audio_GroupLoad(1)) << d->tag;
    // The expected text is built from the bytes actually written: the tag word at offset 8 and the
    // chunk length at 12. A word that the file is too short to hold stays 0.
    uint32_t tagWord = 0, chunkLength = 0;
    if (file.size() >= 12) std::memcpy(&tagWord, file.data() + 8, 4);
    if (file.size() >= 16) std::memcpy(&chunkLength, file.data() + 12, 4);
    char expected[128];
    // The tag is printed as a number, so its letters appear in reverse on a little-endian host:
    // the bytes "AUDX" read as 58445541.
    std::snprintf(expected, sizeof expected, "Format error loading audiogroup1.dat, id=%08x, size=%08x\n", tagWord,
                  chunkLength);
    EXPECT_EQ(console.lines, expected);
    EXPECT_FALSE(Audio_GroupIsLoaded(1));
    EXPECT_TRUE(TickUntil(72, 1, 10).empty()) << d->tag;
  }

  PutGroupFile(tools::MakeAudioGroupFile({wave_}));
  console.lines.clear();
  EXPECT_TRUE(Audio_GroupLoad(1));
  EXPECT_EQ(console.lines, "Audio group 1 -> Loading...\n");
  console.lines.clear();
  // No tick has run since the first call, so the group is still loading, and the second request is
  // refused with a message of its own.
  EXPECT_FALSE(Audio_GroupLoad(1));
  EXPECT_EQ(console.lines, "audio_group_load() -> Group 'music' is currently loading\n");
  const std::vector<Event> loaded = TickUntil(72, 1);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].values.at("type"), "audiogroup_load");
  EXPECT_EQ(loaded[0].values.at("group_id"), "1");
  EXPECT_TRUE(Audio_GroupIsLoaded(1));
  // No event ends this wait early, so it runs for its whole 100 ms.
  EXPECT_TRUE(TickUntil(72, 1, 100).empty()) << "once only; group 0 never gets one";
  console.lines.clear();
  EXPECT_FALSE(Audio_GroupLoad(1));
  EXPECT_EQ(console.lines, "audio_group_load() -> Group 'music' is already loaded\n");

  // The image comes back after the unload and is freed at the next tick (the leak checker
  // watches the rest).
  EXPECT_TRUE(Audio_GroupUnload(1));
  Audio_Tick();
  Audio_Tick();
  EXPECT_FALSE(Audio_GroupIsLoaded(1));
  void* left = nullptr;
  // 8 is the answer when no image is waiting. It is also the code the reporter neither raises nor
  // prints, so draining the list to its end stays quiet.
  EXPECT_EQ(RKAL_GroupPopUnloadedData(&left), 8u) << "nothing left for the front end to free";
  EXPECT_TRUE(Audio_GroupLoad(1)) << "loaded again and left so: the quit frees its image";
}

TEST_F(AudioFrontEnd, EndOfPlaybackEvents) {
  Start(480);  // 10 ms
  AudioPlayDesc play;
  play.soundId = 0;
  const int32_t short1 = Audio_SoundPlay(play);
  // The same descriptor is reused. Changing loop now affects the second play and leaves the first
  // voice playing once.
  play.loop = 1;
  const int32_t looped = Audio_SoundPlay(play);
  ASSERT_GE(short1, 400001);
  ASSERT_GT(looped, short1);
  // A looping voice has no end of its own, so its event depends on this stop.
  Audio_SoundStop(looped);
  const std::vector<Event> ended = TickUntil(80, 2);
  ASSERT_EQ(ended.size(), 2u);
  // The two events may come in either order, so they are keyed by voice. asset_id is 0 for both
  // and cannot tell them apart.
  std::map<std::string, std::string> stopped;
  for (const Event& e : ended) {
    EXPECT_EQ(e.values.at("asset_id"), "0");
    stopped[e.values.at("sound_id")] = e.values.at("was_stopped");
  }
  EXPECT_EQ(stopped[std::to_string(short1)], "0") << "played out";
  EXPECT_EQ(stopped[std::to_string(looped)], "1") << "stopped";
}

TEST_F(AudioFrontEnd, BufferSoundChecks) {
  Start();
  // The table is reset after each test, so these get ids 0, 1 and 2 in this order. The expected
  // text "buffer with index 2" relies on it.
  const int32_t fixed = CreateBuffer(100, eBuffer_Fixed, 1);
  // The amount of data is usedSize and not the capacity: the third buffer also has room for 100
  // bytes but counts as empty because nothing sets its usedSize.
  Buffer_Get(fixed)->usedSize = 100;
  const int32_t grow = CreateBuffer(100, eBuffer_Grow, 1);
  Buffer_Get(grow)->usedSize = 100;
  const int32_t empty = CreateBuffer(100, eBuffer_Fixed, 1);
  // Some rows break several rules to fix the order of the checks: the empty buffer also has a bad
  // format and rate, yet "empty" is reported. Rates 8000 and 48000 are still accepted. Offset 10
  // with length 90 ends exactly at 100 and passes, while 91 does not. Offset 1 with length
  // 2147483647 would wrap a 32-bit sum and must still be refused.
  struct Case {
    int32_t buffer, format, rate, offset, length, channels;
    const char* error;  // null: made
  } cases[] = {
      {-1, 4, 44100, 0, 10, 0, "audio_create_buffer_sound: invalid buffer id: -1\n"},
      {99, 4, 44100, 0, 10, 0, "audio_create_buffer_sound: invalid buffer id: 99\n"},
      {grow, 4, 44100, 0, 10, 0, "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"},
      {empty, 7, 1, 0, 10, 0, "audio_create_buffer_sound: buffer with index 2 is empty\n"},
      {fixed, 2, 44100, 0, 10, 0, "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n"},
      {fixed, 4, 7999, 0, 10, 0,
       "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
      {fixed, 4, 48001, 0, 10, 0,
       "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n"},
      {fixed, 4, 8000, 0, 10, 0, nullptr},
      {fixed, 1, 48000, 0, 10, 1, nullptr},
      {fixed, 4, 44100, -1, 10, 0, "audio_create_buffer_sound: offset cannot be a negative value\n"},
      {fixed, 4, 44100, 10, 91, 0,
       "audio_create_buffer_sound: not enough data in buffer to create sound with offset 10 length 91"},
      {fixed, 4, 44100, 10, 90, 0, nullptr},
      {fixed, 4, 44100, 1, 2147483647,
       0, "audio_create_buffer_sound: not enough data in buffer to create sound with offset 1 length 2147483647"},
      {fixed, 4, 44100, 0, 10, -1, "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d"},
      {fixed, 4, 44100, 0, 0, 0, "audio_create_buffer_sound: length must be greater than zero"},
  };
  for (const Case& c : cases) {
    Errors().clear();
    const int32_t id = Audio_BufferSoundCreate(c.buffer, c.format, c.rate, c.offset, c.length, c.channels);
    if (c.error == nullptr) {
      EXPECT_GE(id, 100000) << c.rate;
      EXPECT_TRUE(Errors().empty()) << (Errors().empty() ? "" : Errors()[0]);
      // Freed in each successful row, so the use count checked after the loop has to be back at
      // zero.
      EXPECT_TRUE(Audio_BufferSoundFree(id));
    } else {
      EXPECT_EQ(id, -1) << c.error;
      // Exactly one message is expected, so the first failing check has to end the call.
      EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    }
  }
  EXPECT_EQ(Buffer_Get(fixed)->useCount, 0);

  // While a sound reads it, the buffer can be neither deleted nor resized.
  const int32_t sound = Audio_BufferSoundCreate(fixed, 4, 44100, 0, 100, 0);
  ASSERT_GE(sound, 100000);
  RValue result, args[2];
  RValue_SetUndefined(&result);
  // Both calls share this array: delete reads the buffer reference alone, resize also reads the
  // new size of 1000.
  Buffer_SetReference(&args[0], fixed);
  RValue_SetReal(&args[1], 1000);
  Errors().clear();
  F_BufferDelete(result, nullptr, nullptr, 1, args);
  F_BufferResize(result, nullptr, nullptr, 2, args);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Cannot delete buffer, it's in use by 1 others",
                                                "Cannot resize buffer, it's in use by 1 others"}));
  EXPECT_EQ(Buffer_Get(fixed)->capacity, 100);
  EXPECT_TRUE(Audio_BufferSoundFree(sound));
  EXPECT_FALSE(Audio_BufferSoundFree(sound)) << "already freed";
  Errors().clear();
  F_BufferDelete(result, nullptr, nullptr, 1, args);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Buffer_Get(fixed), nullptr);

  // A queue's checks: the channels message wins over rate and format.
  Errors().clear();
  EXPECT_EQ(Audio_QueueCreate(7, 1, 5, true), -1);
  EXPECT_EQ(Errors(),
            std::vector<std::string>{"audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d"});
  Errors().clear();
  // The library's queue ids start at 200000, so 0 names no queue, yet the unsupported buffer type
  // is what gets reported.
  EXPECT_EQ(Audio_QueueBuffer(0, grow, 0, 10), -1);
  EXPECT_EQ(Errors(), std::vector<std::string>{"audio_queue_sound: unsupported buffer type (buffer_grow)\n"});
}

TEST_F(AudioFrontEnd, HostCallbacks) {
  Audio_SetAllocatorCallbacks();
  Audio_SetLoggingCallback();
  const RKALAllocatorFunctions& a = RkalAllocator();
  EXPECT_EQ(a.Alloc(0), nullptr);
  EXPECT_EQ(a.AllocAligned(64, 0), nullptr);
  // Sixteen sizes from 100 to 115 bytes, each checked for 64-byte alignment and freed within its
  // own pass.
  for (int i = 0; i < 16; ++i) {
    auto* p = static_cast<uint8_t*>(a.AllocAligned(64, 100 + i));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    uint32_t marker = 0, distance = 0;
    std::memcpy(&marker, p - 8, 4);
    std::memcpy(&distance, p - 4, 4);
    // A block may carry a header in the 8 bytes before it: a marker, then a word with the top bit
    // set and a distance below 64 in the other bits, such as 0x80000010 for 16. Without the marker
    // just the alignment is checked.
    if (marker == 0x1234ABCDu) {
      EXPECT_NE(distance & 0x80000000u, 0u);
      EXPECT_LT(distance & 0x7FFFFFFFu, 64u);
    }
    a.Free(p);
  }
  auto* zeroed = static_cast<uint8_t*>(a.Alloc(32));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  // The same Free takes plain and aligned blocks, so it has to tell them apart by itself.
  a.Free(zeroed);

  // Formatted once: a '%' that the message carries is printed as it stands.
  console.lines.clear();
  // Formatting the finished text a second time would read the "%d" in the argument as a directive
  // with no value behind it.
  RkalLog(2, "Error: sound %s\n", "100%d loud");
  EXPECT_EQ(console.lines, "Error: sound 100%d loud\n");

  // A thread runs its procedure with its own argument and is joined through the table.
  Audio_SetThreadCallbacks();
  // Static because the thread procedure is a lambda without captures and can reach ran in no other
  // way.
  static std::atomic<int> ran{0};
  void* handle = nullptr;
  static int arg = 42;
  RkalThreads().Create(&handle, [](void* p) { return ran = *static_cast<int*>(p), 0; }, &arg);
  ASSERT_NE(handle, nullptr);
  // The join has to return after the procedure has finished, otherwise the value read next could
  // still be 0.
  RkalThreads().Join(handle);
  EXPECT_EQ(ran.load(), 42);
  // The function tables belong to the process and not to this test, so null replaces each of them
  // before the next test runs.
  RKAL_SetAllocatorFunctions(nullptr);
  RKAL_SetLoggingFunction(nullptr);
  RKAL_SetThreadFunctions(nullptr);
}

}  // namespace
