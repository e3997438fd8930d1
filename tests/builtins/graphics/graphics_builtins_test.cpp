// The "Graphic.." built-ins called by name on an offscreen device, with their vertices captured
// at the batch and their pixels read back.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtins/graphics/graphics_builtins.h"
#include "core/memory_manager.h"
#include "gfx/colour.h"
#include "gfx/device/frame.h"
#include "input/input_state.h"
#include "platform/window/window.h"
#include "file/loadsave.h"
#include "font/font.h"
#include "gfx/textures/gfx_fixture.h"
#include "instance/path.h"
#include "instance/world.h"
#include "image/image.h"
#include "sprite/sprite.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "support/temp_dir.h"

namespace gfx_test {
namespace {

// Owns one returned value and frees it once. Moving hands the value over and leaves undefined
// behind, so the source's destructor has nothing to release; copying is deleted because two owners
// would free the same value.
struct Result {
  RValue v;
  Result() { RValue_SetUndefined(&v); }
  ~Result() { RValue_Free(&v); }
  Result(const Result&) = delete;
  Result(Result&& o) noexcept : v(o.v) { RValue_SetUndefined(&o.v); }
  uint32_t kind() const { return RValue_GetKind(&v); }
  double num() const { return v.val; }
  // Gives an empty list for anything that isn't an array, so comparing it with expected numbers
  // fails cleanly when a built-in returns a different kind.
  std::vector<double> nums() const {
    std::vector<double> out;
    if (kind() == VALUE_ARRAY && v.arr)
      for (int32_t i = 0; i < v.arr->length; ++i) out.push_back(v.arr->items[i].val);
    return out;
  }
};

RValue N(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
// The string made here is released by Call along with the other arguments.
RValue S(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  InitValueString(&v, text);
  return v;
}
RValue U() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

class GraphicsBuiltinsTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    vm::Builtin_Reset();
    GraphicBuiltins_Register();
    // Messages are appended without a separator, so expected texts for several errors are written
    // run together. TakeErrors reads and empties the same string.
    previous_ = vm::RuntimeError_SetHandler([](const char* m) { device_test::Errors() += m; });
    Graphics_ResetDisplayState();
    Surface_SetDepthEnabled(true);
    std::string pattern = test_temp::Path("gfx_builtins_XXXXXX");
    // mkdtemp replaces the X characters in place, so it needs a writable string. Its result is
    // copied into root_ before `pattern` goes away.
    root_ = mkdtemp(pattern.data());
    LoadSave_SetSaveArea((root_ + "/").c_str());
  }
  void TearDown() override {
    while (Surface_StackDepth() > 0) Surface_ResetTarget();
    // The loop above pops targets that a failed test left set, so no surface is still on the stack
    // when all are freed.
    Surface_FreeAll();
    Sprite_FreeAll();
    // Tests point this at a room on their own stack, which is gone by now.
    Room_Current() = nullptr;
    LoadSave_SetSaveArea(nullptr);
    // The path is taken from root_, so the directory must have been created in SetUp; the quotes
    // keep a path with spaces in one piece.
    std::string cmd = "rm -rf '" + root_ + "'";
    [[maybe_unused]] int r = system(cmd.c_str());
    vm::RuntimeError_SetHandler(previous_);
    vm::Builtin_Reset();
    GfxTest::TearDown();
  }
  // Calls a built-in by name with the arguments (released afterwards) and self.
  static Result Call(const char* name, std::initializer_list<RValue> list, void* self = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    std::vector<RValue> args(list);
    Result r;
    // An unknown name has already been reported above; the caller gets an undefined result instead
    // of a call through a bad id.
    if (id < 0) return r;
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    vm::Builtin_SetCurrent(f);
    f->function(r.v, self, nullptr, int32_t(args.size()), args.data());
    vm::Builtin_SetCurrent(nullptr);
    for (RValue& a : args) RValue_Free(&a);
    return r;
  }
  // Returns the messages since the last call and clears them, so each check covers just the calls
  // made in between. Comparing with "" proves a stretch of calls raised nothing.
  static std::string TakeErrors() {
    std::string e;
    e.swap(device_test::Errors());
    return e;
  }
  // The high half holds the surface type and the low half the id. Most tests use this form, though
  // several built-ins accept the bare number as well.
  static RValue Surf(int32_t id) {
    RValue v;
    v.v64 = int64_t(uint64_t(0x8000004u) << 32 | uint32_t(id));
    v.flags = 0;
    v.kind = VALUE_REF;
    return v;
  }
  static int32_t NewSurface(int w, int h, int format = 6) {
    Result r = Call("surface_create", {N(w), N(h), N(format)});
    // A failed creation returns the real number 0, which would look like surface id 0. The kind
    // tells them apart, and -2 stands for failure.
    return r.kind() == VALUE_REF ? r.v.v32 : -2;
  }
  test_support::Image LoadPng(const char* name) {
    uint32_t size = 0;
    uint8_t* bytes = LoadSave_ReadSaveFile(name, &size);
    test_support::Image image;
    if (!bytes) return image;
    int w = 0, h = 0;
    const uint8_t* pixels = ReadPNG(bytes, size, &w, &h, false);
    // The decoded pixels belong to the PNG reader, so they are copied, four bytes each, before
    // ReadPNG_Free. A missing or undecodable file gives the default image, which the width
    // assertions reject.
    if (pixels) image = {w, h, std::vector<uint8_t>(pixels, pixels + size_t(w) * size_t(h) * 4)};
    ReadPNG_Free();
    MemoryManager::Free(bytes);
    return image;
  }
  bool SaveFileExists(const char* name) { return access((root_ + "/" + name).c_str(), F_OK) == 0; }

