// The camera_* and view_* built-ins.
#include <cmath>

#include "gfx/camera.h"
#include "gfx/matrix_stack.h"
#include "instance/world.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

using vm::SetRef;

// Gives scripts access to cameras and to the views of the running room. Camera functions find
// their camera by id in the manager, through Start and the CAMERA_FN wrapper or by a lookup of
// their own, then read or change its fields directly. Changes to position, size or angle set
// viewDirty, and the matrix functions rebuild on that mark before they read or replace a matrix.
// View functions reach the current room through ViewArg and touch no camera object. The table near
// the end pairs names with functions, and registration walks it in order.
constexpr int32_t kRefInstanceType = 0x4000001;
constexpr int32_t kRefSurfaceType = 0x8000004;

// Common start of the camera built-ins: result -1, the count check, the camera lookup.
CCamera* Start(RValue& result, int32_t argc, int32_t want, const char* message, RValue* args) {
  // The -1 is stored before the checks, so a wrong count, an unknown id and a setter that succeeds
  // all leave the script with the same -1; getters overwrite it.
  RValue_SetReal(&result, -1.0);
  if (argc != want) {
    vm::RuntimeError("%s", message);
    return nullptr;
  }
  // The id is read only after the count check, since a call without arguments has no args[0]. A
  // null camera is passed on without raising an error here.
  return Cameras().GetCamera(vm::GetArgInt32(args, 0));
}

// The body is pasted into a function where cam is non-null and args and result are in scope, and a
// return in it leaves that function. The preprocessor splits macro arguments at commas outside
// parentheses, and braces do not protect them, so a body that declares two variables in one
// statement would not compile. The name is used twice: camera_apply becomes F_camera_apply and the
// start of its error text.
#define CAMERA_FN(name, argc, body)                                                            \
  void F_##name(RValue& result, void*, void*, int32_t n, RValue* args) {                      \
    CCamera* cam = Start(result, n, argc, #name "() - wrong number of arguments", args);      \
    if (!cam) return;                                                                          \
    body                                                                                       \
  }

void F_camera_create(RValue& result, void*, void*, int32_t argc, RValue*) {
  RValue_SetReal(&result, -1.0);
  if (argc != 0) {
    vm::RuntimeError("camera_create() - doesn't take any arguments");
    return;
  }
  // CreateCamera may answer null, and the result then stays -1.
  if (CCamera* c = Cameras().CreateCamera()) RValue_SetReal(&result, c->id);
}

void F_camera_create_view(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  // Checked before a camera is created, so a bad call leaves no unused one behind. Only the
  // minimum is enforced, because the tail of the list is optional.
  if (argc < 4) {
    vm::RuntimeError("camera_create_view() - must have at least 4 arguments");
    return;
  }
  CCamera* c = Cameras().CreateCamera();
  if (!c) return;
  c->viewX = vm::GetArgFloat(args, 0);
  c->viewY = vm::GetArgFloat(args, 1);
  c->viewWidth = vm::GetArgFloat(args, 2);
  c->viewHeight = vm::GetArgFloat(args, 3);
  // The optional values depend on argc alone, so an earlier one cannot be skipped. Six arguments
  // set angle and target and leave both speeds at -1, which means unlimited, and both borders at
  // 0.
  c->angle = argc > 4 ? vm::GetArgFloat(args, 4) : 0.0f;
  c->target = argc > 5 ? vm::GetArgInt32(args, 5) : -1;
  c->speedX = argc > 6 ? vm::GetArgFloat(args, 6) : -1.0f;
  c->speedY = argc > 7 ? vm::GetArgFloat(args, 7) : -1.0f;
  c->borderX = argc > 8 ? vm::GetArgFloat(args, 8) : 0.0f;
  c->borderY = argc > 9 ? vm::GetArgFloat(args, 9) : 0.0f;
  // Built here instead of being marked with viewDirty, so the matrices match the fields before the
  // id reaches the script.
  c->RebuildView();
  RValue_SetReal(&result, c->id);
}

// activeCamera is cleared before the destroy, so camera_get_active cannot read an id through a
// pointer to a destroyed camera. The default id is not touched here; camera_get_default looks it
// up anew.
CAMERA_FN(camera_destroy, 1, {
  if (Cameras().activeCamera == cam) Cameras().activeCamera = nullptr;
  Cameras().DestroyCamera(cam->id);
})

CAMERA_FN(camera_apply, 1, { cam->Apply(); })

