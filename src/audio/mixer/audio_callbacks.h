// The five host service tables of the audio library: memory, files, logging, mutexes, threads.
//
// Every table starts out holding built-in defaults (the C heap, stdio file streams, stdout, a
// re-entrant std::recursive_mutex, std::thread with a stop flag), so the library works when the
// host installs nothing. The host installs its tables once, before RKAL_Init, and keeps them until
// after RKAL_Quit: every block, mutex and thread goes back through the table that made it. The
// tables are plain globals read without a lock by every library thread.
//
// AudioMutex and AudioThread are the two handle classes the rest of the library uses.
#pragma once

#include <cstdint>

struct RKALAllocatorFunctions {
  void* (*Alloc)(uint64_t size);                          // zero-filled, or null
  void* (*AllocAligned)(uint64_t alignment, uint64_t size);
  void (*Free)(void* block);                              // null allowed
};

struct RKALFileSystemFunctions {
  int (*Open)(const char* path, void* user, int (*onOpened)(void* file, void* user),
              int (*onFailed)(void* user));
  int (*Close)(void* file);
  uint64_t (*Read)(void* buffer, uint64_t elementSize, uint64_t count, void* file);
  int (*Seek)(void* file, int32_t offset, int32_t origin);  // 0 on success
  int32_t (*Tell)(void* file);
};

struct RKALLoggingFunctions {
  // Levels: 1 unsupported device query, 2 errors, 3 warnings, 4 and 5 notes.
  void (*Log)(int level, const char* format, ...);
};

struct RKALMutexFunctions {
  void* (*Create)();
  void (*Destroy)(void* mutex);
  void (*Lock)(void* mutex);    // must be re-entrant
  void (*Unlock)(void* mutex);
};

struct RKALThreadFunctions {
  void (*Create)(void** handle, int (*entry)(void*), void* argument);
  void (*Join)(void* handle);          // asks the thread to stop, waits, frees the handle
  void (*Sleep)(uint32_t milliseconds);
  bool (*ShouldStop)(void* handle);
};

// Installers: null puts the defaults back (0); a table with every slot set is copied (0); a table
// with a null slot changes nothing and answers 3 with "Required ... function was not supplied\n".
uint32_t RKAL_SetAllocatorFunctions(const RKALAllocatorFunctions* table);
uint32_t RKAL_SetFilesystemFunctions(const RKALFileSystemFunctions* table);
uint32_t RKAL_SetLoggingFunction(const RKALLoggingFunctions* table);
uint32_t RKAL_SetMutexFunctions(const RKALMutexFunctions* table);
uint32_t RKAL_SetThreadFunctions(const RKALThreadFunctions* table);

// The tables in force.
const RKALAllocatorFunctions& RkalAllocator();
const RKALFileSystemFunctions& RkalFileSystem();
const RKALLoggingFunctions& RkalLogging();
const RKALMutexFunctions& RkalMutexes();
const RKALThreadFunctions& RkalThreads();

// Logs through the installed logging table.
template <class... Args>
inline void RkalLog(int level, const char* format, Args... args) {
  RkalLogging().Log(level, format, args...);
}

class AudioMutex {
 public:
  AudioMutex() : handle_(RkalMutexes().Create()) {}
  ~AudioMutex() {
    if (handle_ != nullptr) RkalMutexes().Destroy(handle_);
  }
  AudioMutex(AudioMutex&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  AudioMutex(const AudioMutex&) = delete;
  AudioMutex& operator=(const AudioMutex&) = delete;
  AudioMutex& operator=(AudioMutex&&) = delete;

  void Lock() { RkalMutexes().Lock(handle_); }
  void Unlock() { RkalMutexes().Unlock(handle_); }

 private:
  void* handle_;
};

class [[nodiscard]] AudioLock {
 public:
  explicit AudioLock(AudioMutex& m) : m_(m) { m_.Lock(); }
  ~AudioLock() { m_.Unlock(); }
  AudioLock(const AudioLock&) = delete;
  AudioLock& operator=(const AudioLock&) = delete;

 private:
  AudioMutex& m_;
};

// A library thread. Bodies poll IsQuitRequested(); Join() (and the destructor) raise the stop flag
// and wait, so a body that never polls never ends.
class AudioThread {
 public:
  AudioThread() = default;
  AudioThread(int (*entry)(void*), void* argument) { RkalThreads().Create(&handle_, entry, argument); }
  ~AudioThread() { Join(); }
  AudioThread(AudioThread&& other) noexcept { Swap(other); }
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;
  AudioThread& operator=(AudioThread&&) = delete;

  // Starts a thread straight into this (empty) handle, so the body can poll it from its first
  // instruction.
  void Start(int (*entry)(void*), void* argument) {
    Join();
    RkalThreads().Create(&handle_, entry, argument);
  }
  void Reset() { handle_ = nullptr; }
  void Swap(AudioThread& other) {
    void* h = handle_;
    handle_ = other.handle_;
    other.handle_ = h;
  }
  void Join() {
    if (handle_ == nullptr) return;
    RkalThreads().Join(handle_);
    handle_ = nullptr;
  }
  bool IsQuitRequested() const { return handle_ != nullptr && RkalThreads().ShouldStop(handle_); }
  bool Running() const { return handle_ != nullptr; }
  static void SleepMs(uint32_t ms) { RkalThreads().Sleep(ms); }

 private:
  void* handle_ = nullptr;
};
