// The OpenGL device's programs: compiling, reflection, uniforms and uniform buffers.
#include "platform/gpu/gpu_gl_internal.h"

namespace gpu {

// --- compiling and reflection ---------------------------------------------------------------------------

GLuint CompileStage(GLenum kind, const char* text, StageResult* result) {
  GLuint shader = GL(glCreateShader(kind));
  GL(glShaderSource(shader, 1, &text, nullptr));
  // The info log is read before the status is acted on, so a failed stage still leaves its
  // messages in result->log even though its shader object is deleted and 0 is returned.
  GL(glCompileShader(shader));
  GLint ok = 0, length = 0;
  GL(glGetShaderiv(shader, GL_COMPILE_STATUS, &ok));
  GL(glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length));
  result->ok = ok != 0;
  result->log.assign(length > 0 ? length : 0, '\0');
  if (length > 0) {
    GL(glGetShaderInfoLog(shader, length, nullptr, result->log.data()));
    // GL's log length counts the terminating NUL, so the string is cut back to the text itself. A
    // reported length of 1 becomes an empty log, which CreateProgram relies on when it tests
    // trial.vertex.log.empty().
    result->log.resize(strlen(result->log.c_str()));
  }
  if (!ok) {
    GL(glDeleteShader(shader));
    return 0;
  }
  return shader;
}

// Counts the scalars in one element of a GLSL type. The value 16 doubles as the mark of a mat4 in
// Reflect's size calculation, and a type not listed counts as 4.
int ComponentsOf(GLenum type) {
  switch (type) {
    case GL_FLOAT: case GL_INT: case GL_UNSIGNED_INT: return 1;
    case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_UNSIGNED_INT_VEC2: return 2;
    case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_UNSIGNED_INT_VEC3: return 3;
    case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_UNSIGNED_INT_VEC4: return 4;
    case GL_FLOAT_MAT4: return 16;
    default: return 4;
  }
}

// Decides which list a uniform outside any block joins in Reflect: true puts it among the
// samplers, which SetProgramSamplerUnit addresses by their position there.
bool IsSamplerType(GLenum type) {
  switch (type) {
    case GL_SAMPLER_2D: case GL_SAMPLER_2D_MULTISAMPLE: case GL_SAMPLER_2D_SHADOW:
    case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D: case GL_SAMPLER_CUBE:
    case GL_SAMPLER_3D:
      return true;
    default:
      return false;
  }
}

