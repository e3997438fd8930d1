/*
 * Parses INI text into maps of sections and keys, answers typed lookups on them and writes them
 * back as text. Constructor and SetText both fill the text buffer and then run Parse, which walks
 * it once with a Cursor and copies names and values into the maps. Edits change the maps alone and
 * set the dirty flag; the text buffer is not updated. Serialise rebuilds the text from the maps in
 * creation order and, for a dirty object with a file name, saves it and clears the flag.
 */
#include "core/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/files.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// A read position over text it does not own. The line counter is the IniFile's own, advanced
// through the pointer. Peek does not check the range, so test AtEnd first.
struct Cursor {
  const char* text;
  size_t size;
  size_t pos;
  int32_t* lines;

  bool AtEnd() const { return pos >= size; }
  char Peek() const { return text[pos]; }

  // Skips blanks and "#" / ";" comments; true when a line end was passed.
  bool SkipBlanksAndComments() {
    // Parse uses this result to tell "k= v" from a "k=" whose line ends before a value.
    bool passedLineEnd = false;
    while (pos < size) {
      const char c = text[pos];
      if (IsBlank(c)) {
        // Counting "\n" alone makes "\r\n" one line, while either character counts as a line end
        // for the result.
        if (c == '\n') ++*lines;
        if (IsLineEnd(c)) passedLineEnd = true;
        ++pos;
      } else if (c == '#' || c == ';') {
        while (pos < size && !IsLineEnd(text[pos])) ++pos;
      } else {
        break;
      }
    }
    return passedLineEnd;
  }

  // From a "[" onwards: the name up to the next "]", the position moved past it. False when there
  // is no "[" or no "]".
  bool ReadSectionName(std::string_view* name) {
    // Searches forward, so text before the bracket is passed over. The position moves only on
    // success. For "[a]" the name starts at 1, "]" is at 2 and the position becomes 3.
    const void* open = pos < size ? std::memchr(text + pos, '[', size - pos) : nullptr;
    if (open == nullptr) return false;
    const size_t start = static_cast<size_t>(static_cast<const char*>(open) - text) + 1;
    const void* close = start < size ? std::memchr(text + start, ']', size - start) : nullptr;
    if (close == nullptr) return false;
    const size_t end = static_cast<size_t>(static_cast<const char*>(close) - text);
    *name = std::string_view(text + start, end - start);
    pos = end + 1;
    return true;
  }
};

}  // namespace

IniFile::IniFile() = default;

IniFile::IniFile(const char* fileName, bool load, bool gameFolderOnly) {
  if (fileName != nullptr) {
    m_fileName = fileName;
    // Set even if the read below fails, so that a file which does not exist yet can be created by
    // Serialise.
    m_hasName = true;
    std::string bytes;
    if (FileArea_Read(fileName, &bytes, load && gameFolderOnly)) m_text.assign(bytes.data(), bytes.size());
  }
  Parse();
}

IniFile::~IniFile() = default;

void IniFile::SetText(const char* text, size_t length) {
  m_sections.clear();
  m_sectionCounter = 0;
  // A null text counts as empty whatever length was passed.
  if (text == nullptr) length = 0;
  m_text.assign(text != nullptr ? text : "", length);
  Parse();
}

// Writes nothing: changes that were not serialised are dropped.
void IniFile::Free() {
  m_fileName.clear();
  m_fileName.shrink_to_fit();
  m_hasName = false;
  m_text.clear();
  m_text.shrink_to_fit();
  m_sections.clear();
  m_sectionCounter = 0;
  m_dirty = false;
}

IniFile::Section* IniFile::AddSection(std::string_view name) {
  auto [it, inserted] = m_sections.try_emplace(IniText(name));
  if (!inserted) return nullptr;
  // The name is stored in the section too, because Serialise works from a list of section pointers
  // without the map keys.
  it->second.name = it->first;
  it->second.order = m_sectionCounter++;
  // std::map does not move its elements, so the pointer stays valid while other sections are added
  // or removed.
  return &it->second;
}

