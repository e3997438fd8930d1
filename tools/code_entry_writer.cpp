/*
 * Lays out code entries and hands back the file offset of each. In the new format entries come
 * before the bytecode they refer to, so each offset field goes out as zero and is patched once
 * every script's bytecode has a place. The old format puts the code straight behind its name and
 * length and needs no patching.
 */
#include "code_entry_writer.h"

namespace tools {

std::vector<uint64_t> WriteCodeEntries(DataFileWriter& w, const std::vector<CodeScript>& scripts,
                                       const std::vector<Label>* entry_labels) {
  std::vector<uint64_t> offsets;
  struct Pending {
    uint64_t field;  // the shared-bytecode offset field
    size_t script;
  };
  std::vector<Pending> pending;
  size_t n = 0;
  for (size_t s = 0; s < scripts.size(); ++s) {
    for (const CodeFunction& f : scripts[s].functions) {
      if (entry_labels && n < entry_labels->size()) w.Bind((*entry_labels)[n]);
      ++n;
      offsets.push_back(w.Offset());
      w.StringRef(f.name);
      w.U32(uint32_t(scripts[s].bytecode.size()));
      w.U16(f.locals);
      // Arguments take the low 13 bits and flags the top 3, so args 2 with flags 4 gives 0x8002;
      // higher bits of either are dropped.
      w.U16(uint16_t((f.args & 0x1FFFu) | (uint32_t(f.flags & 7u) << 13)));
      pending.push_back({w.Offset(), s});
      w.I32(0);  // patched once the bytecode is placed
      w.U32(f.entry_offset);
    }
  }
  std::vector<uint64_t> blob(scripts.size());
  for (size_t s = 0; s < scripts.size(); ++s) {
    w.Align(4);
    blob[s] = w.Offset();
    w.Bytes(scripts[s].bytecode.data(), scripts[s].bytecode.size());
  }
  // The stored value counts from the field itself, not from the entry's start: a field at 112 with
  // bytecode at 120 holds 8.
  for (const Pending& p : pending) w.PatchU32(p.field, uint32_t(int64_t(blob[p.script]) - int64_t(p.field)));
  return offsets;
}

std::vector<uint64_t> WriteOldCodeEntries(DataFileWriter& w, const std::vector<OldCodeEntry>& entries,
                                          const std::vector<Label>* entry_labels) {
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entry_labels && i < entry_labels->size()) w.Bind((*entry_labels)[i]);
    offsets.push_back(w.Offset());
    w.StringRef(entries[i].name);
    w.U32(uint32_t(entries[i].bytecode.size()));
    w.Bytes(entries[i].bytecode.data(), entries[i].bytecode.size());
  }
  return offsets;
}

}  // namespace tools
