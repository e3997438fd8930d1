// The struct runtime: typeof, new with constructors, property definition and deletion, the
// conversions to string and number, instanceof and the helpers' messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "value/method_object.h"
#include "vm/arrays.h"
#include "vm/conversions.h"
#include "script_env.h"

namespace vmtest {
namespace {

// Checks the struct runtime by calling its built-ins and C++ functions directly with hand-made
// values; only the constructor test assembles a script. Call finds a helper by name, runs it,
// frees the arguments and turns an escaping script exception into its message, and CallError keeps
// just that message. A test that still needs an argument's string or array afterwards calls the
// function itself and frees the value later.
class StructRuntimeTest : public ScriptEnv {
 protected:
  // Calls a helper by name; returns its result. A script exception escaping it is turned into its
  // message text in *error.
  RValue Call(const char* name, std::vector<RValue> args, void* self = nullptr, std::string* error = nullptr) {
    RValue result;
    RValue_SetUndefined(&result);
    // Clears the value of an earlier exception, since the catch below reads Exception_Value.
    Exception_Reset();
    try {
      Builtin(name)(result, self, self, int32_t(args.size()), args.data());
    } catch (const RKLCLException& e) {
      // A reference error is an error struct thrown with no handler: the report names the handler
      // search; the struct itself is the exception value.
      const RValue* thrown = Exception_Value();
      const bool errorStruct = RValue_GetKind(thrown) == VALUE_OBJECT && thrown->obj &&
                               std::string(thrown->obj->className) == "Error";
      const RValue* source = errorStruct ? thrown : e.Value();
      const RValue* m = source->obj ? source->obj->FindVarByName("message") : nullptr;
      // A caller that passes no error pointer expects success, so an exception then fails the
      // test.
      if (error) *error = m && RValue_GetStringText(m) ? RValue_GetStringText(m) : "<no message>";
      else ADD_FAILURE() << "unexpected exception";
    }
    // Also reached after a caught exception. The arguments belong to this call, so a caller must
    // not free a string it passed in.
    for (RValue& a : args) RValue_Free(&a);
    return result;
  }
  std::string CallError(const char* name, std::vector<RValue> args) {
    std::string error;
    RValue r = Call(name, std::move(args), nullptr, &error);
    RValue_Free(&r);
    return error;
  }
};

// Unset counts as undefined, and both VALUE_NULL and an object value without an object give
// "object", as typeof null does in JavaScript. Arrays, pointers and vectors share the
// "[[unknown]]" text.
TEST_F(StructRuntimeTest, TypeOfNamesEveryKind) {
  CMethodObject* fn = JS_NewFunctionObject(&Struct_ToString, 0);
  RValue plain;
  RValue_SetUndefined(&plain);
  JS_NewObject(&plain);
  RValue array;
  RValue_SetUndefined(&array);
  Array_MakeEmpty(&array);
  struct {
    RValue v;
    const char* type;
  } cases[] = {
      {Num(1), "number"},          {KindV(VALUE_INT32, 3), "number"}, {KindV(VALUE_INT64, 3), "number"},
      {KindV(VALUE_REF, 3), "number"}, {Str("a"), "string"},         {KindV(VALUE_BOOL), "boolean"},
      {KindV(VALUE_UNDEFINED), "undefined"}, {KindV(VALUE_UNSET), "undefined"}, {ObjV(fn), "function"},
      {plain, "object"},           {ObjV(nullptr), "object"},         {KindV(VALUE_NULL), "object"},
      {array, "[[unknown]]"},      {KindV(VALUE_PTR), "[[unknown]]"}, {KindV(VALUE_VEC4), "[[unknown]]"},
  };
  for (const auto& c : cases) {
    RValue arg = c.v;
    RValue r;
    RValue_SetUndefined(&r);
    Builtin("@@typeof@@")(r, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(Text(r), c.type) << "kind " << RValue_GetKind(&c.v);
    RValue_Free(&r);
  }
  // Row 4, counted from 0, is Str("a"), the one string in the table; if the rows move, this index
  // must follow.
  RValue_Free(&cases[4].v);
  RValue_Free(&array);
}

TEST_F(StructRuntimeTest, NewWithAScriptIndexStoresTheConstructorAndDropsItsReturnValue) {
  // The constructor sets self.x = argument0 and returns 99.
  const int32_t id = AddScript(R"(
      push.v argument.argument0
      pop.v.v self.x
      push.i 99
      conv.i.v
      ret.v
  )", "lcl_Script_Point", 1, kCodeConstructor);
  // The first argument picks the constructor and the rest become its own arguments, so 7 reaches
  // argument0 and then x. If the returned 99 were passed on, the kind check below would find a
  // number instead of an object.
  RValue a = Call("@@NewLCLObject@@", {Num(id), Num(7)});
  ASSERT_EQ(RValue_GetKind(&a), VALUE_OBJECT);
  EXPECT_EQ(std::string(a.obj->className), "lcl_Script_Point");
  const RValue* x = a.obj->FindVarByName("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->val, 7);
  // The method value lives under the name without the prefix, with flags 0, and is reused.
  const RValue* stored = Global_Object()->FindVarByName("Point");
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(RValue_GetKind(stored), VALUE_OBJECT);
  EXPECT_EQ(stored->flags, 0u);
  CScriptObject* method = stored->obj;
  RValue b = Call("@@NewLCLObject@@", {Num(id), Num(8)});
  EXPECT_EQ(Global_Object()->FindVarByName("Point")->obj, method);
  EXPECT_EQ(a.obj->prototype, b.obj->prototype);
  // instanceof finds the constructor's prototype.
  RValue is = Call("@@instanceof@@", {ObjV(method), b});
  // The helper takes the right-hand side first: method is the constructor, b the value tested. A
  // bool keeps its payload as a double, so true reads as 1.0.
  EXPECT_EQ(RValue_GetKind(&is), VALUE_BOOL);
  EXPECT_EQ(is.val, 1.0);
  RValue plain;
  RValue_SetUndefined(&plain);
  JS_NewObject(&plain);
  RValue isnt = Call("@@instanceof@@", {ObjV(method), plain});
  EXPECT_EQ(isnt.val, 0.0);
}

// Compares each helper's whole error text. Only @@new@@ has a row for a number, since
// @@NewLCLObject@@ takes a script id there. The instanceof rows also pin the argument order: an
// unset second argument gives the lhs message.
TEST_F(StructRuntimeTest, HelperMessages) {
  CMethodObject* plainFn = JS_NewFunctionObject(&Struct_ToString, 0);
  RValue plain;
  RValue_SetUndefined(&plain);
  JS_NewObject(&plain);
  const struct {
    const char* helper;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {"@@NewLCLObject@@", {KindV(VALUE_UNSET)}, "Trying to find a constructor which does not exist"},
      {"@@NewLCLObject@@", {plain}, "Trying to construct something that isn't a function"},
      {"@@new@@", {KindV(VALUE_UNSET)}, "Trying to find a constructor which does not exist"},
      {"@@new@@", {Num(3)}, "Trying to construct something which isn't an object"},
      {"@@new@@", {plain}, "Trying to construct something that isn't a function"},
      {"@@new@@", {ObjV(plainFn)}, "Trying to construct something that does not have a constructor"},
      {"@@instanceof@@", {plain, KindV(VALUE_UNSET)}, "lhs of instanceof does not exist"},
      {"@@instanceof@@", {KindV(VALUE_UNSET), plain}, "rhs of instanceof does not exist"},
      {"@@instanceof@@", {Num(1), plain}, "Trying to look for instances of something which isn't an object"},
      {"@@instanceof@@", {plain, plain}, "Trying to find instances of something which isn't a function (2)"},
      {"@@instanceof@@", {ObjV(plainFn), plain}, "Trying to find instances of something which isn't a function (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(CallError(c.helper, c.args), c.message) << c.helper;
  // A method whose prototype variable holds no object: the handler's error result.
  plainFn->hasInstance = &JS_Function_HasInstance;
  // The same arguments gave message (1) in the table. With hasInstance set, which must wait until
  // the loop is done, the call gets past that check and fails on the prototype.
  EXPECT_EQ(CallError("@@instanceof@@", {ObjV(plainFn), plain}), "Left-hand side of instanceof is not an object");
}

// In the results, 1 means the property now stands as asked, 0 that the change was refused, and 2
// that it was refused with the last argument true. The attributes travel in the flags of the value
// passed in, so each value sets its own.
TEST_F(StructRuntimeTest, DefiningPropertiesFollowsTheAttributes) {
  RValue o;
  RValue_SetUndefined(&o);
  JS_NewObject(&o);
  CScriptObject* obj = o.obj;
  RValue one = Num(1);
  one.flags = 0;  // neither configurable nor writable
  EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "fixed", &one, false), 1);
  RValue* cell = obj->FindVarByName("fixed");
  ASSERT_NE(cell, nullptr);
  // The same value and flags: nothing is written (a marker in the payload's neighbour survives).
  cell->flags = 0;
  EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "fixed", &one, false), 1);
  RValue two = Num(2);
  EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "fixed", &two, false), 0);
  EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "fixed", &two, true), 2);
  EXPECT_EQ(obj->FindVarByName("fixed")->val, 1);
  RValue writable = Num(3);
  writable.flags = kValueWritable;
  EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "fixed", &writable, false), 0);
  // A configurable property takes any value.
  RValue open = Num(4);
  open.flags = kValueConfigurable | kValueWritable;
  EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "open", &open, false), 1);
  RValue five = Num(5);
  // A redefinition replaces the flags along with the value, so configurable alone takes the
  // writable flag away.
  five.flags = kValueConfigurable;
  EXPECT_EQ(JS_Object_DefineOwnProperty(obj, "open", &five, false), 1);
  EXPECT_EQ(obj->FindVarByName("open")->val, 5);
  EXPECT_EQ(obj->FindVarByName("open")->flags, uint32_t(kValueConfigurable));
  // Deleting: configurable goes (unset), the other stays.
  RValue result;
  RValue_SetUndefined(&result);
  JS_Object_Delete(obj, &result, "open", false);
  EXPECT_EQ(result.val, 1.0);
  // Deletion leaves the cell in place and marks it unset, so a lookup by name still finds it.
  EXPECT_EQ(RValue_GetKind(obj->FindVarByName("open")), VALUE_UNSET);
  JS_Object_Delete(obj, &result, "fixed", false);
  EXPECT_EQ(result.val, 0.0);
  EXPECT_NE(RValue_GetKind(obj->FindVarByName("fixed")), VALUE_UNSET);
}

