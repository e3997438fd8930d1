// HTTP requests on worker threads over the platform's HTTP layer.
#include "file/http_client.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/loadsave.h"
#include "platform/http/http.h"

namespace {

// Carries out HTTP requests, each on its own worker thread, and turns finished ones into maps for
// the script's event. A start call builds a request, fills it and gives it a thread, or queues it
// when all workers are busy. The worker fills the response buffer through callbacks and sets a
// finished flag last; Http_PollThreads must be called regularly to join such threads, mark their
// requests done and start queued ones. The process routines then report the result, and shutdown
// cancels, joins and releases whatever is left.
constexpr int32_t kResponseStart = 131072;
constexpr int64_t kPresizeBound = int64_t(256) << 20;  // a larger Content-Length grows as bytes come
// The largest value an int32_t holds; sizes and counts in a request are of that type, so no
// response may grow past it.
constexpr int32_t kChunkLimit = 0x7FFFFFFF;

enum : int32_t { kStateOpened = 5, kStateOpenedPost = 6, kQueuedPost = 8, kQueuedGet = 9, kQueuedCustom = 10 };
enum class Kind { kGet, kPost, kCustom };

// Everything one transfer needs, held by value so the worker does not depend on the caller's
// strings or on shared settings. All options must be set before the thread starts, because they
// are read without a lock.
struct CHttpRequest : CAsyncRequest {
  CHttpRequest(const char* url, AsyncProcessFn processFn, AsyncFreeFn freeFn, void* user)
      : CAsyncRequest(url, kResponseStart, processFn, freeFn, user, false) {}

  Kind kind = Kind::kGet;
  std::string method = "GET";
  std::string headers;
  std::vector<uint8_t> body;
  bool hasBody = false;
  bool noCookies = false;
  int32_t connectTimeout = 60000;
  int32_t lowSpeedSeconds = 30;
  http::Trust trust;
  std::string error;
  // Set by Http_Shutdown and read by the transfer through Cancelled.
  std::atomic<bool> cancel{false};
  // Stored last by the worker; whoever reads true with acquire order may then read error, flag and
  // status safely from another thread.
  std::atomic<bool> finished{false};
};

// Pairs a thread with the request it runs. The thread must be joined before the entry is dropped
// or overwritten, as destroying a joinable std::thread ends the process.
struct Worker {
  std::thread thread;
  CHttpRequest* request;
};

// Seconds under 1 byte/s after which a transfer fails; RUNNER_HTTP_LOW_SPEED_TIME (read once, at
// the first request) lowers it for tests of stalling peers.
int32_t LowSpeedSecondsFromEnvironment() {
  const char* text = std::getenv("RUNNER_HTTP_LOW_SPEED_TIME");
  if (text == nullptr || *text == '\0') return 30;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  // The whole text must be a number from 1 to 3600: "5" gives 5, while "5s", "0" and "4000" fall
  // back to 30.
  return end != text && *end == '\0' && seconds > 0 && seconds <= 3600 ? int32_t(seconds) : 30;
}

// Settings and lists shared by all requests. Workers read bodyCap alone, which is why it is the
// atomic one; the lists have no lock, so starting, polling and shutting down belong on one thread.
struct ClientState {
  int32_t connectTimeout = 60000;
  int32_t lowSpeedSeconds = LowSpeedSecondsFromEnvironment();
  bool used = false;
  std::vector<Worker> workers;
  std::deque<CHttpRequest*> queued;
  std::atomic<int64_t> bodyCap{kChunkLimit};
};

ClientState& S() {
  static ClientState state;
  return state;
}

template <class T>
void Publish(T& field, T value) {
  // Lets another thread read the field while the worker runs; the release order makes everything
  // written before it visible to a reader that loads the new value with acquire.
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

// Grows the response buffer to hold `needed` bytes: by half each step (or to the bound asked);
// false past the cap or when memory runs out.
bool EnsureRoom(CHttpRequest* r, int64_t needed, int64_t exact = 0) {
  if (needed <= r->scratchSize) return true;
  // The cap is read afresh at each growth, so Http_SetBodyCap also affects transfers already
  // running.
  const int64_t cap = S().bodyCap.load();
  if (needed > cap) return false;
  // From 131072 bytes, a need of 300000 passes through 196608 and 294912 to 442368. With exact
  // given, the size starts there and no steps are taken.
  int64_t size = exact > 0 ? exact : r->scratchSize;
  while (size < needed) size = size * 3 / 2;
  if (size > cap) size = cap;
  auto* grown = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size)));
  if (grown == nullptr) return false;
  // The bytes so far are moved before the old block is freed; a failed allocation returns earlier
  // and leaves the old buffer and its content in place.
  if (r->received > 0) std::memcpy(grown, r->scratch, size_t(r->received));
  MemoryManager::Free(r->scratch);
  r->scratch = grown;
  Publish(r->scratchSize, int32_t(size));
  return true;
}

