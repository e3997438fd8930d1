#include "core/memory_manager.h"

#include <execinfo.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/debug_output.h"
#include "core/memory_manager_internal.h"

#if defined(RUNNER_SANITIZE)
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr uint32_t kGuard1 = 0xDEADC0DE;
constexpr uint32_t kGuard2 = 0xBAADB00B;
constexpr uint32_t kAlignedMarker = 0x1234ABCD;
constexpr uint32_t kAlignedFlag = 0x80000000;
constexpr uint64_t kHeaderBytes = 32;
// A chunk's first 8 bytes hold its free-list link; handed out, they read like the rest of a fresh page.
constexpr uint64_t kFreshPattern = 0x7878787878787878;

#if defined(RUNNER_SANITIZE)
// AddressSanitizer refuses larger blocks outright (and would stop the process), so treat them as the
// heap failing.
constexpr uint64_t kMaxHeapRequest = uint64_t{1} << 40;
#else
constexpr uint64_t kMaxHeapRequest = uint64_t{PTRDIFF_MAX} - kHeaderBytes;
#endif

// The 32-byte header in front of every heap block. Bytes 20..27 are always zero, so the 8 bytes that
// end 4 bytes before the user pointer never show the aligned marker.
struct HeapHeader {
  uint64_t zero0;
  uint32_t size_low;
  uint32_t guard1;
  uint32_t guard2;
  uint32_t zero1;
  uint32_t zero2;
  uint32_t size_high;  // the high half of the request (these bytes are otherwise unused)
};
static_assert(sizeof(HeapHeader) == kHeaderBytes);

// Whether [p, p + n) may be read while probing for a header. Outside the sanitizer build every
// probe is a plain read, as callers only hand in pointers of some allocator.
bool Readable(const void* p, size_t n) {
#if defined(RUNNER_SANITIZE)
  return __asan_region_is_poisoned(const_cast<void*>(p), n) == nullptr;
#else
  (void)p;
  (void)n;
  return true;
#endif
}

using bytes::U32;

const HeapHeader* ValidHeader(const uint8_t* header) {
  if (!Readable(header, kHeaderBytes)) return nullptr;
  const auto* h = reinterpret_cast<const HeapHeader*>(header);
  return (h->guard1 == kGuard1 && h->guard2 == kGuard2) ? h : nullptr;
}

uint64_t RecordedSize(const HeapHeader* h) { return uint64_t{h->size_high} << 32 | h->size_low; }

// The header an aligned block's marker leads to, or null. *offset receives the rounding distance.
const HeapHeader* AlignedHeader(const uint8_t* p, uint32_t* offset) {
  if (!Readable(p - 8, 8)) return nullptr;
  uint32_t word = U32(p - 4);
  if ((word & kAlignedFlag) == 0 || U32(p - 8) != kAlignedMarker) return nullptr;
  *offset = word & ~kAlignedFlag;
  return ValidHeader(p - *offset - kHeaderBytes);
}

// Never destroyed: other static destructors may still free into the pools at exit.
template <typename T>
union NoDestroy {
  constexpr NoDestroy() : value() {}
  ~NoDestroy() {}
  T value;
};

// Process-wide: the memory manager (pools, registry, stats, locks, hooks) serves every game and is
// never reset.
constinit NoDestroy<CBucket<8, 131072, 1>> g_pool8;
constinit NoDestroy<CBucket<16, 262144, 1>> g_pool16;
constinit NoDestroy<CBucket<32, 262144, 1>> g_pool32;
constinit NoDestroy<CBucket<64, 524288, 1>> g_pool64;
constinit NoDestroy<CBucket<128, 524288, 1>> g_pool128;
constinit NoDestroy<CBucket<256, 1048576, 1>> g_pool256;
constinit NoDestroy<CBucket<512, 2097152, 1>> g_pool512;
constinit NoDestroy<CBucket<16384, 262144, 1>> g_pool16384;
CBucketPool* const g_pools[MemoryManager::kClassCount] = {
    &g_pool8.value,   &g_pool16.value,  &g_pool32.value,  &g_pool64.value,
    &g_pool128.value, &g_pool256.value, &g_pool512.value, &g_pool16384.value,
};

