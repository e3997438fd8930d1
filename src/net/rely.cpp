// Reliable UDP: checksummed frames with sequence numbers, acknowledged in batches and sent again
// until acknowledged.
//
// A frame of the game is sent again until it is acknowledged, however long that takes (one resend
// a frame in all, a failed resend kept for later): nothing the game sent is given up while the
// peer can be reached. Memory is bounded by the resend queue itself: when it is full a new frame
// is refused (the send answers -4) rather than an old one dropped.
//
// The receiver remembers a number for as long as a resend of it can still come: until the peer
// acknowledged the ack that listed it (then the peer sends it no more), plus a margin for copies
// in transit. A repeat is acknowledged again, so a sender whose acks were lost learns of it. Acks
// are the only frames given up (after `max_resends` resends): a peer that never answers cannot
// make the runner send to it for good, and a lost ack costs only a resend, answered afresh.
// Peers are capped; a peer holding too many unconfirmed numbers has its new frames dropped
// unacknowledged (they come again). Acks cancel only frames sent to their own socket, host and
// port.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/debug_output.h"
#include "core/hashes.h"
#include "core/timing.h"
#include "net/net_internal.h"
#include "vm/errors.h"

float g_ResendTime = 3.0f;
float g_AckSendTime = 1.0f;
uint32_t g_RelySequence = 1;
int32_t g_RelyMaxResends = kRelyDefaultMaxResends;
int32_t g_RelyMaxPeers = kRelyDefaultMaxPeers;
int32_t g_RelyMaxResendQueue = kRelyDefaultMaxResendQueue;

namespace {

constexpr int32_t kHeader = 12;
constexpr int32_t kMaxPending = 254;
// Numbers one peer's frames are remembered by, at most; beyond it its new frames wait.
constexpr int32_t kMaxRemembered = 1 << 16;
// Time a resend may spend in transit after the peer learnt that it need not send it again.
constexpr int64_t kTransitMarginUs = 10'000'000;
// States of a remembered number.
constexpr uint8_t kHeld = 1;      // a resend may still come
constexpr uint8_t kReleased = 2;  // forgotten once its release time is a margin past

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

int64_t DefaultClock() { return Timing_GetTime(); }
// Process-wide: only a test replaces it.
RelyClockFn g_Clock = DefaultClock;

int64_t Seconds(double s) { return int64_t(s * 1e6); }

// Open addressing over u32 keys with linear probing and backward-shift removal; key 0 is kept aside.
template <typename V>
class NumberMap {
 public:
  V* Find(uint32_t k) {
    if (k == 0) return hasZero_ ? &zero_ : nullptr;
    if (keys_.empty()) return nullptr;
    for (size_t i = Slot(k);; i = (i + 1) & mask_) {
      if (keys_[i] == k) return &values_[i];
      if (keys_[i] == 0) return nullptr;
    }
  }
  void Put(uint32_t k, V v) {
    if (k == 0) {
      hasZero_ = true;
      zero_ = v;
      return;
    }
    if ((count_ + 1) * 2 > keys_.size()) Grow();
    size_t i = Slot(k);
    while (keys_[i] != 0 && keys_[i] != k) i = (i + 1) & mask_;
    if (keys_[i] == 0) ++count_;
    keys_[i] = k;
    values_[i] = v;
  }
  void Erase(uint32_t k) {
    if (k == 0) {
      hasZero_ = false;
      return;
    }
    if (keys_.empty()) return;
    size_t i = Slot(k);
    while (keys_[i] != k) {
      if (keys_[i] == 0) return;
      i = (i + 1) & mask_;
    }
    --count_;
    // Pull later members of the run back so that lookups never stop early.
    for (size_t j = (i + 1) & mask_; keys_[j] != 0; j = (j + 1) & mask_) {
      const size_t home = Slot(keys_[j]);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        keys_[i] = keys_[j];
        values_[i] = values_[j];
        i = j;
      }
    }
    keys_[i] = 0;
  }
  void Clear() {
    keys_.clear();
    values_.clear();
    count_ = 0;
    mask_ = 0;
    hasZero_ = false;
  }

