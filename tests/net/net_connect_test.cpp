// Connects, asynchronous connect results and the client side of the handshake against Python
// servers on 127.0.0.1; WebSocket connects through a test client.
#include <chrono>
#include <cstdio>

#include "net/net_protocol.h"
#include "net_fixture.h"
#include "peer.h"

namespace {

using net_test::Captured;
using net_test::Num;
using net_test::Str;

using Connects = net_test::NetTest;

std::string Hex(uint32_t w) {
  char buf[16];
  // Pads to eight digits, so 0x1234 becomes "0x00001234". With the terminator that takes 11 of the
  // 16 bytes.
  std::snprintf(buf, sizeof(buf), "0x%08x", w);
  return buf;
}

// Builds the peer's command line for a server that plays its side of the handshake. Overriding
// hello2 changes just the last word, so a test can get through step 1 and fail in step 2.
std::vector<std::string> GreetArgs(const std::string& greeting, uint32_t hello2 = net::kHelloWord2) {
  return {"tcp", "greet", greeting, Hex(net::kReplyWordA), Hex(net::kReplyWordB), Hex(net::kHelloWord1), Hex(hello2)};
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
  // Binding to port 0 reserves a free port whose number can be read. The handle never listens and
  // is closed again, so a connect to that port is refused.
  const netos::Handle h = netos::Open(netos::Type::Stream);
  netos::Bind(h, netos::AnyAddress(0));
  const int port = netos::LocalPort(h);
  netos::Close(h);
  return port;
}

TEST_F(Connects, RawConnectsAnswerAtOnce) {
  net_test::Peer peer({"tcp", "silent"});
  const int listening = peer.Port();
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(listening)}), 0);
  // Connected already.
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(listening)}), -1);
  // The second connect fails with 10056 because the socket is in use, unlike the 10061 of the
  // refused connect below.
  EXPECT_TRUE(Printed("Socket(" + std::to_string(s) + "): Connection to 127.0.0.1 failed (10056)\n")) << Captured();
  const int32_t t = int32_t(CallNum("network_create_socket", {Num(0)}));
  const int port = ClosedPort();
  EXPECT_EQ(CallNum("network_connect_raw", {Num(t), Str("127.0.0.1"), Num(port)}), -1);
  EXPECT_TRUE(Printed("Socket(" + std::to_string(t) + "): Connection to 127.0.0.1 failed (10061)\n")) << Captured();
  EXPECT_EQ(Network_SocketOf(t)->m_Socket, netos::kNoHandle);  // the id stays, ready again
}

TEST_F(Connects, AsyncConnectToAClosedPortPostsOneFailure) {
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  // An asynchronous connect returns the socket id, not 0, even when it is going to fail. The
  // outcome arrives later as an event, which carries the id under both "socket" and "id".
  EXPECT_EQ(CallNum("network_connect_async", {Num(s), Str("127.0.0.1"), Num(ClosedPort())}), s);
  const std::vector<net_test::Event> events = net_test::Frames(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "4");
  EXPECT_EQ(events[0]["socket"], std::to_string(s));
  EXPECT_EQ(events[0]["id"], std::to_string(s));
  EXPECT_EQ(events[0]["succeeded"], "0");
  EXPECT_TRUE(Printed("): Connection failed (10061)\n")) << Captured();
  // Running on for a while shows that the failure is not posted a second time.
  EXPECT_TRUE(net_test::Frames(1, 100).empty());
}

TEST_F(Connects, RawAsyncConnectSucceedsWithoutAHandshake) {
  net_test::Peer peer({"tcp", "silent"});
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  EXPECT_EQ(CallNum("network_connect_raw_async", {Num(s), Str("127.0.0.1"), Num(peer.Port())}), s);
  const std::vector<net_test::Event> events = net_test::Frames(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["succeeded"], "1");
  // rfind with position 0 tests for a prefix; the port after the colon changes from run to run.
  EXPECT_EQ(events[0]["ip"].rfind("[::ffff:127.0.0.1]:", 0), 0u);
  // The peer never speaks, so an attempted handshake could not have succeeded. The missing
  // messages confirm that none was started.
  EXPECT_FALSE(Printed("LCS handshake"));
  EXPECT_FALSE(Printed("Handshake"));
}

