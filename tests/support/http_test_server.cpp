/*
 * Runs a small HTTP or HTTPS server inside the test process. The constructor binds a loopback
 * socket and starts an accept thread, which hands each connection to a thread that reads one
 * request, records it and picks the answer from its path. One mutex guards the recorded requests,
 * the registered files and the open descriptors; the stop flag and the counters are atomics.
 * Destruction ends accepting first, then wakes the connection threads by shutting their sockets
 * down, and joins them last.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace testsupport {

namespace {

constexpr int kMaxSeconds = 10;

struct Conn {
  int fd;
  // Null for plain HTTP. Serve frees the session and closes the descriptor; Conn has no destructor
  // of its own to do so.
  SSL* ssl;
  bool Send(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      // Either call may take only part of the data, hence the loop. MSG_NOSIGNAL covers plain
      // sockets; SSL_write has no such flag and relies on the constructor ignoring SIGPIPE.
      const int n = ssl != nullptr ? SSL_write(ssl, s.data() + done, int(s.size() - done))
                                   : int(::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  int Recv(char* buf, int size) {
    pollfd p{fd, POLLIN, 0};
    // Bytes that OpenSSL has already decrypted no longer show up on the socket, so polling for
    // them could wait the full timeout with data at hand.
    if (ssl == nullptr || SSL_pending(ssl) == 0) {
      if (::poll(&p, 1, kMaxSeconds * 1000) <= 0) return -1;
    }
    return ssl != nullptr ? SSL_read(ssl, buf, size) : int(::recv(fd, buf, size_t(size), 0));
  }
};

std::string Pattern(size_t n) {
  std::string s(n, '0');
  for (size_t i = 0; i < n; ++i) s[i] = char('0' + i % 10);
  return s;
}

// A negative length leaves Content-Length out, so the body ends where the connection does. Lines
// in extra must each end in CRLF, as they are joined on unchanged.
std::string Head(int status, const std::string& extra, long long length) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") + "\r\n";
  h += "X-Test-Server: loopback\r\nConnection: close\r\n" + extra;
  if (length >= 0) h += "Content-Length: " + std::to_string(length) + "\r\n";
  return h + "\r\n";
}

// Reads the number after the slash with this zero-based index; atoll stops at the next slash. For
// "/slow/1000/20", index 1 gives 1000 and index 2 gives 20. A missing part gives 0.
long long Part(const std::string& path, int index) {
  size_t at = 0;
  for (int i = 0; i <= index; ++i) {
    at = path.find('/', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return std::atoll(path.c_str() + at);
}

}  // namespace

HttpTestServer::HttpTestServer() : HttpTestServer("", "") {}

HttpTestServer::HttpTestServer(const std::string& certFile, const std::string& keyFile) {
  if (!certFile.empty()) {
    // OpenSSL writes through the socket itself: a client that drops the handshake (a refused
    // certificate) must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
    m_tls = ctx;
  }
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one; getsockname reads it back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(m_listen, 64);
  socklen_t len = sizeof a;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  // Started last, because the thread uses m_listen and m_tls. Clients that connect earlier wait in
  // the listen backlog.
  m_acceptor = std::thread([this] { Accept(); });
}

HttpTestServer::~HttpTestServer() {
  m_stop = true;
  ::shutdown(m_listen, SHUT_RDWR);
  // Only the acceptor adds to m_threads and m_open, so after this join neither can grow.
  m_acceptor.join();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }
  // The lock is released by now: Serve takes it to remove its descriptor, and joining while
  // holding it would deadlock.
  for (std::thread& t : m_threads) t.join();
  ::close(m_listen);
  if (m_tls != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
}

std::string HttpTestServer::Url(const std::string& path) const {
  return std::string(m_tls != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpTestServer::SetFile(const std::string& name, const std::string& body, int status) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_files.push_back({name, {status, body}});
}

std::vector<SeenRequest> HttpTestServer::Seen() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_seen;
}

void HttpTestServer::Accept() {
  while (!m_stop) {
    pollfd p{m_listen, POLLIN, 0};
    // The short timeout lets the loop look at m_stop about every 50 ms even when no client
    // connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> hold(m_lock);
    m_open.push_back(fd);
    m_threads.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpTestServer::Serve(int fd) {
  const int32_t now = ++m_concurrent;
  // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and seen 2,
  // another thread storing 4 first makes seen 4, and the loop ends without lowering it.
  for (int32_t seen = m_maxConcurrent.load(); now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now);) {
  }
  Conn c{fd, nullptr};
  if (m_tls != nullptr) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(m_tls));
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) <= 0) {
      SSL_free(c.ssl);
      c.ssl = nullptr;
      ::shutdown(fd, SHUT_RDWR);
      --m_concurrent;
      return;
    }
  }
  // One request per connection: read the head, then a body of its Content-Length.
  std::string in;
  char buf[65536];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos && in.size() < (1u << 20)) {
    const int n = c.Recv(buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, size_t(n));
    // Searches everything read so far, since the blank line may be split between two reads.
    headEnd = in.find("\r\n\r\n");
  }
  SeenRequest r;
  if (headEnd != std::string::npos) {
    // Keeps the CRLF of the last header line, so the line loop below finds an end for every line.
    const std::string head = in.substr(0, headEnd + 2);
    const size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    r.headers = head.substr(head.find("\r\n") + 2);
    size_t want = 0;
    for (size_t at = 0; at < r.headers.size();) {
      const size_t end = r.headers.find("\r\n", at);
      const std::string line = r.headers.substr(at, end - at);
      // 15 is the length of the compared prefix; atoll skips the space after it. If the header is
      // repeated, the last one counts.
      if (strncasecmp(line.c_str(), "content-length:", 15) == 0) want = size_t(std::atoll(line.c_str() + 15));
      at = end + 2;
    }
    // The read that completed the head may already hold the start of the body.
    r.body = in.substr(headEnd + 4);
    while (r.body.size() < want && want < (64u << 20)) {
      const int n = c.Recv(buf, sizeof buf);
      if (n <= 0) break;
      r.body.append(buf, size_t(n));
    }
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Recorded before answering, so a client that has its answer will find the request in Seen.
      m_seen.push_back(r);
    }
    const std::string& p = r.path;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxSeconds);
    auto sleepMs = [&](long long ms) {
      // Sleeps in 5 ms steps so that the destructor need not wait out a long delay.
      for (long long t = 0; t < ms && !m_stop; t += 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    if (p.rfind("/file/", 0) == 0) {
      int status = 404;
      std::string body = "no such file";
      {
        std::lock_guard<std::mutex> hold(m_lock);
        // Runs to the end without a break, so the latest SetFile for a name wins.
        for (const auto& f : m_files)
          if (f.first == p.substr(6)) status = f.second.first, body = f.second.second;
      }
      c.Send(Head(status, "", (long long)body.size()) + body);
    } else if (p.rfind("/status/", 0) == 0) {
      const std::string body = "status " + std::to_string(Part(p, 1));
      c.Send(Head(int(Part(p, 1)), "", (long long)body.size()) + body);
    } else if (p.rfind("/bytes/", 0) == 0) {
      const size_t n = size_t(Part(p, 1));
      c.Send(Head(200, "", (long long)n));
      const std::string block = Pattern(1 << 20);
      for (size_t sent = 0; sent < n && !m_stop;) {
        // The last block is cut to what remains: 1500000 bytes go out as 1048576 and then 451424.
        const size_t k = std::min(block.size(), n - sent);
        if (!c.Send(block.substr(0, k))) break;
        sent += k;
      }
    } else if (p.rfind("/nolength/", 0) == 0) {
      c.Send(Head(200, "", -1) + Pattern(size_t(Part(p, 1))));
    } else if (p.rfind("/slow/", 0) == 0) {
      const size_t n = size_t(Part(p, 1));
      const std::string body = Pattern(n);
      c.Send(Head(200, "", (long long)n));
      for (size_t i = 0; i < 10; ++i) {
        sleepMs(Part(p, 2));
        // Taking differences of rounded bounds makes the pieces add up to n: 25 bytes go out as
        // alternating pieces of 2 and 3.
        c.Send(body.substr(n * i / 10, n * (i + 1) / 10 - n * i / 10));
      }
    } else if (p.rfind("/delay/", 0) == 0) {
      sleepMs(Part(p, 1));
      c.Send(Head(200, "", 2) + "ok");
    } else if (p.rfind("/lie/", 0) == 0) {
      c.Send(Head(200, "", Part(p, 1)) + Pattern(size_t(Part(p, 2))));
    } else if (p == "/endless") {
      c.Send(Head(200, "", -1));
      const std::string block = Pattern(65536);
      while (!m_stop && std::chrono::steady_clock::now() < deadline && c.Send(block)) {
      }
    } else if (p.rfind("/redirect/", 0) == 0) {
      const long long n = Part(p, 1);
      // The count falls by one per hop: /redirect/2 leads to /redirect/1, then to /redirect/0,
      // which lands. A path without a number reads as 0 and lands at once.
      if (n <= 0) {
        c.Send(Head(200, "", 6) + "landed");
      } else {
        c.Send(Head(302, "Location: /redirect/" + std::to_string(n - 1) + "\r\n", 0));
      }
    } else if (p == "/loop") {
      c.Send(Head(302, "Location: /loop\r\n", 0));
    } else if (p == "/setcookie") {
      c.Send(Head(200, "Set-Cookie: session=abc; Path=/\r\n", 2) + "ok");
    } else if (p == "/echo") {
      const std::string body = r.method + " " + r.path + "\r\n" + r.headers + "\r\n" + r.body;
      c.Send(Head(200, "", (long long)body.size()) + body);
    }
    // "/nothing" and anything else: no answer.
  }
  if (c.ssl != nullptr) {
    SSL_shutdown(c.ssl);
    SSL_free(c.ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
  {
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that was closed here and reused.
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = 0; i < m_open.size(); ++i) {
      if (m_open[i] == fd) {
        m_open.erase(m_open.begin() + long(i));
        break;
      }
    }
    ::close(fd);
  }
  --m_concurrent;
}

bool MakeSelfSignedCertificate(const std::string& folder, std::string* certFile, std::string* keyFile) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) return false;
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  // This pointer belongs to the certificate and must not be freed separately.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // The signature covers the fields set above, so signing has to come after them.
  X509_sign(cert, key, EVP_sha256());
  *certFile = folder + "/cert.pem";
  *keyFile = folder + "/key.pem";
  FILE* f = std::fopen(certFile->c_str(), "w");
  bool ok = f != nullptr && PEM_write_X509(f, cert) == 1;
  if (f != nullptr) std::fclose(f);
  f = std::fopen(keyFile->c_str(), "w");
  // The file is opened even if the certificate failed, but the key is written only when ok still
  // holds. Without a cipher, it loads with no passphrase.
  ok = ok && f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f != nullptr) std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace testsupport
