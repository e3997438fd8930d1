// Sequence elements drawn on the offscreen device: the walk beside the evaluation nodes, graphic
// frames and colours, transforms, nested sequences, clip masks in real pixels, instance tracks,
// and what stays as found after every element draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/timing.h"
#include "gfx/device/device.h"
#include "gfx/render_state.h"
#include "particle/particle.h"
#include "room/layer_pools.h"
#include "room_draw_fixture.h"
#include "sequence/animation_curve.h"
#include "sequence/playback.h"
#include "sequence/track.h"
#include "value/gc.h"
#include "vm/struct_runtime.h"
#include "vm/variables.h"

namespace room_draw_test {
namespace {

// One flushed batch: positions through the world matrix it was drawn with, and the stencil states
// it was drawn under.
struct Drawn {
  // Tells which vertex layout the batch used. A batch in neither of the two layouts Record reads
  // is still listed, but with empty vertex lists; u holds real values for textured vertices and 0
  // for coloured ones.
  uint32_t format;
  std::vector<float> x, y, u;
  std::vector<uint32_t> colour;
  // Copied from applied states 30 and 28 at the moment the batch is flushed, so they are what the
  // batch was really drawn with, not what was requested later.
  uint32_t stencilRef, stencilPass;
};
// The capture hook is a plain function with no fixture pointer, so its results go through this
// shared list. SetUp and Draw empty it to keep one draw's batches from being counted in the next.
std::vector<Drawn>& Seen() {
  static std::vector<Drawn> seen;
  return seen;
}
void Record(int, GRTexture*, uint32_t format, const void* v, int count) {
  const Matrix& w = Graphics_GetMatrices()[kMatrixWorld];
  const auto& applied = RenderStateManager::State().applied;
  // Filled by position: the four empty braces are x, y, u and colour, and then come the two
  // stencil values. Reordering the fields of Drawn means reordering this list too.
  Drawn d{format, {}, {}, {}, {}, applied[30], applied[28]};
  for (int i = 0; i < count; ++i) {
    float x, y, u = 0;
    uint32_t c;
    if (format == kFormatTextured) {
      const auto& t = static_cast<const VertexTextured*>(v)[i];
      x = t.x, y = t.y, u = t.u, c = t.colour;
    } else if (format == kFormatColour) {
      const auto& t = static_cast<const VertexColour*>(v)[i];
      x = t.x, y = t.y, c = t.colour;
    } else {
      continue;
    }
    // A vertex is a row vector here, so the translation sits in m[12] and m[13], and m[4] is what
    // y adds to x. With m[12] = 5, a vertex at x 4 is recorded at 9.
    d.x.push_back(x * w.m[0] + y * w.m[4] + w.m[12]);
    d.y.push_back(x * w.m[1] + y * w.m[5] + w.m[13]);
    d.u.push_back(u);
    d.colour.push_back(c);
  }
  Seen().push_back(std::move(d));
}

class SequenceDrawTest : public RoomDrawTest {
 protected:
  CLayer* layer_ = nullptr;

  void SetUp() override {
    RoomDrawTest::SetUp();
    // The generation is 4 just for the Global_Object call and is back at 0 before the test
    // allocates anything of its own.
    GC_State().allocationGeneration = 4;
    vm::Global_Object();
    GC_State().allocationGeneration = 0;
    GC_Enable(true);
    GC_SetMultithreadRequest(false);
    SequenceStampCounter() = 1;
    AnimationCurve_ResetTable();
    SequenceTrackMap_Reset();
    // Pins the frame rate so that results don't depend on real time. TearDown sets it back to 0.
    Timing_SetFixedFrameRate(60);
    SequencePlayback_Install();
    layer_ = Layer(0);
    Seen().clear();
    Graphics_SetBatchCapture(&Record);
  }
  // Flushes while Record is still hooked, then unhooks it, so that no later batch calls into this
  // file. The rest undoes SetUp's global state, because sequences, layers and collector state
  // outlive a single test.
  void TearDown() override {
    Graphics_FlushBatch();
    Graphics_SetBatchCapture(nullptr);
    // Checked after every test of this fixture and of ClipMaskTest: a draw that pushes on the
    // evaluation stack or deepens the clip mask must undo it on each way out, including the ones
    // that draw nothing.
    EXPECT_EQ(SequenceEvalStack_Count(), 0);
    EXPECT_EQ(SequenceClipMask_Depth(), 0);
    // The slots are unregistered one by one before the table is replaced by an empty one, and
    // before Sequences_Reset takes away the sequences they play.
    for (CSequenceInstance*& s : SequenceInstanceTable().slots)
      if (s) SequenceInstance_Unregister(s);
    SequenceInstanceTable() = SequenceInstanceTableState{};
    SequenceEvents_ClearUpdateLists();
    Sequences_Reset();
    Timing_SetFixedFrameRate(0);
    RoomDrawTest::TearDown();
    GC_ReleaseGlobals();
    GC_CollectAll();
    vm::StructRuntime_Reset();
    GC_ResetGenerations();
    GC_SetMultithreadRequest(true);
    GC_State() = GCState{};
    AnimationCurve_ResetTable();
  }