TEST_F(Connects, SilentServerTimesTheHandshakeOut) {
  net_test::Peer peer({"tcp", "silent"});
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  // Shortens the connect time-out to 1000 ms and has to come before the connect. The 4000 passed
  // to Frames below leaves room for it to expire.
  EXPECT_EQ(CallNum("network_set_config", {Num(0), Num(1000)}), 0);
  // Taken before the connect, so the measured time covers the whole wait and cannot fall short of
  // the time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CallNum("network_connect_async", {Num(s), Str("127.0.0.1"), Num(peer.Port())}), s);
  const std::vector<net_test::Event> events = net_test::Frames(1, 4000);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["succeeded"], "0");
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  const std::string id = std::to_string(s);
  // The text is matched only up to the time value, which differs on each run.
  EXPECT_TRUE(Printed("Starting LCS handshake for socket(" + id + ") at t=")) << Captured();
  EXPECT_TRUE(Printed("Socket(" + id + "): Handshake step 1 timed out (start=")) << Captured();
}

TEST_F(Connects, GreetingWithOneLetterChangedFails) {
  // The handshake words are the usual ones, so the greeting text alone is to blame. The mismatch
  // is reported as a format error, not left to run into the time-out.
  net_test::Peer peer(GreetArgs("LC:Corvix-Connecx"));
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  EXPECT_EQ(CallNum("network_connect_async", {Num(s), Str("127.0.0.1"), Num(peer.Port())}), s);
  const std::vector<net_test::Event> events = net_test::Frames(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["succeeded"], "0");
  EXPECT_TRUE(Printed("Socket(" + std::to_string(s) + "): Handshake step 1 failed (format mismatch).\n"));
}

TEST_F(Connects, HandshakeWithThePublishedWordsCompletes) {
  for (bool async : {true, false}) {
    SCOPED_TRACE(async ? "async" : "sync");
    // The socket is destroyed at the end of each pass and its id can be handed out again, so
    // without clearing, the second pass could match messages printed by the first.
    Captured().clear();
    net_test::Peer peer(GreetArgs(net::kGreeting));
    const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
    const std::string id = std::to_string(s);
    if (async) {
      EXPECT_EQ(CallNum("network_connect_async", {Num(s), Str("127.0.0.1"), Num(peer.Port())}), s);
      const std::vector<net_test::Event> events = net_test::Frames(1);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]["succeeded"], "1");
    } else {
      // The synchronous call returns 0 after the handshake has finished, so there is no event to
      // wait for.
      EXPECT_EQ(CallNum("network_connect", {Num(s), Str("127.0.0.1"), Num(peer.Port())}), 0);
      EXPECT_TRUE(Printed("Socket(" + id + "): Synchronous connection completed\n"));
    }
    // The peer checks the reply words itself, which proves that the client sent the right ones and
    // did not just report success.
    EXPECT_EQ(peer.Line(), "reply ok");
    EXPECT_TRUE(Printed("Socket(" + id + "): Handshake step 1 completed.\n")) << Captured();
    EXPECT_TRUE(Printed("ProcessLCSHandshakeData2 returning true " + id + "\n"));
    EXPECT_TRUE(Printed("Socket(" + id + "): Handshake completed.\n"));
    CallNum("network_destroy", {Num(s)});
  }
}

TEST_F(Connects, WrongHelloFailsStepTwo) {
  // The greeting is correct, so step 1 passes and the wrong second hello word is met in step 2.
  net_test::Peer peer(GreetArgs(net::kGreeting, 0x1234));
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
  EXPECT_EQ(CallNum("network_connect", {Num(s), Str("127.0.0.1"), Num(peer.Port())}), -1);
  EXPECT_TRUE(Printed("Socket(" + std::to_string(s) + "): Handshake step 2 failed (format mismatch).\n")) << Captured();
  // A failed handshake also closes the OS socket, although TCP itself had connected. The id
  // remains in the table.
  EXPECT_EQ(Network_SocketOf(s)->m_Socket, netos::kNoHandle);
}

// ---- WebSocket connects through a test client

struct Made {
  int count = 0;
  int32_t socketId = -1;
  net::WebSocketUrl url;
  std::string protocol;
};
// The factory is a plain function and cannot carry test state, so it leaves its arguments in this
// one shared record for the test to read.
Made& LastMade() {
  static Made m;
  return m;
}

