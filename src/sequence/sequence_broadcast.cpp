// Posting the collected messages as broadcasts, running the collected moments, and the sequences'
// event methods at the engine's events.
#include <string>

#include "ds/ds.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "room/layers.h"
#include "sequence/keyframe.h"
#include "sequence/playback.h"

namespace {

// An instance with any of these bits set is passed over in Broadcast.
constexpr uint32_t kBroadcastSkip = 0x100003;  // marked for deletion, deactivated, destruction pending

// Names the sequence method that answers an engine event, such as "event_step_end" for Step with
// subtype 2. Any pair not listed gives null, which makes SequenceInstances_DispatchEvent return
// without touching an element.
const char* MethodName(int32_t type, int32_t subtype) {
  if (type == EventType_Step) {
    if (subtype == 0) return "event_step";
    if (subtype == 1) return "event_step_begin";
    if (subtype == 2) return "event_step_end";
  } else if (type == EventType_Other) {
    if (subtype == 75) return "event_async_system";
    if (subtype == 76) return "event_broadcast_message";
  }
  return nullptr;
}

void Broadcast(const char* eventType, int32_t id, const std::string& message) {
  const DsMapInit pairs[] = {
      {"event_type", 0, eventType}, {"element_id", double(id), nullptr}, {"message", 0, message.c_str()}};
  const int32_t map = CreateDsMap(3, pairs);
  // The serial identifies this very map, since its id can be handed out again. It stays 0 when the
  // map isn't found, and then nothing is destroyed at the end.
  uint64_t serial = 0;
  {
    DSLockGuard lock;
    if (const CDS_Map* m = DS_MapPool().Get(map)) serial = m->m_serial;
  }
  GameState& g = Game_State();
  // Set before any handler runs, because handlers read the message map through event_data.
  // Sequence instances get the message first, object instances after them.
  g.eventData = map;
  SequenceInstances_DispatchEvent(EventType_Other, 76);
  // The counter is read, then advanced: at 10, stamp is 10 and the counter becomes 11. An instance
  // whose created_pass is 11 is then skipped, so a handler's new instances don't answer the
  // message that made them.
  const int64_t stamp = Instance_PassCounter()++;
  for (uint32_t i = 0; i < EventObjectLists_Count(EventType_Other, 76); ++i) {
    CObjectDef* def = Object_Find(EventObjectLists_Objects(EventType_Other, 76)[i]);
    if (!def) continue;
    for (InstanceNode *node = def->instances.head, *next; node; node = next) {
      next = node->next;
      CInstance* inst = node->value;
      if ((inst->iflags & kBroadcastSkip) || inst->created_pass > stamp) continue;
      PerformEvent_Safe(inst, inst, EventType_Other, 76);
    }
  }
  // Only the map made here: a handler may have destroyed it and another may hold its id now.
  if (g.eventData >= 0 && serial != 0) {
    // The serial check and the destruction share one lock, so the id can't change hands between
    // them.
    DSLockGuard lock;
    const CDS_Map* m = DS_MapPool().Get(map);
    if (m && m->m_serial == serial) DsMap_DestroyById(map);
  }
  g.eventData = -1;
}

template <int32_t (*Count)(), SequenceMessageRecord (*At)(int32_t)>
void Post(const char* eventType) {
  // The count is read again each pass: handlers may collect more.
  for (int32_t i = 0; i < Count(); ++i) {
    // Taken by value: a handler that collects more keys can make the vector reallocate, which
    // would leave a reference dangling.
    const SequenceMessageRecord r = At(i);
    CSequenceKeyframe* key = r.key;
    CSequenceKeyframeData* d = key ? key->GetFirstChannel() : nullptr;
    if (!d || d->dataType != kKeyframeMessageEvent) continue;
    auto* data = static_cast<CSequenceMessageEventKeyframeData*>(d);
    for (size_t k = 0; k < data->events.size(); ++k) {
      const std::string text = data->events[k];  // a handler may change the list
      Broadcast(eventType, r.id, text);
    }
  }
}

}  // namespace

// Leaves its list filled. SequenceEvents_ClearUpdateLists empties it, together with the moments.
void Sequence_PostSequenceEvents() { Post<&SequenceEventList_Count, &SequenceEventList_At>("sequence event"); }

void Sequence_PostSpriteEvents() {
  Post<&SpriteEventList_Count, &SpriteEventList_At>("sprite event");
  SpriteEventList_Clear();
}

// Runs the method stored under "event" on each moment key's first channel, where
// Sequence_ResolveEventFunctions puts it. A key without one yields nothing callable, and
// Sequence_CallMethod returns quietly.
void Sequence_DispatchMoments() {
  for (int32_t i = 0; i < SequenceMomentList_Count(); ++i) {
    const SequenceMomentRecord r = SequenceMomentList_At(i);
    if (!r.key || !r.instance) continue;
    CSequenceKeyframeData* d = r.key->GetFirstChannel();
    if (!d) continue;
    Sequence_CallMethod(d->FindVarByName("event"), r.instance);
  }
}

void SequenceInstances_DispatchEvent(int32_t type, int32_t subtype) {
  CRoom* room = Room_Current();
  if (!room) return;
  const char* name = MethodName(type, subtype);
  if (!name) return;
  // The size and the id are read afresh each round, as a method run below may change the room's
  // element list.
  for (size_t i = 0; i < room->sequenceElementIds.size(); ++i) {
    CLayerElement* e = Room_FindElement(room, room->sequenceElementIds[i], nullptr);
    if (!e || e->type != kElementSequence) continue;
    CSequenceInstance* inst = SequenceInstance_Get(static_cast<CLayerSequenceElement*>(e)->instanceIndex);
    if (!inst || inst->paused || inst->finished) continue;
    CSequence* q = Sequence_Get(inst->sequence);
    if (!q) continue;
    Sequence_CallMethod(q->FindVarByName(name), inst);
    // The method may have switched rooms. The remaining indices belong to the old room's list, so
    // the walk stops.
    if (Room_Current() != room) return;
  }
}
