// Custom attachments: region attachments made at run time over an engine texture, each with its
// own one-page, one-region atlas whose page record does not own the texture.
#include <algorithm>
#include <cstring>

#include "gfx/texture_table.h"
#include "skeleton/skeleton_internal.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

using namespace skeleton_detail;

namespace {

// The page records of a custom atlas are ours (the page hook frees only a sprite's own).
void DisposeCustomAtlas(skel::Atlas* atlas) {
  // A null atlas is accepted and ignored. The atlas took its pages and regions by move, so
  // deleting it ends them too, and an attachment's region pointer must not be followed afterwards.
  if (!atlas) return;
  for (auto& p : atlas->pages) {
    // The record is cast back to its real type so that delete runs the right destructor, and the
    // field is cleared so nothing run by the atlas teardown sees a dead pointer.
    delete static_cast<SpinePageTexture*>(p->rendererObject);
    p->rendererObject = nullptr;
  }
  delete atlas;
}

// Drops one reference and deletes at zero: a count of 2 becomes 1 and the attachment lives on for
// its other holder. The caller must treat its own pointer as gone either way.
void Release(skel::Attachment* a) {
  if (a && --a->refCount == 0) delete a;
}

}  // namespace

namespace skeleton_detail {
// Walks the two vectors in step, since entry i of customAtlases belongs to entry i of
// customAttachments. Slots are left as they are, unlike in RemoveCustomAttachment, so this suits a
// skeleton whose slots will not be read again.
void DisposeCustomAttachments(CSkeletonInstance* st) {
  for (size_t i = 0; i < st->customAttachments.size(); ++i) {
    DisposeCustomAtlas(st->customAtlases[i]);
    Release(st->customAttachments[i]);
  }
  st->customAttachments.clear();
  st->customAtlases.clear();
}
}  // namespace skeleton_detail

// Linear search with an exact, case-sensitive match. The name must not be null, because it is
// compared with a std::string.
bool CSkeletonInstance::HasCustomAttachment(const char* name) const {
  for (skel::Attachment* a : customAttachments)
    if (a->name == name) return true;
  return false;
}

// The one place that grows the two vectors, always by one entry each, which keeps their indices
// paired. The instance takes over both pointers and frees them on replacement, removal or
// disposal.
void CSkeletonInstance::AppendCustomAttachment(skel::Attachment* attachment, skel::Atlas* atlas) {
  customAttachments.push_back(attachment);
  customAtlases.push_back(atlas);
}

// Repoints the slots that show one attachment to another without touching either reference count.
// The caller must do this before it releases the old one, or slots would hold a freed pointer.
void CSkeletonInstance::ReplaceAttachmentInSlots(skel::Attachment* from, skel::Attachment* to) {
  if (!skeleton) return;
  for (auto& s : skeleton->slots) {
    if (s->attachment != from || s->attachment == to) continue;
    s->deform.clear();  // region attachments never share deform keys
    s->attachment = to;
    // The attachment's clock restarts at the skeleton's current time, as for any newly set
    // attachment.
    s->attachmentTime = skeleton->time;
  }
}

