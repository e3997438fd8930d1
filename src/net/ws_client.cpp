/*
 * Opens a ws or wss connection, makes the HTTP upgrade request and then sends masked frames and
 * assembles received ones, without a thread of its own. One stage variable records the progress,
 * and Advance moves it on: connect, TLS if wanted, request, response, then open, or the refused
 * body and failure. ReadSome fills the buffer `in`, from which the response and the frames are
 * parsed; requests and frames are queued in `out` and leave through Flush. Nothing here locks, so
 * calls on one client must not overlap. A received message may point into `in` and must be used
 * before the next call.
 */
#include "net/ws_client.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/debug_output.h"
#include "core/text_utils.h"
#include "platform/net/net_os.h"
#include "net/ws_frame.h"

namespace wsclient {

namespace {

// Error numbers in the failure lines, as the socket layer's other network errors are numbered.
constexpr uint32_t kErrNameNotResolved = 12007;
constexpr uint32_t kErrConnectionAborted = 12030;
constexpr uint32_t kErrInvalidResponse = 12152;
constexpr uint32_t kErrSecureFailure = 12175;
constexpr uint32_t kErrInvalidHeader = 12153;

constexpr size_t kMaxResponseHeader = 8192;
constexpr size_t kMaxShownBody = 1u << 20;  // a refused upgrade's body beyond this is not printed
constexpr size_t kMaxSubprotocol = 512;
constexpr size_t kMaxQueuedOut = 64u << 20;
constexpr size_t kReadChunk = 64u << 10;

// A byte buffer that is filled at its end and consumed from its front, without zero-filling.
struct Bytes {
  std::unique_ptr<uint8_t[]> data;
  // The valid bytes are [at, size), with at <= size <= capacity. Pointers into the buffer last
  // only until the next Tail or Append, which may move the bytes or replace the storage.
  size_t size = 0, capacity = 0, at = 0;

  size_t Pending() const { return size - at; }
  const uint8_t* Front() const { return data.get() + at; }
  void Consume(size_t n) {
    at += n;
    // Once everything is consumed both offsets return to 0, so the full capacity is free again
    // without moving anything.
    if (at == size) at = size = 0;
  }
  // Room for n more bytes at the end.
  uint8_t* Tail(size_t n) {
    if (size + n > capacity) {
      const size_t pending = Pending();
      // Moving the pending bytes to the front is tried before growing. With capacity 4096, size
      // 4000, at 3000 and n = 500, the 1000 pending bytes are moved and 2596 bytes become free
      // after size.
      if (at > 0 && pending + n <= capacity) {
        std::memmove(data.get(), data.get() + at, pending);
      } else {
        size_t grown = std::max<size_t>(capacity * 2, 4096);
        while (grown < pending + n) grown *= 2;
        std::unique_ptr<uint8_t[]> next(new uint8_t[grown]);
        if (pending > 0) std::memcpy(next.get(), data.get() + at, pending);
        data = std::move(next);
        capacity = grown;
      }
      at = 0;
      size = pending;
    }
    // size is not advanced here: the caller writes and then adds the number of bytes it really
    // wrote.
    return data.get() + size;
  }
  void Append(const void* p, size_t n) {
    std::memcpy(Tail(n), p, n);
    size += n;
  }
};

// Mask keys and handshake keys: drawn from the kernel in blocks rather than one call per frame.
class Randomness {
 public:
  void Fill(uint8_t* out, size_t n) {
    while (n > 0) {
      if (used_ == sizeof(pool_)) Refill();
      const size_t take = std::min(n, sizeof(pool_) - used_);
      std::memcpy(out, pool_ + used_, take);
      used_ += take;
      out += take;
      n -= take;
    }
  }

