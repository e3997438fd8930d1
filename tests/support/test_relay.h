// A relay server for the rollback library's tests, on 127.0.0.1, driven by Pump() from the test's
// own loop (no thread). What it does, beyond the message formats the library fixes:
//
// - Rooms: one room for every game id; players get numbers 0, 1, ... in the order their room
//   requests arrive; a room is full at `room_size` (later requests: rejected, reason 1). The answer
//   carries start frame -1 and presence mask 0 while the game has not started.
// - Pings are answered with pongs; every message with an id is acknowledged, handled once per
//   sender and id, and the relay's own reliable messages are repeated every `resend_pumps` pumps
//   until acknowledged (counting pumps keeps runs on a test clock repeatable).
// - Start: when `start_players` players (the room size unless set) have asked for the start,
//   each gets RelayStartGame with the mask of the players present and the next number of its
//   preferences stream.
// - Peer datagrams (anything without the relay magic) from a known player are forwarded to the
//   player named by byte 4, with bytes 0..3 replaced by the sender's number.
// - Chat goes to `dest` (or to everyone else for a destination outside the room) with `src` set to
//   the sender; preferences go to everyone else with `player` set. Checksum reports (type 10),
//   frame reports and dropped players are recorded for the test to read.
// - Late joins: after the start, a room request for a game whose `join_frame` is set takes the
//   first free number, gets that start frame, the others get RelayJoinPlayer, and player 0 is
//   asked for the state of that frame; the slices it sends are forwarded to the newcomer.
// - Blackhole(p) drops everything from and to player p from then on.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "rollback/netcode/udp_relay_msg.h"

namespace test_support {

class TestRelay {
 public:
  explicit TestRelay(int room_size);
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  int Port() const { return port_; }
  bool Ok() const { return socket_ >= 0; }
  // Handles what arrived and repeats what is due; bounded per call.
  void Pump();

  // Sends a reliable message to player p (its id is filled in).
  void SendTo(int p, rbnet::UdpRelayMsg msg);
  void Blackhole(int p) { blackholed_.insert(p); }

  struct Client {
    uint32_t address = 0;  // network order
    uint16_t port = 0;
    int player = -1;
    uint64_t game_id = 0;
    uint32_t relay_id = 0;
    uint32_t latency = 0;
    uint8_t token[16] = {};
    uint32_t chat_sequence = 0, prefs_sequence = 0;
    std::set<uint32_t> handled_ids;
    bool start_requested = false;
  };

  int room_size;
  int start_players = 0;  // 0: the room size
  int32_t join_frame = -1;  // start frame given to a late joiner
  int resend_pumps = 3;
  bool started = false;
  std::vector<Client> clients;
  std::map<int, std::map<uint32_t, uint32_t>> checksums;  // player -> frame -> checksum
  std::map<int, int32_t> frame_reports;
  std::vector<int> dropped_reports;
  std::vector<std::pair<int, rbnet::UdpRelayMsg>> received;  // (client index, message) in arrival order
  int peer_datagrams_forwarded = 0;

 private:
  struct Pending {
    int player;
    rbnet::UdpRelayMsg msg;
    uint64_t last;
  };
  void Handle(int client, const rbnet::UdpRelayMsg& msg);
  void RawSend(int client, const uint8_t* data, int length);
  void SendOnce(int client, const rbnet::UdpRelayMsg& msg);
  int ClientOf(uint32_t address, uint16_t port);
  int ClientOfPlayer(int p) const;

  int socket_ = -1;
  int port_ = 0;
  uint32_t next_id_ = 1;
  std::map<uint32_t, Pending> pending_;
  std::set<int> blackholed_;
  int join_target_ = -1;
  uint64_t pumps_ = 0;
};

}  // namespace test_support
