// OBJT, PATH and TMLN chunks written with the tools' writers and loaded through the runner's
// chunk walk; hostile records are refused with the chunk and slot named.
#include <gtest/gtest.h>

#include "asset_writers.h"
#include "chunk_test_util.h"
#include "instance/objects.h"
#include "instance/objects_load.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "instance/events.h"
#include "vm/builtins.h"
#include "vm/code.h"
#include "vm/services.h"

namespace {

using chunk_test::Build;
using chunk_test::Capture;
using chunk_test::Load;

// Builds data files in memory with the tools' writers, loads them through the runner's chunk walk
// and checks the resulting objects, paths and timelines. A Capture made before the load collects
// the log, which is how warnings and refusals are checked. Good files are followed into the tables
// and, in one test, on into the VM; damaged ones must fail with a message naming the chunk, and
// the slot where one is known. The tables are global, so each test starts from a reset and frees
// them at the end.
class AssetLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { chunk_test::ResetAll(); }
  void TearDown() override {
    Object_FreeAll();
    TimeLine_FreeAll();
    Path_FreeAll();
    chunk_test::ResetAll();
  }
};

// A parent of -1 means none; any other value is the slot of the parent in the same list.
tools::ObjectSpec Obj(const char* name, int32_t parent = -1) {
  tools::ObjectSpec o;
  o.name = name;
  o.parent = parent;
  return o;
}

// P(0) -> C(1) -> G(2), X(3) colliding with P and with C.
std::vector<tools::ObjectSpec> Family() {
  std::vector<tools::ObjectSpec> v = {Obj("P"), Obj("C", 0), Obj("G", 1), Obj("X")};
  // The outer index is the event type, so four entries are needed to reach Step at 3. Types 1 and
  // 2 stay empty.
  v[0].events.resize(4);
  v[0].events[0] = {{0, -1, true}};   // Create
  v[0].events[3] = {{0, -1, true}};   // Step
  v[1].events.resize(4);
  v[1].events[3] = {{0, -1, false}};  // own Step, no action
  v[3].events.resize(5);
  // For collisions (type 4) the first value is the slot of the other object: 0 is P and 1 is C.
  // There is no entry for G.
  v[3].events[4] = {{0, -1, true}, {1, -1, true}};
  return v;
}

TEST_F(AssetLoadTest, ObjectsLoadWithInheritanceExpansionAndInternalObject) {
  // The versions sit on both sides of the layout changes: 5 has no physics fields, 8 has only some
  // of them, 9 and 15 have all.
  for (int32_t version : {5, 8, 9, 15}) {
    SCOPED_TRACE(version);
    std::vector<tools::ObjectSpec> objs = Family();
    objs.push_back(tools::ObjectSpec{});
    objs.back().empty = true;  // slot 4: a hole
    objs[3].usesPhysics = true;
    objs[3].points = {1, 2, 3, 4};
    // Friction, awake and kinematic differ from the loader's defaults of 0.2, 1 and 0, so a field
    // that isn't read shows up in the checks.
    objs[3].friction = 0.7f;
    objs[3].awake = false;
    objs[3].kinematic = true;
    objs[3].solid = true;
    objs[3].depth = -5;
    Capture capture;
    // The writer and the file get the same version; otherwise the loader would read a different
    // record layout from the one written.
    const auto bytes = Build([&](tools::DataFileWriter& w) { tools::WriteObjtChunk(w, version, objs); },
                             uint8_t(version));
    const auto r = Load(bytes);
    ASSERT_TRUE(r.first && r.second) << capture.text;
    EXPECT_TRUE(capture.Has("Collision Event time(microsecs)=")) << capture.text;
    // Preparing adds the internal object after the last slot. Four family members, the hole and
    // this one make 6, which puts it at index 5.
    Object_Prepare();
    EXPECT_TRUE(capture.Has("Preparing 6 objects:\n")) << capture.text;

    const CObjectDef* g = Object_Find(2);
    ASSERT_NE(g, nullptr);
    // G has no events of its own. Create comes from P through C, but Step comes from C, whose own
    // record hides P's even though it has no action.
    EXPECT_EQ(g->GetEvent(0, 0)->owner, 0);
    EXPECT_EQ(g->GetEvent(3, 0)->owner, 1);
    const CObjectDef* x = Object_Find(3);
    EXPECT_EQ(x->GetEvent(4, 2)->owner, 3);
    // The same record is shared, not copied, so the pointers are equal and the owner is still X.
    EXPECT_EQ(x->GetEvent(4, 2), x->GetEvent(4, 1));  // G takes X's own (4, C)
    EXPECT_TRUE(x->flags & kObjSolid);
    EXPECT_EQ(x->depth, -5);
    // An empty slot keeps its index, so the objects after it don't shift.
    EXPECT_FALSE(Object_Exists(4));
    EXPECT_STREQ(Object_GetName(4), "<undefined>");
    EXPECT_EQ(Object_InternalIndex(), 5);
    EXPECT_STREQ(Object_GetName(5), "__RKInternalObject__5");
    EXPECT_EQ(Object_Count(), 6);
    if (version < 6) {
      EXPECT_FALSE(x->usesPhysics);
      EXPECT_EQ(x->physicsPointCount, 0);
    } else {
      EXPECT_TRUE(x->usesPhysics);
      // Four floats make two x, y points, so index 2 is the x of the second point.
      ASSERT_EQ(x->physicsPointCount, 2);
      EXPECT_EQ(x->physicsPoints[2], 3);
      EXPECT_FLOAT_EQ(x->physicsFriction, version >= 9 ? 0.7f : 0.2f);
      EXPECT_EQ(x->physicsAwake, version >= 9 ? 0 : 1);
      EXPECT_EQ(x->physicsKinematic, version >= 9 ? 1 : 0);
    }
  }
}

