// The five tables through which the engine lends the audio library its allocator, files, logging,
// locks and threads.
#include <cstdarg>
#include <cstdio>
#include <new>
#include <thread>

#include "audio/frontend/audio_frontend.h"
#include "audio/mixer/audio_callbacks.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "core/thread.h"

namespace {

void* MemAlloc(uint64_t size) {
  if (size == 0) return nullptr;
  return MemoryManager::AllocChecked(size, nullptr, 0, true);
}

// Marked 0x1234ABCD below the address only when rounding moved it, so Free finds the block.
void* MemAllocAligned(uint64_t alignment, uint64_t size) {
  if (size == 0) return nullptr;
  return MemoryManager::AllocAligned(size, alignment);
}

void MemFree(void* block) { MemoryManager::Free(block); }

// The path is used as it stands: the library already holds a full path.
int FileOpen(const char* path, void* user, int (*onOpened)(void*, void*), int (*onFailed)(void*)) {
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return onFailed(user);
  return onOpened(f, user);
}
int FileClose(void* file) { return std::fclose(static_cast<FILE*>(file)); }
uint64_t FileRead(void* buffer, uint64_t size, uint64_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<FILE*>(file));
}
int FileSeek(void* file, int32_t offset, int32_t origin) { return std::fseek(static_cast<FILE*>(file), offset, origin); }
int32_t FileTell(void* file) { return int32_t(std::ftell(static_cast<FILE*>(file))); }

// Formatted once; the text is printed through "%s", so a '%' in a sound's name stays as it is.
void LogPrint(int, const char* format, ...) {
  char text[1024] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  DebugOutputConsole()->Output("%s", text);
}

void* MutexCreate() { return new Mutex; }
void MutexDestroy(void* m) { delete static_cast<Mutex*>(m); }
void AudioMutexLock(void* m) { static_cast<Mutex*>(m)->Lock(); }
void AudioMutexUnlock(void* m) { static_cast<Mutex*>(m)->Unlock(); }

struct StartRecord {
  int (*procedure)(void*);
  void* argument;
};

uint32_t ThreadEntry(void* argument) {
  auto* r = static_cast<StartRecord*>(argument);
  int (*procedure)(void*) = r->procedure;
  void* arg = r->argument;
  delete r;
  return uint32_t(procedure(arg));
}

// A thread that cannot start leaves no handle, so the library sees it never ran and fails the
// work it was for; nothing is joined.
void ThreadCreate(void** handle, int (*procedure)(void*), void* argument) {
  auto* t = new Thread;
  *handle = t;
  t->SetPassSelf(false);
  auto* r = new StartRecord{procedure, argument};
  if (t->Start(&ThreadEntry, r)) return;
  delete r;
  DebugOutputConsole()->Output("Error: could not start an audio thread (system error %u)\n", t->LastError());
  delete t;
  *handle = nullptr;
}

void ThreadJoin(void* handle) {
  auto* t = static_cast<Thread*>(handle);
  if (t == nullptr) return;
  t->RequestQuit();
  t->Join();
  delete t;
}

void ThreadSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
bool ThreadShouldStop(void* handle) { return handle != nullptr && static_cast<Thread*>(handle)->IsQuitRequested(); }

}  // namespace

void Audio_SetAllocatorCallbacks() {
  const RKALAllocatorFunctions t{&MemAlloc, &MemAllocAligned, &MemFree};
  Audio_ReportError(RKAL_SetAllocatorFunctions(&t));
}

void Audio_SetFileCallbacks() {
  const RKALFileSystemFunctions t{&FileOpen, &FileClose, &FileRead, &FileSeek, &FileTell};
  Audio_ReportError(RKAL_SetFilesystemFunctions(&t));
}

void Audio_SetLoggingCallback() {
  const RKALLoggingFunctions t{&LogPrint};
  Audio_ReportError(RKAL_SetLoggingFunction(&t));
}

void Audio_SetMutexCallbacks() {
  const RKALMutexFunctions t{&MutexCreate, &MutexDestroy, &AudioMutexLock, &AudioMutexUnlock};
  Audio_ReportError(RKAL_SetMutexFunctions(&t));
}

void Audio_SetThreadCallbacks() {
  const RKALThreadFunctions t{&ThreadCreate, &ThreadJoin, &ThreadSleep, &ThreadShouldStop};
  Audio_ReportError(RKAL_SetThreadFunctions(&t));
}
