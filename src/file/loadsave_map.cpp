// Roots, allow lists and the two name mappings of the file sandbox.
#include <fcntl.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/log_console.h"
#include "file/loadsave.h"
#include "file/loadsave_internal.h"
#include "platform/os/fs.h"
#include "platform/os/fs_descriptors.h"

struct PathAllowList {
  std::atomic<PathAllowEntry*> head{nullptr};
};

namespace {

struct Roots {
  std::mutex lock;
  std::string program;  // with a trailing "/", or empty for the default
  std::string save;
  std::string working;
  LoadSaveFolderFn programHook = nullptr;
  LoadSaveFolderFn saveHook = nullptr;
  LoadSaveFolderFn workingHook = nullptr;
  std::atomic<bool> sandboxOff{false};
};

Roots& State() {
  static Roots roots;
  return roots;
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder;
}

std::string WithoutSlash(const std::string& folder) {
  if (folder.size() > 1 && folder.back() == '/') return folder.substr(0, folder.size() - 1);
  return folder;
}

std::string Normalise(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return std::string();
  return WithSlash(LoadSave_ResolvePath("/", folder));
}

// True when `path` is `folder` itself or lies below it; `rest` gets what follows the folder,
// without a leading separator. Comparing whole components keeps /a/bc out of /a/b.
bool Under(const std::string& path, const std::string& folder, std::string* rest) {
  const std::string f = WithoutSlash(folder);
  if (f.empty()) return false;
  if (f == "/") {
    if (path.empty() || path[0] != '/') return false;
    if (rest != nullptr) *rest = path.substr(1);
    return true;
  }
  if (path.compare(0, f.size(), f) != 0) return false;
  if (path.size() != f.size() && path[f.size()] != '/') return false;
  if (rest != nullptr) *rest = path.size() > f.size() ? path.substr(f.size() + 1) : std::string();
  return true;
}

std::string CurrentDirectory() {
  auto cwd = os::CurrentDirectory();
  if (cwd && !cwd->empty()) return *cwd;
  return WithoutSlash(LoadSave_GetProgramFolder());
}

void Emit(char* out, size_t outSize, const std::string& path) {
  if (out == nullptr || outSize == 0) return;
  if (path.size() + 1 > outSize) {  // refuse rather than name a different, truncated file
    out[0] = '\0';
    return;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
}

void Clear(char* out, size_t outSize) {
  if (out != nullptr && outSize > 0) out[0] = '\0';
}

bool Exists(const std::string& path) { return os::FileExists(path) || os::DirectoryExists(path); }

// Games made on case-insensitive systems name shipped files in any case ("Data/Level.TXT" for
// data/level.txt). When the exact path below the program folder is missing, each missing component
// is looked up without regard to ASCII case; the first match in name order wins. The path is kept
// as it was when a component has no match.
std::string MatchCase(const std::string& program, const std::string& rest) {
  if (rest.empty() || Exists(program + rest)) return program + rest;
  std::string built = program;
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t slash = rest.find('/', start);
    const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) {
      std::string next = built + part;
      if (!Exists(next)) {
        auto entries = os::ListDirectory(built);
        if (!entries) return program + rest;
        bool found = false;
        for (const os::DirectoryEntry& e : *entries) {
          if (e.name.size() == part.size() && strncasecmp(e.name.c_str(), part.c_str(), part.size()) == 0) {
            next = built + e.name;
            found = true;
            break;
          }
        }
        if (!found) return program + rest;
      }
      built = next;
    }
    if (slash == std::string::npos) break;
    built.push_back('/');
    start = slash + 1;
  }
  return built;
}

// --- links -----------------------------------------------------------------------------------------
// A name the mappings placed below a root may still lead out of it through a symbolic link an
// outside program planted there (a file or a folder). Each check is one open confined below the
// root (plus its close); a name that leads out is refused, wherever the link points.

enum class Landing { kInside, kOutside };

// An O_PATH handle of a root folder, reopened when the root changes or its folder was replaced.
struct RootHandle {
  std::mutex lock;
  std::string path;
  int fd = -1;
};

RootHandle& SaveHandle() {
  static RootHandle h;
  return h;
}

RootHandle& ProgramHandle() {
  static RootHandle h;
  return h;
}

