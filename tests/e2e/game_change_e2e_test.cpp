// game_change end to end: a first game relaunches the runner on a second game in another folder;
// the second prints what it was given, the first exits 0 only once the second has presented a
// frame, and the shared block's variable is gone from the second game's environment. Also the
// refused requests (no such folder, parameters over 32 KiB) and a malformed inherited block.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::Asm;
using e2e::Event;
using e2e::ExitedWith;
using e2e::PrintText;

const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";
constexpr int kLimit = 60;  // seconds: sanitizer builds on a busy machine are slow
const char* const kBlockVariable = "LOOMCRAFT_RUNNER_BLOCK_HANDLE";

tools::GameSpec OneObjectGame(const std::string& name, std::vector<tools::GameEvent> events) {
  tools::GameSpec spec;
  spec.name = name;
  tools::GameObject o;
  o.name = "obj_main";
  o.events = std::move(events);
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, Asm("", "creation")}};
  spec.rooms = {room};
  return spec;
}

// show_debug_message(prefix + <code that leaves one value>)
std::string PrintWith(const std::string& prefix, const std::string& value) {
  return "push.s \"" + prefix + "\"\nconv.s.v\n" + value + "add.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// game_change(directory, parameters)
std::string GameChange(const std::string& directory, const std::string& parameters) {
  return "push.s \"" + parameters + "\"\nconv.s.v\npush.s \"" + directory + "\"\nconv.s.v\ncall.i game_change, 2\npopz.v\n";
}

bool WriteGame(const tools::GameSpec& spec, const std::string& path) {
  const tools::GameBuild game = tools::BuildGame(spec);
  EXPECT_TRUE(game) << game.error;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), std::streamsize(game.bytes.size()));
  return game && out.good();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(GameChange, TheSecondGameTakesOverAfterItsFirstFrame) {
  e2e::Sandbox box;
  // The second game: prints its parameters and environment, waits 1.5 s before its first frame
  // (the first runner must still be there when it ends the wait), then ends after a few frames.
  const std::string created =
      PrintWith("second: parameter ", "push.d 1\nconv.d.v\ncall.i parameter_string, 1\n") +
      PrintWith("second: count ", "call.i parameter_count, 0\ncall.i string, 1\n") +
      PrintWith("second: block [", std::string("push.s \"") + kBlockVariable +
                                       "\"\nconv.s.v\ncall.i environment_get_variable, 1\npush.s \"]\"\nconv.s.v\nadd.v.v\n") +
      "push.d 1500\nconv.d.v\ncall.i sleep, 1\npopz.v\n" + PrintText("second: created") +
      "push.d 0\npop.v.d global.frames\n";
  const std::string step = "push.v global.frames\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.frames\n"
                           "push.v global.frames\npush.d 5\nconv.d.v\nset.eq.v.v\nbf more\n" +
                           PrintText("second: end") + kGameEnd + "more:\nexit.i\n";
  ASSERT_EQ(::mkdir((box.path() + "/second").c_str(), 0700), 0);
  ASSERT_TRUE(WriteGame(OneObjectGame("second", {Event("create", created + "exit.i\n"), Event("step", step)}),
                        box.path() + "/second/second.win"));
  // The first game changes over in its first Step; the call returns only when it fails.
  const std::string first =
      PrintText("first: changing") + GameChange("second", "--hello -game second.win -noaudio -noerrors") +
      PrintText("first: game_change returned") + kGameEnd + "exit.i\n";
  const std::string file = box.Build(OneObjectGame("first", {Event("step", first)}));
  ASSERT_FALSE(file.empty());

  e2e::Sandbox::Options options;
  options.limit_seconds = 60;
  pid_t parent = 0;
  options.watch = [&](pid_t pid, const std::string&) { parent = pid; };
  const e2e::RunResult r =
      box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  // The first runner has ended: by then the second had printed what it does before its first
  // present (it slept 1.5 s before that).
  EXPECT_TRUE(ExitedWith(r, 0));
  EXPECT_NE(r.out.find("second: created\n"), std::string::npos) << r.Describe();
  EXPECT_EQ(r.out.find("first: game_change returned"), std::string::npos) << r.Describe();

  // Wait for the second runner (same output files) to end.
  const std::string outPath = box.path() + "/run1.out", errPath = box.path() + "/run1.err";
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    out = ReadText(outPath);
    if (out.find("second: end\n") != std::string::npos && ::kill(-parent, 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (parent > 0) ::kill(-parent, SIGKILL);  // whatever is left of the group
  EXPECT_NE(out.find("second: parameter --hello\n"), std::string::npos) << out;
  EXPECT_NE(out.find("second: count 6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("second: block []\n"), std::string::npos) << out;
  EXPECT_NE(out.find("second: end\n"), std::string::npos) << out;
  const std::string err = ReadText(errPath);
  EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
  // Each runner removed its temporary folder, the first one too, though it ended in game_change.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(box.TempRoot())) left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

// Refused requests start nothing: the game goes on and ends by itself.
TEST(GameChange, RefusedRequestsStartNoRunner) {
  e2e::Sandbox box;
  const std::string longParameters(40000, 'x');
  const std::string code = GameChange("no_such_folder", "-game second.win") + PrintText("after missing folder") +
                           GameChange(".", longParameters) + PrintText("after long parameters") + kGameEnd +
                           "exit.i\n";
  const e2e::RunResult r = box.Run(box.Build(OneObjectGame("first", {Event("create", code)})), {}, kLimit);
  EXPECT_TRUE(ExitedWith(r, 0));
  const std::string all = r.out + r.err;
  EXPECT_NE(all.find("game_change() failed: the working directory " + box.path() + "/no_such_folder does not exist"),
            std::string::npos)
      << r.Describe();
  EXPECT_NE(all.find("game_change() failed: the launch parameters hold 40000 bytes, more than 32767"),
            std::string::npos)
      << r.Describe();
  EXPECT_TRUE(r.Has("after missing folder\n"));
  EXPECT_TRUE(r.Has("after long parameters\n"));
}

// A malformed or stale block value ends the runner with exit code 1 before any window exists.
TEST(GameChange, AMalformedInheritedBlockEndsTheRunner) {
  e2e::Sandbox box;
  const std::string file = box.Build(OneObjectGame("first", {Event("create", kGameEnd + "exit.i\n")}));
  for (const std::string value : {"zz", "7FFFFFF0", "1"}) {
    SCOPED_TRACE(value);
    e2e::Sandbox::Options options;
    options.limit_seconds = 30;
    options.env = {std::string(kBlockVariable) + "=" + value};
    const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
    EXPECT_TRUE(ExitedWith(r, 1));
    EXPECT_NE((r.out + r.err).find("Unable to map inherited SharedRunnerBlock (error "), std::string::npos)
        << r.Describe();
    EXPECT_EQ(r.out.find("Create Window"), std::string::npos) << r.Describe();
    EXPECT_EQ(r.out.find("Entering main loop."), std::string::npos) << r.Describe();
  }
}

}  // namespace
