// Sprite records (CSprite) and the sprite table.
//
// A sprite is a list of frames, each a texture-page entry (data-file sprites read theirs in place
// from the loaded data file, which outlives them) or an own texture made from an own frame bitmap
// (sprites made at run time). Besides the frames a sprite carries its size, origin, bounding box,
// bounding radius and collision masks: one bit per pixel of the bounding box, rows padded to
// whole bytes, the first pixel of a byte in its most significant bit, a set bit solid.
//
// The table holds every sprite by index: the SPRT chunk's sprites in chunk order, then the ones
// added at run time. Slots are appended and never reused; a deleted slot stays empty.
//
// Vector sprites (kind 1, an SWF-style stream of shapes, bitmaps and a timeline; kind 3, one SVG
// shape) hold pre-tessellated shapes read by the vector readers (vector/), every count and index
// checked against its block. Skeleton sprites (kind 2) hand their block to the skeleton runtime
// through the hooks below; sequence data is read past and bounds-checked only.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBitmap32;
class IBitmap;
class CSkeletonSprite;
struct CInstance;
struct CSequence;
namespace vector_detail {
struct VectorData;
}
struct TexturePageEntry;
struct TextureLoadRequest;
struct CAsyncRequest;
class NineSlice;
struct CSpriteNineSliceRef;

struct SpriteMask {
  uint32_t size = 0;        // bytes
  uint8_t* data = nullptr;  // owned when the sprite's ownsMaskData is set
};

// Placement of a sprite in the room for the precise tests.
struct SpritePlacement {
  float x, y, xscale, yscale, angle;  // angle in degrees, counter-clockwise on screen
};

// What an instance's default draw reads of the instance.
struct SpriteInstanceDraw {
  float x, y, xscale, yscale, angle, alpha;
  int32_t blend;      // 0xBBGGRR
  double imageIndex;
};

// A tile of a tilemap for the tile tests: room corners top-left, top-right, bottom-right,
// bottom-left and the tile mask's coordinates of the same corners.
struct SpriteTileQuad {
  float x0, y0, x1, y1, x2, y2, x3, y3;
};
struct SpriteTileMaskCoords {
  float p[4], q[4];
};

// Options of a run-time load.
struct SpriteLoadOptions {
  int32_t frameCount = 1;      // below 1 means 1
  int32_t collisionKind = 0;
  bool removeBack = false;     // the bottom-left colour becomes transparent
  bool smooth = false;
  bool keepAlpha = false;      // take the image's own alpha instead of removing the back
  int32_t xorigin = 0, yorigin = 0;
};

class CSprite {
 public:
  CSprite();
  virtual ~CSprite();
  CSprite(const CSprite&) = delete;
  CSprite& operator=(const CSprite&) = delete;

  // --- record ------------------------------------------------------------------------------------
  void Clear();
  // Becomes a copy of a bitmap sprite; a source of another kind changes nothing.
  void Assign(const CSprite* source);
  void CreateTextures(bool throughNewSlot);
  void CreateLastFrameTexture();
  void BuildTexturePageEntries();
  void FreeTextures();
  void FreeFrameBitmaps();
  // The frame's page-entry handle (sprites with entries) or own texture id; -1 for vector sprites
  // and sprites without frames. The frame wraps.
  int64_t GetFrameTexture(int32_t frame) const;
  // 1 when every frame bitmap was regenerated from its texture page.
  int32_t BuildFrameBitmaps();
  // Sets (or with null clears) the nine-slice setting and its keep-alive holder.
  void SetNineSlice(NineSlice* nineSlice);

  // --- bounding boxes and masks ------------------------------------------------------------------
  void ComputeBoundingBox();
  void ComputeBoundingRadius();
  void SetManualBBox(float left, float top, float right, float bottom);
  void BuildMasks();
  // shape: 0 precise, 1 rectangle, 2 ellipse, 3 diamond; tolerance 0..255.
  void SetCollisionMask(bool separateMasks, int32_t bboxMode, float left, float top, float right, float bottom,
                        int32_t shape, int32_t tolerance);
  void FreeMasks();
  void ExtendBBoxByLastFrame();
  const uint8_t* GetMask(int32_t frame) const;
  bool MaskPixelSet(int32_t px, int32_t py, const uint8_t* mask) const;
  // Box relative to the origin under scale; edgeOption is the game's collision compatibility
  // option (1 past the box on the right and bottom).
  void GetScaledBBox(float xscale, float yscale, float out[4], bool edgeOption) const;
  // Mask bytes per row and rows of the current bounding box.
  int32_t MaskRowBytes() const;
  int32_t MaskRows() const;
  uint32_t MaskBytes() const;  // 0: no mask can be built over this box

