// The short paths of self / other variable access, string constants and struct literals against
// the general forms of the same operations: a self read or store with its instance code in the
// word (the short path) must give what the same access with the code popped from the stack gives
// (the general path), error texts included; string constants shared for a run must never be
// changed in place, nor outlive the run; a struct literal's member names give the same slots
// whatever record holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "value/gc.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm_test_util.h"

namespace vmtest {
namespace {

constexpr int16_t kArg0 = 2;
constexpr int32_t kLocalT = 100000, kLocalS = 100001, kLocalI = 100002;

// push.v / pop.v.v of a named variable whose instance code comes off the stack (pushed just before).
uint32_t StackInstanceRef(int32_t slot) { return kVarRefNoIndex | uint32_t(slot); }
Code& PushViaStack(Code& c, int16_t instance, int32_t slot) {
  return c.PushI(instance).Op(OP_push, VMT_Variable).Word(StackInstanceRef(slot));
}
Code& PopViaStack(Code& c, int16_t instance, int32_t slot) {
  return c.PushI(instance).Op(OP_pop, VMT_Variable, VMT_Variable).Word(StackInstanceRef(slot));
}

enum FieldKind { F_None, F_Unset, F_Real, F_Int32, F_Int64, F_Bool, F_String, F_Undefined, F_Array, F_Struct, F_Inherited };
const char* const kFieldName[] = {"none", "unset", "real",  "int32",  "int64",    "bool",
                                  "string",    "undefined", "array", "struct", "inherited"};
constexpr FieldKind kFields[] = {F_None, F_Unset, F_Real,      F_Int32, F_Int64,  F_Bool,
                                 F_String, F_Undefined, F_Array, F_Struct, F_Inherited};

RValue MakeValue(FieldKind k) {
  RValue v;
  RValue_SetUndefined(&v);
  switch (k) {
    case F_Real: RValue_SetReal(&v, 2.5); break;
    case F_Int32: v.v32 = -7; v.kind = VALUE_INT32; break;
    case F_Int64: v.v64 = int64_t(1) << 40; v.kind = VALUE_INT64; break;
    case F_Bool: RValue_SetBool(&v, true); break;
    case F_String: InitValueString(&v, "text"); break;
    case F_Array: {
      Array_MakeEmpty(&v);
      RValue one;
      RValue_SetReal(&one, 1);
      Array_SetElementValue(&v, &one, nullptr, 0);
      break;
    }
    case F_Struct: Struct_Init(&v); break;
    default: break;
  }
  return v;
}

// What a run gave: its error text, or the result's kind and payload.
std::string Outcome(RValue r) {
  std::string o = "kind " + std::to_string(RValue_GetKind(&r));
  switch (RValue_GetKind(&r)) {
    case VALUE_REAL: case VALUE_BOOL: o += " " + std::to_string(r.val); break;
    case VALUE_INT32: o += " " + std::to_string(r.v32); break;
    case VALUE_INT64: o += " " + std::to_string(r.v64); break;
    case VALUE_STRING: o += std::string(" \"") + RValue_GetStringText(&r) + "\""; break;
    case VALUE_ARRAY: o += " length " + std::to_string(r.arr ? r.arr->length : -1); break;
    case VALUE_OBJECT: o += r.obj ? " object" : " null"; break;
    default: break;
  }
  RValue_Free(&r);
  return o;
}

class OwnVarsTest : public VMTest {
 protected:
  void SetUp() override {
    VMTest::SetUp();
    x_ = Variable_GetOrAddSlot("x");
  }
  void TearDown() override {
    GC_CollectAll();
    StructRuntime_Reset();  // the shared prototype went with the rest (no keep-alive root here)
    VMTest::TearDown();
  }
  // Self: a struct (its field x of the given kind, or x on its prototype), a method object (a
  // self that is no plain struct), or none.
  enum SelfKind { S_Struct, S_Method, S_Null };
  CScriptObject* MakeSelf(SelfKind s, FieldKind field) {
    if (s == S_Null) return nullptr;
    RValue cell;
    RValue_SetUndefined(&cell);
    if (s == S_Struct) Struct_Init(&cell);
    else InitValueMethod(&cell);
    CScriptObject* o = cell.obj;
    CScriptObject* holder = o;
    if (field == F_Inherited) {
      RValue p;
      RValue_SetUndefined(&p);
      Struct_Init(&p);
      o->prototype = p.obj;
      holder = p.obj;
    }
    if (field == F_Unset) {
      RValue* c = holder->GetOrAddVar(x_);  // made but never given a value
      c->v64 = 0;
      c->flags = 0;
      c->kind = VALUE_UNSET;
    } else if (field != F_None) {
      RValue v = MakeValue(field == F_Inherited ? F_Real : field);
      RValue_Assign(holder->GetOrAddVar(x_), &v);
      RValue_Free(&v);
    }
    return o;  // the collector runs only at the test's end
  }
  // Runs code with self and other both `self` and argument0 `arg`; errors taken as text.
  std::string RunAs(const std::vector<uint32_t>& words, CScriptObject* self, FieldKind arg) {
    Script s(words, 1);
    RValue a = MakeValue(arg);
    RValue result;
    RValue_SetUndefined(&result);
    std::string out;
    try {
      VMExec(&s.code, self, self, &result, nullptr, 1, &a);
      out = Outcome(result);
    } catch (const VMTestError& e) {
      out = std::string("error ") + e.what();
      RValue_Free(&result);
    }
    RValue_Free(&a);
    return out;
  }
  int32_t x_ = 0;
};

TEST_P(OwnVarsTest, SelfAndOtherAccessAgreeWithTheGeneralForm) {
  for (const int16_t instance : {int16_t(VMI_Self), int16_t(VMI_Other)}) {
    // return self.x
    Code shortRead, generalRead;
    shortRead.PushVar(instance, x_).Ret();
    PushViaStack(generalRead, instance, x_).Ret();
    // self.x = argument0; return self.x (read back the general way)
    Code shortWrite, generalWrite;
    shortWrite.PushVar(VMI_Argument, kArg0).PopVar(instance, x_);
    PushViaStack(shortWrite, instance, x_).Ret();
    generalWrite.PushVar(VMI_Argument, kArg0);
    PopViaStack(generalWrite, instance, x_);
    PushViaStack(generalWrite, instance, x_).Ret();
    for (const SelfKind s : {S_Struct, S_Method, S_Null}) {
      for (const FieldKind f : kFields) {
        if (s == S_Null && f != F_None) continue;
        SCOPED_TRACE(std::string(instance == VMI_Self ? "self" : "other") + ", self kind " + std::to_string(s) +
                     ", field " + kFieldName[f]);
        EXPECT_EQ(RunAs(shortRead.Build(), MakeSelf(s, f), F_None), RunAs(generalRead.Build(), MakeSelf(s, f), F_None));
        // A failed store would leave its value's reference behind: stores go to real objects.
        for (const FieldKind v : kFields) {
          if (s == S_Null || v == F_None || v == F_Unset || v == F_Inherited) continue;
          SCOPED_TRACE(std::string("stored ") + kFieldName[v]);
          EXPECT_EQ(RunAs(shortWrite.Build(), MakeSelf(s, f), v), RunAs(generalWrite.Build(), MakeSelf(s, f), v));
        }
      }
    }
  }
}

TEST_P(OwnVarsTest, NumberStoresIntoLocalsAgreeWithTheGeneralForm) {
  // t = argument0; t = <typed constant>; return t, with the store's instance code in the word
  // (the short path) and popped from the stack (the general path): every constant type over every
  // earlier content of the local, an array's and a string's release included.
  struct Typed {
    uint32_t type;
    int64_t i;
    double d;
  };
  const Typed kTyped[] = {{VMT_Int, 7, 0}, {VMT_Int, -3, 0}, {VMT_Double, 0, 2.5}, {VMT_Long, int64_t(1) << 40, 0},
                          {VMT_Bool, 1, 0}};
  auto push = [](Code& c, const Typed& t) -> Code& {
    if (t.type == VMT_Double) return c.PushD(t.d);
    if (t.type == VMT_Long) return c.Op(OP_push, VMT_Long).Word(uint32_t(t.i)).Word(uint32_t(uint64_t(t.i) >> 32));
    if (t.type == VMT_Bool) return c.Op(OP_push, VMT_Bool).Word(uint32_t(t.i));
    return c.PushInt(int32_t(t.i));
  };
  for (const Typed& t : kTyped) {
    Code shortForm, generalForm;
    shortForm.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalT);
    push(shortForm, t).PopVar(VMI_Local, kLocalT, t.type);
    shortForm.PushLocal(kLocalT).Ret();
    generalForm.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalT);
    push(generalForm, t).PushI(VMI_Local).Op(OP_pop, VMT_Variable, t.type).Word(StackInstanceRef(kLocalT));
    generalForm.PushLocal(kLocalT).Ret();
    for (const FieldKind before : {F_Real, F_String, F_Array, F_Struct, F_Undefined}) {
      SCOPED_TRACE("type " + std::to_string(t.type) + " over " + kFieldName[before]);
      EXPECT_EQ(RunAs(shortForm.Build(), nullptr, before), RunAs(generalForm.Build(), nullptr, before));
    }
  }
}