constinit NoDestroy<PageRegistry> g_registry;

std::atomic<bool> g_pools_enabled{false};
std::atomic<uint64_t> g_heap_bytes{0};
std::atomic<uint64_t> g_peak_bytes{0};
std::mutex g_stats_lock;
std::atomic<bool> g_corrupted{false};  // a corrupted heap stays so for the process

constexpr int kMaxExtraPools = 8;
std::atomic<CBucketBase*> g_extra_pools[kMaxExtraPools];

std::mutex g_stripes[32];  // the heap's locks: process-wide

void DefaultFailure(const char* message) {
  Output_Printf(OutputChannel::Debug, "%s", message);
  std::abort();
}
std::atomic<MemoryManager::FailureHandlerFn> g_failure_handler{&DefaultFailure};

void DefaultStatsQuery(uint64_t* total_used, uint64_t* free, uint64_t* peak) {
  struct mallinfo2 info = mallinfo2();
  uint64_t busy = info.uordblks + info.hblkhd;
  uint64_t pooled_free = MemoryManager::GetFreeBucketBytes();
  *total_used = busy > pooled_free ? busy - pooled_free : 0;
  *free = pooled_free;
  *peak = MemoryManager::RaisePeak(*total_used);
}
std::atomic<MemoryManager::StatsQueryFn> g_stats_query{&DefaultStatsQuery};

// ---- Per-thread chunk caches --------------------------------------------------------------------
// Each thread keeps a short list per class so that the common alloc/free pair takes no lock. Chunks
// move between a cache and its pool in batches; cached chunks count as used in the pool.

// Per class: at most this many chunks (about 64 KB for the larger classes); a full bin gives its
// older half back.
constexpr uint32_t kCacheLimit[MemoryManager::kClassCount] = {512, 512, 512, 512, 512, 512, 256, 4};

struct CacheBin {
  void* head;
  void* tail;
  uint32_t count;
};

enum CacheState : uint32_t { kCacheFresh, kCacheLive, kCacheDead };

// Pages are never given back, so a page range once found stays right for good: each thread keeps
// the ranges it met lately, indexed by 128 KB granule, in front of the registry search.
struct RangeEntry {
  uint64_t start;  // 0: empty
  uint64_t end;    // inclusive
  CBucketPool* pool;
  int size_class;  // of pool
};
constexpr int kRangeEntries = 32;

struct ThreadCache {
  CacheBin bins[MemoryManager::kClassCount];
  uint32_t state;
  RangeEntry ranges[kRangeEntries];
};
// Initial-exec: the library is linked into executables only, and the default model would call
// __tls_get_addr on every access.
// Per thread for the thread's life, like the pools they feed; they hold no game state.
constinit thread_local ThreadCache t_cache __attribute__((tls_model("initial-exec"))){};

void FlushBins(ThreadCache& cache) {
  for (int c = 0; c < MemoryManager::kClassCount; ++c) {
    CacheBin& bin = cache.bins[c];
    if (bin.count != 0) g_pools[c]->FreeBatch(bin.head, bin.tail, bin.count);
    bin = CacheBin{};
  }
}

// Gives the cache back when its thread ends; later frees of that thread go straight to the pools.
struct ThreadCacheFlusher {
  void Arm() {}
  ~ThreadCacheFlusher() {
    FlushBins(t_cache);
    t_cache.state = kCacheDead;
  }
};
thread_local ThreadCacheFlusher t_flusher;

// The bin of size_class is empty: refill it from the pool (or serve directly once the thread's
// cache is gone).
__attribute__((noinline)) void* CacheRefill(int size_class) {
  ThreadCache& cache = t_cache;
  CacheBin& bin = cache.bins[size_class];
  CBucketPool* pool = g_pools[size_class];
  if (cache.state != kCacheLive) {
    if (cache.state == kCacheDead) return pool->Alloc(false);
    t_flusher.Arm();
    cache.state = kCacheLive;
  }
  void* head = nullptr;
  void* tail = nullptr;
  uint32_t n = pool->AllocBatch(std::max(1u, kCacheLimit[size_class] / 2), &head, &tail);
  if (n == 0) return nullptr;
  bin.head = *static_cast<void**>(head);
  bin.tail = n > 1 ? tail : nullptr;
  bin.count = n - 1;
  *static_cast<uint64_t*>(head) = kFreshPattern;
  return head;
}

