// A WebSocket client of a socket server, wired to one end of a socket pair, for the fuzz targets.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "net/net.h"
#include "net/net_internal.h"

struct WsServerClient {
  WsServerClient() : server(true) {
    server.m_Kind = eSocketType_ws;
    server.m_pSocketSet = new SocketSet;
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    peer = fds[1];
    client = new rkSocket(fds[0], eSocketType_ws);
    client->m_pServer = &server;
    client->m_State = kClientAwaitUpgrade;
    slot = AllocSocket();
    SocketTable_Slot(slot)->socket = client;
    SocketTable_Slot(slot)->owner = &server;
    client->m_Id = slot;
    server.m_pSocketSet->Add(client);
    server.m_ClientCount = 1;
  }
  ~WsServerClient() {
    FreeSocket(slot);
    close(peer);
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
  }
  // The client is still there (not dropped).
  bool Alive() const { return SocketTable_Slot(slot)->inUse && SocketTable_Slot(slot)->socket == client; }
  // What a server pass does with its one client: a fresh read budget, then the frames a message
  // left behind, else a read. False when the server would drop the client.
  bool Pass() {
    server.BeginReadPass(1);
    return client->m_bBacklog ? client->ServeBacklog(&server) : client->ProcessStream(&server);
  }
  void Drain() {
    char buf[4096];
    while (read(peer, buf, sizeof(buf)) > 0) {
    }
  }
  rkServer server;
  rkSocket* client = nullptr;
  int peer = -1;
  int32_t slot = -1;
};
