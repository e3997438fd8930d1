// The buffer built-ins by name, and asynchronous save and load groups delivered by a walk of the
// request list.
#include "buffer/buffer_script.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_group.h"
#include "buffer/buffer_helpers.h"
#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "support/sandbox_fixture.h"
#include "vm/builtins.h"

namespace {

// The cell is made undefined before Buffer_SetReference fills it in, so the setter starts from an
// initialised cell.
RValue Ref(int32_t id) {
  RValue v;
  RValue_SetUndefined(&v);
  Buffer_SetReference(&v, id);
  return v;
}

RValue Undefined() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}

// Reads one value of a DS map as whole-number text, so 1.0 comes back as "1". A missing map or key
// gives a bracketed marker that no number can equal, which makes the comparison fail with a
// readable message instead of stopping on a null pointer. The lock is held until the return
// because p is still read there.
std::string MapText(int32_t map, const char* key) {
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(map);
  if (m == nullptr) return "<no map>";
  RValue k = Text(key);
  DsMapPair* p = m->Find(&k);
  // The key cell serves only the lookup and is freed before p is tested, so both return paths are
  // covered.
  RValue_Free(&k);
  if (p == nullptr) return "<none>";
  return std::to_string(int64_t(p->value.val));
}

// Each test starts with an empty buffer table and a freshly filled built-in table, because both
// are global state and the tests compare ids and positions with exact numbers.
class BufferScript : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    Buffer_ResetTable();
    vm::Builtin_Reset();
    Buffer_RegisterBuiltins();
  }
  // Groups and requests go first, while the buffers that queued loads count as in use still exist.
  // The sandbox goes last, mirroring SetUp.
  void TearDown() override {
    BufferGroup_Reset();
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
    vm::Builtin_Reset();
    SandboxTest::TearDown();
  }
  // Calls a built-in by name with it as the current built-in; answers the result cell.
  static void Call(const char* name, Cell& result, std::initializer_list<RValue> args) {
    int32_t id = -1;
    // A failed ASSERT leaves only this helper, not the calling test, so result then keeps whatever
    // it held.
    ASSERT_TRUE(vm::FunctionFind(name, &id)) << name;
    const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
    std::vector<RValue> a(args);
    // Argument reports take the function's name from the current built-in; with none set they say
    // "Unknown Function".
    vm::Builtin_SetCurrent(entry);
    entry->function(result.v, nullptr, nullptr, int32_t(a.size()), a.data());
    vm::Builtin_SetCurrent(nullptr);
    // Call consumes its arguments: text made by Text() is freed here, so callers pass fresh cells
    // and free nothing.
    for (RValue& v : a) RValue_Free(&v);
  }
  // -1000 marks a result that is not a real, well apart from the -1 and 0 the tests expect. A bool
  // result also lands there, so buffer_exists is tested through Call instead.
  static double Number(const char* name, std::initializer_list<RValue> args) {
    Cell r;
    Call(name, r, args);
    return r.kind() == VALUE_REAL ? r.v.val : -1000;
  }
  static int32_t Bytes(const std::string& bytes, int32_t kind = eBuffer_Grow) {
    const int32_t id = CreateBuffer(int32_t(bytes.size()), kind, 1);
    std::memcpy(Buffer_Get(id)->data, bytes.data(), bytes.size());
    // Copying straight into data bypasses Write, so usedSize has to be set by hand to cover the
    // bytes.
    Buffer_Get(id)->usedSize = int32_t(bytes.size());
    return id;
  }
  struct Event {
    int32_t subtype;
    std::string id, status, error;
  };
  // Runs the pending requests and copies each event while its map is current, which is why
  // Async_LoadMapId is read inside the callback. The lambda captures nothing so that it can be
  // passed as a plain function pointer; the vector travels through the void pointer.
  static std::vector<Event> Walk() {
    std::vector<Event> events;
    Async_WalkRequests([](int32_t subtype, void* c) {
      static_cast<std::vector<Event>*>(c)->push_back({subtype, MapText(Async_LoadMapId(), "id"),
                                                      MapText(Async_LoadMapId(), "status"),
                                                      MapText(Async_LoadMapId(), "error")});
    }, &events);
    return events;
  }
};

