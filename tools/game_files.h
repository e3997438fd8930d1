// Helpers that write whole test games on disk: the GEN8 header chunk, and the files a runner finds
// beside its data file ("options.ini", "splash.png", the ".rkdebug" debug file). Also the classic
// broken containers the loader must refuse. Not thread-safe; one writer per file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct Gen8Fields {
  uint8_t debug_disabled = 1;  // 1: the runner starts no debug server
  uint8_t format_version = 14;
  std::string file_name = "game";
  std::string config_name = "Default";
  uint32_t game_id = 1;
  std::string project_name = "Game";
  uint32_t window_width = 640;
  uint32_t window_height = 480;
  uint32_t window_flags = 0;
  std::string display_name = "Game";
  std::vector<uint32_t> room_order;
  float game_speed = 30.0f;
};

// Writes a GEN8 chunk in the layout of `format_version` 14 (text fields through the string pool,
// so the caller writes the STRG chunk afterwards).
void WriteGen8Chunk(DataFileWriter& w, const Gen8Fields& fields);

// A minimal loadable game: GEN8 and STRG. Without a room order it gets the order {0} and a ROOM
// chunk of one empty room, where the game starts.
std::vector<uint8_t> MinimalGame(const Gen8Fields& fields = {});

// Broken containers: size 0, 8 bytes with a wrong length, FORM length past the file, a chunk
// crossing the end.
std::vector<uint8_t> BrokenFile(const std::string& kind);

// Writes bytes to a file, creating missing folders; false on failure.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// "options.ini" beside the data file at `data_path`.
bool WriteOptionsIni(const std::string& data_path, const std::string& text);
// "splash.png" in `folder`: a valid 1 x 1 RGBA PNG.
bool WriteSplashPng(const std::string& folder);
// The debug file of `data_path` (its name cut at the last "." and ".rkdebug" added), holding
// DBGI, SCPT and INST.
bool WriteDebugFile(const std::string& data_path, const std::vector<std::vector<uint32_t>>& lines,
                    const std::vector<std::string>& sources, const std::vector<uint32_t>& instances,
                    const Damage& damage = {});
// The same with an instance-name table (INST names, in room order then UI layers).
bool WriteDebugFileNamed(const std::string& data_path, const std::vector<std::vector<uint32_t>>& lines,
                         const std::vector<std::string>& sources, const std::vector<std::string>& instanceNames);

}  // namespace tools
