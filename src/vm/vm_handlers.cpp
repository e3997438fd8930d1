// Instruction handlers the loops call out to: variables, stack shuffles, conversions, arithmetic,
// comparisons, calls, returns and with-environments.
#include <strings.h>

#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "profile/profiler.h"
#include "vm/constructor_permit.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/convert_internal.h"
#include "vm/errors.h"
#include "vm/fast_vars_internal.h"
#include "vm/hooks.h"
#include "vm/vm.h"
#include "vm/variables_internal.h"
#include "vm/run_strings_internal.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

// The mask keeps the table index in 0..15 whatever the type value is.
inline uint32_t StackSize(uint32_t t) { return g_VMStackSize[t & 15]; }

// The bitwise copy overwrites dst without releasing it, so dst must hold nothing. It also shares
// src's reference until RValue_Copy gives dst its own; kinds that are not managed skip that call.
inline void CopyOut(RValue* dst, const RValue* src) {
  *dst = *src;
  dst->flags &= ~kValueOwned;
  if (Kind_IsManaged(RValue_GetKind(src))) RValue_Copy(dst, src);
}

// Moves v's bits into a new cell 16 bytes down and takes no reference: whatever v held now belongs
// to the stack, and the caller must not free v as well.
inline uint8_t* PushCell(uint8_t* sp, const RValue& v) {
  sp -= 16;
  *CellAt(sp) = v;
  return sp;
}

// Releases `n` argument cells at sp and drops them.
inline uint8_t* DropArgs(uint8_t* sp, int32_t n) {
  // The cells are released but keep their old bits, so nothing may read them as live values once
  // sp has moved past them.
  for (int32_t i = 0; i < n; ++i) RValue_Free(CellAt(sp + 16 * i));
  return sp + 16 * n;
}

// The pointer is kept, not the strings, so the table must outlive each push that reads it.
const char* const* g_DebugStrings = nullptr;
// Set with the debug strings by every load.
int32_t g_DebugStringCount = 0;

}  // namespace

// A null table forces the count to 0, so the range check in VM_Push refuses every index.
void VM_SetDebugStrings(const char* const* strings, int32_t count) {
  g_DebugStrings = strings;
  g_DebugStringCount = strings != nullptr ? count : 0;
}

// ------------------------------------------------------------------------------------------------
// Pushes (variable reads live in vm_variables.cpp).

uint8_t* VM_Push(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  // The first type field decides how many bytes are pushed: 8, 4 or a 16-byte cell. The stack
  // grows down, so each case lowers sp before it stores.
  switch (Instr_Type1(w)) {
    case VMT_Double:
    case VMT_Long:
      sp -= 8;
      std::memcpy(sp, operand, 8);
      return sp;
    case VMT_Float:
    case VMT_Int:
    case VMT_Bool:
      sp -= 4;
      std::memcpy(sp, operand, 4);
      return sp;
    case VMT_Error:
      // The value sits in the instruction word itself, so operand is not read here.
      sp -= 4;
      StoreAs<int32_t>(sp, Instr_Imm16(w));
      return sp;
    case VMT_String: {
      const int32_t idx = LoadAs<int32_t>(operand);
      const VMHooks& h = VM_Hooks();
      RefString* s = nullptr;
      // If VMError comes back after a bad index, a null string is still pushed, which keeps the
      // stack at the depth the following instructions expect.
      if (idx >= 0 && idx < h.stringCount && h.strings) s = RunStrings_Constant(idx, h.strings[idx]);
      else VMError(ctx, "Push :: string index %d out of range %d", idx, h.stringCount);
      sp -= 8;
      StoreAs<RefString*>(sp, s);
      return sp;
    }
    case VMT_DebugString: {
      const int32_t idx = LoadAs<int32_t>(operand);
      RefString* s = nullptr;
      // Unlike the constants above, each push of a debug string makes a new RefString from the
      // text.
      if (idx >= 0 && idx < g_DebugStringCount && g_DebugStrings) s = RefString_New(g_DebugStrings[idx]);
      else VMError(ctx, "Push :: string index %d out of range %d", idx, g_DebugStringCount);
      sp -= 8;
      StoreAs<RefString*>(sp, s);
      return sp;
    }
    case VMT_Variable:
      return VM_VarRead(w, sp, operand, ctx);
    default:
      return sp;
  }
}

