/*
 * Talks to a debugger server over one non-blocking TCP socket, with poll supplying the timeouts.
 * Connect comes first, then Handshake, then requests built by Request and passed to Send, with
 * answers taken by ReadReply. Reads consume the stream, so after a failed or timed-out read the
 * position may be inside a record. RecordReader decodes received little-endian bytes and keeps a
 * sticky failure flag.
 */
#include "debug_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/net_protocol.h"

namespace tools {

namespace {

// A steady clock, so changes to the system time do not shorten or stretch a deadline.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Returns true on hang-up and socket errors as well as readiness, so the caller's next socket call
// finds out which. With exactly 0 ms left it still polls once without blocking. The time left is
// computed anew after an interrupting signal.
bool WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - NowMs();
    if (left < 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, int(left));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

DebugClient::~DebugClient() { Close(); }

void DebugClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DebugClient::Connect(int port, const char* host, int timeoutMs) {
  Close();
  sockaddr_storage ss{};
  socklen_t len = 0;
  // A colon selects IPv6. Only numeric addresses work, since inet_pton does no name lookup;
  // "localhost" returns false.
  const bool v6 = std::strchr(host, ':') != nullptr;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(port));
    if (inet_pton(AF_INET6, host, &a->sin6_addr) != 1) return false;
    len = sizeof(*a);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, host, &a->sin_addr) != 1) return false;
    len = sizeof(*a);
  }
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return false;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS || !WaitFor(fd_, POLLOUT, NowMs() + timeoutMs)) {
      Close();
      return false;
    }
    int err = 0;
    socklen_t el = sizeof(err);
    // Writable means only that the attempt ended; SO_ERROR tells whether it succeeded.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
      Close();
      return false;
    }
  }
  const int one = 1;
  // Sends small requests at once instead of holding them back to be merged with later data.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return true;
}

