// What the layer system needs of the room record and its neighbours: the layer side of a room,
// the running room, room resources and stored room states (room_table.cpp), the data-file image
// (texts that point into it are never freed; the ROOM reader sets its range), destroying an
// instance with its events (the lifecycle) and letting go of a layer's GC proxy (layer_values.cpp).
// A room's layer side lives in a table keyed by the room's address; freeing a room forgets it.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct CInstance;
struct CRoom;
struct RoomLayers;
struct LayerGCProxy;

// The layer side of a room; null for a null room. The last room asked is answered inline: the
// layer built-ins ask for the same room call after call.
RoomLayers* Room_LayersSlow(CRoom* room);
namespace room_seams {
struct Seams {
  CRoom* lastRoom = nullptr;  // null answers null, as a null room must
  RoomLayers* lastLayers = nullptr;
  // Changes to the rooms' id maps, to which layer holds an element and to layers' ids, counted (see
  // Room_InstanceLayerChanges).
  uint64_t layoutChanges = 0;
};
// The one record (room_seams.cpp keeps it); constant-initialised, so the inline reads have no guard.
inline Seams& State() {
  // Lookup cache and change count: only the count's moving is read, so it may outlive a game.
  static constinit Seams seams;
  return seams;
}
inline void LayoutChanged() { ++State().layoutChanges; }
}  // namespace room_seams
inline RoomLayers* Room_Layers(CRoom* room) {
  if (room == room_seams::State().lastRoom) return room_seams::State().lastLayers;
  return Room_LayersSlow(room);
}
// The running room, null before the first.
CRoom* Room_GetCurrent();
// The room resource at an index, null when the index is outside the table or the slot is empty
// (room/room_table.cpp).
CRoom* RoomTable_GetRoom(int32_t index);
// The stored state of a room, only when one exists and it is marked persistent.
CRoom* RoomStateTable_GetPersistent(int32_t index);
// Calls fn on every instance of the running game, each once.
void Room_ForEachInstance(void (*fn)(CInstance* inst, void* ctx), void* ctx);
// True when p points into the loaded data file.
bool Room_InDataFile(const void* p);
// Bytes of the data file from p to its end; 0 when p is not inside it.
uint64_t Room_DataFileBytesFrom(const void* p);
// Destroys an instance as the lifecycle does with events performed and without force: an instance
// already marked for deletion or deactivated is left alone.
void Room_DestroyInstance(CInstance* inst);
// Lets go of a layer's GC proxy (clears its owner, drops its keep-alive).
void Layer_DetachGCProxy(LayerGCProxy* proxy);

// ---- controls: the data-file range (the ROOM reader) and a destruction override (tests)
struct RoomSeamControls {
  const void* dataBegin = nullptr;       // the data-file image [begin, end)
  const void* dataEnd = nullptr;
  void (*destroyInstance)(CInstance*) = nullptr;  // replaces the default destruction when set
};
RoomSeamControls& RoomSeam_Controls();
// Releases a room's layer side (its layers and elements go back to their pools).
void RoomSeam_Forget(CRoom* room);
// Forgets every room's layer side and clears the controls.
void RoomSeam_Reset();
