// Animation curves: sampling (linear, Catmull-Rom, Bezier), evaluation, staleness, the script
// properties and the curve table.
#include <algorithm>
#include <cmath>
#include <limits>

#include "sequence_test_util.h"

namespace seqtest {
namespace {

// Counts the staleness questions a channel asks its points.
struct CountingPoint : CCurvePoint {
  // Tests reset this to zero by hand, so it covers only the calls made since the last reset.
  int questions = 0;
  // The base class still gives the answer, so counting does not alter when a channel rebuilds its
  // samples.
  bool HasChangedSince(int32_t stamp) override {
    ++questions;
    return CCurvePoint::HasChangedSince(stamp);
  }
};

struct Curves : SequenceTest {
  // P lets a caller make a CountingPoint while the helper fills in the same two fields.
  template <class P = CCurvePoint>
  static P* Point(float x, float y) {
    auto* p = new P;
    p->posx = x;
    p->value = y;
    return p;
  }
  // Writes the type straight into the field before the points go in through SetPoints, in the
  // order given. The iterations setting stays at its default of 16 unless a test changes it.
  static CAnimationCurveChannel* Channel(int32_t type, std::vector<std::pair<float, float>> pts) {
    auto* c = new CAnimationCurveChannel;
    c->type = type;
    std::vector<CCurvePoint*> list;
    for (auto [x, y] : pts) list.push_back(Point(x, y));
    c->SetPoints(list);
    return c;
  }
  // The count starts at -1, which no expected count equals, so a GetSamples call that left it
  // unwritten would fail the comparison.
  static int32_t SampleCount(CAnimationCurveChannel* c) {
    int32_t n = -1;
    c->GetSamples(&n);
    return n;
  }
};

TEST_F(Curves, LinearEvaluationClampsAndTakesTheFirstOfEqualX) {
  CAnimationCurveChannel* c = Channel(0, {{0, 0}, {1, 10}});
  EXPECT_FLOAT_EQ(c->Evaluate(0.25f), 2.5f);
  EXPECT_FLOAT_EQ(c->Evaluate(-3), 0);
  EXPECT_FLOAT_EQ(c->Evaluate(7), 10);
  // With equal positions at 0.5 the search settles on the piece from the second point to the
  // third, which has no width, and the value of its left end, 10, is the answer.
  CAnimationCurveChannel* step = Channel(0, {{0, 0}, {0.5f, 10}, {0.5f, 20}});
  EXPECT_FLOAT_EQ(step->Evaluate(0.5f), 10);
  // type 7 is linear.
  CAnimationCurveChannel* seven = Channel(7, {{0, 0}, {1, 10}});
  // Linear sampling gives one sample per point, hence two here.
  EXPECT_EQ(SampleCount(seven), 2);
  EXPECT_FLOAT_EQ(seven->Evaluate(0.5f), 5);
}


// Long channels find their piece through a bucket index: on even, crowded and repeated sample
// positions (and after a point moved) every position evaluates as the plain bisection does.
TEST_F(Curves, LongChannelsEvaluateAsTheBisection) {
  // Reference search, which needs at least two samples. The middle m stays below hi, so m + 1 is a
  // valid entry. A position left of the first sample ends in the first piece and one right of the
  // last in the final piece, and both are extrapolated along that piece.
  auto bisection = [](const CAnimationCurveChannel* c, float position) {
    const std::vector<CurveSample>& s = c->samples;
    const int32_t n = int32_t(s.size());
    // A not-a-number position passes through this clamp unchanged because its comparisons are
    // false. The loop then moves hi down each time and ends at the first piece.
    const float p = std::min(std::max(position, 0.0f), 1.0f);
    int32_t lo = 0, hi = n - 1, m = hi / 2;
    while (m != lo) {
      if (s[size_t(m)].x <= p) lo = m;
      else hi = m;
      m = (lo + hi) / 2;
    }
    const CurveSample &a = s[size_t(m)], &b = s[size_t(m) + 1];
    // A piece without width would divide by zero, so its left value is taken instead.
    return a.x == b.x ? a.y : (p - a.x) / (b.x - a.x) * (b.y - a.y) + a.y;
  };
  std::vector<std::pair<float, float>> even, crowded, repeated;
  // Forty points exactly 1/39 apart, covering 0 to 1.
  for (int i = 0; i < 40; ++i) even.push_back({float(i) / 39, float(i % 7)});
  // Thirty points lie between 0.2 and 0.229 and one more at 0.9, so nearly all pieces share a
  // small part of the range.
  for (int i = 0; i < 30; ++i) crowded.push_back({0.2f + float(i) * 0.001f, float(i)});
  crowded.push_back({0.9f, 5});
  // The integer division i / 4 puts four points on each position: 0 to 3 on 0.3, 4 to 7 on 0.4, up
  // to 0.7.
  for (int i = 0; i < 20; ++i) repeated.insert(repeated.end(), {{0.3f + float(i / 4) * 0.1f, float(i)}});
  for (const auto* pts : {&even, &crowded, &repeated}) {
    CAnimationCurveChannel* c = Channel(0, *pts);
    // The first round checks the points as given, the second the samples rebuilt after the move at
    // the end of the first.
    for (int round = 0; round < 2; ++round) {
      // The probe positions and the reference search read the samples directly, so an evaluation
      // has to bring them up to date first.
      c->Evaluate(0);
      std::vector<float> at = {-1, 2, std::nanf("")};
      // Probes each sample exactly, one float below it and slightly above it, since a wrong piece
      // shows up at the borders.
      for (const CurveSample& q : c->samples) at.insert(at.end(), {q.x, std::nextafter(q.x, -1.0f), q.x + 0.0004f});
      for (float position : at) {
        const float want = bisection(c, position);
        const float got = c->Evaluate(position);
        // Not-a-number never equals itself and needs its own check. It is not expected for every
        // such position: the repeated set starts with a piece without width, which gives a plain
        // value. Other results must match exactly, without tolerance.
        if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << position;
        else EXPECT_EQ(got, want) << position;
      }
      // A moved point rebuilds the samples at the next evaluation, and the index with them.
      c->points[3]->posx = (*pts)[3].first + 0.0001f;
      // The position was written straight into the field, past the property setter, so the change
      // has to be marked by hand. The shift of 0.0001 keeps the point before its next distinct
      // neighbour, and the samples stay in order.
      c->points[3]->MarkChanged();
      ++SequenceStampCounter();
    }
  }
}
// For a single piece, type 1 gives one sample per iteration and type 2 gives two, and the last
// point is added once: 16 + 1 = 17 and 2 x 16 + 1 = 33.
TEST_F(Curves, SampleCountsPerType) {
  struct Case {
    int32_t type, iterations, samples;
  } cases[] = {
      {1, 16, 17}, {2, 16, 33},  // one piece plus the last point
      {1, 0, 1},   {2, 0, 1},    // the last point only
      {2, -5, 1},  {1, 1000000000, kCurveMaxPieceSamples + 1}, {2, 1000000000, kCurveMaxPieceSamples + 1},
      {2, 0x7FFFFFFF, kCurveMaxPieceSamples + 1},  // 2 x iterations would overflow 32 bits
  };
  for (const Case& k : cases) {
    CAnimationCurveChannel* c = Channel(k.type, {{0, 0}, {1, 10}});
    // Set in the field before the first GetSamples call, so the first build already uses it.
    c->iterations = k.iterations;
    EXPECT_EQ(SampleCount(c), k.samples) << "type " << k.type << " iterations " << k.iterations;
    int32_t n;
    const CurveSample* s = c->GetSamples(&n);
    // When only one sample remains it is the last point, so the first sample sits at 1 instead of
    // 0.
    EXPECT_FLOAT_EQ(s[0].x, k.samples > 1 ? 0.0f : 1.0f);
    EXPECT_FLOAT_EQ(s[n - 1].x, 1.0f);
    EXPECT_FLOAT_EQ(s[n - 1].y, 10.0f);
    // The slack allows for rounding between neighbouring samples. The assertion stops at the first
    // failure, so a long list does not print thousands of messages.
    for (int32_t i = 1; i < n; ++i) ASSERT_GE(s[i].x, s[i - 1].x - 1e-6f) << "samples ascend";
  }
}

TEST_F(Curves, CurvedSamplesPassThroughThePoints) {
  // All values negative: normalised against the smallest positive normal float, still exact at
  // the points.
  for (int32_t type : {1, 2}) {
    CAnimationCurveChannel* c = Channel(type, {{0, -50}, {0.5f, -20}, {1, -80}});
    c->iterations = 8;
    EXPECT_NEAR(c->Evaluate(0), -50, 1e-3) << type;
    EXPECT_NEAR(c->Evaluate(0.5f), -20, 1e-3) << type;
    EXPECT_NEAR(c->Evaluate(1), -80, 1e-3) << type;
  }
}

// A linear channel without points gives 0 and one with a single point gives that point's value at
// any position. The curved types build no samples from fewer than two points, print a message and
// give 0.
TEST_F(Curves, FewerThanTwoSamples) {
  CAnimationCurveChannel* none = Channel(0, {});
  EXPECT_EQ(none->Evaluate(0.5f), 0.0f);
  CAnimationCurveChannel* one = Channel(0, {{0.3f, 7}});
  EXPECT_EQ(one->Evaluate(0.9f), 7.0f);

  CAnimationCurveChannel* cr = Channel(1, {{0, 1}});
  EXPECT_EQ(cr->Evaluate(0.5f), 0.0f);
  cr->Evaluate(0.5f);
  const std::string msg = "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required";
  EXPECT_EQ(console.text, msg + msg) << "an empty sample list is stale at every use";
  // Cleared so that the bezier message is compared on its own.
  console.text.clear();
  Channel(2, {})->Evaluate(0);
  EXPECT_EQ(console.text, "Cannot evaluate bezier animation curve, a minimum of 2 points is required");

  // Not-a-number and infinite positions and values stay inside the samples.
  CAnimationCurveChannel* c = Channel(1, {{0, 0}, {1, std::numeric_limits<float>::infinity()}});
  // These calls have no expected value; they only have to return.
  c->Evaluate(std::nanf(""));
  c->Evaluate(-std::numeric_limits<float>::infinity());
  CAnimationCurveChannel* lin = Channel(0, {{std::nanf(""), 1}, {0, 0}, {1, 2}});
  lin->Evaluate(std::nanf(""));
  lin->Evaluate(0.5f);
}

TEST_F(Curves, RebuildsOnlyAfterAChange) {
  auto* c = new CAnimationCurveChannel;
  CountingPoint* a = Point<CountingPoint>(0, 0);
  CountingPoint* b = Point<CountingPoint>(1, 10);
  c->SetPoints({a, b});
  EXPECT_FLOAT_EQ(c->Evaluate(0.5f), 5);
  // The evaluation above built the samples and may have asked the points, so counting starts
  // afresh here.
  a->questions = b->questions = 0;
  for (int i = 0; i < 3; ++i) c->Evaluate(0.25f);
  EXPECT_EQ(a->questions + b->questions, 0) << "nothing changed: the points are not asked";

  // A point changed right after a rebuild is still seen.
  Set(b, "posx", Real(0.5));
  EXPECT_FLOAT_EQ(c->Evaluate(0.25f), 5) << "the moved point is seen at the next evaluation";
  EXPECT_GT(a->questions + b->questions, 0);
  a->questions = b->questions = 0;
  c->Evaluate(0.25f);
  EXPECT_EQ(a->questions + b->questions, 0);

  // Settings make the samples stale at once.
  Set(c, "type", Real(2));
  // Read from the field, because GetSamples would rebuild the list before it could be seen empty.
  EXPECT_EQ(c->samples.size(), 0u);
  // Two samples for each of 16 iterations plus the last point make 33; with 2 iterations below it
  // is 5.
  EXPECT_EQ(SampleCount(c), 33);
  Set(c, "iterations", Real(2));
  EXPECT_EQ(SampleCount(c), 5);
}

TEST_F(Curves, CurveFollowsItsChannels) {
  auto* curve = new CAnimationCurve;
  CAnimationCurveChannel* c = Channel(0, {{0, 0}, {1, 1}});
  curve->SetChannels({c});
  // Taken after SetChannels, so that attaching the channel does not itself count as a later
  // change.
  const int32_t s = curve->changeStamp;
  EXPECT_FALSE(curve->HasChangedSince(s));
  // The change is made two levels down, on a point, and the curve has to find it through its
  // channel.
  Set(c->points[0], "value", Real(3));
  EXPECT_TRUE(curve->HasChangedSince(s));
}

TEST_F(Curves, ScriptProperties) {
  auto* curve = new CAnimationCurve;
  auto* p = new CCurvePoint;
  auto* c = new CAnimationCurveChannel;
  EXPECT_EQ(GetReal(c, "type"), 0);
  EXPECT_EQ(GetReal(c, "iterations"), 16);
  EXPECT_TRUE(GetObjects(c, "points").empty());
  EXPECT_EQ(GetReal(p, "posx"), 0);
  EXPECT_EQ(GetString(curve, "name"), "");
  EXPECT_TRUE(GetObjects(curve, "channels").empty());
  // A curve made with new is in no table, unlike one from AnimationCurve_Create, and has index -1.
  EXPECT_EQ(curve->index, -1);

  Set(p, "posx", Real(0.1));
  EXPECT_EQ(GetReal(p, "posx"), double(0.1f)) << "stored as f32";
  Set(c, "name", Str("x"));
  Set(curve, "name", Real(12));
  EXPECT_EQ(GetString(c, "name"), "x");
  EXPECT_EQ(GetString(curve, "name"), "12");

  auto* c2 = new CAnimationCurveChannel;
  auto* c3 = new CAnimationCurveChannel;
  Set(curve, "channels", Objects({c, c2, c3}));
  EXPECT_EQ(GetObjects(curve, "channels"), (std::vector<CScriptObject*>{c, c2, c3}));
  // Index 3 is one past the end of three channels; only the reported message matters here.
  Get(curve, "channels", 3);
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Trying to access entry 3 in an array with 3 elements"});
  // The first entry is valid, yet the whole array is refused: the channels stay at three and the
  // points stay empty.
  Set(curve, "channels", Objects({c, p}));
  Set(c, "points", Objects({p, c2}));
  Set(c, "points", Real(0), 0);
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{
                              "Entry 1 in array passed to channels property is not an animation curve channel",
                              "Entry 1 in array passed to points property is not a point",
                              "Can't currently set an individual element of the points property"}));
  EXPECT_EQ(curve->channels.size(), 3u);
  EXPECT_TRUE(c->points.empty());
  Set(c, "points", Objects({p}));
  EXPECT_EQ(Get(c, "points", 0).obj, p);
}

