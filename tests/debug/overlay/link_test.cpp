/*
 * Runs the debug server and a test client in one process over real loopback sockets. In most tests
 * the server moves only when the test thread calls Debugger_Update, so the pattern is to send,
 * pump the server until the client's socket has data, then read; reading without pumping would
 * just time out. The fixture redirects the output channel into a shared string, which the tests
 * search for log lines, and supplies services with fixed answers. A link has to go through the
 * greeting, the client's reply and the server's hello before requests are answered.
 */
#include "debug/link/debug_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "builtins/builtins.h"
#include "core/debug_output.h"
#include "profile/debugger_events.h"
#include "profile/profiler.h"
#include "debug/records/debug_records.h"
#include "debug_client.h"
#include "net/net_protocol.h"
#include "vm/breakpoints.h"

namespace {

using tools::DebugClient;
using tools::RecordReader;

// Guards g_Out, because one test has a second thread running the server while the test thread goes
// on. It is not recursive: don't call Out() while holding it.
std::mutex g_OutLock;
std::string g_Out;
void Capture(OutputChannel, const char* text) {
  std::lock_guard<std::mutex> hold(g_OutLock);
  g_Out += text;
}
// Returns a copy, so callers can search it without the lock. Output captured later needs a new
// call.
std::string Out() {
  std::lock_guard<std::mutex> hold(g_OutLock);
  return g_Out;
}
// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The debug file the server sends. The fixture's service hands out a pointer into this vector, so
// change it only between updates, on the thread that pumps the server.
std::vector<uint8_t> g_DebugFile;

// A hang-up or socket error also makes poll return a positive count, so true can mean "closed" as
// well as "data". A timeout (0) and a failed poll (-1) both give false.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

// A listening socket that holds a loopback port.
struct PortHolder {
  // -1 after construction means the port could not be taken; FreePortRun relies on that to probe
  // ports.
  int fd = -1;
  explicit PortHolder(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    // Has to be set before bind. It lets a port be reused while old connections on it still linger
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~PortHolder() {
    if (fd >= 0) ::close(fd);
  }
};

// A free loopback port with four free ones after it (best effort).
int FreePortRun() {
  for (int tries = 0; tries < 50; ++tries) {
    // The process id spreads parallel runs over 20000 to 49999, and each retry moves 131 on, past
    // the five ports just probed. Process 1000 tries 27000, then 27131.
    const int base = 20000 + (int(::getpid()) * 7 + tries * 131) % 30000;
    bool ok = true;
    // The temporary holder closes its socket at the end of this statement, so a port is only
    // probed, not kept. Another process can still take it before the test does.
    for (int p = base; p < base + 5 && ok; ++p) ok = PortHolder(p).fd >= 0;
    if (ok) return base;
  }
  return 0;
}

class DebugLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Output_SetSink(&Capture);
    {
      std::lock_guard<std::mutex> hold(g_OutLock);
      g_Out.clear();
    }
    g_DebugFile.clear();
    DebugLinkServices s;
    s.debugFile = [](uint32_t* size) -> const uint8_t* {
      *size = uint32_t(g_DebugFile.size());
      // A null pointer stands for "no debug file". An empty vector may still return a non-null
      // data(), for instance after clear(), hence the explicit check.
      return g_DebugFile.empty() ? nullptr : g_DebugFile.data();
    };
    // StatusReport reads this 42 and the 60.0 below back out of the report, so change them
    // together.
    s.framesLastSecond = [] { return 42; };
    s.lastFrameRate = [] { return 60.0f; };
    Debugger_SetServices(s);
    Debugger_SetPingTarget(nullptr, 0);
    // Throws away events logged earlier in the process; the status tests count events exactly and
    // expect their own first.
    Debugger_TakeEvents();
    Profiler_Init(nullptr, 0);
    Debugger_SetPort(0);  // the system picks one
  }
  void TearDown() override {
    Debugger_Shutdown();
    Profiler_Shutdown();
    // The step kind is kept by the interpreter, not the server, and one test leaves it at 7.
    // Without this reset it would carry over into the next test.
    vm::Debugger_SetStep(-1, {});
    Output_SetSink(nullptr);
  }
  // The fixture asks for port 0, so the real port has to be read back before a client can connect.
  // A failed ASSERT here leaves only this helper; the calling test carries on.
  void Start() {
    ASSERT_TRUE(Debugger_StartServer()) << Out();
    port_ = Debugger_ServerPort();
    ASSERT_GT(port_, 0);
  }
  // Services the server until the client has something to read (or the time is up).
  bool ServeUntilReadable(DebugClient& c, int ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Debugger_Update();
      // True as soon as the first bytes arrive, which may be before a whole reply is there.
      if (Readable(c.fd(), 2)) return true;
    }
    return false;
  }
  // For steps with no reply to wait for: gives the server a few updates, with short sleeps so that
  // the socket traffic can arrive.
  void Serve(int times) {
    for (int i = 0; i < times; ++i) {
      Debugger_Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void Connect(DebugClient& c) {
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_TRUE(ServeUntilReadable(c));
    // The expected string is built with an explicit length, so the whole array is compared, zero
    // bytes included.
    ASSERT_EQ(c.ReadGreeting(), std::string(kDebugLinkGreeting, sizeof kDebugLinkGreeting));
    ASSERT_TRUE(c.SendHelloReply());
    ASSERT_TRUE(ServeUntilReadable(c));
    ASSERT_TRUE(c.ReadHello());
    ASSERT_TRUE(Debugger_IsConnected());
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // the caller gets a reply that may be unfilled.
  DebugClient::Reply Ask(DebugClient& c, uint32_t command, const std::vector<uint8_t>& body = {}) {
    DebugClient::Reply r;
    EXPECT_TRUE(c.Send(DebugClient::Request(command, body)));
    EXPECT_TRUE(ServeUntilReadable(c));
    EXPECT_TRUE(c.ReadReply(&r));
    return r;
  }
  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words) DebugClient::PutU32(&b, w);
    return b;
  }
  int port_ = 0;
};

