// The ds built-ins: registration, the id check, each container family and the grid statistics.
#include <cmath>
#include <cstring>
#include <thread>

#include "ds_script_util.h"

using namespace dstest;

namespace {

// Calls the ds built-ins by name through Call and checks what comes back: the number or text, its
// kind, the messages in Errors() and the lines seen by console_. The New helpers return a handle
// that later calls pass as their first argument; its v32 is the slot index, which some tests use
// to look into DS_MapPool directly. Errors() keeps growing within a test, so a test that indexes
// or counts messages first clears it or knows that it is still empty. Several tests build on the
// state left by the lines before, so inserting a call in the middle can shift ids, counts and
// expected values further down.
class DsBuiltinsTest : public DsScriptTest {
 protected:
  RValue NewStack() { return Keep("ds_stack_create", {}); }
  RValue NewQueue() { return Keep("ds_queue_create", {}); }
  RValue NewList() { return Keep("ds_list_create", {}); }
  RValue NewMap() { return Keep("ds_map_create", {}); }
  RValue NewPriority() { return Keep("ds_priority_create", {}); }
  RValue NewGrid(int w, int h) { return Keep("ds_grid_create", {Num(w), Num(h)}); }
};

TEST_F(DsBuiltinsTest, RegistersTheGroupInOrderWithItsCounts) {
  ASSERT_EQ(vm::Builtin_Count(), 137 + 4);
  // An argCount of -1 belongs to built-ins that accept a varying number of arguments:
  // ds_map_keys_to_array is called in this file with one and with two. The first and last probes
  // pin the group to indices 0 to 136, so adding or moving a built-in shifts the probes behind it.
  const struct {
    int index;
    const char* name;
    int argc;
  } probes[] = {{0, "ds_set_precision", 1},   {1, "ds_exists", 2},          {8, "ds_stack_push", -1},
                {12, "ds_stack_read", 2},     {25, "ds_list_create", 0},    {47, "ds_list_set_pre", 3},
                {48, "ds_map_create", 0},     {65, "ds_map_keys_to_array", -1}, {79, "ds_map_secure_save_buffer", 2},
                {80, "ds_priority_create", 0}, {96, "ds_grid_create", 2},   {136, "ds_grid_to_mp_grid", -1}};
  for (const auto& p : probes) {
    const vm::BuiltinFunction* f = vm::Builtin_Get(p.index);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, p.name);
    EXPECT_EQ(f->argCount, p.argc) << p.name;
  }
  // Compares each pair once, as j starts behind i: 137 * 136 / 2 = 9316 comparisons. A name
  // registered twice fails here even if neither index is among the probes.
  for (int i = 0; i < 137; ++i)
    for (int j = i + 1; j < 137; ++j) ASSERT_STRNE(vm::Builtin_Get(i)->name, vm::Builtin_Get(j)->name);
}

TEST_F(DsBuiltinsTest, IdCheckNamesBuiltinTypeIndexAndCount) {
  // Three stacks take slots 0 to 2. The "max is 3" in the message is therefore the pool's slot
  // count, one more than the highest id that would pass.
  for (int i = 0; i < 3; ++i) NewStack();
  Out r = Call("ds_stack_size", {Num(7)});
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "ds_stack_size argument 1 invalid reference to (ds_stack) - requested 7 max is 3");
  Errors().clear();
  // The queue's handle carries its kind, so the stack built-in refuses it by type, whether or not
  // its index would fit the stack pool. Only part of that message is checked.
  const RValue q = NewQueue();
  Call("ds_stack_size", {q});
  ASSERT_FALSE(Errors().empty());
  EXPECT_NE(Errors()[0].find("incorrect type"), std::string::npos) << Errors()[0];
}

