// Memory over a long unthrottled run of the demo (label slow): the resident size at frame 10,000
// is within 1 MiB of frame 1,000, and the sanitizer build ends with exit 0 and no report.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

// Resident size of a process in KiB, -1 when it cannot be read.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(DemoSlow, ResidentSizeStaysFlatOver10000Frames) {
  e2e::Sandbox box;
  const std::string demo = box.path() + "/demo.win";
  // A few frames past 10,000 so that the mark of frame 10,000 is read while the game runs.
  ASSERT_TRUE(e2e::ExitedWith(box.RunProgram(e2e::BuildDir() + "/tools/demo_builder",
                                             {"--frames", "10200", "--speed", "0", demo}),
                              0));
  long at1000 = -1, at10000 = -1;
  e2e::Sandbox::Options o;
  o.limit_seconds = 600;
  // No quarantine: freed blocks go back at once, so the resident size shows what the game keeps.
  o.env = {"ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=0"};
  o.watch = [&](pid_t pid, const std::string& out) {
    if (at1000 < 0 && out.find("frame 1000\n") != std::string::npos) at1000 = ResidentKiB(pid);
    if (at10000 < 0 && out.find("frame 10000\n") != std::string::npos) at10000 = ResidentKiB(pid);
  };
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", demo, "-noaudio", "-noerrors"}, o);
  ASSERT_TRUE(e2e::ExitedWith(r, 0));
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  ASSERT_GT(at1000, 0);
  ASSERT_GT(at10000, 0);
  EXPECT_LE(at10000 - at1000, 1024) << "KiB at frame 1000: " << at1000 << ", at frame 10000: " << at10000;
}

}  // namespace