// Adds to the maps without clearing them; SetText empties them first. The string views used here
// point into m_text, which must not change until parsing ends.
void IniFile::Parse() {
  Cursor c{m_text.data(), m_text.size(), 0, &m_lineCount};
  if (c.size >= 3 && static_cast<uint8_t>(c.text[0]) == 0xEF && static_cast<uint8_t>(c.text[1]) == 0xBB &&
      static_cast<uint8_t>(c.text[2]) == 0xBF) {
    c.pos = 3;
  }
  // Whatever comes before the first header is ignored.
  c.SkipBlanksAndComments();
  std::string_view name;
  if (!c.ReadSectionName(&name)) {
    m_position = c.pos;
    return;
  }
  Section* current = AddSection(name);

  while (!c.AtEnd()) {
    c.SkipBlanksAndComments();
    if (c.AtEnd()) break;
    // A bracket opens a header only where a key could start; inside a value it is ordinary text.
    if (c.Peek() == '[') {
      if (!c.ReadSectionName(&name)) break;
      // Null for a repeated section. Its lines are still parsed to keep the cursor in step, but
      // their keys are not stored.
      current = AddSection(name);
      continue;
    }
    // The key name runs to the next "=", line ends and all.
    const void* eq = std::memchr(c.text + c.pos, '=', c.size - c.pos);
    // No "=" remains, so there can be no further key and the rest of the text is left unread.
    if (eq == nullptr) break;
    const size_t nameStart = c.pos;
    size_t nameEnd = static_cast<size_t>(static_cast<const char*>(eq) - c.text);
    // The name was found by memchr, so line ends inside it have not been counted yet.
    for (size_t i = nameStart; i < nameEnd; ++i) {
      if (c.text[i] == '\n') ++m_lineCount;
    }
    // Trims blanks and comment signs from the end of the name: "key #=1" gives "key".
    while (nameEnd > nameStart &&
           (IsBlank(c.text[nameEnd - 1]) || c.text[nameEnd - 1] == '#' || c.text[nameEnd - 1] == ';')) {
      --nameEnd;
    }
    const std::string_view key(c.text + nameStart, nameEnd - nameStart);
    // For "k=" followed by a line end, the skip below stops at the next line's first item, which
    // the loop then reads as a header or key.
    c.pos = static_cast<size_t>(static_cast<const char*>(eq) - c.text) + 1;

    // A value that would start on another line, or not at all, is missing: the key is dropped.
    if (c.SkipBlanksAndComments() || c.AtEnd()) continue;

    std::string_view value;
    const char first = c.Peek();
    // The opening quote decides which character closes the value, so "it's" in double quotes keeps
    // its apostrophe. Without a closing quote the value runs to the end of the line.
    if (first == '"' || first == '\'') {
      const size_t start = ++c.pos;
      while (c.pos < c.size && c.text[c.pos] != first && !IsLineEnd(c.text[c.pos])) ++c.pos;
      value = std::string_view(c.text + start, c.pos - start);
      if (c.pos < c.size && c.text[c.pos] == first) {
        while (c.pos < c.size && !IsLineEnd(c.text[c.pos])) ++c.pos;  // the rest of the line
      }
    } else {
      const size_t start = c.pos;
      while (c.pos < c.size) {
        const char ch = c.text[c.pos];
        // Unquoted values end at a comment sign: "a = x y ; note" gives "x y" once the trailing
        // blanks are trimmed.
        if (ch == '#' || ch == ';' || IsLineEnd(ch)) break;
        ++c.pos;
      }
      size_t end = c.pos;
      while (end > start && (c.text[end - 1] == ' ' || c.text[end - 1] == '\t')) --end;
      value = std::string_view(c.text + start, end - start);
    }
    if (current == nullptr) continue;  // before any header, or under a repeated one
    auto [it, inserted] = current->keys.try_emplace(IniText(key));
    if (!inserted) continue;  // the first value stays
    it->second.name = it->first;
    it->second.value.assign(value.data(), value.size());
    it->second.order = current->keyCounter++;
  }
  m_position = c.pos;
}

IniFile::Section* IniFile::FindSection(const char* name) {
  if (name == nullptr) return nullptr;
  // The transparent std::less<> lets the map be searched with a view, without building an IniText.
  auto it = m_sections.find(std::string_view(name));
  return it != m_sections.end() ? &it->second : nullptr;
}

// The pointer refers to the stored key and is valid until that key or its section is deleted, or
// the maps are cleared by SetText or Free.
IniFile::Key* IniFile::ReadString(const char* section, const char* key) {
  Section* s = FindSection(section);
  if (s == nullptr || key == nullptr) return nullptr;
  auto it = s->keys.find(std::string_view(key));
  return it != s->keys.end() ? &it->second : nullptr;
}

