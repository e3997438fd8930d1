// The sync-test session: every frame is run twice and the two states must have equal checksums.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <utility>

#include "platform/os/process.h"
#include "rollback/netcode/backends_internal.h"
#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

// A mismatch stops in the debugger when one is attached; without one the process reports and goes
// on (a break with no tracer would kill it).
void BreakIntoDebugger() {
  if (os::DebuggerAttached()) raise(SIGTRAP);
}

}  // namespace

SyncTestBackend::SyncTestBackend(RollbackCallbacks* callbacks, int32_t num_players, int32_t input_size,
                                 bool manual_start, bool use_player_prefs)
    : _callbacks(callbacks),
      _sync(nullptr),
      _num_players(num_players),
      _input_size(input_size),
      _current_inputs(size_t(num_players)),
      _last_inputs(size_t(num_players)),
      _saved_inputs(size_t(num_players)) {
  _gate.manual_start = manual_start;
  _gate.use_player_prefs = use_player_prefs;
  SyncConfig config;
  config.callbacks = callbacks;
  config.num_prediction_frames = 8;
  _sync.Init(config);
  for (auto* list : {&_current_inputs, &_last_inputs, &_saved_inputs}) {
    for (GameInput& input : *list) {
      input.generation = 0;
      input.frame = 0;
    }
  }
}

SyncTestBackend::~SyncTestBackend() {
  if (_saved_state) _callbacks->FreeBuffer(_saved_state);
}

int32_t SyncTestBackend::DoPoll() {
  if (_gate.PollStart()) {
    RollbackEvent event;
    event.code = RB_EVENT_RUNNING;
    _callbacks->OnEvent(event);
  }
  return RB_OK;
}

int32_t SyncTestBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.player_num < 1 || player.player_num > _num_players) return RB_INVALID_PLAYER_HANDLE;
  if (handle) *handle = player.player_num - 1;
  return RB_OK;
}

int32_t SyncTestBackend::AddLocalInput(int32_t handle, const void* values, int32_t size) {
  if (!_gate.running) return RB_NOT_SYNCHRONIZED;
  if (handle < 0 || handle >= _num_players) return RB_INVALID_PLAYER_HANDLE;
  if (size < 1 || size > kMaxInputBytes || values == nullptr) return RB_INVALID_REQUEST;
  const auto* bytes = static_cast<const uint8_t*>(values);
  uint8_t* bits = _current_inputs[size_t(handle)].bits;
  for (int32_t i = 0; i < size; ++i) bits[i] |= bytes[i];
  return RB_OK;
}

int32_t SyncTestBackend::SyncInput(void* values, int32_t size, int32_t* disconnect_flags) {
  if (values == nullptr || size < _num_players * _input_size) return RB_INVALID_REQUEST;
  if (!_rollingback) {
    if (_sync.GetFrameCount() == 0) _sync.SaveCurrentFrame();
    if (_random_input && _num_players > 1) {
      for (int32_t p = 1; p < _num_players; ++p) {
        for (int32_t i = 0; i < _input_size; ++i) _current_inputs[size_t(p)].bits[i] = uint8_t(Random() % 256);
      }
    }
    _last_inputs = _current_inputs;
  } else {
    _last_inputs = _saved_inputs;
  }
  auto* out = static_cast<uint8_t*>(values);
  for (int32_t p = 0; p < _num_players; ++p) {
    std::memcpy(out + p * _input_size, _last_inputs[size_t(p)].bits, size_t(_input_size));
  }
  if (disconnect_flags) *disconnect_flags = 0;
  return RB_OK;
}

