// The peer endpoint and the relay protocol on the test clock, over a socket that records what is
// sent: sequence numbers, acknowledgements, generations, time-outs, time sync, hostile inputs,
// connecting to the relay, ordered chat, pacing, game-state slices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rollback/netcode/log_capture.h"
#include "rollback/netcode/net_fakes.h"
#include "rollback/netcode/udp_protocol.h"
#include "rollback/netcode/udp_relay_protocol.h"

namespace rbnet {
namespace {

using rbtest::Datagram;

struct Ignore : TransportCallbacks {
  void OnMessage(const Ipv4Endpoint&, const uint8_t*, int) override {}
};

struct Rig {
  Rig() {
    unsetenv("rbnet_network_delay");
    unsetenv("rbnet_oop_percent");
    transport.Init(std::make_unique<rbtest::FakeSocket>(&sent, &inbox), nullptr, &ignore);
  }
  // Member order matters: the socket inside transport holds plain pointers to sent and inbox, and
  // transport gets a pointer to ignore. Being declared last, transport is destroyed before them.
  rbtest::TestClock clock;
  std::vector<Datagram> sent;
  std::deque<Datagram> inbox;
  Ignore ignore;
  UdpTransport transport;
};

struct EndpointTest : ::testing::Test, Rig {
  EndpointTest() { ep.Init(&transport, nullptr, 0, 0x0100007F, 9000, nullptr, nullptr, 0); }
  // Running with a known peer, as after the handshake.
  void Run() {
    // Sets what the handshake would have left. The magic equals Feed's default, and taking the
    // current time makes any silence count from here.
    ep.current_state = UdpProtocol::Running;
    ep._peer_magic = 77;
    ep._last_recv_time = clock.now();
  }
  // Writes the message to bytes and passes those in, so the endpoint's own parsing and checks run
  // as for a real datagram. The message is a copy, and stamping the header leaves the caller's
  // untouched.
  void Feed(UdpMsg msg, uint16_t sequence, uint16_t magic = 77) {
    msg.hdr.magic = magic;
    msg.hdr.sequence_number = sequence;
    uint8_t bytes[UdpMsg::kMaxPacketSize];
    ep.ReceiveMessage(bytes, msg.Write(bytes));
  }
  std::vector<UdpProtocolEvent> Events() {
    std::vector<UdpProtocolEvent> out;
    UdpProtocolEvent e;
    while (ep.GetEvent(&e)) out.push_back(e);
    return out;
  }
  static GameInput In(int generation, int frame, uint8_t value = 0) {
    GameInput i;
    i.Init(2);
    i.generation = generation;
    i.frame = frame;
    i.bits[0] = value;
    return i;
  }
  // An Input message carrying `inputs` (consecutive, one generation) coded from zero bytes.
  static UdpMsg InputMsg(const std::vector<GameInput>& inputs, int size = 2) {
    // Only the first input's generation and frame go on the wire; the receiver counts the frames
    // from there, so the list must not be empty. Each input is coded as its difference from the
    // one before. size changes just the header field, not how the inputs are coded.
    UdpMsg msg(UdpMsg::Input);
    msg.u.input.start_generation = uint32_t(inputs.front().generation);
    msg.u.input.start_frame = uint32_t(inputs.front().frame);
    msg.u.input.input_size = uint8_t(size);
    msg.u.input.ack_frame = -1;
    GameInput reference;
    reference.Init(2);
    BitVectorWriter writer(msg.u.input.bits, MAX_COMPRESSED_BITS);
    for (const GameInput& i : inputs) {
      EncodeInputDelta(i, reference, writer);
      reference = i;
    }
    msg.u.input.num_bits = uint16_t(writer.offset());
    return msg;
  }
  UdpProtocol ep;
};

TEST_F(EndpointTest, SequenceNumbersAcrossTheWrap) {
  Run();
  // Distances are taken modulo 65536: 10 - 65530 gives 16, a small step forward, although 10 is
  // the smaller number.
  ep._last_recv_sequence = 65530;
  Feed(UdpMsg(UdpMsg::KeepAlive), 10);  // 16 ahead
  EXPECT_EQ(ep._last_recv_sequence, 10);
  Feed(UdpMsg(UdpMsg::KeepAlive), 65530);  // 65520 ahead: old
  EXPECT_EQ(ep._last_recv_sequence, 10);
  Feed(UdpMsg(UdpMsg::KeepAlive), 11, 78);  // another magic
  EXPECT_EQ(ep._last_recv_sequence, 10);
}

TEST_F(EndpointTest, AcknowledgementsAndNewGenerations) {
  // The acknowledgement for generation 7, frame 20 also clears {5, 30}: generation is compared
  // before frame, so an older generation counts as received whatever its frame. 19 and 20 go too,
  // and 21 stays.
  for (auto [g, f] : std::vector<std::pair<int, int>>{{5, 30}, {7, 19}, {7, 20}, {7, 21}}) {
    ep._unacked_inputs.push_back(In(g, f));
  }
  UdpMsg ack(UdpMsg::InputAck);
  ack.u.input_ack.ack_generation = 7;
  ack.u.input_ack.ack_frame = 20;
  Run();
  Feed(ack, 1);
  ASSERT_EQ(ep.unacked_count(), 1u);
  EXPECT_EQ(ep.unacked().front().frame, 21);
  EXPECT_EQ(ep._newest_acked_input.frame, 20);

  ep._unacked_inputs.clear();
  for (int f : {98, 100, 101}) ep._unacked_inputs.push_back(In(90, f));
  // A generation starting at frame 100 replaces the frames from there on, so 100 and 101 are
  // dropped, while 98 lies before it and still awaits its acknowledgement.
  ep.OnNewGeneration(100);
  ASSERT_EQ(ep.unacked_count(), 1u);
  EXPECT_EQ(ep.unacked().front().frame, 98);
}

TEST_F(EndpointTest, SilenceInterruptsResumesAndDisconnectsOnce) {
  Run();
  ep._disconnect_timeout = 5000;
  ep._disconnect_notify_start = 750;
  clock.Advance(800);
  ep.Poll();
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, UdpProtocolEvent::NetworkInterrupted);
  // The time left is counted from the notice threshold, 5000 - 750, not from the 800 ms that
  // really passed.
  EXPECT_EQ(events[0].disconnect_timeout, 4250u);
  Feed(UdpMsg(UdpMsg::KeepAlive), 1);
  events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, UdpProtocolEvent::NetworkResumed);
  int disconnected = 0, interrupted = 0;
  // 6000 ms of silence run past both limits with polls to spare, so a notice or disconnect raised
  // on each poll would show up as a count above 1.
  for (int i = 0; i < 60; ++i) {
    clock.Advance(100);
    ep.Poll();
    for (const auto& e : Events()) {
      disconnected += e.type == UdpProtocolEvent::Disconnected;
      interrupted += e.type == UdpProtocolEvent::NetworkInterrupted;
    }
  }
  EXPECT_EQ(interrupted, 1);
  EXPECT_EQ(disconnected, 1);
}

