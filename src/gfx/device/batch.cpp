// The pending batch, the ring of dynamic vertex buffers, the draw path and the built-in shaders.
#include "gfx/device/batch.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "gfx/device/device.h"
#include "gfx/device/program_internal.h"
#include "gfx/device/shader.h"
#include "gfx/device/shader_internal.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "gfx/device/vertex_format.h"
#include "platform/gpu/gpu.h"

namespace {

// Matrices arrive row by row for row vectors. Read as GLSL's column-major mat4 they are the
// transpose, so M * v here is v * M there, and mat3(M) * n is n times the upper 3 x 3.
const char* const kVertexBlocks = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
layout(std140) uniform VertexMaterialConstantBuffer { uint lightingenable; uint fogenable; float fogstart; float rcpfogrange; } vm;
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
out float v_Fog;
float FogFactor() {
  if (vm.fogenable == 0u) return 0.0;  // a uniform branch: no fog costs no view-space transform
  float z = (worldviewmat * vec4(in_Position, 1.0)).z;
  return (z - vm.fogstart) * vm.rcpfogrange;
}
)";

const std::string kVSPositionColour = std::string(kVertexBlocks) + R"(
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Fog = FogFactor();
  v_Colour = in_Colour;
}
)";

const std::string kVSPositionColourTexture = std::string(kVertexBlocks) + R"(
in vec2 in_TexCoord;
out vec2 v_TexCoord;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Fog = FogFactor();
  v_Colour = in_Colour;
  v_TexCoord = in_TexCoord;
}
)";

// The normal is part of the layout but unused (the compiler may drop the input).
const std::string kVSNormal = std::string(kVertexBlocks) + R"(
in vec3 in_Normal;
in vec2 in_TexCoord;
out vec2 v_TexCoord;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Fog = FogFactor();
  v_Colour = in_Colour;
  v_TexCoord = in_TexCoord;
}
)";

// Eight directional and eight point lights, all evaluated; unused slots carry a zero colour.
// Point lights have no attenuation inside their range and add nothing at or beyond it.
const std::string kVSLit = std::string(kVertexBlocks) + R"(
struct DirLight { vec4 direction; vec4 colour; };
struct PointLight { vec4 position; vec4 colour; };
layout(std140) uniform LightingConstantBuffer { vec4 ambientcol; DirLight m_dirlights[8]; PointLight m_pointlights[8]; };
in vec3 in_Normal;
in vec2 in_TexCoord;
out vec2 v_TexCoord;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Fog = FogFactor();
  v_TexCoord = in_TexCoord;
  if (vm.lightingenable == 0u) {
    v_Colour = in_Colour;
    return;
  }
  vec3 n = normalize(mat3(worldmat) * in_Normal);
  vec3 p = (worldmat * vec4(in_Position, 1.0)).xyz;
  vec3 d = vec3(0.0);
  for (int i = 0; i < 8; ++i) d += max(dot(-n, m_dirlights[i].direction.xyz), 0.0) * m_dirlights[i].colour.rgb;
  for (int i = 0; i < 8; ++i) {
    vec3 l = p - m_pointlights[i].position.xyz;
    float s = length(l);
    if (s < m_pointlights[i].position.w && s > 0.0)
      d += max(dot(-n, l / s), 0.0) * m_pointlights[i].colour.rgb;
  }
  v_Colour = vec4(min(d * in_Colour.rgb + ambientcol.rgb, vec3(1.0)), in_Colour.a);
}
)";

// Declared with scalars: the block is 32 bytes with the fog colour at 4, which a vec3 would not
// give under std140.
const char* const kPixelBlock = R"(#version 330 core
layout(std140) uniform MaterialConstantBuffer { uint fogenable; float fogcolr; float fogcolg; float fogcolb; uint alphatestenable; float alpharef; vec2 pad; } pm;
out vec4 o_Colour;
vec4 Finish(vec4 c, float fog) {
  if (pm.alphatestenable != 0u && pm.alpharef >= c.a) discard;
  if (pm.fogenable != 0u) c.rgb = c.rgb + clamp(fog, 0.0, 1.0) * (vec3(pm.fogcolr, pm.fogcolg, pm.fogcolb) - c.rgb);
  return c;
}
)";
const std::string kPSColour = std::string(kPixelBlock) + R"(
in vec4 v_Colour;
in float v_Fog;
void main() { o_Colour = Finish(v_Colour, v_Fog); }
)";
const std::string kPSTextured = std::string(kPixelBlock) + R"(
uniform sampler2D simpleTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
in float v_Fog;
void main() { o_Colour = Finish(texture(simpleTexture, v_TexCoord) * v_Colour, v_Fog); }
)";

