#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/crash/crash.h"

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Process-wide: the crash handler is installed once; every start-up sets its settings again.
alignas(16) char g_altStack[64 * 1024];
struct sigaction g_previous[kSignalCount];
bool g_installed = false;
CrashSettings g_settings;
char g_folder[1024];
CrashStackReader g_stackReader = nullptr;
volatile sig_atomic_t g_inHandler = 0;

// The call stack of the crash being reported, read once by TakeStack. Room for the reader's
// longest stack (100 entries of a cut name and a line number). Process-wide: a crash ends the
// process, so none of it belongs to a game.
enum class StackState { None, Taken, Partial, Unreadable };
StackState g_stackState = StackState::None;
char g_stack[32 * 1024];
char g_function[256];
sigjmp_buf g_readJump;
volatile sig_atomic_t g_reading = 0;

// --- async-signal-safe text ---

void Put(int fd, const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

// Appends to a fixed buffer, always NUL-terminated.
struct Text {
  char* buf;
  size_t cap;
  size_t len = 0;
  Text(char* b, size_t c) : buf(b), cap(c) { buf[0] = 0; }
  Text& Add(const char* s) {
    while (*s && len + 1 < cap) buf[len++] = *s++;
    buf[len] = 0;
    return *this;
  }
  Text& Hex(uint64_t v, int digits) {
    char tmp[17];
    for (int i = digits - 1; i >= 0; --i) {
      tmp[i] = "0123456789abcdef"[v & 15];
      v >>= 4;
    }
    tmp[digits] = 0;
    return Add(tmp);
  }
  Text& Dec(uint64_t v) {
    char tmp[21];
    int i = 20;
    tmp[i] = 0;
    do {
      tmp[--i] = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
    return Add(tmp + i);
  }
};

// Runs the reader once. A fault inside it comes back here through the handler (Partial and
// Unreadable drop what it wrote; Partial keeps the function's name).
void TakeStack() {
  g_stack[0] = 0;
  g_function[0] = 0;
  g_stackState = StackState::None;
  if (g_stackReader == nullptr) return;
  if (sigsetjmp(g_readJump, 1) == 0) {
    g_reading = 1;
    const bool whole = g_stackReader(g_stack, sizeof g_stack, g_function, sizeof g_function);
    g_reading = 0;
    g_stack[sizeof g_stack - 1] = 0;
    g_function[sizeof g_function - 1] = 0;
    g_stackState = whole ? StackState::Taken : StackState::Partial;
  } else {
    g_function[0] = 0;
    g_stackState = StackState::Unreadable;
  }
  if (g_stackState != StackState::Taken) g_stack[0] = 0;
}

void PutStack(int fd) {
  if (g_stackState == StackState::Partial || g_stackState == StackState::Unreadable) Put(fd, kCrashStackUnreadable);
  else Put(fd, g_stack);
}

void Handler(int signal, siginfo_t* info, void*) {
  if (g_inHandler) {
    if (g_reading) {
      g_reading = 0;
      siglongjmp(g_readJump, 1);  // the reader faulted: the report goes on without the stack
    }
    _exit(1);  // a fault while reporting a fault
  }
  g_inHandler = 1;
  Put(1, "\n");
  Put(1, "Exception detected during headless!\n");
  Put(1, "LCL stack frame is!\n");
  TakeStack();
  PutStack(1);
  if (g_function[0] != 0) {
    Put(1, "Failing function is\n");
    Put(1, g_function);
    Put(1, "\n");
  }
  const void* address = info ? info->si_addr : nullptr;
  if (g_settings.write_dump) Crash_WriteDump(signal, address);
  // Static: a signal handler must not allocate. Scratch, no game state.
  static char line[128];
  Text t(line, sizeof line);
  t.Add("Exception happened code=").Hex(uint32_t(signal), 8).Add(" address=0x")
      .Hex(reinterpret_cast<uintptr_t>(address), 16).Add("\n");
  Put(1, line);
  _exit(1);
}

}  // namespace

void Crash_NewUuid(char out[37]) {
  uint8_t b[16] = {};
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(b + got, sizeof b - got, GRND_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  int o = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
    out[o++] = "0123456789abcdef"[b[i] >> 4];
    out[o++] = "0123456789abcdef"[b[i] & 15];
  }
  out[o] = 0;
}

bool Crash_WriteDump(int signal, const void* address) {
  // Static, as are the buffers below: a signal handler must not allocate. Scratch, no game state.
  static char uuid[37];
  static char name[1200];
  static char line[1400];
  Crash_NewUuid(uuid);
  Put(1, "CreateMiniDump called...\n");
  {
    Text t(line, sizeof line);
    t.Add("minidump - ").Add(uuid).Add("\n");
    Put(1, line);
  }
  Text n(name, sizeof name);
  const size_t folderLength = std::strlen(g_folder);
  if (folderLength > 0) {
    n.Add(g_folder);
    if (g_folder[folderLength - 1] != '/' && g_folder[folderLength - 1] != '\\') n.Add("/");
    // Every missing level is made, as a save makes its folders (the save area's parents may not
    // exist yet); one that fails makes the file fail below.
    static char dir[1024];
    std::memcpy(dir, g_folder, folderLength + 1);
    size_t d = folderLength;
    while (d > 1 && dir[d - 1] == '/') dir[--d] = 0;
    for (size_t i = 1; i < d; ++i) {
      if (dir[i] != '/' || dir[i - 1] == '/') continue;
      dir[i] = 0;
      ::mkdir(dir, 0700);
      dir[i] = '/';
    }
    ::mkdir(dir, 0700);
  }
  n.Add(uuid).Add(".dmp");
  const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    Text t(line, sizeof line);
    t.Add("CreateFile ").Add(name).Add(" failed. Error: ").Dec(uint32_t(errno)).Add(" \n");
    Put(1, line);
    return false;
  }
  {
    Text t(line, sizeof line);
    t.Add("Runner crash report\nsignal ").Dec(uint32_t(signal)).Add("\naddress 0x")
        .Hex(reinterpret_cast<uintptr_t>(address), 16).Add("\nfunction ")
        .Add(g_function[0] ? g_function : "-").Add("\ncallstack\n");
    Put(fd, line);
  }
  PutStack(fd);
  Put(fd, "backtrace\n");
  static void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  if (g_settings.full_dump) {
    Put(fd, "maps\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
      static char chunk[4096];
      for (;;) {
        const ssize_t r = ::read(maps, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t off = 0;
        while (off < r) {
          const ssize_t w = ::write(fd, chunk + off, size_t(r - off));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) break;
          off += w;
        }
      }
      ::close(maps);
    }
  }
  Put(1, "Minidump created.\n");
  {
    Text t(line, sizeof line);
    t.Add("Minidump filepath is ").Add(name).Add(".\n");
    Put(1, line);
  }
  ::close(fd);
  return true;
}

void Crash_Install(const CrashSettings& settings) {
  g_settings = settings;
  if (g_installed) return;
  // backtrace() loads its unwinder on first use, which may allocate: do it now, not in a fault.
  void* warm[2];
  ::backtrace(warm, 2);
  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof g_altStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_sigaction = Handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &sa, &g_previous[i]);
  g_installed = true;
}

void Crash_Uninstall() {
  if (!g_installed) return;
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  g_installed = false;
}

bool Crash_Installed() { return g_installed; }

void Crash_SetDumpFolder(const char* folder) {
  const size_t n = folder ? std::strlen(folder) : 0;
  const size_t keep = n < sizeof g_folder - 1 ? n : sizeof g_folder - 1;
  if (keep) std::memcpy(g_folder, folder, keep);
  g_folder[keep] = 0;
}

void Crash_SetStackReader(CrashStackReader reader) { g_stackReader = reader; }