TEST_F(AssetLoadTest, EventCodeIndicesAreCheckedAgainstTheCodeTable) {
  // With a single program in the table, index 0 is the last valid one and index 1 the first that
  // must be refused.
  std::vector<tools::CodeProgram> programs = {{"gml_Object_P_Create_0", "exit.i\n"}};
  auto file = [&](int32_t code) {
    std::vector<tools::ObjectSpec> objs = {Obj("P")};
    objs[0].events.resize(1);
    objs[0].events[0] = {{0, code, true}};
    return Build([&](tools::DataFileWriter& w) {
      ASSERT_TRUE(tools::WriteCodeChunks(w, programs, true).ok);
      tools::WriteObjtChunk(w, 15, objs);
    });
  };
  {
    const auto r = Load(file(0));
    ASSERT_TRUE(r.second);
    const EventRecord* rec = Object_Find(0)->GetEvent(0, 0);
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->code, nullptr);
    EXPECT_EQ(rec->code->codeIndex, 0);
  }
  Capture capture;
  EXPECT_FALSE(Load(file(1)).second);
  EXPECT_TRUE(capture.Has("OBJT slot 0: code index 1 outside the code table")) << capture.text;
  // A refused file leaves no objects behind, not even the one from the earlier good load.
  EXPECT_EQ(Object_Count(), 0);
}

// Function-local static storage, because NoteEvent is a plain callback and has no other way to
// hand its findings to the test.
std::vector<std::vector<int32_t>>& Seen() {
  static std::vector<std::vector<int32_t>> seen;
  return seen;
}
// Records the event state as the running code sees it, then returns a real 0 that the program
// discards with popz.v.
void NoteEvent(RValue& result, void*, void*, int32_t, RValue*) {
  const vm::EventState& e = vm::Event_State();
  Seen().push_back({e.type, e.number, e.objectIndex});
  result.kind = VALUE_REAL;
  result.val = 0;
}

