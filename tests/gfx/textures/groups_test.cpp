// Texture groups and the load manager over page files in a program folder and a save area.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "file/loadsave.h"
#include "gfx/bitmap.h"
#include "gfx_fixture.h"
#include "tgin_builder.h"
#include "support/temp_dir.h"

namespace gfx_test {
namespace {

// Runs the texture group loader against real files in a temporary program folder and save area. A
// test builds a TGIN image, loads it and maps its page numbers to empty texture slots, writes page
// files, then asks for a group or draws from one. Queued requests advance only while Settle pumps
// the loader, so results are checked after it, or directly after a load whose last argument is
// false. TextureGroup_GetStatus, the slots' entries and PagePixel tell how a load ended. The TGIN
// format test stands outside the fixture and clears the groups itself.
class GroupTest : public GfxTest {
 protected:
  void SetUp() override {
    GfxTest::SetUp();
    std::string pattern = test_temp::Path("gfx_groups_XXXXXX");
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable string; root_ takes its own
    // copy of the resulting path.
    root_ = mkdtemp(pattern.data());
    program_ = root_ + "/prog/";
    save_ = root_ + "/save/";
    ASSERT_EQ(system(("mkdir -p '" + program_ + "pages' '" + save_ + "'").c_str()), 0);
    LoadSave_SetProgramFolder(program_.c_str());
    LoadSave_SetSaveArea(save_.c_str());
  }
  void TearDown() override {
    GfxTest::TearDown();  // requests go before their folders
    LoadSave_SetProgramFolder(nullptr);
    LoadSave_SetSaveArea(nullptr);
    [[maybe_unused]] int r = system(("rm -rf '" + root_ + "'").c_str());
  }
  // Groups from a TGIN image, each page a texture slot without pixels.
  void Load(const std::vector<TginGroup>& groups, int pages) {
    pages_.clear();
    for (int i = 0; i < pages; ++i) {
      // The slots are made before the groups are loaded and hold no pixels, so a page turns
      // resident only through the loader.
      pages_.push_back(Texture_CreatePage(nullptr, 0));
      Texture_Entry(pages_.back())->pageIndex = i;
    }
    const TginImage t = BuildTgin(groups);
    // Both the whole image and its body are passed, because offsets inside the body count from the
    // start of the image. ASSERT_EQ leaves only this helper on failure; the calling test goes on.
    ASSERT_EQ(TextureGroups_Load(t.bytes.data(), t.bytes.size(), t.bytes.data() + t.body, t.length, nullptr),
              TginResult::Read);
    // The groups name pages by number, and position i of this array gives the texture id that
    // stands for page i.
    TextureGroups_MapPages(pages_.data(), int32_t(pages_.size()));
  }
  // Colours have red in the low byte, as PagePixel returns them, so a written value can be
  // compared directly.
  static void WritePng(const std::string& path, uint32_t colour, int w = 2, int h = 2) {
    std::vector<uint32_t> pixels(size_t(w) * size_t(h), colour);
    std::vector<uint8_t> bytes;
    const char* failed = nullptr;
    ASSERT_TRUE(PNG_EncodeRGBA(pixels.data(), w, h, &bytes, &failed));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Runs the loader until the group's requests are gone (or two seconds pass).
  static void Settle() {
    // 400 rounds of 5 ms make the two seconds. Both kinds of request must be gone, since a draw
    // can start a load without a call to LoadGroup.
    for (int i = 0; i < 400; ++i) {
      TextureLoader_Update();
      const TextureLoaderCounts c = TextureLoader_Counts();
      if (c.groupRequests == 0 && c.textureRequests == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "requests still pending";
  }
  uint32_t PagePixel(int page) {
    const TextureEntry* e = Texture_Entry(pages_[size_t(page)]);
    // A page without a device texture reads as 0, which no opaque colour equals, so a failed load
    // cannot pass for a loaded one.
    return e && e->device ? Pixel(e->device) : 0;
  }
  std::string root_, program_, save_;
  std::vector<int32_t> pages_;
};

TEST_F(GroupTest, DefaultGroupsAreNotLoadedAndASecondLoadWaits) {
  Load({{"def", "", ".png", 0, {}}, {"dyn", "pages", ".png", 1, {0, 1}}}, 2);
  // The call still answers 1 for a Default group; the refusal shows only in the output.
  EXPECT_EQ(TextureLoader_LoadGroup(0, false, true), 1);
  EXPECT_NE(device_test::Output().find("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with "
                                       "texturegroup_load() - \"def\" is of type Default\n"),
            std::string::npos);
  WritePng(program_ + "pages/dyn_0.png", 0xFF0000FF);
  WritePng(program_ + "pages/dyn_1.png", 0xFF00FF00);
  // A page's file name is the group name, its groupFileIndex and the extension, so the second page
  // needs index 1 to read dyn_1.png.
  Texture_Entry(pages_[1])->groupFileIndex = 1;
  EXPECT_EQ(TextureLoader_LoadGroupByName("DYN", false, true), 1) << "names ignore case";
  EXPECT_EQ(TextureLoader_LoadGroup(1, false, true), 0) << "pending already";
  EXPECT_EQ(TextureLoader_Counts().groupRequests, 1);
  Settle();
  EXPECT_EQ(TextureGroup_GetStatus(1), 2) << device_test::Output();
  EXPECT_EQ(PagePixel(0), 0xFF0000FFu);
  EXPECT_EQ(PagePixel(1), 0xFF00FF00u);

  // Unloading drops the pixels but keeps the texture id valid, so page entries that refer to it
  // can still be used.
  ASSERT_TRUE(TextureLoader_UnloadGroup(1));
  EXPECT_FALSE(Texture_IsResident(pages_[0]));
  EXPECT_EQ(Texture_Entry(pages_[0])->inUse, 1) << "the slot stays";
  EXPECT_EQ(TextureGroup_GetStatus(1), 0);
}

TEST_F(GroupTest, SaveAreaCopyFirstAndNamesWithoutDirectory) {
  Load({{"dyn", "", ".png", 1, {0}}}, 1);
  WritePng(program_ + "dyn_0.png", 0xFF0000FF);
  WritePng(save_ + "dyn_0.png", 0xFFFF0000);
  // The same name exists in both folders with different colours, so the pixel tells which file was
  // read. No Settle is needed, as the load has finished when the call returns.
  EXPECT_EQ(TextureLoader_LoadGroup(0, true, false), 1);
  EXPECT_EQ(PagePixel(0), 0xFFFF0000u);
  EXPECT_EQ(TextureGroup_GetStatus(0), 3) << "fetched: its resources exist";
}

TEST_F(GroupTest, GifPagesDecodeAndUnknownBytesFail) {
  Load({{"gif", "", ".gif", 1, {0}}, {"junk", "", ".bin", 1, {1}}}, 2);
  // A 1 x 1 white GIF.
  const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                     "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
  // The bytes contain zeros, so the length is given explicitly; a plain C string would end at the
  // first one. The - 1 leaves out the literal's terminator.
  WriteBytes(program_ + "gif_0.gif", std::string(gif, sizeof gif - 1));
  WriteBytes(program_ + "junk_0.bin", "not an image at all");
  EXPECT_EQ(TextureLoader_LoadGroup(0, true, true), 1);
  Settle();
  EXPECT_TRUE(Texture_IsResident(pages_[0])) << device_test::Output();
  EXPECT_EQ(Texture_Entry(pages_[0])->width, 1);
  // The file exists and can be read, so the 0 comes from its contents. The page stays empty and
  // the group returns to status 0.
  EXPECT_EQ(TextureLoader_LoadGroup(1, true, false), 0);
  EXPECT_FALSE(Texture_IsResident(pages_[1]));
  EXPECT_EQ(TextureGroup_GetStatus(1), 0);
}

TEST_F(GroupTest, MissingPageKeepsTheFallback) {
  Load({{"dyn", "", ".png", 1, {0}}}, 1);
  const int32_t fallback = Solid(2, 2);
  TexturePageEntry fb{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(fallback)};
  // The fallback is looked up by name, so the image has to be added before Texture_FindFallback
  // runs.
  EmbeddedImages_Add("fallbacktexture", &fb);
  Texture_FindFallback();
  TexturePageEntry entry{0, 0, 2, 2, 0, 0, 2, 2, 2, 2, int16_t(pages_[0])};
  // No group was asked for: drawing the page is what starts the load. The draw succeeds although
  // the page has no pixels yet.
  EXPECT_TRUE(TexturePageEntry_Draw(&entry, 0, 0));
  Settle();
  EXPECT_EQ(Texture_Entry(pages_[0])->loadError, -1);
  EXPECT_EQ(TextureGroup_Get(0)->hasError, 1);
  EXPECT_EQ(TextureGroup_GetStatus(0), 0);
  EXPECT_TRUE(TexturePageEntry_Draw(&entry, 0, 0));
  // Take returns the batches of both draws, so the last one belongs to the draw made after the
  // failure.
  const std::vector<Captured> drawn = Take();
  EXPECT_EQ(drawn.back().texture, Texture_GetDevice(fallback));
}

TEST_F(GroupTest, EngineGroupsLoadOnDemandInExplicitMode) {
  Load({{"__RK__shapes", "", ".png", 1, {0}}, {"dyn", "", ".png", 1, {1}}}, 2);
  // The groups must be loaded and mapped before this call, which marks the pages of the __RK__
  // group as always on demand.
  TextureLoader_SetMode(true, false, -1);
  EXPECT_EQ(Texture_Entry(pages_[0])->alwaysOnDemand, 1);
  EXPECT_EQ(Texture_Get(pages_[1]), nullptr);
  EXPECT_EQ(TextureLoader_Counts().groupRequests, 0) << "explicit mode: nothing asked";
  // Texture_Get answers null for both pages, but only this one queues a request. Its file is never
  // written; the test looks at the request alone.
  EXPECT_EQ(Texture_Get(pages_[0]), nullptr);
  EXPECT_EQ(TextureLoader_Counts().groupRequests, 1);
}

TEST(Tgin, VersionsBoundsAndUnsafeNames) {
  TginImage t = BuildTgin({{"a", "", ".png", 1, {0}}}, 2);
  std::string error;
  EXPECT_EQ(TextureGroups_Load(t.bytes.data(), t.bytes.size(), t.bytes.data() + t.body, t.length, &error),
            TginResult::Ignored);
  EXPECT_EQ(TextureGroup_Count(), 0);
  t = BuildTgin({{"a", "", ".png", 1, {0}}}, 0);
  EXPECT_EQ(TextureGroups_Load(t.bytes.data(), t.bytes.size(), t.bytes.data() + t.body, t.length, &error),
            TginResult::Read) << "version 0 reads like 1";
  EXPECT_EQ(TextureGroup_Count(), 1);
  // A texture list whose count runs past the image.
  const size_t record = t.bytes[t.body + 8] | t.bytes[t.body + 9] << 8;
  uint32_t list = 0;
  memcpy(&list, &t.bytes[record + 16], 4);
  // Four times 0x40000000 is 2^32, which is 0 in 32 bits, so a size worked out in 32 bits for
  // four-byte items would look small enough to fit.
  const uint32_t huge = 0x40000000;
  memcpy(&t.bytes[list], &huge, 4);
  EXPECT_EQ(TextureGroups_Load(t.bytes.data(), t.bytes.size(), t.bytes.data() + t.body, t.length, &error),
            TginResult::Refused);
  EXPECT_NE(error.find("texture list"), std::string::npos) << error;
  // The load before this one left one group, so a refused image also removes the groups already
  // there.
  EXPECT_EQ(TextureGroup_Count(), 0);
  // Four ways out of the program folder: climbing at once, an absolute path, climbing after a
  // harmless first step, and a drive letter.
  for (const char* dir : {"../up", "/abs", "a/../../b", "c:\\x"}) {
    t = BuildTgin({{"g", dir, ".png", 1, {}}});
    EXPECT_EQ(TextureGroups_Load(t.bytes.data(), t.bytes.size(), t.bytes.data() + t.body, t.length, &error),
              TginResult::Refused)
        << dir;
  }
  TextureGroups_Clear();
}

}  // namespace
}  // namespace gfx_test
