// The stream receive of every stream socket, WebSocket frames of a server's clients, and the
// WebSocket upgrade of a server's clients.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/debug_output.h"
#include "core/hashes.h"
#include "core/text_utils.h"
#include "net/net_internal.h"
#include "net/net_protocol.h"
#include "net/ws_frame.h"

namespace {

// kMessage lets the caller ask again. UnpackFrames turns both kNone and kAbandon into Fed::kMore,
// so an abandoned buffer loses its remaining bytes while the socket stays; kTooLarge alone becomes
// Fed::kLost.
enum class FrameRead { kMessage, kNone, kAbandon, kTooLarge };

// Keeps [from, end) at the start of the socket's pending frame bytes.
void KeepFrames(rkSocket* s, const uint8_t* from, const uint8_t* end) {
  const size_t n = size_t(end - from);
  std::vector<uint8_t>& p = s->m_FramePending;
  // The range may lie inside the pending buffer itself, because Take points its range there after
  // joining old and new bytes. Such bytes overlap their target and need memmove, and the vector
  // must not be resized first, since that could free the storage `from` points into.
  if (!p.empty() && from >= p.data() && from <= p.data() + p.size()) {
    std::memmove(p.data(), from, n);
  } else {
    if (p.size() < n) p.resize(n);
    std::memcpy(p.data(), from, n);
  }
  // The vector's size is only its largest extent so far; this count says how many bytes are valid.
  // With a 500-byte vector and 20 kept bytes, the other 480 are stale.
  s->m_FramePendingCount = int32_t(n);
}

// Echoes the ping's payload, which must already be unmasked. The upper four bits of the first byte
// are kept and the opcode is replaced, so 0x89 becomes 0x8A. Ten bytes are the longest header
// without a mask key: two fixed bytes and an eight-byte length.
void SendPong(rkSocket* s, const wsframe::Header& h, const uint8_t* payload) {
  std::vector<uint8_t> out(10 + size_t(h.payloadLength));
  const size_t head = wsframe::WriteHeader(out.data(), uint8_t((h.first & 0xF0) | wsframe::kPong), h.payloadLength);
  std::memcpy(out.data() + head, payload, size_t(h.payloadLength));
  s->SendBytes(out.data(), int32_t(head + h.payloadLength));
}

// The next complete message between *cursor and end (see rkSocket::ProcessStream).
FrameRead ReadWebSocketMessage(rkSocket* s, uint8_t** cursor, uint8_t* end, const uint8_t** message, size_t* length,
                               bool* isText) {
  // Outside the framed state the whole range counts as one message; the next call then finds the
  // cursor at the end and answers kNone.
  if (s->m_Kind != eSocketType_ws || s->m_State == kClientAwaitUpgrade) {
    if (*cursor == end) return FrameRead::kNone;
    *message = *cursor;
    *length = size_t(end - *cursor);
    *isText = s->m_bTextMessage;
    *cursor = end;
    return FrameRead::kMessage;
  }
  // Control frames and unfinished fragments are dealt with inside this loop, so one call may use
  // up several frames before it has a message to return.
  for (;;) {
    uint8_t* at = *cursor;
    const size_t left = size_t(end - at);
    if (left == 0) return FrameRead::kNone;
    // The opcode sits in the first byte, so a close or an unknown opcode is acted on even while
    // the rest of the header is still missing.
    const uint8_t opcode = at[0] & 0x0F;
    wsframe::Header h;
    const bool haveHeader = wsframe::ReadHeader(at, left, &h);
    if (opcode == wsframe::kClose) {
      if (haveHeader && h.payloadLength >= 2 && left - h.headerLength >= h.payloadLength) {
        // The status code is big-endian: 0x03 0xE8 gives 3 << 8 | 232 = 1000. Only this copy is
        // unmasked; the received bytes stay as they came.
        uint8_t code[2] = {at[h.headerLength], at[h.headerLength + 1]};
        if (h.masked) wsframe::Unmask(code, 2, h.key);
        CORE_DEBUG("Socket(%d): Connection closed, error code %d.\n", s->m_Id, int(code[0]) << 8 | code[1]);
      } else {
        CORE_DEBUG("Socket(%d): Connection closed, no error.\n", s->m_Id);
      }
      s->m_FramePendingCount = 0;
      return FrameRead::kAbandon;
    }
    // Continuation, text and binary are the values up to kBinary, and close was handled above, so
    // 3 to 7 and 0xB to 0xF end up here.
    if (opcode > wsframe::kBinary && opcode != wsframe::kPing && opcode != wsframe::kPong) {
      CORE_DEBUG("Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", s->m_Id, int(opcode),
                 unsigned(at[0]), int32_t(std::min<size_t>(left, INT32_MAX)));
      s->m_FramePendingCount = 0;
      return FrameRead::kAbandon;
    }
    const uint64_t limit = g_WebSocketMaxMessageSize;
    if (haveHeader) {
      // A continuation is measured together with what its message has gathered, any other frame
      // alone. With a limit of 1000 and 700 gathered, a continuation of 400 makes 1100 and is
      // refused before its payload has arrived. Testing the length alone first keeps the sum from
      // wrapping.
      const uint64_t gathered = opcode == wsframe::kContinuation ? uint64_t(s->m_MessageCount) : 0;
      if (h.payloadLength > limit || gathered + h.payloadLength > limit) {
        CORE_DEBUG("Socket(%d): WebSocket message over %u bytes, dropping the connection\n", s->m_Id,
                   unsigned(limit));
        return FrameRead::kTooLarge;
      }
    }
    // Compared without wrap-around: the length is capped above.
    if (!haveHeader || left - h.headerLength < h.payloadLength) {
      // Kept from the first header byte, because the header is parsed anew when more bytes have
      // come. Nothing of the frame has been unmasked at this point, so the second attempt starts
      // from the bytes as received.
      KeepFrames(s, at, end);
      return FrameRead::kNone;
    }
    uint8_t* payload = at + h.headerLength;
    const size_t n = size_t(h.payloadLength);
    // Unmasking happens in place and must happen once per frame: a second XOR with the same key
    // would bring the masked bytes back.
    if (h.masked) wsframe::Unmask(payload, n, h.key);
    *cursor = payload + n;
    switch (opcode) {
      case wsframe::kText:
      case wsframe::kBinary:
        // Stored on the socket because continuation frames carry no type of their own; the message
        // takes the type of its first frame.
        s->m_bTextMessage = opcode == wsframe::kText;
        if (h.fin) {
          // A message in one frame is handed out where it lies in the caller's range, without a
          // copy, so it has to be used before that memory is written again.
          s->m_MessageCount = 0;
          *message = payload;
          *length = n;
          *isText = s->m_bTextMessage;
          return FrameRead::kMessage;
        }
        if (s->m_Message.size() < n) s->m_Message.resize(n);
        // An empty frame has nothing to copy (and the buffer may have no storage yet).
        if (n != 0) std::memcpy(s->m_Message.data(), payload, n);
        s->m_MessageCount = int32_t(n);
        break;
      case wsframe::kContinuation: {
        const size_t have = size_t(s->m_MessageCount);
        // Appends at m_MessageCount, not at the vector's size, which only grows. Fragments of 5
        // and 3 bytes give have = 5, n = 3 and a message of 8 bytes.
        if (s->m_Message.size() < have + n) s->m_Message.resize(have + n);
        if (n != 0) std::memcpy(s->m_Message.data() + have, payload, n);
        s->m_MessageCount = int32_t(have + n);
        if (h.fin) {
          *message = s->m_Message.data();
          *length = have + n;
          *isText = s->m_bTextMessage;
          // Resetting the count leaves the bytes alone, so the pointer just handed out stays good
          // until another fragmented message starts.
          s->m_MessageCount = 0;
          return FrameRead::kMessage;
        }
        break;
      }
      case wsframe::kPing:
        // m_MessageCount is not touched here, so a ping may arrive between two fragments without
        // disturbing the message being gathered.
        SendPong(s, h, payload);
        break;
      default:  // pong
        break;
    }
  }
}

// Hands one packet on; false when the server dropped the socket.
bool HandOn(rkSocket* s, rkServer* server, const uint8_t* data, uint32_t size, const int32_t* messageType) {
  // With a server, the answer of ProcessData tells whether the socket record still exists. Without
  // one the packet becomes a data event and the socket stays.
  if (server != nullptr) return server->ProcessData(s, data, int32_t(size), messageType);
  s->PostDataEvent(int32_t(size), data, messageType);
  return true;
}

// True when a server's pass has posted its share of data events (debugger links are never held).
bool OutOfEvents(const rkSocket* s, const rkServer* server) {
  // The count is kept on the server, so its clients draw on one common share of events.
  return server != nullptr && !s->m_bDebuggerLink && server->m_EventsThisPass >= kServerEventsPerPass;
}

// What became of a socket that was handed received bytes: it takes more (unless its backlog is
// marked or the pass is out of events), the server dropped it (the record is gone), or it is to
// be lost (a WebSocket frame too large).
enum class Fed { kMore, kGone, kLost };

// Cuts packets out of one message. A server's pass that ran out of events keeps the rest pending
// and marks the client's backlog.
Fed Unpack(rkSocket* s, rkServer* server, const uint8_t* b, const uint8_t* e, const int32_t* messageType) {
  const uint8_t* payload = nullptr;
  uint32_t size = 0;
  // b and e are passed by address: after each call they bound what is still uncut, which the check
  // below and KeepPending rely on.
  while (UnpackLCS(s, &b, &e, &payload, &size)) {
    // The record may no longer exist, so nothing may touch s from here on; the callers pass kGone
    // up for the same reason.
    if (!HandOn(s, server, payload, size, messageType)) return Fed::kGone;
    // Tested after a packet has been handed on, so a call that finds a complete packet makes
    // progress even if the pass was already out of events. With nothing left over, no backlog is
    // marked.
    if (b != e && OutOfEvents(s, server)) {
      if (!s->KeepPending(b, size_t(e - b))) {
        CORE_DEBUG("Socket(%d): out of memory for waiting packets, dropped\n", s->m_Id);
        return Fed::kMore;
      }
      s->m_bBacklog = true;
      // ServeBacklog hands these packets on when their frame is no longer at hand, so the type is
      // remembered here: 1 binary, 2 text, 0 for bytes that had no message type.
      s->m_BacklogType = messageType != nullptr ? *messageType : 0;
      return Fed::kMore;
    }
  }
  return Fed::kMore;
}

// Hands on the messages of whole WebSocket frames in [cursor, end). An incomplete frame is kept
// for the next read; a server's pass that ran out of events keeps the frames after the last
// message for the backlog's pass.
Fed UnpackFrames(rkSocket* s, rkServer* server, uint8_t* cursor, uint8_t* end) {
  for (;;) {
    const uint8_t* message = nullptr;
    size_t length = 0;
    bool isText = false;
    const FrameRead r = ReadWebSocketMessage(s, &cursor, end, &message, &length, &isText);
    if (r == FrameRead::kTooLarge) return Fed::kLost;
    if (r != FrameRead::kMessage) return Fed::kMore;
    // Passed by pointer, so that null can stand for bytes that came without WebSocket framing.
    const int32_t type = isText ? 2 : 1;
    if (Unpack(s, server, message, message + length, &type) == Fed::kGone) return Fed::kGone;
    // A backlog marked by Unpack stops the frames too: packets of a later message must not
    // overtake those still pending from this one.
    if (cursor != end && (s->m_bBacklog || OutOfEvents(s, server))) {
      KeepFrames(s, cursor, end);
      s->m_bBacklog = true;
      // With no packet bytes pending, the backlog consists of frames alone, and those bring their
      // own type. A type left from an earlier backlog is cleared.
      if (s->m_PendingCount == 0) s->m_BacklogType = 0;
      return Fed::kMore;
    }
  }
}

// Returns the position just past the empty line, or null while it has not arrived. In "A\r\n\r\nB"
// that is offset 5, the B.
const uint8_t* FindHeaderEnd(const uint8_t* b, size_t n) {
  static const uint8_t kEnd[4] = {'\r', '\n', '\r', '\n'};
  const uint8_t* p = std::search(b, b + n, kEnd, kEnd + 4);
  return p == b + n ? nullptr : p + 4;
}

// Hands on the bytes of one read, [data, end) in the socket's receive buffer.
Fed Take(rkSocket* s, rkServer* server, uint8_t* data, uint8_t* end) {
  const size_t got = size_t(end - data);
  if (server != nullptr && s->m_State == kClientAwaitUpgrade && s->m_Kind == eSocketType_ws) {
    // Hold the request until its empty line: it may come in pieces.
    std::vector<uint8_t>& held = s->m_FramePending;
    const size_t have = size_t(s->m_FramePendingCount);
    if (held.size() < have + got) held.resize(have + got);
    std::memcpy(held.data() + have, data, got);
    s->m_FramePendingCount = int32_t(have + got);
    const uint8_t* b = held.data();
    // Searches all held bytes each time, since the four end bytes may be split between two reads.
    const uint8_t* stop = FindHeaderEnd(b, size_t(s->m_FramePendingCount));
    if (stop == nullptr) {
      // Beyond the size limit the handshake runs with complete = false. That path logs what is
      // wrong and ends in a drop whatever the headers say.
      if (size_t(s->m_FramePendingCount) <= kMaxUpgradeRequest) return Fed::kMore;
      return server->ProcessWebSocketHandshake(s, b, s->m_FramePendingCount, false) ? Fed::kMore : Fed::kGone;
    }
    const size_t request = size_t(stop - b);
    // The request is copied out before the bytes behind it are shifted over its place. The shift
    // and the new count also have to come before the handshake, because after a false answer s
    // must not be touched.
    std::vector<uint8_t> copy(b, stop);
    const size_t rest = size_t(s->m_FramePendingCount) - request;
    std::memmove(held.data(), held.data() + request, rest);
    s->m_FramePendingCount = int32_t(rest);
    if (!server->ProcessWebSocketHandshake(s, copy.data(), int32_t(copy.size()), true)) return Fed::kGone;
    if (s->m_FramePendingCount == 0) return Fed::kMore;
    // Frames sent right behind the request.
    data = nullptr;
    // The new range is empty because the bytes behind the request are already held in
    // m_FramePending; the join below picks them up with add = 0.
    end = nullptr;
  }

  if (server == nullptr || s->m_Kind != eSocketType_ws || s->m_State == kClientAwaitUpgrade)
    return Unpack(s, server, data, end, nullptr);
  // A frame has to lie in one piece to be parsed, so the new bytes are appended to those kept from
  // earlier reads.
  if (s->m_FramePendingCount != 0) {
    std::vector<uint8_t>& held = s->m_FramePending;
    const size_t have = size_t(s->m_FramePendingCount);
    const size_t add = size_t(end - data);
    if (held.size() < have + add) held.resize(have + add);
    if (add) std::memcpy(held.data() + have, data, add);
    data = held.data();
    end = data + have + add;
    // The range now stands for these bytes. UnpackFrames puts back what it cannot use, moving it
    // within this same buffer.
    s->m_FramePendingCount = 0;
  }
  return UnpackFrames(s, server, data, end);
}

}  // namespace

