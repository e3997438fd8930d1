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
// An instance built-in whose getter only loads a number field of the instance may also describe
// that storage (Variable_BuiltIn_SetField): the variable paths then read it by field, without the
// getter call, and, where the setter is a plain store too, write a real the same way. Replacing a
// name's routines drops the description.
//
// Threading: written by Init and Free on the main thread; read-only while the game runs.
#pragma once

#include <cstdint>
#include <cstring>

#include "value/value.h"

struct CInstance;

namespace vm {

using BuiltinVarFn = bool (*)(CInstance* self, int32_t index, RValue* cell);

// Where an instance built-in keeps its value, when its getter is a plain load.
enum : uint8_t {
  kBuiltinFieldNone = 0,   // only the routines know
  kBuiltinFieldFloat = 1,  // a float at `offset`, read as a real
};
struct BuiltinField {
  uint16_t offset = 0;     // bytes from the start of the instance
  uint8_t type = kBuiltinFieldNone;
  uint8_t plainStore = 0;  // the setter stores the number as a float and does nothing else
};

struct BuiltinVariable {
  char* name;           // the table's copy
  BuiltinVarFn getter;  // never null once added
  BuiltinVarFn setter;  // null: read-only
  uint8_t canSet;
  BuiltinField field;
  // A constant (undefined, NaN, infinity, pointer_null, pointer_invalid): the plain cell its
  // getter answers for any instance and index, made whenever its routines are set, which the
  // interpreter pushes without the call.
  uint8_t hasReady;
  RValue ready;
};

inline constexpr int32_t kMaxBuiltinVariables = 500;

// The entries by slot; constant-initialised, so the variable paths reach an entry inline.
struct BuiltinTable {
  BuiltinVariable entries[kMaxBuiltinVariables] = {};
  int32_t count = 0;
};
inline BuiltinTable& Variable_BuiltIn_Table() {
  static constinit BuiltinTable table;
  return table;
}

// The entry of a slot, or null outside the table.
inline const BuiltinVariable* Variable_BuiltIn_Entry(int32_t slot) {
  const BuiltinTable& t = Variable_BuiltIn_Table();
  return uint32_t(slot) < uint32_t(t.count) ? &t.entries[slot] : nullptr;
}

// The same fields by slot for the variable paths' reads: each instance built-in with a field its
// offset plus one, 0 for every other slot (global built-ins, routines only, past the table). One
// load replaces the entry's bounds, the instance bound and the field's kind; the table's writers
// (Add, SetRoutines, SetField, Free) keep it with the entries.
struct BuiltinFieldReads {
  uint16_t at[kMaxBuiltinVariables] = {};
};
inline BuiltinFieldReads& Variable_BuiltIn_FieldReads() {
  static constinit BuiltinFieldReads reads;
  return reads;
}
// The field a slot's value is read from on an instance (its offset plus one), 0 when it has none.
inline uint32_t BuiltinField_ReadAt(int32_t slot) {
  return uint32_t(slot) < uint32_t(kMaxBuiltinVariables) ? Variable_BuiltIn_FieldReads().at[slot] : 0;
}
inline double BuiltinField_RealAt(uint32_t at, const void* instance) {
  float v;
  std::memcpy(&v, static_cast<const uint8_t*>(instance) + (at - 1), sizeof v);
  return double(v);
}

// The value a built-in with field storage holds on `instance`, as its getter answers it.
inline double BuiltinField_Real(const BuiltinField& f, const void* instance) {
  return BuiltinField_RealAt(uint32_t(f.offset) + 1, instance);
}
inline void BuiltinField_Read(const BuiltinField& f, const void* instance, RValue* out) {
  RValue_SetReal(out, BuiltinField_Real(f, instance));
}
// Stores a real into a plain-store field as its setter would; false (nothing stored) for any other
// value or field, which then go through the setter.
inline bool BuiltinField_Store(const BuiltinField& f, void* instance, const RValue* value) {
  if (!f.plainStore || f.type != kBuiltinFieldFloat || RValue_GetKind(value) != VALUE_REAL) return false;
  const float v = float(value->val);
  std::memcpy(static_cast<uint8_t*>(instance) + f.offset, &v, sizeof v);
  return true;
}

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
// Describes the storage of a registered name's value (after its routines are set); false when the
// name is not registered.
bool Variable_BuiltIn_SetField(const char* name, BuiltinField field);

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
