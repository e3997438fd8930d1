// What the draw path needs of the run-time programs.
#pragma once

#include <cstdint>

#include "gfx/device/vertex_format.h"

struct ProgramDraw {
  uint32_t program = 0;  // gpu-layer id
  InputLayoutCache* cache = nullptr;
  const ShaderInput* inputs = nullptr;
  int inputCount = 0;
  int deviceShader = -1;  // a game shader's device shader: its constants go before the draw
};
// The current run-time program compiled for this device; false: draw with the built-in programs.
bool Program_ForDraw(ProgramDraw* out);
// A game shader's device shader as a program of the draw path (its own text, inputs and layouts).
uint32_t Program_RegisterDeviceShader(int deviceShader);
void Program_ForgetDeviceShader(uint32_t program);
// Device objects went (release, lost device): programs are compiled again when next drawn.
void Program_ReleaseDeviceObjects();
// Points a program's built-in uniform blocks at their slots and its samplers at stages 0, 1, ...
void Shader_BindBuiltinSlots(uint32_t program);