inline void* CacheAlloc(int size_class) {
  CacheBin& bin = t_cache.bins[size_class];  // a non-empty bin implies a live cache
  if (void* p = bin.head) [[likely]] {
    bin.head = *static_cast<void**>(p);
    *static_cast<uint64_t*>(p) = kFreshPattern;
    --bin.count;
    return p;
  }
  return CacheRefill(size_class);
}

// A full bin keeps its newest half (most likely still in the CPU cache) and gives the rest back.
__attribute__((noinline)) void CacheTrim(CBucketPool* pool, CacheBin& bin) {
  uint32_t keep = bin.count / 2;
  void* last_kept = bin.head;
  for (uint32_t i = 1; i < keep; ++i) last_kept = *static_cast<void**>(last_kept);
  void* give = *static_cast<void**>(last_kept);
  pool->FreeBatch(give, bin.tail, bin.count - keep);
  *static_cast<void**>(last_kept) = nullptr;
  bin.tail = last_kept;
  bin.count = keep;
}

inline void CachePush(CBucketPool* pool, int size_class, CacheBin& bin, void* p) {
  *static_cast<void**>(p) = bin.head;
  if (bin.count == 0) bin.tail = p;
  bin.head = p;
  if (++bin.count >= kCacheLimit[size_class]) [[unlikely]] CacheTrim(pool, bin);
}

__attribute__((noinline)) void CacheFree(CBucketPool* pool, void* p) {
  int size_class = MemoryManager::SizeClass(pool->chunk_size());
  ThreadCache& cache = t_cache;
  if (cache.state != kCacheLive) {
    if (cache.state == kCacheDead) {
      pool->Free(p);
      return;
    }
    t_flusher.Arm();  // a thread may free before it ever allocates
    cache.state = kCacheLive;
  }
  CachePush(pool, size_class, cache.bins[size_class], p);
}

CBucketPool* FindPool(const void* p) {
  auto address = reinterpret_cast<uint64_t>(p);
  RangeEntry& entry = t_cache.ranges[(address >> 17) % kRangeEntries];
  if (address > entry.start && address <= entry.end) [[likely]] return entry.pool;
  uint64_t end = 0;
  uint64_t start = g_registry.value.FindRange(address, &end);
  if (start == 0) return nullptr;
  auto* pool = reinterpret_cast<CBucketPool* const*>(start)[1];
  entry = RangeEntry{start, end, pool, MemoryManager::SizeClass(pool->chunk_size())};
  return pool;
}

void HeapFree(void* p) {
  auto* u = static_cast<uint8_t*>(p);
  uint32_t offset = 0;
  const HeapHeader* h = AlignedHeader(u, &offset);
  if (h == nullptr) h = ValidHeader(u - kHeaderBytes);
  if (h == nullptr) {
    std::free(p);  // a block of the C runtime's own
    return;
  }
  g_heap_bytes.fetch_sub(RecordedSize(h), std::memory_order_relaxed);
  std::free(const_cast<HeapHeader*>(h));
}

}  // namespace

// ---- PageRegistry --------------------------------------------------------------------------------

PageRegistry::Array* PageRegistry::NewArray(uint32_t capacity) {
  auto* a = static_cast<Array*>(std::calloc(1, sizeof(Array) + sizeof(uint64_t) * 2 * capacity));
  if (a == nullptr) {
    // Pool locks may be held here, so no statistics dump: the registry cannot work without it.
    Output_Printf(OutputChannel::Debug, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(sizeof(uint64_t) * 2 * capacity));
    std::abort();
  }
  a->capacity = capacity;
  return a;
}

PageRegistry::~PageRegistry() {
  Array* a = array_.load();
  while (a != nullptr) {
    Array* next = a->retired;
    std::free(a);
    a = next;
  }
}

uint32_t PageRegistry::capacity() const {
  Array* a = array_.load(std::memory_order_acquire);
  return a != nullptr ? a->capacity : 0;
}

