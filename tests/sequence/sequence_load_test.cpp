// The SEQN and ACRV readers over files from the writers: record layouts, alignment, the curve
// table's reservation, key order and duplicates, payload words, links, event-function binding at
// preparation, and refusals of damaged files naming the chunk's record.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "sequence/sequence.h"
#include "sequence/track.h"
#include "sequence_test_util.h"
#include "sequence_writer.h"
#include "value/gc.h"
#include "vm/builtins.h"
#include "vm/methods.h"

namespace seqtest {
namespace {

using tools::CurveSpec;
using tools::EventKeySpec;
using tools::KeySpec;
using tools::SequenceSpec;
using tools::TrackSpec;

// The binding test only needs names that can be looked up and never runs what they name, so both
// of its functions share this empty body.
void Nothing(RValue&, void*, void*, int32_t, RValue*) {}

// Each test describes its data as specs, has Build turn them into a file image in memory, loads
// one chunk of it and looks the results up by index. The readers get pointers into `file`, so the
// image has to stay unchanged during a load.
class SequenceLoad : public SequenceTest {
 protected:
  // Chunk returns pointers into this buffer, and Build replaces it. Any chunk pointer fetched
  // before a Build must be fetched again afterwards.
  std::vector<uint8_t> file;
  // The readers leave their message here. The loop over damaged files clears it before each load,
  // so a message from the previous case cannot satisfy the next check.
  std::string error;

  // The tables are shared by the whole process, while the tests expect their entries from index 0
  // upwards, so each test has to start with empty ones.
  void SetUp() override {
    SequenceTest::SetUp();
    Sequences_Reset();
  }
  // The reverse order of SetUp: the tables are emptied while what the base fixture set up is still
  // there.
  void TearDown() override {
    Sequences_Reset();
    SequenceTest::TearDown();
  }

