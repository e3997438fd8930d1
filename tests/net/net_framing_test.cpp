// Packet framing: packets out of datagrams and streams, malformed and oversized headers, the
// server-side states, and the packet dumps.
#include "net/net_protocol.h"
#include "net_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using net_test::Captured;

// The low byte goes first whatever the host's byte order, so 0x12345678 becomes 78 56 34 12.
void Put(Bytes* b, uint32_t w) {
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(w >> (8 * i)));
}

// All three fields are written as given and none is checked against the bytes that follow, so a
// test can announce any size it likes.
Bytes Header(uint32_t sig, uint32_t headerSize, uint32_t size) {
  Bytes b;
  Put(&b, sig);
  Put(&b, headerSize);
  Put(&b, size);
  return b;
}

// The size field counts the payload alone: Packet(3) is 15 bytes long and announces 3.
Bytes Packet(uint32_t payload, uint8_t fill = 0xAB) {
  Bytes b = Header(net::kPacketSignature, 12, payload);
  b.insert(b.end(), payload, fill);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every payload UnpackLCS takes out of one receive, as sizes.
std::vector<uint32_t> Feed(rkSocket* s, const Bytes& bytes, bool once = false) {
  std::vector<uint32_t> sizes;
  const uint8_t* b = bytes.data();
  const uint8_t* e = b + bytes.size();
  const uint8_t* payload = nullptr;
  uint32_t size = 0;
  // UnpackLCS moves b past what it took. The guard ends the loop should a call keep answering true
  // without moving b. The end test comes after the call, so an empty receive still reaches
  // UnpackLCS once.
  for (int guard = 0; guard < 100 && UnpackLCS(s, &b, &e, &payload, &size); ++guard) {
    // The return value, not the size, says that a payload came, so a packet of size 0 is recorded
    // as a 0.
    sizes.push_back(size);
    if (once || b >= e) break;
  }
  return sizes;
}

using Framing = net_test::NetTest;

TEST_F(Framing, DatagramsDeliverOnePayloadEach) {
  struct Case {
    const char* what;
    Bytes datagram;
    uint32_t expected;
  };
  Bytes half = Header(net::kPacketSignature, 12, 100);
  half.insert(half.end(), 50, 1);
  // A header that does not fit its datagram is ordinary data, and the whole datagram is delivered:
  // 12 + 50 = 62, 12 + 4 = 16. In the 4 GiB case 12 + 0xFFFFFFFF wraps to 11 in 32 bits, which
  // would pass for a size that fits in 20 bytes.
  const Case cases[] = {
      {"5 bytes", Bytes(5, 7), 5},
      {"header claiming 100 with 50 behind", half, 62},
      {"valid header of size 0", Packet(0), 0},
      {"valid header of size 100 then more", Cat(Packet(100), Bytes(9, 1)), 100},
      {"wrong signature", Cat(Header(0x12345678, 12, 4), Bytes(4, 0)), 16},
      {"4 GiB header", Cat(Header(net::kPacketSignature, 12, 0xFFFFFFFFu), Bytes(8, 0)), 20},
      {"empty", Bytes(), 0},
  };
  for (bool raw : {false, true}) {
    rkSocket s(eSocketType_udp);
    s.m_bRaw = raw;  // a datagram socket strips a valid header whatever its raw flag
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(Feed(&s, c.datagram, true), std::vector<uint32_t>{c.expected});
      // Nothing of a datagram may wait for the next one, even when its header claims more than
      // came.
      EXPECT_EQ(s.m_PendingCount, 0);
    }
  }
  EXPECT_FALSE(Printed("WARNING"));
}

