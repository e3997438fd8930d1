/*
 * Serialises in-memory descriptions into data-file chunks through the caller's DataFileWriter, and
 * builds two audio images directly in memory. Where records are reached by offset, a table of
 * label references is written first and each label is bound when its record is emitted. Bytecode
 * takes a longer path: programs are assembled, their file positions computed, the uses of each
 * name linked across programs, the words re-encoded if the old format is wanted, and only then
 * written. The computed positions must match the bytes emitted later, so the two have to change
 * together. VARI and FUNC are filled from the chains gathered while linking CODE.
 */
#include "chunk_writers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "vm/bytecode.h"

namespace tools {

namespace {

// Offset of the room count within the GEN8 body. The room ids follow it directly, so with version
// 13 the count is at 0x7C and the first room at 0x80.
uint32_t RoomCountAt(uint8_t version) {
  if (version < 8) return 0x2C;
  if (version < 10) return 0x64;
  if (version == 10) return 0x68;
  if (version == 11) return 0x70;
  if (version == 12) return 0x78;
  if (version == 13) return 0x7C;
  return 0x80;
}

uint32_t ReadWord(const std::vector<uint8_t>& code, size_t at) {
  uint32_t v;
  std::memcpy(&v, code.data() + at, 4);
  return v;
}
void WriteWord(std::vector<uint8_t>& code, size_t at, uint32_t v) { std::memcpy(code.data() + at, &v, 4); }

}  // namespace

// Works in two phases: numeric fields go into a zeroed scratch body at fixed offsets, then the
// body is copied out byte by byte with string references in place of the text slots.
void WriteGen8Versioned(DataFileWriter& w, const Gen8Fields& f, const Gen8Extra& x) {
  const uint8_t version = f.format_version;
  // Build the body in a scratch buffer of fixed fields, then write it with text references.
  const uint32_t countAt = RoomCountAt(version);
  const uint32_t rooms = uint32_t(f.room_order.size());
  uint64_t size = countAt + 4 + 4ull * rooms;
  // From version 14 the game speed follows the rooms after a gap of zeros. With 2 rooms the ids
  // end at 0x8C, the speed sits at 0xB4 and the size is 0xB8.
  if (version >= 14) size = 0xACull + 4ull * rooms + 4;
  if (size < 0x48 && version >= 8) size = 0x48;
  if (size < 0x68 && version >= 10) size = 0x68;
  if (size < 0x78 && version >= 12) size = 0x78;
  if (size < 0x2C) size = 0x2C;
  std::vector<uint8_t> body(size, 0);
  auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(body.data() + at, &v, 4); };
  body[0] = f.debug_disabled;
  body[1] = version;
  put32(0x0C, x.last_instance_id);
  put32(0x10, x.last_tile_id);
  put32(0x14, f.game_id);
  if (version >= 8) {
    put32(0x3C, f.window_width);
    put32(0x40, f.window_height);
    put32(0x44, f.window_flags);
  }
  // The eight bytes end at 0x78, exactly where version 12 puts its room count.
  if (version >= 12) std::memcpy(body.data() + 0x70, &x.function_class_mask, 8);
  if (version >= 14) put32(0x7C, x.debugger_port);
  put32(countAt, rooms);
  for (uint32_t i = 0; i < rooms; ++i) put32(countAt + 4 + 4 * i, f.room_order[i]);
  if (version >= 14) std::memcpy(body.data() + 0xAC + 4 * rooms, &f.game_speed, 4);

  w.BeginChunk("GEN8");
  const uint64_t start = w.Offset();
  // Texts at 0x04, 0x08, 0x28 and (10 and later) 0x64 go through the pool.
  auto textAt = [&](uint32_t at) {
    // The version test on 0x64 matters: in versions 8 and 9 that offset is the room count, which a
    // string reference would overwrite.
    return at == 0x04 || at == 0x08 || at == 0x28 || (version >= 10 && at == 0x64);
  };
  // The step of 4 relies on a reference or null taking one word; other bytes are copied singly, so
  // the output stays in step with the scratch offsets.
  for (uint32_t at = 0; at < size;) {
    if (at % 4 == 0 && textAt(at)) {
      if (at == 0x04) w.StringRef(f.file_name);
      else if (at == 0x08) {
        if (x.config_null) w.Null();
        else w.StringRef(f.config_name);
      } else if (at == 0x28) w.StringRef(f.project_name);
      else w.StringRef(f.display_name);
      at += 4;
    } else {
      w.U8(body[at]);
      ++at;
    }
  }
  (void)start;
  w.EndChunk();
}

