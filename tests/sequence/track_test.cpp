// Tracks, parameter-track channels and sequences: names and parameter ids, attributes and links,
// sub-track and track lists (order, relinking, refusals), sprite frames, audio-effect placement on
// a bus, the channel cache (baking, reading, rebuild only after a change, integration) and the
// sequence's defaults, settings and table.
#include <cmath>

#include "audio/frontend/audio_frontend.h"
#include "sequence/sequence.h"
#include "sequence/track.h"
#include "sequence_test_util.h"

namespace seqtest {
namespace {

// Adds the track map, the sequence table and the audio state to what the base fixture resets. The
// order matters in TearDown: sequences are dropped first, because the base class then collects and
// expects no live object.
class Tracks : public SequenceTest {
 protected:
  void SetUp() override {
    SequenceTest::SetUp();
    SequenceTrackMap_Reset();
    Audio_State() = AudioFrontendState{};
  }
  void TearDown() override {
    Sequences_Reset();
    Audio_State() = AudioFrontendState{};
    SequenceTest::TearDown();
  }

  // A key of a parameter track's kind with one channel of data.
  static void AddRealKey(CSequenceTrack* t, float frame, float value, float length = 1, bool stretch = false,
                         int32_t channel = 0) {
    // The data is created from the store's own dataType and cast without a check, so the helper
    // suits only tracks whose keys carry real data. The channel number goes both into the data and
    // in as the map's key. A failed ASSERT_TRUE here leaves this helper, not the test that called
    // it.
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(t->GetStore()->dataType));
    d->channel = channel;
    d->value = value;
    map->Insert(channel, d);
    ASSERT_TRUE(t->GetStore()->AddKeyframe(stretch, map, frame, length));
  }
  static CSequenceParameterTrack* RealTrack() { return static_cast<CSequenceParameterTrack*>(Track_Create(kTrackReal)); }
};

TEST_F(Tracks, NamesSelectParameterIds) {
  // Matching is exact in case: "image_angle" gives 8 but "Image_angle" gives 0, the id of a name
  // that selects no parameter. The loop reuses one track, so a name without an id must also clear
  // the id left by the name before it, and the name itself is stored either way.
  const std::pair<const char*, int32_t> cases[] = {{"image_angle", 8},
                                                   {"Image_angle", 0},
                                                   {"audioEffect_reverb1", 44},
                                                   {"", 0},
                                                   {"textEffect_shadowColour", 33},
                                                   {"texteffect_shadowColour", 0},
                                                   {"frame_size", 20}};
  CSequenceTrack* t = Track_Create(kTrackReal);
  for (const auto& [name, id] : cases) {
    Set(t, "name", Str(name));
    EXPECT_EQ(GetReal(t, "subType"), id) << name;
    EXPECT_EQ(GetString(t, "name"), name);
  }
  EXPECT_EQ(Track_TypeOfKindName("AudioEffectTrack"), kTrackAudioEffect);
  // Kind names carry the "Track" ending, so the bare "Real" finds no type and gives 0.
  EXPECT_EQ(Track_TypeOfKindName("Real"), 0);
}

TEST_F(Tracks, TypesClassesAndStores) {
  const int32_t all[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17, 18, 19};
  // Starting at -1 lets the first track have id 0. After that each id has to be larger than the
  // one before, while gaps are allowed.
  int32_t lastId = -1;
  for (int32_t type : all) {
    CSequenceTrack* t = Track_Create(type);
    ASSERT_NE(t, nullptr) << type;
    EXPECT_EQ(t->type, type);
    EXPECT_GT(t->trackId, lastId) << "ids in construction order";
    lastId = t->trackId;
    EXPECT_EQ(Track_Find(t->trackId), t);
    // Types 8 to 11 have no keyframe store of their own. For the others the store's data type
    // equals the track type, which is what lets AddRealKey create data from the store alone.
    const bool storeless = type >= 8 && type <= 11;
    EXPECT_EQ(t->GetStore() == nullptr, storeless) << type;
    if (!storeless) {
      EXPECT_EQ(t->GetStore()->dataType, type);
    }
  }
  EXPECT_EQ(Track_Create(12), nullptr);
  EXPECT_STREQ(Track_Create(kTrackColour)->className, "SequenceColourTrack");
  EXPECT_STREQ(Track_Create(kTrackClipMask)->className, "SequenceClipMaskTrack");
  EXPECT_STREQ(Track_Create(kTrackGroup)->className, "SequenceTrack");
}

TEST_F(Tracks, GroupKeyframesAndLinks) {
  CSequenceTrack* group = Track_Create(kTrackGroup);
  // With no store behind it, a group reads its keyframes as -1 rather than as an empty array, and
  // writing even an empty array raises an error.
  EXPECT_EQ(GetReal(group, "keyframes"), -1);
  Set(group, "keyframes", Array({}));
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Track data is corrupted"});

  CSequenceTrack* target = Track_Create(kTrackReal);
  AddRealKey(target, 0, 1);
  CSequenceTrack* linker = Track_Create(kTrackReal);
  // The link is stored as the target's track id, not as a pointer. The linker has no keys of its
  // own, so the one key it lists below must come from the target's store.
  linker->SetAttribute(kAttributeLinked, target->trackId);
  EXPECT_EQ(GetReal(linker, "linked"), 1);
  EXPECT_EQ(GetObjects(linker, "keyframes"), std::vector<CScriptObject*>{target->GetStore()->keyframes[0]});
  RValue l = Get(linker, "linkedTrack");
  EXPECT_EQ(l.obj, target);

  CSequenceTrack* lost = Track_Create(kTrackReal);
  // No track has id 9999. Such a link reads as not linked, and the track falls back to its own
  // store, unlike the closed chain below, which yields no store at all.
  lost->SetAttribute(kAttributeLinked, 9999);
  EXPECT_EQ(GetReal(lost, "linked"), 0);
  EXPECT_EQ(GetReal(lost, "linkedTrack"), -1);
  EXPECT_EQ(lost->GetKeyframeStore(), lost->GetStore());

  // A chain back to its start has no store, and ends.
  CSequenceTrack* a = Track_Create(kTrackReal);
  CSequenceTrack* b = Track_Create(kTrackReal);
  CSequenceTrack* c = Track_Create(kTrackReal);
  // The links run a to b to c and back to a. Following them has to stop, and both the store lookup
  // and the evaluation then report that there is nothing to read.
  a->SetAttribute(kAttributeLinked, b->trackId);
  b->SetAttribute(kAttributeLinked, c->trackId);
  c->SetAttribute(kAttributeLinked, a->trackId);
  EXPECT_EQ(a->GetKeyframeStore(), nullptr);
  EXPECT_EQ(GetReal(a, "keyframes"), -1);
  float v = 0;
  EXPECT_FALSE(Track_EvaluateLinked(a, 0, &v, 0, 10));
  CSequenceTrack* self = Track_Create(kTrackReal);
  // The shortest loop is a track linked to itself, and it ends the same way.
  self->SetAttribute(kAttributeLinked, self->trackId);
  EXPECT_EQ(self->GetKeyframeStore(), nullptr);
}

TEST_F(Tracks, VisibleEnabledAndInterpolation) {
  CSequenceTrack* t = Track_Create(kTrackColour);
  EXPECT_EQ(GetReal(t, "visible"), 1);
  Set(t, "visible", seqtest::Real(0));
  EXPECT_EQ(GetReal(t, "visible"), 0);
  // Hiding a hidden track again must not add a second attribute. Only the departure from the
  // default is kept: one entry while visible is 0, none once it is back to 1.
  Set(t, "visible", seqtest::Real(0));
  EXPECT_EQ(t->attributes->count(), 1);
  Set(t, "visible", seqtest::Real(1));
  EXPECT_EQ(t->attributes->count(), 0);
  Set(t, "enabled", seqtest::Real(0));
  EXPECT_FALSE(t->IsEnabled());

  Set(t, "interpolation", seqtest::Real(1));
  // Each bad value is refused with a console line and the earlier 1 stays. NaN is worth its own
  // case because it compares false with both ends of the range.
  for (double bad : {2.0, -1.0, std::nan("")}) Set(t, "interpolation", seqtest::Real(bad));
  EXPECT_EQ(GetReal(t, "interpolation"), 1);
  EXPECT_NE(console.text.find("Trying to set interpolation property of track to out-of-bounds value 2.000000"),
            std::string::npos);
  EXPECT_NE(console.text.find("out-of-bounds value -1.000000"), std::string::npos);
  EXPECT_NE(console.text.find("out-of-bounds value nan"), std::string::npos);
  // The type can be read but not set, and the attempt raises a runtime error instead of a console
  // line.
  Set(t, "type", seqtest::Real(3));
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Unable to set property"});
}

TEST_F(Tracks, SubTrackListsStayInOrderAndAcyclic) {
  CSequenceTrack* p = Track_Create(kTrackGroup);
  CSequenceTrack* a = Track_Create(kTrackReal);
  CSequenceTrack* b = Track_Create(kTrackReal);
  CSequenceTrack* c = Track_Create(kTrackReal);
  Set(p, "tracks", Objects({a, b, c}));
  EXPECT_EQ(GetObjects(p, "tracks"), (std::vector<CScriptObject*>{a, b, c}));
  EXPECT_EQ(a->parent, p);
  EXPECT_EQ(Get(p, "tracks", 2).obj, c);

  // Moving b under another track takes it out of p's list.
  CSequenceTrack* q = Track_Create(kTrackGroup);
  // b sits between a and c in p's list, so taking it out has to join its two neighbours and leave
  // the tail at c.
  Set(q, "tracks", Objects({b}));
  EXPECT_EQ(GetObjects(p, "tracks"), (std::vector<CScriptObject*>{a, c}));
  EXPECT_EQ(p->subTracks.tail, c);

  // Refused: a number, a track twice, the holder itself, an ancestor.
  Set(p, "tracks", Array({Obj(a), Obj(c), seqtest::Real(4)}));
  Set(p, "tracks", Objects({a, a}));
  Set(p, "tracks", Objects({p}));
  Set(a, "tracks", Objects({p}));
  // The message names the first entry that is refused: 2 for the number after two good tracks, 1
  // for the second a, and 0 for the holder itself and for p offered to its own child.
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{"Entry 2 in array passed to tracks property is not a track",
                                                    "Entry 1 in array passed to tracks property is not a track",
                                                    "Entry 0 in array passed to tracks property is not a track",
                                                    "Entry 0 in array passed to tracks property is not a track"}));
  // The whole array is checked before the list changes. The first refused call began with valid
  // tracks, and still a and c remain as they were.
  EXPECT_EQ(GetObjects(p, "tracks"), (std::vector<CScriptObject*>{a, c}));
  Set(p, "tracks", Objects({a}), 0);
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Can't currently set an individual element of the tracks property"});

  // Clip masks: a new mask takes the old one's place.
  CSequenceTrack* clip = Track_Create(kTrackClipMask);
  CSequenceTrack* m1 = Track_Create(kTrackClipMaskMask);
  CSequenceTrack* m2 = Track_Create(kTrackClipMaskMask);
  CSequenceTrack* subject = Track_Create(kTrackClipMaskSubject);
  // The subject is set before the mask, yet the list below has the mask in front, so the order
  // does not depend on which was set first.
  Set(clip, "subject", Obj(subject));
  Set(clip, "mask", Obj(m1));
  Set(clip, "mask", Obj(m2));
  EXPECT_EQ(GetObjects(clip, "tracks"), (std::vector<CScriptObject*>{m2, subject}));
  EXPECT_EQ(m1->next, nullptr);
  EXPECT_EQ(m1->prev, nullptr);
  // A subject track is no valid mask even though it already belongs to this clip track.
  Set(clip, "mask", Obj(subject));
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Attempting to set mask track to an invalid value"});
  EXPECT_EQ(GetReal(Track_Create(kTrackClipMask), "mask"), -1);
}

