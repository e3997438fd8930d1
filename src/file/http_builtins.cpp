// The http_* built-ins: each starting built-in answers the request's id at once; the answer
// arrives later as an Other 62 event with the same id.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/file_internal.h"
#include "file/loadsave.h"
#include "file/http_client.h"
#include "vm/args.h"
#include "vm/value_text.h"

namespace {

// Only these two schemes, spelt in lower case, start a request.
bool IsHttpUrl(const char* url) {
  return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// The common start of the starting built-ins: false when nothing may start.
bool Begin(RValue& result, const char* builtin) {
  // Sets the answer for every early exit: a caller that returns before a request starts leaves -1
  // in result, where a started request puts its id.
  files::SetReal(result, -1);
  if (files::RefusedInWallpaper(builtin)) return false;
  // Marks that scripts use HTTP, which is what makes Http_PollThreads print the errors of failed
  // requests.
  Http_SetUsed();
  return true;
}

}  // namespace

void F_HttpGet(RValue& result, void*, void*, int32_t, RValue* args) {
  if (!Begin(result, "http_get")) return;
  const char* url = vm::GetArgString(args, 0);
  if (!IsHttpUrl(url)) return;
  // Http_ProcessText needs neither user data nor a free routine, hence the two nulls.
  files::SetReal(result, Http_Get(url, Http_ProcessText, nullptr, nullptr));
}

void F_HttpPostString(RValue& result, void*, void*, int32_t, RValue* args) {
  if (!Begin(result, "http_post_string")) return;
  const char* url = vm::GetArgString(args, 0);
  const char* body = vm::GetArgString(args, 1);
  if (!IsHttpUrl(url)) return;
  // A null body is sent on as empty text, which SetBody treats as no body.
  files::SetReal(result, Http_Post(url, body != nullptr ? body : "", Http_ProcessText, nullptr, nullptr));
}

void F_HttpGetFile(RValue& result, void*, void*, int32_t, RValue* args) {
  if (!Begin(result, "http_get_file")) return;
  const char* url = vm::GetArgString(args, 0);
  const std::string target = files::SavePath(vm::GetArgString(args, 1));
  if (!IsHttpUrl(url) || target.empty()) return;
  // The folders are made before the request starts, since Http_ProcessFile writes straight to the
  // target when the transfer ends.
  File_CreateDirectoriesFor(target.c_str());
  // The request gets its own copy of the path because target is gone when this function returns.
  // Http_ProcessFile frees the copy, or Discard does if the request ends without being processed.
  files::SetReal(result, Http_Get(url, Http_ProcessFile, nullptr, MemoryManager::StrDup(target.c_str())));
}

// The fourth argument decides the body: a string is sent as text, anything else is taken as a
// buffer. A buffer with content is sent, while an empty one is used to receive the response.
void F_HttpRequest(RValue& result, void*, void*, int32_t, RValue* args) {
  if (!Begin(result, "http_request")) return;
  const char* url = vm::GetArgString(args, 0);
  const char* method = vm::GetArgString(args, 1);
  const bool textBody = RValue_GetKind(&args[3]) == VALUE_STRING;
  const char* text = textBody ? RValue_GetStringText(&args[3]) : nullptr;
  IBuffer* buffer = nullptr;
  int32_t bufferId = -1;
  // -1 stands for a length not known; it stays so for text, for a missing buffer and for an empty
  // one, unless a header gives a number.
  int32_t bodyLength = -1;
  if (!textBody) {
    bufferId = vm::GetArgRef(args, 3, kBufferRefType, true);
    buffer = Buffer_Get(bufferId);
    if (buffer != nullptr && buffer->usedSize != 0) bodyLength = buffer->usedSize;
  }
  std::string headers;
  bool noCookies = false;
  {
    // Held over the lookup and both passes, so the map is the same in each; released before the
    // request is started.
    DSLockGuard ds;
    const int32_t mapId = int32_t(vm::GetArgRef(args, 2, kRefDsMap, true));
    if (CDS_Map* map = DS_MapPool().Get(mapId)) {
      // First pass: a Content-Length may only shorten a known body; a Cookie turns ours off.
      for (DsMapEntry* e = map->FirstEntry(); e != nullptr; e = map->NextEntry(e)) {
        const DsMapPair* p = e->pair;
        if (RValue_GetKind(&p->key) != VALUE_STRING) continue;
        const char* key = RValue_GetStringText(&p->key);
        if (strcasecmp(key, "Content-Length") == 0) {
          const int32_t n = std::atoi(vm::ValueToText(&p->value).c_str());
          // With 100 bytes in the buffer, a header of 40 shortens the body to 40, while 500 is
          // ignored and 100 stays. With no known length the header's number is taken as it is.
          if (bodyLength < 0 || n <= bodyLength) bodyLength = n;
        } else if (strcasecmp(key, "Cookie") == 0) {
          noCookies = true;
        }
      }
      // A second pass is needed because the final length is known only after the first has seen
      // every key.
      for (DsMapEntry* e = map->FirstEntry(); e != nullptr; e = map->NextEntry(e)) {
        const DsMapPair* p = e->pair;
        const std::string key = vm::ValueToText(&p->key);
        headers += key;
        headers += ": ";
        if (RValue_GetKind(&p->key) == VALUE_STRING && key == "Content-Length") {
          // Sends the length settled above rather than the script's own text, so a header of 500
          // for a 100-byte buffer goes out as 100.
          headers += std::to_string(bodyLength);
        } else {
          headers += vm::ValueToText(&p->value);
        }
        headers += "\r\n";
      }
    }
  }
  if (!IsHttpUrl(url)) return;
  const int32_t timeout = Http_GetConnectTimeout();
  int32_t id;
  if (textBody) {
    id = Http_Request(url, method, headers.c_str(), text, Http_ProcessText, nullptr, nullptr, timeout, -1, noCookies);
  } else if (buffer == nullptr) {
    id = Http_Request(url, method, headers.c_str(), nullptr, Http_ProcessText, nullptr, nullptr, timeout, -1, noCookies);
  } else if (buffer->usedSize == 0) {
    // Counts the pending request as a user of the buffer until Http_ProcessBuffer or Discard takes
    // the count back.
    ++buffer->useCount;
    // The buffer's id travels in the pointer argument, not its address, so the buffer is looked up
    // again when the response is there.
    id = Http_Request(url, method, headers.c_str(), nullptr, Http_ProcessBuffer, nullptr,
                      reinterpret_cast<void*>(intptr_t(bufferId)), timeout, -1, noCookies);
  } else {
    // The last bound before the copy: the length passed on cannot exceed the bytes in use.
    if (bodyLength < 0 || bodyLength > buffer->usedSize) bodyLength = buffer->usedSize;
    // SetBody copies the bytes before this call returns, so the buffer needs no use count here and
    // may change afterwards.
    id = Http_Request(url, method, headers.c_str(), buffer->data, Http_ProcessText, nullptr, nullptr, timeout,
                      bodyLength, noCookies);
  }
  files::SetReal(result, id);
}

void F_HttpGetRequestCrossOrigin(RValue& result, void*, void*, int32_t, RValue*) {
  if (files::RefusedInWallpaper("http_get_request_crossorigin")) return;
  // There is no stored setting behind this; the answer is an empty string, and the setter below
  // keeps nothing.
  files::SetString(result, "");
}

void F_HttpSetRequestCrossOrigin(RValue&, void*, void*, int32_t, RValue*) {
  files::RefusedInWallpaper("http_set_request_crossorigin");
}

void F_HttpGetConnectTimeout(RValue& result, void*, void*, int32_t, RValue*) {
  if (files::RefusedInWallpaper("http_get_connect_timeout")) return;
  files::SetReal(result, Http_GetConnectTimeout());
}

void F_HttpSetConnectTimeout(RValue&, void*, void*, int32_t, RValue* args) {
  if (files::RefusedInWallpaper("http_set_connect_timeout")) return;
  // The value is clamped by the client and applies to requests made from now on, as each one takes
  // its timeout when it is created.
  Http_SetConnectTimeout(vm::GetArgInt32(args, 0));
}
