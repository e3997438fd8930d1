// Cells a native caller holds while script code runs: each starts undefined and is released on
// every way out, a script error unwinding through the holder included.
#pragma once

#include <cstddef>
#include <vector>

#include "value/value.h"

// One cell on the native stack.
struct HeldValue {
  RValue v;
  HeldValue() { RValue_SetUndefined(&v); }
  ~HeldValue() { RValue_Free(&v); }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
};

// A fixed number of cells on the native stack (callbacks that run once per element).
template <size_t N>
struct HeldCells {
  RValue v[N];
  HeldCells() {
    for (RValue& c : v) RValue_SetUndefined(&c);
  }
  ~HeldCells() {
    for (RValue& c : v) RValue_Free(&c);
  }
  HeldCells(const HeldCells&) = delete;
  HeldCells& operator=(const HeldCells&) = delete;
};

// As many cells as a call needs, on the heap.
struct HeldCellList {
  std::vector<RValue> cells;
  explicit HeldCellList(size_t n = 0) : cells(n) {
    for (RValue& c : cells) RValue_SetUndefined(&c);
  }
  ~HeldCellList() {
    for (RValue& c : cells) RValue_Free(&c);
  }
  HeldCellList(const HeldCellList&) = delete;
  HeldCellList& operator=(const HeldCellList&) = delete;
};
