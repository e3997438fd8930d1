// Buffer <-> surface transfers through the buffer built-ins, offscreen.
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_script.h"
#include "buffer/buffer_table.h"
#include "gfx/surface_buffer.h"
#include "gfx_fixture.h"
#include "vm/errors.h"

namespace gfx_test {
namespace {

RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// The fixture swaps process-wide state: the buffer table, the surface hooks and the runtime error
// handler. Each test therefore starts from an empty table, and TearDown has to put all three back
// before the base fixture goes down.
class SurfaceBufferTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    Buffer_ResetTable();
    Surface_InstallBufferHooks();
    // Runtime errors are appended to the same string that device_test::Errors() returns, so a test
    // can compare the whole message text in one place. The old handler is kept for TearDown.
    previous_ = vm::RuntimeError_SetHandler([](const char* m) { device_test::Errors() += m; });
  }
  void TearDown() override {
    vm::RuntimeError_SetHandler(previous_);
    Buffer_SetSurfaceHooks(BufferSurfaceHooks{});
    Buffer_ResetTable();
    GfxTest::TearDown();
  }
  // Calls a buffer_*_surface* built-in: (buffer, surface, offset).
  static bool Call(void (*fn)(RValue&, void*, void*, int32_t, RValue*), int32_t buffer, int32_t surface,
                   int32_t offset) {
    // The built-ins take script values: a buffer reference first, then surface id and offset as
    // reals. The first slot is made undefined before the reference is stored in it.
    RValue args[3];
    RValue_SetUndefined(&args[0]);
    Buffer_SetReference(&args[0], buffer);
    args[1] = Num(surface);
    args[2] = Num(offset);
    RValue result;
    RValue_SetUndefined(&result);
    fn(result, nullptr, nullptr, 3, args);
    // A result that stays undefined, or is any kind other than bool, counts as false.
    return RValue_GetKind(&result) == VALUE_BOOL && result.val != 0.0;
  }
  // A w x h rgba8 surface cleared to one colour and depth.
  static int32_t Filled(int w, int h, uint32_t colour, float depth) {
    const int32_t s = Surface_Create(w, h, -1, 6);
    // Graphics_Clear works on the bound target, so the surface is pushed before the clear and
    // popped after it to leave the stack as it was.
    EXPECT_TRUE(Surface_SetTarget(0, s, -1));
    Graphics_Clear(colour, 0, kClearColour | kClearDepth, depth);
    EXPECT_TRUE(Surface_ResetTarget());
    return s;
  }
  // Copies with memcpy because the offset need not be a multiple of four; one test reads from byte
  // 10.
  static std::vector<uint32_t> Words(const IBuffer* b, int32_t at, int count) {
    std::vector<uint32_t> w(static_cast<size_t>(count));
    memcpy(w.data(), b->data + at, size_t(count) * 4);
    return w;
  }
  vm::RuntimeErrorHandler previous_ = nullptr;
};

