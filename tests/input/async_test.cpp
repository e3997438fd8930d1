// The asynchronous request list: ordering, ownership of maps and buffers, headers.
#include "ds/async.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "buffer/buffer_table.h"
#include "core/log_console.h"
#include "ds/ds.h"
#include "support/sandbox_fixture.h"

namespace {

std::string MapText(int32_t map, const char* key) {
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(map);
  if (m == nullptr) return "<no map>";
  RValue k;
  RValue_SetUndefined(&k);
  SetValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  if (p == nullptr) return "<none>";
  if (RValue_GetKind(&p->value) == VALUE_STRING) return RValue_GetStringText(&p->value);
  return std::to_string(int64_t(p->value.val));
}

int32_t NumberedMap(double n) {
  const DsMapInit pair{"n", n, nullptr};
  return CreateDsMap(1, &pair);
}

// Holds a copy of the text, since the event's map is destroyed once its event is over.
struct Delivered {
  int32_t subtype;
  std::string n;
};

class AsyncList : public ::testing::Test {
 protected:
  void SetUp() override { LogConsole_SetMirrorSink(&console); }
  // The mirror sink points at the console member, so it must be unset before the fixture is
  // destroyed.
  void TearDown() override {
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
    LogConsole_SetMirrorSink(nullptr);
  }
  static void Record(int32_t subtype, void* context) {
    static_cast<std::vector<Delivered>*>(context)->push_back({subtype, MapText(Async_LoadMapId(), "n")});
  }
  std::vector<Delivered> Walk() {
    std::vector<Delivered> out;
    Async_WalkRequests(Record, &out);
    return out;
  }
  CapturedConsole console;
};

TEST_F(AsyncList, PostsArriveInPostingOrderInOneWalk) {
  for (int i = 1; i <= 3; ++i) Async_PostEvent(NumberedMap(i), 72);
  const auto got = Walk();
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].subtype, 72);
    EXPECT_EQ(got[i].n, std::to_string(i + 1));
  }
  EXPECT_EQ(Async_RequestCount(), 0);
  EXPECT_EQ(Async_LoadMapId(), -1);
  // Every event map was destroyed after its event.
  for (int32_t id = 0; id < DS_MapPool().count; ++id) EXPECT_FALSE(DS_MapPool().Exists(id)) << id;
}

TEST_F(AsyncList, PostsFromSeveralThreadsKeepEachThreadsOrder) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      // The number carries thread and sequence: thread 2 at step 57 posts 2057, which splits below
      // into 2057 / 1000 = 2 and 2057 % 1000 = 57.
      for (int i = 0; i < 100; ++i) Async_PostEvent(NumberedMap(t * 1000 + i), 72);
    });
  }
  // Every post must be finished before the walk, or the count of 300 would depend on timing.
  for (auto& th : threads) th.join();
  const auto got = Walk();
  ASSERT_EQ(got.size(), 300u);
  int last[3] = {-1, -1, -1};
  for (const Delivered& d : got) {
    const int n = std::stoi(d.n);
    // Threads may interleave freely; only the order within one thread is checked, and the strict
    // comparison also catches an event delivered twice.
    EXPECT_GT(n % 1000, last[n / 1000]);
    last[n / 1000] = n % 1000;
  }
}

int32_t g_Work[8];
int g_WorkCount = 0;
void NoteWork(CAsyncRequest* r) { g_Work[g_WorkCount++ % 8] = r->id; }
// Hands back a new map through the out parameter and the event's subtype as the result. The
// request's id is part of the number, so id 5 gives "105" and shows which request was processed.
int32_t ProcessOwn(CAsyncRequest* r, void*, int32_t* map) {
  *map = NumberedMap(100 + r->id);
  return 63;
}

TEST_F(AsyncList, HeadRequestsAreReachedFirstButDeliveredOnlyWhenDone) {
  Async_PostEvent(NumberedMap(1), 72);
  // The constructor itself puts the request on the list; no other call here adds it, yet the count
  // is 1 after the walk.
  auto* request = new CAsyncRequest("dialog", 16, ProcessOwn, nullptr, nullptr, false);
  request->work = NoteWork;
  EXPECT_EQ(request->scratch[0], 0xFF);
  EXPECT_EQ(request->scratch[15], 0xFF);
  g_WorkCount = 0;
  auto got = Walk();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].n, "1");
  EXPECT_GE(g_WorkCount, 1);  // passed before the posted event was delivered
  EXPECT_EQ(Async_RequestCount(), 1);

  // Copied now because the request leaves the list in the next walk and must not be read
  // afterwards.
  const int32_t id = request->id;
  request->state = kAsyncDone;
  got = Walk();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subtype, 63);
  EXPECT_EQ(got[0].n, std::to_string(100 + id));
  EXPECT_EQ(Async_RequestCount(), 0);
}

