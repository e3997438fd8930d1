// The window base and the FPS window.
#include "debug/overlay/overlay_window.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "debug/overlay/overlay_internal.h"
#include "debug/overlay/overlay_plot.h"
#include "profile/overlay_timing.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"

namespace {
// Ties each window's open and collapsed state to a bit in the shared settings, and turns block
// timings into the FPS window's title-bar timeline and scrolling graph. FPSWindow::Draw first
// calls Advance, which adds one point per block to the ring buffers, then hands those buffers to
// the plot by pointer. Buffer 0 holds the time of block 0, and the later ones hold running sums
// over the blocks from 1 on.
constexpr uint32_t kNotShownBit = ~kOverlayShown;
}  // namespace

// The shown flag shares the settings word with the window bits, so it is masked out: closing a
// window can't hide the whole overlay. A bit of 0 leaves `open` to the object alone.
DebugOverlayWindow::DebugOverlayWindow(const char* name, uint32_t bit)
    : name(name ? name : ""), windowBit(bit & kNotShownBit) {}

void DebugOverlayWindow::LoadOpenState() {
  if (windowBit) open = (windowBit & DebugOverlay_Settings().flags & kNotShownBit) != 0;
}

// The collapsed state is forced every frame, so a user's click lasts only because
// StoreCollapsedState copies it into the mask.
void DebugOverlayWindow::PrepareNextWindow() {
  const DebugOverlaySettings& s = DebugOverlay_Settings();
  ImGui::SetNextWindowCollapsed((windowBit & s.collapsedMask & kNotShownBit) != 0, ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(s.alpha);
}

void DebugOverlayWindow::StoreCollapsedState() {
  uint32_t& mask = DebugOverlay_Settings().collapsedMask;
  if (ImGui::IsWindowCollapsed()) mask |= windowBit;
  else mask &= ~windowBit;
}

void DebugOverlayWindow::StoreOpenState() {
  if (!windowBit) return;
  uint32_t& flags = DebugOverlay_Settings().flags;
  if (open) flags |= windowBit;
  else flags &= ~windowBit;
}

// A size below 1 becomes 1, which keeps the modulo in AddPoint valid.
ScrollingBuffer::ScrollingBuffer(int32_t max) : maxSize(max > 0 ? max : 1) {
  xs.reserve(size_t(maxSize));
  ys.reserve(size_t(maxSize));
}

// Once full, `offset` is the oldest point: with room for 3, the fourth point replaces index 0 and
// reading starts at 1.
void ScrollingBuffer::AddPoint(float x, float y) {
  if (int32_t(xs.size()) < maxSize) {
    xs.push_back(x);
    ys.push_back(y);
    return;
  }
  xs[size_t(offset)] = x;
  ys[size_t(offset)] = y;
  offset = (offset + 1) % maxSize;
}

FPSWindow::FPSWindow() : DebugOverlayWindow("FPS", kOverlayWindowFPS) {}

bool FPSWindow::Advance(float delta) {
  if (skip > 0) {
    --skip;
    return false;
  }
  const DebugOverlayTimings& tm = DebugOverlay_Timings();
  const int32_t n = tm.count;
  // A changed block count drops the history, as old points would belong to other blocks; the
  // running time and yMax carry on.
  if (!haveBuffers || n != blockCount) {
    buffers.assign(size_t(n), ScrollingBuffer(2000));
    blockCount = n;
    haveBuffers = true;
    if (colormap < 0) {
      std::vector<uint32_t> colours;
      for (int32_t i = 0; i < n; ++i)
        colours.push_back(i == 0 || i == n - 1 ? 0xFFFFFFFFu : tm.blocks[i].colour);
      colormap = OverlayPlot_AddColormap("FPS", colours);
    }
  }
  t += delta;
  auto seconds = [&](int32_t i) { return double(tm.blocks[i].end - tm.blocks[i].start) / 1000000.0; };
  if (n > 0) buffers[0].AddPoint(t, float(seconds(0)));
  double sum = 0.0;
  // Blocks of 2, 3 and 5 ms give points at 0.002, 0.005 and 0.010, so the gap between two curves
  // is one block's time.
  for (int32_t i = 1; i < n; ++i) {
    sum += seconds(i);
    buffers[size_t(i)].AddPoint(t, float(sum));
  }
  // Small totals set the scale to the next power of ten; it never shrinks.
  if (n >= 2 && sum > 0.0 && sum < 1.0 / 30.0) {
    // A sum of 0.004 has a logarithm of about -2.4, rounded up to -2, so the scale becomes 0.01.
    // The test for a positive sum keeps zero out of log10.
    const double y = std::pow(10.0, std::ceil(std::log10(sum)));
    if (y > yMax) yMax = y;
  }
  return true;
}

void FPSWindow::Draw() {
  // Returning before Begin leaves no End owed.
  if (!Advance(ImGui::GetIO().DeltaTime)) return;
  const DebugOverlayTimings& tm = DebugOverlay_Timings();
  const int32_t n = tm.count;
  const BatchStats& stats = Graphics_BatchStats();
  const float backBufferWidth = float(Graphics_Device().screenWidth);
  // Divided by the scale because ImGui's units are magnified: 1920 pixels at scale 2 give 768. A
  // height of 0 fits the content.
  ImGui::SetNextWindowSize(ImVec2(backBufferWidth * 0.8f / DebugOverlay_Settings().scale, 0.0f),
                           ImGuiCond_FirstUseEver);
  char title[256];
  // ImGui builds the window's ID from the part after ###, so the changing figures don't make a new
  // window each frame.
  std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", int(stats.textureSwaps),
                int(stats.batches), int(DebugOverlay_CurrentFrameRate()), name.c_str());
  ImGui::Begin(title, &open);

  // The timeline in the title bar, under a clip of the whole window rectangle.
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Passing false replaces the current clip instead of intersecting with it; the content clip
  // would cut off the title bar.
  dl->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  const int tw = int(std::ceil(ImGui::CalcTextSize(title, nullptr, false).x));
  // Rounds up to a multiple of 75 beyond the text, so small changes in title width don't shift the
  // timeline: 200 gives 225, and 225 gives 300.
  const int r = ((tw + 75) / 75) * 75;
  const float left = float(int(pos.x + float(r)));
  const int wb = int(size.x - 75.0f - float(r));
  const float top = pos.y + ImGui::GetStyle().FramePadding.y;
  const float bottom = top + float(int(ImGui::GetTextLineHeight()));
  const float d = tm.fullScale > 0 ? tm.fullScale : 1.0f;
  if (wb > 0) {
    for (int32_t i = 1; i < n; ++i) {
      // With a full scale of 20000 and 600 pixels, a block from 5000 to 10000 after the frame
      // start covers 150 to 300.
      const float x1 = left + float(double(tm.blocks[i].start - tm.frameStart) / d) * float(wb);
      const float x2 = left + float(double(tm.blocks[i].end - tm.frameStart) / d) * float(wb);
      dl->AddRectFilled(ImVec2(x1, top), ImVec2(x2, bottom), tm.blocks[i].colour);
    }
    const int q = wb / 4;
    for (int k = 0; k <= 4; ++k)
      dl->AddLine(ImVec2(left + float(k * q), top), ImVec2(left + float(k * q), bottom), 0xFFFFFFFFu, 1.0f);
  }
  dl->PopClipRect();

  if (!ImGui::IsWindowCollapsed()) {
    ImGui::BeginGroup();
    ImGui::Checkbox("Stacked", &stacked);
    ImGui::SameLine();
    ImGui::TextUnformatted("       ");
    ImGui::SameLine();
    ImGui::SliderFloat("History", &history, 1.0f, 30.0f, "%.1f s");
    ImGui::EndGroup();
    const float alpha = DebugOverlay_Settings().alpha;
    const uint32_t back = ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, alpha));
    OverlayPlotFrame frame;
    frame.height = 200.0f;
    frame.xMin = double(t - history);
    frame.xMax = double(t);
    frame.yMin = 0.0;
    frame.yMax = yMax;
    frame.frameColour = back;
    frame.plotColour = back;
    std::vector<OverlayPlotSeries> series;
    auto add = [&](int32_t i, const char* label, uint32_t colour) {
      // The series points into the ring itself, which stays unchanged until the next Advance;
      // `offset` tells the plot where the oldest point is.
      const ScrollingBuffer& b = buffers[size_t(i)];
      OverlayPlotSeries s;
      s.name = label;
      s.xs = b.xs.data();
      s.ys = b.ys.data();
      s.count = int32_t(b.xs.size());
      s.offset = b.offset;
      s.colour = colour;
      series.push_back(s);
    };
    if (stacked) {
      OverlayPlot_PushColormap(colormap);
      for (int32_t i = 1; i < n; ++i) add(i, tm.blocks[i].name ? tm.blocks[i].name : "", 0);
      for (int32_t k = 0; k < int32_t(series.size()); ++k) series[size_t(k)].colour = OverlayPlot_ColormapColour(k);
      OverlayPlot_PopColormap();
    }
    if (n > 0) add(0, "FrameTime", 0xFFFFFFFFu);
    OverlayPlot_Lines("##Scrolling", frame, series.data(), int32_t(series.size()));
  }
  // Reads ImGui's current window, so it has to come before End.
  StoreCollapsedState();
  ImGui::End();
}