 private:
  size_t Slot(uint32_t k) const { return size_t((uint64_t(k) * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
  void Grow() {
    std::vector<uint32_t> keys = std::move(keys_);
    std::vector<V> values = std::move(values_);
    const size_t n = keys.empty() ? 16 : keys.size() * 2;
    keys_.assign(n, 0);
    values_.assign(n, V{});
    mask_ = n - 1;
    count_ = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != 0) Put(keys[i], values[i]);
  }
  std::vector<uint32_t> keys_;
  std::vector<V> values_;
  size_t count_ = 0;
  size_t mask_ = 0;
  bool hasZero_ = false;
  V zero_{};
};

}  // namespace

struct RELY_Peer {
  std::string host;
  int32_t port = 0;
  int32_t socketId = -1;
  netos::Address address{};
  bool resolved = false;
  uint32_t pending[kMaxPending];  // received, not yet acknowledged
  int32_t pendingCount = 0;
  int64_t lastAckTime = 0;
  NumberMap<uint8_t> received;  // kHeld or kReleased
  int32_t held = 0;              // numbers in `received`
  std::deque<std::pair<uint32_t, int64_t>> releases;  // (number, release time), oldest first
  RELY_Peer* next = nullptr;
  RELY_Peer* prev = nullptr;
};

struct RELY_Resend {
  uint32_t number = 0;
  std::vector<uint8_t> frame;
  std::string host;  // numeric text of the destination, as received datagrams name their sender
  int32_t port = 0;
  int32_t socketId = -1;
  netos::Address address{};
  int64_t firstSendTime = 0;
  int64_t lastSendTime = 0;
  int32_t resends = 0;
  RELY_Resend* next = nullptr;
  RELY_Resend* prev = nullptr;
};

namespace {

struct PeerKey {
  std::string_view host;
  int32_t port;
  int32_t socketId;
  bool operator==(const PeerKey& o) const { return port == o.port && socketId == o.socketId && host == o.host; }
};
struct PeerKeyHash {
  size_t operator()(const PeerKey& k) const {
    return std::hash<std::string_view>()(k.host) ^ (size_t(uint32_t(k.port)) * 0x9E3779B1u) ^ (size_t(uint32_t(k.socketId)) << 40);
  }
};

struct RelyState {
  RELY_Peer* firstPeer = nullptr;
  RELY_Peer* lastPeer = nullptr;
  int32_t peerCount = 0;
  std::unordered_map<PeerKey, RELY_Peer*, PeerKeyHash> peers;  // keys view the peers' own host texts
  bool peerCapReported = false;
  RELY_Resend* head = nullptr;  // oldest
  RELY_Resend* tail = nullptr;
  int32_t queueLength = 0;
  NumberMap<RELY_Resend*> byNumber;
};

RelyState& S() {
  static RelyState s;
  return s;
}

// Sends a whole frame to an address through a socket id; the send result as SendTo gives it.
int32_t SendFrame(int32_t socketId, const netos::Address& to, const uint8_t* frame, int32_t size) {
  rkSocket* s = Network_SocketOf(socketId);
  if (s == nullptr || s->m_Socket == netos::kNoHandle) return -1;
  const int64_t r = netos::SendTo(s->m_Socket, frame, size_t(size), to);
  if (r < 0) {
    PrintWSAError();
    return -2;
  }
  return r < size ? -3 : int32_t(r);
}

void WriteHeader(uint8_t* frame, uint8_t type, uint32_t number) {
  std::memset(frame, 0, 8);
  frame[4] = type;
  if (type != 0) PutWord(frame + 8, number);
}

void Seal(std::vector<uint8_t>& frame) {
  PutWord(frame.data(), CRC32_Update(0xFFFFFFFF, frame.data() + 4, frame.size() - 4));
}

void Unlink(RELY_Resend* e) {
  RelyState& s = S();
  (e->prev ? e->prev->next : s.head) = e->next;
  (e->next ? e->next->prev : s.tail) = e->prev;
  e->next = e->prev = nullptr;
  --s.queueLength;
}

void Append(RELY_Resend* e) {
  RelyState& s = S();
  e->prev = s.tail;
  e->next = nullptr;
  (s.tail ? s.tail->next : s.head) = e;
  s.tail = e;
  ++s.queueLength;
}

bool IsAck(const RELY_Resend* e) { return e->frame.size() > 4 && e->frame[4] == 2; }

void ReleaseNumbers(const RELY_Resend* ack);

void GiveUp(RELY_Resend* e, const char* why) {
  CORE_DEBUG("RELY: giving up on packet %u to %s:%d (%s)\n", e->number, e->host.c_str(), e->port, why);
  ReleaseNumbers(e);
  RELY_RemoveResend(e);
}

// Queues a sent frame; false when the queue is full and it is a frame of the game (refused). An
// ack finds room by giving up the oldest queued ack, or is not kept at all.
bool Queue(RELY_Resend* e) {
  RelyState& s = S();
  if (s.queueLength >= std::max(g_RelyMaxResendQueue, 1)) {
    if (!IsAck(e)) return false;
    RELY_Resend* oldest = s.head;
    while (oldest != nullptr && !IsAck(oldest)) oldest = oldest->next;
    if (oldest == nullptr) return false;
    GiveUp(oldest, "resend queue full");
  }
  if (RELY_Resend** old = s.byNumber.Find(e->number)) RELY_RemoveResend(*old);  // the counter wrapped
  Append(e);
  s.byNumber.Put(e->number, e);
  return true;
}

// A frame with its sequence number for a resolved destination, sent once and queued.
int32_t SendQueued(int32_t socketId, const netos::Address& to, uint8_t type, const uint8_t* body, int32_t size) {
  RelyState& s = S();
  if (type == 1 && s.queueLength >= std::max(g_RelyMaxResendQueue, 1)) {
    CORE_DEBUG("RELY: resend queue full (%d frames), frame not sent\n", s.queueLength);
    return 0;  // no payload sent: the caller answers -4
  }
  auto* e = new RELY_Resend;
  e->number = g_RelySequence++;
  e->frame.resize(size_t(kHeader) + size_t(std::max(size, 0)));
  WriteHeader(e->frame.data(), type, e->number);
  if (size > 0) std::memcpy(e->frame.data() + kHeader, body, size_t(size));
  Seal(e->frame);
  char text[128];
  if (!netos::AddressToText(to, text, sizeof(text))) text[0] = '\0';
  e->host = text;
  e->port = netos::PortOf(to);
  e->socketId = socketId;
  e->address = to;
  e->firstSendTime = e->lastSendTime = g_Clock();
  const int32_t r = SendFrame(socketId, to, e->frame.data(), int32_t(e->frame.size()));
  if (!Queue(e)) {
    ReleaseNumbers(e);  // an ack with no room: its numbers wait out the margin
    delete e;
  }
  return r;
}

bool Destination(const char* host, int32_t port, netos::Address* to) {
  if (host == nullptr || !ResolveAddress(host, to)) return false;
  netos::SetPort(to, port);
  return true;
}

// Forgets the numbers released a margin ago (a number held again since is kept).
void ForgetReleased(RELY_Peer* p, int64_t now) {
  while (!p->releases.empty() && now - p->releases.front().second > kTransitMarginUs) {
    const uint32_t n = p->releases.front().first;
    p->releases.pop_front();
    if (uint8_t* state = p->received.Find(n); state != nullptr && *state == kReleased) {
      p->received.Erase(n);
      --p->held;
    }
  }
}

void RemovePeer(RELY_Peer* p) {
  RelyState& s = S();
  s.peers.erase(PeerKey{p->host, p->port, p->socketId});
  (p->prev ? p->prev->next : s.firstPeer) = p->next;
  (p->next ? p->next->prev : s.lastPeer) = p->prev;
  --s.peerCount;
  delete p;
}

void Pend(RELY_Peer* p, uint32_t n) {
  if (std::find(p->pending, p->pending + p->pendingCount, n) != p->pending + p->pendingCount) return;
  p->pending[p->pendingCount++] = n;
  if (p->pendingCount >= kMaxPending) RELY_SendAck(p);
}

// 1 new, 0 already received, -1 refused (too many peers, or too many numbers held for this one).
int NoteReceived(int32_t socketId, const char* host, int32_t port, uint32_t n) {
  RelyState& s = S();
  const int64_t now = g_Clock();
  RELY_Peer* p = RELY_FindPeer(host, port, socketId);
  if (p != nullptr) {
    ForgetReleased(p, now);
    if (uint8_t* state = p->received.Find(n)) {
      CORE_DEBUG("Already received packet %u from %s:%d\n", n, host, port);
      // The sender has not heard of it: acknowledged again, and held until that is answered.
      *state = kHeld;
      Pend(p, n);
      return 0;
    }
    if (p->held >= kMaxRemembered) return -1;
  } else {
    if (s.peerCount >= g_RelyMaxPeers) {
      if (!s.peerCapReported) CORE_DEBUG("RELY: too many peers (%d), ignoring frames from new ones\n", s.peerCount);
      s.peerCapReported = true;
      return -1;
    }
    p = new RELY_Peer;
    p->host = host;
    p->port = port;
    p->socketId = socketId;
    p->lastAckTime = now;
    p->resolved = Destination(host, port, &p->address);
    p->prev = s.lastPeer;
    (s.lastPeer ? s.lastPeer->next : s.firstPeer) = p;
    s.lastPeer = p;
    ++s.peerCount;
    s.peers.emplace(PeerKey{p->host, p->port, p->socketId}, p);
  }
  p->received.Put(n, kHeld);
  ++p->held;
  Pend(p, n);
  return 1;
}

// An ack of ours was answered or given up: the peer will not (or cannot be helped to) send its
// numbers again, and they are forgotten a margin later.
void ReleaseNumbers(const RELY_Resend* ack) {
  if (!IsAck(ack)) return;
  RELY_Peer* p = RELY_FindPeer(ack->host.c_str(), ack->port, ack->socketId);
  if (p == nullptr) return;
  const int64_t now = g_Clock();
  for (size_t at = kHeader; at + 4 <= ack->frame.size(); at += 4) {
    const uint32_t n = Word(ack->frame.data() + at);
    if (uint8_t* state = p->received.Find(n); state != nullptr && *state == kHeld) {
      *state = kReleased;
      p->releases.emplace_back(n, now);
    }
  }
}

}  // namespace

void RELY_SetClock(RelyClockFn clock) { g_Clock = clock != nullptr ? clock : DefaultClock; }

RELY_Peer* RELY_FindPeer(const char* host, int32_t port, int32_t socketId) {
  RelyState& s = S();
  const auto it = s.peers.find(PeerKey{host, port, socketId});
  return it == s.peers.end() ? nullptr : it->second;
}

bool RELY_NoteReceived(int32_t socketId, const char* host, int32_t port, uint32_t n) {
  return NoteReceived(socketId, host, port, n) == 1;
}

void RELY_SendAck(RELY_Peer* p) {
  if (p->pendingCount == 0) return;
  uint8_t list[kMaxPending * 4];
  for (int32_t i = 0; i < p->pendingCount; ++i) PutWord(list + 4 * i, p->pending[i]);
  if (p->resolved) {
    SendQueued(p->socketId, p->address, 2, list, p->pendingCount * 4);
  } else {
    ++g_RelySequence;  // nowhere to send it; the number is used all the same
    const int64_t now = g_Clock();
    for (int32_t i = 0; i < p->pendingCount; ++i) {
      if (uint8_t* state = p->received.Find(p->pending[i]); state != nullptr && *state == kHeld) {
        *state = kReleased;
        p->releases.emplace_back(p->pending[i], now);
      }
    }
  }
  p->pendingCount = 0;
  p->lastAckTime = g_Clock();
}

const uint8_t* RELY_Receive(int32_t socketId, const uint8_t* data, int32_t length, const char* from, int32_t port) {
  if (length < 8) return nullptr;
  const uint8_t type = data[4];
  if ((type == 1 || type == 2) && length < kHeader) return nullptr;
  if (CRC32_Update(0xFFFFFFFF, data + 4, size_t(length - 4)) != Word(data)) {
    CORE_DEBUG("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", from, port);
    return nullptr;
  }
  switch (type) {
    case 0: return data + 8;
    case 1: return NoteReceived(socketId, from, port, Word(data + 8)) == 1 ? data + kHeader : nullptr;
    case 2:
      // A sender beyond the peer cap cannot be checked for repeats, but its acks still count:
      // cancelling a frame twice does nothing.
      if (NoteReceived(socketId, from, port, Word(data + 8)) != 0) {
        for (int32_t at = kHeader; at + 4 <= length; at += 4) RELY_Acknowledge(socketId, from, port, Word(data + at));
      }
      return nullptr;
    default:
      CORE_DEBUG("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", from, port);
      return nullptr;
  }
}

void RELY_Update() {
  RelyState& s = S();
  const int64_t now = g_Clock();
  for (RELY_Peer* p = s.firstPeer; p != nullptr;) {
    RELY_Peer* next = p->next;
    if (now - p->lastAckTime > Seconds(g_AckSendTime)) RELY_SendAck(p);
    ForgetReleased(p, now);
    // Nothing to acknowledge and nothing a resend could repeat: the peer is idle.
    if (p->pendingCount == 0 && p->held == 0) RemovePeer(p);
    p = next;
  }
  if (s.peerCount < g_RelyMaxPeers) s.peerCapReported = false;
  // At most one frame sent again per frame, and one try: a failed send waits at the back of the
  // queue (a full socket would otherwise be tried for every queued frame each frame).
  while (s.head != nullptr && now - s.head->lastSendTime > Seconds(g_ResendTime)) {
    RELY_Resend* e = s.head;
    if (IsAck(e) && e->resends >= g_RelyMaxResends) {
      GiveUp(e, "no acknowledgement");
      continue;
    }
    Unlink(e);
    ++e->resends;
    e->lastSendTime = now;
    Append(e);
    SendFrame(e->socketId, e->address, e->frame.data(), int32_t(e->frame.size()));
    break;
  }
}

int32_t RELY_SendRaw(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size) {
  if (g_LiveWallpaperMode) vm::RuntimeError("Error :: %s invalid in a Live Wallpaper\n", "network_send_udp_raw");
  IBuffer* b = Buffer_Get(bufferId);
  rkSocket* s = Network_SocketOf(socketId);
  if (b == nullptr || s == nullptr) return -1;
  if (size < 0) size = b->usedSize;
  size = std::min(size, std::max(b->capacity, 0));
  return s->SendTo(host, port, b->data, size, false);
}

void RELY_QueueResend(int32_t socketId, const char* host, int32_t port, int32_t bufferId, uint32_t number) {
  IBuffer* b = Buffer_Get(bufferId);
  netos::Address to{};
  if (b == nullptr || !Destination(host, port, &to)) return;
  auto* e = new RELY_Resend;
  e->number = number;
  e->frame.assign(b->data, b->data + std::max(b->capacity, 0));
  char text[128];
  if (!netos::AddressToText(to, text, sizeof(text))) text[0] = '\0';
  e->host = text;
  e->port = port;
  e->socketId = socketId;
  e->address = to;
  e->firstSendTime = e->lastSendTime = g_Clock();
  if (!Queue(e)) {
    ReleaseNumbers(e);
    delete e;
  }
  Buffer_Free(bufferId);
}

void RELY_RemoveResend(RELY_Resend* e) {
  RelyState& s = S();
  if (RELY_Resend** at = s.byNumber.Find(e->number); at != nullptr && *at == e) s.byNumber.Erase(e->number);
  Unlink(e);
  delete e;
}

bool RELY_Acknowledge(int32_t socketId, const char* host, int32_t port, uint32_t number) {
  RELY_Resend** at = S().byNumber.Find(number);
  if (at == nullptr) return false;
  RELY_Resend* e = *at;
  if (e->socketId != socketId || e->port != port || e->host != host) return false;
  ReleaseNumbers(e);
  RELY_RemoveResend(e);
  return true;
}

void RELY_ClearResends() {
  while (S().head != nullptr) RELY_RemoveResend(S().head);
}

int32_t RELY_BuildAckBuffer(RELY_Peer* p) {
  if (p == nullptr || p->pendingCount == 0) return -1;
  const int32_t id = CreateBuffer(p->pendingCount * 4, eBuffer_Fixed, 1);
  IBuffer* b = Buffer_Get(id);
  if (b == nullptr) return -1;
  for (int32_t i = 0; i < p->pendingCount; ++i) PutWord(b->data + 4 * i, p->pending[i]);
  b->usedSize = p->pendingCount * 4;
  return id;
}

int32_t RELY_SendReliableBytes(int32_t socketId, const char* host, int32_t port, const uint8_t* data, int32_t size) {
  netos::Address to{};
  if (Network_SocketOf(socketId) == nullptr) return -1;
  if (!Destination(host, port, &to)) return -2;
  const int32_t r = SendQueued(socketId, to, 1, data, size);
  return r > kHeader ? r - kHeader : r >= 0 ? -4 : r;
}

int32_t RELY_SendReliable(int32_t socketId, const char* host, int32_t port, int32_t bufferId, int32_t size) {
  IBuffer* b = Buffer_Get(bufferId);
  if (b == nullptr) return -1;
  return RELY_SendReliableBytes(socketId, host, port, b->data, std::clamp(size, 0, std::max(b->capacity, 0)));
}

int32_t RELY_SendUnreliable(int32_t socketId, const char* host, int32_t port, int32_t bufferId) {
  IBuffer* b = Buffer_Get(bufferId);
  netos::Address to{};
  if (b == nullptr || Network_SocketOf(socketId) == nullptr) return -1;
  if (!Destination(host, port, &to)) return -2;
  std::vector<uint8_t> frame(8 + size_t(std::max(b->usedSize, 0)));
  WriteHeader(frame.data(), 0, 0);
  if (b->usedSize > 0) std::memcpy(frame.data() + 8, b->data, size_t(b->usedSize));
  Seal(frame);
  return SendFrame(socketId, to, frame.data(), int32_t(frame.size()));
}

int32_t RELY_SendAckBuffer(int32_t socketId, const char* host, int32_t port, int32_t bufferId) {
  IBuffer* b = Buffer_Get(bufferId);
  netos::Address to{};
  if (b == nullptr || Network_SocketOf(socketId) == nullptr) return -1;
  if (!Destination(host, port, &to)) return -2;
  return SendQueued(socketId, to, 2, b->data, std::max(b->usedSize, 0));
}

void RELY_SetOption(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  char* end = nullptr;
  const double v = std::strtod(value, &end);
  if (end == value || !std::isfinite(v) || v < 0) return;  // not a number: nothing changes
  if (strcasecmp(key, "resend_time") == 0) {
    if (v <= 30.0) g_ResendTime = float(v);
  } else if (strcasecmp(key, "ack_send_time") == 0) {
    if (v <= 10.0) g_AckSendTime = float(v);
  } else if (strcasecmp(key, "max_resends") == 0) {
    if (v <= 1000) g_RelyMaxResends = int32_t(v);
  } else if (strcasecmp(key, "max_peers") == 0) {
    if (v >= 1 && v <= 65536) g_RelyMaxPeers = int32_t(v);
  } else if (strcasecmp(key, "max_resend_queue") == 0) {
    if (v >= 1 && v <= (1 << 20)) g_RelyMaxResendQueue = int32_t(v);
  }
}

void RELY_ForgetSocket(int32_t socketId) {
  RelyState& s = S();
  for (RELY_Resend* e = s.head; e != nullptr;) {
    RELY_Resend* next = e->next;
    if (e->socketId == socketId) RELY_RemoveResend(e);
    e = next;
  }
  for (RELY_Peer* p = s.firstPeer; p != nullptr;) {
    RELY_Peer* next = p->next;
    if (p->socketId == socketId) RemovePeer(p);
    p = next;
  }
}

RelyStats RELY_Stats() {
  RelyState& s = S();
  RelyStats st;
  st.peers = s.peerCount;
  st.queued = s.queueLength;
  if (s.head != nullptr) st.oldestSend = s.head->firstSendTime;
  for (RELY_Peer* p = s.firstPeer; p != nullptr; p = p->next) st.remembered += p->held;
  return st;
}

void RELY_Reset() {
  RELY_ClearResends();
  RelyState& s = S();
  while (s.firstPeer != nullptr) RemovePeer(s.firstPeer);
  s.byNumber.Clear();
  s.peerCapReported = false;
  g_ResendTime = 3.0f;
  g_AckSendTime = 1.0f;
  g_RelySequence = 1;
  g_RelyMaxResends = kRelyDefaultMaxResends;
  g_RelyMaxPeers = kRelyDefaultMaxPeers;
  g_RelyMaxResendQueue = kRelyDefaultMaxResendQueue;
  g_Clock = DefaultClock;
}
