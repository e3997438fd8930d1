// Shared by the particle built-in files.
#pragma once

#include <cstdint>

#include "value/value.h"

namespace particle_script {

// Gives the particle built-in files one set of reference constants and the declarations of the
// effect functions, which leave `result` untouched and read their arguments by position without
// looking at `argc`.
inline constexpr int32_t kRefSystem = 0x4000004;
inline constexpr int32_t kRefEmitter = 0x4000008;
inline constexpr int32_t kRefType = 0x4000010;
inline constexpr int32_t kRefResource = 0x100000B;

void F_EffectCreateBelow(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_EffectCreateAbove(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_EffectCreateLayer(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_EffectCreateDepth(RValue& result, void* self, void* other, int32_t argc, RValue* args);
void F_EffectClear(RValue& result, void* self, void* other, int32_t argc, RValue* args);

}  // namespace particle_script
