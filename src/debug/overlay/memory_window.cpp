// The Memory window: heap figures and the collector's work, with their recent histories.
#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "debug/link/debug_link.h"
#include "debug/overlay/overlay_plot.h"
#include "debug/overlay/system_windows.h"
#include "profile/overlay_timing.h"
#include "value/gc.h"

namespace {

// Samples heap and collector figures once per draw, keeps them in paired histories and shows them
// as text rows and two-line graphs. Draw calls Advance before anything else, so the rows and both
// graphs show figures taken in the same draw, and sampling goes on while the window is collapsed.
// Push trims a pair of histories together, and Graph hands them to OverlayPlot_Lines over the x
// range from XMin to XMax. That range depends on frameCounter, which moves on only at the end of
// Draw.
constexpr double kMegabyte = 1.0 / 1048576.0;

// Trimming happens before the append, so a history settles at room - 1 entries: with room 4, a
// fourth value drops the oldest and leaves three. Both vectors lose their front together, which
// keeps equal indices on the same sample.
template <typename A, typename B>
void Push(std::vector<A>& first, std::vector<B>& partner, A a, B b, int32_t room) {
  if (int32_t(first.size()) >= room - 1) {
    first.erase(first.begin());
    if (!partner.empty()) partner.erase(partner.begin());
  }
  first.push_back(a);
  partner.push_back(b);
}

// Two history lines over x0, x0 + 1, ... with the y range fitted to the values.
template <typename T>
void Graph(const char* id, double x0, double x1, const char* nameA, const std::vector<T>& a, const char* nameB,
           const std::vector<T>& b) {
  std::vector<float> xs(std::max(a.size(), b.size())), ya(a.begin(), a.end()), yb(b.begin(), b.end());
  for (size_t i = 0; i < xs.size(); ++i) xs[i] = float(x0 + double(i));
  // The 0 to 1 range survives only when both histories are empty; otherwise the first value
  // replaces both limits, so data far from zero is not squeezed by it.
  double lo = 0.0, hi = 1.0;
  bool any = false;
  for (const std::vector<float>* v : {&ya, &yb})
    for (float y : *v) {
      if (!any) lo = hi = y;
      lo = std::min(lo, double(y));
      hi = std::max(hi, double(y));
      any = true;
    }
  // A flat history would give a range of no height. Values that are all 5 get the range 5 to 6 and
  // run along the bottom edge.
  if (!(hi > lo)) hi = lo + 1.0;
  OverlayPlotFrame frame;
  frame.height = 200.0f;
  frame.xMin = x0;
  frame.xMax = x1;
  frame.yMin = lo;
  frame.yMax = hi;
  OverlayPlotSeries series[2];
  series[0].name = nameA;
  // The series only borrow these pointers, so the local vectors must outlive the OverlayPlot_Lines
  // call.
  series[0].xs = xs.data();
  series[0].ys = ya.data();
  series[0].count = int32_t(ya.size());
  series[0].colour = 0xFF40C0FFu;
  series[1].name = nameB;
  series[1].xs = xs.data();
  series[1].ys = yb.data();
  series[1].count = int32_t(yb.size());
  series[1].colour = 0xFF60FF60u;
  OverlayPlot_Lines(id, frame, series, 2);
}

// Fills two cells and steps past both, so the next call starts a new line. This relies on the
// caller having set two columns.
void Row(const char* label, const char* value) {
  ImGui::TextUnformatted(label);
  ImGui::NextColumn();
  ImGui::TextUnformatted(value);
  ImGui::NextColumn();
}

}  // namespace

// For example, 1572864 gives "1572864 (0x00180000) bytes 1.50MB".
std::string MemoryWindow_FormatBytes(uint64_t bytes) {
  char text[96];
  std::snprintf(text, sizeof text, "%lld (0x%08llx) bytes %.2fMB", static_cast<long long>(bytes),
                static_cast<unsigned long long>(bytes), double(bytes) * kMegabyte);
  return text;
}

MemoryWindow::MemoryWindow() : DebugOverlayWindow("Memory", kOverlayWindowMemory) {
  allocated.reserve(kRoom);
  freeBytes.reserve(kRoom);
  touched.reserve(kRoom);
  collected.reserve(kRoom);
}

void MemoryWindow::Advance() {
  uint64_t used = 0, free = 0, peak = 0;
  Debug_GetMemoryStats(&used, &free, &peak);
  lastAllocated = used;
  lastFree = free;
  Push(allocated, freeBytes, double(used) * kMegabyte, double(free) * kMegabyte, kRoom);
  // GC_GetStats leaves the per-generation figures 0 while no collection has been made.
  lastStats = GC_GetStats();
  Push(touched, collected, int32_t(lastStats.objectsTouched), int32_t(lastStats.objectsCollected), kRoom);
}

// The left edge stays at 0 until frameCounter passes kRoom, then moves one unit per draw; the
// width is always kRoom.
double MemoryWindow::XMin() const { return double(std::max(0, frameCounter - kRoom)); }
double MemoryWindow::XMax() const { return XMin() + kRoom; }

void MemoryWindow::Draw() {
  Advance();
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
  ImGui::Begin("Memory", &open);
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::Columns(1);
    if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::Columns(2);
      Row("Allocated memory", MemoryWindow_FormatBytes(lastAllocated).c_str());
      Row("Free memory", MemoryWindow_FormatBytes(lastFree).c_str());
      // Back to one column, so that the graph gets the full content width.
      ImGui::Columns(1);
      Graph("Memory Graph", XMin(), XMax(), "alloc", allocated, "free", freeBytes);
    }
    if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
      if (ImGui::Button("Force Collection")) GC_RequestCollect();
      ImGui::SameLine();
      if (ImGui::Button("Toggle GC")) GC_Enable(!GC_IsEnabled());
      // These figures were taken at the top of Draw, so a collection forced by the button above
      // can show here from the next draw at the earliest.
      const GCStats& s = lastStats;
      char value[64];
      ImGui::Columns(2);
      Row("GC Enabled", GC_IsEnabled() ? "true" : "false");
      std::snprintf(value, sizeof value, "%d", int(s.objectsTouched));
      Row("Objects Touched", value);
      std::snprintf(value, sizeof value, "%d", int(s.objectsCollected));
      Row("Objects Collected", value);
      std::snprintf(value, sizeof value, "%lld", static_cast<long long>(s.traversalTime));
      Row("Traversal Time", value);
      std::snprintf(value, sizeof value, "%d", int(s.collectionTime));
      Row("Collection Time", value);
      std::snprintf(value, sizeof value, "%d", int(s.gcFrame));
      Row("GC Frame", value);
      std::snprintf(value, sizeof value, "%d", int(s.generationCollected));
      Row("Generation Collected", value);
      for (int32_t g = 0; g < kGCGenerationCount; ++g) {
        char label[32];
        std::snprintf(label, sizeof label, "Generation %d", int(g));
        std::snprintf(value, sizeof value, "%d", int(s.objectsInGeneration[g]));
        Row(label, value);
      }
      ImGui::Columns(1);
      std::vector<float> t(touched.begin(), touched.end()), c(collected.begin(), collected.end());
      Graph("GC graph", XMin(), XMax(), "touched", t, "collected", c);
    }
  }
  StoreCollapsedState();
  // ImGui needs End for every Begin, collapsed or not, so it stays outside the branch.
  ImGui::End();
  ++frameCounter;
}