  // Mode 0 holds at the end, 1 loops and 2 runs back and forth, as the cases of
  // NestedSequenceTimes show. The defaults give a looping sequence with speed 1.
  static CSequence* Seq(float length, int32_t mode = 1, float speed = 1, int32_t speedType = 1) {
    CSequence* q = Sequence_Create();
    q->length = length;
    q->loopmode = mode;
    q->playbackSpeed = speed;
    q->playbackSpeedType = speedType;
    return q;
  }
  // Lets tests list tracks in the order they are to be walked: SetTracks gets them back to front.
  // The list is taken by value, so the caller's own copy keeps its order.
  static void Tracks(CSequence* q, std::vector<CSequenceTrack*> list) {
    std::reverse(list.begin(), list.end());
    q->SetTracks(list);
  }
  // Adds a one-channel key and returns its data still blank, for the caller to fill in the sprite,
  // sequence or object. The cast relies on KeyframeDataOf naming the type that KeyframeData_Create
  // makes for the same Kind.
  template <int32_t Kind>
  static typename KeyframeDataOf<Kind>::type* Key(CSequenceTrack* t, float frame, float length = 100,
                                                   bool stretch = false) {
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<typename KeyframeDataOf<Kind>::type*>(KeyframeData_Create(Kind));
    d->channel = 0;
    map->Insert(0, d);
    // An EXPECT, because ASSERT needs a function that returns void. A refused key is reported but
    // the helper carries on.
    EXPECT_TRUE(t->GetStore()->AddKeyframe(stretch, map, frame, length));
    return d;
  }
  static CSequenceTrack* Graphic(int32_t sprite, float frame = 0, float length = 100) {
    CSequenceTrack* t = Track_Create(kTrackGraphic);
    Key<kKeyframeGraphic>(t, frame, length)->spriteIndex = sprite;
    return t;
  }
  static CSequenceTrack* Nested(const CSequence* q, float frame = 0, float length = 100, bool stretch = false) {
    CSequenceTrack* t = Track_Create(kTrackSequence);
    // A null sequence gives index 99, which stands for a sequence that doesn't exist. The
    // missing-asset test relies on this.
    Key<kKeyframeSequence>(t, frame, length, stretch)->sequence = q ? q->index : 99;
    return t;
  }
  CLayerSequenceElement* Element(CSequence* q) {
    auto* e = LayerElement_AllocSequence();
    e->sequenceIndex = q->index;
    Room_AddElementToLayer(&room, layer_, e, true);
    // Set after the element has joined the layer, so these neutral values stand whatever joining
    // did. With them a sprite at the track's origin lands at its own coordinates in its own
    // colours.
    e->x = e->y = e->angle = 0;
    e->xscale = e->yscale = 1;
    e->blend = 0xFFFFFF;
    e->alpha = 1;
    return e;
  }
  static CSequenceInstance* InstOf(const CLayerSequenceElement* e) { return SequenceInstance_Get(e->instanceIndex); }
  // The nodes evaluated at `head`, the head left standing.
  static void Evaluate(CLayerSequenceElement* e, float head) {
    InstOf(e)->headPosition = head;
    // Some change must be recorded for the nodes to be rebuilt. Tests that want to keep old nodes
    // move the head without touching this mask.
    e->changedMask = 1;
    SequenceInstance_Update(e, true);
  }
  // Textured batches of one element draw.
  std::vector<Drawn> Draw(CLayerSequenceElement* e) {
    // Sends out whatever was batched earlier before the list is cleared, or those quads would
    // count as this element's. The second flush is needed for the element's own quads to reach
    // Record at all.
    Graphics_FlushBatch();
    Seen().clear();
    LayerSequence_Draw(View64(), layer_, e);
    Graphics_FlushBatch();
    std::vector<Drawn> out;
    for (Drawn& d : Seen())
      if (d.format == kFormatTextured) out.push_back(std::move(d));
    Seen().clear();
    return out;
  }
  // A quad is two triangles, so six vertices: a batch of 12 vertices counts as 2. Neighbouring
  // quads may share a batch, which is why vertices are counted and not batches.
  static size_t Quads(const std::vector<Drawn>& batches) {
    size_t n = 0;
    for (const Drawn& d : batches) n += d.x.size() / 6;
    return n;
  }
  // The frame of a MakeSprite sprite a quad shows: its frames sit side by side on one page.
  static int Frame(const Drawn& d, size_t quad, int frames) {
    float u = 1e9f;
    for (size_t i = quad * 6; i < quad * 6 + 6; ++i) u = std::min(u, d.u[i]);
    // The left edge of frame f lies at u = f / frames. For frame 2 of 4 the smallest u is 0.5, and
    // 0.5 * 4 gives 2; rounding absorbs a small error in u.
    return int(std::lround(u * float(frames)));
  }
  // Bounds of a quad: left, top, right, bottom.
  static std::vector<float> Box(const Drawn& d, size_t quad = 0) {
    // Starts inside out, so the first vertex replaces all four bounds. The quad must exist: its
    // six vertices are read without a check, so callers first make sure that something was drawn.
    std::vector<float> b = {1e9f, 1e9f, -1e9f, -1e9f};
    for (size_t i = quad * 6; i < quad * 6 + 6; ++i) {
      b[0] = std::min(b[0], d.x[i]), b[1] = std::min(b[1], d.y[i]);
      b[2] = std::max(b[2], d.x[i]), b[3] = std::max(b[3], d.y[i]);
    }
    return b;
  }
};

void ExpectBox(const std::vector<float>& got, std::vector<float> want, const std::string& what) {
  // A failed ASSERT here leaves just this helper, not the calling test. It protects the indexing
  // below.
  ASSERT_EQ(got.size(), 4u) << what;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[size_t(k)], want[size_t(k)], 1e-3f) << what << " [" << k << "]";
}

// ---- the walk

TEST_F(SequenceDrawTest, SwitchedOffTracksAndTheNodeCursor) {
  const int32_t sprite = MakeSprite(4, 4);
  CSequence* q = Seq(10);
  CSequenceTrack* hidden = Graphic(sprite);
  CSequenceTrack* disabled = Graphic(sprite);
  CSequenceTrack* shown = Graphic(sprite);
  CSequenceTrack* param = Track_Create(kTrackReal);
  Tracks(q, {disabled, hidden, param, shown});
  hidden->SetVisible(false);
  disabled->SetEnabled(false);
  CLayerSequenceElement* e = Element(q);
  Evaluate(e, 1);
  // Nodes: the hidden track's, then the shown one's. Each is told apart by where it puts the sprite.
  CSequenceEvalNode* n = InstOf(e)->activeTracks;
  // Exactly two nodes: the disabled track and the lone real track get none, but the hidden track
  // keeps its own. The draw must step past that node even though it draws nothing for it.
  ASSERT_TRUE(n && n->next && !n->next->next);
  n->matrix.m[12] = 40;
  // A 4 x 4 sprite at (5, 7) covers 5..9 by 7..11. Had the walk not moved past the hidden track's
  // node, the sprite would show up at x 40 instead.
  n->next->matrix.m[12] = 5, n->next->matrix.m[13] = 7;
  auto drawn = Draw(e);
  ASSERT_EQ(Quads(drawn), 1u);
  ExpectBox(Box(drawn[0]), {5, 7, 9, 11}, "the shown track with its own node");

  // Hidden after the evaluation and without a new one. The node list still lines up, since
  // visibility is tested at draw time and doesn't decide whether a node exists.
  shown->SetVisible(false);
  EXPECT_EQ(Quads(Draw(e)), 0u) << "every track switched off";
}

TEST_F(SequenceDrawTest, TheDrawAppliesChangesMadeSinceTheUpdateAndOnlyThen) {
  const int32_t sprite = MakeSprite(4, 4);
  CSequence* q = Seq(10);
  CSequenceTrack* t = Graphic(sprite, 0, 10);
  auto* x = static_cast<CSequenceParameterTrack*>(Track_Create(kTrackReal));
  x->name = "position";
  x->subType = Track_ParameterId("position");
  // Each key lasts 5 frames, so x is 0 at head 1 and 20 at head 7. The two boxes below differ by
  // just that step.
  for (float frame : {0.0f, 5.0f}) {
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
    d->channel = 0;
    d->value = frame * 4;  // x 0, then 20
    map->Insert(0, d);
    ASSERT_TRUE(x->GetStore()->AddKeyframe(false, map, frame, 5));
  }
  t->SetSubTracks({x});
  Tracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  Evaluate(e, 1);
  ExpectBox(Box(Draw(e)[0]), {0, 0, 4, 4}, "as evaluated");
  // A head moved by a script after the update, as layer_sequence_headpos leaves it.
  InstOf(e)->headPosition = InstOf(e)->lastHeadPosition = 7;
  ExpectBox(Box(Draw(e)[0]), {0, 0, 4, 4}, "no change recorded: the nodes stand");
  // A different bit from the one Evaluate sets. The draw must act on it, and must leave the mask
  // at 0 so that the same change isn't applied again next time.
  e->changedMask |= uint64_t{1} << 48;
  ExpectBox(Box(Draw(e)[0]), {20, 0, 24, 4}, "the change is applied before drawing");
  EXPECT_EQ(e->changedMask, 0u);
}

TEST_F(SequenceDrawTest, ElementTransformSequenceOriginAndShear) {
  const int32_t sprite = MakeSprite(8, 8);
  Sprite_Data(sprite)->xorigin = 2;  // the frame's top-left stays at the track's origin
  CSequence* q = Seq(10);
  q->xorigin = 4;
  Tracks(q, {Graphic(sprite)});
  CLayerSequenceElement* e = Element(q);
  layer_->xOffset = 1;
  e->x = 10, e->y = 20, e->xscale = 2, e->angle = 90;
  Evaluate(e, 0);
  CSequenceEvalNode* n = InstOf(e)->activeTracks;
  n->matrix = Matrix_Identity();
  // Track space x 1..9, y 0..8; less the origin: -3..5; scaled: -6..10; turned a quarter
  // counter-clockwise on screen (x, y) -> (y, -x); moved to (10, 20).
  auto drawn = Draw(e);
  ASSERT_EQ(Quads(drawn), 1u);
  // The quarter turn takes x -6..10, y 0..8 to x 0..8, y -10..6. Adding (10, 20) gives 10..18 by
  // 10..26.
  ExpectBox(Box(drawn[0]), {10, 10, 18, 26}, "scaled, turned and placed");

  // A shear cannot be folded into the sprite's own placement: the world matrix carries it.
  e->angle = 0, e->xscale = 1, e->x = e->y = 0, q->xorigin = 0, layer_->xOffset = 0;
  n->matrix.m[4] = 1;  // x += y
  drawn = Draw(e);
  ASSERT_EQ(Quads(drawn), 1u);
  // The corner (8, 8) moves to (16, 8) while (0, 0) stays, so the box doubles in width. Record
  // applies the world matrix, so it sees the shear wherever the draw put it.
  ExpectBox(Box(drawn[0]), {0, 0, 16, 8}, "sheared");
  // Compares all 16 floats bit for bit: the draw has to put the identity back, not something close
  // to it.
  EXPECT_EQ(std::memcmp(Graphics_GetMatrices()[kMatrixWorld].m, Matrix_Identity().m, 64), 0) << "world restored";
}

TEST_F(SequenceDrawTest, GraphicFrames) {
  struct Case {
    const char* what;
    float spriteSpeed;
    int32_t spriteType;
    float hostSpeed;
    float head;
    uint8_t flags;     // node override flags
    // Goes into both node fields, and the flag decides which one counts. The rows without a flag
    // pass 0 and still expect a frame worked out from the head, so an unflagged value must be
    // ignored.
    float override_;   // image index or the image-speed integral
    int frame;
  } cases[] = {
      {"speed 2 per frame at 1", 2, 1, 1, 1, 0, 0, 2},
      {"speed 2 per frame at 2.5: 5 wrapped by 4", 2, 1, 1, 2.5f, 0, 0, 1},
      {"60 per second on a host of 30", 60, 0, 30, 1, 0, 0, 2},
      {"speed 0 counts as 1", 0, 1, 1, 3, 0, 0, 3},
      {"image index override, clamped", 2, 1, 1, 1, kNodeImageIndexSet, 7.9f, 3},
      {"image index override below 0", 2, 1, 1, 1, kNodeImageIndexSet, -2, 0},
      {"image index override truncated", 2, 1, 1, 1, kNodeImageIndexSet, 2.9f, 2},
      {"time override", 1, 1, 1, 3, kNodeImageSpeedSet, 1.5f, 1},
      {"negative time override is ignored", 1, 1, 1, 3, kNodeImageSpeedSet, -1, 3},
  };
  for (const Case& c : cases) {
    const int32_t sprite = MakeSprite(2, 2, 4);
    // Without an override the frame is head times speed, cut to a whole number and wrapped: 2.5 *
    // 2 = 5, and 5 wrapped by 4 is frame 1. With sprite type 0 the host's speed divides: 60 / 30
    // is 2 frames per unit of head. An image index is clamped instead of wrapped, so 7.9 gives 3,
    // the last of four.
    Sprite_Data(sprite)->speed = c.spriteSpeed;
    Sprite_Data(sprite)->speedType = c.spriteType;
    CSequence* q = Seq(10, 1, c.hostSpeed);
    Tracks(q, {Graphic(sprite)});
    CLayerSequenceElement* e = Element(q);
    Evaluate(e, c.head);
    CSequenceEvalNode* n = InstOf(e)->activeTracks;
    // Changed on the evaluated node itself, after Evaluate and with no change recorded, so the
    // draw uses these values and doesn't rebuild the node over them.
    n->setFlags |= c.flags;
    n->imageindex = c.override_;
    n->imageSpeedIntegral = c.override_;
    const auto drawn = Draw(e);
    ASSERT_EQ(Quads(drawn), 1u) << c.what;
    EXPECT_EQ(Frame(drawn[0], 0, 4), c.frame) << c.what;
  }
}

TEST_F(SequenceDrawTest, AOneKeyTrackShowsExactlyWhereItsStoreFindsTheKey) {
  // The draw reads a lone key off the key itself; the store's search is the reference.
  struct KeySpan {
    float frame, length;
    bool stretch;
  } spans[] = {{0, 10, false}, {2, 3, false}, {4, 6, false}, {3, 1, true}, {0, 0, false}};
  // Picked on and just beside the edges of the spans: a key at 2 for 3 frames is tried at 1.5, 2,
  // 4.99 and 5. NaN is there because it fails every ordered comparison, so two differently written
  // range tests can disagree on it.
  const float heads[] = {-1, 0, 1.5f, 2, 4.99f, 5, 9.99f, 10, 11, NAN};
  const int32_t sprite = MakeSprite(2, 2);
  for (const KeySpan& k : spans) {
    CSequence* q = Seq(10);
    CSequenceTrack* t = Track_Create(kTrackGraphic);
    Key<kKeyframeGraphic>(t, k.frame, k.length, k.stretch)->spriteIndex = sprite;
    Tracks(q, {t});
    CLayerSequenceElement* e = Element(q);
    Evaluate(e, 0);
    for (float head : heads) {
      // No change is recorded, so the node evaluated at head 0 stays and just the draw's own test
      // of the key varies with the head.
      InstOf(e)->headPosition = InstOf(e)->lastHeadPosition = head;
      const bool held = t->GetStore()->FindKeyframeIndex(head, q->length) >= 0;
      EXPECT_EQ(Quads(Draw(e)), held ? 1u : 0u)
          << "key at " << k.frame << " for " << k.length << (k.stretch ? " stretched" : "") << ", head " << head;
    }
  }
}

TEST_F(SequenceDrawTest, ColourAndAlphaClamps) {
  struct Case {
    const char* what;
    float multiply[4], add[4];
    uint32_t blend;
    float alpha;
    // Red is the low byte. In the second case it is 1 * 0.5 + 0.25 = 0.75, which becomes 0xBF,
    // while green 0x40 and blue 0x80 pass through. In the last case -1 and NaN both end at 0,
    // leaving blue alone.
    uint32_t rgb;
    int alpha255;
  } cases[] = {
      {"white", {1, 1, 1, 1}, {0, 0, 0, 0}, 0xFFFFFF, 1, 0xFFFFFF, 255},
      {"multiply and add over the element colour", {0.5f, 1, 1, 1}, {0.25f, 0, 0, 0}, 0x8040FF, 0.5f, 0x8040BF, 127},
      {"above the top", {1, 1, 1, 1}, {1, 0, 0, 1}, 0xFFFFFF, 1, 0xFFFFFF, 255},
      {"below zero and NaN", {-1, NAN, 1, -1}, {0, 0, 0, 0}, 0xFFFFFF, 1, 0xFF0000, 0},
  };
  const int32_t sprite = MakeSprite(2, 2);
  for (const Case& c : cases) {
    CSequence* q = Seq(10);
    Tracks(q, {Graphic(sprite)});
    CLayerSequenceElement* e = Element(q);
    e->blend = c.blend;
    e->alpha = c.alpha;
    Evaluate(e, 0);
    CSequenceEvalNode* n = InstOf(e)->activeTracks;
    std::copy(c.multiply, c.multiply + 4, n->colorMultiply);
    std::copy(c.add, c.add + 4, n->colorAdd);
    const auto drawn = Draw(e);
    if (c.alpha255 == 0 && drawn.empty()) continue;  // fully transparent may be skipped
    ASSERT_EQ(Quads(drawn), 1u) << c.what;
    EXPECT_EQ(drawn[0].colour[0] & 0xFFFFFF, c.rgb) << c.what;
    // Allows a difference of 1, since 0.5 * 255 is 127.5 and may be cut or rounded.
    EXPECT_NEAR(int(drawn[0].colour[0] >> 24), c.alpha255, 1) << c.what;
  }
}

// ---- nested sequences

TEST_F(SequenceDrawTest, NestedSequenceTimes) {
  struct Case {
    const char* what;
    int32_t mode;
    float nestedSpeed, hostSpeed;
    int32_t hostType;
    float keyLength;
    bool stretch;
    float head;
    // The nested time, read off as a sprite frame. Ping-pong at 13 over a length of 10 gives 20 -
    // 13 = 7. Loop at 3 * -1 = -3 wraps to 7. With nested speed 60 on host speed 30, head 3
    // becomes 3 * 2 = 6.
    int frame;  // -1: nothing drawn
  } cases[] = {
      // A negative head: evaluated at 3, drawn at minus that head with the same nodes (the
      // evaluation enters a key only within its own length).
      {"ping-pong of 10 at 13 shows 7", 2, 1, 1, 1, 40, false, 13, 7},
      {"loop wraps a negative time", 1, -1, 1, 1, 40, false, 3, 7},
      {"one-shot holds its end", 0, 1, 1, 1, 40, false, 13, 10},
      {"outside its key", 1, 1, 1, 1, 5, false, -12, -1},
      {"a stretched key reaches the next", 1, 1, 1, 1, 5, true, -12, 2},
      {"speed ratio, host per second", 1, 60, 30, 0, 40, false, 3, 6},
      {"speed ratio, host per frame", 1, 2, 1, 1, 40, false, 3, 6},
      {"a still host plays at ratio 1", 1, 5, 0, 1, 40, false, 3, 3},
  };
  // Nested: a 16-frame sprite, one frame per unit of its time; its time is the frame shown.
  const int32_t sprite = MakeSprite(2, 2, 16);
  Sprite_Data(sprite)->speed = 1;
  Sprite_Data(sprite)->speedType = 1;
  for (const Case& c : cases) {
    CSequence* inner = Seq(10, c.mode, c.nestedSpeed);
    // The key lasts 16, longer than the sequence's 10, so the sprite is still shown when a
    // one-shot stops at time 10.
    Tracks(inner, {Graphic(sprite, 0, 16)});
    // Length 40 lies beyond every head in the table, so the host itself doesn't wrap and any
    // wrapping seen is the nested sequence's.
    CSequence* host = Seq(40, 1, c.hostSpeed, c.hostType);
    CSequenceTrack* t = Nested(inner, 0, c.keyLength, c.stretch);
    // Gives the stretched key a next key to reach. Head 12 lies past the first key's 5 frames and
    // before 15: unstretched nothing shows, stretched the nested time is 12, which wraps to 2.
    Key<kKeyframeSequence>(t, 15, 5)->sequence = inner->index;
    Tracks(host, {t});
    CLayerSequenceElement* e = Element(host);
    Evaluate(e, c.head < 0 ? 3 : c.head);
    if (c.head < 0) InstOf(e)->headPosition = InstOf(e)->lastHeadPosition = -c.head;
    const auto drawn = Draw(e);
    if (c.frame < 0) {
      EXPECT_EQ(Quads(drawn), 0u) << c.what;
      continue;
    }
    ASSERT_EQ(Quads(drawn), 1u) << c.what;
    EXPECT_EQ(Frame(drawn[0], 0, 16), c.frame % 16) << c.what;
  }
}

TEST_F(SequenceDrawTest, MissingAssetsAndSelfNestingDrawNothingAndRestore) {
  const int32_t sprite = MakeSprite(2, 2);
  CSequence* q = Seq(10);
  // The sequence holds itself, so a walk without a guard would descend for ever.
  CSequenceTrack* self = Nested(q);
  CSequenceTrack* gone = Nested(nullptr);
  CSequenceTrack* noSprite = Graphic(12345);
  CSequenceTrack* text = Track_Create(kTrackText);
  Key<kKeyframeText>(text, 0)->fontIndex = 777;  // no such font: the default one
  Tracks(q, {self, gone, noSprite, Track_Create(kTrackInstance), Track_Create(kTrackParticle), text,
             Graphic(sprite)});
  CLayerSequenceElement* e = Element(q);
  Evaluate(e, 1);
  // A node list that no longer lines up: a track added after the evaluation has no node.
  Tracks(q, {self, gone, noSprite, Track_Create(kTrackInstance), Track_Create(kTrackParticle), text,
             Graphic(sprite), Graphic(sprite)});
  device_test::Output().clear();
  // The last graphic track has no node and must stay undrawn. The one before it is a new object
  // too, yet it still draws, because nodes are matched to tracks by their place in the walk.
  EXPECT_EQ(Quads(Draw(e)), 1u) << "only the graphic track with a sprite and a node";
  Draw(e);
  const std::string out = device_test::Output();
  EXPECT_NE(out.find("not drawn past"), std::string::npos) << out;
  // Output has gathered the text of both draws, so the first and the last match being the same
  // place proves that the second draw stayed silent.
  EXPECT_EQ(out.find("not drawn past"), out.rfind("not drawn past")) << "said once";
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
  EXPECT_EQ(SequenceClipMask_Depth(), 0);
}

// ---- instance tracks

TEST_F(SequenceDrawTest, InstanceTracksDrawTheirInstancesFlaggedDrawnBySequence) {
  Object(0, {kDrawEventDraw});
  Link();
  CSequence* q = Seq(10);
  CSequenceTrack* t = Track_Create(kTrackInstance);
  auto* data = Key<kKeyframeInstance>(t, 0);
  data->objectIndex = 0;
  Tracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  CInstance* i = Inst(layer_, 0);
  // The key under which the draw looks up the instance: sequence, track, keyframe, key data, in
  // the order the walk goes down. A path with a step missing or swapped would find no record and
  // draw nothing.
  SequenceEvalPath path{{q, t, t->GetKeyframeStore()->keyframes[0], data}};
  SequenceTrackInstance rec;
  rec.data = data;
  rec.instance = i->id;
  InstOf(e)->trackInstances[path] = rec;
  InstOf(e)->prepared = 1;
  Evaluate(e, 1);
  // Forgets events run during the evaluation, so the next check sees just what the element draw
  // caused.
  ran.clear();
  Draw(e);
  EXPECT_EQ(ran, (std::vector<std::pair<int32_t, int32_t>>{{i->id, kDrawEventDraw}}));
  ran.clear();
  Room_DrawLayers(View64(), kLayerKindRoom);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), std::pair<int32_t, int32_t>{i->id, kDrawEventDraw}), 1)
      << "the sequence draws it, the layer does not";
  // The test doesn't set this flag itself; it is on by the time the sequence draws. Clearing it by
  // hand shows that the sequence tests it and not just the record.
  i->iflags &= ~uint32_t(kInstDrawnBySequence);
  ran.clear();
  Draw(e);
  EXPECT_TRUE(ran.empty()) << "left to its layer";
}

