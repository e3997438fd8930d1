// The animcurve_* built-ins over the animation-curve table: look-up, channels by index or name,
// evaluation, creation and destruction.
#include <cmath>
#include <cstring>

#include "builtins/resource/resource_internal.h"
#include "builtins/resource/script_assets_internal.h"
#include "core/asset_names.h"
#include "sequence/animation_curve.h"
#include "vm/errors.h"

namespace resource {
namespace {

// The kind tag is tested before the downcast because static_cast itself checks nothing at run
// time. A null pointer and a struct of another kind both come back as null.
CAnimationCurve* CurveFromStruct(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_ANIMCURVE ? static_cast<CAnimationCurve*>(o) : nullptr;
}

// GetArgAnimCurve does the reading; the callers here test the answer for null before they use it.
CAnimationCurve* CurveArg(RValue* args) { return static_cast<CAnimationCurve*>(GetArgAnimCurve(args)); }

// The table's description for the shared create / destroy / exists bodies.
struct AnimCurveAssets {
  // The struct has only static members, so the shared templates reach everything through the type
  // and no object of it is needed.
  static constexpr const char* kPrefix = "animcurve";
  static constexpr const char* kThing = "curve";
  static constexpr const char* kExistsThing = "an animcurve";
  static constexpr int32_t kRef = kRefAnimCurve;
  // F_ScriptAssetCreate, F_ScriptAssetDestroy and F_ScriptAssetExists take this struct as their
  // type argument, which makes these names and signatures a compile-time interface.
  static CAnimationCurve* Make() { return AnimationCurve_Create(); }
  static CAnimationCurve* Get(int32_t index) { return AnimationCurve_Get(index); }
  static void Remove(CAnimationCurve* asset) { AnimationCurve_RemoveFromTable(asset); }
  static CAnimationCurve* FromStruct(CScriptObject* o) { return CurveFromStruct(o); }
  static CAnimationCurve* Arg(RValue* args) { return CurveArg(args); }
};

// The first non-null channel of that exact name, -1 when none.
int32_t FindChannel(const CAnimationCurve* curve, const char* name) {
  // Scans upwards, so among channels of equal name the lowest index wins. With slots {null, "x",
  // "y", "x"}, looking for "x" gives 1.
  for (size_t i = 0; i < curve->channels.size(); ++i) {
    const CAnimationCurveChannel* c = curve->channels[i];
    // An empty slot or a null name is ruled out before c->name is compared, so neither can match.
    if (c && name && c->name == name) return int32_t(i);
  }
  return -1;
}

void F_AnimCurveGet(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The answer is set first so that each early return below leaves -1 in place; the last line
  // replaces it on success.
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("animcurve_get() - requires a curve ID");
    return;
  }
  CAnimationCurve* curve = CurveArg(args);
  if (!curve) {
    vm::RuntimeError("animcurve_get() - specified curve not valid");
    return;
  }
  SetObject(result, curve);
}

void F_AnimCurveGetChannel(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) {
    vm::RuntimeError("animcurve_get_channel() - wrong number of arguments");
    return;
  }
  CAnimationCurve* curve = nullptr;
  // The kind of the argument decides the look-up: a struct is checked for being a curve, and
  // anything else is read as a table index.
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    curve = CurveFromStruct(args[0].obj);
    if (!curve) {
      vm::RuntimeError("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
      return;
    }
  } else {
    curve = AnimationCurve_Get(vm::GetArgInt32(args, 0));
    // An index without a curve is not an error here: the script gets -1 with no report, whereas a
    // wrong struct above is reported.
    if (!curve) return;
  }
  // A name that matches no channel also leaves -1 without a report, unlike a bad channel index
  // below.
  if (RValue_GetKind(&args[1]) == VALUE_STRING) {
    const int32_t i = FindChannel(curve, vm::GetArgString(args, 1));
    if (i >= 0) SetObject(result, curve->channels[size_t(i)]);
    return;
  }
  const int32_t i = vm::GetArgInt32(args, 1);
  // Both ends are tested before the cast to size_t, which would turn -1 into a huge index. With 3
  // channels, 0 to 2 pass, and -1 and 3 are reported.
  if (i < 0 || i >= int32_t(curve->channels.size())) {
    vm::RuntimeError("animcurve_get_channel() - specified channel index out of range");
    return;
  }
  // A slot inside the range can still be empty. The look-up by name needs no such test because
  // FindChannel skips null slots.
  if (!curve->channels[size_t(i)]) {
    vm::RuntimeError("animcurve_get_channel() - specified channel is invalid");
    return;
  }
  SetObject(result, curve->channels[size_t(i)]);
}

