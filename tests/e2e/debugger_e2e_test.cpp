// The remote debugger through the real runner: the start-up wait for the editor, the hello, the
// status report with its events, pause and resume, restart, quit, the profiler's dump, and a
// runtime error handed to the debugger instead of its dialog.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bcasm.h"
#include "debug_client.h"
#include "e2e_harness.h"
#include "game_files.h"
#include "net/net_protocol.h"

namespace {

using tools::DebugClient;
using tools::RecordReader;
using Clock = std::chrono::steady_clock;

// These are command numbers given to DebugClient::Request. The reply to the game data request
// starts with the same number 2, and ReadDescription refuses a reply that does not.
constexpr uint32_t kGameData = 2, kWatches = 10;
constexpr uint32_t kUpdate = 1, kPause = 3, kResume = 4, kStep = 6, kSetBreakpoints = 9, kGameState = 11, kRestart = 14,
                   kQuit = 20;

// The popz.v drops the value that the call leaves on the stack, so the text can be placed in front
// of other instructions without unbalancing them.
const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";

// A listening loopback socket on a port the system picked (0: none).
struct HeldPort {
  // The open descriptor is what keeps the port taken, so the port is held exactly as long as the
  // object lives. Each object closes its own descriptor; hand it round by reference or pointer,
  // not by copy.
  int fd = -1, port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, which asks the system for a free port; getsockname below then reads back
    // the number it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The three calls must succeed in this order. If one fails, the rest are skipped and port
    // keeps its 0, which callers take as "no port".
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd); }
};

int FreePort() {
  // The socket closes on return, so the runner can bind the number itself. Nothing reserves the
  // port after that.
  HeldPort p;
  return p.port;
}

// Probes by binding the same loopback address the tests use and closing at once. A socket that
// can't be created counts as a port that can't be bound.
bool CanBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// A held port whose next one is free, so the runner's skip lands on a known port (tests running
// beside this one take ports too).
std::unique_ptr<HeldPort> HeldPortBeforeAFreeOne() {
  // Each pass takes a new port from the system, and a rejected one is closed when held goes out of
  // scope at the end of the pass.
  for (int tries = 0; tries < 50; ++tries) {
    auto held = std::make_unique<HeldPort>();
    // Port 65535 has to be ruled out before the probe: 65536 would wrap to 0 in CanBind's 16-bit
    // cast, and binding port 0 succeeds on whatever port the system likes.
    if (held->port > 0 && held->port < 65535 && CanBind(held->port + 1)) return held;
  }
  // After 50 misses the caller still gets a held port, but without the promise about the one after
  // it.
  return std::make_unique<HeldPort>();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too. The tests
  // pass whole lines with their line feed, so that "frame\n" counts printed lines.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) DebugClient::PutU32(&b, w);
  return b;
}

// The events of an Update reply: (category, text); the captured output after them in *output.
std::vector<std::pair<int, std::string>> UpdateEvents(const DebugClient::Reply& r, uint32_t* paused,
                                                      std::string* output = nullptr) {
  // The reader moves through the reply in order, so even the values that are thrown away must be
  // read with their exact width. One wrong width would shift the paused flag, the events and the
  // captured text after it.
  RecordReader rd(r.rest);
  rd.U32();
  *paused = rd.U32();
  rd.U32();
  // The number of floats varies, so the count has to be used to get past them; with a count of 0
  // the loop reads nothing.
  const uint32_t samples = rd.U32();
  for (uint32_t i = 0; i < samples; ++i) rd.F32();
  rd.S32();
  rd.U32();
  rd.U64();
  std::vector<std::pair<int, std::string>> out;
  const uint32_t n = rd.U16();
  // The check on rd.failed ends the loop early when the reply is cut short, instead of adding up
  // to 65535 empty events.
  for (uint32_t i = 0; i < n && !rd.failed; ++i) {
    const int category = rd.U16();
    out.emplace_back(category, rd.Text());
  }
  const std::string captured = rd.Text();
  // A broken reply gives a visible marker here. Otherwise it could look like the empty capture
  // that the pause test expects.
  if (output) *output = rd.failed ? "(unreadable)" : captured;
  return out;
}

