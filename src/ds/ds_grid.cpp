#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/random.h"
#include "ds/ds.h"
#include "ds/ds_internal.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/guard.h"

using ds_internal::AssignInto;
using ds_internal::FreeCells;
using ds_internal::ResizeCells;

namespace {

double AsReal(const RValue* v) {
  if ((v->kind & kValueKindMask) == VALUE_REAL) return v->val;
  RValue plain = *v;
  plain.kind &= kValueKindMask;
  return vm::ValueToReal(&plain);
}

struct Span {
  int32_t x0, x1, y0, y1;
  bool Empty() const { return x0 > x1 || y0 > y1; }
};

Span Clip(int32_t w, int32_t h, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return {std::max(std::min(x1, x2), 0), std::min(std::max(x1, x2), w - 1), std::max(std::min(y1, y2), 0),
          std::min(std::max(y1, y2), h - 1)};
}

// The bounding box of a disk clipped to the grid (bounds truncated to integers).
Span DiskBox(int32_t w, int32_t h, double xm, double ym, double r) {
  auto clampInt = [](double d) { return int32_t(std::max(-2147483648.0, std::min(2147483647.0, d))); };
  return {std::max(0, clampInt(std::floor(xm - r))), std::min(w - 1, clampInt(std::ceil(xm + r))),
          std::max(0, clampInt(std::floor(ym - r))), std::min(h - 1, clampInt(std::ceil(ym + r)))};
}

bool InDisk(int32_t x, int32_t y, double xm, double ym, double r) {
  const double dx = x - xm, dy = y - ym;
  return dx * dx + dy * dy <= r * r;
}

// Set before each sort; holds no game state across games.
CDS_Grid* g_SortGrid = nullptr;
int32_t g_SortColumn = 0;

// qsort's frames are not unwound: a comparison that raises keeps its error until the sort is done.
int SortCompare(const void* a, const void* b) {
  const int32_t ra = *static_cast<const int32_t*>(a), rb = *static_cast<const int32_t*>(b);
  int order = 0;
  vm::Guard(vm::GuardEntry::LibraryCallback, [&] {
    order = DS_Compare(g_SortGrid->Cell(g_SortColumn, ra), g_SortGrid->Cell(g_SortColumn, rb)) * g_DSSortDirection;
  });
  return order;
}

}  // namespace

void DsValue_ApplyOp(int32_t op, RValue* cell, const RValue* value) {
  switch (op) {
    case DS_OP_SET:
      AssignInto(cell, value);
      return;
    case DS_OP_ADD: {
      const bool cs = cell->kind == VALUE_STRING, vs = value->kind == VALUE_STRING;
      if (cs && vs) {
        // Joined at the exact length (no fixed buffer).
        const char* a = RValue_GetStringText(cell);
        const char* b = RValue_GetStringText(value);
        std::string joined = std::string(a ? a : "") + (b ? b : "");
        RValue_Free(cell);
        cell->str = RefString_NewLength(joined.data(), joined.size());
        cell->kind = VALUE_STRING;
        return;
      }
      const uint32_t ck = cell->kind & kValueKindMask, vk = value->kind & kValueKindMask;
      if (ck == VALUE_OBJECT || vk == VALUE_OBJECT || cs != vs) {
        AssignInto(cell, value);
        return;
      }
      const double sum = AsReal(cell) + AsReal(value);
      RValue_Free(cell);
      cell->val = sum;
      cell->kind = VALUE_REAL;
      return;
    }
    case DS_OP_MULTIPLY: {
      if (cell->kind == VALUE_STRING || value->kind == VALUE_STRING) return;
      const double product = AsReal(cell) * AsReal(value);
      RValue_Free(cell);
      cell->val = product;
      cell->kind = VALUE_REAL;
      return;
    }
    default:
      return;
  }
}

CDS_Grid::CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() { Free(); }