TEST_F(Tracks, SpriteFramesBetweenKeys) {
  CSequenceTrack* t = Track_Create(kTrackSpriteFrames);
  for (auto [frame, image] : {std::pair{0.0f, 2}, std::pair{10.0f, 6}}) {
    auto* map = new KeyframeChannelMap(1);
    auto* d = static_cast<CSequenceSpriteFramesKeyframeData*>(KeyframeData_Create(kKeyframeSpriteFrames));
    d->channel = 0;
    d->imageIndex = image;
    map->Insert(0, d);
    // Only the first key gets the stretch flag. Its length is 1, while frame 5 is read between the
    // two keys.
    t->GetStore()->AddKeyframe(frame == 0, map, frame, 1);
  }
  // Half way from frame 0 to frame 10 the image is half way from 2 to 6: 2 + 4 * 0.5 = 4. Before
  // the first key there is no image and the result is -1.
  EXPECT_FLOAT_EQ(t->EvaluateSpriteFrames(5), 4);
  EXPECT_EQ(t->EvaluateSpriteFrames(-1), -1);
  EXPECT_FLOAT_EQ(t->EvaluateSpriteFrames(10.5f), 6.5f) << "last key alone: over its span";
}

TEST_F(Tracks, AudioEffectsTakeBusSlotsFromTheTop) {
  setenv("SDL_AUDIODRIVER", "nonexistent", 1);  // the library's own null device
  Audio_Init();
  ASSERT_EQ(Audio_State().state, 1u);
  auto* audio = static_cast<CSequenceAudioTrack*>(Track_Create(kTrackAudio));
  std::vector<CSequenceTrack*> effects;
  // Nine effects are made, one more than the eight slots of a bus, with subtypes running from 35
  // to 43.
  for (int i = 0; i < 9; ++i) {
    auto* e = static_cast<CSequenceAudioEffectTrack*>(Track_Create(kTrackAudioEffect));
    e->subType = 35 + i % 11;
    effects.push_back(e);
  }
  // Only the first eight get an audio track as parent. Creating the effect of the ninth must still
  // raise no error.
  audio->SetSubTracks(std::vector<CSequenceTrack*>(effects.begin(), effects.begin() + 8));
  for (CSequenceTrack* e : effects) static_cast<CSequenceAudioEffectTrack*>(e)->CreateAudioEffect();
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{}) << "the ninth is under no audio track";
  ASSERT_NE(audio->bus, nullptr);
  // Slots fill from the top down: effects[0] goes to slot 7, effects[1] to slot 6 and so on, with
  // effects[7] in slot 0.
  for (int s = 0; s < 8; ++s)
    EXPECT_EQ(audio->bus->effects[s], static_cast<CSequenceAudioEffectTrack*>(effects[size_t(7 - s)])->effect) << s;

  // All nine are now under the same audio track, so one of them finds no slot and exactly one
  // error is raised.
  audio->SetSubTracks(effects);
  audio->AssignEffectsToBus();
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Failed to assign effect to bus. Audio tracks cannot hold more than "
                                                   "8 audio effect tracks\n"});
  // With fewer effects the slots below are emptied, their library effects freed.
  audio->SetSubTracks({effects[0]});
  audio->AssignEffectsToBus();
  EXPECT_EQ(audio->bus->effects[7], static_cast<CSequenceAudioEffectTrack*>(effects[0])->effect);
  for (int s = 0; s < 7; ++s) EXPECT_EQ(audio->bus->effects[s], nullptr) << s;
  // The effects that lost their slots must have given up their library effects, while effects[0],
  // which stayed in place, still has its single one and was not rebuilt.
  for (size_t i = 1; i < 8; ++i)
    EXPECT_TRUE(static_cast<CSequenceAudioEffectTrack*>(effects[i])->effect->libraryEffects.empty()) << i;
  EXPECT_EQ(static_cast<CSequenceAudioEffectTrack*>(effects[0])->effect->libraryEffects.size(), 1u)
      << "kept in slot 7 all along";

  // Not initialised: the warning.
  Audio_Quit();
  // The audio layer is shut down and reset so that the next effect is created without it. That
  // must leave the effect null and write a warning instead of calling into the library.
  Audio_ResetForRelaunch();
  unsetenv("SDL_AUDIODRIVER");
  auto* quiet = static_cast<CSequenceAudioEffectTrack*>(Track_Create(kTrackAudioEffect));
  quiet->subType = 44;
  quiet->CreateAudioEffect();
  EXPECT_EQ(quiet->effect, nullptr);
  EXPECT_NE(console.text.find("Prevented call into an uninitialised rkal from Audio_EffectStructCreate"),
            std::string::npos);
}