// The plain programs: the colour and textured pairs with fog and the alpha test left out, for
// the common state where both are off. A software rasteriser runs the pixel stage's per-pixel
// checks and carries the fog varying whether or not they do anything.
const char* const kVertexPlainBlock = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
)";
const std::string kVSPlainColour = std::string(kVertexPlainBlock) + R"(
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Colour = in_Colour;
}
)";
const std::string kVSPlainTextured = std::string(kVertexPlainBlock) + R"(
in vec2 in_TexCoord;
out vec2 v_TexCoord;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_Colour = in_Colour;
  v_TexCoord = in_TexCoord;
}
)";
// Textured with every vertex colour opaque white (most sprites): the product with the colour is
// the texel itself, so neither carries nor interpolates it.
const std::string kVSPlainWhite = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
in vec3 in_Position;
in vec2 in_TexCoord;
out vec2 v_TexCoord;
void main() {
  gl_Position = worldviewprojmat * vec4(in_Position, 1.0);
  v_TexCoord = in_TexCoord;
}
)";
const char* kPSPlainWhite = R"(#version 330 core
uniform sampler2D simpleTexture;
in vec2 v_TexCoord;
out vec4 o_Colour;
void main() { o_Colour = texture(simpleTexture, v_TexCoord); }
)";
const char* kPSPlainColour = R"(#version 330 core
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = v_Colour; }
)";
const char* kPSPlainTextured = R"(#version 330 core
uniform sampler2D simpleTexture;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 o_Colour;
void main() { o_Colour = texture(simpleTexture, v_TexCoord) * v_Colour; }
)";

enum Pair {
  kPairColour = 0,
  kPairTextured,
  kPairNormal,
  kPairLit,
  kPairPlainColour,
  kPairPlainTextured,
  kPairPlainWhite,
  kPairCount
};

struct Builtin {
  gpu::ProgramId program = 0;
  std::vector<ShaderInput> inputs;  // the active ones, as (usage, index, name)
  InputLayoutCache cache;
};

struct RingBuffer {
  gpu::BufferId buffer = 0;
  uint32_t format = 0, stride = 0;
  int usedBytes = 0, byteSize = 0;
  uint64_t lastFrame = 0;
};

struct Batch {
  Builtin builtins[kPairCount];
  uint32_t generation = 0;
  BatchStateHooks hooks;
  BatchCaptureFn capture = nullptr;
  // the pending batch's key and staging buffer are batch_detail::PendingBatch()
  std::vector<uint8_t> fanScratch;
  // ring
  std::vector<RingBuffer> ring;
  int current = -1;
  uint64_t frame = 1;
  int baseStage = 0;  // the sampler stage a draw's texture goes to (the game shader's base texture)
};

}  // namespace

