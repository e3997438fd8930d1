// The loops' inline number paths and fused steps against the full operator and comparison
// handlers: every binary operator and comparison over every pair of operand kinds (real, int32,
// int64, bool, string, undefined, array, struct), in every code shape the fast paths take
// (stack operands, typed right operands, fused locals, fused store, a OP2 (b OP c), compare and
// branch, loops), in all four loop forms. Results and error texts must be the handler's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "value/gc.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/number_ops_internal.h"
#include "vm/vm_internal.h"
#include "vm_test_util.h"

namespace vmtest {
namespace {

constexpr int16_t kArg0 = 2;
constexpr int16_t kArg1 = 3;
constexpr int32_t kLocalA = 100000, kLocalB = 100001;

enum Kind { K_Real, K_Int32, K_Int64, K_Bool, K_String, K_Undefined, K_Array, K_Struct };
const char* const kKindName[] = {"real", "int32", "int64", "bool", "string", "undefined", "array", "struct"};

struct Sample {
  Kind kind;
  double d;
  int64_t i;
  const char* text;
};
// Zeros (-0 too), negatives, whole and fractional reals, NaN, the integer extremes (overflow), texts that parse
// and one that does not.
const Sample kSamples[] = {
    {K_Real, 7.5, 0, nullptr},      {K_Real, -14, 0, nullptr},      {K_Real, 0, 0, nullptr},
    {K_Real, 3, 0, nullptr},        {K_Real, NAN, 0, nullptr},      {K_Real, -0.0, 0, nullptr},      {K_Int32, 0, -7, nullptr},      {K_Int32, 0, 0, nullptr},
    {K_Int32, 0, 5, nullptr},       {K_Int32, 0, INT32_MAX, nullptr},
    {K_Int64, 0, INT64_MIN, nullptr}, {K_Int64, 0, int64_t(1) << 40, nullptr},
    {K_Int64, 0, 0, nullptr},       {K_Int64, 0, -3, nullptr},      {K_Bool, 1, 0, nullptr},
    {K_Bool, 0, 0, nullptr},        {K_String, 0, 0, "2.5"},        {K_String, 0, 0, "ab"},
    {K_Undefined, 0, 0, nullptr},   {K_Array, 0, 0, nullptr},       {K_Struct, 0, 0, nullptr},
};

bool IsNumberKind(Kind k) { return k == K_Real || k == K_Int32 || k == K_Int64 || k == K_Bool; }
// Counted records: a run that a thrown test error leaves behind keeps their references, so runs
// with them take errors suppressed (the run ends and releases everything; only the mark is seen).
bool HoldsRecord(Kind k) { return k == K_String || k == K_Array; }

// A fresh cell holding the sample (the caller frees it).
RValue Make(const Sample& s) {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  switch (s.kind) {
    case K_Real: RValue_SetReal(&v, s.d); break;
    case K_Int32: v.v32 = int32_t(s.i); v.kind = VALUE_INT32; break;
    case K_Int64: v.v64 = s.i; v.kind = VALUE_INT64; break;
    case K_Bool: v.val = s.d; v.kind = VALUE_BOOL; break;
    case K_String: InitValueString(&v, s.text); break;
    case K_Undefined: RValue_SetUndefined(&v); break;
    case K_Array: {
      RValue_SetUndefined(&v);
      Array_MakeEmpty(&v);
      RValue one;
      RValue_SetReal(&one, 1);
      Array_SetElementValue(&v, &one, nullptr, 0);
      break;
    }
    case K_Struct: {
      CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
      o->className = "Object";
      v.obj = o;
      v.kind = VALUE_OBJECT;
      break;
    }
  }
  return v;
}

std::string Describe(const Sample& s) {
  std::string d = kKindName[s.kind];
  if (s.kind == K_Real || s.kind == K_Bool) d += " " + std::to_string(s.d);
  if (s.kind == K_Int32 || s.kind == K_Int64) d += " " + std::to_string(s.i);
  if (s.text) d += std::string(" \"") + s.text + "\"";
  return d;
}

// What an operation gave: the error text, or the result's kind and payload.
struct Outcome {
  std::string error;
  uint32_t kind = 0;
  uint64_t bits = 0;
  std::string text;
  bool operator==(const Outcome& o) const {
    return error == o.error && kind == o.kind && bits == o.bits && text == o.text;
  }
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.error.empty()) return os << "error \"" << o.error << "\"";
  return os << "kind " << o.kind << " bits " << std::hex << o.bits << std::dec << " text \"" << o.text << "\"";
}

Outcome OfCell(RValue r) {
  Outcome o;
  o.kind = RValue_GetKind(&r);
  switch (o.kind) {
    case VALUE_REAL: case VALUE_BOOL: std::memcpy(&o.bits, &r.val, 8); break;
    case VALUE_INT32: o.bits = uint64_t(uint32_t(r.v32)); break;
    case VALUE_INT64: o.bits = uint64_t(r.v64); break;
    case VALUE_STRING: o.text = RValue_GetStringText(&r); break;
    default: break;
  }
  RValue_Free(&r);
  return o;
}

// A typed right operand (.i, .l, .d) for the mixed forms.
struct TypedRight {
  uint32_t type;
  int64_t i;
  double d;
};
const TypedRight kTypedRights[] = {
    {VMT_Int, 7, 0},  {VMT_Int, 0, 0},          {VMT_Int, -2, 0},     {VMT_Long, 3, 0},
    {VMT_Long, 0, 0}, {VMT_Long, -5, 0}, {VMT_Long, 200000000, 0}, {VMT_Double, 0, 2.5},
    {VMT_Int, 4, 0},  // one below a sample: neighbours must not compare equal
};

class FastPathTest : public VMTest {
 protected:
  void SetUp() override {
    VMTest::SetUp();
    live_ = RefString_LiveCount();
  }
  void TearDown() override {
    EXPECT_EQ(RefString_LiveCount(), live_);
    VMTest::TearDown();
  }

  // Runs code with the two samples as argument0 and argument1.
  Outcome RunWith(const std::vector<uint32_t>& words, const Sample& a, const Sample& b) {
    return RunWith(words, {a, b});
  }
  // Runs code with the samples as argument0, argument1, ...
  Outcome RunWith(const std::vector<uint32_t>& words, const std::vector<Sample>& samples) {
    std::vector<RValue> args;
    bool holds = false;
    for (const Sample& x : samples) {
      args.push_back(Make(x));
      holds |= HoldsRecord(x.kind);
    }
    const int32_t n = int32_t(args.size());
    Outcome o;
    if (holds) {
      RuntimeError_Suppressed() = true;
      RuntimeError_Occurred() = false;
      o = OfCell(Run(words, n, args.data(), uint32_t(n)));
      if (RuntimeError_Occurred()) {
        o = Outcome{};
        o.error = "<error>";
      }
      RuntimeError_Suppressed() = false;
      RuntimeError_Occurred() = false;
    } else {
      try {
        o = OfCell(Run(words, n, args.data(), uint32_t(n)));
      } catch (const VMTestError& e) {
        o.error = e.what();
      }
    }
    for (RValue& v : args) RValue_Free(&v);
    return o;
  }

