// What the socket server asks of the remote debugger for its IDE link. Empty until the debugger
// installs its hooks; a missing hook does nothing.
#pragma once

#include <cstdint>

class IBuffer;
struct rkSocket;

struct NetDebuggerHooks {
  // One packet from the IDE that opens with the debugger header; the buffer is rewound.
  void (*ProcessDebugPacket)(rkSocket* link, IBuffer* buffer, const uint8_t* data, int32_t size) = nullptr;
  void (*DebuggerDestroyIPSocket)() = nullptr;
  void (*Debugger_SetConnected)(bool connected) = nullptr;
  void (*Debugger_SetPaused)(bool paused) = nullptr;
  void (*Debugger_ClearBreakpoints)() = nullptr;
};

// Installs the hooks (a copy is kept); answers the previous ones.
NetDebuggerHooks Network_SetDebuggerHooks(const NetDebuggerHooks& hooks);
