// Test helpers: a registered built-in table, calls by name with collected runtime errors, value
// makers that release what they make, and an output hook that records console pieces.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/graphics/graphics_builtins.h"
#include "core/files.h"
#include "core/log_console.h"
#include "core/random.h"
#include "file/loadsave.h"
#include "runner/builtin_groups.h"
#include "support/temp_dir.h"
#include "value/gc.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "value/value.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm/vm.h"

namespace btest {

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline std::vector<std::string> g_Errors;
inline bool g_ThrowErrors = false;
inline void CollectError(const char* text) {
  g_Errors.emplace_back(text);
  if (std::getenv("BTEST_PRINT_ERRORS")) std::fprintf(stderr, "error: %s\n", text);
  if (g_ThrowErrors) throw ScriptError(text);
}

// A value cell that releases its payload.
struct Val {
  RValue v;
  Val() { RValue_SetUndefined(&v); }
  explicit Val(const RValue& raw) { v = raw; }
  Val(const Val& o) {
    RValue_SetUndefined(&v);
    RValue_Assign(&v, &o.v);
  }
  Val& operator=(const Val& o) {
    RValue_Assign(&v, &o.v);
    return *this;
  }
  ~Val() { RValue_Free(&v); }
  uint32_t kind() const { return RValue_GetKind(&v); }
  double real() const { return v.val; }
  std::string text() const { return vm::ValueToText(&v); }
  RefArray* arr() const { return v.arr; }
};

inline Val Num(double d) {
  RValue r;
  RValue_SetReal(&r, d);
  return Val(r);
}
inline Val Bool(bool b) {
  RValue r;
  r.val = b ? 1 : 0;
  r.flags = 0;
  r.kind = VALUE_BOOL;
  return Val(r);
}
inline Val Int32(int32_t i) {
  RValue r;
  r.v64 = 0;
  r.v32 = i;
  r.flags = 0;
  r.kind = VALUE_INT32;
  return Val(r);
}
inline Val Undef() { return Val(); }
inline Val Str(const char* s) {
  RValue r;
  RValue_SetUndefined(&r);
  SetValueString(&r, s);
  return Val(r);
}
inline Val Obj(CScriptObject* o) {
  RValue r;
  r.obj = o;
  r.flags = 0;
  r.kind = VALUE_OBJECT;
  return Val(r);
}
inline Val Arr(std::initializer_list<Val> items) {
  RValue r;
  r.arr = vm::Array_New();
  r.flags = 0;
  r.kind = VALUE_ARRAY;
  int32_t i = 0;
  for (const Val& item : items) vm::Array_SetElement(&r, &item.v, nullptr, i++);
  return Val(r);
}
// Texts of an array's items (ValueToText), for comparisons.
inline std::vector<std::string> Items(const Val& a) {
  std::vector<std::string> out;
  if (a.kind() != VALUE_ARRAY || !a.v.arr) return out;
  for (int32_t i = 0; i < a.v.arr->length; ++i) out.push_back(vm::ValueToText(&a.v.arr->items[i]));
  return out;
}

inline int32_t Id(const char* name) {
  int32_t id = -1;
  vm::FunctionFind(name, &id);
  return id;
}

// Calls a built-in by name as the VM does: the result arrives undefined, the entry is current.
inline Val CallWith(void* self, const char* name, std::vector<Val> args) {
  const int32_t id = Id(name);
  EXPECT_GE(id, 0) << name;
  Val result;
  if (id < 0) return result;
  const vm::BuiltinFunction* e = vm::Builtin_Get(id);
  std::vector<RValue> cells(args.size());
  for (size_t i = 0; i < args.size(); ++i) cells[i] = args[i].v;  // borrowed, as on the VM stack
  vm::Builtin_SetCurrent(e);
  try {
    e->function(result.v, self, nullptr, int32_t(cells.size()), cells.data());
  } catch (const ScriptError&) {
  }
  vm::Builtin_SetCurrent(nullptr);
  return result;
}
inline Val Call(const char* name, std::vector<Val> args = {}) { return CallWith(nullptr, name, std::move(args)); }

// The built-in table as start-up leaves it, variable names and the error collector.
class BuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = vm::RuntimeError_SetHandler(&CollectError);
    g_Errors.clear();
    g_ThrowErrors = false;
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    vm::Builtin_Reset();
    Builtins_Reset();
    BuiltinGroupsInit();
    vm::Math_SetEpsilon(0.00001);
    // A save area of the test's own: calls that write files (gif_save, buffer_save ...) never
    // reach the user's home.
    LoadSave_SetSaveArea((saveArea_.path() + "/").c_str());
    FileArea_SetSaveRoot(saveArea_.path().c_str());
  }
  void TearDown() override {
    LoadSave_SetSaveArea(nullptr);
    FileArea_SetSaveRoot(nullptr);
    GifWriter_Reset();  // GIFs a test opened and never saved
    vm::Builtin_Reset();
    vm::VM_Hooks().method = nullptr;
    vm::RuntimeError_SetHandler(old_);
  }
  std::string LastError() const { return g_Errors.empty() ? std::string() : g_Errors.back(); }

 private:
  vm::RuntimeErrorHandler old_ = nullptr;
  TempDir saveArea_{"builtins_save"};
};

// Records what the release console hands to the output hook, piece by piece.
class PieceSink : public DebugSink {
 public:
  std::vector<std::string> pieces;
  void Output(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    char buf[8192];
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    pieces.emplace_back(buf);
  }
};

}  // namespace btest
