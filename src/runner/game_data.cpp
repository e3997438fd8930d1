// The kept values of the chunk readers and the steps around the walks.
#include "ui/layers/ui_layers.h"
#include "runner/game_data.h"

#include <cstring>

#include "font/font.h"
#include "gfx/device/textures.h"
#include "gfx/graphics.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "runner/chunk_readers_internal.h"
#include "runner/script_table.h"
#include "runner/chunk_services_internal.h"
#include "runner/tags.h"
#include "sprite/background/background.h"
#include "sequence/sequence.h"
#include "instance/objects.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "vm/code.h"

Gen8Values& Gen8() {
  static Gen8Values values;
  return values;
}

GameOptions& Options() {
  static GameOptions options;
  return options;
}

CodeTables& Code() {
  static CodeTables tables;
  return tables;
}

TextureData& Textures() {
  static TextureData data;
  return data;
}

OtherChunks& Others() {
  static OtherChunks chunks;
  return chunks;
}

LanguageTables& Languages() {
  static LanguageTables tables;
  return tables;
}

void Chunks_BeginFirstWalk() {
  Gen8() = Gen8Values{};
  Code_ResetTables();
  vm::Code_SetChunk(vm::CodeChunk{});
}

void Chunks_BeginSecondWalk() {
  Options_SetLoadDefaults();
  std::vector<uint32_t>().swap(Gen8().roomOrder);
  Textures() = TextureData{};
  TexturePages_Reset();
  Others() = OtherChunks{};
  UILayers_Reset();
  Languages() = LanguageTables{};
  TagManager::Reset();
  Object_FreeAll();
  TimeLine_Init();
  Path_FreeAll();
  SpriteChunk_Reset();
  BackgroundChunk_Reset();
  Sequences_Reset();
  Font_InitFreeType();
  Script_Init();
}

void Chunks_EndSecondWalk() {
  OtherChunks& o = Others();
  o.fallbackTexture = nullptr;
  for (const EmbeddedImage& image : o.embeddedImages) {
    if (image.name != nullptr && std::strstr(image.name, "fallbacktexture") != nullptr) {
      o.fallbackTexture = &image;
      break;
    }
  }
  Font_InitSDFShaders();
  Background_RecreateTextures();
}

void GameData_Reset() {
  Gen8() = Gen8Values{};
  Options_Reset();
  Code_ResetTables();
  Textures() = TextureData{};
  TexturePages_Reset();
  Others() = OtherChunks{};
  Languages() = LanguageTables{};
  TagManager::Reset();
  ChunkServices_Reset();
  SpriteChunk_Reset();
  BackgroundChunk_Reset();
  // What the chunks handed to the graphics tables (the data file's blobs are not theirs to free).
  TexturePageEntry_ForgetAll();
  Texture_FreeAll();
  Graphics_ClearStaticBlobRanges();
  TextureGroups_Clear();
  EmbeddedImages_Clear();
  Graphics_ResetTextureTable();
}
