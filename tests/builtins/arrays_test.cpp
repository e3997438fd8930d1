// Array built-ins: editing, element access messages, walks with callbacks (including callbacks
// that resize the array they walk), sorting, sets.
#include "builtins_test_util.h"

namespace btest {
namespace {

// Points into a Val local to a test, so it has to be null again before that Val is destroyed.
// TearDown clears it too, for a test that ends early.
RValue* g_Victim = nullptr;  // the array a hostile callback changes

void IsEven(RValue& r, void*, void*, int32_t, RValue* args) {
  r.val = std::fmod(args[0].val, 2.0) == 0 ? 1 : 0;
  r.flags = 0;
  r.kind = VALUE_BOOL;
}
// Answers 0 when fewer than two arguments arrive, so args[1] is read only if it exists.
void Add(RValue& r, void*, void*, int32_t argc, RValue* args) { RValue_SetReal(&r, argc >= 2 ? args[0].val + args[1].val : 0); }
void Double(RValue& r, void*, void*, int32_t, RValue* args) { RValue_SetReal(&r, args[0].val * 2); }
// Empties the victim array, then answers as a predicate / comparator would.
void Shrink(RValue& r, void*, void*, int32_t, RValue*) {
  // The items are released before the length drops to 0, because afterwards nothing would count
  // them as part of the array. The item buffer itself stays in place, so a walk that trusts its
  // old length would meet released cells.
  if (g_Victim && g_Victim->arr) {
    for (int32_t i = 0; i < g_Victim->arr->length; ++i) RValue_Free(&g_Victim->arr->items[i]);
    g_Victim->arr->length = 0;
  }
  // 1 reads as true for a predicate and as "first goes after second" for a comparator.
  RValue_SetReal(&r, 1);
}
// Grows the victim array on every call.
void Grow(RValue& r, void*, void*, int32_t, RValue*) {
  if (g_Victim) {
    RValue one;
    RValue_SetUndefined(&one);
    SetValueString(&one, "grown");
    // Writing ten past the end forces the array to grow: with 2 items the index is 12 and the
    // length becomes 13. A walk that kept a pointer to the old items could be left with a stale
    // one. The element holds its own reference, so the local string is freed afterwards.
    vm::Array_SetElement(g_Victim, &one, nullptr, g_Victim->arr->length + 10);
    RValue_Free(&one);
  }
  RValue_SetReal(&r, -1);
}
// Second minus first: for 1 and 5 the result is 4, which is positive, so 5 is placed ahead of 1.
void Descending(RValue& r, void*, void*, int32_t, RValue* args) { RValue_SetReal(&r, args[1].val - args[0].val); }

class ArraysTest : public BuiltinsTest {
 protected:
  // The callbacks are added after the base SetUp because that one resets the built-in table and
  // would drop them.
  void SetUp() override {
    BuiltinsTest::SetUp();
    vm::FunctionAdd("test_is_even", IsEven, 1);
    vm::FunctionAdd("test_add", Add, 3);
    vm::FunctionAdd("test_double", Double, 1);
    vm::FunctionAdd("test_shrink", Shrink, 2);
    vm::FunctionAdd("test_grow", Grow, 2);
    vm::FunctionAdd("test_descending", Descending, 2);
  }
  void TearDown() override {
    g_Victim = nullptr;
    BuiltinsTest::TearDown();
  }
  // Passes a callback as its plain function index. An unknown name gives -1, which the array
  // built-ins report as not being a function.
  static Val Fn(const char* name) { return Num(Id(name)); }
  // Expected numbers go through the same text conversion as Items, so both sides of a comparison
  // are formatted alike.
  static std::vector<std::string> Nums(std::initializer_list<double> v) {
    std::vector<std::string> out;
    for (double d : v) out.push_back(Num(d).text());
    return out;
  }
};

TEST_F(ArraysTest, CreateInsertDelete) {
  EXPECT_EQ(Items(Call("array_create", {Num(3)})), Nums({0, 0, 0}));
  EXPECT_EQ(Items(Call("array_create", {Num(2), Str("v")})), (std::vector<std::string>{"v", "v"}));
  EXPECT_TRUE(Items(Call("array_create", {Num(-1)})).empty());
  Val a = Arr({Num(1), Num(2), Num(3)});
  // Inserting past the end fills the gap with 0: with length 3 and index 5, cells 3 and 4 are
  // padding and "x" lands at 5.
  Call("array_insert", {a, Num(5), Str("x")});
  EXPECT_EQ(Items(a), (std::vector<std::string>{"1", "2", "3", "0", "0", "x"}));
  Val b = Arr({Num(1), Num(2), Num(3)});
  // A negative index counts from the end, so -1 in three items means index 2 and "x" goes in front
  // of the 3.
  Call("array_insert", {b, Num(-1), Str("x")});
  EXPECT_EQ(Items(b), (std::vector<std::string>{"1", "2", "x", "3"}));
  // An index further back than the start is held at 0, and several values keep their order.
  Call("array_insert", {b, Num(-10), Str("y"), Str("z")});
  EXPECT_EQ(Items(b)[0], "y");
  EXPECT_EQ(Items(b)[1], "z");
  Val d = Arr({Num(0), Num(1), Num(2), Num(3), Num(4)});
  // A negative count deletes backwards from the index: starting at 3 with -2 removes items 3 and
  // 2.
  Call("array_delete", {d, Num(3), Num(-2)});
  EXPECT_EQ(Items(d), Nums({0, 1, 4}));
  Call("array_delete", {d, Num(-1), Num(1)});
  EXPECT_EQ(Items(d), Nums({0, 1}));
  // A count that runs past the end is cut to what is there, here a single item.
  Call("array_delete", {d, Num(1), Num(100)});
  EXPECT_EQ(Items(d), Nums({0}));
  Val e = Arr({});
  EXPECT_EQ(Call("array_pop", {e}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("array_shift", {e}).kind(), VALUE_UNDEFINED);
  Val f = Arr({Str("a"), Str("b")});
  EXPECT_EQ(Call("array_shift", {f}).text(), "a");
  EXPECT_EQ(Call("array_pop", {f}).text(), "b");
  EXPECT_EQ(Call("array_length", {f}).real(), 0);
}

TEST_F(ArraysTest, ElementWritesAndTheirMessages) {
  Val a = Arr({Num(1), Num(2), Num(3)});
  // array_set_post returns the old value, so the cell must exist already: index 3 is refused at
  // length 3. Plain array_set below accepts the same index and grows the array to 4.
  Call("array_set_post", {a, Num(3), Num(9)});
  EXPECT_EQ(LastError(), "array_set_post :: variable Index [3] out of range [3]");
  EXPECT_EQ(Call("array_length", {a}).real(), 3);
  Call("array_set", {a, Num(3), Num(9)});
  EXPECT_EQ(Call("array_length", {a}).real(), 4);
  Call("array_set", {a, Num(-1), Num(9)});
  EXPECT_EQ(LastError(), "array_set :: variable Index [-1] out of range [4]");
  // The post form returns the value from before the write, 1, and the pre form the value just
  // written, 8.
  EXPECT_EQ(Call("array_set_post", {a, Num(0), Num(7)}).real(), 1);
  EXPECT_EQ(Call("array_set_pre", {a, Num(0), Num(8)}).real(), 8);
  EXPECT_EQ(Call("array_get", {a, Num(0)}).real(), 8);
  Call("array_get", {a, Num(10)});
  EXPECT_EQ(LastError(), "array_get :: Index [10] out of range [4]");
  Call("array_push", {Num(5), Num(1)});
  EXPECT_EQ(LastError(), "array_push :: argument 0 is not an array");
  Val g = Arr({});
  Call("array_set_2D", {g, Num(1), Num(2), Str("v")});
  EXPECT_EQ(Call("array_get_2D", {g, Num(1), Num(2)}).text(), "v");
  Call("array_get_2D", {g, Num(1)});
  EXPECT_EQ(LastError(), "array_get_2D :: takes 3 arguments");
  // The shared index-error record must not stay set after the failed accesses above, or it could
  // be taken for a fault of a later one.
  EXPECT_FALSE(vm::Array_IndexError().set);
}

TEST_F(ArraysTest, ImmutableArraysAreRefused) {
  Val a = Arr({Num(1)});
  // Bit 0 of the flags marks an array as immutable.
  a.v.arr->flags |= 1;
  Call("array_push", {a, Num(2)});
  EXPECT_EQ(LastError(), "array_push :: argument 0 cannot be an immutable array");
  Call("array_sort", {a, Bool(true)});
  EXPECT_EQ(LastError(), "array_sort :: argument 0 cannot be an immutable array");
  EXPECT_EQ(Call("array_length", {a}).real(), 1);
  // array_reverse builds a new array and leaves its argument alone, so an immutable one is
  // accepted.
  EXPECT_EQ(Items(Call("array_reverse", {a})), Nums({1}));
}

TEST_F(ArraysTest, CopyWithinOneArrayReadsTheOriginal) {
  Val a = Arr({Num(0), Num(1), Num(2), Num(3)});
  Call("array_copy", {a, Num(0), a, Num(1), Num(3)});
  EXPECT_EQ(Items(a), Nums({1, 2, 3, 3}));
  Val b = Arr({Num(0), Num(1), Num(2), Num(3)});
  // The ranges overlap with the target one cell higher. Copying upwards in place would spread the
  // first item and give 0, 0, 0, 0, so the source has to be read as it was before the copy.
  Call("array_copy", {b, Num(1), b, Num(0), Num(3)});
  EXPECT_EQ(Items(b), Nums({0, 0, 1, 2}));
  Val s = Arr({Num(0), Num(1), Num(2), Num(3), Num(4)});
  Val d = Arr({});
  // A negative count reads the source backwards from index 4, giving 4, 3, 2, while the target is
  // still filled upwards.
  Call("array_copy", {d, Num(0), s, Num(4), Num(-3)});
  EXPECT_EQ(Items(d), Nums({4, 3, 2}));
  Val e = Arr({});
  // The target offset lies beyond an empty array: cells 0 and 1 are padding, followed by the
  // copied 0 and 1.
  Call("array_copy", {e, Num(2), s, Num(0), Num(2)});
  EXPECT_EQ(Items(e), Nums({0, 0, 0, 1}));
}

TEST_F(ArraysTest, Equality) {
  EXPECT_EQ(Call("array_equals", {Arr({Num(1), Arr({Num(2), Num(3)})}), Arr({Num(1), Arr({Num(2), Num(3)})})}).real(), 1);
  EXPECT_EQ(Call("array_equals", {Arr({Num(1)}), Arr({Num(1), Num(2)})}).real(), 0);
  // 0.1 + 0.2 is not exactly 0.3 as a double, but the difference is far below the 0.00001 epsilon
  // set by the base fixture.
  EXPECT_EQ(Call("array_equals", {Arr({Num(0.1 + 0.2)}), Arr({Num(0.3)})}).real(), 1);
  // Arrays that hold each other end with an answer.
  Val x = Arr({Num(0)}), y = Arr({Num(0)});
  vm::Array_SetElement(&x.v, &y.v, nullptr, 0);
  vm::Array_SetElement(&y.v, &x.v, nullptr, 0);
  EXPECT_EQ(Call("array_equals", {x, y}).kind(), VALUE_BOOL);
  // Overwriting x's item breaks the loop between the two arrays. Otherwise each would hold a
  // reference to the other after both Vals are gone.
  Val zero = Num(0);
  vm::Array_SetElement(&x.v, &zero.v, nullptr, 0);
}

TEST_F(ArraysTest, WalksWithCallbacks) {
  Val a = Arr({Num(1), Num(2), Num(3), Num(4)});
  // Filters in place: the kept items 2 and 4 move to the front, the count 2 is returned, and the
  // length and the old tail 3, 4 stay as they were.
  EXPECT_EQ(Call("array_filter_ext", {a, Fn("test_is_even")}).real(), 2);
  EXPECT_EQ(Items(a), Nums({2, 4, 3, 4}));
  EXPECT_EQ(Items(Call("array_filter", {Arr({Num(1), Num(2), Num(4)}), Fn("test_is_even")})), Nums({2, 4}));
  EXPECT_EQ(Items(Call("array_map", {Arr({Num(1), Num(2)}), Fn("test_double")})), Nums({2, 4}));
  // Starts at the last item and walks backwards over three: 7 is odd, 6 is even, so the answer is
  // index 1, counted from the front.
  EXPECT_EQ(Call("array_find_index", {Arr({Num(5), Num(6), Num(7)}), Fn("test_is_even"), Num(-1), Num(-3)}).real(), 1);
  // The range covers indexes 0 and 1 only, so the 3 at index 2 is not found.
  EXPECT_EQ(Call("array_get_index", {Arr({Num(1), Num(2), Num(3)}), Num(3), Num(0), Num(2)}).real(), -1);
  EXPECT_EQ(Call("array_all", {Arr({}), Fn("test_is_even")}).real(), 1);
  EXPECT_EQ(Call("array_any", {Arr({}), Fn("test_is_even")}).real(), 0);
  EXPECT_EQ(Call("array_reduce", {Arr({Num(1), Num(2), Num(3)}), Fn("test_add")}).real(), 6);
  // An empty array is fine as long as there is an initial value, which is returned untouched.
  // Without one there is nothing to start from, hence the error below.
  EXPECT_EQ(Call("array_reduce", {Arr({}), Fn("test_add"), Num(10)}).real(), 10);
  Call("array_reduce", {Arr({}), Fn("test_add")});
  EXPECT_EQ(LastError(), "array_reduce :: called with both empty array and no initial value");
  Call("array_map", {Arr({Num(1)}), Num(-5)});
  EXPECT_EQ(LastError(), "array_map :: argument 1 is neither a method or a function");
  EXPECT_EQ(Call("array_contains_ext", {Arr({Num(1), Num(1)}), Arr({Num(1), Num(2)}), Bool(true)}).real(), 1);
  EXPECT_EQ(Call("array_contains_ext", {Arr({Num(1), Num(2)}), Arr({}), Bool(true)}).real(), 1);
}

TEST_F(ArraysTest, CallbacksThatResizeTheWalkedArrayAreSafe) {
  const char* walks[] = {"array_foreach", "array_filter", "array_map", "array_filter_ext", "array_map_ext",
                         "array_any", "array_all", "array_find_index", "array_reduce", "array_copy_while"};
  for (const char* walk : walks) {
    // Strings own memory, so a walk that used an item after the callback released it would touch
    // freed storage; plain numbers would hide that.
    Val a = Arr({Str("p"), Str("q"), Str("r"), Str("s")});
    g_Victim = &a.v;
    Call(walk, {a, Fn("test_shrink")});
    EXPECT_EQ(Call("array_length", {a}).real(), 0) << walk;
    Val b = Arr({Str("p"), Str("q")});
    g_Victim = &b.v;
    // The result depends on the walk, so the growing pass checks only that the call comes back.
    Call(walk, {b, Fn("test_grow")});
    g_Victim = nullptr;
  }
  Val s = Arr({Str("c"), Str("a"), Str("b")});
  g_Victim = &s.v;
  Call("array_sort", {s, Fn("test_grow")});
  g_Victim = nullptr;
  // How often a sort calls its comparator is not fixed, so only a lower bound on the grown length
  // can be checked.
  EXPECT_GE(Call("array_length", {s}).real(), 3);
  Val t = Arr({Str("c"), Str("a"), Str("b")});
  g_Victim = &t.v;
  Call("array_sort", {t, Fn("test_shrink")});
  g_Victim = nullptr;
  // The sort must not put its items back into an array that was emptied while it ran.
  EXPECT_EQ(Call("array_length", {t}).real(), 0);
}

TEST_F(ArraysTest, Sorting) {
  Val a = Arr({Num(3), Num(1), Num(2)});
  Call("array_sort", {a, Bool(true)});
  EXPECT_EQ(Items(a), Nums({1, 2, 3}));
  Call("array_sort", {a, Bool(false)});
  EXPECT_EQ(Items(a), Nums({3, 2, 1}));
  // Strings and numbers together: only the item count is checked, since no order between the two
  // kinds is promised here.
  Val m = Arr({Str("b"), Num(2), Str("a"), Num(1)});
  Call("array_sort", {m, Bool(true)});
  EXPECT_EQ(Call("array_length", {m}).real(), 4);
  Val c = Arr({Num(1), Num(5), Num(3)});
  Call("array_sort", {c, Fn("test_descending")});
  EXPECT_EQ(Items(c), Nums({5, 3, 1}));
  // A number is a function index, never a flag.
  Call("array_sort", {c, Num(-1)});
  EXPECT_EQ(LastError(), "array_sort :: argument 1 is neither a method or a function");
}

TEST_F(ArraysTest, SetsUseValueKeys) {
  // Keys include the kind of value: 1 and 1.0 are the same double and merge, while the string "1"
  // and the 32-bit integer 1 stay apart, leaving three items with equal texts.
  EXPECT_EQ(Items(Call("array_unique", {Arr({Num(1), Str("1"), Num(1.0), Int32(1)})})),
            (std::vector<std::string>{"1", "1", "1"}));
  Val u = Call("array_unique", {Arr({Num(1), Str("1"), Num(1.0)})});
  ASSERT_EQ(Items(u).size(), 2u);
  EXPECT_EQ(u.v.arr->items[1].kind, VALUE_STRING);
  // Only 1 is in all three arrays, and its duplicate in the first one appears once in the result.
  EXPECT_EQ(Items(Call("array_intersection", {Arr({Num(1), Num(1), Num(2)}), Arr({Num(1), Num(3)}), Arr({Num(1), Num(2)})})),
            Nums({1}));
  EXPECT_EQ(Items(Call("array_union", {Arr({Num(1), Num(2)}), Arr({Num(2), Num(3)})})), Nums({1, 2, 3}));
  EXPECT_EQ(Items(Call("array_concat", {Arr({Num(1)}), Arr({Num(2), Num(3)})})), Nums({1, 2, 3}));
  Call("array_concat", {Arr({Num(1)})});
  EXPECT_EQ(LastError(), "array_concat :: needs at least 2 arguments to operate on");
  // Strings whose CRC-32 agree are still two keys ("plumless" and "buckeroo" collide).
  EXPECT_EQ(Items(Call("array_unique", {Arr({Str("plumless"), Str("buckeroo")})})).size(), 2u);
  Val r = Arr({Num(1), Num(2), Num(3), Num(4)});
  EXPECT_EQ(Call("array_unique_ext", {Arr({Num(1), Num(1), Num(2)})}).real(), 2);
  // Reverses two items from index 1, swapping 2 and 3, and returns how many it covered.
  EXPECT_EQ(Call("array_reverse_ext", {r, Num(1), Num(2)}).real(), 2);
  EXPECT_EQ(Items(r), Nums({1, 3, 2, 4}));
}

TEST_F(ArraysTest, ScriptExceptionsInCallbacksLeakNothing) {
  // Makes the error collector throw, so an error inside a callback unwinds through the running
  // built-in to the catch in CallWith. The check below proves only that this path ran; a leak
  // itself would show in a run with a leak checker.
  g_ThrowErrors = true;
  Call("array_map", {Arr({Str("a"), Str("b")}), Fn("string_concat_ext")});
  Call("array_sort", {Arr({Str("a"), Str("b")}), Fn("string_concat_ext")});
  EXPECT_FALSE(g_Errors.empty());
}

}  // namespace
}  // namespace btest
