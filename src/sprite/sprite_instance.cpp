// Collision-sprite views of the sprite table for the instance layer.
#include "sprite/sprite_instance.h"

#include <memory>
#include <string>
#include <vector>

#include "core/log_console.h"
#include "core/saturate.h"
#include "instance/collision_sprite.h"
#include "instance/geometry.h"
#include "instance/instance.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "value/script_object.h"
#include "vm/value_text.h"
#include "vm/variable_names.h"

namespace {

// Adapter that lets the collision code work with a sprite record. Plain values are copied into the
// base class fields, while masks and precise tests are forwarded to the sprite. The sprite pointer
// is borrowed, and the forwarding methods use it unchecked, so Refresh must run first.
class SpriteView final : public CollisionSprite {
 public:
  const CSprite* sprite = nullptr;

  // Takes a snapshot: later changes to the sprite's box, size or origin show up only after another
  // Refresh, which Lookup does on each call.
  void Refresh(const CSprite* s) {
    sprite = s;
    frames = s->frameCount;
    width = s->width;
    height = s->height;
    bboxLeft = s->bboxLeft;
    bboxTop = s->bboxTop;
    bboxRight = s->bboxRight;
    bboxBottom = s->bboxBottom;
    xorigin = s->xorigin;
    yorigin = s->yorigin;
    kind = s->kind;
    maskKind = s->collisionKind;
    nineSlice = s->nineSlice && s->nineSlice->enabled;
  }

  const uint8_t* GetMask(int32_t frame) const override { return sprite->GetMask(frame); }
  void GetScaledBBox(float xscale, float yscale, float out[4]) const override {
    // Compatibility is read from the collision settings on each call, so a change takes effect
    // without a refresh.
    sprite->GetScaledBBox(xscale, yscale, out, Collision_Settings().compatibility);
  }
  bool CollisionPoint(int32_t frame, int32_t ix, int32_t iy, float xscale, float yscale, float angle, float px,
                      float py) const override {
    return sprite->CollisionPoint(frame, ix, iy, xscale, yscale, angle, px, py);
  }
  bool CollisionRectangle(float xscale, float yscale, float angle, int32_t frame, const float box[4], int32_t ix,
                          int32_t iy, const int32_t rect[4]) const override {
    // The sprite's test takes its rectangle as floats, and its arguments come in a different
    // order: frame and box first, scales and angle last.
    const float r[4] = {float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3])};
    return sprite->CollisionRectangle(frame, box, ix, iy, r, xscale, yscale, angle);
  }
  bool Collide(const CollisionSpritePlacement& self, const CollisionSpritePlacement& other) const override {
    // The other side may be some different CollisionSprite with no sprite record behind it; the
    // cast then yields null and the base class test is used.
    const auto* o = dynamic_cast<const SpriteView*>(other.sprite);
    if (!o) return CollisionSprite::Collide(self, other);
    return CSprite::CollisionSprite(sprite, self.frame, self.box, o->sprite, other.frame, other.box,
                                    {self.x, self.y, self.xscale, self.yscale, self.angle},
                                    {other.x, other.y, other.xscale, other.yscale, other.angle});
  }
};

// Views are held by pointer so that growing the list does not move them: a view handed out earlier
// stays at its address until SpriteInstance_Uninstall clears the list.
std::vector<std::unique_ptr<SpriteView>>& Views() {
  static std::vector<std::unique_ptr<SpriteView>> views;
  return views;
}

// Returns the view for a sprite slot, or null when the table has no record. Each slot reuses one
// view, so looking up the same index again also updates the view a caller already holds.
const CollisionSprite* Lookup(int32_t index) {
  const CSprite* s = Sprite_Data(index);
  if (!s) return nullptr;
  auto& views = Views();
  // Grows only as far as needed: index 7 on an empty list makes 8 slots, and the others stay null
  // until they are asked for.
  if (views.size() <= size_t(index)) views.resize(size_t(index) + 1);
  if (!views[index]) views[index] = std::make_unique<SpriteView>();
  views[index]->Refresh(s);
  return views[index].get();
}

}  // namespace

void SpriteInstance_Install() { CollisionSprite_SetLookup(&Lookup); }

// The lookup is removed before the views are freed, so no new view can be requested in between.
// Pointers obtained from Lookup earlier are invalid afterwards.
void SpriteInstance_Uninstall() {
  CollisionSprite_SetLookup(nullptr);
  Views().clear();
}

