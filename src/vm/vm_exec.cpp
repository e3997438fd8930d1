// Runs, contexts, frames and the value stack.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/memory_manager.h"
#include "vm/constructor_permit.h"
#include "vm/errors.h"
#include "vm/run_strings_internal.h"
#include "vm/exceptions.h"
#include "vm/hooks.h"
#include "profile/profiler.h"
#include "vm/breakpoints.h"
#include "vm/vm.h"
#include "vm/variable_names.h"
#include "vm/vm_internal.h"
#include "vm/predecode_internal.h"
#include "vm/vm_frames_internal.h"
#include "vm/cell_writers_internal.h"

namespace vm {

// The run in progress and values copied in at each run; nothing in it carries from game to game.
VMGlobals g_VM;

// ---------------------------------------------------------------------------------------------
// Stack pool: chunks of 31 blocks of 32 KB, carved at 32 KB boundaries; never given back.
namespace {

constexpr size_t kChunkBytes = 1081360;
constexpr size_t kChunkData = 1048576;  // blocks lie within this many bytes after the header

struct StackPool {
  std::mutex lock;
  struct Chunk { Chunk* next; };
  Chunk* chunks = nullptr;
  struct FreeBlock { FreeBlock* next; };
  FreeBlock* freeList = nullptr;
  int32_t used = 0;
  int32_t freeCount = 0;

  void AddChunk() {
    auto* raw = static_cast<uint8_t*>(MemoryManager::Alloc(kChunkBytes));
    if (!raw) {
      RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                   (unsigned long long)kChunkBytes);
      std::abort();
    }
    std::memset(raw + 16, 0x78, kChunkBytes - 16);
    auto* c = reinterpret_cast<Chunk*>(raw);
    c->next = chunks;
    chunks = c;
    uintptr_t first = (reinterpret_cast<uintptr_t>(raw) + 16 + kStackBlockSize - 1) & ~uintptr_t(kStackBlockSize - 1);
    for (int i = 0; i < 31; ++i) {
      auto* b = reinterpret_cast<FreeBlock*>(first + uintptr_t(i) * kStackBlockSize);
      b->next = freeList;
      freeList = b;
      ++freeCount;
    }
  }
  bool Owns(const uint8_t* p) const {
    for (Chunk* c = chunks; c; c = c->next) {
      const uint8_t* data = reinterpret_cast<const uint8_t*>(c) + 16;
      if (p >= data && p < data + kChunkData) return true;
    }
    return false;
  }
};
StackPool& Pool() {
  static StackPool* p = new StackPool;  // lives for the process
  return *p;
}

}  // namespace

namespace {
// Each thread keeps the last block it gave back: a script run from a built-in (script_execute,
// event dispatch) takes and returns one per call, and the pool's lock would cost more than the
// rest of the set-up. The block goes back to the pool when the thread ends.
struct SpareBlock {
  uint8_t* block = nullptr;
  ~SpareBlock() {
    if (block) StackPool_Give(block);
  }
};
// Pooled stack memory, reused across games; it holds no game state.
thread_local SpareBlock t_spare;
}  // namespace

// The pool's side of StackPool_Take, when the thread keeps no spare block.
static uint8_t* StackPool_TakeFromPool() {
  StackPool& p = Pool();
  std::lock_guard<std::mutex> g(p.lock);
  if (!p.freeList) p.AddChunk();
  auto* b = p.freeList;
  p.freeList = b->next;
  --p.freeCount;
  ++p.used;
  return reinterpret_cast<uint8_t*>(b);
}

// Inlined into VMExec: the spare block is the common case.
__attribute__((always_inline)) static inline uint8_t* TakeStackBlock() {
  if (uint8_t* b = t_spare.block) {
    t_spare.block = nullptr;
    return b;
  }
  return StackPool_TakeFromPool();
}

uint8_t* StackPool_Take() { return TakeStackBlock(); }

bool StackPool_Give(uint8_t* block) {
  StackPool& p = Pool();
  std::lock_guard<std::mutex> g(p.lock);
  if (!block || !p.Owns(block)) return false;
  auto* b = reinterpret_cast<StackPool::FreeBlock*>(block);
  b->next = p.freeList;
  p.freeList = b;
  ++p.freeCount;
  --p.used;
  return true;
}

