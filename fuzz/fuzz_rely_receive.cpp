// Reliable-UDP receive over outside datagrams from a handful of senders, or from thousands of
// spoofed ones, with every send failing as if the socket were full. Records: sender (1 byte: the
// top bit picks a spoofed source numbered by the next byte too), clock step in 50 ms units
// (1 byte), length (1 byte), the datagram. Whatever arrives, the peers, the resend queue and the
// remembered numbers stay within their caps, and a payload lies inside its datagram.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/debug_output.h"
#include "net/net.h"
#include "net/net_internal.h"

namespace {

int64_t g_Now = 0;
int64_t Clock() { return g_Now; }

int32_t g_Socket = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    Output_SetSink([](OutputChannel, const char*) {});
    g_Socket = AllocSocket();
    auto* s = new rkSocket(eSocketType_udp);
    s->m_Id = g_Socket;
    s->Create();
    SocketTable_Slot(g_Socket)->socket = s;
    s->m_bReliable = true;
    return true;
  }();
  (void)once;
  RELY_Reset();
  RELY_SetClock(Clock);
  RELY_SetOption("max_peers", "64");
  RELY_SetOption("max_resend_queue", "256");
  netos::FailNextSends(INT_MAX, EAGAIN);
  g_Now = 1'000'000;
  size_t at = 0;
  uint32_t sum = 0;
  for (int records = 0; records < 20000 && at + 3 <= size; ++records) {
    const uint8_t who = data[at], step = data[at + 1], length = data[at + 2];
    at += 3;
    const size_t n = std::min<size_t>(length, size - at);
    char host[32];
    int32_t port;
    if (who & 0x80) {
      // Spoofed: one of 32768 sources.
      const unsigned id = unsigned(who & 0x7F) << 8 | unsigned(records & 0xFF);
      std::snprintf(host, sizeof(host), "10.%u.%u.1", id >> 8, id & 0xFF);
      port = 1000 + int32_t(id);
    } else {
      std::snprintf(host, sizeof(host), "127.0.0.%u", unsigned(who % 4) + 1);
      port = 5000 + (who >> 2) % 4;
    }
    const uint8_t* payload = RELY_Receive(g_Socket, data + at, int32_t(n), host, port);
    if (payload != nullptr) {
      if (payload < data + at || payload > data + at + n) std::abort();
      for (const uint8_t* p = payload; p < data + at + n; ++p) sum += *p;
    }
    at += n;
    g_Now += int64_t(step) * 50'000;
    RELY_Update();
    const RelyStats st = RELY_Stats();
    if (st.peers > g_RelyMaxPeers || st.queued > g_RelyMaxResendQueue) std::abort();
    if (st.remembered > int64_t(st.peers) * 65536) std::abort();
  }
  netos::FailNextSends(0, 0);
  RELY_Reset();
  return int(sum & 0);
}
