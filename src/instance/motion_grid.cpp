/*
 * Keeps a table of motion planning grids under integer ids and finds routes across their cells.
 * Cells lie column after column, at column * vcells + row, and hold -1 when blocked, 0 when free,
 * and a positive step count while a search runs. Rectangles and instances are written into the
 * cells first; a search then floods out from the start, walks back from the goal, fills a path and
 * wipes its counts. All grids share one queue, so two searches must never overlap.
 */
#include "instance/motion_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ds/ds.h"
#include "instance/collision_sprite.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "instance/path.h"
#include "value/method_object.h"
#include "vm/conversions.h"
#include "vm/errors.h"

namespace {

// The queue every search shares: a ring of cell indices whose capacity is a power of two.
struct SearchQueue {
  // Indices wrap by masking with capacity - 1, which works only for a power of two. One slot
  // always stays empty, so that read equal to write means an empty ring.
  std::unique_ptr<int32_t[]> buf;
  int32_t capacity = 0;
  int32_t read = 0, write = 0, count = 0;

  void Clear() { read = write = count = 0; }
  // Unrolls the ring into the new buffer with the oldest entry at 0, since wrapped entries would
  // be misplaced under the larger mask. The first call only allocates, as there is nothing to
  // copy.
  void Grow() {
    const int32_t next = capacity ? capacity * 2 : 4096;
    std::unique_ptr<int32_t[]> b(new int32_t[size_t(next)]);
    for (int32_t k = 0; k < count; ++k) b[size_t(k)] = buf[size_t((read + k) & (capacity - 1))];
    buf = std::move(b);
    capacity = next;
    read = 0;
    write = count;
  }
  void Push(int32_t v) {
    // Grows while one slot is still free: a capacity of 4096 holds 4095 entries, and the next push
    // doubles it.
    if (capacity == 0 || ((write + 1) & (capacity - 1)) == read) Grow();
    buf[size_t(write)] = v;
    write = (write + 1) & (capacity - 1);
    ++count;
  }
  // Does not check for an empty queue; the caller tests count first.
  int32_t Pop() {
    const int32_t v = buf[size_t(read)];
    read = (read + 1) & (capacity - 1);
    --count;
    return v;
  }
};

struct GridState {
  // An id is an index here. A destroyed grid leaves a null slot, so the other ids stay valid.
  std::vector<std::unique_ptr<MotionGrid>> table;
  SearchQueue queue;
};

GridState& G() {
  // Emptied by MotionGrid_FreeAll at every game's end.
  static GridState s;
  return s;
}

// Truncation towards zero of an f32 quotient, kept inside a range any grid index compares with.
int64_t TruncCell(float v) {
  // The negated comparison catches NaN as well, and both bounds keep the cast defined.
  if (!(v > -4e9f)) return -4000000000LL;
  if (!(v < 4e9f)) return 4000000000LL;
  return int64_t(v);
}

}  // namespace

// Takes ownership of the cell array, which the destructor releases with std::free, so it must come
// from malloc or calloc.
MotionGrid::MotionGrid(int32_t l, int32_t t, int32_t h, int32_t v, int32_t cw, int32_t ch, int32_t* c)
    : left(l), top(t), cellWidth(cw), cellHeight(ch), hcells(h), vcells(v), cells(c), cellCount(h * v) {}

MotionGrid::~MotionGrid() { std::free(cells); }

void MotionGrid::ClearAll() { std::memset(cells, 0, sizeof(int32_t) * size_t(cellCount)); }

bool MotionGrid::CellOf(int32_t x, int32_t y, int64_t* col, int64_t* row) const {
  // Grids may be created with a cell size of zero; this stops the division, and the callers then
  // do nothing. The quotient truncates towards zero, so with cells of 32 a point 5 left of the
  // grid gives column 0 and one 40 left gives -1.
  if (cellWidth == 0 || cellHeight == 0) return false;
  *col = (int64_t(x) - left) / cellWidth;
  *row = (int64_t(y) - top) / cellHeight;
  return true;
}

void MotionGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
  int64_t c1, r1, c2, r2;
  if (!CellOf(std::min(x1, x2), std::min(y1, y2), &c1, &r1) || !CellOf(std::max(x1, x2), std::max(y1, y2), &c2, &r2))
    return;
  // Clips to the grid, so a rectangle may reach past it. One that lies wholly outside ends up with
  // its first index above its last and writes nothing.
  c1 = std::max<int64_t>(c1, 0), r1 = std::max<int64_t>(r1, 0);
  c2 = std::min<int64_t>(c2, hcells - 1), r2 = std::min<int64_t>(r2, vcells - 1);
  if (c1 > c2) return;
  for (int64_t cx = c1; cx <= c2; ++cx)
    for (int64_t cy = r1; cy <= r2; ++cy) cells[cx * vcells + cy] = value;
}

void MotionGrid::AddInstance(CInstance* inst, bool precise) {
  if (cellWidth == 0 || cellHeight == 0) return;
  // Draws the box in slightly so that an edge lying on a cell border does not claim the next cell.
  // With cells of 32 from 0, a right edge at 64 gives column 1; in compatibility mode it gives
  // column 2.
  const float e = Collision_Settings().compatibility ? 0.0f : 0.0001f;
  if (inst->iflags & kInstBBoxDirty) inst->ComputeBoundingBox(true);
  const float cw = float(cellWidth), ch = float(cellHeight);
  const int64_t c1 = std::max<int64_t>(TruncCell((inst->bbox_left + e - float(left)) / cw), 0);
  const int64_t c2 = std::min<int64_t>(TruncCell((inst->bbox_right - e - float(left)) / cw), hcells - 1);
  const int64_t r1 = std::max<int64_t>(TruncCell((inst->bbox_top + e - float(top)) / ch), 0);
  const int64_t r2 = std::min<int64_t>(TruncCell((inst->bbox_bottom - e - float(top)) / ch), vcells - 1);
  if (c1 > c2) return;
  const CollisionSprite* s = CollisionSprite_Get(inst->sprite_index);
  // A rotated rectangle fills its bounding box badly, so it gets the exact test even when not
  // asked for, provided the instance has no mask of its own.
  const bool exact = precise || (inst->mask_index < 0 && s && s->maskKind == kMaskRotatedRectangle);
  for (int64_t cx = c1; cx <= c2; ++cx)
    for (int64_t cy = r1; cy <= r2; ++cy) {
      int32_t& cell = cells[cx * vcells + cy];
      if (!exact) {
        cell = -1;
        continue;
      }
      // A blocked cell cannot change, so the costlier collision test is skipped.
      if (cell == -1) continue;
      const float x1 = float(left) + float(cx) * cw, y1 = float(top) + float(cy) * ch;
      // The far edge is one less than the cell size: a cell of 32 at 0 is tested from 0 to 31.
      if (inst->CollidesWithRectangle(true, x1, y1, x1 + cw - 1, y1 + ch - 1)) cell = -1;
    }
}

void MotionGrid::ResetVisited() {
  for (int32_t k = 0; k < cellCount; ++k)
    if (cells[k] > 0) cells[k] = 0;
}

