// Inside the network subsystem: the socket table and lock, the socket record, framing, connects,
// the handshake and the event posters. The socket server, WebSocket frames and reliable UDP build
// on these.
//
// Threading: everything here is called with SocketMutex held (it is recursive), on the main thread
// or the debugger's keep-alive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/websocket.h"
#include "platform/net/net_os.h"

class IBuffer;
struct rkServer;  // the socket server (accepts clients, runs their side of the handshake)

// ---- settings and flags

extern bool g_NetworkDebug;            // "-networkdebug"
extern bool g_LiveWallpaperMode;       // set when the runner runs as a live wallpaper
extern bool g_WinSockReady;            // the socket layer has been started
extern int32_t g_NetworkConnectTimeout;  // ms, connects and each handshake step
extern bool g_network_async_connect;    // connects return at once
extern int32_t g_LastNetworkResult;     // last resolve (resolver code) or connect (0 / -1)
// A packet announcing more than this is malformed (so a stream cannot make us hold 4 GiB).
extern uint32_t g_NetworkMaxPacketSize;

inline constexpr int32_t kMaxSockets = 1024;
inline constexpr uint32_t kDefaultMaxPacketSize = 64u << 20;

enum SocketKind : int32_t {
  eSocketType_tcp = 0,
  eSocketType_udp = 1,
  eSocketType_bluetooth = 2,
  eSocketType_stream = 3,
  eSocketType_datagram4 = 4,
  eSocketType_datagram5 = 5,
  eSocketType_ws = 6,
  eSocketType_wss = 7,
};
inline bool Network_IsStreamKind(int32_t k) { return k == 0 || k == 3 || k == 6 || k == 7; }
inline bool Network_IsDatagramKind(int32_t k) { return k == 1 || k == 4 || k == 5; }
inline bool Network_IsWebSocketKind(int32_t k) { return k == 6 || k == 7; }

// Client connection states of a server's clients.
enum : int32_t { kClientNone = 0, kClientAwaitReply = 1, kClientConnected = 2, kClientClosed = 3, kClientAwaitUpgrade = 4 };

// A byte block that grows geometrically without clearing what it adds.
struct RawBytes {
  RawBytes() = default;
  ~RawBytes() { std::free(data); }
  RawBytes(const RawBytes&) = delete;
  RawBytes& operator=(const RawBytes&) = delete;
  // Room for n bytes, the first `keep` kept; false when memory ran out (the block is unchanged).
  bool Reserve(size_t n) {
    if (n <= capacity) return true;
    const size_t c = n > capacity * 2 ? n : capacity * 2;
    void* p = std::realloc(data, c);
    if (p == nullptr) return false;
    data = static_cast<uint8_t*>(p);
    capacity = c;
    return true;
  }
  void Release() {
    std::free(data);
    data = nullptr;
    capacity = 0;
  }
  bool Holds(const uint8_t* p) const { return data != nullptr && p >= data && p < data + capacity; }
  uint8_t* data = nullptr;
  size_t capacity = 0;
};

// ---- the socket record

struct rkSocket {
  explicit rkSocket(int32_t kind);
  rkSocket(netos::Handle handle, int32_t kind);  // a connection accepted by a server
  ~rkSocket();
  rkSocket(const rkSocket&) = delete;
  rkSocket& operator=(const rkSocket&) = delete;

  void AllocReceiveBuffer(int32_t size);
  void ReleaseBuffers();
  int32_t Create();
  int32_t Bind(const netos::Address& address);
  int32_t Listen();
  netos::Handle Accept();
  int64_t ReceiveFrom(uint8_t* data, int32_t length, const char** fromText, int32_t* fromPort);
  int64_t BytesAvailable();
  int32_t ReceiveUpTo(int32_t limit);  // reads the `limit` bytes just counted as pending
  void FetchPeerName();
  int32_t SetTimeouts(int32_t receiveMs, int32_t sendMs);
  int32_t SetAbortiveClose();
  void Close();

