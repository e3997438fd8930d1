#include "e2e_harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output shown in failure messages: the last part of a long text.
std::string Tail(const std::string& text, size_t limit = 6000) {
  return text.size() <= limit ? text : "..." + text.substr(text.size() - limit);
}

// With RUNNER_E2E_RELAUNCH set, every game the runner plays is played twice in one process
// ("-exit" names the game itself): the second run must print what the first printed.
bool RelaunchMode() {
  const char* v = std::getenv("RUNNER_E2E_RELAUNCH");
  return v && *v && std::strcmp(v, "0") != 0;
}

// With RUNNER_E2E_RESTART set, the game's first game_end is a game_restart (the runner's test-build
// probe): the pass after the restart must print what the first pass printed.
bool RestartMode() {
  const char* v = std::getenv("RUNNER_E2E_RESTART");
  return v && *v && std::strcmp(v, "0") != 0;
}

// With RUNNER_E2E_LOAD set, the game is saved at its first frame step and its first game_end loads
// that save instead (the runner's test-build probe): the pass after the load must print what the
// first pass printed from the save on.
bool LoadMode() {
  const char* v = std::getenv("RUNNER_E2E_LOAD");
  return v && *v && std::strcmp(v, "0") != 0;
}

// The runner's own lines whose figures differ from one run to the next.
bool VaryingRunnerLine(const std::string& line) {
  for (const char* prefix : {"Peak memory used = ", "CreateColPairs took ", "Collision Event time", "Setting scheduler resolution",
                             "Unsetting previous scheduler resolution", "Vsync timing not supported"})
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// Lines a worker thread prints (a connection's thread): their place among the others is free, so
// only which of them were printed is compared.
bool ThreadLine(const std::string& line) { return line.rfind("Socket(", 0) == 0; }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The lines two passes are compared by: the runner's varying lines left out, and a worker
// thread's lines apart and sorted.
void ComparedLines(const std::string& text, std::vector<std::string>* lines, std::vector<std::string>* thread) {
  for (const std::string& l : SplitLines(text))
    if (!VaryingRunnerLine(l)) (ThreadLine(l) ? *thread : *lines).push_back(l);
  std::sort(thread->begin(), thread->end());
}

// Splits a relaunched runner's output where the second run starts (its scheduler line after the
// first run's "Script_Free called with ..."), checks that the second run printed the same lines
// and keeps the first run's output in `r`, so the test's own checks see one run.
void CheckRelaunch(RunResult& r) {
  const size_t freed = r.out.find("Script_Free called with ");
  if (freed == std::string::npos) {
    ADD_FAILURE() << "relaunch: the first run never shut down\n" << r.Describe();
    return;
  }
  size_t start = r.out.find("\nSetting scheduler resolution", freed);
  start = start == std::string::npos ? r.out.find('\n', freed) : start;
  start = start == std::string::npos ? r.out.size() : start + 1;
  const std::string first = r.out.substr(0, start), second = r.out.substr(start);
  std::vector<std::string> a, b, threadA, threadB;
  ComparedLines(first, &a, &threadA);
  ComparedLines(second, &b, &threadB);
  EXPECT_EQ(a, b) << "relaunch: the second run printed other lines than the first\n" << r.Describe();
  EXPECT_EQ(threadA, threadB) << "relaunch: the second run's threads printed other lines\n" << r.Describe();
  r.out = first;
}

// The runner's lines that only a game's start-up or only a restart prints.
bool StartOrRestartLine(const std::string& line) {
  for (const char* text : {"**********************************.", "Entering main loop.", "Doing Persistent Instances",
                           "Done Persistent Instances"})
    if (line == text) return true;
  return false;
}

// Where two lists of lines part, for failure messages.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  std::string text = "first difference at line " + std::to_string(i) + " of " + std::to_string(a.size()) + " / " +
                     std::to_string(b.size()) + ":\n";
  for (size_t k = i; k < i + 3; ++k)
    text += "  first: " + (k < a.size() ? a[k] : "<none>") + "\n  after: " + (k < b.size() ? b[k] : "<none>") + "\n";
  return text;
}

