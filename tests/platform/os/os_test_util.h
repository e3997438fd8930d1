// A scratch directory per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/fs.h"

namespace os_test {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/os_test.XXXXXX";
    // mkdtemp fills in the X's in place, so dir_ is set only after it succeeds.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // dir_ stays empty when SetUp failed, and a test may have deleted the directory itself;
    // neither counts as an error.
    if (!dir_.empty() && os::DirectoryExists(dir_)) {
      EXPECT_TRUE(os::DeleteTree(dir_).ok());
    }
  }
  std::string Path(const std::string& name) const { return os::JoinPath(dir_, name); }

  std::string dir_;
};

}  // namespace os_test
