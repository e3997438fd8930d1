// Voices, end-of-playback records, ramps and voice parameters of the audio library.
#include <cmath>

#include "library_test_util.h"

using namespace audio_test;

namespace {

using Voices = LibraryTest;

TEST_F(Voices, PriorityDecidesWhoGetsAVoiceWhenAllAreBusy) {
  const int32_t sound = AddWave("loop", 4800);
  std::vector<int32_t> ids;
  for (int i = 0; i < 128; ++i) ids.push_back(Play(sound, 5.0, true));
  // Voice ids are 400000 plus a counter that starts at 1, so 128 plays end at 400128.
  EXPECT_EQ(ids.front(), 400001);
  EXPECT_EQ(ids.back(), 400128);
  Mix();
  // Equal priority does not take a voice. The refusal comes before an id is handed out, which is
  // why the next successful play gets 400129 and not 400130.
  EXPECT_EQ(Play(sound, 5.0, true), -1);
  const int32_t taken = Play(sound, 6.0, true);
  EXPECT_EQ(taken, 400129);
  // All the busy voices tie at 5.0, and the first of them, on source 0, is the one taken. Its old
  // id `ids[0]` then reads as not playing.
  EXPECT_EQ(Voice(taken)->source, 0);
  bool playing = true;
  EXPECT_EQ(RKAL_AudioIsPlaying(ids[0], &playing), 0u);
  EXPECT_FALSE(playing);

  // A fading voice goes first, even to a sound of lower priority.
  Mix();
  ASSERT_EQ(RKAL_AudioStop(ids[40]), 0u);
  // Stopping drops the voice to the lowest finite float, so even priority 0.0 outranks it and the
  // new sound lands on source 40.
  EXPECT_EQ(Voice(ids[40])->priority, -3.4028235e38f);
  const int32_t low = Play(sound, 0.0);
  ASSERT_GT(low, 0);
  EXPECT_EQ(Voice(low)->source, 40);
  // Raised back to 5.0, or this voice at 0.0 would be the cheapest one to take in the next step
  // and hide what that step checks.
  Voice(low)->priority = 5.0f;

  // A compressed voice is never taken by an uncompressed sound, whatever its priority.
  Voice(ids[1])->priority = 1.0f;
  Voice(ids[1])->compressed = 1;
  // Voice 1 has the lowest priority, 1.0, but is marked compressed, so the choice falls on the
  // next lowest, voice 2 at 2.0, and thus on source 2.
  Voice(ids[2])->priority = 2.0f;
  const int32_t next = Play(sound, 7.0);
  EXPECT_EQ(Voice(next)->source, 2);
}

TEST_F(Voices, StopIsHeardAtOnceAndFadesInTheDevice) {
  const int32_t sound = AddWave("s", 48000);
  const int32_t id = Play(sound);
  // One block must be mixed first: a source that is still pending stops at once, without passing
  // through `RKAL_STOPPING`.
  Mix();
  bool playing = false;
  ASSERT_EQ(RKAL_AudioIsPlaying(id, &playing), 0u);
  EXPECT_TRUE(playing);
  ASSERT_EQ(RKAL_AudioIsPlaying(sound, &playing), 0u);
  EXPECT_TRUE(playing);
  ASSERT_EQ(RKAL_AudioStop(id), 0u);
  EXPECT_EQ(SourceFor(id)->state, RKAL_STOPPING);
  // The library answers "not playing" by voice id and by sound id from the moment of the stop,
  // while the device source still has its fade to render.
  ASSERT_EQ(RKAL_AudioIsPlaying(id, &playing), 0u);
  EXPECT_FALSE(playing);
  ASSERT_EQ(RKAL_AudioIsPlaying(sound, &playing), 0u);
  EXPECT_FALSE(playing);
  EXPECT_EQ(RKAL_AudioPause(id), 6u);  // a fading voice no longer answers to its id
  EXPECT_EQ(RKAL_AudioStop(id), 0u);   // and stopping it again is no error
  Mix();
  // The mix finishes the fade in the device, but the voice stays active until a tick picks that
  // up.
  RKAL_Tick();
  EXPECT_FALSE(Voice(id)->active);
}

TEST_F(Voices, PauseResumeAndTheirLookups) {
  const int32_t sound = AddWave("s", 48000);
  const int32_t id = Play(sound);
  Mix();
  bool paused = true;
  ASSERT_EQ(RKAL_AudioIsPaused(id, &paused), 0u);
  EXPECT_FALSE(paused);
  ASSERT_EQ(RKAL_AudioPause(id), 0u);
  // A sound id speaks for its voices here: the pause was made through the voice id and is read
  // back through the sound. `RKAL_AudioResume(sound)` below works the same way in the other
  // direction.
  ASSERT_EQ(RKAL_AudioIsPaused(sound, &paused), 0u);
  EXPECT_TRUE(paused);
  ASSERT_EQ(RKAL_AudioResumeAll(), 0u);
  ASSERT_EQ(RKAL_AudioIsPaused(id, &paused), 0u);
  EXPECT_FALSE(paused);
  EXPECT_EQ(SourceFor(id)->state, RKAL_PLAYING);
  ASSERT_EQ(RKAL_AudioPauseAll(), 0u);
  EXPECT_EQ(SourceFor(id)->state, RKAL_PAUSED);
  EXPECT_EQ(RKAL_AudioResume(sound), 0u);
  EXPECT_EQ(SourceFor(id)->state, RKAL_PLAYING);
  // Unknown voices and null out-pointers.
  EXPECT_EQ(RKAL_AudioPause(400999), 6u);
  // Unknown ids are treated unevenly: pausing or asking for the paused state gives 6, resuming is
  // accepted with 0, and asking whether one is playing succeeds with false.
  EXPECT_EQ(RKAL_AudioResume(-5), 0u);
  EXPECT_EQ(RKAL_AudioIsPaused(400999, &paused), 6u);
  EXPECT_EQ(RKAL_AudioIsPlaying(id, nullptr), 3u);
  bool playing = true;
  EXPECT_EQ(RKAL_AudioIsPlaying(400999, &playing), 0u);
  EXPECT_FALSE(playing);
}

TEST_F(Voices, RefusedPlaysAndSoundIdRanges) {
  const int32_t sound = AddWave("s", 4800);
  AudioPlayDesc d;
  int32_t out = 0;
  EXPECT_EQ(RKAL_AudioPlay(nullptr, &out), 3u);
  EXPECT_EQ(RKAL_AudioPlay(&d, nullptr), 3u);
  // One asset exists and no buffer sound yet, so 7 is past the end of the asset table and the
  // larger values fall outside what has been created. Each is refused through the id, -1, not
  // through the return code.
  for (int32_t bad : {-1, 7, 99999, 150000, 250000, 350000}) EXPECT_EQ(Play(bad), -1) << bad;

  int32_t emitter = -1;
  ASSERT_EQ(RKAL_EmitterCreate(&emitter), 0u);
  ASSERT_EQ(RKAL_EmitterFree(emitter), 0u);
  // Clears the log so that the two refusals below are its only entries. Emitter 0 was created and
  // then freed, while 17 never existed, hence the two different messages.
  TakeLog();
  EXPECT_EQ(Play(sound, 0, false, 2, emitter), -1);
  EXPECT_EQ(Play(sound, 0, false, 2, 17), -1);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "2:Error: Emitter 0 is inactive\n");
  EXPECT_EQ(log[1], "2:Error: No emitter found for index 17\n");

