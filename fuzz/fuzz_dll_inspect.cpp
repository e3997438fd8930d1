// Library inspection over hostile files: the input is written to a file and inspected.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extension/extension.h"
#include "fuzz_temp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = FuzzTempFolder("dll_inspect") + "input";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  const std::string reason = DLL_Inspect(path.c_str());
  if (reason.size() > 200) __builtin_trap();
  return 0;
}
