// A loopback HTTP/1.1 server for tests: it listens on 127.0.0.1 on a free port, answers each
// connection on a thread of its own and stops (closing every connection) when destroyed. Every
// loop is bounded in time.
//
// Paths:
//   /status/N            status N, body "status N"
//   /bytes/N             N bytes ("0123456789" repeated) with Content-Length
//   /nolength/N          N bytes without Content-Length, then close
//   /slow/N/MS           N bytes with Content-Length in 10 pieces, MS milliseconds apart
//   /delay/MS            waits MS milliseconds, then "ok"
//   /lie/CLAIM/N         says Content-Length CLAIM, sends N bytes, closes
//   /endless             sends bytes until the client goes (10 s at most)
//   /nothing             closes without answering
//   /redirect/N          302 to /redirect/N-1; /redirect/0 answers "landed"
//   /loop                302 to itself
//   /setcookie           sets the cookie "session=abc"
//   /echo                the request's method, headers and body as the body
//   /file/NAME           the body registered with SetFile under NAME (404 "no such file" without one)
// Every request is recorded (method, path, headers, body).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct SeenRequest {
  std::string method, path, headers, body;
};

class HttpTestServer {
 public:
  // With TLS certificate and key files (PEM), the server speaks https.
  HttpTestServer();
  HttpTestServer(const std::string& certFile, const std::string& keyFile);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return m_port; }
  std::string Url(const std::string& path) const;
  std::vector<SeenRequest> Seen();
  // Serves `body` with `status` at /file/NAME.
  void SetFile(const std::string& name, const std::string& body, int status = 200);
  int32_t MaxConcurrent() const { return m_maxConcurrent.load(); }

 private:
  void Accept();
  void Serve(int fd);
  int m_listen = -1;
  int m_port = 0;
  void* m_tls = nullptr;  // SSL_CTX when https
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_lock;
  std::vector<std::thread> m_threads;
  std::vector<int> m_open;
  std::vector<SeenRequest> m_seen;
  std::vector<std::pair<std::string, std::pair<int, std::string>>> m_files;
  std::atomic<int32_t> m_concurrent{0};
  std::atomic<int32_t> m_maxConcurrent{0};
};

// Writes a self-signed certificate for 127.0.0.1 and its key into the folder; false on failure.
bool MakeSelfSignedCertificate(const std::string& folder, std::string* certFile, std::string* keyFile);

}  // namespace testsupport
