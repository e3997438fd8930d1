// Socket servers against plain client sockets on 127.0.0.1: accepting and refusing, the server
// side of the handshake, datagram servers, the WebSocket upgrade and frames, the debugger link.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <cstring>

#include "net/debugger_link.h"
#include "net/net_protocol.h"
#include "net_fixture.h"

namespace {

using net_test::Event;
using net_test::Num;
using net_test::Str;

void PutWord(std::string* s, uint32_t w) {
  for (int b = 0; b < 4; ++b) s->push_back(char(w >> (8 * b)));
}
std::string Packet(const std::string& payload) {
  std::string s;
  PutWord(&s, net::kPacketSignature);
  PutWord(&s, 12);
  PutWord(&s, uint32_t(payload.size()));
  return s + payload;
}
std::string Reply(uint32_t wordB = net::kReplyWordB) {
  std::string s;
  PutWord(&s, net::kReplyWordA);
  PutWord(&s, wordB);
  PutWord(&s, 16);
  PutWord(&s, 0);
  return s;
}

// A client socket on 127.0.0.1 that the test drives by hand.
class Client {
 public:
  explicit Client(int port, int type = SOCK_STREAM) {
    fd_ = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~Client() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Send(const std::string& s) { ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  int LocalPort() const {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
  // Reads exactly n bytes while running frames; fewer when the peer closed or time ran out.
  std::string Read(size_t n, int limitMs = 3000) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      Network_ProcessSockets();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 2) <= 0) continue;
      char buf[65536];
      const ssize_t r = recv(fd_, buf, std::min(sizeof(buf), n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, size_t(r));
    }
    return out;
  }
  // True when the server closed the connection (after whatever it sent).
  bool ClosedByPeer(int limitMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
      Network_ProcessSockets();
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 2) <= 0) continue;
      char c;
      const ssize_t r = recv(fd_, &c, 1, 0);
      if (r <= 0) return true;
    }
    return false;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class Servers : public net_test::NetTest {
 protected:
  int32_t Server(const char* builtin, int kind, int limit) {
    const int32_t id = int32_t(CallNum(builtin, {Num(kind), Num(0), Num(limit)}));
    EXPECT_GE(id, 0);
    port_ = Network_SocketOf(id)->m_Port;
    return id;
  }
  // Frames for a while, collecting whatever events come.
  static std::vector<Event> Settle(int ms = 150) { return net_test::Frames(1000, ms); }
  int port_ = 0;
};

TEST_F(Servers, RawTcpConnectDataDisconnectAndRefusal) {
  const int32_t server = Server("network_create_server_raw", 0, 2);
  Client a(port_);
  auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "1");
  EXPECT_EQ(ev[0]["id"], std::to_string(server));
  EXPECT_EQ(ev[0]["port"], std::to_string(port_));
  EXPECT_EQ(ev[0]["other_port"], std::to_string(a.LocalPort()));
  EXPECT_EQ(ev[0]["ip"], "127.0.0.1");
  const std::string socket = ev[0]["socket"];
  EXPECT_TRUE(Printed("Client(" + socket + ") Connected: 127.0.0.1\n"));

  a.Send("hello");
  ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "3");
  EXPECT_EQ(ev[0]["id"], socket);
  EXPECT_EQ(ev[0]["server"], std::to_string(server));
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "hello");

  Client b(port_);
  EXPECT_EQ(net_test::Frames(1).size(), 1u);
  Client c(port_);
  EXPECT_EQ(c.Read(6), "LC:BYE");
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_TRUE(Printed("Client Refused: 127.0.0.1\n"));
  EXPECT_TRUE(Settle().empty());

  a.Close();
  ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "2");
  EXPECT_EQ(ev[0]["socket"], socket);
  EXPECT_TRUE(Printed("Client(" + socket + ") Disconnected: 127.0.0.1\n"));
  // The freed place takes a new client.
  Client d(port_);
  EXPECT_EQ(net_test::Frames(1).size(), 1u);
}

