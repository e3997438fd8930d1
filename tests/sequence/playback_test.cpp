// Sequence instances, the playback driver, the track evaluation into nodes and the node
// properties, over a room built in memory.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "core/timing.h"
#include "instance/game_state.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "sequence/playback.h"
#include "sequence/sequence_test_util.h"
#include "sequence/track.h"
#include "ds/ds.h"
#include "sprite/sprite.h"
#include "value/method_object.h"
#include "vm/exceptions.h"
#include "vm/gc_managed.h"

namespace {

using seqtest::Real;

class Playback : public seqtest::SequenceTest {
 protected:
  CRoom room;
  CLayer* layer = nullptr;

  void SetUp() override {
    SequenceTest::SetUp();
    SequenceTrackMap_Reset();
    Room_Init(&room);
    Room_Current() = &room;
    Layer_SetIdCounters(0, 0, 0);
    layer = Room_CreateLayer(&room, 0, "L", kLayerKindRoom);
    Timing_SetFixedFrameRate(60);
    SequencePlayback_Install();
  }
  void TearDown() override {
    Room_Clear(&room);
    Room_FreeParkedLayers();
    RoomSeam_Forget(&room);
    Room_Current() = nullptr;
    for (CSequenceInstance*& s : SequenceInstanceTable().slots)
      if (s) SequenceInstance_Unregister(s);
    SequenceInstanceTable() = SequenceInstanceTableState{};
    SequenceEvents_ClearUpdateLists();
    SpriteEventList_Clear();
    Sequences_Reset();
    RoomSeam_Reset();
    Timing_SetFixedFrameRate(0);
    SequenceTest::TearDown();
  }

  static CSequence* MakeSequence(float length, int32_t mode = 1, float speed = 1, int32_t speedType = 1) {
    CSequence* q = Sequence_Create();
    q->length = length;
    q->loopmode = mode;
    q->playbackSpeed = speed;
    q->playbackSpeedType = speedType;
    return q;
  }
  // The list in the given order.
  static void SetTracks(CSequence* q, std::vector<CSequenceTrack*> list) {
    std::reverse(list.begin(), list.end());
    q->SetTracks(list);
  }
  static CSequenceParameterTrack* Param(const char* name, bool once = false, int32_t type = kTrackReal) {
    auto* t = static_cast<CSequenceParameterTrack*>(Track_Create(type));
    t->name = name;
    t->subType = Track_ParameterId(name);
    t->appliesOnce = once;
    return t;
  }
  // A key with one channel per value (channel i holds values[i]).
  static void RealKey(CSequenceTrack* t, float frame, std::vector<float> values, float length = 1) {
    auto* map = new KeyframeChannelMap(1);
    for (size_t c = 0; c < values.size(); ++c) {
      auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
      d->channel = int32_t(c);
      d->value = values[c];
      map->Insert(int32_t(c), d);
    }
    ASSERT_TRUE(t->GetStore()->AddKeyframe(false, map, frame, length));
  }
  template <int32_t Kind>
  static typename KeyframeDataOf<Kind>::type* Key(CSequenceKeyframeStore* store, float frame, float length = 1,
                                                   bool stretch = false) {
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<typename KeyframeDataOf<Kind>::type*>(KeyframeData_Create(Kind));
    d->channel = 0;
    map->Insert(0, d);
    EXPECT_TRUE(store->AddKeyframe(stretch, map, frame, length));
    return d;
  }
  CLayerSequenceElement* Element(CSequence* q) {
    auto* e = LayerElement_AllocSequence();
    e->sequenceIndex = q ? q->index : -1;
    Room_AddElementToLayer(&room, layer, e, true);
    return e;
  }
  static CSequenceInstance* Inst(const CLayerSequenceElement* e) { return SequenceInstance_Get(e->instanceIndex); }
  static std::vector<CSequenceEvalNode*> Nodes(CSequenceEvalNode* first) {
    std::vector<CSequenceEvalNode*> out;
    for (CSequenceEvalNode* n = first; n; n = n->next) out.push_back(n);
    return out;
  }
};

// ---- instances

TEST_F(Playback, InstanceDefaultsAndSetters) {
  CSequence* q = MakeSequence(60);
  CSequenceInstance* inst = SequenceInstance_Create();
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->objectKind, 9);
  EXPECT_EQ(GetReal(inst, "sequence"), -1);
  EXPECT_EQ(GetReal(inst, "headPosition"), 0);
  EXPECT_EQ(GetReal(inst, "headDirection"), 1);
  EXPECT_EQ(GetReal(inst, "speedScale"), 1);
  EXPECT_EQ(GetReal(inst, "volume"), 1);
  EXPECT_EQ(GetReal(inst, "paused"), 0);
  EXPECT_EQ(GetReal(inst, "finished"), 0);
  EXPECT_TRUE(GetObjects(inst, "activeTracks").empty());
  EXPECT_EQ(GetReal(inst, "elementID"), -1);
  EXPECT_EQ(GetReal(inst, "event_data"), -1);

