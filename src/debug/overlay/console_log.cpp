#include "debug/overlay/console_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log_console.h"

namespace {

struct ConsoleLog {
  std::recursive_mutex lock;
  std::string text;
};
ConsoleLog& Log() {
  // Kept for the process: the log shows its lines across games, as a terminal would.
  static ConsoleLog log;
  return log;
}

// Where the text may start once X characters must go: the end of the first line break (CR LF,
// LF CR, lone CR or LF; a pair counts once) that ends beyond X; npos when none does.
size_t CutPoint(const std::string& text, size_t x) {
  const char* p = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c != '\r' && c != '\n') continue;
    size_t end = i + 1;
    if (end < n && (p[end] == '\r' || p[end] == '\n') && p[end] != c) ++end;
    if (end > x) return end;
    i = end - 1;
  }
  return std::string::npos;
}

class ConsoleSink : public DebugSink {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    if (std::strcmp(format, "%s") == 0) {
      Console_Log(va_arg(args, const char*));
    } else {
      char text[4096];
      if (std::vsnprintf(text, sizeof text, format, args) >= 0) Console_Log(text);
    }
    va_end(args);
  }
};
ConsoleSink g_Sink;

}  // namespace

void Console_Log(const char* text) {
  if (text == nullptr || *text == '\0') return;
  ConsoleLog& log = Log();
  std::lock_guard<std::recursive_mutex> hold(log.lock);
  log.text.append(text);
  if (log.text.size() <= kConsoleLogLimit) return;
  const size_t cut = CutPoint(log.text, log.text.size() - kConsoleLogLimit);
  if (cut != std::string::npos) log.text.erase(0, cut);
}

void Console_LogClear() {
  ConsoleLog& log = Log();
  std::lock_guard<std::recursive_mutex> hold(log.lock);
  std::string().swap(log.text);
}

std::string Console_LogText() {
  ConsoleLog& log = Log();
  std::lock_guard<std::recursive_mutex> hold(log.lock);
  return log.text;
}

std::recursive_mutex& Console_LogLock() { return Log().lock; }
const std::string& Console_LogTextLocked() { return Log().text; }

void Console_InstallLogSink() { LogConsole_AddMirrorSink(&g_Sink); }
void Console_RemoveLogSink() { LogConsole_RemoveMirrorSink(&g_Sink); }
