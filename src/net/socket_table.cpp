// The socket table, its lock and the per-frame socket step.
#include <mutex>
#include <vector>

#include "core/debug_output.h"
#include "net/net.h"
#include "net/net_internal.h"

// Set from the command line by every start-up. The socket layer below is ready once per process.
bool g_NetworkDebug = false;
bool g_LiveWallpaperMode = false;
bool g_WinSockReady = false;
int32_t g_NetworkConnectTimeout = 50000;
bool g_network_async_connect = false;
int32_t g_LastNetworkResult = 0;
uint32_t g_NetworkMaxPacketSize = kDefaultMaxPacketSize;

namespace {

SocketSlot g_SocketTable[kMaxSockets];
// One past the highest slot ever handed out: the per-frame walks stop there, so a game with no
// sockets pays nothing for the table's 1,024 slots.
int32_t g_SocketTop = 0;

std::recursive_mutex& Mutex() {
  // Process-wide: made once, outlives every game.
  static std::recursive_mutex m;
  return m;
}

}  // namespace

void SocketMutex_Lock() { Mutex().lock(); }
void SocketMutex_Unlock() { Mutex().unlock(); }

SocketSlot* SocketTable_Slot(int32_t id) { return uint32_t(id) < uint32_t(kMaxSockets) ? &g_SocketTable[id] : nullptr; }

rkSocket* Network_SocketOf(int32_t id) {
  SocketSlot* s = SocketTable_Slot(id);
  if (s == nullptr || !s->inUse) return nullptr;
  if (s->socket != nullptr) return s->socket;
  return s->server != nullptr ? rkServer_ListenSocket(s->server) : nullptr;
}

int32_t AllocSocket() {
  SocketLock lock;
  for (int32_t i = 0; i < kMaxSockets; ++i) {
    SocketSlot& s = g_SocketTable[i];
    if (s.inUse) continue;
    s = SocketSlot{};
    s.inUse = true;
    if (i >= g_SocketTop) g_SocketTop = i + 1;
    return i;
  }
  return -1;
}

void FreeSocket(int32_t id) {
  if (uint32_t(id) >= uint32_t(kMaxSockets)) {
    CORE_DEBUG("FreeSocket: Specified socket %d invalid\n", id);
    return;
  }
  SocketLock lock;
  SocketSlot& slot = g_SocketTable[id];
  if (!slot.inUse) return;
  slot.inUse = false;
  RELY_ForgetSocket(id);
  if (rkServer* server = slot.server) {
    for (SocketSlot& client : g_SocketTable) {
      if (client.owner != server) continue;
      if (client.socket != nullptr) {
        rkServer_RemoveClient(server, client.socket);
        delete client.socket;
      }
      client = SocketSlot{};
    }
    rkServer_Delete(server);
  }
  if (rkSocket* socket = slot.socket) {
    if (slot.owner != nullptr) rkServer_RemoveClient(slot.owner, socket);
    socket->Close();
    socket->m_State = kClientClosed;
    delete socket;
  }
  slot = SocketSlot{};
}

int32_t FreeSocketByRecord(rkSocket* socket) {
  for (int32_t i = 0; i < kMaxSockets; ++i) {
    if (g_SocketTable[i].inUse && g_SocketTable[i].socket == socket) {
      FreeSocket(i);
      return i;
    }
  }
  return -1;
}

void FreeAllSockets() {
  for (int32_t i = 0; i < kMaxSockets; ++i) FreeSocket(i);
}

void Network_Reset() {
  FreeAllSockets();
  Network_ResetSettings();
}

void ResetSocketTable() {
  SocketLock lock;
  for (SocketSlot& s : g_SocketTable) s = SocketSlot{};
  g_SocketTop = 0;
}

int32_t Network_Startup() {
  // BSD sockets need no start; interface changes come from a routing socket read each frame.
  Network_WatchInterfaces(true);
  return 0;
}

int32_t Network_Shutdown() {
  Network_WatchInterfaces(false);
  return 0;
}

void Network_EnsureStarted() {
  if (g_WinSockReady) return;
  Network_Startup();
  g_WinSockReady = true;
}

