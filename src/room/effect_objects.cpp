// Filter hosts and effect instances, their parameters, the set-up of rooms' effect layers and the
// effects manager's life.
#include <cstring>
#include <string>

#include "core/memory_manager.h"
#include "gfx/device/shader.h"
#include "gfx/surface.h"
#include "gfx/device/batch.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "room/effects.h"
#include "room/effects_internal.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "sprite/sprite.h"
#include "value/gc.h"
#include "value/gc_hooks.h"
#include "value/method_object.h"
#include "value/struct_members.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/gc_managed.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"

namespace {

// State shared by the whole effects system: instance is passed as self and other to effect
// constructors, idCounter is the last id given out, and initialised makes a repeated
// EffectsManager_Init return at once.
struct Manager {
  bool initialised = false;
  CScriptObject* instance = nullptr;
  int32_t idCounter = 0;
};
Manager& M() {
  static Manager m;
  return m;
}

// One prototype pointer shared by all filter hosts: the FilterHost constructor passes its address
// to vm::InitNative, and EffectsManager_ForgetPrototype resets it.
CScriptObject* g_FilterHostPrototype = nullptr;

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Host methods: self is the host.
FilterHost* HostOf(void* self) {
  // The kind is tested before the cast because a method can be called with another self; the host
  // methods then do nothing.
  auto* o = static_cast<CScriptObject*>(self);
  return o && o->objectKind == OBJECT_KIND_FILTER_HOST ? static_cast<FilterHost*>(o) : nullptr;
}
// Only forgets the surface id; the handle arrays are left to the destructor. Also installed as
// "@@Dispose@@".
void M_Cleanup(RValue&, void* self, void*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) h->layerSurface = -1;
}
void M_Step(RValue&, void* self, void*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) FilterHost_Step(h);
}
void M_LayerBegin(RValue&, void* self, void*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) FilterHost_LayerBegin(h);
}
void M_LayerEnd(RValue&, void* self, void*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) FilterHost_Apply(h);
}
void M_RoomStart(RValue&, void*, void*, int32_t, RValue*) {}
void M_RoomEnd(RValue&, void* self, void*, int32_t, RValue*) {
  if (FilterHost* h = HostOf(self)) FilterHost_RoomEnd(h);
}

// "@@Dispose@@" of an effect struct: its "cleanup", when it has one.
void M_EffectDispose(RValue&, void* self, void*, int32_t, RValue*) {
  auto* s = static_cast<CScriptObject*>(self);
  if (CMethodObject* m = Struct_GetMemberIfSet_Method(s, "cleanup")) Effects_CallMethod(s, m);
}

void AddMethod(CScriptObject* o, const char* name, MethodNativeFn fn, int32_t argc) {
  if (CMethodObject* f = JS_NewFunctionObject(fn, argc)) o->AddObject(name, f, 0);
}

// The constructor's struct, or null.
CScriptObject* ConstructEffect(const char* script) {
  if (!script) return nullptr;
  int32_t id = -1;
  // Only ids from 100000 up to 499999 count as scripts, so a builtin with the same name is passed
  // over. If the plain name gives no such id, the name with "lcl_Script_" in front is tried.
  if (!vm::FunctionFind(script, &id) || id < 100000 || id >= 500000) {
    const std::string prefixed = std::string("lcl_Script_") + script;
    if (!vm::FunctionFind(prefixed.c_str(), &id) || id < 100000 || id >= 500000) return nullptr;
  }
  int32_t ctor = -1;
  if (!vm::FunctionFind("@@NewLCLObject@@", &ctor)) return nullptr;
  const vm::BuiltinFunction* f = vm::Builtin_Get(ctor);
  if (!f || !f->function) return nullptr;
  RValue result, arg;
  RValue_SetUndefined(&result);
  RValue_SetReal(&arg, double(id));
  // Calls the builtin directly, with the manager's instance as both self and other and the script
  // id as its one argument, so that instance must exist before effects are created.
  f->function(result, M().instance, M().instance, 1, &arg);
  if (RValue_GetKind(&result) != VALUE_OBJECT || !result.obj) {
    RValue_Free(&result);
    return nullptr;
  }
  CScriptObject* s = result.obj;
  // The new struct is reachable from nowhere but this cell until the instance holds it.
  RValue_Free(&result);
  return s;
}

