// The Audio window: the main mix's debug signal, one line per channel, and the mixing sources
// coloured by state. It only reads; every call goes through the audio front end's guard.
#include <imgui.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "debug/overlay/overlay_plot.h"
#include "debug/overlay/system_windows.h"
#include "profile/overlay_timing.h"

namespace {

// Scratch filled for each frame the window shows; holds no game state.
AudioDebugSignal g_Signal;

// Alpha is fixed at 1, so a colour packed here is never 0, which leaves 0 free to mean "no
// colour".
uint32_t Colour(float r, float g, float b) { return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, 1.0f)); }

}  // namespace

AudioDebugSignal& AudioWindow_Signal() { return g_Signal; }

// Samples are interleaved by channel: with 2 channels, channel 1 and index 3 read element 1 + 2 *
// 3 = 7. The caller sets samples, channel and channels first and keeps index below frames. Each
// read may also widen the stored minimum and maximum, never narrow them.
double AudioWindow_Sample(int32_t index, AudioDebugSignal* s) {
  const double y = double(s->samples[s->channel + s->channels * index]);
  if (y < s->minimum) s->minimum = y;
  if (y > s->maximum) s->maximum = y;
  return y;
}

uint32_t AudioWindow_StateColour(int32_t state) {
  switch (state) {
    case 1: return Colour(1, 0, 1);
    case 2: return Colour(1, 1, 1);
    case 3: return Colour(1, 1, 0);
    case 4: return Colour(0, 1, 1);
    case 5: return Colour(1, 0, 0);
    // Not a colour but a mark: Draw leaves out a source whose state is outside 1 to 5.
    default: return 0;
  }
}

AudioWindow::AudioWindow() : DebugOverlayWindow("Audio", kOverlayWindowAudio) {}

// Plots the mix, then lists the sources, and keeps what it showed in lines and rows. The scratch
// signal carries its frame count and value range from one draw to the next.
void AudioWindow::Draw() {
  ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(520, 400), ImGuiCond_Once);
  ImGui::Begin("Audio", &open);
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::BeginChild("##Audio", ImVec2(0, 0), false);
    if (ImGui::CollapsingHeader("Main Mix", ImGuiTreeNodeFlags_DefaultOpen)) {
      AudioDebugSignal& s = g_Signal;
      OverlayPlotFrame frame;
      frame.height = 200.0f;
      frame.xMin = 0.0;
      // The axis limits are read before the new signal is fetched, so they come from earlier
      // draws.
      frame.xMax = double(s.frames);
      frame.yMin = s.minimum;
      frame.yMax = s.maximum;
      xMax = frame.xMax;
      // The sample pointer is used only between this call and the release below, then cleared.
      // With no data, frames and channels become 0 and the plot gets no series.
      const RKALDebugSignal signal = Audio_EngineAcquireDebugSignal();
      s.samples = signal.data;
      s.frames = signal.data ? int32_t(signal.frames) : 0;
      s.channels = signal.data ? int32_t(signal.channels) : 0;
      // Sized in full before the loop, because each series keeps a raw pointer into its channel's
      // vector and into xs.
      std::vector<std::vector<float>> ys(size_t(s.channels));
      std::vector<float> xs(size_t(s.frames));
      for (int32_t f = 0; f < s.frames; ++f) xs[size_t(f)] = float(f);
      std::vector<OverlayPlotSeries> series(size_t(s.channels));
      lines.clear();
      for (int32_t c = 0; c < s.channels; ++c) {
        s.channel = c;
        std::vector<float>& y = ys[size_t(c)];
        y.resize(size_t(s.frames));
        for (int32_t f = 0; f < s.frames; ++f) y[size_t(f)] = float(AudioWindow_Sample(f, &s));
        char name[16];
        std::snprintf(name, sizeof name, "ch%d", int(c));
        lines.push_back(name);
        OverlayPlotSeries& one = series[size_t(c)];
        one.xs = xs.data();
        one.ys = y.data();
        one.count = s.frames;
        one.colour = 0;
      }
      // Names are attached only once lines is complete: adding a string can move the earlier ones
      // and leave their c_str pointers dangling.
      for (int32_t c = 0; c < s.channels; ++c) series[size_t(c)].name = lines[size_t(c)].c_str();
      OverlayPlot_Lines("##MainMix", frame, series.data(), int32_t(series.size()));
      Audio_EngineReleaseDebugSignal();
      s.samples = nullptr;
    }
    // Cleared outside the table block, so rows is empty, not stale, when the table is not drawn.
    rows.clear();
    if (ImGui::BeginTable("Sources", 8, 0)) {
      const struct {
        const char* name;
        float width;
      } columns[] = {{"source", 45}, {"buffer", 45}, {"syncSource", 70}, {"numQueued", 65},
                     {"gain", 40},   {"name", 100},  {"pos", 80}};
      for (const auto& c : columns) ImGui::TableSetupColumn(c.name, ImGuiTableColumnFlags_WidthFixed, c.width);
      ImGui::TableHeadersRow();
      for (const RKALSourceDebugInfo& info : Audio_EngineGetDebugInfo()) {
        const uint32_t colour = AudioWindow_StateColour(int32_t(info.state));
        if (colour == 0) continue;
        Row row;
        row.colour = colour;
        char text[64];
        // Formats into the shared 64-byte buffer, cutting longer text, and copies the result into
        // the row.
        auto cell = [&](int i, const char* format, auto v) {
          std::snprintf(text, sizeof text, format, v);
          row.cells[i] = text;
        };
        cell(0, "%d", int(info.source));
        cell(1, "%d", int(info.buffer));
        cell(2, "%d", int(info.syncSource));
        cell(3, "%d", int(info.numQueued));
        cell(4, "%d", int(info.gain));
        cell(5, "%-10s", info.name ? info.name : "none");
        cell(6, "%08x", unsigned(info.pos));
        ImGui::TableNextRow();
        const ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
        for (int i = 0; i < 7; ++i) {
          ImGui::TableSetColumnIndex(i);
          ImGui::TextColored(c, "%s", row.cells[i].c_str());
        }
        // The eighth column has no heading and is entered but left empty; the seven cells fill
        // columns 0 to 6.
        ImGui::TableSetColumnIndex(7);
        rows.push_back(std::move(row));
      }
      ImGui::EndTable();
    }
    ImGui::EndChild();
  }
  StoreCollapsedState();
  // ImGui needs End for each Begin, even when the window is collapsed, so it stays outside the
  // test.
  ImGui::End();
}
