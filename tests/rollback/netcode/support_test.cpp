// The log, the configuration flags, address and token parsing, the UDP socket and the assertion.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "rollback/netcode/log_capture.h"
#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Milliseconds, moved only by the tests, so the expected log stamps are exact numbers.
uint32_t g_now = 0;
uint32_t TestClock() { return g_now; }

// Passes null to the clock setter on leaving the scope, even when an assertion ends the test
// early, so later tests do not read g_now as their time.
struct TestClockScope {
  TestClockScope() { SetMillisecondClock(TestClock); }
  ~TestClockScope() { SetMillisecondClock(nullptr); }
};

TEST(RollbackSupport, LogSwitch) {
  // "TRUE" and non-zero numbers switch the log on. "yes" does not, and an empty value counts the
  // same as an unset one.
  struct Case {
    const char* value;  // null: unset
    bool on;
  } cases[] = {{"TRUE", true}, {"1", true}, {"7", true}, {"0", false}, {"false", false}, {"yes", false},
               {"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    if (c.value) setenv("rbnet_log", c.value, 1);
    else unsetenv("rbnet_log");
    // Reset after each change to the environment, so that nothing kept from the previous case
    // decides this one.
    ResetLogForTesting();
    EXPECT_EQ(LogEnabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("rbnet_log");
  ResetLogForTesting();
  // Leading blanks are skipped and reading stops at the first non-digit, so " 42x" gives 42. An
  // unset name gives 0.
  setenv("rbnet_test_number", " 42x", 1);
  EXPECT_EQ(GetConfigInt("rbnet_test_number"), 42);
  unsetenv("rbnet_test_number");
  EXPECT_EQ(GetConfigInt("rbnet_test_number"), 0);
}

TEST(RollbackSupport, LogLinesAreStampedFromTheFirstLine) {
  TestClockScope clock;
  g_now = 5000;
  // Declared after the clock scope and so destroyed before it: the fake clock outlives the
  // capture.
  rbtest::LogCapture log;
  Log("first %d\n", 1);
  // Stamps count from the first line, not from the clock's zero: 66250 - 5000 = 61250 ms, printed
  // as 61.250 seconds without splitting off a minute.
  g_now += 61250;
  RB_LOG("second\n");
  EXPECT_EQ(log.Take(), "0.000 : first 1\n61.250 : second\n");
}

TEST(RollbackSupport, LogFileInTheWorkingFolder) {
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("rbnet_log_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The working folder belongs to the whole process, so it is put back before the temporary one is
  // read and deleted.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  {
    rbtest::LogCapture log;
    setenv("rbnet_log_file", "1", 1);
    ResetLogForTesting();
    Log("to the file\n");
    // With the file setting on, the line goes to the file and not to the captured output.
    EXPECT_EQ(log.Take(), "");
    unsetenv("rbnet_log_file");
  }
  std::filesystem::current_path(previous);
  std::ifstream in(dir / ("log-" + std::to_string(getpid()) + ".log"));
  std::stringstream text;
  text << in.rdbuf();
  // The stamp comes from the real clock here, so only the text after it is compared.
  EXPECT_THAT(text.str(), HasSubstr(" : to the file\n"));
  std::filesystem::remove_all(dir);
}

TEST(RollbackSupport, ParseAddressAndHost) {
  // A port above 65535 keeps its low 16 bits: 70000 - 65536 = 4464. Eleven digits, an empty port,
  // a missing one and a second colon are refused.
  struct Case {
    const char* text;
    bool ok;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:7000", true, 7000}, {"127.0.0.1:70000", true, 4464}, {"127.0.0.1", false, 0},
      {"127.0.0.1:99999999999", false, 0}, {"127.0.0.1:", false, 0},   {"a:b:1", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(ParseAddress(c.text, &address, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
      EXPECT_EQ(address, 0x0100007Fu) << c.text;  // 127.0.0.1 in network order
    }
  }
  // An overlong host must be refused both with a port and alone.
  const std::string huge(100000, 'a');
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_FALSE(ParseAddress((huge + ":1").c_str(), &address, &port));
  EXPECT_FALSE(ParseHost(huge.c_str(), &address));

  rbtest::LogCapture log;
  EXPECT_FALSE(ParseHost("", &address));
  EXPECT_TRUE(ParseHost("127.0.0.1", &address));
  EXPECT_EQ(address, 0x0100007Fu);
  EXPECT_THAT(log.Take(), HasSubstr("Error parsing address: \n"));
}

// A name goes through the machine's resolver, which a minimal root (no /etc/hosts) may not have.
TEST(RollbackSupport, ParseAddressResolvesAName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0)
    GTEST_SKIP() << "this machine's resolver does not know \"localhost\" (no /etc/hosts?)";
  // Only the resolver's success matters here; the list it returned is released at once.
  freeaddrinfo(found);
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_TRUE(ParseAddress("localhost:80", &address, &port));
  EXPECT_EQ(port, 80);
  EXPECT_EQ(address, 0x0100007Fu);
}

TEST(RollbackSupport, UserTokens) {
  // The second text has the usual 36 characters, all hex digits or dashes, but two dashes instead
  // of four, which earns the "Wrong format" message. The others keep the dashes and fail on length
  // or on the letter G.
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  } cases[] = {
      {"0123ABCD-4567-89ab-cdef-0123456789AB", true, ""},
      {"0123ABCD45-6789abcdef-0123456789ABCD", false, "User token should be a valid UUID string. Wrong format: \n"},
      {"0123ABCD-4567-89ab-cdef-0123456789A", false,
       "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: \n"},
      {"0123ABCD-4567-89ab-cdef-0123456789AG", false,
       "User token should be a valid UUID string. Uuid contains wrong symbols or has invalid length: \n"},
  };
  for (const Case& c : cases) {
    uint8_t bytes[16] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ParseUserToken(c.text, bytes), c.ok) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.text;  // never the token itself
    if (c.ok) {
      // Digit pairs fill the bytes in the order they are written, and both letter cases are
      // accepted.
      EXPECT_EQ(bytes[0], 0x01);
      EXPECT_EQ(bytes[3], 0xCD);
      EXPECT_EQ(bytes[15], 0xAB);
    }
  }
}

TEST(RollbackSupport, UdpSocketBindsSendsAndReceives) {
  rbtest::LogCapture log;
  // Port 0 lets the system choose a free port, so the test cannot collide with one in use;
  // BoundPort tells which it was.
  UdpSocket a(0), b(0);
  ASSERT_NE(a.handle(), -1);
  ASSERT_GT(a.BoundPort(), 0);
  const std::string text = log.Take();
  EXPECT_THAT(text, HasSubstr("UDP bound to port " + std::to_string(a.BoundPort()) + ".\n"));

  char buf[64];
  Ipv4Endpoint from;
  EXPECT_EQ(b.RecvFrom(buf, &from, sizeof(buf)), -1);  // nothing waiting
  a.SendTo("ping", 4, 0, Ipv4Endpoint{0x0100007Fu, uint16_t(b.BoundPort())});
  int32_t got = -1;
  // RecvFrom does not wait, so the loop polls: at most 200 tries 5 ms apart, about one second.
  for (int i = 0; i < 200 && got < 0; ++i) {
    got = b.RecvFrom(buf, &from, sizeof(buf));
    if (got < 0) usleep(5000);
  }
  ASSERT_EQ(got, 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(from.address, 0x0100007Fu);
  EXPECT_EQ(from.port, a.BoundPort());

  // A datagram longer than the buffer is lost, not cut: the next one read is the short one after it.
  a.SendTo("0123456789", 10, 0, Ipv4Endpoint{0x0100007Fu, uint16_t(b.BoundPort())});
  a.SendTo("ok", 2, 0, Ipv4Endpoint{0x0100007Fu, uint16_t(b.BoundPort())});
  got = -1;
  for (int i = 0; i < 200 && got < 0; ++i) {
    // The limit of 4 bytes is what makes the ten-byte datagram too long; buf itself could hold it.
    got = b.RecvFrom(buf, &from, 4);
    if (got < 0) usleep(5000);
  }
  ASSERT_EQ(got, 2);
  EXPECT_EQ(std::string(buf, 2), "ok");
}

TEST(RollbackSupportDeathTest, AssertionEndsTheProcessWithAFailure) {
  // The statement runs in a child process, so the removed display variables stay set for later
  // tests. The pattern expects the asserted expression as written and the file name without its
  // folder.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        RB_ASSERT(1 + 1 == 3);
      },
      testing::ExitedWithCode(1), "Rollback Assertion Failed\nAssertion: 1 \\+ 1 == 3 @ support_test.cpp:[0-9]+ \\(pid:[0-9]+\\)");
}

}  // namespace
}  // namespace rbnet
