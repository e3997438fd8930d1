#include "runner/shared_block.h"

#include <cstring>

namespace {
SharedRunnerBlock g_Block;
bool g_BlockReady = false;
}  // namespace

SharedRunnerBlock* SharedBlock() { return &g_Block; }

void SharedRunnerBlock_Init() {
  if (g_BlockReady) return;  // survives an in-process relaunch unchanged
  std::memset(&g_Block, 0, sizeof g_Block);
  g_Block.windowWidth = g_Block.createWidth = 640;
  g_Block.windowHeight = g_Block.createHeight = 480;
  g_Block.windowedWidth = g_Block.windowedHeight = -1;
  g_Block.minWidth = g_Block.maxWidth = g_Block.minHeight = g_Block.maxHeight = -1;
  g_Block.focused = 1;
  g_BlockReady = true;
}
