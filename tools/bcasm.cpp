/*
 * Translates bytecode text to bytes and back. Assemble splits the source into lines, encodes each
 * instruction with the caller's name resolver, records where names were used, and patches branches
 * once all labels are known. LinkOccurrences can then replace the ids in those recorded operands
 * with chains of distances from one use to the next. Disassemble runs the other way: it renders an
 * instruction as text, encodes that text again and falls back to raw words when the bytes differ.
 * The parsing and printing helpers are therefore pairs, and a change to the syntax on one side has
 * to be matched on the other.
 */
#include "bcasm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "vm/bytecode.h"

namespace tools {

using namespace vm;

const char* NameKindName(NameKind kind) {
  switch (kind) {
    case NameKind::Variable: return "variable";
    case NameKind::Function: return "function";
    case NameKind::String: return "string";
  }
  return "name";
}

// Adding a name that is already there replaces its id, since the entry is assigned rather than
// inserted.
void NameTable::Add(NameKind kind, std::string name, int32_t id) { names_[int(kind)][std::move(name)] = id; }

// Not a pure lookup: with auto-numbering on, an unknown name is given the next id of its kind and
// stored, so later lookups return the same id. With it off, an unknown name yields nullopt, which
// the assembler reports as an error. Each kind counts separately.
std::optional<int32_t> NameTable::Find(NameKind kind, std::string_view name) {
  auto& m = names_[int(kind)];
  auto it = m.find(name);
  if (it != m.end()) return it->second;
  if (!auto_number_) return std::nullopt;
  const int32_t id = next_[int(kind)]++;
  m.emplace(std::string(name), id);
  return id;
}

// Linear scan, because the tables are keyed by name. If several names share an id, the first one
// met in the table's order wins.
std::optional<std::string> NameTable::NameOf(NameKind kind, int32_t id) const {
  for (const auto& [n, i] : names_[int(kind)])
    if (i == id) return n;
  return std::nullopt;
}

std::vector<std::pair<int32_t, std::string>> NameTable::Names(NameKind kind) const {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const auto& [n, id] : names_[int(kind)]) out.emplace_back(id, n);
  // The id comes first in the pair so that the sort is by id, with the name breaking ties.
  std::sort(out.begin(), out.end());
  return out;
}

std::string AsmError::ToString() const {
  return "line " + std::to_string(line) + ": " + message + ": " + text;
}

std::vector<uint32_t> Assembly::Words() const {
  // A tail of one to three bytes, which .byte can leave, is dropped: 10 bytes of code give 2
  // words.
  std::vector<uint32_t> w(code.size() / 4);
  if (!w.empty()) std::memcpy(w.data(), code.data(), w.size() * 4);
  return w;
}

namespace {

// ---- text helpers -------------------------------------------------------------------------

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// '@' and '$' count as letters here. A digit cannot start an identifier, and this is how operands
// tell a name from a plain id.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@' || c == '$'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

// Integer literal: optional sign, decimal or 0x hex. Fails on overflow of int64.
bool ParseInt(std::string_view s, int64_t* out) {
  // The sign is taken off first and the magnitude parsed as unsigned, so that INT64_MIN, whose
  // magnitude does not fit int64_t, can still be read. A second sign, as in "--5", fails because
  // from_chars accepts no minus for an unsigned type.
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // from_chars does not understand the 0x prefix, so it is removed here. A bare "0x" is too short
  // for this test, is read as decimal, stops at the x and fails.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  uint64_t mag = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  // Both checks are needed: ec catches overflow and missing digits, while the pointer catches
  // trailing characters such as the "z" in "12z".
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (neg) {
    // A magnitude of exactly 2^63 is allowed for negatives and mapped directly to INT64_MIN,
    // because negating it as an int64_t would overflow.
    if (mag > (uint64_t(1) << 63)) return false;
    *out = mag == (uint64_t(1) << 63) ? INT64_MIN : -int64_t(mag);
  } else {
    if (mag > uint64_t(INT64_MAX)) return false;
    *out = int64_t(mag);
  }
  return true;
}

// On a range failure *out has already been written, so callers must go by the return value alone.
bool ParseIntIn(std::string_view s, int64_t lo, int64_t hi, int64_t* out) {
  return ParseInt(s, out) && *out >= lo && *out <= hi;
}

// F selects the precision: a float is parsed directly as a float rather than narrowed from a
// double, which avoids rounding twice. from_chars rejects a leading plus, hence the strip.
template <typename F>
bool ParseReal(std::string_view s, F* out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Quoted text with \\ \" \n \t \r \0 \xHH escapes.
bool ParseQuoted(std::string_view s, std::string* out, std::string* err) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
    *err = "expected a quoted string";
    return false;
  }
  s = s.substr(1, s.size() - 2);
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // The outer quotes are already gone, so a bare quote here means text such as "a"b", which
    // would otherwise be taken as one string.
    if (c == '"') {
      *err = "unescaped quote inside a string";
      return false;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= s.size()) {
      *err = "string ends in a backslash";
      return false;
    }
    switch (s[i]) {
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'n': *out += '\n'; break;
      case 't': *out += '\t'; break;
      case 'r': *out += '\r'; break;
      case '0': *out += '\0'; break;
      case 'x': {
        unsigned v = 0;
        // i is at the x, and the two digits are at i+1 and i+2, so i+3 may equal the size but not
        // exceed it. For \x41 the inner text has 4 characters and i is 1, which just fits.
        if (i + 3 > s.size()) {
          *err = "short \\x escape";
          return false;
        }
        auto r = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
        // Exactly two hex digits are required. With \x4g parsing stops after the 4, the pointer
        // differs and the escape is refused.
        if (r.ec != std::errc() || r.ptr != s.data() + i + 3) {
          *err = "bad \\x escape";
          return false;
        }
        *out += char(v);
        // Steps over the two digits; the loop's own increment moves past the last of them.
        i += 2;
        break;
      }
      default:
        *err = std::string("unknown escape \\") + s[i];
        return false;
    }
  }
  return true;
}

// digits is a minimum width, padded with zeros: Hex(10, 4) gives 0x000A. Larger values are printed
// in full, and 16 digits with the prefix still fit the buffer.
std::string Hex(uint64_t v, int digits) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%0*llX", digits, (unsigned long long)v);
  return b;
}

// ---- types, instances, opcodes --------------------------------------------------------------

std::string TypeName(uint32_t t) {
  // Types 10 to 14 are spelled by number. The others use the suffix table, skipping the first
  // character of the entry because callers add the dot themselves.
  if (t >= 10 && t <= 14) return "t" + std::to_string(t);
  return g_VMTypeSuffix[t] + 1;
}

