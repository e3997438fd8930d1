// Reliable UDP on a runner socket against plain sockets of the test, with the library's clock in
// the test's hands: the frame layout, delivery and duplicates, acknowledgements, resends and the
// bounds on what a stranger can make the runner hold or send.
#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "core/hashes.h"
#include "net_fixture.h"
#include "platform/net/net_os.h"
#include "support/udp_impairment_proxy.h"

namespace {

using net_test::BufRef;
using net_test::Event;
using net_test::Num;
using net_test::Str;

int64_t g_Now = 1'000'000;
int64_t TestClock() { return g_Now; }

using Bytes = std::vector<uint8_t>;

Bytes Frame(uint8_t type, uint32_t number, const Bytes& body) {
  // Sized at once: an insert after the header trips GCC 12's false -Warray-bounds.
  const size_t head = type == 0 ? 8 : 12;
  Bytes f(head + body.size(), 0);
  f[4] = type;
  if (type != 0)
    for (int i = 0; i < 4; ++i) f[8 + i] = uint8_t(number >> (8 * i));
  std::copy(body.begin(), body.end(), f.begin() + std::ptrdiff_t(head));
  const uint32_t crc = CRC32_Update(0xFFFFFFFF, f.data() + 4, f.size() - 4);
  for (int i = 0; i < 4; ++i) f[i] = uint8_t(crc >> (8 * i));
  return f;
}
Bytes Numbers(std::initializer_list<uint32_t> ns) {
  Bytes b;
  for (uint32_t n : ns)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
  return b;
}
uint32_t NumberOf(const Bytes& f) { return f.size() >= 12 ? uint32_t(f[8] | f[9] << 8 | f[10] << 16 | f[11] << 24) : 0; }

// A plain socket of the test on 127.0.0.1.
struct Plain {
  Plain() {
    h = netos::Open(netos::Type::Datagram);
    netos::Bind(h, netos::AnyAddress(0));
    port = netos::LocalPort(h);
  }
  ~Plain() { netos::Close(h); }
  void SendTo(int32_t toPort, const Bytes& b) const {
    netos::Address a{};
    ResolveAddress("127.0.0.1", &a);
    netos::SetPort(&a, toPort);
    netos::SendTo(h, b.data(), b.size(), a);
  }
  // Every datagram waiting now.
  std::vector<Bytes> Drain() const {
    std::vector<Bytes> out;
    uint8_t buf[65536];
    for (int i = 0; i < 10000; ++i) {
      const int64_t n = netos::ReceiveFrom(h, buf, sizeof(buf), nullptr);
      if (n < 0) break;
      out.emplace_back(buf, buf + n);
    }
    return out;
  }
  netos::Handle h;
  int32_t port;
};

class Rely : public net_test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    g_Now = 1'000'000;
    RELY_SetClock(TestClock);
  }
  // A reliable UDP socket of the runner bound to a free port.
  int32_t Socket() {
    const int32_t id = int32_t(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
    CallNum("network_set_config", {Num(2), Num(id)});
    return id;
  }
  int32_t PortOf(int32_t id) { return netos::LocalPort(Network_SocketOf(id)->m_Socket); }
  double Send(int32_t id, int32_t port, const std::string& text) {
    const int32_t b = Buffer(int32_t(text.size()) + 1, text.c_str());
    return CallNum("network_send_udp", {Num(id), Str("127.0.0.1"), Num(port), BufRef(b), Num(double(text.size()))});
  }
  // One frame of the runner at the test clock; its data events.
  std::vector<Event> Step(int64_t advanceUs = 0) {
    g_Now += advanceUs;
    std::vector<Event> events;
    Network_ProcessSockets();
    Async_WalkRequests(net_test::Collect, &events);
    return events;
  }
};