uint8_t* DoPushLocal(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const int32_t slot = int32_t(LoadAs<uint32_t>(operand) & kVarRefSlotMask);
  RValue result{};
  // Starting from unset lets one test below catch both a slot that has no cell and a cell that was
  // not written yet.
  result.kind = VALUE_UNSET;
  if (const RValue* cell = Locals_Find(ctx->locals, slot)) CopyOut(&result, cell);
  if (result.kind == VALUE_UNSET) {
    VMError(ctx, "local variable %s(%d) not set before reading it.", VM_VariableName(slot), slot);
    // Reached when VMError returns: the read then answers undefined, so one cell is pushed in
    // either case.
    RValue_SetUndefined(&result);
  }
  return PushCell(sp, result);
}

// Stores (pop and the fast local store's slow path) live in vm_variables.cpp.

// ------------------------------------------------------------------------------------------------
// Stack shuffles.

uint8_t* DoDup(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  // Bit 15 of the instruction picks between two operations: clear, the top values are duplicated;
  // set, two neighbouring groups of values change places.
  const uint32_t tb = Instr_TypeByte(w);
  if (tb > VMT_String) return sp;
  const uint32_t size = StackSize(tb);
  if (!(w & 0x8000)) {
    // The count is stored less one: an immediate of 0 duplicates one value, 1 duplicates two,
    // which for 16-byte cells is 32 bytes.
    const uint32_t n = (w & 0x7FFF) + 1;
    const uint32_t bytes = n * size;
    sp -= bytes;
    std::memcpy(sp, sp + bytes, bytes);
    if (tb == VMT_Variable) {
      for (uint32_t i = 0; i < n; ++i) {
        // After the memcpy both cells name the same reference. Copying the cell onto itself gives
        // the duplicate a reference of its own, so that popping both does not release one
        // reference twice.
        RValue* c = CellAt(sp + 16 * i);
        c->flags &= ~kValueOwned;
        if (Kind_IsManaged(RValue_GetKind(c))) RValue_Copy(c, c);
      }
    } else if (tb == VMT_String) {
      for (uint32_t i = 0; i < n; ++i) {
        // The copied pointer has no reference behind it, so it is replaced by a new string made
        // from the same text; null stays null.
        RefString* s = LoadAs<RefString*>(sp + 8 * i);
        StoreAs<RefString*>(sp + 8 * i, s ? RefString_New(s->text) : nullptr);
      }
    }
    return sp;
  }
  // Bits 0-10 give m, the values on top, and bits 11-14 give k, the values just below them.
  const uint32_t m = w & 0x7FF, k = (w >> 11) & 0xF;
  if (tb != VMT_Int && tb != VMT_Variable) {
    RuntimeError("Argument type %d currently unhandled by DoDup swap mode", int(tb));
    return sp;
  }
  if (m == 0 || k == 0) return sp;
  // With m = 1 and k = 2, a stack of A B C (top first) becomes B C A. The top group is set aside
  // first because the memmove overwrites it. Values only change places, so no reference counts are
  // touched.
  std::vector<uint8_t> top(sp, sp + m * size);
  std::memmove(sp, sp + m * size, k * size);
  std::memcpy(sp + k * size, top.data(), m * size);
  return sp;
}

uint8_t* DoPopNull(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  // The break opcode is dispatched here too and must be split off first, since its type bits do
  // not describe a value to pop.
  if (Instr_Opcode(w) == OP_brk) return DoBreak(w, sp, operand, ctx);
  switch (Instr_Type1(w)) {
    case VMT_Double:
    case VMT_Long:
      return sp + 8;
    case VMT_Float:
    case VMT_Int:
    case VMT_Bool:
      return sp + 4;
    case VMT_Variable: {
      RValue* c = CellAt(sp);
      // If the error returns, the cell is still cleared and dropped, so the stack depth stays
      // right.
      if (c->kind == VALUE_UNSET || RValue_GetKind(c) == VALUE_UNSET) {
        RuntimeError("DoPopNull : Could not find variable");
      }
      RValue_Clear(c);
      return sp + 16;
    }
    case VMT_String:
      RefString_Release(LoadAs<RefString*>(sp));
      return sp + 8;
    default:
      return sp;
  }
}

