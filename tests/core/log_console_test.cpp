/*
 * Checks how console text reaches stdout, log files, a mirror sink and stderr. Each case captures
 * the standard streams, writes through the consoles and compares the exact bytes. The settings are
 * global to the process, so each case resets the ones it changed.
 */
#include "core/log_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/debug_output.h"

namespace {

// Binary mode keeps CR and LF as they were written. A file that cannot be opened reads as an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Removes the file at both ends of its life, so leftovers from an earlier run cannot mix with the
// new text.
struct TempFile {
  std::string path;
  TempFile(const char* name) : path(std::string(::testing::TempDir()) + name + std::to_string(getpid())) {
    std::remove(path.c_str());
  }
  ~TempFile() { std::remove(path.c_str()); }
};

struct MemorySink : DebugSink {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    text += buf;
  }
};

TEST(LogConsole, WritesLfToStdoutAndTheUnchangedTextToItsFile) {
  TempFile output("output.txt");
  TempFile debugOutput("debugoutput.txt");
  LogConsole_SetOutputFile(output.path.c_str());
  LogConsole_SetDebugOutputFile(debugOutput.path.c_str());

  ::testing::internal::CaptureStdout();
  // On stdout both CR LF and LF CR become one LF, while the lone CR before "cr" stays. The file
  // gets the text unconverted.
  OutputConsole()->Output("line %d\r\nnext\n\rlast\rcr%s", 1, "\n");
  DebugOutputConsole()->Output("debug %s\r\n", "text");
  OutputConsole()->Output("second\r\n");
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(out, "line 1\nnext\nlast\rcr\ndebug text\nsecond\n");
  EXPECT_EQ(ReadFile(output.path), "line 1\r\nnext\n\rlast\rcr\nsecond\r\n");
  EXPECT_EQ(ReadFile(debugOutput.path), "debug text\r\n");

  // A null name ends file output, so the next text must leave the file as it was.
  LogConsole_SetOutputFile(nullptr);
  LogConsole_SetDebugOutputFile(nullptr);
  ::testing::internal::CaptureStdout();
  OutputConsole()->Output("not in the file\n");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(output.path), "line 1\r\nnext\n\rlast\rcr\nsecond\r\n");
}

TEST(LogConsole, CutsLongTextsAndMirrorsToTheSink) {
  MemorySink sink;
  LogConsole_SetMirrorSink(&sink);
  const std::string longText(5000, 'a');
  ::testing::internal::CaptureStdout();
  DebugOutputConsole()->Output("%s", longText.c_str());
  DebugOutputConsole()->Output(nullptr);   // does nothing
  DebugOutputConsole()->Write("100%s\n");  // a text, never a format
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The sink is a local object, so it is detached before it goes out of scope.
  LogConsole_SetMirrorSink(nullptr);
  // The 5,000 characters are cut to 4,095, a 4,096-byte buffer less its terminator.
  std::string expected(4095, 'a');  // appended: GCC 12 warns about a fresh string + a text
  expected += "100%s\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(sink.text, out);
}

TEST(LogConsole, OutputDebugStringCopiesToStderr) {
  LogConsole_SetOutputDebugString(true);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  DebugOutputConsole()->Output("to both\r\n");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  LogConsole_SetOutputDebugString(false);
  // The stderr copy keeps CR LF, while stdout gets the converted line end.
  EXPECT_EQ(err, "to both\r\n");
  EXPECT_EQ(out, "to both\n");
}

TEST(LogConsole, CarriesTheFoundationsDiagnostics) {
  TempFile debugOutput("routed.txt");
  LogConsole_SetDebugOutputFile(debugOutput.path.c_str());
  LogConsole_RouteCoreOutput();
  ::testing::internal::CaptureStdout();
  CORE_DEBUG("pool %d\r\n", 3);
  CORE_LOG("log\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Taking the route out again keeps later tests from writing to the console. The file checked
  // below holds just the debug line, not the log line.
  Output_SetSink(nullptr);
  LogConsole_SetDebugOutputFile(nullptr);
  EXPECT_EQ(out, "pool 3\nlog\n");
  EXPECT_EQ(ReadFile(debugOutput.path), "pool 3\r\n");
}

}  // namespace
