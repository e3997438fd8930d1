// The WebSocket client over loopback against plain echoes of the same bytes, each echo end a thread
// of this program: 10,000 round trips of 1 KB messages on ws against a blocking TCP echo (target
// <= 1.5x), the same on wss against an echo over OpenSSL's SSL_write/SSL_read (<= 1.3x), and one
// 1 MB message against the TCP echo of 1 MB (<= 1.5x).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_temp.h"
#include "core/debug_output.h"
#include "net/ws_client.h"
#include "net/ws_frame.h"

namespace {

// Times the WebSocket client against a bare echo, in pairs that share message size, trip count and
// encryption, so the ratio within a pair is the cost of the client and its framing. In both
// drivers the calling thread opens a loopback listener, starts an echo thread that accepts one
// connection, and sends a message only after the previous one has come back. The driver closes its
// side before joining, because the echo loops stop only when a read or write fails. Encrypted runs
// share one certificate, created on first use.
constexpr int kTrips = 10000;
constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 1 << 20;

// Binding with port 0 lets the kernel pick a free one, which getsockname then reports. The socket
// is already listening on return, so a client can connect before the echo thread reaches accept.
int Listen(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  listen(s, 1);
  socklen_t n = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return s;
}

// TCP_NODELAY is set here and in AcceptOne: otherwise Nagle's algorithm may hold back a short
// segment until earlier data is acknowledged, and the trips would measure that delay.
int Dial(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  const int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return s;
}

int AcceptOne(int listener) {
  const int c = accept(listener, nullptr, nullptr);
  const int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  close(listener);
  return c;
}

// A byte stream either end of the benchmark reads and writes: plain or TLS.
struct Stream {
  int fd = -1;
  SSL* ssl = nullptr;
  // Succeeds only with all n bytes, however many pieces they come in. A closed connection or an
  // error gives false, possibly with part of p filled.
  bool Read(void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
      const long r = ssl ? SSL_read(ssl, b, int(n)) : long(recv(fd, b, n, 0));
      if (r <= 0) return false;
      b += r;
      n -= size_t(r);
    }
    return true;
  }
  bool Write(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error return; the default SIGPIPE would
      // end the whole benchmark.
      const long r = ssl ? SSL_write(ssl, b, int(n)) : long(send(fd, b, n, MSG_NOSIGNAL));
      if (r <= 0) return false;
      b += r;
      n -= size_t(r);
    }
    return true;
  }
};

// A self-signed certificate for 127.0.0.1, trusted through SSL_CERT_FILE.
struct Tls {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string certFile;
  Tls() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The connection goes to an address, and certificate checks match addresses against IP entries
    // in this extension, not against DNS names.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
    std::string path = bench::TempPath("ws-bench-XXXXXX");
    const int fd = mkstemp(path.data());
    FILE* f = fdopen(fd, "w");
    PEM_write_X509(f, cert);
    // fclose writes out the buffered PEM text and closes fd too, so the file is complete before
    // its name enters the environment.
    fclose(f);
    certFile = path;
    setenv("SSL_CERT_FILE", certFile.c_str(), 1);
  }
  ~Tls() {
    unlink(certFile.c_str());
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // Blocks until the peer has done its half of the handshake, so it has to run on a different
  // thread from the client. Null means the handshake failed.
  SSL* Server(int fd) const {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the connection keeps its own reference
    SSL_set_fd(ssl, fd);
    return SSL_accept(ssl) == 1 ? ssl : nullptr;
  }
  SSL* Client(int fd) const {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);
    SSL_set_fd(ssl, fd);
    return SSL_connect(ssl) == 1 ? ssl : nullptr;
  }
};

// A function-local static is built once even when both threads ask at the same moment, and its
// destructor removes the certificate file at exit.
const Tls& Certificates() {
  static Tls t;
  return t;
}

void Finish(Stream& s) {
  if (s.ssl) {
    SSL_free(s.ssl);
    s.ssl = nullptr;
  }
  close(s.fd);
}

