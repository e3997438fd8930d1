// The layer family of the layer built-ins (finding, creating and destroying layers, instances on
// them, offsets, speeds, scripts, shader, target room, listings, depths, forced depth) and the
// registration of all 226 entries.
#include "room/layer_builtins.h"

#include <cstdio>
#include <cstring>

#include "instance/instance.h"
#include "instance/objects.h"
#include "room/layer_builtins_internal.h"
#include "room/layer_order_internal.h"
#include "room/layers.h"
#include "room/layers_internal.h"
#include "room/room_draw.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace layerb {

// Returns void so that a built-in can report and leave in one statement, as in return
// CountError(name).
void CountError(const char* name) { vm::RuntimeError("%s() - wrong number of arguments", name); }

// The first element with this id decides the answer; if its type differs, the search does not go
// on.
bool LayerHoldsElementOfType(const CLayer* layer, int32_t id, uint32_t type) {
  if (layer == nullptr) return false;
  for (const CLayerElement* e = layer->elements.head; e != nullptr; e = e->next) {
    if (e->id == id) return e->type == type;
  }
  return false;
}

// Takes over e in both outcomes: the layer gets it, or it is released when the add fails. After a
// negative result the caller must not touch e again.
int32_t AddToLayer(CRoom* room, CLayer* layer, CLayerElement* e) {
  const int32_t id = Room_AddElementToLayer(room, layer, e, room == Room_GetCurrent());
  if (id < 0) LayerElement_Release(e);
  return id;
}

// The UI layers' side of the layer built-ins, set at start-up: functions only, the same for every
// game.
LayerUIHooks g_UIHooks;

}  // namespace layerb

using namespace layerb;

// The hooks are copied, so the caller's struct need not outlive the call. Each hook is optional
// and is tested before it is called in this code.
void Layer_SetUIHooks(const LayerUIHooks& hooks) { g_UIHooks = hooks; }

// A string is looked up as a layer name and anything else is read as a layer reference. args[n] is
// read without a check, so the caller has to compare argc first. Null covers an unknown layer, a
// null name and a null room alike.
CLayer* Layer_ResolveArgument(CRoom* room, const RValue* args, int n) {
  if (RValue_GetKind(&args[n]) == VALUE_STRING) {
    const char* name = vm::GetArgString(args, n);
    if (name == nullptr || room == nullptr) return nullptr;
    return Room_FindLayerByName(room, name);
  }
  const int32_t id = vm::GetArgRef(args, n, kRefLayerType, false);
  return room != nullptr ? Room_FindLayer(room, id) : nullptr;
}

