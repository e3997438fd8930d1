// Files the benchmarks write: one folder of the process's own under $TMPDIR (else /tmp), removed
// with everything in it when the program ends. `./run.sh bench` gives each benchmark a temporary
// folder and fails on whatever is left in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

// The folder, made on first use; "" when it could not be made. Only the process that made it
// removes it: a forked child that exits leaves it alone.
inline const std::string& TempFolder() {
  struct Folder {
    std::string path;
    pid_t owner = ::getpid();
    Folder() {
      const char* root = ::getenv("TMPDIR");
      path = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/bench.XXXXXX";
      if (::mkdtemp(path.data()) == nullptr) path.clear();
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty() && ::getpid() == owner) std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder;
  return folder.path;
}

// "<folder>/<name>" for a file or a folder of the bench's.
inline std::string TempPath(const std::string& name) { return TempFolder() + "/" + name; }

// A fresh folder "<stem>.XXXXXX" inside it (the bench may remove it earlier); "" on failure.
inline std::string NewTempFolder(const std::string& stem) {
  std::string path = TempPath(stem + ".XXXXXX");
  return ::mkdtemp(path.data()) != nullptr ? path : std::string();
}

}  // namespace bench
