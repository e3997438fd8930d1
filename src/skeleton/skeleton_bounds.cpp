// What a posed skeleton tells the game: events as Other 59 with event_data, bone and slot maps,
// slots under a point, bounding-box polygons and the collision tests on them.
#include <algorithm>
#include <cmath>

#include "ds/ds.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "skeleton/skeleton_internal.h"
#include "sprite/sprite.h"

using namespace skeleton_detail;

namespace {
// Pi rounded to a float and then widened, so it differs from the double value from the seventh
// decimal place on. Changing it would shift the results slightly.
constexpr double kPiD = 3.1415927410125732;

// The null text marks the pair as a number; text pairs are added with a string and a 0 instead.
void AddNumber(CDS_Map* m, const char* key, double v) { m->AddPair(key, nullptr, v); }

// Stores the map's number under `key` when the key is there.
void DsMap_ReadFloat(CDS_Map* m, const char* key, float* target) {
  // The key is a temporary value used for the lookup alone, so it is freed before the result is
  // read. A missing key leaves the target as it was, which lets a script set some fields and omit
  // others.
  RValue k{};
  InitValueString(&k, key);
  DsMapPair* p = m->Find(&k);
  RValue_Free(&k);
  if (p) *target = float(p->value.val);
}
bool DsMap_Has(CDS_Map* m, const char* key) {
  RValue k{};
  InitValueString(&k, key);
  const bool has = m->Find(&k) != nullptr;
  RValue_Free(&k);
  return has;
}

}  // namespace

namespace skeleton_detail {

// Turns a skeleton event into a game event: it packs the details into a temporary map, publishes
// its id as event_data, runs the event, then removes the map. Other kinds of animation
// notification are ignored.
void AnimationStateListener(skel::AnimationState*, skel::EventType type, skel::TrackEntry* entry, skel::Event* event) {
  // The callback carries no game instance, so the one currently being drawn receives the event. If
  // there is none, the event is dropped.
  CInstance* inst = Skeleton_CurrentDrawInstance();
  if (type != skel::EventType::Event || !event || !event->data || !inst) return;
  // A key may override the string; otherwise the default from the event's definition is used.
  const std::string& str = event->hasString ? event->stringValue : event->data->stringValue;
  const DsMapInit init[5] = {{"name", 0, event->data->name.c_str()},
                             {"track", double(entry ? entry->trackIndex : 0), nullptr},
                             {"integer", double(event->intValue), nullptr},
                             {"float", double(event->floatValue), nullptr},
                             {"string", 0, str.c_str()}};
  const int32_t id = CreateDsMap(5, init);
  // The serial is noted under the lock, and the lock is released before the event runs, so the
  // script is not executed with this guard held.
  uint64_t serial = 0;
  {
    DSLockGuard lock;
    if (CDS_Map* m = DsMap_GetLocked(id)) serial = m->m_serial;
  }
  Game_State().eventData = id;
  PerformEvent_Safe(inst, inst, EventType_Other, 59);
  // The script may have destroyed the map (and a new one may sit in its slot): only ours goes.
  if (id >= 0) {
    DSLockGuard lock;
    CDS_Map* m = DsMap_GetLocked(id);
    if (m && m->m_serial == serial) DsMap_DestroyById(id);
  }
  // Once the map is gone its id must not stay visible, so event_data goes back to -1 after the
  // event.
  Game_State().eventData = -1;
}

}  // namespace skeleton_detail

// --- bones -------------------------------------------------------------------------------------------

bool CSkeletonInstance::GetBoneData(const char* boneName, int32_t mapId) {
  // Reports the bone's setup values from its BoneData, not the current pose, which GetBoneState
  // covers. An unknown bone or map gives false.
  skel::Bone* bone = skeleton ? skeleton->FindBone(boneName) : nullptr;
  if (!bone) return false;
  DSLockGuard lock;
  CDS_Map* m = DsMap_GetLocked(mapId);
  if (!m) return false;
  // Cleared after every check has passed, so a failed call leaves the script's map untouched.
  m->Clear();
  const skel::BoneData& d = *bone->data;
  AddNumber(m, "length", d.length);
  AddNumber(m, "x", d.x);
  AddNumber(m, "y", d.y);
  AddNumber(m, "angle", d.rotation);
  AddNumber(m, "xscale", d.scaleX);
  AddNumber(m, "yscale", d.scaleY);
  // A root bone gets an empty string here, whereas GetBoneState leaves the "parent" key out.
  m->AddPair("parent", d.parent ? d.parent->name.c_str() : "", 0);
  return true;
}