TEST_F(DsBuiltinsTest, ExistsAnswersByKindWithoutErrors) {
  const RValue m = NewMap();
  // The second argument selects the container kind: 1 matches the map here and 5 matches the grid
  // below. A kind that does not match, a kind of 7 and an undefined id all answer 0 and leave
  // Errors() empty.
  EXPECT_EQ(Call("ds_exists", {m, Num(1)}).num(), 1);
  EXPECT_EQ(Call("ds_exists", {m, Num(2)}).num(), 0);
  EXPECT_EQ(Call("ds_exists", {Num(0), Num(7)}).num(), 0);
  EXPECT_EQ(Call("ds_exists", {Undef(), Num(1)}).num(), 0);
  // The answer is a bool value even when it is negative; num() alone would not show the difference
  // from a real 0.
  EXPECT_EQ(Call("ds_exists", {Num(0), Num(3)}).kind(), VALUE_BOOL);
  EXPECT_TRUE(Errors().empty());
  const RValue g = NewGrid(1, 1);
  Call("ds_grid_destroy", {g});
  EXPECT_EQ(Call("ds_exists", {g, Num(5)}).num(), 0);
  // The new grid takes the slot just freed, so the old handle g answers 1 again. A handle names a
  // slot, not one particular container, and must not be kept past the destroy.
  NewGrid(1, 1);
  EXPECT_EQ(Call("ds_exists", {g, Num(5)}).num(), 1);
  // A string that is no number: the getter's error, and the ds lock is free again.
  Call("ds_exists", {Str("abc"), Num(1)});
  EXPECT_FALSE(Errors().empty());
  // The lock is taken from a second thread because taking it again on the main thread would prove
  // nothing if the lock can be re-entered.
  std::thread([] {
    DSLockGuard lock;  // would block forever while the main thread still held it
  }).join();
}

TEST_F(DsBuiltinsTest, StacksAndQueues) {
  const RValue s = NewStack();
  Call("ds_stack_push", {s, Num(1), Num(2), Num(3)});
  EXPECT_EQ(Call("ds_stack_pop", {s}).num(), 3);
  EXPECT_EQ(Call("ds_stack_size", {s}).num(), 2);
  // Copying a stack onto itself must leave 1 and 2 in place. Clearing the destination before
  // reading the source would empty both.
  Call("ds_stack_copy", {s, s});
  EXPECT_EQ(Call("ds_stack_top", {s}).num(), 2);
  Out text = Call("ds_stack_write", {s});
  const RValue s2 = NewStack();
  Call("ds_stack_read", {s2, Str(text.text().c_str())});
  // The text keeps the order from bottom to top: the stack held 1, 2, so the one read back pops 2,
  // then 1, and then undefined because it is empty.
  EXPECT_EQ(Call("ds_stack_pop", {s2}).num(), 2);
  EXPECT_EQ(Call("ds_stack_pop", {s2}).num(), 1);
  EXPECT_TRUE(Call("ds_stack_pop", {s2}).undefined());

  const RValue q = NewQueue();
  Call("ds_queue_enqueue", {q, Str("a"), Str("b")});
  EXPECT_EQ(Call("ds_queue_head", {q}).text(), "a");
  EXPECT_EQ(Call("ds_queue_tail", {q}).text(), "b");
  Call("ds_queue_read", {q, Str(text.text().c_str())});  // a stack text: nothing changes
  EXPECT_EQ(Call("ds_queue_size", {q}).num(), 2);
  Call("ds_queue_clear", {q});
  // Twenty entries and 17 dequeues take the queue past the point where it moves its remaining
  // cells to the front of its storage. The values 17, 18 and 19 must survive that move in order.
  for (int i = 0; i < 20; ++i) Call("ds_queue_enqueue", {q, Num(i)});
  for (int i = 0; i < 17; ++i) EXPECT_EQ(Call("ds_queue_dequeue", {q}).num(), i);
  EXPECT_EQ(Call("ds_queue_head", {q}).num(), 17);
  EXPECT_EQ(Call("ds_queue_size", {q}).num(), 3);
}

