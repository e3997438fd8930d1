// A client of the runner's debug server, for tests: connects over loopback, answers the greeting,
// sends request envelopes and reads whole replies and their records. Every wait has a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

class DebugClient {
 public:
  DebugClient() = default;
  ~DebugClient();
  DebugClient(const DebugClient&) = delete;
  DebugClient& operator=(const DebugClient&) = delete;

  // TCP to host:port (127.0.0.1 or ::1); false when refused or not answered in time.
  bool Connect(int port, const char* host = "127.0.0.1", int timeoutMs = 3000);
  // The greeting up to and with its zero byte (at most 64 bytes), or "" in time.
  std::string ReadGreeting(int timeoutMs = 3000);
  // The client's side of the handshake: the 16-byte answer, then the server's 12-byte hello.
  bool SendHelloReply();
  bool ReadHello(int timeoutMs = 3000);
  // Greeting, reply and hello in a row.
  bool Handshake(int timeoutMs = 3000);

  // A request envelope: signature, 44, total size, command, then the body.
  static std::vector<uint8_t> Request(uint32_t command, const std::vector<uint8_t>& body = {});
  static void PutU32(std::vector<uint8_t>* out, uint32_t v);
  bool Send(const std::vector<uint8_t>& bytes);
  bool Send(const void* data, size_t size);

  // One reply: its size word and everything after it (the command word first, except DebugInfo's).
  struct Reply {
    uint32_t size = 0;
    std::vector<uint8_t> rest;
  };
  bool ReadReply(Reply* reply, int timeoutMs = 3000);
  bool ReadExactly(void* data, size_t size, int timeoutMs);
  // True when nothing arrives within the time (the peer sent nothing more).
  bool Quiet(int timeoutMs);
  // True when the peer closed (EOF) within the time.
  bool WaitClosed(int timeoutMs = 3000);
  void Close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads little-endian records in order; reading past the end sets failed and answers 0.
class RecordReader {
 public:
  RecordReader(const std::vector<uint8_t>& bytes, size_t at = 0) : b_(bytes), at_(at) {}
  uint16_t U16();
  uint32_t U32();
  int32_t S32() { return int32_t(U32()); }
  float F32();
  uint64_t U64();
  // A string record: u32 length with the zero byte, the bytes and the zero.
  std::string Text(uint32_t* lengthField = nullptr);
  size_t at() const { return at_; }
  size_t left() const { return at_ <= b_.size() ? b_.size() - at_ : 0; }
  bool failed = false;

 private:
  bool Take(size_t n);
  const std::vector<uint8_t>& b_;
  size_t at_;
};

}  // namespace tools