void F_AnimCurveGetChannelIndex(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) {
    vm::RuntimeError("animcurve_get_channel_index() - wrong number of arguments");
    return;
  }
  CAnimationCurve* curve = CurveArg(args);
  if (!curve) {
    vm::RuntimeError("animcurve_get() - specified curve not valid");
    return;
  }
  if (RValue_GetKind(&args[1]) != VALUE_STRING) {
    vm::RuntimeError("animcurve_get_channel() - second parameter must be channel name");
    return;
  }
  // The -1 of FindChannel goes straight to the script, so an unknown name gives the same number as
  // a failed call, but without a report.
  SetReal(result, FindChannel(curve, vm::GetArgString(args, 1)));
}

void F_AnimCurveChannelEvaluate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Failures answer 0 here, not the -1 of the look-ups, so a script cannot tell them from a curve
  // value of 0.
  SetReal(result, 0);
  if (argc != 2) {
    vm::RuntimeError("animcurve_channel_evaluate() - wrong number of arguments");
    return;
  }
  // A value that is not an object becomes null, which lets the single test below cover a wrong
  // value kind, a null object and a struct of another kind.
  CScriptObject* o = RValue_GetKind(&args[0]) == VALUE_OBJECT ? args[0].obj : nullptr;
  if (!o || o->objectKind != OBJECT_KIND_ANIMCURVE_CHANNEL) {
    vm::RuntimeError("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
    return;
  }
  float position = vm::GetArgFloat(args, 1);
  if (std::isnan(position)) position = 0;  // no position: the start
  SetReal(result, static_cast<CAnimationCurveChannel*>(o)->Evaluate(position));
}




// Reads no arguments. Each call allocates a separate channel and hands it to the result; nothing
// here attaches it to a curve.
void F_AnimCurveChannelNew(RValue& result, void*, void*, int32_t, RValue*) {
  SetObject(result, new CAnimationCurveChannel);
}

void F_AnimCurvePointNew(RValue& result, void*, void*, int32_t, RValue*) { SetObject(result, new CCurvePoint); }

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
// These handlers are entered without Padded, so those that read arguments check argc themselves
// before touching args.
constexpr Named kCurves[] = {
    {"animcurve_get", F_AnimCurveGet},
    {"animcurve_get_channel", F_AnimCurveGetChannel},
    {"animcurve_get_channel_index", F_AnimCurveGetChannelIndex},
    {"animcurve_channel_evaluate", F_AnimCurveChannelEvaluate},
    {"animcurve_create", F_ScriptAssetCreate<AnimCurveAssets>},
    {"animcurve_destroy", F_ScriptAssetDestroy<AnimCurveAssets>},
    {"animcurve_exists", F_ScriptAssetExists<AnimCurveAssets>},
    {"animcurve_channel_new", F_AnimCurveChannelNew},
    {"animcurve_point_new", F_AnimCurvePointNew},
};

// Counts table slots, not curves: an index below this count can still find no curve, in which case
// CurveName answers null.
int32_t CurveCount() { return int32_t(AnimationCurveTable().slots.size()); }
// The pointer leads into the curve's own name, so it holds only as long as the curve lives and its
// name is unchanged.
const char* CurveName(int32_t index) {
  const CAnimationCurve* c = AnimationCurve_Get(index);
  return c ? c->name.c_str() : nullptr;
}
// Both hooks hand out a CAnimationCurve address as void*, so a receiver must cast back to exactly
// that type and not to CScriptObject.
void* CurveSlot(int32_t index) { return AnimationCurve_Get(index); }
void* CurveOfStruct(CScriptObject* o) { return CurveFromStruct(o); }

}  // namespace

// The match is exact and case-sensitive. An unknown name gives null, and name itself must not be
// null because strcmp reads it.
vm::BuiltinFn CurveBuiltin(const char* name) {
  for (const Named& n : kCurves)
    if (std::strcmp(n.name, name) == 0) return n.fn;
  return nullptr;
}

// The curve table behind the asset look-up and the curve resolver.
void CurveBuiltins_Install() {
  ResourceBuiltins_SetAssetTable(10, ResourceAssetTable{CurveCount, CurveName});
  // Works on a copy of the current hooks, changes the two curve entries and stores the whole set
  // again, so hooks installed earlier for other purposes survive.
  ResourceSequenceHooks hooks = SequenceHooks();
  hooks.curveSlot = CurveSlot;
  hooks.curveFromStruct = CurveOfStruct;
  ResourceBuiltins_SetSequenceHooks(hooks);
}

}  // namespace resource
