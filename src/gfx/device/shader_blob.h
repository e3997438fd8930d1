// The shader blob and the SHDR chunk, unpacked and checked without a device.
//
// A blob is one little-endian block: a 13-word header (header word, the counts of constant
// buffers, variables, samplers, a fourth table and inputs, the code size, then the byte offsets of
// the five tables and of the code), then the tables and the code. Every offset is from the blob's
// first byte; a name is the offset of a NUL-terminated string (0: none). The code of this runner's
// blobs is GLSL 330 text. The fourth table is never read.
//
// The SHDR chunk: u32 N, N entry offsets (0 empty); an entry is name, type word (bit 31: an
// extension block follows), six offsets for other renderers, this renderer's vertex and pixel
// blob offsets, A attribute count, A attribute-name offsets, then with bit 31 a version word and,
// from version 1, four (offset, size) pairs. All offsets are from the data file's first byte.
// When exactly one of the two blob offsets is set it names the building tool's error text.
//
// Everything here reads outside bytes: every offset, count and name is checked against the bytes
// given, and a failure is a message, never a read outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ShaderBufferRow {
  std::string name;
  uint32_t reg = 0;
  uint32_t word2 = 0, word3 = 0;  // carried, not read
  int32_t size = 0;               // bytes
};
struct ShaderVariableRow {
  std::string name;
  int32_t buffer = 0;  // constant buffer of the same blob
  int32_t offset = 0, size = 0;
  uint32_t type = 0;
  int32_t columns = 0, rows = 0, elements = 0;
};
struct ShaderSamplerRow {
  std::string name;
  uint32_t reg = 0, word2 = 0;
};
struct ShaderInputRow {
  std::string semantic;
  uint32_t index = 0;
  uint32_t word2 = 0, word3 = 0, word4 = 0;
};
struct ShaderReflection {
  uint32_t header = 0;
  std::vector<ShaderBufferRow> buffers;
  std::vector<ShaderVariableRow> variables;
  std::vector<ShaderSamplerRow> samplers;
  std::vector<ShaderInputRow> inputs;
  std::string code;
};

// Largest constant buffer a blob may declare (larger ones are refused as malformed).
constexpr int32_t kShaderMaxBufferBytes = 65536;

// Unpacks `available` bytes from `blob` (the blob may be shorter; nothing past it is read). False,
// with the reason in *error, when a table, name or the code does not lie inside them.
bool ShaderReflection_Unpack(const uint8_t* blob, size_t available, ShaderReflection* out, std::string* error);

// Vertex usage code of an input semantic, compared without regard to case: POSITION 1 ... FOG 12;
// any other name 4 (TEXCOORD).
uint32_t ShaderSemantic_Usage(const char* name);

struct ShaderChunkEntry {
  bool present = false;           // false: an empty slot
  bool bad = false;               // an offset or name outside the file: loads as an invalid shader
  std::string name;
  uint32_t type = 1;
  const uint8_t* vertex = nullptr;  // blob or error text, null when absent
  size_t vertexBytes = 0;           // bytes from it to the end of the file
  const uint8_t* pixel = nullptr;
  size_t pixelBytes = 0;
  std::vector<std::string> attributes;
  std::string problem;            // why it is bad
};
// Reads the SHDR chunk `body` (`length` bytes) of the file image. False (with *error) only when the
// entry table itself passes the chunk; bad entries are marked, not refused.
bool ShaderChunk_Parse(const uint8_t* image, size_t imageSize, const uint8_t* body, size_t length,
                       std::vector<ShaderChunkEntry>* out, std::string* error);
