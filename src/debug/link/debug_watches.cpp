// Watches and breakpoint conditions: the editor compiles an expression into bytecode and sends it
// as a package with its open names (variables, functions) and string constants, each with the
// byte offsets that use them. A package is bound to the running game by patching those words, then
// run on the VM with errors suppressed. Every offset and count from the wire is bounded by the
// code and by the bytes the request holds; a package that breaks a bound is not run.
//
// Breakpoints: an address from the wire is accepted only when it is an instruction start inside
// the bytecode of a live code record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/memory_manager.h"
#include "debug/link/debug_link.h"
#include "debug/link/link_state.h"
#include "debug/records/debug_records.h"
#include "instance/instance.h"
#include "value/gc.h"
#include "vm/breakpoints.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/debug_walk.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/variable_names.h"
#include "vm/vm.h"

namespace {

constexpr char kUnable[] = "Unable to evaluate";
constexpr char kTooLong[] = "Unable to evaluate: the expression ran past 10,000,000 branches";

// The editor's expression may loop: the VM's pump, which runs every 4,096 backward branches and
// script calls, counts down a budget of about ten million of them and ends the evaluation when it
// is spent, so that a watch never hangs the game. Nested evaluations (the debugger served from the pump) keep their own.
constexpr int32_t kBudgetPumps = 2442;
struct BudgetSpent {};
int32_t g_PumpsLeft = 0;
void (*g_OuterPump)() = nullptr;
void BudgetPump() {
  if (g_OuterPump != nullptr) g_OuterPump();
  if (--g_PumpsLeft < 0) throw BudgetSpent{};
}
constexpr uint32_t kDebugStringPush = 0xC0070000u;
constexpr int32_t kEnvelopeBytes = 16;

CInstance* g_Dummy = nullptr;
int32_t g_DummySlot = -1;

// Self and other when no script is stopped: made once and kept alive; made again when the keep-alive
// root let it go (the table no longer holds it at its slot; the pointer is never followed then).
CInstance* Dummy() {
  if (g_Dummy != nullptr) {
    const GlobalObjectTable& t = GlobalObjectTable_Get();
    if (g_DummySlot < 0 || g_DummySlot >= t.capacity || t.slots[g_DummySlot] != g_Dummy) g_Dummy = nullptr;
  }
  if (g_Dummy == nullptr) {
    g_Dummy = CInstance::Create(0, 0, false, 0.0f, 0.0f);
    if (g_Dummy == nullptr) return nullptr;
    g_DummySlot = g_Dummy->slot;
    GC_CreateKeepAliveRoot();
    GC_AddKeepAlive(g_Dummy);
  }
  return g_Dummy;
}

// A name block as text (cut at its first NUL or its end).
std::string Name(const uint8_t* block, uint32_t size) {
  if (block == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), size));
}

void PutWord(uint8_t* at, uint32_t w) { std::memcpy(at, &w, 4); }
uint32_t GetWord(const uint8_t* at) {
  uint32_t w;
  std::memcpy(&w, at, 4);
  return w;
}

// A package read and bound: the patched code and the string table.
struct Package {
  uint8_t* code = nullptr;
  uint32_t size = 0;
  std::vector<std::string> strings;
  bool resolved = true;  // every variable name was found
  bool bad = false;      // a count, offset or length broke a bound
  ~Package() {
    if (code != nullptr) MemoryManager::Free(code);
  }
};

