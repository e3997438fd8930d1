// Log, configuration, assertions, random numbers and the clock of the rollback library.
#include "rollback/netcode/support.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dialogs/dialogs.h"
#include "platform/os/clock.h"
#include "platform/os/process.h"

namespace rbnet {
namespace {

uint32_t MonotonicMs() {
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(os::MonotonicNow()).count());
}

// Process-wide: the library's clock, log and random source (tests set them), not game state.
MillisecondClock g_clock = nullptr;

struct LogState {
  int toFile = -1;  // -1 until read
  bool started = false;
  uint32_t start = 0;
  FILE* file = nullptr;
};
LogState g_log;

uint32_t g_random = 1;

// The C run-time's reading of a number: leading blanks, a sign, decimal digits; 0 for none.
long long LeadingInteger(const char* text) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  return errno == ERANGE ? (v < 0 ? INT32_MIN : INT32_MAX) : v;
}

int g_logEnabled = -1;  // -1 until the environment was read

}  // namespace

uint32_t NowMs() { return g_clock ? g_clock() : MonotonicMs(); }
void SetMillisecondClock(MillisecondClock clock) { g_clock = clock; }

bool GetConfigBool(const char* name) {
  const auto value = os::GetEnv(name);
  if (!value || value->empty()) return false;
  std::string text = value->substr(0, 1023);
  if (LeadingInteger(text.c_str()) != 0) return true;
  return strcasecmp(text.c_str(), "true") == 0;
}

int32_t GetConfigInt(const char* name) {
  const auto value = os::GetEnv(name);
  if (!value) return 0;
  const long long v = LeadingInteger(value->substr(0, 1023).c_str());
  return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

bool LogEnabled() {
  if (g_logEnabled < 0) g_logEnabled = GetConfigBool("rbnet_log") ? 1 : 0;
  return g_logEnabled != 0;
}

void ResetLogForTesting() {
  if (g_log.file) std::fclose(g_log.file);
  g_log = LogState{};
  g_logEnabled = -1;
}

void Log(const char* format, ...) {
  if (!LogEnabled()) return;
  if (g_log.toFile < 0) g_log.toFile = GetConfigBool("rbnet_log_file") ? 1 : 0;
  if (g_log.toFile && g_log.file == nullptr) {
    char name[64];
    std::snprintf(name, sizeof(name), "log-%d.log", int(getpid()));
    g_log.file = std::fopen(name, "w");
  }
  const uint32_t now = NowMs();
  if (!g_log.started) {
    g_log.started = true;
    g_log.start = now;
  }
  const int t = int(now - g_log.start);
  FILE* out = g_log.file ? g_log.file : stdout;
  std::fprintf(out, "%d.%03d : ", t / 1000, t % 1000);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  if (g_log.file) std::fflush(g_log.file);
}

void AssertionFailed(const char* expression, const char* file, int line) {
  char text[1024];
  const char* base = std::strrchr(file, '/');
  std::snprintf(text, sizeof(text), "Assertion: %s @ %s:%d (pid:%d)", expression, base ? base + 1 : file,
                line, int(getpid()));
  RB_LOG("%s\n\n\n\n", text);
  Dialog_ShowMessage("Rollback Assertion Failed", text);
  // A broken invariant is a failure: the exit status must say so.
  std::fflush(nullptr);
  std::_Exit(EXIT_FAILURE);
}

bool SeedRandom() {
  SeedRandomWith(NowMs() + uint32_t(getpid()));
  return true;
}

void SeedRandomWith(uint32_t seed) { g_random = seed; }

int Random() {
  g_random = g_random * 214013u + 2531011u;
  return int((g_random >> 16) & 0x7FFF);
}

}  // namespace rbnet