// An index is the place in the table, so inserting or moving an entry shifts those after it. The
// samples include both ends.
TEST_F(BufferScript, TableOrderAndCounts) {
  // ASSERT rather than EXPECT, because the loop below dereferences entries up to index 44.
  ASSERT_EQ(vm::Builtin_Count(), 45);
  const struct {
    int32_t index;
    const char* name;
    int32_t argc;
  } cases[] = {{0, "buffer_create", 3}, {18, "buffer_copy_stride", 8}, {44, "buffer_decompress", 1},
               {12, "buffer_save_async", 4}, {15, "buffer_async_group_end", 0}};
  for (const auto& c : cases) {
    EXPECT_STREQ(vm::Builtin_Get(c.index)->name, c.name);
    EXPECT_EQ(vm::Builtin_Get(c.index)->argCount, c.argc) << c.name;
  }
}

TEST_F(BufferScript, SaveAsyncAloneWritesIntoDefaultAndReportsItsId) {
  const int32_t b = Bytes("hello");
  // Offset 0 with size -1 takes everything from the offset to the end. Outside a group the call
  // answers a request id at once.
  const double id = Number("buffer_save_async", {Ref(b), Text("a.sav"), Real(0), Real(-1)});
  ASSERT_GE(id, 0);
  // Later changes to the buffer do not reach the file.
  Buffer_Get(b)->data[0] = 'J';
  // The file is written by the walk, not by the call.
  EXPECT_FALSE(os::FileExists(save + "default/a.sav"));
  const auto events = Walk();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].subtype, 72);
  // The event carries the id the call returned, so a caller can pair the two.
  EXPECT_EQ(events[0].id, std::to_string(int64_t(id)));
  EXPECT_EQ(events[0].status, "1");
  EXPECT_EQ(events[0].error, "0");
  EXPECT_EQ(Get(save + "default/a.sav"), "hello");
}

TEST_F(BufferScript, GroupGathersFilesIntoItsFolder) {
  const int32_t b = Bytes("0123456789");
  Cell none;
  Call("buffer_async_group_begin", none, {Text("slot1")});
  // Inside a group a save has no id of its own and answers -1; the single id comes from
  // buffer_async_group_end. Of "0123456789", offset 0 with size 2 gives "01", offset 5 with size
  // -1 gives "56789", and offset 8 with size 100 is cut to the 2 bytes left, "89".
  EXPECT_EQ(Number("buffer_save_async", {Ref(b), Text("x"), Real(0), Real(2)}), -1);
  EXPECT_EQ(Number("buffer_save_async", {Ref(b), Text("y"), Real(5), Real(-1)}), -1);
  EXPECT_EQ(Number("buffer_save_async", {Ref(b), Text("z"), Real(8), Real(100)}), -1);
  const double id = Number("buffer_async_group_end", {});
  ASSERT_GE(id, 0);
  const auto events = Walk();
  // Three files in one group make one request, so one event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, "1");
  EXPECT_EQ(Get(save + "slot1/x"), "01");
  EXPECT_EQ(Get(save + "slot1/y"), "56789");
  EXPECT_EQ(Get(save + "slot1/z"), "89");
}

TEST_F(BufferScript, UnwritableFileGivesStatusZeroAndStillFires) {
  ASSERT_TRUE(os::CreateDirectories(save + "default/a.sav").ok());  // a folder where the file would go
  const int32_t b = Bytes("x");
  // Queueing still succeeds, because the failure appears only when the walk tries to write.
  ASSERT_GE(Number("buffer_save_async", {Ref(b), Text("a.sav"), Real(0), Real(-1)}), 0);
  const auto events = Walk();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, "0");
}

