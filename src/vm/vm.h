// The script virtual machine: runs compiled code (vm/bytecode.h) on a value stack.
//
// VMExec runs one code record with its own execution context (VMExecContext) and a value stack
// taken from a pool of 32 KB blocks. The stack grows downwards; script-to-script calls push a
// VMFrame below the callee's argument cells on the same stack. Every position that must survive
// the stack moving to a bigger block is kept as a distance from the block's top end. A run started
// while another one is active gets its own context, chained to the current one.
//
// Code is outside input: before the first run of a code buffer it is pre-decoded and verified
// (instruction bounds, branch and with targets, stack shape per instruction); code that fails is
// refused with a message and never runs.
//
// Threading: everything here belongs to the main thread, except the stack pool, which has a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "value/value.h"
#include "vm/bytecode.h"

namespace vm {

struct VMFrame;
struct VMExecContext;
struct RegStep;
struct TranslatedStep;

// One code buffer: the bytes and their pre-decoded form (built on first run, shared between
// buffers over the same bytes).
struct VMBuffer {
  int32_t length = 0;            // code length in bytes
  const uint8_t* code = nullptr;
  const uint8_t* handlers = nullptr;  // op id per instruction, plus one spare (the end); then, once a
                                      // checked run may start, the same for the checked run
  const int32_t* indexMap = nullptr;  // word index -> instruction index, -1 inside instructions
  const TranslatedStep* steps = nullptr;  // instruction index -> its translated step, plus the end's; then
                                          // the checked run's, as `handlers`
  const RegStep* regs = nullptr;      // the register form's steps, made once
  const uint16_t* localAt = nullptr;  // word index of an instruction -> the cell of the local it names
  const int32_t* localSlots = nullptr;  // name slot of each local cell, ascending (the code's layout)
  int32_t localSlotCount = 0;     // local cells of a call of this code
  uint32_t maxStack = 0;          // deepest stack use of the code, in bytes (from verification)
  bool endHasResult = false;      // running off the end leaves a value cell on top
  bool verified = false;
  bool rejected = false;          // verification failed: never runs
  std::string error;              // why it was rejected
  void* predecoded = nullptr;     // shared pre-decoded form (internal)
};

// Code record: what a run needs of compiled code (the code chunk reader makes them).
struct CCode {
  VMBuffer* bytecode = nullptr;   // null: nothing to run
  const char* name = "";
  int32_t scriptIndex = -1;
  uint32_t entryOffset = 0;       // byte offset of the first instruction
  uint32_t localCount = 0;        // local slots the code declares
  uint32_t argCount = 0;          // declared arguments
  uint32_t flags = 0;             // bit 31 constructor, bit 2 no locals object, bit 1 keep locals
  bool entryReady = false;        // the entry point has been verified
  int32_t entryIndex = 0;         // the entry's instruction index, once entryReady
  int32_t localsBytes = 0;        // a call's own locals' room in its frame, once entryReady
  // The code table's side (code.h); a bare record keeps these defaults.
  CCode* next = nullptr;          // list of all live records
  CCode* prev = nullptr;          // so a record leaves the list without a walk
  int32_t kind = 1;               // 1 (or 2) bytecode, 3 constant
  uint8_t loaded = 1;
  uint8_t detached = 1;           // 0: in the list of all records
  int32_t codeIndex = -1;         // entry in the code chunk
  const char* source = nullptr;   // source text from the debug information, or null
  const uint32_t* lineTable = nullptr;  // (code offset, source position) pairs by code offset
  int32_t lineCount = 0;          // pairs in lineTable
  RValue constant{{0}, 0, 0xFFFFFFu};     // a kind-3 record's value (unset until given)
  void* staticHolder = nullptr;   // object holding the code's static variables
};
inline constexpr uint32_t kCodeConstructor = 0x80000000u;
inline constexpr uint32_t kCodeNoLocals = 4u;
inline constexpr uint32_t kCodeKeepLocals = 2u;

// The locals object of one call: a cell per local its code names. Pre-decoding numbers the
// distinct locals of a code densely (VMBuffer::localSlots, in slot order), so a call holds as many
// cells as its code has locals, whatever their places in the game's name table, and instructions
// reach a cell by that number (VMBuffer::localAt). A local outside the layout (code run over
// another code's locals) gets a cell added past the laid-out ones when first used.
struct VMLocals {
  RValue* cells = nullptr;          // the laid-out locals, then the added ones
  int32_t count = 0;                // cells in use
  int32_t laidOut = 0;              // cells named by `slots`
  const int32_t* slots = nullptr;   // the code's layout (VMBuffer::localSlots)
  int32_t* added = nullptr;         // name slots of the cells past laidOut
  int32_t capacity = 0;             // cells allocated
  int32_t pool = -1;                // the pool class it goes back to when freed; -1: the heap;
                                    // kLocalsInFrame / kLocalsInFrameHeap: a script call's own
};
// A script call's locals live in its frame (Locals_InFrame): cells there, or on the heap once a
// name was added past them.
inline constexpr int32_t kLocalsInFrame = -2;
inline constexpr int32_t kLocalsInFrameHeap = -3;
// The room a frame's locals header takes before its cells: whole cells, so they stay aligned.
inline constexpr int32_t kFrameLocalsHeader = 48;
// No cell: localAt's mark for an instruction naming no laid-out local; a locals object never
// holds this many cells, so a bound check on the index refuses it.
inline constexpr uint16_t kNoLocalCell = 0xFFFF;
// A locals object laid out for the code (its cells unset), from a pool by size.
VMLocals* Locals_Create(const VMBuffer* code);
void Locals_Free(VMLocals* locals);
// The local's cell, added (unset) when missing; null for slots a locals object cannot hold.
RValue* Locals_Cell(VMLocals* locals, int32_t slot);
// The local's cell, or null when it has none.
RValue* Locals_Find(const VMLocals* locals, int32_t slot);
// The name slot of cell i.
int32_t Locals_SlotAt(const VMLocals* locals, int32_t i);
// True when `locals` is laid out as `code`'s own (the code's cell numbers reach its cells).
inline bool Locals_LaidOutFor(const VMLocals* locals, const VMBuffer* code) {
  return locals->slots == code->localSlots && locals->laidOut == code->localSlotCount;
}

// What a script call saves of its caller: only what the callee's run changes. Positions are kept
// as distances from the frame itself (the whole stack moves as one block when it grows).
struct VMFrame {
  uint32_t magic;
  int32_t savedPc;
  // locals .. code lie in the context's order, so a call moves them as one block.
  VMLocals* savedLocals;
  void* savedSelf;
  void* savedOther;
  CCode* savedCode;
  int32_t savedIndex;     // the instruction index of savedPc in savedCodeBuffer
  int32_t savedArgCount;
  int32_t savedFrameOff;  // the caller's frame minus this one, in bytes; 0 none
  int32_t savedLocalsBorrowed;
  VMBuffer* savedCodeBuffer;  // null marks the base frame of a run
  void* tryRecords;
  int32_t localsBytes;  // the frame's own locals, between it and its arguments (0: none there)
};
// Every frame lies right below its own locals and then its arguments (a run's base frame too, with
// no locals there).
// The caller's frame and argument base of a frame (the base frame's: its own).
inline const VMFrame* Frame_Caller(const VMFrame* f) {
  return f->savedFrameOff ? reinterpret_cast<const VMFrame*>(reinterpret_cast<const uint8_t*>(f) + f->savedFrameOff) : nullptr;
}
inline RValue* Frame_CallerArgs(const VMFrame* f) {
  auto* caller = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(f)) + f->savedFrameOff;
  return reinterpret_cast<RValue*>(caller + sizeof(VMFrame) + reinterpret_cast<const VMFrame*>(caller)->localsBytes);
}
inline constexpr uint32_t kFrameMagic = 0xAABBCCDDu;

