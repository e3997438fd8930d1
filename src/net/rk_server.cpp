// The socket server: a listening socket and the clients it accepted, the server side of the
// connection handshake, and the debugger's IDE link.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "core/debug_output.h"
#include "core/timing.h"
#include "net/debugger_link.h"
#include "net/net_internal.h"
#include "net/net_protocol.h"

uint32_t g_WebSocketMaxMessageSize = kDefaultWebSocketMaxMessageSize;

namespace {

// The debugger link's side of the server, set at start-up: functions only, the same for every game.
NetDebuggerHooks g_Hooks;

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutWord(uint8_t* p, uint32_t w) {
  for (int b = 0; b < 4; ++b) p[b] = uint8_t(w >> (8 * b));
}

bool SendAll(rkSocket* s, const void* data, size_t size) {
  return s->SendBytes(static_cast<const uint8_t*>(data), int32_t(size)) == int32_t(size);
}

// A listening stream socket takes SO_REUSEADDR before its first bind: Linux lets a port whose
// last connection sits in TIME_WAIT be bound again only when the socket that left it had the
// option too, so a server closed after a connection can listen again at once (a relaunch, a new
// process). On Linux the option never lets a second listener share a port that is listening, so
// a real conflict still fails the bind and its retry. Datagram servers keep it off: there it
// would let two sockets share one port.
void ListenReusable(rkSocket* listen, int32_t kind) {
  if (Network_IsStreamKind(kind) && listen->m_Socket != netos::kNoHandle) netos::SetReuseAddress(listen->m_Socket, true);
}

}  // namespace

NetDebuggerHooks Network_SetDebuggerHooks(const NetDebuggerHooks& hooks) {
  SocketLock lock;
  const NetDebuggerHooks old = g_Hooks;
  g_Hooks = hooks;
  return old;
}

rkServer::rkServer(bool raw) : m_bRaw(raw), m_Greeting(net::kGreeting) { m_RecvBuffer.resize(65536); }

rkServer::~rkServer() {
  for (rkSocket* s : m_ExtraListen) delete s;
  delete m_pListenSocket;
  delete m_pSocketSet;
}

int32_t rkServer::Init(int32_t kind, int32_t port, int32_t maxClients, bool debuggerLink, const char* bindHost,
                       const char* greeting) {
  m_Kind = kind;
  m_MaxClients = maxClients;
  if (kind == eSocketType_bluetooth || kind >= 8 || kind < 0) return -1;
  if (greeting != nullptr) m_Greeting = greeting;
  delete m_pListenSocket;
  m_pListenSocket = nullptr;
  auto* listen = new rkSocket(kind);
  listen->m_bDebuggerLink = debuggerLink;
  listen->Create();
  if (listen->m_Socket == netos::kNoHandle) {
    CORE_DEBUG("Error: Can't open main server socket\n");
    delete listen;
    return -1;
  }
  netos::Address address = netos::AnyAddress(port);
  if (bindHost != nullptr) {
    if (!ResolveAddress(bindHost, &address)) {
      CORE_DEBUG("cannot bind port ");
      delete listen;
      return -1;
    }
    netos::SetPort(&address, port);
  }
  ListenReusable(listen, kind);
  const int32_t bound = listen->Bind(address);
  if (bound != 0) {
    CORE_DEBUG("cannot bind port ");
    delete listen;
    return bound;
  }
  if (Network_IsStreamKind(kind)) {
    const int32_t r = listen->Listen();
    if (r != 0) {
      CORE_DEBUG("cannot listen on selected port");
      delete listen;
      return r;
    }
  } else {
    listen->m_pPacketBuffer = new CBuffer(m_ClientBufferSize, eBuffer_Grow, 1);
  }
  m_pListenSocket = listen;
  // Port 0 asks the system for one: report the one it gave.
  listen->m_Port = port != 0 ? port : netos::LocalPort(listen->m_Socket);
  delete m_pSocketSet;
  m_pSocketSet = new SocketSet;
  m_pSocketSet->Add(listen);
  return 0;
}

void rkServer::Process() {
  if (m_pListenSocket == nullptr) return;
  if (Network_IsStreamKind(m_Kind)) {
    StreamPass();
  } else {
    DatagramPass();
  }
}

