// The ds_grid built-ins: sizing, cells, regions, disks, statistics, searches and text.
#include <cmath>

#include "core/log_console.h"
#include "ds/ds.h"
#include "ds/ds_builtins.h"
#include "ds/ds_builtins_internal.h"
#include "ds/ds_internal.h"
#include "value/method_object.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/errors.h"

namespace ds_builtins {

namespace {

// The motion-planning grids' side of the ds grid built-ins, set at start-up: functions only, the
// same for every game.
DsMpGridHooks g_MpGrid;

// Turns argument n into a live grid, or reports the bad id and returns null, so callers simply
// return. The id goes to idOut before the existence test. The pointer is borrowed from the pool
// and is good until that slot is released.
CDS_Grid* GridArg(RValue* args, int n, int32_t* idOut = nullptr) {
  DSPool<CDS_Grid>& pool = DS_GridPool();
  const int32_t id = vm::GetArgRef(args, n, kRefDsGrid, false);
  if (idOut) *idOut = id;
  if (!pool.Exists(id)) {
    ReportBadId(n, "ds_grid", id, pool.count);
    return nullptr;
  }
  return pool.slots[id];
}

// Cell counts past the signed 32-bit range are refused (16 bytes a cell).
bool SizeFits(int32_t w, int32_t h) { return w < 1 || h < 1 || int64_t(w) * h < (int64_t(1) << 31); }

bool Inside(const CDS_Grid* g, int32_t x, int32_t y) {
  return g->m_cells && x >= 0 && x < g->m_width && y >= 0 && y < g->m_height;
}

// One-cell store of set, set_pre and set_post (0, 1, 2).
void SetCell(RValue& result, RValue* args, int form) {
  int32_t id;
  CDS_Grid* g = GridArg(args, 0, &id);
  if (!g) return;
  const int32_t x = vm::GetArgInt32(args, 1), y = vm::GetArgInt32(args, 2);
  if (!Inside(g, x, y)) {
    DebugOutputConsole()->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", id, x, y,
                                 g->m_width, g->m_height);
    return;
  }
  RValue* cell = g->Cell(x, y);
  // set_post returns the old value, so it must be copied out before AssignInto releases it;
  // set_pre returns the argument after the write instead.
  if (form == 2) CopyOut(result, cell);
  {
    // The scope may create the grid's proxy when the new value is collectable, and keeps it pushed
    // as the collector's current container during the write. The inner braces pop it before
    // set_pre copies its result out.
    ds_internal::ProxyScope scope(g->m_proxy, DS_GRID, g, &args[3]);
    ds_internal::AssignInto(cell, &args[3]);
    // AssignInto copies the full kind word, so the mark bits are removed here and a grid cell does
    // not own a map or list.
    cell->kind &= kValueKindMask;
  }
  if (form == 1) CopyOut(result, &args[3]);
}

void CellOp(RValue* args, int32_t op) {
  int32_t id;
  CDS_Grid* g = GridArg(args, 0, &id);
  if (!g) return;
  const int32_t x = vm::GetArgInt32(args, 1), y = vm::GetArgInt32(args, 2);
  g->CellOpAt(id, op, x, y, &args[3]);
}

void RegionOp(RValue* args, int32_t op) {
  CDS_Grid* g = GridArg(args, 0);
  if (!g) return;
  const int32_t x1 = vm::GetArgInt32(args, 1), y1 = vm::GetArgInt32(args, 2);
  const int32_t x2 = vm::GetArgInt32(args, 3), y2 = vm::GetArgInt32(args, 4);
  g->RegionOp(op, x1, y1, x2, y2, &args[5]);
}

// Centre and radius stay doubles, so a disk may be centred between cells. With three numbers in
// place of a rectangle's four, the operand sits at args[4] rather than args[5].
void DiskOp(RValue* args, int32_t op) {
  CDS_Grid* g = GridArg(args, 0);
  if (!g) return;
  const double xm = vm::GetArgReal(args, 1), ym = vm::GetArgReal(args, 2), r = vm::GetArgReal(args, 3);
  g->DiskOp(op, &args[4], xm, ym, r);
}

void GridRegionOp(RValue* args, int32_t op) {
  CDS_Grid* d = GridArg(args, 0);
  if (!d) return;
  CDS_Grid* s = GridArg(args, 1);
  if (!s) return;
  int32_t c[6];
  for (int i = 0; i < 6; ++i) c[i] = vm::GetArgInt32(args, 2 + i);
  d->GridRegionOp(op, s, c[0], c[1], c[2], c[3], c[4], c[5]);
}

struct Rect {
  int32_t x1, y1, x2, y2;
};
Rect RectArgs(RValue* args) {
  return {vm::GetArgInt32(args, 1), vm::GetArgInt32(args, 2), vm::GetArgInt32(args, 3), vm::GetArgInt32(args, 4)};
}

// Disk sum (mean when asked) of the plain-number cells.
void DiskSum(RValue& result, RValue* args, bool mean) {
  CDS_Grid* g = GridArg(args, 0);
  if (!g) return;
  const double xm = vm::GetArgReal(args, 1), ym = vm::GetArgReal(args, 2), r = vm::GetArgReal(args, 3);
  double sum = 0;
  int64_t count = 0;
  // fmax and fmin ignore a NaN operand, so a NaN centre would otherwise give a box over the whole
  // width or height, and the distance test, false for NaN, would let those cells in.
  if (g->m_cells && !std::isnan(xm) && !std::isnan(ym) && !std::isnan(r)) {
    // The box just limits the scan and the distance test decides. With width 10, xm 2.5 and r 1 it
    // spans columns floor(1.5) = 1 to ceil(3.5) = 4, and the distance test then drops 1 and 4.
    // Clamping is done in doubles, before the conversion to int.
    double x0 = std::fmax(0.0, std::floor(xm - r)), x1 = std::fmin(g->m_width - 1.0, std::ceil(xm + r));
    const double y0 = std::fmax(0.0, std::floor(ym - r)), y1 = std::fmin(g->m_height - 1.0, std::ceil(ym + r));
    // A range of 1 to 0 keeps the outer loop from running, so out-of-range doubles are not
    // converted to int32_t, which would be undefined. A negative radius ends here too: xm 5 and r
    // -2 give 7 to 3.
    if (!(x0 <= x1 && y0 <= y1)) x0 = 1, x1 = 0;  // nothing of the grid inside (or no box at all)
    for (int32_t x = int32_t(x0); x <= int32_t(x1); ++x)
      for (int32_t y = int32_t(y0); y <= int32_t(y1); ++y) {
        const double dx = x - xm, dy = y - ym;
        if (dx * dx + dy * dy > r * r) continue;
        const RValue* c = g->Cell(x, y);
        // Other kinds, integers and booleans included, add to neither sum nor count. Cells 4, "a"
        // and 8 give the sum 12 and the mean 6, not 4.
        if (c->kind != VALUE_REAL) continue;
        sum += c->val;
        ++count;
      }
  }
  SetReal(result, mean ? (count > 0 ? sum / double(count) : 0.0) : sum);
}

}  // namespace

