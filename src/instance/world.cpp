#include "instance/world.h"

#include <algorithm>
#include <map>
#include <memory>

#include "instance/events.h"
#include "instance/instance.h"
#include "instance/physics_internal.h"

namespace {

struct World {
  std::vector<ObjectChange> changeQueue;
  CRoom* room = nullptr;
  int32_t pendingRoom = -1;
  RoomTable rooms;
  std::vector<SpriteInfo> sprites;
  std::vector<EventCall> events;
  WorldCalls calls;
  DrawState draw;
  std::unordered_set<CScriptObject*> keepAlive;
};

World& W() {
  static World w;
  return w;
}

}  // namespace

std::vector<ObjectChange>& Object_ChangeQueue() { return W().changeQueue; }
CRoom*& Room_Current() { return W().room; }
int32_t& Room_PendingIndex() { return W().pendingRoom; }
RoomTable& Room_Table() { return W().rooms; }
std::vector<SpriteInfo>& Sprite_Table() { return W().sprites; }
std::vector<EventCall>& Event_Calls() { return W().events; }
WorldCalls& World_Calls() { return W().calls; }
DrawState& Draw_State() { return W().draw; }
std::unordered_set<CScriptObject*>& GC_KeepAlive() { return W().keepAlive; }

void World_Reset() {
  World& w = W();
  Object_FreeAll();
  Event_SetObserver([](CInstance* inst, int32_t type, int32_t number) { W().events.push_back({inst, type, number}); });
  w.changeQueue.clear();
  w.room = nullptr;
  w.pendingRoom = -1;
  w.rooms = RoomTable{};
  w.sprites.clear();
  w.events.clear();
  w.calls = WorldCalls{};
  w.draw = DrawState{};
}
