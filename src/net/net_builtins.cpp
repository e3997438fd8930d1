// The network_* built-ins.
#include <algorithm>
#include <cstring>

#include "buffer/buffer_table.h"
#include "core/debug_output.h"
#include "net/net.h"
#include "net/net_internal.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using vm::SetReal;

void CheckWallpaper(const char* name) {
  if (g_LiveWallpaperMode) vm::RuntimeError("Error :: %s invalid in a Live Wallpaper\n", name);
}

// The bytes a send may take: `size` of them, but never more than the buffer holds.
bool BufferBytes(int32_t bufferId, int32_t size, const uint8_t** data, int32_t* count) {
  IBuffer* b = Buffer_Get(bufferId);
  if (b == nullptr) return false;
  *data = b->data;
  *count = std::clamp(size, 0, std::max(b->capacity, 0));
  return true;
}

struct AsyncConnectScope {
  explicit AsyncConnectScope(bool on) : old(g_network_async_connect) { g_network_async_connect = on; }
  ~AsyncConnectScope() { g_network_async_connect = old; }
  bool old;
};

int32_t CreateSocketRecord(int32_t kind, const char* name) {
  CheckWallpaper(name);
  Network_EnsureStarted();
  if (kind == eSocketType_bluetooth) {
    vm::RuntimeError("Error: Bluetooth not yet implemented");
    return -1;
  }
  if (Network_IsWebSocketKind(kind) && !IsWindows8OrNewer()) {
    CORE_DEBUG("WebSocket is only available on Windows 8 and newer");
    return -1;
  }
  const int32_t id = AllocSocket();
  if (id < 0) {
    vm::RuntimeError("Cannot allocate any more sockets");
    return -1;
  }
  auto* s = new rkSocket(kind);
  s->m_Id = id;
  s->AllocReceiveBuffer(65536);
  SocketTable_Slot(id)->socket = s;
  return id;
}

void F_NetworkCreateSocket(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  const int32_t kind = vm::GetArgInt32(args, 0);
  SocketLock lock;
  const int32_t id = CreateSocketRecord(kind, "network_create_socket");
  if (id < 0) return;
  if (Network_IsDatagramKind(kind)) SocketTable_Slot(id)->socket->Create();
  SetReal(result, id);
}

void F_NetworkCreateSocketExt(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  const int32_t kind = vm::GetArgInt32(args, 0);
  const int32_t port = vm::GetArgInt32(args, 1);
  SocketLock lock;
  const int32_t id = CreateSocketRecord(kind, "network_create_socket_ext");
  if (id < 0) return;
  rkSocket* s = SocketTable_Slot(id)->socket;
  s->Create();
  if (kind != eSocketType_stream && s->Bind(netos::AnyAddress(port)) != 0) {
    FreeSocket(id);
    return;
  }
  SetReal(result, id);
}

void CreateServer(RValue& result, RValue* args, const char* name) {
  SetReal(result, -1);
  const int32_t kind = vm::GetArgInt32(args, 0);
  const int32_t port = vm::GetArgInt32(args, 1);
  const int32_t maxClients = vm::GetArgInt32(args, 2);
  CheckWallpaper(name);
  SocketLock lock;
  Network_EnsureStarted();
  if (maxClients > 1014) {
    vm::RuntimeError("Maximum number of clients for server must be less than %d on this platform", 1014);
    return;
  }
  if (maxClients < 1) {
    vm::RuntimeError("Maximum number of clients for server cannot be less than 1");
    return;
  }
  if (kind == eSocketType_bluetooth) {
    vm::RuntimeError("Error: Bluetooth not yet implemented");
    return;
  }
  if (kind == eSocketType_wss) {
    vm::RuntimeError("Error: WSS not yet implemented");
    return;
  }
  const int32_t id = AllocSocket();
  if (id < 0) {
    vm::RuntimeError("Cannot allocate anymore sockets");
    return;
  }
  const bool raw = std::strcmp(name, "network_create_server_raw") == 0;
  auto* server = new rkServer(raw);
  SocketTable_Slot(id)->server = server;
  if (server->Init(kind, port, maxClients, false) < 0) {
    FreeSocket(id);
    return;
  }
  server->m_SocketId = id;
  server->m_pListenSocket->m_Id = id;
  SetReal(result, id);
}