TEST_F(SequenceDrawTest, ParticleTracksDrawTheirSystemUnderTheTrackTransform) {
  CSequence* q = Seq(10);
  CSequenceTrack* t = Track_Create(kTrackParticle);
  Tracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  ParticleShapes_CreateTextures();
  const int32_t type = ParticleType_Create();
  const int32_t system = ParticleSystem_Create(-1, false);
  ASSERT_GE(system, 0);
  ParticleSystem_CreateParticles(system, type, 1, 2, 3);
  SequenceParticleState state;
  state.particleSystem = system;
  // A particle path ends with the track itself in place of a keyframe and its data, because the
  // system belongs to the track and not to a key.
  InstOf(e)->trackParticleSystems[SequenceEvalPath{{q, t, t}}] = state;
  InstOf(e)->prepared = 1;
  Evaluate(e, 0);
  CSequenceEvalNode* n = InstOf(e)->activeTracks;
  n->matrix = Matrix_Identity();
  n->matrix.m[12] = 10, n->matrix.m[13] = 20;
  const auto drawn = Draw(e);
  ASSERT_FALSE(drawn.empty());
  const auto box = Box(drawn[0]);
  // The middle of the quad is compared, with a margin of 2, so the check doesn't depend on the
  // particle's size: 2 + 10 = 12 across and 3 + 20 = 23 down.
  EXPECT_NEAR((box[0] + box[2]) / 2, 12, 2) << "the particle at (2, 3) moved by the track";
  EXPECT_NEAR((box[1] + box[3]) / 2, 23, 2);
  Particle_DeleteAllTypesAndSystems();
  ParticleShapes_ReleaseTextures();
}