TEST_F(DebugLinkTest, StartConnectAndRefuseASecondClient) {
  Start();
  // The 0 is the port asked for; the bracketed line carries the one the system chose.
  EXPECT_NE(Out().find("Start debug server2\nCreating Debugger server port:0\n[DbgServer]" + std::to_string(port_) + "\n"),
            std::string::npos)
      << Out();
  EXPECT_TRUE(Debugger_IsWaiting());
  DebugClient c;
  Connect(c);
  EXPECT_EQ(Count(Out(), "Debugger connected\n"), 1);
  EXPECT_FALSE(Debugger_IsWaiting());

  DebugClient second;
  ASSERT_TRUE(second.Connect(port_));
  ASSERT_TRUE(ServeUntilReadable(second));
  char bye[6];
  ASSERT_TRUE(second.ReadExactly(bye, 6, 1000));
  EXPECT_EQ(std::string(bye, 6), "LC:BYE");
  Serve(3);
  EXPECT_TRUE(second.WaitClosed(1000));
  EXPECT_TRUE(Debugger_IsConnected());

  // The first link still answers; over IPv6 loopback the server listens too.
  DebugClient::Reply r = Ask(c, DbgCmd_PickedInstance);
  RecordReader rd(r.rest);
  EXPECT_EQ(rd.U32(), uint32_t(DbgCmd_PickedInstance));
  EXPECT_EQ(rd.U32(), 0xFFFFFFFFu);
  // Signature and size take 8 bytes, and the two words read above take the other 8.
  EXPECT_EQ(r.size, 16u);

  // A close unpauses and lets a new client in.
  ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_Pause)));
  Serve(5);
  EXPECT_TRUE(Debugger_IsPaused());
  c.Close();
  Serve(5);
  EXPECT_FALSE(Debugger_IsConnected());
  EXPECT_FALSE(Debugger_IsPaused());
  EXPECT_EQ(Count(Out(), "Debugger disconnected\n"), 1);
  DebugClient again;
  Connect(again);
}