TEST_F(Servers, NonRawHandshakeOnTheServerSide) {
  Server("network_create_server", 0, 4);
  {
    Client wrong(port_);
    EXPECT_EQ(wrong.Read(18), std::string(net::kGreeting, 18));
    const std::string reply = Reply(0x12345678);
    wrong.Send(reply.substr(0, 15));
    EXPECT_TRUE(Settle().empty());
    EXPECT_FALSE(Printed("ERROR: login failed\n"));
    wrong.Send(reply.substr(15));
    EXPECT_TRUE(wrong.ClosedByPeer());
    EXPECT_TRUE(Printed("ERROR: login failed\n"));
  }
  {
    Client early(port_);
    EXPECT_EQ(early.Read(18).size(), 18u);
    early.Close();
  }
  EXPECT_TRUE(Settle().empty());

  Client good(port_);
  EXPECT_EQ(good.Read(18).size(), 18u);
  good.Send(Reply());
  std::string hello;
  PutWord(&hello, net::kHelloWord1);
  PutWord(&hello, net::kHelloWord2);
  PutWord(&hello, 12);
  EXPECT_EQ(good.Read(12), hello);
  auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "1");

  // Two packets in one write, then one packet in two writes.
  good.Send(Packet("one") + Packet("two"));
  ev = net_test::Frames(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "one");
  EXPECT_EQ(std::string(ev[1].bytes.begin(), ev[1].bytes.end()), "two");
  const std::string p = Packet("split packet");
  good.Send(p.substr(0, 8));
  EXPECT_TRUE(Settle().empty());
  good.Send(p.substr(8));
  ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "split packet");

  good.Send("garbage that is not a packet");
  Settle();
  EXPECT_TRUE(Printed("WARNING: Discarding malformed data on socket"));
  good.Close();
  ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "2");
}

// Our own client in another process: handshake, a packet each way, and a killed client is lost
// exactly once.
TEST_F(Servers, OwnClientInAChildProcessAndItsDeath) {
  const int32_t server = Server("network_create_server", 0, 4);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The parent serves; this side blocks in the connect's handshake. The forked copy of the
    // server goes first, or this process could accept its own connection.
    CallNum("network_destroy", {Num(server)});
    g_NetworkConnectTimeout = 5000;
    const int32_t s = int32_t(CallNum("network_create_socket", {Num(0)}));
    if (CallNum("network_connect", {Num(s), Str("127.0.0.1"), Num(port_)}) != 0) _exit(10);
    const int32_t buf = Buffer(4, "ping");
    if (CallNum("network_send_packet", {Num(s), net_test::BufRef(buf), Num(4)}) < 0) _exit(11);
    // Wait for the server's packet, then hang until killed.
    const auto ev = net_test::Frames(1, 5000);
    if (ev.size() != 1 || std::string(ev[0].bytes.begin(), ev[0].bytes.end()) != "pong") _exit(12);
    for (int i = 0; i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _exit(13);
  }
  auto ev = net_test::Frames(2);
  if (ev.size() != 2u) {
    int status = 0;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << ev.size() << " events; child " << (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : "killed")
           << " (10 connect, 11 send, 12 no packet from the server)";
  }
  EXPECT_EQ(ev[0]["type"], "1");
  EXPECT_EQ(ev[1]["type"], "3");
  EXPECT_EQ(std::string(ev[1].bytes.begin(), ev[1].bytes.end()), "ping");
  const int32_t buf = Buffer(4, "pong");
  const double client = std::stod(ev[0]["socket"]);
  // The count includes the 12-byte header.
  EXPECT_EQ(CallNum("network_send_packet", {Num(client), net_test::BufRef(buf), Num(4)}), 16);
  // Give the child time to read it, then kill it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status)
                                   << " (10 connect, 11 send, 12 no packet from the server)";
  ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "2");
  EXPECT_TRUE(Settle().empty());
}