// obj_start (room0 only) sets the frame counter and says "created"; obj_ctl (both rooms) counts
// frames, prints "frame", goes to room1 at frame 5 and ends the game at `last`.
tools::GameSpec CountingGame(int port, int last) {
  // The counter lives in a global so that it outlasts the room switch. With last at 12, steps 1 to
  // 4 just print, step 5 goes to room1, steps 6 to 11 print there and step 12 ends the game.
  tools::GameSpec spec;
  spec.debug_disabled = 0;
  spec.debugger_port = uint32_t(port);
  tools::GameObject start;
  start.name = "obj_start";
  // The create event sets the counter before the first step reads it. It runs again after a
  // restart, so a second "created" line is the tests' sign that room0 was entered anew.
  start.events = {e2e::Event("create", "push.d 0\npop.v.d global.f\n" + e2e::PrintText("created") + "exit.i\n")};
  tools::GameObject ctl;
  ctl.name = "obj_ctl";
  // The frame-5 branch leaves the event before the check for `last`, and that check is for
  // equality. A `last` of 5 would therefore be passed over and the game would not end itself.
  ctl.events = {e2e::Event(
      "step", "push.v global.f\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.f\n" + e2e::PrintText("frame") +
                  "push.v global.f\npush.d 5\nconv.d.v\nset.eq.v.v\nbf later\npush.d 1\nconv.d.v\n"
                  "call.i room_goto, 1\npopz.v\nexit.i\n"
                  "later:\npush.v global.f\npush.d " + std::to_string(last) + "\nconv.d.v\nset.eq.v.v\nbf done\n" +
                  kGameEnd + "done:\nexit.i\n")};
  // The order sets the object numbers: obj_start is 0 and obj_ctl is 1. Later tests edit
  // objects[0] and compare these numbers with the runner's description.
  spec.objects = {start, ctl};
  tools::GameRoom room0, room1;
  room0.name = "room0";
  room0.instances = {tools::GameInstance{"obj_start", 0, 0, {}}, tools::GameInstance{"obj_ctl", 0, 0, {}}};
  room1.name = "room1";
  // obj_start must stay out of room1. Its create event would set the counter back to 0 there, and
  // the game would head for room1 again at every fifth frame instead of reaching `last`.
  room1.instances = {tools::GameInstance{"obj_ctl", 0, 0, {}}};
  // room_goto in obj_ctl's step names its target by position, so room1 has to be the second entry.
  spec.rooms = {room0, room1};
  return spec;
}

TEST(DebuggerEndToEnd, DisabledDebuggerStartsNothing) {
  tools::GameSpec spec = CountingGame(FreePort(), 8);
  // The port stays set, so this flag alone is what keeps the debugger from starting.
  spec.debug_disabled = 1;
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  const e2e::RunResult r = box.Run(game);
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_FALSE(r.Has("Start debug server2")) << r.Describe();
  EXPECT_FALSE(r.Has("Waiting for debugger")) << r.Describe();
}

// No editor ever comes: SIGTERM during the start-up wait ends the runner by itself, as a game
// that ended, before any room starts or any game code runs.
TEST(DebuggerEndToEnd, TerminatedWhileWaitingForTheEditor) {
  e2e::Sandbox box;
  // With 1000 frames to play, a runner that wrongly went on into the game would leave "created"
  // and "frame" lines for the checks below to find.
  const std::string game = box.Build(CountingGame(FreePort(), 1000));
  ASSERT_FALSE(game.empty());
  bool sent = false;
  e2e::Sandbox::Options o;
  o.limit_seconds = 30;
  o.watch = [&](pid_t pid, const std::string& out) {
    // The watch callback is called again and again with the output so far. The flag makes sure the
    // signal goes out once, and not before the runner has said that it is waiting.
    if (sent || out.find("Waiting for debugger to connect...\n") == std::string::npos) return;
    ::kill(pid, SIGTERM);
    sent = true;
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o);
  // Checked first, because a runner that quit before it reached the wait would otherwise satisfy
  // several of the checks below.
  ASSERT_TRUE(sent) << r.Describe();
  // An exit code of 0 shows that the runner handled SIGTERM and left by its normal way out, rather
  // than being ended by the signal.
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_TRUE(r.Has("Quit requested while waiting for the debugger\n")) << r.Describe();
  EXPECT_FALSE(r.Has("created\n")) << r.Describe();
  EXPECT_EQ(Count(r.out, "frame\n"), 0) << r.Describe();
  EXPECT_FALSE(r.Has("About to startroom")) << r.Describe();
}

