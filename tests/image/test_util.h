// Helpers shared by the image tests: captured debug output and small pixel builders.
#pragma once

#include "core/debug_output.h"
#include "image/image.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace image_test {

// Captures the debug channel while alive.
class CaptureOutput {
 public:
  CaptureOutput() { prev_ = Output_SetSink(&Sink); Text().clear(); }
  ~CaptureOutput() { Output_SetSink(prev_); }
  std::string str() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }

 private:
  static std::string& Text() { static std::string s; return s; }
  static std::mutex& Mutex() { static std::mutex m; return m; }
  static void Sink(OutputChannel channel, const char* t) {
    if (channel != OutputChannel::Debug) return;
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += t;
  }
  OutputSinkFn prev_;
};

struct PixelsDeleter {
  void operator()(uint8_t* p) const { Image_Free(p); }
};
using Pixels = std::unique_ptr<uint8_t[], PixelsDeleter>;

// Random image with flats, gradients, noise and alpha, so that every chunk kind shows up.
inline std::vector<uint8_t> MixedImage(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      const int band = (y * 4 / h + x * 2 / w) % 4;
      switch (band) {
        case 0:  // flat
          p[0] = 200; p[1] = 40; p[2] = 90; p[3] = 255;
          break;
        case 1:  // gradient
          p[0] = uint8_t(x); p[1] = uint8_t(y); p[2] = uint8_t(x + y); p[3] = 255;
          break;
        case 2:  // noise with alpha
          for (int c = 0; c < 4; ++c) p[c] = uint8_t(rng());
          break;
        default:  // soft noise on a gradient, varying alpha
          p[0] = uint8_t(x + rng() % 5); p[1] = uint8_t(y + rng() % 20);
          p[2] = uint8_t(128 + rng() % 3); p[3] = uint8_t(255 - (x & 15));
          break;
      }
    }
  }
  return px;
}

}  // namespace image_test