bool OpenRoot(RootHandle& h, const std::string& root) {
  if (h.fd >= 0) os::Close(h.fd);
  h.path = root;
  h.fd = os::OpenPath(root.c_str(), O_DIRECTORY);
  return h.fd >= 0;
}

Landing Beneath(RootHandle& h, const std::string& root, const std::string& rest) {
  std::lock_guard<std::mutex> hold(h.lock);  // the handle is never closed under another thread's call
  // No root folder yet: nothing below it exists, so nothing can lead out; a write makes real
  // folders. An unreadable one: the operation fails the same way.
  if ((h.fd < 0 || h.path != root) && !OpenRoot(h, root)) return Landing::kInside;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = os::OpenPathBeneath(h.fd, rest.c_str());
    if (fd >= 0) {
      os::Close(fd);
      return Landing::kInside;
    }
    const int code = errno;
    // EAGAIN: renames kept racing a "..", so where it leads is not known.
    if (os::LeadsOut(code) || code == EAGAIN) return Landing::kOutside;
    // Missing: everything that exists on the way stayed below the root, unless the root's folder
    // itself was removed (and perhaps made again) since the handle was opened.
    if (code == ENOENT && attempt == 0 && os::Removed(h.fd) && OpenRoot(h, root)) continue;
    return Landing::kInside;  // missing, or unreadable on the way: the operation fails the same way
  }
  return Landing::kInside;
}

// True when `path`, placed below `root` by a mapping, stays below it once its links are followed.
bool StaysBelow(RootHandle& h, const std::string& root, const std::string& path) {
  std::string rest;
  if (!Under(path, root, &rest)) return true;
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return true;
  return Beneath(h, WithoutSlash(root), rest) == Landing::kInside;
}

// --- descriptors beneath a root ---------------------------------------------------------------------
// The operations' own opens (see loadsave_internal.h): one open from the root's descriptor, and a
// name that leads out is refused (EPERM), never resolved another way.

struct Confined {
  RootHandle* handle = nullptr;
  std::string root;  // without the trailing "/"
  std::string rest;  // below the root, "." for the root itself
};

// Which root `path` is opened beneath; false for a path that is used as it is.
bool ConfinedTo(const std::string& path, Confined* c) {
  if (LoadSave_IsSandboxOff()) return false;
  std::string rest;
  const std::string save = LoadSave_GetSaveArea();
  if (Under(path, save, &rest)) {
    c->handle = &SaveHandle();
    c->root = WithoutSlash(save);
  } else if (const std::string program = LoadSave_GetProgramFolder(); Under(path, program, &rest)) {
    c->handle = &ProgramHandle();
    c->root = WithoutSlash(program);
  } else {
    return false;
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  c->rest = rest.empty() ? "." : rest;
  return true;
}

// One open of `rest` beneath the root: the descriptor, or -1 with errno, EPERM for a name that
// leads out. A missing root answers ENOENT.
int OpenBeneath(const Confined& c, const std::string& rest, int flags, int mode) {
  RootHandle& h = *c.handle;
  std::lock_guard<std::mutex> hold(h.lock);  // the handle is never closed under another thread's call
  if ((h.fd < 0 || h.path != c.root) && !OpenRoot(h, c.root)) return -1;
  for (int attempt = 0;; ++attempt) {
    const int fd = os::OpenBeneath(h.fd, rest.c_str(), flags, mode);
    if (fd >= 0) return fd;
    const int code = errno;
    // The root's folder itself was removed (and perhaps made again) since the handle was opened.
    if (code == ENOENT && attempt == 0 && os::Removed(h.fd) && OpenRoot(h, c.root)) continue;
    errno = os::LeadsOut(code) ? EPERM : code;
    return -1;
  }
}

// The folder part and the last component of an absolute path ("" for a path ending in "/").
void SplitLeaf(const std::string& path, std::string* folder, std::string* leaf) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->clear();
    *leaf = path;
    return;
  }
  *folder = slash == 0 ? "/" : path.substr(0, slash);
  *leaf = path.substr(slash + 1);
}

// One folder below the root, `prefix` of its rest, opened beneath the root's descriptor.
int OpenLevel(const Confined& c, const std::string& prefix) {
  return OpenBeneath(c, prefix, O_RDONLY | O_DIRECTORY, 0);
}

