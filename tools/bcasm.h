// Bytecode assembler and disassembler: the text form of the VM's instruction words, for tests,
// the `bcasm` tool and the data-file builders.
//
// Text: one instruction per line; "name:" labels (alone or before an instruction); ";" starts a
// comment. An instruction is its mnemonic, its type suffixes and its operands (comma separated):
//
//   conv.i.d                  types follow the mnemonic: type 1, then type 2 (missing = .d)
//   push.d 1.5                push (0xC0) takes one or two types and a constant of type 1
//   push.i 3                  push.l/.g/.b/.i alone are opcodes 0xC1-0xC3 and 0x84 with their
//   push.l self.x             usual types (.v, or .e for push.i); given two more suffixes they
//   push.l.i.v self.x         carry those types. push (0xC0) with type .l/.b/.i therefore always
//   push.i.d 70000            spells both types: push.i.d is a 32-bit constant, push.i an imm16.
//   push.v self.x[]           variable: INSTANCE.NAME, "[]" when an index is popped, then "ref"
//   pop.v.i global.score      (make-reference bit) and "b27"; INSTANCE is a name (self, other,
//                             all, noone, global, builtin, local, localorself, stacktop, keyed,
//                             argscope, argument, static), "stack" (popped) or a number (67232 or
//                             more: relative, 100000 + the 16-bit code)
//   push.s "text"             string: a quoted text (through the name table) or an index
//   call.i show_message, 1    function (name or id) and argument count (0xD9); call.v 2 is 0x99
//   set.lt.i.d                comparison kind (lt le eq ne ge gt or 0-255), then the types
//   b loop / bt +3            branch to a label or by a signed word count
//   break.e chkindex          break sub-operation by name or number; pushref takes a function
//   breakpoint, singlestep    the debugger's words 0xFFFF0000 and 0xFF0F0000
//   .word 0x12345678, 7       raw words; .byte raw bytes
//   .line 42                  line-table pair: (offset of the next instruction, source position 42)
//
// Types: .d .f .i .l .b .v .s .ds .~ .u .e, and .t10-.t14 for the unnamed codes. Operands of
// any size may be given raw as "=0x" and hex digits. Names of variables, functions and strings go
// through the caller's resolver; every use is listed with its operand's byte offset so data-file
// writers can build occurrence chains. Plain numbers are ids and are not listed.
//
// Errors stop the assembly with the line number and text and produce no code. The disassembler
// takes any bytes; words it cannot name come out as ".word", a partial last word as ".byte", and
// its output assembles back to the same bytes. Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

enum class NameKind : uint8_t { Variable, Function, String };
const char* NameKindName(NameKind kind);

// One use of a name in assembled code.
struct NameUse {
  NameKind kind;
  std::string name;
  uint32_t instruction;  // byte offset of the instruction word
  uint32_t operand;      // byte offset of the operand word that holds the id
};

// Maps a name to its id (variable slot, function id, string index); nullopt when unknown.
using NameResolver = std::function<std::optional<int32_t>(NameKind kind, std::string_view name)>;

// Maps an id back to its name for the disassembler; nullopt prints the number.
using NameLookup = std::function<std::optional<std::string>(NameKind kind, int32_t id)>;

// A simple resolver: names added by the caller, or numbered on first use when auto-numbering
// (variables and functions from 100000, strings from 0, in order of first use).
class NameTable {
 public:
  explicit NameTable(bool auto_number = false) : auto_number_(auto_number) {}
  void Add(NameKind kind, std::string name, int32_t id);
  std::optional<int32_t> Find(NameKind kind, std::string_view name);
  NameResolver Resolver() {
    return [this](NameKind k, std::string_view n) { return Find(k, n); };
  }
  std::optional<std::string> NameOf(NameKind kind, int32_t id) const;
  NameLookup Lookup() const {
    return [this](NameKind k, int32_t id) { return NameOf(k, id); };
  }
  // Names in id order, per kind (e.g. the strings of a STRG chunk).
  std::vector<std::pair<int32_t, std::string>> Names(NameKind kind) const;

 private:
  bool auto_number_;
  std::map<std::string, int32_t, std::less<>> names_[3];
  int32_t next_[3] = {100000, 100000, 0};
};

struct AsmError {
  int line = 0;          // 1-based
  std::string text;      // the line as written
  std::string message;
  std::string ToString() const;
};

struct Assembly {
  bool ok = false;
  std::vector<uint8_t> code;      // empty on error
  std::vector<NameUse> uses;      // in code order
  std::map<std::string, uint32_t> labels;  // byte offsets
  // Line-table pairs from ".line": (code offset, source position), in code order.
  std::vector<std::pair<uint32_t, uint32_t>> lines;
  AsmError error;
  std::vector<uint32_t> Words() const;  // code as words (a partial tail dropped)
};

Assembly Assemble(std::string_view source, const NameResolver& names = {});

// Occurrence chains of a data file's VARI and FUNC chunks: every use of a name becomes a link to
// the next use of the same name, and the chunk entry gives the count and the first use.
// Variables: the chain address is the instruction, and the low 28 bits of its operand (the slot)
// hold the signed distance to the next one; bits 28-31 stay. Functions: the chain address is the
// operand word itself, which holds the whole signed distance. The last link holds 0.
struct OccurrenceChain {
  std::string name;
  uint32_t count = 0;
  uint32_t first = 0;  // chain address of the first use, as a byte offset into the code
};
// Rewrites the operands of `kind` (Variable or Function) in `code`, in place, using the uses the
// assembler listed; chains come out in order of first use. Add the code's file offset to `first`.
std::vector<OccurrenceChain> LinkOccurrences(std::vector<uint8_t>& code, const std::vector<NameUse>& uses,
                                             NameKind kind);

struct DisasmOptions {
  bool offsets = false;  // end each line with its byte offset as a comment
  NameLookup names;      // when set, ids print as names (the text then assembles with their table)
};

struct Disassembly {
  std::string text;
  std::vector<std::string> problems;  // partial word, operand past the end
};

Disassembly Disassemble(std::span<const uint8_t> code, const DisasmOptions& options = {});

// Text as the assembler reads a quoted operand: "..." with \\ \" \n \t \r \0 \xHH escapes.
std::string Quote(std::string_view text);

}  // namespace tools