TEST(DebuggerEndToEnd, HoldPauseRestartAndQuit) {
  // The held socket has to stay open for the whole run: the game is built with its port, and the
  // bind failing there is what sends the runner on to the next one.
  const std::unique_ptr<HeldPort> heldPort = HeldPortBeforeAFreeOne();
  const HeldPort& held = *heldPort;
  ASSERT_GT(held.port, 0);
  const int port = held.port + 1;  // the held one is skipped
  e2e::Sandbox box;
  const std::string game = box.Build(CountingGame(held.port, 150));
  ASSERT_FALSE(game.empty());

  DebugClient c;
  // The watch callback is a small state machine. Each call looks at the output so far, does at
  // most the work of one stage and returns, so that the runner's output keeps being collected
  // between steps. A stage moves on when its condition is met, and 8 is the finished state.
  int stage = 0;
  std::string beforeHello, failure;
  int pausedFrames = 0;
  Clock::time_point mark;
  std::vector<std::pair<int, std::string>> events, restartEvents;
  std::string firstOutput = "(no update)";
  uint32_t pausedFlag = 0;
  bool refusedAfterQuit = false;
  // Keeps the first failure and parks the machine at 100, which no case handles. The text is
  // asserted after the run, since an ASSERT in here would leave this one callback call and not the
  // test.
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
        // A snapshot of the output before anyone connects. It is used after the run to show that
        // no game code ran during the wait.
        beforeHello = out;
        if (!c.Connect(port) || !c.Handshake()) return fail("hello");
        // The single 0 is the count of an empty breakpoint list. Each test that connects sends a
        // list, empty or not, before it expects the game to make progress.
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Words({0})))) return fail("breakpoints");
        stage = 1;
        return;
      case 1: {
        // The room switch happens at frame 5, so by 8 printed frames its event is there for this
        // first update to report.
        if (frames < 8) return;
        DebugClient::Reply r;
        if (!c.Send(DebugClient::Request(kUpdate, Words({7, 0}))) || !c.ReadReply(&r)) return fail("update");
        events = UpdateEvents(r, &pausedFlag, &firstOutput);
        // No reply is read for a pause. Whether it worked is judged by the frame count in stages 2
        // and 3 and by the flag in the next update.
        if (!c.Send(DebugClient::Request(kPause))) return fail("pause");
        mark = Clock::now();
        stage = 2;
        return;
      }
      case 2:
        // Output of a frame already under way may still arrive after the pause is sent. Taking the
        // baseline 200 ms later absorbs it: with 9 frames seen at the pause and a tenth arriving
        // late, the baseline is 10.
        if (Clock::now() - mark < std::chrono::milliseconds(200)) return;
        pausedFrames = frames;
        mark = Clock::now();
        stage = 3;
        return;
      case 3: {
        // The game has another 400 ms in which to print a frame. An equal count after that,
        // together with a paused flag of 1, is the proof of the pause.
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
        // Three frames beyond the baseline show that the game runs again. The restart is then sent
        // to a running game, not to a paused one.
        if (frames < pausedFrames + 3) return;
        if (!c.Send(DebugClient::Request(kRestart))) return fail("restart");
        stage = 5;
        return;
      case 5: {
        // The first "created" came from the normal start. Waiting for the second means that the
        // restart has taken place before its event is asked for.
        if (Count(out, "created\n") < 2) return;
        DebugClient::Reply r;
        if (!c.Send(DebugClient::Request(kUpdate, Words({7, 0}))) || !c.ReadReply(&r)) return fail("update 3");
        restartEvents = UpdateEvents(r, &pausedFlag);
        if (!c.Send(DebugClient::Request(kQuit))) return fail("quit");
        mark = Clock::now();
        stage = 6;
        return;
      }
      case 6:
        // The connection is kept open until the runner has acknowledged the quit, so that the
        // command ends the game and not the loss of the client.
        if (out.find("Got Debugger quit command\n") == std::string::npos) return;
        c.Close();
        stage = 7;
        return;
      case 7: {
        if (out.find("Killing debug server\n") == std::string::npos) return;
        DebugClient late;
        // The server has announced its end by now, so a new client has to be turned away on the
        // same port.
        refusedAfterQuit = !late.Connect(port, "127.0.0.1", 500);
        stage = 8;
        return;
      }
      // Covers the finished stage 8 and the failed stage 100: the run is left to end by itself or
      // by the time limit.
      default:
        return;
    }
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o);
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.Describe();
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(stage, 8) << r.Describe();
  const std::string& out = r.out;
  // Each search starts at the hit before it, so the order is checked too. If the held port were
  // 40000, the lines would be the attempt on 40000, the bind failure that names 40001, then the
  // server on 40001. A missing line gives npos, and the searches that start from it fail as well.
  const size_t first = out.find("Start debug server2\nCreating Debugger server port:" + std::to_string(held.port) + "\n");
  const size_t bind = out.find("cannot bind port Creating Debugger server port:" + std::to_string(port) + "\n", first);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(bind, std::string::npos) << out;
  EXPECT_NE(out.find("[DbgServer]" + std::to_string(port) + "\n", bind), std::string::npos) << out;
  EXPECT_EQ(r.LinesWith("Waiting for debugger to connect...").size(), 1u) << out;
  EXPECT_EQ(Count(beforeHello, "frame\n"), 0);
  EXPECT_EQ(Count(beforeHello, "created\n"), 0);
  // Compares positions in the output. If the "connected" line were missing its position would be
  // npos, the largest value, and the check would fail; "created" is known to be there from stage
  // 5.
  EXPECT_LT(out.find("Debugger connected\n"), out.find("created\n"));
  bool switched = false;
  // The report may hold other events, so one matching entry is enough.
  for (const auto& [category, text] : events) switched |= category == 2 && text == "Room switch from room0 to room1";
  EXPECT_TRUE(switched) << out;
  EXPECT_EQ(firstOutput, "") << "nothing switched the output capture on";
  bool restarted = false;
  for (const auto& [category, text] : restartEvents) restarted |= category == 2 && text == "Game restarted";
  EXPECT_TRUE(restarted) << out;
  EXPECT_NE(out.find("Debugger disconnected\n"), std::string::npos);
  EXPECT_TRUE(refusedAfterQuit);
}

