// Finding tilemap elements and resizing their cell arrays.
#include <algorithm>
#include <cstring>

#include "core/memory_manager.h"
#include "room/layers.h"
#include "room/room_layers.h"
#include "room/room_seams.h"

// Looks up a tilemap element by id in the layer-target room and swaps its cell array for one of
// another size, keeping the top-left cells both sizes share. Tilemap_Resize gets the new block
// before it touches the element, so a refused size or a failed allocation leaves the map as it
// was.
CLayerTilemapElement* Tilemap_Find(int32_t elementId, bool layerRequired) {
  CRoom* room = Layer_GetTargetRoom();
  if (room == nullptr) return nullptr;
  CLayerElement* e = Room_FindElement(room, elementId, nullptr);
  if (e == nullptr || e->type != kElementTilemap) return nullptr;
  if (layerRequired && e->layer == nullptr) return nullptr;
  return static_cast<CLayerTilemapElement*>(e);
}

bool Tilemap_Resize(CLayerTilemapElement* e, int32_t width, int32_t height) {
  if (e == nullptr) return false;
  if (width == e->width && height == e->height) return true;
  // Zero or negative sizes become 1: asking for 0 by 5 gives 1 by 5.
  const int32_t w = std::max(width, 1), h = std::max(height, 1);
  if (int64_t(w) * int64_t(h) > kTilemapMaxCells) return false;
  auto* block = static_cast<uint32_t*>(
      MemoryManager::AllocChecked(uint64_t(w) * uint64_t(h) * 4, "CLayerTilemapElement", 0, true));
  if (block == nullptr) return false;
  // Cells still packed in the data file are read as their words, not as bytes of the stream.
  Tilemap_Unpack(e);
  if (e->tiles != nullptr && e->width > 0 && e->height > 0) {
    // Row by row, because the strides differ: 10 by 4 resized to 6 by 8 copies six cells from each
    // of four rows.
    const int32_t rows = std::min(h, e->height), cols = std::min(w, e->width);
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(block + int64_t(r) * w, e->tiles + int64_t(r) * e->width, size_t(cols) * 4);
  }
  if (e->tiles != nullptr && !Room_InDataFile(e->tiles)) MemoryManager::Free(e->tiles);
  e->tiles = block;
  e->width = w;
  e->height = h;
  return true;
}
