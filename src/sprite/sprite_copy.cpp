// Sprites made from other sprites or captured images: duplicates, assignment, merges, alpha taken
// from another sprite's brightness, one-frame sprites and extra frames from images, and the
// placeholder disc. Main thread only: these read back and create device textures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/error_hook.h"
#include "core/log_console.h"
#include "gfx/bitmap.h"
#include "gfx/device/batch.h"
#include "gfx/draw_state.h"
#include "gfx/primitives.h"
#include "gfx/surface.h"
#include "gfx/texture_table.h"
#include "image/bitmap.h"
#include "sprite/sprite.h"
#include "sprite/sprite_internal.h"

namespace {

CBitmap32* BitmapFromImage(IBitmap* image, bool removeBack, bool smooth, bool keepAlpha) {
  return keepAlpha ? CBitmap32::CreateFromImage32(image, removeBack ? 1 : 0, smooth ? 1 : 0)
                   : CBitmap32::CreateFromImage(image, removeBack ? 1 : 0, smooth ? 1 : 0);
}

// A frame of `source` as a bitmap: its own, else read back from its texture page (new, owned).
CBitmap32* CopyFrameBitmap(const CSprite* source, int32_t frame) {
  // A negative frame turns into a huge size_t and fails the bounds test, so it takes the read-back
  // path like a frame without a bitmap. Either way the caller owns the result and must delete or
  // store it.
  if (size_t(frame) < source->frameBitmaps.size() && source->frameBitmaps[size_t(frame)])
    return CBitmap32::CreateCopy(*source->frameBitmaps[size_t(frame)]);
  return GenerateBitmapDataForFrame(source, frame);
}

// The textures are freed before the ids are cleared, since clearing drops the only list of them
// here. Entries come last because they refer to the new textures.
void RebuildOwnTextures(CSprite* s) {
  s->FreeTextures();
  s->textureIds.clear();
  s->CreateTextures(false);
  s->BuildTexturePageEntries();
}

}  // namespace

// Returns the new sprite's index, or -1 when the source does not exist. The copy keeps the index
// and name it got when it was added, not those of the source.
int32_t Sprite_Duplicate(int32_t index) {
  const CSprite* source = Sprite_Data(index);
  if (!source) return -1;
  const int32_t n = Sprite_AddNew();
  CSprite* copy = Sprite_Data(n);
  // Held aside because Assign copies over the whole sprite; it is put back at the end.
  const char* name = copy->name;
  copy->Assign(source);
  // Only for a copy that came out without bitmaps. If the pixels cannot be read back, the copy
  // stays as Assign left it.
  if (copy->frameBitmaps.empty() && copy->frameCount > 0 && copy->BuildFrameBitmaps()) {
    // The pixels lived only on texture pages: give the copy its own textures and entries.
    std::vector<TexturePageEntry> kept;
    // Copied by value, because the rebuild below replaces the entries these pointers lead to. A
    // missing entry is kept as a zeroed one, so the positions still match the frames.
    if (copy->hasPageEntries) {
      for (const TexturePageEntry* e : copy->pageEntries) kept.push_back(e ? *e : TexturePageEntry{});
    }
    // Entries that belong to someone else are dropped from the list, not deleted.
    if (!copy->ownsEntries) {
      copy->pageEntries.clear();
      copy->hasPageEntries = false;
    }
    RebuildOwnTextures(copy);
    for (size_t i = 0; i < kept.size() && i < copy->pageEntries.size(); ++i) {
      TexturePageEntry* e = copy->pageEntries[i];
      if (!e) continue;
      // Pages scaled down in the data file keep their frame size; a ratio below 1 would make
      // the frame vanish, so it counts as 1.
      const int32_t r =
          kept[i].sourceWidth > 0 ? std::max(1, int32_t(kept[i].cropWidth / kept[i].sourceWidth)) : 1;
      // An area 32 wide on the page with a crop width of 64 gives r = 2, so a rebuilt crop width
      // of 32 becomes 64 again and the copy draws at the source's size.
      e->cropWidth = int16_t(e->cropWidth * r);
      e->cropHeight = int16_t(e->cropHeight * r);
      e->frameWidth = e->cropWidth;
      e->frameHeight = e->cropHeight;
    }
    copy->BuildMasks();
  }
  copy->index = n;
  copy->name = name;
  return n;
}

