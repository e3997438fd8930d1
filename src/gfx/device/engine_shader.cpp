// The engine shader table (SHDR), the current shader and the engine state uploaded into it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/program.h"
#include "gfx/device/shader.h"
#include "gfx/device/state_block.h"

namespace {

// The order must match the kShader indices, because Shader_Compile stores the result for name k in
// handles[k]. Entry 0 is looked up among the samplers and the rest among the uniforms, so no
// uniform name may take its place.
const char* const kBuiltinNames[kShaderBuiltinCount] = {
    "lc_BaseTexture", "lc_Matrices", "lc_Lights_Direction", "lc_Lights_PosRange", "lc_Lights_Colour",
    "lc_AmbientColour", "lc_LightingEnabled", "lc_VS_FogEnabled", "lc_PS_FogEnabled", "lc_FogStart",
    "lc_RcpFogRange", "lc_FogColour", "lc_AlphaTestEnabled", "lc_AlphaRefValue"};

void DefaultError(const char*, bool, const char* text) { Core_RuntimeError("%s", text); }

// The table owns the shaders; current and pending are plain pointers into it, so they must be
// cleared before the table is. A null slot keeps the index of an entry that is not present.
struct Shaders {
  std::vector<std::unique_ptr<CShader>> table;
  CShader* current = nullptr;
  CShader* pending = nullptr;
  bool changed = false;
  ShaderErrorFn error = DefaultError;
};
Shaders& S() {
  static Shaders s;
  return s;
}

GRShader* DeviceOf(const CShader* c) { return c ? GRShader_Get(c->deviceShader) : nullptr; }

// The uniform of a built-in handle of the current shader, or null when it has none.
GRShader* Target(int which, int* index) {
  CShader* c = S().current;
  GRShader* s = DeviceOf(c);
  if (!s) return nullptr;
  const int h = c->handles[which];
  // Lookups that find nothing store -1, which ends here. The index is left unwritten on failure,
  // so callers must test the returned shader before they use it.
  if (h < 0 || h >= int(s->uniforms.size())) return nullptr;
  *index = h;
  return s;
}

void UploadScalar(int which, const void* value) {
  int index;
  if (GRShader* s = Target(which, &index)) {
    uint8_t block[16] = {};
    // The four bytes are copied as they stand, so the same path serves int32_t flags and floats.
    // The value must be exactly that wide, which is why callers widen flags to int32_t first.
    memcpy(block, value, 4);
    Shader_SetUniform(s, index, block, 4);
  }
}

// Uniforms of at least `floats` floats; smaller ones report, then take the upload all the same.
void UploadArray(int which, const float* values, int bytes, int floats) {
  int index;
  GRShader* s = Target(which, &index);
  if (!s) return;
  const UniformSlot& u = s->uniforms[size_t(index)];
  // Capacity is counted in 64 bits, and an element count of 0 is taken as one. A four-component
  // uniform with 8 elements holds 4 * 8 = 32 floats, just enough for the eight lights.
  if (int64_t(u.rows) * u.columns * std::max(u.elements, 1) < floats)
    Core_RuntimeError("shader_set_uniform_f_array: Array too large for shader");
  Shader_SetUniform(s, index, values, bytes);
}

// Channel i comes from byte i, lowest first: 0x800000FF gives 1.0, 0, 0 and about 0.502.
void ColourFloats(uint32_t colour, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = float((colour >> (8 * i)) & 0xFF) * (1.0f / 255.0f);
}

}  // namespace

EngineLights& Graphics_EngineLights() {
  static EngineLights lights;
  return lights;
}

void Shader_SetErrorHandler(ShaderErrorFn fn) { S().error = fn ? fn : DefaultError; }

