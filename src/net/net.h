// Networking: the socket table behind the network_* built-ins, the per-frame socket step and the
// network events (Other 68, "async_load" with "type" 1 connect, 2 disconnect, 3 data, 4 connect
// result). Wire words are in net/net_protocol.h, WebSocket clients in net/websocket.h.
//
// Threading: all socket work runs under one recursive lock, taken before the ds and async locks.
#pragma once

#include <cstdint>

// Appends the 17 network_* built-ins (emptying the socket table first).
void Network_RegisterBuiltins();
// The per-frame step: connects and handshakes, servers, received data. Main thread.
void Network_ProcessSockets();
// Frees every socket (shutdown).
void FreeAllSockets();
// The game's end (shutdown, relaunch): every socket closed, and network_set_config's settings and
// the reliable-UDP layer back to their start.
void Network_Reset();
// "-networkdebug": hex dumps of every packet sent and received.
void Network_SetDebug(bool on);
// The runner runs as a live wallpaper: every network built-in reports itself first.
void Network_SetLiveWallpaperMode(bool on);
// 2 while some interface other than loopback has an address, else 0.
int32_t Network_ConnectionState();
