// Line plots and colormaps over ImGui's draw lists.
#include "debug/overlay/overlay_plot.h"

#include <imgui.h>

#include <cstring>
#include <string>

namespace {

// Maps data values to pixels and draws them as clipped polylines with a legend, taking colours
// from the series or from a stack of pushed colour lists. A colormap's index is its position in
// g_Colormaps, where entries are only appended, so an index stays valid once given out.
// OverlayPlot_Lines asks OverlayPlot_ColormapColour for a colour only when a series brings none,
// so a map has to be pushed before that call.
struct Colormap {
  std::string name;
  std::vector<uint32_t> colours;
};
// Process-wide: the built-in colour maps are added once. The push stack is per frame scratch.
std::vector<Colormap> g_Colormaps;
std::vector<int32_t> g_Pushed;

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Linear and unclamped: 15 in 10 to 20, mapped onto 100 to 300, gives 200, while 25 gives 400 and
// is left to the clip rectangle. An empty range gives a.
float Map(double v, double lo, double hi, float a, float b) {
  const double span = hi - lo;
  if (!(span > 0)) return a;
  return a + float((v - lo) / span) * (b - a);
}

}  // namespace

int32_t OverlayPlot_AddColormap(const char* name, const std::vector<uint32_t>& colours) {
  g_Colormaps.push_back({name ? name : "", colours});
  return int32_t(g_Colormaps.size()) - 1;
}

int32_t OverlayPlot_FindColormap(const char* name) {
  for (size_t i = 0; i < g_Colormaps.size(); ++i)
    if (name && g_Colormaps[i].name == name) return int32_t(i);
  return -1;
}

void OverlayPlot_PushColormap(int32_t index) { g_Pushed.push_back(index); }
void OverlayPlot_PopColormap() {
  if (!g_Pushed.empty()) g_Pushed.pop_back();
}

uint32_t OverlayPlot_ColormapColour(int32_t k) {
  if (g_Pushed.empty()) return kWhite;
  const int32_t i = g_Pushed.back();
  if (i < 0 || size_t(i) >= g_Colormaps.size() || g_Colormaps[size_t(i)].colours.empty()) return kWhite;
  const std::vector<uint32_t>& c = g_Colormaps[size_t(i)].colours;
  // Negative k counts as 0 and large k wraps: with three colours, k = 4 picks entry 1.
  return c[size_t(k < 0 ? 0 : k) % c.size()];
}

int32_t OverlayPlot_Lines(const char* id, const OverlayPlotFrame& f, const OverlayPlotSeries* series, int32_t n) {
  const float width = f.width > 0 ? f.width : ImGui::GetContentRegionAvail().x;
  // InvisibleButton asserts on a zero size, hence at least one pixel each way.
  const ImVec2 size(width > 1 ? width : 1, f.height > 1 ? f.height : 1);
  ImGui::InvisibleButton(id, size);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, f.frameColour);
  const float pad = 6.0f;
  const ImVec2 pa(a.x + pad, a.y + pad), pb(b.x - pad, b.y - pad);
  dl->AddRectFilled(pa, pb, f.plotColour);
  dl->PushClipRect(pa, pb, true);
  int32_t drawn = 0, fromMap = 0;
  std::vector<ImVec2> points;
  std::vector<uint32_t> colours(size_t(n > 0 ? n : 0));
  for (int32_t s = 0; s < n; ++s) {
    const OverlayPlotSeries& one = series[s];
    // Chosen before the skip below because the legend also needs colours for series without data.
    // Only series lacking their own colour advance fromMap.
    colours[size_t(s)] = one.colour ? one.colour : OverlayPlot_ColormapColour(fromMap++);
    if (!one.xs || !one.ys || one.count <= 0) continue;
    points.clear();
    for (int32_t k = 0; k < one.count; ++k) {
      // Starts at the oldest point and wraps: count 4 with offset 3 reads 3, 0, 1, 2.
      const int32_t i = (one.offset + k) % one.count;
      // The y bounds are passed bottom first, since screen y grows downwards.
      points.emplace_back(Map(one.xs[i], f.xMin, f.xMax, pa.x, pb.x), Map(one.ys[i], f.yMin, f.yMax, pb.y, pa.y));
    }
    dl->AddPolyline(points.data(), int(points.size()), colours[size_t(s)], 0, 1.0f);
    ++drawn;
  }
  dl->PopClipRect();
  if (f.legend && n > 0) {
    // One line from the right edge leftwards, last series rightmost.
    const float box = ImGui::GetTextLineHeight() * 0.6f, gap = 8.0f;
    float x = pb.x - gap;
    const float y = pa.y + 2.0f;
    for (int32_t s = n - 1; s >= 0; --s) {
      const char* name = series[s].name ? series[s].name : "";
      const float tw = ImGui::CalcTextSize(name).x;
      // x moves left past the text, the box and the gap in turn, so names of different widths do
      // not overlap.
      x -= tw;
      dl->AddText(ImVec2(x, y), kWhite, name);
      x -= box + 4.0f;
      dl->AddRectFilled(ImVec2(x, y + 3.0f), ImVec2(x + box, y + 3.0f + box), colours[size_t(s)]);
      x -= gap;
    }
  }
  return drawn;
}
