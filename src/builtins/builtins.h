// The core-language built-ins: the "Math.." group (type tests, methods, arrays, random numbers,
// maths, conversions, strings, geometry, typeof / instanceof, weak references) and the "Misc.."
// group (debug output and overlay switches, the collector controls, and the runtime families).
//
// Function_Math_Init and Function_Misc_Init append every entry at its final id in a fixed order,
// so ids never move; an entry whose body lives in another folder is added without one and filled
// in by that folder's registration later in the same start.
//
// Also here: the flexpanel registration step and the debugger-disabled flag. The hook tables the
// built-ins call, filled from above, have headers of their own (handles.h, platform_hooks.h,
// runtime_hooks.h).
//
// Threading: main thread only (placeholder texts, sort context stack, the overlay words).
#pragma once

#include <cstdint>
#include <string>

#include "value/method_object.h"
#include "value/value.h"

// Group registrations, each called once by the runner's BuiltinGroupsInit.
void Function_Math_Init();
void Function_Misc_Init();
// The Windows 8 and UWP names: each answers 0 and prints that the platform is not supported.
void Function_Win8Uwp_Init();

// variable_instance_exists and variable_instance_get, for callers outside the built-in table
// (args: target, name).
void F_VariableInstanceExists(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_VariableInstanceGet(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Replaces the numbered placeholders "{0}", "{1}", ... of format with args[i]; "{{" and "}}" give
// one brace. With no arguments the format is returned unchanged. A null format gives "".
std::string String_FormatPlaceholders(const char* format, const char* const* args, int32_t argc);

// The implementation of `method` (the method values themselves are the VM's, vm/methods.h).
void F_Method(RValue& result, void* self, void* other, int32_t argc, RValue* args);

// Prints one value as a line on the release console, in pieces of at most 1023 bytes, and logs
// it for the debugger while the game is debuggable.
void DebugMessage_Print(const RValue* value);
// The data file's "debugger disabled" byte, as a flag (true until a data file says otherwise); it
// lives in the game state (`GameState::debugDisabled`).
void Builtins_SetDebuggerDisabled(bool disabled);
bool Builtins_DebuggerDisabled();

// The flexpanel registration that Function_Misc_Init runs first: the UI subsystem's 66 built-ins
// unless a test puts its own in (null restores them).
void Builtins_SetFlexpanelRegistration(void (*registration)());

// Test support: forgets the unbound-method cache, the prototype and the placeholder texts.
void Builtins_Reset();
