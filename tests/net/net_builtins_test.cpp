// The network_* built-ins: the table, their errors, the socket table, sends and the datagram
// receive at the event seam.
#include "net_fixture.h"
#include "peer.h"

namespace {

using net_test::BufRef;
using net_test::Errors;
using net_test::Num;
using net_test::Str;

using NetworkBuiltins = net_test::NetTest;

TEST_F(NetworkBuiltins, RegisteredInOrderWithTheirCounts) {
  const std::pair<const char*, int32_t> expected[] = {
      {"network_create_socket", 1},     {"network_create_socket_ext", 2}, {"network_create_server", 3},
      {"network_create_server_raw", 3}, {"network_connect", 3},           {"network_connect_raw", 3},
      {"network_connect_async", 3},     {"network_connect_raw_async", 3}, {"network_send_packet", 3},
      {"network_send_raw", 3},          {"network_send_broadcast", 3},    {"network_send_udp", 5},
      {"network_send_udp_raw", 5},      {"network_resolve", 1},           {"network_destroy", 1},
      {"network_set_timeout", 3},       {"network_set_config", -1},
  };
  // This has to be an ASSERT: the loop indexes both the table and the 17 expected entries, so a
  // shorter table must stop the test here.
  ASSERT_EQ(vm::Builtin_Count(), 17);
  for (int32_t i = 0; i < 17; ++i) {
    EXPECT_STREQ(vm::Builtin_Get(i)->name, expected[i].first);
    // network_set_config is registered with -1 instead of a fixed count; these tests call it with
    // two and with three arguments.
    EXPECT_EQ(vm::Builtin_Get(i)->argCount, expected[i].second) << expected[i].first;
  }
}

TEST_F(NetworkBuiltins, ScriptMisuseReportsAndFails) {
  struct Case {
    const char* what;
    double result;
    const char* error;
  };
  const int32_t buf = Buffer(4);
  // The calls run while this array is being initialised. A braced list is evaluated left to right,
  // so error i belongs to case i, and a new case may be inserted anywhere as long as it reports
  // exactly one error.
  const Case cases[] = {
      {"bluetooth", CallNum("network_create_socket", {Num(2)}), "Error: Bluetooth not yet implemented"},
      {"unknown option", CallNum("network_set_config", {Num(99), Num(0)}), "network_set_config : unknown parameter"},
      {"too many clients", CallNum("network_create_server", {Num(0), Num(0), Num(1015)}),
       "Maximum number of clients for server must be less than 1014 on this platform"},
      {"no clients", CallNum("network_create_server", {Num(0), Num(0), Num(0)}),
       "Maximum number of clients for server cannot be less than 1"},
      {"wss server", CallNum("network_create_server_raw", {Num(7), Num(0), Num(4)}), "Error: WSS not yet implemented"},
      {"connect count", CallNum("network_connect", {Num(0), Str("127.0.0.1")}), "Illegal argument count"},
      {"connect index", CallNum("network_connect", {Num(5), Str("127.0.0.1"), Num(1)}), "Illegal socket index"},
      {"async index", CallNum("network_connect_async", {Num(1024), Str("127.0.0.1"), Num(1)}), "Illegal socket index"},
      {"raw index", CallNum("network_connect_raw", {Num(-1), Str("127.0.0.1"), Num(1)}), "Illegal socket index"},
      {"broadcast count", CallNum("network_send_broadcast", {Num(0), Num(1), BufRef(buf)}), "Illegal argument count"},
      {"broadcast buffer", CallNum("network_send_broadcast", {Num(0), Num(1), BufRef(77), Num(4)}), "Illegal Buffer ID"},
  };
  // A case that reported nothing or reported twice would shift the errors after it, so the counts
  // must agree before they are compared by index.
  ASSERT_EQ(Errors().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].result, -1);
    EXPECT_EQ(Errors()[i], cases[i].error);
  }
  // Dead ids: nothing happens, nothing is reported.
  Errors().clear();
  // No socket was created successfully in this test, so id 3 is in range but unused. The sends
  // answer -1, while the two configuration calls below answer 0.
  EXPECT_EQ(CallNum("network_send_packet", {Num(3), BufRef(buf), Num(4)}), -1);
  EXPECT_EQ(CallNum("network_send_raw", {Num(3), BufRef(buf), Num(4)}), -1);
  EXPECT_EQ(CallNum("network_send_udp", {Num(3), Str("127.0.0.1"), Num(9), BufRef(buf), Num(4)}), -1);
  EXPECT_EQ(CallNum("network_set_timeout", {Num(3), Num(1), Num(1)}), 0);
  EXPECT_EQ(CallNum("network_set_config", {Num(2), Num(3)}), 0);
  EXPECT_TRUE(Errors().empty());
  // Broadcasting on a dead id differs from the other sends: it prints a line. That is why it comes
  // after the check that no errors were reported.
  CallNum("network_send_broadcast", {Num(3), Num(1), BufRef(buf), Num(4)});
  EXPECT_TRUE(Printed("network_send_broadcast - invalid socket ID specified (3)\n"));
}

