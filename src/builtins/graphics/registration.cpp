// The "Graphic.." group registration, the array results and the helpers the built-in files share.
#include <cstdarg>
#include <cstdio>

#include "builtins/builtins.h"
#include "builtins/graphics/graphics_internal.h"
#include "gfx/texture_table.h"
#include "profile/debugger_events.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace gfxb {

// Frees the old value first, since overwriting the payload would lose what it held.
void SetInt64(RValue& result, int64_t value) {
  RValue_Free(&result);
  result.v64 = value;
  result.flags = 0;
  result.kind = VALUE_INT64;
}

// Falls back to a fixed text, so callers can print the result without a null test.
const char* CurrentName() {
  const vm::BuiltinFunction* entry = vm::Builtin_Current();
  return entry && entry->name ? entry->name : "Unknown Function";
}

int32_t GetArgSurface(RValue* args, int n) { return vm::GetArgRef(args, n, kRefSurface, false); }

void LogGraphicsEvent(const char* format, ...) {
  // Checked before formatting, so a disabled debugger costs no string work.
  if (Builtins_DebuggerDisabled()) return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  // Longer messages are cut to 511 characters and still terminated.
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // Passed as an argument, not as the format, so a percent sign in the text isn't interpreted
  // again.
  Debugger_LogEvent(4, "%s", text);
}

// Handles a colour in either form: a real keeps its low 24 bits (4294967295 becomes 16777215), an
// array keeps its first three items. Other kinds and shorter arrays are left alone.
void DropAlpha(RValue& result) {
  const uint32_t k = RValue_GetKind(&result);
  if (k == VALUE_REAL) {
    RValue_SetReal(&result, double(uint32_t(int64_t(result.val)) & 0xFFFFFFu));
  } else if (k == VALUE_ARRAY && result.arr && result.arr->length > 3) {
    RefArray* a = result.arr;
    // The extra items are cleared while the length still covers them.
    for (int32_t i = 3; i < a->length; ++i) RValue_Clear(&a->items[i]);
    a->length = 3;
  }
}

}  // namespace gfxb

// --- array results ---------------------------------------------------------------------------------

namespace {
void SetNumberAt(RValue& result, int32_t i, double d) {
  RValue cell;
  RValue_SetReal(&cell, d);
  vm::Array_SetElement(&result, &cell, nullptr, i);
}
}  // namespace

// Every variadic argument must be a double; an int such as 0 would be misread.
void CreateArrayResult(RValue& result, int32_t count, ...) {
  RValue_SetUndefined(&result);
  vm::Array_MakeEmpty(&result);
  if (count <= 0) return;
  double values[64];
  double* v = count <= 64 ? values : new double[size_t(count)];
  va_list ap;
  va_start(ap, count);
  // Arguments can only be read forwards, so they are buffered before the backwards fill.
  for (int32_t i = 0; i < count; ++i) v[i] = va_arg(ap, double);
  va_end(ap);
  for (int32_t i = count - 1; i >= 0; --i) SetNumberAt(result, i, v[i]);  // the last first: one growth
  if (v != values) delete[] v;
}

// Takes count pairs of a double and a const char*. Both must be passed for each item; a non-null
// text wins and the number is then ignored.
void CreateArrayResultMixed(RValue& result, int32_t count, ...) {
  RValue_SetUndefined(&result);
  vm::Array_MakeEmpty(&result);
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count; ++i) {
    const double d = va_arg(ap, double);
    const char* text = va_arg(ap, const char*);
    RValue cell;
    if (text) {
      RValue_SetUndefined(&cell);
      InitValueString(&cell, text);
    } else {
      RValue_SetReal(&cell, d);
    }
    vm::Array_SetElement(&result, &cell, nullptr, i);
    RValue_Free(&cell);
  }
  va_end(ap);
}

// Wraps the bare array in a temporary value, as the element setter wants one, and writes at index
// length, one past the last item.
void Array_Push(RefArray* array, const RValue* value) {
  if (!array) return;
  RValue holder;
  holder.arr = array;
  holder.flags = 0;
  holder.kind = VALUE_ARRAY;
  vm::Array_SetElement(&holder, value, nullptr, array->length);
}

namespace gfxb {
constexpr vm::BuiltinFn kFilledAtStart = nullptr;
}  // namespace gfxb

void GraphicBuiltins_Register() {
  gfxb::Primitives_ConnectPathSink();
  // The debug views' entries hold their ids here with no body; the views fill them in.
#define GRAPHIC_BUILTIN_ADD(name, fn, argc) vm::FunctionAdd(name, gfxb::fn, argc);
// The list's FilledAtStart entries thereby become gfxb::kFilledAtStart, a null function.
#define FilledAtStart kFilledAtStart
  GRAPHIC_BUILTINS(GRAPHIC_BUILTIN_ADD)
#undef FilledAtStart
#undef GRAPHIC_BUILTIN_ADD
}