void CDS_Grid::SetSize(int32_t width, int32_t height) {
  const int64_t old = (m_width > 0 && m_height > 0) ? int64_t(m_width) * m_height : 0;
  for (int64_t i = 0; i < old; ++i) RValue_Free(&m_cells[i]);
  if (width < 1 || height < 1) {
    FreeCells(m_cells);
    m_cells = nullptr;
  } else {
    const int64_t n = int64_t(width) * height;
    m_cells = ResizeCells(m_cells, 0, n);  // every cell the number 0
  }
  m_width = width;
  m_height = height;
}

void CDS_Grid::Resize(int32_t width, int32_t height) {
  RValue* oldCells = m_cells;
  const int32_t ow = m_width, oh = m_height;
  m_cells = nullptr;
  m_width = m_height = 0;
  SetSize(width, height);
  const int64_t old = (ow > 0 && oh > 0) ? int64_t(ow) * oh : 0;
  if (m_cells) {
    for (int32_t y = 0; y < std::min(oh, m_height); ++y)
      for (int32_t x = 0; x < std::min(ow, m_width); ++x) AssignInto(Cell(x, y), &oldCells[x + int64_t(ow) * y]);
  }
  for (int64_t i = 0; i < old; ++i) RValue_Free(&oldCells[i]);
  FreeCells(oldCells);
}

void CDS_Grid::Free() {
  const int64_t n = (m_width > 0 && m_height > 0) ? int64_t(m_width) * m_height : 0;
  for (int64_t i = 0; i < n; ++i) RValue_Free(&m_cells[i]);
  FreeCells(m_cells);
  m_cells = nullptr;
  m_width = m_height = 0;
  ds_internal::Proxy_Release(m_proxy);
}

void CDS_Grid::Assign(CDS_Grid* source) {
  if (source == this || source == nullptr) return;
  SetSize(source->m_width, source->m_height);
  if (!m_cells) return;
  ds_internal::ProxyScope scope(m_proxy, DS_GRID, this, source->m_proxy != nullptr);
  const int64_t n = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < n; ++i) AssignInto(&m_cells[i], &source->m_cells[i]);
}

void CDS_Grid::SetAll(const RValue* value) {
  if (!m_cells) return;
  ds_internal::ProxyScope scope(m_proxy, DS_GRID, this, value);
  const int64_t n = int64_t(m_width) * m_height;
  for (int64_t i = 0; i < n; ++i) AssignInto(&m_cells[i], value);
}

void CDS_Grid::CellOpAt(int32_t id, int32_t op, int32_t x, int32_t y, const RValue* value) {
  if (x >= 0 && x < m_width && y >= 0 && y < m_height && m_cells) {
    ds_internal::ProxyScope scope(m_proxy, DS_GRID, this, value);
    DsValue_ApplyOp(op, Cell(x, y), value);
    return;
  }
  DebugOutputConsole()->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y,
                               m_width, m_height);
}

void CDS_Grid::RegionOp(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  if (!m_cells) return;
  const Span s = Clip(m_width, m_height, x1, y1, x2, y2);
  ds_internal::ProxyScope scope(m_proxy, DS_GRID, this, value);
  for (int32_t x = s.x0; x <= s.x1; ++x)
    for (int32_t y = s.y0; y <= s.y1; ++y) DsValue_ApplyOp(op, Cell(x, y), value);
}

void CDS_Grid::DiskOp(int32_t op, const RValue* value, double xm, double ym, double r) {
  if (!m_cells) return;
  const Span s = DiskBox(m_width, m_height, xm, ym, r);
  ds_internal::ProxyScope scope(m_proxy, DS_GRID, this, value);
  for (int32_t x = s.x0; x <= s.x1; ++x)
    for (int32_t y = s.y0; y <= s.y1; ++y)
      if (InDisk(x, y, xm, ym, r)) DsValue_ApplyOp(op, Cell(x, y), value);
}