void WriteOptnChunk(DataFileWriter& w, const OptnFields& f) {
  w.BeginChunk("OPTN");
  w.I32(-1);
  w.U32(f.version);
  w.U64(f.flags);
  w.U32(0);
  w.U32(f.window_colour);
  w.Fill(36);
  // The fields before this count take 60 bytes. The constants follow inline as name and value
  // references, with no offset table.
  w.U32(uint32_t(f.constants.size()));
  for (const auto& [name, value] : f.constants) {
    w.StringRef(name);
    w.StringRef(value);
  }
  w.EndChunk();
}

// Rewrites new-format instruction words in place, leaving operands and the code size unchanged. A
// failure returns at the offending word, with the words before it already converted, so the buffer
// should be dropped then.
bool EncodeOldFormat(std::vector<uint8_t>& code, std::string* error) {
  // Old low five bits by new opcode (the inverse of the loader's table); -1: no old form.
  int oldOf[32];
  for (int& v : oldOf) v = -1;
  static const uint8_t kOldToNew[32] = {0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                        0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
                                        0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16,
                                        0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1F};
  // Several old codes map to 0x15. Walking down lets the lowest old code win for a repeated value;
  // new opcodes missing from the table keep -1 and are refused below.
  for (int o = 31; o >= 0; --o) oldOf[kOldToNew[o]] = o;
  size_t p = 0;
  while (p + 4 <= code.size()) {
    const uint32_t word = ReadWord(code, p);
    const uint32_t n = (word >> 24) & 31u;
    uint32_t out;
    // The old form has no kind byte: the comparison is part of the opcode. Kind 3 becomes top byte
    // 0x13 and bits 8-15 are cleared. Kinds outside 1-6, or a word with any of its top three bits
    // set, cannot be expressed that way.
    if (n == vm::VMH_Set) {
      const uint32_t kind = (word >> 8) & 0xFFu;
      if (kind < 1 || kind > 6 || (word >> 29) != 0) {
        if (error) *error = "set without an old form at " + std::to_string(p);
        return false;
      }
      out = (word & 0x00FF00FFu) | ((0x10u + kind) << 24);
    } else {
      if (oldOf[n] < 0) {
        if (error) *error = "opcode without an old form at " + std::to_string(p);
        return false;
      }
      // Only the low five bits of the top byte change; the three bits above them and the lower 24
      // bits are carried over.
      out = (word & 0xE0FFFFFFu) | (uint32_t(oldOf[n]) << 24);
    }
    WriteWord(code, p, out);
    // The length comes from the word as read, before conversion, so that operand words are skipped
    // and never mistaken for opcodes.
    p += vm::Instr_Length(word);
  }
  // The position overshoots when the last operand is cut short, and stops early when one to three
  // stray bytes remain. Empty code passes.
  if (p != code.size()) {
    if (error) *error = "code ends inside an operand";
    return false;
  }
  return true;
}

namespace {

// The distinct "local.NAME" variables a program names: the locals its entry declares.
uint16_t LocalCount(const std::string& source) {
  // A set, so a local named many times in the source counts once.
  std::set<std::string> names;
  for (size_t at = source.find("local."); at != std::string::npos; at = source.find("local.", at + 1)) {
    // Skips matches inside a longer identifier, such as "mylocal.x".
    if (at > 0 && (std::isalnum(uint8_t(source[at - 1])) || source[at - 1] == '_')) continue;
    size_t end = at + 6;
    while (end < source.size() && (std::isalnum(uint8_t(source[end])) || source[end] == '_')) ++end;
    if (end > at + 6) names.insert(source.substr(at + 6, end - at - 6));
  }
  // Clamped because the CODE entry stores the count in 16 bits.
  return uint16_t(std::min<size_t>(names.size(), 0xFFFF));
}

}  // namespace

