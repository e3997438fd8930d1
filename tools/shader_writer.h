// Shader blobs and the SHDR chunk, for test games.
//
// A blob carries a GLSL 330 text and the reflection rows the runner reads. Conventions for the
// text, so that the rows and the compiled program agree:
//  - it starts with "#version 330 core";
//  - every non-sampler uniform sits in a named std140 block ("layout(std140) uniform Name { ... };")
//    declared in the blob's buffer rows under the same name and its register; blocks of the two
//    stages have different names (GL blocks are program-wide);
//  - no "binding" layouts: blocks and samplers are bound to their rows' registers by the runner;
//  - vertex inputs use "layout(location = k)" for input row k.
// Row sizes and offsets are D3D-style (a block's size is a multiple of 16; std140 gives the same
// offsets for vec4s, scalars packed into registers and 16-byte-stride arrays).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct ShaderBlobSpec {
  struct Buffer {
    std::string name;
    uint32_t reg = 0;
    int32_t size = 16;
  };
  struct Variable {
    std::string name;
    int32_t buffer = 0, offset = 0, size = 16;
    uint32_t type = 0;
    int32_t columns = 4, rows = 1, elements = 0;
  };
  struct Sampler {
    std::string name;
    uint32_t reg = 0;
  };
  struct Input {
    std::string semantic;
    uint32_t index = 0;
  };
  uint32_t header = 0;
  std::vector<Buffer> buffers;
  std::vector<Variable> variables;
  std::vector<Sampler> samplers;
  std::vector<Input> inputs;
  uint32_t fourth_count = 0;  // rows of the table the runner never reads (written as zeros)
  std::string code;
};
std::vector<uint8_t> BuildShaderBlob(const ShaderBlobSpec& spec);

struct ShaderEntrySpec {
  bool empty = false;                   // an empty slot
  std::string name;
  uint32_t type = 1;
  std::vector<uint8_t> vertex, pixel;   // blobs; empty: absent ...
  std::string vertex_text, pixel_text;  // ... unless a text (the building tool's error) is given
  std::vector<std::string> attributes;
  bool extension = false;               // an extension block of version 1 with four empty blobs
};
void WriteShdrChunk(DataFileWriter& w, const std::vector<ShaderEntrySpec>& entries);

// A position + colour pair: the vertex stage passes colour times the block's vec4 named
// `uniform` of the pixel stage's block `block` (pixel b0); lc_Matrices in vertex b0.
ShaderEntrySpec ColourShaderEntry(const std::string& name, const std::string& uniform);

// A filter shader over the base texture: position, colour and texture coordinates in, the pixel
// stage's `body` computes out_Colour from `c` (the texel times the vertex colour) and the floats
// of `uniforms` (one pixel-stage block "PSFilter", four bytes apart from offset 0).
ShaderEntrySpec FilterShaderEntry(const std::string& name, const std::vector<std::string>& uniforms,
                                  const std::string& body);

// The same filter with every uniform a vec4 register of the pixel block "PSValues" (16 bytes
// apart from offset 0): the runner writes a vector of fewer floats into the register's first ones.
ShaderEntrySpec Vec4FilterShaderEntry(const std::string& name, const std::vector<std::string>& uniforms,
                                      const std::string& body);

// FEDS: one entry per effect type, its name and info text (empty: no text).
struct EffectEntrySpec {
  std::string name;
  std::string info;
};
void WriteFedsChunk(DataFileWriter& w, const std::vector<EffectEntrySpec>& entries);

}  // namespace tools