// Turns item i of a raw value block into a script value. Most cases write the cell's fields
// directly, so whatever the cell owned must be released beforehand.
void StoreConverted(RValue* cell, uint32_t type, const void* values, int32_t i) {
  switch (type) {
    case kEffectParamFloat: RValue_SetReal(cell, double(static_cast<const float*>(values)[i])); break;
    case kEffectParamInt:
      // Clearing v64 before writing v32 leaves no old bits in the rest of the payload.
      cell->v64 = 0, cell->v32 = static_cast<const int32_t*>(values)[i], cell->flags = 0, cell->kind = VALUE_INT32;
      break;
    case kEffectParamBool:
      cell->v64 = 0, cell->v32 = static_cast<const uint8_t*>(values)[i] ? 1 : 0, cell->flags = 0, cell->kind = VALUE_INT32;
      break;
    case kEffectParamSampler: {
      const char* name = static_cast<char* const*>(values)[i];
      // A sampler is stored as a sprite index, looked up by name at this moment, so the sprite
      // must already exist. A null name gives -1.
      cell->v64 = 0, cell->v32 = name ? Sprite_Find(name) : -1, cell->flags = 0, cell->kind = VALUE_INT32;
      break;
    }
    default: RValue_SetUndefined(cell); break;
  }
}

// Matches names exactly and returns the first match; parameters without a name can never be found.
EffectParam* FindParam(EffectInfo* d, const char* name) {
  if (!d || !name) return nullptr;
  for (int32_t i = 0; i < d->paramCount; ++i)
    if (d->params[i].name && std::strcmp(d->params[i].name, name) == 0) return &d->params[i];
  return nullptr;
}

// Matches only names without a leading underscore, such as "filter_blur". Callers add the
// underscore to form the type name.
bool IsEffectLayerName(const char* name) {
  return name && (StartsWith(name, "effect_") || StartsWith(name, "filter_"));
}

void SetSingleLayer(EffectInstance* inst, int32_t on) {
  if (inst->host) inst->host->AddInt("lcAffectsSingleLayerOnly", on, 0);
}

}  // namespace

// ---- the two classes ----------------------------------------------------------------------------

FilterHost::FilterHost(CShader* s, EffectInfo* d) : shader(s), definition(d) {
  // HostOf tests this kind before it casts, so the host methods depend on it.
  objectKind = OBJECT_KIND_FILTER_HOST;
  slot = GC_AllocObjectSlot(this);
  vm::InitNative(this, &g_FilterHostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
}

// Only the three handle arrays are owned. The shader and the definition are borrowed and outlive
// the host's destruction.
FilterHost::~FilterHost() {
  MemoryManager::Free(paramHandles);
  MemoryManager::Free(dimensionHandles);
  MemoryManager::Free(texelHandles);
  paramHandles = dimensionHandles = texelHandles = nullptr;
}

// Bit 0 of flags decides whether the memory is released after the destructor has run. Free and
// ThreadFree pass 1, so the object must not be touched after either.
void FilterHost::DeleteThis(int flags) {
  this->~FilterHost();
  if (flags & 1) ::operator delete(this);
}
void FilterHost::Free(bool keepMap) {
  ClearWeakRefs();
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}
void FilterHost::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

EffectInstance::EffectInstance(CScriptObject* h, EffectInfo* d) : host(h), definition(d) {
  objectKind = OBJECT_KIND_EFFECT_INSTANCE;
  slot = GC_AllocObjectSlot(this);
  Manager& m = M();
  // The id is the counter after the step, so the first one is 1, and after
  // EffectInstance_SetIdCounter(41) the next is 42. At 2147483647 it restarts at 0 instead of
  // overflowing.
  m.idCounter = m.idCounter == 2147483647 ? 0 : m.idCounter + 1;
  id = m.idCounter;
  if (h) GC_WriteBarrier(this, h);
}
void EffectInstance::DeleteThis(int flags) {
  this->~EffectInstance();
  if (flags & 1) ::operator delete(this);
}
// The host is held in a plain field and not in a script variable, so the base class cannot mark
// it. Without this step the collector could take a host whose instance is still in use.
int EffectInstance::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (host) GC_RememberObject(host, false);
  return 1;
}
void EffectInstance::Free(bool keepMap) {
  ClearWeakRefs();
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}
void EffectInstance::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}
// Drops the pointer without freeing the host, which is a collected object with a life of its own.
void EffectInstance::ClearWeakRefs() {
  host = nullptr;
  CScriptObject::ClearWeakRefs();
}

