// Helpers shared by the ds tests: value makers, a console and error catcher, pool reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "vm/errors.h"

namespace dstest {

inline RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
// The value lands in v32, which covers only part of the eight payload bytes, so v64 is zeroed
// first; otherwise two equal cells could differ when their whole v64 is compared.
inline RValue Int32(int32_t i) {
  RValue v;
  v.v64 = 0;
  v.v32 = i;
  v.flags = 0;
  v.kind = VALUE_INT32;
  return v;
}
// A bool is stored as the real 1 or 0 under another kind, so val reads it as well.
inline RValue Bool(bool b) {
  RValue v = Num(b ? 1 : 0);
  v.kind = VALUE_BOOL;
  return v;
}
// A string cell the test owns (free with RValue_Free).
inline RValue Str(const char* s) {
  RValue v;
  InitValueString(&v, s);
  return v;
}
// A cell without string text gives "", the same answer as an empty string; compare kinds first
// where that matters.
inline std::string Text(const RValue* v) {
  const char* t = RValue_GetStringText(v);
  return t ? t : "";
}

// One list per test program, shared by every file that includes this header, because the handler
// is a plain function with no fixture to reach.
inline std::vector<std::string>& Errors() {
  static std::vector<std::string> e;
  return e;
}
inline void CollectError(const char* text) { Errors().emplace_back(text); }

class Capture : public DebugSink {
 public:
  void Output(const char* format, ...) override {
    // Longer lines are cut at 2047 characters, so Saw cannot match text beyond that.
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    lines.emplace_back(buf);
  }
  bool Saw(const std::string& s) const {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

class DsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = vm::RuntimeError_SetHandler(&CollectError);
    Errors().clear();
    LogConsole_SetMirrorSink(&console_);
  }
  void TearDown() override {
    // The pools are emptied while the error handler and the console are still installed. The sink
    // must be detached before the fixture goes, since console_ is one of its members.
    DS_FreeAll();
    LogConsole_SetMirrorSink(nullptr);
    vm::RuntimeError_SetHandler(old_);
  }
  static std::string Take(char* text) {
    std::string s = text ? text : "";
    if (text) MemoryManager::Free(text);
    return s;
  }
  Capture console_;
  vm::RuntimeErrorHandler old_ = nullptr;
};

}  // namespace dstest
