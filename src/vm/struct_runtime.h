// The struct runtime: the object layer under script structs and the "@@" helper built-ins that
// compiled code calls to make structs, run constructors, test typeof and instanceof and reach
// self, other, the global object and static objects.
//
// Objects carry three property handlers (get, delete, define); property attributes are the flags
// of each variable cell (1 enumerable, 2 configurable, 4 writable); an accessor property is an
// accessor pair (object kind 2: variable 0 the getter, 1 the setter, kind-11 cells). Conversions
// to primitive, string and number follow the ECMAScript algorithms over the runtime's kinds and
// return 0 on success, 1 on a conversion failure, 2 while a script exception is unwinding.
//
// Shared objects (the struct prototype "___struct___" and the "Object" prototype) are made once,
// on first use, and kept alive through the collector's keep-alive root.
//
// "Array" and "Arguments" objects of this layer are plain objects whose variable 1 holds an
// elements object; element i lives in the elements object's dense cell i and its variable count
// is the length.
//
// Threading: main thread only; every helper may run script code.
#pragma once

#include <cstdint>

#include "value/method_object.h"
#include "value/script_object.h"
#include "value/value.h"

namespace vm {

// Hints of the to-primitive conversion.
inline constexpr int kHintNumber = 0;
inline constexpr int kHintString = 1;
inline constexpr int kHintNone = -1;

// Result codes of the conversions.
inline constexpr int kConvOk = 0;
inline constexpr int kConvFailed = 1;
inline constexpr int kConvUnwinding = 2;

// The shared prototypes (made on first use).
CScriptObject* Struct_Prototype();       // class "___struct___": prototype of every Struct_Init struct
CScriptObject* JS_ObjectPrototype();     // class "Object": prototype of JS_NewObject objects
void JS_CreateObjectPrototype();
// Forgets the shared prototypes (game restart, tests); the collector owns the objects.
void StructRuntime_Reset();

// Makes the cell's object a plain struct with the struct handlers and the struct prototype.
void Struct_Init(RValue* cell);
// result = kind 6 with a new plain "Object".
void JS_NewObject(RValue* result);

// Property handlers and look-ups.
void JS_Object_GetOwnProperty(CScriptObject* object, RValue* out, const char* name);
void JS_GetProperty(CScriptObject* object, RValue* out, const char* name);
bool JS_HasProperty(CScriptObject* object, const char* name);
void JS_Object_Get(CScriptObject* object, RValue* out, const char* name);
void JS_Object_Delete(CScriptObject* object, RValue* result, const char* name, bool strict);
// 1 done, 0 rejected, 2 rejected with throwIt set.
int JS_Object_DefineOwnProperty(CScriptObject* object, const char* name, RValue* descriptor, bool throwIt);
void JS_Arguments_GetOwnProperty(CScriptObject* object, RValue* out, const char* name);
// The handler tables objects point at: the three object handlers, the object getter alone, and
// the arguments object's getter.
inline constexpr PropHandlers kObjectHandlers = {&JS_Object_GetOwnProperty, &JS_Object_Delete,
                                                  &JS_Object_DefineOwnProperty};
inline constexpr PropHandlers kObjectGetHandler = {&JS_Object_GetOwnProperty, nullptr, nullptr};
inline constexpr PropHandlers kArgumentsHandler = {&JS_Arguments_GetOwnProperty, nullptr, nullptr};

bool JS_IsDataDescriptor(const RValue* cell);
bool JS_SameValue(const RValue* a, const RValue* b);
bool JS_IsCallable(const RValue* cell);
// Calls the method the cell holds; 1 when it holds none, 2 while an exception unwinds, else 0.
int JS_CallMethod(CScriptObject* self, CScriptObject* other, RValue* result, const RValue* function, int32_t argc,
                  RValue* args);

int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
int JS_Object_DefaultValue(CScriptObject* object, RValue* out, int hint);
int JS_ToString(RValue* out, const RValue* value);
int JS_ToNumber(RValue* out, const RValue* value, bool keepWide);
// The number text of JS_ToString (shortest round-trip digits) into buffer (at least 64 bytes).
void JS_NumberText(double d, char* buffer);
// 1 when value's prototype chain holds the function's variable-0 object, 0 when not, 2 when that
// variable holds no object.
int JS_Function_HasInstance(CScriptObject* function, const RValue* value);

// "Array" objects.
CScriptObject* JS_NewArrayObject(const char* className);
void JS_Array_GetElement(CScriptObject* object, const RValue* key, RValue* out);
void JS_Array_SetElement(CScriptObject* object, const RValue* key, const RValue* value);
// The arguments object of a script method call.
void JS_NewArgumentsObject(RValue* out, CMethodObject* method, int32_t argc, const RValue* args);

// The type name of "@@typeof@@".
const char* Value_TypeOf(const RValue* value);

// The static object of a code record, made (named after the code, linked from its script record)
// when missing.
struct CCode;
CScriptObject* Code_StaticObject(CCode* code);
// The static object of a function index (100000 + script index), for the static built-ins; null
// for smaller indices and unknown scripts.
CScriptObject* Function_StaticObject(int32_t functionIndex);

// The object "@@GlobalScope@@" answers (the code loader's global scope; the global object until set).
void StructRuntime_SetGlobalScope(CScriptObject* scope);
// Forgets the function-index map of static objects (game restart, tests).
void StructRuntime_ForgetStatics();

// Registers the "@@" helpers, "$PRINT", the failure reporters and the exception built-ins
// (debug_get_callstack is vm/callstack.h's F_DebugGetCallstack, registered with the Misc group).
void StructRuntime_Register();

}  // namespace vm
