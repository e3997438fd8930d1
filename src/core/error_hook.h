// Runtime-error hook: how code below the VM reports script-visible misuse.
//
// The VM owns the real error handler (decorating the text with where it happened, throwing it as a
// script exception or showing it). Core code cannot call up into the VM, so it formats the message
// and hands it to whatever handler is installed here. Until one is installed the text goes to
// stderr. The handler may not return (it may throw); callers must leave their state consistent
// before calling.
//
// Threading: install the handler once at start-up, before other threads run.
#pragma once

#include <cstdarg>

using CoreErrorHandler = void (*)(const char* text);

// Installs the handler (null restores the stderr default). Returns the previous one.
CoreErrorHandler Core_SetErrorHandler(CoreErrorHandler handler);

// Formats into a 1,024-byte buffer (longer texts are cut) and passes the text to the handler.
void Core_RuntimeError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Core_VRuntimeError(const char* format, va_list args);
