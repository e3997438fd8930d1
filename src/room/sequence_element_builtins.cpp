// Sequence element built-ins (layer_sequence_*, sequence_instance_exists) and
// layer_instance_get_instance. The playhead lives in the element's sequence instance, which exists
// only while the element is set up on the running room.
#include <cmath>
#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "room/layer_builtins.h"
#include "room/layer_builtins_internal.h"
#include "room/layers.h"
#include "instance/world.h"
#include "sequence/sequence.h"
#include "vm/errors.h"

using namespace layerb;

// Resolves argument n in one of three forms: a sequence object, an asset name, or an index or
// reference. An object or name that doesn't match gives null without an error, while an index out
// of range raises a runtime error and also gives null. Callers must therefore test the result in
// either case.
CSequence* layerb::Sequence_FromValue(const RValue* args, int n) {
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_OBJECT:
      // The dynamic_cast turns an object of another class into null, so the caller sees it as "not
      // a sequence" instead of reading foreign memory.
      return v->obj != nullptr ? dynamic_cast<CSequence*>(v->obj) : nullptr;
    case VALUE_STRING: {
      const char* name = vm::GetArgString(args, n);
      if (name == nullptr) return nullptr;
      // A linear search in which slots may be empty, hence the null test before the name is
      // compared. With duplicate names the lowest slot wins.
      for (CSequence* s : SequenceTable().slots) {
        if (s != nullptr && s->name == name) return s;
      }
      return nullptr;
    }
    default:
      break;
  }
  const int32_t index = vm::GetArgRef(args, n, kRefSequenceType, false);
  const int32_t slots = int32_t(SequenceTable().slots.size());
  // Valid indices run from 0 to slots - 1. With 3 slots, index 3 is refused and the message reads
  // "requested 3 max is 3", because the figure printed is the slot count. The argument number in
  // it is one-based.
  if (index < 0 || index >= slots) {
    const vm::BuiltinFunction* current = vm::Builtin_Current();
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                     current != nullptr ? current->name : "Unknown Function", n + 1, "sequence", index, slots);
    return nullptr;
  }
  return Sequence_Get(index);
}

namespace {

// Bits that the setters below or into the element's changedMask. Position and scale have one bit
// each for both axes, so a change of x alone marks the same bit as a change of y.
inline constexpr uint64_t kChangedAngle = 0x100;
inline constexpr uint64_t kChangedPosition = 0x4000;
inline constexpr uint64_t kChangedScale = 0x8000;
inline constexpr uint64_t kChangedHead = 0x1000000000000;

using SQ = CLayerSequenceElement;

// The sequence element of argument 0 and its instance, after the common head (default result,
// exact count). Null instance when the element has none.
CSequenceInstance* InstanceOf(RValue& result, double preset, int32_t argc, int32_t want, const char* name,
                              RValue* args, CLayerSequenceElement** outElement = nullptr) {
  // The default is written before anything can fail, so callers just return on null and the script
  // still gets a defined value.
  SetReal(result, preset);
  if (argc != want) {
    CountError(name);
    return nullptr;
  }
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  if (room == nullptr) return nullptr;
  CLayerSequenceElement* e = Record<SQ>::Of(room, id);
  // Handed out even when the element has no instance, and it may be null. A non-null returned
  // instance implies a non-null element, which is why callers may use it without a second test.
  if (outElement != nullptr) *outElement = e;
  return e != nullptr ? SequenceInstance_Get(e->instanceIndex) : nullptr;
}

void F_LayerInstanceGetInstance(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The result starts as an instance reference of -4 and is replaced only when the id names an
  // instance element. A missing room or an element of another type thus leaves -4, without an
  // error.
  Layer_SetRefResult(result, kRefInstanceType, -4);
  if (argc != 1) return CountError("layer_instance_get_instance");
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  if (room == nullptr) return;
  if (CLayerElement* e = FindOfType(room, id, kElementInstance))
    Layer_SetRefResult(result, kRefInstanceType, static_cast<CLayerInstanceElement*>(e)->instanceId);
}

void F_SequenceCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 4) return CountError("layer_sequence_create");
  CRoom* room = Layer_GetTargetRoom();
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::RuntimeError("layer_sequence_create() - could not find specified layer in current room");
  const CSequence* seq = Sequence_FromValue(args, 3);
  if (seq == nullptr) return vm::RuntimeError("layer_sequence_create() - couldn't find specified sequence\n");
  const float x = vm::GetArgFloat(args, 1);
  const float y = vm::GetArgFloat(args, 2);
  // Allocation comes after the layer, the sequence and the coordinates have been resolved, so the
  // error returns above have no element to give back.
  CLayerSequenceElement* e = LayerElement_AllocSequence();
  if (e == nullptr) return;
  e->x = x;
  e->y = y;
  // The element keeps the sequence's index, not a pointer. No instance is made here, so playhead
  // calls answer with their defaults until the element has one.
  e->sequenceIndex = seq->index;
  const int32_t id = AddToLayer(room, l, e);
  if (id >= 0) SetReal(result, id);
}