  Set(inst, "headPosition", Real(1000));
  EXPECT_EQ(inst->headPosition, 1000) << "no sequence: no upper limit";
  Set(inst, "sequence", Real(q->index));
  EXPECT_NE(console.text.find("setting sequence ID 0!!!\n"), std::string::npos);
  EXPECT_EQ(inst->headPosition, 1000) << "the setter leaves the head alone";
  EXPECT_EQ(Get(inst, "sequence").obj, q);
  for (auto [in, out] : {std::pair{-5.0, 0.0}, {1000.0, 60.0}, {std::nan(""), 0.0}, {12.5, 12.5}}) {
    Set(inst, "headPosition", Real(in));
    EXPECT_EQ(inst->headPosition, out) << in;
    EXPECT_EQ(inst->lastHeadPosition, out) << in;
  }
  for (auto [in, out] : {std::pair{0.0, 1.0}, {-3.0, -1.0}, {0.0, -1.0}, {0.2, 1.0}, {std::nan(""), 1.0}}) {
    Set(inst, "headDirection", Real(in));
    EXPECT_EQ(inst->headDirection, out) << in;
  }
  Set(inst, "volume", Real(-1));
  EXPECT_EQ(inst->volume, 0);
  Set(inst, "speedScale", Real(-2));
  EXPECT_EQ(inst->speedScale, -2);

  console.text.clear();
  Set(inst, "sequence", Real(5));
  CSequenceTrack* track = Track_Create(kTrackGraphic);
  Set(inst, "sequence", seqtest::Obj(track));
  EXPECT_EQ(console.text,
            "sequence property - specified sequence does not exist\n"
            "sequence property - specified object is not a sequence\n");
  EXPECT_EQ(inst->sequence, q->index);
  Set(inst, "paused", Real(1));
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{"Unable to set property"}));
}

TEST_F(Playback, ActiveTracksIndexAndElementId) {
  CSequence* q = MakeSequence(10);
  SetTracks(q, {Track_Create(kTrackGraphic), Track_Create(kTrackGroup)});
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* inst = Inst(e);
  ASSERT_NE(inst, nullptr);
  SequenceInstance_Update(e, false);
  ASSERT_EQ(GetObjects(inst, "activeTracks").size(), 2u);
  GetReal(inst, "activeTracks", 3);
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{"trying to access index 3 from an array with 2 elements"}));
  EXPECT_EQ(Get(inst, "activeTracks", 1).obj, inst->activeTracks->next);
  inst->elementID = -1;
  EXPECT_EQ(GetReal(inst, "elementID"), e->id);
  EXPECT_EQ(inst->elementID, e->id);
  Room_Current() = nullptr;
  EXPECT_EQ(GetReal(inst, "elementID"), -1);
  Room_Current() = &room;
}

TEST_F(Playback, SequenceLayerFromARoomList) {
  MakeSequence(10);
  const int32_t list[] = {3, 0, 7, -1};
  const int32_t layersBefore = Room_Layers(&room)->layers.count;
  Room_CreateSequenceLayer(&room, list);
  ASSERT_EQ(Room_Layers(&room)->layers.count, layersBefore + 1);
  CLayer* made = Room_FindLayerByName(&room, "Sequence");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->kind, kLayerKindRoom);
  EXPECT_FALSE(made->dynamic);
  ASSERT_EQ(made->elements.count, 1);
  auto* e = static_cast<CLayerSequenceElement*>(made->elements.head);
  EXPECT_EQ(e->type, kElementSequence);
  EXPECT_EQ(e->sequenceIndex, 0);
  EXPECT_EQ(e->instanceIndex, -1);
  const int32_t none[] = {0};
  Room_CreateSequenceLayer(&room, none);
  Room_CreateSequenceLayer(nullptr, list);
  EXPECT_EQ(Room_Layers(&room)->layers.count, layersBefore + 1);
}

// ---- the playback mode