// Conversions, comparisons and operators live in compare.cpp and operators.cpp.

// ------------------------------------------------------------------------------------------------
// Calls and returns.

namespace {

// Restores the previous built-in on normal return and on a throw alike, which makes nested
// built-in calls unwind in order.
struct CurrentBuiltinGuard {
  const BuiltinFunction* prev;
  explicit CurrentBuiltinGuard(const BuiltinFunction* e) : prev(Builtin_Current()) { Builtin_SetCurrent(e); }
  ~CurrentBuiltinGuard() { Builtin_SetCurrent(prev); }
};

// A call that cannot be made: its arguments released and undefined pushed as its result, before
// the caller raises its error (which does not come back when a handler takes it).
uint8_t* RefuseCall(uint8_t* sp, int32_t n) {
  // For n = 2 the stack ends 16 bytes higher than it began: 32 bytes of arguments go and one
  // 16-byte cell comes, the same shape a completed call leaves.
  RValue u;
  RValue_SetUndefined(&u);
  return PushCell(DropArgs(sp, n), u);
}

// A native call that raised ends as if it returned undefined, so a try block of this frame knows
// what the frame holds when it unwinds: its arguments dropped, the undefined answer pushed.
[[gnu::cold]] void EndRaisingCall(VMExecContext* ctx, RValue& result, uint8_t* args, int32_t n, uint8_t* sp) {
  // The native function may have run other contexts before it raised, so this one is made current
  // again.
  g_VM.current = ctx;
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  // args can lie 4 bytes below sp when the cells were moved for alignment. The release therefore
  // goes through args, while the new stack top is counted from sp.
  DropArgs(args, n);
  ctx->resumeSp = PushCell(sp + 16 * n, result);
  ctx->resumeShape = kResumeAfter;
}

// Inlined into the call step's handler: script_execute and friends pay for it on every call.
__attribute__((always_inline)) inline uint8_t* CallBuiltin(int32_t id, int32_t n, uint8_t* sp,
                                                           VMExecContext* ctx) {
  const BuiltinFunction* e = Builtin_Get(id);
  RValue result;
  RValue_SetUndefined(&result);
  if (!e || !e->function) {
    // The arguments are released before VMError because the error may not return here.
    sp = RefuseCall(sp, n);
    VMError(ctx, "DoCall :: Execution Engine - no built-in function %d", id);
    return sp;
  } else {
    // Built-ins get 8-byte aligned cells: the free stack below takes them 4 bytes down if need be.
    uint8_t* args = sp;
    if (reinterpret_cast<uintptr_t>(sp) & 7) {
      // Moved down cell by cell in rising order: each store ends below the next cell read.
      args = sp - 4;
      for (int32_t i = 0; i < n; ++i) std::memcpy(args + 16 * i, sp + 16 * i, 16);
    }
    // A built-in can run scripts that make further built-in calls, and each of those overwrites
    // the two call-site fields. They are saved here and put back on both ways out.
    VMExecContext* const prevSiteCtx = g_VM.callSiteCtx;
    uint8_t* const prevSiteEnd = g_VM.callSiteEnd;
    g_VM.callSiteCtx = ctx;
    g_VM.callSiteEnd = sp + 16 * n;
    try {
      // Declared inside the try block, so the previous built-in is current again before the catch
      // body runs.
      CurrentBuiltinGuard guard(e);
      if (Profiler_Active()) Profiler_Begin(kProfileKindBuiltin, uint32_t(id));
      e->function(result, ctx->self, ctx->other, n, CellAt(args));
      if (Profiler_Active()) Profiler_End();
    } catch (...) {
      // The profiler entry is closed and the call site restored before the rethrow; otherwise an
      // outer handler would go on with this call's state.
      if (Profiler_Active()) Profiler_End();
      g_VM.callSiteCtx = prevSiteCtx;
      g_VM.callSiteEnd = prevSiteEnd;
      EndRaisingCall(ctx, result, args, n, sp);
      throw;
    }
    g_VM.callSiteCtx = prevSiteCtx;
    g_VM.callSiteEnd = prevSiteEnd;
    g_VM.current = ctx;
    // The release must come before the answer is stored: the answer's cell overlaps the last
    // argument's.
    DropArgs(args, n);
    // The built-in wrote its answer field by field.
    uint8_t* const top = sp + 16 * n - 16;
    // With three arguments the answer lands at sp + 32, with none at sp - 16.
    StoreCellFields(CellAt(top), result);
    return top;
  }
}

uint8_t* CallScript(int32_t id, int32_t n, uint8_t* sp, VMExecContext* ctx, VMLocals* given) {
  auto* table = g_VM.scripts;
  // The unsigned conversion lets one comparison check both ends: 100003 gives index 3, while an id
  // of 5 wraps to 4294867301 and fails the size test.
  const uint32_t index = uint32_t(id - 100000);
  ScriptRecord* r = table && index < table->size() ? &(*table)[index] : nullptr;
  if (!r) {
    sp = RefuseCall(sp, n);
    VMError(ctx, "call to non-existent script\n");
    return sp;
  }
  CCode* code = r->code;
  // A script record without code is no error: the call simply answers undefined.
  if (!code || !code->bytecode) return RefuseCall(sp, n);
  if (g_VM.trace) std::printf("script call = %s\n", r->name);
  // The flag counts from either the code or the script record, and the call then needs a positive
  // constructor permission.
  if (((code->flags | r->flags) & kCodeConstructor) && VM_ConstructorPermission() <= 0) {
    sp = RefuseCall(sp, n);
    RuntimeError("calling a constructor directly - constructors should only be called using new");
    return sp;
  }
  // Code is prepared on demand. This has to precede the push, which sizes the frame from values a
  // prepared code holds, such as localsBytes.
  if (!code->entryReady && !VM_PrepareCode(code)) {
    sp = RefuseCall(sp, n);
    VMError(ctx, "Unable to run %s: %s", code->name, code->bytecode->error.c_str());
    return sp;
  }
  // On success no result is on the stack yet: the callee's DoRet or DoExit pushes it after popping
  // the frame.
  return VM_PushScriptFrame(ctx, code, n, sp, given);
}

// Reads a number out of a cell without releasing it; the caller still owns the cell. The integer
// kinds go through v32 without a range check, strings are parsed as 64-bit and narrowed, and kinds
// not listed give 0.
int32_t CellToInt32(const RValue* c) {
  switch (RValue_GetKind(c)) {
    case VALUE_REAL: case VALUE_BOOL: return TruncI32(c->val);
    case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return c->v32;
    case VALUE_STRING: {
      int64_t v;
      String_ToInt64(c->str ? c->str->text : nullptr, &v);
      return int32_t(v);
    }
    default: return 0;
  }
}

}  // namespace

