// The frame's asynchronous-event step: every request that finished outside the frame becomes an
// Other event with its map in async_load.
#include "debug/views/debug_views.h"
#include "ds/async.h"
#include "file/http_client.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "runner/dispatch_internal.h"
#include "sequence/playback.h"
#include "runner/frame_internal.h"

namespace {

void Deliver(int32_t subtype, void*) {
  Game_State().asyncLoad = Async_LoadMapId();
  Event_DispatchOtherAsync(subtype);
  Game_State().asyncLoad = -1;
}

}  // namespace

void Event_DispatchOtherAsync(int32_t subtype) {
  if (!Async_IsDeliveredSubtype(subtype)) return;
  SequenceInstances_DispatchEvent(EventType_Other, subtype);
  // Each instance's event is caught on its own: one failing event does not stop the others.
  Dispatch_Pass(EventType_Other, subtype, kDispatchSkipMask,
                [subtype](CInstance* inst) { PerformEvent_Safe(inst, inst, EventType_Other, subtype); });
}

void Async_ProcessEvents() {
  Http_PollThreads();  // ended transfers become due in this very walk
  Async_WalkRequests(&Deliver, nullptr);
  Game_State().asyncLoad = -1;
  DebugView_RunQueuedCallbacks();  // buttons clicked in the last overlay frame
}