TEST_F(Playback, WrapHeadPositionByMode) {
  struct Case {
    int32_t mode;
    float length, head, direction;
    float head2, direction2;
    uint8_t finished, endReached;
  } cases[] = {
      {1, 60, 61.5f, 1, 1.5f, 1, 0, 1},     {1, 60, -0.5f, -1, 59.5f, -1, 0, 1},
      {1, 60, 60, 1, 0, 1, 0, 1},           {1, 60, 30, 1, 30, 1, 0, 0},
      {2, 60, 61.5f, 1, 58.5f, -1, 0, 1},   {2, 60, -2, -1, 2, 1, 0, 1},
      {2, 60, 125, 1, 5, 1, 0, 1},          {0, 60, 61, 1, 60, 1, 1, 1},
      {0, 60, -0.5f, -1, 0, -1, 1, 1},      {0, 60, 0, 1, 0, 1, 0, 0},
      {0, 60, 60, -1, 60, -1, 0, 0},        {2, 0, 3, 1, 3, 1, 0, 0},  // no ends to bounce between
      {2, -4, 3, -1, 3, -1, 0, 0},          {1, 0, 3, 1, 3, 1, 0, 1},
      {0, 0, 1, 1, 0, 1, 1, 1},             {1, 60, 1e30f, 1, 0, 1, 0, 1},
      {1, 60, INFINITY, 1, 0, 1, 0, 1},     {2, 60, -INFINITY, 1, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    CSequence* q = MakeSequence(c.length, c.mode);
    float h = c.head, d = c.direction;
    uint8_t finished = 7, end = 0;
    Sequence_WrapHeadPosition(q, &h, &d, &finished, &end);
    EXPECT_FLOAT_EQ(h, c.head2) << c.mode << " " << c.head;
    EXPECT_EQ(d, c.direction2) << c.mode << " " << c.head;
    EXPECT_EQ(finished, c.finished) << c.mode << " " << c.head;
    EXPECT_EQ(end, c.endReached) << c.mode << " " << c.head;
    EXPECT_TRUE(h >= 0 && (h < c.length || c.length <= 0 || (c.mode == 0 && h == c.length))) << h;
  }
  float h = NAN, d = 1;
  Sequence_WrapHeadPosition(MakeSequence(60, 1), &h, &d, nullptr, nullptr);
  EXPECT_TRUE(std::isnan(h));
}

TEST_F(Playback, UpdatesMoveTheHead) {
  struct Case {
    int32_t mode;
    float speed;
    int32_t speedType;
    float scale, start, direction;
    float after;
    uint8_t finished;
  } cases[] = {
      {1, 30, 0, 2, 0, 1, 1, 0},        // 30 per second at 60 fps, scale 2
      {1, 30, 1, 2, 0, 1, 0, 0},        // 60 per game frame on a 60-frame loop: back to 0
      {0, 1, 1, 1, 59.5f, 1, 60, 1},    // one-shot reaching its end
      {0, 1, 1, 1, 0.5f, -1, 0, 1},     // backwards to the start
      {1, 1, 1, 0, 5, 1, 5, 0},         // speedScale 0 stands still
      {1, 1, 1, -1, 5, 1, 4, 0},        // negative scale plays backwards
  };
  for (const Case& c : cases) {
    CSequence* q = MakeSequence(60, c.mode, c.speed, c.speedType);
    CLayerSequenceElement* e = Element(q);
    CSequenceInstance* inst = Inst(e);
    inst->speedScale = c.scale;
    inst->headPosition = c.start;
    inst->headDirection = c.direction;
    SequenceInstance_Update(e, false);
    EXPECT_FLOAT_EQ(inst->headPosition, c.after) << c.mode << " " << c.start;
    EXPECT_EQ(inst->finished, c.finished) << c.mode << " " << c.start;
    EXPECT_EQ(inst->lastHeadPosition, c.start);
    const float held = inst->headPosition;
    SequenceInstance_Update(e, false);
    if (c.finished) {
      EXPECT_EQ(inst->headPosition, held) << "a finished instance is skipped";
    }
  }
}

TEST_F(Playback, PausedChangedAndDrawingUpdates) {
  CSequence* q = MakeSequence(60, 1);
  CSequenceTrack* g = Track_Create(kTrackGroup);
  SetTracks(q, {g});
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* inst = Inst(e);
  inst->paused = 1;
  inst->headPosition = 7;
  SequenceInstance_Update(e, false);
  EXPECT_EQ(inst->prepared, 1);
  EXPECT_EQ(inst->headPosition, 7) << "prepared once without moving";
  ASSERT_NE(inst->activeTracks, nullptr);
  inst->activeTracks->evaluatedAt = -5;  // tells whether a later update ran
  SequenceInstance_Update(e, false);
  EXPECT_EQ(inst->activeTracks->evaluatedAt, -5);
  // Moved by a layer built-in: one update at the same head with the new root matrix.
  e->x = 100;
  e->changedMask = uint64_t{1} << 14;
  SequenceInstance_Update(e, false);
  EXPECT_EQ(inst->headPosition, 7);
  EXPECT_EQ(e->changedMask, 0u);
  EXPECT_EQ(inst->activeTracks->evaluatedAt, 7);
  // The drawing-time call without a change does nothing.
  inst->activeTracks->evaluatedAt = -5;
  inst->paused = 0;
  SequenceInstance_Update(e, true);
  EXPECT_EQ(inst->activeTracks->evaluatedAt, -5);
  EXPECT_EQ(inst->headPosition, 7);
  // With a change it evaluates without moving.
  e->changedMask = uint64_t{1} << 8;
  SequenceInstance_Update(e, true);
  EXPECT_EQ(inst->headPosition, 7);
  EXPECT_EQ(inst->activeTracks->evaluatedAt, 7);

  // Bad element data: no instance, a sequence that is gone.
  CLayerSequenceElement* lone = Element(nullptr);
  lone->instanceIndex = 99;
  SequenceInstance_Update(lone, false);
  SequenceInstance_Update(nullptr, false);
  CLayerSequenceElement* orphan = Element(nullptr);
  SequenceInstance_Update(orphan, false);
  EXPECT_EQ(Inst(orphan)->prepared, 1);
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
}

TEST_F(Playback, NodesFollowEnabledTracksByPosition) {
  CSequence* q = MakeSequence(20, 1);
  CSequenceTrack* a = Track_Create(kTrackGroup);
  CSequenceTrack* off = Track_Create(kTrackGroup);
  CSequenceTrack* b = Track_Create(kTrackGroup);
  CSequenceTrack* param = Param("position");
  off->SetEnabled(false);
  SetTracks(q, {a, param, off, b});
  CLayerSequenceElement* e = Element(q);
  SequenceInstance_Update(e, false);
  std::vector<CSequenceEvalNode*> nodes = Nodes(Inst(e)->activeTracks);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->track, a);
  EXPECT_EQ(nodes[1]->track, b);
  // Re-enabling takes the second node and adds a third: nodes are matched by position.
  off->SetEnabled(true);
  SequenceInstance_Update(e, false);
  nodes = Nodes(Inst(e)->activeTracks);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[1]->track, off);
  EXPECT_EQ(nodes[2]->track, b);
}

