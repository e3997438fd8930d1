// The peer-to-peer and spectator sessions: what the relay's events do to a session (checked one by
// one on the test clock), then whole games of two sessions and the test relay on loopback, clean,
// impaired by the proxy, delayed by the library's own settings, and with one player cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rollback/netcode/log_capture.h"
#include "rollback/netcode/net_fakes.h"
#include "rollback/netcode/network_backends.h"
#include "support/test_relay.h"
#include "support/udp_impairment_proxy.h"

namespace rbnet {
namespace {

using rbtest::NetToy;

// Mixed case and dashes are deliberate: PreferencesAndToken expects the parser to turn the text
// into 16 bytes, with upper-case digits read like lower-case ones.
constexpr const char* kToken = "0123abcd-4567-89ab-cdef-0123456789AB";
// In this order the last octet sits in the top byte on a little-endian host, so adding 1 << 24
// gives 127.0.0.2. OnlyTheRelayMaySpeak uses that to forge a sender.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order

// A start of -1 stands for a room whose game has not begun. A positive start, as in the late
// joiner's test, is the frame at which the local player enters a running game.
RelayEvent Connected(uint32_t players, uint32_t local, int32_t start, uint32_t mask) {
  RelayEvent e;
  e.kind = RelayEvent::kConnected;
  e.num_players = players;
  e.local_player = local;
  e.start_frame = start;
  e.presence_mask = mask;
  return e;
}

// The payload is a bytewise copy of the toy's struct, so State has to stay trivially copyable. The
// frame of the event is separate from the frame inside the state, and the tests vary the two
// independently.
RelayEvent StateOf(int frame, const NetToy::State& state) {
  RelayEvent e;
  e.kind = RelayEvent::kGameState;
  e.is_compressed = 1;
  e.frame = frame;
  e.generation = 0;
  e.state.resize(sizeof(state));
  std::memcpy(e.state.data(), &state, sizeof(state));
  return e;
}

// One session on the test clock whose relay (port 9) never answers: the test plays the relay.
struct P2PUnit : ::testing::Test {
  // The environment is cleared before the session is built, so that a delay or out-of-order
  // percentage left in the process cannot change the results.
  explicit P2PUnit(bool prefs = false) {
    unsetenv("rbnet_network_delay");
    unsetenv("rbnet_oop_percent");
    s = std::make_unique<P2PBackend>(&game, 2, 77, "127.0.0.1", 9, 5, false, prefs);
    game.session = s.get();
  }
  // The session is destroyed first because the checks are about what it leaves behind: every state
  // the game handed out must be back by then, and none freed wrongly.
  ~P2PUnit() override {
    s.reset();
    EXPECT_TRUE(game.live.empty());
    EXPECT_EQ(game.bad_frees, 0);
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const auto& e : game.events) codes.push_back(e.code);
    return codes;
  }
  // The clock comes first among the members, so it is in place before the session is built and
  // outlives it.
  rbtest::TestClock clock;
  NetToy game{2, 2};
  std::unique_ptr<P2PBackend> s;
};

TEST_F(P2PUnit, RoomInformationSizesTheSession) {
  rbtest::LogCapture log;
  s->OnRelayEvent(Connected(2, 1, -1, 0));
  const std::string text = log.Take();
  EXPECT_NE(text.find("Delayed Init num_players: 2, local_player: 1.\n"), std::string::npos);
  ASSERT_EQ(Codes(), std::vector<int32_t>{RB_EVENT_GAME_INFO});
  EXPECT_EQ(game.events[0].u.game_info.local_player, 1);
  EXPECT_EQ(game.events[0].u.game_info.num_players, 2);
  EXPECT_EQ(game.events[0].u.game_info.start_frame, -1);
  // The delay of 5 given to the constructor reaches the queue of the local player, here number 1,
  // once the room is known.
  EXPECT_EQ(s->sync().queue(1).GetFrameDelay(), 5);
  EXPECT_TRUE(s->endpoint(0).IsInitialized());
  EXPECT_TRUE(s->endpoint(1)._is_local);
  // The other player's endpoint gets the relay's address: traffic between players goes by way of
  // the relay.
  EXPECT_EQ(s->endpoint(0)._peer_addr.address, kLoopback);
  s->OnRelayEvent(Connected(2, 0, -1, 0));  // a second room is refused
  EXPECT_EQ(game.events.size(), 1u);
}

// The cases are no players, one player more than a room holds, a local index equal to the count
// (one past the last), and an index far outside. Five players at 2 bytes need only 10 input bytes,
// so that room falls on its player count and not on the input size.
TEST_F(P2PUnit, HostileRoomsAreRefused) {
  struct Case {
    uint32_t players, local;
  } cases[] = {{0, 0}, {5, 0}, {2, 2}, {2, 7}};
  for (const Case& c : cases) {
    P2PBackend other(&game, 2, 77, "127.0.0.1", 9, 5, false, false);
    other.OnRelayEvent(Connected(c.players, c.local, -1, 0));
    EXPECT_EQ(other.num_players(), 0) << c.players << " " << c.local;
  }
  P2PBackend wide(&game, 10, 77, "127.0.0.1", 9, 5, false, false);
  wide.OnRelayEvent(Connected(4, 0, -1, 0));  // 4 x 10 input bytes do not fit 30
  EXPECT_EQ(wide.num_players(), 0);
  // All these sessions share the fixture's game, so an event from any refused room would show up
  // here.
  EXPECT_TRUE(game.events.empty());
}

TEST_F(P2PUnit, StateRequestsWaitForTheirFrame) {
  s->OnRelayEvent(Connected(2, 0, -1, 0));
  // The frame counter is set by hand and the frame saved without running the game. Frame 50 is
  // therefore still missing when it is asked for.
  s->sync()._framecount = 49;
  s->sync().SaveCurrentFrame();
  RelayEvent request;
  request.kind = RelayEvent::kStateRequest;
  request.frame = 50;
  s->OnRelayEvent(request);
  s->OnRelayEvent(request);  // asked twice, answered once
  s->AnswerStateRequests();
  EXPECT_EQ(s->state_requests().size(), 1u);
  // Waiting must not send anything: the request stays queued and the relay has no message pending
  // until frame 50 is saved.
  EXPECT_EQ(s->relay().pending_count(), 0u);
  s->sync()._framecount = 50;
  s->sync().SaveCurrentFrame();
  s->AnswerStateRequests();
  EXPECT_TRUE(s->state_requests().empty());
  EXPECT_EQ(s->relay().pending_count(), 1u);  // one slice

  request.frame = -1;  // the last confirmed frame, of which there is none
  s->OnRelayEvent(request);
  EXPECT_TRUE(s->state_requests().empty());
  request.frame = 10;  // long gone from the saved frames: logged and dropped
  s->OnRelayEvent(request);
  s->AnswerStateRequests();
  EXPECT_TRUE(s->state_requests().empty());
  EXPECT_EQ(s->relay().pending_count(), 1u);
}

// Only a state for the frame just before the current one is taken. With the counter at 100, the
// state of 98 is too old, 101 has not been reached, and 99 is loaded.
TEST_F(P2PUnit, ReceivedStatesOnlyForTheLastFrames) {
  s->OnRelayEvent(Connected(2, 0, -1, 0));
  game.state.frame = 100;
  s->sync()._framecount = 100;
  s->sync().SaveCurrentFrame();
  NetToy::State sent{99, 1234};
  s->OnRelayEvent(StateOf(98, sent));
  EXPECT_EQ(game.loads, 0);
  s->OnRelayEvent(StateOf(101, sent));  // a state from the future
  EXPECT_EQ(game.loads, 0);
  s->OnRelayEvent(StateOf(99, sent));
  EXPECT_EQ(game.loads, 1);
  // Loading 99 puts the game one frame back, so a single advance follows to bring game and session
  // to 100 again.
  EXPECT_EQ(game.advances, 1);
  EXPECT_EQ(game.state.frame, 100);
  EXPECT_EQ(s->sync().GetFrameCount(), 100);
}

// The joiner enters at 501, so the state it needs is that of 500: it loads it and advances once to
// reach its start frame. Only then does it report its own join.
TEST_F(P2PUnit, LateJoinerAdoptsTheStateAndContinuesItsGeneration) {
  s->OnRelayEvent(Connected(2, 1, 501, 0b11));
  ASSERT_EQ(Codes(), std::vector<int32_t>{RB_EVENT_GAME_INFO});
  EXPECT_EQ(game.events[0].u.game_info.start_frame, 501);
  EXPECT_EQ(s->sync().GetFrameCount(), 501);
  EXPECT_EQ(s->endpoint(0)._start_frame, 501);
  // Checksums begin after the start frame, since the joiner never ran the earlier ones.
  EXPECT_EQ(s->next_checksum_frame(), 502);

  s->OnRelayEvent(StateOf(500, NetToy::State{500, 77}));
  EXPECT_EQ(game.advances, 1);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{RB_EVENT_GAME_INFO, RB_EVENT_PLAYER_JOINED}));
  EXPECT_EQ(game.events[1].u.player_joined.player, 1);
  EXPECT_EQ(game.events[1].u.player_joined.frame, 501);

  GameInput next;
  next.Init(2);
  next.generation = 0;
  next.frame = 501;
  // The queue must already stand at the start frame. If it still expected frame 0, it would fill
  // the gap up to 501 and return many inputs instead of one.
  const std::vector<GameInput> stored = s->sync().queue(0).AddInput(next);
  ASSERT_EQ(stored.size(), 1u);  // no padding from frame 0
  EXPECT_EQ(stored[0].frame, 501);
}

