// Run-time programs: registration, lazy compilation per device generation, the current program
// and loose uniform values kept on the CPU side.
#include "gfx/device/program.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/debug_output.h"
#include "gfx/device/batch.h"
#include "gfx/device/program_internal.h"
#include "gfx/device/shader.h"
#include "gfx/device/shader_internal.h"
#include "platform/gpu/gpu.h"

namespace {

// Keeps run-time programs in one table keyed by id, with their source text and uniform values held
// on the CPU so that device objects can be rebuilt from them. Ready is the gate: handle lookups,
// build queries and draws pass through it, and it compiles a program that has nothing for the
// current device generation. A uniform value set without a live program is only stored, and
// Compile uploads it after the build. Changing the current program flushes the pending batch
// first, because Program_ForDraw reads whichever program is current when it is asked.
struct Uniform {
  std::string name;
  int location = -1;
  int components = 0;  // 0 until a compiled program says
  float values[4] = {};
  int count = 0;  // values set, 0 never
};

// Two kinds share this type. With deviceShader at -1 the program is built here from its text;
// otherwise Ready and Program_ForDraw go to the GRShader, and gpuProgram and inputs here stay
// empty.
struct Program {
  std::string name, vertex, pixel;
  gpu::ProgramId gpuProgram = 0;
  uint32_t generation = 0;  // the device generation gpuProgram belongs to
  bool failed = false;      // failed on that generation: reported once, built-ins draw instead
  // Decides what a missing name means: before the first successful build a new name is accepted
  // and given an entry, afterwards it answers -1. ReleaseDevice leaves this set.
  bool reflected = false;   // the uniform list is a compiled program's
  std::vector<ShaderInput> inputs;
  InputLayoutCache cache;
  std::vector<Uniform> uniforms;
  int deviceShader = -1;  // a game shader: everything device-side lives in its GRShader
};

struct Programs {
  std::unordered_map<uint32_t, Program> table;
  // Ids start at 1 because 0 stands for the built-in programs and for failure.
  uint32_t next = 1;
  uint32_t current = 0;
};
Programs& P() {
  static Programs p;
  return p;
}

// The pointer survives the adding of other programs, since unordered_map does not move its
// elements; erasing the program ends it.
Program* Find(uint32_t id) {
  auto it = P().table.find(id);
  return it == P().table.end() ? nullptr : &it->second;
}

// The result 0 means no usage, and Compile leaves such an input out of the list fed from the
// vertex format.
uint32_t UsageOf(const std::string& input) {
  if (input == "in_Position") return kUsagePosition;
  if (input == "in_Colour") return kUsageColour;
  if (input == "in_TexCoord") return kUsageTexCoord;
  if (input == "in_Normal") return kUsageNormal;
  return 0;
}

// Leaves the text and the uniforms alone: the next Compile needs both, and handles are indices
// into the uniform list.
void ReleaseDevice(Program& p) {
  InputLayoutCache_Release(&p.cache);
  gpu::DestroyProgram(p.gpuProgram);
  p.gpuProgram = 0;
  p.inputs.clear();
}

// Compiles for the running device; false (and the logs on the output) when it does not build.
bool Compile(Program& p, std::string* error) {
  ReleaseDevice(p);
  // Recorded before the attempt, so that a failure also counts for this generation and Ready does
  // not try again on it.
  p.generation = gpu::Generation();
  gpu::ProgramResult result;
  p.gpuProgram = gpu::CreateProgram(p.vertex.c_str(), p.pixel.c_str(), &result);
  if (!p.gpuProgram) {
    std::string text = "Program \"" + p.name + "\" could not be built:\n";
    if (!result.vertex.ok) text += "vertex stage: " + result.vertex.log + "\n";
    if (!result.pixel.ok) text += "pixel stage: " + result.pixel.log + "\n";
    // The link log matters only when both stages compiled; otherwise the stage logs already
    // explain the failure.
    if (result.vertex.ok && result.pixel.ok) text += "link: " + result.linkLog + "\n";
    Output_Printf(OutputChannel::Log, "%s", text.c_str());
    if (error) *error = text;
    p.failed = true;
    return false;
  }
  p.failed = false;
  Shader_BindBuiltinSlots(p.gpuProgram);
  const gpu::ProgramInfo* info = gpu::GetProgramInfo(p.gpuProgram);
  for (const gpu::ProgramInput& in : info->inputs) {
    const uint32_t usage = UsageOf(in.name);
    if (usage) p.inputs.push_back({usage, 0, in.name});
  }
  // Entries are never removed, so handles given out earlier keep their index. A name this build
  // lacks simply stays at -1. For example, a name asked for before the build holds handle 0, and
  // newly reflected names are appended from 1 on.
  for (Uniform& u : p.uniforms) u.location = -1;
  for (const gpu::ProgramUniform& pu : info->uniforms) {
    if (pu.components < 1 || pu.components > 4) continue;
    auto it = std::find_if(p.uniforms.begin(), p.uniforms.end(), [&](const Uniform& u) { return u.name == pu.name; });
    if (it == p.uniforms.end()) it = p.uniforms.insert(p.uniforms.end(), Uniform{pu.name});
    it->location = pu.location;
    it->components = pu.components;
    // Sends a value set before this build, or kept from a lost device. A count that differs from
    // the reflected size is not sent: 3 floats stored for a vec4 stay on the CPU.
    if (it->count == it->components) gpu::SetProgramUniform(p.gpuProgram, it->location, it->values, it->count);
  }
  p.reflected = true;
  return true;
}

bool Ready(Program& p) {
  if (!gpu::IsStarted()) return false;
  if (p.deviceShader >= 0) {
    // GRShader_CreateDeviceObjects does nothing when the objects exist, so calling it on each draw
    // also covers a rebuild after a lost device.
    GRShader* s = GRShader_Get(p.deviceShader);
    return s && GRShader_CreateDeviceObjects(s) == 0 && s->program;
  }
  if (p.gpuProgram && p.generation == gpu::Generation()) return true;
  if (p.failed && p.generation == gpu::Generation()) return false;
  return Compile(p, nullptr);
}

}  // namespace