bool CSkeletonInstance::SetBoneData(const char* boneName, int32_t mapId) {
  skel::Bone* bone = skeleton ? skeleton->FindBone(boneName) : nullptr;
  if (!bone) return false;
  DSLockGuard lock;
  CDS_Map* m = DsMap_GetLocked(mapId);
  if (!m) return false;
  // The writes go to the setup data, so the bone's current local values do not change here. The
  // "parent" key is not read back, so the hierarchy cannot be altered this way.
  skel::BoneData& d = *bone->data;
  DsMap_ReadFloat(m, "length", &d.length);
  DsMap_ReadFloat(m, "x", &d.x);
  DsMap_ReadFloat(m, "y", &d.y);
  DsMap_ReadFloat(m, "angle", &d.rotation);
  DsMap_ReadFloat(m, "xscale", &d.scaleX);
  DsMap_ReadFloat(m, "yscale", &d.scaleY);
  return true;
}

namespace {
// The bone's world position in room space: turned by -angle about the skeleton position.
void RoomPosition(const skel::Skeleton& sk, const skel::Bone& b, float angleDeg, float* wx, float* wy) {
  // The angle is negated because game angles run counter-clockwise while y points down. With angle
  // 90, a bone 10 to the right of the skeleton gives c = 0 and s = -1, so it lands 10 above the
  // skeleton's position.
  const double r = -double(angleDeg) * kPiD / 180.0;
  const double c = std::cos(r), s = std::sin(r);
  const double dx = b.worldX - sk.x, dy = b.worldY - sk.y;
  *wx = float(c * dx - s * dy + sk.x);
  *wy = float(s * dx + c * dy + sk.y);
}
}  // namespace

// Reports the live pose: local values as stored, and world values turned by the instance's
// image_angle, which is taken as 0 when there is no instance.
bool CSkeletonInstance::GetBoneState(CInstance* inst, const char* boneName, int32_t mapId) {
  skel::Bone* bone = skeleton ? skeleton->FindBone(boneName) : nullptr;
  if (!bone) return false;
  DSLockGuard lock;
  CDS_Map* m = DsMap_GetLocked(mapId);
  if (!m) return false;
  m->Clear();
  const float alpha = inst ? inst->image_angle : 0.0f;
  float wx, wy;
  RoomPosition(*skeleton, *bone, alpha, &wx, &wy);
  AddNumber(m, "x", bone->x);
  AddNumber(m, "y", bone->y);
  AddNumber(m, "angle", bone->rotation);
  AddNumber(m, "xscale", bone->scaleX);
  AddNumber(m, "yscale", bone->scaleY);
  AddNumber(m, "worldX", wx);
  AddNumber(m, "worldY", wy);
  // Columns (a, c) and (b, d) of the bone matrix are the directions of its x and y axes; 57.295776
  // converts radians to degrees. With a = 0, c = 1 and an image_angle of 30 the result is 90 - 30
  // = 60.
  AddNumber(m, "worldAngleX", std::atan2(bone->c, bone->a) * 57.295776f - alpha);
  AddNumber(m, "worldAngleY", std::atan2(bone->d, bone->b) * 57.295776f - alpha);
  // The world scale is the length of the axis column, so a = 3 and c = 4 give 5. It cannot be
  // negative, which means a mirrored bone does not show as such here.
  AddNumber(m, "worldScaleX", std::sqrt(bone->a * bone->a + bone->c * bone->c));
  AddNumber(m, "worldScaleY", std::sqrt(bone->b * bone->b + bone->d * bone->d));
  AddNumber(m, "appliedAngle", bone->arotation);
  if (bone->parent) m->AddPair("parent", bone->parent->data->name.c_str(), 0);
  return true;
}