// Answers 1 on success and 0 for a missing source or an index outside the table. An empty
// destination slot inside the table is filled with a new sprite first.
int32_t Sprite_Assign(int32_t destination, int32_t sourceIndex) {
  const CSprite* source = Sprite_Data(sourceIndex);
  if (!source || destination < 0 || destination >= Sprite_Count()) return 0;
  auto& slots = sprite_detail::Slots();
  if (!slots[size_t(destination)]) slots[size_t(destination)] = std::make_unique<CSprite>();
  CSprite* dst = slots[size_t(destination)].get();
  // Assigning a sprite to itself changes nothing and counts as success.
  if (dst == source) return 1;
  dst->Assign(source);
  dst->index = destination;
  const char* name = Sprite_GetName(destination);
  // The lookup's placeholder text is stored as null, so the sprite does not carry it as a real
  // name.
  dst->name = std::strcmp(name, "<undefined>") == 0 ? nullptr : name;
  return 1;
}

// Appends the source's frames by one of two routes. A destination with bitmaps gets bitmaps and
// rebuilds all its textures; one without gets duplicated textures and new page entries. Source
// frames are fitted to this sprite's size.
bool CSprite::AddFromSprite(const CSprite* s) {
  // Merging a sprite with itself doubles its frames: sources are read by index, never held.
  if (!s) return false;
  // The merge changes the entry list and marks it as owned, which must not happen to entries
  // shared with the data file.
  if (fromDataFile || (hasPageEntries && !ownsEntries)) {
    Core_RuntimeError("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    return false;
  }
  // An empty destination takes the source's size, so the scale factors below come out as 1.
  if (frameCount == 0) {
    width = s->width;
    height = s->height;
  }
  if (frameBitmaps.empty()) {
    // The pixels live only on this sprite's own textures: append entries on copies of the source's.
    const float sx = float(width) / float(std::max(s->width, 1)), sy = float(height) / float(std::max(s->height, 1));
    // Runs parallel to the source's texture ids, with -1 where there is no duplicate.
    std::vector<int32_t> duplicates(s->textureIds.size(), -1);
    for (size_t i = 0; i < s->textureIds.size(); ++i) duplicates[i] = Sprite_DuplicateTexture(s->textureIds[i]);
    textureIds.insert(textureIds.end(), duplicates.begin(), duplicates.end());
    if (!hasPageEntries) pageEntries.clear();
    // Pads with null up to the current frame count, so the first appended entry lands at the index
    // of the first new frame.
    pageEntries.resize(size_t(std::max(frameCount, 0)), nullptr);
    for (int32_t i = 0; i < s->frameCount; ++i) {
      const TexturePageEntry* src =
          s->ownsEntries && size_t(i) < s->pageEntries.size() ? s->pageEntries[size_t(i)] : nullptr;
      auto* e = new TexturePageEntry{};
      int32_t texture = -1;
      if (src) {
        *e = *src;
        // Moves the copied entry to this sprite's own texture. If the source ids are 5 and 9 and
        // the duplicates 12 and 13, an entry on 9 now points to 13.
        for (size_t k = 0; k < s->textureIds.size(); ++k)
          if (s->textureIds[k] == src->texture) texture = duplicates[k];
        // A listed id that still has no texture means its duplicate is missing; the message is for
        // ids the source does not list at all.
        if (texture < 0 && src->texture >= 0) {
          bool listed = false;
          for (int32_t id : s->textureIds) listed |= id == src->texture;
          if (!listed)
            OutputConsole()->Output("CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n", s->index);
        }
      } else {
        // Frames on shared pages (or without an entry) are read back into a texture of their own,
        // so every appended frame has an entry.
        CBitmap32* b = CopyFrameBitmap(s, i);
        if (b && b->valid) {
          texture = Texture_CreateFromPixels(b);
          textureIds.push_back(texture);
          e->sourceWidth = e->cropWidth = e->frameWidth = int16_t(b->width);
          e->sourceHeight = e->cropHeight = e->frameHeight = int16_t(b->height);
        } else {
          OutputConsole()->Output("CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n", s->index);
        }
        delete b;
      }
      // Only the placed size and offset change; the area on the texture stays. Merging a 32-wide
      // sprite into a 64-wide one gives sx = 2, so a crop of 30 at offset 1 becomes 60 at offset
      // 2.
      e->cropWidth = int16_t(float(e->cropWidth) * sx);
      e->offsetX = int16_t(float(e->offsetX) * sx);
      e->cropHeight = int16_t(float(e->cropHeight) * sy);
      e->offsetY = int16_t(float(e->offsetY) * sy);
      e->texture = int16_t(texture);
      pageEntries.push_back(e);
    }
    hasPageEntries = true;
    ownsEntries = true;
    // Must be read before the count grows. It decides whether the box is widened to hold both or
    // simply taken from the source, as an empty sprite's old box means nothing.
    const bool hadFrames = frameCount > 0;
    frameCount += s->frameCount;
    const float l = s->bboxLeft * sx, r = s->bboxRight * sx, t = s->bboxTop * sy, b = s->bboxBottom * sy;
    if (hadFrames) {
      bboxLeft = std::min(bboxLeft, l), bboxRight = std::max(bboxRight, r);
      bboxTop = std::min(bboxTop, t), bboxBottom = std::max(bboxBottom, b);
    } else {
      bboxLeft = l, bboxRight = r, bboxTop = t, bboxBottom = b;
    }
  } else {
    for (int32_t i = 0; i < s->frameCount; ++i) {
      CBitmap32* b = CopyFrameBitmap(s, i);
      // A frame that cannot be read becomes a blank one, which keeps one bitmap per frame.
      if (!b) b = CBitmap32::CreateFilled(width, height, 0);
      if (b->width != width || b->height != height) b->Resize(width, height);
      frameBitmaps.push_back(b);
    }
    frameCount += s->frameCount;
    RebuildOwnTextures(this);
    ComputeBoundingBox();
  }
  // Masks are laid out from the bounding box, so this must follow the box update in both branches.
  BuildMasks();
  return true;
}

// Lowers each pixel's alpha to the brightness of the matching source pixel. A source without
// frames leaves everything as it is and still answers true.
bool CSprite::SetAlphaFromSprite(const CSprite* s) {
  if (!s || s->frameCount <= 0) return true;
  if (hasPageEntries && !ownsEntries) {
    Core_RuntimeError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    return false;
  }
  if (s->hasPageEntries && !s->ownsEntries) {
    Core_RuntimeError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    return false;
  }
  for (int32_t i = 0; i < frameCount; ++i) {
    // Source frames repeat when there are fewer of them: with 3, destination frame 4 uses source
    // frame 1.
    const size_t j = size_t(i % s->frameCount);
    CBitmap32* d = size_t(i) < frameBitmaps.size() ? frameBitmaps[size_t(i)] : nullptr;
    const CBitmap32* a = j < s->frameBitmaps.size() ? s->frameBitmaps[j] : nullptr;
    if (!d || !d->valid || !a || !a->valid) continue;
    // Only the shared top-left area is changed; pixels beyond a smaller source keep their alpha.
    const int32_t w = std::min(d->width, a->width), h = std::min(d->height, a->height);
    for (int32_t y = 0; y < h; ++y) {
      uint32_t* dr = d->pixels + size_t(y) * size_t(d->width);
      const uint32_t* ar = a->pixels + size_t(y) * size_t(a->width);
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = ar[x];
        const uint32_t bright = ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) / 3;
        // The smaller value wins, so alpha can never rise. Channels 200, 100 and 0 average 100: an
        // alpha of 255 drops to 100, while one of 50 stays.
        const uint32_t alpha = std::min(dr[x] >> 24, bright);
        dr[x] = (dr[x] & 0x00FFFFFFu) | alpha << 24;
      }
    }
  }
  RebuildOwnTextures(this);
  return true;
}

