// Pre-decoding and verification of code buffers.
//
// A structural pass finds every instruction (refusing one that runs past the end), checks every
// branch and with target, and picks each instruction's op id. On the first run from an entry
// point a second pass follows every path from it with the shape of the value stack (the type of
// each value, and the constant of integers pushed as immediates): every instruction must find
// the values it takes, paths that meet must agree, and the stack stays within bounds. Code that
// passes cannot make a handler read outside the code or its frame's part of the stack.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/memory_manager.h"
#include "vm/breakpoints.h"
#include "vm/builtins.h"
#include "vm/variable_names.h"
#include "vm/vm.h"
#include "vm/predecode_internal.h"
#include "vm/vm_internal.h"

namespace vm {
namespace {

constexpr uint8_t kWith = 20;           // a with frame on the abstract stack
constexpr uint32_t kMaxStackBytes = 16384;

struct Slot {
  uint8_t t;
  bool isConst;
  int32_t cv;
  bool operator==(const Slot& o) const { return t == o.t; }
};
using Shape = std::vector<Slot>;

uint32_t TrueWord(const uint8_t* p) { return Predecode_TrueWord(p); }

bool IsTryHook(int32_t id) {
  const BuiltinFunction* e = id >= 0 ? Builtin_Get(id) : nullptr;
  return e && e->name && std::strcmp(e->name, "@@try_hook@@") == 0;
}

std::unordered_map<const uint8_t*, Predecoded*>& Cache() {
  static auto* c = new std::unordered_map<const uint8_t*, Predecoded*>;
  return *c;
}

std::string Fmt(const char* f, int a, int b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

uint32_t SlotBytes(uint8_t t) { return t == kWith ? 40 : g_VMStackSize[t & 15]; }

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
  for (const int32_t off : pd->offsets) {
    const int32_t slot = NamedLocal(TrueWord(code + off), code + off + 4);
    if (slot >= 0) slots.push_back(slot);
  }
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  if (slots.size() >= kNoLocalCell) slots.resize(kNoLocalCell - 1);  // the rest get cells when used
  pd->localAt.assign(size_t(pd->length / 4) + 1, kNoLocalCell);
  for (const int32_t off : pd->offsets) {
    const int32_t cell = LocalCell(pd, NamedLocal(TrueWord(code + off), code + off + 4));
    if (cell >= 0) pd->localAt[size_t(off / 4)] = uint16_t(cell);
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
  int32_t o = 0;
  while (o < length) {
    const uint32_t w = TrueWord(code + o);
    const int32_t len = int32_t(Instr_Length(w));
    if (o + len > length) {
      pd->rejected = true;
      pd->error = Fmt("instruction at %d runs past the end of the code (%d bytes)", o, length);
      return;
    }
    pd->indexMap[size_t(o / 4)] = int32_t(pd->offsets.size());
    pd->offsets.push_back(o);
    o += len;
  }
  const int32_t count = int32_t(pd->offsets.size());
  pd->indexMap[size_t(length / 4)] = count;
  pd->handlers.resize(size_t(count) + 1);
  pd->handlers[size_t(count)] = OPX_End;
  pd->nextPc.assign(pd->offsets.begin() + (count ? 1 : 0), pd->offsets.end());
  pd->nextPc.resize(size_t(count) + 1, length);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t off = pd->offsets[size_t(i)];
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
      op = OPX_FastLocalStore;
    } else if (h == VMH_Conv && (w & 0xF00) == 0 && Instr_TypeByte(w) == 0x52) {
      op = OPX_ConvIntToValue;
    } else if (h == VMH_Call && Instr_Type1(w) == VMT_Int && Instr_HasOperand(w)) {
      const int32_t id = LoadAs<int32_t>(code + off + 4);
      if (id >= kScriptFunctionBase && id < kExtensionFunctionBase && id != kCallScriptByArgument)
        op = OPX_FastScriptCall;
      else if (id >= 0 && id < kScriptFunctionBase)
        op = OPX_FastBuiltinCall;
    }
    pd->handlers[size_t(i)] = op;
  }
  LayOutLocals(pd, code);
  FuseBuild build{pd, code, length, count};
  Fuse_RunPasses(build);
  // The checked handlers after the others: each instruction's own handler, marked to be run
  // through the check of its word in the code (a breakpoint may sit on any instruction, inside a
  // fused group too) and of the debugger's step. The loop runs on them while breakpoints are
  // inserted and for a debugger's run.
  pd->handlers.resize(2 * (size_t(count) + 1));
  pd->words.resize(size_t(count) + 1);
  for (int32_t i = 0; i < count; ++i) {
    pd->words[size_t(i)] = TrueWord(code + pd->offsets[size_t(i)]);
    pd->handlers[size_t(count + 1 + i)] = uint8_t(Instr_Handler(pd->words[size_t(i)]) + kCheckedOp);
  }
  pd->handlers[size_t(2 * count + 1)] = OPX_End;
}

// Follows every path from the entries. Returns false with `err` set.
bool Verify(Predecoded* pd, const uint8_t* code, const std::vector<int32_t>& entries, std::string* err,
            std::vector<uint8_t>* handlers, std::unordered_map<int32_t, std::vector<uint8_t>>* exits,
            std::vector<std::vector<uint8_t>>* statesOut,
            std::unordered_map<int32_t, std::vector<uint8_t>>* tryTargets) {
  auto recordExit = [&](int32_t at, const Shape& s) {
    if (s.empty()) return;
    std::vector<uint8_t> types;
    for (const Slot& v : s) types.push_back(v.t);
    (*exits)[at] = std::move(types);
  };
  const int32_t count = int32_t(pd->offsets.size());
  std::vector<std::optional<Shape>> states(size_t(count) + 1);
  std::deque<int32_t> work;
  uint32_t maxBytes = 0;
  for (int32_t e : entries) {
    const int32_t idx = pd->indexMap[size_t(e / 4)];
    if (!states[size_t(idx)]) {
      states[size_t(idx)] = Shape{};
      work.push_back(idx);
    }
  }
  auto fail = [&](const std::string& m) {
    *err = m;
    return false;
  };
  while (!work.empty()) {
    const int32_t i = work.front();
    work.pop_front();
    if (i == count) continue;
    Shape s = *states[size_t(i)];
    const int32_t off = pd->offsets[size_t(i)];
    const uint32_t w = TrueWord(code + off);
    const uint32_t h = Instr_Handler(w);
    const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w), tb = Instr_TypeByte(w);
    const bool hasOp = Instr_HasOperand(w);
    const uint8_t* operand = code + off + 4;
    bool fallthrough = true;
    int64_t target = -1;
    std::optional<Shape> targetShape;
    std::vector<std::pair<int32_t, Shape>> handlerEdges;  // try handlers entered from here
    bool bad = false;
    std::string why;

    auto pop = [&](uint32_t t) -> Slot {
      if (s.empty() || s.back().t != t) {
        if (!bad) why = Fmt("instruction at %d expects a value of type %d that the stack does not hold", off, int(t));
        bad = true;
        return Slot{0, false, 0};
      }
      Slot v = s.back();
      s.pop_back();
      return v;
    };
    auto push = [&](uint8_t t, bool c = false, int32_t v = 0) { s.push_back(Slot{t, c, v}); };
    auto reject = [&](const std::string& m) {
      if (!bad) why = m;
      bad = true;
    };
    // Decodes a variable reference as the handlers do; returns the instance when it is in the word.
    auto refPops = [&](bool read, bool* inWord) -> int32_t {
      int32_t inst = Instr_Imm16(w);
      *inWord = true;
      // Without the operand flag (pushv, popv) the handlers still take the word after as the
      // reference: it must lie in the code.
      if (!hasOp && int64_t(off) + 8 > pd->length) {
        reject(Fmt("variable access at %d has no reference word after it", off));
        return inst;
      }
      const uint32_t r = LoadAs<uint32_t>(operand);
      const bool popIndex = read ? !((r & kVarRefNoIndex) && !(r & kVarRefMakeRef)) : !(r & kVarRefNoIndex);
      if (popIndex) pop(VMT_Int);
      if (!(r & kVarRefInstInWord)) {
        pop(VMT_Int);
        *inWord = false;
      }
      if (r & kVarRefInstRelative) inst += 100000;
      return inst;
    };
    auto valueType = [&](uint32_t t) { return t <= VMT_String; };

    switch (h) {
      case VMH_Push:
        if (t1 <= VMT_Bool || t1 == VMT_String || t1 == VMT_DebugString) {
          if (!hasOp) reject(Fmt("push at %d has no operand", off));
          else if (t1 == VMT_Int) push(VMT_Int, true, LoadAs<int32_t>(operand));
          else if (t1 == VMT_Double) {
            const double d = LoadAs<double>(operand);
            const bool whole = d >= -2147483648.0 && d <= 2147483647.0 && d == double(int32_t(d));
            push(VMT_Double, whole, whole ? int32_t(d) : 0);
          } else push(t1 == VMT_DebugString ? uint8_t(VMT_String) : uint8_t(t1));
        } else if (t1 == VMT_Error) {
          push(VMT_Int, true, Instr_Imm16(w));
        } else if (t1 == VMT_Variable) {
          bool inWord;
          const int32_t inst = refPops(true, &inWord);
          if (inWord && inst == VMI_StackTop) pop(VMT_Variable);
          else if (inWord && inst == VMI_Keyed) { pop(VMT_Variable); pop(VMT_Variable); }
          push(VMT_Variable);
        }
        break;
      case VMH_PushLocal:
      case VMH_PushGlobal:
      case VMH_PushBuiltin:
        // The operand's size follows type 1: it must be the 4-byte variable reference.
        if (Instr_OperandSize(w) != 4) reject(Fmt("variable push at %d has no variable operand", off));
        push(VMT_Variable);
        break;
      case VMH_PushI:
        push(VMT_Int, true, Instr_Imm16(w));
        break;
      case VMH_Pop:
        if (t1 == VMT_Error) {
          const uint32_t sz = g_VMStackSize[t2];
          const int32_t c = 4 * int32_t(int8_t(w & 0xFF)), d = 4 * int32_t(int8_t((w >> 8) & 0xFF));
          if (!valueType(t2) || c < 0 || d < 0) {
            reject(Fmt("swap at %d is malformed", off));
            break;
          }
          (void)sz;
          Slot top = pop(t2);
          // The next c bytes must be whole values (no with frame).
          std::vector<Slot> moved;
          int32_t bytes = 0;
          while (bytes < c && !s.empty() && s.back().t != kWith) {
            bytes += int32_t(SlotBytes(s.back().t));
            moved.push_back(s.back());
            s.pop_back();
          }
          if (bytes != c) {
            reject(Fmt("swap at %d does not move whole values", off));
            break;
          }
          s.push_back(top);
          for (auto it = moved.rbegin(); it != moved.rend(); ++it) s.push_back(*it);
          int32_t dropped = 0;
          while (dropped < d && !s.empty() && s.back().t != kWith) {
            dropped += int32_t(SlotBytes(s.back().t));
            s.pop_back();
          }
          if (dropped != d) reject(Fmt("swap at %d does not drop whole values", off));
        } else if (t1 == VMT_Int || t1 == VMT_Variable) {
          if (!(valueType(t2) || t2 == VMT_Unused) || t2 == VMT_Float) {
            reject(Fmt("store at %d takes an unsupported value type %d", off, int(t2)));
            break;
          }
          bool inWord;
          if (t1 == VMT_Int) {
            if (t2 != VMT_Unused) pop(t2);
            refPops(false, &inWord);
          } else {
            const int32_t inst = refPops(false, &inWord);
            if (inWord && inst == VMI_StackTop) pop(VMT_Variable);
            else if (inWord && inst == VMI_Keyed) { pop(VMT_Variable); pop(VMT_Variable); }
            if (t2 != VMT_Unused) pop(t2);
          }
        }
        break;
      case VMH_Dup: {
        if (tb > VMT_String) break;
        const uint32_t size = g_VMStackSize[tb];
        if (!(w & 0x8000)) {
          const uint32_t n = (w & 0x7FFF) + 1;
          if (n * size > 512 || n > s.size()) {
            reject(Fmt("dup at %d copies more than the stack holds", off));
            break;
          }
          for (uint32_t k = 0; k < n; ++k)
            if (s[s.size() - 1 - k].t != tb) reject(Fmt("dup at %d copies values of another type", off));
          if (bad) break;
          const size_t base = s.size() - n;
          for (uint32_t k = 0; k < n; ++k) s.push_back(s[base + k]);
        } else {
          if (tb != VMT_Int && tb != VMT_Variable) break;
          const uint32_t m = w & 0x7FF, k = (w >> 11) & 0xF;
          if (m + k > s.size()) {
            reject(Fmt("dup at %d moves more than the stack holds", off));
            break;
          }
          for (uint32_t j = 0; j < m + k; ++j) {
            Slot& v = s[s.size() - 1 - j];
            if (v.t != tb) reject(Fmt("dup at %d moves values of another type", off));
            v.isConst = false;
          }
        }
        break;
      }
      case VMH_Conv:
        if (!valueType(t1) || !valueType(t2) || (t1 == VMT_Variable && t2 == VMT_Variable)) {
          reject(Fmt("conv at %d has unsupported types", off));
          break;
        }
        {
          const Slot from = pop(t1);
          // Integral constants keep their value into a cell (try handler offsets are passed so).
          const bool keep = from.isConst && (t1 == VMT_Int || t1 == VMT_Double) && t2 == VMT_Variable;
          push(uint8_t(t2), keep, keep ? from.cv : 0);
        }
        break;
      case VMH_Mul: case VMH_Div: case VMH_Rem: case VMH_Mod: case VMH_Add: case VMH_Sub:
      case VMH_And: case VMH_Or: case VMH_Xor: case VMH_Shl: case VMH_Shr: {
        const int slot = (valueType(t1) && valueType(t2)) ? Arith_ResultSlot(h, t2, t1) : -1;
        if (slot < 0) {
          reject(Fmt("operator at %d has no result for its operand types", off));
          break;
        }
        pop(t1);
        pop(t2);
        push(uint8_t(slot));
        break;
      }
      case VMH_Neg:
      case VMH_Not:
        if (!valueType(t1)) break;
        pop(t1);
        push(t1 == VMT_String ? uint8_t(VMT_Variable) : uint8_t(t1));
        break;
      case VMH_Set:
        if (valueType(t1)) pop(t1);
        if (valueType(t2)) pop(t2);
        push(VMT_Bool);
        break;
      case VMH_B:
        fallthrough = false;
        target = off + 4 * int64_t(Instr_BranchOffset(w));
        targetShape = s;
        break;
      case VMH_Bt:
      case VMH_Bf:
        if (!s.empty() && s.back().t == VMT_Bool) pop(VMT_Bool);
        else pop(VMT_Int);
        target = off + 4 * int64_t(Instr_BranchOffset(w));
        targetShape = s;
        break;
      case VMH_Call: {
        const int32_t n = int32_t(w & 0xFFFF);
        if (t1 == VMT_Int && hasOp) {
          if (LoadAs<int32_t>(operand) == kCallScriptByArgument && n < 1) {
            reject(Fmt("call at %d names its script by an argument it does not pass", off));
            break;
          }
          if (n == 2 && IsTryHook(LoadAs<int32_t>(operand))) {
            const Slot catchArg = pop(VMT_Variable);
            const Slot finallyArg = pop(VMT_Variable);
            if (bad) break;
            if (!catchArg.isConst || !finallyArg.isConst) {
              reject(Fmt("try block at %d has handler offsets that are not constants", off));
              break;
            }
            Shape entry = s;
            std::vector<uint8_t> types;
            for (const Slot& v : s) types.push_back(v.t);
            entry.push_back(Slot{VMT_Variable, false, 0});
            for (int32_t h2 : {catchArg.cv, finallyArg.cv}) {
              if (h2 == -1) continue;
              if (h2 < 0 || h2 >= pd->length || (h2 & 3) || pd->indexMap[size_t(h2 / 4)] < 0) {
                reject(Fmt("try block at %d has a handler at %d, which is no instruction start", off, h2));
                break;
              }
              auto known = tryTargets->find(h2);
              if (known != tryTargets->end() && known->second != types) {
                reject(Fmt("try handler at %d is entered with different stack contents", h2));
                break;
              }
              (*tryTargets)[h2] = types;
              handlerEdges.emplace_back(h2, entry);
            }
            if (bad) break;
          } else {
            for (int32_t k = 0; k < n && !bad; ++k) pop(VMT_Variable);
          }
        } else if (t1 == VMT_Variable) {
          for (int32_t k = 0; k < n + 2 && !bad; ++k) pop(VMT_Variable);
        } else {
          reject(Fmt("call at %d has an unsupported form", off));
          break;
        }
        push(VMT_Variable);
        break;
      }
      case VMH_PushEnv:
        if (w & (1u << 23)) {
          pop(VMT_Variable);
        } else {
          const Slot c = pop(VMT_Int);
          const bool stackTop = c.isConst && c.cv == VMI_StackTop;
          const uint8_t want = stackTop ? uint8_t(OPX_PushEnvStackTop) : uint8_t(VMH_PushEnv);
          if ((*handlers)[size_t(i)] != want && (*handlers)[size_t(i)] == OPX_PushEnvStackTop)
            reject(Fmt("with at %d is reached with different targets", off));
          (*handlers)[size_t(i)] = want;
          if (stackTop) pop(VMT_Variable);
        }
        push(kWith);
        target = off + 4 * int64_t(Instr_BranchOffset(w));
        targetShape = s;
        break;
      case VMH_PopEnv:
        if (s.empty() || s.back().t != kWith) {
          reject(Fmt("popenv at %d without a with frame on the stack", off));
          break;
        }
        if (tb == 0xF0) {
          s.pop_back();
        } else {
          target = off + 4 * int64_t(Instr_BranchOffset(w));
          targetShape = s;
          s.pop_back();
        }
        break;
      case VMH_Ret:
        if (tb == VMT_Variable) pop(VMT_Variable);
        else if (tb != 0x0F) reject(Fmt("ret at %d returns an unsupported type", off));
        fallthrough = false;
        recordExit(i, s);
        break;
      case VMH_Exit:
        fallthrough = false;
        recordExit(i, s);
        break;
      case VMH_Popz:
        if (Instr_Opcode(w) == OP_brk) {
          reject(Fmt("break operation 0x%04x at %d is not supported", int(w & 0xFFFF), off));
          break;
        }
        if (valueType(t1)) pop(t1);
        break;
      case VMH_Break:
        switch (w & 0xFFFF) {
          case VMB_ChkIndex:
            pop(VMT_Int);
            push(VMT_Int);
            break;
          case VMB_PushAF:
          case VMB_PushAC:
            pop(VMT_Int);
            pop(VMT_Variable);
            push(VMT_Variable);
            break;
          case VMB_PopAF:
            pop(VMT_Int);
            pop(VMT_Variable);
            pop(VMT_Variable);
            break;
          case VMB_SetOwner: pop(VMT_Int); break;
          case VMB_IsStaticOk: push(VMT_Bool); break;
          case VMB_SetStatic:
          case VMB_SaveARef:
          case VMB_RestoreARef: break;
          case VMB_IsNullish:
            pop(VMT_Variable);
            push(VMT_Variable);
            push(VMT_Bool);
            break;
          case VMB_PushRef:
            if (Instr_OperandSize(w) != 4) reject(Fmt("pushref at %d has no 32-bit operand", off));
            push(VMT_Variable);
            break;
          default:
            // Unknown sub-operations are the VM error of the break handler when they run.
            break;
        }
        break;
      default:
        break;
    }
    if (bad) return fail(why);
    uint32_t bytes = 0;
    for (const Slot& v : s) bytes += SlotBytes(v.t);
    if (targetShape) {
      uint32_t tbytes = 0;
      for (const Slot& v : *targetShape) tbytes += SlotBytes(v.t);
      bytes = std::max(bytes, tbytes);
    }
    if (bytes > kMaxStackBytes) return fail(Fmt("stack use at %d exceeds %d bytes", off, int(kMaxStackBytes)));
    maxBytes = std::max(maxBytes, bytes);

    auto merge = [&](int32_t idx, const Shape& in) -> bool {
      auto& st = states[size_t(idx)];
      if (!st) {
        st = in;
        work.push_back(idx);
        return true;
      }
      if (!(st->size() == in.size() && std::equal(st->begin(), st->end(), in.begin()))) {
        const int32_t at = idx == count ? pd->length : pd->offsets[size_t(idx)];
        *err = Fmt("paths meet at %d with different stack contents", at);
        return false;
      }
      bool changed = false;
      for (size_t k = 0; k < in.size(); ++k) {
        Slot& a = (*st)[k];
        if (a.isConst && (!in[k].isConst || in[k].cv != a.cv)) {
          a.isConst = false;
          changed = true;
        }
      }
      if (changed) work.push_back(idx);
      return true;
    };
    if (fallthrough && !merge(i + 1, s)) return false;
    if (target >= 0 && !merge(pd->indexMap[size_t(target / 4)], *targetShape)) return false;
    for (const auto& [at, shape] : handlerEdges)
      if (!merge(pd->indexMap[size_t(at / 4)], shape)) return false;
  }
  statesOut->assign(size_t(count) + 1, {});
  for (int32_t k = 0; k <= count; ++k) {
    if (!states[size_t(k)]) continue;
    auto& out = (*statesOut)[size_t(k)];
    for (const Slot& v : *states[size_t(k)]) out.push_back(v.t);
  }
  pd->maxStack = std::max(pd->maxStack, maxBytes);
  const auto& end = states[size_t(count)];
  pd->endHasResult = end && !end->empty() && end->back().t == VMT_Variable;
  if (end) recordExit(count, *end);
  return true;
}