  // The full handler called on its own over a hand-made stack: left cell, then the right operand
  // (a cell, or a typed constant). Only for operands that hold no references.
  Outcome Handler(uint32_t w, const Sample& left, const Sample* right, const TypedRight* typed) {
    alignas(16) uint8_t stack[64] = {};
    uint8_t* sp = stack + sizeof stack - 16;
    *CellAt(sp) = Make(left);
    if (right) {
      sp -= 16;
      *CellAt(sp) = Make(*right);
    } else if (typed->type == VMT_Double) {
      sp -= 8;
      StoreAs<double>(sp, typed->d);
    } else if (typed->type == VMT_Long) {
      sp -= 8;
      StoreAs<int64_t>(sp, typed->i);
    } else {
      sp -= 4;
      StoreAs<int32_t>(sp, int32_t(typed->i));
    }
    VMExecContext ctx;
    Outcome o;
    try {
      if (Instr_Handler(w) == VMH_Set) {
        uint8_t* r = DoSet(w, sp, nullptr, &ctx);
        o.kind = VALUE_BOOL;
        const double d = LoadAs<int32_t>(r) ? 1.0 : 0.0;
        std::memcpy(&o.bits, &d, 8);
      } else {
        o = OfCell(*CellAt(DoArith(w, sp, nullptr, &ctx)));
      }
    } catch (const VMTestError& e) {
      o.error = e.what();
    }
    return o;
  }
  int64_t live_ = 0;
};

const uint8_t kBinaryOps[] = {OP_mul, OP_div, OP_rem, OP_mod, OP_add, OP_sub, OP_and_, OP_or_, OP_xor_, OP_shl, OP_shr};

// a OP b in the shapes the loops run apart: stack operands, two fused locals, and the fused
// local store.
std::vector<std::vector<uint32_t>> BinaryShapes(uint8_t op) {
  std::vector<std::vector<uint32_t>> shapes;
  Code stack;
  stack.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Bin(op, VMT_Variable, VMT_Variable).Ret();
  shapes.push_back(stack.Build());
  Code locals;
  locals.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushVar(VMI_Argument, kArg1).PopVar(VMI_Local, kLocalB);
  locals.PushLocal(kLocalA).PushLocal(kLocalB).Bin(op, VMT_Variable, VMT_Variable).Ret();
  shapes.push_back(locals.Build());
  Code store;
  store.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushVar(VMI_Argument, kArg1).PopVar(VMI_Local, kLocalB);
  store.PushLocal(kLocalA).PushLocal(kLocalB).Bin(op, VMT_Variable, VMT_Variable).PopVar(VMI_Local, kLocalA);
  store.PushLocal(kLocalA).Ret();
  shapes.push_back(store.Build());
  // The same arguments read straight as fused argument operands.
  Code args;
  args.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg0));
  args.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg1)).Bin(op, VMT_Variable, VMT_Variable);
  args.Ret();
  shapes.push_back(args.Build());
  return shapes;
}

TEST_P(FastPathTest, BinaryOperatorsOverEveryKindPair) {
  Code identity;
  identity.PushVar(VMI_Argument, kArg0).Ret();
  const int32_t id = AddScript(identity.Build(), 1, "id");
  for (uint8_t op : kBinaryOps) {
    auto shapes = BinaryShapes(op);
    // The stack shape as a called script's body ("return a OP b" leaves through a script call).
    const int32_t f = AddScript(shapes[0], 2, "f");
    Code call;
    call.PushVar(VMI_Argument, kArg1).PushVar(VMI_Argument, kArg0).Call(f, 2).Ret();
    shapes.push_back(call.Build());
    // Both operands stack cells, stored into a local; a stack cell and a local, pushed.
    Code cells;
    cells.PushVar(VMI_Argument, kArg0).Call(id, 1).PushVar(VMI_Argument, kArg1).Call(id, 1);
    cells.Bin(op, VMT_Variable, VMT_Variable).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA).Ret();
    shapes.push_back(cells.Build());
    Code cellAndLocal;
    cellAndLocal.PushVar(VMI_Argument, kArg1).PopVar(VMI_Local, kLocalB).PushVar(VMI_Argument, kArg0).Call(id, 1);
    cellAndLocal.PushLocal(kLocalB).Bin(op, VMT_Variable, VMT_Variable).Ret();
    shapes.push_back(cellAndLocal.Build());
    for (const Sample& a : kSamples) {
      for (const Sample& b : kSamples) {
        SCOPED_TRACE(std::string(Opcode_Info(op)->mnemonic) + " " + Describe(a) + ", " + Describe(b));
        const Outcome first = RunWith(shapes[0], a, b);
        // No references on the stack: the handler can run on its own as the reference.
        if ((IsNumberKind(a.kind) || a.kind == K_Undefined) && (IsNumberKind(b.kind) || b.kind == K_Undefined)) {
          EXPECT_EQ(first, Handler(Instr_Make(op, VMT_Variable, VMT_Variable, 0), a, &b, nullptr));
        }
        for (size_t s = 1; s < shapes.size(); ++s) EXPECT_EQ(RunWith(shapes[s], a, b), first) << "shape " << s;
      }
    }
    // A real constant (push.d and its conversion to a cell) as either operand, against the
    // handler over the same two numbers.
    const Sample k{K_Real, 2.5, 0, nullptr};
    Code constA;
    constA.PushD(2.5).Conv(VMT_Double, VMT_Variable).PushVar(VMI_Argument, kArg0);
    constA.Bin(op, VMT_Variable, VMT_Variable).Ret();
    Code constB;
    constB.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA);
    constB.PushD(2.5).Conv(VMT_Double, VMT_Variable).Bin(op, VMT_Variable, VMT_Variable).Ret();
    const auto constAWords = constA.Build(), constBWords = constB.Build();
    for (const Sample& a : kSamples) {
      if (!IsNumberKind(a.kind) && a.kind != K_Undefined) continue;
      SCOPED_TRACE(std::string(Opcode_Info(op)->mnemonic) + " with 2.5, " + Describe(a));
      EXPECT_EQ(RunWith(constAWords, a, a), Handler(Instr_Make(op, VMT_Variable, VMT_Variable, 0), k, &a, nullptr));
      EXPECT_EQ(RunWith(constBWords, a, a), Handler(Instr_Make(op, VMT_Variable, VMT_Variable, 0), a, &k, nullptr));
    }
  }
}

TEST_P(FastPathTest, TypedRightOperands) {
  // a OP k with k typed .i / .l / .d, on the stack and fused with a local.
  for (uint8_t op : kBinaryOps) {
    for (const Sample& a : kSamples) {
      for (const TypedRight& k : kTypedRights) {
        SCOPED_TRACE(std::string(Opcode_Info(op)->mnemonic) + g_VMTypeSuffix[k.type] + ".v " + Describe(a) + ", " +
                     std::to_string(k.type == VMT_Double ? k.d : double(k.i)));
        auto pushK = [&](Code& c) {
          if (k.type == VMT_Double) c.PushD(k.d);
          else if (k.type == VMT_Long) c.Op(OP_push, VMT_Long).Word(uint32_t(k.i)).Word(uint32_t(uint64_t(k.i) >> 32));
          else c.PushInt(int32_t(k.i));
        };
        Code stack;
        stack.PushVar(VMI_Argument, kArg0);
        pushK(stack);
        stack.Bin(op, k.type, VMT_Variable).Ret();
        Code fused;
        fused.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA);
        pushK(fused);
        fused.Bin(op, k.type, VMT_Variable).PopVar(VMI_Local, kLocalB).PushLocal(kLocalB).Ret();
        Code self;  // stored back into the local it read (the store skips its own checks)
        self.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA);
        pushK(self);
        self.Bin(op, k.type, VMT_Variable).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA).Ret();
        Code arg;  // the argument as a fused operand
        arg.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg0));
        pushK(arg);
        arg.Bin(op, k.type, VMT_Variable).Ret();
        const Sample none{K_Undefined, 0, 0, nullptr};
        const Outcome first = RunWith(stack.Build(), a, none);
        EXPECT_EQ(RunWith(fused.Build(), a, none), first);
        EXPECT_EQ(RunWith(self.Build(), a, none), first);
        EXPECT_EQ(RunWith(arg.Build(), a, none), first);
        if (IsNumberKind(a.kind) || a.kind == K_Undefined) {
          EXPECT_EQ(first, Handler(Instr_Make(op, k.type, VMT_Variable, 0), a, nullptr, &k));
        }
      }
    }
  }
}