// The stages depend on each other: link distances need final file positions, and positions need
// the size of every program's code. Everything is therefore assembled before the CODE chunk is
// begun, and an assembly error returns with no chunk started.
CodeChunksResult WriteCodeChunks(DataFileWriter& w, const std::vector<CodeProgram>& programs,
                                 bool new_format, const VariHeader& header,
                                 const std::vector<std::string>& extra_variables) {
  CodeChunksResult result;
  struct Unit {
    std::vector<uint8_t> code;
    std::vector<NameUse> uses;
  };
  std::vector<Unit> units;
  // Strings get their real index from the writer's table. Variables and functions get a
  // placeholder 0, because linking later replaces those id bits with distances.
  NameResolver resolver = [&w](NameKind kind, std::string_view name) -> std::optional<int32_t> {
    if (kind == NameKind::String) return int32_t(w.StringIndex(name));
    return 0;
  };
  for (const CodeProgram& p : programs) {
    Assembly a = Assemble(p.source, resolver);
    if (!a.ok) {
      result.error = p.name + ": " + a.error.ToString();
      return result;
    }
    // Units keep the order of the programs, so one index serves programs, units, labels and blob.
    units.push_back(Unit{std::move(a.code), std::move(a.uses)});
  }
  // Place the bytecode: new format after all 20-byte entries (4-aligned), old inside each entry.
  w.BeginChunk("CODE");
  std::vector<Label> labels = w.OffsetList(units.size());
  std::vector<uint64_t> blob(units.size());
  // Read after the offset list is written, so this is where the first entry will start.
  uint64_t pos = w.Offset();
  if (new_format) {
    pos += 20ull * units.size();
    for (size_t i = 0; i < units.size(); ++i) {
      // With two entries starting at 100, the first code goes to 140; if it is 6 bytes long, the
      // next is rounded up from 146 to 148.
      pos = (pos + 3) & ~3ull;
      blob[i] = pos;
      pos += units[i].code.size();
    }
  } else {
    for (size_t i = 0; i < units.size(); ++i) {
      // The 8 bytes are the entry's name reference and code size. Two 12-byte programs starting at
      // 100 have their code at 108 and 128.
      blob[i] = pos + 8;
      pos += 8 + units[i].code.size();
    }
  }
  // Link every name's uses, in file order, across all programs.
  struct Chain {
    uint32_t count = 0;
    uint64_t first = 0;
    size_t lastUnit = 0;
    uint32_t lastOperand = 0;  // operand offset of the latest use within its unit
    uint64_t lastAddress = 0;
  };
  // Index 0 holds variables, 1 functions. The map sorts by name, so order keeps the sequence of
  // first use that VARI and FUNC are written in.
  std::map<std::string, Chain> chains[2];
  std::vector<std::string> order[2];
  for (size_t i = 0; i < units.size(); ++i) {
    for (const NameUse& u : units[i].uses) {
      if (u.kind == NameKind::String) continue;
      const int k = u.kind == NameKind::Variable ? 0 : 1;
      // Chain addresses: variables and old-format functions the instruction, new-format
      // functions the operand.
      const uint64_t address = blob[i] + ((k == 1 && new_format) ? u.operand : u.operand - 4);
      auto [it, added] = chains[k].try_emplace(u.name);
      Chain& c = it->second;
      if (added) {
        order[k].push_back(u.name);
        c.first = address;
      } else {
        // A link is known only once the next use appears, so the distance is stored in the
        // previous use's operand, which may lie in an earlier program. Uses at 200 and 260 put 60
        // in the operand of the first.
        const int64_t distance = int64_t(address) - int64_t(c.lastAddress);
        std::vector<uint8_t>& code = units[c.lastUnit].code;
        uint32_t word = ReadWord(code, c.lastOperand);
        // A function operand is nothing but the link. A variable operand keeps its top flag bits,
        // four in the new format and three in the old, and only the bits below them take the
        // distance.
        if (k == 1) word = uint32_t(distance);
        else if (new_format) word = (word & 0xF0000000u) | (uint32_t(distance) & 0x0FFFFFFFu);
        else word = (word & 0xE0000000u) | (uint32_t(distance) & 0x1FFFFFFFu);
        WriteWord(code, c.lastOperand, word);
      }
      ++c.count;
      c.lastUnit = i;
      c.lastOperand = u.operand;
      c.lastAddress = address;
    }
  }
  // Ends each chain by zeroing the link of its last use, again sparing a variable's flag bits. A
  // name used once gets only this step.
  for (int k = 0; k < 2; ++k) {
    for (auto& [name, c] : chains[k]) {
      std::vector<uint8_t>& code = units[c.lastUnit].code;
      uint32_t word = ReadWord(code, c.lastOperand);
      word = k == 1 ? 0 : (word & (new_format ? 0xF0000000u : 0xE0000000u));
      WriteWord(code, c.lastOperand, word);
    }
  }
  if (!new_format) {
    for (Unit& u : units) {
      // The conversion keeps every size, so the positions in blob and the distances computed from
      // them still hold.
      if (!EncodeOldFormat(u.code, &result.error)) return result;
    }
  }
  // Entries and bytecode.
  if (new_format) {
    // One entry is 4 + 4 + 2 + 2 + 4 + 4 = 20 bytes. The placement loop above counts on that
    // figure, so a new field here must be added there too.
    for (size_t i = 0; i < units.size(); ++i) {
      w.Bind(labels[i]);
      w.StringRef(programs[i].name);
      w.U32(uint32_t(units[i].code.size()));
      w.U16(LocalCount(programs[i].source));
      // Only the low 13 bits of the argument count are stored.
      w.U16(uint16_t(programs[i].args & 0x1FFFu));
      const uint64_t field = w.Offset();
      // The code offset is relative to this field itself, not to the entry or the file. An entry
      // at 100 has the field at 112, so code at 140 is stored as 28.
      w.I32(int32_t(int64_t(blob[i]) - int64_t(field)));
      w.U32(0);
    }
    for (size_t i = 0; i < units.size(); ++i) {
      // Must repeat the rounding of the placement loop; otherwise the offsets and chain addresses
      // already computed would miss the code.
      w.Align(4);
      w.Bytes(units[i].code.data(), units[i].code.size());
    }
  } else {
    for (size_t i = 0; i < units.size(); ++i) {
      w.Bind(labels[i]);
      w.StringRef(programs[i].name);
      // The code follows its own size directly, without alignment, as the old-format placement
      // assumed.
      w.U32(uint32_t(units[i].code.size()));
      w.Bytes(units[i].code.data(), units[i].code.size());
    }
  }
  w.EndChunk();

  w.BeginChunk("VARI");
  const uint64_t variStart = w.Offset();
  if (new_format) {
    w.U32(header.globals);
    w.U32(header.instance);
    w.U32(header.locals);
  }
  // Entries are 20 bytes in the new format and 12 in the old. The first address is an absolute
  // file position, since it was built from blob.
  for (const std::string& name : order[0]) {
    const Chain& c = chains[0][name];
    w.StringRef(name);
    if (new_format) {
      w.U32(0);
      w.U32(0);
    }
    w.U32(c.count);
    w.U32(uint32_t(c.first));
  }
  // Names no instruction uses still get entries, with a count and first address of 0.
  for (const std::string& name : extra_variables) {
    w.StringRef(name);
    if (new_format) {
      w.U32(0);
      w.U32(0);
    }
    w.U32(0);
    w.U32(0);
  }
  // A chunk under 32 bytes holds no variables for the loader.
  if (w.Offset() - variStart < 32) w.Fill(size_t(32 - (w.Offset() - variStart)));
  w.EndChunk();

  w.BeginChunk("FUNC");
  // Only the new format states the number of functions; old entries simply run to the end of the
  // chunk.
  if (new_format) w.U32(uint32_t(order[1].size()));
  for (const std::string& name : order[1]) {
    const Chain& c = chains[1][name];
    w.StringRef(name);
    w.U32(c.count);
    w.U32(uint32_t(c.first));
  }
  w.EndChunk();
  // The writer's error is checked once here, so a failure in any of the three chunks clears ok.
  result.ok = w.error().empty();
  if (!result.ok) result.error = w.error();
  return result;
}

