// The SDF shaders: the game's own of those names from the shader table when they build here, else
// our GLSL 330 versions. Ours read the distance in the texture's alpha (0.5 on the outline) and
// turn it into coverage with a screen-space width taken from lc_SDF_Dist_UV.
#include "font/sdf_shaders_internal.h"

#include <cstring>

#include "gfx/device/program.h"
#include "gfx/device/shader.h"

namespace {

// The built-in programs' matrix block, as the draw path fills it.
const char kVertex[] = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TexCoord;
out vec4 v_Colour;
out vec2 v_UV;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Colour = in_Colour;
  v_UV = in_TexCoord;
}
)";

const char kPlain[] = R"(#version 330 core
uniform sampler2D lc_BaseTexture;
uniform vec2 lc_SDF_Dist_UV;
in vec4 v_Colour;
in vec2 v_UV;
out vec4 o_Colour;
void main() {
  float d = texture(lc_BaseTexture, v_UV).a;
  vec2 w = fwidth(v_UV) * lc_SDF_Dist_UV;
  float s = max(max(w.x, w.y), 0.001);
  float a = smoothstep(0.5 - s, 0.5 + s, d);
  o_Colour = vec4(v_Colour.rgb, v_Colour.a * a);
}
)";

const char kEffect[] = R"(#version 330 core
uniform sampler2D lc_BaseTexture;
uniform vec2 lc_SDF_Dist_UV;
uniform float lc_SDF_DrawGlow;
uniform vec2 lc_SDF_Glow_MinMax;
uniform vec4 lc_SDF_Glow_Col;
uniform float lc_SDF_DrawOutline;
uniform float lc_SDF_Outline_Thresh;
uniform vec4 lc_SDF_Outline_Col;
uniform float lc_SDF_Core_Thresh;
uniform vec4 lc_SDF_Core_Col;
in vec4 v_Colour;
in vec2 v_UV;
out vec4 o_Colour;
// top laid over under with weight k, blended by coverage so a faint layer keeps its own colour.
vec4 Over(vec4 under, vec4 top, float k) {
  float a = mix(under.a, top.a, k);
  vec3 rgb = a > 0.0 ? mix(under.rgb * under.a, top.rgb * top.a, k) / a : top.rgb;
  return vec4(rgb, a);
}
void main() {
  float d = texture(lc_BaseTexture, v_UV).a;
  vec2 w = fwidth(v_UV) * lc_SDF_Dist_UV;
  float s = max(max(w.x, w.y), 0.001);
  vec4 c = vec4(0.0);
  if (lc_SDF_DrawGlow > 0.5)
    c = Over(c, lc_SDF_Glow_Col, smoothstep(lc_SDF_Glow_MinMax.x, lc_SDF_Glow_MinMax.y, d));
  if (lc_SDF_DrawOutline > 0.5)
    c = Over(c, lc_SDF_Outline_Col, smoothstep(lc_SDF_Outline_Thresh - s, lc_SDF_Outline_Thresh + s, d));
  // The text colour tints the core; the draw alpha fades every layer.
  c = Over(c, lc_SDF_Core_Col * vec4(v_Colour.rgb, 1.0), smoothstep(lc_SDF_Core_Thresh - s, lc_SDF_Core_Thresh + s, d));
  o_Colour = vec4(c.rgb, c.a * v_Colour.a);
}
)";

const char kBlur[] = R"(#version 330 core
uniform sampler2D lc_BaseTexture;
uniform vec2 lc_SDF_Blur_MinMax;
uniform vec4 lc_SDF_Blur_Col;
in vec4 v_Colour;
in vec2 v_UV;
out vec4 o_Colour;
void main() {
  float d = texture(lc_BaseTexture, v_UV).a;
  float a = smoothstep(lc_SDF_Blur_MinMax.x, lc_SDF_Blur_MinMax.y, d);
  o_Colour = vec4(lc_SDF_Blur_Col.rgb, lc_SDF_Blur_Col.a * a * v_Colour.a);
}
)";

const char* const kNames[3] = {"__rk_sdf_shader", "__rk_sdf_effect_shader", "__rk_sdf_blur_shader"};