TEST_F(StructRuntimeTest, ObjectLayerMessages) {
  // The message of the runtime error fn raises.
  auto errorOf = [](auto fn) -> std::string {
    try {
      fn();
    } catch (const RKLCLException& e) {
      const RValue* m = e.Value()->obj->FindVarByName("message");
      return m ? RValue_GetStringText(m) : "<no message>";
    }
    // Reached when fn raised nothing. The text differs from each expected message, so a missing
    // error fails the test.
    return "<none>";
  };
  RValue o;
  RValue_SetUndefined(&o);
  JS_NewObject(&o);
  RValue fixed = Num(1);
  fixed.flags = 0;
  JS_Object_DefineOwnProperty(o.obj, "fixed", &fixed, false);
  EXPECT_EQ(errorOf([&] {
              RValue r;
              RValue_SetUndefined(&r);
              // The last argument turns the refusal into an error; with false, the same deletion
              // in the test above just gives 0.0.
              JS_Object_Delete(o.obj, &r, "fixed", true);
            }),
            "Trying to delete a non-configurable variable in a strict mode script.");
  // Redefining an accessor property with another accessor pair.
  RValue first = Call("@@NewProperty@@", {KindV(VALUE_UNDEFINED), KindV(VALUE_UNDEFINED)});
  RValue second = Call("@@NewProperty@@", {KindV(VALUE_UNDEFINED), KindV(VALUE_UNDEFINED)});
  // Both flags are set so that the attributes allow a second definition and the clash of two
  // accessors is what gets reported.
  first.flags = second.flags = kValueConfigurable | kValueWritable;
  EXPECT_EQ(JS_Object_DefineOwnProperty(o.obj, "p", &first, false), 1);
  EXPECT_EQ(errorOf([&] { JS_Object_DefineOwnProperty(o.obj, "p", &second, false); }),
            "these are both accessors i guess??");
  RValue vec = KindV(VALUE_VEC3);
  EXPECT_EQ(errorOf([&] { JS_IsCallable(&vec); }), "unhandled type for JS_IsCallable 4");
  RValue array;
  RValue_SetUndefined(&array);
  Array_MakeEmpty(&array);
  EXPECT_EQ(errorOf([&] {
              RValue out;
              RValue_SetUndefined(&out);
              F_JS_ToPrimitive(&out, &array, kHintNone);
            }),
            "unhandled type for F_JS_ToPrimitive (2)");
  RValue_Free(&array);
}