  // --- precise collision (room coordinates; box = left, top, right, bottom) ---------------------
  bool CollisionPoint(int32_t frame, int32_t ix, int32_t iy, float xscale, float yscale, float angle, float px,
                      float py) const;
  bool CollisionRectangle(int32_t frame, const float box[4], int32_t ix, int32_t iy, const float rect[4],
                          float xscale, float yscale, float angle) const;
  static bool CollisionSprite(const CSprite* a, int32_t frameA, const float boxA[4], const CSprite* b,
                              int32_t frameB, const float boxB[4], const SpritePlacement& pa,
                              const SpritePlacement& pb);
  // Tilemap cells: true when, at a pixel centre inside both `box` and the cell, this sprite's mask
  // (placed by p) and the tile mask mapped through the corners are both set.
  bool MaskQuadOverlap(int32_t frame, const float box[4], const SpriteTileQuad& quad,
                       const SpriteTileMaskCoords& coords, const uint8_t* tileMask, const CSprite* tileMaskOwner,
                       const SpritePlacement& p) const;
  // Unit steps along the line's major axis inside the cell, each mapped to the tile mask; true at
  // the first set pixel. A line of zero length tests one point.
  static bool MaskLineTest(const CSprite* tileMaskOwner, const uint8_t* tileMask, const SpriteTileQuad& quad,
                           const SpriteTileMaskCoords& coords, float x1, float y1, float x2, float y2);

  // --- drawing (angles in degrees, colours 0xBBGGRR, alpha 0..1) ----------------------------------
  void Draw(int32_t colour, double imageIndex, float x, float y, float xscale, float yscale, float angle,
            float alpha) const;
  void DrawForInstance(const SpriteInstanceDraw& d) const;
  // The instance's transform is the identity and its colour white (the instance keeps that flag).
  void DrawForInstanceSimple(const SpriteInstanceDraw& d) const;
  void DrawSimple(double imageIndex, float x, float y) const;
  void DrawPos(double imageIndex, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
               float alpha) const;
  void DrawStretched(int32_t colour, double imageIndex, float x, float y, float w, float h, float alpha) const;
  void DrawPart(int32_t colour, double imageIndex, float left, float top, float w, float h, float x, float y,
                float xscale, float yscale, float alpha) const;
  void DrawGeneral(int32_t c1, int32_t c2, int32_t c3, int32_t c4, double imageIndex, float left, float top, float w,
                   float h, float x, float y, float xscale, float yscale, float angle, float alpha) const;
  // Bitmap frames tile the current view (the area is used by the vector kinds only).
  void DrawTiled(bool htile, bool vtile, int32_t colour, double imageIndex, float x, float y, float xscale,
                 float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) const;

  // --- run-time loads ---------------------------------------------------------------------------
  // An image file of the save area or bundle, or a "data:" address (Base64 after the first ',').
  bool LoadFromFile(const char* fileName, const SpriteLoadOptions& options);
  // A file already found by the save-area-then-bundle lookup.
  bool LoadFromFoundPath(const char* path, const SpriteLoadOptions& options);
  // PNG, JPEG, GIF or an engine texture blob, told apart by the first bytes.
  bool LoadFromImageData(const uint8_t* data, uint32_t size, const SpriteLoadOptions& options);
  // Cuts a horizontal strip of 32-bit pixels into frames, then makes textures, entries, box and
  // masks. False (sprite cleared) when the frame count passes the strip's width.
  bool LoadStrip(const uint32_t* pixels, int32_t width, int32_t height, const SpriteLoadOptions& options);
  // A skeleton file (name ending ".json", its atlas and pages beside it) loaded at once; false,
  // the sprite untouched, for any other name or a skeleton that is not usable.
  bool LoadSkeletonFile(const char* fileName);
  // Makes the sprite a skeleton sprite owning `skeleton`, sized by its setup pose.
  void AdoptSkeleton(CSkeletonSprite* skeleton);
  // Fills the sprite from a decoded load request (main thread): 1, or 0 for a skeleton that is not
  // usable, -2 when no texture could be made of the request's bytes.
  int32_t ApplyLoadRequest(TextureLoadRequest* request);
  // Starts the load request of Sprite_AddExt for a found file; always 1.
  int32_t LoadFromFileAsync(const char* fileName, int32_t frameCount, int32_t xorigin, int32_t yorigin,
                            bool prefetch, bool foundInBundle);

