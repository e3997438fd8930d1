// The register form: one translation of a code buffer's stack instructions into steps that name
// their operands and result by place (register_form.md in docs/ has the design). A push of a
// local, an argument or a constant disappears into the operand of the operator or comparison
// that takes it, a stack cell is named by its offset from the stack top, a store into a local
// becomes the operator's destination and a comparison names its branch target. Every site is
// found from the instructions alone; the steps are given only to instructions that verification
// reached (RegForm_Give), so each stack operand is a cell the verifier found there.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/builtins.h"
#include "vm/fast_vars_internal.h"
#include "vm/predecode_internal.h"

namespace vm {
namespace {

// A pop.v.v into a whole local (no index, no reference).
bool IsWholeStore(uint32_t r) { return (r & kVarRefNoIndex) && (r & kVarRefInstInWord) && !(r & kVarRefMakeRef); }

int32_t CellOfSlot(const Predecoded* pd, int32_t slot) {
  const int32_t c = Predecode_LocalCell(pd, slot);
  return c >= 0 ? c : int32_t(kNoLocalCell);
}

// The source a push at j names; none when its operand word would lie past the code (only
// verification refuses that, and the sites are found before it).
FuseSource SourceAt(const RegBuild& b, int32_t j) {
  const uint32_t w = b.Word(j);
  if (Instr_Opcode(w) != OP_pushi && int64_t(b.Offset(j)) + 4 + int64_t(Instr_Type1(w) == VMT_Long ? 8 : 4) > b.length)
    return FS_None;
  return Fuse_SourceOf(w, b.Operand(j));
}

// The operand a push (or a constant and its conversion to a cell) ending just before instruction
// `end` gives: where it is, and the type it leaves on the stack.
struct Operand {
  int32_t first = -1;  // its first instruction; -1: none the form folds
  uint8_t base = RB_Stack;
  int32_t v = 0;
  double k = 0;
  uint32_t pushed = 0;  // the stack type the push leaves
};
Operand OperandBefore(const RegBuild& b, int32_t end) {
  Operand o;
  if (end >= 2 && (b.Op(end - 2) == OPX_PushRealCell || b.Op(end - 2) == OPX_PushIntCell)) {
    // push.d / push.i and its conv to a cell (the pre-decoder paired them): a real constant.
    const int32_t j = end - 2;
    const uint32_t w = b.Word(j);
    o.first = j;
    o.base = RB_Real;
    o.k = b.Op(j) == OPX_PushRealCell ? LoadAs<double>(b.Operand(j)) : double(Fuse_Int(w, b.Operand(j)));
    o.pushed = VMT_Variable;
    return o;
  }
  if (end < 1) return o;
  const int32_t j = end - 1;
  const uint32_t w = b.Word(j);
  switch (SourceAt(b, j)) {
    case FS_Local:
      o.base = RB_Local;
      o.v = CellOfSlot(b.pd, int32_t(LoadWord(b.Operand(j)) & kVarRefSlotMask));
      o.pushed = VMT_Variable;
      break;
    case FS_Arg:
      o.base = RB_Arg;
      o.v = int32_t(LoadWord(b.Operand(j)) & kVarRefSlotMask);
      o.pushed = VMT_Variable;
      break;
    case FS_Int:
      o.base = RB_Int;
      o.v = Fuse_Int(w, b.Operand(j));
      o.pushed = VMT_Int;
      break;
    case FS_Long:
      o.base = RB_Long;
      o.v = int32_t(LoadAs<int64_t>(b.Operand(j)));  // it fits (Fuse_SourceOf checked)
      o.pushed = VMT_Long;
      break;
    default:
      return o;
  }
  o.k = double(o.v);
  o.first = j;
  return o;
}

// A step that ends in the bt or bf at j: where it goes either way.
void EndInBranch(const RegBuild& b, int32_t j, RegStep* f) {
  f->branchIfTrue = Instr_Handler(b.Word(j)) == VMH_Bt;
  f->lastOffset = b.Offset(j);
  f->nextIndex = j + 1;
  f->targetPc = b.TargetPc(j);
  f->targetIndex = b.TargetIndex(j);
}

// The operator or comparison at i with its operands folded where the pushes before it allow and
// its store or branch after it; false when the step would cover nothing more than i.
bool BuildStep(const RegBuild& b, int32_t i, RegStep* f, int32_t* head) {
  const uint32_t w = b.Word(i);
  const uint32_t h = Instr_Handler(w);
  const bool bin = IsBinaryHandler(h);
  const bool cmp = h == VMH_Set && i + 1 < b.count && (Instr_Handler(b.Word(i + 1)) == VMH_Bt ||
                                                       Instr_Handler(b.Word(i + 1)) == VMH_Bf);
  if (!bin && !cmp) return false;
  const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w);
  if (t2 != VMT_Variable) return false;
  *f = RegStep{};
  f->kind = uint8_t(bin ? h : (w >> 8) & 0xF);
  if (cmp && (f->kind < 1 || f->kind > 6)) return false;
  f->opWord = w;
  f->store = -1;
  // b (the top) then a (below it): a push right before is folded, else the value is a stack cell.
  const Operand B = OperandBefore(b, i);
  Operand A;
  *head = i;
  int32_t stackCells = 0;
  if (B.first >= 0 && B.pushed == t1) {
    *head = B.first;
    A = OperandBefore(b, B.first);
    if (A.first >= 0 && A.pushed == VMT_Variable) *head = A.first;
    else A = Operand{};
  } else if (t1 == VMT_Variable) {
    stackCells = 1;
  } else {
    return false;
  }
  const Operand Bv = stackCells ? Operand{} : B;
  // Stack cells: b on top (offset 0) when it was not pushed here, a below it.
  f->baseB = Bv.first >= 0 ? Bv.base : uint8_t(RB_Stack);
  f->b = Bv.first >= 0 ? Bv.v : 0;
  f->kb = Bv.k;
  if (A.first >= 0) {
    f->baseA = A.base;
    f->a = A.v;
    f->ka = A.k;
  } else {
    f->baseA = RB_Stack;
    f->a = 16 * stackCells;
    ++stackCells;
  }
  f->pop = uint16_t(16 * stackCells);
  // (A local not laid out has kNoLocalCell, past every frame's count: the general path takes it.)
  if (f->baseA == RB_Local) f->needLocals = f->a + 1;
  if (f->baseB == RB_Local) f->needLocals = std::max(f->needLocals, f->b + 1);
  if (cmp) {
    f->op = OPX_RegCmpBr;
    EndInBranch(b, i + 1, f);
    return true;
  }
  f->op = OPX_RegBin;
  f->lastOffset = b.Offset(i);
  f->nextIndex = i + 1;
  if (i + 1 < b.count && b.Op(i + 1) == OPX_FastLocalStore && IsWholeStore(LoadWord(b.Operand(i + 1)))) {
    f->store = CellOfSlot(b.pd, int32_t(LoadWord(b.Operand(i + 1)) & kVarRefSlotMask));
    f->needLocals = std::max(f->needLocals, f->store + 1);
    f->pushOffset = b.Offset(i);
    f->pushIndex = i + 1;
    f->lastOffset = b.Offset(i + 1);
    f->nextIndex = i + 2;
  }
  // An operator over two stack cells with nothing after it is its own instruction.
  return *head != i || f->store >= 0;
}

// push.v X[] or pop.v.v X[] of a local's, an argument's or self's variable (the instance in the
// word, an index popped, no reference): the array operand of an element step.
bool ElementAccess(const RegBuild& b, int32_t i, bool* write, Operand* arr) {
  const uint32_t w = b.Word(i);
  if (!Instr_HasOperand(w) || Instr_Type1(w) != VMT_Variable || int64_t(b.Offset(i)) + 8 > b.length) return false;
  if (Instr_Opcode(w) == OP_push) *write = false;
  else if (Instr_Opcode(w) == OP_pop && Instr_TypeByte(w) == 0x55) *write = true;
  else return false;
  const uint32_t r = LoadWord(b.Operand(i));
  if (!FastVar_LocalElementRef(r)) return false;
  const int32_t slot = int32_t(r & kVarRefSlotMask);
  switch (Instr_Imm16(w)) {
    case VMI_Local: arr->base = RB_Local; arr->v = CellOfSlot(b.pd, slot); break;
    case VMI_Argument: arr->base = RB_Arg; arr->v = slot; break;
    case VMI_Self: arr->base = RB_Self; arr->v = slot; break;
    default: return false;
  }
  arr->first = i;
  return true;
}

bool IsConvCellToInt(uint32_t w) { return Instr_Opcode(w) == OP_conv && Instr_TypeByte(w) == 0x25; }

// An element read or write at i (ElementAccess) with its index folded: a local or an argument
// and its conv.v.i, an integer constant, or the stack's top cell and its conv.v.i; a write's value
// likewise a push right before (a local, an argument, a real constant) or the stack cell below
// the index; a read's result pushed, stored into a whole local, or its truth (conv.v.b) branched
// on. False: no element step at i.
bool BuildElementStep(const RegBuild& b, int32_t i, RegStep* f, int32_t* head) {
  bool write;
  Operand arr;
  if (!ElementAccess(b, i, &write, &arr)) return false;
  *f = RegStep{};
  f->opWord = b.Word(i);
  f->store = -1;
  f->baseA = arr.base;
  f->a = arr.v;
  int32_t stackBytes = 0;
  if (i >= 1 && IsConvCellToInt(b.Word(i - 1))) {
    const Operand I = OperandBefore(b, i - 1);
    if (I.first >= 0 && (I.base == RB_Local || I.base == RB_Arg)) {
      f->baseB = I.base;
      f->b = I.v;
      *head = I.first;
    } else {
      f->baseB = RB_Stack;
      stackBytes = 16;
      *head = i - 1;
    }
  } else {
    const Operand I = OperandBefore(b, i);
    if (I.first < 0 || I.base != RB_Int) return false;
    f->baseB = RB_Int;
    f->b = I.v;
    *head = I.first;
  }
  if (write) {
    const Operand V = stackBytes ? Operand{} : OperandBefore(b, *head);
    if (V.first >= 0 && V.pushed == VMT_Variable && V.base != RB_Long) {
      f->kind = V.base;
      f->store = V.v;
      f->ka = V.k;
      *head = V.first;
    } else {
      f->kind = RB_Stack;
      f->store = stackBytes;
      stackBytes += 16;
    }
    if (f->kind == RB_Local) f->needLocals = f->store + 1;
    f->op = OPX_RegElemSet;
    f->lastOffset = b.Offset(i);
    f->nextIndex = i + 1;
  } else {
    f->op = OPX_RegElemGet;
    f->kind = RE_Push;
    f->lastOffset = b.Offset(i);
    f->nextIndex = i + 1;
    if (i + 1 < b.count && b.Op(i + 1) == OPX_FastLocalStore && IsWholeStore(LoadWord(b.Operand(i + 1)))) {
      f->kind = RE_Local;
      f->store = CellOfSlot(b.pd, int32_t(LoadWord(b.Operand(i + 1)) & kVarRefSlotMask));
      f->needLocals = f->store + 1;
      f->lastOffset = b.Offset(i + 1);
      f->nextIndex = i + 2;
    } else if (i + 2 < b.count && Instr_Opcode(b.Word(i + 1)) == OP_conv && Instr_TypeByte(b.Word(i + 1)) == 0x45 &&
               (Instr_Handler(b.Word(i + 2)) == VMH_Bt || Instr_Handler(b.Word(i + 2)) == VMH_Bf)) {
      f->kind = RE_Branch;
      EndInBranch(b, i + 2, f);
    }
  }
  f->pop = uint16_t(stackBytes);
  // (A local not laid out has kNoLocalCell, past every frame's count: the general road takes it.)
  if (f->baseA == RB_Local) f->needLocals = std::max(f->needLocals, f->a + 1);
  if (f->baseB == RB_Local) f->needLocals = std::max(f->needLocals, f->b + 1);
  return true;
}

// dup.v 0; push.v stacktop.name; callv.v n: a method called by name on the value on top, the
// compiler's shape of every call "o.name(...)".
bool IsMethodByName(const RegBuild& b, int32_t i) {
  if (i + 2 >= b.count || b.Word(i) != Instr_Make(OP_dup, VMT_Variable, 0, 0)) return false;
  const uint32_t w2 = b.Word(i + 1);
  const uint32_t plain = kVarRefNoIndex | kVarRefInstInWord;
  if (Instr_Handler(w2) != VMH_Push || Instr_Type1(w2) != VMT_Variable || !Instr_HasOperand(w2) ||
      Instr_Imm16(w2) != VMI_StackTop ||
      (LoadWord(b.Operand(i + 1)) & (plain | kVarRefMakeRef | kVarRefInstRelative)) != plain)
    return false;
  const uint32_t w3 = b.Word(i + 2);
  return Instr_Handler(w3) == VMH_Call && Instr_Type1(w3) == VMT_Variable;
}

// Op ids in the verified code, over every code buffer this process verified (counted at a code's
// first verification); RUNNER_VM_STATS prints them at exit.
std::atomic<uint64_t> g_OpSites[OPX_Count];

// RUNNER_VM_STATS=1: to stderr; another value names a file the counts are added to (a game run
// under a test harness, whose stderr the harness keeps).
const char* g_StatsTo = nullptr;
void PrintStats() {
  if (std::strcmp(g_StatsTo, "1") == 0) {
    std::fputs(RegForm_StatsText().c_str(), stderr);
  } else if (FILE* f = std::fopen(g_StatsTo, "a")) {
    std::fputs(RegForm_StatsText().c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

const char* VM_OpName(uint32_t op) {
#define RUNNER_VM_OP_NAME(name, label) #name,
  static const char* const kNames[OPX_Count] = {RUNNER_VM_OPS(RUNNER_VM_OP_NAME, RUNNER_VM_OP_NAME)};
#undef RUNNER_VM_OP_NAME
  return op < OPX_Count ? kNames[op] : "?";
}

void RegForm_Build(RegBuild& b) {
  static const bool printAtExit = [] {
    g_StatsTo = std::getenv("RUNNER_VM_STATS");
    if (g_StatsTo && *g_StatsTo && std::strcmp(g_StatsTo, "0") != 0) std::atexit(PrintStats);
    return true;
  }();
  (void)printAtExit;
  Predecoded* pd = b.pd;
  pd->formOps.assign(size_t(b.count), 0);
  for (int32_t i = 0; i < b.count; ++i) {
    // A push of a whole local or argument that no step takes: a move onto the stack.
    const uint32_t w = b.Word(i);
    if (b.Op(i) == OPX_PushVariable && Instr_Opcode(w) == OP_push) {
      const FuseSource s = SourceAt(b, i);
      if (s == FS_Local || s == FS_Arg) pd->formOps[size_t(i)] = s == FS_Local ? OPX_RegPushLocal : OPX_RegPushArg;
    }
    // "self" as a value (every self.name(...) of a method starts with it): a move of self.
    if (b.Op(i) == OPX_FastBuiltinCall && (w & 0xFFFF) == 0) {
      const BuiltinFunction* e = Builtin_Get(LoadAs<int32_t>(b.Operand(i)));
      if (e && e->name && std::strcmp(e->name, "@@This@@") == 0) pd->formOps[size_t(i)] = OPX_RegPushSelf;
    }
  }
  for (int32_t i = 0; i < b.count; ++i) {
    if (IsMethodByName(b, i)) {
      pd->formOps[size_t(i)] = OPX_MethodByName;
      continue;
    }
    RegStep f;
    int32_t head;
    if (!BuildStep(b, i, &f, &head) && !BuildElementStep(b, i, &f, &head)) continue;
    if (pd->regAt.empty()) pd->regAt.assign(size_t(b.count), -1);
    if (pd->regAt[size_t(head)] >= 0) continue;  // (a head starts one step)
    f.baseOp = pd->formOps[size_t(head)] ? pd->formOps[size_t(head)] : pd->handlers[size_t(head)];
    pd->regAt[size_t(head)] = int32_t(pd->regs.size());
    pd->regs.push_back(f);
    pd->formOps[size_t(head)] = f.op;
  }
}

void RegForm_Give(const Predecoded* pd, std::vector<uint8_t>* handlers) {
  for (size_t i = 0; i < pd->formOps.size(); ++i)
    if (pd->formOps[i] && pd->reached[i]) (*handlers)[i] = pd->formOps[i];
}

void RegForm_CountOps(const uint8_t* handlers, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ++g_OpSites[handlers[i]];
}

std::string RegForm_StatsText() {
  std::string out = "vm steps of the verified code (sites):\n";
  char line[96];
  for (uint32_t op = 0; op < OPX_Count; ++op) {
    if (!g_OpSites[op]) continue;
    std::snprintf(line, sizeof line, "  %-22s %10llu\n", VM_OpName(op), (unsigned long long)g_OpSites[op].load());
    out += line;
  }
  return out;
}

}  // namespace vm
