// sprite_get_info: one struct describing a sprite, its frames or its skeleton, its nine-slice and
// the frame timings and messages of the sequence that animates it. Keys are added in a fixed order,
// which is what scripts see when they list the names.
#include <string>
#include <vector>

#include "builtins/graphics/graphics_internal.h"
#include "gfx/texture_table.h"
#include "sequence/keyframe.h"
#include "sequence/sequence.h"
#include "sequence/track.h"
#include "skeleton/skeleton.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace gfxb {
namespace {

// A list key. It holds the number 0 until its first element arrives, as every other info struct's
// lists do; elements may come in any order.
class ListKey {
 public:
  // The cell pointer that AddReal returns is kept for the life of this object. The callers here
  // fill one list completely before adding the next key to the same owner, so the pointer is not
  // relied on across an insertion.
  ListKey(CScriptObject* owner, const char* key) : owner_(owner), cell_(owner->AddReal(key, 0)) {}
  void Set(int32_t at, const RValue& value) {
    // The first element turns the number into an array, and the barrier tells the collector that
    // the owner now refers to it. A list that gets no elements therefore reads as 0 in scripts,
    // not as an empty array.
    if (RValue_GetKind(cell_) != VALUE_ARRAY) {
      vm::Array_MakeEmpty(cell_);
      if (cell_->arr && cell_->arr->object) GC_WriteBarrier(owner_, cell_->arr->object);
    }
    vm::Array_SetElementValue(cell_, &value, owner_, at);
  }
  // Stores the struct first and returns the object read back from the array slot, so the caller
  // fills in the element that scripts will see.
  CScriptObject* StructAt(int32_t at) {
    RValue cell;
    RValue_SetUndefined(&cell);
    vm::Struct_Init(&cell);
    Set(at, cell);
    return cell_->arr->items[at].obj;
  }
  void Real(int32_t at, double v) {
    RValue cell;
    RValue_SetReal(&cell, v);
    Set(at, cell);
  }
  // The cell is made undefined before InitValueString writes to it, and it is freed after Set
  // because this function still owns its local value.
  void String(int32_t at, const std::string& text) {
    RValue cell;
    RValue_SetUndefined(&cell);
    InitValueString(&cell, text.c_str());
    Set(at, cell);
    RValue_Free(&cell);
  }

