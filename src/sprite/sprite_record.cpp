// The sprite record: construction, clearing, copying and the own textures, page entries and frame
// bitmaps of sprites made at run time.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "core/error_hook.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"
#include "sprite/vector/vector_internal.h"

// Clear tests and frees what the fields name, so pointers and ownership flags must already hold
// empty defaults when this body runs.
CSprite::CSprite() { Clear(); }

CSprite::~CSprite() { Clear(); }

// Deletes the entries only if this sprite made them. Entries shared with another sprite or a
// texture page are just forgotten.
void CSprite::ReleaseEntries() {
  if (ownsEntries) {
    for (TexturePageEntry* e : pageEntries) delete e;
    ownsEntries = false;
  }
  pageEntries.clear();
  hasPageEntries = false;
}

// Releases what the sprite owns and puts the fields back to those of an empty sprite of size 1 x
// 1. The name and index are reset too, so a caller that reloads a listed sprite has to enter them
// again.
void CSprite::Clear() {
  if (skeleton) {
    if (Sprite_SkeletonHooks().free) Sprite_SkeletonHooks().free(skeleton);
    skeleton = nullptr;
  }
  vector_detail::VectorData_Free(vectorData);
  vectorData = nullptr;
  ReleaseEntries();
  FreeFrameBitmaps();
  hasSequence = false;
  SetNineSlice(nullptr);
  FreeTextures();
  textureIds.clear();
  frameCount = 0;
  bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
  transparent = true;
  smooth = false;
  preload = true;
  collisionKind = 1;
  width = height = 1;
  xorigin = yorigin = 0;
  bboxMode = 0;
  FreeMasks();
  name = nullptr;
  index = 0;
  kind = 0;
}

// The sprite owns its frame bitmaps, so any bitmap put in this list must not be deleted elsewhere.
void CSprite::FreeFrameBitmaps() {
  for (CBitmap32* b : frameBitmaps) delete b;
  frameBitmaps.clear();
}

// Keeps the length of the list and marks the slots -1, so a second call frees nothing twice. An id
// beyond the texture table is dropped without being freed.
void CSprite::FreeTextures() {
  for (int32_t& id : textureIds) {
    if (id < 0) continue;
    if (id < Texture_Count()) Texture_Free(id);
    id = -1;
  }
}

// Copies a texture by reading its pixels back from the device, in whatever format it has. Returns
// the new id, or -1 if the entry is shared, has no device texture or can't be read.
int32_t Sprite_DuplicateTexture(int32_t id) {
  TextureEntry* e = Texture_Get(id, false, false, false, true);
  if (!e || e->shared || !e->device) return -1;
  GRTexture* t = e->device;
  uint8_t* pixels = Graphics_ReadPixels(t, 0, 0, t->width, t->height);
  if (!pixels) return -1;
  // Computed in 64 bits, since the product of the sides and the pixel size can pass 32 bits.
  const uint64_t size = uint64_t(t->width) * uint64_t(t->height) * uint64_t(Graphics_FormatBytesPerPixel(t->format));
  const int32_t copy = Texture_CreateFromBuffer(t->width, t->height, pixels, uint32_t(size), t->format);
  MemoryManager::Free(pixels);
  return copy;
}

// Copies an ordinary sprite (kind 0) into this one; the name and index are not taken over. There
// are three ways: shared page entries are shared again, own textures without bitmaps are
// duplicated, and otherwise the frame bitmaps are copied and textures made from them. A null
// source, the sprite itself or another kind leaves this sprite untouched.
void CSprite::Assign(const CSprite* source) {
  if (!source || source == this || source->kind != 0) return;
  Clear();
  width = source->width;
  height = source->height;
  bboxLeft = source->bboxLeft;
  bboxTop = source->bboxTop;
  bboxRight = source->bboxRight;
  bboxBottom = source->bboxBottom;
  transparent = source->transparent;
  smooth = source->smooth;
  preload = source->preload;
  bboxMode = source->bboxMode;
  collisionKind = source->collisionKind;
  xorigin = source->xorigin;
  yorigin = source->yorigin;
  frameCount = source->frameCount;
  boundingRadius = source->boundingRadius;

  if (source->hasPageEntries && !source->ownsEntries) {
    // Only the pointers are copied. With ownsEntries false this sprite never deletes them, and
    // CreateTextures and BuildTexturePageEntries leave them alone.
    pageEntries = source->pageEntries;
    hasPageEntries = true;
    ownsEntries = false;
  } else if (source->hasPageEntries && source->frameBitmaps.empty()) {
    // The pixels live only on the source's own textures: copy those, and entries naming them.
    FreeTextures();
    textureIds.assign(source->textureIds.size(), -1);
    for (size_t i = 0; i < source->textureIds.size(); ++i) textureIds[i] = Sprite_DuplicateTexture(source->textureIds[i]);
    ReleaseEntries();
    pageEntries.resize(source->pageEntries.size(), nullptr);
    for (size_t i = 0; i < source->pageEntries.size(); ++i) {
      if (!source->pageEntries[i]) continue;
      TexturePageEntry* e = new TexturePageEntry(*source->pageEntries[i]);
      int16_t mapped = -1;
      bool found = false;
      // Finds which of the source's textures the entry names and puts the copy in its place. With
      // source ids 12 and 15 copied to 40 and 41, an entry naming 15 now names 41. If none
      // matches, the entry names -1 instead of a texture owned by the source.
      for (size_t k = 0; k < source->textureIds.size(); ++k) {
        if (source->textureIds[k] == e->texture) {
          mapped = int16_t(textureIds[k]);
          found = true;
          break;
        }
      }
      if (!found) OutputConsole()->Output("CSprite::Assign() Error duplicating TPE data for sprite %d\n", source->index);
      e->texture = mapped;
      pageEntries[i] = e;
    }
    hasPageEntries = true;
    ownsEntries = true;
    BuildMasks();
    NineSlice_CopyInto(this, source);
    return;
  }

  frameBitmaps.assign(source->frameBitmaps.size(), nullptr);
  for (size_t i = 0; i < source->frameBitmaps.size(); ++i) {
    if (source->frameBitmaps[i]) frameBitmaps[i] = CBitmap32::CreateCopy(*source->frameBitmaps[i]);
  }
  FreeTextures();
  if (!hasPageEntries || ownsEntries) CreateTextures(false);
  // Comes after CreateTextures because the new entries take their ids from textureIds.
  if (!source->hasPageEntries || source->ownsEntries) BuildTexturePageEntries();
  BuildMasks();
  NineSlice_CopyInto(this, source);
}

