#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "instance/instance.h"
#include "instance/lifecycle.h"
#include "sequence/sequence.h"
#include "value/gc.h"
#include "value/method_object.h"

namespace {
inline constexpr uint32_t kInstSequenceDriven = 0x800000;
}

// ---- sequence instances

CSequenceInstance::CSequenceInstance() : CSequenceBaseObject() {
  objectKind = kObjectKindSequenceInstance;
  className = "SequenceInstance";
}

void CSequenceInstance::DeleteThis(int flags) {
  this->~CSequenceInstance();
  if (flags & 1) ::operator delete(this);
}

void CSequenceInstance::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CSequenceInstance::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

SequenceInstanceTableState& SequenceInstanceTable() {
  static SequenceInstanceTableState t;
  return t;
}

CSequenceInstance* SequenceInstance_Get(int32_t slot) {
  const auto& s = SequenceInstanceTable().slots;
  return slot >= 0 && size_t(slot) < s.size() ? s[size_t(slot)] : nullptr;
}

int32_t SequenceInstance_Register(CSequenceInstance* inst) {
  if (inst == nullptr) return -1;
  SequenceInstanceTableState& t = SequenceInstanceTable();
  if (size_t(t.count) >= t.slots.size()) t.slots.resize(t.slots.empty() ? 1 : t.slots.size() * 2, nullptr);
  for (size_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i] != nullptr) continue;
    t.slots[i] = inst;
    inst->tableSlot = int32_t(i);
    ++t.count;
    if (KeepAliveRoot != nullptr) GC_AddKeepAlive(inst);
    return inst->tableSlot;
  }
  return -1;
}

void SequenceInstance_Unregister(CSequenceInstance* inst) {
  if (inst == nullptr) return;
  SequenceInstanceTableState& t = SequenceInstanceTable();
  if (inst->tableSlot >= 0 && size_t(inst->tableSlot) < t.slots.size() && t.slots[size_t(inst->tableSlot)] == inst) {
    t.slots[size_t(inst->tableSlot)] = nullptr;
    if (t.count > 0) --t.count;
  }
  inst->tableSlot = -1;
  if (KeepAliveRoot != nullptr) GC_RemoveKeepAlive(inst);
  else GC_FreeObject(inst, false);  // nothing else would ever free it
}

void SequenceInstance_CallEvent(CRoom*, CSequenceInstance* inst, int32_t eventType) {
  if (inst == nullptr) return;
  const char* name = nullptr;
  switch (eventType) {
    case 0: name = "event_create"; break;
    case 1: name = "event_destroy"; break;
    case 3: name = "event_step"; break;
    case 12: name = "event_clean_up"; break;
    default: return;
  }
  RValue* v = inst->FindVarByName(name);
  if (v == nullptr || RValue_GetKind(v) != VALUE_OBJECT || v->obj == nullptr ||
      v->obj->objectKind != OBJECT_KIND_METHOD)
    return;
  RValue result;
  RValue_SetUndefined(&result);
  Method_Call(inst, inst, &result, static_cast<CMethodObject*>(v->obj), 0, nullptr);
  RValue_Free(&result);
}

void SequenceInstance_ReleaseInstances(CSequenceInstance* inst) {
  if (inst == nullptr) return;
  for (const SequenceControlledInstance& c : inst->controlledInstances) {
    if (c.instanceId < 0) continue;
    CInstance* i = Instance_Find(c.instanceId);
    if (i == nullptr) continue;
    i->sequence_instance = nullptr;
    i->iflags &= ~uint32_t(kInstInSequence);
  }
}

void SequenceInstance_ReleaseControlled(CSequenceInstance* inst) {
  if (inst == nullptr) return;
  for (SequenceControlledInstance& c : inst->controlledInstances) {
    if (c.instanceId < 0) continue;
    if (CInstance* i = Instance_Find(c.instanceId)) {
      i->sequence_instance = nullptr;
      i->iflags &= ~(uint32_t(kInstInSequence) | kInstSequenceDriven);
      if (c.createdBySequence) Command_Destroy(i);
    }
    c.instanceId = -1;
  }
}

void SequenceInstance_StopSounds(CSequenceInstance* inst) {
  if (inst == nullptr) return;
  for (SequenceSound& s : inst->sounds) {
    if (s.soundId < 0 && s.emitterId < 0) continue;
    bool exists = false;
    // Not initialised: the ids stay, so a later teardown can still stop them.
    if (!Audio_EmitterExists(s.emitterId, &exists)) continue;
    if (exists) {
      Audio_SoundStop(s.soundId);
      Audio_EmitterFree(s.emitterId);
    }
    s.soundId = s.emitterId = -1;
  }
}
