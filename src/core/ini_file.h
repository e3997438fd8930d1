// IniFile: one INI file in memory, an ordered set of sections, each an ordered set of key and
// value texts. The ini_* built-ins work on one current IniFile; start-up reads "options.ini"
// through another.
//
// The text is handled as bytes: any encoding passes through, and a UTF-8 byte-order mark at the
// start is skipped (never written). Names compare byte by byte (unsigned, a prefix first); the
// maps iterate by name, while order numbers keep the order in which sections and keys were first
// read or created, which is the order Serialise writes. The first of two equal sections or keys
// wins. Values are stored as text; users format and convert numbers themselves.
//
// Files are read from the save area when the file is there, otherwise from the game's folder,
// and always written to the save area, only by Serialise and only when the object is dirty.
//
// Threading: none; the object belongs to the thread that runs scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/memory_manager.h"

// std containers whose memory comes from MemoryManager.
template <typename T>
struct MemoryManagerAllocator {
  using value_type = T;
  MemoryManagerAllocator() = default;
  template <typename U>
  MemoryManagerAllocator(const MemoryManagerAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(MemoryManager::AllocChecked(n * sizeof(T), "IniFile", __LINE__)); }
  void deallocate(T* p, size_t) { MemoryManager::Free(p); }
  template <typename U>
  bool operator==(const MemoryManagerAllocator<U>&) const { return true; }
};

using IniText = std::basic_string<char, std::char_traits<char>, MemoryManagerAllocator<char>>;

class IniFile {
 public:
  struct Key {
    IniText name;
    IniText value;
    int32_t order = 0;
  };
  struct Section {
    IniText name;
    int32_t keyCounter = 0;  // order number of the next new key
    int32_t order = 0;
    std::map<IniText, Key, std::less<>, MemoryManagerAllocator<std::pair<const IniText, Key>>> keys;
  };
  using SectionMap = std::map<IniText, Section, std::less<>, MemoryManagerAllocator<std::pair<const IniText, Section>>>;

  // An empty object without a file name (to be given a text with SetText).
  IniFile();
  // Reads and parses the file: from the save area when it is there, else from the game's folder;
  // only from the game's folder with both load and gameFolderOnly. A missing file leaves it empty.
  IniFile(const char* fileName, bool load, bool gameFolderOnly);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Copies the text and parses it (ini_open_from_string); such an object is never written.
  void SetText(const char* text, size_t length);
  void Free();

  Section* FindSection(const char* name);
  Key* ReadString(const char* section, const char* key);  // null when absent
  int32_t ReadInt(const char* section, const char* key, int32_t fallback);
  float ReadReal(const char* section, const char* key, float fallback);
  const char* ReadText(const char* section, const char* key, const char* fallback);

  // 1 written, 0 refused (no section or key name). Marks the object dirty first. The section
  // "SYSTEM_COMMAND" stores nothing; its key "INI_FILE_FLUSH" with "NOW" writes the file at once.
  int WriteString(const char* section, const char* key, const char* value);
  int DeleteKey(const char* section, const char* key);  // 1 when it existed
  int DeleteSection(const char* section);               // 1 when it existed

  // A new zero-terminated MemoryManager text of the whole object ("[s]\r\nk=\"v\"\r\n" ...).
  // When dirty and named, the text is also written to the save area; the object stays dirty when
  // that fails, so a later call tries again. `length` receives the byte count (names and values
  // may hold NUL bytes).
  char* Serialise(size_t* length = nullptr);

  const char* fileName() const { return m_hasName ? m_fileName.c_str() : nullptr; }
  bool dirty() const { return m_dirty; }
  const SectionMap& sections() const { return m_sections; }

 private:
  void Parse();
  Section* AddSection(std::string_view name);  // null when it exists: its keys are discarded

  IniText m_fileName;
  bool m_hasName = false;
  IniText m_text;
  size_t m_position = 0;
  int32_t m_lineCount = 0;
  bool m_dirty = false;
  int32_t m_sectionCounter = 0;
  SectionMap m_sections;
};

// The file the player picked in the open-file dialog, as a new MemoryManager text. The dialog
// layer hands over UTF-8, which is kept whole.
char* OpenFileDialog_GetFileName(const char* dialogFileName);
