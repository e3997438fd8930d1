// Whole-file wrappers of the file sandbox.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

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

}  // namespace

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

bool LoadSave_WriteFile(const char* name, const void* data, size_t size) {
  const std::string path = Mapped(LoadSave_GetSaveFileName, name);
  if (path.empty() || (data == nullptr && size != 0)) return false;
  File_CreateDirectoriesFor(path.c_str());
  return os::WriteFile(path, std::string_view(static_cast<const char*>(data), data != nullptr ? size : 0)).ok();
}

bool LoadSave_WriteFileRaw(const char* path, const void* data, size_t size) {
  if (path == nullptr || path[0] == '\0' || (data == nullptr && size != 0)) return false;
  const os::Status status =
      os::WriteFile(path, std::string_view(static_cast<const char*>(data), data != nullptr ? size : 0));
  if (!status) DebugOutputConsole()->Output("_WriteFile: %s\n", status.message().c_str());
  return status.ok();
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