TEST_F(Servers, UdpServerDeliversEachDatagramWithItsSender) {
  Server("network_create_server_raw", 1, 4);
  Client u(port_, SOCK_DGRAM);
  u.Send(Packet("inner"));
  u.Send("short");
  u.Send("");  // an empty datagram holds up nothing behind it
  std::string other = "XXXX" + Packet("x").substr(4);
  u.Send(other);
  const auto ev = net_test::Frames(3);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "inner");
  EXPECT_EQ(std::string(ev[1].bytes.begin(), ev[1].bytes.end()), "short");
  EXPECT_EQ(std::string(ev[2].bytes.begin(), ev[2].bytes.end()), other);
  for (const Event& e : ev) {
    EXPECT_EQ(e["ip"], "127.0.0.1");
    EXPECT_EQ(e["port"], std::to_string(u.LocalPort()));
  }
}

// ---- WebSocket

const char kUpgrade[] =
    "GET /chat HTTP/1.1\r\nHost: server.example.com\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const char kAccept[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

std::string Frame(uint8_t first, const std::string& payload, bool mask = true) {
  std::string f(1, char(first));
  const size_t n = payload.size();
  const char m = mask ? char(0x80) : 0;
  if (n <= 125) {
    f += char(m | char(n));
  } else if (n < 65536) {
    f += char(m | 126);
    f += char(n >> 8);
    f += char(n);
  } else {
    f += char(m | 127);
    for (int i = 7; i >= 0; --i) f += char(uint64_t(n) >> (8 * i));
  }
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (mask) f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) f += mask ? char(payload[i] ^ key[i & 3]) : payload[i];
  return f;
}

TEST_F(Servers, WebSocketUpgradeAnswersTheRfcSample) {
  Server("network_create_server_raw", 6, 4);
  Client c(port_);
  const std::string req = kUpgrade;
  // Split inside the headers: the request is held until its empty line.
  c.Send(req.substr(0, 40));
  EXPECT_TRUE(Settle().empty());
  c.Send(req.substr(40));
  EXPECT_EQ(c.Read(sizeof(kAccept) - 1), kAccept);
  auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "1");
  EXPECT_TRUE(Printed("WebSocket handshake completed, switching to WS protocol.\n"));
}

