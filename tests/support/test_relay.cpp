/*
 * Runs a small game relay over one non-blocking loopback UDP socket, entirely on the caller's
 * thread and without locks. Pump drains the socket, maps each sender address to an entry in
 * clients, and either passes a relay message to Handle or forwards a peer datagram as raw bytes.
 * Handle answers pings and acknowledgements with SendOnce, which is fire and forget, while room,
 * start and chat traffic goes through SendTo, which numbers a message and keeps it in pending_.
 * Later Pump calls repeat what is still pending, so a test has to keep pumping for lost messages
 * to get through.
 */
#include "support/test_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace test_support {

using rbnet::UdpRelayMsg;

TestRelay::TestRelay(int size) : room_size(size) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The zeroed sin_port asks the system for a free port, and getsockname reads back which one it
  // gave.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    return;
  }
  // Set only after both calls succeeded, so Ok() also means that Port() is valid.
  socket_ = s;
  port_ = ntohs(a.sin_port);
}

TestRelay::~TestRelay() {
  if (socket_ >= 0) close(socket_);
}

// Adds an unknown sender as a new client without a player number. Clients are never removed here,
// so an index stays valid, but a reference into the vector may not survive the push_back.
int TestRelay::ClientOf(uint32_t address, uint16_t port) {
  for (size_t i = 0; i < clients.size(); ++i) {
    if (clients[i].address == address && clients[i].port == port) return int(i);
  }
  Client c;
  c.address = address;
  c.port = port;
  clients.push_back(c);
  return int(clients.size()) - 1;
}

int TestRelay::ClientOfPlayer(int p) const {
  for (size_t i = 0; i < clients.size(); ++i) {
    if (clients[i].player == p) return int(i);
  }
  return -1;
}