void F_DsGridCreate(RValue& result, void*, void*, int32_t, RValue* args) {
  // The reference -1 is stored first, so a refused size leaves -1 in the result if RuntimeError
  // returns.
  SetRef(result, kRefDsGrid, -1);
  const int32_t w = vm::GetArgInt32(args, 0), h = vm::GetArgInt32(args, 1);
  // Zero is accepted for either side. 65536 by 32768 is exactly 2^31 cells and is refused, while
  // 46340 by 46340 passes.
  if (w < 0 || h < 0 || !SizeFits(w, h)) {
    vm::RuntimeError("ds_grid_create :: invalid ds_grid size (%d, %d)", w, h);
    return;
  }
  SetRef(result, kRefDsGrid, DsGrid_Create(w, h));
}
void F_DsGridDestroy(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t id;
  if (GridArg(args, 0, &id)) DsGrid_DestroyById(id);
}
void F_DsGridCopy(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_Grid* d = GridArg(args, 0);
  if (!d) return;
  if (CDS_Grid* s = GridArg(args, 1)) d->Assign(s);
}
void F_DsGridResize(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_Grid* g = GridArg(args, 0);
  if (!g) return;
  const int32_t w = vm::GetArgInt32(args, 1), h = vm::GetArgInt32(args, 2);
  if (!SizeFits(w, h)) {
    vm::RuntimeError("ds_grid_resize :: invalid ds_grid size (%d, %d)", w, h);
    return;
  }
  g->Resize(w, h);
}
void F_DsGridWidth(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->m_width);
}
void F_DsGridHeight(RValue& result, void*, void*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->m_height);
}
void F_DsGridClear(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) g->SetAll(&args[1]);
}
void F_DsGridSet(RValue& result, void*, void*, int32_t, RValue* args) { SetCell(result, args, 0); }
void F_DsGridSetPre(RValue& result, void*, void*, int32_t, RValue* args) { SetCell(result, args, 1); }
void F_DsGridSetPost(RValue& result, void*, void*, int32_t, RValue* args) { SetCell(result, args, 2); }
void F_DsGridGet(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t id;
  CDS_Grid* g = GridArg(args, 0, &id);
  if (!g) return;
  const int32_t x = vm::GetArgInt32(args, 1), y = vm::GetArgInt32(args, 2);
  if (!Inside(g, x, y)) {
    DebugOutputConsole()->Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", id, x, y,
                                 g->m_width, g->m_height);
    CopyOut(result, nullptr);
    return;
  }
  CopyOut(result, g->Cell(x, y));
}
void F_DsGridAdd(RValue&, void*, void*, int32_t, RValue* args) { CellOp(args, DS_OP_ADD); }
void F_DsGridMultiply(RValue&, void*, void*, int32_t, RValue* args) { CellOp(args, DS_OP_MULTIPLY); }
void F_DsGridSetRegion(RValue&, void*, void*, int32_t, RValue* args) { RegionOp(args, DS_OP_SET); }
void F_DsGridAddRegion(RValue&, void*, void*, int32_t, RValue* args) { RegionOp(args, DS_OP_ADD); }
void F_DsGridMultiplyRegion(RValue&, void*, void*, int32_t, RValue* args) { RegionOp(args, DS_OP_MULTIPLY); }
void F_DsGridSetDisk(RValue&, void*, void*, int32_t, RValue* args) { DiskOp(args, DS_OP_SET); }
void F_DsGridAddDisk(RValue&, void*, void*, int32_t, RValue* args) { DiskOp(args, DS_OP_ADD); }
void F_DsGridMultiplyDisk(RValue&, void*, void*, int32_t, RValue* args) { DiskOp(args, DS_OP_MULTIPLY); }
void F_DsGridSetGridRegion(RValue&, void*, void*, int32_t, RValue* args) { GridRegionOp(args, DS_OP_SET); }
void F_DsGridAddGridRegion(RValue&, void*, void*, int32_t, RValue* args) { GridRegionOp(args, DS_OP_ADD); }
void F_DsGridMultiplyGridRegion(RValue&, void*, void*, int32_t, RValue* args) { GridRegionOp(args, DS_OP_MULTIPLY); }

