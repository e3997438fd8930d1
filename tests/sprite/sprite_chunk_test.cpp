// The SPRT chunk through the runner's loader, the sprite table and the collision seam.
#include <gtest/gtest.h>

#include "instance/collision_sprite.h"
#include "runner/chunk_test_util.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sequence_writer.h"
#include "sprite_writer.h"
#include "vector_writer.h"

using namespace chunk_test;
using tools::SpriteEntry;

namespace {

// The sprite table outlives a single case, so it is reset on both sides of each one.
class SpriteChunkTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
};

// Writes TPAG (four 1 x 1 entries) and SPRT; `edit` adjusts the entries given the page labels.
std::vector<uint8_t> File(std::vector<SpriteEntry> sprites,
                          const std::function<void(std::vector<SpriteEntry>&, const std::vector<tools::Label>&)>& edit = {}) {
  return Build([&](tools::DataFileWriter& w) {
    const std::vector<tools::Label> pages = tools::WriteTpagChunk(w, std::vector<tools::PageEntry>(4));
    // edit runs between the two chunks because the page labels exist only once TPAG is written. It
    // may replace the whole list, which is why many cases pass an empty one.
    if (edit) edit(sprites, pages);
    tools::WriteSprtChunk(w, sprites);
  });
}

// Only the name is set, and every other field keeps the writer's default. Cases build on this and
// change just the fields they check.
SpriteEntry Named(const char* name) {
  SpriteEntry e;
  e.name = name;
  return e;
}

}  // namespace

TEST_F(SpriteChunkTest, EmptySlotsAndDuplicateNames) {
  SpriteEntry empty;
  empty.null_entry = true;
  const LoadResult r = Load(File({Named("a"), empty, Named("b"), Named("a")}));
  ASSERT_TRUE(r.second);
  EXPECT_EQ(Sprite_Count(), 4);
  EXPECT_TRUE(Sprite_Exists(0));
  EXPECT_FALSE(Sprite_Exists(1));
  EXPECT_EQ(Sprite_Data(1), nullptr);
  EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
  EXPECT_STREQ(Sprite_GetName(2), "b");
  EXPECT_STREQ(Sprite_GetName(99), "<undefined>");
  // Of two equal names the last one is found, slot 3 and not slot 0. Background_Find gives the
  // first.
  EXPECT_EQ(Sprite_Find("a"), 3);
  EXPECT_EQ(Sprite_Find("b"), 2);
  // The index is the slot in the file's list, counting the empty slot 1 as well.
  EXPECT_EQ(Sprite_Data(2)->index, 2);
  std::vector<int32_t> ids;
  Sprite_CollectIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3}));
}

TEST_F(SpriteChunkTest, DeleteEmptiesTheSlotAndAddNewAppends) {
  ASSERT_TRUE(Load(File({Named("a"), Named("b"), Named("b")})).second);
  EXPECT_EQ(Sprite_Delete(0), 1);
  // The result tells whether a sprite was removed: a slot that is already empty and a negative id
  // both give 0.
  EXPECT_EQ(Sprite_Delete(0), 0);
  EXPECT_EQ(Sprite_Delete(-4), 0);
  EXPECT_EQ(Sprite_Find("a"), -1);
  // Deleting the earlier of two equal names keeps the later one findable.
  EXPECT_EQ(Sprite_Delete(1), 1);
  EXPECT_EQ(Sprite_Find("b"), 2);
  // Slots 0 and 1 are empty by now but aren't reused. The new sprite goes to the end, and its
  // default name contains its index.
  EXPECT_EQ(Sprite_AddNew(), 3);
  EXPECT_STREQ(Sprite_GetName(3), "__newsprite3");
  EXPECT_EQ(Sprite_Find("__newsprite3"), 3);
  EXPECT_EQ(Sprite_Data(3)->index, 3);
}

