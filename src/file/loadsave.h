// The file sandbox: every file a game names goes through here. Two roots: the program folder (the
// game's shipped files, read) and the save area (everything the game writes). The two mappings
// turn a game-supplied UTF-8 name into a full path under one of them, or refuse it with an empty
// output; the whole-file wrappers sit on top.
//
// Names: backslashes become "/", and "." and ".." are folded lexically (the disk is never asked).
// A path outside the roots is refused unless the sandbox is off or it is on an allow list: the
// read list (program-folder mapping) or the write list (save mapping). Exact entries match the
// whole path byte for byte; prefix entries match its start. A name placed below a root that leads
// out of it through a symbolic link (to a file, or through a folder; an absolute link, even one to
// the other root; where the system has no openat2, any link) is refused the same way; a name not
// made yet is kept when what exists of its folders stays inside. None of this needs /proc. The
// wrappers do not trust that check to hold: each opens what it touches (the file, or the folder
// it writes or deletes in) beneath the root's own descriptor, so a name swapped for a link in the
// meantime gets the operation refused, never carried outside.
//
// Writes never destroy the old file: the bytes go to a temporary file beside the target
// (".NAME.PID.HEX.tmp", NAME cut so that it fits the name limit), every write, the flush and the
// close are checked, and only then is it renamed over the target, all relative to the folder's
// descriptor.
//
// Threading: the mappings and wrappers run on any thread and never change the process's current
// directory. Roots and the sandbox switch are set at start-up (and by tests); allow-list entries
// are pushed from any thread and published by one atomic store of the list head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The output size the mappings' callers use; a mapped path that does not fit is refused.
inline constexpr size_t kLoadSavePathMax = 2048;

// --- roots and switches ---------------------------------------------------------------------------
// Each folder is kept with a trailing "/". A folder set here wins; else the runner's hook answers
// it (see LoadSave_SetFolderHooks); else the core file area's roots are used: the executable's
// folder and $XDG_DATA_HOME/<game>/. The working directory (the data file's folder) may stay
// unset; then the mappings skip it. A program folder that is not an absolute path (the
// executable's folder could not be found) is none: LoadSave_GetProgramFolder answers "" and no
// name maps into it.
void LoadSave_SetProgramFolder(const char* folder);
void LoadSave_SetSaveArea(const char* folder);
void LoadSave_SetWorkingDirectory(const char* folder);
// How the runner hands over folders it works out later (the save area exists only once the data
// file named the project). Each hook may be null; an empty answer counts as unset.
using LoadSaveFolderFn = std::string (*)();
void LoadSave_SetFolderHooks(LoadSaveFolderFn programFolder, LoadSaveFolderFn saveArea,
                             LoadSaveFolderFn workingDirectory);
std::string LoadSave_GetProgramFolder();
std::string LoadSave_GetSaveArea();
std::string LoadSave_GetWorkingDirectory();  // "" when unset
// The game options' sandbox-off bit (never set for a live wallpaper; the runner decides).
void LoadSave_SetSandboxOff(bool off);
bool LoadSave_IsSandboxOff();
// Routes the core's temporary and cache folders onto both allow lists as prefix entries.
void LoadSave_Init();

// --- allow lists ----------------------------------------------------------------------------------
struct PathAllowEntry {
  PathAllowEntry* next;
  char* path;       // owned copy
  uint8_t isPrefix; // 0: the whole path must match, 1: a folder prefix
};
struct PathAllowList;
PathAllowList* LoadSave_ReadAllowList();
PathAllowList* LoadSave_WriteAllowList();
void LoadSave_AddAllowEntry(PathAllowList* list, const char* path, bool isPrefix);
bool LoadSave_IsPathAllowed(PathAllowList* list, const char* path);
bool LoadSave_IsPathPrefixAllowed(PathAllowList* list, const char* path);
// Empties both lists. Tests only: no other thread may be reading them.
void LoadSave_ResetAllowLists();
// Game end: drops what the game added (dialog picks, paths a library allowed) and keeps the
// runner's temporary and cache folders while they exist. No other thread may be reading.
void LoadSave_ResetGameAllowLists();