TEST_F(Playback, ParameterTracksAndInheritance) {
  CSequence* q = MakeSequence(20, 1, 1, 1);
  CSequenceTrack* group = Track_Create(kTrackGroup);
  CSequenceTrack* audio = Track_Create(kTrackAudio);
  CSequenceTrack* silent = Track_Create(kTrackAudio);
  CSequenceParameterTrack* groupGain = Param("gain");
  RealKey(groupGain, 0, {0.5f}, 20);
  CSequenceParameterTrack* audioGain = Param("gain");
  RealKey(audioGain, 0, {0.5f}, 20);
  audio->SetSubTracks({audioGain});
  group->SetSubTracks({groupGain, audio, silent});
  CSequenceTrack* mover = Track_Create(kTrackGroup);
  CSequenceParameterTrack* once = Param("position", true);
  RealKey(once, 0, {10, 20}, 20);
  CSequenceParameterTrack* gainA = Param("gain");
  RealKey(gainA, 0, {0.25f}, 20);
  CSequenceParameterTrack* gainB = Param("gain");
  RealKey(gainB, 0, {0.75f}, 20);
  mover->SetSubTracks({once, gainA, gainB});
  SetTracks(q, {group, mover});
  CLayerSequenceElement* e = Element(q);
  SequenceInstance_Update(e, false);
  CSequenceInstance* inst = Inst(e);
  std::vector<CSequenceEvalNode*> top = Nodes(inst->activeTracks);
  ASSERT_EQ(top.size(), 2u);
  std::vector<CSequenceEvalNode*> kids = Nodes(top[0]->firstChild);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_FLOAT_EQ(top[0]->gain, 0.5f);
  EXPECT_FLOAT_EQ(kids[0]->gain, 0.25f) << "own gain times the group's";
  EXPECT_FLOAT_EQ(kids[1]->gain, 0.5f) << "no gain track: the group's";
  EXPECT_EQ(kids[0]->parent, top[0]);

  CSequenceEvalNode* m = top[1];
  EXPECT_FLOAT_EQ(m->posx, 10);
  EXPECT_FLOAT_EQ(m->posy, 20);
  EXPECT_FLOAT_EQ(m->gain, 0.75f) << "the later of two gain tracks wins";
  m->posx = 99;
  SequenceInstance_Update(e, false);
  EXPECT_FLOAT_EQ(m->posx, 99) << "an apply-once position writes only at the first application";
  gainB->appliesOnce = 1;
  SequenceInstance_Update(e, false);
  EXPECT_FLOAT_EQ(m->gain, 0.25f) << "an apply-once later track loses to the earlier one";
}

// A sub-track's channels come through its link, a switched-off sub-track writes nothing, a chain
// that loops gives nothing, and a channel without points leaves its field while the others move.
TEST_F(Playback, SubTrackChannelsThroughLinksAndSwitches) {
  CSequence* q = MakeSequence(20, 1, 1, 1);
  CSequenceParameterTrack* target = Param("position");
  RealKey(target, 0, {7, 9}, 20);
  CSequenceParameterTrack* linked = Param("position");
  linked->SetAttribute(kAttributeLinked, target->trackId);
  CSequenceParameterTrack* off = Param("scale");
  RealKey(off, 0, {3, 3}, 20);
  off->SetEnabled(false);
  CSequenceTrack* a = Track_Create(kTrackGroup);
  a->SetSubTracks({linked, off});
  CSequenceParameterTrack* loopA = Param("position");
  CSequenceParameterTrack* loopB = Param("position");
  loopA->SetAttribute(kAttributeLinked, loopB->trackId);
  loopB->SetAttribute(kAttributeLinked, loopA->trackId);
  CSequenceParameterTrack* half = Param("scale");
  RealKey(half, 0, {2}, 20);  // channel 0 only
  CSequenceTrack* b = Track_Create(kTrackGroup);
  b->SetSubTracks({loopA, half});
  SetTracks(q, {a, b});
  CLayerSequenceElement* e = Element(q);
  for (int frame = 0; frame < 2; ++frame) {  // the second pass reads the channels as built
    SequenceInstance_Update(e, false);
    std::vector<CSequenceEvalNode*> nodes = Nodes(Inst(e)->activeTracks);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_FLOAT_EQ(nodes[0]->posx, 7);
    EXPECT_FLOAT_EQ(nodes[0]->posy, 9);
    EXPECT_FLOAT_EQ(nodes[0]->scalex, 1) << "a disabled sub-track";
    EXPECT_FALSE(nodes[0]->writtenMask & (uint64_t{1} << kParamScale));
    EXPECT_FLOAT_EQ(nodes[1]->posx, 0) << "a link chain that loops";
    EXPECT_FLOAT_EQ(nodes[1]->scalex, 2);
    EXPECT_FLOAT_EQ(nodes[1]->scaley, 1) << "no points for channel 1";
  }
}

