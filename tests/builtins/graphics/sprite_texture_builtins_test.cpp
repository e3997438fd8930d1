// Texture groups, sprite residency, speed and nine-slice built-ins ("Resource.."), and
// sprite_get_info and sprite_get_convex_hull ("Graphic.."), on an offscreen device with a default
// group "Default", a dynamic group "Level1" of external page files and an empty group.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "builtins/graphics/graphics_builtins.h"
#include "builtins/resource/resource_builtins.h"
#include "core/log_console.h"
#include "profile/overlay_timing.h"
#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx/device/textures.h"
#include "gfx/textures/gfx_fixture.h"
#include "gfx/textures/tgin_builder.h"
#include "sequence/keyframe.h"
#include "sequence/sequence.h"
#include "sequence/track.h"
#include "skeleton/skeleton.h"
#include "skeleton/skeleton_fixtures.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/value_text.h"
#include "support/temp_dir.h"

namespace gfx_test {
namespace {

// Owns one RValue and frees it on destruction. A move leaves the source undefined, so the same
// string, array or object is released once; copying is deleted because two owners would free it
// twice.
struct Value {
  RValue v;
  Value() { RValue_SetUndefined(&v); }
  ~Value() { RValue_Free(&v); }
  Value(const Value&) = delete;
  Value(Value&& o) noexcept : v(o.v) { RValue_SetUndefined(&o.v); }
  uint32_t kind() const { return RValue_GetKind(&v); }
  double num() const { return v.val; }
  // Anything but an array gives an empty list, so a wrong result kind shows up as a failed
  // comparison instead of a crash.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    if (kind() == VALUE_ARRAY && v.arr)
      for (int32_t i = 0; i < v.arr->length; ++i) out.push_back(vm::ValueToText(&v.arr->items[i]));
    return out;
  }
  // Reads val from each element without looking at its kind, so a test that cares whether the
  // elements are plain numbers has to check the kind itself.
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
// The value starts out undefined before the string is put in. Whoever receives it must release it;
// Call does so for its arguments.
RValue S(const char* text) {
  RValue v;
  RValue_SetUndefined(&v);
  InitValueString(&v, text);
  return v;
}
RValue Spr(int32_t index) {
  RValue v;
  RValue_SetRef(&v, 0x1000001, index);
  return v;
}
// Starts from an empty array and sets elements 0, 1, 2 and so on, so the array grows with each
// item. The result is to be released by its receiver, as with S.
RValue Numbers(std::initializer_list<double> items) {
  RValue a;
  RValue_SetUndefined(&a);
  vm::Array_MakeEmpty(&a);
  int32_t i = 0;
  for (double d : items) {
    RValue c = N(d);
    vm::Array_SetElement(&a, &c, nullptr, i++);
  }
  return a;
}

// The console lines join the captured output in the order they come.
class ConsoleCapture : public DebugSink {
 public:
  // vsnprintf is bounded by the buffer, so a line longer than 1023 characters is cut rather than
  // overrunning it.
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    device_test::Output() += buf;
  }
};

// Each test starts with four sprites made in a fixed order: a_ is 0, b_ is 1, vector_ is 2 and
// skeleton_ is 3. Expected messages rely on this, such as "sprite id 2" and "max is 4", so adding
// a sprite in SetUp changes those texts.
class SpriteTextureTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    vm::Builtin_Reset();
    GraphicBuiltins_Register();
    ResourceBuiltins_Register();
    // The handler only appends the message and returns, so a built-in carries on after reporting
    // an error. That is why tests can check both the error text and the value returned after it.
    // Messages are joined with nothing between them.
    previous_ = vm::RuntimeError_SetHandler([](const char* m) { device_test::Errors() += m; });
    std::string pattern = test_temp::Path("sprite_texture_XXXXXX");
    // mkdtemp writes the unique name over the X characters in place, so it needs the string's own
    // writable buffer.
    root_ = mkdtemp(pattern.data());
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/prog/pages' '" + root_ + "/save'").c_str()), 0);
    LoadSave_SetProgramFolder((root_ + "/prog/").c_str());
    LoadSave_SetSaveArea((root_ + "/save/").c_str());

    // Page 0 is in the data file (resident), pages 1 and 2 are Level1's files.
    pages_ = {Solid(4, 4), Texture_CreatePage(nullptr, 0), Texture_CreatePage(nullptr, 0)};
    // Ties each texture to its page number in the group list below: page 0 belongs to Default,
    // pages 1 and 2 to Level1.
    for (int i = 0; i < 3; ++i) Texture_Entry(pages_[size_t(i)])->pageIndex = i;
    // The position of a page's file within its group: page 2 is read from Level1_1.png. The two
    // files differ in size, so a mix-up would show in the widths and heights the debug lines
    // report.
    Texture_Entry(pages_[2])->groupFileIndex = 1;
    WritePng("pages/Level1_0.png", 8, 4);
    WritePng("pages/Level1_1.png", 2, 2);
    const TginImage t = BuildTgin({{"Default", "", "", 0, {0}}, {"Level1", "pages", ".png", 1, {1, 2}}, {"Empty", "", "", 0, {}}});
    ASSERT_EQ(TextureGroups_Load(t.bytes.data(), t.bytes.size(), t.bytes.data() + t.body, t.length, nullptr),
              TginResult::Read);
    TextureGroups_MapPages(pages_.data(), 3);
    loose_ = Solid(2, 2);  // in no group