  // Buffer sound 5 is id 100005; an instance id read as a sound id wraps into the asset table.
  std::vector<int16_t> pcm(4800, 1000);
  // Six buffer sounds are made so that the last has index 5, giving id 100000 + 5. Each holds 4800
  // samples of two bytes, the 9600 passed as size.
  int32_t buffers[6];
  for (int32_t& b : buffers)
    ASSERT_EQ(RKAL_BufferSoundCreate(pcm.data(), 7, 2, 48000, 0, 9600, 0, &b), 0u);
  EXPECT_EQ(buffers[5], 100005);
  const int32_t id = Play(100005);
  ASSERT_GT(id, 0);
  EXPECT_EQ(Voice(id)->soundId, 100005);
  EXPECT_EQ(SourceFor(id)->currentBuffer->id, Rkal().bufferSounds[5]->deviceBuffer);
  EXPECT_EQ(Audio_GetSound(400000 + sound), Rkal().assets[size_t(sound)]);

  // A start that fails still takes a voice id.
  const int32_t before = int32_t(Rkal().nextVoiceId);
  // With no device buffer the play gets past the checks and fails at the start itself. By then the
  // id counter has moved, unlike a refusal for priority, which uses up no id.
  Rkal().assets[size_t(sound)]->deviceBuffer = 0;
  EXPECT_EQ(Play(sound), -1);
  EXPECT_EQ(int32_t(Rkal().nextVoiceId), before + 1);
}