void PageRegistry::Register(uint64_t start, uint64_t end) {
  std::lock_guard<std::mutex> guard(write_lock_);
  Array* a = array_.load(std::memory_order_relaxed);
  uint32_t count = count_.load(std::memory_order_relaxed);
  Array* grown = nullptr;
  if (a == nullptr) {
    grown = NewArray(16);
  } else if (count + 1 >= a->capacity) {
    grown = NewArray(a->capacity * 3 / 2);
    std::memcpy(grown->words, a->words, sizeof(uint64_t) * 2 * count);
    grown->retired = a;
  }
  Array* target = grown != nullptr ? grown : a;
  uint32_t at = 0;
  while (at < count && target->words[2 * at] <= start) ++at;

  uint32_t seq = sequence_.load(std::memory_order_relaxed);
  sequence_.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (uint32_t i = count; i > at; --i) {
    std::atomic_ref<uint64_t>(target->words[2 * i]).store(target->words[2 * i - 2], std::memory_order_relaxed);
    std::atomic_ref<uint64_t>(target->words[2 * i + 1]).store(target->words[2 * i - 1], std::memory_order_relaxed);
  }
  std::atomic_ref<uint64_t>(target->words[2 * at]).store(start, std::memory_order_relaxed);
  std::atomic_ref<uint64_t>(target->words[2 * at + 1]).store(end, std::memory_order_relaxed);
  if (grown != nullptr) array_.store(grown, std::memory_order_relaxed);
  count_.store(count + 1, std::memory_order_relaxed);
  sequence_.store(seq + 2, std::memory_order_release);
}

uint64_t PageRegistry::FindRange(uint64_t p, uint64_t* end) const {
  for (;;) {
    uint32_t seq = sequence_.load(std::memory_order_acquire);
    if (seq & 1) {
      __builtin_ia32_pause();
      continue;
    }
    Array* a = array_.load(std::memory_order_relaxed);
    uint32_t words = 2 * count_.load(std::memory_order_relaxed);
    uint64_t result = 0, result_end = 0;
    if (a != nullptr && words != 0) {
      // The first address ≥ p (branch-free: the addresses looked up are as good as random); an odd
      // index is a range end, so p lies in that range.
      auto word = [a](uint32_t i) { return std::atomic_ref<uint64_t>(a->words[i]).load(std::memory_order_relaxed); };
      uint32_t lo = 0, len = words;
      while (len > 1) {
        uint32_t half = len / 2;
        lo = word(lo + half - 1) < p ? lo + half : lo;
        len -= half;
      }
      lo += word(lo) < p ? 1 : 0;
      if (lo < words && (lo & 1) != 0) {
        result = word(lo - 1);
        result_end = word(lo);
      }
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == seq) {
      if (end != nullptr) *end = result_end;
      return result;
    }
  }
}

// ---- CBucketPool ---------------------------------------------------------------------------------

CBucketPool::~CBucketPool() {
  // A registered pool's pages stay: the registry still maps them to this pool.
  if (registered_) return;
  while (pages_ != nullptr) {
    uint8_t* next = *reinterpret_cast<uint8_t**>(pages_);
    HeapFree(pages_);
    pages_ = next;
  }
}

bool CBucketPool::AddPage() {
  uint64_t block_bytes = GetPageBlockBytes();
  auto* page = static_cast<uint8_t*>(MemoryManager::HeapAlloc(block_bytes, false));
  if (page == nullptr) return false;  // reported by the checked caller, outside the pool lock
  std::memset(page + 16, 0x78, block_bytes - 16);
  reinterpret_cast<uint8_t**>(page)[0] = pages_;
  reinterpret_cast<CBucketPool**>(page)[1] = this;
  pages_ = page;

  // Each chunk links to the one before it, so the page is handed out from its highest chunk down.
  uintptr_t first = (reinterpret_cast<uintptr_t>(page) + 16 + chunk_size_) & ~uintptr_t{chunk_size_ - 1};
  uint32_t n = GetChunksPerPage();
  void* prev = free_head_;
  for (uint32_t i = 0; i < n; ++i) {
    void* chunk = reinterpret_cast<void*>(first + uintptr_t{i} * chunk_size_);
    *static_cast<void**>(chunk) = prev;
    prev = chunk;
  }
  free_head_ = prev;
  free_count_ += n;
  if (registered_) {
    MemoryManager::RegisterRange(reinterpret_cast<uint64_t>(page), reinterpret_cast<uint64_t>(page) + block_bytes - 1);
  }
  return true;
}

