// Input queues (frame delay, prediction, generations) and the synchronisation layer (saved frames,
// the prediction barrier, rollback).
#include <gtest/gtest.h>

#include <vector>

#include "rollback/netcode/input_queue.h"
#include "rollback/netcode/sync.h"
#include "rollback/netcode/log_capture.h"
#include "rollback/netcode/toy_game.h"

namespace rbnet {
namespace {

using ::testing::HasSubstr;

// Init comes first and the fields are set on the fresh record. Only the first byte gets a value,
// also for larger sizes.
GameInput Make(int generation, int frame, uint8_t byte, int size = 1) {
  GameInput in;
  in.Init(size);
  in.generation = generation;
  in.frame = frame;
  in.bits[0] = byte;
  return in;
}

// AddInput returns what it stored and moves the caller's record to the frame it landed on. With
// delay 2 the input of frame 0 goes to frame 2, and frames 0 and 1 are stored before it as
// padding.
TEST(RollbackInputQueue, FrameDelayPadsTheFirstInput) {
  InputQueue q;
  q.Init(0, 1);
  q.SetFrameDelay(2);
  GameInput in = Make(0, 0, 0x07);
  const std::vector<GameInput> stored = q.AddInput(in);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].frame, 0);
  EXPECT_EQ(stored[0].bits[0], 0);
  EXPECT_EQ(stored[1].frame, 1);
  EXPECT_EQ(stored[2].frame, 2);
  EXPECT_EQ(stored[2].bits[0], 0x07);
  EXPECT_EQ(in.frame, 2);
  EXPECT_EQ(q.GetLastConfirmedFrame(), 2);

  // Lowering the delay makes the next input land on a filled frame: it is dropped.
  q.SetFrameDelay(3);
  GameInput next = Make(0, 1, 1);
  EXPECT_EQ(q.AddInput(next).size(), 2u);  // padding at 3, the input at 4
  q.SetFrameDelay(1);
  // Frame 2 plus delay 1 is 3, but the queue is already filled up to 4, so nothing is stored.
  GameInput late = Make(0, 2, 1);
  EXPECT_TRUE(q.AddInput(late).empty());
}

// In the direct cases -3 gives 5, 0 gives 1 and 25 gives 20. The gradual ones move by 5 frames,
// from 2 towards 12 to 7 and from 10 towards 0 to 5, while a request just two frames away, 2 to 4,
// changes nothing.
TEST(RollbackInputQueue, FrameDelayClamps) {
  struct Case {
    int from, request, expected;
    bool gradual;
  } cases[] = {
      {0, -3, 5, false}, {2, 0, 1, false}, {0, 25, 20, false}, {2, 12, 7, true}, {2, 4, 2, true}, {10, 0, 5, true},
  };
  for (const Case& c : cases) {
    InputQueue q;
    q.Init(0, 1);
    // Written directly, because a start of 0 would come out of SetFrameDelay as 1.
    q._frame_delay = c.from;
    if (c.gradual) q.SetFrameDelayGradually(c.request);
    else q.SetFrameDelay(c.request);
    EXPECT_EQ(q.GetFrameDelay(), c.expected) << c.from << " -> " << c.request;
  }
}

// GetInput returns false for a predicted frame but still fills the record with the last input's
// bytes and the requested frame. AddInput later compares the real input with that guess.
TEST(RollbackInputQueue, PredictsTheLastInputAndMarksAWrongGuess) {
  InputQueue q;
  q.Init(0, 1);
  GameInput a = Make(0, 0, 0x05);
  q.AddInput(a);
  GameInput out;
  EXPECT_TRUE(q.GetInput(0, 0, &out));
  EXPECT_FALSE(q.GetInput(0, 1, &out));
  EXPECT_EQ(out.bits[0], 0x05);
  EXPECT_EQ(out.frame, 1);
  EXPECT_FALSE(q.GetInput(0, 2, &out));
  EXPECT_EQ(out.bits[0], 0x05);

  GameInput same = Make(0, 1, 0x05);
  q.AddInput(same);
  EXPECT_EQ(q.GetFirstIncorrectFrame(), -1);
  GameInput differs = Make(0, 2, 0x09);
  q.AddInput(differs);
  EXPECT_EQ(q.GetFirstIncorrectFrame(), 2);
  q.ResetPrediction(2);
  EXPECT_EQ(q.GetFirstIncorrectFrame(), -1);
  EXPECT_TRUE(q.GetInput(0, 2, &out));
  EXPECT_EQ(out.bits[0], 0x09);

  // A correct prediction that reaches the last requested frame ends prediction.
  EXPECT_FALSE(q.GetInput(0, 3, &out));
  GameInput right = Make(0, 3, 0x09);
  q.AddInput(right);
  EXPECT_EQ(q._prediction.frame, -1);
  EXPECT_EQ(q.GetFirstIncorrectFrame(), -1);
}