// Makes the missing folders of `rest` below the root, each with mkdirat in its parent opened
// beneath the root, and answers the deepest one opened (or -1 with errno). A level that cannot
// be made prints "Error creating directory %s (error code %u)\n", as a path-wise creation does.
int MakeFoldersBeneath(const Confined& c) {
  int parent = OpenLevel(c, ".");
  if (parent < 0) return -1;
  size_t start = 0;
  while (start < c.rest.size()) {
    size_t slash = c.rest.find('/', start);
    if (slash == std::string::npos) slash = c.rest.size();
    const std::string part = c.rest.substr(start, slash - start);
    const std::string prefix = c.rest.substr(0, slash);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    int next = OpenLevel(c, prefix);
    if (next < 0 && errno != EPERM) {
      // Missing, or a file or dangling link in the way: the mkdirat tells which (EEXIST for the latter).
      int code = os::MakeFolderAt(parent, part.c_str(), 0777) == 0 ? 0 : errno;
      if (code == 0 || code == EEXIST) next = OpenLevel(c, prefix);
      if (next < 0 && code == 0) code = errno;
      if (next < 0) errno = code;
    }
    const int code = errno;
    os::Close(parent);
    if (next < 0) {
      DebugOutputConsole()->Output("Error creating directory %s (error code %u)\n", (c.root + "/" + prefix).c_str(),
                                   unsigned(code));
      errno = code;
      return -1;
    }
    parent = next;
  }
  return parent;
}

void RefuseLink(char* out, size_t outSize, const std::string& path) {
  DebugOutputConsole()->Output("Error! not allowing file operation with filename '%s'.\n", path.c_str());
  Clear(out, outSize);
}

void ResetList(PathAllowList* list) {
  PathAllowEntry* e = list->head.exchange(nullptr);
  while (e != nullptr) {
    PathAllowEntry* next = e->next;
    delete[] e->path;
    delete e;
    e = next;
  }
}

void AllowBoth(const char* prefix) {
  LoadSave_AddAllowEntry(LoadSave_ReadAllowList(), prefix, true);
  LoadSave_AddAllowEntry(LoadSave_WriteAllowList(), prefix, true);
}

}  // namespace

// --- roots and switches ---------------------------------------------------------------------------

void LoadSave_SetProgramFolder(const char* folder) {
  std::string f = Normalise(folder);
  std::lock_guard<std::mutex> hold(State().lock);
  State().program = std::move(f);
}

void LoadSave_SetSaveArea(const char* folder) {
  std::string f = Normalise(folder);
  std::lock_guard<std::mutex> hold(State().lock);
  State().save = std::move(f);
}

void LoadSave_SetWorkingDirectory(const char* folder) {
  std::string f = Normalise(folder);
  std::lock_guard<std::mutex> hold(State().lock);
  State().working = std::move(f);
}

// The folder set, else the hook's answer (normalised), else "".
static std::string FromHook(const std::string& set, LoadSaveFolderFn hook) {
  if (!set.empty() || hook == nullptr) return set;
  const std::string answer = hook();
  return Normalise(answer.c_str());
}

void LoadSave_SetFolderHooks(LoadSaveFolderFn programFolder, LoadSaveFolderFn saveArea,
                             LoadSaveFolderFn workingDirectory) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().programHook = programFolder;
  State().saveHook = saveArea;
  State().workingHook = workingDirectory;
}

std::string LoadSave_GetProgramFolder() {
  std::string set;
  LoadSaveFolderFn hook;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    set = State().program;
    hook = State().programHook;
  }
  if (!set.empty()) return set;
  // A folder that is not absolute ("./", "."), the answer where the executable's path could not be
  // read (no /proc), is no root at all: taken from "/" it would hold every file.
  const std::string answer = hook != nullptr ? hook() : std::string();
  if (!answer.empty()) return answer[0] == '/' ? Normalise(answer.c_str()) : std::string();
  const std::string bundle = FileArea_BundlePath("");
  return !bundle.empty() && bundle[0] == '/' ? Normalise(bundle.c_str()) : std::string();
}

std::string LoadSave_GetSaveArea() {
  std::string set;
  LoadSaveFolderFn hook;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    set = State().save;
    hook = State().saveHook;
  }
  if (std::string f = FromHook(set, hook); !f.empty()) return f;
  return WithSlash(LoadSave_ResolvePath("/", FileArea_SavePath("").c_str()));
}

