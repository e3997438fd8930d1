// Shared pieces of the ds built-in files: result helpers and the built-ins of the other files.
#pragma once

#include <cstdint>

#include "value/value.h"
#include "vm/args.h"

namespace ds_builtins {

using vm::SetRef;
using vm::SetReal;
using vm::SetBool;
// A copy of the cell with its marks cleared; undefined for null.
void CopyOutCell(RValue& result, const RValue* cell);
// The same, read in place: a cell with no reference to take (a number, an id) is copied straight
// into the result.
inline void CopyOut(RValue& result, const RValue* cell) {
  if (cell && !Kind_IsManaged(RValue_GetKind(cell))) {
    RValue_Free(&result);
    result.v64 = cell->v64;
    result.flags = cell->flags;
    result.kind = cell->kind & kValueKindMask;
    return;
  }
  CopyOutCell(result, cell);
}
// A new string of a MemoryManager text, which is freed.
void SetText(RValue& result, char* text);
// The invalid-reference error of argument n (0-based); answers -1.
int32_t ReportBadId(int n, const char* type, int32_t id, int32_t count);

#define DS_BUILTIN(name) void name(RValue& result, void* self, void* other, int32_t argc, RValue* args)
// Used by the extension calls (ds_builtins.cpp).
DS_BUILTIN(F_DsMapAdd);
DS_BUILTIN(F_DsMapAddList);
DS_BUILTIN(F_DsMapClear);
DS_BUILTIN(F_DsListClear);
DS_BUILTIN(F_DsListFindValue);
// Grids (ds_grid_builtins.cpp).
DS_BUILTIN(F_DsGridCreate);
DS_BUILTIN(F_DsGridDestroy);
DS_BUILTIN(F_DsGridCopy);
DS_BUILTIN(F_DsGridResize);
DS_BUILTIN(F_DsGridWidth);
DS_BUILTIN(F_DsGridHeight);
DS_BUILTIN(F_DsGridClear);
DS_BUILTIN(F_DsGridSet);
DS_BUILTIN(F_DsGridSetPre);
DS_BUILTIN(F_DsGridSetPost);
DS_BUILTIN(F_DsGridAdd);
DS_BUILTIN(F_DsGridMultiply);
DS_BUILTIN(F_DsGridSetRegion);
DS_BUILTIN(F_DsGridAddRegion);
DS_BUILTIN(F_DsGridMultiplyRegion);
DS_BUILTIN(F_DsGridSetDisk);
DS_BUILTIN(F_DsGridAddDisk);
DS_BUILTIN(F_DsGridMultiplyDisk);
DS_BUILTIN(F_DsGridSetGridRegion);
DS_BUILTIN(F_DsGridAddGridRegion);
DS_BUILTIN(F_DsGridMultiplyGridRegion);
DS_BUILTIN(F_DsGridGet);
DS_BUILTIN(F_DsGridGetSum);
DS_BUILTIN(F_DsGridGetMax);
DS_BUILTIN(F_DsGridGetMin);
DS_BUILTIN(F_DsGridGetMean);
DS_BUILTIN(F_DsGridGetDiskSum);
DS_BUILTIN(F_DsGridGetDiskMax);
DS_BUILTIN(F_DsGridGetDiskMin);
DS_BUILTIN(F_DsGridGetDiskMean);
DS_BUILTIN(F_DsGridValueExists);
DS_BUILTIN(F_DsGridValueX);
DS_BUILTIN(F_DsGridValueY);
DS_BUILTIN(F_DsGridValueDiskExists);
DS_BUILTIN(F_DsGridValueDiskX);
DS_BUILTIN(F_DsGridValueDiskY);
DS_BUILTIN(F_DsGridShuffle);
DS_BUILTIN(F_DsGridWrite);
DS_BUILTIN(F_DsGridRead);
DS_BUILTIN(F_DsGridSort);
DS_BUILTIN(F_DsGridToMpGrid);
// Secure maps (ds_secure.cpp).
DS_BUILTIN(F_DsMapSecureSave);
DS_BUILTIN(F_DsMapSecureLoad);
DS_BUILTIN(F_DsMapSecureLoadBuffer);
DS_BUILTIN(F_DsMapSecureSaveBuffer);
#undef DS_BUILTIN

}  // namespace ds_builtins
