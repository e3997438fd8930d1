// STRG, CODE, VARI and FUNC: the string and code tables, and the in-place patching of every
// variable and function use in the bytecode (plus the old-format opcode rewrite).
//
// Occurrence chains come from the file: every chain address is checked to lie, with the words it
// reads and writes, inside one bytecode range of the CODE chunk, and an occurrence count above
// the bytecode's size / 4 is refused, so a hostile chain can neither write outside the bytecode
// nor loop for long. Names are resolved once per entry, never per use.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "core/log_console.h"
#include "runner/chunk_check_internal.h"
#include "runner/chunk_readers_internal.h"
#include "runner/game_data.h"
#include "runner/runner_internal.h"
#include "vm/builtins.h"
#include "buffer/value_record.h"
#include "value/script_object.h"
#include "vm/bytecode.h"
#include "vm/code.h"
#include "vm/builtin_variables.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/variable_names.h"

using chunks::U32;

namespace {

struct CodeState {
  std::vector<uint32_t> entries;  // file offset of each CODE entry
  // Old-format runtime names (VARI below format 15): index + 100000 is the slot.
  std::vector<std::string> oldNames;
  std::unordered_map<std::string, int32_t> oldSlots;
  size_t lastRange = 0;  // range cache of the chain walks
  std::vector<const char*> strings;  // STRG texts in the image, the VM's push.s table
};

CodeState& S() {
  static CodeState state;
  return state;
}

// The VM's variable-name tables: one name table sized for the runtime names.
void VmResize(uint32_t, uint32_t runtime) { vm::VariableNames_Resize(runtime); }
int32_t VmFind(const char* name) { return vm::VariableNames_Find(name); }
int32_t VmBuiltinVariable(const char* name) { return vm::Variable_BuiltIn_Find(name); }

VariableNameService& Service() {
  static VariableNameService service{VmResize, VmFind, VmBuiltinVariable};
  return service;
}

// Fatal load errors end the start with exit code 1.
bool LoadFatal(const char* format, const char* name) {
  char text[1100];
  std::snprintf(text, sizeof text, format, name ? name : "");
  vm::Error_Show(text, true);
  Run().ExitCode = 1;
  return false;
}

// True when [begin, end) lies inside one bytecode range.
bool InBytecode(uint64_t begin, uint64_t end) {
  const auto& ranges = Code().bytecodeRanges;
  if (ranges.empty()) return false;
  size_t& i = S().lastRange;
  if (i < ranges.size() && begin >= ranges[i].first && end <= ranges[i].second) return true;
  auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(uint32_t(begin), UINT32_MAX));
  if (it == ranges.begin()) return false;
  --it;
  if (begin >= it->first && end <= it->second) {
    i = size_t(it - ranges.begin());
    return true;
  }
  return false;
}

bool CheckOccurrences(const char* tag, const char* name, uint32_t count) {
  if (uint64_t(count) > Code().bytecodeBytes / 4) {
    return chunks::Reader(tag).Fail("occurrence count %u of \"%s\" exceeds the bytecode (%llu bytes)",
                        count, name, static_cast<unsigned long long>(Code().bytecodeBytes));
  }
  return true;
}

// Variable chains: the address is the instruction, its operand the next word.
bool PatchVariableChain(const char* tag, const char* name, int32_t slot, uint32_t count,
                        uint32_t first, bool newFormat) {
  if (!CheckOccurrences(tag, name, count)) return false;
  uint8_t* image = const_cast<uint8_t*>(chunks::Image());
  int64_t address = first;
  const int shift = newFormat ? 4 : 3;  // sign-extend 28 or 29 bits
  for (uint32_t k = 0; k < count; ++k) {
    if (address < 0 || !InBytecode(uint64_t(address), uint64_t(address) + 8)) {
      return chunks::Reader(tag).Fail("use %u of \"%s\" at offset %lld lies outside the bytecode", k,
                          name, static_cast<long long>(address));
    }
    uint8_t* operand = image + address + 4;
    const uint32_t old = U32(operand);
    const int32_t distance = int32_t(old << shift) >> shift;
    chunks::PutU32(operand, (uint32_t(slot) & 0x07FFFFFFu) | (old & 0xF8000000u));
    address += distance;
  }
  Code().patchedUses += count;
  return true;
}

// Function chains. New format: the address is the operand itself, the instruction the word
// before it; old format: the instruction, operand at + 4.
bool PatchFunctionChain(const char* tag, const char* name, int32_t id, uint32_t count,
                        uint32_t first, bool newFormat) {
  if (!CheckOccurrences(tag, name, count)) return false;
  uint8_t* image = const_cast<uint8_t*>(chunks::Image());
  int64_t address = first;
  for (uint32_t k = 0; k < count; ++k) {
    const int64_t begin = newFormat ? address - 4 : address;
    if (begin < 0 || !InBytecode(uint64_t(begin), uint64_t(begin) + 8)) {
      return chunks::Reader(tag).Fail("use %u of \"%s\" at offset %lld lies outside the bytecode", k,
                          name, static_cast<long long>(address));
    }
    uint8_t* operand = image + begin + 4;
    const uint32_t old = U32(operand);
    uint32_t value = uint32_t(id);
    if (newFormat && (U32(image + begin) & 0xFFFFu) == vm::VMB_PushRef) {
      value |= vm::kPushRefFunctionTag;
    }
    chunks::PutU32(operand, value);
    address += int32_t(old);
  }
  Code().patchedUses += count;
  return true;
}

