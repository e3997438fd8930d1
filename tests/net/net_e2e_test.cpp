// Games on sockets, played by the real runner: a Python peer's datagram arrives as one network
// event (Other 68), and "-networkdebug" dumps it; a WebSocket game talks to a Python echo server.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_harness.h"
#include "platform/net/net_os.h"
#include "peer.h"

namespace {

// Binding to port 0 lets the system pick an unused port, which LocalPort then reads back. The
// socket is closed before returning because the game binds the number itself.
int FreeUdpPort() {
  const netos::Handle h = netos::Open(netos::Type::Datagram);
  netos::Bind(h, netos::AnyAddress(0));
  const int port = netos::LocalPort(h);
  netos::Close(h);
  return port;
}

// The port number is written straight into the game's create code. The exit code alone does not
// prove an arrival, since the step event also ends the game with 0; the count of "net event" lines
// does.
TEST(NetworkGame, DatagramArrivesAsOneNetworkEvent) {
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";
  // Arguments go on the stack last first, so the port is pushed before the 1 and
  // network_create_socket_ext sees (1, port). "ready" is printed after that call, which lets the
  // watcher know that the socket has been asked for.
  const std::string create = "push.d 0\npop.v.d global.f\npush.d " + std::to_string(port) +
                             "\nconv.d.v\npush.d 1\nconv.d.v\ncall.i network_create_socket_ext, 2\npop.v.v global.s\n" +
                             e2e::PrintText("ready") + "exit.i\n";
  // A fallback end: global.f grows by one each step and the game ends when it equals 300, so a
  // lost datagram shows up as a missing "net event" line and not as a run cut off by the time
  // limit.
  const std::string step =
      "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n"
      "push.v global.f\npush.d 300\nconv.d.v\nset.eq.v.v\nbf done\n" +
      kGameEnd + "done:\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_net";
  obj.events = {e2e::Event("create", create), e2e::Event("step", step),
                e2e::Event("other:68", e2e::PrintText("net event") + kGameEnd + "exit.i\n")};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_net", 0, 0, {}}};
  spec.rooms = {room};

  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  std::unique_ptr<net_test::Peer> peer;
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  // The peer must not send before the game's socket exists, as a datagram to an unbound port is
  // lost. So it starts when "ready" appears in the output, and the null test on `peer` keeps a
  // later call from starting a second one.
  options.watch = [&](pid_t, const std::string& out) {
    if (!peer && out.find("ready") != std::string::npos) {
      peer = std::make_unique<net_test::Peer>(std::vector<std::string>{"udp-send", std::to_string(port), "100"});
    }
  };
  const e2e::RunResult r = box.RunProgram(
      e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-networkdebug"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(r.LinesWith("net event").size(), 1u) << r.Describe();
  EXPECT_TRUE(r.Has("RCV : 00000000 ::  00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\t . . . . . . . . . . . . . . . .\n"))
      << r.Describe();
  // The last row of the dump: 100 bytes are six rows of 16 and a rest of 4, so it starts at offset
  // 96, which is 60 in hex, and holds bytes 60 to 63. Seeing both this row and the first one shows
  // that the datagram was not cut.
  EXPECT_TRUE(r.Has("00000060 ::  60 61 62 63\t . a b c\n")) << r.Describe();
}

// Pushes a string literal and converts it to a variant, the form F expects of an argument. The
// text goes in unescaped, so it must not contain a double quote.
std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
// std::to_string writes six decimals, so N(6) becomes "push.d 6.000000", and anything finer than a
// millionth would be lost.
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
// Builds a call out of code fragments, each of which must leave exactly one value on the stack.
// They are emitted last to first: F("f", {A, B}) gives B, A, "call.i f, 2". The call leaves its
// own result there, so it can be an argument of another F; otherwise the caller has to store it or
// drop it with Do.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
// Drops the value that a call leaves, which keeps the stack balanced when the result is of no
// interest.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
// Logs label and value as one line, so Print("type ", ...) with 4 gives "type 4", which the tests
// look for. The label brings its own trailing space. The value goes through string() first because
// add.v.v has to join two strings here.
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}
// Reads one key of the map that describes the current network event; the tests use it only in the
// code of other:68 events.
std::string Load(const std::string& key) { return F("ds_map_find_value", {"push.v builtin.async_load\n", S(key)}); }

// The echo server starts before the game, because its port has to be known when the environment is
// made up. The game reads the address from WS_URL at run time, so no port is built into it.
TEST(NetworkGame, WebSocketGameEchoesThroughAServer) {
  net_test::Peer peer({"ws", "echo"});
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";
  const std::string create =
      F("network_create_socket", {N(6)}) + "pop.v.v global.s\n" +
      Do(F("network_connect_raw_async", {"push.v global.s\n", F("environment_get_variable", {S("WS_URL")}), N(0)}));
  // Connected: send "hi" as text; the echo ends the game.
  std::string other = Print("type ", Load("type"));
  // Type 4 falls through to the connected branch, and everything else jumps to "data", which ends
  // the game. The connected branch therefore needs its own exit.i before that label, or the game
  // would end before the echo came.
  other += Load("type") + N(4) + "set.eq.v.v\nbf data\n";
  other += Print("succeeded ", Load("succeeded"));
  other += F("buffer_create", {N(16), N(1), N(1)}) + "pop.v.v global.b\n";
  other += Do(F("buffer_write", {"push.v global.b\n", N(13), S("hi")}));
  // The first 2 is the size, the two letters of "hi" without a terminator. The second is the
  // message type, which the echo must bring back as "message_type 2". The call's answer is printed
  // too and is expected to be the 2 bytes.
  other += Print("sent ", F("network_send_raw", {"push.v global.s\n", "push.v global.b\n", N(2), N(2)}));
  other += "exit.i\ndata:\n";
  other += Print("message_type ", Load("message_type")) + Print("size ", Load("size")) + kGameEnd + "exit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_ws";
  obj.events = {e2e::Event("create", create + "exit.i\n"), e2e::Event("other:68", other)};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_ws", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  options.env = {"WS_URL=ws://127.0.0.1:" + std::to_string(port) + "/"};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // Each line is looked for on its own, so this checks that they were all printed but not in which
  // order. "type 4" comes from the connect and "type 3" from the echo.
  for (const char* line : {"WebSocket connection established\n", "type 4\n", "succeeded 1\n", "sent 2\n", "type 3\n",
                           "message_type 2\n", "size 2\n"}) {
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  }
  EXPECT_EQ(peer.Line(), "agent Loomcraft");
}

// The stream counterpart of FreeUdpPort. The socket never listens or connects, so closing it
// leaves no TIME_WAIT behind and the game can bind the port at once.
int FreeTcpPort() {
  const netos::Handle h = netos::Open(netos::Type::Stream);
  netos::Bind(h, netos::AnyAddress(0));
  const int port = netos::LocalPort(h);
  netos::Close(h);
  return port;
}

// A game serving a raw TCP server (room for two) and a WebSocket server, echoing what arrives;
// Python clients connect, are refused, send, ping and close. The game ends on the third loss.
TEST(NetworkGame, ServersEchoToPythonClients) {
  const int tcpPort = FreeTcpPort(), wsPort = FreeTcpPort();
  ASSERT_GT(tcpPort, 0);
  ASSERT_GT(wsPort, 0);
  // global.g counts lost clients, global.t is the raw TCP server and global.w the WebSocket
  // server. real() turns the environment's text into a number for the port. "ready" comes after
  // both servers were created, because both Python clients are started on that one word.
  const std::string create =
      "push.d 0\npop.v.d global.g\n" +
      F("network_create_server_raw", {N(0), F("real", {F("environment_get_variable", {S("TCP_PORT")})}), N(2)}) +
      "pop.v.v global.t\n" +
      F("network_create_server_raw", {N(6), F("real", {F("environment_get_variable", {S("WS_PORT")})}), N(4)}) +
      "pop.v.v global.w\n" + Print("servers ", "push.v global.t\npush.v global.w\nadd.v.v\n") +
      e2e::PrintText("ready");
  // One handler serves both servers and branches twice: first on the event type, then, for data,
  // on which server it came from. Each echo branch ends in exit.i so that it does not run into the
  // next label.
  std::string other = Print("type ", Load("type"));
  other += Load("type") + N(3) + "set.eq.v.v\nbf notdata\n";
  other += Print("size ", Load("size"));
  other += Load("server") + "push.v global.w\nset.eq.v.v\nbf tcp\n";
  other += Print("message_type ", Load("message_type"));
  // Passing on the message type that came in makes a text message go back as text and a binary one
  // as binary. The TCP branch below has no such type and sends with three arguments.
  other += Do(F("network_send_raw", {Load("id"), Load("buffer"), Load("size"), Load("message_type")})) + "exit.i\n";
  other += "tcp:\n" + Do(F("network_send_raw", {Load("id"), Load("buffer"), Load("size")})) + "exit.i\n";
  other += "notdata:\n" + Load("type") + N(2) + "set.eq.v.v\nbf done\n";
  // Only type 2 events get here and count as a loss. At the third the game ends; an earlier loss
  // just leaves the handler. A connect, type 1, has already jumped to "done" and was merely
  // logged.
  other += "push.v global.g\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.g\n";
  other += "push.v global.g\npush.d 3\nconv.d.v\nset.eq.v.v\nbf done\ncall.i game_end, 0\npopz.v\n";
  other += "done:\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_srv";
  obj.events = {e2e::Event("create", create + "exit.i\n"), e2e::Event("other:68", other)};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_srv", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  std::unique_ptr<net_test::Peer> tcp, ws;
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  options.env = {"TCP_PORT=" + std::to_string(tcpPort), "WS_PORT=" + std::to_string(wsPort)};
  // `tcp` and `ws` are set together, so testing one of them is enough to start both clients
  // exactly once.
  options.watch = [&](pid_t, const std::string& out) {
    if (!tcp && out.find("ready") != std::string::npos) {
      tcp = std::make_unique<net_test::Peer>(std::vector<std::string>{"tcp-client", std::to_string(tcpPort)});
      ws = std::make_unique<net_test::Peer>(std::vector<std::string>{"ws-client", std::to_string(wsPort)});
    }
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // Both pointers stay null if "ready" was never printed, and the lines below dereference them, so
  // this has to stop the test.
  ASSERT_TRUE(tcp && ws) << r.Describe();
  // Line() hands out a peer's output one line at a time, so the order of these checks is the order
  // in which each client must have reported. The two clients run side by side, and nothing is
  // assumed about their order to each other.
  EXPECT_EQ(tcp->Line(), "refused LC:BYE");
  EXPECT_EQ(tcp->Line(), "echo hello");
  EXPECT_EQ(ws->Line(), "echo text 6869");
  EXPECT_EQ(ws->Line(), "echo binary 010203");
  EXPECT_EQ(ws->Line(), "pong");
  for (const char* line : {"Client Refused: 127.0.0.1\n", "WebSocket handshake completed, switching to WS protocol.\n",
                           "message_type 2\n", "message_type 1\n", "size 5\n",
                           "Connection closed, error code 1000.\n"}) {
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  }
  // The refused client must not appear as a connect. The three data events are "hello" on TCP and
  // the text and the binary message on the WebSocket; the ping is answered with a pong without an
  // event for the game.
  EXPECT_EQ(r.LinesWith("type 1").size(), 3u) << r.Describe();
  EXPECT_EQ(r.LinesWith("type 3").size(), 3u) << r.Describe();
  EXPECT_EQ(r.LinesWith("type 2").size(), 3u) << r.Describe();
  EXPECT_EQ(r.LinesWith("Client(").size(), 6u) << r.Describe();  // three connected, three disconnected
}

// Clients of 127.0.0.1:port connecting all at once: each reads the server's greeting and sends the
// handshake reply. Answers how many were greeted before the deadline; the sockets stay open until
// `sockets` goes.
struct BurstClients {
  std::vector<int> sockets;
  // The struct owns the descriptors. A copy would close them a second time, so the burst thread
  // works on the test's own object by reference.
  ~BurstClients() {
    for (int fd : sockets) ::close(fd);
  }
  // Starts all the connects first and then serves them from one poll loop, so that the server sees
  // them together. If a socket can't be made, fewer than `count` exist, the goal is out of reach
  // and the loop runs until the limit.
  int GreetAll(int port, int count, std::chrono::milliseconds limit) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      sockets.push_back(fd);
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // under way: EINPROGRESS
    }
    std::vector<std::string> got(sockets.size());
    std::vector<bool> done(sockets.size(), false);
    int greeted = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (greeted < count && std::chrono::steady_clock::now() < end) {
      std::vector<pollfd> fds;
      for (int fd : sockets) fds.push_back(pollfd{fd, POLLIN, 0});
      // The 50 ms bound makes the loop look at the deadline again even when no client has anything
      // to read. A time-out and an interrupted poll are treated alike: try again.
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        if (done[i] || !(fds[i].revents & POLLIN)) continue;
        char buf[64];
        const ssize_t n = ::recv(sockets[i], buf, sizeof buf, 0);
        if (n <= 0) {
          done[i] = true;  // closed or refused: never greeted
          continue;
        }
        got[i].append(buf, size_t(n));
        // The greeting may arrive in pieces, so bytes are gathered per client until there are 18:
        // 17 characters and the closing zero byte. The length is passed to std::string below
        // because a plain literal would stop at that zero.
        if (got[i].size() < 18) continue;
        // Marked done before the comparison, so a client with a wrong greeting is neither counted
        // nor read again.
        done[i] = true;
        if (got[i] != std::string("LC:Corvix-Connect\0", 18)) continue;
        ++greeted;
        const uint32_t reply[4] = {0xCAFEBABEu, 0xDEADB00Bu, 16u, 0u};  // little-endian, as the wire
        (void)::send(sockets[i], reply, sizeof reply, MSG_NOSIGNAL);
      }
    }
    return greeted;
  }
};

