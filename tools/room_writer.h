// Writer of the ROOM chunk: room entries of versions 1-4 with views, 48-byte instance records and
// the creation order; backgrounds and tiles lists can be made non-empty for the loader's reports.
// Layer and sequence lists stay empty until their readers exist. Not thread-safe.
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
};

void WriteRoomChunk(DataFileWriter& w, const std::vector<RoomSpec>& rooms);

}  // namespace tools
