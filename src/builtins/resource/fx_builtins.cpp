// The effect built-ins: fx_* over effect instances and their parameters, and layer_*_fx over a
// layer's effect value and its room's list of effect layers.
#include <algorithm>
#include <cstring>

#include "builtins/resource/resource_internal.h"
#include "instance/world.h"
#include "room/effects.h"
#include "room/layer_builtins.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "value/gc.h"
#include "value/struct_members.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace resource {
namespace {

// Null means that the argument is not an effect instance. The callers turn that into a report
// naming their own built-in.
EffectInstance* FxArg(const RValue* args, int n) { return EffectInstance_FromValue(&args[n]); }

// Reports a mismatch itself, so a caller only has to return on false. It must run before args is
// read, as these handlers are registered without Padded.
bool Count(int32_t argc, int32_t want, const char* name) {
  if (argc == want) return true;
  vm::RuntimeError("%s() - wrong number of arguments", name);
  return false;
}

// The old value is released before the raw fields are overwritten; in the other order, whatever r
// held would be lost without being freed.
void SetObjectResult(RValue& r, CScriptObject* o) {
  RValue_Free(&r);
  r.obj = o, r.flags = 0, r.kind = VALUE_OBJECT;
}

void F_FxCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 1, "fx_create")) return;
  const char* name = vm::GetArgString(args, 0);
  // When no instance can be made the script gets -1, with no report from here.
  if (EffectInstance* inst = EffectInstance_Create(EffectInfo_Map(), name)) SetObjectResult(result, inst);
}

void F_FxGetName(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 1, "fx_get_name")) return;
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_get_name() - parameter should be an FX object");
  // An instance without a definition keeps the -1, while a definition without a name gives an
  // empty string.
  if (fx->definition) SetString(result, fx->definition->name ? fx->definition->name : "");
}

void F_FxGetParameterNames(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 1, "fx_get_parameter_names")) return;
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_get_parameter_names() - parameter should be an FX object");
  // The names are written directly into the result, which holds -1 on entry.
  EffectInstance_GetParameterNames(fx, &result);
}

void F_FxGetParameter(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 2, "fx_get_parameter")) return;
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_get_parameter() - first parameter should be an FX object");
  const char* name = vm::GetArgString(args, 1);
  // The slot belongs to the effect, so the script is given a copy and not the cell. A name without
  // a slot leaves -1, with no report.
  if (RValue* cell = EffectInstance_GetParameterSlot(fx, name)) {
    // The local starts as undefined so that RValue_Assign does not meet uninitialised memory as
    // its target. At the end the struct is moved into the result bit by bit; copy must not be
    // freed afterwards, since the result now holds its value.
    RValue copy;
    RValue_SetUndefined(&copy);
    RValue_Assign(&copy, cell);
    RValue_Free(&result);
    result = copy;
  }
}

void F_FxGetParameters(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 1, "fx_get_parameters")) return;
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_get_parameters() - parameter should be an FX object");
  if (CScriptObject* s = EffectInstance_GetParameters(fx)) SetObjectResult(result, s);
}

void F_FxSetParameter(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // Tests for a minimum where the other handlers want an exact count, because any number of values
  // may follow the name.
  if (argc < 3) return vm::RuntimeError("fx_set_parameter() - wrong number of arguments");
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_set_parameter() - first parameter should be an FX object");
  const char* name = vm::GetArgString(args, 1);
  // A single value is passed on as it is; two or more are first packed into an array.
  if (argc == 3) {
    EffectInstance_FindParameter(fx, name, &args[2]);
    return;
  }
  RefArray* a = vm::Array_New();
  // The owner is set before the first element is written, so that Array_SetElement already sees an
  // array that belongs to the current owner.
  a->owner = Array_CurrentOwner();
  RValue holder;
  holder.arr = a, holder.flags = 0, holder.kind = VALUE_ARRAY;
  // Shifts the arguments down by 2. With fx, a name and the values 1, 0, 0, 1, argc is 6, i runs
  // from 2 to 5, and elements 0 to 3 are filled.
  for (int32_t i = 2; i < argc; ++i) vm::Array_SetElement(&holder, &args[i], nullptr, i - 2);
  EffectInstance_FindParameter(fx, name, &holder);
  // holder is this function's own hold on the array, and it is released once the call has used it.
  RValue_Free(&holder);
}

void F_FxSetParameters(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 2, "fx_set_parameters")) return;
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_set_parameters() - first parameter should be an FX object");
  const RValue* v = &args[1];
  // The kind alone is not enough, because an object value can carry a null pointer. Which struct
  // it is does not matter here.
  if (RValue_GetKind(v) != VALUE_OBJECT || !v->obj)
    return vm::RuntimeError("fx_set_parameters() - second parameter should be a parameter struct");
  EffectInstance_SetParameters(fx, v->obj);
}

