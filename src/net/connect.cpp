// Addresses, connects, datagram sends, the connection handshake and WebSocket starts.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/debug_output.h"
#include "core/timing.h"
#include "net/net_internal.h"
#include "net/net_protocol.h"
#include "net/ws_client.h"

namespace {

// Reads little-endian whatever the machine's own byte order: 78 56 34 12 gives 0x12345678. Each
// byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not overflow a
// signed int.
uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutWord(uint8_t* p, uint32_t w) {
  for (int b = 0; b < 4; ++b) p[b] = uint8_t(w >> (8 * b));
}

// Sockets of kind ws and wss drive the platform's own client.
class OwnClient final : public net::WebSocketClient {
 public:
  explicit OwnClient(wsclient::Target target) : client_(std::move(target)) {}
  int32_t Poll() override { return client_.Poll(); }
  int32_t WaitForConnection(int32_t timeoutMs) override { return client_.WaitForConnection(timeoutMs); }
  bool Send(const uint8_t* data, size_t length, bool isText) override { return client_.Send(data, length, isText); }
  bool Receive(const uint8_t** data, size_t* length, bool* isText) override {
    return client_.Receive(data, length, isText);
  }
  bool IsClosed() override { return client_.IsClosed(); }

 private:
  wsclient::Client client_;
};

std::unique_ptr<net::WebSocketClient> MakeOwnClient(int32_t id, const net::WebSocketUrl& url, const char* protocol) {
  wsclient::Target t;
  t.socketId = id;
  t.secure = url.secure != 0;
  t.host = url.host;
  t.port = url.port;
  t.path = url.path;
  // Records whether a protocol was given at all, since a null one and an empty one both end up as
  // empty text below.
  t.hasProtocol = protocol != nullptr;
  t.protocol = protocol != nullptr ? protocol : "";
  t.maxMessage = g_WebSocketMaxMessageSize;
  return std::make_unique<OwnClient>(std::move(t));
}

// Process-wide: only a test replaces it.
net::WebSocketClientFactory g_Factory = MakeOwnClient;

struct ErrorText {
  int32_t code;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {10004, "Error (WSAEINTR): interrupted system call\n"},
    {10009, "Error (WSAEBADF): bad file number\n"},
    {10013, "Error (WSAEACCES): permission denied\n"},
    {10014, "Error (WSAEFAULT): bad address\n"},
    {10022, "Error (WSAEINVAL): invalid argument\n"},
    {10024, "Error (WSAEMFILE): too many open files\n"},
    {10035, "Error (WSAEWOULDBLOCK): operation would block\n"},
    {10036, "Error (WSAEINPROGRESS): operation now in progress\n"},
    {10037, "Error (WSAEALREADY): operation already in progress\n"},
    {10038, "Error (WSAENOTSOCK): socket operation on non-socket\n"},
    {10039, "Error (WSAEDESTADDRREQ): destination address required\n"},
    {10040, "Error (WSAEDESTADDRREQ): message too long\n"},
    {10041, "Error (WSAEPROTOTYPE): protocol wrong type for socket\n"},
    {10042, "Error (WSAEPROTOTYPE): bad protocol option / protocol not available\n"},
    {10043, "Error (WSAEPROTONOSUPPORT): protocol not suppported\n"},
    {10045, "Error (WSAEOPNOTSUPP): operation not supported on socket\n"},
    {10060, "Error (WSAETIMEDOUT): Connection timed out.\n"},
    {10061, "Error (WSAECONNREFUSED): Connection refused.\n"},
    {10108, "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n"},
};

}  // namespace

namespace net {
WebSocketClientFactory Network_SetWebSocketClientFactory(WebSocketClientFactory factory) {
  WebSocketClientFactory old = g_Factory;
  // Null puts the built-in client back. The return value is null when the built-in one was in use,
  // so passing it back in later restores the earlier state in both cases.
  g_Factory = factory ? factory : MakeOwnClient;
  return old == MakeOwnClient ? nullptr : old;
}
}  // namespace net

// ---- addresses

bool ResolveAddress(const char* host, netos::Address* out) {
  // The literal skips name look-up and gives the IPv4 loopback address. The comparison is exact
  // and needs a non-null host; "LOCALHOST" goes to the resolver.
  if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
  // Overwritten on success as well as failure, so a caller that needs an earlier result has to
  // read it before resolving.
  g_LastNetworkResult = netos::Resolve(host, out);
  return g_LastNetworkResult == 0;
}