std::string LoadSave_GetWorkingDirectory() {
  std::string set;
  LoadSaveFolderFn hook;
  {
    std::lock_guard<std::mutex> hold(State().lock);
    set = State().working;
    hook = State().workingHook;
  }
  return FromHook(set, hook);
}

void LoadSave_SetSandboxOff(bool off) { State().sandboxOff.store(off); }
bool LoadSave_IsSandboxOff() { return State().sandboxOff.load(); }

void LoadSave_Init() { Files_SetAllowHook(AllowBoth); }

// --- allow lists ----------------------------------------------------------------------------------

PathAllowList* LoadSave_ReadAllowList() {
  static PathAllowList list;
  return &list;
}

PathAllowList* LoadSave_WriteAllowList() {
  static PathAllowList list;
  return &list;
}

void LoadSave_AddAllowEntry(PathAllowList* list, const char* path, bool isPrefix) {
  if (list == nullptr || path == nullptr || path[0] == '\0') return;
  // Entries are kept in the form the mappings produce, so a dialog's "C:\x\y" style name still
  // compares with a resolved path.
  const std::string normal = path[0] == '/' || path[0] == '\\' ? LoadSave_ResolvePath("/", path) : std::string(path);
  auto* entry = new PathAllowEntry;
  entry->path = new char[normal.size() + 1];
  std::memcpy(entry->path, normal.c_str(), normal.size() + 1);
  entry->isPrefix = isPrefix ? 1 : 0;
  PathAllowEntry* head = list->head.load(std::memory_order_acquire);
  do {
    entry->next = head;
  } while (!list->head.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_acquire));
}

bool LoadSave_IsPathAllowed(PathAllowList* list, const char* path) {
  if (list == nullptr || path == nullptr) return false;
  for (PathAllowEntry* e = list->head.load(std::memory_order_acquire); e != nullptr; e = e->next) {
    if (e->isPrefix) {
      if (std::strncmp(path, e->path, std::strlen(e->path)) == 0) return true;
    } else if (std::strcmp(path, e->path) == 0) {  // bytes: Save.txt must not open save.txt
      return true;
    }
  }
  return false;
}

bool LoadSave_IsPathPrefixAllowed(PathAllowList* list, const char* path) {
  if (list == nullptr || path == nullptr) return false;
  for (PathAllowEntry* e = list->head.load(std::memory_order_acquire); e != nullptr; e = e->next) {
    if (e->isPrefix && std::strncmp(path, e->path, std::strlen(e->path)) == 0) return true;
  }
  return false;
}

void LoadSave_ResetAllowLists() {
  ResetList(LoadSave_ReadAllowList());
  ResetList(LoadSave_WriteAllowList());
}

void LoadSave_ResetGameAllowLists() {
  LoadSave_ResetAllowLists();
  // The folders stay allowed as long as they stay made; a folder made again is allowed again then.
  if (const char* temp = TempDir_Get()) AllowBoth(temp);
  if (const char* cache = CacheDir_Made()) AllowBoth(cache);
}

// --- mapping --------------------------------------------------------------------------------------

std::string LoadSave_ResolvePath(const std::string& base, const char* name) {
  std::string joined = name != nullptr ? name : "";
  for (char& c : joined) {
    if (c == '\\') c = '/';
  }
  const bool trailing = !joined.empty() && joined.back() == '/';
  if (joined.empty() || joined[0] != '/') joined = base + "/" + joined;
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  out.reserve(joined.size());
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  if (out.empty() || trailing) out.push_back('/');
  return out;
}

int LoadSave_GetBundleFileName(char* out, size_t outSize, const char* name) {
  Clear(out, outSize);
  if (name == nullptr) return -1;
  if (name[0] == '\0') return 0;
  const std::string program = LoadSave_GetProgramFolder();
  const std::string cwd = CurrentDirectory();
  const std::string full = LoadSave_ResolvePath(cwd, name);
  std::string rest;
  std::string mapped;
  if (program.empty()) {
    // No program folder: nothing maps into it, only what the read list allows is read.
  } else if (Under(full, cwd, &rest)) {
    // The current directory stands for the program folder, wherever the process was started.
    std::string inProgram;
    mapped = Under(full, program, &inProgram) ? MatchCase(program, inProgram) : MatchCase(program, rest);
  } else if (const std::string working = LoadSave_GetWorkingDirectory(); !working.empty() && Under(full, working, &rest)) {
    mapped = MatchCase(program, rest);
  }
  if (!mapped.empty()) {
    if (LoadSave_IsSandboxOff() || StaysBelow(ProgramHandle(), program, mapped)) {
      Emit(out, outSize, mapped);
    } else {
      RefuseLink(out, outSize, mapped);
    }
  } else if (LoadSave_IsSandboxOff() || LoadSave_IsPathAllowed(LoadSave_ReadAllowList(), full.c_str())) {
    Emit(out, outSize, full);
  }
  return 0;
}