namespace {

inline constexpr int32_t kRefScriptType = 0x1000005;
inline constexpr int32_t kRefShaderType = 0x1000008;

void SetLayerRef(RValue& r, int32_t id) { Layer_SetRefResult(r, kRefLayerType, id); }

// Writes at the given index, so callers pass a running count to keep the array without gaps.
void AppendLayerRef(RValue& array, int32_t index, int32_t id) {
  RValue cell;
  SetLayerRef(cell, id);
  vm::Array_SetElement(&array, &cell, nullptr, index);
}

// The common head of the built-ins that take one layer: default, exact count, target room, layer.
// Null (after the count report) when the built-in is to stop.
CLayer* CountAndLayer(RValue& result, double preset, int32_t argc, int32_t want, const char* name, RValue* args,
                      CRoom** outRoom = nullptr) {
  // Stored before any check, so the script receives this value on every early exit.
  SetReal(result, preset);
  // A wrong count and an unknown layer both come back as null. Callers that print their own line
  // for an unknown layer therefore test argc again first, or a wrong count would be reported
  // twice. On a wrong count outRoom is not written.
  if (argc != want) {
    CountError(name);
    return nullptr;
  }
  CRoom* room = Layer_GetTargetRoom();
  if (outRoom != nullptr) *outRoom = room;
  return Layer_ResolveArgument(room, args, 0);
}

// ---- 6.115

void F_LayerGetId(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The preset is a layer reference holding -1, so the script gets the same kind of value whether
  // or not the name is found. The argument is read as a name here, not as an id.
  SetLayerRef(result, -1);
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  if (argc != 1) return vm::RuntimeError("layer_get_id() - takes a single argument");
  const char* name = vm::GetArgString(args, 0);
  if (name == nullptr) return;
  if (CLayer* l = Room_FindLayerByName(room, name)) SetLayerRef(result, l->id);
}

void F_LayerGetIdAtDepth(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1) return vm::RuntimeError("layer_get_id_at_depth() - takes a single argument");
  // From here on the result is an array, even when the room has no layers.
  vm::Array_MakeEmpty(&result);
  CRoom* room = Layer_GetTargetRoom();
  RoomLayers* rl = Room_Layers(room);
  int32_t n = 0;
  if (rl != nullptr) {
    const int32_t depth = vm::GetArgInt32(args, 0);
    for (CLayer* l = rl->layers.head; l != nullptr; l = l->next) {
      // Several layers may share a depth, and all of them are listed in list order. Dynamic layers
      // are left out.
      if (l->depth == depth && !l->dynamic) AppendLayerRef(result, n++, l->id);
    }
  }
  // A search without a match gives one element holding -1 rather than an empty array, so index 0
  // can be read after any call with the right count.
  if (n == 0) AppendLayerRef(result, 0, -1);
}

// The target room is not tested here, because Layer_ResolveArgument answers null for a null room
// and that ends in the same console line.
void F_LayerGetDepth(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return CountError("layer_get_depth");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_get_depth() - layer not found in current room\n");
  SetReal(result, l->depth);
}

// Creates the layer first and settles its name and kind afterwards, since a generated name needs
// the new layer's id. A name is optional, and a missing one is passed on as null.
void F_LayerCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetLayerRef(result, -1);
  if (argc < 1) return vm::RuntimeError("layer_create() - must have at least 1 argument");
  CRoom* room = Layer_GetTargetRoom();
  const int32_t depth = vm::GetArgInt32(args, 0);
  const char* name = argc >= 2 ? vm::GetArgString(args, 1) : nullptr;
  CLayer* l = Room_CreateLayer(room, depth, name, kLayerKindRoom);
  if (l == nullptr) return vm::RuntimeError("layer_create() - can't create layer");
  if (name == nullptr) {
    // Sixteen bytes are exactly enough: seven characters of prefix, up to eight hex digits and the
    // terminator. Id 26 gives "_layer_1a". A longer prefix needs a bigger buffer.
    char generated[16];
    std::snprintf(generated, sizeof generated, "%s_%x", "_layer", uint32_t(l->id));
    // Taken off the name list before the name changes and put back after it, so the list is never
    // left holding the layer under a name it no longer has.
    LayerList_Unname(Room_Layers(room), l);
    CLayer_SetName(l, generated);
    LayerList_Name(Room_Layers(room), l);
  } else if (std::strstr(name, "gui_gui_layer") != nullptr) {
    // This name has to be tested first because it contains "gui_layer" as well; in the other order
    // the layer would get the UI kind. Both tests match anywhere in the name, so "my_gui_layer_2"
    // also counts as a UI layer.
    l->kind = kLayerKindGUI;
    // The kind changed after the layer was already in the list, so the list has to be told.
    LayerList_Refresh(l);
  } else if (std::strstr(name, "gui_layer") != nullptr) {
    l->kind = kLayerKindUI;
    LayerList_Refresh(l);
  }
  SetLayerRef(result, l->id);
}

void F_LayerDestroy(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CRoom* room = nullptr;
  CLayer* l = CountAndLayer(result, -1, argc, 1, "layer_destroy", args, &room);
  // A wrong count has been reported by CountAndLayer; leaving here keeps the not-found line from
  // following it.
  if (argc != 1) return;
  if (l == nullptr) return vm::DebugPrintf("layer_destroy() - layer not found in current room\n");
  Room_DestroyLayer(room, l->id);
}