TEST_F(NetworkBuiltins, WallpaperModeReportsThenProceeds) {
  Network_SetLiveWallpaperMode(true);
  const double id = CallNum("network_create_socket", {Num(1)});
  // The message is a report, not a refusal: the call goes on and hands out id 0, the first free
  // one.
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Error :: network_create_socket invalid in a Live Wallpaper\n");
  EXPECT_EQ(id, 0);
}

TEST_F(NetworkBuiltins, TheTableHolds1024SocketsAndReusesTheLowestId) {
  // Ids are handed out in ascending order, 0 to 1023, so the loop counter is also the expected id.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(CallNum("network_create_socket", {Num(0)}), i);
  EXPECT_EQ(CallNum("network_create_socket", {Num(0)}), -1);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Cannot allocate any more sockets");
  // 700 is freed before 300, yet 300 is handed out first. The lowest free id wins, not the one
  // that has been free longest.
  CallNum("network_destroy", {Num(700)});
  CallNum("network_destroy", {Num(300)});
  EXPECT_EQ(CallNum("network_create_socket", {Num(0)}), 300);
  EXPECT_EQ(CallNum("network_create_socket", {Num(0)}), 700);
  CallNum("network_destroy", {Num(1024)});
  CallNum("network_destroy", {Num(-1)});
  // The whole captured text is compared, so destroying the valid ids 700 and 300 must have printed
  // nothing. Valid ids end at 1023, which makes 1024 the first one out of range.
  EXPECT_EQ(net_test::Captured(), "FreeSocket: Specified socket 1024 invalid\nFreeSocket: Specified socket -1 invalid\n");
  // A destroyed id is gone for the sends.
  CallNum("network_destroy", {Num(5)});
  EXPECT_EQ(CallNum("network_send_raw", {Num(5), BufRef(Buffer(1)), Num(1)}), -1);
}

TEST_F(NetworkBuiltins, SocketsWithoutAnOsSocket) {
  // Kind 4 takes an id in the table but opens no OS socket, so its handle stays kNoHandle and a
  // direct Create() fails without printing anything.
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(4)}));
  ASSERT_GE(s, 0);
  EXPECT_EQ(Network_SocketOf(s)->m_Socket, netos::kNoHandle);
  EXPECT_EQ(Network_SocketOf(s)->Create(), -1);
  EXPECT_EQ(net_test::Captured(), "");
  // Kind 3 is not bound; kinds 4 and 5 have nothing to bind.
  EXPECT_GE(CallNum("network_create_socket_ext", {Num(3), Num(0)}), 0);
  // The same port argument that kind 3 accepts makes the whole call fail for kind 5, and no id is
  // returned.
  EXPECT_EQ(CallNum("network_create_socket_ext", {Num(5), Num(0)}), -1);
  // A new record's time-outs.
  EXPECT_EQ(Network_SocketOf(s)->m_RecvTimeout, 120);
  EXPECT_EQ(Network_SocketOf(s)->m_SendTimeout, 120);
}

TEST_F(NetworkBuiltins, UdpSendsWithAndWithoutTheHeader) {
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(1)}));
  const int32_t buf = Buffer(100);
  {
    net_test::Peer peer({"udp-recv"});
    const int port = peer.Port();
    ASSERT_GT(port, 0);
    // The result counts the header too: 12 header bytes plus 100 bytes of payload give 112.
    EXPECT_EQ(CallNum("network_send_udp", {Num(s), Str("127.0.0.1"), Num(port), BufRef(buf), Num(100)}), 112);
    const std::string got = peer.Line();
    // The peer's line is a 4-character prefix followed by two hex digits per byte, so 112 bytes
    // make 4 + 224 = 228 characters. The offsets below are in characters: 4 + 8 skips the prefix
    // and the first 4 bytes, and 4 + 24 skips the prefix and the whole 12-byte header.
    ASSERT_EQ(got.size(), 4 + 112 * 2u) << got;
    EXPECT_EQ(got.substr(4 + 8, 16), "0c00000064000000");  // 12, then 100, little-endian
    EXPECT_EQ(got.substr(4 + 24, 8), "00010203");
  }
  {
    net_test::Peer peer({"udp-recv"});
    const int port = peer.Port();
    // A size beyond the buffer sends what it holds.
    EXPECT_EQ(CallNum("network_send_udp_raw", {Num(s), Str("localhost"), Num(port), BufRef(buf), Num(1000)}), 100);
    // No header is added to a raw send: 100 bytes make 4 + 200 = 204 characters.
    EXPECT_EQ(peer.Line().size(), 4 + 100 * 2u);
  }
}

