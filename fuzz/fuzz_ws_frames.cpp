// Fuzzes the server side's frame reading: arbitrary bytes after a completed upgrade, fed in reads
// split where the input says, through the real stream receive.
#include <cstdint>
#include <cstdlib>

#include "ws_server_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  g_WebSocketMaxMessageSize = 1u << 16;
  WsServerClient w;
  w.client->m_State = data[0] & 1 ? kClientConnected : kClientAwaitReply;
  w.client->m_bRaw = (data[0] & 2) != 0;
  const size_t step = 1 + data[1] % 64;
  for (size_t at = 2; at < size && w.Alive(); at += step) {
    const size_t n = std::min(step, size - at);
    if (write(w.peer, data + at, n) != ssize_t(n)) break;
    if (!w.client->ProcessStream(&w.server)) break;
    w.Drain();
  }
  g_WebSocketMaxMessageSize = kDefaultWebSocketMaxMessageSize;
  return 0;
}