TEST_F(StructRuntimeTest, ArgumentsObjects) {
  RValue args[2] = {Num(10), Str("b")};
  RValue out;
  RValue_SetUndefined(&out);
  JS_NewArgumentsObject(&out, nullptr, 2, args);
  CScriptObject* o = out.obj;
  EXPECT_EQ(std::string(o->className), "Arguments");
  RValue e;
  JS_GetProperty(o, &e, "1");
  EXPECT_EQ(Text(e), "b");
  JS_GetProperty(o, &e, "length");
  EXPECT_EQ(e.val, 2);
  RValue result;
  RValue_SetUndefined(&result);
  // With two elements the indices are 0 and 1, so deleting 3 gives 0.0. Deleting element 0 below
  // gives 1.0, and the element then reads as undefined.
  JS_Object_Delete(o, &result, "3", false);
  EXPECT_EQ(result.val, 0.0) << "no element 3";
  JS_Object_Delete(o, &result, "0", false);
  EXPECT_EQ(result.val, 1.0);
  JS_GetProperty(o, &e, "0");
  EXPECT_EQ(RValue_GetKind(&e), VALUE_UNDEFINED);
  RValue_Free(&args[1]);
}

TEST_F(StructRuntimeTest, ArrayObjectsGrowAndFillWithUndefined) {
  CScriptObject* a = JS_NewArrayObject("Array");
  RValue key = Num(3), v = Str("x");
  // The array is new, so this store has to grow it to hold index 3, and indices 0 to 2 get no
  // value of their own.
  JS_Array_SetElement(a, &key, &v);
  RValue out;
  RValue_SetUndefined(&out);
  JS_Array_GetElement(a, &key, &out);
  EXPECT_EQ(Text(out), "x");
  RValue k1 = Num(1);
  JS_Array_GetElement(a, &k1, &out);
  EXPECT_EQ(RValue_GetKind(&out), VALUE_UNDEFINED);
  RValue k9 = Num(9);
  // Index 9 lies past the end, which reads as undefined just like the gap at index 1 and raises no
  // error.
  JS_Array_GetElement(a, &k9, &out);
  EXPECT_EQ(RValue_GetKind(&out), VALUE_UNDEFINED);
  RValue_Free(&out);
  RValue_Free(&v);
}