int32_t rkServer::AddListener(const char* host) {
  if (m_pListenSocket == nullptr || m_pSocketSet == nullptr || !Network_IsStreamKind(m_Kind)) return -1;
  netos::Address address{};
  if (!ResolveAddress(host, &address)) return -1;
  netos::SetPort(&address, m_pListenSocket->m_Port);
  auto* listen = new rkSocket(m_Kind);
  listen->m_bDebuggerLink = m_pListenSocket->m_bDebuggerLink;
  listen->Create();
  ListenReusable(listen, m_Kind);
  int32_t r = listen->m_Socket == netos::kNoHandle ? -1 : listen->Bind(address);
  if (r == 0) r = listen->Listen();
  if (r != 0) {
    delete listen;
    return r;
  }
  listen->m_Port = m_pListenSocket->m_Port;
  m_ExtraListen.push_back(listen);
  m_pSocketSet->Add(listen);
  return 0;
}

bool rkServer::Accept(rkSocket* listen) {
  const netos::Handle h = listen->Accept();
  if (h == netos::kNoHandle) return false;  // nothing to build a client around
  auto* client = new rkSocket(h, m_Kind);
  client->m_pServer = this;
  client->m_bRaw = m_bRaw;
  client->m_ConnectStart = Timing_GetTime();
  int32_t slot = -1;
  bool refuse = m_ClientCount >= m_MaxClients;
  if (!refuse && !listen->m_bDebuggerLink) {
    slot = AllocSocket();
    if (slot < 0) {
      refuse = true;
    } else {
      SocketSlot* s = SocketTable_Slot(slot);
      s->socket = client;
      s->owner = this;
    }
  }
  if (!netos::AddressToText(listen->m_Addr, client->m_IP, sizeof(client->m_IP))) client->m_IP[0] = '\0';
  client->m_OtherPort = netos::PortOf(listen->m_Addr);
  if (refuse) {
    CORE_DEBUG("Client Refused: %s\n", client->m_IP);
    if (!SendAll(client, net::kRefusal, 6)) CORE_DEBUG("send error");
    delete client;
    return true;
  }
  client->m_bDebuggerLink = listen->m_bDebuggerLink;
  ++m_ClientCount;
  m_pSocketSet->Add(client);
  CORE_DEBUG("Client(%d) Connected: %s\n", slot, client->m_IP);
  client->m_Port = listen->m_Port;
  client->m_Id = slot < 0 ? 0 : slot;
  if (!m_bRaw && m_Kind != eSocketType_ws) {
    client->m_State = kClientAwaitReply;
    if (!SendAll(client, m_Greeting.c_str(), m_Greeting.size() + 1)) {
      // A client that never got its greeting cannot answer it.
      CORE_DEBUG("send error");
      Drop(client);
      return true;
    }
  }
  if (client->m_bDebuggerLink) client->m_pPacketBuffer = new CBuffer(m_ClientBufferSize, eBuffer_Grow, 1);
  if (m_Kind == eSocketType_ws) {
    client->m_State = kClientAwaitUpgrade;
  } else if (m_bRaw) {
    client->m_State = kClientConnected;
    Network_PostConnectEvent(m_SocketId, client->m_Id, client->m_Port, client->m_OtherPort, client->m_IP, true);
  }
  return true;
}

// Connections waiting on a readable listening socket, up to the free places under the client
// limit (at least one, which a full server refuses) and to what is left of the pass's accepts:
// a burst is served over a few frames, none of them long.
void rkServer::AcceptPending(rkSocket* listen, int32_t* acceptsLeft) {
  const int32_t places = std::min(std::max(1, m_MaxClients - m_ClientCount), *acceptsLeft);
  for (int32_t n = 0; n < places; ++n) {
    if (n > 0 && !netos::WaitReadable(listen->m_Socket, 0)) break;
    --*acceptsLeft;
    if (!Accept(listen)) break;  // reported; the next pass tries again
  }
}

// Takes a client out without an event: a failed reply, greeting or upgrade.
void rkServer::Drop(rkSocket* client) {
  RemoveClient(client);
  if (client->m_bDebuggerLink) {
    client->Close();
    client->m_State = kClientClosed;
    delete client;
    return;
  }
  if (FreeSocketByRecord(client) < 0) delete client;
}