// Walks the elements and destroys the instances, leaving other kinds of element in place. The
// layer itself is not destroyed by this loop, though a destroy event may remove it.
void F_LayerDestroyInstances(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return vm::RuntimeError("layer_destroy_instances() - takes one argument");
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_destroy_instances() - can't find specified layer\n");
  // Copied now, because l may no longer be valid once a destroy event has run.
  const int32_t layerId = l->id;
  CLayerElement* e = l->elements.head;
  while (e != nullptr) {
    if (e->type != kElementInstance) {
      e = e->next;
      continue;
    }
    // Destroy events run scripts that may change this layer: go on from the predecessor only
    // when it is still on it, and stop when the layer is gone.
    const int32_t prevId = e->prev != nullptr ? e->prev->id : -1;
    Element_Destroy(room, l, e, true);
    // Compares pointers only and does not read through l, which may be gone by now.
    if (Room_FindLayer(room, layerId) != l) return;
    CLayerElement* prev = prevId != -1 ? Room_FindElement(room, prevId, nullptr) : nullptr;
    // Take a list of instance A, sprite B, instance C. After A there is no predecessor, so the
    // walk restarts at the head, B, and steps over it. After C it resumes at B and finds the end.
    e = prev != nullptr && prev->layer == l ? prev : l->elements.head;
  }
}

// Works in two ways: in the current room the live instance is moved, while in any other room only
// a record with the instance's id is placed on the layer.
void F_LayerAddInstance(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CRoom* room = nullptr;
  CLayer* l = CountAndLayer(result, -1, argc, 2, "layer_add_instance", args, &room);
  if (argc != 2) return;
  if (l == nullptr) return vm::RuntimeError("layer_add_instance() - could not find specified layer in current room");
  const int32_t id = vm::GetArgInt32(args, 1);
  // Taking the instance off its old layer destroys that layer when it is dynamic and left empty;
  // when it is the target layer itself it has to survive the move.
  const uint8_t dynamic = l->dynamic;
  if (room == Room_GetCurrent()) {
    CInstance* inst = Instance_Find(id);
    if (inst == nullptr) return vm::RuntimeError("layer_add_instance() - could not find specified instance");
    // Cleared only for the length of the removal and restored straight after it, before the
    // instance is added.
    l->dynamic = 0;
    Instance_RemoveFromLayer(room, inst);
    l->dynamic = dynamic;
    Layer_AddInstance(room, l, inst, 0);
    return;
  }
  // A layer was found in this room, so the room itself is not null here.
  RoomLayers* rl = Room_Layers(room);
  // The instance map is keyed by instance id, so this finds the element that already holds the
  // instance on some layer of this room. Without the removal below, the id would stand on two
  // layers.
  auto* old = static_cast<CLayerInstanceElement*>(IntHashMap_Find(&rl->instanceMap, id));
  if (old != nullptr && old->layer != nullptr) {
    if (CLayer* from = Room_FindLayer(room, old->layer->id)) {
      l->dynamic = 0;
      Layer_RemoveInstanceById(room, from, id);
      l->dynamic = dynamic;
    }
  }
  CLayerInstanceElement* e = LayerElement_AllocInstance();
  if (e == nullptr) return;
  e->instanceId = id;
  // No live instance belongs to this element yet, which is one reason why loops that use an
  // element's instance test it for null.
  e->instance = nullptr;
  // The element is still owned here until the add succeeds, so a refusal must release it.
  if (Room_AddElementToLayer(room, l, e, false) < 0) LayerElement_Release(e);
}

