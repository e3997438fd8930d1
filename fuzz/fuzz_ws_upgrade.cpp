// Fuzzes the server's WebSocket upgrade check with arbitrary request bytes, complete or cut off.
#include <cstdint>

#include "ws_server_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  WsServerClient w;
  const bool complete = (data[0] & 1) != 0;
  w.server.ProcessWebSocketHandshake(w.client, data + 1, int32_t(size - 1), complete);
  w.Drain();
  return 0;
}