TEST_P(OwnVarsTest, AStoreThroughSelfReachesTheObject) {
  // Stored by the short path, seen by C++ and by a read of the next run.
  CScriptObject* self = MakeSelf(S_Struct, F_Real);
  Code store;
  store.PushVar(VMI_Argument, kArg0).PopVar(VMI_Self, x_).PushVar(VMI_Self, x_).Ret();
  EXPECT_EQ(RunAs(store.Build(), self, F_String), "kind 1 \"text\"");
  ASSERT_NE(self->OwnVar(x_), nullptr);
  EXPECT_STREQ(RValue_GetStringText(self->OwnVar(x_)), "text");
  EXPECT_EQ(self->OwnVar(x_)->str->count, 1u);  // the stack's reference moved, none added
}

INSTANTIATE_TEST_SUITE_P(Loops, OwnVarsTest, ::testing::ValuesIn(kLoopModes), ModeName);

class StringConstantsTest : public VMTest {
 protected:
  void SetUp() override {
    VMTest::SetUp();
    live_ = RefString_LiveCount();
  }
  void TearDown() override {
    GC_CollectAll();
    StructRuntime_Reset();
    EXPECT_EQ(RefString_LiveCount(), live_) << "nothing outlives the run";
    VMTest::TearDown();
  }
  int64_t live_ = 0;
};

