// Verification: follows every path from a code's entry points with the shape of the value stack
// (the type of each value, and the constant of integers pushed as immediates). Every instruction
// must find the values it takes, paths that meet must agree, and the stack stays within bounds:
// code that passes cannot make a handler read outside the code or its frame's part of the stack.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/builtins.h"
#include "vm/predecode_internal.h"
#include "vm/vm_internal.h"

namespace vm {
namespace {

constexpr uint8_t kWith = kShapeWith;   // a with frame on the abstract stack
constexpr uint32_t kMaxStackBytes = 16384;

struct Slot {
  uint8_t t;
  bool isConst;
  int32_t cv;
  bool operator==(const Slot& o) const { return t == o.t; }
};
using Shape = std::vector<Slot>;
using ShapeMap = std::unordered_map<int32_t, std::vector<uint8_t>>;

bool IsTryHook(int32_t id) {
  const BuiltinFunction* e = id >= 0 ? Builtin_Get(id) : nullptr;
  return e && e->name && std::strcmp(e->name, "@@try_hook@@") == 0;
}

std::string Fmt(const char* f, int a, int b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

uint32_t SlotBytes(uint8_t t) { return t == kWith ? 40 : g_VMStackSize[t & 15]; }

std::vector<uint8_t> TypesOf(const Shape& s) {
  std::vector<uint8_t> types;
  for (const Slot& v : s) types.push_back(v.t);
  return types;
}

// What a frame leaving at instruction `at` still holds (nothing recorded when empty).
void RecordExit(ShapeMap* exits, int32_t at, const Shape& s) {
  if (!s.empty()) (*exits)[at] = TypesOf(s);
}

// One instruction's effect on the shape of the stack, and where its paths go on.
struct ShapeStep {
  ShapeStep(const Predecoded* pd_, std::vector<uint8_t>* handlers_, ShapeMap* exits_, ShapeMap* tryTargets_,
            int32_t i_, int32_t off_, uint32_t w_, const uint8_t* operand_, Shape s_)
      : pd(pd_), handlers(handlers_), exits(exits_), tryTargets(tryTargets_), i(i_), off(off_), w(w_),
        h(Instr_Handler(w_)), t1(Instr_Type1(w_)), t2(Instr_Type2(w_)), tb(Instr_TypeByte(w_)),
        hasOp(Instr_HasOperand(w_)), operand(operand_), s(std::move(s_)), low(s.size()) {}
  const Predecoded* pd;
  std::vector<uint8_t>* handlers;
  ShapeMap* exits;
  ShapeMap* tryTargets;
  int32_t i, off;
  uint32_t w, h, t1, t2, tb;
  bool hasOp;
  const uint8_t* operand;
  Shape s;
  size_t low;  // the fewest values the stack held while the step took its operands
  bool fallthrough = true;
  int64_t target = -1;
  std::optional<Shape> targetShape;
  std::vector<std::pair<int32_t, Shape>> handlerEdges;  // try handlers entered from here
  bool bad = false;
  std::string why;

  Slot Pop(uint32_t t) {
    if (s.empty() || s.back().t != t) {
      if (!bad) why = Fmt("instruction at %d expects a value of type %d that the stack does not hold", off, int(t));
      bad = true;
      return Slot{0, false, 0};
    }
    Slot v = s.back();
    Drop();
    return v;
  }
  void Drop() {
    s.pop_back();
    low = std::min(low, s.size());
  }
  void Push(uint8_t t, bool c = false, int32_t v = 0) { s.push_back(Slot{t, c, v}); }
  void Reject(const std::string& m) {
    if (!bad) why = m;
    bad = true;
  }
  static bool ValueType(uint32_t t) { return t <= VMT_String; }
  int32_t RefPops(bool read, bool* inWord);
  void Branch() {
    target = off + 4 * int64_t(Instr_BranchOffset(w));
    targetShape = s;
  }
  void PushStep();
  void PopStep();
  void DupStep();
  void CallStep();
  void PushEnvStep();
  void PopEnvStep();
  void BreakStep();
  void Apply();
};

// Decodes a variable reference as the handlers do; returns the instance when it is in the word.
int32_t ShapeStep::RefPops(bool read, bool* inWord) {
    int32_t inst = Instr_Imm16(w);
    *inWord = true;
    // Without the operand flag (pushv, popv) the handlers still take the word after as the
    // reference: it must lie in the code.
    if (!hasOp && int64_t(off) + 8 > pd->length) {
      Reject(Fmt("variable access at %d has no reference word after it", off));
      return inst;
    }
    const uint32_t r = LoadAs<uint32_t>(operand);
    const bool popIndex = read ? !((r & kVarRefNoIndex) && !(r & kVarRefMakeRef)) : !(r & kVarRefNoIndex);
    if (popIndex) Pop(VMT_Int);
    if (!(r & kVarRefInstInWord)) {
      Pop(VMT_Int);
      *inWord = false;
    }
    if (r & kVarRefInstRelative) inst += 100000;
    return inst;
}

// push: a constant, or a variable (its reference's index and instance first).
void ShapeStep::PushStep() {
  if (t1 <= VMT_Bool || t1 == VMT_String || t1 == VMT_DebugString) {
    if (!hasOp) Reject(Fmt("push at %d has no operand", off));
    else if (t1 == VMT_Int) Push(VMT_Int, true, LoadAs<int32_t>(operand));
    else if (t1 == VMT_Double) {
      const double d = LoadAs<double>(operand);
      const bool whole = d >= -2147483648.0 && d <= 2147483647.0 && d == double(int32_t(d));
      Push(VMT_Double, whole, whole ? int32_t(d) : 0);
    } else Push(t1 == VMT_DebugString ? uint8_t(VMT_String) : uint8_t(t1));
  } else if (t1 == VMT_Error) {
    Push(VMT_Int, true, Instr_Imm16(w));
  } else if (t1 == VMT_Variable) {
    bool inWord;
    const int32_t inst = RefPops(true, &inWord);
    if (inWord && inst == VMI_StackTop) Pop(VMT_Variable);
    else if (inWord && inst == VMI_Keyed) { Pop(VMT_Variable); Pop(VMT_Variable); }
    Push(VMT_Variable);
  }
}

// pop: a store into a variable, or (type 1 error) the swap form.
void ShapeStep::PopStep() {
  if (t1 == VMT_Error) {
    const uint32_t sz = g_VMStackSize[t2];
    const int32_t c = 4 * int32_t(int8_t(w & 0xFF)), d = 4 * int32_t(int8_t((w >> 8) & 0xFF));
    if (!ValueType(t2) || c < 0 || d < 0) {
      Reject(Fmt("swap at %d is malformed", off));
      return;
    }
    (void)sz;
    Slot top = Pop(t2);
    // The next c bytes must be whole values (no with frame).
    std::vector<Slot> moved;
    int32_t bytes = 0;
    while (bytes < c && !s.empty() && s.back().t != kWith) {
      bytes += int32_t(SlotBytes(s.back().t));
      moved.push_back(s.back());
      Drop();
    }
    if (bytes != c) {
      Reject(Fmt("swap at %d does not move whole values", off));
      return;
    }
    s.push_back(top);
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) s.push_back(*it);
    int32_t dropped = 0;
    while (dropped < d && !s.empty() && s.back().t != kWith) {
      dropped += int32_t(SlotBytes(s.back().t));
      Drop();
    }
    if (dropped != d) Reject(Fmt("swap at %d does not drop whole values", off));
  } else if (t1 == VMT_Int || t1 == VMT_Variable) {
    if (!(ValueType(t2) || t2 == VMT_Unused) || t2 == VMT_Float) {
      Reject(Fmt("store at %d takes an unsupported value type %d", off, int(t2)));
      return;
    }
    bool inWord;
    if (t1 == VMT_Int) {
      if (t2 != VMT_Unused) Pop(t2);
      RefPops(false, &inWord);
    } else {
      const int32_t inst = RefPops(false, &inWord);
      if (inWord && inst == VMI_StackTop) Pop(VMT_Variable);
      else if (inWord && inst == VMI_Keyed) { Pop(VMT_Variable); Pop(VMT_Variable); }
      if (t2 != VMT_Unused) Pop(t2);
    }
  }
}

// dup: copies of the top values, or (bit 15) the move form.
void ShapeStep::DupStep() {
  if (tb > VMT_String) return;
  const uint32_t size = g_VMStackSize[tb];
  if (!(w & 0x8000)) {
    const uint32_t n = (w & 0x7FFF) + 1;
    if (n * size > 512 || n > s.size()) {
      Reject(Fmt("dup at %d copies more than the stack holds", off));
      return;
    }
    for (uint32_t k = 0; k < n; ++k)
      if (s[s.size() - 1 - k].t != tb) Reject(Fmt("dup at %d copies values of another type", off));
    if (bad) return;
    const size_t base = s.size() - n;
    for (uint32_t k = 0; k < n; ++k) s.push_back(s[base + k]);
  } else {
    if (tb != VMT_Int && tb != VMT_Variable) return;
    const uint32_t m = w & 0x7FF, k = (w >> 11) & 0xF;
    if (m + k > s.size()) {
      Reject(Fmt("dup at %d moves more than the stack holds", off));
      return;
    }
    low = std::min(low, s.size() - (m + k));  // moved in place
    for (uint32_t j = 0; j < m + k; ++j) {
      Slot& v = s[s.size() - 1 - j];
      if (v.t != tb) Reject(Fmt("dup at %d moves values of another type", off));
      v.isConst = false;
    }
  }
}

// call: a script or built-in by id (a try block's hook enters its handlers), or call.v.
void ShapeStep::CallStep() {
  const int32_t n = int32_t(w & 0xFFFF);
  if (t1 == VMT_Int && hasOp) {
    if (LoadAs<int32_t>(operand) == kCallScriptByArgument && n < 1) {
      Reject(Fmt("call at %d names its script by an argument it does not pass", off));
      return;
    }
    if (n == 2 && IsTryHook(LoadAs<int32_t>(operand))) {
      const Slot catchArg = Pop(VMT_Variable);
      const Slot finallyArg = Pop(VMT_Variable);
      if (bad) return;
      if (!catchArg.isConst || !finallyArg.isConst) {
        Reject(Fmt("try block at %d has handler offsets that are not constants", off));
        return;
      }
      Shape entry = s;
      std::vector<uint8_t> types;
      for (const Slot& v : s) types.push_back(v.t);
      entry.push_back(Slot{VMT_Variable, false, 0});
      for (int32_t h2 : {catchArg.cv, finallyArg.cv}) {
        if (h2 == -1) continue;
        if (h2 < 0 || h2 >= pd->length || (h2 & 3) || pd->indexMap[size_t(h2 / 4)] < 0) {
          Reject(Fmt("try block at %d has a handler at %d, which is no instruction start", off, h2));
          break;
        }
        auto known = tryTargets->find(h2);
        if (known != tryTargets->end() && known->second != types) {
          Reject(Fmt("try handler at %d is entered with different stack contents", h2));
          break;
        }
        (*tryTargets)[h2] = types;
        handlerEdges.emplace_back(h2, entry);
      }
      if (bad) return;
    } else {
      for (int32_t k = 0; k < n && !bad; ++k) Pop(VMT_Variable);
    }
  } else if (t1 == VMT_Variable) {
    for (int32_t k = 0; k < n + 2 && !bad; ++k) Pop(VMT_Variable);
  } else {
    Reject(Fmt("call at %d has an unsupported form", off));
    return;
  }
  Push(VMT_Variable);
}

// pushenv: a with frame, its loop end the branch.
void ShapeStep::PushEnvStep() {
  if (w & (1u << 23)) {
    Pop(VMT_Variable);
  } else {
    const Slot c = Pop(VMT_Int);
    if (!handlers) {
      // A replay over a verified instruction (no constants known): verification chose the form.
      if (pd->handlers[size_t(i)] == OPX_PushEnvStackTop) Pop(VMT_Variable);
      Push(kWith);
      Branch();
      return;
    }
    const bool stackTop = c.isConst && c.cv == VMI_StackTop;
    const uint8_t want = stackTop ? uint8_t(OPX_PushEnvStackTop) : uint8_t(VMH_PushEnv);
    if ((*handlers)[size_t(i)] != want && (*handlers)[size_t(i)] == OPX_PushEnvStackTop)
      Reject(Fmt("with at %d is reached with different targets", off));
    (*handlers)[size_t(i)] = want;
    if (stackTop) Pop(VMT_Variable);
  }
  Push(kWith);
  Branch();
}

// popenv: the with frame goes (the leave form), or the loop goes round.
void ShapeStep::PopEnvStep() {
  if (s.empty() || s.back().t != kWith) {
    Reject(Fmt("popenv at %d without a with frame on the stack", off));
    return;
  }
  if (tb == 0xF0) {
    Drop();
  } else {
    Branch();
    Drop();
  }
}

// The extended break operations.
void ShapeStep::BreakStep() {
  switch (w & 0xFFFF) {
    case VMB_ChkIndex:
      Pop(VMT_Int);
      Push(VMT_Int);
      break;
    case VMB_PushAF:
    case VMB_PushAC:
      Pop(VMT_Int);
      Pop(VMT_Variable);
      Push(VMT_Variable);
      break;
    case VMB_PopAF:
      Pop(VMT_Int);
      Pop(VMT_Variable);
      Pop(VMT_Variable);
      break;
    case VMB_SetOwner: Pop(VMT_Int); break;
    case VMB_IsStaticOk: Push(VMT_Bool); break;
    case VMB_SetStatic:
    case VMB_SaveARef:
    case VMB_RestoreARef: break;
    case VMB_IsNullish:
      Pop(VMT_Variable);
      Push(VMT_Variable);
      Push(VMT_Bool);
      break;
    case VMB_PushRef:
      if (Instr_OperandSize(w) != 4) Reject(Fmt("pushref at %d has no 32-bit operand", off));
      Push(VMT_Variable);
      break;
    default:
      // Unknown sub-operations are the VM error of the break handler when they run.
      break;
  }
}

void ShapeStep::Apply() {
  switch (h) {
    case VMH_Push:
      PushStep();
      break;
    case VMH_PushLocal:
    case VMH_PushGlobal:
    case VMH_PushBuiltin:
      // The operand's size follows type 1: it must be the 4-byte variable reference.
      if (Instr_OperandSize(w) != 4) Reject(Fmt("variable push at %d has no variable operand", off));
      Push(VMT_Variable);
      break;
    case VMH_PushI:
      Push(VMT_Int, true, Instr_Imm16(w));
      break;
    case VMH_Pop:
      PopStep();
      break;
    case VMH_Dup:
      DupStep();
      break;
    case VMH_Conv:
      if (!ValueType(t1) || !ValueType(t2) || (t1 == VMT_Variable && t2 == VMT_Variable)) {
        Reject(Fmt("conv at %d has unsupported types", off));
        break;
      }
      {
        const Slot from = Pop(t1);
        // Integral constants keep their value into a cell (try handler offsets are passed so).
        const bool keep = from.isConst && (t1 == VMT_Int || t1 == VMT_Double) && t2 == VMT_Variable;
        Push(uint8_t(t2), keep, keep ? from.cv : 0);
      }
      break;
    case VMH_Mul: case VMH_Div: case VMH_Rem: case VMH_Mod: case VMH_Add: case VMH_Sub:
    case VMH_And: case VMH_Or: case VMH_Xor: case VMH_Shl: case VMH_Shr: {
      const int slot = (ValueType(t1) && ValueType(t2)) ? Arith_ResultSlot(h, t2, t1) : -1;
      if (slot < 0) {
        Reject(Fmt("operator at %d has no result for its operand types", off));
        break;
      }
      Pop(t1);
      Pop(t2);
      Push(uint8_t(slot));
      break;
    }
    case VMH_Neg:
    case VMH_Not:
      if (!ValueType(t1)) break;
      Pop(t1);
      Push(t1 == VMT_String ? uint8_t(VMT_Variable) : uint8_t(t1));
      break;
    case VMH_Set:
      if (ValueType(t1)) Pop(t1);
      if (ValueType(t2)) Pop(t2);
      Push(VMT_Bool);
      break;
    case VMH_B:
      fallthrough = false;
      target = off + 4 * int64_t(Instr_BranchOffset(w));
      targetShape = s;
      break;
    case VMH_Bt:
    case VMH_Bf:
      if (!s.empty() && s.back().t == VMT_Bool) Pop(VMT_Bool);
      else Pop(VMT_Int);
      target = off + 4 * int64_t(Instr_BranchOffset(w));
      targetShape = s;
      break;
    case VMH_Call:
      CallStep();
      break;
    case VMH_PushEnv:
      PushEnvStep();
      break;
    case VMH_PopEnv:
      PopEnvStep();
      break;
    case VMH_Ret:
      if (tb == VMT_Variable) Pop(VMT_Variable);
      else if (tb != 0x0F) Reject(Fmt("ret at %d returns an unsupported type", off));
      fallthrough = false;
      RecordExit(exits, i, s);
      break;
    case VMH_Exit:
      fallthrough = false;
      RecordExit(exits, i, s);
      break;
    case VMH_Popz:
      if (Instr_Opcode(w) == OP_brk) {
        Reject(Fmt("break operation 0x%04x at %d is not supported", int(w & 0xFFFF), off));
        break;
      }
      if (ValueType(t1)) Pop(t1);
      break;
    case VMH_Break:
      BreakStep();
      break;
    default:
      break;
  }
}

}  // namespace

int32_t Verify_UntouchedBelow(const Predecoded* pd, const uint8_t* code, int32_t i, const std::vector<uint8_t>& before) {
  if (i < 0 || i >= pd->count) return 0;
  Shape s;
  for (uint8_t t : before) s.push_back(Slot{t, false, 0});
  // A replay: no handlers to settle (null), what else the step records goes into scratch maps.
  ShapeMap exits, tryTargets;
  const int32_t off = pd->Offset(i);
  ShapeStep st(pd, nullptr, &exits, &tryTargets, i, off, Predecode_TrueWord(code + off), code + off + 4, s);
  st.Apply();
  return int32_t(st.low);
}

bool Verify(Predecoded* pd, const uint8_t* code, const std::vector<int32_t>& entries, std::string* err,
            std::vector<uint8_t>* handlers, ShapeMap* exits, std::vector<uint8_t>* types, std::vector<int32_t>* at,
            ShapeMap* tryTargets) {
  const int32_t count = pd->count;
  // Each reached instruction's shape, set once and then only losing constants (paths that meet
  // agree in types), so all of them lie in one pool: instruction k's at its start, -1 unreached.
  std::vector<Slot> pool;
  std::vector<int32_t> start(size_t(count) + 1, -1);
  std::vector<int32_t> depth(size_t(count) + 1, 0);
  std::deque<int32_t> work;
  uint32_t maxBytes = 0;
  for (int32_t e : entries) {
    const int32_t idx = pd->indexMap[size_t(e / 4)];
    if (start[size_t(idx)] < 0) {
      start[size_t(idx)] = int32_t(pool.size());
      work.push_back(idx);
    }
  }
  auto fail = [&](const std::string& m) {
    *err = m;
    return false;
  };
  Shape scratch;  // the running step's shape, reused
  while (!work.empty()) {
    const int32_t i = work.front();
    work.pop_front();
    if (i == count) continue;
    const int32_t off = pd->Offset(i);
    const uint32_t w = Predecode_TrueWord(code + off);
    scratch.assign(pool.begin() + start[size_t(i)], pool.begin() + start[size_t(i)] + depth[size_t(i)]);
    ShapeStep st(pd, handlers, exits, tryTargets, i, off, w, code + off + 4, std::move(scratch));
    st.Apply();
    const bool bad = st.bad;
    const std::string& why = st.why;
    const Shape& s = st.s;
    const std::optional<Shape>& targetShape = st.targetShape;
    const bool fallthrough = st.fallthrough;
    const int64_t target = st.target;
    const auto& handlerEdges = st.handlerEdges;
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
      int32_t& first = start[size_t(idx)];
      if (first < 0) {
        first = int32_t(pool.size());
        depth[size_t(idx)] = int32_t(in.size());
        pool.insert(pool.end(), in.begin(), in.end());
        work.push_back(idx);
        return true;
      }
      Slot* have = pool.data() + first;
      if (!(size_t(depth[size_t(idx)]) == in.size() && std::equal(have, have + in.size(), in.begin()))) {
        const int32_t where = idx == count ? pd->length : pd->Offset(idx);
        *err = Fmt("paths meet at %d with different stack contents", where);
        return false;
      }
      bool changed = false;
      for (size_t k = 0; k < in.size(); ++k) {
        Slot& a = have[k];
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
    for (const auto& [to, shape] : handlerEdges)
      if (!merge(pd->indexMap[size_t(to / 4)], shape)) return false;
    scratch = std::move(st.s);
  }
  pd->reached.assign(size_t(count), 0);
  for (int32_t k = 0; k < count; ++k) pd->reached[size_t(k)] = start[size_t(k)] >= 0;
  if (types) {
    types->clear();
    at->assign(size_t(count) + 2, 0);
    for (int32_t k = 0; k <= count; ++k) {
      (*at)[size_t(k)] = int32_t(types->size());
      if (start[size_t(k)] < 0) continue;
      for (int32_t j = 0; j < depth[size_t(k)]; ++j) types->push_back(pool[size_t(start[size_t(k)] + j)].t);
    }
    (*at)[size_t(count) + 1] = int32_t(types->size());
  }
  pd->maxStack = std::max(pd->maxStack, maxBytes);
  if (start[size_t(count)] >= 0) {
    const Shape end(pool.begin() + start[size_t(count)], pool.begin() + start[size_t(count)] + depth[size_t(count)]);
    pd->endHasResult = !end.empty() && end.back().t == VMT_Variable;
    RecordExit(exits, count, end);
  } else {
    pd->endHasResult = false;
  }
  return true;
}

}  // namespace vm
