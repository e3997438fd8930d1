// The direct JSON parser and printer: plain JSON text straight into values and values straight
// into text, without json-c's tree, for the common calls (json_parse without a reviver,
// json_stringify without a filter). Whatever they do not take goes through the tree in json.cpp.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ds/ds_internal.h"
#include "ds/json.h"
#include "ds/json_internal.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace json_detail {
namespace {

// Plain JSON straight into values, without the tokener's tree (which takes several times the
// text: 44 bytes per byte of a long array of numbers). It takes only what the tokener reads
// the same way: anything else (comments, other quotes, NaN and Infinity, trailing commas,
// surrogate escapes, numbers past 18 digits, nesting near the tokener's limit, errors) makes it
// give up, and the tokener parses the text as before.
class DirectParser {
 public:
  // text must be NUL-terminated and outlive the parser. p_ is the only cursor: each method starts
  // with it on its first character and, on success, leaves it just past what it read, so only the
  // text's end stops the scan.
  DirectParser(const char* text, bool markers) : p_(text), markers_(markers) {}

  // False: not taken, out left undefined.
  bool Document(RValue* out) {
    SkipSpace();
    if (*p_ != '[' && *p_ != '{') return false;  // scalars are cheap for the tokener
    // A failure deep inside returns false straight up through the nested calls and can leave a
    // half-filled array or struct in out, so the release happens once, here. Nested elements live
    // in their own Held until stored.
    if (!Value(out, 0)) {
      RValue_Free(out);
      RValue_SetUndefined(out);
      return false;
    }
    while (*p_ && std::isspace(static_cast<unsigned char>(*p_))) ++p_;
    // Text left over, as in "[1] x", throws the finished value away and returns false, whatever
    // Json_StrictEnd says; how to treat the rest is left to the tokener.
    if (*p_ == 0) return true;
    RValue_Free(out);
    RValue_SetUndefined(out);
    return false;
  }

 private:
  void SkipSpace() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t') ++p_;
  }
  bool Literal(const char* word, size_t n) {
    // strncmp stops at the terminator, so a short text such as "tr" is not read past its end, and
    // p_[n] is looked at only once all n characters have matched.
    if (std::strncmp(p_, word, n) != 0) return false;
    const char c = p_[n];
    if (c != ',' && c != ']' && c != '}' && c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != 0) return false;
    p_ += n;
    return true;
  }

  // Expects p_ on the first character of the value, since no space is skipped here; Closes and
  // Separator do that beforehand. depth is the number of containers already open, 0 for the root.
  bool Value(RValue* out, int32_t depth) {
    switch (*p_) {
      case '[': return Array(out, depth + 1);
      case '{': return Object(out, depth + 1);
      case '"':
        // One buffer serves every depth because StringToValue uses the text before another value
        // is parsed.
        if (!String(&text_)) return false;
        StringToValue(out, text_.c_str(), text_.size(), markers_);
        return true;
      case 't':
        if (!Literal("true", 4)) return false;
        out->val = 1.0, out->flags = 0, out->kind = VALUE_BOOL;
        return true;
      case 'f':
        if (!Literal("false", 5)) return false;
        out->val = 0.0, out->flags = 0, out->kind = VALUE_BOOL;
        return true;
      case 'n':
        // Writes nothing to out, which keeps the state it came with. Document lets only a
        // container be the root, so out is then a newly made Held.
        return Literal("null", 4);
      default:
        return Number(out);
    }
  }

  bool Array(RValue* out, int32_t depth) {
    // With a limit of 128 this takes depths 1 to 119: the 120th nested bracket gives up, and the
    // whole text goes to the tokener.
    if (depth >= kJsonParseDepth - 8) return false;
    ++p_;
    vm::Array_MakeEmpty(out);
    if (Closes(']')) return true;
    for (int32_t i = 0;; ++i) {
      Held v;
      // The index test keeps ++i from overflowing. A trailing comma fails here too: in "[1,]"
      // Separator steps over the comma, and Value then meets "]", which Number refuses.
      if (i == INT32_MAX || !Value(&v.v, depth)) return false;
      vm::Array_SetElementValue(out, &v.v, nullptr, i);
      bool closed = false;
      if (!Separator(']', &closed)) return false;
      if (closed) return true;
    }
  }

