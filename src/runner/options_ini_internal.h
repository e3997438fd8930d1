// A small reader of "options.ini": sections, "key=value" lines, ";" and "#" comments. Used until
// the shared INI reader lands. Lines are cut at CR/LF; names are compared exactly after trimming;
// a later duplicate key wins. Any byte sequence parses (bad lines are skipped).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class OptionsIni {
 public:
  explicit OptionsIni(std::string_view text);
  const char* Value(std::string_view section, std::string_view key) const;
  size_t EntryCount() const { return m_entries.size(); }

 private:
  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> m_entries;
};
