// An offscreen device with the overlay installed over a W x H screen target, a fresh overlay and
// input state for every test, and a capture of every flushed batch.
#pragma once

#include <imgui.h>

#include <vector>

#include "debug/overlay/overlay.h"
#include "debug/overlay/overlay_backend.h"
#include "debug/overlay/overlay_window.h"
#include "profile/overlay_timing.h"
#include "debug/views/debug_views.h"
#include "gfx/draw/draw_fixture.h"
#include "input/input_state.h"

namespace overlay_test {

// Batches of another format leave `vertices` empty but still record `count`, so tests can detect
// that something was drawn whatever its format.
struct Flushed {
  GRTexture* texture;
  std::vector<VertexTextured> vertices;  // format 24 batches only
  int count;
};
// The capture callback is a lambda without captures, so it can reach the batches only through this
// static. It outlives each test, which is why SetUp clears it.
inline std::vector<Flushed>& Captured() {
  static std::vector<Flushed> batches;
  return batches;
}

class OverlayTest : public draw_test::DrawTest {
 protected:
  static constexpr int kW = 320, kH = 200;

  void SetUp() override {
    DrawTest::SetUp();
    DebugOverlay_Reset();
    DebugOverlay_Settings() = DebugOverlaySettings{};
    DebugOverlay_Timings().frameOpen = false;
    DebugOverlay_GameInfo() = OverlayGameInfo{};
    DebugOverlay_Install();
    DebugViews_Install();
    IO_State().inMouse = IncomingMouse{};
    std::memset(IO_State().inKeys.down, 0, sizeof IO_State().inKeys.down);
    GraphicsDeviceGlobals& g = Graphics_Device();
    g.screenWidth = kW;
    g.screenHeight = kH;
    target_ = Target(kW, kH);
    Graphics_SetScissor(0, 0, kW, kH);
    // Clearing comes after the device and overlay setup, so tests see only batches flushed from
    // here on.
    Captured().clear();
    Graphics_SetBatchCapture([](int, GRTexture* t, uint32_t format, const void* v, int n) {
      Flushed f{t, {}, n};
      if (format == kFormatTextured) {
        const auto* p = static_cast<const VertexTextured*>(v);
        // The vertices are copied, so a test can read them long after the flush; `n` counts
        // vertices, not bytes.
        f.vertices.assign(p, p + n);
      }
      Captured().push_back(std::move(f));
    });
  }
  void TearDown() override {
    // The capture goes first, so flushes during the rest of the teardown are not recorded.
    Graphics_SetBatchCapture(nullptr);
    DebugView_DeleteAll();
    DebugOverlay_Reset();
    DebugOverlay_SetFrameHooks({});
    DebugOverlay_SetDebugViewHooks({});
    DebugOverlay_Settings() = DebugOverlaySettings{};
    DebugOverlay_Timings().frameOpen = false;
    DrawTest::TearDown();
  }

  // One overlay frame as the renderer brackets it.
  static void Frame() {
    DebugOverlay_Init();
    DebugOverlay_Draw();
  }
  // Replaces the whole mask: a window left out of `windows` is closed by the next call.
  static void Show(uint32_t windows) { DebugOverlay_Settings().flags = kOverlayShown | windows; }
  // Yields null when no window has that name. The window list is filled by the first frame, so run
  // Frame() before looking one up.
  static DebugOverlayWindow* Window(const char* name) {
    for (DebugOverlayWindow* w = DebugOverlay_Windows(); w; w = w->next)
      if (w->name == name) return w;
    return nullptr;
  }

  GRTexture* target_ = nullptr;
};

}  // namespace overlay_test
