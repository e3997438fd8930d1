// The objects a playing sequence owns: instances of instance tracks (made, driven, overridden,
// released), sounds through the emitters of audio tracks (on the audio library's null device) and
// particle systems of particle tracks, over a room built in memory.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "core/log_console.h"
#include "core/timing.h"
#include "instance/collision_pass.h"
#include "instance/lifecycle_fixture.h"
#include "particle/particle.h"
#include "room/layer_pools.h"
#include "room/layers.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "sequence/playback.h"
#include "sequence/sequence_test_util.h"
#include "sequence/track.h"

namespace {

// A silent 16-bit mono WAVE of `frames` frames at 48 kHz.
std::vector<uint8_t> SilentWave(uint32_t frames) {
  std::vector<uint8_t> v;
  auto u32 = [&v](uint32_t x) {
    for (int b = 0; b < 4; ++b) v.push_back(uint8_t(x >> (8 * b)));
  };
  auto tag = [&v](const char* t) { v.insert(v.end(), t, t + 4); };
  tag("RIFF");
  u32(36 + frames * 2);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u32(1 | (1u << 16));  // PCM, one channel
  u32(48000);
  u32(96000);
  u32(2 | (16u << 16));  // block align 2, 16 bits
  tag("data");
  u32(frames * 2);
  v.resize(v.size() + frames * 2, 0);
  return v;
}

constexpr uint32_t kCreated = 0x10000, kDriven = 0x20000, kHeld = 0x800000;

class Owned : public LifecycleTest {
 protected:
  CLayer* layer = nullptr;
  seqtest::Capture console;

  void SetUp() override {
    LifecycleTest::SetUp();
    SequenceTrackMap_Reset();
    Room_Init(&room_);
    Layer_SetIdCounters(0, 0, 0);
    layer = Room_CreateLayer(&room_, 0, "L", kLayerKindRoom);
    LifecycleRoomHooks h{};
    h.addInstanceToLayer = &Room_AddInstanceToLayer;
    h.addInstanceOnLayer = [](CRoom* room, int32_t id, int32_t object, float x, float y) {
      return Room_AddInstanceOnLayer(Room_FindLayer(room, id), object, x, y);
    };
    h.layerExists = [](CRoom* room, int32_t id) { return Room_FindLayer(room, id) != nullptr; };
    Lifecycle_SetRoomHooks(h);
    Timing_SetFixedFrameRate(60);
    SequencePlayback_Install();
    Audio_SetDisabled(false);
    Audio_ResetForRelaunch();
    LogConsole_SetMirrorSink(&console);
    for (int32_t o = 0; o < 3; ++o) Object_Define(o, ("obj" + std::to_string(o)).c_str());
  }
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    if (Audio_State().state == 1) Audio_Quit();
    Audio_ResetForRelaunch();
    unsetenv("SDL_AUDIODRIVER");
    Room_Clear(&room_);
    Room_FreeParkedLayers();
    for (CSequenceInstance*& s : SequenceInstanceTable().slots)
      if (s) SequenceInstance_Unregister(s);
    SequenceInstanceTable() = SequenceInstanceTableState{};
    SequenceEvents_ClearUpdateLists();
    Sequences_Reset();
    Particle_DeleteAllTypesAndSystems();
    ParticleAssets_Free();
    RoomSeam_Reset();
    Timing_SetFixedFrameRate(0);
    Room_Current() = &room_;
    LifecycleTest::TearDown();
  }

  // The audio library on its clock-driven null device with one 2-second sound (index 0).
  void StartAudio() {
    wave_ = SilentWave(96000);
    entry_.resize(4 + wave_.size());
    const uint32_t n = uint32_t(wave_.size());
    std::memcpy(entry_.data(), &n, 4);
    std::memcpy(entry_.data() + 4, wave_.data(), wave_.size());
    const char* groups[] = {"audiogroup_default"};
    ASSERT_TRUE(Audio_GroupsLoad(groups, 1));
    AudioAssetDesc sound;
    sound.name = "snd";
    ASSERT_TRUE(Audio_SoundsLoad(&sound, 1));
    const uint8_t* data[] = {entry_.data()};
    ASSERT_TRUE(Audio_DataLoad(data, 1));
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    Audio_Init();
    ASSERT_EQ(Audio_State().state, 1u);
  }

