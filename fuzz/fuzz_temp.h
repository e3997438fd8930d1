// A temporary folder for one fuzz or replay run, made under $TMPDIR (else /tmp) on first use and
// removed with what it holds when the process ends normally.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// The folder, ending in "/"; "" when it could not be made.
inline const std::string& FuzzTempFolder(const char* stem) {
  struct Folder {
    std::string path;
    explicit Folder(const char* stem) {
      const char* root = getenv("TMPDIR");
      std::string pattern = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/" + stem + "_XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) path = pattern + "/";
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  };
  static Folder folder(stem);
  return folder.path;
}