int LoadSave_GetSaveFileName(char* out, size_t outSize, const char* name) {
  Clear(out, outSize);
  if (name == nullptr || name[0] == '\0') return -1;
  const std::string save = LoadSave_GetSaveArea();
  const std::string full = LoadSave_ResolvePath(WithoutSlash(save), name);
  const bool allowed = LoadSave_IsPathAllowed(LoadSave_WriteAllowList(), full.c_str());
  if (!LoadSave_IsSandboxOff()) {
    std::string rest;
    std::string result;
    bool inside = true;
    // The save area is tested first: a relative name already lands there, whatever the current
    // directory is (an ancestor of the save area must not nest it a second time).
    if (Under(full, save, nullptr)) {
      result = full;
    } else if (Under(full, CurrentDirectory(), &rest)) {
      result = save + rest;
    } else if (const std::string working = LoadSave_GetWorkingDirectory(); !working.empty() && Under(full, working, &rest)) {
      result = save + rest;
    } else {
      inside = false;
    }
    if (inside) {
      if (allowed) DebugOutputConsole()->Output("Warning! Save location - redirected to: '%s'\n", result.c_str());
      if (!StaysBelow(SaveHandle(), save, result)) {
        RefuseLink(out, outSize, result);
        return 0;
      }
      Emit(out, outSize, result);
      return 0;
    }
    if (!allowed) {
      DebugOutputConsole()->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
      return 0;
    }
  }
  Emit(out, outSize, full);
  return 0;
}

// --- descriptors beneath a root -------------------------------------------------------------------

int loadsave::OpenFile(const std::string& path, int flags, int mode) {
  Confined c;
  if (!ConfinedTo(path, &c)) {
    return os::Open(path.c_str(), flags, mode);
  }
  return OpenBeneath(c, c.rest, flags, mode);
}

int loadsave::OpenFolder(const std::string& path, bool make, std::string* leaf) {
  std::string folder;
  SplitLeaf(path, &folder, leaf);
  if (folder.empty() || leaf->empty()) {
    errno = leaf->empty() ? EISDIR : ENOENT;
    return -1;
  }
  const int dirFlags = O_RDONLY | O_DIRECTORY;
  Confined c;
  if (!ConfinedTo(folder, &c)) {
    if (make) File_CreateDirectoriesFor(path.c_str());
    return os::OpenOnce(folder.c_str(), dirFlags);
  }
  if (make && !os::DirectoryExists(c.root)) Directory_CreateRecursive(c.root.c_str());  // the root is ours
  int fd = OpenBeneath(c, c.rest, dirFlags, 0);
  if (fd < 0 && errno == ENOENT && make) fd = MakeFoldersBeneath(c);
  return fd;
}

bool loadsave::MakeFolders(const std::string& folder) {
  Confined c;
  if (!ConfinedTo(folder, &c)) return Directory_CreateRecursive(folder.c_str());  // prints its own error
  if (!os::DirectoryExists(c.root) && !Directory_CreateRecursive(c.root.c_str())) return false;  // the root is ours
  struct stat st {};
  if (StatPath(folder, &st) && S_ISDIR(st.st_mode)) return true;
  const int fd = MakeFoldersBeneath(c);
  if (fd < 0) return false;
  os::Close(fd);
  return true;
}

bool loadsave::StatPath(const std::string& path, struct stat* st) {
  const int fd = OpenFile(path, os::kOpenPathOnly);
  if (fd < 0) return false;
  const bool ok = os::Stat(fd, st);
  os::Close(fd);
  return ok;
}

bool loadsave::IsSaveArea(int fd) {
  const std::string save = LoadSave_GetSaveArea();
  return !save.empty() && os::SameFile(fd, save);
}
