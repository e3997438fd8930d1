// Inside the collision query engine: reusable hit vectors, and a switch for the tests that compare
// the tree searches with the list walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// True: the point, ellipse and point-by-tree queries walk their lists, as the reference answers.
void CollisionQuery_SetWalkOnly(bool walkOnly);

// A container kept between queries, one per nesting depth (a deque keeps the outer ones in place),
// so a query allocates nothing once they have grown. Main thread only.
template <typename T>
class CollisionScratch {
 public:
  CollisionScratch() : v(Take()) { v.clear(); }
  ~CollisionScratch() { --Depth(); }
  CollisionScratch(const CollisionScratch&) = delete;
  CollisionScratch& operator=(const CollisionScratch&) = delete;
  T& v;

 private:
  static int32_t& Depth() {
    // The nesting depth: back to 0 after each query, so it holds no game state.
    static int32_t depth = 0;
    return depth;
  }
  static T& Take() {
    // One vector per nesting level, cleared by each scratch that takes it; no game state.
    static std::deque<T> pool;
    int32_t& d = Depth();
    if (size_t(d) >= pool.size()) pool.emplace_back();
    return pool[size_t(d++)];
  }
};
