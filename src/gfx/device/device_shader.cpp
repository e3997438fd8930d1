// Device shaders: reflection rows to shadows, uniforms, samplers and inputs; the gpu-layer program
// checked against the rows; commits; the uniform layout of Shader_SetUniform.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "core/debug_output.h"
#include "gfx/device/device.h"
#include "gfx/device/program_internal.h"
#include "gfx/device/shader.h"
#include "gfx/device/shader_internal.h"
#include "platform/gpu/gpu.h"

namespace {

// Each shader sits behind its own pointer, so pointers handed out by GRShader_Get stay valid when
// the vector grows. Entries are removed only all together, in GRShader_FreeAll, so until then a
// shader's index stays fixed.
std::vector<std::unique_ptr<GRShader>>& Table() {
  static std::vector<std::unique_ptr<GRShader>> t;
  return t;
}

constexpr int kMaxInputs = 16;  // GL 3.3's guaranteed vertex attributes

// Leading white space is skipped; empty or shorter text compares unequal and gives false.
bool IsGlsl(const std::string& code) {
  size_t i = 0;
  while (i < code.size() && isspace(static_cast<unsigned char>(code[i]))) ++i;
  return code.compare(i, 8, "#version") == 0;
}

// GL names a member of a block "Block.member" (with an instance name) and an array "member[0]".
std::string MemberName(const std::string& gl) {
  // "Block.weights[0]" becomes "weights"; a bare name passes through unchanged.
  std::string n = gl;
  const size_t dot = n.rfind('.');
  if (dot != std::string::npos) n = n.substr(dot + 1);
  if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
  return n;
}

// The row may carry the prefix that the GL name lacks: with prefix "_", row "_tint" matches
// "tint". The length test comes first, so the partial compares stay inside the row.
bool NameMatches(const std::string& row, const std::string& gl, const char* prefix) {
  return row == gl || (row.size() == strlen(prefix) + gl.size() && row.compare(0, strlen(prefix), prefix) == 0 &&
                       row.compare(strlen(prefix), std::string::npos, gl) == 0);
}

void ShaderLog(const char* stage, const std::string& log) {
  Output_Printf(OutputChannel::Debug, "%s shader: %s\n", stage, log.c_str());
}

// Checks the program's reflection against the rows and binds blocks and samplers. 0, -1 or -2.
int Bind(GRShader* s, const gpu::ProgramInfo* info) {
  // s->buffers holds the vertex stage's buffers first, then the pixel stage's; this count is the
  // border between them.
  const int vertexBuffers = int(s->vertex.buffers.size());
  for (size_t i = 0; i < s->buffers.size(); ++i) {
    const ConstantBufferSlot& slot = s->buffers[i];
    const int stageError = slot.stage ? -2 : -1;
    for (size_t b = 0; b < info->blocks.size(); ++b) {
      const gpu::UniformBlock& block = info->blocks[b];
      // A buffer without a block of its name in the program is passed over and is no error.
      if (block.name != slot.name) continue;
      // Block sizes are compared in whole 16-byte registers: a row size of 20 gives (20 + 15) / 16
      // * 16 = 32.
      if (slot.reg >= uint32_t(gpu::kUniformSlotsPerStage) || block.size != (slot.size + 15) / 16 * 16) {
        ShaderLog(slot.stage ? "Pixel" : "Vertex", "block " + slot.name + " does not match its reflection");
        return stageError;
      }
      // Every row of this buffer found in the block must sit where the row says.
      const ShaderReflection& r = slot.stage ? s->pixel : s->vertex;
      // Variable rows number buffers within their own stage. With two vertex buffers, slot 3 is
      // the pixel stage's buffer 1.
      const int local = int(i) - (slot.stage ? vertexBuffers : 0);
      for (const ShaderVariableRow& v : r.variables) {
        if (v.buffer != local) continue;
        for (const gpu::BlockMember& m : block.members)
          if (NameMatches(v.name, MemberName(m.name), "_") && m.offset != v.offset) {
            ShaderLog(slot.stage ? "Pixel" : "Vertex", "uniform " + v.name + " is not at its reflected offset");
            return stageError;
          }
      }
      gpu::SetProgramBlockSlot(s->program, int(b), slot.stage ? gpu::Stage::Pixel : gpu::Stage::Vertex, int(slot.reg));
    }
  }
  for (const SamplerSlot& slot : s->samplers)
    for (size_t k = 0; k < info->samplers.size(); ++k)
      if (NameMatches(slot.name, info->samplers[k].name, "sampler__")) {
        if (slot.reg >= uint32_t(gpu::kSamplerSlots)) return slot.stage ? -2 : -1;
        gpu::SetProgramSamplerUnit(s->program, int(k), int(slot.reg));
      }
  // An input's position in the list is its attribute location here, so the list must be complete
  // and in row order on entry; the erase below ends that correspondence.
  for (ShaderInput& in : s->inputs) {
    in.name.clear();
    const int location = int(&in - s->inputs.data());
    for (const gpu::ProgramInput& p : info->inputs)
      if (p.location == location) in.name = p.name;
  }
  // Inputs the compiler dropped get no element.
  s->inputs.erase(std::remove_if(s->inputs.begin(), s->inputs.end(), [](const ShaderInput& in) { return in.name.empty(); }),
                  s->inputs.end());
  return 0;
}

// Needs s->buffers complete with shadows already sized, because every uniform keeps a raw pointer
// into its buffer's shadow. Resizing a shadow later would leave those pointers dangling.
void BuildLists(GRShader* s) {
  const int vb = int(s->vertex.buffers.size());
  s->samplers.clear();
  for (int stage = 0; stage < 2; ++stage)
    for (const ShaderSamplerRow& r : (stage ? s->pixel : s->vertex).samplers)
      s->samplers.push_back(SamplerSlot{r.name, r.reg, uint32_t(stage)});
  s->uniforms.clear();
  for (int stage = 0; stage < 2; ++stage)
    for (const ShaderVariableRow& r : (stage ? s->pixel : s->vertex).variables) {
      // A pixel row's buffer 0 becomes index 2 when the vertex stage has two buffers. The sum is
      // done in 64 bits so it can't overflow before the range test. Skipped rows get no slot, so
      // uniform indices count the kept rows only.
      const int64_t index = int64_t(r.buffer) + (stage ? vb : 0);
      if (index < 0 || index >= int64_t(s->buffers.size())) continue;
      ConstantBufferSlot& b = s->buffers[size_t(index)];
      // A variable that passes its buffer would write past the shadow: dropped.
      if (r.offset < 0 || r.size < 0 || int64_t(r.offset) + r.size > b.size) continue;
      UniformSlot u;
      u.name = r.name;
      u.bufferIndex = int32_t(index);
      u.offset = r.offset, u.size = r.size, u.type = r.type;
      u.columns = r.columns, u.rows = r.rows, u.elements = r.elements;
      u.data = b.shadow.data() + r.offset;
      s->uniforms.push_back(u);
    }
}

// Rebuilds the full list, one entry per reflected vertex input, in row order.
void ResetInputs(GRShader* s) {
  s->inputs.clear();
  for (size_t k = 0; k < s->vertex.inputs.size(); ++k) {
    ShaderInput in;
    in.usage = ShaderSemantic_Usage(s->vertex.inputs[k].semantic.c_str());
    in.semanticIndex = s->vertex.inputs[k].index;
    s->inputs.push_back(in);
  }
}

}  // namespace

