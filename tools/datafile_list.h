// Data-file walk for tools: lists the chunks of a data file (or debug file) and the strings of
// its STRG chunk, checking every length and offset against the buffer first, so a cut or hostile
// file gives a clear error instead of a read past its end. Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tools {

struct ChunkInfo {
  uint32_t tag;         // as the loader compares it: the four bytes read as a little-endian u32
  std::string tag_text; // letters as in the file; other bytes as \xNN
  uint64_t offset;      // of the chunk header
  uint32_t length;      // of the body
};

struct DataFileListing {
  std::vector<ChunkInfo> chunks;  // those read before an error
  bool has_header = false;  // the file holds the 8-byte FORM header
  uint32_t outer_length = 0;
  std::vector<std::string> warnings;  // odd but loadable (a header that is not "FORM", ...)
  std::string error;                  // empty when the whole file walked cleanly
  bool ok() const { return error.empty(); }
};

DataFileListing ListDataFile(std::span<const uint8_t> file);

struct StringListing {
  std::vector<std::string> strings;  // in table order
  std::string error;
  bool ok() const { return error.empty(); }
};

// Reads the STRG table of a chunk found by `ListDataFile`.
StringListing ListStrings(std::span<const uint8_t> file, const ChunkInfo& strg);

// Text for `datafile list`: one line per chunk, then the error if any.
std::string FormatListing(const DataFileListing& listing);

}  // namespace tools