TEST_F(DebugLinkTest, PortsTakenMoveTheServerOn) {
  const int base = FreePortRun();
  ASSERT_GT(base, 0);
  {
    PortHolder held(base);
    Debugger_SetPort(base);
    Start();
    EXPECT_EQ(port_, base + 1);
    EXPECT_NE(Out().find("cannot bind port "), std::string::npos);
    // Frees base + 1, which the block below has to occupy itself; the holder then releases base as
    // the scope ends.
    Debugger_Shutdown();
  }
  // Held by pointer because the destructor closes the socket: copies made while the vector grows
  // would close ports still in use.
  std::vector<std::unique_ptr<PortHolder>> all;
  for (int p = base; p < base + 5; ++p) all.push_back(std::make_unique<PortHolder>(p));
  Debugger_SetPort(base);
  {
    // The first start logged "Creating" lines as well, which would spoil the exact count of five
    // below.
    std::lock_guard<std::mutex> hold(g_OutLock);
    g_Out.clear();
  }
  EXPECT_FALSE(Debugger_StartServer());
  // One line per attempt, from base to base + 4: with base 27000, ports 27000 to 27004.
  EXPECT_EQ(Count(Out(), "Creating Debugger server port:"), 5);
  EXPECT_NE(Out().find("[DbgServer]Failed\n"), std::string::npos);
  EXPECT_FALSE(Debugger_ServerExists());
}

TEST_F(DebugLinkTest, PacketsInPiecesAndTogether) {
  Start();
  DebugClient c;
  Connect(c);
  // Two requests in one write: two replies in order.
  std::vector<uint8_t> two = DebugClient::Request(DbgCmd_DebugInfo);
  const std::vector<uint8_t> picked = DebugClient::Request(DbgCmd_PickedInstance);
  two.insert(two.end(), picked.begin(), picked.end());
  ASSERT_TRUE(c.Send(two));
  ASSERT_TRUE(ServeUntilReadable(c));
  DebugClient::Reply r;
  ASSERT_TRUE(c.ReadReply(&r));
  EXPECT_EQ(r.size, 12u);  // no debug file: signature, 12, 0
  EXPECT_EQ(RecordReader(r.rest).U32(), 0u);
  EXPECT_NE(Out().find("Debug_SendRKDebug: packet size 12\n"), std::string::npos);
  // No update runs between the two reads, so both replies must have been sent by the time the
  // first was noticed.
  ASSERT_TRUE(c.ReadReply(&r));
  EXPECT_EQ(RecordReader(r.rest).U32(), uint32_t(DbgCmd_PickedInstance));

  // A request split over two writes is answered after the second.
  ASSERT_TRUE(c.Send(picked.data(), 10));
  Serve(5);
  EXPECT_TRUE(c.Quiet(20));
  ASSERT_TRUE(c.Send(picked.data() + 10, picked.size() - 10));
  ASSERT_TRUE(ServeUntilReadable(c));
  ASSERT_TRUE(c.ReadReply(&r));
  EXPECT_EQ(r.size, 16u);

  // Unknown commands: a line, no reply.
  for (uint32_t cmd : {0u, 5u, 22u, 23u}) {
    ASSERT_TRUE(c.Send(DebugClient::Request(cmd)));
    Serve(3);
    EXPECT_TRUE(c.Quiet(10)) << cmd;
    EXPECT_NE(Out().find("ProcessDebugPacket called with unknown command " + std::to_string(cmd) + "\n"),
              std::string::npos);
  }

  // A debug file goes whole behind the size word.
  g_DebugFile.assign(70000, 0);
  // Position 37 gives 259, stored as 3. The varying bytes make a lost or shifted piece show up in
  // the comparison, which a constant fill would not.
  for (size_t i = 0; i < g_DebugFile.size(); ++i) g_DebugFile[i] = uint8_t(i * 7);
  r = Ask(c, DbgCmd_DebugInfo);
  EXPECT_EQ(r.size, 8u + 70000u);
  EXPECT_EQ(r.rest, g_DebugFile);
}

TEST_F(DebugLinkTest, MalformedDataIsDroppedAndTheLinkGoesOn) {
  Start();
  DebugClient c;
  Connect(c);
  const struct {
    std::vector<uint8_t> bytes;
    const char* what;
  } cases[] = {
      {Words({net::kDebuggerSignature, 44, 0, DbgCmd_PickedInstance}), "size 0"},
      {Words({net::kDebuggerSignature, 44, 15, DbgCmd_PickedInstance}), "size 15"},
      {Words({net::kDebuggerSignature, 44, 0xFFFFFFFFu, DbgCmd_PickedInstance}), "size 2^32-1"},
      {Words({net::kDebuggerSignature, 43, 16, DbgCmd_PickedInstance}), "second word 43"},
  };
  // A valid request follows each bad packet, to show that the server finds the start of the next
  // packet again and is not left waiting for bytes that never come.
  for (const auto& k : cases) {
    ASSERT_TRUE(c.Send(k.bytes));
    Serve(3);
    EXPECT_TRUE(c.Quiet(10)) << k.what;
    DebugClient::Reply r = Ask(c, DbgCmd_PickedInstance);
    EXPECT_EQ(r.size, 16u) << k.what;
  }
  // A lower bound, as one bad packet may be reported more than once.
  EXPECT_GE(Count(Out(), "WARNING: Discarding malformed data"), 4);

  // Steps: no body asks for nothing; a negative kind runs on; 7 is kept (the interpreter takes it as 1).
  ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_Step)));
  Serve(3);
  EXPECT_EQ(vm::Debugger_StepKind(), -1);
  // 0xFFFFFFFF is -1 when read as a signed step kind.
  ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_Step, Words({0xFFFFFFFFu}))));
  Serve(3);
  EXPECT_EQ(vm::Debugger_StepKind(), -1);
  ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_Step, Words({7}))));
  Serve(3);
  EXPECT_EQ(vm::Debugger_StepKind(), 7);
  EXPECT_TRUE(Debugger_IsConnected());
}

