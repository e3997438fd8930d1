/*
 * Keeps the table of live sequence instances and gives scripts their properties and event methods.
 * SequenceInstance_Create puts an instance in a slot and under the collector's keep-alive, and its
 * slot number is what a layer element uses to find it. Scripts reach its fields through getters
 * and setters bound to a shared prototype; these check the object's kind and ignore a refused
 * access. An instance names its sequence by index, so the sequence is looked up at each use and
 * may be absent. Destruction releases what the instance drives before the slot, since giving up
 * the slot may free the object at once.
 */
#include <cstring>
#include <iterator>

#include "core/log_console.h"
#include "instance/game_state.h"
#include "sequence/eval.h"
#include "sequence/sequence_property.h"

#include "instance/instance.h"
#include "sequence/sequence.h"
#include "value/gc.h"
#include "value/method_object.h"
#include "vm/exceptions.h"
#include "vm/guard.h"

// ---- sequence instances

uint32_t SequenceEvalPath_Hash(const void* const* items, size_t count) {
  // Each pointer's low 32 bits are shifted by amounts that depend on its position, so the same
  // items in another order usually hash differently. For item 0, s is 7: left by 24, right by 7.
  // An empty path gives 0.
  uint32_t h = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = uint32_t(reinterpret_cast<uintptr_t>(items[i]));
    const uint32_t s = uint32_t(i) + 7;
    h ^= (p << ((31u - s) & 31u)) | (p >> (s & 31u));
  }
  // The top bit is dropped, so the hash is not negative when held in an int32_t.
  return h & 0x7FFFFFFFu;
}

SequenceRoomHooks& Sequence_RoomHooks() {
  // The rooms' and particles' side of the playback, set at start-up: functions only, the same for
  // every game.
  static SequenceRoomHooks hooks;
  return hooks;
}

namespace {

using seqprop::kNoIndex;

seqprop::PrototypeHolder g_InstancePrototype;

// The kind tag stands in for a runtime type check; null or another kind of object gives null, and
// the accessors then do nothing.
CSequenceInstance* AsInstance(CScriptObject* o) {
  return o && o->objectKind == kObjectKindSequenceInstance ? static_cast<CSequenceInstance*>(o) : nullptr;
}

template <float CSequenceInstance::*Field>
void GetFloat(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  // One body serves every float property through the member pointer. On a wrong object or a
  // refused index, result is left as the caller set it.
  CSequenceInstance* s = AsInstance(self);
  if (s && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, double(s->*Field));
}

template <uint8_t CSequenceInstance::*Field>
void GetFlag(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceInstance* s = AsInstance(self);
  if (s && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) seqprop::ReturnReal(result, s->*Field ? 1 : 0);
}

// Shared head of every setter: the instance, or null when the access is refused.
CSequenceInstance* SetterTarget(CScriptObject* self, int32_t argc, RValue** args) {
  CSequenceInstance* s = AsInstance(self);
  // The argc test protects the setters, which read args[0] without looking again.
  if (!s || argc < 1 || seqprop::RefuseIndex(seqprop::SetterIndex(argc, args))) return nullptr;
  return s;
}

void GetSequence(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceInstance* s = AsInstance(self);
  if (!s || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  // While the index resolves, scripts get the sequence object; otherwise they get the bare number.
  if (CSequence* q = Sequence_Get(s->sequence)) seqprop::ReturnObject(result, q);
  else seqprop::ReturnReal(result, s->sequence);
}

void SetSequence(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceInstance* s = SetterTarget(self, argc, args);
  if (!s) return;
  const RValue* v = args[0];
  int32_t index;
  if (RValue_GetKind(v) == VALUE_OBJECT) {
    if (!v->obj) {
      DebugOutputConsole()->Output("sequence property - invalid sequence specified\n");
      return;
    }
    if (v->obj->objectKind != OBJECT_KIND_SEQUENCE) {
      DebugOutputConsole()->Output("sequence property - specified object is not a sequence\n");
      return;
    }
    // An object is reduced to its index and looked up again below, so one whose index has no table
    // entry is refused like a bad number.
    index = static_cast<CSequence*>(v->obj)->index;
  } else {
    index = seqprop::ToInt32(v);
  }
  CSequence* q = Sequence_Get(index);
  if (!q) {
    DebugOutputConsole()->Output("sequence property - specified sequence does not exist\n");
    return;
  }
  // The head, the flags, the nodes and the owned objects stay as they are.
  s->sequence = index;
  // The instance stores just an index, but Mark reaches the sequence through it, so the collector
  // must hear of the new link.
  seqprop::WriteBarrier(s, q);
  DebugOutputConsole()->Output("setting sequence ID %d!!!\n", index);
}

void SetHeadPosition(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceInstance* s = SetterTarget(self, argc, args);
  if (!s) return;
  float h = float(seqprop::ToReal(args[0]));
  // Written as a negated test so that NaN also becomes 0. With length 60, setting 75 gives 60 and
  // -3 gives 0.
  if (!(h >= 0)) h = 0;
  if (const CSequence* q = Sequence_Get(s->sequence); q && h > q->length) h = q->length;
  // Both positions are set, so the jump leaves no span between them for the collectors to treat as
  // travelled.
  s->headPosition = s->lastHeadPosition = h;
}

void SetHeadDirection(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceInstance* s = SetterTarget(self, argc, args);
  if (!s) return;
  const double d = seqprop::ToReal(args[0]);
  // Just the sign counts: 0.25 stores 1. Zero and NaN leave the direction as it was.
  if (d > 0) s->headDirection = 1;
  else if (d < 0) s->headDirection = -1;
}

void SetSpeedScale(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  // Stored without clamping. CollectCrossed skips a scale of 0 and turns a negative one into
  // reversed travel.
  if (CSequenceInstance* s = SetterTarget(self, argc, args)) s->speedScale = float(seqprop::ToReal(args[0]));
}

void SetVolume(CScriptObject* self, CScriptObject*, RValue&, int32_t argc, RValue** args) {
  CSequenceInstance* s = SetterTarget(self, argc, args);
  if (!s) return;
  const float v = float(seqprop::ToReal(args[0]));
  // Negative and NaN volumes become 0; there is no upper limit.
  s->volume = v >= 0 ? v : 0;
}

void GetActiveTracks(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceInstance* s = AsInstance(self);
  if (!s) return;
  // Up to 64 nodes are gathered on the stack without allocating. The 65th copies those 64 into the
  // vector, and from then on every node goes there.
  CScriptObject* nodes[64];
  std::vector<CScriptObject*> many;
  int32_t n = 0;
  for (CSequenceEvalNode* e = s->activeTracks; e; e = e->next) {
    if (n < 64) nodes[n] = e;
    else {
      if (many.empty()) many.assign(nodes, nodes + 64);
      many.push_back(e);
    }
    ++n;
  }
  // The index is passed on instead of being refused as in the other getters, because this property
  // is a list.
  seqprop::GetList(result, many.empty() ? nodes : many.data(), n, seqprop::GetterIndex(argc, args));
}

void GetElementId(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  CSequenceInstance* s = AsInstance(self);
  if (!s || seqprop::RefuseIndex(seqprop::GetterIndex(argc, args))) return;
  const SequenceRoomHooks& h = Sequence_RoomHooks();
  // Asked of the room side on every read and cached in the field; without a hook the answer is -1.
  s->elementID = h.elementIdOf ? h.elementIdOf(s) : -1;
  seqprop::ReturnReal(result, s->elementID);
}

void GetAsyncLoad(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  if (AsInstance(self) && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args)))
    seqprop::ReturnReal(result, Game_State().asyncLoad);
}

