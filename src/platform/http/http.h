// The HTTP client layer: one blocking transfer per call, made on the caller's thread (the engine
// runs each request on a worker of its own). TLS peers are verified, host name included, against
// the trust store curl's own tool would use (TrustFromEnvironment); redirects are followed up to
// a bound; cookies live in one engine shared by every transfer of the process unless a transfer
// turns them off. Proxies follow the usual environment variables (http_proxy, https_proxy,
// no_proxy).
//
// Threading: Perform may run on many threads at once; the shared cookie engine is locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace http {

struct Transfer {
  const char* url = nullptr;
  const char* method = "GET";       // "GET", "POST" or any other verb
  const char* headers = nullptr;    // "Key: value\r\n" lines added to the request; may be null
  const uint8_t* body = nullptr;    // sent as is; null: no body
  size_t bodyLength = 0;
  bool formBody = false;            // adds "Content-Type: application/x-www-form-urlencoded"
  int32_t connectTimeoutMs = 60000;
  // A transfer that moves under 1 byte/s for this long (waiting for headers or in the middle of a
  // body) ends as failed, so a peer that stops answering cannot hold its worker for good.
  int32_t lowSpeedSeconds = 30;
  bool cookies = true;
  const char* caFile = nullptr;     // CA bundle in place of the system store's; null: the system's
  const char* caPath = nullptr;     // folder of CA certificates likewise

  // Called on the transfer's thread. Once, when the final response's headers are in (before any
  // body byte): the status, the raw header block of that response and the content length (-1:
  // none). Then per piece of body; answering false ends the transfer as failed.
  void* user = nullptr;
  void (*onHeaders)(void* user, int32_t status, const std::string& headerText, int64_t contentLength) = nullptr;
  bool (*onBody)(void* user, const uint8_t* data, size_t size) = nullptr;
  // Polled while the transfer runs; true ends it as failed ("cancelled").
  bool (*cancelled)(void* user) = nullptr;
};

struct Result {
  bool completed = false;  // the whole body arrived
  int32_t status = 0;      // 0 when no response was read
  std::string error;       // the library's text for a failure, "" on success
};

Result Perform(const Transfer& transfer);

// The trust store as curl's tool takes it from the environment: CURL_CA_BUNDLE names the CA
// bundle; without it SSL_CERT_FILE does and SSL_CERT_DIR names a folder of CA certificates; empty
// texts for what is unset (the system store). Read on the thread that may change the environment.
struct Trust {
  std::string caFile, caPath;
};
Trust TrustFromEnvironment();

}  // namespace http
