// Numbered binary and text files over memory-backed handles: the whole file is in memory while it
// is open and reaches the save area when a written file is closed.

#include <cstdio>
#include <cstring>
#include <string>

#include "buffer/mem_file.h"
#include "core/memory_manager.h"
#include "core/log_console.h"
#include "file/file_internal.h"
#include "file/loadsave.h"
#include "platform/os/fs_descriptors.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

// A written text file reaches the disk only when it is closed: a folder that takes no new file
// (read-only, not made) fails the open at once rather than only the close.
bool FolderTakesFiles(const std::string& path) {
  // "/save/logs/a.txt" gives "/save/logs". A slash at position 0, as in "/a.txt", or no slash at
  // all gives "/", so the folder is never an empty string.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  return os::MayWrite(folder);
}

// Usable ids run from 1 to 31, counted separately for binary and text files.
constexpr int kSlots = 32;  // slot 0 is never used

// The slot owns its handle. OpenBinary wants both inUse and a handle, so the two are set together
// and cleared together.
struct BinarySlot {
  std::string path;
  std::string name;  // as the game gave it: a rewrite saves to its save-area path
  // 0 reads, 1 writes and 2 does both; the byte functions check it on each call.
  int32_t mode = 0;
  MemFile* handle = nullptr;
  bool inUse = false;
};

// The slot owns its handle, and a state other than 0 goes with a handle that is open.
struct TextSlot {
  std::string path;
  MemFile* handle = nullptr;
  int32_t state = 0;  // 0 closed, 1 reading, 2 writing
};

BinarySlot g_Binary[kSlots];
TextSlot g_Text[kSlots];

// Returns the lowest free id, so a closed file's number is soon given out again and a script must
// not keep using it. The slot is not reserved here; the caller claims it once the open has
// succeeded.
int FreeBinarySlot() {
  for (int i = 1; i < kSlots; ++i) {
    if (!g_Binary[i].inUse) return i;
  }
  return -1;
}

int FreeTextSlot() {
  for (int i = 1; i < kSlots; ++i) {
    if (g_Text[i].state == 0) return i;
  }
  return -1;
}

void TooMany(RValue& result) {
  files::SetReal(result, -1);
  vm::RuntimeError("Cannot open another file (maximum exceeded).");
}

// The id comes straight from the script, so its range is tested before it is used as an index.
// Null covers every failure, and each caller raises its own message.
BinarySlot* OpenBinary(const RValue* args) {
  const int32_t id = vm::GetArgInt32(args, 0);
  if (id < 1 || id >= kSlots || !g_Binary[id].inUse || g_Binary[id].handle == nullptr) return nullptr;
  return &g_Binary[id];
}

// The state has to match exactly: a file opened for writing is not found by the read functions,
// nor the other way round.
TextSlot* TextIn(const RValue* args, int32_t state) {
  const int32_t id = vm::GetArgInt32(args, 0);
  if (id < 1 || id >= kSlots || g_Text[id].state != state || g_Text[id].handle == nullptr) return nullptr;
  return &g_Text[id];
}

// An existing file is opened by its save-area path (which wins), else by the game's name, which
// the handle reads from the program folder and saves to the save area.
MemFile* OpenExisting(const char* name, const std::string& savePath, const char* mode) {
  if (!savePath.empty() && LoadSave_FileExists(savePath.c_str())) return LoadSave_FOpen(savePath.c_str(), mode);
  return LoadSave_FOpen(name, mode);
}

}  // namespace

namespace files {
// The write flag is cleared before closing because the close is what saves the file. Each slot
// then returns to its default, so no id keeps a closed handle.
void ResetFileTables() {
  for (BinarySlot& s : g_Binary) {
    if (s.handle != nullptr) {
      s.handle->write = false;  // dropped, not saved
      LoadSave_FClose(s.handle);
    }
    s = BinarySlot{};
  }
  for (TextSlot& s : g_Text) {
    if (s.handle != nullptr) {
      s.handle->write = false;
      LoadSave_FClose(s.handle);
    }
    s = TextSlot{};
  }
}
}  // namespace files

// ---- binary files -------------------------------------------------------------------------------

