// Surface and texture pixels for the debugger on an offscreen device: rgba8 read back, other
// formats not available.
#include <cstring>
#include <vector>

#include "buffer/buffer.h"
#include "core/memory_manager.h"
#include "debug/link/debug_link.h"
#include "debug_client.h"
#include "gfx/device/device.h"
#include "gfx/draw/draw_fixture.h"
#include "gfx/surface.h"

namespace {

// Clears an 8x8 surface to one colour, requests its pixels with the debugger's surface-data
// command and checks the reply byte by byte. A second entry names a texture in another format,
// which must be answered with a lone -1 and must not disturb the entry before it.
class DebugSurfaces : public draw_test::DrawTest {};

TEST_F(DebugSurfaces, RedSurfaceAndANonRgbaTexture) {
  const int32_t red = Surface_Create(8, 8, -1, 6);
  ASSERT_GE(red, 0);
  ASSERT_TRUE(Surface_SetTarget(0, red, -1));
  Graphics_Clear(0xFF0000FFu, 0, kClearColour, 1.0f);  // red in the low byte
  Surface_ResetTarget();
  const int32_t other = Surface_Create(4, 4, -1, 10);  // r32float
  std::vector<uint8_t> body;
  // The body is a count of 2, then two words per entry: an id and a selector, 0 for a surface id
  // and 1 for a texture id.
  for (uint32_t w : {2u, uint32_t(red), 0u, uint32_t(Surface_GetTexture(other)), 1u})
    tools::DebugClient::PutU32(&body, w);
  CBuffer req(eBuffer_Fixed, 1);
  req.Adopt(body.data(), int32_t(body.size()), false);
  req.usedSize = req.capacity;
  CBuffer out(0, eBuffer_Grow, 1);
  Debug_ReadCommand(DbgCmd_SurfaceData, &out, &req, -1);
  const std::vector<uint8_t> r(out.data, out.data + out.usedSize);
  tools::RecordReader rd(r);
  EXPECT_EQ(rd.U32(), 2u);
  EXPECT_EQ(rd.S32(), Surface_GetTexture(red));
  EXPECT_EQ(rd.S32(), red);
  EXPECT_EQ(rd.U32(), 8u);
  EXPECT_EQ(rd.U32(), 8u);
  // 8 x 8 pixels at 4 bytes each.
  ASSERT_EQ(rd.U32(), 256u);
  const size_t at = rd.at();
  for (size_t p = 0; p < 64; ++p) {
    EXPECT_EQ(r[at + 4 * p], 0xFF);
    EXPECT_EQ(r[at + 4 * p + 1], 0x00);
    EXPECT_EQ(r[at + 4 * p + 2], 0x00);
    EXPECT_EQ(r[at + 4 * p + 3], 0xFF);
    if (::testing::Test::HasFailure()) break;
  }
  // Indexing r did not move rd, so a new reader starts past the pixels.
  tools::RecordReader tail(r, at + 256);
  EXPECT_EQ(tail.S32(), -1) << "r32float is not read";
  EXPECT_EQ(tail.left(), 0u);
  Surface_Free(red);
  Surface_Free(other);
}

}  // namespace
