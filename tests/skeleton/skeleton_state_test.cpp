// Skeleton states: posing from frames, selection of animations, skins, attachments and slot
// colours, bone maps, slots under a point, bounds and the collision tests.
#include <gtest/gtest.h>

#include <cmath>

#include "core/timing.h"
#include "ds/ds.h"
#include "skeleton/skeleton.h"
#include "skeleton_fixtures.h"
#include "sprite/sprite.h"
#include "support/sandbox_fixture.h"
#include "value/value.h"

using namespace skeleton_test;

namespace {

// Builds the hero skeleton from its 4.1 texts in memory and lets each test pose instances of it,
// then read back tracks, slots, bones or bounds. A fresh instance already plays "run" on track 0,
// so many tests pose without choosing an animation. Pose takes the frame, position, scales and
// angle, and the collision tests take the same values as PoseArgs. The game rate is fixed at 60 so
// that frames convert to known times, and it is released again in TearDown because it is shared
// state.
class SkeletonStateTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    Skeleton_Install();
    Timing_SetFixedFrameRate(60);
    std::string error;
    const std::string a = AtlasNew(), j = Hero41();
    // The atlas has to exist before the skeleton is read, because the attachments are looked up in
    // it.
    sprite_.atlas = skel::Atlas::Read(a.data(), a.size(), "", nullptr, &error);
    sprite_.hasReader = true;
    sprite_.data = skel::ReadSkeletonJson(j.data(), j.size(), sprite_.atlas, 1, &error);
    ASSERT_TRUE(sprite_.data) << error;
  }
  void TearDown() override {
    Timing_SetFixedFrameRate(0);
    Timing_FrameReset();
    SandboxTest::TearDown();
  }
  // Instances refer to the fixture's sprite. As locals of a test they are gone before it is.
  std::unique_ptr<CSkeletonInstance> State() { return std::make_unique<CSkeletonInstance>(&sprite_); }
  // The track must hold an entry; a cleared one has no time to read.
  static float TrackTime(CSkeletonInstance& s, int track = 0) { return s.Track(track)->trackTime; }
  CSkeletonSprite sprite_;
};

// "run" lasts 0.5 s: 30 frames at 60 frames per second.
TEST_F(SkeletonStateTest, FramesBecomeTimeSteps) {
  auto st = State();
  const float ft = 1.0f / 60;
  // Direction 1, then 29 -> 1: a wrap forward by two frames; the stored direction becomes 0.
  for (float f : {27.0f, 28.0f, 29.0f}) st->Pose(nullptr, nullptr, f, 0, 0, 1, 1, 0);
  EXPECT_EQ(st->direction, 1);
  float before = TrackTime(*st);
  st->Pose(nullptr, nullptr, 1, 0, 0, 1, 1, 0);
  // In an animation of 30 frames, going forward from 29 to 1 is 30 - 29 + 1 = 2 frames.
  EXPECT_NEAR(TrackTime(*st) - before, 2 * ft, 1e-5);
  EXPECT_EQ(st->direction, 0);
  // Direction 0, same two frames: 28 frames back.
  st->Pose(nullptr, nullptr, 29, 0, 0, 1, 1, 0);
  EXPECT_EQ(st->direction, 0);
  before = TrackTime(*st);
  st->Pose(nullptr, nullptr, 1, 0, 0, 1, 1, 0);
  // Without a direction the plain difference counts: 1 - 29 = -28 frames, so the track time goes
  // back.
  EXPECT_NEAR(TrackTime(*st), before - 28 * ft, 1e-5);
  // Frames outside the animation are stored wrapped.
  st->Pose(nullptr, nullptr, 35, 0, 0, 1, 1, 0);
  EXPECT_FLOAT_EQ(st->frame, 5);
  st->Pose(nullptr, nullptr, -5, 0, 0, 1, 1, 0);
  EXPECT_FLOAT_EQ(st->frame, 25);
  // The same arguments twice: posed, then nothing to do.
  EXPECT_TRUE(st->Pose(nullptr, nullptr, 7, 3, 4, 1, 1, 10));
  // False tells the caller that nothing was posed.
  EXPECT_FALSE(st->Pose(nullptr, nullptr, 7, 3, 4, 1, 1, 10));
  // Only the x scale differs from the call before, which is enough to need a new pose.
  EXPECT_TRUE(st->Pose(nullptr, nullptr, 7, 3, 4, 2, 1, 10));
}

