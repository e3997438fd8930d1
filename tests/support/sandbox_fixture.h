// A program folder, a save area and a working directory in a fresh temporary folder, set as the
// file sandbox's roots; the current directory and the console output are restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log_console.h"
#include "file/loadsave.h"
#include "platform/os/fs.h"
#include "support/temp_dir.h"

// Joins formatted messages end to end, adding no separator, so a test can search everything
// mirrored since SetUp attached the sink.
class CapturedConsole : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    // vsnprintf stops at the buffer's size: a message of 5000 characters adds its first 4095.
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines += text;
  }
  std::string lines;
};

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = test_temp::Path("sandbox_test_XXXXXX");
    root = mkdtemp(pattern.data());
    program = root + "/prog/";
    save = root + "/save/";
    other = root + "/other/";
    for (const std::string& d : {program, save, other}) ASSERT_TRUE(os::CreateDirectories(d).ok());
    LoadSave_SetProgramFolder(program.c_str());
    LoadSave_SetSaveArea(save.c_str());
    LoadSave_SetWorkingDirectory(nullptr);
    LoadSave_SetSandboxOff(false);
    LoadSave_ResetAllowLists();
    // Read before a test body can call Chdir. TearDown goes back to it, or to "/" when it could
    // not be read.
    auto cwd = os::CurrentDirectory();
    oldCwd = cwd ? *cwd : "/";
    LogConsole_SetMirrorSink(&console);
  }
  // The sink is detached first because console dies with the fixture, and the temporary tree is
  // left before it is deleted.
  void TearDown() override {
    LogConsole_SetMirrorSink(nullptr);
    (void)os::SetCurrentDirectory(oldCwd);
    (void)os::DeleteTree(root);
    LoadSave_SetProgramFolder(nullptr);
    LoadSave_SetSaveArea(nullptr);
    LoadSave_SetWorkingDirectory(nullptr);
    LoadSave_SetSandboxOff(false);
    LoadSave_ResetAllowLists();
  }
  static void Put(const std::string& path, const std::string& bytes) {
    // The unnamed stream closes at the end of this statement, so the bytes are in the file when
    // Put returns.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as "", the same as an empty one.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string SaveName(const char* name) {
    char out[kLoadSavePathMax];
    LoadSave_GetSaveFileName(out, sizeof out, name);
    return out;
  }
  static std::string BundleName(const char* name) {
    char out[kLoadSavePathMax];
    LoadSave_GetBundleFileName(out, sizeof out, name);
    return out;
  }
  // A failed assertion returns from this helper alone; the calling test body goes on.
  void Chdir(const std::string& dir) { ASSERT_TRUE(os::SetCurrentDirectory(dir).ok()); }

  std::string root, program, save, other, oldCwd;
  CapturedConsole console;
};