// Fills info by appending, so it expects an empty ProgramInfo and a program that has linked.
// Blocks are read before uniforms because each member is filed under its block by index.
void Reflect(GLuint program, ProgramInfo* info) {
  GLint count = 0;
  char name[256];
  GL(glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count));
  for (GLint i = 0; i < count; ++i) {
    GLint size = 0;
    GLenum type = 0;
    GL(glGetActiveAttrib(program, i, sizeof name, nullptr, &size, &type, name));
    // Built-in inputs such as gl_VertexID can be listed as active attributes, but no vertex data
    // is bound to them by location.
    if (strncmp(name, "gl_", 3) == 0) continue;
    ProgramInput input;
    input.name = name;
    input.location = GL(glGetAttribLocation(program, name));
    input.components = ComponentsOf(type);
    info->inputs.push_back(input);
  }
  GLint blocks = 0;
  GL(glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks));
  // Blocks are pushed in GL's own order with none skipped, so a position in info->blocks is also
  // the GL block index. SetProgramBlockSlot passes it straight to GL, so this list must not be
  // filtered or sorted.
  for (GLint b = 0; b < blocks; ++b) {
    UniformBlock block;
    GL(glGetActiveUniformBlockName(program, b, sizeof name, nullptr, name));
    block.name = name;
    GLint value = 0;
    GL(glGetActiveUniformBlockiv(program, b, GL_UNIFORM_BLOCK_DATA_SIZE, &value));
    block.size = value;
    GL(glGetActiveUniformBlockiv(program, b, GL_UNIFORM_BLOCK_REFERENCED_BY_VERTEX_SHADER, &value));
    block.vertex = value != 0;
    GL(glGetActiveUniformBlockiv(program, b, GL_UNIFORM_BLOCK_REFERENCED_BY_FRAGMENT_SHADER, &value));
    block.pixel = value != 0;
    info->blocks.push_back(block);
  }
  GLint uniforms = 0;
  GL(glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms));
  for (GLint u = 0; u < uniforms; ++u) {
    GLint size = 0;
    GLenum type = 0;
    GL(glGetActiveUniform(program, u, sizeof name, nullptr, &size, &type, name));
    GLuint index = static_cast<GLuint>(u);
    GLint blockIndex = -1, offset = 0, arrayStride = 0, matrixStride = 0;
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &blockIndex));
    // GL reports block index -1 for a uniform that lives outside any block. Those have a location
    // instead of an offset and are finished here.
    if (blockIndex < 0) {
      if (IsSamplerType(type)) {
        ProgramSampler sampler;
        sampler.name = name;
        sampler.location = GL(glGetUniformLocation(program, name));
        info->samplers.push_back(sampler);
      } else if (size == 1) {
        // Only uniforms of array size 1 are recorded; one with more elements appears in neither
        // list.
        ProgramUniform uniform;
        uniform.name = name;
        uniform.location = GL(glGetUniformLocation(program, name));
        uniform.components = ComponentsOf(type);
        uniform.glType = type;
        info->uniforms.push_back(uniform);
      }
      continue;
    }
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset));
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &arrayStride));
    GL(glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &matrixStride));
    BlockMember member;
    member.name = name;
    member.offset = offset;
    member.glType = type;
    const int components = ComponentsOf(type);
    // A matrix takes four columns of at least 16 bytes each, so a mat4 with stride 16 is 64 bytes.
    // Other types are packed scalars of 4 bytes, so a vec3 is 12.
    const int element = components == 16 ? 4 * std::max(matrixStride, 16) : 4 * components;
    // The last array element is counted without the padding after it. A float[3] with stride 16
    // gives 16 * 2 + 4 = 36 bytes, not 48.
    member.size = size > 1 ? arrayStride * (size - 1) + element : element;
    if (blockIndex < static_cast<GLint>(info->blocks.size()))
      info->blocks[blockIndex].members.push_back(member);
  }
  // GL does not promise to list uniforms in layout order, so members are put in order of offset
  // once all have been collected.
  for (auto& block : info->blocks)
    std::sort(block.members.begin(), block.members.end(),
              [](const BlockMember& a, const BlockMember& b) { return a.offset < b.offset; });
}

void SetUniformBuffer(Stage stage, int slot, BufferId buffer) {
  if (!IsStarted() || slot < 0 || slot >= kUniformSlotsPerStage) return;
  BufferRec* rec = Find(g_device->buffers, buffer);
  // An unknown id unbinds the slot by binding buffer 0.
  GLuint gl = rec ? rec->buffer : 0;
  // Both stages share one range of GL binding points: vertex slots come first, pixel slots follow.
  // Slot 2 is binding 2 for the vertex stage and kUniformSlotsPerStage + 2 for the pixel stage.
  // SetProgramBlockSlot uses the same sum, and the two must agree or a block reads the wrong
  // buffer.
  const int binding = (stage == Stage::Pixel ? kUniformSlotsPerStage : 0) + slot;
  if (g_device->cache.uniformBinding[binding] == gl) return;
  GL(glBindBufferBase(GL_UNIFORM_BUFFER, binding, gl));
  g_device->cache.uniformBinding[binding] = gl;
}

// --- programs ------------------------------------------------------------------------------------------------