void OnHeaders(void* user, int32_t status, const std::string& headerText, int64_t contentLength) {
  auto* r = static_cast<CHttpRequest*>(user);
  r->status = status;
  r->ParseResponseHeaders(headerText.c_str());
  if (contentLength >= 0) {
    Publish(r->expected, int32_t(contentLength > kChunkLimit ? kChunkLimit : contentLength));
    if (contentLength > r->scratchSize && contentLength < S().bodyCap.load()) {
      // One byte more than announced leaves room for the terminator that Http_ProcessText writes:
      // 200000 announced bytes reserve 200001.
      const int64_t presize = contentLength + 1 < kPresizeBound ? contentLength + 1 : kPresizeBound;
      // The result can be ignored: if the reservation fails, the old buffer stays and OnBody grows
      // it as data comes.
      EnsureRoom(r, presize, presize);
    }
  }
  Publish(r->state, int32_t(kAsyncProgress));
}

bool OnBody(void* user, const uint8_t* data, size_t size) {
  auto* r = static_cast<CHttpRequest*>(user);
  // Added in 64 bits, since the sum could pass the int32_t range before EnsureRoom has checked it
  // against the cap.
  const int64_t end = int64_t(r->received) + int64_t(size);
  if (!EnsureRoom(r, end)) {
    // RunRequest keeps an error that is already set, so this reason is the one that gets reported.
    r->error = "response body too large";
    return false;
  }
  std::memcpy(r->scratch + r->received, data, size);
  // Published after the copy, so a reader that sees the new count also finds the bytes.
  Publish(r->received, int32_t(end));
  return true;
}

// Relaxed order is enough, as the flag says stop and guards no other data.
bool Cancelled(void* user) { return static_cast<CHttpRequest*>(user)->cancel.load(std::memory_order_relaxed); }

// The body of a worker thread. The transfer borrows pointers into the request, so the request must
// stay alive until the thread is joined.
void RunRequest(CHttpRequest* r) {
  http::Transfer t;
  t.url = r->name;
  t.method = r->method.c_str();
  t.headers = r->headers.empty() ? nullptr : r->headers.c_str();
  t.body = r->hasBody ? r->body.data() : nullptr;
  t.bodyLength = r->body.size();
  t.formBody = r->kind == Kind::kPost;
  t.connectTimeoutMs = r->connectTimeout;
  t.lowSpeedSeconds = r->lowSpeedSeconds;
  t.cookies = !r->noCookies;
  t.caFile = r->trust.caFile.c_str();
  t.caPath = r->trust.caPath.c_str();
  t.user = r;
  t.onHeaders = OnHeaders;
  t.onBody = OnBody;
  t.cancelled = Cancelled;
  // A custom request counts as a GET or POST by its method text; with another method, such as
  // "PUT", the state stays pending until headers arrive.
  if (r->kind != Kind::kCustom || r->method == "GET") {
    Publish(r->state, int32_t(kStateOpened));
  } else if (r->method == "POST") {
    Publish(r->state, int32_t(kStateOpenedPost));
  }
  const http::Result result = http::Perform(t);
  // A zero status does not overwrite the one OnHeaders may have stored.
  if (result.status != 0) r->status = result.status;
  if (!result.completed && r->error.empty()) r->error = result.error;
  r->flag = result.completed ? 1 : 0;
  // Has to be the last access to the request, because the polling side may take it over as soon as
  // it sees the flag.
  r->finished.store(true, std::memory_order_release);
}

