// A fixture for the ds built-ins: the "DS.." group in a fresh built-in table, calls by name with
// the entry current (so errors name it), and results the test owns.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ds/ds_builtins.h"
#include "ds/json.h"
#include "ds_test_util.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace dstest {

inline RValue Ref(int32_t type, int32_t id) {
  RValue v;
  v.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(id));
  v.flags = 0;
  v.kind = VALUE_REF;
  return v;
}
inline RValue Undef() {
  RValue v;
  RValue_SetUndefined(&v);
  return v;
}
inline RValue I64(int64_t i) {
  RValue v;
  v.v64 = i;
  v.flags = 0;
  v.kind = VALUE_INT64;
  return v;
}

// A result cell freed at the end of the scope.
struct Out {
  RValue v;
  Out() { RValue_SetUndefined(&v); }
  Out(Out&& o) noexcept : v(o.v) { RValue_SetUndefined(&o.v); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { RValue_Free(&v); }
  double num() const { return v.val; }
  uint32_t kind() const { return RValue_GetKind(&v); }
  std::string text() const { return Text(&v); }
  int32_t id() const { return v.v32; }
  bool undefined() const { return kind() == VALUE_UNDEFINED; }
};

class DsScriptTest : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    vm::Builtin_Reset();
    vm::Variable_BuiltIn_Init();
    vm::VariableNames_Resize(0);
    DS_RegisterBuiltins();
    vm::FunctionAdd("json_stringify", F_JsonStringify, -1);
    vm::FunctionAdd("json_parse", F_JsonParse, 1);
    vm::FunctionAdd("json_encode", F_JsonEncode, -1);
    vm::FunctionAdd("json_decode", F_JsonDecode, 1);
  }
  void TearDown() override {
    EXPECT_EQ(vm::ToStringVisited_Count(), 0);
    vm::Builtin_SetCurrent(nullptr);
    vm::Global_ClearVariables();
    vm::VariableNames_Free();
    vm::Builtin_Reset();
    vm::StructRuntime_Reset();
    DsTest::TearDown();
  }
  // Calls the built-in; the arguments are released afterwards.
  Out Call(const char* name, std::vector<RValue> args) {
    int32_t id = -1;
    EXPECT_TRUE(vm::FunctionFind(name, &id)) << name;
    Out r;
    if (id < 0) return r;
    const vm::BuiltinFunction* f = vm::Builtin_Get(id);
    vm::Builtin_SetCurrent(f);
    f->function(r.v, nullptr, nullptr, int32_t(args.size()), args.data());
    vm::Builtin_SetCurrent(nullptr);
    for (RValue& a : args) RValue_Free(&a);
    return r;
  }
  // Calls and copies the result (a reference stays a reference).
  RValue Keep(const char* name, std::vector<RValue> args) {
    Out r = Call(name, std::move(args));
    RValue v = r.v;
    RValue_SetUndefined(&r.v);
    return v;
  }
  bool SawError(const std::string& s) const {
    for (const auto& e : Errors())
      if (e.find(s) != std::string::npos) return true;
    return false;
  }
};

}  // namespace dstest