void CSprite::CreateFromImage(IBitmap* image, bool removeBack, bool smoothEdges, int32_t xo, int32_t yo,
                              bool keepAlpha) {
  // Clear resets the sprite, so its identity is saved first and restored after.
  const char* keptName = name;
  const int32_t keptIndex = index;
  Clear();
  name = keptName;
  index = keptIndex;
  frameCount = 1;
  // A missing or empty image still makes a sprite of at least 1 by 1.
  width = image ? std::max(image->GetWidth(), 1) : 1;
  height = image ? std::max(image->GetHeight(), 1) : 1;
  bboxMode = 0;
  transparent = removeBack;
  smooth = smoothEdges;
  preload = false;
  collisionKind = 1;
  xorigin = xo;
  yorigin = yo;
  frameBitmaps.assign(1, image ? BitmapFromImage(image, removeBack, smoothEdges, keepAlpha) : nullptr);
  RebuildOwnTextures(this);
  ComputeBoundingBox();
  BuildMasks();
}

// The caller keeps ownership of the image. The first frame sets the sprite's size and later ones
// are resized to it; a null image adds nothing.
void CSprite::AddFrameFromImage(IBitmap* image, bool removeBack, bool smoothEdges, bool keepAlpha) {
  if (!image) return;
  if (frameCount == 0) {
    width = std::max(image->GetWidth(), 1);
    height = std::max(image->GetHeight(), 1);
  }
  CBitmap32* b = BitmapFromImage(image, removeBack, smoothEdges, keepAlpha);
  if (!b) b = CBitmap32::CreateFilled(width, height, 0);
  // Uses the old count on purpose: frames without a bitmap are padded with null, so the new bitmap
  // lands at the new frame's index.
  frameBitmaps.resize(size_t(std::max(frameCount, 0)), nullptr);
  ++frameCount;
  frameBitmaps.push_back(b);
  // Entries are rebuilt for every frame below.
  if (ownsEntries) {
    // Only owned entries are deleted; a shared list is just forgotten.
    for (TexturePageEntry* e : pageEntries) delete e;
  }
  pageEntries.clear();
  hasPageEntries = false;
  ownsEntries = false;
  if (b->width != width || b->height != height) b->Resize(width, height);
  // Frames that lived on shared pages have no own texture yet: make them all.
  bool earlierTextures = textureIds.size() + 1 >= size_t(frameCount);
  // For a fourth frame, at least three ids must exist and the first three must be valid. Then only
  // the new texture is made; otherwise all of them are.
  for (int32_t i = 0; earlierTextures && i + 1 < frameCount; ++i) earlierTextures = textureIds[size_t(i)] >= 0;
  if (earlierTextures) {
    CreateLastFrameTexture();
  } else {
    FreeTextures();
    textureIds.clear();
    CreateTextures(false);
  }
  BuildTexturePageEntries();
  if (bboxMode == 0) {
    float r[4];
    b->GetOpaqueBounds(r);
    // The first frame's opaque area becomes the box; later frames can only widen it.
    if (frameCount == 1) {
      bboxLeft = r[0], bboxTop = r[1], bboxRight = r[2], bboxBottom = r[3];
    } else {
      bboxLeft = std::min(bboxLeft, r[0]), bboxTop = std::min(bboxTop, r[1]);
      bboxRight = std::max(bboxRight, r[2]), bboxBottom = std::max(bboxBottom, r[3]);
    }
  } else {
    ComputeBoundingBox();
  }
  BuildMasks();
}