TEST_F(DebugLinkTest, WrongHelloOrDataBeforeItDropsTheClient) {
  Start();
  for (int round = 0; round < 2; ++round) {
    DebugClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_TRUE(ServeUntilReadable(c));
    ASSERT_FALSE(c.ReadGreeting().empty());
    // Round 0 sends a well-formed request before the handshake is done; round 1 sends a handshake
    // reply that starts with the right word but goes on with wrong ones.
    if (round == 0) ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_PickedInstance)));
    else ASSERT_TRUE(c.Send(Words({net::kReplyWordA, 1, 16, 0})));
    Serve(5);
    EXPECT_TRUE(c.WaitClosed(1000)) << round;
  }
  EXPECT_EQ(Count(Out(), "ERROR: login failed\n"), 2);
  EXPECT_FALSE(Debugger_IsConnected());
  DebugClient ok;
  Connect(ok);
}

TEST_F(DebugLinkTest, StatusReport) {
  Start();
  DebugClient c;
  Connect(c);
  Serve(3);  // frame-rate samples
  // More than the report's 4096 entries. The report starts at "event 0", so the list keeps the
  // earliest events and drops those that come once it is full.
  for (int i = 0; i < 5000; ++i) Debugger_LogEvent(1, "event %d", i);
  DebugClient::Reply r = Ask(c, DbgCmd_Update, Words({0xABCD1234u, 0}));
  RecordReader rd(r.rest);
  EXPECT_EQ(rd.U32(), uint32_t(DbgCmd_Update));
  EXPECT_EQ(rd.U32(), 0u);  // not paused
  EXPECT_EQ(rd.U32(), 0xABCD1234u);
  // Depends on how many updates have run, so the count is read from the report and not fixed here.
  const uint32_t samples = rd.U32();
  EXPECT_GE(samples, 1u);
  for (uint32_t i = 0; i < samples; ++i) EXPECT_EQ(rd.F32(), 60.0f);
  EXPECT_EQ(rd.S32(), 42);
  rd.U32();  // memory in use
  rd.U64();  // pools' free bytes
  ASSERT_EQ(rd.U16(), 4096);
  EXPECT_EQ(rd.U16(), 1);
  EXPECT_EQ(rd.Text(), "event 0");
  // The fields have no offsets, so the remaining events must be read through to reach what follows
  // them.
  for (int i = 1; i < 4096; ++i) {
    rd.U16();
    rd.Text();
  }
  uint32_t length = 0;
  EXPECT_EQ(rd.Text(&length), "");  // the captured output
  // The length includes the closing zero: 1 for an empty text, and 512 for the 511 characters
  // further down.
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(rd.S32(), 0);  // no profiled frame
  EXPECT_FALSE(rd.failed);
  // Nothing left over and no failed read together show that the fields above match the report's
  // whole layout.
  EXPECT_EQ(rd.left(), 0u);

  // The list starts empty again; a long text is cut to 511 characters.
  Debugger_LogEvent(1, "%s", std::string(600, 'x').c_str());
  r = Ask(c, DbgCmd_Update, Words({0, 3}));
  RecordReader again(r.rest);
  again.U32();
  again.U32();
  again.U32();
  const uint32_t n = again.U32();
  for (uint32_t i = 0; i < n; ++i) again.F32();
  again.S32();
  again.U32();
  again.U64();
  ASSERT_EQ(again.U16(), 1);
  again.U16();
  again.Text(&length);
  EXPECT_EQ(length, 512u);
  // Flags 3: profiling asked for, frame pacing off.
  EXPECT_TRUE(Profiler_Requested());
  EXPECT_FALSE(Debugger_FramePacing());
}

