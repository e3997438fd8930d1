// The particle engine's script face: the "Particle.." group's 78 built-ins (types, systems,
// direct particles, emitters, information structs and the built-in effects).
//
// References: systems are particle_system_instance, emitters particle_emitter (their index in the
// system's list), types particle_type, assets particle_system_resource; a plain number is taken
// as the index. Every argument is read, with its type errors, before anything changes.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

// Appends the group's entries in their fixed order.
void ParticleBuiltins_Register();

// particle_get_info / part_system_get_info: argument 0 as a running system (fromInstance) or an
// asset; the result cell gets the information struct, or stays as it is after a reported error.
void ParticleInfo_Build(RValue& result, void* self, RValue* args, bool fromInstance);

// ---- built-in effects

// 1.0 up to 30 frames a second; above, 30 over the fixed (or measured) rate.
float EffectTimeScale();
// The two shared effect systems (-1 until made) and the effect types.
int32_t& EffectBelowSystem();
int32_t& EffectAboveSystem();
void EffectSystems_Ensure();
// Clears the particles of the two shared systems (effect_clear, and every room start).
void EffectSystems_Clear();
// One effect of kind 0..11 and size (0 small, 2 large, else medium) into the system.
void Effect_Create(int32_t system, int32_t kind, int32_t size, uint32_t colour, float x, float y);
// The effect types in creation order (35 once made).
const int32_t* EffectTypes();