// Space around a number is skipped, and text with nothing else in it is 0. Trailing letters or
// missing digits give NaN, 0x1F is 1 * 16 + 15 = 31, and 1e400 is too large for a double and
// becomes infinity. Undefined gives 0 here, where JavaScript gives NaN.
TEST_F(StructRuntimeTest, ToNumber) {
  // Some literals are split after their byte escapes because a C++ hex escape takes in all hex
  // digits that follow: \xA0 written right before 42 would become one escape, \xA042.
  const struct {
    RValue in;
    double want;
  } cases[] = {
      {Str(" 0x1F "), 31},
      {Str("12abc"), NAN},
      {Str(""), 0},
      {Str(" \t\n"), 0},
      {Str("\xC2\xA0" "42\xE2\x80\xA8"), 42},  // no-break space, line separator
      {Str("\xE3\x80\x80" "7"), 7},           // ideographic space (Zs)
      {Str("-Infinity"), -INFINITY},
      {Str("+Infinity"), INFINITY},
      {Str("inf"), NAN},
      {Str("1e3"), 1000},
      {Str(".5"), 0.5},
      {Str("5."), 5},
      {Str("1e"), NAN},
      {Str("0x"), NAN},
      {Str("1e400"), INFINITY},
      {KindV(VALUE_UNDEFINED), 0},
      {KindV(VALUE_NULL), 0},
      {KindV(VALUE_INT32, -4), -4},
  };
  for (const auto& c : cases) {
    RValue out;
    RValue_SetUndefined(&out);
    EXPECT_EQ(JS_ToNumber(&out, &c.in, false), kConvOk);
    ASSERT_EQ(RValue_GetKind(&out), VALUE_REAL) << Text(c.in);
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(out.val)) << Text(c.in);
    else EXPECT_EQ(out.val, c.want) << Text(c.in);
  }
  for (const auto& c : cases) RValue_Free(const_cast<RValue*>(&c.in));
  // This is 2 to the power 32, one more than 32 bits can hold, so the result stays a 64-bit
  // integer instead of the double that 0x1F gave.
  RValue wide = Str("0x100000000");
  RValue out;
  RValue_SetUndefined(&out);
  JS_ToNumber(&out, &wide, false);
  EXPECT_EQ(RValue_GetKind(&out), VALUE_INT64);
  EXPECT_EQ(out.v64, int64_t(1) << 32);
  RValue small = Str("0x10");
  // With true as the last argument even 16, which would fit 32 bits, comes back as a 64-bit
  // integer.
  JS_ToNumber(&out, &small, true);
  EXPECT_EQ(RValue_GetKind(&out), VALUE_INT64) << "keep wide";
  RValue_Free(&wide);
  RValue_Free(&small);
}