TEST_F(Servers, WebSocketUpgradeFailures) {
  Server("network_create_server_raw", 6, 4);
  const std::string tail = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  struct Case {
    std::string request, reason;
  } cases[] = {
      {"POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
      {"GET\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
      {"GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n" + tail, "'Upgrade' is not 'websocket'"},
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: upgrade\r\n" + tail,
       "'Connection' does not contain 'Upgrade'"},
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", "'Sec-WebSocket-Key' was not sent"},
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n" + tail, "'Connection' was not sent"},
      {"GET / HTTP/1.1\r\nupgrade: websocket\r\nConnection: Upgrade\r\n" + tail, "'Upgrade' was not sent"},
      // Past 8 KiB with no empty line: checked as it stands.
      {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nX-Pad: " + std::string(9000, 'a'), "'Sec-WebSocket-Key' was not sent"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request.substr(0, 80));
    net_test::Captured().clear();
    Client c(port_);
    c.Send(k.request);
    EXPECT_EQ(c.Read(1), "");  // dropped unanswered
    EXPECT_TRUE(c.ClosedByPeer());
    EXPECT_TRUE(Printed("WS handshake failed (" + k.reason + ").\n")) << net_test::Captured();
    const auto ev = Settle(50);
    for (const Event& e : ev) EXPECT_EQ(e["type"], "2");  // lost in state 4: no type 1
  }
  // The 3 bytes "GET" alone are no request: held until the time-out.
  g_NetworkConnectTimeout = 100;
  net_test::Captured().clear();
  Client c(port_);
  c.Send("GET");
  EXPECT_TRUE(c.ClosedByPeer());
  EXPECT_TRUE(Printed("first packet isn't a HTTP request")) << net_test::Captured();
  EXPECT_TRUE(Printed("Request data: G E T\n"));
}

class WebSockets : public Servers {
 protected:
  // An upgraded client of a kind-6 server.
  std::unique_ptr<Client> Open(const char* builtin) {
    Server(builtin, 6, 4);
    auto c = std::make_unique<Client>(port_);
    c->Send(kUpgrade);
    EXPECT_EQ(c->Read(sizeof(kAccept) - 1), kAccept);
    return c;
  }
};

TEST_F(WebSockets, MessagesFragmentsPingsAndCloses) {
  auto c = Open("network_create_server_raw");
  auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  const int32_t socket = std::stoi(ev[0]["socket"]);

  c->Send(Frame(0x81, "hi") + Frame(0x82, std::string(300, 'b')));
  ev = net_test::Frames(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["size"], "2");
  EXPECT_EQ(ev[0]["message_type"], "2");
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "hi");
  EXPECT_EQ(ev[1]["message_type"], "1");
  EXPECT_EQ(ev[1].bytes.size(), 300u);

  // Three fragments with a ping among them, split across reads.
  const std::string frames = Frame(0x01, "ab") + Frame(0x89, "png") + Frame(0x00, "cd") + Frame(0x80, "ef");
  c->Send(frames.substr(0, 5));
  EXPECT_TRUE(Settle(50).empty());
  c->Send(frames.substr(5));
  ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(std::string(ev[0].bytes.begin(), ev[0].bytes.end()), "abcdef");
  EXPECT_EQ(ev[0]["message_type"], "2");
  EXPECT_EQ(c->Read(5), std::string("\x8a\x03png", 5));

  // The game's sends: one unmasked frame each.
  struct Size {
    int32_t n;
    std::string header;
  } sizes[] = {{2, "\x81\x02"},
               {125, "\x81\x7d"},
               {126, std::string("\x81\x7e\x00\x7e", 4)},
               {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)}};
  for (const Size& s : sizes) {
    const int32_t buf = Buffer(s.n);
    EXPECT_EQ(CallNum("network_send_raw", {Num(socket), net_test::BufRef(buf), Num(s.n), Num(2)}), s.n);
    const std::string got = c->Read(s.header.size() + size_t(s.n));
    EXPECT_EQ(got.substr(0, s.header.size()), s.header) << s.n;
    EXPECT_EQ(got.size(), s.header.size() + size_t(s.n));
  }
  const int32_t buf = Buffer(3);
  CallNum("network_send_raw", {Num(socket), net_test::BufRef(buf), Num(3), Num(1)});
  EXPECT_EQ(c->Read(5), std::string("\x82\x03\x00\x01\x02", 5));

  c->Send(Frame(0x83, "x") + Frame(0x81, "lost"));
  EXPECT_TRUE(Settle().empty());
  EXPECT_TRUE(Printed("Socket(" + std::to_string(socket) + "): Unknown WebSocket opcode 3 (header is 0x83, length is"));

  c->Send(Frame(0x88, std::string("\x03\xe8", 2)));
  Settle();
  EXPECT_TRUE(Printed("Socket(" + std::to_string(socket) + "): Connection closed, error code 1000.\n"));
  c->Send(Frame(0x88, ""));
  Settle();
  EXPECT_TRUE(Printed("Socket(" + std::to_string(socket) + "): Connection closed, no error.\n"));
}

