// Pieces of fs.cpp and fs_descriptors.cpp that tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/status.h"

namespace os::internal {

// The move RenameFile falls back to when rename() cannot cross file systems: copy into a
// temporary file beside `to`, flush, rename over `to`, then remove `from`.
Status MoveByCopy(const std::string& from, const std::string& to);

// Checks that a caller's text can be handed to the kernel as a C string.
Result<std::string> CString(std::string_view text, std::string_view what);

// OpenBeneath walks names one component at a time, as where openat2 is missing (on), or asks the
// kernel again whether openat2 works (off).
void ForceDescriptorWalk(bool on);

}  // namespace os::internal
