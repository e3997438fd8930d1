// WebSocket client connections of ws and wss sockets: the parsed URL and the client interface the
// socket record drives. The platform's own client is the built-in implementation; tests may install
// another through the factory.
//
// Threading: the five operations are called from the thread that holds the network lock; the
// built-in client has no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace net {

// A WebSocket URL: "ws://host[:port][/path]" or "wss://...". Parse throws std::invalid_argument
// with "Invalid WebSocket URL '<text>'" on anything else.
struct WebSocketUrl {
  uint32_t secure = 0;    // 1 for wss
  std::string host;       // as written, never empty
  uint16_t port = 80;     // 80 / 443 when the URL names none
  std::string path = "/";  // everything from the first '/' after host or port, queries included

  static WebSocketUrl Parse(const std::string& text, uint32_t defaultSecure);
  // Leaves out the scheme's default port.
  std::string ToString() const;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // 0 connecting, 1 connected, 2 failed.
  virtual int32_t Poll() = 0;
  // Waits at most timeoutMs for the connection to settle; answers as Poll.
  virtual int32_t WaitForConnection(int32_t timeoutMs) = 0;
  // Queues one message; false when the connection cannot take it.
  virtual bool Send(const uint8_t* data, size_t length, bool isText) = 0;
  // Takes the next complete message (owned by the client until the next call); false when none.
  virtual bool Receive(const uint8_t** data, size_t* length, bool* isText) = 0;
  virtual bool IsClosed() = 0;
};

// Makes a client that starts connecting at once. socketId names the owning socket in messages;
// protocol is the subprotocol text or null.
using WebSocketClientFactory = std::unique_ptr<WebSocketClient> (*)(int32_t socketId, const WebSocketUrl& url,
                                                                     const char* protocol);
// Installs a factory (null: the built-in one). Returns the previous one (null for the built-in).
WebSocketClientFactory Network_SetWebSocketClientFactory(WebSocketClientFactory factory);

}  // namespace net