// The argument count is the low 16 bits of the instruction and the function id is the operand.
uint8_t* DoCallBuiltin(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  return CallBuiltin(LoadAs<int32_t>(operand), int32_t(w & 0xFFFF), sp, ctx);
}

// The null last argument means no ready-made locals object is handed to the callee.
uint8_t* DoCallScript(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  return CallScript(LoadAs<int32_t>(operand), int32_t(w & 0xFFFF), sp, ctx, nullptr);
}

uint8_t* DoCall(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  int32_t n = int32_t(w & 0xFFFF);
  const uint32_t t1 = Instr_Type1(w);
  // The id's range picks the callee: built-ins first, then scripts from kScriptFunctionBase, then
  // extension functions from kExtensionFunctionBase.
  if (t1 == VMT_Int && Instr_HasOperand(w)) {
    int32_t id = LoadAs<int32_t>(operand);
    if (id < 0) {
      sp = RefuseCall(sp, n);
      VMError(ctx, "DoCall :: Execution Engine - no built-in function %d", id);
      return sp;
    }
    if (id < kScriptFunctionBase) return CallBuiltin(id, n, sp, ctx);
    if (id < kExtensionFunctionBase) {
      // Here the first argument names the script and is not passed on: three arguments starting
      // with 100002 become a call of script 100002 with two.
      if (id == kCallScriptByArgument) {
        id = CellToInt32(CellAt(sp));
        RValue_Free(CellAt(sp));
        sp += 16;
        --n;
      }
      return CallScript(id, n, sp, ctx, nullptr);
    }
    // Extension functions: index id - 500000 into their table.
    RValue result;
    RValue_SetUndefined(&result);
    const VMHooks& h = VM_Hooks();
    const int32_t index = id - kExtensionFunctionBase;
    uint8_t* args = sp;
    // An address that is not a multiple of 8 is moved down 4 bytes with its cells; memmove is
    // needed as the two ranges overlap.
    if (reinterpret_cast<uintptr_t>(sp) & 7) {
      args = sp - 4;
      std::memmove(args, sp, size_t(n) * 16);
    }
    // An index past the table, or no extension hook, raises nothing: the arguments are dropped and
    // undefined is the answer.
    if (index < h.extensionCount && h.extensionCall) {
      try {
        h.extensionCall(ctx->self, ctx->other, index, n, CellAt(args), &result);
      } catch (...) {
        // A script the library called back failed: as a built-in call that raises.
        EndRaisingCall(ctx, result, args, n, sp);
        throw;
      }
    }
    g_VM.current = ctx;
    DropArgs(args, n);
    return PushCell(sp + 16 * n, result);
  }
  if (t1 == VMT_Variable) return VM_CallV(sp, n, ctx);  // function cell, self cell, arguments
  VMError(ctx, "DoCall :: Execution Engine type error");
  return sp;
}

