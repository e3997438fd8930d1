// The gif_* built-ins on an offscreen device: slots, the file's bytes, frames read back from
// surfaces with the fixed palette and with NeuQuant, decoded again with giflib.
#include <gif_lib.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "buffer/buffer_table.h"
#include "builtins/graphics/graphics_builtins.h"
#include "builtins/graphics/neuquant.h"
#include "core/debug_output.h"
#include "gfx/textures/gfx_fixture.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace gfx_test {
namespace {

RValue N(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

// Packs a surface reference: the type goes in the high 32 bits and the id in the low 32, so id 3
// gives 0x0800000400000003. Casting the id to uint32_t first keeps a negative id from spreading
// its sign bits over the type.
RValue Surf(int32_t id) {
  RValue v;
  v.v64 = int64_t(uint64_t(0x8000004u) << 32 | uint32_t(id));
  v.flags = 0;
  v.kind = VALUE_REF;
  return v;
}

// Error messages and debug output both land in this one string. It is a function static because
// the two hooks are plain function pointers, so their lambdas can't capture a fixture member.
std::string& Log() {
  static std::string s;
  return s;
}

class GifWriterTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    vm::Builtin_Reset();
    GraphicBuiltins_Register();
    GifWriter_Register();
    Log().clear();
    previous_ = vm::RuntimeError_SetHandler([](const char* m) { Log() += m; });
    sink_ = Output_SetSink([](OutputChannel, const char* text) { Log() += text; });
  }
  // Gifs, buffers and surfaces are released before the base class takes the device down, and the
  // two hooks saved in SetUp are put back.
  void TearDown() override {
    GifWriter_Reset();
    Buffer_FreeAll();
    Surface_FreeAll();
    Output_SetSink(sink_);
    vm::RuntimeError_SetHandler(previous_);
    vm::Builtin_Reset();
    GfxTest::TearDown();
  }
  // Runs a built-in by name and reduces its result to a number: the 32-bit id for a reference, the
  // stored real otherwise. The arguments are freed here after the call, so callers pass
  // temporaries and keep nothing.
  static double Call(const char* name, std::initializer_list<RValue> list) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    std::vector<RValue> args(list);
    RValue r;
    RValue_SetUndefined(&r);
    if (id >= 0) {
      const vm::BuiltinFunction* f = vm::Builtin_Get(id);
      vm::Builtin_SetCurrent(f);
      f->function(r, nullptr, nullptr, int32_t(args.size()), args.data());
      vm::Builtin_SetCurrent(nullptr);
    }
    for (RValue& a : args) RValue_Free(&a);
    const double d = RValue_GetKind(&r) == VALUE_REF ? double(r.v32) : r.val;
    RValue_Free(&r);
    return d;
  }
  // A surface of one colour (0xBBGGRR), or two: the left half `colour`, the right half `right`.
  static int32_t Filled(int w, int h, uint32_t colour, int format = 6) {
    const int32_t id = Surface_Create(w, h, -1, format);
    // draw_clear_alpha clears whatever target is current, so the new surface is made the target
    // for the call and taken off again before its id is returned.
    Surface_SetTarget(0, id, -1);
    Call("draw_clear_alpha", {N(colour), N(1)});
    Surface_ResetTarget();
    return id;
  }
  // Copies the used part of the buffer, so the bytes stay valid after the buffer is freed. An
  // unknown id gives an empty vector, which the size assertions in the tests catch.
  static std::vector<uint8_t> Bytes(int32_t buffer) {
    IBuffer* b = Buffer_Get(buffer);
    return b ? std::vector<uint8_t>(b->data, b->data + b->usedSize) : std::vector<uint8_t>();
  }

 private:
  vm::RuntimeErrorHandler previous_ = nullptr;
  OutputSinkFn sink_ = nullptr;
};

// The read position for giflib. It borrows the vector, so both must outlive the decoding.
struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int ReadGif(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  // Clamps the request to what is left: with 10 bytes remaining and 255 asked for, 10 are copied.
  // At the end it returns 0, which giflib takes as a failed read instead of running past the
  // vector.
  const size_t take = std::min(size_t(n), r->bytes->size() - r->at);
  std::memcpy(out, r->bytes->data() + r->at, take);
  r->at += take;
  return int(take);
}

// The file decoded by giflib; null when it does not decode.
GifFileType* Decode(const std::vector<uint8_t>& bytes, Reader* reader) {
  reader->bytes = &bytes;
  int error = 0;
  GifFileType* gif = DGifOpen(reader, ReadGif, &error);
  if (gif == nullptr) return nullptr;
  // DGifSlurp reads all frames at once. On failure the handle is closed here; on success the
  // caller owns it and must call DGifCloseFile.
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return nullptr;
  }
  return gif;
}

