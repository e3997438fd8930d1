// Pre-decoding of code buffers.
//
// A structural pass finds every instruction (refusing one that runs past the end), checks every
// branch and with target, and picks each instruction's op id; the register form's translation
// (register_form.cpp) then finds its sites. On the first run from an entry point verification
// (verify.cpp) follows every path from it with the shape of the value stack, and settles what
// depends on it (plain returns, the with forms); the instructions it reached take their register
// form's steps. Code that passes cannot make a handler read outside the code or its frame's part
// of the stack.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/memory_manager.h"
#include "vm/breakpoints.h"
#include "vm/vm_frames_internal.h"
#include "vm/fast_vars_internal.h"
#include "vm/builtins.h"
#include "vm/variable_names.h"
#include "vm/vm.h"
#include "vm/predecode_internal.h"
#include "vm/vm_internal.h"

namespace vm {
namespace {

constexpr uint8_t kWith = kShapeWith;  // a with frame in a shape

// Inline where no break word is in the code (the passes read every word several times).
inline uint32_t TrueWord(const uint8_t* p) {
  const uint32_t w = LoadWord(p);
  return __builtin_expect(w != kBreakWord, 1) ? w : Predecode_TrueWord(p);
}

std::unordered_map<const uint8_t*, Predecoded*>& Cache() {
  // An entry goes with the last code buffer that uses it, so no game's code outlives it.
  static auto* c = new std::unordered_map<const uint8_t*, Predecoded*>;
  return *c;
}

// Every live form (the cache holds only one per code address), for adding the checked halves.
std::unordered_set<Predecoded*>& Live() {
  static auto* l = new std::unordered_set<Predecoded*>;
  return *l;
}

std::string Fmt(const char* f, int a, int b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

constexpr int64_t kLocalSlotRange = 1 << 20;  // slots past the first name slot a local may have
int32_t LocalCell(const Predecoded* pd, int32_t slot) { return Predecode_LocalCell(pd, slot); }

// The local an instruction names by slot where a fast path may take its cell: push.l, and push
// or pop of a local variable (whole or an element); -1 for none.
int32_t NamedLocal(uint32_t w, const uint8_t* operand) {
  if (Instr_OperandSize(w) != 4) return -1;
  const uint32_t h = Instr_Handler(w);
  const bool local = h == VMH_PushLocal || ((h == VMH_Push || h == VMH_Pop) && Instr_Type1(w) == VMT_Variable &&
                                            Instr_Imm16(w) == VMI_Local);
  if (!local) return -1;
  const int32_t slot = int32_t(LoadWord(operand) & kVarRefSlotMask);
  const int64_t n = int64_t(slot) - kFirstNameSlot;
  return n >= 0 && n < kLocalSlotRange ? slot : -1;
}

// The code's locals numbered densely: every distinct local its instructions name, in slot order.
void LayOutLocals(Predecoded* pd, const uint8_t* code) {
  std::vector<int32_t>& slots = pd->localSlots;
  std::vector<std::pair<int32_t, int32_t>> named;  // (offset, slot) of each instruction naming one
  for (int32_t i = 0; i < pd->count; ++i) {
    const int32_t off = pd->Offset(i);
    const int32_t slot = NamedLocal(TrueWord(code + off), code + off + 4);
    if (slot < 0) continue;
    named.emplace_back(off, slot);
    slots.push_back(slot);
  }
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  if (slots.size() >= kNoLocalCell) slots.resize(kNoLocalCell - 1);  // the rest get cells when used
  slots.shrink_to_fit();
  pd->localAt.assign(size_t(pd->length / 4) + 1, kNoLocalCell);
  for (const auto& [off, slot] : named) {
    const int32_t cell = LocalCell(pd, slot);
    if (cell >= 0) pd->localAt[size_t(off / 4)] = uint16_t(cell);
  }
}

// The register step heading instruction i (the translation gave its op id only to heads).
int32_t RegRecordAt(const Predecoded* pd, int32_t i) {
  const auto& h = pd->regHeads;
  const auto at = std::lower_bound(h.begin(), h.end(), i);
  if (at == h.end() || *at != i) return -1;
  const size_t k = size_t(at - h.begin());
  return pd->regOrder.empty() ? int32_t(k) : pd->regOrder[k];
}

// A constant built-in, whose entry holds its ready cell now.
bool ReadyBuiltin(int32_t slot) {
  const BuiltinVariable* e = Variable_BuiltIn_Entry(slot);
  return e && e->hasReady;
}

// Each instruction's step from its op id (both halves, in place: buffers share the array): its
// handler's place, its word and its offset. A register step's word is its record's number, its
// handler the one for its operands' shapes (and an operator's kind). Step j is instruction i's.
void TranslateStep(Predecoded* pd, const uint8_t* code, size_t j, size_t i, uint8_t op) {
  const VMLoopLabels& labels = VMLoop_Labels();
  TranslatedStep& s = pd->steps[j];
  const bool end = i >= size_t(pd->count);
  s.offset = end ? pd->length : pd->steps[i].offset;
  s.go = labels.byOp[op];
  s.w = end ? 0 : TrueWord(code + s.offset);
  if (op == OPX_RegBin || op == OPX_RegCmpBr) {
    const int32_t record = RegRecordAt(pd, int32_t(i));
    s.w = uint32_t(record);
    const RegStep& f = pd->regs[size_t(record)];
    const uint32_t shape = RegBase_Shape(f.baseA) * kRegShapes + RegBase_Shape(f.baseB);
    if (op == OPX_RegCmpBr) {
      s.go = labels.regCompareByShape[shape];
    } else {
      size_t k = 0;
      while (k < sizeof kRegBinKinds && kRegBinKinds[k] != f.kind) ++k;
      s.go = labels.regBinByShape[shape * (sizeof kRegBinKinds + 1) + k];
    }
  } else if (op == OPX_RegElemGet || op == OPX_RegElemSet) {
    const int32_t record = RegRecordAt(pd, int32_t(i));
    s.w = uint32_t(record);
    const RegStep& f = pd->regs[size_t(record)];
    const uint32_t shape = RegBase_ArrayShape(f.baseA) * kRegShapes + RegBase_Shape(f.baseB);
    s.go = (op == OPX_RegElemGet ? labels.regElemGetByShape : labels.regElemSetByShape)[shape];
  } else if (op == OPH_B || op == OPH_Bt || op == OPH_Bf) {
    // The target checked by the structural pass.
    s.go = labels.branchTo[op - OPH_B];
    s.w = uint32_t(pd->indexMap[size_t(s.offset / 4 + Instr_BranchOffset(s.w))]);
  } else if (op == OPX_PushVariable && Instr_HasOperand(s.w) && Instr_Imm16(s.w) == VMI_Local &&
             FastVar_LocalElementRef(LoadWord(code + s.offset + 4))) {
    // A local's element: the only fast read of that form, by the local's cell.
    s.go = labels.variableForms[0];
    s.w = pd->localAt[size_t(s.offset / 4)];
  } else if (op == OPX_PushVariable && Instr_HasOperand(s.w) && Instr_Imm16(s.w) == VMI_Argument &&
             FastVar_LocalElementRef(LoadWord(code + s.offset + 4))) {
    // An argument's element: read as a local's is.
    s.go = labels.variableForms[2];
  } else if (op == OPX_PushVariable && Instr_HasOperand(s.w) && Instr_Imm16(s.w) == VMI_Builtin &&
             FastVar_PlainRef(LoadWord(code + s.offset + 4)) &&
             ReadyBuiltin(int32_t(LoadWord(code + s.offset + 4) & kVarRefSlotMask))) {
    // A constant built-in (undefined, NaN ...): its entry's ready cell, by slot.
    s.go = labels.variableForms[3];
    s.w = LoadWord(code + s.offset + 4) & kVarRefSlotMask;
  } else if (op == OPX_LocalElementStore && FastVar_LocalElementRef(LoadWord(code + s.offset + 4))) {
    s.go = labels.variableForms[1];
    s.w = pd->localAt[size_t(s.offset / 4)];
  } else if (op == OPH_PushLocal || op == OPX_RegPushLocal || op == OPX_FastLocalStore) {
    // The local's cell, resolved here (its handler reads the word from the code when it falls
    // back). The checked steps keep the word.
    if (op == OPH_PushLocal) s.go = labels.pushLocalCell;
    s.w = pd->localAt[size_t(s.offset / 4)];
  }
}

void Translate(Predecoded* pd, const uint8_t* code) {
  const size_t half = size_t(pd->count) + 1;
  for (size_t j = 0; j < pd->handlers.size(); ++j) TranslateStep(pd, code, j, j < half ? j : j - half, pd->handlers[j]);
}

// Checked runs may start (a debugger's, or any run while breakpoints are in the code): from then on
// every form has its checked half.
bool g_CheckedWanted = false;

// The checked half after the other: each instruction's own handler, marked to be run through the
// check of its word in the code (a breakpoint may sit on any instruction, inside a register step
// too) and of the debugger's step. The loop runs on them while breakpoints are inserted and for a
// debugger's run; they read every word from the code. Made only once a checked run may start, on
// new arrays (the loops find a half by the other's length): the buffers sharing the form and the
// runs in its code take them, and the old ones stay until the form goes, for a loop that has not
// yet read the context's again.
void AddCheckedHalf(Predecoded* pd, const uint8_t* code) {
  if (pd->checkedHalf || pd->rejected) return;
  const size_t half = size_t(pd->count) + 1;
  if (pd->handlers.size() != half || pd->steps.size() != half) return;  // (refused while built)
  std::vector<uint8_t> handlers(2 * half);
  std::copy(pd->handlers.begin(), pd->handlers.end(), handlers.begin());
  for (int32_t i = 0; i < pd->count; ++i)
    handlers[half + size_t(i)] = uint8_t(Instr_Handler(TrueWord(code + pd->Offset(i))) + kCheckedOp);
  handlers[2 * half - 1] = OPX_End;
  std::vector<TranslatedStep> steps(2 * half);
  std::copy(pd->steps.begin(), pd->steps.end(), steps.begin());
  const TranslatedStep* oldSteps = pd->steps.data();
  const uint8_t* oldHandlers = pd->handlers.data();
  if (pd->users.empty()) {
    pd->steps.clear();  // nobody holds them yet
  } else {
    pd->oldSteps.push_back(std::move(pd->steps));
    pd->oldHandlers.push_back(std::move(pd->handlers));
  }
  pd->steps = std::move(steps);
  pd->handlers = std::move(handlers);
  pd->checkedHalf = true;
  for (size_t j = half; j < 2 * half; ++j) TranslateStep(pd, code, j, j - half, pd->handlers[j]);
  for (VMBuffer* b : pd->users) {
    b->handlers = pd->handlers.data();
    b->steps = pd->steps.data();
  }
  for (VMExecContext* c = g_VM.current; c; c = c->parent) {
    if (c->steps == oldSteps) c->steps = pd->steps.data();
    if (c->handlers == oldHandlers) c->handlers = pd->handlers.data();
  }
}

void BuildStructure(Predecoded* pd, const uint8_t* code, int32_t length) {
  pd->length = length;
  if (length < 0 || (length & 3)) {
    pd->rejected = true;
    pd->error = Fmt("code length %d is not a whole number of words", length);
    return;
  }
  pd->indexMap.assign(size_t(length / 4) + 1, -1);
  int32_t o = 0, count = 0;
  while (o < length) {
    const uint32_t w = TrueWord(code + o);
    const int32_t len = int32_t(Instr_Length(w));
    if (o + len > length) {
      pd->rejected = true;
      pd->error = Fmt("instruction at %d runs past the end of the code (%d bytes)", o, length);
      return;
    }
    pd->indexMap[size_t(o / 4)] = count++;
    o += len;
  }
  pd->count = count;
  pd->indexMap[size_t(length / 4)] = count;
  // Each instruction's offset, kept in its step (the end's: the length).
  pd->steps.resize(size_t(count) + 1);
  for (int32_t w = 0, i = 0; w < length / 4; ++w)
    if (pd->indexMap[size_t(w)] >= 0) pd->steps[size_t(i++)].offset = 4 * w;
  pd->steps[size_t(count)].offset = length;
  pd->handlers.resize(size_t(count) + 1);
  pd->handlers[size_t(count)] = OPX_End;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t off = pd->Offset(i);
    const uint32_t w = TrueWord(code + off);
    const uint32_t h = Instr_Handler(w);
    uint8_t op = uint8_t(h);
    const bool leaveForm = h == VMH_PopEnv && Instr_TypeByte(w) == 0xF0;  // no branch in it
    if (h == VMH_B || h == VMH_Bt || h == VMH_Bf || h == VMH_PushEnv || (h == VMH_PopEnv && !leaveForm)) {
      const int64_t target = int64_t(off) + 4 * int64_t(Instr_BranchOffset(w));
      if (target < 0 || target > length || pd->indexMap[size_t(target / 4)] < 0) {
        pd->rejected = true;
        pd->error = Fmt("branch at %d goes to %d, which is no instruction start", off, int(target));
        return;
      }
    }
    if (h == VMH_Pop && Instr_TypeByte(w) == 0x55 && Instr_HasOperand(w) && Instr_Imm16(w) == VMI_Local) {
      // A whole local with no reference made, or the other forms (an element's store).
      const bool whole = (LoadWord(code + off + 4) & (kVarRefNoIndex | kVarRefInstInWord | kVarRefMakeRef)) ==
                         (kVarRefNoIndex | kVarRefInstInWord);
      op = whole ? OPX_FastLocalStore : OPX_LocalElementStore;
    } else if (h == VMH_Push && Instr_Type1(w) == VMT_Variable) {
      op = OPX_PushVariable;
    } else if (h == VMH_Conv && (w & 0xF00) == 0 && Instr_TypeByte(w) == 0x52) {
      op = OPX_ConvIntToValue;
    } else if (h == VMH_Call && Instr_Type1(w) == VMT_Int && Instr_HasOperand(w)) {
      const int32_t id = LoadAs<int32_t>(code + off + 4);
      if (id >= kScriptFunctionBase && id < kExtensionFunctionBase && id != kCallScriptByArgument)
        op = OPX_FastScriptCall;
      else if (id >= 0 && id < kScriptFunctionBase)
        op = OPX_FastBuiltinCall;
    } else if (h == VMH_Call && Instr_Type1(w) == VMT_Variable) {
      op = OPX_FastMethodCall;
    }
    pd->handlers[size_t(i)] = op;
  }
  // A constant and the conversion that makes it a cell (every real or string constant of compiled
  // .v code is push.d or push.s then conv.d.v or conv.s.v): the constant's op id pushes the cell and steps over the conversion,
  // which keeps its own op id for a branch that lands on it.
  for (int32_t i = 0; i + 1 < count; ++i) {
    const uint32_t w = TrueWord(code + pd->Offset(i));
    const uint32_t next = TrueWord(code + pd->Offset(i + 1));
    if (Instr_Handler(next) != VMH_Conv || Instr_HasOperand(next)) continue;
    const uint32_t h = Instr_Handler(w);
    if (Instr_TypeByte(next) == 0x50 && h == VMH_Push && Instr_Type1(w) == VMT_Double && Instr_HasOperand(w))
      pd->handlers[size_t(i)] = OPX_PushRealCell;
    else if (Instr_TypeByte(next) == 0x52 &&
             (h == VMH_PushI || (h == VMH_Push && Instr_Type1(w) == VMT_Int && Instr_HasOperand(w))))
      pd->handlers[size_t(i)] = OPX_PushIntCell;
    else if (Instr_TypeByte(next) == 0x56 && h == VMH_Push && Instr_Type1(w) == VMT_String && Instr_HasOperand(w))
      pd->handlers[size_t(i)] = OPX_PushStringCell;
  }
  LayOutLocals(pd, code);
  RegBuild build{pd, code, length, count};
  RegForm_Build(build);
  // The translation finds a step's record by its head: the dense map goes.
  pd->regHeads.reserve(pd->regs.size());
  bool inOrder = true;
  for (int32_t i = 0; i < int32_t(pd->regAt.size()); ++i) {
    if (pd->regAt[size_t(i)] < 0) continue;
    inOrder = inOrder && pd->regAt[size_t(i)] == int32_t(pd->regHeads.size());
    pd->regHeads.push_back(i);
  }
  if (!inOrder) {
    pd->regOrder.reserve(pd->regHeads.size());
    for (const int32_t head : pd->regHeads) pd->regOrder.push_back(pd->regAt[size_t(head)]);
  }
  std::vector<int32_t>().swap(pd->regAt);
  pd->regs.shrink_to_fit();
  // The steps are translated once an entry is verified (nothing runs before): until then every
  // step ends the run.
  const void* end = VMLoop_Labels().byOp[OPX_End];
  for (TranslatedStep& st : pd->steps) st.go = end;
  if (g_CheckedWanted) AddCheckedHalf(pd, code);
}

void Attach(VMBuffer* buf, Predecoded* pd) {
  ++pd->refs;
  pd->users.push_back(buf);
  buf->predecoded = pd;
  buf->handlers = pd->handlers.empty() ? nullptr : pd->handlers.data();
  buf->indexMap = pd->indexMap.empty() ? nullptr : pd->indexMap.data();
  buf->steps = pd->steps.empty() ? nullptr : pd->steps.data();
  buf->regs = pd->regs.empty() ? nullptr : pd->regs.data();
  buf->localAt = pd->localAt.empty() ? nullptr : pd->localAt.data();
  buf->localSlots = pd->localSlots.data();
  buf->localSlotCount = int32_t(pd->localSlots.size());
  buf->rejected = pd->rejected;
  buf->error = pd->error;
  buf->maxStack = pd->maxStack;
  buf->endHasResult = pd->endHasResult;
}

}  // namespace

uint32_t Predecode_TrueWord(const uint8_t* p) {
  const uint32_t w = LoadWord(p);
  if (w != kBreakWord) return w;
  const BreakpointEntry* e = Debugger_FindBreakpoint(reinterpret_cast<const uint32_t*>(p));
  return e ? e->savedWord : w;
}

int32_t Predecode_LocalCell(const Predecoded* pd, int32_t slot) {
  const auto& s = pd->localSlots;
  const auto at = std::lower_bound(s.begin(), s.end(), slot);
  return at != s.end() && *at == slot ? int32_t(at - s.begin()) : -1;
}

void VM_RegStepMissed(VMExecContext* ctx, int32_t index, uint32_t record) {
  auto* pd = static_cast<Predecoded*>(ctx->codeBuffer->predecoded);
  RegStep& f = pd->regs[record];
  // (At or past the count: a later verification translates the step again.)
  if (f.misses < kRegMissesBeforePlain) ++f.misses;
  if (f.misses == kRegMissesBeforePlain) TranslateStep(pd, ctx->codeBytes, size_t(index), size_t(index), f.baseOp);
}

bool VM_Predecode(VMBuffer* buf) {
  if (buf->predecoded) return !buf->rejected;
  auto& cache = Cache();
  auto it = cache.find(buf->code);
  if (it != cache.end() && it->second->length == buf->length) {
    Attach(buf, it->second);
    return !buf->rejected;
  }
  auto* pd = new Predecoded;
  Live().insert(pd);
  if (!buf->code && buf->length > 0) {
    pd->rejected = true;
    pd->error = "code buffer has no bytes";
  } else {
    BuildStructure(pd, buf->code, buf->length);
  }
  if (it == cache.end() && buf->code) cache.emplace(buf->code, pd);
  Attach(buf, pd);
  return !buf->rejected;
}

bool VM_PrepareCode(CCode* code) {
  if (code->entryReady) return true;
  if (!VM_PrepareEntry(code->bytecode, code->entryOffset)) return false;
  code->entryIndex = code->bytecode->indexMap[code->entryOffset >> 2];
  code->localsBytes = Frame_LocalsBytes(code);
  code->entryReady = true;
  return true;
}

bool VM_PrepareEntry(VMBuffer* buf, uint32_t entryOffset) {
  if (!VM_Predecode(buf)) return false;
  auto* pd = static_cast<Predecoded*>(buf->predecoded);
  const int32_t entry = int32_t(entryOffset);
  if (std::find(pd->entries.begin(), pd->entries.end(), entry) != pd->entries.end()) return true;
  if (entryOffset > uint32_t(pd->length) || (entry & 3) || pd->indexMap[size_t(entry / 4)] < 0) {
    buf->error = Fmt("entry offset %d is no instruction start", entry);
    return false;
  }
  std::vector<int32_t> entries = pd->entries;
  entries.push_back(entry);
  std::vector<uint8_t> handlers = pd->handlers;
  std::unordered_map<int32_t, std::vector<uint8_t>> exits;
  std::unordered_map<int32_t, std::vector<uint8_t>> tryTargets;
  std::string err;
  // The frame's shape before each instruction is made again when an unwinding first needs it.
  if (!Verify(pd, buf->code, entries, &err, &handlers, &exits, nullptr, nullptr, &tryTargets)) {
    std::vector<uint8_t>().swap(pd->reached);
    buf->error = err;
    return false;
  }
  // A value return or an exit whose frame holds nothing else on every path to it leaves without a
  // look-up.
  for (int32_t i = 0; i < pd->count; ++i) {
    uint8_t& h = handlers[size_t(i)];
    if (h == VMH_Exit || h == OPX_ExitPlain) {
      h = exits.count(i) ? uint8_t(VMH_Exit) : uint8_t(OPX_ExitPlain);
      continue;
    }
    if (h != VMH_Ret && h != OPX_RetPlain) continue;
    const bool plain = Instr_TypeByte(TrueWord(buf->code + pd->Offset(i))) == VMT_Variable && !exits.count(i);
    h = plain ? uint8_t(OPX_RetPlain) : uint8_t(VMH_Ret);
  }
  const int32_t count = pd->count;
  RegForm_Give(pd, &handlers);
  std::vector<uint8_t>().swap(pd->reached);
  if (entries.size() == 1) RegForm_CountOps(handlers.data(), count);  // the code's first run
  std::copy(handlers.begin(), handlers.end(), pd->handlers.begin());  // in place: buffers share it
  Translate(pd, buf->code);
  pd->entries = std::move(entries);
  pd->entries.shrink_to_fit();
  pd->exitShapes = std::move(exits);
  std::vector<uint8_t>().swap(pd->stateTypes);  // made again for the new entry when asked
  std::vector<int32_t>().swap(pd->stateAt);
  pd->handlerTargets = std::move(tryTargets);
  // Every buffer sharing these arrays sees the new handler array.
  buf->handlers = pd->handlers.data();
  buf->indexMap = pd->indexMap.data();
  buf->steps = pd->steps.data();
  buf->maxStack = pd->maxStack;
  buf->endHasResult = pd->endHasResult;
  buf->verified = true;
  return true;
}

const std::vector<uint8_t>* VM_ExitShape(const VMBuffer* buf, int32_t instrIndex) {
  auto* pd = static_cast<const Predecoded*>(buf->predecoded);
  if (!pd || pd->exitShapes.empty()) return nullptr;
  auto it = pd->exitShapes.find(instrIndex);
  return it == pd->exitShapes.end() ? nullptr : &it->second;
}

void VM_ReleaseTemporaries(uint8_t* sp, const std::vector<uint8_t>& shape) {
  for (size_t k = shape.size(); k-- > 0;) {
    const uint8_t t = shape[k];
    if (t == kWith) {
      const int64_t top = LoadAs<int64_t>(sp);
      if (top == -1) {
        MemoryManager::Free(reinterpret_cast<void*>(uintptr_t(LoadAs<uint64_t>(sp + 16))));
        sp += 40;
      } else {
        sp += top != 0 ? 32 : 24;
      }
    } else if (t == VMT_Variable) {
      RValue_Free(CellAt(sp));
      sp += 16;
    } else if (t == VMT_String) {
      RefString_Release(LoadAs<RefString*>(sp));
      sp += 8;
    } else {
      sp += g_VMStackSize[t & 15];
    }
  }
}

namespace {
// The verified code's shapes before each instruction, made from its entries on first use (an
// unwinding through it). False when there are none (not verified).
bool HaveStates(const VMBuffer* buf) {
  auto* pd = static_cast<Predecoded*>(buf->predecoded);
  if (!pd->stateAt.empty()) return true;
  if (pd->entries.empty() || pd->rejected) return false;
  // The same paths as the verification that passed: nothing is refused, nothing settled again.
  std::vector<uint8_t> handlers = pd->handlers;
  std::unordered_map<int32_t, std::vector<uint8_t>> exits, tryTargets;
  std::string err;
  const uint32_t maxStack = pd->maxStack;
  const bool endHasResult = pd->endHasResult;
  const bool ok = Verify(pd, buf->code, pd->entries, &err, &handlers, &exits, &pd->stateTypes, &pd->stateAt,
                         &tryTargets);
  pd->maxStack = maxStack;
  pd->endHasResult = endHasResult;
  std::vector<uint8_t>().swap(pd->reached);
  if (!ok) {
    std::vector<uint8_t>().swap(pd->stateTypes);
    std::vector<int32_t>().swap(pd->stateAt);
  }
  return ok;
}

// Instruction k's shape (k up to the count: the end's) into `out`.
const std::vector<uint8_t>* StateOf(const Predecoded* pd, int32_t k, std::vector<uint8_t>* out) {
  const auto* from = pd->stateTypes.data();
  out->assign(from + pd->stateAt[size_t(k)], from + pd->stateAt[size_t(k) + 1]);
  return out;
}
}  // namespace

const std::vector<uint8_t>* VM_ShapeAfter(const VMBuffer* buf, int32_t offset) {
  auto* pd = buf ? static_cast<const Predecoded*>(buf->predecoded) : nullptr;
  if (!pd || offset < 0 || offset >= pd->length || !HaveStates(buf)) return nullptr;
  const int32_t i = pd->indexMap[size_t(offset / 4)];
  if (i < 0 || i + 1 > pd->count) return nullptr;
  // Scratch reused between calls; holds no game state.
  static thread_local std::vector<uint8_t> after;
  return StateOf(pd, i + 1, &after);
}

const std::vector<uint8_t>* VM_ShapeAtCall(const VMBuffer* buf, int32_t pc) {
  auto* pd = buf ? static_cast<const Predecoded*>(buf->predecoded) : nullptr;
  if (!pd || pc < 0 || pc > pd->length || !HaveStates(buf)) return nullptr;
  const int32_t i = pd->indexMap[size_t(pc / 4)];
  if (i < 0 || i > pd->count) return nullptr;
  // Scratch reused between calls; holds no game state.
  static thread_local std::vector<uint8_t> below;
  StateOf(pd, i, &below);
  if (below.empty() || below.back() != VMT_Variable) return nullptr;
  // The call's result is not pushed yet: everything below it.
  below.pop_back();
  return &below;
}

namespace {
// Bytes of the value of shape type t whose top word is at p.
uint32_t ValueBytesAt(uint8_t t, const uint8_t* p) {
  if (t != kShapeWith) return g_VMStackSize[t & 15];
  const int64_t top = LoadAs<int64_t>(p);
  return top == -1 ? 40 : top != 0 ? 32 : 24;
}
}  // namespace

const std::vector<uint8_t>* VM_ShapeInside(const VMBuffer* buf, int32_t offset, uint8_t** sp, const uint8_t* frame) {
  auto* pd = buf ? static_cast<const Predecoded*>(buf->predecoded) : nullptr;
  uint8_t* p = *sp;
  if (!pd || !p || p > frame || offset < 0 || offset >= pd->length || !HaveStates(buf)) return nullptr;
  const int32_t i = pd->indexMap[size_t(offset / 4)];
  if (i < 0 || i > pd->count) return nullptr;
  static thread_local std::vector<uint8_t> shapeBefore;
  const std::vector<uint8_t>& before = *StateOf(pd, i, &shapeBefore);
  const size_t kept = size_t(std::clamp<int32_t>(Verify_UntouchedBelow(pd, buf->code, i, before), 0,
                                                 int32_t(before.size())));
  // The whole shape must lie from sp up to the frame: else sp is not this frame's at that
  // instruction, and nothing is known.
  uint8_t* keptAt = nullptr;
  for (size_t k = before.size(); k-- > 0;) {
    if (k + 1 == kept) keptAt = p;
    if (p >= frame) return nullptr;
    p += ValueBytesAt(before[k], p);
  }
  if (p != frame) return nullptr;
  if (kept == 0) keptAt = p;
  static thread_local std::vector<uint8_t> below;
  below.assign(before.begin(), before.begin() + ptrdiff_t(kept));
  *sp = keptAt;
  return &below;
}

void VM_ReleaseTemporariesUntil(uint8_t* sp, const std::vector<uint8_t>& shape, uint8_t* limit) {
  for (size_t k = shape.size(); k-- > 0 && sp < limit;) {
    const uint8_t t = shape[k];
    const std::vector<uint8_t> one{t};
    uint32_t bytes;
    if (t == kWith) {
      const int64_t top = LoadAs<int64_t>(sp);
      bytes = top == -1 ? 40 : top != 0 ? 32 : 24;
    } else {
      bytes = g_VMStackSize[t & 15];
    }
    if (sp + bytes > limit) return;
    VM_ReleaseTemporaries(sp, one);
    sp += bytes;
  }
}

bool VM_IsHandlerTarget(const VMBuffer* buf, int32_t offset, const uint8_t* top, const uint8_t* base) {
  auto* pd = buf ? static_cast<const Predecoded*>(buf->predecoded) : nullptr;
  if (!pd || top > base) return false;
  auto it = pd->handlerTargets.find(offset);
  if (it == pd->handlerTargets.end()) return false;
  // The block's values, walked from the top, must end exactly at the frame.
  const uint8_t* p = top;
  for (size_t k = it->second.size(); k-- > 0;) {
    if (p >= base) return false;
    const uint8_t t = it->second[k];
    if (t == kWith) {
      const int64_t marker = LoadAs<int64_t>(p);
      p += marker == -1 ? 40 : marker != 0 ? 32 : 24;
    } else {
      p += g_VMStackSize[t & 15];
    }
  }
  return p == base;
}

namespace {
template <class T>
size_t HeapBytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}
// A shape map's nodes (key, vector, next) and buckets, and its vectors' bytes.
size_t HeapBytes(const std::unordered_map<int32_t, std::vector<uint8_t>>& m) {
  size_t n = m.bucket_count() * sizeof(void*);
  for (const auto& [k, v] : m) n += sizeof(void*) + sizeof(k) + sizeof(v) + v.capacity();
  return n;
}
}  // namespace

