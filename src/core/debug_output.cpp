#include "core/debug_output.h"

#include <atomic>
#include <cstdio>

namespace {

void StderrSink(OutputChannel, const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// Where debug text goes, set at start-up: a function, the same for every game (atomic: workers
// write too).
std::atomic<OutputSinkFn> g_sink{&StderrSink};

}  // namespace

OutputSinkFn Output_SetSink(OutputSinkFn sink) {
  return g_sink.exchange(sink != nullptr ? sink : &StderrSink);
}

void Output_VPrintf(OutputChannel channel, const char* format, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  g_sink.load(std::memory_order_acquire)(channel, buffer);
}

void Output_Printf(OutputChannel channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Output_VPrintf(channel, format, args);
  va_end(args);
}
