// TXTR/TPAG, the other chunks the loader reads itself, and LANG.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/frontend/audio_frontend.h"
#include "audio/library/library_internal.h"
#include "chunk_test_util.h"
#include "gfx/device/textures.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "particle/particle.h"
#include "particle_writers.h"
#include "runner/chunk_services_internal.h"
#include "sequence/sequence.h"
#include "sequence_writer.h"
#include "texture_blob_builder.h"
#include "ui/layers/ui_layers_internal.h"
#include "uilr_writer.h"
#include "font/font.h"
#include "font_writer.h"

using namespace chunk_test;

namespace {

// Builds whole data files in memory, loads them through the runner's loader and checks what the
// chunks left in the global tables. A test describes its chunks with the tools writers, Build
// turns them into file bytes, and Load returns a result whose second member says whether the file
// was accepted. A Capture made before the load collects the log, so refusals can be checked by
// their message. The tables are global, so a test that loads a second file resets them in between.
class AssetChunksTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps tables left by other suites out of these tests, and the tables
  // made here out of theirs.
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
};


// Reads the page field of texture-page entry i (after the load).
int16_t EntryPage(uint32_t i) {
  // The chunk body is a 32-bit count followed by 32-bit offsets from the start of the image, hence
  // 4 + 4 * i. The page is a 16-bit field 20 bytes into the entry. i is not checked against the
  // count, so it must name an entry that exists.
  const uint8_t* tpag = Textures().pageEntries;
  uint32_t at;
  std::memcpy(&at, tpag + 4 + 4 * i, 4);
  int16_t page;
  std::memcpy(&page, Loader_Image() + at + 20, 2);
  return page;
}

TEST_F(AssetChunksTest, TexturePagesAndGroupsFeedTheTextureTable) {
  const int32_t earlier = Texture_CreatePage(nullptr, 0);  // ids no longer equal TXTR indices
  Capture c;
  const LoadResult r = Load(Build([](tools::DataFileWriter& w) {
    // The groups come before the pages, as in game files.
    tools::WriteTginChunk(w, {{"__RK__fonts", "", ".png", 1, {1}, {}, {}, {}},
                              {"my__RK__", "", ".png", 0, {0}, {}, {}, {}}});
    tools::PageEntry e;
    e.page = 1;
    tools::PageEntry bad;
    // The file has three pages, 0 to 2, so page 5 has no texture id to be replaced with.
    bad.page = 5;
    tools::WriteTpagChunk(w, {e, e, bad});
    tools::TexturePage embedded;
    embedded.width = embedded.height = 2;
    // 2 x 2 pixels of 4 bytes each make the 16 bytes of the blob.
    embedded.blob = BuildRawBlob(2, 2, 0, std::vector<uint8_t>(16, 0x7F));
    // More than one level is what the mipmap flag on the device texture is checked against further
    // down.
    embedded.levels = 3;
    tools::TexturePage external;
    external.width = 64;
    external.height = 32;
    external.group_number = 7;
    tools::TexturePage broken;
    broken.width = broken.height = 4;
    // Three bytes are too few to be an image, so this page tests the fallback for data that cannot
    // be decoded.
    broken.blob = {1, 2, 3};
    tools::WriteTxtrChunk(w, {embedded, external, broken});
  }));
  ASSERT_TRUE(r.second) << c.text;
  const TextureData& t = Textures();
  ASSERT_EQ(t.txtrCount, 3);
  // The page made before the load took an id, so TXTR 0, 1 and 2 become a, a + 1 and a + 2. Code
  // that mixed up indices and ids would fail the checks that follow.
  const int32_t a = earlier + 1;
  ASSERT_EQ(t.txtrToTextureId, (std::vector<int32_t>{a, a + 1, a + 2}));
  EXPECT_EQ(EntryPage(0), a + 1);  // both entries on page 1 share its id
  EXPECT_EQ(EntryPage(1), a + 1);
  EXPECT_EQ(EntryPage(2), 5);  // out of range: kept
  EXPECT_TRUE(c.Has("what!!!!\n"));
  const TextureEntry* page = Texture_Entry(a);
  // A fatal check, because the flags are read through this pointer below.
  ASSERT_NE(page->device, nullptr);
  EXPECT_EQ(page->width, 2);
  EXPECT_EQ(page->pageIndex, 0);
  EXPECT_EQ(page->device->flags & kTexMipsMarked, uint32_t(kTexMipsMarked));
  const TextureEntry* ext = Texture_Entry(a + 1);
  EXPECT_EQ(ext->device, nullptr);
  EXPECT_EQ(ext->pageIndex, 1);
  EXPECT_EQ(ext->width, 64);
  EXPECT_EQ(ext->height, 32);
  // The texel size comes from the width stored in the page record, so it is known even though the
  // page has no device texture yet.
  EXPECT_FLOAT_EQ(ext->texelWidth, 1.0f / 64);
  EXPECT_EQ(ext->groupFileIndex, 7u);
  // The undecodable blob becomes an external page, with a warning.
  EXPECT_EQ(Texture_Entry(a + 2)->device, nullptr);
  EXPECT_EQ(Texture_Entry(a + 2)->width, 4);
  EXPECT_TRUE(c.Has("Warning: TXTR page 2 cannot be decoded")) << c.text;
  // Groups: TXTR 1 -> a + 1, TXTR 0 -> a; only "__RK__" at the start loads on demand always.
  ASSERT_EQ(TextureGroup_Count(), 2);
  // The groups stand before the pages in the file, so their page indices can be turned into
  // texture ids only once the pages have been given theirs.
  EXPECT_EQ(TextureGroup_Get(0)->textureIds, (std::vector<int32_t>{a + 1}));
  EXPECT_EQ(TextureGroup_Get(0)->type, 1u);
  EXPECT_EQ(ext->groupIndex, 0);
  EXPECT_EQ(ext->alwaysOnDemand, 1);
  EXPECT_EQ(page->groupIndex, 1);
  EXPECT_EQ(page->alwaysOnDemand, 0);
}