 private:
  CScriptObject* owner_;
  RValue* cell_;
};

// Makes the key exist with an undefined value, so scripts that list the names still find it.
void AddUndefined(CScriptObject* s, const char* key) {
  RValue undefined;
  RValue_SetUndefined(&undefined);
  s->AddValue(key, &undefined, 0);
}

// Runs from the last frame to the first, so the array reaches full size with its first element:
// for three frames the indexes are 2, 1, 0. With a count of 0 the loop does not run and "frames"
// stays 0.
void AddFrames(CScriptObject* s, const CSprite* sprite, int32_t count) {
  ListKey frames(s, "frames");
  for (int32_t i = count - 1; i >= 0; --i) {
    CScriptObject* f = frames.StructAt(i);
    // A frame without an entry (the data file allows them) describes an empty rectangle.
    const TexturePageEntry* e = size_t(i) < sprite->pageEntries.size() ? sprite->pageEntries[size_t(i)] : nullptr;
    // Declared inside the loop body, so it outlives each use of e in the same pass.
    const TexturePageEntry none{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1};
    if (!e) e = &none;
    f->AddReal("x", e->sourceX);
    f->AddReal("y", e->sourceY);
    f->AddReal("w", e->sourceWidth);
    f->AddReal("h", e->sourceHeight);
    f->AddReal("x_offset", e->offsetX);
    f->AddReal("y_offset", e->offsetY);
    f->AddReal("crop_width", e->cropWidth);
    f->AddReal("crop_height", e->cropHeight);
    f->AddReal("original_width", e->frameWidth);
    f->AddReal("original_height", e->frameHeight);
    f->AddReal("texture", e->texture);
  }
}

// The atlas keys come from the skeleton sprite itself and are added even when it has no skeleton
// data; the animation, skin, bone and slot keys need that data.
void AddSkeleton(CScriptObject* s, const CSkeletonSprite* k) {
  const int32_t pages = k->GetAtlasPageCount();
  s->AddReal("num_atlas", pages);
  {
    ListKey textures(s, "atlas_textures");
    for (int32_t i = pages - 1; i >= 0; --i) textures.Real(i, k->GetAtlasPageTexture(i));
  }
  // Only the first atlas page is asked, and its answer stands for the whole sprite. No atlas, or
  // an atlas without pages, gives false.
  s->AddBool("premultiplied", k->atlas && !k->atlas->pages.empty() && k->atlas->pages[0]->pma);
  const skel::SkeletonData* d = k->data;
  // Without data the remaining keys are left out entirely rather than added as undefined, so a
  // script has to test that they exist.
  if (!d) return;
  {
    ListKey names(s, "animation_names");
    for (int32_t i = int32_t(d->animations.size()) - 1; i >= 0; --i) names.String(i, d->animations[size_t(i)]->name);
  }
  {
    ListKey names(s, "skin_names");
    for (int32_t i = int32_t(d->skins.size()) - 1; i >= 0; --i) names.String(i, d->skins[size_t(i)]->name);
  }
  {
    ListKey bones(s, "bones");
    // The array position is the position in the data's bone list; the bone's own index field is
    // reported separately under "index".
    for (size_t i = 0; i < d->bones.size(); ++i) {
      const skel::BoneData& b = *d->bones[i];
      CScriptObject* o = bones.StructAt(int32_t(i));
      // A root bone keeps its "parent" key with an undefined value, so every bone struct has the
      // same keys.
      if (b.parent)
        o->AddString("parent", b.parent->name.c_str());
      else
        AddUndefined(o, "parent");
      o->AddString("name", b.name.c_str());
      o->AddReal("index", b.index);
      o->AddReal("length", b.length);
      o->AddReal("x", b.x);
      o->AddReal("y", b.y);
      o->AddReal("rotation", b.rotation);
      o->AddReal("scale_x", b.scaleX);
      o->AddReal("scale_y", b.scaleY);
      o->AddReal("shear_x", b.shearX);
      o->AddReal("shear_y", b.shearY);
      o->AddReal("transform_mode", double(int32_t(b.transformMode)));
    }
  }
  ListKey slots(s, "slots");
  for (size_t i = 0; i < d->slots.size(); ++i) {
    const skel::SlotData& sd = *d->slots[i];
    CScriptObject* o = slots.StructAt(int32_t(i));
    o->AddString("name", sd.name.c_str());
    o->AddReal("index", sd.index);
    // A slot without a bone gets the text "(none)", unlike a bone without a parent, which gets
    // undefined.
    o->AddString("bone", sd.boneData ? sd.boneData->name.c_str() : "(none)");
    o->AddString("attachment", sd.attachmentName.c_str());
    o->AddReal("red", sd.color.r);
    o->AddReal("green", sd.color.g);
    o->AddReal("blue", sd.color.b);
    o->AddReal("alpha", sd.color.a);
    o->AddReal("blend_mode", double(int32_t(sd.blendMode)));
    // The four dark keys exist only on slots with a dark colour, so slot structs can differ in
    // their keys.
    if (sd.hasDarkColor) {
      o->AddReal("dark_red", sd.darkColor.r);
      o->AddReal("dark_green", sd.darkColor.g);
      o->AddReal("dark_blue", sd.darkColor.b);
      o->AddReal("dark_alpha", sd.darkColor.a);
    }
    // This list bypasses ListKey and becomes an array at once, so a slot without attachments shows
    // an empty array instead of 0. The barrier names o as owner because the slot struct, not s,
    // holds the array.
    RValue* attachments = o->VarByName("attachments");
    vm::Array_MakeEmpty(attachments);
    if (attachments->arr && attachments->arr->object) GC_WriteBarrier(o, attachments->arr->object);
    const std::vector<std::string> names = k->GetSlotAttachmentNames(sd.name.c_str());
    for (size_t n = 0; n < names.size(); ++n) {
      RValue cell;
      RValue_SetUndefined(&cell);
      InitValueString(&cell, names[n].c_str());
      vm::Array_SetElementValue(attachments, &cell, o, int32_t(n));
      RValue_Free(&cell);
    }
  }
}

// Each key ends in one of three states: undefined when there is no keyframe store, 0 when the
// store yields no usable entries, and otherwise an array of structs.
void AddSequenceKeys(CScriptObject* s, const CSequence* q) {
  if (const CSequenceKeyframeStore* store = q->messageEventKeyframes) {
    ListKey messages(s, "messages");
    // Counts messages, not keyframes. Keys carrying 2, 0 and 1 events fill indexes 0, 1 and 2, and
    // the first two structs share one frame number.
    int32_t at = 0;
    for (int32_t i = 0; i < store->count; ++i) {
      const CSequenceKeyframe* key = store->keyframes[i];
      // The data type is tested before the cast because the static_cast checks nothing itself; a
      // null key or a key of another type gives null and is skipped.
      const auto* data = key && key->dataType == kKeyframeMessageEvent
                             ? static_cast<const CSequenceMessageEventKeyframeData*>(key->GetFirstChannel())
                             : nullptr;
      if (!data) continue;
      for (const std::string& text : data->events) {
        CScriptObject* m = messages.StructAt(at++);
        m->AddReal("frame", key->frame);
        m->AddString("message", text.c_str());
      }
    }
  } else {
    AddUndefined(s, "messages");
  }
  // Only the head of the track list is examined. A sprite-frames track further down is not
  // searched for, and "frame_info" is then undefined.
  const CSequenceTrack* track = q->tracks.head && q->tracks.head->type == kTrackSpriteFrames ? q->tracks.head : nullptr;
  const CSequenceKeyframeStore* store = track ? track->GetStore() : nullptr;
  if (!store) {
    AddUndefined(s, "frame_info");
    return;
  }
  ListKey frames(s, "frame_info");
  // Advances only for usable keyframes, so skipped ones leave no holes in the array.
  int32_t at = 0;
  for (int32_t i = 0; i < store->count; ++i) {
    const CSequenceKeyframe* key = store->keyframes[i];
    const auto* data = key && key->dataType == kKeyframeSpriteFrames
                           ? static_cast<const CSequenceSpriteFramesKeyframeData*>(key->GetFirstChannel())
                           : nullptr;
    if (!data) continue;
    CScriptObject* f = frames.StructAt(at++);
    f->AddReal("frame", key->frame);
    f->AddReal("duration", key->length);
    f->AddReal("image_index", data->imageIndex);
  }
}

}  // namespace