// Reads one package from the request's position. Conditions patch unresolved names as slot -1.
void ReadPackage(IBuffer* req, bool condition, Package* p) {
  bool& bad = p->bad;
  if (uint8_t* text = DebugDeserialise_Bytes(req, nullptr, &bad)) MemoryManager::Free(text);
  const uint32_t size = Buffer_ReadUInt32(req, &bad);
  if (bad || size == 0 || size > uint32_t(Buffer_BytesLeft(req))) {
    bad = true;
    return;
  }
  p->code = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
  if (p->code == nullptr) {
    bad = true;
    return;
  }
  p->size = size;
  for (uint32_t i = 0; i < size; ++i) p->code[i] = uint8_t(Buffer_ReadUInt8(req, &bad));

  const auto fits = [&](uint64_t offset, uint64_t bytes) { return offset + bytes <= p->size; };
  const uint32_t vars = Buffer_ReadUInt32(req, &bad);
  for (uint32_t v = 0; v < vars && !bad; ++v) {
    uint32_t nameSize = 0;
    uint8_t* block = DebugDeserialise_Bytes(req, &nameSize, &bad);
    const std::string name = Name(block, nameSize);
    if (block != nullptr) MemoryManager::Free(block);
    const uint32_t uses = Buffer_ReadUInt32(req, &bad);
    if (bad || uses > uint32_t(Buffer_BytesLeft(req)) / 8) {
      bad = true;
      break;
    }
    for (uint32_t k = 0; k < uses; ++k) {
      const uint32_t kind = Buffer_ReadUInt32(req, &bad);
      const uint32_t offset = Buffer_ReadUInt32(req, &bad);
      if (!fits(uint64_t(offset) + 4, 4)) {
        bad = true;
        break;
      }
      int32_t slot = vm::Variable_BuiltIn_Find(name.c_str());
      if (slot < 0 && (kind <= 2 || kind == 4)) {
        const char* key = nullptr;
        if (!vm::Variable_LookupName(name.c_str(), &slot, &key)) slot = -1;
      }
      if (slot < 0) {
        if (!condition) p->resolved = false;
        slot = -1;
      }
      uint8_t* at = p->code + offset + 4;
      PutWord(at, (GetWord(at) & ~vm::kVarRefSlotMask) | (uint32_t(slot) & vm::kVarRefSlotMask));
    }
  }
  const uint32_t funcs = bad ? 0 : Buffer_ReadUInt32(req, &bad);
  for (uint32_t f = 0; f < funcs && !bad; ++f) {
    uint32_t nameSize = 0;
    uint8_t* block = DebugDeserialise_Bytes(req, &nameSize, &bad);
    const std::string name = Name(block, nameSize);
    if (block != nullptr) MemoryManager::Free(block);
    int32_t id = -1;
    if (!vm::FunctionFind(name.c_str(), &id)) id = -1;
    const uint32_t uses = Buffer_ReadUInt32(req, &bad);
    if (bad || uses > uint32_t(Buffer_BytesLeft(req)) / 4) {
      bad = true;
      break;
    }
    for (uint32_t k = 0; k < uses; ++k) {
      const uint32_t offset = Buffer_ReadUInt32(req, &bad);
      if (!fits(offset, 4)) {
        bad = true;
        break;
      }
      PutWord(p->code + offset, uint32_t(id));
    }
  }
  const uint32_t strings = bad ? 0 : Buffer_ReadUInt32(req, &bad);
  if (strings > uint32_t(Buffer_BytesLeft(req)) / 4) bad = true;
  for (uint32_t s = 0; s < strings && !bad; ++s) {
    uint32_t n = 0;
    uint8_t* block = DebugDeserialise_Bytes(req, &n, &bad);
    p->strings.push_back(Name(block, n));
    if (block != nullptr) MemoryManager::Free(block);
  }
  const uint32_t pushes = bad ? 0 : Buffer_ReadUInt32(req, &bad);
  if (pushes > uint32_t(Buffer_BytesLeft(req)) / 4) bad = true;
  for (uint32_t k = 0; k < pushes && !bad; ++k) {
    const uint32_t offset = Buffer_ReadUInt32(req, &bad);
    // The push word sits before the operand that names the string.
    if (offset < 4 || !fits(offset, 4)) {
      bad = true;
      break;
    }
    PutWord(p->code + offset - 4, kDebugStringPush);
  }
}

