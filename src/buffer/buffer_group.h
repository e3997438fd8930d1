// Asynchronous buffer saves and loads: buffer_save_async and buffer_load_async queue files, alone
// or gathered into a named group (a folder of the save area); each submission becomes one entry
// of the asynchronous request list whose work (all of its file I/O) runs on the main thread when
// the frame walks the list, and whose completion delivers one Other 72 event with "id", "status"
// and "error".
//
// Save data are copied when queued, so the buffer may change or go afterwards. A buffer that a
// pending load will fill has its use count raised until the completion (it cannot be deleted).
//
// Threading: main thread only (the built-ins, the walk's work routine and the completion).
#pragma once

#include <cstdint>

#include "ds/async.h"
#include "value/value.h"

struct BufferGroupEntry {
  BufferGroupEntry* next = nullptr;
  int32_t bufferId = -1;
  char* fileName = nullptr;
  uint8_t* data = nullptr;  // save entries: a copy of the bytes
  int32_t size = 0;         // saves: bytes; loads: bytes to copy (negative: all)
  int32_t offset = 0;       // saves: start in the buffer; loads: destination offset
  intptr_t userValue = 0;
  bool skip = false;        // loads passed over
};

struct BufferGroupRequest : CAsyncRequest {
  BufferGroupRequest(AsyncProcessFn completion);
  ~BufferGroupRequest() override;

  BufferGroupEntry* entries = nullptr;
  char* folder = nullptr;
  bool isSave = false;
  int32_t groupStatus = 1;  // 0 once any file failed
  int32_t error = 0;
  bool grouped = false;
  bool noFolder = false;
  intptr_t groupUserValue = 0;
};

// Makes a request of the entry list (owned from then on) and answers its id, or -1 when a load
// list mixes bundle and save-area files (its use counts are then released and its entries freed).
// With resetLists the open group's pending lists are emptied first (they are the list passed in).
int32_t BufferGroup_Submit(bool isSave, BufferGroupEntry* entries, const char* folder, bool grouped,
                           AsyncProcessFn completion, intptr_t userValue, bool resetLists);
int32_t BufferGroup_QueueSave(int32_t bufferId, const char* fileName, int32_t offset, int32_t size,
                              intptr_t userValue, bool joinGroup, const char* folder);
void BufferGroup_Run(CAsyncRequest* request);
int32_t BufferGroup_Complete(CAsyncRequest* request, void* userData, int32_t* mapId);
bool Path_IsAbsolute(const char* text);

// The group built-ins.
void F_BufferSaveAsync(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferLoadAsync(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupBegin(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupEnd(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupOption(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// True between buffer_async_group_begin and buffer_async_group_end.
bool BufferGroup_IsOpen();
// Closes any open group and frees its pending entries (tests, game restart).
void BufferGroup_Reset();
