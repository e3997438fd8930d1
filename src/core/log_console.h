// The runner's text output: `DebugSink`, the interface every text output implements, and the two
// log consoles. `OutputConsole` is the release console (script output, "ERROR!!! :: " lines);
// `DebugOutputConsole` gets the diagnostics. Each writes its text to stdout, with CR LF and LF CR
// pairs turned into one LF, and appends it unchanged to its log file when one is set ("-output"
// and "-debugoutput"). A registered mirror sink (the debug overlay) also receives every text, and
// "-outputdebugstring" copies it to stderr.
//
// Threading: Output may be called from any thread; the settings are set at start-up by the
// command-line parser.
#pragma once

#include <cstdarg>

class DebugSink {
 public:
  virtual ~DebugSink() = default;
  virtual bool IsEnabled() { return true; }
  virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class LogConsole : public DebugSink {
 public:
  // Texts longer than this minus one are cut.
  static constexpr int kBufferSize = 4096;

  explicit LogConsole(bool debugConsole) : m_debugConsole(debugConsole) {}
  __attribute__((format(printf, 2, 3))) void Output(const char* format, ...) override;
  void VOutput(const char* format, va_list args);
  // Writes an already formatted text (never used as a format).
  void Write(const char* text);

 private:
  bool m_debugConsole;  // selects the "-debugoutput" file instead of "-output"
};

LogConsole* OutputConsole();
LogConsole* DebugOutputConsole();

// Console settings, set by the command-line parser. A null or empty path disables the file.
void LogConsole_SetOutputFile(const char* path);       // "-output"
void LogConsole_SetDebugOutputFile(const char* path);  // "-debugoutput"
void LogConsole_SetOutputDebugString(bool enabled);    // "-outputdebugstring"
// Receives a copy of every text from both consoles; null removes it. The sink must outlive its
// registration.
void LogConsole_SetMirrorSink(DebugSink* sink);
// Further sinks beside that one (the overlay's console, output captures): every registered sink
// gets every text, in registration order. Adding a sink twice keeps one registration.
void LogConsole_AddMirrorSink(DebugSink* sink);
void LogConsole_RemoveMirrorSink(DebugSink* sink);
// Sends the foundation's own diagnostics (debug_output.h) to the consoles: its log channel to
// OutputConsole, its debug channel to DebugOutputConsole.
void LogConsole_RouteCoreOutput();