 private:
  void Refill() {
    size_t got = 0;
    while (got < sizeof(pool_)) {
      const ssize_t r = getrandom(pool_ + got, sizeof(pool_) - got, 0);
      if (r > 0) got += size_t(r);
      else if (r < 0 && errno != EINTR) break;
    }
    used_ = 0;
  }
  uint8_t pool_[256] = {};
  // Starts as fully used, so the first Fill draws from the kernel.
  size_t used_ = sizeof(pool_);
};

Randomness& Random() {
  // Process-wide: the random source for the masks needs no reset.
  static Randomness r;
  return r;
}

// What the TLS layer's socket BIO reads and writes: the socket, and whether a read may wait (only
// inside WaitForConnection, bounded by the socket's receive time-out).
struct BioSocket {
  int fd = -1;
  bool mayWait = false;
};

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a peer that went away:
// this one sends with MSG_NOSIGNAL.
int BioWrite(BIO* b, const char* data, int length) {
  const int fd = static_cast<BioSocket*>(BIO_get_data(b))->fd;
  // The retry flag is what makes SSL_get_error report "want write" instead of a failure. It is
  // cleared first, because one left from an earlier call would disguise a real error.
  BIO_clear_retry_flags(b);
  const ssize_t n = ::send(fd, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return int(n);
}

int BioRead(BIO* b, char* data, int length) {
  const BioSocket* socket = static_cast<BioSocket*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  // With mayWait the receive blocks for up to the time-out that WaitForBytes set. Its expiry
  // arrives as EAGAIN and is marked as a retry, so it does not look like a broken connection.
  const ssize_t n = ::recv(socket->fd, data, size_t(length), socket->mayWait ? 0 : MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return int(n);
}

// OpenSSL flushes the BIO during the handshake and takes 0 as a failure, so flush answers 1
// although nothing is buffered here. The other commands are answered with 0.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* b) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* SocketBioMethod() {
  // Process-wide: made once, constant afterwards.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "websocket client socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_ctrl(m, BioControl);
      BIO_meth_set_create(m, BioCreate);
    }
    return m;
  }();
  // Null if OpenSSL could not create the method. The static keeps that result for the life of the
  // process, and StartTls then fails.
  return method;
}

bool IsIpLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // above 127 can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Whether a comma-separated header value holds the token, in any case.
bool HasToken(const std::string& value, const char* token) {
  size_t start = 0;
  // The <= lets a trailing comma yield one last empty token. Without another comma, start becomes
  // size + 1 and the loop ends. "keep-alive, Upgrade" is tested as "keep-alive" and "Upgrade".
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    if (EqualsNoCase(Trim(value.substr(start, comma - start)), token)) return true;
    start = comma + 1;
  }
  return false;
}

struct Response {
  uint32_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // Returns the first header of that name, in any case. The pointer leads into headers and lasts
  // no longer than the Response.
  const std::string* Find(const char* name) const {
    for (const auto& h : headers)
      if (EqualsNoCase(h.first, name)) return &h.second;
    return nullptr;
  }
};

// The status line and header lines of a response head (without its empty line).
bool ParseHead(const std::string& head, Response* out) {
  size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  if (statusLine.compare(0, 5, "HTTP/") != 0) return false;
  const size_t space = statusLine.find(' ');
  // Three characters must follow the first space. In "HTTP/1.1 101" the space is at 8, and 8 + 4
  // equals the size of 12, so the digits at 9 to 11 can be read.
  if (space == std::string::npos || space + 4 > statusLine.size()) return false;
  uint32_t status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    if (statusLine[i] < '0' || statusLine[i] > '9') return false;
    status = status * 10 + uint32_t(statusLine[i] - '0');
  }
  out->status = status;
  // ReadResponse cuts off the final line break, so the last line ends at npos, which also ends
  // this loop.
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    // One line without a colon rejects the whole head.
    if (colon == std::string::npos) return false;
    out->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return true;
}

}  // namespace

struct Client::Impl {
  enum class Stage { Connecting, Tls, Request, Response, Body, Open, Failed };
  enum class BodyMode { Length, Chunked, ToClose };

  Target t;
  Stage stage = Stage::Connecting;
  netos::Handle fd = netos::kNoHandle;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BioSocket bioSocket;
  bool wantWrite = false;  // what the TLS handshake waits for
  int32_t receiveTimeoutMs = -2;  // the socket's receive time-out as last set (-2: never)
  // Lost sets this also when this side ends the connection over a protocol error. The stage stays
  // Open, so Poll goes on answering 1 and IsClosed is what tells the difference.
  bool closedByPeer = false;
  std::string acceptExpected;

  Bytes in, out;

  // A refused upgrade's body.
  BodyMode bodyMode = BodyMode::ToClose;
  uint64_t bodyLeft = 0;    // Length: bytes still to come; Chunked: bytes left in this chunk
  bool chunkTrailer = false;  // Chunked: the CRLF after a chunk's data is next
  std::string body;

