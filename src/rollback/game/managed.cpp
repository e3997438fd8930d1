// Managed instances: player objects, the room-reference check of persistent instances, the image
// reset at game start, and the single-value encoding of player preferences.
#include <cstring>
#include <string>

#include "core/log_console.h"
#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "rollback/game/rollback_game_internal.h"
#include "room/layer_types.h"
#include "room/room.h"
#include "room/room_seams.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

namespace {

// Folds ASCII letters only. The loop ends at the shorter string, and the final comparison is true
// only if both ended there, so "Inst" does not match "Instances".
bool SameNameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

// Returns the instance's cell for a variable name, adding the name if needed, or null if there is
// no cell. The old value is already released, so the caller has to write a new one straight away.
RValue* Member(CInstance* inst, const char* name) {
  const int32_t slot = vm::Variable_GetOrAddSlot(name);
  RValue* c = slot >= 0 ? inst->VarSlot(slot) : nullptr;
  if (c) RValue_Free(c);
  return c;
}

void SetString(CInstance* inst, const char* name, const std::string& text) {
  if (RValue* c = Member(inst, name)) {
    c->str = RefString_NewLength(text.data(), text.size());
    c->flags = 0;
    c->kind = VALUE_STRING;
  }
}

void SetReal(CInstance* inst, const char* name, double v) {
  if (RValue* c = Member(inst, name)) RValue_SetReal(c, v);
}

}  // namespace

// Encodes a value with the snapshot writer into the record's fixed array. On failure the record
// comes back with set false, which callers test before they store or send it.
PlayerPrefs PlayerPrefs_FromValue(const RValue* value) {
  PlayerPrefs p;
  StateWriteContext ctx;
  StateWriter out;
  Snapshot_WriteValue(ctx, out, nullptr, value);
  // Larger values cannot be sent to a session; keep the record empty rather than cut them.
  if (out.Size() > sizeof p.data) {
    vm::RuntimeError("Player preferences are too large (%zu bytes, at most %zu).", out.Size(), sizeof p.data);
    return p;
  }
  p.size = uint32_t(out.Size());
  p.set = true;
  std::memcpy(p.data, out.Data(), out.Size());
  return p;
}

// Reverses PlayerPrefs_FromValue. The size is capped at the array length so that a wrong size in
// the record cannot read past it.
void PlayerPrefs_ToValue(const PlayerPrefs& prefs, RValue* out) {
  StateReadContext ctx;
  StateReader in(prefs.data, prefs.size <= sizeof prefs.data ? prefs.size : sizeof prefs.data);
  out->flags = 0;
  Snapshot_ReadValue(ctx, in, nullptr, nullptr, out);
}

// Returns the first layer, in list order, whose name matches the one given to
// rollback_define_player, or "Instances" if none was given. With no room, no layers or no match it
// reports an error and returns null.
CLayer* Rollback_FindPlayerLayer() {
  const std::string& wanted = Rollback_State().player_layer;
  const char* name = wanted.empty() ? "Instances" : wanted.c_str();
  CRoom* room = Room_Current();
  RoomLayers* rl = room ? Room_Layers(room) : nullptr;
  if (rl)
    for (CLayer* l = rl->layers.head; l; l = l->next)
      if (l->name && SameNameIgnoringCase(l->name, name)) return l;
  vm::RuntimeError(
      "Could not get the layer to create players. You should pass layer name to the rollback_define_player "
      "function or create Instances layer.");
  return nullptr;
}