using EndRecords = LibraryTest;

TEST_F(EndRecords, NaturalEndStopAndTheVoiceCount) {
  const int32_t sound = AddWave("short", 240);
  const int32_t a = Play(sound);
  EXPECT_EQ(a, 400001);
  // The 240 frames end inside the first 480-frame block. The record still waits for the tick, so a
  // caller that never ticks sees neither the end nor the freed voice.
  Mix(2);
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(Voice(a)->active);  // active until the tick sees the stop
  RKAL_Tick();
  EXPECT_FALSE(Voice(a)->active);
  auto r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].voiceId, 400001u);
  EXPECT_EQ(r[0].assetId, uint32_t(sound));
  EXPECT_EQ(r[0].stopped, 0);

  const int32_t longSound = AddWave("long", 48000);
  const int32_t b = Play(longSound);
  Mix();
  RKAL_AudioStop(b);
  // The second round of mixing and ticking gives a duplicate the chance to appear; the stop must
  // yield exactly one record, marked as stopped.
  Mix(3);
  RKAL_Tick();
  Mix(3);
  RKAL_Tick();
  r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].voiceId, uint32_t(b));
  EXPECT_EQ(r[0].stopped, 1);

  // Nothing pending: 8 and the record untouched; a null record: 3.
  EndOfPlaybackRecord keep{1, 2, 3};
  EXPECT_EQ(RKAL_PollEndOfPlaybackEvent(&keep), 8u);
  EXPECT_EQ(keep.voiceId, 1u);
  EXPECT_EQ(keep.stopped, 3);
  EXPECT_EQ(RKAL_PollEndOfPlaybackEvent(nullptr), 3u);

  // A new count stops everything and flushes its records, stopped and sorted by source.
  const int32_t c = Play(longSound), d = Play(longSound), e = Play(longSound);
  Mix();
  TakeLog();
  ASSERT_EQ(RKAL_EngineSetNumVoices(2), 0u);
  auto log = TakeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "4:Setting audio channel count to 2\n");
  // The records are available straight after the call, with no tick in between, and the old voices
  // are gone.
  r = Records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].voiceId, uint32_t(c));
  EXPECT_EQ(r[1].voiceId, uint32_t(d));
  EXPECT_EQ(r[2].voiceId, uint32_t(e));
  for (auto& x : r) EXPECT_EQ(x.stopped, 1);
  EXPECT_EQ(Rkal().services->numVoices, 2);
  EXPECT_TRUE(Rkal().voices.empty());
  // The stops of the old sources must not surface later as second records for the same voices.
  Mix(2);
  RKAL_Tick();
  EXPECT_TRUE(Records().empty());
  // Setting the count it already has does nothing: no log line, unlike the first call, which
  // logged the change.
  ASSERT_EQ(RKAL_EngineSetNumVoices(2), 0u);
  EXPECT_TRUE(TakeLog().empty());

  // Negative counts give no voices; huge ones are held to the library's maximum.
  ASSERT_EQ(RKAL_EngineSetNumVoices(-4), 0u);
  EXPECT_EQ(Rkal().services->numVoices, 0);
  EXPECT_EQ(Play(longSound), -1);
  ASSERT_EQ(RKAL_EngineSetNumVoices(INT32_MAX), 0u);
  EXPECT_LE(Rkal().services->numVoices, 4096);
  // A voice can still start after the count went through 0, so the library recovers from having
  // none.
  EXPECT_GT(Play(longSound), 0);
}

