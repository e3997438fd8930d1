// The layer system's view of rooms: each room's layer side in a table keyed by the room's address,
// the data-file range, and instance destruction through the lifecycle.
#include <memory>
#include <unordered_map>

#include "instance/events.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "instance/world.h"
#include "room/layer_types.h"
#include "room/room_seams.h"

namespace {

struct SeamState {
  RoomSeamControls controls;
  std::unordered_map<CRoom*, std::unique_ptr<RoomLayers>> layers;
};

// Never destroyed: rooms left at exit must not be torn down after the instance tables are gone.
// A room's layer record goes with the room (RoomSeam_Forget); the controls are installed once.
SeamState& S() {
  static SeamState* s = new SeamState;
  return *s;
}

void ForgetLast() {
  room_seams::State().lastRoom = nullptr;
  room_seams::State().lastLayers = nullptr;
}

}  // namespace

RoomLayers* Room_LayersSlow(CRoom* room) {
  if (room == nullptr) return nullptr;
  std::unique_ptr<RoomLayers>& slot = S().layers[room];
  if (!slot) slot = std::make_unique<RoomLayers>();
  room_seams::State().lastRoom = room;
  room_seams::State().lastLayers = slot.get();
  return slot.get();
}

CRoom* Room_GetCurrent() { return Room_Current(); }

void Room_ForEachInstance(void (*fn)(CInstance*, void*), void* ctx) {
  CRoom* room = Room_Current();
  if (room == nullptr) return;
  // Copies: fn may move instances between the lists.
  const std::vector<CInstance*> active = room->active;
  const std::vector<CInstance*> deactivated = room->deactivated;
  for (CInstance* inst : active) fn(inst, ctx);
  for (CInstance* inst : deactivated) fn(inst, ctx);
}

bool Room_InDataFile(const void* p) {
  const RoomSeamControls& st = S().controls;
  const auto* b = static_cast<const char*>(st.dataBegin);
  const auto* e = static_cast<const char*>(st.dataEnd);
  const auto* q = static_cast<const char*>(p);
  return b != nullptr && q >= b && q <= e;
}

uint64_t Room_DataFileBytesFrom(const void* p) {
  if (!Room_InDataFile(p)) return 0;
  return uint64_t(static_cast<const char*>(S().controls.dataEnd) - static_cast<const char*>(p));
}

void Room_DestroyInstance(CInstance* inst) {
  if (inst == nullptr) return;
  if (inst->iflags & (kInstDeleted | kInstDeactivated)) return;
  if (S().controls.destroyInstance != nullptr) {
    S().controls.destroyInstance(inst);
    return;
  }
  Instance_Destroy(inst, true, false);
}

RoomSeamControls& RoomSeam_Controls() { return S().controls; }

void RoomSeam_Forget(CRoom* room) {
  SeamState& s = S();
  auto it = s.layers.find(room);
  if (it == s.layers.end()) return;
  std::unique_ptr<RoomLayers> gone = std::move(it->second);
  s.layers.erase(it);
  ForgetLast();
  gone.reset();
}

void RoomSeam_Reset() {
  SeamState& s = S();
  ForgetLast();
  auto all = std::move(s.layers);
  s.layers.clear();
  all.clear();
  s.controls = RoomSeamControls{};
}
