// Random texts, delimiters, lists, positions and counts through every string built-in that
// searches, edits, splits, joins, trims or walks a text. Nothing may read past a text, hang or
// crash; runtime errors return.
//
// Input: byte 0 picks the built-in, byte 1 the argument count (0-5); the rest is split at 0xFF into
// arguments: a field starting with 'n' is a number (the next byte picks an odd one or, past the
// table, the int8 after it), one starting with 'a' an array of the texts between 0xFE bytes, any
// other field a text.
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "value/gc.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

const char* const kNames[] = {
    "string_length", "string_pos", "string_pos_ext", "string_last_pos", "string_last_pos_ext", "string_copy",
    "string_char_at", "string_ord_at", "string_byte_length", "string_byte_at", "string_set_byte_at",
    "string_delete", "string_insert", "string_lower", "string_upper", "string_repeat", "string_letters",
    "string_digits", "string_lettersdigits", "string_replace", "string_replace_all", "string_count",
    "string_hash_to_newline", "string_trim_start", "string_trim_end", "string_trim", "string_starts_with",
    "string_ends_with", "string_split", "string_split_ext", "string_join", "string_join_ext", "string_concat",
    "string_concat_ext", "string_foreach"};
constexpr size_t kCount = sizeof kNames / sizeof kNames[0];

const double kOdd[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 2147483647.0, -2147483648.0, 3e9, -0.5, 0.5};

void Ignore(const char*) {}

RValue Text(const std::string& s) {
  RValue v;
  RValue_SetUndefined(&v);
  v.str = RefString_NewLength(s.data(), s.size());
  v.kind = VALUE_STRING;
  return v;
}

RValue Field(const std::string& f) {
  RValue v;
  if (!f.empty() && f[0] == 'n') {
    const size_t pick = f.size() > 1 ? uint8_t(f[1]) : 0;
    if (pick < sizeof kOdd / sizeof kOdd[0]) RValue_SetReal(&v, kOdd[pick]);
    else RValue_SetReal(&v, f.size() > 2 ? double(int8_t(f[2])) : 0.0);
    return v;
  }
  if (!f.empty() && f[0] == 'a') {
    v.arr = vm::Array_New();
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    size_t start = 1;
    int32_t i = 0;
    while (start <= f.size()) {
      size_t end = f.find('\xFE', start);
      if (end == std::string::npos) end = f.size();
      RValue item = Text(f.substr(start, end - start));
      vm::Array_SetElement(&v, &item, nullptr, i++);
      RValue_Free(&item);
      start = end + 1;
    }
    return v;
  }
  return Text(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    vm::RuntimeError_SetHandler(&Ignore);
    Function_Math_Init();
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  const char* name = kNames[data[0] % kCount];
  const int argc = data[1] % 6;
  std::vector<std::string> fields;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  for (size_t start = 0; start <= rest.size() && fields.size() < size_t(argc);) {
    size_t end = rest.find('\xFF', start);
    if (end == std::string::npos) end = rest.size();
    fields.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  while (fields.size() < size_t(argc)) fields.emplace_back();
  std::vector<RValue> args;
  for (const std::string& f : fields) args.push_back(Field(f));
  // Keep string_repeat's results small: the limit itself is a unit test.
  if (std::strcmp(name, "string_repeat") == 0 && argc >= 2 && RValue_GetKind(&args[1]) == VALUE_REAL &&
      std::fabs(args[1].val) > 64)
    args[1].val = 3;
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  const vm::BuiltinFunction* b = vm::Builtin_Get(id);
  RValue result;
  RValue_SetUndefined(&result);
  vm::Builtin_SetCurrent(b);
  b->function(result, nullptr, nullptr, argc, args.data());
  vm::Builtin_SetCurrent(nullptr);
  RValue_Free(&result);
  for (RValue& a : args) RValue_Free(&a);
  GC_CollectAll();  // the arrays belong to the collector: without a collection they pile up
  return 0;
}
