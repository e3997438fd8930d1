// A bucket index over values in ascending order (point times, sample positions): it answers "the
// last entry not after t" by looking into one bucket instead of bisecting the whole list, whose
// branches random times would mispredict at every step.
//
// Bucket b holds the entries whose (value - origin) * scale truncates to b; that mapping never
// decreases as the value grows, so every entry before start[b] lies before any time of bucket b
// and every entry from start[b + 1] on lies after it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct TimeIndex {
  std::vector<int32_t> start;  // entries start[b] .. start[b + 1] - 1 are in bucket b; empty: none
  float origin = 0, scale = 0;

  bool Built() const { return !start.empty(); }
  void Clear() { start.clear(); }

  int32_t Bucket(float t) const {
    const float b = (t - origin) * scale;
    const int32_t last = int32_t(start.size()) - 2;
    return b < float(last) ? (b > 0 ? int32_t(b) : 0) : last;
  }

  // Built only for enough finite values in non-decreasing order: other lists are searched as
  // they come.
  template <class Value>
  void Build(int32_t n, Value value) {
    start.clear();
    if (n < 16 || !std::isfinite(value(0)) || !std::isfinite(value(n - 1))) return;
    for (int32_t i = 0; i + 1 < n; ++i)
      if (!(value(i) <= value(i + 1))) return;
    const float span = value(n - 1) - value(0);
    if (!(span > 0) || !std::isfinite(float(n) / span)) return;
    origin = value(0);
    scale = float(n) / span;
    start.assign(size_t(n) + 1, 0);
    int32_t b = 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t vb = Bucket(value(i));
      while (b <= vb) start[size_t(b++)] = i;
    }
    while (b <= n) start[size_t(b++)] = n;
  }

  // The last entry whose value is not after t, given value(0) <= t and a number t.
  template <class Value>
  int32_t LastNotAfter(float t, Value value) const {
    const int32_t b = Bucket(t);
    const int32_t lo = std::max(start[size_t(b)] - 1, 0);
    const int32_t hi = start[size_t(b) + 1];
    if (hi - lo > 8) {
      int32_t first = lo + 1, count = hi - first;  // upper bound in [lo + 1, hi)
      while (count > 0) {
        const int32_t half = count / 2;
        if (value(first + half) <= t) {
          first += half + 1;
          count -= half + 1;
        } else {
          count = half;
        }
      }
      return first - 1;
    }
    // The bucket's entries not after t are a prefix: counted, not scanned up to the first later.
    int32_t m = lo;
    for (int32_t j = lo + 1; j < hi; ++j) m += value(j) <= t ? 1 : 0;
    return m;
  }
};