TEST_F(GifWriterTest, SlotsAreReusedAfterSaving) {
  EXPECT_EQ(Call("gif_open", {N(1)}), -1);
  EXPECT_NE(Log().find("gif_open: must specify dimensions for gif"), std::string::npos);
  EXPECT_EQ(Call("gif_open", {N(16), N(16)}), 0);
  EXPECT_EQ(Call("gif_open", {N(16), N(16)}), 1);
  // Saving returns the id of a new buffer and gives up slot 0. The next gif_open therefore gets 0
  // again although slot 1 is still open.
  EXPECT_EQ(Call("gif_save_buffer", {N(0)}), 0);  // buffer 0
  EXPECT_EQ(Call("gif_open", {N(16), N(16)}), 0);
  // Slot 7 was never opened, so both calls answer -1.
  for (const char* name : {"gif_save_buffer", "gif_add_surface"}) EXPECT_EQ(Call(name, {N(7), N(0), N(0)}), -1);
  EXPECT_EQ(Call("gif_save_buffer", {N(-1)}), -1);
  // No frames: nothing calls for the 1989 features.
  const std::vector<uint8_t> empty = Bytes(0);
  ASSERT_GE(empty.size(), 6u);
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 6), "GIF87a");
}

TEST_F(GifWriterTest, FixedPaletteFrameBytes) {
  const int32_t gif = int32_t(Call("gif_open", {N(320), N(240), N(255)}));
  ASSERT_EQ(gif, 0);
  // 300 x 200, offset by -10: the first 10 rows and columns and the last 10 columns and 30 rows
  // stay background.
  const int32_t surface = Filled(300, 200, 0x00FF00);
  // The two -10 values are the offsets: frame column c shows surface column c - 10. The surface's
  // 300 columns land on 10 to 309 and its 200 rows on 10 to 209. The last argument, 0, selects the
  // fixed palette.
  EXPECT_EQ(Call("gif_add_surface", {N(gif), Surf(surface), N(250), N(-10), N(-10), N(0)}), 0);
  const int32_t buffer = int32_t(Call("gif_save_buffer", {N(gif)}));
  const std::vector<uint8_t> bytes = Bytes(buffer);
  // 13 bytes of signature and screen descriptor come before the global table of 256 three-byte
  // colours.
  ASSERT_GT(bytes.size(), 13u + 768u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(bytes[11], 224);  // background index of red 255
  // Indices are laid out as three bits red, three green, two blue, so 224 is red 7 with the rest
  // 0. Its colour fits the middle of each step: 7 * 32 + 15 = 239 for red, 15 for green and 31 for
  // blue.
  EXPECT_EQ(bytes[13 + 224 * 3], 239);
  EXPECT_EQ(bytes[13 + 224 * 3 + 1], 15);
  EXPECT_EQ(bytes[13 + 224 * 3 + 2], 31);
  const std::string text(bytes.begin(), bytes.end());
  // The explicit length of 16 is needed because the sequence contains zero bytes, at which a plain
  // C string would end. The two bytes after \x01 are the loop count, where 0 means repeat forever.
  EXPECT_NE(text.find(std::string("NETSCAPE2.0\x03\x01\x00\x00\x00", 16)), std::string::npos);
  // The graphic control block: the delay 250 is stored low byte first as FA 00, then comes the
  // transparent index FF and the closing zero.
  EXPECT_NE(text.find(std::string("\x21\xF9\x04\x00\xFA\x00\xFF\x00", 8)), std::string::npos);

  Reader reader;
  GifFileType* decoded = Decode(bytes, &reader);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(decoded->ImageCount, 1);
  const SavedImage& image = decoded->SavedImages[0];
  EXPECT_EQ(image.ImageDesc.ColorMap, nullptr);  // the global table
  const int green = 7 * 4;                        // (0, 255, 0)
  // Raster bytes are stored row by row, 320 to a row. The probes below sit on both sides of the
  // edges, such as column 309 (green) and 310 (background).
  const auto at = [&](int c, int r) { return image.RasterBits[r * 320 + c]; };
  EXPECT_EQ(at(5, 5), 224);
  EXPECT_EQ(at(15, 5), 224);
  EXPECT_EQ(at(15, 15), green);
  EXPECT_EQ(at(289, 209), green);
  EXPECT_EQ(at(309, 100), green);
  EXPECT_EQ(at(310, 100), 224);
  EXPECT_EQ(at(100, 210), 224);
  int error = 0;
  // Closing frees the saved images too, so `image` and `at` must not be used after this.
  DGifCloseFile(decoded, &error);
}

TEST_F(GifWriterTest, QuantisedFramesAndTheirLimits) {
  const int32_t small = int32_t(Call("gif_open", {N(20), N(20)}));
  const int32_t tiny = Filled(20, 20, 0x0000FF);
  // A last argument of 10 asks for quantising, which refuses a 20 x 20 frame. The same surface is
  // accepted two lines further down with 0, the fixed palette.
  EXPECT_EQ(Call("gif_add_surface", {N(small), Surf(tiny), N(1), N(0), N(0), N(10)}), -1);
  EXPECT_NE(Log().find("Gif too small"), std::string::npos);
  EXPECT_EQ(Call("gif_add_surface", {N(small), Surf(tiny), N(1), N(0), N(0), N(0)}), 0);

  // Another format is refused with its name.
  const int32_t other = Surface_Create(32, 32, -1, 7);
  // A device may not offer this format, in which case there is no surface to be refused and the
  // check is skipped.
  if (other >= 0) {
    EXPECT_EQ(Call("gif_add_surface", {N(small), Surf(other), N(1)}), -1);
    EXPECT_NE(Log().find("gif_add_surface - can't add surface with format "), std::string::npos) << Log();
    EXPECT_NE(Log().find(", must be surface_rgba8unorm\n"), std::string::npos);
  }

  // A quantised 64 x 64 frame of one colour: every pixel maps to an entry near it.
  const int32_t gif = int32_t(Call("gif_open", {N(64), N(64)}));
  const int32_t blue = Filled(64, 64, 0xC08040);  // (64, 128, 192)
  // With the trailing arguments left out the frame is quantised, which shows below as a colour
  // table of its own on the image.
  EXPECT_EQ(Call("gif_add_surface", {N(gif), Surf(blue), N(3)}), 0);
  const std::vector<uint8_t> bytes = Bytes(int32_t(Call("gif_save_buffer", {N(gif)})));
  Reader reader;
  GifFileType* decoded = Decode(bytes, &reader);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(decoded->ImageCount, 1);
  const SavedImage& image = decoded->SavedImages[0];
  ASSERT_NE(image.ImageDesc.ColorMap, nullptr);
  // Looks up the colour of the pixel at row 32, column 32. The sum of the three channel
  // differences may reach 12, because the network gets close to a colour without having to hit it
  // exactly.
  const GifColorType c = image.ImageDesc.ColorMap->Colors[image.RasterBits[64 * 32 + 32]];
  EXPECT_LE(std::abs(c.Red - 64) + std::abs(c.Green - 128) + std::abs(c.Blue - 192), 12);
  // A flat source must give one index throughout; two near-equal entries taking turns would show
  // up as noise.
  for (int i = 0; i < 64 * 64; ++i) ASSERT_EQ(image.RasterBits[i], image.RasterBits[0]) << i;
  int error = 0;
  DGifCloseFile(decoded, &error);
}

TEST(NeuQuantTest, FlatBlocksMapNearTheirColoursSortedByGreen) {
  const int w = 640, h = 480;
  const uint8_t colours[4][3] = {{200, 40, 60}, {30, 160, 90}, {90, 90, 220}, {180, 200, 20}};
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The quadrant number is two for the bottom half plus one for the right half: x = 400, y =
      // 100 gives colour 1.
      const uint8_t* c = colours[(y >= h / 2) * 2 + (x >= w / 2)];
      uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  uint8_t first[256][3], second[256][3];
  int indices[2][4];
  // Two fresh quantisers see the same pixels, so any difference between the runs would mean the
  // result depends on something other than the input.
  for (int run = 0; run < 2; ++run) {
    NeuQuant q;
    ASSERT_TRUE(q.Init(pixels.data(), w, h));
    q.Process();
    q.Palette(run == 0 ? first : second);
    // Search takes blue, green, red while the table above holds red, green, blue, hence the
    // reversed subscripts. Palette writes red first.
    for (int k = 0; k < 4; ++k) indices[run][k] = q.Search(colours[k][2], colours[k][1], colours[k][0]);
  }
  EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(indices[0][k], indices[1][k]);
    const uint8_t* e = first[indices[0][k]];
    EXPECT_LE(std::abs(e[0] - colours[k][0]) + std::abs(e[1] - colours[k][1]) + std::abs(e[2] - colours[k][2]), 12) << k;
  }
  // Neighbours may be equal in green, so the order is checked as non-decreasing.
  for (int k = 1; k < 256; ++k) EXPECT_LE(first[k - 1][1], first[k][1]) << k;
  NeuQuant tooSmall;
  // 20 x 20 is refused here as well, the same size that gif_add_surface rejects when asked to
  // quantise.
  EXPECT_FALSE(tooSmall.Init(pixels.data(), 20, 20));
}

}  // namespace
}  // namespace gfx_test
