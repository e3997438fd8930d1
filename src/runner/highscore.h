// The legacy ten-entry highscore table kept in "hiscore.dat" in the save area.
//
// Start-up clears it without reading the file; the first built-in that uses it (other than
// highscore_clear) loads the file; shutdown writes it back when it changed.
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kHighscorePlaces = 10;

void Highscore_Clear();  // every entry "<nobody>", 0; the changed flag is kept
void Highscore_Add(const char* name, int32_t value);  // null name: the entry has none
void Highscore_SetName(int32_t place, const char* name);
// Loads "hiscore.dat" (or the given save-area name) into the table.
void Highscore_Load();
void Highscore_LoadFrom(const char* name);
// Reads a file image: used only when it starts with "HISC" and its stored length fits in size.
void Highscore_LoadBytes(const uint8_t* data, size_t size);
// Writes the table when it changed; a file that cannot be written is named on the debug output.
void Highscore_Save();
void Highscore_SaveTo(const char* name);

// Place 1-10: score / name (empty when none); outside the table 0 and "".
int32_t Highscore_Value(int32_t place);
const char* Highscore_Name(int32_t place);
bool Highscore_Changed();

// The built-ins' lazy load: loads the file the first time the table is used.
void Highscore_EnsureLoaded();
// Start-up: defaults, not loaded, not changed.
void Highscore_Reset();

void HighscoreFunctions_Register();  // binds the highscore built-ins by name