TEST_F(Framing, StreamsCutPacketsBackOut) {
  rkSocket s(eSocketType_tcp);
  s.m_Id = 3;
  const Bytes p = Packet(40);
  // In two pieces: 8 bytes, then the rest.
  EXPECT_TRUE(Feed(&s, Bytes(p.begin(), p.begin() + 8)).empty());
  // Eight bytes are less than a header, so the size is not known yet and the piece has to be kept.
  EXPECT_EQ(s.m_PendingCount, 8);
  EXPECT_EQ(Feed(&s, Bytes(p.begin() + 8, p.end())), std::vector<uint32_t>{40});
  // Two packets and the start of a third in one receive, then the rest of it.
  const Bytes third = Packet(5);
  // This makes 12 + 15 + 14 = 41 bytes. The third packet's header is complete but only 2 of its 5
  // payload bytes are there, so all 14 wait.
  Bytes all = Cat(Cat(Packet(0), Packet(3)), Bytes(third.begin(), third.begin() + 14));
  EXPECT_EQ(Feed(&s, all), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(s.m_PendingCount, 14);
  EXPECT_EQ(Feed(&s, Bytes(third.begin() + 14, third.end())), std::vector<uint32_t>{5});
  // One byte at a time.
  const Bytes q = Packet(20);
  // Gathering the results of all 32 calls shows that the payload comes out once, and not before
  // its last byte.
  std::vector<uint32_t> got;
  for (uint8_t byte : q) {
    const std::vector<uint32_t> r = Feed(&s, Bytes{byte});
    got.insert(got.end(), r.begin(), r.end());
  }
  EXPECT_EQ(got, std::vector<uint32_t>{20});
  EXPECT_FALSE(Printed("WARNING"));
}

TEST_F(Framing, StreamPayloadBytesSurviveTheJoin) {
  rkSocket s(eSocketType_tcp);
  Bytes p = Header(net::kPacketSignature, 12, 6);
  for (uint8_t c : {'a', 'b', 'c', 'd', 'e', 'f'}) p.push_back(c);
  // The cut falls inside the payload: the header and "abc" are held, and "def" comes with the next
  // receive. Feed answers sizes only, so the second half calls UnpackLCS directly to see the
  // bytes.
  Feed(&s, Bytes(p.begin(), p.begin() + 15));
  const Bytes rest(p.begin() + 15, p.end());
  const uint8_t* b = rest.data();
  const uint8_t* e = b + rest.size();
  const uint8_t* payload = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(UnpackLCS(&s, &b, &e, &payload, &size));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), size), "abcdef");
  EXPECT_EQ(b, e);
}

TEST_F(Framing, MalformedAndOversizedStreamDataIsDropped) {
  const std::string warning =
      "WARNING: Discarding malformed data on socket 9 - are you mixing raw/non-raw network APIs?\n";
  // Several cases are a bare header, so the refusal must come from the header itself, without
  // waiting for the announced payload.
  const Bytes cases[] = {
      Cat(Header(0x12345678, 12, 0), Bytes(20, 1)),                       // wrong signature
      Header(net::kPacketSignature, 13, 0),                               // wrong header size
      Cat(Header(net::kPacketSignature, 12, 0xFFFFFFFFu), Bytes(100, 0)),  // 4 GiB announced
      Header(net::kPacketSignature, 12, (64u << 20) + 1),                 // above the cap
      Header(net::kDebuggerSignature, 44, 15),                            // a debugger message below 16
  };
  for (const Bytes& c : cases) {
    rkSocket s(eSocketType_tcp);
    s.m_Id = 9;
    // Cleared for each case, so that the comparison below also proves the warning is printed just
    // once per receive.
    Captured().clear();
    EXPECT_TRUE(Feed(&s, c).empty());
    EXPECT_EQ(Captured(), warning);
    EXPECT_EQ(s.m_PendingCount, 0);
    // The stream goes on with the next bytes.
    EXPECT_EQ(Feed(&s, Packet(2)), std::vector<uint32_t>{2});
  }
  // The cap is a setting.
  g_NetworkMaxPacketSize = 100;
  rkSocket s(eSocketType_tcp);
  EXPECT_TRUE(Feed(&s, Packet(101)).empty());
  // The limit is inclusive and applies to the payload: this packet is 112 bytes long with its
  // header and still passes.
  EXPECT_EQ(Feed(&s, Packet(100)), std::vector<uint32_t>{100});
}

