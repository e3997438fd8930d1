// A code record over words built with bench::Code, owning its buffer, for running them through
// the VM as a script.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vm/vm.h"

namespace bench {

struct Record {
  std::vector<uint32_t> words;
  vm::VMBuffer buf;
  vm::CCode code;
  Record(std::vector<uint32_t> w, uint32_t args, uint32_t locals = 2) : words(std::move(w)) {
    buf.code = reinterpret_cast<const uint8_t*>(words.data());
    buf.length = int32_t(words.size() * 4);
    code.bytecode = &buf;
    code.argCount = args;
    code.localCount = locals;
    code.name = "bench";
  }
  ~Record() { vm::VM_ReleaseBuffer(&buf); }
};

}  // namespace bench
