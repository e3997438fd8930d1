// The skeleton side of sprites (SPRT blocks, freeing) and of instances (their state, image number,
// bounding box and collision shapes), installed into the lower folders' hook tables.
#include <algorithm>
#include <cmath>
#include <vector>

#include "instance/instance.h"
#include "gfx/image_requests.h"
#include "instance/skeleton_hooks.h"
#include "skeleton/skeleton_internal.h"
#include "skeleton/skeleton_load.h"
#include "sprite/sprite.h"

using namespace skeleton_detail;

namespace {

// The new record is on the sprite before the build runs, so a build that returns false still
// leaves it there. It is not deleted here, and the sprite stays its holder.
bool BuildFromSprt(CSprite* sprite, const uint8_t* block, uint32_t blockBytes, std::string* error) {
  auto* rec = new CSkeletonSprite();
  sprite->skeleton = rec;
  return Skeleton_BuildFromBlock(rec, block, blockBytes, sprite->pageEntries, error);
}

void FreeSprite(CSkeletonSprite* s) { delete s; }

// Hands the caller a skeleton it must delete, or null when the load fails or the loaded result is
// not usable; in both of those cases the half-made object is freed here.
CSkeletonSprite* LoadFile(const char* path) {
  auto* s = new CSkeletonSprite();
  if (s->Load(path, -1) && s->Usable()) return s;
  delete s;
  return nullptr;
}

// Poses a throwaway state with no instance, at the sprite's own origin, unscaled and unrotated, so
// the box comes out in the sprite's coordinates. The box is left unwritten when false is returned.
bool Measure(const CSprite* sprite, float box[4]) {
  if (!sprite->skeleton || !sprite->skeleton->data) return false;
  CSkeletonInstance st(sprite->skeleton);
  st.Pose(nullptr, sprite, 0, float(sprite->xorigin), float(sprite->yorigin), 1, 1, 0);
  if (st.bounds.count == 0) return false;
  box[0] = st.bounds.minX, box[1] = st.bounds.minY, box[2] = st.bounds.maxX, box[3] = st.bounds.maxY;
  return true;
}

// The setup pose's box of the attachments, rounded to a whole width and height; a skeleton that
// shows nothing in its worn skin tries each skin in turn. The box is taken as posed: cutting each
// corner to a whole number first would let a rotated bone's rounding (29.99999) lose a pixel.
bool SetupSize(const CSprite* sprite, int32_t* width, int32_t* height) {
  if (!sprite->skeleton || !sprite->skeleton->data) return false;
  CSkeletonInstance st(sprite->skeleton);
  skel::Skeleton& sk = *st.skeleton;
  std::vector<float> scratch;
  float box[4];
  sk.UpdateWorldTransform();
  bool found = sk.GetBounds(box, &scratch);
  // Runs only while nothing has been found, so a skeleton with a visible default look never has
  // its skin changed. After each change the setup pose is applied again and the world transforms
  // recomputed, since the box is measured from those.
  for (size_t i = 0; !found && i < st.data->skins.size(); ++i) {
    sk.SetSkin(st.data->skins[i].get());
    sk.SetToSetupPose();
    sk.UpdateWorldTransform();
    found = sk.GetBounds(box, &scratch);
  }
  if (!found) return false;
  // Kept to a size sprites can hold; a box of no size is one pixel.
  const auto size = [](float v) { return v >= 1 ? int32_t(std::min(v, 1e6f)) : 1; };
  *width = size(box[2] - box[0] + 0.5f);
  *height = size(box[3] - box[1] + 0.5f);
  return true;
}

// Gives the instance its new state; without memory for the instance's cold state the state goes.
CSkeletonInstance* Keep(CInstance* inst, CSkeletonInstance* st) {
  inst->SetSkeleton(st);
  // Reading the pointer back is how a refused store is noticed. The state is then deleted, so
  // callers must go on with the returned pointer and not the one they passed in.
  if (inst->Skeleton() == st) return st;
  delete st;
  return nullptr;
}

// Returns the state that fits the instance's present sprite, creating it on first use. Null means
// the sprite is missing or not skeletal, or the state could not be stored.
CSkeletonInstance* GetState(CInstance* inst) {
  const CSprite* spr = Sprite_Data(inst->sprite_index);
  const bool skeletal = spr && spr->kind == 2 && spr->skeleton;
  CSkeletonInstance* st = inst->Skeleton();
  // States are matched by skeleton data, not by sprite index: a change to a sprite with other data
  // drops the old state and its animation progress, while two sprites sharing the same data would
  // keep it.
  if (st && (!skeletal || st->data != spr->skeleton->data)) {
    delete st;
    inst->SetSkeleton(nullptr);
    st = nullptr;
  }
  if (!st && skeletal) st = Keep(inst, new CSkeletonInstance(spr->skeleton));
  return st;
}

// Frees the state only; the pointer an instance may still hold is not cleared here, unlike in
// GetState.
void DestroyState(CSkeletonInstance* st) { delete st; }

// Returns the instance that was current before, so that the caller can put it back afterwards.
CInstance* SetDrawInstance(CInstance* inst) {
  CInstance* previous = Skeleton_CurrentDrawInstance();
  Skeleton_SetCurrentDrawInstance(inst);
  return previous;
}

void DrawSprite(const CSprite* sprite, int32_t colour, float frame, float x, float y, float xscale, float yscale,
                float angle, float alpha) {
  if (!sprite->skeleton) return;
  // The instance's own draw carries the frames it wrapped since its last pose.
  CInstance* inst = Skeleton_CurrentDrawInstance();
  // Only the instance's own sprite takes its frame from the instance; another sprite drawn
  // meanwhile keeps the frame passed in. The carry is zeroed once used, or the next pose would
  // count it again.
  if (inst && Sprite_Data(inst->sprite_index) == sprite) {
    frame = inst->GetImageIndex() + inst->image_wrap;
    inst->image_wrap = 0;
  }
  sprite->skeleton->Draw(colour, sprite, frame, x, y, xscale, yscale, angle, alpha);
}

void CopyState(CInstance* dst, const CInstance* src) {
  delete dst->Skeleton();
  dst->SetSkeleton(nullptr);
  CSkeletonInstance* from = src->Skeleton();
  if (!from || !from->data) return;
  // The cast picks the constructor that takes skeleton data, as a bare nullptr would fit the
  // sprite one too. The state starts empty and is filled by CopyFrom.
  auto* st = new CSkeletonInstance(static_cast<skel::SkeletonData*>(nullptr));
  st->CopyFrom(from);
  Keep(dst, st);
}

// Scales the stored frame position: at frame 6 a ratio of 0.5 gives 3.
void Rescale(CSkeletonInstance* st, float ratio) { st->frame *= ratio; }

float ImageNumber(CInstance* inst) {
  CSkeletonInstance* st = GetState(inst);
  if (!st) return 0;
  const skel::TrackEntry* t0 = st->Track(0);
  if (!t0 || !t0->animation) return 0;
  // The length of the animation on track 0 counted in frames: a duration of 2 with a frame time of
  // 0.05 gives 40. The result may be fractional.
  return t0->animation->duration / Skeleton_FrameTime(Sprite_Data(inst->sprite_index));
}

// Poses the instance's state as the instance is now, the carry of wrapped frames taken in.
CSkeletonInstance::PoseArgs ArgsOf(CInstance* inst) {
  const float f = inst->GetImageIndex() + inst->image_wrap;
  inst->image_wrap = 0;
  return {f, inst->x, inst->y, inst->image_xscale, inst->image_yscale, inst->image_angle};
}

// Makes an instance the current one while it is posed and tested, and restores the previous one on
// every way out of the scope, which lets such scopes nest.
struct DrawInstanceScope {
  explicit DrawInstanceScope(CInstance* inst) : previous(Skeleton_CurrentDrawInstance()) {
    Skeleton_SetCurrentDrawInstance(inst);
  }
  ~DrawInstanceScope() { Skeleton_SetCurrentDrawInstance(previous); }
  CInstance* previous;
};

bool BoundingBox(CInstance* inst, float out[4]) {
  CSkeletonInstance* st = GetState(inst);
  if (!st || !st->skeleton) return false;
  DrawInstanceScope scope(inst);
  const CSkeletonInstance::PoseArgs p = ArgsOf(inst);
  return st->GetBoundingBox(out, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
}

bool Point(CInstance* inst, float x, float y) {
  CSkeletonInstance* st = GetState(inst);
  if (!st) return false;
  DrawInstanceScope scope(inst);
  return st->CollidesWithPoint(ArgsOf(inst), x, y);
}

bool Rectangle(CInstance* inst, float x1, float y1, float x2, float y2) {
  CSkeletonInstance* st = GetState(inst);
  if (!st) return false;
  DrawInstanceScope scope(inst);
  return st->CollidesWithRectangle(ArgsOf(inst), x1, y1, x2, y2);
}

bool Ellipse(CInstance* inst, float x1, float y1, float x2, float y2) {
  CSkeletonInstance* st = GetState(inst);
  if (!st) return false;
  DrawInstanceScope scope(inst);
  return st->CollidesWithEllipse(ArgsOf(inst), x1, y1, x2, y2);
}

bool Line(CInstance* inst, float x1, float y1, float x2, float y2) {
  CSkeletonInstance* st = GetState(inst);
  if (!st) return false;
  DrawInstanceScope scope(inst);
  return st->CollidesWithLine(ArgsOf(inst), x1, y1, x2, y2);
}

bool Instances(CInstance* a, CInstance* b) {
  CSkeletonInstance* sa = GetState(a);
  if (!sa) return false;
  // A mask set on the instance takes the place of its sprite for choosing the kind of test.
  const int32_t bIndex = b->mask_index >= 0 ? b->mask_index : b->sprite_index;
  const CSprite* sb = Sprite_Data(bIndex);
  const CSkeletonInstance::PoseArgs pa = ArgsOf(a);
  if (sb && sb->kind == 2 && sb->collisionKind == 3) {
    CSkeletonInstance* other = GetState(b);
    if (!other) return false;
    return sa->CollidesWithSkeleton(pa, other, ArgsOf(b));
  }
  const float rect[4] = {b->bbox_left, b->bbox_top, b->bbox_right, b->bbox_bottom};
  if (sb && sb->collisionKind == 1 && sb->kind == 0) {
    // Wraps the image index into the frame range. With 4 frames, 5.7 floors to 5 and gives 1,
    // while -0.5 floors to -1, stays -1 after the remainder and has 4 added below, giving 3. A
    // sprite without frames uses 0, which avoids dividing by zero.
    const int32_t frame = sb->frameCount > 0 ? int32_t(std::floor(b->image_index)) % sb->frameCount : 0;
    return sa->CollidesWithMask(pa, sb, frame < 0 ? frame + sb->frameCount : frame, rect, b->x, b->y,
                                b->image_xscale, b->image_yscale, b->image_angle);
  }
  // Every other case, a missing sprite included, tests against the other instance's bounding box.
  return sa->CollidesWithRectangle(pa, rect[0], rect[1], rect[2], rect[3]);
}

}  // namespace

// Fills the hook tables through which the lower folders reach this code; the functions above have
// no outside linkage, so these pointers are their way in. A new hook needs its assignment before
// the matching setter call.
void Skeleton_Install() {
  skel::SetYDown(true);
  skel::AtlasHooks atlas;
  atlas.createTexture = &PageCreateHook;
  atlas.disposeTexture = &PageDisposeHook;
  skel::Atlas_SetHooks(atlas);
  SpriteSkeletonHooks sprite;
  sprite.build = &BuildFromSprt;
  sprite.free = &FreeSprite;
  sprite.measure = &Measure;
  sprite.setupSize = &SetupSize;
  sprite.draw = &DrawSprite;
  sprite.setDrawInstance = &SetDrawInstance;
  sprite.loadFile = &LoadFile;
  sprite.startLoad = &SkeletonLoad_StartFile;
  sprite.finishLoad = &SkeletonLoad_Finish;
  Sprite_SetSkeletonHooks(sprite);
  ImageRequestSkeletonHooks requests;
  requests.step = &SkeletonLoad_ImageStep;
  requests.release = &SkeletonLoad_Cancel;
  TextureLoader_SetSkeletonHooks(requests);
  InstanceSkeletonHooks inst;
  inst.get = &GetState;
  inst.destroy = &DestroyState;
  inst.copy = &CopyState;
  inst.rescale = &Rescale;
  inst.imageNumber = &ImageNumber;
  inst.boundingBox = &BoundingBox;
  inst.point = &Point;
  inst.rectangle = &Rectangle;
  inst.ellipse = &Ellipse;
  inst.line = &Line;
  inst.instances = &Instances;
  Instance_SetSkeletonHooks(inst);
}
