// Audio end to end, in process: a built game with a WAVE sound in group 0 and one more group, run
// through WinMain on the library's null device. Start-up, the status event, a sound still playing
// when the game ends, "-noaudio" and a relaunch that starts audio again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "chunk_writers.h"
#include "ds/ds.h"
#include "game_builder.h"
#include "game_files.h"
#include "ds/async.h"
#include "runner/builtin_groups.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner_test_util.h"
#include "vm/builtins.h"

using runner_test::TempDir;

namespace {

// Filled by TestAudioPlay while the game runs, emptied by RunGame before each run and read by the
// tests afterwards. There is one entry per play call, so the length also shows how often the sound
// was started.
std::vector<int32_t> g_Voices;
std::vector<uint32_t> g_GroupCounts;

std::string MapText(int32_t map, const char* key) {
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(map);
  if (m == nullptr) return "<no map>";
  RValue k;
  RValue_SetUndefined(&k);
  SetValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  if (p == nullptr || RValue_GetKind(&p->value) != VALUE_STRING) return "<none>";
  return RValue_GetStringText(&p->value);
}

void TestAudioPlay(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  // Starts at zero, so a call that stores nothing is recorded as no groups, which is what the
  // -noaudio test expects.
  uint32_t groups = 0;
  RKAL_GroupGetCount(&groups);
  g_GroupCounts.push_back(groups);
  AudioPlayDesc play;
  play.soundId = 0;
  g_Voices.push_back(Audio_SoundPlay(play));
}

void TestAudioStatus(RValue& r, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&r, 0);
  std::printf("%s=%s\n", MapText(Async_LoadMapId(), "event_type").c_str(), MapText(Async_LoadMapId(), "status").c_str());
}

void RegisterTestBuiltins() {
  vm::FunctionAdd("test_audio_play", TestAudioPlay, 0);
  vm::FunctionAdd("test_audio_status", TestAudioStatus, 0);
}

// With `objects` false the room's creation code plays the sound and ends the game before any
// frame is drawn.
std::vector<uint8_t> SoundGame(bool objects = true) {
  tools::GameSpec spec;
  spec.name = "sound";
  tools::GameSound snd;
  snd.name = "snd_tone";
  snd.image = tools::MakeWaveImage(48000);  // one second: still playing when the game ends
  spec.sounds.push_back(snd);
  spec.audio_groups = {"audiogroup_default", "music"};
  tools::GameObject obj;
  obj.name = "obj";
  // Captures `obj` by reference, so every event has to be added before `obj` is copied into the
  // spec below.
  auto event = [&](const char* name, const std::string& code) {
    tools::GameEvent e = *tools::EventFromName(name);
    e.code = tools::GameCode{code, "audio_e2e"};
    obj.events.push_back(e);
  };
  // Pushes the value 3 and then the index 0, which sets alarm[0] to 3. The game therefore runs on
  // for a few steps, in which the status event can arrive, before alarm0 ends it.
  event("create", "call.i test_audio_play, 0\npopz.v\npush.d 3\npush.i 0\npop.v.d self.alarm[]\nexit.i\n");
  event("other:75", "call.i test_audio_status, 0\npopz.v\nexit.i\n");
  event("alarm0", "call.i game_end, 0\npopz.v\nexit.i\n");
  tools::GameRoom room;
  room.name = "rm";
  if (objects) {
    spec.objects.push_back(obj);
    room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  } else {
    room.creation = tools::GameCode{"call.i test_audio_play, 0\npopz.v\ncall.i game_end, 0\npopz.v\nexit.i\n", "rm"};
  }
  spec.rooms.push_back(room);
  const tools::GameBuild build = tools::BuildGame(spec);
  // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
  // void.
  EXPECT_TRUE(build) << build.error;
  return build.bytes;
}

// Moves on by one character after each hit, so overlapping matches count separately: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct GameRun {
  int code;
  std::string out;
  uint32_t audioState;  // as the run left it, before the process state is reset
};