  int32_t Connect(const char* host, int32_t port);
  int32_t PollConnect();
  int32_t SendTo(const char* host, int32_t port, const uint8_t* data, int32_t size, bool withHeader);
  int32_t SendToHost(const char* host, int32_t port, const uint8_t* data, int32_t size);
  // One send call of the whole block (the header and payload of a packet): its size, or -1 when
  // the socket is full or failed. Sockets never wait: on a stream, the rest of a block the system
  // took in part is kept and sent before anything newer (the size is answered), and a block that
  // comes while such a rest waits answers -1 as a full socket does.
  int32_t SendBytes(const uint8_t* data, int32_t size);
  // Sends what the system takes of the kept rest, without waiting: the bytes sent, or -1 on a
  // hard error (the rest is dropped with the connection).
  int64_t SendUnsent();
  bool HasUnsent() const { return m_UnsentAt < m_Unsent.size(); }
  int32_t SendPacket(const uint8_t* data, int32_t size);

  void ProcessUDP();
  // Joins FF02::1 on the wanted interfaces and leaves it on the others.
  void UpdateMulticast(const std::set<uint32_t>& wanted);
  void SetMulticast(bool on);
  // IPv4 broadcast, and FF02::1 on every interface when multicast is on: 0, -1, -2 or -3.
  int32_t SendBroadcast(int32_t port, const uint8_t* data, int32_t size);
  // Reads what the OS holds and hands every packet on (to the server, or as data events); false
  // when nothing could be read (for a server's client: the connection is lost).
  bool ProcessStream(rkServer* server);
  // A server's client whose last pass ran out of the server's data events: hands on the packets
  // (and WebSocket frames) that pass kept, reading nothing new. Stops again at the budget. False
  // when the connection is lost (as ProcessStream answers it).
  bool ServeBacklog(rkServer* server);
  // Sends one WebSocket message (a frame of its own on the server side); size, or -1.
  int32_t SendWebSocket(const uint8_t* data, int32_t size, bool withHeader, bool isText);
  void PostDataEvent(int32_t size, const uint8_t* payload, const int32_t* messageType = nullptr);

  void ProcessConnect();
  int32_t ProcessLCSHandshake();
  int32_t ReadExactly(uint8_t* data, int32_t n);
  void CloseWebSocketClient();
  int32_t ProcessLCSHandshakeData1();
  int32_t ProcessLCSHandshakeData2();
  int32_t ConnectWrap(const char* target, int32_t port, bool handshake);
  void StartWebSocket();

  // Pending bytes of an incomplete packet: kept at the front of m_Pending.
  // Both answer false when memory ran out (the bytes are then dropped).
  bool KeepPending(const uint8_t* begin, size_t length);
  bool AppendPending(const uint8_t* data, size_t length);
  uint8_t* GrowSendBuffer(int32_t size);

  netos::Handle m_Socket = netos::kNoHandle;
  int32_t m_Kind = 0;
  int32_t m_Flags = 0;              // send and receive flags; always 0
  int32_t m_AddrLen = 0;
  netos::Address m_Addr{};          // an accepted peer
  int32_t m_State = kClientNone;    // a server's client
  bool m_bDebuggerLink = false;     // abortive close, debugger packets
  bool m_bConnecting = false;       // an OS connect is under way
  bool m_bWebSocketConnecting = false;
  bool m_bHandshakeWanted = false;
  bool m_bHandshakeEnabled = false;
  bool m_bHandshaking = false;
  bool m_bReliable = false;
  bool m_bRaw = false;
  bool m_bMulticast = false;
  bool m_bBroadcast = false;
  int32_t m_HandshakeState = 0;     // 0 start, 1 awaiting the greeting, 3 awaiting the hello
  int64_t m_HandshakeStart = 0;     // microseconds
  int64_t m_ConnectStart = 0;       // microseconds
  IBuffer* m_pPacketBuffer = nullptr;  // a listening datagram socket's or debugger link's (server)
  std::vector<uint8_t> m_RecvBuffer;   // its size is the receive buffer's size
  std::vector<uint8_t> m_SendBuffer;
  RawBytes m_Pending;                  // an incomplete packet: m_PendingCount bytes at the front
  int32_t m_PendingCount = 0;
  std::vector<uint8_t> m_FramePending;  // WebSocket frames (server side)
  int32_t m_FramePendingCount = 0;
  int32_t m_Id = -1;
  char m_IP[64] = {};
  int32_t m_Port = 0;
  int32_t m_OtherPort = 0;
  int32_t m_RecvTimeout = 120;
  int32_t m_SendTimeout = 120;
  std::unique_ptr<char[]> m_pProtocol;
  std::unique_ptr<net::WebSocketUrl> m_pUrl;
  std::unique_ptr<net::WebSocketClient> m_pClient;
  rkServer* m_pServer = nullptr;    // the server that accepted this connection, not owned
  std::vector<uint8_t> m_Message;   // a WebSocket message being assembled (server side)
  int32_t m_MessageCount = 0;
  bool m_bTextMessage = false;
  std::set<uint32_t> m_JoinedGroups;
  // Stream bytes the OS has not taken yet, from m_UnsentAt on: sent before anything newer. A
  // debugger link queues its replies here; other sockets keep only the rest of one block.
  std::vector<uint8_t> m_Unsent;
  size_t m_UnsentAt = 0;
  int64_t m_LinkQueueSince = 0;  // microseconds, when a debugger link's queue last moved
  bool m_bLinkBroken = false;    // a hard send error: the link is dropped once its packet is done
  bool m_bBacklog = false;       // complete packets wait in m_Pending / m_FramePending for a pass
  int32_t m_BacklogType = 0;     // the WebSocket message type of the waiting packets (0: none)
};