int32_t SyncTestBackend::IncrementFrame() {
  const int32_t previous = _sync.GetFrameCount();
  if (_rollingback && _checking && previous + 1 == _saved_frame) {
    // The check's re-run: its save compares with the first run's state instead of writing another.
    _checking = false;
    _compared = _sync.IncrementFrameChecked(&_saved_state, &_saved_size);
    _detached = !_compared;
  } else {
    _sync.IncrementFrame();
  }
  const int32_t frame = _sync.GetFrameCount();
  for (GameInput& input : _current_inputs) std::memset(input.bits, 0, sizeof(input.bits));
  if (_rollingback) return RB_OK;

  _saved_frame = frame;
  _saved_inputs = _last_inputs;

  // No check across a generation reset.
  if (previous == _sync_frame || previous == _sync_frame + 1) {
    Verified(frame);
    return RB_OK;
  }
  if (frame <= _last_verified) return RB_OK;

  // The first run's state stays in the ring; the re-run's save is a comparison with it, and only a
  // difference takes it out (to _saved_state) for a state saved anew.
  // The state was saved just above (by _sync.IncrementFrame) and nothing of the game ran since.
  _sync.LoadFrame(_last_verified, true);
  _rollingback = true;
  _checking = true;
  _compared = _detached = false;
  _callbacks->AdvanceFrame();
  _checking = false;
  ReportMismatch();
  _rollingback = false;
  if (_saved_state) _callbacks->FreeBuffer(_saved_state);
  _saved_state = nullptr;
  _saved_size = 0;
  _compared = _detached = false;
  Verified(frame);
  return RB_OK;
}

void SyncTestBackend::Verified(int32_t frame) {
  // Only the last verified frame is ever loaded again: the states before it go back now, while
  // the one just loaded is still in the caches (the next save writes into it).
  const int32_t from = _last_verified > frame - Sync::kMaxSavedFrames ? _last_verified : frame - Sync::kMaxSavedFrames;
  for (int32_t f = from; f < frame; ++f) _sync.FreeFrame(f);
  _last_verified = frame;
}

void SyncTestBackend::ReportMismatch() {
  const int32_t reached = _sync.GetFrameCount();
  if (reached != _saved_frame) {
    std::cerr << "Frame number " << reached << " does not match saved frame number " << _saved_frame << std::endl;
    BreakIntoDebugger();
  }
  // The re-run's save compared equal with the first run's state, which stands for both (unless
  // the re-run went on past it: its last state is then compared as before).
  if (_compared && reached == _saved_frame) return;
  const SavedFrame& rerun = _sync.GetSavedFrame(_sync._last_saved_frame);
  // The first run's state: taken out of the ring by the re-run's save, or still there when the
  // re-run saved none over it.
  const uint8_t* first = _saved_state;
  int32_t firstSize = _saved_size;
  if (!_detached) {
    const SavedFrame& kept = _sync.EntryFor(_saved_frame);
    first = kept.frame == _saved_frame ? kept.buffer : nullptr;
    firstSize = kept.frame == _saved_frame ? kept.size : 0;
  }
  // Equal bytes have equal checksums: the sums are worked out only for states that differ.
  if (rerun.size == firstSize && (firstSize == 0 || std::memcmp(rerun.buffer, first, size_t(firstSize)) == 0))
    return;
  const uint32_t saved = Fletcher32(first, size_t(firstSize));
  const uint32_t checksum = _sync.Checksum(rerun);
  if (checksum != saved) {
    _callbacks->LogGameState("state-original.log", first, firstSize);
    _callbacks->LogGameState("state-rollback.log", rerun.buffer, rerun.size);
    _callbacks->DiffGameStates(first, firstSize, rerun.buffer, rerun.size);
    std::cerr << "Checksum for frame " << _saved_frame << " does not match saved (" << checksum << " != " << saved
              << ")" << std::endl;
    BreakIntoDebugger();
  }
}

int32_t SyncTestBackend::SetRandomInput(bool on) {
  _random_input = on;
  return RB_OK;
}

int32_t SyncTestBackend::SyncOnFrame(bool) {
  _sync_frame = _sync.GetFrameCount();
  return RB_OK;
}

int32_t SyncTestBackend::StartGame() { return _gate.StartGame(); }

int32_t SyncTestBackend::Chat(const char* text, int32_t destination) {
  SendChatEvent(_callbacks, text, destination);
  return RB_OK;
}

int32_t SyncTestBackend::SendPlayerPrefsFor(const void* data, int32_t size, int32_t player) {
  if (!_gate.use_player_prefs || _gate.running || size < 0 || (size > 0 && data == nullptr)) return RB_INVALID_REQUEST;
  if (size > kMaxPlayerPrefs) return RB_PLAYER_PREFS_TOO_LONG;
  SendPrefsEvent(_callbacks, player, data, size);
  _gate.prefs_sent = true;
  return RB_OK;
}

int32_t SyncTestBackend::GetConfirmedFrame() {
  const int32_t confirmed = _sync.GetFrameCount() - (_rollingback ? 0 : 1);
  return confirmed < 0 ? 0 : confirmed;
}

}  // namespace rbnet