bool ResolveAddressText(const char* host, char* text, size_t capacity) {
  netos::Address a{};
  return ResolveAddress(host, &a) && netos::AddressToText(a, text, capacity);
}

// A code that is not in the table prints nothing.
void PrintWSAErrorCode(int32_t code) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) CORE_DEBUG("%s", e.text);
  }
}

void PrintWSAError() { PrintWSAErrorCode(netos::LastError()); }

void DumpLocalAddresses() {
  char name[80];
  if (!netos::HostName(name, sizeof(name))) {
    CORE_DEBUG("Error %d when getting local host name.\n", netos::LastError());
    return;
  }
  CORE_DEBUG("Local addresses --------------------------------------------------------------\n");
  CORE_DEBUG("Host name is %s.\n", name);
  netos::Address a{};
  char text[64];
  if (ResolveAddress(name, &a) && netos::AddressToText(a, text, sizeof(text))) {
    CORE_DEBUG("Address %d: %s\n", 0, text);
  } else {
    CORE_DEBUG("Address %d: Error retrieving: %d\n", 0, g_LastNetworkResult);
  }
  CORE_DEBUG("---------------------------------------------------------------------------------\n");
}

// ---- connects

int32_t rkSocket::Connect(const char* host, int32_t port) {
  // Resolves the host, starts a non-blocking connect and then either leaves it to ProcessConnect
  // or waits here. A result of 0 means connected in the synchronous case but only started in the
  // asynchronous one. Failures give -1.
  netos::Address a{};
  if (!ResolveAddress(host, &a)) return -1;
  netos::SetPort(&a, port);
  if (!netos::AddressToTextWithPort(a, m_IP, sizeof(m_IP))) {
    CORE_DEBUG("Socket WSAAddressToStringA failed\n");
    return -1;
  }
  m_Port = port;
  // A socket that already has a handle is reused; Create runs only when there is none, and the
  // second test catches its failure.
  if (m_Socket == netos::kNoHandle) Create();
  if (m_Socket == netos::kNoHandle) return -1;
  // Linger stays off: a close right after a send still delivers the data.
  netos::SetNoDelay(m_Socket, true);
  netos::SetV6Only(m_Socket, false);
  // Non-blocking mode lets the connect return at once, so the wait below can apply its own time
  // limit.
  if (netos::SetNonBlocking(m_Socket, true) != 0) CORE_DEBUG("ioctlsocket failed with error: %ld\n", long(-1));
  const int32_t err = netos::Connect(m_Socket, a);
  g_LastNetworkResult = err == 0 ? 0 : -1;
  // Would-block is the normal answer of a non-blocking connect still under way, so it is not
  // treated as a failure.
  if (err != 0 && err != netos::kErrWouldBlock) {
    CORE_DEBUG("Socket(%d): Connection to %s failed (%u)\n", m_Id, host, unsigned(err));
    Close();
    return -1;
  }
  g_LastNetworkResult = 0;
  if (g_network_async_connect) {
    m_bConnecting = true;
    // ProcessConnect measures its time limit from this moment. The socket stays non-blocking on
    // this path.
    m_ConnectStart = Timing_GetTime();
    return 0;
  }
  int32_t error = 0;
  const int w = netos::WaitWritable(m_Socket, g_NetworkConnectTimeout, &error);
  if (w == 0) {
    CORE_DEBUG("Socket(%d): Connection to %s failed (timeout)\n", m_Id, host);
    Close();
    // Set after Close, so the value returned is -1 whatever Close leaves in it.
    g_LastNetworkResult = -1;
  } else if (w > 0) {
    // Only the synchronous path goes back to blocking mode, once the connection stands.
    netos::SetNonBlocking(m_Socket, false);
  } else {
    if (error != 0) CORE_DEBUG("Socket(%d): Connection to %s failed (%u)\n", m_Id, host, unsigned(error));
    else CORE_DEBUG("Socket(%d): Connection to %s failed (unknown error)\n", m_Id, host);
    Close();
    g_LastNetworkResult = -1;
  }
  return g_LastNetworkResult;
}

