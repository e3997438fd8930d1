// The debugger link's packet dispatch over outside bytes: a run of packets, each a u16 length and
// that many bytes (cut at the end of the input), handed to ProcessDebugPacket over a link that is
// not there (replies are built and dropped). Nothing may read outside a packet or the reply buffer.
#include <cstdint>
#include <cstdlib>

#include "buffer/buffer.h"
#include "core/debug_output.h"
#include "debug/link/debug_link.h"
#include "profile/profiler.h"
#include "vm/breakpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IBuffer* reply = [] {
    Output_SetSink([](OutputChannel, const char*) {});
    Profiler_Init(nullptr, 0);
    return new IBuffer(131072, eBuffer_Grow, 1);
  }();
  size_t at = 0;
  for (int guard = 0; guard < 4096 && at + 2 <= size; ++guard) {
    size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (n > size - at) n = size - at;
    // A copy of exactly the packet's bytes, so a read past it is caught.
    auto* packet = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    for (size_t i = 0; i < n; ++i) packet[i] = data[at + i];
    ProcessDebugPacket(nullptr, reply, packet, int32_t(n));
    std::free(packet);
    at += n;
  }
  // What a packet may leave behind goes, so every input starts alike.
  Debugger_SetPaused(false);
  vm::Debugger_SetStep(-1, {});
  Debugger_ClearRestartRequest();
  return 0;
}