bool Shader_Compile(CShader* c) {
  if (!c) return false;
  // Cleared first, so that each failing path below leaves the shader without a device shader.
  c->deviceShader = -1;
  const bool v = c->vertexBlob != nullptr, p = c->pixelBlob != nullptr;
  // This return leaves failed unset, as does the one for other negative results below.
  // Shader_LoadChunk relies on that to tell a failure without a text from one that has its own.
  if (c->bad || (!v && !p)) return false;
  if (v != p) {
    // The building tool's error text (checked to end inside the file at load).
    c->errorText = reinterpret_cast<const char*>(v ? c->vertexBlob : c->pixelBlob);
    c->errorInPixel = p;
    c->failed = true;
    return false;
  }
  const int r = GRShader_Create(c->vertexBlob, c->vertexBytes, c->pixelBlob, c->pixelBytes);
  if (r == -1 || r == -2) {
    c->errorText = r == -1 ? "Vertex shader not compatible with this device" : "Pixel shader not compatible with this device";
    c->errorInPixel = r == -2;
    c->failed = true;
    return false;
  }
  if (r < 0) return false;
  // Must be stored before the handle lookups, which find the device shader through this field.
  c->deviceShader = r;
  GRShader* s = GRShader_Get(r);
  c->handles[kShaderBaseTexture] = Shader_GetSamplerIndex(c, kBuiltinNames[0]);
  for (int k = 1; k < kShaderBuiltinCount; ++k) c->handles[k] = Shader_GetUniformHandle(c, kBuiltinNames[k]);
  (void)s;
  return true;
}

bool Shader_LoadChunk(const uint8_t* image, size_t imageSize, const uint8_t* body, size_t length, std::string* error) {
  std::vector<ShaderChunkEntry> entries;
  // Parsing comes before Shader_FreeAll, so a chunk that does not parse leaves the loaded shaders
  // and the current one as they were.
  if (!ShaderChunk_Parse(image, imageSize, body, length, &entries, error)) return false;
  Shader_FreeAll();
  Shaders& st = S();
  // Slots follow the entry numbers of the chunk. With entries 0 and 2 present, slot 1 stays null
  // and shader 2 keeps its index.
  st.table.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ShaderChunkEntry& e = entries[i];
    if (!e.present) continue;
    auto c = std::make_unique<CShader>();
    c->index = int32_t(i);
    c->name = e.name;
    c->type = e.type;
    c->bad = e.bad;
    // The blobs are held by pointer, not copied, so their bytes must stay valid for as long as
    // Shader_Compile may be called on the shader.
    c->vertexBlob = e.vertex, c->vertexBytes = e.vertexBytes;
    c->pixelBlob = e.pixel, c->pixelBytes = e.pixelBytes;
    c->attributeNames = e.attributes;
    if (e.bad) Output_Printf(OutputChannel::Debug, "SHDR entry %zu: %s\n", i, e.problem.c_str());
    CShader* raw = c.get();
    st.table[i] = std::move(c);
    // A failed shader stays in the table and loading goes on. Only a failure that Shader_Compile
    // gave no text gets the general one here.
    if (!Shader_Compile(raw) && !raw->failed) {
      Output_Printf(OutputChannel::Log, "Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                    raw->name.c_str());
      raw->errorText = "Invalid shader";
      raw->failed = true;
    }
  }
  return true;
}

int32_t Shader_Count() { return int32_t(S().table.size()); }
CShader* Shader_Get(int32_t index) {
  return index >= 0 && index < int32_t(S().table.size()) ? S().table[size_t(index)].get() : nullptr;
}

int32_t Shader_FindByName(const char* name) {
  if (!name) return -1;
  // An exact, case-sensitive search in index order; of two shaders with the same name the lower
  // index wins.
  for (const auto& c : S().table)
    if (c && c->name == name) return c->index;
  return -1;
}

// Appends to the list without clearing it. The test is for an occupied slot, so shaders that
// failed to compile are listed too.
void Shader_ListValid(std::vector<int32_t>* out) {
  for (const auto& c : S().table)
    if (c) out->push_back(c->index);
}

void Shader_FreeAll() {
  Shaders& st = S();
  if (st.current || st.pending) {
    // Queued vertices belong to the program still bound, so they are drawn before it is unbound
    // and the device shaders go.
    Graphics_FlushBatch();
    Graphics_SetProgram(0);
    Graphics_SetBaseTextureStage(0);
  }
  st.current = st.pending = nullptr;
  st.changed = false;
  st.table.clear();
  GRShader_FreeAll();
}

// Records the wish without touching the device; Shader_SetCurrent carries it out. With A current,
// asking for B sets changed, and asking for A again before the switch clears it, so no switch is
// left to do.
void Shader_Request(CShader* shader) {
  Shaders& st = S();
  if (shader == st.pending) return;
  st.pending = shader;
  st.changed = st.current != shader;
}