// Breadth-first search, so the route has the fewest steps, with a diagonal counting as one. The
// path is replaced only on success; on failure its old points remain.
bool MotionGrid::FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal) {
  int64_t sc, sr, gc, gr;
  if (!path || !CellOf(xs, ys, &sc, &sr) || !CellOf(xg, yg, &gc, &gr)) return false;
  if (sc < 0 || sc >= hcells || gc < 0 || gc >= hcells || sr < 0 || sr >= vcells || gr < 0 || gr >= vcells)
    return false;
  const int32_t vc = vcells;
  const int32_t start = int32_t(sc * vc + sr), goal = int32_t(gc * vc + gr);
  int32_t* c = cells;
  if (c[start] == -1 || c[goal] == -1) return false;
  // Counting starts at 1 because 0 marks a cell not yet reached.
  c[start] = 1;
  SearchQueue& q = G().queue;
  q.Clear();
  q.Push(start);
  bool found = false;
  while (q.count > 0) {
    const int32_t i = q.Pop();
    if (i == goal) {
      found = true;
      break;
    }
    const int32_t cx = i / vc, cy = i - cx * vc;
    const bool l = cx > 0 && c[i - vc] == 0;
    const bool r = cx < hcells - 1 && c[i + vc] == 0;
    const bool u = cy > 0 && c[i - 1] == 0;
    const bool d = cy < vc - 1 && c[i + 1] == 0;
    bool ld = false, lu = false, rd = false, ru = false;
    if (diagonal) {
      // A diagonal needs both cells beside it open, so a route never cuts the corner of a blocked
      // cell.
      lu = u && l && c[i - vc - 1] == 0;
      ru = u && r && c[i + vc - 1] == 0;
      ld = d && l && c[i - vc + 1] == 0;
      rd = d && r && c[i + vc + 1] == 0;
    }
    const int32_t next = c[i] + 1;
    auto visit = [&](bool ok, int32_t n) {
      if (!ok) return;
      // Marked when queued, not when taken out, so no cell enters the queue twice.
      c[n] = next;
      q.Push(n);
    };
    visit(l, i - vc);
    visit(r, i + vc);
    visit(u, i - 1);
    visit(d, i + 1);
    visit(ld, i - vc + 1);
    visit(lu, i - vc - 1);
    visit(rd, i + vc + 1);
    visit(ru, i + vc - 1);
  }
  if (found) {
    std::vector<PathPoint> route;
    // The ends are the exact points asked for and only the cells between use their centres. With
    // start and goal in one cell the route is just these two points.
    route.push_back(PathPoint{float(xg), float(yg), 100});
    const float cw = float(cellWidth), ch = float(cellHeight);
    int32_t at = goal;
    while (at != start) {
      // Walks downhill by one count at a time. Straight neighbours are tried before diagonal ones,
      // which settles the choice between equally short routes.
      const int32_t want = c[at] - 1;
      const int32_t cx = at / vc, cy = at - cx * vc;
      const bool hasL = cx > 0, hasR = cx < hcells - 1, hasU = cy > 0, hasD = cy < vc - 1;
      int32_t n = -1;
      if (hasL && c[at - vc] == want) n = at - vc;
      else if (hasR && c[at + vc] == want) n = at + vc;
      else if (hasU && c[at - 1] == want) n = at - 1;
      else if (hasD && c[at + 1] == want) n = at + 1;
      else if (diagonal) {
        if (hasD && hasL && c[at + 1] != -1 && c[at - vc] != -1 && c[at - vc + 1] == want) n = at - vc + 1;
        else if (hasD && hasR && c[at + 1] != -1 && c[at + vc] != -1 && c[at + vc + 1] == want) n = at + vc + 1;
        else if (hasU && hasL && c[at - 1] != -1 && c[at - vc] != -1 && c[at - vc - 1] == want) n = at - vc - 1;
        else if (hasU && hasR && c[at - 1] != -1 && c[at + vc] != -1 && c[at + vc - 1] == want) n = at + vc - 1;
      }
      if (n < 0) {  // cannot happen after a breadth-first search; never loop on it
        found = false;
        break;
      }
      at = n;
      if (at != start) {
        const int32_t nx = at / vc, ny = at - nx * vc;
        // Centre of the cell: with cells of 32 from 0, column 2 gives 64 + 16 = 80.
        route.push_back(PathPoint{float(left) + cw * float(nx) + cw * 0.5f, float(top) + ch * float(ny) + ch * 0.5f,
                                  100});
      }
    }
    if (found) {
      route.push_back(PathPoint{float(xs), float(ys), 100});
      std::reverse(route.begin(), route.end());
      path->Clear();
      path->kind = 0;
      path->closed = 0;
      path->SetPoints(route.data(), int32_t(route.size()));
    }
  }
  // Needed on success and failure alike, as leftover counts would look like reached cells to the
  // next search. Blocked cells keep their -1.
  ResetVisited();
  return found;
}

