// Motion-planning grids: a regular grid of cells over the room, cells marked blocked one by one,
// by rectangle or by instance boxes, and a breadth-first route search between two points whose
// result is written into a path as a polyline through cell centres.
//
// Cells are column-major (cell (x, y) at x * vcells + y): 0 free, -1 blocked. A search marks the
// cells it visits with their distance + 1 and resets every positive cell before it returns, so
// between calls only 0 and -1 occur. Grids live in a table of slots (an id is its slot; a create
// takes the first empty slot); one ring-buffer queue serves every search and only grows.
//
// A grid with a cell width or height of 0 exists, but maps no point to a cell: searches answer
// false and rectangles and instances block nothing.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

class CPath;
struct CInstance;
struct RValue;

class MotionGrid {
 public:
  // `cells` comes zeroed from calloc (untouched pages cost nothing until used) and is owned.
  MotionGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight,
             int32_t* cells);
  virtual ~MotionGrid();
  MotionGrid(const MotionGrid&) = delete;
  MotionGrid& operator=(const MotionGrid&) = delete;

  void ClearAll();
  // Sets every cell of the rectangle (corners in either order, in room pixels) to `value`.
  void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
  void AddInstance(CInstance* inst, bool precise);
  // On success the path is rewritten (start, cell centres, goal); on failure it is not touched.
  bool FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
  // Two triangles a cell through draw_path's vertex sink.
  void Draw() const;

  // -1 outside the grid.
  int32_t Get(int32_t h, int32_t v) const {
    return (h >= 0 && h < hcells && v >= 0 && v < vcells) ? cells[size_t(h) * size_t(vcells) + size_t(v)] : -1;
  }
  void Set(int32_t h, int32_t v, int32_t value) {
    if (h >= 0 && h < hcells && v >= 0 && v < vcells) cells[size_t(h) * size_t(vcells) + size_t(v)] = value;
  }

  int32_t left, top;
  int32_t cellWidth, cellHeight;
  int32_t hcells, vcells;
  int32_t* cells;
  int32_t cellCount;

 private:
  // The cell column / row of a point; false when the grid maps no points (cell size 0).
  bool CellOf(int32_t x, int32_t y, int64_t* col, int64_t* row) const;
  void ResetVisited();
};

// Largest cell count a grid may have (cell indices are 32-bit).
inline constexpr int64_t kMotionGridMaxCells = 0x7FFFFFFF;

// The new grid's id, or -1 when the counts are not positive or too large to allocate.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                          int32_t cellHeight);
void MotionGrid_Destroy(int32_t id);
MotionGrid* MotionGrid_Get(int32_t id);  // null for an empty or absent slot
// Copies the cells into a ds_grid, reporting the runtime errors of the built-in. (The other way,
// ds_grid_to_mp_grid, lives with the ds built-ins and reaches the grids through their hooks.)
void MotionGrid_ToDsGrid(int32_t grid, int32_t dsGrid);
// Destroys every grid and the table (game end, relaunch).
void MotionGrid_FreeAll();
// Entries the shared search queue can hold (it never shrinks).
int32_t MotionGrid_QueueCapacity();