uint32_t Graphics_CreateProgram(const char* name, const char* vertexText, const char* pixelText, std::string* error) {
  if (!vertexText || !pixelText) {
    if (error) *error = "no program text";
    return 0;
  }
  Program p;
  p.name = name ? name : "";
  p.vertex = vertexText;
  p.pixel = pixelText;
  // A failed build returns before an id is taken, so nothing enters the table. Without a device
  // the text is accepted untested and compiled on first use.
  if (gpu::IsStarted() && !Compile(p, error)) return 0;
  const uint32_t id = P().next++;
  P().table.emplace(id, std::move(p));
  return id;
}

uint32_t Graphics_RegisterProgram(const char* name, const char* vertexText, const char* pixelText) {
  if (!vertexText || !pixelText) return 0;
  Program p;
  p.name = name ? name : "";
  p.vertex = vertexText;
  p.pixel = pixelText;
  const uint32_t id = P().next++;
  P().table.emplace(id, std::move(p));
  return id;
}

bool Graphics_ProgramBuilds(uint32_t program) {
  Program* p = Find(program);
  if (!p) return false;
  return !gpu::IsStarted() || Ready(*p);
}

void Graphics_DestroyProgram(uint32_t program) {
  Program* p = Find(program);
  if (!p) return;
  // Must come before the release: switching away draws the pending batch, which still needs this
  // program's device objects.
  if (P().current == program) Graphics_SetProgram(0);
  ReleaseDevice(*p);
  P().table.erase(program);
}

const char* Graphics_ProgramName(uint32_t program) {
  const Program* p = Find(program);
  return p ? p->name.c_str() : nullptr;
}

void Graphics_SetProgram(uint32_t program) {
  if (!Find(program)) program = 0;
  // Selecting the same program again must not flush, or it would split a batch for nothing.
  if (program == P().current) return;
  Graphics_FlushBatch();
  P().current = program;
}

