// string, string_ext, string_format, chr, ansi_char, ord and the placeholder formatter.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/builtins_internal.h"
#include "builtins/text_internal.h"
#include "core/memory_manager.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/value_text.h"

namespace builtins {
namespace {

// Entry i is "{i}"; grown on demand, never shrunk.
std::vector<std::string> g_PlaceholderTexts;

// Each new entry takes its number from the size before the push, so with two entries present a
// count of 4 adds "{2}" and "{3}". Growth may move the strings, so it has to finish before a
// caller takes a reference to an entry.
void EnsurePlaceholders(int32_t count) {
  while (int32_t(g_PlaceholderTexts.size()) < count)
    g_PlaceholderTexts.push_back("{" + std::to_string(g_PlaceholderTexts.size()) + "}");
}

// Byte length of the character at p, never past the terminating zero.
inline size_t CharLength(const char* p) {
  const uint8_t b = uint8_t(*p);
  // The four-byte test comes first because such a lead byte also has bit 0x20 set and would
  // otherwise count as three. 0xE2 gives 3 and 0xC3 gives 2.
  size_t n = b < 0x80 ? 1 : ((b & 0xF8) == 0xF0 ? 4 : ((b & 0x20) ? 3 : 2));
  // A text that ends inside a character yields the bytes present: 0xE2 0x82 followed by zero gives
  // 2. On the terminating zero itself the answer is 1, so code that steps by this length tests for
  // zero first.
  for (size_t i = 1; i < n; ++i)
    if (p[i] == '\0') return i;
  return n;
}

}  // namespace

void AppendValueText(std::string& out, const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: {
      char buf[vm::kNumberTextMax];
      out.append(buf, vm::NumberToText(buf, value->val));
      return;
    }
    case VALUE_STRING: {
      // Appended by recorded length, not up to the first zero byte.
      const char* t = RValue_GetStringText(value);
      if (t) out.append(t, RefString_Length(value->str));
      return;
    }
    default: break;
  }
  // ValueToString gets the buffer, the write position and the capacity by address so that it can
  // enlarge the buffer. Afterwards the text length is the distance from start to pos, wherever the
  // buffer now lies.
  int32_t cap = 256;
  char* start = static_cast<char*>(MemoryManager::AllocChecked(uint64_t(cap)));
  // A toString may leave by a script error: the buffer (maybe moved) goes with it.
  struct Release {
    // Holds the address of the local pointer, not its value, so the buffer freed is the one start
    // names at the end.
    char** p;
    ~Release() { MemoryManager::Free(*p); }
  } release{&start};
  start[0] = '\0';
  char* pos = start;
  vm::ValueToString(&pos, &start, &cap, value);
  if (start) out.append(start, size_t(pos - start));
}

void ArgText(std::string& out, const RValue* args, int32_t n) {
  switch (RValue_GetKind(&args[n])) {
    case VALUE_STRING: case VALUE_REAL: case VALUE_ARRAY: case VALUE_PTR: case VALUE_UNDEFINED:
    case VALUE_OBJECT: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
      AppendValueText(out, &args[n]);
      return;
    default:
      // The number counts from 1 within the array handed in. F_String passes args + 1, so a bad
      // second script argument is reported as argument 1. If the error call returns, out is
      // unchanged.
      vm::RuntimeError("%s argument %d incorrect type (%s) expecting a String (RKGS)", CurrentName(), n + 1,
                       vm::KindName(&args[n]));
      return;
  }
}

std::string FormatValues(const char* format, const RValue* values, int32_t count) {
  // Sized once before the loop: the pointers taken with c_str() below stay valid only while no
  // string moves or changes. A negative count gives no texts.
  std::vector<std::string> texts(size_t(count > 0 ? count : 0));
  std::vector<const char*> ptrs(texts.size());
  for (int32_t i = 0; i < count; ++i) {
    ArgText(texts[size_t(i)], values, i);
    ptrs[size_t(i)] = texts[size_t(i)].c_str();
  }
  return String_FormatPlaceholders(format, ptrs.data(), count);
}

// ---- Built-ins ---------------------------------------------------------------------------------

void F_String(RValue& result, void*, void*, int32_t argc, RValue* args) {
  std::string out;
  // Placeholders are replaced only when a string is followed by at least one more argument. A lone
  // string is copied as it is, so "{{" keeps both braces; after a first argument of another kind
  // the rest are ignored.
  if (argc >= 2 && RValue_GetKind(&args[0]) == VALUE_STRING) {
    out = FormatValues(RValue_GetStringText(&args[0]), args + 1, argc - 1);
  } else if (argc >= 1) {
    if (RValue_GetKind(&args[0]) == VALUE_UNSET) {
      vm::RuntimeError("STRING argument is unset");
    } else {
      AppendValueText(out, &args[0]);
    }
  }
  SetValueString(&result, out.c_str());
}

void F_StringExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
    vm::RuntimeError("string_ext :: argument 0 is not a string");
    return;
  }
  if (argc < 2 || !IsArray(&args[1])) {
    vm::RuntimeError("string_ext :: argument 1 is not an array");
    return;
  }
  // A null array counts as no values, and the format then comes back unchanged.
  const RefArray* a = args[1].arr;
  const std::string out =
      FormatValues(RValue_GetStringText(&args[0]), a ? a->items : nullptr, a ? a->length : 0);
  SetValueString(&result, out.c_str());
}

