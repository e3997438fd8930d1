// The built-in variable table: x, y, speed, room, score, argument0 ... Each entry binds a name to
// a native getter and, unless the variable is read-only, a setter; a variable's slot is its
// position in the table. Slots below Variable_BuiltinInstanceBound() are instance variables (reached
// through an instance's variable access); from the bound up they are global built-ins, starting
// with argument_relative, argument, argument0..argument15 at fixed places.
//
// Routines take (self instance or null, array index or kNoArrayIndex, cell) and answer true when
// done (also when a value was silently ignored), false after raising a runtime error.
//
// The table holds at most 500 entries; adding more shows "INTERNAL ERROR: Adding too many
// variables" and start-up goes on. Names are case-sensitive; the name map compares texts.
//
// Init registers every name at its fixed slot with a getter that answers undefined and, for
// writable names, a setter that refuses; the owners (the instance layer, the platform built-ins,
// the rollback layer, the live wallpaper) then fill in their routines (Variable_BuiltIn_SetRoutines).
//
// Threading: written by Init and Free on the main thread; read-only while the game runs.
#pragma once

#include <cstdint>

#include "value/value.h"

struct CInstance;

namespace vm {

using BuiltinVarFn = bool (*)(CInstance* self, int32_t index, RValue* cell);

struct BuiltinVariable {
  char* name;           // the table's copy
  BuiltinVarFn getter;  // never null once added
  BuiltinVarFn setter;  // null: read-only
  uint8_t canSet;
};

inline constexpr int32_t kMaxBuiltinVariables = 500;

// Slots below it are the instance built-ins (builtin_variables.cpp sets it); constant-initialised,
// so the variable paths read it inline with no guard.
inline int32_t& Variable_BuiltinInstanceBound() {
  static constinit int32_t bound = 0;
  return bound;
}

void Variable_BuiltIn_Init();
void Variable_BuiltIn_Free();
void Variable_BuiltIn_Add(const char* name, BuiltinVarFn getter, BuiltinVarFn setter);
int32_t Variable_BuiltIn_Find(const char* name);
int32_t Variable_BuiltIn_Count();
const BuiltinVariable* Variable_BuiltIn_Entry(int32_t slot);
const char* Variable_BuiltIn_Name(int32_t slot);  // null outside the table
bool Variable_BuiltIn_CanSet(int32_t slot);
// Makes the cell unset, then calls the getter; false without a call for slots > 9999 or >= count.
bool Variable_BuiltIn_Get(CInstance* self, int32_t slot, int32_t index, RValue* cell);
// False without a call for slots > 9999, >= count or without a setter.
bool Variable_BuiltIn_Set(CInstance* self, int32_t slot, int32_t index, RValue* cell);
// Writes "vnames.txt" in the working directory: one line per slot, "name*" for read-only ones.
void Variable_BuiltIn_DumpNames();
// Replaces the routines of a registered name (the owners of the variables call it at start-up);
// a null setter makes the variable read-only. False when the name is not registered.
bool Variable_BuiltIn_SetRoutines(const char* name, BuiltinVarFn getter, BuiltinVarFn setter);

// Value conversions the setters share.
double BuiltinVar_Number(const RValue* v);     // real payload, else ValueToReal
float BuiltinVar_Float(const RValue* v);
int32_t BuiltinVar_Int(const RValue* v);       // nearest, halves to even; out of range: INT32_MIN
int32_t BuiltinVar_IntOfFloat(const RValue* v);
int32_t BuiltinVar_Flag(const RValue* v);      // 1 when the integer is at least 1
int32_t BuiltinVar_TruncInt(const RValue* v);  // toward zero (alarm)
int32_t BuiltinVar_Ref(const RValue* v, int32_t refType);
const char* BuiltinVar_Text(const RValue* v);  // the text of a string with a record, else null

}  // namespace vm