// Applies the keys present in the map to the bone's local values. A changed world position takes
// priority over "x" and "y". The world matrix is not recomputed here, so worldX and worldY keep
// their old values until the next transform update.
bool CSkeletonInstance::SetBoneState(CInstance* inst, const char* boneName, int32_t mapId) {
  skel::Bone* bone = skeleton ? skeleton->FindBone(boneName) : nullptr;
  if (!bone) return false;
  DSLockGuard lock;
  CDS_Map* m = DsMap_GetLocked(mapId);
  if (!m) return false;
  DsMap_ReadFloat(m, "angle", &bone->rotation);
  DsMap_ReadFloat(m, "xscale", &bone->scaleX);
  DsMap_ReadFloat(m, "yscale", &bone->scaleY);
  const float alpha = inst ? inst->image_angle : 0.0f;
  float wx, wy;
  // Starting from the current room position means a map without worldX or worldY asks for no move
  // on that axis.
  RoomPosition(*skeleton, *bone, alpha, &wx, &wy);
  DsMap_ReadFloat(m, "worldX", &wx);
  DsMap_ReadFloat(m, "worldY", &wy);
  // Back into skeleton space.
  const double r = double(alpha) * kPiD / 180.0;
  // The angle has the opposite sign to the one in RoomPosition, so this undoes that turn. With
  // angle 90, a point 10 above the skeleton comes back as 10 to its right.
  const double c = std::cos(r), s = std::sin(r);
  const double dx = wx - skeleton->x, dy = wy - skeleton->y;
  const float sx = float(c * dx - s * dy + skeleton->x), sy = float(s * dx + c * dy + skeleton->y);
  // A map filled by GetBoneState carries world positions that went through float rounding. The
  // 0.01 tolerance keeps those from counting as a move, and in that case the local "x" and "y" are
  // used instead.
  if (std::fabs(sx - bone->worldX) >= 0.01f || std::fabs(sy - bone->worldY) >= 0.01f) {
    const skel::Bone* ref = bone->parent ? bone->parent : bone;
    const float det = ref->a * ref->d - ref->b * ref->c;
    // A parent scaled to zero has no inverse. The position is then left alone, because dividing by
    // the determinant would produce infinities.
    if (std::fabs(det) > 1e-12f) {
      const float ox = sx - ref->worldX, oy = sy - ref->worldY;
      // Multiplies the offset by the inverse of the 2x2 matrix. For a parent scaled by 2 the
      // determinant is 4, and an offset of (10, 6) becomes (20/4, 12/4) = (5, 3).
      const float lx = (ox * ref->d - oy * ref->b) / det, ly = (oy * ref->a - ox * ref->c) / det;
      // Measured from the parent, the result is the full local position and replaces the old one.
      // A root bone is measured from itself, so the result is a difference and is added.
      if (bone->parent) {
        bone->x = lx;
        bone->y = ly;
      } else {
        bone->x += lx;
        bone->y += ly;
      }
    }
  } else {
    DsMap_ReadFloat(m, "x", &bone->x);
    DsMap_ReadFloat(m, "y", &bone->y);
  }
  (void)DsMap_Has;
  return true;
}

// Adds to whatever the list already holds. The list stores the bare id of each new map as a
// number, so nothing here ties the maps' lifetime to the list's.
void CSkeletonInstance::GetSlotList(CDS_List* list) const {
  if (!skeleton || !list) return;
  for (auto& s : skeleton->slots) {
    if (!s->data) continue;
    const DsMapInit init[3] = {{"name", 0, s->data->name.c_str()},
                               {"bone", 0, s->data->boneData->name.c_str()},
                               {"attachment", 0, s->attachment ? s->attachment->name.c_str() : "(none)"}};
    RValue v{};
    RValue_SetReal(&v, double(CreateDsMap(3, init)));
    list->Add(&v);
  }
}

// --- slots under a point --------------------------------------------------------------------------------

namespace {
// The sign tells on which side of the line a-b the point lies, and 0 means on it. For a = (0, 0),
// b = (10, 0) and p = (5, 5) it is 0 * 5 - 10 * 5 = -50.
float EdgeSide(float ax, float ay, float bx, float by, float px, float py) {
  return (by - ay) * (px - ax) - (bx - ax) * (py - ay);
}
}  // namespace