// The reports' memory word: used less the reply, the receive buffer (65,536) and the output capture,
// which counts only once the first captured output made it; the low 32 bits, never clamped. Run in
// a process of its own, as the capture is made once for the process.
TEST(DebugMemoryWord, LessTheDebuggersOwnBuffersInItsLow32Bits) {
  // The "threadsafe" style runs the test binary anew for the child, so it does not inherit a
  // capture made by an earlier test. The child reports through its exit code and stderr, since
  // failures recorded in its memory would not reach the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string wrong;
        auto check = [&](uint64_t used, uint32_t want) {
          // With a reply of 1000, 1000 + 65,536 = 66,536 is taken off: 70,000 gives 3,464, and
          // 1000 wraps to 4,294,901,760. Once the capture exists, another 32,768 goes, 99,304 in
          // all.
          const uint32_t got = Debug_MemoryInUseWord(used, 1000);
          if (got != want) wrong += std::to_string(used) + ": " + std::to_string(got) + "\n";
        };
        check(1ull << 30, (1u << 30) - 66536);
        check(1000, uint32_t(0) - 65536u);              // below its own buffers: wraps
        check((5ull << 32) | 70000, 70000 - 66536);     // past 4 GiB: the low bits
        Debugger_SetCapture(true);
        Debugger_CaptureOutput("made\n");
        Debugger_SetCapture(false);
        check(1ull << 30, (1u << 30) - 66536 - 32768);
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DebugLinkTest, ProfilerReportRidesOnTheUpdate) {
  Start();
  DebugClient c;
  Connect(c);
  // Must come before the frames, so that they are recorded.
  Profiler_SetRequested(true);
  for (int f = 0; f < 2; ++f) {
    Profiler_FrameBegin();
    Profiler_StepBegin();
    Profiler_Begin(kProfileKindBuiltin, 5);
    Profiler_End();
    Profiler_StepEnd();
    Profiler_FrameEnd();
  }
  DebugClient::Reply r = Ask(c, DbgCmd_Update, Words({0, 1}));
  RecordReader rd(r.rest);
  rd.U32();
  rd.U32();
  rd.U32();
  const uint32_t n = rd.U32();
  for (uint32_t i = 0; i < n; ++i) rd.F32();
  rd.S32();
  rd.U32();
  rd.U64();
  ASSERT_EQ(rd.U16(), 0);
  rd.Text();
  EXPECT_EQ(rd.S32(), 2);  // frames
  rd.F32();
  rd.F32();
  rd.F32();
  ASSERT_EQ(rd.S32(), 3);  // root, (6, 21), (0, 5)
  struct Node {
    uint32_t key, calls, total;
    int32_t child, sibling;
  } nodes[3];
  // Braced initialisers are evaluated left to right, so the five reads follow the order of the
  // data. As plain function arguments their order would not be fixed.
  for (Node& x : nodes) x = {rd.U32(), rd.U32(), rd.U32(), rd.S32(), rd.S32()};
  EXPECT_EQ(nodes[0].key, 0u);
  ASSERT_EQ(nodes[0].child, 1);
  // The key is the first number of the pair times 100,000 plus the second: (6, 21) gives 600021
  // and (0, 5) gives 5.
  EXPECT_EQ(nodes[1].key, 600021u);
  // Both frames made the same calls, so they add up in one node and not in two.
  EXPECT_EQ(nodes[1].calls, 2u);
  ASSERT_EQ(nodes[1].child, 2);
  EXPECT_EQ(nodes[2].key, 5u);
  EXPECT_EQ(nodes[2].calls, 2u);
  EXPECT_EQ(rd.U32(), 0u);  // no frame history
  EXPECT_EQ(rd.left(), 0u);
}