// Makes one texture per frame and records -1 for a frame that fails. Old ids are overwritten
// without being freed, so call FreeTextures or Clear first. With `throughNewSlot` the device
// texture is made here and then handed to the texture table.
void CSprite::CreateTextures(bool throughNewSlot) {
  if (hasPageEntries && !ownsEntries) return;
  // Without the max, a negative count would turn into a huge size.
  textureIds.resize(size_t(std::max(frameCount, 0)), -1);
  for (int32_t i = 0; i < frameCount; ++i) {
    const CBitmap32* b = size_t(i) < frameBitmaps.size() ? frameBitmaps[i] : nullptr;
    int32_t id = -1;
    if (!throughNewSlot) {
      id = Texture_CreateFromPixels(b);
    } else if (b && b->valid) {
      // Format 6 is the one that GenerateBitmapDataForFrame accepts, so such a frame can be read
      // back later.
      GRTexture* device = Graphics_CreateTexture(b->width, b->height, 1, 0, 6);
      if (device && Graphics::CopySurface(device, b->width, b->height, b->pixels,
                                          uint64_t(b->width) * uint64_t(b->height) * 4, 6)) {
        id = Texture_AdoptDevice(device, b->width, b->height);
      } else if (device) {
        // The table has not taken this texture over, so nothing else would free it.
        Graphics_FreeTexture(device);
      }
    }
    textureIds[i] = id;
    if (id >= 0 && preload && Texture_EnsureLoaded(id, false, false, false, true)) Texture_Get(id);
  }
}

// For a frame just appended: the textures of the earlier frames keep their ids. The frame count
// and bitmap list must already include the new frame; without a bitmap, null is passed on.
void CSprite::CreateLastFrameTexture() {
  if (frameCount <= 0) return;
  textureIds.resize(size_t(frameCount), -1);
  const size_t last = size_t(frameCount - 1);
  textureIds[last] = Texture_CreateFromPixels(last < frameBitmaps.size() ? frameBitmaps[last] : nullptr);
  if (textureIds[last] >= 0 && preload && Texture_EnsureLoaded(textureIds[last], false, false, false, true))
    Texture_Get(textureIds[last]);
}

// Makes one untrimmed entry per frame bitmap, covering the whole texture with offset 0. The
// textures must exist by now: a frame without an id gets an entry that names -1.
void CSprite::BuildTexturePageEntries() {
  if (hasPageEntries && !ownsEntries) return;
  ReleaseEntries();
  pageEntries.resize(frameBitmaps.size(), nullptr);
  for (size_t i = 0; i < frameBitmaps.size(); ++i) {
    const CBitmap32* b = frameBitmaps[i];
    const int16_t w = int16_t(b ? b->width : 0), h = int16_t(b ? b->height : 0);
    TexturePageEntry* e = new TexturePageEntry{};
    e->sourceWidth = e->cropWidth = e->frameWidth = w;
    e->sourceHeight = e->cropHeight = e->frameHeight = h;
    e->texture = int16_t(i < textureIds.size() ? textureIds[i] : -1);
    pageEntries[i] = e;
  }
  hasPageEntries = true;
  ownsEntries = true;
}

// The result is a page entry handle if the sprite has entries and a plain texture id otherwise.
// Frames wrap both ways, so -1 of 4 frames means frame 3. Vector sprites and sprites without
// frames give -1.
int64_t CSprite::GetFrameTexture(int32_t frame) const {
  if (kind == 1 || kind == 3 || frameCount <= 0) return -1;
  int32_t f = frame % frameCount;
  if (f < 0) f += frameCount;
  if (hasPageEntries) {
    return size_t(f) < pageEntries.size() ? TexturePageEntry_Handle(pageEntries[f]) : -1;
  }
  return size_t(f) < textureIds.size() ? textureIds[f] : -1;
}