void rkServer::Lose(rkSocket* client) {
  CORE_DEBUG("Client(%d) Disconnected: %s\n", client->m_bDebuggerLink ? -1 : client->m_Id, client->m_IP);
  char ip[64];
  std::memcpy(ip, client->m_IP, sizeof(ip));
  const int32_t port = client->m_Port, otherPort = client->m_OtherPort, state = client->m_State;
  if (client->m_bDebuggerLink) {
    if (g_Hooks.Debugger_ClearBreakpoints) g_Hooks.Debugger_ClearBreakpoints();
    if (g_Hooks.Debugger_SetPaused) g_Hooks.Debugger_SetPaused(false);
    if (g_Hooks.Debugger_SetConnected) g_Hooks.Debugger_SetConnected(false);
    Drop(client);
    return;
  }
  const int32_t slot = FreeSocketByRecord(client);
  if (slot < 0) {
    RemoveClient(client);
    delete client;
  }
  if (state >= kClientConnected) Network_PostConnectEvent(m_SocketId, slot, port, otherPort, ip, false);
}

void rkServer::SendUnsent() {
  if (m_pListenSocket->m_bDebuggerLink) return;
  for (int32_t i = 0; i < m_pSocketSet->Count(); ++i) {
    rkSocket* s = m_pSocketSet->At(i);
    // A hard error drops the rest; the read that follows finds the connection gone.
    if (s->m_pServer == this && s->HasUnsent()) (void)s->SendUnsent();
  }
}

void rkServer::BeginReadPass(int64_t readers) {
  m_ReadLeft = kServerReadPerPass;
  m_ReadShare = std::max<int64_t>(kServerReadChunk, kServerReadPerPass / std::max<int64_t>(readers, 1));
  m_EventsThisPass = 0;
}

void rkServer::StreamPass() {
  SocketLock lock;
  SendUnsent();
  ServiceLinkQueues();
  SocketSet& set = *m_pSocketSet;
  const int32_t ready = set.Poll();
  if (ready < 0) PrintWSAError();
  {
    // The ready members and those with a backlog (served whether or not they are readable).
    // Removals move the last member into the freed place: walk a copy, starting at the first
    // client the last pass left waiting, so every client takes its turn. The copy's block is kept
    // from pass to pass.
    std::vector<std::pair<int32_t, rkSocket*>>& readable = m_Readable;
    readable.clear();
    for (int32_t i = 0; i < set.Count(); ++i)
      if (set.IsReadableAt(i) || set.At(i)->m_bBacklog) readable.emplace_back(i, set.At(i));
    const auto start = std::find_if(readable.begin(), readable.end(), [&](const auto& r) { return r.first >= m_ResumeAt; });
    std::rotate(readable.begin(), start, readable.end());
    auto listening = [&](const rkSocket* s) {
      return s == m_pListenSocket || std::find(m_ExtraListen.begin(), m_ExtraListen.end(), s) != m_ExtraListen.end();
    };
    // The clients that read this pass share its bytes evenly; what one leaves is not passed on.
    int64_t readers = 0;
    for (const auto& r : readable) readers += !listening(r.second) && !r.second->m_bBacklog ? 1 : 0;
    BeginReadPass(readers);
    m_ResumeAt = 0;
    int32_t acceptsLeft = kServerAcceptsPerPass;
    bool waiting = false;
    for (const auto& [index, s] : readable) {
      if (listening(s)) {
        if (acceptsLeft > 0) AcceptPending(s, &acceptsLeft);
        continue;
      }
      const bool spent = m_EventsThisPass >= kServerEventsPerPass || (m_ReadLeft <= 0 && !s->m_bBacklog);
      if (spent && !s->m_bDebuggerLink) {
        if (!waiting) m_ResumeAt = index;  // still ready next frame: served first then
        waiting = true;
        continue;
      }
      if (s->m_bBacklog) {
        if (!s->ServeBacklog(this)) Lose(s);  // nothing new is read while a backlog waits
        continue;
      }
      if (!s->ProcessStream(this)) Lose(s);
    }
  }
  // Upgrade requests that never end within the connect time-out.
  if (m_Kind == eSocketType_ws) {
    const int64_t now = Timing_GetTime();
    std::vector<rkSocket*> late;
    for (int32_t i = 0; i < set.Count(); ++i) {
      rkSocket* s = set.At(i);
      if (s != m_pListenSocket && s->m_State == kClientAwaitUpgrade &&
          now - s->m_ConnectStart > int64_t(g_NetworkConnectTimeout) * 1000)
        late.push_back(s);
    }
    for (rkSocket* s : late)
      ProcessWebSocketHandshake(s, s->m_FramePending.data(), s->m_FramePendingCount, false);
  }
}