struct VMExecContext {
  VMExecContext* child = nullptr;
  VMExecContext* parent = nullptr;
  uint8_t* stack = nullptr;       // base of the stack block
  int32_t localsBorrowed = 0;
  VMLocals* locals = nullptr;
  void* self = nullptr;
  void* other = nullptr;
  CCode* code = nullptr;
  RValue* args = nullptr;
  int32_t argCount = 0;
  VMFrame* frame = nullptr;
  VMBuffer* codeBuffer = nullptr;
  int32_t stackSize = 0;
  int32_t pc = 0;
  int32_t instrIndex = 0;
  int32_t depth = 0;
  int32_t codeLength = 0;
  int32_t instrOffset = 0;
  // The running buffer's arrays, in VMBuffer's order (a code switch copies them as one block).
  const uint8_t* codeBytes = nullptr;
  const uint8_t* handlers = nullptr;
  const int32_t* indexMap = nullptr;
  const TranslatedStep* steps = nullptr;
  const RegStep* regs = nullptr;
  const uint16_t* localAt = nullptr;
  // Run state that is ours rather than the frame's.
  bool aborted = false;           // a suppressed VM error ended the run
  bool stackFromPool = true;      // the block is a pool block (else a grown heap block)
  bool hasResult = false;         // a depth-0 ret stored the run's result
  RValue result{};                // that result
  uint8_t* resumeSp = nullptr;    // a loop restarted after a native exception continues here
  uint8_t resumeShape = 0;        // ... with what its frame holds there known (ResumeShape)
  uint8_t* instrSp = nullptr;     // the stack pointer when the instruction at instrOffset began
};