// False means that all worker slots are taken and the caller must queue the request. A thread that
// cannot be created still gives true, since the request has then been ended as failed.
bool StartThread(CHttpRequest* r) {
  ClientState& s = S();
  if (int32_t(s.workers.size()) >= kHttpMaxWorkers) return false;
  // Set before the thread exists, so it cannot overwrite a state the worker publishes.
  Publish(r->state, int32_t(kAsyncPending));
  try {
    s.workers.push_back(Worker{std::thread(RunRequest, r), r});
  } catch (const std::system_error& e) {
    // No event would ever follow: end the request at once with its failure.
    r->error = std::string("Create Http Thread: ") + e.what();
    r->flag = 0;
    AsyncLockGuard hold;
    r->state = kAsyncDone;
  }
  return true;
}

void Start(CHttpRequest* r) {
  if (StartThread(r)) return;
  // The queued state records the kind of request; StartThread replaces it with pending when a slot
  // comes free.
  r->state = r->kind == Kind::kGet ? kQueuedGet : r->kind == Kind::kPost ? kQueuedPost : kQueuedCustom;
  S().queued.push_back(r);
}

// Copies the current timeouts into the request, so later changes to the settings do not touch it.
// The caller still has to add body and headers before Start.
CHttpRequest* Make(const char* url, Kind kind, AsyncProcessFn process, AsyncFreeFn free, void* user) {
  auto* r = new CHttpRequest(url, process, free, user);
  r->kind = kind;
  r->method = kind == Kind::kPost ? "POST" : "GET";
  r->connectTimeout = S().connectTimeout;
  r->lowSpeedSeconds = S().lowSpeedSeconds;
  r->trust = http::TrustFromEnvironment();  // here: only the main thread changes the environment
  return r;
}

// Copies the body, so the caller's memory may go once this returns. A negative length means text
// that ends at its zero byte; otherwise exactly that many bytes are taken, zeros included.
void SetBody(CHttpRequest* r, const void* body, int32_t length) {
  if (body == nullptr) return;
  const size_t n = length >= 0 ? size_t(length) : std::strlen(static_cast<const char*>(body));
  if (n == 0 && length < 0) return;  // an empty text is no body
  const auto* bytes = static_cast<const uint8_t*>(body);
  r->body.assign(bytes, bytes + n);
  r->hasBody = true;
}

// The pieces every process routine reports.
struct Common {
  std::string url;
  // headers carries the number of the request's header map, not text. status tells whether the
  // transfer completed, 0 or -1, apart from the server's own code in httpStatus.
  double id, httpStatus, headers, status;
};

Common CommonOf(CAsyncRequest* r) {
  return Common{r->name != nullptr ? r->name : "", double(r->id), double(r->status), double(r->ownMap),
                r->flag != 0 ? 0.0 : -1.0};
}

}  // namespace

int32_t Http_Get(const char* url, AsyncProcessFn process, AsyncFreeFn free, void* userData) {
  CHttpRequest* r = Make(url, Kind::kGet, process, free, userData);
  // The id is taken before Start, because afterwards the request may already be running or marked
  // done.
  const int32_t id = r->id;
  Start(r);
  return id;
}

int32_t Http_Post(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* userData) {
  CHttpRequest* r = Make(url, Kind::kPost, process, free, userData);
  SetBody(r, body != nullptr ? body : "", -1);
  const int32_t id = r->id;
  Start(r);
  return id;
}

