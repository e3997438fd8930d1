// BGND: the background table, read by the background folder over the whole data file.
#include <string>

#include "room/tilemap_collision.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "sprite/background/background.h"
#include "room/background_room.h"

void BackgroundChunk_Reset() {
  Background_FreeAll();
  BackgroundRoom_Install();
  TilemapCollision_Install();
}

bool BGND_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!Background_Load(body, length, chunks::Image(), chunks::ImageSize(), &error))
    return chunks::Reader("BGND").Fail("%s", error.c_str());
  return true;
}
