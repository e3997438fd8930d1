// Calling method objects from native code (Method_Invoke) and the method values that stand for a
// built-in or script function index.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/method_object.h"
#include "value/value.h"

namespace vm {

// Calls `function` (a method object, or a number / script reference naming a built-in or a
// script) with self and other. False, with "argument is not a method, unable to call" reported
// and result left alone, when it is not callable.
bool Method_Invoke(RValue* result, CScriptObject* self, CScriptObject* other, const RValue* function, int32_t argc,
                   RValue* args);
// A method object for a function index (built-in, or 100000 + script index); null when the index
// names nothing. Uses the `method` built-in's hook when one is installed.
CMethodObject* Method_ForIndex(int32_t index, void* self, void* other);
// True when the index names a built-in or a bytecode script.
bool Method_IsValidIndex(int32_t index);

}  // namespace vm
