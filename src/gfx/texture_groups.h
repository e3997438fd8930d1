// Texture groups from the TGIN chunk: default groups (pages in the data file, resident from the
// start) and dynamic groups (one external file per page, loaded on demand by the load manager).
// The reader checks every offset and list against the data file and refuses the chunk on any that
// leaves it; a group whose name, directory or extension could step outside the game's folders
// ("..", an absolute path, a backslash) is refused too, since page paths are built from them.
//
// Threading: main thread; GetStatus reads the loader's requests under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureGroup {
  std::string name, directory, extension;
  uint32_t type = 0;  // 0 default, 1 dynamic
  uint8_t loaded = 0, fetched = 0, hasError = 0;
  std::vector<int32_t> textureIds;  // page indices until the pages exist, then texture ids
  std::vector<uint32_t> sprites, fonts, tilesets;
};

enum class TginResult { Read, Ignored, Refused };
// `file` is the whole data file (offsets count from its start); body and length the chunk's.
// Refused: *error names the bad field. Ignored: a version above 1 (no groups).
TginResult TextureGroups_Load(const uint8_t* file, size_t fileSize, const uint8_t* body, uint32_t length,
                              std::string* error);
void TextureGroups_Clear();
// Rewrites page indices below pageCount to texture ids through the map, then ties textures to groups.
void TextureGroups_MapPages(const int32_t* pageToTexture, int32_t pageCount);
void TextureGroups_AssignTextures();

int32_t TextureGroup_Count();
TextureGroup* TextureGroup_Get(int32_t index);
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* indexOut);
TextureGroup* TextureGroup_FindByTexture(int32_t textureId);
void TextureGroup_RefreshStatus(int32_t index);
void TextureGroup_MarkNotLoaded(int32_t index);  // a texture of the group was freed
int TextureGroup_GetStatus(int32_t index);       // -1, 0 Unloaded, 1 Loading, 2 Loaded, 3 Fetched
const char* TextureGroup_StatusName(int status);
