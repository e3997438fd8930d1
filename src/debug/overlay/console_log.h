// The console's log: one process-wide text that collects everything the runner prints once the
// overlay has installed its sink, kept to the last 10,240 characters and cut at a line start.
//
// Threading: Console_Log may be called from any thread; every access takes the log's recursive
// lock, which the console window holds while it draws the text.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

inline constexpr size_t kConsoleLogLimit = 10240;

// Appends a text; past the limit the oldest whole lines go. A text with no line break after the
// overflow is kept whole.
void Console_Log(const char* text);
// Drops the text and frees its storage.
void Console_LogClear();
// A copy of the text.
std::string Console_LogText();
std::recursive_mutex& Console_LogLock();
// The text itself; only while holding Console_LogLock.
const std::string& Console_LogTextLocked();

// Registers Console_Log with the runner's output (idempotent).
void Console_InstallLogSink();
void Console_RemoveLogSink();
