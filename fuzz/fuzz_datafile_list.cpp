// Walks any bytes as a data file, and the string table of every STRG chunk found.
#include <cstdint>
#include <cstdlib>

#include "datafile_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const tools::DataFileListing l = tools::ListDataFile(file);
  (void)tools::FormatListing(l);
  uint64_t end = 8;
  for (const auto& c : l.chunks) {
    if (c.offset != end) std::abort();  // chunks are back to back
    end = c.offset + 8 + c.length;
    if (end > size) std::abort();
    if (c.tag_text == "STRG") (void)tools::ListStrings(file, c);
  }
  if (l.ok() && size >= 8 && end != size) std::abort();  // a clean walk ends at the file's end
  return 0;
}
