// The pending batch and the unlit built-in shaders.
#include "gfx/device/batch.h"

#include <cstring>
#include <vector>

#include "core/debug_output.h"
#include "gfx/device/device.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "platform/gpu/gpu.h"

namespace {

// Matrices arrive row by row for row vectors; read as GLSL's column-major mat4 they are the
// transpose, so M * v here is v * M there.
const char* kVertexColour = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
layout(std140) uniform VertexMaterialConstantBuffer { uint lightingenable; uint fogenable; float fogstart; float rcpfogrange; } vm;
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
out float v_Fog;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  float z = (worldviewmat * vec4(in_Position, 1.0)).z;
  v_Fog = vm.fogenable != 0u ? (z - vm.fogstart) * vm.rcpfogrange : 0.0;
  v_Colour = in_Colour;
}
)";
const char* kVertexTextured = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
layout(std140) uniform VertexMaterialConstantBuffer { uint lightingenable; uint fogenable; float fogstart; float rcpfogrange; } vm;
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TexCoord;
out vec4 v_Colour;
out vec2 v_TexCoord;
out float v_Fog;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  float z = (worldviewmat * vec4(in_Position, 1.0)).z;
  v_Fog = vm.fogenable != 0u ? (z - vm.fogstart) * vm.rcpfogrange : 0.0;
  v_Colour = in_Colour;
  v_TexCoord = in_TexCoord;
}
)";
const char* kPixelMaterial = R"(
layout(std140) uniform MaterialConstantBuffer { uint fogenable; float fogr; float fogg; float fogb; uint alphatestenable; float alpharef; vec2 pad; } pm;
out vec4 o_Colour;
vec4 Finish(vec4 c, float fog) {
  if (pm.alphatestenable != 0u && pm.alpharef >= c.a) discard;
  if (pm.fogenable != 0u) c.rgb = c.rgb + clamp(fog, 0.0, 1.0) * (vec3(pm.fogr, pm.fogg, pm.fogb) - c.rgb);
  return c;
}
)";
const std::string kPixelColour = std::string("#version 330 core\n") + kPixelMaterial + R"(
in vec4 v_Colour;
in float v_Fog;
void main() { o_Colour = Finish(v_Colour, v_Fog); }
)";
const std::string kPixelTextured = std::string("#version 330 core\n") + kPixelMaterial + R"(
uniform sampler2D simpleTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
in float v_Fog;
void main() { o_Colour = Finish(texture(simpleTexture, v_TexCoord) * v_Colour, v_Fog); }
)";

struct Builtin {
  gpu::ProgramId program = 0;
  gpu::LayoutId layout = 0;
};

struct Batch {
  Builtin colour, textured;
  uint32_t generation = 0;
  std::vector<uint8_t> vertices;
  int count = 0;
  int primitive = 0;
  uint32_t format = 0;
  GRTexture* texture = nullptr;
  gpu::BufferId buffer = 0;
  size_t bufferSize = 0;
};

Batch& B() {
  static Batch batch;
  return batch;
}

bool MakeBuiltin(Builtin* b, const char* vs, const char* ps, const gpu::InputElement* elements, int count) {
  gpu::ProgramResult result;
  b->program = gpu::CreateProgram(vs, ps, &result);
  if (!b->program) {
    // The stage and the compiler's log name the cause.
    if (!result.vertex.ok) CORE_LOG("Built-in vertex shader failed:\n%s\n", result.vertex.log.c_str());
    if (!result.pixel.ok) CORE_LOG("Built-in pixel shader failed:\n%s\n", result.pixel.log.c_str());
    if (!result.linked) CORE_LOG("Built-in shaders failed to link:\n%s\n", result.linkLog.c_str());
    GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateVertexShader");
    return false;
  }
  const gpu::ProgramInfo* info = gpu::GetProgramInfo(b->program);
  for (int i = 0; i < static_cast<int>(info->blocks.size()); ++i) {
    const auto& block = info->blocks[i];
    if (block.name == "ModelViewProjectionConstantBuffer") gpu::SetProgramBlockSlot(b->program, i, gpu::Stage::Vertex, 0);
    if (block.name == "VertexMaterialConstantBuffer") gpu::SetProgramBlockSlot(b->program, i, gpu::Stage::Vertex, 1);
    if (block.name == "MaterialConstantBuffer") gpu::SetProgramBlockSlot(b->program, i, gpu::Stage::Pixel, 0);
  }
  for (int i = 0; i < static_cast<int>(info->samplers.size()); ++i) gpu::SetProgramSamplerUnit(b->program, i, 0);
  std::string message;
  b->layout = gpu::CreateInputLayout(elements, count, b->program, &message);
  if (!b->layout) {
    GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateInputLayout");
    return false;
  }
  return true;
}

