// Room start and end, the carried-over instances, the room commands and the switch.
#include "ui/layers/ui_layers.h"
#include "profile/debugger_events.h"
#include "runner/game_life.h"

#include <algorithm>

#include "builtins/builtins.h"
#include "core/log_console.h"
#include "extension/extension.h"
#include "gfx/camera.h"
#include "instance/collision_pass.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "runner/frame.h"
#include "instance/world.h"
#include "particle/particle.h"
#include "particle/particle_builtins.h"
#include "room/effects.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "runner/game_data.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/guard.h"
#include "vm/services.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t kSkipped = kInstDeleted | kInstDeactivated | kInstTimedDestroy;

struct GameLife {
  std::vector<std::optional<std::string>> persistentLayers;  // PersistentLayerNames
  int32_t highestRunningRoom = -1;  // every kept record lies at or below it
  bool gameEndRunning = false;
  bool gameEndListDone = false;     // the list's count became -1
  bool gameEndRequested = false;
  bool extensionsStarted = false;   // the inits ran: the finals are due
  GameLifeHooks hooks;
};

GameLife& L() {
  static GameLife l;
  return l;
}

// PersistentInstances: the room's own list, so that the copy and the clear of a room see it.
std::vector<CInstance*>& Persistent() { return Room_Globals().persistentInstances; }

void ApplyDeferred() {
  if (L().hooks.applyDeferredChanges) L().hooks.applyDeferredChanges();
  else Run_ApplyDeferredChanges();
}

void Tidy(CRoom* room, bool timedFlush) {
  ApplyDeferred();
  Room_RemoveMarkedInstances(room, timedFlush);
}

// A script exception nobody caught ends the game through the VM's report.
template <typename Fn>
void Guarded(Fn fn) {
  vm::Guard(vm::GuardEntry::Event, fn);
}

void AllInstances(int32_t type, int32_t subtype) {
  Guarded([&] { PerformEvent_AllInstances(type, subtype); });
}

void One(CInstance* inst, int32_t type, int32_t subtype) {
  Guarded([&] { PerformEvent_Instance(inst, inst, inst->object_index, type, subtype, false); });
}

void RunCode(void* self, void* other, void* code) {
  if (!code) return;
  RValue result;
  RValue_SetUndefined(&result);
  Guarded([&] { vm::Code_Execute(self, other, static_cast<vm::CCode*>(code), &result); });
  RValue_Free(&result);
}

// Objects with collision events through an ancestor take part in collisions too.
void InheritCollisionFlag(CObjectDef* def) {
  constexpr uint32_t kEvents = kObjHasCollisionEvents | kObjCollisionQueried;
  if (!def || (def->flags & kEvents)) return;
  for (const CObjectDef* p = def->parent; p; p = p->parent) {
    if (p->flags & kEvents) {
      def->MarkCollisionQueried();
      return;
    }
  }
}

// Carries the persistent instances into the running room.
void CarryIn(CRoom* room) {
  GameLife& l = L();
  std::vector<CInstance*>& list = Persistent();
  l.persistentLayers.resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    CInstance* p = list[i];
    if (!p) continue;
    int32_t layerId = -1;
    if (const std::optional<std::string>& name = l.persistentLayers[i]) {
      CLayer* layer = Room_FindLayerByName(room, name->c_str());
      if (!layer) layer = Room_CreateLayer(room, int32_t(p->depth), name->c_str(), 1);
      if (layer) layerId = layer->id;
    }
    CInstance* same = nullptr;
    for (CInstance* r : room->active)
      if (r != p && r->id == p->id) same = r;
    if (same) {
      // A room instance with the persistent one's id takes over its state and keeps its place.
      same->depth = p->depth;
      Instance_RemoveFromLayer(room, same);
      CInstance::RemoveFromIdMap(same);
      same->CopyFrom(p, true);
      CInstance::AddToIdMap(same);
      same->layer_id = layerId;
      same->iflags |= kInstCarriedIn;
      same->iflags &= ~(kInstOnLayer | kInstOnUILayer | kInstOnGUILayer | kInstInCollisionTree);
      Room_AddInstanceToLayer(room, same);
      if (CLayer* layer = Room_FindLayer(room, layerId)) same->depth = float(layer->depth);
      GC_RemoveKeepAlive(p);
    } else {
      if (p->object) p->object->AddInstance(p);
      p->iflags |= kInstBBoxDirty;
      p->MarkCollisionDirty();
      if (p->iflags & kInstOnUILayer) {
        room->active.insert(room->active.begin(), p);
        CInstance::AddToIdMap(p);
      } else {
        const int32_t elementLayer = Room_GetInstanceLayerId(room, p->id);
        if (elementLayer != -1 && elementLayer != layerId) Layer_RemoveInstanceById(room, Room_FindLayer(room, elementLayer), p->id);
        room->active.insert(room->active.begin(), p);
        CInstance::AddToIdMap(p);
        p->layer_id = layerId;
        p->iflags &= ~uint32_t(kInstOnLayer);
        Room_AddInstanceToLayer(room, p);
        if (CLayer* layer = Room_FindLayer(room, layerId)) p->depth = float(layer->depth);
      }
      p->iflags |= kInstCarriedIn;
      p->iflags &= ~uint32_t(kInstInCollisionTree);
      InheritCollisionFlag(p->object);
    }
    list[i] = nullptr;
  }
  list.clear();
  l.persistentLayers.clear();
}

