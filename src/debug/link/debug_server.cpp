// The debug server: start-up over five ports, the per-frame service, the ping and the dialog
// keep-alive thread.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/debug_output.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/timing.h"
#include "debug/link/debug_link.h"
#include "debug/link/link_state.h"
#include "debug/records/debug_records.h"
#include "profile/debugger_events.h"
#include "profile/profiler.h"
#include "input/dialog.h"
#include "net/debugger_link.h"
#include "platform/window/window.h"
#include "vm/breakpoints.h"
#include "vm/hooks.h"

namespace {
// Runs the debugger's network server and keeps it served from three places: Debugger_Update, the
// interpreter through Debugger_ServiceIfDue, and a helper thread while a modal dialog is up.
// Debugger_StartServer opens the port, points the network, VM and dialog hooks at functions here,
// and sets the waiting flag that Debugger_WaitForConnection then spins on. They share the one
// LinkState that S() returns. A quit request is acted on at the end of an update, once no debugger
// is connected, and Debugger_Shutdown stops the helper thread before it deletes the server that
// thread uses.
constexpr int32_t kDefaultDebugPort = 6502;
// Set from the data file's header, and moved on by a failed start: put back at shutdown.
int32_t g_DebugPort = kDefaultDebugPort;
}  // namespace

// Takes effect at the next Debugger_StartServer; a server already running keeps its port.
void Debugger_SetPort(int32_t port) { g_DebugPort = port; }

namespace dbglink {
LinkState& S() {
  static LinkState s;
  return s;
}
}  // namespace dbglink

using dbglink::S;

namespace {

constexpr int32_t kStartAttempts = 5;
constexpr int64_t kServiceInterval = 500000;  // the interpreter's service, microseconds
constexpr int64_t kPingInterval = 500000;
constexpr size_t kMaxFrameRates = 128;

// The lock guards quit, the one field the worker shares with its owner. The fields running and
// thread are changed only by the start and stop functions, not by the worker.
struct DialogThread {
  std::mutex lock;
  bool quit = false;
  std::thread thread;
  bool running = false;
};
DialogThread& Dialog() {
  static DialogThread d;
  return d;
}

// The consoles' texts, kept for the debugger while it is connected.
class CaptureToDebugger : public DebugSink {
 public:
  // Text longer than the buffer is cut to fit, and a negative result, a formatting error, drops
  // the message.
  void Output(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    char text[LogConsole::kBufferSize];
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0) Debugger_CaptureOutput(text);
  }
};
// One lasting object, because the sink is added and later removed by its address.
CaptureToDebugger& CaptureSink() {
  static CaptureToDebugger sink;
  return sink;
}

void ClearBreakpointsHook() { vm::Debugger_ResetBreakpoints(); }

// With on false the hooks are handed over as constructed, with none of the five set here.
void InstallNetHooks(bool on) {
  NetDebuggerHooks h;
  if (on) {
    h.ProcessDebugPacket = &ProcessDebugPacket;
    h.DebuggerDestroyIPSocket = &DebuggerDestroyIPSocket;
    h.Debugger_SetConnected = &Debugger_SetConnected;
    h.Debugger_SetPaused = &Debugger_SetPaused;
    h.Debugger_ClearBreakpoints = &ClearBreakpointsHook;
  }
  Network_SetDebuggerHooks(h);
}

void ServiceFromVM() { Debugger_ServiceIfDue(); }

// Returns false, and starts no thread, when no debugger is connected. A missing debuggerDisabled
// service counts as not disabled, so the event is still logged.
bool ModalBegin(bool announce) {
  if (!S().connected) return false;
  const bool disabled = S().services.debuggerDisabled && S().services.debuggerDisabled();
  if (announce && !disabled) Debugger_LogEvent(1, "Show modal dialog");
  Debugger_StartDialogThread();
  return true;
}
void ModalEnd() { Debugger_StopDialogThread(); }
void BreakFromVM() { Debugger_BreakLoop(); }

// Needs a server to exist. The network hooks are replaced only after the deletion, so a callback
// made during it still finds them; the VM and dialog hooks follow, so neither calls in once there
// is no server.
void DeleteServer() {
  Network_DeleteDebugServer(S().server);
  S().server = nullptr;
  InstallNetHooks(false);
  vm::Debugger_Hooks().service = nullptr;
  vm::Debugger_Hooks().breakLoop = nullptr;
  vm::Debugger_Hooks().evaluateCondition = nullptr;
  Dialog_SetDebuggerHooks({});
}

}  // namespace

void Debugger_SetServices(const DebugLinkServices& services) {
  S().services = services;
  MemoryManager::SetStatsQuery(&Debug_GetMemoryStats);
}
void Debugger_SetListenAll(bool all) { S().listenAll = all; }

