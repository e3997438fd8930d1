// A small line plot for the overlay windows (1.86 has no plotting library beside it): several
// coloured series in one frame with fixed x and y limits and a one-line legend, drawn through the
// current window's draw list. Colormaps are named colour lists that a series set can draw from.
//
// Threading: main thread only, inside an ImGui window.
#pragma once

#include <cstdint>
#include <vector>

struct OverlayPlotSeries {
  const char* name = "";
  const float* xs = nullptr;
  const float* ys = nullptr;
  int32_t count = 0;
  int32_t offset = 0;    // index of the oldest point (ring buffers)
  uint32_t colour = 0;   // ImGui colour; 0: the next colour of the pushed colormap, else white
};

struct OverlayPlotFrame {
  float width = -1.0f, height = 200.0f;  // width <= 0: the whole content region
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
  uint32_t frameColour = 0, plotColour = 0;  // backgrounds (ImGui colours)
  bool legend = true;                        // north-east, horizontal
};

// Reserves the plot's space as one item and draws it; answers the series drawn.
int32_t OverlayPlot_Lines(const char* id, const OverlayPlotFrame& frame, const OverlayPlotSeries* series, int32_t n);

int32_t OverlayPlot_AddColormap(const char* name, const std::vector<uint32_t>& colours);
int32_t OverlayPlot_FindColormap(const char* name);  // -1 when none
void OverlayPlot_PushColormap(int32_t index);
void OverlayPlot_PopColormap();
// Colour k of the pushed colormap (cycling); white when none is pushed.
uint32_t OverlayPlot_ColormapColour(int32_t k);