  static CSequence* MakeSequence(float length, int32_t mode = 1) {
    CSequence* q = Sequence_Create();
    q->length = length;
    q->loopmode = mode;
    q->playbackSpeed = 1;
    q->playbackSpeedType = 1;
    return q;
  }
  static void SetTracks(CSequence* q, std::vector<CSequenceTrack*> list) {
    std::reverse(list.begin(), list.end());
    q->SetTracks(list);
  }
  template <int32_t Kind>
  static typename KeyframeDataOf<Kind>::type* Key(CSequenceTrack* t, float frame, float length) {
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<typename KeyframeDataOf<Kind>::type*>(KeyframeData_Create(Kind));
    d->channel = 0;
    map->Insert(0, d);
    EXPECT_TRUE(t->GetStore()->AddKeyframe(false, map, frame, length));
    return d;
  }
  static CSequenceTrack* InstanceTrack(std::vector<std::pair<float, int32_t>> keys, float length = 10) {
    CSequenceTrack* t = Track_Create(kTrackInstance);
    for (auto [frame, object] : keys) Key<kKeyframeInstance>(t, frame, length)->objectIndex = object;
    return t;
  }
  // A parameter track with one key at 0 holding a value per channel.
  static CSequenceTrack* Param(const char* name, std::vector<float> values, int32_t type = kTrackReal) {
    auto* t = static_cast<CSequenceParameterTrack*>(Track_Create(type));
    t->name = name;
    t->subType = Track_ParameterId(name);
    auto* map = new KeyframeChannelMap(1);
    for (size_t c = 0; c < values.size(); ++c) {
      auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(type == kTrackColour ? kKeyframeReal : type));
      d->channel = int32_t(c);
      d->value = values[c];
      map->Insert(int32_t(c), d);
    }
    EXPECT_TRUE(t->GetStore()->AddKeyframe(false, map, 0, 100));
    return t;
  }
  CLayerSequenceElement* Element(CSequence* q) {
    auto* e = LayerElement_AllocSequence();
    e->sequenceIndex = q->index;
    Room_AddElementToLayer(&room_, layer, e, true);
    return e;
  }
  static CSequenceInstance* Inst(const CLayerSequenceElement* e) { return SequenceInstance_Get(e->instanceIndex); }
  // Plays one update from a head.
  static void Step(CLayerSequenceElement* e, float from) {
    Inst(e)->headPosition = from;
    SequenceInstance_Update(e, false);
  }
  static std::vector<CInstance*> Driven(CSequenceInstance* s) {
    std::vector<CInstance*> out;
    for (const auto& [path, entry] : s->trackInstances)
      if (CInstance* i = Instance_Find(entry.instance)) out.push_back(i);
    return out;
  }
  std::vector<uint8_t> wave_, entry_;
};

// ---- preparation