  bool Object(RValue* out, int32_t depth) {
    if (depth >= kJsonParseDepth - 8) return false;
    ++p_;
    vm::Struct_Init(out);
    CScriptObject* s = out->obj;
    if (Closes('}')) return true;
    // The name needs a string of its own: parsing the member's value may overwrite text_ before
    // AddValue reads the name.
    std::string name;
    for (;;) {
      if (*p_ != '"' || !String(&name)) return false;
      if (name.size() != std::strlen(name.c_str())) return false;
      SkipSpace();
      if (*p_ != ':') return false;
      ++p_;
      SkipSpace();
      Held v;
      if (!Value(&v.v, depth)) return false;
      s->AddValue(name.c_str(), &v.v, 0);
      bool closed = false;
      if (!Separator('}', &closed)) return false;
      if (closed) return true;
    }
  }

  // After the opening bracket: true, stepped over, when the closing one follows at once.
  bool Closes(char close) {
    // The space is skipped even when the answer is false, which leaves p_ on the first element for
    // Value or on the first name for Object.
    SkipSpace();
    if (*p_ != close) return false;
    ++p_;
    return true;
  }
  // After a member: the closing bracket (*closed, stepped over) or a comma and the space after it;
  // false for anything else.
  bool Separator(char close, bool* closed) {
    SkipSpace();
    *closed = *p_ == close;
    // Text cut off inside a container ends here, as the terminator is neither a comma nor the
    // closing bracket.
    if (!*closed && *p_ != ',') return false;
    ++p_;
    if (!*closed) SkipSpace();
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds capitals to small letters: 'A' is 0x41 and becomes 0x61. The
    // terminator gives -1, so the loop over four digits in String cannot run past the end.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
  }

  bool String(std::string* out) {
    out->clear();
    ++p_;
    for (;;) {
      // Ordinary bytes are copied a run at a time. The unsigned cast in the loop lets UTF-8 bytes
      // from 0x80 up pass as text; as signed chars they would be negative and look like control
      // characters.
      const char* run = p_;
      while (uint8_t(*p_) >= 0x20 && *p_ != '"' && *p_ != '\\') ++p_;
      out->append(run, size_t(p_ - run));
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;  // a control character or the end
      const char e = p_[1];
      // After a backslash at the very end, e is the terminator and p_ now points beyond it; the
      // default case returns before anything is read there.
      p_ += 2;
      switch (e) {
        case '"': case '\\': case '/': out->push_back(e); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = Hex(p_[k]);
            if (h < 0) return false;
            cp = cp << 4 | uint32_t(h);
          }
          p_ += 4;
          // A NUL would cut the text short wherever it is used as a C string, and a surrogate is
          // half of a pair that would have to be joined first.
          if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
          // Encodes as UTF-8; four hex digits never need more than three bytes. U+00E9 gives C3
          // A9: 0xC0 | 3, then 0x80 | 0x29. U+20AC gives E2 82 AC.
          if (cp < 0x80) {
            out->push_back(char(cp));
          } else if (cp < 0x800) {
            out->push_back(char(0xC0 | cp >> 6));
            out->push_back(char(0x80 | (cp & 0x3F)));
          } else {
            out->push_back(char(0xE0 | cp >> 12));
            out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
          }
          break;
        }
        default: return false;
      }
    }
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, then a character that may follow a value.
  bool Number(RValue* out) {
    // q scans ahead while p_ stays at the start, and moves only once the number has been
    // converted.
    const char* start = p_;
    const char* q = p_;
    if (*q == '-') ++q;
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      while (*q >= '0' && *q <= '9') ++q;
    } else {
      return false;
    }
    bool integral = true;
    if (*q == '.') {
      ++q;
      if (!(*q >= '0' && *q <= '9')) return false;
      while (*q >= '0' && *q <= '9') ++q;
      integral = false;
    }
    if (*q == 'e' || *q == 'E') {
      ++q;
      if (*q == '+' || *q == '-') ++q;
      if (!(*q >= '0' && *q <= '9')) return false;
      while (*q >= '0' && *q <= '9') ++q;
      integral = false;
    }
    const char c = *q;
    // Rejects "01", where a digit follows the leading zero. The terminator is not accepted, unlike
    // in Literal: a number here is inside a container, so something has to follow it.
    if (c != ',' && c != ']' && c != '}' && c != ' ' && c != '\n' && c != '\r' && c != '\t') return false;
    const size_t n = size_t(q - start);
    if (integral) {
      // n counts the minus sign as well. At most 18 digits stay below 10^18, well inside int64_t,
      // so from_chars cannot overflow and its result needs no check.
      if (n > 18) return false;
      int64_t v = 0;
      std::from_chars(start, q, v);
      IntToValue(out, v);
    } else {
      char buf[64];
      if (n >= sizeof buf) return false;
      std::memcpy(buf, start, n);
      buf[n] = 0;
      char* end = nullptr;
      // strtod sets errno only on failure, so an old ERANGE would otherwise count against this
      // number. 1e999 is given up for its range; in a locale with another decimal separator strtod
      // stops at the dot, and the end test catches that.
      errno = 0;
      const double d = std::strtod(buf, &end);
      if (end != buf + n || errno == ERANGE) return false;
      RValue_SetReal(out, d);
    }
    p_ = q;
    return true;
  }

  const char* p_;
  bool markers_;
  std::string text_;  // the last string value's bytes
};

