// Type tests, method values, method_call, typeof / instanceof and weak references.
#include <cmath>

#include "builtins_test_util.h"

namespace btest {
namespace {

// Record replaces this list on each call. Tests preload it with "not called", so an empty list
// afterwards proves a call without arguments and not the absence of a call.
std::vector<std::string> g_Seen;
// Answers the argument count as its result and keeps the arguments as text, so that expectations
// can be written as plain strings.
void Record(RValue& r, void*, void*, int32_t argc, RValue* args) {
  g_Seen.clear();
  for (int32_t i = 0; i < argc; ++i) g_Seen.push_back(vm::ValueToText(&args[i]));
  RValue_SetReal(&r, argc);
}

class MethodsTest : public BuiltinsTest {
 protected:
  void SetUp() override {
    BuiltinsTest::SetUp();
    GC_CreateKeepAliveRoot();
    // The registered count is 2, yet the method_call cases below expect none or three arguments to
    // reach Record unchanged. The count neither pads nor cuts what that route passes.
    vm::FunctionAdd("test_record", Record, 2);
    // Slot 0 answers to script id 100000, which the tests use throughout. An id such as 100005
    // lies past these two records and finds nothing.
    scripts_ = {{"scr_first", nullptr, 0}, {"scr_second", nullptr, 0x80000000u}};
    // The hook keeps the address of the member, not a copy of it, so TearDown must set it back to
    // null before the fixture goes away.
    vm::VM_Hooks().scripts = &scripts_;
  }
  void TearDown() override {
    vm::VM_Hooks().scripts = nullptr;
    BuiltinsTest::TearDown();
  }
  std::vector<vm::ScriptRecord> scripts_;
};

TEST_F(MethodsTest, TypeTests) {
  CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue ref;
  // A reference packs its type into the upper 32 bits and its index into the lower 32: here type
  // 0x1000001, index 3.
  ref.v64 = (int64_t(0x1000001) << 32) | 3;
  ref.flags = 0;
  ref.kind = VALUE_REF;
  Val f = Call("method", {Undef(), Num(Id("test_record"))});
  struct Case {
    const char* fn;
    Val arg;
    bool expected;
  };
  // The pairs mark the borders between the tests. An int32 is numeric but not real, a method is
  // also a struct, and a null object is no struct although its kind is object. Text that does not
  // read as a number counts as NaN ("abc") but never as infinite, while "12.5" is an ordinary
  // number.
  const Case cases[] = {
      {"is_real", Int32(1), false},   {"is_numeric", Int32(1), true}, {"is_numeric", Val(ref), true},
      {"is_struct", f, true},         {"is_struct", Obj(s), true},    {"is_struct", Obj(nullptr), false},
      {"is_method", f, true},         {"is_method", Obj(s), false},   {"is_callable", f, true},
      {"is_callable", Num(Id("test_record")), true}, {"is_callable", Num(99999), false},
      {"is_nan", Str("abc"), true},   {"is_nan", Str("12.5"), false}, {"is_nan", Arr({}), true},
      {"is_nan", Undef(), true},      {"is_nan", Num(NAN), true},     {"is_nan", Num(1), false},
      {"is_infinity", Str("abc"), false}, {"is_infinity", Num(-INFINITY), true}, {"is_handle", Val(ref), true},
      {"is_string", Str(""), true},   {"is_bool", Bool(false), true}, {"is_undefined", Undef(), true},
  };
  for (const Case& c : cases) {
    Val r = Call(c.fn, {c.arg});
    // The kind is checked apart from the value, because a real 1 would satisfy the next
    // expectation just as well as a true boolean.
    EXPECT_EQ(r.kind(), VALUE_BOOL) << c.fn;
    EXPECT_EQ(r.real() != 0, c.expected) << c.fn << " of " << c.arg.text();
  }
}

TEST_F(MethodsTest, NanAndInfinityTestsRestoreTheErrorState) {
  // Both flags and the error list start out cleared, so whatever is found set at the end came from
  // the two calls on a value that has no numeric reading.
  vm::RuntimeError_Occurred() = false;
  vm::RuntimeError_Suppressed() = false;
  g_Errors.clear();
  Val vec;
  vec.v.kind = VALUE_VEC3;
  EXPECT_EQ(Call("is_nan", {vec}).real(), 0);
  EXPECT_EQ(Call("is_infinity", {vec}).real(), 0);
  EXPECT_FALSE(vm::RuntimeError_Occurred());
  EXPECT_FALSE(vm::RuntimeError_Suppressed());
  EXPECT_TRUE(g_Errors.empty());
  // Only the kind was ever set, never a payload. Going back to undefined keeps later handling of
  // the cell from treating it as a filled vec3.
  vec.v.kind = VALUE_UNDEFINED;
}

// Caching is shown by pointer identity: without a self the same id yields the same object twice,
// with a self each call makes a new one.
TEST_F(MethodsTest, UnboundMethodsAreCached) {
  const double n = Id("test_record");
  Val a = Call("method", {Undef(), Num(n)});
  Val b = Call("method", {Undef(), Num(n)});
  ASSERT_EQ(a.kind(), VALUE_OBJECT);
  EXPECT_EQ(a.v.obj, b.v.obj);
  Val s1 = Call("method", {Undef(), Num(100000)});
  Val s2 = Call("method", {Undef(), Num(100000)});
  EXPECT_EQ(s1.v.obj, s2.v.obj);
  CScriptObject* self = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  Val c = Call("method", {Obj(self), Num(100000)});
  Val d = Call("method", {Obj(self), Num(100000)});
  EXPECT_NE(c.v.obj, d.v.obj);
  EXPECT_EQ(Call("method_get_self", {c}).v.obj, self);
  EXPECT_EQ(Call("method_get_self", {s1}).kind(), VALUE_UNDEFINED);
  // A built-in's function object is handed back as it is, never rebound.
  EXPECT_EQ(Call("method", {Obj(self), a}).v.obj, a.v.obj);
  // A script method rebinds to the new self.
  Val e = Call("method", {Obj(self), s1});
  EXPECT_NE(e.v.obj, s1.v.obj);
  EXPECT_EQ(Call("method_get_index", {e}).v.v32, 100000);
  // For a built-in the index comes back as a reference with the function id in its low half.
  Val idx = Call("method_get_index", {a});
  EXPECT_EQ(idx.kind(), VALUE_REF);
  EXPECT_EQ(idx.v.v32, int32_t(n));
  // An id past the script table yields a value of kind object whose pointer is null, so a caller
  // has to check the pointer as well as the kind.
  EXPECT_EQ(Call("method", {Undef(), Num(100005)}).kind(), VALUE_OBJECT);
  EXPECT_EQ(Call("method", {Undef(), Num(100005)}).v.obj, nullptr);
  Call("method", {Num(123456), Num(n)});
  EXPECT_EQ(LastError(), "Unable to find instance for id 123456");
  // Without this the error about 123456 would still be in the list and hide whether -16 is
  // accepted as self without a report.
  g_Errors.clear();
  EXPECT_EQ(Call("method", {Num(-16), Num(n)}).kind(), VALUE_OBJECT);
  EXPECT_TRUE(g_Errors.empty());
  Call("method_get_index", {Arr({})});
  EXPECT_EQ(LastError(), "unhandled type for JS_IsCallable 2");
  EXPECT_EQ(Call("typeof", {a}).text(), "method");
  EXPECT_EQ(Call("instanceof", {a}).text(), "function");
}

// Start and count follow one rule. A negative start counts from the end and stops at 0, so -1 is
// "c" and -10 is "a". A negative count walks backwards: (-1, -2) gives c, b, and (-10, -5) gives
// only a. Start 3 is past the end, so it passes nothing forwards, but with count -2 it first drops
// to the last item and gives c, b.
TEST_F(MethodsTest, MethodCallTakesItsArgumentsByTheRangeRule) {
  Val f = Num(Id("test_record"));
  Val abc = Arr({Str("a"), Str("b"), Str("c")});
  struct Case {
    std::vector<Val> extra;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {{Num(-1), Num(-2)}, {"c", "b"}}, {{Num(1)}, {"b", "c"}}, {{}, {"a", "b", "c"}},
      {{Num(3)}, {}},                   {{Num(-10)}, {"a", "b", "c"}}, {{Num(3), Num(-2)}, {"c", "b"}},
      {{Num(-10), Num(-5)}, {"a"}},     {{Num(0), Num(100)}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    std::vector<Val> args = {f, abc};
    for (const Val& e : c.extra) args.push_back(e);
    g_Seen = {"not called"};
    Call("method_call", args);
    EXPECT_EQ(g_Seen, c.seen);
  }
  g_Seen = {"not called"};
  Call("method_call", {f});
  EXPECT_TRUE(g_Seen.empty());
  // Even with nothing to take backwards from, the function is still called, with no arguments.
  Call("method_call", {f, Arr({}), Num(0), Num(-1)});
  EXPECT_TRUE(g_Seen.empty());
  Call("method_call");
  EXPECT_EQ(LastError(), "method_call : wrong number of arguments");
  Call("method_call", {f, Num(1)});
  EXPECT_EQ(LastError(), "method_call : argument 1 must be an array");
}

TEST_F(MethodsTest, TypeNames) {
  Val i64;
  i64.v.v64 = 5;
  i64.v.kind = VALUE_INT64;
  EXPECT_EQ(Call("typeof", {i64}).text(), "int64");
  CScriptObject* proto = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // Both built-ins read the name from the prototype and not from the object itself. This marker
  // name is reported as "struct".
  proto->className = "___struct___";
  CScriptObject* literal = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  literal->prototype = proto;
  EXPECT_EQ(Call("typeof", {Obj(literal)}).text(), "struct");
  EXPECT_EQ(Call("instanceof", {Obj(literal)}).text(), "struct");
  CScriptObject* ctor = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // The lcl_Script_ prefix is cut off before the name is shown, which leaves "Bar".
  ctor->className = "lcl_Script_Bar";
  CScriptObject* made = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  made->prototype = ctor;
  EXPECT_EQ(Call("instanceof", {Obj(made)}).text(), "Bar");
  EXPECT_EQ(Call("instanceof", {Num(5)}).kind(), VALUE_UNDEFINED);
  Call("instanceof", {Num(5), Num(6)});
  EXPECT_EQ(LastError(), "too many arguments to instanceof");
  CScriptObject* base = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  base->className = "scr_first";
  // The chain is now made, ctor, base. Script 100000 is named scr_first, so the match for made is
  // found two links up, while the chain of literal never reaches it.
  ctor->prototype = base;
  EXPECT_EQ(Call("is_instanceof", {Obj(made), Num(100000)}).real(), 1);
  EXPECT_EQ(Call("is_instanceof", {Obj(literal), Num(100000)}).real(), 0);
  Call("typeof", {Val(RValue{{0}, 0, VALUE_UNSET})});
  EXPECT_EQ(LastError(), "typeof : argument is unset");
}

TEST_F(MethodsTest, WeakReferences) {
  CScriptObject* target = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  Val w = Call("weak_ref_create", {Obj(target)});
  ASSERT_EQ(w.kind(), VALUE_OBJECT);
  EXPECT_EQ(Call("instanceof", {w}).text(), "weakref");
  EXPECT_EQ(Call("weak_ref_alive", {w}).real(), 1);
  // An element that is no weak reference makes the whole answer undefined, even though the first
  // element is alive. That keeps a bad array apart from a dead one, which answers 0.
  EXPECT_EQ(Call("weak_ref_any_alive", {Arr({w, Num(5)})}).kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("weak_ref_any_alive", {Arr({w})}).real(), 1);
  EXPECT_EQ(Call("weak_ref_any_alive", {Arr({w}), Num(1)}).kind(), VALUE_UNDEFINED);
  // Freeing the target directly, without a collection, must already turn the reference dead, as
  // the next two checks read it at once.
  GC_FreeObject(target, false);
  EXPECT_EQ(Call("weak_ref_alive", {w}).real(), 0);
  EXPECT_EQ(Call("weak_ref_any_alive", {Arr({w})}).real(), 0);
  EXPECT_EQ(Call("weak_ref_alive", {Num(3)}).kind(), VALUE_UNDEFINED);
  Call("weak_ref_create", {Num(424242)});
  EXPECT_EQ(LastError(), "invalid argument passed to weak_ref_create");
  // A weak reference that dies first leaves its target's list.
  CScriptObject* other = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  Val w2 = Call("weak_ref_create", {Obj(other)});
  GC_FreeObject(w2.v.obj, false);
  // The object behind w2 is gone, so the cell must stop pointing at it before anything else
  // handles the value.
  w2.v.kind = VALUE_UNDEFINED;
  GC_FreeObject(other, false);
}

}  // namespace
}  // namespace btest