// Inverse of TypeName, trying its spellings first and then the form "t" plus a number from 0 to
// 15. Thus "t12" gives 12, and types with a suffix of their own can be written by number too.
bool ParseType(std::string_view s, uint32_t* t) {
  for (uint32_t i = 0; i < 16; ++i) {
    if (TypeName(i) == s) {
      *t = i;
      return true;
    }
  }
  if (s.size() >= 2 && s[0] == 't') {
    int64_t v;
    // ParseInt accepts a sign, so "t+3" would pass the range test; the extra conditions keep signs
    // out of type names.
    if (ParseIntIn(s.substr(1), 0, 15, &v) && s[1] != '+' && s[1] != '-') {
      *t = uint32_t(v);
      return true;
    }
  }
  return false;
}

struct InstanceName {
  int32_t code;
  const char* name;
};
// Shared by ParseVarRef (name to code) and VarText (code to name), so one entry serves both
// directions. "stack" is not listed because it is expressed by a cleared flag in the reference and
// not by a code.
constexpr InstanceName kInstanceNames[] = {
    {VMI_Self, "self"},         {VMI_Other, "other"},       {VMI_All, "all"},
    {VMI_Noone, "noone"},       {VMI_Global, "global"},     {VMI_Builtin, "builtin"},
    {VMI_Local, "local"},       {VMI_LocalOrSelf, "localorself"}, {VMI_StackTop, "stacktop"},
    {VMI_Keyed, "keyed"},       {VMI_ArgumentScope, "argscope"},  {VMI_Argument, "argument"},
    {VMI_Static, "static"},
};

enum class TypeUse { None, One, Two };

// Tells how many type suffixes the text of an opcode shows. None marks the instructions whose low
// 23 bits are a word offset that overlaps the type fields, and IsBranch relies on exactly that
// group. A new opcode falls into One unless it is listed.
TypeUse TypeUseOf(uint8_t op) {
  switch (op) {
    case OP_b: case OP_bt: case OP_bf: case OP_pushenv: case OP_popenv:
      return TypeUse::None;
    case OP_pop: case OP_popv: case OP_conv: case OP_mul: case OP_div: case OP_rem: case OP_mod:
    case OP_add: case OP_sub: case OP_and_: case OP_or_: case OP_xor_: case OP_shl: case OP_shr:
    case OP_set:
      return TypeUse::Two;
    default:
      return TypeUse::One;
  }
}

bool IsBranch(uint8_t op) { return TypeUseOf(op) == TypeUse::None; }
bool IsVarPush(uint8_t op) { return op == OP_pushl || op == OP_pushg || op == OP_pushb; }
bool IsSpecialPush(uint8_t op) { return IsVarPush(op) || op == OP_pushi; }
// First type assumed when a short push is written without suffixes. ParseMnemonic fills it in and
// TypesText leaves it out, so both must take it from here.
uint32_t SpecialPushType1(uint8_t op) { return op == OP_pushi ? VMT_Error : VMT_Variable; }

// ---- one instruction ------------------------------------------------------------------------

struct Encoded {
  // Result of one instruction. A use is recorded only when the operand was written as a name or
  // quoted text, so numeric ids never take part in LinkOccurrences.
  std::vector<uint8_t> bytes;
  struct Use {
    NameKind kind;
    std::string name;
  };
  std::vector<Use> uses;       // operand at byte 4 of the instruction
  std::string branch_label;    // set when a branch names a label
};

// Types left out of the text stay 0. With fixed set, word is the entire instruction and the other
// fields are not used.
struct Mnemonic {
  uint8_t op = 0;
  uint32_t t1 = 0, t2 = 0, cmp = 0;
  bool fixed = false;
  uint32_t word = 0;
};

