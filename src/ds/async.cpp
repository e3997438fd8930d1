/*
 * Results from any thread are kept in one linked list and handed to the game on the main thread.
 * Building a request links it in, and it waits until its state becomes done, which posted events
 * and callbacks set at once. Each walk first detaches the done entries under the async lock, then,
 * with the lock released, asks each for its map and subtype, runs the event, and frees the map and
 * the request. List links and the id counter are shared under that lock, and map serials guard
 * against destroying a newer map in a reused slot.
 */
#include "ds/async.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer_table.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "ds/ds.h"
#include "vm/errors.h"

namespace {

// Scoped: set around one event call and restored, so it is -1 between games.
int32_t g_AsyncLoadMapId = -1;

// Made on first use by whichever caller needs it first; never destroyed (threads may post
// during shutdown).
Mutex& AsyncMutex() {
  static Mutex* m = new Mutex();
  return *m;
}

CAsyncRequest* g_AsyncHead = nullptr;
CAsyncRequest* g_AsyncTail = nullptr;  // posts append here without walking the list
// Request ids only need to be unique; they go on across games.
int32_t g_AsyncRequestId = 0;  // changed only under the async lock

char* CopyText(const char* text) { return text != nullptr ? MemoryManager::StrDup(text, __FILE__) : nullptr; }

// Unlinks the request that follows `previous` (null: the head).
void UnlinkAfter(CAsyncRequest* previous, CAsyncRequest* request) {
  (previous != nullptr ? previous->next : g_AsyncHead) = request->next;
  // When the last entry goes, the tail steps back to its predecessor, or to null if the list is
  // now empty. Otherwise the next append would write through a deleted request.
  if (g_AsyncTail == request) g_AsyncTail = previous;
  request->next = nullptr;
}

void Unlink(CAsyncRequest* request) {
  CAsyncRequest* previous = nullptr;
  for (CAsyncRequest* r = g_AsyncHead; r != nullptr; previous = r, r = r->next) {
    if (r == request) {
      UnlinkAfter(previous, request);
      return;
    }
  }
}

void PostRecord(int32_t mapId, int32_t bufferId, int32_t subtype) {
  auto* record = static_cast<AsyncEventRecord*>(
      MemoryManager::AllocChecked(sizeof(AsyncEventRecord), __FILE__, __LINE__, false));
  record->mapId = mapId;
  record->subtype = subtype;
  record->bufferId = bufferId;
  // The serial is taken while the poster's map is still in its slot, so a later free can tell it
  // from a newer map with the same id.
  record->mapSerial = Async_MapSerial(mapId);
  // Held from construction until the state is set, so no walk sees the half-made entry. The
  // constructor takes the same lock again, which requires a re-entrant mutex.
  AsyncLockGuard hold;
  CAsyncRequest* request = new CAsyncRequest(nullptr, 0, AsyncEvent_Process, AsyncEvent_Free, record, true, false);
  request->state = kAsyncDone;
}

// Reports a running transfer as event 62 with status 1. The request stays in the list, and the map
// built here lasts only for this one event.
void DeliverProgress(CAsyncRequest* request, AsyncDeliverFn deliver, void* context) {
  const std::string url = request->name != nullptr ? request->name : "";
  const DsMapInit pairs[] = {
      {"id", double(request->id), nullptr},
      {"status", 1.0, nullptr},
      {"url", 0.0, url.c_str()},
      {"contentLength", double(request->expected), nullptr},
      {"sizeDownloaded", double(request->received), nullptr},
  };
  const int32_t map = CreateDsMap(5, pairs);
  const uint64_t serial = Async_MapSerial(map);
  const int32_t saved = g_AsyncLoadMapId;
  g_AsyncLoadMapId = map;
  if (deliver != nullptr) deliver(62, context);
  g_AsyncLoadMapId = saved;
  Async_DestroyMapIfSame(map, serial);
}

}  // namespace

int32_t Async_LoadMapId() { return g_AsyncLoadMapId; }

void Async_Lock() { AsyncMutex().Lock(); }
void Async_Unlock() { AsyncMutex().Unlock(); }