// Poses the skeleton at the given place, tests the attachment of every drawn slot against the
// point, and fills the list with slot names. The list is cleared first, so no hit leaves it empty.
void CSkeletonSprite::FindSlotsAtPoint(CInstance* inst, CDS_List* list, float f, float x, float y, float xscale,
                                       float yscale, float ang, float px, float py) {
  if (!list) return;
  list->Clear();
  // The y direction is a shared setting that affects posing, so it is set before Pose runs.
  skel::SetYDown(true);
  CSkeletonInstance* st = inst ? inst->GetSkeletonInstance() : nullptr;
  std::unique_ptr<CSkeletonInstance> temp;
  // An instance without skeleton state gets a temporary one that lasts until this function
  // returns. Otherwise the instance's own state is reposed, and that pose remains afterwards.
  if (!st) {
    temp = std::make_unique<CSkeletonInstance>(this);
    st = temp.get();
  }
  st->Pose(inst, nullptr, f, x, y, xscale, yscale, ang);
  if (!st->skeleton) return;
  std::vector<std::string> hits;
  std::vector<float> w;
  for (skel::Slot* s : st->skeleton->drawOrder) {
    skel::Attachment* a = s->attachment;
    if (!a) continue;
    bool hit = false;
    if (a->type == skel::AttachmentType::Region) {
      float c[8];
      static_cast<skel::RegionAttachment*>(a)->ComputeWorldVertices(*s->bone, c, 0, 2);
      // The point is inside when it lies on the same side of all four edges, taken in corner order
      // 3-0, 0-1, 1-2, 2-3. The comparison is strict, so a point exactly on an edge does not
      // count.
      hit = EdgeSide(c[6], c[7], c[0], c[1], px, py) < 0 && EdgeSide(c[0], c[1], c[2], c[3], px, py) < 0 &&
            EdgeSide(c[2], c[3], c[4], c[5], px, py) < 0 && EdgeSide(c[4], c[5], c[6], c[7], px, py) < 0;
    } else if (a->type == skel::AttachmentType::Mesh) {
      auto* m = static_cast<skel::MeshAttachment*>(a);
      w.resize(size_t(m->worldVerticesLength));
      m->ComputeWorldVertices(*s, 0, m->worldVerticesLength, w.data(), 0, 2);
      // Three indices form a triangle, and the search ends at the first one that holds the point.
      // Writing the limit as t + 2 skips an incomplete last triangle and avoids unsigned
      // wrap-around on an empty list.
      for (size_t t = 0; t + 2 < m->triangles.size() && !hit; t += 3) {
        const size_t i0 = m->triangles[t] * 2u, i1 = m->triangles[t + 1] * 2u, i2 = m->triangles[t + 2] * 2u;
        // Indices come from the mesh data and are doubled to reach x, y pairs, so a triangle that
        // points past the computed vertices is skipped before anything is read.
        if (i0 + 1 >= w.size() || i1 + 1 >= w.size() || i2 + 1 >= w.size()) continue;
        hit = EdgeSide(w[i0], w[i0 + 1], w[i1], w[i1 + 1], px, py) < 0 &&
              EdgeSide(w[i1], w[i1 + 1], w[i2], w[i2 + 1], px, py) < 0 &&
              EdgeSide(w[i2], w[i2 + 1], w[i0], w[i0 + 1], px, py) < 0;
      }
    } else if (a->type == skel::AttachmentType::BoundingBox) {
      auto* b = static_cast<skel::BoundingBoxAttachment*>(a);
      w.resize(size_t(b->worldVerticesLength));
      b->ComputeWorldVertices(*s, 0, b->worldVerticesLength, w.data(), 0, 2);
      const size_t n = w.size() / 2;
      // Fewer than three corners enclose nothing. Without this start value an empty polygon would
      // pass the loop and count as a hit.
      hit = n >= 3;
      for (size_t i = 0; i < n && hit; ++i) {
        const size_t j = (i + 1) % n;
        // The sign is the reverse of the region and mesh tests, so the expected corner order is
        // reversed as well. Being on one side of every edge describes the inside of a convex
        // polygon.
        hit = EdgeSide(w[i * 2], w[i * 2 + 1], w[j * 2], w[j * 2 + 1], px, py) > 0;
      }
    }
    if (hit) hits.push_back(s->data->name);
  }
  // Slots were visited in draw order, back to front. Reading the hits backwards puts the topmost
  // slot first in the list.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    RValue v{};
    InitValueString(&v, it->c_str());
    list->Add(&v);
    RValue_Free(&v);
  }
}