// The group's second string is "../up", which climbs out of its folder. The whole load fails and
// no group stays registered.
TEST_F(AssetChunksTest, UnsafeTextureGroupsRefuseTheFile) {
  Capture c;
  EXPECT_FALSE(Load(Build([](tools::DataFileWriter& w) {
                 tools::WriteTginChunk(w, {{"g", "../up", ".png", 1, {}, {}, {}, {}}});
               })).second);
  EXPECT_TRUE(c.Has("Error: chunk TGIN:")) << c.text;
  EXPECT_EQ(TextureGroup_Count(), 0);
}

TEST_F(AssetChunksTest, TextureTablesAreChecked) {
  struct Case {
    std::function<void(tools::DataFileWriter&)> body;
    const char* message;
  } cases[] = {
      {[](tools::DataFileWriter& w) {
         // The first offset, 0xFFFFFF00, is 4294967040 when read as unsigned, far past the end of
         // this small file. The message must show it as that positive number.
         w.BeginChunk("TPAG");
         w.U32(2);
         w.U32(0xFFFFFF00u);
         w.U32(0);
         w.EndChunk();
       },
       "Error: chunk TPAG: texture-page entry at offset 4294967040"},
      {[](tools::DataFileWriter& w) {
         // Nine pages would need 36 bytes of offsets after the count, but the chunk ends right
         // after the count.
         w.BeginChunk("TXTR");
         w.U32(9);
         w.EndChunk();
       },
       "Error: chunk TXTR: page count 9 runs past the chunk"},
      {[](tools::DataFileWriter& w) {
         w.BeginChunk("TXTR");
         w.U32(1);
         const tools::Label page = w.NewLabel();
         // The single offset refers to the record that follows it directly. That record's last
         // field, 8, is the blob offset; it lies inside the image, so the size alone makes the
         // blob invalid.
         w.Ref(page);
         w.Bind(page);
         w.U32(0);
         w.U32(0);
         w.U32(100000);  // blob size past the image
         w.U32(4);
         w.U32(4);
         w.U32(0);
         w.U32(8);
         w.EndChunk();
       },
       "Error: chunk TXTR: page blob at offset 8 (100000 bytes) lies past the image"},
  };
  for (const Case& k : cases) {
    // SetUp runs once per test, not once per case, so the tables are reset here. The new Capture
    // likewise keeps an earlier case's message from satisfying this one.
    ResetAll();
    Capture c;
    EXPECT_FALSE(Load(Build(k.body)).second);
    EXPECT_TRUE(c.Has(k.message)) << c.text;
  }
}