void F_FileBinOpen(RValue& result, void*, void*, int32_t, RValue* args) {
  // Set first, so that every early return below reports failure.
  files::SetReal(result, -1);
  const int slot = FreeBinarySlot();
  if (slot < 0) return TooMany(result);
  const char* name = vm::GetArgString(args, 0);
  const int32_t mode = vm::GetArgInt32(args, 1);
  BinarySlot& s = g_Binary[slot];
  if (s.handle != nullptr) LoadSave_FClose(s.handle);
  s = BinarySlot{};
  const std::string savePath = files::SavePath(name);
  std::string path = files::ExistingPath(name);
  // A file that exists nowhere yet is recorded under the place where it would be created.
  if (path.empty()) path = savePath;
  s.path = path;
  s.name = name != nullptr ? name : "";
  const char* modeText = mode == 0 ? "rb" : mode == 1 ? "wb" : "rw";
  MemFile* handle = nullptr;
  // Writing goes straight to the save area and ignores a program-folder file of the same name. A
  // refused path leaves the handle null, and the open fails.
  if (mode == 1) {
    if (!savePath.empty()) {
      File_CreateDirectoriesFor(savePath.c_str());
      handle = LoadSave_FOpen(savePath.c_str(), modeText);
    }
  } else {
    // The folders are made even if the bytes will come from the program folder, because the
    // changed file is saved to the save area.
    if (mode != 0 && !savePath.empty()) File_CreateDirectoriesFor(savePath.c_str());
    handle = OpenExisting(name, savePath, modeText);
    // Outside read mode a missing file is created; in read mode it stays a failure.
    if (handle == nullptr && mode != 0 && !savePath.empty()) handle = LoadSave_FOpen(savePath.c_str(), "wb");
  }
  if (handle == nullptr) {
    DebugOutputConsole()->Output("Error opening binary file %s\n", name != nullptr ? name : "");
    // Path and name were already filled in, so the slot is wiped. The script learns of the failure
    // from the -1, with no runtime error.
    s = BinarySlot{};
    return;
  }
  s.handle = handle;
  s.mode = mode;
  s.inUse = true;
  files::SetReal(result, slot);
}

void F_FileBinRewrite(RValue& result, void*, void*, int32_t, RValue* args) {
  BinarySlot* s = OpenBinary(args);
  if (s == nullptr) return vm::RuntimeError("Trying to rewrite unopened file.");
  // Worked out from the name again, since the stored path may point into the program folder.
  const std::string fileName = files::SavePath(s->name.c_str());
  // Closed before the file is opened again, so that saving the old contents cannot overwrite the
  // new file.
  LoadSave_FClose(s->handle);
  s->handle = fileName.empty() ? nullptr : LoadSave_FOpen(fileName.c_str(), "wb+");
  if (s->handle != nullptr) LoadSave_FSeek(s->handle, 0, 0);
  // From here on the file is write-only, whatever mode it was opened in, and F_FileBinReadByte
  // raises its error.
  s->mode = 1;
  // Without a handle the slot must be given up: OpenBinary would refuse it, yet FreeBinarySlot
  // would still count it as taken.
  if (s->handle == nullptr) s->inUse = false;
  (void)result;
}

void F_FileBinClose(RValue& result, void*, void*, int32_t, RValue* args) {
  BinarySlot* s = OpenBinary(args);
  if (s == nullptr) return vm::RuntimeError("Trying to close unopened file.");
  // The slot is cleared whether or not the save worked, so a failed close cannot be repeated with
  // the same id.
  const bool saved = LoadSave_FClose(s->handle);
  *s = BinarySlot{};
  files::SetReal(result, saved ? 1 : 0);
}

void F_FileBinSeek(RValue&, void*, void*, int32_t, RValue* args) {
  BinarySlot* s = OpenBinary(args);
  if (s == nullptr) return vm::RuntimeError("File is not opened.");
  LoadSave_FSeek(s->handle, vm::GetArgInt32(args, 1), 0);
}

void F_FileBinSize(RValue& result, void*, void*, int32_t, RValue* args) {
  BinarySlot* s = OpenBinary(args);
  if (s == nullptr) return vm::RuntimeError("File is not opened.");
  files::SetReal(result, LoadSave_FSize(s->handle));
}

void F_FileBinPosition(RValue& result, void*, void*, int32_t, RValue* args) {
  BinarySlot* s = OpenBinary(args);
  if (s == nullptr) return vm::RuntimeError("File is not opened.");
  files::SetReal(result, LoadSave_FTell(s->handle));
}

void F_FileBinReadByte(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetReal(result, 0);
  BinarySlot* s = OpenBinary(args);
  if (s == nullptr) return vm::RuntimeError("File is not opened.");
  // A write-only file and a read past the end finish in the same error, with the result left at 0.
  if (s->mode == 0 || s->mode == 2) {
    uint8_t byte = 0;
    if (LoadSave_FRead(s->handle, &byte, 1) == 1) return files::SetReal(result, byte);
  }
  vm::RuntimeError("Error reading byte.");
}