// --- bounds ---------------------------------------------------------------------------------------------

void CSkeletonInstance::UpdateBounds() {
  if (!skeleton) return;
  // The polygons follow the bones' world matrices, so these must be current before the bounds are
  // built.
  skeleton->UpdateWorldTransform();
  bounds.Update(*skeleton);
  if (bounds.count == 0) return;
  // The game angle is not part of the skeleton's own transform, so it is applied to the finished
  // polygons with the same negated sign as in RoomPosition. Update has to come before every such
  // turn, because RotateBounds changes the points in place and repeated turns would add up.
  RotateBounds(-angle, skeleton->x, skeleton->y);
}

void CSkeletonInstance::RotateBounds(float ang, float cx, float cy) {
  const double r = double(ang) * kPiD / 180.0;
  const float c = float(std::cos(r)), s = float(std::sin(r));
  for (int32_t p = 0; p < bounds.count; ++p) {
    std::vector<float>& poly = bounds.polygons[size_t(p)];
    for (size_t i = 0; i + 1 < poly.size(); i += 2) {
      // Both differences are taken before either coordinate is written, since the new y still
      // needs the old x.
      const float dx = poly[i] - cx, dy = poly[i + 1] - cy;
      poly[i] = c * dx - s * dy + cx;
      poly[i + 1] = s * dx + c * dy + cy;
    }
  }
  // Turning the corners changes the upright rectangle around them: a 10 by 10 square turned by 45
  // degrees needs one about 14.1 wide.
  bounds.RecomputeRect();
}

// Reposes the skeleton and returns left, top, right and bottom in that order. When there are no
// bounding boxes the result is false and out is not written.
bool CSkeletonInstance::GetBoundingBox(float out[4], float f, float x, float y, float xscale, float yscale,
                                       float ang) {
  CInstance* cur = Skeleton_CurrentDrawInstance();
  Pose(nullptr, cur ? Sprite_Data(cur->sprite_index) : nullptr, f, x, y, xscale, yscale, ang);
  if (bounds.count == 0) return false;
  out[0] = bounds.minX, out[1] = bounds.minY, out[2] = bounds.maxX, out[3] = bounds.maxY;
  return true;
}

// Works on the pose as it stands, unlike GetBoundingBox, which poses first. The outputs are
// written only on success.
bool CSkeletonInstance::GetMinMax(float* minX, float* minY, float* maxX, float* maxY) {
  if (!skeleton) return false;
  UpdateBounds();
  if (bounds.count == 0) return false;
  *minX = bounds.minX, *minY = bounds.minY, *maxX = bounds.maxX, *maxY = bounds.maxY;
  return true;
}

int32_t CSkeletonInstance::GetNumBounds() {
  if (!skeleton) return 0;
  UpdateBounds();
  return bounds.count;
}

// Any of the three outputs may be null. The name points into the attachment and is valid while
// that lives, whereas the points are copied out.
bool CSkeletonInstance::GetBounds(int32_t index, const char** name, int32_t* count, std::vector<float>* points) {
  if (!skeleton) return false;
  UpdateBounds();
  // The index is checked after UpdateBounds, which sets the count. With 3 polygons, 0 to 2 are
  // accepted.
  if (index < 0 || index >= bounds.count) return false;
  const std::vector<float>& poly = bounds.polygons[size_t(index)];
  if (name) *name = bounds.boxes[size_t(index)]->name.c_str();
  // The polygon holds x and y in turn, so the corner count is half its size.
  if (count) *count = int32_t(poly.size() / 2);
  if (points) *points = poly;
  return true;
}

