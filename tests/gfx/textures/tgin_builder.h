// A TGIN chunk in a small data-file image, for tests: offsets count from the image's start.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gfx_test {

struct TginGroup {
  std::string name, directory, extension;
  uint32_t type = 1;
  std::vector<int32_t> pages;
};

// body is where the chunk starts in bytes. length covers the version, the count and the offset
// table; the group records come after it and are reached through their offsets.
struct TginImage {
  std::vector<uint8_t> bytes;
  uint32_t body = 0, length = 0;
};

// Written front to back, with zero words as placeholders that are patched once the real offset is
// known. With one group the chunk starts at 4, the table at 12 and the first record at 16, and
// length is 12.
inline TginImage BuildTgin(const std::vector<TginGroup>& groups, uint32_t version = 1) {
  TginImage t;
  std::vector<uint8_t>& b = t.bytes;
  auto u32 = [&](uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    memcpy(&b[at], &v, 4);
  };
  auto patch = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  u32(0);  // offset 0 names nothing
  t.body = uint32_t(b.size());
  u32(version);
  u32(uint32_t(groups.size()));
  const size_t table = b.size();
  for (size_t i = 0; i < groups.size(); ++i) u32(0);
  t.length = uint32_t(b.size() - t.body);
  for (size_t i = 0; i < groups.size(); ++i) {
    const TginGroup& g = groups[i];
    const size_t record = b.size();
    patch(table + 4 * i, uint32_t(record));
    // Eight words per record: three string offsets, the type and four list offsets.
    for (int k = 0; k < 8; ++k) u32(0);
    auto text = [&](const std::string& s) {
      const uint32_t at = uint32_t(b.size());
      b.insert(b.end(), s.begin(), s.end());
      b.push_back(0);
      return at;
    };
    // text() appends to b and may move its storage. patch() takes an index instead of a pointer,
    // so it still hits the right place afterwards.
    patch(record, text(g.name));
    patch(record + 4, text(g.directory));
    patch(record + 8, text(g.extension));
    patch(record + 12, g.type);
    while (b.size() % 4) b.push_back(0);
    // Strings can end at any byte; the padding before this puts the lists back on a multiple of
    // four.
    patch(record + 16, uint32_t(b.size()));
    u32(uint32_t(g.pages.size()));
    for (int32_t p : g.pages) u32(uint32_t(p));
    for (int k = 0; k < 3; ++k) {
      // The last three lists are empty, yet each gets a valid offset to a count of zero.
      patch(record + 20 + 4 * size_t(k), uint32_t(b.size()));
      u32(0);
    }
  }
  return t;
}

}  // namespace gfx_test
