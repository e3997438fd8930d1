// Colour conversions and blending with the exact rounding scripts rely on: colours are 0xBBGGRR
// (red in the low byte); HSV components run 0..255 (hue 255 = 360 degrees). Merges are not
// clamped and round halves to even.
//
// Threading: pure functions, any thread.
#pragma once

#include <cstdint>

struct HsvColour {
  float hue, saturation, value;
};
// Three bytes in memory order blue, green, red (for 24-bit image rows).
struct ColourBytes {
  uint8_t b, g, r, unused;
};

HsvColour Colour_RGBToHSV(uint32_t colour);
HsvColour Colour_BGRToHSV(uint32_t word);
uint32_t Colour_HSVToRGB(const HsvColour* hsv);
ColourBytes Colour_HSVToBytes(const HsvColour* hsv);
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float t);
ColourBytes Colour_MergeBytes(uint32_t c1, uint32_t c2, float t);
ColourBytes Colour_MakeBytes(uint8_t r, uint8_t g, uint8_t b);
ColourBytes Colour_BytesReverse(const uint8_t* p);
// Per channel c1 x (1 - t) + c2 x t in double precision, rounded half to even.
uint32_t Colour_BlendDouble(uint32_t c1, uint32_t c2, double t);