// 200 clients connect to a game's server at once: every one is accepted and greeted within a few
// frames (not one a frame), and every reply gives the game its connect event.
TEST(NetworkGame, ServerGreetsABurstOfClients) {
  // The server has room for 300, so the 200 clients don't meet its limit. The game ends itself at
  // its 200th connect event, and the number there must match the count given to GreetAll.
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  const std::string create =
      "push.d 0\npop.v.d global.c\n" +
      F("network_create_server", {N(0), F("real", {F("environment_get_variable", {S("TCP_PORT")})}), N(300)}) +
      "pop.v.v global.t\n" + e2e::PrintText("ready");
  std::string other = Load("type") + N(1) + "set.eq.v.v\nbf done\n";
  other += "push.v global.c\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.c\n";
  other += "push.v global.c\npush.d 200\nconv.d.v\nset.eq.v.v\nbf done\n";
  other += Print("connected ", "push.v global.c\n") + "call.i game_end, 0\npopz.v\n";
  other += "done:\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_srv";
  obj.events = {e2e::Event("create", create + "exit.i\n"), e2e::Event("other:68", other)};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_srv", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  BurstClients clients;
  std::thread burst;
  // Stays -1 if the burst was never started, which tells that case apart from 0 clients greeted.
  std::atomic<int> greeted{-1};
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  options.env = {"TCP_PORT=" + std::to_string(port)};
  options.watch = [&](pid_t, const std::string& out) {
    // At 30 frames a second, one accept a frame would greet at most 150 in the five seconds.
    if (!burst.joinable() && out.find("ready") != std::string::npos)
      burst = std::thread([&] { greeted = clients.GreetAll(port, 200, std::chrono::seconds(5)); });
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  // The thread uses `clients`, `greeted` and `port` by reference, and destroying a std::thread
  // that is still joinable ends the process, so it is joined before the result is read or the test
  // returns.
  if (burst.joinable()) burst.join();
  EXPECT_EQ(greeted.load(), 200) << r.Describe();
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("connected 200\n")) << r.Describe();
  // One line per connect and none for a disconnect, because `clients` keeps its sockets open until
  // the test returns, after the game has ended.
  EXPECT_EQ(r.LinesWith("Client(").size(), 200u) << r.Describe();
}