void F_StringFormat(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // A string is returned untouched; the width arguments are not read.
  if (argc >= 1 && RValue_GetKind(&args[0]) == VALUE_STRING) {
    SetCopy(result, &args[0]);
    return;
  }
  const double v = argc >= 1 ? vm::GetArgReal(args, 0) : 0.0;
  int32_t total = argc >= 2 ? vm::GetArgInt32(args, 1) : 0;
  int32_t dec = argc >= 3 ? vm::GetArgInt32(args, 2) : 0;
  if (total < 0) total = 0;
  if (dec < 0) dec = 0;
  // Widths beyond what any text can hold are cut to keep the field finite.
  if (total > 1000) total = 1000;
  if (dec > 100) dec = 100;
  // The field is the whole part, the decimals and one place for the point. A total of 5 with 2
  // decimals gives width 8, so 3.14159 becomes "3.14" behind four spaces.
  const int width = total + dec + (dec > 0 ? 1 : 0);
  // The first call only measures, since a large number may need more room than the width asks for.
  // The buffer is that length plus the terminating zero.
  const int n = std::snprintf(nullptr, 0, "%*.*f", width, dec, v);
  std::vector<char> out(size_t(n > 0 ? n : 0) + 1, '\0');
  if (n > 0) std::snprintf(out.data(), out.size(), "%*.*f", width, dec, v);
  SetValueString(&result, out.data());
}

void F_Chr(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Read as unsigned, so a negative code falls through to the four-byte form, which keeps its low
  // 21 bits.
  const uint32_t c = argc >= 1 ? uint32_t(vm::GetArgInt32(args, 0)) : 0;
  char buf[5] = {0};
  if (c < 0x80) {
    buf[0] = char(c);
  } else if (c < 0x800) {
    buf[0] = char(0xC0 | (c >> 6));
    buf[1] = char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Code 0x20AC is split into 2, 0x02 and 0x2C and gives the bytes E2 82 AC.
    buf[0] = char(0xE0 | (c >> 12));
    buf[1] = char(0x80 | ((c >> 6) & 0x3F));
    buf[2] = char(0x80 | (c & 0x3F));
  } else {
    buf[0] = char(0xF0 | ((c >> 18) & 7));
    buf[1] = char(0x80 | ((c >> 12) & 0x3F));
    buf[2] = char(0x80 | ((c >> 6) & 0x3F));
    buf[3] = char(0x80 | (c & 0x3F));
  }
  SetValueString(&result, buf);
}

void F_AnsiChar(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // One raw byte, not encoded: 233 gives the single byte E9 where F_Chr writes C3 A9. Higher bits
  // are dropped, so 321 gives 65.
  const char buf[2] = {char(argc >= 1 ? vm::GetArgInt32(args, 0) & 0xFF : 0), 0};
  SetValueString(&result, buf);
}

void F_Ord(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const char* t = argc >= 1 ? vm::GetArgString(args, 0) : "";
  const auto* p = reinterpret_cast<const uint8_t*>(t ? t : "");
  uint32_t cp = 0;
  // The cut length selects the formula, not the lead byte alone. E2 82 AC gives 0x20AC, while E2
  // 82 at the end of the text has length 2 and gives 130. An empty text gives 0.
  switch (CharLength(reinterpret_cast<const char*>(p))) {
    case 1: cp = p[0]; break;
    // A lead byte whose continuation is missing decodes from what is there.
    case 2: cp = p[1] ? ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu) : p[0]; break;
    case 3: cp = p[2] ? ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu) : p[0]; break;
    case 4: cp = ((p[0] & 7u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu); break;
    default: break;
  }
  SetReal(result, double(cp));
}

}  // namespace builtins

std::string String_FormatPlaceholders(const char* format, const char* const* args, int32_t argc) {
  if (!format) return {};
  // Without arguments doubled braces are not collapsed either; that happens only in the scan
  // below.
  if (argc <= 0) return format;
  std::string out;
  out.reserve(128);
  builtins::EnsurePlaceholders(argc);
  // Bytes from literal up to p have been scanned but not yet copied. They are appended in one
  // piece when a replacement, a doubled brace or the end is reached.
  const char* literal = format;
  const char* p = format;
  if (*p == '\0') return out;
  for (;;) {
    bool replaced = false;
    for (int32_t i = 0; i < argc; ++i) {
      const std::string& ph = builtins::g_PlaceholderTexts[size_t(i)];
      // The closing brace is part of the comparison, so "{1}" does not match "{10}". A number
      // without an argument matches nothing and stays in the output as written.
      if (std::strncmp(p, ph.c_str(), ph.size()) == 0) {
        out.append(literal, size_t(p - literal));
        // A null argument text removes the placeholder and adds nothing.
        if (args[i]) out += args[i];
        p += ph.size();
        literal = p;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      // With arguments, "{{0}}" becomes "{0}": the first pair gives "{", the 0 is literal, and the
      // last pair gives "}".
      if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
        out.append(literal, size_t(p - literal));
        out += p[0];
        p += 2;
        literal = p;
      } else if (*p != '\0') {
        // Steps over a lone brace. The loop below stops at braces, so without this step the scan
        // would stay on the same one forever.
        p += builtins::CharLength(p);
      }
    }
    while (*p != '\0' && *p != '{' && *p != '}') p += builtins::CharLength(p);
    if (*p == '\0') break;
  }
  out.append(literal, size_t(p - literal));
  return out;
}

// The next format call numbers the entries from 0 again, because the numbers come from the table's
// size.
void Builtins_ResetText() { builtins::g_PlaceholderTexts.clear(); }
