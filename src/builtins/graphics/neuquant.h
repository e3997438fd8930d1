// The NeuQuant neural-net colour quantiser (floating-point form, three reserved colours: black,
// white and the first sampled pixel) that reduces a GIF frame to 256 colours.
//
// Channels: 0 is a pixel's byte 2 (blue), 1 its byte 1 (green), 2 its byte 0 (red), for pixels of
// 4 bytes (red, green, blue, alpha; alpha is ignored).
//
// Threading: one quantiser per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class NeuQuant {
 public:
  static constexpr int kNetSize = 256;
  static constexpr int kSmallestImage = 503;

  // Takes a copy of width x height pixels. False (nothing learnt) below kSmallestImage pixels.
  bool Init(const uint8_t* pixels, int width, int height);
  // Learns, builds the colour map and the green index.
  void Process();
  // The palette in sorted order: entry k as (red, green, blue).
  void Palette(uint8_t out[kNetSize][3]) const;
  // The palette position nearest to the colour (c0 blue, c1 green, c2 red).
  int Search(int c0, int c1, int c2) const;

 private:
  void Learn();
  int Contest(double c0, double c1, double c2);
  void BuildIndex();

  std::vector<uint8_t> pixels_;
  size_t count_ = 0;
  double network_[kNetSize][3] = {};
  double bias_[kNetSize] = {};
  double freq_[kNetSize] = {};
  int colourMap_[kNetSize][4] = {};
  int greenIndex_[kNetSize] = {};
};