  // --- copies ------------------------------------------------------------------------------------
  // Appends the source's frames (sprite_merge); false after the refusal's runtime error.
  bool AddFromSprite(const CSprite* source);
  // The destination's alpha capped by the source's brightness; false after a runtime error.
  bool SetAlphaFromSprite(const CSprite* source);
  // One frame made from a platform image (a surface capture).
  void CreateFromImage(IBitmap* image, bool removeBack, bool smooth, int32_t xorigin, int32_t yorigin, bool keepAlpha);
  // The caller guarantees a dynamic bitmap sprite that owns its entries.
  void AddFrameFromImage(IBitmap* image, bool removeBack, bool smooth, bool keepAlpha);

  // The frame bitmaps alone (no device).
  bool CutStrip(const uint32_t* pixels, int32_t width, int32_t height, const SpriteLoadOptions& options);

  // --- vector sprites (kinds 1 and 3) -----------------------------------------------------------
  // Fill a cleared sprite from a block of `size` bytes; false with `error` when the block is
  // truncated or inconsistent. The caller sets the kind.
  bool LoadVectorStream(const uint8_t* data, uint32_t size, int32_t xorigin, int32_t yorigin, std::string* error);
  bool LoadSvgShape(const uint8_t* data, uint32_t size, int32_t xorigin, int32_t yorigin, std::string* error);
  // A ".rks" file from the save area, else the bundle; on success the kind becomes 1.
  bool LoadFromSpriteFile(const char* fileName, int32_t xorigin, int32_t yorigin);
  // Run-length masks sized from the bounding box; false when a run passes the end of its mask.
  bool DecodeRunLengthMasks(const std::vector<const uint8_t*>& data, const std::vector<uint32_t>& lengths);
  // Colour 0xBBGGRR, angle in degrees, alpha 0..1; render states are restored on return.
  void DrawVectorFrame(int32_t frame, int32_t colour, float xorigin, float yorigin, float x, float y, float xscale,
                       float yscale, float angle, float alpha) const;
  void DrawSvg(int32_t colour, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
               float angle, float alpha) const;
  // One shape item by id at an explicit depth, clips kept across calls; -1 saves the stencil
  // states, -2 removes every kept clip and restores them.
  void DrawVectorItem(int32_t item, int32_t depth, int32_t clipDepth, int32_t colour1, int32_t colour2, float x,
                      float y, float xscale, float yscale, float angle, float alpha) const;
  int32_t HitTestVectorItem(int32_t id, float x, float y, float angle, float xscale, float yscale, float px,
                            float py) const;

  // --- fields ------------------------------------------------------------------------------------
  std::vector<SpriteMask> masks;
  std::vector<CBitmap32*> frameBitmaps;         // owned
  std::vector<int32_t> textureIds;              // own textures, -1 once released
  std::vector<TexturePageEntry*> pageEntries;   // empty: none; borrowed unless ownsEntries
  bool hasPageEntries = false;                  // the entry array exists (it may hold nulls)
  CSkeletonSprite* skeleton = nullptr;          // kind 2, owned (freed through the skeleton hooks)
  vector_detail::VectorData* vectorData = nullptr;  // kinds 1 and 3, owned
  const uint8_t* storedMasks = nullptr;         // in the data file
  const char* name = nullptr;                   // the table's text
  bool hasSequence = false;                     // a sequence drives the animation
  CSequence* sequence = nullptr;                // the sequence it carries (kept alive by its reader)
  NineSlice* nineSlice = nullptr;             // the collector's; kept alive through nineSliceRef
  CSpriteNineSliceRef* nineSliceRef = nullptr;
  int32_t bboxMode = 0;                         // 0 automatic, 1 full image, 2 manual
  float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
  int32_t frameCount = 0;
  int32_t width = 1, height = 1;
  int32_t xorigin = 0, yorigin = 0;
  int32_t boundingRadius = 0;
  int32_t index = 0;
  int32_t storedMaskCount = 0;
  float speed = 30.0f;
  int32_t speedType = 0;                        // 0 frames per second, 1 per game frame
  int32_t kind = 0;                             // 0 bitmap, 1 vector stream, 2 skeleton, 3 SVG
  int32_t collisionKind = 1;                    // 0 bbox only, 1 per-pixel masks, 3 skeleton
  bool fromDataFile = false;
  bool ownsMaskData = false;
  bool transparent = true;
  bool smooth = false;
  bool preload = true;
  bool oneMaskPerFrame = true;
  bool ownsEntries = false;