CShader* Shader_Current() { return S().current; }
CShader* Shader_Pending() { return S().pending; }
bool Shader_Changed() { return S().changed; }
GRShader* Shader_CurrentDevice() { return DeviceOf(S().current); }

void Shader_SetCurrent() {
  Shaders& st = S();
  // The batch was filled under the old shader, so it must be drawn before current and the program
  // change.
  Graphics_FlushBatch();
  st.changed = false;
  // Has to precede the uploads at the end, since they find their uniforms through current.
  st.current = st.pending;
  CShader* c = st.current;
  GRShader* s = DeviceOf(c);
  Graphics_SetProgram(s ? s->programId : 0);
  // A failed shader is reported on each switch to it, with the text that was stored when it was
  // compiled.
  if (c && c->failed) st.error(c->name.c_str(), c->errorInPixel, c->errorText.c_str());
  if (!c) {
    Graphics_SetBaseTextureStage(0);
    return;
  }
  Graphics_SetBaseTextureStage(c->handles[kShaderBaseTexture] > 0 ? c->handles[kShaderBaseTexture] : 0);
  Shader_UploadMatrices();
  Shader_UploadLights();
  Shader_UploadFog();
  Shader_UploadAlphaTest();
}

void Shader_UploadMatrices() {
  int index;
  if (GRShader* s = Target(kShaderMatrices, &index)) {
    // 80 floats are 320 bytes, or five matrices of 16 floats, sent as one array.
    float m[80];
    memcpy(m, Graphics_GetMatrices(), sizeof m);
    Shader_SetUniform(s, index, m, 320);
  }
}

void Shader_UploadLights() {
  if (!Shader_CurrentDevice()) return;
  const EngineLights& l = Graphics_EngineLights();
  float ambient[4];
  ColourFloats(l.ambient, ambient);
  UploadArray(kShaderAmbientColour, ambient, 16, 4);
  float dir[8][4], pos[8][4];
  memcpy(dir, l.direction, sizeof dir);
  memcpy(pos, l.posRange, sizeof pos);
  for (int i = 0; i < 8; ++i) {
    // Works on copies, so the shared light state keeps its values. A light with enable 0 is sent
    // with a fourth component of 0: a posRange of {10, 20, 0, 300} goes out as {10, 20, 0, 0}.
    dir[i][3] *= l.enable[i];
    pos[i][3] *= l.enable[i];
  }
  UploadArray(kShaderLightsDirection, &dir[0][0], 128, 32);
  UploadArray(kShaderLightsColour, &l.colour[0][0], 128, 32);
  UploadArray(kShaderLightsPosRange, &pos[0][0], 128, 32);
  const int32_t on = l.enabled ? 1 : 0;
  UploadScalar(kShaderLightingEnabled, &on);
}

void Shader_UploadFog() {
  if (!Shader_CurrentDevice()) return;
  const DeviceStateBlock& b = Graphics_StateBlock();
  const int32_t fog = b.fogEnable ? 1 : 0;
  UploadScalar(kShaderVSFogEnabled, &fog);
  UploadScalar(kShaderPSFogEnabled, &fog);
  UploadScalar(kShaderFogStart, &b.fogStart);
  const float range = b.fogEnd - b.fogStart;
  // Fog from 100 to 300 gives 1 / 200 = 0.005. An empty or reversed range gives 1, which avoids a
  // division by zero.
  const float rcp = range > 0 ? 1.0f / range : 1.0f;
  UploadScalar(kShaderRcpFogRange, &rcp);
  float colour[4];
  ColourFloats(b.fogColour, colour);
  UploadArray(kShaderFogColour, colour, 16, 4);
}

void Shader_UploadAlphaTest() {
  if (!Shader_CurrentDevice()) return;
  const DeviceStateBlock& b = Graphics_StateBlock();
  const int32_t test = b.alphaTestEnable;
  UploadScalar(kShaderAlphaTestEnabled, &test);
  const float ref = float(b.alphaRef) / 255.0f;
  UploadScalar(kShaderAlphaRefValue, &ref);
}