// More messages at once than a pass hands on: each pass posts at most its share, and the rest
// follow in order over the next passes, from a WebSocket client's frames and from the packets of
// a TCP client alike (message types kept).
TEST_F(WebSockets, MessagesBeyondAPassShareFollowInOrder) {
  constexpr int kCount = 2 * kServerEventsPerPass + 10;
  auto drain = [](const std::function<void()>& send, bool withType) {
    send();
    std::vector<std::string> got;
    int most = 0;
    for (int pass = 0; pass < 2000 && got.size() < size_t(kCount); ++pass) {
      std::vector<Event> events;
      Network_ProcessSockets();
      Async_WalkRequests(net_test::Collect, &events);
      int data = 0;
      for (const Event& e : events) {
        if (e["type"] != "3") continue;
        ++data;
        got.emplace_back(e.bytes.begin(), e.bytes.end());
        if (withType) {
          EXPECT_EQ(e["message_type"], "2");
        }
      }
      most = std::max(most, data);
      if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_LE(most, kServerEventsPerPass);
    ASSERT_EQ(got.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[size_t(i)], "m" + std::to_string(i)) << i;
  };
  auto c = Open("network_create_server_raw");
  ASSERT_EQ(net_test::Frames(1).size(), 1u);
  std::string frames;
  for (int i = 0; i < kCount; ++i) frames += Frame(0x81, "m" + std::to_string(i));
  drain([&] { c->Send(frames); }, true);

  FreeAllSockets();
  Async_FreeAll();
  Server("network_create_server", 0, 4);
  Client tcp(port_);
  std::string packets = Reply();
  for (int i = 0; i < kCount; ++i) packets += Packet("m" + std::to_string(i));
  drain([&] { tcp.Send(packets); }, false);
}

TEST_F(WebSockets, OversizedMessagesDropTheClient) {
  {
    auto c = Open("network_create_server_raw");
    EXPECT_EQ(net_test::Frames(1).size(), 1u);
    // A frame claiming 2^63 bytes.
    c->Send(std::string("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14));
    const auto ev = net_test::Frames(1);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["type"], "2");
    EXPECT_TRUE(c->ClosedByPeer());
    EXPECT_TRUE(Printed("WebSocket message over 16777216 bytes, dropping the connection\n")) << net_test::Captured();
  }
  // Fragments count together against the (lowered) cap: exactly at it passes, one byte over drops.
  g_WebSocketMaxMessageSize = 1000;
  auto c = Open("network_create_server_raw");
  EXPECT_EQ(net_test::Frames(1).size(), 1u);
  c->Send(Frame(0x02, std::string(600, 'a')) + Frame(0x80, std::string(400, 'b')));
  auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "3");
  EXPECT_EQ(ev[0].bytes.size(), 1000u);
  net_test::Captured().clear();
  c->Send(Frame(0x02, std::string(600, 'a')) + Frame(0x80, std::string(401, 'b')));
  ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "2");
  EXPECT_TRUE(Printed("WebSocket message over 1000 bytes, dropping the connection\n")) << net_test::Captured();
  EXPECT_TRUE(c->ClosedByPeer());
}

TEST_F(WebSockets, NonRawServerGreetsInAFrame) {
  auto c = Open("network_create_server");
  EXPECT_EQ(c->Read(20), std::string("\x82\x12", 2) + std::string(net::kGreeting, 18));
  EXPECT_TRUE(Settle().empty());
  c->Send(Frame(0x82, Reply()));
  const std::string hello = c->Read(14);
  EXPECT_EQ(hello.substr(0, 2), std::string("\x82\x0c", 2));
  auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "1");
  // One message holding two packets: two events of the same type.
  c->Send(Frame(0x81, Packet("a") + Packet("b")));
  ev = net_test::Frames(2);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1]["message_type"], "2");
  EXPECT_EQ(std::string(ev[1].bytes.begin(), ev[1].bytes.end()), "b");
}

// ---- many clients

int SlotsInUse() {
  int used = 0;
  for (int32_t i = 0; i < kMaxSockets; ++i) used += SocketTable_Slot(i)->inUse ? 1 : 0;
  return used;
}

TEST_F(Servers, SeventyClientsAreAllServed) {
  Server("network_create_server_raw", 0, 100);
  std::vector<std::unique_ptr<Client>> clients;
  // One at a time: the listen backlog is 5.
  for (int i = 0; i < 70; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    ASSERT_EQ(net_test::Frames(1).size(), 1u) << i;
  }
  for (auto& c : clients) c->Send("x");
  const auto ev = net_test::Frames(70);
  EXPECT_EQ(ev.size(), 70u);
  for (const Event& e : ev) EXPECT_EQ(e["type"], "3");
}

TEST_F(Servers, ConnectCloseCyclesLeakNoSlots) {
  const int32_t server = Server("network_create_server_raw", 0, 2);
  for (int i = 0; i < 1000; ++i) {
    Client c(port_);
    ASSERT_EQ(net_test::Frames(1).size(), 1u) << i;
    c.Close();
    ASSERT_EQ(net_test::Frames(1).size(), 1u) << i;
  }
  EXPECT_EQ(SlotsInUse(), 1);
  (void)server;
}

