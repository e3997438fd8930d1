// The runtime's readers (atlas forms, the two JSON forms, bad input) and skeleton sprite data from
// SPRT blocks: pages, page entries, lists.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/texture_table.h"
#include "skeleton/skeleton.h"
#include "skeleton/skeleton_internal.h"
#include "skeleton/skeleton_scramble.h"
#include "skeleton_fixtures.h"
#include "skeleton_block_writer.h"

using namespace skeleton_test;

namespace {

// Result of one load. Members are destroyed in reverse order, so data goes before atlas, the
// object its reader was given a pointer to; keep this order when adding fields.
struct Loaded {
  std::unique_ptr<skel::Atlas> atlas;
  std::unique_ptr<skel::SkeletonData> data;
  std::string error;
};

// Parses the atlas first, since the JSON reader needs it, and skips the JSON if that fails. A null
// data can therefore come from either reader, and error holds the reason.
Loaded Read(const std::string& json, const std::string& atlasText) {
  Loaded l;
  l.atlas.reset(skel::Atlas::Read(atlasText.data(), atlasText.size(), "", nullptr, &l.error));
  if (l.atlas) l.data.reset(skel::ReadSkeletonJson(json.data(), json.size(), l.atlas.get(), 1, &l.error));
  return l;
}

class SkeletonDataTest : public ::testing::Test {
 protected:
  // Runs before each test of this fixture, so the install step must bear being repeated within one
  // process.
  void SetUp() override { Skeleton_Install(); }
};

TEST_F(SkeletonDataTest, AtlasFormsReadAlike) {
  std::string e1, e2;
  std::unique_ptr<skel::Atlas> a(skel::Atlas::Read(AtlasOld().data(), AtlasOld().size(), "", nullptr, &e1));
  std::unique_ptr<skel::Atlas> b(skel::Atlas::Read(AtlasNew().data(), AtlasNew().size(), "", nullptr, &e2));
  ASSERT_TRUE(a && b) << e1 << e2;
  ASSERT_EQ(a->pages.size(), 1u);
  // Stops the test on unequal counts, because the loop indexes both lists with the same i. It also
  // pairs regions by position, so both texts must list them in the same order.
  ASSERT_EQ(a->regions.size(), b->regions.size());
  for (size_t i = 0; i < a->regions.size(); ++i) {
    const skel::AtlasRegion& x = *a->regions[i];
    const skel::AtlasRegion& y = *b->regions[i];
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.x, y.x);
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.degrees, y.degrees) << x.name;
    EXPECT_FLOAT_EQ(x.u2, y.u2) << x.name;
    EXPECT_FLOAT_EQ(x.v2, y.v2) << x.name;
  }
  EXPECT_TRUE(b->pages[0]->pma);
  // Rotated regions take their packed size sideways on the page.
  const skel::AtlasRegion* arm = a->FindRegion("arm");
  // The arm is packed at (44, 2) on a 128-wide page and measures 30 by 10 upright. Turned, it
  // covers 10 across and 30 down, so u2 is 54 / 128 = 0.421875 and v2 is 32 / 128 = 0.25.
  EXPECT_FLOAT_EQ(arm->u2, (44 + 10) / 128.0f);
  EXPECT_FLOAT_EQ(arm->v2, (2 + 30) / 128.0f);
  // Unknown keys are skipped; text without any page is refused.
  const std::string odd = "p.png\nsize:4,4\nwhatever:1\nr\nbounds:0,0,1,1\nzz:3\n";
  std::unique_ptr<skel::Atlas> c(skel::Atlas::Read(odd.data(), odd.size(), "", nullptr, &e1));
  ASSERT_TRUE(c);
  // A count of one shows that neither unknown line, the one under the page nor the one under the
  // region, was taken for a region name.
  EXPECT_EQ(c->regions.size(), 1u);
  EXPECT_EQ(skel::Atlas::Read("", 0, "", nullptr, &e1), nullptr);
}

