// The draw fixture with the texture table, surfaces, groups and loader reset around each test, and
// every flushed batch captured as written.
#pragma once

#include <cstring>
#include <vector>

#include "gfx/draw/draw_fixture.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/primitives.h"
#include "gfx/surface.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_loader.h"
#include "gfx/texture_table.h"

namespace gfx_test {

struct Captured {
  int primitive;
  GRTexture* texture;
  uint32_t format;
  std::vector<uint8_t> bytes;
  int count;
  template <typename T>
  const T* As() const {
    return reinterpret_cast<const T*>(bytes.data());
  }
};

inline std::vector<Captured>& Batches() {
  static std::vector<Captured> batches;
  return batches;
}

class GfxTest : public draw_test::DrawTest {
 protected:
  void SetUp() override {
    draw_test::DrawTest::SetUp();
    Graphics_ResetTextureTable();
    Graphics_ApplyViewport(0, 0, 8, 8);
    Draw_Settings() = DrawSettings();
    Primitive_ResetCirclePrecision();
    Graphics_SetCornerIdEnabled(false);
    TextureLoader_SetAsync(true);
    Batches().clear();
    Graphics_SetBatchCapture([](int primitive, GRTexture* texture, uint32_t format, const void* v, int count) {
      const size_t stride = format & kVertexFormatIdBit ? 1 : format;
      const auto* p = static_cast<const uint8_t*>(v);
      Batches().push_back({primitive, texture, format, std::vector<uint8_t>(p, p + stride * size_t(count)), count});
    });
  }
  void TearDown() override {
    Graphics_FlushBatch();
    Graphics_SetBatchCapture(nullptr);
    TextureLoader_Shutdown();
    TextureGroups_Clear();
    EmbeddedImages_Clear();
    TexturePageEntry_ForgetAll();
    Texture_FreeAll();
    draw_test::DrawTest::TearDown();
  }
  // Flushes and answers the batches drawn since the last call.
  static std::vector<Captured> Take() {
    Graphics_FlushBatch();
    std::vector<Captured> out;
    out.swap(Batches());
    return out;
  }
  // A resident w x h texture of one colour (R in the low byte).
  static int32_t Solid(int w, int h, uint32_t rgba = 0xFFFFFFFF) {
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), rgba);
    return Texture_CreateFromBuffer(w, h, reinterpret_cast<const uint8_t*>(pixels.data()),
                                    uint32_t(pixels.size() * 4), 6);
  }
  // The pixels of a surface.
  static test_support::Image ReadSurface(int32_t id) { return Read(Texture_GetDevice(Surface_GetTexture(id))); }
};

}  // namespace gfx_test