int StrideOf(uint32_t format) { return format == kFormatTextured ? 24 : 16; }

}  // namespace

bool Graphics_CreateBuiltinShaders() {
  Batch& b = B();
  Graphics_ReleaseBuiltinShaders();
  const gpu::InputElement colour[2] = {{"in_Position", gpu::AttribType::Float, 3, 0},
                                       {"in_Colour", gpu::AttribType::UByteNorm, 4, 12}};
  const gpu::InputElement textured[3] = {{"in_TexCoord", gpu::AttribType::Float, 2, 0},
                                         {"in_Colour", gpu::AttribType::UByteNorm, 4, 8},
                                         {"in_Position", gpu::AttribType::Float, 3, 12}};
  const bool ok = MakeBuiltin(&b.colour, kVertexColour, kPixelColour.c_str(), colour, 2) &&
                  MakeBuiltin(&b.textured, kVertexTextured, kPixelTextured.c_str(), textured, 3);
  b.generation = gpu::Generation();
  return ok;
}

void Graphics_ReleaseBuiltinShaders() {
  Batch& b = B();
  for (Builtin* p : {&b.colour, &b.textured}) {
    gpu::DestroyInputLayout(p->layout);
    gpu::DestroyProgram(p->program);
    *p = Builtin{};
  }
  gpu::DestroyBuffer(b.buffer);
  b.buffer = 0;
  b.bufferSize = 0;
  b.count = 0;
  b.texture = nullptr;
}

void Graphics_ForgetBatchTexture(GRTexture* texture) {
  if (B().texture == texture) B().texture = nullptr;
}

void* Graphics_AllocVertices(int primitive, GRTexture* texture, uint32_t format, int n) {
  Batch& b = B();
  const bool continues = b.count > 0 && texture == b.texture && primitive == b.primitive && format == b.format &&
                         primitive != 5 && primitive != 6;
  if (!continues) {
    Graphics_FlushBatch();
    b.texture = texture;
    b.primitive = primitive;
    b.format = format;
  }
  const size_t stride = size_t(StrideOf(format));
  const size_t need = (size_t(b.count) + size_t(n)) * stride;
  if (b.vertices.size() < need) b.vertices.resize(std::max(need, b.vertices.size() * 2));
  void* at = b.vertices.data() + size_t(b.count) * stride;
  b.count += n;
  return at;
}

void Graphics_FlushBatch() {
  Batch& b = B();
  if (b.count == 0 || !gpu::IsStarted()) {
    b.count = 0;
    return;
  }
  if (b.generation != gpu::Generation() || !b.colour.program) Graphics_CreateBuiltinShaders();
  const int stride = StrideOf(b.format);
  int count = b.count;
  int topology = b.primitive;
  const uint8_t* data = b.vertices.data();
  std::vector<uint8_t> fan;
  if (b.primitive == 6) {  // fans become triangle lists
    if (count < 3) {
      b.count = 0;
      return;
    }
    fan.resize(size_t(count - 2) * 3 * stride);
    for (int i = 0; i < count - 2; ++i) {
      memcpy(&fan[size_t(3 * i) * stride], data, stride);
      memcpy(&fan[size_t(3 * i + 1) * stride], data + size_t(i + 1) * stride, stride);
      memcpy(&fan[size_t(3 * i + 2) * stride], data + size_t(i + 2) * stride, stride);
    }
    data = fan.data();
    count = (count - 2) * 3;
    topology = 4;
  }
  const size_t bytes = size_t(count) * stride;
  if (bytes > b.bufferSize || !b.buffer) {
    gpu::DestroyBuffer(b.buffer);
    b.bufferSize = std::max<size_t>(bytes, 0x90000);
    b.buffer = gpu::CreateBuffer(gpu::BufferKind::Vertex, b.bufferSize, true, nullptr);
    if (!b.buffer) {
      GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateBuffer");
      b.count = 0;
      return;
    }
  }
  gpu::UpdateBuffer(b.buffer, 0, bytes, data);
  const Builtin& shader = b.format == kFormatTextured ? b.textured : b.colour;
  if (b.format == kFormatTextured) Graphics_SetTexture(0, b.texture, false);
  gpu::SetProgram(shader.program);
  gpu::SetInputLayout(shader.layout);
  gpu::SetVertexBuffer(b.buffer, stride, 0);
  StateManager_Apply(true);
  gpu::Draw(static_cast<gpu::Topology>(topology >= 1 && topology <= 5 ? topology : 1), count);
  b.count = 0;
}