// Both export forms of one skeleton give the same pose (bones, slot colours, mesh vertices).
TEST_F(SkeletonDataTest, ExportFormsPoseAlike) {
  Loaded a = Read(Hero38(), AtlasOld());
  Loaded b = Read(Hero41(), AtlasNew());
  ASSERT_TRUE(a.data) << a.error;
  ASSERT_TRUE(b.data) << b.error;
  CSkeletonInstance sa(a.data.get()), sb(b.data.get());
  ASSERT_TRUE(sa.SetAnimation("walk", 0, true, nullptr) == false);
  sb.SetAnimation("walk", 0, true, nullptr);
  // Both instances go through the same steps in the same order: advance the clock, write the pose,
  // move the root, then update. Any difference found below must then stem from the export form or
  // its atlas.
  for (CSkeletonInstance* s : {&sa, &sb}) {
    s->state->Update(0.25f);
    s->state->Apply(*s->skeleton);
    s->skeleton->x = 100;
    s->skeleton->y = 200;
    s->UpdateBounds();
  }
  for (size_t i = 0; i < sa.skeleton->bones.size(); ++i) {
    const skel::Bone& x = *sa.skeleton->bones[i];
    const skel::Bone& y = *sb.skeleton->bones[i];
    EXPECT_NEAR(x.worldX, y.worldX, 1e-4) << i;
    EXPECT_NEAR(x.worldY, y.worldY, 1e-4) << i;
    EXPECT_NEAR(x.a, y.a, 1e-4) << i;
    EXPECT_NEAR(x.d, y.d, 1e-4) << i;
  }
  // The curve slows the start: less than the linear 5 units at a sixth of the way.
  const skel::Bone& body = *sa.skeleton->FindBone("body");
  EXPECT_GT(body.x, 0.0f);
  EXPECT_LT(body.x, 5.0f);
  const skel::Slot& head = *sa.skeleton->FindSlot("headSlot");
  EXPECT_NEAR(head.color.r, sb.skeleton->FindSlot("headSlot")->color.r, 1e-4);
  // Red falls linearly from 1 towards 0 over 1.5 seconds, so at 0.25 it should be 1 - 1/6, about
  // 0.833.
  EXPECT_NEAR(head.color.r, 1 - 0.25f / 1.5f, 1e-4);
  const skel::Slot& armA = *sa.skeleton->FindSlot("armSlot");
  const skel::Slot& armB = *sb.skeleton->FindSlot("armSlot");
  // Eight floats are four x, y pairs. The size checks are assertions because the loop and the
  // lookup below index the arrays directly.
  ASSERT_EQ(armA.deform.size(), 8u);
  ASSERT_EQ(armB.deform.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(armA.deform[i], armB.deform[i], 1e-4);
  // Entry 2 is the x of the second vertex. Expecting 25 + 4/6, about 25.667, means the array holds
  // positions and not bare keyed offsets, which would give 0.667.
  EXPECT_NEAR(armA.deform[2], 25 + 4 * (0.25f / 1.5f), 1e-4);
  // The weighted cape follows both bones.
  float wa[6], wb[6];
  // The cast is unchecked and relies on the fixture putting a mesh in this slot. Six floats
  // written with a stride of 2 give three x, y pairs.
  auto* cape = static_cast<skel::MeshAttachment*>(sa.skeleton->FindSlot("capeSlot")->attachment);
  cape->ComputeWorldVertices(*sa.skeleton->FindSlot("capeSlot"), 0, 6, wa, 0, 2);
  auto* capeB = static_cast<skel::MeshAttachment*>(sb.skeleton->FindSlot("capeSlot")->attachment);
  capeB->ComputeWorldVertices(*sb.skeleton->FindSlot("capeSlot"), 0, 6, wb, 0, 2);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(wa[i], wb[i], 1e-4);
}

TEST_F(SkeletonDataTest, BadJsonIsRefusedWithItsReason) {
  const std::string atlas = AtlasNew();
  // Replaces the first match only and returns the text unchanged when there is none. If the
  // fixture's wording drifts, a case then loads the good skeleton and fails the null check below
  // instead of passing unnoticed.
  auto with = [](std::string from, const std::string& a, const std::string& b) {
    const size_t at = from.find(a);
    if (at != std::string::npos) from.replace(at, a.size(), b);
    return from;
  };
  const std::string good = Hero41();
  const struct {
    const char* name;
    std::string json;
    const char* error;
  } cases[] = {
      {"other version", with(good, "4.1.23", "4.2.10"), "Skeleton version 4.2.10 is not supported"},
      {"no version", R"({"bones":[]})", "Skeleton version (none)"},
      {"not an object", "[1,2,3]", "Invalid skeleton JSON"},
      {"truncated", good.substr(0, good.size() / 2), "Invalid skeleton JSON"},
      {"parent later", with(good, R"({"name":"body","parent":"root")", R"({"name":"body","parent":"arm")"),
       "Parent bone not found: arm"},
      {"parent itself", with(good, R"({"name":"body","parent":"root")", R"({"name":"body","parent":"body")"),
       "Parent bone not found: body"},
      {"slot bone missing", with(good, R"("bone":"arm","attachment":"arm")", R"("bone":"leg","attachment":"arm")"),
       "Slot bone not found: leg"},
      {"triangle past the vertices", with(good, "[0,1,2,2,3,0]", "[0,1,2,2,3,9]"), "naming a missing vertex"},
      {"weight on a missing bone", with(good, "[1,1,0,0,1, 2,1,", "[1,9,0,0,1, 2,1,"), "weights a missing bone"},
      {"weights too short", with(good, "1,2,5,5,1]", "1,2,5,5]"), "cape"},
      {"missing region", with(good, R"("top":{"y":20)", R"("topx":{"y":20)"), "Region not found in atlas: topx"},
      {"unknown event key", with(good, R"({"time":0.5,"name":"step"})", R"({"time":0.5,"name":"jump"})"),
       "Event not found: jump"},
      {"timeline of wrong type", with(good, R"("rotate":[{"value":0})", R"("rotate":{"a":[{"value":0})"), ""},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), "Invalid skeleton JSON"},
  };
  // The atlas is the same valid one for each case, so a refusal comes from the JSON. An empty
  // expected text is found in any message, so the wrong-type case checks only that loading is
  // refused.
  for (const auto& c : cases) {
    Loaded l = Read(c.json, atlas);
    EXPECT_EQ(l.data, nullptr) << c.name;
    EXPECT_NE(l.error.find(c.error), std::string::npos) << c.name << ": " << l.error;
  }
  // Wrong value types and NaN fall back to defaults instead of failing.
  Loaded nan = Read(with(with(good, R"("length":40)", R"("length":"long")"), R"("y":20,"length")", R"("y":NaN,"length")"),
                    atlas);
  ASSERT_TRUE(nan.data) << nan.error;
  // The string length and the bare NaN, which standard JSON does not allow, both read as 0, not as
  // the 40 and 20 they replaced.
  EXPECT_EQ(nan.data->FindBone("body")->length, 0.0f);
  EXPECT_EQ(nan.data->FindBone("body")->y, 0.0f);
}

