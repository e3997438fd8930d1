// The C-style functions over the current session and the factories.
#include <new>

#include "core/error_hook.h"
#include "rollback/netcode/backends_internal.h"
#include "rollback/netcode/netcode.h"
#include "rollback/netcode/network_backends.h"

namespace rbnet {
namespace {

// Maps flat C-style calls onto the one RollbackSession that a SessionHolder owns. Calls made
// during play, such as adding input or advancing a frame, use the global holder and ignore their
// holder argument, while calls such as disconnecting, statistics and timeouts use the holder they
// are given. A caller that mixes both kinds must therefore install the same holder with
// SetGlobalSessionHolder. The start functions first destroy the session in the holder, then check
// the arguments, then build the new one through Install. This pointer does not own the holder,
// which must outlive its use here.
SessionHolder* g_holder = nullptr;

// Gives null both when no holder is installed and when the holder is empty, so callers need a
// single test.
RollbackSession* Global() { return g_holder ? g_holder->session.get() : nullptr; }
RollbackSession* Given(SessionHolder* holder) { return holder ? holder->session.get() : nullptr; }

// The holder a factory fills: the global one when installed, else the one it is given.
SessionHolder* FactoryHolder(SessionHolder* given) { return g_holder ? g_holder : given; }

// Both factors are bounded before they are multiplied, which keeps the product small enough not to
// overflow. The product is the size of one frame's input for all players.
bool InputSizeValid(int32_t players, int32_t input_size) {
  return input_size >= 1 && input_size <= kMaxInputBytes && players >= 1 && players <= kMaxInputBytes &&
         players * input_size <= kMaxInputBytes;
}

// The holder receives the session only after its constructor has finished. The start functions
// have emptied the holder by then, so a library call made on that holder from inside the
// constructor finds no session. A failed allocation is reported through Core_RuntimeError; the
// return value does not show it, but the holder stays empty.
template <class T, class... Args>
int32_t Install(SessionHolder* holder, Args&&... args) {
  T* session = new (std::nothrow) T(std::forward<Args>(args)...);
  if (session == nullptr) {
    Core_RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                      static_cast<unsigned long long>(sizeof(T)));
    return RB_OK;
  }
  holder->session.reset(session);
  return RB_OK;
}

}  // namespace

void SetGlobalSessionHolder(SessionHolder* holder) { g_holder = holder; }
SessionHolder* GlobalSessionHolder() { return g_holder; }

}  // namespace rbnet

using rbnet::Given;
using rbnet::Global;
using rbnet::RB_NO_SESSION;
using rbnet::SessionHolder;

// Forms the whole body of a function, since both outcomes return. The session expression is
// evaluated once. An argument in the call must not be named s, because it would then mean the
// macro's own pointer.
#define RB_CALL(session, call)         \
  do {                                 \
    rbnet::RollbackSession* s = (session); \
    return s ? s->call : RB_NO_SESSION; \
  } while (0)

int32_t rb_add_player(SessionHolder*, const rbnet::RollbackPlayer* player, int32_t* handle) {
  // The player is passed on by reference, so null has to be caught before the call. A missing
  // session still takes precedence over the bad argument.
  if (player == nullptr) return Global() ? rbnet::RB_INVALID_REQUEST : RB_NO_SESSION;
  RB_CALL(Global(), AddPlayer(*player, handle));
}
int32_t rb_add_local_input(SessionHolder*, int32_t handle, const void* values, int32_t size) {
  RB_CALL(Global(), AddLocalInput(handle, values, size));
}
int32_t rb_synchronize_input(SessionHolder*, void* values, int32_t size, int32_t* flags) {
  RB_CALL(Global(), SyncInput(values, size, flags));
}
int32_t rb_advance_frame(SessionHolder*) { RB_CALL(Global(), IncrementFrame()); }
// Uses the holder passed in, so it can reach a session that is not the global one.
int32_t rb_disconnect_player(SessionHolder* holder, int32_t handle) { RB_CALL(Given(holder), DisconnectPlayer(handle)); }
int32_t rb_get_network_stats(SessionHolder* holder, int32_t handle, rbnet::NetworkStats* stats) {
  RB_CALL(Given(holder), GetNetworkStats(stats, handle));
}
int32_t rb_set_frame_delay(SessionHolder*, int32_t delay) { RB_CALL(Global(), SetFrameDelay(delay)); }
int32_t rb_set_disconnect_timeout(SessionHolder* holder, int32_t ms) { RB_CALL(Given(holder), SetDisconnectTimeout(ms)); }
int32_t rb_set_disconnect_notify_start(SessionHolder* holder, int32_t ms) {
  RB_CALL(Given(holder), SetDisconnectNotifyStart(ms));
}
int32_t rb_set_report_checksums(SessionHolder* holder, bool on) { RB_CALL(Given(holder), SetReportChecksums(on)); }
int32_t rb_set_random_input(SessionHolder*, bool on) { RB_CALL(Global(), SetRandomInput(on)); }
int32_t rb_sync_on_frame(SessionHolder*, bool reset) { RB_CALL(Global(), SyncOnFrame(reset)); }
int32_t rb_start_game(SessionHolder*) { RB_CALL(Global(), StartGame()); }
int32_t rb_chat(SessionHolder* holder, const char* text, int32_t destination) {
  RB_CALL(Given(holder), Chat(text, destination));
}
int32_t rb_send_player_prefs_for(SessionHolder*, const void* data, int32_t size, int32_t player) {
  RB_CALL(Global(), SendPlayerPrefsFor(data, size, player));
}
int32_t rb_send_player_prefs(SessionHolder*, const void* data, int32_t size) {
  RB_CALL(Global(), SendPlayerPrefs(data, size));
}
int32_t rb_set_network_delay(SessionHolder*, int32_t ms) { RB_CALL(Global(), SetNetworkDelay(ms)); }