int32_t LargestLocalCount() {
  uint32_t most = 0;
  for (vm::CCode* c = vm::Code_ListHead(); c != nullptr; c = c->next) most = std::max(most, c->localCount);
  return int32_t(most);
}

// Runs bound code with errors suppressed; the result is "Unable to evaluate" when it raised. The
// error mark stays set for the caller.
void EvaluateCode(Package* p, RValue* result) {
  CInstance* dummy = Dummy();
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_UNSET;
  // Everything changed for the run is put back however it ends. The guard owns the code buffer, so
  // the buffer is released before it dies, on the return and on the unwinding path alike.
  struct Saved {
    bool suppressed = vm::RuntimeError_Suppressed();
    bool dialogs = vm::Error_Settings().dialogs;
    int32_t step = vm::Debugger_StepKind();
    void (*pump)() = vm::VM_Hooks().pump;
    void (*outerPump)() = g_OuterPump;
    int32_t pumpsLeft = g_PumpsLeft;
    vm::VMBuffer buf;
    ~Saved() {
      g_PumpsLeft = pumpsLeft;
      g_OuterPump = outerPump;
      vm::VM_Hooks().pump = pump;
      vm::VM_ReleaseBuffer(&buf);
      vm::VM_SetDebugStrings(nullptr, 0);
      vm::Debugger_SetStepKind(step);
      vm::Error_Settings().dialogs = dialogs;
      vm::RuntimeError_Suppressed() = suppressed;
    }
  } saved;
  vm::RuntimeError_Suppressed() = true;
  vm::Error_Settings().dialogs = false;
  vm::RuntimeError_Occurred() = false;
  vm::Debugger_SetStepKind(-1);
  if (saved.pump != &BudgetPump) g_OuterPump = saved.pump;
  vm::VM_Hooks().pump = &BudgetPump;
  g_PumpsLeft = kBudgetPumps;

  std::vector<const char*> table;
  table.reserve(p->strings.size());
  for (const std::string& s : p->strings) table.push_back(s.c_str());
  vm::VM_SetDebugStrings(table.data(), int32_t(table.size()));

  vm::VMBuffer& buf = saved.buf;
  buf.code = p->code;
  buf.length = int32_t(p->size);
  vm::CCode code;
  code.bytecode = &buf;
  code.name = "watch";
  // A stopped script lends its self, other and locals; otherwise the dummy instance and fresh
  // locals with room for the game's largest locals count.
  vm::DebugFrame at;
  void* self = dummy;
  void* other = dummy;
  vm::VMLocals* locals = nullptr;
  if (vm::Debug_CurrentPosition(&at)) {
    self = at.self;
    other = at.other;
    locals = const_cast<vm::VMLocals*>(at.locals);
  }
  if (locals == nullptr) code.localCount = uint32_t(LargestLocalCount());
  if (self == nullptr) self = dummy;
  if (other == nullptr) other = dummy;
  if (!vm::VM_Predecode(&buf)) {
    vm::RuntimeError_Occurred() = true;
  } else {
    try {
      vm::VMExec(&code, self, other, result, locals, 0, nullptr);
    } catch (const BudgetSpent&) {
      vm::RuntimeError_Occurred() = true;
      RValue_Free(result);
      InitValueString(result, kTooLong);
      return;
    }
  }
  if (vm::RuntimeError_Occurred()) {
    RValue_Free(result);
    InitValueString(result, kUnable);
  }
}

// The bytecode of a live code record that holds this address as an instruction start, or null.
uint32_t* CheckedAddress(uint64_t address) {
  for (vm::CCode* c = vm::Code_ListHead(); c != nullptr; c = c->next) {
    vm::VMBuffer* buf = c->bytecode;
    if (buf == nullptr || buf->code == nullptr || buf->length <= 0) continue;
    const uint64_t start = reinterpret_cast<uintptr_t>(buf->code);
    if (address < start || address >= start + uint64_t(buf->length)) continue;
    const uint64_t offset = address - start;
    if ((offset & 3) != 0 || offset + 4 > uint64_t(buf->length)) return nullptr;
    if (!vm::VM_Predecode(buf) || buf->indexMap == nullptr || buf->indexMap[offset / 4] < 0) return nullptr;
    return reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(buf->code) + offset);
  }
  return nullptr;
}

