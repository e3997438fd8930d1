// The three SDF shaders ("__rk_sdf_shader", "__rk_sdf_effect_shader", "__rk_sdf_blur_shader"),
// kinds 0, 1 and 2: the game's shaders of those names in the shader table where they build on
// this device, else our GLSL 330 versions; either gets the uniforms the SDF set-up writes.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

// Finds the game's shaders of the three names (after the shader chunk is read) and makes our
// three programs (compiled now with a device up, else when first drawn).
void SdfShaders_Init();
// Our program of a kind, 0 when it could not be built.
uint32_t SdfShaders_Program(int kind);
const char* SdfShaders_Name(int kind);
// Whether the kind draws with the game's own shader.
bool SdfShaders_IsGame(int kind);
bool SdfShaders_Available(int kind);
// Makes the kind's shader current; answers the texture stage its base texture is read from.
int SdfShaders_Begin(int kind);
void SdfShaders_SetUniform(int kind, const char* name, const float* values, int count);
void SdfShaders_End();
// The GLSL texts of a kind (vertex, pixel), for compile checks.
const char* SdfShaders_VertexText();
const char* SdfShaders_PixelText(int kind);