// Returns the new table index, or -1 for a vertex stage failure, -2 for a pixel stage or link
// failure, -3 for a blob that can't be unpacked. Without a started device only the source text is
// checked, and the program is built by a later GRShader_CreateDeviceObjects.
int GRShader_Create(const uint8_t* vertexBlob, size_t vertexBytes, const uint8_t* pixelBlob, size_t pixelBytes) {
  auto s = std::make_unique<GRShader>();
  std::string why;
  if (!ShaderReflection_Unpack(vertexBlob, vertexBytes, &s->vertex, &why) ||
      !ShaderReflection_Unpack(pixelBlob, pixelBytes, &s->pixel, &why)) {
    Output_Printf(OutputChannel::Debug, "Shader blob: %s\n", why.c_str());
    return -3;
  }
  for (int stage = 0; stage < 2; ++stage)
    for (const ShaderBufferRow& r : (stage ? s->pixel : s->vertex).buffers) {
      ConstantBufferSlot slot;
      slot.name = r.name, slot.reg = r.reg, slot.size = r.size, slot.stage = uint32_t(stage);
      // Zero-filled, so a uniform nobody sets is uploaded as zero.
      slot.shadow.assign(size_t(r.size), 0);
      s->buffers.push_back(std::move(slot));
    }
  BuildLists(s.get());
  ResetInputs(s.get());
  if (gpu::IsStarted()) {
    const int result = GRShader_CreateDeviceObjects(s.get());
    if (result < 0) {
      GRShader_ReleaseDeviceObjects(s.get());
      return result;
    }
  } else if (!IsGlsl(s->vertex.code)) {
    return -1;
  } else if (!IsGlsl(s->pixel.code)) {
    return -2;
  }
  // Stored before registration, because the program table is given the shader's index. A shader
  // that failed above never reaches the table.
  Table().push_back(std::move(s));
  const int index = int(Table().size()) - 1;
  Table().back()->programId = Program_RegisterDeviceShader(index);
  return index;
}

