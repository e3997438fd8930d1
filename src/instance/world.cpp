#include "instance/world.h"

#include <algorithm>
#include <map>
#include <memory>

#include "core/hash_map.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "vm/services.h"

namespace {

struct World {
  std::vector<ObjectChange> changeQueue;
  CHashMap<const CInstance*, int32_t> changeIndex;  // instance → its position in changeQueue
  CRoom* room = nullptr;
  RoomTable rooms;
  std::vector<EventCall> events;
  DrawState draw;
};

World& W() {
  static World w;
  return w;
}

}  // namespace

std::vector<ObjectChange>& Object_ChangeQueue() { return W().changeQueue; }

namespace {
// Every append goes through Object_QueueChange, and the queue only shrinks elsewhere: the index
// holds exactly one entry per queued change while their counts agree.
void RebuildChangeIndex(World& w) {
  // A burst of changes leaves no large table behind once its queue is done.
  if (w.changeQueue.empty() && w.changeIndex.capacity() > 256) w.changeIndex.Free();
  else w.changeIndex.Clear();
  for (size_t k = 0; k < w.changeQueue.size(); ++k) w.changeIndex.Insert(w.changeQueue[k].instance, int32_t(k));
}
}  // namespace

ObjectChange* Object_FindQueuedChange(const CInstance* inst) {
  World& w = W();
  std::vector<ObjectChange>& q = w.changeQueue;
  if (q.empty()) return nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    if (size_t(w.changeIndex.count()) != q.size()) RebuildChangeIndex(w);
    const int32_t* at = w.changeIndex.FindValue(inst);
    if (at == nullptr) return nullptr;
    if (size_t(*at) < q.size() && q[size_t(*at)].instance == inst) return &q[size_t(*at)];
    RebuildChangeIndex(w);  // positions moved under an erasure that kept the counts level
  }
  return nullptr;
}

void Object_QueueChange(CInstance* inst, int32_t newObject) {
  World& w = W();
  if (w.changeQueue.empty() || size_t(w.changeIndex.count()) != w.changeQueue.size()) RebuildChangeIndex(w);
  w.changeIndex.Insert(inst, int32_t(w.changeQueue.size()));
  w.changeQueue.push_back({inst, newObject});
}
CRoom*& Room_Current() { return W().room; }
// One request code for the runner and the VM (whose fatal errors write -400 into it).
int32_t& Room_PendingIndex() { return vm::Runner_PendingRoom(); }

namespace {
// The room change the runner runs for room_goto, set at start-up: a function, the same for every
// game.
void (*g_RoomGotoHook)(int32_t) = nullptr;
}
void Room_SetGotoHook(void (*hook)(int32_t room)) { g_RoomGotoHook = hook; }
void Room_Goto(int32_t room) {
  if (g_RoomGotoHook) g_RoomGotoHook(room);
  else Room_PendingIndex() = room;
}
RoomTable& Room_Table() { return W().rooms; }
std::vector<EventCall>& Event_Calls() { return W().events; }
DrawState& Draw_State() { return W().draw; }

void World_Reset() {
  World& w = W();
  Object_FreeAll();
  Event_SetObserver([](CInstance* inst, int32_t type, int32_t number) { W().events.push_back({inst, type, number}); });
  w.changeQueue.clear();
  w.changeIndex.Clear();
  w.room = nullptr;
  Room_PendingIndex() = -1;
  w.rooms = RoomTable{};
  w.events.clear();
  w.draw = DrawState{};
}