namespace {

// A pixel stage with one plain `out vec4 NAME;` and one `void main()`, nothing that picks output
// locations itself: the same text with NAME also written to draw buffer 1 (what a mirrored target
// needs). Empty when the text is not of that shape. Lines are kept, so messages keep their numbers.
std::string PatchForMirror(const char* text) {
  const std::string t = text;
  // This is a plain substring search, so a match inside a comment or a longer identifier also
  // rejects the text. That only costs the mirroring, since CreateProgram then uses the text as
  // given.
  for (const char* word : {"gl_FragData", "gl_FragColor", "location", "#define", "#if", "gpu_mirror", "index"})
    if (t.find(word) != std::string::npos) return {};
  std::string name;
  size_t outLine = std::string::npos, outEnd = 0;
  for (size_t at = 0; at < t.size();) {
    size_t end = t.find('\n', at);
    if (end == std::string::npos) end = t.size();
    size_t b = t.find_first_not_of(" \t", at);
    if (b < end && t.compare(b, 4, "out ") == 0) {
      // A second output declaration means there is no single colour to copy, so the text is
      // refused.
      if (outLine != std::string::npos) return {};
      char id[64] = {};
      char semicolon = 0;
      // Both fields must be read and the second must be the semicolon. "out vec4 colour;" passes,
      // while "out vec4 c[2];" stops at '[' and is refused, as is a name longer than 63
      // characters.
      if (sscanf(t.c_str() + b, "out vec4 %63[A-Za-z0-9_] %c", id, &semicolon) != 2 || semicolon != ';') return {};
      name = id;
      outLine = b;
      outEnd = t.find(';', b) + 1;
    }
    at = end + 1;
  }
  const size_t main = t.find("void main()");
  // The function must follow the declaration, and "main" may occur nowhere else: its first match
  // has to be the one 5 characters into "void main()", with none after it. A word such as
  // "remainder" therefore also refuses the text.
  if (name.empty() || main == std::string::npos || main < outEnd || t.find("main", main + 9) != std::string::npos ||
      t.find("main") != main + 5)
    return {};
  // The 11 characters of "void main()" are swapped for the new function name, and everything
  // between the declaration and the function is carried over unchanged.
  std::string patched = t.substr(0, outLine) + "layout(location = 0) out vec4 " + name + ";" +
                        t.substr(outEnd, main - outEnd) + "void gpu_mirror_main()" + t.substr(main + 11);
  // The original body is now an ordinary function, so an early return inside it still comes back
  // here and the copy to draw buffer 1 is made.
  patched += "\nlayout(location = 1) out vec4 gpu_mirror_colour;\nvoid main() { gpu_mirror_main(); gpu_mirror_colour = " +
             name + "; }\n";
  return patched;
}

}  // namespace

ProgramId CreateProgram(const char* vertexText, const char* pixelText, ProgramResult* result) {
  ProgramResult local;
  // Callers may pass null; the rest of the function then writes to a throwaway result and needs no
  // further checks.
  if (!result) result = &local;
  *result = ProgramResult{};
  if (!IsStarted() || !vertexText || !pixelText) return 0;
  // The mirroring form when it compiles and links without a word; otherwise the text as given,
  // whose results and messages are the ones reported.
  const std::string mirrored = PatchForMirror(pixelText);
  if (!mirrored.empty()) {
    // The trial keeps its own result, so messages about the patched text are dropped if it is
    // abandoned.
    ProgramResult trial;
    GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexText, &trial.vertex);
    GLuint ps = CompileStage(GL_FRAGMENT_SHADER, mirrored.c_str(), &trial.pixel);
    GLuint program = 0;
    if (vs && ps && trial.vertex.log.empty() && trial.pixel.log.empty()) {
      program = GL(glCreateProgram());
      GL(glAttachShader(program, vs));
      GL(glAttachShader(program, ps));
      GL(glLinkProgram(program));
      GLint ok = 0, length = 0;
      GL(glGetProgramiv(program, GL_LINK_STATUS, &ok));
      GL(glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length));
      // A length of 1 is just the terminating NUL, so only a longer log counts as a message and
      // abandons the trial.
      if (!ok || length > 1) {
        GL(glDeleteProgram(program));
        program = 0;
      }
    }
    // Deleting an attached shader only flags it; GL frees it when the program goes.
    if (vs) GL(glDeleteShader(vs));
    if (ps) GL(glDeleteShader(ps));
    if (program) {
      trial.linked = true;
      *result = trial;
      ProgramRec rec;
      rec.program = program;
      // Records that this program also writes draw buffer 1, which the fallback path below does
      // not claim.
      rec.mirrors = true;
      Reflect(program, &rec.info);
      ProgramId id = g_nextId++;
      g_device->programs.emplace(id, std::move(rec));
      return id;
    }
  }
  GLuint vs = CompileStage(GL_VERTEX_SHADER, vertexText, &result->vertex);
  GLuint ps = CompileStage(GL_FRAGMENT_SHADER, pixelText, &result->pixel);
  // Both stages are compiled before either is checked, so result carries both logs. When both
  // fail, the error names the vertex stage.
  if (!vs || !ps) {
    if (vs) GL(glDeleteShader(vs));
    if (ps) GL(glDeleteShader(ps));
    SetError(!vs ? "glCompileShader(vertex)" : "glCompileShader(pixel)", 0);
    return 0;
  }
  GLuint program = GL(glCreateProgram());
  GL(glAttachShader(program, vs));
  GL(glAttachShader(program, ps));
  GL(glLinkProgram(program));
  GL(glDeleteShader(vs));
  GL(glDeleteShader(ps));
  GLint ok = 0, length = 0;
  GL(glGetProgramiv(program, GL_LINK_STATUS, &ok));
  GL(glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length));
  // The link log is kept on success too, so warnings reach the caller.
  if (length > 0) {
    result->linkLog.assign(length, '\0');
    GL(glGetProgramInfoLog(program, length, nullptr, result->linkLog.data()));
    result->linkLog.resize(strlen(result->linkLog.c_str()));
  }
  result->linked = ok != 0;
  if (!ok) {
    GL(glDeleteProgram(program));
    SetError("glLinkProgram", 0);
    return 0;
  }
  ProgramRec rec;
  rec.program = program;
  Reflect(program, &rec.info);
  ProgramId id = g_nextId++;
  g_device->programs.emplace(id, std::move(rec));
  return id;
}