TEST_F(Tracks, ReleaseGivesCurvesBackOnce) {
  CSequenceTrack* t = Track_Create(kTrackReal);
  CAnimationCurve* owned = AnimationCurve_Create();
  CAnimationCurve* gone = AnimationCurve_Create();
  CAnimationCurve* other = AnimationCurve_Create();
  t->AddCurve(owned);
  t->AddCurve(gone);
  AnimationCurve_RemoveFromTable(gone);  // already out: not counted again
  // Three curves were created and one has been taken out, which leaves owned and other in the
  // table.
  ASSERT_EQ(AnimationCurveTable().count, 2);
  const int32_t id = t->trackId;
  t->Release();
  // The second release must find nothing left to give back. The count goes from 2 to 1 and stays
  // there, and the unrelated curve keeps its slot.
  t->Release();
  EXPECT_EQ(AnimationCurveTable().count, 1);
  EXPECT_EQ(AnimationCurve_Get(other->index), other);
  EXPECT_EQ(Track_Find(id), nullptr);
}

// ---- channels

TEST_F(Tracks, ChannelPointsAndValues) {
  // length0 is the length of the first key; the second is fixed at frame 10 with value 6 and
  // length 1. The points are what the channel should be baked to, and at lists times with the
  // value expected there.
  struct Case {
    float length0;
    int32_t interpolation;
    std::vector<TrackChannelPoint> points;
    std::vector<std::pair<float, float>> at;
  };
  // With interpolation, time 5 gives 2 * 0.5 + 6 * 0.5 = 4; without it the earlier value 2 is
  // held. Times outside the keys read the nearest end. In the last case a length of 4 adds a point
  // at frame 4, so the value stays 2 until then, and time 7, half way from 4 to 10, gives 4.
  const Case cases[] = {
      {1, 1, {{0, 2}, {10, 6}}, {{5, 4}, {-3, 2}, {12, 6}, {10, 6}}},
      {1, 0, {{0, 2}, {10, 6}}, {{5, 2}, {-3, 2}, {12, 6}}},
      {4, 1, {{0, 2}, {4, 2}, {10, 6}}, {{2, 2}, {7, 4}}},
  };
  for (const Case& c : cases) {
    CSequenceParameterTrack* t = RealTrack();
    t->interpolation = c.interpolation;
    AddRealKey(t, 0, 2, c.length0);
    AddRealKey(t, 10, 6, 1);
    for (auto [time, want] : c.at) {
      float v = -1;
      ASSERT_TRUE(t->Evaluate(0, &v, time, 20));
      EXPECT_FLOAT_EQ(v, want) << time;
    }
    ASSERT_EQ(t->channels.size(), 1u);
    const auto& p = t->channels[0].points;
    // The size is asserted, not just expected, because the loop below indexes both lists together.
    ASSERT_EQ(p.size(), c.points.size());
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].time, c.points[i].time);
      EXPECT_EQ(p[i].value, c.points[i].value);
    }
  }
}