EffectInstance* EffectInstance_FromValue(const RValue* v) {
  if (!v || RValue_GetKind(v) != VALUE_OBJECT || !v->obj || v->obj->objectKind != OBJECT_KIND_EFFECT_INSTANCE)
    return nullptr;
  return static_cast<EffectInstance*>(v->obj);
}

void EffectInstance_SetIdCounter(int32_t counter) { M().idCounter = counter; }

void FilterHost_ResolveBuiltinHandles(FilterHost* h) {
  // The position in this list is the index into builtinHandles, so the order must match the code
  // that reads those handles.
  static const char* const kNames[6] = {"lc_vTime", "lc_pTime", "lc_pSurfaceDimensions", "lc_pSurfaceTexelSize",
                                        "lc_pCamOffset", "lc_pPreMultiplyAlpha"};
  // Set to -1 before the checks, so a host without a shader, a definition or a device shader ends
  // with no handle instead of stray values.
  for (int i = 0; i < 6; ++i) h->builtinHandles[i] = -1;
  if (!h->shader || !h->definition || h->shader->deviceShader < 0) return;
  for (int i = 0; i < 6; ++i) h->builtinHandles[i] = Shader_GetUniformHandle(h->shader, kNames[i]);
}

// Builds three parallel arrays indexed like the definition's parameters. Call it once per host,
// since it sets the array pointers without freeing earlier ones. With no parameters the pointers
// are left as they are.
void FilterHost_ResolveParamHandles(FilterHost* h) {
  if (!h->shader || !h->definition || h->definition->paramCount <= 0) return;
  const int32_t n = h->definition->paramCount;
  auto alloc = [n] { return static_cast<int32_t*>(MemoryManager::AllocArray(uint64_t(n), sizeof(int32_t), "FilterHost")); };
  h->paramHandles = alloc();
  h->dimensionHandles = alloc();
  h->texelHandles = alloc();
  for (int32_t i = 0; i < n; ++i) {
    const EffectParam& p = h->definition->params[i];
    const char* name = p.name ? p.name : "";
    // A sampler named "tex" gets a sampler index plus the handles of the uniforms "texDimensions"
    // and "texTexelSize". Other types have one uniform and -1 in the two extra arrays.
    if (p.type == kEffectParamSampler) {
      h->paramHandles[i] = Shader_GetSamplerIndex(h->shader, name);
      h->dimensionHandles[i] = Shader_GetUniformHandle(h->shader, (std::string(name) + "Dimensions").c_str());
      h->texelHandles[i] = Shader_GetUniformHandle(h->shader, (std::string(name) + "TexelSize").c_str());
    } else {
      h->paramHandles[i] = Shader_GetUniformHandle(h->shader, name);
      h->dimensionHandles[i] = h->texelHandles[i] = -1;
    }
  }
}

// Finds or makes the definition, builds a host to match its type, wraps it in an instance and
// applies the defaults. A null result means no host could be built; the definition stays in the
// map all the same.
EffectInstance* EffectInstance_Create(EffectInfoMap* map, const char* typeName) {
  if (!typeName) return nullptr;
  EffectInfo* d = EffectInfo_FindOrCreate(map, typeName);
  if (!d) return nullptr;
  CScriptObject* host = nullptr;
  if (d->type == kEffectTypeEffect) {
    host = ConstructEffect(d->target);
    if (!host) return nullptr;
    // The dispose hook is added only where the struct accepts new members. It looks up "cleanup"
    // when it runs, so a method assigned later is still found.
    if (host->flags & kObjectExtensible) AddMethod(host, "@@Dispose@@", &M_EffectDispose, 0);
  } else if (d->type == kEffectTypeFilter) {
    const int32_t index = d->target ? Shader_FindByName(d->target) : -1;
    // A filter cannot exist without its shader, so an unknown shader name yields no instance.
    if (index < 0) return nullptr;
    auto* h = new FilterHost(Shader_Get(index), d);
    AddMethod(h, "cleanup", &M_Cleanup, 0);
    AddMethod(h, "step", &M_Step, 0);
    AddMethod(h, "layer_begin", &M_LayerBegin, 1);
    AddMethod(h, "layer_end", &M_LayerEnd, 1);
    AddMethod(h, "room_start", &M_RoomStart, 0);
    AddMethod(h, "room_end", &M_RoomEnd, 0);
    AddMethod(h, "@@Dispose@@", &M_Cleanup, 0);
    FilterHost_ResolveBuiltinHandles(h);
    FilterHost_ResolveParamHandles(h);
    host = h;
  } else {
    return nullptr;
  }
  auto* inst = new EffectInstance(host, d);
  for (int32_t i = 0; i < d->paramCount; ++i) {
    const EffectParam& p = d->params[i];
    // A parameter without defaults passes null here and is skipped, so its member stays unset
    // until EffectInstance_GetParameterSlot makes it undefined.
    EffectInstance_SetParameterValue(inst, p.name, p.type, EffectParam_ValueCount(&p), p.defaults);
  }
  SetSingleLayer(inst, 0);
  return inst;
}

