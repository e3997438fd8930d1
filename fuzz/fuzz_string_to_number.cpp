// Fuzzes the string parsers and the value conversions over them with arbitrary text, in both
// strictness modes: nothing may read past the text, and the parsers must agree with each other
// where their rules coincide.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "value/value.h"
#include "vm/conversions.h"
#include "vm/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::RuntimeError_SetHandler([](const char*) {});
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL
  const char* t = text.c_str();
  for (bool strict : {true, false}) {
    vm::String_NumberStrict() = strict;
    double d = 0;
    int64_t i64 = 0;
    int32_t i32 = 0;
    bool b = false;
    const bool okReal = vm::String_ToReal(t, &d);
    const bool ok64 = vm::String_ToInt64(t, &i64);
    const bool ok32 = vm::String_ToInt32(t, &i32);
    const bool okBool = vm::String_ToBool(t, &b);
    // A strict 32-bit success is also a 64-bit success.
    if (ok32 && !ok64) std::abort();
    // A real that parses makes the boolean parse too.
    if (okReal && (!okBool || b != (d > 0.5))) std::abort();
    bool failed = false;
    if (vm::String_ToBoolOrReport(t, true, &failed) != (okBool && b) || failed == okBool) std::abort();
    RValue v;
    v.flags = 0;
    InitValueString(&v, t);
    (void)vm::ValueToReal(&v);
    (void)vm::ValueToInt32(&v);
    (void)vm::ValueToInt64(&v);
    (void)vm::ValueToBool(&v);
    (void)vm::ValueToPtr(&v);
    (void)vm::ValueToHash(&v);
    (void)vm::ValueToHash32(&v);
    RValue_Free(&v);
  }
  vm::String_NumberStrict() = true;
  return 0;
}
