/*
 * Sends console text to stdout and, as configured, to mirror sinks, stderr and a log file. Output
 * and VOutput format into a fixed buffer and pass it to Write, which does the distribution. Both
 * consoles share one settings object and differ in which file they append to. Its lock is held for
 * a whole Write, so texts from different threads do not mix and settings cannot change halfway.
 */
#include "core/log_console.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_output.h"

namespace {

struct ConsoleSettings {
  // Recursive because a sink called during Write may itself call one of the setters on the same
  // thread.
  std::recursive_mutex lock;
  std::string outputFile;
  std::string debugOutputFile;
  bool outputDebugString = false;
  // Sinks are borrowed, so each must outlive its registration.
  DebugSink* mirror = nullptr;
  std::vector<DebugSink*> extra;
};

ConsoleSettings& Settings() {
  // Process-wide: the consoles outlive every game.
  static ConsoleSettings settings;
  return settings;
}

// Turns each CR LF or LF CR pair into one LF; a lone CR stays.
void WriteStdout(const char* text) {
  if (std::strchr(text, '\r') == nullptr) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    return;
  }
  // Large enough because Write cuts the text to kBufferSize - 1 characters and the conversion
  // never lengthens it.
  char out[LogConsole::kBufferSize];
  size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if ((p[0] == '\r' && p[1] == '\n') || (p[0] == '\n' && p[1] == '\r')) {
      out[n++] = '\n';
      // Skips the pair's second half, so "a\r\n\r\nb" becomes "a\n\nb" and keeps its blank line.
      ++p;
    } else {
      out[n++] = *p;
    }
  }
  std::fwrite(out, 1, n, stdout);
  std::fflush(stdout);
}

}  // namespace

void LogConsole::Output(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VOutput(format, args);
  va_end(args);
}

void LogConsole::VOutput(const char* format, va_list args) {
  if (format == nullptr) return;
  char text[kBufferSize];
  if (std::vsnprintf(text, sizeof text, format, args) < 0) return;
  Write(text);
}

void LogConsole::Write(const char* text) {
  if (text == nullptr) return;
  char cut[kBufferSize];
  // Longer text loses its end; one byte is kept for the terminator.
  if (std::strlen(text) >= sizeof cut) {
    std::memcpy(cut, text, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    text = cut;
  }
  ConsoleSettings& s = Settings();
  std::lock_guard<std::recursive_mutex> hold(s.lock);
  // Passed as an argument, not as the format, so percent signs in the text stay literal.
  if (s.mirror != nullptr) s.mirror->Output("%s", text);
  for (DebugSink* sink : s.extra) sink->Output("%s", text);
  if (s.outputDebugString) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
  const std::string& file = m_debugConsole ? s.debugOutputFile : s.outputFile;
  if (!file.empty()) {
    // Opened for each write, so a new path applies from the next text on. If the open fails, the
    // file is skipped and stdout still gets the text.
    if (FILE* f = std::fopen(file.c_str(), "a+")) {
      std::fprintf(f, "%s", text);
      std::fclose(f);
    }
  }
  WriteStdout(text);
}

LogConsole* OutputConsole() {
  static LogConsole console(false);
  return &console;
}

LogConsole* DebugOutputConsole() {
  static LogConsole console(true);
  return &console;
}

void LogConsole_SetOutputFile(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(Settings().lock);
  Settings().outputFile = path ? path : "";
}

void LogConsole_SetDebugOutputFile(const char* path) {
  std::lock_guard<std::recursive_mutex> hold(Settings().lock);
  Settings().debugOutputFile = path ? path : "";
}

void LogConsole_SetOutputDebugString(bool enabled) {
  std::lock_guard<std::recursive_mutex> hold(Settings().lock);
  Settings().outputDebugString = enabled;
}

void LogConsole_SetMirrorSink(DebugSink* sink) {
  std::lock_guard<std::recursive_mutex> hold(Settings().lock);
  Settings().mirror = sink;
}

// Adding a sink twice has no effect, so one removal is enough. The separate mirror slot is not
// compared, and a sink set in both places gets each text twice.
void LogConsole_AddMirrorSink(DebugSink* sink) {
  if (sink == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(Settings().lock);
  std::vector<DebugSink*>& extra = Settings().extra;
  for (DebugSink* s : extra)
    if (s == sink) return;
  extra.push_back(sink);
}

void LogConsole_RemoveMirrorSink(DebugSink* sink) {
  std::lock_guard<std::recursive_mutex> hold(Settings().lock);
  std::vector<DebugSink*>& extra = Settings().extra;
  for (size_t i = 0; i < extra.size(); ++i)
    if (extra[i] == sink) {
      extra.erase(extra.begin() + std::ptrdiff_t(i));
      return;
    }
}

void LogConsole_RouteCoreOutput() {
  // Uses Write, not Output, because the text is already formatted. Channels other than Debug go to
  // the output console.
  Output_SetSink([](OutputChannel channel, const char* text) {
    (channel == OutputChannel::Debug ? DebugOutputConsole() : OutputConsole())->Write(text);
  });
}