// Long tracks read their points through a bucket index: every time, on evenly spread keys, keys
// crowded into one bucket and points sharing a time, reads what a plain scan of the points gives.
TEST_F(Tracks, LongChannelsReadAsAScanOfThePoints) {
  std::vector<std::pair<float, float>> even, crowded, shared;  // (frame, length)
  for (int i = 0; i < 40; ++i) even.push_back({float(i) * 10, 1});
  // Thirty keys lie within the first 0.3 frames while two more stretch the track to frame 1000, so
  // an index with evenly sized buckets puts nearly all of them in one.
  for (int i = 0; i < 30; ++i) crowded.push_back({float(i) * 0.01f, 0.005f});
  crowded.push_back({500, 1});
  crowded.push_back({1000, 1});
  for (int i = 0; i < 20; ++i) shared.push_back({float(i) * 5, 5});  // each span ends on the next key
  for (const auto* keys : {&even, &crowded, &shared}) {
    for (int32_t interpolation : {0, 1}) {
      CSequenceParameterTrack* t = RealTrack();
      t->interpolation = interpolation;
      for (size_t i = 0; i < keys->size(); ++i) AddRealKey(t, (*keys)[i].first, float(i % 5), (*keys)[i].second);
      float v = 0;
      // The first read bakes the channel; its points can be copied for the reference scan only
      // after that.
      ASSERT_TRUE(t->EvaluateChannel(0, &v, 0, 2000));
      const std::vector<TrackChannelPoint> p = t->channels[0].points;
      ASSERT_GE(p.size(), 16u);
      // Times before the first point, far past the last and NaN. The loop below adds each point's
      // own time, the float just before it and a time slightly after, where picking the wrong
      // neighbour would show.
      std::vector<float> times = {-1, 2000, std::nanf("")};
      for (const TrackChannelPoint& q : p) times.insert(times.end(), {q.time, std::nextafter(q.time, -1e9f), q.time + 0.003f});
      for (float time : times) {
        // For NaN every comparison is false, so the scan stays at point 0.
        size_t m = 0;  // the last point not after the time
        while (m + 1 < p.size() && p[m + 1].time <= time) ++m;
        float want = p[m].value;
        if (time < p[0].time) want = p[0].value;
        else if (interpolation && m + 1 < p.size() && p[m + 1].time > p[m].time) {
          // Results are compared for exact equality, so the weights are formed as (1 - f) and f;
          // an algebraically equal form could round differently.
          const float f = (time - p[m].time) / (p[m + 1].time - p[m].time);
          want = p[m].value * (1 - f) + p[m + 1].value * f;
        }
        ASSERT_TRUE(t->EvaluateChannel(0, &v, time, 2000));
        // False for NaN alone. That read must succeed, but its value is not compared.
        if (time == time) {
          EXPECT_EQ(v, want) << time;
        }
      }
    }
  }
}