void F_NetworkCreateServer(RValue& result, void*, void*, int32_t, RValue* args) {
  CreateServer(result, args, "network_create_server");
}
void F_NetworkCreateServerRaw(RValue& result, void*, void*, int32_t, RValue* args) {
  CreateServer(result, args, "network_create_server_raw");
}

// The common part of the four connects; answers the socket or null after reporting.
rkSocket* ConnectTarget(int32_t argc, RValue* args, bool checkCount, const char* name) {
  CheckWallpaper(name);
  Network_EnsureStarted();
  if (checkCount && argc != 3) {
    vm::RuntimeError("Illegal argument count");
    return nullptr;
  }
  const int32_t id = vm::GetArgInt32(args, 0);
  rkSocket* s = Network_SocketOf(id);
  if (s == nullptr) vm::RuntimeError("Illegal socket index");
  return s;
}

void F_NetworkConnect(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Its own errors answer -1 like the other connects (a 0 would read as connected).
  SetReal(result, -1);
  SocketLock lock;
  rkSocket* s = ConnectTarget(argc, args, true, "network_connect");
  if (s == nullptr) return;
  const char* url = vm::GetArgString(args, 1);
  const int32_t port = vm::GetArgInt32(args, 2);
  s->m_bRaw = false;
  SetReal(result, s->ConnectWrap(url, port, true));
}

void F_NetworkConnectAsync(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  SocketLock lock;
  rkSocket* s = ConnectTarget(argc, args, true, "network_connect_async");
  if (s == nullptr) return;
  const char* url = vm::GetArgString(args, 1);
  const int32_t port = vm::GetArgInt32(args, 2);
  s->m_bRaw = false;
  AsyncConnectScope async(true);
  if (s->ConnectWrap(url, port, true) >= 0) SetReal(result, s->m_Id);
}

void F_NetworkConnectRaw(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  SocketLock lock;
  rkSocket* s = ConnectTarget(argc, args, false, "network_connect_raw");
  if (s == nullptr) return;
  const char* url = vm::GetArgString(args, 1);
  const int32_t port = vm::GetArgInt32(args, 2);
  s->m_bRaw = true;
  if (Network_IsWebSocketKind(s->m_Kind)) {
    SetReal(result, s->ConnectWrap(url, port, false));
  } else {
    s->m_bHandshakeWanted = s->m_bHandshakeEnabled = false;
    s->m_ConnectStart = 0;
    SetReal(result, s->Connect(url, port));
  }
}

void F_NetworkConnectRawAsync(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  SocketLock lock;
  rkSocket* s = ConnectTarget(argc, args, false, "network_connect_raw_async");
  if (s == nullptr) return;
  const char* url = vm::GetArgString(args, 1);
  const int32_t port = vm::GetArgInt32(args, 2);
  s->m_bRaw = true;
  AsyncConnectScope async(true);
  if (s->ConnectWrap(url, port, false) >= 0) SetReal(result, s->m_Id);
}