TEST_F(EndpointTest, RecommendedWaitFrames) {
  // The mean of the window decides: 2 asks for no wait, 2 and 3 average 2.5 and give 3, 12 is held
  // to 9, and a negative mean gives 0.
  struct Case {
    int low, high;  // half the window each
    int expected;
  } cases[] = {{2, 2, 0}, {2, 3, 3}, {12, 12, 9}, {-5, -5, 0}};
  for (const Case& c : cases) {
    for (int i = 0; i < UdpProtocol::kAdvantageWindow; ++i) ep._timesync[i] = i % 2 ? c.high : c.low;
    EXPECT_EQ(ep.RecommendedWaitFrames(), c.expected) << c.low << "/" << c.high;
  }
}

TEST_F(EndpointTest, HandshakeIgnoresStaleReplies) {
  ep.Synchronize();
  const uint32_t first = ep.sync_random;
  clock.Advance(2100);
  ep.Poll();  // no answer for 2000 ms: a new request with a new value
  ASSERT_NE(ep.sync_random, first);
  UdpMsg reply(UdpMsg::SyncReply);
  reply.u.sync_reply.random_reply = first;
  Feed(reply, 1, 55);
  EXPECT_TRUE(Events().empty());
  for (int i = 0; i < UdpProtocol::kNumSyncPackets; ++i) {
    // Reads the endpoint's current value on each pass, because a reply counts only if it matches
    // the latest request.
    reply.u.sync_reply.random_reply = ep.sync_random;
    Feed(reply, uint16_t(2 + i), 55);
  }
  std::vector<int> types;
  for (const auto& e : Events()) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<int>{UdpProtocolEvent::Connected, UdpProtocolEvent::Synchronizing,
                                     UdpProtocolEvent::Synchronizing, UdpProtocolEvent::Synchronizing,
                                     UdpProtocolEvent::Synchronizing, UdpProtocolEvent::Synchronized}));
  EXPECT_TRUE(ep.IsRunning());
  EXPECT_EQ(ep._peer_magic, 55);
}