// Takes one packet out of received bytes (see framing.cpp).
bool UnpackLCS(rkSocket* socket, const uint8_t** begin, const uint8_t** end, const uint8_t** payload,
               uint32_t* size);
void Network_HexDump(const uint8_t* data, int32_t size);
// Writes the 12-byte header in front of a payload.
void Network_WriteHeader(uint8_t* at, uint32_t payloadSize);

// ---- the socket table

struct SocketSlot {
  bool inUse = false;
  rkSocket* socket = nullptr;  // owned
  rkServer* server = nullptr;  // owned
  rkServer* owner = nullptr;   // the server that accepted the connection here, not owned
};

void SocketMutex_Lock();
void SocketMutex_Unlock();
struct SocketLock {
  SocketLock() { SocketMutex_Lock(); }
  ~SocketLock() { SocketMutex_Unlock(); }
  SocketLock(const SocketLock&) = delete;
  SocketLock& operator=(const SocketLock&) = delete;
};

SocketSlot* SocketTable_Slot(int32_t id);  // null outside 0..1023
int32_t AllocSocket();
void FreeSocket(int32_t id);
int32_t FreeSocketByRecord(rkSocket* socket);
void ResetSocketTable();
int32_t Network_Startup();
int32_t Network_Shutdown();
void Network_EnsureStarted();
bool IsWindows8OrNewer();
void Network_ProcessServers();
// The socket of a valid id: the slot's record, or its server's listening socket; null otherwise.
rkSocket* Network_SocketOf(int32_t id);

// ---- addresses

bool ResolveAddress(const char* host, netos::Address* out);
// The numeric text of a host, or false.
bool ResolveAddressText(const char* host, char* text, size_t capacity);
void PrintWSAError();
void PrintWSAErrorCode(int32_t code);
void DumpLocalAddresses();

// ---- events

void Network_PostConnectEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected);
void Network_PostConnectResultEvent(int32_t socketId, bool succeeded);
void Network_PostBufferEvent(int32_t socketId, int32_t bufferId, int32_t size, const int32_t* messageType);
void Network_PostTypeEvent(int32_t type);

// ---- the socket server

// The sockets a server polls: its listening socket and its clients, all of them polled at once.
class SocketSet {
 public:
  bool Add(rkSocket* socket);      // false with kMaxSockets members
  bool Remove(rkSocket* socket);   // whether it was a member; the last member takes its place
  int32_t Poll();                  // ready members, 0, or -1
  bool IsReadableAt(int32_t index) const;
  bool IsReadable(const rkSocket* socket) const;
  int32_t Count() const { return int32_t(members_.size()); }
  rkSocket* At(int32_t index) const { return members_[size_t(index)]; }

 private:
  std::vector<rkSocket*> members_;
  std::vector<netos::Handle> handles_;
  std::vector<uint8_t> ready_;
};