void F_NetworkSendPacket(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  CheckWallpaper("network_send_packet");
  const int32_t id = vm::GetArgInt32(args, 0);
  const int32_t bufferId = vm::GetArgRef(args, 1, kBufferRefType, false);
  const int32_t size = vm::GetArgInt32(args, 2);
  SocketLock lock;
  rkSocket* s = Network_SocketOf(id);
  if (s == nullptr) return;
  if (Network_IsStreamKind(s->m_Kind) && s->m_bRaw) {
    CORE_DEBUG("WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  }
  const uint8_t* data;
  int32_t count;
  if (!BufferBytes(bufferId, size, &data, &count)) return;
  if (Network_IsWebSocketKind(s->m_Kind)) {
    SetReal(result, s->SendWebSocket(data, count, true, false));
    return;
  }
  SetReal(result, s->SendPacket(data, count));
}

void F_NetworkSendRaw(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CheckWallpaper("network_send_raw");
  const int32_t id = vm::GetArgInt32(args, 0);
  const int32_t bufferId = vm::GetArgRef(args, 1, kBufferRefType, false);
  const int32_t size = vm::GetArgInt32(args, 2);
  const int32_t options = argc >= 4 ? vm::GetArgInt32(args, 3) : 0;
  SocketLock lock;
  if ((options & 3) == 3) {
    vm::RuntimeError("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    return;
  }
  if (options & ~3) {
    vm::RuntimeError("network_send_raw() - Invalid 'options' parameter");
    return;
  }
  rkSocket* s = Network_SocketOf(id);
  if (s == nullptr) return;
  if (Network_IsStreamKind(s->m_Kind) && !s->m_bRaw) {
    CORE_DEBUG("WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  }
  const uint8_t* data;
  int32_t count;
  if (!BufferBytes(bufferId, size, &data, &count)) return;
  if (Network_IsWebSocketKind(s->m_Kind)) {
    SetReal(result, s->SendWebSocket(data, count, false, (options & 2) != 0));
    return;
  }
  if (options & 1) {
    vm::RuntimeError("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
  } else if (options & 2) {
    vm::RuntimeError("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
  }
  SetReal(result, s->SendBytes(data, count));
}

void SendUDP(RValue& result, RValue* args, bool header, const char* name) {
  SetReal(result, -1);
  CheckWallpaper(name);
  const int32_t id = vm::GetArgInt32(args, 0);
  const char* host = vm::GetArgString(args, 1);
  const int32_t port = vm::GetArgInt32(args, 2);
  const int32_t bufferId = vm::GetArgRef(args, 3, kBufferRefType, false);
  const int32_t size = vm::GetArgInt32(args, 4);
  SocketLock lock;
  rkSocket* s = Network_SocketOf(id);
  const uint8_t* data;
  int32_t count;
  if (s == nullptr || !BufferBytes(bufferId, size, &data, &count)) return;
  if (header && SocketTable_Slot(id)->socket == s && s->m_bReliable) {
    SetReal(result, RELY_SendReliableBytes(id, host, port, data, count));
    return;
  }
  SetReal(result, s->SendTo(host, port, data, count, header));
}

void F_NetworkSendUDP(RValue& result, void*, void*, int32_t, RValue* args) { SendUDP(result, args, true, "network_send_udp"); }
void F_NetworkSendUDPRaw(RValue& result, void*, void*, int32_t, RValue* args) {
  SendUDP(result, args, false, "network_send_udp_raw");
}

void F_NetworkSendBroadcast(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  CheckWallpaper("network_send_broadcast");
  // Registered with three arguments, yet the size is the fourth.
  if (argc < 4) {
    vm::RuntimeError("Illegal argument count");
    return;
  }
  const int32_t id = vm::GetArgInt32(args, 0);
  const int32_t port = vm::GetArgInt32(args, 1);
  const int32_t bufferId = vm::GetArgRef(args, 2, kBufferRefType, false);
  const int32_t size = vm::GetArgInt32(args, 3);
  SocketLock lock;
  Network_EnsureStarted();
  if (Buffer_Get(bufferId) == nullptr) {
    vm::RuntimeError("Illegal Buffer ID");
    return;
  }
  rkSocket* s = Network_SocketOf(id);
  if (s == nullptr) {
    CORE_DEBUG("network_send_broadcast - invalid socket ID specified (%d)\n", id);
    return;
  }
  if (Network_IsStreamKind(s->m_Kind)) {
    CORE_DEBUG("network_send_broadcast - can only send broadcast on UDP sockets\n");
    return;
  }
  const uint8_t* data = nullptr;
  int32_t count = 0;
  if (!BufferBytes(bufferId, size, &data, &count)) return;
  const int32_t r = s->SendBroadcast(port, data, count);
  SetReal(result, r < 0 ? r : size);
}

void F_NetworkResolve(RValue& result, void*, void*, int32_t, RValue* args) {
  CheckWallpaper("network_resolve");
  const char* host = vm::GetArgString(args, 0);
  char text[64] = "";
  {
    SocketLock lock;
    Network_EnsureStarted();
    if (!ResolveAddressText(host, text, sizeof(text))) text[0] = '\0';
  }
  SetValueString(&result, text);
}

void F_NetworkDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  CheckWallpaper("network_destroy");
  FreeSocket(vm::GetArgInt32(args, 0));
}

void F_NetworkSetTimeout(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  CheckWallpaper("network_set_timeout");
  const int32_t id = vm::GetArgInt32(args, 0);
  const int32_t readMs = vm::GetArgInt32(args, 1);
  const int32_t writeMs = vm::GetArgInt32(args, 2);
  SocketLock lock;
  if (rkSocket* s = Network_SocketOf(id)) SetReal(result, s->SetTimeouts(readMs, writeMs));
}

void F_NetworkSetConfig(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  CheckWallpaper("network_set_config");
  const uint32_t option = argc > 0 ? uint32_t(vm::GetArgInt32(args, 0)) : ~0u;
  SocketLock lock;
  if (option > 7) {
    vm::RuntimeError("network_set_config : unknown parameter");
    SetReal(result, -1);
    return;
  }
  if (argc < 2) {
    vm::RuntimeError("Illegal argument count");
    SetReal(result, -1);
    return;
  }
  if (option == 0) {
    g_NetworkConnectTimeout = vm::GetArgInt32(args, 1);
    return;
  }
  if (option == 1) {
    g_network_async_connect = vm::GetArgBool(args, 1);
    return;
  }
  const int32_t id = vm::GetArgInt32(args, 1);
  SocketSlot* slot = SocketTable_Slot(id);
  rkSocket* s = Network_SocketOf(id);
  if (s == nullptr) return;
  const bool server = slot->server != nullptr;
  switch (option) {
    case 2:
      if (server) vm::RuntimeError("unable to enable reliable UDP on a server it must be a socket");
      else s->m_bReliable = true;
      break;
    case 3:
      if (server) vm::RuntimeError("unable to disable reliable UDP on a server it must be a socket");
      else s->m_bReliable = false;
      break;
    case 4:
      SetReal(result, s->SetAbortiveClose());
      break;
    case 5:
      if (server) {
        vm::RuntimeError("unable to set WS Protocol on a server it must be a socket");
      } else if (argc >= 3) {
        const char* text = vm::GetArgString(args, 2);
        const size_t n = std::strlen(text);
        s->m_pProtocol.reset(new char[n + 1]);
        std::memcpy(s->m_pProtocol.get(), text, n + 1);
      }
      break;
    case 6: s->SetMulticast(true); break;
    case 7: s->SetMulticast(false); break;
    default: break;
  }
}

struct NetworkBuiltin {
  const char* name;
  vm::BuiltinFn fn;
  int32_t argc;
};

constexpr NetworkBuiltin kNetworkBuiltins[] = {
    {"network_create_socket", F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", F_NetworkCreateSocketExt, 2},
    {"network_create_server", F_NetworkCreateServer, 3},
    {"network_create_server_raw", F_NetworkCreateServerRaw, 3},
    {"network_connect", F_NetworkConnect, 3},
    {"network_connect_raw", F_NetworkConnectRaw, 3},
    {"network_connect_async", F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", F_NetworkConnectRawAsync, 3},
    {"network_send_packet", F_NetworkSendPacket, 3},
    {"network_send_raw", F_NetworkSendRaw, 3},
    {"network_send_broadcast", F_NetworkSendBroadcast, 3},
    {"network_send_udp", F_NetworkSendUDP, 5},
    {"network_send_udp_raw", F_NetworkSendUDPRaw, 5},
    {"network_resolve", F_NetworkResolve, 1},
    {"network_destroy", F_NetworkDestroy, 1},
    {"network_set_timeout", F_NetworkSetTimeout, 3},
    {"network_set_config", F_NetworkSetConfig, -1},
};
static_assert(sizeof(kNetworkBuiltins) / sizeof(kNetworkBuiltins[0]) == 17);

}  // namespace

void Network_RegisterBuiltins() {
  ResetSocketTable();
  for (const NetworkBuiltin& b : kNetworkBuiltins) vm::FunctionAdd(b.name, b.fn, b.argc);
}