  // Message assembly.
  bool inMessage = false;
  bool assemblingText = false;
  std::vector<uint8_t> assembling;
  // The message handed out last: in `assembled`, or (one frame) still inside `in`.
  std::vector<uint8_t> assembled;
  // Points into `in` or `assembled` and owns nothing.
  const uint8_t* messageData = nullptr;
  size_t messageLength = 0;
  bool messageText = false;
  bool mayHoldMore = false;  // `in` may hold a whole message (one was just handed out, or a wait read)

  explicit Impl(Target target) : t(std::move(target)) {}
  ~Impl() { CloseTransport(); }

  int32_t Id() const { return t.socketId; }

  // Frees the TLS objects before closing the socket they use; SSL_free also releases the BIO given
  // to SSL_set_bio. Each member is reset, so a second call, as from the destructor after Fail,
  // does nothing.
  void CloseTransport() {
    if (ssl != nullptr) SSL_free(ssl);
    ssl = nullptr;
    if (ctx != nullptr) SSL_CTX_free(ctx);
    ctx = nullptr;
    if (fd != netos::kNoHandle) netos::Close(fd);
    fd = netos::kNoHandle;
  }

  void Fail() {
    stage = Stage::Failed;
    CloseTransport();
  }
  void FailConnect(uint32_t code) {
    CORE_DEBUG("Socket(%d): WebSocket connection failed (error code %u)\n", Id(), code);
    Fail();
  }
  void FailUpgrade(uint32_t code) {
    CORE_DEBUG("Socket(%d): WebSocket upgrade failed (error code %u)\n", Id(), code);
    Fail();
  }
  // The connection is over once it was open: the peer closed it, broke it, or broke the protocol.
  void Lost() {
    // Logged on the first call only, as the flag is set right after.
    if (!closedByPeer) CORE_DEBUG("Socket(%d) - Lost connection to %s\n", Id(), t.host.c_str());
    closedByPeer = true;
    CloseTransport();
  }

  void Start() {
    if (t.hasProtocol && (t.protocol.size() > kMaxSubprotocol || t.protocol.find_first_of("\r\n") != std::string::npos)) {
      // It would go into a header line as it stands.
      CORE_DEBUG("Socket(%d): Error add request headers (error code %u)\n", Id(), kErrInvalidHeader);
      Fail();
      return;
    }
    netos::Address address{};
    const std::string host = t.host == "localhost" ? std::string("127.0.0.1") : t.host;
    if (netos::Resolve(host.c_str(), &address) != 0) return FailConnect(kErrNameNotResolved);
    netos::SetPort(&address, t.port);
    fd = netos::Open(netos::Type::Stream);
    if (fd == netos::kNoHandle) return FailConnect(uint32_t(netos::LastError()));
    netos::SetV6Only(fd, false);
    netos::SetNoDelay(fd, true);
    netos::SetNonBlocking(fd, true);
    const int32_t r = netos::Connect(fd, address);
    // The socket does not block, so "would block" and "in progress" mean that the connection is
    // still being made. Advance learns the outcome from WaitWritable.
    if (r != 0 && r != netos::kErrWouldBlock && r != netos::kErrInProgress) return FailConnect(uint32_t(r));
    stage = Stage::Connecting;
  }