TEST(DebuggerEndToEnd, ProfileDumpAtShutdown) {
  const int port = FreePort();
  e2e::Sandbox box;
  // Ending at 12, past the switch at frame 5, makes both rooms contribute to the profile.
  const std::string game = box.Build(CountingGame(port, 12));
  ASSERT_FALSE(game.empty());
  DebugClient c;
  bool connected = false;
  e2e::Sandbox::Options o;
  o.limit_seconds = 30;
  o.watch = [&](pid_t, const std::string& out) {
    // connected turns true when all three steps succeed, and after that the callback does nothing.
    // The client is declared outside the callback so that its connection stays open until the
    // runner ends.
    if (connected || out.find("Waiting for debugger to connect...\n") == std::string::npos) return;
    connected = c.Connect(port) && c.Handshake() && c.Send(DebugClient::Request(kSetBreakpoints, Words({0})));
  };
  const e2e::RunResult r =
      box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors", "-profiledump", "prof.txt", "0"}, o);
  ASSERT_TRUE(connected) << r.Describe();
  ASSERT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(Count(r.out, "Dumping profile data to "), 1) << r.out;
  // The dump is read after the runner has exited, from the place where the harness kept the file.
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

// The create event prints "before", fails, and would print "after" if it went on. The step event
// ends the game, so that a runner that got past the error finishes soon instead of running into
// the time limit.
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
      // A failed attempt leaves stage at 0, so the next call tries again; the assertion on stage
      // after the run catches the case where none succeeded.
      if (c.Connect(port) && c.Handshake() && c.Send(DebugClient::Request(kSetBreakpoints, Words({0})))) stage = 1;
      return;
    }
    if (stage == 1 && out.find("before\n") != std::string::npos) {
      // Stopped at the error: the state carries its text once.
      DebugClient::Reply r;
      // An unanswered request leaves the stage as it is. The game holds at the error until the
      // resume below, so a later call can ask again.
      if (!c.Send(DebugClient::Request(kGameState, Words({0}))) || !c.ReadReply(&r)) return;
      // The raw reply is kept as one string and searched for the error text, which makes this test
      // independent of where the text stands in it.
      state.assign(r.rest.begin(), r.rest.end());
      if (!c.Send(DebugClient::Request(kGameState, Words({0}))) || !c.ReadReply(&r)) return;
      stateAgain.assign(r.rest.begin(), r.rest.end());
      // Sent after both states have been read, because it lets the runner leave the error, and the
      // game then ends.
      c.Send(DebugClient::Request(kResume));
      stage = 2;
    }
  };
  // Unlike the other debugger runs this one leaves out -noerrors, as the handling of the error is
  // what is being tested.
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio"}, opt);
  // The runner answered while stopped at the error, and the game then ended as an unhandled error does.
  ASSERT_EQ(stage, 2) << r.Describe();
  // These two checks ask that the runner ended by itself, neither stopped by the time limit nor
  // ended by a signal. The exit code is not checked.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(state.find("DoAdd :: Execution Error"), std::string::npos) << r.Describe();
  // The text was handed over with the first state, so the second must not repeat it.
  EXPECT_EQ(stateAgain.find("DoAdd :: Execution Error"), std::string::npos);
  // Resuming does not carry on with the failed event: the line after the bad addition is not
  // reached.
  EXPECT_FALSE(r.Has("after\n")) << r.Describe();
}

// An expression package as the editor sends it: the code with its variable names left open.
std::vector<uint8_t> Package(const std::string& source) {
  // Each name resolves to 0 as a placeholder in the code, and the assembler's list of uses tells
  // where the real variables belong.
  tools::Assembly a = tools::Assemble(source, [](tools::NameKind, std::string_view) { return std::optional<int32_t>(0); });
  std::vector<uint8_t> p;
  // Appends a text with its length first. The length includes the closing zero byte, so "ab" is
  // sent as 3, 'a', 'b', 0.
  auto block = [&](const std::string& t) {
    DebugClient::PutU32(&p, uint32_t(t.size() + 1));
    p.insert(p.end(), t.begin(), t.end());
    p.push_back(0);
  };
  block(source);
  // The code goes out as a length and raw bytes. It has no closing zero, so it can't go through
  // block.
  DebugClient::PutU32(&p, uint32_t(a.code.size()));
  p.insert(p.end(), a.code.begin(), a.code.end());
  // There is one entry for each use, so a variable that appears twice in the source is listed
  // twice.
  std::vector<tools::NameUse> vars;
  for (const tools::NameUse& u : a.uses)
    if (u.kind == tools::NameKind::Variable) vars.push_back(u);
  DebugClient::PutU32(&p, uint32_t(vars.size()));
  for (const tools::NameUse& u : vars) {
    block(u.name);
    // The last word steps back from the operand to the four-byte instruction word in front of it.
    // For a package that starts with "push.v global.f" the operand is at 4, so 0 is sent.
    for (uint32_t w : {1u, 0u, u.operand - 4}) DebugClient::PutU32(&p, w);
  }
  for (int k = 0; k < 3; ++k) DebugClient::PutU32(&p, 0);  // functions, strings, string pushes
  return p;
}

// What the test reads of the game description.
struct Description {
  // Collected in reading order, so that the test can check which sections came and in what
  // sequence with a single comparison.
  std::vector<uint32_t> tags;
  uint32_t version = 0;
  uint64_t stepCode = 0;  // obj_ctl's step event
  uint64_t walkCode = 0;  // obj_walk's step event, when there is one
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, uint32_t>>>> rooms;  // entries: name, object
  // Starts at 0 because the test expects 0xFFFFFFFF, the mark for a room without code. In the same
  // way uiEntries starts at 0xFFFFFFFF because 0 is expected there. A value that was not read
  // can't pass for a right one.
  uint32_t roomCode = 0;
  uint32_t uiEntries = 0xFFFFFFFF;
  bool ok = false;
};