TEST_F(Playback, GraphicNodesTakeTheSpriteOrigin) {
  auto sprite = std::make_unique<CSprite>();
  sprite->frameCount = 1;
  sprite->xorigin = 16;
  sprite->yorigin = 16;
  const size_t before = sprite_detail::Slots().size();
  sprite_detail::Slots().push_back(std::move(sprite));
  sprite_detail::SlotsChanged();
  const int32_t index = int32_t(before);
  CSequence* q = MakeSequence(20, 1);
  CSequenceTrack* g = Track_Create(kTrackGraphic);
  Key<kKeyframeGraphic>(g->GetStore(), 0, 20)->spriteIndex = index;
  SetTracks(q, {g});
  CLayerSequenceElement* e = Element(q);
  SequenceInstance_Update(e, false);
  CSequenceEvalNode* n = Inst(e)->activeTracks;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->spriteIndex, index);
  EXPECT_EQ(GetReal(n, "spriteIndex"), index);
  EXPECT_EQ(n->xorigin, 16);
  EXPECT_EQ(n->yorigin, 16);
  Inst(e)->paused = 1;
  e->changedMask = 1;
  SequenceInstance_Update(e, false);
  EXPECT_EQ(n->xorigin, 16) << "the head rests: the origin stays";
  // The origin is the pivot: the sprite's (16, 16) point sits at the node's position.
  EXPECT_NEAR(16 * n->matrix.m[0] + 16 * n->matrix.m[4] + n->matrix.m[12], 0, 1e-5);
  sprite_detail::Slots().resize(before);
  sprite_detail::SlotsChanged();
}

TEST_F(Playback, NestedSequencesAndTheirHeads) {
  CSequence* inner = MakeSequence(5, 1, 30, 0);
  SetTracks(inner, {Track_Create(kTrackGroup)});
  CSequence* outer = MakeSequence(40, 1, 30, 0);
  CSequenceTrack* st = Track_Create(kTrackSequence);
  Key<kKeyframeSequence>(st->GetStore(), 10, 20)->sequence = inner->index;
  SetTracks(outer, {st});
  CLayerSequenceElement* e = Element(outer);
  CSequenceInstance* inst = Inst(e);
  inst->paused = 1;
  struct Case {
    float head;
    int32_t nested;
    float nestedHead;
  } cases[] = {{17, inner->index, 2}, {9.7f, -1, 0}, {10.2f, inner->index, 0.2f}};
  for (const Case& c : cases) {
    inst->headPosition = c.head;
    e->changedMask = 1;
    SequenceInstance_Update(e, false);
    CSequenceEvalNode* n = inst->activeTracks;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sequenceID, c.nested) << c.head;
    EXPECT_EQ(GetReal(n, "sequenceID"), c.nested) << c.head;
    if (c.nested >= 0) {
      ASSERT_NE(n->firstChild, nullptr);
      EXPECT_NEAR(n->firstChild->evaluatedAt, c.nestedHead, 1e-4) << c.head;
    }
  }
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
}

TEST_F(Playback, SequencesNestingThemselvesStop) {
  CSequence* a = MakeSequence(10, 1);
  CSequence* b = MakeSequence(10, 1);
  CSequenceTrack* ta = Track_Create(kTrackSequence);
  Key<kKeyframeSequence>(ta->GetStore(), 0, 10)->sequence = b->index;
  CSequenceTrack* self = Track_Create(kTrackSequence);
  Key<kKeyframeSequence>(self->GetStore(), 0, 10)->sequence = a->index;
  SetTracks(a, {ta, self});
  CSequenceTrack* tb = Track_Create(kTrackSequence);
  Key<kKeyframeSequence>(tb->GetStore(), 0, 10)->sequence = a->index;
  SetTracks(b, {tb});
  CLayerSequenceElement* e = Element(a);
  Inst(e)->headPosition = 2;
  SequenceInstance_Update(e, false);
  std::vector<CSequenceEvalNode*> top = Nodes(Inst(e)->activeTracks);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0]->sequenceID, b->index);
  EXPECT_EQ(top[1]->sequenceID, -1) << "a does not enter itself";
  ASSERT_NE(top[0]->firstChild, nullptr);
  EXPECT_EQ(top[0]->firstChild->sequenceID, -1) << "b does not enter a again";
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
}