// Lookups that fail, in a network namespace of the test's own (so no query leaves the machine).
TEST_F(NetworkBuiltins, UnresolvableHostsFail) {
  // The sockets and the buffer are made before entering the isolated network, so the calls inside
  // it differ from ordinary ones just in having a lookup that cannot succeed.
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(1)}));
  const int32_t t = int32_t(CallNum("network_create_socket", {Num(0)}));
  const int32_t buf = Buffer(4);
  // Each failed check sets its own bit in the result, so the number tells which ones failed: 5
  // would mean the UDP send (1) and the resolve (4).
  const int r = net_test::InIsolatedNetwork([&] {
    int bad = 0;
    // A failed lookup gives -2 here, distinct from the -1 that a dead socket id gives. The connect
    // below answers -1 for the same bad host.
    if (CallNum("network_send_udp", {Num(s), Str("gamehost.invalid"), Num(9), BufRef(buf), Num(4)}) != -2) bad |= 1;
    if (CallNum("network_connect_raw", {Num(t), Str("gamehost.invalid"), Num(9)}) != -1) bad |= 2;
    RValue name = Call("network_resolve", {Str("gamehost.invalid")});
    if (std::string(RValue_GetStringText(&name)) != "") bad |= 4;
    RValue_Free(&name);
    return bad;
  });
  // This must come before the comparison with 0, because a machine that forbids new namespaces has
  // not run the checks at all and should not count as a failure.
  if (r == net_test::kNoNamespace) GTEST_SKIP() << "no network namespace may be made here (unshare refused)";
  EXPECT_EQ(r, 0);
}

TEST_F(NetworkBuiltins, ResolveGivesTheNumericAddress) {
  RValue r = Call("network_resolve", {Str("localhost")});
  // The name localhost is expected in its IPv4 form, while an address that is already numeric, of
  // either family, comes back unchanged.
  EXPECT_STREQ(RValue_GetStringText(&r), "127.0.0.1");
  // r is reused for the next result, so the string it holds is released before each assignment.
  RValue_Free(&r);
  r = Call("network_resolve", {Str("::1")});
  EXPECT_STREQ(RValue_GetStringText(&r), "::1");
  RValue_Free(&r);
  r = Call("network_resolve", {Str("10.1.2.3")});
  EXPECT_STREQ(RValue_GetStringText(&r), "10.1.2.3");
  RValue_Free(&r);
}

TEST_F(NetworkBuiltins, DatagramsArriveAsDataEvents) {
  // Port 0 lets the system pick a free port, which is read back from the handle below so that the
  // peer knows where to send.
  const int32_t s = int32_t(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  ASSERT_GE(s, 0);
  const int port = netos::LocalPort(Network_SocketOf(s)->m_Socket);
  net_test::Peer peer({"udp-send", std::to_string(port), "100"});
  const std::string from = peer.Line();
  // Waiting for the peer's second line makes sure the datagram has left before the frames are run.
  // Its first line names its own port and is compared with the event further down.
  ASSERT_EQ(peer.Line(), "sent");
  const std::vector<net_test::Event> events = net_test::Frames(1);
  ASSERT_EQ(events.size(), 1u);
  const net_test::Event& e = events[0];
  EXPECT_EQ(e.subtype, 68);
  EXPECT_EQ(e["type"], "3");
  EXPECT_EQ(e["id"], std::to_string(s));
  EXPECT_EQ(e["size"], "100");
  EXPECT_EQ(e["ip"], "127.0.0.1");
  EXPECT_EQ("from " + e["port"], from);
  EXPECT_FALSE(e.Has("server"));
  // The exact count makes an added or dropped key fail, even one that is not read by name here.
  EXPECT_EQ(e.values.size(), 6u);
  ASSERT_EQ(e.bytes.size(), 100u);
  EXPECT_EQ(e.bytes[99], 99);
  EXPECT_EQ(Buffer_Get(e.bufferId), nullptr);  // gone after the event
  // A further wait stays empty, so one datagram gives exactly one event.
  EXPECT_TRUE(net_test::Frames(1, 50).empty());
}

TEST_F(NetworkBuiltins, EmptyAndLargestDatagramsAreDelivered) {
  const int32_t s = int32_t(CallNum("network_create_socket_ext", {Num(1), Num(0)}));
  const int port = netos::LocalPort(Network_SocketOf(s)->m_Socket);
  const int32_t sender = int32_t(CallNum("network_create_socket", {Num(1)}));
  const int32_t big = Buffer(65000);
  // An empty datagram is still a message: the send returns 0 as a success, and the receiver gets
  // an event with size 0.
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(sender), Str("127.0.0.1"), Num(port), BufRef(big), Num(0)}), 0);
  EXPECT_EQ(CallNum("network_send_udp_raw", {Num(sender), Str("127.0.0.1"), Num(port), BufRef(big), Num(5)}), 5);
  EXPECT_EQ(CallNum("network_send_udp", {Num(sender), Str("::1"), Num(port), BufRef(big), Num(65000)}), 65012);
  const std::vector<net_test::Event> events = net_test::Frames(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["size"], "0");
  EXPECT_EQ(events[1]["size"], "5");
  EXPECT_EQ(events[2]["size"], "65000");
  EXPECT_EQ(events[2]["ip"], "::1");
}

