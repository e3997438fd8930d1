// The per-node loops of the collision tree (which branches overlap a rect; each branch's area and
// growth to take a rect, and the branch an insert takes; which slot holds a child), in plain form
// and four lanes at a time with SSE2. Both forms are compiled wherever SSE2 is there, so the tests
// can hold them to the same answers.
//
// Measured with the flat node store they read: the tree bench's insert-move-search mix went from
// 1,470 to 863 us and a rectangle-list query among 10,000 from 4,166 to 3,139 ns, and the search's
// samples in the 10,000-object frame fell by about 30 % (a node's six rects are two loads per
// coordinate, not six compares with a branch each).
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "instance/collision_tree.h"

namespace collision_lanes {

inline float Area(const CollisionRect& r) { return (r.maxx - r.minx) * (r.maxy - r.miny); }

inline CollisionRect Union(const CollisionRect& a, const CollisionRect& b) {
  return {std::min(a.minx, b.minx), std::min(a.miny, b.miny), std::max(a.maxx, b.maxx), std::max(a.maxy, b.maxy)};
}

// The branches of n whose rects overlap r, one bit each. False on NaN, as an ordered compare is.
inline uint32_t OverlapMaskPlain(const CollisionTreeNode& n, const CollisionRect& r) {
  uint32_t m = 0;
  for (int i = 0; i < kCollisionTreeMaxBranches; ++i) {
    const bool out = (r.minx > n.maxx[i]) | (n.minx[i] > r.maxx) | (r.miny > n.maxy[i]) | (n.miny[i] > r.maxy);
    m |= uint32_t(!out) << i;
  }
  return m & ((1u << n.count) - 1);
}

// Each branch's area, and how much it grows to take rect (for the n.count branches in use).
inline void GrowthPlain(const CollisionTreeNode& n, const CollisionRect& rect, float* areas, float* increases) {
  for (int i = 0; i < n.count; ++i) {
    const CollisionRect r = n.Rect(i);
    areas[i] = Area(r);
    increases[i] = Area(Union(r, rect)) - areas[i];
  }
}

// The branch an insert takes: the least growth, the least area among those, the first of equals,
// as a walk keeping the best so far decides it (so a NaN never wins past slot 0, and one in slot
// 0 keeps it).
inline int PickPlain(const CollisionTreeNode& n, const CollisionRect& rect) {
  float areas[kCollisionTreeMaxBranches], increases[kCollisionTreeMaxBranches];
  GrowthPlain(n, rect, areas, increases);
  int best = 0;
  float bestIncrease = 0, bestArea = 0;
  for (int i = 0; i < n.count; ++i) {
    if (i == 0 || increases[i] < bestIncrease || (increases[i] == bestIncrease && areas[i] < bestArea)) {
      best = i;
      bestIncrease = increases[i];
      bestArea = areas[i];
    }
  }
  return best;
}

// The slot of n whose child is c (c must be one of n's branches): the first match among the slots
// in use, found without a branch a slot (the walk up from a leaf makes one such search a level, and
// where the match lies is as good as random).
inline int ChildSlotPlain(const CollisionTreeNode& n, int32_t c) {
  uint32_t m = 0;
  for (int i = 0; i < kCollisionTreeMaxBranches; ++i) m |= uint32_t(n.child[i] == c) << i;
  return __builtin_ctz(m & ((1u << n.count) - 1));
}

#if defined(__SSE2__)
inline int ChildSlotLanes(const CollisionTreeNode& n, int32_t c) {
  const __m128i want = _mm_set1_epi32(c);
  const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n.child)), want);
  const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n.child + 2)), want);
  const uint32_t m =
      uint32_t(_mm_movemask_ps(_mm_castsi128_ps(lo))) | uint32_t(_mm_movemask_ps(_mm_castsi128_ps(hi))) << 2;
  return __builtin_ctz(m & ((1u << n.count) - 1));
}

// std::min(a, b) and std::max(a, b) lane by lane, NaN and signed zeros included: (b < a) ? b : a
// and (a < b) ? b : a.
inline __m128 MinLikeStd(__m128 a, __m128 b) {
  const __m128 take = _mm_cmplt_ps(b, a);
  return _mm_or_ps(_mm_and_ps(take, b), _mm_andnot_ps(take, a));
}
inline __m128 MaxLikeStd(__m128 a, __m128 b) {
  const __m128 take = _mm_cmplt_ps(a, b);
  return _mm_or_ps(_mm_and_ps(take, b), _mm_andnot_ps(take, a));
}

// Two four-lane tests, over lanes 0..3 and 2..5.
inline uint32_t OverlapMaskLanes(const CollisionTreeNode& n, const CollisionRect& r) {
  static_assert(kCollisionTreeMaxBranches == 6, "two four-lane halves");
  const __m128 qminx = _mm_set1_ps(r.minx), qminy = _mm_set1_ps(r.miny);
  const __m128 qmaxx = _mm_set1_ps(r.maxx), qmaxy = _mm_set1_ps(r.maxy);
  auto half = [&](int at) {
    __m128 out = _mm_cmpgt_ps(qminx, _mm_loadu_ps(n.maxx + at));
    out = _mm_or_ps(out, _mm_cmpgt_ps(_mm_loadu_ps(n.minx + at), qmaxx));
    out = _mm_or_ps(out, _mm_cmpgt_ps(qminy, _mm_loadu_ps(n.maxy + at)));
    out = _mm_or_ps(out, _mm_cmpgt_ps(_mm_loadu_ps(n.miny + at), qmaxy));
    return uint32_t(_mm_movemask_ps(out));
  };
  const uint32_t out = half(0) | (half(2) << 2);
  return ~out & ((1u << n.count) - 1);
}

