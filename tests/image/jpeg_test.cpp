/*
 * Round-trips small JPEGs through ReadJPEG and watches the process-wide error handler. The JPEG
 * fixture installs RecordError before each test and restores the former handler afterwards, so
 * RaisedErrors holds just the current test's messages. Decode wraps the returned pixels in an
 * owner. Flat builds single-colour images, whose values survive lossy coding almost unchanged.
 */
#include "image/image.h"

#include "core/error_hook.h"

#include "image/encoders.h"
#include "image/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace image_test;

namespace {

// Function-local storage, since the handler is a plain function with no place for state. There is
// no lock: errors must be raised on the test's own thread.
std::vector<std::string>& RaisedErrors() {
  static std::vector<std::string> v;
  return v;
}
void RecordError(const char* message) { RaisedErrors().push_back(message); }

class JPEG : public ::testing::Test {
 protected:
  void SetUp() override {
    RaisedErrors().clear();
    prev_ = Core_SetErrorHandler(&RecordError);
  }
  void TearDown() override { Core_SetErrorHandler(prev_); }
  CoreErrorHandler prev_ = nullptr;
};

// The value must hold one byte per component; it is repeated w x h times.
JpegSpec Flat(int components, std::vector<uint8_t> value, int w = 16, int h = 8) {
  JpegSpec s{.width = w, .height = h, .components = components, .quality = 100};
  for (int i = 0; i < w * h; ++i) s.samples.insert(s.samples.end(), value.begin(), value.end());
  return s;
}

Pixels Decode(const std::vector<uint8_t>& jpeg, int* w, int* h) {
  return Pixels(ReadJPEG(jpeg.data(), jpeg.size(), w, h));
}

}  // namespace

TEST_F(JPEG, ComponentsBecomeRGBA) {
  struct Case {
    int components;
    std::vector<uint8_t> sample;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {1, {77}, {77, 77, 77, 255}},
      {3, {10, 200, 90}, {10, 200, 90, 255}},
      {4, {11, 22, 33, 44}, {11, 22, 33, 44}},  // CMYK bytes pass through
  };
  for (const Case& c : cases) {
    const auto jpeg = EncodeJPEG(Flat(c.components, c.sample));
    int w = 0, h = 0;
    Pixels px = Decode(jpeg, &w, &h);
    ASSERT_TRUE(px) << c.components;
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    for (int i = 0; i < w * h; ++i) {
      // The fourth byte must match exactly: 255 for grey and RGB, the K sample 44 for CMYK.
      for (int k = 0; k < 4; ++k) {
        // Colour conversion may round by one.
        ASSERT_NEAR(px[i * 4 + k], c.want[k], k == 3 ? 0 : 1) << c.components << " px " << i;
      }
    }
    int sw = 0, sh = 0;
    EXPECT_TRUE(JPEG_GetSize(jpeg.data(), jpeg.size(), &sw, &sh));
    EXPECT_EQ(sw, 16);
    EXPECT_EQ(sh, 8);
  }
  EXPECT_TRUE(RaisedErrors().empty());
}

// Decoding has to go on past the first end-of-image marker and keep the tables read so far.
TEST_F(JPEG, TablesOnlyStreamThenImage) {
  const auto jpeg = EncodeJPEGTablesThenImage(Flat(1, {140}, 8, 24));
  int w = 0, h = 0;
  Pixels px = Decode(jpeg, &w, &h);
  ASSERT_TRUE(px);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 24);
  // Exact because 140 - 128 = 12 becomes a single DC coefficient of 96, which a quantiser step of
  // 1 leaves intact.
  EXPECT_EQ(px[0], 140);
  EXPECT_EQ(px[3], 255);
}

TEST_F(JPEG, BadInputAnswersNullAndRaisesOnTheMainThread) {
  JpegSpec s{.width = 64, .height = 64, .components = 3, .quality = 90};
  s.samples.resize(64 * 64 * 3);
  for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = uint8_t(i * 7 + (i >> 5));
  const auto good = EncodeJPEG(s);
  auto badMarker = good;  // the frame header turned into one of an unsupported process
  for (size_t i = 0; i + 1 < badMarker.size(); ++i) {
    // 0xFFC0 starts a baseline frame and 0xFFC3 a lossless one. The loop stops at the first match,
    // so the scan data stays as it was.
    if (badMarker[i] == 0xFF && badMarker[i + 1] == 0xC0) {
      badMarker[i + 1] = 0xC3;
      break;
    }
  }
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"truncated in the scan", {good.begin(), good.begin() + good.size() * 2 / 3}},
      {"bad marker", badMarker},
      {"not a JPEG", {0xFF, 0xD8, 0xFF, 'x', 'y', 'z'}},
  };
  for (const auto& [name, jpeg] : cases) {
    // Cleared for each case, so the count of one below belongs to this input alone.
    RaisedErrors().clear();
    int w = -7, h = -7;
    Pixels px = Decode(jpeg, &w, &h);
    EXPECT_FALSE(px) << name;
    EXPECT_EQ(w, -7) << name;
    EXPECT_EQ(RaisedErrors().size(), 1u) << name;
  }
  // A stream that ends inside its header is unreadable: null without an error.
  RaisedErrors().clear();
  int w = -7, h = -7;
  EXPECT_FALSE(Decode({good.begin(), good.begin() + 30}, &w, &h));
  EXPECT_TRUE(RaisedErrors().empty());
  EXPECT_FALSE(JPEG_GetSize(good.data(), 30, &w, &h));
  // Only end-of-image markers: no image, no loop.
  const std::vector<uint8_t> eois = {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9};
  // Two empty streams in a row take the same path as a tables-only stream, but no image ever
  // follows.
  EXPECT_FALSE(Decode(eois, &w, &h));
}
