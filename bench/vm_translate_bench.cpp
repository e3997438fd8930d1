// A code buffer pre-decoded, verified and translated into the register form, as a game's load
// does for every script: one function of about 10,000 instructions (loops, conditions, operators
// over locals, arguments, constants and array elements, calls), compiled from script source by
// the script compiler. Target: at most 1 ms; the form (steps, records, op ids and maps) at most
// 3x the bytecode's bytes (the counter form_per_code_byte, what the form counts of itself;
// kept_per_code_byte is what the heap holds more once the code is ready, as malloc counts it).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "bcasm.h"
#include "script_compiler.h"
#include "vm/vm.h"

namespace {

// One function of n blocks, each a loop over an array with arithmetic and comparisons.
std::string Source(int n) {
  std::string s = "function big(a, b) {\n  var t = 0;\n  var v = array_create(8, 1);\n";
  for (int k = 0; k < n; ++k) {
    const std::string c = std::to_string(k % 7 + 1);
    s += "  for (var i" + std::to_string(k) + " = 0; i" + std::to_string(k) + " < 8; i" + std::to_string(k) + "++) {\n";
    s += "    var q = v[i" + std::to_string(k) + "] * " + c + " + a;\n";
    s += "    if (q > b && t < 1000) { t = t + q - " + c + "; } else { t = t - 1; }\n";
    s += "    v[i" + std::to_string(k) + "] = t % 5;\n  }\n";
  }
  s += "  return t;\n}\nbig(1, 2);\n";
  return s;
}

std::vector<uint32_t> Words(int blocks) {
  const tools::ScriptProgram p = tools::CompileScripts(Source(blocks));
  if (!p.ok || p.scripts.empty()) return {};
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(p.scripts[0].code, names.Resolver());
  return a.ok ? a.Words() : std::vector<uint32_t>{};
}

void BM_VM_Translate(benchmark::State& state) {
  const std::vector<uint32_t> words = Words(int(state.range(0)));
  if (words.empty()) {
    state.SkipWithError("the source did not compile");
    return;
  }
  size_t form = 0, instructions = 0, kept = 0;
  for (auto _ : state) {
    vm::VMBuffer buf;
    buf.code = reinterpret_cast<const uint8_t*>(words.data());
    buf.length = int32_t(words.size() * 4);
    const struct mallinfo2 before = mallinfo2();
    if (!vm::VM_PrepareEntry(&buf, 0)) {
      state.SkipWithError(buf.error.c_str());
      return;
    }
    const struct mallinfo2 after = mallinfo2();
    kept = (after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd);
    form = vm::VM_FormBytes(&buf);
    instructions = size_t(buf.indexMap[buf.length / 4]);
    vm::VM_ReleaseBuffer(&buf);
  }
  state.counters["instructions"] = double(instructions);
  state.counters["code_bytes"] = double(words.size() * 4);
  state.counters["form_per_code_byte"] = double(form) / double(words.size() * 4);
  state.counters["kept_per_code_byte"] = double(kept) / double(words.size() * 4);
}
// About 10,000 instructions at 227 blocks.
BENCHMARK(BM_VM_Translate)->Arg(227)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
