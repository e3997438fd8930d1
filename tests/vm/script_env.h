// A test environment for script-level features: the struct runtime's built-ins registered, the
// variable names ready, a script table, the real runtime-error handler (errors become script
// exceptions), and an assembler whose "{label}" placeholders become the labels' byte offsets
// (try handler offsets are passed as constants).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bcasm.h"
#include "value/gc.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/exceptions.h"
#include "vm/hooks.h"
#include "vm/struct_runtime.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm_test_util.h"

namespace vmtest {

// Gives each test a fresh VM state: SetUp resets the globals and points the hooks at this
// fixture's script table, and TearDown checks what the runs left behind and then undoes it all.
// Asm turns script text into words and adds its strings to one table shared by the whole test.
// AddScript keeps the code callable by id, while Run executes a text once and drops its code. Line
// pairs pass from Asm to AttachLines through lastLines_, so AttachLines must come before the next
// Asm.
class ScriptEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    Builtin_Reset();
    StructRuntime_Register();
    Variable_BuiltIn_Init();
    VariableNames_Resize(0);
    VM_Hooks().scripts = &scripts_;
    oldHandler_ = RuntimeError_SetHandler(nullptr);
    Error_Reset();
    Error_Settings() = ErrorSettings{};
    Error_Settings().dialogs = false;
    Error_SetNameMapReady(true);
    RuntimeError_Suppressed() = false;
    Exception_Reset();
  }
  void TearDown() override {
    // The checks come first, so that the resets below can't hide a state that a test left open.
    EXPECT_FALSE(Exception_Unwinding());
    EXPECT_EQ(VM_CurrentContext(), nullptr);
    EXPECT_EQ(ToStringVisited_Count(), 0);
    Exception_Reset();
    Error_SetNameMapReady(false);
    Error_Reset();
    Error_Settings() = ErrorSettings{};
    RuntimeError_Suppressed() = false;
    RuntimeError_SetHandler(oldHandler_);
    Global_ClearVariables();
    // The hooks point at scripts_ and stringPointers_, which die with the fixture, so they must
    // not keep those addresses for the next test.
    VM_Hooks() = VMHooks{};
    VariableNames_Free();
    Builtin_Reset();
    StructRuntime_Reset();
    StructRuntime_ForgetStatics();
  }

  // Assembles twice: the first pass only finds the labels' offsets, the second makes the words.
  // Each '{' counts as the start of a placeholder, even inside a quoted string, so script text
  // can't hold a brace of its own.
  std::vector<uint32_t> Asm(std::string text) {
    auto resolve = [this](tools::NameKind k, std::string_view n) -> std::optional<int32_t> {
      const std::string s(n);
      // An unknown variable gets its slot here, but a function must be registered before the text
      // is assembled.
      if (k == tools::NameKind::Variable) return Variable_GetOrAddSlot(s.c_str());
      int32_t id = -1;
      if (k == tools::NameKind::Function && FunctionFind(s.c_str(), &id)) return id;
      if (k == tools::NameKind::String) {
        strings_.push_back(s);
        return int32_t(strings_.size() - 1);
      }
      return std::nullopt;
    };
    // "@@name@@" functions by id (the assembler's names are plain identifiers).
    for (size_t at; (at = text.find("@@")) != std::string::npos;) {
      const size_t end = text.find("@@", at + 2);
      const std::string fn = text.substr(at, end + 2 - at);
      text.replace(at, end + 2 - at, std::to_string(Function(fn.c_str())));
    }
    // Pass 1 with every placeholder as 0 (same size), pass 2 with the offsets.
    std::string first = text;
    for (size_t at; (at = first.find('{')) != std::string::npos;) first.replace(at, first.find('}', at) - at + 1, "0");
    const size_t mark = strings_.size();
    tools::Assembly a = tools::Assemble(first, resolve);
    EXPECT_TRUE(a.ok) << a.error.ToString();
    // Drops the strings of pass 1 so that pass 2 hands out the same indices: with 3 strings before
    // and 2 in this script, both passes give 3 and 4.
    strings_.resize(mark);
    for (size_t at; (at = text.find('{')) != std::string::npos;) {
      const size_t end = text.find('}', at);
      const std::string label = text.substr(at + 1, end - at - 1);
      const auto it = a.labels.find(label);
      // {none} becomes -1, which can't be mistaken for a label's offset.
      const std::string value = label == "none" ? "-1" : it == a.labels.end() ? "0" : std::to_string(it->second);
      EXPECT_TRUE(label == "none" || it != a.labels.end()) << label;
      text.replace(at, end - at + 1, value);
    }
    tools::Assembly b = tools::Assemble(text, resolve);
    EXPECT_TRUE(b.ok) << b.error.ToString();
    ShareStrings();
    lastLines_.clear();
    for (const auto& [offset, position] : b.lines) {
      lastLines_.push_back(offset);
      lastLines_.push_back(position);
    }
    return b.Words();
  }
  // Returns the id to call the script by: kScriptFunctionBase plus its index, so the first script
  // gets the base itself. The flags go into both the code and the record.
  int32_t AddScript(const std::string& text, const char* name, uint32_t args = 0, uint32_t flags = 0) {
    owned_.push_back(std::make_unique<Script>(Asm(text), args, 4, name));
    AttachLines(owned_.back().get());
    owned_.back()->code.scriptIndex = int32_t(scripts_.size());
    owned_.back()->code.flags |= flags;
    scripts_.push_back(ScriptRecord{name, &owned_.back()->code, flags});
    return kScriptFunctionBase + int32_t(scripts_.size() - 1);
  }
  int32_t Function(const char* name) {
    int32_t id = -1;
    EXPECT_TRUE(FunctionFind(name, &id)) << name;
    return id;
  }
  BuiltinFn Builtin(const char* name) { return Builtin_Get(Function(name))->function; }
  // Runs code for self; returns the result.
  RValue Run(const std::string& text, CScriptObject* self = nullptr) {
    Script s(Asm(text), 0, 4, "main");
    AttachLines(&s);
    RValue result;
    RValue_SetUndefined(&result);
    // self serves as other too. The result passes to the caller, who must free it.
    VMExec(&s.code, self, self, &result, nullptr, 0, nullptr);
    return result;
  }
  static std::string Text(const RValue& v) { return ValueToText(&v); }

  // ".line N" pairs of the last assembly become the script's line table over kSource.
  void AttachLines(Script* s) {
    if (lastLines_.empty()) return;
    // The code keeps a raw pointer to the table, so it gets a heap copy: the next Asm refills
    // lastLines_, and lineTables_ may move its elements when it grows.
    lineTables_.push_back(std::make_unique<std::vector<uint32_t>>(lastLines_));
    s->code.lineTable = lineTables_.back()->data();
    s->code.lineCount = int32_t(lastLines_.size() / 2);
    s->code.source = kSource;
  }
  // Line n starts at position 2 * (n - 1).
  static constexpr const char* kSource = "1\n2\n3\n4\n5\n6\n7\n8\n9\n";

  std::vector<uint32_t> lastLines_;
  std::vector<std::unique_ptr<std::vector<uint32_t>>> lineTables_;
  std::vector<ScriptRecord> scripts_;
  // Held by pointer, because each record stores the address of its script's code, which must not
  // move when this vector grows.
  std::vector<std::unique_ptr<Script>> owned_;
  std::vector<std::string> strings_;
  std::vector<const char*> stringPointers_;
  RuntimeErrorHandler oldHandler_ = nullptr;

 private:
  // Rebuilt after each assembly: when strings_ grows its strings can move, and a short one may
  // hold its characters inside the object, so earlier c_str pointers may no longer be valid.
  void ShareStrings() {
    stringPointers_.clear();
    for (const std::string& s : strings_) stringPointers_.push_back(s.c_str());
    VM_Hooks().strings = stringPointers_.data();
    VM_Hooks().stringCount = int32_t(stringPointers_.size());
  }
};

inline RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
inline RValue Str(const char* s) {
  RValue v;
  RValue_SetUndefined(&v);
  SetValueString(&v, s);
  return v;
}
inline RValue ObjV(CScriptObject* o) {
  RValue v;
  v.obj = o;
  v.flags = 0;
  v.kind = VALUE_OBJECT;
  return v;
}
// Writes the whole 64-bit payload, so with the default of 0 a VALUE_BOOL is false.
inline RValue KindV(uint32_t kind, int64_t payload = 0) {
  RValue v;
  v.v64 = payload;
  v.flags = 0;
  v.kind = kind;
  return v;
}

}  // namespace vmtest