// The slots grow 0, 1, 2, 4, while count holds the curves actually present, so three curves occupy
// four slots.
TEST_F(Curves, TableGrowsByDoublingAndReusesSlots) {
  AnimationCurveTableState& t = AnimationCurveTable();
  EXPECT_EQ(t.slots.size(), 0u);
  CAnimationCurve* a = AnimationCurve_Create();
  EXPECT_EQ(t.slots.size(), 1u);
  CAnimationCurve* b = AnimationCurve_Create();
  EXPECT_EQ(t.slots.size(), 2u);
  CAnimationCurve* c = AnimationCurve_Create();
  EXPECT_EQ(t.slots.size(), 4u);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(b->index, 1);
  EXPECT_EQ(c->index, 2);
  EXPECT_EQ(t.count, 3);
  AnimationCurve_RemoveFromTable(b);
  EXPECT_EQ(AnimationCurve_Get(1), nullptr);
  EXPECT_EQ(t.count, 2);
  // Slots 1 and 3 are both free, and the new curve takes the lower one without growing the table.
  CAnimationCurve* d = AnimationCurve_Create();
  EXPECT_EQ(d->index, 1);
  EXPECT_EQ(t.slots.size(), 4u);
  // Covers one below the range, one past its end and the smallest 32-bit value, written as a
  // subtraction because its positive part does not fit an int.
  for (int32_t bad : {-1, 4, -2147483647 - 1}) EXPECT_EQ(AnimationCurve_Get(bad), nullptr);
  // Table curves survive collections; the removed one does not.
  const int32_t bSlot = b->slot;
  GC_CollectAll();
  EXPECT_EQ(GC_SlotObject(a->slot), a);
  // The collection may have freed b, so its slot number was read beforehand and the pointer is
  // only compared, never followed.
  EXPECT_NE(GC_SlotObject(bSlot), b);
}

}  // namespace
}  // namespace seqtest