namespace {
using batch_detail::PendingBatch;

Batch g_Batch;  // namespace scope: the hot calls reach it without a guard check
inline Batch& B() { return g_Batch; }

const uint64_t kNoSummary = 0;

// The batch being drawn has only opaque white built-in textured vertices (set around its draw).
bool g_WhiteBatch = false;

bool AllWhite(const uint8_t* data, int count) {
  for (int i = 0; i < count; ++i)
    if (reinterpret_cast<const VertexTextured*>(data)[i].colour != 0xFFFFFFFFu) return false;
  return true;
}

bool MakeBuiltin(Builtin* b, const std::string& vs, const std::string& ps,
                 std::initializer_list<ShaderInput> inputs) {
  gpu::ProgramResult result;
  b->program = gpu::CreateProgram(vs.c_str(), ps.c_str(), &result);
  if (!b->program) {
    if (!result.vertex.ok) CORE_LOG("Built-in vertex shader failed:\n%s\n", result.vertex.log.c_str());
    if (!result.pixel.ok) CORE_LOG("Built-in pixel shader failed:\n%s\n", result.pixel.log.c_str());
    if (!result.linked) CORE_LOG("Built-in shaders failed to link:\n%s\n", result.linkLog.c_str());
    GRAPHICS_GPU_FAILED("");
    return false;
  }
  Shader_BindBuiltinSlots(b->program);
  const gpu::ProgramInfo* info = gpu::GetProgramInfo(b->program);
  // Inputs the compiler dropped (the normal shader's normal) get no element.
  for (const ShaderInput& in : inputs)
    for (const gpu::ProgramInput& active : info->inputs)
      if (active.name == in.name) b->inputs.push_back(in);
  return true;
}

int RoundUp(int value, int multiple) { return multiple > 0 ? (value + multiple - 1) / multiple * multiple : value; }

// A new device starts with an empty table of built-in programs.
void EnsureBuiltins() {
  if (B().generation != gpu::Generation()) Graphics_CreateBuiltinShaders();
}

// Each built-in pair is compiled at its first draw: a software rasteriser takes milliseconds a
// program (the first one about 10), a game that never draws pays nothing and most use two pairs.
bool MakePair(int pair) {
  Batch& b = B();
  Builtin& p = b.builtins[pair];
  if (p.program) return true;
  const ShaderInput pos{kUsagePosition, 0, "in_Position"}, col{kUsageColour, 0, "in_Colour"},
      nrm{kUsageNormal, 0, "in_Normal"}, tex{kUsageTexCoord, 0, "in_TexCoord"};
  bool ok = false;
  switch (pair) {
    case kPairColour: ok = MakeBuiltin(&p, kVSPositionColour, kPSColour, {pos, col}); break;
    case kPairTextured: ok = MakeBuiltin(&p, kVSPositionColourTexture, kPSTextured, {pos, col, tex}); break;
    case kPairNormal: ok = MakeBuiltin(&p, kVSNormal, kPSTextured, {pos, nrm, col, tex}); break;
    case kPairLit: ok = MakeBuiltin(&p, kVSLit, kPSTextured, {pos, nrm, col, tex}); break;
    case kPairPlainColour: ok = MakeBuiltin(&p, kVSPlainColour, kPSPlainColour, {pos, col}); break;
    case kPairPlainTextured: ok = MakeBuiltin(&p, kVSPlainTextured, kPSPlainTextured, {pos, col, tex}); break;
    case kPairPlainWhite: ok = MakeBuiltin(&p, kVSPlainWhite, kPSPlainWhite, {pos, tex}); break;
    default: return false;
  }
  // The fixed layouts of the built-in formats.
  const uint32_t fixed[kPairCount] = {16, 24, 36, 36, 16, 24, 24};
  if (ok && !Shader_GetInputLayout(fixed[pair], &p.cache, p.inputs.data(), int(p.inputs.size()), p.program)) {
    GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateInputLayout");
    ok = false;
  }
  return ok;
}

// The ring grows while a frame needs more buffers than it has, up to this many bytes.
constexpr size_t kRingBytesBound = size_t(32) << 20;

// Picks the ring buffer for `bytes` and answers its index, or -1 when none can be made.
int ChooseRingBuffer(int bytes, bool* discard) {
  Batch& b = B();
  if (b.current >= 0) {
    RingBuffer& r = b.ring[size_t(b.current)];
    r.usedBytes = RoundUp(r.usedBytes, PendingBatch().stride);
    if (r.usedBytes + bytes <= r.byteSize) {
      *discard = r.usedBytes == 0;
      return b.current;
    }
    const int n = int(b.ring.size());
    uint64_t probes = 0;
    for (int k = 1; k <= n; ++k) {
      const int i = (b.current + k) % n;
      ++probes;
      RingBuffer& c = b.ring[size_t(i)];
      if (c.byteSize >= bytes && c.lastFrame < b.frame) {
        if (probes > PendingBatch().stats.mostProbes) PendingBatch().stats.mostProbes = probes;
        c.usedBytes = 0;
        b.current = i;
        *discard = true;
        return i;
      }
    }
    if (probes > PendingBatch().stats.mostProbes) PendingBatch().stats.mostProbes = probes;
    // Every buffer was written this frame. Past the ring's bound the next one that fits is taken
    // again: the discard gives it fresh storage while the draws already sent keep the old, so a
    // frame that draws without end does not grow the ring without end.
    size_t ringBytes = 0;
    for (const RingBuffer& c : b.ring) ringBytes += size_t(c.byteSize);
    if (ringBytes >= kRingBytesBound) {
      for (int k = 1; k <= n; ++k) {
        const int i = (b.current + k) % n;
        RingBuffer& c = b.ring[size_t(i)];
        if (c.byteSize < bytes) continue;
        c.usedBytes = 0;
        b.current = i;
        *discard = true;
        return i;
      }
    }
  }
  RingBuffer r;
  r.format = PendingBatch().pendingFormat;
  r.stride = uint32_t(PendingBatch().stride);
  r.byteSize = std::max(bytes, 0x90000);
  r.byteSize -= r.byteSize % std::max(PendingBatch().stride, 1);
  r.buffer = gpu::CreateBuffer(gpu::BufferKind::Vertex, size_t(r.byteSize), true, nullptr);
  if (!r.buffer) GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateBuffer");
  b.ring.push_back(r);
  b.current = int(b.ring.size()) - 1;
  *discard = true;
  return b.current;
}

void FlushState() {
  Batch& b = B();
  if (b.hooks.flush) b.hooks.flush();
}

}  // namespace

