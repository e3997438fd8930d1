// The game's WebSocket client: resolve, a non-blocking connect, TLS for wss (OpenSSL: the peer's
// certificate checked against the default trust store, which honours SSL_CERT_FILE, and against
// the host name), the HTTP upgrade, then masked frames out and whole messages in. There is no
// thread: each call moves the connection on as far as it can without waiting, and only
// WaitForConnection waits, for at most the time it is given.
//
// Messages go to the debug output with the owning socket's id, as the socket layer prints them.
//
// Threading: one thread at a time per client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace wsclient {

struct Target {
  int32_t socketId = 0;  // names the owning socket in messages
  bool secure = false;
  std::string host;
  uint16_t port = 80;
  std::string path = "/";
  bool hasProtocol = false;  // send "Sec-WebSocket-Protocol: " with `protocol`, even when empty
  std::string protocol;
  uint64_t maxMessage = 16u << 20;  // a larger message ends the connection
};

class Client {
 public:
  // Starts connecting at once. Never throws: a failure leaves the client failed.
  explicit Client(Target target);
  ~Client();  // drops the connection; no close frame is sent
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // 0 connecting, 1 connected, 2 failed.
  int32_t Poll();
  // Waits at most timeoutMs (negative: no limit, 0: one look) for the connection to settle;
  // answers as Poll. Once connected, waits (as long) for bytes to arrive instead of returning at
  // once, so callers that wait for the peer between reads do not spin.
  int32_t WaitForConnection(int32_t timeoutMs);
  // Frames and sends (or queues behind earlier bytes) one message; false before the connection,
  // after the peer closed, or when the connection broke.
  bool Send(const uint8_t* data, size_t length, bool isText);
  // Takes the next whole message; it stays valid until the next call. False when none is complete.
  bool Receive(const uint8_t** data, size_t* length, bool* isText);
  // The peer closed (or broke) the connection.
  bool IsClosed() const;

  // Tests and fuzzing: a client over a connected stream socket it takes over, either about to send
  // its upgrade request or with the upgrade done.
  static std::unique_ptr<Client> AdoptForTest(Target target, int connectedFd, bool upgraded);

 private:
  Client() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wsclient