  vm::RuntimeErrorHandler previous_ = nullptr;
  std::string root_;
};

// --- registration -------------------------------------------------------------------------------------------

TEST_F(GraphicsBuiltinsTest, RegistersThe314EntriesInOrder) {
  ASSERT_EQ(vm::Builtin_Count(), 314);
  // Entries are counted from 1 in this table, while ids start at 0; hence the `- 1` in the loop
  // below.
  const struct {
    int entry;
    const char* name;
  } marks[] = {{1, "display_get_width"}, {68, "screen_save"}, {101, "draw_point"}, {143, "sprite_get_uvs"},
               {156, "texture_get_width"}, {160, "texture_global_scale"}, {195, "shader_enable_corner_id"},
               {196, "surface_create"}, {231, "skeleton_animation_set"}, {285, "draw_enable_swf_aa"},
               {291, "ref_create"}, {314, "is_keyboard_used_debug_overlay"}};
  for (const auto& m : marks) EXPECT_STREQ(vm::Builtin_Get(m.entry - 1)->name, m.name) << m.entry;
  int32_t a = -1, b = -1;
  ASSERT_TRUE(vm::FunctionFind("draw_set_colour", &a));
  ASSERT_TRUE(vm::FunctionFind("draw_set_color", &b));
  // The two spellings are separate entries with their own ids that share one function.
  EXPECT_NE(a, b);
  EXPECT_EQ(vm::Builtin_Get(a)->function, vm::Builtin_Get(b)->function);
  const struct {
    const char* name;
    // -1 marks a built-in that takes a varying number of arguments, such as surface_create, which
    // is called with two and with three in these tests.
    int32_t argc;
  } counts[] = {{"draw_sprite_general", 16}, {"draw_clear_ext", -1}, {"display_reset", 2},
                {"draw_roundrect_ext", 7}, {"draw_roundrect_colour_ext", 9}, {"dbg_same_line", 0},
                {"dbg_text", 1}, {"surface_create", -1}, {"surface_set_target", -1}};
  for (const auto& c : counts) {
    ASSERT_TRUE(vm::FunctionFind(c.name, &a)) << c.name;
    EXPECT_EQ(vm::Builtin_Get(a)->argCount, c.argc) << c.name;
  }
}

TEST_F(GraphicsBuiltinsTest, DebugViewIdsWaitForTheirBodiesAndScaleIsChecked) {
  // The debug views fill these ids in at start; the group alone only holds them.
  for (const char* name : {"dbg_section", "dbg_view", "dbg_colour", "dbg_color"}) {
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(name, &id)) << name;
    EXPECT_EQ(vm::Builtin_Get(id)->function, nullptr) << name;
  }
  // 3 is positive but no power of 2, and 0 is not positive. Both raise the same text, so it is
  // expected twice.
  Call("texture_global_scale", {N(3)});
  Call("texture_global_scale", {N(0)});
  EXPECT_EQ(TakeErrors(),
            std::string("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)") +
                "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
  Call("texture_global_scale", {N(4)});
  EXPECT_EQ(Texture_GetGlobalScale(), 4);
  // The scale is global and would carry over into later tests.
  Texture_SetGlobalScale(1);
}

// --- colour -------------------------------------------------------------------------------------------------

TEST_F(GraphicsBuiltinsTest, ColourArithmetic) {
  // Colours are 0xBBGGRR, so 255 is red and 65280 is green. Hue runs over 0 to 255, which puts
  // green at 85, a third of the way, and red at both ends. Merging rounds halves to the even
  // number: 127.5 becomes 128 and 0.5 becomes 0. make_colour_rgb doesn't clamp, so a red of 256
  // carries into the green byte.
  const struct {
    const char* name;
    std::vector<double> args;
    double expected;
  } cases[] = {
      {"make_colour_hsv", {0, 255, 255}, 255},     {"make_colour_hsv", {255, 255, 255}, 255},
      {"make_colour_hsv", {85, 255, 255}, 65280},  {"colour_get_hue", {65280}, 85},
      {"colour_get_value", {0}, 0},                {"colour_get_saturation", {0xFFFFFF}, 0},
      {"merge_colour", {0, 0xFF, 0.5}, 128},       {"merge_colour", {0, 1, 0.5}, 0},
      {"make_colour_rgb", {256, 0, 0}, 256},       {"make_color_rgb", {1, 2, 3}, 0x030201},
      {"colour_get_blue", {0x123456}, 0x12},       {"color_get_green", {0x123456}, 0x34},
  };
  for (const auto& c : cases) {
    // The arguments come from a vector, which Call can't take, so the function is invoked
    // directly. They are plain numbers and hold nothing to release.
    std::vector<RValue> args;
    Result r;
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(c.name, &id));
    for (double d : c.args) args.push_back(N(d));
    vm::Builtin_Get(id)->function(r.v, nullptr, nullptr, int32_t(args.size()), args.data());
    EXPECT_EQ(r.kind(), VALUE_REAL) << c.name;
    EXPECT_DOUBLE_EQ(r.num(), c.expected) << c.name;
  }
}

TEST_F(GraphicsBuiltinsTest, DrawAlphaKeepsAByteAndTheColourItsTopByte) {
  Call("draw_set_alpha", {N(0.5)});
  // 0.5 * 255 = 127.5 is cut to 127, and reading it back gives about 127 / 255 instead of 0.5.
  // Values outside 0 to 1 are clamped, as 2 and -1 show below.
  EXPECT_EQ(Draw_Settings().alpha, 127);
  EXPECT_EQ(Call("draw_get_alpha", {}).num(), 0.49803921580314636);
  Call("draw_set_alpha", {N(2)});
  EXPECT_EQ(Call("draw_get_alpha", {}).num(), 1);
  Call("draw_set_colour", {N(255)});
  EXPECT_EQ(Draw_Settings().colour, 0xFF0000FFu);
  Call("draw_set_alpha", {N(-1)});
  // Setting the alpha rewrites just the top byte of the stored colour. The red from the call
  // before survives, and draw_get_colour returns the low 24 bits without the alpha.
  EXPECT_EQ(Draw_Settings().colour, 0x000000FFu);
  EXPECT_EQ(Call("draw_get_colour", {}).num(), 255);
}