// The result is left as it came until the sprite has been found, so a call without arguments or
// with a bad reference returns before anything is freed or built.
void F_SpriteGetInfo(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const int32_t index = vm::GetArgRef(args, 0, kRefSprite, false);
  const CSprite* sprite = Sprite_Data(index);
  if (!sprite) {
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 1,
                     vm::RefTypeName(kRefSprite), index, Sprite_Count());
    return;
  }
  int32_t count = sprite->frameCount;
  // A bitmap sprite whose first frame has no page entry is reported as having no frames:
  // "num_subimages" is 0 and "frames" stays 0. A gap after the first frame does not lower the
  // count and is described by AddFrames instead.
  if (sprite->kind == 0 && count > 0 && (sprite->pageEntries.empty() || !sprite->pageEntries[0])) count = 0;

  RValue_Free(&result);
  vm::Struct_Init(&result);
  CScriptObject* s = result.obj;
  s->AddReal("width", sprite->width);
  s->AddReal("height", sprite->height);
  s->AddReal("xoffset", sprite->xorigin);
  s->AddReal("yoffset", sprite->yorigin);
  s->AddBool("transparent", sprite->transparent);
  s->AddBool("smooth", sprite->smooth);
  s->AddBool("preload", sprite->preload);
  s->AddReal("type", sprite->kind);
  s->AddReal("bbox_left", sprite->bboxLeft);
  s->AddReal("bbox_top", sprite->bboxTop);
  s->AddReal("bbox_right", sprite->bboxRight);
  s->AddReal("bbox_bottom", sprite->bboxBottom);
  s->AddString("name", sprite->name ? sprite->name : "");
  s->AddReal("num_subimages", count);
  const CSequence* q = sprite->sequence;
  // When a sequence animates the sprite, its playback speed and type replace the sprite's own
  // fields, so the two keys stay a matching pair.
  s->AddReal("frame_speed", q ? double(q->playbackSpeed) : double(sprite->speed));
  s->AddReal("frame_type", q ? q->playbackSpeedType : sprite->speedType);
  // Both flags derive from one field, so at most one is true; other collision kinds leave both
  // false.
  s->AddBool("use_mask", sprite->collisionKind == 1);
  s->AddBool("rotated_bounds", sprite->collisionKind == 2);
  // The stored count is used while no masks are held in memory.
  s->AddReal("num_masks", sprite->masks.empty() ? sprite->storedMaskCount : int32_t(sprite->masks.size()));

  if (sprite->kind == 0) AddFrames(s, sprite, count);
  if (sprite->kind == 2 && sprite->skeleton) AddSkeleton(s, sprite->skeleton);

  if (sprite->nineSlice)
    s->AddObject("nineslice", sprite->nineSlice, 0);
  else
    AddUndefined(s, "nineslice");

  if (q) {
    AddSequenceKeys(s, q);
  } else {
    // Both keys are added here too, so scripts can read them without first testing for a sequence.
    AddUndefined(s, "frame_info");
    AddUndefined(s, "messages");
  }
}

}  // namespace gfxb