TEST_F(NetworkBuiltins, TcpSendsAndTheirWarnings) {
  net_test::Peer peer({"tcp", "sink"});
  const int port = peer.Port();
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(port)}), 0);
  // The remote address is kept in IPv6 form, with an IPv4 peer shown as a mapped address in
  // brackets.
  EXPECT_EQ(std::string(Network_SocketOf(s)->m_IP), "[::ffff:127.0.0.1]:" + std::to_string(port));
  const int32_t buf = Buffer(4, "WXYZ");
  // Options 3 combines binary and text, and 4 is no known option; both are refused and send
  // nothing. Option 1 on a plain TCP socket reports an error too, yet its 4 bytes still go out.
  EXPECT_EQ(CallNum("network_send_raw", {Num(s), BufRef(buf), Num(4), Num(3)}), -1);
  EXPECT_EQ(CallNum("network_send_raw", {Num(s), BufRef(buf), Num(4), Num(4)}), -1);
  EXPECT_EQ(CallNum("network_send_raw", {Num(s), BufRef(buf), Num(4), Num(1)}), 4);
  ASSERT_EQ(Errors().size(), 3u);
  EXPECT_EQ(Errors()[0], "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
  EXPECT_EQ(Errors()[1], "network_send_raw() - Invalid 'options' parameter");
  EXPECT_EQ(Errors()[2], "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
  Network_SetDebug(true);
  // Cleared so that the comparison below can cover the complete output, warning and dump together.
  net_test::Captured().clear();
  const int32_t text = Buffer(20, "ABCDEFGHIJKLMNOPQRST");
  // 20 bytes of text plus the 12-byte header give 32. The dump that follows shows just the 20
  // payload bytes, 16 in the first row and 4 in the second.
  EXPECT_EQ(CallNum("network_send_packet", {Num(s), BufRef(text), Num(20)}), 32);
  EXPECT_EQ(net_test::Captured(),
            "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n"
            "WRI : 00000000 ::  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50\t A B C D E F G H I J K L M N O P\n"
            "00000010 ::  51 52 53 54\t Q R S T\n");
  // Destroyed right after the send: the data still arrives.
  CallNum("network_destroy", {Num(s)});
  const std::string got = peer.Line();
  EXPECT_EQ(got.substr(0, 4 + 16), "got 5758595a" "deadc0de");  // the packet signature, little-endian
  // 4 raw bytes and the 32-byte packet make 36, so the line has 4 + 72 = 76 characters. Bytes from
  // either refused send would make it longer.
  EXPECT_EQ(got.size(), 4 + (4 + 32) * 2u);
}

TEST_F(NetworkBuiltins, SendsToAClosedPeerFailQuietly) {
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  {
    net_test::Peer peer({"tcp", "sink"});
    // The peer goes out of scope right after connecting, which leaves the socket connected to a
    // program that is gone.
    ASSERT_EQ(CallNum("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(peer.Port())}), 0);
  }
  const int32_t buf = Buffer(1000);
  double last = 0;
  // TCP may accept the first writes after the other end has closed and report the broken
  // connection on a later one, so the loop allows up to 50 sends and stops at the first negative
  // result.
  for (int i = 0; i < 50 && last >= 0; ++i) last = CallNum("network_send_raw", {Num(s), BufRef(buf), Num(1000)});
  EXPECT_EQ(last, -1);  // and no SIGPIPE
}

}  // namespace
