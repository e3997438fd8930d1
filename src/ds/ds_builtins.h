// The ds built-ins (the "DS.." group), secure map files and the ds calls of native extensions.
//
// Every container argument goes through one check: a reference of the kind's type (another type
// is the getter's incorrect-type error), then a live slot of the kind's pool, else "<built-in>
// argument <n> invalid reference to (<type>) - requested <id> max is <count>" and the built-in
// does nothing more. Map built-ins run under the ds lock; the others are main-thread only.
//
// Secure map files are the machine key (80 hex digits derived from the machine identity) and the
// Base64 of the map's JSON text with its zero byte. They are tied to a machine, not enciphered and
// not tamper-proof: anyone can read them, and anyone on the machine can write them.
#pragma once

#include <cstdint>
#include <string>

#include "value/value.h"

// Appends the 137 ds built-ins to the built-in table.
void DS_RegisterBuiltins();

// The machine identity the secure key is made of (the platform layer fills it; "NOT SUPPORTED"
// without one).
void DsMap_SetMachineIdSource(std::string (*source)());
// The 80-character key of this machine.
std::string DsMap_SecureKey();
bool DsMap_SecureKeyMatches(const char* text);

// Motion-planning grids, filled by their owner: the cell counts of a grid (false when none has the
// id) and the store of one cell (0 free, -1 blocked).
struct DsMpGridHooks {
  bool (*size)(int32_t id, int32_t* width, int32_t* height) = nullptr;
  void (*setCell)(int32_t id, int32_t x, int32_t y, int32_t value) = nullptr;
};
void DsGrid_SetMpGridHooks(const DsMpGridHooks& hooks);

// ds calls for native extensions (any thread for MapCreate and ListAddMap; main thread otherwise).
int32_t ExtDs_ListCreate();
void ExtDs_MapAddList(int32_t map, const char* key, int32_t list);
void ExtDs_ListAddMap(int32_t list, int32_t map);
void ExtDs_MapClear(int32_t map);
void ExtDs_ListClear(int32_t list);
void ExtDs_ListAddInt64(int32_t list, int64_t value);
int32_t ExtDs_MapCreate();
void ExtDs_MapAddInt32(int32_t map, const char* key, int32_t value);
void ExtDs_MapAddReal(int32_t map, const char* key, double value);
void ExtDs_MapAddInt64(int32_t map, const char* key, int64_t value);
void ExtDs_MapAddString(int32_t map, const char* key, const char* value);
void ExtDs_MapAddPointer(int32_t map, const char* key, void* value);
void ExtDs_MapAddBufferValue(int32_t map, const char* ignored, const RValue* value);
void ExtDs_ListAddInt32(int32_t list, int32_t value);
void ExtDs_ListAddReal(int32_t list, double value);
void ExtDs_ListAddString(int32_t list, const char* value);
const char* ExtDs_ListGetString(int32_t list, int32_t index);
double ExtDs_ListGetReal(int32_t list, int32_t index);
int32_t ExtDs_ListSize(int32_t list);
bool ExtBuffer_Resize(int32_t buffer, int32_t size);