TEST_F(Playback, TextEffectSwitches) {
  CSequence* q = MakeSequence(10, 1);
  CSequenceTrack* text = Track_Create(kTrackText);
  Key<kKeyframeText>(text->GetStore(), 0, 10);
  CSequenceParameterTrack* glow = Param("texteffect_glowColour", false, kTrackColour);
  SetTracks(q, {text});
  text->SetSubTracks({glow});
  CLayerSequenceElement* e = Element(q);
  SequenceInstance_Update(e, false);
  CSequenceEvalNode* n = Inst(e)->activeTracks;
  ASSERT_NE(n, nullptr);
  n->textEffects->glowEnabled = 1;
  n->textEffects->effectsEnabled = 1;
  SequenceInstance_Update(e, false);
  EXPECT_EQ(n->textEffects->effectsEnabled, 0) << "a colour alone switches nothing on";
  EXPECT_EQ(n->textEffects->glowEnabled, 0);
  CSequenceParameterTrack* thick = Param("texteffect_thickness");
  RealKey(thick, 0, {2}, 10);
  text->SetSubTracks({glow, thick});
  SequenceInstance_Update(e, false);
  EXPECT_EQ(n->textEffects->effectsEnabled, 1);
  EXPECT_FLOAT_EQ(GetReal(n, "thickness"), 2);
}

// ---- node properties

TEST_F(Playback, NodeProperties) {
  auto* n = new CSequenceEvalNode;
  EXPECT_EQ(GetReal(n, "scalex"), 1);
  EXPECT_EQ(GetReal(n, "gain"), 1);
  EXPECT_EQ(GetReal(n, "falloffRef"), 100);
  EXPECT_EQ(GetReal(n, "falloffMax"), 10000);
  EXPECT_EQ(GetReal(n, "imagespeed"), 1);
  EXPECT_EQ(GetReals(n, "colormultiply"), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(GetReals(n, "coloradd"), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(GetReals(n, "matrix"), std::vector<double>(16, 0.0));
  EXPECT_EQ(GetReal(n, "track"), -1);
  EXPECT_EQ(GetReal(n, "parent"), -1);
  EXPECT_TRUE(GetObjects(n, "activeTracks").empty());
  EXPECT_EQ(GetReal(n, "spriteIndex"), -1);
  RValue id = Get(n, "instanceID");
  EXPECT_EQ(RValue_GetKind(&id), VALUE_REF);
  EXPECT_EQ(int32_t(id.v64), -4);

  Set(n, "colormultiply", Real(double(int64_t(0x80FF0000) - 0x100000000)));
  const std::vector<double> c = GetReals(n, "colormultiply");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(float(c[0]), 128.0f / 255.0f);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[2], 0);
  EXPECT_EQ(c[3], 0);
  EXPECT_TRUE(n->writtenMask & (uint64_t{1} << 10));

  GetReal(n, "matrix", 16);
  Set(n, "matrix", Real(1), 16);
  Set(n, "colormultiply", seqtest::Array({Real(1), Real(1), Real(1)}));
  Set(n, "colormultiply", Real(1), 4);
  GetReal(n, "colormultiply", 4);
  Set(n, "posx", Real(1), 0);
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{
                              "trying to access index 16 from an array with 16 elements",
                              "Trying to access index 16 from an array with 16 elements",
                              "Invalid array passed to colorMultiply property",
                              "Trying to access index 4 from an array with 4 elements",
                              "trying to access index 4 from an array with 4 elements",
                              "trying to index a property which is not an array",
                          }));
  n->writtenMask = 0;
  Set(n, "matrix", Real(2), 15);
  EXPECT_EQ(n->matrix.m[15], 2);
  EXPECT_EQ(n->writtenMask, (uint64_t{1} << 8) | (uint64_t{1} << 14) | (uint64_t{1} << 15));
  EXPECT_EQ(GetReal(n, "posx"), 0);
  Set(n, "posx", Real(5));
  EXPECT_EQ(n->matrix.m[12], 5);
  Set(n, "frameSizeX", Real(10));
  EXPECT_EQ(GetReal(n, "frameSizeX"), -1) << "not a text node: ignored";
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(Playback, TextNodeColours) {
  CSequence* q = MakeSequence(10, 1);
  CSequenceTrack* text = Track_Create(kTrackText);
  SetTracks(q, {text});
  CLayerSequenceElement* e = Element(q);
  SequenceInstance_Update(e, false);
  CSequenceEvalNode* n = Inst(e)->activeTracks;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(GetReals(n, "coreColour"), (std::vector<double>{1, 1, 1, 1}));
  Set(n, "coreColour", Real(double(int64_t(0xFF00FF00) - 0x100000000)));
  EXPECT_EQ(GetReals(n, "coreColor"), (std::vector<double>{1, 0, 1, 0}));
  Set(n, "paragraphSpacing", Real(4));
  EXPECT_EQ(GetReal(n, "paragraphSpacing"), 4);
  EXPECT_EQ(n->writtenMask, (uint64_t{1} << 25) | (uint64_t{1} << 23));
}