// Blocks kept by threads as their spare are not counted.
int64_t StackPool_FreeBytes() {
  StackPool& p = Pool();
  std::lock_guard<std::mutex> g(p.lock);
  return int64_t(p.freeCount) * kStackBlockSize;
}

__attribute__((always_inline)) static inline void ReleaseStackBlock(VMExecContext* ctx) {
  if (!ctx->stack) return;
  if (ctx->stackFromPool && !t_spare.block) t_spare.block = ctx->stack;
  else if (!StackPool_Give(ctx->stack)) MemoryManager::Free(ctx->stack);
  ctx->stack = nullptr;
}

// ---------------------------------------------------------------------------------------------

VMExecContext* VM_CurrentContext() { return g_VM.current; }
RValue* VM_CurrentArgs() { return g_VM.current ? g_VM.current->args : nullptr; }
int32_t VM_CurrentArgCount() { return g_VM.current ? g_VM.current->argCount : 0; }
uint64_t VM_BranchCount() { return g_VM.branchCount; }
void VM_ResetBranchCount() { g_VM.branchCount = 0; }

void VM_Pump() {
  if (auto* pump = VM_Hooks().pump) pump();
  if (auto* service = Debugger_Hooks().service) service();
}

const char* VM_VariableName(int32_t slot) { return Variable_GetName(slot); }

void VM_AbortRun(VMExecContext* ctx) {
  ctx->aborted = true;
  ctx->pc = ctx->codeLength;
  ctx->instrIndex = ctx->indexMap ? ctx->indexMap[ctx->codeLength / 4] : 0;
}

uint8_t* VM_GrowStack(VMExecContext* ctx, uint8_t* sp, int32_t need) {
  uint8_t* moved = VM_EnsureStack(ctx, sp, need);
  return moved ? moved : sp;  // no room: the run was ended, nothing more executes
}

namespace {
// The bytes of the running frames' own locals: they do not count against the stack's limit, so
// a recursion ends where it did when locals were objects of their own.
int64_t FrameLocalsBytes(const VMExecContext* ctx) {
  int64_t bytes = 0;
  for (const VMFrame* f = ctx->frame; f; f = Frame_Caller(f)) bytes += f->localsBytes;
  return bytes;
}

// The frames' locals moved with the block: the pointers to them and their cells follow.
void RebaseFrameLocals(VMExecContext* ctx, const uint8_t* oldBlock, int64_t size, ptrdiff_t delta) {
  const auto low = reinterpret_cast<uintptr_t>(oldBlock);
  auto within = [&](const void* p) { return reinterpret_cast<uintptr_t>(p) - low < uint64_t(size); };
  auto follow = [&](VMLocals*& L) {
    if (!L || !within(L)) return;
    L = reinterpret_cast<VMLocals*>(reinterpret_cast<uint8_t*>(L) + delta);
    // (A header seen twice, as a callee's given locals, moved its cells the first time.)
    if (within(L->cells)) L->cells = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(L->cells) + delta);
  };
  follow(ctx->locals);
  for (VMFrame* f = ctx->frame; f; f = const_cast<VMFrame*>(Frame_Caller(f))) follow(f->savedLocals);
}
}  // namespace

uint8_t* VM_EnsureStack(VMExecContext* ctx, uint8_t* sp, int32_t need, int32_t held) {
  if (__builtin_expect(sp - ctx->stack >= int64_t(need) + kStackMargin, 1)) return sp;
  // The first step is 16 KB; later ones half the block (in 16 KB steps) so deep recursion copies
  // the stack a logarithmic number of times rather than once per 16 KB.
  int64_t grow = std::max<int64_t>(16384, ((int64_t(ctx->stackSize) / 2 + 16383) / 16384) * 16384);
  if (ctx->stackSize <= kStackBlockSize) grow = 16384;
  while ((sp - ctx->stack) + grow < int64_t(need) + kStackMargin) grow += 16384;
  const int64_t newSize = int64_t(ctx->stackSize) + grow;
  // Runaway recursion is the script's error, not the end of the process.
  if (newSize > kMaxStackBlockBytes && newSize - FrameLocalsBytes(ctx) > kMaxStackBlockBytes) {
    for (int32_t i = 0; i < held; ++i) RValue_Free(CellAt(sp + 16 * i));
    VMError(ctx, "Stack overflow: script calls nested too deeply (%d bytes of stack)", ctx->stackSize);
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(newSize)));
  if (!block) {
    for (int32_t i = 0; i < held; ++i) RValue_Free(CellAt(sp + 16 * i));
    RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)newSize);
    VM_AbortRun(ctx);
    return nullptr;
  }
  // Every byte keeps its distance from the top end.
  std::memcpy(block + grow, ctx->stack, size_t(ctx->stackSize));
  const ptrdiff_t delta = (block + grow) - ctx->stack;
  sp += delta;
  ctx->frame = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(ctx->frame) + delta);
  ctx->args = reinterpret_cast<RValue*>(reinterpret_cast<uint8_t*>(ctx->args) + delta);
  if (ctx->instrSp) ctx->instrSp += delta;
  RebaseFrameLocals(ctx, ctx->stack, ctx->stackSize, delta);
  ReleaseStackBlock(ctx);
  ctx->stack = block;
  ctx->stackSize = int32_t(newSize);
  ctx->stackFromPool = false;
  return sp;
}