TEST_F(SkeletonStateTest, PlayingBackwardEditsTrackTimesByHand) {
  // One frame is now 1/30 s, so "run" has 15 frames.
  Timing_SetFixedFrameRate(30);
  for (bool loop : {true, false}) {
    auto st = State();
    st->SetAnimation("run", 0, loop, nullptr);
    st->Pose(nullptr, nullptr, 2, 0, 0, 1, 1, 0);
    // Direction and track time are set by hand so that one frame back passes the start: 0.01 -
    // 0.0333 is about -0.0233 s.
    st->direction = 0;
    st->Track(0)->trackTime = 0.01f;
    st->Pose(nullptr, nullptr, 1, 0, 0, 1, 1, 0);
    // A looping track re-enters from the end, at 0.5 - 0.0233 = 0.4767 s. One that does not loop
    // stops at 0.
    const float expected = loop ? 0.5f - std::fmod(1.0f / 30 - 0.01f, 0.5f) : 0.0f;
    EXPECT_NEAR(TrackTime(*st), expected, 1e-5) << loop;
    EXPECT_EQ(st->direction, -1);
  }
}

TEST_F(SkeletonStateTest, DirtyWithoutTrackZeroAdvancesOneSecond) {
  auto st = State();
  // A fresh instance has an entry on track 0. Removing it leaves "walk" on track 1 as the only
  // animation.
  st->ClearTrack(0, false, 0);
  st->SetAnimation("walk", 1, true, nullptr);
  st->dirty = true;
  st->Pose(nullptr, nullptr, 0, 0, 0, 1, 1, 0);
  // The step is a full second, not the 1/60 s of a frame.
  EXPECT_FLOAT_EQ(TrackTime(*st, 1), 1.0f);
}

TEST_F(SkeletonStateTest, FrameTimeFollowsSpriteOrGame) {
  CSprite perSecond, perFrame;
  // Speed type 0 counts frames per second, so 15 gives 1/15 s whatever the game rate. Type 1
  // follows the game rate.
  perSecond.speedType = 0;
  perSecond.speed = 15;
  perFrame.speedType = 1;
  EXPECT_FLOAT_EQ(Skeleton_FrameTime(&perSecond), 1.0f / 15);
  EXPECT_FLOAT_EQ(Skeleton_FrameTime(&perFrame), 1.0f / 60);
  Timing_SetFixedFrameRate(0);
  Timing_FrameReset();
  // With no sprite and no fixed rate, the time after a reset is that of 30 frames per second.
  EXPECT_FLOAT_EQ(Skeleton_FrameTime(nullptr), 1.0f / 30);
  auto st = State();
  // "walk" lasts 1.5 s: 45 frames at 30 per second, 90 at 60.
  EXPECT_EQ(st->GetAnimationFrames("walk"), 45);
  Timing_SetFixedFrameRate(60);
  EXPECT_EQ(st->GetAnimationFrames("walk"), 90);
  Timing_SetFixedFrameRate(0.5);
  EXPECT_EQ(st->GetTrackFrame(0), 0.0f);  // below one frame per second
}