// Splits a restarted runner's output into the first pass (from the game's start to the restart's
// start, the probe's line left out) and the pass after it (to the shutdown), checks that both
// printed the same lines and keeps in `r` what one pass with its game end prints.
void CheckRestart(RunResult& r) {
  const std::string kProbe = "game end probe: restart\n", kStart = "Done g_EffectsManager.Init()\n";
  const std::string kEnd = "###game_end###", kShutdown = "Script_Free called with ";
  const std::string kPadsGone = "Attempting to set gamepadcount to 0\n";  // the shutdown's input
  const size_t probe = r.out.find(kProbe);
  const size_t begin = r.out.find(kStart);
  const size_t restart = probe == std::string::npos ? probe : r.out.find(kStart, probe);
  const size_t shutdown =
      restart == std::string::npos ? restart : std::min(r.out.find(kShutdown, restart), r.out.find(kPadsGone, restart));
  if (begin == std::string::npos || shutdown == std::string::npos || begin > probe) {
    ADD_FAILURE() << "restart: no restarted pass that ends\n" << r.Describe();
    return;
  }
  const std::string first = r.out.substr(begin, probe - begin) + r.out.substr(probe + kProbe.size(), restart - probe - kProbe.size());
  std::string second = r.out.substr(restart, shutdown - restart);
  // game_end's own line is printed only where the game really ended
  const size_t endLine = second.find(kEnd);
  if (endLine != std::string::npos) second.erase(endLine, second.find('\n', endLine) + 1 - endLine);
  std::vector<std::string> a, b, threadA, threadB;
  ComparedLines(first, &a, &threadA);
  ComparedLines(second, &b, &threadB);
  std::erase_if(a, StartOrRestartLine);
  std::erase_if(b, StartOrRestartLine);
  EXPECT_EQ(a, b) << "restart: the pass after the restart printed other lines than the first\n"
                  << FirstDifference(a, b) << r.Describe();
  EXPECT_EQ(threadA, threadB) << "restart: the threads printed other lines after the restart\n" << r.Describe();
  const size_t secondEnd = r.out.find(kEnd, restart);
  if (secondEnd != std::string::npos) r.out = r.out.substr(0, probe) + r.out.substr(secondEnd);
}

// Splits a loaded runner's output at the probe's marks. The save is taken at the first frame step,
// where a queued load is applied, so the load puts the game back to that point: the lines the first
// pass printed from the save to its game_end must be the lines the pass after the load prints from
// the load to its own game_end. The start-up and the first room's creation run before the save and
// only once; what the first pass printed in its last frame after asking to end, and the game end's
// events, only the loaded pass prints. Keeps in `r` what one pass with its game end prints.
void CheckLoad(RunResult& r) {
  const std::string kSaved = "game end probe: saved\n", kProbe = "game end probe: load\n";
  const std::string kLoaded = "game end probe: loaded\n", kEnd = "###game_end###";
  const std::string kShutdown = "Script_Free called with ", kPadsGone = "Attempting to set gamepadcount to 0\n";
  const size_t saved = r.out.find(kSaved);
  const size_t probe = saved == std::string::npos ? saved : r.out.find(kProbe, saved);
  const size_t loaded = probe == std::string::npos ? probe : r.out.find(kLoaded, probe);
  if (loaded == std::string::npos) {
    ADD_FAILURE() << "load: no pass after a load of the first frame's save\n" << r.Describe();
    return;
  }
  const size_t from = loaded + kLoaded.size();
  const size_t to = std::min({r.out.find(kEnd, from), r.out.find(kShutdown, from), r.out.find(kPadsGone, from)});
  const std::string first = r.out.substr(saved + kSaved.size(), probe - saved - kSaved.size());
  const std::string second = r.out.substr(from, to == std::string::npos ? std::string::npos : to - from);
  std::vector<std::string> a, b, threadA, threadB;
  ComparedLines(first, &a, &threadA);
  ComparedLines(second, &b, &threadB);
  EXPECT_EQ(a, b) << "load: the pass after the load printed other lines than the first from the save on\n"
                  << FirstDifference(a, b) << r.Describe();
  EXPECT_EQ(threadA, threadB) << "load: the threads printed other lines after the load\n" << r.Describe();
  r.out = r.out.substr(0, saved) + first + (to == std::string::npos ? std::string() : r.out.substr(to));
}

}  // namespace

std::vector<std::string> RunResult::Lines() const {
  std::vector<std::string> lines;
  std::stringstream s(out);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> RunResult::LinesWith(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const std::string& l : Lines())
    if (l.rfind(prefix, 0) == 0) lines.push_back(l);
  return lines;
}

std::string RunResult::SavedFile(const std::string& name) const {
  std::error_code ec;
  if (save_root.empty() || !fs::exists(save_root, ec)) return {};
  for (auto it = fs::recursive_directory_iterator(save_root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename() == name) return it->path().string();
  return {};
}

std::string RunResult::Describe() const {
  std::string how;
  if (timed_out) how = "killed at the time limit";
  else if (signal) how = std::string("crashed with ") + (sigabbrev_np(signal) ? "SIG" + std::string(sigabbrev_np(signal)) : "signal " + std::to_string(signal));
  else how = "exit code " + std::to_string(exit_code);
  return how + "\n--- stdout ---\n" + Tail(out) + "\n--- stderr ---\n" + Tail(err);
}

::testing::AssertionResult ExitedWith(const RunResult& r, int code) {
  if (!r.timed_out && r.signal == 0 && r.exit_code == code) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected exit code " << code << ", got " << r.Describe();
}

std::string BuildDir() {
  const char* bin = std::getenv("RUNNER_TEST_BIN");
  return bin ? bin : ".";
}

std::string RunnerPath() { return BuildDir() + "/src/app/runner"; }

Sandbox::Sandbox() {
  std::string pattern = test_temp::Path("runner_e2e.XXXXXX");
  const char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : "";
  if (!path_.empty()) ::mkdir(TempRoot().c_str(), 0700);
}

Sandbox::~Sandbox() {
  std::error_code ec;
  if (!path_.empty() && !std::getenv("RUNNER_E2E_KEEP")) fs::remove_all(path_, ec);
}

std::string Sandbox::Build(const tools::GameSpec& spec) {
  const tools::GameBuild game = tools::BuildGame(spec);
  EXPECT_TRUE(game) << game.error;
  if (!game) return {};
  const std::string file = path_ + "/game.win";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), std::streamsize(game.bytes.size()));
  out.close();
  EXPECT_TRUE(out.good()) << "cannot write " << file;
  return out.good() ? file : std::string();
}