TEST_F(Rely, SendPutsOneChecksummedFrameOnTheWire) {
  Plain peer;
  const int32_t s = Socket();
  EXPECT_EQ(Send(s, peer.port, "abc"), 3);
  const Bytes want = {0xb7, 0x02, 0xe4, 0x39, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x61, 0x62, 0x63};
  std::vector<Bytes> got = peer.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], want);

  EXPECT_EQ(Send(s, peer.port, std::string(100, 'x')), 100);
  EXPECT_EQ(Send(s, peer.port, ""), -4);
  got = peer.Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 112u);
  EXPECT_EQ(NumberOf(got[0]), 2u);
  EXPECT_EQ(got[1], Frame(1, 3, {}));
  // Raw sends stay plain.
  const int32_t b = Buffer(2, "hi");
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(s), Str("127.0.0.1"), Num(peer.port), BufRef(b), Num(2)}), 2);
  EXPECT_EQ(peer.Drain().at(0), (Bytes{'h', 'i'}));
}

TEST_F(Rely, ReceiveDeliversOnceDropsDamageAndAcknowledgesLater) {
  Plain peer;
  const int32_t s = Socket();
  const int32_t port = PortOf(s);
  const Bytes hi = {0x5c, 0xf4, 0xf8, 0x77, 0x01, 0, 0, 0, 0x07, 0, 0, 0, 0x68, 0x69};
  ASSERT_EQ(hi, Frame(1, 7, {'h', 'i'}));
  peer.SendTo(port, hi);
  std::vector<Event> events = Step();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["size"], "2");
  EXPECT_EQ(events[0].bytes, (Bytes{'h', 'i'}));

  peer.SendTo(port, hi);
  Bytes flipped = Frame(1, 8, {'h', 'i'});
  flipped[12] ^= 0x20;
  peer.SendTo(port, flipped);
  peer.SendTo(port, Frame(5, 9, {'x'}));
  for (size_t n = 0; n < 12; ++n) peer.SendTo(port, Bytes(hi.begin(), hi.begin() + long(n)));
  peer.SendTo(port, Frame(0, 0, {'u'}));  // unreliable: delivered, never acknowledged
  events = Step(500'000);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bytes, (Bytes{'u'}));
  const std::string from = "127.0.0.1:" + std::to_string(peer.port);
  EXPECT_TRUE(Printed("Already received packet 7 from " + from + "\n")) << net_test::Captured();
  EXPECT_TRUE(Printed("RELY: crc on incoming packet from " + from + " does not match, discarding!\n"));
  EXPECT_TRUE(Printed("RELY: malformed packet from " + from + " (unknown type).  discarding!\n"));
  EXPECT_TRUE(peer.Drain().empty());

  // A second after the first frame, nothing having been sent: the ack is number 1 listing 7.
  Step(400'000);
  EXPECT_TRUE(peer.Drain().empty());
  Step(200'000);
  const std::vector<Bytes> acks = peer.Drain();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0], (Bytes{0x28, 0x9f, 0x6c, 0x39, 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x07, 0, 0, 0}));
}