// ---- parameters ----------------------------------------------------------------------------------

void EffectInstance_SetParameterValue(EffectInstance* inst, const char* name, uint32_t type, int32_t count,
                                      const void* values) {
  // The name is not checked against the definition, unlike in EffectInstance_FindParameter, so a
  // caller can write a member the definition does not list.
  if (!inst || !inst->host || !name || !values) return;
  RValue* cell = inst->host->VarByName(name);
  if (!cell) return;
  // The old value is released first because StoreConverted overwrites the cell's fields without
  // looking at them.
  RValue_Free(cell);
  RValue_SetUndefined(cell);
  // A single value is stored bare and not as an array of one.
  if (count < 2) {
    StoreConverted(cell, type, values, 0);
    return;
  }
  RefArray* a = vm::Array_New();
  a->owner = Array_CurrentOwner();
  RValue holder, zero;
  holder.arr = a, holder.flags = 0, holder.kind = VALUE_ARRAY;
  RValue_SetReal(&zero, 0.0);
  // Writing the last index first grows the array in one step: a count of 4 writes index 3, after
  // which items 0 to 3 can be filled in place.
  vm::Array_SetElement(&holder, &zero, nullptr, count - 1);
  for (int32_t i = 0; i < count && i < a->length; ++i) {
    // For an unknown type the elements keep what the growth gave them.
    if (type >= kEffectParamFloat && type <= kEffectParamSampler) StoreConverted(&a->items[i], type, values, i);
  }
  // The host may have moved its cells while the array grew: look the member up again.
  cell = inst->host->VarByName(name);
  if (cell) {
    GC_PushContainer(inst->host);
    RValue_Assign(cell, &holder);
    GC_PopContainer();
    GC_WriteBarrier(inst->host, a->object);
  }
  // Releases the local reference on both paths, so the array does not linger when the member could
  // not be found again.
  RValue_Free(&holder);
}

void EffectInstance_ResetParameters(EffectInstance* inst) {
  if (!inst || !inst->host || !inst->definition) return;
  EffectInfo* d = inst->definition;
  for (int32_t i = 0; i < d->paramCount; ++i) {
    const EffectParam& p = d->params[i];
    // Parameters without defaults keep their current value; a reset does not clear them.
    if (p.defaults) EffectInstance_SetParameterValue(inst, p.name, p.type, EffectParam_ValueCount(&p), p.defaults);
  }
}

// The result points into the host's own cells, so use it before anything adds members to the host,
// which may move them. Names outside the definition give null.
RValue* EffectInstance_GetParameterSlot(EffectInstance* inst, const char* name) {
  if (!inst || !inst->host || !inst->definition || !FindParam(inst->definition, name)) return nullptr;
  RValue* cell = inst->host->VarByName(name);
  // A parameter never set (no usable default) is added as undefined, never left unset.
  if (cell && RValue_GetKind(cell) == VALUE_UNSET) RValue_SetUndefined(cell);
  return cell;
}

// Assigns the value as well as finding the parameter, and returns 1 only when it was written. The
// value is stored as given, with no conversion to the declared type and no limit to minimum or
// maximum.
int32_t EffectInstance_FindParameter(EffectInstance* inst, const char* name, const RValue* value) {
  if (!inst || !inst->host || !inst->definition || !value || !FindParam(inst->definition, name)) return 0;
  RValue* cell = inst->host->VarByName(name);
  if (!cell) return 0;
  GC_PushContainer(inst->host);
  RValue_Assign(cell, value);
  GC_PopContainer();
  return 1;
}

