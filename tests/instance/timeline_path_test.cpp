// Timelines (moments, removal, the table's shifting delete, moments through the dispatcher) and
// paths (compute, position, edits, transforms, the table, draw vertices).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "instance/events.h"
#include "instance/objects.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "instance_fixture.h"
#include "vm/services.h"

namespace {

// Copies momentCount entries from the raw array, so slots still counted after a removal show up
// too.
std::vector<int32_t> Times(const CTimeLine& t) { return std::vector<int32_t>(t.times, t.times + t.momentCount); }

TEST(TimeLine, ScriptMomentsStayOrderedAndUnique) {
  CTimeLine t;
  t.AddMomentScript(10, 1);
  t.AddMomentScript(5, 2);
  t.AddMomentScript(20, 3);
  // Time 10 already exists, so this call changes nothing: the entry for 10 keeps script 1.
  t.AddMomentScript(10, 9);
  EXPECT_EQ(Times(t), (std::vector<int32_t>{5, 10, 20}));
  // A script entry is the script index shifted left by one with the low bit set: script 2 gives 5,
  // script 1 gives 3 and script 3 gives 7.
  EXPECT_EQ(t.actions.entries[0], (2u << 1) | 1u);
  EXPECT_EQ(t.actions.entries[1], (1u << 1) | 1u);
  EXPECT_EQ(t.actions.entries[2], (3u << 1) | 1u);

  // Later entries move down one place while both counts stay at 3. The last time remains as a
  // second 20, and its action entry becomes 0.
  t.RemoveMoment(10);
  EXPECT_EQ(Times(t), (std::vector<int32_t>{5, 20, 20}));
  EXPECT_EQ(t.momentCount, 3);
  EXPECT_EQ(t.actions.count, 3u);
  EXPECT_EQ(t.actions.entries[0], (2u << 1) | 1u);
  EXPECT_EQ(t.actions.entries[1], (3u << 1) | 1u);
  EXPECT_EQ(t.actions.entries[2], 0u);
  t.RemoveMoment(7);  // none there
  EXPECT_EQ(t.momentCount, 3);
}

TEST(TimeLine, EmptyMomentsOwnTheirRecords) {
  CTimeLine t;
  t.AddMoment(4);
  t.AddMoment(2);
  // The second moment at time 4 is not added, so two records exist, sorted by time.
  t.AddMoment(4);
  EXPECT_EQ(Times(t), (std::vector<int32_t>{2, 4}));
  EXPECT_NE(Moment_Record(t.actions.entries[0]), nullptr);
  t.RemoveMoment(2);  // frees the record (the sanitizer build catches a leak or a double free)
  EXPECT_EQ(Times(t), (std::vector<int32_t>{4, 4}));
}

TEST(TimeLine, TableDeleteShiftsLaterIds) {
  TimeLine_Init();
  EXPECT_EQ(TimeLine_Add(), 0);
  EXPECT_EQ(TimeLine_Add(), 1);
  EXPECT_EQ(TimeLine_Add(), 2);
  // Kept to show that deletion moves the timeline object itself to the lower index and does not
  // build a new one.
  CTimeLine* second = TimeLine_Get(1);
  EXPECT_EQ(TimeLine_Delete(0), 1);
  EXPECT_EQ(TimeLine_Get(0), second);
  // The name moves with the timeline, so after the shift the number in it no longer matches the
  // index.
  EXPECT_STREQ(TimeLine_GetName(0), "__newtimeline1");
  EXPECT_STREQ(TimeLine_GetName(1), "__newtimeline2");
  EXPECT_FALSE(TimeLine_Exists(2));
  EXPECT_STREQ(TimeLine_GetName(2), "<undefined>");
  EXPECT_EQ(TimeLine_Delete(2), 0);
  // New ids come from a count that deletion does not lower, so the result is 3 and index 2 stays a
  // gap, which the id list skips.
  EXPECT_EQ(TimeLine_Add(), 3);
  EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");
  EXPECT_EQ(TimeLine_Find("__newtimeline2"), 1);
  EXPECT_EQ(TimeLine_Find("nope"), -1);
  std::vector<int32_t> ids;
  TimeLine_GetAllIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3}));
  TimeLine_FreeAll();
}