void F_SequenceDestroy(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return CountError("layer_sequence_destroy");
  const int32_t id = vm::GetArgInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  if (CLayerSequenceElement* e = Record<SQ>::Of(room, id)) {
    // The event has to run before the removal, while the element and its instance can still be
    // found. An element without an instance skips the event but is still removed. Neither pointer
    // is used after the call, and the removal looks the element up again by id.
    if (CSequenceInstance* inst = SequenceInstance_Get(e->instanceIndex)) SequenceInstance_CallEvent(inst, 1);
  }
  Room_RemoveElement(room, id, true, false);  // whatever the event left under that id
}

void F_SequenceExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc != 2) return CountError("layer_sequence_exists");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  // An undefined element argument answers 0 here, before it would reach the integer conversion. An
  // unresolved layer also answers 0 instead of raising an error.
  if (l == nullptr || RValue_GetKind(&args[1]) == VALUE_UNDEFINED) return;
  if (LayerHoldsElementOfType(l, vm::GetArgInt32(args, 1), kElementSequence)) SetReal(result, 1);
}

template <Name N, float SQ::*Field, uint64_t Bit>
void F_SequenceTransform(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The result stays -1 after a successful write too, so a script can't tell success from failure
  // by it.
  SetReal(result, -1);
  if (argc != 2) return CountError(N.s);
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  CLayerSequenceElement* e = room != nullptr ? Record<SQ>::Of(room, id) : nullptr;
  if (e == nullptr) return vm::DebugPrintf("%s() - invalid sequence element specified", N.s);
  // The value goes to the element and not to the sequence instance, so it works while no instance
  // exists. For layer_sequence_x this writes SQ::x and sets 0x4000. The bit is set even if the
  // value is the same as before.
  e->*Field = vm::GetArgFloat(args, 1);
  e->changedMask |= Bit;
}

void F_SequenceHeadpos(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayerSequenceElement* e = nullptr;
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 2, "layer_sequence_headpos", args, &e);
  if (inst == nullptr) return;
  float p = vm::GetArgFloat(args, 1);
  p = p > 0 ? p : 0;  // NaN becomes 0 too
  // Limits the position to the range from 0 to the length, both included. With a length of 60, 75
  // becomes 60 and -5 has already become 0. If the sequence can't be found, only the lower limit
  // applies.
  if (const CSequence* seq = Sequence_Get(inst->sequence)) p = p < seq->length ? p : seq->length;
  // Both positions must already match before the call counts as no change. If only
  // lastHeadPosition differs, it still has to be brought into line and the change marked.
  if (inst->headPosition == p && inst->lastHeadPosition == p) return;
  inst->headPosition = inst->lastHeadPosition = p;
  e->changedMask |= kChangedHead;
}

void F_SequenceHeaddir(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 2, "layer_sequence_headdir", args);
  if (inst == nullptr) return;
  const float d = vm::GetArgFloat(args, 1);
  // Only the sign counts: 0.25 gives 1 and -3 gives -1. Zero and NaN fail both tests and leave the
  // direction as it was.
  if (d > 0) inst->headDirection = 1.0f;
  else if (d < 0) inst->headDirection = -1.0f;
}

void F_SequencePause(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 1, "layer_sequence_pause", args);
  SequenceInstance_Pause(inst);
}

void F_SequencePlay(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 1, "layer_sequence_play", args);
  if (inst == nullptr) return;
  SequenceInstance_Resume(inst);
  // Resuming is enough for a sequence that was merely paused, which keeps its position. Only a
  // finished one is moved back to its starting end.
  if (!inst->finished) return;
  // Written as a negation so that any direction not below zero, including 0, restarts from the
  // beginning.
  if (!(inst->headDirection < 0)) {
    inst->headPosition = inst->lastHeadPosition = 0;
  } else if (const CSequence* seq = Sequence_Get(inst->sequence)) {
    // Backward play restarts one below the length, so a sequence of length 60 starts at 59.
    inst->headPosition = inst->lastHeadPosition = seq->length - 1;
  }
  inst->finished = 0;
}

void F_SequenceSpeedscale(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 2, "layer_sequence_speedscale", args);
  if (inst != nullptr) inst->speedScale = vm::GetArgFloat(args, 1);
}

// Getters of the instance (or of its sequence): the default when either is missing.
template <Name N, int Preset, double (*Read)(const CSequenceInstance*)>
void F_SequenceInstanceGet(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Preset is what the script gets when there is no instance. The direction getter uses 1, while
  // the others in the table use -1, so layer_sequence_is_paused can answer -1, 0 or 1.
  CSequenceInstance* inst = InstanceOf(result, Preset, argc, 1, N.s, args);
  if (inst == nullptr) return;
  SetReal(result, Read(inst));
}

double HeadPosition(const CSequenceInstance* i) { return i->headPosition; }
double HeadDirection(const CSequenceInstance* i) { return i->headDirection; }
double Paused(const CSequenceInstance* i) { return i->paused ? 1 : 0; }
double Finished(const CSequenceInstance* i) { return i->finished ? 1 : 0; }
double SpeedScale(const CSequenceInstance* i) { return i->speedScale; }

