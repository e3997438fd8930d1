// Test helpers: a small code builder over Instr_Make, a runner for both loops and both dispatch
// forms, and an error handler that throws the error text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bcasm.h"
#include "value/value.h"
#include "vm/bytecode.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/vm.h"

namespace vmtest {

using namespace vm;

struct VMTestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void ThrowingHandler(const char* text) { throw VMTestError(text); }

// Assembles text with the test names: locals i and s (slots 100000, 100001), argument0..2
// (slots 2..4, with argument_relative at 0) and the functions given.
inline std::vector<uint32_t> Asm(std::string_view text, const std::map<std::string, int32_t>& functions = {}) {
  tools::NameTable names;
  names.Add(tools::NameKind::Variable, "i", 100000);
  names.Add(tools::NameKind::Variable, "s", 100001);
  for (int a = 0; a < 3; ++a) names.Add(tools::NameKind::Variable, "argument" + std::to_string(a), 2 + a);
  for (const auto& [name, id] : functions) names.Add(tools::NameKind::Function, name, id);
  tools::Assembly a = tools::Assemble(text, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  return a.Words();
}

// Builds code word by word; labels are resolved when Build() is called.
class Code {
 public:
  Code& Word(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  Code& Op(uint8_t op, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t low = 0) {
    return Word(Instr_Make(op, t1, t2, low));
  }
  Code& PushI(int16_t v) { return Op(OP_pushi, VMT_Int, 0, uint16_t(v)); }
  Code& PushInt(int32_t v) { return Op(OP_push, VMT_Int).Word(uint32_t(v)); }
  Code& PushD(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return Op(OP_push, VMT_Double).Word(uint32_t(bits)).Word(uint32_t(bits >> 32));
  }
  Code& PushS(int32_t index) { return Op(OP_push, VMT_String).Word(uint32_t(index)); }
  // Variable reference with the instance in the word and no index.
  static uint32_t Ref(int32_t slot) { return kVarRefNoIndex | kVarRefInstInWord | uint32_t(slot); }
  Code& PushVar(int16_t instance, int32_t slot) {
    return Op(OP_push, VMT_Variable, 0, uint16_t(instance)).Word(Ref(slot));
  }
  Code& PushLocal(int32_t slot) { return Op(OP_pushl, VMT_Variable, 0, uint16_t(VMI_Local)).Word(Ref(slot)); }
  Code& PopVar(int16_t instance, int32_t slot, uint32_t valueType = VMT_Variable) {
    return Op(OP_pop, VMT_Variable, valueType, uint16_t(instance)).Word(Ref(slot));
  }
  Code& Conv(uint32_t from, uint32_t to) { return Op(OP_conv, from, to); }
  Code& Bin(uint8_t op, uint32_t right, uint32_t left) { return Op(op, right, left); }
  Code& Set(uint32_t kind, uint32_t right, uint32_t left) { return Op(OP_set, right, left, kind << 8); }
  Code& Call(int32_t id, int argc) { return Op(OP_call, VMT_Int, 0, uint16_t(argc)).Word(uint32_t(id)); }
  Code& Ret() { return Op(OP_ret, VMT_Variable); }
  Code& Exit() { return Op(OP_exit); }
  Code& Popz(uint32_t t) { return Op(OP_popz, t); }
  Code& Label(const std::string& name) {
    labels_[name] = words_.size();
    return *this;
  }
  // Branch-shaped word (b, bt, bf, pushenv, popenv) to a label.
  Code& Jump(uint8_t op, const std::string& label, uint32_t typeByte = 0, uint32_t extra = 0) {
    fixups_.push_back({words_.size(), label});
    return Word((uint32_t(op) << 24) | (typeByte << 16) | extra);
  }
  std::vector<uint32_t> Build() const {
    std::vector<uint32_t> out = words_;
    for (const auto& f : fixups_) {
      const int32_t off = int32_t(labels_.at(f.label)) - int32_t(f.at);
      out[f.at] = (out[f.at] & 0xFF800000u) | (uint32_t(off) & 0x7FFFFFu);
    }
    return out;
  }
  size_t Size() const { return words_.size(); }

 private:
  struct Fixup {
    size_t at;
    std::string label;
  };
  std::vector<uint32_t> words_;
  std::map<std::string, size_t> labels_;
  std::vector<Fixup> fixups_;
};

// A code record that owns its bytes.
struct Script {
  std::vector<uint32_t> words;
  VMBuffer buffer;
  vm::CCode code;  // named in full: instance.h declares another CCode at file scope
  Script(const std::vector<uint32_t>& w, uint32_t args = 0, uint32_t locals = 4, const char* name = "test")
      : words(w) {
    buffer.code = reinterpret_cast<const uint8_t*>(words.data());
    buffer.length = int32_t(words.size() * 4);
    code.bytecode = &buffer;
    code.name = name;
    code.argCount = args;
    code.localCount = locals;
  }
  ~Script() { VM_ReleaseBuffer(&buffer); }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;
};

// The two ways to run: the pre-decoded steps, or every instruction through its check (the
// debugger's loop).
struct LoopMode {
  bool decoding;
  const char* name;
};
inline const LoopMode kLoopModes[] = {
    {false, "Predecoded"},
    {true, "Decoding"},
};

class VMTest : public ::testing::TestWithParam<LoopMode> {
 protected:
  void SetUp() override {
    oldHandler_ = RuntimeError_SetHandler(&ThrowingHandler);
    VM_Hooks() = VMHooks{};
    VM_Hooks().scripts = &scripts_;
    VM_Hooks().debuggerConnected = GetParam().decoding;
  }
  void TearDown() override {
    VM_Hooks() = VMHooks{};
    RuntimeError_SetHandler(oldHandler_);
    Global_Clear();
  }
  // Adds a script to the table and returns its function id.
  int32_t AddScript(const std::vector<uint32_t>& words, uint32_t args, const char* name = "scr") {
    owned_.push_back(std::make_unique<Script>(words, args, 4, name));
    scripts_.push_back(ScriptRecord{name, &owned_.back()->code, 0});
    return 100000 + int32_t(scripts_.size() - 1);
  }
  RValue Run(const std::vector<uint32_t>& words, int32_t argc = 0, RValue* args = nullptr, uint32_t declared = 0) {
    Script s(words, declared);
    RValue result;
    RValue_SetUndefined(&result);
    VMExec(&s.code, nullptr, nullptr, &result, nullptr, argc, args);
    return result;
  }
  std::vector<ScriptRecord> scripts_;
  std::vector<std::unique_ptr<Script>> owned_;
  RuntimeErrorHandler oldHandler_ = nullptr;
};

inline std::string ModeName(const ::testing::TestParamInfo<LoopMode>& info) { return info.param.name; }

}  // namespace vmtest
