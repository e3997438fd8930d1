// The asynchronous request list: everything that finishes outside a script's own call (an HTTP
// transfer, a dialog, a buffer saved in the background, a gamepad plugged in) travels through this
// one list and reaches the game once per frame as an Other event with an "async_load" map.
//
// Requests made with the append flag clear (HTTP, dialogs, buffer groups) are pushed at the head;
// posted events are appended at the tail, so they arrive in posting order. An entry is delivered
// once its state is kAsyncDone, then unlinked and deleted. Request ids come from a counter and are
// never reused.
//
// Ownership: the list owns its entries. A poster gives up its map (and buffer) when it posts; the
// walk destroys the map after the event and the record's free routine frees the buffer. A map is
// destroyed only when its slot still holds the very map that was posted: a script that destroyed
// "async_load" and made a new map (which may take the same id) keeps the new one.
//
// Threading: posting and construction work from any thread. Lock order: the async lock, then the
// ds lock, never the reverse. The walk runs on the main thread; it holds the async lock only while
// it takes the due entries off the list, so event code runs without it.
#pragma once

#include <cstdint>

struct CAsyncRequest;

// Writes the id of the map to deliver through mapId; answers the event subtype.
using AsyncProcessFn = int32_t (*)(CAsyncRequest* request, void* userData, int32_t* mapId);
using AsyncFreeFn = void (*)(CAsyncRequest* request);
using AsyncWorkFn = void (*)(CAsyncRequest* request);

enum : int32_t {
  kAsyncPending = 1,
  kAsyncProgress = 3,  // running, with a progress report to deliver (HTTP)
  kAsyncDone = 7,
};

struct CAsyncRequest {
  // Constructed linked into the list (head, or tail when append is set and the list is not
  // empty) with its own fresh ds_map. A scratch block above 0 bytes is filled with 0xFF.
  // Posted events pass makeOwnMap false: they never use one, and thousands of them may wait at once.
  CAsyncRequest(const char* name, int32_t scratchSize, AsyncProcessFn process, AsyncFreeFn free, void* userData,
                bool append, bool makeOwnMap = true);
  // Does not unlink: whoever deletes an entry has unlinked it first.
  virtual ~CAsyncRequest();
  CAsyncRequest(const CAsyncRequest&) = delete;
  CAsyncRequest& operator=(const CAsyncRequest&) = delete;

  // Adds "Key: value" lines of an HTTP header block to the request's own map.
  void ParseResponseHeaders(const char* text);

  CAsyncRequest* next = nullptr;
  uint8_t* scratch = nullptr;
  void* userData = nullptr;
  char* name = nullptr;
  AsyncProcessFn process = nullptr;
  AsyncFreeFn free = nullptr;
  AsyncWorkFn work = nullptr;
  bool active = true;
  int32_t state = kAsyncPending;
  int32_t id = 0;
  uint8_t flag = 0;
  int32_t status = 200;
  int32_t ownMap = -1;
  int32_t modeWord = 0;
  int32_t scratchSize = 0;
  int32_t received = 0;
  int32_t expected = -1;
};

// The record behind a posted event.
struct AsyncEventRecord {
  int32_t mapId;
  int32_t subtype;
  int32_t bufferId;  // -1: none
  uint64_t mapSerial;  // the posted map's serial (0: no map was live when posted)
};

void Async_Lock();
void Async_Unlock();
struct AsyncLockGuard {
  AsyncLockGuard() { Async_Lock(); }
  ~AsyncLockGuard() { Async_Unlock(); }
  AsyncLockGuard(const AsyncLockGuard&) = delete;
  AsyncLockGuard& operator=(const AsyncLockGuard&) = delete;
};

// Queues a finished result (state done) at the tail of the list. Any thread.
void Async_PostEvent(int32_t mapId, int32_t subtype);
// The same with a buffer that is freed after the event (-1: none). The buffer id comes second.
void Async_PostEventWithBuffer(int32_t mapId, int32_t bufferId, int32_t subtype);
int32_t AsyncEvent_Process(CAsyncRequest* request, void* record, int32_t* mapId);
void AsyncEvent_Free(CAsyncRequest* request);
// A done request at the head whose process routine builds its own map.
CAsyncRequest* Async_PostCallback(AsyncProcessFn process, void* userData);
// Takes the next request id for a result that will be posted later (any thread).
int32_t Async_ReserveRequestId();
// The id the next request will take, without taking it.
int32_t Async_PeekRequestId();
// Where the counter lives, for readers outside the runner (native extensions) that peek at it.
const volatile int32_t* Async_RequestIdAddress();
// Unlinks a request from the list (when it is there) and deletes it.
void Async_DeleteRequest(CAsyncRequest* request);

// The map id "async_load" reads while an event runs (-1 otherwise).
int32_t Async_LoadMapId();

// Subtypes that run an event: 60–64, 66–75 and 80.
bool Async_IsDeliveredSubtype(int32_t subtype);

// Runs an Other event of the subtype on every instance that has one, with "async_load" set.
using AsyncDeliverFn = void (*)(int32_t subtype, void* context);
// One walk of the list (the frame's asynchronous-event step): runs work routines, delivers progress
// reports and the entries that were done when the walk began, deletes delivered ones. Main thread.
void Async_WalkRequests(AsyncDeliverFn deliver, void* context);

// Destroys a ds_map unless the slot no longer holds the map with that serial.
void Async_DestroyMapIfSame(int32_t mapId, uint64_t serial);
// The serial of the map in the slot (0 for none).
uint64_t Async_MapSerial(int32_t mapId);

// Entries now in the list (tests).
int32_t Async_RequestCount();
// Deletes every entry without delivering (shutdown, tests).
void Async_FreeAll();