TEST_F(SkeletonStateTest, SettingAnimationsCutsOrMixes) {
  auto st = State();
  st->Pose(nullptr, nullptr, 12, 0, 0, 1, 1, 0);
  // No mix is set from "run" to "walk", so this is a cut: the answer is false, the frame restarts
  // at 0 and the state is marked dirty.
  EXPECT_FALSE(st->SetAnimation("walk", 0, true, nullptr));
  EXPECT_EQ(st->frame, 0);
  EXPECT_TRUE(st->dirty);
  EXPECT_EQ(st->currentAnimation->name, "walk");
  st->Pose(nullptr, nullptr, 12, 0, 0, 1, 1, 0);
  // A mix is set for one direction, here from "walk" to "run".
  st->SetMix("walk", "run", 0.2f);
  EXPECT_TRUE(st->SetAnimation("run", 0, true, nullptr));
  // When the old animation is mixed out, the frame is kept, unlike after a cut.
  EXPECT_EQ(st->frame, 12);
  ASSERT_NE(st->Track(0)->mixingFrom, nullptr);
  EXPECT_EQ(st->Track(0)->mixingFrom->animation->name, "walk");
  // An unknown name changes nothing; other tracks answer 0.
  EXPECT_FALSE(st->SetAnimation("nope", 0, true, nullptr));
  EXPECT_EQ(st->Track(0)->animation->name, "run");
  EXPECT_FALSE(st->SetAnimation("walk", 2, false, nullptr));
  EXPECT_EQ(st->Track(2)->animation->name, "walk");
  // A mix ends once applied at its end; the entries it mixed from go.
  for (int i = 0; i < 20; ++i) st->Pose(nullptr, nullptr, 13.0f + float(i), 0, 0, 1, 1, 0);
  // Twenty poses one frame apart make 0.333 s, longer than the 0.2 s mix.
  EXPECT_EQ(st->Track(0)->mixingFrom, nullptr);
  // Clearing: a fade leaves the empty animation mixing out; a plain clear removes the entry.
  st->ClearTrack(0, true, 0.25f);
  EXPECT_EQ(st->Track(0)->animation->name, "<empty>");
  EXPECT_FLOAT_EQ(st->Track(0)->mixDuration, 0.25f);
  // The fade time is also the end of the track, so the empty entry lasts no longer than its mix.
  EXPECT_FLOAT_EQ(st->Track(0)->trackEnd, 0.25f);
  st->ClearTrack(2, false, 0);
  EXPECT_FALSE(st->ValidTrack(2));
  // Track numbers outside the existing ones are ignored, with or without a fade.
  st->ClearTrack(-1, false, 0);
  st->ClearTrack(99, true, 1);
}

TEST_F(SkeletonStateTest, QueriesWarnForUnknownNames) {
  auto st = State();
  EXPECT_DOUBLE_EQ(st->GetAnimationDuration("walk"), 1.5);
  EXPECT_EQ(st->GetAnimationDuration("nope"), 0);
  bool found = false;
  // Event times are answered in frames: 0.5 s and 1.0 s at 60 per second are 30 and 60.
  EXPECT_EQ(st->GetEventFrames("walk", "step", &found), (std::vector<float>{30, 60}));
  EXPECT_TRUE(found);
  st->GetEventFrames("walk", "jump", &found);
  EXPECT_FALSE(found);
  st->GetEventFrames("run", "step", &found);
  // The whole text is compared, so each failed query warns once, in call order, and the successful
  // ones print nothing. An animation without events has its own message.
  EXPECT_EQ(console.lines,
            "WARNING: Could not find animation \"nope\"\n"
            "WARNING: Could not find event with name \"jump\" in animation \"walk\"\n"
            "WARNING: Could not find any events in animation \"run\"\n");
}

TEST_F(SkeletonStateTest, SkinsAttachmentsAndSlotColours) {
  auto st = State();
  EXPECT_EQ(st->skeleton->skin->name, "default");
  // This is 0xFF007FFF: alpha, blue, green, red from the high byte down, made from the slot's
  // "ff7f00ff", which is written red first.
  EXPECT_EQ(st->GetSlotColour("headSlot"), 4278222847u);
  // An unknown slot answers opaque white.
  EXPECT_EQ(st->GetSlotColour("nope"), 4294967295u);
  EXPECT_FLOAT_EQ(st->GetSlotAlpha("nope"), 1.0f);
  // Wearing the worn skin again resets no slot.
  st->SetSlotColour("headSlot", 0x0000FF);
  st->SetSkin("default");
  // The low byte of the colour is red. Setting a colour leaves the slot's alpha at 0xFF.
  EXPECT_EQ(st->GetSlotColour("headSlot"), 0xFF0000FFu);
  // Another skin resets slots to the setup pose.
  st->SetSkin("alt");
  EXPECT_EQ(st->GetSlotColour("headSlot"), 4278222847u);
  EXPECT_EQ(st->GetAttachment("headSlot"), std::string("head"));
  st->SetAttachment("headSlot", "hat", false);
  EXPECT_EQ(st->GetAttachment("headSlot"), std::string("hat"));
  EXPECT_STREQ(st->FindAttachment("headSlot", "hat", false), "hat");
  // "cape" exists in the skeleton but belongs to another slot, so it is not found for this one.
  EXPECT_EQ(st->FindAttachment("headSlot", "cape", false), nullptr);
  // Only another skin has it: shown without changing the worn skin.
  st->SetSkin("default");
  st->SetAttachment("headSlot", "hat", false);
  EXPECT_EQ(st->GetAttachment("headSlot"), std::string("hat"));
  EXPECT_EQ(st->skeleton->skin->name, "default");
  st->SetAttachment("headSlot", nullptr, false);
  // A null name empties the slot, which then answers an empty text, not null.
  EXPECT_EQ(st->GetAttachment("headSlot"), std::string(""));
  // No skin worn: refused, also for clearing.
  st->skeleton->SetSkin(nullptr);
  console.lines.clear();
  st->SetAttachment("bodySlot", "body", false);
  st->SetAttachment("bodySlot", nullptr, false);
  EXPECT_EQ(console.lines,
            "Skeleton instance has no skin set so cannot set attachment \"body\" on slot \"bodySlot\"\n"
            "Skeleton instance has no skin set so cannot set attachment \"\" on slot \"bodySlot\"\n");
  st->SetSlotAlpha("headSlot", 3);
  // Alpha is clamped to 1.
  EXPECT_FLOAT_EQ(st->GetSlotAlpha("headSlot"), 1.0f);
}

