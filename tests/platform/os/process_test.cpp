/*
 * Tests environment access, process spawning and shared memory blocks, using a real child program.
 * WithBlock hands the child a block through an environment variable and an inherited descriptor;
 * in "report" mode the child fills in the payload and then sets the handshake word. The parent
 * polls that word through Handshake inside WaitUntil and reads the block with Payload only after
 * it has changed. Other child modes die early, hang or just open the block, to cover the remaining
 * outcomes of a wait.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/os/fs.h"
#include "platform/os/os_test_child_protocol.h"
#include "platform/os/os_test_util.h"
#include "platform/os/process.h"
#include "platform/os/shared_block.h"

namespace {

using namespace std::chrono_literals;
using os_test::ScratchDir;

// Comes from a macro the build has to define as a string. It should be an absolute path: one test
// makes it the target of a symlink in the scratch directory, where a relative path would resolve
// from the wrong place.
constexpr const char* kChild = OS_TEST_CHILD;

// The child stores this word from another process with release order, after writing the payload.
// Loading it atomically and seeing 1 therefore makes the payload and its length visible here; a
// plain read would give no such guarantee.
std::atomic_ref<uint32_t> Handshake(const os::SharedBlock& block) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(
      static_cast<unsigned char*>(block.data()) + os_test::kHandshakeOffset));
}

// The NUL-terminated pieces the child wrote after the handshake.
std::vector<std::string> Payload(const os::SharedBlock& block) {
  // Call this only once the handshake word is nonzero; before that the length and the bytes may be
  // incomplete.
  const auto* bytes = static_cast<const unsigned char*>(block.data());
  uint32_t length;
  memcpy(&length, bytes + os_test::kLengthOffset, sizeof length);
  std::vector<std::string> pieces;
  std::string piece;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = char(bytes[os_test::kPayloadOffset + i]);
    // Each NUL ends a piece, so two in a row yield an empty string, which is how an empty argument
    // shows up. Bytes after the last NUL would be dropped.
    if (c == '\0') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  return pieces;
}

// Both settings are needed: the variable tells the child which descriptor to open, and the inherit
// list keeps that descriptor open in the child. The block must stay alive until Spawn has
// returned.
os::SpawnOptions WithBlock(const os::SharedBlock& block) {
  os::SpawnOptions options;
  options.environment.emplace_back(os_test::kBlockVariable, block.DescriptorText());
  options.inherit_descriptors.push_back(block.descriptor());
  return options;
}

TEST(EnvironmentTest, UnsetIsNullAndEmptyIsEmpty) {
  const char* name = "OS_TEST_ENVIRONMENT_VARIABLE";
  // Starts from a known state, whatever environment the test program was launched with.
  ASSERT_TRUE(os::UnsetEnv(name).ok());
  EXPECT_EQ(os::GetEnv(name), std::nullopt);
  ASSERT_TRUE(os::SetEnv(name, "").ok());
  EXPECT_EQ(os::GetEnv(name), std::optional<std::string>(""));
  ASSERT_TRUE(os::SetEnv(name, "a = b; c").ok());
  EXPECT_EQ(os::GetEnv(name), std::optional<std::string>("a = b; c"));
  ASSERT_TRUE(os::UnsetEnv(name).ok());
  EXPECT_EQ(os::GetEnv(name), std::nullopt);
  // Removing a variable that is already absent counts as success.
  EXPECT_TRUE(os::UnsetEnv(name).ok());

  // The name is empty, contains "=", which separates name from value in the environment, or has a
  // NUL inside; the explicit length 3 keeps that NUL. GetEnv has no error to return, so it reports
  // such names as unset.
  for (const std::string& bad : {std::string(""), std::string("A=B"), std::string("A\0B", 3)}) {
    EXPECT_EQ(os::SetEnv(bad, "x").code(), EINVAL);
    EXPECT_EQ(os::UnsetEnv(bad).code(), EINVAL);
    EXPECT_EQ(os::GetEnv(bad), std::nullopt);
  }
  EXPECT_EQ(os::SetEnv(name, std::string("a\0b", 3)).code(), EINVAL);
}

class SpawnTest : public ScratchDir {};

TEST_F(SpawnTest, ChildGetsArgumentsUnchangedAndFlipsTheHandshake) {
  auto block = os::SharedBlock::Create(os_test::kBlockSize, "os-test");
  ASSERT_TRUE(block.ok()) << block.status().message();
  const std::string work = Path("wörk dir; 'x'");
  ASSERT_TRUE(os::CreateDirectory(work).ok());

  const std::vector<std::string> args = {
      "two words", "\"double quoted\"", "'single'", "a;b", "; rm -rf /", "$(echo hi)", "`id`",
      "*", "back\\slash", "ünï cødé", "  ", "line\nbreak"};
  std::vector<std::string> argv = {"report"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("");  // an empty argument survives too
  os::SpawnOptions options = WithBlock(*block);
  options.environment.emplace_back(os_test::kExtraVariable, "overridden");
  // The same name is given twice on purpose: the later entry must win over "overridden" as well as
  // over the parent's own value set below.
  options.environment.emplace_back(os_test::kExtraVariable, "with spaces; and \"quotes\"");
  options.working_directory = work;

  ASSERT_TRUE(os::SetEnv(os_test::kExtraVariable, "from the parent").ok());  // replaced too
  auto child = os::Process::Spawn(kChild, argv, options);
  // Unset before the result of Spawn is checked, because a failed ASSERT returns at once and would
  // leave the variable set for later tests.
  ASSERT_TRUE(os::UnsetEnv(os_test::kExtraVariable).ok());
  ASSERT_TRUE(child.ok()) << child.status().message();
  // The child exits right after setting the word, so both the condition and the exit may be true
  // when the wait looks. The met condition has to be the one reported.
  const os::ChildWait wait = child->WaitUntil([&] { return Handshake(*block).load() != 0; }, 60s);
  ASSERT_EQ(wait.kind, os::ChildWait::kConditionMet);

  // The child does not echo the mode word, so 15 pieces are expected: 12 arguments, the empty one,
  // the directory and the variable.
  std::vector<std::string> expected = args;
  expected.push_back("");
  expected.push_back("cwd=" + work);
  expected.push_back("env=with spaces; and \"quotes\"");
  EXPECT_EQ(Payload(*block), expected);

  const os::ChildWait exit = child->WaitForExit(60s);
  ASSERT_EQ(exit.kind, os::ChildWait::kExited);
  EXPECT_EQ(exit.exit.code, os_test::kExitOk);
  EXPECT_TRUE(child->Reaped());
}

TEST_F(SpawnTest, ChildDyingBeforeTheHandshakeIsReportedAtOnce) {
  auto block = os::SharedBlock::Create(os_test::kBlockSize);
  ASSERT_TRUE(block.ok());
  // Started under a name with spaces and non-ASCII letters.
  const std::string program = Path("прог рамма 'x'");
  // A symlink gives the same child program an awkward name without copying it.
  ASSERT_EQ(symlink(kChild, program.c_str()), 0);
  auto child = os::Process::Spawn(program, {"die"}, WithBlock(*block));
  ASSERT_TRUE(child.ok()) << child.status().message();
  // The limit is far off; only noticing the death can end this wait in time for the test.
  const os::ChildWait wait = child->WaitUntil([&] { return Handshake(*block).load() != 0; }, 600s, 10s);
  ASSERT_EQ(wait.kind, os::ChildWait::kExited);
  EXPECT_TRUE(wait.exit.Exited());
  // In this mode the child returns before it opens the block, so the handshake word stays 0 and
  // its exit code is the only sign it ever ran.
  EXPECT_EQ(wait.exit.code, os_test::kExitDied);
  EXPECT_EQ(child->Signal(SIGTERM).code(), ESRCH);  // reaped: its pid is no longer ours
}

TEST_F(SpawnTest, LiveChildWithoutHandshakeTimesOutThenEndsBySignal) {
  auto child = os::Process::Spawn(kChild, {"hang"});
  ASSERT_TRUE(child.ok()) << child.status().message();
  // A timeout neither ends nor reaps the child, so it can be waited for again and still be
  // signalled.
  EXPECT_EQ(child->WaitUntil([] { return false; }, 30ms).kind, os::ChildWait::kTimedOut);
  EXPECT_EQ(child->WaitForExit(10ms).kind, os::ChildWait::kTimedOut);
  ASSERT_TRUE(child->Signal(SIGKILL).ok());
  const os::ChildWait exit = child->WaitForExit(60s);
  ASSERT_EQ(exit.kind, os::ChildWait::kExited);
  // Death by signal is not an exit: Exited() is false, and the signal field, not the code, says
  // what happened.
  EXPECT_FALSE(exit.exit.Exited());
  EXPECT_EQ(exit.exit.signal, SIGKILL);
}

TEST_F(SpawnTest, FailuresAreReportedNeverRetriedThroughAShell) {
  auto missing = os::Process::Spawn(Path("no such program"), {"x"});
  ASSERT_FALSE(missing.ok());
  // A program that cannot be started is an error from Spawn itself, not a child that starts and
  // then exits with some code.
  EXPECT_EQ(missing.status().code(), ENOENT);
  EXPECT_NE(missing.status().message().find("no such program"), std::string::npos);

  // An executable text with no "#!" line: a shell would run it; we must refuse it.
  const std::string script = Path("script");
  const std::string marker = Path("marker");
  ASSERT_TRUE(os::WriteFile(script, "touch '" + marker + "'\n").ok());
  // Made executable so that the refusal is about the file's format, ENOEXEC, and not about missing
  // permission.
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  auto not_binary = os::Process::Spawn(script, {});
  ASSERT_FALSE(not_binary.ok());
  EXPECT_EQ(not_binary.status().code(), ENOEXEC);
  os::SpawnOptions lookup;
  // Tested separately because the C library's path-searching exec calls, such as execvp, hand a
  // file to the shell after ENOEXEC; the lookup here must not do that.
  lookup.search_path = true;
  EXPECT_FALSE(os::Process::Spawn(script, {}, lookup).ok());
  EXPECT_FALSE(os::FileExists(marker));

  // A program name is never split into words or looked up unless asked.
  EXPECT_EQ(os::Process::Spawn("echo hi; true", {}).status().code(), ENOENT);
  // Without search_path a bare name is taken as a path from the current directory, so "true" is
  // not found even if PATH has it.
  EXPECT_EQ(os::Process::Spawn("true", {}).status().code(), ENOENT);

  os::SpawnOptions bad_dir;
  bad_dir.working_directory = Path("missing dir");
  // The program itself exists, so ENOENT here can only refer to the working directory.
  EXPECT_EQ(os::Process::Spawn(kChild, {"die"}, bad_dir).status().code(), ENOENT);
  EXPECT_EQ(os::Process::Spawn(kChild, {std::string("a\0b", 3)}).status().code(), EINVAL);
  os::SpawnOptions bad_fd;
  // A number far above any descriptor this test opens, so it names nothing that could be passed
  // on.
  bad_fd.inherit_descriptors.push_back(1000000);
  EXPECT_EQ(os::Process::Spawn(kChild, {"die"}, bad_fd).status().code(), EBADF);
}

TEST_F(SpawnTest, SearchPathFindsAProgramByName) {
  os::SpawnOptions options;
  options.search_path = true;
  auto child = os::Process::Spawn("true", {}, options);
  if (!child.ok()) GTEST_SKIP() << "no \"true\" in PATH: " << child.status().message();
  const os::ChildWait exit = child->WaitForExit(60s);
  ASSERT_EQ(exit.kind, os::ChildWait::kExited);
  EXPECT_EQ(exit.exit.code, 0);
}

TEST_F(SpawnTest, SharedBlockIsRefusedForBadDescriptorTexts) {
  auto block = os::SharedBlock::Create(136);
  ASSERT_TRUE(block.ok());
  const std::string good = block->DescriptorText();
  // Only bare hexadecimal digits pass. Blanks, signs and "0x" are listed because strtoul would
  // accept many of them. "FFFFFFFF" does not fit a positive int, while "7FFFFFF" is well formed
  // (134217727) but names no open descriptor.
  for (const std::string& text : {std::string(""), std::string("xyz"), std::string("-1"), std::string(" 3"),
                                 std::string("3 "), std::string("0x3"), std::string("+3"),
                                 std::string("123456789"), std::string("FFFFFFFF"), good + "g",
                                 good + std::string(1, '\0'), std::string("7FFFFFF")}) {
    auto opened = os::SharedBlock::Open(text, 136);
    EXPECT_FALSE(opened.ok()) << "accepted \"" << text << "\"";
    EXPECT_EQ(opened.status().code(), EINVAL);
  }
  // Wrong size, and descriptors that are not blocks at all.
  EXPECT_FALSE(os::SharedBlock::Open(good, 137).ok());
  EXPECT_FALSE(os::SharedBlock::Open(good, 0).ok());
  const int file = open(Path("plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  // Giving the plain file exactly 136 bytes rules out the size as the reason for the refusal; it
  // must be the kind of file.
  ASSERT_EQ(ftruncate(file, 136), 0);
  char text[16];
  snprintf(text, sizeof text, "%X", unsigned(file));
  EXPECT_FALSE(os::SharedBlock::Open(text, 136).ok());
  EXPECT_GE(fcntl(file, F_GETFD), 0);  // a refused descriptor is left open
  close(file);
  EXPECT_FALSE(os::SharedBlock::Open("0", 136).ok());  // stdin
}

TEST_F(SpawnTest, ChildRefusesABlockOfTheWrongSize) {
  auto block = os::SharedBlock::Create(os_test::kBlockSize);
  ASSERT_TRUE(block.ok());
  // The block has 4096 bytes in both rounds; only the size the child is told to expect changes, so
  // 4096 is accepted and 136 refused.
  for (const auto& [size, code] : {std::pair{os_test::kBlockSize, os_test::kExitOk},
                                   std::pair{size_t(136), os_test::kExitRefused}}) {
    auto child = os::Process::Spawn(kChild, {"open", std::to_string(size)}, WithBlock(*block));
    ASSERT_TRUE(child.ok());
    const os::ChildWait exit = child->WaitForExit(60s);
    ASSERT_EQ(exit.kind, os::ChildWait::kExited);
    EXPECT_EQ(exit.exit.code, code) << size;
  }
  // Not listed for inheritance: the child never sees the descriptor.
  os::SpawnOptions not_inherited = WithBlock(*block);
  // The variable still names the descriptor, but the number means nothing in the child, so its
  // Open fails and it exits with kExitRefused.
  not_inherited.inherit_descriptors.clear();
  auto child = os::Process::Spawn(kChild, {"open", std::to_string(os_test::kBlockSize)}, not_inherited);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->WaitForExit(60s).exit.code, os_test::kExitRefused);
}

TEST(SharedBlockTest, TwoMappingsShareMemory) {
  auto block = os::SharedBlock::Create(136);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block->size(), 136u);
  // Open takes ownership of the descriptor it validates; give it a copy.
  const int copy = fcntl(block->descriptor(), F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(copy, 0);
  char text[16];
  snprintf(text, sizeof text, "%X", unsigned(copy));
  auto other = os::SharedBlock::Open(text, 136);
  ASSERT_TRUE(other.ok()) << other.status().message();
  // Index 135 is the last of the 136 bytes, so the check also shows that both mappings reach the
  // end of the block.
  static_cast<unsigned char*>(block->data())[135] = 0xAB;
  EXPECT_EQ(static_cast<unsigned char*>(other->data())[135], 0xAB);
  // Fixes the text format as uppercase hexadecimal without prefix or padding, so descriptor 10 is
  // written "A".
  EXPECT_EQ(other->DescriptorText(), text);
  // The size is sealed: nobody can cut the block under a mapping.
  EXPECT_NE(ftruncate(block->descriptor(), 10), 0);
  EXPECT_FALSE(os::SharedBlock::Create(0).ok());
}

}  // namespace
