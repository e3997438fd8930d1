#include "core/error_hook.h"

#include <atomic>
#include <cstdio>

namespace {

void DefaultHandler(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// The runner's error handler, installed at start-up: a function, the same for every game (atomic:
// workers report too).
std::atomic<CoreErrorHandler> g_handler{&DefaultHandler};

}  // namespace

CoreErrorHandler Core_SetErrorHandler(CoreErrorHandler handler) {
  CoreErrorHandler previous = g_handler.exchange(handler ? handler : &DefaultHandler);
  return previous == &DefaultHandler ? nullptr : previous;
}

void Core_VRuntimeError(const char* format, va_list args) {
  char text[1024];
  if (format == nullptr) {
    text[0] = '\0';
  } else if (std::vsnprintf(text, sizeof text, format, args) < 0) {
    text[0] = '\0';
  }
  g_handler.load()(text);
}

void Core_RuntimeError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Core_VRuntimeError(format, args);
  va_end(args);
}