// Creates one player's instance and fills in its player_* variables before any of its events run,
// so that PreCreate and Create can already read them.
void Rollback_CreatePlayerObject(CLayer* layer, int32_t player) {
  RollbackState& rs = Rollback_State();
  LogConsole* c = DebugOutputConsole();
  c->Output("Creating player object for player %d.\n", player);
  // An object of -1 means that this function creates nothing and leaves player objects to the
  // game.
  if (rs.player_object == -1) {
    c->Output("If player objects are created manually, make sure they are managed or multiplayer may not work "
              "correctly.\n");
    return;
  }
  if (!Object_Exists(rs.player_object)) {
    c->Output("Could not find the provided player object: %d.\n", rs.player_object);
    return;
  }
  CInstance* inst = Room_AddInstanceOnLayer(layer, rs.player_object, 0, 0);
  if (!inst) return;
  if (!(inst->iflags & kInstManaged)) vm::RuntimeError("Player objects must be managed when running multiplayer games.");
  // Records which instance belongs to the player, replacing the earlier entry.
  rs.player_objects[player] = inst->id;

  auto found = rs.players.find(player);
  // An empty record for players without info. It keeps the reference below valid, so the code that
  // follows can read default fields without testing again.
  const PlayerInfo none;
  const PlayerInfo& info = found != rs.players.end() ? found->second : none;
  if (found != rs.players.end()) {
    // A name comes from the player's record if there is one. Single player and sync test games
    // make up a local name, and in other sessions a missing record is an error.
    SetString(inst, "player_name", info.name);
  } else if (rs.num_players == 1 || rs.session_type == 1) {
    SetString(inst, "player_name", "local player " + std::to_string(player));
  } else {
    vm::RuntimeError("Failed to get user info for player_id %d.", player);
  }
  SetReal(inst, "player_id", player);
  if (RValue* v = Member(inst, "player_local")) RValue_SetBool(v, player == rs.local_player);
  SetString(inst, "player_avatar_url", info.avatar_url);
  // A negative sprite becomes 0 only when there is no record; a value from a real record is passed
  // on as it is.
  SetReal(inst, "player_avatar_sprite", info.avatar_sprite < 0 && found == rs.players.end() ? 0 : info.avatar_sprite);
  SetString(inst, "player_type", info.is_guest ? "Guest" : "User");
  SetString(inst, "player_user_id", info.user_id);
  if (RValue* v = Member(inst, "player_prefs")) {
    auto prefs = rs.player_prefs.find(player);
    if (prefs != rs.player_prefs.end() && prefs->second.set) PlayerPrefs_ToValue(prefs->second, v);
    else RValue_SetUndefined(v);
  }

  // The creating flag is set between the two events, so PreCreate runs without it and Create runs
  // with it.
  PerformEvent_Safe(inst, inst, EventType_PreCreate, 0);
  inst->iflags |= kInstCreating;
  PerformEvent_Safe(inst, inst, EventType_Create, 0);
}

// The keys of player_objects decide who gets an instance, so they must be filled in before this
// call.
void Rollback_CreatePlayerObjects() {
  RollbackState& rs = Rollback_State();
  DebugOutputConsole()->Output("Creating %d player objects in room.\n", int32_t(rs.player_objects.size()));
  CLayer* layer = Rollback_FindPlayerLayer();
  if (!layer) return;
  std::vector<int32_t> players;
  // The ids are copied first because creating a player writes to player_objects and runs game
  // events, which could change the map during the loop.
  for (const auto& [id, instance] : rs.player_objects) players.push_back(id);
  for (int32_t id : players) Rollback_CreatePlayerObject(layer, id);
}

// Puts every managed instance on its first animation frame.
void Rollback_ResetManagedImageIndex() {
  for (CInstance* inst : Rollback_CollectManaged()) inst->image_index = 0;
}

// Collects ids instead of pointers, because a reference value carries an id. Starting over also
// forgets what an earlier check visited.
void RoomRefCheck_Create(RoomRefCheck* ctx, const std::vector<CInstance*>& managed) {
  ctx->visited.clear();
  ctx->managedIds.clear();
  for (const CInstance* inst : managed) ctx->managedIds.insert(inst->id);
}