TEST_F(GraphicsBuiltinsTest, ClearExtChecksItsPairs) {
  // Colour and alpha must be given together: the first call lacks the alpha, the second has an
  // undefined colour. The third passes one argument too many to draw_clear_depth.
  Call("draw_clear_ext", {N(255)});
  Call("draw_clear_ext", {U(), N(1)});
  Call("draw_clear_depth", {N(1), N(2)});
  EXPECT_EQ(TakeErrors(),
            "draw_clear_ext() - argument alpha must be specified if argument col is not undefined"
            "draw_clear_ext() - argument col must be specified if argument alpha is not undefined"
            "draw_clear_depth() - should be passed a single parameter");
  const int32_t s = NewSurface(4, 4);
  ASSERT_EQ(Call("surface_set_target", {Surf(s)}).num(), 1);
  // Clearing to green first makes sure that the red read below comes from draw_clear_ext.
  // 4278190335 is 0xFF0000FF, opaque red.
  Call("draw_clear", {N(0x00FF00)});
  Call("draw_clear_ext", {N(255), N(1), U()});  // colour only
  EXPECT_EQ(Call("surface_getpixel_ext", {Surf(s), N(1), N(1)}).num(), 4278190335.0);
  Call("surface_reset_target", {});
  EXPECT_EQ(TakeErrors(), "");
}

// --- surfaces ------------------------------------------------------------------------------------------------

TEST_F(GraphicsBuiltinsTest, SurfaceCreationAndQueries) {
  Result zero = Call("surface_create", {N(0), N(10)});
  // Failure shows in the kind: a real 0 in place of a reference.
  EXPECT_EQ(zero.kind(), VALUE_REAL);
  EXPECT_EQ(zero.num(), 0);
  Result bad = Call("surface_create", {N(64), N(64), N(7)});
  EXPECT_EQ(bad.num(), 0);
  EXPECT_EQ(TakeErrors(),
            "Can't create a surface with either a width or height with a value less than or equal to zero"
            "Surface can't be created with format 7\n");
  const int32_t s = NewSurface(16, 8);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Call("surface_get_width", {Surf(s)}).num(), 16);
  EXPECT_EQ(Call("surface_get_height", {N(s)}).num(), 8);
  EXPECT_EQ(Call("surface_get_format", {Surf(s)}).num(), 6);
  EXPECT_EQ(Call("surface_exists", {N(s)}).num(), 1);
  EXPECT_EQ(Call("surface_exists", {U()}).num(), 0);
  RValue sprite;
  // The same id under the sprite type. surface_exists must look at the type half too, or this
  // would be taken for surface `s`.
  sprite.v64 = int64_t(uint64_t(0x1000001u) << 32 | uint32_t(s));
  sprite.flags = 0, sprite.kind = VALUE_REF;
  EXPECT_EQ(Call("surface_exists", {sprite}).num(), 0);
  EXPECT_EQ(Call("surface_format_is_supported", {N(8)}).num(), 0);
  EXPECT_EQ(Call("surface_format_is_supported", {N(6)}).num(), 1);
  // A missing surface gives the 64-bit integer -1 and raises no error, as the check on TakeErrors
  // below confirms.
  Result tex = Call("surface_get_texture", {N(999999)});
  EXPECT_EQ(tex.kind(), VALUE_INT64);
  EXPECT_EQ(tex.v.v64, -1);
  EXPECT_EQ(Call("surface_get_texture", {Surf(s)}).v.v64, Surface_GetTexture(s));
  EXPECT_EQ(Call("surface_get_target_ext", {N(-1)}).num(), -1);
  EXPECT_EQ(Call("surface_get_target_ext", {N(4)}).num(), -1);
  EXPECT_EQ(TakeErrors(), "");

  // 8193 is too wide and 0 is too small. Each refused call raises its message and the surface can
  // still be resized afterwards.
  Call("surface_resize", {Surf(s), N(8193), N(10)});
  Call("surface_resize", {Surf(s), N(0), N(10)});
  EXPECT_EQ(TakeErrors(), "Invalid surface dimensionsInvalid surface dimensions");
  // Resizing keeps the id, so the reference made before still finds the surface at its new width.
  EXPECT_EQ(Call("surface_resize", {Surf(s), N(32), N(4)}).num(), 1);
  EXPECT_EQ(Call("surface_get_width", {Surf(s)}).num(), 32);
}

TEST_F(GraphicsBuiltinsTest, SurfaceTargetsFreeingAndDepth) {
  const int32_t old = NewSurface(4, 4);
  ASSERT_EQ(Call("surface_set_target", {Surf(old)}).num(), 1);
  EXPECT_EQ(Call("surface_get_target", {}).num(), old);
  // While a surface is on the target stack, freeing it raises an error and leaves it alive. After
  // the reset the same surface can be freed, which is done further down.
  Call("surface_free", {Surf(old)});
  EXPECT_EQ(TakeErrors(),
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
            "surface stack.");
  EXPECT_TRUE(Surface_Exists(old));
  EXPECT_EQ(Call("surface_reset_target", {}).num(), 1);
  EXPECT_EQ(Call("surface_get_target", {}).num(), -1);
  // An undefined argument is ignored without an error.
  Call("surface_free", {U()});
  EXPECT_EQ(TakeErrors(), "");

  // The switch affects surfaces made from now on: `fresh` gets no depth buffer, while `old`,
  // created before, keeps the one it has.
  Call("surface_depth_disable", {N(1)});
  EXPECT_EQ(Call("surface_get_depth_disable", {}).num(), 1);
  const int32_t fresh = NewSurface(4, 4);
  Result a = Call("surface_has_depth", {Surf(fresh)});
  Result b = Call("surface_has_depth", {Surf(old)});
  EXPECT_EQ(a.kind(), VALUE_BOOL);
  EXPECT_EQ(a.v.val, 0.0);
  EXPECT_EQ(b.v.val, 1.0);  // a bool reads as the number 1
  Call("surface_free", {Surf(old)});
  EXPECT_FALSE(Surface_Exists(old));
  Result gone = Call("surface_has_depth", {Surf(old)});
  // Even with the error raised, the result is still a bool, so calling code can test it.
  EXPECT_EQ(gone.kind(), VALUE_BOOL);
  EXPECT_EQ(TakeErrors(), "surface_has_depth() - surface does not exist!");
}

