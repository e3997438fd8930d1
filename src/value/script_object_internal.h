// State the object model keeps between script_object.cpp and the collector.
#pragma once

#include <cstdint>

extern int32_t g_DisposeVarId;  // variable id of "@@Dispose@@" once known (-1 until then)
extern bool g_GameRunning;      // the game's running flag: disposal runs only while it is set