// Clears and frees a kept record. Its instances' CleanUp events run even though a room change
// or the game's end is pending: that request is why the record goes.
void ClearRecord(int32_t index) {
  struct PendingKept {
    int32_t& pending = Room_PendingIndex();
    const int32_t saved = pending;
    ~PendingKept() { pending = saved; }  // a CleanUp that ends the program leaves it too
  } kept;
  kept.pending = kPendingNone;
  RoomStateTable_Set(index, nullptr);
}

void RunCreationList(CRoom* room) {
  std::vector<uint32_t> order = std::move(room->creationOrder);
  room->creationOrder.clear();
  for (uint32_t id : order) {
    CInstance* inst = Instance_Find(int32_t(id));
    if (!inst) continue;
    if (inst->iflags & kInstCarriedIn) {
      inst->iflags &= ~uint32_t(kInstCarriedIn);
      continue;
    }
    if (inst->iflags & (kInstDeleted | kInstTimedDestroy)) continue;
    One(inst, EventType_PreCreate, 0);
    RunCode(inst, inst, inst->PreCreateCode());
    inst->iflags |= kInstCreating;
    One(inst, EventType_Create, 0);
    RunCode(inst, inst, inst->CreationCode());
  }
}

void RunRoomCreationCode(CRoom* room) {
  vm::EventState& e = vm::Event_State();
  const vm::EventState saved = e;
  e.objectIndex = -1;
  e.type = vm::kEventRoomCreation;
  e.number = -1;
  const uint32_t slots = std::max(Code().globalVarCount, Code().instanceVarCount);
  CScriptObject* self = CScriptObject::Alloc(slots, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RunCode(self, self, room->creationCode);
  e.objectIndex = saved.objectIndex;
  e.type = saved.type;
  e.number = saved.number;
}

// Wakes a kept persistent room: its instances rejoin the id map, object lists and collisions.
void Wake(CRoom* room) {
  for (CInstance* i : room->active) {
    if (i->object) i->object->AddInstance(i);
    CInstance::AddToIdMap(i);
    i->iflags &= ~uint32_t(kInstInCollisionTree);
    i->ComputeBoundingBox(false);
    i->LinkCollisionEventList();
  }
  for (CInstance* i : room->deactivated) i->iflags &= ~uint32_t(kInstInCollisionTree);
}

const char* CreationRoomName() { return Room_GetName(Room_CurrentIndex()); }

// The elements' teardown ends the instances their sequences made. On a room change that runs
// their Destroy events, which a pending room change would otherwise hold back.
void TeardownLayerElements(bool gameEnding) {
  const int32_t saved = Room_PendingIndex();
  if (!gameEnding) Room_PendingIndex() = kPendingNone;
  Room_TeardownLayerElements();
  if (!gameEnding) Room_PendingIndex() = saved;
}

}  // namespace

void GameLife_InstallHooks() { vm::Service_Hooks().creationRoomName = &CreationRoomName; }

CRoom* RunningRoom_Get(int32_t room) { return RoomStateTable_Get(room); }

int32_t Room_CurrentIndex() { return Room_Table().current; }

namespace {

void StartRoom(int32_t index, bool gameStart) {
  GameLife& l = L();
  Room_PendingIndex() = kPendingNone;
  if (gameStart) vm::IO_Clear();
  Room_Table().current = index;
  CRoom* room = RoomStateTable_Get(index);
  const bool revisit = room != nullptr;
  if (revisit) {
    Room_Current() = room;
    Wake(room);
  } else {
    Room_Current() = nullptr;
    room = new CRoom;
    Room_Init(room);
    room->index = index;
    RoomStateTable_Set(index, room);
    Room_CopyFrom(room, RoomTable_GetRoom(index), true);
    Room_Current() = room;
  }
  l.highestRunningRoom = std::max(l.highestRunningRoom, index);
  CollisionTree_Rebuild(false);
  Cameras().EnsureScriptInstance();
  ParticleSystems_RoomStart();
  EffectSystems_Clear();
  Room_RestoreParkedLayers();  // UI layers travel from room to room
  UILayers_CreateRoomLayers();  // the first room start only
  CarryIn(room);
  Room_BindLayerElements();
  if (!revisit) RunCreationList(room);
  Tidy(room, false);
  Persistent().clear();
  if (gameStart) {
    AllInstances(EventType_Other, 2);
    Tidy(room, false);
  }
  if (!revisit && room->creationCode) RunRoomCreationCode(room);
  AllInstances(EventType_Other, 4);
  EffectLayers_CallRoomEvent("room_start");
  Tidy(room, false);
}

}  // namespace

