// Skeleton sprites: a sprite whose picture is a skeleton. The sprite owns a CSkeletonSprite (atlas,
// skeleton data, page textures); every instance showing it owns a CSkeletonInstance posed from its
// image_index; skins made at run time are script objects (CSkeletonSkin).
//
// What drawing needs is public here: the sprite's atlas and data, the page textures, the posed
// skeleton of a state, its bounds and angle, and the current draw instance that receives events.
//
// Threading: main thread, except the job steps of an asynchronous load (skeleton_load.cpp), which
// touch only their request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skeleton/skel_runtime.h"
#include "value/script_object.h"

class CSprite;
class CDS_List;
struct CInstance;
struct TexturePageEntry;
class CSkeletonSkin;
class CSkeletonInstance;

inline constexpr int32_t OBJECT_KIND_SKELETON_SKIN = 23;

// Renderer object of one atlas page.
struct SpinePageTexture {
  TexturePageEntry* pageEntry = nullptr;  // a texture-page entry of the sprite (data-file pages)
  int32_t textureId = -1;                 // own texture when there is no page entry
  bool notOwned = false;                  // never freed with the atlas
  int32_t TextureId() const;
};

class CSkeletonSprite {
 public:
  CSkeletonSprite() = default;
  ~CSkeletonSprite();
  CSkeletonSprite(const CSkeletonSprite&) = delete;
  CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

  // Versions 2 and 3 / version 1 of the SPRT block, given as separate texts (already unscrambled)
  // and the page sizes; `entries` are the sprite's frame entries.
  void LoadFromChunk(const char* json, uint32_t jsonLength, const char* atlas, uint32_t atlasLength,
                     const std::vector<std::pair<int32_t, int32_t>>& pageSizes,
                     const std::vector<TexturePageEntry*>& entries);
  void LoadFromChunkV1(const char* json, uint32_t jsonLength, const char* atlas, uint32_t atlasLength,
                       const uint8_t* image, uint32_t imageSize, int32_t width, int32_t height);
  // Files: "<dir><base>.atlas" and "<dir><base>.json"; request id below 0 loads at once.
  bool Load(const char* path, int32_t requestId);
  bool LoadFromFiles(const char* baseName, const char* directory);

  bool Usable() const { return hasReader && data && atlas; }
  int32_t GetAtlasPageCount() const;
  int32_t GetAtlasPageTexture(int32_t page) const;
  void ListAnimations(CDS_List* list) const;
  void ListSkins(CDS_List* list) const;
  void ListBones(CDS_List* list) const;
  void ListSlots(CDS_List* list) const;
  std::vector<std::string> GetSlotAttachmentNames(const char* slotName) const;
  void GetSlotData(CDS_List* list) const;
  void FindSlotsAtPoint(CInstance* inst, CDS_List* list, float frame, float x, float y, float xscale, float yscale,
                        float angle, float px, float py);

  // Drawing (skeleton_draw.cpp). Colours are 0xBBGGRR, alpha 0..1, angles in degrees; the angle
  // turns the output vertices about the skeleton position, never the bones.
  void Draw(int32_t colour, const CSprite* sprite, float frame, float x, float y, float xscale, float yscale,
            float angle, float alpha);
  void DrawWithState(const char* animation, const char* skin, int32_t colour, CInstance* inst, const CSprite* sprite,
                     float frame, float x, float y, float xscale, float yscale, float angle, float alpha);
  void DrawAtTime(const char* animation, const char* skin, int32_t colour, float time, float x, float y,
                  float xscale, float yscale, float angle, float alpha);
  void DrawInstanceCopy(CSkeletonInstance* source, const char* animation, const char* skin, int32_t colour,
                        float frame, float x, float y, float xscale, float yscale, float angle, float alpha);
  void DrawCollision(const char* animation, const CSprite* sprite, float frame, float x, float y, float xscale,
                     float yscale, float angle);
  void DrawSkeleton(skel::Skeleton* skeleton, int32_t colour, float alpha, float angle, float cx, float cy);

  bool hasReader = false;       // the JSON reader was made over the atlas
  std::string readerError;      // its error text
  skel::SkeletonData* data = nullptr;  // owned
  skel::Atlas* atlas = nullptr;        // owned
  void* clipper = nullptr;             // drawing's, made on first use; freed by its deleter
  void (*clipperFree)(void*) = nullptr;