class MomentTest : public InstanceTest {};

// The script runner below captures nothing, so its results go to a static; the test clears it
// before use.
std::vector<std::vector<int32_t>>& ScriptRuns() {
  static std::vector<std::vector<int32_t>> runs;
  return runs;
}

TEST_F(MomentTest, MomentRunsAsTimelineEventWithoutDepth) {
  TimeLine_Init();
  const int32_t id = TimeLine_Add();
  TimeLine_Get(id)->AddMomentScript(7, 3);
  ScriptRuns().clear();
  ScriptRunner old = Event_SetScriptRunner([](int32_t script, CInstance*, CInstance*) {
    const vm::EventState& e = vm::Event_State();
    // Copies the event state while the script runs, since it is restored once the moment is done.
    ScriptRuns().push_back({script, e.type, e.number, e.objectIndex, Event_Depth()});
  });
  CRoom room;
  Room_Current() = &room;
  CInstance* a = Make(100001, -1, 0, 0, &room);
  vm::Event_State().type = 3;
  // The last argument is the moment's position in the list, not its time: 0 is the moment at time
  // 7.
  TimeLine_ExecuteMoment(a, a, id, 0);
  TimeLine_ExecuteMoment(a, a, id, 1);   // no such moment
  TimeLine_ExecuteMoment(a, a, 5, 0);    // no such timeline
  Room_PendingIndex() = 1;
  TimeLine_ExecuteMoment(a, a, id, 0);   // room change pending
  Room_PendingIndex() = -1;
  ASSERT_EQ(ScriptRuns().size(), 1u);
  // Script 3 reaches the runner as 100003 and the event type is 100000. The number is the moment's
  // time and the object index is the timeline's id. Depth 0 shows that a moment does not count
  // towards the dispatcher's recursion limit.
  EXPECT_EQ(ScriptRuns()[0], (std::vector<int32_t>{100003, 100000, 7, id, 0}));
  EXPECT_EQ(vm::Event_State().type, 3);
  Event_SetScriptRunner(old);
  Room_Current() = nullptr;
  TimeLine_FreeAll();
}

// ---- paths

struct Pt {
  float x, y;
};
std::vector<Pt> Computed(const CPath& p) {
  std::vector<Pt> v;
  for (int32_t i = 0; i < p.computedCount; ++i) v.push_back({p.computed[i].x, p.computed[i].y});
  return v;
}
void ExpectPoints(const CPath& p, const std::vector<Pt>& want) {
  const std::vector<Pt> got = Computed(p);
  // Returns from this helper on a mismatch, before the loop could read past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(got[i].x, want[i].x) << i;
    EXPECT_FLOAT_EQ(got[i].y, want[i].y) << i;
  }
}

TEST(Path, StraightClosedLengthAndPosition) {
  CPath p;
  p.AddPoint(0, 0, 100);
  p.AddPoint(100, 0, 50);
  // Paths start out closed, so the first point is repeated at the end and the way back counts: 100
  // + 100 = 200.
  ExpectPoints(p, {{0, 0}, {100, 0}, {0, 0}});
  EXPECT_FLOAT_EQ(p.length, 200);
  float x, y, s;
  // 0.75 of 200 is 150, halfway along the way back. That gives x 50 and a speed halfway between 50
  // and 100.
  p.GetPosition(0.75f, &x, &y, &s);
  EXPECT_FLOAT_EQ(x, 50);
  EXPECT_FLOAT_EQ(y, 0);
  EXPECT_FLOAT_EQ(s, 75);
  p.GetPosition(0.5f, &x, &y, &s);  // exactly at a point: the span that starts there
  EXPECT_FLOAT_EQ(x, 100);
  // Positions above 1 are held at the end, which on a closed path is the first point with its
  // speed.
  p.GetPosition(2, &x, &y, &s);
  EXPECT_FLOAT_EQ(x, 0);
  EXPECT_FLOAT_EQ(s, 100);
}

