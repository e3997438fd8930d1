// CHashMap: the runtime's associative container. Open addressing with linear probing, Robin Hood
// displacement on insertion and backward-shift deletion (no tombstones).
//
// Invariants: the capacity is a power of two; a slot's hash is 0 exactly when it is empty, so every
// stored hash is in 1..0x7FFFFFFF (31-bit hashes; a key whose rule yields 0 is stored as 1); an
// insertion first grows the map ×2 when the count exceeds the threshold (capacity × 0.6f,
// truncated), so at most 60 % of the slots plus one are used. Keys and values are stored by value
// and must be trivially copyable (text keys are pointers the owner keeps alive).
//
// Hash rules (the key traits): 32-bit integer k → k × 506952113 + 1; pointer p → (p >> 6) × 7 + 1;
// text → MurmurHash3 with seed 0; 64-bit integer k → high half of k × 0x9E3779B97F4A7C55, + 1;
// slot ids and code indices → value + 1 (CHashMapPlusOneKey).
//
// The entry callback, when set, is called with the key and value of an entry that an insertion of
// the same key overwrites or that is removed, so the owner can release what it holds.
//
// Threading: none inside; the owner serialises access.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/hashes.h"
#include "core/memory_manager.h"

// Key traits: Hash (before the 31-bit mask) and Equal.
template <typename K>
struct CHashMapKey;

template <>
struct CHashMapKey<int32_t> {
  static uint32_t Hash(int32_t k) { return static_cast<uint32_t>(k) * 506952113u + 1u; }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};

template <>
struct CHashMapKey<uint32_t> {
  static uint32_t Hash(uint32_t k) { return k * 506952113u + 1u; }
  static bool Equal(uint32_t a, uint32_t b) { return a == b; }
};

template <>
struct CHashMapKey<int64_t> {
  static uint32_t Hash(int64_t k) {
    return static_cast<uint32_t>((static_cast<uint64_t>(k) * 0x9E3779B97F4A7C55ull) >> 32) + 1u;
  }
  static bool Equal(int64_t a, int64_t b) { return a == b; }
};

template <>
struct CHashMapKey<uint64_t> {
  static uint32_t Hash(uint64_t k) { return static_cast<uint32_t>((k * 0x9E3779B97F4A7C55ull) >> 32) + 1u; }
  static bool Equal(uint64_t a, uint64_t b) { return a == b; }
};

template <typename T>
struct CHashMapKey<T*> {
  static uint32_t Hash(T* p) { return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 6) * 7 + 1); }
  static bool Equal(T* a, T* b) { return a == b; }
};

template <>
struct CHashMapKey<const char*> {
  static uint32_t Hash(const char* text) { return MurmurHash3_String(text); }
  static bool Equal(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
};

// Variable slot ids and code indices: the hash is one-to-one with the key.
struct CHashMapPlusOneKey {
  static uint32_t Hash(uint32_t k) { return k + 1u; }
  static bool Equal(uint32_t a, uint32_t b) { return a == b; }
};

template <typename K, typename V, typename Traits = CHashMapKey<K>>
class CHashMap {
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                "slots are moved as plain bytes");

 public:
  struct Slot {
    V value;
    K key;
    uint32_t hash;  // 0: empty
  };
  using EntryCallback = void (*)(K* key, V* value);

  CHashMap() = default;
  explicit CHashMap(int capacity, EntryCallback callback = nullptr) : callback_(callback) { Init(capacity); }
  ~CHashMap() { Free(); }
  CHashMap(const CHashMap&) = delete;
  CHashMap& operator=(const CHashMap&) = delete;

  // The stored hash of a key: 31 bits, never 0.
  static uint32_t HashOf(const K& key) {
    uint32_t h = Traits::Hash(key) & 0x7FFFFFFFu;
    return h != 0 ? h : 1u;
  }

  // (Re)starts empty with capacity slots (rounded up to a power of two); an old array is freed.
  void Init(int capacity) {
    Free();
    int c = 1;
    while (c < capacity) c <<= 1;
    capacity_ = c;
    mask_ = c - 1;
    count_ = 0;
    threshold_ = static_cast<int>(static_cast<float>(c) * 0.6f);
    slots_ = static_cast<Slot*>(MemoryManager::AllocChecked(sizeof(Slot) * c, "CHashMap", __LINE__, true));
  }

  // Gives the slot array back; the map reads as empty until the next Init or Insert.
  void Free() {
    MemoryManager::Free(slots_);
    slots_ = nullptr;
    capacity_ = count_ = threshold_ = 0;
    mask_ = -1;
  }

  void SetCallback(EntryCallback callback) { callback_ = callback; }

