// The header chunk (GEN8; GEN7 and GENL share its layout in the first walk).
#include <cmath>

#include "core/log_console.h"
#include "core/timing.h"
#include "extension/extension.h"
#include "instance/game_state.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"

using chunks::U32;

namespace {

constexpr const char* kTag = "GEN8";

// Where the room order's count sits, by format version; unknown versions take the newest layout.
uint32_t RoomCountAt(uint8_t version) {
  if (version < 8) return 0x2C;
  if (version < 10) return 0x64;
  if (version == 10) return 0x68;
  if (version == 11) return 0x70;
  if (version == 12) return 0x78;
  if (version == 13) return 0x7C;
  return 0x80;
}

// Checks every field the version reads; the room count and (14 and later) the game speed after
// the room indices must lie inside the chunk.
bool CheckLayout(const chunks::Body& b, uint8_t version, uint32_t* roomCount) {
  uint64_t need = 0x2C;
  if (version >= 8) need = 0x48;
  if (version >= 10) need = 0x68;
  if (version >= 12) need = 0x78;
  if (version >= 14) need = 0x80;
  if (!b.Has(0, need)) {
    return chunks::Reader(kTag).Fail("header of format %u needs %llu bytes, the chunk has %u", version,
                        static_cast<unsigned long long>(need), b.length);
  }
  if (!b.ReadCount(RoomCountAt(version), 4, "room count", roomCount)) return false;
  if (version >= 14 && !b.Has(0xACull + 4ull * *roomCount, 4)) {
    return chunks::Reader(kTag).Fail("game speed at 0x%llX lies past the chunk (%u bytes)",
                        0xACull + 4ull * *roomCount, b.length);
  }
  return true;
}

bool TextField(const uint8_t* body, uint32_t at, const char* field, std::string* out) {
  const char* text = nullptr;
  if (!chunks::Text(kTag, field, U32(body + at), &text)) return false;
  if (text != nullptr) *out = text;
  return true;
}

}  // namespace

bool GEN8_FirstWalk(const uint8_t* body, uint32_t length) {
  const chunks::Body b{kTag, body, length};
  if (!b.Has(0, 2)) return chunks::Reader(kTag).Fail("format version lies past the chunk");
  Gen8Values& g = Gen8();
  GameState& game = Game_State();
  const uint8_t version = body[1];
  uint32_t rooms = 0;
  if (!CheckLayout(b, version, &rooms)) return false;
  g.body = body;
  g.length = length;
  g.formatVersion = version;
  game.debugDisabled = body[0];
  g.configName = "Default";
  if (U32(body + 0x08) != 0 && !TextField(body, 0x08, "configuration name", &g.configName)) {
    return false;
  }
  if (!TextField(body, 0x28, "project name", &game.projectName)) return false;
  game.gameId = int32_t(U32(body + 0x14));
  if (version >= 10 && !TextField(body, 0x64, "display name", &game.displayName)) return false;
  if (version >= 12) {
    g.functionClassMask = chunks::U64(body + 0x70);
    if (version >= 14) g.debuggerPort = U32(body + 0x7C);
  } else {
    g.functionClassMask = ~0ull;
  }
  if (version >= 8) {
    // A window of no size, or one past any screen, is no window size.
    const uint32_t width = U32(body + 0x3C), height = U32(body + 0x40);
    if (width > 0 && width <= 16384 && height > 0 && height <= 16384) {
      g.windowWidth = width;
      g.windowHeight = height;
    }
    g.windowFlags = U32(body + 0x44);
    Extension_SetInfoFlag16((g.windowFlags & (1u << 16)) != 0);  // reported to native extensions
    if (Flags().InAWindow) g.windowFlags &= ~1u;
  }
  g.newCodeFormat = version >= 15;
  return true;
}

bool GEN8_Load(const uint8_t* body, uint32_t length) {
  const chunks::Body b{kTag, body, length};
  if (!b.Has(0, 2)) return chunks::Reader(kTag).Fail("format version lies past the chunk");
  Gen8Values& g = Gen8();
  const uint8_t version = body[1];
  uint32_t rooms = 0;
  if (!CheckLayout(b, version, &rooms)) return false;
  g.body = body;
  g.length = length;
  g.formatVersion = version;
  g.lastInstanceId = U32(body + 0x0C);
  g.lastTileId = U32(body + 0x10);
  if (!RoomOrder_Load(body, length)) return false;
  if (version >= 14) {
    const float speed = chunks::F32(body + 0xAC + 4ull * rooms);
    g.headerGameSpeed = double(speed);
    // The clock takes only a usable rate (a frame of at most 1,000 s, at least 1 us); the
    // header value itself is kept as given.
    double rate = double(speed);
    if (!std::isfinite(rate) || (rate > 0 && (rate < 0.001 || rate > 1e6))) {
      DebugOutputConsole()->Output("Warning: GEN8 game speed %g is unusable; the clock runs free\n",
                                   rate);
      rate = 0;
    }
    Timing_SetFixedFrameRate(rate);
    Timing_FrameUpdate();
  }
  return true;
}

bool RoomOrder_Load(const uint8_t* body, uint32_t length) {
  const chunks::Body b{kTag, body, length};
  if (!b.Has(0, 2)) return chunks::Reader(kTag).Fail("format version lies past the chunk");
  const uint8_t version = body[1];
  const uint32_t at = RoomCountAt(version);
  uint32_t count = 0;
  if (!b.ReadCount(at, 4, "room count", &count)) return false;
  std::vector<uint32_t>& order = Gen8().roomOrder;
  if (count == 0) {
    std::vector<uint32_t>().swap(order);  // no storage
    return true;
  }
  order.resize(count);
  std::memcpy(order.data(), body + at + 4, 4ull * count);
  return true;
}
