// The slot pool behind the sequence objects made in the millions (keys, key data, evaluation
// nodes): see object_pool.cpp. Main-thread allocation; release from any thread.
#pragma once

#include <cstddef>

namespace seqpool {
void* Allocate(size_t bytes);
void Release(void* p) noexcept;
}  // namespace seqpool