TEST_F(Owned, TheFirstUpdateMakesOneObjectPerKeyPath) {
  StartAudio();
  CSequence* inner = MakeSequence(30);
  CSequenceTrack* innerAudio = Track_Create(kTrackAudio);
  Key<kKeyframeAudio>(innerAudio, 0, 10)->soundIndex = 0;
  SetTracks(inner, {InstanceTrack({{0, 1}}), innerAudio});
  CSequence* q = MakeSequence(60);
  CSequenceTrack* audio = Track_Create(kTrackAudio);
  Key<kKeyframeAudio>(audio, 0, 10)->soundIndex = 0;
  Key<kKeyframeAudio>(audio, 20, 10)->soundIndex = 0;
  CSequenceTrack* nested = Track_Create(kTrackSequence);
  Key<kKeyframeSequence>(nested, 0, 30)->sequence = inner->index;
  Key<kKeyframeSequence>(nested, 30, 30)->sequence = inner->index;
  CSequenceTrack* itself = Track_Create(kTrackSequence);
  Key<kKeyframeSequence>(itself, 0, 30)->sequence = q->index;  // on the path already: not entered
  SetTracks(q, {InstanceTrack({{0, 0}, {20, 2}}), audio, nested, itself});
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* s = Inst(e);
  Step(e, 0);

  // obj0, obj2, and obj1 in each of the two nested copies; two sound keys at the top, one per copy.
  ASSERT_EQ(s->trackInstances.size(), 4u);
  EXPECT_EQ(s->audioStates.size(), 4u);
  size_t longest = 0;
  for (const auto& [path, entry] : s->trackInstances) {
    longest = std::max(longest, path.items.size());
    CInstance* i = Instance_Find(entry.instance);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(entry.owned, 1);
    EXPECT_EQ(i->iflags & (kCreated | kDriven | kHeld), kCreated | kDriven | kHeld);
    EXPECT_EQ(i->SequenceInstance(), s);
    EXPECT_EQ(i->layer_id, layer->id) << "on the element's layer";
  }
  EXPECT_EQ(longest, 8u) << "[q, track, key, data, inner, track, key, data]";
  for (const auto& [path, a] : s->audioStates) EXPECT_TRUE(Audio_EmitterExists(a.emitter));
  const size_t made = room_.active.size();
  for (float h : {5.0f, 25.0f, 45.0f}) Step(e, h);
  EXPECT_EQ(room_.active.size(), made) << "only the first update prepares";

  // Disabled audio: the instances still come, no audio entry.
  Audio_Quit();
  Audio_ResetForRelaunch();
  Audio_SetDisabled(true);
  CLayerSequenceElement* quiet = Element(q);
  Step(quiet, 0);
  EXPECT_TRUE(Inst(quiet)->audioStates.empty());
  EXPECT_EQ(Inst(quiet)->trackInstances.size(), 4u);
  Audio_SetDisabled(false);
}

// ---- instance tracks

TEST_F(Owned, InstanceTracksDriveTheirInstance) {
  CSequence* q = MakeSequence(60, 0);
  CSequenceTrack* t = InstanceTrack({{0, 0}});
  t->SetSubTracks({Param("scale", {1, -1}), Param("rotation", {0}), Param("image_speed", {0.5f}),
                   Param("image_index", {3})});
  SetTracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  Step(e, 0);
  ASSERT_EQ(Driven(Inst(e)).size(), 1u);
  CInstance* i = Driven(Inst(e))[0];
  // Mirrored on y with rotation 0: the angle matches the node, so y takes the sign.
  EXPECT_EQ(i->image_xscale, 1.0f);
  EXPECT_EQ(i->image_yscale, -1.0f);
  EXPECT_EQ(i->image_angle, 0.0f);
  EXPECT_EQ(i->image_speed, 0.5f);
  EXPECT_EQ(i->image_index, 3.0f);
  EXPECT_TRUE(i->iflags & kInstVisible);
  EXPECT_FALSE(i->iflags & kInstPlainTransform);

  // No position track, element unchanged, layer at (0, 0): x and y are the instance's own.
  i->x = 55;
  i->y = 66;
  Step(e, 3);
  EXPECT_EQ(i->x, 55.0f);
  EXPECT_EQ(i->y, 66.0f);
  // The layer moved: the matrix places it.
  layer->xOffset = 7;
  Step(e, 3);
  EXPECT_EQ(i->x, 7.0f);
  EXPECT_EQ(i->y, 0.0f);
  layer->xOffset = 0;

  // Outside its key it is hidden and still held; a script's release does not stick.
  Step(e, 20);
  EXPECT_FALSE(i->iflags & kInstVisible);
  i->SetSequenceInstance(nullptr);
  i->iflags &= ~(kDriven | kHeld);
  Step(e, 30);
  EXPECT_EQ(i->SequenceInstance(), Inst(e));
  EXPECT_EQ(i->iflags & (kDriven | kHeld), kDriven | kHeld);
}

