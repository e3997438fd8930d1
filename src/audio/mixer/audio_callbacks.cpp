/*
 * Holds the library's five service tables as globals that start with built-in functions, and lets
 * a host replace them. Each installer goes through one template that restores the defaults,
 * refuses an incomplete table before writing anything, or copies the whole table. The accessors
 * hand out references to the globals, so a later installation shows through references already
 * held. Nothing here locks the tables, so installation must be over before other threads use them.
 */
#include "audio/mixer/audio_callbacks.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/library/audio_result.h"
#include "platform/os/clock.h"

namespace {

// calloc supplies the zero fill that the table promises for Alloc.
void* DefaultAlloc(uint64_t size) { return std::calloc(size, 1); }
void* DefaultAllocAligned(uint64_t, uint64_t size) { return std::calloc(size, 1); }
void DefaultFree(void* block) { std::free(block); }

// One of the two callbacks runs before this returns, and its result is passed on. onOpened takes
// over the FILE and has to see that it gets closed.
int DefaultOpen(const char* path, void* user, int (*onOpened)(void*, void*), int (*onFailed)(void*)) {
  std::FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  return f != nullptr ? onOpened(f, user) : onFailed(user);
}
int DefaultClose(void* file) { return std::fclose(static_cast<std::FILE*>(file)); }
// fread counts whole elements, not bytes: with 10 bytes left and size 4 it returns 2.
uint64_t DefaultRead(void* buffer, uint64_t size, uint64_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}
int DefaultSeek(void* file, int32_t offset, int32_t origin) {
  return std::fseek(static_cast<std::FILE*>(file), offset, origin);
}
int32_t DefaultTell(void* file) { return static_cast<int32_t>(std::ftell(static_cast<std::FILE*>(file))); }

// The level is ignored, so messages of every level are printed. The flush brings each one out at
// once, even if the process stops right after.
void DefaultLog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// Recursive, so a thread already holding the mutex can lock it again; it is released after as many
// unlocks as locks.
void* DefaultMutexCreate() { return new std::recursive_mutex; }
void DefaultMutexDestroy(void* m) { delete static_cast<std::recursive_mutex*>(m); }
void DefaultMutexLock(void* m) { static_cast<std::recursive_mutex*>(m)->lock(); }
void DefaultMutexUnlock(void* m) { static_cast<std::recursive_mutex*>(m)->unlock(); }

// std::thread cannot be told to stop, so the handle carries a flag that the body has to poll.
struct DefaultThread {
  std::thread thread;
  std::atomic<bool> stop{false};
};
void DefaultThreadCreate(void** handle, int (*entry)(void*), void* argument) {
  auto* t = new DefaultThread;
  *handle = t;  // visible before the body can ask for it
  // The body may already run while this assignment completes, but through the handle it reads only
  // `stop`. Its int result is dropped.
  t->thread = std::thread([entry, argument] { entry(argument); });
}
// The flag goes up before the wait, or a polling body would never finish. The handle is deleted
// here, so it must not be joined or polled again, and a thread must not join itself.
void DefaultThreadJoin(void* handle) {
  auto* t = static_cast<DefaultThread*>(handle);
  t->stop.store(true, std::memory_order_seq_cst);
  if (t->thread.joinable()) t->thread.join();
  delete t;
}
void DefaultThreadSleep(uint32_t ms) {
  os::SleepFor(std::chrono::milliseconds(ms));
}
bool DefaultThreadShouldStop(void* handle) {
  return static_cast<DefaultThread*>(handle)->stop.load(std::memory_order_seq_cst);
}

constexpr RKALAllocatorFunctions kDefaultAllocator{DefaultAlloc, DefaultAllocAligned, DefaultFree};
constexpr RKALFileSystemFunctions kDefaultFiles{DefaultOpen, DefaultClose, DefaultRead, DefaultSeek,
                                                DefaultTell};
constexpr RKALLoggingFunctions kDefaultLogging{DefaultLog};
constexpr RKALMutexFunctions kDefaultMutexes{DefaultMutexCreate, DefaultMutexDestroy,
                                             DefaultMutexLock, DefaultMutexUnlock};
constexpr RKALThreadFunctions kDefaultThreads{DefaultThreadCreate, DefaultThreadJoin,
                                              DefaultThreadSleep, DefaultThreadShouldStop};

// Process-wide: the callback tables are installed with the library and outlive every game.
RKALAllocatorFunctions g_allocator = kDefaultAllocator;
RKALFileSystemFunctions g_files = kDefaultFiles;
RKALLoggingFunctions g_logging = kDefaultLogging;
RKALMutexFunctions g_mutexes = kDefaultMutexes;
RKALThreadFunctions g_threads = kDefaultThreads;

// Copies `table` over `current` when every slot is set (a null table restores `defaults`).
template <class Table, class... Slots>
uint32_t Install(Table& current, const Table& defaults, const Table* table, const char* what,
                 Slots... slots) {
  if (table == nullptr) {
    current = defaults;
    return RKAL_RESULT_OK;
  }
  // Tests only the members the installer lists, so a slot added to a table must also be added to
  // its RKAL_Set call.
  if (((table->*slots == nullptr) || ...)) {
    return RKAL_SetError(RKAL_RESULT_NULL_POINTER, "Required %s function was not supplied\n", what);
  }
  current = *table;
  return RKAL_RESULT_OK;
}

}  // namespace

uint32_t RKAL_SetAllocatorFunctions(const RKALAllocatorFunctions* t) {
  using T = RKALAllocatorFunctions;
  return Install(g_allocator, kDefaultAllocator, t, "allocator", &T::Alloc, &T::AllocAligned, &T::Free);
}
uint32_t RKAL_SetFilesystemFunctions(const RKALFileSystemFunctions* t) {
  using T = RKALFileSystemFunctions;
  return Install(g_files, kDefaultFiles, t, "filesystem", &T::Open, &T::Close, &T::Read, &T::Seek,
                 &T::Tell);
}
uint32_t RKAL_SetLoggingFunction(const RKALLoggingFunctions* t) {
  using T = RKALLoggingFunctions;
  return Install(g_logging, kDefaultLogging, t, "logging", &T::Log);
}
uint32_t RKAL_SetMutexFunctions(const RKALMutexFunctions* t) {
  using T = RKALMutexFunctions;
  return Install(g_mutexes, kDefaultMutexes, t, "mutex", &T::Create, &T::Destroy, &T::Lock, &T::Unlock);
}
uint32_t RKAL_SetThreadFunctions(const RKALThreadFunctions* t) {
  using T = RKALThreadFunctions;
  return Install(g_threads, kDefaultThreads, t, "thread", &T::Create, &T::Join, &T::Sleep,
                 &T::ShouldStop);
}

const RKALAllocatorFunctions& RkalAllocator() { return g_allocator; }
const RKALFileSystemFunctions& RkalFileSystem() { return g_files; }
const RKALLoggingFunctions& RkalLogging() { return g_logging; }
const RKALMutexFunctions& RkalMutexes() { return g_mutexes; }
const RKALThreadFunctions& RkalThreads() { return g_threads; }