TEST_P(StringConstantsTest, AConstantIsNeverChangedInPlace) {
  // var s = ""; for (i = 0; i < 3; i++) { var t = "ab"; t = t + "c"; s = s + t } return s
  const char* strings[] = {"", "ab", "c"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 3;
  Code c;
  c.PushS(0).PopVar(VMI_Local, kLocalS, VMT_String).PushI(0).PopVar(VMI_Local, kLocalI, VMT_Int);
  c.Label("top").PushLocal(kLocalI).PushI(3).Set(1, VMT_Int, VMT_Variable).Jump(OP_bf, "end");
  c.PushS(1).PopVar(VMI_Local, kLocalT, VMT_String);
  c.PushLocal(kLocalT).PushS(2).Bin(OP_add, VMT_String, VMT_Variable).PopVar(VMI_Local, kLocalT);
  c.PushLocal(kLocalS).PushLocal(kLocalT).Bin(OP_add, VMT_Variable, VMT_Variable).PopVar(VMI_Local, kLocalS);
  c.PushLocal(kLocalI).PushI(1).Bin(OP_add, VMT_Int, VMT_Variable).PopVar(VMI_Local, kLocalI);
  c.Jump(OP_b, "top").Label("end").PushLocal(kLocalS).Ret();
  EXPECT_EQ(Outcome(Run(c.Build())), "kind 1 \"abcabcabc\"");
  // A string kept by the caller holds the only reference once the run is over.
  Code keep;
  keep.PushS(1).Conv(VMT_String, VMT_Variable).PopVar(VMI_Argument, kArg0).PushI(0).Conv(VMT_Int, VMT_Variable).Ret();
  RValue held;
  RValue_SetUndefined(&held);
  {
    RValue r = Run(keep.Build(), 1, &held, 1);
    RValue_Free(&r);
  }
  ASSERT_EQ(RValue_GetKind(&held), VALUE_STRING);
  EXPECT_STREQ(RValue_GetStringText(&held), "ab");
  EXPECT_EQ(held.str->count, 1u);
  RValue_Free(&held);
}

TEST_P(StringConstantsTest, ANewTableBetweenRunsGivesItsOwnTexts) {
  // The same index, the same table address, another text: the run sees the table as it is now.
  const char* strings[] = {"first"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 1;
  Code c;
  c.PushS(0).Conv(VMT_String, VMT_Variable).Ret();
  EXPECT_EQ(Outcome(Run(c.Build())), "kind 1 \"first\"");
  strings[0] = "second";
  EXPECT_EQ(Outcome(Run(c.Build())), "kind 1 \"second\"");
  // Out of range stays an error.
  Code bad;
  bad.PushS(5).Conv(VMT_String, VMT_Variable).Ret();
  EXPECT_THROW(Run(bad.Build()), VMTestError);
}

TEST_P(StringConstantsTest, StructLiteralNamesFromAnyRecord) {
  // {x: 1, y: 2} with the names pushed as constants, then with "x" built at run time and "y" a
  // local's copy: each literal's members land in the same slots.
  Builtin_Reset();
  StructRuntime_Register();
  int32_t newObject = -1;
  ASSERT_TRUE(FunctionFind("@@NewObject@@", &newObject));
  const int32_t x = Variable_GetOrAddSlot("x"), y = Variable_GetOrAddSlot("y");
  const char* strings[] = {"x", "y", "", "z"};
  VM_Hooks().strings = strings;
  VM_Hooks().stringCount = 4;
  Code c;
  // t = {x: 1, y: 2}; s = t.x * 10 + t.y
  c.PushI(2).Conv(VMT_Int, VMT_Variable).PushS(1).Conv(VMT_String, VMT_Variable);
  c.PushI(1).Conv(VMT_Int, VMT_Variable).PushS(0).Conv(VMT_String, VMT_Variable).Call(newObject, 4);
  c.PopVar(VMI_Local, kLocalT);
  c.PushLocal(kLocalT).PushVar(VMI_StackTop, x).PushI(10).Bin(OP_mul, VMT_Int, VMT_Variable);
  c.PushLocal(kLocalT).PushVar(VMI_StackTop, y).Bin(OP_add, VMT_Variable, VMT_Variable).PopVar(VMI_Local, kLocalS);
  // i = "" + "x" (a record of its own); t = {x: 3, y: 4} with that name, and "y" through a local
  c.PushS(2).Conv(VMT_String, VMT_Variable).PushS(0).Bin(OP_add, VMT_String, VMT_Variable).PopVar(VMI_Local, kLocalI);
  c.PushS(1).PopVar(VMI_Local, kLocalT, VMT_String);
  c.PushI(4).Conv(VMT_Int, VMT_Variable).PushLocal(kLocalT);
  c.PushI(3).Conv(VMT_Int, VMT_Variable).PushLocal(kLocalI).Call(newObject, 4).PopVar(VMI_Local, kLocalT);
  c.PushLocal(kLocalS).PushI(100).Bin(OP_mul, VMT_Int, VMT_Variable);
  c.PushLocal(kLocalT).PushVar(VMI_StackTop, x).PushI(10).Bin(OP_mul, VMT_Int, VMT_Variable);
  c.Bin(OP_add, VMT_Variable, VMT_Variable);
  c.PushLocal(kLocalT).PushVar(VMI_StackTop, y).Bin(OP_add, VMT_Variable, VMT_Variable).Ret();
  EXPECT_EQ(Outcome(Run(c.Build())), "kind 0 1234.000000");
  Builtin_Reset();
}

INSTANTIATE_TEST_SUITE_P(Loops, StringConstantsTest, ::testing::ValuesIn(kLoopModes), ModeName);

}  // namespace
}  // namespace vmtest
