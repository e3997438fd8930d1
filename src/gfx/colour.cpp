// Colour conversions and blending.
#include "gfx/colour.h"

#include <cmath>

namespace {

// Converts packed colours to HSV and back and mixes two colours channel by channel. The public
// functions unpack or pack the bytes, while ToHsv, FromHsv and MergeChannel do the arithmetic in
// floats; Colour_BlendDouble has its own loop in doubles. Conversions clamp their results to 0 to
// 255, whereas mixes are only masked to a byte.
float Clamp255(float v) { return v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v; }

HsvColour ToHsv(float r, float g, float b) {
  const float max = std::fmax(r, std::fmax(g, b)), min = std::fmin(r, std::fmin(g, b));
  const float d = max - min;
  float h = 0.0f, s = 0.0f;
  // Black keeps saturation 0 and grey keeps hue 0, which also avoids dividing by a zero max or d.
  if (max != 0.0f) {
    s = d / max;
    if (s != 0.0f) {
      if (r == max) h = (g - b) * 60.0f / d;
      else if (g == max) h = 120.0f + (b - r) * 60.0f / d;
      else h = 240.0f + (r - g) * 60.0f / d;
      // Magenta (1, 0, 1) takes the red branch and gives -60, which becomes 300.
      if (h < 0.0f) h += 360.0f;
    }
  }
  return {Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(max * 255.0f)};
}

void FromHsv(const HsvColour* hsv, int* r, int* g, int* b) {
  float h = hsv->hue * 360.0f / 255.0f;
  // Hue 255 is the full circle, the same as 0. Left at 360 it would reach sector 6, the default
  // case, and a saturated red would come out magenta.
  if (h == 360.0f) h = 0.0f;
  const float s = hsv->saturation / 255.0f, v = hsv->value / 255.0f;
  float rf = v, gf = v, bf = v;
  if (s != 0.0f) {
    h /= 60.0f;
    // The 60-degree sector: hue 85 is 120 degrees, so i is 2, f is 0 and full saturation gives
    // pure green.
    const int i = int(h);
    const float f = h - float(i);
    const float p = (1.0f - s) * v, q = (1.0f - f * s) * v, t = (1.0f - (1.0f - f) * s) * v;
    switch (i) {
      case 0: rf = v, gf = t, bf = p; break;
      case 1: rf = q, gf = v, bf = p; break;
      case 2: rf = p, gf = v, bf = t; break;
      case 3: rf = p, gf = q, bf = v; break;
      case 4: rf = t, gf = p, bf = v; break;
      default: rf = v, gf = p, bf = q; break;
    }
  }
  auto channel = [](float c) {
    // Adding 0.5 rounds halves up, unlike the merges.
    const int v = int(c * 255.0f + 0.5f);
    return v < 0 ? 0 : v > 255 ? 255 : v;
  };
  *r = channel(rf), *g = channel(gf), *b = channel(bf);
}

int MergeChannel(uint32_t c1, uint32_t c2, int shift, float t) {
  const float a = float((c1 >> shift) & 0xFF), b = float((c2 >> shift) & 0xFF);
  const float v = a * (1.0f - t) + b * t;
  return int(std::nearbyint(double(v)));  // the default rounding mode: halves to even
}

}  // namespace

HsvColour Colour_RGBToHSV(uint32_t c) {
  return ToHsv(float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f);
}

HsvColour Colour_BGRToHSV(uint32_t w) {
  return ToHsv(float((w >> 16) & 0xFF) / 255.0f, float((w >> 8) & 0xFF) / 255.0f, float(w & 0xFF) / 255.0f);
}

uint32_t Colour_HSVToRGB(const HsvColour* hsv) {
  int r, g, b;
  FromHsv(hsv, &r, &g, &b);
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

ColourBytes Colour_HSVToBytes(const HsvColour* hsv) {
  int r, g, b;
  FromHsv(hsv, &r, &g, &b);
  return Colour_MakeBytes(uint8_t(r), uint8_t(g), uint8_t(b));
}

uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float t) {
  const int r = MergeChannel(c1, c2, 0, t), g = MergeChannel(c1, c2, 8, t), b = MergeChannel(c1, c2, 16, t);
  // With t outside 0 to 1 a channel can wrap: 0 and 200 at t = 2 give 400, kept as 144.
  return (uint32_t(r) & 0xFF) | (uint32_t(g) & 0xFF) << 8 | (uint32_t(b) & 0xFF) << 16;
}

ColourBytes Colour_MergeBytes(uint32_t c1, uint32_t c2, float t) {
  const uint32_t c = Colour_Merge(c1, c2, t);
  return Colour_MakeBytes(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
}

ColourBytes Colour_MakeBytes(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r, 0}; }
ColourBytes Colour_BytesReverse(const uint8_t* p) { return {p[2], p[1], p[0], 0}; }

uint32_t Colour_BlendDouble(uint32_t c1, uint32_t c2, double t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const double a = double((c1 >> shift) & 0xFF), b = double((c2 >> shift) & 0xFF);
    // Halves go to even: 0 and 255 at t = 0.5 give 127.5, stored as 128.
    const int v = int(std::nearbyint(a * (1.0 - t) + b * t));
    out |= (uint32_t(v) & 0xFF) << shift;
  }
  return out;
}
