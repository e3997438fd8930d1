// The offline session, and what every session shares about starting a game.
#include <cstring>

#include "rollback/netcode/backends_internal.h"

namespace rbnet {

// Runs a game for one player without a network, and holds the start gate and the event helpers for
// chat and preferences. DoPoll asks the gate and reports the start once; until then AddLocalInput
// is refused. In each frame AddLocalInput gathers input, SyncInput hands it out and IncrementFrame
// clears it for the next.
bool StartGate::PollStart() {
  if (running) return false;
  if ((manual_start || use_player_prefs) && !start_requested) return false;
  // Set before DoPoll sends its event, so input added from inside that callback is already
  // accepted.
  running = true;
  return true;
}

// Records the request only; the session starts running at the next poll.
int32_t StartGate::StartGame() {
  if (use_player_prefs && !prefs_sent) return RB_INVALID_REQUEST;
  start_requested = true;
  return RB_OK;
}

void SendChatEvent(RollbackCallbacks* callbacks, const char* text, int32_t destination) {
  RollbackEvent event;
  event.code = RB_EVENT_CHAT;
  event.u.chat.source = 0;
  event.u.chat.destination = destination;
  // 128 bytes as on the wire: a text of 128 characters or more has no terminating zero.
  std::memset(event.u.chat.text, 0, sizeof(event.u.chat.text));
  // A null text gives length 0, and the event still goes out with an all-zero text.
  const size_t length = text ? strnlen(text, sizeof(event.u.chat.text)) : 0;
  if (length > 0) std::memcpy(event.u.chat.text, text, length);
  callbacks->OnEvent(event);
}

// The size must already be within 0..kMaxPlayerPrefs, as SendPlayerPrefs ensures. With size 0 the
// data may be null.
void SendPrefsEvent(RollbackCallbacks* callbacks, int32_t player, const void* data, int32_t size) {
  RollbackEvent event;
  event.code = RB_EVENT_PLAYER_PREFS;
  event.u.player_prefs.player = player;
  event.u.player_prefs.length = uint32_t(size);
  if (size > 0) std::memcpy(event.u.player_prefs.data, data, size_t(size));
  callbacks->OnEvent(event);
}

LocalBackend::LocalBackend(RollbackCallbacks* callbacks, bool manual_start, bool use_player_prefs)
    : _callbacks(callbacks) {
  _gate.manual_start = manual_start;
  _gate.use_player_prefs = use_player_prefs;
}

int32_t LocalBackend::DoPoll() {
  if (_gate.PollStart()) {
    RollbackEvent event;
    event.code = RB_EVENT_RUNNING;
    _callbacks->OnEvent(event);
  }
  return RB_OK;
}

int32_t LocalBackend::AddPlayer(const RollbackPlayer& player, int32_t* handle) {
  if (player.player_num != 1) return RB_INVALID_PLAYER_HANDLE;
  if (handle) *handle = 0;
  return RB_OK;
}

int32_t LocalBackend::AddLocalInput(int32_t handle, const void* values, int32_t size) {
  if (!_gate.running) return RB_NOT_SYNCHRONIZED;
  if (handle != 0) return RB_INVALID_PLAYER_HANDLE;
  if (size < 1 || size > kMaxInputBytes || values == nullptr) return RB_INVALID_REQUEST;
  const auto* bytes = static_cast<const uint8_t*>(values);
  // Several calls in one frame combine: 0x01 and then 0x04 give 0x05.
  for (int32_t i = 0; i < size; ++i) _input[i] |= bytes[i];
  return RB_OK;
}

int32_t LocalBackend::SyncInput(void* values, int32_t size, int32_t* disconnect_flags) {
  if (size < 1 || size > kMaxInputBytes || values == nullptr) return RB_INVALID_REQUEST;
  // Copies without clearing, so a repeated call in the same frame returns the same input.
  std::memcpy(values, _input, size_t(size));
  if (disconnect_flags) *disconnect_flags = 0;
  return RB_OK;
}

int32_t LocalBackend::IncrementFrame() {
  // Starts from -1, so the first completed frame is number 0.
  ++_frame;
  std::memset(_input, 0, sizeof(_input));
  return RB_OK;
}

int32_t LocalBackend::SyncOnFrame(bool) { return RB_OK; }

int32_t LocalBackend::StartGame() { return _gate.StartGame(); }

int32_t LocalBackend::Chat(const char* text, int32_t destination) {
  SendChatEvent(_callbacks, text, destination);
  return RB_OK;
}

int32_t LocalBackend::SendPlayerPrefs(const void* data, int32_t size) {
  if (!_gate.use_player_prefs || _gate.running || size < 0 || (size > 0 && data == nullptr)) return RB_INVALID_REQUEST;
  if (size > kMaxPlayerPrefs) return RB_PLAYER_PREFS_TOO_LONG;
  SendPrefsEvent(_callbacks, 0, data, size);
  // Set after the event returns, so StartGame called from inside that callback is still refused.
  _gate.prefs_sent = true;
  return RB_OK;
}

}  // namespace rbnet
