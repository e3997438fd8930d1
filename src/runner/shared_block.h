// The shared runner block: the main window's live state (size, styles, focus, full screen) and
// the hand-over fields a game_change successor reads. 136 bytes, little-endian, the layout fixed
// because another runner process will read it. For now it lives in this process's memory; when it
// moves into a memfd block shared with a successor, its accesses become atomic.
//
// Threading: main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct SharedRunnerBlock {
  uint32_t windowWidth;      // 0: live client width
  uint32_t windowHeight;     // 4
  uint32_t createWidth;      // 8: width passed to window creation
  uint32_t createHeight;     // 12
  int32_t restoreX;          // 16
  int32_t restoreY;          // 20
  int32_t windowedWidth;     // 24: size to return to from full screen; -1 none
  int32_t windowedHeight;    // 28
  uint32_t windowStyle;      // 32
  uint32_t windowedStyle;    // 36
  uint32_t borderlessStyle;  // 40
  uint32_t borderedStyle;    // 44
  int32_t minWidth;          // 48: 0 or less: no limit
  int32_t maxWidth;          // 52
  int32_t minHeight;         // 56
  int32_t maxHeight;         // 60
  uint8_t focused;           // 64
  uint8_t fullScreen;        // 65
  uint8_t fullScreenSwitch;  // 66
  uint8_t borderlessFullScreen;  // 67
  uint8_t reserved0[4];      // 68
  uint64_t firstWindow;      // 72
  uint32_t successorPid;     // 80
  uint8_t noVsync;           // 84
  uint8_t reserved1[3];      // 85
  uint32_t presentedCounter; // 88
  uint8_t placement[44];     // 92: saved window placement
};
static_assert(sizeof(SharedRunnerBlock) == 136, "the block's layout is shared between processes");
static_assert(offsetof(SharedRunnerBlock, focused) == 64 && offsetof(SharedRunnerBlock, firstWindow) == 72 &&
                  offsetof(SharedRunnerBlock, presentedCounter) == 88 &&
                  offsetof(SharedRunnerBlock, placement) == 92,
              "field offsets");

// The block in use (created with its defaults by SharedRunnerBlock_Init).
SharedRunnerBlock* SharedBlock();
// Writes the defaults once per process: 640 x 480, -1 limits and windowed size, focused.
void SharedRunnerBlock_Init();
