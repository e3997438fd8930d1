// The device fixture with the render state manager connected and at its defaults.
#pragma once

#include "gfx/device/device_fixture.h"
#include "gfx/device/vertex_format.h"
#include "gfx/render_state.h"

namespace draw_test {

class DrawTest : public device_test::DeviceTest {
 protected:
  void SetUp() override {
    device_test::DeviceTest::SetUp();
    RenderStateManager::Install();
    RenderStateManager::ResetToDefaults();
    RenderStateManager::Flush();
    // Staging memory grown up front: a batch that outgrows it is drawn early (and counted).
    memset(Graphics_AllocVertices(1, nullptr, kFormatNormal, 4096), 0, 4096 * 36);
    Graphics_EndBatchFrame();
    stats_ = Graphics_BatchStats();
    device_test::Output().clear();
  }
  // A 4 x 4 texture page; its creation's own drawing is not counted.
  GRTexture* Page() {
    GRTexture* t = Graphics_CreateTexture(4, 4, 1, 0, 6);
    Graphics_SetTexture(0, t, false);
    Graphics_FlushBatch();
    stats_ = Graphics_BatchStats();
    return t;
  }
  // Batches drawn since SetUp.
  uint64_t Draws() const { return Graphics_BatchStats().batches - stats_.batches; }
  uint64_t Vertices() const { return Graphics_BatchStats().verticesThisFrame; }

  static void Sprite(GRTexture* texture) {
    auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(4, texture, kFormatTextured, 6));
    for (int k = 0; k < 6; ++k) v[k] = {0, 0, 0xFFFFFFFF, float(k & 1), float(k >> 1), 0.5f};
  }
  static void Points(int primitive, int n, uint32_t format = kFormatColour) {
    auto* v = static_cast<uint8_t*>(Graphics_AllocVertices(primitive, nullptr, format, n));
    memset(v, 0, size_t(n) * VertexFormat_StrideOf(format));
  }
  static size_t VertexFormat_StrideOf(uint32_t format) {
    if (!(format & kVertexFormatIdBit)) return format;
    const VertexFormat* f = VertexFormat_Find(format);
    return f ? f->stride : 1;
  }

  BatchStats stats_;
};

}  // namespace draw_test
