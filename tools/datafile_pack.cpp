/*
 * Turns a line-based description into a data file. Lines are trimmed, split into words and run one
 * after another as calls on a single DataFileWriter, so statement order is byte order. A label can
 * be referenced before the line that binds it, because the writer fills in references only in
 * Finish. Parse errors return through the fail lambda at once, while errors the writer keeps are
 * picked up at the bottom of the loop, which ties them to the line that caused them. A strg line
 * writes only the strings pooled so far, so it belongs after the lines that use strings.
 */
#include "datafile_pack.h"

#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "bcasm.h"
#include "tool_io.h"

namespace tools {
namespace {

// The \r matters for text with CRLF line ends: lines are cut at \n only, and a leftover \r would
// become part of the last word.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits on blanks; a quoted text ("..." with \" and \\) is one word, kept with its quotes.
bool Words(std::string_view s, std::vector<std::string>* out, std::string* err) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    // This test sees only the start of a word, so a ";" inside quotes is kept as text. Bare words
    // stop at ";" as well, so "u8 1;note" still yields 1.
    if (s[i] == ';') break;
    size_t j = i;
    if (s[i] == '"') {
      // Skipping the character after a backslash keeps \" from ending the text. A backslash at the
      // very end pushes j past the size, which the >= test below reports as unterminated.
      for (++j; j < s.size() && s[j] != '"'; ++j)
        if (s[j] == '\\') ++j;
      if (j >= s.size()) {
        *err = "unterminated string";
        return false;
      }
      ++j;
    } else {
      while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != ';') ++j;
    }
    // The quotes stay on so that Unquote can tell a text from a bare word, and so that "" remains
    // a word instead of vanishing.
    out->emplace_back(s.substr(i, j - i));
    i = j;
  }
  return true;
}

bool Unquote(const std::string& w, std::string* out, std::string* err) {
  if (w.size() < 2 || w.front() != '"' || w.back() != '"') {
    *err = "expected a quoted text, got " + w;
    return false;
  }
  out->clear();
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    // The bound i + 2 keeps the closing quote from being taken as the escaped character. Escapes
    // other than n, t and 0 give the character itself, which covers \" and \\.
    if (w[i] == '\\' && i + 2 < w.size()) {
      const char c = w[++i];
      *out += c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c;
    } else {
      *out += w[i];
    }
  }
  return true;
}

// Integer: optional "-", decimal or 0x hex. `u64` values may pass INT64_MAX (bit patterns).
bool Int(const std::string& w, int64_t lo, int64_t hi, int64_t* out, bool u64 = false) {
  std::string_view s = w;
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // The magnitude is parsed unsigned and the sign applied later, so that -9223372036854775808 is
  // readable: its magnitude, 2^63, does not fit int64_t.
  uint64_t mag;
  auto r = std::from_chars(s.data(), s.data() + s.size(), mag, base);
  // Requiring the parse to reach the end rejects trailing junk such as "12x". A second minus fails
  // too, since from_chars takes no sign for an unsigned type.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  // With u64 set, lo and hi are not consulted. 0xFFFFFFFFFFFFFFFF comes back as -1, and the
  // caller's cast to uint64_t restores the same bits.
  if (u64) {
    if (neg) return false;
    *out = int64_t(mag);
    return true;
  }
  if (neg ? mag > uint64_t(INT64_MAX) + 1 : mag > uint64_t(INT64_MAX)) return false;
  *out = neg ? int64_t(0 - mag) : int64_t(mag);
  return *out >= lo && *out <= hi;
}

}  // namespace