TEST_F(GraphicsBuiltinsTest, SurfacePixelsAndSaves) {
  const int32_t s = NewSurface(100, 100);
  ASSERT_EQ(Call("surface_set_target", {Surf(s)}).num(), 1);
  Call("draw_clear", {N(255)});
  Call("surface_reset_target", {});
  // The _ext form includes the alpha in the top byte, 0xFF0000FF here, and the plain form drops it
  // and returns 255. Coordinates outside the surface read as 0 in both and raise nothing.
  Result ext = Call("surface_getpixel_ext", {Surf(s), N(3), N(3)});
  EXPECT_EQ(ext.kind(), VALUE_REAL);
  EXPECT_EQ(ext.num(), 4278190335.0);
  EXPECT_EQ(Call("surface_getpixel", {Surf(s), N(3), N(3)}).num(), 255);
  EXPECT_EQ(Call("surface_getpixel_ext", {Surf(s), N(-1), N(0)}).num(), 0);
  EXPECT_EQ(Call("surface_getpixel", {Surf(s), N(100), N(0)}).num(), 0);

  // Half of the rectangle lies left of the surface: transparent black there.
  Call("surface_save_part", {Surf(s), S("part.png"), N(-50), N(0), N(100), N(100)});
  test_support::Image part = LoadPng("part.png");
  ASSERT_EQ(part.width, 100);
  ASSERT_EQ(part.height, 100);
  EXPECT_EQ(part.At(10, 10), 0u);
  // With a left edge of -50, image column c holds surface column c - 50. Column 49 is the last
  // empty one and column 50 the first red one.
  EXPECT_EQ(part.At(49, 99), 0u);
  EXPECT_EQ(part.At(50, 0), 0xFF0000FFu);
  // A rectangle that misses the surface altogether writes no file.
  Call("surface_save_part", {Surf(s), S("outside.png"), N(200), N(0), N(10), N(10)});
  EXPECT_FALSE(SaveFileExists("outside.png"));
  Call("surface_save", {Surf(s), S("../escape.png")});
  EXPECT_EQ(access((root_ + "/../escape.png").c_str(), F_OK), -1) << "nothing outside the save area";

  // Support depends on the device. A pixel of this format is returned as an array of channel
  // values, four from the _ext form and three from the plain one.
  if (Surface_IsFormatSupported(10)) {
    const int32_t f = NewSurface(2, 2, 10);
    ASSERT_EQ(Call("surface_set_target", {Surf(f)}).num(), 1);
    Call("draw_clear_alpha", {N(0xFF), N(1)});  // red 1.0
    Call("surface_reset_target", {});
    EXPECT_EQ(Call("surface_getpixel_ext", {Surf(f), N(0), N(0)}).nums(), (std::vector<double>{1, 0, 0, 0}));
    EXPECT_EQ(Call("surface_getpixel", {Surf(f), N(0), N(0)}).nums(), (std::vector<double>{1, 0, 0}));
  }
  if (Surface_IsFormatSupported(12)) {
    const int32_t r8 = NewSurface(2, 2, 12);
    Call("surface_save", {Surf(r8), S("r8.png")});
    // The message names the surface's own format, and the save stops before a file is created.
    EXPECT_EQ(TakeErrors(), "F_SurfaceSave: surface format is surface_r8unorm but must be surface_rgba8unorm");
    EXPECT_FALSE(SaveFileExists("r8.png"));
  }
  EXPECT_EQ(TakeErrors(), "");
}

TEST_F(GraphicsBuiltinsTest, ScreenSavePartClipsAtTheLeftAndIsOpaque) {
  // The built-ins below read from the current render target, so the screen texture is bound and
  // filled first.
  Graphics_CreateScreenTexture(120, 40);
  GRTexture* screen = Graphics_ScreenTexture();
  Graphics_SetRenderTarget(0, screen, nullptr);
  Graphics_ApplyViewport(0, 0, 120, 40);
  Graphics_Clear(0x40336699u, 0, kClearColour, 1);
  Call("screen_save_part", {S("shot.png"), N(-10), N(0), N(100), N(20)});
  test_support::Image shot = LoadPng("shot.png");
  // The rectangle starts at -10 and is 100 wide, so 10 columns are cut off and 90 remain.
  // surface_save_part instead keeps the full size and pads.
  ASSERT_EQ(shot.width, 90);
  ASSERT_EQ(shot.height, 20);
  // The target holds alpha 0x40, but the saved image is forced to 0xFF. draw_getpixel_ext below
  // still reports the stored 0x40.
  EXPECT_EQ(shot.At(0, 0), 0xFF336699u);
  EXPECT_EQ(shot.At(89, 19), 0xFF336699u);
  EXPECT_EQ(Call("draw_getpixel_ext", {N(5), N(5)}).num(), double(0x40336699u));
  EXPECT_EQ(Call("draw_getpixel", {N(5), N(5)}).num(), double(0x336699));
  EXPECT_EQ(Call("draw_getpixel", {N(500), N(5)}).num(), 0);
}

