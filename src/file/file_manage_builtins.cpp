// File search, file and folder management, file names, command-line parameters and environment.
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/file_internal.h"
#include "file/loadsave.h"
#include "file/loadsave_internal.h"
#include "platform/os/fs.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace {

// Runs the script calls that search, copy, rename, delete and inspect files and folders, split
// file names, and read parameters and environment variables. A script's name becomes two candidate
// paths, one in the save area and one in the program folder: lookups try both, while changes go to
// the save area. A search collects its matches into one shared list when it starts and later calls
// step through that list, so find-first has to run before find-next gives anything. Path helpers
// that return allocated text are wrapped so that the text is copied and freed in one place.
constexpr uint32_t kAttrReadOnly = 1, kAttrHidden = 2, kAttrDirectory = 16, kAttrMask = 0x37;
// A name of exactly 8191 bytes is still listed; a longer one is left out of the search results.
constexpr size_t kFindNameMax = 8191;

// One search: the matches, the index of the name last handed out, and whether the search found
// anything. While active is false, find-next answers an empty string whatever next holds.
struct FindState {
  std::vector<std::string> names;
  int32_t next = 0;
  bool active = false;
};
// Shared by all find calls, so starting a second search discards the first; two searches cannot be
// nested.
FindState g_Find;

// Keeps the first occurrence of a name. A file present in both the save area and the program
// folder is thus reported once, and the comparison is exact, so "A.txt" and "a.txt" stay two
// entries.
void AddUnique(std::vector<std::string>& list, const std::string& name) {
  if (name == "." || name == ".." || name.size() > kFindNameMax) return;
  for (const std::string& n : list) {
    if (n == name) return;
  }
  list.push_back(name);
}

// Read-only, hidden and folder bits of a mode (0 for none: nothing there).
uint32_t AttributesOfMode(uint32_t mode, const std::string& name) {
  if (mode == 0) return 0;
  uint32_t a = 0;
  if (S_ISDIR(mode)) a |= kAttrDirectory;
  // Read-only means that no write bit is set for owner, group or others: mode 0444 gets the bit,
  // 0644 does not. It does not tell whether this process itself may write.
  if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= kAttrReadOnly;
  // Hidden is decided by the name alone, so callers must pass the last part of the path, not the
  // whole path.
  if (!name.empty() && name[0] == '.') a |= kAttrHidden;
  return a;
}

// The same of a path (0 when it does not exist), looked at beneath its root.
uint32_t AttributesOf(const std::string& path, const std::string& name) {
  struct stat st {};
  if (path.empty() || !loadsave::StatPath(path, &st)) return 0;
  return AttributesOfMode(st.st_mode, name);
}

// An empty path, a failed stat and a plain file all give false, so callers can pass a path without
// testing it first.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && loadsave::StatPath(path, &st) && S_ISDIR(st.st_mode);
}

// Appends the entries of the mask's folder that match its last part and the attribute rule. The
// folder is listed on a descriptor opened beneath its root.
void FindInto(std::vector<std::string>& list, const std::string& mask, uint32_t wanted) {
  if (mask.empty()) return;
  std::string pattern;
  std::vector<loadsave::FolderEntry> entries;
  // A folder that cannot be listed adds nothing and leaves the list as it was, so the search goes
  // on with the other root.
  if (!loadsave::ListFolder(mask, &pattern, &entries)) return;
  for (const loadsave::FolderEntry& e : entries) {
    // A leading dot is no barrier: such names are the hidden ones (0x02) the mask may ask for.
    if (fnmatch(pattern.c_str(), e.name.c_str(), FNM_CASEFOLD) != 0) continue;
    const uint32_t attributes = AttributesOfMode(e.mode, e.name) & kAttrMask;
    const bool folderEntry = (attributes & kAttrDirectory) != 0;
    // Folders need the folder bit in wanted. Files are all listed when wanted has no other bit,
    // else they must share one with it: 0 lists every matching file, 16 adds folders, 2 gives
    // hidden files alone, and 18 gives folders plus hidden files.
    const bool listed = folderEntry ? (wanted & kAttrDirectory) != 0
                                    : ((wanted & ~kAttrDirectory) == 0 || (attributes & wanted) != 0);
    if (listed) AddUnique(list, e.name);
  }
}

// Takes over the allocated text: the copy is made before the free, and the caller must not use the
// pointer again. Null becomes an empty string.
std::string Text(char* owned) {
  std::string s = owned != nullptr ? owned : "";
  MemoryManager::Free(owned);
  return s;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The folder of a name without one: that of its save-area file, else of its program-folder file.
std::string FolderOfExisting(const char* name, bool keepSeparator) {
  // The save area is tried first, so a file that exists in both places yields its save-area
  // folder. When neither holds the file the answer is empty.
  std::string path = files::SavePath(name);
  if (path.empty() || !LoadSave_FileExists(path.c_str())) {
    path = files::BundlePath(name);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) return "";
  }
  return Text(Path_GetDirectory(path.c_str(), keepSeparator));
}

}  // namespace