TEST_F(SkeletonStateTest, MadeSkinIsUsedWhileWorn) {
  auto st = State();
  // A name that is not found is reported and left out; the skin is still made from the others.
  CSkeletonSkin* skin = CSkeletonSkin_Create(st.get(), "mix", {"alt", "missing"});
  EXPECT_EQ(console.lines, "Skin missing not found in skeleton\n");
  EXPECT_NE(skin->skin->GetAttachment(st->skeleton->FindSlotIndex("headSlot"), "hat"), nullptr);
  st->SetCustomSkin(skin);
  EXPECT_EQ(skin->useCount, 1);
  // The cast chooses between the constructors, since a bare nullptr would fit both the sprite and
  // the data pointer. The instance starts without data and gets its skeleton from CopyFrom.
  auto copy = std::make_unique<CSkeletonInstance>(static_cast<skel::SkeletonData*>(nullptr));
  copy->CopyFrom(st.get());
  // The count follows the instances that wear the skin: copying adds one, and destroying the copy
  // or wearing another skin takes one away.
  EXPECT_EQ(skin->useCount, 2);
  EXPECT_EQ(copy->skeleton->skin, skin->skin);
  copy.reset();
  st->SetSkin(nullptr);
  EXPECT_EQ(skin->useCount, 0);
  // A null skin name falls back to the default skin.
  EXPECT_EQ(st->skeleton->skin->name, "default");
  // Freed only now that no instance wears it.
  skin->Free(false);
}

// --- bones, slots and bounds -------------------------------------------------------------------------

std::string Text(CDS_Map* m, const char* key) {
  RValue k{};
  InitValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  return p ? RValue_GetStringText(&p->value) : "<missing>";
}
// Answers NaN for a missing key, so that every numeric expectation on it fails.
double Number(CDS_Map* m, const char* key) {
  RValue k{};
  InitValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  return p ? p->value.val : NAN;
}

TEST_F(SkeletonStateTest, BoneMaps) {
  auto st = State();
  st->Pose(nullptr, nullptr, 0, 50, 50, 1, 1, 0);
  const int32_t id = DsMap_Create();
  CDS_Map* m = DS_MapPool().Get(id);
  ASSERT_TRUE(st->GetBoneData("root", id));
  EXPECT_EQ(Text(m, "parent"), "");
  // The same map is filled again, so "parent" changes from the root's empty text to "body".
  ASSERT_TRUE(st->GetBoneData("arm", id));
  EXPECT_EQ(Text(m, "parent"), "body");
  EXPECT_DOUBLE_EQ(Number(m, "angle"), 30);
  ASSERT_TRUE(st->GetBoneState(nullptr, "root", id));
  // The map still held "body" from the call before; filling it with a bone's state removes what
  // was there.
  EXPECT_EQ(Text(m, "parent"), "<missing>");
  EXPECT_FALSE(st->GetBoneData("nope", id));
  EXPECT_FALSE(st->GetBoneData("root", id + 100));
  // A world position moves the bone there (read back after the next pose).
  ASSERT_TRUE(st->GetBoneState(nullptr, "target", id));
  const double wx = Number(m, "worldX");
  // Cleared so that SetBoneState sees the one key given here and not the rest of the state just
  // read.
  m->Clear();
  m->AddPair("worldX", nullptr, wx + 12);
  ASSERT_TRUE(st->SetBoneState(nullptr, "target", id));
  // The next pose repeats the earlier arguments and would be skipped without this.
  st->dirty = true;
  st->Pose(nullptr, nullptr, 0, 50, 50, 1, 1, 0);
  ASSERT_TRUE(st->GetBoneState(nullptr, "target", id));
  EXPECT_NEAR(Number(m, "worldX"), wx + 12, 0.01);
  // Within 0.005 of where it is: "x" and "y" are taken instead.
  const double now = Number(m, "worldX");
  m->Clear();
  m->AddPair("worldX", nullptr, now + 0.004);
  m->AddPair("x", nullptr, 7);
  m->AddPair("y", nullptr, 9);
  ASSERT_TRUE(st->SetBoneState(nullptr, "target", id));
  // Read straight from the bone: the local position is changed at once, without a pose.
  EXPECT_FLOAT_EQ(st->skeleton->FindBone("target")->x, 7);
  EXPECT_FLOAT_EQ(st->skeleton->FindBone("target")->y, 9);
  DsMap_DestroyById(id);
}

