// The runner callbacks both "RegisterCallbacks" functions and the runner table hand to native
// libraries, with plain C prototypes.
#pragma once

#include <cstdint>

namespace extcb {

void PostEvent(int32_t map, int32_t subtype);
// (count, then count triples of key text, number, value text): the text wins when not null.
int32_t CreateDsMap(int32_t count, ...);
bool AddDouble(int32_t map, const char* key, double value);
bool AddString(int32_t map, const char* key, const char* value);

}  // namespace extcb