namespace files {
void ResetFind() { g_Find = FindState{}; }
}  // namespace files

// Gathers all matches at once, so files created or removed later in the search do not change what
// find-next returns.
void F_FileFindFirst(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* mask = vm::GetArgString(args, 0);
  // The detour through int64_t keeps a negative number defined: -1 becomes a mask with all 32 bits
  // set, whereas a direct conversion from a negative double to uint32_t is undefined.
  const uint32_t wanted = uint32_t(int64_t(vm::GetArgReal(args, 1)));
  g_Find = FindState{};
  // Save-area names go in first, so they are handed out before those found only in the program
  // folder.
  FindInto(g_Find.names, files::SavePath(mask), wanted);
  FindInto(g_Find.names, files::BundlePath(mask), wanted);
  if (g_Find.names.empty()) return files::SetString(result, "");
  g_Find.active = true;
  files::SetString(result, g_Find.names[0].c_str());
}

void F_FileFindNext(RValue& result, void*, void*, int32_t, RValue*) {
  const char* name = "";
  if (g_Find.active) {
    // Moves on before reading, because find-first already gave out index 0. With two names the
    // first call returns names[1], the second moves next to 2 and returns an empty string, and
    // further calls leave next at 2.
    if (g_Find.next < int32_t(g_Find.names.size())) ++g_Find.next;
    if (g_Find.next < int32_t(g_Find.names.size())) name = g_Find.names[size_t(g_Find.next)].c_str();
  }
  files::SetString(result, name);
}

void F_FileFindClose(RValue&, void*, void*, int32_t, RValue*) { g_Find = FindState{}; }

void F_FileExists(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const std::string bundle = files::BundlePath(name);
  const std::string save = files::SavePath(name);
  const bool found = (!bundle.empty() && LoadSave_FileExists(bundle.c_str())) ||
                     (!save.empty() && LoadSave_FileExists(save.c_str()));
  files::SetReal(result, found ? 1 : 0);
}

// A file that exists only in the program folder gives 0 and is left alone, since the existence
// test looks at the save path.
void F_FileDelete(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const std::string save = files::SavePath(name);
  bool deleted = false;
  if (!save.empty() && LoadSave_FileExists(save.c_str())) deleted = LoadSave_DeleteFile(name);
  files::SetReal(result, deleted ? 1 : 0);
}

// Both names are resolved in the save area; an unusable name or a missing source gives 0 without
// trying the rename.
void F_FileRename(RValue& result, void*, void*, int32_t, RValue* args) {
  const std::string from = files::SavePath(vm::GetArgString(args, 0));
  const std::string to = files::SavePath(vm::GetArgString(args, 1));
  bool renamed = false;
  if (!from.empty() && !to.empty() && LoadSave_FileExists(from.c_str())) renamed = loadsave::RenamePath(from, to) == 0;
  files::SetReal(result, renamed ? 1 : 0);
}

void F_FileCopy(RValue& result, void*, void*, int32_t, RValue* args) {
  // Failure is the preset answer, so each early return below reports -1; 0 is set at the very end.
  files::SetReal(result, -1);
  const char* sourceName = vm::GetArgString(args, 0);
  const char* destinationName = vm::GetArgString(args, 1);
  // The source may come from either root, which lets a script copy a file shipped with the program
  // into the save area.
  const std::string source = files::ExistingPath(sourceName);
  if (source.empty()) {
    DebugOutputConsole()->Output("Unable to open source file %s\n", sourceName != nullptr ? sourceName : "");
    return;
  }
  const std::string destination = files::SavePath(destinationName);
  uint32_t size = 0;
  // Nothing is read when there is no destination, so the return just below has no buffer to
  // release.
  uint8_t* bytes = destination.empty() ? nullptr : LoadSave_ReadFile(source.c_str(), &size);
  if (destination.empty()) {
    DebugOutputConsole()->Output("Unable to open destination file %s\n", destinationName != nullptr ? destinationName : "");
    return;
  }
  if (bytes == nullptr) {
    DebugOutputConsole()->Output("Unable to open source file %s\n", sourceName != nullptr ? sourceName : "");
    return;
  }
  // The never-destroying write: a failed copy leaves an existing destination whole.
  File_CreateDirectoriesFor(destination.c_str());
  const bool written = LoadSave_WriteFileRaw(destination.c_str(), bytes, size);
  // Freed before the result is tested, so the failure path releases the bytes as well.
  MemoryManager::Free(bytes);
  if (!written) {
    DebugOutputConsole()->Output("Unable to open destination file %s\n", destinationName != nullptr ? destinationName : "");
    return;
  }
  files::SetReal(result, 0);
}

