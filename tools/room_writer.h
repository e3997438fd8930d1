// Writer of the ROOM chunk: room entries of versions 1-4 with views, 48-byte instance records, the
// creation order and (from version 2) the layer list with every layer type's block; backgrounds and
// tiles lists can be made non-empty for the loader's reports. The sequence list stays empty.
// Empty texts are written as no text (offset 0). Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct RoomViewSpec {
  bool visible = false;
  int32_t x = 0, y = 0, width = 640, height = 480;
  int32_t port_x = 0, port_y = 0, port_width = 640, port_height = 480;
  int32_t border_x = 32, border_y = 32, speed_x = -1, speed_y = -1;
  int32_t follow = -1;
};

struct RoomInstanceSpec {
  int32_t x = 0, y = 0, object = 0;
  uint32_t id = 100001;
  int32_t creation_code = -1;
  float scale_x = 1, scale_y = 1, image_speed = 1;
  int32_t image_index = 0;
  uint32_t colour = 0xFFFFFFFFu;
  float angle = 0;
  int32_t precreate_code = -1;
};

struct RoomEffectParamSpec {
  uint32_t type = 0;  // 0 number, 1 colour ("#AARRGGBB"), 2 text
  std::string name;
  std::string value;  // empty: no value
};

struct RoomLegacyTileSpec {
  int32_t x = 0, y = 0, background = 0, source_x = 0, source_y = 0, width = 16, height = 16;
  int32_t extra0 = 0, extra1 = 0;
  float scale_x = 1, scale_y = 1;
  uint32_t colour = 0xFFFFFFFFu;
};

// Sprite and sequence records share one shape: `index` is the sprite or sequence, `position` the
// image index or head position.
struct RoomAssetSpec {
  std::string name;
  int32_t index = 0, x = 0, y = 0;
  float scale_x = 1, scale_y = 1;
  uint32_t colour = 0xFFFFFFFFu;
  float image_speed = 1;
  uint32_t speed_type = 0;
  float position = 0, angle = 0;
};

struct RoomParticleSpec {
  std::string name;
  int32_t asset = 0, x = 0, y = 0;
  float scale_x = 1, scale_y = 1;
  uint32_t colour = 0xFFFFFFFFu;
  float angle = 0;
};

struct RoomTextSpec {
  std::string name;
  int32_t x = 0, y = 0, font = -1;
  float scale_x = 1, scale_y = 1, angle = 0;
  uint32_t colour = 0xFFFFFFFFu;
  float origin_x = 0, origin_y = 0;
  std::string text;
  uint32_t alignment = 0;  // bits 0-7 horizontal, from bit 8 vertical
  float char_spacing = 0, line_spacing = 0, frame_width = -1, frame_height = -1;
  bool wrap = false;
};

struct RoomLayerSpec {
  std::string name;
  int32_t id = 0;
  uint32_t type = 2;  // 1 background, 2 instances, 3 assets, 4 tilemap, 6 effect
  int32_t depth = 0;
  float x_offset = 0, y_offset = 0, h_speed = 0, v_speed = 0;
  bool visible = true, effect_enabled = true;
  std::string effect_type;  // empty: no effect description
  std::vector<RoomEffectParamSpec> params;
  // type 1
  bool bg_visible = true, bg_extra = false, bg_htiled = false, bg_vtiled = false, bg_stretch = false;
  int32_t bg_sprite = -1;
  uint32_t bg_colour = 0xFFFFFFFFu;
  float bg_image_index = 0, bg_image_speed = 1;
  uint32_t bg_speed_type = 0;
  // type 2
  std::vector<int32_t> instances;
  // type 3
  std::vector<RoomLegacyTileSpec> tiles;
  std::vector<RoomAssetSpec> sprites, sequences;
  std::vector<RoomParticleSpec> particles;
  std::vector<RoomTextSpec> texts;
  // type 4: width × height tile words, packed by the writer
  int32_t tileset = -1, map_width = 0, map_height = 0;
  std::vector<uint32_t> tile_words;
  bool raw_packed = false;          // write `packed` as it is instead (broken data for tests)
  std::vector<uint8_t> packed;
};

// Packs tile words: runs of 2+ equal words as (0x80 | n - 1, word), others as literal runs of up to
// 127 words.
std::vector<uint8_t> EncodeTilesRLE(const std::vector<uint32_t>& words);

struct RoomSpec {
  bool null_entry = false;  // offset 0 at this index
  std::string name = "room";
  std::string caption;
  int32_t width = 640, height = 480, speed = 30;
  bool persistent = false;
  int32_t creation_code = -1;
  uint32_t flags = 0;   // bit 0 views, bit 1 show colour, bit 2 keep the display buffer
  int16_t version = 4;  // entry version, in the flags' high half
  uint32_t backgrounds = 0;  // entries in the (unsupported) backgrounds list
  uint32_t tiles = 0;        // entries in the (unsupported) tiles list
  std::vector<RoomViewSpec> views;
  std::vector<RoomInstanceSpec> instances;
  std::vector<uint32_t> creation_order;
  bool physics = false;
  float gravity_x = 0, gravity_y = 10, pixels_to_metres = 0.1f;
  std::vector<RoomLayerSpec> layers;  // version 2 and later
};

void WriteRoomChunk(DataFileWriter& w, const std::vector<RoomSpec>& rooms);

}  // namespace tools