TEST_F(P2PUnit, JoinsAndDropsOfPlayersOutsideTheRoomAreIgnored) {
  s->OnRelayEvent(Connected(2, 0, -1, 0));
  RelayEvent join;
  join.kind = RelayEvent::kJoinPlayer;
  // In turn: a player outside the room, the local player itself, and two join frames that are not
  // positive. None may touch the endpoint of player 1, whose start frame stays -1.
  for (auto [player, frame] : std::vector<std::pair<uint32_t, int>>{{7, 10}, {0, 10}, {1, 0}, {1, -5}}) {
    join.player = player;
    join.frame = frame;
    s->OnRelayEvent(join);
    EXPECT_EQ(s->endpoint(1)._start_frame, -1) << player << " " << frame;
  }
  join.player = 1;
  join.frame = 10;
  s->OnRelayEvent(join);
  EXPECT_EQ(s->endpoint(1)._start_frame, 10);
  // A join at 10 marks 9 as the last input added, so the queue takes frame 10 as the next one
  // without asking for those before it.
  EXPECT_EQ(s->sync().queue(1)._last_added_frame, 9);

  RelayEvent drop;
  drop.kind = RelayEvent::kDropPlayer;
  drop.player = 9;
  s->OnRelayEvent(drop);
  EXPECT_EQ(s->relay().pending_count(), 0u);
  drop.player = 1;
  s->OnRelayEvent(drop);
  EXPECT_EQ(s->relay().pending_count(), 1u);  // RelayPlayerDropped
}

