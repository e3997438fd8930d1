// Inside the file sandbox: descriptors of mapped paths opened beneath their root. A mapped path
// is checked once by the mapping; the operation then opens what it touches (the file, or the
// folder it writes or deletes in) again beneath the root's own descriptor, so a name swapped for
// a link between the check and the operation cannot take it outside. Every step of the sandbox
// that resolves a name is made in loadsave_map.cpp (these) or loadsave_io.cpp (the steps relative
// to an open folder), through the descriptor calls of platform/os/fs_descriptors.h.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace loadsave {

// `path` opened with `flags` (and `mode` when they create): beneath the save area or the program
// folder when the sandbox is on and the path lies in one, links followed only while they stay
// below that root (os::OpenBeneath); as it is otherwise. -1 with errno set, EPERM for a name that
// leads out of its root.
int OpenFile(const std::string& path, int flags, int mode = 0);

// The folder `path` names a file in, opened O_RDONLY | O_DIRECTORY the same way, with its missing
// folders made first when `make` is set (a folder that cannot be made prints "Error creating
// directory %s (error code %u)\n"). *leaf gets the file's name in it. -1 with errno set.
int OpenFolder(const std::string& path, bool make, std::string* leaf);

// Makes the folder `folder` and its missing parents, each beneath the root as OpenFolder makes
// them (a folder that cannot be made prints the message above); true when it is a folder then.
bool MakeFolders(const std::string& folder);

// stat of `path` (links followed) on a descriptor opened as OpenFile opens it; false when none.
bool StatPath(const std::string& path, struct stat* st);

// True when the open folder `fd` is the save area itself.
bool IsSaveArea(int fd);

// Renames `from` to `to`, each in its folder opened as OpenFolder opens it (renameat between the
// two descriptors; across file systems the file is copied and the source removed). -1 or 0.
int RenamePath(const std::string& from, const std::string& to);

// Removes the folder `path` and everything in it: its parent opened as OpenFolder opens it, then
// every level through descriptors, links removed and never followed. Never the save area itself.
// False on the first failure.
bool RemoveFolder(const std::string& path);

// The entries of the folder `path` names a file in, with the last component of `path` as *leaf,
// in name order, each with its mode as stat gives it (links followed only as OpenFile follows
// them; 0 for a link that leads nowhere allowed). False when the folder cannot be opened.
struct FolderEntry {
  std::string name;
  uint32_t mode = 0;
};
bool ListFolder(const std::string& path, std::string* leaf, std::vector<FolderEntry>* entries);

// A file written in pieces the way LoadSave_WriteFile writes a whole one: its folder opened as
// OpenFolder opens it (missing folders made), a temporary ".NAME.PID.HEX.tmp" beside it (the
// start-up sweep's pattern), and only a Commit puts it under its name; otherwise the temporary
// goes when the writer does.
class PieceWriter {
 public:
  explicit PieceWriter(const std::string& path);
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  bool Ok() const { return fd_ >= 0; }
  bool Write(const void* data, size_t size);  // every byte, or false
  bool Commit();  // synced, closed and renamed over the name; false when any step failed

 private:
  int folder_ = -1;
  int fd_ = -1;
  std::string leaf_;
  std::string temp_;
};

}  // namespace loadsave
