// The remote debugger link: the debug server the editor connects to, its per-frame service, the
// ping that announces the game, the keep-alive thread behind modal dialogs, the dispatch of the
// editor's packets, and the debugger's hold on the game (pause, resume, step, restart, quit, the
// break loop).
//
// Packets: requests are the debugger signature, 44, their total size, the command word and a body;
// replies are the signature, their total size, the command word (none for DebugInfo) and a body.
// Everything little-endian.
//
// Threading: main thread, except while a modal dialog blocks it: the keep-alive thread then
// services the server under SocketMutex, and the main thread does not.
#pragma once

#include <cstdint>

class IBuffer;
struct rkSocket;
namespace vm {
struct CCode;
}

// What only the runner knows. Null members do nothing or answer nothing.
struct DebugLinkServices {
  int32_t (*framesLastSecond)() = nullptr;  // frames the frame driver counted in the last whole second
  float (*lastFrameRate)() = nullptr;       // frame rate of the last frame (1,000,000 / its duration)
  // The ".rkdebug" image read beside the data file (null or size 0: none).
  const uint8_t* (*debugFile)(uint32_t* size) = nullptr;
  void (*raiseWindow)() = nullptr;          // bring the window forward unless fullscreen
  bool (*pumpMessages)() = nullptr;         // window messages; false once the process quits
  void (*requestRestart)() = nullptr;       // the room switcher's restart request (-200)
  bool (*debuggerDisabled)() = nullptr;     // the data file turns the debugger off
  // The game description's script slots: false for an empty slot; codeId is the code index with
  // the constructor flag in bit 31 (0xFFFFFFFF: no code).
  int32_t (*scriptCount)() = nullptr;
  bool (*scriptAt)(int32_t index, const char** name, uint32_t* codeId, vm::CCode** code) = nullptr;
  // The debug file's instance-name table (INST) entry, or null.
  const char* (*instanceName)(int32_t index) = nullptr;
};
void Debugger_SetServices(const DebugLinkServices& services);

// Command words.
enum DbgCmd : uint32_t {
  DbgCmd_Update = 1,
  DbgCmd_GameData = 2,
  DbgCmd_Pause = 3,
  DbgCmd_Resume = 4,
  DbgCmd_Step = 6,
  DbgCmd_InstanceData = 7,
  DbgCmd_StructData = 8,
  DbgCmd_SetBreakpoints = 9,
  DbgCmd_Watches = 10,
  DbgCmd_GameState = 11,
  DbgCmd_ArrayData = 12,
  DbgCmd_DSData = 13,
  DbgCmd_Restart = 14,
  DbgCmd_PickedInstance = 15,
  DbgCmd_BufferData = 16,
  DbgCmd_SetValue = 17,
  DbgCmd_SurfaceData = 18,
  DbgCmd_Batch = 19,
  DbgCmd_Quit = 20,
  DbgCmd_DebugInfo = 21,
  DbgCmd_FlexPanelData = 22,
};

// The greeting of a debug link (sent with its zero byte).
inline constexpr char kDebugLinkGreeting[] = "LC:Atelier-Connect";

// ---- server and connection

// The port the server tries first: 6502 unless the data file says otherwise; +1 per failed attempt
// (0: the system picks one).
void Debugger_SetPort(int32_t port);
// Listen on every interface instead of loopback only (the "-debugall" switch).
void Debugger_SetListenAll(bool all);
// The ping target from "debugIP" (address null: no ping).
void Debugger_SetPingTarget(const char* address, int32_t port);

// The start-up sequence: "Start debug server2", up to five ports; true when a server listens.
bool Debugger_StartServer();
// The start-up wait: services the server until a client has connected and sent its breakpoints.
// False when a quit request (window closed, SIGINT, SIGTERM) ended it instead.
bool Debugger_WaitForConnection();
bool Debugger_ServerExists();
int32_t Debugger_ServerPort();
bool Debugger_IsConnected();
bool Debugger_IsWaiting();
bool Debugger_IsPaused();
// The per-frame service: receive and dispatch, ping, frame-rate sample, quit.
void Debugger_Update();
// The interpreter's check: services the server when more than half a second has passed.
void Debugger_ServiceIfDue();
// Shutdown: the server and the ping socket go.
void Debugger_Shutdown();