int32_t Http_Request(const char* url, const char* method, const char* headers, const void* body,
                     AsyncProcessFn process, AsyncFreeFn free, void* userData, int32_t connectTimeoutMs,
                     int32_t bodyLength, bool noCookies) {
  CHttpRequest* r = Make(url, Kind::kCustom, process, free, userData);
  // Replaces the defaults set by Make; a null or empty method becomes "GET". All of this comes
  // before Start, when no worker can be reading the request yet.
  r->method = method != nullptr && method[0] != '\0' ? method : "GET";
  r->headers = headers != nullptr ? headers : "";
  r->connectTimeout = connectTimeoutMs;
  r->noCookies = noCookies;
  SetBody(r, body, bodyLength);
  const int32_t id = r->id;
  Start(r);
  return id;
}

// Collects finished workers without waiting for running ones, and hands each freed slot to the
// longest-waiting request.
void Http_PollThreads() {
  ClientState& s = S();
  for (size_t i = 0; i < s.workers.size();) {
    Worker& w = s.workers[i];
    if (!w.request->finished.load(std::memory_order_acquire)) {
      ++i;
      continue;
    }
    w.thread.join();  // the body has returned: this only collects the thread
    CHttpRequest* r = w.request;
    if (!r->error.empty() && s.used) DebugOutputConsole()->Output("HttpError:%s\n", r->error.c_str());
    {
      AsyncLockGuard hold;
      // The state changes under the async lock and after the join, so the request is seen as done
      // only when no thread uses it any more.
      r->state = kAsyncDone;
    }
    // Fills the gap with the last worker instead of shifting the rest. The index is not advanced,
    // so the entry moved here is examined next; the test avoids moving an entry onto itself.
    if (i + 1 != s.workers.size()) w = std::move(s.workers.back());
    s.workers.pop_back();
    if (!s.queued.empty()) {
      CHttpRequest* next = s.queued.front();
      s.queued.pop_front();
      // A slot was freed just above, so StartThread cannot refuse and its answer needs no test.
      StartThread(next);
    }
  }
}

int32_t Http_ProcessText(CAsyncRequest* r, void*, int32_t* mapId) {
  const Common c = CommonOf(r);
  const size_t received = size_t(r->received > 0 ? r->received : 0);
  // The text is terminated in place when there is room (there always is after a presize).
  std::string copy;
  const char* body = reinterpret_cast<const char*>(r->scratch);
  if (received < size_t(r->scratchSize)) {
    r->scratch[received] = 0;
  } else {
    // Reached when the body fills the buffer to the last byte; copy is declared outside the branch
    // so its text lives until the map is made.
    copy.assign(body, received);
    body = copy.c_str();
  }
  const DsMapInit pairs[] = {
      {"id", c.id, nullptr},          {"url", 0, c.url.c_str()},
      {"result", 0, body},            {"http_status", c.httpStatus, nullptr},
      {"response_headers", c.headers, nullptr}, {"status", c.status, nullptr},
  };
  *mapId = CreateDsMap(6, pairs);
  return kHttpSubtype;
}

int32_t Http_ProcessFile(CAsyncRequest* r, void* userData, int32_t* mapId) {
  auto* path = static_cast<char*>(userData);
  Common c = CommonOf(r);
  // A transfer that failed is no file: it is reported as failed, not as an empty download.
  const bool written = r->flag != 0 && path != nullptr &&
                       LoadSave_WriteFileRaw(path, r->scratch, size_t(r->received > 0 ? r->received : 0));
  // Replaces the transfer's own status: a download that completed but could not be written to disk
  // is also reported as -1.
  c.status = written ? 0 : -1;
  const DsMapInit pairs[] = {
      {"id", c.id, nullptr},          {"url", 0, c.url.c_str()},
      {"result", 0, path != nullptr ? path : ""}, {"http_status", c.httpStatus, nullptr},
      {"response_headers", c.headers, nullptr}, {"status", c.status, nullptr},
  };
  *mapId = CreateDsMap(6, pairs);
  // Freed after the map is made, since the pairs point at the path; clearing userData below keeps
  // it from being released a second time.
  MemoryManager::Free(path);
  r->userData = nullptr;
  return kHttpSubtype;
}