void CDS_Grid::GridRegionOp(int32_t op, CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            int32_t xpos, int32_t ypos) {
  if (!source || !source->m_cells || !m_cells) return;
  Span s = Clip(source->m_width, source->m_height, x1, y1, x2, y2);
  if (s.Empty()) return;
  int64_t dx0 = xpos, sx0 = s.x0, dy0 = ypos, sy0 = s.y0;
  if (xpos < 0) { dx0 = 0; sx0 = int64_t(s.x0) - xpos; }
  if (ypos < 0) { dy0 = 0; sy0 = int64_t(s.y0) - ypos; }
  int64_t sx1 = s.x1, sy1 = s.y1;
  if (dx0 + sx1 - sx0 > m_width - 1) sx1 = m_width - 1 - dx0 + sx0;
  if (dy0 + sy1 - sy0 > m_height - 1) sy1 = m_height - 1 - dy0 + sy0;
  if (sx0 > sx1 || sy0 > sy1) return;
  ds_internal::ProxyScope scope(m_proxy, DS_GRID, this, source->m_proxy != nullptr);
  const bool colsUp = sx0 >= dx0, rowsUp = sy0 >= dy0;
  const int64_t nx = sx1 - sx0 + 1, ny = sy1 - sy0 + 1;
  for (int64_t i = 0; i < nx; ++i) {
    const int64_t sx = colsUp ? sx0 + i : sx1 - i;
    const int64_t tx = dx0 + sx - sx0;
    for (int64_t j = 0; j < ny; ++j) {
      const int64_t sy = rowsUp ? sy0 + j : sy1 - j;
      const int64_t ty = dy0 + sy - sy0;
      if (sx < 0 || sx >= source->m_width || sy < 0 || sy >= source->m_height) continue;
      if (tx < 0 || tx >= m_width || ty < 0 || ty >= m_height) continue;
      DsValue_ApplyOp(op, Cell(int32_t(tx), int32_t(ty)), source->Cell(int32_t(sx), int32_t(sy)));
    }
  }
}

void CDS_Grid::GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  RValue_Free(result);
  RValue_SetReal(result, 0);
  if (!m_cells) return;
  const Span s = Clip(m_width, m_height, x1, y1, x2, y2);
  double sum = 0;
  for (int32_t x = s.x0; x <= s.x1; ++x)
    for (int32_t y = s.y0; y <= s.y1; ++y) sum += vm::GetArgReal(Cell(x, y), 0);
  result->val = sum;
}

void CDS_Grid::GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  GetSum(result, x1, y1, x2, y2);
  if (!m_cells) return;
  const Span s = Clip(m_width, m_height, x1, y1, x2, y2);
  if (!s.Empty()) result->val /= double(int64_t(s.x1 - s.x0 + 1) * (s.y1 - s.y0 + 1));
}

namespace {

// Best cell of a visit (first of equals wins); warns about strings mixed with numbers.
template <class Visit>
void Best(RValue* result, bool max, const char* what, Visit visit) {
  RValue* best = nullptr;
  bool mixed = false;
  visit([&](RValue* c) {
    if (!best) {
      best = c;
      return;
    }
    if ((c->kind == VALUE_STRING) != (best->kind == VALUE_STRING)) mixed = true;
    const int r = DS_Compare(best, c);
    if (max ? r < 0 : r > 0) best = c;
  });
  if (best) AssignInto(result, best);
  if (mixed && DS_RuntimeChecks())
    DebugOutputConsole()->Output("Warning:: %s called on grid with mix of strings and numerical values\n", what);
}

}  // namespace

#define DS_REGION_VISIT(body)                                        \
  [&](auto&& f) {                                                    \
    if (!m_cells) return;                                            \
    const Span s = Clip(m_width, m_height, x1, y1, x2, y2);          \
    for (int32_t x = s.x0; x <= s.x1; ++x)                           \
      for (int32_t y = s.y0; y <= s.y1; ++y) body;                   \
  }
#define DS_DISK_VISIT(body)                                          \
  [&](auto&& f) {                                                    \
    if (!m_cells) return;                                            \
    const Span s = DiskBox(m_width, m_height, xm, ym, r);            \
    for (int32_t x = s.x0; x <= s.x1; ++x)                           \
      for (int32_t y = s.y0; y <= s.y1; ++y)                         \
        if (InDisk(x, y, xm, ym, r)) body;                           \
  }