void* CBucketPool::Alloc(bool clear) {
  void* chunk;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (free_head_ == nullptr && !AddPage()) return nullptr;
    chunk = free_head_;
    free_head_ = *static_cast<void**>(chunk);
    --free_count_;
    ++used_count_;
  }
  *static_cast<uint64_t*>(chunk) = kFreshPattern;
  if (clear) std::memset(chunk, 0, chunk_size_);
  return chunk;
}

uint32_t CBucketPool::AllocBatch(uint32_t n, void** head, void** tail) {
  std::lock_guard<std::mutex> guard(lock_);
  void* first = nullptr;
  void** link = &first;
  uint32_t got = 0;
  while (got < n) {
    if (free_head_ == nullptr && !AddPage()) break;
    void* chunk = free_head_;
    free_head_ = *static_cast<void**>(chunk);
    *link = chunk;
    link = static_cast<void**>(chunk);
    ++got;
  }
  *link = nullptr;
  free_count_ -= got;
  used_count_ += got;
  *head = first;
  *tail = got != 0 ? reinterpret_cast<void*>(link) : nullptr;
  return got;
}

void CBucketPool::FreeBatch(void* head, void* tail, uint32_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  *static_cast<void**>(tail) = free_head_;
  free_head_ = head;
  free_count_ += n;
  used_count_ -= n;
}

bool CBucketPool::OwnsLocked(const void* p) const {
  auto u = reinterpret_cast<uintptr_t>(p);
  for (uint8_t* page = pages_; page != nullptr; page = *reinterpret_cast<uint8_t**>(page)) {
    auto begin = reinterpret_cast<uintptr_t>(page) + 16;
    if (u >= begin && u < begin + page_data_bytes_) return true;
  }
  return false;
}

bool CBucketPool::Owns(const void* p) {
  std::lock_guard<std::mutex> guard(lock_);
  return OwnsLocked(p);
}

bool CBucketPool::Free(void* chunk) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!registered_ && !OwnsLocked(chunk)) return false;
  *static_cast<void**>(chunk) = free_head_;
  free_head_ = chunk;
  ++free_count_;
  --used_count_;
  return true;
}

uint32_t CBucketPool::Validate() {
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t met = 0;
  for (void* chunk = free_head_; chunk != nullptr; chunk = *static_cast<void**>(chunk)) {
    if (!OwnsLocked(chunk)) {
      g_corrupted.store(true);
      Output_Printf(OutputChannel::Debug, "Memory corruption: free %u-byte chunk %p lies outside its pool\n",
                    chunk_size_, chunk);
      std::abort();
    }
    ++met;
  }
  return met;
}

uint64_t CBucketPool::GetFreeBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return uint64_t{free_count_} * chunk_size_;
}

uint32_t CBucketPool::GetUsedCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return used_count_;
}

uint32_t CBucketPool::GetFreeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return free_count_;
}

// ---- AddressLock ---------------------------------------------------------------------------------

int AddressLock::StripeOf(const void* p) {
  auto v = reinterpret_cast<uint64_t>(p);
  auto low = static_cast<uint32_t>((v >> 8) ^ v);
  return static_cast<int>((low * 7u) & 31u);
}

AddressLock::AddressLock(const void* p, bool lock) : pointer_(p), stripe_(lock ? StripeOf(p) : -1) {
  if (stripe_ >= 0) g_stripes[stripe_].lock();
}

AddressLock::~AddressLock() {
  if (stripe_ >= 0) g_stripes[stripe_].unlock();
}

// ---- MemoryManager -------------------------------------------------------------------------------