TEST_F(GraphicsBuiltinsTest, TiledSurfaceStartsLeftOfTheRoom) {
  CRoom room;
  room.width = 100, room.height = 10;
  Room_Current() = &room;
  const int32_t s = NewSurface(64, 16);
  // Discards batches captured so far, so that b[0] is the first tile of the loop.
  Take();
  const struct {
    double x;
    // Tiles are 64 wide and must cover the room from its left edge. An x of 10 starts one tile
    // earlier at 10 - 64 = -54, -10 already lies left of 0 and stays, and 64 comes back to 0.
    float firstLeft;
  } cases[] = {{10, -54}, {-10, -10}, {64, 0}};
  for (const auto& c : cases) {
    Call("draw_surface_tiled", {Surf(s), N(c.x), N(0)});
    std::vector<Captured> b = Take();
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b[0].As<VertexTextured>()[0].x, c.firstLeft) << c.x;
  }
  Call("shader_enable_corner_id", {N(1)});
  Call("draw_surface_tiled", {Surf(s), N(0), N(0)});
  std::vector<Captured> b = Take();
  ASSERT_FALSE(b.empty());
  const VertexTextured* v = b[0].As<VertexTextured>();
  // The corner number is put into the lowest bits of red and blue. Corner 0 clears both, corner 1
  // sets the red bit and corner 2 the blue bit, so white changes by at most one step a channel.
  EXPECT_EQ(v[0].colour, 0xFFFEFFFEu);
  EXPECT_EQ(v[1].colour, 0xFFFEFFFFu);
  EXPECT_EQ(v[2].colour, 0xFFFFFFFEu);
  Call("shader_enable_corner_id", {N(0)});
  Room_Current() = nullptr;
  // Tiling needs the room's size, so without a current room nothing is drawn.
  Call("draw_surface_tiled", {Surf(s), N(0), N(0)});
  EXPECT_TRUE(Take().empty());
}

// --- primitives ------------------------------------------------------------------------------------------------

TEST_F(GraphicsBuiltinsTest, CirclePrecisionSteps) {
  EXPECT_EQ(Call("draw_get_circle_precision", {}).num(), 24);
  // The precision goes down to a multiple of 4 and is held between 4 and 64: 63 becomes 60, 2
  // becomes 4 and 1000 becomes 64.
  const int cases[][2] = {{5, 4}, {63, 60}, {2, 4}, {1000, 64}};
  for (const auto& c : cases) {
    Call("draw_set_circle_precision", {N(c[0])});
    EXPECT_EQ(Call("draw_get_circle_precision", {}).num(), c[1]);
  }
}

TEST_F(GraphicsBuiltinsTest, ShapesPassTheirOffsets) {
  Call("draw_point", {N(10), N(20)});
  std::vector<Captured> b = Take();
  ASSERT_EQ(b.size(), 1u);
  // One is added to both coordinates on the way to the batch, so (10, 20) arrives as (11, 21).
  EXPECT_EQ(b[0].As<VertexColour>()[0].x, 11);
  EXPECT_EQ(b[0].As<VertexColour>()[0].y, 21);

  // Rounded rectangle: whole right / bottom edges get 0.01 before the shape's own +1.
  Call("draw_roundrect", {N(0), N(0), N(10), N(10), N(0)});
  b = Take();
  ASSERT_FALSE(b.empty());
  // The outline's vertex order doesn't matter here; the largest x is the right edge, 10 + 0.01 +
  // 1.
  float right = 0;
  for (int i = 0; i < b[0].count; ++i) right = std::max(right, b[0].As<VertexTextured>()[i].x);
  EXPECT_FLOAT_EQ(right, 11.01f);

  Call("draw_button", {N(0), N(0), N(10), N(10), N(1)});
  b = Take();
  ASSERT_EQ(b.size(), 1u);
  // Two quads of two triangles each: the shaded frame in vertices 0 to 5, then the face from
  // vertex 6.
  ASSERT_EQ(b[0].count, 12);
  const VertexTextured* v = b[0].As<VertexTextured>();
  EXPECT_EQ(v[0].x, 1);
  EXPECT_EQ(v[1].x, 11);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  EXPECT_EQ(v[3].colour, 0xFF808080u);
  EXPECT_EQ(v[6].x, 2);           // face left
  EXPECT_FLOAT_EQ(v[7].x, 9.01f);  // face right: 8 + 1, nudged

  // A line from a point to itself still produces its two vertices, unlike the arrow.
  Call("draw_line", {N(1), N(1), N(1), N(1)});
  Call("draw_arrow", {N(1), N(1), N(1), N(1), N(5)});
  b = Take();
  ASSERT_EQ(b.size(), 1u);  // the zero-length arrow draws nothing
  EXPECT_EQ(b[0].count, 2);
}

