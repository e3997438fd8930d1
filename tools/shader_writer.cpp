// Shader blob and SHDR chunk writers.
#include "shader_writer.h"

#include <cstring>

namespace tools {

namespace {

// Overwrites four bytes in host byte order without growing the vector, so `at + 4` must not exceed
// its size.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
void Push(std::vector<uint8_t>& b, uint32_t v) {
  const size_t at = b.size();
  b.resize(at + 4);
  Put(b, at, v);
}

}  // namespace

// Lays out a 52-byte header of 13 words, then the tables, the names and the code. The header holds
// one leading word, six counts at bytes 4 to 24 and six offsets at bytes 28 to 48, all offsets
// counted from the start of the blob.
std::vector<uint8_t> BuildShaderBlob(const ShaderBlobSpec& s) {
  std::vector<uint8_t> b(52, 0);
  struct NameFix {
    size_t at;
    std::string text;
  };
  std::vector<NameFix> names;
  // Records are fixed-size, so a name is written as a placeholder word and its position
  // remembered. An empty name is not remembered and keeps the 0.
  auto name = [&](const std::string& text) {
    if (!text.empty()) names.push_back({b.size(), text});
    Push(b, 0);
  };
  Put(b, 0, s.header);
  Put(b, 4, uint32_t(s.buffers.size()));
  Put(b, 8, uint32_t(s.variables.size()));
  Put(b, 12, uint32_t(s.samplers.size()));
  Put(b, 16, s.fourth_count);
  Put(b, 20, uint32_t(s.inputs.size()));
  // The code size leaves out the terminating zero and the padding added at the end.
  Put(b, 24, uint32_t(s.code.size()));
  // Each offset is the blob's size just before its table is appended, so every Put must stay
  // directly ahead of its loop. One buffer takes 20 bytes, which puts the variables at 72.
  Put(b, 28, uint32_t(b.size()));
  for (const auto& r : s.buffers) {
    name(r.name);
    Push(b, r.reg), Push(b, 0), Push(b, 0), Push(b, uint32_t(r.size));
  }
  Put(b, 32, uint32_t(b.size()));
  for (const auto& r : s.variables) {
    name(r.name);
    Push(b, uint32_t(r.buffer)), Push(b, uint32_t(r.offset)), Push(b, uint32_t(r.size)), Push(b, r.type);
    Push(b, uint32_t(r.columns)), Push(b, uint32_t(r.rows)), Push(b, uint32_t(r.elements));
  }
  Put(b, 36, uint32_t(b.size()));
  for (const auto& r : s.samplers) {
    name(r.name);
    Push(b, r.reg), Push(b, 0);
  }
  Put(b, 40, uint32_t(b.size()));
  for (uint32_t k = 0; k < s.fourth_count * 3; ++k) Push(b, 0);
  Put(b, 44, uint32_t(b.size()));
  for (const auto& r : s.inputs) {
    name(r.semantic);
    Push(b, r.index), Push(b, 0), Push(b, 0), Push(b, 0);
  }
  // Runs once the tables are complete: each placeholder receives the offset where its
  // zero-terminated text begins.
  for (const NameFix& n : names) {
    Put(b, n.at, uint32_t(b.size()));
    b.insert(b.end(), n.text.begin(), n.text.end());
    b.push_back(0);
  }
  Put(b, 48, uint32_t(b.size()));
  b.insert(b.end(), s.code.begin(), s.code.end());
  // The terminator comes first, then padding to a multiple of four: 101 bytes become 102, then
  // 104.
  b.push_back(0);
  while (b.size() % 4) b.push_back(0);
  return b;
}

void WriteShdrChunk(DataFileWriter& w, const std::vector<ShaderEntrySpec>& entries) {
  w.BeginChunk("SHDR");
  w.U32(uint32_t(entries.size()));
  std::vector<Label> labels(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty) {
      w.Null();
    } else {
      labels[i] = w.NewLabel();
      w.Ref(labels[i]);
    }
  }
  struct Blob {
    Label label;
    std::vector<uint8_t> bytes;
  };
  std::vector<Blob> blobs;
  // Text takes precedence over a blob, and a stage with neither gets a null reference. Blobs are
  // only queued here, because writing them at once would land their bytes in the middle of the
  // entry record.
  auto stage = [&](const std::vector<uint8_t>& blob, const std::string& text) {
    if (!text.empty()) {
      w.StringRef(text);
    } else if (!blob.empty()) {
      blobs.push_back({w.NewLabel(), blob});
      w.Ref(blobs.back().label);
    } else {
      w.Null();
    }
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const ShaderEntrySpec& e = entries[i];
    if (e.empty) continue;
    w.Bind(labels[i]);
    w.StringRef(e.name);
    // The top bit flags the extension, so type 1 with one is written as 0x80000001. The flag must
    // agree with the extra words appended after the attributes.
    w.U32(e.type | (e.extension ? 0x80000000u : 0));
    for (int k = 0; k < 6; ++k) w.Null();
    stage(e.vertex, e.vertex_text);
    stage(e.pixel, e.pixel_text);
    w.U32(uint32_t(e.attributes.size()));
    for (const std::string& a : e.attributes) w.StringRef(a);
    if (e.extension) {
      w.I32(1);
      for (int k = 0; k < 8; ++k) w.U32(0);
    }
  }
  for (const Blob& b : blobs) {
    // Aligning before binding makes the label point at the blob itself; the reverse order would
    // point it at the padding.
    w.Align(4);
    w.Bind(b.label);
    w.Bytes(b.bytes.data(), b.bytes.size());
  }
  w.EndChunk();
}

