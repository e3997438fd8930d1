// The shared runner block: the main window's live state (size, styles, focus, full screen) and
// the hand-over fields of game_change. 136 bytes, little-endian, the layout fixed
// because another runner process reads it.
//
// The block lives in a sealed memfd mapping made once per process by SharedRunnerBlock_Init, and
// survives an in-process relaunch unchanged. A runner started by game_change finds the mapping's
// descriptor in LOOMCRAFT_RUNNER_BLOCK_HANDLE, maps it, keeps the previous runner's window state
// and removes the variable from its environment; a first runner writes the defaults into a fresh
// mapping (or, when none can be made, into a static copy: game_change then starts the new runner
// without a block). The presented counter is read and written atomically (both runners touch it
// during the hand-over); the other fields are written by the old runner before the new one starts.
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

// The block in use: the mapping, or the static copy when no mapping could be made.
SharedRunnerBlock* SharedBlock();
// Creates or inherits the block, once per process. False when an inherited descriptor could not
// be mapped ("Unable to map inherited SharedRunnerBlock (error %u)!" on the debug console): the
// runner then ends with exit code 1 before it creates a window.
bool SharedRunnerBlock_Init();
bool SharedRunnerBlock_FirstLaunch();  // false in a runner that inherited the block
bool SharedRunnerBlock_Mapped();       // a shared mapping (not the static copy) is in use
// True once per process, in a runner that inherited the block with a usable create size: its
// first window takes that size and the restore position instead of the data file's size.
bool SharedRunnerBlock_TakeInheritedPlacement();
// Called after every presented frame: the first one of this runner increments the presented
// counter, which releases a runner waiting in game_change.
void SharedRunnerBlock_NotePresented();
// game_change's first step: the live window state into the block (create size from the client
// size, restore position, windowed size, styles, placement).
void SharedRunnerBlock_WriteWindowState(SharedRunnerBlock* block);
// Tests: forgets the block so that the next Init creates or inherits one again.
void SharedRunnerBlock_ResetForTests();