RunResult Sandbox::Run(const std::string& data_file, const std::vector<std::string>& extra, int limit_seconds,
                       int stack_kb) {
  std::vector<std::string> args = {"-game", data_file, "-noaudio", "-noerrors"};
  args.insert(args.end(), extra.begin(), extra.end());
  // LeakSanitizer's own thread-stopping tracer sometimes crashes at exit while worker threads wind
  // down; that is a failure of the tool, not a leak report: the run is repeated, the last time
  // without the leak check (the slow memory test keeps it).
  Options o;
  o.limit_seconds = limit_seconds;
  o.stack_kb = stack_kb;
  RunResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt == 2) o.env = {"ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"};
    r = RunProgram(RunnerPath(), args, o);
    if (r.err.find("LeakSanitizer has encountered a fatal error") == std::string::npos) break;
    std::fprintf(stderr, "e2e: LeakSanitizer's tracer failed at exit; running the game again%s\n",
                 attempt == 1 ? " without the leak check" : "");
  }
  return r;
}

RunResult Sandbox::RunProgram(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  const int n = ++runs_;
  RunResult r;
  std::vector<std::string> argList = args;
  std::vector<std::string> env = options.env;
  bool relaunch = false;
  if (RelaunchMode() && program == RunnerPath()) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "-game") {
        argList.insert(argList.end(), {"-exit", args[i + 1]});
        relaunch = true;
        break;
      }
    // The relaunch's own command line turns audio on again: both runs play on the dummy device.
    if (relaunch) {
      std::erase(argList, std::string("-noaudio"));
      env.insert(env.begin(), "SDL_AUDIODRIVER=dummy");
    }
  }
  bool restart = false;
  if (RestartMode() && program == RunnerPath() && std::find(args.begin(), args.end(), "-game") != args.end()) {
    env.insert(env.begin(), "RUNNER_GAME_END_PROBE=restart");
    restart = true;
  }
  bool load = false;
  if (LoadMode() && program == RunnerPath() && std::find(args.begin(), args.end(), "-game") != args.end()) {
    env.insert(env.begin(), "RUNNER_GAME_END_PROBE=load");
    load = true;
  }
  // Two games take twice as long.
  const int limit_seconds = relaunch || restart || load ? options.limit_seconds * 2 : options.limit_seconds;
  r.save_root = path_ + "/xdg" + std::to_string(n);
  const std::string outPath = path_ + "/run" + std::to_string(n) + ".out";
  const std::string errPath = path_ + "/run" + std::to_string(n) + ".err";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : argList) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A home of the sandbox's too: what libraries keep there (the sound server's runtime link in
  // ~/.config/pulse) goes with the sandbox.
  const std::string home = path_ + "/home";
  ::mkdir(home.c_str(), 0700);
  // Set, not unset: without it Mesa's shader cache goes to the home the password database names.
  const std::string cache = home + "/.cache";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // the time limit kills the runner and anything it started
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(path_.c_str()) != 0) ::_exit(127);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_DATA_HOME", r.save_root.c_str(), 1);
    ::setenv("TMPDIR", TempRoot().c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (options.stack_kb > 0) {
      const rlimit stack{rlim_t(options.stack_kb) * 1024, rlim_t(options.stack_kb) * 1024};
      if (::setrlimit(RLIMIT_STACK, &stack) != 0) ::_exit(127);
    }
    if (options.in_child && !options.in_child()) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    r.err = "fork failed";
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    if (options.watch) options.watch(pid, ReadText(outPath));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!r.timed_out) {
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  }
  r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  if (relaunch && !r.timed_out && r.signal == 0 && r.exit_code == 0) CheckRelaunch(r);
  if (restart && !r.timed_out && r.signal == 0 && r.exit_code == 0) CheckRestart(r);
  if (load && !r.timed_out && r.signal == 0 && r.exit_code == 0) CheckLoad(r);
  return r;
}

bool ReadPng(const std::string& path, test_support::Image* out) {
  tools::GameImage image;
  std::string error;
  if (!tools::ReadPngFile(path, &image, &error)) return false;
  out->width = image.width;
  out->height = image.height;
  out->pixels = std::move(image.rgba);
  return true;
}

tools::GameCode Asm(const std::string& source, const std::string& where) { return tools::GameCode{source, where}; }

std::string PrintText(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message, 1\npopz.v\n";
}

tools::GameEvent Event(const std::string& name, const std::string& source) {
  std::optional<tools::GameEvent> e = tools::EventFromName(name);
  EXPECT_TRUE(e.has_value()) << name;
  tools::GameEvent ev = e.value_or(tools::GameEvent{});
  ev.code = Asm(source, name);
  return ev;
}

}  // namespace e2e