// Copies those members of values that the definition names and ignores the rest. It returns 1 even
// if none matched; 0 means there was nothing to set them on or from.
int32_t EffectInstance_SetParameters(EffectInstance* inst, CScriptObject* values) {
  if (!inst || !inst->host || !inst->definition || inst->definition->paramCount == 0 || !values) return 0;
  EffectInfo* d = inst->definition;
  for (int32_t i = 0; i < d->paramCount; ++i)
    if (RValue* v = Struct_GetMemberIfSet(values, d->params[i].name)) {
      // The copy holds the value while the assignment looks up the host's cell, a step that may
      // move the cell v points to.
      RValue copy;
      RValue_SetUndefined(&copy);
      RValue_Assign(&copy, v);  // the struct may be the host itself
      EffectInstance_FindParameter(inst, d->params[i].name, &copy);
      RValue_Free(&copy);
    }
  return 1;
}

// Builds a new struct from the current parameter values on each call, or gives null when the
// definition has no parameters.
CScriptObject* EffectInstance_GetParameters(EffectInstance* inst) {
  if (!inst || !inst->host || !inst->definition || inst->definition->paramCount == 0) return nullptr;
  RValue cell;
  RValue_SetUndefined(&cell);
  cell.obj = CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_STRUCT);
  cell.kind = VALUE_OBJECT;
  vm::Struct_Init(&cell);
  CScriptObject* s = cell.obj;
  s->className = "EffectParameterObject";
  CScriptObject* proto = CScriptObject::Alloc(ScriptObject_InitialVariableCount(), VALUE_UNSET, OBJECT_KIND_NATIVE_STRUCT);
  proto->className = "[[EffectParameterObject]]";
  proto->flags |= kObjectExtensible;
  // The prototype has no parent, so lookups on the struct end here and find only toString.
  proto->prototype = nullptr;
  if (CMethodObject* f = JS_NewFunctionObject(&vm::Struct_ToString, 0))
    proto->AddObject("toString", f, kValueConfigurable | kValueWritable);
  s->prototype = proto;
  GC_WriteBarrier(s, proto);
  EffectInfo* d = inst->definition;
  for (int32_t i = 0; i < d->paramCount; ++i) {
    const char* name = d->params[i].name;
    if (!name) continue;
    // Going through the slot function also changes the host: a parameter still unset there becomes
    // undefined. Unnamed parameters are left out.
    if (RValue* from = EffectInstance_GetParameterSlot(inst, name)) s->AddValue(name, from, 0);
  }
  return s;
}

// With no parameters the result is left untouched, so the caller must give it a value beforehand.
void EffectInstance_GetParameterNames(EffectInstance* inst, RValue* result) {
  if (!inst || !inst->host || !inst->definition || inst->definition->paramCount == 0 || !result) return;
  EffectInfo* d = inst->definition;
  RefArray* a = vm::Array_New();
  a->owner = Array_CurrentOwner();
  RValue holder, empty;
  holder.arr = a, holder.flags = 0, holder.kind = VALUE_ARRAY;
  RValue_SetReal(&empty, 0.0);
  vm::Array_SetElement(&holder, &empty, nullptr, d->paramCount - 1);
  for (int32_t i = 0; i < d->paramCount && i < a->length; ++i) {
    // The growth filled the items in, so each is released before its string is written over it. An
    // unnamed parameter gives "", which keeps the indexes in line with the definition.
    RValue_Free(&a->items[i]);
    InitValueString(&a->items[i], d->params[i].name ? d->params[i].name : "");
  }
  RValue_Free(result);
  *result = holder;  // our reference moves into the result
}

// ---- layers --------------------------------------------------------------------------------------

void EffectLayer_Setup(EffectInfoMap* map, CRoom* room, CLayer* layer) {
  if (!room || !layer) return;
  const LayerEffectInfo* data = layer->effectInfo;
  std::string typeName;
  // Room data with a type name comes first, whatever the layer holds already. The layer's name is
  // used only when there is no room data and no effect value yet; data without a type name sets up
  // nothing.
  if (data && data->typeName) {
    typeName = data->typeName;
  } else if (!data && IsEffectLayerName(layer->name) && RValue_GetKind(&layer->effectValue) == VALUE_UNDEFINED) {
    // A layer called "filter_blur" asks for type "_filter_blur", which without an info text is
    // drawn by "_filter_blur_shader".
    typeName = std::string("_") + layer->name;
  } else {
    return;
  }
  EffectInstance* inst = EffectInstance_Create(map, typeName.c_str());
  if (!inst) return;
  RValue v;
  v.obj = inst, v.flags = 0, v.kind = VALUE_OBJECT;
  Layer_SetEffect(layer, &v);
  // EffectLayers_ClearRoom visits only the ids recorded here, so an effect set without this step
  // would not be cleared with its room.
  Room_AddEffectLayerId(room, uint32_t(layer->id));
  if (data && data->typeName) {
    // Runs after creation has applied the defaults, so the room's values win; parameters the room
    // does not mention keep their default.
    for (int32_t i = 0; i < data->paramCount; ++i) {
      const LayerEffectParam& p = data->params[i];
      EffectInstance_SetParameterValue(inst, p.name, p.valueType, p.valueCount, p.values);
    }
    SetSingleLayer(inst, data->appliesToLayer ? 1 : 0);
  } else {
    SetSingleLayer(inst, 0);
  }
}

