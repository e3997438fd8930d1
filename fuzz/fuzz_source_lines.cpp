// Fuzzes the source line index with arbitrary source text and line-table positions: every
// position, inside the text or not, resolves without reading outside the text, and lines come
// back no longer than their buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "value/value.h"
#include "vm/line_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first four bytes pick a position; the rest is the text, in a block of its own whose index
  // (keyed by the text's address) is dropped before the block is freed.
  if (size < 4) return 0;
  uint32_t pick;
  std::memcpy(&pick, data, 4);
  char* text = static_cast<char*>(std::malloc(size - 4 + 1));
  std::memcpy(text, data + 4, size - 4);
  text[size - 4] = 0;
  const uint32_t positions[] = {0, 1, pick, pick % uint32_t(size), uint32_t(size), 0xFFFFFFFFu};
  for (uint32_t p : positions) {
    const uint32_t entry[2] = {0, p};
    char* name = nullptr;
    const int32_t line = vm::Code_ResolveSourceLine(entry, text, &name);
    if (line == -1 && name) std::abort();
    StrFree(name);
    if (std::strlen(vm::Code_SourceLineText(entry, text)) > 255) std::abort();
  }
  // Kept, the texts and their indexes passed 700 MB within a minute.
  vm::Code_ForgetSource(text);
  std::free(text);
  return 0;
}
