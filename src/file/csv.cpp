// load_csv: a comma-separated text file into a new ds_grid of string cells. Quoted fields may hold
// commas, line ends and doubled quotes; CR LF, lone CR and lone LF all end a line; blank lines add
// no row; the first line's field count is the width.
#include <cstring>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "file/file_internal.h"
#include "file/loadsave.h"
#include "vm/errors.h"

namespace {

// A grid this large is no table anyone ships; refusing it keeps a hostile file from asking for
// gigabytes of cells.
constexpr int64_t kMaxCells = int64_t(1) << 24;

struct Line {
  size_t begin;
  size_t end;
};

// The line table: the same walk the row count does, keeping where each counted row starts and ends.
std::vector<Line> SplitLines(const char* t, size_t n) {
  std::vector<Line> lines;
  bool inQuotes = false, lastWasCr = false, atLineStart = true;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = t[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < n && t[i + 1] == '"') {
          ++i;
        } else {
          inQuotes = false;
        }
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (!lastWasCr && !atLineStart) lines.push_back(Line{start, i});
      lastWasCr = c == '\r';
      atLineStart = c == '\n';
      continue;
    }
    if (lastWasCr || atLineStart) start = i;
    lastWasCr = atLineStart = false;
    if (c == '"') inQuotes = true;
  }
  if (!lastWasCr && !atLineStart) lines.push_back(Line{start, n});
  return lines;
}

int32_t FieldCount(const char* t, const Line& line) {
  int32_t fields = 1;
  bool inQuotes = false;
  for (size_t i = line.begin; i < line.end; ++i) {
    if (t[i] == '"') {
      inQuotes = !inQuotes;  // a doubled quote flips twice
    } else if (t[i] == ',' && !inQuotes) {
      ++fields;
    }
  }
  return fields;
}

void SetCell(CDS_Grid* grid, int32_t x, int32_t y, const char* text, size_t length) {
  if (x >= grid->m_width) return;
  RValue* cell = grid->Cell(x, y);
  RefString* s = RefString_NewLength(text, length);
  SetValueStringRecord(cell, s);
  RefString_Release(s);
}

void FillRow(CDS_Grid* grid, int32_t y, const char* t, const Line& line, std::string& field) {
  int32_t x = 0;
  size_t i = line.begin;
  while (i <= line.end && x < grid->m_width) {
    // Fast path: a field without quotes is one run up to the next comma.
    size_t j = i;
    while (j < line.end && t[j] != ',' && t[j] != '"') ++j;
    if (j == line.end || t[j] == ',') {
      SetCell(grid, x++, y, t + i, j - i);
      i = j + 1;
      if (j == line.end) break;
      continue;
    }
    field.assign(t + i, j - i);
    bool inQuotes = false;
    for (; j < line.end; ++j) {
      const char c = t[j];
      if (inQuotes) {
        if (c == '"') {
          if (j + 1 < line.end && t[j + 1] == '"') {
            field.push_back('"');
            ++j;
          } else {
            inQuotes = false;
          }
        } else {
          field.push_back(c);
        }
      } else if (c == '"') {
        inQuotes = true;
      } else if (c == ',') {
        break;
      } else {
        field.push_back(c);
      }
    }
    SetCell(grid, x++, y, field.data(), field.size());
    if (j >= line.end) break;
    i = j + 1;
  }
}

}  // namespace

int32_t Csv_LoadText(const char* text, size_t size) {
  if (text == nullptr) return -1;
  const size_t n = strnlen(text, size);  // the text ends at its first 0 byte
  if (n == 0) return -1;
  const std::vector<Line> lines = SplitLines(text, n);
  if (lines.empty()) return -1;
  const int32_t width = FieldCount(text, lines[0]);
  if (lines.size() > size_t(INT32_MAX) || int64_t(width) * int64_t(lines.size()) > kMaxCells) {
    DebugOutputConsole()->Output("load_csv - table too large (%d x %zu)\n", width, lines.size());
    return -1;
  }
  const int32_t height = int32_t(lines.size());
  DSLockGuard ds;
  const int32_t id = DsGrid_Create(width, height);
  CDS_Grid* grid = DS_GridPool().Get(id);
  if (grid == nullptr) return -1;
  std::string field;
  for (int32_t y = 0; y < height; ++y) FillRow(grid, y, text, lines[size_t(y)], field);
  return id;
}

int32_t Csv_Load(const char* name) {
  const std::string path = files::ExistingPath(name);
  if (path.empty()) return -1;
  uint32_t size = 0;
  uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
  if (bytes == nullptr) return -1;
  const int32_t id = Csv_LoadText(reinterpret_cast<const char*>(bytes), size);
  MemoryManager::Free(bytes);
  return id;
}

void F_LoadCsv(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t id = -1;
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    vm::RuntimeError("load_csv - parameter should be a filename");
  } else {
    id = Csv_Load(RValue_GetStringText(&args[0]));
  }
  RValue_Free(&result);
  result.v64 = int64_t((uint64_t(uint32_t(kRefDsGrid)) << 32) | uint32_t(id));
  result.flags = 0;
  result.kind = VALUE_REF;
}