TEST_F(Playback, PathKeysCompareWholePaths) {
  const void* a = reinterpret_cast<const void*>(uintptr_t(0x80));
  const void* b = reinterpret_cast<const void*>(uintptr_t(0x100000080ull));  // same low 32 bits
  EXPECT_EQ(SequenceEvalPath_Hash(&a, 1), 1u) << "(p << 24 | p >> 7), 31 bits";
  EXPECT_EQ(SequenceEvalPath_Hash(&a, 1), SequenceEvalPath_Hash(&b, 1));
  SequencePathMap<SequenceAudioState> map;
  map[SequenceEvalPath{{a}}].emitter = 1;
  map[SequenceEvalPath{{b}}].emitter = 2;
  EXPECT_EQ(map.size(), 2u) << "equal hashes, different paths: two entries";
  EXPECT_EQ(map[SequenceEvalPath{{a}}].emitter, 1);

  // The stack copies into paths; the scope pops on every way out.
  {
    SequenceEvalScope s1(a), s2(b);
    EXPECT_EQ(SequenceEvalStack_Copy().items, (std::vector<const void*>{a, b}));
  }
  try {
    SequenceEvalScope s(a);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
  SequenceEvalStack_Pop();
  EXPECT_EQ(SequenceEvalStack_Count(), 0) << "popping an empty stack leaves it empty";
}

TEST_F(Playback, ACollectedInstanceClearsItsWeakReferences) {
  CSequenceInstance* inst = SequenceInstance_Create();
  CWeakRefObject* ref = vm::WeakRef_Create(inst);
  GC_AddKeepAlive(ref);
  EXPECT_EQ(ref->target, inst);
  SequenceInstance_Destroy(inst);
  GC_CollectAll();
  EXPECT_EQ(ref->target, nullptr);
  GC_RemoveKeepAlive(ref);
}

TEST_F(Playback, HostileHeadsAndLengths) {
  // Length 0 in every mode, not-a-number and huge heads, zero and negative scales, keys on every
  // store: each plays without a crash and leaves the stack empty.
  for (int32_t mode : {0, 1, 2}) {
    for (float length : {0.0f, 60.0f}) {
      CSequence* q = MakeSequence(length, mode, 1, 1);
      for (float k : {0.0f, 1.0f, 30.0f}) {
        Key<kKeyframeMessageEvent>(q->messageEventKeyframes, k)->events = {"x"};
        Key<kKeyframeMoment>(q->momentKeyframes, k);
      }
      SetTracks(q, {Track_Create(kTrackGraphic), Track_Create(kTrackText), Track_Create(kTrackSequence)});
      for (float head : {0.0f, NAN, 1e30f, -1e30f, INFINITY}) {
        for (float scale : {0.0f, -3.0f, 1.0f}) {
          CLayerSequenceElement* e = Element(q);
          Inst(e)->headPosition = head;
          Inst(e)->speedScale = scale;
        }
      }
    }
  }
  for (int i = 0; i < 3; ++i) Sequence_UpdateAll();
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
  EXPECT_TRUE(TakeErrors().empty());
}

// ---- events

struct Calls {
  std::vector<std::string> log;
  std::vector<CScriptObject*> selves;
};
Calls& Seen() {
  static Calls c;
  return c;
}

// A native method that records its self.
CMethodObject* Logger() {
  return JS_NewFunctionObject(
      [](RValue&, void* self, void*, int32_t, RValue*) { Seen().selves.push_back(static_cast<CScriptObject*>(self)); },
      0);
}

TEST_F(Playback, EventMethodsRunOnPlayingInstances) {
  Seen() = Calls{};
  CSequence* q = MakeSequence(10, 1);
  RValue* step = q->FindVarByName("event_step");
  ASSERT_NE(step, nullptr);
  CMethodObject* m = Logger();
  RValue_Free(step);
  step->obj = m;
  step->flags = 0;
  step->kind = VALUE_OBJECT;
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* inst = Inst(e);
  SequenceInstances_DispatchEvent(3, 0);
  ASSERT_EQ(Seen().selves.size(), 1u);
  EXPECT_EQ(Seen().selves[0], inst);
  inst->paused = 1;
  SequenceInstances_DispatchEvent(3, 0);
  SequenceInstances_DispatchEvent(3, 9);  // no method name
  EXPECT_EQ(Seen().selves.size(), 1u) << "paused: skipped";
  SequenceInstance_CallEvent(inst, 2);
  EXPECT_EQ(Seen().selves.size(), 1u) << "type 2 names no method";
  SequenceInstance_CallEvent(inst, 3);
  EXPECT_EQ(Seen().selves.size(), 2u) << "the direct call runs on a paused instance";
  inst->paused = 0;
  inst->finished = 1;
  SequenceInstances_DispatchEvent(3, 0);
  EXPECT_EQ(Seen().selves.size(), 2u) << "finished: skipped";
}

TEST_F(Playback, CrossedKeysComeInTheOrderMet) {
  struct Case {
    int32_t mode;
    float from, to, direction;
    std::vector<float> keys;
    std::vector<float> expected;
  } cases[] = {
      {1, 58, 2, 1, {0, 30, 59}, {59, 0}},   // the loop wraps
      {0, 25, 5, -1, {10, 20}, {20, 10}},    // one-shot backwards
  };
  for (const Case& c : cases) {
    CSequence* q = MakeSequence(60, c.mode, 1, 1);
    for (float k : c.keys) Key<kKeyframeMessageEvent>(q->messageEventKeyframes, k)->events = {"a"};
    CLayerSequenceElement* e = Element(q);
    CSequenceInstance* inst = Inst(e);
    inst->headDirection = c.direction;
    inst->headPosition = c.from;
    // One update moving the head from `from` to `to`.
    inst->speedScale = c.mode == 1 ? 4 : 20;
    SequenceEvents_ClearUpdateLists();
    SequenceInstance_Update(e, false);
    EXPECT_FLOAT_EQ(inst->headPosition, c.to);
    std::vector<float> got;
    for (int32_t i = 0; i < SequenceEventList_Count(); ++i) got.push_back(SequenceEventList_At(i).key->frame);
    EXPECT_EQ(got, c.expected) << c.mode;
    for (int32_t i = 0; i < SequenceEventList_Count(); ++i) EXPECT_EQ(SequenceEventList_At(i).id, e->id);
  }
}

TEST_F(Playback, BroadcastMapsLiveForOneMessage) {
  Seen() = Calls{};
  CSequence* q = MakeSequence(10, 1, 1, 1);
  Key<kKeyframeMessageEvent>(q->messageEventKeyframes, 1)->events = {"a", "b", "c"};
  RValue* handler = q->FindVarByName("event_broadcast_message");
  ASSERT_NE(handler, nullptr);
  CMethodObject* m = JS_NewFunctionObject(
      [](RValue&, void*, void*, int32_t, RValue*) {
        const int32_t id = Game_State().eventData;
        CDS_Map* map = DS_MapPool().Get(id);
        if (!map) {
          Seen().log.push_back("no map");
          return;
        }
        std::string line;
        for (const char* key : {"event_type", "element_id", "message"}) {
          RValue k;
          RValue_SetUndefined(&k);
          SetValueString(&k, key);
          DsMapPair* p = map->Find(&k);
          RValue_Free(&k);
          if (!p) line += "?;";
          else if (RValue_GetKind(&p->value) == VALUE_STRING) line += std::string(p->value.str->text) + ";";
          else line += std::to_string(int(p->value.val)) + ";";
        }
        Seen().log.push_back(line);
        Seen().selves.push_back(reinterpret_cast<CScriptObject*>(intptr_t(id)));
      },
      0);
  RValue_Free(handler);
  handler->obj = m;
  handler->flags = 0;
  handler->kind = VALUE_OBJECT;
  CLayerSequenceElement* e = Element(q);
  Inst(e)->headPosition = 0.5f;
  Sequence_UpdateAll();
  const std::string id = std::to_string(e->id);
  EXPECT_EQ(Seen().log, (std::vector<std::string>{"sequence event;" + id + ";a;", "sequence event;" + id + ";b;",
                                                  "sequence event;" + id + ";c;"}));
  EXPECT_EQ(Game_State().eventData, -1);
  for (CScriptObject* p : Seen().selves) EXPECT_EQ(DS_MapPool().Get(int32_t(intptr_t(p))), nullptr) << "map gone";
}

TEST_F(Playback, AThrowingMomentLeavesTheStackEmpty) {
  CSequence* q = MakeSequence(10, 1, 1, 1);
  CSequenceMomentKeyframeData* d = Key<kKeyframeMoment>(q->momentKeyframes, 1);
  CMethodObject* m = JS_NewFunctionObject(
      [](RValue&, void*, void*, int32_t, RValue*) {
        RValue v;
        RValue_SetReal(&v, 1);
        throw vm::RKLCLException(&v);
      },
      0);
  RValue* slot = d->FindVarByName("event");
  ASSERT_NE(slot, nullptr);
  RValue_Free(slot);
  slot->obj = m;
  slot->flags = 0;
  slot->kind = VALUE_OBJECT;
  CLayerSequenceElement* e = Element(q);
  Inst(e)->headPosition = 0.5f;
  struct Exit {
    int code;
  };
  vm::Exception_SetExitFunction([](int code) { throw Exit{code}; });
  EXPECT_THROW(Sequence_UpdateAll(), Exit);
  vm::Exception_SetExitFunction(nullptr);
  EXPECT_EQ(SequenceEvalStack_Count(), 0);
}

}  // namespace
