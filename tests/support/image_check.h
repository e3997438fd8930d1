// Image checks for read-back tests: compare pixels with what was expected within a per-channel
// tolerance; on a mismatch write both images as PNGs (actual and expected, into the test's working
// directory or $RUNNER_TEST_IMAGES) so that the difference can be looked at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// RGBA8 pixels (4 bytes a pixel) of a w x h image, rows top to bottom.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint32_t At(int x, int y) const;  // red in the low byte
};

Image SolidImage(int width, int height, uint32_t rgba);

// Success when every channel of every pixel is within tolerance; otherwise a failure naming the
// first differing pixel, and both PNGs written under "<name>_actual.png" / "<name>_expected.png".
::testing::AssertionResult ImagesMatch(const Image& actual, const Image& expected, int tolerance,
                                       const std::string& name);

// Writes an RGBA8 PNG; false on failure.
bool WritePng(const std::string& path, const Image& image);

}  // namespace test_support