void F_FxGetSingleLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (!Count(argc, 1, "fx_get_single_layer")) return;
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_get_single_layer() - parameter should be an FX object");
  // The setting lives as a struct member on the effect's host. No host, or a member not yet set,
  // reads as 0.
  const RValue* v = fx->host ? Struct_GetMemberIfSet(fx->host, "lcAffectsSingleLayerOnly") : nullptr;
  // GetArgBool wants an argument list, so the single member value is passed as a list of one, with
  // index 0.
  if (v) SetReal(result, vm::GetArgBool(v, 0) ? 1 : 0);
}

void F_FxSetSingleLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 2, "fx_set_single_layer")) return;
  EffectInstance* fx = FxArg(args, 0);
  if (!fx) return vm::RuntimeError("fx_set_single_layer() - first parameter should be an FX object");
  const bool on = vm::GetArgBool(args, 1);
  // The member name must stay the same as in fx_get_single_layer, which reads it back. Without a
  // host nothing is stored and nothing is reported.
  if (fx->host) fx->host->AddInt("lcAffectsSingleLayerOnly", on ? 1 : 0, 0);
}

// Gives the layer as the result and its room through the pointer. The room may be null, but not
// when a layer comes back, so callers test the layer before using the room.
CLayer* LayerArg(CRoom** room, const RValue* args) {
  *room = Layer_GetTargetRoom();
  return *room ? Layer_ResolveArgument(*room, args, 0) : nullptr;
}

void F_LayerSetFx(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 2, "layer_set_fx")) return;
  // The effect is tested before the layer is looked up, so a wrong second argument leaves both
  // layer and room untouched.
  if (!FxArg(args, 1)) return vm::RuntimeError("layer_set_fx() - second parameter should be an FX object");
  CRoom* room;
  CLayer* layer = LayerArg(&room, args);
  if (!layer) return;
  Layer_SetEffect(layer, &args[1]);
  // The room keeps the ids of its effect layers in a list of its own, which must follow the
  // layer's value. layer_clear_fx removes the id again, using the same cast to uint32_t.
  Room_AddEffectLayerId(room, uint32_t(layer->id));
}

void F_LayerGetFx(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 1, "layer_get_fx")) return;
  CRoom* room;
  CLayer* layer = LayerArg(&room, args);
  // A layer whose value is not an effect instance answers -1, just like a layer that is not found.
  if (!layer || !EffectInstance_FromValue(&layer->effectValue)) return;
  RValue copy;
  RValue_SetUndefined(&copy);
  RValue_Assign(&copy, &layer->effectValue);
  RValue_Free(&result);
  result = copy;
}

void F_LayerClearFx(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // The message names layer_get_fx, as scripts have always seen it.
  if (!Count(argc, 1, "layer_get_fx")) return;
  CRoom* room;
  CLayer* layer = LayerArg(&room, args);
  if (!layer) return;
  // A layer loses its effect by being given an undefined value.
  RValue undef;
  RValue_SetUndefined(&undef);
  Layer_SetEffect(layer, &undef);
  // Removes the id by putting the last one in its place, which avoids shifting but changes the
  // order. Clearing 4 in {4, 7, 9} gives {9, 7, 9} and then {9, 7}. The search stops at the first
  // match, so this relies on an id being listed once; an id that is not listed is ignored.
  auto& ids = room->effectLayerIds;
  auto it = std::find(ids.begin(), ids.end(), uint32_t(layer->id));
  if (it != ids.end()) {
    *it = ids.back();
    ids.pop_back();
  }
}

void F_LayerEnableFx(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (!Count(argc, 2, "layer_enable_fx")) return;
  CRoom* room;
  CLayer* layer = LayerArg(&room, args);
  // Changes only the flag. The effect value and the room's list stay, so enabling again brings
  // back the same effect.
  if (layer) layer->effectEnabled = vm::GetArgBool(args, 1) ? 1 : 0;
}

void F_LayerFxIsEnabled(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The default is 1, so a layer that cannot be found, or a wrong argument count, reads as
  // enabled.
  SetReal(result, 1);
  if (!Count(argc, 1, "layer_fx_is_enabled")) return;
  CRoom* room;
  CLayer* layer = LayerArg(&room, args);
  if (layer) SetReal(result, layer->effectEnabled ? 1 : 0);
}

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
constexpr Named kFx[] = {
    {"fx_create", F_FxCreate},
    {"fx_get_name", F_FxGetName},
    {"fx_get_parameter_names", F_FxGetParameterNames},
    {"fx_get_parameter", F_FxGetParameter},
    {"fx_get_parameters", F_FxGetParameters},
    {"fx_get_single_layer", F_FxGetSingleLayer},
    {"fx_set_parameter", F_FxSetParameter},
    {"fx_set_parameters", F_FxSetParameters},
    {"fx_set_single_layer", F_FxSetSingleLayer},
    {"layer_set_fx", F_LayerSetFx},
    {"layer_get_fx", F_LayerGetFx},
    {"layer_clear_fx", F_LayerClearFx},
    {"layer_enable_fx", F_LayerEnableFx},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled},
};

}  // namespace

// Null tells the caller that the name is not in this table; name must point to a string.
vm::BuiltinFn FxBuiltin(const char* name) {
  for (const Named& n : kFx)
    if (std::strcmp(n.name, name) == 0) return n.fn;
  return nullptr;
}

}  // namespace resource