// False covers nothing to read, no handle or client, a first receive that gave nothing, and a
// frame over the limit. True with a server does not promise that the record still exists, because
// a dropped client is also answered with true.
bool rkSocket::ProcessStream(rkServer* server) {
  if (Network_IsWebSocketKind(m_Kind) && m_pServer == nullptr) {
    if (!m_pClient) return false;
    bool any = false;
    const uint8_t* msg = nullptr;
    size_t length = 0;
    bool isText = false;
    while (m_pClient && m_pClient->Receive(&msg, &length, &isText)) {
      any = true;
      const int32_t type = isText ? 2 : 1;
      const uint8_t* b = msg;
      const uint8_t* e = msg + length;
      const uint8_t* payload = nullptr;
      uint32_t size = 0;
      // The client object has already removed the framing, and one packet is taken from each
      // message. A message that yields none is dropped but still counts as something received.
      if (UnpackLCS(this, &b, &e, &payload, &size)) {
        PostDataEvent(int32_t(size), payload, &type);
      } else {
        CORE_DEBUG("Got a WebSocket message, but UnpackLCS() didn't like it, dropping!\n");
      }
    }
    return any;
  }
  if (m_Socket == netos::kNoHandle || m_RecvBuffer.empty()) return false;
  int64_t pending = BytesAvailable();
  if (pending <= 0) return false;
  // These sockets get one receive per call, and no share of a pass's bytes is charged for it.
  if (server == nullptr || m_bDebuggerLink) {
    const int32_t got = ReceiveUpTo(int32_t(std::min<int64_t>(pending, INT32_MAX)));
    if (got <= 0) return false;
    return Take(this, server, m_RecvBuffer.data(), m_RecvBuffer.data() + got) != Fed::kLost;
  }
  // A server's client is read in chunks for its share of the pass's bytes; the rest waits in the
  // system. One that sent more than a chunk is asked again for what came while it was read.
  int64_t allowed = std::min(server->m_ReadShare, server->m_ReadLeft);
  int64_t read = 0;
  while (pending > 0 && allowed > 0) {
    // The smallest of what waits, what this client may still take and one chunk: with 50000
    // pending and 3000 allowed, at most 3000 bytes are asked for.
    const int32_t got = ReceiveUpTo(int32_t(std::min<int64_t>({pending, allowed, kServerReadChunk})));
    if (got <= 0) return read > 0;
    // Charged to the server as well as to the client's share, so clients served later in the pass
    // find less in m_ReadLeft.
    server->m_ReadLeft -= got;
    allowed -= got;
    read += got;
    pending -= got;
    const Fed fed = Take(this, server, m_RecvBuffer.data(), m_RecvBuffer.data() + got);
    if (fed == Fed::kGone) return true;  // the record is gone
    if (fed == Fed::kLost) return false;
    // Reading on would only add to bytes that already wait for a later pass.
    if (m_bBacklog || OutOfEvents(this, server)) break;
    if (pending <= 0 && read >= kServerReadChunk) pending = BytesAvailable();
  }
  return true;
}

