#include "vm/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/error_hook.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

bool g_ErrorsSuppressed = false;
bool g_ErrorOccurred = false;

namespace {
RuntimeErrorHandler g_Handler = nullptr;

void Report(const char* text) {
  if (g_Handler) g_Handler(text);
  else std::fprintf(stderr, "ERROR: %s\n", text);
}

// Errors raised below the VM (allocation failures and the like) take the same road.
void FromCore(const char* text) { RuntimeError("%s", text); }
}  // namespace

RuntimeErrorHandler RuntimeError_SetHandler(RuntimeErrorHandler handler) {
  Core_SetErrorHandler(&FromCore);
  RuntimeErrorHandler old = g_Handler;
  g_Handler = handler;
  return old;
}

void RuntimeError(const char* format, ...) {
  g_ErrorOccurred = true;
  if (g_ErrorsSuppressed) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Report(buf);
}

void VMError(VMExecContext* ctx, const char* format, ...) {
  g_ErrorOccurred = true;
  if (g_ErrorsSuppressed) {
    if (ctx) VM_AbortRun(ctx);
    return;
  }
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Report(buf);
  // The VM's own errors are fatal when the handler returns.
  std::exit(-1);
}

}  // namespace vm