  // The body callback writes the chunks under test between a one-word GEN8 chunk and the string
  // chunk. The ASSERT needs a void function and returns only from Build, so after a failed write
  // the test goes on with the previous `file`.
  template <class F>
  void Build(F body) {
    tools::DataFileWriter w;
    w.BeginChunk("GEN8");
    w.U32(0);
    w.EndChunk();
    body(w);
    w.WriteStringChunk();
    tools::DataFileResult r = w.Finish();
    ASSERT_TRUE(r) << r.error;
    file = std::move(r.bytes);
  }
  // Walks the chunk headers, which start after the 8-byte file header: a 4-byte tag, a 4-byte
  // length, then the body. A chunk at 8 with length 4 has its body at 16 and the next header at
  // 20. An absent tag gives null and length 0.
  const uint8_t* Chunk(const char* tag, uint32_t* length) {
    for (size_t at = 8; at + 8 <= file.size();) {
      uint32_t len;
      // Copied rather than read through a cast pointer, since nothing here guarantees that a
      // header starts on a 4-byte boundary.
      std::memcpy(&len, &file[at + 4], 4);
      if (std::memcmp(&file[at], tag, 4) == 0) {
        *length = len;
        return &file[at + 8];
      }
      // The length is widened before the addition; in 32 bits, a length of 0xFFFFFFFF plus 8 would
      // wrap to 7 and the walk would crawl on from a wrong place.
      at += 8 + size_t(len);
    }
    *length = 0;
    return nullptr;
  }
  // The reader gets the chunk and the whole image, because records refer to texts by their offset
  // in the file, outside the chunk. An absent chunk gives false and leaves `error` as it was.
  bool LoadSeqn() {
    uint32_t len = 0;
    const uint8_t* body = Chunk("SEQN", &len);
    return body && Sequence_LoadChunk(body, len, file.data(), uint32_t(file.size()), &error);
  }
  // Slots are reserved before the records are read. Pass false when the test has already made the
  // reservation itself, as the curve table test does to create a curve between the two steps.
  bool LoadAcrv(bool reserve = true) {
    uint32_t len = 0;
    const uint8_t* body = Chunk("ACRV", &len);
    if (reserve && !AnimationCurve_ReserveChunk(body, len, &error)) return false;
    return body && AnimationCurve_LoadChunk(body, len, file.data(), uint32_t(file.size()), &error);
  }
  // Follows `next` only, so the result holds one level of siblings; sub-tracks need a call of
  // their own. The const is dropped so that tests can cast the entries to their concrete track
  // types.
  static std::vector<CSequenceTrack*> Tracks(const CSequenceTrack* first) {
    std::vector<CSequenceTrack*> list;
    for (const CSequenceTrack* t = first; t; t = t->next) list.push_back(const_cast<CSequenceTrack*>(t));
    return list;
  }
  // Point k lies at k with value 10k, so Curve(2) runs from (0, 0) to (1, 10). The four handle
  // numbers all differ, which lets a check on one of them catch fields read in the wrong order.
  static CurveSpec Curve(int points, int channels = 1) {
    CurveSpec c;
    for (int j = 0; j < channels; ++j) {
      tools::CurveChannelSpec ch;
      for (int k = 0; k < points; ++k) ch.points.push_back({float(k), float(10 * k), 1, 2, 3, 4});
      c.channels.push_back(ch);
    }
    return c;
  }
};

TEST_F(SequenceLoad, CurveTableKeepsEntryIndices) {
  CurveSpec named = Curve(2, 2);
  named.name = "bounce";
  // A channel with neither points nor a name must still load: it keeps its place as the second
  // channel, with an empty point list and an empty name.
  named.channels[1].points.clear();
  named.channels[1].name.reset();
  Build([&](tools::DataFileWriter& w) { tools::WriteAcrvChunk(w, {std::nullopt, named}); });
  // A sprite track's curve read before the chunk does not take the chunk's slots.
  uint32_t len = 0;
  const uint8_t* body = Chunk("ACRV", &len);
  ASSERT_TRUE(AnimationCurve_ReserveChunk(body, len, &error)) << error;
  CAnimationCurve* early = AnimationCurve_Create();
  ASSERT_TRUE(LoadAcrv(false)) << error;
  // The chunk has two entries, so the reservation holds indices 0 and 1 and the first curve made
  // outside it gets 2. Without the reservation it would take index 0, and references to the
  // chunk's curves by number would miss.
  EXPECT_EQ(early->index, 2);
  // An absent entry still fills its slot with an empty curve, so the entries after it keep their
  // numbers.
  CAnimationCurve* empty = AnimationCurve_Get(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->channels.empty());
  EXPECT_EQ(empty->createdInEditor, 0);
  CAnimationCurve* c = AnimationCurve_Get(1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->index, 1);
  EXPECT_EQ(c->createdInEditor, 1);
  EXPECT_EQ(c->name, "bounce");
  ASSERT_EQ(c->channels.size(), 2u);
  ASSERT_EQ(c->channels[0]->points.size(), 2u);
  EXPECT_EQ(c->channels[0]->points[1]->value, 10);
  EXPECT_EQ(c->channels[0]->points[1]->outHandleY, 4);
  EXPECT_TRUE(c->channels[1]->points.empty());
  EXPECT_EQ(c->channels[1]->name, "");
  // Halfway between the values 0 and 10.
  EXPECT_FLOAT_EQ(c->channels[0]->Evaluate(0.5f), 5);
}

TEST_F(SequenceLoad, SequenceRecordTracksAndSections) {
  SequenceSpec s;
  s.name = "walk";
  s.length = 100;
  s.loopmode = 2;
  s.xorigin = -3;
  // Message keys: 5, 2, 9, 5 again (dropped), and one just short of the end.
  for (float k : {5.0f, 2.0f, 9.0f, 5.0f, 99.9999f, 99.9f})
    s.messages.push_back(EventKeySpec{k, 7, 0, {{0, {std::string("m") + std::to_string(int(k)), std::nullopt}}}});
  // Moments of 12 bytes (count 3, one name) and 8 bytes (count 0).
  s.moments.push_back(EventKeySpec{1, 0, 0, {{0, {std::string("go")}, 3}}});
  s.moments.push_back(EventKeySpec{2, 0, 0, {{0, {}, 0}}});

  // Only the two LCAnimCurve entries of the four resources become curves; the other type and the
  // absent one are passed over without shifting what is read next.
  TrackSpec real;  // resources: a curve, another type, a curve; then its (aligned) section
  real.name = "image_angle";
  real.sub_type = 8;
  real.attributes = {{1, 0}, {7, 0}};
  real.resources = {{"LCAnimCurve", Curve(3)}, {"Other", std::nullopt}, {std::nullopt, std::nullopt},
                    {"LCAnimCurve", Curve(1, 2)}};
  real.keys = {KeySpec{0, 4, 0, 1, {tools::RealChannel(0, 2)}},
               KeySpec{10, 1, 0, 0, {tools::EmbeddedRealChannel(0, 6, Curve(2)), tools::RealChannel(1, 3)}}};
  TrackSpec emptyReal;
  // The first two characters of a kind are not compared, so this loads as a colour track. They
  // must be present, though: the damaged-file cases expect a bare "RealTrack" to be refused.
  emptyReal.kind = "xxColourTrack";
  TrackSpec emptyGraphic;
  emptyGraphic.kind = "GMGraphicTrack";
  TrackSpec group;
  group.kind = "GMGroupTrack";
  group.sub_tracks = {emptyReal, emptyGraphic};
  TrackSpec boolean;
  boolean.kind = "GMBoolTrack";
  // 256 is not zero, but its low byte is. It must load as false and 1 as true, so testing the
  // whole word for nonzero would be wrong.
  boolean.keys = {KeySpec{0, 1, 0, 0, {tools::IntChannel(0, 256)}}, KeySpec{1, 1, 0, 0, {tools::IntChannel(0, 1)}}};
  TrackSpec text;
  text.kind = "GMTextTrack";
  // Two records for channel 0 within one key: the second replaces the first. Repeated key frames
  // work the other way round, where the first record stays.
  text.keys = {KeySpec{0, 1, 1, 0, {tools::TextChannel(0, "hi", 2, 0x0102, 4), tools::TextChannel(0, "yo", 1, 0, 5)}}};
  s.tracks = {real, group, boolean, text};
  Build([&](tools::DataFileWriter& w) { tools::WriteSeqnChunk(w, {std::nullopt, s}); });
  ASSERT_TRUE(LoadSeqn()) << error;

  CSequence* none = Sequence_Get(0);
  ASSERT_NE(none, nullptr);
  // An absent entry becomes a default sequence in its slot. It counts as made in the editor,
  // whereas an absent curve entry leaves that field at 0.
  EXPECT_EQ(none->playbackSpeed, 30);
  EXPECT_EQ(none->createdInEditor, 1);
  CSequence* q = Sequence_Get(1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->index, 1);
  EXPECT_EQ(q->name, "walk");
  EXPECT_EQ(q->loopmode, 2);
  EXPECT_EQ(q->xorigin, -3.0f);
  const CSequenceKeyframeStore* m = q->messageEventKeyframes;
  ASSERT_EQ(m->count, 5);
  // File order 5, 2, 9, 5, 99.9999, 99.9 becomes this: sorted, the second 5 dropped, and 99.9999
  // moved onto the length of 100. 99.9 is too far from the end to be moved.
  const float keys[] = {2, 5, 9, 99.9f, 100};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(m->keyframes[i]->frame, keys[i]) << i;
    EXPECT_EQ(m->keyframes[i]->length, 0);
    EXPECT_FALSE(m->keyframes[i]->disabled);
  }
  auto* five = static_cast<CSequenceMessageEventKeyframeData*>(m->keyframes[1]->FindChannel(0));
  EXPECT_EQ(five->events, (std::vector<std::string>{"m5", ""}));
  ASSERT_EQ(q->momentKeyframes->count, 2);
  EXPECT_EQ(static_cast<CSequenceMomentKeyframeData*>(q->momentKeyframes->keyframes[0]->FindChannel(0))->pendingEvent,
            "go");