TEST_F(EndRecords, TwoVoicesOnOneSourceReleaseOldestFirst) {
  ASSERT_EQ(RKAL_EngineSetNumVoices(1), 0u);
  // The short sound lasts 960 frames, exactly two blocks. After the single mix that follows the
  // steal it is therefore still playing, and the only record due is that of `a`.
  const int32_t longSound = AddWave("long", 48000), shortSound = AddWave("short", 960);
  const int32_t a = Play(longSound);
  Mix();
  // The steal stops `a` on the only source; that stop must not end `b`'s record.
  const int32_t b = Play(shortSound, 1.0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(Voice(b)->source, 0);
  Mix();
  RKAL_Tick();
  auto r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].voiceId, uint32_t(a));
  EXPECT_EQ(r[0].stopped, 1);
  // Now the short sound runs out by itself, so its record carries stopped 0, while the stolen
  // voice's carried 1.
  Mix(3);
  RKAL_Tick();
  r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].voiceId, uint32_t(b));
  EXPECT_EQ(r[0].stopped, 0);
}

TEST(EndOfPlaybackQueue, ReleasesInTheOrderEndsWereNoticed) {
  uint32_t sources[3] = {7, 8, 9};
  // The queue stores source indices but is told about ends by device name, and this table links
  // the two: index 0 is name 7, index 1 is name 8. It is a local array behind a global pointer, so
  // the pointer must be cleared before the test returns.
  Rkal().sources = sources;
  EndOfPlaybackQueue q;
  q.Push(0, 400001, 1);
  q.Push(1, 400002, 2);
  q.Push(0, 400003, 3);
  const uint32_t ends[] = {8, 7, 7, 7};
  // Name 8 releases 400002. The first 7 releases 400001, the oldest entry on index 0, and the
  // second 7 releases 400003.
  q.ReleaseSources(ends, 4);  // the third 7 finds nothing left to release
  // Records are popped only after the dispatch that follows their release.
  q.Dispatch();
  EndOfPlaybackRecord r;
  std::vector<uint32_t> ids;
  while (q.Pop(&r)) ids.push_back(r.voiceId);
  EXPECT_EQ(ids, (std::vector<uint32_t>{400002, 400001, 400003}));
  Rkal().sources = nullptr;
}

using Parameters = LibraryTest;

TEST_F(Parameters, GainRampRisesTickByTick) {
  const int32_t sound = AddWave("s", 48000);
  const int32_t id = Play(sound, 0, true);
  // Time 0 sets the starting gain at once, so the ramp that follows runs from exactly 0 to 0.5
  // over 1000 ms.
  ASSERT_EQ(RKAL_AudioSetGain(id, 0.0f, 0), 0u);
  ASSERT_EQ(RKAL_AudioSetGain(id, 0.5f, 1000), 0u);
  float g = -1;
  for (int ms : {250, 500, 750, 999}) {
    // The clock has not moved since `SetUp`, so the ramp began at one second and each time is set
    // relative to that. At 250 ms the gain is 0.5 x 250 / 1000 = 0.125. Nothing is mixed: the tick
    // alone carries the ramp on and hands the gain to the source.
    FakeClock() = 1'000'000'000 + int64_t(ms) * 1'000'000;
    RKAL_Tick();
    ASSERT_EQ(RKAL_AudioGetGain(id, &g), 0u);
    EXPECT_NEAR(g, 0.5f * float(ms) / 1000.0f, 1e-5) << ms;
    EXPECT_FLOAT_EQ(SourceFor(id)->gain, g);
  }
  FakeClock() = 1'000'000'000 + 1'000'000'000;
  RKAL_Tick();
  ASSERT_EQ(RKAL_AudioGetGain(id, &g), 0u);
  // At the full time the gain is the exact target, with no rounding left over, and the finished
  // ramp is removed.
  EXPECT_EQ(g, 0.5f);
  EXPECT_TRUE(Rkal().ramps.empty());

  // Bad gains and times: NaN and negative give 0; 2^31 ms and more act at once.
  ASSERT_EQ(RKAL_AudioSetGain(id, -3.0f, 0), 0u);
  RKAL_AudioGetGain(id, &g);
  EXPECT_EQ(g, 0.0f);
  ASSERT_EQ(RKAL_AudioSetGain(id, std::nanf(""), 0), 0u);
  RKAL_AudioGetGain(id, &g);
  EXPECT_EQ(g, 0.0f);
  ASSERT_EQ(RKAL_AudioSetGain(id, 0.75f, 0x80000000u), 0u);
  RKAL_AudioGetGain(id, &g);
  EXPECT_EQ(g, 0.75f);
  EXPECT_TRUE(Rkal().ramps.empty());
  // Composed gain: voice x asset x emitter x group.
  ASSERT_EQ(RKAL_AudioSetGain(sound, 0.5f, 0), 0u);
  // The voice is at 0.75, so the asset's 0.5 gives 0.375, and it reaches the source without a
  // tick. The group's 0.5 halves that to 0.1875, checked after a tick.
  EXPECT_FLOAT_EQ(SourceFor(id)->gain, 0.375f);
  ASSERT_EQ(RKAL_GroupSetGain(0, -5, 0.5f), 0u);
  RKAL_Tick();
  EXPECT_FLOAT_EQ(SourceFor(id)->gain, 0.1875f);
  // An unknown voice id gives 6, an id that names no sound gives 5.
  EXPECT_EQ(RKAL_AudioSetGain(400999, 1.0f, 0), 6u);
  EXPECT_EQ(RKAL_AudioSetGain(77, 1.0f, 0), 5u);
}

