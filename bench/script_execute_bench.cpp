// script_execute(f, i, 1) in a script loop against the same loop calling f(i, 1) directly (the VM's
// own call); f returns argument0 - argument1. Target: at most 1.5x the direct loop.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_code.h"
#include "builtins/resource/resource_builtins.h"
#include "runner/builtin_groups.h"
#include "value/value.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/hooks.h"
#include "vm/variables.h"
#include "vm/constructor_permit.h"
#include "vm/vm.h"

using namespace vm;

namespace {

using Code = bench::Code;
// The loop bound doubles as the answer expected from the loop, which Run checks.
constexpr int32_t kN = 1000000;
constexpr int32_t kI = 100001;
constexpr int16_t kArg0 = 2, kArg1 = 3;

// Wraps a list of bytecode words as runnable code. The buffer points into the words vector and the
// code points at the buffer, so a Record must stay where it is and its words must not be resized.
// A list of 10 words gives a length of 40 bytes.
struct Record {
  std::vector<uint32_t> words;
  VMBuffer buf;
  CCode code;
  Record(std::vector<uint32_t> w, uint32_t args) : words(std::move(w)) {
    buf.code = reinterpret_cast<const uint8_t*>(words.data());
    buf.length = int32_t(words.size() * 4);
    code.bytecode = &buf;
    code.argCount = args;
    code.localCount = 4;
    code.name = "bench";
  }
  ~Record() { VM_ReleaseBuffer(&buf); }
};

int32_t Id(const char* name) {
  int32_t id = -1;
  FunctionFind(name, &id);
  return id;
}

// return argument0 - argument1
std::vector<uint32_t> Body() {
  Code c;
  c.PushVar(VMI_Argument, kArg0).PushVar(VMI_Argument, kArg1).Op(OP_sub, VMT_Variable, VMT_Variable);
  c.Op(OP_ret, VMT_Variable);
  return c.Build();
}

// i = 0; while (i < n) { call(i, 1); i = i + 1 }, where call is f itself or script_execute(f, ...).
std::vector<uint32_t> Loop(bool throughBuiltin) {
  Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  c.PushLocal(kI).PushInt(kN).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  // Arguments go on the stack last first: 1, then i, then for script_execute the script id, so f
  // sees i as argument0 and returns i - 1.
  c.PushI(1).Op(OP_conv, VMT_Int, VMT_Variable).PushLocal(kI);
  if (throughBuiltin) {
    c.PushInt(100000).Op(OP_conv, VMT_Int, VMT_Variable);
    c.Op(OP_call, VMT_Int, 0, 3).Word(uint32_t(Id("script_execute")));
  } else {
    c.Op(OP_call, VMT_Int, 0, 2).Word(100000u);
  }
  // The result is dropped on each pass; left there, a million values would pile up on the stack.
  c.Op(OP_popz, VMT_Variable);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kI).Op(OP_ret, VMT_Variable);
  return c.Build();
}

// Points at a Record on Run's stack, so Execute may be reached only while Run is active.
Record* g_Body = nullptr;

// The script table's call, as the runner makes it: the code runs with the arguments given.
bool Execute(int32_t id, void* self, void* other, int32_t argc, RValue* result, RValue* argv) {
  if (id != 100000) return false;
  VMExec(&g_Body->code, self, other, result, nullptr, argc, argv);
  return true;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  Variables_InstallHooks();
  BuiltinGroupsInit();
}

// Publishes the body both in the VM's script table and through the script services, then times one
// whole loop of a million calls per iteration. Setup comes first because building the loop looks
// up script_execute by name.
void Run(benchmark::State& state, bool throughBuiltin) {
  Setup();
  Record body(Body(), 2);
  g_Body = &body;
  std::vector<ScriptRecord> scripts{{"f", &body.code, 0}};
  VM_Hooks().scripts = &scripts;
  ResourceScriptServices s;
  s.count = [] { return 1; };
  s.exists = [](int32_t id) { return id == 100000; };
  s.execute = Execute;
  ResourceBuiltins_SetScriptServices(s);
  Record loop(Loop(throughBuiltin), 0);
  for (auto _ : state) {
    RValue result{};
    RValue_SetUndefined(&result);
    VMExec(&loop.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    // Only a real 1,000,000 shows that the loop ran to its end; anything else marks the benchmark
    // as failed.
    if (RValue_GetKind(&result) != VALUE_REAL || result.val != kN) state.SkipWithError("loop did not finish");
    RValue_Free(&result);
  }
  // The table is a local of this function, so the hook must let go of it before returning.
  VM_Hooks().scripts = nullptr;
  g_Body = nullptr;
}

void BM_ScriptExecute(benchmark::State& state) { Run(state, true); }
void BM_Anchor_DirectCall(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_ScriptExecute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_DirectCall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