  // Tracks in reverse file order; sub-tracks too.
  std::vector<CSequenceTrack*> list = Tracks(q->tracks.head);
  // The file has real, group, boolean, text, so the list reads text, boolean, group, real, and the
  // tail is the first track of the file.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->type, kTrackText);
  EXPECT_EQ(list[3]->type, kTrackReal);
  EXPECT_EQ(q->tracks.tail, list[3]);
  std::vector<CSequenceTrack*> subs = Tracks(list[2]->subTracks.head);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->type, kTrackGraphic);
  EXPECT_EQ(subs[1]->type, kTrackColour);
  EXPECT_EQ(subs[0]->parent, list[2]);

  auto* r = static_cast<CSequenceParameterTrack*>(list[3]);
  EXPECT_EQ(r->name, "image_angle");
  EXPECT_EQ(r->subType, 8);
  EXPECT_FALSE(r->IsVisible());
  EXPECT_EQ(r->interpolation, 1);
  ASSERT_EQ(r->curves.size(), 2u);
  EXPECT_EQ(r->curves[1]->channels.size(), 2u);
  // Curves from a track's resources are entered in the global table and can be found by index. The
  // curve embedded in a key, checked further down, belongs to the key alone and has index -1.
  EXPECT_EQ(AnimationCurve_Get(r->curves[0]->index), r->curves[0]);
  const CSequenceKeyframeStore* rs = r->GetStore();
  ASSERT_EQ(rs->count, 2);
  EXPECT_EQ(rs->keyframes[0]->length, 4);
  // The spec's fourth field is 1 for this key, yet the key loads enabled.
  EXPECT_FALSE(rs->keyframes[0]->disabled);
  auto* embedded = static_cast<CSequenceRealKeyframeData*>(rs->keyframes[1]->FindChannel(0));
  ASSERT_NE(embedded->curve.curve, nullptr);
  EXPECT_EQ(embedded->curve.curve->index, -1);
  EXPECT_EQ(static_cast<CSequenceRealKeyframeData*>(rs->keyframes[1]->FindChannel(1))->value, 3);