void Shader_BindBuiltinSlots(uint32_t program) {
  const gpu::ProgramInfo* info = gpu::GetProgramInfo(program);
  if (!info) return;
  for (int i = 0; i < static_cast<int>(info->blocks.size()); ++i) {
    const std::string& name = info->blocks[size_t(i)].name;
    if (name == "ModelViewProjectionConstantBuffer") gpu::SetProgramBlockSlot(program, i, gpu::Stage::Vertex, 0);
    if (name == "VertexMaterialConstantBuffer") gpu::SetProgramBlockSlot(program, i, gpu::Stage::Vertex, 1);
    if (name == "LightingConstantBuffer") gpu::SetProgramBlockSlot(program, i, gpu::Stage::Vertex, 2);
    if (name == "MaterialConstantBuffer") gpu::SetProgramBlockSlot(program, i, gpu::Stage::Pixel, 0);
  }
  for (int i = 0; i < static_cast<int>(info->samplers.size()); ++i) gpu::SetProgramSamplerUnit(program, i, i);
}

void Graphics_SetBatchStateHooks(const BatchStateHooks& hooks) {
  B().hooks = hooks;
  PendingBatch().summary = hooks.summary;
}
void Graphics_SetBatchCapture(BatchCaptureFn fn) { B().capture = fn; }
BatchStats& Graphics_BatchStats() { return PendingBatch().stats; }
uint64_t Graphics_BatchFrame() { return B().frame; }

BatchInfo Graphics_GetBatchInfo() {
  const Batch& b = B();
  const batch_detail::Pending& p = PendingBatch();
  BatchInfo info{p.pendingPrimitive, p.vertexCount, p.capacity, p.stride, p.cpuBufferSize,
                 int(b.ring.size()), b.current, b.current >= 0 ? b.ring[size_t(b.current)].usedBytes : 0};
  return info;
}

void Graphics_SetBaseTextureStage(int stage) { B().baseStage = stage >= 0 && stage < 8 ? stage : 0; }
int Graphics_BaseTextureStage() { return B().baseStage; }

void Graphics_BindDrawTexture(GRTexture* texture) {
  Batch& b = B();
  if (b.hooks.recordTexture) b.hooks.recordTexture(b.baseStage, texture);
  Graphics_SetTexture(b.baseStage, texture, false);
}

uint32_t Graphics_BuiltinProgram(int pair) {
  if (pair < 0 || pair >= kPairCount || !gpu::IsStarted()) return 0;
  EnsureBuiltins();
  MakePair(pair);
  return B().builtins[pair].program;
}

bool Graphics_CreateBuiltinShaders() {
  Batch& b = B();
  Graphics_ReleaseBuiltinShaders();
  b.generation = gpu::Generation();
  GRShader_CreateAll();  // game shaders on the (new) device
  return gpu::IsStarted();
}

void Graphics_ReleaseBuiltinShaders() {
  Batch& b = B();
  Program_ReleaseDeviceObjects();
  for (RingBuffer& r : b.ring) gpu::DestroyBuffer(r.buffer);
  b.ring.clear();
  b.current = -1;
  PendingBatch().stats.mostProbes = 0;
  for (Builtin& p : b.builtins) {
    InputLayoutCache_Release(&p.cache);
    gpu::DestroyProgram(p.program);
    p = Builtin{};
  }
  PendingBatch().vertexCount = 0;
  PendingBatch().pendingPrimitive = -1;
  PendingBatch().pendingTexture = nullptr;
}

void Graphics_ForgetBatchTexture(GRTexture* texture) {
  if (PendingBatch().pendingTexture == texture) PendingBatch().pendingTexture = nullptr;
}

void Graphics_BatchTextureFreed(GRTexture* texture) {
  Graphics_ForgetBatchTexture(texture);
  if (B().hooks.textureFreed) B().hooks.textureFreed(texture);
}