// Registered at the start, compiled at their first use: most games never draw SDF text, and a
// software rasteriser's first compile costs a start some 10 ms.
struct Programs {
  uint32_t id[3] = {};
  bool tried[3] = {};
};
Programs& P() {
  // Process-wide: registered once; the program table compiles them again for each device.
  static Programs p;
  return p;
}

// The game's shaders of the three names, found once per data file; a record is trusted only while
// the shader table still holds it at that index.
struct GameShaders {
  int32_t index[3] = {-1, -1, -1};
  const CShader* shader[3] = {};
  bool drawing = false;  // the pass under way uses the game's shader
};
GameShaders& G() {
  static GameShaders g;
  return g;
}

CShader* GameShader(int kind) {
  CShader* c = Shader_Get(G().index[kind]);
  return c && c == G().shader[kind] && c->name == kNames[kind] ? c : nullptr;
}

// The game's shader when it compiled from this runner's code and builds on the running device;
// code for another device is never compiled and leaves the kind to ours.
CShader* UsableGameShader(int kind) {
  CShader* c = GameShader(kind);
  if (!c || c->failed) return nullptr;
  GRShader* s = GRShader_Get(c->deviceShader);
  return s && GRShader_CreateDeviceObjects(s) == 0 ? c : nullptr;
}

}  // namespace

const char* SdfShaders_Name(int kind) { return kind >= 0 && kind <= 2 ? kNames[kind] : nullptr; }
const char* SdfShaders_VertexText() { return kVertex; }
const char* SdfShaders_PixelText(int kind) { return kind == 0 ? kPlain : kind == 1 ? kEffect : kBlur; }

uint32_t SdfShaders_Program(int kind) {
  if (kind < 0 || kind > 2) return 0;
  Programs& p = P();
  if (!p.tried[kind]) {
    p.tried[kind] = true;
    p.id[kind] = Graphics_RegisterProgram(kNames[kind], kVertex, SdfShaders_PixelText(kind));
  }
  return p.id[kind];
}

void SdfShaders_Init() {
  GameShaders& g = G();
  g.drawing = false;
  for (int kind = 0; kind < 3; ++kind) {
    g.index[kind] = Shader_FindByName(kNames[kind]);
    g.shader[kind] = Shader_Get(g.index[kind]);
  }
  for (int kind = 0; kind < 3; ++kind) SdfShaders_Program(kind);
}

bool SdfShaders_IsGame(int kind) { return kind >= 0 && kind <= 2 && UsableGameShader(kind) != nullptr; }

// A program that does not build is reported once (per device) and left out.
bool SdfShaders_Available(int kind) {
  if (SdfShaders_IsGame(kind)) return true;
  const uint32_t id = SdfShaders_Program(kind);
  return id != 0 && Graphics_ProgramBuilds(id);
}

int SdfShaders_Begin(int kind) {
  GameShaders& g = G();
  if (CShader* c = UsableGameShader(kind)) {
    g.drawing = true;
    Shader_Request(c);
    Shader_SetCurrent();
    // The stage its base texture sampler reads, as Shader_SetCurrent binds it.
    const int stage = c->handles[kShaderBaseTexture];
    return stage > 0 ? stage : 0;
  }
  g.drawing = false;
  Graphics_SetProgram(SdfShaders_Program(kind));
  return 0;
}

void SdfShaders_SetUniform(int kind, const char* name, const float* values, int count) {
  if (G().drawing) {
    const CShader* c = Shader_Current();
    const int handle = Shader_GetUniformHandle(c, name);
    if (handle >= 0) Shader_SetUniform(Shader_CurrentDevice(), handle, values, count * int(sizeof(float)));
    return;
  }
  const int handle = Graphics_GetUniformHandle(SdfShaders_Program(kind), name);
  if (handle >= 0) Graphics_SetUniform(handle, values, count);
}

void SdfShaders_End() {
  GameShaders& g = G();
  if (g.drawing) {
    g.drawing = false;
    Shader_Request(nullptr);
    Shader_SetCurrent();
    return;
  }
  Graphics_SetProgram(0);
}