void TestRelay::RawSend(int client, const uint8_t* data, int length) {
  const Client& c = clients[size_t(client)];
  // A client without a number cannot be blackholed, so its messages pass this test.
  if (c.player >= 0 && blackholed_.count(c.player)) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = c.address;
  to.sin_port = htons(c.port);
  sendto(socket_, data, size_t(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

void TestRelay::SendOnce(int client, const UdpRelayMsg& msg) {
  uint8_t buffer[rbnet::kRelayDatagramSize];
  RawSend(client, buffer, msg.Serialize(buffer, sizeof(buffer)));
}

// Takes the message by value because each receiver's copy gets its own id. With no client for p it
// returns before an id is used or anything is stored.
void TestRelay::SendTo(int p, UdpRelayMsg msg) {
  const int client = ClientOfPlayer(p);
  if (client < 0) return;
  msg.message_id = next_id_++;
  pending_[msg.message_id] = Pending{p, msg, pumps_};
  SendOnce(client, msg);
}

void TestRelay::Pump() {
  if (socket_ < 0) return;
  uint8_t buffer[2048];
  for (int n = 0; n < 1024; ++n) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    const ssize_t r = recvfrom(socket_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A negative result is normally the empty socket. A datagram of length 0 does not end the
    // loop.
    if (r < 0) break;
    const int client = ClientOf(from.sin_addr.s_addr, ntohs(from.sin_port));
    const int player = clients[size_t(client)].player;
    // Dropped before it is recorded or acknowledged, so to the sender it looks like a lost
    // datagram.
    if (player >= 0 && blackholed_.count(player)) continue;
    if (rbnet::IsRelayDatagram(buffer, int(r))) {
      UdpRelayMsg msg;
      msg.Deserialize(buffer, int(r));
      received.emplace_back(client, msg);
      Handle(client, msg);
      continue;
    }
    // A peer datagram: forward by destination queue, stamped with the sender.
    if (player < 0 || r < 12) continue;
    // Byte 4 is there because anything shorter than 12 bytes was skipped above.
    const int dest = ClientOfPlayer(buffer[4]);
    if (dest < 0) continue;
    const uint32_t source = uint32_t(player);
    std::memcpy(buffer, &source, 4);
    RawSend(dest, buffer, int(r));
    ++peer_datagrams_forwarded;
  }
  // A message sent before the first pump has last 0. With resend_pumps at 3 it is repeated at
  // pumps 3 and 6, and so on until its acknowledgement erases it.
  const uint64_t now = ++pumps_;
  for (auto& [id, p] : pending_) {
    if (now - p.last < uint64_t(resend_pumps)) continue;
    const int client = ClientOfPlayer(p.player);
    if (client >= 0) SendOnce(client, p.msg);
    p.last = now;
  }
}

// Works in two stages: pings, pongs and acknowledgements return from the first switch, and
// everything else is acknowledged and filtered for repeats before the second one acts on it.
void TestRelay::Handle(int client, const UdpRelayMsg& msg) {
  Client& c = clients[size_t(client)];
  switch (msg.type) {
    case rbnet::RelayPing: {
      UdpRelayMsg pong(rbnet::RelayPong);
      pong.u.ping.time = msg.u.ping.time;
      SendOnce(client, pong);
      return;
    }
    case rbnet::RelayPong: return;
    // Returning here keeps acknowledgements from being acknowledged themselves, which would go on
    // without end.
    case rbnet::RelayMsgAck: pending_.erase(msg.u.msg_ack.acked_id); return;
    default: break;
  }
  // Sent before the repeat check: a repeat may mean that the first acknowledgement was lost, and
  // the sender goes on until one arrives.
  UdpRelayMsg ack(rbnet::RelayMsgAck);
  ack.u.msg_ack.acked_id = msg.message_id;
  SendOnce(client, ack);
  if (!c.handled_ids.insert(msg.message_id).second) return;
  const int me = c.player;
  switch (msg.type) {
    case rbnet::RelayRequestInfo: {
      c.game_id = msg.u.request_info.game_id;
      c.relay_id = msg.u.request_info.relay_id;
      c.latency = msg.u.request_info.latency;
      std::memcpy(c.token, msg.u.request_info.user_token, 16);
      int taken = 0;
      std::set<int> numbers;
      for (const Client& other : clients) {
        if (other.player >= 0) numbers.insert(other.player);
      }
      taken = int(numbers.size());
      // A started game without a join frame counts as full, so the request is rejected below.
      if (started && join_frame < 0) taken = room_size;
      if (taken >= room_size) {
        UdpRelayMsg reject(rbnet::RelayConnectionRejected);
        reject.u.connection_rejected.reason = 1;
        SendOnce(client, reject);
        return;
      }
      // Takes the lowest unused number: with 0 and 1 taken, the newcomer gets 2.
      int number = 0;
      while (numbers.count(number)) ++number;
      // Must come before SendTo(number, info), which finds the client by its player number.
      c.player = number;
      UdpRelayMsg info(rbnet::RelayResponseInfo);
      info.u.response_info.room_size = uint8_t(room_size);
      info.u.response_info.you = uint8_t(number);
      info.u.response_info.start_frame = -1;
      if (started) {
        // Includes the newcomer: number 2 joining players 0 and 1 gives 4 | 1 | 2 = 7.
        uint32_t mask = 1u << number;
        for (int p : numbers) mask |= 1u << p;
        info.u.response_info.start_frame = join_frame;
        info.u.response_info.presence_mask = mask;
        for (int p : numbers) {
          UdpRelayMsg join(rbnet::RelayJoinPlayer);
          join.u.join_player.player = uint8_t(number);
          join.u.join_player.frame = join_frame;
          SendTo(p, join);
        }
        UdpRelayMsg request(rbnet::RelayStateRequested);
        request.u.frame.frame = join_frame;
        SendTo(0, request);
        // State slices from now on go to this player, so a further late join redirects them.
        join_target_ = number;
      }
      SendTo(number, info);
      return;
    }
    case rbnet::RelayStartGameRequest: {
      c.start_requested = true;
      int ready = 0;
      for (const Client& other : clients) ready += other.player >= 0 && other.start_requested;
      // With start_players 0 and room_size 2, the first request returns here and the second starts
      // the game. Requests after the start also stop here.
      if (started || ready < (start_players ? start_players : room_size)) return;
      started = true;
      uint32_t present = 0;
      for (const Client& other : clients) {
        if (other.player >= 0) present |= 1u << other.player;
      }
      for (Client& other : clients) {
        if (other.player < 0) continue;
        UdpRelayMsg start(rbnet::RelayStartGame);
        start.u.start_game.peers = present;
        // The counter belongs to the receiver and is shared with forwarded preferences, so both
        // kinds form one gapless sequence for that player.
        start.u.start_game.sequence = other.prefs_sequence++;
        SendTo(other.player, start);
      }
      return;
    }
    case rbnet::RelayChatMsg:
      for (Client& other : clients) {
        if (other.player < 0 || other.player == me) continue;
        // In a room of 2, dest 1 reaches player 1 alone, while dest 2 or above reaches everyone
        // but the sender.
        if (msg.u.chat.dest < uint32_t(room_size) && other.player != int(msg.u.chat.dest)) continue;
        UdpRelayMsg chat = msg;
        chat.u.chat.src = uint32_t(me);
        chat.u.chat.sequence = other.chat_sequence++;
        SendTo(other.player, chat);
      }
      return;
    case rbnet::RelayPlayerPrefs:
      for (Client& other : clients) {
        if (other.player < 0 || other.player == me) continue;
        UdpRelayMsg prefs = msg;
        prefs.u.prefs.player = uint32_t(me);
        prefs.u.prefs.sequence = other.prefs_sequence++;
        SendTo(other.player, prefs);
      }
      return;
    // A second report for the same player and frame replaces the first.
    case rbnet::RelayChecksumReport: checksums[me][msg.u.checksum.a] = msg.u.checksum.b; return;
    case rbnet::RelayFrameReport: frame_reports[me] = msg.u.frame.frame; return;
    case rbnet::RelayPlayerDropped: dropped_reports.push_back(int(msg.u.player.player)); return;
    case rbnet::RelayStateResponse:
      if (join_target_ >= 0) SendTo(join_target_, msg);
      return;
    default: return;
  }
}

}  // namespace test_support
