// The open-file dialog through zenity, started with posix_spawnp (never a shell); its answer is
// read from a pipe.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dialogs/dialogs.h"

extern char** environ;

bool Dialog_OpenFile(const char* filterName, std::string* path) {
  if (!Dialog_DisplayNamed()) {
    std::fprintf(stderr, "No display: no file can be chosen\n");
    std::fflush(stderr);
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string filter = std::string("--file-filter=") + (filterName ? filterName : "All Files") + " | *";
  char* argv[] = {const_cast<char*>("zenity"), const_cast<char*>("--file-selection"),
                  filter.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "zenity", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty()) return false;
  *path = out;
  return true;
}