 private:
  void ReadTexts(const char* json, uint32_t jsonLength, const char* atlasText, uint32_t atlasLength);
};

// Frames of a skeletal sprite: its first animation's length over the frame time, truncated; 1
// without skeleton data or animations.
int32_t Skeleton_SpriteFrameCount(const CSprite* sprite);
// Seconds per animation frame: the sprite's speed, or the game's frame rate without a sprite.
float Skeleton_FrameTime(const CSprite* sprite);

class CSkeletonInstance {
 public:
  explicit CSkeletonInstance(CSkeletonSprite* sprite);
  explicit CSkeletonInstance(skel::SkeletonData* data);
  ~CSkeletonInstance();
  CSkeletonInstance(const CSkeletonInstance&) = delete;
  CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

  void Create(skel::SkeletonData* data);
  void CopyFrom(CSkeletonInstance* other);
  bool Pose(CInstance* inst, const CSprite* sprite, float frame, float x, float y, float xscale, float yscale,
            float angle);
  bool PoseForInstance(CInstance* inst);
  bool PoseAtTime(float time, float x, float y, float xscale, float yscale, float angle);

  // Tracks.
  float GetTrackFrameCount(const CSprite* sprite, int32_t track) const;
  float GetTrackFrame(int32_t track) const;
  void SetTrackFrame(int32_t track, float frame);
  bool ValidTrack(int32_t track) const;
  skel::TrackEntry* Track(int32_t track) const;

  // Selection.
  bool SetAnimation(const char* name, int32_t track, bool loop, CInstance* inst);
  void SetMix(const char* from, const char* to, float duration);
  void ClearTrack(int32_t track, bool fade, float duration);
  double GetAnimationDuration(const char* name) const;
  int32_t GetAnimationFrames(const char* name) const;
  std::vector<float> GetEventFrames(const char* animation, const char* event, bool* found) const;
  void SetSkin(const char* name);
  void SetCustomSkin(CSkeletonSkin* skin);
  void SetAttachment(const char* slot, const char* attachment, bool customOnly);
  const char* FindAttachment(const char* slot, const char* attachment, bool customOnly) const;
  const char* GetAttachment(const char* slot) const;
  void SetSlotColour(const char* slot, int32_t colour);
  void SetSlotAlpha(const char* slot, float alpha);
  uint32_t GetSlotColour(const char* slot) const;
  float GetSlotAlpha(const char* slot) const;

  // Bones, slots and bounds.
  bool GetBoneData(const char* bone, int32_t map);
  bool SetBoneData(const char* bone, int32_t map);
  bool GetBoneState(CInstance* inst, const char* bone, int32_t map);
  bool SetBoneState(CInstance* inst, const char* bone, int32_t map);
  void GetSlotList(CDS_List* list) const;
  void UpdateBounds();
  bool GetBoundingBox(float out[4], float frame, float x, float y, float xscale, float yscale, float angle);
  bool GetMinMax(float* minX, float* minY, float* maxX, float* maxY);
  int32_t GetNumBounds();
  bool GetBounds(int32_t index, const char** name, int32_t* count, std::vector<float>* points);
  void RotateBounds(float angle, float cx, float cy);