DataFileResult PackDescription(std::string_view text, const std::string& base_dir, const Damage& damage) {
  DataFileWriter w;
  std::map<std::string, Label> labels;
  // Creates the label on first mention, whether that is a ref or a label line, so both share one
  // id and forward references work.
  auto label = [&](const std::string& name) {
    auto it = labels.find(name);
    if (it == labels.end()) it = labels.emplace(name, w.NewLabel(name)).first;
    return it->second;
  };
  auto path_of = [&](const std::string& p) { return (p.empty() || p[0] == '/' || base_dir.empty()) ? p : base_dir + "/" + p; };
  int lineno = 0;
  // The <= lets the last line run without a final newline; pos then becomes size + 1 and ends the
  // loop. Empty text counts as one blank line.
  for (size_t pos = 0; pos <= text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    ++lineno;
    std::vector<std::string> words;
    std::string err;
    auto fail = [&](const std::string& message) {
      DataFileResult r;
      r.error = "line " + std::to_string(lineno) + ": " + message + ": " + std::string(line);
      return r;
    };
    if (!Words(line, &words, &err)) return fail(err);
    if (words.empty()) continue;
    const std::string& cmd = words[0];
    const size_t nargs = words.size() - 1;
    auto args = [&](size_t lo, size_t hi) { return nargs >= lo && nargs <= hi; };
    struct IntKind {
      const char* name;
      int bytes;
      int64_t lo, hi;
    };
    // The ranges are checked on int64_t before the value is cut to its byte count, so "u8 256" is
    // an error and not a silent 0.
    static const IntKind kInts[] = {{"u8", 1, 0, 255},
                                    {"u16", 2, 0, 65535},
                                    {"u32", 4, 0, UINT32_MAX},
                                    {"i32", 4, INT32_MIN, INT32_MAX},
                                    {"u64", 8, 0, INT64_MAX},
                                    {"i64", 8, INT64_MIN, INT64_MAX}};
    const IntKind* ik = nullptr;
    for (const auto& k : kInts)
      if (cmd == k.name) ik = &k;
    if (cmd == "chunk") {
      if (!args(1, 1)) return fail("chunk takes one tag");
      if (!w.BeginChunk(words[1])) return fail(w.error());
    } else if (ik) {
      if (nargs == 0) return fail(cmd + " needs at least one value");
      for (size_t i = 1; i < words.size(); ++i) {
        int64_t v;
        if (!Int(words[i], ik->lo, ik->hi, &v, cmd == "u64")) return fail("value " + words[i] + " does not fit " + cmd);
        const uint64_t u = uint64_t(v);
        // Copies the low bytes of the value, which come first on a little-endian host. For "i32
        // -1" the 64-bit pattern is all ones and four FF bytes are written.
        w.Bytes(&u, size_t(ik->bytes));
      }
    } else if (cmd == "f32" || cmd == "f64") {
      if (nargs == 0) return fail(cmd + " needs at least one value");
      for (size_t i = 1; i < words.size(); ++i) {
        double d;
        auto r = std::from_chars(words[i].data(), words[i].data() + words[i].size(), d);
        if (r.ec != std::errc() || r.ptr != words[i].data() + words[i].size()) return fail("bad number " + words[i]);
        if (cmd == "f32") w.F32(float(d));
        else w.F64(d);
      }
    } else if (cmd == "string" || cmd == "strindex") {
      if (!args(1, 1)) return fail(cmd + " takes one quoted text");
      std::string s;
      if (!Unquote(words[1], &s, &err)) return fail(err);
      if (cmd == "string") w.StringRef(s);
      else w.U32(w.StringIndex(s));
    } else if (cmd == "bytes") {
      for (size_t i = 1; i < words.size(); ++i) {
        int64_t v;
        // Signed and unsigned spellings are both accepted: -1 and 255 each write FF.
        if (!Int(words[i], -128, 255, &v)) return fail("value " + words[i] + " is not a byte");
        w.U8(uint8_t(v));
      }
    } else if (cmd == "file" || cmd == "code") {
      if (!args(1, 1)) return fail(cmd + " takes one path");
      auto bytes = ReadWholeFile(path_of(words[1]), &err);
      if (!bytes) return fail(err);
      if (cmd == "file") {
        w.Bytes(*bytes);
      } else {
        // A fresh table for each code line, so names found for one assembled file are not carried
        // over to the next.
        NameTable numbered(true);
        NameResolver resolve = [&](NameKind k, std::string_view n) -> std::optional<int32_t> {
          // String constants resolve to indices in the writer's shared pool, so assembled code and
          // string lines using equal text share one record.
          if (k == NameKind::String) return int32_t(w.StringIndex(n));
          return numbered.Find(k, n);
        };
        Assembly a = Assemble(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), resolve);
        if (!a.ok) return fail(words[1] + ": " + a.error.ToString());
        w.Bytes(a.code);
      }
    } else if (cmd == "fill" || cmd == "align") {
      if (!args(1, 2)) return fail(cmd + " takes a count and an optional byte");
      int64_t n, b = 0;
      // Zero passes this check for both commands. "fill 0" writes nothing, while "align 0" is
      // refused by the writer because zero is not a power of two.
      if (!Int(words[1], 0, cmd == "fill" ? int64_t(kMaxDataFileSize) : int64_t(1) << 30, &n)) return fail("bad count " + words[1]);
      if (nargs == 2 && !Int(words[2], 0, 255, &b)) return fail("bad fill byte " + words[2]);
      if (cmd == "fill") w.Fill(size_t(n), uint8_t(b));
      else w.Align(uint32_t(n), uint8_t(b));
    } else if (cmd == "label") {
      if (!args(1, 1)) return fail("label takes a name");
      w.Bind(label(words[1]));
    } else if (cmd == "ref") {
      if (!args(1, 2)) return fail("ref takes a label and an optional addend");
      int64_t add = 0;
      if (nargs == 2 && !Int(words[2], INT32_MIN, INT32_MAX, &add)) return fail("bad addend " + words[2]);
      w.Ref(label(words[1]), add);
    } else if (cmd == "none") {
      if (!args(0, 0)) return fail("none takes nothing");
      w.Null();
    } else if (cmd == "strg") {
      if (!args(0, 1)) return fail("strg takes an optional alignment");
      int64_t a = 1;
      if (nargs == 1 && !Int(words[1], 1, int64_t(1) << 30, &a)) return fail("bad alignment " + words[1]);
      w.WriteStringChunk(uint32_t(a));
    } else {
      return fail("unknown statement \"" + cmd + "\"");
    }
    // The writer's calls mostly return nothing and only remember the first error. Testing after
    // every statement stops at the line that caused it.
    if (!w.error().empty()) return fail(w.error());
  }
  // References resolve here, after the last line, so an unbound label is reported with the
  // writer's message and no line number.
  return w.Finish(damage);
}

}  // namespace tools
