// What the runner's own chunk readers keep from the data file: the header (GEN8), the options
// (OPTN and "options.ini"), the string, code and variable tables, the texture-page mapping, the
// code lists and feature names, the embedded images and the language tables.
//
// Pointers held here point into the data-file image (never freed by their holder) and are valid
// until `FreeGameData`; copies (the header's texts, the room order) live until the next load.
// Every value was checked against its chunk and the image before it was kept. Each group of
// values is one object reached through one accessor; `GameData_Reset` puts all of them back to
// their process-start values.
//
// Threading: main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The header chunk. Its game id, names and debug-disabled byte live in the game state
// (instance/game_state.h), which the built-in variables and saved games read.
struct Gen8Values {
  const uint8_t* body = nullptr;  // the GEN8 body in the image
  uint32_t length = 0;
  uint8_t formatVersion = 0;
  bool newCodeFormat = false;  // format 15 and later
  std::string configName = "Default";
  uint32_t lastInstanceId = 0;
  uint32_t lastTileId = 0;
  uint32_t windowWidth = 800;  // kept when the header has none or an unusable one
  uint32_t windowHeight = 480;
  uint32_t windowFlags = 2;
  uint64_t functionClassMask = ~0ull;
  uint32_t debuggerPort = 0;
  std::vector<uint32_t> roomOrder;
  double headerGameSpeed = 0.0;  // 0 below format 14
};
Gen8Values& Gen8();

// Run-time options: OPTN flags and constants, "options.ini" and the load-time defaults.
struct GameOptions {
  bool showCursor = true;            // bit 4
  bool altEnterFullscreen = true;    // bit 9
  bool freezeOnFocusLost = false;    // bit 15
  bool abortOnAllErrors = false;     // bit 21
  bool collisionCompatibility = false;  // bit 27
  bool sandboxOff = false;           // bit 28, never in live-wallpaper mode
  bool arrayCopyOnWrite = true;      // bit 29
  bool strictJson = true;            // !bit 30
  bool strictNumberConversion = true;  // !bit 31
  bool methodOtherRule = true;       // !bit 32
  bool audioThrowOnError = true;     // !bit 33
  uint32_t windowColour = 0xFF000000u;  // 0xFFBBGGRR
  uint32_t drawColour = 0;  // "@@DrawColour"; black without it, as the draw state starts
  uint32_t defaultDrawColour = 0;
  int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;
  std::string debugServerAddress;
  int32_t debugServerPort = 0;
};
GameOptions& Options();

// Strings, code and variables (first walk).
struct CodeTables {
  const uint8_t* stringTable = nullptr;  // STRG record offsets
  uint32_t stringCount = 0;
  const uint8_t* codeTable = nullptr;  // CODE entry offsets
  uint32_t codeCount = 0;
  bool codeLoaded = false;
  uint32_t globalVarCount = 0;
  uint32_t instanceVarCount = 0;
  uint32_t localVarCount = 0;
  // Bytecode ranges of the CODE chunk as file offsets [begin, end), sorted, merged.
  std::vector<std::pair<uint32_t, uint32_t>> bytecodeRanges;
  uint64_t bytecodeBytes = 0;
  uint64_t nameLookups = 0;  // names resolved by VARI and FUNC (one per entry)
  uint64_t patchedUses = 0;
};
CodeTables& Code();
// The text of a string index, or null outside the table.
const char* Strings_Get(uint32_t index);

// Texture pages.
struct TextureData {
  const uint8_t* pageEntries = nullptr;  // TPAG body
  std::vector<int32_t> txtrToTextureId;
  int32_t txtrCount = 0;
};
TextureData& Textures();

// Other chunks.
struct EmbeddedImage {
  const char* name;            // null for offset 0
  const uint8_t* pageEntry;    // texture-page entry, null for offset 0
};
struct OtherChunks {
  std::vector<uint32_t> globalInit;  // GLOB code indices
  std::vector<uint32_t> gameEnd;     // LCEN code indices
  std::vector<const char*> features;
  std::vector<EmbeddedImage> embeddedImages;
  const EmbeddedImage* fallbackTexture = nullptr;  // first name holding "fallbacktexture"
};
OtherChunks& Others();

// Languages.
struct Language {
  const char* name;
  const char* region;
  std::vector<const char*> texts;  // one per key
};
struct LanguageTables {
  std::vector<const char*> keys;
  std::vector<Language> languages;
  int32_t current = -1;
};
LanguageTables& Languages();

void GameData_Reset();