// A read remembers the span it fell in for the next one: reads in any order (steps forward and
// back, jumps, the ends, points sharing a time), short lists and long ones, through the channel
// read and the in-place read of sub-tracks, give what a plain scan gives.
TEST_F(Tracks, ChannelReadsInAnyOrderReadAsAScan) {
  // The held keys last 30 frames and so have flat stretches between their ramps, and the shared
  // ones each end where the next begins. The pair is the shortest list with a span to remember.
  std::vector<std::pair<float, float>> pair = {{0, 1}, {100, 1}}, held = {{0, 30}, {50, 30}, {90, 1}}, even, shared;
  for (int i = 0; i < 40; ++i) even.push_back({float(i) * 10, 1});
  for (int i = 0; i < 20; ++i) shared.push_back({float(i) * 5, 5});
  std::vector<float> times;
  // Small steps forward, then larger steps back, then jumps. The jumps scatter over -5.5 to 406.5:
  // i = 1 gives 72 - 5.5 = 66.5 and i = 2 gives 144 - 5.5 = 138.5. A span remembered from one read
  // is therefore often wrong for the next.
  for (float t = -2; t < 120; t += 0.75f) times.push_back(t);
  for (float t = 400; t > -3; t -= 3.5f) times.push_back(t);
  for (int i = 0; i < 60; ++i) times.push_back(float((i * 7919) % 413) - 5.5f);
  for (const auto* keys : {&pair, &held, &even, &shared}) {
    for (int32_t interpolation : {0, 1}) {
      CSequenceParameterTrack* t = RealTrack();
      t->interpolation = interpolation;
      for (size_t i = 0; i < keys->size(); ++i) AddRealKey(t, (*keys)[i].first, float(i % 5) * 1.5f, (*keys)[i].second);
      float v = 0;
      ASSERT_TRUE(t->EvaluateChannel(0, &v, 0, 500));
      const std::vector<TrackChannelPoint> p = t->channels[0].points;
      for (size_t k = 0; k < times.size(); ++k) {
        const float time = times[k];
        size_t m = 0;
        while (m + 1 < p.size() && p[m + 1].time <= time) ++m;
        float want = p[m].value;
        if (time < p[0].time) want = p[0].value;
        else if (interpolation && m + 1 < p.size() && p[m + 1].time > p[m].time) {
          const float f = (time - p[m].time) / (p[m + 1].time - p[m].time);
          want = p[m].value * (1 - f) + p[m + 1].value * f;
        }
        // No expected value is negative, so a read that leaves v alone cannot pass on the result
        // of the one before.
        v = -99;
        // Odd and even reads take turns on the same track, which mixes the two paths instead of
        // testing each from a fresh start.
        if (k % 2) ASSERT_EQ(Track_ReadLinkedChannels(t, 1, &v, time, 500), 1u);
        else ASSERT_TRUE(t->EvaluateChannel(0, &v, time, 500));
        EXPECT_EQ(v, want) << time;
      }
    }
  }
}

