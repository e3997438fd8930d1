// libcurl behind the HTTP client layer.
#include "platform/http/http.h"

// The calls go through the loaded library's table, which the type-checking macros would hide.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace http {

namespace {

// A long because curl_easy_setopt is variadic: numbers must be passed in exactly the type the
// option expects, which is also why the calls below cast theirs.
constexpr long kMaxRedirects = 10;
constexpr const char* kAgent = "Loomcraft HTTP";

// libcurl is loaded at the first request, not with the program: it and the libraries it brings
// (LDAP, Kerberos, SSH, ...) cost every start some 8 ms before main.
#define HTTP_CURL_FUNCTIONS(X) \
  X(curl_easy_cleanup) \
  X(curl_easy_getinfo) \
  X(curl_easy_init) \
  X(curl_easy_perform) \
  X(curl_easy_setopt) \
  X(curl_easy_strerror) \
  X(curl_global_init) \
  X(curl_share_init) \
  X(curl_share_setopt) \
  X(curl_slist_append) \
  X(curl_slist_free_all)

// One pointer per function in the list above, typed from curl's own declarations. A new curl call
// needs only a new X line; the loader below looks it up by the same name.
struct LibCurl {
#define HTTP_CURL_POINTER(name) decltype(&::name) name = nullptr;
  HTTP_CURL_FUNCTIONS(HTTP_CURL_POINTER)
#undef HTTP_CURL_POINTER
};

// Process-wide: the library is loaded once and outlives every game.
LibCurl g_curl;

// The pointers are null until LoadCurl has succeeded, so call through this only after G() has
// answered non-null.
const LibCurl& Curl() { return g_curl; }

// Once per process; the library stays loaded. False when it or one of its functions is missing.
bool LoadCurl() {
  static const bool loaded = [] {
    void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);  // the soname of every libcurl 7 and 8
    if (h == nullptr) return false;
    bool all = true;
#define HTTP_CURL_FIND(name) \
  g_curl.name = reinterpret_cast<decltype(g_curl.name)>(::dlsym(h, #name)); \
  all = all && g_curl.name != nullptr;
    HTTP_CURL_FUNCTIONS(HTTP_CURL_FIND)
#undef HTTP_CURL_FIND
    return all;
  }();
  return loaded;
}

// State shared by all transfers: curl's share handle, and one mutex for each kind of data that
// curl may lock.
struct Global {
  std::mutex locks[CURL_LOCK_DATA_LAST];
  CURLSH* share = nullptr;
};

// The access kind is ignored, so readers of the same data also wait for each other.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Global*>(user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<Global*>(user)->locks[data].unlock(); }

// Null when libcurl cannot be loaded.
Global* G() {
  // Process-wide: made once, outlives every game.
  static Global* g = []() -> Global* {
    if (!LoadCurl()) return nullptr;
    Curl().curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* state = new Global;  // never freed: workers may still be running at exit
    state->share = Curl().curl_share_init();
    Curl().curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, LockShare);
    Curl().curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    Curl().curl_share_setopt(state->share, CURLSHOPT_USERDATA, state);
    Curl().curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    Curl().curl_share_setopt(state->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return state;
  }();
  return g;
}

// State of one transfer, living on the stack of Perform and handed to the callbacks as their user
// pointer.
struct Context {
  const Transfer* t;
  CURL* curl;
  std::string headerText;  // of the response being read; restarts at each status line
  bool headersDelivered = false;
  bool refused = false;
};

// Reports status, headers and length once per transfer, from the first body chunk or, without a
// body, from the end of Perform. The length stays -1 when the server gave none.
void DeliverHeaders(Context* c) {
  if (c->headersDelivered) return;
  c->headersDelivered = true;
  long status = 0;
  Curl().curl_easy_getinfo(c->curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  Curl().curl_easy_getinfo(c->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (c->t->onHeaders != nullptr) c->t->onHeaders(c->t->user, int32_t(status), c->headerText, int64_t(length));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Context*>(user);
  const size_t n = size * count;
  // Redirects and interim responses bring their own header blocks. Starting afresh at each status
  // line leaves only the block of the last response.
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
    // Makes curl stop, and curl_easy_perform then returns an error, so a body the receiver turned
    // down ends as not completed.
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// A non-zero answer aborts the transfer. Curl also calls this while no data is arriving, so a
// stalled request can still be cancelled.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* c = static_cast<Context*>(user);
  return c->t->cancelled != nullptr && c->t->cancelled(c->t->user) ? 1 : 0;
}

bool HasHeader(const char* headers, const char* name) {
  if (headers == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* line = headers; *line != '\0';) {
    // The colon must follow directly, so Content-Type does not match a line starting
    // Content-Type-Extra:. Case is ignored, as in HTTP.
    if (strncasecmp(line, name, n) == 0 && line[n] == ':') return true;
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) break;
    line = end + 1;
  }
  return false;
}

// Builds the request's header list, which the caller must free with curl_slist_free_all.
curl_slist* HeaderList(const Transfer& t) {
  curl_slist* list = nullptr;
  if (t.formBody) list = Curl().curl_slist_append(list, "Content-Type: application/x-www-form-urlencoded");
  if (t.headers != nullptr) {
    std::string all(t.headers);
    size_t at = 0;
    while (at < all.size()) {
      size_t end = all.find_first_of("\r\n", at);
      if (end == std::string::npos) end = all.size();
      // CR and LF both end a line, and the empty piece between them is skipped: in "A: 1\r\nB: 2"
      // the pieces are 0 to 4, an empty one at 5, and 6 to 10. Curl copies the text, so the
      // temporary string may go.
      if (end > at) list = Curl().curl_slist_append(list, all.substr(at, end - at).c_str());
      at = end + 1;
    }
  }
  // No 100-continue round trip, and no content type the game did not ask for.
  list = Curl().curl_slist_append(list, "Expect:");
  if (!t.formBody && t.body != nullptr && !HasHeader(t.headers, "Content-Type")) {
    // A name with nothing after the colon tells curl to leave out the header it would add itself,
    // here the form type it gives to every POST.
    list = Curl().curl_slist_append(list, "Content-Type:");
  }
  return list;
}

}  // namespace

// CURL_CA_BUNDLE wins: when it is set, the two SSL_CERT variables are not looked at. A variable
// that is set but empty counts as unset.
Trust TrustFromEnvironment() {
  auto read = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  Trust t;
  t.caFile = read("CURL_CA_BUNDLE");
  if (t.caFile.empty()) {
    t.caFile = read("SSL_CERT_FILE");
    t.caPath = read("SSL_CERT_DIR");
  }
  return t;
}

// Runs one request on the calling thread and returns when it is over; the callbacks in t run on
// that thread meanwhile. The data t points to must stay valid until then, since curl does not copy
// the body.
Result Perform(const Transfer& t) {
  Result result;
  Global* g = G();
  if (g == nullptr) {
    result.error = "libcurl could not be loaded";
    return result;
  }
  const LibCurl& lib = Curl();
  CURL* curl = lib.curl_easy_init();
  if (curl == nullptr) {
    result.error = lib.curl_easy_strerror(CURLE_FAILED_INIT);
    return result;
  }
  Context c{&t, curl, {}, false, false};
  char errorText[CURL_ERROR_SIZE] = {0};
  lib.curl_easy_setopt(curl, CURLOPT_URL, t.url != nullptr ? t.url : "");
  lib.curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib.curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  lib.curl_easy_setopt(curl, CURLOPT_USERAGENT, kAgent);
  // At least 1, because curl reads 0 as its own long default here and as no limit for the
  // low-speed time below.
  lib.curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(t.connectTimeoutMs > 0 ? t.connectTimeoutMs : 1));
  // There is no limit on the total time. A transfer is given up only after lowSpeedSeconds below 1
  // byte a second, so a slow but steady download can finish.
  lib.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(t.lowSpeedSeconds > 0 ? t.lowSpeedSeconds : 1));
  // Keeps curl from using signals for timeouts, which would affect the whole process when requests
  // run on several threads.
  lib.curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  lib.curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // Left unset, curl keeps its built-in certificate locations.
  if (t.caFile != nullptr && *t.caFile != '\0') lib.curl_easy_setopt(curl, CURLOPT_CAINFO, t.caFile);
  if (t.caPath != nullptr && *t.caPath != '\0') lib.curl_easy_setopt(curl, CURLOPT_CAPATH, t.caPath);
  if (t.cookies) {
    lib.curl_easy_setopt(curl, CURLOPT_SHARE, g->share);
    lib.curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the engine on, nothing read from disk
  }
  const char* method = t.method != nullptr ? t.method : "GET";
  if (std::strcmp(method, "GET") == 0 && t.body == nullptr) {
    lib.curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (std::strcmp(method, "HEAD") == 0) {
    // HEAD needs this option and not just the method name, or curl would wait for a body that
    // never comes.
    lib.curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (t.body != nullptr || std::strcmp(method, "POST") == 0) {
      lib.curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.body != nullptr ? t.bodyLength : 0));
      lib.curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t.body != nullptr ? reinterpret_cast<const char*>(t.body) : "");
    }
    // Setting the body options turns the request into a POST; another method, such as PUT, then
    // replaces only the name that is sent.
    if (std::strcmp(method, "POST") != 0) lib.curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  }
  curl_slist* headers = HeaderList(t);
  lib.curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  lib.curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  lib.curl_easy_setopt(curl, CURLOPT_HEADERDATA, &c);
  lib.curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  lib.curl_easy_setopt(curl, CURLOPT_WRITEDATA, &c);
  lib.curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  lib.curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &c);
  // Curl does not call the progress function, and so never asks about cancelling, unless this is
  // 0.
  lib.curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = lib.curl_easy_perform(curl);
  long status = 0;
  lib.curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) DeliverHeaders(&c);  // a response without a body
  result.status = int32_t(status);
  // Completed means the exchange ran to its end, whatever the status: a 404 is completed with
  // status 404. A transfer broken off in the body has a status but is not completed.
  result.completed = code == CURLE_OK;
  if (code != CURLE_OK) result.error = lib.curl_easy_strerror(code);
  // Curl uses the list without copying it, so it is freed only after the transfer.
  lib.curl_slist_free_all(headers);
  lib.curl_easy_cleanup(curl);
  return result;
}

}  // namespace http