ShaderEntrySpec ColourShaderEntry(const std::string& name, const std::string& uniform) {
  ShaderBlobSpec v;
  v.buffers = {{"VSMatrices", 0, 320}};
  // 320 bytes is five 4x4 float matrices of 64 bytes each, matching the array declared in the GLSL
  // below.
  v.variables = {{"lc_Matrices", 0, 0, 320, 5, 4, 4, 5}};
  v.inputs = {{"POSITION", 0}, {"COLOR", 0}};
  // The position stands left of the matrix, so GLSL multiplies it as a row vector; swapping the
  // operands would apply the transpose.
  v.code =
      "#version 330 core\n"
      "layout(std140) uniform VSMatrices { mat4 lc_Matrices[5]; };\n"
      "layout(location = 0) in vec3 in_Position;\n"
      "layout(location = 1) in vec4 in_Colour;\n"
      "out vec4 v_Colour;\n"
      "void main() {\n"
      "  gl_Position = vec4(in_Position, 1.0) * lc_Matrices[4];\n"
      "  v_Colour = in_Colour;\n"
      "}\n";
  ShaderBlobSpec p;
  p.buffers = {{"PSValues", 0, 16}};
  p.variables = {{uniform, 0, 0, 16, 1, 4, 1, 0}};
  // `uniform` is spliced into the source, so it must be a valid GLSL identifier, and it has to
  // match the name in the variable table.
  p.code =
      "#version 330 core\n"
      "layout(std140) uniform PSValues { vec4 " + uniform + "; };\n"
      "in vec4 v_Colour;\n"
      "out vec4 out_Colour;\n"
      "void main() { out_Colour = v_Colour * " + uniform + "; }\n";
  ShaderEntrySpec e;
  e.name = name;
  e.vertex = BuildShaderBlob(v);
  e.pixel = BuildShaderBlob(p);
  return e;
}