// Splits the token at its dots and picks the opcode, then reads the remaining parts as types.
// nops, the operand count, is needed because both call opcodes are spelled "call".
bool ParseMnemonic(std::string_view tok, size_t nops, Mnemonic* m, std::string* err) {
  if (tok == "breakpoint" || tok == "singlestep") {
    m->fixed = true;
    m->word = tok == "breakpoint" ? kBreakpointWord : kSingleStepWord;
    return true;
  }
  // The split keeps empty parts, so a doubled, leading or trailing dot is caught by the loop that
  // follows instead of being ignored.
  std::vector<std::string_view> c;
  for (size_t start = 0;;) {
    size_t dot = tok.find('.', start);
    c.push_back(tok.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (auto part : c) {
    if (part.empty()) {
      *err = "malformed mnemonic \"" + std::string(tok) + "\"";
      return false;
    }
  }
  const std::string_view base = c[0];
  // Index of the first part that is a type. It moves to 2 when the second part belongs to the
  // opcode itself, as in push.g.v.v or set.lt.
  size_t ti = 1;
  bool types_given = true;
  if (base == "push") {
    if (c.size() < 2) {
      *err = "push needs a type suffix (push.d, push.v, push.s, ...)";
      return false;
    }
    const std::string_view k = c[1];
    // These four letters are ambiguous, and the number of further suffixes decides. push.i alone
    // is the short push, push.i.d is the general push with types i and d, and push.i with two more
    // suffixes is the short push with both types given. TypesText writes its suffixes to suit
    // these rules.
    if (k == "l" || k == "g" || k == "b" || k == "i") {
      const uint8_t special = k == "l" ? OP_pushl : k == "g" ? OP_pushg : k == "b" ? OP_pushb : OP_pushi;
      const size_t extra = c.size() - 2;
      if (extra == 1 && k != "g") {
        m->op = OP_push;  // push.i.d: the 0xC0 push with both types spelled
      } else if (extra == 0) {
        m->op = special;
        m->t1 = SpecialPushType1(special);
        types_given = false;
      } else if (extra == 2) {
        m->op = special;
        ti = 2;
      } else {
        *err = "push." + std::string(k) + " takes no type suffix or two";
        return false;
      }
    } else {
      m->op = OP_push;
    }
  } else if (base == "set") {
    if (c.size() < 2) {
      *err = "set needs a comparison (set.lt, set.eq, ...)";
      return false;
    }
    int64_t k = -1;
    for (uint32_t i = 1; i <= 6; ++i)
      if (c[1] == Compare_Name(i)) k = i;
    // A comparison without a known name may be written as a number, which lets the disassembler
    // express any value of the 8-bit field. The range keeps it from spilling into the type fields.
    if (k < 0 && !ParseIntIn(c[1], 0, 255, &k)) {
      *err = "unknown comparison \"" + std::string(c[1]) + "\"";
      return false;
    }
    m->op = OP_set;
    m->cmp = uint32_t(k);
    ti = 2;
  } else if (base == "call") {
    // Two operands mean a function and an argument count. With fewer, the instruction carries no
    // function operand and its one optional operand is the immediate.
    m->op = nops >= 2 ? OP_call : OP_callv;
  } else {
    bool found = false;
    for (int b = 0; b < 256 && !found; ++b) {
      const OpcodeInfo* info = Opcode_Info(uint8_t(b));
      // Opcodes with shared or split spellings are skipped because the branches above handle them.
      // Of the rest, the lowest opcode with a matching mnemonic is taken.
      if (info && base == info->mnemonic && !IsSpecialPush(uint8_t(b)) && b != OP_call && b != OP_callv) {
        m->op = uint8_t(b);
        found = true;
      }
    }
    if (!found) {
      *err = "unknown mnemonic \"" + std::string(tok) + "\"";
      return false;
    }
  }
  if (!types_given) return true;
  const size_t n = c.size() - ti;
  // A suffix on a branch would land in bits that the offset occupies, so it is refused.
  if (TypeUseOf(m->op) == TypeUse::None && n > 0) {
    *err = std::string(Opcode_Info(m->op)->mnemonic) + " carries no type";
    return false;
  }
  if (n > 2) {
    *err = "too many type suffixes in \"" + std::string(tok) + "\"";
    return false;
  }
  uint32_t* t[2] = {&m->t1, &m->t2};
  for (size_t i = 0; i < n; ++i) {
    if (!ParseType(c[ti + i], t[i])) {
      *err = "unknown type \"." + std::string(c[ti + i]) + "\"";
      return false;
    }
  }
  return true;
}

bool ParseImm16(std::string_view s, uint32_t* low16, std::string* err) {
  int64_t v;
  if (!ParseInt(s, &v)) {
    *err = "expected an integer, got \"" + std::string(s) + "\"";
    return false;
  }
  // The range joins the signed and unsigned 16-bit ranges, since opcodes read the field either
  // way: -1 and 65535 both give 0xFFFF.
  if (v < -32768 || v > 65535) {
    *err = "immediate " + std::string(s) + " does not fit 16 bits";
    return false;
  }
  *low16 = uint32_t(v) & 0xFFFFu;
  return true;
}

bool Resolve(const NameResolver& names, NameKind kind, const std::string& name, int32_t* id, std::string* err) {
  std::optional<int32_t> r;
  // An empty resolver is allowed and makes each name unknown. Reencodes depends on this to accept
  // numeric text only.
  if (names) r = names(kind, name);
  if (!r) {
    *err = std::string("unknown ") + NameKindName(kind) + " \"" + name + "\"";
    return false;
  }
  *id = *r;
  return true;
}

// Name or plain id.
bool ParseNameOrId(std::string_view s, NameKind kind, int64_t lo, int64_t hi, const NameResolver& names,
                   int64_t* value, Encoded* out, std::string* err) {
  // Anything shaped like an identifier is treated as a name and never retried as a number. The
  // range is checked after resolving, because the resolver's id may not fit the operand field.
  if (IsIdentifier(s)) {
    int32_t id;
    if (!Resolve(names, kind, std::string(s), &id, err)) return false;
    if (id < lo || id > hi) {
      *err = std::string(NameKindName(kind)) + " \"" + std::string(s) + "\" has id " + std::to_string(id) +
             ", out of range";
      return false;
    }
    *value = id;
    // Recorded only after the id passed the range check. Plain ids return further down without a
    // record.
    out->uses.push_back({kind, std::string(s)});
    return true;
  }
  if (!ParseIntIn(s, lo, hi, value)) {
    *err = std::string("expected a ") + NameKindName(kind) + " name or id, got \"" + std::string(s) + "\"";
    return false;
  }
  return true;
}

// INSTANCE.NAME[[]] [ref] [b27]
bool ParseVarRef(std::string_view s, const NameResolver& names, uint32_t* value, uint32_t* low16, Encoded* out,
                 std::string* err) {
  // Cut into words at blanks: the first is the reference and the rest are flags. "self.5[] ref"
  // gives two words, slot 5 on self with the no-index flag cleared and the make-ref flag set.
  std::vector<std::string_view> words;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  if (words.empty()) {
    *err = "expected a variable (INSTANCE.NAME)";
    return false;
  }
  // Starts as a reference without an index; a trailing [] on the name clears the flag again.
  uint32_t v = kVarRefNoIndex;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "ref") v |= kVarRefMakeRef;
    else if (words[i] == "b27") v |= 1u << 27;
    else {
      *err = "unknown variable flag \"" + std::string(words[i]) + "\"";
      return false;
    }
  }
  std::string_view ref = words[0];
  // The first dot splits instance and name, so a name cannot supply the instance by default and a
  // leading dot is an error.
  const size_t dot = ref.find('.');
  if (dot == std::string_view::npos || dot == 0) {
    *err = "expected a variable as INSTANCE.NAME, got \"" + std::string(ref) + "\"";
    return false;
  }
  std::string_view inst = ref.substr(0, dot), name = ref.substr(dot + 1);
  if (name.size() >= 2 && name.substr(name.size() - 2) == "[]") {
    v &= ~kVarRefNoIndex;
    name.remove_suffix(2);
  }
  *low16 = 0;
  // For "stack" the instance flag stays clear and the low half of the instruction word stays 0.
  // Any other instance sets the flag and puts its code in that half.
  if (inst != "stack") {
    v |= kVarRefInstInWord;
    int64_t code = 0;
    bool named = false;
    for (const auto& in : kInstanceNames)
      if (inst == in.name) {
        code = in.code;
        named = true;
      }
    if (!named) {
      if (!ParseInt(inst, &code)) {
        *err = "unknown instance \"" + std::string(inst) + "\"";
        return false;
      }
      // Instances from 67232 to 132767 are stored relative to 100000 with a flag: 100005 becomes
      // code 5, and 99999 becomes -1. Values between 32767 and 67232 fit neither form and are
      // refused.
      if (code >= 100000 - 32768 && code <= 100000 + 32767) {
        v |= kVarRefInstRelative;
        code -= 100000;
      } else if (code < -32768 || code > 32767) {
        *err = "instance " + std::string(inst) + " does not fit 16 bits";
        return false;
      }
    }
    *low16 = uint32_t(code) & 0xFFFFu;
  }
  int64_t slot;
  // The slot is parsed last and limited to the slot mask, so combining it with the flags below
  // cannot disturb them.
  if (!ParseNameOrId(name, NameKind::Variable, 0, kVarRefSlotMask, names, &slot, out, err)) return false;
  *value = v | uint32_t(slot);
  return true;
}