TEST_F(DsBuiltinsTest, ListPositionsMarksAndText) {
  const RValue l = NewList();
  Call("ds_list_add", {l, Num(10), Num(20), Num(30)});
  EXPECT_EQ(Call("ds_list_find_index", {l, Num(20)}).num(), 1);
  EXPECT_EQ(Call("ds_list_find_index", {l, Num(99)}).num(), -1);
  Call("ds_list_insert", {l, Num(4), Num(5)});  // past the count: nothing
  EXPECT_EQ(Call("ds_list_size", {l}).num(), 3);
  // Position 3 equals the count, which is still a valid place to insert and appends. Only
  // positions beyond the count are ignored.
  Call("ds_list_insert", {l, Num(3), Num(40)});
  EXPECT_EQ(Call("ds_list_find_value", {l, Num(3)}).num(), 40);
  // A negative index goes to the console with the list's id and adds nothing to Errors(), which is
  // why exactly one error is expected after the replace below.
  Call("ds_list_set", {l, Num(-1), Num(1)});
  EXPECT_TRUE(console_.Saw("LIST 0 index is negative (-1)\n"));
  // The post form returns the value from before the write, 10, while the pre form returns the
  // value just written, 8.
  EXPECT_EQ(Call("ds_list_set_post", {l, Num(0), Num(7)}).num(), 10);
  EXPECT_EQ(Call("ds_list_set_pre", {l, Num(0), Num(8)}).num(), 8);
  // Set grows the list where needed. With four entries, writing index 6 makes the count 7 and
  // fills indices 4 and 5 with 0.
  Call("ds_list_set", {l, Num(6), Num(1)});
  EXPECT_EQ(Call("ds_list_size", {l}).num(), 7);
  EXPECT_EQ(Call("ds_list_find_value", {l, Num(5)}).num(), 0);
  // Unlike set, replace never grows the list: index 7 equals the count and is reported as an
  // error. Reading past the end, as with index 9 below, gives undefined without an error.
  Call("ds_list_replace", {l, Num(7), Num(1)});
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "ds_list_replace :: Trying to access an out-of-bounds index [| 7]");
  EXPECT_TRUE(Call("ds_list_find_value", {l, Num(9)}).undefined());

  // Marks: clear destroys a marked map, delete does not; read drops marks, copy keeps them.
  const RValue a = NewMap(), b = NewMap();
  const RValue nested = NewList();
  // The ids go in as plain numbers, and only the mark set afterwards makes a cell own the map of
  // that id. An index outside the list gives -1 when marking and undefined when asking.
  Call("ds_list_add", {nested, Num(a.v32), Num(b.v32)});
  EXPECT_EQ(Call("ds_list_mark_as_map", {nested, Num(0)}).kind(), VALUE_REAL);
  Call("ds_list_mark_as_map", {nested, Num(1)});
  EXPECT_EQ(Call("ds_list_mark_as_map", {nested, Num(9)}).num(), -1);
  EXPECT_EQ(Call("ds_list_is_map", {nested, Num(0)}).num(), 1);
  EXPECT_EQ(Call("ds_list_is_list", {nested, Num(0)}).num(), 0);
  EXPECT_TRUE(Call("ds_list_is_map", {nested, Num(5)}).undefined());
  const RValue copy = NewList();
  Call("ds_list_copy", {copy, nested});
  EXPECT_EQ(Call("ds_list_is_map", {copy, Num(1)}).num(), 1);
  Out text = Call("ds_list_write", {nested});
  const RValue read = NewList();
  Call("ds_list_read", {read, Str(text.text().c_str())});
  EXPECT_EQ(Call("ds_list_is_map", {read, Num(0)}).num(), 0);
  Call("ds_list_delete", {nested, Num(1)});
  EXPECT_TRUE(DS_MapPool().Exists(b.v32));
  // The copy owns the same two maps as nested did, so clearing it is enough to destroy both,
  // although b's cell is already gone from nested.
  Call("ds_list_clear", {copy});  // copy's cells are marked: a and b go
  EXPECT_FALSE(DS_MapPool().Exists(a.v32));
  EXPECT_FALSE(DS_MapPool().Exists(b.v32));

  const RValue one = NewList();
  Call("ds_list_add", {one, Num(1)});
  // Pins the written text character by character. A round trip through write and read would not
  // notice a layout that changed on both sides at once.
  EXPECT_EQ(Call("ds_list_write", {one}).text(), "2F0100000100000000000000000000000000F03F");
  Call("ds_list_add", {one, Num(3), Num(2)});
  // False sorts in descending order: 1, 3, 2 becomes 3, 2, 1.
  Call("ds_list_sort", {one, Bool(false)});
  EXPECT_EQ(Call("ds_list_find_value", {one, Num(0)}).num(), 3);
  EXPECT_EQ(Call("ds_list_find_value", {one, Num(2)}).num(), 1);
}

