#include "instance/world.h"

#include <algorithm>
#include <map>
#include <memory>

#include "instance/events.h"
#include "instance/instance.h"
#include "vm/services.h"

namespace {

struct World {
  std::vector<ObjectChange> changeQueue;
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
  w.room = nullptr;
  Room_PendingIndex() = -1;
  w.rooms = RoomTable{};
  w.events.clear();
  w.draw = DrawState{};
}
