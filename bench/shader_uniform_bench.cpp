// Game-shader costs on the software device.
//  - Shader_SetUniformF (4 floats) then GRShader_CommitConstants of a 256-byte buffer, against
//    memcpy of 16 bytes then gpu::UpdateBuffer of the 256: target <= 1.3x.
//  - Submitting a frozen 100,000-vertex buffer, against one gpu::Draw of the same static buffer:
//    target <= 1.2x CPU.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/shader.h"
#include "gfx/device/vertex_buffer.h"
#include "gfx/device/vertex_format.h"
#include "platform/gpu/gpu.h"
#include "shader_writer.h"

namespace {

// Compares two engine paths with the bare GPU calls beneath them: setting and committing a shader
// constant, and submitting a frozen vertex buffer. Each benchmark calls Start first, which brings
// up a small device and builds the shader blobs once per process. The blobs live in globals
// because the shader object keeps raw pointers into them, so they must not be resized once
// MakeCurrent has run.
std::vector<uint8_t> g_vertex, g_pixel;

bool Start() {
  // The static remembers a failure too, so after one failed start every later benchmark is skipped
  // without another try.
  static bool started = [] {
    // Has to be set before the device starts, because Mesa reads it while bringing up its driver.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    GraphicsInitOptions options;
    options.width = 64;
    options.height = 64;
    if (!Graphics_InitDevice(options)) return false;
    tools::ShaderBlobSpec vs;
    vs.buffers = {{"VB", 0, 256}};
    vs.variables = {{"u", 0, 0, 16, 1, 4, 1, 0}};
    vs.inputs = {{"POSITION", 0}, {"COLOR", 0}};
    // The std140 block is 16 bytes for u plus 15 * 16 for pad, 256 in all, matching the size
    // declared for VB above.
    vs.code = "#version 330 core\nlayout(std140) uniform VB { vec4 u; vec4 pad[15]; };\n"
              "layout(location = 0) in vec3 p;\nlayout(location = 1) in vec4 c;\nout vec4 k;\n"
              "void main() { gl_Position = vec4(p, 1.0); k = c * u + pad[14]; }\n";
    tools::ShaderBlobSpec ps;
    ps.code = "#version 330 core\nin vec4 k;\nout vec4 o;\nvoid main() { o = k; }\n";
    g_vertex = tools::BuildShaderBlob(vs);
    g_pixel = tools::BuildShaderBlob(ps);
    return true;
  }();
  return started;
}

GRShader* MakeCurrent() {
  static CShader shader;
  // A negative deviceShader is taken as not compiled yet, so the blobs are attached and compiled
  // on the first call only.
  if (shader.deviceShader < 0) {
    shader.name = "bench";
    shader.vertexBlob = g_vertex.data();
    shader.vertexBytes = g_vertex.size();
    shader.pixelBlob = g_pixel.data();
    shader.pixelBytes = g_pixel.size();
    Shader_Compile(&shader);
  }
  Shader_Request(&shader);
  if (Shader_Changed()) Shader_SetCurrent();
  // Can be null, which callers check before timing anything.
  return Shader_CurrentDevice();
}

void BM_SetUniformAndCommit(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no device");
  GRShader* s = MakeCurrent();
  if (!s) return state.SkipWithError("no shader");
  const double v[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    Shader_SetUniformF(0, 4, v);
    GRShader_CommitConstants(s);
  }
}
BENCHMARK(BM_SetUniformAndCommit);

void BM_MemcpyAndUpdate(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no device");
  const uint32_t buffer = gpu::CreateBuffer(gpu::BufferKind::Uniform, 256, false, nullptr);
  uint8_t shadow[256] = {};
  const float v[4] = {1, 2, 3, 4};
  for (auto _ : state) {
    // Four floats are 16 bytes, the same payload that the engine path receives as doubles.
    memcpy(shadow, v, 16);
    // The copied bytes are identical on every pass, so without this the compiler could drop the
    // memcpy.
    benchmark::DoNotOptimize(shadow);
    gpu::UpdateBuffer(buffer, 0, 256, shadow);
    gpu::SetUniformBuffer(gpu::Stage::Vertex, 0, buffer);
  }
  gpu::DestroyBuffer(buffer);
}
BENCHMARK(BM_MemcpyAndUpdate);

constexpr int kVertices = 100000;

// Registered once and reused. Callers size their buffers on a 16-byte stride: 16 * 100,000 =
// 1,600,000 bytes.
uint32_t Format16() {
  static uint32_t id = [] {
    bool tooMany;
    VertexFormat_Begin();
    VertexFormat_Add(3, 1, &tooMany);
    VertexFormat_Add(5, 2, &tooMany);
    return VertexFormat_End();
  }();
  return id;
}

// Degenerate triangles: the rasteriser does no work, so the figures are the CPU side.
void BM_FrozenSubmit(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no device");
  // The device is shared between benchmarks, so this drops a game shader left current by an
  // earlier one.
  Shader_Request(nullptr);
  if (Shader_Changed()) Shader_SetCurrent();
  const int32_t index = VertexBuffer_Create(16 * kVertices);
  VertexBuffer* b = VertexBuffer_Get(index);
  VertexBuffer_Begin(b, VertexFormat_Find(Format16()));
  // Offset and count are set directly instead of through vertex writes, so the two must agree with
  // the stride.
  b->writeOffset = 16 * kVertices;
  b->vertexCount = kVertices;
  VertexBuffer_End(b);
  if (VertexBuffer_Freeze(b) != 0) return state.SkipWithError("freeze failed");
  for (auto _ : state) {
    VertexBuffer_Submit(index, 4, nullptr, 0, -1);
    gpu::PollGLError();
  }
  VertexBuffer_Delete(index);
}
BENCHMARK(BM_FrozenSubmit);

void BM_OneDraw(benchmark::State& state) {
  if (!Start()) return state.SkipWithError("no device");
  std::vector<uint8_t> zeros(16 * size_t(kVertices), 0);
  const uint32_t buffer = gpu::CreateBuffer(gpu::BufferKind::Vertex, zeros.size(), false, zeros.data());
  // gpu::Draw below takes only a topology and a count, so it relies on the state this one draw
  // leaves bound.
  Graphics_DrawPrimitives(4, 3, 0, 16, buffer);  // layout and program in place
  for (auto _ : state) {
    // 100,000 vertices make 33,333 triangles with one vertex left over, which GL ignores.
    gpu::Draw(gpu::Topology::Triangles, kVertices);
    // Polled in both submit loops, so its cost weighs on each side equally.
    gpu::PollGLError();
  }
  gpu::DestroyBuffer(buffer);
}
BENCHMARK(BM_OneDraw);

}  // namespace

BENCHMARK_MAIN();
