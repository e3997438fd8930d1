// Fuzzes the text-file reading built-ins over a file made from arbitrary bytes: the first byte
// picks the order of reads; every read must stay inside the text and reach the end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file/file_builtins.h"
#include "value/value.h"
#include "vm/builtins.h"

namespace {

double Call(const char* name, RValue* args, int argc, std::string* text = nullptr) {
  int32_t id = -1;
  if (!vm::FunctionFind(name, &id)) std::abort();
  const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
  RValue result;
  RValue_SetUndefined(&result);
  vm::Builtin_SetCurrent(entry);
  entry->function(result, nullptr, nullptr, argc, args);
  vm::Builtin_SetCurrent(nullptr);
  double n = 0;
  if (RValue_GetKind(&result) == VALUE_REAL) n = result.val;
  if (text != nullptr && RValue_GetKind(&result) == VALUE_STRING) *text = RValue_GetStringText(&result);
  RValue_Free(&result);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool registered = [] {
    Files_Init();
    return true;
  }();
  (void)registered;
  if (size < 1 || size > (1u << 16)) return 0;
  const uint8_t plan = data[0];
  RValue arg;
  RValue_SetUndefined(&arg);
  SetValueString(&arg, std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
  const double file = Call("file_text_open_from_string", &arg, 1);
  RValue_Free(&arg);
  if (file < 1) return 0;
  RValue id;
  RValue_SetReal(&id, file);
  // Each step consumes at least one byte or a line end, so this ends well within the bound.
  for (size_t step = 0; step < 4 * size + 8 && Call("file_text_eof", &id, 1) == 0; ++step) {
    std::string text;
    switch ((plan >> (2 * (step % 4))) & 3) {
      case 0: Call("file_text_read_string", &id, 1, &text); Call("file_text_readln", &id, 1); break;
      case 1: Call("file_text_read_real", &id, 1); Call("file_text_readln", &id, 1); break;
      case 2: Call("file_text_readln", &id, 1, &text); break;
      default: Call("file_text_eoln", &id, 1); Call("file_text_readln", &id, 1); break;
    }
    if (text.size() > size) std::abort();
  }
  if (Call("file_text_eof", &id, 1) != 1) std::abort();
  Call("file_text_close", &id, 1);
  return 0;
}
