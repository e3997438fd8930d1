// Allocation for value records. Kept in one place so the records follow the engine allocator.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace value_mem {
inline void* Alloc(size_t n) { return std::malloc(n ? n : 1); }
inline void Free(void* p) { std::free(p); }
}  // namespace value_mem