// Replaces the frame bitmaps with copies read back from the textures. If a frame can't be read it
// returns 0 and keeps the frames before it, so 0 does not mean that the list is empty. Zero frames
// count as success.
int32_t CSprite::BuildFrameBitmaps() {
  if (kind != 0) return 0;
  if (!frameBitmaps.empty() && frameBitmaps[0]) {
    delete frameBitmaps[0];
    frameBitmaps[0] = nullptr;
  }
  FreeFrameBitmaps();
  for (int32_t i = 0; i < frameCount; ++i) {
    CBitmap32* b = GenerateBitmapDataForFrame(this, i);
    if (!b) return 0;
    frameBitmaps.push_back(b);
  }
  return 1;
}

// Rebuilds one full frame from its page entry: reads the source area, scales it to the crop size
// and places it at its offset on a transparent bitmap. The caller owns the result. Null means the
// frame can't be read, so callers must test for it.
CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame) {
  if (!sprite || sprite->kind != 0 || frame < 0 || frame >= sprite->frameCount) return nullptr;
  if (size_t(frame) >= sprite->pageEntries.size() || !sprite->pageEntries[frame]) return nullptr;
  const TexturePageEntry& p = *sprite->pageEntries[frame];
  TextureEntry* e = Texture_Get(p.texture, false, false, false, true);
  if (!e || e->shared || !e->device) return nullptr;
  if (e->device->format != 6) {
    Core_RuntimeError("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                      Surface_FormatName(e->device->format), "surface_rgba8unorm");
    return nullptr;
  }
  if (p.sourceWidth <= 0 || p.sourceHeight <= 0 || p.cropWidth <= 0 || p.cropHeight <= 0) return nullptr;
  uint8_t* read = Graphics_ReadPixels(e->device, p.sourceX, p.sourceY, p.sourceWidth, p.sourceHeight);
  if (!read) return nullptr;
  // The area on the page may differ in size from the crop. With source 64, crop 32, frame 100 and
  // offset 10 the factor is 0.5, so the bitmap is 50 wide and the crop starts at column 5.
  const float fx = float(p.cropWidth) / float(p.sourceWidth), fy = float(p.cropHeight) / float(p.sourceHeight);
  const int32_t bw = std::max<int32_t>(p.cropWidth, int32_t(float(p.frameWidth) * fx));
  const int32_t bh = std::max<int32_t>(p.cropHeight, int32_t(float(p.frameHeight) * fy));
  CBitmap32* out = CBitmap32::CreateFilled(bw, bh, 0);
  if (!out || !out->valid) {
    delete out;
    MemoryManager::Free(read);
    return nullptr;
  }
  std::fill(out->pixels, out->pixels + size_t(bw) * size_t(bh), 0u);  // transparent black
  int32_t dx = int32_t(float(p.offsetX) * fx), dy = int32_t(float(p.offsetY) * fy);
  // Rounding may push the crop past the edge; it is moved back so that the copy stays inside. The
  // bitmap is at least as wide as the crop, so the result can't go below 0.
  if (dx + p.cropWidth > bw) dx = bw - p.cropWidth;
  if (dy + p.cropHeight > bh) dy = bh - p.cropHeight;
  const uint32_t* src = reinterpret_cast<const uint32_t*>(read);
  if (p.cropWidth == p.sourceWidth && p.cropHeight == p.sourceHeight) {
    for (int32_t r = 0; r < p.cropHeight; ++r) {
      std::memcpy(out->pixels + size_t(dy + r) * size_t(bw) + size_t(dx), src + size_t(r) * size_t(p.sourceWidth),
                  size_t(p.cropWidth) * 4);
    }
  } else {
    // Nearest pixel sampling: at factor 0.5 the step is 2, so column 3 reads source column 6. The
    // min keeps rounding from reaching past the last source pixel.
    const float stepX = fx > 0 ? 1.0f / fx : 1.0f, stepY = fy > 0 ? 1.0f / fy : 1.0f;
    // The part of the offset lost when `dx` was truncated. Offset 11 at factor 0.5 is 5.5: the
    // crop starts at column 5, and 0.5 is carried into the sampling.
    const float fracX = float(p.offsetX) * fx - std::trunc(float(p.offsetX) * fx);
    const float fracY = float(p.offsetY) * fy - std::trunc(float(p.offsetY) * fy);
    for (int32_t r = 0; r < p.cropHeight; ++r) {
      const int32_t sy = std::min<int32_t>(int32_t(fracY + float(r) * stepY), p.sourceHeight - 1);
      for (int32_t c = 0; c < p.cropWidth; ++c) {
        const int32_t sx = std::min<int32_t>(int32_t(fracX + float(c) * stepX), p.sourceWidth - 1);
        out->pixels[size_t(dy + r) * size_t(bw) + size_t(dx + c)] = src[size_t(sy) * size_t(p.sourceWidth) + size_t(sx)];
      }
    }
  }
  MemoryManager::Free(read);
  return out;
}
