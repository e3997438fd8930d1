// The sequence_* built-ins over the sequence table, and the constructors of tracks, keyframes and
// keyframe data by type number.
#include <cstring>
#include <vector>

#include "builtins/resource/resource_internal.h"
#include "builtins/resource/script_assets_internal.h"
#include "core/asset_names.h"
#include "instance/objects.h"
#include "sequence/eval.h"
#include "sequence/keyframe.h"
#include "sequence/sequence.h"
#include "sequence/track.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace resource {
namespace {

// Gives scripts access to the sequence table and builds tracks, keyframes and keyframe data from a
// type number. Create, destroy and exists come from the shared templates, which reach the table
// through SequenceAssets; the other bodies resolve their arguments here. Most bodies set the
// result to -1 first and replace it once they have something to return. SequenceBuiltins_Install
// connects the same table to the general asset look-up and the resolvers, through small adapters
// that deal in void pointers.
CSequence* SequenceFromStruct(CScriptObject* o) {
  return o && o->objectKind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(o) : nullptr;
}

CSequence* SequenceArg(RValue* args) { return static_cast<CSequence*>(GetArgSequence(args)); }

// The table's description for the shared create / destroy / exists bodies.
struct SequenceAssets {
  // The templates use these members at compile time, so nothing here is virtual and no object of
  // this type is needed. The prefix and the nouns go straight into the error texts, for example
  // "sequence_destroy() - specified sequence not valid".
  static constexpr const char* kPrefix = "sequence";
  static constexpr const char* kThing = "sequence";
  static constexpr const char* kExistsThing = "a sequence";
  static constexpr int32_t kRef = kRefSequence;
  static CSequence* Make() { return Sequence_Create(); }
  static CSequence* Get(int32_t index) { return Sequence_Get(index); }
  static void Remove(CSequence* asset) { Sequence_Remove(asset); }
  static CSequence* FromStruct(CScriptObject* o) { return SequenceFromStruct(o); }
  static CSequence* Arg(RValue* args) { return SequenceArg(args); }
};



void F_SequenceGet(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) vm::RuntimeError("sequence_get() - requires a sequence ID");
  // Extra arguments are only reported, but with none there is no args[0] to read, so the call has
  // to end here.
  if (argc < 1) return;
  CSequence* s = SequenceArg(args);
  if (!s) {
    vm::RuntimeError("sequence_get() - specified sequence not valid");
    return;
  }
  SetObject(result, s);
}


// Keyframe (0), keyframe data (1), track (2).
template <int What>
void F_SequenceNew(RValue& result, void*, void*, int32_t argc, RValue* args) {
  static constexpr const char* kNames[] = {"sequencekeyframe_new", "sequencekeyframedata_new", "sequencetrack_new"};
  SetReal(result, -1);
  if (argc != 1) vm::RuntimeError("%s() - requires a type parameter", kNames[What]);
  if (argc < 1) return;
  const int32_t type = vm::GetArgInt32(args, 0);
  CScriptObject* made = nullptr;
  // Track_Create refuses a type by returning null. A keyframe made with new is never null, so its
  // type must be tested beforehand, or a bad number would yield an object. All refusals meet in
  // the null test below.
  if (What == 2) {
    made = Track_Create(type);
  } else if (KeyframeType_IsCreatable(type)) {
    made = What == 0 ? static_cast<CScriptObject*>(new CSequenceKeyframe(type)) : KeyframeData_Create(type);
  }
  if (!made) {
    vm::RuntimeError(What == 2 ? "Unsupported track type" : "Unsupported keyframe type");
    return;
  }
  SetObject(result, made);
}

void F_SequenceGetObjects(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("sequence_get_objects() - wrong number of arguments");
    return;
  }
  const CSequence* s = SequenceArg(args);
  if (!s) return;
  const std::vector<int32_t> objects = s->GetObjectIndices();
  // The -1 is released and replaced by an array only once the sequence is known, so a bad argument
  // gives -1, while a sequence without objects gives an empty array.
  RValue_Free(&result);
  vm::Array_MakeEmpty(&result);
  for (size_t i = 0; i < objects.size(); ++i) {
    // Each index becomes a typed object reference, not a bare number, so a script can't confuse it
    // with an index into another table.
    RValue v;
    v.v64 = RefPayload(kRefObject, objects[i]);
    v.flags = 0;
    v.kind = VALUE_REF;
    vm::Array_SetElement(&result, &v, nullptr, int32_t(i));
  }
}

