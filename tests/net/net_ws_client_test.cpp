// The game's WebSocket client against Python servers on 127.0.0.1: a websockets echo server (plain
// and TLS with a CA made for the test) and scripted servers for refusals, fragments, pings, closes
// and protocol faults.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "net_fixture.h"
#include "peer.h"
#include "net/ws_client.h"
#include "net/ws_frame.h"
#include "support/tls_files.h"

namespace {

using net_test::Captured;
using net_test::Num;
using net_test::Str;

// Drives the client mostly through the script-level network_* calls, with a Peer process as the
// server. A test starts a peer, builds the URL from the port it prints, connects a socket, and
// then checks three things against each other: the events Frames hands back, the text the client
// printed, and the lines the peer reports having seen. The last two tests go below that level,
// feeding raw bytes to a client over a socket pair and calling the frame masking routines
// directly.
std::string Url(const char* scheme, int port, const char* path = "/") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
}

class WsClient : public net_test::NetTest {
 protected:
  // Kind 6 is used here for plain WebSockets and kind 7 for secure ones.
  int32_t Socket(int kind) { return int32_t(CallNum("network_create_socket", {Num(kind)})); }
  // The length sent is text.size(), so no terminating zero goes out. Options 2 sends a text
  // message and 1 a binary one, the same numbers that events report as message_type.
  double SendText(int32_t s, const std::string& text, int options = 2) {
    const int32_t b = Buffer(int32_t(text.size()), text.c_str());
    return CallNum("network_send_raw", {Num(s), net_test::BufRef(b), Num(double(text.size())), Num(options)});
  }
  // The async connect's one result event.
  std::string ConnectResult(int32_t s, const std::string& url) {
    EXPECT_EQ(CallNum("network_connect_raw_async", {Num(s), Str(url.c_str()), Num(0)}), s);
    const auto ev = net_test::Frames(1, 8000);
    // ASSERT macros need a void function, so a marker is returned instead; it equals neither "0"
    // nor "1", and the caller's comparison fails visibly.
    if (ev.size() != 1u) return "<no event>";
    EXPECT_EQ(ev[0]["type"], "4");
    return ev[0]["succeeded"];
  }
  std::string Id(int32_t s) const { return "Socket(" + std::to_string(s) + ")"; }
};

TEST_F(WsClient, EchoesTextAndBinaryMessages) {
  net_test::Peer peer({"ws", "echo"});
  // Port consumes the peer's first output line, so it has to be called once and before any Line
  // call. It gives -1 when nothing arrives within the limit.
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  const int32_t s = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw_async", {Num(s), Str(Url("ws", port).c_str()), Num(0)}), s);
  auto ev = net_test::Frames(1, 8000);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "4");
  EXPECT_EQ(ev[0]["succeeded"], "1");
  EXPECT_TRUE(Printed(Id(s) + ": WebSocket connection established\n")) << Captured();
  EXPECT_EQ(peer.Line(), "agent Loomcraft");
  EXPECT_EQ(peer.Line(), "protocol <none>");

  // Two sends in one frame leave in order with their own types; the server only answers masked
  // frames.
  EXPECT_EQ(SendText(s, "hello"), 5);
  EXPECT_EQ(SendText(s, "bin", 1), 3);
  ev = net_test::Frames(2, 8000);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["type"], "3");
  EXPECT_EQ(ev[0]["message_type"], "2");
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "hello");
  EXPECT_EQ(ev[1]["message_type"], "1");
  EXPECT_EQ(std::string(ev[1].bytes.begin(), ev[1].bytes.end()), "bin");
  EXPECT_EQ(peer.Line(), "got text 5");
  EXPECT_EQ(peer.Line(), "got binary 3");

  // A 1 MB message comes back as one event.
  const int32_t big = Buffer(1 << 20);
  EXPECT_EQ(CallNum("network_send_raw", {Num(s), net_test::BufRef(big), Num(1 << 20), Num(1)}), 1 << 20);
  ev = net_test::Frames(1, 8000);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["size"], std::to_string(1 << 20));
  EXPECT_EQ(ev[0]["message_type"], "1");
  ASSERT_GE(ev[0].bytes.size(), size_t(1 << 20));
  // The pattern expected is the low byte of the index: 1000 & 0xFF is 232. The size assertion
  // above keeps this index in range.
  EXPECT_EQ(ev[0].bytes[1000], uint8_t(1000 & 0xFF));

  // The server closes: the loss is reported with the host, later sends refused.
  SendText(s, "close");
  // The events are not needed; the call gives the client time to notice the close, which has to
  // happen before the loss is printed and before the next send can be refused.
  net_test::Frames(1, 1000);
  EXPECT_TRUE(Printed(Id(s) + " - Lost connection to 127.0.0.1\n")) << Captured();
  EXPECT_EQ(SendText(s, "after"), -1);
  EXPECT_TRUE(Printed("Attempted to send packet on closed WebSocket\n"));

  // A synchronous connect answers 0.
  net_test::Peer second({"ws", "echo"});
  const int32_t t = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(t), Str(Url("ws", second.Port()).c_str()), Num(0)}), 0);
}