// Returns the entry labels so that other chunks can refer to them; WriteEmbiChunk takes labels of
// this type.
std::vector<Label> WriteTpagChunk(DataFileWriter& w, const std::vector<PageEntry>& entries) {
  w.BeginChunk("TPAG");
  std::vector<Label> labels = w.OffsetList(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    w.Bind(labels[i]);
    const PageEntry& e = entries[i];
    // The order of this list is the order in the file: eleven 16-bit values, 22 bytes per entry.
    for (int16_t v : {e.x, e.y, e.w, e.h, e.xo, e.yo, e.dw, e.dh, e.ow, e.oh, e.page}) w.U16(uint16_t(v));
  }
  w.EndChunk();
  return labels;
}

void WriteTxtrChunk(DataFileWriter& w, const std::vector<TexturePage>& pages) {
  w.BeginChunk("TXTR");
  std::vector<Label> labels = w.OffsetList(pages.size());
  std::vector<Label> blobs(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    w.Bind(labels[i]);
    const TexturePage& p = pages[i];
    w.U32(p.flags);
    w.U32(p.levels);
    w.U32(uint32_t(p.blob.size()));
    w.U32(p.width);
    w.U32(p.height);
    w.U32(p.group_number);
    // A page without data gets a null reference and no label, so the second loop has to skip the
    // same pages.
    if (p.blob.empty()) {
      w.Null();
    } else {
      blobs[i] = w.NewLabel();
      w.Ref(blobs[i]);
    }
  }
  // Image data goes after all the records, which keeps the records contiguous.
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].blob.empty()) continue;
    w.Bind(blobs[i]);
    w.Bytes(pages[i].blob.data(), pages[i].blob.size());
  }
  w.EndChunk();
}

