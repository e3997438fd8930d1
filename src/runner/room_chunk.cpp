// The ROOM chunk: hands the body to the room table with what it needs of the image and header.
#include <string>

#include "room/room_table.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/datafile.h"
#include "runner/game_data.h"

bool ROOM_Load(const uint8_t* body, uint32_t length) {
  RoomLoadInfo info;
  info.image = Loader_Image();
  info.imageSize = Loader_ImageSize();
  info.formatVersion = Gen8().formatVersion;
  info.hasCode = Loader_Chunks().has_code;
  std::string error;
  if (!Room_ReadChunk(body, length, info, &error)) return chunks::Reader("ROOM").Fail("%s", error.c_str());
  RoomTable_SetFirstRoom(Gen8().roomOrder.empty() ? -1 : int32_t(Gen8().roomOrder[0]));
  return true;
}