// `body` runs after `c` holds the sampled, tinted colour and must assign out_Colour itself, since
// the surrounding code never does.
ShaderEntrySpec FilterShaderEntry(const std::string& name, const std::vector<std::string>& uniforms,
                                  const std::string& body) {
  ShaderBlobSpec v;
  v.buffers = {{"VSMatrices", 0, 320}};
  v.variables = {{"lc_Matrices", 0, 0, 320, 5, 4, 4, 5}};
  v.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
  v.code =
      "#version 330 core\n"
      "layout(std140) uniform VSMatrices { mat4 lc_Matrices[5]; };\n"
      "layout(location = 0) in vec3 in_Position;\n"
      "layout(location = 1) in vec4 in_Colour;\n"
      "layout(location = 2) in vec2 in_TexCoord;\n"
      "out vec4 v_Colour;\n"
      "out vec2 v_TexCoord;\n"
      "void main() {\n"
      "  gl_Position = vec4(in_Position, 1.0) * lc_Matrices[4];\n"
      "  v_Colour = in_Colour;\n"
      "  v_TexCoord = in_TexCoord;\n"
      "}\n";
  ShaderBlobSpec p;
  std::string block;
  // GLSL does not allow a uniform block without members, so an empty list omits both the block and
  // its buffer.
  if (!uniforms.empty()) {
    // Rounds the block up to whole 16-byte units: five floats take 20 bytes and give 32.
    const int32_t size = int32_t((uniforms.size() * 4 + 15) / 16 * 16);
    p.buffers = {{"PSFilter", 0, size}};
    block = "layout(std140) uniform PSFilter {";
    for (size_t i = 0; i < uniforms.size(); ++i) {
      // Consecutive scalar floats are packed four bytes apart under std140, so the third uniform
      // sits at offset 8.
      p.variables.push_back({uniforms[i], 0, int32_t(i * 4), 4, 0, 1, 1, 0});
      block += " float " + uniforms[i] + ";";
    }
    block += " };\n";
  }
  p.samplers = {{"lc_BaseTexture", 0}};
  p.code = "#version 330 core\n" + block +
           "uniform sampler2D lc_BaseTexture;\n"
           "in vec4 v_Colour;\n"
           "in vec2 v_TexCoord;\n"
           "out vec4 out_Colour;\n"
           "void main() {\n"
           "  vec4 c = texture(lc_BaseTexture, v_TexCoord) * v_Colour;\n  " +
           body + "\n}\n";
  ShaderEntrySpec e;
  e.name = name;
  e.vertex = BuildShaderBlob(v);
  e.pixel = BuildShaderBlob(p);
  return e;
}

ShaderEntrySpec Vec4FilterShaderEntry(const std::string& name, const std::vector<std::string>& uniforms,
                                      const std::string& body) {
  // Called for the name and vertex stage; the pixel blob it builds is replaced below.
  ShaderEntrySpec e = FilterShaderEntry(name, {}, body);
  ShaderBlobSpec p;
  std::string block;
  if (!uniforms.empty()) {
    p.buffers = {{"PSValues", 0, int32_t(uniforms.size() * 16)}};
    block = "layout(std140) uniform PSValues {";
    for (size_t i = 0; i < uniforms.size(); ++i) {
      // Each vec4 fills 16 bytes, so the second uniform starts at 16 and the block size needs no
      // rounding.
      p.variables.push_back({uniforms[i], 0, int32_t(i * 16), 16, 1, 4, 1, 0});
      block += " vec4 " + uniforms[i] + ";";
    }
    block += " };\n";
  }
  p.samplers = {{"lc_BaseTexture", 0}};
  p.code = "#version 330 core\n" + block +
           "uniform sampler2D lc_BaseTexture;\n"
           "in vec4 v_Colour;\n"
           "in vec2 v_TexCoord;\n"
           "out vec4 out_Colour;\n"
           "void main() {\n"
           "  vec4 c = texture(lc_BaseTexture, v_TexCoord) * v_Colour;\n  " +
           body + "\n}\n";
  e.pixel = BuildShaderBlob(p);
  return e;
}

void WriteFedsChunk(DataFileWriter& w, const std::vector<EffectEntrySpec>& entries) {
  w.BeginChunk("FEDS");
  w.U32(1);  // a word the runner does not read
  std::vector<Label> labels = w.OffsetList(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    w.Bind(labels[i]);
    w.StringRef(entries[i].name);
    // Empty info is written as a null reference, not as a reference to an empty string.
    if (entries[i].info.empty()) w.Null();
    else w.StringRef(entries[i].info);
  }
  w.EndChunk();
}

}  // namespace tools