// ---- clip masks

class ClipMaskTest : public SequenceDrawTest {
 protected:
  int32_t target_ = -1;
  void SetUp() override {
    SequenceDrawTest::SetUp();
    target_ = Surface_Create(64, 64, -1, 6);
    ASSERT_TRUE(Surface_SetTarget(0, target_, -1));
    // Clears the stencil together with the colour, since masks count up from 0. The projection set
    // next makes one unit one pixel, so sprite coordinates can be used to read pixels.
    Graphics_Clear(0xFF000000, 0, kClearColour | kClearStencil, 1.0f);
    Graphics_SetOrtho2D(64, 64);
  }
  void TearDown() override {
    // The surface must stop being the render target before it is freed.
    Surface_ResetTarget();
    Surface_Free(target_);
    SequenceDrawTest::TearDown();
  }
  // A w x w sprite whose pixels are opaque inside a circle of radius r about (cx, cy) only.
  int32_t Circle(int w, float cx, float cy, float r, uint32_t rgb = 0xFFFFFF) {
    std::vector<uint32_t> px(size_t(w) * size_t(w));
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < w; ++x) {
        // Measured from the pixel's centre. For radius 16 about (32, 32), pixel (32, 20) gives
        // 0.25 + 132.25 = 132.5, within 256 and so opaque; (32, 60) gives 812.5 and stays clear.
        const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
        px[size_t(y * w + x)] = dx * dx + dy * dy <= r * r ? (0xFF000000u | rgb) : 0u;
      }
    const int32_t page = Texture_CreateFromBuffer(w, w, reinterpret_cast<const uint8_t*>(px.data()),
                                                  uint32_t(px.size() * 4), 6);
    const int32_t index = MakeSprite(w, w);
    // Swaps just the texture and keeps the rectangle MakeSprite made, so the new page has to be w
    // x w as well.
    Sprite_Data(index)->pageEntries[0]->texture = int16_t(page);
    return index;
  }
  // Builds a clip track with a mask part and a subject part, each holding one child. The result is
  // an ordinary track, so it can itself be the subject of another clip, which is how masks are
  // nested.
  static CSequenceTrack* Clip(CSequenceTrack* maskChild, CSequenceTrack* subjectChild) {
    CSequenceTrack* clip = Track_Create(kTrackClipMask);
    CSequenceTrack* mask = Track_Create(kTrackClipMaskMask);
    CSequenceTrack* subject = Track_Create(kTrackClipMaskSubject);
    mask->SetSubTracks({maskChild});
    subject->SetSubTracks({subjectChild});
    clip->SetSubTracks({mask, subject});
    return clip;
  }
  // Pending quads are flushed while the surface is still the target, or they would be missing from
  // the image. The target is then set again so that a test can go on drawing.
  test_support::Image Pixels() {
    Graphics_FlushBatch();
    Surface_ResetTarget();
    test_support::Image img = ReadSurface(target_);
    Surface_SetTarget(0, target_, -1);
    return img;
  }
  // Every pixel whose stencil is 0 turns green.
  void PaintStencilZero() {
    RenderStateManager::PushState();
    RenderStateManager::SetRenderState(25, 1);
    RenderStateManager::SetRenderState(29, 3);
    // State 30 is the reference value that Record stores as stencilRef. Pushing and popping around
    // these changes keeps them out of later draws.
    RenderStateManager::SetRenderState(30, 0);
    Primitive_DrawRectangle(0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, false, 0, 0, 64, 64);
    RenderStateManager::PopState(false);
  }
};