TEST_F(AssetChunksTest, ListsImagesAndShapes) {
  const LoadResult r = Load(Build([](tools::DataFileWriter& w) {
    w.BeginChunk("CODE");
    w.U32(0);
    w.EndChunk();
    // The returned labels stand for the two page entries, and the image list below uses them to
    // point at those entries.
    std::vector<tools::Label> entries = tools::WriteTpagChunk(w, {{}, {}});
    tools::WriteFeatChunk(w, {"a", "b"});
    tools::WriteEmbiChunk(w, 1,
                          {{"fallbacktexture", entries[0]},
                           {"my_fallbacktexture_2", entries[1]},
                           {"my_pt_shape_disk_big", tools::Label{}},
                           {"pt_shape_pixel", entries[0]}});
    // The empty system in the middle must keep its slot as a null pointer, so that "c" stays at
    // index 2.
    tools::WritePsysChunk(w, {{.name = "a"}, {.empty = true}, {.name = "c"}});
    tools::WriteSeqnChunk(w, {tools::SequenceSpec{}});
    tools::UilrLayer ui, notALayer;
    ui.name = "UI";
    notALayer.name = "not a layer";
    notALayer.recordType = 1;
    tools::WriteUilrChunk(w, {ui, notALayer});
  }));
  ASSERT_TRUE(r.second);
  const OtherChunks& o = Others();
  EXPECT_EQ(o.features.size(), 2u);
  EXPECT_STREQ(o.features[1], "b");
  ASSERT_EQ(o.embeddedImages.size(), 4u);
  ASSERT_NE(o.fallbackTexture, nullptr);
  // The name has to be the plain "fallbacktexture"; the second image merely contains that word and
  // must not take its place.
  EXPECT_STREQ(o.fallbackTexture->name, "fallbacktexture");
  // The two sides use different pointer types for the same entry, so both are cast to void
  // pointers to compare the address.
  EXPECT_EQ(static_cast<const void*>(Texture_FallbackImage()), static_cast<const void*>(o.fallbackTexture->pageEntry))
      << "the graphics side finds the same image";
  EXPECT_EQ(static_cast<const void*>(EmbeddedImages_Find("pt_shape_pixel")),
            static_cast<const void*>(o.embeddedImages[3].pageEntry));
  EXPECT_EQ(static_cast<const void*>(ParticleShapes_EmbeddedImage(0)),
            static_cast<const void*>(o.embeddedImages[3].pageEntry));  // pixel
  EXPECT_EQ(ParticleShapes_EmbeddedImage(1), nullptr);  // disk: its entry has no image
  EXPECT_EQ(ParticleShapes_EmbeddedImage(2), nullptr);
  EXPECT_EQ(o.embeddedImages[2].pageEntry, nullptr);
  ASSERT_EQ(ParticleSystemAssets().size(), 3u);
  EXPECT_EQ(ParticleSystemAssets()[1], nullptr);
  ASSERT_NE(ParticleSystemAssets()[2], nullptr);
  EXPECT_STREQ(ParticleSystemAssets()[2]->name, "c");
  ASSERT_NE(Sequence_Get(0), nullptr);
  EXPECT_TRUE(Sequence_Get(0)->createdInEditor);
  ASSERT_EQ(UILayers_Count(), 1);  // the record of type 1 is skipped
  EXPECT_EQ(UILayers_At(0)->name, "UI");
}

// An image list of version 2 is skipped rather than refused: the load succeeds, but even a record
// with the right name gives no fallback image.
TEST_F(AssetChunksTest, EmbiOtherVersionGivesNoImages) {
  ASSERT_TRUE(Load(Build([](tools::DataFileWriter& w) {
                tools::WriteEmbiChunk(w, 2, {{"fallbacktexture", tools::Label{}}});
              })).second);
  EXPECT_TRUE(Others().embeddedImages.empty());
  EXPECT_EQ(Others().fallbackTexture, nullptr);
  EXPECT_EQ(Texture_FallbackImage(), nullptr);
}