// Writes the low n bytes of v, lowest first, and ignores the rest. With n equal to 0 nothing is
// written, which Encode uses for instructions without an operand.
void PutLE(std::vector<uint8_t>& b, uint64_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Encodes one instruction into out->bytes: the instruction word, then its operand if the type has
// one. For each opcode group it settles two values, low16 and operand, which are put together at
// the end. Breakpoints and branches return early because their word has another layout.
bool Encode(std::string_view tok, const std::vector<std::string_view>& ops, const NameResolver& names,
            Encoded* out, std::string* err) {
  Mnemonic m;
  if (!ParseMnemonic(tok, ops.size(), &m, err)) return false;
  auto count = [&](size_t lo, size_t hi) {
    if (ops.size() >= lo && ops.size() <= hi) return true;
    *err = std::string(tok) + " takes " +
           (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) + " operand" +
           (hi == 1 ? "" : "s") + ", got " + std::to_string(ops.size());
    return false;
  };
  if (m.fixed) {
    if (!count(0, 0)) return false;
    PutLE(out->bytes, m.word, 4);
    return true;
  }
  const uint8_t op = m.op;
  // Bit 0x40 of the opcode says whether an operand can follow, and the first type gives its size.
  // A type of size 0 leaves just the instruction word, which sends a push to the immediate case at
  // the end.
  const uint32_t size = (op & 0x40) ? g_VMOperandSize[m.t1] : 0;
  uint32_t low16 = 0;
  uint64_t operand = 0;
  const std::string tname = "." + TypeName(m.t1);

  // A raw operand: "=0x" and hex digits.
  auto raw = [&](std::string_view s, bool* used) {
    *used = false;
    // Returning true with *used false means "not a raw operand, parse it normally"; false is
    // returned for a malformed one. Callers have to test both.
    if (s.empty() || s[0] != '=') return true;
    *used = true;
    if (size == 0) {
      *err = "type " + tname + " carries no operand";
      return false;
    }
    std::string_view h = s.substr(1);
    if (h.size() < 3 || h[0] != '0' || (h[1] != 'x' && h[1] != 'X')) {
      *err = "raw operand must be =0x followed by hex digits";
      return false;
    }
    h.remove_prefix(2);
    auto r = std::from_chars(h.data(), h.data() + h.size(), operand, 16);
    // from_chars stops values beyond 64 bits; the size test stops those beyond 32 when the operand
    // has four bytes.
    if (r.ec != std::errc() || r.ptr != h.data() + h.size() || (size == 4 && operand > 0xFFFFFFFFu)) {
      *err = "raw operand does not fit " + std::to_string(size) + " bytes";
      return false;
    }
    return true;
  };
  auto need_size = [&](uint32_t want, const char* what) {
    if (size == want) return true;
    *err = "type " + tname + " cannot carry " + what + " with " + Opcode_Info(op)->mnemonic;
    return false;
  };

  bool used_raw = false;
  if (IsBranch(op)) {
    if (!count(1, 1)) return false;
    std::string_view t = ops[0];
    // The sign is what marks a numeric offset, so "+3" is an offset while a bare "3" is refused.
    // ParseInt accepts the plus.
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      int64_t words;
      if (!ParseInt(t, &words)) {
        *err = "bad branch offset \"" + std::string(t) + "\"";
        return false;
      }
      // The field holds 23 signed bits, from -4194304 to 4194303 words. An offset of -1 is stored
      // as 0x7FFFFF.
      if (words < -(1 << 22) || words >= (1 << 22)) {
        *err = "branch offset " + std::string(t) + " does not fit 23 bits";
        return false;
      }
      low16 = uint32_t(words) & 0x7FFFFFu;  // the whole 23-bit field, types included
    } else if (IsIdentifier(t)) {
      // The offset stays 0 for now. Assemble fills it in after the last line, since the label may
      // be defined further down.
      out->branch_label = std::string(t);
    } else {
      *err = "expected a label or a signed word offset, got \"" + std::string(t) + "\"";
      return false;
    }
    PutLE(out->bytes, (uint32_t(op) << 24) | low16, 4);
    return true;
  }
  if (op == OP_set) {
    if (!count(0, 1)) return false;
    if (!ops.empty()) {
      int64_t v;
      if (!ParseIntIn(ops[0], 0, 255, &v)) {
        *err = "set takes an 8-bit immediate, got \"" + std::string(ops[0]) + "\"";
        return false;
      }
      low16 = uint32_t(v);
    }
    // The comparison sits in bits 8 to 15 above the immediate: comparison 3 with immediate 5 gives
    // 0x0305.
    low16 |= m.cmp << 8;
  } else if (op == OP_brk) {
    // The first operand names the break operation; a second is required exactly when the type
    // carries an operand.
    if (!count(size ? 2 : 1, size ? 2 : 1)) return false;
    uint16_t sub;
    if (Break_FromName(std::string(ops[0]).c_str(), &sub)) {
      low16 = sub;
    } else if (!ParseImm16(ops[0], &low16, err)) {
      *err = "unknown break operation \"" + std::string(ops[0]) + "\"";
      return false;
    }
    if (size) {
      if (!raw(ops[1], &used_raw)) return false;
      if (!used_raw) {
        int64_t v;
        // For this operation the operand holds a function id in its low 24 bits under a tag in the
        // top byte, which is why the id is limited to 0xFFFFFF.
        if (low16 == VMB_PushRef && size == 4) {
          if (!ParseNameOrId(ops[1], NameKind::Function, 0, 0xFFFFFF, names, &v, out, err)) return false;
          operand = uint32_t(v) | kPushRefFunctionTag;
        } else if (size == 4) {
          if (!ParseIntIn(ops[1], INT32_MIN, UINT32_MAX, &v)) {
            *err = "expected a 32-bit operand, got \"" + std::string(ops[1]) + "\"";
            return false;
          }
          operand = uint32_t(v);
        } else {
          if (!ParseInt(ops[1], &v)) {
            *err = "expected a 64-bit operand, got \"" + std::string(ops[1]) + "\"";
            return false;
          }
          operand = uint64_t(v);
        }
      }
    }
  } else if (op == OP_call) {
    if (!count(2, 2)) return false;
    // In the raw form the function word is taken as given, with no name recorded. The argument
    // count after it is still parsed in the usual way.
    if (!raw(ops[0], &used_raw)) return false;
    if (!used_raw) {
      if (!need_size(4, "a function index")) return false;
      int64_t v;
      if (!ParseNameOrId(ops[0], NameKind::Function, INT32_MIN, INT32_MAX, names, &v, out, err)) return false;
      operand = uint32_t(v);
    }
    if (!ParseImm16(ops[1], &low16, err)) return false;
  } else if (op == OP_push && size) {
    if (!count(1, 1)) return false;
    std::string_view s = ops[0];
    if (!raw(s, &used_raw)) return false;
    if (!used_raw) {
      int64_t v;
      switch (m.t1) {
        case VMT_Double: {
          double d;
          if (!ParseReal(s, &d)) {
            *err = "expected a number, got \"" + std::string(s) + "\"";
            return false;
          }
          // The bits are copied, not converted, so the operand is the number's exact pattern. A
          // float takes only the low four bytes of operand.
          std::memcpy(&operand, &d, 8);
          break;
        }
        case VMT_Float: {
          float f;
          if (!ParseReal(s, &f)) {
            *err = "expected a number, got \"" + std::string(s) + "\"";
            return false;
          }
          uint32_t u;
          std::memcpy(&u, &f, 4);
          operand = u;
          break;
        }
        case VMT_Int:
        case VMT_DebugString:
          if (!ParseIntIn(s, INT32_MIN, INT32_MAX, &v)) {
            *err = "expected a 32-bit integer, got \"" + std::string(s) + "\"";
            return false;
          }
          operand = uint32_t(v);
          break;
        case VMT_Long:
          if (!ParseInt(s, &v)) {
            *err = "expected a 64-bit integer, got \"" + std::string(s) + "\"";
            return false;
          }
          operand = uint64_t(v);
          break;
        case VMT_Bool:
          if (s == "true") operand = 1;
          else if (s == "false") operand = 0;
          else if (ParseIntIn(s, INT32_MIN, UINT32_MAX, &v)) operand = uint32_t(v);
          else {
            *err = "expected true, false or an integer, got \"" + std::string(s) + "\"";
            return false;
          }
          break;
        case VMT_Variable: {
          uint32_t ref;
          // A variable reference fills two places: the operand gets flags and slot, and low16 gets
          // the instance code.
          if (!ParseVarRef(s, names, &ref, &low16, out, err)) return false;
          operand = ref;
          break;
        }
        case VMT_String:
          if (!s.empty() && s[0] == '"') {
            std::string text;
            if (!ParseQuoted(s, &text, err)) return false;
            int32_t id;
            // The text is unescaped before the lookup, so the resolver and the recorded use see
            // the real characters and not the source spelling.
            if (!Resolve(names, NameKind::String, text, &id, err)) return false;
            operand = uint32_t(id);
            out->uses.push_back({NameKind::String, text});
          } else if (ParseIntIn(s, 0, UINT32_MAX, &v)) {
            operand = uint32_t(v);
          } else {
            *err = "expected a quoted string or a string index, got \"" + std::string(s) + "\"";
            return false;
          }
          break;
        default:
          break;  // no other type has an operand
      }
    }
  } else if ((op == OP_pop || IsVarPush(op)) && size) {
    if (!count(1, 1)) return false;
    if (!raw(ops[0], &used_raw)) return false;
    if (!used_raw) {
      if (!need_size(4, "a variable reference")) return false;
      uint32_t ref;
      if (!ParseVarRef(ops[0], names, &ref, &low16, out, err)) return false;
      operand = ref;
    }
  } else {
    // No operand word: an optional 16-bit immediate in the word.
    if (op == OP_callv && !ops.empty() && IsIdentifier(ops[0])) {
      *err = "a call of a function takes the function and an argument count (call.i f, 2)";
      return false;
    }
    // A push of type VMT_Error has its value in the immediate, so it must be written out.
    // Elsewhere the immediate may be omitted and is then 0.
    if (!count(op == OP_push && m.t1 == VMT_Error ? 1 : 0, 1)) return false;
    if (!ops.empty() && !ParseImm16(ops[0], &low16, err)) return false;
  }
  const uint32_t word = Instr_Make(op, m.t1, m.t2, low16);
  PutLE(out->bytes, word, 4);
  PutLE(out->bytes, operand, size);
  return true;
}

