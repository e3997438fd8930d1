// Disassembles any bytes and checks that the text assembles back to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bcasm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> code(data, size);
  tools::DisasmOptions options;
  options.offsets = size % 2 == 1;
  const tools::Disassembly d = tools::Disassemble(code, options);
  const tools::Assembly a = tools::Assemble(d.text);
  if (!a.ok || a.code.size() != size || (size && std::memcmp(a.code.data(), data, size) != 0)) {
    std::fprintf(stderr, "disassembly does not assemble back:\n%s\n%s\n", d.text.c_str(), a.error.ToString().c_str());
    std::abort();
  }
  // The text is also fed to the assembler as source: any text must give code or an error.
  const tools::Assembly b = tools::Assemble(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!b.ok && !b.code.empty()) std::abort();
  return 0;
}
