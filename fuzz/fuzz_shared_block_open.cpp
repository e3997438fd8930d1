// The descriptor text a child runner reads from its environment: any text must be refused
// cleanly unless it names the one real block, and a refused descriptor is never touched.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/os/shared_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSize = 136;
  int candidate;
  {
    // The block lives on only as descriptor 900 ("384" in the text form).
    auto block = os::SharedBlock::Create(kSize, "fuzz-block");
    if (!block) abort();
    candidate = fcntl(block->descriptor(), F_DUPFD_CLOEXEC, 900);
    if (candidate < 0) abort();
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto opened = os::SharedBlock::Open(text, kSize);
  if (opened) {
    if (opened->descriptor() != candidate) abort();
    return 0;  // the opened block owns and closes the descriptor
  }
  if (opened.status().code() == 0 || opened.status().message().empty()) abort();
  if (fcntl(candidate, F_GETFD) < 0) abort();  // a refused descriptor stays open
  close(candidate);
  return 0;
}
