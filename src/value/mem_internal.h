// Allocation for value records: the engine allocator.
#pragma once

#include <cstddef>

#include "core/memory_manager.h"

namespace value_mem {
inline void* Alloc(size_t n) { return MemoryManager::AllocChecked(n ? n : 1); }
inline void Free(void* p) { MemoryManager::Free(p); }
}  // namespace value_mem