uint8_t* VM_PushScriptFrame(VMExecContext* ctx, CCode* code, int32_t argc, uint8_t* sp, VMLocals* given) {
  VM_CountForPump();
  return VM_PushScriptFrameInline(ctx, code, argc, sp, given);
}

void VM_FrameCorrupt() {
  std::fputs("internal error: VM frame corrupt (bad magic)\n", stderr);
  std::abort();
}

uint8_t* VM_PopFrame(VMExecContext* ctx) { return VM_PopFrameInline(ctx); }

uint8_t* VM_UnwindFrames(VMExecContext* ctx) {
  uint8_t* sp = reinterpret_cast<uint8_t*>(ctx->frame);
  while (ctx->depth > 0) sp = VM_PopFrame(ctx);
  return sp;
}

void VM_FinishRun(VMExecContext* ctx, uint8_t* sp, RValue* result, bool freeLocals) {
  auto* base = reinterpret_cast<uint8_t*>(ctx->frame);
  RValue value;
  bool have = false;
  if (ctx->hasResult) {
    value = ctx->result;
    ctx->hasResult = false;
    have = true;
  } else if (!ctx->aborted && sp < base && ctx->pc >= ctx->codeLength) {
    // Ran off the end: the top cell (when there is one) is the result, the rest is released.
    const auto* rest = VM_ExitShape(ctx->codeBuffer, ctx->indexMap[ctx->codeLength / 4]);
    if (rest && !rest->empty()) {
      std::vector<uint8_t> below = *rest;
      if (ctx->codeBuffer->endHasResult) {
        value = *CellAt(sp);  // ownership moves
        have = true;
        below.pop_back();
        sp += 16;
      }
      VM_ReleaseTemporaries(sp, below);
    }
  }
  if (have) {
    if (result) {
      RValue_Free(result);
      *result = value;
    } else {
      RValue_Free(&value);
    }
  }
  if (freeLocals && !ctx->localsBorrowed && ctx->locals) {
    Locals_Free(ctx->locals);
    ctx->locals = nullptr;
  }
}

static uint8_t* RunLoopOnce(VMExecContext* ctx, bool predecoded) {
  return predecoded ? VMLoop_Pre(ctx) : VMLoop_Decode(ctx);
}

// A script exception that leaves a handler as a native exception is taken by the innermost loop
// when some try block on the context chain can handle it; the loop restarts and unwinds there.
__attribute__((always_inline)) static inline uint8_t* RunLoop(VMExecContext* ctx, bool predecoded) {
  for (;;) {
    try {
      return RunLoopOnce(ctx, predecoded);
    } catch (RKLCLException& e) {
      g_VM.current = ctx;
      // Stopped inside an instruction: its frame's values below the instruction's operands are
      // released on the way out (the run's end keeps the stop for VMExec).
      if (!ctx->resumeSp) ctx->resumeSp = VM_FaultSp(ctx, &ctx->resumeShape);
      if (!Exception_HasScriptHandler()) throw;
      Exception_SetCaughtValue(e.Value());
    }
  }
}