TEST_F(GraphicsBuiltinsTest, HealthBarFillsByAmountAndDirection) {
  const uint32_t lo = 0x0000FF, hi = 0x00FF00;
  // The bar's colour runs from `lo` through this midpoint to `hi`. An amount of 25 is halfway
  // between `lo` and `mid`, and 75 is halfway between `mid` and `hi`.
  const uint32_t mid = Colour_Merge(lo, hi, 0.5f);
  const struct {
    double amount, direction;
    float right;
    // The right edge is the amount's share of the width plus the shape offsets, so 25 of 100 gives
    // 25 + 1 + 0.01. Direction 7 draws the same bar as direction 0.
    uint32_t colour;
  } cases[] = {{25, 0, 26.01f, Colour_Merge(lo, mid, 0.5f)}, {75, 0, 76.01f, Colour_Merge(mid, hi, 0.5f)},
               {25, 7, 26.01f, Colour_Merge(lo, mid, 0.5f)}};
  for (const auto& c : cases) {
    Call("draw_healthbar", {N(0), N(0), N(100), N(10), N(c.amount), N(0), N(lo), N(hi), N(c.direction), N(0), N(0)});
    std::vector<Captured> b = Take();
    ASSERT_EQ(b.size(), 1u);
    ASSERT_EQ(b[0].count, 6);
    EXPECT_FLOAT_EQ(b[0].As<VertexTextured>()[1].x, c.right) << c.amount;
    EXPECT_EQ(b[0].As<VertexTextured>()[0].colour, 0xFF000000u | c.colour) << c.amount;
  }
  // A negative amount leaves no filled part, though the last two arguments ask for the background
  // and the border.
  Call("draw_healthbar", {N(0), N(0), N(100), N(10), N(-5), N(0), N(lo), N(hi), N(0), N(1), N(1)});
  std::vector<Captured> b = Take();
  int vertices = 0;
  for (const Captured& c : b) vertices += c.count;
  EXPECT_EQ(vertices, 6 + 5 + 4) << "background and its border only";
}

TEST_F(GraphicsBuiltinsTest, VertexListsKeepTheirVertices) {
  Call("draw_primitive_begin", {N(2)});
  for (int i = 0; i < 1005; ++i) Call("draw_vertex", {N(i), N(0)});
  // The list stops growing at 1001, and the vertices added after that are dropped.
  EXPECT_EQ(Primitive_VertexCount(), 1001);
  Take();
  Call("draw_primitive_begin", {N(4)});
  for (int i = 0; i < 4; ++i) Call("draw_vertex_colour", {N(i), N(0), N(0xFF), N(0.5)});
  Call("draw_primitive_end", {});
  // Ending a primitive keeps its vertices, so a second end draws the same four again and the total
  // is 8.
  Call("draw_primitive_end", {});
  std::vector<Captured> b = Take();
  int vertices = 0;
  for (const Captured& c : b) vertices += c.count;
  EXPECT_EQ(vertices, 8);
  ASSERT_FALSE(b.empty());
  // The alpha 0.5 becomes 0x7F, cut down from 127.5 as in draw_set_alpha.
  EXPECT_EQ(b[0].As<VertexTextured>()[0].colour, 0x7F0000FFu);
  // 9 is no known primitive kind, so ending it draws nothing.
  Call("draw_primitive_begin", {N(9)});
  Call("draw_vertex", {N(0), N(0)});
  Call("draw_primitive_end", {});
  EXPECT_TRUE(Take().empty());

  Call("draw_primitive_begin_texture", {N(4), N(123456)});
  EXPECT_EQ(TakeErrors(), "Illegal texture supplied.");
  // Where draw_primitive_begin_texture raises an error for this texture, the width query quietly
  // answers 1.
  EXPECT_EQ(Call("texture_get_width", {N(123456)}).num(), 1);
  EXPECT_EQ(Call("texture_get_width", {N(-1)}).num(), 1);
}

TEST_F(GraphicsBuiltinsTest, DrawPathChecksThePath) {
  Call("draw_path", {N(12345), N(0), N(0), N(1)});
  EXPECT_EQ(TakeErrors(), "Trying to drawn non-existing path.");
}

// --- texture information and sprites ---------------------------------------------------------------------

class SpriteBuiltinsTest : public GraphicsBuiltinsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the page texture below needs the device.
    GraphicsBuiltinsTest::SetUp();
    page_ = Solid(256, 128);
    for (int i = 0; i < 4; ++i) {
      // Four frames side by side on a 256 x 128 page, starting at x = 64, 96, 128 and 160. Each is
      // a 32 x 16 source whose 28 x 10 target sits at offset (2, 3) of the full 32 x 16 frame.
      entries_[i] = TexturePageEntry{int16_t(64 + 32 * i), 32, 32, 16, 2, 3, 28, 10, 32, 16, int16_t(page_)};
    }
    index_ = Sprite_AddNew();
    CSprite* s = Sprite_Data(index_);
    s->frameCount = 4;
    s->width = 32, s->height = 16;
    s->hasPageEntries = true;
    // The sprite stores pointers to these entries. They are fixture members so that they outlive
    // it; the base TearDown frees the sprites first.
    for (auto& e : entries_) s->pageEntries.push_back(&e);
  }
  RValue Spr() const {
    RValue v;
    v.v64 = int64_t(uint64_t(0x1000001u) << 32 | uint32_t(index_));
    v.flags = 0, v.kind = VALUE_REF;
    return v;
  }
  int32_t page_ = -1, index_ = -1;
  TexturePageEntry entries_[4];
};

TEST_F(SpriteBuiltinsTest, UVsAndTextureValues) {
  // The corners are 64 / 256, 32 / 128, 96 / 256 and 48 / 128. Then come the offsets 2 and 3 in
  // pixels, and the target's share of the full frame, 28 / 32 and 10 / 16.
  EXPECT_EQ(Call("sprite_get_uvs", {Spr(), N(0)}).nums(),
            (std::vector<double>{0.25, 0.25, 0.375, 0.375, 2, 3, 0.875, 0.625}));
  const struct {
    double sub;
    int frame;
  } cases[] = {{-1, 3}, {5, 1}, {2.9, 2}};
  for (const auto& c : cases) {
    Result t = Call("sprite_get_texture", {Spr(), N(c.sub)});
    EXPECT_EQ(t.kind(), VALUE_PTR);
    EXPECT_EQ(t.v.v64, TexturePageEntry_Handle(&entries_[c.frame])) << c.sub;
  }
  Result t = Call("sprite_get_texture", {Spr(), N(0)});
  EXPECT_FLOAT_EQ(float(Call("texture_get_width", {t.v}).num()), 1.0f);
  // Two messages are expected: one from checking the reference and one from the built-in when it
  // finds no sprite.
  Call("sprite_get_texture", {N(index_ + 1), N(0)});
  EXPECT_EQ(TakeErrors(), "sprite_get_texture argument 1 invalid reference to (sprite) - requested 1 max is 1"
                          "Trying to get texture from non-existing sprite.");
  Sprite_Data(index_)->kind = 2;
  Call("sprite_get_uvs", {Spr(), N(0)});
  EXPECT_EQ(TakeErrors(), "sprite_get_uvs: not supported for vector sprites");
}

