// Runtime errors and the VM's own fatal error, routed through one handler hook until the runtime
// error subsystem lands. RuntimeError formats at most 1,024 bytes and hands the text to the
// handler; while errors are suppressed it only marks that an error occurred. VMError does the
// same and ends the process when the handler returns (with errors suppressed it ends the run).
// Main thread only.
#pragma once

#include <cstdint>

namespace vm {

struct VMExecContext;

using RuntimeErrorHandler = void (*)(const char* message);
// Installs the handler (null: print to stderr and return). Returns the previous one.
RuntimeErrorHandler RuntimeError_SetHandler(RuntimeErrorHandler handler);

void RuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VMError(VMExecContext* ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));

extern bool g_ErrorsSuppressed;
extern bool g_ErrorOccurred;

}  // namespace vm