int32_t Http_ProcessBuffer(CAsyncRequest* r, void* userData, int32_t* mapId) {
  const Common c = CommonOf(r);
  const auto bufferId = int32_t(reinterpret_cast<intptr_t>(userData));
  // Looked up by id because the buffer may be gone by now; in that case the result stays -1 and
  // nothing is copied.
  IBuffer* buffer = Buffer_Get(bufferId);
  double position = -1;
  if (buffer != nullptr) {
    const int32_t end = IBuffer::CopyMemory(buffer, r->scratch, r->received, 0, r->received, buffer->position,
                                            true, buffer->kind == eBuffer_Wrap, false);
    // A negative end leaves the buffer's position where it was.
    if (end >= 0) buffer->Seek(0, end);
    position = buffer->position;
    // Takes back the use that F_HttpRequest counted when it started the request.
    if (--buffer->useCount < 0) DebugOutputConsole()->Output("Decrementing buffer ref count to less than zero\n");
  }
  const DsMapInit pairs[] = {
      {"id", c.id, nullptr},
      {"url", 0, c.url.c_str()},
      {"result", position, nullptr},
      {"http_status", c.httpStatus, nullptr},
      {"response_headers", c.headers, nullptr},
      {"contentLength", double(r->received), nullptr},
      {"sizeDownloaded", double(r->received), nullptr},
      {"status", c.status, nullptr},
  };
  *mapId = CreateDsMap(8, pairs);
  return kHttpSubtype;
}

int32_t Http_GetConnectTimeout() { return S().connectTimeout; }

// Keeps the timeout between 1 and 600000 ms: 0 becomes 1 and 900000 becomes 600000.
void Http_SetConnectTimeout(int32_t ms) { S().connectTimeout = ms < 1 ? 1 : ms > 600000 ? 600000 : ms; }

void Http_SetUsed() { S().used = true; }

namespace {
// What a request that never reached its process routine still holds: the built-ins' user data,
// and whatever its free routine releases (a sprite download's context).
void Discard(CHttpRequest* r) {
  if (r->process == Http_ProcessFile) {
    MemoryManager::Free(r->userData);
    r->userData = nullptr;
  } else if (r->process == Http_ProcessBuffer) {
    // Gives back the buffer's use count just as Http_ProcessBuffer would have done, if the buffer
    // still exists.
    if (IBuffer* b = Buffer_Get(int32_t(reinterpret_cast<intptr_t>(r->userData)))) --b->useCount;
    r->userData = nullptr;
  }
  // Called while userData is still set for requests with other process routines, because the free
  // routine may need it; it is cleared only afterwards.
  if (r->free != nullptr) r->free(r);
  r->userData = nullptr;
  Async_DeleteRequest(r);
}
}  // namespace

void Http_Shutdown() {
  ClientState& s = S();
  // All workers are told to stop before the first join, so they wind down at the same time instead
  // of one after another.
  for (Worker& w : s.workers) w.request->cancel.store(true);
  for (Worker& w : s.workers) {
    w.thread.join();
    Discard(w.request);
  }
  s.workers.clear();
  // Queued requests have no thread, so there is nothing to join and they can be released directly.
  for (CHttpRequest* r : s.queued) Discard(r);
  s.queued.clear();
  // The settings return to their starting values, so a later session does not inherit the timeout
  // or body cap of this one.
  s.connectTimeout = 60000;
  s.used = false;
  s.bodyCap.store(kChunkLimit);
}

int32_t Http_RunningCount() { return int32_t(S().workers.size()); }
int32_t Http_QueuedCount() { return int32_t(S().queued.size()); }
// Zero, a negative number or one at or above the int32_t limit sets the cap to that limit.
void Http_SetBodyCap(int64_t bytes) { S().bodyCap.store(bytes > 0 && bytes < kChunkLimit ? bytes : kChunkLimit); }
