#include "vm/callstack.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "value/string_builder.h"
#include "vm/arrays.h"
#include "vm/conversions.h"
#include "vm/code.h"
#include "vm/line_map.h"
#include "vm/vm.h"
#include "vm/vm_internal.h"

namespace vm {

namespace {

struct Position {
  const CCode* code;
  const char* name;
  int32_t pc;
};

// Every position from the current context outwards, at most `limit` of them.
std::vector<Position> Walk(size_t limit) {
  std::vector<Position> out;
  for (VMExecContext* c = VM_CurrentContext(); c && out.size() < limit; c = c->parent) {
    out.push_back({c->code, VM_RunningName(c), c->instrOffset});
    VM_ForEachFrame(c, INT32_MAX, [&](const VMFrame& f) {
      if (out.size() < limit) out.push_back({f.savedCode, f.savedCode->name, f.savedPc});
    });
  }
  return out;
}

bool LineOf(const Position& p, int32_t* line) {
  const uint32_t* entry = Code_LineEntry(p.code, p.pc);
  if (!p.code || !p.code->lineTable || p.code->lineCount <= 0) return false;
  *line = entry ? Code_ResolveSourceLine(entry, p.code->source ? p.code->source : "", nullptr) : -1;
  return true;
}

// Not instrumented: it runs inside a fatal signal's handler over memory nobody can vouch for,
// and the handler guards against its faults itself.
#define VM_CRASH_READER __attribute__((no_sanitize("address", "undefined")))

// The fixed buffer of a crash read: whole lines only, always NUL-terminated.
struct CrashText {
  char* buf;
  size_t cap;
  size_t len = 0;
  bool full = false;  // a line did not fit: nothing after it goes in either
  VM_CRASH_READER CrashText(char* b, size_t c) : buf(b), cap(c) {
    if (cap > 0) buf[0] = 0;
  }
  // Up to `limit` bytes of s (a null s adds nothing) into `line`.
  VM_CRASH_READER static size_t Copy(char* line, size_t at, size_t room, const char* s, size_t limit) {
    for (size_t i = 0; s && s[i] && i < limit && at < room; ++i) line[at++] = s[i];
    return at;
  }
  VM_CRASH_READER void Add(const char* line, size_t n) {
    full = full || len + n + 1 > cap;
    if (full) return;
    for (size_t i = 0; i < n; ++i) buf[len + i] = line[i];
    len += n;
    buf[len] = 0;
  }
};

constexpr size_t kCrashNameBytes = 255;
constexpr int32_t kCrashEntries = 100;  // debug_get_callstack's default depth

// One position as debug_get_callstack words it: "name" or "name:line".
VM_CRASH_READER void CrashPosition(CrashText& out, const CCode* code, const char* name, int32_t pc) {
  char line[kCrashNameBytes + 16];
  size_t n = CrashText::Copy(line, 0, kCrashNameBytes, name, kCrashNameBytes);
  if (code && code->lineTable && code->lineCount > 0) {
    // Code_LineEntry's search: the last entry at or before pc.
    const uint32_t* entry = nullptr;
    for (int32_t lo = 0, hi = code->lineCount - 1; lo <= hi;) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (code->lineTable[2 * mid] <= uint32_t(pc)) {
        entry = code->lineTable + 2 * mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    const int32_t number = entry ? Code_ResolveSourceLineByWalk(entry, code->source ? code->source : "") : -1;
    char digits[12];
    int d = 0;
    uint32_t v = number < 0 ? 0u - uint32_t(number) : uint32_t(number);
    do {
      digits[d++] = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
    line[n++] = ':';
    if (number < 0) line[n++] = '-';
    while (d > 0) line[n++] = digits[--d];
  }
  line[n++] = '\n';
  out.Add(line, n);
}

}  // namespace

VM_CRASH_READER bool VM_ReadCrashCallstack(char* stack, size_t stackSize, char* function, size_t functionSize) {
  CrashText out(stack, stackSize);
  CrashText fn(function, functionSize);
  const VMExecContext* ctx = VM_CurrentContext();
  if (!ctx) return true;  // no script runs
  if (ctx->code && ctx->code->name) {
    char name[kCrashNameBytes];
    fn.Add(name, CrashText::Copy(name, 0, sizeof name, ctx->code->name, sizeof name));
  }
  int32_t entries = 0;
  // The walk of Walk() and VM_ForEachFrame, with every frame checked before it is read. A settled
  // context runs its code's own buffer and holds `depth` script frames and then its run's base
  // frame; a call or return caught half-way (vm_frames_internal.h stores the frame, the code, the
  // depth and the buffer in an order that keeps one of these off until it is done) does not.
  for (const VMExecContext* c = ctx; c && entries < kCrashEntries; c = c->parent) {
    CrashPosition(out, c->code, c->code ? c->code->name : "", c->instrOffset);
    ++entries;
    if (c->depth < 0 || c->stackSize < 0) return false;
    // A run not yet given its code, or a call switching code.
    if (!c->code || c->code->bytecode != c->codeBuffer) return false;
    const uintptr_t low = reinterpret_cast<uintptr_t>(c->stack);
    const uintptr_t high = low + uint32_t(c->stackSize);
    const bool block = c->stack && size_t(c->stackSize) >= sizeof(VMFrame);
    auto frameOk = [&](const VMFrame* f) VM_CRASH_READER {
      const uintptr_t at = reinterpret_cast<uintptr_t>(f);
      return block && at >= low && at <= high - sizeof(VMFrame) && at % alignof(VMFrame) == 0 &&
             f->magic == kFrameMagic;
    };
    const VMFrame* f = c->frame;
    int32_t d = 0;
    for (; d < c->depth && entries < kCrashEntries; ++d) {
      if (!f || !frameOk(f) || !f->savedCodeBuffer || !f->savedCode) return false;
      CrashPosition(out, f->savedCode, f->savedCode->name, f->savedPc);
      ++entries;
      // Callers lie above their callees; Frame_Caller written out, the reader stays uninstrumented.
      if (f->savedFrameOff <= 0) return false;
      f = reinterpret_cast<const VMFrame*>(reinterpret_cast<const uint8_t*>(f) + f->savedFrameOff);
    }
    if (d == c->depth && (!f || !frameOk(f) || f->savedCodeBuffer)) return false;
  }
  return true;
}

char* VM_BuildCallstackText() {
  if (!VM_CurrentContext()) return StrDup("allocated_outside_vm:-1");
  StringBuilder sb;
  for (const Position& p : Walk(SIZE_MAX)) {
    int32_t line = -1;
    if (!LineOf(p, &line)) line = -1;
    char num[32];
    std::snprintf(num, sizeof num, ":%d\n", line);
    if (p.name) sb.Append(p.name);
    sb.Append(num);
  }
  return StrDup(sb.Text());
}

void F_DebugGetCallstack(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int32_t maxDepth = argc > 0 ? ValueToInt32(&args[0]) : 100;
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  Array_MakeEmpty(&result);
  if (maxDepth < 0) return;
  int64_t total = 0;
  for (VMExecContext* c = VM_CurrentContext(); c; c = c->parent) total += int64_t(c->depth) + 1;
  const int32_t count = int32_t(std::min<int64_t>(maxDepth, total)) + 1;
  const std::vector<Position> positions = Walk(size_t(count - 1));
  RValue zero;
  RValue_SetReal(&zero, 0.0);
  Array_SetElement(&result, &zero, nullptr, count - 1);  // sized once
  for (size_t i = 0; i < positions.size(); ++i) {
    const Position& p = positions[i];
    std::string text = p.name ? p.name : "";
    int32_t line;
    if (LineOf(p, &line)) text += ":" + std::to_string(line);
    RValue s;
    s.kind = VALUE_UNDEFINED;
    s.flags = 0;
    SetValueString(&s, text.c_str());
    Array_SetElement(&result, &s, nullptr, int32_t(i));
    RValue_Free(&s);
  }
  for (int32_t i = int32_t(positions.size()); i < count - 1; ++i) Array_SetElement(&result, &zero, nullptr, i);
}

}  // namespace vm
