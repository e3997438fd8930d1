// libcurl behind the HTTP client layer.
#include "platform/http/http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string>

namespace http {

namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kAgent = "Loomcraft HTTP";

struct Global {
  std::mutex locks[CURL_LOCK_DATA_LAST];
  CURLSH* share = nullptr;
  std::mutex caLock;
  std::string extraCa;
};

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Global*>(user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<Global*>(user)->locks[data].unlock(); }

Global& G() {
  static Global* g = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* state = new Global;  // never freed: workers may still be running at exit
    state->share = curl_share_init();
    curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    curl_share_setopt(state->share, CURLSHOPT_USERDATA, state);
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return state;
  }();
  return *g;
}

struct Context {
  const Transfer* t;
  CURL* curl;
  std::string headerText;  // of the response being read; restarts at each status line
  bool headersDelivered = false;
  bool refused = false;
};

void DeliverHeaders(Context* c) {
  if (c->headersDelivered) return;
  c->headersDelivered = true;
  long status = 0;
  curl_easy_getinfo(c->curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(c->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (c->t->onHeaders != nullptr) c->t->onHeaders(c->t->user, int32_t(status), c->headerText, int64_t(length));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) c->headerText.clear();
  c->headerText.append(data, n);
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  DeliverHeaders(c);
  if (c->t->onBody != nullptr && !c->t->onBody(c->t->user, reinterpret_cast<const uint8_t*>(data), n)) {
    c->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Context*>(user);
  return c->t->cancelled != nullptr && c->t->cancelled(c->t->user) ? 1 : 0;
}

bool HasHeader(const char* headers, const char* name) {
  if (headers == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* line = headers; *line != '\0';) {
    if (strncasecmp(line, name, n) == 0 && line[n] == ':') return true;
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  return false;
}

curl_slist* HeaderList(const Transfer& t) {
  curl_slist* list = nullptr;
  if (t.formBody) list = curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
  if (t.headers != nullptr) {
    std::string all(t.headers);
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find_first_of("\r\n", at);
      if (end == std::string::npos) end = all.size();
      if (end > at) list = curl_slist_append(list, all.substr(at, end - at).c_str());
      at = end + 1;
    }
  }
  // No 100-continue round trip, and no content type the game did not ask for.
  list = curl_slist_append(list, "Expect:");
  if (!t.formBody && t.body != nullptr && !HasHeader(t.headers, "Content-Type")) {
    list = curl_slist_append(list, "Content-Type:");
  }
  return list;
}

}  // namespace

void SetExtraCaFile(const char* path) {
  std::lock_guard<std::mutex> hold(G().caLock);
  G().extraCa = path != nullptr ? path : "";
}

Result Perform(const Transfer& t) {
  Result result;
  Global& g = G();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  Context c{&t, curl, {}, false, false};
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, t.url != nullptr ? t.url : "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(t.connectTimeoutMs > 0 ? t.connectTimeoutMs : 1));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  {
    std::lock_guard<std::mutex> hold(g.caLock);
    if (!g.extraCa.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, g.extraCa.c_str());
  }
  if (t.cookies) {
    curl_easy_setopt(curl, CURLOPT_SHARE, g.share);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the engine on, nothing read from disk
  }
  const char* method = t.method != nullptr ? t.method : "GET";
  if (std::strcmp(method, "GET") == 0 && t.body == nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (std::strcmp(method, "HEAD") == 0) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (t.body != nullptr || std::strcmp(method, "POST") == 0) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body != nullptr ? t.bodyLength : 0));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t.body != nullptr ? reinterpret_cast<const char*>(t.body) : "");
    }
    if (std::strcmp(method, "POST") != 0) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  }
  curl_slist* headers = HeaderList(t);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &c);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) DeliverHeaders(&c);  // a response without a body
  result.status = int32_t(status);
  result.completed = code == CURLE_OK;
  if (code != CURLE_OK) result.error = curl_easy_strerror(code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace http