TEST_F(AssetLoadTest, LoadedEventAndMomentCodeRunsThroughTheVm) {
  vm::FunctionAdd("note_event", NoteEvent, 0);
  // Both the Create event and the timeline moment refer to code index 0, so this one program
  // serves both paths.
  std::vector<tools::CodeProgram> programs = {{"gml_Object_P_Create_0", "call.i note_event, 0\npopz.v\nexit.i\n"}};
  std::vector<tools::ObjectSpec> objs = {Obj("P"), Obj("C", 0), Obj("G", 1)};
  objs[0].events.resize(1);
  objs[0].events[0] = {{0, 0, true}};
  std::vector<tools::TimelineSpec> lines(1);
  lines[0].name = "tl";
  lines[0].moments = {{12, 0, true}};
  ASSERT_TRUE(Load(Build([&](tools::DataFileWriter& w) {
                ASSERT_TRUE(tools::WriteCodeChunks(w, programs, true).ok);
                tools::WriteObjtChunk(w, 15, objs);
                tools::WriteTmlnChunk(w, lines);
              })).second);
  Seen().clear();
  // A marker value: each call below sets its own event type, and the last check expects 3 to be
  // restored afterwards.
  vm::Event_State().type = 3;
  PerformEvent(nullptr, nullptr, 2, 0, 0);  // G's Create is P's
  TimeLine_ExecuteMoment(nullptr, nullptr, 0, 0);
  ASSERT_EQ(Seen().size(), 2u);
  // The event was performed on G (2), but the object index seen is 0, the owner of the inherited
  // record.
  EXPECT_EQ(Seen()[0], (std::vector<int32_t>{0, 0, 0}));
  // A moment runs as type 100000, and its number is the time 12, not the position 0 passed in.
  EXPECT_EQ(Seen()[1], (std::vector<int32_t>{100000, 12, 0}));
  EXPECT_EQ(vm::Event_State().type, 3);
}