TEST_F(BufferScript, GroupErrors) {
  // Reports are collected and compared as an ordered list, and each call below depends on the
  // group state left by the ones before it.
  ErrorCapture errors;
  Cell r;
  const int32_t b = Bytes("x");

  Call("buffer_async_group_end", r, {});
  // A refused name opens no group: the begin for g that follows raises no error.
  Call("buffer_async_group_begin", r, {Text("a b")});
  Call("buffer_async_group_begin", r, {Text("g")});
  Call("buffer_async_group_end", r, {});  // nothing queued: the group stays open
  Call("buffer_async_group_begin", r, {Text("h")});
  Call("buffer_save_async", r, {Ref(b), Text("s"), Real(0), Real(-1)});
  // The save before it made g a saving group, so the load is turned away and must leave no use on
  // the buffer.
  Call("buffer_load_async", r, {Ref(b), Text("l"), Real(0), Real(-1)});
  const std::vector<std::string> expected = {
      "no matching buffer_group_begin",
      "Group name should not contain whitespace or slash characters.",
      "no content in group to save",
      "only one buffer group at a time",
      "mixing async save and loads in the same group",
  };
  EXPECT_EQ(errors.Messages(), expected);
  EXPECT_EQ(Buffer_Get(b)->useCount, 0);

  // The option call answers 0 for an unknown name and 1 for an accepted one, whether the value is
  // text or a number.
  EXPECT_EQ(Number("buffer_async_group_option", {Text("zz"), Real(1)}), 0);
  EXPECT_NE(console.lines.find("unknown option zz passed to F_BUFFER_Async_Group_Option\n"), std::string::npos);
  EXPECT_EQ(Number("buffer_async_group_option", {Text("slottitle"), Text("t")}), 1);
  EXPECT_EQ(Number("buffer_async_group_option", {Text("showdialog"), Real(1)}), 1);
}

TEST_F(BufferScript, TemporaryLocationMustBeTheGamesOwn) {
  Cell r;
  // The refusal is looked for in the path lookup made afterwards and in the console line; the
  // result cell is not checked.
  Call("buffer_async_group_option", r, {Text("temprloc"), Text("/etc")});
  char out[kLoadSavePathMax];
  LoadSave_GetSaveFileName(out, sizeof out, "/etc/passwd");
  EXPECT_STREQ(out, "");  // still refused
  EXPECT_NE(console.lines.find("temprloc: ignoring '/etc'"), std::string::npos) << console.lines;
}

TEST_F(BufferScript, AsyncLoadsFillGrowAndHoldTheirBuffer) {
  ASSERT_TRUE(os::CreateDirectories(save + "default").ok());
  Put(save + "default/eight", "ABCDEFGH");
  // The file has 8 bytes. The fixed buffer of 4 takes the first 4, while the growing buffer of 1
  // is enlarged to 8.
  const int32_t fixed = CreateBuffer(4, eBuffer_Fixed, 1);
  const int32_t grow = CreateBuffer(1, eBuffer_Grow, 1);
  ASSERT_GE(Number("buffer_load_async", {Ref(fixed), Text("eight"), Real(0), Real(-1)}), 0);
  ASSERT_GE(Number("buffer_load_async", {Ref(grow), Text("eight"), Real(0), Real(-1)}), 0);
  EXPECT_NE(console.lines.find("LOAD: numFiles 1, numBundleFiles 0\n"), std::string::npos) << console.lines;
  {
    ErrorCapture errors;
    Cell r;
    // A pending load counts as one use of its buffer, which stops a delete from taking the memory
    // away before the walk fills it.
    Call("buffer_delete", r, {Ref(fixed)});
    ASSERT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(errors.Messages()[0], "Cannot delete buffer, it's in use by 1 others");
  }
  const auto events = Walk();
  // Two loads outside a group are two requests, so two events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(fixed)->data), 4), "ABCD");
  EXPECT_EQ(Buffer_Get(grow)->capacity, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(grow)->data), 8), "ABCDEFGH");
  Cell r;
  // The walk has given the use back, so the same delete now works.
  Call("buffer_delete", r, {Ref(fixed)});
  EXPECT_EQ(Buffer_Get(fixed), nullptr);
}

