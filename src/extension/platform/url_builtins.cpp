// Opening URLs and files in the desktop's browser, and the cloud, store and analytics names, which
// check their arguments and do nothing else on this platform.
#include <strings.h>

#include <cstring>
#include <string>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "extension/platform/platform_internal.h"
#include "file/loadsave.h"
#include "ds/async.h"
#include "platform/os/desktop.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

bool LiveWallpaper() {
  // A hook that isn't set counts as not being a wallpaper.
  const PlatformHooks& h = platform::Hooks();
  return h.liveWallpaper != nullptr && h.liveWallpaper();
}

void RefuseInWallpaper(const char* name) {
  if (LiveWallpaper()) vm::RuntimeError("Error :: %s invalid in a Live Wallpaper\n", name);
}

// The save-area path of a name when that file exists, else its bundle path when that exists.
std::string ExistingPath(const char* name) {
  char path[kLoadSavePathMax];
  // The name functions return 0 on success. The empty-path test covers a success that produced no
  // path, and the same buffer is then reused for the bundle lookup.
  if (LoadSave_GetSaveFileName(path, sizeof path, name) == 0 && path[0] && LoadSave_FileExists(path)) return path;
  if (LoadSave_GetBundleFileName(path, sizeof path, name) == 0 && path[0] && LoadSave_FileExists(path)) return path;
  return "";
}

// '%', '#' and '?' in a file name would be read as an escape, a fragment or a query.
std::string FileUrlPath(const std::string& path) {
  // Works in one pass over the original characters, so an escape it has just written is not
  // escaped again: "a%20#b" becomes "a%2520%23b".
  std::string out;
  for (char c : path) {
    if (c == '%') out += "%25";
    else if (c == '#') out += "%23";
    else if (c == '?') out += "%3F";
    else out += c;
  }
  return out;
}

// Decides between a file name and a URL, then hands either to OpenURL. The result is 0 on success
// and 1 when the opener failed; the argument errors leave the 0 set at the start.
void UrlOpen(RValue& result, int32_t argc, RValue* args) {
  RValue_Free(&result);
  RValue_SetReal(&result, 0);
  if (argc != 1) return vm::RuntimeError("Illegal argument count");
  if (RValue_GetKind(&args[0]) != VALUE_STRING) return vm::RuntimeError("Illegal argument type");
  const char* url = RValue_GetStringText(&args[0]);
  if (url == nullptr) url = "";
  const char* colon = std::strchr(url, ':');
  if (colon == nullptr || colon - url == 1) {
    const std::string path = ExistingPath(url);
    if (path.empty())
      return vm::RuntimeError(
          "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included "
          "file.");
    // Our paths start with '/': "file://" and the path make the three slashes of a local file.
    RValue_SetReal(&result, OpenURL(("file://" + FileUrlPath(path)).c_str()));
    return;
  }
  // Tests the text the game passed, without regard to case. Saved and bundled files are opened in
  // the branch above, so the file URL built there doesn't meet this refusal.
  if (strncasecmp(url, "file:/", 6) == 0 || strncasecmp(url, "javascript:", 11) == 0)
    return vm::RuntimeError("Requested URI protocol is not supported.");
  RValue_SetReal(&result, OpenURL(url));
}

}  // namespace

void F_UrlOpen(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefuseInWallpaper("url_open");
  UrlOpen(result, argc, args);
}
// The extended forms drop their extra arguments: three arguments become one. A count of 0 is
// passed on as it is, so that UrlOpen still raises its argument count error.
void F_UrlOpenExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefuseInWallpaper("url_open_ext");
  // Both names are checked in turn, first the extended one and then the plain one it builds on, so
  // a wallpaper raises the error under each name the checks reach.
  RefuseInWallpaper("url_open");
  UrlOpen(result, argc > 0 ? 1 : argc, args);
}
void F_UrlOpenFull(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RefuseInWallpaper("url_open_full");
  RefuseInWallpaper("url_open");
  UrlOpen(result, argc > 0 ? 1 : argc, args);
}