Description ReadDescription(const DebugClient::Reply& r) {
  Description d;
  // The sections have no lengths to skip by, so each field has to be read in its place even when
  // it is not wanted. The loops also stop on rd.failed, which keeps a damaged count from spinning
  // through billions of reads.
  RecordReader rd(r.rest);
  if (rd.U32() != kGameData) return d;
  d.tags.push_back(rd.U32());
  d.version = rd.U32();
  rd.U32();
  d.tags.push_back(rd.U32());  // CODE
  // The comma operator fixes the order of the two reads: the number first, then the text. The
  // count is read once, in the loop's initialiser.
  for (uint32_t n = rd.U32(), i = 0; i < n && !rd.failed; ++i) rd.U32(), rd.Text();
  d.tags.push_back(rd.U32());  // OBJ_
  for (uint32_t n = rd.U32(), i = 0; i < n && !rd.failed; ++i) {
    for (int k = 0; k < 6; ++k) rd.U32();
    const std::string name = rd.Text();
    // Each object has 15 event lists, one for each type, and an empty list still takes its count
    // word. The position in this loop is therefore what tells the type, and 3 is the step.
    for (int type = 0; type < 15; ++type) {
      for (uint32_t e = rd.U32(), k = 0; k < e && !rd.failed; ++k) {
        rd.U32();
        rd.U32();
        const uint64_t code = rd.U64();
        rd.Text();
        // The address stays 0 when the object or its step event is missing. The tests treat 0 as a
        // failed description before they set a breakpoint on it.
        if (name == "obj_ctl" && type == 3) d.stepCode = code;
        if (name == "obj_walk" && type == 3) d.walkCode = code;
      }
    }
  }
  d.tags.push_back(rd.U32());  // SCRT
  for (uint32_t n = rd.U32(), i = 0; i < n && !rd.failed; ++i) {
    // An index of 0xFFFFFFFF means that no code is attached, and the two 64-bit values are then
    // left out of the reply. Reading them regardless would swallow the script's name.
    if (rd.U32() != 0xFFFFFFFFu) rd.U64(), rd.U64();
    rd.Text();
  }
  d.tags.push_back(rd.U32());  // FUNC
  for (uint32_t n = rd.U32(), i = 0; i < n && !rd.failed; ++i) rd.Text();
  for (uint32_t n = rd.U32(), i = 0; i < n && !rd.failed; ++i) rd.U32(), rd.Text();
  d.tags.push_back(rd.U32());  // CCOD
  for (uint32_t n = rd.U32(), i = 0; i < n && !rd.failed; ++i) {
    auto& room = d.rooms.emplace_back();
    room.first = rd.Text();
    const uint32_t code = rd.U32();
    // As with the scripts, the 64-bit value follows only when there is code.
    if (code != 0xFFFFFFFFu) rd.U64();
    if (i == 0) d.roomCode = code;
    for (uint32_t e = rd.U32(), k = 0; k < e && !rd.failed; ++k) {
      rd.U32();
      rd.U64();
      // The name is read into a variable first because the order in which a call's arguments are
      // evaluated is not fixed, and in the reply the name comes before the object number.
      const std::string entry = rd.Text();
      room.second.emplace_back(entry, rd.U32());
    }
  }
  d.tags.push_back(rd.U32());  // UICC
  // Just the count is read. That matches a list with no entries, which is what the test expects of
  // these games.
  d.uiEntries = rd.U32();
  d.tags.push_back(rd.U32());  // TMLN
  for (uint32_t n = rd.U32(), i = 0; i < n && !rd.failed; ++i) {
    rd.Text();
    for (uint32_t m = rd.U32(), k = 0; k < m && !rd.failed; ++k) rd.U32(), rd.U32(), rd.U64();
  }
  // Demanding that nothing is left over catches a field too many as well as one too few, so the
  // layout as a whole is checked and not just the values kept.
  d.ok = !rd.failed && rd.left() == 0;
  return d;
}

// Builds a list of one breakpoint. Action 1 sets it and 0 takes it away. An empty condition is
// sent as length 0 with nothing behind it, and the breakpoint then stops each time it is reached.
std::vector<uint8_t> Breakpoint(uint64_t address, uint32_t action, const std::vector<uint8_t>& condition) {
  std::vector<uint8_t> b = Words({1});
  // The 64-bit address goes out as two words, low half first: 0x100000002 becomes 2, then 1.
  DebugClient::PutU32(&b, uint32_t(address));
  DebugClient::PutU32(&b, uint32_t(address >> 32));
  DebugClient::PutU32(&b, action);
  DebugClient::PutU32(&b, uint32_t(condition.size()));
  b.insert(b.end(), condition.begin(), condition.end());
  return b;
}