  // Inserts or replaces; returns the slot index where the key now lives.
  int Insert(K key, V value) {
    if (slots_ == nullptr) Init(8);
    if (count_ > threshold_) Grow();
    ++count_;
    uint32_t hash = HashOf(key);
    int i = static_cast<int>(hash) & mask_;
    int dist = 0;
    int placed = -1;  // where the inserted key went once another entry was displaced
    while (slots_[i].hash != 0) {
      int d = Displacement(i);
      if (d < dist) {
        Slot carried{value, key, hash};
        Slot& s = slots_[i];
        value = s.value;
        key = s.key;
        hash = s.hash;
        s = carried;
        if (placed < 0) placed = i;
        dist = d;
      } else if (d == dist && slots_[i].hash == hash && Traits::Equal(slots_[i].key, key)) {
        if (callback_ != nullptr) callback_(&slots_[i].key, &slots_[i].value);
        slots_[i] = Slot{value, key, hash};
        --count_;
        return i;
      }
      i = (i + 1) & mask_;
      ++dist;
    }
    slots_[i] = Slot{value, key, hash};
    return placed >= 0 ? placed : i;
  }

  // The slot index of key, −1 when absent.
  int FindIndex(const K& key) const {
    if (slots_ == nullptr) return -1;
    uint32_t hash = HashOf(key);
    int i = static_cast<int>(hash) & mask_;
    for (int dist = 0;; ++dist) {
      const Slot& s = slots_[i];
      if (s.hash == 0) return -1;
      if (s.hash == hash && Traits::Equal(s.key, key)) return i;
      if (dist > Displacement(i)) return -1;
      i = (i + 1) & mask_;
    }
  }

  // The first slot holding this stored hash, without comparing keys (maps whose hash is one-to-one).
  int FindHashIndex(uint32_t hash) const {
    if (slots_ == nullptr) return -1;
    int i = static_cast<int>(hash) & mask_;
    for (int dist = 0;; ++dist) {
      const Slot& s = slots_[i];
      if (s.hash == 0) return -1;
      if (s.hash == hash) return i;
      if (dist > Displacement(i)) return -1;
      i = (i + 1) & mask_;
    }
  }

  Slot* Find(const K& key) {
    int i = FindIndex(key);
    return i >= 0 ? &slots_[i] : nullptr;
  }
  const Slot* Find(const K& key) const {
    int i = FindIndex(key);
    return i >= 0 ? &slots_[i] : nullptr;
  }
  // The value of key, or null.
  V* FindValue(const K& key) {
    Slot* s = Find(key);
    return s != nullptr ? &s->value : nullptr;
  }

  // Removes key if present (callback first); returns whether it was there.
  bool Remove(const K& key) {
    int i = FindIndex(key);
    if (i < 0) return false;
    RemoveAt(i);
    return true;
  }

  // Removes the entry in an occupied slot; following displaced entries shift back by one.
  void RemoveAt(int i) {
    if (callback_ != nullptr) callback_(&slots_[i].key, &slots_[i].value);
    int j = (i + 1) & mask_;
    while (slots_[j].hash != 0 && Displacement(j) != 0) {
      slots_[i] = slots_[j];
      i = j;
      j = (j + 1) & mask_;
    }
    slots_[i].hash = 0;
    --count_;
  }

  // Doubles the capacity, re-inserting every entry (the callback is not called).
  void Grow() { Rebuild(capacity_ > 0 ? capacity_ * 2 : 8); }

  // For maps that shrink: when the capacity is above 4 × count, rebuild at the next power of two at
  // or above max(8, count × 1.6666666) if that is smaller.
  void Shrink() {
    if (capacity_ <= 4 * count_) return;
    int wanted = static_cast<int>(count_ * 1.6666666);
    if (wanted < 8) wanted = 8;
    int c = 1;
    while (c < wanted) c <<= 1;
    if (c < capacity_) Rebuild(c);
  }

  void Clear() {
    if (slots_ == nullptr) return;
    if (callback_ != nullptr) {
      for (int i = 0; i < capacity_; ++i) {
        if (slots_[i].hash != 0) callback_(&slots_[i].key, &slots_[i].value);
      }
    }
    std::memset(static_cast<void*>(slots_), 0, sizeof(Slot) * capacity_);
    count_ = 0;
  }

  // Calls fn(key, value) for each entry in slot order.
  template <typename Fn>
  void ForEach(Fn&& fn) {
    for (int i = 0; i < capacity_; ++i) {
      if (slots_[i].hash != 0) fn(slots_[i].key, slots_[i].value);
    }
  }

  int capacity() const { return capacity_; }
  int count() const { return count_; }
  int mask() const { return mask_; }
  int threshold() const { return threshold_; }
  Slot* slots() { return slots_; }
  const Slot* slots() const { return slots_; }

  // Distance of slot i's entry from its home slot.
  int Displacement(int i) const {
    return (capacity_ - (static_cast<int>(slots_[i].hash) & mask_) + i) & mask_;
  }

 private:
  void Rebuild(int capacity) {
    Slot* old = slots_;
    int old_capacity = capacity_;
    slots_ = nullptr;
    Init(capacity);
    EntryCallback callback = callback_;
    callback_ = nullptr;  // keys are unique, but stay safe
    for (int i = 0; i < old_capacity; ++i) {
      if (old[i].hash != 0) Insert(old[i].key, old[i].value);
    }
    callback_ = callback;
    MemoryManager::Free(old);
  }

  int capacity_ = 0;
  int count_ = 0;
  int mask_ = -1;
  int threshold_ = 0;
  Slot* slots_ = nullptr;
  EntryCallback callback_ = nullptr;
};