TEST_F(Framing, DebuggerMessagesComeWhole) {
  rkSocket s(eSocketType_tcp);
  // Here the size field counts the whole message, header included: 12 + 4 = 16, and 12 + 8 = 20
  // below. The sizes delivered are those same totals.
  Bytes req = Header(net::kDebuggerSignature, 44, 16);
  Put(&req, 7);
  Bytes req20 = Header(net::kDebuggerSignature, 44, 20);
  Put(&req20, 1);
  Put(&req20, 2);
  EXPECT_EQ(Feed(&s, Cat(req, req20)), (std::vector<uint32_t>{16, 20}));
  EXPECT_TRUE(Feed(&s, Bytes(req.begin(), req.begin() + 12)).empty());
  EXPECT_EQ(Feed(&s, Bytes(req.begin() + 12, req.end())), std::vector<uint32_t>{16});
}

TEST_F(Framing, RawStreamsAndServerStatesTakeBytesAsTheyCome) {
  rkSocket raw(eSocketType_tcp);
  raw.m_bRaw = true;
  EXPECT_EQ(Feed(&raw, Packet(3)), std::vector<uint32_t>{15});
  // An empty receive yields no payload on a stream, whereas an empty datagram yields one of size
  // 0.
  EXPECT_TRUE(Feed(&raw, Bytes()).empty());

  int dummy = 0;
  rkSocket client(eSocketType_tcp);
  // The pointer only has to be non-null to mark the socket as a server's client. It points at an
  // int, so code reached from here must not follow it.
  client.m_pServer = reinterpret_cast<rkServer*>(&dummy);
  client.m_State = kClientAwaitUpgrade;
  EXPECT_EQ(Feed(&client, Bytes(33, 'G')), std::vector<uint32_t>{33});
  client.m_State = kClientAwaitReply;
  EXPECT_TRUE(Feed(&client, Bytes(10, 1)).empty());
  // In this state bytes are held until 16 have come, with no header looked for.
  EXPECT_EQ(client.m_PendingCount, 10);
  // The 16-byte reply, then a packet behind it.
  const Bytes rest = Cat(Bytes(6, 1), Packet(4));
  const uint8_t* b = rest.data();
  const uint8_t* e = b + rest.size();
  const uint8_t* payload = nullptr;
  uint32_t size = 0;
  // Six of the 22 bytes complete the reply (10 + 6), and b is left at the packet, 12 + 4 = 16
  // bytes before the end.
  ASSERT_TRUE(UnpackLCS(&client, &b, &e, &payload, &size));
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(size_t(e - b), 16u);
  // The state is read on each call, so it has to change between the two calls for the remaining
  // bytes to be cut as a packet. Feed would run on in the old state.
  client.m_State = kClientConnected;
  ASSERT_TRUE(UnpackLCS(&client, &b, &e, &payload, &size));
  EXPECT_EQ(size, 4u);
}

TEST_F(Framing, HexDumpLines) {
  const char* text = "ABCDEFGHIJKLMNOPQRST";
  // Twenty bytes make a full row of 16 and a row of 4 at offset 0x10. The short row is not padded
  // before its tab.
  Network_HexDump(reinterpret_cast<const uint8_t*>(text), 20);
  EXPECT_EQ(Captured(),
            "00000000 ::  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50\t A B C D E F G H I J K L M N O P\n"
            "00000010 ::  51 52 53 54\t Q R S T\n");
  Captured().clear();
  // A space (0x20) is shown as a dot, just like the unprintable 0x00 and 0xff.
  const uint8_t odd[] = {0x00, 0x20, 0x7a, 0xff};
  Network_HexDump(odd, 4);
  EXPECT_EQ(Captured(), "00000000 ::  00 20 7a ff\t . . z .\n");
}

}  // namespace