// Draws a disc on a temporary 64 by 64 surface, reads it back and makes it the sprite's single
// frame. Answers -1 when the surface cannot be created or set as target.
int32_t Sprite_MakePlaceholder(int32_t index) {
  const int32_t surface = Surface_Create(64, 64, -1, 6);
  if (surface < 0) return -1;
  if (!Surface_SetTarget(0, surface, -1)) {
    Surface_Delete(surface, false);
    return -1;
  }
  const DrawSettings& d = Draw_Settings();
  const int steps = std::clamp(d.circlePrecision, 4, 64);
  for (int i = 0; i < steps; ++i) {
    // A fan of triangles around (33, 33) with radius 32. The last one reads entry number steps, so
    // the tables need one entry more than there are steps.
    Primitive_DrawTriangle(33.0f, 33.0f, 33.0f + 32.0f * d.circleCos[i], 33.0f + 32.0f * d.circleSin[i],
                           33.0f + 32.0f * d.circleCos[i + 1], 33.0f + 32.0f * d.circleSin[i + 1], false);
  }
  // Triangles may still be waiting in the batch, so it is flushed before the surface is read back.
  Graphics_FlushBatch();
  if (TBitmap* image = GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64)) {
    if (CSprite* sprite = Sprite_Data(index)) sprite->CreateFromImage(image, true, true, 0, 0, false);
    delete image;
  }
  // Drawing is pointed away from the surface before it is deleted.
  Surface_ResetTarget();
  if (surface != Surface_ApplicationSurface()) Surface_Delete(surface, false);
  return index;
}