TEST_F(EndpointTest, InputsDecodeOnceAndHostileOnesAreDropped) {
  Run();
  ep._expected_input_size = 2;
  ep._start_frame = 0;
  Feed(InputMsg({In(0, 0, 1), In(0, 1, 2)}), 1);
  // Frames 0 and 1 still have to be decoded, as frame 2 is coded as a difference from what
  // precedes it, but just frame 2 becomes a new event: three in all.
  Feed(InputMsg({In(0, 0, 1), In(0, 1, 2), In(0, 2, 3)}), 2);  // a resend with one more
  auto events = Events();
  ASSERT_EQ(events.size(), 3u);
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(events[size_t(f)].input.frame, f);
    EXPECT_EQ(events[size_t(f)].input.bits[0], f + 1);
  }

  struct Case {
    const char* what;
    UdpMsg msg;
  };
  UdpMsg wide = InputMsg({In(0, 3, 4)});
  wide.u.input.input_size = 31;
  UdpMsg other_size = InputMsg({In(0, 3, 4)});
  other_size.u.input.input_size = 3;
  UdpMsg gap = InputMsg({In(0, 5, 4)});
  UdpMsg before_start = InputMsg({In(0, 3, 4)});
  // The field is unsigned, so -2 travels as 0xFFFFFFFE and has to be recognised on arrival as
  // lying before frame 0.
  before_start.u.input.start_frame = uint32_t(-2);
  UdpMsg generation_after_frame = InputMsg({In(9, 4, 4)});
  Case cases[] = {{"size above 30", wide}, {"size of another game", other_size}, {"gap", gap},
                  {"before the start frame", before_start}, {"generation after its frame", generation_after_frame}};
  uint16_t sequence = 3;
  for (Case& c : cases) {
    Feed(c.msg, sequence++);
    EXPECT_TRUE(Events().empty()) << c.what;
  }
  EXPECT_EQ(ep._last_received_input.frame, 2);
  EXPECT_EQ(ep._last_received_input.generation, 0);

  // Bits claimed beyond the datagram: not read at all.
  UdpMsg longer = InputMsg({In(0, 3, 4)});
  uint8_t bytes[UdpMsg::kMaxPacketSize];
  longer.hdr.magic = 77;
  longer.hdr.sequence_number = sequence;
  const int n = longer.Write(bytes);
  // One byte is cut off and the message is refused; the same bytes in full then deliver frame 3,
  // so the missing byte was the sole cause.
  ep.ReceiveMessage(bytes, n - 1);
  EXPECT_TRUE(Events().empty());
  ep.ReceiveMessage(bytes, n);
  EXPECT_EQ(Events().size(), 1u);
}