// Takes up what Unpack and UnpackFrames left behind, pending packets first and then the frames
// that followed them, which keeps the order of arrival. The mark is cleared at the start, so
// finding it set afterwards means the pass ran out again. False is returned only for a frame over
// the limit.
bool rkSocket::ServeBacklog(rkServer* server) {
  m_bBacklog = false;
  if (m_PendingCount > 0) {
    const int32_t type = m_BacklogType;
    // The null range adds no new bytes; packets are cut from what the socket holds as pending.
    if (Unpack(this, server, nullptr, nullptr, type != 0 ? &type : nullptr) == Fed::kGone) return true;
    if (m_bBacklog) return true;
  }
  if (m_Kind != eSocketType_ws || m_State == kClientAwaitUpgrade || m_FramePendingCount == 0) return true;
  // The frames left behind a message: read as if they had just come.
  std::vector<uint8_t> frames(m_FramePending.begin(), m_FramePending.begin() + m_FramePendingCount);
  // The frames were copied out and the count is cleared because UnpackFrames may write its
  // remainder into m_FramePending again.
  m_FramePendingCount = 0;
  return UnpackFrames(this, server, frames.data(), frames.data() + frames.size()) != Fed::kLost;
}

void rkSocket_ProcessStream(rkSocket* socket) { socket->ProcessStream(socket->m_pServer); }