TEST_P(FastPathTest, NestedOperatorsOfLocals) {
  // a OP2 (b OP c), its inner operator a fused step of arguments or locals, against the same
  // operators one at a time.
  // c is an int constant, or a long one with a and b read straight from the arguments.
  for (uint8_t inner : kBinaryOps) {
    for (uint8_t outer : {OP_add, OP_mod, OP_sub}) {
     for (const bool longC : {false, true}) {
      const uint8_t tc = longC ? VMT_Long : VMT_Int;
      auto pushC = [&](Code& c) {
        if (longC) c.Op(OP_push, VMT_Long).Word(3).Word(0);
        else c.PushI(3);
      };
      Code fused;
      if (longC) {
        fused.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg0));
        fused.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg1));
        pushC(fused);
        fused.Bin(inner, tc, VMT_Variable).Bin(outer, VMT_Variable, VMT_Variable).Ret();
      } else {
        fused.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushVar(VMI_Argument, kArg1).PopVar(VMI_Local, kLocalB);
        fused.PushLocal(kLocalA).PushLocal(kLocalB).PushI(3).Bin(inner, VMT_Int, VMT_Variable);
        fused.Bin(outer, VMT_Variable, VMT_Variable).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA).Ret();
      }
      Code apart2;  // the inner result through a local breaks the fusion
      apart2.PushVar(VMI_Argument, kArg1);
      pushC(apart2);
      apart2.Bin(inner, tc, VMT_Variable).PopVar(VMI_Local, kLocalB);
      apart2.PushVar(VMI_Argument, kArg0);
      apart2.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Local)).Word(Code::Ref(kLocalB));
      apart2.Bin(outer, VMT_Variable, VMT_Variable).Ret();
      for (const Sample& a : kSamples) {
        for (const Sample& b : kSamples) {
          // Records never take the fused step (it wants numbers); an aborted run with one still on
          // the stack is the plain loop's business, tested elsewhere.
          if (HoldsRecord(a.kind) || HoldsRecord(b.kind)) continue;
          SCOPED_TRACE(std::string(Opcode_Info(outer)->mnemonic) + "(" + Opcode_Info(inner)->mnemonic + ") " +
                       Describe(a) + ", " + Describe(b));
          EXPECT_EQ(RunWith(fused.Build(), a, b), RunWith(apart2.Build(), a, b)) << (longC ? ".l" : ".i");
        }
      }
     }
    }
  }
}

TEST_P(FastPathTest, ComparisonsOverEveryKindPair) {
  Code identity;
  identity.PushVar(VMI_Argument, kArg0).Ret();
  const int32_t id = AddScript(identity.Build(), 1, "id");
  for (uint32_t kind = 1; kind <= 6; ++kind) {
    Code stack;
    stack.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Set(kind, VMT_Variable, VMT_Variable);
    stack.Conv(VMT_Bool, VMT_Variable).Ret();
    Code branch;
    branch.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushVar(VMI_Argument, kArg1).PopVar(VMI_Local, kLocalB);
    branch.PushLocal(kLocalA).PushLocal(kLocalB).Set(kind, VMT_Variable, VMT_Variable).Jump(OP_bt, "yes");
    branch.Op(OP_push, VMT_Bool).Word(0).Conv(VMT_Bool, VMT_Variable).Ret();
    branch.Label("yes").Op(OP_push, VMT_Bool).Word(1).Conv(VMT_Bool, VMT_Variable).Ret();
    Code argBranch;  // the arguments as fused operands
    argBranch.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg0));
    argBranch.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg1));
    argBranch.Set(kind, VMT_Variable, VMT_Variable).Jump(OP_bf, "no");
    argBranch.Op(OP_push, VMT_Bool).Word(1).Conv(VMT_Bool, VMT_Variable).Ret();
    argBranch.Label("no").Op(OP_push, VMT_Bool).Word(0).Conv(VMT_Bool, VMT_Variable).Ret();
    Code cellBranch;  // both operands stack cells (calls' results)
    cellBranch.PushVar(VMI_Argument, kArg0).Call(id, 1).PushVar(VMI_Argument, kArg1).Call(id, 1);
    cellBranch.Set(kind, VMT_Variable, VMT_Variable).Jump(OP_bt, "yes");
    cellBranch.Op(OP_push, VMT_Bool).Word(0).Conv(VMT_Bool, VMT_Variable).Ret();
    cellBranch.Label("yes").Op(OP_push, VMT_Bool).Word(1).Conv(VMT_Bool, VMT_Variable).Ret();
    const auto stackWords = stack.Build(), branchWords = branch.Build(), argWords = argBranch.Build();
    const auto cellWords = cellBranch.Build();
    for (const Sample& a : kSamples) {
      for (const Sample& b : kSamples) {
        SCOPED_TRACE(std::string(Compare_Name(kind)) + " " + Describe(a) + ", " + Describe(b));
        // Two arrays or structs order by address, which differs from run to run.
        const bool byAddress = (a.kind == K_Array || a.kind == K_Struct) && (b.kind == K_Array || b.kind == K_Struct);
        if (byAddress && kind != 3 && kind != 4) continue;
        const Outcome first = RunWith(stackWords, a, b);
        EXPECT_EQ(RunWith(branchWords, a, b), first);
        EXPECT_EQ(RunWith(argWords, a, b), first);
        EXPECT_EQ(RunWith(cellWords, a, b), first);
        if ((IsNumberKind(a.kind) || a.kind == K_Undefined) && (IsNumberKind(b.kind) || b.kind == K_Undefined)) {
          EXPECT_EQ(first, Handler(Instr_Make(OP_set, VMT_Variable, VMT_Variable, kind << 8), a, &b, nullptr));
        }
      }
      for (const TypedRight& k : kTypedRights) {
        SCOPED_TRACE(std::string(Compare_Name(kind)) + g_VMTypeSuffix[k.type] + ".v " + Describe(a));
        Code typed;
        typed.PushVar(VMI_Argument, kArg0);
        if (k.type == VMT_Double) typed.PushD(k.d);
        else if (k.type == VMT_Long) typed.Op(OP_push, VMT_Long).Word(uint32_t(k.i)).Word(uint32_t(uint64_t(k.i) >> 32));
        else typed.PushInt(int32_t(k.i));
        typed.Set(kind, k.type, VMT_Variable).Conv(VMT_Bool, VMT_Variable).Ret();
        // The same as fused compare-and-branch steps over a local and over the argument, on bt
        // and on bf.
        auto fusedBranch = [&](bool local, bool onTrue = true) {
          Code c;
          if (local) c.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA);
          else c.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(Code::Ref(kArg0));
          if (k.type == VMT_Double) c.PushD(k.d);
          else if (k.type == VMT_Long) c.Op(OP_push, VMT_Long).Word(uint32_t(k.i)).Word(uint32_t(uint64_t(k.i) >> 32));
          else c.PushInt(int32_t(k.i));
          c.Set(kind, k.type, VMT_Variable).Jump(onTrue ? OP_bt : OP_bf, "to");
          c.Op(OP_push, VMT_Bool).Word(onTrue ? 0 : 1).Conv(VMT_Bool, VMT_Variable).Ret();
          c.Label("to").Op(OP_push, VMT_Bool).Word(onTrue ? 1 : 0).Conv(VMT_Bool, VMT_Variable).Ret();
          return c.Build();
        };
        const Sample none{K_Undefined, 0, 0, nullptr};
        const Outcome got = RunWith(typed.Build(), a, none);
        EXPECT_EQ(RunWith(fusedBranch(true), a, none), got);
        EXPECT_EQ(RunWith(fusedBranch(false), a, none), got);
        EXPECT_EQ(RunWith(fusedBranch(false, false), a, none), got);
        if (IsNumberKind(a.kind) || a.kind == K_Undefined) {
          EXPECT_EQ(got, Handler(Instr_Make(OP_set, k.type, VMT_Variable, kind << 8), a, nullptr, &k));
        }
      }
    }
  }
}

