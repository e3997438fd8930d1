// The socket side of the remote debugger: its server, whole replies on its link, and the ping's
// datagram socket.
#include <algorithm>
#include <cstring>

#include "core/debug_output.h"
#include "core/timing.h"
#include "net/debugger_link.h"
#include "net/net_internal.h"

namespace {

// A reply may wait this long for room in the socket before the rest is queued.
constexpr int64_t kLinkWaitMicros = 500000;
// Queued bytes that the client does not take for this long drop it.
constexpr int64_t kLinkStallMicros = 10000000;
constexpr size_t kLinkQueueLimit = 64u << 20;

// Sends what it can of the link's queue, waiting up to waitMicros for room; false on a hard error.
bool FlushLink(rkSocket* s, int64_t waitMicros) {
  bool ok = s->m_Socket != netos::kNoHandle;
  const int64_t start = Timing_GetTime();
  while (ok && s->HasUnsent()) {
    const int64_t r = s->SendUnsent();
    if (r < 0) {
      ok = false;
      break;
    }
    if (r > 0) s->m_LinkQueueSince = Timing_GetTime();
    if (!s->HasUnsent()) break;
    const int64_t left = waitMicros - (Timing_GetTime() - start);
    if (left <= 0) break;
    int32_t error = 0;
    if (netos::WaitWritable(s->m_Socket, int32_t(std::min<int64_t>(left / 1000 + 1, 50)), &error) < 0) ok = false;
  }
  if (!ok) {
    s->m_Unsent.clear();
    s->m_UnsentAt = 0;
    s->m_bLinkBroken = true;
  }
  return ok;
}

}  // namespace

void rkServer::ServiceLinkQueues() {
  if (m_pSocketSet == nullptr || m_pListenSocket == nullptr || !m_pListenSocket->m_bDebuggerLink) return;
  std::vector<rkSocket*> lost;
  const int64_t now = Timing_GetTime();
  for (int32_t i = 0; i < m_pSocketSet->Count(); ++i) {
    rkSocket* s = m_pSocketSet->At(i);
    if (s->m_pServer != this || (!s->HasUnsent() && !s->m_bLinkBroken)) continue;
    if (!s->m_bLinkBroken) FlushLink(s, 0);
    if (s->m_bLinkBroken || (s->HasUnsent() && now - s->m_LinkQueueSince > kLinkStallMicros)) {
      CORE_DEBUG("Debugger link: the client takes no replies, dropped\n");
      lost.push_back(s);
    }
  }
  for (rkSocket* s : lost) Lose(s);
}

rkServer* Network_CreateDebugServer(int32_t port, bool allInterfaces, const char* greeting) {
  SocketLock lock;
  Network_EnsureStarted();
  auto* server = new rkServer(false);
  if (server->Init(eSocketType_tcp, port, 1, true, allInterfaces ? nullptr : "127.0.0.1", greeting) != 0) {
    delete server;
    return nullptr;
  }
  // Without IPv6 the IPv4 loopback alone serves.
  if (!allInterfaces) (void)server->AddListener("::1");
  return server;
}

void Network_ProcessDebugServer(rkServer* server) {
  if (server != nullptr) server->Process();
}

void Network_DeleteDebugServer(rkServer* server) {
  SocketLock lock;
  if (server == nullptr) return;
  // Clients are the server's alone (no socket-table slot): they go with it.
  if (server->m_pSocketSet != nullptr) {
    std::vector<rkSocket*> clients;
    for (int32_t i = 0; i < server->m_pSocketSet->Count(); ++i) {
      rkSocket* s = server->m_pSocketSet->At(i);
      if (s->m_pServer == server) clients.push_back(s);
    }
    for (rkSocket* s : clients) {
      server->RemoveClient(s);
      delete s;
    }
  }
  delete server;
}

int32_t Network_DebugServerPort(rkServer* server) {
  return server != nullptr && server->m_pListenSocket != nullptr ? server->m_pListenSocket->m_Port : 0;
}

int32_t Network_DebugServerClients(rkServer* server) { return server != nullptr ? server->m_ClientCount : 0; }

bool Network_SocketsReady() {
  SocketLock lock;
  Network_EnsureStarted();
  return g_WinSockReady;
}

bool Network_DebugLinkSend(rkSocket* link, const uint8_t* data, int32_t size) {
  SocketLock lock;
  if (link == nullptr || link->m_bLinkBroken) return false;
  if (size <= 0) return true;
  std::vector<uint8_t>& q = link->m_Unsent;
  if (!link->HasUnsent()) {
    q.clear();
    link->m_UnsentAt = 0;
    link->m_LinkQueueSince = Timing_GetTime();
  } else if (link->m_UnsentAt > q.size() / 2) {
    // The bytes already sent go, so a link that never quite catches up keeps a bounded block.
    q.erase(q.begin(), q.begin() + std::ptrdiff_t(link->m_UnsentAt));
    link->m_UnsentAt = 0;
  }
  if (q.size() - link->m_UnsentAt + size_t(size) > kLinkQueueLimit) {
    q.clear();
    link->m_UnsentAt = 0;
    link->m_bLinkBroken = true;
    return false;
  }
  q.insert(q.end(), data, data + size);
  return FlushLink(link, kLinkWaitMicros);
}

int32_t Network_CreateDatagramSocket() {
  SocketLock lock;
  Network_EnsureStarted();
  const int32_t id = AllocSocket();
  if (id < 0) return -1;
  auto* s = new rkSocket(eSocketType_udp);
  s->m_Id = id;
  s->AllocReceiveBuffer(65536);
  SocketTable_Slot(id)->socket = s;
  s->Create();
  return id;
}

void Network_DestroySocket(int32_t id) {
  SocketLock lock;
  FreeSocket(id);
}

bool Network_SendDatagram(int32_t id, const char* host, int32_t port, const uint8_t* data, int32_t size,
                          int32_t* result) {
  SocketLock lock;
  SocketSlot* slot = SocketTable_Slot(id);
  if (slot == nullptr || !slot->inUse || slot->socket == nullptr) return false;
  *result = slot->socket->SendTo(host, port, data, size, true);
  return true;
}
