// SPRT: the sprite table, read by the sprite folder over the whole data file.
#include <string>

#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "sequence/sequence.h"
#include "sprite/sprite.h"
#include "sprite/sprite_font.h"
#include "sprite/sprite_instance.h"

void SpriteChunk_Reset() {
  Sprite_Init();
  Sprite_SetSequenceReader(&Sequence_ReadSpriteSequence);
  SpriteInstance_Install();
  SpriteFont_Install();
}

bool SPRT_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!Sprite_LoadChunk(body, length, chunks::Image(), chunks::ImageSize(), &error))
    return chunks::Fail("SPRT", "%s", error.c_str());
  return true;
}
