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

}  // namespace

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
