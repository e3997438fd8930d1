// Memory-backed file handles.
#include "buffer/mem_file.h"

#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/memory_manager.h"
#include "file/loadsave.h"

namespace {

constexpr int32_t kNumberCopy = 512;  // longest number text parsed

// Copies the bytes, so the caller keeps its block. The copy goes around the buffer's own write,
// hence usedSize is set by hand; size 0 allows bytes to be null.
MemFile* NewHandle(const uint8_t* bytes, uint32_t size) {
  auto* file = new MemFile{new CBuffer(int32_t(size), eBuffer_Grow, 1), false, nullptr, false};
  if (size > 0) std::memcpy(file->buffer->data, bytes, size);
  file->buffer->usedSize = int32_t(size);
  return file;
}

// newlocale can fail and give null, which LoadSave_FReadReal answers by falling back to plain
// strtod.
locale_t CLocale() {
  // Process-wide: the "C" locale is made once and never changes.
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

MemFile* LoadSave_FOpen(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) return nullptr;
  const bool text = std::strchr(mode, 't') != nullptr;
  // "w" and "w+" do not look at the existing file and start empty. "r+" and "a" load it when it
  // exists.
  const bool readFirst = std::strchr(mode, 'r') != nullptr || std::strchr(mode, 'a') != nullptr;
  const bool write = std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
                     std::strchr(mode, '+') != nullptr;
  MemFile* file = nullptr;
  if (readFirst) {
    uint32_t size = 0;
    uint8_t* bytes = LoadSave_ReadBundleFile(name, &size);
    if (bytes == nullptr) bytes = LoadSave_ReadSaveFile(name, &size);
    if (bytes != nullptr) {
      // The handle takes the block that was read: a large file is not copied a second time.
      file = new MemFile{new CBuffer(0, eBuffer_Grow, 1), false, nullptr, false};
      file->buffer->Adopt(bytes, int32_t(size), true);
      if (text && size >= 3 && file->buffer->data[0] == 0xEF && file->buffer->data[1] == 0xBB &&
          file->buffer->data[2] == 0xBF) {
        file->buffer->Seek(0, 3);
      }
    }
  }
  if (write) {
    if (file != nullptr && std::strchr(mode, 'a') != nullptr) file->buffer->Seek(2, 0);
    // A write mode always yields a handle: "r+" or "a" on a file that was not found starts with an
    // empty buffer, where plain "r" returns null.
    if (file == nullptr) file = NewHandle(nullptr, 0);
    file->fileName = MemoryManager::StrDup(name);
    file->write = true;
  }
  if (file != nullptr) file->text = text;
  return file;
}

MemFile* LoadSave_FOpenFromMemory(const void* bytes, size_t size, bool text) {
  // Checked before the size is narrowed to 32 bits. Null bytes give an empty handle whatever the
  // size.
  if (size > size_t(kBufferMaxCapacity)) return nullptr;
  MemFile* file = NewHandle(static_cast<const uint8_t*>(bytes), uint32_t(bytes != nullptr ? size : 0));
  file->text = text;
  return file;
}

// A read handle also answers false, so false alone does not mean that a save failed. The name is
// needed for both the save and the warning and is freed only after them.
bool LoadSave_FClose(MemFile* file) {
  if (file == nullptr) return false;
  bool saved = false;
  if (file->write && file->fileName != nullptr) {
    saved = file->buffer->Save(file->fileName, 0, -1);
    if (!saved) LoadSave_WarnWriteFailed("File save", file->fileName);
  }
  MemoryManager::Free(file->fileName);
  delete file->buffer;
  delete file;
  return saved;
}

int LoadSave_FGetC(MemFile* file) {
  IBuffer* b = file->buffer;
  const int32_t at = b->position;
  // The position moves on even past the end: in a 3-byte file the fourth call returns -1 and
  // leaves it at 4. The limit keeps repeated calls from overflowing it.
  if (at < kBufferMaxCapacity) b->position = at + 1;
  if (at < 0 || at >= b->capacity) return -1;
  return b->data[at];
}

int32_t LoadSave_FWrite(MemFile* file, const void* bytes, int32_t count) {
  if (file == nullptr || count <= 0) return 0;
  return file->buffer->WriteBytes(bytes, 1, count);
}

int32_t LoadSave_FRead(MemFile* file, void* bytes, int32_t count) {
  if (file == nullptr) return 0;
  return file->buffer->ReadBytes(bytes, count);
}

// Counts the missing carriage returns first, so text without any is written directly and the copy
// is allocated at its exact size. "a\nb" becomes 4 bytes, and the answer counts the added one;
// "\r\n" stays as it is. A line feed at index 0 always gets a carriage return, whatever an earlier
// call wrote.
int32_t LoadSave_FWriteText(MemFile* file, const char* text) {
  if (file == nullptr || text == nullptr || text[0] == '\0') return 0;
  const size_t length = std::strlen(text);
  size_t needed = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++needed;
  }
  if (needed == 0) return LoadSave_FWrite(file, text, int32_t(length));
  if (length + needed > size_t(kBufferMaxCapacity)) return 0;
  auto* copy = static_cast<char*>(MemoryManager::Alloc(length + needed));
  if (copy == nullptr) return 0;
  size_t o = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) copy[o++] = '\r';
    copy[o++] = text[i];
  }
  const int32_t written = LoadSave_FWrite(file, copy, int32_t(o));
  MemoryManager::Free(copy);
  return written;
}

int32_t LoadSave_FSeek(MemFile* file, int32_t offset, int whence) {
  if (file == nullptr) return -1;
  if (whence == 0) return file->buffer->Seek(0, offset);
  if (whence == 2) return file->buffer->Seek(2, offset);
  return file->buffer->position;
}

int32_t LoadSave_FTell(MemFile* file) { return file != nullptr ? file->buffer->position : -1; }
int32_t LoadSave_FSize(MemFile* file) { return file != nullptr ? file->buffer->capacity : -1; }

bool LoadSave_FEoln(MemFile* file) {
  const IBuffer* b = file->buffer;
  // The end counts as a line end, so a loop reading up to the end of a line also stops on a last
  // line without a line feed.
  if (b->position < 0 || b->position >= b->capacity) return true;
  const uint8_t c = b->data[b->position];
  return c == '\r' || c == '\n';
}

int32_t LoadSave_FReadReal(MemFile* file, double* out) {
  *out = 0.0;
  IBuffer* b = file->buffer;
  if (b->position < 0) return 0;
  while (b->position < b->capacity && std::isspace(b->data[b->position])) ++b->position;
  if (b->position >= b->capacity) return 0;
  // strtod needs a terminated text and follows the process locale: parse a bounded copy in "C".
  char text[kNumberCopy + 1];
  // A number running past 512 bytes is cut there, and the position moves only over the part that
  // was parsed.
  const int32_t n = std::min(kNumberCopy, b->capacity - b->position);
  std::memcpy(text, b->data + b->position, size_t(n));
  text[n] = '\0';
  char* end = text;
  const double value = CLocale() != static_cast<locale_t>(nullptr) ? strtod_l(text, &end, CLocale()) : std::strtod(text, &end);
  const int32_t used = int32_t(end - text);
  // White space stays skipped although no number followed it. With "  12.5abc" from position 0, by
  // contrast, used is 4, the position ends at 6 and *out is 12.5.
  if (used <= 0) return 0;
  *out = value;
  b->position += used;
  return used;
}
