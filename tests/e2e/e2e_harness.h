// End-to-end runs: a game built in the test (tools/game_builder) is written to a fresh folder and
// played by the real runner executable with no display, no audio and no error dialogs, a fresh
// XDG_DATA_HOME for its save area, the sandbox's "tmp" folder as its TMPDIR, its "home" as HOME and
// that home's ".cache" as XDG_CACHE_HOME (what a runner that crashed or was killed leaves there, and
// Mesa's shader cache, go with the sandbox), and a time limit after which the runner is killed.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "game_builder.h"
#include "support/image_check.h"

namespace e2e {

struct RunResult {
  int exit_code = -1;   // -1 when the runner did not exit by itself
  int signal = 0;       // the signal that ended it, 0 for none
  bool timed_out = false;
  std::string out, err;
  std::string save_root;  // the run's XDG_DATA_HOME

  std::vector<std::string> Lines() const;
  // Lines starting with `prefix`, in order, with the prefix kept.
  std::vector<std::string> LinesWith(const std::string& prefix) const;
  bool Has(const std::string& text) const { return out.find(text) != std::string::npos; }
  // Path of a file the game saved (found anywhere under the save area), empty when missing.
  std::string SavedFile(const std::string& name) const;
  // How the run ended and what it printed, for failure messages.
  std::string Describe() const;
};

// Success when the runner exited by itself with `code`; otherwise names the signal or the time
// limit and shows the output.
::testing::AssertionResult ExitedWith(const RunResult& r, int code);

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  const std::string& path() const { return path_; }
  std::string TempRoot() const { return path_ + "/tmp"; }  // the programs' TMPDIR

  // Builds the game into "<sandbox>/game.win"; a failed build fails the test (check with
  // ASSERT_NO_FATAL_FAILURE) and returns an empty path.
  std::string Build(const tools::GameSpec& spec);
  // Runs the runner on `data_file` with "-game <file> -noaudio -noerrors" and `extra` arguments
  // (again, up to twice, when LeakSanitizer's tracer itself crashes at exit; the last time without
  // the leak check). stack_kb: the runner's stack size limit, 0 for the inherited one.
  RunResult Run(const std::string& data_file, const std::vector<std::string>& extra = {}, int limit_seconds = 20,
                int stack_kb = 0);

  // Called every few milliseconds while the program runs, with its id and its output so far.
  using Watch = std::function<void(pid_t pid, const std::string& out)>;
  struct Options {
    int limit_seconds = 60;
    std::vector<std::string> env;  // "NAME=value" added to the program's environment
    Watch watch;
    int stack_kb = 0;  // the program's stack size limit (RLIMIT_STACK), 0 for the inherited one
    // Run in the program's own process just before it starts (after fork, before exec), to confine
    // it: a namespace, a system-call filter. False ends the process with exit code 126.
    std::function<bool()> in_child;
  };
  // Runs any program (the runner, the demo builder) in the sandbox with the same set-up.
  RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const Options& options);
  RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, int limit_seconds = 60) {
    Options o;
    o.limit_seconds = limit_seconds;
    return RunProgram(program, args, o);
  }

 private:
  std::string path_;
  int runs_ = 0;
};

// The runner executable and the build's tools.
std::string RunnerPath();
std::string BuildDir();

// Reads a PNG as RGBA8 with libpng.
bool ReadPng(const std::string& path, test_support::Image* out);

// Code helpers for tests: one GameCode from lines, and a show_debug_message of a text.
tools::GameCode Asm(const std::string& source, const std::string& where = "test");
std::string PrintText(const std::string& text);
// An event of `name` (EventFromName) running `source`.
tools::GameEvent Event(const std::string& name, const std::string& source);

}  // namespace e2e