TEST(Path, PositionOfDegeneratePaths) {
  CPath none;
  float x = 1, y = 1, s = 0;
  // A path without points answers 0, 0 with speed 100 and overwrites what was in the outputs.
  none.GetPosition(0.3f, &x, &y, &s);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(s, 100);
  CPath one;
  one.closed = 0;
  one.AddPoint(5, 6, 70);
  EXPECT_EQ(one.computedCount, 1);
  EXPECT_EQ(one.length, 0);
  // With one point there is no length to measure along, so any position gives that point.
  one.GetPosition(0.9f, &x, &y, &s);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(s, 70);
  // Zero-length spans in the middle: the position never divides by zero.
  CPath z;
  z.closed = 0;
  for (Pt q : std::vector<Pt>{{0, 0}, {10, 0}, {10, 0}, {10, 0}, {20, 0}}) z.AddPoint(q.x, q.y, 100);
  // The length is 20, so 0.5 is 10, exactly where three points coincide; 0.75 is 15, inside the
  // last span.
  z.GetPosition(0.5f, &x, &y, &s);
  EXPECT_FLOAT_EQ(x, 10);
  z.GetPosition(0.75f, &x, &y, &s);
  EXPECT_FLOAT_EQ(x, 15);
}

TEST(Path, SmoothSubdivisionAndPrecisionZero) {
  CPath p;
  p.closed = 0;
  p.kind = 1;
  p.precision = 1;
  p.AddPoint(0, 0, 100);
  p.AddPoint(100, 0, 100);
  p.AddPoint(100, 100, 100);
  // The curve runs between the middles of the two sides, 50, 0 and 100, 50, and bends towards the
  // corner 100, 0. One subdivision adds its halfway point: x = 50/4 + 100/2 + 100/4 = 87.5 and y =
  // 50/4 = 12.5. An open path also gets its two end points.
  ExpectPoints(p, {{0, 0}, {87.5f, 12.5f}, {100, 100}});
  // Without subdivision just the two end points of the open path remain. Closing it removes those
  // as well, which leaves an empty list.
  p.SetPrecision(0);
  ExpectPoints(p, {{0, 0}, {100, 100}});
  p.SetClosed(true);
  EXPECT_EQ(p.computedCount, 0);
  p.SetPrecision(3);
  EXPECT_GT(p.computedCount, 3);
  EXPECT_FLOAT_EQ(p.computed[0].x, p.computed[p.computedCount - 1].x);  // closed: ends where it began
  // Spans shorter than 4 pixels are not subdivided.
  CPath tiny;
  tiny.closed = 0;
  tiny.kind = 1;
  tiny.precision = 8;
  tiny.AddPoint(0, 0, 100);
  tiny.AddPoint(2, 0, 100);
  tiny.AddPoint(2, 2, 100);
  // One curve point and the two ends, in spite of precision 8: the side middles 1, 0 and 2, 1 are
  // about 1.4 pixels apart.
  EXPECT_EQ(tiny.computedCount, 3);
}

