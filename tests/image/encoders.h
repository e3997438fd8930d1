// Fixture encoders for the image tests: PNG through libpng, JPEG through libjpeg and GIF through
// giflib, all into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image_test {

struct PngSpec {
  int width = 1, height = 1;
  int colourType = 6;  // PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
  int bitDepth = 8;
  bool interlace = false;
  std::vector<uint8_t> rows = {};       // packed rows as stored in the file (no filter byte)
  std::vector<uint8_t> palette = {};    // RGB triples
  std::vector<uint8_t> trnsAlpha = {};  // palette alphas
  bool trnsColour = false;         // grey/RGB transparent colour (value 0)
};
std::vector<uint8_t> EncodePNG(const PngSpec& spec);

struct JpegSpec {
  int width = 8, height = 8;
  int components = 3;  // 1 grey, 3 RGB, 4 CMYK
  int quality = 100;
  std::vector<uint8_t> samples = {};  // width x height x components
};
std::vector<uint8_t> EncodeJPEG(const JpegSpec& spec);
// A tables-only stream, then an abbreviated image stream that relies on those tables.
std::vector<uint8_t> EncodeJPEGTablesThenImage(const JpegSpec& spec);

struct GifSpec {
  int screenWidth = 1, screenHeight = 1;
  std::vector<uint8_t> globalMap = {};  // RGB triples (power-of-two count), empty for none
  int left = 0, top = 0, width = 1, height = 1;
  bool interlace = false;
  std::vector<uint8_t> localMap = {};
  std::vector<uint8_t> indices = {};  // width x height
  bool gce = false;
  uint8_t gceFlags = 0;
  uint8_t gceTransparent = 0;
  bool secondImage = false;  // append a second 1x1 image
};
std::vector<uint8_t> EncodeGIF(const GifSpec& spec);

}  // namespace image_test
