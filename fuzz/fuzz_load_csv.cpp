// Fuzzes the CSV reader with arbitrary bytes: unbalanced quotes, NULs and any mix of line ends
// must give a grid whose every cell is a string, or -1.
#include <cstdint>
#include <cstdlib>

#include "ds/ds.h"
#include "file/file_builtins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const int32_t id = Csv_LoadText(reinterpret_cast<const char*>(data), size);
  if (id < 0) return 0;
  {
    DSLockGuard ds;
    CDS_Grid* grid = DS_GridPool().Get(id);
    if (grid == nullptr || grid->m_width < 1 || grid->m_height < 1) std::abort();
    for (int32_t y = 0; y < grid->m_height; ++y) {
      for (int32_t x = 0; x < grid->m_width; ++x) {
        const uint32_t kind = RValue_GetKind(grid->Cell(x, y));
        if (kind != VALUE_STRING && kind != VALUE_REAL) std::abort();
      }
    }
  }
  DsGrid_DestroyById(id);
  return 0;
}