// A test without waiting: 1 is connected, 0 still pending, -1 failed. Unlike ProcessConnect it
// posts no event, does not close the socket and leaves the state flags alone, so the caller has to
// act on the result.
int32_t rkSocket::PollConnect() {
  int32_t error = 0;
  const int w = netos::WaitWritable(m_Socket, 0, &error);
  if (w > 0) return 1;
  if (w == 0) return 0;
  if (error != 0) CORE_DEBUG("Socket(%d): Connection failed (%u)\n", m_Id, unsigned(error));
  else CORE_DEBUG("Socket(%d): Connection failed (unknown error)\n", m_Id);
  return -1;
}

// Returns the bytes sent, header included, or -2 for a failed send and -3 for a short one. Header
// and payload are joined in the socket's send buffer so that they leave as one datagram.
int32_t rkSocket::SendTo(const char* host, int32_t port, const uint8_t* data, int32_t size, bool withHeader) {
  const int32_t header = withHeader ? int32_t(net::kPacketHeaderSize) : 0;
  const int32_t total = size + header;
  uint8_t* out = GrowSendBuffer(total);
  // An empty payload skips the copy, so data may be null when size is 0.
  if (size) std::memcpy(out + header, data, size_t(size));
  // The header carries the payload size without the header itself, while total counts both.
  if (withHeader) Network_WriteHeader(out, uint32_t(size));
  netos::Address a{};
  // An unresolvable destination is a failed send.
  if (!ResolveAddress(host, &a)) return -2;
  netos::SetPort(&a, port);
  const int64_t r = netos::SendTo(m_Socket, out, size_t(total), a);
  if (r < 0) {
    PrintWSAError();
    return -2;
  }
  return r < total ? -3 : total;
}

// Sends the bytes as they are, without a header. Unlike SendTo it returns 0 on success instead of
// a byte count, and an unresolved host gives the resolver's own code instead of -2.
int32_t rkSocket::SendToHost(const char* host, int32_t port, const uint8_t* data, int32_t size) {
  netos::Address a{};
  if (!ResolveAddress(host, &a)) return g_LastNetworkResult;
  netos::SetPort(&a, port);
  const int64_t r = netos::SendTo(m_Socket, data, size_t(size), a);
  if (r < 0) {
    PrintWSAError();
    return -2;
  }
  return r < size ? -3 : 0;
}

// ---- connection progress and handshake

void rkSocket::ProcessConnect() {
  // Advances whichever stage is open: socket connect, WebSocket connect, then handshake. The
  // stages are separate tests, not alternatives, so one call can finish a stage and begin the
  // next. A result event is posted when the last wanted stage succeeds or when one fails.
  if (!m_bConnecting && !m_bWebSocketConnecting && !m_bHandshaking) return;
  const int64_t now = Timing_GetTime();
  // The time-out is multiplied by 1000 to match the clock's units: a limit of 4000 is compared
  // with 4000000.
  const int64_t elapsed = now - m_ConnectStart;
  if (m_bConnecting) {
    int32_t error = 0;
    const int w = netos::WaitWritable(m_Socket, 0, &error);
    bool fail = false;
    if (w > 0) {
      m_bConnecting = false;
      if (Network_IsWebSocketKind(m_Kind)) {
        StartWebSocket();
      } else if (m_bHandshakeWanted) {
        m_HandshakeState = 0;
        m_bHandshaking = true;
      } else {
        Network_PostConnectResultEvent(m_Id, true);
      }
    } else if (w < 0) {
      if (error != 0) CORE_DEBUG("Socket(%d): Connection failed (%u)\n", m_Id, unsigned(error));
      else CORE_DEBUG("Socket(%d): Connection failed (unknown error)\n", m_Id);
      fail = true;
    } else if (elapsed > int64_t(g_NetworkConnectTimeout) * 1000) {
      CORE_DEBUG("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", m_Id, (long long)m_ConnectStart,
                 (long long)now);
      fail = true;
    } else {
      // Still pending and within the limit, so the later stages are not looked at yet.
      return;
    }
    if (fail) {
      m_bConnecting = false;
      Close();
      Network_PostConnectResultEvent(m_Id, false);
      return;
    }
  }
  if (m_bWebSocketConnecting) {
    // A missing client counts as state 2, failed, so the attempt ends with an event instead of
    // waiting for the time-out.
    const int32_t state = m_pClient ? m_pClient->Poll() : 2;
    if (state == 1) {
      m_bWebSocketConnecting = false;
      if (m_bHandshakeWanted) {
        m_HandshakeState = 0;
        m_bHandshaking = true;
      } else {
        Network_PostConnectResultEvent(m_Id, true);
      }
    } else if (state == 2) {
      CloseWebSocketClient();
      // With m_bConnecting already clear and the client dropped, this event is the end of the
      // attempt.
      Network_PostConnectResultEvent(m_Id, false);
    } else if (now - m_ConnectStart > int64_t(g_NetworkConnectTimeout) * 1000) {
      CORE_DEBUG("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", m_Id,
                 (long long)m_ConnectStart, (long long)now);
      CloseWebSocketClient();
      Network_PostConnectResultEvent(m_Id, false);
    }
  }
  if (m_bHandshaking) {
    // 0 is failed, 1 still waiting and 2 completed; on 1 nothing changes and the next call asks
    // again.
    const int32_t r = ProcessLCSHandshake();
    if (r == 0) {
      // The handshake runs over either transport, so both the WebSocket client and the plain
      // socket are shut.
      CloseWebSocketClient();
      Close();
      m_bHandshaking = false;
      Network_PostConnectResultEvent(m_Id, false);
    } else if (r == 2) {
      Network_PostConnectResultEvent(m_Id, true);
      m_bHandshaking = false;
    }
  }
}