// A burst of 500 non-raw clients, each sending its reply and 100 packets at once: the server
// spreads the work over frames (no frame accepts or posts more than its share) and serves every
// one of them.
TEST_F(Servers, BurstIsSpreadOverFramesAndFullyServed) {
  constexpr int kClients = 500, kPackets = 100;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 2200) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2200);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 2200) GTEST_SKIP() << "too few descriptors";
  Server("network_create_server", 0, 1000);
  std::string burst = Reply();
  for (int i = 0; i < kPackets; ++i) burst += Packet("m" + std::to_string(i % 10));
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->Send(burst);
  }
  int connects = 0, data = 0, frames = 0, maxConnects = 0, maxData = 0;
  for (; frames < 5000 && (connects < kClients || data < kClients * kPackets); ++frames) {
    std::vector<Event> events;
    Network_ProcessSockets();
    Async_WalkRequests(net_test::Collect, &events);
    int c = 0, d = 0;
    for (const Event& e : events) (e["type"] == "1" ? c : d) += 1;
    connects += c;
    data += d;
    maxConnects = std::max(maxConnects, c);
    maxData = std::max(maxData, d);
    if (events.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(connects, kClients);
  EXPECT_EQ(data, kClients * kPackets) << "after " << frames << " frames";
  EXPECT_LE(maxConnects, kServerAcceptsPerPass);
  EXPECT_LE(maxData, kServerEventsPerPass);
  EXPECT_GE(frames, kClients * kPackets / kServerEventsPerPass);
  // Every client was greeted and answered.
  for (auto& c : clients) EXPECT_EQ(c->Read(std::strlen(net::kGreeting) + 1 + net::kHelloSize, 2000).size(),
                                    std::strlen(net::kGreeting) + 1 + net::kHelloSize);
}

// ---- clients that do not read, and clients that send much

// Sends to a client that reads slowly never wait: the accepted socket is non-blocking, and each
// block answers its whole size (the rest of one the socket took in part goes on later frames) or
// -1 while the socket is full. The client gets exactly the blocks that answered their size, whole
// and in order.
TEST_F(Servers, SendsToASlowReaderAnswerFullAndLoseNothing) {
  Server("network_create_server_raw", 0, 2);
  Client c(port_);
  const auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  const int32_t id = std::stoi(ev[0]["socket"]);
  rkSocket* accepted = Network_SocketOf(id);
  EXPECT_NE(fcntl(accepted->m_Socket, F_GETFL) & O_NONBLOCK, 0);
  const int small = 4096;
  setsockopt(accepted->m_Socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  constexpr int32_t kBlock = 50000;
  std::string expected, got;
  int whole = 0, full = 0, rests = 0;
  for (int i = 0; i < 30; ++i) {
    const int32_t buffer = Buffer(kBlock);
    IBuffer* b = Buffer_Get(buffer);
    for (int32_t k = 0; k < kBlock; ++k) b->data[k] = uint8_t(i * 13 + k / 7);
    const double r = CallNum("network_send_raw", {Num(id), net_test::BufRef(buffer), Num(kBlock)});
    if (r == kBlock) {
      ++whole;
      expected.append(reinterpret_cast<const char*>(b->data), size_t(kBlock));
    } else {
      EXPECT_EQ(r, -1) << "block " << i;
      ++full;
      // Room for part of a block: the next sends go in part.
      Network_ProcessSockets();
      pollfd p{c.fd(), POLLIN, 0};
      char piece[30000];
      const ssize_t n = poll(&p, 1, 20) > 0 ? recv(c.fd(), piece, sizeof piece, MSG_DONTWAIT) : 0;
      if (n > 0) got.append(piece, size_t(n));
    }
    rests += accepted->HasUnsent() ? 1 : 0;
  }
  EXPECT_GE(whole, 2);
  EXPECT_GE(full, 1) << "the socket never filled";
  EXPECT_GE(rests, 1) << "no block went in part";
  got += c.Read(expected.size() - got.size(), 10000);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "bytes lost or out of order";
  // Drained: the next block goes at once.
  const int32_t buffer = Buffer(16, "after the drain.");
  EXPECT_EQ(CallNum("network_send_raw", {Num(id), net_test::BufRef(buffer), Num(16)}), 16);
  EXPECT_EQ(c.Read(16), "after the drain.");
}

// Eight clients each send 2 MB at once to a raw server: no pass reads more than its budget over
// all of them, the work is spread over passes, and every client's bytes arrive whole and in
// order through the reads of a chunk each.
TEST_F(Servers, APassReadsItsBudgetOverAllClients) {
  constexpr int kClients = 8;
  constexpr size_t kBytes = 2u << 20;
  Server("network_create_server_raw", 0, kClients);
  std::vector<std::unique_ptr<Client>> clients;
  std::map<std::string, int> index;  // socket id -> client
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    const auto ev = net_test::Frames(1);
    ASSERT_EQ(ev.size(), 1u);
    index[ev[0]["socket"]] = i;
  }
  auto stream = [](int i) {
    std::string s(kBytes, '\0');
    for (size_t k = 0; k < s.size(); ++k) s[k] = char(i * 31 + k % 251);
    return s;
  };
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i)
    senders.emplace_back([&, i] {
      const std::string s = stream(i);
      for (size_t at = 0; at < s.size();) {
        const ssize_t n = send(clients[size_t(i)]->fd(), s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
      }
    });
  std::vector<std::string> got(kClients);
  size_t total = 0, most = 0;
  int passes = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (total < kClients * kBytes && std::chrono::steady_clock::now() < end) {
    std::vector<Event> events;
    Network_ProcessSockets();
    Async_WalkRequests(net_test::Collect, &events);
    size_t pass = 0;
    for (const Event& e : events) {
      ASSERT_EQ(e["type"], "3");
      const size_t n = size_t(std::stoul(e["size"]));
      got[size_t(index[e["id"]])].append(e.bytes.begin(), e.bytes.begin() + std::ptrdiff_t(n));
      pass += n;
    }
    Async_FreeAll();
    total += pass;
    most = std::max(most, pass);
    if (pass > 0) ++passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (std::thread& t : senders) t.join();
  EXPECT_LE(most, size_t(kServerReadPerPass));
  EXPECT_GE(passes, int(kClients * kBytes / kServerReadPerPass));
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(got[size_t(i)] == stream(i)) << "client " << i;
}

// A server closed after a connection leaves the port in TIME_WAIT: the same port is listened on
// again at once. A port another socket listens on is still refused, with both bind lines.
TEST_F(Servers, PortIsBoundAgainAtOnceAfterAConnectionButNotShared) {
  int32_t server = Server("network_create_server_raw", 0, 4);
  const int port = port_;
  {
    Client c(port);
    ASSERT_EQ(net_test::Frames(1).size(), 1u);
    c.Send("x");
    ASSERT_EQ(net_test::Frames(1).size(), 1u);
    CallNum("network_destroy", {Num(server)});  // the server's side closes first
    EXPECT_TRUE(c.ClosedByPeer());
  }
  server = int32_t(CallNum("network_create_server_raw", {Num(0), Num(port), Num(4)}));
  EXPECT_GE(server, 0) << net_test::Captured();
  EXPECT_FALSE(Printed("Can't bind port")) << net_test::Captured();
  Client again(port);
  const auto ev = net_test::Frames(1);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["type"], "1");

  // The port is listened on: a second server of either kind is refused.
  for (const char* builtin : {"network_create_server_raw", "network_create_server"}) {
    net_test::Captured().clear();
    EXPECT_LT(CallNum(builtin, {Num(0), Num(port), Num(4)}), 0) << builtin;
    EXPECT_TRUE(Printed("Can't bind port\nSetting SO_REUSEADDR and retrying...")) << net_test::Captured();
    EXPECT_TRUE(Printed("Can't bind port even with SO_REUSEADDR\n")) << net_test::Captured();
  }
  EXPECT_EQ(SlotsInUse(), 2);
}

// Out of descriptors, accept fails: no client record, no slot, no event; the server carries on
// once descriptors are free again. Run in a child so the lowered limit stays there.
TEST_F(Servers, AcceptOutOfDescriptorsBuildsNothing) {
  Server("network_create_server_raw", 0, 4);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &lim);
    Client c(port_);  // waits in the listen backlog
    std::vector<int> spare;
    for (int i = 0; i < 512; ++i) {
      const int fd = dup(c.fd());
      if (fd < 0) break;
      spare.push_back(fd);
    }
    if (spare.empty() || dup(c.fd()) >= 0) _exit(10);
    const auto ev = Settle(200);
    if (!ev.empty()) _exit(11);
    if (SlotsInUse() != 1) _exit(12);
    close(spare.back());
    const auto later = net_test::Frames(1);
    if (later.size() != 1 || later[0]["type"] != "1") _exit(14);
    if (SlotsInUse() != 2) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no descriptor limit reached, 11: an event, 12: a slot taken, "
                                       "14/15: the later client not served";
}