uint32_t Graphics_CurrentProgram() { return P().current; }

int Graphics_GetUniformHandle(uint32_t program, const char* name) {
  Program* p = Find(program);
  if (!p || !name) return -1;
  // The result is ignored on purpose: the call gives the uniform list a chance to be reflected.
  // With no device, or if no build has succeeded yet, the name is taken as it is and gets an
  // entry.
  Ready(*p);
  for (size_t i = 0; i < p->uniforms.size(); ++i)
    if (p->uniforms[i].name == name) return p->reflected && p->uniforms[i].location < 0 ? -1 : int(i);
  if (p->reflected) return -1;
  p->uniforms.push_back(Uniform{name});
  return int(p->uniforms.size()) - 1;
}

void Graphics_SetUniform(int handle, const float* values, int count) {
  Program* p = Find(P().current);
  if (!p || !values || handle < 0 || size_t(handle) >= p->uniforms.size() || count < 1 || count > 4) return;
  Uniform& u = p->uniforms[size_t(handle)];
  // Once reflected, the count must match exactly: 3 floats for a vec4 are ignored. Before that any
  // count from 1 to 4 is stored.
  if (p->reflected && (u.location < 0 || u.components != count)) return;
  // Compares bytes, not numbers: 0.0 and -0.0 count as a change, while an identical NaN does not.
  if (u.count == count && memcmp(u.values, values, sizeof(float) * size_t(count)) == 0) return;
  Graphics_FlushBatch();  // the pending vertices keep the values they were written under
  memcpy(u.values, values, sizeof(float) * size_t(count));
  u.count = count;
  if (p->gpuProgram && p->generation == gpu::Generation() && gpu::IsStarted())
    gpu::SetProgramUniform(p->gpuProgram, u.location, u.values, count);
}

// Does not compile, and answers from the stored values alone. The pointer leads into the uniform
// list, so copy the values before anything can add a uniform to that program.
const float* Graphics_GetUniform(uint32_t program, const char* name, int* count) {
  const Program* p = Find(program);
  if (!p || !name) return nullptr;
  for (const Uniform& u : p->uniforms)
    if (u.name == name && u.count > 0) {
      if (count) *count = u.count;
      return u.values;
    }
  return nullptr;
}

bool Program_ForDraw(ProgramDraw* out) {
  if (!P().current) return false;  // the common case: no lookup
  Program* p = Find(P().current);
  if (!p || !Ready(*p)) return false;
  if (p->deviceShader >= 0) {
    GRShader* s = GRShader_Get(p->deviceShader);
    out->program = s->program;
    // The pointers handed out are borrowed from the shader or program, so they are for immediate
    // use and do not outlast its release.
    out->cache = &s->cache;
    out->inputs = s->inputs.data();
    out->inputCount = int(s->inputs.size());
    out->deviceShader = p->deviceShader;
    return true;
  }
  // deviceShader is not written on this path, so the caller must pass a ProgramDraw that still has
  // its default of -1.
  out->program = p->gpuProgram;
  out->cache = &p->cache;
  out->inputs = p->inputs.data();
  out->inputCount = int(p->inputs.size());
  return true;
}

uint32_t Program_RegisterDeviceShader(int deviceShader) {
  Program p;
  p.deviceShader = deviceShader;
  const uint32_t id = P().next++;
  P().table.emplace(id, std::move(p));
  return id;
}

// Erases without ReleaseDevice because such a program owns no device objects here; they belong to
// its GRShader.
void Program_ForgetDeviceShader(uint32_t program) {
  if (P().current == program) Graphics_SetProgram(0);
  P().table.erase(program);
}

void Program_ReleaseDeviceObjects() {
  GRShader_ReleaseAll();
  for (auto& [id, p] : P().table) {
    ReleaseDevice(p);
    // Gives a program that failed a fresh attempt, even if the generation number has not changed.
    p.failed = false;
  }
}
