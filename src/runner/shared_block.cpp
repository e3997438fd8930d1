#include "runner/shared_block.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/log_console.h"
#include "platform/os/process.h"
#include "platform/os/shared_block.h"
#include "platform/window/window.h"

static_assert(offsetof(SharedRunnerBlock, successorPid) == kRunnerBlockPidOffset &&
                  offsetof(SharedRunnerBlock, presentedCounter) == kRunnerBlockCounterOffset,
              "game_change reads these two fields by offset");

namespace {

struct BlockState {
  SharedRunnerBlock staticCopy{};             // the block when no mapping could be made
  SharedRunnerBlock* block = &staticCopy;
  std::optional<os::SharedBlock> mapping;     // kept until the process ends
  bool ready = false;
  bool firstLaunch = true;
  bool presented = false;                     // this runner has presented a frame
  bool placed = false;                        // the first window took the inherited placement
};

BlockState& S() {
  // Process-wide: the window's shared block with the launcher, kept until the process ends.
  static BlockState s;
  return s;
}

void WriteDefaults(SharedRunnerBlock* b) {
  std::memset(static_cast<void*>(b), 0, sizeof *b);
  b->windowWidth = b->createWidth = 640;
  b->windowHeight = b->createHeight = 480;
  b->windowedWidth = b->windowedHeight = -1;
  b->minWidth = b->maxWidth = b->minHeight = b->maxHeight = -1;
  b->focused = 1;
}

// The WINDOWPLACEMENT record's fields as the block keeps them (little-endian).
void PutI32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

SharedRunnerBlock* SharedBlock() { return S().block; }
bool SharedRunnerBlock_FirstLaunch() { return S().firstLaunch; }
bool SharedRunnerBlock_Mapped() { return S().mapping.has_value(); }

bool SharedRunnerBlock_Init() {
  BlockState& s = S();
  if (s.ready) return true;  // survives an in-process relaunch unchanged
  if (const std::optional<std::string> text = os::GetEnv(kRunnerBlockVariable)) {
    os::Result<os::SharedBlock> opened = os::SharedBlock::Open(*text, sizeof(SharedRunnerBlock));
    if (!opened) {
      DebugOutputConsole()->Output("Unable to map inherited SharedRunnerBlock (error %u)!\n",
                                   unsigned(opened.status().code()));
      DebugOutputConsole()->Output("%s\n", opened.status().message().c_str());
      return false;
    }
    s.mapping.emplace(std::move(*opened));
    s.block = static_cast<SharedRunnerBlock*>(s.mapping->data());
    s.firstLaunch = false;
    (void)os::UnsetEnv(kRunnerBlockVariable);  // a further child gets it only from game_change
  } else {
    os::Result<os::SharedBlock> made = os::SharedBlock::Create(sizeof(SharedRunnerBlock), "SharedRunnerBlock");
    if (made) {
      s.mapping.emplace(std::move(*made));
      s.block = static_cast<SharedRunnerBlock*>(s.mapping->data());
    } else {
      DebugOutputConsole()->Output(
          "Unable to create file mapping for SharedRunnerBlock (error %u), game_change() will be unavailable\n",
          unsigned(made.status().code()));
      s.block = &s.staticCopy;
    }
    WriteDefaults(s.block);
  }
  if (s.mapping) Process_SetSharedBlock(s.mapping->data(), s.mapping->size(), s.mapping->descriptor());
  else Process_SetSharedBlock(nullptr, 0, -1);
  s.ready = true;
  return true;
}

bool SharedRunnerBlock_TakeInheritedPlacement() {
  BlockState& s = S();
  if (s.placed || s.firstLaunch) return false;
  s.placed = true;
  const SharedRunnerBlock* b = s.block;
  return b->createWidth > 0 && b->createWidth <= 16384 && b->createHeight > 0 && b->createHeight <= 16384;
}

void SharedRunnerBlock_NotePresented() {
  BlockState& s = S();
  if (s.presented) return;
  s.presented = true;
  std::atomic_ref<uint32_t>(s.block->presentedCounter).fetch_add(1, std::memory_order_release);
}

void SharedRunnerBlock_WriteWindowState(SharedRunnerBlock* b) {
  // Without a window (offscreen) the block's own size stands for the client size.
  const bool window = Window_Exists();
  const uint32_t width = window ? uint32_t(Window_GetClientWidth()) : b->windowWidth;
  const uint32_t height = window ? uint32_t(Window_GetClientHeight()) : b->windowHeight;
  b->createWidth = width;
  b->createHeight = height;
  int x = 0, y = 0;
  if (window && Window_GetPosition(&x, &y)) {
    b->restoreX = x;
    b->restoreY = y;
  }
  // The windowed size, the styles and the full-screen bytes are kept live by their owners.
  b->windowStyle &= ~0x10000000u;  // WS_VISIBLE
  std::memset(b->placement, 0, sizeof b->placement);
  PutI32(b->placement + 0, 44);    // length
  PutI32(b->placement + 8, 1);     // show command: normal
  PutI32(b->placement + 12, -1);   // minimised position: none
  PutI32(b->placement + 16, -1);
  PutI32(b->placement + 20, -1);   // maximised position: none
  PutI32(b->placement + 24, -1);
  int rect[4] = {b->restoreX, b->restoreY, b->restoreX + int(width), b->restoreY + int(height)};
  if (window) Window_GetOuterRect(rect);
  for (int i = 0; i < 4; ++i) PutI32(b->placement + 28 + 4 * i, rect[i]);
}

void SharedRunnerBlock_ResetForTests() {
  BlockState& s = S();
  s.mapping.reset();
  s.block = &s.staticCopy;
  s.ready = false;
  s.firstLaunch = true;
  s.presented = false;
  s.placed = false;
  Process_SetSharedBlock(nullptr, 0, -1);
}
