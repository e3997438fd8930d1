/*
 * Starts children with posix_spawn and follows each by pid and, where the kernel offers one, a
 * pidfd. Spawn prepares environment, file actions, signal attributes and pointer arrays first, so
 * bad input is refused before a child exists. WaitUntil and Close learn of the child's end through
 * TryReap, which stores it in exit_; once that is set, Signal refuses and no further wait call is
 * made. ChildEnvironment and the environment functions take the same process-wide mutex.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/clock_internal.h"
#include "platform/os/fs.h"
#include "platform/os/fs_internal.h"
#include "platform/os/sync.h"

extern char** environ;

namespace os {

namespace {

using internal::CString;

// Through syscall(): glibc 2.36's <sys/pidfd.h> cannot be included from C++.
int PidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal) { return int(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

Mutex& EnvironmentLock() {
  // Process-wide, like the environment it guards.
  static Mutex lock;
  return lock;
}

Status CheckVariableName(std::string_view name) {
  // setenv and the envp built for a child both split an entry at its first "=", so a name "A=B"
  // with value "c" would be read back as A holding "B=c".
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return Status::Error(EINVAL, "environment variable name \"" + std::string(name) +
                                     "\" is empty or holds \"=\" or NUL");
  }
  return Status();
}

// The child's environment: the parent's, less the names being set, then the new values.
Result<std::vector<std::string>> ChildEnvironment(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (const auto& [name, value] : options.environment) {
    Status status = CheckVariableName(name);
    if (!status) return status;
    if (value.find('\0') != std::string::npos) {
      return Status::Error(EINVAL, "environment variable \"" + name + "\": value holds a NUL byte");
    }
  }
  // Held while environ is walked, since a setenv elsewhere may move the array. The entries are
  // copied into env, so the result stays valid after the lock is released.
  ScopedLock<Mutex> lock(EnvironmentLock());
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    // An inherited entry that is being replaced is dropped rather than left in front of the new
    // one, because getenv answers with the first match.
    const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                      [&](const auto& kv) { return kv.first == name; });
    if (!replaced) env.emplace_back(entry);
  }
  // A name given twice takes its last value.
  const auto& extra = options.environment;
  // With A=1, B=2, A=3 the first A is skipped because a later one exists, leaving B=2, A=3.
  for (size_t i = 0; i < extra.size(); ++i) {
    const bool later = std::any_of(extra.begin() + long(i) + 1, extra.end(),
                                   [&](const auto& kv) { return kv.first == extra[i].first; });
    if (!later) env.push_back(extra[i].first + "=" + extra[i].second);
  }
  return env;
}

// Ties the spawn structures to a scope, so each early return in Spawn after they are set up still
// destroys them.
class SpawnActions {
 public:
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

Result<Process> Process::Spawn(std::string_view program_text, const std::vector<std::string>& arguments,
                               const SpawnOptions& options) {
  auto program = CString(program_text, "spawn");
  if (!program) return program.status();
  // Also guards path.front() below, which needs at least one character.
  if (program->empty()) return Status::Error(ENOENT, "spawn: empty program path");
  for (const std::string& arg : arguments) {
    if (arg.find('\0') != std::string::npos) {
      return Status::Error(EINVAL, "spawn \"" + *program + "\": an argument holds a NUL byte");
    }
  }
  auto env = ChildEnvironment(options);
  if (!env) return env.status();

  // A relative program path names a file from here, not from the child's working directory.
  std::string path = *program;
  // The child changes directory before it executes the program, so "bin/tool" would otherwise be
  // sought under the new directory. A bare name is left as it is for the PATH lookup, and argv[0]
  // keeps the caller's text.
  if (!options.working_directory.empty() && path.front() != '/' &&
      path.find('/') != std::string::npos) {
    auto cwd = CurrentDirectory();
    if (!cwd) return cwd.status();
    path = JoinPath(*cwd, path);
  }

  SpawnActions spawn;
  // Checked here so that a closed descriptor is reported as EBADF before any child is started.
  for (int fd : options.inherit_descriptors) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) return Status::FromErrno(EBADF, "spawn", *program);
    // dup2 onto itself in the child clears close-on-exec for that descriptor only.
    posix_spawn_file_actions_adddup2(&spawn.actions, fd, fd);
  }
  if (!options.working_directory.empty()) {
    auto dir = CString(options.working_directory, "spawn working directory");
    if (!dir) return dir.status();
    posix_spawn_file_actions_addchdir_np(&spawn.actions, dir->c_str());
  }
  // The child starts with nothing blocked and default handlers, whatever this process set up.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);
  // The mask and default set above take effect only when these flags name them.
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The arrays borrow their strings from program, arguments and env, so those must stay unchanged
  // until the spawn call returns. The const_cast only fits the parameter type; posix_spawn does
  // not write to the strings.
  argv.push_back(program->data());
  for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : *env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool lookup = options.search_path && program->find('/') == std::string::npos;
  const int rc = lookup ? posix_spawnp(&pid, path.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data())
                        : posix_spawn(&pid, path.c_str(), &spawn.actions, &spawn.attr, argv.data(), envp.data());
  // posix_spawn returns the error number itself instead of setting errno, so rc is what gets
  // reported.
  if (rc != 0) return Status::FromErrno(rc, "spawn", *program);
  // Without a pidfd (old kernels) waits fall back to polling; the pid stays ours until reaped.
  const int pidfd = PidfdOpen(pid);
  return Process(pid, pidfd);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), exit_(other.exit_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // Reaps an ended child and closes the pidfd held so far, which would leak if overwritten.
    Close();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_ = other.exit_;
  }
  return *this;
}

Process::~Process() { Close(); }

void Process::Close() {
  // One attempt that does not block, so destroying a Process never waits for its child, while a
  // child that has already ended does not stay behind as a zombie.
  if (pid_ > 0 && !exit_) TryReap();
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

bool Process::TryReap() {
  // A reaped pid may be given to a new process, so waitid must not be asked about it again.
  if (exit_) return true;
  siginfo_t info{};
  if (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG) != 0) {
    if (errno != ECHILD) return false;
    // Reaped behind our back (SIGCHLD ignored): it has ended, how is unknown.
    exit_ = ExitStatus{};
    return true;
  }
  // With WNOHANG, waitid also succeeds while the child is running and then leaves si_pid at 0;
  // info is zeroed beforehand so this test holds.
  if (info.si_pid == 0) return false;
  ExitStatus status;
  // si_status is an exit code or a signal number depending on si_code: exit(3) gives code 3 and
  // signal 0, death by SIGKILL gives code -1 and signal 9.
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  exit_ = status;
  return true;
}

ChildWait Process::WaitUntil(const std::function<bool()>& condition, Duration timeout, Duration poll) {
  ChildWait result;
  if (pid_ <= 0) {
    result.error = ECHILD;
    return result;
  }
  // A zero or negative interval would turn the loop into a busy spin.
  if (poll.count() <= 0) poll = std::chrono::milliseconds(1);
  // Fixed once, so interrupted or repeated slices do not extend the limit.
  const Duration deadline = DeadlineAfter(timeout);
  for (;;) {
    if (condition && condition()) {
      result.kind = ChildWait::kConditionMet;
      return result;
    }
    if (TryReap()) {
      // The child may have met the condition just before it ended.
      result.kind = condition && condition() ? ChildWait::kConditionMet : ChildWait::kExited;
      result.exit = *exit_;
      return result;
    }
    const Duration now = MonotonicNow();
    // Tested after the condition and the reap, so a timeout of zero still checks both once.
    if (now >= deadline) {
      result.kind = ChildWait::kTimedOut;
      return result;
    }
    Duration slice = deadline - now;
    // A condition can only be polled, and so can a child without a pidfd: with 10 s left and a 1
    // ms poll the slice is 1 ms. With a pidfd and no condition, the whole remaining time is one
    // sleep.
    if (condition || pidfd_ < 0) slice = std::min(slice, poll);
    if (pidfd_ >= 0) {
      // Readable as soon as the child ends, so death cuts the slice short.
      pollfd p{pidfd_, POLLIN, 0};
      const timespec ts = ToTimespec(slice);
      // A wake-up, a timeout and EINTR all go back to the top, where TryReap and the clock decide
      // what happened.
      if (ppoll(&p, 1, &ts, nullptr) < 0 && errno != EINTR) {
        result.kind = ChildWait::kFailed;
        result.error = errno;
        return result;
      }
    } else {
      SleepFor(slice);
    }
  }
}

ChildWait Process::WaitForExit(Duration timeout) { return WaitUntil(nullptr, timeout); }

Status Process::Signal(int signal) {
  if (pid_ <= 0 || exit_) return Status::FromErrno(ESRCH, "signal child");
  // A pidfd keeps naming this child even if its number is reused; kill() relies on the pid staying
  // taken until the child is reaped.
  const int rc = pidfd_ >= 0 ? PidfdSendSignal(pidfd_, signal) : kill(pid_, signal);
  if (rc != 0) return Status::FromErrno(errno, "signal child", std::to_string(pid_));
  return Status();
}

std::optional<std::string> GetEnv(std::string_view name_text) {
  // A name that cannot exist reads as unset, so the caller gets no separate error.
  if (!CheckVariableName(name_text)) return std::nullopt;
  const std::string name(name_text);
  ScopedLock<Mutex> lock(EnvironmentLock());
  const char* value = getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied before the lock is released, because a later SetEnv or UnsetEnv may invalidate getenv's
  // pointer.
  return std::string(value);
}

Status SetEnv(std::string_view name_text, std::string_view value_text) {
  Status status = CheckVariableName(name_text);
  if (!status) return status;
  auto value = CString(value_text, "environment variable value");
  if (!value) return value.status();
  const std::string name(name_text);
  ScopedLock<Mutex> lock(EnvironmentLock());
  if (setenv(name.c_str(), value->c_str(), 1) != 0) return Status::FromErrno(errno, "set environment variable", name);
  return Status();
}

Status UnsetEnv(std::string_view name_text) {
  Status status = CheckVariableName(name_text);
  if (!status) return status;
  const std::string name(name_text);
  ScopedLock<Mutex> lock(EnvironmentLock());
  if (unsetenv(name.c_str()) != 0) return Status::FromErrno(errno, "unset environment variable", name);
  return Status();
}

bool DebuggerAttached() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return false;
  char line[256];
  long tracer = 0;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      // strtol skips the tab after the colon, so "TracerPid:" followed by 4321 gives 4321; the
      // kernel writes 0 when nothing traces the process. Without a readable /proc the answer is
      // false.
      tracer = std::strtol(line + 10, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return tracer != 0;
}

}  // namespace os
