// Shared pieces of the room-draw files.
#pragma once

#include <cstdint>

#include "instance/events.h"
#include "instance/instance.h"
#include "instance/objects.h"

namespace room_draw {
// g_ViewRect = rect, and the tiled draws' view with it.
void SetViewRect(const float rect[4]);
void ApplyDeferred();
// Truncation that answers 0 for NaN and stays inside ±2^30.
int32_t ToInt(float v);

// The last object asked for a Draw event and its answer, kept over one layer walk: instances of
// one object usually sit together on a layer, and the event lookup is most of a visit's work.
struct DrawEventMemo {
  const CObjectDef* object = nullptr;
  bool has = false;
};
// An instance element's draw (its Draw event, else its sprite); true when it is deactivated.
bool DrawInstance(CInstance* inst, DrawEventMemo& memo);
// Its Draw event, else its sprite, with no test of its flags (sequences draw their own this way).
void DrawInstanceBody(CInstance* inst, DrawEventMemo& memo);
// True for an instance with no sprite whose object has no Draw event (and that does not end the
// walk): DrawInstance would do nothing, so the walk steps over it without a call. Most instances of
// a big room are such.
inline bool NothingToDraw(const CInstance* inst, DrawEventMemo& memo) {
  if ((inst->iflags & kInstDeactivated) || inst->sprite_index >= 0) return false;
  const CObjectDef* object = inst->object;
  if (object != memo.object) {
    memo.object = object;
    memo.has = object && object->HasEvent(EventType_Draw, 0);
  }
  return !memo.has;
}
}  // namespace room_draw

// Empties the text clip stack and forgets the base record (reset only).
void TextClip_Reset();