TEST_F(DsBuiltinsTest, MapKeysIterationAndErrors) {
  const RValue m = NewMap();
  for (const char* k : {"a", "b", "c"}) Call("ds_map_add", {m, Str(k), Str(k)});
  Out keys = Call("ds_map_keys_to_array", {m});
  ASSERT_EQ(keys.kind(), VALUE_ARRAY);
  ASSERT_EQ(keys.v.arr->length, 3);
  // The keys come out in the map's bucket order, not in the order they were added. Walking forward
  // with find_next and backward with find_previous must agree with this array, and both end in
  // undefined.
  const char* order[] = {"b", "c", "a"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Text(&keys.v.arr->items[i]), order[i]);
  EXPECT_EQ(Call("ds_map_find_first", {m}).text(), "b");
  EXPECT_EQ(Call("ds_map_find_next", {m, Str("b")}).text(), "c");
  EXPECT_EQ(Call("ds_map_find_next", {m, Str("c")}).text(), "a");
  EXPECT_TRUE(Call("ds_map_find_next", {m, Str("a")}).undefined());
  EXPECT_EQ(Call("ds_map_find_previous", {m, Str("a")}).text(), "c");
  EXPECT_TRUE(Call("ds_map_find_previous", {m, Str("b")}).undefined());
  EXPECT_EQ(Call("ds_map_find_last", {m}).text(), "a");

  // Appending to a given array.
  RValue given = Keep("ds_map_values_to_array", {m});
  Out more = Call("ds_map_keys_to_array", {m, given});
  ASSERT_EQ(more.kind(), VALUE_ARRAY);
  EXPECT_EQ(more.v.arr->length, 6);
  EXPECT_TRUE(Call("ds_map_keys_to_array", {m, Num(5)}).undefined());
  EXPECT_TRUE(SawError("expected array got number\n"));

  // Add never overwrites: it answers 0 for a key that exists. The post set that follows still
  // returns "a", which proves that the 2 was not stored.
  EXPECT_EQ(Call("ds_map_add", {m, Str("a"), Num(2)}).num(), 0);
  EXPECT_EQ(Call("ds_map_set_post", {m, Str("a"), Num(3)}).text(), "a");
  // With no earlier value to return, the post form hands back the new one.
  EXPECT_EQ(Call("ds_map_set_post", {m, Str("new"), Num(4)}).num(), 4);
  // Replace stores the pair even when the key is missing. Its result only says whether the key was
  // there before, so the same key gives 0 first and 1 the second time.
  EXPECT_EQ(Call("ds_map_replace", {m, Str("z"), Num(5)}).num(), 0);
  EXPECT_EQ(Call("ds_map_replace", {m, Str("z"), Num(6)}).num(), 1);
  EXPECT_TRUE(Call("ds_map_find_value", {m, Num(1)}).undefined());

  // The failed array call above left its own message, which would shift the three indices checked
  // here.
  Errors().clear();
  Call("ds_map_replace_map", {m, Str("k"), m});
  Call("ds_map_replace_list", {m, Str("k"), Num(99)});
  Call("ds_map_replace_map", {m, Str("k"), Num(99)});
  ASSERT_EQ(Errors().size(), 3u);
  EXPECT_EQ(Errors()[0], "Unable to use same map for replace");
  EXPECT_EQ(Errors()[1], "Invalid list index for value");
  EXPECT_EQ(Errors()[2], "Invalid map index for value");

  // A child by mark: copies mark it too, read drops it, destroy takes it along, delete does not.
  const RValue child = NewMap();
  EXPECT_EQ(Call("ds_map_add_map", {m, Str("child"), child}).num(), 1);
  EXPECT_EQ(Call("ds_map_is_map", {m, Str("child")}).num(), 1);
  EXPECT_EQ(Call("ds_map_find_value", {m, Str("child")}).kind(), VALUE_REF);  // marks cleared
  const RValue dst = NewMap();
  Call("ds_map_copy", {dst, m});
  EXPECT_EQ(Call("ds_map_is_map", {dst, Str("child")}).num(), 1);
  // A self copy has to keep all entries, the marked child among them, so the size is compared with
  // that of m.
  Call("ds_map_copy", {dst, dst});
  EXPECT_EQ(Call("ds_map_size", {dst}).num(), Call("ds_map_size", {m}).num());
  // Removing the key from dst first leaves m as the child's only owner before m is destroyed.
  Call("ds_map_delete", {dst, Str("child")});
  EXPECT_TRUE(DS_MapPool().Exists(child.v32));
  Call("ds_map_destroy", {m});
  EXPECT_FALSE(DS_MapPool().Exists(child.v32));
  Call("ds_map_read", {dst, Str("")});
  EXPECT_EQ(Call("ds_map_size", {dst}).num(), 0);
}

