// The remote debugger through the real runner: the start-up wait for the editor, the hello, the
// status report with its events, pause and resume, restart, quit, the profiler's dump, and a
// runtime error handed to the debugger instead of its dialog.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug_client.h"
#include "e2e_harness.h"
#include "net/net_protocol.h"

namespace {

using tools::DebugClient;
using tools::RecordReader;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kUpdate = 1, kPause = 3, kResume = 4, kSetBreakpoints = 9, kGameState = 11, kRestart = 14,
                   kQuit = 20;

const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";

// A listening loopback socket on a port the system picked (0: none).
struct HeldPort {
  int fd = -1, port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd); }
};

int FreePort() {
  HeldPort p;
  return p.port;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) DebugClient::PutU32(&b, w);
  return b;
}

// The events of an Update reply: (category, text).
std::vector<std::pair<int, std::string>> UpdateEvents(const DebugClient::Reply& r, uint32_t* paused) {
  RecordReader rd(r.rest);
  rd.U32();
  *paused = rd.U32();
  rd.U32();
  const uint32_t samples = rd.U32();
  for (uint32_t i = 0; i < samples; ++i) rd.F32();
  rd.S32();
  rd.U32();
  rd.U64();
  std::vector<std::pair<int, std::string>> out;
  const uint32_t n = rd.U16();
  for (uint32_t i = 0; i < n && !rd.failed; ++i) {
    const int category = rd.U16();
    out.emplace_back(category, rd.Text());
  }
  return out;
}

// obj_start (room0 only) sets the frame counter and says "created"; obj_ctl (both rooms) counts
// frames, prints "frame", goes to room1 at frame 5 and ends the game at `last`.
tools::GameSpec CountingGame(int port, int last) {
  tools::GameSpec spec;
  spec.debug_disabled = 0;
  spec.debugger_port = uint32_t(port);
  tools::GameObject start;
  start.name = "obj_start";
  start.events = {e2e::Event("create", "push.d 0\npop.v.d global.f\n" + e2e::PrintText("created") + "exit.i\n")};
  tools::GameObject ctl;
  ctl.name = "obj_ctl";
  ctl.events = {e2e::Event(
      "step", "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n" + e2e::PrintText("frame") +
                  "push.v global.f\npush.d 5\nconv.d.v\nset.eq.v.v\nbf later\npush.d 1\nconv.d.v\n"
                  "call.i room_goto, 1\npopz.v\nexit.i\n"
                  "later:\npush.v global.f\npush.d " + std::to_string(last) + "\nconv.d.v\nset.eq.v.v\nbf done\n" +
                  kGameEnd + "done:\nexit.i\n")};
  spec.objects = {start, ctl};
  tools::GameRoom room0, room1;
  room0.name = "room0";
  room0.instances = {tools::GameInstance{"obj_start", 0, 0, {}}, tools::GameInstance{"obj_ctl", 0, 0, {}}};
  room1.name = "room1";
  room1.instances = {tools::GameInstance{"obj_ctl", 0, 0, {}}};
  spec.rooms = {room0, room1};
  return spec;
}

TEST(DebuggerEndToEnd, DisabledDebuggerStartsNothing) {
  tools::GameSpec spec = CountingGame(FreePort(), 8);
  spec.debug_disabled = 1;
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_FALSE(r.Has("Start debug server2")) << r.Describe();
  EXPECT_FALSE(r.Has("Waiting for debugger")) << r.Describe();
}

TEST(DebuggerEndToEnd, HoldPauseRestartAndQuit) {
  HeldPort held;
  ASSERT_GT(held.port, 0);
  const int port = held.port + 1;  // the held one is skipped
  e2e::Sandbox box;
  const std::string game = box.Build(CountingGame(held.port, 150));
  ASSERT_FALSE(game.empty());

  DebugClient c;
  int stage = 0;
  std::string beforeHello, failure;
  int pausedFrames = 0;
  Clock::time_point mark;
  std::vector<std::pair<int, std::string>> events;
  uint32_t pausedFlag = 0;
  bool refusedAfterQuit = false;
  auto fail = [&](const std::string& what) {
    if (failure.empty()) failure = what;
    stage = 100;
  };
  e2e::Sandbox::Options o;
  o.limit_seconds = 40;
  o.watch = [&](pid_t, const std::string& out) {
    const int frames = Count(out, "frame\n");
    switch (stage) {
      case 0:
        if (out.find("Waiting for debugger to connect...\n") == std::string::npos) return;
        beforeHello = out;
        if (!c.Connect(port) || !c.Handshake()) return fail("hello");
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Words({0})))) return fail("breakpoints");
        stage = 1;
        return;
      case 1: {
        if (frames < 8) return;
        DebugClient::Reply r;
        if (!c.Send(DebugClient::Request(kUpdate, Words({7, 0}))) || !c.ReadReply(&r)) return fail("update");
        events = UpdateEvents(r, &pausedFlag);
        if (!c.Send(DebugClient::Request(kPause))) return fail("pause");
        mark = Clock::now();
        stage = 2;
        return;
      }
      case 2:
        if (Clock::now() - mark < std::chrono::milliseconds(200)) return;
        pausedFrames = frames;
        mark = Clock::now();
        stage = 3;
        return;
      case 3: {
        if (Clock::now() - mark < std::chrono::milliseconds(400)) return;
        if (frames != pausedFrames) return fail("frames ran while paused");
        DebugClient::Reply r;
        if (!c.Send(DebugClient::Request(kUpdate, Words({7, 0}))) || !c.ReadReply(&r)) return fail("update 2");
        UpdateEvents(r, &pausedFlag);
        if (pausedFlag != 1) return fail("not reported paused");
        if (!c.Send(DebugClient::Request(kResume))) return fail("resume");
        stage = 4;
        return;
      }
      case 4:
        if (frames < pausedFrames + 3) return;
        if (!c.Send(DebugClient::Request(kRestart))) return fail("restart");
        stage = 5;
        return;
      case 5:
        if (Count(out, "created\n") < 2) return;
        if (!c.Send(DebugClient::Request(kQuit))) return fail("quit");
        mark = Clock::now();
        stage = 6;
        return;
      case 6:
        if (out.find("Got Debugger quit command\n") == std::string::npos) return;
        c.Close();
        stage = 7;
        return;
      case 7: {
        if (out.find("Killing debug server\n") == std::string::npos) return;
        DebugClient late;
        refusedAfterQuit = !late.Connect(port, "127.0.0.1", 500);
        stage = 8;
        return;
      }
      default:
        return;
    }
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o);
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.Describe();
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(stage, 8) << r.Describe();
  const std::string& out = r.out;
  const size_t first = out.find("Start debug server2\nCreating Debugger server port:" + std::to_string(held.port) + "\n");
  const size_t bind = out.find("cannot bind port Creating Debugger server port:" + std::to_string(port) + "\n", first);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(bind, std::string::npos) << out;
  EXPECT_NE(out.find("[DbgServer]" + std::to_string(port) + "\n", bind), std::string::npos) << out;
  EXPECT_EQ(r.LinesWith("Waiting for debugger to connect...").size(), 1u) << out;
  EXPECT_EQ(Count(beforeHello, "frame\n"), 0);
  EXPECT_EQ(Count(beforeHello, "created\n"), 0);
  EXPECT_LT(out.find("Debugger connected\n"), out.find("created\n"));
  bool switched = false;
  for (const auto& [category, text] : events) switched |= category == 2 && text == "Room switch from room0 to room1";
  EXPECT_TRUE(switched) << out;
  EXPECT_NE(out.find("Debugger disconnected\n"), std::string::npos);
  EXPECT_TRUE(refusedAfterQuit);
}