void F_SequenceInstanceOverrideObject(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The result stays -1 on every way out, also after the override has been carried out.
  SetReal(result, -1);
  if (argc != 3) {
    vm::RuntimeError("sequence_instance_override_object() - wrong number of arguments");
    return;
  }
  // The kind, the pointer and the object kind are checked in this order, as each makes the next
  // read possible; the cast below relies on all three.
  CScriptObject* o = RValue_GetKind(&args[0]) == VALUE_OBJECT ? args[0].obj : nullptr;
  if (!o || o->objectKind != OBJECT_KIND_SEQUENCE_INSTANCE) {
    vm::RuntimeError("sequence_instance_override_object() - specified sequence instance is not valid");
    return;
  }
  auto* inst = static_cast<CSequenceInstance*>(o);
  // The instance holds its sequence as a table index, so the sequence may no longer be there. The
  // call then ends without an error.
  CSequence* q = Sequence_Get(inst->sequence);
  if (!q) return;
  const int32_t object = vm::GetArgRef(args, 1, kRefObject, false);
  if (object < 0 || object >= Object_Count())
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                     "sequence_instance_override_object", 2, "object", object, Object_Count());
  const int32_t replacement = vm::GetArgInt32(args, 2);
  // A named local, so that the scope lasts through the call below; a temporary would end at once.
  SequenceEvalScope scope(q);
  SequenceInstance_PrepareTrackInstances(inst, q->tracks.head, object, replacement, -1);
}

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
constexpr Named kSequences[] = {
    {"sequence_create", F_ScriptAssetCreate<SequenceAssets>},
    {"sequence_destroy", F_ScriptAssetDestroy<SequenceAssets>},
    {"sequence_get", F_SequenceGet},
    {"sequence_exists", F_ScriptAssetExists<SequenceAssets>},
    {"sequence_keyframe_new", F_SequenceNew<0>},
    {"sequence_keyframedata_new", F_SequenceNew<1>},
    {"sequence_track_new", F_SequenceNew<2>},
    {"sequence_get_objects", F_SequenceGetObjects},
    {"sequence_instance_override_object", F_SequenceInstanceOverrideObject},
};

// Counts slots, not live sequences. An index below the count can have no sequence, which is why
// SequenceName may return null.
int32_t SequenceCount() { return int32_t(SequenceTable().slots.size()); }
const char* SequenceName(int32_t index) {
  const CSequence* s = Sequence_Get(index);
  return s ? s->name.c_str() : nullptr;
}
void* SequenceSlot(int32_t index) { return Sequence_Get(index); }
void* SequenceOfStruct(CScriptObject* o) { return SequenceFromStruct(o); }
void* TrackById(int32_t id) { return Track_Find(id); }
void* TrackOfStruct(CScriptObject* o) {
  // The cast to the track type comes before the change to void pointer, because the receiver can
  // only cast back to the exact type that went in.
  return o && o->objectKind == OBJECT_KIND_SEQUENCE_TRACK ? static_cast<CSequenceTrack*>(o) : nullptr;
}

}  // namespace

vm::BuiltinFn SequenceBuiltin(const char* name) {
  for (const Named& n : kSequences)
    if (std::strcmp(n.name, name) == 0) return n.fn;
  return nullptr;
}

// The sequence table behind the asset look-up and the sequence and track resolvers.
void SequenceBuiltins_Install() {
  ResourceBuiltins_SetAssetTable(9, ResourceAssetTable{SequenceCount, SequenceName});
  // Starts from the hooks already set and changes four of them, since the whole record is handed
  // back. Starting from an empty one would drop the rest.
  ResourceSequenceHooks hooks = SequenceHooks();
  hooks.sequenceSlot = SequenceSlot;
  hooks.sequenceFromStruct = SequenceOfStruct;
  hooks.trackById = TrackById;
  hooks.trackFromStruct = TrackOfStruct;
  ResourceBuiltins_SetSequenceHooks(hooks);
}

}  // namespace resource