TEST_P(FastPathTest, LocalElementsAsOperandAndTarget) {
  // "return a[i]" and "a[i] = x" with x on the stack (a local array's element steps), against
  // the general handlers (the same accesses with the instance code popped from the stack): every
  // kind as the element or value and as the index, into an array of three (capacity four): past
  // the end, one past it (an append), and the read of an element never set.
  const uint32_t indexed = kVarRefInstInWord | uint32_t(kLocalA), general = uint32_t(kLocalA);
  auto fill = [&](Code& c) -> Code& {
    for (int16_t k = 0; k < 3; ++k) {
      c.PushI(int16_t(10 + k)).Op(OP_conv, VMT_Int, VMT_Variable).PushI(k);
      c.Op(OP_pop, VMT_Variable, VMT_Variable, uint16_t(VMI_Local)).Word(indexed);
    }
    return c.PushVar(VMI_Argument, kArg1).PopVar(VMI_Local, kLocalB);
  };
  // a[i] read: the local array's step, or the general read.
  auto readBack = [&](Code& c, bool apart) -> Code& {
    if (apart) c.PushI(VMI_Local);
    c.PushLocal(kLocalB).Conv(VMT_Variable, VMT_Int);
    return c.Op(OP_push, VMT_Variable, 0, apart ? 0 : uint16_t(VMI_Local)).Word(apart ? general : indexed);
  };
  auto read = [&](bool apart) {
    Code c;
    fill(c).PushVar(VMI_Argument, kArg0).PushI(1).Op(OP_pop, VMT_Variable, VMT_Variable, uint16_t(VMI_Local)).Word(indexed);
    return readBack(c, apart).Ret().Build();
  };
  auto write = [&](bool apart) {
    Code c;
    fill(c).PushVar(VMI_Argument, kArg0);
    if (apart) c.PushI(VMI_Local);
    c.PushLocal(kLocalB).Conv(VMT_Variable, VMT_Int);
    c.Op(OP_pop, VMT_Variable, VMT_Variable, apart ? 0 : uint16_t(VMI_Local)).Word(apart ? general : indexed);
    return readBack(c, true).Ret().Build();
  };
  std::vector<Sample> indices(std::begin(kSamples), std::end(kSamples));
  indices.push_back({K_Int32, 0, 3, nullptr});
  indices.push_back({K_Int32, 0, 4, nullptr});
  indices.push_back({K_Real, 2.5, 0, nullptr});
  const auto fusedRead = read(false), apartRead = read(true), fusedWrite = write(false), apartWrite = write(true);
  for (const Sample& v : kSamples) {
    for (const Sample& i : indices) {
      if (i.kind == K_Array || i.kind == K_Struct) continue;  // their index follows their identity
      SCOPED_TRACE("value " + Describe(v) + ", index " + Describe(i));
      EXPECT_EQ(RunWith(fusedRead, v, i), RunWith(apartRead, v, i));
      // Records never take the fused store; an aborted run with one on the stack is tested elsewhere.
      if (!HoldsRecord(v.kind) && !HoldsRecord(i.kind)) {
        EXPECT_EQ(RunWith(fusedWrite, v, i), RunWith(apartWrite, v, i));
      }
    }
  }
  GC_CollectAll();
}

TEST_P(FastPathTest, StructFieldsThroughLocals) {
  // "o.x = v; return o.x" with o a local against the same through an argument (both the
  // stack-top forms' own steps): every kind as the target and as the stored value, and a read of a
  // field never set.
  const int32_t x = Variable_GetOrAddSlot("x"), y = Variable_GetOrAddSlot("y");
  Code fused;
  fused.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA);
  fused.PushVar(VMI_Argument, kArg1).PushLocal(kLocalA).PopVar(VMI_StackTop, x);
  fused.PushLocal(kLocalA).PushVar(VMI_StackTop, x).Ret();
  Code apart;
  apart.PushVar(VMI_Argument, kArg1).PushVar(VMI_Argument, kArg0).PopVar(VMI_StackTop, x);
  apart.PushVar(VMI_Argument, kArg0).PushVar(VMI_StackTop, x).Ret();
  Code unsetFused;
  unsetFused.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA).PushLocal(kLocalA).PushVar(VMI_StackTop, y).Ret();
  Code unsetApart;
  unsetApart.PushVar(VMI_Argument, kArg0).PushVar(VMI_StackTop, y).Ret();
  const Sample structSample{K_Struct, 0, 0, nullptr};
  for (const Sample& a : kSamples) {
    for (const Sample& v : kSamples) {
      SCOPED_TRACE("target " + Describe(a) + ", value " + Describe(v));
      EXPECT_EQ(RunWith(fused.Build(), a, v), RunWith(apart.Build(), a, v));
    }
    SCOPED_TRACE("unset field of " + Describe(a));
    EXPECT_EQ(RunWith(unsetFused.Build(), a, structSample), RunWith(unsetApart.Build(), a, structSample));
  }
  // The structs now unreferenced still hold the strings stored in them.
  GC_CollectAll();
}

TEST_P(FastPathTest, DupOfOneCellCountsAsTheHandler) {
  // dup.v 0 (inline) against dup.v 1 (the handler) over every kind: both copies kept in locals and
  // read back, so a lost or doubled reference shows in the run's release or the live count.
  Code one;
  one.PushVar(VMI_Argument, kArg0).Op(OP_dup, VMT_Variable, 0, 0).PopVar(VMI_Local, kLocalA);
  one.PopVar(VMI_Local, kLocalB).PushLocal(kLocalA).PushLocal(kLocalB).Popz(VMT_Variable).Ret();
  Code two;
  two.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Op(OP_dup, VMT_Variable, 0, 1);
  two.PopVar(VMI_Local, kLocalA).PopVar(VMI_Local, kLocalB).Popz(VMT_Variable).Popz(VMT_Variable);
  two.PushLocal(kLocalA).PushLocal(kLocalB).Popz(VMT_Variable).Ret();
  for (const Sample& a : kSamples) {
    SCOPED_TRACE(Describe(a));
    EXPECT_EQ(RunWith(one.Build(), a, a), RunWith(two.Build(), a, a));
  }
  GC_CollectAll();
}

TEST_P(FastPathTest, TypedNumberIntoLocalOverEveryOldKind) {
  // "var i = 3" (pop.v.i / pop.v.d into a local): the inline store takes cells without references,
  // the handler the rest; both leave the real and release what the local held before.
  struct Store {
    uint32_t type;
    int32_t i;
    double d;
  };
  const Store stores[] = {{VMT_Int, 3, 0}, {VMT_Int, INT32_MIN, 0}, {VMT_Double, 0, -0.0}, {VMT_Double, 0, NAN},
                          {VMT_Double, 0, 2.5}};
  for (const Store& st : stores) {
    Code c;
    c.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA);
    if (st.type == VMT_Int) c.PushInt(st.i);
    else c.PushD(st.d);
    c.PopVar(VMI_Local, kLocalA, st.type).PushLocal(kLocalA).Ret();
    const double want = st.type == VMT_Int ? double(st.i) : st.d;
    Outcome expect;
    expect.kind = VALUE_REAL;
    std::memcpy(&expect.bits, &want, 8);
    for (const Sample& a : kSamples) {
      SCOPED_TRACE("old " + Describe(a) + ", stored " + std::to_string(want));
      EXPECT_EQ(RunWith(c.Build(), a, a), expect);
    }
  }
  GC_CollectAll();
}