namespace MemoryManager {

CBucketPool* EnginePool(int size_class) { return g_pools[size_class]; }
PageRegistry& Registry() { return g_registry.value; }

bool SetPoolingForTest(bool enabled) { return g_pools_enabled.exchange(enabled); }
bool PoolingEnabled() { return g_pools_enabled.load(std::memory_order_relaxed); }

void Init() {
#if !defined(RUNNER_SANITIZE)
  g_pools_enabled.store(true);
#endif
}

void* HeapAlloc(uint64_t size, bool clear) {
  if (size > kMaxHeapRequest) return nullptr;
  auto* block = static_cast<uint8_t*>(std::malloc(size + kHeaderBytes));
  if (block == nullptr) return nullptr;
  HeapHeader header{};
  header.size_low = static_cast<uint32_t>(size);
  header.size_high = static_cast<uint32_t>(size >> 32);
  header.guard1 = kGuard1;
  header.guard2 = kGuard2;
  std::memcpy(block, &header, sizeof header);
  uint64_t now = g_heap_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  RaisePeak(now);
  if (clear) std::memset(block + kHeaderBytes, 0, size);
  return block + kHeaderBytes;
}

bool HeapBlockSize(const void* p, uint64_t* size) {
  const auto* u = static_cast<const uint8_t*>(p);
  if (const HeapHeader* h = ValidHeader(u - kHeaderBytes)) {
    *size = RecordedSize(h);
    return true;
  }
  uint32_t offset = 0;
  if (const HeapHeader* h = AlignedHeader(u, &offset)) {
    // Only the bytes from the rounded address on belong to the caller.
    *size = RecordedSize(h) - offset;
    return true;
  }
  return false;
}

void* Alloc(uint64_t size, const char* tag, int line, bool clear) {
  (void)tag;
  (void)line;
  if (g_pools_enabled.load(std::memory_order_relaxed)) [[likely]] {
    int size_class = SizeClass(size);
    if (size_class >= 0) {
      void* p = CacheAlloc(size_class);
      if (clear && p != nullptr) std::memset(p, 0, g_pools[size_class]->chunk_size());
      return p;
    }
  }
  return HeapAlloc(size, clear);
}

void* AllocChecked(uint64_t size, const char* tag, int line, bool clear) {
  if (size == 0) return nullptr;
  void* p = Alloc(size, tag, line, clear);
  if (p == nullptr) ReportFailure(size);
  return p;
}

void* AllocArray(uint64_t count, uint64_t size, const char* tag, int line) {
  uint64_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    ReportFailure(UINT64_MAX);
    return nullptr;
  }
  if (total == 0) return nullptr;
  return AllocChecked(total, tag, line, true);
}

void* Malloc(size_t size) { return AllocChecked(size, nullptr, 0, false); }