// The format is JavaScript's: plain digits below 1e21 and down to 1e-6, an exponent outside that
// range. 1.2345678901234568e20 prints its 17 significant digits and then four zeros, and minus
// zero loses its sign.
TEST_F(StructRuntimeTest, ToStringUsesTheShortestDigits) {
  const struct {
    RValue in;
    const char* want;
  } cases[] = {
      {Num(1e21), "1e+21"},
      {Num(1.2345678901234568e20), "123456789012345680000"},
      {Num(1e-6), "0.000001"},
      {Num(1e-7), "1e-7"},
      {Num(-0.0), "0"},
      {Num(NAN), "NaN"},
      {Num(-INFINITY), "-Infinity"},
      {Num(0.1), "0.1"},
      {KindV(VALUE_INT32, 5), "5"},
      {KindV(VALUE_BOOL), "false"},
      {KindV(VALUE_NULL), "null"},
      {KindV(VALUE_UNDEFINED), "undefined"},
      {KindV(VALUE_VEC3), "[[unknown]]"},
  };
  for (const auto& c : cases) {
    RValue out;
    RValue_SetUndefined(&out);
    EXPECT_EQ(JS_ToString(&out, &c.in), kConvOk);
    EXPECT_EQ(Text(out), c.want);
    RValue_Free(&out);
  }
  // A struct converts through its toString.
  RValue s;
  RValue_SetUndefined(&s);
  Struct_Init(&s);
  RValue v = Num(1);
  s.obj->AddValue("a", &v, 0);
  RValue out;
  RValue_SetUndefined(&out);
  EXPECT_EQ(JS_ToString(&out, &s), kConvOk);
  EXPECT_EQ(Text(out), "{ a : 1 }");
  RValue_Free(&out);
}

TEST_F(StructRuntimeTest, NewObjectAndPrimitiveHelpers) {
  // The helper reads name and value in turn, first member first. Script code reaches this order by
  // pushing the last member first and each value before its name.
  RValue o = Call("@@NewObject@@", {Str("a"), Num(1), Str("b"), Str("t")});
  ASSERT_EQ(RValue_GetKind(&o), VALUE_OBJECT);
  // A literal's members carry flags 7, unlike the method value that @@NewLCLObject@@ stores with
  // flags 0.
  EXPECT_EQ(o.obj->FindVarByName("a")->flags, 7u);
  EXPECT_EQ(Text(o), "{ a : 1, b : \"t\" }");
  RValue n = Call("@@Null@@", {});
  EXPECT_EQ(RValue_GetKind(&n), VALUE_NULL);
  RValue arr = Call("@@NewLCLArray@@", {Num(1), Str("x")});
  EXPECT_EQ(Text(arr), "[ 1,\"x\" ]");
  RValue_Free(&arr);
  RValue d = Call("@@delete@@", {Str("gone")});
  EXPECT_EQ(RValue_GetKind(&d), VALUE_UNDEFINED);
}

}  // namespace
}  // namespace vmtest