// Builds the atlas page, region and attachment by hand, then either swaps them in for an entry of
// the same name or appends them. Names stay unique within the instance, which lets the searches
// stop at the first match. A null name does nothing.
void CSkeletonInstance::AddCustomAttachment(const char* name, const char* pageName, int16_t textureId, int32_t width,
                                            int32_t height, bool replace, float u, float v, float u2, float v2,
                                            float x, float y, float xscale, float yscale, float rotation, float r,
                                            float g, float b, float a) {
  if (!name) return;
  const TextureEntry* tex = Texture_Entry(textureId);
  // The vector's size stands for "not found", so later tests of found against the size tell
  // replacement from appending.
  size_t found = customAttachments.size();
  for (size_t i = 0; i < customAttachments.size(); ++i)
    if (customAttachments[i]->name == name) {
      found = i;
      break;
    }
  if (found < customAttachments.size() && !replace) {
    // Stop here even when the report returns: a second entry of the name could never be found.
    vm::RuntimeError("Custom attachment with name '%s' already exists", name);
    return;
  }

  auto* atlas = new skel::Atlas();
  auto page = std::make_unique<skel::AtlasPage>();
  page->name = pageName ? pageName : "";
  // An unknown texture id is not an error here: the page simply gets a size of 0 by 0 and the
  // attachment is still made.
  page->width = tex ? tex->width : 0;
  page->height = tex ? tex->height : 0;
  auto* rec = new SpinePageTexture();
  rec->textureId = textureId;
  rec->notOwned = true;
  page->rendererObject = rec;
  auto region = std::make_unique<skel::AtlasRegion>();
  region->name = name;
  // The raw pointers taken here and for att->region stay good after the moves below, because
  // moving a unique_ptr does not move the object it holds.
  region->page = page.get();
  region->width = region->originalWidth = width;
  region->height = region->originalHeight = height;
  region->u = u, region->v = v, region->u2 = u2, region->v2 = v2;

  auto* att = new skel::RegionAttachment();
  att->name = name;
  att->path = name;
  att->region = region.get();
  att->SetUVs(u, v, u2, v2, 0);
  att->x = x, att->y = y, att->scaleX = xscale, att->scaleY = yscale, att->rotation = rotation;
  att->color = {r, g, b, a};
  att->width = float(width);
  att->height = float(height);
  // The corner offsets are worked out from position, scale, rotation, size and region, so this has
  // to come after all of them are set.
  att->UpdateOffset();
  atlas->pages.push_back(std::move(page));
  atlas->regions.push_back(std::move(region));

  if (found < customAttachments.size()) {
    skel::Attachment* old = customAttachments[found];
    // Order matters: slots move to the new attachment first, then the old atlas and the old
    // attachment can go. The new pair takes the same index, so the vectors stay in step.
    ReplaceAttachmentInSlots(old, att);
    DisposeCustomAtlas(customAtlases[found]);
    customAtlases[found] = atlas;
    Release(old);
    customAttachments[found] = att;
    return;
  }
  AppendCustomAttachment(att, atlas);
}

// Red sits in the lowest byte of the colour, then green, then blue. For example 0x0080FF gives red
// 255/255 = 1, green 128/255, about 0.5, and blue 0. The masked bytes already fall within 0 to 1,
// so the clamp matters for alpha.
void CSkeletonInstance::AddCustomAttachmentRGB(const char* name, const char* pageName, int16_t textureId,
                                               int32_t width, int32_t height, int32_t colour, bool replace, float u,
                                               float v, float u2, float v2, float x, float y, float xscale,
                                               float yscale, float rotation, float alpha) {
  auto ch = [](float c) { return std::clamp(c, 0.0f, 1.0f); };
  AddCustomAttachment(name, pageName, textureId, width, height, replace, u, v, u2, v2, x, y, xscale, yscale, rotation,
                      ch(float(colour & 0xFF) / 255.0f), ch(float((colour >> 8) & 0xFF) / 255.0f),
                      ch(float((colour >> 16) & 0xFF) / 255.0f), ch(alpha));
}

