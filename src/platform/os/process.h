// Child processes and the environment.
//
// Spawn starts a program with posix_spawn from an argument vector: every argument reaches the
// child byte for byte (spaces, quotes, ";" and all) because no shell ever parses a command line,
// and a program that cannot be executed is an error, never retried through a shell. The child gets
// the parent's environment plus the given variables, an optional working directory, the listed
// descriptors at their own numbers, and default signal handling with nothing blocked.
//
// Every wait on a child has a time limit and notices the child's death as it happens (through a
// pidfd), so a caller waiting for a handshake learns that the child died without sitting out the
// limit. A Process is used from one thread at a time.
//
// The environment functions guard the process environment with one lock; code that calls
// getenv/setenv directly on other threads bypasses it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/status.h"

namespace os {

struct SpawnOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // set or replaced in the child; last wins
  std::string working_directory;  // the child's; empty keeps the parent's
  std::vector<int> inherit_descriptors;  // stay open in the child under the same numbers
  bool search_path = false;  // look a program name without "/" up in PATH (still no shell)
};

struct ExitStatus {
  int code = -1;   // exit code when the child exited, else -1
  int signal = 0;  // the signal that ended the child, else 0
  bool Exited() const { return signal == 0; }
};

struct ChildWait {
  enum Kind {
    kConditionMet,  // the awaited condition held (checked before death is reported)
    kExited,        // the child ended first; `exit` says how
    kTimedOut,      // the limit passed with the child alive and the condition unmet
    kFailed,        // the wait itself failed; `error` holds errno
  };
  Kind kind = kFailed;
  ExitStatus exit;
  int error = 0;
};

class Process {
 public:
  // argv[0] is `program`; `arguments` follow it.
  static Result<Process> Spawn(std::string_view program, const std::vector<std::string>& arguments,
                               const SpawnOptions& options = {});

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Reaps the child if it has ended; a live child is left running (a relaunched runner outlives
  // the one that started it).
  ~Process();

  pid_t pid() const { return pid_; }
  bool Reaped() const { return exit_.has_value(); }

  // Waits until `condition()` holds, checking it every `poll` and at once when the child ends.
  ChildWait WaitUntil(const std::function<bool()>& condition, Duration timeout,
                      Duration poll = std::chrono::milliseconds(1));
  // Waits for the child to end.
  ChildWait WaitForExit(Duration timeout);
  // Sends a signal unless the child has already been reaped (its pid may belong to another).
  Status Signal(int signal);

 private:
  Process(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  bool TryReap();  // true once the child has ended and been reaped
  void Close();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<ExitStatus> exit_;
};

std::optional<std::string> GetEnv(std::string_view name);  // nullopt when unset; "" when set empty
Status SetEnv(std::string_view name, std::string_view value);
Status UnsetEnv(std::string_view name);  // unsetting an unset variable is fine

// True while a tracer (a debugger) is attached, from "TracerPid" in /proc/self/status.
bool DebuggerAttached();

}  // namespace os