// --- SPRT blocks ------------------------------------------------------------------------------------

std::vector<uint8_t> Block(uint32_t version, const std::string& atlas, int pages) {
  tools::SkeletonBlock b;
  b.version = version;
  b.json = Hero41();
  b.atlas = atlas;
  // Gives each page its own size, so a test can tell which entry a page took: page 2 is 102 by
  // 202.
  for (int i = 0; i < pages; ++i) b.pages.push_back({100 + i, 200 + i});
  return tools::WriteSkeletonBlock(b);
}

std::string PagedAtlas(int pages) {
  std::string out;
  for (int i = 0; i < pages; ++i) {
    // The 64 by 64 written here differs on purpose from the sizes in the block, so the size checks
    // can tell which source won.
    out += "page" + std::to_string(i) + ".png\nsize:64,64\n";
    // All regions sit on the first page, so the skeleton's attachments resolve whatever number of
    // pages is asked for.
    if (i == 0) out += "body\nbounds:0,0,40,60\narm\nbounds:0,0,30,10\ncape\nbounds:0,0,10,10\n"
                       "head\nbounds:0,0,20,20\nhat\nbounds:0,0,20,8\ntop\nbounds:0,0,10,10\n";
    // A blank line ends a page, so the next name is read as a new page and not as a region.
    out += "\n";
  }
  return out;
}

