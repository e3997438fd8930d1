/*
 * Turns INI text into a flat list of section, key and value entries, which Value searches from the
 * front. The constructor does all the parsing and keeps its own copies, so the source text may go
 * away afterwards. Keys ahead of the first header belong to the section named "".
 */
#include "runner/options_ini_internal.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

OptionsIni::OptionsIni(std::string_view text) {
  std::string section;
  while (!text.empty()) {
    // CR and LF each end a line, so a CRLF pair yields an extra empty line, which is skipped.
    size_t end = text.find_first_of("\r\n");
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) section = std::string(Trim(line.substr(1, close - 1)));
      continue;
    }
    // The first "=" splits the line: "a=b=c" gives key "a" and value "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(Trim(line.substr(0, eq)));
    if (key.empty()) continue;
    std::string value(Trim(line.substr(eq + 1)));
    for (Entry& e : m_entries) {
      if (e.section == section && e.key == key) {
        e.value = value;
        key.clear();
        break;
      }
    }
    if (!key.empty()) m_entries.push_back({section, std::move(key), std::move(value)});
  }
}

const char* OptionsIni::Value(std::string_view section, std::string_view key) const {
  for (const Entry& e : m_entries) {
    if (e.section == section && e.key == key) return e.value.c_str();
  }
  return nullptr;
}