// The transform writes keep the bookkeeping of the instance's own setters: the plain flag follows
// the final fields, a changed transform puts it on the collision dirty list (an unchanged one does
// not), a not-a-number angle is reported and stored.
TEST_F(Owned, DrivenTransformsKeepTheSettersBookkeeping) {
  Object_Find(1)->flags |= kObjHasCollisionEvents;
  CSequence* q = MakeSequence(60, 0);
  CSequenceTrack* t = InstanceTrack({{0, 1}});
  t->SetSubTracks({Param("scale", {2, 1}), Param("rotation", {0})});
  SetTracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  Step(e, 0);
  CInstance* i = Driven(Inst(e))[0];
  EXPECT_EQ(i->image_xscale, 2.0f);
  EXPECT_FALSE(i->iflags & kInstPlainTransform);
  EXPECT_TRUE(CollisionDirtyList_Contains(i));
  auto settle = [i] {
    CollisionDirtyList_Flush();
    i->iflags &= ~kInstBBoxDirty;
  };
  settle();
  t->SetSubTracks({Param("scale", {1, 1}), Param("rotation", {0})});
  Step(e, 1);
  EXPECT_TRUE(i->iflags & kInstPlainTransform) << "back to the identity";
  EXPECT_TRUE(i->iflags & kInstBBoxDirty);
  EXPECT_TRUE(CollisionDirtyList_Contains(i));
  settle();
  Step(e, 2);
  EXPECT_FALSE(i->iflags & kInstBBoxDirty);
  EXPECT_FALSE(CollisionDirtyList_Contains(i));

  t->SetSubTracks({Param("rotation", {std::nanf("")})});
  Step(e, 3);
  EXPECT_TRUE(std::isnan(i->image_angle));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Attempting to set image angle to NaN");
  EXPECT_FALSE(i->iflags & kInstPlainTransform);
  EXPECT_TRUE(CollisionDirtyList_Contains(i));
}

// The sequence keeps the instance it found for an entry between frames: once the id names
// another instance, that one is driven.
TEST_F(Owned, AnIdThatNamesAnotherInstanceDrivesThatOne) {
  CSequence* q = MakeSequence(60, 1);
  CSequenceTrack* t = InstanceTrack({{0, 0}}, 60);
  t->SetSubTracks({Param("position", {5, 6})});
  SetTracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  Step(e, 0);
  Step(e, 1);
  CInstance* first = Driven(Inst(e))[0];
  const int32_t id = first->id;
  CInstance::RemoveFromIdMap(first);
  CInstance* other = CInstance::Create(id, 1, true, 0, 0);
  CInstance::AddToIdMap(other);
  first->x = first->y = 0;
  Step(e, 2);
  EXPECT_EQ(other->SequenceInstance(), Inst(e));
  EXPECT_EQ(other->x, 5.0f);
  EXPECT_EQ(other->y, 6.0f);
  EXPECT_TRUE(other->iflags & kInstVisible);
  EXPECT_EQ(first->x, 0.0f) << "the instance that lost the id is left alone";
  CInstance::RemoveFromIdMap(other);
  other->Free(false);
  CInstance::AddToIdMap(first);
}

// A node remembers its last decomposition; the first one it meets is computed too, even when the
// matrix is all zeros (scale 0), and a later change is decomposed again.
TEST_F(Owned, EveryMatrixIsDecomposedFromTheFirst) {
  CSequence* q = MakeSequence(60, 0);
  CSequenceTrack* t = InstanceTrack({{0, 0}});
  t->SetSubTracks({Param("scale", {0, 0})});
  SetTracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  Step(e, 0);
  CInstance* i = Driven(Inst(e))[0];
  EXPECT_EQ(i->image_xscale, 0.0f);
  EXPECT_EQ(i->image_yscale, 0.0f);
  t->SetSubTracks({Param("scale", {2, 0})});
  Step(e, 1);
  EXPECT_EQ(i->image_xscale, 2.0f);
  EXPECT_EQ(i->image_yscale, 0.0f);
}

