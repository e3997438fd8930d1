// Peer and relay messages on the wire, and the transport that sorts incoming datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rollback/netcode/net_fakes.h"
#include "rollback/netcode/support.h"
#include "rollback/netcode/udp_msg.h"
#include "rollback/netcode/udp_relay_msg.h"
#include "rollback/netcode/udp_transport.h"

namespace rbnet {
namespace {

// Builds the value from single bytes, lowest first, so any offset in a packet works and the host's
// own byte order does not matter: 34 12 00 00 gives 0x1234.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// An Input message is 63 fixed bytes plus its bits rounded up to whole bytes: 9 bits take 2,
// giving 65, and 4095 take 512, giving 575. The other types listed have one size each.
TEST(PeerMessages, SizesAndLayout) {
  struct Case {
    UdpMsg::MsgType type;
    int bits;
    int size;
  } cases[] = {
      {UdpMsg::KeepAlive, 0, 12}, {UdpMsg::SyncRequest, 0, 19}, {UdpMsg::SyncReply, 0, 16},
      {UdpMsg::QualityReport, 0, 18}, {UdpMsg::QualityReply, 0, 16}, {UdpMsg::InputAck, 0, 20},
      {UdpMsg::Input, 0, 63}, {UdpMsg::Input, 9, 65}, {UdpMsg::Input, 4095, 63 + 512},
  };
  for (const Case& c : cases) {
    UdpMsg msg(c.type);
    if (c.type == UdpMsg::Input) msg.u.input.num_bits = uint16_t(c.bits);
    uint8_t out[UdpMsg::kMaxPacketSize];
    EXPECT_EQ(msg.Write(out), c.size) << int(c.type) << " " << c.bits;
    EXPECT_EQ(out[9], c.type);
    EXPECT_EQ(out[10], 1);
    EXPECT_EQ(out[11], 0);
  }

  UdpMsg report(UdpMsg::QualityReport);
  report.hdr.magic = 0x1234;
  report.hdr.sequence_number = 0xBEEF;
  report.u.quality_report.frame_rate = 59;
  report.u.quality_report.frame_delay = 3;
  report.u.quality_report.ping = 0xA1B2C3D4;
  uint8_t out[UdpMsg::kMaxPacketSize];
  report.Write(out);
  // Multi-byte fields go low byte first: 0x1234 puts 0x34 at offset 5, and 0xBEEF puts 0xEF at 7.
  EXPECT_EQ(out[5], 0x34);
  EXPECT_EQ(out[7], 0xEF);
  EXPECT_EQ(out[12], 59);
  EXPECT_EQ(out[13], 3);
  EXPECT_EQ(U32(out + 14), 0xA1B2C3D4u);  // unaligned

  UdpMsg input(UdpMsg::Input);
  input.u.input.ack_frame = -1;
  input.u.input.disconnect_requested = true;
  input.u.input.num_bits = 9;
  input.u.input.input_size = 2;
  // Nine bits reach into a second byte, so bits[1] is part of the payload and has to survive the
  // round trip.
  input.u.input.bits[1] = 1;
  const int n = input.Write(out);
  EXPECT_EQ(U32(out + 56), 0xFFFFFFFFu);  // -1 in 31 bits, and the request bit
  UdpMsg back;
  ASSERT_TRUE(back.Read(out, n));
  // Reading has to extend the sign of the 31-bit field; without that, -1 would come back as
  // 0x7FFFFFFF.
  EXPECT_EQ(back.u.input.ack_frame, -1);
  EXPECT_TRUE(back.u.input.disconnect_requested);
  EXPECT_EQ(back.u.input.bits[1], 1);
  // Shorter than its bits say, or an unknown type: refused rather than read past the end.
  EXPECT_FALSE(back.Read(out, n - 1));
  out[9] = 8;
  EXPECT_FALSE(back.Read(out, n));
  EXPECT_FALSE(back.Read(out, 11));
}

TEST(RelayMessages, WireSizesAndFields) {
  uint8_t out[kRelayDatagramSize];
  UdpRelayMsg info(RelayResponseInfo);
  info.u.response_info.room_size = 2;
  info.u.response_info.you = 1;
  info.u.response_info.start_frame = -1;
  info.u.response_info.presence_mask = 3;
  // A 16-byte header comes first, with eight magic bytes, three of version at 8 to 10 and the type
  // at 11. The body adds ten bytes, with start_frame at 18 and presence_mask at 22.
  ASSERT_EQ(info.Serialize(out, sizeof(out)), 26);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "zelrelay");
  EXPECT_EQ(out[8], 1);
  EXPECT_EQ(out[9], 8);
  EXPECT_EQ(out[10], 0);
  EXPECT_EQ(out[11], RelayResponseInfo);
  EXPECT_EQ(U32(out + 18), 0xFFFFFFFFu);
  EXPECT_EQ(U32(out + 22), 3u);

  struct Case {
    uint8_t type;
    int size;
  } cases[] = {{0, 16}, {19, 16}, {RelayRequestInfo, 49}, {RelayConnectionRejected, 273}, {RelayPing, 24},
               {RelayMsgAck, 20}, {RelayEndGame, 272}, {RelayChecksumReport, 24}, {RelayChatMsg, 156},
               {RelayJoinPlayer, 21}, {RelayStateRequested, 20}};
  for (const Case& c : cases) EXPECT_EQ(UdpRelayMsg(c.type).Serialize(out, sizeof(out)), c.size) << int(c.type);

  UdpRelayMsg slice(RelayStateResponse);
  slice.u.state.length = 1000;
  EXPECT_EQ(slice.Serialize(out, sizeof(out)), 1031);