  const CSequenceKeyframeStore* bs = list[1]->GetStore();
  ASSERT_EQ(bs->count, 2);
  EXPECT_FALSE(static_cast<CSequenceBoolKeyframeData*>(bs->keyframes[0]->FindChannel(0))->value);
  EXPECT_TRUE(static_cast<CSequenceBoolKeyframeData*>(bs->keyframes[1]->FindChannel(0))->value);
  auto* t = static_cast<CSequenceTextKeyframeData*>(list[0]->GetStore()->keyframes[0]->FindChannel(0));
  EXPECT_EQ(t->text, "yo") << "a later record of the same channel wins";
  EXPECT_TRUE(t->wrap);
  EXPECT_TRUE(list[0]->GetStore()->keyframes[0]->stretch);
}

// A long Real section: keys out of order and repeated frames among keys in order go in frame
// order, a repeat dropped with its data, and every key and data object is registered and bound.
TEST_F(SequenceLoad, RealKeysKeepOrderAndDropRepeats) {
  SequenceSpec s;
  TrackSpec real;
  real.name = "image_angle";
  real.sub_type = 8;
  std::vector<float> frames;
  for (int k = 0; k < 80; ++k) frames.push_back(float(10 * k));
  // Each insert shifts what the earlier ones placed. In the final list record 33 repeats 320 right
  // after record 32, the 5 is record 41, the second 0 is record 70, 790 is record 82 and 785 is
  // record 83.
  frames.insert(frames.begin() + 40, 5.0f);    // before most keys, inside the second run
  frames.insert(frames.begin() + 33, 320.0f);  // a repeat just after the first run
  frames.insert(frames.begin() + 70, 0.0f);    // a repeat of the first key
  frames.push_back(785.0f);                    // last in the file, one before the end
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<tools::KeyChannelSpec> channels = {tools::RealChannel(0, float(i))};
    if (i == 50) channels.push_back(tools::RealChannel(2, -1, 0));  // two channels, one naming a table curve
    if (i == 60) channels = {tools::EmbeddedRealChannel(0, float(i), Curve(3))};  // one channel, its own curve
    if (i == 61) channels = {tools::RealChannel(0, float(i), 0)};                 // one channel, a table curve
    real.keys.push_back(KeySpec{frames[i], 1, 0, 0, channels});
  }
  s.tracks = {real};
  Build([&](tools::DataFileWriter& w) { tools::WriteSeqnChunk(w, {s}); });
  ASSERT_TRUE(LoadSeqn()) << error;
  const CSequenceKeyframeStore* st = Sequence_Get(0)->tracks.head->GetStore();
  // 84 records, less the repeats of 320 and 0.
  ASSERT_EQ(st->count, 82);
  std::vector<float> want;
  for (int k = 0; k < 80; ++k) want.push_back(float(10 * k));
  want.insert(want.begin() + 1, 5.0f);
  want.insert(want.end() - 1, 785.0f);
  for (int i = 0; i < st->count; ++i) {
    const CSequenceKeyframe* k = st->keyframes[i];
    ASSERT_EQ(k->frame, want[size_t(i)]) << i;
    // The slot must lead back to the same object, for the key here and its data below, which shows
    // that both are registered with the collector.
    EXPECT_EQ(GC_SlotObject(k->slot), k) << i;
    EXPECT_STREQ(k->className, "SequenceKeyframe");
    auto* d = static_cast<CSequenceRealKeyframeData*>(k->FindChannel(0));
    ASSERT_NE(d, nullptr) << i;
    EXPECT_EQ(GC_SlotObject(d->slot), d);
    EXPECT_STREQ(d->className, "SequenceRealKeyframeData");
    // The value says which record made the key: the first of a repeated frame.
    const size_t record = size_t(std::find(frames.begin(), frames.end(), k->frame) - frames.begin());
    // Frame 320 is in records 32 and 33; the search returns 32, so a load that kept the later
    // repeat would fail here with 33.
    EXPECT_EQ(d->value, float(record)) << i;
    // Data is stamped before the key that holds it, and the store no earlier than any of its keys.
    // Code that builds keys in bulk has to keep this order.
    EXPECT_GT(k->changeStamp, d->changeStamp);
    EXPECT_GE(st->changeStamp, k->changeStamp);
  }
  const CSequenceKeyframe* two = st->keyframes[size_t(std::find(want.begin(), want.end(), frames[50]) - want.begin())];
  EXPECT_EQ(two->channels.count(), 2);
  ASSERT_NE(two->FindChannel(2), nullptr);
  // This file has no ACRV chunk, so only the stored number can be checked.
  EXPECT_EQ(static_cast<CSequenceRealKeyframeData*>(two->FindChannel(2))->curve.index, 0);
  // Sorting and dropped repeats move keys away from their record numbers, so the lookup goes
  // through the frame: record 60 has frame 580, which is key 59.
  auto keyAt = [&](size_t record) {
    return st->keyframes[size_t(std::find(want.begin(), want.end(), frames[record]) - want.begin())];
  };
  auto* own = static_cast<CSequenceRealKeyframeData*>(keyAt(60)->FindChannel(0));
  ASSERT_NE(own->curve.curve, nullptr);
  EXPECT_EQ(own->curve.curve->channels.size(), 1u);
  EXPECT_EQ(static_cast<CSequenceRealKeyframeData*>(keyAt(61)->FindChannel(0))->curve.index, 0);

  // They survive a collection: the table holds the sequence.
  GC_CollectAll();
  EXPECT_EQ(st->count, 82);
  // The last key is frame 790, from record 82; the 785 that follows it in the file was sorted in
  // before it.
  EXPECT_EQ(static_cast<CSequenceRealKeyframeData*>(st->keyframes[81]->FindChannel(0))->value, 82.0f);
  ASSERT_EQ(own->curve.curve->channels.size(), 1u);
  EXPECT_EQ(own->curve.curve->channels[0]->points.size(), 3u);
}