TEST_F(AsyncList, IdsAreNeverReused) {
  auto* a = new CAsyncRequest(nullptr, 0, nullptr, nullptr, nullptr, false);
  const int32_t first = a->id;
  Async_DeleteRequest(a);
  auto* b = new CAsyncRequest(nullptr, 0, nullptr, nullptr, nullptr, false);
  EXPECT_GT(b->id, first);
  Async_DeleteRequest(b);
}

TEST_F(AsyncList, BuffersAreFreedAfterTheirEventOnly) {
  const int32_t buffer = CreateBuffer(16, 0, 1);
  // The first event carries -1, no buffer; the second owns the buffer, which must outlive the
  // callback and be gone once the walk returns.
  Async_PostEventWithBuffer(NumberedMap(1), -1, 72);
  Async_PostEventWithBuffer(NumberedMap(2), buffer, 72);
  struct Seen {
    bool bufferLiveDuringEvent[2];
    int i;
    int32_t buffer;
  } seen{{false, false}, 0, buffer};
  Async_WalkRequests([](int32_t, void* c) {
    auto* s = static_cast<Seen*>(c);
    s->bufferLiveDuringEvent[s->i++] = Buffer_Get(s->buffer) != nullptr;
  }, &seen);
  EXPECT_TRUE(seen.bufferLiveDuringEvent[0]);
  EXPECT_TRUE(seen.bufferLiveDuringEvent[1]);
  EXPECT_EQ(Buffer_Get(buffer), nullptr);
}

TEST_F(AsyncList, UndeliveredSubtypesStillFreeTheirMapAndEntry) {
  const int32_t map = NumberedMap(1);
  Async_PostEvent(map, 65);
  Async_PostEvent(NumberedMap(2), 12);  // below 60
  EXPECT_TRUE(Walk().empty());
  EXPECT_EQ(Async_RequestCount(), 0);
  EXPECT_FALSE(DS_MapPool().Exists(map));
  // Both edges of 60 to 80 are covered, along with the excluded values 65, 76 and 79 inside that
  // range.
  for (int s : {60, 64, 66, 75, 80}) EXPECT_TRUE(Async_IsDeliveredSubtype(s)) << s;
  for (int s : {59, 65, 76, 79, 81}) EXPECT_FALSE(Async_IsDeliveredSubtype(s)) << s;
}

TEST_F(AsyncList, AMapTheScriptReplacedDuringTheEventSurvives) {
  Async_PostEvent(NumberedMap(1), 72);
  int32_t replacement = -1;
  Async_WalkRequests([](int32_t, void* c) {
    // The script destroys async_load and makes a map of its own, which takes the same id.
    DsMap_DestroyById(Async_LoadMapId());
    *static_cast<int32_t*>(c) = NumberedMap(7);
  }, &replacement);
  ASSERT_GE(replacement, 0);
  // The new map reuses the event map's id, so a clean-up that went by the id alone would destroy
  // it; reading "7" shows it is still there.
  EXPECT_EQ(MapText(replacement, "n"), "7");
}

TEST_F(AsyncList, ResponseHeadersFillTheOwnMap) {
  auto* r = new CAsyncRequest("http://x", 0, nullptr, nullptr, nullptr, false);
  // The blank line ends the headers, so the text after it must not become a key.
  r->ParseResponseHeaders("A: 1\r\nB: 2\r\n\r\nbad");
  EXPECT_EQ(MapText(r->ownMap, "A"), "1");
  EXPECT_EQ(MapText(r->ownMap, "B"), "2");
  EXPECT_EQ(MapText(r->ownMap, "bad"), "<none>");
  // With the map gone, the next parse has to notice the missing id and log it.
  DsMap_DestroyById(r->ownMap);
  r->ParseResponseHeaders("C: 3\r\n");
  EXPECT_NE(console.lines.find("Unable to find ResponseHeaders map\n"), std::string::npos) << console.lines;
  Async_DeleteRequest(r);
}

TEST_F(AsyncList, ProgressReportsAreDeliveredAndKeepTheEntry) {
  // ProcessOwn would return subtype 63, so the 62 expected below shows that a progress report is
  // built without it.
  auto* r = new CAsyncRequest("http://x/y", 0, ProcessOwn, nullptr, nullptr, false);
  r->state = kAsyncProgress;
  r->expected = 100;
  r->received = 40;
  std::vector<std::string> seen;
  Async_WalkRequests([](int32_t subtype, void* c) {
    auto* s = static_cast<std::vector<std::string>*>(c);
    s->push_back(std::to_string(subtype) + " " + MapText(Async_LoadMapId(), "url") + " " +
                 MapText(Async_LoadMapId(), "sizeDownloaded") + "/" + MapText(Async_LoadMapId(), "contentLength"));
  }, &seen);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "62 http://x/y 40/100");
  EXPECT_EQ(Async_RequestCount(), 1);
}

}  // namespace