// The same single-precision results as GrowthPlain, for all six lanes.
inline void GrowthLanes(const CollisionTreeNode& n, const CollisionRect& rect, float* areas, float* increases) {
  const __m128 qminx = _mm_set1_ps(rect.minx), qminy = _mm_set1_ps(rect.miny);
  const __m128 qmaxx = _mm_set1_ps(rect.maxx), qmaxy = _mm_set1_ps(rect.maxy);
  for (int at : {0, 2}) {
    const __m128 minx = _mm_loadu_ps(n.minx + at), miny = _mm_loadu_ps(n.miny + at);
    const __m128 maxx = _mm_loadu_ps(n.maxx + at), maxy = _mm_loadu_ps(n.maxy + at);
    const __m128 area = _mm_mul_ps(_mm_sub_ps(maxx, minx), _mm_sub_ps(maxy, miny));
    const __m128 ux0 = MinLikeStd(minx, qminx), uy0 = MinLikeStd(miny, qminy);
    const __m128 ux1 = MaxLikeStd(maxx, qmaxx), uy1 = MaxLikeStd(maxy, qmaxy);
    const __m128 grown = _mm_mul_ps(_mm_sub_ps(ux1, ux0), _mm_sub_ps(uy1, uy0));
    _mm_storeu_ps(areas + at, area);
    _mm_storeu_ps(increases + at, _mm_sub_ps(grown, area));
  }
}

// PickPlain's choice without a walk: without NaN the walk ends on the first slot of the least
// (growth, area) pair, which two lane-wise minimums over lanes 0..3 and 2..5 find (a slot in both
// halves changes no minimum); with a NaN in a slot in use the walk decides. Everything stays in
// registers: a store of the growths and a wider load of them stalls on the forwarding.
inline int PickLanes(const CollisionTreeNode& n, const CollisionRect& rect) {
  const __m128 qminx = _mm_set1_ps(rect.minx), qminy = _mm_set1_ps(rect.miny);
  const __m128 qmaxx = _mm_set1_ps(rect.maxx), qmaxy = _mm_set1_ps(rect.maxy);
  const __m128 inf = _mm_set1_ps(__builtin_inff());
  const __m128i count = _mm_set1_epi32(n.count);
  auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
  // One half's areas and growths, unused slots at infinity; `nan` gathers NaNs in used slots.
  auto half = [&](int at, __m128i slots, __m128& area, __m128& growth, __m128& used, __m128& nan) {
    const __m128 minx = _mm_loadu_ps(n.minx + at), miny = _mm_loadu_ps(n.miny + at);
    const __m128 maxx = _mm_loadu_ps(n.maxx + at), maxy = _mm_loadu_ps(n.maxy + at);
    const __m128 a = _mm_mul_ps(_mm_sub_ps(maxx, minx), _mm_sub_ps(maxy, miny));
    const __m128 ux0 = MinLikeStd(minx, qminx), uy0 = MinLikeStd(miny, qminy);
    const __m128 ux1 = MaxLikeStd(maxx, qmaxx), uy1 = MaxLikeStd(maxy, qmaxy);
    const __m128 g = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(ux1, ux0), _mm_sub_ps(uy1, uy0)), a);
    used = _mm_castsi128_ps(_mm_cmplt_epi32(slots, count));
    nan = _mm_or_ps(nan, _mm_and_ps(used, _mm_cmpunord_ps(a, g)));
    area = select(used, a, inf);
    growth = select(used, g, inf);
  };
  __m128 a0, g0, u0, a1, g1, u1, nan = _mm_setzero_ps();
  half(0, _mm_setr_epi32(0, 1, 2, 3), a0, g0, u0, nan);
  half(2, _mm_setr_epi32(2, 3, 4, 5), a1, g1, u1, nan);
  if (_mm_movemask_ps(nan)) return PickPlain(n, rect);
  auto least = [](__m128 a, __m128 b) {
    __m128 m = _mm_min_ps(a, b);
    m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  };
  const __m128 g = least(g0, g1);
  const __m128 on0 = _mm_and_ps(u0, _mm_cmpeq_ps(g0, g)), on1 = _mm_and_ps(u1, _mm_cmpeq_ps(g1, g));
  const __m128 c0 = select(on0, a0, inf), c1 = select(on1, a1, inf);
  const __m128 a = least(c0, c1);
  const uint32_t hit = uint32_t(_mm_movemask_ps(_mm_and_ps(on0, _mm_cmpeq_ps(c0, a)))) |
                       uint32_t(_mm_movemask_ps(_mm_and_ps(on1, _mm_cmpeq_ps(c1, a)))) << 2;
  return __builtin_ctz(hit);
}

inline uint32_t OverlapMask(const CollisionTreeNode& n, const CollisionRect& r) { return OverlapMaskLanes(n, r); }
inline int Pick(const CollisionTreeNode& n, const CollisionRect& rect) { return PickLanes(n, rect); }
inline int ChildSlot(const CollisionTreeNode& n, int32_t c) { return ChildSlotLanes(n, c); }
#else
inline uint32_t OverlapMask(const CollisionTreeNode& n, const CollisionRect& r) { return OverlapMaskPlain(n, r); }
inline int Pick(const CollisionTreeNode& n, const CollisionRect& rect) { return PickPlain(n, rect); }
inline int ChildSlot(const CollisionTreeNode& n, int32_t c) { return ChildSlotPlain(n, c); }
#endif

}  // namespace collision_lanes