TEST_F(SequenceLoad, PayloadWordsAndLinks) {
  SequenceSpec s;
  TrackSpec text;
  text.kind = "GMTextTrack";
  text.keys = {KeySpec{0, 1, 0, 0, {tools::TextChannel(0, "a", 2, 0x0201, 3)}}};
  TrackSpec first;
  first.kind = "GMGraphicTrack";
  first.keys = {KeySpec{0, 1, 0, 0, {tools::IntChannel(0, 11)}}};
  TrackSpec linker;  // linked to the graphic track made before it (ids in construction order)
  linker.kind = "GMGraphicTrack";
  // Attribute 0 holds the id of the track to link to. Ids start at 0 with the text track, so 1 is
  // the graphic track `first`.
  linker.attributes = {{0, 1}};
  linker.keys = {KeySpec{5, 1, 0, 0, {tools::IntChannel(0, 12)}}};
  TrackSpec audio;
  audio.kind = "GMAudioTrack";
  audio.keys = {KeySpec{0, 1, 0, 0, {tools::AudioChannel(2, 7, 8, 1)}}};
  s.tracks = {text, first, linker, audio};
  Build([&](tools::DataFileWriter& w) { tools::WriteSeqnChunk(w, {s}); });
  ASSERT_TRUE(LoadSeqn()) << error;
  std::vector<CSequenceTrack*> list = Tracks(Sequence_Get(0)->tracks.head);
  ASSERT_EQ(list.size(), 4u);
  auto* d = static_cast<CSequenceTextKeyframeData*>(list[3]->GetStore()->keyframes[0]->FindChannel(0));
  // The wrap word was 2, which loads as false; only the word 1 is seen to load as true in these
  // tests.
  EXPECT_FALSE(d->wrap);
  EXPECT_EQ(d->alignment, 0x0201u);
  EXPECT_EQ(d->fontIndex, 3);
  EXPECT_EQ(list[2]->trackId, 1);
  EXPECT_EQ(list[1]->GetStore()->count, 0) << "its keys went to the linked track";
  EXPECT_EQ(list[2]->GetStore()->count, 2);
  // GetStore returns a track's own store, which stays empty here, while GetKeyframeStore follows
  // the link. Code that wants the keys a linked track plays needs the second.
  EXPECT_EQ(list[1]->GetKeyframeStore(), list[2]->GetStore());
  auto* a = static_cast<CSequenceAudioKeyframeData*>(list[0]->GetStore()->keyframes[0]->FindChannel(2));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->soundIndex, 7);
  EXPECT_EQ(a->emitterIndex, 8);
  EXPECT_EQ(a->playbackMode, 1);
}