    // Sprite a: one frame on the default page; b: two frames on Level1's pages.
    entries_[0] = TexturePageEntry{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, int16_t(pages_[0])};
    // In order: x, y, width, height, the two offsets, the cropped size, the original size and the
    // texture. SpriteInfoOfABitmapSprite reads these numbers back by key, so changing them here
    // means changing them there.
    entries_[1] = TexturePageEntry{1, 2, 3, 2, 1, 0, 3, 2, 5, 6, int16_t(pages_[1])};
    entries_[2] = TexturePageEntry{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(pages_[2])};
    a_ = BitmapSprite({&entries_[0]});
    // Frames 0 and 2 share one entry, so three frames cover two pages and the sprite calls meet
    // the same page twice.
    b_ = BitmapSprite({&entries_[1], &entries_[2], &entries_[1]});
    vector_ = Sprite_AddNew();
    Sprite_Data(vector_)->kind = 1;
    skeleton_ = Sprite_AddNew();
    // The skeleton sprite has its kind but no skeleton data. SpritePrefetchAndFlush needs it that
    // way; SkeletonSpritePages attaches the data itself.
    Sprite_Data(skeleton_)->kind = 2;
    LogConsole_SetMirrorSink(&console_);
    // Whatever was logged while setting up is dropped, so a test's first TakeOutput holds its own
    // lines.
    device_test::Output().clear();
  }
  void TearDown() override {
    // The sink is a member of the fixture, so the console must let go of it before the fixture is
    // destroyed.
    LogConsole_SetMirrorSink(nullptr);
    Graphics_SetTextureDebugMessages(0);
    // Sprites hold pointers into entries_, so they are freed while the fixture still exists and
    // before the base class tears down.
    Sprite_FreeAll();
    // texturegroup_set_mode changes these shared settings; resetting them keeps one test's overlay
    // flags from reaching the next.
    DebugOverlay_Settings() = DebugOverlaySettings{};
    vm::RuntimeError_SetHandler(previous_);
    vm::Builtin_Reset();
    GfxTest::TearDown();
    LoadSave_SetProgramFolder(nullptr);
    LoadSave_SetSaveArea(nullptr);
    [[maybe_unused]] int r = system(("rm -rf '" + root_ + "'").c_str());
  }
  // Every sprite is 4 x 4 whatever its entries measure. The entry pointers are stored as they are,
  // so the entries must outlive the sprite.
  int32_t BitmapSprite(std::vector<TexturePageEntry*> frames) {
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    s->frameCount = int32_t(frames.size());
    s->width = s->height = 4;
    s->hasPageEntries = true;
    s->pageEntries = frames;
    return index;
  }
  void WritePng(const std::string& name, int w, int h) {
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0xFF00FF00u);
    std::vector<uint8_t> bytes;
    const char* failed = nullptr;
    // A failed ASSERT returns from this helper alone; SetUp goes on and the failure stays
    // recorded.
    ASSERT_TRUE(PNG_EncodeRGBA(pixels.data(), w, h, &bytes, &failed));
    std::ofstream(root_ + "/prog/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Runs a built-in by name as a script would and hands back its result. It takes over the
  // arguments and frees them after the call, so a caller must not free a string or array it passed
  // in. An unknown name records a failure and gives an undefined result.
  static Value Call(const char* name, std::initializer_list<RValue> list) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    std::vector<RValue> args(list);
    Value r;
    if (id >= 0) {
      const vm::BuiltinFunction* f = vm::Builtin_Get(id);
      vm::Builtin_SetCurrent(f);
      f->function(r.v, nullptr, nullptr, int32_t(args.size()), args.data());
      vm::Builtin_SetCurrent(nullptr);
    }
    for (RValue& a : args) RValue_Free(&a);
    return r;
  }
  // Swapping reads and empties the capture in one go, so each check sees just the lines logged
  // since the last one. TakeErrors does the same for errors.
  static std::string TakeOutput() {
    std::string o;
    o.swap(device_test::Output());
    return o;
  }
  static std::string TakeErrors() {
    std::string e;
    e.swap(device_test::Errors());
    return e;
  }
  // Drives the loader until neither group nor texture requests are pending, with at most 400
  // rounds of 5 ms, about two seconds. With nothing queued it returns after a single update.
  static void Settle() {
    for (int i = 0; i < 400; ++i) {
      TextureLoader_Update();
      const TextureLoaderCounts c = TextureLoader_Counts();
      if (c.groupRequests == 0 && c.textureRequests == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "requests still pending";
  }
  // The tests see -1 for a bad argument, 0 for not loaded, 1 while loading, 2 with the pixels in
  // memory and 3 once the textures are on the GPU.
  double Status(const char* group) { return Call("texturegroup_get_status", {S(group)}).num(); }
  // Asks about the device texture. Texture_IsResident is a different question: it covers the
  // pixels in memory, which a flush leaves in place.
  bool OnGpu(int32_t id) { return Graphics_TextureResident(Texture_Entry(id)->device); }

  vm::RuntimeErrorHandler previous_ = nullptr;
  ConsoleCapture console_;
  std::string root_;
  std::vector<int32_t> pages_;
  int32_t loose_ = -1, a_ = -1, b_ = -1, vector_ = -1, skeleton_ = -1;
  TexturePageEntry entries_[3];
};

// Null for a value that is no object and for an absent key, so a test can tell a missing key from
// one that holds undefined.
const RValue* Member(const Value& s, const char* key) {
  return s.kind() == VALUE_OBJECT && s.v.obj ? s.v.obj->FindVarByName(key) : nullptr;
}
// A missing key answers 0xFF instead of dereferencing null, so a check for VALUE_UNDEFINED asks
// that the key exists and holds undefined.
uint32_t KindOf(const Value& s, const char* key) {
  const RValue* m = Member(s, key);
  return m ? RValue_GetKind(m) : 0xFFu;
}

// --- texture groups ---------------------------------------------------------------------------------------

TEST_F(SpriteTextureTest, GroupsByName) {
  EXPECT_EQ(Call("texture_is_ready", {S("level1")}).num(), 0) << "found without regard to case, not loaded";
  // A group without textures has nothing left to load, so it counts as ready.
  EXPECT_EQ(Call("texture_is_ready", {S("Empty")}).num(), 1);
  EXPECT_EQ(Call("texture_is_ready", {S("nogroup")}).num(), 0);
  // Loading a group that is not dynamic logs a line yet answers 0, while unloading it and naming
  // an unknown group answer -1.
  EXPECT_EQ(Call("texturegroup_load", {S("Default")}).num(), 0);
  EXPECT_EQ(Call("texturegroup_unload", {S("Default")}).num(), -1);
  EXPECT_EQ(Call("texturegroup_load", {S("nogroup")}).num(), -1);
  EXPECT_EQ(Call("texturegroup_get_status", {N(3)}).num(), -1) << "names must be strings";
  // Four lines, in call order. The number passed as a name adds none, and the lookups that succeed
  // are silent too.
  EXPECT_EQ(TakeOutput(),
            "texture_is_ready(): Texture group nogroup not found\n"
            "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - "
            "\"Default\" is of type Default\n"
            "TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded\n"
            "texturegroup_load(): Texture group \"nogroup\" not found\n");

  Value textures = Call("texturegroup_get_textures", {S("LEVEL1")});
  ASSERT_EQ(textures.kind(), VALUE_ARRAY);
  // The kind is checked apart because nums() would read the same val from a reference.
  EXPECT_EQ(textures.v.arr->items[0].kind, VALUE_REAL) << "plain numbers, not references";
  EXPECT_EQ(textures.nums(), (std::vector<double>{double(pages_[1]), double(pages_[2])}));
  EXPECT_EQ(Call("texturegroup_get_names", {}).texts(), (std::vector<std::string>{"Default", "Level1", "Empty"}));
  // An unknown group gives an empty array without a log line, unlike texturegroup_load; the empty
  // output below confirms it.
  Value none = Call("texturegroup_get_sprites", {S("nogroup")});
  EXPECT_EQ(none.kind(), VALUE_ARRAY);
  EXPECT_TRUE(none.nums().empty());
  EXPECT_EQ(TakeOutput(), "");
  EXPECT_EQ(Call("texturegroup_get_sprites", {S("Level1"), N(1)}).num(), -1);
  EXPECT_EQ(TakeErrors(), "texturegroup_get_sprites() - needs the name of the texture group");

  // The first argument works the other way round from the getter: 1 turns implicit loading off and
  // 0 turns it on. The missing sprite is logged and the fallback becomes -1.
  EXPECT_EQ(Call("texturegroup_set_mode", {N(1), N(0), N(12345)}).num(), -1);
  EXPECT_EQ(TakeOutput(), "texturegroup_mode: Specified sprite 12345 does not exist, switching back to default\n");
  EXPECT_FALSE(TextureLoader_ImplicitLoading());
  EXPECT_EQ(TextureLoader_FallbackSprite(), -1);
  Call("texturegroup_set_mode", {N(0), N(1), N(a_)});
  EXPECT_TRUE(TextureLoader_ImplicitLoading());
  EXPECT_EQ(TextureLoader_FallbackSprite(), a_);
  EXPECT_EQ(DebugOverlay_Settings().flags & (kOverlayShown | kOverlayTextureGroupInfo),
            kOverlayShown | kOverlayTextureGroupInfo);
  Call("texturegroup_set_mode", {N(0), N(0)});
  EXPECT_EQ(DebugOverlay_Settings().flags & (kOverlayShown | kOverlayTextureGroupInfo), kOverlayShown)
      << "only the group window goes";
  EXPECT_EQ(TextureLoader_FallbackSprite(), a_) << "a third argument is needed to change it";
  // The loader's mode is not part of the fixture, and its fallback is a_, which TearDown frees, so
  // both are put back here.
  TextureLoader_SetMode(false, false, -1);
}

TEST_F(SpriteTextureTest, StatusThroughLoadPrefetchAndFlush) {
  EXPECT_EQ(Status("Level1"), 0);
  // With 0 as the second argument the load stops at pixels in memory, which is why the status
  // reaches 2 and not 3 after Settle.
  EXPECT_EQ(Call("texturegroup_load", {S("Level1"), N(0)}).num(), 0);
  EXPECT_EQ(Status("Level1"), 1);
  EXPECT_EQ(Call("texturegroup_load", {S("Level1"), N(0)}).num(), -1) << "a load is pending";
  Settle();
  EXPECT_EQ(Status("Level1"), 2) << device_test::Output();
  EXPECT_EQ(Call("texture_is_ready", {S("Level1")}).num(), 0) << "resident, not yet on the GPU";
  // A texture in no group is put on the GPU first, so the flush of Level1 further down can be
  // shown to leave it there.
  Call("texture_prefetch", {N(loose_)});
  ASSERT_TRUE(OnGpu(loose_));

  // Here -1 is the answer of a prefetch that worked; the status of 3 on the next line is the real
  // check.
  EXPECT_EQ(Call("texture_prefetch", {S("Level1")}).num(), -1);
  EXPECT_EQ(Status("Level1"), 3);
  EXPECT_EQ(Call("texture_is_ready", {S("Level1")}).num(), 1);
  // Page 0 has its pixels from the start but is not on the GPU, so it is not ready until the
  // prefetch on the next line.
  EXPECT_EQ(Call("texture_is_ready", {N(pages_[0])}).num(), 0);
  EXPECT_EQ(Call("texture_prefetch", {N(pages_[0])}).num(), -1);
  EXPECT_EQ(Call("texture_is_ready", {N(pages_[0])}).num(), 1);
  EXPECT_EQ(Status("Default"), 3);

  // Exactly the group's textures go.
  EXPECT_EQ(Call("texture_flush", {S("level1")}).num(), -1);
  EXPECT_EQ(Status("Level1"), 2);
  EXPECT_FALSE(OnGpu(pages_[1]));
  EXPECT_FALSE(OnGpu(pages_[2]));
  EXPECT_TRUE(OnGpu(pages_[0]));
  EXPECT_TRUE(OnGpu(loose_));
  EXPECT_TRUE(Texture_IsResident(pages_[1])) << "the pixels stay";
  // One texture, and ids the table does not hold.
  Call("texture_prefetch", {N(pages_[1])});
  EXPECT_TRUE(OnGpu(pages_[1]));
  // The first id flushes a real texture. The others lie outside the table, and 1e12 does not even
  // fit in 32 bits; they must be ignored without a log line, as the empty output below checks.
  for (double id : {double(pages_[1]), -1.0, 99999.0, 1e12}) Call("texture_flush", {N(id)});
  for (double id : {-1.0, 99999.0}) EXPECT_EQ(Call("texture_is_ready", {N(id)}).num(), 0);
  EXPECT_FALSE(OnGpu(pages_[1]));
  EXPECT_EQ(TakeOutput(), "");

  // Unloading goes further than flushing: the status drops from 2 to 0, so the pixels are given up
  // as well.
  EXPECT_EQ(Call("texturegroup_unload", {S("Level1")}).num(), 0);
  EXPECT_EQ(Status("Level1"), 0);
}

TEST_F(SpriteTextureTest, FlushCancelsPendingLoads) {
  EXPECT_EQ(Call("texturegroup_load", {S("Level1")}).num(), 0);
  ASSERT_EQ(TextureLoader_Counts().groupRequests, 1);
  Call("texture_flush", {N(pages_[1])});  // its page request and so the group's request
  Settle();
  EXPECT_NE(Status("Level1"), 3);
  // The answer 0 shows that the first group request is gone, since a load still pending would
  // answer -1.
  EXPECT_EQ(Call("texturegroup_load", {S("Level1")}).num(), 0);
  // The same cancellation by group name, made before any update has run the load.
  Call("texture_flush", {S("Level1")});
  Settle();
  EXPECT_EQ(TextureLoader_Counts().groupRequests, 0);
}

TEST_F(SpriteTextureTest, DebugLinesFollowTheLevel) {
  // The 1 also puts the textures on the GPU, so the flush below has something to report. Settle
  // has to come first, because a flush during a pending load would cancel it.
  EXPECT_EQ(Call("texturegroup_load", {S("Level1"), N(1)}).num(), 0);
  Settle();
  // Builds the exact text expected, including "Height" without a colon. The group's quotes are
  // part of the argument, because "None" is printed without them.
  const auto line = [](const char* what, const std::string& group, int32_t id, int w, int h) {
    return std::string("Texture ") + what + " - Group: " + group + ", Texture ID: " + std::to_string(id) +
           ", Width: " + std::to_string(w) + ", Height " + std::to_string(h) + "\n";
  };
  EXPECT_EQ(Call("texture_debug_messages", {N(1)}).num(), -1);
  Call("texture_flush", {N(pages_[1])});
  Call("texture_flush", {N(loose_)});
  Call("texture_prefetch", {N(pages_[1])});
  Call("texture_prefetch", {N(loose_)});
  // At level 1 the loose texture is flushed and prefetched too but leaves no lines; level 2 adds
  // textures in no group.
  EXPECT_EQ(TakeOutput(), line("flushed", "\"Level1\"", pages_[1], 8, 4) + line("unpacked", "\"Level1\"", pages_[1], 8, 4));
  Call("texture_debug_messages", {N(2)});
  Call("texture_flush", {N(loose_)});
  Call("texture_prefetch", {N(loose_)});
  EXPECT_EQ(TakeOutput(), line("flushed", "None", loose_, 2, 2) + line("unpacked", "None", loose_, 2, 2));
  Call("texture_debug_messages", {N(0)});
  Call("texture_flush", {N(loose_)});
  EXPECT_EQ(TakeOutput(), "");
}

// --- sprite residency and speed -------------------------------------------------------------------------

TEST_F(SpriteTextureTest, SpritePrefetchAndFlush) {
  // The page of a_ already has its pixels, so it reaches the GPU at once. The pages of b_ do not:
  // that call also answers 0 but just queues loads, so b_ needs a second prefetch after Settle.
  EXPECT_EQ(Call("sprite_prefetch", {Spr(a_)}).num(), 0);
  EXPECT_EQ(Call("sprite_prefetch", {Spr(b_)}).num(), 0);
  Settle();  // the pages' loads were queued
  EXPECT_EQ(Call("sprite_prefetch", {Spr(b_)}).num(), 0);
  EXPECT_EQ(Status("Level1"), 3);
  EXPECT_EQ(Call("sprite_flush", {Spr(b_)}).num(), 0);
  EXPECT_EQ(Status("Level1"), 2);
  EXPECT_TRUE(OnGpu(pages_[0])) << "another sprite's page stays";

  // Each line is a format filled with the sprite's index. The skeleton rows depend on the sprite
  // having no skeleton data.
  const struct {
    const char* name;
    int32_t sprite;
    const char* line;
  } refused[] = {
      {"sprite_prefetch", vector_, "sprite_prefetch: not supported for vector sprites (sprite id %d)\n"},
      {"sprite_flush", vector_, "sprite_flush: not supported for vector sprites (sprite id %d)\n"},
      {"sprite_prefetch", skeleton_, "sprite_prefetch: spine sprite does not have skeleton (sprite id %d)\n"},
      {"sprite_flush", skeleton_, "sprite_flush: spine sprite does not have skeleton (sprite id %d)\n"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(Call(r.name, {Spr(r.sprite)}).num(), -1) << r.name;
    char expected[160];
    std::snprintf(expected, sizeof expected, r.line, r.sprite);
    EXPECT_EQ(TakeOutput(), expected);
  }
  // A sprite that is not there fails (with errors returning) after its reference error.
  EXPECT_EQ(Call("sprite_prefetch", {N(-1)}).num(), -1);
  // The reference error comes first; since the handler returns, the built-in goes on to log its
  // own line and answer -1. The maximum is the sprite count, 4.
  EXPECT_EQ(TakeErrors(), "sprite_prefetch argument 1 invalid reference to (sprite) - requested -1 max is 4");
  EXPECT_EQ(TakeOutput(), "sprite_prefetch: Sprite id -1 not found\n");
}

TEST_F(SpriteTextureTest, SpriteArrayForms) {
  EXPECT_EQ(Call("sprite_prefetch_multi", {N(5)}).num(), -1);
  // An array that never had an element set is refused as invalid, with a different message from
  // the one for a value that is no array. Call frees it.
  RValue storageless;
  RValue_SetUndefined(&storageless);
  vm::Array_MakeEmpty(&storageless);
  EXPECT_EQ(Call("sprite_flush_multi", {storageless}).num(), -1);
  EXPECT_EQ(TakeOutput(),
            "sprite_prefetch_multi: parameter should be array of sprite indices\n"
            "sprite_flush_multi: array parameter invalid\n");

  Call("texturegroup_load", {S("Level1"), N(0)});
  Settle();
  // Page 0 is taken off the GPU and Level1 was loaded without prefetch, so finding all three pages
  // there afterwards is the work of the call being tested.
  Graphics_FlushTexture(Texture_Entry(pages_[0])->device);
  // An unknown index is reported and skipped, and the call still answers 0. That differs from a
  // vector sprite, which ends the call with -1.
  EXPECT_EQ(Call("sprite_prefetch_multi", {Numbers({double(a_), 12345, double(b_)})}).num(), 0);
  EXPECT_EQ(TakeOutput(), "sprite_prefetch_multi: Sprite id 12345 not found\n");
  EXPECT_EQ(TakeErrors(), "sprite_prefetch_multi argument 1 invalid reference to (sprite) - requested 12345 max is 4");
  EXPECT_TRUE(OnGpu(pages_[0]) && OnGpu(pages_[1]) && OnGpu(pages_[2])) << "both sprites around the missing one";
  EXPECT_EQ(Call("sprite_flush_multi", {Numbers({double(a_), double(b_)})}).num(), 0);
  EXPECT_FALSE(OnGpu(pages_[0]) || OnGpu(pages_[1]) || OnGpu(pages_[2]));

  // A vector sprite ends the call: later elements are not visited.
  EXPECT_EQ(Call("sprite_prefetch_multi", {Numbers({double(vector_), double(a_)})}).num(), -1);
  EXPECT_EQ(TakeOutput(), "sprite_prefetch_multi: not supported for vector sprites (sprite id 2)\n");
  // The flush above took page 0 off the GPU, so its absence shows that a_ was never reached.
  EXPECT_FALSE(OnGpu(pages_[0]));
}

// A skeleton sprite's atlas pages are prefetched and flushed, each call answers -1, and an array
// form stops at it.
TEST_F(SpriteTextureTest, SkeletonSpritePages) {
  Skeleton_Install();
  auto* k = new CSkeletonSprite();
  const std::string json = skeleton_test::Hero41(), atlas = skeleton_test::AtlasNew();
  // The atlas has one 128 x 128 page mapped to entries_[2], so the skeleton uses pages_[2] and
  // must leave pages_[1] alone.
  k->LoadFromChunk(json.c_str(), uint32_t(json.size()), atlas.c_str(), uint32_t(atlas.size()), {{128, 128}},
                   {&entries_[2]});
  ASSERT_TRUE(k->Usable()) << k->readerError;
  Sprite_Data(skeleton_)->skeleton = k;
  Call("texturegroup_load", {S("Level1"), N(0)});
  Settle();
  EXPECT_EQ(Call("sprite_prefetch", {Spr(skeleton_)}).num(), -1);
  EXPECT_TRUE(OnGpu(pages_[2]));
  EXPECT_FALSE(OnGpu(pages_[1]));
  EXPECT_EQ(Call("sprite_flush", {Spr(skeleton_)}).num(), -1);
  EXPECT_FALSE(OnGpu(pages_[2]));
  EXPECT_EQ(Call("sprite_prefetch_multi", {Numbers({double(skeleton_), double(a_)})}).num(), -1);
  EXPECT_TRUE(OnGpu(pages_[2]));
  EXPECT_FALSE(OnGpu(pages_[0])) << "the element after the skeleton sprite is not visited";
  // The -1 answers for a sprite with skeleton data come without a message, unlike those for a
  // skeleton sprite that has none.
  EXPECT_EQ(TakeOutput(), "");

  Value info = Call("sprite_get_info", {Spr(skeleton_)});
  EXPECT_EQ(Member(info, "num_atlas")->val, 1);
  const RValue* textures = Member(info, "atlas_textures");
  ASSERT_EQ(RValue_GetKind(textures), VALUE_ARRAY);
  EXPECT_EQ(textures->arr->items[0].val, pages_[2]);
  EXPECT_EQ(KindOf(info, "premultiplied"), VALUE_BOOL);
  const RValue* slots = Member(info, "slots");
  ASSERT_EQ(RValue_GetKind(slots), VALUE_ARRAY);
  const CScriptObject* head = slots->arr->items[3].obj;
  EXPECT_EQ(vm::ValueToText(head->FindVarByName("bone")), "body");
  EXPECT_EQ(head->FindVarByName("red")->val, 1);
  // Colours come back as fractions of 255, here about 0.498, so this one is compared with a
  // tolerance while the full red is exactly 1.
  EXPECT_NEAR(head->FindVarByName("green")->val, 127.0 / 255.0, 1e-6);
  EXPECT_EQ(head->FindVarByName("blend_mode")->val, 1);
  EXPECT_EQ(head->FindVarByName("dark_red"), nullptr) << "no dark colour";
}

TEST_F(SpriteTextureTest, SpeedAndLegacyEntries) {
  Call("sprite_set_speed", {Spr(a_), N(15), N(1)});
  EXPECT_EQ(Call("sprite_get_speed", {Spr(a_)}).num(), 15);
  EXPECT_EQ(Call("sprite_get_speed_type", {Spr(a_)}).num(), 1);
  auto* q = new CSequence();
  Sprite_Data(b_)->sequence = q;
  // With a sequence attached the speed is written to the sequence. 12.5 is exact in a float, so
  // plain equality holds.
  Call("sprite_set_speed", {Spr(b_), N(12.5), N(0)});
  EXPECT_EQ(q->playbackSpeed, 12.5f);
  EXPECT_EQ(q->playbackSpeedType, 0);
  // Changed behind the built-in's back, so the getter can answer 3 only by reading the sequence.
  q->playbackSpeed = 3;
  EXPECT_EQ(Call("sprite_get_speed", {Spr(b_)}).num(), 3) << "the sequence governs";
  Sprite_Data(b_)->sequence = nullptr;

  EXPECT_EQ(Call("sprite_get_speed", {N(77)}).num(), -1);
  EXPECT_EQ(TakeOutput(), "Sprite id 77 not found\n");
  // The bad index also raised a reference error; it is dropped so that the next check sees
  // sprite_get_tpe's error alone.
  TakeErrors();
  EXPECT_EQ(Call("sprite_get_tpe", {Spr(a_), S("a")}).num(), 0);
  EXPECT_EQ(TakeErrors(), "sprite_get_tpe argument 1 should be a Real!");
  EXPECT_EQ(Call("sprite_get_tpe", {Spr(a_), N(0)}).num(), 0);
  // These entries accept their arguments, answer 0 and report nothing.
  for (const char* name : {"sprite_set_cache_size", "sprite_set_cache_size_ext", "font_set_cache_size"})
    EXPECT_EQ(Call(name, {N(1), N(2)}).num(), 0) << name;
  EXPECT_EQ(TakeErrors(), "");
}

// --- nine-slice ------------------------------------------------------------------------------------------------

TEST_F(SpriteTextureTest, NineSliceBuiltins) {
  // The first call makes the object and keeps it on the sprite; the second returns that same
  // object, so changes made through it reach the sprite.
  Value first = Call("sprite_get_nineslice", {Spr(a_)});
  Value again = Call("sprite_get_nineslice", {Spr(a_)});
  ASSERT_EQ(first.kind(), VALUE_OBJECT);
  EXPECT_EQ(first.v.obj, again.v.obj);
  EXPECT_EQ(first.v.obj, Sprite_Data(a_)->nineSlice);
  CScriptObject* proto = NineSlice_Prototype();
  RValue eight = N(8);
  // "left" is a property on the shared prototype. It is looked up there and set with the sprite's
  // own object as the target, and the native field must then read 8.
  vm::Property_Set(proto->OwnVar(ScriptObject_FindSlot("left")), &eight, first.v.obj, vm::kNoArrayIndex);
  EXPECT_EQ(Sprite_Data(a_)->nineSlice->left, 8);

  Value info = Call("sprite_get_info", {Spr(a_)});
  EXPECT_EQ(info.v.obj->FindVarByName("nineslice")->obj, first.v.obj) << "the sprite's own object";

  // A number such as 3 is refused and the old object stays, but -1 is the accepted way to remove
  // the nine-slice.
  RValue wrong = N(3);
  Call("sprite_set_nineslice", {Spr(a_), wrong});
  EXPECT_EQ(TakeOutput(), "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
  EXPECT_EQ(Sprite_Data(a_)->nineSlice, first.v.obj);
  EXPECT_EQ(Call("sprite_set_nineslice", {Spr(a_), N(-1)}).num(), -1);
  EXPECT_EQ(Sprite_Data(a_)->nineSlice, nullptr);
  Value made = Call("sprite_nineslice_create", {});
  ASSERT_EQ(made.kind(), VALUE_OBJECT);
  RValue shared = made.v;
  Call("sprite_set_nineslice", {Spr(b_), shared});
  EXPECT_EQ(Sprite_Data(b_)->nineSlice, made.v.obj);
  Call("sprite_get_nineslice", {Spr(a_), N(1)});
  Call("sprite_set_nineslice", {Spr(a_)});
  // Both errors form one string because the handler appends without a separator.
  EXPECT_EQ(TakeErrors(),
            "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument"
            "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
}

// --- sprite_get_info ------------------------------------------------------------------------------------------

TEST_F(SpriteTextureTest, SpriteInfoOfABitmapSprite) {
  CSprite* b = Sprite_Data(b_);
  b->bboxLeft = 1, b->bboxTop = 2, b->bboxRight = 3.5f, b->bboxBottom = 4;
  // With collisionKind 2 the info answers use_mask false and rotated_bounds true; num_masks comes
  // from storedMaskCount.
  b->collisionKind = 2;
  b->storedMaskCount = 3;
  b->name = "spr_b";
  Value info = Call("sprite_get_info", {Spr(b_)});
  ASSERT_EQ(info.kind(), VALUE_OBJECT);
  // The kinds are listed as well as the values, because a boolean true and the number 1 share the
  // same val. The speed of 30 with type 0 is what a sprite has when nothing has set it.
  const struct {
    const char* key;
    uint32_t kind;
    double value;
  } scalars[] = {
      {"width", VALUE_REAL, 4},         {"xoffset", VALUE_REAL, 0},      {"transparent", VALUE_BOOL, 1},
      {"smooth", VALUE_BOOL, 0},        {"preload", VALUE_BOOL, 1},      {"type", VALUE_REAL, 0},
      {"bbox_right", VALUE_REAL, 3.5},  {"bbox_bottom", VALUE_REAL, 4},  {"num_subimages", VALUE_REAL, 3},
      {"frame_speed", VALUE_REAL, 30},  {"frame_type", VALUE_REAL, 0},   {"use_mask", VALUE_BOOL, 0},
      {"rotated_bounds", VALUE_BOOL, 1}, {"num_masks", VALUE_REAL, 3},
  };
  for (const auto& c : scalars) {
    ASSERT_EQ(KindOf(info, c.key), c.kind) << c.key;
    EXPECT_EQ(Member(info, c.key)->val, c.value) << c.key;
  }
  EXPECT_EQ(vm::ValueToText(Member(info, "name")), "spr_b");
  // These keys are present and hold undefined, which differs from the vector sprite below, where
  // "frames" does not exist at all.
  for (const char* key : {"nineslice", "frame_info", "messages"}) EXPECT_EQ(KindOf(info, key), VALUE_UNDEFINED) << key;
  const RValue* frames = Member(info, "frames");
  ASSERT_EQ(RValue_GetKind(frames), VALUE_ARRAY);
  ASSERT_EQ(frames->arr->length, 3);
  // Frame 2 reuses entries_[1], so the expected fields are that entry's numbers and the texture is
  // pages_[1].
  const CScriptObject* f = frames->arr->items[2].obj;
  const struct {
    const char* key;
    double value;
  } fields[] = {{"x", 1},        {"y", 2},         {"w", 3},           {"h", 2},
                {"x_offset", 1}, {"y_offset", 0},  {"crop_width", 3},  {"crop_height", 2},
                {"original_width", 5}, {"original_height", 6}, {"texture", double(pages_[1])}};
  for (const auto& c : fields) EXPECT_EQ(f->FindVarByName(c.key)->val, c.value) << c.key;
  EXPECT_EQ(frames->arr->items[1].obj->FindVarByName("texture")->val, pages_[2]);

  // A first frame without an entry counts no frames; the list key then holds the number 0.
  b->pageEntries[0] = nullptr;
  Value none = Call("sprite_get_info", {Spr(b_)});
  EXPECT_EQ(Member(none, "num_subimages")->val, 0);
  ASSERT_EQ(KindOf(none, "frames"), VALUE_REAL);
  EXPECT_EQ(Member(none, "frames")->val, 0);

  Value vec = Call("sprite_get_info", {Spr(vector_)});
  EXPECT_EQ(Member(vec, "frames"), nullptr);
  EXPECT_EQ(Member(vec, "type")->val, 1);
  EXPECT_EQ(KindOf(vec, "nineslice"), VALUE_UNDEFINED);

  EXPECT_EQ(Call("sprite_get_info", {N(-1)}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(TakeErrors(), "sprite_get_info argument 1 invalid reference to (sprite) - requested -1 max is 4");
}

TEST_F(SpriteTextureTest, SpriteInfoOfASequenceSprite) {
  auto* q = new CSequence();
  q->playbackSpeed = 12;
  q->playbackSpeedType = 1;
  q->messageEventKeyframes = KeyframeStore_Create(kKeyframeMessageEvent);
  // Keyframes are kept in order of their start: the one at 4 is added first but ends up at index
  // 1, behind the one at 0. The channel is therefore set on keyframes[1].
  ASSERT_TRUE(q->messageEventKeyframes->AddKeyframe(false, nullptr, 4, 1));
  ASSERT_TRUE(q->messageEventKeyframes->AddKeyframe(false, nullptr, 0, 1));  // without a channel
  auto* m = static_cast<CSequenceMessageEventKeyframeData*>(KeyframeData_Create(kKeyframeMessageEvent));
  m->channel = 0;
  m->events = {"hello", "again"};
  q->messageEventKeyframes->keyframes[1]->SetChannel(m);
  CSequenceTrack* track = Track_Create(kTrackSpriteFrames);
  q->PushTrackFront(track);
  CSequenceKeyframeStore* store = track->GetStore();
  ASSERT_NE(store, nullptr);
  // Each pair is a start and a length. With image index 5 - i, the second keyframe gives frame 2,
  // duration 3 and image 4, three different numbers that cannot be confused.
  const float keys[][2] = {{0, 2}, {2, 3}};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(store->AddKeyframe(false, nullptr, keys[i][0], keys[i][1]));
    auto* d = static_cast<CSequenceSpriteFramesKeyframeData*>(KeyframeData_Create(kKeyframeSpriteFrames));
    d->channel = 0;
    d->imageIndex = 5 - i;
    store->keyframes[i]->SetChannel(d);
  }
  Sprite_Data(a_)->sequence = q;
  Value info = Call("sprite_get_info", {Spr(a_)});
  EXPECT_EQ(Member(info, "frame_speed")->val, 12);
  EXPECT_EQ(Member(info, "frame_type")->val, 1);
  const RValue* messages = Member(info, "messages");
  ASSERT_EQ(RValue_GetKind(messages), VALUE_ARRAY);
  // One keyframe with two events gives two messages, both at frame 4; the keyframe without a
  // channel gives none.
  ASSERT_EQ(messages->arr->length, 2);
  EXPECT_EQ(messages->arr->items[1].obj->FindVarByName("frame")->val, 4);
  EXPECT_EQ(vm::ValueToText(messages->arr->items[1].obj->FindVarByName("message")), "again");
  const RValue* frames = Member(info, "frame_info");
  ASSERT_EQ(RValue_GetKind(frames), VALUE_ARRAY);
  ASSERT_EQ(frames->arr->length, 2);
  const CScriptObject* second = frames->arr->items[1].obj;
  EXPECT_EQ(second->FindVarByName("frame")->val, 2);
  EXPECT_EQ(second->FindVarByName("duration")->val, 3);
  EXPECT_EQ(second->FindVarByName("image_index")->val, 4);
  Sprite_Data(a_)->sequence = nullptr;
}

// --- convex hull -------------------------------------------------------------------------------------------

class HullTest : public SpriteTextureTest {
 protected:
  // A 10 x 10 sprite whose first frame holds the given opaque pixels (all when empty), box 0..9.
  int32_t Shape(std::vector<std::pair<int, int>> opaque, bool all = false) {
    const int32_t index = Sprite_AddNew();
    CSprite* s = Sprite_Data(index);
    s->frameCount = 1;
    s->width = s->height = 10;
    s->bboxRight = s->bboxBottom = 9;
    CBitmap32* b = CBitmap32::CreateFilled(10, 10, 0);
    // The flag fills the whole bitmap. With it false just the listed pixels are opaque, so
    // Shape({}) is fully transparent.
    std::fill(b->pixels, b->pixels + 100, all ? 0xFFFFFFFFu : 0u);
    // Rows follow one another, 10 pixels each, so (9, 9) lands on index 99, the last. Coordinates
    // must stay within 0..9.
    for (auto [x, y] : opaque) b->pixels[y * 10 + x] = 0xFF000000u;
    s->frameBitmaps.push_back(b);
    return index;
  }
  // Calls the built-in directly so that optional arguments can follow the sprite. They are not
  // freed, so pass plain numbers and no strings or arrays. The hull comes back as a flat list of
  // x, y, x, y.
  static std::vector<double> Hull(int32_t sprite, std::initializer_list<RValue> more = {}) {
    std::vector<RValue> args{Spr(sprite)};
    args.insert(args.end(), more.begin(), more.end());
    int32_t id = -1;
    vm::FunctionFind("sprite_get_convex_hull", &id);
    Value r;
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    vm::Builtin_SetCurrent(f);
    f->function(r.v, nullptr, nullptr, int32_t(args.size()), args.data());
    vm::Builtin_SetCurrent(nullptr);
    EXPECT_EQ(r.kind(), VALUE_ARRAY);
    return r.nums();
  }
};

TEST_F(HullTest, SquareAndItsReductions) {
  const int32_t square = Shape({}, true);
  // The outline starts at the rightmost pixel of the lowest row and goes round by the right side,
  // the top and the left.
  const std::vector<double> corners{9, 9, 9, 0, 0, 0, 0, 9};
  EXPECT_EQ(Hull(square), corners);
  // All four edges are equally long and the first wins: (9, 9) and (9, 0) become their midpoint
  // (9, 4.5).
  EXPECT_EQ(Hull(square, {N(3)}), (std::vector<double>{9, 4.5, 0, 0, 0, 9}));
  // Zero, a negative limit and a limit not below the number of points all leave the hull whole.
  for (double limit : {0.0, -2.0, 4.0, 5.0}) EXPECT_EQ(Hull(square, {N(limit)}), corners) << limit;
  // The closing edge is the shortest: the merged point stays last and the first point goes.
  const int32_t kite = Shape({{9, 9}, {8, 9}, {5, 0}, {0, 4}});
  EXPECT_EQ(Hull(kite), (std::vector<double>{9, 9, 5, 0, 0, 4, 8, 9}));
  // The squared edge lengths are 97, 41, 89 and 1. The last one closes the outline from (8, 9) to
  // (9, 9), so its midpoint (8.5, 9) takes the last place.
  EXPECT_EQ(Hull(kite, {N(3)}), (std::vector<double>{5, 0, 0, 4, 8.5, 9}));
  // Carries on from the three points above: (5, 0) and (0, 4) merge to (2.5, 2), and that with
  // (8.5, 9) to (5.5, 5.5).
  EXPECT_EQ(Hull(kite, {N(1)}), (std::vector<double>{5.5, 5.5}));
}

TEST_F(HullTest, DegenerateSprites) {
  EXPECT_EQ(Hull(Shape({{4, 6}})), (std::vector<double>{4, 6}));
  EXPECT_TRUE(Hull(Shape({})).empty());
  // A straight run keeps only its ends.
  EXPECT_EQ(Hull(Shape({{1, 3}, {2, 3}, {5, 3}})), (std::vector<double>{5, 3, 1, 3}));
  // The run starts at its lowest pixel, the one with the largest y, and the pixel in between is
  // dropped.
  EXPECT_EQ(Hull(Shape({{2, 1}, {2, 4}, {2, 8}})), (std::vector<double>{2, 8, 2, 1}));
  // A box reaching past the bitmap, a frameless bitmap sprite, vector and skeleton sprites.
  const int32_t wide = Shape({}, true);
  Sprite_Data(wide)->bboxLeft = -5, Sprite_Data(wide)->bboxRight = 400, Sprite_Data(wide)->bboxBottom = 1e9f;
  // The box is limited to the bitmap's pixels, so the result equals that of the plain square.
  EXPECT_EQ(Hull(wide), (std::vector<double>{9, 9, 9, 0, 0, 0, 0, 9}));
  const int32_t frameless = Sprite_AddNew();
  // Having no pixels to look at is no error: Hull also checks that the result is an array, here an
  // empty one.
  for (int32_t s : {frameless, vector_, skeleton_}) EXPECT_TRUE(Hull(s).empty()) << s;
  // The first frame's bitmap is built from its page when missing.
  Sprite_Data(a_)->bboxRight = Sprite_Data(a_)->bboxBottom = 3;
  // This sprite has a page entry but no frame bitmap. Its solid 4 x 4 page gives four corners, so
  // eight numbers.
  EXPECT_EQ(Hull(a_).size(), 8u);

  int32_t id = -1;
  vm::FunctionFind("sprite_get_convex_hull", &id);
  RValue args[3] = {Spr(a_), N(1), N(2)};
  Value r;
  // A wrong argument count is reported but does not stop the call; the second argument, which
  // would limit the hull to one point, is not applied.
  vm::Builtin_Get(id)->function(r.v, nullptr, nullptr, 3, args);
  EXPECT_EQ(TakeErrors(), "sprite_get_convex_hull takes 1 or 2 parameters, called with 3\n");
  EXPECT_EQ(r.nums().size(), 8u) << "reported, then the hull without a limit";
  Value none;
  vm::Builtin_Get(id)->function(none.v, nullptr, nullptr, 0, args);
  EXPECT_EQ(TakeErrors(), "sprite_get_convex_hull takes 1 or 2 parameters, called with 0\n");
}

// Points on one line through the start point keep the scan's order (the nearer first), so the
// scan drops the inner one and the true corner stays.
TEST_F(HullTest, PointsOfOneAngleKeepTheCorner) {
  std::vector<std::pair<int, int>> opaque{{4, 9}};
  // Seen from (4, 9), the pixel (6, 5) lies on the line to (8, 1), and (2, 5) on the line to (0,
  // 1). Both inner pixels must go and the far corners stay.
  for (int x = 2; x <= 6; ++x) opaque.push_back({x, 5});
  for (int x = 0; x <= 8; ++x) opaque.push_back({x, 1});
  EXPECT_EQ(Hull(Shape(opaque)), (std::vector<double>{4, 9, 8, 1, 0, 1}));
}

// A filled disc: the outline from its lowest row, and with maxPoints 3 the shortest edge merged
// again and again, every new length counting in the very next choice (checked against a reduction
// that measures every edge afresh each time).
TEST_F(HullTest, DiscReducesByItsShortestEdges) {
  const int32_t index = Sprite_AddNew();
  CSprite* s = Sprite_Data(index);
  s->frameCount = 1;
  s->width = s->height = 24;
  s->bboxRight = s->bboxBottom = 23;
  CBitmap32* b = CBitmap32::CreateFilled(24, 24, 0);
  // Radius 9 around (12, 12), so the lowest row is 21 and holds the single pixel x = 12.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) b->pixels[y * 24 + x] = (x - 12) * (x - 12) + (y - 12) * (y - 12) <= 81 ? 0xFF000000u : 0u;
  s->frameBitmaps.push_back(b);

  const std::vector<double> outline = Hull(index);
  // At least eight points, so that cutting down to three takes several merges in a row.
  ASSERT_GE(outline.size(), 16u);
  EXPECT_EQ(outline[1], 21) << "starts on the lowest row";
  EXPECT_EQ(outline[0], 12) << "its single pixel";
  std::vector<std::pair<double, double>> p;
  for (size_t i = 0; i < outline.size(); i += 2) p.push_back({outline[i], outline[i + 1]});
  while (p.size() > 3) {
    const size_t n = p.size();
    size_t k = 0;
    double best = 1e300;
    // The index wraps round, so the closing edge from the last point to the first is measured too.
    // With a strict comparison the first of several equal edges wins, as in the square.
    for (size_t i = 0; i < n; ++i) {
      const auto& a = p[i];
      const auto& c = p[(i + 1) % n];
      // Rounded to float before comparing, because edges that tie in one precision may differ in
      // another and change which is merged first.
      const double d = float((c.first - a.first) * (c.first - a.first) + (c.second - a.second) * (c.second - a.second));
      if (d < best) best = d, k = i;
    }
    const auto& next = p[(k + 1) % n];
    const std::pair<double, double> mid{float((p[k].first + next.first) * 0.5), float((p[k].second + next.second) * 0.5)};
    // An inner edge puts its midpoint at the earlier point and drops the later one. The closing
    // edge puts it at the last point and drops the first, the same order the kite test expects.
    if (k + 1 < n) {
      p[k] = mid;
      p.erase(p.begin() + ptrdiff_t(k + 1));
    } else {
      p[n - 1] = mid;
      p.erase(p.begin());
    }
  }
  std::vector<double> expected;
  for (const auto& q : p) expected.insert(expected.end(), {q.first, q.second});
  EXPECT_EQ(Hull(index, {N(3)}), expected);
}

}  // namespace
}  // namespace gfx_test