bool DebugClient::ReadExactly(void* data, size_t size, int timeoutMs) {
  auto* p = static_cast<uint8_t*>(data);
  size_t got = 0;
  const int64_t deadline = NowMs() + timeoutMs;
  while (got < size) {
    const ssize_t r = ::recv(fd_, p + got, size - got, 0);
    if (r > 0) {
      got += size_t(r);
      continue;
    }
    // The peer closed before size bytes arrived. Bytes already read are gone from the socket.
    if (r == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // The deadline is tested only when no data is waiting, so data that keeps arriving is not cut
    // off.
    if (!WaitFor(fd_, POLLIN, deadline)) return false;
  }
  return true;
}

std::string DebugClient::ReadGreeting(int timeoutMs) {
  std::string out;
  const int64_t deadline = NowMs() + timeoutMs;
  while (out.size() < 64) {
    char c;
    const int64_t left = deadline - NowMs();
    // Reading single bytes avoids taking data that follows the NUL. Each read gets only the time
    // left, so the timeout covers the whole greeting.
    if (left < 0 || !ReadExactly(&c, 1, int(left))) return "";
    out.push_back(c);
    if (c == '\0') return out;
  }
  return "";
}

bool DebugClient::SendHelloReply() {
  std::vector<uint8_t> b;
  PutU32(&b, net::kReplyWordA);
  PutU32(&b, net::kReplyWordB);
  PutU32(&b, net::kReplySize);
  PutU32(&b, 0);
  return Send(b);
}

bool DebugClient::ReadHello(int timeoutMs) {
  uint8_t h[12];
  if (!ReadExactly(h, sizeof h, timeoutMs)) return false;
  std::vector<uint8_t> v(h, h + 12);
  RecordReader r(v);
  // The order of the comparisons is the wire order, as each U32 call moves the reader on.
  return r.U32() == net::kHelloWord1 && r.U32() == net::kHelloWord2 && r.U32() == net::kHelloSize;
}

bool DebugClient::Handshake(int timeoutMs) {
  // The returned greeting includes its NUL, so size() > 1 rejects both a failed read and an empty
  // greeting. The timeout applies to each read separately.
  return ReadGreeting(timeoutMs).size() > 1 && SendHelloReply() && ReadHello(timeoutMs);
}

void DebugClient::PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> DebugClient::Request(uint32_t command, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> b;
  PutU32(&b, net::kDebuggerSignature);
  PutU32(&b, net::kDebuggerHeaderSize);
  // The size counts the four header words too: a 4-byte body gives 20.
  PutU32(&b, uint32_t(16 + body.size()));
  PutU32(&b, command);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

bool DebugClient::Send(const std::vector<uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }

bool DebugClient::Send(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  const int64_t deadline = NowMs() + 3000;
  while (sent < size) {
    // MSG_NOSIGNAL makes a closed peer an ordinary error return instead of a SIGPIPE that could
    // end the process.
    const ssize_t r = ::send(fd_, p + sent, size - sent, MSG_NOSIGNAL);
    if (r > 0) {
      sent += size_t(r);
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!WaitFor(fd_, POLLOUT, deadline)) return false;
  }
  return true;
}

bool DebugClient::ReadReply(Reply* reply, int timeoutMs) {
  uint8_t head[8];
  if (!ReadExactly(head, 8, timeoutMs)) return false;
  std::vector<uint8_t> v(head, head + 8);
  RecordReader r(v);
  if (r.U32() != net::kDebuggerSignature) return false;
  reply->size = r.U32();
  // The size includes the 8 bytes just read, so less than 8 would wrap the subtraction below. The
  // 256 MiB cap is checked before memory is allocated.
  if (reply->size < 8 || reply->size > (256u << 20)) return false;
  reply->rest.assign(reply->size - 8, 0);
  return reply->rest.empty() || ReadExactly(reply->rest.data(), reply->rest.size(), timeoutMs);
}

bool DebugClient::Quiet(int timeoutMs) {
  if (!WaitFor(fd_, POLLIN, NowMs() + timeoutMs)) return true;
  uint8_t c;
  // Peeking leaves the byte for the next read.
  return ::recv(fd_, &c, 1, MSG_PEEK) == 0;  // a close is no data
}

// Discards whatever arrives before the close, so read wanted replies first. A reset counts as
// closed.
bool DebugClient::WaitClosed(int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (!WaitFor(fd_, POLLIN, deadline)) return false;
    uint8_t buf[256];
    const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r == 0) return true;
    if (r < 0 && errno == ECONNRESET) return true;
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
}

// Checks without moving the position. After one failure later reads return 0 or empty text, so
// test failed to tell a real zero from a short record.
bool RecordReader::Take(size_t n) {
  if (failed || left() < n) {
    failed = true;
    return false;
  }
  return true;
}

uint16_t RecordReader::U16() {
  if (!Take(2)) return 0;
  const uint16_t v = uint16_t(b_[at_] | b_[at_ + 1] << 8);
  at_ += 2;
  return v;
}

uint32_t RecordReader::U32() {
  if (!Take(4)) return 0;
  uint32_t v = 0;
  // The cast comes before the shift because a byte shifted by 24 as a plain int could reach the
  // sign bit.
  for (int i = 0; i < 4; ++i) v |= uint32_t(b_[at_ + size_t(i)]) << (8 * i);
  at_ += 4;
  return v;
}

float RecordReader::F32() {
  const uint32_t w = U32();
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

uint64_t RecordReader::U64() {
  // Two statements fix the reading order, low word first; within one expression the calls could
  // run in either order.
  const uint64_t lo = U32();
  const uint64_t hi = U32();
  return lo | hi << 32;
}

std::string RecordReader::Text(uint32_t* lengthField) {
  const uint32_t n = U32();
  if (lengthField) *lengthField = n;
  // The length counts the terminating NUL, so "abc" is stored with 4 and returned with 3
  // characters, and 0 is invalid. lengthField is set even when the read fails.
  if (n == 0 || !Take(n)) {
    failed = true;
    return "";
  }
  std::string s(reinterpret_cast<const char*>(b_.data() + at_), n - 1);
  at_ += n;
  return s;
}

}  // namespace tools
