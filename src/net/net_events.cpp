// Network events: maps of Other 68 on the asynchronous list. Lock order: SocketMutex, then the ds
// lock. A map is built under the ds lock and posted after it is released (the async list takes its
// own lock before the ds lock).
#include <cstring>

#include "buffer/buffer_table.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "net/net_internal.h"

namespace {

constexpr int32_t kNetworkSubtype = 68;

void AddBuffer(int32_t mapId, int32_t bufferId) {
  CDS_Map* m = DsMap_GetLocked(mapId);
  if (m == nullptr) return;
  RValue key, value;
  InitValueString(&key, "buffer");
  RValue_SetUndefined(&value);
  Buffer_SetReference(&value, bufferId);
  m->Add(&key, &value);
  RValue_Free(&key);
  RValue_Free(&value);
}

// The "ip" and "port" of the socket of a slot.
void AddAddress(int32_t mapId, int32_t socketId) {
  const rkSocket* s = Network_SocketOf(socketId);
  DsMap_AddStringChecked(mapId, "ip", s ? s->m_IP : "");
  DsMap_AddRealChecked(mapId, "port", s ? s->m_Port : 0);
}

int32_t DataMap(int32_t socketId, int32_t bufferId, int32_t size, const int32_t* messageType) {
  DSLockGuard ds;
  const DsMapInit head[] = {{"type", 3, nullptr}, {"id", double(socketId), nullptr}, {"size", double(size), nullptr}};
  const int32_t map = CreateDsMap(3, head);
  const SocketSlot* slot = SocketTable_Slot(socketId);
  if (slot != nullptr && slot->owner != nullptr) {
    const rkSocket* listener = rkServer_ListenSocket(slot->owner);
    DsMap_AddRealChecked(map, "server", listener ? listener->m_Id : -1);
  }
  AddBuffer(map, bufferId);
  AddAddress(map, socketId);
  if (messageType != nullptr) DsMap_AddRealChecked(map, "message_type", *messageType);
  return map;
}

void PostData(int32_t socketId, int32_t bufferId, int32_t size, const int32_t* messageType) {
  SocketLock lock;
  Async_PostEventWithBuffer(DataMap(socketId, bufferId, size, messageType), bufferId, kNetworkSubtype);
}

int32_t ConnectResultMap(int32_t socketId, bool succeeded) {
  DSLockGuard ds;
  const DsMapInit head[] = {{"type", 4, nullptr},
                            {"socket", double(socketId), nullptr},
                            {"id", double(socketId), nullptr},
                            {"succeeded", succeeded ? 1.0 : 0.0, nullptr}};
  const int32_t map = CreateDsMap(4, head);
  AddAddress(map, socketId);
  return map;
}

}  // namespace

void rkSocket::PostDataEvent(int32_t size, const uint8_t* payload, const int32_t* messageType) {
  if (payload == nullptr) payload = m_RecvBuffer.data();
  if (size < 0) size = 0;
  if (g_NetworkDebug) {
    CORE_DEBUG("RCV : ");
    Network_HexDump(payload, size);
  }
  // The event's buffer owns its copy of the payload.
  auto* block = static_cast<uint8_t*>(MemoryManager::AllocChecked(uint64_t(size > 0 ? size : 1)));
  if (size) std::memcpy(block, payload, size_t(size));
  const int32_t buffer = Buffer_CreateFromMemory(block, size, true, 0 /* fixed */, 1);
  PostData(m_Id, buffer, size, messageType);
}

void Network_PostBufferEvent(int32_t socketId, int32_t bufferId, int32_t size, const int32_t* messageType) {
  PostData(socketId, bufferId, size, messageType);
}

void Network_PostConnectResultEvent(int32_t socketId, bool succeeded) {
  SocketLock lock;
  Async_PostEvent(ConnectResultMap(socketId, succeeded), kNetworkSubtype);
}

void Network_PostConnectEvent(int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort, const char* ip,
                              bool connected) {
  const DsMapInit pairs[] = {{"type", connected ? 1.0 : 2.0, nullptr}, {"id", double(serverId), nullptr},
                             {"socket", double(socketId), nullptr},    {"port", double(port), nullptr},
                             {"other_port", double(otherPort), nullptr}, {"ip", 0, ip ? ip : ""}};
  Async_PostEvent(CreateDsMap(6, pairs), kNetworkSubtype);
}

void Network_PostTypeEvent(int32_t type) {
  const DsMapInit pairs[] = {{"type", double(type), nullptr}};
  Async_PostEvent(CreateDsMap(1, pairs), kNetworkSubtype);
}