// With no input added there is nothing to predict from, so GetInput returns false without writing
// the record. A false result alone does not mean that a prediction was written.
TEST(RollbackInputQueue, StartAtFrameServesNothingBefore) {
  InputQueue q;
  q.Init(0, 1);
  q.StartAtFrame(10);
  GameInput out = Make(3, 3, 0x33);
  EXPECT_FALSE(q.GetInput(0, 10, &out));
  EXPECT_EQ(out.bits[0], 0x33);  // untouched
  EXPECT_EQ(out.frame, 3);
}

TEST(RollbackInputQueue, DiscardFramesForGeneration) {
  InputQueue q;
  q.Init(4, 1);
  q.SetFrameDelay(2);
  for (int f = 0; f <= 100; ++f) {
    GameInput in = Make(0, f, 0xAA);
    q.AddInput(in);
  }
  ASSERT_EQ(q.GetLastConfirmedFrame(), 102);
  // Inputs 0 to 100 with delay 2 fill frames 0 to 102. The discard blanks 100 and 101 as the new
  // generation's padding, empties the slot of 102 and leaves 99 alone.
  q.DiscardFramesForGeneration(100, 100);
  for (int f : {100, 101}) {
    const GameInput& slot = q._inputs[InputQueue::Slot(f)];
    EXPECT_EQ(slot.frame, f);
    EXPECT_EQ(slot.generation, 100);
    EXPECT_EQ(slot.bits[0], 0);
  }
  EXPECT_EQ(q._inputs[InputQueue::Slot(102)].frame, -1);
  EXPECT_EQ(q._inputs[InputQueue::Slot(99)].bits[0], 0xAA);

  // The new generation's first input lands after the delay.
  GameInput first = Make(100, 100, 0x01);
  EXPECT_EQ(q.AddInput(first).back().frame, 102);
}

// A Sync over the toy game; the toy's AdvanceFrame ends each frame on the Sync itself.
struct SyncFixture : ::testing::Test {
  explicit SyncFixture(int players = 1) : game(players, 1), sync(status) {
    SyncConfig config;
    config.callbacks = &game;
    config.num_prediction_frames = 8;
    config.num_players = players;
    config.input_size = 1;
    sync.Init(config);
    // The counter moves before IncrementFrame because that call saves the game's state, which has
    // to carry the number of the frame it is saved for.
    game.on_advance = [this] {
      ++game.state.frame;
      sync.IncrementFrame();
    };
  }
  // Steps the game without AdvanceFrame, so game.advances counts re-run frames alone.
  void RunTo(int frame) {
    while (sync.GetFrameCount() < frame) {
      ++game.state.frame;
      sync.IncrementFrame();
    }
  }

  // Declared before sync and so destroyed after it: the Sync hands its saved states back to the
  // game when it ends.
  rbtest::ToyGame game;
  ConnectStatus status[4];
  Sync sync;
};

struct SyncTwoPlayers : SyncFixture {
  SyncTwoPlayers() : SyncFixture(2) {}
};