void WriteU32ListChunk(DataFileWriter& w, const char* tag, const std::vector<uint32_t>& values) {
  w.BeginChunk(tag);
  w.U32(uint32_t(values.size()));
  for (uint32_t v : values) w.U32(v);
  w.EndChunk();
}

void WriteFeatChunk(DataFileWriter& w, const std::vector<std::string>& names) {
  w.BeginChunk("FEAT");
  w.U32(uint32_t(names.size()));
  for (const std::string& n : names) w.StringRef(n);
  w.EndChunk();
}

void WriteTginChunk(DataFileWriter& w, const std::vector<TextureGroupDesc>& groups, uint32_t version) {
  w.BeginChunk("TGIN");
  w.U32(version);
  const std::vector<Label> records = w.OffsetList(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    const TextureGroupDesc& g = groups[i];
    w.Bind(records[i]);
    w.StringRef(g.name);
    w.StringRef(g.directory);
    w.StringRef(g.extension);
    w.U32(g.type);
    const std::vector<uint32_t>* lists[4] = {&g.pages, &g.sprites, &g.fonts, &g.tilesets};
    // Four references close the record and their lists follow at once, before the next group's
    // record. The loops share the index order pages, sprites, fonts, tilesets, which must not
    // differ between them.
    Label at[4];
    for (Label& l : at) {
      l = w.NewLabel();
      w.Ref(l);
    }
    for (int k = 0; k < 4; ++k) {
      w.Bind(at[k]);
      w.U32(uint32_t(lists[k]->size()));
      for (uint32_t v : *lists[k]) w.U32(v);
    }
  }
  w.EndChunk();
}

void WriteEmbiChunk(DataFileWriter& w, uint32_t version,
                    const std::vector<std::pair<std::string, Label>>& images) {
  w.BeginChunk("EMBI");
  w.U32(version);
  w.U32(uint32_t(images.size()));
  for (const auto& [name, entry] : images) {
    w.StringRef(name);
    // An image without a valid label keeps its name and gets a null entry.
    if (entry.valid()) w.Ref(entry);
    else w.Null();
  }
  w.EndChunk();
}

void WriteScptChunk(DataFileWriter& w, const std::vector<ScriptDesc>& scripts) {
  w.BeginChunk("SCPT");
  w.U32(uint32_t(scripts.size()));
  std::vector<Label> labels(scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    // An empty script still takes a slot, so the indices of later scripts do not shift.
    if (scripts[i].empty) {
      w.Null();
    } else {
      labels[i] = w.NewLabel();
      w.Ref(labels[i]);
    }
  }
  for (size_t i = 0; i < scripts.size(); ++i) {
    const ScriptDesc& s = scripts[i];
    if (s.empty) continue;
    w.Bind(labels[i]);
    w.StringRef(s.name);
    // The second field depends on the form: a reference to the script's text, or a number from
    // s.code.
    if (s.textForm) {
      w.StringRef(s.text);
    } else {
      w.U32(s.code);
    }
  }
  w.EndChunk();
}