TEST_F(ClipMaskTest, ACircleMaskShowsTheSubjectOnlyInsideAndLeavesTheStencil) {
  const int32_t mask = Circle(64, 32, 32, 16);
  const int32_t red = MakeSprite(64, 64, 1, 0xFF0000FF);
  CSequence* q = Seq(10);
  Tracks(q, {Clip(Graphic(mask), Graphic(red))});
  CLayerSequenceElement* e = Element(q);
  Evaluate(e, 0);
  const auto before = RenderStateManager::State().requested;
  LayerSequence_Draw(View64(), layer_, e);
  Graphics_FlushBatch();
  std::vector<std::pair<uint32_t, uint32_t>> passes;
  for (const Drawn& d : Seen())
    if (d.format == kFormatTextured) passes.push_back({d.stencilRef, d.stencilPass});
  EXPECT_EQ(passes, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 7}, {1, 1}, {1, 8}}))
      << "mask up at 0, subject at 1, mask back down";
  EXPECT_TRUE(std::equal(before, before + kRenderStateCount, RenderStateManager::State().requested));
  test_support::Image img = Pixels();
  EXPECT_EQ(img.At(32, 32) & 0xFFFFFF, 0x0000FFu) << "inside the circle";
  EXPECT_EQ(img.At(32, 20) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(img.At(4, 4) & 0xFFFFFF, 0u) << "outside";
  EXPECT_EQ(img.At(32, 60) & 0xFFFFFF, 0u);
  PaintStencilZero();
  img = Pixels();
  // The centre was raised to 1 by the mask and must have come down again; the other two points lie
  // outside the circle. One that stayed red or black would have kept a count that spoils the next
  // mask.
  for (auto [x, y] : {std::pair{32, 32}, {4, 4}, {60, 32}})
    EXPECT_EQ(img.At(x, y) & 0xFFFFFF, 0x00FF00u) << x << "," << y << ": stencil back to 0";
}