TEST_F(AssetChunksTest, CodeListsNameCodeEntries) {
  // The file has two code entries, so 0 and 1 are valid and 2 is the first index past the table.
  // The parameter goes into LCEN alone; GLOB stays valid in both files.
  auto file = [](uint32_t index) {
    return Build([=](tools::DataFileWriter& w) {
      tools::WriteCodeChunks(w, {{"a", "exit.i\n"}, {"b", "exit.i\n"}}, true);
      tools::WriteU32ListChunk(w, "GLOB", {1, 0});
      tools::WriteU32ListChunk(w, "LCEN", {index});
    });
  };
  ASSERT_TRUE(Load(file(1)).second);
  // The list keeps the order of the file, 1 before 0; it is not sorted.
  EXPECT_EQ(Others().globalInit, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(Others().gameEnd, (std::vector<uint32_t>{1}));
  ResetAll();
  Capture c;
  EXPECT_FALSE(Load(file(2)).second);
  EXPECT_TRUE(c.Has("Error: chunk LCEN: code index 2 (entry 0) is past the code table (2 entries)"));
}

TEST_F(AssetChunksTest, AudioChunksRegisterWithTheLibrary) {
  auto file = [] {
    return Build([](tools::DataFileWriter& w) {
      // The second group has an empty name, which the library reports as "unused" below.
      tools::WriteAgrpChunk(w, {"audiogroup_default", ""});
      tools::SoundEntry streamed{false, "music", 100, "music.ogg", 0.5f, 0, 1, 3.5f};
      tools::SoundEntry plain{false, "click", 101, "click.wav", 1.0f, 0, 0, 2.0f};
      tools::SoundEntry none;
      none.null_entry = true;
      tools::SoundEntry late{false, "late", 0, "", 1.0f, 1, 0, 1.0f};
      tools::WriteSondChunk(w, {streamed, plain, none, late});
      // Group 0 has two blobs, the first with 2 bytes. The second is flagged to be written with
      // offset 0 in place of a real position.
      tools::WriteAudoChunk(w, {{1, 2}, {3}}, {false, true});
    });
  };
  // The audio library is reset by its own call next to ResetAll(), since sounds and groups left in
  // it would change the counts and ids checked here.
  Audio_ResetForRelaunch();
  ASSERT_TRUE(Load(file()).second);
  uint32_t groups = 0;
  ASSERT_EQ(RKAL_GroupGetCount(&groups), 0u);
  EXPECT_EQ(groups, 2u);
  const char* text = nullptr;
  ASSERT_EQ(RKAL_GroupGetName(1, &text), 0u);
  EXPECT_STREQ(text, "unused");

  // The empty slot keeps its place, so the sound after it keeps id 3.
  const char* names[] = {"music", "click", "unused", "late"};
  for (int32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(RKAL_AudioGetName(i, &text), 0u) << i;
    EXPECT_STREQ(text, names[i]) << i;
  }
  ASSERT_EQ(RKAL_AudioGetFilePath(0, &text), 0u);
  EXPECT_EQ(std::string(text ? text : ""), Runner_BundleFileName("music.ogg")) << "streamed: the bundle path";
  // The next call's return code is not checked, so text is cleared first; otherwise the path of
  // sound 0 could be taken for an answer.
  text = nullptr;
  RKAL_AudioGetFilePath(1, &text);
  EXPECT_TRUE(text == nullptr || *text == 0) << "other kinds get no path, even with a file name";
  float f = 0;
  ASSERT_EQ(RKAL_AudioGetGain(0, &f), 0u);
  EXPECT_FLOAT_EQ(f, 0.5f);
  uint32_t group = 0;
  ASSERT_EQ(RKAL_AudioGetGroupId(3, &group), 0u);
  EXPECT_EQ(group, 1u);
  ASSERT_EQ(RKAL_AudioGetGroupId(2, &group), 0u);
  // The group id is unsigned, so the placeholder's "no group" reads as 0xFFFFFFFF and is cast back
  // to compare it with -1.
  EXPECT_EQ(int32_t(group), -1) << "the placeholder";

  // Group 0's entry 0 points into the image; entry 1's offset 0 attaches nothing.
  ASSERT_NE(Audio_GetSound(1), nullptr);
  ASSERT_NE(Audio_GetSound(1)->data, nullptr);
  uint32_t bytes = 0;
  // The data pointer starts at the blob's 32-bit length, not at its first sample byte; the length
  // 2 matches the blob {1, 2}.
  std::memcpy(&bytes, Audio_GetSound(1)->data, 4);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(Audio_GetSound(0)->data, nullptr);

  ResetAll();
  Audio_ResetForRelaunch();
  Flags().NoAudio = true;
  // With audio switched off the same file still loads; its audio chunks are passed over without an
  // error.
  ASSERT_TRUE(Load(file()).second);
  ASSERT_EQ(RKAL_GroupGetCount(&groups), 0u);
  EXPECT_EQ(groups, 0u) << "-noaudio: nothing registered";
  Audio_ResetForRelaunch();
}

TEST_F(AssetChunksTest, Languages) {
  ASSERT_TRUE(Load(Build([](tools::DataFileWriter& w) {
                tools::WriteLangChunk(w, {"k1", "k2", "k3"},
                                      {{"English", "en", {"a", "b", "c"}},
                                       {"Deutsch", "de", {"x", "y", "z"}}});
              })).second);
  const LanguageTables& t = Languages();
  ASSERT_EQ(t.languages.size(), 2u);
  EXPECT_EQ(t.current, 0);
  EXPECT_STREQ(t.keys[2], "k3");
  // The 0x0C bytes are the three header fields, 12 is three keys of 4 bytes, and 20 is the first
  // language: name, region and three texts, 4 bytes each.
  EXPECT_STREQ(t.languages[1].name, "Deutsch");  // its record at 0x0C + 12 + 20 = 0x2C
  EXPECT_STREQ(t.languages[1].region, "de");
  // Texts run parallel to the keys, so index 1 is the text for "k2".
  EXPECT_STREQ(t.languages[1].texts[1], "y");

  ResetAll();
  // A language without any keys is not kept, and current becomes -1 rather than 0, although the
  // load itself succeeds.
  ASSERT_TRUE(Load(Build([](tools::DataFileWriter& w) {
                tools::WriteLangChunk(w, {}, {{"English", "en", {}}});
              })).second);
  EXPECT_TRUE(Languages().languages.empty());
  EXPECT_EQ(Languages().current, -1);

  ResetAll();
  Capture c;
  EXPECT_FALSE(Load(Build([](tools::DataFileWriter& w) {
                 w.BeginChunk("LANG");
                 // The three header fields are the entire body. With 4 bytes per string offset,
                 // 1000 languages of 1000 entries need about 4 million bytes, so the sizes must be
                 // checked before the tables are read.
                 w.U32(1);
                 w.I32(1000);
                 w.I32(1000);
                 w.EndChunk();
               })).second);
  EXPECT_TRUE(c.Has("Error: chunk LANG: 1000 languages of 1000 entries need")) << c.text;
}

}  // namespace