TEST_F(SequenceLoad, EventFunctionsBindAtPreparation) {
  vm::FunctionAdd("seq_test_a", &Nothing, 0);
  vm::FunctionAdd("seq_test_b", &Nothing, 0);
  int32_t b = -1;
  ASSERT_TRUE(vm::FunctionFind("seq_test_b", &b));
  SequenceSpec s;
  // Event 3 is named twice and the later name, seq_test_b, must win. The other entries each have
  // an index or a name that cannot be bound.
  s.functions = {{3, "seq_test_a"}, {3, "seq_test_b"}, {-1, "seq_test_a"}, {9, "seq_test_a"},
                 {0, std::nullopt},  {1, ""},           {2, "missing"}};
  s.moments.push_back(EventKeySpec{1, 0, 0, {{0, {std::string("missing")}}}});
  s.moments.push_back(EventKeySpec{2, 0, 0, {{0, {std::string("seq_test_a")}}}});
  Build([&](tools::DataFileWriter& w) { tools::WriteSeqnChunk(w, {s}); });
  ASSERT_TRUE(LoadSeqn()) << error;
  CSequence* q = Sequence_Get(0);
  EXPECT_EQ(q->functionCount, 4) << "-1 and a missing function counted, index 9 and empty names not";
  // The count above covers four entries: both for event 3, the -1 and "missing". Only event 3 ends
  // up in the map, once.
  EXPECT_EQ(q->functions.count(), 1);
  // Loading only stores names; this separate pass turns them into methods, so the functions have
  // to be registered before it runs.
  ASSERT_TRUE(Sequence_ResolveEventFunctions());
  for (int e = 0; e < kSequenceEventCount; ++e) {
    RValue* v = q->FindVarByName(SequenceEventNames[e]);
    ASSERT_NE(v, nullptr);
    if (e == 3) {
      ASSERT_EQ(RValue_GetKind(v), VALUE_OBJECT);
      CMethodObject* want = vm::Method_ForIndex(b, nullptr, nullptr);
      EXPECT_TRUE(v->obj == want || static_cast<CMethodObject*>(v->obj)->native == want->native);
    } else {
      EXPECT_EQ(RValue_GetKind(v), VALUE_REAL) << e;
    }
  }
  auto* missing = static_cast<CSequenceMomentKeyframeData*>(q->momentKeyframes->keyframes[0]->FindChannel(0));
  // A name that cannot be found is cleared as well, and the event becomes -1, so a later pass has
  // nothing left to retry.
  EXPECT_TRUE(missing->pendingEvent.empty());
  EXPECT_EQ(missing->FindVarByName("event")->val, -1);
  auto* found = static_cast<CSequenceMomentKeyframeData*>(q->momentKeyframes->keyframes[1]->FindChannel(0));
  EXPECT_EQ(RValue_GetKind(found->FindVarByName("event")), VALUE_OBJECT);
}