TEST_P(FastPathTest, DiscardedCellOfEveryKind) {
  // popz.v of each kind (a call's unused result): the inline form takes cells that hold nothing;
  // a string or array dropped there must still be released (the live count, the run's leak check).
  Code c;
  c.PushVar(VMI_Argument, kArg0).Popz(VMT_Variable).PushVar(VMI_Argument, kArg1).Ret();
  Code plain;
  plain.PushVar(VMI_Argument, kArg1).Ret();
  for (const Sample& a : kSamples) {
    for (const Sample& b : {kSamples[0], kSamples[16]}) {
      SCOPED_TRACE("dropped " + Describe(a) + ", kept " + Describe(b));
      EXPECT_EQ(RunWith(c.Build(), a, b), RunWith(plain.Build(), a, b));
    }
  }
  GC_CollectAll();
}

TEST_P(FastPathTest, ConstantsPushedWithTheirConversion) {
  // push.d / pushi / push.i then their conv to a cell run as one push: the real cell as the two
  // instructions make it. A branch may land on the conversion itself, which then converts what the
  // stack holds there (argument0 true: the 2.5 pushed before the branch; false: the constant after).
  auto real = [](double d) {
    Outcome o;
    o.kind = VALUE_REAL;
    std::memcpy(&o.bits, &d, 8);
    return o;
  };
  for (const double d : {2.5, -0.0, double(NAN), 1e300}) {
    Code c;
    c.PushD(d).Conv(VMT_Double, VMT_Variable).Ret();
    EXPECT_EQ(RunWith(c.Build(), {}), real(d)) << d;
  }
  for (const int32_t i : {0, -7, 32767, -32768}) {
    Code imm, word;
    imm.PushI(int16_t(i)).Conv(VMT_Int, VMT_Variable).Ret();
    const int32_t big = int32_t(uint32_t(i) * 65537u);
    word.PushInt(big).Conv(VMT_Int, VMT_Variable).Ret();
    EXPECT_EQ(RunWith(imm.Build(), {}), real(i)) << i;
    EXPECT_EQ(RunWith(word.Build(), {}), real(double(big))) << i;
  }
  for (const bool taken : {true, false}) {
    Code d, i;
    d.PushD(2.5).PushVar(VMI_Argument, kArg0).Conv(VMT_Variable, VMT_Bool).Jump(OP_bt, "conv");
    d.Popz(VMT_Double).PushD(9).Label("conv").Conv(VMT_Double, VMT_Variable).Ret();
    i.PushI(3).PushVar(VMI_Argument, kArg0).Conv(VMT_Variable, VMT_Bool).Jump(OP_bt, "conv");
    i.Popz(VMT_Int).PushI(8).Label("conv").Conv(VMT_Int, VMT_Variable).Ret();
    const Sample arg{K_Real, taken ? 1.0 : 0.0, 0, nullptr};
    EXPECT_EQ(RunWith(d.Build(), {arg}), real(taken ? 2.5 : 9)) << taken;
    EXPECT_EQ(RunWith(i.Build(), {arg}), real(taken ? 3 : 8)) << taken;
  }
}

TEST_P(FastPathTest, NegationOfEveryKind) {
  // neg.v inline for a real cell, the handler for the rest: a bool keeps its kind, -0 and NaN flip
  // their sign, the rest as the handler gives them (errors included).
  Code c;
  c.PushVar(VMI_Argument, kArg0).Op(OP_neg, VMT_Variable).Ret();
  for (const Sample& a : kSamples) {
    SCOPED_TRACE(Describe(a));
    RValue v = Make(a);
    alignas(16) uint8_t stack[32] = {};
    *CellAt(stack) = v;
    Outcome expect;
    if (!HoldsRecord(a.kind) && a.kind != K_Struct) {
      VMExecContext ctx;
      try {
        expect = OfCell(*CellAt(DoNeg(Instr_Make(OP_neg, VMT_Variable, 0, 0), stack, nullptr, &ctx)));
      } catch (const VMTestError& e) {
        expect.error = e.what();
      }
      EXPECT_EQ(RunWith(c.Build(), {a}), expect);
    } else {
      RValue_Free(&v);
    }
  }
  GC_CollectAll();
}

TEST_P(FastPathTest, ArgumentOperatorIntoScriptCall) {
  // f(argument0 - k) and f(argument0 + k), the operator running straight into the call, and
  // f(argument0) itself, with f "return argument0" (its push running straight into the return):
  // every kind against the same without the call.
  Code id;
  id.PushVar(VMI_Argument, kArg0).Ret();
  const int32_t f = AddScript(id.Build(), 1, "f");
  const Sample none{K_Undefined, 0, 0, nullptr};
  for (const Sample& a : kSamples) {
    Code passed;
    passed.PushVar(VMI_Argument, kArg0).Call(f, 1).Ret();
    Code plain;
    plain.PushVar(VMI_Argument, kArg0).Ret();
    SCOPED_TRACE(Describe(a));
    EXPECT_EQ(RunWith(passed.Build(), a, none), RunWith(plain.Build(), a, none));
    for (const uint8_t op : {OP_add, OP_sub}) {
      for (const int32_t k : {1, 2, -3, 0}) {
        SCOPED_TRACE(std::string(Opcode_Info(op)->mnemonic) + " " + std::to_string(k));
        Code call;
        call.PushVar(VMI_Argument, kArg0).PushInt(k).Bin(op, VMT_Int, VMT_Variable).Call(f, 1).Ret();
        Code alone;
        alone.PushVar(VMI_Argument, kArg0).PushInt(k).Bin(op, VMT_Int, VMT_Variable).Ret();
        EXPECT_EQ(RunWith(call.Build(), a, none), RunWith(alone.Build(), a, none));
      }
    }
  }
}

// callv of a script method, which the loop's own call step runs where it can: self, other and the
// argument count as the general call gives them, bound or not, with a struct or a number as the
// self cell, under either method-other option; fewer arguments than the code declares, a "length"
// of the method's own and a constructor go the general way. Each call runs twice: the first
// prepares the callee's code, the second finds it ready.
void* g_SeenSelf = nullptr;
void* g_SeenOther = nullptr;
void Who(RValue& result, void* self, void* other, int32_t, RValue*) {
  g_SeenSelf = self;
  g_SeenOther = other;
  RValue_SetReal(&result, VM_CurrentArgCount());
}
void RaisesInside(RValue&, void*, void*, int32_t, RValue*) { RuntimeError("raised inside the method"); }