TEST_F(Rely, UnacknowledgedFramesGoAgainOnePerFrame) {
  Plain peer;
  const int32_t s = Socket();
  for (int i = 0; i < 8; ++i) Send(s, peer.port, "p" + std::to_string(i));  // numbers 1..8
  ASSERT_EQ(peer.Drain().size(), 8u);
  // The peer acknowledges 5 and 6 (its own ack is number 100).
  peer.SendTo(PortOf(s), Frame(2, 100, Numbers({5, 6})));
  Step();
  EXPECT_EQ(RELY_Stats().queued, 6);
  // The same numbers from another port cancel nothing.
  Plain other;
  other.SendTo(PortOf(s), Frame(2, 200, Numbers({1, 2})));
  Step();
  EXPECT_EQ(RELY_Stats().queued, 6);

  // Meanwhile the runner acknowledged the peer's ack (frames of type 2, left aside here).
  auto data = [](const std::vector<Bytes>& got) {
    std::vector<uint32_t> numbers;
    for (const Bytes& f : got)
      if (f[4] == 1) numbers.push_back(NumberOf(f));
    return numbers;
  };
  Step(2'900'000);
  EXPECT_TRUE(data(peer.Drain()).empty());
  EXPECT_EQ(other.Drain().size(), 1u);
  std::vector<uint32_t> resent;
  Step(200'000);
  for (int frame = 0; frame < 10; ++frame) {
    const std::vector<Bytes> got = peer.Drain();
    ASSERT_LE(got.size() + other.Drain().size(), 1u) << "frame " << frame;
    for (uint32_t n : data(got)) resent.push_back(n);
    Step();
  }
  EXPECT_EQ(resent, (std::vector<uint32_t>{1, 2, 3, 4, 7, 8}));
  // And again three seconds after each went, after the two acks that went before them.
  Step(3'100'000);
  resent.clear();
  for (int frame = 0; frame < 4; ++frame) {
    for (uint32_t n : data(peer.Drain())) resent.push_back(n);
    Step();
  }
  EXPECT_EQ(resent, (std::vector<uint32_t>{1, 2}));

  RELY_SetOption("RESEND_TIME", "5");
  EXPECT_EQ(g_ResendTime, 5.0f);
  RELY_SetOption("Resend_Time", "31");
  RELY_SetOption("ack_send_time", "11");
  RELY_SetOption("ack_send_time", "x");
  EXPECT_EQ(g_ResendTime, 5.0f);
  EXPECT_EQ(g_AckSendTime, 1.0f);
  RELY_SetOption("ACK_SEND_TIME", "0.5");
  EXPECT_EQ(g_AckSendTime, 0.5f);
}

TEST_F(Rely, AcknowledgementsComeAtOnceWhenFullAndAreAcknowledgedThemselves) {
  Plain peer;
  const int32_t s = Socket();
  const int32_t port = PortOf(s);
  for (uint32_t n = 1; n <= 254; ++n) peer.SendTo(port, Frame(1, 1000 + n, {uint8_t(n)}));
  EXPECT_EQ(Step().size(), 254u);
  std::vector<Bytes> got = peer.Drain();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 12u + 254 * 4);
  EXPECT_EQ(got[0][4], 2);
  const uint32_t ack = NumberOf(got[0]);
  EXPECT_EQ(RELY_Stats().queued, 1);
  // The peer's next ack lists the runner's ack, which cancels it and is listed in turn.
  peer.SendTo(port, Frame(2, 5000, Numbers({ack})));
  Step();
  EXPECT_EQ(RELY_Stats().queued, 0);
  Step(1'100'000);
  got = peer.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Frame(2, NumberOf(got[0]), Numbers({5000})));
}