// A null address turns the ping off. The socket is opened during server start, so the target has
// to be set before that. The text is copied into the state.
void Debugger_SetPingTarget(const char* address, int32_t port) {
  S().hasPingAddress = address != nullptr;
  S().pingAddress = address ? address : "";
  S().pingPort = port;
}

bool Debugger_StartServer() {
  dbglink::LinkState& s = S();
  if (s.server != nullptr) return true;
  CORE_LOG("Start debug server2\n");
  if (!Network_SocketsReady()) {
    CORE_LOG("m_Debugger already set\n");
    CORE_LOG("[DbgServer]Failed\n");
    return false;
  }
  if (s.listenAll) CORE_LOG("WARNING: the debug server listens on every network interface\n");
  // In place before the server exists, so its first packet already finds its handlers; taken out
  // again if no port could be opened.
  InstallNetHooks(true);
  for (int32_t attempt = 0; attempt < kStartAttempts; ++attempt) {
    CORE_LOG("Creating Debugger server port:%d\n", g_DebugPort);
    s.server = Network_CreateDebugServer(g_DebugPort, s.listenAll, kDebugLinkGreeting);
    if (s.server != nullptr) break;
    // Moves on only when another try follows: from 6502 the tries are 6502 to 6506, and if all
    // five fail the port stays at 6506.
    if (attempt + 1 < kStartAttempts) ++g_DebugPort;
  }
  if (s.server == nullptr) {
    InstallNetHooks(false);
    CORE_LOG("[DbgServer]Failed\n");
    return false;
  }
  CORE_LOG("[DbgServer]%d\n", Network_DebugServerPort(s.server));
  // From here the state left by an earlier session is reset, so old breakpoints or pause flags
  // cannot end or hold up the new wait.
  Debugger_SetCapture(false);
  s.connected = false;
  s.quitRequested = false;
  s.paused = false;
  s.breakpointsReceived = false;
  s.framePacing = true;
  s.frameRates.clear();
  s.lastService = Timing_GetTime();
  vm::Debugger_Hooks().service = &ServiceFromVM;
  vm::Debugger_Hooks().breakLoop = &BreakFromVM;
  vm::Debugger_Hooks().evaluateCondition = &Debug_EvaluateCondition;
  DialogDebuggerHooks modal;
  modal.begin = &ModalBegin;
  modal.end = &ModalEnd;
  Dialog_SetDebuggerHooks(modal);
  DebuggerCreateIPSocket();
  s.waiting = true;
  return true;
}

bool Debugger_WaitForConnection() {
  dbglink::LinkState& s = S();
  if (!s.waiting || s.server == nullptr) return true;
  CORE_LOG("Waiting for debugger to connect...\n");
  // Spins without sleeping, so the editor's first requests are answered at once. An editor may
  // never come: a quit request (looked for every 50 ms) ends the wait, and the caller ends the
  // game before any of its code runs.
  int64_t nextQuitCheck = 0;
  // The wait ends when the debugger is connected, has sent its breakpoints and is not holding the
  // game paused, since an update clears waiting only while unpaused. It also ends, with true, if
  // an update deletes the server.
  while (s.server != nullptr && (s.waiting || !s.connected || !s.breakpointsReceived)) {
    Debugger_Update();
    const int64_t now = Timing_GetTime();
    if (now < nextQuitCheck) continue;
    nextQuitCheck = now + 50000;
    if (Window_QuitRequested()) {
      CORE_LOG("Quit requested while waiting for the debugger\n");
      return false;
    }
  }
  return true;
}

bool Debugger_ServerExists() { return S().server != nullptr; }
int32_t Debugger_ServerPort() { return Network_DebugServerPort(S().server); }
bool Debugger_IsConnected() { return S().connected; }
bool Debugger_IsWaiting() { return S().waiting; }
bool Debugger_IsPaused() { return S().paused; }
bool Debugger_FramePacing() { return S().framePacing; }

void Debugger_Update() {
  dbglink::LinkState& s = S();
  if (s.server == nullptr) return;
  // Stamped before the packets are handled, so code run by a handler does not find the service due
  // again straight away.
  s.lastService = Timing_GetTime();
  // Packets are handled between the removal and the insertion of breakpoints; keep the two calls
  // paired around the network call.
  vm::Debugger_RemoveBreakpoints();
  Network_ProcessDebugServer(s.server);
  vm::Debugger_InsertBreakpoints();
  if (s.waiting && !s.paused) s.waiting = false;
  if (s.pingActive) PingIP();
  if (s.paused) {
    Debugger_PickInstance();
  } else if (s.frameRates.size() < kMaxFrameRates) {
    s.frameRates.push_back(s.services.lastFrameRate ? s.services.lastFrameRate() : 0.0f);
  }
  // The deletion waits until packet handling has returned and the debugger has gone, so the server
  // is not destroyed inside its own processing call.
  if (!s.connected && s.quitRequested) {
    CORE_LOG("Killing debug server\n");
    s.quitRequested = false;
    DeleteServer();
  }
}

