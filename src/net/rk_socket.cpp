// The socket record and the small operations on its OS socket.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "core/debug_output.h"
#include "net/net_internal.h"

namespace {

// The rest of a send kept above this is handed back once it has gone.
constexpr size_t kKeptUnsentCapacity = 64 * 1024;

}  // namespace

rkSocket::rkSocket(int32_t kind) : m_Kind(kind) { g_LastNetworkResult = 0; }

rkSocket::rkSocket(netos::Handle handle, int32_t kind) : m_Socket(handle), m_Kind(kind) {
  g_LastNetworkResult = 0;
  m_RecvBuffer.resize(4096);
}

rkSocket::~rkSocket() {
  m_pClient.reset();
  delete m_pPacketBuffer;
  Close();
}

void rkSocket::AllocReceiveBuffer(int32_t size) {
  if (size > 0) m_RecvBuffer.resize(size_t(size));
}

void rkSocket::ReleaseBuffers() {
  m_pClient.reset();
  std::vector<uint8_t>().swap(m_RecvBuffer);
  std::vector<uint8_t>().swap(m_Message);
  m_pProtocol.reset();
}

int32_t rkSocket::Create() {
  netos::Type type;
  if (m_Kind == eSocketType_tcp || m_Kind == eSocketType_ws || m_Kind == eSocketType_wss) {
    type = netos::Type::Stream;
  } else if (m_Kind == eSocketType_udp) {
    type = netos::Type::Datagram;
  } else {
    return -1;
  }
  if (m_Socket == netos::kNoHandle) {
    m_Socket = netos::Open(type);
    if (m_Socket == netos::kNoHandle) {
      CORE_DEBUG("Error: Can't create socket\n");
      return -1;
    }
  }
  if (type == netos::Type::Stream) {
    if (netos::SetNoDelay(m_Socket, true) != 0) {
      CORE_DEBUG("Error (0x%8x): Could not set socket option\n", unsigned(netos::LastError()));
      return -1;
    }
    if (netos::SetLinger(m_Socket, m_bDebuggerLink, 0) != 0) {
      CORE_DEBUG("Error (0x%08x): Could not set socket option\n", unsigned(netos::LastError()));
      return -1;
    }
  }
  if (netos::SetV6Only(m_Socket, false) != 0) {
    CORE_DEBUG("Error attempting to set IPV6_V6ONLY\n");
    return -1;
  }
  if (netos::SetNonBlocking(m_Socket, true) != 0) CORE_DEBUG("Error: Can't put socket into ASYNC mode\n");
  int32_t r = netos::SetReceiveTimeout(m_Socket, m_RecvTimeout);
  if (r == 0) r = netos::SetSendTimeout(m_Socket, m_SendTimeout);
  return r;
}

int32_t rkSocket::Bind(const netos::Address& address) {
  if (netos::Bind(m_Socket, address) == 0) return 0;
  CORE_DEBUG("Error (0x%8x): Can't bind port\n", unsigned(netos::LastError()));
  CORE_DEBUG("Setting SO_REUSEADDR and retrying...");
  netos::SetReuseAddress(m_Socket, true);
  if (netos::Bind(m_Socket, address) == 0) return 0;
  CORE_DEBUG("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", unsigned(netos::LastError()));
  return -1;
}

int32_t rkSocket::Listen() {
  // The system's largest backlog rather than 5: a burst of clients for a server of a thousand
  // waits in the queue instead of timing out before the server accepts it.
  if (netos::Listen(m_Socket, netos::MaxListenBacklog()) == 0) return 0;
  CORE_DEBUG("Error: Can't listen to socket\n");
  return -1;
}

netos::Handle rkSocket::Accept() {
  m_AddrLen = 128;
  const netos::Handle h = netos::Accept(m_Socket, &m_Addr);
  if (h == netos::kNoHandle) {
    PrintWSAError();
  } else {
    m_AddrLen = int32_t(m_Addr.length);
  }
  return h;
}

