// The input queue of one player.
#include "rollback/netcode/input_queue.h"

#include <cstring>
#include <string>

#include "rollback/netcode/support.h"

namespace rbnet {

// Stores one player's inputs and answers requests for frames that have not arrived with a guess.
// AddInput lets PrepareQueueForFrame shift the frame by the delay and fill gaps, then
// AddDelayedInputToQueue stores the input and checks it against the running prediction. GetInput
// starts that prediction when the requested frame is not stored. The two sides meet in _prediction
// and _first_incorrect_frame: once a wrong guess is marked, ResetPrediction has to clear it before
// GetInput is called again.
void InputQueue::Init(int id, int input_size) {
  _id = id;
  _first_frame = true;
  _start_frame = -1;
  _last_user_added_frame = -1;
  _last_user_added_generation = -1;
  _last_added_frame = -1;
  _last_added_frame_generation = -1;
  _first_incorrect_frame = GameInput::NullFrame;
  _last_frame_requested = -1;
  _frame_delay = 0;
  for (GameInput& slot : _inputs) slot.Init(input_size);
  _prediction.Init(input_size);
}

void InputQueue::StartAtFrame(int frame) {
  RB_ASSERT(_first_frame);
  _last_user_added_frame = frame;
  _last_added_frame = frame;
  // Tagging this slot gives the next frame a predecessor. After StartAtFrame(99), an input stored
  // at 100 finds frame 99 before it, as the continuity assertions require.
  _inputs[Slot(frame)].frame = frame;
  _start_frame = frame + 1;
}

int InputQueue::GetLastConfirmedFrame() {
  RB_LOG("returning last confirmed frame %d.\n", _last_added_frame);
  return _last_added_frame;
}

namespace {
// The result is within 1..20; a negative delay selects 5.
int ClampDelay(int delay) {
  if (delay < 0) return 5;
  if (delay == 0) return 1;
  return delay > 20 ? 20 : delay;
}
}  // namespace

void InputQueue::SetFrameDelay(int delay) {
  if (delay == _frame_delay) return;
  _frame_delay = ClampDelay(delay);
  RB_LOG("frame delay set to %d.\n", _frame_delay);
}

// Moves at most 5 frames per call and ignores a change of 2 or less. From 5, a request for 12
// gives 10; the same request again differs by only 2 and leaves it at 10.
void InputQueue::SetFrameDelayGradually(int delay) {
  if (delay == _frame_delay) return;
  int target = delay;
  if (target > _frame_delay + 5) target = _frame_delay + 5;
  if (target < _frame_delay - 5) target = _frame_delay - 5;
  const int change = target > _frame_delay ? target - _frame_delay : _frame_delay - target;
  if (change <= 2) return;
  _frame_delay = ClampDelay(target);
  RB_LOG("frame delay set to %d.\n", _frame_delay);
}

void InputQueue::ResetPrediction(int frame) {
  RB_ASSERT(_first_incorrect_frame == GameInput::NullFrame || frame <= _first_incorrect_frame);
  RB_LOG("resetting all prediction errors back to frame %d.\n", frame);
  // A frame later than the predicted one leaves the prediction and any marked error in place.
  if (_prediction.frame == GameInput::NullFrame || frame <= _prediction.frame) {
    _prediction.frame = GameInput::NullFrame;
    _first_incorrect_frame = GameInput::NullFrame;
    _last_frame_requested = -1;
  }
}

void InputQueue::DiscardFramesForGeneration(int start_frame, int generation) {
  RB_LOG("Discard frame in queue %d, start_frame: %d, current_generation: %d.\n", _id, start_frame, generation);
  for (int f = start_frame; f < start_frame + kLength; ++f) {
    GameInput& slot = _inputs[Slot(f)];
    // An input for frame f lands at f + delay, so the first frames of a generation get no input of
    // their own. With start 100 and delay 3, frames 100..102 become zero inputs of the new
    // generation, and discarding starts at 103.
    if (f < start_frame + _frame_delay) {
      RB_LOG("Reset input before frame_delay offset in queue: %d, %d.\n", _id, f);
      std::memset(slot.bits, 0, sizeof(slot.bits));
      slot.generation = generation;
      slot.frame = f;
      continue;
    }
    // Inputs are stored without gaps, so the first slot holding another frame, or already the new
    // generation, ends the run to discard.
    if (slot.frame != f || slot.generation == generation) break;
    if (LogEnabled()) {
      char text[1024];
      slot.Describe(text);
      Log("Discarding input in queue: %d, %s.\n", _id, text);
    }
    std::memset(slot.bits, 0, sizeof(slot.bits));
    slot.frame = GameInput::NullFrame;
  }
}

bool InputQueue::GetConfirmedInput(int requested_frame, GameInput* out) {
  RB_ASSERT(_first_incorrect_frame == GameInput::NullFrame || requested_frame < _first_incorrect_frame);
  const GameInput& slot = _inputs[Slot(requested_frame)];
  // The slot may be empty or reused by a frame 128 later; the tag tells, and out is then left
  // untouched.
  if (slot.frame != requested_frame) return false;
  *out = slot;
  return true;
}

bool InputQueue::GetInput(int generation, int requested_frame, GameInput* out) {
  RB_LOG("requesting input frame (%d, %d).\n", generation, requested_frame);
  if (requested_frame < _start_frame) return false;
  RB_ASSERT(_first_incorrect_frame == GameInput::NullFrame);
  _last_frame_requested = requested_frame;
  if (_prediction.frame == GameInput::NullFrame) {
    const GameInput& slot = _inputs[Slot(requested_frame)];
    // The generation must match too, or an input from before a re-synchronisation would pass as
    // confirmed.
    if (slot.generation == generation && slot.frame == requested_frame) {
      *out = slot;
      RB_LOG("returning confirmed frame number (%d, %d).\n", out->generation, out->frame);
      return true;
    }
    if (generation == _last_added_frame_generation) {
      const int index = Slot(_last_added_frame);
      _prediction = _inputs[index];
      RB_LOG("basing new prediction frame from previously added frame (index: %d, frame: (%d, %d)).\n", index,
             _prediction.generation, _prediction.frame);
    } else {
      RB_LOG("basing new prediction frame from nothing, since we have no frames yet for generation: %d.\n", generation);
      std::memset(_prediction.bits, 0, sizeof(_prediction.bits));
      _prediction.generation = generation;
    }
    _prediction.frame = requested_frame;
  }
  RB_ASSERT(_prediction.frame >= 0);
  *out = _prediction;
  // _prediction.frame stays at the oldest frame still unconfirmed. With 10 stored last, requests
  // for 11 and 12 both return the bytes of 10, tagged 11 and 12, while _prediction.frame remains
  // 11.
  out->frame = requested_frame;
  RB_LOG("returning prediction frame number %d (%d, %d).\n", requested_frame, _prediction.generation, _prediction.frame);
  return false;
}

// On success the caller's input.frame is changed to the frame it was stored at. With delay 2, the
// first input of generation 0 at frame 0 returns zero inputs for 0 and 1, then the input as frame
// 2. A dropped input keeps its frame number.
std::vector<GameInput> InputQueue::AddInput(GameInput& input) {
  RB_LOG("adding input frame number (%d, %d) to queue.\n", input.generation, input.frame);
  RB_ASSERT(input.frame <= _last_user_added_frame + 1);
  _last_user_added_frame = input.frame;
  _last_user_added_generation = input.generation;
  std::vector<GameInput> stored;
  const int new_frame = PrepareQueueForFrame(input.generation, input.frame, &stored);
  if (new_frame == -1) return {};
  AddDelayedInputToQueue(input, new_frame);
  input.frame = new_frame;
  stored.push_back(input);
  return stored;
}

int InputQueue::PrepareQueueForFrame(int generation, int frame, std::vector<GameInput>* padding) {
  RB_LOG("Prepare queue for frame (%d, %d).\n", generation, frame);
  // Taken once before the loop, because storing the first pad already changes
  // _last_added_frame_generation. All pads of a new generation are therefore zero, while later
  // gaps repeat the input before them.
  const bool new_generation = generation != _last_added_frame_generation;
  int expected = new_generation ? generation : _last_added_frame + 1;
  const int target = frame + _frame_delay;
  // Happens after the delay shrinks. If frame 10 went to 15 with delay 5 and the delay is now 2,
  // frame 11 aims at 13 while 16 is expected; inputs are dropped until frame 14 reaches 16.
  if (expected > target) {
    RB_LOG("Dropping input frame %d (expected next frame to be %d).\n", target, expected);
    return -1;
  }
  while (expected < target) {
    RB_LOG("Adding padding frame (%d, %d), is_new_generation: %d.\n", generation, expected, new_generation ? 1 : 0);
    GameInput pad;
    if (new_generation) {
      pad.Init(_inputs[Slot(expected)].size);
      pad.generation = generation;
    } else {
      pad = _inputs[Slot(expected - 1)];
    }
    pad.frame = expected;
    AddDelayedInputToQueue(pad, expected);
    padding->push_back(pad);
    ++expected;
  }
  RB_ASSERT(target == 0 || target == _inputs[Slot(target - 1)].frame + 1);
  return target;
}

void InputQueue::AddDelayedInputToQueue(const GameInput& input, int frame_number) {
  RB_LOG("adding delayed input frame number (%d, %d) to queue.\n", input.generation, frame_number);
  const GameInput& before = _inputs[Slot(frame_number - 1)];
  RB_ASSERT(input.size == _prediction.size);
  RB_ASSERT(input.generation != _last_added_frame_generation || frame_number == _last_added_frame + 1);
  RB_ASSERT(frame_number == 0 || before.generation != input.generation || before.frame == frame_number - 1);
  GameInput& slot = _inputs[Slot(frame_number)];
  slot = input;
  slot.frame = frame_number;
  _last_added_frame = frame_number;
  _first_frame = false;
  _last_added_frame_generation = input.generation;
  if (_prediction.frame != GameInput::NullFrame && _prediction.generation == input.generation) {
    RB_ASSERT(frame_number <= _prediction.frame);
    // Only the first mismatch is recorded, so the mark names the earliest frame that ran with a
    // wrong input.
    if (_first_incorrect_frame == GameInput::NullFrame && !_prediction.Equal(input)) {
      RB_LOG("frame %d does not match prediction.  marking error.\n", frame_number);
      _first_incorrect_frame = frame_number;
    }
    // Prediction ends once the last requested frame is confirmed without an error. Otherwise
    // _prediction.frame moves on to the next frame to check, even after a mismatch, so that
    // further inputs can still be stored before the reset.
    if (_prediction.frame == _last_frame_requested && _first_incorrect_frame == GameInput::NullFrame) {
      RB_LOG("prediction is correct!  dumping out of prediction mode.\n");
      _prediction.frame = GameInput::NullFrame;
    } else if (frame_number == _prediction.frame) {
      ++_prediction.frame;
    }
  }
}

void InputQueue::DumpContent() {
  if (!LogEnabled()) return;
  Log("------------------\n");
  Log("InputQueue content id: %d.\n", _id);
  char text[1024];
  for (int i = 0; i < kLength; ++i) {
    const GameInput& slot = _inputs[i];
    slot.Describe(text);
    std::string line = text;
    // An empty slot has frame -1 and would otherwise match every marker that is still unset.
    if (slot.frame != GameInput::NullFrame) {
      if (slot.frame == _last_added_frame) line += " +";
      if (slot.frame == _last_user_added_frame) line += " u";
      if (slot.frame == _first_incorrect_frame) line += " x";
      if (slot.frame == _last_frame_requested) line += " ->";
    }
    Log("%3d: %s\n", i, line.c_str());
  }
  _prediction.Describe(text);
  Log("prediction: %s\n", text);
  Log("------------------\n");
}

}  // namespace rbnet
