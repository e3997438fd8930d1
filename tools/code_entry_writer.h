// CODE entry writer: the entries of a data file's code chunk, in the new format (a shared
// bytecode per script, each function an entry offset into it) or the old one (each entry holds
// its own code). Writes into the open chunk of a DataFileWriter; the caller writes the chunk's
// offset table and binds its labels through `entry_labels`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct CodeFunction {
  std::string name;
  uint16_t locals = 0;
  uint16_t args = 0;        // 13 bits
  uint8_t flags = 0;        // 3 bits (bit 2: no locals object)
  uint32_t entry_offset = 0;  // byte offset of the first instruction in the script's bytecode
};

// One script: its bytecode, shared by its functions.
struct CodeScript {
  std::vector<uint8_t> bytecode;
  std::vector<CodeFunction> functions;
};

struct OldCodeEntry {
  std::string name;
  std::vector<uint8_t> bytecode;
};

// New format: every function's 20-byte entry in order, then the scripts' bytecode (4-aligned).
// Binds entry_labels[i] (when given, one per function in order) at entry i. Returns the file
// offset of each entry.
std::vector<uint64_t> WriteCodeEntries(DataFileWriter& w, const std::vector<CodeScript>& scripts,
                                       const std::vector<Label>* entry_labels = nullptr);

// Old format: name, code length, then the code, per entry.
std::vector<uint64_t> WriteOldCodeEntries(DataFileWriter& w, const std::vector<OldCodeEntry>& entries,
                                          const std::vector<Label>* entry_labels = nullptr);

}  // namespace tools
