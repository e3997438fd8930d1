// Fuzzes the language-level number conversion with arbitrary bytes (hex, "Infinity", decimal
// syntax, Unicode white space, malformed UTF-8): nothing may read past the text, the result is a
// number or an int64 cell, and the text with white space around it converts to the same value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "value/value.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace {

bool Same(const RValue& a, const RValue& b) {
  if (RValue_GetKind(&a) != RValue_GetKind(&b)) return false;
  if (RValue_GetKind(&a) == VALUE_INT64) return a.v64 == b.v64;
  return (std::isnan(a.val) && std::isnan(b.val)) || a.val == b.val;
}

RValue Convert(const std::string& text, bool keepWide) {
  RValue in;
  in.flags = 0;
  in.kind = VALUE_UNDEFINED;
  RefString* s = RefString_NewLength(text.data(), text.size());
  SetValueStringRecord(&in, s);
  RefString_Release(s);
  RValue out;
  RValue_SetUndefined(&out);
  if (vm::JS_ToNumber(&out, &in, keepWide) != vm::kConvOk) std::abort();
  RValue_Free(&in);
  const uint32_t k = RValue_GetKind(&out);
  if (k != VALUE_REAL && k != VALUE_INT64) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::RuntimeError_SetHandler([](const char*) {});
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool wide : {false, true}) {
    const RValue plain = Convert(text, wide);
    // Padding with ASCII and Unicode white space changes nothing.
    const RValue padded = Convert(" \t\xC2\xA0" + text + "\xE2\x80\xA8\n", wide);
    if (!Same(plain, padded) && text.find('\0') == std::string::npos) std::abort();
  }
  return 0;
}