  // On false, whatever was created stays in ctx and ssl; the caller's FailConnect frees it through
  // CloseTransport.
  bool StartTls() {
    ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return false;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // With SSL_VERIFY_PEER a certificate that does not verify makes SSL_connect fail, and Advance
    // reports that as kErrSecureFailure.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Reads SSL_CERT_FILE / SSL_CERT_DIR when set, else the system store.
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return false;
    ssl = SSL_new(ctx);
    BIO* bio = SocketBioMethod() != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (ssl == nullptr || bio == nullptr) {
      // The BIO has no owner until SSL_set_bio, so it is released here; BIO_free accepts null. An
      // ssl that was created is left to CloseTransport.
      BIO_free(bio);
      return false;
    }
    bioSocket.fd = fd;
    // The BIO keeps a pointer to this member, so the SSL object must not outlive the Impl. The
    // destructor frees it before the members go.
    BIO_set_data(bio, &bioSocket);
    // Passing the same BIO for both directions hands over a single reference, so there is nothing
    // more to release here.
    SSL_set_bio(ssl, bio, bio);
    // After a "want write", Flush may retry from another address, because frames queued meanwhile
    // can move `out`. OpenSSL rejects such a retry without the moving-buffer mode. Partial writes
    // let Flush consume the data piece by piece.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // An address is matched against the certificate's address entries, a name against its host
    // names. The server name extension is sent for names only, as it does not allow address
    // literals.
    if (IsIpLiteral(t.host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), t.host.c_str()) != 1) return false;
    } else {
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl, t.host.c_str()) != 1) return false;
      SSL_set_tlsext_host_name(ssl, t.host.c_str());
    }
    SSL_set_connect_state(ssl);
    return true;
  }

  void QueueRequest() {
    uint8_t key[16];
    Random().Fill(key, sizeof(key));
    // 16 random bytes make 24 base64 characters, so 32 leaves room for the terminating zero that
    // strlen needs.
    char keyText[32];
    base64_encode(key, sizeof(key), keyText, sizeof(keyText));
    // Computed from the base64 text as it is sent, not from the raw bytes; OnHead compares the
    // server's answer with it.
    acceptExpected = wsframe::AcceptKey(reinterpret_cast<const uint8_t*>(keyText), std::strlen(keyText));
    // A colon in the host marks an IPv6 address, which needs brackets to be told apart from the
    // port: "::1" with port 8080 becomes "[::1]:8080".
    std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
    if (t.port != (t.secure ? 443 : 80)) host += ":" + std::to_string(t.port);
    std::string request = "GET " + t.path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + keyText +
                          "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Loomcraft\r\n";
    if (t.hasProtocol) request += "Sec-WebSocket-Protocol: " + t.protocol + "\r\n";
    request += "\r\n";
    out.Append(request.data(), request.size());
    stage = Stage::Request;
  }

  // Bytes read into `in`: > 0 read, 0 nothing now, -1 closed or failed. With `wait`, a plain
  // socket's receive may wait for its time-out (the TLS BIO is told separately).
  int64_t ReadSome(bool wait = false) {
    // The rest of a long frame in one read where the socket has it.
    size_t chunk = kReadChunk;
    wsframe::Header h;
    // The announced length is used only up to maxMessage, so a larger claim from the peer does not
    // decide how much memory is reserved.
    if (stage == Stage::Open && wsframe::ReadHeader(in.Front(), in.Pending(), &h) && h.payloadLength <= t.maxMessage) {
      // For a 200000-byte payload with a 10-byte header and 50010 bytes pending, the chunk becomes
      // 150000. If the frame is already complete the subtraction gives 0 and the default chunk is
      // used.
      chunk = std::max<size_t>(chunk, h.headerLength + size_t(h.payloadLength) - std::min(in.Pending(), h.headerLength + size_t(h.payloadLength)));
    }
    // May move or replace the buffer, which ends the life of a message that was handed out from
    // it.
    uint8_t* tail = in.Tail(chunk);
    if (ssl != nullptr) {
      // SSL_get_error also looks at the thread's error queue, where a leftover entry would turn
      // "want read" into a failure.
      ERR_clear_error();
      const int n = SSL_read(ssl, tail, int(std::min<size_t>(chunk, 1u << 30)));
      if (n > 0) {
        in.size += size_t(n);
        return n;
      }
      const int e = SSL_get_error(ssl, n);
      // TLS may need to write in order to read, so both wants mean "nothing now".
      return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
    const ssize_t n = ::recv(fd, tail, chunk, wait ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      in.size += size_t(n);
      return n;
    }
    // A result of 0 is the peer's orderly close; it fails this test and becomes -1 like an error.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
  }

  // One receive that waits at most timeoutMs (negative: no limit) for the peer's next bytes.
  void WaitForBytes(int32_t timeoutMs) {
    if (timeoutMs != receiveTimeoutMs) {
      timeval tv{};
      // A timeval of zero means no time limit, which is how a negative timeoutMs waits
      // indefinitely. 1500 becomes 1 second and 500000 microseconds.
      if (timeoutMs > 0) {
        tv.tv_sec = timeoutMs / 1000;
        tv.tv_usec = (timeoutMs % 1000) * 1000;
      }
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      receiveTimeoutMs = timeoutMs;
    }
    // Set around this one read only, so that TLS reads from Receive or Advance do not block.
    bioSocket.mayWait = true;
    const int64_t got = ReadSome(true);
    bioSocket.mayWait = false;
    // The bytes may already hold a whole message, so WaitForConnection must not wait again before
    // Receive has looked at them.
    if (got > 0) mayHoldMore = true;
    else if (got < 0) Lost();
  }

  // Writes what `out` holds as far as the socket takes it; false when the connection broke.
  bool Flush() {
    while (out.Pending() > 0) {
      if (ssl != nullptr) {
        ERR_clear_error();
        const int n = SSL_write(ssl, out.Front(), int(std::min<size_t>(out.Pending(), 1u << 30)));
        if (n > 0) {
          out.Consume(size_t(n));
          continue;
        }
        const int e = SSL_get_error(ssl, n);
        // True here means that the socket takes no more for now. The rest stays in `out`, so
        // callers that need everything sent also check out.Pending().
        return e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ;
      }
      const ssize_t n = ::send(fd, out.Front(), out.Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        out.Consume(size_t(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
  }

  // Moves the connection on without waiting.
  void Advance() {
    // Goes round as long as the stage changes, so one call can pass through several stages. A
    // stage that has to wait for the peer leaves it unchanged and ends the loop.
    for (;;) {
      const Stage before = stage;
      switch (stage) {
        case Stage::Connecting: {
          int32_t error = 0;
          // A time-out of 0 only asks: negative is a failed connect, 0 is still connecting,
          // positive is connected.
          const int w = netos::WaitWritable(fd, 0, &error);
          if (w < 0) return FailConnect(uint32_t(error != 0 ? error : kErrConnectionAborted));
          if (w == 0) return;
          // From here every call that must not wait says so itself (MSG_DONTWAIT), so that
          // WaitForConnection can wait inside one receive.
          netos::SetNonBlocking(fd, false);
          if (t.secure) {
            if (!StartTls()) return FailConnect(kErrSecureFailure);
            stage = Stage::Tls;
          } else {
            QueueRequest();
          }
          break;
        }
        case Stage::Tls: {
          ERR_clear_error();
          const int r = SSL_connect(ssl);
          if (r == 1) {
            QueueRequest();
            break;
          }
          const int e = SSL_get_error(ssl, r);
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            // Remembered for WaitForConnection, which must wait for the direction TLS asked for or
            // it could sleep through its chance to go on.
            wantWrite = e == SSL_ERROR_WANT_WRITE;
            return;
          }
          return FailConnect(kErrSecureFailure);
        }
        case Stage::Request:
          if (!Flush()) return FailConnect(kErrConnectionAborted);
          // The response is not read until the whole request has left; the unsent rest stays in
          // `out` for the next call.
          if (out.Pending() > 0) return;
          stage = Stage::Response;
          break;
        case Stage::Response:
          ReadResponse();
          break;
        case Stage::Body:
          ReadBody();
          break;
        case Stage::Open:
          // Only unsent frames are pushed on here. Reading an open connection is left to Receive
          // and WaitForBytes.
          if (!closedByPeer && !Flush()) Lost();
          return;
        case Stage::Failed:
          return;
      }
      if (stage == before) return;
    }
  }

  void ReadResponse() {
    for (;;) {
      const auto* b = in.Front();
      const size_t n = in.Pending();
      static const uint8_t kEnd[4] = {'\r', '\n', '\r', '\n'};
      const uint8_t* end = std::search(b, b + n, kEnd, kEnd + 4);
      if (end != b + n) {
        const std::string head(reinterpret_cast<const char*>(b), size_t(end - b));
        // Consumes the head alone. Frames the server sent right behind it stay in `in` for
        // ParseFrame, and so does the start of a refused upgrade's body.
        in.Consume(size_t(end - b) + 4);
        return OnHead(head);
      }
      // Applies only while the end of the head has not been found, so a complete head is accepted
      // even if more than this many bytes are pending.
      if (n > kMaxResponseHeader) return FailUpgrade(kErrInvalidResponse);
      const int64_t r = ReadSome();
      if (r == 0) return;
      if (r < 0) return FailConnect(kErrConnectionAborted);
    }
  }

  void OnHead(const std::string& head) {
    Response response;
    if (!ParseHead(head, &response)) return FailUpgrade(kErrInvalidResponse);
    if (response.status == 101) {
      const std::string* upgrade = response.Find("Upgrade");
      const std::string* connection = response.Find("Connection");
      const std::string* accept = response.Find("Sec-WebSocket-Accept");
      // All three headers must be there. The two tokens are compared in any case, the accept value
      // byte for byte.
      if (upgrade == nullptr || !EqualsNoCase(*upgrade, "websocket") || connection == nullptr ||
          !HasToken(*connection, "upgrade") || accept == nullptr || *accept != acceptExpected) {
        return FailUpgrade(kErrInvalidResponse);
      }
      CORE_DEBUG("Socket(%d): WebSocket connection established\n", Id());
      stage = Stage::Open;
      return;
    }
    CORE_DEBUG("Socket(%d): Bad HTTP response code from server (%u)\n", Id(), response.status);
    const std::string* encoding = response.Find("Transfer-Encoding");
    const std::string* length = response.Find("Content-Length");
    // Chunked takes precedence over a Content-Length that is also present.
    if (encoding != nullptr && HasToken(*encoding, "chunked")) {
      bodyMode = BodyMode::Chunked;
      bodyLeft = 0;
    } else if (length != nullptr) {
      bodyMode = BodyMode::Length;
      bodyLeft = 0;
      for (char c : *length) {
        // The bound guarantees that times ten plus a digit still fits in 64 bits. A length that is
        // not a plain number ends the attempt at once, with no body shown.
        if (c < '0' || c > '9' || bodyLeft > (UINT64_MAX - 9) / 10) return EndBody();
        bodyLeft = bodyLeft * 10 + uint64_t(c - '0');
      }
    } else {
      bodyMode = BodyMode::ToClose;
    }
    stage = Stage::Body;
  }

  void Keep(const uint8_t* p, size_t n) {
    // Text beyond the limit is discarded, but TakeBody still consumes it, so reading goes on to
    // the body's end.
    if (body.size() < kMaxShownBody) body.append(reinterpret_cast<const char*>(p), std::min(n, kMaxShownBody - body.size()));
  }

  // Takes what `in` holds of the body; true when the body is complete (or unreadable).
  bool TakeBody() {
    for (;;) {
      const uint8_t* b = in.Front();
      const size_t n = in.Pending();
      if (bodyMode == BodyMode::ToClose) {
        Keep(b, n);
        in.Consume(n);
        // This kind of body has no end mark; ReadBody ends it when ReadSome reports the close.
        return false;
      }
      if (bodyMode == BodyMode::Length) {
        const size_t take = size_t(std::min<uint64_t>(bodyLeft, n));
        Keep(b, take);
        in.Consume(take);
        bodyLeft -= take;
        return bodyLeft == 0;
      }
      // Chunked: a size line, its data, a CRLF; size 0 ends the body (trailers are not read).
      if (bodyLeft > 0) {
        const size_t take = size_t(std::min<uint64_t>(bodyLeft, n));
        Keep(b, take);
        in.Consume(take);
        bodyLeft -= take;
        // The chunk's data goes on in the next read. Otherwise the line break after it is taken by
        // the same line reader as a size line, with chunkTrailer telling the two apart.
        if (bodyLeft > 0) return false;
        chunkTrailer = true;
        continue;
      }
      const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(b, '\n', n));
      if (lf == nullptr) return n > 1024;  // a size line that never ends
      const std::string line(reinterpret_cast<const char*>(b), size_t(lf - b));
      in.Consume(size_t(lf - b) + 1);
      if (chunkTrailer) {
        chunkTrailer = false;
        if (line != "\r" && !line.empty()) return true;
        continue;
      }
      uint64_t size = 0;
      size_t digits = 0;
      for (char c : line) {
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) break;
        // 15 hex digits are 60 bits, so the size cannot overflow. Digits end at the first other
        // character, which skips the CR and any extension: "1a;x" gives 26.
        if (++digits > 15) return true;
        size = size * 16 + uint64_t(v);
      }
      if (digits == 0) return true;
      if (size == 0) return true;
      bodyLeft = size;
    }
  }

  void ReadBody() {
    for (;;) {
      // Tried before the first read, because the bytes behind the head may already hold the whole
      // body.
      if (TakeBody()) return EndBody();
      const int64_t r = ReadSome();
      if (r == 0) return;
      if (r < 0) return EndBody();
    }
  }

  // Prints the refused upgrade's body a line at a time, then fails.
  void EndBody() {
    size_t start = 0;
    while (start < body.size()) {
      size_t nl = body.find('\n', start);
      if (nl == std::string::npos) nl = body.size();
      CORE_DEBUG("Socket(%d): %s\n", Id(), body.substr(start, nl - start).c_str());
      start = nl + 1;
    }
    Fail();
  }

  void QueueFrame(uint8_t opcode, const uint8_t* data, size_t length) {
    // The longest header: two fixed bytes, an eight-byte length and the four-byte mask key.
    uint8_t header[14];
    size_t h = wsframe::WriteHeader(header, uint8_t(0x80 | opcode), length);
    // WriteHeader leaves the mask bit clear, so it is set here, and the key follows directly after
    // the length.
    header[1] |= 0x80;  // masked
    uint8_t key[4];
    Random().Fill(key, 4);
    std::memcpy(header + h, key, 4);
    h += 4;
    out.Append(header, h);
    if (length > 0) wsframe::MaskCopy(out.Tail(length), data, length, key);
    // Tail only reserved the space; the masked bytes become pending with this addition.
    out.size += length;
  }

  // One step of frame reading: 1 a message completed, 2 a frame taken (read on), 0 more bytes
  // needed, -1 the connection is over.
  int ParseFrame() {
    wsframe::Header h;
    if (!wsframe::ReadHeader(in.Front(), in.Pending(), &h)) return 0;
    const bool control = (h.opcode & 0x8) != 0;
    // 0x70 covers the three reserved bits of the first byte.
    bool bad = (h.first & 0x70) != 0 || h.masked;  // no extensions; servers never mask
    if (control) {
      // Control frames must be whole and short. inMessage is not tested for them, because they may
      // stand between the fragments of a message.
      bad = bad || !h.fin || h.payloadLength > 125 ||
            (h.opcode != wsframe::kClose && h.opcode != wsframe::kPing && h.opcode != wsframe::kPong);
    } else if (h.opcode == wsframe::kContinuation) {
      bad = bad || !inMessage;
    } else {
      // A new text or binary frame is an error while a message is unfinished, just as a
      // continuation is without one.
      bad = bad || inMessage || (h.opcode != wsframe::kText && h.opcode != wsframe::kBinary);
    }
    if (bad) return -1;
    const uint64_t sofar = inMessage ? assembling.size() : 0;
    // The subtraction cannot wrap, since sofar was tested first. With a limit of 1000 and 700
    // gathered, a frame of 400 exceeds the remaining 300 and is refused before its payload is
    // awaited.
    if (!control && (sofar > t.maxMessage || h.payloadLength > t.maxMessage - sofar)) return -1;
    // Nothing has been consumed, so the frame is parsed again from its header after the next read.
    if (in.Pending() - h.headerLength < h.payloadLength) return 0;
    const uint8_t* payload = in.Front() + h.headerLength;
    const size_t length = size_t(h.payloadLength);
    if (h.opcode == wsframe::kClose) {
      in.Consume(h.headerLength + length);
      return -1;
    }
    if (h.opcode == wsframe::kPing) {
      QueueFrame(wsframe::kPong, payload, length);
      in.Consume(h.headerLength + length);
      return Flush() ? 2 : -1;
    }
    if (h.opcode == wsframe::kPong) {
      in.Consume(h.headerLength + length);
      return 2;
    }
    if (!inMessage && h.fin) {
      // A whole message in one frame is handed out where it lies (valid until the next call).
      messageData = payload;
      messageLength = length;
      messageText = h.opcode == wsframe::kText;
      // Consume moves offsets only, so the payload stays intact until the next Tail.
      in.Consume(h.headerLength + length);
      return 1;
    }
    if (!inMessage) {
      inMessage = true;
      assemblingText = h.opcode == wsframe::kText;
      assembling.clear();
    }
    assembling.insert(assembling.end(), payload, payload + length);
    in.Consume(h.headerLength + length);
    if (!h.fin) return 2;
    inMessage = false;
    // The swap hands out the message without copying it and leaves the older storage for reuse;
    // the clear at the start of the next fragmented message empties it.
    assembled.swap(assembling);
    messageData = assembled.data();
    messageLength = assembled.size();
    messageText = assemblingText;
    return 1;
  }
};

// A connection that cannot be made does not throw here: the stage becomes Failed and Poll answers
// 2.
Client::Client(Target target) : impl_(std::make_unique<Impl>(std::move(target))) {
  impl_->Start();
  if (impl_->stage != Impl::Stage::Failed) impl_->Advance();
}

// Defined where Impl is a complete type, because the unique_ptr has to delete it.
Client::~Client() = default;

// Takes ownership of connectedFd, which CloseTransport will close. The socket is set to blocking,
// as Advance does after connecting. Without `upgraded` the client starts by queueing its request;
// no TLS is set up in either case.
std::unique_ptr<Client> Client::AdoptForTest(Target target, int connectedFd, bool upgraded) {
  std::unique_ptr<Client> c(new Client());
  c->impl_ = std::make_unique<Impl>(std::move(target));
  c->impl_->fd = connectedFd;
  netos::SetNonBlocking(connectedFd, false);
  if (upgraded) c->impl_->stage = Impl::Stage::Open;
  else c->impl_->QueueRequest();
  return c;
}

int32_t Client::Poll() {
  impl_->Advance();
  switch (impl_->stage) {
    case Impl::Stage::Open: return 1;
    case Impl::Stage::Failed: return 2;
    default: return 0;
  }
}

int32_t Client::WaitForConnection(int32_t timeoutMs) {
  Impl& c = *impl_;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const int32_t state = Poll();
    if (state == 2) return 2;
    if (state == 1) {
      // Connected: wait for the peer's next bytes unless a message may be in hand already.
      if (timeoutMs == 0 || c.closedByPeer || c.fd == netos::kNoHandle || c.mayHoldMore ||
          (c.ssl != nullptr && SSL_pending(c.ssl) > 0)) {
        return 1;
      }
      // With nothing left to send, one blocking receive both waits and reads. Otherwise the wait
      // below has to watch for writing too.
      if (c.out.Pending() == 0) {
        c.WaitForBytes(timeoutMs);
        return 1;
      }
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      // Measured from the start of the call, so repeated rounds share one time-out: of 100 ms with
      // 30 spent, 70 remain.
      if (spent.count() >= timeoutMs) return state;
      wait = int(timeoutMs - spent.count());
    }
    // A finished connect shows as writability, and an unsent request needs it too; the other
    // stages wait for the peer's bytes.
    const bool write = c.stage == Impl::Stage::Connecting || c.stage == Impl::Stage::Request ||
                       (c.stage == Impl::Stage::Tls && c.wantWrite);
    const int r = netos::Wait(c.fd, !write, write || c.out.Pending() > 0, wait);
    // An open connection gets one wait only; the caller then looks with Receive, and unsent frames
    // go out with the next Flush.
    if (state == 1) return 1;
    if (r < 0 && errno != EINTR) return Poll();
  }
}