// ---- lines ----------------------------------------------------------------------------------

struct Line {
  // Labels are copied, but mnemonic and ops are views into the line passed to SplitLine, so that
  // text must outlive this object.
  std::vector<std::string> labels;
  std::string_view mnemonic;
  std::vector<std::string_view> ops;
};

bool SplitLine(std::string_view text, Line* line, std::string* err) {
  // Strip the comment (a ";" outside quotes).
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Inside quotes a backslash hides the next character, so an escaped quote does not end the
    // string and a semicolon after it is not taken for a comment.
    if (quoted && text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '"') quoted = !quoted;
    if (!quoted && text[i] == ';') {
      text = text.substr(0, i);
      break;
    }
  }
  if (quoted) {
    *err = "unterminated string";
    return false;
  }
  std::string_view s = Trim(text);
  // Labels: "name:" at the front, possibly several.
  for (;;) {
    size_t i = 0;
    while (i < s.size() && IsIdentChar(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    // A run of identifier characters is a label only if a colon follows, with blanks allowed
    // between. For "push.i 1" the run stops at the dot, so it is left for the mnemonic. For "a: b:
    // ret" the loop takes a, then b, and leaves ret.
    if (i == 0 || j >= s.size() || s[j] != ':' || !IsIdentStart(s[0])) break;
    line->labels.emplace_back(s.substr(0, i));
    s = Trim(s.substr(j + 1));
  }
  // A blank line, a comment or labels alone are valid. The mnemonic stays empty, and the callers
  // test for that.
  if (s.empty()) return true;
  size_t sp = 0;
  while (sp < s.size() && s[sp] != ' ' && s[sp] != '\t') ++sp;
  line->mnemonic = s.substr(0, sp);
  std::string_view rest = Trim(s.substr(sp));
  if (rest.empty()) return true;
  quoted = false;
  size_t start = 0;
  // Runs one step past the end so that the last operand is closed by the same code as the others.
  // This also turns a trailing comma into an "empty operand" error. Commas inside quotes do not
  // split.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && quoted && rest[i] == '\\') {
      ++i;
      continue;
    }
    if (i < rest.size() && rest[i] == '"') quoted = !quoted;
    if (i == rest.size() || (!quoted && rest[i] == ',')) {
      std::string_view op = Trim(rest.substr(start, i - start));
      if (op.empty()) {
        *err = "empty operand";
        return false;
      }
      line->ops.push_back(op);
      start = i + 1;
    }
  }
  return true;
}

// Values may be given signed or unsigned: .byte accepts -1 and 255, and both store 0xFF. Because
// .byte can add any number of bytes, the code after it may no longer lie on a word boundary.
bool EncodeDirective(const Line& line, std::vector<uint8_t>* bytes, std::string* err) {
  const bool word = line.mnemonic == ".word";
  if (!word && line.mnemonic != ".byte") {
    *err = "unknown directive \"" + std::string(line.mnemonic) + "\"";
    return false;
  }
  if (line.ops.empty()) {
    *err = std::string(line.mnemonic) + " needs at least one value";
    return false;
  }
  for (auto op : line.ops) {
    int64_t v;
    if (word ? !ParseIntIn(op, INT32_MIN, UINT32_MAX, &v) : !ParseIntIn(op, -128, 255, &v)) {
      *err = "value " + std::string(op) + " does not fit " + (word ? "32 bits" : "8 bits");
      return false;
    }
    PutLE(*bytes, uint64_t(v), word ? 4 : 1);
  }
  return true;
}

}  // namespace

