// Method objects: the script-visible value of a function (a script compiled to bytecode, a
// built-in or a natively compiled function), optionally bound to a self object. Method_Call is the
// one way every method object is invoked; the accessor calls run the getter or setter of an
// accessor pair (object kind 2: variable 0 the getter, 1 the setter, each a kind-11 cell).
//
// Invariants: object kind 3, default kind unset; scope and bound self start unset; methods are
// deleted when released, never recycled. A script method called with fewer arguments than its
// "length" variable sees the missing ones as undefined (the caller's array is left alone).
//
// Script methods run through a hook the VM installs (value cannot see the VM).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/script_object.h"
#include "value/value.h"

namespace vm {
struct ScriptRecord;
}

using MethodNativeFn = void (*)(RValue& result, void* self, void* other, int32_t argc, RValue* args);
using MethodCompiledFn = void (*)(RValue& result, void* self, void* other, int32_t argc, RValue** args);
using MethodHasInstanceFn = int (*)(CScriptObject* function, const RValue* value);
using MethodConstructorFn = void (*)(RValue& result, CScriptObject* function, void* other, int32_t argc,
                                     RValue* args);
// What a "[[Call_Cpp_Builtin]]" pointer is called with: self, argument count, and the result cell
// (get) or the value (set).
using MethodCppBuiltinFn = void (*)(CScriptObject* self, int32_t argc, RValue* cell);

struct CMethodObject : CScriptObject {
  vm::ScriptRecord* script = nullptr;       // bytecode script, or null
  MethodNativeFn native = nullptr;          // a built-in
  MethodCompiledFn compiled = nullptr;      // a natively compiled function
  RValue scope;                             // an object: the enclosing scope of every call's locals
  RValue boundSelf;                         // kind 6 when bound
  CScriptObject* constructPrototype = nullptr;
  MethodHasInstanceFn hasInstance = nullptr;
  MethodConstructorFn nativeConstructor = nullptr;
  const char* scriptName = nullptr;

  CMethodObject();
  ~CMethodObject() override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;

  static CMethodObject* New();
  bool IsBound() const { return RValue_GetKind(&boundSelf) == VALUE_OBJECT && boundSelf.obj; }
};

// A method wrapping a built-in: prototype "Function", class name "Function", variable "length".
CMethodObject* JS_NewFunctionObject(MethodNativeFn native, int32_t argCount);
// Makes `cell` a function value holding a new, empty method object.
void InitValueMethod(RValue* cell);

// Runs the method; 0, or 2 when a script exception is unwinding.
int Method_Call(CScriptObject* self, CScriptObject* other, RValue* result, CMethodObject* method, int32_t argc,
                RValue* args);
// The "length" a script method declares (0 without the variable).
int32_t Method_Length(CMethodObject* method);

// Accessor pairs: a new pair (object kind 2) and the getter / setter calls.
CScriptObject* Accessor_New(CScriptObject* getter, CScriptObject* setter);
void Accessor_Get(CScriptObject* self, RValue* result, CScriptObject* accessor);
void Accessor_Set(CScriptObject* self, const RValue* value, CScriptObject* accessor);

// The VM's run of a script method: VMExec of the script's code with these arguments.
using MethodScriptRunner = int (*)(CMethodObject* method, CScriptObject* self, CScriptObject* other,
                                   RValue* result, int32_t argc, RValue* args);
void Method_SetScriptRunner(MethodScriptRunner runner);