// Stands in for a client that is connected at once, accepts whatever is sent and never receives or
// closes. Connects through it succeed without any network traffic.
class FakeClient final : public net::WebSocketClient {
 public:
  int32_t Poll() override { return 1; }
  int32_t WaitForConnection(int32_t) override { return 1; }
  bool Send(const uint8_t*, size_t, bool) override { return true; }
  bool Receive(const uint8_t**, size_t*, bool*) override { return false; }
  bool IsClosed() override { return false; }
};

std::unique_ptr<net::WebSocketClient> MakeFake(int32_t id, const net::WebSocketUrl& url, const char* protocol) {
  Made& m = LastMade();
  ++m.count;
  m.socketId = id;
  m.url = url;
  // The protocol pointer may be null, and constructing a std::string from null is undefined.
  m.protocol = protocol ? protocol : "";
  return std::make_unique<FakeClient>();
}

class WebSocketConnects : public net_test::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The record is static and outlives a test, so counts and URLs from an earlier test have to be
    // wiped.
    LastMade() = Made{};
    net::Network_SetWebSocketClientFactory(MakeFake);
  }
  void TearDown() override {
    // Takes the fake out again, so that later tests in the same process do not connect through it.
    net::Network_SetWebSocketClientFactory(nullptr);
    NetTest::TearDown();
  }
};

TEST_F(WebSocketConnects, BadUrlKeepsTheOldOne) {
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(6)}));
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://first:81/a"), Num(0)}), 0);
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("tcp://x"), Num(0)}), -1);
  EXPECT_TRUE(Printed("Unable to parse WebSocket URL 'tcp://x'\n"));
  ASSERT_NE(Network_SocketOf(s)->m_pUrl, nullptr);
  EXPECT_EQ(Network_SocketOf(s)->m_pUrl->ToString(), "ws://first:81/a");
  // The count is still 1: parsing fails before the factory is asked for a client, which is also
  // why the stored URL is left alone.
  EXPECT_EQ(LastMade().count, 1);
}

TEST_F(WebSocketConnects, SecureSocketUpgradesAnInsecureUrl) {
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(7)}));
  // Option 5 sets the protocol name for one socket. It is handed to the factory when the client is
  // made, so it must be set before connecting.
  CallNum("network_set_config", {Num(5), Num(s), Str("chat")});
  EXPECT_EQ(CallNum("network_connect_raw_async", {Num(s), Str("ws://127.0.0.1"), Num(0)}), s);
  EXPECT_TRUE(Printed("Socket type is eSocketType_wss, but URL (ws://127.0.0.1) is insecure - upgrading to wss://\n"));
  EXPECT_EQ(LastMade().url.secure, 1u);
  // The URL names no port, so the default is chosen after the upgrade to wss and comes out as 443.
  EXPECT_EQ(LastMade().url.port, 443);
  EXPECT_EQ(LastMade().protocol, "chat");
  EXPECT_EQ(LastMade().socketId, s);
  const std::vector<net_test::Event> events = net_test::Frames(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["succeeded"], "1");
  // A port argument replaces the URL's.
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://h:8080"), Num(9000)}), 0);
  EXPECT_EQ(LastMade().url.port, 9000);
  EXPECT_EQ(LastMade().url.secure, 1u);
}

TEST_F(WebSocketConnects, TheBuiltInClientReportsARefusedConnect) {
  // Undoes what SetUp installed; with a null factory the connects go through the built-in client
  // and a real TCP connection.
  net::Network_SetWebSocketClientFactory(nullptr);
  const int32_t s = int32_t(CallNum("network_create_socket", {Num(6)}));
  // The test relies on nothing listening on port 1. The synchronous call returns the failure
  // directly, while the asynchronous one on the same socket returns the id and reports it in an
  // event.
  EXPECT_EQ(CallNum("network_connect_raw", {Num(s), Str("ws://127.0.0.1:1/"), Num(0)}), -1);
  EXPECT_EQ(CallNum("network_connect_async", {Num(s), Str("ws://127.0.0.1:1/"), Num(0)}), s);
  const std::vector<net_test::Event> events = net_test::Frames(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["succeeded"], "0");
}

}  // namespace