// Works in two passes. The first encodes line by line and notes branches to labels; the second
// patches them. Assembly stops at the first error, so a result is either complete or holds just
// the error.
Assembly Assemble(std::string_view source, const NameResolver& names) {
  Assembly a;
  struct BranchFixup {
    uint32_t at;
    std::string label;
    int line;
    std::string text;
  };
  std::vector<BranchFixup> fixups;
  auto fail = [&](int line, std::string_view text, std::string message) {
    a.ok = false;
    // Partial output is cleared so that a caller cannot pick up half-built code together with an
    // error.
    a.code.clear();
    a.uses.clear();
    a.labels.clear();
    a.lines.clear();
    a.error = AsmError{line, std::string(Trim(text)), std::move(message)};
    return a;
  };
  int lineno = 0;
  // The <= lets a last line without a newline, and an empty source, pass through once. pos then
  // becomes size + 1 and ends the loop.
  for (size_t pos = 0; pos <= source.size();) {
    size_t nl = source.find('\n', pos);
    if (nl == std::string_view::npos) nl = source.size();
    const std::string_view text = source.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineno;
    Line line;
    std::string err;
    if (!SplitLine(text, &line, &err)) return fail(lineno, text, err);
    for (const auto& l : line.labels) {
      // A label stands for the current code size, that is, the next byte to be emitted. One after
      // the last instruction equals the code size and is a valid branch target.
      if (!a.labels.emplace(l, uint32_t(a.code.size())).second) return fail(lineno, text, "duplicate label \"" + l + "\"");
    }
    if (line.mnemonic.empty()) continue;
    // Must come before the general directive test, since EncodeDirective knows just .word and
    // .byte. It emits no code.
    if (line.mnemonic == ".line") {
      // A line-table pair: the next instruction's offset and a source position.
      int64_t position;
      if (line.ops.size() != 1 || !ParseIntIn(line.ops[0], 0, UINT32_MAX, &position))
        return fail(lineno, text, ".line takes one source position (0 to 4294967295)");
      a.lines.push_back({uint32_t(a.code.size()), uint32_t(position)});
      continue;
    }
    if (line.mnemonic[0] == '.') {
      if (!EncodeDirective(line, &a.code, &err)) return fail(lineno, text, err);
      continue;
    }
    Encoded e;
    if (!Encode(line.mnemonic, line.ops, names, &e, &err)) return fail(lineno, text, err);
    const uint32_t at = uint32_t(a.code.size());
    // The code has not grown yet, so at is the start of this instruction and its operand follows
    // at +4. Uses end up in ascending order, which LinkOccurrences builds on.
    for (auto& u : e.uses) a.uses.push_back(NameUse{u.kind, std::move(u.name), at, at + 4});
    if (!e.branch_label.empty()) fixups.push_back({at, e.branch_label, lineno, std::string(text)});
    a.code.insert(a.code.end(), e.bytes.begin(), e.bytes.end());
    // Offsets are kept in 32 bits, so larger code could not be addressed by labels, uses or
    // fixups.
    if (a.code.size() > 0xFFFFFFFFu) return fail(lineno, text, "code past 4 GiB");
  }
  for (const auto& f : fixups) {
    auto it = a.labels.find(f.label);
    if (it == a.labels.end()) return fail(f.line, f.text, "unknown label \"" + f.label + "\"");
    // Offsets count from the start of the branch itself, in words. A branch at 4 to a label at 16
    // has a delta of 12 and stores 3; a label before it gives a negative value.
    const int64_t delta = int64_t(it->second) - int64_t(f.at);
    // The two sides can differ by a fraction of a word when .byte data lies between them, and the
    // field cannot express that.
    if (delta % 4 != 0) return fail(f.line, f.text, "label \"" + f.label + "\" is not on a word boundary");
    const int64_t words = delta / 4;
    if (words < -(1 << 22) || words >= (1 << 22))
      return fail(f.line, f.text, "branch to \"" + f.label + "\" does not fit 23 bits");
    uint32_t w;
    // Copied through memcpy because the instruction may start at an unaligned offset after .byte
    // data. The mask keeps the opcode byte and replaces only the offset field.
    std::memcpy(&w, a.code.data() + f.at, 4);
    w = (w & ~0x7FFFFFu) | (uint32_t(words) & 0x7FFFFFu);
    std::memcpy(a.code.data() + f.at, &w, 4);
  }
  a.ok = true;
  return a;
}

// Turns all uses of one name into a linked list inside the code: each operand gets the distance to
// the next use, and the last gets 0. The ids written by Assemble are overwritten. uses must be in
// ascending order for the distances to be positive, and the chains are returned in order of first
// use.
std::vector<OccurrenceChain> LinkOccurrences(std::vector<uint8_t>& code, const std::vector<NameUse>& uses,
                                             NameKind kind) {
  std::vector<OccurrenceChain> chains;
  std::map<std::string, size_t, std::less<>> index;
  std::vector<uint32_t> last;  // chain address of each chain's latest use
  // Variable chains are addressed by instruction, with the operand four bytes further on; function
  // and string chains are addressed by the operand itself. Distances are between these addresses.
  auto operand_at = [&](uint32_t address) { return kind == NameKind::Variable ? address + 4 : address; };
  for (const NameUse& u : uses) {
    // Uses of other kinds are passed over, as are those whose operand would reach past the end of
    // the code.
    if (u.kind != kind || size_t(u.operand) + 4 > code.size()) continue;
    const uint32_t address = kind == NameKind::Variable ? u.instruction : u.operand;
    auto it = index.find(u.name);
    if (it == index.end()) {
      it = index.emplace(u.name, chains.size()).first;
      chains.push_back(OccurrenceChain{u.name, 0, address});
      last.push_back(address);
    } else {
      // Link the previous use to this one.
      const uint32_t prev = last[it->second];
      const int64_t distance = int64_t(address) - int64_t(prev);
      uint32_t w;
      std::memcpy(&w, code.data() + operand_at(prev), 4);
      // Variable uses at 0, 8 and 20 get the distances 8 and 12, then 0 in the last. For variables
      // the top four bits of the operand are kept and the low 28 replaced; for other kinds the
      // whole word is replaced.
      w = kind == NameKind::Variable ? (w & 0xF0000000u) | (uint32_t(distance) & 0x0FFFFFFFu) : uint32_t(distance);
      std::memcpy(code.data() + operand_at(prev), &w, 4);
      last[it->second] = address;
    }
    ++chains[it->second].count;
  }
  // The last use of each chain still holds its id at this point, so it has to be cleared to end
  // the list. A name used once gets just this step.
  for (uint32_t address : last) {
    uint32_t w;
    std::memcpy(&w, code.data() + operand_at(address), 4);
    w = kind == NameKind::Variable ? (w & 0xF0000000u) : 0;
    std::memcpy(code.data() + operand_at(address), &w, 4);
  }
  return chains;
}