TEST_F(SurfaceBufferTest, GetWritesRowsAtTheOffset) {
  const int32_t s = Filled(4, 2, 0xFF336699, 1);
  const int32_t id = CreateBuffer(8, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(id);
  Call(F_BufferGetSurface, id, s, 10);
  // 4 x 2 pixels of 4 bytes make 32 bytes, so writing from offset 10 ends at 42. The buffer began
  // with 8 bytes and had to grow.
  EXPECT_EQ(b->position, 42);
  EXPECT_EQ(b->usedSize, 42);
  // The byte just before the offset must stay untouched.
  EXPECT_EQ(b->data[9], 0);
  EXPECT_EQ(Words(b, 10, 8), std::vector<uint32_t>(8, 0xFF336699u));

  // A fixed buffer with room for one row only gets that row.
  const int32_t small = CreateBuffer(20, eBuffer_Fixed, 1);
  // A row takes 16 bytes. The second would end at 32, past the capacity of 20, so the position
  // stops at 16 and the last 4 bytes stay zero rather than holding part of a row.
  Call(F_BufferGetSurface, small, s, 0);
  EXPECT_EQ(Buffer_Get(small)->position, 16);
  EXPECT_EQ(Words(Buffer_Get(small), 0, 4), std::vector<uint32_t>(4, 0xFF336699u));
  EXPECT_EQ(Buffer_Get(small)->data[16], 0);
}

TEST_F(SurfaceBufferTest, SetThenGetRoundTrips) {
  const int32_t s = Filled(3, 2, 0, 1);
  // Four leading bytes that the upload has to skip, then 3 x 2 pixels of 4 bytes.
  const int32_t id = CreateBuffer(4 + 24, eBuffer_Fixed, 1);
  IBuffer* b = Buffer_Get(id);
  const uint32_t pixels[6] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF, 0x00000000, 0xFF123456};
  memcpy(b->data + 4, pixels, sizeof pixels);
  Call(F_BufferSetSurface, id, s, 4);
  const test_support::Image image = ReadSurface(s);
  // Index to texel in rows of three: i = 4 is x 1, y 1.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(image.At(i % 3, i / 3), pixels[i]) << i;

  const int32_t out = CreateBuffer(24, eBuffer_Fixed, 1);
  Call(F_BufferGetSurface, out, s, 0);
  EXPECT_EQ(memcmp(Buffer_Get(out)->data, pixels, sizeof pixels), 0);

  // Too short for offset + the surface: nothing changes.
  memset(b->data, 0xAB, size_t(b->capacity));
  // 5 + 24 = 29 bytes are needed and the buffer has 28.
  Call(F_BufferSetSurface, id, s, 5);
  Call(F_BufferSetSurface, id, s, -1);
  EXPECT_EQ(ReadSurface(s).At(0, 0), pixels[0]);
}

TEST_F(SurfaceBufferTest, DepthAsFloatsClampedOnUpload) {
  const int32_t s = Filled(3, 2, 0, 0.25f);
  const int32_t id = CreateBuffer(1, eBuffer_Grow, 1);
  IBuffer* b = Buffer_Get(id);
  EXPECT_TRUE(Call(F_BufferGetSurfaceDepth, id, s, 0));
  // Depth travels as one 4-byte float per pixel: 6 x 4 = 24.
  ASSERT_EQ(b->position, 24);
  float depths[6];
  memcpy(depths, b->data, sizeof depths);
  for (float d : depths) EXPECT_NEAR(d, 0.25f, 1e-6f);

  const float up[6] = {-1.0f, 0.0f, 0.5f, 1.0f, 7.0f, 0.75f};
  memcpy(b->data, up, sizeof up);
  EXPECT_TRUE(Call(F_BufferSetSurfaceDepth, id, s, 0));
  // Reading back to offset 24 keeps the result apart from the uploaded floats at 0, so the input
  // cannot pass for the answer.
  EXPECT_TRUE(Call(F_BufferGetSurfaceDepth, id, s, 24));
  memcpy(depths, b->data + 24, sizeof depths);
  const float expected[6] = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.75f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(depths[i], expected[i], 1e-6f) << i;
  // Only 8 bytes remain there, where 24 are needed.
  EXPECT_FALSE(Call(F_BufferSetSurfaceDepth, id, s, b->capacity - 8)) << "past the end";

  // The switch is global and takes effect when a surface is created, so it is turned off around
  // this one creation and straight back on.
  Surface_SetDepthEnabled(false);
  const int32_t flat = Surface_Create(3, 2, -1, 6);
  Surface_SetDepthEnabled(true);
  EXPECT_FALSE(Call(F_BufferGetSurfaceDepth, id, flat, 0)) << "no depth texture";
  EXPECT_FALSE(Call(F_BufferSetSurfaceDepth, id, flat, 0));
}

TEST_F(SurfaceBufferTest, MissingSurfaceIsReported) {
  const int32_t id = CreateBuffer(16, eBuffer_Grow, 1);
  Call(F_BufferGetSurface, id, 777, 0);
  EXPECT_EQ(device_test::Errors(), "surface does not exist 777");
  // The failed call must not move the write position.
  EXPECT_EQ(Buffer_Get(id)->position, 0);
}

}  // namespace
}  // namespace gfx_test