void EffectLayers_SetupRoom(EffectInfoMap* map, CRoom* room) {
  // A null room means the current one; if there is none either, nothing happens.
  if (!room) room = Room_Current();
  RoomLayers* rl = room ? Room_Layers(room) : nullptr;
  if (!rl) return;
  for (CLayer* l = rl->layers.head; l; l = l->next) EffectLayer_Setup(map, room, l);
}

void EffectLayers_SetupAllRooms() {
  EffectInfoMap* map = EffectInfo_Map();
  for (int32_t r = 0; r < RoomTable_Count(); ++r) {
    CRoom* room = RoomTable_GetRoom(r);
    RoomLayers* rl = room ? Room_Layers(room) : nullptr;
    if (!rl) continue;
    for (CLayer* l = rl->layers.head; l; l = l->next) {
      // Registers the definition for a named layer even where the set-up below then creates
      // nothing, for example because the layer already has an effect value.
      if (!l->effectInfo && IsEffectLayerName(l->name))
        EffectInfo_FindOrCreate(map, (std::string("_") + l->name).c_str());
      EffectLayer_Setup(map, room, l);
    }
  }
}

void EffectLayer_Clear(CLayer* layer) {
  if (!layer) return;
  RValue undef;
  // Undefined is also what EffectLayer_Setup tests for, so a cleared layer can get its effect from
  // its name again.
  RValue_SetUndefined(&undef);
  Layer_SetEffect(layer, &undef);
}

void EffectLayers_ClearRoom(CRoom* room) {
  if (!room) room = Room_Current();
  if (!room) return;
  // A recorded layer may have been removed since; EffectLayer_Clear accepts the null that a failed
  // lookup gives. The list is emptied afterwards so a later set-up does not add to old ids.
  for (uint32_t id : room->effectLayerIds) EffectLayer_Clear(Room_FindLayer(room, int32_t(id)));
  room->effectLayerIds.clear();
}

void EffectLayers_ClearAllRooms() {
  for (int32_t r = 0; r < RoomTable_Count(); ++r)
    if (CRoom* room = RoomTable_GetRoom(r)) EffectLayers_ClearRoom(room);
}

// ---- the manager -----------------------------------------------------------------------------------

void EffectsManager_Init() {
  Manager& m = M();
  if (m.initialised) return;
  if (m.instance) GC_RemoveKeepAlive(m.instance);
  // The instance must be made and kept alive before the rooms are set up, because ConstructEffect
  // runs effect constructors with it as self.
  m.instance = CInstance::Create(0, Object_InternalIndex(), false, 0, 0);
  if (m.instance) {
    GC_CreateKeepAliveRoot();
    GC_AddKeepAlive(m.instance);
  }
  EffectLayers_SetupAllRooms();
  // Set last, so EffectsManager_Initialised still returns false while the rooms' effects are being
  // created.
  m.initialised = true;
}

void EffectsManager_Shutdown() {
  Manager& m = M();
  // Layers let go of their effects while the manager's instance still exists. The definitions in
  // the map and the id counter are kept, so ids continue after a new EffectsManager_Init.
  EffectLayers_ClearAllRooms();
  if (m.instance) GC_RemoveKeepAlive(m.instance);
  m.instance = nullptr;
  TempSurface_FreeAll();
  m.initialised = false;
}

bool EffectsManager_Initialised() { return M().initialised; }
CScriptObject* EffectsManager_Instance() { return M().instance; }

// Only forgets the pointer and frees nothing; the next FilterHost then starts from a null
// prototype.
void EffectsManager_ForgetPrototype() { g_FilterHostPrototype = nullptr; }
