// Play queues and sync groups of the audio library.
#include "library_test_util.h"

using namespace audio_test;

namespace {

// Matches a whole line, including the level in front and the newline at the end, anywhere in the
// log. TakeLog empties the log, so each check sees what was logged since the previous take.
bool Logged(const std::vector<std::string>& log, const std::string& line) {
  for (const std::string& l : log)
    if (l == line) return true;
  return false;
}

// Helpers around one queue. They use EXPECT and not ASSERT because a fatal gtest assertion needs a
// function that returns void.
class PlayQueues : public LibraryTest {
 protected:
  uint32_t Create(uint8_t events = 1) {
    uint32_t id = 0;
    EXPECT_EQ(RKAL_QueueCreate(2, 48000, 0, events, &id), 0u);
    return id;
  }
  // Queues the whole of pcm. The engine buffer number is a label that comes back in the event's
  // bufferId. The result is the voice the piece was queued on.
  uint32_t Piece(uint32_t queue, int32_t engineBuffer) {
    uint32_t voice = 0;
    EXPECT_EQ(RKAL_QueueBuffer(queue, pcm.data(), engineBuffer, 0, uint32_t(pcm.size()), &voice), 0u);
    return voice;
  }
  // The count is asked first to size the vector. Reading the events removes them, so a second call
  // returns just what has happened since.
  std::vector<RKALQueueEvent> Events() {
    uint32_t n = 0;
    EXPECT_EQ(RKAL_QueueGetNumEvents(&n), 0u);
    std::vector<RKALQueueEvent> out(n);
    if (n == 0) return out;
    EXPECT_EQ(RKAL_QueueGetEvents(out.data()), 0u);
    return out;
  }
  std::vector<uint8_t> pcm = std::vector<uint8_t>(960 * 2, 0x10);  // 960 frames
};

TEST_F(PlayQueues, IdsAreReusedAndCreationIsTraced) {
  EXPECT_EQ(Create(), 200000u);
  EXPECT_TRUE(Logged(TakeLog(), "5:create queue 200000\n"));
  EXPECT_EQ(Create(), 200001u);
  EXPECT_EQ(Create(), 200002u);
  // Ids 200000 to 200002 are in use. Freeing the middle one makes the next create return 200001
  // and not 200003.
  ASSERT_EQ(RKAL_QueueFree(200001), 0u);
  EXPECT_EQ(Create(), 200001u);
  EXPECT_EQ(RKAL_QueueFree(200005), 5u);
  // The queue is unknown here too, but the null result pointer is reported first, as 3. The same
  // call with a valid pointer gives 5.
  EXPECT_EQ(RKAL_QueueBuffer(200005, pcm.data(), 1, 0, 8, nullptr), 3u);
  uint32_t v = 0;
  EXPECT_EQ(RKAL_QueueBuffer(200005, pcm.data(), 1, 0, 8, &v), 5u);
  EXPECT_EQ(RKAL_QueueGetNumBuffers(300000, &v), 5u);
}

TEST_F(PlayQueues, PiecesQueueOnOneVoiceAndComeBackAsEvents) {
  const uint32_t q = Create();
  // Starts at 9 so that a call that wrote nothing could not pass for an empty queue.
  uint32_t n = 9;
  ASSERT_EQ(RKAL_QueueGetNumBuffers(q, &n), 0u);
  EXPECT_EQ(n, 0u);
  const uint32_t v1 = Piece(q, 7), v2 = Piece(q, 8);
  // The voice is assigned when the first piece is queued, before any play, and the second piece
  // joins it.
  EXPECT_EQ(v1, v2);
  ASSERT_EQ(RKAL_QueueGetNumBuffers(q, &n), 0u);
  EXPECT_EQ(n, 2u);
  EXPECT_TRUE(Events().empty());

  // Played: each finished piece is freed and reported once, in order.
  const int32_t played = Play(int32_t(q));
  ASSERT_GT(played, 0);
  // A queue plays on one voice at a time: a second play gives -1 and leaves the first running.
  EXPECT_EQ(Play(int32_t(q)), -1);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Can only play one instance of each audio queue\n"));
  // Two pieces of 960 frames are 1920 frames, or four blocks of 480, so five blocks play both to
  // the end. The tick then collects the finished pieces.
  Mix(5);
  RKAL_Tick();
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].bufferId, 7);
  EXPECT_EQ(events[1].bufferId, 8);
  // 0 marks a piece that was played out. Pieces handed back because their queue was freed carry 1.
  EXPECT_EQ(events[0].shutdown, 0);
  // The slot stays in the list with a null in it, so code walking bufferSounds has to expect empty
  // entries.
  EXPECT_EQ(Rkal().bufferSounds.size() > 0 && Rkal().bufferSounds[0] == nullptr, true);
}

