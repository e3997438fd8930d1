/*
 * Builds small data-file containers in memory with a DataFileWriter, and writes test files to
 * disk. A builder begins chunks, adds their fields and lets Finish turn the writer into bytes;
 * WriteGen8Chunk instead adds to a writer that its caller owns and finishes. MinimalGame and
 * BrokenFile hand their bytes back without touching the disk. All disk output goes through
 * WriteFileBytes, whose result the other file writers return.
 */
#include "game_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "room_writer.h"

namespace tools {

// The offsets beside the fields count from the start of the chunk's data, and some Fill sizes are
// differences of them: the project name ends at 0x2C, so 0x3C - 0x2C bytes reach the window width.
void WriteGen8Chunk(DataFileWriter& w, const Gen8Fields& f) {
  w.BeginChunk("GEN8");
  const uint64_t start = w.Offset();
  w.U8(f.debug_disabled);
  w.U8(f.format_version);
  w.U16(0);
  w.StringRef(f.file_name);    // 0x04
  w.StringRef(f.config_name);  // 0x08
  w.U32(100000);               // 0x0C last instance id
  w.U32(10000000);             // 0x10 last tile id
  w.U32(f.game_id);            // 0x14
  w.Fill(16);                  // 0x18
  w.StringRef(f.project_name); // 0x28
  w.Fill(0x3C - 0x2C);
  w.U32(f.window_width);   // 0x3C
  w.U32(f.window_height);  // 0x40
  w.U32(f.window_flags);   // 0x44
  w.U32(0);                // 0x48
  w.Fill(16 + 8);          // 0x4C, 0x5C
  w.StringRef(f.display_name);  // 0x64
  w.Fill(0x70 - 0x68);
  w.U64(~0ull);  // 0x70 function-class mask
  w.Fill(0x7C - 0x78);
  w.U32(6502);  // 0x7C debugger port
  // Later positions depend on the room count: entries start at 0x84, so with one room the 40
  // filler bytes start at 0x88 and the speed lies at 0xB0.
  w.U32(uint32_t(f.room_order.size()));  // 0x80
  for (uint32_t r : f.room_order) w.U32(r);
  w.Fill(40);
  w.F32(f.game_speed);
  (void)start;
  w.EndChunk();
}

std::vector<uint8_t> MinimalGame(const Gen8Fields& fields) {
  DataFileWriter w;
  Gen8Fields f = fields;
  // A game starts in a room of its room order; without an order given, in one empty room.
  const bool ownRoom = f.room_order.empty();
  if (ownRoom) f.room_order = {0};
  WriteGen8Chunk(w, f);
  if (ownRoom) WriteRoomChunk(w, {RoomSpec{}});
  w.WriteStringChunk();
  DataFileResult r = w.Finish();
  return r.bytes;
}

std::vector<uint8_t> BrokenFile(const std::string& kind) {
  if (kind == "empty") return {};
  if (kind == "eight") return {'F', 'O', 'R', 'M', 1, 0, 0, 0};
  DataFileWriter w;
  w.BeginChunk("GEN8");
  w.U32(1);
  w.BeginChunk("OBJT");
  w.U32(2);
  // A kind that matches no test below leaves the damage at its defaults.
  Damage d;
  if (kind == "length_past_end") d.outer_length_delta = 100;
  // Two chunks, each an 8-byte header and a 4-byte value, make 24 bytes; taking 24 off brings the
  // outer length to 0.
  if (kind == "length_zero") d.outer_length_delta = -int64_t(4 + 8 + 4 + 8);
  if (kind == "chunk_overrun") d.last_chunk_overrun = 5;
  if (kind == "cut") d.cut_to = 13;
  return w.Finish(d).bytes;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // For "a/b/c.bin" this makes "a", then "a/b"; the search starts at 1 to skip a leading slash.
  // Results of mkdir are ignored because the folder may exist already; a folder that is really
  // missing makes fopen fail.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0755);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // from flushing buffered data.
  return std::fclose(f) == 0 && ok;
}

bool WriteOptionsIni(const std::string& data_path, const std::string& text) {
  size_t at = data_path.rfind('/');
  const std::string dir = at == std::string::npos ? std::string(".") : data_path.substr(0, at);
  return WriteFileBytes(dir + "/options.ini", std::vector<uint8_t>(text.begin(), text.end()));
}

bool WriteSplashPng(const std::string& folder) {
  // 1 x 1 RGBA, opaque white.
  static const uint8_t kPng[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
      0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
      0x0F, 0x04, 0x00, 0x09, 0xFB, 0x03, 0xFD, 0xFB, 0x5E, 0x6B, 0x2B, 0x00, 0x00, 0x00, 0x00,
      0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return WriteFileBytes(folder + "/splash.png", std::vector<uint8_t>(kPng, kPng + sizeof kPng));
}

bool WriteDebugFile(const std::string& data_path, const std::vector<std::vector<uint32_t>>& lines,
                    const std::vector<std::string>& sources, const std::vector<uint32_t>& instances,
                    const Damage& damage) {
  // A path without a dot fails before anything is built; "game.win" gives "game.rkdebug".
  const size_t dot = data_path.rfind('.');
  if (dot == std::string::npos) return false;
  DataFileWriter w;
  WriteDebugInfoChunk(w, lines);
  WriteDebugSourceChunk(w, sources);
  WriteDebugInstanceChunk(w, instances);
  DataFileResult r = w.Finish(damage);
  if (!r) return false;
  return WriteFileBytes(data_path.substr(0, dot) + ".rkdebug", r.bytes);
}

bool WriteDebugFileNamed(const std::string& data_path, const std::vector<std::vector<uint32_t>>& lines,
                         const std::vector<std::string>& sources, const std::vector<std::string>& instanceNames) {
  const size_t dot = data_path.rfind('.');
  if (dot == std::string::npos) return false;
  DataFileWriter w;
  WriteDebugInfoChunk(w, lines);
  WriteDebugSourceChunk(w, sources);
  WriteDebugInstanceNames(w, instanceNames);
  DataFileResult r = w.Finish();
  if (!r) return false;
  return WriteFileBytes(data_path.substr(0, dot) + ".rkdebug", r.bytes);
}

}  // namespace tools