TEST_F(Tracks, ChannelCacheRebuildsOnlyAfterAChange) {
  CSequenceParameterTrack* t = RealTrack();
  AddRealKey(t, 0, 2);
  AddRealKey(t, 10, 6);
  float v = 0;
  ASSERT_TRUE(t->EvaluateChannel(0, &v, 5, 20));
  // The track counts its bakes. The count, not the values, shows whether the cache was rebuilt,
  // since a needless rebuild would read the same.
  const uint64_t built = t->bakes;
  for (int i = 0; i < 5; ++i) {
    ++SequenceStampCounter();  // frames pass, nothing changes
    t->EvaluateChannel(0, &v, float(i), 20);
  }
  EXPECT_EQ(t->bakes, built);
  // Adding a key counts as a change by itself; no explicit mark is needed here. Time 30 lies past
  // the new last key at frame 20, so the value is its 8.
  AddRealKey(t, 20, 8);
  ++SequenceStampCounter();
  ASSERT_TRUE(t->EvaluateChannel(0, &v, 30, 20));
  // The test asks for at least one more bake, not for an exact number.
  EXPECT_GT(t->bakes, built);
  EXPECT_EQ(v, 8);

  // Disabled, or no keys: no value, out untouched.
  Set(t, "enabled", seqtest::Real(0));
  v = 99;
  EXPECT_FALSE(t->Evaluate(0, &v, 5, 20));
  EXPECT_EQ(v, 99);
  EXPECT_FALSE(RealTrack()->Evaluate(0, &v, 5, 20));
}

TEST_F(Tracks, ColourPacksArgbAndCurvesBake) {
  auto* t = static_cast<CSequenceColourTrack*>(Track_Create(kTrackColour));
  auto* map = new KeyframeChannelMap(1);
  auto* d = static_cast<CSequenceColourKeyframeData*>(KeyframeData_Create(kKeyframeColour));
  d->channel = 0;
  d->colour = 0x80112233u;  // alpha 0x80, blue 0x11, green 0x22, red 0x33
  map->Insert(0, d);
  t->GetStore()->AddKeyframe(false, map, 0, 1);
  uint32_t packed = 0;
  ASSERT_TRUE(t->EvaluateColour(&packed, 0, 10));
  EXPECT_EQ(packed, 0x80112233u);

  // A real key on a missing curve is skipped with the message; a table curve is sampled over the
  // key's span.
  CSequenceParameterTrack* r = RealTrack();
  AddRealKey(r, 0, 1, 10);
  // The curve table is empty at this point, so index 7 refers to no curve. The key is skipped, and
  // as it is the only one, the channel has no value.
  static_cast<CSequenceRealKeyframeData*>(r->GetStore()->keyframes[0]->FindChannel(0))->curve.index = 7;
  float v = 0;
  EXPECT_FALSE(r->Evaluate(0, &v, 0, 20));
  EXPECT_NE(console.text.find("Could not find anim curve.\n"), std::string::npos);
  CAnimationCurve* curve = AnimationCurve_Create();
  auto* ch = new CAnimationCurveChannel;
  auto* p0 = new CCurvePoint;
  auto* p1 = new CCurvePoint;
  p1->posx = 1;
  p1->value = 5;
  ch->SetPoints({p0, p1});
  curve->SetChannels({ch});
  static_cast<CSequenceRealKeyframeData*>(r->GetStore()->keyframes[0]->FindChannel(0))->curve.index = curve->index;
  // The curve index was written straight into the key's data, which the store does not see.
  // Marking the store and advancing the stamp make the channel bake again.
  r->GetStore()->MarkChanged();
  ++SequenceStampCounter();
  r->interpolation = 1;
  ASSERT_TRUE(r->Evaluate(0, &v, 5, 20));
  // Frame 5 of a key 10 frames long samples the curve at 0.5. Between its points (0, 0) and (1, 5)
  // that is 2.5; the key's own value of 1 plays no part.
  EXPECT_FLOAT_EQ(v, 2.5f);
}