void RoomRefCheck_CheckVariables(RoomRefCheck* ctx, CScriptObject* root, CScriptObject* object) {
  // A missing object or one without variables has nothing to check.
  if (!object || !object->HasMap()) return;
  // A copy of the entries: the walk must not depend on the map staying as it is.
  std::vector<std::pair<int32_t, const RValue*>> entries;
  object->ForEachVar([&](uint32_t key, RValue* value) {
    if (value && RValue_GetKind(value) != VALUE_UNSET) entries.emplace_back(int32_t(key), value);
  });
  for (const auto& [id, value] : entries) RoomRefCheck_CheckValue(ctx, root, id, value);
}

// Walks one value and all it contains, and logs references to instances outside the managed set.
// Values are left unchanged; only a message is written.
void RoomRefCheck_CheckValue(RoomRefCheck* ctx, CScriptObject* root, int32_t varId, const RValue* value) {
  // An explicit stack: arrays and structs may nest as deep as a game makes them.
  struct Item {
    int32_t varId;
    const RValue* value;
  };
  std::vector<Item> work{{varId, value}};
  // Marking the root stops a struct that points back at it from walking it again. The visited set
  // lasts for the whole context, so data shared by several variables is checked once.
  ctx->visited.insert(root);
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    const RValue* v = item.value;
    switch (RValue_GetKind(v)) {
      case VALUE_ARRAY: {
        const RefArray* a = v->arr;
        if (!a) break;
        // Arrays that share an attached object count as one; an array without one is identified by
        // its own address.
        const void* identity = a->object ? static_cast<const void*>(a->object) : a;
        if (!ctx->visited.insert(identity).second) break;
        // Pushed from last to first so that they are popped in index order. Elements keep the
        // outer variable id, so a warning names the variable holding the array.
        for (int32_t i = a->length - 1; i >= 0; --i) work.push_back({item.varId, &a->items[i]});
        break;
      }
      case VALUE_OBJECT: {
        CScriptObject* o = v->obj;
        // Instances are not entered. insert gives false for an object already seen, which ends
        // cycles between structs.
        if (!o || o->objectKind == OBJECT_KIND_INSTANCE || !ctx->visited.insert(o).second || !o->HasMap()) break;
        std::vector<Item> members;
        o->ForEachVar([&](uint32_t key, RValue* cell) {
          if (cell && RValue_GetKind(cell) != VALUE_UNSET) members.push_back({int32_t(key), cell});
        });
        // Reversed for the same reason as array elements. Here each entry has its own member id,
        // so a warning names the inner member.
        work.insert(work.end(), members.rbegin(), members.rend());
        break;
      }
      case VALUE_REF: {
        // The id is in the low 32 bits of the reference; the upper half is dropped before the
        // lookup.
        const int32_t id = int32_t(uint32_t(uint64_t(v->v64)));
        if (!ctx->managedIds.count(id))
          DebugOutputConsole()->Output(
              "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
              "creating the object in a different room. This reference will be replaced with 'undefined' in "
              "Rollback state.\n",
              vm::Variable_GetName(item.varId));
        break;
      }
      default: break;
    }
  }
}

// Persistent instances are the starting points, while the ids of all managed instances count as
// valid targets.
void Rollback_CheckRoomReferences() {
  const std::vector<CInstance*> managed = Rollback_CollectManaged();
  RoomRefCheck ctx;
  RoomRefCheck_Create(&ctx, managed);
  for (CInstance* inst : managed)
    if ((inst->iflags & kInstPersistent) && inst->HasMap()) RoomRefCheck_CheckVariables(&ctx, inst, inst);
}

// Keeps the order of the room's active list. Without a current room the list is empty.
std::vector<CInstance*> Rollback_CollectManaged() {
  std::vector<CInstance*> list;
  if (CRoom* room = Room_Current())
    for (CInstance* inst : room->active)
      if (inst && Rollback_IsLiveManaged(inst)) list.push_back(inst);
  return list;
}

