// Script vertex formats and per-shader input-layout caches.
#include "gfx/device/vertex_format.h"

#include <memory>
#include <unordered_map>

#include "core/debug_output.h"
#include "gfx/device/batch.h"
#include "platform/gpu/gpu.h"

namespace {

// Builds script vertex formats and joins them to shader inputs as gpu input layouts. A format
// under construction lives in the registry's building slot; VertexFormat_End gives it an id and
// moves it into the map, where VertexFormat_Find looks it up through a one-entry cache.
// Shader_GetInputLayout has Describe match each shader input to an element, then keeps the result
// in the shader's own cache. That cache pointer is not owning, so code that removes formats has to
// clear it as well.
struct Registry {
  std::unordered_map<uint32_t, std::unique_ptr<VertexFormat>> formats;
  VertexFormat* cache = nullptr;
  std::unique_ptr<VertexFormat> building;
  // The bit the next added element takes. Zero means that no bit is left or that nothing is being
  // built.
  uint32_t bit = 0;
  uint32_t counter = 0;
};

Registry& R() {
  static Registry r;
  return r;
}

const char* const kUsageNames[15] = {"INVALID", "POSITION", "COLOR", "NORMAL", "TEXCOORD",
                                     "BLENDWEIGHT", "BLENDINDICES", "PSIZE", "TANGENT", "BINORMAL",
                                     "TESSFACTOR", "POSITIONT", "FOG", "DEPTH", "SAMPLE"};

// Types 1 to 4 are that many floats, 5 is four normalised bytes and 6 four plain bytes. Type 0,
// which Describe leaves on an unmatched input, answers false so that the caller skips it.
bool ElementOf(uint32_t type, gpu::AttribType* attrib, int* components) {
  switch (type) {
    case 1: case 2: case 3: case 4: *attrib = gpu::AttribType::Float; *components = int(type); return true;
    case 5: *attrib = gpu::AttribType::UByteNorm; *components = 4; return true;
    case 6: *attrib = gpu::AttribType::UByte; *components = 4; return true;
    default: return false;
  }
}

// Built-in layouts by stride: (usage, type, offset).
struct BuiltinElement {
  uint32_t format, usage, type, offset;
};
// Each group fills its stride without gaps. For 24: texture coordinates take bytes 0-7, colour
// 8-11 and position 12-23.
const BuiltinElement kBuiltinElements[] = {
    {16, kUsagePosition, 3, 0},  {16, kUsageColour, 5, 12},  {24, kUsageTexCoord, 2, 0},
    {24, kUsageColour, 5, 8},    {24, kUsagePosition, 3, 12}, {36, kUsagePosition, 3, 0},
    {36, kUsageNormal, 3, 12},   {36, kUsageColour, 5, 24},  {36, kUsageTexCoord, 2, 28},
};

// Element descriptions for each input (type 0: input left out). False when nothing matched.
bool Describe(uint32_t formatId, const ShaderInput* inputs, int inputCount, std::vector<VertexElementDesc>* out) {
  out->assign(size_t(inputCount), VertexElementDesc{0, 0, 0, 0});
  int found = 0;
  const VertexFormat* f = (formatId & kVertexFormatIdBit) ? VertexFormat_Find(formatId) : nullptr;
  // Without this return a stale script id would go on to the search of the built-in table below,
  // since its record is null.
  if ((formatId & kVertexFormatIdBit) && !f) return false;
  for (int i = 0; i < inputCount && found < 32; ++i) {
    if (f) {
      // Both usage and semantic index must agree here, so a second texture coordinate input needs
      // a second texture coordinate element in the format.
      for (const VertexElementDesc& d : f->descriptions)
        if (d.usage == inputs[i].usage && d.semanticIndex == inputs[i].semanticIndex) {
          (*out)[size_t(i)] = d;
          ++found;
          break;
        }
    } else {
      // Built-in elements are matched by usage alone; the input's own semantic index is copied
      // into the description.
      for (const BuiltinElement& e : kBuiltinElements)
        if (e.format == formatId && e.usage == inputs[i].usage) {
          (*out)[size_t(i)] = {e.usage, inputs[i].semanticIndex, e.type, e.offset};
          ++found;
          break;
        }
    }
  }
  // One matched input is enough for success. The others keep type 0 and are left out of the
  // layout.
  return found > 0;
}

}  // namespace

const char* VertexUsage_Name(uint32_t usage) { return kUsageNames[usage <= 14 ? usage : 0]; }

int VertexFormat_TypeSize(uint32_t type) {
  static const int sizes[7] = {0, 4, 8, 12, 16, 4, 4};
  return type <= 6 ? sizes[type] : 0;
}

VertexFormat* VertexFormat_Find(uint32_t id) {
  Registry& r = R();
  // The cached record is compared by its own id, so it must never outlive its place in the map.
  if (r.cache && r.cache->id == id) return r.cache;
  auto it = r.formats.find(id);
  // A miss stores null, which merely sends the next lookup to the map.
  r.cache = it == r.formats.end() ? nullptr : it->second.get();
  return r.cache;
}

bool VertexFormat_Begin() {
  Registry& r = R();
  if (r.building) return false;
  r.building = std::make_unique<VertexFormat>();
  r.bit = 1;
  return true;
}

bool VertexFormat_Building() { return R().building != nullptr; }

