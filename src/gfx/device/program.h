// Programs made at run time from GLSL 330 text, and the current program of the draw path.
//
// While a program made here is current, every batch drawn uses it instead of the built-in pair;
// making another program current (0: back to the built-in programs) draws the pending batch first.
// Such a program names its vertex inputs in_Position, in_Colour, in_TexCoord and in_Normal (fed
// from the vertex format by usage), may read the built-in uniform blocks by their names
// (ModelViewProjectionConstantBuffer, MaterialConstantBuffer, ...), which the draw path keeps
// filled, and its samplers read texture stages 0, 1, ... in the order the program lists them.
//
// Loose float uniforms (float, vec2, vec3, vec4) are set through handles looked up once by name.
// The values are kept here: a program is compiled when first drawn with a device up (and again
// after a lost device) and gets them then, and a draw's values can be read back (from a batch
// capture, Graphics_SetBatchCapture, the current program is the one the captured batch uses).
// Without a device (null device) nothing is compiled and every name answers a handle, so what the
// draws would have used can still be read back.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

// Registers a program and, with a device up, compiles and links it now. 0 when it does not
// compile or link, with the stage logs in *error (may be null) and on the log output.
uint32_t Graphics_CreateProgram(const char* name, const char* vertexText, const char* pixelText,
                                std::string* error);
// Registers a program to be compiled at its first use (a failure is then logged as above).
uint32_t Graphics_RegisterProgram(const char* name, const char* vertexText, const char* pixelText);
// Whether the program builds on the running device (compiling it now if it has not yet); true
// with no device, where it waits for one.
bool Graphics_ProgramBuilds(uint32_t program);
void Graphics_DestroyProgram(uint32_t program);  // the built-in programs take over if it was current
const char* Graphics_ProgramName(uint32_t program);  // null for an unknown id

// 0 or an unknown id selects the built-in programs.
void Graphics_SetProgram(uint32_t program);
uint32_t Graphics_CurrentProgram();

// Handle of a loose uniform, -1 when the compiled program has none of that name.
int Graphics_GetUniformHandle(uint32_t program, const char* name);
// Sets 1 to 4 floats on a uniform of the current program; a changed value draws the pending batch
// first. Ignored for a handle of no uniform or with no program current.
void Graphics_SetUniform(int handle, const float* values, int count);
// The values last set on a uniform (*count of them), null when it was never set.
const float* Graphics_GetUniform(uint32_t program, const char* name, int* count);
