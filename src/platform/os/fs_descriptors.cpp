// Files and folders by descriptor over Linux's calls.
#include "platform/os/fs_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

int OpenBeneath(int folder, const char* rest, int flags, int mode) {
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
  return fd;
}

int OpenPathBeneath(int folder, const char* rest) { return OpenBeneath(folder, rest, O_PATH); }

bool LeadsOut(int code) { return code == EXDEV || code == ELOOP; }
bool NoOpenBeneath(int code) { return code == ENOSYS || code == EPERM || code == EINVAL || code == E2BIG; }

int Reopen(int fd, int flags) {
  char again[64];
  std::snprintf(again, sizeof again, "/proc/self/fd/%d", fd);
  int out;
  do {
    out = ::open(again, flags | O_CLOEXEC);
  } while (out < 0 && errno == EINTR);
  return out;
}

std::string DescriptorPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  const ssize_t n = ::readlink(link, target, PATH_MAX);
  if (n <= 0) return "";
  return std::string(target, size_t(n));
}

bool Removed(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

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

std::string RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string out = real;
  std::free(real);
  return out;
}

bool StatPath(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

bool StatName(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

int MakeFolder(const std::string& path, int mode) { return ::mkdir(path.c_str(), mode_t(mode)); }

bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool NameTaken(const std::string& path) {
  struct stat st {};
  return StatName(path, &st);
}

}  // namespace os
