// game_change: relaunch of the runner in a new process, handing it the shared runner block.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/files.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"

namespace {

struct GameChangeState {
  GameChangeHooks hooks{};
  void* block = nullptr;
  size_t blockSize = 0;
  int descriptor = -1;
};

GameChangeState& State() {
  // Process-wide: the hand-over to the next process happens once per process.
  static GameChangeState state;
  return state;
}

std::atomic_ref<uint32_t> BlockWord(void* block, size_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(block) + offset));
}

void Call(void (*hook)()) {
  if (hook != nullptr) hook();
}

[[noreturn]] void EndProcess(int code) {
  // The temporary folder goes as at a game's end (the new runner has made its own): nothing else
  // would ever remove it.
  if (const char* temp = TempDir_Get(); temp != nullptr) Directory_Delete(temp);
  if (State().hooks.exit_process != nullptr) State().hooks.exit_process(code);
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace

void Process_SetGameChangeHooks(const GameChangeHooks& hooks) { State().hooks = hooks; }

void Process_SetSharedBlock(void* data, size_t size, int descriptor) {
  GameChangeState& s = State();
  const bool usable = data != nullptr && size >= kRunnerBlockCounterOffset + 4;
  s.block = usable ? data : nullptr;
  s.blockSize = usable ? size : 0;
  s.descriptor = usable ? descriptor : -1;
}

std::vector<std::string> Process_SplitArguments(const char* text) {
  std::vector<std::string> args;
  if (text == nullptr) return args;
  std::string current;
  bool inArgument = false;  // something (maybe only quotes) was seen since the last blank
  bool quoted = false;
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      if (inArgument) args.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(current);
  return args;
}

void Process_GameChange(const char* parameters, const char* workingDirectory) {
  GameChangeState& s = State();
  auto program = os::ProgramPath();
  if (!program) return;
  auto cwd = os::CurrentDirectory();
  if (!cwd) {
    CORE_DEBUG("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(cwd.status().code()));
    return;
  }
  // A separator goes between the two, whatever either side holds.
  const std::string directory =
      os::JoinPath(*cwd, workingDirectory != nullptr ? std::string_view(workingDirectory) : std::string_view());
  CORE_DEBUG("Setting workingdir to %s\n", directory.c_str());
  // Refused before anything is written or started: the game goes on with no child.
  const size_t length = parameters != nullptr ? std::strlen(parameters) : 0;
  if (length > kGameChangeMaxParameters) {
    CORE_DEBUG("game_change() failed: the launch parameters hold %zu bytes, more than %zu\n", length,
               kGameChangeMaxParameters);
    CORE_DEBUG("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(E2BIG));
    return;
  }
  if (!os::DirectoryExists(directory)) {
    CORE_DEBUG("game_change() failed: the working directory %s does not exist\n", directory.c_str());
    CORE_DEBUG("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(ENOENT));
    return;
  }

  os::SpawnOptions options;
  options.working_directory = directory;
  uint32_t presented = 0;
  if (s.block != nullptr) {
    if (s.hooks.write_window_state != nullptr) s.hooks.write_window_state(s.block);
    char handle[32];
    std::snprintf(handle, sizeof handle, "%llX", static_cast<unsigned long long>(s.descriptor));
    // Only the child's environment carries the variable; ours never does.
    options.environment.emplace_back(kRunnerBlockVariable, handle);
    options.inherit_descriptors.push_back(s.descriptor);
    presented = BlockWord(s.block, kRunnerBlockCounterOffset).load(std::memory_order_acquire);
  }

  // Arguments are split here and passed one by one: no shell ever reads the text.
  auto child = os::Process::Spawn(*program, Process_SplitArguments(parameters), options);
  if (!child) {
    CORE_DEBUG("CreateProcess() failed with error code: 0x%x\n", static_cast<unsigned>(child.status().code()));
    return;
  }
  if (s.block != nullptr) {
    BlockWord(s.block, kRunnerBlockPidOffset).store(static_cast<uint32_t>(child->pid()), std::memory_order_release);
  }
  if (s.hooks.is_exclusive_fullscreen != nullptr && s.hooks.is_exclusive_fullscreen()) {
    CORE_DEBUG(
        "WARNING: game_change() called while in full-screen mode! This will not transition cleanly due to mode "
        "switching. Use of windowed/borderless full-screen is suggested instead.");
    Call(s.hooks.leave_fullscreen);
  }
  Call(s.hooks.audio_shutdown);
  Call(s.hooks.graphics_shutdown);
  Call(s.hooks.buffers_free);
  Call(s.hooks.ds_free);
  Call(s.hooks.gc_release_globals);
  Call(s.hooks.gc_collect_all);
  Call(s.hooks.gc_reset_generations);

  if (s.block == nullptr) EndProcess(0);  // nothing to wait on: the child cannot signal
  void* block = s.block;
  const os::ChildWait wait = child->WaitUntil(
      [block, presented] {
        return BlockWord(block, kRunnerBlockCounterOffset).load(std::memory_order_acquire) != presented;
      },
      std::chrono::milliseconds(kGameChangeWaitMs));
  // A child that died before its first frame is a failed hand-over; one that is merely slow is
  // left running.
  EndProcess(wait.kind == os::ChildWait::kExited ? 1 : 0);
}