size_t VM_FormBytes(const VMBuffer* buf) {
  auto* pd = buf ? static_cast<const Predecoded*>(buf->predecoded) : nullptr;
  if (!pd) return 0;
  size_t n = sizeof(Predecoded) + HeapBytes(pd->handlers) + HeapBytes(pd->indexMap) + HeapBytes(pd->steps) +
             HeapBytes(pd->users) + HeapBytes(pd->entries) + HeapBytes(pd->regAt) + HeapBytes(pd->regHeads) +
             HeapBytes(pd->regOrder) + HeapBytes(pd->regs) + HeapBytes(pd->formOps) + HeapBytes(pd->reached) +
             HeapBytes(pd->localAt) + HeapBytes(pd->localSlots) + HeapBytes(pd->stateTypes) +
             HeapBytes(pd->stateAt) + HeapBytes(pd->exitShapes) + HeapBytes(pd->handlerTargets) +
             HeapBytes(pd->oldSteps) + HeapBytes(pd->oldHandlers) + pd->error.capacity();
  for (const auto& v : pd->oldSteps) n += HeapBytes(v);
  for (const auto& v : pd->oldHandlers) n += HeapBytes(v);
  return n;
}

void VM_ForgetCheckedSteps() { g_CheckedWanted = false; }

void VM_WantCheckedSteps() {
  if (g_CheckedWanted) return;
  g_CheckedWanted = true;
  // A form's code is its users' (a form lives while it has one).
  for (Predecoded* pd : Live())
    if (!pd->users.empty()) AddCheckedHalf(pd, pd->users.front()->code);
}

void VM_ReleaseBuffer(VMBuffer* buf) {
  auto* pd = static_cast<Predecoded*>(buf->predecoded);
  if (!pd) return;
  buf->predecoded = nullptr;
  buf->handlers = nullptr;
  buf->indexMap = nullptr;
  buf->steps = nullptr;
  buf->regs = nullptr;
  buf->localAt = nullptr;
  buf->localSlots = nullptr;
  buf->localSlotCount = 0;
  const auto user = std::find(pd->users.begin(), pd->users.end(), buf);
  if (user != pd->users.end()) pd->users.erase(user);
  if (--pd->refs > 0) return;
  // The last user goes: the arrays go, and so does their cache entry.
  auto& cache = Cache();
  auto it = cache.find(buf->code);
  if (it != cache.end() && it->second == pd) cache.erase(it);
  Live().erase(pd);
  delete pd;
}

}  // namespace vm
