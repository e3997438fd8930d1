// Struct literals in the compiler's shape (each member from the last: its value, then its name as
// a string cell; then call.i @@NewObject@@, 2n): the members a literal makes from values of every
// kind, duplicate and unusual names, many members, literals made in a loop, and a value that
// throws while the literal is half built (nothing of it stays alive). Every case runs by the
// pre-decoded steps, by the decoding loop, and by the checked steps while a breakpoint is
// inserted elsewhere, with the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/breakpoints.h"
#include "vm/methods.h"
#include "script_env.h"

namespace vmtest {
namespace {

struct Member {
  std::string name;   // as the literal writes it
  std::string value;  // the value's code (one cell)
};

// The literal's code, as the compiler lays it out.
std::string Literal(const std::vector<Member>& members) {
  std::string out;
  for (size_t k = members.size(); k-- > 0;)
    out += members[k].value + "\npush.s \"" + members[k].name + "\"\nconv.s.v\n";
  return out + "call.i @@NewObject@@, " + std::to_string(2 * members.size()) + "\n";
}

// The struct's own members as "name=text", sorted by name.
std::string Members(const RValue& v) {
  if (RValue_GetKind(&v) != VALUE_OBJECT || !v.obj) return "<not a struct: " + ValueToText(&v) + ">";
  std::vector<std::string> members;
  v.obj->ForEachVar([&](uint32_t id, const RValue* cell) {
    const std::string text = RValue_GetKind(cell) == VALUE_OBJECT && cell->obj &&
                                     cell->obj->objectKind == OBJECT_KIND_METHOD
                                 ? (static_cast<const CMethodObject*>(cell->obj)->IsBound() ? "<bound method>" : "<method>")
                                 : ValueToText(cell);
    members.push_back(std::string(Variable_GetName(int32_t(id))) + "=" + text);
  });
  std::sort(members.begin(), members.end());
  std::string out;
  for (const std::string& m : members) out += (out.empty() ? "" : " ") + m;
  return out;
}

void Fails(RValue&, void*, void*, int32_t, RValue*) { RuntimeError("called"); }
// A method value of a native function, bound to nothing.
void GetMethod(RValue& result, void*, void*, int32_t, RValue*) {
  result.obj = JS_NewFunctionObject(&Fails, 0);
  result.flags = 0;
  result.kind = VALUE_OBJECT;
}

enum class Road { Steps, Decoding, BreakpointElsewhere };
const Road kRoads[] = {Road::Steps, Road::Decoding, Road::BreakpointElsewhere};

class StructLiteralTest : public ScriptEnv, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    ScriptEnv::SetUp();
    FunctionAdd("get_method", &GetMethod, 0);
    VM_Hooks().debuggerConnected = GetParam() == Road::Decoding;
    Debugger_ResetBreakpoints();
    if (GetParam() == Road::BreakpointElsewhere) {
      // Inserted break words (in code that never runs) send every run through the checked steps.
      ASSERT_EQ(Debugger_SetBreakpoint(&elsewhere_[0], nullptr, 0), 0);
      Debugger_InsertBreakpoints();
    }
  }
  void TearDown() override {
    Debugger_RemoveBreakpoints();
    Debugger_ResetBreakpoints();
    ScriptEnv::TearDown();
  }
  uint32_t elsewhere_[2] = {0x11111111u, 0x22222222u};
};