bool Client::Send(const uint8_t* data, size_t length, bool isText) {
  Impl& c = *impl_;
  if (c.stage != Impl::Stage::Open) return false;
  if (c.closedByPeer) {
    CORE_DEBUG("Attempted to send packet on closed WebSocket\n");
    return false;
  }
  // The refused message is not queued, and the connection stays usable for later calls.
  if (c.out.Pending() + length > kMaxQueuedOut) return false;
  c.QueueFrame(isText ? wsframe::kText : wsframe::kBinary, data, length);
  // A Flush that could not send everything still lets Send answer true. The rest goes out with the
  // next Poll, Send or Receive.
  if (!c.Flush()) {
    c.Lost();
    return false;
  }
  return true;
}

bool Client::Receive(const uint8_t** data, size_t* length, bool* isText) {
  Impl& c = *impl_;
  c.mayHoldMore = false;
  if (c.stage != Impl::Stage::Open || c.closedByPeer) return false;
  if (!c.Flush()) {
    c.Lost();
    return false;
  }
  for (;;) {
    // Frames already buffered are used before the socket is read, so several messages that came in
    // one read are returned one call at a time.
    const int r = c.ParseFrame();
    if (r == 2) continue;
    if (r == 1) {
      *data = c.messageData;
      *length = c.messageLength;
      *isText = c.messageText;
      c.mayHoldMore = true;
      return true;
    }
    if (r < 0) {
      c.Lost();
      return false;
    }
    const int64_t got = c.ReadSome();
    // Nothing more for now: a partial frame or message stays in the buffers, and the next call
    // goes on from there.
    if (got == 0) return false;
    if (got < 0) {
      c.Lost();
      return false;
    }
  }
}

bool Client::IsClosed() const { return impl_->closedByPeer; }

}  // namespace wsclient