// The delay is set to a fixed value first and to -1 after it, which turns on the automatic choice.
// The order matters, as the fixed value is where the adjustment starts: at 300 ms it goes from 2
// to 7, at 100 ms it stays at 1.
TEST_F(P2PUnit, AutomaticFrameDelayFollowsTheRoundTrip) {
  s->OnRelayEvent(Connected(2, 0, -1, 0));
  // A pong carries the time its ping was sent, so backdating it by 300 gives the relay link a
  // latency of 300 ms without waiting.
  UdpRelayMsg pong(RelayPong);
  pong.u.ping.time = clock.now() - 300;
  s->relay().HandleMessage(pong);
  UdpProtocol& peer = s->endpoint(1);
  // No peer answers in this test, so its connection, delay and round trip are written straight
  // into the endpoint.
  peer._connected = true;
  peer._remote_frame_delay = 9;
  struct Case {
    int rtt, delay, expected;
  } cases[] = {{300, 2, 7}, {100, 1, 1}};
  for (const Case& c : cases) {
    peer._round_trip_time = c.rtt;
    EXPECT_EQ(s->SetFrameDelay(c.delay), RB_OK);
    EXPECT_EQ(s->SetFrameDelay(-1), RB_OK);
    s->AdjustFrameDelay();
    EXPECT_EQ(s->sync().queue(0).GetFrameDelay(), c.expected) << c.rtt;
  }
}

// The sender is checked by address and port together. The wrong senders and the short packet come
// before the good one, because the flag stays set once a request has been taken.
TEST_F(P2PUnit, OnlyTheRelayMaySpeak) {
  UdpRelayMsg pong(RelayPong);
  pong.u.ping.time = clock.now() - 40;
  s->OnRelayMessage({kLoopback, 10}, pong);  // right address, wrong port
  EXPECT_EQ(s->relay().latency(), 0.0f);
  s->OnRelayMessage({kLoopback, 9}, pong);
  // The very message refused a moment ago now counts: it was stamped 40 ms before the present,
  // which gives a latency of 40.
  EXPECT_EQ(s->relay().latency(), 40.0f);

  s->OnRelayEvent(Connected(2, 0, -1, 0));
  UdpMsg request(UdpMsg::SyncRequest);
  request.hdr.source_id = 1;  // the relay's stamp: from player 1
  uint8_t bytes[UdpMsg::kMaxPacketSize];
  const int n = request.Write(bytes);
  s->OnMessage({kLoopback + (1u << 24), 9}, bytes, n);
  EXPECT_FALSE(s->endpoint(1).sync_request_received);
  s->OnMessage({kLoopback, 9}, bytes, n - 1);  // too short for its type
  EXPECT_FALSE(s->endpoint(1).sync_request_received);
  s->OnMessage({kLoopback, 9}, bytes, n);
  EXPECT_TRUE(s->endpoint(1).sync_request_received);
}

// TEST_F builds its fixture without arguments, so the session with preferences switched on needs a
// type of its own.
struct P2PPrefs : P2PUnit {
  P2PPrefs() : P2PUnit(true) {}
};