// What a frame holds where a native exception stopped its run.
enum ResumeShape : uint8_t {
  kResumeUnknown = 0,  // nothing known: nothing released there
  kResumeAfter = 1,    // the instruction at instrOffset completed (a built-in call ended as undefined)
  kResumeInside = 2,   // it raised inside its handler, sp as it began (its operands are the handler's)
};

// The name of the code a context runs ("" when none).
inline const char* VM_RunningName(const VMExecContext* c) { return c->code && c->code->name ? c->code->name : ""; }

// Runs `code` for self and other. `result` (may be null) receives the run's value; `locals` (may
// be null) is used instead of a new locals object (another code's through a loan laid out for this
// code, its cells moved back at the end); `args` holds argCount cells, which the run takes
// references to and copies back (whatever happens) so the caller sees what the code stored.
void VMExec(CCode* code, void* self, void* other, RValue* result, VMLocals* locals, int32_t argCount,
            RValue* args);

// The interpreter loops. Both run the same instruction cases: the pre-decoded loop dispatches on
// the cached op ids (with the register form's steps), the other decodes every word (the loop
// a debugger uses). They run the context to its end and hand over the result; VMExec gives the
// stack block back afterwards, once the arguments have been copied back out of it.
void VMRunPredecoded(VMExecContext* ctx, RValue* result);
void VMRun(VMExecContext* ctx, RValue* result, bool freeLocals);

// Pre-decodes and verifies a code buffer (or takes the arrays of an earlier buffer over the same
// bytes). False, with buf->error set, when the code is refused.
bool VM_Predecode(VMBuffer* buf);
// The same, then verifies the entry point (once) and gives the code its register form; false,
// with buf->error set, when it is refused.
bool VM_PrepareEntry(VMBuffer* buf, uint32_t entryOffset);
// Frees a buffer's arrays when it owns them and drops its cache entry.
void VM_ReleaseBuffer(VMBuffer* buf);
// Bytes a pre-decoded buffer's form keeps (steps, register records, op ids, the index and locals
// maps, the shapes, everything), shared with the buffers over the same bytes; 0 before.
size_t VM_FormBytes(const VMBuffer* buf);

// The debugger's string table for one evaluation: push of type 7 (".ds") pushes its entries by
// index. Null (the default) leaves it empty; every such push is then an out-of-range error.
void VM_SetDebugStrings(const char* const* strings, int32_t count);

// Current context, argument base and count (those of the running frame).
VMExecContext* VM_CurrentContext();
RValue* VM_CurrentArgs();
int32_t VM_CurrentArgCount();
// While a built-in runs that a script's call instruction called with these argument cells: the
// local cell the instruction after the call stores its answer into ("s = f(s, ...)"), else null
// (other callers, other shapes). A built-in given that local's string, held by nobody else, may
// grow it in place as "s = s + t" does.
RValue* VM_CallResultLocal(const RValue* args, int32_t argc);

// The 32 KB stack-block pool.
inline constexpr int32_t kStackBlockSize = 32768;
// A run's stack never grows beyond this; deeper nesting is a VM error.
inline constexpr int64_t kMaxStackBlockBytes = 8 << 20;
uint8_t* StackPool_Take();
bool StackPool_Give(uint8_t* block);  // false when the block is not the pool's
int64_t StackPool_FreeBytes();

// Tolerance of real comparisons (written by math_set_epsilon; back to 0.00001 at the game end).
double Compare_Epsilon();

// Process-wide counters, for tests.
uint64_t VM_BranchCount();
void VM_ResetBranchCount();

}  // namespace vm