void F_UrlGetDomain(RValue& result, void*, void*, int32_t, RValue*) { SetValueString(&result, "localhost"); }

// Both cloud saves: two arguments, at least one a string.
bool CloudArgs(RValue& result, int32_t argc, RValue* args) {
  // The result becomes 0 before any check, so a refused call, and a file save that fails later,
  // leave 0 instead of a request id.
  RValue_Free(&result);
  RValue_SetReal(&result, 0);
  if (argc != 2) {
    vm::RuntimeError("Illegal argument count");
    return false;
  }
  if (RValue_GetKind(&args[0]) != VALUE_STRING && RValue_GetKind(&args[1]) != VALUE_STRING) {
    vm::RuntimeError("Illegal argument type");
    return false;
  }
  return true;
}

void F_CloudFileSave(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // CloudArgs accepts a string in either position, so the first argument still goes through the
  // converting getter below.
  if (!CloudArgs(result, argc, args)) return;
  const char* name = vm::GetArgString(args, 0);
  const std::string path = ExistingPath(name);
  if (path.empty()) {
    DebugOutputConsole()->Output("ERROR!!! :: Failed to open file: %s\n", name ? name : "");
    return;
  }
  // Read and dropped: there is no cloud service to hand it to.
  uint8_t* bytes = LoadSave_ReadFile(path.c_str(), nullptr);
  if (bytes == nullptr) {
    DebugOutputConsole()->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  // LoadSave_ReadFile hands over a block that must go back to the MemoryManager; the read serves
  // only to show that the file can be opened.
  MemoryManager::Free(bytes);
  (void)vm::GetArgString(args, 1);
  // No request is posted here; the game just gets the number that Async_PeekRequestId reports.
  RValue_SetReal(&result, Async_PeekRequestId());
}

void F_CloudStringSave(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (!CloudArgs(result, argc, args)) return;
  (void)vm::GetArgString(args, 0);
  (void)vm::GetArgString(args, 1);
  RValue_SetReal(&result, Async_PeekRequestId());
}

void F_CloudSynchronise(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_Free(&result);
  RValue_SetReal(&result, Async_PeekRequestId());
}

void F_ShopLeaveRating(RValue&, void*, void*, int32_t, RValue* args) {
  // Reads four string arguments from the last to the first, so the highest-numbered bad one is met
  // first.
  for (int n = 3; n >= 0; --n) (void)vm::GetArgString(args, n);
}

void F_AnalyticsEvent(RValue&, void*, void*, int32_t, RValue* args) { (void)vm::GetArgString(args, 0); }

void F_AnalyticsEventExt(RValue&, void*, void*, int32_t argc, RValue* args) {
  (void)vm::GetArgString(args, 0);
  bool malformed = false;
  // Argument 0 is the event name and pairs start at 1. With four arguments only the pair (1, 2) is
  // examined, and the key left over at 3 is ignored.
  for (int32_t i = 1; i + 1 < argc; i += 2) {
    if (RValue_GetKind(&args[i]) != VALUE_STRING || RValue_GetKind(&args[i + 1]) != VALUE_REAL) {
      // The loop goes on after a bad pair, so several bad pairs still raise a single error at the
      // end.
      malformed = true;
      continue;
    }
    (void)RValue_GetStringText(&args[i]);
    (void)args[i + 1].val;
  }
  if (malformed) vm::RuntimeError("malformed analytics parameter must be string, number pair");
}

// Returns 0 for success and 1 for failure, the opposite of a truth value; UrlOpen passes this
// number to the game. A null URL is handled as an empty one.
double OpenURL(const char* url) {
  // Slashes are normalised first and the outcome is then encoded, so the encoder sees the final
  // shape of the URL.
  const std::string text = os::EncodeUrlArgument(os::NormaliseUrlSlashes(url ? url : ""));
  if (os::OpenUrl(text)) return 0;
  DebugOutputConsole()->Output("OpenURL: ShellExecute failed.");
  return 1;
}