void Attach(VMBuffer* buf, Predecoded* pd) {
  ++pd->refs;
  buf->predecoded = pd;
  buf->handlers = pd->handlers.empty() ? nullptr : pd->handlers.data();
  buf->indexMap = pd->indexMap.empty() ? nullptr : pd->indexMap.data();
  buf->nextPc = pd->nextPc.empty() ? nullptr : pd->nextPc.data();
  buf->words = pd->words.empty() ? nullptr : pd->words.data();
  buf->fuseAt = pd->fuseAt.empty() ? nullptr : pd->fuseAt.data();
  buf->fuse = pd->fuse.empty() ? nullptr : pd->fuse.data();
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

bool VM_Predecode(VMBuffer* buf) {
  if (buf->predecoded) return !buf->rejected;
  auto& cache = Cache();
  auto it = cache.find(buf->code);
  if (it != cache.end() && it->second->length == buf->length) {
    Attach(buf, it->second);
    return !buf->rejected;
  }
  auto* pd = new Predecoded;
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
  std::vector<std::vector<uint8_t>> states;
  std::unordered_map<int32_t, std::vector<uint8_t>> tryTargets;
  std::string err;
  if (!Verify(pd, buf->code, entries, &err, &handlers, &exits, &states, &tryTargets)) {
    buf->error = err;
    return false;
  }
  // A value return whose frame holds nothing else on every path to it leaves without a look-up.
  for (int32_t i = 0; i < int32_t(pd->offsets.size()); ++i) {
    uint8_t& h = handlers[size_t(i)];
    if (h != VMH_Ret && h != OPX_RetPlain) continue;
    const bool plain = Instr_TypeByte(TrueWord(buf->code + pd->offsets[size_t(i)])) == VMT_Variable && !exits.count(i);
    h = plain ? uint8_t(OPX_RetPlain) : uint8_t(VMH_Ret);
  }
  const int32_t count = int32_t(pd->offsets.size());
  // "return a + b" of two value cells and "return argument" run with that plain return as one
  // step (set again at each verification: another entry may have made the return a general one).
  auto unfusedAt = [&](int32_t i) { return pd->fuseAt.empty() || pd->fuseAt[size_t(i)] < 0; };
  for (int32_t i = 0; i + 1 < count; ++i) {
    uint8_t& h = handlers[size_t(i)];
    const bool retNext = handlers[size_t(i + 1)] == OPX_RetPlain && unfusedAt(i);
    if (h == VMH_Add || h == OPX_AddRet) {
      h = retNext && Instr_TypeByte(TrueWord(buf->code + pd->offsets[size_t(i)])) == 0x55 ? uint8_t(OPX_AddRet)
                                                                                         : uint8_t(VMH_Add);
    } else if (h == OPX_PushArg || h == OPX_ArgRet) {
      h = retNext ? uint8_t(OPX_ArgRet) : uint8_t(OPX_PushArg);
    }
  }
  if (entries.size() == 1) Fuse_CountOps(handlers.data(), count);  // the code's first run
  std::copy(handlers.begin(), handlers.end(), pd->handlers.begin());  // in place: buffers share it
  pd->entries = std::move(entries);
  pd->exitShapes = std::move(exits);
  pd->states = std::move(states);
  pd->handlerTargets = std::move(tryTargets);
  // Every buffer sharing these arrays sees the new handler array.
  buf->handlers = pd->handlers.data();
  buf->indexMap = pd->indexMap.data();
  buf->nextPc = pd->nextPc.data();
  buf->words = pd->words.data();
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

const std::vector<uint8_t>* VM_ShapeAfter(const VMBuffer* buf, int32_t offset) {
  auto* pd = buf ? static_cast<const Predecoded*>(buf->predecoded) : nullptr;
  if (!pd || offset < 0 || offset >= pd->length || pd->states.empty()) return nullptr;
  const int32_t i = pd->indexMap[size_t(offset / 4)];
  if (i < 0 || size_t(i) + 1 >= pd->states.size()) return nullptr;
  return &pd->states[size_t(i) + 1];
}

const std::vector<uint8_t>* VM_ShapeAtCall(const VMBuffer* buf, int32_t pc) {
  auto* pd = buf ? static_cast<const Predecoded*>(buf->predecoded) : nullptr;
  if (!pd || pc < 0 || pc > pd->length || pd->states.empty()) return nullptr;
  const int32_t i = pd->indexMap[size_t(pc / 4)];
  if (i < 0 || size_t(i) >= pd->states.size()) return nullptr;
  const auto& s = pd->states[size_t(i)];
  if (s.empty() || s.back() != VMT_Variable) return nullptr;
  // The call's result is not pushed yet: everything below it.
  static thread_local std::vector<uint8_t> below;
  below.assign(s.begin(), s.end() - 1);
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

void VM_ReleaseBuffer(VMBuffer* buf) {
  auto* pd = static_cast<Predecoded*>(buf->predecoded);
  if (!pd) return;
  buf->predecoded = nullptr;
  buf->handlers = nullptr;
  buf->indexMap = nullptr;
  buf->nextPc = nullptr;
  buf->words = nullptr;
  buf->fuseAt = nullptr;
  buf->fuse = nullptr;
  buf->localAt = nullptr;
  buf->localSlots = nullptr;
  buf->localSlotCount = 0;
  if (--pd->refs > 0) return;
  // The last user goes: the arrays go, and so does their cache entry.
  auto& cache = Cache();
  auto it = cache.find(buf->code);
  if (it != cache.end() && it->second == pd) cache.erase(it);
  delete pd;
}

}  // namespace vm
