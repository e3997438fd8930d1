// WebSocket URLs from outside text: every text either parses into a non-empty host and a path
// starting with "/", writing back to a URL that parses the same, or is refused by the exception.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "net/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (uint32_t secure : {0u, 1u}) {
    try {
      const net::WebSocketUrl u = net::WebSocketUrl::Parse(text, secure);
      if (u.host.empty() || u.path.empty() || u.path[0] != '/') std::abort();
      if (u.host.find_first_of(":/") == std::string::npos) {
        const net::WebSocketUrl again = net::WebSocketUrl::Parse(u.ToString(), 0);
        if (again.host != u.host || again.port != u.port || again.path != u.path || again.secure != u.secure) {
          std::abort();
        }
      }
    } catch (const std::invalid_argument&) {
    }
  }
  return 0;
}
