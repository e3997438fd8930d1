// Shared by the runner tests: temporary folders, in-memory images and running the runner
// executable as a child with its output captured.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory_manager.h"
#include "runner/datafile.h"
#include "support/temp_dir.h"

namespace runner_test {

using ::TempDir;  // tests/support/temp_dir.h

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Hands a copy of bytes to the loader as its data-file image.
inline void SetImage(const std::vector<uint8_t>& bytes) {
  uint8_t* block = static_cast<uint8_t*>(MemoryManager::Alloc(bytes.size() + 1));
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  Loader_SetImage(block, static_cast<uint32_t>(bytes.size()));
}

struct ChildResult {
  int code = -1;
  std::string out, err;
};

inline std::string RunnerBinary() {
  const char* bin = std::getenv("RUNNER_TEST_BIN");
  return std::string(bin ? bin : ".") + "/src/app/runner";
}

// Runs the runner with `args` in `cwd`, without a display; extra "NAME=value" variables are set.
inline ChildResult RunRunner(const std::vector<std::string>& args, const std::string& cwd,
                             const std::vector<std::string>& env = {}) {
  const std::string outPath = cwd + "/.child_out", errPath = cwd + "/.child_err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);  // no sound card: no driver noise on stderr
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    const std::string bin = RunnerBinary();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return r;
}

}  // namespace runner_test
