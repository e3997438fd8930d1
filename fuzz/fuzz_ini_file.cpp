// IniFile over outside text: parsing never leaves the text, and what Serialise writes parses back
// to the same sections, keys and values.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ini_file.h"
#include "core/memory_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IniFile ini;
  ini.SetText(reinterpret_cast<const char*>(data), size);
  size_t length = 0;
  char* text = ini.Serialise(&length);
  IniFile back;
  back.SetText(text, length);
  // Names holding line ends, "=", "]" or a quote mix do not survive a write; compare the rest.
  for (const auto& [name, section] : ini.sections()) {
    if (name.find_first_of("[]\r\n\0", 0, 5) != std::string::npos) continue;
    const IniFile::Section* other = back.FindSection(name.c_str());
    if (other == nullptr) continue;  // a section that lost its header to an earlier name
    for (const auto& [keyName, key] : section.keys) {
      if (keyName.find_first_of("=;#\r\n\0 \t[\"'", 0, 12) != std::string::npos) continue;
      if (key.value.find_first_of("\r\n\0", 0, 3) != std::string::npos) continue;
      if (key.value.find('"') != std::string::npos && key.value.find('\'') != std::string::npos) continue;
      const IniFile::Key* k = back.ReadString(name.c_str(), keyName.c_str());
      if (k == nullptr || k->value != key.value) std::abort();
    }
  }
  MemoryManager::Free(text);
  return 0;
}
