// The free slots of a table that hands out the lowest free slot as the next id (buffers, particle
// systems and types, textures): a bitmap of the free slots under summary levels, each bit of a
// level saying whether a word of the level below has a free slot, so the lowest free slot is a few
// word reads at any table size instead of a walk from slot 0. One bit a slot, and 1/64 of that
// per level above.
//
// Take and Release may be called on a slot already in that state: tables mirror every write of a
// slot into it, whatever the slot held.
//
// Threading: none of its own; the owner's lock (if any) covers it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

class FreeSlots {
 public:
  int32_t Size() const { return size_; }

  // Adds free slots at the end up to `size` (nothing when it is not larger).
  void Grow(int32_t size) {
    if (size <= size_) return;
    size_t words = (size_t(size) + 63) / 64;
    for (size_t k = 0;; ++k) {
      if (k == levels_.size()) {
        // A new top: its bits say which words of the old top have a free slot.
        levels_.emplace_back(words, 0);
        if (k > 0)
          for (size_t i = 0; i < levels_[k - 1].size(); ++i)
            if (levels_[k - 1][i]) levels_[k][i >> 6] |= uint64_t(1) << (i & 63);
      } else {
        levels_[k].resize(words, 0);
      }
      if (words == 1) break;
      words = (words + 63) / 64;
    }
    const int32_t from = size_;
    size_ = size;
    for (int32_t i = from; i < size; ++i) Set(i, true);
  }

  // The lowest free slot, now taken; -1 when every slot is taken.
  int32_t TakeLowest() {
    if (levels_.empty() || levels_.back()[0] == 0) return -1;
    size_t i = size_t(std::countr_zero(levels_.back()[0]));
    for (size_t k = levels_.size() - 1; k-- > 0;) i = i * 64 + size_t(std::countr_zero(levels_[k][i]));
    Set(int32_t(i), false);
    return int32_t(i);
  }

  void Take(int32_t slot) {
    if (slot >= 0 && slot < size_) Set(slot, false);
  }
  void Release(int32_t slot) {
    if (slot >= 0 && slot < size_) Set(slot, true);
  }
  bool IsFree(int32_t slot) const {
    return slot >= 0 && slot < size_ && (levels_[0][size_t(slot) >> 6] >> (slot & 63) & 1) != 0;
  }

  // No slots at all.
  void Clear() {
    levels_.clear();
    size_ = 0;
  }

 private:
  void Set(int32_t slot, bool free) {
    size_t i = size_t(slot);
    for (std::vector<uint64_t>& level : levels_) {
      uint64_t& w = level[i >> 6];
      const bool had = w != 0;
      const uint64_t bit = uint64_t(1) << (i & 63);
      w = free ? (w | bit) : (w & ~bit);
      if ((w != 0) == had) return;  // the level above already says the same
      i >>= 6;
    }
  }

  std::vector<std::vector<uint64_t>> levels_;  // [0] one bit a slot (set: free); the last is one word
  int32_t size_ = 0;
};