TEST_F(WsClient, SubprotocolHeader) {
  struct Case {
    const char* protocol;  // null: not configured
    const char* seen;
  } cases[] = {{"chat", "protocol chat"}, {"", "protocol "}, {nullptr, "protocol <none>"}};
  for (const Case& c : cases) {
    net_test::Peer peer({"ws", "echo"});
    const int32_t s = Socket(6);
    // Empty and null are different cases: "" is configured and the server reports a protocol with
    // nothing in it, while null skips the call and the server reports none at all.
    if (c.protocol != nullptr) CallNum("network_set_config", {Num(5), Num(s), Str(c.protocol)});
    // Building the URL reads the port line, which leaves the agent line as the next one for Line.
    EXPECT_EQ(ConnectResult(s, Url("ws", peer.Port())), "1");
    EXPECT_EQ(peer.Line(), "agent Loomcraft");
    EXPECT_EQ(peer.Line(), c.seen);
  }
  // A subprotocol that would break the header line is refused before anything is sent.
  const int32_t s = Socket(6);
  // The carriage return and line feed would end the header early and turn the rest of the value
  // into a header of its own.
  CallNum("network_set_config", {Num(5), Num(s), Str("a\r\nX-Evil: 1")});
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:9/"), Num(0)}), -1);
}

TEST_F(WsClient, RefusedUpgradesPrintTheBodyLineByLine) {
  struct Case {
    const char* mode;
    std::vector<std::string> lines;
    uint32_t status;
  } cases[] = {
      {"refuse", {"a", "b"}, 403},
      {"refuse-chunked", {"a", "b"}, 403},
      {"refuse-empty", {}, 403},
      {"refuse-blank", {"a", "", "b"}, 500},
  };
  for (const Case& c : cases) {
    // Output accumulates across cases, so it is emptied to keep the search below from finding an
    // earlier refusal.
    Captured().clear();
    net_test::Peer peer({"wsraw", c.mode});
    const int32_t s = Socket(6);
    EXPECT_EQ(ConnectResult(s, Url("ws", peer.Port())), "0") << c.mode;
    std::string expected = Id(s) + ": Bad HTTP response code from server (" + std::to_string(c.status) + ")\n";
    // Every body line gets its own socket prefix, blank ones too: "a", "", "b" gives three lines,
    // the middle one ending right after the colon and space.
    for (const std::string& l : c.lines) expected += Id(s) + ": " + l + "\n";
    const size_t at = Captured().find(Id(s) + ": Bad HTTP");
    ASSERT_NE(at, std::string::npos) << c.mode << Captured();
    EXPECT_EQ(Captured().substr(at, expected.size()), expected) << c.mode;
    // Nothing after the body's pieces.
    EXPECT_EQ(Captured().find(Id(s) + ": ", at + expected.size()), std::string::npos) << c.mode << Captured();
  }
}

TEST_F(WsClient, FragmentsPingsAndTheServersClose) {
  net_test::Peer peer({"wsraw", "frames"});
  const int32_t s = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str(Url("ws", peer.Port()).c_str()), Num(0)}), 0);
  auto ev = net_test::Frames(2, 8000);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "hello");
  EXPECT_EQ(ev[0]["message_type"], "2");
  EXPECT_EQ(ev[1]["message_type"], "1");
  EXPECT_EQ(ev[1]["size"], "10000");
  // 9999 % 251 is 210. The period of 251 does not divide any power of two, so a block put back at
  // the wrong power-of-two distance would show up as a wrong byte.
  EXPECT_EQ(ev[1].bytes[9999], uint8_t(9999 % 251));
  EXPECT_EQ(peer.Line(), "pong ok");
  EXPECT_EQ(SendText(s, "bye"), 3);
  // The script's text option 2 becomes opcode 1 on the wire, and the protocol requires client
  // frames to be masked.
  EXPECT_EQ(peer.Line(), "client masked=1 opcode=1 payload=bye");
  net_test::Frames(1, 1500);
  EXPECT_TRUE(Printed(Id(s) + " - Lost connection to 127.0.0.1\n")) << Captured();
  EXPECT_EQ(SendText(s, "x"), -1);
}

