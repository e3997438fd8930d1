// Packet framing: the 12-byte header, taking packets out of received bytes, the datagram receive
// and the packet dumps of "-networkdebug".
#include <algorithm>
#include <cstring>
#include <string>

#include "core/debug_output.h"
#include "net/net_internal.h"
#include "net/net_protocol.h"

namespace {

// Builds the value byte by byte, low byte first, so neither the host's byte order nor the
// alignment of p matters: 2C 01 00 00 reads as 300.
uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Pending storage above this is handed back once a packet completes.
constexpr size_t kKeptPendingCapacity = 16u << 20;

}  // namespace

// The caller provides 12 writable bytes at `at`. payloadSize leaves the header out, and the words
// go low byte first, as Word reads them back.
void Network_WriteHeader(uint8_t* at, uint32_t payloadSize) {
  const uint32_t words[3] = {net::kPacketSignature, net::kPacketHeaderSize, payloadSize};
  for (int w = 0; w < 3; ++w)
    for (int b = 0; b < 4; ++b) at[w * 4 + b] = uint8_t(words[w] >> (8 * b));
}

// Replaces the pending bytes with this range, which may itself lie inside m_Pending; the regions
// can then overlap, hence memmove. With no memory the pending bytes are forgotten and the answer
// is false.
bool rkSocket::KeepPending(const uint8_t* begin, size_t length) {
  if (m_Pending.Holds(begin)) {
    // Already pending (the leftover of a packet, or an incomplete packet still at the front).
    if (begin != m_Pending.data) std::memmove(m_Pending.data, begin, length);
  } else {
    // begin lies outside the pending block on this branch, so growing the block cannot pull the
    // source away.
    if (!m_Pending.Reserve(length)) {
      m_PendingCount = 0;
      return false;
    }
    if (length) std::memcpy(m_Pending.data, begin, length);
  }
  m_PendingCount = int32_t(length);
  return true;
}

// data must not point into m_Pending, since the block may grow before the copy. A failure also
// drops what was pending before, because the new bytes would leave a gap behind it.
bool rkSocket::AppendPending(const uint8_t* data, size_t length) {
  const size_t need = size_t(m_PendingCount) + length;
  if (!m_Pending.Reserve(need)) {
    m_PendingCount = 0;
    return false;
  }
  if (length) std::memcpy(m_Pending.data + m_PendingCount, data, length);
  m_PendingCount = int32_t(need);
  return true;
}

// Takes one packet from the front of the range. True sets payload and size and moves begin past
// the packet, so a caller can go on with the rest; false leaves begin and end as they were. The
// pointers may lead into m_Pending and hold only until it next changes. With a payload of 10 and
// 18 bytes received, 22 are needed, so the 18 are kept; 4 more complete the packet.
bool UnpackLCS(rkSocket* s, const uint8_t** begin, const uint8_t** end, const uint8_t** payload, uint32_t* size) {
  const uint8_t* b = *begin;
  const uint8_t* e = *end;
  if (s->m_PendingCount > 0) {
    if (!s->AppendPending(b, size_t(e - b))) return false;
    b = s->m_Pending.data;
    e = b + s->m_PendingCount;
    // The range now stands for these bytes. Were the count left, the next call on the rest would
    // append the pending block to itself.
    s->m_PendingCount = 0;
  }
  const size_t len = size_t(e - b);
  auto take = [&](const uint8_t* p, uint32_t n, const uint8_t* next) {
    *payload = p;
    *size = n;
    *begin = next;
    *end = e;
    return true;
  };
  if (s->m_pServer != nullptr && s->m_State == kClientAwaitUpgrade) return take(b, uint32_t(len), e);
  if (s->m_pServer != nullptr && s->m_State == kClientAwaitReply) {
    if (len < net::kReplySize) {
      s->KeepPending(b, len);
      return false;
    }
    // Bytes behind the reply stay in the range for the next call.
    return take(b, net::kReplySize, b + net::kReplySize);
  }
  const bool stream = Network_IsStreamKind(s->m_Kind);
  if (s->m_bRaw && stream) {
    if (len == 0) return false;
    return take(b, uint32_t(len), e);
  }
  bool malformed = false;
  if (len >= net::kPacketHeaderSize) {
    const uint32_t sig = Word(b), headerSize = Word(b + 4), third = Word(b + 8);
    if (sig == net::kPacketSignature && headerSize == net::kPacketHeaderSize) {
      // The limit is checked before any room is reserved for the announced size. The test below
      // takes the header off len, which is at least 12 here, so it cannot wrap.
      if (third > g_NetworkMaxPacketSize) {
        malformed = true;
      } else if (len - net::kPacketHeaderSize >= third) {
        return take(b + net::kPacketHeaderSize, third, b + net::kPacketHeaderSize + third);
      } else if (stream) {
        // The whole packet is coming: make room for it once (a failure shows on the next append).
        if (!s->m_Pending.Holds(b)) (void)s->m_Pending.Reserve(net::kPacketHeaderSize + size_t(third));
      }
    } else if (sig == net::kDebuggerSignature && headerSize == net::kDebuggerHeaderSize) {
      // The debugger's own requests are 16 and 20 bytes.
      if (third < 16 || third > g_NetworkMaxPacketSize) {
        malformed = true;
      } else if (len >= third) {
        // Here the size word covers the header too, and the header is handed over with the rest:
        // 20 means 20 bytes from the signature on, not 20 bytes behind the header.
        return take(b, third, b + third);
      }
    } else {
      malformed = true;
    }
  }
  // A stream offers no way to find the next packet start after bad bytes, so everything received
  // so far goes.
  if (malformed && stream) {
    CORE_DEBUG("WARNING: Discarding malformed data on socket %d - are you mixing raw/non-raw network APIs?\n", s->m_Id);
    s->m_PendingCount = 0;
    if (s->m_Pending.capacity > kKeptPendingCapacity) s->m_Pending.Release();
    return false;
  }
  // Nothing more follows in a datagram, so one that is short, incomplete or without a known header
  // is delivered whole, from its first byte.
  if (Network_IsDatagramKind(s->m_Kind)) return take(b, uint32_t(len), e);
  if (!s->KeepPending(b, len)) CORE_DEBUG("Socket(%d): out of memory for an incomplete packet, dropped\n", s->m_Id);
  return false;
}

