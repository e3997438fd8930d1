// Turns the library log on for one test and captures what it writes to stdout.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rollback/netcode/support.h"

namespace rbtest {

class LogCapture {
 public:
  LogCapture() {
    setenv("rbnet_log", "1", 1);
    unsetenv("rbnet_log_file");
    rbnet::ResetLogForTesting();
    testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    if (!taken_) Take();
  }
  // Ends the capture and switches the log off again.
  std::string Take() {
    taken_ = true;
    std::string text = testing::internal::GetCapturedStdout();
    unsetenv("rbnet_log");
    rbnet::ResetLogForTesting();
    return text;
  }

 private:
  bool taken_ = false;
};

}  // namespace rbtest