TEST_F(SequenceLoad, SpriteSequenceStaysOutsideTheTable) {
  SequenceSpec s;
  s.xorigin = 7;
  s.yorigin = -2;
  s.functions = {{3, "seq_test_a"}};
  s.moments.push_back(EventKeySpec{1, 0, 0, {{0, {std::string("seq_test_a")}}}});
  Build([&](tools::DataFileWriter& w) {
    w.BeginChunk("SPRT");
    w.U32(0);
    tools::WriteSequenceRecord(w, s);
    w.EndChunk();
  });
  uint32_t len = 0;
  const uint8_t* body = Chunk("SPRT", &len);
  CSequence* q = nullptr;
  int32_t xo = 0, yo = 0;
  // The record is addressed by its offset in the file, not in the chunk; the 4 steps over the word
  // written ahead of it.
  ASSERT_TRUE(Sequence_ReadSpriteSequence(file.data(), uint32_t(file.size()), uint64_t(body - file.data()) + 4, &q,
                                          &xo, &yo, &error))
      << error;
  EXPECT_EQ(xo, 7);
  EXPECT_EQ(yo, -2);
  // This 0 is not a table slot: the table is still empty, and Sequence_Get(0) must not be expected
  // to return this sequence.
  EXPECT_EQ(q->index, 0);
  EXPECT_EQ(q->createdInEditor, 0);
  EXPECT_EQ(SequenceTable().count, 0);
  // The pass leaves this sequence alone. Since it clears even names it cannot find, the name still
  // pending below shows that the moment was not visited.
  Sequence_ResolveEventFunctions();
  EXPECT_EQ(q->FindVarByName("event_step")->val, -1);
  auto* moment = static_cast<CSequenceMomentKeyframeData*>(q->momentKeyframes->keyframes[0]->FindChannel(0));
  EXPECT_EQ(moment->pendingEvent, "seq_test_a");
}

TEST_F(SequenceLoad, DamagedFilesAreRefusedNamingTheRecord) {
  struct Case {
    const char* what;
    std::function<void(SequenceSpec&)> damage;
    const char* message;
  };
  TrackSpec deep;
  deep.kind = "GMGroupTrack";
  // Each turn wraps the previous track in another group: 70 wrappers around the first make 71
  // levels, past the limit of 64.
  for (int i = 0; i < 70; ++i) {
    TrackSpec outer;
    outer.kind = "GMGroupTrack";
    outer.sub_tracks = {deep};
    deep = outer;
  }
  // Each case changes one thing in an otherwise good sequence. The deltas alter the written count
  // but not the records: one key with a delta of -5 is written as -4. The last case captures
  // `deep` by reference, so it must outlive the table.
  const Case cases[] = {
      {"record cut short", [](SequenceSpec& s) { s.track_count_delta = 1; }, "track record runs past the end of the chunk"},
      {"text past the file", [](SequenceSpec& s) { s.raw_name_offset = 0x7FFFFFF0u; }, "not a text inside the file"},
      {"unknown kind", [](SequenceSpec& s) { s.tracks[0].kind = "GMWobbleTrack"; }, "unknown track kind \"GMWobbleTrack\""},
      {"bare kind name", [](SequenceSpec& s) { s.tracks[0].kind = "RealTrack"; }, "unknown track kind \"RealTrack\""},
      {"too many keys", [](SequenceSpec& s) { s.tracks[0].key_count_delta = 100000000; }, "keyframe count"},
      {"negative keys", [](SequenceSpec& s) { s.tracks[0].key_count_delta = -5; }, "cannot fit"},
      {"deep nesting", [&](SequenceSpec& s) { s.tracks[0] = deep; }, "nested deeper than 64"},
  };
  for (const Case& c : cases) {
    Sequences_Reset();
    SequenceSpec s;
    s.name = "hero";
    TrackSpec t;
    t.keys = {KeySpec{0, 1, 0, 0, {tools::RealChannel(0, 1)}}};
    s.tracks = {t};
    c.damage(s);
    Build([&](tools::DataFileWriter& w) { tools::WriteSeqnChunk(w, {s}); });
    error.clear();
    EXPECT_FALSE(LoadSeqn()) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    // With its name offset damaged, the sequence has no readable name for the message to quote, so
    // this case checks the reason alone.
    if (c.damage && std::string(c.what) != "text past the file") {
      EXPECT_NE(error.find("sequence 0 \"hero\""), std::string::npos) << error;
    }
  }
  // The curve table: an entry whose channels promise more points than follow.
  CurveSpec bad = Curve(1);
  bad.name = "wave";
  Build([&](tools::DataFileWriter& w) {
    tools::WriteAcrvChunk(w, {bad});
    w.BeginChunk("ZZZZ");
    w.EndChunk();
  });
  uint32_t len = 0;
  const uint8_t* body = Chunk("ACRV", &len);
  // Cut the point count loose: it now promises 1000 points.
  const_cast<uint8_t*>(body)[len - 24 - 4] = 0xE8;
  // The single point is the last 24 bytes of the chunk and its count is the word before it. In
  // little-endian order E8 03 is 3 * 256 + 232 = 1000; the two upper bytes are already 0, because
  // the count was 1.
  const_cast<uint8_t*>(body)[len - 24 - 3] = 0x03;
  EXPECT_FALSE(LoadAcrv());
  EXPECT_NE(error.find("curve 0 \"wave\": curve point count 1000 cannot fit"), std::string::npos) << error;
}

}  // namespace
}  // namespace seqtest

