// The "File.." built-in group: numbered binary and text files, file search and management, file
// names, command-line parameters and environment, the one open INI file, HTTP requests, zip
// archives and CSV files, plus the JSON built-ins of the ds folder, registered in one table whose
// order fixes their ids.
//
// Every name a game supplies goes through the sandbox mappings (file/loadsave.h): existing files
// are found in the save area or the program folder, anything that changes the disk happens in the
// save area.
//
// Threading: the built-ins run on the main thread. Zip saves and asynchronous unzips run their
// archive work on job-system workers and report through the asynchronous request list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the group needs of the runner; any hook may be null (no parameters, not a wallpaper).
struct FilesHooks {
  int (*parameterCount)() = nullptr;
  const char* (*parameterString)(int index) = nullptr;  // null outside 0 .. count - 1
  bool (*isLiveWallpaper)() = nullptr;
};
void Files_SetHooks(const FilesHooks& hooks);

// Clears the file tables and registers the group's 70 built-ins in their fixed order.
void Files_Init();
// Closes every open file and the open INI without saving, forgets the search list and the open
// zip jobs' bookkeeping (game restart, tests).
void Files_Reset();

// The CSV reader behind load_csv: a new ds_grid of string cells, or -1 (missing, unreadable or
// empty file). Used by the fuzz target and benchmarks with text already in memory too.
int32_t Csv_LoadText(const char* text, size_t size);
int32_t Csv_Load(const char* name);

// Unpacks an archive held in memory into a save-area folder: the entry count, or 0 when it is no
// archive. Entries that would leave the folder are skipped.
int32_t Unzip_FromMemory(const void* bytes, size_t size, const char* folder);
// Whether an entry's full path (folder + "/" + name) stays inside the folder: no ".." component
// under either separator.
bool Unzip_IsSafePath(const std::string& folder, const std::string& full);
// The largest entry written (default 2^31 − 1 bytes; 0 restores it). Tests and fuzzing.
void Unzip_SetEntryCap(int64_t bytes);