// A frame's work for one server: connections accepted per pass, data events per pass (a client
// cut short keeps the rest of what was read for the next pass, and is read no more until that is
// handed on), and the bytes read per pass over all clients, in reads of at most a chunk, each
// ready client taking an even share of them (at least a chunk; the rest waits in the system,
// which slows its sender). A data event costs some microseconds (its map, its buffer, the event
// list, freeing them after the game ran the event), an accept some tens (the accept, the
// greeting, a slot), a megabyte read some hundreds: at these caps a server's share of a frame
// stays at a few milliseconds, a burst of 500 clients sending 1,000 messages each is all handed
// on within a few hundred frames, and one client alone may move 120 MB a second at 30 frames a
// second. Every datagram socket takes as many datagrams a pass as a server posts events.
inline constexpr int32_t kServerAcceptsPerPass = 64;
inline constexpr int32_t kServerEventsPerPass = 2048;
inline constexpr int32_t kServerReadPerPass = 4 << 20;
inline constexpr int32_t kServerReadChunk = 64 * 1024;
inline constexpr int32_t kDatagramsPerPass = kServerEventsPerPass;

// A WebSocket message larger than this drops its connection.
extern uint32_t g_WebSocketMaxMessageSize;
inline constexpr uint32_t kDefaultWebSocketMaxMessageSize = 16u << 20;
// An upgrade request is held until its empty line up to this many bytes.
inline constexpr size_t kMaxUpgradeRequest = 8192;

struct rkServer {
  explicit rkServer(bool raw);
  ~rkServer();
  rkServer(const rkServer&) = delete;
  rkServer& operator=(const rkServer&) = delete;

  // bindHost null: the IPv6 any address. greeting null: the network greeting.
  int32_t Init(int32_t kind, int32_t port, int32_t maxClients, bool debuggerLink, const char* bindHost = nullptr,
               const char* greeting = nullptr);
  void Process();
  // false when the client was dropped (the record is gone).
  bool ProcessData(rkSocket* client, const uint8_t* data, int32_t size, const int32_t* messageType);
  bool RemoveClient(rkSocket* client);
  bool ProcessWebSocketHandshake(rkSocket* client, const uint8_t* data, int32_t size, bool complete);

  rkSocket* m_pListenSocket = nullptr;
  SocketSet* m_pSocketSet = nullptr;
  std::vector<uint8_t> m_RecvBuffer;
  int32_t m_ClientBufferSize = 131072;
  int32_t m_SocketId = 0;
  bool m_bRaw = false;
  int32_t m_Kind = 0;
  int32_t m_MaxClients = 1014;
  int32_t m_ClientCount = 0;
  std::string m_Greeting;  // sent with its NUL
  std::vector<rkSocket*> m_ExtraListen;  // more listening sockets on the same port (owned)
  int32_t m_EventsThisPass = 0;  // data events posted by the pass under way
  int64_t m_ReadLeft = 0;        // bytes the pass under way may still read, over all clients
  int64_t m_ReadShare = 0;       // bytes one client may read in the pass under way
  int32_t m_ResumeAt = 0;        // socket-set index the next pass starts serving clients at
  std::vector<std::pair<int32_t, rkSocket*>> m_Readable;  // the pass's ready members

  // Listens on `host` too, on the listening socket's port; 0 or the failure.
  int32_t AddListener(const char* host);
  // A pass's budget: its bytes and events afresh, each of `readers` clients an even share. Every
  // stream pass starts with it; a client read outside a pass gets nothing without it.
  void BeginReadPass(int64_t readers);

 private:
  void StreamPass();
  void DatagramPass();
  bool Accept(rkSocket* listen);  // false when the accept failed
  void AcceptPending(rkSocket* listen, int32_t* acceptsLeft);
  void SendUnsent();          // what waits unsent to the clients, without waiting
  void ServiceLinkQueues();   // the same for debugger links, dropping those that take nothing
  void Lose(rkSocket* client);
  void Drop(rkSocket* client);
};

void rkServer_Process(rkServer* server);
void rkServer_Delete(rkServer* server);
rkSocket* rkServer_ListenSocket(rkServer* server);
bool rkServer_RemoveClient(rkServer* server, rkSocket* socket);  // true when it was a member
void rkSocket_ProcessStream(rkSocket* socket);