TEST_F(P2PPrefs, PreferencesAndToken) {
  std::vector<uint8_t> prefs(801, 1);
  EXPECT_EQ(s->SendPlayerPrefs(prefs.data(), 801), RB_PLAYER_PREFS_TOO_LONG);
  EXPECT_EQ(s->SendPlayerPrefs(prefs.data(), 800), RB_OK);
  // One message for two calls: the 801 bytes were refused before anything was queued, and 800 is
  // the longest that passes.
  EXPECT_EQ(s->relay().pending_count(), 1u);
  P2PBackend plain(&game, 2, 77, "127.0.0.1", 9, 5, false, false);
  EXPECT_EQ(plain.SendPlayerPrefs(prefs.data(), 10), RB_INVALID_REQUEST);
  EXPECT_EQ(s->SetUserToken(kToken), RB_OK);
  EXPECT_EQ(s->relay().user_token[0], 0x01);
  EXPECT_EQ(s->relay().user_token[15], 0xAB);
  // Captures what the refused token prints, to keep it out of the test log. Each capture has to be
  // ended by GetCapturedStdout before another can start.
  testing::internal::CaptureStdout();
  // One digit short. A refused token must leave the stored one as it was, which the last byte
  // shows.
  EXPECT_EQ(s->SetUserToken("0123abcd-4567-89ab-cdef-0123456789A"), RB_INVALID_USER_TOKEN);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s->relay().user_token[15], 0xAB);
}

TEST(Spectator, HandsOutTheHostsInputsInOrder) {
  rbtest::TestClock clock;
  NetToy game(2, 1);
  SpectatorBackend spectator(&game, 2, 1, 0, "127.0.0.1", 9);
  // One byte for each of the two players; SyncInput fills them in player order.
  uint8_t values[2];
  int32_t flags = -1;
  EXPECT_EQ(spectator.SyncInput(values, 2, &flags), RB_NOT_SYNCHRONIZED);
  UdpProtocolEvent synced;
  synced.type = UdpProtocolEvent::Synchronized;
  spectator.OnHostEvent(synced);
  // The repeated event must be without effect: the codes below hold one synchronised event and one
  // start.
  spectator.OnHostEvent(synced);
  std::vector<int32_t> codes;
  for (const auto& e : game.events) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<int32_t>{RB_EVENT_SYNCHRONIZED_WITH_PEER, RB_EVENT_RUNNING}));

  // Each player's byte is derived from the frame number (frame 2 gives 2 and 102), so a frame
  // handed out of order or a swapped player shows in the values.
  auto give = [&](int frame) {
    UdpProtocolEvent e;
    e.type = UdpProtocolEvent::Input;
    e.input.Init(2);
    e.input.frame = frame;
    e.input.bits[0] = uint8_t(frame);
    e.input.bits[1] = uint8_t(frame + 100);
    spectator.OnHostEvent(e);
  };
  for (int f = 0; f < 3; ++f) give(f);
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(spectator.SyncInput(values, 2, &flags), RB_OK);
    EXPECT_EQ(values[0], f);
    EXPECT_EQ(values[1], f + 100);
    EXPECT_EQ(flags, 0);
  }
  // The spectator has caught up with the host and frame 3 has not arrived. This result means wait,
  // and the same call succeeds once the input is there.
  EXPECT_EQ(spectator.SyncInput(values, 2, &flags), RB_PREDICTION_THRESHOLD);
  for (int f = 3; f < 6; ++f) give(f);
  for (int f = 3; f < 6; ++f) ASSERT_EQ(spectator.SyncInput(values, 2, &flags), RB_OK);
  // 70 and 6 lie 64 apart and share a slot in the ring. The spectator wants 6 next and finds 70,
  // so the input is lost for good and the result is a failure, not a request to wait.
  give(70);  // overwrites frame 6's slot
  EXPECT_EQ(spectator.SyncInput(values, 2, &flags), RB_GENERAL_FAILURE);
  EXPECT_EQ(spectator.SyncInput(values, 1, &flags), RB_GENERAL_FAILURE);
  EXPECT_EQ(spectator.AddPlayer(RollbackPlayer{}, nullptr), RB_UNSUPPORTED);
}

// --- whole games on loopback --------------------------------------------------------------------------

struct NetPeer {
  NetPeer(int relay_port, int players = 2, bool manual_start = false, int input_size = 2) : game(players, input_size) {
    EXPECT_EQ(rb_start_session(&holder, &game, nullptr, input_size, 77, "127.0.0.1", uint16_t(relay_port), 5, kToken,
                               manual_start, false),
              RB_OK);
    // A plain pointer for the tests to reach the backend's internals; the holder keeps the
    // ownership.
    session = static_cast<P2PBackend*>(holder.session.get());
    game.session = session;
    session->SetReportChecksums(true);
  }
  // Declared before the holder and therefore destroyed after it, since the session works on this
  // game until it is gone.
  NetToy game;
  SessionHolder holder;
  P2PBackend* session = nullptr;
};