// The fallback covers a missing key. A key whose value has no leading number reads as 0.
int32_t IniFile::ReadInt(const char* section, const char* key, int32_t fallback) {
  const Key* k = ReadString(section, key);
  if (k == nullptr) return fallback;
  // atoi's reading, without its undefined overflow: out-of-range values saturate.
  const long long v = std::strtoll(k->value.c_str(), nullptr, 10);
  // "3000000000" becomes 2147483647, and "12px" reads as 12.
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

float IniFile::ReadReal(const char* section, const char* key, float fallback) {
  const Key* k = ReadString(section, key);
  if (k == nullptr) return fallback;
  return static_cast<float>(std::strtod(k->value.c_str(), nullptr));
}

// The text belongs to the stored key; writing or deleting that key can invalidate it, so copy it
// if it must last.
const char* IniFile::ReadText(const char* section, const char* key, const char* fallback) {
  const Key* k = ReadString(section, key);
  return k != nullptr ? k->value.c_str() : fallback;
}

int IniFile::WriteString(const char* section, const char* key, const char* value) {
  // Set before the flush command is handled, so a flush reaches the file even when nothing else
  // has changed.
  m_dirty = true;
  if (section != nullptr && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
    if (key != nullptr && value != nullptr && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0) {
      // Only the save matters here, so the returned text is freed at once.
      MemoryManager::Free(Serialise());
    }
    return 1;
  }
  if (section == nullptr || key == nullptr) return 0;
  auto sit = m_sections.find(std::string_view(section));
  // AddSection cannot return null here, since the lookup has just shown that the name is absent.
  Section* s = sit != m_sections.end() ? &sit->second : AddSection(section);
  auto [it, inserted] = s->keys.try_emplace(IniText(key));
  // An existing key keeps its order number, so a new value is written in the old place.
  if (inserted) {
    it->second.name = it->first;
    it->second.order = s->keyCounter++;
  }
  // A null value is stored as an empty text; the key still exists.
  it->second.value = value != nullptr ? value : "";
  return 1;
}

// The section stays even when its last key goes. Order numbers are not reused, and the gaps do not
// matter to sorting.
int IniFile::DeleteKey(const char* section, const char* key) {
  Section* s = FindSection(section);
  if (s == nullptr || key == nullptr) return 0;
  auto it = s->keys.find(std::string_view(key));
  if (it == s->keys.end()) return 0;
  s->keys.erase(it);
  m_dirty = true;
  return 1;
}

int IniFile::DeleteSection(const char* section) {
  if (section == nullptr) return 0;
  auto it = m_sections.find(std::string_view(section));
  if (it == m_sections.end()) return 0;
  m_sections.erase(it);
  m_dirty = true;
  return 1;
}

// The caller owns the returned text and releases it with MemoryManager::Free.
char* IniFile::Serialise(size_t* lengthOut) {
  std::vector<const Section*> sections;
  sections.reserve(m_sections.size());
  size_t size = 0;
  for (const auto& [name, s] : m_sections) {
    sections.push_back(&s);
    // These sizes must match what put writes below, as put does no bounds check. A section adds 4
    // bytes for its brackets and line end, a key 5 for "=", two quotes and line end. Section s
    // with k = v takes 5 + 7 = 12 bytes, plus the terminator.
    size += s.name.size() + 4;
    for (const auto& [keyName, k] : s.keys) size += k.name.size() + k.value.size() + 5;
  }
  // The map iterates by name, so the creation order has to be restored by sorting.
  std::sort(sections.begin(), sections.end(), [](const Section* a, const Section* b) { return a->order < b->order; });

  char* text = static_cast<char*>(MemoryManager::AllocChecked(size + 1, "IniFile", __LINE__, false));
  char* out = text;
  auto put = [&out](const char* p, size_t n) {
    std::memcpy(out, p, n);
    out += n;
  };
  std::vector<const Key*> keys;
  for (const Section* s : sections) {
    put("[", 1);
    put(s->name.data(), s->name.size());
    put("]\r\n", 3);
    keys.clear();
    for (const auto& [keyName, k] : s->keys) keys.push_back(&k);
    std::sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) { return a->order < b->order; });
    for (const Key* k : keys) {
      put(k->name.data(), k->name.size());
      // A value holding a double quote would end early when read back; single quotes keep it
      // whole when it has none of those.
      const bool single = k->value.find('"') != IniText::npos && k->value.find('\'') == IniText::npos;
      // Both quote styles have the same length, so the size computed above holds for either.
      put(single ? "='" : "=\"", 2);
      put(k->value.data(), k->value.size());
      put(single ? "'\r\n" : "\"\r\n", 3);
    }
  }
  *out = '\0';
  const size_t length = static_cast<size_t>(out - text);
  if (lengthOut != nullptr) *lengthOut = length;

  // An object without a name keeps its dirty flag, as there is no file to save to.
  if (m_dirty && m_hasName) {
    if (FileArea_WriteSave(std::string_view(m_fileName.data(), m_fileName.size()), std::string_view(text, length))) {
      m_dirty = false;
    } else {
      CORE_DEBUG("IniFile: unable to write %s\n", m_fileName.c_str());
    }
  }
  return text;
}

// Null gives an allocated empty text, so the caller can free the result the same way in both
// cases.
char* OpenFileDialog_GetFileName(const char* dialogFileName) {
  return MemoryManager::StrDup(dialogFileName != nullptr ? dialogFileName : "", "OpenFileDialog");
}