// --- mapping --------------------------------------------------------------------------------------
// Full path of `name` resolved against the absolute folder `base`: backslashes become "/", "." and
// ".." are folded, repeated separators merge; ".." never climbs above "/". An absolute name ignores
// the base. A trailing separator is kept.
std::string LoadSave_ResolvePath(const std::string& base, const char* name);
// Program-folder path of a name: 0, or -1 with an empty output for a null name. Refused names give
// an empty output. A missing path below the program folder is matched without regard to ASCII case
// (shipped files named in another case than on disk). `out` holds outSize bytes (kLoadSavePathMax for the usual callers).
int LoadSave_GetBundleFileName(char* out, size_t outSize, const char* name);
// Save-area path: 0, or -1 with an empty output for a null or empty name. Refusals by the sandbox
// print "Error! not allowing file operation with filename '%s'.\n" with the resolved path.
int LoadSave_GetSaveFileName(char* out, size_t outSize, const char* name);

// --- whole files ----------------------------------------------------------------------------------
// The file at `path` in a new MemoryManager block of size + 1 bytes ending in a 0 byte; the size
// is stored when asked. Null when it is no regular readable file or larger than 2^31 − 2 bytes.
uint8_t* LoadSave_ReadFile(const char* path, uint32_t* outSize);
uint8_t* LoadSave_ReadSaveFile(const char* name, uint32_t* outSize);
uint8_t* LoadSave_ReadBundleFile(const char* name, uint32_t* outSize);
// Reads the program-folder file of `name` on a job-system worker (a thread of its own while the
// job system is not running) and calls callback(data, size, user) there; the callback owns the
// block (null with size 0 when the file could not be read). False when the name or the callback
// is null or no worker could take it.
using LoadSaveReadCallback = void (*)(uint8_t* data, uint32_t size, void* user);
bool LoadSave_ReadFileAsync(const char* name, LoadSaveReadCallback callback, void* user);
// Writes size bytes to the save-area file of `name`, making its missing folders. False when the
// name is refused or any step failed; the old file is then left as it was.
bool LoadSave_WriteFile(const char* name, const void* data, size_t size);
// The same at an exact path; a failure prints "_WriteFile: <system error>\n" on the debug output.
bool LoadSave_WriteFileRaw(const char* path, const void* data, size_t size);
// The errno value of this thread's last failed write (either function above; EPERM for a name the
// sandbox refused), 0 when the last write succeeded.
int LoadSave_LastWriteError();
// Prints "WARNING: <what> failed, <name> could not be written: <reason>\n" with the system's text
// for LoadSave_LastWriteError(): what a game sees of a failed save that has no failure value.
void LoadSave_WarnWriteFailed(const char* what, const char* name);
bool LoadSave_FileExists(const char* path);  // a regular file that can be opened for reading
bool LoadSave_BundleFileExists(const char* name);
bool LoadSave_SaveFileExists(const char* name);
int32_t LoadSave_GetFileSize(const char* path);  // -1 when it cannot be opened (or is too large)
int32_t LoadSave_GetBundleFileSize(const char* name);
int32_t LoadSave_GetSaveFileSize(const char* name);
bool LoadSave_DeleteFile(const char* name);  // the save-area file
// Removes, in `folder` and its subfolders, the temporary files the never-destroying write (and
// zip_unzip, which writes its entries the same way) leaves when its process dies in the middle
// (".NAME.PID.HEX.tmp", NAME perhaps cut short): only regular files of that pattern
// whose process is gone or started after the file was last written. Answers the count removed.
int32_t LoadSave_RemoveStaleTemporaries(const char* folder);
// A stdio stream on the exact path (no mapping); null on failure.
FILE* LoadSave_OpenFile(const char* path, const char* mode);
// Creates the missing folders of a file path; prints "Error creating directory %s (error code
// %u)\n" for a folder that cannot be made.
void File_CreateDirectoriesFor(const char* path);
