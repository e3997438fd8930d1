// The game's script table: one record per script asset (SCPT), bound to its code when the game is
// prepared. A script is named by its slot index or by its id, index + 100000; ids below 100000
// are built-in functions. The table fills the VM's script hook, so VM calls reach it.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/value.h"

namespace vm {
struct CCode;
}

struct CScript {
  vm::CCode* code = nullptr;  // owned; null until Script_Prepare
  void* native = nullptr;     // never filled by this runner
  uint32_t codeId = 0;        // code index (bits 0-30) and flag (bit 31)
  const char* text = nullptr; // owned copy of the script's text when no CODE chunk was loaded
  const char* name = nullptr; // inside the data-file image
};

// Table life.
void Script_Init();                                        // empties the table
bool Script_Load(const uint8_t* body, uint32_t length);    // SCPT reader
bool Script_Prepare();                                     // false: scripts cannot be compiled
void Script_Free();

// Look-ups.
int32_t Script_Count();
CScript* Script_GetRecord(int32_t index);  // slot index, no id adjustment
bool Script_Exists(int32_t id);
const char* Script_GetName(int32_t id);
int32_t Script_FindIndex(const char* name);   // slot index, -1 when none
int32_t Script_FindByName(const char* name);  // id; takes "lcl_Script_" + name or name
CScript* Script_FindOwner(const char* name);
void Script_ListIds(std::vector<int32_t>* list);
CScript* Script_FindIndexByCode(int32_t codeIndex);
CScript* Script_FindByCode(void* function);

// Calls a built-in (id < 100000) or a script. A script's arguments are consumed (left
// undefined); a built-in's are left as they are. False when the id names nothing.
bool Script_Execute(int32_t id, void* self, void* other, int32_t argc, RValue* result, RValue* argv);
// Arguments of the call being made by Script_Execute.
int32_t Script_ArgCount();
RValue* Script_Args();
