#include "instance/world.h"

#include <algorithm>
#include <map>
#include <memory>

#include "instance/instance.h"
#include "instance/physics_internal.h"

namespace {

struct World {
  std::map<int32_t, std::unique_ptr<CObjectDef>> objects;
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

CObjectDef* Object_Define(int32_t index, const char* name, int32_t parent) {
  auto def = std::make_unique<CObjectDef>();
  def->index = index;
  def->name = name ? name : "";
  def->parent = parent;
  CObjectDef* raw = def.get();
  W().objects[index] = std::move(def);
  return raw;
}

CObjectDef* Object_Get(int32_t index) {
  auto it = W().objects.find(index);
  return it == W().objects.end() ? nullptr : it->second.get();
}

bool Object_IsOrDescends(int32_t object, int32_t ancestor) {
  // Bounded walk: a parent cycle in bad data must not hang.
  for (int guard = 0; guard < 1024 && object >= 0; ++guard) {
    if (object == ancestor) return true;
    const CObjectDef* d = Object_Get(object);
    if (!d) return false;
    object = d->parent;
  }
  return false;
}

void Object_AddInstance(CObjectDef* def, CInstance* inst) {
  if (std::find(def->instances.begin(), def->instances.end(), inst) == def->instances.end())
    def->instances.push_back(inst);
}

void Object_RemoveInstance(CObjectDef* def, CInstance* inst) {
  auto it = std::find(def->instances.begin(), def->instances.end(), inst);
  if (it != def->instances.end()) def->instances.erase(it);
}

std::vector<ObjectChange>& Object_ChangeQueue() { return W().changeQueue; }
CRoom*& Room_Current() { return W().room; }
int32_t& Room_PendingIndex() { return W().pendingRoom; }
RoomTable& Room_Table() { return W().rooms; }
std::vector<SpriteInfo>& Sprite_Table() { return W().sprites; }
std::vector<EventCall>& Event_Calls() { return W().events; }
void Perform_Event(CInstance* inst, int32_t type, int32_t number) { W().events.push_back({inst, type, number}); }
WorldCalls& World_Calls() { return W().calls; }
DrawState& Draw_State() { return W().draw; }
std::unordered_set<CScriptObject*>& GC_KeepAlive() { return W().keepAlive; }

void World_Reset() {
  World& w = W();
  w.objects.clear();
  w.changeQueue.clear();
  w.room = nullptr;
  w.pendingRoom = -1;
  w.rooms = RoomTable{};
  w.sprites.clear();
  w.events.clear();
  w.calls = WorldCalls{};
  w.draw = DrawState{};
}