bool VertexFormat_Add(uint32_t type, uint32_t usage, bool* tooMany) {
  Registry& r = R();
  *tooMany = false;
  if (!r.building) return false;
  // The 32nd element takes bit 0x80000000, and the shift after it leaves 0, so the 33rd call ends
  // here with the format unchanged.
  if (r.bit == 0) {
    *tooMany = true;
    return false;
  }
  VertexFormat& f = *r.building;
  uint32_t offset = 0;
  // Elements are packed in the order added. After a three-float position (12 bytes) and a colour
  // (4), the next element starts at 16.
  for (const VertexElement& e : f.elements) offset += uint32_t(VertexFormat_TypeSize(e.type));
  f.elements.push_back({offset, type, usage, r.bit});
  f.elementBits |= r.bit;
  f.stride = offset + uint32_t(VertexFormat_TypeSize(type));
  f.usageMask |= 1u << (usage & 31);
  r.bit <<= 1;
  return true;
}

uint32_t VertexFormat_End() {
  Registry& r = R();
  if (!r.building) return 0;
  // Moving the record out empties the building slot, so a new format can be begun from here on.
  std::unique_ptr<VertexFormat> f = std::move(r.building);
  // The first format gets 0x1000000, the second 0x1000001. The set bit keeps them apart from
  // built-in strides such as 24.
  f->id = r.counter++ | kVertexFormatIdBit;
  uint32_t perUsage[32] = {};
  f->descriptions.reserve(f->elements.size());
  // Elements of one usage are numbered in the order added: two texture coordinates get semantic
  // indexes 0 and 1, while a colour between them starts its own count at 0.
  for (const VertexElement& e : f->elements)
    f->descriptions.push_back({e.usage, perUsage[e.usage & 31]++, e.type, e.offset});
  r.bit = 0;
  // The id is read before the move below, which leaves f null.
  const uint32_t id = f->id;
  r.formats[id] = std::move(f);
  return id;
}

void VertexFormat_Delete(uint32_t id) {
  // The flush comes before the lookup, so vertices still waiting in the batch go out while the
  // format exists.
  Graphics_FlushBatch();
  Registry& r = R();
  auto it = r.formats.find(id);
  if (it == r.formats.end()) return;
  // Erasing destroys the record, and a cache left pointing at it would be read by the next
  // VertexFormat_Find.
  if (r.cache == it->second.get()) r.cache = nullptr;
  r.formats.erase(it);
}

void VertexFormat_FreeAll() {
  Graphics_FlushBatch();
  Registry& r = R();
  r.formats.clear();
  r.cache = nullptr;
  // The next game numbers its formats from the start again.
  r.building.reset();
  r.bit = 0;
  r.counter = 0;
}

uint32_t VertexFormat_Stride(uint32_t format) {
  if (!(format & kVertexFormatIdBit)) return format;
  if (const VertexFormat* f = VertexFormat_Find(format)) return f->stride;
  Output_Printf(OutputChannel::Log, "Invalid vertex format: 0x%x\n", format);
  return 1;
}

uint32_t Shader_GetInputLayout(uint32_t formatId, InputLayoutCache* cache, const ShaderInput* inputs,
                               int inputCount, uint32_t program) {
  // Nothing is stored on this path, so a later call with a valid program can still build the
  // layout.
  if (!cache || !inputs || !program) return 0;
  // Entries are compared by format id and not by program, so one cache must serve one program
  // only. The last hit is tried first because repeated draws tend to keep the same format.
  if (cache->lastHit >= 0 && size_t(cache->lastHit) < cache->entries.size() &&
      cache->entries[size_t(cache->lastHit)].formatId == formatId)
    return cache->entries[size_t(cache->lastHit)].layout;
  for (size_t i = 0; i < cache->entries.size(); ++i)
    if (cache->entries[i].formatId == formatId) {
      cache->lastHit = int(i);
      return cache->entries[i].layout;
    }
  InputLayoutCache::Entry entry{formatId, 0};
  std::vector<VertexElementDesc> descs;
  if (Describe(formatId, inputs, inputCount, &descs)) {
    std::vector<gpu::InputElement> elements;
    for (int i = 0; i < inputCount; ++i) {
      gpu::InputElement e;
      // Inputs without an element are dropped, so the layout may hold fewer elements than the
      // shader has inputs.
      if (!ElementOf(descs[size_t(i)].type, &e.type, &e.components)) continue;
      e.name = inputs[i].name;
      e.offset = int(descs[size_t(i)].offset);
      elements.push_back(std::move(e));
    }
    std::string message;
    entry.layout = gpu::CreateInputLayout(elements.data(), int(elements.size()), program, &message);
    if (!entry.layout)
      Output_Printf(OutputChannel::Log,
                    "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
  }
  // The entry is stored even with layout 0, so a failed format is not built again until the cache
  // is released.
  cache->entries.push_back(entry);
  return entry.layout;
}

void InputLayoutCache_Release(InputLayoutCache* cache) {
  for (const auto& e : cache->entries) gpu::DestroyInputLayout(e.layout);
  cache->entries.clear();
  // An old hit index must not survive into a refilled cache, where it could name another entry.
  cache->lastHit = -1;
}

std::vector<int> Shader_DescribeInputLayout(uint32_t formatId, const ShaderInput* inputs, int inputCount) {
  std::vector<VertexElementDesc> descs;
  std::vector<int> offsets(size_t(inputCount), -1);
  // Uses the same matching as the real layout. When nothing matches, each offset stays -1.
  if (!Describe(formatId, inputs, inputCount, &descs)) return offsets;
  for (int i = 0; i < inputCount; ++i)
    if (descs[size_t(i)].type) offsets[size_t(i)] = int(descs[size_t(i)].offset);
  return offsets;
}