TEST(Path, EditsAndTransforms) {
  CPath p;
  p.closed = 0;
  EXPECT_EQ(p.AddPoint(0, 0, 100), 0);
  EXPECT_EQ(p.AddPoint(10, 0, 100), 1);
  p.InsertPoint(2, 10, 10, 100);  // index = count appends
  p.InsertPoint(4, 99, 99, 100);  // past the count: nothing
  p.InsertPoint(-1, 99, 99, 100);
  EXPECT_EQ(p.pointCount, 3);
  // With three points, index 3 is one past the last, so both the change and the delete are
  // ignored.
  p.ChangePoint(3, 1, 1, 1);
  p.DeletePoint(3);
  EXPECT_EQ(p.pointCount, 3);
  p.Reverse();
  EXPECT_EQ(p.points[0].x, 10);
  EXPECT_EQ(p.points[0].y, 10);
  p.Mirror();  // about x = 5
  EXPECT_FLOAT_EQ(p.points[0].x, 0);
  p.Flip();  // about y = 5
  EXPECT_FLOAT_EQ(p.points[0].y, 0);
  p.Shift(5, 5);
  EXPECT_FLOAT_EQ(p.points[2].x, 15);
  // Scales about the centre, not the origin: x runs from 5 to 15 around 10, so 15 moves to 20.
  p.Scale(2, 1);
  EXPECT_FLOAT_EQ(p.points[2].x, 20);
  CPath r;
  r.closed = 0;
  r.AddPoint(-10, 0, 100);
  r.AddPoint(10, 0, 100);
  r.Rotate(90);  // anticlockwise on screen: the right end goes up (y smaller)
  EXPECT_NEAR(r.points[1].x, 0, 1e-4);
  EXPECT_NEAR(r.points[1].y, -10, 1e-4);
  EXPECT_FLOAT_EQ(r.computed[r.computedCount - 1].y, r.points[1].y);  // recomputed
  // Appending a path to itself must take the point count first and survive its own array growing;
  // two points become four.
  r.Append(&r);
  EXPECT_EQ(r.pointCount, 4);
}

class PathTableTest : public InstanceTest {};

TEST_F(PathTableTest, TableAddDeleteDuplicateAssign) {
  // Starts from an empty table so that the ids below begin at 0.
  Path_FreeAll();
  EXPECT_EQ(Path_Add(), 0);
  EXPECT_EQ(Path_Add(), 1);
  EXPECT_STREQ(Path_GetName(1), "__newpath1");
  Path_Get(0)->AddPoint(3, 4, 100);
  // Unlike timelines, paths keep their ids: deletion leaves a hole at 1, and a second delete
  // returns 0.
  EXPECT_EQ(Path_Delete(1), 1);
  EXPECT_EQ(Path_Delete(1), 0);
  EXPECT_STREQ(Path_GetName(1), "<undefined>");
  EXPECT_EQ(Path_Duplicate(0), 2);  // ids are never reused
  EXPECT_STREQ(Path_GetName(2), "__newpath2");
  EXPECT_EQ(Path_Get(2)->pointCount, 1);
  EXPECT_EQ(Path_Duplicate(1), -1);
  // The target comes first and the source second.
  EXPECT_EQ(Path_Assign(1, 0), 1);  // into the hole
  EXPECT_EQ(Path_Get(1)->pointCount, 1);
  // Assigning a path to itself is refused with an error, and the path keeps its point.
  EXPECT_EQ(Path_Assign(0, 0), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("ERROR: Can not assign a path to itself!"), std::string::npos);
  EXPECT_EQ(Path_Assign(7, 0), 0);
  EXPECT_EQ(Path_Find("__newpath2"), 2);
  std::vector<int32_t> ids;
  Path_GetAllIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));
  Path_FreeAll();
}

// Stands in for the vertex buffer. It is static because the sink's functions capture nothing, and
// assigning a new block may invalidate pointers to the previous one.
std::vector<PathVertex>& SinkBlock() {
  static std::vector<PathVertex> v;
  return v;
}