struct LoopbackGame : ::testing::Test {
  LoopbackGame() {
    unsetenv("rbnet_network_delay");
    unsetenv("rbnet_oop_percent");
    EXPECT_TRUE(relay.Ok());
  }
  // The starting sequence is a static setting shared by all sessions in the process. Without this
  // reset the value from the impaired game would carry over into the tests after it.
  ~LoopbackGame() override { UdpProtocol::SetInitialSequenceForTesting(0); }
  // Adds a peer, through a proxy of its own when `proxy` is given.
  NetPeer& Add(test_support::UdpImpairmentProxy* proxy = nullptr, int players = 2, bool manual_start = false) {
    peers.push_back(std::make_unique<NetPeer>(proxy ? proxy->Port() : relay.Port(), players, manual_start));
    return *peers.back();
  }
  // One step of 16 ms: the relay, the proxies and every peer get their turn.
  void Step(int skip_peer = -1) {
    // Time moves once per step for everybody, while the relay and the proxies are pumped around
    // each peer's tick. What one peer sends can thus reach the next within the same step.
    clock.Advance(16);
    for (size_t i = 0; i < peers.size(); ++i) {
      relay.Pump();
      // The proxies count in microseconds, the test clock in milliseconds.
      for (auto* p : proxies) p->Pump(int64_t(clock.now()) * 1000);
      // Holding one peer back lets the other run ahead, which the time sync check relies on.
      if (int(i) != skip_peer) peers[i]->game.Tick();
      for (auto* p : proxies) p->Pump(int64_t(clock.now()) * 1000);
    }
  }
  // Steps until `done`, at most `limit` times; false when it never was.
  template <class Done>
  bool RunUntil(Done done, int limit) {
    // The condition is tested before each step and once more after the last. It may do work of its
    // own: some tests send a chat or drive a spectator from inside it, so it runs once per step.
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }
  // Looks at the first two peers only, and both must have been added. A third one has to be
  // checked by the caller.
  bool BothAt(int frame) const {
    return peers[0]->game.state.frame >= frame && peers[1]->game.state.frame >= frame;
  }
  // The frames both players reported, with equal checksums; fails on a difference.
  std::vector<uint32_t> CommonChecksums() {
    std::vector<uint32_t> frames;
    for (const auto& [frame, sum] : relay.checksums[0]) {
      auto other = relay.checksums[1].find(frame);
      // A frame that only one side reported proves nothing and is skipped. An empty result is
      // therefore no failure here, and callers check how many frames came back.
      if (other == relay.checksums[1].end()) continue;
      EXPECT_EQ(sum, other->second) << "frame " << frame;
      frames.push_back(frame);
    }
    return frames;
  }

  // Members are destroyed in reverse order, so the sessions go first, while the relay and the
  // clock still exist.
  rbtest::TestClock clock;
  test_support::TestRelay relay{2};
  // Not owned: these point to locals of the test body, so no step may be taken after it returns.
  std::vector<test_support::UdpImpairmentProxy*> proxies;
  // Held by pointer so that the references Add returns stay valid when the vector grows.
  std::vector<std::unique_ptr<NetPeer>> peers;
};