TEST_F(DsBuiltinsTest, MapBucketCountsAndMapsThatOwnThemselves) {
  // Zero and negative requests give one bucket, 100 is rounded up to the next power of two, 128,
  // and a huge request is held at 65536 instead of being allocated as asked.
  const struct {
    double asked;
    int32_t buckets;
  } cases[] = {{0, 1}, {-5, 1}, {1073741824.0, 65536}, {100, 128}};
  for (const auto& c : cases) {
    Out m = Call("ds_map_create", {Num(c.asked)});
    // An assertion rather than an expectation, because the next line follows the slot's pointer.
    ASSERT_TRUE(DS_MapPool().Exists(m.id()));
    EXPECT_EQ(DS_MapPool().slots[m.id()]->BucketCount(), c.buckets) << c.asked;
    Call("ds_map_add", {m.v, Num(1), Num(2)});
    EXPECT_EQ(Call("ds_map_find_value", {m.v, Num(1)}).num(), 2);
  }
  // A map that owns itself, and two that own each other: each destroyed once.
  const RValue a = NewMap(), b = NewMap();
  Call("ds_map_add_map", {a, Str("self"), a});
  Call("ds_map_add_map", {a, Str("b"), b});
  Call("ds_map_add_map", {b, Str("a"), a});
  // Following the marks from a leads to a itself, to b, and from b to a again. The walk ends only
  // because a map that is already being destroyed is not entered a second time.
  Call("ds_map_destroy", {a});
  EXPECT_FALSE(DS_MapPool().Exists(a.v32));
  EXPECT_FALSE(DS_MapPool().Exists(b.v32));
}

TEST_F(DsBuiltinsTest, PriorityQueues) {
  const RValue p = NewPriority();
  Call("ds_priority_add", {p, Str("a"), Num(5)});
  Call("ds_priority_add", {p, Str("b"), Num(1)});
  // "b" and "c" share priority 1, and the one added first is found and removed first.
  Call("ds_priority_add", {p, Str("c"), Num(1)});
  EXPECT_EQ(Call("ds_priority_find_min", {p}).text(), "b");
  EXPECT_EQ(Call("ds_priority_delete_min", {p}).text(), "b");
  EXPECT_EQ(Call("ds_priority_delete_min", {p}).text(), "c");
  EXPECT_EQ(Call("ds_priority_find_priority", {p, Str("a")}).num(), 5);
  Call("ds_priority_copy", {p, p});
  EXPECT_EQ(Call("ds_priority_size", {p}).num(), 1);
  Call("ds_priority_clear", {p});
  // On an empty queue the two delete forms return a real 0, while the find forms return undefined.
  // A caller cannot tell that 0 from a stored one without asking for the size.
  Out none = Call("ds_priority_delete_min", {p});
  EXPECT_EQ(none.kind(), VALUE_REAL);
  EXPECT_EQ(none.num(), 0);
  EXPECT_EQ(Call("ds_priority_delete_max", {p}).num(), 0);
  EXPECT_TRUE(Call("ds_priority_find_max", {p}).undefined());
}