TEST_F(Tracks, AudioEffectChannelsReadDefaultsBeforeTheirFirstPoint) {
  // The state is set by hand, without Audio_Init, so that the effect can be created.
  Audio_State().state = 1;
  auto* audio = static_cast<CSequenceAudioTrack*>(Track_Create(kTrackAudio));
  auto* t = static_cast<CSequenceAudioEffectTrack*>(Track_Create(kTrackAudioEffect));
  t->subType = 44;  // reverb1: bypass, size 0.7, damp, mix
  audio->SetSubTracks({t});
  t->CreateAudioEffect();
  // Two keys, at frames 10 and 20, each set channels 0 and 1 to the same value: 0.5 first, then
  // 0.9. Frame 5 therefore lies before the first point of both channels.
  for (int c = 0; c < 2; ++c) {
    auto* map = new KeyframeChannelMap(1);
    for (int ch = 0; ch < 2; ++ch) {
      auto* d = static_cast<CSequenceRealKeyframeData*>(KeyframeData_Create(kKeyframeAudioEffect));
      d->channel = ch;
      d->value = c == 0 ? 0.5f : 0.9f;
      map->Insert(ch, d);
    }
    t->GetStore()->AddKeyframe(false, map, c == 0 ? 10.0f : 20.0f, 1);
  }
  for (int interpolation : {0, 1}) {
    t->interpolation = interpolation;
    float v = -1;
    ASSERT_TRUE(t->Evaluate(1, &v, 5, 30));
    // Without interpolation the default 0.7 holds until the first key. With it the channel runs
    // from 0.7 at frame 0 to 0.5 at frame 10, so frame 5 gives 0.6.
    EXPECT_FLOAT_EQ(v, interpolation ? 0.7f + (0.5f - 0.7f) * 0.5f : 0.7f) << interpolation;
    ASSERT_TRUE(t->Evaluate(0, &v, 5, 30));
    EXPECT_EQ(v, 0) << "bypass: the default";
    // Half way between the keys an interpolated channel would read 0.7. Bypass keeps the 0.5 of
    // the key before, in both settings.
    ASSERT_TRUE(t->Evaluate(0, &v, 15, 30));
    EXPECT_EQ(v, 0.5f) << "bypass is never interpolated";
  }
}

TEST_F(Tracks, IntegrateChannel) {
  CSequenceParameterTrack* one = RealTrack();
  AddRealKey(one, 0, 2);
  float v = -1;
  // Evaluating first gets the channel's points baked before they are integrated.
  ASSERT_TRUE(one->Evaluate(0, &v, 0, 20));
  // The single key is one frame long, but its value 2 holds over the whole range: 2 * 10 = 20. An
  // empty range succeeds as well and gives 0.
  ASSERT_TRUE(one->IntegrateChannel(&v, 0, 10));
  EXPECT_FLOAT_EQ(v, 20);
  ASSERT_TRUE(one->IntegrateChannel(&v, 5, 5));
  EXPECT_EQ(v, 0);
  CSequenceParameterTrack* two = RealTrack();
  two->interpolation = 1;
  AddRealKey(two, 0, 0);
  AddRealKey(two, 10, 10);
  ASSERT_TRUE(two->Evaluate(0, &v, 0, 20));
  ASSERT_TRUE(two->IntegrateChannel(&v, 0, 10));
  // The value climbs from 0 to 10 over ten frames, and the area under that line is 10 * 10 / 2 =
  // 50.
  EXPECT_FLOAT_EQ(v, 50);
  EXPECT_FALSE(RealTrack()->IntegrateChannel(&v, 0, 1));
}

// ---- sequences

TEST_F(Tracks, SequenceDefaultsSettingsAndTracks) {
  CSequence* s = Sequence_Create();
  EXPECT_EQ(GetReal(s, "loopmode"), 0);
  EXPECT_EQ(GetReal(s, "playbackSpeed"), 30);
  EXPECT_EQ(GetReal(s, "volume"), 1);
  EXPECT_EQ(GetObjects(s, "tracks"), std::vector<CScriptObject*>{});
  EXPECT_EQ(GetObjects(s, "momentKeyframes"), std::vector<CScriptObject*>{});
  RValue* ev = s->FindVarByName("event_broadcast_message");
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->val, -1);

  // Fractions are cut off, so 2.7 becomes 2. Values outside 0 to 2 are refused with a console line
  // and leave the 2 in place.
  Set(s, "loopmode", seqtest::Real(2.7));
  EXPECT_EQ(s->loopmode, 2);
  Set(s, "loopmode", seqtest::Real(3));
  Set(s, "loopmode", seqtest::Real(-1));
  EXPECT_EQ(s->loopmode, 2);
  EXPECT_NE(console.text.find("Trying to set loopmode property of sequence to out-of-bounds value 3.000000"),
            std::string::npos);
  // Length and volume treat negative input differently from loopmode: it is raised to 0, not
  // refused. A NaN volume must not be stored either.
  Set(s, "length", seqtest::Real(-5));
  Set(s, "volume", seqtest::Real(-1));
  EXPECT_EQ(s->length, 0);
  EXPECT_EQ(s->volume, 0);
  Set(s, "volume", seqtest::Real(std::nan("")));
  EXPECT_EQ(s->volume, 0);

  CSequenceTrack* a = Track_Create(kTrackGraphic);
  CSequenceTrack* b = Track_Create(kTrackGraphic);
  CSequenceTrack* c = Track_Create(kTrackGraphic);
  Set(s, "tracks", Objects({a, b, c}));
  // The list reads back in reverse of the array that was set, and index 0 is likewise the last
  // track given. Sub-track lists, by contrast, keep their order.
  EXPECT_EQ(GetObjects(s, "tracks"), (std::vector<CScriptObject*>{c, b, a}));
  EXPECT_EQ(Get(s, "tracks", 0).obj, c);
  // One bad entry refuses the whole array, so the list keeps its earlier content although a and b
  // were valid.
  Set(s, "tracks", Array({Obj(a), Obj(b), seqtest::Real(1)}));
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Entry 2 in array passed to tracks property is not a track"});
  EXPECT_EQ(GetObjects(s, "tracks"), (std::vector<CScriptObject*>{c, b, a}));
  // A track moved to another sequence leaves this one.
  CSequence* other = Sequence_Create();
  other->PushTrackFront(b);
  EXPECT_EQ(GetObjects(s, "tracks"), (std::vector<CScriptObject*>{c, a}));
  Set(s, "tracks", Array({}));
  EXPECT_EQ(s->tracks.head, nullptr);
}

