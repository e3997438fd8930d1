/*
 * Wraps the Linux file calls so that failures come back as a Status or Result carrying errno and
 * the path concerned. Functions that hand a caller's path to the kernel first pass it through
 * CString, and Fd closes descriptors on the early returns. WriteFile and MoveByCopy share one
 * sequence: fill a temporary file beside the target, sync, close, rename, then sync the directory;
 * changing that order would weaken what a crash leaves behind. RenameFile falls back to MoveByCopy
 * only when the kernel reports two file systems. The program's path is the one piece of kept
 * state, read during static initialisation.
 */
#include "platform/os/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/os/fs_descriptors.h"
#include "platform/os/fs_internal.h"

namespace os {

namespace internal {

// The copy also supplies the terminating NUL that the kernel calls need and a string_view does not
// promise. `what` names the operation at the start of the message.
Result<std::string> CString(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos) {
    return Status::Error(EINVAL, std::string(what) + ": text holds a NUL byte");
  }
  return std::string(text);
}

}  // namespace internal

namespace {

using internal::CString;

// Closes a descriptor at scope exit.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership without closing. It is used where close() must be checked for an error, or
  // where a directory stream takes the descriptor over.
  int Release() { int fd = fd_; fd_ = -1; return fd; }
  // Closes the descriptor held so far before taking the new one. With no argument it leaves -1, so
  // a second Reset or the destructor does nothing.
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// "a/b.txt" gives "a", "/b.txt" gives "/", and a bare "b.txt" gives "." because an empty name
// could not be opened.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  // The os:: prefix is needed, since the plain name would find this function first. The callee
  // returns only a bool and leaves the cause in errno, with EIO for a write that accepted zero
  // bytes.
  if (!os::WriteAll(fd, data.data(), data.size())) return Status::FromErrno(errno, "write", path);
  return Status();
}

// Creates "<dir>/.<name>.<random>.tmp" exclusively beside `path`, so that the final rename stays
// inside one file system. The mode is 0666 less the umask, as for a plain new file.
Result<int> CreateTempBeside(const std::string& path, std::string* temp_path, mode_t mode) {
  // `dir` keeps its trailing slash, or stays empty for a bare name, so that adding "." and the
  // base gives a valid path in both cases.
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only needs to be unique; it goes on across games.
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    // Without random bytes the name still varies by process id and counter, and O_EXCL catches any
    // clash that remains.
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = 0;
    char suffix[32];
    // For "save.dat", process 42, random 0 and counter 3 the temporary name is
    // ".save.dat.42.000000000003.tmp". The mask keeps the counter to four hex digits.
    snprintf(suffix, sizeof suffix, ".%d.%08x%04x.tmp", int(getpid()), random,
             unsigned(counter.fetch_add(1) & 0xFFFF));
    *temp_path = dir + "." + base + suffix;
    const int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // Only a taken name is worth another attempt; a missing directory or a denied permission would
    // fail the same way each time.
    if (errno != EEXIST) return Status::FromErrno(errno, "create temporary file", *temp_path);
  }
  return Status::Error(EEXIST, "create temporary file beside \"" + path + "\": no free name");
}

void SyncDirectoryOf(const std::string& path) {
  // Makes the rename itself durable; a file system that cannot sync directories is not an error.
  Fd dir(open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) fsync(dir.get());
}

}  // namespace

