// The debugger's read commands on real containers, buffers and instances: each request body goes
// through the same reader the link uses, and forged ids, counts and handles come back as missing.
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "debug/link/debug_link.h"
#include "debug/records/debug_records.h"
#include "debug_client.h"
#include "ds/ds.h"
#include "value/script_object.h"
#include "instance/instance_fixture.h"
#include "net/net_protocol.h"

namespace {

using tools::RecordReader;

class DebugRequests : public InstanceTest {
 protected:
  void TearDown() override {
    DS_FreeAll();
    Buffer_ResetTable();
    InstanceTest::TearDown();
  }
  static void Put(std::vector<uint8_t>* b, const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b->insert(b->end(), c, c + n);
  }
  static void W(std::vector<uint8_t>* b, uint32_t v) { Put(b, &v, 4); }
  static void W64(std::vector<uint8_t>* b, uint64_t v) { Put(b, &v, 8); }
  static void F(std::vector<uint8_t>* b, double v) { Put(b, &v, 8); }
  // One command body through Debug_ReadCommand; the reply body.
  std::vector<uint8_t> Ask(uint32_t command, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> copy = body;
    CBuffer req(eBuffer_Fixed, 1);
    req.Adopt(copy.data(), int32_t(copy.size()), false);
    req.usedSize = req.capacity;
    CBuffer out(0, eBuffer_Grow, 1);
    Debug_ReadCommand(command, &out, &req, -1);
    return std::vector<uint8_t>(out.data, out.data + out.usedSize);
  }
  // A whole packet through Debug_ProcessReadCommand (no socket): the reply as it would be sent.
  std::vector<uint8_t> Process(uint32_t command, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> packet;
    for (uint32_t w : {net::kDebuggerSignature, 44u, uint32_t(16 + body.size()), command}) W(&packet, w);
    packet.insert(packet.end(), body.begin(), body.end());
    CBuffer reply(0, eBuffer_Grow, 1);
    Debug_ProcessReadCommand(command, nullptr, &reply, packet.data(), int32_t(packet.size()));
    return std::vector<uint8_t>(reply.data, reply.data + reply.position);
  }
};

TEST_F(DebugRequests, InstancesThatDoNotExistAreNotFound) {
  CInstance* gone = Make(100005, -1);
  gone->iflags |= kInstDeleted;
  Make(100006, -1);
  std::vector<uint8_t> body;
  for (uint32_t w : {3u, 0xFFFFFFFFu, 100005u, 100006u}) W(&body, w);
  const std::vector<uint8_t> r = Ask(DbgCmd_InstanceData, body);
  RecordReader rd(r);
  EXPECT_EQ(rd.U32(), 3u);
  EXPECT_EQ(rd.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(rd.U32(), 0u);
  EXPECT_EQ(rd.U32(), 100005u);
  EXPECT_EQ(rd.U32(), 0u);
  EXPECT_EQ(rd.U32(), 100006u);
  EXPECT_EQ(rd.U32(), 1u);
  EXPECT_EQ(rd.U32(), 100006u) << "the instance record follows";
  // A count beyond the request: only the ids it holds are answered.
  std::vector<uint8_t> forged;
  for (uint32_t w : {1000000u, 100006u}) W(&forged, w);
  EXPECT_EQ(RecordReader(Ask(DbgCmd_InstanceData, forged)).U32(), 1u);
}

TEST_F(DebugRequests, BufferPages) {
  const int32_t big = CreateBuffer(2500, eBuffer_Fixed, 1);
  const int32_t empty = CreateBuffer(0, eBuffer_Grow, 1);
  for (int32_t i = 0; i < 2500; ++i) Buffer_Get(big)->data[i] = uint8_t(i);
  const struct {
    int32_t id;
    uint32_t page, offset, count;
  } cases[] = {{big, 0, 0, 1024}, {big, 2, 2048, 452}, {big, 5, 2048, 452}, {empty, 0, 0, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> body;
    for (uint32_t w : {1u, uint32_t(c.id), c.page}) W(&body, w);
    const std::vector<uint8_t> r = Ask(DbgCmd_BufferData, body);
    RecordReader rd(r);
    EXPECT_EQ(rd.U32(), 1u);
    EXPECT_EQ(rd.U32(), uint32_t(c.id));
    rd.U32();  // size
    rd.U32();  // type
    rd.U32();  // alignment
    rd.U32();  // position
    EXPECT_EQ(rd.U32(), c.offset) << c.page;
    EXPECT_EQ(rd.U32(), c.count) << c.page;
    ASSERT_EQ(rd.left(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(r[rd.at()], uint8_t(c.offset));
    }
  }
  // A buffer that does not exist, and the request's own buffer (the next slot it takes).
  std::vector<uint8_t> body;
  for (uint32_t w : {2u, 999u, 0u, uint32_t(empty + 1), 0u}) W(&body, w);
  const std::vector<uint8_t> r = Process(DbgCmd_BufferData, body);
  RecordReader rd(r);
  for (int k = 0; k < 3; ++k) rd.U32();  // envelope
  EXPECT_EQ(rd.U32(), 2u);
  EXPECT_EQ(rd.U32(), 999u);
  EXPECT_EQ(rd.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(rd.U32(), uint32_t(empty + 1));
  EXPECT_EQ(rd.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(Buffer_Get(empty + 1), nullptr) << "the request's buffer is gone afterwards";
}

TEST_F(DebugRequests, ContainerPagesAndDestroyedContainers) {
  const int32_t list = DsList_Create();
  RValue v;
  for (int k = 0; k < 120; ++k) {
    RValue_SetReal(&v, k);
    DS_ListPool().Get(list)->Add(&v);
  }
  const int32_t grid = DsGrid_Create(10, 10);
  const int32_t dead = DsList_Create();
  DsList_DestroyById(dead);
  std::vector<uint8_t> body;
  W(&body, 4);
  for (uint32_t w : {0u, uint32_t(list), 0xFFFFFFFFu, 0u, uint32_t(list), 100u, 5u, uint32_t(grid), 3u, 0u,
                     uint32_t(dead), 0u})
    W(&body, w);
  const std::vector<uint8_t> r = Ask(DbgCmd_DSData, body);
  RecordReader rd(r);
  EXPECT_EQ(rd.U32(), 4u);
  // start -1: total only.
  rd.U32(), rd.U32();
  EXPECT_EQ(rd.U32(), 0u) << "start sent as 0";
  EXPECT_EQ(rd.U32(), 120u);
  EXPECT_EQ(rd.U32(), 0u);
  // start 100: items 100 to 119.
  rd.U32(), rd.U32(), rd.U32();
  EXPECT_EQ(rd.U32(), 120u);
  EXPECT_EQ(rd.U32(), 20u);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(rd.U32(), 0u);
    double d;
    const uint64_t bits = rd.U64();
    std::memcpy(&d, &bits, 8);
    EXPECT_EQ(d, 100 + k);
  }
  // grid column 3.
  rd.U32(), rd.U32(), rd.U32();
  EXPECT_EQ(rd.U32(), 10u);
  EXPECT_EQ(rd.U32(), 10u);
  EXPECT_EQ(rd.U32(), 1u);
  for (int k = 0; k < 10; ++k) rd.U32(), rd.U64();
  // the destroyed list.
  rd.U32(), rd.U32(), rd.U32();
  EXPECT_EQ(rd.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(rd.left(), 0u);
  EXPECT_FALSE(rd.failed);
}

TEST_F(DebugRequests, SetValueOnAStackTopAndPastAQueue) {
  const int32_t stack = DsStack_Create();
  const int32_t queue = DsQueue_Create();
  RValue v;
  for (int k = 0; k < 3; ++k) {
    RValue_SetReal(&v, k);
    DS_StackPool().Get(stack)->Push(&v);
    DS_QueuePool().Get(queue)->Enqueue(&v);
  }
  auto set = [&](uint32_t kind, int32_t id, uint32_t index, bool text) {
    std::vector<uint8_t> body;
    for (uint32_t w : {kind, uint32_t(id), index, 0u, text ? 1u : 0u}) W(&body, w);
    if (text) {
      W(&body, 3);
      Put(&body, "ab", 3);
    } else {
      F(&body, 42);
    }
    return RecordReader(Ask(DbgCmd_SetValue, body)).U32();
  };
  EXPECT_EQ(set(2, stack, 0, false), 1u);
  EXPECT_EQ(DS_StackPool().Get(stack)->m_cells[2].val, 42) << "index 0 is the top";
  EXPECT_EQ(set(3, queue, 3, false), 0u);
  EXPECT_EQ(set(3, queue, 0, true), 1u);
  EXPECT_STREQ(RValue_GetStringText(&DS_QueuePool().Get(queue)->m_cells[DS_QueuePool().Get(queue)->m_head]), "ab");
  EXPECT_EQ(set(9, stack, 0, false), 0u);
  EXPECT_EQ(set(2, stack + 7, 0, false), 0u);
}

TEST_F(DebugRequests, BatchAnswersEachSubCommandInOrder) {
  Make(100001, -1);
  const int32_t list = DsList_Create();
  std::vector<uint8_t> body;
  W(&body, 3);
  for (uint32_t w : {7u, 1u, 100001u}) W(&body, w);
  W(&body, 22);
  W(&body, 1);
  W64(&body, 12345);
  for (uint32_t w : {13u, 1u, 0u, uint32_t(list), 0xFFFFFFFFu}) W(&body, w);
  const std::vector<uint8_t> r = Process(DbgCmd_Batch, body);
  RecordReader rd(r);
  EXPECT_EQ(rd.U32(), net::kDebuggerSignature);
  EXPECT_EQ(rd.U32(), r.size()) << "the size field counts every byte sent";
  EXPECT_EQ(rd.U32(), uint32_t(DbgCmd_Batch));
  EXPECT_EQ(rd.U32(), 3u);
  EXPECT_EQ(rd.U32(), 7u);
  EXPECT_EQ(rd.U32(), 1u);
  EXPECT_EQ(rd.U32(), 100001u);
  EXPECT_EQ(rd.U32(), 1u);
  // Skip the instance record: find the flexpanel sub-command after it.
  const std::vector<uint8_t> tail = {22, 0, 0, 0, 1, 0, 0, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     13, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  const auto at = std::search(r.begin(), r.end(), tail.begin(), tail.end());
  ASSERT_NE(at, r.end());
  RecordReader rest(r, size_t(at - r.begin()) + tail.size());
  EXPECT_EQ(rest.U32(), uint32_t(list));
  EXPECT_EQ(rest.U32(), 0u);
  EXPECT_EQ(rest.U32(), 0u) << "empty list: total 0";
  EXPECT_EQ(rest.U32(), 0u);
  EXPECT_EQ(rest.left(), 0u);
}

TEST_F(DebugRequests, GameStateWhileRunningIsTheFlagGlobalsCountersAndRoom) {
  CRoom room;
  Room_Current() = &room;
  Make(100001, 4, 0, 0, &room);
  DsList_Create();  // the counters are pool slots: at least this one
  std::vector<uint8_t> body;
  W(&body, 0x7F);
  const std::vector<uint8_t> r = Ask(DbgCmd_GameState, body);
  Room_Current() = nullptr;
  RecordReader rd(r);
  EXPECT_EQ(rd.U32(), 0u) << "not paused";
  EXPECT_EQ(rd.U32(), 0u) << "no globals";
  EXPECT_GE(rd.U32(), 1u) << "ds_list slots";
  for (int k = 0; k < 5; ++k) rd.U32();
  EXPECT_EQ(rd.U32(), 1u);
  EXPECT_EQ(rd.U32(), 100001u);
  EXPECT_EQ(rd.U32(), 4u);
  EXPECT_EQ(rd.left(), 0u);
}

TEST_F(DebugRequests, LiveStructsAreRead) {
  CScriptObject* st = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue v;
  RValue_SetReal(&v, 2);
  *st->GetOrAddVar(100003) = v;
  std::vector<uint8_t> body;
  W(&body, 1);
  W64(&body, reinterpret_cast<uintptr_t>(st));
  const std::vector<uint8_t> r = Ask(DbgCmd_StructData, body);
  RecordReader rd(r);
  EXPECT_EQ(rd.U32(), 1u);
  EXPECT_EQ(rd.U64(), reinterpret_cast<uintptr_t>(st));
  EXPECT_EQ(rd.U32(), 1u) << "found";
  EXPECT_EQ(rd.U32(), 1u) << "one variable";
  rd.Text();
  EXPECT_EQ(rd.U32(), 0u);
  EXPECT_EQ(rd.U64(), 0x4000000000000000ull);
  EXPECT_EQ(rd.left(), 0u);
}

TEST_F(DebugRequests, ForgedHandlesAreMissing) {
  std::vector<uint8_t> structs;
  W(&structs, 2);
  W64(&structs, 0);
  W64(&structs, 0x123456789ull);
  const std::vector<uint8_t> sr = Ask(DbgCmd_StructData, structs);
  RecordReader s(sr);
  EXPECT_EQ(s.U32(), 2u);
  s.U64();
  EXPECT_EQ(s.U32(), 0u);
  s.U64();
  EXPECT_EQ(s.U32(), 0u);
  std::vector<uint8_t> arrays;
  W(&arrays, 1);
  W64(&arrays, 0x123456789ull);
  W(&arrays, 0);
  const std::vector<uint8_t> ar = Ask(DbgCmd_ArrayData, arrays);
  RecordReader a(ar);
  EXPECT_EQ(a.U32(), 1u);
  EXPECT_EQ(a.U64(), 0x123456789ull);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.left(), 0u);
  // Textures and surfaces that cannot be read: s32 -1 each.
  std::vector<uint8_t> images;
  for (uint32_t w : {2u, 5u, 0u, 77u, 1u}) W(&images, w);
  const std::vector<uint8_t> ir = Ask(DbgCmd_SurfaceData, images);
  RecordReader i(ir);
  EXPECT_EQ(i.U32(), 2u);
  EXPECT_EQ(i.S32(), -1);
  EXPECT_EQ(i.S32(), -1);
}

}  // namespace
