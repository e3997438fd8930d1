// The runner's spine: process entry, the start-up chain, the frame loop, the ordered shutdown and
// the in-process relaunch of an "-exit" game.
//
// `WinMain` takes the whole command line as one UTF-8 text (the executable joins its arguments,
// quoting those that hold spaces or control characters) and returns the process exit code. It may
// run more than once per process (tests do); the run flags survive between runs exactly as they
// survive a relaunch. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Process entry. Returns the exit code: g_ExitCode, or 1 when no game could be had or it failed
// to start.
int WinMain(const char* commandLine);

// Joins arguments into one command line as the parser reads it back: an argument holding a
// character below 33 (or an empty one) is put in double quotes.
std::string Runner_JoinArguments(const std::vector<std::string>& arguments);

// The executable's full path (os::ProgramPath), "" when it could not be read.
const std::string& Runner_GetProgramPath();
// The executable's folder with a trailing "/"; "" when its path could not be read.
std::string Runner_GetProgramFolder();

// Built by the start-up; read by scripts (parameter_count / parameter_string).
int Runner_ParameterCount();
const char* Runner_ParameterString(int index);  // null outside 0 .. count - 1

// The save-area prefix: empty before the data file named the project, then
// "$XDG_DATA_HOME/<project>/".
const std::string& LoadSave_InitSavePrePend();

// Main-thread services.
void Win32_ProcessMessages();
void CheckMainThread(const char* what);
void Timing_SetSchedulerResolution(int milliseconds);
void Runner_SetLocale();