void WriteRecordListChunk(DataFileWriter& w, const char* tag, uint32_t skip,
                          const std::vector<std::vector<uint8_t>>& records) {
  w.BeginChunk(tag);
  // Puts the given number of zero words ahead of the count, for chunks whose list does not start
  // at once.
  for (uint32_t i = 0; i < skip; ++i) w.U32(0);
  w.U32(uint32_t(records.size()));
  std::vector<Label> labels(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // An empty record becomes a null slot and is passed over below; a record with no bytes
    // therefore cannot be told from an absent one.
    if (records[i].empty()) {
      w.Null();
    } else {
      labels[i] = w.NewLabel();
      w.Ref(labels[i]);
    }
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].empty()) continue;
    w.Bind(labels[i]);
    w.Bytes(records[i].data(), records[i].size());
  }
  w.EndChunk();
}

void WriteSondChunk(DataFileWriter& w, const std::vector<SoundEntry>& sounds) {
  w.BeginChunk("SOND");
  w.U32(uint32_t(sounds.size()));
  std::vector<Label> labels(sounds.size());
  for (size_t i = 0; i < sounds.size(); ++i) {
    // Absence is an explicit flag here, so a sound with an empty name is still written in full.
    if (sounds[i].null_entry) {
      w.Null();
    } else {
      labels[i] = w.NewLabel();
      w.Ref(labels[i]);
    }
  }
  for (size_t i = 0; i < sounds.size(); ++i) {
    const SoundEntry& s = sounds[i];
    if (s.null_entry) continue;
    w.Bind(labels[i]);
    w.StringRef(s.name);
    w.U32(s.kind);
    w.U32(0);
    // An empty file name is stored as a null reference rather than as a reference to an empty
    // string.
    if (s.file.empty()) w.Null();
    else w.StringRef(s.file);
    w.U32(0);
    w.F32(s.volume);
    w.U32(0);
    w.U32(s.group);
    w.U32(s.data_index);
    w.F32(s.duration);
  }
  w.EndChunk();
}

// There is one more level than a plain string list: a slot points to a cell, and that cell holds
// the reference to the name. An empty name leaves its slot null.
void WriteAgrpChunk(DataFileWriter& w, const std::vector<std::string>& groups) {
  w.BeginChunk("AGRP");
  w.U32(uint32_t(groups.size()));
  std::vector<Label> labels(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].empty()) {
      w.Null();
    } else {
      labels[i] = w.NewLabel();
      w.Ref(labels[i]);
    }
  }
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].empty()) continue;
    w.Bind(labels[i]);
    w.StringRef(groups[i]);
  }
  w.EndChunk();
}

// Builds a 16-bit mono PCM file: a 44-byte header, then two bytes per frame. Zero frames give a
// header with an empty data section.
std::vector<uint8_t> MakeWaveImage(uint32_t frames, uint32_t rate) {
  std::vector<uint8_t> v;
  auto u16 = [&](uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
  };
  auto u32 = [&](uint32_t x) {
    u16(x & 0xFFFF);
    u16(x >> 16);
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(t[i]));  // an insert of 4 trips a false -Wstringop-overflow
  };
  tag("RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 100 frames give 236 for a file of 244
  // bytes.
  u32(36 + frames * 2);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(frames * 2);
  // A repeating ramp from 0 to 4032 in steps of 64, restarting every 64 frames, so the samples are
  // predictable and not silent.
  for (uint32_t i = 0; i < frames; ++i) u16(uint32_t(int32_t(i % 64) * 64) & 0xFFFF);
  return v;
}

