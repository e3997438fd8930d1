// Stand-ins for the services the runner's chunk readers hand their entries to, until their
// owners land: the texture table and texture groups (ids handed out in order), and recording
// fakes for sequences, particle systems, UI layers, effect descriptions and the audio library.
// Each keeps the name its owner will give it; tests read what was recorded.
//
// Threading: main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Texture table (one entry per texture page). In a namespace of its own: the graphics folder's
// real table has the same names.
namespace chunk_standin {
struct TextureEntry {
  bool inUse = false;
  bool hasDevice = false;      // pixels came from an embedded blob
  uint32_t deviceFlags = 0;    // 0x2: blob flag bit 0 clear; 0x10: level count stored
  uint32_t deviceLevels = 0;
  int32_t width = 1, height = 1;
  int32_t originalWidth = 1, originalHeight = 1;
  float texelWidth = 1.0f, texelHeight = 1.0f;
  int32_t pageIndex = -1;      // -1: no pixels in the data file (an external page)
  int32_t txtrIndex = -1;      // the TXTR index it was made from
  uint32_t levelCount = 0;
  uint32_t groupNumber = 0;    // the page's number within its texture group
  int32_t groupIndex = -1;
  bool internalGroup = false;
};
std::vector<TextureEntry>& TextureTable();
int32_t Texture_AllocSlot();
// Decodes the blob's size (PNG header, or raw RGBA of the page's size); -1 when it cannot.
int32_t Texture_CreateFromBlob(const uint8_t* blob, uint32_t size, uint32_t pageWidth,
                               uint32_t pageHeight, bool flag0);

struct TextureGroup {
  std::string name;
  std::vector<int32_t> textureIds;  // TXTR indices until TXTR rewrites them
};
std::vector<TextureGroup>& TextureGroups();
}  // namespace chunk_standin
using namespace chunk_standin;  // NOLINT: runner files never see the real table

// Recording fakes.
struct SequenceAsset {
  int32_t index;
  const uint8_t* record;
  bool fromDataFile;
};
std::vector<SequenceAsset>& Sequences();
std::vector<const uint8_t*>& ParticleSystemAssets();  // null: an empty slot
std::vector<const uint8_t*>& UILayers();
int32_t& UILayer_ElementValue();
struct EffectDescription {
  std::string name;
  const uint8_t* description;
};
std::vector<EffectDescription>& EffectDescriptions();

struct AudioAssetDesc {
  std::string name;
  std::optional<std::string> path;
  int32_t kind;
  float gain;
  uint32_t group;
  uint32_t dataIndex;
  float pitch;
};
struct AudioCalls {
  std::vector<std::string> groups;
  std::vector<AudioAssetDesc> assets;
  std::vector<std::pair<uint32_t, const uint8_t*>> data;  // (data index, record) of group 0
  int calls = 0;  // every library call
};
AudioCalls& Audio_Recorded();

// The name of an asset by index and kind, or null (game preparation's GetAssetByKind).
using AssetNameFn = const char* (*)(int32_t index, int32_t kind);
void Asset_SetNameLookup(AssetNameFn fn);
const char* GetAssetByKind(int32_t index, int32_t kind);

void ChunkServices_Reset();