void F_FileBinWriteByte(RValue&, void*, void*, int32_t, RValue* args) {
  BinarySlot* s = OpenBinary(args);
  if (s == nullptr) return vm::RuntimeError("File is not opened.");
  // Writing to a file opened for reading is ignored without an error, unlike reading from a
  // write-only one.
  if (s->mode != 1 && s->mode != 2) return;
  // Keeps the low eight bits: 256 writes 0, 300 writes 44 and -1 writes 255.
  const uint8_t byte = uint8_t(vm::GetArgInt32(args, 1) & 0xFF);
  LoadSave_FWrite(s->handle, &byte, 1);
}

// ---- text files ---------------------------------------------------------------------------------

void F_FileTextOpenFromString(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetReal(result, -1);
  const int slot = FreeTextSlot();
  if (slot < 0) return TooMany(result);
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    DebugOutputConsole()->Output("ERROR!!! :: wrong type for filename\n");
    return;
  }
  const char* text = RValue_GetStringText(&args[0]);
  // The contents end at the string's first 0 byte.
  const size_t size = text != nullptr ? std::strlen(text) : 0;
  MemFile* handle = LoadSave_FOpenFromMemory(text, size, true);
  if (handle == nullptr) return;
  // There is no file behind this handle, so the path is only a label. State 1 makes it readable
  // and not writable.
  g_Text[slot] = TextSlot{"FileFromString", handle, 1};
  files::SetReal(result, slot);
}

void F_FileTextOpenRead(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetReal(result, -1);
  const int slot = FreeTextSlot();
  if (slot < 0) return TooMany(result);
  const char* name = vm::GetArgString(args, 0);
  // Serves as the existence test and as the path kept in the slot; the open itself goes through
  // OpenExisting.
  const std::string path = files::ExistingPath(name);
  if (path.empty()) {
    DebugOutputConsole()->Output("ERROR!!! :: Failed to open file: %s\n", name != nullptr ? name : "");
    return;
  }
  MemFile* handle = OpenExisting(name, files::SavePath(name), "rt");
  if (handle == nullptr) {
    DebugOutputConsole()->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  g_Text[slot] = TextSlot{path, handle, 1};
  files::SetReal(result, slot);
}

void F_FileTextOpenWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetReal(result, -1);
  const int slot = FreeTextSlot();
  if (slot < 0) return TooMany(result);
  const std::string path = files::SavePath(vm::GetArgString(args, 0));
  MemFile* handle = nullptr;
  if (!path.empty()) {
    File_CreateDirectoriesFor(path.c_str());
    // Tested after the folders are made, since a folder that does not exist yet could not pass.
    if (FolderTakesFiles(path)) handle = LoadSave_FOpen(path.c_str(), "w");
  }
  if (handle == nullptr) {
    DebugOutputConsole()->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  g_Text[slot] = TextSlot{path, handle, 2};
  files::SetReal(result, slot);
}

void F_FileTextOpenAppend(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetReal(result, -1);
  const int slot = FreeTextSlot();
  if (slot < 0) return TooMany(result);
  const char* name = vm::GetArgString(args, 0);
  const std::string path = files::SavePath(name);
  MemFile* handle = nullptr;
  if (!path.empty()) {
    File_CreateDirectoriesFor(path.c_str());
    // A program-folder file is read by its name and its bytes saved to the save area on close.
    if (FolderTakesFiles(path))
      handle = LoadSave_FileExists(path.c_str()) ? LoadSave_FOpen(path.c_str(), "a+") : LoadSave_FOpen(name, "a+");
  }
  if (handle == nullptr) {
    DebugOutputConsole()->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return;
  }
  // An appended file is in the writing state, so the read functions refuse it.
  g_Text[slot] = TextSlot{path, handle, 2};
  files::SetReal(result, slot);
}

// Looks the slot up by itself because TextIn accepts one state only and a close must take both. An
// id in range that is not open gives 0 without an error.
void F_FileTextClose(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t id = vm::GetArgInt32(args, 0);
  if (id < 1 || id >= kSlots) return vm::RuntimeError("Trying to close text file that has not been opened.");
  TextSlot& s = g_Text[id];
  bool saved = false;
  // The close has to stand first in the condition: with the state test in front, files opened for
  // reading would never be closed. The result is 1 only for a written file that was saved.
  if (s.state != 0 && s.handle != nullptr) saved = LoadSave_FClose(s.handle) && s.state == 2;
  s = TextSlot{};
  files::SetReal(result, saved ? 1 : 0);
}

void F_FileTextEof(RValue& result, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 1);
  if (s == nullptr) return vm::RuntimeError("File is not opened for reading.");
  // An empty file is at its end from the start, as 0 >= 0.
  files::SetReal(result, LoadSave_FTell(s->handle) >= LoadSave_FSize(s->handle) ? 1 : 0);
}