TEST(Path, DrawVertices) {
  PathDrawSink sink;
  sink.reserve = [](int32_t primitive, int32_t count) -> PathVertex* {
    EXPECT_EQ(primitive, 3);
    SinkBlock().assign(size_t(count), PathVertex{});
    return SinkBlock().data();
  };
  sink.depth = [] { return 0.5f; };
  sink.colour = [] { return 0xFF00FF00u; };
  Path_SetDrawSink(sink);
  CPath p;
  p.closed = 0;
  p.AddPoint(10, 10, 100);
  p.AddPoint(12, 10, 100);  // length 2: nothing
  // Emptied first, so an empty block afterwards proves that reserve was not called.
  SinkBlock().clear();
  EXPECT_EQ(p.BuildDrawVertices(0, 0, 0), nullptr);
  EXPECT_TRUE(SinkBlock().empty());
  // One vertex for every 4 pixels of length: 6 / 4 = 1.5, rounded to 2.
  p.ChangePoint(1, 16, 10, 100);  // length 6: 1.5 rounds to 2
  ASSERT_NE(p.BuildDrawVertices(0, 100, 200), nullptr);
  ASSERT_EQ(SinkBlock().size(), 2u);
  EXPECT_FLOAT_EQ(SinkBlock()[0].x, 100);
  EXPECT_FLOAT_EQ(SinkBlock()[0].y, 200);
  // The vertices lie at 0 and at half of the length, so the second is 3 pixels on from the start
  // at 100. The end of the path at 106 gets no vertex.
  EXPECT_FLOAT_EQ(SinkBlock()[1].x, 103);
  EXPECT_EQ(SinkBlock()[1].colour, 0xFF00FF00u);
  EXPECT_EQ(SinkBlock()[1].z, 0.5f);
  p.BuildDrawVertices(1, 0, 0);  // absolute: where the path lies
  EXPECT_FLOAT_EQ(SinkBlock()[0].x, 10);
  CPath c;
  c.AddPoint(0, 0, 100);
  // Length 6 gives 2 as before, and a closed path gets one more to come back to its start.
  c.AddPoint(3, 0, 100);  // closed: length 6, three vertices
  c.BuildDrawVertices(1, 0, 0);
  EXPECT_EQ(SinkBlock().size(), 3u);
  // The sink is global, so it is reset to keep later tests from drawing into this block.
  Path_SetDrawSink(PathDrawSink{});
}

}  // namespace

// Edits only mark the computed list stale: every reader recomputes first, so a path read after a
// run of edits answers as one recomputed after each edit does.
TEST(Path, EveryReaderSeesTheEditedPath) {
  // Nothing is read between the edits, so the path leaves here without having been recomputed by a
  // reader.
  auto edit = [](CPath& p) {
    p.closed = 0;
    for (int i = 0; i < 40; ++i) p.AddPoint(float(i * 10), float(i % 3), 100);
    // Moves the last point out to x 1000, which changes the length, the last x and the speed near
    // the end, so a stale list would give different answers.
    p.ChangePoint(39, 1000, 0, 50);
    p.DeletePoint(0);
    p.InsertPoint(5, 55, 5, 100);
  };
  CPath fresh;
  edit(fresh);
  fresh.Compute();
  const std::vector<std::function<float(const CPath&)>> readers = {
      [](const CPath& p) { return float(p.length); },
      [](const CPath& p) { return float(p.computedCount); },
      [](const CPath& p) { return float(p.computed[p.computedCount - 1].x); },
      [](const CPath& p) { return p.GetX(0.5f); },
      [](const CPath& p) { return p.GetSpeed(0.99f); },
  };
  for (size_t k = 0; k < readers.size(); ++k) {
    // A new path for each reader: the first read recomputes the list and would hide a later reader
    // that fails to do so.
    CPath p;
    edit(p);
    EXPECT_FLOAT_EQ(readers[k](p), readers[k](fresh)) << k;
  }
  // The draw strip too (its vertex count comes from the length).
  PathDrawSink sink;
  sink.reserve = [](int32_t, int32_t count) -> PathVertex* {
    SinkBlock().assign(size_t(count), PathVertex{});
    return SinkBlock().data();
  };
  Path_SetDrawSink(sink);
  CPath drawn;
  edit(drawn);
  drawn.BuildDrawVertices(1, 0, 0);
  // Saved now, because drawing the second path replaces the shared block.
  const size_t count = SinkBlock().size();
  fresh.BuildDrawVertices(1, 0, 0);
  EXPECT_EQ(count, SinkBlock().size());
  // The path runs from x 10 to 1000, at least 990 pixels, so one vertex per 4 pixels gives about
  // 247. A length from before the edits would fall well short of 200.
  EXPECT_GT(count, 200u);
  Path_SetDrawSink(PathDrawSink{});
}
