/*
 * Makes and adopts memfd blocks whose size is fixed by seals, and maps them shared so that
 * processes holding the descriptor see the same bytes. Create sizes, seals and maps a new block;
 * DescriptorText turns its number into text, and Open parses that text and checks the descriptor
 * step by step before mapping it. A SharedBlock owns both descriptor and mapping, and Release
 * gives them up together.
 */
#include "platform/os/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace os {

namespace {

constexpr unsigned kSizeSeals = F_SEAL_GROW | F_SEAL_SHRINK;

Status Refuse(std::string_view text, const std::string& why) {
  return Status::Error(EINVAL, "shared block descriptor \"" + std::string(text) + "\": " + why);
}

}  // namespace

Result<SharedBlock> SharedBlock::Create(size_t size, std::string_view name_text) {
  // ftruncate takes a signed off_t, so a larger size would turn negative in the cast.
  if (size == 0 || size > size_t(INT64_MAX)) return Status::Error(EINVAL, "shared block: bad size");
  const std::string name(name_text.substr(0, name_text.find('\0')));
  const int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return Status::FromErrno(errno, "create shared block", name);
  // The order matters: once F_SEAL_GROW is set, ftruncate could no longer enlarge the empty file.
  // F_SEAL_SEAL closes the set, so no holder can add a write seal later.
  if (ftruncate(fd, off_t(size)) != 0 || fcntl(fd, F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    close(fd);
    return Status::FromErrno(err, "size shared block", name);
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    const int err = errno;
    close(fd);
    return Status::FromErrno(err, "map shared block", name);
  }
  return SharedBlock(fd, data, size);
}

Result<SharedBlock> SharedBlock::Open(std::string_view text, size_t expected_size) {
  // Strict: 1 to 8 hexadecimal digits and nothing else (no sign, spaces or "0x").
  if (text.empty() || text.size() > 8) return Refuse(text, "not a descriptor number");
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return Refuse(text, "not a descriptor number");
    // "1F" gives 1 * 16 + 15 = 31. Eight digits reach at most FFFFFFFF, which fits 64 bits, so the
    // range check after the loop sees the true value.
    value = value * 16 + uint64_t(digit);
  }
  if (value > uint64_t(INT_MAX)) return Refuse(text, "not a descriptor number");
  const int fd = int(value);

  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Refuse(text, "not an open descriptor");
  // A shared mapping with PROT_WRITE needs a descriptor open for both reading and writing.
  if ((flags & O_ACCMODE) != O_RDWR) return Refuse(text, "not open for reading and writing");
  struct stat st;
  // A memfd reports itself as a regular file, so this turns away pipes, sockets and devices; the
  // seals then tell it from a file on disk.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Refuse(text, "not a shared block");
  // Only sealed memfd blocks qualify: their size cannot change under our mapping.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (unsigned(seals) & kSizeSeals) != kSizeSeals) return Refuse(text, "not a sealed shared block");
  if (uint64_t(st.st_size) != uint64_t(expected_size)) {
    return Refuse(text, "block holds " + std::to_string(st.st_size) + " bytes, expected " +
                            std::to_string(expected_size));
  }
  if (expected_size == 0) return Refuse(text, "empty block");
  void* data = mmap(nullptr, expected_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return Status::FromErrno(errno, "map shared block", text);
  // Ours from here on; it reaches a further child only when a spawn lists it.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Ownership passes only here. The refusals above return without closing, so the caller's
  // descriptor stays open.
  return SharedBlock(fd, data, expected_size);
}

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedBlock& SharedBlock::operator=(SharedBlock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedBlock::~SharedBlock() { Release(); }

void SharedBlock::Release() {
  // munmap needs the mapped length, so size_ is cleared only afterwards. The resets make a second
  // Release do nothing.
  if (data_ != nullptr) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

std::string SharedBlock::DescriptorText() const {
  char text[16];
  // Descriptor 26 becomes "1A". A moved-from block holds -1 and gives "FFFFFFFF", which Open
  // refuses as above INT_MAX.
  snprintf(text, sizeof text, "%X", unsigned(fd_));
  return text;
}

}  // namespace os
