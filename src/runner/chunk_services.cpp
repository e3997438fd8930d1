// Stand-ins for the services the chunk readers feed (see chunk_services_internal.h).
#include "runner/chunk_services_internal.h"

#include <cstring>

namespace {
struct Services {
  std::vector<TextureEntry> textures;
  std::vector<TextureGroup> groups;
  std::vector<SequenceAsset> sequences;
  std::vector<const uint8_t*> particleSystems;
  std::vector<const uint8_t*> uiLayers;
  int32_t uiElementValue = 0;
  std::vector<EffectDescription> effects;
  AudioCalls audio;
  AssetNameFn assetName = nullptr;
};
Services& S() {
  static Services s;
  return s;
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

namespace chunk_standin {
std::vector<TextureEntry>& TextureTable() { return S().textures; }

int32_t Texture_AllocSlot() {
  S().textures.push_back(TextureEntry{});
  S().textures.back().inUse = true;
  return int32_t(S().textures.size() - 1);
}

int32_t Texture_CreateFromBlob(const uint8_t* blob, uint32_t size, uint32_t pageWidth,
                               uint32_t pageHeight, bool flag0) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint32_t w = 0, h = 0;
  if (size >= 24 && std::memcmp(blob, kPng, 8) == 0 && std::memcmp(blob + 12, "IHDR", 4) == 0) {
    w = BigEndian32(blob + 16);
    h = BigEndian32(blob + 20);
  } else if (uint64_t(pageWidth) * pageHeight * 4 == size && size != 0) {
    w = pageWidth;
    h = pageHeight;
  }
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return -1;
  const int32_t id = Texture_AllocSlot();
  TextureEntry& e = S().textures[size_t(id)];
  e.hasDevice = true;
  if (!flag0) e.deviceFlags |= 0x2;
  e.width = e.originalWidth = int32_t(w);
  e.height = e.originalHeight = int32_t(h);
  e.texelWidth = 1.0f / float(w);
  e.texelHeight = 1.0f / float(h);
  return id;
}

std::vector<TextureGroup>& TextureGroups() { return S().groups; }
}  // namespace chunk_standin
std::vector<SequenceAsset>& Sequences() { return S().sequences; }
std::vector<const uint8_t*>& ParticleSystemAssets() { return S().particleSystems; }
std::vector<const uint8_t*>& UILayers() { return S().uiLayers; }
int32_t& UILayer_ElementValue() { return S().uiElementValue; }
std::vector<EffectDescription>& EffectDescriptions() { return S().effects; }
AudioCalls& Audio_Recorded() { return S().audio; }

void Asset_SetNameLookup(AssetNameFn fn) { S().assetName = fn; }
const char* GetAssetByKind(int32_t index, int32_t kind) {
  return S().assetName ? S().assetName(index, kind) : nullptr;
}

void ChunkServices_Reset() {
  AssetNameFn keep = S().assetName;
  S() = Services{};
  S().assetName = keep;
}