TEST_F(BufferScript, LoadGroupsMustNotMixBundleAndSaveArea) {
  // These go into the program folder and count as bundle files; d further down goes into the save
  // folder.
  for (const char* n : {"a", "b", "c"}) Put(program + n, n);
  const int32_t b = CreateBuffer(1, eBuffer_Grow, 1);
  Cell r;
  Call("buffer_async_group_begin", r, {Text("")});
  for (const char* n : {"a", "b", "c"}) Call("buffer_load_async", r, {Ref(b), Text(n), Real(0), Real(-1)});
  EXPECT_GE(Number("buffer_async_group_end", {}), 0);
  EXPECT_NE(console.lines.find("LOAD: numFiles 3, numBundleFiles 3\n"), std::string::npos) << console.lines;
  ASSERT_EQ(Walk().size(), 1u);
  // A delivered request has left the list, so a second walk finds nothing.
  EXPECT_EQ(Walk().size(), 0u);
  // All three queued loads have released the one buffer they share.
  EXPECT_EQ(Buffer_Get(b)->useCount, 0);

  Put(save + "d", "d");
  ErrorCapture errors;
  Call("buffer_async_group_begin", r, {Text("")});
  for (const char* n : {"a", "d"}) Call("buffer_load_async", r, {Ref(b), Text(n), Real(0), Real(-1)});
  // A bundle file and a save file cannot share a request, so the end answers -1 for the whole
  // group and leaves nothing queued.
  EXPECT_EQ(Number("buffer_async_group_end", {}), -1);
  ASSERT_EQ(errors.Messages().size(), 1u);
  EXPECT_EQ(errors.Messages()[0], "Do not mix buffer loads from bundle and savedata in one group.");
  EXPECT_EQ(Buffer_Get(b)->useCount, 0);  // released, so the buffer can go
  EXPECT_EQ(Async_RequestCount(), 0);
}

TEST_F(BufferScript, ArgumentReports) {
  ErrorCapture errors;
  Cell r;
  Call("buffer_create", r, {Real(-1), Real(0), Real(1)});
  // The buffer constructor brings a large alignment down to 1024, but the built-in reports it and
  // answers -1.
  Call("buffer_create", r, {Real(4), Real(0), Real(2000)});
  EXPECT_EQ(r.kind(), VALUE_REAL);
  EXPECT_EQ(r.v.val, -1);
  const int32_t b = Bytes("abcd", eBuffer_Fixed);
  const int32_t dead = Bytes("x");
  Buffer_Free(dead);
  Call("buffer_get_size", r, {Ref(dead)});
  // Offset 4 is the end of the 4 bytes, so the one-byte read that follows has nothing left.
  Call("buffer_seek", r, {Ref(b), Real(0), Real(4)});
  Cell read;
  Call("buffer_read", read, {Ref(b), Real(eBuffer_U8)});
  EXPECT_EQ(read.kind(), VALUE_REAL);  // the real 0 when the report returns
  EXPECT_EQ(read.v.val, 0);
  EXPECT_EQ(console.lines.find("outside the buffer"), std::string::npos);  // a runtime error, not a line
  Call("buffer_seek", r, {Ref(b), Real(0), Real(0)});
  Call("buffer_write", r, {Ref(b), Real(eBuffer_U8), Undefined()});
  EXPECT_EQ(Buffer_Get(b)->position, 1);  // the write still ran
  Call("buffer_set_used_size", r, {Ref(b), Real(-1)});
  const std::vector<std::string> expected = {
      "buffer_create: Illegal size -1",
      "buffer_create: Illegal alignment size 2000",
      "Illegal Buffer Index " + std::to_string(dead),
      "Attempting to read from outside the buffer, returning 0",
      "buffer_write: argument 3 incorrect type (undefined) expecting a Number (RKGR)",
      // ... and the value getter's own report as the write goes on
      "buffer_write argument 1 incorrect type (undefined) expecting a Number (RKGI32)",
      "Illegal size passed to buffer_set_used_size -1",
  };
  EXPECT_EQ(errors.Messages(), expected);

  // The outcome is the larger of the old value and the request cut to the capacity: asking for 1
  // keeps 3, and asking for 100 gives 4.
  Buffer_Get(b)->usedSize = 3;
  Call("buffer_set_used_size", r, {Ref(b), Real(1)});
  EXPECT_EQ(Buffer_Get(b)->usedSize, 3);  // never lowered
  Call("buffer_set_used_size", r, {Ref(b), Real(100)});
  EXPECT_EQ(Buffer_Get(b)->usedSize, 4);  // at most the capacity

  // Cleared so that the check further down can show that buffer_exists reports nothing, even for a
  // reference of another type.
  errors.Messages().clear();
  RValue int32Id;
  // v32 covers only half of the cell's value, so v64 is cleared first to leave no stray bits.
  int32Id.v64 = 0;
  int32Id.v32 = b;
  int32Id.flags = 0;
  int32Id.kind = VALUE_INT32;
  Call("buffer_exists", r, {int32Id});
  EXPECT_EQ(r.kind(), VALUE_BOOL);
  EXPECT_EQ(r.v.val, 1.0);  // a bool reads as the number 1
  RValue list;
  // The upper 32 bits hold the reference type and the lower 32 the index; the cast to uint32_t
  // keeps a negative index from spreading its sign into the type. This cell has the index of a
  // live buffer but the type of a list, so it must not count as a buffer.
  list.v64 = (int64_t(kRefDsList) << 32) | uint32_t(b);
  list.flags = 0;
  list.kind = VALUE_REF;
  Call("buffer_exists", r, {list});
  EXPECT_EQ(r.v.val, 0.0);
  EXPECT_TRUE(errors.Messages().empty());
  // A string has no fixed width, so its size is 0.
  EXPECT_EQ(Number("buffer_sizeof", {Real(eBuffer_String)}), 0);
  EXPECT_EQ(Number("buffer_sizeof", {Real(eBuffer_F64)}), 8);
}

