// Programs the benchmarks start (the runner, the demo builder): without a display, on SDL's dummy
// sound driver, with their saves in a folder of the benchmark's.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// This process's environment less the display, the save area and the sound driver, then those
// two set for a benchmark.
inline std::vector<std::string> QuietEnvironment(const std::string& saves) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::strncmp(*e, "DISPLAY=", 8) || !std::strncmp(*e, "WAYLAND_DISPLAY=", 16) ||
        !std::strncmp(*e, "XDG_DATA_HOME=", 14) || !std::strncmp(*e, "SDL_AUDIODRIVER=", 16))
      continue;
    env.emplace_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + saves);
  env.push_back("SDL_AUDIODRIVER=dummy");
  return env;
}

// Starts the program in that environment, its output into `out` and its errors dropped; its pid,
// or -1.
inline pid_t SpawnQuiet(const char* program, const std::vector<std::string>& args, const std::string& out,
                        const std::string& saves) {
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = QuietEnvironment(saves);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

}  // namespace bench