TEST_F(LoopbackGame, TwoPlayersConnectSyncAndAgree) {
  Add();
  Add();
  ASSERT_TRUE(RunUntil([&] { return BothAt(200) && relay.checksums[0].count(180) && relay.checksums[1].count(180); },
                       3000));
  // Each client pinged three times, then asked for the room with the mean round trip (one step).
  for (int client = 0; client < 2; ++client) {
    std::vector<int> first;
    uint32_t latency = 0;
    for (const auto& [c, msg] : relay.received) {
      // Only the first four messages of each client matter; later ones are left to the other
      // checks.
      if (c != client || first.size() == 4) continue;
      first.push_back(msg.type);
      if (msg.type == RelayRequestInfo) latency = msg.u.request_info.latency;
    }
    EXPECT_EQ(first, (std::vector<int>{RelayPing, RelayPing, RelayPing, RelayRequestInfo})) << client;
    int start_requests = 0;
    for (const auto& [c, msg] : relay.received) start_requests += c == client && msg.type == RelayStartGameRequest;
    EXPECT_GE(start_requests, 1) << client;
    // The reply to a ping is seen one step later, and a step is 16 ms.
    EXPECT_EQ(latency, 16u);
    EXPECT_EQ(std::memcmp(relay.clients[size_t(client)].token, "\x01\x23\xab\xcd", 4), 0);
  }
  for (auto& p : peers) {
    const NetToy& g = p->game;
    std::vector<int32_t> codes, counts;
    for (const auto& e : g.events) {
      // Time sync events depend on how the two sides happen to drift, so they are left out of the
      // fixed sequence.
      if (e.code == RB_EVENT_TIMESYNC) continue;
      codes.push_back(e.code);
      if (e.code == RB_EVENT_SYNCHRONIZING_WITH_PEER) {
        counts.push_back(e.u.synchronizing.count);
        EXPECT_EQ(e.u.synchronizing.total, 5);
      }
    }
    // Synchronising takes five round trips. The first four are reported as progress with counts 1
    // to 4, and the fifth appears as the synchronised event.
    EXPECT_EQ(codes, (std::vector<int32_t>{RB_EVENT_GAME_INFO, RB_EVENT_CONNECTED_TO_PEER,
                                           RB_EVENT_SYNCHRONIZING_WITH_PEER, RB_EVENT_SYNCHRONIZING_WITH_PEER,
                                           RB_EVENT_SYNCHRONIZING_WITH_PEER, RB_EVENT_SYNCHRONIZING_WITH_PEER,
                                           RB_EVENT_SYNCHRONIZED_WITH_PEER, RB_EVENT_RUNNING}));
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 2, 3, 4}));
  }
  EXPECT_TRUE(relay.started);
  const std::vector<uint32_t> common = CommonChecksums();
  std::vector<uint32_t> expected;
  // Checksums are reported for every frame from 0 to 10 and after that for every sixtieth.
  for (uint32_t f = 0; f <= 10; ++f) expected.push_back(f);
  for (uint32_t f : {60u, 120u, 180u}) expected.push_back(f);
  EXPECT_EQ(common, expected);
  // Both ran the same inputs for the frames both confirmed.
  for (int f = 0; f < 150; ++f) EXPECT_EQ(peers[0]->game.inputs[f], peers[1]->game.inputs[f]) << f;
  SessionStats stats;
  peers[0]->session->GetStats(&stats);  // the first call only takes the counters
  for (int i = 0; i < 40; ++i) Step();
  peers[0]->session->GetStats(&stats);
  EXPECT_EQ(stats.local_player, peers[0]->game.local);
  EXPECT_EQ(stats.remote_count, 1);
  EXPECT_GT(stats.kbps_sent, 0u);

  // One side running ahead of the other is told to wait.
  const int before = peers[1]->game.Count(RB_EVENT_TIMESYNC);
  // Peer 1 sits out every second step, so peer 0 gets twice as many turns. The loop ends with the
  // first event or after 1200 steps.
  for (int i = 0; i < 1200 && peers[0]->game.Count(RB_EVENT_TIMESYNC) == 0; ++i) Step(i % 2 ? 1 : -1);
  EXPECT_GT(peers[0]->game.Count(RB_EVENT_TIMESYNC), 0);
  EXPECT_EQ(peers[1]->game.Count(RB_EVENT_TIMESYNC), before);  // the one behind is not told to wait
}

// Loss, duplicates, reordering and delay between each session and the relay.
TEST_F(LoopbackGame, ImpairedLinksStillAgree) {
  // Counting from 65400, 136 packets are enough to reach 65536 and start again at 0.
  UdpProtocol::SetInitialSequenceForTesting(65400);  // the 16-bit sequence wraps during the game
  test_support::Impairment bad;
  bad.drop = 0.2;
  bad.duplicate = 0.1;
  bad.reorder = 0.15;
  // The delay is 10 ms and the jitter 20 ms, more than one 16 ms step, so packets miss the step in
  // which they were sent.
  bad.delayUs = 10000;
  bad.jitterUs = 20000;
  test_support::UdpImpairmentProxy pa(11, relay.Port(), bad, bad), pb(12, relay.Port(), bad, bad);
  ASSERT_TRUE(pa.Ok() && pb.Ok());
  // Step pumps only the proxies listed here; without this line nothing would pass between the
  // peers and the relay.
  proxies = {&pa, &pb};
  Add(&pa);
  Add(&pb);
  bool chatted = false;
  ASSERT_TRUE(RunUntil(
      [&] {
        if (!chatted && peers[0]->game.running) {
          // Tried again on each step until the session accepts it, and not after that, so a second
          // arrival could only be a duplicate from the link.
          chatted = peers[0]->session->Chat("hello", 1 - peers[0]->game.local) == RB_OK;
        }
        return BothAt(400) && relay.checksums[0].count(360) && relay.checksums[1].count(360);
      },
      20000));
  // Up to frame 360 there are 11 early frames and 6 at intervals of 60, 17 in all; the bound
  // leaves room for two missing reports.
  EXPECT_GE(CommonChecksums().size(), 15u);
  for (auto& p : peers) {
    // Rollbacks show that late inputs really had to be corrected. Without them, equal checksums
    // would say little about the impaired link.
    EXPECT_GT(p->session->sync()._rollback_frames, 0);
    EXPECT_GT(p->session->endpoint(1 - p->game.local)._next_send_sequence, 0);
    EXPECT_LT(p->session->endpoint(1 - p->game.local)._next_send_sequence, 65400);  // wrapped
  }
  EXPECT_GT(pa.Count(test_support::UdpImpairmentProxy::kToClient).dropped, 0);
  // The chat crossed lossy links with repeated acknowledgements, and arrived once.
  EXPECT_EQ(peers[1]->game.Count(RB_EVENT_CHAT), 1);
  for (auto& p : peers) EXPECT_EQ(p->game.Count(RB_EVENT_DISCONNECTED_FROM_PEER), 0);
}