void CDS_Grid::GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Best(result, true, "ds_grid_get_max", DS_REGION_VISIT(f(Cell(x, y))));
}
void CDS_Grid::GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Best(result, false, "ds_grid_get_min", DS_REGION_VISIT(f(Cell(x, y))));
}
void CDS_Grid::GetDiskMax(RValue* result, double xm, double ym, double r) {
  Best(result, true, "ds_grid_get_disk_max", DS_DISK_VISIT(f(Cell(x, y))));
}
void CDS_Grid::GetDiskMin(RValue* result, double xm, double ym, double r) {
  Best(result, false, "ds_grid_get_disk_min", DS_DISK_VISIT(f(Cell(x, y))));
}

namespace {
// what: 0 exists, 1 x, 2 y.
template <class Visit>
void FindValue(RValue* result, int what, const RValue* value, Visit visit) {
  int32_t fx = -1, fy = -1;
  bool found = false;
  visit([&](int32_t x, int32_t y, RValue* c) {
    if (!found && DS_Compare(c, value) == 0) {
      found = true;
      fx = x;
      fy = y;
    }
  });
  RValue_Free(result);
  RValue_SetReal(result, what == 0 ? (found ? 1.0 : 0.0) : double(what == 1 ? fx : fy));
}
}  // namespace

void CDS_Grid::ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  FindValue(result, 0, value, DS_REGION_VISIT(f(x, y, Cell(x, y))));
}
void CDS_Grid::ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  FindValue(result, 1, value, DS_REGION_VISIT(f(x, y, Cell(x, y))));
}
void CDS_Grid::ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) {
  FindValue(result, 2, value, DS_REGION_VISIT(f(x, y, Cell(x, y))));
}
void CDS_Grid::ValueDiskExists(RValue* result, const RValue* value, double xm, double ym, double r) {
  FindValue(result, 0, value, DS_DISK_VISIT(f(x, y, Cell(x, y))));
}
void CDS_Grid::ValueDiskX(RValue* result, const RValue* value, double xm, double ym, double r) {
  FindValue(result, 1, value, DS_DISK_VISIT(f(x, y, Cell(x, y))));
}
void CDS_Grid::ValueDiskY(RValue* result, const RValue* value, double xm, double ym, double r) {
  FindValue(result, 2, value, DS_DISK_VISIT(f(x, y, Cell(x, y))));
}

void CDS_Grid::Shuffle() {
  if (!m_cells) return;
  const int64_t n = int64_t(m_width) * m_height * 8;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t x1 = int32_t(Random_Int(m_width)), x2 = int32_t(Random_Int(m_width));
    const int32_t y1 = int32_t(Random_Int(m_height)), y2 = int32_t(Random_Int(m_height));
    if (x1 != x2 || y1 != y2) std::swap(*Cell(x1, y1), *Cell(x2, y2));
  }
}

void CDS_Grid::Sort(int32_t column, int32_t direction) {
  if (column < 0 || column >= m_width || !m_cells) return;
  g_DSSortDirection = direction;
  std::vector<int32_t> rows(static_cast<size_t>(m_height));
  for (int32_t i = 0; i < m_height; ++i) rows[size_t(i)] = i;
  g_SortGrid = this;
  g_SortColumn = column;
  std::qsort(rows.data(), rows.size(), sizeof(int32_t), SortCompare);
  vm::Guard_RaiseKept();
  const size_t rowBytes = size_t(m_width) * sizeof(RValue);
  std::vector<RValue> temp(size_t(m_width) * size_t(m_height));
  std::memcpy(static_cast<void*>(temp.data()), m_cells, temp.size() * sizeof(RValue));
  for (int32_t r = 0; r < m_height; ++r)
    if (rows[size_t(r)] != r)
      std::memcpy(static_cast<void*>(Cell(0, r)), &temp[size_t(rows[size_t(r)]) * size_t(m_width)], rowBytes);
}