TEST_F(WsClient, ProtocolFaultsFailCleanly) {
  // A wrong accept value: the upgrade fails.
  {
    // Each peer lives in its own block, so its destructor ends the process before the next fault
    // is tried.
    net_test::Peer peer({"wsraw", "bad-accept"});
    const int32_t s = Socket(6);
    EXPECT_EQ(ConnectResult(s, Url("ws", peer.Port())), "0");
    // Only the fixed part of the message is matched, which leaves the error code open.
    EXPECT_TRUE(Printed(Id(s) + ": WebSocket upgrade failed (error code ")) << Captured();
  }
  // A masked frame from the server ends the connection.
  {
    net_test::Peer peer({"wsraw", "masked"});
    const int32_t s = Socket(6);
    EXPECT_EQ(ConnectResult(s, Url("ws", peer.Port())), "1");
    // The upgrade itself succeeded, so the fault must show as a loss with no data event: the
    // protocol forbids masked frames from a server.
    EXPECT_TRUE(net_test::Frames(1, 500).empty());
    EXPECT_TRUE(Printed(Id(s) + " - Lost connection to 127.0.0.1\n")) << Captured();
  }
  // A server that never answers: sends before the handshake are refused with nothing queued,
  // and the connect times out.
  {
    net_test::Peer peer({"wsraw", "silent"});
    const int port = peer.Port();
    // The limit of 1000 lets the connect give up well within the 8000 that Frames is given to wait
    // for the result.
    CallNum("network_set_config", {Num(0), Num(1000)});
    const int32_t s = Socket(6);
    EXPECT_EQ(CallNum("network_connect_raw_async", {Num(s), Str(Url("ws", port).c_str()), Num(0)}), s);
    EXPECT_EQ(SendText(s, "early"), -1);
    const auto ev = net_test::Frames(1, 8000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["succeeded"], "0");
    EXPECT_TRUE(Printed(Id(s) + ": WebSocket connection timed out (start=")) << Captured();
  }
  {
    net_test::Peer peer({"wsraw", "silent"});
    const int port = peer.Port();
    CallNum("network_set_config", {Num(0), Num(1000)});
    // The asynchronous case above printed a timeout message, which would otherwise be found by the
    // check that the synchronous connect prints none.
    Captured().clear();
    const int32_t s = Socket(6);
    EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str(Url("ws", port).c_str()), Num(0)}), -1);
    EXPECT_FALSE(Printed("timed out")) << Captured();
  }
  // Nobody listening.
  const int32_t s = Socket(6);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:1/"), Num(0)}), -1);
  // 10061 is the Winsock number for a refused connection; the script sees that numbering and not
  // the platform's own errno.
  EXPECT_TRUE(Printed(Id(s) + ": WebSocket connection failed (error code 10061)\n")) << Captured();
}

TEST_F(WsClient, SecureSocketsCheckTheCertificate) {
  testsupport::TlsFiles tls;
  ASSERT_TRUE(tls.ok());
  // OpenSSL takes its default trusted certificates from this variable. It is process-wide, so it
  // is set before the connects that depend on it and removed at the end of the test.
  setenv("SSL_CERT_FILE", tls.Path("ca.pem").c_str(), 1);
  {
    net_test::Peer peer({"ws", "echo", tls.Path("good.pem"), tls.Path("good.key")});
    const int32_t s = Socket(7);
    // An insecure URL on a wss socket is upgraded and speaks TLS on the given port.
    EXPECT_EQ(ConnectResult(s, Url("ws", peer.Port())), "1") << Captured();
    EXPECT_EQ(SendText(s, "secret"), 6);
    const auto ev = net_test::Frames(1, 8000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "secret");
  }
  {
    // The trusted CA file is unchanged here; only the server's certificate and key differ, so the
    // failure comes from the certificate presented.
    net_test::Peer peer({"ws", "echo", tls.Path("wronghost.pem"), tls.Path("wronghost.key")});
    EXPECT_EQ(ConnectResult(Socket(7), Url("wss", peer.Port())), "0");
  }
  // Now the reverse: the server uses the good pair again and only the trust file changes. Both the
  // asynchronous and the synchronous connect must refuse it.
  setenv("SSL_CERT_FILE", tls.Path("other.pem").c_str(), 1);
  {
    net_test::Peer peer({"ws", "echo", tls.Path("good.pem"), tls.Path("good.key")});
    EXPECT_EQ(ConnectResult(Socket(7), Url("wss", peer.Port())), "0");
    net_test::Peer second({"ws", "echo", tls.Path("good.pem"), tls.Path("good.key")});
    EXPECT_EQ(CallNum("network_connect_raw", {Num(Socket(7)), Str(Url("wss", second.Port()).c_str()), Num(0)}), -1);
  }
  unsetenv("SSL_CERT_FILE");
}

