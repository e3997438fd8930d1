// Temporary files and folders of tests: under $TMPDIR (else /tmp), so that a test run given a
// folder of its own (./run.sh test does) can check that no test leaves anything behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_temp {

// "$TMPDIR/<name>", else "/tmp/<name>"; a mkdtemp or mkstemp pattern when the name ends in XXXXXX.
inline std::string Path(const std::string& name) {
  const char* root = getenv("TMPDIR");
  return std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/" + name;
}

}  // namespace test_temp

// A fresh folder "<stem>.XXXXXX" under the temporary root, removed with everything in it when the
// object goes. path() is "" when the folder could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& stem = "test") : path_(test_temp::Path(stem + ".XXXXXX")) {
    if (mkdtemp(path_.data()) == nullptr) path_.clear();
  }
  ~TempDir() {
    std::error_code ignored;  // a test that removed it itself is fine
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