void F_SequenceGetLength(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 1, "layer_sequence_get_length", args);
  if (inst == nullptr) return;
  if (const CSequence* seq = Sequence_Get(inst->sequence)) SetReal(result, seq->length);
}

// Stores the pointer itself, without a copy, and overwrites the fields without releasing an
// earlier value. Callers must pass a result that holds nothing to free; here InstanceOf has just
// set it to a real.
void SetObject(RValue& result, CScriptObject* o) {
  result.obj = o;
  result.flags = 0;
  result.kind = VALUE_OBJECT;
}

void F_SequenceGetSequence(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 1, "layer_sequence_get_sequence", args);
  if (inst == nullptr) return;
  if (CSequence* seq = Sequence_Get(inst->sequence)) SetObject(result, seq);
}

void F_SequenceGetInstance(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CSequenceInstance* inst = InstanceOf(result, -1, argc, 1, "layer_sequence_get_instance", args);
  if (inst != nullptr) SetObject(result, inst);
}

void F_SequenceInstanceExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetBool(result, false);
  if (argc != 1) return CountError("sequence_instance_exists");
  // The argument is compared with the sequenceIndex of the room's elements, so it is a sequence
  // index and not an element id. An element counts even when it has no instance yet.
  const int32_t sequence = vm::GetArgInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return;
  for (int32_t id : room->sequenceElementIds) {
    const CLayerElement* e = Room_FindElement(room, id, nullptr);
    // The type is tested before the cast, and an id that finds no element is passed over.
    if (e != nullptr && e->type == kElementSequence &&
        static_cast<const CLayerSequenceElement*>(e)->sequenceIndex == sequence)
      return SetBool(result, true);
  }
}

// Each row gives the script name, the handler and the argument count. For handlers in this table
// that check argc themselves, the two counts must be changed together. The templated rows also
// repeat the name, which is used in their error messages.
constexpr Entry kSequenceEntries[] = {
    {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
    {"layer_sequence_create", F_SequenceCreate, 4},
    {"layer_sequence_destroy", F_SequenceDestroy, 1},
    {"layer_sequence_exists", F_SequenceExists, 2},
    {"layer_sequence_x", F_SequenceTransform<"layer_sequence_x", &SQ::x, kChangedPosition>, 2},
    {"layer_sequence_y", F_SequenceTransform<"layer_sequence_y", &SQ::y, kChangedPosition>, 2},
    {"layer_sequence_angle", F_SequenceTransform<"layer_sequence_angle", &SQ::angle, kChangedAngle>, 2},
    {"layer_sequence_xscale", F_SequenceTransform<"layer_sequence_xscale", &SQ::xscale, kChangedScale>, 2},
    {"layer_sequence_yscale", F_SequenceTransform<"layer_sequence_yscale", &SQ::yscale, kChangedScale>, 2},
    {"layer_sequence_headpos", F_SequenceHeadpos, 2},
    {"layer_sequence_headdir", F_SequenceHeaddir, 2},
    {"layer_sequence_pause", F_SequencePause, 1},
    {"layer_sequence_play", F_SequencePlay, 1},
    {"layer_sequence_speedscale", F_SequenceSpeedscale, 2},
    {"layer_sequence_get_x", GetField<"layer_sequence_get_x", SQ, &SQ::x, -1>, 1},
    {"layer_sequence_get_y", GetField<"layer_sequence_get_y", SQ, &SQ::y, -1>, 1},
    {"layer_sequence_get_angle", GetField<"layer_sequence_get_angle", SQ, &SQ::angle, -1>, 1},
    {"layer_sequence_get_xscale", GetField<"layer_sequence_get_xscale", SQ, &SQ::xscale, -1>, 1},
    {"layer_sequence_get_yscale", GetField<"layer_sequence_get_yscale", SQ, &SQ::yscale, -1>, 1},
    {"layer_sequence_get_headpos", F_SequenceInstanceGet<"layer_sequence_get_headpos", -1, HeadPosition>, 1},
    {"layer_sequence_get_headdir", F_SequenceInstanceGet<"layer_sequence_get_headdir", 1, HeadDirection>, 1},
    {"layer_sequence_get_sequence", F_SequenceGetSequence, 1},
    {"layer_sequence_get_instance", F_SequenceGetInstance, 1},
    {"layer_sequence_is_paused", F_SequenceInstanceGet<"layer_sequence_is_paused", -1, Paused>, 1},
    {"layer_sequence_is_finished", F_SequenceInstanceGet<"layer_sequence_is_finished", -1, Finished>, 1},
    {"layer_sequence_get_speedscale", F_SequenceInstanceGet<"layer_sequence_get_speedscale", -1, SpeedScale>, 1},
    {"layer_sequence_get_length", F_SequenceGetLength, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
};
// Adding or removing a row must be matched here, otherwise the build stops.
static_assert(sizeof(kSequenceEntries) / sizeof(kSequenceEntries[0]) == 28);

}  // namespace

// The table is static, so the returned pointer stays valid and the caller must not free it.
const Entry* layerb::SequenceEntries(size_t* count) {
  *count = sizeof(kSequenceEntries) / sizeof(kSequenceEntries[0]);
  return kSequenceEntries;
}