 private:
  void ReleaseEntries();
  bool MaskShapeBit(int32_t shape, const CBitmap32* bitmap, int32_t x, int32_t y, int32_t tolerance) const;
};

// A new bitmap of a frame read back from its texture page, or null.
CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame);

// Whether a sphere (room units, at the current draw depth) lies at least partly inside the view.
bool Sprite_SphereInFrustum(float x, float y, float radius);

// --- skeleton sprites --------------------------------------------------------------------------------
// The skeleton runtime's side, installed by the skeleton folder. `build` makes the record of an
// SPRT skeleton block (the sprite's page entries are its pages); false with `error` when it is not
// usable (the record is kept all the same). Without hooks skeleton blocks are only reported.
struct SpriteSkeletonHooks {
  bool (*build)(CSprite* sprite, const uint8_t* block, uint32_t blockBytes, std::string* error) = nullptr;
  void (*free)(CSkeletonSprite* skeleton) = nullptr;
  // The skeleton's bounds posed at the origin (left, top, right, bottom); false without any.
  bool (*measure)(const CSprite* sprite, float box[4]) = nullptr;
  // The size of the setup pose's box of attachments; false when no skin shows any.
  bool (*setupSize)(const CSprite* sprite, int32_t* width, int32_t* height) = nullptr;
  // Draws the skeleton posed at a frame (colour 0xBBGGRR, angle in degrees).
  void (*draw)(const CSprite* sprite, int32_t colour, float frame, float x, float y, float xscale, float yscale,
               float angle, float alpha) = nullptr;
  // Sets the instance whose own skeleton a draw poses; answers the one set before.
  CInstance* (*setDrawInstance)(CInstance* inst) = nullptr;
  // Background load of a skeleton file (its atlas and page images beside it): `startLoad` starts
  // it and answers the skeleton loader's request id (the image request's `skeletonLoad`);
  // `finishLoad` makes the page textures once the pages are decoded and hands over the record, or
  // null when the skeleton is not usable.
  CSkeletonSprite* (*loadFile)(const char* path) = nullptr;  // at once; null when not usable
  int32_t (*startLoad)(const char* path, bool prefetch) = nullptr;
  CSkeletonSprite* (*finishLoad)(int32_t request) = nullptr;
};
void Sprite_SetSkeletonHooks(const SpriteSkeletonHooks& hooks);
const SpriteSkeletonHooks& Sprite_SkeletonHooks();

// --- table ------------------------------------------------------------------------------------------
void Sprite_Init();
// Builds the sequence a sprite entry carries from the record at image offset `at`; false with
// `error` when the record cannot be used. Installed by the runner from the sequence folder; without
// one the record is only bounds-checked.
using SpriteSequenceReader = bool (*)(const uint8_t* image, uint32_t imageSize, uint64_t at, CSequence** out,
                                      int32_t* xorigin, int32_t* yorigin, std::string* error);
void Sprite_SetSequenceReader(SpriteSequenceReader reader);
// Reads the SPRT chunk body; offsets are relative to `base` (the whole data file, `baseSize`
// bytes). False with `error` naming the entry and field when the chunk cannot be used.
bool Sprite_LoadChunk(const uint8_t* body, uint32_t length, const uint8_t* base, uint32_t baseSize,
                      std::string* error);