// The second argument is either an instance id or an object index, told apart by size. For 100005
// the instance's own layer id is compared; for 7 the layer is searched for an instance of object 7
// or of an object descended from it.
void F_LayerHasInstance(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetBool(result, false);
  if (argc != 2) return CountError("layer_has_instance");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_has_instance() - could not find specified layer in current room\n");
  const int32_t v = vm::GetArgInt32(args, 1);
  if (v >= 100000) {
    CInstance* inst = Instance_Find(v);
    if (inst == nullptr) return vm::DebugPrintf("layer_has_instance() - could not find specified instance\n");
    // layer_id counts only while the on-layer flag is set, so both have to be tested.
    SetBool(result, (inst->iflags & kInstOnLayer) != 0 && inst->layer_id == l->id);
    return;
  }
  for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) {
    if (e->type != kElementInstance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (inst == nullptr) continue;
    if (inst->object_index == v) return SetBool(result, true);
    const CObjectDef* def = Object_Find(inst->object_index);
    // An instance of a child object counts as one of its parent, so asking for the parent finds it
    // too.
    if (def != nullptr && def->HasAncestor(v)) return SetBool(result, true);
  }
}

// For a room layer this only sets the flag. For the other kinds the layer's instances are also
// activated or deactivated, so hidden ones stop taking part.
void F_LayerSetVisible(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayer* l = CountAndLayer(result, -1, argc, 2, "layer_set_visible", args);
  if (argc != 2) return;
  if (l == nullptr) return vm::DebugPrintf("layer_set_visible() - could not find specified layer in current room\n");
  const bool visible = vm::GetArgBool(args, 1);
  l->visible = visible ? 1 : 0;
  if (l->kind == kLayerKindRoom) return;
  // Called after the flag is set and before the instances are activated, and only when showing,
  // even if the layer was visible already.
  if (visible && g_UIHooks.becameVisible) g_UIHooks.becameVisible(l);
  for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) {
    if (e->type != kElementInstance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (inst == nullptr) continue;
    if (visible) CInstance::Activate(inst);
    else CInstance::Deactivate(inst);
  }
}

// An unknown layer gives 0, the same as a hidden one, but also prints a console line.
void F_LayerGetVisible(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayer* l = CountAndLayer(result, 0, argc, 1, "layer_get_visible", args);
  if (argc != 1) return;
  if (l == nullptr) return vm::DebugPrintf("layer_get_visible() - could not find specified layer in current room\n");
  SetReal(result, l->visible != 0 ? 1 : 0);
}

void F_LayerExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayer* l = CountAndLayer(result, 0, argc, 1, "layer_exists", args);
  // An unknown layer is an ordinary answer here, so nothing is printed and the preset 0 stands.
  if (l != nullptr) SetReal(result, 1);
}

// Offsets and speeds live in the CLayer; the offsets of a room layer that shows a UI layer are the
// UI layer's own, which shift its laid-out tree.
float* FieldOf(CLayer* l, float CLayer::*field) {
  // Only the two offsets are redirected, with axis 0 for x and 1 for y; speeds always come from
  // the layer. A null from the hook means the layer's own field is used. Setters and getters both
  // come through here, so a value that was set is read back from the same place.
  if (g_UIHooks.offset && (field == &CLayer::xOffset || field == &CLayer::yOffset)) {
    if (float* f = g_UIHooks.offset(l, field == &CLayer::xOffset ? 0 : 1)) return f;
  }
  return &(l->*field);
}

// One body serves layer_x, layer_y, layer_hspeed and layer_vspeed: the member pointer selects the
// field and N supplies the name for the count report. The result is -1 even when the value was
// stored.
template <Name N, float CLayer::*Field>
void F_LayerSetFloat(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayer* l = CountAndLayer(result, -1, argc, 2, N.s, args);
  if (l != nullptr) *FieldOf(l, Field) = vm::GetArgFloat(args, 1);
}

// An unknown layer reads as 0 and prints nothing.
template <Name N, float CLayer::*Field>
void F_LayerGetFloat(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayer* l = CountAndLayer(result, 0, argc, 1, N.s, args);
  if (l != nullptr) SetReal(result, *FieldOf(l, Field));
}