// VMRunPredecoded's body, also inlined into VMExec (a run from a built-in pays for every call).
__attribute__((always_inline)) static inline void RunPredecoded(VMExecContext* ctx, RValue* result) {
  g_VM.current = ctx;
  uint8_t* sp = RunLoop(ctx, true);
  if (ctx->hasResult) {
    // The common end (a return at depth 0): VM_FinishRun's first case, here without a call.
    const RValue value = ctx->result;
    ctx->hasResult = false;
    if (result) {
      RValue_Free(result);
      *result = value;
    } else {
      RValue v = value;
      RValue_Free(&v);
    }
    if (!ctx->localsBorrowed && ctx->locals) {
      Locals_Free(ctx->locals);
      ctx->locals = nullptr;
    }
    return;
  }
  VM_FinishRun(ctx, sp, result, true);
}

void VMRunPredecoded(VMExecContext* ctx, RValue* result) { RunPredecoded(ctx, result); }

void VMRun(VMExecContext* ctx, RValue* result, bool freeLocals) {
  g_VM.current = ctx;
  VM_WantCheckedSteps();  // this loop runs the checked steps
  uint8_t* sp = RunLoop(ctx, false);
  VM_FinishRun(ctx, sp, result, freeLocals);
}

__attribute__((noinline)) static VMExecContext* NewContext(void* storage) { return new (storage) VMExecContext; }

// Every run entered from native code (a built-in, an event, a callback) takes native stack, which
// the VM's own frames do not count: below this address a nested run is refused with the VM's
// recursion error. Set from the thread's stack on its first run.
namespace {
thread_local uintptr_t t_nativeStackLimit = UINTPTR_MAX;
thread_local uintptr_t t_nativeStackHigh = 0;
// What the error's report and the unwinding through the runs need of native stack, at least.
constexpr uintptr_t kNativeStackReserve = 512 * 1024;

__attribute__((noinline, cold)) bool NativeStackExhausted(uintptr_t here) {
  if (t_nativeStackLimit == UINTPTR_MAX) {
    uintptr_t low = 0, size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t bytes = 0;
      if (pthread_attr_getstack(&attr, &addr, &bytes) == 0) {
        low = reinterpret_cast<uintptr_t>(addr);
        size = bytes;
      }
      pthread_attr_destroy(&attr);
    }
    if (!size || here < low || here - low > size) {
      // Unknown bounds: the usual 8 MB below this first run.
      size = 8u << 20;
      low = here > size ? here - size : 0;
    }
    const uintptr_t reserve = std::max<uintptr_t>(kNativeStackReserve, size / 8);
    t_nativeStackLimit = low + std::min(reserve, size / 2);
    t_nativeStackHigh = low + size;
  }
  return here < t_nativeStackLimit;
}
}  // namespace