TEST_F(Rely, StrangersGetBoundedAcksAndAreForgotten) {
  const int32_t s = Socket();
  {
    Plain stranger;
    stranger.SendTo(PortOf(s), Frame(1, 42, {'x'}));
    EXPECT_EQ(Step().size(), 1u);
    int acks = 0;
    for (int i = 0; i < 200; ++i) {
      Step(500'000);
      acks += int(stranger.Drain().size());
    }
    EXPECT_EQ(acks, 1 + kRelyDefaultMaxResends);
  }
  EXPECT_TRUE(Printed("RELY: giving up on packet 1 to 127.0.0.1:")) << net_test::Captured();
  EXPECT_EQ(RELY_Stats().queued, 0);
  Step(20'000'000);
  EXPECT_EQ(RELY_Stats().peers, 0);

  // Spoofed senders beyond the cap are ignored and hold nothing.
  RELY_SetOption("max_peers", "4");
  Plain many[6];
  for (Plain& p : many) p.SendTo(PortOf(s), Frame(1, 1, {'y'}));
  EXPECT_EQ(Step().size(), 4u);
  EXPECT_EQ(RELY_Stats().peers, 4);
  EXPECT_TRUE(Printed("RELY: too many peers (4)"));
  // Their acks still cancel what was sent to them.
  const uint32_t n = g_RelySequence;
  Send(s, many[5].port, "z");
  const int32_t queued = RELY_Stats().queued;
  many[5].SendTo(PortOf(s), Frame(2, 9, Numbers({n})));
  Step();
  EXPECT_EQ(RELY_Stats().queued, queued - 1);
  EXPECT_EQ(RELY_Stats().peers, 4);
}

TEST_F(Rely, FailedSendsLoseNothing) {
  Plain peer;
  const int32_t s = Socket();
  netos::FailNextSends(1, EAGAIN);
  EXPECT_EQ(Send(s, peer.port, "first"), -2);
  EXPECT_TRUE(peer.Drain().empty());
  EXPECT_EQ(Send(s, peer.port, "second"), 6);
  peer.Drain();
  // The resend of "first" goes; the one of "second" fails and is tried again later.
  Step(3'100'000);
  std::vector<Bytes> got = peer.Drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Frame(1, 1, {'f', 'i', 'r', 's', 't'}));
  netos::FailNextSends(1, EAGAIN);
  Step();
  EXPECT_TRUE(peer.Drain().empty());
  EXPECT_EQ(RELY_Stats().queued, 2);
  Step(3'100'000);
  Step();
  got = peer.Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(NumberOf(got[0]), 1u);
  EXPECT_EQ(got[1], Frame(1, 2, {'s', 'e', 'c', 'o', 'n', 'd'}));
}