TEST_F(SpriteBuiltinsTest, DrawSpritePosWrapsTheFrame) {
  // With three frames, 7 wraps to 1. That frame's source starts at 64 + 32 = 96 on a page 256
  // wide.
  Sprite_Data(index_)->frameCount = 3;
  Call("draw_sprite_pos", {Spr(), N(7), N(0), N(0), N(10), N(0), N(10), N(10), N(0), N(10), N(1)});
  std::vector<Captured> b = Take();
  ASSERT_EQ(b.size(), 1u);
  const VertexTextured* v = b[0].As<VertexTextured>();
  EXPECT_FLOAT_EQ(v[0].u, 96.0f / 256.0f) << "frame 1's source x";
  // Kind 1 is refused as a vector sprite, like kind 2 in the test above. The final check shows
  // that neither call left a batch behind.
  Sprite_Data(index_)->kind = 1;
  Call("draw_sprite_pos", {Spr(), N(0), N(0), N(0), N(10), N(0), N(10), N(10), N(0), N(10), N(1)});
  Call("draw_sprite_part", {Spr(), N(0), N(0), N(0), N(1), N(1), N(0), N(0)});
  EXPECT_EQ(TakeErrors(), "draw_sprite_pos: not supported for vector sprites"
                          "draw_sprite_part: not supported for vector sprites");
  EXPECT_TRUE(Take().empty());
}

TEST_F(GraphicsBuiltinsTest, FourColourSpriteReadsBackThroughScreenSave) {
  // One colour for each 8 x 8 quarter, left to right and top to bottom. All four differ, so a
  // flipped image or swapped red and blue would fail the probes.
  const uint32_t colours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF};
  std::vector<uint32_t> pixels(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) pixels[size_t(y * 16 + x)] = colours[(y / 8) * 2 + x / 8];
  const int32_t page = Texture_CreateFromBuffer(16, 16, reinterpret_cast<const uint8_t*>(pixels.data()),
                                                uint32_t(pixels.size() * 4), 6);
  // The sprite points at this local entry, so it has to stay in scope until the drawing is done.
  TexturePageEntry entry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(page)};
  CSprite* s = Sprite_Data(Sprite_AddNew());
  s->frameCount = 1;
  s->width = s->height = 16;
  s->hasPageEntries = true;
  s->pageEntries.push_back(&entry);
  Surface_SetNoSpriteCull(true);
  Graphics_CreateScreenTexture(64, 64);
  Graphics_SetRenderTarget(0, Graphics_ScreenTexture(), nullptr);
  Graphics_ApplyViewport(0, 0, 64, 64);
  // The projection matches the target's size, so one unit is one pixel and the sprite at (10, 10)
  // covers pixels 10 to 25.
  Graphics_SetOrtho2D(64, 64);
  Call("draw_clear", {N(0x402010)});
  Call("draw_sprite", {N(s->index), N(0), N(10), N(10)});
  Call("screen_save", {S("quad.png")});
  Surface_SetNoSpriteCull(false);
  test_support::Image shot = LoadPng("quad.png");
  ASSERT_EQ(shot.width, 64);
  // 13 and 21 lie inside the quarters, clear of the seam at 18. 9 and 26 are the first pixels
  // outside the sprite and must show the clear colour.
  const struct {
    int x, y;
    uint32_t colour;
  } probes[] = {{13, 13, colours[0]}, {21, 13, colours[1]}, {13, 21, colours[2]}, {21, 21, colours[3]},
                {9, 9, 0xFF402010}, {26, 26, 0xFF402010}};
  for (const auto& p : probes) {
    // The channels are compared one at a time with a tolerance of 2, since rendering may round a
    // channel slightly.
    const uint32_t got = shot.At(p.x, p.y);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(int((got >> (8 * k)) & 0xFF), int((p.colour >> (8 * k)) & 0xFF), 2) << p.x << "," << p.y;
  }
}

// --- text ------------------------------------------------------------------------------------------------------

TEST_F(GraphicsBuiltinsTest, AlignmentAndMeasuring) {
  // 5 is no alignment, so the call leaves the earlier value 0 in place. Both alignments are set
  // back to 0 before measuring.
  Call("draw_set_halign", {N(5)});
  EXPECT_EQ(Call("draw_get_halign", {}).num(), 0);
  Call("draw_set_halign", {N(2)});
  EXPECT_EQ(Call("draw_get_halign", {}).num(), 2);
  Call("draw_set_halign", {N(0)});
  Call("draw_set_valign", {N(1)});
  EXPECT_EQ(Call("draw_get_valign", {}).num(), 1);
  Call("draw_set_valign", {N(0)});
  Font_CreateDefault();
  const char* text = "one two three four five six seven";
  // The fractional line width 100.5 is rounded to 101. A negative width of -0.5 measures like
  // string_width, without wrapping.
  EXPECT_EQ(Call("string_width_ext", {S(text), N(4), N(100.5)}).num(), GR_Text_Width(text, -1, 101));
  EXPECT_EQ(Call("string_width_ext", {S(text), N(4), N(-0.5)}).num(), Call("string_width", {S(text)}).num());
  EXPECT_EQ(Call("string_height", {S("a\nb")}).num(), GR_Text_Height("a\nb", -1, -1));
  // There is no font 777, so the current font reads back as a reference holding -1.
  Call("draw_set_font", {N(777)});
  Result font = Call("draw_get_font", {});
  EXPECT_EQ(font.kind(), VALUE_REF);
  EXPECT_EQ(font.v.v32, -1);
}