TEST_F(Tracks, SequenceTableSlotsAndObjectIndices) {
  CSequence* s0 = Sequence_Create();
  CSequence* s1 = Sequence_Create();
  CSequence* s2 = Sequence_Create();
  // Three sequences already have four slots, so the table grows ahead of need.
  EXPECT_EQ(SequenceTable().slots.size(), 4u);
  EXPECT_EQ(s2->index, 2);
  Sequence_Remove(s0);
  EXPECT_EQ(Sequence_Create()->index, 0);
  EXPECT_EQ(SequenceTable().slots.size(), 4u);
  // The lowest free slot first, whatever order they were freed in; a removed one's index is stale.
  EXPECT_EQ(Sequence_Create()->index, 3);
  Sequence_Remove(s2);
  Sequence_Remove(s1);
  // Removing s1 a second time must not lower the count again. Four sequences were in the table and
  // two have left, which makes 2.
  Sequence_Remove(s1);
  EXPECT_EQ(SequenceTable().count, 2);
  // Slot 2 was freed before slot 1, yet 1 is handed out first. With all four slots taken again,
  // the next sequence gets index 4 and the table doubles to 8.
  s1 = Sequence_Create();
  EXPECT_EQ(s1->index, 1);
  s2 = Sequence_Create();
  EXPECT_EQ(s2->index, 2);
  EXPECT_EQ(Sequence_Create()->index, 4);
  EXPECT_EQ(SequenceTable().slots.size(), 8u);
  s1->name = "walk";
  EXPECT_EQ(Sequence_FindByName("walk"), s1);
  EXPECT_EQ(Sequence_FindByName("run"), nullptr);

  // Builds an instance track with one key per object index, placed on frames 0, 1, 2 and so on.
  auto instanceTrack = [](std::vector<int32_t> objects) {
    CSequenceTrack* t = Track_Create(kTrackInstance);
    float frame = 0;
    for (int32_t o : objects) {
      auto* map = new KeyframeChannelMap(1);
      auto* d = static_cast<CSequenceInstanceKeyframeData*>(KeyframeData_Create(kKeyframeInstance));
      d->channel = 0;
      d->objectIndex = o;
      map->Insert(0, d);
      t->GetStore()->AddKeyframe(false, map, frame++, 1);
    }
    return t;
  };
  // The -1 names no object and must not turn up in the result.
  s2->PushTrackFront(instanceTrack({7, -1}));
  CSequenceTrack* nest = Track_Create(kTrackSequence);
  auto* map = new KeyframeChannelMap(1);
  auto* d = static_cast<CSequenceSequenceKeyframeData*>(KeyframeData_Create(kKeyframeSequence));
  d->channel = 0;
  // This is the table index of s2, checked above; the key refers to a sequence by index, so its
  // objects are found by way of the table.
  d->sequence = 2;
  map->Insert(0, d);
  nest->GetStore()->AddKeyframe(false, map, 0, 1);
  CSequenceTrack* group = Track_Create(kTrackGroup);
  group->SetSubTracks({instanceTrack({5, 3})});
  s1->SetTracks({nest, group, instanceTrack({3})});
  // s2 nests itself too: the walk visits it once.
  CSequenceTrack* selfNest = Track_Create(kTrackSequence);
  auto* map2 = new KeyframeChannelMap(1);
  auto* d2 = static_cast<CSequenceSequenceKeyframeData*>(KeyframeData_Create(kKeyframeSequence));
  d2->channel = 0;
  d2->sequence = 2;
  map2->Insert(0, d2);
  selfNest->GetStore()->AddKeyframe(false, map2, 0, 1);
  s2->PushTrackFront(selfNest);
  // Index 3 occurs under the group and in a track of its own but is listed once. 5 comes from the
  // group's sub-track and 7 through the nested s2, and the result is in ascending order.
  EXPECT_EQ(s1->GetObjectIndices(), (std::vector<int32_t>{3, 5, 7}));
}

}  // namespace
}  // namespace seqtest