TEST_F(SpriteChunkTest, BitmapEntriesInEveryForm) {
  const LoadResult r = Load(File({}, [](std::vector<SpriteEntry>& s, const std::vector<tools::Label>& p) {
    SpriteEntry old = Named("old");  // old form, count 0: the count follows
    old.frames = {p[0], p[1]};
    SpriteEntry oldCounted = Named("counted");  // old form with the count at 0x38
    oldCounted.old_frame_count = 3;
    oldCounted.frames = {p[0], p[1], p[2]};
    SpriteEntry v1 = Named("v1");
    v1.version = 1;
    v1.speed = 12.5f;
    v1.speed_type = 1;
    // The second label is unset, so the sprite keeps two frames and the second has a null page
    // entry. Code that walks the entries has to allow for that.
    v1.frames = {p[0], tools::Label{}};
    SpriteEntry v3 = Named("v3");
    v3.version = 3;
    v3.frames = {p[3]};
    v3.write_sequence = [](tools::DataFileWriter& w) {
      tools::SequenceSpec carried;
      carried.xorigin = 5;
      tools::WriteSequenceRecord(w, carried);
    };
    // Four edges come first, beginning with left and ending with bottom, then the enabled flag and
    // the five tile modes. The flag is written as 7 to show that any non-zero value reads as true.
    v3.nine_slice = std::vector<int32_t>{1, 2, 3, 4, 7, 0, 1, 2, 3, 4};
    SpriteEntry big = Named("big");
    big.width = big.height = 64;
    big.xorigin = 16;
    big.yorigin = 8;
    s = {old, oldCounted, v1, v3, big};
  }));
  // From here on the slots follow the order in s: old 0, counted 1, v1 2, v3 3, big 4.
  ASSERT_TRUE(r.second);
  const CSprite* old = Sprite_Data(0);
  EXPECT_EQ(old->frameCount, 2);
  EXPECT_EQ(old->kind, 0);
  EXPECT_TRUE(old->fromDataFile);
  ASSERT_EQ(old->pageEntries.size(), 2u);
  EXPECT_NE(old->pageEntries[1], nullptr);
  EXPECT_EQ(Sprite_Data(1)->frameCount, 3);
  const CSprite* v1 = Sprite_Data(2);
  EXPECT_EQ(v1->speed, 12.5f);
  EXPECT_EQ(v1->speedType, 1);
  // Frames are not packed together: an entry that is missing in the file keeps its place as null.
  EXPECT_EQ(v1->pageEntries[1], nullptr);
  EXPECT_FALSE(v1->hasSequence);
  EXPECT_EQ(v1->nineSlice, nullptr);
  const CSprite* v3 = Sprite_Data(3);
  EXPECT_TRUE(v3->hasSequence);
  ASSERT_NE(v3->sequence, nullptr);
  EXPECT_EQ(v3->xorigin, 5) << "the carried sequence gives the origin";
  ASSERT_NE(v3->nineSlice, nullptr);
  EXPECT_EQ(v3->nineSlice->left, 1);
  EXPECT_EQ(v3->nineSlice->bottom, 4);
  EXPECT_TRUE(v3->nineSlice->enabled);
  EXPECT_EQ(v3->nineSlice->tileMode[4], 4);
  // The distance from the origin (16, 8) to the farthest corner of the 64 x 64 sprite: 48 across
  // and 56 down give about 73.76, stored as 74.
  EXPECT_EQ(Sprite_Data(4)->boundingRadius, 74);
  // Page-entry handles: a data-file sprite hands out its entries, wrapping the frame.
  EXPECT_EQ(old->GetFrameTexture(-1), old->GetFrameTexture(1));
}

