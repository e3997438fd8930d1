// The OBJT chunk reader and the load-time globals it sets.
//
// Threading: main thread, during the load.
#pragma once

#include <cstdint>
#include <string>

#include "instance/chunk_input.h"

// Reads the OBJT chunk into the object table, links parents and events and appends the internal
// object. False with *error naming the slot when the chunk is unusable (the table is left empty).
bool Object_Load(const ChunkInput& in, std::string* error);
// Sprite-index marker bits gathered from the records (the debug overlay's version line reads it).
uint32_t Object_MarkerWord();
// Some object is managed by the rollback layer.
bool Object_HasManagedObjects();
// Raises the object count to n (trailing empty slots count).
void Object_SetCount(int32_t n);
