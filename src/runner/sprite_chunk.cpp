// SPRT: the sprite table, read by the sprite folder over the whole data file.
#include <string>

#include "builtins/graphics/graphics_builtins.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "room/room_animation.h"
#include "sequence/sequence.h"
#include "skeleton/skeleton.h"
#include "sprite/sprite.h"
#include "sprite/sprite_font.h"
#include "sprite/sprite_instance.h"

namespace {
// The vector anti-aliasing switches live in the display state of the graphics built-ins.
VectorAASettings DisplayAA() {
  const GraphicsDisplayState& d = Graphics_DisplayState();
  VectorAASettings out;
  out.swf = d.swfAA;
  out.svg = d.svgAA;
  out.swfLevel = d.swfAALevel;
  out.svgLevel = d.svgAALevel;
  return out;
}

// What the room's layer animation reads of a sprite.
bool RoomSpriteTimingOf(int32_t index, RoomSpriteTiming* out) {
  const CSprite* s = Sprite_Data(index);
  if (!s) return false;
  out->speed = s->speed;
  out->speedType = s->speedType;
  out->frames = s->kind == 2 ? Skeleton_SpriteFrameCount(s) : s->frameCount;
  out->sequence = s->hasSequence ? s->sequence : nullptr;
  return true;
}
}  // namespace

void SpriteChunk_Reset() {
  Sprite_Init();
  Sprite_SetVectorAAReader(&DisplayAA);
  Sprite_SetSequenceReader(&Sequence_ReadSpriteSequence);
  SpriteInstance_Install();
  Room_SetSpriteTiming(&RoomSpriteTimingOf);
  SpriteFont_Install();
  Skeleton_Install();
}

bool SPRT_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!Sprite_LoadChunk(body, length, chunks::Image(), chunks::ImageSize(), &error))
    return chunks::Reader("SPRT").Fail("%s", error.c_str());
  return true;
}
