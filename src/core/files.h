// Files, directories, processes and messages: the runner's thin layer over the os layer for paths,
// directories, the temporary and cache folders, environment variables, the message box, opening a
// file or address with the desktop's handler, and the relaunch of the runner for game_change.
//
// Texts are UTF-8. Results called "texts" are new MemoryManager blocks the caller frees. Path
// routines treat both '/' and '\' as separators; directories the runner makes end in "/".
//
// The file area is the core layer's pair of roots: where a game's own files (the program's folder)
// and its saved files (the save area, $XDG_DATA_HOME/<game>/ by default) are. The file sandbox
// (file/loadsave.h) falls back to these roots when the runner names none. Names are joined below
// the root; a name never replaces the root.
//
// The temporary and cache folders live under $TMPDIR (or /tmp), are made with mode 0700, and are
// pushed on the file sandbox's allow lists through a hook. An existing cache folder is used only
// when it is a real directory owned by this user, since /tmp is shared.
//
// Threading: the path, directory and environment routines run on any thread; the game name, the
// roots, the hooks, the temporary and cache folders and Process_GameChange belong to the main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- game identity -------------------------------------------------------------------------------
// The game's name as the data file gives it ("" until then); used for folder names.
void Files_SetGameName(const char* name);
const char* Files_GetGameName();

// --- paths ----------------------------------------------------------------------------------------
// The part before the last separator, with it when keepSeparator; "" when there is none or the
// part would be empty.
char* Path_GetDirectory(const char* path, bool keepSeparator);
char* Path_GetFileName(const char* path);   // after the last separator, or the whole path
char* Path_GetExtension(const char* path);  // from the last '.', or ""
char* Path_GetDrive(const char* path);      // "C:" style prefix, or ""

// --- files and directories --------------------------------------------------------------------------
bool File_Exists(const char* path);       // no directory or device
bool Directory_Exists(const char* path);
bool Directory_Create(const char* path);  // one level
// Creates the missing parents, then the directory; true when it exists. Prints
// "Error creating directory %s (error code %u)\n" on failure.
bool Directory_CreateRecursive(const char* path);
// Deletes the directory and everything in it (read-only files too); false on the first failure.
bool Directory_Delete(const char* path);
int File_Rename(const char* oldPath, const char* newPath);  // 0, or -1
char* Directory_GetCurrent();                               // null when it cannot be read

// --- temporary and cache folders ------------------------------------------------------------------
// Receives a folder the runner made, to push on both allow lists of the file sandbox.
using FilesAllowHook = void (*)(const char* prefix);
void Files_SetAllowHook(FilesAllowHook hook);
// The root both folders go under: $TMPDIR, else /tmp, ending in "/". Tests may override it.
void Files_SetTempRoot(const char* root);  // null restores the default
std::string Files_GetTempRoot();

// Makes "<root><game>.<seconds>/" ("Loomcraft" for a game without a name), counting up while the
// name is taken, and records it. The folder, or null (with a message) when it cannot be made. The
// folder is held locked (and marked so) while this process uses it.
const char* TempDir_Create();
// Removes, under the root, the temporary folders of runners that ended without removing theirs (a
// fatal signal, a kill): only real folders of that form, ours, bearing the mark and no longer
// locked; links are never followed. Answers the count removed.
int32_t TempDir_RemoveStale();
const char* TempDir_Get();  // null before TempDir_Create succeeded
// "<root><game>/", made on first use and then remembered; null when the game has no name.
const char* CacheDir_Get();
const char* CacheDir_Made();  // null until CacheDir_Get made it; makes nothing
// Forgets both folders (tests, and a relaunch in the same process).
void Files_ResetFolders();

// --- file area (the file sandbox's default roots) -------------------------------------------------
void FileArea_SetSaveRoot(const char* root);    // null restores $XDG_DATA_HOME/<game>/
void FileArea_SetBundleRoot(const char* root);  // null restores the program's folder
std::string FileArea_SavePath(std::string_view name);
std::string FileArea_BundlePath(std::string_view name);  // "" when the program's folder is not known
// The whole file: from the save area when it exists there (unless bundleOnly), else from the
// game's folder. False when neither can be read.
bool FileArea_Read(std::string_view name, std::string* out, bool bundleOnly);
// Writes the file into the save area, making missing folders; false when it cannot.
bool FileArea_WriteSave(std::string_view name, std::string_view data);

// --- environment, message box, shell ---------------------------------------------------------------
char* Environment_GetVariable(const char* name);  // null when unset; "" when set empty

void MessageBox_SetCaption(const char* caption);  // "Made with Loomcraft" until the game sets one
const char* MessageBox_GetCaption();
// Shows the text with an OK button (stderr without a display); returns 1 (OK).
int MessageBox_Show(const char* text);

// Opens a file or address with the desktop's handler (xdg-open, looked up in PATH, no shell).
// `parameters` cannot be passed through xdg-open and are ignored; `directory` is the handler's
// working directory when not empty. False when no handler could be started or it failed at once.
bool Shell_Open(const char* file, const char* parameters, const char* directory);

// --- game_change ---------------------------------------------------------------------------------
// What the rest of the runner does around a relaunch. Every hook may be null.
struct GameChangeHooks {
  // Writes the window's state into the shared runner block before the child starts.
  void (*write_window_state)(void* block);
  bool (*is_exclusive_fullscreen)();
  void (*leave_fullscreen)();  // borderless, at 0,0, at the display size
  // The shutdown of this runner, in this order.
  void (*audio_shutdown)();
  void (*graphics_shutdown)();
  void (*buffers_free)();
  void (*ds_free)();
  void (*gc_release_globals)();
  void (*gc_collect_all)();
  void (*gc_reset_generations)();
  // Ends the process; null uses _exit after flushing stdio.
  void (*exit_process)(int code);
};
void Process_SetGameChangeHooks(const GameChangeHooks& hooks);
// The shared runner block this runner uses: its mapping, its size and the descriptor a child
// inherits. A null block means there is none (the child gets no block).
void Process_SetSharedBlock(void* data, size_t size, int descriptor);
// The environment variable that hands the block's descriptor ("%llX") to the child.
constexpr const char* kRunnerBlockVariable = "LOOMCRAFT_RUNNER_BLOCK_HANDLE";
constexpr size_t kRunnerBlockPidOffset = 80;      // u32: the successor's process id
constexpr size_t kRunnerBlockCounterOffset = 88;  // u32: presented-frame counter
// How long the old runner waits for the new one's first frame.
constexpr int kGameChangeWaitMs = 30000;  // a sanitizer build starting on a busy machine is slow
// The longest launch-parameter text game_change passes on (a Windows command line's limit).
constexpr size_t kGameChangeMaxParameters = 32767;

// Splits a command-line text into arguments: blanks outside double quotes separate them, the
// quotes themselves are dropped ("" gives an empty argument).
std::vector<std::string> Process_SplitArguments(const char* text);

// Starts a new runner (this program) with `parameters` as its arguments, in the current directory
// joined with `workingDirectory`, hands it the shared block, shuts this runner down and ends the
// process: 0 once the child has presented a frame or is still alive after the wait, 1 when the
// child ended first. Returns only when the child could not be started: a folder that does not
// exist and parameters longer than kGameChangeMaxParameters are refused with a line on the debug
// console before anything is started.
void Process_GameChange(const char* parameters, const char* workingDirectory);