std::vector<std::string> Names(CDS_List* list) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < list->m_count; ++i) out.push_back(RValue_GetStringText(&list->m_cells[i]));
  return out;
}

TEST_F(SkeletonStateTest, SlotsAtAPointTopmostFirst) {
  const int32_t id = DsList_Create();
  CDS_List* list = DS_ListPool().Get(id);
  // At (100, 200) the body (y 20..80 above the bone at 20) and the top quad (10 x 10) overlap.
  sprite_.FindSlotsAtPoint(nullptr, list, 0, 100, 200, 1, 1, 0, 100, 200 - 40);
  // Reverse draw order. The head is not hit, as it starts 80 above the root and the point is 40
  // above it.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"topSlot", "hitSlot", "bodySlot"}));
  // The top quad spans x 95..105: its edge is no hit.
  sprite_.FindSlotsAtPoint(nullptr, list, 0, 100, 200, 1, 1, 0, 105, 200 - 40);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"hitSlot", "bodySlot"}));
  DsList_DestroyById(id);
}

TEST_F(SkeletonStateTest, BoundsAndTheirTests) {
  auto st = State();
  // Has the same values as the Pose call below, so the collision tests look at the box that was
  // just posed.
  const CSkeletonInstance::PoseArgs at{0, 100, 200, 1, 1, 0};
  st->Pose(nullptr, nullptr, 0, 100, 200, 1, 1, 0);
  ASSERT_EQ(st->GetNumBounds(), 1);
  const char* name = nullptr;
  int32_t count = 0;
  std::vector<float> pts;
  ASSERT_TRUE(st->GetBounds(0, &name, &count, &pts));
  EXPECT_STREQ(name, "hitbox");
  EXPECT_EQ(count, 4);
  // An index past the end is refused, and in that case the outputs may be null.
  EXPECT_FALSE(st->GetBounds(1, nullptr, nullptr, nullptr));
  float mm[4];
  ASSERT_TRUE(st->GetMinMax(&mm[0], &mm[1], &mm[2], &mm[3]));
  // y down: the box spans 0..100 upward from the root.
  EXPECT_FLOAT_EQ(mm[0], 70);
  EXPECT_FLOAT_EQ(mm[1], 100);
  EXPECT_FLOAT_EQ(mm[2], 130);
  EXPECT_FLOAT_EQ(mm[3], 200);
  EXPECT_TRUE(st->CollidesWithPoint(at, 100, 150));
  EXPECT_FALSE(st->CollidesWithPoint(at, 140, 150));
  EXPECT_TRUE(st->CollidesWithLine(at, 0, 150, 300, 150));
  EXPECT_FALSE(st->CollidesWithRectangle(at, 90, 140, 110, 160));  // inside: no edge crossed
  // The rectangle spans x 120 to 140 and so crosses the box's right edge at 130.
  EXPECT_TRUE(st->CollidesWithRectangle(at, 120, 140, 140, 160));
  // Turned by 90 degrees about the skeleton position the box lies to the left.
  st->Pose(nullptr, nullptr, 0, 100, 200, 1, 1, 90);
  ASSERT_TRUE(st->GetMinMax(&mm[0], &mm[1], &mm[2], &mm[3]));
  EXPECT_NEAR(mm[0], 0, 1e-3);
  EXPECT_NEAR(mm[2], 100, 1e-3);
  auto other = State();
  // `other` was never posed; its arguments place its box at x 120 to 180. `at` has angle 0, so the
  // first box is upright again at 70 to 130 and the two overlap. At x 400 they are far apart.
  EXPECT_TRUE(st->CollidesWithSkeleton(at, other.get(), {0, 150, 200, 1, 1, 0}));
  EXPECT_FALSE(st->CollidesWithSkeleton(at, other.get(), {0, 400, 200, 1, 1, 0}));
}

