// Atlas text from outside: every page and region read, or an error text; never a crash or a hang.
#include <cstdint>
#include <memory>
#include <string>

#include "skeleton/skel_runtime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::unique_ptr<skel::Atlas> a(skel::Atlas::Read(reinterpret_cast<const char*>(data), size, "dir/", nullptr, &error));
  if (!a) return 0;
  for (auto& r : a->regions) a->FindRegion(r->name.c_str());
  return 0;
}