TEST_F(PlayQueues, FreeingReportsUnplayedPiecesOnlyWithEventsOn) {
  for (uint8_t events : {1, 0}) {
    const uint32_t q = Create(events);
    Piece(q, 1);
    Piece(q, 2);
    Piece(q, 3);
    ASSERT_EQ(RKAL_QueueFree(q), 0u);
    const auto got = Events();
    // The pieces are freed with events on and off alike: the flag decides about the report and not
    // about ownership.
    for (AudioAsset* b : Rkal().bufferSounds) EXPECT_EQ(b, nullptr) << int(events);
    if (events == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[size_t(i)].queueId, int32_t(q));
      EXPECT_EQ(got[size_t(i)].bufferId, i + 1);
      EXPECT_EQ(got[size_t(i)].shutdown, 1);
    }
  }
  for (AudioAsset* b : Rkal().bufferSounds) EXPECT_EQ(b, nullptr);  // every piece freed
}

TEST_F(PlayQueues, AFadingVoiceIsReplacedAndAFailedPieceIsFreed) {
  const uint32_t q = Create();
  Piece(q, 1);
  const int32_t v = Play(int32_t(q));
  ASSERT_GT(v, 0);
  Mix();
  // Stopped by the queue's id. After the Mix the voice is sounding, so it fades out and does not
  // vanish at once.
  ASSERT_EQ(RKAL_AudioStop(int32_t(q)), 0u);
  const uint32_t w = Piece(q, 2);
  ASSERT_NE(Voice(int32_t(w)), nullptr) << w << TakeLog().size();
  // A piece queued during the fade must not land on the dying voice. It gets a new voice and
  // source, while the old pair finishes on its own.
  EXPECT_NE(int32_t(w), v);
  ASSERT_NE(Voice(v), nullptr);
  EXPECT_TRUE(Voice(v)->finishing);
  EXPECT_NE(Voice(int32_t(w))->source, Voice(v)->source);

  // No voice to be had: the piece goes again, nothing is left behind.
  const uint32_t r = Create();
  const int32_t wave = AddWave("w", 48000);
  // Looping sounds at priority 100 never end by themselves, so they keep hold of the voices and
  // the next piece finds none.
  for (int i = 0; i < 130; ++i) Play(wave, 100.0, true);
  uint32_t out = 0;
  const size_t sounds = Rkal().bufferSounds.size();
  EXPECT_EQ(RKAL_QueueBuffer(r, pcm.data(), 5, 0, 64, &out), 1u);
  size_t live = 0;
  for (AudioAsset* b : Rkal().bufferSounds) live += b != nullptr;
  // The refused piece may have added one slot to the list, but that slot must be empty again,
  // which the count below confirms.
  EXPECT_LE(Rkal().bufferSounds.size(), sounds + 1);
  EXPECT_EQ(live, 2u);  // the two queued pieces, not the refused one
}

// ---- Sync groups ----

using SyncGroups = LibraryTest;

