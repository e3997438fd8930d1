/*
 * Builds, compares and saves RGBA8 images for tests. ImagesMatch goes through both pixel buffers
 * byte by byte and, on a mismatch, saves both images through WritePng before returning the failure
 * text. The last function gives LeakSanitizer its suppression list.
 */
#include "support/image_check.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

uint32_t Image::At(int x, int y) const {
  uint32_t v;
  // The coordinates must lie inside the image, as nothing checks them here. Widening y first keeps
  // the offset from overflowing int.
  memcpy(&v, pixels.data() + (size_t(y) * width + x) * 4, 4);
  return v;
}

Image SolidImage(int width, int height, uint32_t rgba) {
  Image image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (size_t i = 0; i < size_t(width) * height; ++i) memcpy(image.pixels.data() + i * 4, &rgba, 4);
  return image;
}

bool WritePng(const std::string& path, const Image& image) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // The zero row stride means tightly packed rows, which is how Image stores them.
  return png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

::testing::AssertionResult ImagesMatch(const Image& actual, const Image& expected, int tolerance,
                                       const std::string& name) {
  std::string failure;
  if (actual.width != expected.width || actual.height != expected.height ||
      actual.pixels.size() != expected.pixels.size()) {
    failure = "size " + std::to_string(actual.width) + "x" + std::to_string(actual.height) +
              ", expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
  } else {
    // Stops at the first channel beyond the tolerance. In an image 10 wide, byte 57 belongs to
    // pixel 14, reported as (4, 1).
    for (size_t i = 0; i < actual.pixels.size() && failure.empty(); ++i) {
      if (std::abs(int(actual.pixels[i]) - int(expected.pixels[i])) > tolerance) {
        const size_t p = i / 4;
        char text[160];
        snprintf(text, sizeof text, "pixel (%d, %d) is %08x, expected %08x (tolerance %d)",
                 int(p % actual.width), int(p / actual.width),
                 actual.At(int(p % actual.width), int(p / actual.width)),
                 expected.At(int(p % actual.width), int(p / actual.width)), tolerance);
        failure = text;
      }
    }
  }
  if (failure.empty()) return ::testing::AssertionSuccess();
  const char* dir = getenv("RUNNER_TEST_IMAGES");
  const std::string base = std::string(dir && *dir ? dir : ".") + "/" + name;
  // An image without area is skipped, since PNG cannot hold one.
  if (actual.width > 0 && actual.height > 0) WritePng(base + "_actual.png", actual);
  if (expected.width > 0 && expected.height > 0) WritePng(base + "_expected.png", expected);
  return ::testing::AssertionFailure() << name << ": " << failure << " (images written to " << base
                                       << "_*.png)";
}

}  // namespace test_support

// Mesa's drivers keep process-lifetime allocations (compiler caches, screen objects); they are not
// ours to free.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook itself; each line silences leaks whose stack matches that name.
  return "leak:swrast_dri.so\nleak:libLLVM\nleak:libgallium\nleak:libEGL_mesa\nleak:libglapi\n"
         "leak:libGLX_mesa\nleak:libX11\nleak:libSDL2\nleak:libdbus\n";
}