// --- display and window ------------------------------------------------------------------------------------------

TEST_F(GraphicsBuiltinsTest, DisplaySettings) {
  Call("display_set_timing_method", {N(0)});
  // 3 is not accepted, so the method stays at 0 from the call before.
  Call("display_set_timing_method", {N(3)});
  EXPECT_EQ(Call("display_get_timing_method", {}).num(), 0);
  // The mask sets which levels can be had. 6 is made up of its bits 2 and 4 and is kept, while 1
  // has no bit in the mask and becomes 0.
  Graphics_Device().multisampleMask = 2 | 4 | 8;
  Call("display_reset", {N(6), N(1)});
  EXPECT_EQ(Graphics_Device().aaLevel, 6u);
  EXPECT_TRUE(Graphics_Device().vsync);
  Call("display_reset", {N(1), N(1)});
  EXPECT_EQ(Graphics_Device().aaLevel, 0u);
  EXPECT_EQ(Graphics_FramePacing().displayResetCountdown, 1);
  // Clears the reset that display_reset asked for, and the next line moves the timing method off
  // 0, so neither carries over to another test.
  Graphics_FramePacing().displayResetCountdown = 0;
  Graphics_FramePacing().timingMethod = 1;
  Call("window_set_colour", {N(0x1FFFFFF)});
  // Bits above the 24 colour bits are dropped and the top byte is always 0xFF. The getter returns
  // just the 24 bits.
  EXPECT_EQ(Graphics_DisplayState().windowColour, 0xFFFFFFFFu);
  EXPECT_EQ(Call("window_get_colour", {}).num(), 16777215);
  // The antialiasing levels are held between 0 and 1, so 1.5 reads back as 1 and -2 as 0.
  Call("draw_set_swf_aa_level", {N(1.5)});
  Call("draw_set_svg_aa_level", {N(-2)});
  EXPECT_EQ(Call("draw_get_swf_aa_level", {}).num(), 1);
  EXPECT_EQ(Call("draw_get_svg_aa_level", {}).num(), 0);
  Call("window_set_visible", {N(0)});
  EXPECT_EQ(Call("window_get_visible", {}).num(), 1);
  Call("window_mouse_set_locked", {N(1)});
  // A marker value: if locking an already locked mouse set the counter again, the 3 would be lost.
  IO_State().skip = 3;
  Call("window_mouse_set_locked", {N(1)});
  EXPECT_EQ(IO_State().skip, 3) << "a second lock leaves the skip counter";
  Call("window_mouse_set_locked", {N(0)});
  Call("window_set_caption", {S("Hello")});
  Result caption = Call("window_get_caption", {});
  // The text belongs to `caption`, which has to stay alive through the comparison.
  EXPECT_STREQ(RValue_GetStringText(&caption.v), "Hello");
}

TEST_F(GraphicsBuiltinsTest, OffscreenSizesAreTheTargets) {
  // With a real display the sizes would come from it and not from the 96 x 48 screen texture.
  if (Window_DisplayNamed()) GTEST_SKIP() << "a display is named";
  Graphics_CreateScreenTexture(96, 48);
  EXPECT_EQ(Call("display_get_width", {}).num(), 96);
  EXPECT_EQ(Call("display_get_height", {}).num(), 48);
  EXPECT_EQ(Call("window_get_width", {}).num(), 96);
  EXPECT_EQ(Call("window_get_height", {}).num(), 48);
  EXPECT_EQ(Call("display_get_frequency", {}).num(), 0);
  EXPECT_EQ(Call("window_views_mouse_get_x", {}).num(), 0);
  EXPECT_EQ(Call("window_view_mouse_get_x", {N(40)}).num(), 0);
  Result rects = Call("window_get_visible_rects", {N(-10), N(0), N(50), N(20)});
  // The first four numbers are the requested rectangle clipped to the window, with the left edge
  // -10 raised to 0 and the right edge still 50. The last four are the window itself.
  EXPECT_EQ(rects.nums(), (std::vector<double>{0, 0, 50, 20, 0, 0, 96, 48}));
}

// A new size is kept at the window's top-left corner by the reset it asks for (a display_reset
// of its own centres the window); the size the window has already, or a size not above 0, asks for
// nothing.
TEST_F(GraphicsBuiltinsTest, WindowSetSizeKeepsTheCornerAtItsReset) {
  if (Window_DisplayNamed()) GTEST_SKIP() << "a display is named";
  Graphics_CreateScreenTexture(96, 48);
  GraphicsDeviceGlobals& g = Graphics_Device();
  // A reference, so the loop sees the value the built-in writes and can clear it between cases.
  int32_t& reset = Graphics_FramePacing().displayResetCountdown;
  const struct {
    double w, h;
    bool keep;
    int32_t countdown;
  } cases[] = {{0, 70, false, 0}, {100, -1, false, 0}, {96, 48, false, 0}, {100, 70, true, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // Both values are cleared before each case; otherwise a request from one size would be
    // mistaken for the next one's.
    reset = 0;
    g.keepWindowPosition = false;
    Call("window_set_size", {N(c.w), N(c.h)});
    EXPECT_EQ(g.keepWindowPosition, c.keep);
    EXPECT_EQ(reset, c.countdown);
  }
  EXPECT_EQ(g.pendingWidth, 100);
  EXPECT_EQ(g.pendingHeight, 70);
  // Withdraws the pending resize, since these globals outlive the test and a later frame could act
  // on them.
  reset = 0;
  g.keepWindowPosition = false;
  g.pendingWidth = g.pendingHeight = -1;
}

}  // namespace
}  // namespace gfx_test
