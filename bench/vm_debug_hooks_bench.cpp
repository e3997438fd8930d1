// What a debug server costs a script while no editor is connected: a 10,000,000-step loop with
// the server listening and idle against the same loop with none.   target: ratio <= 1.03
#include <benchmark/benchmark.h>

#include "bench_code.h"
#include "core/debug_output.h"
#include "debug/link/debug_link.h"
#include "vm/bytecode.h"
#include "vm/vm.h"

using namespace vm;

namespace {

// Local slots are numbered from 100000, so these two are the first and second local, which is what
// localCount = 2 in RunLoop covers.
constexpr int32_t kI = 100000, kS = 100001;

std::vector<uint32_t> Loop(int32_t n) {
  bench::Code c;
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kS);
  c.PushI(0).Op(OP_conv, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Label("top");
  // The bound goes through PushInt because 10,000,000 does not fit a 16-bit immediate. The 1 << 8
  // selects less-than, and bf leaves the loop once the compare is false.
  c.PushLocal(kI).PushInt(n).Op(OP_set, VMT_Int, VMT_Variable, 1 << 8).Jump(OP_bf, "end");
  c.PushLocal(kS).PushLocal(kI).Op(OP_add, VMT_Variable, VMT_Variable).PopLocal(kS);
  c.PushLocal(kI).PushI(1).Op(OP_add, VMT_Int, VMT_Variable).PopLocal(kI);
  c.Jump(OP_b, "top");
  c.Label("end");
  c.PushLocal(kS).Op(OP_ret, VMT_Variable);
  return c.Build();
}

void RunLoop(benchmark::State& state, bool server) {
  Output_SetSink([](OutputChannel, const char*) {});
  if (server) {
    Debugger_SetPort(0);
    if (!Debugger_StartServer()) state.SkipWithError("no debug server");
  }
  std::vector<uint32_t> words = Loop(10000000);
  VMBuffer buf;
  // The buffer borrows the words and the CCode borrows the buffer, so all three have to stay alive
  // until the last VMExec. The length is in bytes, four to a word.
  buf.code = reinterpret_cast<const uint8_t*>(words.data());
  buf.length = int32_t(words.size() * 4);
  CCode code;
  code.bytecode = &buf;
  code.localCount = 2;
  code.name = "bench";
  double r = 0;
  for (auto _ : state) {
    RValue result{};
    RValue_SetUndefined(&result);
    VMExec(&code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    r = result.val;
  }
  // The sum of 0 to 9,999,999 is 10,000,000 * 9,999,999 / 2 = 49,999,995,000,000, well below 2^53,
  // so a double holds it exactly and != is a fair test.
  if (r != 49999995000000.0) state.SkipWithError("wrong sum");
  VM_ReleaseBuffer(&buf);
  Debugger_Shutdown();
  Output_SetSink(nullptr);
}

void BM_Loop10M_NoServer(benchmark::State& state) { RunLoop(state, false); }
BENCHMARK(BM_Loop10M_NoServer)->Unit(benchmark::kMillisecond);
void BM_Loop10M_IdleServer(benchmark::State& state) { RunLoop(state, true); }
BENCHMARK(BM_Loop10M_IdleServer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