bool IsWindows8OrNewer() { return true; }

int32_t Network_ConnectionState() { return netos::HasExternalAddress() ? 2 : 0; }

void Network_ProcessServers() {
  SocketLock lock;
  for (int32_t i = 0; i < g_SocketTop; ++i) {
    SocketSlot& s = g_SocketTable[i];
    if (s.inUse && s.server != nullptr) rkServer_Process(s.server);
  }
}

namespace {

bool Receives(const SocketSlot& s) {
  const rkSocket* p = s.socket;
  return s.inUse && s.server == nullptr && p != nullptr && !p->m_RecvBuffer.empty() && s.owner == nullptr &&
         !p->m_bConnecting && !p->m_bWebSocketConnecting && !p->m_bHandshaking;
}

// One poll of every socket that may receive this frame, instead of a call per socket.
struct ReadyScan {
  std::vector<netos::Handle> handles;
  std::vector<int32_t> ids;
  std::vector<uint8_t> ready;
  uint8_t byId[kMaxSockets];
};

ReadyScan& Scan() {
  // Scratch reused by each scan; holds no game state.
  static ReadyScan scan;
  return scan;
}

}  // namespace

void Network_ProcessSockets() {
  const bool changed = Network_RefreshInterfaces();
  SocketLock lock;
  ReadyScan& scan = Scan();
  scan.handles.clear();
  scan.ids.clear();
  const int32_t top = g_SocketTop;
  for (int32_t i = 0; i < top; ++i) {
    scan.byId[i] = 0;
    if (Receives(g_SocketTable[i]) && g_SocketTable[i].socket->m_Socket != netos::kNoHandle) {
      scan.handles.push_back(g_SocketTable[i].socket->m_Socket);
      scan.ids.push_back(i);
    }
  }
  if (!scan.handles.empty()) {
    scan.ready.resize(scan.handles.size());
    if (netos::PollReadable(scan.handles.data(), scan.handles.size(), scan.ready.data()) > 0) {
      for (size_t k = 0; k < scan.ids.size(); ++k) scan.byId[scan.ids[k]] = scan.ready[k];
    }
  }
  // The top is read again: a server's processing may hand out new slots (accepted clients).
  for (int32_t i = 0; i < g_SocketTop; ++i) {
    SocketSlot& s = g_SocketTable[i];
    if (!s.inUse) continue;
    if (s.socket != nullptr) {
      if (changed && s.socket->m_bMulticast) s.socket->UpdateMulticast(Network_InterfaceSet());
      s.socket->ProcessConnect();
      // The rest of a send the system took in part (a server sends its clients' itself).
      if (s.owner == nullptr && s.socket->HasUnsent()) (void)s.socket->SendUnsent();
    }
    if (s.server != nullptr) {
      rkSocket* listen = rkServer_ListenSocket(s.server);
      if (changed && listen != nullptr && listen->m_bMulticast) listen->UpdateMulticast(Network_InterfaceSet());
      rkServer_Process(s.server);
      continue;
    }
    // Sockets whose connect finished this frame wait for the next look.
    if (!Receives(s)) continue;
    rkSocket* p = s.socket;
    const bool osSocket = p->m_Socket != netos::kNoHandle;
    if (osSocket && (i >= top || !scan.byId[i])) continue;
    if (Network_IsStreamKind(p->m_Kind)) {
      rkSocket_ProcessStream(p);
    } else if (Network_IsDatagramKind(p->m_Kind) && osSocket) {
      p->ProcessUDP();
    }
  }
  RELY_Update();
}

void Network_SetDebug(bool on) { g_NetworkDebug = on; }
void Network_SetLiveWallpaperMode(bool on) { g_LiveWallpaperMode = on; }

void Network_ResetSettings() {
  g_NetworkDebug = false;
  g_LiveWallpaperMode = false;
  g_NetworkConnectTimeout = 50000;
  g_network_async_connect = false;
  g_LastNetworkResult = 0;
  g_NetworkMaxPacketSize = kDefaultMaxPacketSize;
  g_WebSocketMaxMessageSize = kDefaultWebSocketMaxMessageSize;
  RELY_Reset();
}