// Returns 2 when n bytes were read, 1 when they are not there yet and 0 when they cannot come. A
// short arrival is not read in part: with n 16 and 10 bytes pending the answer is 1, and the
// caller simply tries again, keeping no partial data.
int32_t rkSocket::ReadExactly(uint8_t* data, int32_t n) {
  if (Network_IsWebSocketKind(m_Kind)) {
    if (!m_pClient) return 0;
    const uint8_t* msg = nullptr;
    size_t length = 0;
    bool isText = false;
    // No message counts as not yet, so here a silent peer is ended only by the caller's time-out.
    if (!m_pClient->Receive(&msg, &length, &isText)) return 1;
    // A WebSocket message has to match n exactly; a longer or shorter one is a failure, not
    // something to split or join.
    if (length != size_t(n)) return 0;
    std::memcpy(data, msg, length);
    return 2;
  }
  if (m_Socket == netos::kNoHandle) return 0;
  const int64_t pending = BytesAvailable();
  if (pending < 0) return 0;
  if (pending < n) {
    // A peer that closed has nothing more to send.
    if (pending == 0 && netos::WaitReadable(m_Socket, 0)) {
      uint8_t probe;
      // A socket that is readable with nothing pending may have been closed by its peer; a receive
      // of 0 bytes confirms it.
      if (netos::Receive(m_Socket, &probe, 1, true) == 0) return 0;
    }
    return 1;
  }
  return netos::Receive(m_Socket, data, size_t(n), true) == n ? 2 : 0;
}

void rkSocket::CloseWebSocketClient() {
  m_pClient.reset();
  m_bWebSocketConnecting = false;
}

namespace {

// The reply is two signature words, its own size and a zero word, so kReplySize has to cover at
// least 16 bytes.
void SendReply(rkSocket* s) {
  uint8_t reply[net::kReplySize];
  PutWord(reply, net::kReplyWordA);
  PutWord(reply + 4, net::kReplyWordB);
  PutWord(reply + 8, net::kReplySize);
  PutWord(reply + 12, 0);
  if (!Network_IsWebSocketKind(s->m_Kind)) {
    s->SendBytes(reply, int32_t(sizeof(reply)));
  } else if (s->m_pServer == nullptr && s->m_pClient) {
    s->m_pClient->Send(reply, sizeof(reply), false);
  }
  // A server's own WebSocket clients answer through the server's frames.
}

// Compares raw bytes over the whole fixed size, so b has to hold kGreetingSize bytes.
bool IsGreeting(const uint8_t* b) { return std::memcmp(b, net::kGreeting, net::kGreetingSize) == 0; }

}  // namespace