void SpriteInstance_DefaultDraw(const CInstance* inst) {
  if (!inst) return;
  const CSprite* sprite = Sprite_Data(inst->sprite_index);
  if (!sprite) return;
  // The fields follow the member order of SpriteInstanceDraw. The mask keeps the low 24 bits of
  // the blend, so 0xFFFFFFFF becomes 0xFFFFFF; alpha travels separately.
  const SpriteInstanceDraw d{inst->x,           inst->y,           inst->image_xscale,
                             inst->image_yscale, inst->image_angle, inst->image_alpha,
                             int32_t(inst->image_blend & 0xFFFFFF), double(inst->image_index)};
  // A skeleton sprite poses the instance's own skeleton.
  const auto setDrawInstance = sprite->kind == 2 ? Sprite_SkeletonHooks().setDrawInstance : nullptr;
  // The previous draw instance is kept and put back after the draw, so a default draw made during
  // another instance's draw does not leave that one without its skeleton.
  CInstance* previous = setDrawInstance ? setDrawInstance(const_cast<CInstance*>(inst)) : nullptr;
  // The simple draw ignores scale, angle, blend and alpha, so this flag may be set only while all
  // of them have their neutral values; otherwise they silently have no effect.
  if (inst->iflags & kInstPlainTransform) {
    sprite->DrawForInstanceSimple(d);
  } else {
    sprite->DrawForInstance(d);
  }
  if (setDrawInstance) setDrawInstance(previous);
}

// Writes built-in fields first, then the 12 alarms, then the instance's own variables. A negative
// or unnamed sprite index prints as <undefined>.
void CInstance_DumpState(CInstance* inst, DebugSink* w) {
  if (!inst || !w) return;
  const char* spriteName = inst->sprite_index >= 0 ? Sprite_GetName(inst->sprite_index) : nullptr;
  w->Output("i_id                   = %d\n", inst->id);
  w->Output("i_spriteindex          = %d(%s)\n", inst->sprite_index, spriteName ? spriteName : "<undefined>");
  w->Output("i_imageindex           = %f\n", double(inst->image_index));
  w->Output("i_imagespeed           = %f\n", double(inst->image_speed));
  w->Output("i_imagescalex          = %f\n", double(inst->image_xscale));
  w->Output("i_imagescaley          = %f\n", double(inst->image_yscale));
  w->Output("i_imageangle           = %f\n", double(inst->image_angle));
  w->Output("i_imagealpha           = %f\n", double(inst->image_alpha));
  w->Output("i_imageblend           = %d\n", int32_t(inst->image_blend));
  w->Output("i_maskindex            = %d\n", inst->mask_index);
  w->Output("i_depth                = %f\n", double(inst->depth));
  w->Output("i_x                    = %f\n", double(inst->x));
  w->Output("i_y                    = %f\n", double(inst->y));
  w->Output("i_xstart               = %f\n", double(inst->xstart));
  w->Output("i_ystart               = %f\n", double(inst->ystart));
  w->Output("i_xprevious            = %f\n", double(inst->xprevious));
  w->Output("i_yprevious            = %f\n", double(inst->yprevious));
  w->Output("i_direction            = %f\n", double(inst->direction));
  w->Output("i_speed                = %f\n", double(inst->speed));
  w->Output("i_friction             = %f\n", double(inst->friction));
  w->Output("i_gravitydir           = %f\n", double(inst->gravity_direction));
  w->Output("i_gravity              = %f\n", double(inst->gravity));
  w->Output("i_hspeed               = %f\n", double(inst->hspeed));
  w->Output("i_vspeed               = %f\n", double(inst->vspeed));
  // Box edges are brought into int32_t range before printing with %d, so extreme values do not
  // overflow the conversion.
  w->Output("i_bbox.left            = %d\n", SaturateInt32(inst->bbox_left));
  w->Output("i_bbox.right           = %d\n", SaturateInt32(inst->bbox_right));
  w->Output("i_bbox.top             = %d\n", SaturateInt32(inst->bbox_top));
  w->Output("i_bbox.bottom          = %d\n", SaturateInt32(inst->bbox_bottom));
  w->Output("i_objindex             = %d\n", inst->object_index);
  for (int k = 0; k < 12; ++k) w->Output("i_timer[%d]           = %d\n", k, inst->Alarm(k));
  // An instance without a variable map ends its dump here.
  if (!inst->Map()) return;
  inst->Map()->ForEach([w](uint32_t slot, RValue* value) {
    // Empty and unset slots are skipped, so only variables holding a value are listed.
    if (!value || RValue_GetKind(value) == VALUE_UNSET) return;
    // The text is kept in a local so that the pointer from c_str stays valid through the Output
    // call.
    const std::string text = vm::ValueToText(value);
    w->Output("%s = %s\n", vm::Variable_GetName(int32_t(slot)), text.c_str());
  });
}