namespace seqtest {
namespace {

// With RUNNER_WRITE_SEEDS=<folder>, writes the seeds of the chunk_seqn fuzz target: whole images
// whose first byte picks the reader (0 SEQN, 1 ACRV, 2 sprite sequence) and whose next word is the
// body's (or record's) offset.
TEST_F(SequenceLoad, FuzzSeeds) {
  const char* folder = std::getenv("RUNNER_WRITE_SEEDS");
  if (!folder) GTEST_SKIP() << "set RUNNER_WRITE_SEEDS to write the seeds";
  // Works on a copy, since later saves need `file` intact. The mode and the offset take bytes 0 to
  // 4, inside the 8-byte file header, so no chunk is overwritten. The ASSERT leaves only this
  // lambda, and the remaining seeds are still tried.
  auto save = [&](const char* name, uint8_t mode, uint32_t at) {
    std::vector<uint8_t> seed = file;
    seed[0] = mode;
    std::memcpy(&seed[1], &at, 4);
    FILE* f = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
  };
  // One sequence that reaches many of the reader's branches: both event key lists, functions, a
  // resource curve, an embedded curve, a table curve, a nested track, text and a link.
  SequenceSpec s;
  s.messages = {EventKeySpec{1, 0, 0, {{0, {std::string("m")}}}}};
  s.moments = {EventKeySpec{2, 0, 0, {{0, {std::string("f")}, 2}}}};
  s.functions = {{3, "f"}};
  TrackSpec real;
  real.resources = {{"LCAnimCurve", Curve(2)}};
  real.keys = {KeySpec{0, 5, 1, 0, {tools::EmbeddedRealChannel(0, 1, Curve(3)), tools::RealChannel(1, 2, 0)}}};
  TrackSpec frames;
  frames.kind = "GMSpriteFramesTrack";
  frames.keys = {KeySpec{0, 1, 1, 0, {tools::IntChannel(0, 1)}}, KeySpec{4, 1, 0, 0, {tools::IntChannel(0, 3)}}};
  TrackSpec group;
  group.kind = "GMGroupTrack";
  group.sub_tracks = {frames};
  TrackSpec text;
  text.kind = "GMTextTrack";
  text.keys = {KeySpec{0, 1, 0, 0, {tools::TextChannel(0, "t", 1, 0, 0)}}};
  TrackSpec linked;
  linked.kind = "GMColourTrack";
  // Links to id 0, the real track, which is made first.
  linked.attributes = {{0, 0}};
  linked.keys = {KeySpec{0, 1, 0, 0, {tools::ColourChannel(0, 0x80FF8040u)}}};
  s.tracks = {real, group, text, linked};
  Build([&](tools::DataFileWriter& w) {
    tools::WriteSeqnChunk(w, {s, std::nullopt});
    tools::WriteAcrvChunk(w, {std::nullopt, Curve(4, 2)});
  });
  uint32_t len = 0;
  save("seqn", 0, uint32_t(Chunk("SEQN", &len) - file.data()));
  save("acrv", 1, uint32_t(Chunk("ACRV", &len) - file.data()));
  // The sprite form: the first entry's record.
  const uint8_t* body = Chunk("SEQN", &len);
  // The first entry's word lies 8 bytes into the body and already holds an offset in the file, so
  // it is saved as it is, unlike the chunk pointers above.
  uint32_t record = 0;
  std::memcpy(&record, body + 8, 4);
  save("sprite_sequence", 2, record);
}

}  // namespace
}  // namespace seqtest