// The name goes straight to the hook, without a look-up in the target room. Without a name or a
// hook the result is undefined.
void F_LayerGetFlexpanelNode(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1) return CountError("layer_get_flexpanel_node");
  const char* name = vm::GetArgString(args, 0);
  // The old value is released before the result is overwritten, and the hook then starts from a
  // defined value.
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  if (name != nullptr && g_UIHooks.flexpanelNode) g_UIHooks.flexpanelNode(name, &result);
}

// Begin selects which of the layer's two scripts is set, so both built-ins share this body.
template <Name N, bool Begin>
void F_LayerScript(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayer* l = CountAndLayer(result, -1, argc, 2, N.s, args);
  if (l == nullptr) return;
  if (Begin) Layer_SetBeginScript(l, &args[1]);
  else Layer_SetEndScript(l, &args[1]);
  // Asked after the assignment, so an argument that leaves the layer without a script does not
  // bring the script instance into being.
  if (Begin ? Layer_HasBeginScript(l) : Layer_HasEndScript(l)) Layer_EnsureScriptInstance();
}

// Stored as a plain number; F_LayerGetShader turns it back into a shader reference.
void F_LayerShader(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayer* l = CountAndLayer(result, -1, argc, 2, "layer_shader", args);
  if (l != nullptr) l->shader = vm::GetArgInt32(args, 1);
}

// Presets a script reference of -1, then replaces it with whatever the layer's field holds.
template <Name N, RValue CLayer::*Field>
void F_LayerGetScript(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Layer_SetRefResult(result, kRefScriptType, -1);
  if (argc != 1) return CountError(N.s);
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l != nullptr) RValue_Assign(&result, &(l->*Field));
}

void F_LayerGetShader(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Layer_SetRefResult(result, kRefShaderType, -1);
  if (argc != 1) return CountError("layer_get_shader");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l != nullptr) Layer_SetRefResult(result, kRefShaderType, l->shader);
}

// ---- 6.113

void F_LayerSetTargetRoom(RValue&, void*, void*, int32_t argc, RValue* args) {
  // Only the number is stored; the room is looked up from it by each later built-in through
  // Layer_GetTargetRoom. The setting stays until it is set again or reset.
  if (argc >= 1) Layer_TargetRoom() = vm::GetArgInt32(args, 0);
}

void F_LayerGetTargetRoom(RValue& result, void*, void*, int32_t, RValue*) { SetReal(result, Layer_TargetRoom()); }

// After this, layer_get_target_room reports -1.
void F_LayerResetTargetRoom(RValue&, void*, void*, int32_t, RValue*) { Layer_TargetRoom() = -1; }

// Gives -1 instead of an array when the target room has no layer data; a room with only dynamic
// layers gives an empty array.
void F_LayerGetAll(RValue& result, void*, void*, int32_t argc, RValue*) {
  SetReal(result, -1);
  if (argc != 0) return vm::RuntimeError("layer_get_all() - doesn't take any arguments");
  RoomLayers* rl = Room_Layers(Layer_GetTargetRoom());
  if (rl == nullptr) return;
  vm::Array_MakeEmpty(&result);
  int32_t n = 0;
  for (CLayer* l = rl->layers.head; l != nullptr; l = l->next) {
    if (!l->dynamic) AppendLayerRef(result, n++, l->id);
  }
}