// Either way *capacity receives the size the whole frame needs, so a caller can grow its buffer
// and call again. On false, nothing has been written to out. Five text bytes need a two-byte
// header, so 7 is reported.
bool WebSocket_EncodeFrame(uint8_t* out, size_t* capacity, const uint8_t* payload, size_t length, bool isText) {
  const size_t needed = wsframe::HeaderLengthFor(length) + length;
  if (needed > *capacity) {
    *capacity = needed;
    return false;
  }
  const size_t head = wsframe::WriteHeader(out, isText ? 0x81 : 0x82, length);
  if (length) std::memcpy(out + head, payload, length);
  *capacity = needed;
  return true;
}

// The result is the caller's size, not the framed length, or -1 on failure. A socket with a server
// is framed here, while a client connection leaves framing and masking to m_pClient.
int32_t rkSocket::SendWebSocket(const uint8_t* data, int32_t size, bool withHeader, bool isText) {
  if (m_pServer == nullptr && !m_pClient) return -1;
  if (size < 0) return -1;
  std::vector<uint8_t> framed;
  const uint8_t* msg = data;
  size_t length = size_t(size);
  if (withHeader) {
    // The packet header becomes part of the WebSocket payload, in front of the data, so it is
    // counted in the frame's length.
    framed.resize(net::kPacketHeaderSize + length);
    Network_WriteHeader(framed.data(), uint32_t(size));
    if (length) std::memcpy(framed.data() + net::kPacketHeaderSize, data, length);
    msg = framed.data();
    length = framed.size();
  }
  if (m_pServer == nullptr) return m_pClient->Send(msg, length, isText) ? size : -1;
  size_t capacity = m_SendBuffer.size();
  // The first try uses the buffer as it is. If the frame does not fit, capacity comes back as the
  // needed size, so the second try has exactly enough room.
  if (!WebSocket_EncodeFrame(m_SendBuffer.data(), &capacity, msg, length, isText)) {
    m_SendBuffer.resize(capacity);
    WebSocket_EncodeFrame(m_SendBuffer.data(), &capacity, msg, length, isText);
  }
  if (capacity > size_t(INT32_MAX)) return -1;
  // A partial send counts as a failure, since the peer would be left with a cut frame.
  return SendBytes(m_SendBuffer.data(), int32_t(capacity)) == int32_t(capacity) ? size : -1;
}