TEST_F(SyncGroups, StatesAndTheirErrors) {
  const int32_t a = AddWave("a", 48000), b = AddWave("b", 4800);
  uint32_t g = 9, track = 9;
  ASSERT_EQ(RKAL_SyncGroupCreate(0, &g), 0u);
  EXPECT_EQ(g, 0u);
  // Calls made in the wrong state return 0 and just log the reason, whereas an unknown id returns
  // 5. Callers cannot learn from the result that nothing was played.
  EXPECT_EQ(RKAL_SyncGroupPlay(g), 0u);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Cannot play a sync group that contains no tracks\n"));
  ASSERT_EQ(RKAL_SyncGroupAddSound(g, uint32_t(a), &track), 0u);
  EXPECT_EQ(track, 0u);
  ASSERT_EQ(RKAL_SyncGroupAddSound(g, uint32_t(b), &track), 0u);
  EXPECT_EQ(track, 1u);
  EXPECT_EQ(RKAL_SyncGroupAddSound(g, 77, &track), 5u);
  EXPECT_EQ(RKAL_SyncGroupAddSound(5, uint32_t(a), &track), 5u);
  float pos = 1;
  ASSERT_EQ(RKAL_SyncGroupGetPlaybackPosition(g, &pos), 0u);
  EXPECT_EQ(pos, 0.0f);

  ASSERT_EQ(RKAL_SyncGroupPlay(g), 0u);
  Mix();
  // Every source follows the first and they started in the same block.
  const auto& tracksVoices = Rkal().voices;
  ASSERT_GE(tracksVoices.size(), 2u);
  // The second track's source has the first one as its leader. Equal sample offsets show that they
  // advance together.
  EXPECT_EQ(rkalFindSourceForTesting(SourceOf(*tracksVoices[1]))->leader,
            rkalFindSourceForTesting(SourceOf(*tracksVoices[0])));
  EXPECT_EQ(rkalFindSourceForTesting(SourceOf(*tracksVoices[0]))->sampleOffset,
            rkalFindSourceForTesting(SourceOf(*tracksVoices[1]))->sampleOffset);
  ASSERT_EQ(RKAL_SyncGroupAddSound(g, uint32_t(a), &track), 0u);
  // The refused add leaves track at 1, the value from the last successful one.
  EXPECT_EQ(track, 1u);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Cannot add assets to a sync group that isn't stopped\n"));
  EXPECT_EQ(RKAL_SyncGroupPlay(g), 0u);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Cannot play a sync group that isn't stopped\n"));
  Mix(4);
  RKAL_SyncGroupGetPlaybackPosition(g, &pos);
  // One block before and four here make 5 x 480 = 2400 frames, which is 0.05 s at 48000.
  EXPECT_NEAR(pos, 0.05f, 1e-4);

  uint8_t playing = 0, paused = 0;
  ASSERT_EQ(RKAL_SyncGroupPause(g), 0u);
  RKAL_SyncGroupIsPlaying(g, &playing);
  RKAL_SyncGroupIsPaused(g, &paused);
  // A paused group still counts as playing, so code that wants to know whether it is audible has
  // to ask for both.
  EXPECT_EQ(playing, 1);
  EXPECT_EQ(paused, 1);
  RKAL_SyncGroupPause(g);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Cannot pause a sync group that isn't playing\n"));
  // Paused sources do not fade: stopped at once.
  ASSERT_EQ(RKAL_SyncGroupStop(g), 0u);
  RKAL_SyncGroupIsPlaying(g, &playing);
  EXPECT_EQ(playing, 0);
  RKAL_SyncGroupResume(g);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Cannot resume a sync group that isn't paused\n"));
  RKAL_SyncGroupStop(g);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Cannot stop a sync group that isn't playing\n"));

  // Playing at full gain, a stop fades: state 3 until the tick finds the voices gone.
  ASSERT_EQ(RKAL_SyncGroupPlay(g), 0u);
  Mix();
  ASSERT_EQ(RKAL_SyncGroupStop(g), 0u);
  SyncGroup* group = Rkal().services->syncGroups[g].get();
  EXPECT_EQ(group->GetState(), 3u);
  // Play while stopping force-stops first.
  ASSERT_EQ(RKAL_SyncGroupPlay(g), 0u);
  // The state goes from 3 straight back to 1, with no mix or tick in between.
  EXPECT_EQ(group->GetState(), 1u);
  ASSERT_EQ(RKAL_SyncGroupStop(g), 0u);
  // The mixes run the fade and the tick notices that the voices are gone. The limit of 10 turns a
  // group that never stops into a failure and not a hang.
  for (int i = 0; i < 10 && group->GetState() == 3; ++i) {
    Mix();
    RKAL_Tick();
  }
  EXPECT_EQ(group->GetState(), 0u);

  // A non-looping group whose sounds end is stopped at the next tick.
  ASSERT_EQ(RKAL_SyncGroupPlay(g), 0u);
  // 101 blocks are 48480 frames, just over the 48000 of the longer sound. The shorter one ended
  // long before.
  Mix(101);
  RKAL_Tick();
  EXPECT_EQ(group->GetState(), 0u);
  size_t stopped = 0, records = 0;
  for (const auto& r : Records()) {
    ++records;
    stopped += r.stopped;
  }
  // Four successful plays of two tracks give 8 records. Three of those plays were stopped and one
  // ran to its end, hence 6 stopped. The refused plays left no record.
  EXPECT_EQ(records, 8u);
  EXPECT_EQ(stopped, 6u);

  // Freeing the last group and creating one reuses its id.
  uint32_t h = 0;
  ASSERT_EQ(RKAL_SyncGroupCreate(1, &h), 0u);
  // Group 0 still exists, so the new group gets 1, and gets it again once it has been freed.
  EXPECT_EQ(h, 1u);
  ASSERT_EQ(RKAL_SyncGroupFree(h), 0u);
  EXPECT_EQ(RKAL_SyncGroupFree(h), 5u);
  ASSERT_EQ(RKAL_SyncGroupCreate(1, &h), 0u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(RKAL_SyncGroupIsPlaying(7, &playing), 5u);
  EXPECT_EQ(RKAL_SyncGroupIsPlaying(h, nullptr), 3u);
}

TEST_F(SyncGroups, AFailedStartLeavesNoVoiceHeld) {
  // One voice: the first track takes it at the top priority, the second finds none.
  ASSERT_EQ(RKAL_EngineSetNumVoices(1), 0u);
  const int32_t a = AddWave("a", 48000);
  uint32_t g = 0, t = 0;
  RKAL_SyncGroupCreate(1, &g);
  RKAL_SyncGroupAddSound(g, uint32_t(a), &t);
  RKAL_SyncGroupAddSound(g, uint32_t(a), &t);
  TakeLog();
  // The failed start also returns 0. The log line and IsPlaying are what reveal it.
  ASSERT_EQ(RKAL_SyncGroupPlay(g), 0u);
  EXPECT_TRUE(Logged(TakeLog(), "2:Error: Failed to play sync group - could not acquire voice for channel\n"));
  uint8_t playing = 1;
  RKAL_SyncGroupIsPlaying(g, &playing);
  EXPECT_EQ(playing, 0);
  for (auto& v : Rkal().voices) EXPECT_FALSE(v->active);
  Mix();
  RKAL_Tick();
  const auto records = Records();
  // The first track had already been given its voice, so giving it back leaves one record, marked
  // as stopped.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stopped, 1);
  // The voice is free for anyone again, and plays on its own.
  const int32_t v = Play(a, 0.0);
  ASSERT_GT(v, 0);
  Mix();
  EXPECT_EQ(SourceFor(v)->state, RKAL_PLAYING);
  // No link to the failed group may remain, or this voice would follow a leader that is not
  // playing.
  EXPECT_EQ(SourceFor(v)->leader, nullptr);
}

}  // namespace
