// Script vertex formats and input layouts. A format is built element by element (begin, add...,
// end) and then found by its id, which always has bit 24 set and is never reused, so a stale id
// finds nothing rather than another format. Built-in layouts are named by their stride alone (16,
// 24, 36) and are not records here.
//
// Input layouts tie a format to a program's inputs. Each shader keeps an InputLayoutCache keyed by
// format id; a failed build is remembered (null entry) so its message is printed once.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kVertexFormatIdBit = 0x1000000;

// Vertex usage codes 1-14 (0 is invalid).
enum VertexUsage : uint32_t {
  kUsagePosition = 1, kUsageColour, kUsageNormal, kUsageTexCoord, kUsageBlendWeight,
  kUsageBlendIndices, kUsagePSize, kUsageTangent, kUsageBinormal, kUsageTessFactor,
  kUsagePositionT, kUsageFog, kUsageDepth, kUsageSample
};
const char* VertexUsage_Name(uint32_t usage);  // "POSITION" ...; "INVALID" outside 1-14

struct VertexElement {
  uint32_t offset, type, usage, bit;
};
// A prepared element description: usage, semantic index (earlier elements of the same usage),
// type (1-6) and byte offset.
struct VertexElementDesc {
  uint32_t usage, semanticIndex, type, offset;
};
struct VertexFormat {
  uint32_t id = 0;
  std::vector<VertexElement> elements;
  std::vector<VertexElementDesc> descriptions;  // prepared at end
  uint32_t elementBits = 0;
  uint32_t stride = 0;
  uint32_t usageMask = 0;
};

int VertexFormat_TypeSize(uint32_t type);  // 4, 8, 12, 16, 4, 4 for types 1-6, else 0
VertexFormat* VertexFormat_Find(uint32_t id);
// Builder. Begin fails (false) while building; Add fails when nothing is being built (false,
// *tooMany false) or after the 32nd element (false, *tooMany true); End answers 0 when nothing
// is being built.
bool VertexFormat_Begin();
bool VertexFormat_Building();
bool VertexFormat_Add(uint32_t type, uint32_t usage, bool* tooMany);
uint32_t VertexFormat_End();
void VertexFormat_Delete(uint32_t id);  // flushes the batch first; unknown ids do nothing
void VertexFormat_FreeAll();  // also restarts the ids (a format being built goes too)
// Stride of a format argument: built-in values are their own stride; a script id its format's,
// or 1 with "Invalid vertex format: 0x%x\n" when it names nothing.
uint32_t VertexFormat_Stride(uint32_t format);


// --- input layouts ---------------------------------------------------------------------------------
struct ShaderInput {
  uint32_t usage = 0, semanticIndex = 0;
  std::string name;  // the program's input variable
};
struct InputLayoutCache {
  struct Entry {
    uint32_t formatId;
    uint32_t layout;  // gpu-layer layout id, 0 when none could be made
  };
  std::vector<Entry> entries;
  int lastHit = -1;
};
// The layout of (format, program), built on first use. 0: no layout (mismatch reported once).
uint32_t Shader_GetInputLayout(uint32_t formatId, InputLayoutCache* cache, const ShaderInput* inputs,
                               int inputCount, uint32_t program);
void InputLayoutCache_Release(InputLayoutCache* cache);
// Per-element detail of a built layout, for tests: the offsets given to each input, in input order
// (-1 for an input left out).
std::vector<int> Shader_DescribeInputLayout(uint32_t formatId, const ShaderInput* inputs, int inputCount);