TEST_P(StructLiteralTest, MembersOfEveryKind) {
  std::vector<Member> many;
  std::string manyText;
  for (int k = 10; k < 50; ++k) {  // (two digits: sorted by name is in number order)
    many.push_back({"m" + std::to_string(k), "push.i " + std::to_string(k) + "\nconv.i.v"});
    manyText += (k > 10 ? " m" : "m") + std::to_string(k) + "=" + std::to_string(k);
  }
  const std::string inner = Literal({{"b", "push.d 2.5\nconv.d.v"}});
  struct Case {
    const char* what;
    std::vector<Member> members;
    std::string want;
    std::string below = {};  // a member pushed below the literal's own (value, then name)
  };
  const Case kCases[] = {
      {"empty", {}, ""},
      {"numbers, text, undefined",
       {{"a", "push.i 1\nconv.i.v"}, {"t", "push.s \"x\"\nconv.s.v"}, {"u", "push.v builtin.undefined"},
        {"r", "push.d -0.5\nconv.d.v"}},
       "a=1 r=-0.50 t=x u=undefined"},
      {"an array and a nested literal",
       {{"arr", "push.i 7\nconv.i.v\ncall.i @@NewLCLArray@@, 1"}, {"s", inner}},
       "arr=[ 7 ] s={ b : 2.50 }"},
      {"self and a method value (left unbound)", {{"me", "call.i @@This@@, 0"}, {"m", "call.i get_method, 0"}},
       "m=<method> me={ k : 1 }"},
      {"a duplicate name: the last value",
       {{"a", "push.i 1\nconv.i.v"}, {"b", "push.i 2\nconv.i.v"}, {"a", "push.i 3\nconv.i.v"}}, "a=3 b=2"},
      {"a name that is not a string is skipped (only hand-written code has one)",
       {{"a", "push.i 1\nconv.i.v"}},
       "a=1",
       "push.i 5\nconv.i.v\npush.i 9\nconv.i.v\n"},
      {"forty members", many, manyText},
  };
  RValue self{};
  RValue_SetUndefined(&self);
  JS_NewObject(&self);
  RValue one = Num(1);
  RValue_Assign(self.obj->GetOrAddVar(Variable_GetOrAddSlot("k")), &one);
  for (const Case& c : kCases) {
    std::string code = c.below + Literal(c.members);
    if (!c.below.empty())  // the call takes the pair below too
      code.replace(code.rfind(", "), std::string::npos, ", " + std::to_string(2 * c.members.size() + 2) + "\n");
    RValue r = Run(code + "ret.v\n", self.obj);
    EXPECT_EQ(Members(r), c.want) << c.what;
    RValue_Free(&r);
  }
  RValue_Free(&self);
}

TEST_P(StructLiteralTest, ALiteralInALoopIsANewStructEachPass) {
  // var keep = undefined; for (i = 0; i < 5; i++) { var o = { n: i, prev: keep }; keep = o; } return keep
  RValue r = Run(R"(
      push.v builtin.undefined
      pop.v.v local.keep
      push.i 0
      pop.v.i local.i
  top:
      push.l local.i
      push.i 5
      conv.i.v
      set.lt.v.v
      bf done
      push.l local.keep
      push.s "prev"
      conv.s.v
      push.l local.i
      push.s "n"
      conv.s.v
      call.i @@NewObject@@, 4
      pop.v.v local.keep
      push.l local.i
      push.i 1
      add.i.v
      pop.v.v local.i
      b top
  done:
      push.l local.keep
      ret.v
  )");
  std::string chain;
  for (const RValue* v = &r; RValue_GetKind(v) == VALUE_OBJECT && v->obj; v = v->obj->FindVarByName("prev"))
    chain += ValueToText(v->obj->FindVarByName("n"));
  EXPECT_EQ(chain, "43210");
  RValue_Free(&r);
}

TEST_P(StructLiteralTest, AValueThatThrowsLeavesNothingOfTheHalfBuiltLiteral) {
  // try { return { a: "kept", b: throw 7, c: "text" } } catch (e) { return e }
  const int64_t strings = RefString_LiveCount();
  RValue r = Run(R"(
      push.i.d {none}
      conv.i.v
      push.i.d {catch}
      conv.i.v
      call.i @@try_hook@@, 2
      popz.v
      push.s "text"
      conv.s.v
      push.s "c"
      conv.s.v
      push.i 7
      conv.i.v
      call.i @@throw@@, 1
      push.s "b"
      conv.s.v
      push.s "kept"
      conv.s.v
      push.s "a"
      conv.s.v
      call.i @@NewObject@@, 6
      call.i @@try_unhook@@, 0
      popz.v
      ret.v
  catch:
      pop.v.v local.e
      call.i @@finish_catch@@, 0
      popz.v
      push.v local.e
      ret.v
  )");
  EXPECT_EQ(Text(r), "7");
  RValue_Free(&r);
  EXPECT_FALSE(Exception_Pending());
  Exception_Reset();
  EXPECT_EQ(RefString_LiveCount(), strings);
}

INSTANTIATE_TEST_SUITE_P(Roads, StructLiteralTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return std::string(info.param == Road::Steps      ? "Steps"
                                              : info.param == Road::Decoding ? "Decoding"
                                                                             : "BreakpointElsewhere");
                         });

}  // namespace
}  // namespace vmtest