// Frames at the top of the range: none may reach a frame whose successor wraps. Each case runs on
// an endpoint of its own, fed one message after another; the endpoint keeps running throughout.
TEST_F(EndpointTest, FramesThatWouldWrapAreRefusedAndTheSessionGoesOn) {
  // Adding 1 to INT32_MAX overflows, so the last frame an input may have is kMax - 1, whose
  // successor still fits.
  constexpr int kMax = INT32_MAX;
  struct Message {
    int generation, frame, inputs;
  };
  struct Case {
    const char* what;
    std::vector<Message> messages;
    std::vector<int> applied;  // the frames given to the session, in order
    bool logged;               // the refusal said once
  };
  // In the third case the message starts at kMax - 1 with two inputs: the first is applied, the
  // second would be frame kMax and is refused with one log line. The start frame with the top bit
  // set is negative as an int; it is dropped without that line.
  const Case cases[] = {
      {"a new generation starting at the last frame number", {{1, kMax, 1}}, {}, true},
      {"the same again: refused, not said again", {{1, kMax, 1}, {1, kMax, 1}}, {}, true},
      {"two inputs from the frame before it: the second refused", {{1, kMax - 1, 2}}, {kMax - 1}, true},
      {"three up to the last peer frame", {{1, kMax - 3, 3}}, {kMax - 3, kMax - 2, kMax - 1}, false},
      {"a resend of the last frame, then its successor", {{1, kMax - 1, 1}, {1, kMax - 1, 1}, {1, kMax, 1}},
       {kMax - 1}, true},
      {"a start frame with the top bit set", {{1, int(0x80000000u), 1}}, {}, false},
      {"the current generation at the last frame", {{0, kMax, 1}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdpProtocol e;
    e.Init(&transport, nullptr, 0, 0x0100007F, 9000, nullptr, nullptr, 0);
    e.current_state = UdpProtocol::Running;
    e._peer_magic = 77;
    e._expected_input_size = 2;
    e._start_frame = 0;
    std::vector<int> applied;
    uint16_t sequence = 1;
    rbtest::LogCapture log;
    for (const Message& m : c.messages) {
      std::vector<GameInput> inputs;
      // The inputs are built at frame 0 and the real start frame is written into the message
      // below. Computing kMax + k here would overflow in the test itself.
      for (int k = 0; k < m.inputs; ++k) inputs.push_back(In(m.generation, 0, uint8_t(k + 1)));
      UdpMsg msg = InputMsg(inputs);
      msg.u.input.start_frame = uint32_t(m.frame);
      msg.hdr.magic = 77;
      msg.hdr.sequence_number = sequence++;
      uint8_t bytes[UdpMsg::kMaxPacketSize];
      e.ReceiveMessage(bytes, msg.Write(bytes));
      UdpProtocolEvent ev;
      while (e.GetEvent(&ev))
        if (ev.type == UdpProtocolEvent::Input) applied.push_back(ev.input.frame);
    }
    // Ends the capture before the checks, since gtest reports failures on stdout and they would
    // otherwise vanish into the captured text.
    const std::string text = log.Take();
    EXPECT_EQ(applied, c.applied);
    EXPECT_TRUE(e.IsRunning());
    EXPECT_LE(e._last_received_input.frame, UdpProtocol::kLastPeerFrame);
    size_t lines = 0;
    for (size_t at = text.find("frame counter would wrap"); at != std::string::npos;
         at = text.find("frame counter would wrap", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.logged ? 1u : 0u) << text;
    // The advantage and the wait take the peer's frame without overflowing.
    e._round_trip_time = kMax;
    e._last_new_input_time = 1;
    e.UpdateLocalFrameAdvantage(0, 2);
    // Summing these in 32 bits would overflow; a mean this far below zero has to end as no wait.
    for (int& v : e._timesync) v = INT32_MIN;
    EXPECT_EQ(e.RecommendedWaitFrames(), 0);
  }
}

TEST_F(EndpointTest, ManyUnackedInputsSpreadOverMessages) {
  Run();
  GameInput big;
  for (int f = 0; f < 40; ++f) {
    big.Init(30);
    big.generation = 0;
    big.frame = f;
    // Consecutive frames get different fill bytes, so coding differences cannot shrink the inputs
    // away. Raw, they come to 40 * 30 * 8 = 9600 bits against the 4096 available.
    std::memset(big.bits, f * 37 + 1, 30);
    ep._unacked_inputs.push_back(big);
  }
  ep.SendUnackedInputs();  // 40 raw 30-byte inputs do not fit 4096 bits: no assertion, a prefix goes
  UdpMsg msg;
  ASSERT_TRUE(msg.Read(sent.back().bytes.data(), int(sent.back().bytes.size())));
  EXPECT_LT(msg.u.input.num_bits, MAX_COMPRESSED_BITS);
  EXPECT_GT(msg.u.input.num_bits, 3000);
}

// --- the relay protocol -----------------------------------------------------------------------------

struct RelayTest : ::testing::Test, Rig {
  RelayTest() : relay(&transport, 42, 0x0100007F, 7000, 99, true) {}
  UdpRelayMsg SentAt(size_t i) {
    UdpRelayMsg m;
    m.Deserialize(sent[i].bytes.data(), int(sent[i].bytes.size()));
    return m;
  }
  std::vector<int> SentTypes() {
    std::vector<int> types;
    for (size_t i = 0; i < sent.size(); ++i) types.push_back(SentAt(i).type);
    return types;
  }
  // Answers a ping as if it had left age ms ago, which gives an exact latency without moving the
  // clock.
  void Pong(uint32_t age) {
    UdpRelayMsg pong(RelayPong);
    pong.u.ping.time = clock.now() - age;
    relay.ReceiveMessage(pong);
  }
  std::vector<RelayEvent> Events() {
    std::vector<RelayEvent> out;
    RelayEvent e;
    while (relay.PopEvent(&e)) out.push_back(e);
    return out;
  }
  // The id follows from the index, so a repeated slice has the same id as well.
  UdpRelayMsg Slice(int index, int count, uint32_t length, int frame, uint8_t fill) {
    UdpRelayMsg m(RelayStateResponse);
    m.message_id = uint32_t(100 + index);
    m.u.state.is_compressed = 1;
    m.u.state.num_slices = uint8_t(count);
    m.u.state.slice = uint8_t(index);
    m.u.state.length = length;
    m.u.state.frame = frame;
    m.u.state.generation = 3;
    std::memset(m.u.state.data, fill, sizeof(m.u.state.data));
    return m;
  }
  UdpRelayProtocol relay;
};

TEST_F(RelayTest, ConnectsAfterThreePingsWithTheTruncatedMeanLatency) {
  const uint32_t ages[] = {20, 21, 23};
  for (uint32_t age : ages) {
    // Each pass sends one ping and then waits; the pong lets the next pass go on. After the third,
    // the same call sends the request instead. (20 + 21 + 23) / 3 is 21.33, cut to 21.
    relay.Poll();
    EXPECT_EQ(relay.state(), UdpRelayProtocol::AwaitingPong);
    Pong(age);
  }
  relay.Poll();
  EXPECT_EQ(relay.state(), UdpRelayProtocol::AwaitingInfo);
  EXPECT_EQ(SentTypes(), (std::vector<int>{RelayPing, RelayPing, RelayPing, RelayRequestInfo}));
  const UdpRelayMsg request = SentAt(3);
  EXPECT_EQ(request.u.request_info.latency, 21u);  // 21.33
  EXPECT_EQ(request.u.request_info.relay_id, 42u);
  EXPECT_EQ(request.u.request_info.game_id, 99u);
  EXPECT_EQ(request.u.request_info.use_player_prefs, 1);

  UdpRelayMsg info(RelayResponseInfo);
  info.u.response_info.room_size = 2;
  relay.ReceiveMessage(info);
  relay.ReceiveMessage(info);  // repeated: acknowledged again, no second event
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_EQ(relay.state(), UdpRelayProtocol::Connected);
  int acks = 0;
  for (int t : SentTypes()) acks += t == RelayMsgAck;
  EXPECT_EQ(acks, 2);
}

TEST_F(RelayTest, MissingPongRestartsFromIdle) {
  relay.Poll();
  Pong(10);
  relay.Poll();  // second ping
  // Just over 2000 ms without the second pong: the next pass falls back to Idle and sends nothing.
  clock.Advance(2001);
  relay.Poll();
  EXPECT_EQ(relay.state(), UdpRelayProtocol::Idle);
  relay.Poll();  // counting starts again: three more pings before the request
  // The restart's first ping has already gone; two pongs here bring the second and third, and the
  // third pong below releases the request. With the two pings before the time-out that makes five,
  // so the early pong did not count.
  for (int i = 0; i < 2; ++i) {
    Pong(10);
    relay.Poll();
  }
  Pong(10);
  relay.Poll();
  EXPECT_EQ(SentTypes(), (std::vector<int>{RelayPing, RelayPing, RelayPing, RelayPing, RelayPing, RelayRequestInfo}));
}

TEST_F(RelayTest, ChatArrivesInOrderOnce) {
  auto chat = [&](uint32_t sequence, uint32_t id) {
    UdpRelayMsg m(RelayChatMsg);
    m.message_id = id;
    m.u.chat.sequence = sequence;
    std::snprintf(m.u.chat.content, 128, "line %u", sequence);
    relay.ReceiveMessage(m);
  };
  // Sequence 1 comes first and is held back; when 0 arrives, both are delivered, 0 before 1.
  chat(1, 10);
  EXPECT_TRUE(Events().empty());
  chat(0, 11);
  chat(0, 11);  // repeated by the relay
  const auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_STREQ(events[0].text, "line 0");
  EXPECT_STREQ(events[1].text, "line 1");
}

TEST_F(RelayTest, ChatIsPacedOtherMessagesAreNot) {
  relay.SendChat("one", 1);
  relay.SendChat("two", 1);
  relay.SendPlayerDropped(1);
  auto count = [&](int type) {
    int n = 0;
    for (int t : SentTypes()) n += t == type;
    return n;
  };
  EXPECT_EQ(count(RelayChatMsg), 1);
  UdpRelayMsg ack(RelayMsgAck);
  ack.u.msg_ack.acked_id = 0;  // the first chat
  relay.ReceiveMessage(ack);
  clock.Advance(60);
  relay.Poll();
  EXPECT_EQ(count(RelayChatMsg), 1);
  EXPECT_GE(count(RelayPlayerDropped), 2);  // repeated on every pass until acknowledged
  clock.Advance(40);
  relay.Poll();
  EXPECT_EQ(count(RelayChatMsg), 2);  // the second chat's first sending, 100 ms after the first
  // Second from the end, because the drop report is still pending and is sent again after the chat
  // in the same pass.
  EXPECT_STREQ(SentAt(sent.size() - 2).u.chat.content, "two");
}

TEST_F(RelayTest, UnacknowledgedMessagesAreGivenUp) {
  relay.SendPlayerDropped(2);
  EXPECT_EQ(relay.pending_count(), 1u);
  for (int i = 0; i < 60 && relay.pending_count(); ++i) {
    clock.Advance(100);
    relay.Poll();
  }
  EXPECT_EQ(relay.pending_count(), 0u);
  // 100000 is where the clock starts, so the message must have stayed pending for at least 5
  // seconds before it was given up.
  EXPECT_GE(clock.now() - 100000, 5000u);
}

TEST_F(RelayTest, GameStateGoesInSlices) {
  std::vector<uint8_t> state(2500);
  // Marks each 1000-byte stretch with its own number, 1, 2 or 3, so the first byte of a slice
  // tells where it was cut from.
  for (size_t i = 0; i < state.size(); ++i) state[i] = uint8_t(i / 1000 + 1);
  ASSERT_TRUE(relay.SendGameState(50, 0, state.data(), uint32_t(state.size())));
  // Every reliable send also repeats what is pending: take each slice once.
  std::map<int, UdpRelayMsg> slices;
  // emplace keeps the first entry for a key, so repeats change nothing. Reading u.state from each
  // datagram works because this test sends nothing but slices.
  for (size_t i = 0; i < sent.size(); ++i) slices.emplace(SentAt(i).u.state.slice, SentAt(i));
  ASSERT_EQ(slices.size(), 3u);
  const size_t sent_before = sent.size();
  const uint32_t lengths[] = {1000, 1000, 500};
  for (size_t i = 0; i < 3; ++i) {
    const UdpRelayMsg& m = slices[int(i)];
    EXPECT_EQ(m.u.state.slice, i);
    EXPECT_EQ(m.u.state.num_slices, 3);
    EXPECT_EQ(m.u.state.length, lengths[i]);
    EXPECT_EQ(m.u.state.frame, 50);
    EXPECT_EQ(m.u.state.data[0], i + 1);
  }
  // 256000 / 1000 is 256 slices, one more than the 8-bit slice count can hold. The refusal has to
  // come before the first slice goes out.
  std::vector<uint8_t> huge(256000);
  EXPECT_FALSE(relay.SendGameState(51, 0, huge.data(), uint32_t(huge.size())));  // 256 slices
  EXPECT_EQ(sent.size(), sent_before);
}

TEST_F(RelayTest, SlicesReassembleInOrderAndBadOnesAreDropped) {
  // Slices that must change nothing.
  relay.ReceiveMessage(Slice(3, 3, 1000, 40, 9));   // index past the count
  relay.ReceiveMessage(Slice(0, 0, 1000, 40, 9));   // no slices
  relay.ReceiveMessage(Slice(0, 3, 1001, 40, 9));   // longer than a slice
  relay.ReceiveMessage(Slice(0, 3, 999, 40, 9));    // short but not the last
  // The last slice may arrive first: with index 2 and length 500 the total is 2 * 1000 + 500 =
  // 2500.
  relay.ReceiveMessage(Slice(2, 3, 500, 40, 3));
  relay.ReceiveMessage(Slice(0, 3, 1000, 40, 1));
  relay.ReceiveMessage(Slice(2, 3, 500, 40, 7));    // a repeat is not taken again
  relay.ReceiveMessage(Slice(1, 2, 1000, 40, 9));   // another count for the same state
  EXPECT_TRUE(Events().empty());
  relay.ReceiveMessage(Slice(1, 3, 1000, 40, 2));
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  const RelayEvent& e = events[0];
  EXPECT_EQ(e.kind, RelayEvent::kGameState);
  EXPECT_EQ(e.frame, 40);
  EXPECT_EQ(e.generation, 3);
  ASSERT_EQ(e.state.size(), 2500u);
  // These positions are the last byte of slice 0, the first of slice 1 and the end of slice 2,
  // where a wrong offset or an overwrite by the repeated slice would show.
  EXPECT_EQ(e.state[999], 1);
  EXPECT_EQ(e.state[1000], 2);
  EXPECT_EQ(e.state[2499], 3);

  // A late repeat of that state starts nothing; a second state still arrives.
  relay.ReceiveMessage(Slice(0, 3, 1000, 40, 1));
  relay.ReceiveMessage(Slice(0, 1, 10, 80, 5));
  events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].frame, 80);
  EXPECT_EQ(events[0].state.size(), 10u);
}

}  // namespace
}  // namespace rbnet