void VMExec(CCode* code, void* self, void* other, RValue* result, VMLocals* locals, int32_t argCount,
            RValue* args) {
  if (!code || !code->bytecode) return;
  // While an exception unwinds towards its handler nothing new runs.
  if (g_Exc.unwinding) return;
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (__builtin_expect(here < t_nativeStackLimit, 0) && NativeStackExhausted(here)) {
    RuntimeError("Stack overflow: script calls nested too deeply (%lld bytes of native stack)",
                 (long long)(t_nativeStackHigh > here ? t_nativeStackHigh - here : 0));
    return;
  }
  VMHooks& hooks = VM_Hooks();
  if (hooks.trace) std::printf("script = %s\n", code->name);
  VMBuffer* buf = code->bytecode;
  if (!code->entryReady && !VM_PrepareCode(code)) {
    VMError(nullptr, "Unable to run %s: %s", code->name, buf->error.c_str());
    return;
  }
  if (argCount < 0 || (argCount > 0 && !args)) argCount = 0;
  g_VM.argRel = hooks.argumentRelativeSlot;
  g_VM.argFirst = hooks.argumentRelativeSlot + 2;
  g_VM.scripts = hooks.scripts;
  g_VM.trace = hooks.trace;
  ++g_VM.scriptGen;

  // Built out of line: in place here the compiler clears the context with a loop of narrow stores.
  alignas(VMExecContext) unsigned char ctxStorage[sizeof(VMExecContext)];
  VMExecContext& ctx = *NewContext(ctxStorage);
  const int32_t slots = std::max<int32_t>(int32_t(code->argCount), argCount);
  const int64_t needed = 16 + int64_t(slots) * 16 + int64_t(sizeof(VMFrame)) + 2048;
  if (needed <= kStackBlockSize) {
    ctx.stack = TakeStackBlock();
    ctx.stackSize = kStackBlockSize;
  } else {
    const int64_t size = (needed + 16383) & ~int64_t(16383);
    ctx.stack = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size)));
    if (!ctx.stack) {
      RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)size);
      return;
    }
    ctx.stackSize = int32_t(size);
    ctx.stackFromPool = false;
  }
  auto* area = reinterpret_cast<RValue*>(ctx.stack + ctx.stackSize - 16 - 16 * slots);
  // The run holds its own references to the caller's cells.
  for (int32_t i = 0; i < argCount; ++i) {
    CopyCellUnowned(&area[i], &args[i]);
    if (Kind_IsManaged(RValue_GetKind(&args[i]))) RValue_Copy(&area[i], &args[i]);
  }
  for (int32_t i = argCount; i < slots; ++i) RValue_SetUndefined(&area[i]);

  auto* base = reinterpret_cast<VMFrame*>(reinterpret_cast<uint8_t*>(area) - sizeof(VMFrame));
  // Every field stored (no block clear: a run from a built-in sets one up per call).
  static_assert(sizeof(VMFrame) == 80, "a new frame field needs its store here");
  base->magic = kFrameMagic;
  base->savedPc = 0;
  base->savedIndex = 0;
  base->savedArgCount = slots;
  base->savedLocalsBorrowed = 0;
  base->savedFrameOff = 0;
  base->savedSelf = nullptr;
  base->savedOther = nullptr;
  base->savedCode = nullptr;
  base->savedCodeBuffer = nullptr;
  base->tryRecords = nullptr;
  base->savedLocals = nullptr;
  base->localsBytes = 0;

  Array_CurrentOwner() = int64_t(reinterpret_cast<intptr_t>(self));

  VMExecContext* parent = g_VM.current;
  if (parent) parent->child = &ctx;
  ctx.parent = parent;
  g_VM.current = &ctx;

  ctx.self = self;
  ctx.other = other;
  ctx.args = area;
  ctx.argCount = slots;
  ctx.frame = base;
  VM_SwitchToCode(&ctx, code, int32_t(code->entryOffset));
  ctx.depth = 0;
  VMLocals* loan = nullptr;  // the locals laid out for this code that hold a lender's cells
  if (locals && Locals_LaidOutFor(locals, buf)) {
    ctx.locals = locals;
    ctx.localsBorrowed = 1;
  } else if (locals) {
    // Another code's locals: this code's cell numbers do not reach them. The run frees nothing
    // borrowed; finish gives the cells back.
    ctx.locals = loan = Locals_Borrow(locals, buf);
    ctx.localsBorrowed = 1;
  } else if (code->localCount && !(code->flags & kCodeNoLocals)) {
    ctx.locals = Locals_Create(buf);
    ctx.localsBorrowed = 0;
  } else {
    ctx.localsBorrowed = 1;
  }

  auto finish = [&]() __attribute__((always_inline)) {
    if (parent) parent->child = nullptr;
    g_VM.current = parent;
    // Copy back in every case: the caller's cells take what the code left in its arguments.
    RValue* now = ctx.args;  // the base frame's area (the stack may have moved)
    for (int32_t i = 0; i < argCount; ++i) {
      RValue_Free(&args[i]);
      args[i] = now[i];
    }
    for (int32_t i = argCount; i < slots; ++i) RValue_Free(&now[i]);
    if (ctx.frame->tryRecords) {
      TryRecords_Free(ctx.frame->tryRecords);
      ctx.frame->tryRecords = nullptr;
    }
    if (!ctx.localsBorrowed && ctx.locals) {
      Locals_Free(ctx.locals);
      ctx.locals = nullptr;
    }
    if (loan) Locals_GiveBack(loan, locals);
    if (ctx.hasResult) RValue_Free(&ctx.result);
    ReleaseStackBlock(&ctx);
    if (!parent) RunStrings_Release();
  };

  if (Profiler_Active()) Profiler_Begin(kProfileKindCode, uint32_t(code->codeIndex));
  try {
    if (hooks.debuggerConnected) VMRun(&ctx, result, true);
    else RunPredecoded(&ctx, result);
  } catch (...) {
    if (Profiler_Active()) Profiler_End();
    VM_AbandonRun(&ctx);
    finish();
    throw;
  }
  if (Profiler_Active()) Profiler_End();
  finish();
}

}  // namespace vm
