// Argument getters of the particle built-ins, beside the VM's general getters: a particle-system
// asset, a sprite (the checked form of the second argument), a time-source unit (the fifth
// argument) and a layer (by name or id, in the room the layer built-ins act on).
//
// Each reads one argument cell, checks it against its table and reports a misuse through
// RuntimeError in words that name the running built-in ("Unknown Function" when none runs).
// None changes a table. When the report returns, the first three give the value they read all the
// same and GetArgLayer gives null, so callers test the result before use.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

struct CLayer;

// Argument n as a particle-system asset index (a reference of that type or a number). With
// skipCheck the value is returned unchecked; quiet turns a wrong kind into -1 without a report.
int32_t GetArgParticleSystemResource(const RValue* args, int32_t n, bool skipCheck, bool quiet);
// Argument 1 as a sprite index, reported when no sprite has it.
int32_t GetArgSpriteChecked(const RValue* args);
// Argument 4 as a time-source unit (0 seconds, 1 frames), reported when it is neither.
int32_t GetArgTimeSourceUnit(const RValue* args);
// Argument n as a layer of the target room: a string names it (letter case ignored, the first of
// equal names wins), anything else is read as a layer id. Null when there is no such layer.
CLayer* GetArgLayer(const RValue* args, int32_t n);