Result<std::string> ReadFile(std::string_view path_text) {
  auto path = CString(path_text, "read file");
  if (!path) return path.status();
  Fd fd(open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Status::FromErrno(errno, "open", *path);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Status::FromErrno(errno, "stat", *path);
  // Opening a directory read-only succeeds, so it is refused here with a clear error before the
  // first read.
  if (S_ISDIR(st.st_mode)) return Status::FromErrno(EISDIR, "read", *path);
  std::string data;
  // The size is a hint only: files under /proc report 0, and a file may change while read.
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(size_t(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any byte was transferred, so nothing is lost by reading again.
      if (errno == EINTR) continue;
      return Status::FromErrno(errno, "read", *path);
    }
    if (n == 0) break;
    data.append(buffer, size_t(n));
  }
  return data;
}

Status WriteFile(std::string_view path_text, std::string_view data) {
  auto path = CString(path_text, "write file");
  if (!path) return path.status();
  std::string temp;
  auto fd_result = CreateTempBeside(*path, &temp, 0666);
  if (!fd_result) return fd_result.status();
  Fd fd(*fd_result);
  // From here each step runs only while `status` is still good, so the first failure is the one
  // reported and the rename is never reached with incomplete data.
  Status status = WriteAll(fd.get(), data, temp);
  if (status && fsync(fd.get()) != 0) status = Status::FromErrno(errno, "sync", temp);
  // Closing can report a late write error, so its result is checked. Release comes first so that
  // the destructor does not close the same number again.
  if (status && close(fd.Release()) != 0) status = Status::FromErrno(errno, "close", temp);
  if (status && rename(temp.c_str(), path->c_str()) != 0) {
    status = Status::FromErrno(errno, "replace", *path);
  }
  // An earlier file at the target is still intact here, because the rename is the last step that
  // can fail. Reset does nothing if the descriptor was already released.
  if (!status) {
    fd.Reset();
    unlink(temp.c_str());
    return status;
  }
  SyncDirectoryOf(*path);
  return Status();
}

namespace internal {

Status MoveByCopy(const std::string& from, const std::string& to) {
  Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Status::FromErrno(errno, "open", from);
  struct stat st;
  if (fstat(in.get(), &st) != 0) return Status::FromErrno(errno, "stat", from);
  // Only regular files can be moved by copying bytes; a directory, for example, gets the EXDEV
  // that rename itself reported.
  if (!S_ISREG(st.st_mode)) return Status::FromErrno(EXDEV, "move across file systems", from);
  std::string temp;
  // Carries over the permission bits, including set-id and sticky, without the file type bits.
  auto fd_result = CreateTempBeside(to, &temp, st.st_mode & 07777);
  if (!fd_result) return fd_result.status();
  Fd out(*fd_result);
  Status status;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = Status::FromErrno(errno, "read", from);
      break;
    }
    if (n == 0) break;
    status = WriteAll(out.get(), std::string_view(buffer, size_t(n)), temp);
    if (!status) break;
  }
  // The new name appears only once its bytes are on disk, and the old one goes only after that.
  if (status) fchmod(out.get(), st.st_mode & 07777);  // the umask may have narrowed it
  if (status && fsync(out.get()) != 0) status = Status::FromErrno(errno, "sync", temp);
  if (status && close(out.Release()) != 0) status = Status::FromErrno(errno, "close", temp);
  if (status && rename(temp.c_str(), to.c_str()) != 0) status = Status::FromErrno(errno, "replace", to);
  if (!status) {
    out.Reset();
    unlink(temp.c_str());
    return status;
  }
  SyncDirectoryOf(to);
  // If this fails, the complete copy already stands at `to` while `from` still exists, so an error
  // here does not mean that nothing was moved.
  if (unlink(from.c_str()) != 0) return Status::FromErrno(errno, "remove moved file", from);
  return Status();
}

}  // namespace internal

Status RenameFile(std::string_view from_text, std::string_view to_text) {
  auto from = CString(from_text, "rename file");
  if (!from) return from.status();
  auto to = CString(to_text, "rename file");
  if (!to) return to.status();
  if (rename(from->c_str(), to->c_str()) == 0) return Status();
  // EXDEV means that the names lie on different file systems, the one case where copying can help.
  if (errno != EXDEV) return Status::FromErrno(errno, "rename", *from + "\" to \"" + *to);
  return internal::MoveByCopy(*from, *to);
}

Status RemoveFile(std::string_view path_text) {
  auto path = CString(path_text, "remove file");
  if (!path) return path.status();
  if (unlink(path->c_str()) != 0) return Status::FromErrno(errno, "remove", *path);
  return Status();
}

bool FileExists(std::string_view path_text) {
  // The label is empty because the error is dropped: a path with a NUL byte simply counts as not
  // existing.
  auto path = CString(path_text, "");
  struct stat st;
  // stat follows links, so a dangling link counts as missing. Pipes and sockets do pass as files.
  return path && stat(path->c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) &&
         !S_ISBLK(st.st_mode);
}