void MotionGrid::Draw() const {
  const PathDrawSink& sink = Path_GetDrawSink();
  if (!sink.reserve) return;
  const float z = sink.depth ? sink.depth() : 0.0f;
  const uint32_t alpha = (sink.colour ? sink.colour() : 0xFFFFFFFFu) & 0xFF000000u;
  for (int32_t x = 0; x < hcells; ++x)
    for (int32_t y = 0; y < vcells; ++y) {
      const float x1 = float(left + int64_t(x) * cellWidth), y1 = float(top + int64_t(y) * cellHeight);
      float x2 = float(left + int64_t(x + 1) * cellWidth + 1), y2 = float(top + int64_t(y + 1) * cellHeight + 1);
      // Nudges far edges that fall on whole coordinates slightly outwards.
      if (x2 == std::floor(x2)) x2 += 0.01f;
      if (y2 == std::floor(y2)) y2 += 0.01f;
      const uint32_t colour = alpha | (Get(x, y) == -1 ? 0x0000FFu : 0x008000u);
      PathVertex* v = sink.reserve(4, 6);
      // No room for more vertices ends the drawing, leaving the remaining cells out.
      if (!v) return;
      v[0] = PathVertex{x1, y1, z, colour};
      v[1] = PathVertex{x2, y1, z, colour};
      v[2] = PathVertex{x2, y2, z, colour};
      v[3] = PathVertex{x2, y2, z, colour};
      v[4] = PathVertex{x1, y2, z, colour};
      v[5] = PathVertex{x1, y1, z, colour};
    }
}

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                          int32_t cellHeight) {
  // The product is taken in 64 bits, so large sizes cannot overflow before they are compared.
  if (hcells <= 0 || vcells <= 0 || int64_t(hcells) * vcells > kMotionGridMaxCells) return -1;
  auto* cells = static_cast<int32_t*>(std::calloc(size_t(hcells) * size_t(vcells), sizeof(int32_t)));
  if (!cells) return -1;
  auto grid = std::make_unique<MotionGrid>(left, top, hcells, vcells, cellWidth, cellHeight, cells);
  auto& t = G().table;
  // The lowest empty slot is used first, so the id of a destroyed grid can come to name a new one.
  for (size_t k = 0; k < t.size(); ++k)
    if (!t[k]) {
      t[k] = std::move(grid);
      return int32_t(k);
    }
  t.push_back(std::move(grid));
  return int32_t(t.size() - 1);
}

MotionGrid* MotionGrid_Get(int32_t id) {
  auto& t = G().table;
  return (id >= 0 && size_t(id) < t.size()) ? t[size_t(id)].get() : nullptr;
}

void MotionGrid_Destroy(int32_t id) {
  if (MotionGrid_Get(id)) G().table[size_t(id)].reset();
}

// Swapping with an empty vector also gives back the table's own storage, and ids start from 0
// again. The queue keeps its buffer.
void MotionGrid_FreeAll() { std::vector<std::unique_ptr<MotionGrid>>().swap(G().table); }

int32_t MotionGrid_QueueCapacity() { return G().queue.capacity; }

void MotionGrid_ToDsGrid(int32_t id, int32_t dsId) {
  MotionGrid* g = MotionGrid_Get(id);
  CDS_Grid* ds = DS_GridPool().Get(dsId);
  if (!g || !ds) {
    vm::RuntimeError("Invalid source or destination grid");
    return;
  }
  if (ds->m_width != g->hcells || ds->m_height != g->vcells) {
    vm::RuntimeError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    return;
  }
  for (int32_t y = 0; y < g->vcells; ++y)
    for (int32_t x = 0; x < g->hcells; ++x) {
      RValue* cell = ds->Cell(x, y);
      // The old value is released before it is overwritten, as it may own memory.
      RValue_Free(cell);
      RValue_SetReal(cell, g->Get(x, y));
    }
}