  // Preferences longer than the field: 800 bytes go, the length says 900 and reads back so.
  UdpRelayMsg prefs(RelayPlayerPrefs);
  prefs.u.prefs.length = 900;
  std::memset(prefs.u.prefs.data, 0x5A, 800);
  const int n = prefs.Serialize(out, sizeof(out));
  EXPECT_EQ(n, 28 + 800);
  UdpRelayMsg read;
  read.Deserialize(out, n);
  EXPECT_EQ(read.u.prefs.length, 900u);
  // The length read back can exceed the 800-byte field, so code that walks data has to bound
  // itself by the field as well.
  EXPECT_EQ(read.u.prefs.data[799], 0x5A);
}

TEST(RelayMessages, CutDatagramKeepsEarlierFields) {
  UdpRelayMsg chat(RelayChatMsg);
  chat.u.chat.src = 2;
  chat.u.chat.dest = 3;
  chat.u.chat.sequence = 4;
  std::memset(chat.u.chat.content, 'x', 128);  // no terminator on the wire
  uint8_t out[kRelayDatagramSize];
  ASSERT_EQ(chat.Serialize(out, sizeof(out)), 156);

  UdpRelayMsg read(RelayChatMsg);
  // Values set beforehand show which fields the cut read leaves alone: 20 bytes hold the 16-byte
  // header and src, and nothing of dest, sequence or content.
  read.u.chat.dest = 7;
  read.u.chat.sequence = 8;
  std::strcpy(read.u.chat.content, "before");
  read.Deserialize(out, 20);
  EXPECT_EQ(read.u.chat.src, 2u);
  EXPECT_EQ(read.u.chat.dest, 7u);
  EXPECT_EQ(read.u.chat.sequence, 8u);
  EXPECT_STREQ(read.u.chat.content, "before");

  // The whole message: the text ends inside its field.
  read.Deserialize(out, 156);
  // strlen stops at 128 only if a zero follows the 128 characters in memory, since the wire
  // carried none.
  EXPECT_EQ(std::strlen(read.u.chat.content), 128u);

  // A header cut inside the version bytes reads none of them.
  UdpRelayMsg partial(0);
  // The version occupies bytes 8 to 10, so ten bytes hold just two of its three.
  partial.protocol_version[0] = 9;
  partial.Deserialize(out, 10);
  EXPECT_EQ(partial.protocol_version[0], 9);
  EXPECT_EQ(partial.type, 0);
}

// Keeps the length of peer datagrams and the type of relay ones, so the lists show both the
// sorting and the order.
struct Recorder : TransportCallbacks {
  void OnMessage(const Ipv4Endpoint&, const uint8_t*, int length) override { peer.push_back(length); }
  void OnRelayMessage(const Ipv4Endpoint&, const UdpRelayMsg& msg) override { relay.push_back(msg.type); }
  std::vector<int> peer;
  std::vector<int> relay;
};

TEST(Transport, SortsByMagicAndCounts) {
  std::vector<rbtest::Datagram> sent;
  std::deque<rbtest::Datagram> inbox;
  Recorder recorder;
  UdpTransport transport;
  std::vector<PollSink*> sinks;
  transport.Init(std::make_unique<rbtest::FakeSocket>(&sent, &inbox), &sinks, &recorder);
  ASSERT_EQ(sinks.size(), 1u);
  // One byte short of the eight-byte relay magic, so it has to count as a peer message.
  const uint8_t seven[] = {'z', 'e', 'l', 'r', 'e', 'l', 'a'};
  inbox.push_back({std::vector<uint8_t>(seven, seven + 7), {}});
  std::vector<uint8_t> header(kRelayDatagramSize);
  UdpRelayMsg start(RelayStartGame);
  header.resize(size_t(start.Serialize(header.data(), kRelayDatagramSize)));
  inbox.push_back({header, {}});
  inbox.push_back({std::vector<uint8_t>(header.begin(), header.begin() + 9), {}});  // magic, a short header
  transport.Poll();
  EXPECT_EQ(recorder.peer, std::vector<int>{7});
  // The nine-byte datagram is still a relay message, but its type byte is missing, so the type
  // reads 0.
  EXPECT_EQ(recorder.relay, (std::vector<int>{RelayStartGame, 0}));
  EXPECT_EQ(transport.packets_received, 3u);
  EXPECT_EQ(transport.bytes_received, 7u + 24u + 9u);
  transport.SendTo(seven, 7, {});
  EXPECT_EQ(transport.packets_sent, 1u);
  EXPECT_EQ(sent.size(), 1u);
}

// The kernel cuts a datagram longer than the buffer without an error; it must not pass as a short
// one.
TEST(Transport, OversizedDatagramIsDropped) {
  Recorder recorder;
  UdpTransport transport;
  transport.Init(0, nullptr, &recorder);
  const int port = transport.BoundPort();
  ASSERT_GT(port, 0);
  UdpSocket sender(0);
  Ipv4Endpoint to;
  ASSERT_TRUE(ParseHost("127.0.0.1", &to.address));
  to.port = uint16_t(port);
  std::vector<uint8_t> big(1300, 1), small(40, 2);
  // The large one goes first: if a cut copy got through, it would be the first length recorded and
  // the comparison would fail.
  sender.SendTo(big.data(), int(big.size()), 0, to);
  sender.SendTo(small.data(), int(small.size()), 0, to);
  // Arrival can take a moment, so polling repeats, but at most 50 times, so that a lost datagram
  // fails the test instead of hanging it.
  for (int i = 0; i < 50 && recorder.peer.empty(); ++i) transport.Poll();
  EXPECT_EQ(recorder.peer, std::vector<int>{40});
}

}  // namespace
}  // namespace rbnet
