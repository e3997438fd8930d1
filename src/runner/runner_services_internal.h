// The services the runner's spine calls into across its own files: built-in registration, options,
// extensions, graphics and the debugger at start, system async events, and the game's life.
//
// Threading: main thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Built-in function groups: writes the groups' trace texts and registers every group (builtin_groups.cpp).
void BuiltinGroupsInit();
// "options.ini" settings applied to the run (options.cpp).
void LoadIniOptions();
// The EXTN chunk (object_chunks.cpp).
bool EXTN_Load(const uint8_t* body, uint32_t length);

// Graphics, input, particles, debugger, audio.
bool InitGraphics();  // GR_D3D_Init on the main window, or offscreen without one
bool Graphics_DeviceExists();
// Hands the debugger link and the profiler what only the runner knows (port, ping, names).
void Runner_InstallDebugger();

// System async events (subtype 75): a map of the key/value texts posted on the async list.
using AsyncSystemEvent = std::vector<std::pair<std::string, std::string>>;
void Async_PostSystemEvent(const AsyncSystemEvent& event);

// The game's life.
bool PrepareGame();
// Starts a prepared game (restart: after Run_GameEnd) and enters its first room.
void Run_Start(bool restart);
// One turn of the frame loop (frame_loop.cpp).
int Run_FrameDriver();
void Run_GameEnd();
void Run_InitState();
// The room change asked for during a frame (room_goto, restart, game end), applied after it;
// true when the main loop is to end.
bool Run_ApplyPendingRoom();