// Reads and checks the CODE table: every entry, name and bytecode inside the chunk.
bool ParseCode(const uint8_t* body, uint32_t length) {
  CodeTables& c = Code();
  CodeState& s = S();
  const chunks::Body b{"CODE", body, length};
  uint32_t count = 0;
  if (!b.ReadCount(0, 4, "code count", &count)) return false;
  const uint8_t* image = chunks::Image();
  const uint64_t chunkBegin = uint64_t(body - image), chunkEnd = chunkBegin + length;
  const bool newFormat = Gen8().newCodeFormat;
  const uint64_t head = newFormat ? 20 : 8;
  s.entries.assign(count, 0);
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  ranges.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(body + 4 + 4ull * i);
    if (at < chunkBegin || at + head > chunkEnd) {
      return chunks::Reader("CODE").Fail("entry %u at offset %u lies outside the chunk", i, at);
    }
    const char* name = nullptr;
    if (!chunks::Text("CODE", "entry name", U32(image + at), &name)) return false;
    const uint32_t size = U32(image + at + 4);
    int64_t start = at + 8;
    if (newFormat) {
      start = int64_t(at) + 12 + int32_t(U32(image + at + 12));
      if (U32(image + at + 16) > size) {
        return chunks::Reader("CODE").Fail("entry %u starts past its bytecode", i);
      }
    }
    if (start < int64_t(chunkBegin) || uint64_t(start) + size > chunkEnd) {
      return chunks::Reader("CODE").Fail("bytecode of entry %u (%u bytes) lies outside the chunk", i,
                          size);
    }
    s.entries[i] = at;
    if (size != 0) ranges.emplace_back(uint32_t(start), uint32_t(start + size));
  }
  std::sort(ranges.begin(), ranges.end());
  c.bytecodeRanges.clear();
  c.bytecodeBytes = 0;
  for (const auto& r : ranges) {
    if (!c.bytecodeRanges.empty() && r.first <= c.bytecodeRanges.back().second) {
      c.bytecodeRanges.back().second = std::max(c.bytecodeRanges.back().second, r.second);
    } else {
      c.bytecodeRanges.push_back(r);
    }
  }
  for (const auto& r : c.bytecodeRanges) c.bytecodeBytes += r.second - r.first;
  s.lastRange = 0;
  c.codeTable = body + 4;
  c.codeCount = count;
  c.codeLoaded = true;
  return true;
}

// Chains are checked against the CODE ranges, so VARI needs them even when it comes first.
bool EnsureCode() {
  if (Code().codeLoaded) return true;
  uint32_t length = 0;
  const uint8_t* body = chunks::FindChunk(ChunkTag("CODE"), &length);
  if (body == nullptr) return true;  // no code: every chain is refused
  return ParseCode(body, length);
}