void DebuggerCreateIPSocket();
void DebuggerDestroyIPSocket();
void PingIP();
void Debugger_SetConnected(bool connected);

// The keep-alive thread around a modal dialog (only while a debugger is connected).
void Debugger_StartDialogThread();
void Debugger_StopDialogThread();
bool Debugger_DialogThreadRunning();

// ---- packets and the hold on the game

void ProcessDebugPacket(rkSocket* client, IBuffer* reply, const uint8_t* packet, int32_t size);
void Debugger_SetPaused(bool paused);
void Debugger_Step(int32_t kind);
void Debugger_Restart();
void Debugger_Quit();
// Holds the game while stopped in a script: true when a step was asked for, false when resumed
// (or the process is quitting).
bool Debugger_BreakLoop();
void Debugger_PickInstance();
int32_t Debugger_PickedInstance();
// The body of the Update reply from its request body (u32 echoed, s32 flags).
void Debugger_WriteUpdate(const uint8_t* request, int32_t size, IBuffer* reply);
// The profiler's part of the Update reply (resets the profiler when it writes a tree).
void Profiler_WriteReport(IBuffer* reply);
// Heap bytes in use (less the pools' free bytes), those free bytes, and the peak.
void Debug_GetMemoryStats(uint64_t* used, uint64_t* free, uint64_t* peak);
// The reports' memory-in-use word: the low 32 bits of `used` less the debugger's own buffers (the
// reply's `replyBytes`, the receive buffer, and the output capture once it was made).
uint32_t Debug_MemoryInUseWord(uint64_t used, uint64_t replyBytes);
bool Debugger_RestartRequested();
void Debugger_ClearRestartRequest();
bool Debugger_FramePacing();

// ---- data requests, watches, breakpoints and the game description

// Serves one read command (or a batch of them) end to end: wraps the request bytes in a buffer of
// the buffer table without copying, writes the reply into `reply` and sends it on the client.
void Debug_ProcessReadCommand(uint32_t command, rkSocket* client, IBuffer* reply, const uint8_t* request,
                              int32_t size);
// One command's body from the request buffer's read position into the reply (requestId: the
// buffer table id of the request itself, which BufferData never shows).
void Debug_ReadCommand(uint32_t command, IBuffer* reply, IBuffer* request, int32_t requestId);
// A new MemoryManager copy of an rgba8 texture's (or a surface's colour texture's) pixels, or null.
uint8_t* Debug_GetTexturePixels(int32_t textureId, int32_t* width, int32_t* height);
uint8_t* Debug_GetSurfacePixels(int32_t surfaceId, int32_t* width, int32_t* height);

// The Watches body: u32 N, then per watch u32 id and the value record of its result.
void Debug_EvaluateWatches(IBuffer* request, IBuffer* reply);
// Runs a condition package; a failed evaluation sets the VM's error mark (the caller reads it).
double Debug_EvaluateCondition(const uint8_t* bytes, uint32_t length);
// The SetBreakpoints request (whole packet with its envelope).
void Debug_SetBreakpoints(const uint8_t* request, int32_t size);

// The game description (the GameData reply), written into `reply` and sent on the client. It sets
// the described-variable limit of the wire records.
void Debug_SendGameData(rkSocket* client, IBuffer* reply);
// Its sections.
void DebugSerialise_CodeList(IBuffer* b);
void DebugSerialise_Objects(IBuffer* b);
void DebugSerialise_Scripts(IBuffer* b);
void DebugSerialise_FunctionsAndVariables(IBuffer* b);
// Answers the running instance-entry number after the last room.
int32_t DebugSerialise_Rooms(IBuffer* b);
void DebugSerialise_Timelines(IBuffer* b);