TEST_P(FastPathTest, MethodValuesThroughCallv) {
  FunctionAdd("who", &Who, 0);
  int32_t who = -1;
  ASSERT_TRUE(FunctionFind("who", &who));
  Code body;
  body.Call(who, 0).Ret();
  AddScript(body.Build(), 1, "one");
  AddScript(body.Build(), 2, "two");
  AddScript(body.Build(), 1, "made");
  owned_.back()->code.flags |= kCodeConstructor;
  auto newObject = [] {
    CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    o->className = "Object";
    return o;
  };
  CScriptObject* a = newObject();  // the caller's self
  CScriptObject* b = newObject();  // the caller's other
  CScriptObject* s = newObject();  // the self cell's struct
  CScriptObject* t = newObject();  // a bound method's self
  enum Who { kA, kB, kS, kT, kNull };
  CScriptObject* const objects[] = {a, b, s, t, nullptr};
  enum SelfCell { kStruct, kNumber, kUndefined };
  struct Case {
    int32_t script;  // 0 "one", 1 "two", 2 "made"
    bool bound;
    SelfCell cell;
    bool methodOther;
    int32_t pushed;
    double length;  // a "length" of the method's own (0: none)
    Who self, other;
    int32_t argc;
    const char* error;
  };
  const Case cases[] = {
      {0, false, kStruct, true, 1, 0, kS, kA, 1, nullptr},
      {0, false, kStruct, false, 1, 0, kS, kB, 1, nullptr},
      {0, false, kNumber, true, 1, 0, kA, kA, 1, nullptr},
      {0, false, kNumber, false, 2, 0, kA, kB, 2, nullptr},
      {0, false, kUndefined, true, 1, 0, kNull, kA, 1, nullptr},
      {0, true, kStruct, true, 1, 0, kT, kS, 1, nullptr},
      {0, true, kStruct, false, 1, 0, kT, kB, 1, nullptr},
      {0, true, kNumber, true, 1, 0, kT, kA, 1, nullptr},
      {0, true, kUndefined, true, 1, 0, kT, kB, 1, nullptr},
      {1, false, kStruct, true, 1, 0, kS, kA, 2, nullptr},
      {1, true, kNumber, true, 3, 0, kT, kA, 3, nullptr},
      {0, false, kStruct, true, 1, 3, kS, kA, 3, nullptr},
      {2, false, kStruct, true, 1, 0, kNull, kNull, 0,
       "calling a constructor directly - constructors should only be called using new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    VM_Hooks().methodOther = c.methodOther;
    CMethodObject* m = CMethodObject::New();
    m->script = &scripts_[size_t(c.script)];
    if (c.bound) {
      m->boundSelf.obj = t;
      m->boundSelf.kind = VALUE_OBJECT;
    }
    if (c.length > 0) m->AddReal("length", c.length);
    // <arguments> <self cell> <method> callv.v n
    Code call;
    for (int32_t k = 0; k < c.pushed; ++k) call.PushI(int16_t(k)).Conv(VMT_Int, VMT_Variable);
    call.PushVar(VMI_Argument, kArg1).PushVar(VMI_Argument, kArg0).Op(OP_callv, VMT_Variable, 0, uint16_t(c.pushed));
    call.Ret();
    Script caller(call.Build(), 2);
    RValue args[2] = {};
    args[0].obj = m;
    args[0].kind = VALUE_OBJECT;
    if (c.cell == kStruct) {
      args[1].obj = s;
      args[1].kind = VALUE_OBJECT;
    } else if (c.cell == kNumber) {
      RValue_SetReal(&args[1], 0);
    } else {
      RValue_SetUndefined(&args[1]);
    }
    for (int pass = 0; pass < 2; ++pass) {
      g_SeenSelf = g_SeenOther = nullptr;
      RValue result;
      RValue_SetUndefined(&result);
      std::string error;
      try {
        VMExec(&caller.code, a, b, &result, nullptr, 2, args);
      } catch (const VMTestError& e) {
        error = e.what();
      }
      if (c.error) {
        EXPECT_EQ(error, c.error);
        continue;
      }
      EXPECT_EQ(error, "");
      EXPECT_EQ(result.val, double(c.argc));
      EXPECT_EQ(g_SeenSelf, objects[c.self]);
      EXPECT_EQ(g_SeenOther, objects[c.other]);
    }
  }
  Builtin_Reset();
  GC_CollectAll();
}

// self as a value (call.i @@This@@, 0, how every self.m(...) of a method starts), which the loop
// pushes itself: the cell the built-in answers.
TEST_P(FastPathTest, SelfAsAValue) {
  StructRuntime_Register();
  int32_t id = -1;
  ASSERT_TRUE(FunctionFind("@@This@@", &id));
  Code c;
  c.Call(id, 0).Ret();
  Script s(c.Build(), 0);
  CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue result;
  RValue_SetUndefined(&result);
  VMExec(&s.code, o, nullptr, &result, nullptr, 0, nullptr);
  EXPECT_EQ(RValue_GetKind(&result), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(result.obj, o);
  EXPECT_EQ(result.flags, 0u);
  Builtin_Reset();
  GC_CollectAll();
}

// o.m(...) in the compiler's shape (<arguments> <o> dup.v 0 push.v stacktop.m callv.v n), which
// the loop runs as one step where o is a struct that holds m or whose prototypes do: the general
// path's self, other, argument count and errors, whatever o holds as m (a bound or unbound method,
// too few arguments, a number, nothing, a method on its prototype's prototype, a number on the
// way there), with o not a struct, and an error raised inside the method (its frame, entered by
// the loop, unwound; the next pass runs as before).
TEST_P(FastPathTest, MethodsCalledByName) {
  FunctionAdd("who", &Who, 0);
  FunctionAdd("raises_inside", &RaisesInside, 0);
  int32_t who = -1, raises = -1;
  ASSERT_TRUE(FunctionFind("who", &who));
  ASSERT_TRUE(FunctionFind("raises_inside", &raises));
  Code body;
  body.Call(who, 0).Ret();
  AddScript(body.Build(), 1, "one");
  AddScript(body.Build(), 2, "two");
  Code raising;
  raising.Call(raises, 0).Ret();
  AddScript(raising.Build(), 1, "three");
  const int32_t mSlot = Variable_GetOrAddSlot("m");
  auto newObject = [] {
    CScriptObject* o = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    o->className = "Object";
    return o;
  };
  auto method = [&](int32_t script, CScriptObject* boundTo) {
    CMethodObject* m = CMethodObject::New();
    m->script = &scripts_[size_t(script)];
    if (boundTo) {
      m->boundSelf.obj = boundTo;
      m->boundSelf.kind = VALUE_OBJECT;
    }
    return m;
  };
  CScriptObject* a = newObject();  // the caller's self
  CScriptObject* b = newObject();  // the caller's other
  enum Holds { kUnbound, kBound, kTooFew, kNumber, kNothing, kOnPrototype, kShadowed, kNotStruct, kRaises };
  struct Case {
    Holds holds;
    int32_t pushed;
    int32_t argc;
    std::string error;
  };
  const Case cases[] = {
      {kUnbound, 1, 1, ""},
      {kBound, 2, 2, ""},
      {kTooFew, 1, 2, ""},
      {kNumber, 1, 0, "attempting to call invalid function with script index 5"},
      {kNothing, 0, 0,
       "Variable <unknown_object>.m(" + std::to_string(mSlot) + ", -2147483648) not set before reading it."},
      {kOnPrototype, 1, 1, ""},
      {kShadowed, 1, 0, "attempting to call invalid function with script index 5"},
      {kNotStruct, 1, 0, "Unable to find instance for object index 3"},
      {kRaises, 1, 0, "raised inside the method"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    CScriptObject* o = newObject();
    CScriptObject* t = newObject();  // a bound method's self
    if (c.holds == kUnbound) o->AddObject(mSlot, method(0, nullptr), 0);
    if (c.holds == kBound) o->AddObject(mSlot, method(1, t), 0);
    if (c.holds == kTooFew) o->AddObject(mSlot, method(1, nullptr), 0);
    if (c.holds == kNumber) o->AddReal(mSlot, 5);
    if (c.holds == kRaises) o->AddObject(mSlot, method(2, nullptr), 0);
    if (c.holds == kOnPrototype || c.holds == kShadowed) {
      // Two levels up: a constructor's statics chained to its parent's.
      CScriptObject* proto = newObject();
      CScriptObject* parent = newObject();
      parent->AddObject(mSlot, method(0, nullptr), 0);
      proto->prototype = parent;
      o->prototype = proto;
      if (c.holds == kShadowed) proto->AddReal(mSlot, 5);
    }
    Code call;
    for (int32_t k = 0; k < c.pushed; ++k) call.PushI(int16_t(k)).Conv(VMT_Int, VMT_Variable);
    call.PushVar(VMI_Argument, kArg0).Op(OP_dup, VMT_Variable, 0, 0).PushVar(VMI_StackTop, mSlot);
    call.Op(OP_callv, VMT_Variable, 0, uint16_t(c.pushed)).Ret();
    Script caller(call.Build(), 1);
    RValue arg = {};
    if (c.holds == kNotStruct) {
      RValue_SetReal(&arg, 3);
    } else {
      arg.obj = o;
      arg.kind = VALUE_OBJECT;
    }
    for (int pass = 0; pass < 2; ++pass) {
      g_SeenSelf = g_SeenOther = nullptr;
      RValue result;
      RValue_SetUndefined(&result);
      std::string error;
      try {
        VMExec(&caller.code, a, b, &result, nullptr, 1, &arg);
      } catch (const VMTestError& e) {
        error = e.what();
      }
      if (!c.error.empty()) {
        EXPECT_EQ(error, c.error);
        RValue_Free(&result);
        continue;
      }
      EXPECT_EQ(error, "");
      EXPECT_EQ(result.val, double(c.argc));
      EXPECT_EQ(g_SeenSelf, c.holds == kBound ? t : o);
      EXPECT_EQ(g_SeenOther, c.holds == kBound ? o : a);
    }
  }
  Builtin_Reset();
  GC_CollectAll();
}

// Runs code both ways, the pre-decoded steps and every instruction's own handler (the checked
// run): the fast form must be the general one.
#define EXPECT_BOTH_WAYS(run)                       \
  do {                                              \
    VM_Hooks().debuggerConnected = false;           \
    const Outcome fast = (run);                     \
    VM_Hooks().debuggerConnected = true;            \
    const Outcome general = (run);                  \
    VM_Hooks().debuggerConnected = GetParam().decoding; \
    EXPECT_EQ(fast, general);                       \
  } while (0)

// argument0[argument1] read straight from the argument, as a local's element is: every sample as
// the argument (an array of mixed elements among them), and indices in range, past the end,
// negative, fractional and not a number.
TEST_P(FastPathTest, ArgumentElements) {
  Code read;
  read.PushVar(VMI_Argument, kArg1).Conv(VMT_Variable, VMT_Int);
  read.Op(OP_push, VMT_Variable, 0, uint16_t(VMI_Argument)).Word(kVarRefInstInWord | uint32_t(kArg0)).Ret();
  const std::vector<uint32_t> words = read.Build();
  std::vector<Sample> values(std::begin(kSamples), std::end(kSamples));
  const Sample indices[] = {{K_Real, 0, 0, nullptr},  {K_Real, 1, 0, nullptr},  {K_Int32, 0, 0, nullptr},
                            {K_Real, 3, 0, nullptr},  {K_Real, -1, 0, nullptr}, {K_Real, 0.75, 0, nullptr},
                            {K_String, 0, 0, "0"},    {K_Undefined, 0, 0, nullptr}};
  for (const Sample& v : values) {
    for (const Sample& k : indices) {
      SCOPED_TRACE(Describe(v) + " [" + Describe(k) + "]");
      EXPECT_BOTH_WAYS(RunWith(words, v, k));
    }
  }
  // Elements of every kind, strings and arrays among them.
  RValue arr;
  RValue_SetUndefined(&arr);
  Array_MakeEmpty(&arr);
  for (int32_t e = 0; e < 4; ++e) {
    RValue v = Make(kSamples[size_t(e * 5) % (sizeof kSamples / sizeof kSamples[0])]);
    if (e == 1) {
      RValue_Free(&v);
      InitValueString(&v, "two");
    }
    Array_SetElementValue(&arr, &v, nullptr, e);
    RValue_Free(&v);
  }
  for (int32_t e = -1; e <= 4; ++e) {
    SCOPED_TRACE("element " + std::to_string(e));
    auto run = [&] {
      RValue args[2];
      RValue_SetUndefined(&args[0]);
      RValue_Assign(&args[0], &arr);
      RValue_SetReal(&args[1], e);
      // The array's strings: errors suppressed, as RunWith does for such runs.
      RuntimeError_Suppressed() = true;
      RuntimeError_Occurred() = false;
      Outcome o = OfCell(Run(words, 2, args, 2));
      if (RuntimeError_Occurred()) {
        o = Outcome{};
        o.error = "<error>";
      }
      RuntimeError_Suppressed() = false;
      RuntimeError_Occurred() = false;
      RValue_Free(&args[0]);
      return o;
    };
    EXPECT_BOTH_WAYS(run());
  }
  RValue_Free(&arr);
  GC_CollectAll();
}

// The error and where it was raised (the running instruction's offset, which the line comes from).
void ThrowWithOffset(const char* text) {
  throw VMTestError(std::string(text) + " @" + std::to_string(g_VM.current ? g_VM.current->instrOffset : -1));
}

// The element steps (a[i] read and written in one step) against the instruction-by-instruction
// road, each case with its error and the offset it was raised at: a local array (also made by
// the first write into an undefined local), an argument's array (written with copy-on-write on and
// off: a copy, or the caller's array), self's variable, a 2-D element, indices out of range,
// negative, one past the end, a string and not a number, a value that is not an array.
TEST_P(FastPathTest, ElementSteps) {
  RuntimeError_SetHandler(&ThrowWithOffset);
  const int32_t v = Variable_GetOrAddSlot("elems_v");
  auto elem = [](Code& c, uint8_t op, int16_t instance, int32_t slot) -> Code& {
    if (op == OP_pop) return c.Op(OP_pop, VMT_Variable, VMT_Variable, uint16_t(instance)).Word(kVarRefInstInWord | uint32_t(slot));
    return c.Op(OP_push, VMT_Variable, 0, uint16_t(instance)).Word(kVarRefInstInWord | uint32_t(slot));
  };
  auto indexArg1 = [](Code& c) -> Code& { return c.PushVar(VMI_Argument, kArg1).Conv(VMT_Variable, VMT_Int); };
  // local a = [10, 11, s] by constant indices (the first write makes the array), s = a's element
  // at argument1 into a local, then a[argument1 + 0] on the stack index, returned.
  Code local;
  for (int16_t k = 0; k < 3; ++k) {
    if (k == 2) local.PushVar(VMI_Argument, kArg0);
    else local.PushI(int16_t(10 + k)).Op(OP_conv, VMT_Int, VMT_Variable);
    elem(local.PushI(k), OP_pop, VMI_Local, kLocalA);
  }
  elem(indexArg1(local), OP_push, VMI_Local, kLocalA).PopVar(VMI_Local, kLocalB);
  local.PushVar(VMI_Argument, kArg1).PushI(0).Bin(OP_add, VMT_Int, VMT_Variable).Conv(VMT_Variable, VMT_Int);
  elem(local, OP_push, VMI_Local, kLocalA).Ret();
  // argument0[argument1] = 5 then argument0[0] (with its truth branched on: 1 or 2 returned).
  Code arg;
  arg.PushI(5).Op(OP_conv, VMT_Int, VMT_Variable);
  elem(indexArg1(arg), OP_pop, VMI_Argument, kArg0);
  elem(arg.PushI(0), OP_push, VMI_Argument, kArg0).Conv(VMT_Variable, VMT_Bool).Jump(OP_bt, "t");
  arg.PushI(1).Op(OP_conv, VMT_Int, VMT_Variable).Ret();
  arg.Label("t").PushI(2).Op(OP_conv, VMT_Int, VMT_Variable).Ret();
  // self.v[argument1] = argument0; return self.v[argument1] (its element 1 is an array: [1]).
  Code self;
  self.PushVar(VMI_Argument, kArg0);
  elem(indexArg1(self), OP_pop, VMI_Self, v);
  elem(indexArg1(self), OP_push, VMI_Self, v).Ret();
  // 2-D: local a = self.v[1]; return a[0].
  Code nested;
  elem(nested.PushI(1), OP_push, VMI_Self, v).PopVar(VMI_Local, kLocalA);
  elem(nested.PushI(0), OP_push, VMI_Local, kLocalA).Ret();
  // An element of a local never set, and of a local set to undefined.
  Code unsetRead;
  elem(unsetRead.PushI(0), OP_push, VMI_Local, kLocalA).Ret();
  Code undefinedRead;
  undefinedRead.PushVar(VMI_Argument, kArg0).PopVar(VMI_Local, kLocalA);
  elem(undefinedRead.PushI(0), OP_push, VMI_Local, kLocalA).Ret();
  const auto localWords = local.Build(), argWords = arg.Build(), selfWords = self.Build(), nestedWords = nested.Build();

  auto makeArray = [](int n) {
    RValue a;
    RValue_SetUndefined(&a);
    Array_MakeEmpty(&a);
    for (int k = 0; k < n; ++k) {
      RValue e;
      RValue_SetReal(&e, 20 + k);
      if (k == 1) e = Make({K_Array, 0, 0, nullptr});
      Array_SetElementValue(&a, &e, nullptr, k);
      RValue_Free(&e);
    }
    return a;
  };
  CScriptObject* holder = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  holder->className = "Object";
  auto runSelf = [&](const std::vector<uint32_t>& words, const Sample& value, const Sample& index, RValue held) {
    RValue_Free(holder->GetOrAddVar(v));
    *holder->GetOrAddVar(v) = held;
    Script s(words, 2);
    RValue args[2] = {Make(value), Make(index)};
    RValue result;
    RValue_SetUndefined(&result);
    Outcome o;
    try {
      VMExec(&s.code, holder, nullptr, &result, nullptr, 2, args);
      o = OfCell(result);
    } catch (const VMTestError& e) {
      o.error = e.what();
    }
    for (RValue& a : args) RValue_Free(&a);
    return o;
  };
  const Sample indices[] = {{K_Real, 0, 0, nullptr},  {K_Real, 1, 0, nullptr},      {K_Real, 2, 0, nullptr},
                            {K_Real, 3, 0, nullptr},  {K_Real, 9, 0, nullptr},      {K_Real, -1, 0, nullptr},
                            {K_Int32, 0, 2, nullptr}, {K_String, 0, 0, "1"},        {K_Undefined, 0, 0, nullptr},
                            {K_Bool, 1, 0, nullptr}};
  const Sample values[] = {{K_Real, 7.5, 0, nullptr}, {K_Real, 0, 0, nullptr}, {K_Undefined, 0, 0, nullptr},
                           {K_Struct, 0, 0, nullptr}};
  for (const Sample& i : indices) {
    for (const Sample& x : values) {
      SCOPED_TRACE("value " + Describe(x) + ", index " + Describe(i));
      EXPECT_BOTH_WAYS(RunWith(localWords, x, i));
      EXPECT_BOTH_WAYS(runSelf(selfWords, x, i, makeArray(3)));
    }
    for (const bool copies : {true, false}) {
      SCOPED_TRACE(std::string("copy on write ") + (copies ? "on" : "off") + ", index " + Describe(i));
      Array_CopyOnWrite() = copies;
      RValue caller = makeArray(3);
      caller.arr->owner = 12345;  // another owner's: the write copies while copy-on-write is on
      auto run = [&] {
        RValue args[2];
        RValue_SetUndefined(&args[0]);
        RValue_Assign(&args[0], &caller);
        args[1] = Make(i);
        Outcome o;
        try {
          o = OfCell(Run(argWords, 2, args, 2));
        } catch (const VMTestError& e) {
          o.error = e.what();
        }
        RValue_Free(&args[0]);
        RValue_Free(&args[1]);
        return o;
      };
      EXPECT_BOTH_WAYS(run());
      // The caller's array: written only without copies (a real index in range, two runs).
      const RefArray* a = caller.arr;
      if (i.kind == K_Real && i.d >= 0 && i.d < 3 && i.d != 1) {
        EXPECT_EQ(a->items[int(i.d)].val, copies ? 20 + i.d : 5);
      }
      RValue_Free(&caller);
      Array_CopyOnWrite() = true;
    }
  }
  // Not an array: a number in self's variable, and the argument.
  RValue number;
  RValue_SetReal(&number, 4);
  const Sample zero{K_Real, 0, 0, nullptr}, one{K_Real, 1, 0, nullptr};
  EXPECT_BOTH_WAYS(runSelf(selfWords, one, zero, number));
  EXPECT_BOTH_WAYS(runSelf(nestedWords, one, zero, number));
  EXPECT_BOTH_WAYS(RunWith(argWords, one, zero));
  EXPECT_BOTH_WAYS(runSelf(nestedWords, one, zero, makeArray(3)));
  EXPECT_BOTH_WAYS(RunWith(unsetRead.Build(), one, zero));
  EXPECT_BOTH_WAYS(RunWith(undefinedRead.Build(), {K_Undefined, 0, 0, nullptr}, zero));
  EXPECT_NE(RunWith(unsetRead.Build(), one, zero).error, "");
  // The messages, and the instruction that raised (the element's own, also from the steps).
  VM_Hooks().debuggerConnected = false;
  const Outcome outOfRange = runSelf(selfWords, one, {K_Real, -1, 0, nullptr}, makeArray(3));
  EXPECT_NE(outOfRange.error.find("out of range"), std::string::npos) << outOfRange;
  EXPECT_NE(outOfRange.error.find(" @20"), std::string::npos) << outOfRange;  // the write's pop.v.v
  const Outcome notArray = runSelf(nestedWords, one, zero, number);
  EXPECT_NE(notArray.error.find("not an array"), std::string::npos) << notArray;
  VM_Hooks().debuggerConnected = GetParam().decoding;
  RValue_Free(holder->GetOrAddVar(v));
  RValue_SetUndefined(holder->GetOrAddVar(v));
  GC_CollectAll();
}

bool GV_Five(CInstance*, int32_t, RValue* cell) {
  RValue_Free(cell);
  RValue_SetReal(cell, 5);
  return true;
}
bool GV_Text(CInstance*, int32_t, RValue* cell) {
  RValue_Free(cell);
  InitValueString(cell, "text");
  return true;
}

// The constant built-ins pushed as their ready cells: what their getters answer, also after new
// routines replace a getter (a constant one, or one whose answer holds a reference).
TEST_P(FastPathTest, ConstantBuiltins) {
  Variable_BuiltIn_Init();
  auto push = [&](const char* name) {
    Code c;
    c.PushVar(VMI_Builtin, Variable_BuiltIn_Find(name)).Ret();
    return c.Build();
  };
  auto run = [&](const std::vector<uint32_t>& words) { return OfCell(Run(words)); };
  std::vector<std::vector<uint32_t>> codes;
  const char* const names[] = {"undefined", "NaN", "infinity", "pointer_null", "pointer_invalid"};
  for (const char* n : names) codes.push_back(push(n));
  for (size_t k = 0; k < codes.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_BOTH_WAYS(run(codes[k]));
  }
  // The owners' routines; the code above stays translated.
  Variable_BuiltIn_SetRoutines("undefined", &GV_Five, nullptr);
  Variable_BuiltIn_SetRoutines("NaN", &GV_Text, nullptr);
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_BOTH_WAYS(run(codes[k]));
  }
  RValue five;
  RValue_SetReal(&five, 5);
  EXPECT_EQ(run(codes[0]), OfCell(five));
  EXPECT_EQ(run(codes[1]).text, "text");
  Variable_BuiltIn_Init();
}

INSTANTIATE_TEST_SUITE_P(Loops, FastPathTest, ::testing::ValuesIn(kLoopModes), ModeName);

TEST(TruncToInt32, TheHardwareFormMatchesTheClampingOne) {
  // Indexes and int32 operands take the one-test form; every value where the hardware's own
  // answer (INT32_MIN) is ambiguous or wrong must still clamp as the portable form does.
  const double ds[] = {0.0, -0.0, 0.99, -0.99, 7.5, -7.5, 2147483647.0, 2147483647.9, 2147483648.0,
                       -2147483647.5, -2147483648.0, -2147483648.9, -2147483649.0, 1e300, -1e300,
                       INFINITY, -INFINITY, NAN, -NAN, 4.9e-324};
  for (const double d : ds) EXPECT_EQ(TruncToInt32(d), SaturateCast<int32_t>(d)) << d;
}

}  // namespace
}  // namespace vmtest
