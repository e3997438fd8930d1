/*
 * Checks the bytecode assembler and disassembler against each other and against hand-written
 * instruction words. The round-trip tests feed the output of one into the other and demand
 * identical bytes, which covers many encodings but would miss a mistake both sides share; the
 * tests with literal words pin the actual format. Further tests cover names resolved through a
 * NameTable, the linking of uses into chains, error reports and truncated input. Asm, Dis, Bytes
 * and Trimmed turn these checks into one-line comparisons.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "bcasm.h"
#include "vm/bytecode.h"

using namespace tools;
using namespace vm;

namespace {

// Copies the words in host byte order, so the literals match the code on a little-endian machine.
std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b(words.size() * 4);
  std::memcpy(b.data(), std::data(words), b.size());
  return b;
}

// A failed assembly is reported here, but the caller still goes on with whatever code came back.
std::vector<uint8_t> Asm(const std::string& text, const NameResolver& names = {}) {
  const Assembly a = Assemble(text, names);
  EXPECT_TRUE(a.ok) << a.error.ToString();
  return a.code;
}

std::string Dis(const std::vector<uint8_t>& code) { return Disassemble(code).text; }

// Strips the indentation and final newline of a one-instruction listing: "    push.e -1\n" becomes
// "push.e -1".
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? "" : s.substr(i);
}

// Every byte of the opcode table, with type codes 0-15 in both fields, goes text -> words -> text.
TEST(Bcasm, EveryOpcodeAndTypeRoundTrips) {
  int named = 0, raw = 0;
  for (int op = 0; op < 256; ++op) {
    // Bytes without a table entry are no opcodes; the random test covers them.
    if (!Opcode_Info(uint8_t(op))) continue;
    for (uint32_t t1 = 0; t1 < 16; ++t1) {
      for (uint32_t t2 = 0; t2 < 16; ++t2) {
        const uint32_t word = Instr_Make(uint8_t(op), t1, t2, 0);
        // Instr_Length counts operand words too, so those start out as zeros.
        std::vector<uint8_t> code(Instr_Length(word), 0);
        std::memcpy(code.data(), &word, 4);
        const std::string text = Dis(code);
        const Assembly a = Assemble(text);
        ASSERT_TRUE(a.ok) << text << a.error.ToString();
        ASSERT_EQ(a.code, code) << text;
        // Also compares the text, so one instruction cannot print in two ways.
        ASSERT_EQ(Dis(a.code), text);
        (text.find(".word") == std::string::npos ? named : raw)++;
        // Only branches with bit 23 set (type 2 >= 8) and calls of a type that cannot carry a
        // function index fall back to raw words.
        const bool may_be_raw = ((op == OP_b || op == OP_bt || op == OP_bf || op == OP_pushenv || op == OP_popenv) && t2 >= 8) ||
                                (op == OP_call && g_VMOperandSize[t1] == 0);
        // One-sided on purpose: the listed exceptions may print raw, while everything else has to
        // print by name.
        if (!may_be_raw) {
          EXPECT_EQ(text.find(".word"), std::string::npos) << text;
        }
      }
    }
  }
  // Raw words round-trip trivially, so this guards against a disassembler that prints nothing
  // else. Each opcode contributes 256 combinations, and more than 7000 in total must be named.
  EXPECT_GT(named, 35 * 200);
}

// Any word stream, random words included, goes words -> text -> words byte for byte.
TEST(Bcasm, RandomStreamsRoundTrip) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  std::vector<uint8_t> table;
  for (int op = 0; op < 256; ++op)
    if (Opcode_Info(uint8_t(op))) table.push_back(uint8_t(op));
  for (int round = 0; round < 3000; ++round) {
    const size_t words = 1 + rng() % 48;
    std::vector<uint8_t> code;
    for (size_t i = 0; i < words; ++i) {
      uint32_t w = rng();
      // Purely random words rarely form interesting instructions, so three of the four cases steer
      // the opcode byte.
      switch (rng() % 4) {
        case 0: break;                                                                   // any word
        case 1: w = (w & 0x00FFFFFFu) | uint32_t(table[rng() % table.size()]) << 24; break;  // known opcode
        // Keeps the random type byte but clears the low half three times out of four.
        case 2: w = (w & 0x00FF0000u) | uint32_t(table[rng() % table.size()]) << 24 | (rng() % 4 ? 0 : w & 0xFFFF); break;
        // Two times out of three the low half falls in 0xFFF5 to 0xFFFF, where the named
        // sub-operations of break lie.
        case 3: w = 0xFF000000u | (w & 0x00FF0000u) | (rng() % 3 ? 0xFFF5 + rng() % 11 : w & 0xFFFF); break;  // break
      }
      // Low byte first, the order in which the word is stored.
      for (int b = 0; b < 4; ++b) code.push_back(uint8_t(w >> (8 * b)));
    }
    // One stream in eight loses 1 to 3 bytes. It has at least 4, so it never becomes empty.
    code.resize(code.size() - (rng() % 8 == 0 ? 1 + rng() % 3 : 0));  // sometimes a partial last word
    const Disassembly d = Disassemble(code);
    const Assembly a = Assemble(d.text);
    ASSERT_TRUE(a.ok) << a.error.ToString() << "\n" << d.text;
    ASSERT_EQ(a.code, code) << d.text;
  }
}

// In these words the top byte is the opcode, bits 16-19 hold the first type and bits 20-23 the
// second. So conv.i.d is 0x07020000, with .i as 2 and .d as 0.
TEST(Bcasm, Encodings) {
  // call .i (0xD9) carries a function index: 8 bytes; call .v (0x99) is the word alone.
  EXPECT_EQ(Asm("call.i 5, 2"), Bytes({0xD9020002u, 5}));
  // Type 5 is .v; the low half is the argument count, 2.
  EXPECT_EQ(Asm("call.v 2"), Bytes({0x99050002u}));
  // push .d and .l: 12 bytes; .e: 4 bytes with a sign-extended immediate.
  EXPECT_EQ(Asm("push.d 1.5").size(), 12u);
  EXPECT_EQ(Asm("push.l.d -1"), Bytes({0xC0030000u, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(Asm("push.e -1"), Bytes({0xC00FFFFFu}));
  EXPECT_EQ(Trimmed(Dis(Bytes({0xC00FFFFFu}))), "push.e -1");
  // The four variable/immediate pushes against push with a type suffix.
  EXPECT_EQ(Asm("push.i 3"), Bytes({0x840F0003u}));
  // 70000 does not fit the 16-bit immediate of plain push.i, so the typed form puts it in a word
  // of its own.
  EXPECT_EQ(Asm("push.i.d 70000"), Bytes({0xC0020000u, 70000}));
  EXPECT_EQ(Asm("push.b.d true"), Bytes({0xC0040000u, 1}));
  // With a variable operand, .l, .g and .b select opcodes 0xC1, 0xC2 and 0xC3 instead of a type.
  // The low half holds the instance as a negative number: self is -1, global -5 and builtin -6.
  EXPECT_EQ(Asm("push.l self.3"), Bytes({0xC105FFFFu, 0xA0000003u}));
  EXPECT_EQ(Asm("push.g global.3"), Bytes({0xC205FFFBu, 0xA0000003u}));
  EXPECT_EQ(Asm("push.b builtin.3"), Bytes({0xC305FFFAu, 0xA0000003u}));
  // Types given after .l still go into the type byte: .i is 2 and .v is 5, which makes 0x52.
  EXPECT_EQ(Asm("push.l.i.v self.3"), Bytes({0xC152FFFFu, 0xA0000003u}));
  // Variable references: index popped, make-reference, instance popped, relative instance.
  EXPECT_EQ(Asm("push.v self.7[]"), Bytes({0xC005FFFFu, 0x20000007u}));
  // The high bits of the second word tell the kind of reference and the low bits hold the
  // variable, here 7.
  EXPECT_EQ(Asm("pop.v.v other.7 ref"), Bytes({0x4555FFFEu, 0xB0000007u}));
  EXPECT_EQ(Asm("pop.i.v stack.7[]"), Bytes({0x45520000u, 0x00000007u}));
  // The low half keeps the instance relative to 100000, so 100005 is stored as 5, and the 0xE0 in
  // the next word marks it as relative.
  EXPECT_EQ(Asm("push.v 100005.7"), Bytes({0xC0050005u, 0xE0000007u}));
  EXPECT_EQ(Trimmed(Dis(Bytes({0xC0050005u, 0xE0000007u}))), "push.v 100005.7");
  // Branches: 0x7FFFFF is the word before, 0x000001 the next word.
  EXPECT_EQ(Asm("back: conv.i.d\n b back"), Bytes({0x07020000u, 0xB67FFFFFu}));
  // Offsets count words from the branch itself, so the following instruction is +1.
  EXPECT_EQ(Asm("bf next\nnext: exit.i"), Bytes({0xB8000001u, 0x9D020000u}));
  // The text has no label to begin with; the disassembler makes one up from the target's offset.
  EXPECT_EQ(Dis(Bytes({0x07020000u, 0xB67FFFFFu})), "L0000:\n    conv.i.d\n    b L0000\n");
  EXPECT_EQ(Asm("pushenv +2\npopenv -1"), Bytes({0xBA000002u, 0xBB7FFFFFu}));
  // break sub-operations by name; the debugger's words by name.
  const char* breaks[] = {"chkindex", "pushaf", "popaf", "pushac", "setowner", "isstaticok",
                          "setstatic", "savearef", "restorearef", "isnullish"};
  // Sub-operations count down from 0xFFFF: chkindex is 0xFFFF and isnullish, the tenth, is 0xFFF6.
  for (uint32_t i = 0; i < 10; ++i) {
    const uint32_t w = 0xFF0F0000u | (0xFFFFu - i);
    EXPECT_EQ(Trimmed(Dis(Bytes({w}))), std::string("break.e ") + breaks[i]);
    EXPECT_EQ(Asm(std::string("break.e ") + breaks[i]), Bytes({w}));
  }
  // Unlike the ten above, pushref has an operand word: the function index with 0x05000000 set, so
  // 12 gives 0x0500000C.
  EXPECT_EQ(Asm("break.i pushref, 12"), Bytes({0xFF02FFF5u, 0x0500000Cu}));
  EXPECT_EQ(Trimmed(Dis(Bytes({0xFF02FFF5u, 0x0500000Cu}))), "break.i pushref, 12");
  EXPECT_EQ(Trimmed(Dis(Bytes({kBreakpointWord}))), "breakpoint");
  EXPECT_EQ(Trimmed(Dis(Bytes({kSingleStepWord}))), "singlestep");
  // singlestep shares its upper half with break.e; only the zero low half tells them apart.
  EXPECT_EQ(Asm("breakpoint\nsinglestep"), Bytes({0xFFFF0000u, 0xFF0F0000u}));
  // set: comparison kinds 1-6 in bits 8-15.
  const char* cmps[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  // The kind is shifted into bits 8-15: "lt" is 1 and gives 0x15020100, "gt" is 6 and gives
  // 0x15020600.
  for (uint32_t k = 1; k <= 6; ++k) {
    const std::vector<uint8_t> code = Asm(std::string("set.") + cmps[k - 1] + ".i.d");
    EXPECT_EQ(code, Bytes({0x15020000u | k << 8}));
    EXPECT_EQ(Trimmed(Dis(code)), std::string("set.") + cmps[k - 1] + ".i.d");
  }
  // Doubles and floats round-trip exactly; non-finite ones go raw.
  for (const char* t : {"push.d 0.1", "push.d -0", "push.d 1e+300", "push.f 0.1", "push.d =0x7FF8000000000001"}) {
    // Comparing text catches what a numeric comparison would miss, such as the sign of -0.
    const std::vector<uint8_t> code = Asm(t);
    EXPECT_EQ(Trimmed(Dis(code)), t);
  }
}

TEST(Bcasm, NamesGoThroughTheTableAndUsesAreListed) {
  // The ids are fixed by hand so that the expected words below can be written out.
  NameTable names;
  names.Add(NameKind::Variable, "score", 100004);
  names.Add(NameKind::Function, "show_debug_message", 17);
  names.Add(NameKind::Function, "helper", 100002);
  names.Add(NameKind::String, "hi \"you\"", 3);
  const Assembly a = Assemble(R"(
    push.s "hi \"you\""      ; string index 3
    call.i show_debug_message, 1
    pop.v.v global.score
    break.i pushref, helper
    push.v self.score[]
  )",
                              names.Resolver());
  ASSERT_TRUE(a.ok) << a.error.ToString();
  EXPECT_EQ(a.code, Bytes({0xC0060000u, 3, 0xD9020001u, 17, 0x4555FFFBu, 0xA0000000u | 100004, 0xFF02FFF5u,
                           0x05000000u | 100002, 0xC005FFFFu, 0x20000000u | 100004}));
  ASSERT_EQ(a.uses.size(), 5u);
  // Each of the five instructions takes 8 bytes, so they start at 0, 8, 16, 24 and 32, with the
  // operand 4 bytes further on.
  const std::pair<NameKind, uint32_t> expect[] = {{NameKind::String, 0},   {NameKind::Function, 8},
                                                  {NameKind::Variable, 16}, {NameKind::Function, 24},
                                                  {NameKind::Variable, 32}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a.uses[i].kind, expect[i].first);
    EXPECT_EQ(a.uses[i].instruction, expect[i].second);
    EXPECT_EQ(a.uses[i].operand, expect[i].second + 4);
  }
  EXPECT_EQ(a.uses[0].name, "hi \"you\"");
  EXPECT_EQ(a.uses[4].name, "score");

  // With the table's names the disassembly reads back through the same table.
  DisasmOptions with_names;
  // Lookup turns ids into names for the disassembler, the reverse of the Resolver that the
  // assembler uses.
  with_names.names = names.Lookup();
  const Disassembly d = Disassemble(a.code, with_names);
  EXPECT_NE(d.text.find("push.s \"hi \\\"you\\\"\""), std::string::npos) << d.text;
  EXPECT_NE(d.text.find("call.i show_debug_message, 1"), std::string::npos) << d.text;
  EXPECT_NE(d.text.find("break.i pushref, helper"), std::string::npos) << d.text;
  EXPECT_NE(d.text.find("push.v self.score[]"), std::string::npos) << d.text;
  const Assembly again = Assemble(d.text, names.Resolver());
  ASSERT_TRUE(again.ok) << again.error.ToString();
  EXPECT_EQ(again.code, a.code);

  // This table hands out ids at first sight: a gets 100000, b gets 100001, and the second a gets
  // 100000 again. Strings start at 0.
  NameTable numbered(true);
  const Assembly b = Assemble("push.v self.a\npush.v self.b\npush.v self.a\npush.s \"x\"", numbered.Resolver());
  ASSERT_TRUE(b.ok);
  // Word 1 is the operand of the first push. The mask removes the reference kind stored in its
  // high bits.
  EXPECT_EQ(b.Words()[1] & kVarRefSlotMask, 100000u);
  EXPECT_EQ(b.Words()[3] & kVarRefSlotMask, 100001u);
  EXPECT_EQ(b.Words()[5] & kVarRefSlotMask, 100000u);
  EXPECT_EQ(b.Words()[7], 0u);
}

// Linked chains, walked and patched the way the loader does, give the code assembled with the ids.
TEST(Bcasm, OccurrenceChainsPatchBackToTheIds) {
  // Uses x three times and f twice, once in a call and once in pushref, so both chains have a link
  // to follow.
  const char* source = R"(
    push.v self.x
    call.i f, 0
    pop.v.v global.y[] ref
    push.v other.x[]
    break.i pushref, f
    call.i g, 1
    push.l local.x
  )";
  NameTable numbered(true);
  Assembly a = Assemble(source, numbered.Resolver());
  ASSERT_TRUE(a.ok) << a.error.ToString();
  // Kept as the reference, because linking overwrites the ids in the copy below.
  const std::vector<uint8_t> expect = a.code;

  std::vector<uint8_t> code = a.code;
  const auto vars = LinkOccurrences(code, a.uses, NameKind::Variable);
  const auto funcs = LinkOccurrences(code, a.uses, NameKind::Function);
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].name, "x");
  EXPECT_EQ(vars[0].count, 3u);
  // Variable chains start at the instruction, function chains at the operand word, so the loops
  // below use different offsets. For f the call begins at byte 8 and its operand at 12.
  EXPECT_EQ(vars[0].first, 0u);  // the instruction
  ASSERT_EQ(funcs.size(), 2u);
  EXPECT_EQ(funcs[0].name, "f");
  EXPECT_EQ(funcs[0].count, 2u);
  EXPECT_EQ(funcs[0].first, 12u);  // the operand word
  EXPECT_NE(code, expect);

  auto get = [&](uint32_t at) {
    uint32_t w;
    std::memcpy(&w, code.data() + at, 4);
    return w;
  };
  auto put = [&](uint32_t at, uint32_t w) { std::memcpy(code.data() + at, &w, 4); };
  for (const auto& c : vars) {
    const uint32_t slot = uint32_t(*numbered.Find(NameKind::Variable, c.name));
    uint32_t addr = c.first;
    for (uint32_t i = 0; i < c.count; ++i) {
      const uint32_t old = get(addr + 4);
      // Drops the top four bits and extends the sign of the rest: 0xA0000018 gives 24, the
      // distance from the x at byte 0 to the one at byte 24.
      const int32_t next = int32_t(old << 4) >> 4;
      // The distance was read first, because this write replaces it. The upper five bits, which
      // hold the reference kind, stay.
      put(addr + 4, (slot & 0x07FFFFFFu) | (old & 0xF8000000u));
      addr += uint32_t(next);
    }
  }
  for (const auto& c : funcs) {
    const uint32_t id = uint32_t(*numbered.Find(NameKind::Function, c.name));
    uint32_t addr = c.first;
    for (uint32_t i = 0; i < c.count; ++i) {
      const int32_t next = int32_t(get(addr));
      // The word before the operand shows which instruction uses it: pushref, ending in 0xFFF5,
      // needs the 0x05000000 mark, while a call takes the plain id.
      put(addr, (get(addr - 4) & 0xFFFF) == 0xFFF5 ? id | 0x05000000u : id);
      addr += uint32_t(next);
    }
  }
  EXPECT_EQ(code, expect);
}

TEST(Bcasm, ErrorsGiveLineAndTextAndNoCode) {
  struct Case {
    const char* source;
    int line;
    const char* text;
    const char* message;
  };
  // Numeric cases sit just outside the limits: a signed 23-bit branch offset reaches from -4194304
  // to 4194303, so +4194304 fails.
  const Case cases[] = {
      {"conv.i.d\nfrob.i 3\n", 2, "frob.i 3", "unknown mnemonic"},
      {"b nowhere", 1, "b nowhere", "unknown label \"nowhere\""},
      {"x: exit.i\nx: exit.i", 2, "x: exit.i", "duplicate label \"x\""},
      {"b +4194304", 1, "b +4194304", "does not fit 23 bits"},
      {"bt -4194305", 1, "bt -4194305", "does not fit 23 bits"},
      {"push.i 65536", 1, "push.i 65536", "does not fit 16 bits"},
      {"push.e -32769", 1, "push.e -32769", "does not fit 16 bits"},
      {"call.i f, 70000", 1, "call.i f, 70000", "unknown function"},
      {"call.i 3, 70000", 1, "call.i 3, 70000", "does not fit 16 bits"},
      {"b.i x\nx:", 1, "b.i x", "carries no type"},
      {"call.i f", 1, "call.i f", "the function and an argument count"},
      {"call.d 3, 1", 1, "call.d 3, 1", "cannot carry a function index"},
      {"pop.d.v self.x", 1, "pop.d.v self.x", "cannot carry a variable reference"},
      {"push.e.d 1.5", 1, "push.e.d 1.5", "expected an integer"},
      {"push.q 1", 1, "push.q 1", "unknown type \".q\""},
      {"conv.i.d.d", 1, "conv.i.d.d", "too many type suffixes"},
      {"push.g.v global.1", 1, "push.g.v global.1", "takes no type suffix or two"},
      {"push.v self.x", 1, "push.v self.x", "unknown variable \"x\""},
      {"push.v nobody.1", 1, "push.v nobody.1", "unknown instance"},
      {"push.i.d 1, 2  ; two", 1, "push.i.d 1, 2  ; two", "takes 1 operand"},
      {"set.lt.i.d 256", 1, "set.lt.i.d 256", "8-bit immediate"},
      {".word 0x100000000", 1, ".word 0x100000000", "does not fit 32 bits"},
      {"push.s \"open", 1, "push.s \"open", "unterminated string"},
      {"x: .byte 1\nb x", 2, "b x", "not on a word boundary"},
  };
  for (const Case& c : cases) {
    // No resolver is passed, so f and self.x are unknown. For "call.i f, 70000" that is reported
    // instead of the oversized count.
    const Assembly a = Assemble(c.source);
    EXPECT_FALSE(a.ok) << c.source;
    EXPECT_TRUE(a.code.empty()) << c.source;
    EXPECT_EQ(a.error.line, c.line) << c.source;
    // The text is the whole source line as written, including a trailing comment.
    EXPECT_EQ(a.error.text, c.text) << c.source;
    // Searches for a fragment, so the rest of the wording may change.
    EXPECT_NE(a.error.message.find(c.message), std::string::npos) << c.source << " -> " << a.error.message;
  }
}

TEST(Bcasm, DisassemblerStaysInsideTheBuffer) {
  // push.d whose operand is cut, then a partial word: reported, and still byte-exact.
  std::vector<uint8_t> code = Bytes({0x84000001u, 0xC0000000u, 0x11223344u});
  // The push.d at offset 4 needs 8 operand bytes, but with these two only 6 follow it.
  code.push_back(0xAB);
  code.push_back(0xCD);
  const Disassembly d = Disassemble(code);
  // One report for the cut operand and one for the two bytes left over at offset 12.
  ASSERT_EQ(d.problems.size(), 2u) << d.text;
  EXPECT_NE(d.problems[0].find("operand past the end at offset 4"), std::string::npos) << d.problems[0];
  EXPECT_NE(d.problems[1].find("partial word at offset 12"), std::string::npos) << d.problems[1];
  const Assembly a = Assemble(d.text);
  ASSERT_TRUE(a.ok) << a.error.ToString();
  // Even the incomplete instruction has to appear in the listing in a form that assembles back to
  // the same bytes.
  EXPECT_EQ(a.code, code);
  EXPECT_TRUE(Disassemble({}).text.empty());
  // A branch out of the buffer keeps its relative form.
  EXPECT_EQ(Trimmed(Dis(Bytes({0xB6000010u}))), "b +16");
}

}  // namespace