void* Graphics_AllocVerticesSlow(int primitive, GRTexture* texture, uint32_t format, int n) {
  Batch& b = B();
  ++PendingBatch().stats.reservations;
  if (n < 0) n = 0;
  const int c = PendingBatch().vertexCount;
  const uint64_t summary = b.hooks.summary ? *b.hooks.summary : kNoSummary;
  const bool fits = int64_t(c) + n <= PendingBatch().capacity;
  const bool continues = PendingBatch().pendingPrimitive != -1 && texture == PendingBatch().pendingTexture &&
                         primitive == PendingBatch().pendingPrimitive && format == PendingBatch().pendingFormat &&
                         summary == 0 && !PendingBatch().noAppend && fits;
  int base = c;
  if (!continues) {
    Graphics_FlushBatch();
    PendingBatch().pendingTexture = texture;
    PendingBatch().pendingFormat = format;
    PendingBatch().pendingPrimitive = primitive;
    PendingBatch().stride = int(VertexFormat_Stride(format));
    PendingBatch().noAppend = primitive == 3 || primitive == 5 || primitive == 6;
    base = fits || int64_t(c) + n > 16384 ? 0 : c;
  }
  const size_t need = (size_t(base) + size_t(n)) * size_t(PendingBatch().stride);
  if (need > PendingBatch().cpuBufferSize) {
    size_t size = 1;
    while (size < need) size <<= 1;
    auto* grown = static_cast<uint8_t*>(realloc(PendingBatch().cpuBuffer, size));
    if (!grown) {
      CORE_LOG("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(size));
      abort();
    }
    PendingBatch().cpuBuffer = grown;
    PendingBatch().cpuBufferSize = size;
    PendingBatch().capacity = int(size / size_t(PendingBatch().stride));
  }
  void* at = PendingBatch().cpuBuffer + size_t(PendingBatch().vertexCount) * size_t(PendingBatch().stride);
  PendingBatch().vertexCount += n;
  return at;
}

void Graphics_ReturnVertices(int n) {
  if (n > 0) PendingBatch().vertexCount = n >= PendingBatch().vertexCount ? 0 : PendingBatch().vertexCount - n;
}

void Graphics_FlushBatch() {
  Batch& b = B();
  if (PendingBatch().pendingPrimitive == -1) {
    FlushState();
    return;
  }
  if (uint64_t(PendingBatch().vertexCount) > PendingBatch().stats.largestBatch)
    PendingBatch().stats.largestBatch = uint64_t(PendingBatch().vertexCount);
  int v = PendingBatch().vertexCount;
  int topology = PendingBatch().pendingPrimitive;
  const uint8_t* data = PendingBatch().cpuBuffer;
  const size_t stride = size_t(PendingBatch().stride);
  if (topology == kPrimitiveQuads) v -= v % 4;
  if (b.capture) {
    if (topology == kPrimitiveQuads) {
      // As the index buffer draws them: TL TR BR, BR BL TL.
      std::vector<uint8_t> list(size_t(v / 4) * 6 * stride);
      static const int order[6] = {0, 1, 2, 2, 3, 0};
      for (int q = 0; q < v / 4; ++q)
        for (int k = 0; k < 6; ++k)
          memcpy(&list[(size_t(q) * 6 + size_t(k)) * stride], data + (size_t(q) * 4 + size_t(order[k])) * stride, stride);
      b.capture(4, PendingBatch().pendingTexture, PendingBatch().pendingFormat, list.data(), v / 4 * 6);
    } else {
      b.capture(topology, PendingBatch().pendingTexture, PendingBatch().pendingFormat, data, v);
    }
  }
  if (topology == 6) {
    topology = 4;
    v = PendingBatch().vertexCount >= 3 ? (PendingBatch().vertexCount - 2) * 3 : 0;
    if (v > 0) {
      if (b.fanScratch.size() < size_t(v) * stride) b.fanScratch.resize(size_t(v) * stride);
      uint8_t* out = b.fanScratch.data();
      for (int i = 0; i + 2 < PendingBatch().vertexCount; ++i) {
        memcpy(out, data, stride);
        memcpy(out + stride, data + size_t(i + 1) * stride, stride);
        memcpy(out + 2 * stride, data + size_t(i + 2) * stride, stride);
        out += 3 * stride;
      }
      data = b.fanScratch.data();
    }
  }
  const int bytes = int(size_t(v) * stride);
  if (v > 0 && gpu::IsStarted()) {
    EnsureBuiltins();
    bool discard = false;
    const int index = ChooseRingBuffer(bytes, &discard);
    RingBuffer& r = b.ring[size_t(index)];
    ++(discard ? PendingBatch().stats.discardWrites : PendingBatch().stats.appendWrites);
    r.lastFrame = b.frame;
    gpu::WriteBuffer(r.buffer, size_t(r.usedBytes), size_t(bytes), data, discard);
    const int stage = b.baseStage;
    if (b.hooks.recordTexture) b.hooks.recordTexture(stage, PendingBatch().pendingTexture);
    Graphics_SetTexture(stage, PendingBatch().pendingTexture, false);
    g_WhiteBatch = PendingBatch().pendingFormat == kFormatTextured && AllWhite(data, v);
    Graphics_DrawPrimitives(topology, v, size_t(r.usedBytes), PendingBatch().pendingFormat, r.buffer);
    g_WhiteBatch = false;
    r.usedBytes += bytes;
    PendingBatch().stats.verticesThisFrame += uint64_t(v);
    ++PendingBatch().stats.batches;
  }
  PendingBatch().vertexCount = 0;
  PendingBatch().pendingPrimitive = -1;
  PendingBatch().noAppend = true;
  FlushState();
}

void Graphics_DrawPrimitives(int topology, int vertexCount, size_t byteOffset, uint32_t format, uint32_t buffer) {
  Batch& b = B();
  if (!gpu::IsStarted()) return;
  EnsureBuiltins();
  const int stride = int(VertexFormat_Stride(format));
  const bool lit = Graphics_LightingEnabled() != 0;
  int pair = kPairColour;
  uint32_t layoutFormat = format;
  if (!(format & kVertexFormatIdBit)) {
    if (format == 24) pair = kPairTextured;
    else if (format == 36) pair = lit ? kPairLit : kPairNormal;
    else if (format != 16) layoutFormat = 36;
  } else if (const VertexFormat* f = VertexFormat_Find(format)) {
    if (f->usageMask == 0x6) pair = kPairColour;
    else if (f->usageMask == 0x16) pair = kPairTextured;
    else if (f->usageMask == 0x1E) pair = lit ? kPairLit : kPairNormal;
    else layoutFormat = 36;
  }
  if (pair <= kPairTextured) {
    const DeviceStateBlock& state = Graphics_StateBlock();
    if (!state.fogEnable && !state.alphaTestEnable)
      pair = pair == kPairColour ? kPairPlainColour : g_WhiteBatch ? kPairPlainWhite : kPairPlainTextured;
  }
  MakePair(pair);
  Builtin& p = b.builtins[pair];
  ProgramDraw d{p.program, &p.cache, p.inputs.data(), int(p.inputs.size())};
  Program_ForDraw(&d);  // a run-time program made current replaces the pair
  if (d.deviceShader >= 0) layoutFormat = format;  // a game shader takes the format as it is
  const uint32_t layout = Shader_GetInputLayout(layoutFormat, d.cache, d.inputs, d.inputCount, d.program);
  if (!layout) {
    Output_Printf(OutputChannel::Log, "Draw failed due to invalid input layout\n");
    return;
  }
  gpu::SetVertexBuffer(buffer, stride, byteOffset);
  gpu::SetInputLayout(layout);
  gpu::SetProgram(d.program);
  if (d.deviceShader >= 0) {
    // A game shader: its buffers take the bindings of the built-in blocks, which are sent again
    // before the next built-in draw.
    StateManager_Apply(false);
    GRShader_CommitConstants(GRShader_Get(d.deviceShader));
    StateManager_SetDirty(kGroupMatrices | kGroupVertexMaterial | kGroupLighting | kGroupPixelMaterial);
  } else {
    StateManager_Apply(true);
  }
  const gpu::Topology t = topology == kPrimitiveQuads      ? gpu::Topology::Quads
                          : topology >= 1 && topology <= 5 ? static_cast<gpu::Topology>(topology)
                                                           : gpu::Topology::Points;
  gpu::Draw(t, vertexCount);
}

void Graphics_EndBatchFrame() {
  Batch& b = B();
  Graphics_FlushBatch();
  PendingBatch().pendingPrimitive = -1;
  PendingBatch().vertexCount = 0;
  if (PendingBatch().stats.verticesThisFrame > PendingBatch().stats.verticesMostInFrame)
    PendingBatch().stats.verticesMostInFrame = PendingBatch().stats.verticesThisFrame;
  PendingBatch().stats.verticesThisFrame = 0;
  ++b.frame;
}