uint8_t* DoRet(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  const uint32_t tb = Instr_TypeByte(w);
  RValue v;
  RValue_SetUndefined(&v);
  if (tb == VMT_Variable) {
    // The value is moved off the stack with its reference, so releasing temporaries and popping
    // the frame below leave it intact.
    v = *CellAt(sp);
    sp += 16;
  }
  // Values the code still had on the stack under the return value are released while its buffer is
  // current; VM_PopFrame may switch to the caller's.
  if (const auto* rest = VM_ExitShape(ctx->codeBuffer, ctx->instrIndex - 1)) VM_ReleaseTemporaries(sp, *rest);
  // Depth 0 is the outermost code, with no script frame to pop, so the answer goes to the context.
  // An earlier result is released before it is overwritten.
  if (ctx->depth == 0) {
    if (tb == VMT_Variable || tb == 0x0F) {
      if (ctx->hasResult) RValue_Free(&ctx->result);
      ctx->result = v;
      ctx->hasResult = true;
    }
    // Placing the position at the end of the code leaves nothing more to run. The index map has an
    // entry per 4-byte word: a length of 40 reads entry 10.
    ctx->pc = ctx->codeLength;
    ctx->instrIndex = ctx->indexMap ? ctx->indexMap[ctx->codeLength / 4] : 0;
    return sp;
  }
  // The pop gives back the stack top past the callee's arguments, and the answer is pushed there,
  // where the caller expects its call's result.
  sp = VM_PopFrame(ctx);
  return PushCell(sp, v);
}

uint8_t* DoExit(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  if (const auto* rest = VM_ExitShape(ctx->codeBuffer, ctx->instrIndex - 1)) {
    VM_ReleaseTemporaries(sp, *rest);
    // With the temporaries released, the outermost stack is empty again down to its base frame.
    if (ctx->depth == 0) sp = reinterpret_cast<uint8_t*>(ctx->frame);
  }
  if (ctx->depth == 0) {
    ctx->pc = ctx->codeLength;
    ctx->instrIndex = ctx->indexMap ? ctx->indexMap[ctx->codeLength / 4] : 0;
    return sp;
  }
  sp = VM_PopFrame(ctx);
  // The caller expects a result cell from each call, so a script left by exit answers undefined.
  RValue u;
  RValue_SetUndefined(&u);
  return PushCell(sp, u);
}

// ------------------------------------------------------------------------------------------------
// With-environments. Frames are 8-byte words; see the layout in the stack (top first):
//   single: [second target,] 0, saved other, saved self
//   list:   -1, cursor, list, saved other, saved self

