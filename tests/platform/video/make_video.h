// Writes small media files for the video tests with libav's own encoders, so no sample media is
// ever needed from outside.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace testvideo {

struct Spec {
  int width = 0, height = 0;  // 0: no video stream
  int frames = 0;
  int fps = 10;
  bool mpeg4 = false;          // MPEG-4 Part 2 (lossy) instead of FFV1 (lossless)
  int audioChannels = 0;       // 0: no audio stream
  int audioRate = 44100;
  std::string format = "matroska";
  // The colour of a pixel as 0xRRGGBB.
  std::function<uint32_t(int frame, int x, int y)> pixel;
  // The 16-bit value of a channel's sample.
  std::function<int16_t(int channel, int64_t sample)> audio;
};

// "" on success, else what went wrong.
std::string Write(const std::string& path, const Spec& spec);

}  // namespace testvideo