TEST_F(LoopbackGame, LibraryDelayAndOutOfOrderSendingStillAgree) {
  // Set before the peers are added, since the sessions must be created with these values in the
  // environment.
  setenv("rbnet_network_delay", "80", 1);
  setenv("rbnet_oop_percent", "20", 1);
  Add();
  Add();
  const bool done = RunUntil(
      [&] { return BothAt(300) && relay.checksums[0].count(240) && relay.checksums[1].count(240); }, 20000);
  // Cleared before the assertion, which leaves the test at once when it fails and would otherwise
  // keep the settings in the process.
  unsetenv("rbnet_network_delay");
  unsetenv("rbnet_oop_percent");
  ASSERT_TRUE(done);
  EXPECT_GE(CommonChecksums().size(), 13u);
  for (auto& p : peers) {
    EXPECT_GT(p->session->sync()._rollback_frames, 0);
    EXPECT_EQ(p->session->endpoint(1 - p->game.local).network_delay(), 80);
  }
}

TEST_F(LoopbackGame, CutOffPlayerIsDroppedAndTheOtherGoesOn) {
  Add();
  Add();
  ASSERT_TRUE(RunUntil([&] { return BothAt(100); }, 3000));
  NetPeer& survivor = *peers[0];
  // The relay hands out the player numbers, so the number of the lost player is worked out from
  // the survivor's and not taken from the order of Add.
  const int lost = 1 - survivor.game.local;
  relay.Blackhole(peers[1]->game.local);
  const uint32_t cut = clock.now();
  const int frame_at_cut = survivor.game.state.frame;
  ASSERT_TRUE(RunUntil([&] { return survivor.game.Count(RB_EVENT_DISCONNECTED_FROM_PEER) > 0; }, 1000));
  // Another 1.6 seconds, enough for a repeated event to show and for the survivor to run on past
  // the loss.
  for (int i = 0; i < 100; ++i) Step();
  const auto& events = survivor.game.events;
  const auto& times = survivor.game.event_times;
  int interrupted = 0, disconnected = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].code == RB_EVENT_CONNECTION_INTERRUPTED) {
      ++interrupted;
      EXPECT_EQ(events[i].u.interrupted.player, lost);
      // The time left after the warning: 5000 ms until the disconnect less the 750 ms already
      // silent.
      EXPECT_EQ(events[i].u.interrupted.disconnect_timeout, 4250);
      // Two steps early, because the last packet may have come in shortly before the cut, and
      // three steps late, because timeouts are noticed only on a step. The difference is unsigned,
      // so an event from before the cut wraps to a huge number and fails the upper bound.
      EXPECT_GE(times[i] - cut, 750u - 32u);
      EXPECT_LE(times[i] - cut, 750u + 48u);
    }
    if (events[i].code == RB_EVENT_DISCONNECTED_FROM_PEER) {
      ++disconnected;
      EXPECT_EQ(events[i].u.disconnected.player, lost);
      EXPECT_GE(times[i] - cut, 5000u - 32u);
      EXPECT_LE(times[i] - cut, 5000u + 48u);
    }
  }
  EXPECT_EQ(interrupted, 1);
  EXPECT_EQ(disconnected, 1);
  // The survivor runs on: the lost player's input is zero and flagged.
  const int last = survivor.game.state.frame - 1;
  EXPECT_GT(last, frame_at_cut + 20);
  // One bit per player: if player 1 is lost, the flags are 2.
  EXPECT_EQ(survivor.game.flag_log[last], 1 << lost);
  // Inputs lie side by side with two bytes per player, so those of player 1 are bytes 2 and 3.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(survivor.game.inputs[last][size_t(lost * 2 + i)], 0);
}

