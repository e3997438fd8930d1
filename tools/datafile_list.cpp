/*
 * Turns a data file held in memory into a chunk list, a string list and printable text.
 * ListDataFile steps from header to header, and a chunk it found can go to ListStrings, which
 * checks the chunk's bounds again instead of relying on the first walk. Both stop at the first
 * error but keep what they had gathered, so callers must look at ok() before taking a result as
 * complete.
 */
#include "datafile_list.h"

#include <cstdio>
#include <cstring>

namespace tools {
namespace {

// Does no bounds check: the caller must already know that four bytes exist at `at`. The copy
// allows unaligned offsets.
uint32_t ReadU32(std::span<const uint8_t> f, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}

std::string TagText(const uint8_t* p) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = p[i];
    // The backslash is escaped too, so one in the result always starts an escaped byte. A space
    // fails the test and becomes \x20.
    if (c > 0x20 && c < 0x7F && c != '\\') {
      s += char(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    }
  }
  return s;
}

}  // namespace

DataFileListing ListDataFile(std::span<const uint8_t> file) {
  DataFileListing r;
  const uint64_t size = file.size();
  if (size < 8) {
    r.error = "file of " + std::to_string(size) + " bytes is too short for the FORM header (8 bytes)";
    return r;
  }
  if (std::memcmp(file.data(), "FORM", 4) != 0) r.warnings.push_back("header tag is \"" + TagText(file.data()) + "\", not \"FORM\"");
  r.has_header = true;
  r.outer_length = ReadU32(file, 4);
  // The stated length leaves out the 8 header bytes: a file of 108 bytes must say 100.
  if (uint64_t(r.outer_length) != size - 8) {
    r.error = "FORM length " + std::to_string(r.outer_length) + " does not match the file size " +
              std::to_string(size) + " (expected " + std::to_string(size - 8) + ")";
    return r;
  }
  for (uint64_t p = 8; p < size;) {
    if (size - p < 8) {
      r.error = "chunk header at offset " + std::to_string(p) + " is cut: " + std::to_string(size - p) +
                " byte(s) left of 8";
      return r;
    }
    ChunkInfo c{ReadU32(file, p), TagText(file.data() + p), p, ReadU32(file, p + 4)};
    const uint64_t left = size - p - 8;
    if (c.length > left) {
      r.error = "chunk " + c.tag_text + " at offset " + std::to_string(p) + ": body of " + std::to_string(c.length) +
                " bytes runs past the end of the file (" + std::to_string(left) + " left)";
      return r;
    }
    r.chunks.push_back(c);
    // The check above keeps this sum within the file, so the walk either lands exactly on the end
    // or finds a cut header. An empty chunk still advances by 8.
    p += 8 + uint64_t(c.length);
  }
  return r;
}

StringListing ListStrings(std::span<const uint8_t> file, const ChunkInfo& strg) {
  StringListing r;
  const uint64_t size = file.size();
  const uint64_t body = strg.offset + 8;
  if (body > size || strg.length > size - body) {
    r.error = "STRG chunk lies outside the file";
    return r;
  }
  if (strg.length < 4) {
    r.error = "STRG body of " + std::to_string(strg.length) + " bytes has no string count";
    return r;
  }
  const uint32_t count = ReadU32(file, body);
  // Each string has a 4-byte slot behind the count, so a body of 20 bytes allows at most 4
  // strings.
  if (uint64_t(count) > (strg.length - 4) / 4) {
    r.error = "STRG count " + std::to_string(count) + " does not fit its body of " + std::to_string(strg.length) + " bytes";
    return r;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // Slots hold offsets from the start of the file, not of the chunk.
    const uint64_t rec = ReadU32(file, body + 4 + 4ull * i);
    const std::string where = "string " + std::to_string(i) + " (record at offset " + std::to_string(rec) + ")";
    if (rec == 0 || rec > size || size - rec < 4) {
      r.error = where + ": record outside the file";
      return r;
    }
    const uint64_t len = ReadU32(file, rec);
    // The first test must come first, or the subtraction in the second could wrap. The second
    // keeps a byte for the terminator: with 6 bytes left after the length field, the longest text
    // is 5.
    if (len > size - rec - 4 || size - rec - 4 - len < 1) {
      r.error = where + ": text of " + std::to_string(len) + " bytes runs past the end of the file";
      return r;
    }
    if (file[rec + 4 + len] != 0) {
      r.error = where + ": text is not NUL-terminated";
      return r;
    }
    r.strings.emplace_back(reinterpret_cast<const char*>(file.data() + rec + 4), size_t(len));
  }
  return r;
}

std::string FormatListing(const DataFileListing& listing) {
  std::string out;
  char line[160];
  if (listing.has_header) {
    std::snprintf(line, sizeof line, "FORM length %u, %zu chunk(s)\n", listing.outer_length, listing.chunks.size());
    out += line;
  }
  for (const auto& c : listing.chunks) {
    std::snprintf(line, sizeof line, "%10llu  %-16s %10u\n", (unsigned long long)c.offset, c.tag_text.c_str(), c.length);
    out += line;
  }
  for (const auto& w : listing.warnings) out += "warning: " + w + "\n";
  if (!listing.ok()) out += "error: " + listing.error + "\n";
  return out;
}

}  // namespace tools