// --- collision tests -----------------------------------------------------------------------------------------

namespace {
// The integer pixel range of the overlap of [a0, a1] and [b0, b1]; false when empty.
bool Overlap(float a0, float a1, float b0, float b1, int64_t* lo, int64_t* hi) {
  // Truncating both ends gives whole pixels: [2.7, 9.2] and [5.5, 20] overlap from 5.5 to 9.2,
  // giving 5 to 9, both included.
  const double l = std::trunc(double(std::max(a0, b0))), h = std::trunc(double(std::min(a1, b1)));
  if (!(l <= h) || h - l > 1e7) return false;  // also NaN; a huge scan is refused
  *lo = int64_t(l);
  *hi = int64_t(h);
  return true;
}
}  // namespace

// Like the other collision tests, this poses the skeleton first, so the state keeps the tested
// pose afterwards.
bool CSkeletonInstance::CollidesWithPoint(const PoseArgs& p, float px, float py) {
  Pose(nullptr, nullptr, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
  return skeleton && bounds.ContainsPoint(px, py);
}

bool CSkeletonInstance::CollidesWithLine(const PoseArgs& p, float x1, float y1, float x2, float y2) {
  Pose(nullptr, nullptr, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
  return skeleton && bounds.IntersectsSegment(x1, y1, x2, y2);
}

bool CSkeletonInstance::CollidesWithRectangle(const PoseArgs& p, float x1, float y1, float x2, float y2) {
  Pose(nullptr, nullptr, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
  if (!skeleton) return false;
  // One diagonal is tested besides the four sides, which can catch a polygon lying within the
  // rectangle where no side touches it.
  return bounds.IntersectsSegment(x1, y1, x2, y2) || bounds.IntersectsSegment(x1, y1, x2, y1) ||
         bounds.IntersectsSegment(x2, y1, x2, y2) || bounds.IntersectsSegment(x2, y2, x1, y2) ||
         bounds.IntersectsSegment(x1, y2, x1, y1);
}

bool CSkeletonInstance::CollidesWithSkeleton(const PoseArgs& p, CSkeletonInstance* other, const PoseArgs& q) {
  if (!other || !skeleton || !other->skeleton) return false;
  Pose(nullptr, nullptr, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
  other->Pose(nullptr, nullptr, q.frame, q.x, q.y, q.xscale, q.yscale, q.angle);
  // Tests every edge of the other skeleton's polygons against this one's bounds and stops at the
  // first crossing. Both poses must be in place before this loop.
  for (int32_t k = 0; k < other->bounds.count; ++k) {
    const std::vector<float>& poly = other->bounds.polygons[size_t(k)];
    const size_t n = poly.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      // The remainder joins the last corner back to the first, closing the polygon.
      const size_t j = (i + 1) % n;
      if (bounds.IntersectsSegment(poly[i * 2], poly[i * 2 + 1], poly[j * 2], poly[j * 2 + 1])) return true;
    }
  }
  return false;
}

// Scans the pixels shared by the bounds and the sprite's rectangle, given as left, top, right,
// bottom. A hit is a pixel that is solid in the sprite's mask and inside one of the polygons.
bool CSkeletonInstance::CollidesWithMask(const PoseArgs& p, const CSprite* sprite, int32_t spriteFrame,
                                         const float rect[4], float ox, float oy, float oxscale, float oyscale,
                                         float oangle) {
  if (!sprite || sprite->frameCount <= 0 || !skeleton) return false;
  Pose(nullptr, nullptr, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
  if (bounds.count == 0) return false;
  int64_t x0, x1, y0, y1;
  if (!Overlap(bounds.minX, bounds.maxX, rect[0], rect[2], &x0, &x1) ||
      !Overlap(bounds.minY, bounds.maxY, rect[1], rect[3], &y0, &y1))
    return false;
  const uint8_t* mask = sprite->GetMask(spriteFrame);
  const float th = -oangle * 0.017453292f;
  const float c = std::cos(th), s = std::sin(th);
  const int32_t left = int32_t(sprite->bboxLeft), top = int32_t(sprite->bboxTop);
  const int32_t right = int32_t(sprite->bboxRight), bottom = int32_t(sprite->bboxBottom);
  // Mask rows hold one bit per pixel and are padded to whole bytes: left 0 and right 9 make 10
  // pixels, and (10 + 7) / 8 = 2 bytes.
  const int64_t rowBytes = ((int64_t(right) - left + 1) + 7) / 8;
  for (int64_t py = y0; py <= y1; ++py)
    for (int64_t px = x0; px <= x1; ++px) {
      // Without a mask every pixel of the overlap counts as solid.
      if (mask) {
        const float dx = float(px) - ox, dy = float(py) - oy;
        // Maps the room pixel back into the sprite by undoing the turn, then the scale, and adding
        // the origin.
        const float uf = (dx * c + dy * s) / oxscale + float(sprite->xorigin);
        const float vf = (dy * c - dx * s) / oyscale + float(sprite->yorigin);
        // Keeps the conversion to int32_t within range. It also rejects the infinity or NaN that a
        // scale of 0 produces, since the negated test fails for both.
        if (!(std::fabs(uf) < 2e9f && std::fabs(vf) < 2e9f)) continue;
        const int32_t u = int32_t(uf), v = int32_t(vf);
        if (u < left || u > right || v < top || v > bottom) continue;
        const int64_t col = u - left, row = v - top;
        // The leftmost pixel is the highest bit of its byte. Column 10 is in byte 1 under the bit
        // 0x80 >> 2 = 0x20.
        if (!(mask[row * rowBytes + col / 8] & (0x80 >> (col & 7)))) continue;
      }
      if (bounds.ContainsPoint(float(px), float(py))) return true;
    }
  return false;
}

bool CSkeletonInstance::CollidesWithEllipse(const PoseArgs& p, float x1, float y1, float x2, float y2) {
  if (!skeleton) return false;
  Pose(nullptr, nullptr, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
  if (bounds.count == 0) return false;
  // The corners may come in either order. A negative radius does no harm because the ellipse test
  // squares the quotient, and the overlap call sorts the ends itself.
  const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
  int64_t px0, px1, py0, py1;
  if (!Overlap(bounds.minX, bounds.maxX, std::min(x1, x2), std::max(x1, x2), &px0, &px1) ||
      !Overlap(bounds.minY, bounds.maxY, std::min(y1, y2), std::max(y1, y2), &py0, &py1))
    return false;
  const float sx = skeleton->x, sy = skeleton->y;
  const float w = bounds.maxX - bounds.minX, h = bounds.maxY - bounds.minY;
  const bool plain = p.xscale == 1 && p.yscale == 1 && std::fabs(p.angle) < 0.0001f;
  const float th = -p.angle * 3.1415927f / 180.0f;
  const float c = std::cos(th), s = std::sin(th);
  for (int64_t py = py0; py <= py1; ++py)
    for (int64_t px = px0; px <= px1; ++px) {
      const float ex = (float(px) - cx) / rx, ey = (float(py) - cy) / ry;
      // The offsets are scaled to a unit circle, so a sum above 1 is outside and the rim itself
      // counts as inside.
      if (ex * ex + ey * ey > 1) continue;
      float u, v;
      if (plain) {
        // With no scale or turn, u and v are offsets from the top left of the bounds. For p.x = sx
        // = 100 and minX = 80 the base is trunc(79.5) = 79, so pixel 80 gives u = 1.
        u = float(px) - std::trunc(p.x - (sx - bounds.minX) - 0.5f);
        v = float(py) - std::trunc(p.y - (sy - bounds.minY) - 0.5f);
      } else {
        const float dx = float(px) - p.x, dy = float(py) - p.y;
        // Otherwise the pixel is first turned and scaled back about the pose position, then
        // measured from the same corner.
        u = std::floor((dx * c + dy * s) / p.xscale + sx - bounds.minX);
        v = std::floor((dy * c - dx * s) / p.yscale + sy - bounds.minY);
      }
      // The cheap range checks come first, so the polygon test runs just for pixels that pass
      // them.
      if (u >= 0 && u < w && v >= 0 && v < h && bounds.ContainsPoint(float(px), float(py))) return true;
    }
  return false;
}