// The call text is pasted into the function body, so it relies on the local names g, r, result and
// args; renaming one here breaks the uses below. A bad grid id returns before the rectangle is
// read.
#define DS_GRID_RECT(name, call)                                      \
  void name(RValue& result, void*, void*, int32_t, RValue* args) {   \
    CDS_Grid* g = GridArg(args, 0);                                  \
    if (!g) return;                                                  \
    const Rect r = RectArgs(args);                                   \
    call;                                                            \
  }
DS_GRID_RECT(F_DsGridGetSum, g->GetSum(&result, r.x1, r.y1, r.x2, r.y2))
DS_GRID_RECT(F_DsGridGetMean, g->GetMean(&result, r.x1, r.y1, r.x2, r.y2))
DS_GRID_RECT(F_DsGridGetMax, g->GetMax(&result, r.x1, r.y1, r.x2, r.y2))
DS_GRID_RECT(F_DsGridGetMin, g->GetMin(&result, r.x1, r.y1, r.x2, r.y2))
DS_GRID_RECT(F_DsGridValueExists, g->ValueExists(&result, r.x1, r.y1, r.x2, r.y2, &args[5]))
DS_GRID_RECT(F_DsGridValueX, g->ValueX(&result, r.x1, r.y1, r.x2, r.y2, &args[5]))
DS_GRID_RECT(F_DsGridValueY, g->ValueY(&result, r.x1, r.y1, r.x2, r.y2, &args[5]))
#undef DS_GRID_RECT

#define DS_GRID_DISK(name, call)                                                                         \
  void name(RValue& result, void*, void*, int32_t, RValue* args) {                                      \
    CDS_Grid* g = GridArg(args, 0);                                                                     \
    if (!g) return;                                                                                     \
    const double xm = vm::GetArgReal(args, 1), ym = vm::GetArgReal(args, 2), r = vm::GetArgReal(args, 3); \
    call;                                                                                               \
  }
DS_GRID_DISK(F_DsGridGetDiskMax, g->GetDiskMax(&result, xm, ym, r))
DS_GRID_DISK(F_DsGridGetDiskMin, g->GetDiskMin(&result, xm, ym, r))
DS_GRID_DISK(F_DsGridValueDiskExists, g->ValueDiskExists(&result, &args[4], xm, ym, r))
DS_GRID_DISK(F_DsGridValueDiskX, g->ValueDiskX(&result, &args[4], xm, ym, r))
DS_GRID_DISK(F_DsGridValueDiskY, g->ValueDiskY(&result, &args[4], xm, ym, r))
#undef DS_GRID_DISK

void F_DsGridGetDiskSum(RValue& result, void*, void*, int32_t, RValue* args) { DiskSum(result, args, false); }
void F_DsGridGetDiskMean(RValue& result, void*, void*, int32_t, RValue* args) { DiskSum(result, args, true); }

