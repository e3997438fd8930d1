// FONT: the font folder reads the chunk against the whole image; a refusal names the entry.
#include <string>

#include "font/font.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/game_data.h"

bool FONT_Load(const uint8_t* body, uint32_t length) {
  std::string error;
  if (!Font_LoadChunk(chunks::Image(), chunks::ImageSize(), body, length, Gen8().formatVersion, &error))
    return chunks::Reader("FONT").Fail("%s", error.c_str());
  return true;
}
