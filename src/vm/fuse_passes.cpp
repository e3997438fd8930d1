// The fusion passes: each finds one shape of instructions and gives it a fused step (a record and
// an op id), in the order of the table below, which is the order a step may build on the steps
// before it. A pass counts the sites it fused; RUNNER_VM_STATS=1 prints the counts at exit.
// Verification runs after every pass and settles the steps that depend on the stack's shape.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/predecode_internal.h"

namespace vm {
namespace {

// A whole local or an argument: the operand of a fused step.
bool IsVarSource(FuseSource s) { return s == FS_Local || s == FS_Arg; }
// A pop.v.v into a whole local (no index, no reference).
bool IsWholeStore(uint32_t r) { return (r & kVarRefNoIndex) && (r & kVarRefInstInWord) && !(r & kVarRefMakeRef); }
int32_t SlotOf(const FuseBuild& b, int32_t i) { return int32_t(LoadWord(b.Operand(i)) & kVarRefSlotMask); }

// push.v local / push.v argumentN: the push reads the cell straight.
int32_t PushVar(FuseBuild& b) {
  int32_t hits = 0;
  for (int32_t i = 0; i < b.count; ++i) {
    const uint32_t w = b.Word(i);
    const FuseSource s = Fuse_SourceOf(w, b.Operand(i));
    if (!IsVarSource(s) || Instr_Opcode(w) != OP_push) continue;
    b.SetOp(i, s == FS_Local ? OPX_PushLocalV : OPX_PushArg);
    ++hits;
  }
  return hits;
}

// a; b; OP [; pop.v.v local s]  and  a; b; set; bt/bf  with a a whole local or an argument and b
// one too or a number constant: "s = a + b", "if (a < b)".
int32_t BinOrCompare(FuseBuild& b) {
  int32_t hits = 0;
  for (int32_t i = 0; i + 2 < b.count; ++i) {
    const FuseSource s1 = Fuse_SourceOf(b.Word(i), b.Operand(i));
    if (!IsVarSource(s1)) continue;
    const FuseSource s2 = Fuse_SourceOf(b.Word(i + 1), b.Operand(i + 1));
    if (s2 == FS_None) continue;
    const uint32_t w3 = b.Word(i + 2);
    if (Instr_TypeByte(w3) != (s2 == FS_Int ? 0x52u : s2 == FS_Long ? 0x53u : 0x55u)) continue;
    const uint32_t h3 = Instr_Handler(w3);
    FuseInfo f{};
    f.srcA = uint8_t(s1);
    f.srcB = uint8_t(s2);
    f.a = SlotOf(b, i);
    // A long constant fits 32 bits (Fuse_SourceOf checked): its value, not its low word masked.
    f.b = s2 == FS_Int    ? Fuse_Int(b.Word(i + 1), b.Operand(i + 1))
          : s2 == FS_Long ? int32_t(LoadAs<int64_t>(b.Operand(i + 1)))
                          : SlotOf(b, i + 1);
    f.lastOffset = b.Offset(i + 2);
    f.storeSlot = -1;
    uint8_t fused = 0;
    if (IsBinaryHandler(h3)) {
      fused = OPX_FuseBin;
      f.kind = uint8_t(h3);
      f.opWord = w3;
      f.nextPc = b.After(i + 2), f.nextIndex = i + 3;
      if (i + 3 < b.count && b.Op(i + 3) == OPX_FastLocalStore && IsWholeStore(LoadWord(b.Operand(i + 3)))) {
        fused = OPX_FuseBinStore;
        f.storeSlot = SlotOf(b, i + 3);
        f.storeOffset = b.Offset(i + 3);
        f.storeNextPc = b.After(i + 3), f.storeNextIndex = i + 4;
      }
    } else if (h3 == VMH_Set && i + 3 < b.count) {
      const uint32_t h4 = Instr_Handler(b.Word(i + 3));
      if (h4 == VMH_Bt || h4 == VMH_Bf) {
        fused = OPX_FuseCmpBr;
        f.kind = uint8_t((w3 >> 8) & 0xF);
        f.branchIfTrue = h4 == VMH_Bt;
        f.lastOffset = b.Offset(i + 3);
        f.nextPc = b.After(i + 3), f.nextIndex = i + 4;
        f.targetPc = b.TargetPc(i + 3);
        f.targetIndex = b.TargetIndex(i + 3);
      }
    }
    if (!fused) continue;
    b.Add(i, f, fused);
    ++hits;
  }
  return hits;
}

// dup.v 0; push.v stacktop.name; callv.v n: a method called by name on the value on top, the
// compiler's shape of every call "o.name(...)".
int32_t MethodCall(FuseBuild& b) {
  int32_t hits = 0;
  for (int32_t i = 0; i + 2 < b.count; ++i) {
    if (b.Word(i) != Instr_Make(OP_dup, VMT_Variable, 0, 0)) continue;
    const uint32_t w2 = b.Word(i + 1);
    const uint32_t plain = kVarRefNoIndex | kVarRefInstInWord;
    if (Instr_Handler(w2) != VMH_Push || Instr_Type1(w2) != VMT_Variable || !Instr_HasOperand(w2) ||
        Instr_Imm16(w2) != VMI_StackTop ||
        (LoadWord(b.Operand(i + 1)) & (plain | kVarRefMakeRef | kVarRefInstRelative)) != plain)
      continue;
    const uint32_t w3 = b.Word(i + 2);
    if (Instr_Handler(w3) != VMH_Call || Instr_Type1(w3) != VMT_Variable) continue;
    b.SetOp(i, OPX_FuseMethodCall);
    ++hits;
  }
  return hits;
}

// The locals form of an operator or compare step's record (FuseInfo::localsForm): every operand
// a whole local or an integer constant.
bool SetLocalsForm(FuseInfo& f, uint8_t op, const Predecoded* pd) {
  const bool cmp = op == OPX_FuseCmpBr;
  if (!cmp && op != OPX_FuseBin && op != OPX_FuseBinStore) return false;
  auto isConst = [](uint8_t s) { return s == FS_Int || s == FS_Long; };
  int32_t need = 0;
  bool ok = true;
  auto index = [&](int32_t slot) {
    const int32_t idx = Predecode_LocalCell(pd, slot);
    if (idx < 0) ok = false;
    need = std::max(need, idx + 1);
    return idx;
  };
  if (f.srcA != FS_Local) return false;
  f.ia = index(f.a);
  f.constB = isConst(f.srcB);
  f.longB = f.srcB == FS_Long;
  if (f.constB) f.ib = f.ia;
  else if (f.srcB == FS_Local) f.ib = index(f.b);
  else return false;
  f.is = f.ia;
  if (!cmp && f.storeSlot >= 0) {
    f.is = index(f.storeSlot);
    f.storeIsA = f.storeSlot == f.a;
  }
  f.needLocals = need;
  f.localsForm = ok;
  return ok;
}
int32_t LocalsForm(FuseBuild& b) {
  int32_t hits = 0;
  for (int32_t i = 0; i < b.count && !b.pd->fuse.empty(); ++i) {
    if (!b.HasRecord(i)) continue;
    FuseInfo& f = b.Record(i);
    if (SetLocalsForm(f, b.Op(i), b.pd)) {
      ++hits;
    } else {
      // The loop's inline path then takes it for no frame's locals.
      f.localsForm = 0;
      f.needLocals = INT32_MAX;
    }
  }
  return hits;
}

// The fused steps' locals by cell number (kNoLocalCell: not laid out), once every pass has
// matched their slots.
void FusedLocalsToCells(Predecoded* pd) {
  auto cell = [&](int32_t& v) {
    const int32_t c = Predecode_LocalCell(pd, v);
    v = c >= 0 ? c : kNoLocalCell;
  };
  std::vector<bool> done(pd->fuse.size());
  for (size_t i = 0; i < pd->fuseAt.size(); ++i) {
    const int32_t r = pd->fuseAt[i];
    if (r < 0 || done[size_t(r)]) continue;
    done[size_t(r)] = true;
    FuseInfo& f = pd->fuse[size_t(r)];
    if (f.srcA == FS_Local) cell(f.a);
    if (f.srcB == FS_Local) cell(f.b);
    if (f.storeSlot >= 0) cell(f.storeSlot);
  }
}

struct FusePass {
  const char* name;
  int32_t (*run)(FuseBuild&);
  const char* steps;  // the op ids it gives instructions (the op list is made from these)
};
// In order: a pass may build on the records of the passes above it. A row's steps are the op
// list's fused steps (fused_steps.cmake reads the rows at build time): a new fused step is its
// pass here and its handler in the loop (vm_loop.cpp, Op_ and its name).
constexpr FusePass kPasses[] = {
    {"push-var", PushVar, "PushLocalV PushArg"},
    {"bin-or-compare", BinOrCompare, "FuseBin FuseBinStore FuseCmpBr"},
    {"locals-form", LocalsForm, ""},
    {"method-call", MethodCall, "FuseMethodCall"},
};
constexpr size_t kPassCount = sizeof(kPasses) / sizeof(kPasses[0]);

// Statistics for the whole process, printed at exit when asked.
// Sites fused per pass, and op ids in the finished arrays (the steps that stay after the passes
// that rewrite them), over every code buffer this process pre-decoded.
std::atomic<uint64_t> g_PassHits[kPassCount];
std::atomic<uint64_t> g_OpSites[OPX_Count];  // counted at a code's first verification

// RUNNER_VM_STATS=1: to stderr; another value names a file the counts are added to (a game run
// under a test harness, whose stderr the harness keeps).
const char* g_StatsTo = nullptr;
void PrintStats() {
  if (std::strcmp(g_StatsTo, "1") == 0) {
    std::fputs(Fuse_StatsText().c_str(), stderr);
  } else if (FILE* f = std::fopen(g_StatsTo, "a")) {
    std::fputs(Fuse_StatsText().c_str(), f);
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

void Fuse_RunPasses(FuseBuild& b) {
  static const bool printAtExit = [] {
    g_StatsTo = std::getenv("RUNNER_VM_STATS");
    if (g_StatsTo && *g_StatsTo && std::strcmp(g_StatsTo, "0") != 0) std::atexit(PrintStats);
    return true;
  }();
  (void)printAtExit;
  for (size_t p = 0; p < kPassCount; ++p) g_PassHits[p] += uint64_t(kPasses[p].run(b));
  FusedLocalsToCells(b.pd);
}

void Fuse_CountOps(const uint8_t* handlers, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ++g_OpSites[handlers[i]];
}

std::string Fuse_StatsText() {
  std::string out = "vm fusion passes (sites fused):\n";
  char line[96];
  for (size_t p = 0; p < kPassCount; ++p) {
    std::snprintf(line, sizeof line, "  %-22s %10llu\n", kPasses[p].name, (unsigned long long)g_PassHits[p].load());
    out += line;
  }
  out += "vm op ids after fusion (instructions):\n";
  for (uint32_t op = 0; op < OPX_Count; ++op) {
    if (!g_OpSites[op]) continue;
    std::snprintf(line, sizeof line, "  %-22s %10llu\n", VM_OpName(op), (unsigned long long)g_OpSites[op].load());
    out += line;
  }
  return out;
}

}  // namespace vm