// A game whose server accepts its own client and ends: its relaunch ("-exit" naming itself) and a
// new process right after listen on the same port again, though the accepted connection each
// run closed first waits in TIME_WAIT.
TEST(NetworkGame, ServerPortIsListenedOnAgainByTheRelaunchAndTheNextProcess) {
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  // This is game code that reads the port at run time, not the number itself. It is used twice,
  // for the server and for the game's own client, so both get the same port.
  const std::string tcpPort = F("real", {F("environment_get_variable", {S("TCP_PORT")})});
  // The server must be listening before the same create event connects to it. Its id is printed so
  // that a failed listen can be seen as "server -1".
  std::string create = F("network_create_server", {N(0), tcpPort, N(4)}) + "pop.v.v global.s\n";
  create += Print("server ", "push.v global.s\n");
  create += F("network_create_socket", {N(0)}) + "pop.v.v global.c\n";
  create += Print("connect ", F("network_connect", {"push.v global.c\n", S("127.0.0.1"), tcpPort}));
  std::string other = Load("type") + N(1) + "set.eq.v.v\nbf done\n" + e2e::PrintText("accepted") +
                      "call.i game_end, 0\npopz.v\ndone:\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_srv";
  obj.events = {e2e::Event("create", create + "exit.i\n"), e2e::Event("other:68", other)};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_srv", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  options.env = {"TCP_PORT=" + std::to_string(port)};
  // The output of this run covers the game and its relaunch, which is why "accepted" is expected
  // twice here and only once in `next`. The second process starts as soon as this call returns,
  // with no pause for the port to clear.
  const e2e::RunResult first = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-exit", game}, options);
  const e2e::RunResult next = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  for (const e2e::RunResult* r : {&first, &next}) {
    EXPECT_TRUE(e2e::ExitedWith(*r, 0)) << r->Describe();
    EXPECT_FALSE(r->Has("Can't bind port")) << r->Describe();
    EXPECT_FALSE(r->Has("server -1")) << r->Describe();
  }
  EXPECT_EQ(first.LinesWith("accepted").size(), 2u) << first.Describe();
  EXPECT_EQ(next.LinesWith("accepted").size(), 1u) << next.Describe();
}