// Lists element ids as plain numbers in the layer's order. The array is created only once the
// layer is known, so a script gets -1 for an unknown layer and an empty array for an empty one.
void F_LayerGetAllElements(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return vm::RuntimeError("layer_get_all_elements() - takes one argument");
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_get_all_elements() - can't find specified layer\n");
  vm::Array_MakeEmpty(&result);
  int32_t n = 0;
  for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) {
    if (e->type == kElementInstance) {
      const CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
      // Instances already marked for destruction are left out although their elements are still
      // linked. An element with no live instance is listed.
      if (inst != nullptr && (inst->iflags & (kInstDeleted | kInstTimedDestroy)) != 0) continue;
    } else if (e->type == kElementTilemap) {
      // The tilemap is unpacked before its id is handed to the script.
      Tilemap_Unpack(static_cast<CLayerTilemapElement*>(e));
    }
    RValue cell;
    SetReal(cell, e->id);
    vm::Array_SetElement(&result, &cell, nullptr, n++);
  }
}

void F_LayerGetName(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return vm::RuntimeError("layer_get_name() - takes a layer name or ID");
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_get_name() - can't find specified layer\n");
  // Replaces the preset -1 before the string is stored. A layer without a name gives an empty
  // string.
  RValue_SetUndefined(&result);
  SetValueString(&result, l->name != nullptr ? l->name : "");
}

void F_LayerDepth(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) return vm::RuntimeError("layer_depth() - wrong number of parameters");
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_depth() - can't find specified layer\n");
  const int32_t depth = vm::GetArgInt32(args, 1);
  // An unchanged depth ends here, so its instances are not queued as changed.
  if (depth == l->depth) return;
  // The list is walked through l afterwards, so l must remain the same valid layer across this
  // call.
  Room_SetLayerDepth(room, l, depth, false);
  for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) {
    if (e->type != kElementInstance) continue;
    if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) {
      // Instances carry a depth of their own, which has to follow the layer's, and each one is
      // then queued as changed.
      inst->depth = float(depth);
      Instance_AddDepthChanged(inst);
    }
  }
}

// The element of argument 0 in the target room, with the built-in's console lines when the room or
// the element is missing.
CLayerElement* ElementOrReport(RValue* args, const char* name, CRoom** outRoom) {
  // Reads args[0] without a check, so callers test argc before they come here.
  const int32_t id = vm::GetArgInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  *outRoom = room;
  if (room == nullptr) {
    vm::DebugPrintf("%s() - room is invalid\n", name);
    return nullptr;
  }
  CLayerElement* e = Room_FindElement(room, id, nullptr);
  if (e == nullptr) vm::DebugPrintf("%s() - can't find specified element\n", name);
  return e;
}

void F_LayerGetElementLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return vm::RuntimeError("layer_get_element_layer() - takes a single parameter");
  CRoom* room = nullptr;
  CLayerElement* e = ElementOrReport(args, "layer_get_element_layer", &room);
  if (e == nullptr) return;
  // An element can be known to the room without being on a layer; this keeps the id from being
  // read through a null pointer.
  if (e->layer == nullptr) return vm::DebugPrintf("layer_get_element_layer() - element is not on a valid layer\n");
  SetReal(result, e->layer->id);
}

void F_LayerGetElementType(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return vm::RuntimeError("layer_get_element_type() - takes a single parameter");
  CRoom* room = nullptr;
  if (CLayerElement* e = ElementOrReport(args, "layer_get_element_type", &room)) SetReal(result, e->type);
}

// The target layer is looked up in the same room as the element, so an element cannot be moved to
// another room this way. The result is -1 whether or not the move took place.
void F_LayerElementMove(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) return vm::RuntimeError("layer_element_move() - takes two parameters");
  CRoom* room = nullptr;
  CLayerElement* e = ElementOrReport(args, "layer_element_move", &room);
  if (e == nullptr) return;
  CLayer* target = Layer_ResolveArgument(room, args, 1);
  if (target == nullptr) return vm::DebugPrintf("layer_element_move() - can't find target layer\n");
  Room_MoveElementToLayer(room, e, target);
}

