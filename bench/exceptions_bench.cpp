// A script exception thrown three frames below its try block against a C++ exception thrown
// three functions below its catch. Target: the script throw within 2x of the C++ one.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bcasm.h"
#include "value/value.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/variable_names.h"
#include "vm/vm.h"

namespace {

// Owns the words of one script and the two records that lead the VM to them. buffer.code points
// into the storage of words and code.bytecode at the buffer member, so a Program must stay where
// it was built: a copy would still point into the source object.
struct Program {
  std::vector<uint32_t> words;
  vm::VMBuffer buffer;
  vm::CCode code;
  Program(std::vector<uint32_t> w, const char* name) : words(std::move(w)) {
    buffer.code = reinterpret_cast<const uint8_t*>(words.data());
    // The length is in bytes: a script of 5 words gives 20.
    buffer.length = int32_t(words.size() * 4);
    code.bytecode = &buffer;
    code.name = name;
    code.localCount = 4;
  }
};

// Turns assembly text into code words, in two passes when the text contains CATCH. Built-in names
// are looked up here, so the built-ins must be registered before the first call.
std::vector<uint32_t> Assemble(std::string text) {
  // A variable name gets a slot on first use, while a function must already exist; any other name
  // yields nullopt.
  auto resolve = [](tools::NameKind k, std::string_view n) -> std::optional<int32_t> {
    const std::string s(n);
    if (k == tools::NameKind::Variable) return vm::Variable_GetOrAddSlot(s.c_str());
    int32_t id = -1;
    if (k == tools::NameKind::Function && vm::FunctionFind(s.c_str(), &id)) return id;
    return std::nullopt;
  };
  // Replaces each name such as @@throw@@, delimiters included, with its decimal id. The search
  // restarts from the front each time and still ends, because the inserted number contains no @@.
  for (size_t at; (at = text.find("@@")) != std::string::npos;) {
    const size_t end = text.find("@@", at + 2);
    int32_t id = -1;
    vm::FunctionFind(text.substr(at, end + 2 - at).c_str(), &id);
    text.replace(at, end + 2 - at, std::to_string(id));
  }
  // The first pass puts 0 where CATCH stands, only to learn the label offsets. This relies on the
  // operand taking the same space whatever its value.
  std::string first = text;
  if (const size_t m = first.find("CATCH"); m != std::string::npos) first.replace(m, 5, "0");
  tools::Assembly a = tools::Assemble(first, resolve);
  if (!a.ok) throw std::runtime_error(a.error.ToString());
  // "CATCH" stands for the byte offset of the "catch" label: known after a first pass.
  const size_t mark = text.find("CATCH");
  if (mark == std::string::npos) return a.Words();
  text.replace(mark, 5, std::to_string(a.labels.at("catch")));
  a = tools::Assemble(text, resolve);
  return a.Words();
}

// Runs main, which calls a, then b, then c, where the throw happens. Registration comes first
// because Assemble needs the ids.
void BM_ScriptThrowCaughtThreeFramesUp(benchmark::State& state) {
  vm::Builtin_Reset();
  vm::StructRuntime_Register();
  vm::Variable_BuiltIn_Init();
  vm::VariableNames_Resize(0);
  std::vector<vm::ScriptRecord> scripts;
  vm::VM_Hooks().scripts = &scripts;
  scripts.reserve(3);
  // Scripts are called as 100000 plus their position in the vector, so the push order c, b, a
  // fixes the ids 100000, 100001 and 100002 used in the calls.
  Program c(Assemble("push.i 7\nconv.i.v\ncall.i @@throw@@, 1\nret.v"), "c");
  scripts.push_back({"c", &c.code, 0});
  Program b(Assemble("call.i 100000, 0\nret.v"), "b");
  scripts.push_back({"b", &b.code, 0});
  Program a(Assemble("call.i 100001, 0\nret.v"), "a");
  scripts.push_back({"a", &a.code, 0});
  // The normal path returns 0 and the catch path returns the value left on the stack, so the two
  // can be told apart afterwards.
  Program main(Assemble(R"(
      push.i.d -1
      conv.i.v
      push.i.d CATCH
      conv.i.v
      call.i @@try_hook@@, 2
      popz.v
      call.i 100002, 0
      popz.v
      call.i @@try_unhook@@, 0
      popz.v
      push.i 0
      conv.i.v
      ret.v
  catch:
      call.i @@finish_catch@@, 0
      popz.v
      ret.v
  )"), "main");
  RValue result{};
  RValue_SetUndefined(&result);
  for (auto _ : state) {
    vm::VMExec(&main.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    benchmark::ClobberMemory();
  }
  // Only the last run's result is examined: 7 is what c threw, 0 would mean that main ran on past
  // the call.
  if (RValue_GetKind(&result) != VALUE_REAL || result.val != 7) state.SkipWithError("the throw was not caught");
  vm::VM_ReleaseBuffer(&main.buffer);
  vm::VM_ReleaseBuffer(&a.buffer);
  vm::VM_ReleaseBuffer(&b.buffer);
  vm::VM_ReleaseBuffer(&c.buffer);
  vm::Exception_Reset();
  // The hooks hold the address of the local scripts vector, so they are cleared before it goes out
  // of scope.
  vm::VM_Hooks() = vm::VMHooks{};
}
BENCHMARK(BM_ScriptThrowCaughtThreeFramesUp);

__attribute__((noinline)) int Third(int v) {
  if (v >= 0) throw v;
  return v;
}
// The addition after the call keeps it from being a tail call, and noinline keeps the function
// separate, so the throw really unwinds through each frame.
__attribute__((noinline)) int Second(int v) { return Third(v) + 1; }
__attribute__((noinline)) int First(int v) { return Second(v) + 1; }

void BM_CppThrowCaughtThreeFunctionsUp(benchmark::State& state) {
  int caught = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(First(7));
    } catch (int v) {
      caught = v;
    }
    benchmark::DoNotOptimize(caught);
  }
}
BENCHMARK(BM_CppThrowCaughtThreeFunctionsUp);

}  // namespace

BENCHMARK_MAIN();
