// Shared pieces of the room-draw files.
#pragma once

#include <cstdint>

struct CInstance;
struct CObjectDef;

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
}  // namespace room_draw

// Empties the text clip stack and forgets the base record (reset only).
void TextClip_Reset();