TEST_F(BufferScript, CopyStride) {
  ErrorCapture errors;
  Cell r;
  const int32_t s = Bytes("abcdefgh", eBuffer_Fixed);
  Call("buffer_copy", r, {Ref(s), Real(0), Real(1), Ref(s), Real(0)});
  // No buffer has been created at s + 1 yet. The expected list holds no report about that index,
  // so size and count are checked before a bad destination is reported.
  Call("buffer_copy_stride", r, {Real(s), Real(0), Real(-1), Real(1), Real(1), Real(s + 1), Real(0), Real(1)});
  Call("buffer_copy_stride", r, {Real(s), Real(0), Real(1), Real(1), Real(-1), Real(s + 1), Real(0), Real(1)});
  const std::vector<std::string> expected = {"Source and Destination buffers can't be the same",
                                             "Size cannot be a negative number", "Count cannot be a negative number"};
  EXPECT_EQ(errors.Messages(), expected);

  // Blocks of 2 from every 4th byte: "ab", "ef" into a fixed destination of 3 bytes stops at the edge.
  const int32_t small = CreateBuffer(3, eBuffer_Fixed, 1);
  Call("buffer_copy_stride", r, {Real(s), Real(0), Real(2), Real(4), Real(2), Real(small), Real(0), Real(2)});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(small)->data), 3), std::string("abe"));
  EXPECT_EQ(Buffer_Get(small)->usedSize, 3);

  // A wrap destination wraps; a wrap source wraps too.
  const int32_t wrap = CreateBuffer(4, eBuffer_Wrap, 1);
  // "abc" goes to 2, 3 and 0, then "def" to 5, 6 and 7, which wrap to 1, 2 and 3, so e and f
  // overwrite a and b.
  Call("buffer_copy_stride", r, {Real(s), Real(0), Real(3), Real(3), Real(2), Real(wrap), Real(2), Real(3)});
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(wrap)->data), 4), std::string("cdef"));

  // A grow destination grows to hold the last block.
  const int32_t grow = CreateBuffer(1, eBuffer_Grow, 1);
  // The blocks "ab", "cd", "ef" and "gh" start at 10, 15, 20 and 25, so the last ends at 27. The
  // capacity is only checked from below because growth may overshoot.
  Call("buffer_copy_stride", r, {Real(s), Real(0), Real(2), Real(2), Real(4), Real(grow), Real(10), Real(5)});
  EXPECT_GE(Buffer_Get(grow)->capacity, 10 + 3 * 5 + 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(grow)->data) + 25, 2), "gh");
  EXPECT_EQ(Buffer_Get(grow)->usedSize, 27);
}

}  // namespace