// A track of one key shows its instance exactly where the store's own search finds the key:
// span edges, a stretched key (open to the end) and a key ending at the sequence end.
TEST_F(Owned, OneKeyTracksShowWhereTheSearchFindsTheKey) {
  struct Span {
    float frame, length;
    bool stretch;
  };
  const Span spans[] = {{0, 10, false}, {5, 10, false}, {10, 5, true}, {50, 10, false}, {0, 60, false}};
  const float heads[] = {0, 4, 5, 9, 10, 14, 15, 49, 50, 59, 60};
  for (const Span& sp : spans) {
    CSequence* q = MakeSequence(60, 0);
    CSequenceTrack* t = InstanceTrack({{sp.frame, 0}}, sp.length);
    t->GetStore()->keyframes[0]->stretch = sp.stretch;
    Keyframe_TimingChanged();
    SetTracks(q, {t});
    CLayerSequenceElement* e = Element(q);
    for (float h : heads) {
      SCOPED_TRACE(testing::Message() << "key " << sp.frame << "+" << sp.length << " head " << h);
      CSequenceInstance* s = Inst(e);
      s->finished = 0;
      s->headPosition = h;
      s->speedScale = 0;  // evaluated where it stands
      SequenceInstance_Update(e, false);
      ASSERT_EQ(s->headPosition, h);
      ASSERT_EQ(Driven(s).size(), 1u);
      const bool found = t->GetStore()->FindKeyframeIndex(h, q->length) == 0;
      EXPECT_EQ((Driven(s)[0]->iflags & kInstVisible) != 0, found);
    }
  }
}

TEST_F(Owned, TheRootMatrixPlacesTheElement) {
  CSequence* q = MakeSequence(60, 1);
  q->xorigin = 8;
  SetTracks(q, {InstanceTrack({{0, 0}})});
  CLayerSequenceElement* e = Element(q);
  e->x = 100;
  e->y = 50;
  e->xscale = 2;
  e->yscale = 1;
  e->angle = 90;
  e->changedMask = (uint64_t{1} << 8) | (uint64_t{1} << 15);
  layer->xOffset = 3;
  Step(e, 0);
  CInstance* i = Driven(Inst(e))[0];
  // T(-8, 0) · S(2, 1) · R(90) · T(103, 50): the sequence's (8, 0) lands on (103, 50), so its
  // (0, 0), 8 scaled steps back along the turned x axis, on (103, 66).
  EXPECT_NEAR(i->x, 103, 1e-4);
  EXPECT_NEAR(i->y, 66, 1e-4);
  EXPECT_NEAR(i->image_angle, 90, 1e-4);
  EXPECT_NEAR(i->image_xscale, 2, 1e-5);
  EXPECT_NEAR(i->image_yscale, 1, 1e-5);
}

TEST_F(Owned, PositionColourAndThePlainFlag) {
  CSequence* q = MakeSequence(60, 0);
  CSequenceTrack* t = InstanceTrack({{0, 0}});
  auto* pos = static_cast<CSequenceParameterTrack*>(Param("position", {0, 0}));
  pos->interpolation = 1;
  {
    auto* map = new KeyframeChannelMap(1);
    for (int c = 0; c < 2; ++c) {
      auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeReal));
      d->channel = c;
      d->value = c == 0 ? 100.0f : 0.0f;
      map->Insert(c, d);
    }
    pos->GetStore()->keyframes[0]->length = 1;
    Keyframe_TimingChanged();
    ASSERT_TRUE(pos->GetStore()->AddKeyframe(false, map, 10, 1));
  }
  t->SetSubTracks({pos});
  SetTracks(q, {t});
  CLayerSequenceElement* e = Element(q);
  Step(e, 4);
  CInstance* i = Driven(Inst(e))[0];
  EXPECT_NEAR(i->x, 50.0f, 1e-3) << "half way from (0, 0) to (100, 0)";

  // The element's colour and alpha tint it.
  EXPECT_EQ(i->image_blend, 0xFFFFFFu);
  e->blend = 0x0000FF;  // red
  e->alpha = 0.5f;
  Step(e, 4);
  EXPECT_EQ(i->image_blend, 0x0000FFu);
  EXPECT_EQ(i->image_alpha, 0.5f);
  EXPECT_FALSE(i->iflags & kInstPlainTransform);
  e->blend = 0xFFFFFF;
  e->alpha = 1;
  Step(e, 4);
  EXPECT_EQ(i->image_blend, 0x0000FFu) << "nothing asks for a colour: it stays";
}

