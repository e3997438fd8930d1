#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "instance/game_state.h"
#include "chunk_writers.h"
#include "datafile_writer.h"
#include "room_writer.h"
#include "game_files.h"
#include "ds/async.h"
#include "runner/datafile.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"
#include "runner/runner_services_internal.h"
#include "runner_test_util.h"
#include "vm/builtins.h"

using runner_test::RunRunner;
using runner_test::TempDir;

namespace {

// The minimal game whose first room ends the game in its creation code, so that the frame loop
// ends after one frame.
std::vector<uint8_t> EndingGame(tools::Gen8Fields g = {}, const tools::Gen8Extra& extra = {}) {
  tools::DataFileWriter w;
  g.format_version = 15;
  g.room_order = {0};
  tools::WriteGen8Versioned(w, g, extra);
  EXPECT_TRUE(tools::WriteCodeChunks(w, {{"gml_end", "call.i game_end, 0\npopz.v\nexit.i\n"}}, true,
                                     tools::VariHeader{0, 0, 0})
                  .ok);
  tools::RoomSpec room;
  room.name = "r0";
  room.creation_code = 0;
  tools::WriteRoomChunk(w, {room});
  w.WriteStringChunk();
  return w.Finish().bytes;
}

// Five consecutive TCP ports held on every address, so that a debug server trying them in turn
// fails to start (a started one would wait for an editor). The first port, or 0.
class HeldPorts {
 public:
  HeldPorts() {
    for (int base = 41000 + int(::getpid() % 400) * 5, tries = 0; tries < 200 && first_ == 0; ++tries, base += 5) {
      if (base > 65000) base = 20000;
      if (HoldAll(base)) first_ = base;
    }
  }
  ~HeldPorts() { Release(); }
  int first() const { return first_; }

 private:
  bool HoldAll(int base) {
    for (int i = 0; i < 5; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(base + i));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        if (fd >= 0) ::close(fd);
        Release();
        return false;
      }
      fds_.push_back(fd);
    }
    return true;
  }
  void Release() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  std::vector<int> fds_;
  int first_ = 0;
};