void rkServer::DatagramPass() {
  if (m_pSocketSet->Poll() < 1) return;
  rkSocket* s = m_pListenSocket;
  if (!m_pSocketSet->IsReadable(s)) return;
  // Drain to EAGAIN, at most a pass's share of events (the rest waits in the system), so an
  // empty datagram holds nothing up.
  for (int count = 0; count < kDatagramsPerPass; ++count) {
    const int64_t next = netos::NextDatagramSize(s->m_Socket);
    if (next < 0) return;
    while (next > int64_t(m_RecvBuffer.size())) m_RecvBuffer.resize(m_RecvBuffer.size() + 32768);
    const char* from = nullptr;
    int32_t port = 0;
    const int64_t got = s->ReceiveFrom(m_RecvBuffer.data(), int32_t(m_RecvBuffer.size()), &from, &port);
    if (got < 0) return;
    if (got == 0) continue;
    std::snprintf(s->m_IP, sizeof(s->m_IP), "%s", from);
    s->m_Port = port;
    s->m_OtherPort = port;
    ProcessData(s, m_RecvBuffer.data(), int32_t(got), nullptr);
  }
}

bool rkServer::ProcessData(rkSocket* client, const uint8_t* data, int32_t size, const int32_t* messageType) {
  const bool datagram = Network_IsDatagramKind(m_Kind);
  if (!datagram && client->m_State == kClientAwaitUpgrade)
    return ProcessWebSocketHandshake(client, data, size, true);
  if (!datagram && client->m_State == kClientAwaitReply) {
    if (size >= 12 && Word(data) == net::kReplyWordA && Word(data + 4) == net::kReplyWordB &&
        Word(data + 8) == net::kReplySize) {
      uint8_t hello[net::kHelloSize];
      PutWord(hello, net::kHelloWord1);
      PutWord(hello + 4, net::kHelloWord2);
      PutWord(hello + 8, net::kHelloSize);
      bool sent;
      if (m_Kind == eSocketType_ws) {
        sent = client->SendWebSocket(hello, int32_t(sizeof(hello)), false, false) >= 0;
      } else {
        sent = SendAll(client, hello, sizeof(hello));
      }
      if (client->m_bDebuggerLink) {
        if (!sent) {
          CORE_DEBUG("send error");
          Drop(client);
          return false;
        }
        if (g_Hooks.DebuggerDestroyIPSocket) g_Hooks.DebuggerDestroyIPSocket();
        if (g_Hooks.Debugger_SetConnected) g_Hooks.Debugger_SetConnected(true);
        client->m_State = kClientConnected;
      } else {
        client->m_State = kClientConnected;
        Network_PostConnectEvent(m_SocketId, client->m_Id, client->m_Port, client->m_OtherPort, client->m_IP, true);
      }
      return true;
    }
    CORE_DEBUG("ERROR: login failed\n");
    Drop(client);
    return false;
  }
  if (client->m_State == kClientConnected || datagram) {
    if (client->m_bDebuggerLink) {
      if (size >= 8 && Word(data) == net::kDebuggerSignature && Word(data + 4) == net::kDebuggerHeaderSize &&
          client->m_pPacketBuffer != nullptr && g_Hooks.ProcessDebugPacket != nullptr) {
        client->m_pPacketBuffer->Seek(0, 0);
        g_Hooks.ProcessDebugPacket(client, client->m_pPacketBuffer, data, size);
        if (client->m_bLinkBroken) {
          Lose(client);
          return false;
        }
      }
      return true;
    }
    ++m_EventsThisPass;
    if (datagram && size >= 12 && Word(data) == net::kPacketSignature && Word(data + 4) == net::kPacketHeaderSize &&
        uint64_t(Word(data + 8)) + 12 <= uint64_t(size)) {
      client->PostDataEvent(int32_t(Word(data + 8)), data + 12, messageType);
    } else {
      client->PostDataEvent(size, data, messageType);
    }
  }
  return true;
}

bool rkServer::RemoveClient(rkSocket* client) {
  if (m_pSocketSet == nullptr || !m_pSocketSet->Remove(client)) return false;
  --m_ClientCount;
  return true;
}

void rkServer_Process(rkServer* server) { server->Process(); }
void rkServer_Delete(rkServer* server) { delete server; }
rkSocket* rkServer_ListenSocket(rkServer* server) { return server->m_pListenSocket; }
bool rkServer_RemoveClient(rkServer* server, rkSocket* socket) { return server->RemoveClient(socket); }