TEST_F(ClipMaskTest, NestedMasksIntersect) {
  // On row 32 this circle spans x 10..38 and the other 26..54, so they share 26..38. Hence 32 is
  // in both, 14 in the left one alone and 50 in the right one alone.
  const int32_t left = Circle(64, 24, 32, 14);
  const int32_t right = Circle(64, 40, 32, 14);
  const int32_t red = MakeSprite(64, 64, 1, 0xFF0000FF);
  CSequence* q = Seq(10);
  Tracks(q, {Clip(Graphic(left), Clip(Graphic(right), Graphic(red)))});
  CLayerSequenceElement* e = Element(q);
  Evaluate(e, 0);
  LayerSequence_Draw(View64(), layer_, e);
  test_support::Image img = Pixels();
  EXPECT_EQ(img.At(32, 32) & 0xFFFFFF, 0x0000FFu) << "in both";
  EXPECT_EQ(img.At(14, 32) & 0xFFFFFF, 0u) << "left only";
  EXPECT_EQ(img.At(50, 32) & 0xFFFFFF, 0u) << "right only";
  PaintStencilZero();
  img = Pixels();
  for (auto [x, y] : {std::pair{32, 32}, {14, 32}, {50, 32}})
    EXPECT_EQ(img.At(x, y) & 0xFFFFFF, 0x00FF00u) << x << "," << y << ": stencil back to 0";
}

