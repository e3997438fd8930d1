// Fatal-signal handling: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the handler prints the
// crash header and the script call stack on stdout, writes a crash report file named by a fresh
// uuid into the dump folder (with the same call stack), prints the signal and address, and ends
// the process with _exit(1).
//
// The handler runs on its own alternate stack and is async-signal-safe: it only uses static
// buffers, write(2), open(2), mkdir(2), getrandom(2) and _exit(2), never the heap, stdio or locks.
// The call stack comes from the reader the caller installs, run once per crash into a fixed
// buffer. A fault inside the reader (it follows pointers nobody can vouch for in a crash) ends
// the reading, and the report says the call stack could not be taken; any other fault inside the
// handler ends the process with _exit(1) at once.
//
// Threading: install, settings and uninstall from the main thread; the handler runs on whichever
// thread faulted.
#pragma once

#include <cstddef>

// Reads the script call stack into `stack`, one line per entry each ended by "\n", and the
// failing function's name into `function` (empty: none); both NUL-terminated within their sizes.
// False when the stack could not be read whole (`function` still counts). Runs inside the signal
// handler: async-signal-safe, no allocation, no locks.
using CrashStackReader = bool (*)(char* stack, size_t stackSize, char* function, size_t functionSize);

// What the report says in place of the call stack when it could not be read.
inline constexpr const char* kCrashStackUnreadable = "The script call stack could not be taken.\n";

struct CrashSettings {
  bool write_dump = true;   // write the report file
  bool full_dump = false;   // the report also carries the process's memory map
};

// Installs the handlers (again: replaces the settings). Keeps the previous handlers for
// Crash_Uninstall.
void Crash_Install(const CrashSettings& settings);
void Crash_Uninstall();
bool Crash_Installed();

// Folder for report files, made with its missing parents when a report is written; copied (cut at
// 1,023 bytes). Empty: the current folder.
void Crash_SetDumpFolder(const char* folder);
// Null: no call stack and no failing function.
void Crash_SetStackReader(CrashStackReader reader);

// Writes the report file for `signal` now, with the call stack the handler took (none outside
// it); exposed for tests. Prints its progress on stdout. Returns false when the file failed.
bool Crash_WriteDump(int signal, const void* address);
// A new random uuid in its text form (36 characters and a NUL).
void Crash_NewUuid(char out[37]);
