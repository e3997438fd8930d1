// Fuzzes the server side's frame reading: arbitrary bytes after a completed upgrade, fed in reads
// split where the input says, a server pass for each (the read budget of a pass, the backlog a
// message leaves), through the real stream receive; then passes until nothing is left to read.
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
  bool kept = true;  // false once the server would drop the client
  for (size_t at = 2; kept && at < size && w.Alive(); at += step) {
    const size_t n = std::min(step, size - at);
    if (write(w.peer, data + at, n) != ssize_t(n)) break;
    kept = w.Pass();
    w.Drain();
  }
  for (int pass = 0; kept && pass < 8 && w.Alive() && (w.client->m_bBacklog || w.client->BytesAvailable() > 0);
       ++pass) {
    kept = w.Pass();
    w.Drain();
  }
  g_WebSocketMaxMessageSize = kDefaultWebSocketMaxMessageSize;
  return 0;
}