void F_DsGridShuffle(RValue&, void*, void*, int32_t, RValue* args) {
  if (CDS_Grid* g = GridArg(args, 0)) g->Shuffle();
}
void F_DsGridSort(RValue&, void*, void*, int32_t, RValue* args) {
  CDS_Grid* g = GridArg(args, 0);
  if (!g) return;
  const int32_t column = vm::GetArgInt32(args, 1);
  g->Sort(column, vm::GetArgBool(args, 2) ? 1 : -1);
}
void F_DsGridWrite(RValue& result, void*, void*, int32_t, RValue* args) {
  CDS_Grid* g = GridArg(args, 0);
  if (!g) return;
  char* text = nullptr;
  g->WriteToString(&text);
  SetText(result, text);
}
void F_DsGridRead(RValue&, void*, void*, int32_t argc, RValue* args) {
  CDS_Grid* g = GridArg(args, 0);
  if (!g) return;
  const char* text = vm::GetArgString(args, 1);
  // The third argument counts only when exactly three were given; otherwise && stops before
  // args[2] is read.
  g->ReadFromString(text, argc == 3 && vm::GetArgInt32(args, 2) > 0);
}

// Checks both grids and their sizes, then goes row by row and writes -1 for a blocked cell and 0
// for a free one. A cell is blocked when the optional function answers true for (value, x, y), or
// without a function when its number is not 0.
void F_DsGridToMpGrid(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 2) {
    vm::RuntimeError("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return;
  }
  const int32_t gridId = int32_t(std::trunc(vm::GetArgReal(args, 0)));
  const int32_t mpId = int32_t(std::trunc(vm::GetArgReal(args, 1)));
  RValue* fn = argc >= 3 ? vm::GetArgMethod(args, 2, self, other) : nullptr;
  CDS_Grid* g = DS_GridPool().Get(gridId);
  int32_t mw = 0, mh = 0;
  // The hooks are tested before size is called, so a conversion run before DsGrid_SetMpGridHooks
  // ends in this error rather than a call through null.
  if (!g || !g_MpGrid.size || !g_MpGrid.setCell || !g_MpGrid.size(mpId, &mw, &mh)) {
    vm::RuntimeError("ds_grid_to_mp_grid :: Invalid source or destination grid");
    return;
  }
  // The same x and y address both grids, so the sizes have to agree exactly; nothing is scaled or
  // cropped.
  if (mw != g->m_width || mh != g->m_height) {
    vm::RuntimeError("ds_grid_to_mp_grid :: Error, grid sizes do not match");
    return;
  }
  if (!g->m_cells) return;
  for (int32_t y = 0; y < g->m_height; ++y)
    for (int32_t x = 0; x < g->m_width; ++x) {
      // Fetched afresh for each step, since the function called for the previous cell may have
      // changed the grid's storage.
      RValue* cell = g->Cell(x, y);
      bool blocked;
      if (fn && RValue_GetKind(fn) == VALUE_OBJECT && fn->obj && fn->obj->objectKind == OBJECT_KIND_METHOD) {
        auto* method = static_cast<CMethodObject*>(fn->obj);
        // The cell's copy and the answer are released also when the function's error unwinds
        // through here.
        struct Cells {
          RValue call[3], out;
          // The values start as undefined so that the destructor has something valid to free even
          // if the copy or the call does not finish.
          Cells() {
            for (RValue& c : call) RValue_SetUndefined(&c);
            RValue_SetUndefined(&out);
          }
          ~Cells() {
            RValue_Free(&call[0]);
            RValue_Free(&out);
          }
        } cells;
        RValue* call = cells.call;
        // The function gets a copy without marks, so it may overwrite the grid's cell while its
        // own argument stays valid.
        ds_internal::CopyInto(&call[0], cell);
        call[0].kind &= kValueKindMask;
        RValue_SetReal(&call[1], x);
        RValue_SetReal(&call[2], y);
        // An unbound method is called with null for both self and other; a bound one gets its own
        // instance for both.
        CScriptObject* bound = method->IsBound() ? method->boundSelf.obj : nullptr;
        const int rc = Method_Call(bound, bound, &cells.out, method, 3, call);
        blocked = vm::ValueToBool(&cells.out);
        if (rc == 2) return;
        // Existence alone is not enough: AllocSlot hands freed ids out again, so the slot may
        // already hold a new grid. The pointer is therefore compared as well before g is used
        // again.
        if (!DS_GridPool().Exists(gridId) || DS_GridPool().slots[gridId] != g) return;  // the function freed it
      } else {
        blocked = (cell->kind == VALUE_REAL ? cell->val : vm::ValueToReal(cell)) != 0.0;
      }
      g_MpGrid.setCell(mpId, x, y, blocked ? -1 : 0);
    }
}

}  // namespace ds_builtins

// The hooks are copied, so the caller's struct need not outlive this call.
void DsGrid_SetMpGridHooks(const DsMpGridHooks& hooks) { ds_builtins::g_MpGrid = hooks; }