TEST_F(Parameters, PitchIsClippedWithItsMessages) {
  const int32_t sound = AddWave("s", 48000);
  const int32_t id = Play(sound, 0, true);
  TakeLog();
  ASSERT_EQ(RKAL_AudioSetPitch(id, 1000.0f), 0u);
  // The limit applies to what the source receives: 256 for uncompressed sounds and 4 for
  // compressed ones. That is why 8.0 passes untouched below and is clipped once the voice is
  // marked compressed.
  EXPECT_EQ(SourceFor(id)->pitch, 256.0f);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "3:Warning: Source pitch was clipped to 256.000000\n");

  ASSERT_EQ(RKAL_AudioSetPitch(id, 8.0f), 0u);
  EXPECT_EQ(SourceFor(id)->pitch, 8.0f);
  EXPECT_TRUE(TakeLog().empty());
  Voice(id)->compressed = 1;
  ASSERT_EQ(RKAL_AudioSetPitch(id, 8.0f), 0u);
  EXPECT_EQ(SourceFor(id)->pitch, 4.0f);
  log = TakeLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "3:Warning: Source pitch was clipped to 4.000000\n");
  EXPECT_EQ(log[1], "4:Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
  Voice(id)->compressed = 0;

  ASSERT_EQ(RKAL_AudioSetPitch(id, std::nanf("")), 0u);
  // There are two lower limits. The voice stores the smallest normal float in place of NaN, and
  // the source gets that value raised to 1/256.
  EXPECT_EQ(SourceFor(id)->pitch, 0.00390625f);
  float p = 0;
  ASSERT_EQ(RKAL_AudioGetPitch(id, &p), 0u);
  EXPECT_EQ(p, 1.1754944e-38f);
}