int GRShader_Count() { return int(Table().size()); }
GRShader* GRShader_Get(int index) {
  return index >= 0 && index < int(Table().size()) ? Table()[size_t(index)].get() : nullptr;
}

// Can be called repeatedly: within one device generation a built shader returns 0 at once. With no
// shader or no device it does nothing and also returns 0.
int GRShader_CreateDeviceObjects(GRShader* s) {
  if (!s || !gpu::IsStarted()) return 0;
  if (s->program && s->generation == gpu::Generation()) return 0;
  // A failure is remembered for the generation, so a broken shader isn't compiled and logged again
  // on each call.
  if (s->failed && s->generation == gpu::Generation()) return s->failed;
  GRShader_ReleaseDeviceObjects(s);
  // Set after the release, which resets it to 0.
  s->generation = gpu::Generation();
  if (!IsGlsl(s->vertex.code) || s->vertex.inputs.size() > size_t(kMaxInputs)) return s->failed = -1;
  if (!IsGlsl(s->pixel.code)) return s->failed = -2;
  gpu::ProgramResult result;
  s->program = gpu::CreateProgram(s->vertex.code.c_str(), s->pixel.code.c_str(), &result);
  if (!s->program) {
    if (!result.vertex.ok) {
      ShaderLog("Vertex", result.vertex.log);
      return s->failed = -1;
    }
    if (!result.pixel.ok) ShaderLog("Pixel", result.pixel.log);
    else ShaderLog("Linking", result.linkLog);
    return s->failed = -2;
  }
  // An earlier Bind may have removed inputs, and Bind reads locations from list positions, so the
  // full list is restored first.
  ResetInputs(s);
  const int bound = Bind(s, gpu::GetProgramInfo(s->program));
  if (bound < 0) {
    GRShader_ReleaseDeviceObjects(s);
    // The release cleared both generation and failure code; they are written again so that the
    // next call returns the stored error instead of rebuilding.
    s->generation = gpu::Generation();
    return s->failed = bound;
  }
  for (ConstantBufferSlot& b : s->buffers) {
    if (b.size > 0) {
      b.buffer = gpu::CreateBuffer(gpu::BufferKind::Uniform, size_t((b.size + 15) / 16 * 16), false, nullptr);
      if (!b.buffer) GRAPHICS_GPU_FAILED("GR_D3D_Device->CreateBuffer");
    }
    b.dirty = true;  // the shadow reaches the new buffer at the next commit
  }
  s->failed = 0;
  return 0;
}

// Drops device objects only. Reflection, shadows and uniform slots stay, so a rebuild brings back
// the values set before. Clearing program and failure code makes the next create call build again.
void GRShader_ReleaseDeviceObjects(GRShader* s) {
  if (!s) return;
  InputLayoutCache_Release(&s->cache);
  for (ConstantBufferSlot& b : s->buffers) {
    gpu::DestroyBuffer(b.buffer);
    b.buffer = 0;
  }
  gpu::DestroyProgram(s->program);
  s->program = 0;
  s->failed = 0;
  s->generation = 0;
}