namespace {

// FONT through the walk: the format version picks the entry layout, and a hostile entry refuses
// the file naming FONT and the entry.
TEST_F(AssetChunksTest, FontChunkFollowsTheFormatVersion) {
  auto font = [](tools::DataFileWriter& w) {
    tools::FontSpec f;
    f.name = "fnt_title";
    f.sdf_spread = 5;
    tools::FontGlyphSpec g;
    g.ch = 'A';
    // The line height checked below has to come out as 14, the height of this single glyph.
    g.h = 14;
    f.glyphs = {g};
    tools::WriteFontChunk(w, 17, {f});
  };
  Capture c;
  LoadResult r = Load(Build(font, 17));
  ASSERT_TRUE(r.second) << c.text;
  ASSERT_TRUE(Font_Exists(0));
  EXPECT_STREQ(Font_GetName(0), "fnt_title");
  EXPECT_EQ(Font_Get(0)->sdfSpread, 5);
  EXPECT_EQ(Font_Get(0)->lineHeight, 14);

  ResetAll();
  std::vector<uint8_t> bad = Build(font, 17);
  // The entry's face-name offset points past the file.
  for (size_t at = 8; at + 8 <= bad.size();) {
    uint32_t n;
    std::memcpy(&n, bad.data() + at + 4, 4);
    if (std::memcmp(bad.data() + at, "FONT", 4) == 0) {
      uint32_t entry;
      // The first entry's offset sits 12 bytes into the chunk, after tag, length and count. It
      // counts from the start of the file, so it indexes bad directly; the face name is the
      // entry's second field, at + 4.
      std::memcpy(&entry, bad.data() + at + 12, 4);
      const uint32_t far = uint32_t(bad.size() + 100);
      std::memcpy(bad.data() + entry + 4, &far, 4);
      break;
    }
    at += 8 + n;
  }
  // A second capture, so the message is looked for in the log of the damaged file's load.
  Capture c2;
  r = Load(bad);
  EXPECT_FALSE(r.second);
  EXPECT_TRUE(c2.Has("Error: chunk FONT: entry 0: face name")) << c2.text;
}

}  // namespace