TEST_F(WsClient, ReachesTheRunnersOwnWebSocketServer) {
  // A non-raw client and a non-raw server in one process: the engine handshake over messages.
  const int32_t server = int32_t(CallNum("network_create_server", {Num(6), Num(0), Num(4)}));
  ASSERT_GE(server, 0);
  // The server was created with port 0, which lets the system choose, so the real port is read
  // back from its socket.
  const int32_t port = netos::LocalPort(Network_SocketOf(server)->m_Socket);
  const int32_t s = Socket(6);
  EXPECT_EQ(CallNum("network_connect", {Num(s), Str(Url("ws", port).c_str()), Num(0)}), 0) << Captured();
  EXPECT_TRUE(Printed("Handshake completed.\n")) << Captured();
  const int32_t b = Buffer(4, "ping");
  EXPECT_EQ(CallNum("network_send_packet", {Num(s), net_test::BufRef(b), Num(4)}), 4);
  bool arrived = false;
  for (const auto& e : net_test::Frames(2, 3000)) {
    // Client and server share one event stream. Only a data event (type 3) on a socket other than
    // the client's own shows that the packet reached the server side.
    if (e["type"] == "3" && e["socket"] != std::to_string(s)) {
      arrived = std::string(e.bytes.begin(), e.bytes.begin() + 4) == "ping";
      EXPECT_EQ(e["message_type"], "1");
    }
  }
  EXPECT_TRUE(arrived) << Captured();
}

// Arbitrary server bytes at the upgrade and after it end in a failure or a loss, never a crash.
TEST(WsClientBytes, HostileServerBytesFailCleanly) {
  const std::string kOk = "HTTP/1.1 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  const std::string cases[] = {
      "HTTP/1.1 101 X\r\n" + std::string(9000, 'h'),
      "HTTP/1.1 403 X\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "HTTP/1.1 403 X\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n",
      "HTTP/1.1 403 X\r\nContent-Length: 99999999999999999999999\r\n\r\n",
      "garbage\r\n\r\n",
      std::string("\x82\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 10),
  };
  for (const std::string& bytes : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Only the last case starts with 0x82, a final binary frame, so only it skips the upgrade. Its
    // second byte 0xff sets the mask bit and length code 127, and the eight bytes after it declare
    // a length of 0x7fffffffffffffff.
    const bool upgraded = bytes[0] == '\x82';
    auto c = wsclient::Client::AdoptForTest(wsclient::Target{}, pair[0], upgraded);
    ASSERT_EQ(::send(pair[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    // Ending the write side makes the client read end-of-stream after these bytes, so an
    // incomplete reply cannot leave it waiting for more.
    shutdown(pair[1], SHUT_WR);
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool text = false;
    // Poll answers 0 while the upgrade is undecided. The loop is bounded at 100 waits of 10 ms, so
    // a client that never decides fails the check below and does not hang the test.
    for (int i = 0; i < 100 && c->Poll() == 0; ++i) c->WaitForConnection(10);
    // An upgraded client may still be open at this point, but it must not deliver a message. The
    // call also lets it process the bytes, after which IsClosed can hold.
    if (c->Poll() == 1) {
      EXPECT_FALSE(c->Receive(&data, &length, &text));
    }
    EXPECT_TRUE(c->Poll() == 2 || c->IsClosed()) << bytes.substr(0, 40);
    close(pair[1]);
  }
}

// The wide masking loops against the byte-at-a-time rule, over every tail length and key phase,
// in place and into another buffer.
TEST(WsFrameBytes, MaskingMatchesTheBytewiseRule) {
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  // The lengths sit on and beside 16 and 64, where a block loop hands over to its tail; 130 is two
  // blocks of 64 and two bytes.
  for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(63), size_t(64),
                        size_t(65), size_t(130), size_t(1000)}) {
    std::vector<uint8_t> src(length);
    for (size_t i = 0; i < length; ++i) src[i] = uint8_t(i * 7 + 3);
    // One spare byte of 0xEE follows the output, so a block write running past the end changes it.
    std::vector<uint8_t> out(length + 1, 0xEE);
    wsframe::MaskCopy(out.data(), src.data(), length, key);
    for (size_t i = 0; i < length; ++i) ASSERT_EQ(out[i], uint8_t(src[i] ^ key[i & 3])) << length << " " << i;
    EXPECT_EQ(out[length], 0xEE) << "wrote past the end, length " << length;
    for (size_t offset = 0; offset < 4; ++offset) {
      std::vector<uint8_t> in = src;
      // The offset says where in the key the first byte falls: with 3, the first byte uses key[3]
      // (0x3d) and the second wraps to key[0] (0x37). Unmask works in place, so each phase starts
      // from a fresh copy.
      wsframe::Unmask(in.data(), length, key, offset);
      for (size_t i = 0; i < length; ++i)
        ASSERT_EQ(in[i], uint8_t(src[i] ^ key[(offset + i) & 3])) << length << " " << offset << " " << i;
    }
  }
}

}  // namespace