void GRShader_CommitConstants(GRShader* s) {
  for (ConstantBufferSlot& b : s->buffers) {
    // Empty buffers have no device object and are skipped.
    if (!b.buffer) continue;
    if (b.dirty) {
      gpu::UpdateBuffer(b.buffer, 0, b.shadow.size(), b.shadow.data());
      b.dirty = false;
    }
    // Bound even when nothing changed, since another shader may have used the same slot in
    // between.
    gpu::SetUniformBuffer(b.stage ? gpu::Stage::Pixel : gpu::Stage::Vertex, int(b.reg), b.buffer);
  }
}

void GRShader_FreeAll() {
  for (auto& s : Table()) {
    // Done while the shader still exists, as its programId is needed.
    Program_ForgetDeviceShader(s->programId);
    GRShader_ReleaseDeviceObjects(s.get());
  }
  Table().clear();
}

void GRShader_ReleaseAll() {
  for (auto& s : Table()) GRShader_ReleaseDeviceObjects(s.get());
}

// Results are not returned here; a failure stays recorded in the shader's failed field.
void GRShader_CreateAll() {
  for (auto& s : Table()) GRShader_CreateDeviceObjects(s.get());
}

// --- uniform layout -----------------------------------------------------------------------------------

void Shader_SetUniform(GRShader* s, int index, const void* source, int bytes) {
  // The index counts s->uniforms. Data goes to the shadow only and reaches the device at the next
  // GRShader_CommitConstants.
  if (!s || index < 0 || index >= int(s->uniforms.size()) || !source) return;
  UniformSlot& u = s->uniforms[size_t(index)];
  ConstantBufferSlot& b = s->buffers[size_t(u.bufferIndex)];
  const uint8_t* src = static_cast<const uint8_t*>(source);
  // Arrays of short vectors: one 16-byte register per element.
  if (u.columns != 4 && u.elements != 0 && u.rows == 1) {
    if (u.columns <= 0) return;  // no element size
    const int elementBytes = u.columns * 4;
    const int n = bytes / elementBytes;
    if (n < 1) {
      Output_Printf(OutputChannel::Debug, "Trying to set too little data for shader uniform %s...\n", u.name.c_str());
      return;
    }
    // The last element needs no padding. A three-element float array may have size 36: 12 bytes
    // give n = 3 and 4 + 2 * 16 = 36, which fits, landing at offsets 0, 16 and 32. Four floats
    // need 52 and are refused whole.
    if (int64_t(elementBytes) + int64_t(n - 1) * 16 > u.size) {
      Output_Printf(OutputChannel::Debug, "Trying to set too much data for shader uniform %s...\n", u.name.c_str());
      return;
    }
    for (int k = 0; k < n; ++k) memcpy(u.data + k * 16, src + k * elementBytes, size_t(elementBytes));
    // A trailing partial element goes to the next register, cut to the room left. When the array
    // ends before that register, fit is negative and nothing is copied.
    const int rest = bytes - n * elementBytes;
    if (rest > 0) {
      const int at = n * 16;
      const int fit = std::min(rest, u.size - at);
      if (fit > 0) memcpy(u.data + at, src + n * elementBytes, size_t(fit));
    }
    b.dirty = true;
    return;
  }
  const CShader* current = Shader_Current();
  const int dim = u.columns;
  if (current && current->type == 1 && u.type == 5 && u.columns == u.rows && dim >= 2 && dim <= 4) {
    // Square matrices of a type-1 shader: column-major source, rows of 4-float registers.
    const int srcStride = dim * dim * 4, dstStride = dim * 16;
    // Whole matrices only, limited by both the source and the uniform's size.
    const int n = std::min(bytes / srcStride, u.size / dstStride);
    for (int k = 0; k < n; ++k) {
      // With dim 2, source 1, 2, 3, 4 becomes registers (1, 3, 0, 0) and (2, 4, 0, 0). The dim
      // limit of 4 keeps both arrays within 16 floats.
      float in[16], out[16] = {};
      memcpy(in, src + k * srcStride, size_t(srcStride));
      for (int r = 0; r < dim; ++r)
        for (int c = 0; c < dim; ++c) out[r * 4 + c] = in[c * dim + r];
      memcpy(u.data + k * dstStride, out, size_t(dstStride));
    }
    b.dirty = true;
    return;
  }
  // Everything else is copied byte for byte, with surplus source data silently cut at the
  // uniform's size.
  const int n = std::min(bytes, u.size);
  if (n > 0) memcpy(u.data, src, size_t(n));
  b.dirty = true;
}
