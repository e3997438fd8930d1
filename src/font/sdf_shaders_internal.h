// The three SDF shaders ("__rk_sdf_shader", "__rk_sdf_effect_shader", "__rk_sdf_blur_shader"),
// kinds 0, 1 and 2: our GLSL 330 versions with the uniforms the SDF set-up writes.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

// Makes the three programs (compiled now with a device up, else when first drawn).
void SdfShaders_Init();
// The program of a kind, 0 when it could not be built.
uint32_t SdfShaders_Program(int kind);
const char* SdfShaders_Name(int kind);
bool SdfShaders_Available(int kind);
void SdfShaders_Begin(int kind);
void SdfShaders_SetUniform(int kind, const char* name, const float* values, int count);
void SdfShaders_End();
// The GLSL texts of a kind (vertex, pixel), for compile checks.
const char* SdfShaders_VertexText();
const char* SdfShaders_PixelText(int kind);