TEST_F(SkeletonDataTest, ChunkPagesTakeTheSpriteEntriesAndSizes) {
  TexturePageEntry entries[3] = {};
  for (int i = 0; i < 3; ++i) entries[i].texture = int16_t(10 + i);
  const std::vector<TexturePageEntry*> list = {&entries[0], &entries[1], &entries[2]};
  // Three atlas pages match the block's table; four run one past it. Page 3 then gets k = 2, hence
  // texture 12 and size 102 by 202.
  for (int atlasPages : {3, 4}) {
    const std::vector<uint8_t> block = Block(2, PagedAtlas(atlasPages), 3);
    const std::vector<uint8_t> before = block;
    CSkeletonSprite s;
    std::string error;
    ASSERT_TRUE(Skeleton_BuildFromBlock(&s, block.data(), uint32_t(block.size()), list, &error)) << error;
    EXPECT_EQ(block, before);  // unscrambled into copies
    ASSERT_EQ(s.GetAtlasPageCount(), atlasPages);
    for (int i = 0; i < atlasPages; ++i) {
      const int k = std::min(i, 2);  // a page past the table reuses the last entry
      EXPECT_EQ(s.GetAtlasPageTexture(i), 10 + k) << i;
      EXPECT_EQ(s.atlas->pages[size_t(i)]->width, 100 + k);
      EXPECT_EQ(s.atlas->pages[size_t(i)]->height, 200 + k);
    }
  }
  CSkeletonSprite two;
  std::string error;
  const std::vector<uint8_t> block2 = Block(3, PagedAtlas(2), 2);
  ASSERT_TRUE(Skeleton_BuildFromBlock(&two, block2.data(), uint32_t(block2.size()), list, &error)) << error;
  // An index outside the pages, above or below, falls back to the first page's texture, unlike a
  // surplus atlas page, which takes the last entry.
  EXPECT_EQ(two.GetAtlasPageTexture(5), 10);
  EXPECT_EQ(two.GetAtlasPageTexture(-1), 10);
  CSkeletonSprite none;
  // With no pages there is nothing to fall back on, so the lookup gives -1.
  EXPECT_EQ(none.GetAtlasPageTexture(0), -1);
  EXPECT_EQ(none.GetAtlasPageCount(), 0);
}

TEST_F(SkeletonDataTest, BadBlocksLeaveAnEmptyRecordAndAReason) {
  std::vector<uint8_t> good = Block(2, PagedAtlas(1), 1);
  // Overwrites four bytes in a fresh copy, leaving the good block intact for the next case. The
  // offset must leave room for four bytes, as memcpy does not check.
  auto patched = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  // The huge values also probe for wrapping: in 32 bits 0xFFFFFFF0 + 16 is 0, so a length check
  // done with such sums could accept them.
  const struct {
    const char* name;
    std::vector<uint8_t> block;
    const char* error;
  } cases[] = {
      {"version 4", patched(0, 4), "unsupported skeleton block version"},
      {"json past the chunk", patched(8, 0x7FFFFFF0), "lengths pass the end"},
      {"atlas past the chunk", patched(12, 0xFFFFFFF0), "lengths pass the end"},
      {"page count past the chunk", patched(16, 0x40000000), "lengths pass the end"},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 12), "too short"},
      {"texts cut", std::vector<uint8_t>(good.begin(), good.end() - 40), "lengths pass the end"},
  };
  for (const auto& c : cases) {
    CSkeletonSprite s;
    std::string error;
    // The entry list is empty, yet the expected reasons all concern the block's version or
    // lengths.
    EXPECT_FALSE(Skeleton_BuildFromBlock(&s, c.block.data(), uint32_t(c.block.size()), {}, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(s.Usable());
  }
}

TEST_F(SkeletonDataTest, SlotAttachmentNamesAreSortedAndUnique) {
  Loaded l = Read(Hero41(), AtlasNew());
  ASSERT_TRUE(l.data);
  CSkeletonSprite s;
  // release() hands over the raw pointers, so l no longer deletes them when it goes out of scope.
  s.data = l.data.release();
  s.atlas = l.atlas.release();
  s.hasReader = true;
  // Order matters in this comparison: "hat" sorts before "head" because a precedes e.
  EXPECT_EQ(s.GetSlotAttachmentNames("headSlot"), (std::vector<std::string>{"hat", "head"}));
  EXPECT_TRUE(s.GetSlotAttachmentNames("nope").empty());
}

TEST_F(SkeletonDataTest, ScrambleRoundTrips) {
  const std::string text = "{\"a\":1}";
  std::vector<uint8_t> s(text.size()), back(text.size());
  Skeleton_Scramble(reinterpret_cast<const uint8_t*>(text.data()), s.data(), s.size());
  // Without this check, a pair of functions that merely copied their input would pass the round
  // trip.
  EXPECT_NE(std::string(s.begin(), s.end()), text);
  Skeleton_Unscramble(s.data(), back.data(), s.size());
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

}  // namespace