TEST(DebuggerEndToEnd, ProfileDumpAtShutdown) {
  const int port = FreePort();
  e2e::Sandbox box;
  const std::string game = box.Build(CountingGame(port, 12));
  ASSERT_FALSE(game.empty());
  DebugClient c;
  bool connected = false;
  e2e::Sandbox::Options o;
  o.limit_seconds = 30;
  o.watch = [&](pid_t, const std::string& out) {
    if (connected || out.find("Waiting for debugger to connect...\n") == std::string::npos) return;
    connected = c.Connect(port) && c.Handshake() && c.Send(DebugClient::Request(kSetBreakpoints, Words({0})));
  };
  const e2e::RunResult r =
      box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-profiledump", "prof.txt", "0"}, o);
  ASSERT_TRUE(connected) << r.Describe();
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(Count(r.out, "Dumping profile data to "), 1) << r.out;
  const std::string path = r.SavedFile("prof.txt");
  ASSERT_FALSE(path.empty()) << r.Describe();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string dump = text.str();
  EXPECT_NE(dump.find(" (Win32)\n\nFrame Count:"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CALL                                               MS/FRAME"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n[DoAStep] "), std::string::npos) << dump;
  // show_debug_message runs under the step event in both rooms' instances: one line all the same.
  EXPECT_EQ(Count(dump, "\nshow_debug_message "), 1) << dump;
}

TEST(DebuggerEndToEnd, RuntimeErrorGoesToTheDebugger) {
  const int port = FreePort();
  tools::GameSpec spec;
  spec.debug_disabled = 0;
  spec.debugger_port = uint32_t(port);
  tools::GameObject o;
  o.name = "obj_err";
    // 1 + "a" is an error.
  o.events = {e2e::Event("create", e2e::PrintText("before") +
                                       "push.s \"a\"\nconv.s.v\npush.d 1\nconv.d.v\nadd.v.v\npopz.v\n" +
                                       e2e::PrintText("after") + "exit.i\n"),
              e2e::Event("step", kGameEnd + "exit.i\n")};
  spec.objects = {o};
  tools::GameRoom room;
  room.name = "room0";
  room.instances = {tools::GameInstance{"obj_err", 0, 0, {}}};
  spec.rooms = {room};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  DebugClient c;
  int stage = 0;
  std::string state, stateAgain;
  e2e::Sandbox::Options opt;
  opt.limit_seconds = 30;
  opt.watch = [&](pid_t, const std::string& out) {
    if (stage == 0 && out.find("Waiting for debugger to connect...\n") != std::string::npos) {
      if (c.Connect(port) && c.Handshake() && c.Send(DebugClient::Request(kSetBreakpoints, Words({0})))) stage = 1;
      return;
    }
    if (stage == 1 && out.find("before\n") != std::string::npos) {
      // Stopped at the error: the state carries its text once.
      DebugClient::Reply r;
      if (!c.Send(DebugClient::Request(kGameState, Words({0}))) || !c.ReadReply(&r)) return;
      state.assign(r.rest.begin(), r.rest.end());
      if (!c.Send(DebugClient::Request(kGameState, Words({0}))) || !c.ReadReply(&r)) return;
      stateAgain.assign(r.rest.begin(), r.rest.end());
      c.Send(DebugClient::Request(kResume));
      stage = 2;
    }
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio"}, opt);
  // The runner answered while stopped at the error, and the game then ended as an unhandled error does.
  ASSERT_EQ(stage, 2) << r.Describe();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(state.find("DoAdd :: Execution Error"), std::string::npos) << r.Describe();
  EXPECT_EQ(stateAgain.find("DoAdd :: Execution Error"), std::string::npos);
  EXPECT_FALSE(r.Has("after\n")) << r.Describe();
}

}  // namespace