char* StrDup(const char* text, const char* tag) {
  size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(AllocChecked(length, tag, 0, true));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

void* AllocAligned(uint64_t size, uint64_t alignment) {
  if (size == 0) return nullptr;
  if (alignment < 8) alignment = 8;  // every block is at least 8-aligned already
  uint64_t padded;
  if (__builtin_add_overflow(size, alignment - 1, &padded)) return nullptr;
  auto* block = static_cast<uint8_t*>(Alloc(padded));
  if (block == nullptr) return nullptr;
  auto address = reinterpret_cast<uintptr_t>(block);
  uintptr_t rounded = (address + alignment - 1) & ~uintptr_t(alignment - 1);
  if (rounded != address) {
    auto* r = reinterpret_cast<uint8_t*>(rounded);
    uint32_t marker = kAlignedMarker;
    uint32_t offset = static_cast<uint32_t>(rounded - address) | kAlignedFlag;
    std::memcpy(r - 8, &marker, 4);
    std::memcpy(r - 4, &offset, 4);
  }
  return reinterpret_cast<void*>(rounded);
}

namespace {

__attribute__((noinline)) void FreeSlow(void* p, bool no_lock) {
  if (p == nullptr) return;
  if (CBucketPool* pool = FindPool(p)) {
    CacheFree(pool, p);
    return;
  }
  AddressLock stripe(p, !no_lock);
  HeapFree(p);
}

}  // namespace

void Free(void* p, bool no_lock) {
  // Fast path: a chunk of a page this thread met lately, with a live cache.
  auto address = reinterpret_cast<uint64_t>(p);
  ThreadCache& cache = t_cache;
  const RangeEntry& entry = cache.ranges[(address >> 17) % kRangeEntries];
  if (address > entry.start && address <= entry.end && cache.state == kCacheLive) [[likely]] {
    CacheBin& bin = cache.bins[entry.size_class];
    void* head = bin.head;
    uint32_t count = bin.count;
    *static_cast<void**>(p) = head;
    if (count == 0) bin.tail = p;
    bin.head = p;
    bin.count = ++count;
    if (count >= kCacheLimit[entry.size_class]) [[unlikely]] CacheTrim(entry.pool, bin);
    return;
  }
  FreeSlow(p, no_lock);
}

void* ReAlloc(void* p, uint64_t size, const char* tag, int line) {
  if (p == nullptr) {
    if (size == 0) return nullptr;
    void* fresh = Alloc(size, tag, line, true);
    if (fresh == nullptr) ReportFailure(size);
    return fresh;
  }
  uint64_t old_size;
  if (CBucketPool* pool = FindPool(p)) {
    old_size = pool->chunk_size();
  } else if (!HeapBlockSize(p, &old_size)) {
    Output_Printf(OutputChannel::Debug, "Why are we reallocing a block that we didn't alloc?!\n");
    std::abort();
  }
  if (size == old_size) return p;
  if (size == 0) {
    Free(p, true);
    return nullptr;
  }
  void* fresh = AllocChecked(size, tag, line, true);
  if (fresh == nullptr) return nullptr;  // the old block stays valid
  std::memcpy(fresh, p, std::min(size, old_size));
  Free(p, true);
  return fresh;
}

void* GrowHeapBlock(void* p, uint64_t size) {
  if (p == nullptr || size == 0 || size > kMaxHeapRequest || FindPool(p) != nullptr) return nullptr;
  auto* u = static_cast<uint8_t*>(p);
  uint32_t offset = 0;
  if (AlignedHeader(u, &offset) != nullptr) return nullptr;
  const HeapHeader* h = ValidHeader(u - kHeaderBytes);
  if (h == nullptr) return nullptr;
  const uint64_t old_size = RecordedSize(h);
  auto* block = static_cast<uint8_t*>(std::realloc(u - kHeaderBytes, size + kHeaderBytes));
  if (block == nullptr) return nullptr;
  HeapHeader header;
  std::memcpy(&header, block, sizeof header);
  header.size_low = static_cast<uint32_t>(size);
  header.size_high = static_cast<uint32_t>(size >> 32);
  std::memcpy(block, &header, sizeof header);
  if (size > old_size) {
    RaisePeak(g_heap_bytes.fetch_add(size - old_size, std::memory_order_relaxed) + (size - old_size));
  } else {
    g_heap_bytes.fetch_sub(old_size - size, std::memory_order_relaxed);
  }
  return block + kHeaderBytes;
}

uint32_t GetSize(const void* p) {
  CBucketPool* pool = FindPool(p);
  return pool != nullptr ? pool->GetSize() : 0;
}

uint64_t UsableSize(const void* p) {
  if (p == nullptr) return 0;
  if (const uint32_t chunk = GetSize(p)) return chunk;
  uint64_t size = 0;
  return HeapBlockSize(p, &size) ? size : 0;
}

bool FreeToOwner(void* p) {
  CBucketBase* owner = FindOwner(p);
  return owner != nullptr && owner->Free(p);
}

bool IsAllocated(const void* p) {
  if (p == nullptr || FindPool(p) != nullptr) return false;
  uint64_t size;
  return HeapBlockSize(p, &size);
}

CBucketBase* FindOwner(const void* p) { return FindPool(p); }

void RegisterRange(uint64_t start, uint64_t end) { g_registry.value.Register(start, end); }

void SetStatsQuery(StatsQueryFn query) { g_stats_query.store(query != nullptr ? query : &DefaultStatsQuery); }

uint64_t GetHeapBytes() { return g_heap_bytes.load(std::memory_order_relaxed); }
uint64_t GetPeakBytes() { return g_peak_bytes.load(std::memory_order_relaxed); }

uint64_t RaisePeak(uint64_t value) {
  uint64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
  while (value > peak && !g_peak_bytes.compare_exchange_weak(peak, value, std::memory_order_relaxed)) {
  }
  return std::max(peak, value);
}

void DumpMemory(DumpCallback callback, void* context, bool quiet) {
  std::lock_guard<std::mutex> guard(g_stats_lock);
  uint64_t values[3] = {0, 0, 0};
  g_stats_query.load()(&values[0], &values[1], &values[2]);
  static const char* const kKeys[3] = {"totalUsed", "free", "peakUsage"};
  static const char* const kLines[3] = {
      "Total memory used = %lld (0x%08llx) bytes %.2fMB\n",
      "Free memory = %lld (0x%08llx) bytes %.2fMB\n",
      "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n",
  };
  for (int i = 0; i < 3; ++i) {
    if (values[i] == 0) continue;
    if (callback != nullptr) callback(context, kKeys[i], static_cast<int64_t>(values[i]));
    if (!quiet) {
      float mb = static_cast<float>(values[i]) / 1024.0f / 1024.0f;
      Output_Printf(OutputChannel::Log, kLines[i], static_cast<long long>(values[i]),
                    static_cast<unsigned long long>(values[i]), static_cast<double>(mb));
    }
  }
}

uint32_t ValidateBuckets() {
  uint32_t met = 0;
  for (CBucketPool* pool : g_pools) met += pool->Validate();
  return met;
}

uint64_t GetFreeBucketBytes() {
  uint64_t total = 0;
  for (CBucketPool* pool : g_pools) total += pool->GetFreeBytes();
  for (auto& extra : g_extra_pools) {
    if (CBucketBase* pool = extra.load()) total += pool->GetFreeBytes();
  }
  return total;
}

void AddFreeBytesSource(CBucketBase* pool) {
  for (auto& extra : g_extra_pools) {
    CBucketBase* expected = nullptr;
    if (extra.compare_exchange_strong(expected, pool) || expected == pool) return;
  }
}

char* GetStackTrace() {
  void* frames[100];
  int count = backtrace(frames, 100);
  if (count <= 1) return nullptr;
  char** symbols = backtrace_symbols(frames, count);
  size_t capacity = 1;
  for (int i = 1; i < count; ++i) capacity += std::strlen(symbols != nullptr ? symbols[i] : "?") + 40;
  auto* text = static_cast<char*>(std::malloc(capacity));
  if (text == nullptr) {
    std::free(symbols);
    return nullptr;
  }
  size_t used = 0;
  text[0] = '\0';
  for (int i = 1; i < count; ++i) {
    used += std::snprintf(text + used, capacity - used, "%i: %s - 0x%0X\r\n", count - 1 - i,
                          symbols != nullptr ? symbols[i] : "?",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(frames[i])));
  }
  std::free(symbols);
  return text;
}

FailureHandlerFn SetFailureHandler(FailureHandlerFn handler) {
  return g_failure_handler.exchange(handler != nullptr ? handler : &DefaultFailure);
}

void ReportFailure(uint64_t size) {
  DumpMemory(nullptr, nullptr, false);
  char message[1024];
  std::snprintf(message, sizeof message, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                static_cast<unsigned long long>(size));
  g_failure_handler.load()(message);
}

void FlushThreadCache() {
  if (t_cache.state == kCacheLive) FlushBins(t_cache);
}

}  // namespace MemoryManager

void* OperatorNew(size_t size) {
  if (size == 0) return nullptr;
  void* p = MemoryManager::Alloc(size, nullptr, 0, true);
  if (p == nullptr) MemoryManager::ReportFailure(size);
  return p;
}

void* OperatorNew(size_t size, const char* tag, int line) {
  if (size == 0) return nullptr;
  void* p = MemoryManager::Alloc(size, tag, line, true);
  if (p == nullptr) MemoryManager::ReportFailure(size);
  return p;
}

void OperatorDelete(void* p) { MemoryManager::Free(p, false); }
void OperatorDelete(void* p, size_t size) {
  (void)size;
  MemoryManager::Free(p, false);
}