int Shader_GetUniformHandle(const CShader* shader, const char* name) {
  const GRShader* s = DeviceOf(shader);
  if (!s || !name) return -1;
  const size_t n = strlen(name);
  for (size_t i = 0; i < s->uniforms.size(); ++i) {
    const std::string& u = s->uniforms[i].name;
    // Also matches the name with one underscore in front, so "tint" finds "_tint". The handle is
    // the position in the uniform list, and the first match wins.
    if (u == name || (u.size() == n + 1 && u[0] == '_' && u.compare(1, n, name) == 0)) return int(i);
  }
  return -1;
}

int Shader_GetSamplerIndex(const CShader* shader, const char* name) {
  const GRShader* s = DeviceOf(shader);
  if (!s || !name) return -1;
  const size_t n = strlen(name);
  // Returns the sampler's register, not its position in the list. The 9 is the length of
  // "sampler__", so "mask" also finds "sampler__mask".
  for (const SamplerSlot& k : s->samplers)
    if (k.name == name || (k.name.size() == n + 9 && k.name.compare(0, 9, "sampler__") == 0 && k.name.compare(9, n, name) == 0))
      return int(k.reg);
  return -1;
}

// --- setters --------------------------------------------------------------------------------------------

namespace {
// Handles are checked against the shader that is current now, so the setters must be called with
// handles taken from that shader.
GRShader* Accept(int handle) {
  GRShader* s = Shader_CurrentDevice();
  if (handle < 0 || !s || handle >= int(s->uniforms.size())) return nullptr;
  return s;
}
}  // namespace

int Shader_SetUniformI(int handle, int count, const double values[4]) {
  GRShader* s = Accept(handle);
  if (!s) return 0;
  count = std::clamp(count, 0, 4);
  int32_t block[4] = {};
  for (int i = 0; i < count; ++i) {
    const double v = values[i];
    // The bounds are exclusive because the cast drops the fraction: -2147483648.5 still fits.
    // Larger finite values go through 64 bits and keep their low 32, so 4294967295 becomes -1.
    block[i] = std::isfinite(v) && v > -2147483649.0 && v < 2147483648.0 ? int32_t(v) : int32_t(int64_t(v));
  }
  Shader_SetUniform(s, handle, block, count * 4);
  return 1;
}

int Shader_SetUniformF(int handle, int count, const double values[4]) {
  GRShader* s = Accept(handle);
  if (!s) return 0;
  count = std::clamp(count, 0, 4);
  float block[4] = {};
  for (int i = 0; i < count; ++i) block[i] = float(values[i]);
  Shader_SetUniform(s, handle, block, count * 4);
  return 1;
}

int Shader_SetUniformIArray(int handle, int count, const int32_t* values) {
  GRShader* s = Accept(handle);
  if (!s) return 0;
  const UniformSlot& u = s->uniforms[size_t(handle)];
  if (int64_t(count) > int64_t(u.rows) * u.columns * std::max(u.elements, 1))
    Core_RuntimeError("shader_set_uniform_i_array: Array too large for shader");
  // The size in bytes is worked out in 64 bits and capped, since 600000000 values would need
  // 2400000000 bytes, more than an int can hold.
  Shader_SetUniform(s, handle, values, int(std::min<int64_t>(int64_t(count) * 4, INT32_MAX)));
  return 1;
}

int Shader_SetUniformFArray(int handle, int count, const float* values) {
  GRShader* s = Accept(handle);
  if (!s) return 0;
  const UniformSlot& u = s->uniforms[size_t(handle)];
  if (int64_t(count) > int64_t(u.rows) * u.columns * std::max(u.elements, 1))
    Core_RuntimeError("shader_set_uniform_f_array: Array too large for shader");
  Shader_SetUniform(s, handle, values, int(std::min<int64_t>(int64_t(count) * 4, INT32_MAX)));
  return 1;
}

int Shader_SetUniformMatrixArray(int handle, int count, const float* values) {
  GRShader* s = Accept(handle);
  if (!s) return 0;
  // Here count is in matrices of 16 floats, 64 bytes each, so values must hold count * 16 floats.
  Shader_SetUniform(s, handle, values, int(std::min<int64_t>(int64_t(count) * 64, INT32_MAX)));
  return 1;
}

int Shader_SetUniformInt(int handle, double value) {
  const double v[4] = {value, 0, 0, 0};
  return Shader_SetUniformI(handle, 1, v);
}