// Does nothing while the dialog thread runs, since that thread is then serving the same server.
// Otherwise it updates after more than half a second: last served at 1,000,000, it is due from
// 1,500,001.
void Debugger_ServiceIfDue() {
  if (S().server == nullptr || Dialog().running) return;
  if (Timing_GetTime() - S().lastService > kServiceInterval) Debugger_Update();
}

void Debugger_Shutdown() {
  // Joined first, because the worker reads the server pointer on each pass.
  Debugger_StopDialogThread();
  DebuggerDestroyIPSocket();
  if (S().server != nullptr) DeleteServer();
  S().connected = false;
  S().waiting = false;
  S().paused = false;
  vm::Debugger_Hooks().connected = false;
  vm::VM_Hooks().debuggerConnected = false;
  // A next game whose header names no port starts from the default again.
  g_DebugPort = kDefaultDebugPort;
}

void DebuggerCreateIPSocket() {
  dbglink::LinkState& s = S();
  if (!s.hasPingAddress) return;
  CORE_LOG("DebuggerCreateIPSocket\n");
  s.pingSocket = Network_CreateDatagramSocket();
  // A negative socket means creation failed and leaves the ping off; 0 counts as valid.
  s.pingActive = s.pingSocket >= 0;
}

// Can be called again without effect: the first call sets the socket to -1. It serves both as a
// network hook and as a shutdown step.
void DebuggerDestroyIPSocket() {
  dbglink::LinkState& s = S();
  if (s.pingSocket >= 0) {
    CORE_LOG("DebuggerDestroyIPSocket %d\n", s.pingSocket);
    Network_DestroySocket(s.pingSocket);
    s.pingSocket = -1;
  }
  s.pingActive = false;
}

void PingIP() {
  dbglink::LinkState& s = S();
  const int64_t now = Timing_GetTime();
  if (now - s.pingLast <= kPingInterval) return;
  s.pingLast = now;
  CORE_LOG("PingIP %s Port:%d\n", s.pingAddress.c_str(), s.pingPort);
  // Exactly eight bytes go out, with no terminating NUL.
  static const uint8_t kPing[8] = {'L', 'C', 'S', ':', 'P', 'i', 'n', 'g'};
  int32_t sent = 0;
  if (s.pingSocket < 1024 && Network_SendDatagram(s.pingSocket, s.pingAddress.c_str(), s.pingPort, kPing, 8, &sent))
    CORE_LOG("---sent= %d\n", sent);
}

void Debugger_SetConnected(bool connected) {
  dbglink::LinkState& s = S();
  s.connected = connected;
  vm::Debugger_Hooks().connected = connected;
  vm::VM_Hooks().debuggerConnected = connected;
  // While one listens the runner's output is offered to the capture, which keeps it only once
  // switched on: connecting does not switch it on.
  if (connected) LogConsole_AddMirrorSink(&CaptureSink());
  else LogConsole_RemoveMirrorSink(&CaptureSink());
  if (connected) {
    CORE_LOG("Debugger connected\n");
    return;
  }
  CORE_LOG("Debugger disconnected\n");
  // Frame pacing and profiling return to their defaults, so settings made by a debugger do not
  // outlast its connection.
  s.framePacing = true;
  Profiler_SetRequested(false);
}

// Profiling is suspended even when no thread is started, which matches the stop function: it
// resumes profiling before it looks at running.
void Debugger_StartDialogThread() {
  Profiler_SetSuspended(true);
  DialogThread& d = Dialog();
  if (d.running || S().server == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    d.quit = false;
  }
  d.running = true;
  d.thread = std::thread([] {
    DialogThread& t = Dialog();
    // Serves once at once, then about every 16 ms until quit is seen. The lock is not held while
    // packets are handled.
    Network_ProcessDebugServer(S().server);
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(t.lock);
        if (t.quit) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
      Network_ProcessDebugServer(S().server);
    }
  });
}

void Debugger_StopDialogThread() {
  Profiler_SetSuspended(false);
  DialogThread& d = Dialog();
  if (!d.running) return;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    d.quit = true;
  }
  if (d.thread.joinable()) d.thread.join();
  d.running = false;
}

bool Debugger_DialogThreadRunning() { return Dialog().running; }