// json_stringify without a filter prints straight from the values, with json-c's layout and
// escapes, and builds no tree (script values carry no ds marks, so no container is met).
class DirectPrinter {
 public:
  DirectPrinter(bool pretty, int32_t depth) : pretty_(pretty), base_(depth) {}
  std::string out;

  // False when the walk gave up (too deep).
  bool Value(const RValue* v, int level) {
    // Scalars count as a level too: with base_ 0 an empty array at level 1023 still prints, but
    // any element in it would be at 1024 and fails the whole print.
    if (base_ + level >= kJsonMaxDepth) return false;
    switch (v->kind & kValueKindMask) {
      case VALUE_INT32:
        Integer(v->v32);
        return true;
      case VALUE_REF: {
        JsonPtr s(RefToJson(v));
        String(json_object_get_string(s.get()), size_t(json_object_get_string_len(s.get())));
        return true;
      }
      case VALUE_INT64: {
        const int64_t i = v->v64;
        // Both ends of the int32 range fall outside the test. 2147483647 goes through Int64ToJson
        // and, unless that answers with a string, prints as 2147483647.0.
        if (i >= -2147483647 && i <= 2147483646) {
          Integer(i);
        } else {
          JsonPtr o(Int64ToJson(i));
          if (json_object_get_type(o.get()) == json_type_string)
            String(json_object_get_string(o.get()), size_t(json_object_get_string_len(o.get())));
          else
            Double(json_object_get_double(o.get()));
        }
        return true;
      }
      case VALUE_BOOL:
        out += v->val != 0.0 ? "true" : "false";
        return true;
      case VALUE_REAL: {
        const double d = v->val;
        // NaN and the infinities must be caught before Double, where to_chars would write bare
        // words that are not JSON.
        if (std::isnan(d)) String("@@nan$$", 7);
        else if (std::isinf(d)) d > 0 ? String("@@infinity$$", 12) : String("@@-infinity$$", 13);
        else Double(d);
        return true;
      }
      case VALUE_PTR: {
        if (!v->ptr) {
          out += "null";
          return true;
        }
        // Room for "0x", 16 hex digits and the terminator. snprintf returns the length it wanted
        // to write, so the count is capped at the 18 characters that fit.
        char buf[19];
        const int n = std::snprintf(buf, sizeof buf, "%p", v->ptr);
        String(buf, size_t(n < int(sizeof buf) ? n : int(sizeof buf) - 1));
        return true;
      }
      case VALUE_STRING: {
        const RefString* s = v->str;
        if (!s || !s->text) String("", 0);
        else String(s->text, RefString_Length(s));
        return true;
      }
      case VALUE_ARRAY:
        // The test comes before Array enters the array in the visited set; the other way round
        // every array would print as null. An array holding itself prints as [null].
        if (!v->arr || vm::ToStringVisited_Contains(v->arr)) {
          out += "null";
          return true;
        }
        return Array(v->arr, level);
      case VALUE_OBJECT:
        if (!v->obj || vm::ToStringVisited_Contains(v->obj)) {
          out += "null";
          return true;
        }
        return Struct(v->obj, level);
      default:
        out += "null";
        return true;
    }
  }