// ---- the debugger link

struct DebuggerLog {
  std::vector<std::string> calls;
  std::vector<std::string> packets;
};
DebuggerLog g_Log;

TEST_F(Servers, DebuggerLinkUsesTheHooksAndPostsNothing) {
  g_Log = {};
  NetDebuggerHooks hooks;
  hooks.ProcessDebugPacket = [](rkSocket*, IBuffer* b, const uint8_t* d, int32_t n) {
    g_Log.packets.emplace_back(reinterpret_cast<const char*>(d), size_t(n));
    EXPECT_EQ(b->Seek(1, 0), 0);
  };
  hooks.DebuggerDestroyIPSocket = [] { g_Log.calls.push_back("destroy"); };
  hooks.Debugger_SetConnected = [](bool on) { g_Log.calls.push_back(on ? "connected" : "disconnected"); };
  hooks.Debugger_SetPaused = [](bool on) { g_Log.calls.push_back(on ? "paused" : "resumed"); };
  hooks.Debugger_ClearBreakpoints = [] { g_Log.calls.push_back("clear"); };
  const NetDebuggerHooks old = Network_SetDebuggerHooks(hooks);

  rkServer server(false);
  ASSERT_EQ(server.Init(0, 0, 1, true, "127.0.0.1", "LC:Atelier-Connect"), 0);
  const int port = server.m_pListenSocket->m_Port;
  auto pump = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      server.Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  {
    Client c(port);
    std::string greeting;
    for (int i = 0; i < 200 && greeting.size() < 19; ++i) {
      pump(5);
      char buf[64];
      const ssize_t r = recv(c.fd(), buf, sizeof(buf), MSG_DONTWAIT);
      if (r > 0) greeting.append(buf, size_t(r));
    }
    EXPECT_EQ(greeting, std::string("LC:Atelier-Connect", 19));
    c.Send(Reply());
    pump(50);
    EXPECT_EQ(g_Log.calls, (std::vector<std::string>{"destroy", "connected"}));
    std::string dbg;
    PutWord(&dbg, net::kDebuggerSignature);
    PutWord(&dbg, 44);
    PutWord(&dbg, 20);
    PutWord(&dbg, 3);
    PutWord(&dbg, 7);
    c.Send(dbg + Packet("ignored"));
    pump(50);
    ASSERT_EQ(g_Log.packets.size(), 1u);
    EXPECT_EQ(g_Log.packets[0], dbg);
  }
  pump(50);
  EXPECT_EQ(g_Log.calls,
            (std::vector<std::string>{"destroy", "connected", "clear", "resumed", "disconnected"}));
  EXPECT_EQ(server.m_ClientCount, 0);
  std::vector<Event> events;
  Async_WalkRequests(net_test::Collect, &events);
  EXPECT_TRUE(events.empty());
  Network_SetDebuggerHooks(old);
}

}  // namespace