TEST_F(SpriteChunkTest, StoredMasksOnePerFrameOrOneForAll) {
  const LoadResult r = Load(File({}, [](std::vector<SpriteEntry>& s, const std::vector<tools::Label>& p) {
    SpriteEntry e = Named("one");
    e.width = e.height = 9;
    // The box runs over x 0 to 8 and y 0 to 1, so a stored mask is 9 x 2 although the sprite is 9
    // x 9.
    e.bbox_right = 8;
    e.bbox_bottom = 1;
    e.frames = {p[0], p[1], p[2], p[3]};
    // Mask k has a single pixel, at (8 - k, 1): x is 8 in mask 0 and 5 in mask 3. Each frame can
    // so be told from the others by one probe.
    for (int k = 0; k < 4; ++k)
      e.masks.push_back(tools::BuildSpriteMask(9, 2, [k](int x, int y) { return x == 8 - k && y == 1; }));
    SpriteEntry merged = e;
    merged.name = "merged";
    // Still four frames but only one stored mask, which all of them have to share.
    merged.masks.resize(1);
    s = {e, merged};
  }));
  ASSERT_TRUE(r.second);
  const CSprite* each = Sprite_Data(0);
  EXPECT_TRUE(each->oneMaskPerFrame);
  EXPECT_EQ(each->storedMaskCount, 4);
  EXPECT_TRUE(each->MaskPixelSet(8, 1, each->GetMask(0)));
  // Frame -1 wraps to the last frame, 3, whose pixel is at x 5.
  EXPECT_TRUE(each->MaskPixelSet(5, 1, each->GetMask(-1)));
  EXPECT_FALSE(each->MaskPixelSet(8, 1, each->GetMask(3)));
  const CSprite* merged = Sprite_Data(1);
  EXPECT_FALSE(merged->oneMaskPerFrame);
  EXPECT_EQ(merged->GetMask(2), merged->GetMask(0));
  // The collision seam now reads the real sprite and its masks.
  const CollisionSprite* view = CollisionSprite_Get(0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->frames, 4);
  EXPECT_EQ(view->maskKind, kMaskPrecise);
  EXPECT_EQ(view->GetMask(1), each->GetMask(1));
  // The point (8.5, 1.5) falls in pixel (8, 1), the one set in frame 0. One pixel to the left, at
  // 7.5, there is nothing to hit, though the point is inside the box.
  EXPECT_TRUE(view->CollisionPoint(0, 0, 0, 1, 1, 0, 8.5f, 1.5f));
  EXPECT_FALSE(view->CollisionPoint(0, 0, 0, 1, 1, 0, 7.5f, 1.5f));
  // Only two sprites were loaded, so id 7 has no view.
  EXPECT_EQ(CollisionSprite_Get(7), nullptr);
}

// A box reaching outside the sprite (no stored masks) is clamped into it at load, so masks and
// precise collision walks stay within the sprite's pixels.
TEST_F(SpriteChunkTest, BoxOutsideTheSpriteIsClampedIntoIt) {
  // The sprite is 16 x 16, so every edge has to land in 0 to 15. Each edge is clamped by itself
  // and the pairs aren't put in order: top 20 with bottom INT32_MIN becomes 15 and 0, which is
  // still an inverted box.
  struct Case {
    int32_t left, top, right, bottom;
    float want[4];  // left, top, right, bottom
  } cases[] = {
      {INT32_MIN, 0, 15, 15, {0, 0, 15, 15}},
      {0, 0, INT32_MAX, 15, {0, 0, 15, 15}},
      {-5, 20, 3, INT32_MIN, {0, 15, 3, 0}},
      {2, 3, 12, 13, {2, 3, 12, 13}},  // inside: as written
  };
  for (const Case& c : cases) {
    ResetAll();
    const LoadResult r = Load(File({}, [&c](std::vector<SpriteEntry>& s, const std::vector<tools::Label>& p) {
      SpriteEntry e = Named("box");
      e.width = e.height = 16;
      e.bbox_left = c.left, e.bbox_top = c.top, e.bbox_right = c.right, e.bbox_bottom = c.bottom;
      e.frames = {p[0]};
      s = {e};
    }));
    ASSERT_TRUE(r.second) << c.left;
    const CSprite* sp = Sprite_Data(0);
    EXPECT_EQ(sp->bboxLeft, c.want[0]) << c.left;
    EXPECT_EQ(sp->bboxTop, c.want[1]) << c.left;
    EXPECT_EQ(sp->bboxRight, c.want[2]) << c.left;
    EXPECT_EQ(sp->bboxBottom, c.want[3]) << c.left;
  }
}

