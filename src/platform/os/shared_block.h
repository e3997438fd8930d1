// A block of memory shared with a child process: an anonymous memfd, sized once and sealed
// against growing or shrinking (so a mapping can never fault on a cut file), mapped read-write.
//
// Hand-over: the parent creates the block, writes it, puts DescriptorText() into the child's
// environment and lists descriptor() in SpawnOptions::inherit_descriptors. The child calls
// Open() with that text and the size it expects. Open() refuses a text that is not a hexadecimal
// descriptor number, a descriptor that is not open read-write, is not a sealed memfd block, or
// has another size; a refused descriptor is left untouched.
//
// The descriptor is close-on-exec in this process; only a spawn that lists it passes it on. Both
// processes see each other's writes; use atomic accesses (std::atomic_ref) on shared words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/os/status.h"

namespace os {

class SharedBlock {
 public:
  static Result<SharedBlock> Create(size_t size, std::string_view name = "shared-block");
  static Result<SharedBlock> Open(std::string_view descriptor_text, size_t expected_size);

  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&& other) noexcept;
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;
  ~SharedBlock();  // unmaps and closes

  void* data() const { return data_; }
  size_t size() const { return size_; }
  int descriptor() const { return fd_; }
  std::string DescriptorText() const;  // upper-case hexadecimal, as Open() reads it

 private:
  SharedBlock(int fd, void* data, size_t size) : fd_(fd), data_(data), size_(size) {}
  void Release();

  int fd_ = -1;
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace os