// Builds a well-formed image first and then applies the requested damage. The tag is at 8, the
// chunk length at 12, the count at 16 and the offset table at 20. Negative override values mean no
// change.
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<std::vector<uint8_t>>& entries,
                                        const AudioGroupFileDamage& damage) {
  std::vector<uint8_t> v(8, 0);  // outer header: the runner never reads it
  auto u32 = [&](uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  };
  auto put32 = [&](size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
  };
  std::string tag = damage.tag;
  // Forces exactly four bytes, cutting a longer tag and padding a shorter one with spaces, so the
  // later offsets stay fixed.
  tag.resize(4, ' ');
  v.insert(v.end(), tag.begin(), tag.end());
  u32(0);  // chunk length, below
  // An override changes only the stated count; the table keeps one slot per real entry.
  u32(damage.countOverride >= 0 ? uint32_t(damage.countOverride) : uint32_t(entries.size()));
  const size_t table = v.size();
  v.resize(table + 4 * entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    // An empty entry keeps the zero offset the table was filled with.
    if (entries[i].empty()) continue;
    while (v.size() % 4 != 0) v.push_back(0);
    // Offsets count from the start of the file. With two 6-byte entries the first record is at 28
    // and ends at 38, so the second starts at 40.
    put32(table + 4 * i, uint32_t(v.size()));
    u32(uint32_t(entries[i].size()));
    v.insert(v.end(), entries[i].begin(), entries[i].end());
  }
  // The length covers what follows the length field, hence the 16 bytes taken off.
  put32(12, damage.zeroLength ? 0 : uint32_t(v.size() - 16));
  if (!entries.empty() && damage.offsetOverride >= 0) put32(table, uint32_t(damage.offsetOverride));
  if (!entries.empty() && damage.lengthOverride >= 0) {
    uint32_t at = 0;
    // Reads the first offset back from the table, so a length override follows an offset override
    // made just above. It is dropped when the offset is 0 or its word would not fit in the file.
    std::memcpy(&at, &v[table], 4);
    if (at != 0 && at + 4 <= v.size()) put32(at, uint32_t(damage.lengthOverride));
  }
  // Truncation comes last, so the stored lengths and offsets still describe the full image. A
  // value at or above the size changes nothing.
  if (damage.truncateTo >= 0 && size_t(damage.truncateTo) < v.size()) v.resize(size_t(damage.truncateTo));
  return v;
}

void WriteAudoChunk(DataFileWriter& w, const std::vector<std::vector<uint8_t>>& records,
                    const std::vector<bool>& absent) {
  w.BeginChunk("AUDO");
  w.U32(uint32_t(records.size()));
  std::vector<Label> labels(records.size());
  // The absent list may be shorter than the records; those beyond its end count as present. A
  // present record with no bytes still gets a length word of 0.
  auto skipped = [&](size_t i) { return i < absent.size() && absent[i]; };
  for (size_t i = 0; i < records.size(); ++i) {
    if (skipped(i)) {
      w.Null();
      continue;
    }
    labels[i] = w.NewLabel();
    w.Ref(labels[i]);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    if (skipped(i)) continue;
    // Padding goes in before the label is bound, so the reference leads to the aligned length word
    // and not to the padding.
    w.Align(4);
    w.Bind(labels[i]);
    w.U32(uint32_t(records[i].size()));
    w.Bytes(records[i].data(), records[i].size());
  }
  w.EndChunk();
}

void WriteLangChunk(DataFileWriter& w, const std::vector<std::string>& keys,
                    const std::vector<LanguageSpec>& languages) {
  w.BeginChunk("LANG");
  w.U32(1);
  w.I32(int32_t(languages.size()));
  w.I32(int32_t(keys.size()));
  for (const std::string& k : keys) w.StringRef(k);
  for (const LanguageSpec& l : languages) {
    w.StringRef(l.name);
    w.StringRef(l.region);
    // Each language writes exactly one cell per key, as the reader has only the key count to go
    // by. Missing texts become null and surplus ones are ignored.
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k < l.texts.size()) w.StringRef(l.texts[k]);
      else w.Null();
    }
  }
  w.EndChunk();
}

void WriteTagsChunk(DataFileWriter& w, uint32_t version, const std::vector<std::string>& names,
                    const std::vector<TaggedAsset>& assets) {
  w.BeginChunk("TAGS");
  w.U32(version);
  w.U32(uint32_t(names.size()));
  for (const std::string& n : names) w.StringRef(n);
  // The names above form a plain list; the assets after it go through an offset table because
  // their tag lists vary in length.
  w.U32(uint32_t(assets.size()));
  std::vector<Label> labels(assets.size());
  for (size_t i = 0; i < assets.size(); ++i) {
    labels[i] = w.NewLabel();
    w.Ref(labels[i]);
  }
  for (size_t i = 0; i < assets.size(); ++i) {
    w.Bind(labels[i]);
    w.I32(assets[i].key);
    w.U32(uint32_t(assets[i].tags.size()));
    for (const std::string& t : assets[i].tags) w.StringRef(t);
  }
  w.EndChunk();
}

}  // namespace tools