void F_camera_copy_transforms(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  if (argc != 2) {
    vm::RuntimeError("camera_copy_transforms() - wrong number of arguments");
    return;
  }
  // Both ids are looked up before either is judged, so when neither camera exists the script hears
  // about the destination.
  CCamera* d = Cameras().GetCamera(vm::GetArgInt32(args, 0));
  CCamera* s = Cameras().GetCamera(vm::GetArgInt32(args, 1));
  if (!d) {
    vm::RuntimeError("camera_copy_transforms() - camera to copy to doesn't exist");
    return;
  }
  if (!s) {
    vm::RuntimeError("camera_copy_transforms() - camera to copy from doesn't exist");
    return;
  }
  if (d == s) {
    vm::RuntimeError("camera_copy_transforms() - source and destination cameras are the same");
    return;
  }
  d->CopyTransformsFrom(*s);
}

void F_camera_get_active(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, Cameras().activeCamera ? Cameras().activeCamera->id : -1);
}

void F_camera_get_default(RValue& result, void*, void*, int32_t, RValue*) {
  // The stored id is looked up again, so the answer is -1 once no camera has that id.
  CCamera* c = Cameras().GetCamera(Cameras().defaultCameraId);
  RValue_SetReal(&result, c ? c->id : -1);
}

void F_camera_set_default(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t id = vm::GetArgInt32(args, 0);
  // An id without a camera leaves the previous default in place.
  if (Cameras().GetCamera(id)) Cameras().defaultCameraId = id;
}

// Fills out from a script array for the two matrix setters. On failure it raises the caller's own
// message and leaves out untouched, so the caller must stop on false.
bool ReadMatrixArg(const RValue* v, Matrix* out, const char* invalid, const char* wrongLength) {
  if (RValue_GetKind(v) != VALUE_ARRAY || !v->arr) {
    vm::RuntimeError("%s", invalid);
    return false;
  }
  // The loop below reads 16 items, so a shorter array would be overrun; a longer one is refused
  // too.
  if (v->arr->length != 16) {
    vm::RuntimeError("%s", wrongLength);
    return false;
  }
  for (int i = 0; i < 16; ++i) out->m[i] = vm::GetArgFloat(v->arr->items, i);
  return true;
}

// A pending rebuild runs before the new matrix is stored. Left pending, it would run at a later
// matrix read and could replace what the script has just set. Of the field setters below,
// position, size and angle mark viewDirty because the matrices are built from them; speed, border
// and target do not, as they only steer following. camera_get_proj_mat answers the projection
// times an identity with -1 at m[5], a copy with its y axis flipped, and leaves the stored one
// alone.
CAMERA_FN(camera_set_view_mat, 2, {
  Matrix m;
  if (!ReadMatrixArg(&args[1], &m, "camera_set_view_mat() - array invalid (has it been created properly?)",
                     "camera_set_view_mat() - must be 16 entries in array"))
    return;
  if (cam->viewDirty) cam->RebuildView();
  cam->SetViewMat(m);
})

CAMERA_FN(camera_set_proj_mat, 2, {
  Matrix m;
  if (!ReadMatrixArg(&args[1], &m, "camera_set_proj_mat() - array invalid (has it been created properly?)",
                     "camera_set_proj_mat() - must be 16 entries in array"))
    return;
  if (cam->viewDirty) cam->RebuildView();
  cam->SetProjMat(m);
})

CAMERA_FN(camera_set_update_script, 2, { cam->SetUpdateScript(args[1]); })
CAMERA_FN(camera_set_begin_script, 2, { cam->SetBeginScript(args[1]); })
CAMERA_FN(camera_set_end_script, 2, { cam->SetEndScript(args[1]); })
CAMERA_FN(camera_set_view_pos, 3, {
  cam->viewX = vm::GetArgFloat(args, 1);
  cam->viewY = vm::GetArgFloat(args, 2);
  cam->viewDirty = 1;
})
CAMERA_FN(camera_set_view_size, 3, {
  cam->viewWidth = vm::GetArgFloat(args, 1);
  cam->viewHeight = vm::GetArgFloat(args, 2);
  cam->viewDirty = 1;
})
CAMERA_FN(camera_set_view_speed, 3, {
  cam->speedX = vm::GetArgFloat(args, 1);
  cam->speedY = vm::GetArgFloat(args, 2);
})
CAMERA_FN(camera_set_view_border, 3, {
  cam->borderX = vm::GetArgFloat(args, 1);
  cam->borderY = vm::GetArgFloat(args, 2);
})
CAMERA_FN(camera_set_view_angle, 2, {
  cam->angle = vm::GetArgFloat(args, 1);
  cam->viewDirty = 1;
})
CAMERA_FN(camera_set_view_target, 2, { cam->target = vm::GetArgInt32(args, 1); })

