// The EXTN reader over hostile bytes: the input is a whole data-file image; its first word says
// where the chunk body starts (modulo the size). Read packages are searched afterwards.
#include <cstdint>
#include <cstring>
#include <string>

#include "extension/extension.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t at = 0;
  std::memcpy(&at, data, 4);
  at %= uint32_t(size);
  std::string error;
  const bool ok = Extension_Load(data, size, data + at, uint32_t(size - at), &error);
  if (!ok && (error.empty() || !Extensions().packages.empty())) __builtin_trap();
  for (const auto& p : Extensions().packages) {
    if (!p) continue;
    for (const auto& f : p->files)
      for (const auto& fn : f->functions)
        if (fn->name) Extension_FindFunctionId(fn->name->c_str());
    for (const ExtensionOption& o : p->record.options) p->FindOption(o.name.c_str());
  }
  Extension_Clear();
  return 0;
}