void GetEventData(CScriptObject* self, CScriptObject*, RValue& result, int32_t argc, RValue** args) {
  if (AsInstance(self) && !seqprop::RefuseIndex(seqprop::GetterIndex(argc, args)))
    seqprop::ReturnReal(result, Game_State().eventData);
}

constexpr vm::NativeProperty kInstanceProperties[] = {
    {"sequence", &GetSequence, &SetSequence},
    {"headPosition", &GetFloat<&CSequenceInstance::headPosition>, &SetHeadPosition},
    {"headDirection", &GetFloat<&CSequenceInstance::headDirection>, &SetHeadDirection},
    {"speedScale", &GetFloat<&CSequenceInstance::speedScale>, &SetSpeedScale},
    {"volume", &GetFloat<&CSequenceInstance::volume>, &SetVolume},
    {"paused", &GetFlag<&CSequenceInstance::paused>, nullptr},
    {"finished", &GetFlag<&CSequenceInstance::finished>, nullptr},
    {"activeTracks", &GetActiveTracks, nullptr},
    {"elementID", &GetElementId, nullptr},
    {"async_load", &GetAsyncLoad, nullptr},
    {"event_data", &GetEventData, nullptr},
};
static_assert(std::size(kInstanceProperties) == 11);

}  // namespace

CSequenceInstance::CSequenceInstance() : CSequenceLaidOutObject() {
  // AsInstance tests this tag, so without it every property access would be ignored.
  objectKind = kObjectKindSequenceInstance;
  InitPrototype(this);
}

void CSequenceInstance::InitPrototype(CSequenceInstance* inst) {
  seqprop::BindPrototype(inst, g_InstancePrototype, "SequenceInstance", "SequenceInstancePrototype",
                         kInstanceProperties);
}

int CSequenceInstance::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  // The sequence is held by index, so it is looked up on each mark; an index that no longer
  // resolves adds nothing.
  if (CSequence* q = Sequence_Get(sequence)) GC_RememberObject(q, false);
  if (activeTracks) GC_RememberObject(activeTracks, false);
  // Instances a sequence drives live as long as it does.
  for (const auto& [path, entry] : trackInstances) {
    (void)path;
    if (entry.instance < 0) continue;
    if (CInstance* i = Instance_Find(entry.instance)) GC_RememberObject(i, false);
  }
  return 1;
}