TEST_F(Parameters, LoopPointsDurationAndPosition) {
  // The duration is given explicitly because loop ends and seeks are checked against it. `AddWave`
  // passes -1 by default, which is why the "unknown" asset below is refused a loop end.
  const int32_t sound = AddWave("three", 48000 * 3, 0, 3.0f);
  TakeLog();
  ASSERT_EQ(RKAL_LoopSetEnd(sound, 100.0), 0u);
  double v = 0;
  ASSERT_EQ(RKAL_LoopGetEnd(sound, &v), 0u);
  EXPECT_EQ(v, 3.0);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "3:Warning: Loop end (100.000000) was clipped to 3.000000 as it cannot be greater than the duration\n");
  ASSERT_EQ(RKAL_LoopSetStart(sound, -2.0), 0u);
  ASSERT_EQ(RKAL_LoopGetStart(sound, &v), 0u);
  EXPECT_EQ(v, 0.0);
  ASSERT_EQ(RKAL_LoopSetStart(sound, 1.0), 0u);
  // An end before the start is moved up to the start, so 0.5 becomes 1.0. Playing this sound later
  // hands the start of 1.0 on to the voice.
  ASSERT_EQ(RKAL_LoopSetEnd(sound, 0.5), 0u);
  ASSERT_EQ(RKAL_LoopGetEnd(sound, &v), 0u);
  EXPECT_EQ(v, 1.0);
  TakeLog();

  const int32_t unknown = AddWave("unknown", 4800);
  EXPECT_EQ(RKAL_LoopSetEnd(unknown, 1.0), 1u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Audio asset did not have a valid duration\n");
  // The loop flag belongs to a voice, so an asset id is refused with 6.
  EXPECT_EQ(RKAL_LoopSetState(sound, 1), 6u);
  EXPECT_EQ(RKAL_LoopSetStart(-3, 1.0), 5u);

  // A position equal to the duration is refused as well: with three seconds of sound, 3.0 is
  // already out of range.
  EXPECT_EQ(RKAL_AudioSetPlaybackPosition(sound, 3.0f), 7u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Audio playback position cannot be greater than its duration\n");
  ASSERT_EQ(RKAL_AudioSetPlaybackPosition(sound, 1.5f), 0u);
  float pos = 0;
  ASSERT_EQ(RKAL_AudioGetPlaybackPosition(sound, &pos), 0u);
  EXPECT_EQ(pos, 1.5f);
  EXPECT_EQ(RKAL_AudioSetPlaybackPosition(200000, 0.0f), 5u);
  EXPECT_STREQ(RKAL_GetLastErrorMessage(), "Audio queues do not support seek operations\n");

  // A voice takes the asset's loop points and start offset, and has its own afterwards.
  const int32_t id = Play(sound, 0, true);
  ASSERT_EQ(RKAL_LoopGetStart(id, &v), 0u);
  EXPECT_EQ(v, 1.0);
  ASSERT_EQ(RKAL_AudioGetPlaybackPosition(id, &pos), 0u);
  EXPECT_EQ(pos, 1.5f);  // waiting to play: the asset's start offset
  Mix();
  ASSERT_EQ(RKAL_AudioGetPlaybackPosition(id, &pos), 0u);
  // One block of 480 frames at 48 kHz adds 0.01 s to the starting offset of 1.5.
  EXPECT_NEAR(pos, 1.51f, 1e-4);
  ASSERT_EQ(RKAL_LoopSetEnd(id, -1.0), 0u);
  ASSERT_EQ(RKAL_LoopGetEnd(id, &v), 0u);
  EXPECT_EQ(v, 0.0);
  log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "3:Warning: Loop end (-1.000000) was clipped to 0.000000 as it cannot be less than the loop start (0.000000)\n");
  uint8_t loop = 0;
  ASSERT_EQ(RKAL_LoopSetState(id, 0), 0u);
  ASSERT_EQ(RKAL_LoopGetState(id, &loop), 0u);
  EXPECT_EQ(loop, 0);
  EXPECT_EQ(SourceFor(id)->looping, 0);
  // A negative position is held to 0 on a voice instead of being refused.
  ASSERT_EQ(RKAL_AudioSetPlaybackPosition(id, -2.0f), 0u);
  EXPECT_EQ(Voice(id)->offset, 0.0f);
  EXPECT_EQ(RKAL_AudioSetListenerMask(sound, 3), 6u);
  ASSERT_EQ(RKAL_AudioSetListenerMask(id, 3), 0u);
  uint32_t mask = 0;
  ASSERT_EQ(RKAL_AudioGetListenerMask(id, &mask), 0u);
  EXPECT_EQ(mask, 3u);
  EXPECT_EQ(SourceFor(id)->listenerMask, 3u);
  // Reading the mask through an asset id succeeds but writes nothing, so callers must set a
  // default first; 42 stays in place.
  mask = 42;
  ASSERT_EQ(RKAL_AudioGetListenerMask(sound, &mask), 0u);
  EXPECT_EQ(mask, 42u);
}

}  // namespace