// The remote player has confirmed frame 0 alone. Local inputs for frames 0 to 7 fit the 8
// prediction frames; at frame 8 the gap is 8 and the input is refused until remote frame 1
// arrives.
TEST_F(SyncTwoPlayers, PredictionBarrier) {
  const std::vector<bool> active = {true, true};
  GameInput remote = Make(0, 0, 0);
  sync.AddRemoteInput(1, remote);
  for (int f = 0; f < 8; ++f) {
    // Numbered 0 on every pass; the Sync puts in the current frame itself, as the stored frame 8
    // at the end shows.
    GameInput local = Make(0, 0, 1);
    EXPECT_EQ(sync.AddLocalInput(0, local, active).code, RB_OK) << f;
    RunTo(f + 1);
  }
  EXPECT_EQ(game.saves, 9);  // frame 0 by the first input, then every frame end
  GameInput local = Make(0, 0, 1);
  EXPECT_EQ(sync.AddLocalInput(0, local, active).code, RB_PREDICTION_THRESHOLD);
  EXPECT_EQ(sync._prediction_barrier_hits, 1);
  GameInput next = Make(0, 1, 0);
  sync.AddRemoteInput(1, next);
  local = Make(0, 0, 1);
  const Sync::LocalInputResult taken = sync.AddLocalInput(0, local, active);
  EXPECT_EQ(taken.code, RB_OK);
  ASSERT_EQ(taken.stored.size(), 1u);
  EXPECT_EQ(taken.stored[0].frame, 8);
}

// The target is the smallest of both queues' first incorrect frames and the requested re-run
// frame, leaving out -1: 12, 10 and 11 give 10. The re-run ends at 15 again, so the next case
// starts from the same place.
TEST_F(SyncTwoPlayers, CheckSimulationRollsBackToTheEarliestFrame) {
  struct Case {
    int error0, error1, rerun, expected;  // expected -1: nothing to do
  } cases[] = {{12, 10, 11, 10}, {-1, -1, 11, 11}, {-1, 13, -1, 13}, {-1, -1, -1, -1}};
  RunTo(15);
  for (const Case& c : cases) {
    sync.queue(0)._first_incorrect_frame = c.error0;
    sync.queue(1)._first_incorrect_frame = c.error1;
    sync._rerun_frame = c.rerun;
    game.loaded_frames.clear();
    rbtest::LogCapture log;
    sync.CheckSimulation();
    const std::string text = log.Take();
    if (c.expected < 0) {
      EXPECT_THAT(text, HasSubstr("prediction ok.  proceeding.\n"));
      EXPECT_TRUE(game.loaded_frames.empty());
    } else {
      EXPECT_EQ(game.loaded_frames, std::vector<int>{c.expected});
      EXPECT_EQ(sync.GetFrameCount(), 15);
      EXPECT_EQ(sync._rerun_frame, -1);
    }
  }
}

TEST_F(SyncFixture, RollbackRerunsEveryFrameThroughAdvanceFrame) {
  RunTo(30);
  const int saves = game.saves;
  sync.AdjustSimulation(25);
  EXPECT_EQ(sync._rollback_frames, 5);
  EXPECT_EQ(game.advances, 5);
  EXPECT_EQ(game.saves - saves, 5);
  EXPECT_EQ(sync.GetFrameCount(), 30);
  EXPECT_EQ(game.state.frame, 30);
  EXPECT_FALSE(sync.InRollback());

  // A reset inside the re-run ends it: the later frames belong to the new generation.
  const std::vector<bool> active = {true};
  // SyncOnFrame refuses a reset on an unconfirmed frame, so the inputs must reach past frame 26.
  for (int f = 0; f <= 40; ++f) {
    GameInput in = Make(0, f, 0);
    sync.AddRemoteInput(0, in);
  }
  game.advances = 0;
  game.on_advance = [this, &active] {
    if (sync.GetFrameCount() == 26) sync.SyncOnFrame(true, active);  // during frame 26
    ++game.state.frame;
    sync.IncrementFrame();
  };
  sync.AdjustSimulation(25);
  // Frames 25 and 26 ran; the reset made 27 the new generation, and 27 to 29 are not played again.
  EXPECT_EQ(game.advances, 2);
  EXPECT_EQ(sync.GetFrameCount(), 27);
  EXPECT_EQ(sync.current_generation, 27);
}

