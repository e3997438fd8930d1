// Files, directories and paths. Paths are UTF-8 byte strings handed to the kernel unchanged, so
// any name the file system accepts works; a path holding a NUL byte is refused (EINVAL) rather
// than cut short. The separator is "/".
//
// WriteFile never leaves a half-written file under the target name: it writes a temporary file
// beside the target, flushes it to disk and renames it over the target (a symbolic link under
// the target name is replaced, not written through). RenameFile moves a file
// across file systems by copying it into the target's directory and renaming it there.
// Functions here keep no state and may run on any thread; the current directory is process-wide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os/status.h"

namespace os {

Result<std::string> ReadFile(std::string_view path);
Status WriteFile(std::string_view path, std::string_view data);
Status RenameFile(std::string_view from, std::string_view to);
Status RemoveFile(std::string_view path);

bool FileExists(std::string_view path);       // exists, links followed; no directory or device
bool DirectoryExists(std::string_view path);  // exists and is a directory (links followed)

Status CreateDirectory(std::string_view path);    // one level; fails when it exists
Status CreateDirectories(std::string_view path);  // with missing parents; ok when it exists
// Deletes a directory and everything under it, read-only files and directories included.
// Symbolic links are removed, never followed. Stops at the first failure.
Status DeleteTree(std::string_view path);

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;  // links followed
};
// The entries of a directory without "." and "..", sorted by name (byte order).
Result<std::vector<DirectoryEntry>> ListDirectory(std::string_view path);

Result<std::string> CurrentDirectory();
Status SetCurrentDirectory(std::string_view path);

// base + "/" + part: exactly one "/" at the seam, whatever either side ends or starts with; an
// empty side gives the other unchanged. `part` is taken relative to `base` even when it starts
// with "/", so a caller-supplied part can never discard the base.
std::string JoinPath(std::string_view base, std::string_view part);

// Absolute path of the running executable, read as the process starts: /proc/self/exe, else the
// path exec was given (AT_EXECFN) resolved; an error when neither can be read.
Result<std::string> ProgramPath();

}  // namespace os