void F_FileTextEoln(RValue& result, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 1);
  if (s == nullptr) return vm::RuntimeError("File is not opened for reading.");
  files::SetReal(result, LoadSave_FEoln(s->handle) ? 1 : 0);
}

void F_FileTextReadString(RValue& result, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 1);
  if (s == nullptr) return vm::RuntimeError("File is not opened for reading.");
  IBuffer* b = s->handle->buffer;
  // A negative position counts as the end of the data, which gives an empty string. With
  // "ab\r\ncd" at position 0 the result is "ab" and the position becomes 2; another call there
  // returns "" until F_FileTextReadln moves past the line end.
  const int32_t start = b->position < 0 ? b->capacity : b->position;
  int32_t end = start;
  while (end < b->capacity && b->data[end] != '\r' && b->data[end] != '\n') ++end;
  // The line end stays unread; the text stops at the first 0 byte as a string does.
  b->position = end;
  // At the end of the data both offset and length are 0, so no pointer beyond the buffer is
  // formed.
  RefString* text = RefString_NewLength(reinterpret_cast<const char*>(b->data) + (start < b->capacity ? start : 0),
                                        size_t(start < b->capacity ? end - start : 0));
  SetValueStringRecord(&result, text);
  RefString_Release(text);
}

void F_FileTextReadReal(RValue& result, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 1);
  if (s == nullptr) return vm::RuntimeError("File is not opened for reading.");
  // Starts at 0 so that the result is defined even if no number is stored.
  double value = 0;
  LoadSave_FReadReal(s->handle, &value);
  files::SetReal(result, value);
}

void F_FileTextReadln(RValue& result, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 1);
  if (s == nullptr) return vm::RuntimeError("File is not opened for reading.");
  IBuffer* b = s->handle->buffer;
  // At the end of the data the result is empty and the position stays put.
  if (b->position < 0 || b->position >= b->capacity) return files::SetString(result, "");
  const uint8_t* start = b->data + b->position;
  const size_t left = size_t(b->capacity - b->position);
  const auto* lf = static_cast<const uint8_t*>(std::memchr(start, '\n', left));
  // The line feed is part of the returned line: "ab\r\ncd" at position 0 gives "ab\r\n" and moves
  // to 4, and the next call gives "cd". A lone CR does not end a line here, although it stops
  // F_FileTextReadString.
  const size_t n = lf != nullptr ? size_t(lf - start) + 1 : left;
  b->position += int32_t(n);
  // Straight from the file's bytes into the string record: no intermediate copy.
  RefString* line = RefString_NewLength(reinterpret_cast<const char*>(start), n);
  SetValueStringRecord(&result, line);
  // The result holds the record by now, so the local reference is dropped.
  RefString_Release(line);
}

void F_FileTextWriteString(RValue&, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 2);
  if (s == nullptr) return vm::RuntimeError("File not opened for writing.");
  LoadSave_FWriteText(s->handle, vm::GetArgString(args, 1));
}

void F_FileTextWriteReal(RValue&, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 2);
  if (s == nullptr) return vm::RuntimeError("File not opened for writing.");
  char text[1024];
  // %g keeps six significant digits, so 3.14159265 is written as "3.14159 " and 1234567 as
  // "1.23457e+06 ". The trailing space separates numbers written one after another, and the "C"
  // locale keeps the decimal point a dot.
  files::FormatC(text, sizeof text, "%g ", vm::GetArgReal(args, 1));
  LoadSave_FWriteText(s->handle, text);
}

void F_FileTextWriteln(RValue&, void*, void*, int32_t, RValue* args) {
  TextSlot* s = TextIn(args, 2);
  if (s == nullptr) return vm::RuntimeError("File not opened for writing.");
  // Writes a bare line feed, the character F_FileTextReadln looks for.
  LoadSave_FWriteText(s->handle, "\n");
}