bool CSkeletonInstance::AddAttachmentFromSprite(const char* name, const CSprite* sprite, int32_t frame,
                                                int32_t colour, bool replace, float x, float y, float xscale,
                                                float yscale, float rotation, float alpha) {
  if (!sprite) return false;
  if (!sprite->hasPageEntries || sprite->pageEntries.empty()) {
    Print("ERROR: Sprite '%s' is not valid for use as an attachment\n", sprite->name ? sprite->name : "");
    return false;
  }
  const int32_t n = int32_t(sprite->pageEntries.size());
  // The entry list is known not to be empty, so count is at least 1 and the remainder below never
  // divides by zero.
  const int32_t count = sprite->frameCount > 0 ? std::min(sprite->frameCount, n) : n;
  // Frames wrap in both directions. With 8 frames, 10 becomes 2, while -1 % 8 is -1 in C++ and
  // becomes 7 after the correction.
  int32_t f = frame % count;
  if (f < 0) f += count;  // a negative frame counts back from the end
  const TexturePageEntry* e = sprite->pageEntries[size_t(f)];
  if (!e) {
    Print("ERROR: Sprite '%s' is not valid for use as an attachment\n", sprite->name ? sprite->name : "");
    return false;
  }
  if (e->sourceWidth != e->cropWidth || e->sourceHeight != e->cropHeight)
    Print("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", sprite->name ? sprite->name : "");
  const TextureEntry* tex = Texture_Entry(e->texture);
  // Texel sizes turn pixel positions into texture coordinates: a sourceX of 256 with a texelWidth
  // of 1/1024 gives u = 0.25. Without a texture entry all four coordinates are 0.
  const float tw = tex ? tex->texelWidth : 0.0f, th = tex ? tex->texelHeight : 0.0f;
  const float u = float(e->sourceX) * tw, v = float(e->sourceY) * th;
  const float u2 = float(e->sourceX + e->sourceWidth) * tw, v2 = float(e->sourceY + e->sourceHeight) * th;
  auto ch = [](float c) { return std::clamp(c, 0.0f, 1.0f); };
  AddCustomAttachment(name, sprite->name, e->texture, e->sourceWidth, e->sourceHeight, replace, u, v, u2, v2,
                      x - float(e->offsetX), y - float(e->offsetY), xscale, yscale, rotation,
                      ch(float(colour & 0xFF) / 255.0f), ch(float((colour >> 8) & 0xFF) / 255.0f),
                      ch(float((colour >> 16) & 0xFF) / 255.0f), ch(alpha));
  // True means the sprite and frame were usable. AddCustomAttachment returns nothing, so its
  // handling of a taken name does not show in this result.
  return true;
}

// Makes a fresh attachment and atlas from the fields of an existing region attachment, so the copy
// does not share the source's atlas. Other attachment types, and regions without a page, are
// skipped silently.
void CSkeletonInstance::ReAddCustomAttachment(skel::Attachment* attachment) {
  if (!attachment || attachment->type != skel::AttachmentType::Region) return;
  const auto* ra = static_cast<const skel::RegionAttachment*>(attachment);
  const skel::AtlasRegion* region = ra->region;
  if (!region || !region->page) return;
  const auto* rec = static_cast<const SpinePageTexture*>(region->page->rendererObject);
  // Replacement is off, so a name already held by this instance is reported and kept. A page
  // without a texture record passes -1 as the texture id.
  AddCustomAttachment(ra->name.c_str(), region->page->name.c_str(), int16_t(rec ? rec->TextureId() : -1),
                      region->width, region->height, false, region->u, region->v, region->u2, region->v2, ra->x,
                      ra->y, ra->scaleX, ra->scaleY, ra->rotation, ra->color.r, ra->color.g, ra->color.b,
                      ra->color.a);
}

// Returns 1 when an entry was removed and 0 when the name is unknown. Stopping at the first match
// is enough because AddCustomAttachment keeps names unique.
int32_t CSkeletonInstance::RemoveCustomAttachment(const char* name) {
  for (size_t i = 0; i < customAttachments.size(); ++i) {
    skel::Attachment* a = customAttachments[i];
    if (a->name != name) continue;
    // Slots that show the attachment are emptied before it is released, and their deform data goes
    // too, since it belongs to the old attachment.
    if (skeleton)
      for (auto& s : skeleton->slots)
        if (s->attachment == a) {
          s->deform.clear();
          s->attachment = nullptr;
          s->attachmentTime = skeleton->time;
        }
    DisposeCustomAtlas(customAtlases[i]);
    Release(a);
    // Both vectors lose the same index. Erasing from just one would pair later attachments with
    // the wrong atlases.
    customAttachments.erase(customAttachments.begin() + std::ptrdiff_t(i));
    customAtlases.erase(customAtlases.begin() + std::ptrdiff_t(i));
    return 1;
  }
  return 0;
}