// A condition package that reads within its bounds (checked before the breakpoint is kept).
bool ConditionReadable(const uint8_t* bytes, uint32_t size) {
  CBuffer b(eBuffer_Fixed, 1);
  b.Adopt(const_cast<uint8_t*>(bytes), int32_t(size), false);
  b.usedSize = b.capacity;
  Package p;
  ReadPackage(&b, true, &p);
  return !p.bad;
}

}  // namespace

void Debug_EvaluateWatches(IBuffer* req, IBuffer* out) {
  const int32_t asked = Buffer_ReadInt32(req);
  // The smallest watch is 28 bytes (id, text, size, four counts); a bigger count is forged.
  const int32_t n = std::clamp(asked, 0, Buffer_BytesLeft(req) / 28);
  Buffer_WriteUInt32(out, uint32_t(n));
  const bool savedMark = vm::RuntimeError_Occurred();
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t id = Buffer_ReadUInt32(req);
    Package p;
    ReadPackage(req, false, &p);
    RValue result;
    if (p.bad || !p.resolved) {
      InitValueString(&result, kUnable);
    } else {
      EvaluateCode(&p, &result);
    }
    Buffer_WriteUInt32(out, id);
    DebugSerialise_Value(out, &result);
    RValue_Free(&result);
  }
  vm::RuntimeError_Occurred() = savedMark;
}

double Debug_EvaluateCondition(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0 || length > 0x7FFFFFFFu) {
    vm::RuntimeError_Occurred() = true;
    return 0.0;
  }
  CBuffer b(eBuffer_Fixed, 1);
  b.Adopt(const_cast<uint8_t*>(bytes), int32_t(length), false);
  b.usedSize = b.capacity;
  Package p;
  ReadPackage(&b, true, &p);
  if (p.bad) {
    vm::RuntimeError_Occurred() = true;
    return 0.0;
  }
  RValue result;
  EvaluateCode(&p, &result);
  // The payload as a double, whatever the kind (numbers and bools are the cases that matter).
  const double v = result.val;
  RValue_Free(&result);
  return v;
}

void Debug_SetBreakpoints(const uint8_t* request, int32_t size) {
  if (request == nullptr || size < kEnvelopeBytes) return;
  const int32_t id = Buffer_CreateFromMemory(const_cast<uint8_t*>(request), size, false, eBuffer_Fixed, 1);
  IBuffer* req = Buffer_Get(id);
  req->position = kEnvelopeBytes;
  dbglink::S().breakpointsReceived = true;
  const int32_t asked = Buffer_ReadInt32(req);
  const int32_t n = std::clamp(asked, 0, Buffer_BytesLeft(req) / 16);
  for (int32_t k = 0; k < n; ++k) {
    bool bad = false;
    const uint64_t address = Buffer_ReadUInt64(req, &bad);
    const uint32_t action = Buffer_ReadUInt32(req, &bad);
    const uint32_t length = Buffer_ReadUInt32(req, &bad);
    if (bad || length > uint32_t(Buffer_BytesLeft(req))) break;
    const uint8_t* condition = length > 0 ? req->data + req->position : nullptr;
    req->position += int32_t(length);
    uint32_t* at = CheckedAddress(address);
    if (at == nullptr) continue;
    if (action == 0) {
      vm::Debugger_ClearBreakpoint(at);
    } else if (condition == nullptr || ConditionReadable(condition, length)) {
      vm::Debugger_SetBreakpoint(at, condition, length);
    }
  }
  Buffer_Free(id);
}