TEST_F(DsBuiltinsTest, GridCellsRegionsAndSizes) {
  const RValue g = NewGrid(3, 2);
  // The console lines checked below name the grid by its id, so they hold only if this grid got
  // slot 0.
  ASSERT_EQ(g.v32, 0);
  Call("ds_grid_set", {g, Num(3), Num(0), Num(1)});
  EXPECT_TRUE(console_.Saw("Grid 0, index out of bounds writing [3,0] - size is [3,2]\n"));
  EXPECT_TRUE(Call("ds_grid_get", {g, Num(-1), Num(0)}).undefined());
  EXPECT_TRUE(console_.Saw("Grid 0, index out of bounds reading [-1,0] - size is [3,2]\n"));
  Call("ds_grid_set", {g, Num(1), Num(1), Num(2)});
  EXPECT_EQ(Call("ds_grid_set_post", {g, Num(1), Num(1), Num(5)}).num(), 2);
  EXPECT_EQ(Call("ds_grid_set_pre", {g, Num(1), Num(1), Num(7)}).num(), 7);
  // The corners may come in either order and may lie outside. (5,5) to (-2,1) is ordered and cut
  // to x 0..2, y 1..1, so row 1 is filled and row 0 keeps its zeros.
  Call("ds_grid_set_region", {g, Num(5), Num(5), Num(-2), Num(1), Num(9)});
  for (int x = 0; x < 3; ++x) EXPECT_EQ(Call("ds_grid_get", {g, Num(x), Num(1)}).num(), 9);
  EXPECT_EQ(Call("ds_grid_get", {g, Num(0), Num(0)}).num(), 0);

  // A refused size still returns a reference, but with id -1.
  Out bad = Call("ds_grid_create", {Num(-1), Num(5)});
  EXPECT_EQ(bad.kind(), VALUE_REF);
  EXPECT_EQ(bad.id(), -1);
  EXPECT_TRUE(SawError("ds_grid_create :: invalid ds_grid size (-1, 5)"));
  Errors().clear();
  // 65536 * 65536 is 2^32, which would wrap to 0 in a 32-bit cell count, so the size has to be
  // refused before such a product is used.
  EXPECT_EQ(Call("ds_grid_create", {Num(65536), Num(65536)}).id(), -1);
  EXPECT_TRUE(SawError("ds_grid_create :: invalid ds_grid size (65536, 65536)"));
  // A width of 0 is legal, and the height asked for is remembered although the grid has no cells.
  Out empty = Call("ds_grid_create", {Num(0), Num(5)});
  EXPECT_EQ(Call("ds_grid_height", {empty.v}).num(), 5);

  // A region copied onto its own grid, overlapping.
  const RValue row = NewGrid(3, 1);
  for (int x = 0; x < 3; ++x) Call("ds_grid_set", {row, Num(x), Num(0), Num(x + 1)});
  // Copies x 0..1 of [1, 2, 3] to x 1. Reading each source cell before it is overwritten gives [1,
  // 1, 2]; a plain left to right copy in place would give [1, 1, 1].
  Call("ds_grid_set_grid_region", {row, row, Num(0), Num(0), Num(1), Num(0), Num(1), Num(0)});
  const double want[] = {1, 1, 2};
  for (int x = 0; x < 3; ++x) EXPECT_EQ(Call("ds_grid_get", {row, Num(x), Num(0)}).num(), want[x]);
  Out text = Call("ds_grid_write", {row});
  // The target starts as 1 by 1 to show that read takes its size from the text.
  const RValue other = NewGrid(1, 1);
  Call("ds_grid_read", {other, Str(text.text().c_str())});
  EXPECT_EQ(Call("ds_grid_width", {other}).num(), 3);
  EXPECT_EQ(Call("ds_grid_get", {other, Num(2), Num(0)}).num(), 2);
  Call("ds_grid_to_mp_grid", {row, Num(0)});
  EXPECT_TRUE(SawError("ds_grid_to_mp_grid :: Invalid source or destination grid"));
}

