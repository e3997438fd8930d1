// Files and folders by descriptor, for opening names beneath a folder without leaving it.
//
// Descriptors are plain ints; every call answers -1 (or "" or false) with errno set on failure
// and leaves errno as the failing call set it. Flags are open(2)'s; O_CLOEXEC is always added.
// The caller closes what it opened with Close. Nothing here keeps state; any thread may call.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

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
// `rest` opened from `folder` without leaving it: links are followed only while they stay below
// it, and /proc's magic links never (openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
// retried when a signal interrupts it, and a few times when a rename elsewhere races a ".." of
// the name (errno EAGAIN once those are spent). errno EXDEV or ELOOP: the name leads out (LeadsOut);
// ENOSYS, EPERM, EINVAL or E2BIG: openat2 cannot be used here (NoOpenBeneath).
int OpenBeneath(int folder, const char* rest, int flags, int mode = 0);
// OpenBeneath of an O_PATH descriptor: whether the name is there and stays below, opening nothing.
int OpenPathBeneath(int folder, const char* rest);
bool LeadsOut(int code);
bool NoOpenBeneath(int code);
// The same file opened again through /proc with other flags (from an O_PATH descriptor).
int Reopen(int fd, int flags);
// Where a descriptor really is, from /proc; "" when that cannot be read.
std::string DescriptorPath(int fd);
// True when the folder a descriptor holds has been removed (no link to it is left).
bool Removed(int fd);
// mkdirat(2): 0, or -1 with errno.
int MakeFolderAt(int parent, const char* name, int mode);
void Close(int fd);
// fstat(2) of a descriptor.
bool Stat(int fd, struct stat* st);
// True when a descriptor and a path (links followed) are one file: the same device and inode.
bool SameFile(int fd, const std::string& path);

// realpath(3) of a path; "" with errno when it cannot be resolved.
std::string RealPath(const std::string& path);
// True when anything is under the name itself, a dangling symbolic link included (lstat(2)).
bool NameTaken(const std::string& path);

}  // namespace os