// Prints 16 bytes a row: offset, hex values, then the characters, with a dot for all but ASCII
// letters and digits. The bytes 48 69 0A end in "H i .".
void Network_HexDump(const uint8_t* data, int32_t size) {
  std::string line;
  for (int32_t at = 0; at < size; at += 16) {
    const int32_t n = std::min<int32_t>(16, size - at);
    char piece[16];
    std::snprintf(piece, sizeof(piece), "%08x :: ", unsigned(at));
    line = piece;
    for (int32_t i = 0; i < n; ++i) {
      std::snprintf(piece, sizeof(piece), " %02x", data[at + i]);
      line += piece;
    }
    line += '\t';
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char c = data[at + i];
      const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      line += ' ';
      line += plain ? char(c) : '.';
    }
    line += '\n';
    CORE_DEBUG("%s", line.c_str());
  }
}

// Posts at most one event per datagram: UnpackLCS runs once, and bytes behind the first packet are
// not looked at.
void rkSocket::ProcessUDP() {
  // A receive buffer of 64 KiB holds any datagram; a smaller one asks each datagram's size first.
  constexpr size_t kAnyDatagram = 65536;
  // A bounded share a frame, so a flood cannot hold the frame.
  for (int count = 0; count < kDatagramsPerPass; ++count) {
    if (m_RecvBuffer.size() < kAnyDatagram) {
      const int64_t next = netos::NextDatagramSize(m_Socket);
      if (next < 0) return;
      if (next > int64_t(m_RecvBuffer.size())) m_RecvBuffer.resize(size_t(next));
    }
    const char* from = nullptr;
    int32_t port = 0;
    int64_t got = ReceiveFrom(m_RecvBuffer.data(), int32_t(m_RecvBuffer.size()), &from, &port);
    if (got < 0) return;  // drained
    if (got > int64_t(m_RecvBuffer.size())) got = int64_t(m_RecvBuffer.size());  // cannot happen over IP
    std::snprintf(m_IP, sizeof(m_IP), "%s", from);
    m_Port = port;
    const uint8_t* b = m_RecvBuffer.data();
    const uint8_t* e = b + got;
    if (m_bReliable) {
      // Null means there is nothing to deliver, yet the datagram still counts towards the pass.
      // The end pointer is not adjusted, so the result has to point into the same buffer.
      b = RELY_Receive(m_Id, b, int32_t(got), m_IP, port);
      if (b == nullptr) continue;
    }
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    if (UnpackLCS(this, &b, &e, &payload, &size)) PostDataEvent(int32_t(size), payload);
  }
}

int32_t rkSocket::SendPacket(const uint8_t* data, int32_t size) {
  if (g_NetworkDebug) {
    CORE_DEBUG("WRI : ");
    Network_HexDump(data, size);
  }
  // Header and data are joined in one buffer and leave in one SendBytes call: 100 bytes of data go
  // out as 112.
  uint8_t* out = GrowSendBuffer(size + int32_t(net::kPacketHeaderSize));
  Network_WriteHeader(out, uint32_t(size));
  if (size) std::memcpy(out + net::kPacketHeaderSize, data, size_t(size));
  return SendBytes(out, size + int32_t(net::kPacketHeaderSize));
}