void F_DirectoryExists(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const std::string save = files::SavePath(name);
  const std::string bundle = files::BundlePath(name);
  const bool found = IsFolder(save) || IsFolder(bundle);
  files::SetReal(result, found ? 1 : 0);
}

void F_DirectoryCreate(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetReal(result, 0);
  std::string path = files::SavePath(vm::GetArgString(args, 0));
  if (path.empty()) return;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Each missing level made beneath the save area; a level that cannot be made prints why.
  if (loadsave::MakeFolders(path)) files::SetReal(result, 1);
}

void F_DirectoryDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  std::string path = files::SavePath(vm::GetArgString(args, 0));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Never the save area itself, whatever the name folded to.
  std::string area = LoadSave_GetSaveArea();
  while (area.size() > 1 && area.back() == '/') area.pop_back();
  // An empty path or the root folder is refused as well, before anything is removed.
  if (path.empty() || path == area || path == "/") return;
  loadsave::RemoveFolder(path);
}

void F_FileAttributes(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const uint32_t mask = uint32_t(int64_t(vm::GetArgReal(args, 1)));
  const std::string leaf = Text(Path_GetFileName(name));
  uint32_t a = AttributesOf(files::SavePath(name), leaf);
  if (a == 0) a = AttributesOf(files::BundlePath(name), leaf);
  // The script gets just the bits it asked for: a writable folder named ".x" has 16 + 2 = 18, and
  // a mask of 16 gives 16.
  files::SetReal(result, double((a & kAttrMask) & mask));
}

void F_FilenameName(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetString(result, Text(Path_GetFileName(vm::GetArgString(args, 0))).c_str());
}

void F_FilenamePath(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* path = vm::GetArgString(args, 0);
  if (path == nullptr) return vm::RuntimeError("null string passed to filename_path");
  if (path[0] == '\0') return files::SetString(result, "");
  std::string folder = Text(Path_GetDirectory(path, true));
  // A bare name such as "a.txt" has no folder of its own, so the folder of the existing file by
  // that name is used instead.
  if (folder.empty()) folder = FolderOfExisting(path, true);
  if (!folder.empty() && !IsSeparator(folder.back())) folder += '\\';
  files::SetString(result, folder.c_str());
}

void F_FilenameDir(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* path = vm::GetArgString(args, 0);
  if (path == nullptr) return vm::RuntimeError("null string passed to filename_dir");
  std::string folder = Text(Path_GetDirectory(path, false));
  if (folder.empty()) folder = FolderOfExisting(path, false);
  // The size test keeps a lone "/" whole, while "data/" becomes "data".
  if (folder.size() >= 2 && IsSeparator(folder.back())) folder.pop_back();
  files::SetString(result, folder.c_str());
}

void F_FilenameDrive(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetString(result, Text(Path_GetDrive(vm::GetArgString(args, 0))).c_str());
}

void F_FilenameExt(RValue& result, void*, void*, int32_t, RValue* args) {
  files::SetString(result, Text(Path_GetExtension(vm::GetArgString(args, 0))).c_str());
}

void F_FilenameChangeExt(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* path = vm::GetArgString(args, 0);
  const char* ext = vm::GetArgString(args, 1);
  if (path == nullptr) return files::SetString(result, "");
  const std::string e = ext != nullptr ? ext : "";
  const char* dot = std::strrchr(path, '.');
  std::string out;
  // Without a dot the extension is appended, with a dot put in if it lacks one: "save" and "ini"
  // give "save.ini". With a dot, everything from the last one on is replaced: "save.txt" and
  // ".ini" give "save.ini".
  if (dot == nullptr) {
    out = std::string(path) + (!e.empty() && e[0] != '.' ? "." : "") + e;
  } else {
    out = std::string(path, size_t(dot - path)) + e;
  }
  files::SetString(result, out.c_str());
}

void F_ParameterCount(RValue& result, void*, void*, int32_t, RValue*) {
  const FilesHooks& h = files::Hooks();
  files::SetReal(result, h.parameterCount != nullptr ? h.parameterCount() : 0);
}

void F_ParameterString(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t index = vm::GetArgInt32(args, 0);
  const FilesHooks& h = files::Hooks();
  const char* text = nullptr;
  // An index outside 0 to count - 1, or an unset hook, leaves text null, which SetString turns
  // into an empty string.
  if (h.parameterCount != nullptr && h.parameterString != nullptr && index >= 0 && index < h.parameterCount()) {
    text = h.parameterString(index);
  }
  files::SetString(result, text);
}

void F_EnvironmentGetVariable(RValue& result, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  char* value = name != nullptr ? Environment_GetVariable(name) : nullptr;
  files::SetString(result, value);
  // The value belongs to this call, so it is released once SetString is done with it.
  MemoryManager::Free(value);
}