// The client's side of the handshake: wait for the greeting, answer it, then wait for the hello.
// Each call does at most one step and does not block, which lets ProcessConnect poll it and
// ConnectWrap loop on it.
int32_t rkSocket::ProcessLCSHandshake() {
  const int64_t now = Timing_GetTime();
  // Computed before state 0 sets the start time, but only states 1 and 3 look at it.
  const bool timedOut = (now - m_HandshakeStart) / 1000 > g_NetworkConnectTimeout;
  switch (m_HandshakeState) {
    case 0:
      m_HandshakeStart = now;
      if (!m_bHandshakeEnabled) {
        CORE_DEBUG("ProcessLCSHandshake shouldn't happen %d\n", m_Id);
        // Without an enabled handshake there is nothing to wait for, so it counts as completed.
        return 2;
      }
      CORE_DEBUG("Starting LCS handshake for socket(%d) at t=%lld\n", m_Id, (long long)now);
      m_HandshakeState = 1;
      return 1;
    case 1: {
      uint8_t greeting[net::kGreetingSize];
      const int32_t r = ReadExactly(greeting, int32_t(sizeof(greeting)));
      if (r == 2 && IsGreeting(greeting)) {
        SendReply(this);
        CORE_DEBUG("Socket(%d): Handshake step 1 completed.\n", m_Id);
        // The clock restarts here, so the hello gets a full time limit of its own, however long
        // the greeting took.
        m_HandshakeStart = now;
        m_HandshakeState = 3;
        return 1;
      }
      // Covers both a failed read and a full read with the wrong bytes. Arrived data is judged
      // before the time-out, so a correct greeting found after the limit still counts.
      if (r != 1) {
        CORE_DEBUG("Socket(%d): Handshake step 1 failed (format mismatch).\n", m_Id);
        return 0;
      }
      if (timedOut) {
        CORE_DEBUG("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", m_Id,
                   (long long)m_HandshakeStart, (long long)now);
        return 0;
      }
      return 1;
    }
    case 3: {
      uint8_t hello[net::kHelloSize];
      const int32_t r = ReadExactly(hello, int32_t(sizeof(hello)));
      if (r == 2) {
        // The hello is two signature words followed by its own size; all three have to match.
        const uint32_t w1 = Word(hello), w2 = Word(hello + 4), size = Word(hello + 8);
        if (w1 == net::kHelloWord1 && w2 == net::kHelloWord2 && size == net::kHelloSize) {
          CORE_DEBUG("ProcessLCSHandshakeData2 returning true %d\n", m_Id);
          CORE_DEBUG("Socket(%d): Handshake completed.\n", m_Id);
          return 2;
        }
        CORE_DEBUG("ProcessLCSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int32_t(w1), int32_t(w2), int32_t(size));
        CORE_DEBUG("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_Id);
        return 0;
      }
      if (r == 0) {
        CORE_DEBUG("Socket(%d): Handshake step 2 failed (format mismatch).\n", m_Id);
        return 0;
      }
      if (timedOut) {
        CORE_DEBUG("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", m_Id,
                   (long long)m_HandshakeStart, (long long)now);
        return 0;
      }
      return 1;
    }
    default:
      return 1;
  }
}

// The greeting step on its own, with the same 0, 1 and 2 results. It keeps no state and no time
// limit, so the caller has to remember which step is due and when to give up.
int32_t rkSocket::ProcessLCSHandshakeData1() {
  uint8_t greeting[net::kGreetingSize];
  const int32_t r = ReadExactly(greeting, int32_t(sizeof(greeting)));
  if (r != 2) return r;
  if (!IsGreeting(greeting)) return 0;
  SendReply(this);
  return 2;
}

// The hello step on its own, for use after ProcessLCSHandshakeData1 has returned 2.
int32_t rkSocket::ProcessLCSHandshakeData2() {
  uint8_t hello[net::kHelloSize];
  const int32_t r = ReadExactly(hello, int32_t(sizeof(hello)));
  if (r != 2) return r;
  const uint32_t w1 = Word(hello), w2 = Word(hello + 4), size = Word(hello + 8);
  if (w1 == net::kHelloWord1 && w2 == net::kHelloWord2 && size == net::kHelloSize) {
    CORE_DEBUG("ProcessLCSHandshakeData2 returning true %d\n", m_Id);
    return 2;
  }
  CORE_DEBUG("ProcessLCSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int32_t(w1), int32_t(w2), int32_t(size));
  return 0;
}

// ---- the one connect operation

void rkSocket::StartWebSocket() {
  // Needs m_pUrl, which ConnectWrap fills in. The new client is created before the assignment lets
  // go of the old one.
  m_pClient = g_Factory(m_Id, *m_pUrl, m_pProtocol.get());
  m_bWebSocketConnecting = true;
}

// Connects a plain or WebSocket socket and runs the optional handshake. In asynchronous mode 0
// means the attempt has begun and ProcessConnect reports the outcome; otherwise the call waits for
// every stage and returns 0 or a negative value.
int32_t rkSocket::ConnectWrap(const char* target, int32_t port, bool handshake) {
  const bool ws = Network_IsWebSocketKind(m_Kind);
  if (ws) {
    // Parsed into a local first, so a URL that does not parse leaves the stored one untouched.
    std::unique_ptr<net::WebSocketUrl> url;
    try {
      url = std::make_unique<net::WebSocketUrl>(
          net::WebSocketUrl::Parse(target, m_Kind == eSocketType_wss ? 1u : 0u));
    } catch (const std::exception&) {
      CORE_DEBUG("Unable to parse WebSocket URL '%s'\n", target);
      return -1;
    }
    m_pUrl = std::move(url);
    if (m_Kind == eSocketType_wss && m_pUrl->secure == 0) {
      CORE_DEBUG("Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n", target);
      m_pUrl->secure = 1;
      // Only port 80 moves to 443; a URL naming port 8080 keeps it.
      if (m_pUrl->port == 80) m_pUrl->port = 443;
    }
    // A port argument overrides the URL, and 0 keeps the URL's. It comes after the upgrade above,
    // so an argument of 80 stays 80 even on a wss socket.
    if (port != 0) m_pUrl->port = uint16_t(port);
  }
  // Both are set before the connect starts, because ProcessConnect and the handshake read them
  // once it is under way.
  m_bHandshakeWanted = handshake;
  m_bHandshakeEnabled = handshake;
  m_ConnectStart = Timing_GetTime();
  if (ws) {
    // A second connect replaces the old client, which closes as it goes.
    StartWebSocket();
  } else {
    const int32_t r = Connect(target, port);
    if (r != 0) {
      // Positive codes become -1, so callers only see 0 or a negative value.
      const int32_t failed = r > 0 ? -1 : r;
      CORE_DEBUG("Socket ConnectWrap failed error:%d\n", failed);
      return failed;
    }
  }
  if (g_network_async_connect) {
    CORE_DEBUG("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n", int(handshake), m_Id);
    return 0;
  }
  if (ws) {
    CORE_DEBUG("Socket(%d): Waiting for synchronous connection to %s to complete...\n", m_Id, m_pUrl->host.c_str());
    const int64_t deadline = m_ConnectStart + int64_t(g_NetworkConnectTimeout) * 1000;
    int32_t last = 0;
    while (Timing_GetTime() < deadline) {
      // Waits in short slices so that servers in this same process are served in between; one of
      // them may be the peer this connect is waiting for.
      last = m_pClient->WaitForConnection(50);
      Network_ProcessServers();
      if (last != 0) break;
    }
    // This loop has settled the connect itself, so ProcessConnect must not pick it up again.
    m_bWebSocketConnecting = false;
    // Only 1 is a connection; a last value of 0 means the deadline passed.
    if (last != 1) {
      m_pClient.reset();
      return -1;
    }
  }
  if (m_bHandshakeWanted) {
    m_HandshakeState = 0;
    int32_t r = ProcessLCSHandshake();
    while (r != 0 && r != 2) {
      // As above, a server in this process can only send its greeting or hello if it gets a turn
      // between the handshake steps.
      Network_ProcessServers();
      // Wait for the server's next bytes instead of spinning; the step's time-out still ends it.
      if (!ws && m_Socket != netos::kNoHandle) netos::WaitReadable(m_Socket, 5);
      else if (ws) m_pClient->WaitForConnection(5);
      r = ProcessLCSHandshake();
    }
    if (r == 0) {
      CloseWebSocketClient();
      Close();
      return -1;
    }
  }
  CORE_DEBUG("Socket(%d): Synchronous connection completed\n", m_Id);
  return 0;
}
