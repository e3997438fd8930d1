/*
 * Gives the runtime its path texts, temporary and cache folders, game file access and a few
 * desktop services, all on one process-wide state that has no lock. Texts returned as char* are
 * new MemoryManager blocks for the caller to free, while the public const char* results point into
 * the state and last until that value changes. The game name and temporary root must be set before
 * a folder is made, because the made path is kept. TempDir_Create locks and marks its folder, and
 * TempDir_RemoveStale looks for that mark and a free lock before deleting.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/memory_manager.h"
#include "platform/dialogs/dialogs.h"
#include "platform/os/fs.h"
#include "platform/os/fs_descriptors.h"
#include "platform/os/process.h"

namespace {

struct FilesState {
  std::string gameName;
  std::string tempRoot;  // empty: the default
  std::string saveRoot;
  std::string bundleRoot;
  std::string tempDir;   // empty until made
  int tempLock = -1;     // the temporary folder, held locked while this process uses it
  std::string cacheDir;  // empty until made
  std::string caption = "Made with Loomcraft";
  FilesAllowHook allowHook = nullptr;
};

FilesState& State() {
  static FilesState* state = new FilesState();  // lives to the end; used while the process ends
  return *state;
}

char* NewText(std::string_view text) {
  char* out = static_cast<char*>(MemoryManager::AllocChecked(text.size() + 1, "Path", __LINE__, false));
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

const char* LastSeparator(const char* path) {
  const char* last = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsSeparator(*p)) last = p;
  }
  return last;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// A game name as one folder name: separators would leave the root, "." and ".." would climb.
std::string FolderName(const std::string& name) {
  std::string out = name;
  // A name such as "a/b" becomes "a_b"; the check below replaces a name whole when it is exactly
  // "." or "..".
  for (char& c : out) {
    if (IsSeparator(c)) c = '_';
  }
  if (out == "." || out == "..") out = "_";
  return out;
}

std::string DisplayName() {
  const std::string& name = State().gameName;
  return name.empty() ? "Loomcraft" : name;
}

// Game-supplied names may use '\' as their separator.
std::string NormaliseName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

// --- game identity -------------------------------------------------------------------------------

void Files_SetGameName(const char* name) { State().gameName = name != nullptr ? name : ""; }
const char* Files_GetGameName() { return State().gameName.c_str(); }

// --- paths ----------------------------------------------------------------------------------------

char* Path_GetDirectory(const char* path, bool keepSeparator) {
  if (path == nullptr) return NewText("");
  const char* sep = LastSeparator(path);
  if (sep == nullptr) return NewText("");
  const size_t length = static_cast<size_t>(sep - path) + (keepSeparator ? 1 : 0);
  // The root folder without its separator is empty, which is also what ends the climb in
  // Directory_CreateRecursive.
  if (sep == path && !keepSeparator) return NewText("");
  return NewText(std::string_view(path, length));
}

char* Path_GetFileName(const char* path) {
  if (path == nullptr) return NewText("");
  const char* sep = LastSeparator(path);
  return NewText(sep != nullptr ? sep + 1 : path);
}

char* Path_GetExtension(const char* path) {
  if (path == nullptr) return NewText("");
  const char* dot = std::strrchr(path, '.');
  return NewText(dot != nullptr ? dot : "");
}

char* Path_GetDrive(const char* path) {
  // The second character is read only once the first is a letter, so an empty path is never read
  // past its NUL.
  if (path != nullptr && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':') {
    return NewText(std::string_view(path, 2));
  }
  return NewText("");
}

// --- files and directories --------------------------------------------------------------------------

bool File_Exists(const char* path) { return path != nullptr && os::FileExists(path); }
bool Directory_Exists(const char* path) { return path != nullptr && os::DirectoryExists(path); }
bool Directory_Create(const char* path) { return path != nullptr && os::CreateDirectory(path).ok(); }

bool Directory_CreateRecursive(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  if (os::DirectoryExists(path)) return true;
  char* parent = Path_GetDirectory(path, false);
  // Parents are made from the top down: for "a/b/c" the calls climb to "a", whose own parent is
  // empty, and then create "a", "a/b" and "a/b/c" in turn.
  const bool parentOk = parent[0] == '\0' || Directory_CreateRecursive(parent);
  MemoryManager::Free(parent);
  if (!parentOk) return false;
  // Checked again because the recursion may have made it: the parent of "a/b/" is "a/b", the same
  // folder.
  if (os::DirectoryExists(path)) return true;
  const os::Status status = os::CreateDirectory(path);
  // Another process may have made the folder between the check and the call, which counts as
  // success.
  if (status.ok() || os::DirectoryExists(path)) return true;
  CORE_DEBUG("Error creating directory %s (error code %u)\n", path, static_cast<unsigned>(status.code()));
  return false;
}

bool Directory_Delete(const char* path) { return path != nullptr && os::DeleteTree(path).ok(); }

int File_Rename(const char* oldPath, const char* newPath) {
  if (oldPath == nullptr || newPath == nullptr) return -1;
  return os::RenameFile(oldPath, newPath).ok() ? 0 : -1;
}

char* Directory_GetCurrent() {
  auto cwd = os::CurrentDirectory();
  return cwd ? NewText(*cwd) : nullptr;
}

// --- temporary and cache folders ------------------------------------------------------------------

void Files_SetAllowHook(FilesAllowHook hook) { State().allowHook = hook; }

void Files_SetTempRoot(const char* root) { State().tempRoot = root != nullptr ? root : ""; }

std::string Files_GetTempRoot() {
  if (!State().tempRoot.empty()) return WithSlash(State().tempRoot);
  auto tmp = os::GetEnv("TMPDIR");
  return WithSlash(tmp && !tmp->empty() ? *tmp : "/tmp");
}

namespace {

// Inside a temporary folder whose owner holds it locked: what tells a runner's folder from any other
// of the same form. Made only once the lock is held, so a folder bearing it is never one whose
// owner is still setting it up.
constexpr char kTempOwnerMark[] = ".runner.lock";

void ReleaseTempLock() {
  FilesState& s = State();
  // Closing the descriptor lets go of the lock, and from then on the folder can be swept.
  if (s.tempLock >= 0) os::Close(s.tempLock);
  s.tempLock = -1;
}

// Locks the folder just made and marks it; a file system that takes no lock leaves it unmarked,
// never to be swept.
void MarkTempDir(const std::string& dir) {
  // One lock is kept at a time, so making a second temporary folder gives up the hold on the
  // first.
  ReleaseTempLock();
  const int fd = os::Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return;
  const int mark = os::TryLock(fd) ? os::OpenAt(fd, kTempOwnerMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) : -1;
  if (mark < 0) {
    os::Close(fd);
    return;
  }
  const std::string pid = std::to_string(getpid()) + "\n";  // for a reader; the lock decides
  (void)os::WriteAll(mark, pid.data(), pid.size());
  os::Close(mark);
  State().tempLock = fd;
}

// "<name>.<digits>", the form TempDir_Create gives.
bool TempDirName(const std::string& name) {
  const size_t dot = name.rfind('.');
  // Name and digits must both be there, with at most 20 characters after the last dot.
  // "Loom.1700000000" has its dot at 4 and size 15, and the difference of 11 is within 21. The
  // name part may hold dots itself.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 21) return false;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

const char* TempDir_Create() {
  FilesState& s = State();
  const std::string root = Files_GetTempRoot();
  const std::string name = FolderName(DisplayName());
  // The clock gives just a starting number; a taken one is passed over by counting up, so an
  // existing folder is never adopted. Two folders made in the same second get n and n + 1.
  long long n = static_cast<long long>(std::time(nullptr));
  for (int tries = 0; tries < 100000; ++tries, ++n) {
    const std::string dir = root + name + "." + std::to_string(n) + "/";
    if (os::MakeFolder(dir, 0700) == 0) {
      s.tempDir = dir;
      MarkTempDir(dir);
      if (s.allowHook != nullptr) s.allowHook(s.tempDir.c_str());
      return s.tempDir.c_str();
    }
    if (errno != EEXIST) {
      CORE_DEBUG("Unable to create temporary directory %s (%u)\n", dir.c_str(), static_cast<unsigned>(errno));
      return nullptr;
    }
  }
  CORE_DEBUG("Unable to create temporary directory %s%s (%u)\n", root.c_str(), name.c_str(), static_cast<unsigned>(EEXIST));
  return nullptr;
}

int32_t TempDir_RemoveStale() {
  const std::string root = Files_GetTempRoot();
  const int folder = os::Open(root.c_str(), O_RDONLY | O_DIRECTORY);
  if (folder < 0) return 0;
  // Names are gathered first so that deleting does not change the folder while it is being listed.
  std::vector<std::string> names;
  {
    os::FolderListing listing(folder);
    os::FolderEntry e;
    while (listing.Next(&e)) {
      // Some file systems do not report an entry's type; such entries are let through here and
      // settled by the StatAt check below.
      const bool folderLike = e.type == os::EntryType::kFolder || e.type == os::EntryType::kUnknown;
      if (folderLike && TempDirName(e.name)) names.push_back(e.name);
    }
  }
  int32_t removed = 0;
  for (const std::string& name : names) {
    // The name itself, never through a link: a folder of ours, opened as the one we looked at.
    struct stat st, opened, mark;
    if (!os::StatAt(folder, name.c_str(), &st) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const int dir = os::OpenAt(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dir < 0) continue;
    // Device and inode must match the earlier look, which shows that the name was not swapped
    // before the open. The mark must be a regular file of this user, so a folder that merely has
    // the right form of name is left alone.
    const bool ours = os::Stat(dir, &opened) && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
                      os::StatAt(dir, kTempOwnerMark, &mark) && S_ISREG(mark.st_mode) && mark.st_uid == geteuid();
    // Taken only when its owner is gone: a live runner holds it.
    if (ours && os::TryLock(dir) && os::DeleteTree(root + name).ok()) ++removed;
    // The lock is held until the deletion is over.
    os::Close(dir);
  }
  os::Close(folder);
  return removed;
}

const char* TempDir_Get() { return State().tempDir.empty() ? nullptr : State().tempDir.c_str(); }

const char* CacheDir_Get() {
  FilesState& s = State();
  if (!s.cacheDir.empty()) return s.cacheDir.c_str();
  // The name carries no number, unlike a temporary folder's, so later runs find the same folder
  // again. Without a game name there is no cache folder, whereas TempDir_Create falls back to a
  // default name.
  if (s.gameName.empty()) return nullptr;
  const std::string dir = Files_GetTempRoot() + FolderName(s.gameName) + "/";
  if (os::MakeFolder(dir, 0700) != 0) {
    int err = errno;
    if (err == EEXIST) {
      // Only a real directory of ours: anyone can plant a name under a shared /tmp.
      struct stat st;
      // The trailing slash is cut off because with it a link would be followed to its target:
      // "/tmp/game/" is looked up as "/tmp/game".
      if (!os::StatName(dir.substr(0, dir.size() - 1), &st)) {
        err = errno;
      } else if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        err = EACCES;
      } else {
        err = 0;
      }
    }
    if (err != 0) {
      CORE_DEBUG("Unable to create cache directory %s (%u)\n", dir.c_str(), static_cast<unsigned>(err));
      return nullptr;
    }
  }
  s.cacheDir = dir;
  if (s.allowHook != nullptr) s.allowHook(s.cacheDir.c_str());
  return s.cacheDir.c_str();
}

const char* CacheDir_Made() { return State().cacheDir.empty() ? nullptr : State().cacheDir.c_str(); }

// Forgets the folders without deleting them. With the lock gone, TempDir_RemoveStale can take the
// temporary one, while CacheDir_Get can find the cache folder again by its name.
void Files_ResetFolders() {
  ReleaseTempLock();
  State().tempDir.clear();
  State().cacheDir.clear();
}

// --- file area ------------------------------------------------------------------------------------

void FileArea_SetSaveRoot(const char* root) { State().saveRoot = root != nullptr ? root : ""; }
void FileArea_SetBundleRoot(const char* root) { State().bundleRoot = root != nullptr ? root : ""; }

static std::string SaveRoot() {
  FilesState& s = State();
  if (!s.saveRoot.empty()) return s.saveRoot;
  auto data = os::GetEnv("XDG_DATA_HOME");
  std::string base;
  // A relative XDG_DATA_HOME is passed over. With HOME=/home/me and no game name the result is
  // /home/me/.local/share/Loomcraft.
  if (data && !data->empty() && (*data)[0] == '/') {
    base = *data;
  } else {
    auto home = os::GetEnv("HOME");
    base = os::JoinPath(home && !home->empty() ? *home : "/tmp", ".local/share");
  }
  return os::JoinPath(base, FolderName(DisplayName()));
}

static std::string BundleRoot() {
  FilesState& s = State();
  if (!s.bundleRoot.empty()) return s.bundleRoot;
  auto program = os::ProgramPath();
  if (!program) return std::string();  // no folder, never the current one
  const size_t slash = program->rfind('/');
  // For "/opt/game/runner" the folder is "/opt/game"; a program directly under the root gives "/".
  return slash == std::string::npos || slash == 0 ? std::string("/") : program->substr(0, slash);
}

std::string FileArea_SavePath(std::string_view name) { return os::JoinPath(SaveRoot(), NormaliseName(name)); }
std::string FileArea_BundlePath(std::string_view name) {
  const std::string root = BundleRoot();
  // An unknown root gives an empty path rather than a bare name that would be looked up in the
  // current folder.
  return root.empty() ? std::string() : os::JoinPath(root, NormaliseName(name));
}

bool FileArea_Read(std::string_view name, std::string* out, bool bundleOnly) {
  if (name.empty() || out == nullptr) return false;
  // A save file hides a bundled one of the same name, but one that exists and cannot be read falls
  // through to the bundle. When both fail, out is left as it was.
  if (!bundleOnly) {
    const std::string save = FileArea_SavePath(name);
    if (os::FileExists(save)) {
      auto bytes = os::ReadFile(save);
      if (bytes) {
        *out = std::move(*bytes);
        return true;
      }
    }
  }
  const std::string bundle = FileArea_BundlePath(name);
  if (!os::FileExists(bundle)) return false;
  auto bytes = os::ReadFile(bundle);
  if (!bytes) return false;
  *out = std::move(*bytes);
  return true;
}

bool FileArea_WriteSave(std::string_view name, std::string_view data) {
  if (name.empty()) return false;
  const std::string path = FileArea_SavePath(name);
  const size_t slash = path.rfind('/');
  // Folders inside the name are made on demand: a save named "a/b.txt" needs "a" first. A slash at
  // position 0 is skipped, since the root is already there.
  if (slash != std::string::npos && slash > 0 && !os::CreateDirectories(path.substr(0, slash)).ok()) return false;
  return os::WriteFile(path, data).ok();
}

// --- environment, message box, shell ---------------------------------------------------------------

char* Environment_GetVariable(const char* name) {
  if (name == nullptr) return nullptr;
  auto value = os::GetEnv(name);
  return value ? NewText(*value) : nullptr;
}

void MessageBox_SetCaption(const char* caption) {
  State().caption = caption != nullptr ? caption : "Made with Loomcraft";
}

const char* MessageBox_GetCaption() { return State().caption.c_str(); }

int MessageBox_Show(const char* text) {
  Dialog_ShowMessage(State().caption.c_str(), text != nullptr ? text : "");
  return 1;
}

bool Shell_Open(const char* file, const char* parameters, const char* directory) {
  (void)parameters;
  if (file == nullptr || file[0] == '\0') return false;
  os::SpawnOptions options;
  options.search_path = true;
  if (directory != nullptr) options.working_directory = directory;
  auto child = os::Process::Spawn("xdg-open", {file}, options);
  if (!child) return false;
  // xdg-open hands the file to the handler and ends; a quick failure means no handler took it.
  const os::ChildWait wait = child->WaitForExit(std::chrono::seconds(2));
  // Once the child has started, only an exit within the two seconds can report failure: it must be
  // a normal one with code 0 to count as success. A child still running is taken to have opened
  // the file.
  if (wait.kind == os::ChildWait::kExited) return wait.exit.Exited() && wait.exit.code == 0;
  return true;
}
