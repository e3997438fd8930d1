// What the socket server asks of the remote debugger for its IDE link. Empty until the debugger
// installs its hooks; a missing hook does nothing.
#pragma once

#include <cstdint>

class IBuffer;
struct rkSocket;
struct rkServer;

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

// ---- the debug server and its link

// False when the socket layer could not be started.
bool Network_SocketsReady();
// A stream server whose listening socket carries the debugger flag: one client at a time (more
// get "LC:BYE"), greeted with `greeting` and its zero byte. It listens on the loopback addresses
// (127.0.0.1, and ::1 where the system has IPv6) unless allInterfaces. Null when it cannot bind or
// listen (the socket layer's message is printed).
rkServer* Network_CreateDebugServer(int32_t port, bool allInterfaces, const char* greeting);
// Accepts, receives and dispatches (through the hooks), holding SocketMutex; never blocks.
void Network_ProcessDebugServer(rkServer* server);
// Closes the server and any client it holds, without the disconnect hooks.
void Network_DeleteDebugServer(rkServer* server);
int32_t Network_DebugServerPort(rkServer* server);
int32_t Network_DebugServerClients(rkServer* server);
// Sends a whole reply: what the socket cannot take within a short wait is queued and sent first by
// the next services. False on a hard error or a client that takes nothing for long; the link is
// then dropped (disconnect hooks included) as soon as the current packet is handled.
bool Network_DebugLinkSend(rkSocket* link, const uint8_t* data, int32_t size);

// ---- the debugger's ping

// A UDP socket-table entry (as network_create_socket(1) makes): its id, or -1.
int32_t Network_CreateDatagramSocket();
void Network_DestroySocket(int32_t id);
// Sends data behind the 12-byte packet header from socket `id`; *result is the bytes sent or a
// negative error. False (nothing sent) when `id` names no socket in use.
bool Network_SendDatagram(int32_t id, const char* host, int32_t port, const uint8_t* data, int32_t size,
                          int32_t* result);
