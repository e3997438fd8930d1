// The variable instructions' side of the interpreter: reads and stores by instance code, the
// global and built-in pushes, and the callv form over method objects.
#pragma once

#include <cstdint>

#include "vm/vm.h"

namespace vm {

uint8_t* VM_VarRead(uint32_t w, uint8_t* sp, const uint8_t* operand, VMExecContext* ctx);
// push.v stacktop.name of an instance an id on the stack names, when nothing can raise: an own
// variable holding a plain value, or a built-in stored in a field, read as VM_VarRead reads it;
// null for anything else, with nothing changed (the loop's own call: no registers to store).
uint8_t* VM_ReadByIdPlain(uint32_t w, uint8_t* sp, const uint8_t* operand);
// callv: the stack holds the function cell, the self cell, then argc arguments.
uint8_t* VM_CallV(uint8_t* sp, int32_t argc, VMExecContext* ctx);

}  // namespace vm
