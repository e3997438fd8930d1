// Game shaders: the device shaders made from a pair of shader blobs (constant-buffer shadows,
// uniforms, samplers and vertex inputs read from their reflection rows), the engine shader table
// of the SHDR chunk, the current shader with the engine state it is fed, and the uniform setters.
//
// A device shader is a gpu-layer program built from the blobs' GLSL 330 text. Each constant
// buffer of a blob is a named std140 block bound at its register (vertex bN: binding N, pixel bN:
// binding 16 + N); samplers read the texture stage of their register; input row k is the program
// input at location k. GL's block sizes and member offsets must agree with the rows, else the
// stage is "not compatible with this device". Code that is not GLSL (built for another device) is
// never compiled: the shader loads and raises its error whenever it is made current.
//
// Values go to the shadows and reach the device before the next draw with the shader; shadows
// survive a lost device, whose device objects are made again on their next use.
//
// The current shader: Shader_Request then, when Shader_Changed(), Shader_SetCurrent(). The
// setters write into the device shader of the current shader. Handles are indices into its
// uniform list.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/device/shader_blob.h"
#include "gfx/device/vertex_format.h"

// --- device shaders -----------------------------------------------------------------------------------
struct ConstantBufferSlot {
  std::string name;            // the block's name in the GLSL text
  uint32_t reg = 0;            // bN
  int32_t size = 0;            // bytes of the shadow
  uint32_t stage = 0;          // 0 vertex, 1 pixel
  std::vector<uint8_t> shadow;
  uint32_t buffer = 0;         // gpu-layer uniform buffer, 0 while released
  bool dirty = true;
};
struct UniformSlot {
  std::string name;
  uint8_t* data = nullptr;     // shadow + offset
  int32_t bufferIndex = -1;
  int32_t offset = 0, size = 4;
  uint32_t type = 5;
  int32_t columns = 1, rows = 0, elements = 1;
};
struct SamplerSlot {
  std::string name;
  uint32_t reg = 0;
  uint32_t stage = 1;
};
struct GRShader {
  ShaderReflection vertex, pixel;
  std::vector<ConstantBufferSlot> buffers;  // vertex stage's, then pixel stage's
  std::vector<SamplerSlot> samplers;
  std::vector<UniformSlot> uniforms;        // vertex stage's, then pixel stage's
  std::vector<ShaderInput> inputs;
  InputLayoutCache cache;
  uint32_t program = 0;     // gpu-layer program, 0 while released
  uint32_t generation = 0;  // device generation of program
  int32_t failed = 0;       // -1 / -2 when the device refused it on that generation
  uint32_t programId = 0;   // the draw path's program id (Graphics_SetProgram)
};

// -1 vertex shader not compatible, -2 pixel shader not compatible, -3 a blob is malformed;
// otherwise the new device shader's index.
int GRShader_Create(const uint8_t* vertexBlob, size_t vertexBytes, const uint8_t* pixelBlob, size_t pixelBytes);
int GRShader_Count();
GRShader* GRShader_Get(int index);
// Builds the device objects for the running device (nothing when they exist): 0, -1 or -2.
int GRShader_CreateDeviceObjects(GRShader* s);
void GRShader_ReleaseDeviceObjects(GRShader* s);
void GRShader_CommitConstants(GRShader* s);  // dirty shadows to the device, buffers bound
void GRShader_FreeAll();

// Writes `bytes` of src into uniform `index` of s with the register padding and matrix layout the
// shader expects, and marks its buffer dirty.
void Shader_SetUniform(GRShader* s, int index, const void* src, int bytes);

// --- engine shaders -----------------------------------------------------------------------------------
enum ShaderBuiltinUniform {
  kShaderBaseTexture, kShaderMatrices, kShaderLightsDirection, kShaderLightsPosRange, kShaderLightsColour,
  kShaderAmbientColour, kShaderLightingEnabled, kShaderVSFogEnabled, kShaderPSFogEnabled, kShaderFogStart,
  kShaderRcpFogRange, kShaderFogColour, kShaderAlphaTestEnabled, kShaderAlphaRefValue, kShaderBuiltinCount
};

struct CShader {
  int32_t index = -1;
  std::string name;
  uint32_t type = 1;
  const uint8_t* vertexBlob = nullptr;  // into the loaded file; null when absent
  size_t vertexBytes = 0;
  const uint8_t* pixelBlob = nullptr;
  size_t pixelBytes = 0;
  bool bad = false;                     // the entry did not read: always invalid
  bool failed = false;                  // errorText is set
  std::string errorText;
  bool errorInPixel = false;
  std::vector<std::string> attributeNames;
  int32_t deviceShader = -1;
  int32_t handles[kShaderBuiltinCount] = {};
};

// Reads the SHDR chunk (replacing the table). False with *error when its entry table passes the
// chunk; a bad entry loads as an invalid shader.
bool Shader_LoadChunk(const uint8_t* image, size_t imageSize, const uint8_t* body, size_t length, std::string* error);
bool Shader_Compile(CShader* shader);
int32_t Shader_Count();          // table size (empty slots included)
CShader* Shader_Get(int32_t index);  // null for an empty slot or out of range
int32_t Shader_FindByName(const char* name);
void Shader_ListValid(std::vector<int32_t>* out);
// Empties the table and goes back to the built-in shaders (tests, a new game).
void Shader_FreeAll();

void Shader_Request(CShader* shader);
void Shader_SetCurrent();
CShader* Shader_Current();
CShader* Shader_Pending();
bool Shader_Changed();
void Shader_UploadMatrices();
void Shader_UploadLights();
void Shader_UploadFog();
void Shader_UploadAlphaTest();

// Constant index of a uniform (name or "_" + name), -1 when none; sampler register (name or
// "sampler__" + name), -1 when none. Any shader, not only the current one.
int Shader_GetUniformHandle(const CShader* shader, const char* name);
int Shader_GetSamplerIndex(const CShader* shader, const char* name);

// Setters on the current shader: 1 when written, 0 when the handle or shader is rejected.
int Shader_SetUniformI(int handle, int count, const double values[4]);
int Shader_SetUniformF(int handle, int count, const double values[4]);
int Shader_SetUniformIArray(int handle, int count, const int32_t* values);
int Shader_SetUniformFArray(int handle, int count, const float* values);
int Shader_SetUniformMatrixArray(int handle, int count, const float* values);
int Shader_SetUniformInt(int handle, double value);
// The current shader's device shader, null when none.
GRShader* Shader_CurrentDevice();

// How a failed shader's error is raised when it is made current: the name, the stage and the text
// (default: the core runtime-error hook with the text).
using ShaderErrorFn = void (*)(const char* shaderName, bool pixel, const char* text);
void Shader_SetErrorHandler(ShaderErrorFn fn);

// --- engine lights (read by the uploads; written by the light built-ins) ----------------------------------
struct EngineLights {
  uint32_t ambient = 0xFF000000u;
  uint8_t enabled = 0;
  int32_t type[8] = {};
  float enable[8] = {};
  float direction[8][4] = {};
  float posRange[8][4] = {};
  float colour[8][4] = {};
};
EngineLights& Graphics_EngineLights();
