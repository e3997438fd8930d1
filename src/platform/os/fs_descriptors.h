// Files and folders by descriptor, for opening names beneath a folder without leaving it and for
// working on names relative to an open folder.
//
// Descriptors are plain ints; every call answers -1 (or "" or false) with errno set on failure
// and leaves errno as the failing call set it. Flags are open(2)'s; O_CLOEXEC is always added.
// The caller closes what it opened with Close. Nothing here keeps state; any thread may call.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// The flag of an open that opens nothing (O_PATH): a descriptor only to stat or to open beneath.
inline constexpr int kOpenPathOnly = O_PATH;

// open(2) of a path, retried when a signal interrupts it.
int Open(const char* path, int flags, int mode = 0);
// open(2) without the retry.
int OpenOnce(const char* path, int flags, int mode = 0);
// openat(2) of a name in a folder.
int OpenAt(int folder, const char* name, int flags, int mode = 0);
// An O_PATH descriptor of a path, its links followed (`flags` may add O_DIRECTORY or O_NOFOLLOW):
// it opens nothing, so no FIFO waits and no device acts.
int OpenPath(const char* path, int flags = 0);
// `rest` opened from `folder` without leaving it. Where openat2 works (asked once per process):
// links are followed only while they stay below the folder, and /proc's magic links never
// (RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS). Where the kernel or a system-call filter refuses
// openat2, the name is walked one component at a time from `folder` (O_NOFOLLOW at each step), and
// a link anywhere on it refuses the name. Neither needs /proc. Retried when a signal interrupts
// it, and a few times when a rename elsewhere races a ".." of the name (errno EAGAIN once those
// are spent). errno EXDEV or ELOOP: the name leads out, or through a link the walk does not take
// (LeadsOut): refused.
int OpenBeneath(int folder, const char* rest, int flags, int mode = 0);
// OpenBeneath of an O_PATH descriptor: whether the name is there and stays below, opening nothing.
int OpenPathBeneath(int folder, const char* rest);
bool LeadsOut(int code);
// True when the folder a descriptor holds has been removed (no link to it is left).
bool Removed(int fd);
// flock(2) LOCK_EX | LOCK_NB: true when taken. The kernel lets go when the last descriptor of that
// open goes, however the process ends.
bool TryLock(int fd);
// mkdirat(2): 0, or -1 with errno.
int MakeFolderAt(int parent, const char* name, int mode);
// close(2); false when it reported a failure (of a file written, a write that never reached the
// disk), the descriptor gone all the same.
bool Close(int fd);
// fstat(2) of a descriptor.
bool Stat(int fd, struct stat* st);
// fstatat(2) of a name in a folder, the name itself: a link is not followed (as lstat(2)).
bool StatAt(int folder, const char* name, struct stat* st);

// read(2) of at most `size` bytes, retried when a signal interrupts it: the count, 0 at the end,
// or -1 with errno.
int64_t Read(int fd, void* data, size_t size);
// Writes all `size` bytes, as many write(2) calls as it takes, retried when a signal interrupts
// one. False with errno on the first failure; EIO when a write took nothing.
bool WriteAll(int fd, const void* data, size_t size);
// fsync(2).
bool Sync(int fd);
// fchmod(2); fchmodat(2) of a name in a folder, a link not followed.
bool SetMode(int fd, int mode);
bool SetModeAt(int folder, const char* name, int mode);
// renameat(2), each name in its folder.
bool RenameAt(int fromFolder, const char* from, int toFolder, const char* to);
// unlinkat(2) of a name in a folder that is not a folder; RemoveFolderAt of an empty folder.
bool RemoveAt(int folder, const char* name);
bool RemoveFolderAt(int folder, const char* name);
// The longest name the open folder takes (fpathconf(2) _PC_NAME_MAX); -1 when it does not say.
long NameMax(int folder);

// What a name in a folder is, the name itself (a link is not followed).
enum class EntryType : uint8_t { kFile, kFolder, kLink, kOther, kUnknown };
struct FolderEntry {
  std::string name;
  EntryType type = EntryType::kUnknown;  // kUnknown: the file system did not say and no stat could
};

// The entries of an open folder, one at a time, in the file system's order, without "." and "..".
// The type comes from the listing itself where the file system gives it, else from a stat of the
// name, so a long listing costs no stat per name. The listing reads a descriptor of its own:
// `folder` stays the caller's, to use meanwhile and to close when it likes.
class FolderListing {
 public:
  explicit FolderListing(int folder);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  // False (errno set) when the folder could not be opened for listing; Next then answers false.
  bool ok() const { return listing_ != nullptr; }
  // The next entry into *entry; false at the end or when a read failed (see error()).
  bool Next(FolderEntry* entry);
  // The errno of the read that ended the listing early; 0 at a clean end.
  int error() const { return error_; }

 private:
  void* listing_ = nullptr;  // the system's folder stream, kept out of this header
  int error_ = 0;
};
// True when a descriptor and a path (links followed) are one file: the same device and inode.
bool SameFile(int fd, const std::string& path);

// stat(2) of a path, links followed; StatName of the name itself, a link not followed (lstat(2)).
bool StatPath(const std::string& path, struct stat* st);
bool StatName(const std::string& path, struct stat* st);
// mkdir(2) of a path: 0, or -1 with errno (EEXIST when anything is under the name).
int MakeFolder(const std::string& path, int mode);
// True when this process may write in (or to) the path: access(2) with W_OK.
bool MayWrite(const std::string& path);

}  // namespace os