TEST_F(DebugLinkTest, PauseResumeAndQuit) {
  Start();
  DebugClient c;
  Connect(c);
  ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_Pause)));
  Serve(3);
  EXPECT_TRUE(Debugger_IsPaused());
  EXPECT_TRUE(Profiler_Suspended());
  DebugClient::Reply r = Ask(c, DbgCmd_Update, Words({0, 0}));
  RecordReader rd(r.rest);
  rd.U32();
  EXPECT_EQ(rd.U32(), 1u);
  ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_Resume)));
  Serve(3);
  EXPECT_FALSE(Debugger_IsPaused());

  ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_Quit)));
  Serve(3);
  EXPECT_NE(Out().find("Got Debugger quit command\n"), std::string::npos);
  EXPECT_TRUE(Debugger_ServerExists());  // held while the client stays
  c.Close();
  Serve(5);
  EXPECT_NE(Out().find("Killing debug server\n"), std::string::npos);
  EXPECT_FALSE(Debugger_ServerExists());
  DebugClient late;
  EXPECT_FALSE(late.Connect(port_, "127.0.0.1", 500));
}

TEST_F(DebugLinkTest, PingUntilTheHello) {
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // The socket was bound to port 0, so the port to ping is known only now.
  getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);
  const int q = ntohs(a.sin_port);
  Debugger_SetPingTarget("127.0.0.1", q);
  Start();
  EXPECT_NE(Out().find("DebuggerCreateIPSocket\n"), std::string::npos);
  int got = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
  while (std::chrono::steady_clock::now() < end) {
    Debugger_Update();
    if (!Readable(udp, 5)) continue;
    uint8_t d[64];
    const ssize_t n = ::recv(udp, d, sizeof d, 0);
    // Three words and the 8-character text: 12 + 8. Stopping here on any other result also keeps a
    // -1 from recv out of the vector's range below.
    ASSERT_EQ(n, 20);
    std::vector<uint8_t> v(d, d + n);
    RecordReader rd(v);
    EXPECT_EQ(rd.U32(), net::kPacketSignature);
    EXPECT_EQ(rd.U32(), 12u);
    EXPECT_EQ(rd.U32(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 12), 8), "LCS:Ping");
    ++got;
  }
  // The loop updates the server far more often than this, so the bounds show that pings are spaced
  // by time and not sent on each update; the slack allows for a slow machine.
  EXPECT_GE(got, 2);
  EXPECT_LE(got, 4);
  EXPECT_NE(Out().find("---sent= 20\n"), std::string::npos);
  DebugClient c;
  Connect(c);
  EXPECT_NE(Out().find("DebuggerDestroyIPSocket "), std::string::npos);
  const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
  while (std::chrono::steady_clock::now() < later) {
    Debugger_Update();
    EXPECT_FALSE(Readable(udp, 5));
  }
  ::close(udp);
}

TEST_F(DebugLinkTest, DialogThreadAnswersWhileTheMainThreadIsHeld) {
  Start();
  DebugClient c;
  Connect(c);
  Debugger_StartDialogThread();
  EXPECT_TRUE(Debugger_DialogThreadRunning());
  EXPECT_TRUE(Profiler_Suspended());
  // The main thread stays away from the server (a blocking dialog): the thread answers.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_PickedInstance)));
    DebugClient::Reply r;
    ASSERT_TRUE(c.ReadReply(&r, 1000));
    EXPECT_EQ(r.size, 16u);
  }
  Debugger_StopDialogThread();
  EXPECT_FALSE(Debugger_DialogThreadRunning());
  EXPECT_FALSE(Profiler_Suspended());
}

TEST_F(DebugLinkTest, AClientVanishingMidReplyIsDroppedCleanly) {
  Start();
  // 32 MiB is far more than socket buffers normally take, so the reply cannot be finished before
  // the client is gone.
  g_DebugFile.assign(32u << 20, 0x5A);
  {
    DebugClient c;
    Connect(c);
    ASSERT_TRUE(c.Send(DebugClient::Request(DbgCmd_DebugInfo)));
    // Gone at once, with a reset: the reply meets a closed peer.
    linger l{1, 0};
    // Linger on with a time of zero makes close() reset the connection instead of ending it in the
    // normal way.
    setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    c.Close();
  }
  Serve(20);
  EXPECT_FALSE(Debugger_IsConnected());
  g_DebugFile.assign(100, 1);
  DebugClient next;
  Connect(next);
  DebugClient::Reply r = Ask(next, DbgCmd_DebugInfo);
  // 8 + 100 bytes: the new client gets a fresh reply, with nothing left over from the large one
  // that was cut off.
  EXPECT_EQ(r.size, 108u);
  r = Ask(next, DbgCmd_PickedInstance);
  EXPECT_EQ(r.size, 16u);
}

}  // namespace