// ---- overrides and lifetime

TEST_F(Owned, OverridesBeforeAndAfterTheFirstUpdate) {
  CSequence* q = MakeSequence(60);
  SetTracks(q, {InstanceTrack({{0, 0}, {20, 1}})});
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* s = Inst(e);
  // Not yet updated: obj0's key gets nothing, obj1's instance comes at once at depth 0.
  {
    SequenceEvalScope scope(q);
    SequenceInstance_PrepareTrackInstances(s, q->tracks.head, 0, -1, -1);
  }
  ASSERT_EQ(s->trackInstances.size(), 2u);
  ASSERT_EQ(Driven(s).size(), 1u);
  EXPECT_EQ(Driven(s)[0]->object_index, 1);
  EXPECT_EQ(Driven(s)[0]->depth, 0.0f);
  Step(e, 0);
  EXPECT_EQ(room_.active.size(), 1u) << "the first update makes nothing more";

  // An existing instance drives obj1's key and is never destroyed by the sequence.
  CInstance* given = Instance_CreateAtDepth(2, 0, nullptr, nullptr, 0, 0);
  CInstance* made = Driven(s)[0];
  {
    SequenceEvalScope scope(q);
    SequenceInstance_PrepareTrackInstances(s, q->tracks.head, 1, given->id, -1);
  }
  EXPECT_TRUE(made->iflags & kInstDeleted) << "the owned one goes at once";
  Step(e, 20);
  EXPECT_EQ(given->SequenceInstance(), s);
  EXPECT_TRUE(given->iflags & kInstVisible);

  // Released, the given one only lets go.
  SequenceInstance_ReleaseInstances(s);
  EXPECT_FALSE(given->iflags & kInstDeleted);
  EXPECT_EQ(given->SequenceInstance(), nullptr);

  // Another object for obj1's key: made only by a later preparation.
  {
    SequenceEvalScope scope(q);
    SequenceInstance_PrepareTrackInstances(s, q->tracks.head, 1, 2, -1);
  }
  EXPECT_TRUE(Driven(s).empty());
  {
    SequenceEvalScope scope(q);
    SequenceInstance_PrepareTrackInstances(s, q->tracks.head, -1, -1, -1);
  }
  std::vector<CInstance*> now = Driven(s);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0]->object_index, 2);

  // A replacement below the instance ids names an object, even past 10000: a clear error.
  {
    SequenceEvalScope scope(q);
    SequenceInstance_PrepareTrackInstances(s, q->tracks.head, -3, 50000, -1);
    SequenceInstance_PrepareTrackInstances(s, q->tracks.head, -1, -1, -1);
  }
  EXPECT_TRUE(now[0]->iflags & kInstDeleted);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Creating instance for non-existing object: 50000");
}