// ---- the upgrade request

namespace {

void HandshakeFailed(const rkSocket* s, const char* reason) {
  CORE_DEBUG("Socket(%d): WS handshake failed (%s).\n", s->m_Id, reason);
}

}  // namespace

// Scans the header lines where they lie, without splitting them into strings first. On false the
// client has been given to Drop and must not be used again.
bool rkServer::ProcessWebSocketHandshake(rkSocket* client, const uint8_t* data, int32_t size, bool complete) {
  const size_t n = size_t(std::max(size, 0));
  auto drop = [&] {
    Drop(client);
    return false;
  };
  if (n < 4 || std::memcmp(data, "GET", 3) != 0) {
    HandshakeFailed(client, "first packet isn't a HTTP request");
    std::string dump = "Request data:";
    char piece[8];
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = data[i];
      std::snprintf(piece, sizeof(piece), c >= 0x20 && c <= 0x7F ? " %c" : " %02x", c);
      dump += piece;
    }
    dump += "\n";
    CORE_DEBUG("%s", dump.c_str());
    return drop();
  }
  bool haveUpgrade = false, haveConnection = false, haveKey = false;
  const uint8_t* key = nullptr;
  size_t keyLength = 0;
  size_t lineStart = 0;
  size_t colon = SIZE_MAX;
  bool scanned = true;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    // Only the first colon of a line separates name and value; later ones, as in "Host: a:80",
    // belong to the value.
    if (c == ':' && colon == SIZE_MAX) {
      colon = i;
      continue;
    }
    if (c != '\r' && c != '\n') continue;
    if (colon != SIZE_MAX) {
      const char* name = reinterpret_cast<const char*>(data + lineStart);
      const size_t nameLength = colon - lineStart;
      // Skips the colon and one character after it, but not past the line's end. In "Upgrade:
      // websocket" the colon is at 7 and the value starts at 9; a bare "Upgrade:" gives min(9, 8)
      // = 8 and an empty value.
      const size_t valueStart = std::min(colon + 2, i);
      const char* value = reinterpret_cast<const char*>(data + valueStart);
      const size_t valueLength = i - valueStart;
      auto is = [&](const char* want) { return nameLength == std::strlen(want) && std::memcmp(name, want, nameLength) == 0; };
      const char* failure = nullptr;
      if (is("Upgrade")) {
        haveUpgrade = true;
        if (valueLength < 9 || std::memcmp(value, "websocket", 9) != 0) failure = "'Upgrade' is not 'websocket'";
      } else if (is("Connection")) {
        haveConnection = true;
        const std::string v(value, valueLength);
        if (v.find("Upgrade") == std::string::npos) failure = "'Connection' does not contain 'Upgrade'";
      } else if (is("Sec-WebSocket-Key")) {
        haveKey = true;
        // Points into the request, so data has to stay unchanged until AcceptKey has used it
        // below.
        key = reinterpret_cast<const uint8_t*>(value);
        keyLength = valueLength;
      }
      if (failure != nullptr) {
        HandshakeFailed(client, failure);
        // A bad line in the middle drops the client at once. If it ends with the last byte, the
        // scan stops and the missing-header checks still log before the drop.
        if (i + 1 != n) return drop();
        scanned = false;
        break;
      }
    }
    // CR LF counts as one line end; a lone CR or LF ends a line as well.
    if (c == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;
    lineStart = i + 1;
    colon = SIZE_MAX;
  }
  if (!haveKey) HandshakeFailed(client, "'Sec-WebSocket-Key' was not sent");
  else if (!haveConnection) HandshakeFailed(client, "'Connection' was not sent");
  else if (!haveUpgrade) HandshakeFailed(client, "'Upgrade' was not sent");
  if (!scanned || !haveKey || !haveConnection || !haveUpgrade) return drop();
  if (!complete) {
    // Cut off by the size limit or the time-out before its empty line.
    HandshakeFailed(client, "request incomplete");
    return drop();
  }
  const std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: " + wsframe::AcceptKey(key, keyLength) + "\r\n\r\n";
  client->SendBytes(reinterpret_cast<const uint8_t*>(response.data()), int32_t(response.size()));
  CORE_DEBUG("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_Id);
  // A raw server's client is connected at once and announced by an event. Otherwise the greeting
  // goes out as a binary message without packet header, its terminating zero included, and the
  // client still owes a reply.
  if (m_bRaw) {
    client->m_State = kClientConnected;
    Network_PostConnectEvent(m_SocketId, client->m_Id, client->m_Port, client->m_OtherPort, client->m_IP, true);
  } else {
    client->m_State = kClientAwaitReply;
    if (client->SendWebSocket(reinterpret_cast<const uint8_t*>(m_Greeting.c_str()), int32_t(m_Greeting.size() + 1),
                              false, false) < 0) {
      CORE_DEBUG("send error");
      return drop();
    }
  }
  return true;
}