CAsyncRequest::CAsyncRequest(const char* requestName, int32_t size, AsyncProcessFn processFn, AsyncFreeFn freeFn,
                             void* user, bool append, bool makeOwnMap) {
  AsyncLockGuard hold;
  // Taken after the async lock to keep the lock order, since a map may be created below.
  DSLockGuard ds;
  modeWord = 0;
  scratch = nullptr;
  if (size > 0) {
    scratch = static_cast<uint8_t*>(MemoryManager::AllocChecked(uint64_t(size), __FILE__, __LINE__, false));
    std::memset(scratch, 0xFF, size_t(size));
  }
  scratchSize = size;
  received = 0;
  expected = -1;
  state = kAsyncPending;
  active = true;
  // An append to an empty list also takes this branch, because there is no tail to link from.
  // Appending A and then B gives head = tail = A, then A->next = B with tail = B.
  if (!append || g_AsyncHead == nullptr) {
    next = g_AsyncHead;
    g_AsyncHead = this;
    if (g_AsyncTail == nullptr) g_AsyncTail = this;
  } else {
    g_AsyncTail->next = this;
    g_AsyncTail = this;
    next = nullptr;
  }
  process = processFn;
  free = freeFn;
  work = nullptr;
  userData = user;
  name = CopyText(requestName);
  ownMap = -1;
  id = g_AsyncRequestId++;
  status = 200;
  flag = 0;
  if (makeOwnMap) ownMap = DsMap_Create();
}

// userData is not released here; that is the work of the free routine, which must run before the
// delete.
CAsyncRequest::~CAsyncRequest() {
  AsyncLockGuard hold;
  MemoryManager::Free(scratch);
  MemoryManager::Free(name);
  scratch = nullptr;
  name = nullptr;
  if (ownMap != -1) DsMap_DestroyById(ownMap);
  ownMap = -1;
}

void CAsyncRequest::ParseResponseHeaders(const char* text) {
  if (text == nullptr) return;
  // Held for the whole parse, so the map pointer taken from the pool stays valid while pairs are
  // added.
  DSLockGuard ds;
  CDS_Map* map = ownMap == -1 ? nullptr : DS_MapPool().Get(ownMap);
  if (map == nullptr) {
    vm::DebugPrintf("Unable to find ResponseHeaders map\n");
    return;
  }
  const char* p = text;
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    const std::string line(p, size_t(end - p));
    // Only the first ": " splits a line, so "Host: a: b" gives key "Host" and value "a: b". A
    // status line such as "HTTP/1.1 200 OK" has no separator and is skipped.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      map->AddPair(line.substr(0, colon).c_str(), line.substr(colon + 2).c_str(), 0.0);
    }
    p = end;
    while (*p == '\r' || *p == '\n') ++p;
  }
}

void Async_PostEvent(int32_t mapId, int32_t subtype) { PostRecord(mapId, -1, subtype); }

void Async_PostEventWithBuffer(int32_t mapId, int32_t bufferId, int32_t subtype) {
  PostRecord(mapId, bufferId, subtype);
}

int32_t AsyncEvent_Process(CAsyncRequest*, void* user, int32_t* mapId) {
  const auto* record = static_cast<const AsyncEventRecord*>(user);
  // Without a record the map id stays as the caller set it, and subtype 0 runs no event.
  if (record == nullptr) return 0;
  *mapId = record->mapId;
  return record->subtype;
}

void AsyncEvent_Free(CAsyncRequest* request) {
  auto* record = static_cast<AsyncEventRecord*>(request->userData);
  if (record == nullptr) return;
  // After a normal delivery the walk has already destroyed the map and this does nothing. It
  // matters when the entry is dropped undelivered, as in Async_FreeAll.
  Async_DestroyMapIfSame(record->mapId, record->mapSerial);
  if (record->bufferId >= 0) Buffer_Free(record->bufferId);
  MemoryManager::Free(record);
  request->userData = nullptr;
}

// No free routine is set, so the list never releases `user`. The returned pointer is good only
// until a walk delivers and deletes the request.
CAsyncRequest* Async_PostCallback(AsyncProcessFn processFn, void* user) {
  AsyncLockGuard hold;
  CAsyncRequest* request = new CAsyncRequest(nullptr, 0, processFn, nullptr, user, false);
  request->state = kAsyncDone;
  return request;
}

int32_t Async_ReserveRequestId() {
  AsyncLockGuard hold;
  return g_AsyncRequestId++;
}

// Only a hint once the lock is released, as another thread may take this id first.
int32_t Async_PeekRequestId() {
  AsyncLockGuard hold;
  return g_AsyncRequestId;
}

const volatile int32_t* Async_RequestIdAddress() { return &g_AsyncRequestId; }

// The free routine is not called, so userData stays with the caller.
void Async_DeleteRequest(CAsyncRequest* request) {
  if (request == nullptr) return;
  AsyncLockGuard hold;
  Unlink(request);
  delete request;
}

bool Async_IsDeliveredSubtype(int32_t subtype) {
  return (subtype >= 60 && subtype <= 64) || (subtype >= 66 && subtype <= 75) || subtype == 80;
}

