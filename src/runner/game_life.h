// The game's life: preparation, room start and end with what is carried between rooms, the room
// change requests and the switch, game start, game end and restart.
//
// Room changes, game end and restart are requests: the commands write the pending-room code
// (Room_PendingIndex(): -1 none, a room index, -100 end, -200 restart, -400 abort) and
// Run_ApplyPendingRoom carries it out after the frame. Room_Start and Room_End run the room's
// events in a fixed order (see game_life.cpp).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CInstance;
struct CRoom;

inline constexpr int32_t kPendingNone = -1;
inline constexpr int32_t kPendingEnd = -100;
inline constexpr int32_t kPendingRestart = -200;
inline constexpr int32_t kPendingAbort = -400;

// Instance flags the game's life sets and reads besides instance.h's.
inline constexpr uint32_t kInstCarriedIn = 0x100;       // brought into the room as a persistent instance
inline constexpr uint32_t kInstOnUILayer = 0x2000000;   // on a layer of kind 2 or 4
inline constexpr uint32_t kInstOnGUILayer = 0x4000000;  // on a layer of kind 4

// ---- rooms
void Room_Start(int32_t room, bool gameStart);
void Room_End(bool gameEnding);
void Room_KeepPersistentInstance(CInstance* inst);
// Leaves the running room and enters `room` now.
void Room_Switch(int32_t room);
// The running room's index (the `room` variable).
int32_t Room_CurrentIndex();
// The kept record of a room (a persistent room between visits, or the running room); null if none.
CRoom* RunningRoom_Get(int32_t room);

// ---- commands
void Command_RoomGoto(int32_t room);
void Command_RoomPrevious();
void Command_RoomNext();
// room_previous / room_next: the room before the room's first appearance in the room order
// (after its last appearance among positions 0 .. count - 2), or -1 when the index is outside the
// room table or names an empty slot, the order holds fewer than two rooms, the room is the first
// (last) of the order, or the order does not hold it (rooms added at run time).
int32_t Room_PreviousInOrder(int32_t room);
int32_t Room_NextInOrder(int32_t room);
// Runs the game-end code list once (never again, not even after a restart) and requests the end.
void Command_EndGame();
// Requests the restart (pending-room code -200, applied by the main loop; the room does not
// change at once) and, unless the GEN8 flag byte is set, logs the debugger event "Game restarted"
// (category 2).
void Command_RestartGame();
bool GameEnd_Running();  // true while the game-end list runs
// game_end's mark that the end was asked for (its line is written once); a restart clears it.
bool& GameEnd_Requested();

// Built-in registration: the command bodies (into the "Game.." group's entries) and the
// "Resource.." group with the script table and asset tables it reads through.
void GameCommands_Register();
// sleep's longest wait.
inline constexpr int64_t kSleepLimitMicroseconds = 3000000;
void ResourceGroup_Register();

// ---- game (Run_Start, Run_GameEnd and Run_ApplyPendingRoom: runner_services_internal.h)
// Per-game reset of the run-state globals (score, lives, cursor, game speed, draw colour).
void Run_ResetGameGlobals();
// The highest instance id the data file's rooms and UI layers hold, -1 for none: the id counter
// is kept above it at game start and after a load.
int32_t Run_HighestFileInstanceId();

// What is carried to the next room.
struct CarriedInstances {
  std::vector<CInstance*>* instances;               // null entries were dropped
  std::vector<std::optional<std::string>>* layers;  // layer name per entry
};
CarriedInstances GameLife_Carried();

// Services the game's life calls that have no owner yet; null members keep the defaults.
struct GameLifeHooks {
  bool (*extensionInitialize)() = nullptr;  // false: failed (default: Extension_Initialize)
  bool (*extensionFinalize)() = nullptr;    // false: failed (default: Extension_Finalize)
  void (*applyDeferredChanges)() = nullptr; // default: Run_ApplyDeferredChanges
};
void GameLife_SetHooks(const GameLifeHooks& hooks);
// Fills the VM's service naming the room whose creation code runs (runner start).
void GameLife_InstallHooks();
bool GameLife_ExtensionInitialize();
bool GameLife_ExtensionFinalize();
// Clears and frees every kept room record (game end).
void GameLife_FreeRunningRooms();
// A kept room record was put into slot `room` from outside the room switch (a loaded game).
void GameLife_NoteRunningRoom(int32_t room);

// Frees every kept room record and the carried lists, and forgets the game-end state
// (shutdown, tests).
void GameLife_Free();
