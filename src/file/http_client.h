// The HTTP client of the http_* built-ins: each request is an entry of the asynchronous request
// list that runs on a worker thread of its own, at most 8 at once; further requests wait in a
// queued state (8 POST, 9 GET, 10 custom) and start, oldest first, as workers end. Once per frame,
// before the list is walked, Http_PollThreads reaps ended workers (their requests become done, so
// the walk finishes them the same frame) and starts queued requests. While a body is arriving
// (state 3) the walk reports progress every frame.
//
// Bodies arrive in a buffer that starts at 128 KiB, is sized up front from Content-Length (up to a
// bound) and otherwise grows by half; a body that would pass 2^31 − 1 bytes, or whose growth
// fails, ends the request with "status" -1.
//
// Threading: the start, poll and process routines run on the main thread, which never waits on
// the network; a request is deleted only after its thread ended. Workers touch only their own
// request (and its header map under the ds lock).
#pragma once

#include <cstdint>

#include "ds/async.h"

inline constexpr int32_t kHttpMaxWorkers = 8;
inline constexpr int32_t kHttpSubtype = 62;

// Each answers the new request's id. A request that cannot be started still ends with its event
// ("status" -1).
int32_t Http_Get(const char* url, AsyncProcessFn process, AsyncFreeFn free, void* userData);
// The body text is sent as form data.
int32_t Http_Post(const char* url, const char* body, AsyncProcessFn process, AsyncFreeFn free, void* userData);
// bodyLength -1: the body is a text and its strlen is used; a null body sends none.
int32_t Http_Request(const char* url, const char* method, const char* headers, const void* body,
                     AsyncProcessFn process, AsyncFreeFn free, void* userData, int32_t connectTimeoutMs,
                     int32_t bodyLength, bool noCookies);

void Http_PollThreads();

// The built-ins' process routines. Text: the body as "result". File: the user data is the
// MemoryManager copy of the save-area path to write (freed here). Buffer: the user data is the
// buffer id (as intptr_t) whose use count the caller raised; it is lowered here.
int32_t Http_ProcessText(CAsyncRequest* request, void* userData, int32_t* mapId);
int32_t Http_ProcessFile(CAsyncRequest* request, void* userData, int32_t* mapId);
int32_t Http_ProcessBuffer(CAsyncRequest* request, void* userData, int32_t* mapId);

// Milliseconds, 60,000 at start; the setter clamps to 1 .. 600,000.
int32_t Http_GetConnectTimeout();
void Http_SetConnectTimeout(int32_t ms);
// Set by every built-in that starts a request; errors of finished requests print only then.
void Http_SetUsed();

// Ends every transfer (running ones are cancelled and their threads joined), unlinks and deletes
// every HTTP request, and restores the defaults (shutdown, tests).
void Http_Shutdown();

// Tests and benchmarks.
int32_t Http_RunningCount();
int32_t Http_QueuedCount();
void Http_SetBodyCap(int64_t bytes);  // 0 restores 2^31 − 1
