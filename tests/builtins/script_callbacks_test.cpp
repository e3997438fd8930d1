// Callbacks that are bytecode scripts: run through the VM as comparators and mappers, with the
// argument they are given and a script error unwinding out of a sort.
#include "builtins_test_util.h"
#include "vm/vm_test_util.h"

namespace btest {
namespace {

using vmtest::Code;
using vmtest::Script;

// Runs small bytecode scripts as callbacks of the array built-ins. A test assembles the words with
// Code, and Add registers them and returns the number to pass as the callback. The VM reads
// scripts_ through a hook, so TearDown unhooks it before the fixture is destroyed.
class ScriptCallbacksTest : public BuiltinsTest {
 protected:
  void SetUp() override {
    BuiltinsTest::SetUp();
    kArg0 = vm::Variable_FindSlot("argument0");
    kArg1 = vm::Variable_FindSlot("argument1");
    vm::Variables_InstallHooks();
    vm::VM_Hooks().scripts = &scripts_;
  }
  void TearDown() override {
    vm::VM_Hooks().scripts = nullptr;
    BuiltinsTest::TearDown();
  }
  double Add(const std::vector<uint32_t>& words, uint32_t args) {
    // Held by pointer so that the code address stored in the record stays valid when owned_ grows.
    owned_.push_back(std::make_unique<Script>(words, args, 4, "scr"));
    scripts_.push_back(vm::ScriptRecord{"scr", &owned_.back()->code, 0});
    // Script numbers start at 100000: the second script added is 100001.
    return 100000 + double(scripts_.size() - 1);
  }
  std::vector<vm::ScriptRecord> scripts_;
  std::vector<std::unique_ptr<Script>> owned_;
  int32_t kArg0 = 0, kArg1 = 0;
};

TEST_F(ScriptCallbacksTest, ComparatorAndMapperScripts) {
  Code descending;  // return argument1 - argument0
  // The left operand is pushed first. For 1 and 5 the result is 5 - 1 = 4, positive, so 5 goes
  // first.
  descending.PushVar(vm::VMI_Argument, kArg1).PushVar(vm::VMI_Argument, kArg0);
  descending.Op(vm::OP_sub, vm::VMT_Variable, vm::VMT_Variable).Ret();
  const double cmp = Add(descending.Build(), 2);
  Val a = Arr({Num(1), Num(5), Num(3), Num(4), Num(2), Num(9), Num(0), Num(7), Num(8), Num(6)});
  Call("array_sort", {a, Num(cmp)});
  EXPECT_EQ(Items(a), (std::vector<std::string>{"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}));

  Code plusIndex;  // return argument0 + argument1
  plusIndex.PushVar(vm::VMI_Argument, kArg1).PushVar(vm::VMI_Argument, kArg0);
  plusIndex.Op(vm::OP_add, vm::VMT_Variable, vm::VMT_Variable).Ret();
  const double map = Add(plusIndex.Build(), 2);
  // The mapper gets value and index: 10 + 0 and 20 + 1. In array_reduce the same script adds up 1,
  // 2 and 3.
  EXPECT_EQ(Items(Call("array_map", {Arr({Num(10), Num(20)}), Num(map)})), (std::vector<std::string>{"10", "21"}));
  EXPECT_EQ(Call("array_reduce", {Arr({Num(1), Num(2), Num(3)}), Num(map)}).real(), 6);
}

TEST_F(ScriptCallbacksTest, ErrorInsideAComparatorLeavesTheArrayWhole) {
  Code raising;  // return sqrt(-1): a script error
  raising.PushI(-1).Conv(vm::VMT_Int, vm::VMT_Variable).Call(Id("sqrt"), 1).Ret();
  const double cmp = Add(raising.Build(), 2);
  // Makes the error unwind through the running sort; all three elements must survive in their old
  // order.
  g_ThrowErrors = true;
  Val a = Arr({Str("b"), Str("a"), Str("c")});
  Call("array_sort", {a, Num(cmp)});
  g_ThrowErrors = false;
  EXPECT_EQ(LastError(), "Cannot apply sqrt to negative number.");
  EXPECT_EQ(Items(a), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace btest