uint64_t Async_MapSerial(int32_t mapId) {
  DSLockGuard ds;
  const CDS_Map* map = DS_MapPool().Get(mapId);
  return map != nullptr ? map->m_serial : 0;
}

void Async_DestroyMapIfSame(int32_t mapId, uint64_t serial) {
  if (serial == 0) return;
  // Covers both the check and the destroy, so the slot cannot change hands between them.
  DSLockGuard ds;
  const CDS_Map* map = DS_MapPool().Get(mapId);
  if (map != nullptr && map->m_serial == serial) DsMap_DestroyById(mapId);
}

void Async_WalkRequests(AsyncDeliverFn deliver, void* context) {
  // Under the lock, only take what is due: events run without it, so producers on other threads
  // never wait for game code. Entries posted meanwhile are delivered next time.
  std::vector<CAsyncRequest*> progress, done;
  {
    AsyncLockGuard hold;
    CAsyncRequest* previous = nullptr;
    CAsyncRequest* request = g_AsyncHead;
    while (request != nullptr) {
      // Saved first because unlinking clears request->next.
      CAsyncRequest* next = request->next;
      if (request->active) {
        // Runs under the async lock and before the state is tested, so a request that its work
        // routine finishes is delivered in this same walk.
        if (request->work != nullptr) request->work(request);
        if (request->state == kAsyncProgress && request->process != nullptr) progress.push_back(request);
        if (request->state == kAsyncDone) {
          UnlinkAfter(previous, request);
          done.push_back(request);
          // `previous` stays on the last entry kept. With A done, B pending and C done, the head
          // moves to B, then C is unlinked after B and B becomes the tail.
          request = next;
          continue;
        }
      }
      previous = request;
      request = next;
    }
  }
  // An event that ends the game (an error nobody catches) leaves through here: the request it was
  // given goes, and the ones not yet delivered go back to the queue, where the shutdown frees them.
  struct Undelivered {
    std::vector<CAsyncRequest*>& done;
    size_t next = 0;
    bool delivering = false;
    ~Undelivered() {
      g_AsyncLoadMapId = -1;
      // After a full delivery `next` equals the size and nothing is left to do. If a progress
      // event threw, `next` is still 0 and every done entry goes back.
      if (next >= done.size()) return;
      if (delivering) {
        CAsyncRequest* request = done[next++];
        if (request->free != nullptr) request->free(request);
        delete request;
      }
      AsyncLockGuard hold;
      // Pushing at the head from the back keeps the order: entries 1, 2, 3 are pushed as 3, 2, 1
      // and the list starts 1, 2, 3 again, ahead of anything posted meanwhile.
      for (size_t i = done.size(); i-- > next;) {
        done[i]->next = g_AsyncHead;
        g_AsyncHead = done[i];
        if (g_AsyncTail == nullptr) g_AsyncTail = done[i];
      }
    }
  } undelivered{done};
  for (CAsyncRequest* request : progress) DeliverProgress(request, deliver, context);
  for (; undelivered.next < done.size(); ++undelivered.next) {
    CAsyncRequest* request = done[undelivered.next];
    undelivered.delivering = true;
    // A process routine that writes no map id leaves -1, so nothing is destroyed afterwards.
    g_AsyncLoadMapId = -1;
    int32_t subtype = 0;
    if (request->process != nullptr) subtype = request->process(request, request->userData, &g_AsyncLoadMapId);
    const int32_t map = g_AsyncLoadMapId;
    // Read before the event, because the script may destroy this map and create another under the
    // same id.
    const uint64_t serial = Async_MapSerial(map);
    if (subtype >= 60 && Async_IsDeliveredSubtype(subtype) && deliver != nullptr) deliver(subtype, context);
    Async_DestroyMapIfSame(map, serial);
    g_AsyncLoadMapId = -1;
    undelivered.delivering = false;
    if (request->free != nullptr) request->free(request);
    delete request;
  }
}

int32_t Async_RequestCount() {
  AsyncLockGuard hold;
  int32_t n = 0;
  for (CAsyncRequest* r = g_AsyncHead; r != nullptr; r = r->next) ++n;
  return n;
}

void Async_FreeAll() {
  AsyncLockGuard hold;
  // The head is read afresh each time, so an entry that a free routine posts is removed as well.
  // Unlike in the walk, free routines run under the async lock here.
  while (g_AsyncHead != nullptr) {
    CAsyncRequest* request = g_AsyncHead;
    UnlinkAfter(nullptr, request);
    if (request->free != nullptr) request->free(request);
    delete request;
  }
}