bool Sprite_Exists(int32_t index);
namespace sprite_detail {
// The table's slots (sprite_table.cpp; null: an empty slot). Whoever changes their number calls
// SlotsChanged, which refreshes the view Sprite_Data reads.
std::vector<std::unique_ptr<CSprite>>& Slots();
void SlotsChanged();
struct SlotView {
  const std::unique_ptr<CSprite>* data = nullptr;
  size_t size = 0;
};
// Constant-initialised and trivially destroyed, so the inline read has no guard.
inline SlotView& View() {
  static constinit SlotView view;
  return view;
}
}  // namespace sprite_detail
// Every sprite draw asks: no call.
inline CSprite* Sprite_Data(int32_t index) {
  const sprite_detail::SlotView& v = sprite_detail::View();
  return index >= 0 && size_t(index) < v.size ? v.data[size_t(index)].get() : nullptr;
}
const char* Sprite_GetName(int32_t index);
int32_t Sprite_Find(const char* name);
int32_t Sprite_Count();
void Sprite_CollectIds(std::vector<int32_t>* ids);
int32_t Sprite_AddNew();
int32_t Sprite_Delete(int32_t index);
void Sprite_FreeAll();
void Sprite_FreeAllTextures();
void Sprite_RecreateAllTextures();

// The vector anti-aliasing switches and levels, read from the display state through a hook that
// the runner installs (the defaults: off, level 1).
struct VectorAASettings {
  bool swf = false, svg = false;
  float swfLevel = 1.0f, svgLevel = 1.0f;
};
using VectorAAReader = VectorAASettings (*)();
void Sprite_SetVectorAAReader(VectorAAReader reader);

// The maths epsilon of the precise tests (the script-settable one once it exists).
double Sprite_MathEpsilon();
void Sprite_SetMathEpsilon(double epsilon);

// --- run-time loads ------------------------------------------------------------------------------
// New index or -1; a failed load takes its slot back. The name enters the map only on success.
int32_t Sprite_Add(const char* fileName, int32_t frameCount, bool removeBack, bool smooth, int32_t xorigin,
                   int32_t yorigin);
int32_t Sprite_Replace(int32_t index, const char* fileName, int32_t frameCount, bool removeBack, bool smooth,
                       int32_t xorigin, int32_t yorigin);  // 1 or 0
int32_t Sprite_AddFromFile(const char* fileName, int32_t frameCount, int32_t collisionKind, int32_t xorigin,
                           int32_t yorigin);
int32_t Sprite_AddFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frameCount,
                             int32_t collisionKind, bool smooth, int32_t xorigin, int32_t yorigin);

enum : int32_t { kSpriteImageUnknown, kSpriteImagePng, kSpriteImageJpeg, kSpriteImageGif, kSpriteImageBlob };
// sprite_add_ext: a file of the save area or bundle, or an http(s) address, filled in the
// background; the image-loaded event (60) reports the end. The index, or -1 (after a -3 or -4 event).
int32_t Sprite_AddExt(const char* fileName, int32_t frameCount, int32_t xorigin, int32_t yorigin, bool prefetch);
// A download filling a new sprite, driven by a native extension: Begin appends an empty sprite
// ("__newsprite%d"), writes its index and gives the loading context that the library passes as
// user data to an HTTP request together with Process and Free. Process fills the sprite as a
// sprite_add of an address does, builds the image-loaded map and answers 60; Free drops the context.
void* SpriteAdd_AsyncBegin(int32_t* spriteOut, int32_t xorigin, int32_t yorigin, int32_t imageCount, int32_t flags);
int32_t SpriteAdd_AsyncProcess(CAsyncRequest* request, void* context, int32_t* mapId);
void SpriteAdd_AsyncFree(CAsyncRequest* request);
// Marks every instance of the current room (active and deactivated) whose mask, or sprite when
// it has no mask, is that sprite for a new bounding box.
void Room_RefreshSpriteInstances(int32_t index);

// Copies: the new index or -1; 1, or 0 when the source is missing or the destination is out of range.
int32_t Sprite_Duplicate(int32_t index);
int32_t Sprite_Assign(int32_t destination, int32_t source);
// Fills the slot's sprite with a 64 x 64 disc in the current draw colour; the index or -1.
int32_t Sprite_MakePlaceholder(int32_t index);

int32_t SpriteImage_Sniff(const uint8_t* data, uint32_t size);
// An engine blob's size when its header is sound and the buffer holds width x height x 4 bytes.
bool SpriteImage_BlobSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
