// The debugger's data requests over outside bytes, on a fixture game of two code records: byte 0
// picks what reads the rest: a read command (the next u32 is the command word, the whole input
// after byte 0 the packet), a breakpoint request (addresses as sent, or, in mode 3, the first
// entry's address taken as an offset into the first code record), or a watch request body. A
// watch that runs away is stopped by the pump budget. Nothing may read outside the request, the
// code or the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/debug_output.h"
#include "debug/link/debug_link.h"
#include "profile/profiler.h"
#include "vm/breakpoints.h"
#include "vm/builtin_variables.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/variable_names.h"
#include "vm/vm.h"

// A watch stopped by the budget leaves its stack's values unreleased.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

struct Stop : std::runtime_error {
  using std::runtime_error::runtime_error;
};
int g_Pumps = 0;
void Pump() {
  if (++g_Pumps > 16) throw Stop("budget");
}
void Throw(const char* text) { throw Stop(text); }

// Two code records: "push.i 1; conv.i.v; popz.v; exit.i" and "exit.i".
std::vector<uint8_t>& Image() {
  static std::vector<uint8_t> image;
  return image;
}
void Put(std::vector<uint8_t>* b, uint32_t v) { b->insert(b->end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); }

vm::CCode* g_Codes[2] = {};

void MakeGame() {
  using namespace vm;
  const uint32_t exitI = Instr_Make(OP_exit, VMT_Int, 0, 0);
  const std::vector<std::vector<uint32_t>> codes = {
      {Instr_Make(OP_pushi, VMT_Error, 0, 1), Instr_Make(OP_conv, VMT_Int, VMT_Variable, 0),
       Instr_Make(OP_popz, VMT_Variable, 0, 0), exitI},
      {exitI}};
  std::vector<uint8_t>& img = Image();
  img.assign(4, 0);
  vm::CodeChunk chunk;
  for (size_t i = 0; i < codes.size(); ++i) {
    const uint32_t entry = uint32_t(img.size());
    chunk.entries.push_back(entry);
    const uint32_t name = entry + 20, blob = name + 4;
    Put(&img, name);
    Put(&img, uint32_t(codes[i].size() * 4));
    Put(&img, 4);
    Put(&img, blob - (entry + 12));
    Put(&img, 0);
    Put(&img, 0x00306300u + uint32_t(i) * 0x10000u);  // "c0" / "c1"
    for (uint32_t w : codes[i]) Put(&img, w);
  }
  chunk.file = img.data();
  chunk.fileSize = img.size();
  vm::Code_SetChunk(chunk);
  for (int i = 0; i < 2; ++i) g_Codes[i] = vm::CCode_Create(uint32_t(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IBuffer* reply = [] {
    Output_SetSink([](OutputChannel, const char*) {});
    Profiler_Init(nullptr, 0);
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(8);
    vm::Variable_GetOrAddSlot("x");
    MakeGame();
    return new IBuffer(65536, eBuffer_Grow, 1);
  }();
  if (size < 1) return 0;
  vm::VMHooks& h = vm::VM_Hooks();
  h.pump = &Pump;
  g_Pumps = 0;
  vm::RuntimeErrorHandler old = vm::RuntimeError_SetHandler(&Throw);
  // An exact copy of the request, so a read past it is caught.
  const size_t n = size - 1;
  auto* bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  if (n > 0) std::memcpy(bytes, data + 1, n);
  try {
    switch (data[0] & 3) {
      case 0: {
        uint32_t command = 0;
        if (n >= 16) std::memcpy(&command, bytes + 12, 4);
        Debug_ProcessReadCommand(command, nullptr, reply, bytes, int32_t(n));
        break;
      }
      case 3:
        if (n >= 28) {
          uint64_t address;
          std::memcpy(&address, bytes + 20, 8);
          address = reinterpret_cast<uintptr_t>(g_Codes[0]->bytecode->code) + (address & 31);
          std::memcpy(bytes + 20, &address, 8);
        }
        [[fallthrough]];
      case 1:
        Debug_SetBreakpoints(bytes, int32_t(n));
        // Hit whatever was set.
        vm::Debugger_InsertBreakpoints();
        vm::Debugger_Hooks().evaluateCondition = &Debug_EvaluateCondition;
        vm::Debugger_Hooks().connected = false;
        vm::RuntimeError_Suppressed() = true;
        vm::VMExec(g_Codes[0], nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        vm::RuntimeError_Suppressed() = false;
        vm::Debugger_RemoveBreakpoints();
        break;
      case 2: {
        CBuffer req(eBuffer_Fixed, 1);
        req.Adopt(bytes, int32_t(n), false);
        req.usedSize = req.capacity;
        CBuffer out(0, eBuffer_Grow, 1);
        Debug_EvaluateWatches(&req, &out);
        break;
      }
    }
  } catch (const Stop&) {
  }
  vm::RuntimeError_Suppressed() = false;
  vm::Debugger_RemoveBreakpoints();
  vm::Debugger_ResetBreakpoints();
  vm::Debugger_Hooks() = vm::DebuggerHooks{};
  vm::RuntimeError_SetHandler(old);
  Buffer_ResetTable();
  h.pump = nullptr;
  std::free(bytes);
  return 0;
}