CAMERA_FN(camera_get_view_mat, 1, {
  if (cam->viewDirty) cam->RebuildView();
  Matrix_ToArrayResult(result, cam->view);
})
CAMERA_FN(camera_get_proj_mat, 1, {
  if (cam->viewDirty) cam->RebuildView();
  Matrix flip = Matrix_Identity();
  flip.m[5] = -1.0f;
  Matrix_ToArrayResult(result, Matrix_Product(cam->projection, flip));
})
CAMERA_FN(camera_get_update_script, 1, { RValue_Assign(&result, &cam->updateScript); })
CAMERA_FN(camera_get_begin_script, 1, { RValue_Assign(&result, &cam->beginScript); })
CAMERA_FN(camera_get_end_script, 1, { RValue_Assign(&result, &cam->endScript); })
CAMERA_FN(camera_get_view_x, 1, { RValue_SetReal(&result, cam->viewX); })
CAMERA_FN(camera_get_view_y, 1, { RValue_SetReal(&result, cam->viewY); })
CAMERA_FN(camera_get_view_width, 1, { RValue_SetReal(&result, cam->viewWidth); })
CAMERA_FN(camera_get_view_height, 1, { RValue_SetReal(&result, cam->viewHeight); })
CAMERA_FN(camera_get_view_speed_x, 1, { RValue_SetReal(&result, cam->speedX); })
CAMERA_FN(camera_get_view_speed_y, 1, { RValue_SetReal(&result, cam->speedY); })
CAMERA_FN(camera_get_view_border_x, 1, { RValue_SetReal(&result, cam->borderX); })
CAMERA_FN(camera_get_view_border_y, 1, { RValue_SetReal(&result, cam->borderY); })
CAMERA_FN(camera_get_view_angle, 1, { RValue_SetReal(&result, cam->angle); })
CAMERA_FN(camera_get_view_target, 1, {
  if (cam->target < 0) RValue_SetReal(&result, cam->target);
  else SetRef(result, kRefInstanceType, cam->target);
})

// Views: an index outside 0-7 (unsigned) addresses view 0; values round half to even.
CView* ViewArg(RValue* args) {
  // The pointer leads into the room itself, so setters change the running room at once. With no
  // room they do nothing and the getters answer a fixed number.
  CRoom* room = Room_Current();
  if (!room) return nullptr;
  // The cast folds negative indices into the range test: -1 becomes 4294967295, fails i < 8 and
  // picks view 0.
  const uint32_t i = uint32_t(vm::GetArgInt32(args, 0));
  return &room->views[i < 8 ? i : 0];
}

// Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
int32_t Rounded(RValue* args, int n) { return int32_t(std::nearbyint(vm::GetArgReal(args, n))); }