namespace {

inline uint8_t* PushWord(uint8_t* sp, uint64_t v) {
  sp -= 8;
  StoreAs<uint64_t>(sp, v);
  return sp;
}
inline uint64_t P2W(void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }
inline void* W2P(uint64_t v) { return reinterpret_cast<void*>(uintptr_t(v)); }

// Entries that skip the block push this frame too, so the instruction that ends the block finds
// something to take off. The 0 goes on last, as DoPopEnv tests the top word.
uint8_t* PushSingle(uint8_t* sp, VMExecContext* ctx) {
  sp = PushWord(sp, P2W(ctx->self));
  sp = PushWord(sp, P2W(ctx->other));
  return PushWord(sp, 0);
}

// The branch counts 4-byte words from the instruction's own offset: offset 100 with a branch of 6
// gives pc 124 and map entry 31. pc and instrIndex must change together.
void SkipBlock(uint32_t w, VMExecContext* ctx) {
  ctx->pc = ctx->instrOffset + 4 * Instr_BranchOffset(w);
  ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
}

uint8_t* EnterCode(uint32_t w, uint8_t* sp, int32_t c, VMExecContext* ctx) {
  // self stays as it is and also becomes other for the block.
  if (c == VMI_Self || c == VMI_Builtin) {
    sp = PushSingle(sp, ctx);
    ctx->other = ctx->self;
    return sp;
  }
  if (c == VMI_Other) {
    sp = PushSingle(sp, ctx);
    std::swap(ctx->self, ctx->other);
    return sp;
  }
  if (c == VMI_Global) {
    VMError(ctx, "Cannot use global in with statement");
    return PushSingle(sp, ctx);
  }
  if (c == VMI_Local) {
    VMError(ctx, "Cannot use local in with statement");
    return PushSingle(sp, ctx);
  }
  // The remaining negative codes name no target, so the block is skipped.
  if (c < 0 && c != VMI_All) {
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  std::vector<void*> targets;
  // Without a gather hook the list stays empty, which is handled like a search that found nothing.
  if (auto gather = VM_Hooks().gatherWithBlock) gather(c, ctx->self, &targets);
  const size_t k = targets.size();
  if (k == 0) {
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  void* const entrySelf = ctx->self;
  if (k <= 2) {
    sp = PushSingle(sp, ctx);
    // The second target lies above the frame's 0 word, so DoPopEnv finds it first and runs the
    // block again for it. Two targets are thus visited in gathered order, without an allocation.
    if (k == 2) sp = PushWord(sp, P2W(targets[1]));
    ctx->other = entrySelf;
    ctx->self = targets[0];
    return sp;
  }
  // Three or more: visited from the last gathered to the first.
  auto* list = static_cast<void**>(MemoryManager::Alloc(sizeof(void*) * k));
  if (!list) {
    RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                 (unsigned long long)(sizeof(void*) * k));
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  // The last target becomes self at once, so k slots suffice for the others and a null end mark.
  // For targets A B C the list is null A B, and the cursor starts one past B.
  list[0] = nullptr;
  for (size_t i = 0; i + 1 < k; ++i) list[i + 1] = targets[i];
  sp = PushWord(sp, P2W(ctx->self));
  sp = PushWord(sp, P2W(ctx->other));
  sp = PushWord(sp, P2W(list));
  sp = PushWord(sp, P2W(list + k));
  // The -1 on top tells DoPopEnv that this is the 40-byte list frame. The frame owns the list
  // until DoPopEnv frees it.
  sp = PushWord(sp, uint64_t(-1));
  ctx->other = entrySelf;
  ctx->self = targets[k - 1];
  return sp;
}

}  // namespace

uint8_t* DoPushEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  // Bit 23 marks the form whose target is a whole cell on the stack; without it the target is a
  // 4-byte code.
  if (w & (1u << 23)) {
    RValue c = *CellAt(sp);
    sp += 16;
    if (RValue_GetKind(&c) != VALUE_OBJECT) {
      RValue_Free(&c);  // before the raise, which may not come back
      VMError(ctx, "FOo");
      sp = PushSingle(sp, ctx);
      SkipBlock(w, ctx);
      return sp;
    }
    sp = PushSingle(sp, ctx);
    ctx->other = ctx->self;
    ctx->self = c.obj;
    return sp;
  }
  const int32_t c = LoadAs<int32_t>(sp);
  sp += 4;
  if (c == VMI_StackTop) {
    // Only the verified stack-top form has a target cell below the code.
    VMError(ctx, "invalid with reference");
    sp = PushSingle(sp, ctx);
    SkipBlock(w, ctx);
    return sp;
  }
  return EnterCode(w, sp, c, ctx);
}

uint8_t* DoPushEnvStackTop(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  sp += 4;  // the constant -9
  RValue t = *CellAt(sp);
  sp += 16;
  int32_t c;
  switch (RValue_GetKind(&t)) {
    case VALUE_REAL: case VALUE_BOOL: c = TruncI32(t.val); break;
    case VALUE_INT32: case VALUE_INT64: case VALUE_REF: c = t.v32; break;
    case VALUE_STRING: c = CellToInt32(&t); break;
    // An undefined target skips the block quietly, whereas the kinds in the default case raise.
    case VALUE_UNDEFINED:
      sp = PushSingle(sp, ctx);
      SkipBlock(w, ctx);
      return sp;
    case VALUE_OBJECT:
      sp = PushSingle(sp, ctx);
      ctx->other = ctx->self;
      ctx->self = t.obj;
      return sp;
    default:
      RValue_Free(&t);  // before the raise, which may not come back
      RuntimeError("invalid with reference");
      sp = PushSingle(sp, ctx);
      SkipBlock(w, ctx);
      return sp;
  }
  // The cell is released after its number was read, since a string target is parsed from its own
  // text.
  RValue_Free(&t);
  return EnterCode(w, sp, c, ctx);
}

uint8_t* DoPopEnv(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx) {
  // This type byte marks leaving the loop early: targets not yet visited are dropped.
  const bool leave = Instr_TypeByte(w) == 0xF0;
  const int64_t top = LoadAs<int64_t>(sp);
  if (top == -1) {
    auto** cursor = static_cast<void**>(W2P(LoadAs<uint64_t>(sp + 8)));
    auto** list = static_cast<void**>(W2P(LoadAs<uint64_t>(sp + 16)));
    if (!leave) {
      // Stepping down before reading matches the start one past the last slot. For A B C, C ran
      // first, then come B and A, and the null in slot 0 ends the loop.
      --cursor;
      if (*cursor) {
        ctx->self = *cursor;
        // The moved cursor is written back and the frame stays in place, so the next pass goes on
        // from here.
        StoreAs<uint64_t>(sp + 8, P2W(cursor));
        ctx->pc = ctx->instrOffset + 4 * Instr_BranchOffset(w);
        ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
        return sp;
      }
    }
    // Reached at the null mark and on leaving early, so the list is freed once on either path.
    MemoryManager::Free(list);
    ctx->other = W2P(LoadAs<uint64_t>(sp + 24));
    ctx->self = W2P(LoadAs<uint64_t>(sp + 32));
    return sp + 40;
  }
  // The words above the 0 are pending targets. Skipping to the 0 works whether or not a second
  // target is still waiting.
  if (leave) {
    while (LoadAs<uint64_t>(sp) != 0) sp += 8;
    sp += 8;
    ctx->other = W2P(LoadAs<uint64_t>(sp));
    ctx->self = W2P(LoadAs<uint64_t>(sp + 8));
    return sp + 16;
  }
  const uint64_t word = LoadAs<uint64_t>(sp);
  sp += 8;
  if (word == 0) {
    ctx->other = W2P(LoadAs<uint64_t>(sp));
    ctx->self = W2P(LoadAs<uint64_t>(sp + 8));
    return sp + 16;
  }
  // A second target was waiting. Its word is now off the stack, so the next pass finds the 0 and
  // restores self and other.
  ctx->self = W2P(word);
  ctx->pc = ctx->instrOffset + 4 * Instr_BranchOffset(w);
  ctx->instrIndex = ctx->indexMap[uint32_t(ctx->pc) >> 2];
  return sp;
}

}  // namespace vm
