// Tile sets for tilemap drawing and animation, read from the background table.
#include "room/background_room.h"

#include <vector>

#include "room/room_animation.h"
#include "room/room_draw.h"
#include "sprite/background/background.h"

namespace {

// One record per background, refilled on every ask (the table may change between frames).
std::vector<TileSetDrawInfo>& Infos() {
  static std::vector<TileSetDrawInfo> infos;
  return infos;
}

const TileSetDrawInfo* TileSetInfo(int32_t index) {
  const CBackground* b = Background_Data(index);
  if (!b || !b->tileIds) return nullptr;
  std::vector<TileSetDrawInfo>& infos = Infos();
  if (size_t(index) >= infos.size()) infos.resize(size_t(Background_Count()) > size_t(index) ? size_t(Background_Count()) : size_t(index) + 1);
  TileSetDrawInfo& ts = infos[size_t(index)];
  ts = TileSetDrawInfo{};
  ts.pageEntry = b->pageEntry;
  ts.textureId = b->pageEntry ? -1 : b->texture;
  ts.tileWidth = b->tileWidth;
  ts.tileHeight = b->tileHeight;
  ts.borderX = b->hSeparator;
  ts.borderY = b->vSeparator;
  ts.columns = b->tileColumns;
  ts.framesPerTile = b->frameCount > 0 ? b->frameCount : 1;
  ts.frames = b->tileIds;
  ts.frameCount = b->tileCount * (b->frameCount > 0 ? b->frameCount : 1);
  ts.sheetTiles = b->tileCount;
  return &ts;
}

bool TileSetTiming(int32_t index, RoomTileSetTiming* out) {
  const CBackground* b = Background_Data(index);
  if (!b) return false;
  out->frameLength = b->frameLength;
  out->frames = b->frameCount;
  return true;
}

}  // namespace

void BackgroundRoom_Install() {
  RoomDraw_Hooks().tileSet = &TileSetInfo;
  Room_SetTileSetTiming(&TileSetTiming);
}