TEST_F(SyncFixture, ResetStartsANewGenerationAndDropsOlderInputs) {
  const std::vector<bool> active = {true};
  sync.SetFrameDelay(0, 2);
  // Input 98 lands on frame 100 with delay 2, which makes 100 the last confirmed frame.
  for (int f = 0; f <= 98; ++f) {
    GameInput in = Make(0, f, 0x11);
    sync.AddRemoteInput(0, in);
  }
  sync._framecount = 100;
  EXPECT_TRUE(sync.SyncOnFrame(false, active));
  EXPECT_EQ(sync.current_generation, 0);

  EXPECT_TRUE(sync.SyncOnFrame(true, active));
  EXPECT_EQ(sync.current_generation, 101);
  EXPECT_EQ(sync._reset_on_frame, 100);
  for (int f : {101, 102}) {
    EXPECT_EQ(sync.queue(0)._inputs[InputQueue::Slot(f)].generation, 101);
    EXPECT_EQ(sync.queue(0)._inputs[InputQueue::Slot(f)].bits[0], 0);
  }
  rbtest::LogCapture log;
  // With the delay this would land on 101, inside the new generation, but it still carries
  // generation 0 and is dropped.
  GameInput old = Make(0, 99, 0x11);
  sync.AddRemoteInput(0, old);
  EXPECT_THAT(log.Take(), HasSubstr("Dropping received input from old generation frame (0, 99).\n"));
  EXPECT_EQ(sync.queue(0).GetLastConfirmedFrame(), 100);

  // Not confirmed yet: the frame must be re-run once the inputs arrive.
  sync._framecount = 105;
  EXPECT_FALSE(sync.SyncOnFrame(true, active));
  EXPECT_EQ(sync._rerun_frame, 105);
}

TEST_F(SyncFixture, SynchronizeInputsHandsOutConfirmedOrPredicted) {
  GameInput in = Make(0, 0, 0x42);
  sync.AddRemoteInput(0, in);
  uint8_t values[4] = {9, 9, 9, 9};
  EXPECT_EQ(sync.SynchronizeInputs(values, 4), 0);
  EXPECT_EQ(values[0], 0x42);
  EXPECT_EQ(values[1], 0);
  RunTo(1);
  EXPECT_EQ(sync.SynchronizeInputs(values, 4), 0);
  EXPECT_EQ(values[0], 0x42);  // predicted

  status[0].set_disconnected(true);
  status[0].last_frame = 0;
  // Frame 1 lies past the disconnected player's last frame, so the input is zero and the result 1.
  // Frame 0 does not, and keeps its real byte with result 0.
  EXPECT_EQ(sync.SynchronizeInputs(values, 4), 1);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(sync.GetConfirmedInputs(values, 4, 0), 0);
  EXPECT_EQ(values[0], 0x42);
}

TEST_F(SyncFixture, StateBuffersAreFreedOnceAndEmptyStatesLoad) {
  game.empty_states = true;
  RunTo(5);
  sync.AdjustSimulation(2);  // a zero-size state is handed back as it was saved
  EXPECT_EQ(game.loaded_frames, std::vector<int>{-1});
  EXPECT_EQ(sync.GetFrameCount(), 5);
  EXPECT_EQ(sync.Checksum(sync.GetSavedFrame(5)), 0xFFFFFFFFu);

  game.empty_states = false;
  RunTo(60);  // the ring wraps twice
  uint8_t data[3] = {'a', 'b', 'c'};
  sync.SetSavedFrame(7, 61, data, 3);
  // The word 0x6261 makes both folded sums 0x6261; the odd byte 0x63 then gives 0x62C4 and 0xC525,
  // the low and high halves.
  EXPECT_EQ(sync.Checksum(sync.GetSavedFrame(61)), 0xC52562C4u);
  EXPECT_EQ(sync.GetSavedFrame(61).generation, 7);
  EXPECT_EQ(game.bad_frees, 0);
}

TEST(RollbackSyncLifetime, DestroyingTheSyncFreesEveryBuffer) {
  rbtest::ToyGame game;
  {
    // The inner block ends the Sync while the game lives on, so the frees of its destructor are
    // counted too. No input is added, hence no save of frame 0 and 30 saves for 30 frame ends.
    Sync sync(nullptr);
    SyncConfig config;
    config.callbacks = &game;
    config.num_prediction_frames = 8;
    sync.Init(config);
    for (int f = 0; f < 30; ++f) sync.IncrementFrame();
  }
  EXPECT_EQ(game.saves, 30);
  EXPECT_EQ(game.frees, 30);
  EXPECT_EQ(game.bad_frees, 0);
  EXPECT_TRUE(game.live.empty());
}

}  // namespace
}  // namespace rbnet
