// Text output of the foundation layer: diagnostics of the allocator, hash map and friends.
//
// core sits below the consoles, so it writes through one replaceable sink. Until the runner
// installs its consoles the sink writes to stderr. Two channels: Log (the ordinary log console)
// and Debug (the debug console). The sink is read and called from any thread; setting it is meant
// for start-up and tests.
#pragma once

#include <cstdarg>

enum class OutputChannel { Log, Debug };

// A sink receives one finished text (already formatted, may hold several lines).
using OutputSinkFn = void (*)(OutputChannel channel, const char* text);

// Installs a sink; null restores the stderr default. Returns the previous sink (never null).
OutputSinkFn Output_SetSink(OutputSinkFn sink);

// Formats into a 1,024-byte buffer (longer texts are cut) and hands it to the sink.
void Output_Printf(OutputChannel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Output_VPrintf(OutputChannel channel, const char* format, va_list args);

// Shorthands for the two channels.
#define CORE_LOG(...) Output_Printf(OutputChannel::Log, __VA_ARGS__)
#define CORE_DEBUG(...) Output_Printf(OutputChannel::Debug, __VA_ARGS__)