void F_view_get_camera(RValue& r, void*, void*, int32_t, RValue* a) {
  CView* v = ViewArg(a);
  // With no room this answers 0, unlike the getters below, which answer -1.
  RValue_SetReal(&r, v ? v->camera : 0);
}
void F_view_get_visible(RValue& r, void*, void*, int32_t, RValue* a) {
  CView* v = ViewArg(a);
  RValue_SetReal(&r, v ? (v->visible ? 1 : 0) : -1);
}
void F_view_get_xport(RValue& r, void*, void*, int32_t, RValue* a) {
  CView* v = ViewArg(a);
  RValue_SetReal(&r, v ? v->xport : -1);
}
void F_view_get_yport(RValue& r, void*, void*, int32_t, RValue* a) {
  CView* v = ViewArg(a);
  RValue_SetReal(&r, v ? v->yport : -1);
}
void F_view_get_wport(RValue& r, void*, void*, int32_t, RValue* a) {
  CView* v = ViewArg(a);
  RValue_SetReal(&r, v ? v->wport : -1);
}
void F_view_get_hport(RValue& r, void*, void*, int32_t, RValue* a) {
  CView* v = ViewArg(a);
  RValue_SetReal(&r, v ? v->hport : -1);
}
void F_view_get_surface_id(RValue& r, void*, void*, int32_t, RValue* a) {
  CView* v = ViewArg(a);
  if (v) SetRef(r, kRefSurfaceType, v->surface);
  else RValue_SetReal(&r, -1);  // no room: like its siblings
}
void F_view_set_camera(RValue&, void*, void*, int32_t, RValue* a) {
  if (CView* v = ViewArg(a)) v->camera = Rounded(a, 1);
}
void F_view_set_visible(RValue&, void*, void*, int32_t, RValue* a) {
  // Rounded first, so 0.5 becomes 0 and hides the view, while 0.6 becomes 1 and shows it; negative
  // values hide it.
  if (CView* v = ViewArg(a)) v->visible = Rounded(a, 1) > 0.5;
}
void F_view_set_xport(RValue&, void*, void*, int32_t, RValue* a) {
  if (CView* v = ViewArg(a)) v->xport = Rounded(a, 1);
}
void F_view_set_yport(RValue&, void*, void*, int32_t, RValue* a) {
  if (CView* v = ViewArg(a)) v->yport = Rounded(a, 1);
}
void F_view_set_wport(RValue&, void*, void*, int32_t, RValue* a) {
  if (CView* v = ViewArg(a)) v->wport = Rounded(a, 1);
}
void F_view_set_hport(RValue&, void*, void*, int32_t, RValue* a) {
  if (CView* v = ViewArg(a)) v->hport = Rounded(a, 1);
}
void F_view_set_surface_id(RValue&, void*, void*, int32_t, RValue* a) {
  // Cut toward zero, not rounded like the other setters: 7.9 stores 7, where Rounded would give 8.
  if (CView* v = ViewArg(a)) v->surface = int32_t(std::trunc(vm::GetArgReal(a, 1)));
}

#undef CAMERA_FN

struct Entry {
  const char* name;
  vm::BuiltinFn fn;
  // The count handed to FunctionAdd. For camera_create_view it is 4, the minimum its own check
  // accepts, though the function reads up to ten.
  int32_t argc;
};

// Makes the script name and the function from one token, so a row cannot pair a name with another
// function, and a row without its function fails to compile.
#define E(name, argc) {#name, F_##name, argc}
constexpr Entry kCameraBuiltins[] = {
    E(camera_create, 0),           E(camera_create_view, 4),       E(camera_destroy, 1),
    E(camera_apply, 1),            E(camera_copy_transforms, 2),   E(camera_get_active, 0),
    E(camera_get_default, 0),      E(camera_set_default, 1),       E(camera_set_view_mat, 2),
    E(camera_set_proj_mat, 2),     E(camera_set_update_script, 2), E(camera_set_begin_script, 2),
    E(camera_set_end_script, 2),   E(camera_set_view_pos, 3),      E(camera_set_view_size, 3),
    E(camera_set_view_speed, 3),   E(camera_set_view_border, 3),   E(camera_set_view_angle, 2),
    E(camera_set_view_target, 2),  E(camera_get_view_mat, 1),      E(camera_get_proj_mat, 1),
    E(camera_get_update_script, 1), E(camera_get_begin_script, 1), E(camera_get_end_script, 1),
    E(camera_get_view_x, 1),       E(camera_get_view_y, 1),        E(camera_get_view_width, 1),
    E(camera_get_view_height, 1),  E(camera_get_view_speed_x, 1),  E(camera_get_view_speed_y, 1),
    E(camera_get_view_border_x, 1), E(camera_get_view_border_y, 1), E(camera_get_view_angle, 1),
    E(camera_get_view_target, 1),  E(view_get_camera, 1),          E(view_get_visible, 1),
    E(view_get_xport, 1),          E(view_get_yport, 1),           E(view_get_wport, 1),
    E(view_get_hport, 1),          E(view_get_surface_id, 1),      E(view_set_camera, 2),
    E(view_set_visible, 2),        E(view_set_xport, 2),           E(view_set_yport, 2),
    E(view_set_wport, 2),          E(view_set_hport, 2),           E(view_set_surface_id, 2),
};
#undef E
// Stops the build if a row is added or lost without this count being changed as well.
static_assert(sizeof(kCameraBuiltins) / sizeof(kCameraBuiltins[0]) == 48);

}  // namespace

void Camera_RegisterBuiltins() {
  for (const Entry& e : kCameraBuiltins) vm::FunctionAdd(e.name, e.fn, e.argc);
}
