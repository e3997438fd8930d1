// Calling method objects from native code (Method_Invoke) and the method values that stand for a
// built-in or script function index.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/method_object.h"
#include "value/value.h"

namespace vm {

struct ScriptRecord;  // vm/hooks.h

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

// What `method` makes of `function` (a method object or a function number) for context (bound to
// it when not null): a built-in's function object or a script method. An unbound one made from a
// number is kept in a cache and handed out again when `cache` is set.
void Method_Make(RValue& result, CScriptObject* context, const RValue* function, bool cache);
// Function number of a method: a built-in index, 100000 + script index, or -1.
int32_t Method_GetFunctionIndex(const RValue* method);
// The shared "[[Method]]" prototype of script methods (made on first use).
CScriptObject* Method_GetPrototype();
// The script of a number below the built-ins' marker bit: a code index under 100000, else
// 100000 + script index; null when none.
ScriptRecord* Script_ByNumber(int32_t number);
// Forgets the unbound-method cache and the prototype.
void Method_ResetCache();

}  // namespace vm