// Instances made from the room's records can raise (a NaN angle or scale) before any event runs.
void Room_Start(int32_t index, bool gameStart) {
  vm::Guard(vm::GuardEntry::RoomStart, [&] { StartRoom(index, gameStart); });
}

void Room_KeepPersistentInstance(CInstance* inst) {
  GameLife& l = L();
  Persistent().push_back(inst);
  CLayer* layer = Room_FindLayer(Room_Current(), inst->layer_id);
  if (layer && !layer->dynamic && layer->name) l.persistentLayers.emplace_back(std::string(layer->name));
  else l.persistentLayers.emplace_back(std::nullopt);
}

void Room_End(bool gameEnding) {
  GameLife& l = L();
  CRoom* room = Room_Current();
  if (!room) return;
  for (const CView& v : room->views)
    if (v.camera != -1)
      if (CCamera* cam = Cameras().GetCamera(v.camera)) cam->keptWithRoom = room->persistent ? 1 : 0;
  Cameras().DestroyRoomCameras();
  Tidy(room, true);

  const int32_t saved = Room_PendingIndex();
  Room_PendingIndex() = kPendingNone;
  EffectLayers_CallRoomEvent("room_end");
  AllInstances(EventType_Other, 5);
  Tidy(room, true);
  if (gameEnding) {
    AllInstances(EventType_Other, 3);
    const std::vector<CInstance*> active = room->active;
    for (CInstance* i : active)
      if (i->iflags & kInstPersistent) Guarded([&] { PerformEvent_Safe(i, i, EventType_CleanUp, 0); });
    Tidy(room, true);
  }
  Room_PendingIndex() = saved;
  ParticleSystems_RoomEnd();

  ApplyDeferred();
  Persistent().clear();
  l.persistentLayers.clear();
  for (CInstance* i : room->active) {
    const bool ui = (i->iflags & kInstOnUILayer) != 0;
    if (ui || ((i->iflags & kInstPersistent) && !(i->iflags & kSkipped))) Room_KeepPersistentInstance(i);
  }
  for (CInstance* i : room->deactivated)
    if (i->iflags & kInstOnUILayer) Room_KeepPersistentInstance(i);

  if (room->persistent) {
    // The kept instances leave the room record, which stays for the next visit.
    for (CInstance* i : Persistent()) {
      CInstance::RemoveFromIdMap(i);
      Instance_RemoveFromActivationQueue(i);
      i->RemoveFromCollisionTree();
      if (!(i->iflags & kInstOnUILayer)) Instance_RemoveFromLayer(room, i);
      if (CObjectDef* object = i->object) {
        object->RemoveInstance(i);
        i->object = object;
      }
      auto& from = (i->iflags & kInstDeactivated) ? room->deactivated : room->active;
      from.erase(std::remove(from.begin(), from.end(), i), from.end());
    }
  }
  Tidy(room, true);

  if (room->persistent) {
    // The teardown finds the instances by id to take them off their layers, so it runs while they
    // are still in the id map: a stored instance keeping its layer flags would be skipped at the
    // revisit if a script destroyed its layer meanwhile.
    TeardownLayerElements(gameEnding);
    for (CInstance* i : room->active) {
      if (i->iflags & (kSkipped | kInstPersistent | kInstOnUILayer)) continue;
      if (CObjectDef* object = i->object) {
        object->RemoveInstance(i);
        i->object = object;
      }
      CInstance::RemoveFromIdMap(i);
    }
    CollisionTree_Clear();
  } else {
    TeardownLayerElements(gameEnding);
    // Clearing runs CleanUp on what stays and frees the record; the kept instances leave first.
    Room_Current() = nullptr;
    ClearRecord(Room_Table().current);
  }
  Room_Current() = nullptr;
}

void Room_Switch(int32_t room) {
  Room_End(false);
  Room_Start(room, false);
}

// ---- commands