TEST_F(Owned, PauseFinishAndDestroy) {
  Recorded(0, EventType_Destroy, 0);
  Recorded(0, EventType_CleanUp, 0);
  Object_LinkParentsAndEvents();
  CSequence* q = MakeSequence(10, 0);
  SetTracks(q, {InstanceTrack({{0, 0}}, 20)});
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* s = Inst(e);
  Step(e, 0);
  CInstance* i = Driven(s)[0];

  // Pausing twice pauses once; the sounds are asked once (the library is not running).
  s->audioStates[SequenceEvalPath{{q}}] = SequenceAudioState{400001, 1, 0};
  console.text.clear();
  SequenceInstance_Pause(s);
  SequenceInstance_Pause(s);
  EXPECT_EQ(console.text,
            "Warning: Prevented call into an uninitialised rkal from Audio_SoundIsPaused\n"
            "Warning: Prevented call into an uninitialised rkal from Audio_SoundPause\n");
  EXPECT_EQ(i->SequenceInstance(), nullptr);
  EXPECT_EQ(i->iflags & (kDriven | kHeld), kHeld) << "control handed back, still held";
  SequenceInstance_Resume(s);
  console.text.clear();
  SequenceInstance_Resume(s);
  EXPECT_EQ(console.text, "") << "resuming a playing instance does nothing";
  s->audioStates.clear();

  // Finishing hands control back and keeps the instance.
  Step(e, 9.5f);
  EXPECT_EQ(s->finished, 1);
  EXPECT_EQ(i->SequenceInstance(), nullptr);
  EXPECT_FALSE(i->iflags & kDriven);
  EXPECT_FALSE(i->iflags & kInstDeleted);

  // Destroying the element's instance destroys what the sequence made, with its events.
  ran_.clear();
  Element_TeardownRuntime(&room_, e);
  EXPECT_TRUE(i->iflags & kInstDeleted);
  EXPECT_EQ(ran_, (std::vector<std::pair<int32_t, int32_t>>{{i->id, 1000}, {i->id, 12000}}));
}

// ---- audio tracks

TEST_F(Owned, AudioKeysStartStopAndRestartByDirection) {
  StartAudio();
  CSequence* q = MakeSequence(60);
  CSequenceTrack* audio = Track_Create(kTrackAudio);
  Key<kKeyframeAudio>(audio, 10, 30)->soundIndex = 0;
  SetTracks(q, {audio});
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* s = Inst(e);
  Step(e, 8);  // prepared, head 9: before the key
  ASSERT_EQ(s->audioStates.size(), 1u);
  SequenceAudioState& a = s->audioStates.begin()->second;
  EXPECT_EQ(a.soundInstance, -1);

  Step(e, 9);  // 9 -> 10
  const int32_t first = a.soundInstance;
  ASSERT_NE(first, -1);
  EXPECT_NEAR(Audio_SoundGetPlaybackPosition(first), 0.0, 0.05);
  EXPECT_EQ(s->activeTracks->soundIndex, first);
  EXPECT_EQ(s->activeTracks->emitterIndex, a.emitter);
  Step(e, 24);
  EXPECT_EQ(a.soundInstance, first) << "nothing restarts inside the key";

  // Turning back at 25: started again 14 frames from the key's end, at 60 frames a second.
  s->headDirection = -1;
  Step(e, 26);
  ASSERT_NE(a.soundInstance, -1);
  EXPECT_NE(a.soundInstance, first);
  EXPECT_EQ(a.playDirection, -1);
  EXPECT_NEAR(Audio_SoundGetPlaybackPosition(a.soundInstance), 14.0 / 60.0, 0.05);

  // Paused, then moved by a layer built-in: the forced update silences it.
  SequenceInstance_Pause(s);
  e->changedMask = uint64_t{1} << 14;
  SequenceInstance_Update(e, true);
  EXPECT_EQ(a.soundInstance, -1);
  const int32_t emitter = a.emitter;
  EXPECT_TRUE(Audio_EmitterExists(emitter));

  // An emitter freed elsewhere is skipped, never raised.
  SequenceInstance_Resume(s);
  Audio_EmitterFree(emitter);
  s->headDirection = 1;
  Step(e, 15);
  EXPECT_EQ(a.soundInstance, -1);
  EXPECT_TRUE(errors.empty()) << errors.front();

  // Collected: whatever audio is left stops, the map empties.
  a.emitter = Audio_EmitterCreate();
  s->ClearWeakRefs();
  EXPECT_TRUE(s->audioStates.empty());

  // The library stopped: each call is refused by name.
  s->audioStates[SequenceEvalPath{{q}}] = SequenceAudioState{400001, 1, 3};
  Audio_Quit();
  console.text.clear();
  SequenceInstance_StopSounds(s);
  EXPECT_EQ(console.text,
            "Warning: Prevented call into an uninitialised rkal from Audio_SoundStop\n"
            "Warning: Prevented call into an uninitialised rkal from Audio_EmitterGetBus\n");
  s->audioStates.clear();
}

