// Fatal-signal handling: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT the handler prints the
// crash header and the script call stack on stdout, writes a crash report file named by a fresh
// uuid into the dump folder, prints the signal and address, and ends the process with _exit(1).
//
// The handler runs on its own alternate stack and is async-signal-safe: it only uses static
// buffers, write(2), open(2), mkdir(2), getrandom(2) and _exit(2), never the heap, stdio or locks.
// A second fault inside the handler ends the process with _exit(1) at once.
//
// Threading: install, settings and uninstall from the main thread; the handler runs on whichever
// thread faulted.
#pragma once

// Writes the script call stack lines to a descriptor; must be async-signal-safe.
using CrashStackWriter = void (*)(int fd);

struct CrashSettings {
  bool write_dump = true;   // write the report file
  bool full_dump = false;   // the report also carries the process's memory map
};

// Installs the handlers (again: replaces the settings). Keeps the previous handlers for
// Crash_Uninstall.
void Crash_Install(const CrashSettings& settings);
void Crash_Uninstall();
bool Crash_Installed();

// Folder for report files; copied (cut at 1,023 bytes). Empty: the current folder.
void Crash_SetDumpFolder(const char* folder);
void Crash_SetStackWriter(CrashStackWriter writer);
// The failing script function's name, or null; copied.
void Crash_SetFunctionName(const char* name);

// Writes the report file for `signal` now (what the handler does after printing the stack);
// exposed for tests. Prints its progress on stdout. Returns false when the file failed.
bool Crash_WriteDump(int signal, const void* address);
// A new random uuid in its text form (36 characters and a NUL).
void Crash_NewUuid(char out[37]);