// A room of three started by two; the third joins the running game and gets the state.
TEST_F(LoopbackGame, LateJoinerGetsTheStateAndPlaysAlong) {
  relay.room_size = 3;
  relay.start_players = 2;
  Add(nullptr, 3, true);
  Add(nullptr, 3, true);
  // The third player's endpoint never synchronises: the two start by hand once they see each other.
  ASSERT_TRUE(RunUntil([&] { return peers[0]->game.Count(RB_EVENT_SYNCHRONIZED_WITH_PEER) == 1 &&
                                    peers[1]->game.Count(RB_EVENT_SYNCHRONIZED_WITH_PEER) == 1; },
                       1000));
  for (auto& p : peers) EXPECT_EQ(p->session->StartGame(), RB_OK);
  ASSERT_TRUE(RunUntil([&] { return BothAt(60); }, 3000));
  // The join lies 40 frames ahead of the faster player, so that both still have it before them
  // when they hear of it.
  relay.join_frame = std::max(peers[0]->game.state.frame, peers[1]->game.state.frame) + 40;
  const int s = relay.join_frame;
  NetPeer& c = Add(nullptr, 3);
  // Running to 100 frames past the join leaves 40 frames after the compared stretch, so that its
  // predicted inputs have been replaced by the real ones.
  ASSERT_TRUE(RunUntil([&] { return c.game.state.frame >= s + 100 && BothAt(s + 100); }, 6000))
      << peers[0]->game.state.frame << " " << peers[1]->game.state.frame << " " << c.game.state.frame;
  ASSERT_FALSE(c.game.events.empty());
  EXPECT_EQ(c.game.events[0].code, RB_EVENT_GAME_INFO);
  EXPECT_EQ(c.game.events[0].u.game_info.start_frame, s);
  EXPECT_EQ(c.game.local, 2);
  EXPECT_EQ(c.game.Count(RB_EVENT_RUNNING), 1);
  for (int i = 0; i < 2; ++i) {
    const NetToy& g = peers[size_t(i)]->game;
    EXPECT_EQ(g.Count(RB_EVENT_RUNNING), 1);  // no second start for a join
    ASSERT_EQ(g.Count(RB_EVENT_PLAYER_JOINED), 1);
    for (const auto& e : g.events) {
      if (e.code != RB_EVENT_PLAYER_JOINED) continue;
      EXPECT_EQ(e.u.player_joined.player, 2);
      EXPECT_EQ(e.u.player_joined.frame, s);
    }
  }
  // From the join on, all three ran the same inputs.
  for (int f = s; f < s + 60; ++f) {
    EXPECT_EQ(c.game.inputs[f], peers[0]->game.inputs[f]) << f;
    EXPECT_EQ(c.game.inputs[f], peers[1]->game.inputs[f]) << f;
  }
  // Ten frames after the join no player is flagged as missing, the newcomer included.
  EXPECT_EQ(c.game.flag_log[s + 10], 0);
  // The newcomer's checksums agree with the others'.
  int common = 0;
  for (const auto& [frame, sum] : relay.checksums[2]) {
    for (int p = 0; p < 2; ++p) {
      auto other = relay.checksums[p].find(frame);
      if (other == relay.checksums[p].end()) continue;
      EXPECT_EQ(sum, other->second) << "frame " << frame;
      // Counts pairs, not frames: one frame shared with both of the others already gives the two
      // asked for.
      ++common;
    }
  }
  EXPECT_GE(common, 2);
}

TEST_F(LoopbackGame, SpectatorWatchesTheConfirmedInputs) {
  NetPeer& a = Add();
  Add();
  // The spectator talks to player A's session directly.
  NetToy watcher(2, 2);
  // Port 0 lets the system pick a free one; the host is told the real number below through
  // BoundPort.
  SpectatorBackend spectator(&watcher, 2, 2, 0, "127.0.0.1", uint16_t(a.session->BoundPort()));
  watcher.session = &spectator;
  RollbackPlayer player;
  player.type = RB_PLAYERTYPE_SPECTATOR;
  player.address = kLoopback;
  player.port = uint16_t(spectator.BoundPort());
  bool added = false;
  const bool done = RunUntil(
      [&] {
        // Spectators are added once the room is known and before the game runs.
        if (!added && a.session->num_players() == 2) {
          int32_t handle = -1;
          // The first spectator gets the base handle, which keeps spectators apart from the player
          // numbers.
          added = a.session->AddPlayer(player, &handle) == RB_OK;
          EXPECT_EQ(handle, kSpectatorHandleBase);
        }
        // The spectator is not among the peers, so Step gives it no turn. It is polled here and
        // then runs every frame whose input has come in.
        spectator.DoPoll();
        while (watcher.running && watcher.RunFrame()) {
        }
        return watcher.state.frame >= 100 && a.game.state.frame >= 100;
      },
      5000);
  ASSERT_TRUE(done);
  // The spectator only gets inputs the host has confirmed, so they must match the host's own final
  // record frame by frame.
  for (int f = 0; f < 100; ++f) EXPECT_EQ(watcher.inputs[f], a.game.inputs[f]) << f;
  EXPECT_EQ(a.session->AddPlayer(player, nullptr), RB_INVALID_REQUEST);  // the game runs
}

}  // namespace
}  // namespace rbnet