void Command_RoomGoto(int32_t room) {
  int32_t& pending = Room_PendingIndex();
  if (pending == kPendingAbort || pending == kPendingEnd) {
    DebugOutputConsole()->Output("Unable to change room when exiting the game\n");
    return;
  }
  Game_State().transitionKind = 0;
  pending = room;
  if (Room_Exists(room)) return;
  // The request is refused before the report: a caught error must not leave it standing.
  pending = kPendingAbort;
  vm::RuntimeError("Unexisting room number: %d", room);
}

void Command_RoomPrevious() {
  const std::vector<uint32_t>& order = Gen8().roomOrder;
  const int32_t current = Room_CurrentIndex();
  if (!order.empty() && int32_t(order.front()) == current) {
    Room_PendingIndex() = kPendingAbort;
    vm::RuntimeError("Moving to previous room before the first room.");
    return;
  }
  int32_t candidate = -1;
  const int32_t n = int32_t(order.size()) - 1;
  for (int32_t i = 1; i <= n; ++i) {
    candidate = int32_t(order[size_t(i - 1)]);
    if (int32_t(order[size_t(i)]) == current) break;
  }
  Command_RoomGoto(candidate);
}

void Command_RoomNext() {
  const std::vector<uint32_t>& order = Gen8().roomOrder;
  const int32_t current = Room_CurrentIndex();
  if (!order.empty() && int32_t(order.back()) == current) {
    Room_PendingIndex() = kPendingAbort;
    vm::RuntimeError("Moving to next room after the last room.");
    return;
  }
  int32_t candidate = -1;
  for (int32_t i = int32_t(order.size()) - 2; i >= 0; --i) {
    candidate = int32_t(order[size_t(i + 1)]);
    if (int32_t(order[size_t(i)]) == current) break;
  }
  Command_RoomGoto(candidate);
}

void Command_EndGame() {
  GameLife& l = L();
  l.gameEndRunning = true;
  if (!l.gameEndListDone) {
    const std::vector<uint32_t> list = Others().gameEnd;
    for (uint32_t index : list) {
      vm::CCode* code = vm::CCode_Create(index);
      RunCode(vm::Global_Object(), vm::Global_Object(), code);
      vm::CCode_Destroy(code);
    }
  }
  l.gameEndRunning = false;
  l.gameEndListDone = true;
  Room_PendingIndex() = kPendingEnd;
}

void Command_RestartGame() {
  Room_PendingIndex() = kPendingRestart;
  if (Game_State().debugDisabled == 0) Debugger_LogEvent(2, "Game restarted");
}

bool GameEnd_Running() { return L().gameEndRunning; }

bool& GameEnd_Requested() { return L().gameEndRequested; }

CarriedInstances GameLife_Carried() { return {&Persistent(), &L().persistentLayers}; }

void GameLife_SetHooks(const GameLifeHooks& hooks) { L().hooks = hooks; }

// Their reports are raised outside any script: one nobody catches ends the game, and the step fails.
bool GameLife_ExtensionInitialize() {
  L().extensionsStarted = true;
  bool ok = false;
  Guarded([&] { ok = L().hooks.extensionInitialize ? L().hooks.extensionInitialize() : Extension_Initialize(); });
  return ok;
}

bool GameLife_ExtensionFinalize() {
  // A game that never started (a quit before its first room) runs no finals.
  if (!L().extensionsStarted) return true;
  L().extensionsStarted = false;
  bool ok = false;
  Guarded([&] { ok = L().hooks.extensionFinalize ? L().hooks.extensionFinalize() : Extension_Finalize(); });
  return ok;
}

void GameLife_NoteRunningRoom(int32_t room) { L().highestRunningRoom = std::max(L().highestRunningRoom, room); }

void GameLife_FreeRunningRooms() {
  GameLife& l = L();
  // The carried instances were already taken out of their rooms: the clear must not see them.
  // A CleanUp event that ends the program leaves the rest of the records to the shutdown's turn.
  struct CarriedKept {
    std::vector<CInstance*> carried = std::move(Persistent());
    ~CarriedKept() { Persistent() = std::move(carried); }
  } kept;
  Persistent().clear();
  for (int32_t i = 0; i <= l.highestRunningRoom; ++i) {
    if (!RoomStateTable_Get(i)) continue;
    if (Room_Current() == RoomStateTable_Get(i)) Room_Current() = nullptr;
    ClearRecord(i);
  }
  l.highestRunningRoom = -1;
}

void GameLife_Free() {
  GameLife_FreeRunningRooms();
  Room_Current() = nullptr;
  for (CInstance* i : Persistent())
    if (i) GC_RemoveKeepAlive(i);
  Persistent().clear();
  GameLife& l = L();
  l.persistentLayers.clear();
  l.gameEndRunning = false;
  l.gameEndListDone = false;
  l.gameEndRequested = false;
  l.extensionsStarted = false;
}