TEST_F(AssetLoadTest, HostileObjectRecordsAreRefused) {
  // The text serves as the trace label and also as the message expected in the log.
  struct Case {
    const char* what;
    std::function<void(tools::DataFileWriter&)> chunk;
  };
  const Case cases[] = {
      {"slot count past the chunk",
       [](tools::DataFileWriter& w) {
         w.BeginChunk("OBJT");
         // Claims 1000 slots, but no offsets follow.
         w.U32(1000);
         w.EndChunk();
       }},
      {"OBJT slot 0: record past the end of the file",
       [](tools::DataFileWriter& w) {
         w.BeginChunk("OBJT");
         w.U32(1);
         w.U32(0xFFFFFF00u);
         w.EndChunk();
       }},
      {"OBJT slot 1: name does not end inside the file",
       [](tools::DataFileWriter& w) {
         w.BeginChunk("OBJT");
         w.U32(2);
         tools::Label a = w.NewLabel(), b = w.NewLabel();
         w.Ref(a);
         w.Ref(b);
         w.Bind(a);
         // Slot 0 is valid and a zero name offset is accepted, so the loader has to get as far as
         // slot 1 and name it in the message.
         w.U32(0);  // slot 0: no name
         w.Fill(32);
         w.U32(0);  // no event types
         w.Bind(b);
         w.U32(0xFFFFFFF0u);
         w.Fill(32);
         w.U32(0);
         w.EndChunk();
       }},
      {"OBJT slot 0: event type count past the end of the file",
       [](tools::DataFileWriter& w) {
         w.BeginChunk("OBJT");
         w.U32(1);
         tools::Label a = w.NewLabel();
         w.Ref(a);
         w.Bind(a);
         w.Fill(36);
         // At four bytes an entry this count comes to exactly 2^32, which wraps to 0 in 32 bits. A
         // check on a wrapped product would let it pass.
         w.U32(0x40000000u);
         w.EndChunk();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Version 5 is the short layout: 36 bytes, then the event type count, which is why the records
    // above fill just that much.
    const auto bytes = Build([&](tools::DataFileWriter& w) { c.chunk(w); }, 5);
    Capture capture;
    EXPECT_FALSE(Load(bytes).second);
    EXPECT_TRUE(capture.Has(c.what)) << capture.text;
    EXPECT_EQ(Object_Count(), 0);
  }
}

TEST_F(AssetLoadTest, ParentLoopInTheFileIsDroppedWithAWarning) {
  // A's link to B is accepted first; B's link back to A would then close the loop, so only that
  // one is dropped and the file still loads.
  std::vector<tools::ObjectSpec> objs = {Obj("A", 1), Obj("B", 0), Obj("C", 100000)};
  Capture capture;
  ASSERT_TRUE(Load(Build([&](tools::DataFileWriter& w) { tools::WriteObjtChunk(w, 15, objs); })).second);
  EXPECT_TRUE(capture.Has("makes a parent loop")) << capture.text;
  EXPECT_EQ(Object_Find(0)->parent, Object_Find(1));  // the later, looping link goes
  EXPECT_EQ(Object_Find(1)->parent, nullptr);
  EXPECT_EQ(Object_Find(2)->parent, nullptr);  // 100000 and above: no parent
}

TEST_F(AssetLoadTest, PathsAndTimelinesLoad) {
  std::vector<tools::PathSpec> paths(3);
  paths[0].name = "pth_square";
  paths[0].closed = true;
  // Three values per point: (0, 0) and (100, 0), each followed by 100. As the path is closed, its
  // length is 100 out and 100 back, 200 in all.
  paths[0].points = {0, 0, 100, 100, 0, 100};
  paths[1].empty = true;
  paths[2].name = "pth_fine";
  paths[2].kind = 1;
  // Precision above 8 isn't an error: it is reduced to 8 with a warning and the path still loads.
  paths[2].precision = 40;
  paths[2].points = {0, 0, 100, 100, 0, 100, 100, 100, 100};
  std::vector<tools::TimelineSpec> lines(2);
  lines[0].name = "tl_intro";
  lines[0].moments = {{0, -1, true}, {30, -1, false}};
  lines[1].empty = true;
  Capture capture;
  ASSERT_TRUE(Load(Build([&](tools::DataFileWriter& w) {
                tools::WritePathChunk(w, paths);
                tools::WriteTmlnChunk(w, lines);
              })).second)
      << capture.text;
  ASSERT_TRUE(Path_Exists(0));
  EXPECT_FALSE(Path_Exists(1));
  EXPECT_STREQ(Path_GetName(0), "pth_square");
  EXPECT_FLOAT_EQ(Path_Get(0)->length, 200);
  EXPECT_EQ(Path_Get(2)->precision, 8);
  EXPECT_TRUE(capture.Has("precision 40 above 8")) << capture.text;
  EXPECT_EQ(Path_Find("pth_fine"), 2);

  ASSERT_TRUE(TimeLine_Exists(0));
  EXPECT_FALSE(TimeLine_Exists(1));
  EXPECT_STREQ(TimeLine_GetName(0), "tl_intro");
  EXPECT_TRUE(Loader_InImage(TimeLine_GetName(0)));  // the name stays in the image
  const CTimeLine* t = TimeLine_Get(0);
  ASSERT_EQ(t->momentCount, 2);
  EXPECT_EQ(t->times[1], 30);
  // Code index -1 still gives the moment a record, just one without code.
  EXPECT_EQ(Moment_Record(t->actions.entries[0])->code, nullptr);
}

TEST_F(AssetLoadTest, HostilePathAndTimelineCountsAreRefused) {
  Capture capture;
  EXPECT_FALSE(Load(Build([](tools::DataFileWriter& w) {
                 w.BeginChunk("PATH");
                 w.U32(1);
                 tools::Label a = w.NewLabel();
                 w.Ref(a);
                 w.Bind(a);
                 w.U32(0);
                 w.U32(0);
                 w.U32(0);
                 w.U32(4);
                 // At three 4-byte values a point this count would need 3 GiB, so it has to be
                 // refused before anything is allocated or read from it.
                 w.U32(0x10000000u);  // points
                 w.EndChunk();
               })).second);
  EXPECT_TRUE(capture.Has("PATH slot 0: point count past the end of the file")) << capture.text;
  EXPECT_FALSE(Load(Build([](tools::DataFileWriter& w) {
                 w.BeginChunk("TMLN");
                 w.U32(1);
                 tools::Label a = w.NewLabel();
                 w.Ref(a);
                 w.Bind(a);
                 w.U32(0);
                 // Multiplied by eight, this count is exactly 2^32 and would wrap to 0 in 32 bits,
                 // so the limit must hold without such a product.
                 w.U32(0x20000000u);  // moments
                 w.EndChunk();
               })).second);
  EXPECT_TRUE(capture.Has("TMLN slot 0: moment count past the end of the file")) << capture.text;
}

}  // namespace