TEST_F(Rely, LateResendAfterManyNewerFramesIsNotDeliveredAgain) {
  Plain peer;
  const int32_t s = Socket();
  const int32_t port = PortOf(s);
  peer.SendTo(port, Frame(1, 1, {'a'}));
  EXPECT_EQ(Step().size(), 1u);
  for (uint32_t n = 2; n <= 301; ++n) {
    peer.SendTo(port, Frame(1, n, {'b'}));
    if (n % 100 == 0) Step(100'000);
  }
  Step(30'000'000);
  peer.SendTo(port, Frame(1, 1, {'a'}));
  const std::vector<Event> events = Step();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(Printed("Already received packet 1 from"));
}

// Two reliable sockets of the runner talk through a lossy proxy; the runs depend on the seed alone.
TEST_F(Rely, EveryPayloadOnceThroughALossyProxyAndTheSameSeedRepeats) {
  struct ProxyRun {
    std::multiset<std::string> delivered;
    std::vector<std::string> log;
    int frames = 0;
  };
  constexpr int kCount = 60;
  std::multiset<std::string> want;
  for (int i = 0; i < kCount; ++i) want.insert("m" + std::to_string(i));
  auto run = [&](uint64_t seed) {
    ProxyRun r;
    const int32_t a = Socket(), b = Socket();
    test_support::Impairment how;
    how.drop = 0.3;
    how.duplicate = 0.1;
    how.reorder = 0.2;
    how.hold = 3;
    how.delayUs = 20'000;
    how.jitterUs = 30'000;
    how.corrupt = 0.05;
    how.truncate = 0.05;
    test_support::UdpImpairmentProxy proxy(seed, PortOf(b), how, how);
    EXPECT_TRUE(proxy.Ok());
    for (int i = 0; i < kCount; ++i) Send(a, proxy.Port(), "m" + std::to_string(i));
    for (int frame = 0; frame < 3000; ++frame) {
      proxy.Pump(g_Now);
      for (const Event& e : Step(16'667)) {
        if (e["id"] == std::to_string(b)) r.delivered.insert(std::string(e.bytes.begin(), e.bytes.end()));
      }
      ++r.frames;
      if (r.delivered.size() >= want.size() && frame > 600) break;
    }
    r.log = proxy.Log();
    return r;
  };
  const ProxyRun first = run(7);
  EXPECT_EQ(first.delivered, want);
  for (const char* what : {"drop", "dup", "hold", "flip", "cut"}) {
    EXPECT_NE(std::count_if(first.log.begin(), first.log.end(),
                            [&](const std::string& l) { return l.find(what) != std::string::npos; }),
              0)
        << what;
  }

  FreeAllSockets();
  Async_FreeAll();
  RELY_Reset();
  RELY_SetClock(TestClock);
  g_Now = 1'000'000;
  const ProxyRun second = run(7);
  EXPECT_EQ(second.delivered, want);
  EXPECT_EQ(second.log, first.log);
  EXPECT_EQ(second.frames, first.frames);
}

}  // namespace

namespace {

// 20,000 frames between two reliable sockets of the runner through a proxy that loses a fifth of
// the datagrams each way (a fixed seed): every one is delivered exactly once, none is given up,
// and nothing stays queued but the acks the two keep trading.
TEST_F(Rely, TwentyThousandFramesAllArriveThroughAFifthLostEachWay) {
  constexpr int kCount = 20000, kPerFrame = 100;
  const int32_t a = Socket(), b = Socket();
  test_support::Impairment how;
  how.drop = 0.2;
  test_support::UdpImpairmentProxy proxy(20'000, PortOf(b), how, how);
  ASSERT_TRUE(proxy.Ok());
  std::vector<int> seen(kCount, 0);
  int delivered = 0, refused = 0, frames = 0;
  for (; frames < 200'000 && delivered < kCount; ++frames) {
    for (int i = frames * kPerFrame; i < std::min(kCount, (frames + 1) * kPerFrame); ++i)
      if (Send(a, proxy.Port(), std::to_string(i)) <= 0) ++refused;
    proxy.Pump(g_Now);
    for (const Event& e : Step(16'667)) {
      if (e["id"] != std::to_string(b)) continue;
      const int i = std::stoi(std::string(e.bytes.begin(), e.bytes.end()));
      ASSERT_TRUE(i >= 0 && i < kCount);
      if (seen[size_t(i)]++ == 0) ++delivered;
    }
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(delivered, kCount) << "after " << frames << " frames";
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](int n) { return n != 1; }), 0);
  EXPECT_FALSE(Printed("giving up on packet")) << net_test::Captured().substr(0, 2000);
  const std::vector<std::string> log = proxy.Log();
  EXPECT_GT(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("drop") != std::string::npos; }),
            kCount / 10);
  // A little longer: the last acks come back and the sender holds no frame of the game.
  for (int i = 0; i < 2000; ++i) {
    proxy.Pump(g_Now);
    Step(16'667);
  }
  EXPECT_LT(RELY_Stats().queued, 8);
}

// A full resend queue refuses new frames (the send answers -4) instead of dropping sent ones.
TEST_F(Rely, FullQueueRefusesNewFramesAndDropsNone) {
  Plain peer;
  const int32_t s = Socket();
  RELY_SetOption("max_resend_queue", "3");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send(s, peer.port, "k" + std::to_string(i)), 2);
  EXPECT_EQ(Send(s, peer.port, "no"), -4);
  EXPECT_TRUE(Printed("RELY: resend queue full (3 frames), frame not sent\n"));
  EXPECT_EQ(peer.Drain().size(), 3u);
  // Two minutes without an answer: still queued, still sent again.
  int resent = 0;
  for (int i = 0; i < 1200; ++i) {
    Step(100'000);
    resent += int(peer.Drain().size());
  }
  EXPECT_EQ(RELY_Stats().queued, 3);
  EXPECT_GE(resent, 3 * 30);
  EXPECT_FALSE(Printed("giving up"));
  peer.SendTo(PortOf(s), Frame(2, 77, Numbers({1, 2, 3})));
  Step();
  EXPECT_EQ(RELY_Stats().queued, 0);
  EXPECT_EQ(Send(s, peer.port, "ok"), 2);
}

}  // namespace
