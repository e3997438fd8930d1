// mp_grid_path over a 1024 x 1024 maze (one-pixel cells, corner to corner) against a
// breadth-first search with std::deque over the same cells: same neighbour order, same walk back to
// a list of points, same reset pass. Target: at most 1.3x; the shared queue stops growing after
// the first search ("queue_growths" stays 0 in the timed loop).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "instance/motion_grid.h"
#include "instance/path.h"

namespace {

constexpr int32_t kSide = 1024;

// A perfect maze: rooms at even coordinates, walls carved by a randomised depth-first walk;
// column-major like the grid (x * side + y), -1 blocked.
const std::vector<int32_t>& Maze() {
  static const std::vector<int32_t> cells = [] {
    std::vector<int32_t> c(size_t(kSide) * kSide, -1);
    std::mt19937 rng(7);
    const int32_t rooms = kSide / 2;
    std::vector<uint8_t> seen(size_t(rooms) * rooms, 0);
    std::vector<std::pair<int32_t, int32_t>> stack{{0, 0}};
    seen[0] = 1;
    c[0] = 0;
    const int32_t dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
    while (!stack.empty()) {
      auto [x, y] = stack.back();
      int32_t order[4] = {0, 1, 2, 3};
      std::shuffle(order, order + 4, rng);
      bool moved = false;
      for (int32_t k : order) {
        const int32_t nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= rooms || ny >= rooms || seen[size_t(nx) * rooms + ny]) continue;
        seen[size_t(nx) * rooms + ny] = 1;
        c[size_t(2 * x + dx[k]) * kSide + size_t(2 * y + dy[k])] = 0;
        c[size_t(2 * nx) * kSide + size_t(2 * ny)] = 0;
        stack.push_back({nx, ny});
        moved = true;
        break;
      }
      if (!moved) stack.pop_back();
    }
    return c;
  }();
  return cells;
}

constexpr int32_t kGoal = kSide - 2;

void BM_MotionGridPath(benchmark::State& state) {
  const int32_t id = MotionGrid_Create(0, 0, kSide, kSide, 1, 1);
  MotionGrid* g = MotionGrid_Get(id);
  std::copy(Maze().begin(), Maze().end(), g->cells);
  const int32_t pathId = Path_Add();
  CPath* path = Path_Get(pathId);
  bool ok = g->FindPath(path, 0, 0, kGoal, kGoal, false);  // the queue grows here, once
  const int32_t capacity = MotionGrid_QueueCapacity();
  int64_t growths = 0;
  for (auto _ : state) {
    ok &= g->FindPath(path, 0, 0, kGoal, kGoal, false);
    growths += MotionGrid_QueueCapacity() != capacity;
  }
  if (!ok) state.SkipWithError("no route");
  state.counters["route_points"] = path->pointCount;
  state.counters["queue_growths"] = double(growths);
  Path_Delete(pathId);
  MotionGrid_FreeAll();
}
BENCHMARK(BM_MotionGridPath)->Unit(benchmark::kMillisecond);

// The anchor: the same search with std::deque, walking back into a vector of points.
struct Point {
  float x, y, speed;
};

bool DequeSearch(std::vector<int32_t>& c, std::deque<int32_t>& q, std::vector<Point>& route) {
  const int32_t vc = kSide, hc = kSide;
  const int32_t start = 0, goal = kGoal * vc + kGoal;
  c[start] = 1;
  q.clear();
  q.push_back(start);
  bool found = false;
  while (!q.empty()) {
    const int32_t i = q.front();
    q.pop_front();
    if (i == goal) {
      found = true;
      break;
    }
    const int32_t cx = i / vc, cy = i - cx * vc;
    const int32_t d = c[i] + 1;
    if (cx > 0 && c[i - vc] == 0) c[i - vc] = d, q.push_back(i - vc);
    if (cx < hc - 1 && c[i + vc] == 0) c[i + vc] = d, q.push_back(i + vc);
    if (cy > 0 && c[i - 1] == 0) c[i - 1] = d, q.push_back(i - 1);
    if (cy < vc - 1 && c[i + 1] == 0) c[i + 1] = d, q.push_back(i + 1);
  }
  route.clear();
  if (found) {
    route.push_back({float(kGoal), float(kGoal), 100});
    for (int32_t at = goal; at != start;) {
      const int32_t want = c[at] - 1, cx = at / vc, cy = at - cx * vc;
      if (cx > 0 && c[at - vc] == want) at -= vc;
      else if (cx < hc - 1 && c[at + vc] == want) at += vc;
      else if (cy > 0 && c[at - 1] == want) at -= 1;
      else at += 1;
      route.push_back({float(at / vc) + 0.5f, float(at % vc) + 0.5f, 100});
    }
    std::reverse(route.begin(), route.end());
  }
  for (int32_t& v : c)
    if (v > 0) v = 0;
  return found;
}

void BM_DequeBfsAnchor(benchmark::State& state) {
  std::vector<int32_t> c = Maze();
  std::deque<int32_t> q;
  std::vector<Point> route;
  bool ok = true;
  for (auto _ : state) ok &= DequeSearch(c, q, route);
  if (!ok) state.SkipWithError("no route");
  state.counters["route_points"] = double(route.size());
}
BENCHMARK(BM_DequeBfsAnchor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