  // Custom attachments (skeleton_attachments.cpp): one-region atlases over engine textures.
  void AddCustomAttachment(const char* name, const char* pageName, int16_t textureId, int32_t width, int32_t height,
                           bool replace, float u, float v, float u2, float v2, float x, float y, float xscale,
                           float yscale, float rotation, float r, float g, float b, float a);
  void AddCustomAttachmentRGB(const char* name, const char* pageName, int16_t textureId, int32_t width,
                              int32_t height, int32_t colour, bool replace, float u, float v, float u2, float v2,
                              float x, float y, float xscale, float yscale, float rotation, float alpha);
  // False after the error line (a sprite without texture-page entries).
  bool AddAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t frame, int32_t colour, bool replace,
                               float x, float y, float xscale, float yscale, float rotation, float alpha);
  void ReAddCustomAttachment(skel::Attachment* attachment);
  int32_t RemoveCustomAttachment(const char* name);
  void ReplaceAttachmentInSlots(skel::Attachment* from, skel::Attachment* to);
  void AppendCustomAttachment(skel::Attachment* attachment, skel::Atlas* atlas);
  bool HasCustomAttachment(const char* name) const;

  // Collision tests: each poses first with the given values (no instance, no sprite).
  struct PoseArgs {
    float frame, x, y, xscale, yscale, angle;
  };
  bool CollidesWithPoint(const PoseArgs& p, float px, float py);
  bool CollidesWithLine(const PoseArgs& p, float x1, float y1, float x2, float y2);
  bool CollidesWithRectangle(const PoseArgs& p, float x1, float y1, float x2, float y2);
  bool CollidesWithSkeleton(const PoseArgs& p, CSkeletonInstance* other, const PoseArgs& q);
  bool CollidesWithMask(const PoseArgs& p, const CSprite* sprite, int32_t spriteFrame, const float rect[4], float ox,
                        float oy, float oxscale, float oyscale, float oangle);
  bool CollidesWithEllipse(const PoseArgs& p, float x1, float y1, float x2, float y2);

  float frame = 0;
  int32_t direction = 0;
  bool drawCollision = false;
  bool dirty = false;
  float angle = 0;
  std::vector<skel::Attachment*> customAttachments;  // one reference each
  std::vector<skel::Atlas*> customAtlases;
  std::unique_ptr<skel::Skeleton> skeleton;
  skel::SkeletonBounds bounds;
  skel::Animation* currentAnimation = nullptr;
  std::unique_ptr<skel::AnimationState> state;
  std::unique_ptr<skel::AnimationStateData> mixTable;
  skel::SkeletonData* data = nullptr;  // the sprite's
  CSkeletonSkin* customSkin = nullptr;

 private:
  void ResetSlots();
};

// A skin made at run time; the collector frees it once no script holds it and no state wears it.
class CSkeletonSkin : public CScriptObject {
 public:
  explicit CSkeletonSkin(skel::Skin* skin);
  ~CSkeletonSkin() override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  void ClearWeakRefs() override;
  void AddUse();
  void Release();

  skel::Skin* skin = nullptr;
  bool ownsSkin = true;
  int32_t useCount = 0;
};
CSkeletonSkin* CSkeletonSkin_Create(CSkeletonInstance* state, const char* name, const std::vector<std::string>& names);

// The instance being drawn, measured or posed; skeleton events go to it.
CInstance* Skeleton_CurrentDrawInstance();
void Skeleton_SetCurrentDrawInstance(CInstance* inst);

// Process-wide drawing state: the slot blend-mode switch (off at start).
void SkeletonDraw_SetBlendModes(bool on);
bool SkeletonDraw_BlendModes();
// Back to the start: blend modes off, no scratch, no instance being drawn (the game's shutdown).
void SkeletonDraw_Reset();
// Plain regions go through a VEX-encoded copy of their loop when the CPU has AVX2 (the same
// vertices); off forces the SSE2 one. The setting before is returned.
bool SkeletonDraw_SetWideLoop(bool on);
// The shared world-vertex scratch: at least `floats` floats, power-of-two capacity, 128-byte
// aligned, never shrunk. Null only when the size cannot be had.
float* SkeletonDraw_VertexScratch(size_t floats);
size_t SkeletonDraw_VertexScratchCapacity();
// Outline of bounds: the rectangle, then every polygon closed; lines in the draw colour and alpha.
void SkeletonDraw_Bounds(const skel::SkeletonBounds& bounds);
void SkeletonDraw_Line(float x1, float y1, float x2, float y2);
// One attachment of a slot on its own (region quad or mesh triangles) in one colour.
void SkeletonDraw_RegionQuad(const skel::Slot* slot, uint32_t colour);
void SkeletonDraw_MeshTriangles(const skel::Slot* slot, uint32_t colour);

// Installs the skeleton side of sprites and instances and the atlas page hooks. Idempotent.
void Skeleton_Install();

// Text scrambling of the SPRT block (in skeleton_scramble.h) and its reader, for tools and fuzzing.
// Builds the record from an SPRT block; false with `error` when it is unusable.
bool Skeleton_BuildFromBlock(CSkeletonSprite* out, const uint8_t* block, uint32_t blockBytes,
                             const std::vector<TexturePageEntry*>& entries, std::string* error);
