// Text arguments, character-start searches and string results of the string built-ins.
#include "builtins/string_text_internal.h"

#include "builtins/builtins_internal.h"
#include "builtins/text_internal.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace builtins {

TextArg::TextArg(const RValue* args, int32_t argc, int32_t n) {
  if (n >= argc) return;
  const RValue* v = &args[n];
  if (RValue_GetKind(v) == VALUE_STRING) {
    if (v->str && v->str->text) {
      p = v->str->text;
      this->n = RefString_Length(v->str);
    }
    return;
  }
  ArgText(own_, args, n);
  p = own_.c_str();
  this->n = own_.size();
}

int32_t IntArg(const RValue* args, int32_t argc, int32_t n) { return n < argc ? vm::GetArgInt32(args, n) : 0; }

bool NextMatch(const char* p, size_t n, Cursor& c, const char* sub, size_t m) {
  while (c.off < n && n - c.off >= m) {
    const void* hit = memmem(p + c.off, n - c.off, sub, m);
    if (hit == nullptr) return false;
    const size_t at = size_t(static_cast<const char*>(hit) - p);
    StepTo(p, n, c, at);
    if (c.off == at) return true;
    // The bytes matched inside a character: go on from the next character start.
  }
  return false;
}

void SetText(RValue& result, const char* p, size_t n) {
  RValue_Free(&result);
  if (n > 0x7FFFFFFFu) {
    vm::RuntimeError("%s :: resulting string would be longer than 2147483647 bytes", CurrentName());
    n = 0;
  }
  result.str = NewText(p, n);
  result.flags = 0;
  result.kind = VALUE_STRING;
}

}  // namespace builtins