TEST_F(ClipMaskTest, TheScreenHasAStencilToo) {
  // Drawn straight into the screen texture (no application surface): the left half masks.
  Surface_ResetTarget();
  ASSERT_TRUE(Graphics_SetRenderTarget(0, Graphics_ScreenTexture(), nullptr));
  // No depth target was passed in the call above, yet one must be attached, because the stencil
  // that masks need lives there.
  ASSERT_NE(Graphics_TopRenderTarget().depth, nullptr);
  Graphics_ApplyViewport(0, 0, 8, 8);
  Graphics_SetOrtho2D(8, 8);
  Graphics_Clear(0xFF000000, 0, kClearColour | kClearStencil, 1.0f);
  CSequence* q = Seq(10);
  // The mask is 4 wide and the subject 8, so the subject shows for x 0..4: pixel 1 is red and
  // pixel 6 stays black.
  Tracks(q, {Clip(Graphic(MakeSprite(4, 8)), Graphic(MakeSprite(8, 8, 1, 0xFF0000FF)))});
  CLayerSequenceElement* e = Element(q);
  Evaluate(e, 0);
  LayerSequence_Draw(View64(), layer_, e);
  Graphics_FlushBatch();
  const test_support::Image img = Read(Graphics_ScreenTexture());
  EXPECT_EQ(img.At(1, 4) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(img.At(6, 4) & 0xFFFFFF, 0u);
  ASSERT_TRUE(Surface_SetTarget(0, target_, -1));  // for the fixture's reset
}

TEST_F(ClipMaskTest, AGameThatEmptiesTheStateStackGetsTheLine) {
  // An instance of the mask pops the GPU state stack from its Draw event.
  Object(0, {kDrawEventDraw}, [](CInstance*, int32_t) {
    // Runs while the mask is being drawn, so it takes a state that the clip drawing pushed for
    // itself and still expects to find.
    RenderStateManager::PopState(false);
  });
  Link();
  CSequence* q = Seq(10);
  CSequenceTrack* t = Track_Create(kTrackInstance);
  auto* data = Key<kKeyframeInstance>(t, 0);
  data->objectIndex = 0;
  CSequenceTrack* clip = Clip(t, Graphic(MakeSprite(8, 8)));
  Tracks(q, {clip});
  CLayerSequenceElement* e = Element(q);
  CInstance* i = Inst(layer_, 0);
  CSequenceTrack* first = clip->subTracks.head;
  // Clip hands its two parts straight to SetSubTracks, without the reversal that Tracks does, so
  // the mask part is found by its type and not by its position.
  CSequenceTrack* maskPart = first->type == kTrackClipMaskMask ? first : first->next;
  // Longer than the path of a top-level instance track: the clip and its mask part are steps of
  // the walk as well and must be in the key.
  InstOf(e)->trackInstances[SequenceEvalPath{{q, clip, maskPart, t, t->GetKeyframeStore()->keyframes[0], data}}] =
      SequenceTrackInstance{data, -1, i->id, 0};
  InstOf(e)->prepared = 1;
  Evaluate(e, 1);
  device_test::Output().clear();
  LayerSequence_Draw(View64(), layer_, e);
  EXPECT_NE(device_test::Output().find(
                "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n"),
            std::string::npos)
      << device_test::Output();
  // The extra pop has upset the pairing of pushes and pops, so the states are put back by hand
  // before the fixture's TearDown and the next test.
  RenderStateManager::ResetToDefaults();
}

}  // namespace
}  // namespace room_draw_test
