// Whole-file wrappers of the file sandbox.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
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
#include "platform/os/fs.h"

namespace {

// Largest file a block (size + 1 bytes, 32-bit sizes) can hold.
constexpr int64_t kMaxFileSize = INT32_MAX - 1;

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO or device name from hanging the open;
// anything that is not a regular file is refused.
int OpenRegular(const char* path, int64_t* size) {
  if (path == nullptr || path[0] == '\0') return -1;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  *size = st.st_size;
  return fd;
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

int32_t RemoveStaleIn(int dirFd, int depth) {
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return 0;
  }
  int32_t removed = 0;
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The entry's type from the folder itself where the file system gives it: a save area of many
    // files costs no stat but for the names of our pattern.
    struct stat st {};
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      folder = S_ISDIR(st.st_mode);
    }
    if (folder) {
      folders.emplace_back(name);
      continue;
    }
    const pid_t pid = TemporaryPid(name);
    if (pid <= 0 || ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // links and devices are never ours
    if (Stale(pid, st) && ::unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
  }
  if (depth < 32) {
    for (const std::string& f : folders) {
      const int sub = ::openat(dirFd, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) removed += RemoveStaleIn(sub, depth + 1);
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

int32_t LoadSave_RemoveStaleTemporaries(const char* folder) {
  if (folder == nullptr || folder[0] == '\0') return 0;
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? RemoveStaleIn(fd, 0) : 0;
}

uint8_t* LoadSave_ReadFile(const char* path, uint32_t* outSize) {
  int64_t size = 0;
  const int fd = OpenRegular(path, &size);
  if (fd < 0) return nullptr;
  if (size < 0 || size > kMaxFileSize) {
    close(fd);
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size) + 1, __FILE__, __LINE__));
  if (block == nullptr) {
    close(fd);
    return nullptr;
  }
  int64_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, block + got, size_t(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      MemoryManager::Free(block);
      return nullptr;
    }
    if (n == 0) break;  // the file shrank meanwhile: keep what is there
    got += n;
  }
  close(fd);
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
  File_CreateDirectoriesFor(path.c_str());
  const os::Status status = os::WriteFile(path, std::string_view(static_cast<const char*>(data), data != nullptr ? size : 0));
  t_LastWriteError = status.code();
  return status.ok();
}

bool LoadSave_WriteFileRaw(const char* path, const void* data, size_t size) {
  if (path == nullptr || path[0] == '\0') return Failed(EPERM);
  if (data == nullptr && size != 0) return Failed(EINVAL);
  const os::Status status =
      os::WriteFile(path, std::string_view(static_cast<const char*>(data), data != nullptr ? size : 0));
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
  close(fd);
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
  close(fd);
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
  return !path.empty() && os::RemoveFile(path).ok();
}

FILE* LoadSave_OpenFile(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || path[0] == '\0') return nullptr;
  return std::fopen(path, mode);
}

void File_CreateDirectoriesFor(const char* path) {
  if (path == nullptr) return;
  std::string folder(path, strnlen(path, kLoadSavePathMax));
  const size_t cut = folder.find_last_of("/\\");
  if (cut == std::string::npos) return;
  folder.resize(cut);
  if (folder.empty() || Directory_Exists(folder.c_str())) return;
  Directory_CreateRecursive(folder.c_str());  // prints its own error
}