// A client of the non-raw server of 127.0.0.1:port in the test process. Blocking, with short
// time-outs so that every wait is bounded.
class WireClient {
 public:
  // The 100 ms time-outs make a stuck send or recv come back with EAGAIN, so that the loops in
  // Send and Read can check their deadline. A failed connect leaves fd_ at -1; the object remains
  // usable, with Send of any data answering false and Read an empty string.
  explicit WireClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval t{0, 100 * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Close();
  }
  ~WireClient() { Close(); }
  // Setting fd_ to -1 lets the destructor run after an explicit Close without closing a number the
  // process may have reused. fd_ has no lock, so threads in Send or Read must be joined first.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends all of it unless `stop` is set or the deadline passes first.
  bool Send(const std::string& data, std::chrono::steady_clock::time_point deadline,
            const std::atomic<bool>* stop = nullptr) {
    // `at` counts what the socket has taken, since one send may accept only a part. After a
    // time-out the loop goes on from there. Giving up on `stop` or the deadline can leave a packet
    // half sent, so the connection is of no use for further packets then.
    size_t at = 0;
    while (fd_ >= 0 && at < data.size() && std::chrono::steady_clock::now() < deadline && !(stop && *stop)) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
      // kill the test process.
      const ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n > 0) at += size_t(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return at == data.size();
  }
  // Exactly n bytes, or fewer when the peer closed or the deadline passed.
  std::string Read(size_t n, std::chrono::steady_clock::time_point deadline) {
    std::string out;
    std::vector<char> buf(1 << 16);
    while (fd_ >= 0 && out.size() < n && std::chrono::steady_clock::now() < deadline) {
      // Asks for no more than is still missing, so bytes that belong to the next read stay in the
      // socket. Handshake relies on this: its read of 18 bytes must not swallow part of the 12
      // that follow.
      const ssize_t r = ::recv(fd_, buf.data(), std::min(buf.size(), n - out.size()), 0);
      if (r > 0) out.append(buf.data(), size_t(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    return out;
  }
  // The client's side of the handshake: the greeting, the reply, the hello.
  bool Handshake(std::chrono::steady_clock::time_point deadline) {
    // The order is fixed: the server speaks first, and its hello is the answer to the reply. Of
    // the hello only the length is checked. Reading it here matters, as it would otherwise be
    // taken for the start of the first echo.
    if (Read(18, deadline) != std::string("LC:Corvix-Connect\0", 18)) return false;
    return Send(Reply(), deadline) && Read(12, deadline).size() == 12;
  }
  static std::string Reply() {
    std::string s;
    for (uint32_t w : {0xCAFEBABEu, 0xDEADB00Bu, 16u, 0u}) Word(&s, w);
    return s;
  }
  // Puts three words, 12 bytes, before the payload, the last of them the payload's length. "ping
  // 0" with its 6 bytes becomes a packet of 18.
  static std::string Packet(const std::string& payload) {
    std::string s;
    for (uint32_t w : {0xDEC0ADDEu, 12u, uint32_t(payload.size())}) Word(&s, w);
    return s + payload;
  }

 private:
  // Writes the lowest byte first whatever the machine's own order: 16 becomes 10 00 00 00 in hex.
  static void Word(std::string* s, uint32_t w) {
    for (int b = 0; b < 4; ++b) s->push_back(char(w >> (8 * b)));
  }
  int fd_ = -1;
};

// A game with a non-raw server that echoes every packet with network_send_packet and times its
// frames; it counts the sends that answered -1 and the frames from a client's connect to a packet
// over 1 MB, and ends with a verdict once CLIENTS clients are gone.
tools::GameSpec EchoServerGame() {
  // Small code builders: V reads a global, Set stores the value a fragment leaves, Env reads a
  // number from the environment and Count adds one to a global. They keep the stack balanced as
  // long as the fragment given to Set leaves one value.
  auto V = [](const std::string& n) { return "push.v global." + n + "\n"; };
  auto Set = [](const std::string& n, const std::string& value) { return value + "pop.v.v global." + n + "\n"; };
  auto Env = [](const char* name) { return F("real", {F("environment_get_variable", {S(name)})}); };
  auto Count = [&](const std::string& n) { return Set(n, V(n) + N(1) + "add.v.v\n"); };
  // "worst" is the longest time between two steps, "full" the number of sends that answered below
  // zero and "lost" the clients gone. "last" holds the timer of the previous step, and "at" maps a
  // client's socket to the frame in which it connected.
  std::string create = Set("frame", N(0)) + Set("worst", N(0)) + Set("full", N(0)) + Set("lost", N(0));
  create += Set("last", F("get_timer", {})) + Set("at", F("ds_map_create", {}));
  create += Set("t", F("network_create_server", {N(0), Env("TCP_PORT"), N(8)}));
  create += e2e::PrintText("ready") + "exit.i\n";
  std::string step = Set("now", F("get_timer", {})) + Set("d", V("now") + V("last") + "sub.v.v\n");
  // From the second frame on: the first one also holds the room's start.
  step += V("frame") + N(0) + "set.gt.v.v\nbf keep\n";
  // Both tests jump to "keep", so "last" and the frame count are updated on every step, whether or
  // not there is a new maximum. "last" takes the stored "now" and not a fresh timer reading, so no
  // time falls between two measurements.
  step += V("d") + V("worst") + "set.gt.v.v\nbf keep\n" + Set("worst", V("d")) + "keep:\n";
  step += Set("last", V("now")) + Count("frame") + "exit.i\n";
  std::string other = Load("type") + N(1) + "set.eq.v.v\nbf notconnect\n";
  // The frame is stored under the event's "socket" and looked up under a data event's "id", so the
  // lookup depends on both being the same number for one client.
  other += Do(F("ds_map_set", {V("at"), Load("socket"), V("frame")})) + "exit.i\nnotconnect:\n";
  other += Load("type") + N(3) + "set.eq.v.v\nbf notdata\n";
  other += Set("r", F("network_send_packet", {Load("id"), Load("buffer"), Load("size")}));
  other += V("r") + N(0) + "set.lt.v.v\nbf sent\n" + Count("full") + "sent:\n";
  other += Load("size") + N(1000000) + "set.gt.v.v\nbf small\n" + Print("big size ", Load("size"));
  // The current frame minus the one of the connect: a client that connected in frame 12 and whose
  // packet was whole in frame 20 gives 8. The wait for the handshake and for the client's sending
  // is therefore included.
  other += Print("big frames ", V("frame") + F("ds_map_find_value", {V("at"), Load("id")}) + "sub.v.v\n");
  other += "small:\nexit.i\nnotdata:\n";
  other += Load("type") + N(2) + "set.eq.v.v\nbf done\n" + Count("lost");
  // Compared for equality, so CLIENTS must be the number of clients that will connect and go. With
  // fewer losses the game never ends by itself and runs into the time limit.
  other += V("lost") + Env("CLIENTS") + "set.eq.v.v\nbf done\n";
  other += Print("worst frame us ", V("worst")) + Print("full sends ", V("full"));
  other += "call.i game_end, 0\npopz.v\ndone:\nexit.i\n";
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_echo";
  obj.events = {e2e::Event("create", create), e2e::Event("step", step), e2e::Event("other:68", other)};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_echo", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

// The number after `label` on the line that starts with it, or -1.
double Figure(const e2e::RunResult& r, const std::string& label) {
  // The first matching line counts. As -1 stands for a missing line, a check with only an upper
  // bound would let it through, so such a check needs a lower bound next to it.
  const std::vector<std::string> lines = r.LinesWith(label);
  return lines.empty() ? -1 : std::stod(lines.front().substr(label.size()));
}

// One client floods the game's server with packets and never reads their echoes, then
// vanishes; meanwhile a second client's pings are echoed back. The game's sends to the full
// socket answer -1 at once instead of waiting, so neither the frame nor the other client is held
// up. The bounds are loose (a loaded machine, the sanitizers): a send that waits for room costs
// its 120 ms time-out, and a frame of such sends seconds.
TEST(NetworkGame, ClientThatNeverReadsHoldsUpNeitherTheFrameNorTheOthers) {
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  e2e::Sandbox box;
  const std::string game = box.Build(EchoServerGame());
  ASSERT_FALSE(game.empty());
  std::atomic<bool> stop{false};
  // The two atomics are shared by running threads: the flooder adds to `flooded`, and the pinging
  // thread waits on it and sets `stop`. `echoMs` and `failure` are plain, because the test reads
  // them only after joining the thread that writes them.
  std::atomic<int64_t> flooded{0};
  std::vector<double> echoMs;
  std::string failure;
  std::thread peers;
  auto run = [&] {
    using clock = std::chrono::steady_clock;
    // 20 seconds is well within the runner's limit of 40, so the clients give up and disconnect
    // while the game can still count the losses and print its figures.
    const auto deadline = clock::now() + std::chrono::seconds(20);
    WireClient flood(port);
    std::thread flooder([&] {
      std::string block;
      while (block.size() < (64u << 10)) block += WireClient::Packet(std::string(4000, 'f'));
      // Sending the reply without reading the greeting completes the flooder's side, so it becomes
      // a client of the game whose data is echoed, although it reads nothing from the socket.
      if (!flood.Send(WireClient::Reply(), deadline)) return;
      // About 30 MB a second: far more than the echoes' room, and a light load on a shared machine.
      while (!stop && flooded < (1ll << 30) && clock::now() < deadline) {
        // `stop` is passed on because this Send may itself be stuck on a full socket. Each packet
        // is 4012 bytes, so a block is 17 of them, 68204 bytes, and the pings start after 246
        // blocks, just past 16 MiB.
        if (!flood.Send(block, deadline, &stop)) break;
        flooded += int64_t(block.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // Enough that the echoes fill the flooder's socket on both sides before the pings start.
    while (flooded < (16 << 20) && clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WireClient probe(port);
    if (!probe.Handshake(deadline)) failure = "the second client got no handshake";
    for (int i = 0; failure.empty() && i < 20; ++i) {
      const std::string ping = WireClient::Packet("ping " + std::to_string(i));
      const auto t0 = clock::now();
      // The echo must equal the whole packet, header included, as the game's network_send_packet
      // puts the same framing around the payload. Only one ping is under way at a time, so its
      // echo can't be mixed up with another's.
      if (!probe.Send(ping, deadline) || probe.Read(ping.size(), deadline) != ping) {
        failure = "ping " + std::to_string(i) + " not echoed";
        break;
      }
      echoMs.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The probe leaves first and the flooder last, and the second loss makes the game print its
    // verdict and end. The flooder is joined before flood.Close() because it still uses the
    // descriptor until then.
    probe.Close();
    stop = true;
    flooder.join();
    flood.Close();  // unread echoes: the connection is reset
  };
  e2e::Sandbox::Options options;
  options.limit_seconds = 40;
  options.env = {"TCP_PORT=" + std::to_string(port), "CLIENTS=2"};
  options.watch = [&](pid_t, const std::string& out) {
    if (!peers.joinable() && out.find("ready") != std::string::npos) peers = std::thread(run);
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  // `run` works on locals of this test by reference, so it has to finish before they are read or
  // go out of scope.
  if (peers.joinable()) peers.join();
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(failure, "") << r.Describe();
  EXPECT_EQ(echoMs.size(), 20u);
  // With no echo at all this is -1 and would pass the upper bound below; the check for 20 echoes
  // covers that case. The frame time is turned from microseconds into milliseconds to match.
  const double worstEcho = echoMs.empty() ? -1 : *std::max_element(echoMs.begin(), echoMs.end());
  const double worstFrame = Figure(r, "worst frame us ") / 1000;
  std::printf("flood of %lld bytes: worst frame %.1f ms, worst echo %.1f ms, %.0f sends answered -1\n",
              static_cast<long long>(flooded.load()), worstFrame, worstEcho, Figure(r, "full sends "));
  EXPECT_GT(Figure(r, "full sends "), 0) << "the flooder's socket never filled" << r.Describe();
  EXPECT_GT(worstFrame, 0) << r.Describe();
  EXPECT_LT(worstFrame, 1000) << r.Describe();
  EXPECT_LT(worstEcho, 1000);
}

// A client sends one 10 MB packet and then reads its echo: the game gets it whole within a few
// frames (each frame reads up to a budget of all clients', not a small share per client), and the
// echo, which the socket takes in parts, comes back whole and in order.
TEST(NetworkGame, TenMegabytePacketArrivesInAFewFramesAndIsEchoedWhole) {
  const int port = FreeTcpPort();
  ASSERT_GT(port, 0);
  e2e::Sandbox box;
  const std::string game = box.Build(EchoServerGame());
  ASSERT_FALSE(game.empty());
  std::string payload(10 << 20, '\0');
  // The i * 7 part repeats every 256 bytes, and i / 65536 shifts it by one for each 64 KiB, so the
  // 160 blocks of the payload differ from one another: byte 0 is 0 and byte 65536 is 1. Parts
  // lost, repeated or swapped thus show in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char((i * 7 + i / 65536) & 0xFF);
  const std::string packet = WireClient::Packet(payload);
  std::string failure;
  std::thread peer;
  auto run = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    WireClient c(port);
    if (!c.Handshake(deadline)) {
      failure = "no handshake";
      return;
    }
    std::string echo;
    // The reader runs beside the send, so the echo is drained from its first byte on. `echo`
    // belongs to that thread until the join, which also has to come before `c` closes its socket.
    std::thread reader([&] { echo = c.Read(packet.size(), deadline); });
    if (!c.Send(packet, deadline)) failure = "not sent";
    reader.join();
    if (failure.empty() && echo != packet) failure = "echo of " + std::to_string(echo.size()) + " bytes differs";
  };
  e2e::Sandbox::Options options;
  options.limit_seconds = 40;
  options.env = {"TCP_PORT=" + std::to_string(port), "CLIENTS=1"};
  options.watch = [&](pid_t, const std::string& out) {
    if (!peer.joinable() && out.find("ready") != std::string::npos) peer = std::thread(run);
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  if (peer.joinable()) peer.join();
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(failure, "") << r.Describe();
  // 10485760, the payload without the 12 header bytes that went over the wire with it.
  EXPECT_EQ(Figure(r, "big size "), double(payload.size())) << r.Describe();
  const double frames = Figure(r, "big frames ");
  std::printf("10 MB packet: %.0f frames from the connect\n", frames);
  EXPECT_GE(frames, 0) << r.Describe();
  EXPECT_LE(frames, 40) << r.Describe();
  // Zero shows that the echo's send was not refused, although the socket could take it only in
  // parts. A missing line gives -1 and fails here too.
  EXPECT_EQ(Figure(r, "full sends "), 0) << r.Describe();
}

// A game on a reliable UDP socket: what its sends put on the wire, and what it does with a
// peer's frames (one delivery, the duplicate, damage and unknown-type lines, the ack a second on).
tools::GameSpec OneObjectGame(const std::string& create, const std::string& step, const std::string& other) {
  // `create` and `other` get their exit.i here, so an empty `other` becomes a handler that does
  // nothing. `step` is used as it is and must bring its own, as EndOnFrame does.
  tools::GameSpec spec;
  tools::GameObject obj;
  obj.name = "obj_rely";
  obj.events = {e2e::Event("create", create + "exit.i\n"), e2e::Event("step", step),
                e2e::Event("other:68", other + "exit.i\n")};
  spec.objects.push_back(obj);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_rely", 0, 0, {}}};
  spec.rooms = {room};
  return spec;
}

// Ends the game on frame n.
std::string EndOnFrame(int n) {
  // Needs a create event that sets global.f to 0. The count goes up before the comparison, so
  // EndOnFrame(10) ends the game in the tenth step.
  return "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\npush.v global.f\npush.d " +
         std::to_string(n) + "\nconv.d.v\nset.eq.v.v\nbf done\ncall.i game_end, 0\npopz.v\ndone:\nexit.i\n";
}

TEST(NetworkGame, ReliableSendsPutFramesOnTheWire) {
  // The receiver is started first, since the game sends from its create event, and its port goes
  // to the game through PEER_PORT. It is told to expect 3 datagrams, one for each send below.
  net_test::Peer peer({"udp-recv", "3"});
  const int port = peer.Port();
  ASSERT_GT(port, 0);
  const std::string peerPort = F("real", {F("environment_get_variable", {S("PEER_PORT")})});
  auto send = [&](const std::string& buffer, double size) {
    return F("network_send_udp", {"push.v global.s\n", S("127.0.0.1"), peerPort, buffer, N(size)});
  };
  std::string create = "push.d 0\npop.v.d global.f\n";
  create += F("network_create_socket", {N(1)}) + "pop.v.v global.s\n";
  // The socket is configured before the first send, so all three sends go out with the 12-byte
  // header that is checked below.
  create += Do(F("network_set_config", {N(2), "push.v global.s\n"}));
  create += F("buffer_create", {N(16), N(0), N(1)}) + "pop.v.v global.b\n";
  create += Do(F("buffer_write", {"push.v global.b\n", N(13), S("abc")}));
  create += F("buffer_create", {N(100), N(0), N(1)}) + "pop.v.v global.c\n";
  // The answers count payload and not the header: "abc" gives 3 though 15 bytes are sent. The
  // empty send answers -4, yet a frame with nothing but the header still reaches the peer.
  create += Print("abc ", send("push.v global.b\n", 3)) + Print("hundred ", send("push.v global.c\n", 100)) +
            Print("empty ", send("push.v global.b\n", 0));
  e2e::Sandbox box;
  const std::string game = box.Build(OneObjectGame(create, EndOnFrame(10), ""));
  ASSERT_FALSE(game.empty());
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  options.env = {"PEER_PORT=" + std::to_string(port)};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const char* line : {"abc 3\n", "hundred 100\n", "empty -4\n"}) EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  EXPECT_EQ(peer.Line(), "got b702e4390100000001000000616263");
  const std::string hundred = peer.Line();
  // "got " is 4 characters, followed by two hex digits for each byte: 12 of header and 100 of
  // payload make 228 characters.
  EXPECT_EQ(hundred.size(), 4 + 112 * 2u) << hundred;
  // Position 12 skips "got " and the first four bytes of the frame. What follows is the word 1 and
  // the start of the third word, lowest byte first, which goes 1, 2, 3 over the three sends.
  EXPECT_EQ(hundred.substr(12, 12), "010000000200");
  const std::string empty = peer.Line();
  EXPECT_EQ(empty.size(), 4 + 12 * 2u) << empty;
  EXPECT_EQ(empty.substr(12), "0100000003000000");
}

TEST(NetworkGame, ReliableReceiveDeliversOnceAndAcknowledges) {
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  std::string create = "push.d 0\npop.v.d global.f\n";
  create += F("network_create_socket_ext", {N(1), N(port)}) + "pop.v.v global.s\n";
  create += Do(F("network_set_config", {N(2), "push.v global.s\n"})) + e2e::PrintText("ready");
  const std::string other = Print("data ", Load("size"));
  e2e::Sandbox box;
  // Ninety frames keep the game alive past the acknowledgement, which goes out about a second
  // after the data; ending sooner would leave the peer without its last line.
  const std::string game = box.Build(OneObjectGame(create, EndOnFrame(90), other));
  ASSERT_FALSE(game.empty());
  std::unique_ptr<net_test::Peer> peer;
  e2e::Sandbox::Options options;
  options.limit_seconds = 30;
  options.watch = [&](pid_t, const std::string& out) {
    if (!peer && out.find("ready") != std::string::npos) {
      peer = std::make_unique<net_test::Peer>(std::vector<std::string>{"rely", std::to_string(port)});
    }
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  ASSERT_TRUE(peer);
  const std::string from = peer->Line();
  // Stops the test if the line doesn't start with "from ", since the rest of it, after 5
  // characters, is used as the peer's port in the messages expected below.
  ASSERT_EQ(from.rfind("from ", 0), 0u) << from;
  const std::string where = "127.0.0.1:" + from.substr(5);
  // The peer's duplicate, damaged and unknown frames must not raise an event of their own, so just
  // the one delivery of 2 bytes is logged.
  EXPECT_EQ(r.LinesWith("data ").size(), 1u) << r.Describe();
  EXPECT_TRUE(r.Has("data 2\n")) << r.Describe();
  EXPECT_TRUE(r.Has("Already received packet 7 from " + where + "\n")) << r.Describe();
  EXPECT_TRUE(r.Has("RELY: crc on incoming packet from " + where + " does not match, discarding!\n")) << r.Describe();
  EXPECT_TRUE(r.Has("RELY: malformed packet from " + where + " (unknown type).  discarding!\n")) << r.Describe();
  // The last word is 7, lowest byte first: the number of the packet being acknowledged, the same
  // one that the duplicate message names.
  EXPECT_EQ(peer->Line(), "ack 289f6c390200000001000000" "07000000");
}

}  // namespace
