// The Spine block of an SPRT sprite record from outside: lengths checked against the block, texts
// unscrambled into copies and read; an unusable block leaves an empty record and a reason.
#include <cstdint>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "skeleton/skeleton.h"

namespace {
class Quiet : public DebugSink {
 public:
  void Output(const char*, ...) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Quiet quiet;
  static bool once = [] {
    LogConsole_SetMirrorSink(&quiet);
    Skeleton_Install();
    return true;
  }();
  (void)once;
  if (size > 0xFFFFFFFFu) return 0;
  std::vector<uint8_t> block(data, data + size);
  CSkeletonSprite s;
  std::string error;
  if (Skeleton_BuildFromBlock(&s, block.data(), uint32_t(block.size()), {}, &error)) {
    CSkeletonInstance st(&s);
    st.Pose(nullptr, nullptr, 3, 10, 20, 1, 1, 30);
    st.GetNumBounds();
  }
  return 0;
}
