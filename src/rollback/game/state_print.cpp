// Packing a state with zlib, and the state summary and hex dump the debug output prints.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/random.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "rollback/game/rollback_game_internal.h"

// On success the caller owns the block from AllocGameStateBuffer; on failure out and outSize are
// left untouched. The unpacked size is not stored, so DecompressGameState has to find it by
// unpacking.
bool CompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) {
  if (!data || size <= 0) return false;
  uLongf bound = compressBound(uLong(size));
  uint8_t* block = AllocGameStateBuffer(int32_t(bound));
  // bound goes in as the block's capacity and comes back as the packed length, so the block is
  // usually larger than outSize.
  if (compress2(block, &bound, data, uLong(size), Z_DEFAULT_COMPRESSION) != Z_OK || bound == 0) {
    FreeGameStateBuffer(block);
    return false;
  }
  *out = block;
  *outSize = int32_t(bound);
  return true;
}

bool DecompressGameState(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) {
  if (!data || size <= 0) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  std::vector<uint8_t> result;
  uint8_t chunk[16384];
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = uInt(size);
  int rc = Z_OK;
  // A packed state is at most a few MB; refuse anything that unpacks past 1 GB.
  constexpr size_t kMaxUnpacked = size_t(1) << 30;
  // Unpacks one chunk at a time: 40000 bytes arrive as 16384, 16384 and 7232.
  while (rc == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    result.insert(result.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    // Setting an error code both ends the loop and fails the check after it. The limit also keeps
    // the size within int32_t.
    if (result.size() > kMaxUnpacked) rc = Z_MEM_ERROR;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // Only Z_STREAM_END proves the stream was complete, so truncated input is rejected even if some
  // bytes were unpacked.
  if (rc != Z_STREAM_END || result.empty()) return false;
  *outSize = int32_t(result.size());
  *out = AllocGameStateBuffer(*outSize);
  std::memcpy(*out, result.data(), result.size());
  return true;
}

// Reads the sections in the order they were saved: frame, room, instances, inputs, random state.
// Each read moves the reader on, so none can be dropped or reordered.
void Snapshot_Summary(const uint8_t* buffer, int32_t size) {
  LogConsole* c = DebugOutputConsole();
  StateReader in(buffer, size > 0 ? size_t(size) : 0);
  const uint64_t frame = in.Get<uint64_t>();
  const int32_t roomIndex = in.Get<int32_t>();
  c->Output("** state summary **\n");
  c->Output("current frame: %d, current room: %d\n", int32_t(frame), roomIndex);
  c->Output("size: %d bytes\n\n", size);
  std::vector<CInstance*> list;
  Snapshot_ReadDetachedInstances(in, &list);
  c->Output("number of instances: %d\n", int32_t(list.size()));
  for (CInstance* inst : list)
    c->Output("- %s, x: %4f, y: %4f\n", Object_GetName(inst->object_index), double(inst->x), double(inst->y));
  c->Output("\n");
  c->Output("\ninput data:\n");
  // The input byte count comes from the running session, not the buffer. It must match the count
  // at saving, or the random state is read from the wrong offset.
  const size_t inputs = Rollback_State().previous_inputs.size();
  std::string line;
  char hex[8];
  for (size_t i = 0; i < inputs; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", in.Get<uint8_t>());
    line += hex;
  }
  c->Write((line + "\n").c_str());
  RandomState r{};
  Snapshot_ReadRandom(in, &r);
  c->Output("random state:\n");
  c->Output("seed: %d\n", int32_t(r.seed));
  c->Output("index: %d\n", int32_t(r.index));
  line = "state: ";
  for (uint32_t w : r.state) {
    char word[16];
    std::snprintf(word, sizeof word, "%04x ", w);
    line += word;
  }
  c->Write((line + "\n").c_str());
  Snapshot_FreeDetached(&list);
}

bool LogGameState(const char*, const uint8_t* buffer, int32_t size) {
  LogConsole* c = DebugOutputConsole();
  c->Output("--------------------------\n");
  Snapshot_Summary(buffer, size);
  c->Output("\n");
  std::string line;
  char hex[8];
  for (int32_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x ", buffer[i]);
    line += hex;
    // Writes 32 bytes per line. With 70 bytes, two full lines go out here and the last 6 bytes are
    // written after the loop.
    if ((i + 1) % 32 == 0) {
      line += "\n";
      c->Write(line.c_str());
      line.clear();
    }
  }
  c->Write(line.c_str());
  c->Output("\n--------------------------\n");
  return false;
}