TEST_F(SpriteChunkTest, SkeletonWithoutDataReportsAndStays) {
  // Made before Load, because the reports checked below are printed while the file loads.
  Capture c;
  const LoadResult r = Load(File({}, [](std::vector<SpriteEntry>& s, const std::vector<tools::Label>& p) {
    SpriteEntry e = Named("hero");
    e.version = 1;
    e.kind = 2;
    e.frames = {p[0]};
    e.opaque = {2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};  // v2, J 3, A 2, one page
    // The 20 header bytes are followed by 3 + 2 bytes of text, which leaves 12 for the one page,
    // all zero. The lengths fit, but the content is no usable skeleton.
    e.opaque.resize(20 + 5 + 12, 0);
    // Texts past the end leave an empty record that the banner reports; the file still loads.
    SpriteEntry past = Named("past");
    past.version = 1;
    past.kind = 2;
    // The length bytes FF FF FF 0F read as 268435455, far past the 20 bytes that are there.
    past.opaque = {2, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0};
    SpriteEntry vec = Named("vec");
    vec.version = 1;
    vec.kind = 1;
    vec.frames = {p[1]};
    tools::VectorStream stream;
    // One empty frame is enough for a vector stream that loads, and it gives the frame count of 1
    // checked below.
    stream.frames.resize(1);
    vec.opaque = tools::WriteVectorStream(stream);
    s = {e, vec, past};
  }));
  ASSERT_TRUE(r.second);
  EXPECT_TRUE(c.Has("Spine Error Detected: past - skeleton block lengths pass the end of the chunk\n")) << c.text;
  // The banner is two lines of 77 exclamation marks before the report and two after it.
  const std::string bang(77, '!');
  EXPECT_TRUE(c.Has(bang + "\n" + bang + "\nSpine Error Detected: hero - ")) << c.text;
  EXPECT_TRUE(c.Has("\n" + bang + "\n" + bang + "\n"));
  ASSERT_TRUE(Sprite_Exists(0));
  // A skeleton sprite reports the largest int32_t as its frame count and not the single page entry
  // it was written with.
  EXPECT_EQ(Sprite_Data(0)->frameCount, 2147483647);
  // A vector sprite has its timeline's frames and no texture for scripts.
  EXPECT_EQ(Sprite_Data(1)->frameCount, 1);
  EXPECT_EQ(Sprite_Data(1)->GetFrameTexture(0), -1);
  // Assign from either changes nothing.
  CSprite copy;
  // A marker value: if either Assign took effect, the width would no longer be 5.
  copy.width = 5;
  copy.Assign(Sprite_Data(0));
  copy.Assign(Sprite_Data(1));
  EXPECT_EQ(copy.width, 5);
}

TEST_F(SpriteChunkTest, AssignOfADataFileSpriteSharesItsEntries) {
  ASSERT_TRUE(Load(File({}, [](std::vector<SpriteEntry>& s, const std::vector<tools::Label>& p) {
                SpriteEntry e = Named("a");
                e.width = 8;
                e.frames = {p[0], p[1]};
                s = {e};
              })).second);
  CSprite copy;
  copy.Assign(Sprite_Data(0));
  EXPECT_EQ(copy.frameCount, 2);
  EXPECT_EQ(copy.width, 8);
  // The copy points at the same page entries as the loaded sprite without owning them, so Clear on
  // the copy drops its list and must leave the original's two entries in place.
  EXPECT_FALSE(copy.ownsEntries);
  EXPECT_EQ(copy.pageEntries, Sprite_Data(0)->pageEntries);
  copy.Clear();
  EXPECT_EQ(Sprite_Data(0)->pageEntries.size(), 2u);
}

