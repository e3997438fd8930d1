// A loop that makes a struct literal each pass, compiled from script source by the script
// compiler, with the loop's length the argument: the instructions of one pass are the difference
// of two lengths' counts (callgrind), divided by the difference of the lengths. Every run ends
// with a full collection, so the struct's freeing is in the pass too.
//
//   BM_VM_StructLiteral3      var o = { a: i, b: 2, c: s }; s = s + o.b
//   BM_VM_StructLiteralEmpty  var o = {}; s = s + 2      (the struct and the built-in call alone)
//   BM_VM_LoopAlone           s = s + 2                  (the loop)
//
//   valgrind --tool=callgrind build/rel/bench/vm_struct_literal_bench
//       --benchmark_filter='BM_VM_StructLiteral3/1000$' --benchmark_min_time=0
//   (and /101000): (I(101000) - I(1000)) / 100000 instructions a pass.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bcasm.h"
#include "core/memory_manager.h"
#include "script_compiler.h"
#include "value/gc.h"
#include "value/value.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/vm.h"

namespace {

// One function run(n) whose loop body is `body`.
std::string Source(const char* body) {
  return std::string("function run(n) {\n  var s = 0;\n  for (var i = 0; i < n; i++) {\n    ") + body +
         "\n  }\n  return s;\n}\n";
}

// The string table push.s reads, filled as the assembler meets the strings.
struct Strings {
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};

struct Program {
  std::vector<uint32_t> words;
  vm::VMBuffer buffer;
  vm::CCode code;
  Strings strings;
  bool ok = false;
  explicit Program(const char* body) {
    const tools::ScriptProgram p = tools::CompileScripts(Source(body));
    if (!p.ok || p.scripts.empty()) return;
    std::map<std::string, int32_t, std::less<>> numbered;
    auto resolve = [&](tools::NameKind k, std::string_view n) -> std::optional<int32_t> {
      const std::string s(n);
      if (k == tools::NameKind::Variable) return vm::Variable_GetOrAddSlot(s.c_str());
      if (k == tools::NameKind::Function) {
        int32_t id = -1;
        if (vm::FunctionFind(s.c_str(), &id)) return id;
        return std::nullopt;
      }
      auto [at, added] = numbered.emplace(s, int32_t(strings.texts.size()));
      if (added) strings.texts.push_back(s);
      return at->second;
    };
    const tools::Assembly a = tools::Assemble(p.scripts[0].code, resolve);
    if (!a.ok) return;
    for (const std::string& t : strings.texts) strings.pointers.push_back(t.c_str());
    words = a.Words();
    buffer.code = reinterpret_cast<const uint8_t*>(words.data());
    buffer.length = int32_t(words.size() * 4);
    code.bytecode = &buffer;
    code.name = "run";
    code.argCount = 1;
    code.localCount = 4;
    ok = true;
  }
  ~Program() { vm::VM_ReleaseBuffer(&buffer); }
};

void Setup() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  MemoryManager::Init();
  vm::Builtin_Reset();
  vm::StructRuntime_Register();
  vm::Variable_BuiltIn_Init();
  vm::VariableNames_Resize(0);
}

void Run(benchmark::State& state, const char* body, double perPass) {
  Setup();
  Program p(body);
  if (!p.ok) {
    state.SkipWithError("the source did not compile");
    return;
  }
  vm::VM_Hooks().strings = p.strings.pointers.data();
  vm::VM_Hooks().stringCount = int32_t(p.strings.pointers.size());
  const auto n = double(state.range(0));
  RValue arg{};
  arg.val = n;
  double r = 0;
  for (auto _ : state) {
    RValue out{};
    RValue_SetUndefined(&out);
    vm::VMExec(&p.code, nullptr, nullptr, &out, nullptr, 1, &arg);
    r = RValue_GetKind(&out) == VALUE_REAL ? out.val : -1;
    RValue_Free(&out);
    GC_CollectAll();
  }
  vm::VM_Hooks().strings = nullptr;
  vm::VM_Hooks().stringCount = 0;
  if (r != n * perPass) state.SkipWithError("wrong result");
}

void BM_VM_StructLiteral3(benchmark::State& state) {
  Run(state, "var o = { a: i, b: 2, c: s };\n    s = s + o.b;", 2);
}
BENCHMARK(BM_VM_StructLiteral3)->Arg(1000)->Arg(101000);

void BM_VM_StructLiteralEmpty(benchmark::State& state) { Run(state, "var o = {};\n    s = s + 2;", 2); }
BENCHMARK(BM_VM_StructLiteralEmpty)->Arg(1000)->Arg(101000);

void BM_VM_LoopAlone(benchmark::State& state) { Run(state, "s = s + 2;", 2); }
BENCHMARK(BM_VM_LoopAlone)->Arg(1000)->Arg(101000);

}  // namespace

BENCHMARK_MAIN();