// ---- particle tracks

class OwnedParticles : public Owned {
 protected:
  void SetUp() override {
    Owned::SetUp();
    ParticleType_SetDefaults(ParticleType_Create());
    for (int a = 0; a < 2; ++a) {
      auto* em = new CParticleEmitter{};
      em->exists = em->enabled = true;
      em->mode = 1;  // burst
      em->number = 3;
      em->delay_unit = 1;
      em->parttype = 0;
      ParticleEmitterAssets().push_back(em);
      auto* asset = new CParticleSystemAsset{};
      asset->index = a;
      asset->emitters = {a};
      ParticleSystemAssets().push_back(asset);
    }
  }
  static CSequenceTrack* ParticleTrack(std::vector<std::pair<float, int32_t>> keys, float length) {
    CSequenceTrack* t = Track_Create(kTrackParticle);
    for (auto [frame, asset] : keys) Key<kKeyframeParticle>(t, frame, length)->particleSystemIndex = asset;
    return t;
  }
  static int32_t Particles(int32_t system) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    int32_t n = 0;
    if (ps)
      for (CParticleEmitter* em : ps->emitters) n += em->particle_count;
    return n;
  }
};

TEST_F(OwnedParticles, ASystemPerKeyBurstingOncePerWrap) {
  CSequence* q = MakeSequence(20, 1);
  SetTracks(q, {ParticleTrack({{0, 0}, {5, 1}, {15, 7}}, 5)});
  CLayerSequenceElement* e = Element(q);
  CSequenceInstance* s = Inst(e);
  Step(e, 0);
  const int32_t first = s->activeTracks->particleSystemID;
  CParticleSystem* ps = ParticleSystem_Get(first);
  ASSERT_NE(ps, nullptr);
  EXPECT_FALSE(ps->automatic_update);
  EXPECT_FALSE(ps->automatic_draw);
  EXPECT_EQ(Particles(first), 3) << "the asset's burst at creation";
  Step(e, 1);
  EXPECT_EQ(Particles(first), 3) << "no burst without a wrap";

  // The next key follows directly: the first system goes, the second comes in the same update.
  Step(e, 4);
  const int32_t second = s->activeTracks->particleSystemID;
  ASSERT_NE(second, -1);
  EXPECT_EQ(ParticleSystem_Get(second)->asset, 1);
  if (second != first) {
    EXPECT_EQ(ParticleSystem_Get(first), nullptr);
  }

  // Key 15 names no asset: key 5's system goes and nothing is made.
  Step(e, 14);
  EXPECT_EQ(s->activeTracks->particleSystemID, -1);
  EXPECT_EQ(ParticleSystem_Get(second), nullptr);
  ASSERT_EQ(s->trackParticleSystems.size(), 1u);

  // Wrapping back into key 0 bursts once more into the new system.
  Step(e, 19.5f);
  const int32_t again = s->activeTracks->particleSystemID;
  ASSERT_NE(again, -1);
  EXPECT_EQ(Particles(again), 6) << "creation burst and the wrap's burst";

  // Destroying the sequence instance takes its systems.
  SequenceInstance_Destroy(s);
  EXPECT_EQ(ParticleSystem_Get(again), nullptr);
}

}  // namespace