// The result is a frame number and not a status, so a missing session is reported as -1.
int32_t rb_get_confirmed_frame(SessionHolder*) {
  rbnet::RollbackSession* s = Global();
  return s ? s->GetConfirmedFrame() : -1;
}

// The holder is fetched separately because the session pointer may be dangling after DoPoll. The
// statistics are read through the holder again, from whichever session it owns by then, and s is
// not touched after the poll.
int32_t rb_idle(SessionHolder*) {
  SessionHolder* holder = rbnet::GlobalSessionHolder();
  rbnet::RollbackSession* s = Global();
  if (s == nullptr) return RB_NO_SESSION;
  const int32_t result = s->DoPoll();
  // The poll may have closed or replaced the session.
  if (holder->session) holder->session->GetStats(&holder->stats);
  return result;
}

// Closing twice is harmless: the second call finds the holder empty and returns RB_NO_SESSION. A
// call that the destructor makes on this holder gets the same answer.
int32_t rb_close_session(SessionHolder* holder) {
  if (holder == nullptr || !holder->session) return RB_NO_SESSION;
  // The holder is empty before the session's destructor runs (it may call back into the library).
  std::unique_ptr<rbnet::RollbackSession> session = std::move(holder->session);
  session.reset();
  return rbnet::RB_OK;
}

int32_t rb_start_local_session(SessionHolder* given, rbnet::RollbackCallbacks* callbacks, bool manual_start,
                               bool use_player_prefs) {
  SessionHolder* holder = rbnet::FactoryHolder(given);
  if (holder == nullptr) return RB_NO_SESSION;
  // The old session ends before the arguments are checked, so a refused start also leaves the
  // holder empty. Ending it first also means that two sessions never exist in one holder's name at
  // the same time.
  holder->session.reset();
  if (callbacks == nullptr) return rbnet::RB_INVALID_REQUEST;
  return rbnet::Install<rbnet::LocalBackend>(holder, callbacks, manual_start, use_player_prefs);
}

int32_t rb_start_synctest(SessionHolder* given, rbnet::RollbackCallbacks* callbacks, const char*, int32_t num_players,
                          int32_t input_size, bool manual_start, bool use_player_prefs) {
  SessionHolder* holder = rbnet::FactoryHolder(given);
  if (holder == nullptr) return RB_NO_SESSION;
  holder->session.reset();
  if (callbacks == nullptr || !rbnet::InputSizeValid(num_players, input_size)) return rbnet::RB_INVALID_REQUEST;
  return rbnet::Install<rbnet::SyncTestBackend>(holder, callbacks, num_players, input_size, manual_start,
                                                use_player_prefs);
}

// Fills the holder it is given even when a global one is installed, unlike the local and sync test
// starts.
int32_t rb_start_session(SessionHolder* holder, rbnet::RollbackCallbacks* callbacks, const char*, int32_t input_size,
                         uint32_t relay_id, const char* relay_address, uint16_t relay_port, uint64_t game_id,
                         const char* user_token, bool manual_start, bool use_player_prefs) {
  if (holder == nullptr) return RB_NO_SESSION;
  holder->session.reset();
  // The number of players is not known until the relay reports the room, so the size is checked
  // for one player here and for the real count in P2PBackend::DelayedInit.
  if (callbacks == nullptr || !rbnet::InputSizeValid(1, input_size)) return rbnet::RB_INVALID_REQUEST;
  // The status is ignored because it is the same with and without a session; the holder is
  // examined instead.
  rbnet::Install<rbnet::P2PBackend>(holder, callbacks, input_size, relay_id, relay_address, relay_port, game_id,
                                    manual_start, use_player_prefs);
  // Without a session there is nothing to take the token.
  if (!holder->session) return RB_NO_SESSION;
  // The result of setting the token becomes the result of the start, and the session stays
  // installed even if that is an error.
  return holder->session->SetUserToken(user_token);
}

// Needs the player count up front, because the spectator receives the inputs of all players as one
// block per frame.
int32_t rb_start_spectating(SessionHolder* holder, rbnet::RollbackCallbacks* callbacks, const char*, int32_t num_players,
                            int32_t input_size, uint16_t local_port, const char* host_address, uint16_t host_port) {
  if (holder == nullptr) return RB_NO_SESSION;
  holder->session.reset();
  if (callbacks == nullptr || !rbnet::InputSizeValid(num_players, input_size)) return rbnet::RB_INVALID_REQUEST;
  return rbnet::Install<rbnet::SpectatorBackend>(holder, callbacks, num_players, input_size, local_port, host_address,
                                                 host_port);
}
