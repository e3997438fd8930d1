// The debugger's event log: engine and script events (debug messages, room switches, saves, texture
// flushes) kept until the debugger link takes them. Low so that every folder can log.
//
// Threading: any thread; the log has its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DebuggerEvent {
  int32_t category;
  std::string text;  // at most 511 bytes
};
// Appends a formatted event (at most 4096 are kept; later ones set the overflow flag).
void Debugger_LogEvent(int32_t category, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::vector<DebuggerEvent> Debugger_TakeEvents();  // empties the list and clears the flag
bool Debugger_EventsOverflowed();