// Runs one game to its end in this process. The video variables are removed and the audio driver
// is set to a name that does not exist, which forces the fallback to the null device. The driver
// variable, the registration and the process state are put back before returning.
GameRun RunGame(const std::string& args) {
  g_Voices.clear();
  g_GroupCounts.clear();
  Runner_ResetProcessState();
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const char* driver = std::getenv("SDL_AUDIODRIVER");
  // Copied into a string, since the setenv below may invalidate the pointer that getenv returned.
  const std::string before = driver ? driver : "";  // the test program's own (dummy) comes back
  ::setenv("SDL_AUDIODRIVER", "nonexistent", 1);
  EXPECT_TRUE(BuiltinGroups_SetRegistration("Ruko..", 2, RegisterTestBuiltins));
  const bool show = std::getenv("AUDIO_E2E_SHOW") != nullptr;  // debugging: leave stdout alone
  if (!show) testing::internal::CaptureStdout();
  const int code = WinMain(("runner " + args).c_str());
  // Brace initialisers are evaluated from left to right, so the output and the audio state are
  // both taken after WinMain has returned and before the reset below.
  GameRun r{code, show ? std::string() : testing::internal::GetCapturedStdout(), Audio_State().state};
  BuiltinGroups_SetRegistration("Ruko..", 2, nullptr);
  if (before.empty()) ::unsetenv("SDL_AUDIODRIVER");
  else ::setenv("SDL_AUDIODRIVER", before.c_str(), 1);
  Runner_ResetProcessState();
  return r;
}

TEST(AudioInProcess, StartsOnTheNullDeviceAndEndsWhilePlaying) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", SoundGame()));
  const GameRun r = RunGame("-game " + dir.path() + "/g.win");
  EXPECT_EQ(r.code, 0) << r.out;
  const size_t init = r.out.find("Audio_Init()\n");
  ASSERT_NE(init, std::string::npos) << r.out;
  for (const char* line : {"Warning: Could not initialize audio output device. Falling back to dummy device.\n",
                           "Note: No audio will be heard.\n", "Audio group 0 -> Loaded\n"}) {
    EXPECT_EQ(Count(r.out, line), 1u) << line << r.out;
    // A missing line would pass this check as well, because npos is larger than `init`; the count
    // above rules that out.
    EXPECT_GT(r.out.find(line), init) << line;
  }
  EXPECT_EQ(Count(r.out, "audio_system_status=available\n"), 1u) << r.out;
  EXPECT_EQ(g_Voices, std::vector<int32_t>{400001});
  EXPECT_EQ(g_GroupCounts, std::vector<uint32_t>{2});
  EXPECT_EQ(r.audioState, 2u) << "ended with the game";
}

TEST(AudioInProcess, NoAudioNeverReachesTheLibrary) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", SoundGame()));
  const GameRun r = RunGame("-noaudio -game " + dir.path() + "/g.win");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Count(r.out, "audio_system_status=unavailable\n"), 1u) << r.out;
  EXPECT_EQ(r.out.find("Audio group"), std::string::npos);
  EXPECT_EQ(r.out.find("Could not initialize audio"), std::string::npos);
  EXPECT_EQ(r.out.find("Prevented call"), std::string::npos);
  EXPECT_EQ(g_Voices, std::vector<int32_t>{-1});
  EXPECT_EQ(g_GroupCounts, std::vector<uint32_t>{0}) << "nothing registered";
  Audio_SetDisabled(false);
}

TEST(AudioInProcess, RelaunchStartsAudioAgain) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "a.win", SoundGame(false)));
  ASSERT_TRUE(tools::WriteFileBytes(dir / "b.win", SoundGame(false)));
  // The game named by -exit starts when the first one ends. Both run inside one WinMain call, so
  // the two lists collect one entry from each game.
  const GameRun r = RunGame("-game " + dir.path() + "/a.win -exit " + dir.path() + "/b.win");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Count(r.out, "Audio group 0 -> Loaded\n"), 2u) << r.out;
  EXPECT_EQ(g_Voices, (std::vector<int32_t>{400001, 400001})) << "voice ids start over";
  EXPECT_EQ(g_GroupCounts, (std::vector<uint32_t>{2, 2})) << "the first game's groups went with it";
}

}  // namespace
