/*
 * Formats events into a bounded, mutex-guarded list that is handed over whole; taking it also
 * clears the overflow flag, so a caller has to ask about overflow before taking.
 */
#include "profile/debugger_events.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct EventLog {
  std::mutex lock;
  std::vector<DebuggerEvent> events;
  bool overflow = false;
};
EventLog& Log() {
  static EventLog log;
  return log;
}
constexpr size_t kMaxEvents = 4096;
constexpr size_t kMaxEventText = 512;

}  // namespace

void Debugger_LogEvent(int32_t category, const char* format, ...) {
  char text[kMaxEventText];
  va_list args;
  va_start(args, format);
  // Formatting into a local buffer comes before the lock, so threads don't wait on each other's
  // formatting; longer text is cut, not dropped.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  EventLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  if (log.events.size() >= kMaxEvents) {
    log.overflow = true;
    return;
  }
  log.events.push_back(DebuggerEvent{category, text});
}

std::vector<DebuggerEvent> Debugger_TakeEvents() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  std::vector<DebuggerEvent> out;
  out.swap(log.events);
  log.overflow = false;
  return out;
}

bool Debugger_EventsOverflowed() {
  EventLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.overflow;
}