TEST_F(SkeletonStateTest, SpriteBoxIsMeasuredFromTheBounds) {
  CSprite spr;
  spr.kind = 2;
  spr.frameCount = 2147483647;
  // The box is given from the sprite's corner, so the origin is added to the hitbox: -30 + 50 =
  // 20, 30 + 50 = 80, -100 + 120 = 20 and 0 + 120 = 120.
  spr.xorigin = 50;
  spr.yorigin = 120;
  // Needs an atlas and data of its own, since the fixture's sprite must not be freed along with
  // this one.
  auto* rec = new CSkeletonSprite();
  std::string error;
  const std::string a = AtlasNew(), j = Hero41();
  rec->atlas = skel::Atlas::Read(a.data(), a.size(), "", nullptr, &error);
  rec->hasReader = true;
  rec->data = skel::ReadSkeletonJson(j.data(), j.size(), rec->atlas, 1, &error);
  spr.skeleton = rec;  // the sprite frees it
  spr.ComputeBoundingBox();
  EXPECT_FLOAT_EQ(spr.bboxLeft, 20);
  EXPECT_FLOAT_EQ(spr.bboxTop, 20);
  EXPECT_FLOAT_EQ(spr.bboxRight, 80);
  EXPECT_FLOAT_EQ(spr.bboxBottom, 120);
}

TEST_F(SkeletonStateTest, MaskAndEllipseMatchABruteForceScan) {
  auto st = State();
  const CSkeletonInstance::PoseArgs at{0, 100, 200, 1, 1, 0};
  st->Pose(nullptr, nullptr, 0, 100, 200, 1, 1, 0);
  // A 16 x 16 sprite whose mask is a diagonal band.
  CSprite spr;
  spr.width = spr.height = 16;
  spr.frameCount = 1;
  spr.bboxRight = spr.bboxBottom = 15;
  // One bit per pixel, two bytes per row, the leftmost pixel in the highest bit: x = 9 is bit 0x40
  // of the row's second byte.
  std::vector<uint8_t> bits(2 * 16, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (std::abs(x - y) < 3) bits[size_t(y * 2 + x / 8)] |= uint8_t(0x80 >> (x & 7));
  spr.masks.push_back({uint32_t(bits.size()), bits.data()});
  // The hitbox spans x 70 to 130. The 16 pixel square lies left of it, across its edge, inside it
  // and right of it in turn.
  for (float ox : {30.0f, 60.0f, 75.0f, 140.0f}) {
    const float rect[4] = {ox, 120, ox + 15, 135};
    bool brute = false;
    for (int py = 120; py <= 135 && !brute; ++py)
      for (int px = int(ox); px <= int(ox) + 15 && !brute; ++px) {
        const int u = px - int(ox), v = py - 120;
        // Tests against the bounds left by the last pose, so the scan is valid only while that
        // pose equals `at`.
        brute = std::abs(u - v) < 3 && st->bounds.ContainsPoint(float(px), float(py));
      }
    EXPECT_EQ(st->CollidesWithMask(at, &spr, 0, rect, ox, 120, 1, 1, 0), brute) << ox;
    const float e[4] = {ox, 120, ox + 15, 135};
    bool ebrute = false;
    for (int py = 120; py <= 135 && !ebrute; ++py)
      for (int px = int(ox); px <= int(ox) + 15 && !ebrute; ++px) {
        // Scales the offset from the centre by the radius 7.5, so that the ellipse becomes the
        // unit circle.
        const float dx = (px - (ox + 7.5f)) / 7.5f, dy = (py - 127.5f) / 7.5f;
        ebrute = dx * dx + dy * dy <= 1 && st->bounds.ContainsPoint(float(px), float(py));
      }
    EXPECT_EQ(st->CollidesWithEllipse(at, e[0], e[1], e[2], e[3]), ebrute) << ox;
  }
  // The mask points into `bits`, which the sprite does not own, so the entry is removed before the
  // sprite is destroyed.
  spr.masks.clear();
}

}  // namespace