// The WebSocket echo end: the upgrade answered, then each frame sent back unmasked as it streams
// in, as the plain echo passes bytes on as they come.
void WebSocketEcho(int listener, bool secure) {
  Stream s{AcceptOne(listener)};
  if (secure && (s.ssl = Certificates().Server(s.fd)) == nullptr) return Finish(s);
  // Reading single bytes stops exactly at the blank line, leaving frames that follow it for the
  // loop below.
  std::string request;
  char c;
  while (request.find("\r\n\r\n") == std::string::npos && s.Read(&c, 1)) request += c;
  // The label is 19 characters long. Found at 100, with the line ending at 143, it gives a key of
  // 143 - 100 - 19 = 24 characters.
  const size_t at = request.find("Sec-WebSocket-Key: ");
  const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " +
                            wsframe::AcceptKey(reinterpret_cast<const uint8_t*>(key.data()), key.size()) + "\r\n\r\n";
  s.Write(reply.data(), reply.size());
  // Whatever arrived is passed on at once: whole small frames in one send, long ones in pieces.
  std::vector<uint8_t> in(1 << 16), out;
  // Unconsumed bytes sit at the front of in, and have counts them. remaining and offset outlive a
  // pass, since one frame's payload may span many reads.
  size_t have = 0;
  uint64_t remaining = 0, offset = 0;
  uint8_t mask[4] = {};
  for (;;) {
    const long r = s.ssl ? SSL_read(s.ssl, in.data() + have, int(in.size() - have))
                         : long(recv(s.fd, in.data() + have, in.size() - have, 0));
    if (r <= 0) break;
    have += size_t(r);
    size_t pos = 0;
    out.clear();
    while (pos < have) {
      if (remaining == 0) {
        wsframe::Header h;
        // A header cut off by the end of the read stays in the buffer: the memmove below shifts it
        // to the front and the next read appends the rest.
        if (!wsframe::ReadHeader(in.data() + pos, have - pos, &h)) break;
        uint8_t head[10];
        // 0x80 is the final-frame bit, so a binary frame, opcode 2, goes back starting with 0x82.
        const size_t n = wsframe::WriteHeader(head, uint8_t(0x80 | h.opcode), h.payloadLength);
        out.insert(out.end(), head, head + n);
        remaining = h.payloadLength;
        offset = 0;
        std::memcpy(mask, h.key, 4);
        pos += h.headerLength;
      }
      const size_t take = size_t(std::min<uint64_t>(remaining, have - pos));
      // The mask repeats every four payload bytes, counted from the frame's start. If a 1 MB frame
      // fills the 65536-byte buffer, its 14-byte header leaves 65522 payload bytes, and the next
      // piece must go on with key byte 2.
      wsframe::Unmask(in.data() + pos, take, mask, size_t(offset));
      out.insert(out.end(), in.data() + pos, in.data() + pos + take);
      pos += take;
      offset += take;
      remaining -= take;
    }
    std::memmove(in.data(), in.data() + pos, have - pos);
    have -= pos;
    if (!out.empty() && !s.Write(out.data(), out.size())) break;
  }
  Finish(s);
}

// The anchor's echo end: bytes back as they come.
void PlainEcho(int listener, bool secure) {
  Stream s{AcceptOne(listener)};
  if (secure && (s.ssl = Certificates().Server(s.fd)) == nullptr) return Finish(s);
  std::vector<uint8_t> buf(1 << 16);
  for (;;) {
    const long r = s.ssl ? SSL_read(s.ssl, buf.data(), int(buf.size())) : long(recv(s.fd, buf.data(), buf.size(), 0));
    if (r <= 0 || !s.Write(buf.data(), size_t(r))) break;
  }
  Finish(s);
}

void RoundTrips(benchmark::State& state, bool secure, size_t size, int trips) {
  Output_SetSink([](OutputChannel, const char*) {});
  if (secure) Certificates();  // trusted before the client reads the store
  int port = 0;
  const int listener = Listen(&port);
  std::thread echo(WebSocketEcho, listener, secure);
  wsclient::Target t;
  t.secure = secure;
  t.host = "127.0.0.1";
  t.port = uint16_t(port);
  t.maxMessage = 16u << 20;
  auto client = std::make_unique<wsclient::Client>(t);
  // Even without a connection the thread has to be joined, as destroying a joinable std::thread
  // terminates the program.
  if (client->WaitForConnection(5000) != 1) {
    state.SkipWithError("no connection");
    client.reset();
    echo.join();
    return;
  }
  std::vector<uint8_t> message(size, 7);
  for (auto _ : state) {
    for (int i = 0; i < trips; ++i) {
      client->Send(message.data(), message.size(), false);
      const uint8_t* data;
      size_t length;
      bool text;
      // A wait that ends without a message is simply repeated, so a trip is over only once Receive
      // has delivered one.
      do client->WaitForConnection(1000);
      while (!client->Receive(&data, &length, &text));
      benchmark::DoNotOptimize(data);
    }
  }
  state.SetItemsProcessed(state.iterations() * trips);
  client.reset();
  echo.join();
}

void Anchor(benchmark::State& state, bool secure, size_t size, int trips) {
  int port = 0;
  const int listener = Listen(&port);
  std::thread echo(PlainEcho, listener, secure);
  Stream s{Dial(port)};
  if (secure) s.ssl = Certificates().Client(s.fd);
  std::vector<uint8_t> message(size, 7), back(size);
  for (auto _ : state) {
    for (int i = 0; i < trips; ++i) {
      s.Write(message.data(), size);
      s.Read(back.data(), size);
      benchmark::DoNotOptimize(back.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * trips);
  Finish(s);
  echo.join();
}

void BM_WsRoundTrips1K(benchmark::State& state) { RoundTrips(state, false, kSmall, kTrips); }
void BM_TcpRoundTrips1K(benchmark::State& state) { Anchor(state, false, kSmall, kTrips); }
void BM_WssRoundTrips1K(benchmark::State& state) { RoundTrips(state, true, kSmall, kTrips); }
void BM_TlsRoundTrips1K(benchmark::State& state) { Anchor(state, true, kSmall, kTrips); }
void BM_WsOneMegabyte(benchmark::State& state) { RoundTrips(state, false, kLarge, 1); }
void BM_TcpOneMegabyte(benchmark::State& state) { Anchor(state, false, kLarge, 1); }

// Much of a trip passes in the echo thread or in kernel waits, which this thread's CPU time
// misses, so wall time is used.
BENCHMARK(BM_WsRoundTrips1K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpRoundTrips1K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WssRoundTrips1K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsRoundTrips1K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WsOneMegabyte)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TcpOneMegabyte)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