// Frames one message: 0x81 / 0x82, the length, the payload. False when it does not fit; capacity
// then holds the size needed (and on success the frame's length).
bool WebSocket_EncodeFrame(uint8_t* out, size_t* capacity, const uint8_t* payload, size_t length, bool isText);

// ---- reliable UDP (rely.cpp)
//
// A datagram of a reliable socket is one frame: CRC-32 (of every byte after it, not inverted),
// type (0 unreliable, 1 reliable, 2 acknowledgement), three zero bytes, then for types 1 and 2 a
// sequence number, then the payload or (type 2) the acknowledged numbers. Little-endian.

struct RELY_Peer;
struct RELY_Resend;

extern float g_ResendTime;      // "resend_time", seconds, at most 30
extern float g_AckSendTime;     // "ack_send_time", seconds, at most 10
extern uint32_t g_RelySequence;  // shared by every socket and destination
extern int32_t g_RelyMaxResends;      // "max_resends": an ack is given up after this many
extern int32_t g_RelyMaxPeers;        // "max_peers": frames from further senders are ignored
extern int32_t g_RelyMaxResendQueue;  // "max_resend_queue": a new frame is refused beyond
inline constexpr int32_t kRelyDefaultMaxResends = 10;
inline constexpr int32_t kRelyDefaultMaxPeers = 1024;
inline constexpr int32_t kRelyDefaultMaxResendQueue = 16384;

// The payload of a datagram (it runs to the datagram's end), or null when nothing is delivered.
const uint8_t* RELY_Receive(int32_t socketId, const uint8_t* data, int32_t length, const char* from, int32_t port);
bool RELY_NoteReceived(int32_t socketId, const char* host, int32_t port, uint32_t number);  // false: seen before
void RELY_SendAck(RELY_Peer* peer);
void RELY_Update();  // per frame, under SocketMutex
int32_t RELY_SendRaw(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size);
// Takes a frame already sent (the buffer is freed; the queue keeps a copy).
void RELY_QueueResend(int32_t socketId, const char* host, int32_t port, int32_t bufferId, uint32_t number);
void RELY_RemoveResend(RELY_Resend* entry);
// Cancels the frame `number` sent to this socket, host and port; false when there is none.
bool RELY_Acknowledge(int32_t socketId, const char* host, int32_t port, uint32_t number);
void RELY_ClearResends();
RELY_Peer* RELY_FindPeer(const char* host, int32_t port, int32_t socketId);
int32_t RELY_BuildAckBuffer(RELY_Peer* peer);  // a new buffer of the pending numbers, or -1
// network_send_udp on a reliable socket: payload bytes sent, -4 when none were, else the failure.
int32_t RELY_SendReliableBytes(int32_t socketId, const char* host, int32_t port, const uint8_t* data, int32_t size);
int32_t RELY_SendReliable(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size);
int32_t RELY_SendUnreliable(int32_t socketId, const char* host, int32_t port, int32_t bufferId);
int32_t RELY_SendAckBuffer(int32_t socketId, const char* host, int32_t port, int32_t bufferId);
void RELY_SetOption(const char* key, const char* value);  // keys without regard to case
// Drops the frames and peers of a socket that is freed.
void RELY_ForgetSocket(int32_t socketId);

// Tests and benchmarks: the clock of resend and ack times (microseconds; null: the frame timer),
// what is held, and a fresh start with the settings at their defaults.
using RelyClockFn = int64_t (*)();
void RELY_SetClock(RelyClockFn clock);
struct RelyStats {
  int32_t peers = 0;
  int32_t queued = 0;
  int64_t oldestSend = 0;  // first send time of the oldest queued frame
  int64_t remembered = 0;  // received numbers held for the duplicate check
};
RelyStats RELY_Stats();
void RELY_Reset();

// ---- broadcast and multicast (multicast.cpp)

// Rebuilds the interface set when an interface changed (or at start); true when it did.
bool Network_RefreshInterfaces();
void Network_OnInterfaceChange();
// Starts or stops following the system's interface-change notices.
void Network_WatchInterfaces(bool on);
// Interfaces (indexes, ascending) that carry an IPv6 link-local address.
const std::set<uint32_t>& Network_InterfaceSet();

// Test hooks.
void Network_ResetSettings();