TEST(DebuggerEndToEnd, DescriptionWatchesAndConditionalBreakpoints) {
  const int port = FreePort();
  tools::GameSpec spec = CountingGame(port, 60);
  // Instance entries: creation code on three instances of room0 and two of room1.
  const tools::GameCode creation{"exit.i\n", "creation"};
  tools::GameObject idle;
  idle.name = "obj_idle";
  // Added third, so its object number is 2, the number expected in the entries below.
  spec.objects.push_back(idle);
  tools::GameRoom& room0 = spec.rooms[0];
  // The third instance has no creation code on purpose. It must not show up in the description, so
  // the entries come from the first, second and fourth instances.
  room0.instances = {tools::GameInstance{"obj_start", 0, 0, creation}, tools::GameInstance{"obj_ctl", 0, 0, creation},
                     tools::GameInstance{"obj_idle", 0, 0, {}}, tools::GameInstance{"obj_idle", 0, 0, creation}};
  spec.rooms[1].instances = {tools::GameInstance{"obj_ctl", 0, 0, creation},
                             tools::GameInstance{"obj_idle", 0, 0, creation}};
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  // One name for each of the five creation codes, in build order: i0 to i2 for room0, i3 and i4
  // for room1. The instance without code uses up no name.
  ASSERT_TRUE(tools::WriteDebugFileNamed(game, {}, {}, {"i0", "i1", "i2", "i3", "i4"}));

  DebugClient c;
  int stage = 0;
  std::string failure;
  Description d;
  // 9 is neither running (0) nor paused (1), so a flag that was not filled in fails the final
  // checks.
  uint32_t runningPaused = 9, stoppedPaused = 9, raisedPaused = 9;
  uint64_t stoppedAt = 0;
  std::string watchText;
  int framesAtZero = 0;
  auto fail = [&](const std::string& what) {
    if (failure.empty()) failure = what;
    stage = 100;
  };
  // Asks for the game state and returns false if the exchange or the reading fails. The code
  // address is filled in when the game is paused; otherwise *code keeps its old value.
  auto state = [&](uint32_t* paused, uint64_t* code) {
    DebugClient::Reply r;
    if (!c.Send(DebugClient::Request(kGameState, Words({0}))) || !c.ReadReply(&r)) return false;
    RecordReader rd(r.rest);
    rd.U32();
    *paused = rd.U32();
    if (*paused == 1 && code != nullptr) {
      rd.U32();
      rd.U64();
      *code = rd.U64();
    }
    return !rd.failed;
  };
  e2e::Sandbox::Options o;
  o.limit_seconds = 60;
  o.watch = [&](pid_t, const std::string& out) {
    const int frames = Count(out, "frame\n");
    switch (stage) {
      case 0: {
        if (out.find("Waiting for debugger to connect...\n") == std::string::npos) return;
        DebugClient::Reply r;
        if (!c.Connect(port) || !c.Handshake()) return fail("hello");
        if (!c.Send(DebugClient::Request(kGameData)) || !c.ReadReply(&r)) return fail("game data");
        d = ReadDescription(r);
        // The breakpoints below need the address of obj_ctl's step, so the test can't go on
        // without it.
        if (!d.ok || d.stepCode == 0) return fail("description");
        // A condition of 0: the game runs on.
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Breakpoint(d.stepCode, 1, Package("push.d 0\nconv.d.v\nret.v\n")))))
          return fail("breakpoints");
        stage = 1;
        return;
      }
      case 1:
        // The breakpoint lies on a step that runs in each frame. Four frames printed in spite of
        // it show that a condition of 0 does not stop the game.
        if (frames < 4) return;
        if (!state(&runningPaused, nullptr)) return fail("state 1");
        framesAtZero = frames;
        // A condition of 1 instead: the next step stops.
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Breakpoint(d.stepCode, 0, {}))) ||
            !c.Send(DebugClient::Request(kSetBreakpoints, Breakpoint(d.stepCode, 1, Package("push.d 1\nconv.d.v\nret.v\n")))))
          return fail("breakpoints 2");
        stage = 2;
        return;
      case 2: {
        // The game needs a moment to reach the next step, so this stage repeats the question with
        // each call until the state says paused.
        if (!state(&stoppedPaused, &stoppedAt)) return fail("state 2");
        if (stoppedPaused != 1) return;
        // Stopped in obj_ctl's step: a watch on the frame counter, then a raising condition.
        std::vector<uint8_t> w = Words({1, 5});
        const std::vector<uint8_t> pkg = Package("push.v global.f\nret.v\n");
        w.insert(w.end(), pkg.begin(), pkg.end());
        DebugClient::Reply r;
        if (!c.Send(DebugClient::Request(kWatches, w)) || !c.ReadReply(&r)) return fail("watch");
        RecordReader rd(r.rest);
        rd.U32();
        rd.U32();
        rd.U32();
        // A kind of 0 marks a number, sent as the 64 bits of a double. The bits are copied across
        // with memcpy, as converting the integer would change the value.
        if (rd.U32() == 0) {
          const uint64_t bits = rd.U64();
          double v;
          std::memcpy(&v, &bits, 8);
          watchText = std::to_string(int(v));
        } else {
          watchText = "not a number";
        }
        // The old breakpoint is removed before the new one is set, and the game resumed last, so
        // the next step meets the new condition. Adding 1 to "a" raises an error, and the test
        // expects such a condition to stop the game.
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Breakpoint(d.stepCode, 0, {}))) ||
            !c.Send(DebugClient::Request(kSetBreakpoints,
                                         Breakpoint(d.stepCode, 1, Package("push.s \"a\"\nconv.s.v\npush.d 1\nconv.d.v\nadd.v.v\nret.v\n")))) ||
            !c.Send(DebugClient::Request(kResume)))
          return fail("resume");
        stage = 3;
        return;
      }
      case 3:
        if (!state(&raisedPaused, nullptr)) return fail("state 3");
        if (raisedPaused != 1) return;
        // Without removing the breakpoint first, the game would stop again at the next step and
        // not get to frame 60, where it ends.
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Breakpoint(d.stepCode, 0, {}))) ||
            !c.Send(DebugClient::Request(kResume)))
          return fail("resume 2");
        stage = 4;
        return;
      default:
        return;
    }
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o);
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.Describe();
  ASSERT_EQ(stage, 4) << r.Describe();
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  // Tags as sent: VER_, CODE, OBJ_, SCRT, FUNC, CCOD, UICC, TMLN (first letter in the top byte).
  EXPECT_EQ(d.tags, (std::vector<uint32_t>{0x5645525F, 0x434F4445, 0x4F424A5F, 0x53435254, 0x46554E43, 0x43434F44,
                                           0x55494343, 0x544D4C4E}));
  EXPECT_EQ(d.version, 21u);
  EXPECT_EQ(d.uiEntries, 0u);
  EXPECT_EQ(d.roomCode, 0xFFFFFFFFu);
  ASSERT_EQ(d.rooms.size(), 2u);
  EXPECT_EQ(d.rooms[0].first, "room0");
  using Entries = std::vector<std::pair<std::string, uint32_t>>;
  // The second value is the object's place in spec.objects: 0 for obj_start, 1 for obj_ctl and 2
  // for obj_idle.
  EXPECT_EQ(d.rooms[0].second, (Entries{{"i0", 0}, {"i1", 1}, {"i2", 2}}));
  EXPECT_EQ(d.rooms[1].second, (Entries{{"i3", 1}, {"i4", 2}}));
  EXPECT_EQ(runningPaused, 0u);
  EXPECT_GE(framesAtZero, 4);
  EXPECT_EQ(stoppedAt, d.stepCode);
  ASSERT_NE(watchText, "not a number");
  // The step raises the counter before it prints, so four "frame" lines mean a counter of at least
  // 4. The stop comes later than that count, so the watched value can't be lower.
  EXPECT_GE(std::stoi(watchText), framesAtZero) << "the frame counter at the stop";
  EXPECT_EQ(raisedPaused, 1u);
}