TEST_F(SpriteChunkTest, BrokenEntriesRefuseTheFile) {
  // write builds the file's chunks directly, without the TPAG chunk that File adds. message is the
  // loader's text after the chunk name.
  struct Case {
    const char* what;
    std::function<void(tools::DataFileWriter&)> write;
    const char* message;
  };
  // Writes one sprite entry through the normal writer after edit has spoiled a field, so the rest
  // of the entry stays well formed.
  auto entryWith = [](std::function<void(SpriteEntry&)> edit) {
    return [edit](tools::DataFileWriter& w) {
      SpriteEntry e = Named("x");
      edit(e);
      tools::WriteSprtChunk(w, {e});
    };
  };
  // Writes the chunk word by word, for lists that the writer wouldn't produce. The first word is
  // the entry count and the next ones are entry offsets.
  auto raw = [](std::vector<uint32_t> words) {
    return [words](tools::DataFileWriter& w) {
      w.BeginChunk("SPRT");
      for (uint32_t v : words) w.U32(v);
      w.EndChunk();
    };
  };
  // Counts and offsets have to be checked before anything is read or allocated from them: {1000}
  // promises a thousand entries in a chunk that holds none, and the 1000 x 1000 box calls for far
  // more mask data than the 3 bytes given.
  const std::vector<Case> cases = {
      {"count past the chunk", raw({1000}), "entry count 1000"},
      {"entry outside the file", raw({1, 0x7FFFFFF0}), "entry 0: name offset"},
      {"negative width", entryWith([](SpriteEntry& e) { e.width = -1; }), "entry 0: size -1 x 1"},
      {"huge frame count", entryWith([](SpriteEntry& e) { e.old_frame_count = 0x7FFFFFF; }), "entry 0: frame page entry"},
      {"negative old count", entryWith([](SpriteEntry& e) { e.old_frame_count = -7; }), "entry 0: frame count -7"},
      {"masks past the file", entryWith([](SpriteEntry& e) {
         e.width = e.height = 1000;
         e.bbox_right = 999;
         e.bbox_bottom = 999;
         e.masks = {{1, 2, 3}};
       }), "entry 0: masks"},
      {"masks over an inverted box", entryWith([](SpriteEntry& e) {
         // Left is 5 while the right edge isn't set, so the box is empty and a mask over it has no
         // size.
         e.width = 8;
         e.bbox_left = 5;
         e.masks = {{1}};
       }), "entry 0: masks over an empty bounding box"},
      // Stored masks are laid out over the box as written: one outside the sprite is refused.
      {"masks over a box outside the sprite", entryWith([](SpriteEntry& e) {
         // Without masks a left edge of INT32_MIN would be clamped to 0. With masks the clamp
         // would change the layout of the stored data, so the file is refused and the message
         // quotes the box as written.
         e.width = e.height = 16;
         e.bbox_left = INT32_MIN;
         e.bbox_right = 15;
         e.masks = {{1}};
       }), "entry 0: masks over the bounding box -2147483648, 0, 15, 0 outside the 16 x 16 sprite"},
  };
  for (const Case& k : cases) {
    ResetAll();
    Capture c;
    const LoadResult r = Load(Build(k.write));
    // A broken entry fails the whole load instead of leaving an empty slot.
    EXPECT_FALSE(r.second) << k.what;
    EXPECT_TRUE(c.Has(std::string("Error: chunk SPRT: ") + k.message)) << k.what << "\n" << c.text;
  }
}

TEST_F(SpriteChunkTest, BrokenVectorBlocksRefuseTheFileNamingTheSprite) {
  // Both kinds carry a vector block but in different forms, so each gets its own broken bytes.
  // Unlike a broken skeleton, which only reports, a broken vector block refuses the file.
  for (int kind : {1, 3}) {
    ResetAll();
    Capture c;
    const LoadResult r = Load(File({}, [kind](std::vector<SpriteEntry>& s, const std::vector<tools::Label>&) {
      SpriteEntry vec = Named("spr_shapes");
      vec.version = 1;
      vec.kind = kind;
      vec.vector_version = 1;
      // A group count far past the data.
      vec.opaque = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
      // The last four bytes read as 0x0FFFFFFF, which is 268435455 items with no data behind them.
      // For kind 3 the count above is 0x7FFFFFFF.
      if (kind == 1) vec.opaque = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F};  // version 4, 268M items
      s = {vec};
    }));
    EXPECT_FALSE(r.second) << kind;
    EXPECT_TRUE(c.Has("SPRT")) << c.text;
    // The sprite's name has to be in the output, since an entry number alone wouldn't tell a user
    // which sprite is broken.
    EXPECT_TRUE(c.Has("spr_shapes")) << c.text;
  }
}