// ---- disassembler ---------------------------------------------------------------------------

std::string Quote(std::string_view text) {
  std::string q = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\t': q += "\\t"; break;
      case '\r': q += "\\r"; break;
      case 0: q += "\\0"; break;
      default:
        // Other control characters are written with two hex digits, the exact count ParseQuoted
        // expects. Bytes from 0x80 up pass through unchanged, and reading c as unsigned keeps them
        // from looking negative.
        if (c < 0x20 || c == 0x7F) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02X", c);
          q += b;
        } else {
          q += char(c);
        }
    }
  }
  return q + "\"";
}

namespace {

// Name of an id when a lookup is given and the name is printable as one; else the number.
std::string IdText(const NameLookup* names, NameKind kind, int64_t id) {
  if (names && *names) {
    if (std::optional<std::string> n = (*names)(kind, int32_t(id))) {
      if (kind == NameKind::String) return Quote(*n);
      // A name that is not an identifier could not be parsed back as one, so the number is printed
      // instead. Strings are quoted and need no such test.
      if (IsIdentifier(*n)) return *n;
    }
  }
  return std::to_string(id);
}

// Inverse of ParseVarRef. *ok is cleared when the word holds something the syntax cannot say, and
// left alone otherwise.
std::string VarText(uint32_t v, uint32_t low16, bool* ok, const NameLookup* names) {
  std::string inst;
  if (v & kVarRefInstInWord) {
    // The code is a signed 16-bit value, so 0xFFFE is read as -2 before the name lookup or the
    // 100000 offset.
    const int32_t code = int16_t(uint16_t(low16));
    if (v & kVarRefInstRelative) {
      inst = std::to_string(100000 + code);
    } else {
      inst = std::to_string(code);
      for (const auto& in : kInstanceNames)
        if (in.code == code) inst = in.name;
    }
  } else {
    // A stack reference has no place in its text for an instance code or the relative flag, so
    // either would be lost in silence.
    if ((v & kVarRefInstRelative) || low16) *ok = false;
    inst = "stack";
  }
  std::string s = inst + "." + IdText(names, NameKind::Variable, v & kVarRefSlotMask);
  if (!(v & kVarRefNoIndex)) s += "[]";
  if (v & kVarRefMakeRef) s += " ref";
  if (v & (1u << 27)) s += " b27";
  return s;
}

template <typename F>
std::string RealText(F v, uint64_t bits, int digits, bool* raw) {
  // Infinities and NaNs are written as raw bits, because their text would not preserve a NaN's
  // payload. For finite values to_chars gives the shortest text that reads back to the same
  // number.
  if (!std::isfinite(v)) {
    *raw = true;
    return "=" + Hex(bits, digits);
  }
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

// Chooses suffixes that ParseMnemonic will read back as the same opcode and types. A short push
// shows no types when they are the defaults and both otherwise, since it accepts none or two.
std::string TypesText(uint8_t op, uint32_t t1, uint32_t t2) {
  const std::string a = "." + TypeName(t1), b = "." + TypeName(t2);
  if (IsSpecialPush(op)) return (t1 == SpecialPushType1(op) && t2 == 0) ? "" : a + b;
  switch (TypeUseOf(op)) {
    case TypeUse::None: return "";
    case TypeUse::Two: return a + b;
    case TypeUse::One: break;
  }
  // push.i, push.l and push.b alone mean the short pushes, so the general push spells out its
  // second type even when that is 0.
  if (op == OP_push && (t1 == VMT_Int || t1 == VMT_Long || t1 == VMT_Bool)) return a + b;
  return t2 ? a + b : a;
}

// Text of the instruction at code[0..len), with branches written as relative offsets.
std::string InstructionText(const uint8_t* code, uint32_t len, const NameLookup* names) {
  // Returns an empty string when the instruction has no faithful text; the caller then emits raw
  // words. len is the full length with the operand, and that many bytes must be readable.
  uint32_t w;
  std::memcpy(&w, code, 4);
  // The two fixed words are compared whole before the opcode is looked at, just as ParseMnemonic
  // treats them apart from the opcode table.
  if (w == kBreakpointWord) return "breakpoint";
  if (w == kSingleStepWord) return "singlestep";
  const uint8_t op = Instr_Opcode(w);
  const OpcodeInfo* info = Opcode_Info(op);
  if (!info) return {};
  const uint32_t t1 = Instr_Type1(w), t2 = Instr_Type2(w), low16 = Instr_Low16(w);
  uint64_t operand = 0;
  if (len > 4) std::memcpy(&operand, code + 4, len - 4);
  const uint32_t size = len - 4;
  const std::string rawop = size ? "=" + Hex(operand, size * 2) : "";
  bool ok = true;

  if (IsBranch(op)) {
    const int32_t off = Instr_BranchOffset(w);
    return std::string(info->mnemonic) + " " + (off >= 0 ? "+" : "") + std::to_string(off);
  }
  if (op == OP_set) {
    const uint32_t k = Instr_CmpKind(w);
    std::string s = "set." + std::string(Compare_Name(k) ? Compare_Name(k) : std::to_string(k).c_str()) +
                    TypesText(op, t1, t2);
    if (low16 & 0xFF) s += " " + std::to_string(low16 & 0xFF);
    return s;
  }
  std::string s = std::string(op == OP_callv ? "call" : info->mnemonic) + TypesText(op, t1, t2);
  std::string opnd;
  if (op == OP_brk) {
    const char* name = Break_Name(uint16_t(low16));
    opnd = name ? name : Hex(low16, 4);
    if (size) {
      // The tag is checked because the parser adds it by itself. Without it the operand is printed
      // as a plain number.
      if (low16 == VMB_PushRef && size == 4 && (operand & 0xFF000000u) == kPushRefFunctionTag)
        opnd += ", " + IdText(names, NameKind::Function, operand & 0xFFFFFFu);
      else if (size == 4) opnd += ", " + std::to_string(int32_t(uint32_t(operand)));
      else opnd += ", " + std::to_string(int64_t(operand));
    }
  } else if (op == OP_call) {
    opnd = (size == 4 ? IdText(names, NameKind::Function, int32_t(uint32_t(operand))) : rawop) + ", " +
           std::to_string(low16);
  } else if (op == OP_push && size) {
    bool raw = false;
    switch (t1) {
      case VMT_Double: {
        double d;
        std::memcpy(&d, &operand, 8);
        opnd = RealText(d, operand, 16, &raw);
        break;
      }
      case VMT_Float: {
        float f;
        const uint32_t u = uint32_t(operand);
        std::memcpy(&f, &u, 4);
        opnd = RealText(f, u, 8, &raw);
        break;
      }
      case VMT_Int:
      case VMT_DebugString: opnd = std::to_string(int32_t(uint32_t(operand))); break;
      case VMT_Long: opnd = std::to_string(int64_t(operand)); break;
      case VMT_Bool: opnd = operand == 0 ? "false" : operand == 1 ? "true" : std::to_string(uint32_t(operand)); break;
      case VMT_String:
        opnd = int32_t(uint32_t(operand)) >= 0 ? IdText(names, NameKind::String, uint32_t(operand))
                                               : std::to_string(uint32_t(operand));
        break;
      case VMT_Variable: opnd = VarText(uint32_t(operand), low16, &ok, names); break;
      default: opnd = rawop; break;
    }
    // A push with an operand has no syntax for the low 16 bits, except for variables, where they
    // hold the instance. Nonzero bits here mean the text would lose them.
    if (t1 != VMT_Variable && low16) ok = false;
  } else if ((op == OP_pop || IsVarPush(op)) && size) {
    opnd = size == 4 ? VarText(uint32_t(operand), low16, &ok, names) : rawop;
    if (size != 4 && low16) ok = false;
  } else {
    // Word only: the low 16 bits as an immediate.
    const bool is_signed = op == OP_pushi || op == OP_push || op == OP_popv;
    // A zero immediate is left out except where the parser demands one, as for a push of type
    // VMT_Error, or where it is the argument count of a call.
    if (low16 || (op == OP_push && t1 == VMT_Error) || op == OP_callv)
      opnd = is_signed ? std::to_string(int16_t(uint16_t(low16))) : std::to_string(low16);
  }
  if (!ok) return {};
  return opnd.empty() ? s : s + " " + opnd;
}

// Decides whether the text may stand for the bytes: it is parsed and encoded again, and the result
// must match in length and content. Bits that InstructionText does not show are caught here, such
// as bit 23 of a branch word.
bool Reencodes(const std::string& text, const uint8_t* code, uint32_t len) {
  Line line;
  std::string err;
  if (!SplitLine(text, &line, &err) || line.mnemonic.empty()) return false;
  Encoded e;
  // Numbers only: no resolver, so a name would fail here.
  if (!Encode(line.mnemonic, line.ops, NameResolver{}, &e, &err)) return false;
  return e.bytes.size() == len && std::memcmp(e.bytes.data(), code, len) == 0;
}

// At least four hex digits, so offset 16 gives L0010. The leading L makes it an identifier, which
// the assembler requires of a label.
std::string LabelName(uint64_t offset) {
  char b[24];
  std::snprintf(b, sizeof b, "L%04llX", (unsigned long long)offset);
  return b;
}

}  // namespace

Disassembly Disassemble(std::span<const uint8_t> code, const DisasmOptions& options) {
  Disassembly d;
  const uint64_t n = code.size();
  // Pass 1: instruction starts and branch targets that land on one.
  std::set<uint64_t> starts, targets;
  for (uint64_t p = 0; p + 4 <= n;) {
    starts.insert(p);
    uint32_t w;
    std::memcpy(&w, code.data() + p, 4);
    const uint64_t len = Instr_Length(w);
    if (IsBranch(Instr_Opcode(w))) {
      // Same rule as in Assemble: the offset counts words from the start of the branch.
      const int64_t t = int64_t(p) + 4 * int64_t(Instr_BranchOffset(w));
      if (t >= 0 && uint64_t(t) <= n) targets.insert(uint64_t(t));
    }
    // An instruction cut off by the end of the code advances one word. The second pass steps in
    // the same way; if the two differed, labels would be lost or misplaced.
    p += (p + len <= n) ? len : 4;
  }
  // The end of the code counts as a start so that a branch to just past the last instruction gets
  // a label, which is printed before the loop ends.
  starts.insert(n);
  std::string& out = d.text;
  auto emit = [&](const std::string& text, uint64_t at) {
    out += "    ";
    out += text;
    // The offset is written as a comment, so the assembler ignores it and the listing can still be
    // assembled.
    if (options.offsets) {
      char b[32];
      std::snprintf(b, sizeof b, "  ; %06llX", (unsigned long long)at);
      out += b;
    }
    out += '\n';
  };
  for (uint64_t p = 0;;) {
    if (targets.count(p) && starts.count(p)) out += LabelName(p) + ":\n";
    if (p >= n) break;
    // One to three bytes cannot form a word. They are kept as .byte so that no input is lost, and
    // a problem is noted.
    if (n - p < 4) {
      std::string bytes = ".byte ";
      for (uint64_t i = p; i < n; ++i) bytes += (i > p ? ", " : "") + Hex(code[i], 2);
      d.problems.push_back("partial word at offset " + std::to_string(p) + ": " + std::to_string(n - p) +
                           " byte(s)");
      emit(bytes, p);
      break;
    }
    uint32_t w;
    std::memcpy(&w, code.data() + p, 4);
    uint64_t len = Instr_Length(w);
    // The operand would run past the end, so the word is written as data and decoding resumes at
    // the next one. Problems are collected and do not stop the listing.
    if (p + len > n) {
      d.problems.push_back("operand past the end at offset " + std::to_string(p) + ": needs " +
                           std::to_string(len - 4) + " byte(s), " + std::to_string(n - p - 4) + " left");
      emit(".word " + Hex(w, 8), p);
      p += 4;
      continue;
    }
    // Checked in its numeric form: the names belong to a table this code does not see.
    std::string text = InstructionText(code.data() + p, uint32_t(len), nullptr);
    if (!text.empty() && !Reencodes(text, code.data() + p, uint32_t(len))) text.clear();
    if (!text.empty() && options.names) text = InstructionText(code.data() + p, uint32_t(len), &options.names);
    if (text.empty()) {
      // Each word gets its own .word line, operand included, so the original bytes are reproduced
      // even when the instruction has no text.
      for (uint64_t i = 0; i < len; i += 4) {
        uint32_t v;
        std::memcpy(&v, code.data() + p + i, 4);
        emit(".word " + Hex(v, 8), p + i);
      }
    } else {
      if (IsBranch(Instr_Opcode(w))) {
        const int64_t t = int64_t(p) + 4 * int64_t(Instr_BranchOffset(w));
        // Only targets on an instruction start have a label line; others keep the numeric offset.
        // At offset 4 an operand of +3 leads to 16 and is replaced by L0010, with the mnemonic and
        // its space kept.
        if (t >= 0 && uint64_t(t) <= n && starts.count(uint64_t(t)))
          text = text.substr(0, text.find(' ') + 1) + LabelName(uint64_t(t));
      }
      emit(text, p);
    }
    p += len;
  }
  return d;
}

}  // namespace tools