// The byte length of assembled code (names resolve to 0: sizes do not depend on them).
uint32_t CodeBytes(const std::string& source) {
  return uint32_t(
      tools::Assemble(source, [](tools::NameKind, std::string_view) { return std::optional<int32_t>(0); }).code.size());
}

TEST(DebuggerEndToEnd, StepOverACallStopsOnTheNextLine) {
  const int port = FreePort();
  tools::GameSpec spec = CountingGame(port, 40);
  // scr_bump: two lines of its own, so a step that went into it would stop there.
  const std::string bumpLine1 = "push.v global.g\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.g\n";
  const std::string bumpLine2 = "exit.i\n";
  spec.scripts = {tools::GameScript{"scr_bump", e2e::Asm(bumpLine1 + bumpLine2)}};
  // obj_walk's step: line 1 calls the script, line 2 prints, line 3 ends.
  const std::string walkLine1 = "call.i scr_bump, 0\npopz.v\n";
  const std::string walkLine2 = e2e::PrintText("walked");
  const std::string walkLine3 = "exit.i\n";
  tools::GameObject walk;
  walk.name = "obj_walk";
  walk.events = {e2e::Event("step", walkLine1 + walkLine2 + walkLine3)};
  spec.objects.push_back(walk);
  // scr_bump reads global.g, so it needs a value before the first walk step. Putting the
  // assignment in obj_start's create event sets it at the start of the game.
  spec.objects[0].events[0].code.source = "push.d 0\npop.v.d global.g\n" + spec.objects[0].events[0].code.source;
  // obj_walk is placed in room0 alone, so its steps end with the room switch at frame 5. The
  // breakpoint is sent before the game starts so that the stops fall within those first frames.
  spec.rooms[0].instances.push_back(tools::GameInstance{"obj_walk", 0, 0, {}});
  e2e::Sandbox box;
  const std::string game = box.Build(spec);
  ASSERT_FALSE(game.empty());
  // Code order: scr_bump, obj_start's create, obj_ctl's step, obj_walk's step. Line tables map code
  // offsets to character positions of the source; a position on a line feed opens the next line.
  const uint32_t line2 = CodeBytes(walkLine1), line3 = line2 + CodeBytes(walkLine2);
  const std::string walkSource = "scr_bump();\nshow_debug_message(\"walked\");\n";
  // The line feeds are at 11, after "scr_bump();", and at 41, after the 29 characters of the
  // second line.
  const uint32_t feed1 = uint32_t(walkSource.find('\n')), feed2 = uint32_t(walkSource.find('\n', feed1 + 1));
  const std::string bumpSource = "global.g += 1;\nexit;\n";
  // Each table is a run of pairs, a code offset and then a source position. For obj_walk these are
  // 0 with 0, line2 with 11 and line3 with 41. The two empty tables keep the places of the codes
  // in between.
  ASSERT_TRUE(tools::WriteDebugFile(game, {{0, 0, CodeBytes(bumpLine1), uint32_t(bumpSource.find('\n'))}, {}, {},
                                           {0, 0, line2, feed1, line3, feed2}},
                                    {bumpSource, "", "", walkSource}, {}));

  DebugClient c;
  int stage = 0;
  std::string failure;
  Description d;
  uint64_t breakCode = 0, stepCode = 0, secondCode = 0;
  uint32_t breakPc = 0, stepPc = 0, secondPc = 0;
  // Starting at -1 keeps a value that was not read apart from a real count of 0.
  double bumpsAtBreak = -1, bumpsAtStep = -1;
  int walkedAtBreak = -1, walkedAtStep = -1;
  auto fail = [&](const std::string& what) {
    if (failure.empty()) failure = what;
    stage = 100;
  };
  // The stopped position (paused 0: still running).
  auto state = [&](uint32_t* paused, uint64_t* code, uint32_t* pc) {
    DebugClient::Reply r;
    if (!c.Send(DebugClient::Request(kGameState, Words({0}))) || !c.ReadReply(&r)) return false;
    RecordReader rd(r.rest);
    rd.U32();
    *paused = rd.U32();
    if (*paused == 1) {
      rd.U32();
      rd.U64();
      *code = rd.U64();
      *pc = rd.U32();
    }
    return !rd.failed;
  };
  // Reads global.g through a watch while the game is stopped. It tells how often scr_bump has run
  // without the script having to print.
  auto bumps = [&](double* v) {
    std::vector<uint8_t> w = Words({1, 5});
    const std::vector<uint8_t> pkg = Package("push.v global.g\nret.v\n");
    w.insert(w.end(), pkg.begin(), pkg.end());
    DebugClient::Reply r;
    if (!c.Send(DebugClient::Request(kWatches, w)) || !c.ReadReply(&r)) return false;
    RecordReader rd(r.rest);
    rd.U32();
    rd.U32();
    rd.U32();
    if (rd.U32() != 0) return false;
    const uint64_t bits = rd.U64();
    std::memcpy(v, &bits, 8);
    return !rd.failed;
  };
  e2e::Sandbox::Options o;
  o.limit_seconds = 60;
  o.watch = [&](pid_t, const std::string& out) {
    uint32_t paused = 0;
    switch (stage) {
      case 0:
        if (out.find("Waiting for debugger to connect...\n") == std::string::npos) return;
        {
          DebugClient::Reply r;
          if (!c.Connect(port) || !c.Handshake()) return fail("hello");
          if (!c.Send(DebugClient::Request(kGameData)) || !c.ReadReply(&r)) return fail("game data");
          d = ReadDescription(r);
        }
        if (!d.ok || d.walkCode == 0) return fail("description");
        // With no condition, the game stops the first time obj_walk's step is reached.
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Breakpoint(d.walkCode, 1, {})))) return fail("breakpoints");
        stage = 1;
        return;
      case 1:
        if (!state(&paused, &breakCode, &breakPc)) return fail("state at the breakpoint");
        if (paused != 1) return;
        // Both counts are taken at the stop, before the step is sent, as the baseline for what the
        // step did.
        walkedAtBreak = Count(out, "walked\n");
        if (!bumps(&bumpsAtBreak)) return fail("watch at the breakpoint");
        // The breakpoint goes first, so that the next stop can come from the step alone.
        if (!c.Send(DebugClient::Request(kSetBreakpoints, Breakpoint(d.walkCode, 0, {}))) ||
            !c.Send(DebugClient::Request(kStep, Words({1}))))
          return fail("step");
        stage = 2;
        return;
      case 2:
        if (!state(&paused, &stepCode, &stepPc)) return fail("state after the step");
        if (paused != 1) return;
        walkedAtStep = Count(out, "walked\n");
        if (!bumps(&bumpsAtStep)) return fail("watch after the step");
        if (!c.Send(DebugClient::Request(kStep, Words({1})))) return fail("second step");
        stage = 3;
        return;
      case 3:
        // A step from where the last one stopped goes one line on.
        if (!state(&paused, &secondCode, &secondPc)) return fail("state after the second step");
        if (paused != 1) return;
        // No breakpoint is left at this point, so the game plays on to frame 40 and ends.
        if (!c.Send(DebugClient::Request(kResume))) return fail("resume");
        stage = 4;
        return;
      default:
        return;
    }
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", game, "-noaudio", "-noerrors"}, o);
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.Describe();
  ASSERT_EQ(stage, 4) << r.Describe();
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_EQ(breakCode, d.walkCode);
  EXPECT_EQ(breakPc, 0u);
  // Stopped in the same code on line 2's first instruction, with the call made and line 2 not run.
  EXPECT_EQ(stepCode, d.walkCode);
  EXPECT_EQ(stepPc, line2);
  // One more bump shows that the script ran in full during the step, although the stop was not
  // inside it. From a first stop with global.g at 0, the second stop has to read 1.
  EXPECT_EQ(bumpsAtStep, bumpsAtBreak + 1);
  EXPECT_EQ(walkedAtStep, walkedAtBreak);
  EXPECT_EQ(secondCode, d.walkCode);
  EXPECT_EQ(secondPc, line3);
  // Resumed: the walk goes on every frame.
  EXPECT_GT(Count(r.out, "walked\n"), walkedAtStep + 1) << r.Describe();
}

}  // namespace
