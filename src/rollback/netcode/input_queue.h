// The inputs of one player, frame by frame: the frame delay (an input for frame f is stored at
// f + delay, gaps padded), confirmed inputs and predictions (the last input repeated), detection of
// wrong predictions, and generations (a re-synchronisation throws away older inputs from its frame
// on). A fixed ring of 128 slots; frame f lives in slot f % 128.
//
// The assertions state the order the session guarantees: inputs added frame after frame, no request
// while a wrong prediction is marked. Used from the thread that polls the session.
#pragma once

#include <cstdint>
#include <vector>

#include "rollback/netcode/game_input.h"

namespace rbnet {

class InputQueue {
 public:
  static constexpr int kLength = 128;

  InputQueue() { Init(-1, 4); }

  void Init(int id, int input_size);
  void StartAtFrame(int frame);
  int GetLastConfirmedFrame();
  int GetFirstIncorrectFrame() const { return _first_incorrect_frame; }
  void SetFrameDelay(int delay);
  void SetFrameDelayGradually(int delay);
  int GetFrameDelay() const { return _frame_delay; }
  void ResetPrediction(int frame);
  void DiscardFramesForGeneration(int start_frame, int generation);
  bool GetConfirmedInput(int requested_frame, GameInput* out);
  bool GetInput(int generation, int requested_frame, GameInput* out);
  // Every input this call stored (padding first, then the input), empty when it was dropped.
  std::vector<GameInput> AddInput(GameInput& input);
  void DumpContent();

  // Never a negative index, even for the frame before 0.
  static int Slot(int frame) { return ((frame % kLength) + kLength) % kLength; }

  // Fields in the order of the record; public so that the session and its tests can read them.
  int _id;
  bool _first_frame;
  int _start_frame;
  int _last_user_added_frame;
  int _last_user_added_generation;
  int _last_added_frame;
  int _last_added_frame_generation;
  int _first_incorrect_frame;
  int _last_frame_requested;
  int _frame_delay;
  GameInput _inputs[kLength];
  GameInput _prediction;

 private:
  // The frame the input goes to (-1: dropped), padding appended to `padding`.
  int PrepareQueueForFrame(int generation, int frame, std::vector<GameInput>* padding);
  void AddDelayedInputToQueue(const GameInput& input, int frame_number);
};

}  // namespace rbnet