void CSequenceInstance::ClearWeakRefs() {
  // Free comes through here too, so audio stops on that path while the object's references are
  // still in place.
  SequenceInstance_StopAudio(this);
  CScriptObject::ClearWeakRefs();
}

// Node caches name entries of its maps by address.
CSequenceInstance::~CSequenceInstance() { ++SequenceOwned_Epoch(); }

void CSequenceInstance::Free(bool keepMap) {
  ClearWeakRefs();
  CSequenceBaseObject::Free(keepMap);
}

SequenceInstanceTableState& SequenceInstanceTable() {
  static SequenceInstanceTableState t;
  return t;
}

CSequenceInstance* SequenceInstance_Get(int32_t slot) {
  const auto& s = SequenceInstanceTable().slots;
  // Any slot outside the table, -1 included, gives null, as does an empty slot.
  return slot >= 0 && size_t(slot) < s.size() ? s[size_t(slot)] : nullptr;
}

int32_t SequenceInstance_Register(CSequenceInstance* inst) {
  if (inst == nullptr) return -1;
  SequenceInstanceTableState& t = SequenceInstanceTable();
  // Growth doubles the table (1, 2, 4, 8) once count reaches its size, so the search below finds
  // an empty slot. The lowest one is reused: with slot 1 free among four, the instance gets 1.
  if (size_t(t.count) >= t.slots.size()) t.slots.resize(t.slots.empty() ? 1 : t.slots.size() * 2, nullptr);
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i] != nullptr) continue;
    t.slots[i] = inst;
    inst->instanceIndex = int32_t(i);
    ++t.count;
    // The table's pointers are raw, so this entry is what keeps a registered instance from being
    // collected.
    if (GC_KeepAliveRoot() != nullptr) GC_AddKeepAlive(inst);
    return inst->instanceIndex;
  }
  return -1;
}

void SequenceInstance_Unregister(CSequenceInstance* inst) {
  if (inst == nullptr) return;
  SequenceInstanceTableState& t = SequenceInstanceTable();
  // The slot is emptied only if it still holds this instance, so a repeated or stale call can't
  // evict another one or upset count.
  if (inst->instanceIndex >= 0 && size_t(inst->instanceIndex) < t.slots.size() &&
      t.slots[size_t(inst->instanceIndex)] == inst) {
    t.slots[size_t(inst->instanceIndex)] = nullptr;
    if (t.count > 0) --t.count;
  }
  inst->instanceIndex = -1;
  if (GC_KeepAliveRoot() != nullptr) GC_RemoveKeepAlive(inst);
  else GC_FreeObject(inst, false);  // nothing else would ever free it
}

CSequenceInstance* SequenceInstance_Create() {
  auto* inst = new CSequenceInstance;
  if (SequenceInstance_Register(inst) < 0) {
    GC_FreeObject(inst, false);
    return nullptr;
  }
  return inst;
}

void SequenceInstance_Destroy(CSequenceInstance* inst) {
  if (inst == nullptr) return;
  // The helpers still need a live instance, so they run before SequenceInstance_Unregister, which
  // may free it. The pointer must not be used afterwards.
  SequenceInstance_ReleaseInstances(inst);
  SequenceInstance_FreeAudio(inst);
  SequenceInstance_FreeParticleSystems(inst);
  SequenceInstance_Unregister(inst);
}

void Sequence_CallMethod(const RValue* v, CScriptObject* self) {
  if (v == nullptr || RValue_GetKind(v) != VALUE_OBJECT || v->obj == nullptr ||
      v->obj->objectKind != OBJECT_KIND_METHOD)
    return;
  auto* m = static_cast<CMethodObject*>(v->obj);
  // Unbound: self is the sequence instance, whatever the method was made with.
  RValue_Free(&m->boundSelf);
  // Undefined replaces the value just freed, so it can't be read or freed twice. The change is
  // made to the shared method object and lasts beyond this call.
  RValue_SetUndefined(&m->boundSelf);
  RValue result;
  RValue_SetUndefined(&result);
  // Frees the method's return value on every way out, including an exception that passes the
  // guard.
  struct Release {
    RValue* r;
    ~Release() { RValue_Free(r); }
  } release{&result};
  vm::Guard(vm::GuardEntry::Callback, [&] { Method_Call(self, self, &result, m, 0, nullptr); });
}

void SequenceInstance_CallEvent(CSequenceInstance* inst, int32_t eventType) {
  if (inst == nullptr) return;
  const char* name = nullptr;
  // Event numbers without a case are ignored. A sequence that lacks the named method is harmless
  // too, since Sequence_CallMethod accepts null.
  switch (eventType) {
    case 0: name = "event_create"; break;
    case 1: name = "event_destroy"; break;
    case 3: name = "event_step"; break;
    case 12: name = "event_clean_up"; break;
    default: return;
  }
  CSequence* q = Sequence_Get(inst->sequence);
  if (q == nullptr) return;
  Sequence_CallMethod(q->FindVarByName(name), inst);
}