int64_t rkSocket::ReceiveFrom(uint8_t* data, int32_t length, const char** fromText, int32_t* fromPort) {
  // Scratch for the returned address; holds no game state.
  static char s_FromText[256];
  netos::Address from{};
  const int64_t r = netos::ReceiveFrom(m_Socket, data, size_t(std::max(length, 0)), &from);
  if (r >= 0) {
    if (!netos::AddressToText(from, s_FromText, sizeof(s_FromText))) s_FromText[0] = '\0';
    if (fromText) *fromText = s_FromText;
    if (fromPort) *fromPort = s_FromText[0] ? netos::PortOf(from) : 0;
  }
  return r;
}

int64_t rkSocket::BytesAvailable() { return netos::BytesAvailable(m_Socket); }

int32_t rkSocket::ReceiveUpTo(int32_t limit) {
  if (m_RecvBuffer.empty() || limit <= 0) return 0;
  // The caller has just counted the pending bytes: read that many without asking again (bytes
  // arriving meanwhile wait for the next poll).
  if (size_t(limit) > m_RecvBuffer.size()) m_RecvBuffer.resize(size_t(limit) + 16384);
  int32_t have = 0;
  while (have < limit) {
    const int64_t got = netos::Receive(m_Socket, m_RecvBuffer.data() + have, size_t(limit - have), true);
    if (got < 1) break;
    have += int32_t(got);
  }
  return have;
}

void rkSocket::FetchPeerName() {
  int32_t port = 0;
  if (netos::PeerName(m_Socket, m_IP, sizeof(m_IP), &port)) m_OtherPort = port;
}

int32_t rkSocket::SetTimeouts(int32_t receiveMs, int32_t sendMs) {
  m_RecvTimeout = receiveMs;
  m_SendTimeout = sendMs;
  if (m_Socket == netos::kNoHandle) return 0;
  if (netos::SetReceiveTimeout(m_Socket, receiveMs) != 0) return -1;
  return netos::SetSendTimeout(m_Socket, sendMs) == 0 ? 0 : -1;
}

int32_t rkSocket::SetAbortiveClose() {
  if (netos::SetLinger(m_Socket, true, 0) == 0) return 0;
  const int32_t err = netos::LastError();
  CORE_DEBUG("Error (0x%08x): Could not set socket option\n", unsigned(err));
  return -1;
}

void rkSocket::Close() {
  if (m_Socket == netos::kNoHandle) return;
  netos::Close(m_Socket);
  m_Socket = netos::kNoHandle;
}

uint8_t* rkSocket::GrowSendBuffer(int32_t size) {
  if (int32_t(m_SendBuffer.size()) < size) m_SendBuffer.resize(size_t(size));
  return m_SendBuffer.data();
}

int32_t rkSocket::SendBytes(const uint8_t* data, int32_t size) {
  if (m_Socket == netos::kNoHandle) return -1;
  // Nothing goes past bytes still waiting: while they wait the socket counts as full.
  if (HasUnsent() && (SendUnsent() < 0 || HasUnsent())) return -1;
  const size_t n = size_t(std::max(size, 0));
  const int64_t r = netos::Send(m_Socket, data, n);
  if (r < 0) return -1;
  if (size_t(r) < n && Network_IsStreamKind(m_Kind)) {
    // A stream cut inside a packet would be lost to its reader: the rest follows on later frames.
    m_Unsent.assign(data + r, data + n);
    m_UnsentAt = 0;
    return size;
  }
  return int32_t(r);
}

int64_t rkSocket::SendUnsent() {
  int64_t sent = 0;
  while (HasUnsent()) {
    const int64_t r = netos::Send(m_Socket, m_Unsent.data() + m_UnsentAt, m_Unsent.size() - m_UnsentAt);
    if (r < 0 && netos::LastError() != netos::kErrWouldBlock) {
      m_UnsentAt = m_Unsent.size();
      sent = -1;
      break;
    }
    if (r <= 0) return sent;
    m_UnsentAt += size_t(r);
    sent += r;
  }
  // All gone: a large rest gives its memory back.
  if (m_Unsent.capacity() > kKeptUnsentCapacity) {
    std::vector<uint8_t>().swap(m_Unsent);
  } else {
    m_Unsent.clear();
  }
  m_UnsentAt = 0;
  return sent;
}
