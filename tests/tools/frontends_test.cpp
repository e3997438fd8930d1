// The datafile and bcasm programs as a user runs them: exit codes, messages, no partial output.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A code of -1 means that the tool could not be started or did not exit normally, for example
// because a signal ended it.
struct ToolRun {
  int code;
  std::string output;  // stdout and stderr
};

// Goes through the shell, so args is passed as it stands and callers put their own quotes around
// paths. The redirection is needed because popen captures only standard output.
ToolRun RunTool(const std::string& tool, const std::string& args) {
  const char* bin = std::getenv("RUNNER_TEST_BIN");
  const std::string path = std::string(bin ? bin : "..") + "/tools/" + tool;
  const std::string cmd = "'" + path + "' " + args + " 2>&1";
  ToolRun r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // Called after the read loop has reached the end of the output. It returns a wait status rather
  // than an exit code, hence the macros on the next line.
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class Frontends : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("runner_tools_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any tool opens the file. Binary mode keeps the newlines as written.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(Frontends, BcasmAssemblesDisassemblesAndRefusesBadText) {
  const std::string src = Write("ok.asm", "top:\n  push.d 1.5\n  push.v self.x\n  bt top\n");
  const std::string bin = (dir_ / "ok.bin").string();
  ToolRun r = RunTool("bcasm", "assemble '" + src + "' -o '" + bin + "' --uses");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("use variable x at 0xC operand 0x10"), std::string::npos) << r.output;
  // 12 bytes for push.d with its double, 8 for push.v and 4 for bt. This also explains the
  // reported 0xC for the variable's instruction and 0x10 for its operand.
  EXPECT_EQ(fs::file_size(bin), 24u);
  r = RunTool("bcasm", "disassemble '" + bin + "'");
  ASSERT_EQ(r.code, 0) << r.output;
  // Names do not survive assembly: the label comes back named after its offset, and the variable
  // as a number.
  EXPECT_EQ(r.output, "L0000:\n    push.d 1.5\n    push.v self.100000\n    bt L0000\n");

  const std::string bad = Write("bad.asm", "  conv.i.d\n  b nowhere\n");
  const std::string out = (dir_ / "bad.bin").string();
  r = RunTool("bcasm", "assemble '" + bad + "' -o '" + out + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("bad.asm:2: unknown label \"nowhere\""), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Frontends, DatafilePacksAndListsAndRejectsCutFiles) {
  // The description names this file without a directory, and the tool is not started in dir_, so
  // it has to be found beside the description.
  Write("code.asm", "push.s \"hi\"\npopz.v\n");
  const std::string desc = Write("game.txt", "chunk GEN8\n u32 1\n string \"name\"\nchunk CODE\n code code.asm\nstrg\n");
  const std::string win = (dir_ / "game.win").string();
  ToolRun r = RunTool("datafile", "pack '" + win + "' '" + desc + "'");
  ASSERT_EQ(r.code, 0) << r.output;
  r = RunTool("datafile", "list '" + win + "' --strings");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("GEN8"), std::string::npos) << r.output;
  // This text occurs only in the code file, so finding it shows that strings used by code reach
  // the shared table.
  EXPECT_NE(r.output.find("\"hi\""), std::string::npos) << r.output;

  const std::string cut = (dir_ / "cut.win").string();
  // Packing a damaged file on request counts as success; only listing it afterwards gives exit
  // code 1.
  r = RunTool("datafile", "pack '" + cut + "' '" + desc + "' --damage cut=20");
  ASSERT_EQ(r.code, 0) << r.output;
  r = RunTool("datafile", "list '" + cut + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("does not match the file size 20"), std::string::npos) << r.output;

  const std::string from_files = (dir_ / "files.win").string();
  // The first chunk argument is acceptable and the second is not, which shows that one bad tag
  // prevents the whole output file.
  r = RunTool("datafile", "pack '" + from_files + "' 'GEN8=" + desc + "' 'BAD!=" + desc + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("chunk tag \"BAD!\""), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(from_files));
}

}  // namespace