bool DirectoryExists(std::string_view path_text) {
  auto path = CString(path_text, "");
  struct stat st;
  return path && stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status CreateDirectory(std::string_view path_text) {
  auto path = CString(path_text, "create directory");
  if (!path) return path.status();
  if (mkdir(path->c_str(), 0777) != 0) return Status::FromErrno(errno, "create directory", *path);
  return Status();
}

Status CreateDirectories(std::string_view path_text) {
  auto path = CString(path_text, "create directory");
  if (!path) return path.status();
  if (path->empty()) return Status::Error(EINVAL, "create directory: empty path");
  if (DirectoryExists(*path)) return Status();
  // Every prefix ending before a "/", then the whole path; a prefix that exists is fine.
  for (size_t i = 1; i <= path->size(); ++i) {
    if (i < path->size() && (*path)[i] != '/') continue;
    // Skips the empty component after a doubled or trailing slash. For "a//b/" the calls are mkdir
    // "a" and mkdir "a//b"; for "/a" the leading slash alone makes no prefix.
    if ((*path)[i - 1] == '/') continue;
    const std::string prefix = path->substr(0, i);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return Status::FromErrno(errno, "create directory", prefix);
    }
  }
  // EEXIST was accepted above without asking what exists, so a plain file at the final name is
  // only detected here.
  if (!DirectoryExists(*path)) return Status::FromErrno(ENOTDIR, "create directory", *path);
  return Status();
}

namespace {

// Removes everything inside the open directory `dir` (shown as `shown` in messages).
Status RemoveContents(int dir, const std::string& shown) {
  // A directory without write or search permission for us cannot be emptied; grant it first.
  struct stat st;
  if (fstat(dir, &st) == 0 && (st.st_mode & 0300) != 0300) fchmod(dir, (st.st_mode & 07777) | 0700);

  // closedir closes the descriptor it was given, while `dir` belongs to the caller and is needed
  // for the removals below, so the stream gets a duplicate.
  const int listing_fd = dup(dir);
  if (listing_fd < 0) return Status::FromErrno(errno, "open directory", shown);
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    return Status::FromErrno(errno, "open directory", shown);
  }
  // Names first, removal after: the listing is not disturbed by our own deletions.
  std::vector<std::pair<std::string, bool>> entries;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = readdir(listing)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report a type. Links are not followed in the check, so a link to a
    // directory is removed as a link and its target is not entered.
    if (e->d_type == DT_UNKNOWN) {
      struct stat est;
      is_dir = fstatat(dir, e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(est.st_mode);
    }
    entries.emplace_back(name, is_dir);
    errno = 0;
  }
  // Saved at once because closedir may change errno.
  const int list_error = errno;
  closedir(listing);
  if (list_error != 0) return Status::FromErrno(list_error, "list directory", shown);

  for (const auto& [name, is_dir] : entries) {
    const std::string child_shown = shown + "/" + name;
    if (is_dir) {
      Fd child(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // The grant at the top of this function needs an open descriptor, so a child that cannot
      // even be opened for reading gets its permissions by name here, followed by one more
      // attempt.
      if (child.get() < 0 && errno == EACCES) {
        fchmodat(dir, name.c_str(), 0700, 0);
        child.Reset(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      }
      if (child.get() < 0) return Status::FromErrno(errno, "open directory", child_shown);
      // Each level keeps its own descriptor open during the recursion, so the nesting depth is
      // bounded by the process's descriptor limit as well as by the stack.
      Status status = RemoveContents(child.get(), child_shown);
      if (!status) return status;
      if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
        return Status::FromErrno(errno, "remove directory", child_shown);
      }
    } else if (unlinkat(dir, name.c_str(), 0) != 0) {
      return Status::FromErrno(errno, "remove", child_shown);
    }
  }
  return Status();
}

}  // namespace