bool VARI_LoadOld(const uint8_t* body, uint32_t length) {
  CodeState& s = S();
  for (uint64_t at = 0; at + 12 <= length; at += 12) {
    const char* name = nullptr;
    if (!chunks::Text("VARI", "variable name", U32(body + at), &name)) return false;
    if (name == nullptr) name = "";
    ++Code().nameLookups;
    int32_t slot = Service().builtinVariable(name);
    if (slot < 0) {
      auto [it, added] = s.oldSlots.try_emplace(name, int32_t(100000 + s.oldNames.size()));
      if (added) {
        s.oldNames.emplace_back(name);
        vm::VariableNames_OldFormatAdd(name);  // the VM names slots from the same list
      }
      slot = it->second;
    }
    if (!PatchVariableChain("VARI", name, slot, U32(body + at + 4), U32(body + at + 8), false)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Chunks_SetVariableNameService(const VariableNameService& service) { Service() = service; }
void Chunks_ResetVariableNameService() {
  Service() = VariableNameService{VmResize, VmFind, VmBuiltinVariable};
}

const std::vector<std::string>& Chunks_OldFormatVariableNames() { return S().oldNames; }

void Code_ResetTables() {
  Code() = CodeTables{};
  CodeState& s = S();
  s.entries.clear();
  s.oldNames.clear();
  s.oldSlots.clear();
  s.lastRange = 0;
  s.strings.clear();
  vm::VM_Hooks().strings = nullptr;
  vm::VM_Hooks().stringCount = 0;
  vm::VariableNames_OldFormatClear();
}

const char* Strings_Get(uint32_t index) {
  const CodeTables& c = Code();
  if (index >= c.stringCount) return nullptr;
  return reinterpret_cast<const char*>(chunks::Image() + U32(c.stringTable + 4ull * index) + 4);
}

bool STRG_Load(const uint8_t* body, uint32_t length) {
  const chunks::Body b{"STRG", body, length};
  uint32_t count = 0;
  if (!b.ReadCount(0, 4, "string count", &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(body + 4 + 4ull * i);
    const uint8_t* record = chunks::At(at, 4);
    if (record == nullptr) return chunks::Reader("STRG").Fail("string %u at offset %u lies past the image", i, at);
    const uint32_t size = U32(record);
    const uint8_t* text = chunks::At(at, 5ull + size);
    if (text == nullptr || text[4 + uint64_t(size)] != 0) {
      return chunks::Reader("STRG").Fail("string %u (%u bytes) runs past the image or has no end", i, size);
    }
  }
  Code().stringTable = body + 4;
  Code().stringCount = count;
  std::vector<const char*>& texts = S().strings;
  texts.resize(count);
  for (uint32_t i = 0; i < count; ++i) texts[i] = reinterpret_cast<const char*>(chunks::At(U32(body + 4 + 4ull * i), 4) + 4);
  vm::VM_Hooks().strings = texts.data();
  vm::VM_Hooks().stringCount = int32_t(count);
  return true;
}

bool CODE_FirstWalk(const uint8_t* body, uint32_t length) {
  if (!ParseCode(body, length)) return false;
  // The VM builds its code records from the same checked entries.
  vm::CodeChunk chunk;
  chunk.file = chunks::Image();
  chunk.fileSize = chunks::ImageSize();
  chunk.entries = S().entries;
  chunk.oldFormat = !Gen8().newCodeFormat;
  for (uint32_t i = 0; i < chunk.entries.size(); ++i) {
    const char* source = DebugFile_SourceText(i);
    uint32_t n = 0;
    const uint32_t* lines = DebugFile_LineInfo(i, &n);
    if (source == nullptr && lines == nullptr) continue;
    chunk.sources.resize(i + 1, nullptr);
    chunk.sources[i] = source;
    if (lines != nullptr) {
      chunk.lineTables.resize(i + 1);
      chunk.lineTables[i].assign(lines, lines + n);
    }
  }
  vm::Code_SetChunk(std::move(chunk));
  return true;
}

bool VARI_Load(const uint8_t* body, uint32_t length) {
  CodeTables& c = Code();
  if (length < 32) {
    Service().resize(0, 0);
    return true;  // no variables; the walk goes on
  }
  c.globalVarCount = c.instanceVarCount = c.localVarCount = 0;
  ScriptObject_SetInitialVariableCount(0);
  if (!EnsureCode()) return false;
  if (!Gen8().newCodeFormat) return VARI_LoadOld(body, length);
  c.globalVarCount = U32(body);
  c.instanceVarCount = U32(body + 4);
  if (c.instanceVarCount == 0) c.instanceVarCount = 2;
  ScriptObject_SetInitialVariableCount(c.instanceVarCount);
  c.localVarCount = U32(body + 8);
  if (c.globalVarCount > (length - 12) / 20 + 100000u) {
    return chunks::Reader("VARI").Fail("global count %u is past any use", c.globalVarCount);
  }
  Service().resize(c.globalVarCount, (length - 12 + 19) / 20);
  Variable_Global_SetCount(int32_t(c.globalVarCount));  // saved games start with it
  for (uint64_t at = 12; at + 20 <= length; at += 20) {
    const uint32_t nameAt = U32(body + at);
    if (nameAt == 0) break;
    const char* name = nullptr;
    if (!chunks::Text("VARI", "variable name", nameAt, &name)) return false;
    ++c.nameLookups;
    const int32_t slot = Service().find(name);
    if (slot < 0) return LoadFatal("Error on load\nUnable to find variable %s\n", name);
    if (!PatchVariableChain("VARI", name, slot, U32(body + at + 12), U32(body + at + 16), true)) {
      return false;
    }
  }
  return true;
}

bool FUNC_Load(const uint8_t* body, uint32_t length) {
  CodeTables& c = Code();
  if (!EnsureCode()) return false;
  const bool newFormat = Gen8().newCodeFormat;
  uint32_t count = length / 12;
  uint64_t first = 0;
  if (newFormat) {
    const chunks::Body b{"FUNC", body, length};
    if (!b.ReadCount(0, 12, "function count", &count)) return false;
    first = 4;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = body + first + 12ull * i;
    const char* name = nullptr;
    if (!chunks::Text("FUNC", "function name", U32(e), &name)) return false;
    ++c.nameLookups;
    int32_t id = -1;
    if (name == nullptr || *name == '\0' || !vm::FunctionFind(name, &id) || id < 0) {
      return LoadFatal("Error on load\nUnable to find function %s\n", name);
    }
    if (!PatchFunctionChain("FUNC", name, id, U32(e + 4), U32(e + 8), newFormat)) return false;
  }
  return true;
}

bool CODE_SecondWalk(const uint8_t* body, uint32_t length) {
  if (Gen8().newCodeFormat) return true;
  if (!Code().codeLoaded && !ParseCode(body, length)) return false;
  uint8_t* image = const_cast<uint8_t*>(chunks::Image());
  for (uint32_t at : S().entries) {
    vm::Bytecode_RewriteOldFormat(image + at + 8, U32(image + at + 4));
  }
  return true;
}
