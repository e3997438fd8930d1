// Packet framing over outside bytes: the first byte picks the socket (non-raw stream, datagram, raw
// stream, a server's client awaiting the handshake reply or the WebSocket upgrade) and a small cap,
// the second the piece size the rest arrives in. Every payload must lie inside the bytes given or
// the socket's pending bytes; nothing may be held beyond the cap.
#include <cstdint>
#include <cstdlib>

#include "core/debug_output.h"
#include "net/net_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    Output_SetSink([](OutputChannel, const char*) {});
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t piece = size_t(data[1]) + 1;
  data += 2;
  size -= 2;
  static int dummyServer;
  const int kind = mode % 5;
  rkSocket s(kind == 1 ? eSocketType_udp : eSocketType_tcp);
  s.m_bRaw = kind == 2 || (mode & 0x80);
  if (kind == 3 || kind == 4) {
    s.m_pServer = reinterpret_cast<rkServer*>(&dummyServer);
    s.m_State = kind == 3 ? kClientAwaitReply : kClientAwaitUpgrade;
  }
  g_NetworkMaxPacketSize = (mode & 0x40) ? 64 : kDefaultMaxPacketSize;
  const bool datagram = kind == 1;
  uint32_t sum = 0;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    const uint8_t* b = data + at;
    const uint8_t* e = b + n;
    const uint8_t* payload = nullptr;
    uint32_t got = 0;
    for (int guard = 0; guard < 100000 && UnpackLCS(&s, &b, &e, &payload, &got); ++guard) {
      for (uint32_t i = 0; i < got; ++i) sum += payload[i];  // inside what it points into
      if (!datagram && !s.m_bRaw && s.m_pServer == nullptr && got > g_NetworkMaxPacketSize) std::abort();
      if (datagram || b >= e) break;
    }
    if (uint32_t(s.m_PendingCount) > g_NetworkMaxPacketSize + 64 + piece) std::abort();
  }
  g_NetworkMaxPacketSize = kDefaultMaxPacketSize;
  return int(sum & 0);
}