// The lines of `text` that appear in `expected`'s order (other lines may lie between).
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& e : expected) {
    const size_t found = text.find(e, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing or out of order: \"" << e << "\" in\n" << text;
    }
    at = found + e.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(RunnerProcess, NoGameHeadlessIsSilentExitOne) {
  TempDir dir;
  // A copy of the runner in a folder of its own: the build puts the demo's data.win beside the
  // real one, which would be found.
  const std::string app = dir.path() + "/bin/src/app";
  ASSERT_EQ(std::system(("mkdir -p '" + app + "' && cp '" + runner_test::RunnerBinary() + "' '" + app + "/'").c_str()), 0);
  auto r = RunRunner({"-headless"}, dir.path(), {"RUNNER_TEST_BIN=" + dir.path() + "/bin"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos);
}

TEST(RunnerProcess, MissingGameFile) {
  TempDir dir;
  auto r = RunRunner({"-game", "nothere.win"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("FAILED to load File " + dir.path() + "/nothere.win\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Unable to find game!!: " + dir.path() + "/nothere.win"), std::string::npos) << r.err;
  // Audio never started: its shutdown steps stay silent.
  EXPECT_EQ((r.out + r.err).find("Warning: Prevented call"), std::string::npos) << r.out << r.err;
}

TEST(RunnerProcess, WrongSizeFailsToLoad) {
  TempDir dir;
  std::vector<uint8_t> bytes(1000, 0);
  std::memcpy(bytes.data(), "FORM", 4);
  bytes[4] = 993 & 0xFF;
  bytes[5] = 993 >> 8;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", bytes));
  auto r = RunRunner({"-game", "g.win"}, dir.path());
  EXPECT_EQ(r.code, 1);
  // Through the runtime-error reporter: shown on the release console before the code is loaded.
  const size_t banner = r.out.find("ERROR!!! :: ");
  ASSERT_NE(banner, std::string::npos) << r.out << r.err;
  EXPECT_NE(r.out.find("Error attempting to load wad file with unexpected size 1000 szFORM 993\n", banner),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Failed to load the game\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Run_Start"), std::string::npos);
}

TEST(RunnerProcess, BadContainersExitOne) {
  TempDir dir;
  for (const char* kind : {"empty", "eight", "length_past_end", "length_zero", "chunk_overrun", "cut"}) {
    ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", tools::BrokenFile(kind)));
    auto r = RunRunner({"-game", "g.win", "-headless"}, dir.path());
    EXPECT_EQ(r.code, 1) << kind;
    EXPECT_NE(r.out.find("Failed to load the game\n"), std::string::npos) << kind << r.out;
  }
  // An unknown chunk: still walked to the end, the game does not start.
  tools::DataFileWriter w;
  w.BeginChunk("ABCD");
  w.U32(1);
  w.BeginChunk("OBJT");
  w.U32(1);
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", w.Finish().bytes));
  auto r = RunRunner({"-game", "g.win"}, dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(InOrder(r.out, {"unknown Chunk ABCD:1145258561\n", "Failed to load the game\n"}));
}

TEST(RunnerProcess, StartUpTraceAndSchedulerInOrder) {
  TempDir dir;
  HeldPorts ports;
  ASSERT_NE(ports.first(), 0);
  tools::Gen8Fields g;
  g.debug_disabled = 0;  // the debug server is tried, and fails: its ports are taken
  tools::Gen8Extra extra;
  extra.debugger_port = uint32_t(ports.first());
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", EndingGame(g, extra)));
  auto r = RunRunner({"-game", "g.win", "-debugoutput", dir / "debug.txt"}, dir.path(),
                     {"XDG_DATA_HOME=" + dir.path() + "/share"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(InOrder(r.out, {
      "Setting scheduler resolution to 1\n",
      "Create Error Form\n",
      "\n***************************************\n*     Ruko Games Runner v2024.13(1)[r242]    *\n"
      "***************************************\t \n",
      "RunnerLoadGame: " + dir.path() + "/g.win\n",
      "RKG Game launching. Game file: " + dir.path() + "/g.win\n",
      "Checking if INIFile exists at " + dir.path() + "/options.ini\n",
      "Reading File " + dir.path() + "/g.win\n",
      "Loaded File " + dir.path() + "/g.win(",
      "Get Resolution\n", "Get Header Information\n", "InitLCLFunctions\n",
      "Game..Math..", "Multiplayer..Fini\n", "ID_STRG\n",
      "Create Window\n", "Init Graphics\n", "IO Init\n", "Process Messages\n", "Splash!\n",
      "Start Frame\n", "Part Create Textures\n", "Debug Init Remote Interface\n", "VM Init\n",
      "Start debug server2\n", "[DbgServer]Failed\n", "Create Load Form\n", "Do The Work\n",
      "LoadGameData()\n", "initialise everything! ", "Process Chunk: GEN8   ",
      "Process Chunk: STRG   ", "Variable_Global_Init()\n", "PrepareGame()\n", "Run_Start\n",
      "**********************************.\nEntering main loop.\n**********************************.\n",
      "Script_Free called with 0 and global 0\n",
      "Unsetting previous scheduler resolution of 1\n"}));
  EXPECT_EQ(r.err, "");
}

TEST(RunnerProcess, NoTraceWithoutDebugOutput) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", EndingGame()));
  auto r = RunRunner({"-game", "g.win"}, dir.path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("Create Error Form"), std::string::npos);
  EXPECT_NE(r.out.find("Entering main loop.\n"), std::string::npos);
}

TEST(RunnerProcess, HeadlessRelaunchLoadsBothAndLeaksNothing) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "a.win", tools::MinimalGame()));
  ASSERT_TRUE(tools::WriteFileBytes(dir / "b b.win", tools::MinimalGame()));
  auto r = RunRunner({"-headless", "-game", "a.win", "-exit", dir / "b b.win", "-debugoutput", ""},
                     dir.path(), {"XDG_DATA_HOME=" + dir.path()});
  EXPECT_EQ(r.code, 0) << r.err;  // LeakSanitizer would fail the run
  EXPECT_TRUE(InOrder(r.out, {"Loaded File " + dir.path() + "/a.win(", "Run_Start\n",
                              "Script_Free called", "RunnerLoadGame: " + dir.path() + "/b b.win\n",
                              "Loaded File " + dir.path() + "/b b.win(", "Run_Start\n"}));
  // The runner's temporary folder went with the game.
  EXPECT_EQ(r.out.find("Unable to create temporary directory"), std::string::npos);
}

// In-process: the relaunch builds exactly the "-game" line and never starts the second game.
std::string g_SeenProject = "unset", g_SeenPrefix = "unset";
bool SeeState(const uint8_t*, uint32_t) {
  g_SeenProject = Game_State().projectName;
  g_SeenPrefix = LoadSave_InitSavePrePend();
  return true;
}

TEST(RunnerInProcess, HeadlessExitRunsSecondGameWithoutStartingIt) {
  TempDir dir;
  Runner_ResetProcessState();
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  tools::Gen8Fields g;
  g.project_name = "First";
  ASSERT_TRUE(tools::WriteFileBytes(dir / "a.win", tools::MinimalGame(g)));
  tools::DataFileWriter w;  // the second game has no header: its project stays unnamed
  w.BeginChunk("OBJT");
  w.U32(1);
  ASSERT_TRUE(tools::WriteFileBytes(dir / "b.win", w.Finish().bytes));
  Loader_SetChunkReader(LoadWalk::Second, ChunkTag("OBJT"), SeeState);

  const std::string line = "runner -headless -game " + dir.path() + "/a.win -exit " + dir.path() + "/b.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(Runner_Counters().PrepareGame, 2);
  EXPECT_EQ(Runner_Counters().RunStart, 1);
  EXPECT_EQ(Runner_Counters().GameEnd, 0);  // the game still counts as running
  EXPECT_EQ(::Run().CommandLine, "-game \"" + dir.path() + "/b.win\"");
  EXPECT_EQ(g_SeenProject, "");
  EXPECT_EQ(g_SeenPrefix, "");
  EXPECT_TRUE(TempFolder_Path().empty());
  ::unsetenv("XDG_DATA_HOME");
  Runner_ResetProcessState();
}

TEST(RunnerInProcess, FrameLoopEndsTheGame) {
  TempDir dir;
  Runner_ResetProcessState();
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", EndingGame()));
  const std::string line = "runner -game " + dir.path() + "/g.win";
  testing::internal::CaptureStdout();
  EXPECT_EQ(WinMain(line.c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Runner_Counters().RunStart, 1);
  EXPECT_EQ(Runner_Counters().GameEnd, 1);
  EXPECT_FALSE(::Run().GameRunning);
  Runner_ResetProcessState();
}

}  // namespace

namespace {

TEST(RunnerInProcess, ExitRunsTheSecondGameThroughTheLoopInProcess) {
  TempDir dir;
  Runner_ResetProcessState();
  ASSERT_TRUE(tools::WriteFileBytes(dir / "a.win", EndingGame()));
  ASSERT_TRUE(tools::WriteFileBytes(dir / "b.win", EndingGame()));
  const std::string line = "runner -game " + dir.path() + "/a.win -exit " + dir.path() + "/b.win";
  testing::internal::CaptureStdout();
  const int code = WinMain(line.c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(InOrder(out, {"PrepareGame()\n", "Entering main loop.\n", "Script_Free called with ",
                            "PrepareGame()\n", "Entering main loop.\n", "Script_Free called with "}));
  EXPECT_FALSE(::Run().GameRunning);
  Runner_ResetProcessState();
}

TEST(RunnerInProcess, StartUpPostsAudioStatusAndShutdownClearsIt) {
  TempDir dir;
  Runner_ResetProcessState();
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", tools::MinimalGame()));
  ::Run().DataFilePath = dir / "g.win";
  ::Run().MainThreadId = Runner_CurrentThreadId();
  testing::internal::CaptureStdout();
  vm::Builtin_Reset();
  ASSERT_TRUE(Runner_Init());
  EXPECT_FALSE(TempFolder_Path().empty());
  EXPECT_TRUE(Runner_StartUp());
  EXPECT_TRUE(::Run().GameRunning);
  // The camera built-ins are registered before every group.
  int32_t camera = -1, game = -1;
  EXPECT_TRUE(vm::FunctionFind("camera_create", &camera));
  EXPECT_TRUE(vm::FunctionFind("move_random", &game));
  EXPECT_LT(camera, game);
  ASSERT_EQ(Async_RequestCount(), 1);
  Runner_End();
  Runner_FreeAll();
  Runner_PrepareRelaunch();
  Run_FreeState();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Async_RequestCount(), 0);
  EXPECT_TRUE(TempFolder_Path().empty());
  EXPECT_EQ(Loader_Image(), nullptr);
  EXPECT_FALSE(::Run().DataFilePath.has_value());
  EXPECT_FALSE(::Run().RelaunchRequested);
  Runner_ResetProcessState();
}

}  // namespace

namespace {

TEST(RunnerProcess, ConsoleRouting) {
  TempDir dir;
  ASSERT_TRUE(tools::WriteFileBytes(dir / "g.win", EndingGame()));
  auto r = RunRunner({"-game", "g.win", "-output", dir / "out.txt", "-debugoutput", dir / "dbg.txt",
                      "-outputdebugstring"},
                     dir.path());
  EXPECT_EQ(r.code, 0);
  const std::string out = runner_test::ReadText(dir / "out.txt");
  const std::string dbg = runner_test::ReadText(dir / "dbg.txt");
  // The output console (and the live start-up trace) go to "-output"; the debug console to
  // "-debugoutput"; "-outputdebugstring" copies both to stderr; stdout has everything.
  EXPECT_NE(out.find("Create Error Form\n"), std::string::npos);
  EXPECT_NE(out.find("Entering main loop.\n"), std::string::npos);
  EXPECT_EQ(out.find("Setting scheduler resolution"), std::string::npos);
  EXPECT_NE(dbg.find("Setting scheduler resolution to 1\n"), std::string::npos);
  EXPECT_EQ(dbg.find("Entering main loop."), std::string::npos);
  EXPECT_NE(r.err.find("Entering main loop.\n"), std::string::npos);
  EXPECT_NE(r.err.find("Unsetting previous scheduler resolution of 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("Entering main loop.\n"), std::string::npos);
}

}  // namespace
