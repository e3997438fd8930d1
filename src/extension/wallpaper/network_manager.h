// The live wallpaper's link to its companion: one TCP connection to the local machine, frames of
// a little-endian u32 byte count and that many bytes of UTF-8 JSON, both ways.
//
// Process runs once per frame: every ping interval it reconnects a lost link and sends the ping;
// then it reads what the socket holds, takes the complete frames out in order and dispatches
// them. Bytes of an incomplete frame wait for later frames; a frame announcing more than
// kMaxFrame drops the connection (the next ping reconnects). Sends go out whole: what the socket
// does not take at once is queued and flushed first by later calls. Nothing here waits for the
// network, and no send raises SIGPIPE.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NetworkManager {
 public:
  static constexpr int32_t kDefaultPort = 38183;
  static constexpr uint32_t kBufferSize = 65536;
  static constexpr int64_t kPingInterval = 10'000'000;  // microseconds
  static constexpr size_t kMaxFrame = size_t(16) << 20;
  static constexpr size_t kMaxQueued = size_t(16) << 20;
  static constexpr const char kPing[] = "{\"type\": \"ping\"}";

  // Connects at once.
  explicit NetworkManager(const char* host = "127.0.0.1", int32_t port = kDefaultPort);
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  void Connect();
  // The frame's byte count when it was sent or queued whole, -1 without a socket or when the
  // connection failed (it is then dropped).
  int32_t Send(const char* text, size_t size);
  void Process();
  // One received message; raises a runtime error for text that is not a JSON object.
  void Dispatch(const char* text);
  void KeepAlive();
  void Disconnect();

  bool Connected() const { return socket_ >= 0; }
  int SocketHandle() const { return socket_; }  // benchmarks
  size_t PendingBytes() const { return pending_.size(); }
  size_t QueuedBytes() const { return queue_.size() - queueAt_; }
  int64_t LastPingTime() const { return lastPing_; }

  // The clock (microseconds) the ping reads; null restores Timing_GetTime.
  static void SetClock(int64_t (*clock)());

  // Takes the complete frames out of bytes appended to the pending buffer; false when a frame
  // was too long (the caller drops the connection). Public for the fuzz target.
  bool TakeFrames(const uint8_t* data, size_t size);

 private:
  bool Flush();

  int socket_ = -1;
  uint32_t bufferSize_ = kBufferSize;
  int64_t lastPing_ = 0;
  std::string host_;
  int32_t port_;
  int64_t pingInterval_ = kPingInterval;
  std::vector<uint8_t> pending_;  // an incomplete frame's bytes
  std::vector<uint8_t> queue_;    // sent bytes the socket has not taken yet, from queueAt_
  size_t queueAt_ = 0;
  std::vector<uint8_t> receive_;  // one receive call's bytes
  struct FrameSpan {
    size_t offset;
    size_t size;
  };
  std::vector<FrameSpan> frames_;  // complete frames of one read, reused
  std::string logLines_;           // their debug lines, written together
  std::string message_;            // the frame being handled, as text
};

// The process's link: null outside live-wallpaper mode.
NetworkManager* Wallpaper_Link();
// Makes (once) and connects the link to another address (tests); null host: the default.
void Wallpaper_InitNetworkAt(const char* host, int32_t port);
// Closes and forgets the link (game end, tests).
void Wallpaper_ResetNetwork();
