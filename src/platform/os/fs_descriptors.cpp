// Files and folders by descriptor over Linux's calls.
#include "platform/os/fs_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/fs_internal.h"

namespace os {

int Open(const char* path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenOnce(const char* path, int flags, int mode) { return ::open(path, flags | O_CLOEXEC, mode); }

int OpenAt(int folder, const char* name, int flags, int mode) { return ::openat(folder, name, flags | O_CLOEXEC, mode); }

int OpenPath(const char* path, int flags) { return ::open(path, O_PATH | O_CLOEXEC | flags); }

namespace {

// Whether openat2 can be used here: asked once per process, by a call that touches no file (a
// relative name from no folder answers EBADF where the call exists). Tests force the walk.
enum : int { kUnasked, kHaveOpenat2, kNoOpenat2 };
std::atomic<int> g_openat2{kUnasked};  // holds no game state: what the kernel offers this process

bool HaveOpenat2() {
  int state = g_openat2.load(std::memory_order_relaxed);
  if (state == kUnasked) {
    open_how how{};
    how.flags = uint64_t(O_PATH | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, -1, ".", &how, sizeof how));
    if (fd >= 0) ::close(fd);
    state = fd >= 0 || errno == EBADF ? kHaveOpenat2 : kNoOpenat2;
    g_openat2.store(state, std::memory_order_relaxed);
  }
  return state == kHaveOpenat2;
}

int OpenAtRetried(int folder, const char* name, int flags, int mode) {
  int fd;
  do {
    fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// After an open with O_NOFOLLOW failed: ELOOP when the name is a link (O_DIRECTORY answers
// ENOTDIR for one), else the open's own errno.
int LinkOr(int folder, const char* name, int code) {
  struct stat st {};
  if (code == ENOTDIR && ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return code;
}

// The walk where openat2 is missing: ".." folded against the components before it (each step is
// a real folder, never a link, so that is where it leads), every folder on the way opened from
// the one before with O_NOFOLLOW, and the last component opened with O_NOFOLLOW too. A link at
// any step answers ELOOP, a name that climbs above `folder` or is absolute EXDEV.
int WalkBeneath(int folder, const char* rest, int flags, int mode) {
  if (rest[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  if (rest[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  std::vector<std::string_view> parts;
  const std::string_view text(rest);
  for (size_t start = 0; start <= text.size();) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view part = text.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      parts.push_back(part);
    } else if (parts.empty()) {
      errno = EXDEV;
      return -1;
    } else {
      parts.pop_back();
    }
  }
  // A trailing "/" asks for a folder; it is dropped from the name, where it would follow a link.
  if (text.back() == '/') {
    if ((flags & O_CREAT) != 0) {
      errno = EISDIR;
      return -1;
    }
    flags |= O_DIRECTORY;
  }
  if (parts.empty()) return OpenAtRetried(folder, ".", flags & ~(O_CREAT | O_EXCL), mode);
  int at = folder;
  std::string name;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    name.assign(parts[i]);
    const int next = OpenAtRetried(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    const int code = next < 0 ? LinkOr(at, name.c_str(), errno) : 0;
    if (at != folder) ::close(at);
    if (next < 0) {
      errno = code;
      return -1;
    }
    at = next;
  }
  name.assign(parts.back());
  int fd = OpenAtRetried(at, name.c_str(), flags | O_NOFOLLOW, mode);
  int code = fd < 0 ? LinkOr(at, name.c_str(), errno) : 0;
  // O_PATH with O_NOFOLLOW opens a link itself instead of refusing it.
  struct stat st {};
  if (fd >= 0 && (flags & O_PATH) != 0 && ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
    ::close(fd);
    fd = -1;
    code = ELOOP;
  }
  if (at != folder) ::close(at);
  errno = code;
  return fd;
}

}  // namespace

namespace internal {
void ForceDescriptorWalk(bool on) { g_openat2.store(on ? kNoOpenat2 : kUnasked, std::memory_order_relaxed); }
}  // namespace internal

int OpenBeneath(int folder, const char* rest, int flags, int mode) {
  if (!HaveOpenat2()) return WalkBeneath(folder, rest, flags, mode);
  open_how how{};
  how.flags = uint64_t(unsigned(flags | O_CLOEXEC));
  how.mode = (flags & O_CREAT) != 0 ? uint64_t(mode) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename or mount anywhere raced a ".." of the name, which the kernel may answer so
  // rather than risk leaving the folder; it asks to be tried again.
  int fd;
  int raced = 0;
  do {
    fd = int(::syscall(SYS_openat2, folder, rest, &how, sizeof how));
  } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++raced < 16)));
  if (fd < 0 && errno == ENOSYS) {
    // A filter installed since the question was asked: walk from now on.
    g_openat2.store(kNoOpenat2, std::memory_order_relaxed);
    return WalkBeneath(folder, rest, flags, mode);
  }
  return fd;
}

int OpenPathBeneath(int folder, const char* rest) { return OpenBeneath(folder, rest, O_PATH); }

bool LeadsOut(int code) { return code == EXDEV || code == ELOOP; }

bool Removed(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

bool TryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

int MakeFolderAt(int parent, const char* name, int mode) { return ::mkdirat(parent, name, mode_t(mode)); }

bool Close(int fd) { return ::close(fd) == 0; }

bool Stat(int fd, struct stat* st) { return ::fstat(fd, st) == 0; }

bool StatAt(int folder, const char* name, struct stat* st) { return ::fstatat(folder, name, st, AT_SYMLINK_NOFOLLOW) == 0; }

int64_t Read(int fd, void* data, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

bool Sync(int fd) { return ::fsync(fd) == 0; }

bool SetMode(int fd, int mode) { return ::fchmod(fd, mode_t(mode)) == 0; }

bool SetModeAt(int folder, const char* name, int mode) {
  return ::fchmodat(folder, name, mode_t(mode), AT_SYMLINK_NOFOLLOW) == 0;
}

bool RenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
  return ::renameat(fromFolder, from, toFolder, to) == 0;
}

bool RemoveAt(int folder, const char* name) { return ::unlinkat(folder, name, 0) == 0; }

bool RemoveFolderAt(int folder, const char* name) { return ::unlinkat(folder, name, AT_REMOVEDIR) == 0; }

long NameMax(int folder) { return ::fpathconf(folder, _PC_NAME_MAX); }

FolderListing::FolderListing(int folder) {
  // The stream owns the descriptor it reads and closes it: a duplicate of the caller's.
  const int own = ::dup(folder);
  if (own < 0) return;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int code = errno;
    ::close(own);
    errno = code;
    return;
  }
  listing_ = dir;
}

FolderListing::~FolderListing() {
  if (listing_ != nullptr) ::closedir(static_cast<DIR*>(listing_));
}

bool FolderListing::Next(FolderEntry* entry) {
  if (listing_ == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(static_cast<DIR*>(listing_));
    if (e == nullptr) {
      error_ = errno;
      return false;
    }
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry->name.assign(name);
    switch (e->d_type) {
      case DT_REG: entry->type = EntryType::kFile; break;
      case DT_DIR: entry->type = EntryType::kFolder; break;
      case DT_LNK: entry->type = EntryType::kLink; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(::dirfd(static_cast<DIR*>(listing_)), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          entry->type = EntryType::kUnknown;
        } else {
          entry->type = S_ISREG(st.st_mode) ? EntryType::kFile
                        : S_ISDIR(st.st_mode) ? EntryType::kFolder
                        : S_ISLNK(st.st_mode) ? EntryType::kLink
                                              : EntryType::kOther;
        }
        break;
      }
      default: entry->type = EntryType::kOther; break;
    }
    return true;
  }
}

bool SameFile(int fd, const std::string& path) {
  struct stat a {}, b {};
  if (::fstat(fd, &a) != 0) return false;
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool StatPath(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

bool StatName(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

int MakeFolder(const std::string& path, int mode) { return ::mkdir(path.c_str(), mode_t(mode)); }

bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

}  // namespace os
