// Seeded stress run of the collector against a shadow reference graph: structs and arrays with
// random stores, drops and cycles, strings in every struct, incremental slices at a small budget,
// the release thread on and off, and complete collections in between. Checked after every frame:
// no reachable object has left the slot table and no object comes back once gone; at the end a
// complete collection leaves exactly the reachable ones, and releasing the globals leaves nothing.
// The sanitizer build frees every object on release, so a use or a release twice is seen there.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>
#include <vector>

#include "value/gc.h"
#include "vm/arrays.h"

namespace {

constexpr int kFields = 8;
constexpr int32_t kIdVar = 190000;
constexpr int32_t kFieldVar = 191000;
constexpr int32_t kGlobalVar = 192000;
constexpr int32_t kTextVar = 193000;
constexpr int kGlobalFields = 64;

struct Shadow {
  std::vector<std::vector<int>> edges;  // per node, kFields targets (-1 none)
  std::vector<int> globals = std::vector<int>(kGlobalFields, -1);
  std::vector<bool> Reachable() const {
    std::vector<bool> r(edges.size(), false);
    std::vector<int> stack;
    for (int e : globals)
      if (e >= 0) stack.push_back(e);
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      if (r[size_t(n)]) continue;
      r[size_t(n)] = true;
      for (int e : edges[size_t(n)])
        if (e >= 0 && !r[size_t(e)]) stack.push_back(e);
    }
    return r;
  }
};

// The shadow id of a table entry, or -1 (the global object and other bookkeeping objects).
int IdOf(CScriptObject* o) {
  if (o->objectKind == OBJECT_KIND_ARRAY) {
    const RefArray* a = static_cast<vm::CArrayObject*>(o)->array;
    return a && a->length > kFields ? int(a->items[kFields].val) : -1;
  }
  const RValue* c = o->OwnVar(kIdVar);
  return c ? int(c->val) : -1;
}

std::vector<bool> LiveIds(size_t count) {
  std::vector<bool> live(count, false);
  const GlobalObjectTable& t = GlobalObjectTable_Get();
  for (int32_t s = 0; s < t.capacity; ++s) {
    CScriptObject* o = t.slots[s];
    if (!o) continue;
    EXPECT_EQ(o->slot, s);
    const int id = IdOf(o);
    if (id >= 0 && size_t(id) < count) {
      EXPECT_FALSE(live[size_t(id)]) << "object " << id << " registered twice";
      live[size_t(id)] = true;
    }
  }
  return live;
}

RValue ArrayCell(RefArray* a) {
  RValue v;
  v.arr = a;
  v.flags = 0;
  v.kind = VALUE_ARRAY;
  return v;
}
RValue ObjectCell(CScriptObject* o) {
  RValue v;
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}
RValue Number(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

void Stress(int frames, int perFrame, uint32_t seed) {
  const bool cow = Array_CopyOnWrite();
  Array_CopyOnWrite() = false;  // arrays are shared by reference here, as the shadow graph is
  const uint32_t cellsBefore = CellPool_InUse();
  std::mt19937 rng(seed);
  GC_State().allocationGeneration = 4;
  CScriptObject* global = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  GC_State().allocationGeneration = 0;
  GC_SetGlobalObject(global, nullptr);
  GC_Enable(true);
  GC_SetTargetFrameTime(50);

  const int32_t batchesBefore = GC_PostedBatches();
  Shadow shadow;
  std::vector<RValue> handles;    // a cell standing for each node (object or array)
  std::vector<bool> gone;         // left the table
  auto store = [&](int from, int field, const RValue* v) {
    RValue& h = handles[size_t(from)];
    if (RValue_GetKind(&h) == VALUE_ARRAY) {
      vm::Array_SetElementValue(&h, v, nullptr, field);
    } else {
      h.obj->SetVarById(kFieldVar + field, v, 0);
    }
  };

  for (int f = 0; f < frames; ++f) {
    if (f % 17 == 5) GC_SetMultithreadRequest(false);
    if (f % 17 == 11) GC_SetMultithreadRequest(true);
    std::vector<bool> r = shadow.Reachable();
    std::vector<int> live;
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i]) live.push_back(int(i));
    for (int i = 0; i < perFrame; ++i) {
      const int id = int(handles.size());
      RValue h;
      if (rng() % 5 == 0) {
        RefArray* a = vm::Array_New();
        h = ArrayCell(a);
        RValue n = Number(id);
        vm::Array_SetElementValue(&h, &n, nullptr, kFields);  // items 0..7 read as 0
      } else {
        CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        o->AddReal(kIdVar, id);
        o->AddString(kTextVar, "text held by a dying struct");
        h = ObjectCell(o);
      }
      handles.push_back(h);
      shadow.edges.emplace_back(kFields, -1);
      gone.push_back(false);
      live.push_back(id);
      for (int k = 0; k < 2; ++k) {
        const int from = live[rng() % live.size()];
        const int to = live[rng() % live.size()];
        const int field = int(rng() % kFields);
        if (rng() % 4 == 0) {
          RValue zero = Number(0);
          store(from, field, &zero);
          shadow.edges[size_t(from)][size_t(field)] = -1;
        } else {
          store(from, field, &handles[size_t(to)]);
          shadow.edges[size_t(from)][size_t(field)] = to;
        }
      }
      if (rng() % 8 == 0) {
        const int g = int(rng() % kGlobalFields);
        if (rng() % 3 == 0) {
          RValue undef;
          RValue_SetUndefined(&undef);
          global->SetVarById(kGlobalVar + g, &undef, 0);
          shadow.globals[size_t(g)] = -1;
        } else {
          global->SetVarById(kGlobalVar + g, &h, 0);
          shadow.globals[size_t(g)] = id;
        }
      }
    }
    if (f % 10 == 9) GC_RequestCollect();
    GC_Collect(-1);

    r = shadow.Reachable();
    const std::vector<bool> inTable = LiveIds(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
      if (inTable[i]) {
        ASSERT_FALSE(gone[i]) << "object " << i << " came back (frame " << f << ")";
        continue;
      }
      ASSERT_FALSE(r[i]) << "reachable object " << i << " was released (frame " << f << ")";
      gone[i] = true;
    }
  }

  EXPECT_GT(GC_PostedBatches(), batchesBefore);  // the release thread took part

  // A complete collection leaves exactly the reachable objects.
  GC_Collect(4);
  GC_WaitForRelease();
  const std::vector<bool> r = shadow.Reachable();
  const std::vector<bool> inTable = LiveIds(handles.size());
  size_t mismatched = 0;
  for (size_t i = 0; i < handles.size(); ++i) mismatched += r[i] != inTable[i];
  EXPECT_EQ(mismatched, 0u);

  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_ResetGenerations();
  EXPECT_EQ(GlobalObjectTable_Get().liveCount, 0);
  EXPECT_EQ(CellPool_InUse(), cellsBefore);
  for (int i = 0; i < kGCGenerationCount; ++i) EXPECT_EQ(GC_Generation(i).remembered->count(), 0) << i;
  GC_SetMultithreadRequest(true);
  GC_State() = GCState{};
  Array_CopyOnWrite() = cow;
}

#ifdef GC_STRESS_LONG
TEST(GCStress, MillionObjectsOverHundredFrames) { Stress(100, 10000, 20261217); }
#else
TEST(GCStress, ShortSeededRun) {
  Stress(40, 500, 12345);
  Stress(25, 800, 777);
}
#endif

}  // namespace