 private:
  void Indent(int level) {
    if (pretty_) out.append(size_t(level) * 2, ' ');
  }
  void Integer(int64_t i) {
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, size_t(r.ptr - buf));
  }
  void Double(double d) {
    char buf[40];
    // Gives the digits of "%.17g" with a dot in any locale, and writes no terminator, so the
    // length comes from r.ptr. 0.1 prints as 0.10000000000000001.
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf - 2, d, std::chars_format::general, 17);
    size_t n = size_t(r.ptr - buf);
    // Stays true only for digits after an optional sign: "1" becomes "1.0", while "1e+20" is left
    // alone because of its exponent.
    bool integral = n > 0;
    for (size_t i = 0; i < n && integral; ++i)
      integral = std::isdigit(static_cast<unsigned char>(buf[i])) || (i == 0 && (buf[i] == '-' || buf[i] == '+'));
    out.append(buf, n);
    if (integral) out += ".0";
  }
  void String(const char* text, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    // start is the first byte not yet copied. Text between escapes is appended in one piece, and
    // the last piece after the loop.
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const char* esc = nullptr;
      switch (c) {
        case '\b': esc = "\\b"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        case '\f': esc = "\\f"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '/': esc = "\\/"; break;
        default: break;
      }
      if (!esc && c >= ' ') continue;
      out.append(text + start, i - start);
      if (esc) {
        out += esc;
      } else {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, 6);
      }
      start = i + 1;
    }
    out.append(text + start, n - start);
    out += '"';
  }
  bool Array(RefArray* a, int level) {
    VisitScope visit(a);
    out += '[';
    if (pretty_) out += '\n';
    bool any = false;
    // Length and items are read again on each round, since printing an element can run a getter,
    // and script may change the array meanwhile.
    for (int32_t i = 0; i < a->length && a->items; ++i) {
      if (any) {
        out += ',';
        if (pretty_) out += '\n';
      }
      any = true;
      Indent(level + 1);
      Held item;
      // Printing works from item rather than from the array's own cell, for the same reason.
      ds_internal::CopyInto(&item.v, &a->items[i]);
      if (!Value(&item.v, level + 1)) return false;
    }
    // An empty array still takes two lines when pretty: the newline after "[" is already out, so
    // only the indent and "]" follow.
    if (pretty_) {
      if (any) out += '\n';
      Indent(level);
    }
    out += ']';
    return true;
  }
  bool Struct(CScriptObject* object, int level) {
    VisitScope visit(object);
    out += '{';
    if (pretty_) out += '\n';
    std::vector<int32_t> seen;  // variable ids printed (a name has one id)
    bool any = false;
    const bool whole = ForEachPrintedMember(object, [&](int32_t id, const char* name, RValue* cell) {
      // A name met again is skipped, so the first cell found for it wins; returning true goes on
      // to the next member. The search is linear, so the cost grows with the square of the member
      // count.
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) return true;
      seen.push_back(id);
      if (any) {
        out += ',';
        if (pretty_) out += '\n';
      }
      any = true;
      Indent(level + 1);
      String(name, std::strlen(name));
      // No space follows the colon even when pretty, which adds only newlines and indents.
      out += ':';
      Held v;
      ReadMember(&v.v, cell, object);
      // False ends the member walk and makes whole false, which passes a too deep value up to
      // PrintDirect.
      return Value(&v.v, level + 1);
    });
    if (!whole) return false;
    if (pretty_) {
      if (any) out += '\n';
      Indent(level);
    }
    out += '}';
    return true;
  }
  bool pretty_;
  int32_t base_;  // levels of an outer walk (a filter that prints)
};

}  // namespace

bool ParseDirect(const char* text, bool markers, RValue* out) { return DirectParser(text, markers).Document(out); }

bool PrintDirect(const RValue* v, bool pretty, int32_t depth, std::string* out) {
  DirectPrinter printer(pretty, depth);
  // A failed walk leaves partial text in printer.out; returning before the move keeps *out as the
  // caller had it.
  if (!printer.Value(v, 0)) return false;
  *out = std::move(printer.out);
  return true;
}

}  // namespace json_detail