TEST_F(DsBuiltinsTest, GridStatisticsAndSearches) {
  const RValue g = NewGrid(3, 3);
  Call("ds_grid_set", {g, Num(1), Num(1), Num(5)});
  EXPECT_EQ(Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(2), Num(2)}).num(), 5);
  // Corners in reverse order cover the same nine cells, so the mean is 5 / 9.
  EXPECT_DOUBLE_EQ(Call("ds_grid_get_mean", {g, Num(2), Num(2), Num(0), Num(0)}).num(), 5.0 / 9.0);
  EXPECT_EQ(Call("ds_grid_get_max", {g, Num(0), Num(0), Num(9), Num(9)}).num(), 5);
  // A region wholly outside the grid holds no cells: the sum is 0, but there is no maximum to
  // give.
  EXPECT_EQ(Call("ds_grid_get_sum", {g, Num(5), Num(5), Num(7), Num(7)}).num(), 0);
  EXPECT_TRUE(Call("ds_grid_get_max", {g, Num(5), Num(5), Num(7), Num(7)}).undefined());
  Call("ds_grid_set", {g, Num(1), Num(0), Num(1)});
  Call("ds_grid_set", {g, Num(0), Num(1), Str("text")});
  // The disk covers (1,0)=1, (0,1)="text", (1,1)=5 and two zeros. The text is skipped, so the sum
  // is 6 and the mean is 6 / 4 = 1.5, not 6 / 5.
  EXPECT_EQ(Call("ds_grid_get_disk_sum", {g, Num(1), Num(1), Num(1)}).num(), 6);
  EXPECT_EQ(Call("ds_grid_get_disk_mean", {g, Num(1), Num(1), Num(1)}).num(), 1.5);  // 4 numbers
  EXPECT_TRUE(Errors().empty());
  // The rectangular sum does not skip text as the disk form does: it reports the cell as an error.
  Call("ds_grid_get_sum", {g, Num(0), Num(0), Num(2), Num(2)});
  ASSERT_FALSE(Errors().empty());
  EXPECT_NE(Errors()[0].find("ds_grid_get_sum argument 1"), std::string::npos) << Errors()[0];

  // Mixed kinds warn only while the runtime checks are on.
  static bool checks = true;
  DS_SetRuntimeChecksHook([] { return checks; });
  Call("ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(2)});
  EXPECT_TRUE(console_.Saw("mix of strings and numerical values"));
  // Saw searches the lines kept so far, so the earlier warning has to go before its absence can be
  // checked.
  console_.lines.clear();
  checks = false;
  Call("ds_grid_get_max", {g, Num(0), Num(0), Num(2), Num(2)});
  EXPECT_FALSE(console_.Saw("mix of strings and numerical values"));
  // The hook is global; left in place it would reach into later tests.
  DS_SetRuntimeChecksHook(nullptr);

  // The 7 sits at (1,0) and (0,1). The search runs down each column before it moves to the next x,
  // so it finds (0,1) first; a row by row search would answer x 1 and y 0.
  const RValue two = NewGrid(2, 2);
  Call("ds_grid_set", {two, Num(1), Num(0), Num(7)});
  Call("ds_grid_set", {two, Num(0), Num(1), Num(7)});
  EXPECT_EQ(Call("ds_grid_value_x", {two, Num(0), Num(0), Num(1), Num(1), Num(7)}).num(), 0);
  EXPECT_EQ(Call("ds_grid_value_y", {two, Num(0), Num(0), Num(1), Num(1), Num(7)}).num(), 1);
  // The search compares numbers with a small tolerance, so a difference of 0.000000001 still
  // matches.
  EXPECT_EQ(Call("ds_grid_value_exists", {two, Num(0), Num(0), Num(1), Num(1), Num(7.000000001)}).num(), 1);
  // Radius 0 leaves only the centre (1,1), which holds 0.
  EXPECT_EQ(Call("ds_grid_value_disk_exists", {two, Num(1), Num(1), Num(0), Num(7)}).num(), 0);
}

}  // namespace
