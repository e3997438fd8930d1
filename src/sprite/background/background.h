// Backgrounds: image assets that double as tile sets. The BGND chunk builds one CBackground per
// entry into the background table, indexed by asset index; data-file backgrounds borrow their
// texture-page entry and tile-id array from the loaded data file (which outlives them), backgrounds
// made from pixels own a bitmap, a texture and a page entry. Tile ids are copied out of the file.
//
// Tilemaps read the tile fields through Background_Data; the asset lookup asks Background_Exists
// and Background_GetName.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CBitmap32;
class IBitmap;
struct TexturePageEntry;

class CBackground {
 public:
  CBackground();
  ~CBackground();
  CBackground(const CBackground&) = delete;
  CBackground& operator=(const CBackground&) = delete;

  void Free();
  // Copies image and flags of another background; the tile fields are not copied.
  void Assign(const CBackground& other);
  bool CreateFromPixels(const uint8_t* pixels, int32_t w, int32_t h, bool transparent, bool smooth, bool preload,
                        bool image32);
  bool CreateFromImage(IBitmap* image, bool transparent, bool smooth, bool preload, bool image32);
  bool LoadFromPNG(const uint8_t* data, uint32_t size, bool transparent, bool smooth, bool preload, bool image32);
  bool LoadFromJPEG(const uint8_t* data, uint32_t size, bool transparent, bool smooth, bool preload, bool image32);
  bool LoadFromGIF(const uint8_t* data, uint32_t size, bool transparent, bool smooth, bool preload, bool image32);
  // Decodes by content (JPEG, GIF, PNG signatures); false with a message naming `name` when none does.
  bool LoadFromMemory(const char* name, const uint8_t* data, uint32_t size, bool transparent, bool smooth,
                      bool preload, bool image32);
  // From the save area, else the bundle; answers true in every case.
  bool LoadFromFile(const char* fileName, bool transparent, bool smooth, bool preload, bool image32);
  void CreateTexture();
  void FreeTexture();
  void BuildPageEntry();
  // Rotation in degrees.
  bool DrawGeneral(int32_t c1, int32_t c2, int32_t c3, int32_t c4, float left, float top, float w, float h, float x,
                   float y, float xscale, float yscale, float angle, float alpha);
  // Rebuilds the bitmap from the texture page; false when there is nothing to read it from.
  bool GenerateBitmapData();

  int32_t width = 0, height = 0;
  bool transparent = false, smooth = false, preload = false;
  int32_t texture = -1;                    // own texture, -1 none
  CBitmap32* bitmap = nullptr;             // own
  TexturePageEntry* pageEntry = nullptr;   // borrowed from the data file unless ownsEntry
  bool ownsEntry = false;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t hSeparator = 0, vSeparator = 0;
  int32_t tileColumns = 0;
  int32_t frameCount = 0;                  // frames per tile
  int32_t tileCount = 0;
  int32_t collisionSprite = -1;
  int64_t frameLength = 0;                 // microseconds
  const uint32_t* tileIds = nullptr;       // tileCount x frameCount (points into ownTileIds)
  // The data file places entries at any offset: the ids are copied out so that they are aligned.
  std::vector<uint32_t> ownTileIds;
};

// Reads the BGND chunk body; offsets are relative to `base` (the whole data file, `baseSize`
// bytes). False with `error` naming the entry and field when an offset or array lies outside.
bool Background_Load(const uint8_t* body, uint32_t length, const uint8_t* base, uint32_t baseSize,
                     std::string* error);
CBackground* Background_Data(int32_t index);  // null out of range or for an empty slot
bool Background_Exists(int32_t index);
const char* Background_GetName(int32_t index);  // "<undefined>" unless it exists
int32_t Background_Find(const char* name);      // lowest index of that name, -1 none
int32_t Background_Count();
void Background_GetIndices(std::vector<int32_t>* out);
void Background_RecreateTextures();
void Background_FreeTextures();
void Background_FreeRecords();
void Background_FreeAll();