void F_LayerForceDrawDepth(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc != 2) return vm::RuntimeError("layer_force_draw_depth() - takes two parameters");
  RoomDrawGlobals& g = RoomDraw_Globals();
  const bool force = vm::GetArgBool(args, 0);
  const int32_t depth = vm::GetArgInt32(args, 1);
  g.forceDrawDepth = force;
  // Limited to -16000 through 16000, so 20000 is stored as 16000. The depth is stored even when
  // forcing is turned off, and layer_get_forced_depth then still reports it.
  g.forcedDepth = float(depth < -16000 ? -16000 : depth > 16000 ? 16000 : depth);
}

void F_LayerIsDrawDepthForced(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, RoomDraw_Globals().forceDrawDepth ? 1 : 0);
}

void F_LayerGetForcedDepth(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, RoomDraw_Globals().forcedDepth);
}

void F_LayerGetType(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1) return;  // no count check, but nothing to read either
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  if (CLayer* l = Layer_ResolveArgument(room, args, 0)) SetReal(result, l->kind);
}

// Each row gives the script name, the handler and the argument count to register. The handlers do
// their own checks on argc: layer_create is registered with 2 but accepts 1. For the template rows
// the name appears twice, and both must agree or the count report names the wrong built-in.
constexpr Entry kLayerEntries[] = {
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerSetFloat<"layer_x", &CLayer::xOffset>, 2},
    {"layer_y", F_LayerSetFloat<"layer_y", &CLayer::yOffset>, 2},
    {"layer_get_x", F_LayerGetFloat<"layer_get_x", &CLayer::xOffset>, 1},
    {"layer_get_y", F_LayerGetFloat<"layer_get_y", &CLayer::yOffset>, 1},
    {"layer_hspeed", F_LayerSetFloat<"layer_hspeed", &CLayer::hSpeed>, 2},
    {"layer_vspeed", F_LayerSetFloat<"layer_vspeed", &CLayer::vSpeed>, 2},
    {"layer_get_hspeed", F_LayerGetFloat<"layer_get_hspeed", &CLayer::hSpeed>, 1},
    {"layer_get_vspeed", F_LayerGetFloat<"layer_get_vspeed", &CLayer::vSpeed>, 1},
    {"layer_get_flexpanel_node", F_LayerGetFlexpanelNode, 1},
    {"layer_script_begin", F_LayerScript<"layer_script_begin", true>, 2},
    {"layer_script_end", F_LayerScript<"layer_script_end", false>, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScript<"layer_get_script_begin", &CLayer::beginScript>, 1},
    {"layer_get_script_end", F_LayerGetScript<"layer_get_script_end", &CLayer::endScript>, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_get_type", F_LayerGetType, 1},
};
// Adding or removing a row fails to compile until this number is changed too.
static_assert(sizeof(kLayerEntries) / sizeof(kLayerEntries[0]) == 40);



}  // namespace

// The table has static lifetime, so the returned pointer stays valid. count must not be null.
const Entry* layerb::LayerEntries(size_t* count) {
  *count = sizeof(kLayerEntries) / sizeof(kLayerEntries[0]);
  return kLayerEntries;
}

// Collects the table of each family and registers the entries one by one, in family order.
void Layer_RegisterBuiltins() {
  size_t n = 0;
  struct Family {
    const Entry* entries;
    size_t count;
  } families[7];
  // The array starts uninitialised, so each of its seven places must be filled before the loop. A
  // new family needs both a larger array and a line here.
  families[0].entries = LayerEntries(&families[0].count);
  families[1].entries = BackgroundEntries(&families[1].count);
  families[2].entries = SpriteEntries(&families[2].count);
  families[3].entries = TilemapEntries(&families[3].count);
  families[4].entries = TileEntries(&families[4].count);
  families[5].entries = SequenceEntries(&families[5].count);
  families[6].entries = TextEntries(&families[6].count);
  for (const Family& f : families) {
    for (size_t i = 0; i < f.count; ++i) {
      const Entry& e = f.entries[i];
      vm::FunctionAdd(e.name, e.fn, e.argc);
      ++n;
    }
  }
  (void)n;
}