void DestroyProgram(ProgramId program) {
  if (!g_device) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec) return;
  // The program is unbound first, because GL keeps a current program alive after deletion and the
  // cache would go on naming it. A later program given the same GL name could then be taken for
  // already bound.
  if (g_device->cache.program == rec->program) UseProgram(0);
  GL(glDeleteProgram(rec->program));
  g_device->programs.erase(program);
}

// The pointer refers to the device's own record and is dead once DestroyProgram erases it. An
// unknown id gives null.
const ProgramInfo* GetProgramInfo(ProgramId program) {
  if (!g_device) return nullptr;
  ProgramRec* rec = Find(g_device->programs, program);
  return rec ? &rec->info : nullptr;
}

// Takes a position in ProgramInfo's blocks. The program need not be current, as GL takes it as an
// argument here.
void SetProgramBlockSlot(ProgramId program, int blockIndex, Stage stage, int slot) {
  if (!g_device) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec || blockIndex < 0 || blockIndex >= static_cast<int>(rec->info.blocks.size()) || slot < 0 ||
      slot >= kUniformSlotsPerStage)
    return;
  GL(glUniformBlockBinding(rec->program, blockIndex, (stage == Stage::Pixel ? kUniformSlotsPerStage : 0) + slot));
}

void SetProgramSamplerUnit(ProgramId program, int samplerIndex, int unit) {
  if (!g_device) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec || samplerIndex < 0 || samplerIndex >= static_cast<int>(rec->info.samplers.size()) || unit < 0 ||
      unit >= kSamplerSlots)
    return;
  // glUniform calls write to the current program, so this one is made current first and stays so
  // afterwards. SetProgramUniform does the same.
  UseProgram(rec->program);
  GL(glUniform1i(rec->info.samplers[samplerIndex].location, unit));
}

// Unlike the sampler call, this takes a GL location, not a list position. A negative location,
// which GL gives for a name it has no active uniform for, is ignored, and component counts outside
// 1 to 4 write nothing.
void SetProgramUniform(ProgramId program, int location, const float* values, int components) {
  if (!g_device || !values || location < 0) return;
  ProgramRec* rec = Find(g_device->programs, program);
  if (!rec) return;
  UseProgram(rec->program);
  switch (components) {
    case 1: GL(glUniform1fv(location, 1, values)); break;
    case 2: GL(glUniform2fv(location, 1, values)); break;
    case 3: GL(glUniform3fv(location, 1, values)); break;
    case 4: GL(glUniform4fv(location, 1, values)); break;
    default: break;
  }
}

void SetProgram(ProgramId program) {
  if (!IsStarted()) return;
  ProgramRec* rec = Find(g_device->programs, program);
  // An unknown id leaves no program in use.
  UseProgram(rec ? rec->program : 0);
}

}  // namespace gpu
