// Variable names and slots: every variable name becomes a slot number once, and values are found
// by slot from then on.
//
// Slots: built-in variables 0..count-1 (builtin_variables.h); every other name 100000 + its index
// in the name table (value/name_table.h), the same in every object; 99999 marks a static holder.
// The variable-name map (text -> slot) is made by VariableNames_Resize when the data file's
// variable chunk is read; its existence marks that the game's code is loaded.
//
// Both the variable-name map and the built-in name map compare the texts of names whose hashes
// match, so a name whose hash collides with another's (or with a built-in's) keeps its own slot.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

namespace vm {

inline constexpr int32_t kFirstNameSlot = 100000;
inline constexpr int32_t kStaticHolderSlot = 99999;

// Reallocates the name table for `capacity` names (count 0) and makes a new, empty map.
void VariableNames_Resize(uint32_t capacity);
// Drops the map and the table (shutdown, tests).
void VariableNames_Free();
// True once VariableNames_Resize has made the map.
bool VariableNames_MapExists();
// Load-time resolver: the map, then the built-in names, else a new slot.
int32_t VariableNames_Find(const char* name);
// The map, then the built-in names; -1 when neither knows the name. Never adds.
int32_t Variable_FindSlot(const char* name);
// As Variable_FindSlot, adding the name (new slot 100000 + index) when both miss.
int32_t Variable_GetOrAddSlot(const char* name);
// The map's entry for a name (its slot and key), or false.
bool Variable_LookupName(const char* name, int32_t* slot, const char** key);
// Name of a slot: "<unknown built-in variable>" / "<unknown variable>" for slots naming nothing.
const char* Variable_GetName(int32_t slot);

// Data files in the old bytecode format keep their chunk's names in a list of their own (no map).
void VariableNames_OldFormatAdd(const char* name);
void VariableNames_OldFormatClear();
bool VariableNames_OldFormat();

}  // namespace vm
