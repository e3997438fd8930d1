// Whole-file wrappers of the file sandbox.
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/job_manager.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "file/loadsave.h"
#include "file/loadsave_internal.h"
#include "platform/os/fs.h"
#include "platform/os/fs_descriptors.h"
#include "platform/os/status.h"

namespace {

// Largest file a block (size + 1 bytes, 32-bit sizes) can hold.
constexpr int64_t kMaxFileSize = INT32_MAX - 1;

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO or device name from hanging the open;
// anything that is not a regular file is refused.
int OpenRegular(const char* path, int64_t* size) {
  if (path == nullptr || path[0] == '\0') return -1;
  const int fd = loadsave::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (!os::Stat(fd, &st) || !S_ISREG(st.st_mode)) {
    os::Close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
}

// The never-destroying write's temporary name beside `leaf`: ".NAME.PID.HEX.tmp" with 12
// hexadecimal digits, NAME cut (at a character's start) so that the whole fits the folder's name
// limit whatever the length of the final name.
std::string TemporaryName(const std::string& leaf, long nameMax) {
  static std::atomic<uint32_t> counter{0};  // only needs to be unique; it goes on across games
  uint32_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%d.%08x%04x.tmp", int(getpid()), random, unsigned(counter.fetch_add(1) & 0xFFFF));
  const size_t room = nameMax > 0 ? size_t(nameMax) : 255;
  size_t keep = leaf.size();
  if (1 + keep + std::strlen(suffix) > room) {
    keep = room > 2 + std::strlen(suffix) ? room - 1 - std::strlen(suffix) : 1;
    while (keep > 1 && (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + leaf.substr(0, keep) + suffix;
}

// Creates the temporary beside `leaf`; -1 with errno.
int CreateTemporary(int folder, const std::string& leaf, std::string* temp) {
  const long nameMax = os::NameMax(folder);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = TemporaryName(leaf, nameMax);
    const int fd = os::OpenAt(folder, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// The end of every write through a temporary: the open temporary `fd` (written, unless `status`
// failed already) synced and closed, each checked, then renamed over `leaf`; on any failure the
// temporary goes instead. All relative to the folder's descriptor, so no step looks a name up
// again by path. `shown` names the file in the message of a failed rename.
os::Status ReplaceWithTemporary(int folder, int fd, const std::string& temp, const std::string& leaf,
                                const std::string& shown, os::Status status) {
  if (status && !os::Sync(fd)) status = os::Status::FromErrno(errno, "sync", temp);
  if (!os::Close(fd) && status) status = os::Status::FromErrno(errno, "close", temp);
  if (status && !os::RenameAt(folder, temp.c_str(), folder, leaf.c_str())) status = os::Status::FromErrno(errno, "replace", shown);
  if (!status) {
    os::RemoveAt(folder, temp.c_str());
    return status;
  }
  os::Sync(folder);  // the rename itself made durable; a file system that cannot is no error
  return status;
}

// Writes `data` to `leaf` in the open folder: a temporary file made beside it, every write
// checked, then ReplaceWithTemporary. A link under the name is replaced, not written through.
os::Status WriteInFolder(int folder, const std::string& leaf, const void* data, size_t size, const std::string& shown) {
  std::string temp;
  const int fd = CreateTemporary(folder, leaf, &temp);
  if (fd < 0) return os::Status::FromErrno(errno, "create temporary file", temp);
  os::Status status;
  if (!os::WriteAll(fd, data, size)) status = os::Status::FromErrno(errno, "write", temp);
  return ReplaceWithTemporary(folder, fd, temp, leaf, shown, std::move(status));
}

// The whole write of `path`: its folder opened (beneath the save area for a mapped path, its
// missing folders made when asked), then WriteInFolder.
os::Status WritePath(const std::string& path, const void* data, size_t size, bool makeFolders) {
  if (path.find('\0') != std::string::npos) return os::Status::Error(EINVAL, "write file: text holds a NUL byte");
  std::string leaf;
  const int folder = loadsave::OpenFolder(path, makeFolders, &leaf);
  if (folder < 0) return os::Status::FromErrno(errno, "open folder of", path);
  const os::Status status = WriteInFolder(folder, leaf, data, size, path);
  os::Close(folder);
  return status;
}

std::string Mapped(int (*map)(char*, size_t, const char*), const char* name) {
  char path[kLoadSavePathMax];
  map(path, sizeof path, name);
  return path;
}

struct ReadJob {
  std::string path;
  LoadSaveReadCallback callback;
  void* user;
};

void ReadJobBody(void* data) {
  auto* job = static_cast<ReadJob*>(data);
  uint32_t size = 0;
  uint8_t* bytes = LoadSave_ReadFile(job->path.c_str(), &size);
  job->callback(bytes, bytes != nullptr ? size : 0, job->user);
  delete job;
}

// The PID of a name of the never-destroying write's temporary pattern, ".NAME.PID.HEX.tmp" with
// 12 hexadecimal digits; 0 for any other name.
pid_t TemporaryPid(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (name.size() < 2 || name[0] != '.' || name.size() <= kEnd.size() || name.substr(name.size() - kEnd.size()) != kEnd) return 0;
  std::string_view rest = name.substr(0, name.size() - kEnd.size());
  const size_t hexDot = rest.rfind('.');
  if (hexDot == std::string_view::npos || rest.size() - hexDot - 1 != 12) return 0;
  for (char c : rest.substr(hexDot + 1)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
  }
  rest = rest.substr(0, hexDot);
  const size_t pidDot = rest.rfind('.');
  if (pidDot == std::string_view::npos || pidDot < 2) return 0;  // ".NAME" before it, NAME not empty
  const std::string_view digits = rest.substr(pidDot + 1);
  if (digits.empty() || digits.size() > 9) return 0;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? pid_t(pid) : 0;
}

// When the live process `pid` started (seconds since the epoch), -1 when unknown.
long long ProcessStart(pid_t pid) {
  static const long long bootTime = [] {
    std::ifstream in("/proc/stat");
    std::string key;
    long long value = -1;
    while (in >> key) {
      if (key == "btime") {
        in >> value;
        return value;
      }
      in.ignore(1 << 20, '\n');
    }
    return -1LL;
  }();
  if (bootTime < 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string line = text.str();
  const size_t close = line.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return bootTime + std::atoll(field.c_str()) / sysconf(_SC_CLK_TCK);
  }
  return -1;
}

// A temporary file whose writer cannot still be writing it: its process is gone, or the process
// of that PID started after the file was last written (the PID was given again). A second's
// margin for the boot time's rounding; anything uncertain is kept.
bool Stale(pid_t pid, const struct stat& st) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const long long start = ProcessStart(pid);
  return start >= 0 && (long long)st.st_mtim.tv_sec < start - 1;
}

// Takes `dirFd` and closes it.
int32_t RemoveStaleIn(int dirFd, int depth) {
  int32_t removed = 0;
  std::vector<std::string> folders;
  {
    // The entry's type from the listing where the file system gives it: a save area of many
    // files costs no stat but for the names of our pattern. A read that fails ends the sweep of
    // this folder; what it found so far still counts.
    os::FolderListing listing(dirFd);
    os::FolderEntry e;
    while (listing.Next(&e)) {
      if (e.type == os::EntryType::kUnknown) continue;
      if (e.type == os::EntryType::kFolder) {
        folders.push_back(e.name);
        continue;
      }
      struct stat st {};
      const pid_t pid = TemporaryPid(e.name);
      if (pid <= 0 || !os::StatAt(dirFd, e.name.c_str(), &st)) continue;
      if (!S_ISREG(st.st_mode)) continue;  // links and devices are never ours
      if (Stale(pid, st) && os::RemoveAt(dirFd, e.name.c_str())) ++removed;
    }
  }
  if (depth < 32) {
    for (const std::string& f : folders) {
      const int sub = os::OpenAt(dirFd, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub >= 0) removed += RemoveStaleIn(sub, depth + 1);
    }
  }
  os::Close(dirFd);
  return removed;
}

}  // namespace

int32_t LoadSave_RemoveStaleTemporaries(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return 0;
  const int fd = os::OpenOnce(folder, O_RDONLY | O_DIRECTORY);
  return fd >= 0 ? RemoveStaleIn(fd, 0) : 0;
}

uint8_t* LoadSave_ReadFile(const char* path, uint32_t* outSize) {
  int64_t size = 0;
  const int fd = OpenRegular(path, &size);
  if (fd < 0) return nullptr;
  if (size < 0 || size > kMaxFileSize) {
    os::Close(fd);
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size) + 1, __FILE__, __LINE__));
  if (block == nullptr) {
    os::Close(fd);
    return nullptr;
  }
  int64_t got = 0;
  while (got < size) {
    const int64_t n = os::Read(fd, block + got, size_t(size - got));
    if (n < 0) {
      os::Close(fd);
      MemoryManager::Free(block);
      return nullptr;
    }
    if (n == 0) break;  // the file shrank meanwhile: keep what is there
    got += n;
  }
  os::Close(fd);
  block[got] = 0;
  if (outSize != nullptr) *outSize = uint32_t(got);
  return block;
}

uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* outSize) {
  return LoadSave_ReadFile(Mapped(LoadSave_GetSaveFileName, name).c_str(), outSize);
}

uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* outSize) {
  return LoadSave_ReadFile(Mapped(LoadSave_GetBundleFileName, name).c_str(), outSize);
}

bool LoadSave_ReadFileAsync(const char* name, LoadSaveReadCallback callback, void* user) {
  if (name == nullptr || callback == nullptr) return false;
  auto* job = new ReadJob{Mapped(LoadSave_GetBundleFileName, name), callback, user};
  JobManager* jobs = JobManager_Get();
  if (jobs != nullptr && jobs->IsInitialised()) {
    if (jobs->AddJob(ReadJobBody, job) < 0) {
      delete job;
      return false;
    }
    return true;
  }
  // No job system yet (tools, early start-up): a thread of its own.
  try {
    std::thread(ReadJobBody, job).detach();
  } catch (...) {
    delete job;
    return false;
  }
  return true;
}

namespace {
thread_local int t_LastWriteError = 0;

bool Failed(int code) {
  t_LastWriteError = code;
  return false;
}
}  // namespace

bool LoadSave_WriteFile(const char* name, const void* data, size_t size) {
  const std::string path = Mapped(LoadSave_GetSaveFileName, name);
  if (path.empty()) return Failed(EPERM);
  if (data == nullptr && size != 0) return Failed(EINVAL);
  const os::Status status = WritePath(path, data, data != nullptr ? size : 0, true);
  t_LastWriteError = status.code();
  return status.ok();
}

bool LoadSave_WriteFileRaw(const char* path, const void* data, size_t size) {
  if (path == nullptr || path[0] == '\0') return Failed(EPERM);
  if (data == nullptr && size != 0) return Failed(EINVAL);
  const os::Status status = WritePath(path, data, data != nullptr ? size : 0, false);
  if (!status) DebugOutputConsole()->Output("_WriteFile: %s\n", status.message().c_str());
  t_LastWriteError = status.code();
  return status.ok();
}

int LoadSave_LastWriteError() { return t_LastWriteError; }

void LoadSave_WarnWriteFailed(const char* what, const char* name) {
  char reason[256] = {0};
  const int code = t_LastWriteError != 0 ? t_LastWriteError : EIO;
  const char* text = strerror_r(code, reason, sizeof reason);  // the GNU form: may answer its own text
  DebugOutputConsole()->Output("WARNING: %s failed, %s could not be written: %s\n", what != nullptr ? what : "Save",
                               name != nullptr ? name : "(null)", text);
}

bool LoadSave_FileExists(const char* path) {
  int64_t size = 0;
  const int fd = OpenRegular(path, &size);
  if (fd < 0) return false;
  os::Close(fd);
  return true;
}

bool LoadSave_BundleFileExists(const char* name) {
  return LoadSave_FileExists(Mapped(LoadSave_GetBundleFileName, name).c_str());
}

bool LoadSave_SaveFileExists(const char* name) {
  return LoadSave_FileExists(Mapped(LoadSave_GetSaveFileName, name).c_str());
}

int32_t LoadSave_GetFileSize(const char* path) {
  int64_t size = 0;
  const int fd = OpenRegular(path, &size);
  if (fd < 0) return -1;
  os::Close(fd);
  return size > INT32_MAX ? -1 : int32_t(size);
}

int32_t LoadSave_GetBundleFileSize(const char* name) {
  return LoadSave_GetFileSize(Mapped(LoadSave_GetBundleFileName, name).c_str());
}

int32_t LoadSave_GetSaveFileSize(const char* name) {
  return LoadSave_GetFileSize(Mapped(LoadSave_GetSaveFileName, name).c_str());
}

bool LoadSave_DeleteFile(const char* name) {
  const std::string path = Mapped(LoadSave_GetSaveFileName, name);
  if (path.empty()) return false;
  // The entry itself goes, in its folder opened beneath the save area: never a file elsewhere.
  std::string leaf;
  const int folder = loadsave::OpenFolder(path, false, &leaf);
  if (folder < 0) return false;
  const bool removed = os::RemoveAt(folder, leaf.c_str());
  os::Close(folder);
  return removed;
}

FILE* LoadSave_OpenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || path[0] == '\0') return nullptr;
  // The stdio modes as open flags, so the file is opened beneath its root like every other.
  int flags;
  switch (mode[0]) {
    case 'r': flags = 0; break;
    case 'w': flags = O_CREAT | O_TRUNC; break;
    case 'a': flags = O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  const bool update = std::strchr(mode, '+') != nullptr;
  flags |= update ? O_RDWR : mode[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  const int fd = loadsave::OpenFile(path, flags, 0666);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (f == nullptr) os::Close(fd);
  return f;
}

void File_CreateDirectoriesFor(const char* path) {
  if (path == nullptr) return;
  std::string folder(path, strnlen(path, kLoadSavePathMax));
  const size_t cut = folder.find_last_of("/\\");
  if (cut == std::string::npos) return;
  folder.resize(cut);
  if (folder.empty()) return;
  loadsave::MakeFolders(folder);  // prints its own error
}

// --- renames, removals and listings beneath the root ---------------------------------------------

namespace {

// The move of a rename between file systems: the bytes copied into a temporary beside the new
// name, renamed over it, and only then the old name removed; all through the two folders'
// descriptors. A link under the old name is not followed.
int MoveByCopyIn(int fromFolder, const std::string& fromLeaf, int toFolder, const std::string& toLeaf) {
  const int in = os::OpenAt(fromFolder, fromLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return -1;
  struct stat st {};
  std::string temp;
  const int out = os::Stat(in, &st) && S_ISREG(st.st_mode) ? CreateTemporary(toFolder, toLeaf, &temp) : -1;
  bool ok = out >= 0;
  char buffer[65536];
  while (ok) {
    const int64_t n = os::Read(in, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = os::WriteAll(out, buffer, size_t(n));
  }
  os::Close(in);
  if (out < 0) return -1;
  if (ok) os::SetMode(out, int(st.st_mode & 07777));  // the umask may have narrowed it
  os::Status status;
  if (!ok) status = os::Status::FromErrno(errno, "copy into", temp);
  if (!ReplaceWithTemporary(toFolder, out, temp, toLeaf, toLeaf, std::move(status))) return -1;
  return os::RemoveAt(fromFolder, fromLeaf.c_str()) ? 0 : -1;
}

// Empties the open folder `dir`, as os::DeleteTree does, but only ever through descriptors: each
// sub-folder opened from its parent with O_NOFOLLOW, links and files unlinked where they are.
bool RemoveContents(int dir, int depth) {
  // A folder without write or search permission for us cannot be emptied; grant it first.
  struct stat st {};
  if (os::Stat(dir, &st) && (st.st_mode & 0300) != 0300) os::SetMode(dir, int((st.st_mode & 07777) | 0700));
  // Names first, removal after: the listing is not disturbed by our own deletions.
  std::vector<std::pair<std::string, bool>> entries;
  {
    os::FolderListing listing(dir);
    if (!listing.ok()) return false;
    os::FolderEntry e;
    while (listing.Next(&e)) entries.emplace_back(e.name, e.type == os::EntryType::kFolder);
    if (listing.error() != 0) return false;
  }
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
  for (const auto& [name, folder] : entries) {
    if (!folder) {
      if (!os::RemoveAt(dir, name.c_str())) return false;
      continue;
    }
    int child = depth < 256 ? os::OpenAt(dir, name.c_str(), kFlags) : -1;
    if (child < 0 && errno == EACCES && os::SetModeAt(dir, name.c_str(), 0700))
      child = os::OpenAt(dir, name.c_str(), kFlags);
    if (child < 0) return false;
    const bool emptied = RemoveContents(child, depth + 1);
    os::Close(child);
    if (!emptied || !os::RemoveFolderAt(dir, name.c_str())) return false;
  }
  return true;
}

}  // namespace

int loadsave::RenamePath(const std::string& from, const std::string& to) {
  std::string fromLeaf;
  std::string toLeaf;
  const int fromFolder = OpenFolder(from, false, &fromLeaf);
  if (fromFolder < 0) return -1;
  const int toFolder = OpenFolder(to, false, &toLeaf);
  int result = -1;
  if (toFolder >= 0) {
    result = os::RenameAt(fromFolder, fromLeaf.c_str(), toFolder, toLeaf.c_str()) ? 0 : -1;
    if (result != 0 && errno == EXDEV) result = MoveByCopyIn(fromFolder, fromLeaf, toFolder, toLeaf);
    os::Close(toFolder);
  }
  os::Close(fromFolder);
  return result;
}

bool loadsave::RemoveFolder(const std::string& path) {
  std::string leaf;
  const int parent = OpenFolder(path, false, &leaf);
  if (parent < 0) return false;
  const int dir = os::OpenAt(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  bool removed = false;
  if (dir >= 0) {
    removed = !IsSaveArea(dir) && RemoveContents(dir, 0);
    os::Close(dir);
    removed = removed && os::RemoveFolderAt(parent, leaf.c_str());
  }
  os::Close(parent);
  return removed;
}

bool loadsave::ListFolder(const std::string& path, std::string* leaf, std::vector<FolderEntry>* entries) {
  const int dir = OpenFolder(path, false, leaf);
  if (dir < 0) return false;
  os::FolderListing listing(dir);
  if (!listing.ok()) {
    os::Close(dir);
    return false;
  }
  // A read that fails part-way ends the list: what came before it is the answer.
  const std::string folder = path.substr(0, path.size() - leaf->size());
  os::FolderEntry e;
  while (listing.Next(&e)) {
    FolderEntry entry{e.name, 0};
    struct stat st {};
    if (os::StatAt(dir, entry.name.c_str(), &st)) {
      // A link is followed only as far as the roots allow, on a descriptor of its own.
      if (!S_ISLNK(st.st_mode)) {
        entry.mode = st.st_mode;
      } else if (StatPath(folder + entry.name, &st)) {
        entry.mode = st.st_mode;
      }
    }
    entries->push_back(std::move(entry));
  }
  os::Close(dir);
  std::sort(entries->begin(), entries->end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

// --- written in pieces ----------------------------------------------------------------------------

loadsave::PieceWriter::PieceWriter(const std::string& path) {
  folder_ = loadsave::OpenFolder(path, true, &leaf_);
  if (folder_ >= 0) fd_ = CreateTemporary(folder_, leaf_, &temp_);
}

loadsave::PieceWriter::~PieceWriter() {
  if (fd_ >= 0) {
    os::Close(fd_);
    os::RemoveAt(folder_, temp_.c_str());
  }
  if (folder_ >= 0) os::Close(folder_);
}

bool loadsave::PieceWriter::Write(const void* data, size_t size) {
  return fd_ >= 0 && os::WriteAll(fd_, data, size);
}

bool loadsave::PieceWriter::Commit() {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  return ReplaceWithTemporary(folder_, fd, temp_, leaf_, leaf_, os::Status()).ok();
}
