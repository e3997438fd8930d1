// The room_* built-ins over room definitions (the running room is not changed).
#include <cstring>

#include "builtins/graphics/graphics_builtins.h"
#include "builtins/resource/resource_internal.h"
#include "gfx/camera.h"
#include "room/room.h"
#include "room/room_table.h"
#include "vm/errors.h"

namespace resource {

// Defined in room_info.cpp and declared here so that kBuiltins can take its address. It must stay
// outside the unnamed namespace below, where the declaration would name a different function,
// local to this file and without a body.
void F_RoomGetInfo(RValue& result, void* self, void* other, int32_t argc, RValue* args);

namespace {

// Bounded reading: null for a missing room (after the report for an index outside the table).
CRoom* RoomArg(const RValue* args, int n) {
  // A room reference to a filled slot (the usual case) needs none of the general checks.
  const RValue* v = &args[n];
  // The upper half of the value is the type and the lower half the index: room 5 arrives as
  // 0x0100000300000005. When the slot is empty, control falls through to the general reading, so a
  // bad index is still reported.
  if (RValue_GetKind(v) == VALUE_REF && int32_t(uint64_t(v->v64) >> 32) == kRefRoom)
    if (CRoom* r = RoomTable_GetRoom(v->v32)) return r;
  return RoomTable_GetRoom(ArgBounded(args, n, kRefRoom, RoomTable_Count()));
}

void F_RoomExists(RValue& result, void*, void*, int32_t, RValue* args) {
  // The quiet reading turns undefined, or a reference to another kind of asset, into -1, so asking
  // about such a value answers 0 without an error.
  SetReal(result, Room_Exists(ArgQuiet(args, 0, kRefRoom)) ? 1 : 0);
}

void F_RoomGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  SetString(result, Room_GetName(vm::GetArgRef(args, 0, kRefRoom, false)));
}

void F_RoomSetWidth(RValue&, void*, void*, int32_t, RValue* args) {
  CRoom* r = RoomArg(args, 0);
  // Read before the null test, so the second argument is converted even when there is no room to
  // change. The other single-value setters keep the same order.
  const int32_t v = vm::GetArgInt32(args, 1);
  if (r) r->width = v;
}
void F_RoomSetHeight(RValue&, void*, void*, int32_t, RValue* args) {
  CRoom* r = RoomArg(args, 0);
  const int32_t v = vm::GetArgInt32(args, 1);
  if (r) r->height = v;
}
void F_RoomSetPersistent(RValue&, void*, void*, int32_t, RValue* args) {
  CRoom* r = RoomArg(args, 0);
  const bool v = vm::GetArgBool(args, 1);
  if (r) r->persistent = v;
}
void F_RoomSetViewEnabled(RValue&, void*, void*, int32_t, RValue* args) {
  CRoom* r = RoomArg(args, 0);
  const bool v = vm::GetArgBool(args, 1);
  if (r) r->viewsEnabled = v;
}

// The view of a room resource, or null.
CView* ViewArg(CRoom* r, const RValue* args, int n) {
  // Views are numbered 0 to 7. A number such as 8 or -1 gives null with no report from here, and
  // so does a missing room.
  const int32_t v = vm::GetArgInt32(args, n);
  return r && v >= 0 && v < 8 ? &r->views[v] : nullptr;
}

void F_RoomSetViewport(RValue&, void*, void*, int32_t, RValue* args) {
  CView* view = ViewArg(RoomArg(args, 0), args, 1);
  if (!view) return;
  view->visible = vm::GetArgBool(args, 2);
  view->xport = vm::GetArgInt32(args, 3);
  view->yport = vm::GetArgInt32(args, 4);
  view->wport = vm::GetArgInt32(args, 5);
  view->hport = vm::GetArgInt32(args, 6);
}

void F_RoomGetViewport(RValue& result, void*, void*, int32_t, RValue* args) {
  const CView* view = ViewArg(RoomArg(args, 0), args, 1);
  RValue_Free(&result);
  if (!view) {
    // Both branches give five numbers in the order visible, x, y, width, height, so a script can
    // read positions 0 to 4 without checking first.
    CreateArrayResult(result, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
    return;
  }
  CreateArrayResult(result, 5, view->visible ? 1.0 : 0.0, double(view->xport), double(view->yport),
                    double(view->wport), double(view->hport));
}

void F_RoomGetCamera(RValue& result, void*, void*, int32_t, RValue* args) {
  const CView* view = ViewArg(RoomArg(args, 0), args, 1);
  // A view without a camera holds -1 too, so a script cannot tell it from a missing view.
  SetReal(result, view ? view->camera : -1);
}

void F_RoomSetCamera(RValue&, void*, void*, int32_t, RValue* args) {
  CView* view = ViewArg(RoomArg(args, 0), args, 1);
  const int32_t camera = vm::GetArgInt32(args, 2);
  if (view) view->camera = camera;
}

void F_RoomAdd(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefRoom, Room_Add()); }

void F_RoomDuplicate(RValue& result, void*, void*, int32_t, RValue* args) {
  // Set first, so that a missing source leaves a room reference with index -1.
  SetRef(result, kRefRoom, -1);
  const int32_t source = ArgBounded(args, 0, kRefRoom, RoomTable_Count());
  if (!Room_Exists(source)) return;
  // The copy is looked up by its index afterwards; if that finds no room, or a view has camera -1,
  // there is no camera to change and the step is passed over.
  const int32_t index = Room_Duplicate(source);
  // The copy's cameras belong to the definition: leaving a room must not destroy them.
  if (CRoom* copy = RoomTable_GetRoom(index))
    for (const CView& v : copy->views)
      if (CCamera* cam = v.camera != -1 ? Cameras().GetCamera(v.camera) : nullptr) cam->ownedByRoom = 0;
  SetRef(result, kRefRoom, index);
}

void F_RoomAssign(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t target = ArgBounded(args, 0, kRefRoom, RoomTable_Count());
  const int32_t source = ArgBounded(args, 1, kRefRoom, RoomTable_Count());
  // Both indexes have been read by now, so each one outside the table has had its own report
  // before this general error.
  if (!Room_Exists(target) || !Room_Exists(source)) {
    vm::RuntimeError("Error assigning a room.");
    return;
  }
  if (target == source) return;  // a room assigned to itself stays as it is
  Room_Assign(target, source);
}

void F_RoomInstanceAdd(RValue& result, void*, void*, int32_t, RValue* args) {
  SetRef(result, kRefInstance, -1);
  CRoom* r = RoomArg(args, 0);
  if (!r) return;
  const int32_t object = vm::GetArgInt32(args, 3);
  const float y = vm::GetArgFloat(args, 2);
  const float x = vm::GetArgFloat(args, 1);
  SetRef(result, kRefInstance, Room_AddInstanceRecord(r, object, x, y));
}

void F_RoomInstanceClear(RValue&, void*, void*, int32_t, RValue* args) { Room_ClearInstanceRecords(RoomArg(args, 0)); }

// The number given to Padded equals the argument count in the registration table. Apart from
// room_get_info, the bodies read their arguments without looking at argc: room_set_viewport, with
// 7, reads args[0] to args[6].
struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
constexpr Named kBuiltins[] = {
    {"room_exists", Padded<F_RoomExists, 1>},
    {"room_get_name", Padded<F_RoomGetName, 1>},
    {"room_get_info", Padded<F_RoomGetInfo, 1>},
    {"room_set_width", Padded<F_RoomSetWidth, 2>},
    {"room_set_height", Padded<F_RoomSetHeight, 2>},
    {"room_set_persistent", Padded<F_RoomSetPersistent, 2>},
    {"room_set_viewport", Padded<F_RoomSetViewport, 7>},
    {"room_get_viewport", Padded<F_RoomGetViewport, 2>},
    {"room_set_view_enabled", Padded<F_RoomSetViewEnabled, 2>},
    {"room_add", F_RoomAdd},
    {"room_duplicate", Padded<F_RoomDuplicate, 1>},
    {"room_assign", Padded<F_RoomAssign, 2>},
    {"room_instance_add", Padded<F_RoomInstanceAdd, 4>},
    {"room_instance_clear", Padded<F_RoomInstanceClear, 1>},
    {"room_get_camera", Padded<F_RoomGetCamera, 2>},
    {"room_set_camera", Padded<F_RoomSetCamera, 3>},
};

}  // namespace

// Null for a name not in kBuiltins sends Body on to the next finder. A room_ row in the
// registration table that no finder knows stops the program at start.
vm::BuiltinFn RoomBuiltin(const char* name) {
  for (const Named& b : kBuiltins)
    if (std::strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}

}  // namespace resource
