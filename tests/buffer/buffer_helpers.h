// Value cells and captured runtime errors for the buffer tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "value/value.h"
#include "vm/errors.h"

inline RValue Real(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}

inline RValue Text(const char* s) {
  RValue v;
  // Makes the cell a valid value before the string is stored in it.
  RValue_SetUndefined(&v);
  SetValueString(&v, s);
  return v;
}

// Holds a cell and releases it.
struct Cell {
  RValue v;
  Cell() { RValue_SetUndefined(&v); }
  ~Cell() { RValue_Free(&v); }
  // Lets a Cell be passed as &c to calls that take an RValue*. The Cell's own address would need
  // std::addressof.
  RValue* operator&() { return &v; }
  uint32_t kind() const { return RValue_GetKind(&v); }
  std::string text() const { return RValue_GetStringText(&v); }
};

// Messages are shared and cleared by each new capture. The previous handler returns on
// destruction, so captures must end in reverse order.
struct ErrorCapture {
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  ErrorCapture() {
    Messages().clear();
    previous = vm::RuntimeError_SetHandler([](const char* m) { Messages().push_back(m); });
  }
  ~ErrorCapture() { vm::RuntimeError_SetHandler(previous); }
  vm::RuntimeErrorHandler previous;
};
