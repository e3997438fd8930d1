// Inside the file sandbox: descriptors of mapped paths opened beneath their root. A mapped path
// is checked once by the mapping; the operation then opens what it touches (the file, or the
// folder it writes or deletes in) again beneath the root's own descriptor, so a name swapped for
// a link between the check and the operation cannot take it outside. Every system call of the
// sandbox that resolves a name lives in loadsave_map.cpp (these) or loadsave_io.cpp (the steps
// relative to an open folder).
#pragma once

#include <cstddef>
#include <string>

namespace loadsave {

// `path` opened with `flags` (and `mode` when they create): beneath the save area or the program
// folder when the sandbox is on and the path lies in one, links followed only while they stay
// below that root or land in the other one; as it is otherwise. -1 with errno set, EPERM for a
// name that leads out of both roots.
int OpenFile(const std::string& path, int flags, int mode = 0);

// The folder `path` names a file in, opened O_RDONLY | O_DIRECTORY the same way, with its missing
// folders made first when `make` is set (a folder that cannot be made prints "Error creating
// directory %s (error code %u)\n"). *leaf gets the file's name in it. -1 with errno set.
int OpenFolder(const std::string& path, bool make, std::string* leaf);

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