Status DeleteTree(std::string_view path_text) {
  auto path = CString(path_text, "delete directory");
  if (!path) return path.status();
  // O_NOFOLLOW makes a path whose last component is a link fail, so the tree behind the link stays
  // untouched.
  Fd dir(open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return Status::FromErrno(errno, "open directory", *path);
  Status status = RemoveContents(dir.get(), *path);
  if (!status) return status;
  dir.Reset();
  if (rmdir(path->c_str()) != 0) return Status::FromErrno(errno, "remove directory", *path);
  return Status();
}

Result<std::vector<DirectoryEntry>> ListDirectory(std::string_view path_text) {
  auto path = CString(path_text, "list directory");
  if (!path) return path.status();
  Fd dir(open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Status::FromErrno(errno, "open directory", *path);
  DIR* listing = fdopendir(dir.get());
  // On failure fdopendir has not taken the descriptor, so `dir` still closes it.
  if (listing == nullptr) return Status::FromErrno(errno, "open directory", *path);
  const int dir_fd = dir.Release();  // owned by `listing` now
  std::vector<DirectoryEntry> entries;
  errno = 0;
  while (dirent* e = readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Unlike in RemoveContents, links are followed here. A dangling link makes fstatat fail and is
    // listed as not a directory.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      is_dir = fstatat(dir_fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), is_dir});
    errno = 0;
  }
  const int list_error = errno;
  closedir(listing);
  if (list_error != 0) return Status::FromErrno(list_error, "list directory", *path);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::string> CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      // getcwd writes a terminated string into the larger buffer; the unused tail has to go or it
      // would become part of the result.
      buffer.resize(buffer.find('\0'));
      return buffer;
    }
    // ERANGE means the buffer was too small, so it doubles from 256 to 512 and onwards; other
    // errors are final.
    if (errno != ERANGE) return Status::FromErrno(errno, "current directory");
    buffer.resize(buffer.size() * 2);
  }
}

Status SetCurrentDirectory(std::string_view path_text) {
  auto path = CString(path_text, "change directory");
  if (!path) return path.status();
  if (chdir(path->c_str()) != 0) return Status::FromErrno(errno, "change directory", *path);
  return Status();
}

std::string JoinPath(std::string_view base, std::string_view part) {
  if (base.empty()) return std::string(part);
  if (part.empty()) return std::string(base);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!part.empty() && part.front() == '/') part.remove_prefix(1);
  // Both sides have lost their slashes at the seam: "a//" and "/b" give "a/b". A base of "/" is
  // now empty, and the separator restores it: "/" and "b" give "/b".
  std::string joined;
  joined.reserve(base.size() + 1 + part.size());
  joined.append(base).append("/").append(part);
  return joined;
}

namespace {

// The executable's path: /proc/self/exe, else (no /proc: a container, a sandbox) the path exec was
// given, from the auxiliary vector, taken from the folder the process started in with its links
// resolved. argv[0] is not asked: the caller chooses it freely.
Result<std::string> ReadProgramPath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    // readlink cuts a long target silently and adds no terminator. A result that fills the buffer
    // may therefore be cut, and only a shorter one is accepted.
    if (size_t(n) < buffer.size()) {
      buffer.resize(size_t(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  // Kept before later calls can change errno, so that the error names the original cause if the
  // fallback has no path either.
  const int procError = errno;
  const char* exec = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (exec == nullptr || exec[0] == '\0') return Status::FromErrno(procError, "read link", "/proc/self/exe");
  std::string path = exec;
  // Correct only while the current directory is still the one the process started in, which is why
  // the path is read so early.
  if (path[0] != '/') {
    auto cwd = CurrentDirectory();
    if (!cwd) return cwd.status();
    path = JoinPath(*cwd, path);
  }
  // With a null second argument realpath allocates the result, which has to be freed after
  // copying.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return Status::FromErrno(errno, "resolve the program's path", path);
  std::string resolved = real;
  std::free(real);
  struct stat st;
  if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Status::Error(ENOENT, "the program's path names no file: " + resolved);
  }
  return resolved;
}

const Result<std::string>& StartPath() {
  // Initialised once, even with several threads calling. A failure is stored as well and is not
  // retried.
  static const Result<std::string> path = ReadProgramPath();
  return path;
}

// Read while the process starts: a relative exec path means the folder it started in.
[[maybe_unused]] const bool g_ProgramPathRead = (StartPath(), true);

}  // namespace

// Returns a copy of the stored result, so a later SetCurrentDirectory does not affect it.
Result<std::string> ProgramPath() { return StartPath(); }

}  // namespace os
