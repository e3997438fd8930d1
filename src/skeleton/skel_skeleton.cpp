// Skeleton data lookups, attachments, skins, and the posed skeleton: world transforms (y down when
// switched on), slots, skins, and the IK and transform constraints.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "skeleton/skel_runtime.h"

namespace skel {

namespace {
constexpr float kDegRad = 3.14159265358979f / 180.0f;
constexpr float kRadDeg = 180.0f / 3.14159265358979f;
// Process-wide: set once for the engine's y-down screen.
bool g_YDown = false;

}  // namespace

// Bones read this flag while computing world transforms, so a pose worked out before a change
// keeps its old direction until it is computed again.
void SetYDown(bool yDown) { g_YDown = yDown; }
bool YDown() { return g_YDown; }

// --- data ----------------------------------------------------------------------------------------

SkeletonData::~SkeletonData() {
  // Timelines point at attachments owned by the skins: animations go first.
  animations.clear();
  skins.clear();
}

// Scans in order and returns the first exact match, or null; the pointer stays owned by this data.
// The four lookups below work the same way.
BoneData* SkeletonData::FindBone(const char* name) const {
  for (auto& b : bones)
    if (b->name == name) return b.get();
  return nullptr;
}
SlotData* SkeletonData::FindSlot(const char* name) const {
  for (auto& s : slots)
    if (s->name == name) return s.get();
  return nullptr;
}
Skin* SkeletonData::FindSkin(const char* name) const {
  for (auto& s : skins)
    if (s->name == name) return s.get();
  return nullptr;
}
Animation* SkeletonData::FindAnimation(const char* name) const {
  for (auto& a : animations)
    if (a->name == name) return a.get();
  return nullptr;
}
EventData* SkeletonData::FindEvent(const char* name) const {
  for (auto& e : events)
    if (e->name == name) return e.get();
  return nullptr;
}

// --- attachments -----------------------------------------------------------------------------------

void RegionAttachment::UpdateOffset() {
  float lx, ly, lx2, ly2;
  if (region && region->originalWidth > 0 && region->originalHeight > 0) {
    // Units per pixel of the untrimmed image, so a trimmed region lands where its pixels sat in
    // the full picture. With width 100, scaleX 1, originalWidth 50, offsetX 5 and a packed width
    // of 40, rsx is 2 and the quad runs from -50 + 10 = -40 to -40 + 80 = 40.
    const float rsx = width / float(region->originalWidth) * scaleX;
    const float rsy = height / float(region->originalHeight) * scaleY;
    lx = -width / 2 * scaleX + float(region->offsetX) * rsx;
    ly = -height / 2 * scaleY + float(region->offsetY) * rsy;
    lx2 = lx + float(region->width) * rsx;
    ly2 = ly + float(region->height) * rsy;
  } else {
    // Without a usable original size the quad is simply centred on the attachment's origin.
    lx = -width / 2 * scaleX;
    ly = -height / 2 * scaleY;
    lx2 = -lx;
    ly2 = -ly;
  }
  // Corners are turned about the attachment's own origin and shifted by x, y afterwards, so the
  // shift itself is not rotated.
  const float cs = std::cos(rotation * kDegRad), sn = std::sin(rotation * kDegRad);
  const float pts[8] = {lx, ly, lx, ly2, lx2, ly2, lx2, ly};  // bl, ul, ur, br
  for (int i = 0; i < 4; ++i) {
    const float px = pts[i * 2], py = pts[i * 2 + 1];
    offset[i * 2] = px * cs - py * sn + x;
    offset[i * 2 + 1] = px * sn + py * cs + y;
  }
}

// The corner order must match the one UpdateOffset writes: bottom left, upper left, upper right,
// bottom right. For a region packed at 90 degrees each corner takes the coordinates that the next
// corner has in the unrotated case; every other angle counts as unrotated.
void RegionAttachment::SetUVs(float u, float v, float u2, float v2, int32_t degrees) {
  if (degrees == 90) {
    const float t[8] = {u, v, u2, v, u2, v2, u, v2};
    std::memcpy(uvs, t, sizeof t);
  } else {
    const float t[8] = {u, v2, u, v, u2, v, u2, v2};
    std::memcpy(uvs, t, sizeof t);
  }
}

// Both at and stride count floats, so a stride of 2 packs the pairs and a larger one leaves room
// for other vertex fields. The bone's world transform must be up to date.
void RegionAttachment::ComputeWorldVertices(const Bone& bone, float* out, int32_t at, int32_t stride) const {
  for (int i = 0; i < 4; ++i) {
    const float ox = offset[i * 2], oy = offset[i * 2 + 1];
    out[at] = ox * bone.a + oy * bone.b + bone.worldX;
    out[at + 1] = ox * bone.c + oy * bone.d + bone.worldY;
    at += stride;
  }
}

// Maps the mesh's own 0..1 coordinates into the region's rectangle in the atlas; without a region
// they pass through unchanged. Needed again whenever the region or regionUVs change.
void MeshAttachment::UpdateUVs() {
  uvs.resize(regionUVs.size());
  float u = 0, v = 0, w = 1, h = 1;
  int32_t degrees = 0;
  if (region) {
    u = region->u, v = region->v, w = region->u2 - region->u, h = region->v2 - region->v;
    degrees = region->degrees;
  }
  for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
    if (degrees == 90) {
      // A rotated region swaps the axes and flips one. With u 0.2, w 0.4, v 0.1 and h 0.2, the
      // pair (0.25, 0.5) becomes 0.2 + 0.5 * 0.4 = 0.4 and 0.1 + 0.75 * 0.2 = 0.25.
      uvs[i] = u + regionUVs[i + 1] * w;
      uvs[i + 1] = v + (1 - regionUVs[i]) * h;
    } else {
      uvs[i] = u + regionUVs[i] * w;
      uvs[i + 1] = v + regionUVs[i + 1] * h;
    }
  }
}

// Here start and count are in floats of the two-per-vertex output, not in vertices. An empty bones
// list means that all vertices follow the slot's bone; otherwise each vertex blends several bones.
void VertexAttachment::ComputeWorldVertices(const Slot& slot, int32_t start, int32_t count, float* out, int32_t at,
                                            int32_t stride) const {
  const int32_t end = start + count;
  const bool useDeform = !slot.deform.empty();
  if (bones.empty()) {
    const Bone& bone = *slot.bone;
    // For unweighted vertices the deform holds complete positions and replaces the originals. One
    // of another size belongs to a different layout and is ignored.
    const float* v = useDeform && slot.deform.size() == vertices.size() ? slot.deform.data() : vertices.data();
    for (int32_t i = start; i + 1 < end && size_t(i + 1) < vertices.size(); i += 2) {
      const float vx = v[i], vy = v[i + 1];
      out[at] = vx * bone.a + vy * bone.b + bone.worldX;
      out[at + 1] = vx * bone.c + vy * bone.d + bone.worldY;
      at += stride;
    }
    return;
  }
  const auto& skelBones = slot.skeleton->bones;
  // The bones list stores, per vertex, a count followed by that many bone indices. Since the
  // counts vary, skipping to start means walking them: for {2, 0, 1, 1, 3} and start 2, vi ends at
  // 3 and bi at 2 influences.
  size_t vi = 0, bi = 0;
  for (int32_t i = 0; i < start; i += 2) {
    const int32_t n = bones[vi];
    vi += size_t(n) + 1;
    bi += size_t(n);
  }
  // Weighted vertices are x, y, weight triples, while the deform has only x, y pairs, added as
  // offsets. Four influences therefore mean 12 vertex floats and 8 deform floats.
  const bool deformOk = useDeform && slot.deform.size() == vertices.size() / 3 * 2;
  for (int32_t w = start; w < end && vi < bones.size(); w += 2) {
    float wx = 0, wy = 0;
    const int32_t n = bones[vi++];
    for (int32_t k = 0; k < n; ++k, ++vi, ++bi) {
      const Bone& bone = *skelBones[size_t(bones[vi])];
      float vx = vertices[bi * 3], vy = vertices[bi * 3 + 1];
      const float weight = vertices[bi * 3 + 2];
      if (deformOk) vx += slot.deform[bi * 2], vy += slot.deform[bi * 2 + 1];
      // Each influence has its own position local to its bone. The weights are used as stored,
      // without normalising, so they must add up to 1 for the vertex to land in the right place.
      wx += (vx * bone.a + vy * bone.b + bone.worldX) * weight;
      wy += (vx * bone.c + vy * bone.d + bone.worldY) * weight;
    }
    out[at] = wx;
    out[at + 1] = wy;
    at += stride;
  }
}

// --- skins -----------------------------------------------------------------------------------------

Skin::~Skin() {
  // Each entry holds one reference, so an attachment that another skin also lists outlives this
  // one.
  for (auto& e : entries)
    if (--e.attachment->refCount == 0) delete e.attachment;
}

void Skin::SetAttachment(int32_t slotIndex, const std::string& n, Attachment* a) {
  // The new reference is taken before the old one is dropped. Setting an attachment over itself
  // would otherwise bring its count to zero and delete it while it is still in use.
  ++a->refCount;
  for (auto& e : entries)
    if (e.slotIndex == slotIndex && e.name == n) {
      if (--e.attachment->refCount == 0) delete e.attachment;
      e.attachment = a;
      return;
    }
  entries.push_back({slotIndex, n, a});
}

const Skin::Entry* Skin::FindEntry(int32_t slotIndex, const char* n) const {
  for (auto& e : entries)
    if (e.slotIndex == slotIndex && e.name == n) return &e;
  return nullptr;
}

Attachment* Skin::GetAttachment(int32_t slotIndex, const char* n) const {
  const Entry* e = FindEntry(slotIndex, n);
  return e ? e->attachment : nullptr;
}

namespace {
// Each case casts to the concrete type so that the whole object is copied. The copy starts with
// one reference, which belongs to the caller.
Attachment* CopyAttachment(Attachment* a) {
  switch (a->type) {
    case AttachmentType::Region: {
      auto* c = new RegionAttachment(*static_cast<RegionAttachment*>(a));
      c->refCount = 1;
      return c;
    }
    case AttachmentType::Mesh:
    case AttachmentType::LinkedMesh: {
      // A linked mesh of the source: shares its deform keys.
      auto* src = static_cast<MeshAttachment*>(a);
      auto* c = new MeshAttachment(*src);
      c->refCount = 1;
      // Links to the root mesh: copying a mesh that already has a parent points at that parent, so
      // chains do not grow with repeated copies.
      c->parentMesh = src->parentMesh ? src->parentMesh : src;
      c->deformAttachment = src->deformAttachment;
      return c;
    }
    case AttachmentType::BoundingBox: {
      auto* src = static_cast<BoundingBoxAttachment*>(a);
      auto* c = new BoundingBoxAttachment(*src);
      c->refCount = 1;
      // An attachment that is its own deform target yields a copy that targets itself; a target
      // elsewhere is kept. Paths and clipping shapes below follow the same rule.
      c->deformAttachment = src->deformAttachment == src ? c : src->deformAttachment;
      return c;
    }
    case AttachmentType::Path: {
      auto* src = static_cast<PathAttachment*>(a);
      auto* c = new PathAttachment(*src);
      c->refCount = 1;
      c->deformAttachment = src->deformAttachment == src ? c : src->deformAttachment;
      return c;
    }
    case AttachmentType::Clipping: {
      auto* src = static_cast<ClippingAttachment*>(a);
      auto* c = new ClippingAttachment(*src);
      c->refCount = 1;
      c->deformAttachment = src->deformAttachment == src ? c : src->deformAttachment;
      return c;
    }
    case AttachmentType::Point: {
      auto* c = new PointAttachment(*static_cast<PointAttachment*>(a));
      c->refCount = 1;
      return c;
    }
  }
  return nullptr;
}
}  // namespace

// Merges the other skin into this one. Bones and constraints already listed are not added twice,
// while an entry with the same slot and name is replaced by the new copy.
void Skin::CopySkin(const Skin& other) {
  for (BoneData* b : other.bones)
    if (std::find(bones.begin(), bones.end(), b) == bones.end()) bones.push_back(b);
  for (void* c : other.constraints)
    if (std::find(constraints.begin(), constraints.end(), c) == constraints.end()) constraints.push_back(c);
  for (const Entry& e : other.entries) {
    Attachment* c = CopyAttachment(e.attachment);
    if (!c) continue;
    SetAttachment(e.slotIndex, e.name, c);
    // Gives back the reference the copy was born with: the count goes 1, 2 in SetAttachment, then
    // 1, leaving the skin as sole owner.
    --c->refCount;
  }
}

// --- bones ------------------------------------------------------------------------------------------

void Bone::SetToSetupPose() {
  x = data->x, y = data->y, rotation = data->rotation, scaleX = data->scaleX, scaleY = data->scaleY;
  shearX = data->shearX, shearY = data->shearY;
}

void Bone::UpdateWorldTransform() { UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY); }

// The values passed in are kept as the applied pose, while x, y, rotation and the rest stay
// untouched, so a caller can pose the bone differently without losing its local pose. The parent
// must have been updated first, since its world matrix is read here.
void Bone::UpdateWorldTransformWith(float lx, float ly, float rot, float sclX, float sclY, float shX, float shY) {
  ax = lx, ay = ly, arotation = rot, ascaleX = sclX, ascaleY = sclY, ashearX = shX, ashearY = shY;
  const float sx = skeleton->scaleX;
  const float sy = g_YDown ? -skeleton->scaleY : skeleton->scaleY;
  // Angles of the bone's two axes, each with its own shear. Rotation 30 with shearY 10 gives 30
  // and 130 degrees instead of 30 and 120.
  const float rx = (rot + shX) * kDegRad, ry = (rot + 90 + shY) * kDegRad;
  if (!parent) {
    a = std::cos(rx) * sclX * sx;
    b = std::cos(ry) * sclY * sx;
    c = std::sin(rx) * sclX * sy;
    d = std::sin(ry) * sclY * sy;
    worldX = lx * sx + skeleton->x;
    worldY = ly * sy + skeleton->y;
    return;
  }
  float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  // The position follows the parent's full matrix in every mode; the transform mode only decides
  // what a, b, c and d inherit.
  worldX = pa * lx + pb * ly + parent->worldX;
  worldY = pc * lx + pd * ly + parent->worldY;
  switch (data->transformMode) {
    case TransformMode::Normal: {
      const float la = std::cos(rx) * sclX, lb = std::cos(ry) * sclY;
      const float lc = std::sin(rx) * sclX, ld = std::sin(ry) * sclY;
      a = pa * la + pb * lc;
      b = pa * lb + pb * ld;
      c = pc * la + pd * lc;
      d = pc * lb + pd * ld;
      // Returns early because the parent's matrix already contains the skeleton's scale. The other
      // modes leave it out and pick it up after the switch; falling through here would apply it
      // twice.
      return;
    }
    case TransformMode::OnlyTranslation: {
      a = std::cos(rx) * sclX;
      b = std::cos(ry) * sclY;
      c = std::sin(rx) * sclX;
      d = std::sin(ry) * sclY;
      break;
    }
    case TransformMode::NoRotationOrReflection: {
      pa /= sx;
      pc /= sy;
      float s = pa * pa + pc * pc, prx;
      if (s > 0.0001f) {
        // Rebuilds the parent's y axis at right angles to its x axis, and the absolute value drops
        // any mirroring. With skeleton scales of 1, a parent turned 90 degrees with scales 2 and 3
        // gives s = 6 / 4 = 1.5 and prx = 90, so an unrotated child still points along x, with
        // scale 3.
        s = std::fabs(pa * pd / sy - pb / sx * pc) / s;
        pb = pc * s;
        pd = pa * s;
        prx = std::atan2(pc, pa) * kRadDeg;
      } else {
        // The parent's x axis has collapsed to almost nothing, so its angle is taken from the y
        // axis instead.
        pa = 0;
        pc = 0;
        prx = 90 - std::atan2(pd, pb) * kRadDeg;
      }
      const float rxa = (rot + shX - prx) * kDegRad, rya = (rot + shY - prx + 90) * kDegRad;
      const float la = std::cos(rxa) * sclX, lb = std::cos(rya) * sclY;
      const float lc = std::sin(rxa) * sclX, ld = std::sin(rya) * sclY;
      a = pa * la - pb * lc;
      b = pa * lb - pb * ld;
      c = pc * la + pd * lc;
      d = pc * lb + pd * ld;
      break;
    }
    case TransformMode::NoScale:
    case TransformMode::NoScaleOrReflection: {
      const float cs = std::cos(rot * kDegRad), sn = std::sin(rot * kDegRad);
      // The child's x direction as turned by the parent, brought to length 1 to lose the parent's
      // scale. Shear is left out here and comes in with the child's own scale below.
      float za = (pa * cs + pb * sn) / sx;
      float zc = (pc * cs + pd * sn) / sy;
      float s = std::sqrt(za * za + zc * zc);
      if (s > 0.00001f) s = 1 / s;
      za *= s;
      zc *= s;
      s = std::sqrt(za * za + zc * zc);
      // Flips the y axis only when the parent is mirrored beyond what the skeleton's scale
      // explains. Under y down, sy is negative and an unmirrored parent already has a negative
      // determinant; both sides of the test are then true and nothing flips.
      if (data->transformMode == TransformMode::NoScale && ((pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))) s = -s;
      const float r = 3.14159265358979f / 2 + std::atan2(zc, za);
      const float zb = std::cos(r) * s, zd = std::sin(r) * s;
      const float la = std::cos(shX * kDegRad) * sclX, lb = std::cos((90 + shY) * kDegRad) * sclY;
      const float lc = std::sin(shX * kDegRad) * sclX, ld = std::sin((90 + shY) * kDegRad) * sclY;
      a = za * la + zb * lc;
      b = za * lb + zb * ld;
      c = zc * la + zd * lc;
      d = zc * lb + zd * ld;
      break;
    }
  }
  a *= sx;
  b *= sx;
  c *= sy;
  d *= sy;
}

// Works backwards from the world matrix to the applied values, for when a to d, worldX and worldY
// were changed directly. The result is relative to the parent's full matrix whatever the transform
// mode, and the local pose is not written.
void Bone::UpdateAppliedTransform() {
  float pa, pb, pc, pd, pwx, pwy;
  if (!parent) {
    // A root bone has no parent matrix, so the skeleton's scale and position stand in for one,
    // with the same y direction as in the forward computation.
    pa = skeleton->scaleX, pb = 0, pc = 0, pd = g_YDown ? -skeleton->scaleY : skeleton->scaleY;
    pwx = skeleton->x, pwy = skeleton->y;
  } else {
    pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d, pwx = parent->worldX, pwy = parent->worldY;
  }
  const float det = pa * pd - pb * pc;
  // A parent squashed flat cannot be inverted; the previous applied values stay.
  if (std::fabs(det) < 1e-12f) return;
  const float pid = 1 / det;
  const float dx = worldX - pwx, dy = worldY - pwy;
  ax = dx * pd * pid - dy * pb * pid;
  ay = dy * pa * pid - dx * pc * pid;
  const float ia = pid * pd, id = pid * pa, ib = pid * pb, ic = pid * pc;
  const float ra = ia * a - ib * c, rb = ia * b - ib * d, rc = id * c - ic * a, rd = id * d - ic * b;
  // A matrix cannot tell shearX from rotation, so all of it is reported as rotation: rotation 20
  // with shearX 10 comes back as 30 and 0.
  ashearX = 0;
  ascaleX = std::sqrt(ra * ra + rc * rc);
  if (ascaleX > 0.0001f) {
    const float dt = ra * rd - rb * rc;
    ascaleY = dt / ascaleX;
    ashearY = std::atan2(ra * rb + rc * rd, dt) * kRadDeg;
    arotation = std::atan2(rc, ra) * kRadDeg;
  } else {
    ascaleX = 0;
    ascaleY = std::sqrt(rb * rb + rd * rd);
    ashearY = 0;
    arotation = 90 - std::atan2(rd, rb) * kRadDeg;
  }
}

// Inverts the bone's matrix. When the bone is squashed flat, inv is 0 and both results are 0
// rather than infinite.
void Bone::WorldToLocal(float wx, float wy, float* lx, float* ly) const {
  const float det = a * d - b * c;
  const float inv = std::fabs(det) < 1e-12f ? 0 : 1 / det;
  const float x0 = wx - worldX, y0 = wy - worldY;
  *lx = x0 * d * inv - y0 * b * inv;
  *ly = y0 * a * inv - x0 * c * inv;
}

void Bone::LocalToWorld(float lx, float ly, float* wx, float* wy) const {
  *wx = lx * a + ly * b + worldX;
  *wy = lx * c + ly * d + worldY;
}

// The pair a, c is the bone's x axis in world space: a = 0 and c = 2 give 90 degrees here and a
// scale of 2 below.
float Bone::WorldRotationX() const { return std::atan2(c, a) * kRadDeg; }
float Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }

// --- slots -----------------------------------------------------------------------------------------

namespace {
// True when two attachments take their deform from the same target, so one's vertex offsets still
// fit the other. Null or a type outside the four listed gives false.
bool SharesDeform(Attachment* a, Attachment* b) {
  auto isVertex = [](Attachment* x) {
    return x && (x->type == AttachmentType::Mesh || x->type == AttachmentType::BoundingBox ||
                 x->type == AttachmentType::Path || x->type == AttachmentType::Clipping);
  };
  return isVertex(a) && isVertex(b) &&
         static_cast<VertexAttachment*>(a)->deformAttachment == static_cast<VertexAttachment*>(b)->deformAttachment;
}
}  // namespace

// Deform belongs to a vertex layout, so it survives only a switch between attachments that share
// it; the comparison must come before the old pointer is overwritten. Setting the current
// attachment again changes nothing, not even its time. The slot takes no reference.
void Slot::SetAttachment(Attachment* a) {
  if (attachment == a) return;
  if (!SharesDeform(a, attachment)) deform.clear();
  attachment = a;
  attachmentTime = skeleton->time;
}

void Slot::SetToSetupPose() {
  color = data->color;
  hasDarkColor = data->hasDarkColor;
  darkColor = data->darkColor;
  if (!data->hasAttachmentName) {
    attachment = nullptr;
    deform.clear();
    attachmentTime = skeleton->time;
  } else {
    // Cleared first so that SetAttachment does not return early when the slot already shows its
    // setup attachment; its deform is then dropped and its time restarted.
    attachment = nullptr;
    SetAttachment(skeleton->GetAttachment(data->index, data->attachmentName.c_str()));
  }
}

// --- skeleton --------------------------------------------------------------------------------------

Skeleton::Skeleton(SkeletonData* d) : data(d) {
  bones.reserve(d->bones.size());
  for (auto& bd : d->bones) {
    auto b = std::make_unique<Bone>();
    b->data = bd.get();
    b->skeleton = this;
    if (bd->parent) {
      // Looks the parent up among the bones built so far, so the data must list each parent before
      // its children.
      b->parent = bones[size_t(bd->parent->index)].get();
      b->parent->children.push_back(b.get());
    }
    b->SetToSetupPose();
    bones.push_back(std::move(b));
  }
  for (auto& sd : d->slots) {
    auto s = std::make_unique<Slot>();
    s->data = sd.get();
    s->bone = bones[size_t(sd->boneData->index)].get();
    s->skeleton = this;
    slots.push_back(std::move(s));
  }
  for (auto& s : slots) {
    drawOrder.push_back(s.get());
    s->SetToSetupPose();
  }
  BuildConstraintOrder();
  SetConstraintsToSetupPose();
  UpdateCache();
}

// Recomputes which bones take part: one that needs a skin is active only if the current skin lists
// it, and an inactive parent switches off everything beneath it. This relies on parents coming
// first. The flags are a snapshot, so bones added to the skin later count only after another call.
void Skeleton::UpdateCache() {
  for (auto& b : bones) {
    const BoneData* bd = b->data;
    bool active = !bd->skinRequired ||
                  (skin && std::find(skin->bones.begin(), skin->bones.end(), bd) != skin->bones.end());
    if (b->parent && !b->parent->active) active = false;
    b->active = active;
  }
}

void Skeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (auto& b : bones) b->SetToSetupPose();
  SetConstraintsToSetupPose();
}

// Also restores the data's slot order, discarding any reordering of the draw list.
void Skeleton::SetSlotsToSetupPose() {
  drawOrder.clear();
  for (auto& s : slots) drawOrder.push_back(s.get());
  for (auto& s : slots) s->SetToSetupPose();
}

// A slot with no match in the new skin keeps what it shows, and null changes no slot. As slots
// hold plain pointers, the old skin must stay alive while any slot still shows one of its
// attachments.
void Skeleton::SetSkin(Skin* newSkin) {
  if (newSkin == skin) return;
  if (newSkin) {
    if (skin) {
      // Slots showing an attachment of the old skin take the new skin's of the same name.
      for (const Skin::Entry& e : skin->entries) {
        Slot* slot = slots[size_t(e.slotIndex)].get();
        if (slot->attachment == e.attachment) {
          Attachment* a = newSkin->GetAttachment(e.slotIndex, e.name.c_str());
          if (a) slot->SetAttachment(a);
        }
      }
    } else {
      // With no earlier skin there is nothing to match against, so slots look up their setup
      // attachment names in the new skin, whatever they currently show.
      for (auto& s : slots) {
        if (!s->data->hasAttachmentName) continue;
        Attachment* a = newSkin->GetAttachment(s->data->index, s->data->attachmentName.c_str());
        if (a) s->SetAttachment(a);
      }
    }
  }
  skin = newSkin;
  // The new skin may list other bones, so the active flags have to follow.
  UpdateCache();
}

// The current skin wins and the default skin fills the gaps, so a skin needs to hold only what
// differs.
Attachment* Skeleton::GetAttachment(int32_t slotIndex, const char* name) const {
  if (skin) {
    if (Attachment* a = skin->GetAttachment(slotIndex, name)) return a;
  }
  if (data->defaultSkin) return data->defaultSkin->GetAttachment(slotIndex, name);
  return nullptr;
}

Bone* Skeleton::FindBone(const char* name) const {
  for (auto& b : bones)
    if (b->data->name == name) return b.get();
  return nullptr;
}

Slot* Skeleton::FindSlot(const char* name) const {
  for (auto& s : slots)
    if (s->data->name == name) return s.get();
  return nullptr;
}

int32_t Skeleton::FindSlotIndex(const char* name) const {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i]->data->name == name) return int32_t(i);
  return -1;
}

// --- bounds ----------------------------------------------------------------------------------------

bool Skeleton::GetBounds(float box[4], std::vector<float>* scratch) const {
  // Stays false when no active slot yields a vertex; the box is then left unwritten, so callers
  // must check the result.
  bool any = false;
  for (const Slot* s : drawOrder) {
    if (!s->bone->active || !s->attachment) continue;
    // Stays 0 for types other than region and mesh, which makes the vertex loop below skip them.
    int32_t n = 0;
    if (s->attachment->type == AttachmentType::Region) {
      n = 8;
      scratch->resize(8);
      static_cast<const RegionAttachment*>(s->attachment)->ComputeWorldVertices(*s->bone, scratch->data(), 0, 2);
    } else if (s->attachment->type == AttachmentType::Mesh) {
      const auto* m = static_cast<const MeshAttachment*>(s->attachment);
      n = m->worldVerticesLength;
      scratch->resize(size_t(n));
      m->ComputeWorldVertices(*s, 0, n, scratch->data(), 0, 2);
    }
    for (int32_t i = 0; i + 1 < n; i += 2) {
      const float x = (*scratch)[size_t(i)], y = (*scratch)[size_t(i) + 1];
      if (!any) {
        box[0] = box[2] = x;
        box[1] = box[3] = y;
        any = true;
        continue;
      }
      box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
    }
  }
  return any;
}

void SkeletonBounds::Update(const Skeleton& skeleton) {
  count = 0;
  // Starts inside out so that the first vertex replaces all four sides. Without any bounding box
  // it stays that way, with min above max.
  minX = minY = 2147483648.0f;
  maxX = maxY = -2147483648.0f;
  // The lists only grow, which reuses their memory between calls. Only the first count entries are
  // current; those beyond may hold older polygons.
  if (polygons.size() < skeleton.slots.size()) polygons.resize(skeleton.slots.size());
  if (boxes.size() < skeleton.slots.size()) boxes.resize(skeleton.slots.size());
  for (auto& s : skeleton.slots) {
    if (!s->bone->active || !s->attachment || s->attachment->type != AttachmentType::BoundingBox) continue;
    auto* bb = static_cast<BoundingBoxAttachment*>(s->attachment);
    std::vector<float>& poly = polygons[size_t(count)];
    poly.resize(size_t(bb->worldVerticesLength));
    bb->ComputeWorldVertices(*s, 0, bb->worldVerticesLength, poly.data(), 0, 2);
    boxes[size_t(count)] = bb;
    ++count;
    for (size_t i = 0; i + 1 < poly.size(); i += 2) {
      minX = std::min(minX, poly[i]);
      minY = std::min(minY, poly[i + 1]);
      maxX = std::max(maxX, poly[i]);
      maxY = std::max(maxY, poly[i + 1]);
    }
  }
}

// Rebuilds the rectangle from the polygons as they stand, for use after their points were moved in
// place. With no points the old rectangle remains.
void SkeletonBounds::RecomputeRect() {
  bool first = true;
  for (int32_t p = 0; p < count; ++p) {
    const std::vector<float>& poly = polygons[size_t(p)];
    for (size_t i = 0; i + 1 < poly.size(); i += 2) {
      if (first) {
        minX = maxX = poly[i];
        minY = maxY = poly[i + 1];
        first = false;
        continue;
      }
      minX = std::min(minX, poly[i]);
      minY = std::min(minY, poly[i + 1]);
      maxX = std::max(maxX, poly[i]);
      maxY = std::max(maxY, poly[i + 1]);
    }
  }
}

// Counts the edges crossed to the left of the point; an odd number means inside. For the square
// 0..10 and the point (5, 5), only the edge at x = 0 counts. Here n is in floats, two per vertex.
bool Polygon_ContainsPoint(const float* xy, int32_t n, float x, float y) {
  const int32_t pts = n / 2;
  bool inside = false;
  for (int32_t i = 0, j = pts - 1; i < pts; j = i++) {
    const float yi = xy[i * 2 + 1], yj = xy[j * 2 + 1];
    // One end is tested strictly and the other not, so a vertex exactly at y is not counted twice.
    // Level edges never pass, which keeps yj - yi from being zero below.
    if ((yi < y && yj >= y) || (yj < y && yi >= y)) {
      const float xi = xy[i * 2], xj = xy[j * 2];
      if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
    }
  }
  return inside;
}

// Tests the segment against each edge by intersecting the two lines and checking that the point
// lies within both. A segment wholly inside the polygon crosses no edge and gives false.
bool Polygon_IntersectsSegment(const float* xy, int32_t n, float x1, float y1, float x2, float y2) {
  const int32_t pts = n / 2;
  if (pts < 2) return false;
  const float w12 = x1 - x2, h12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
  // Starting from the last vertex makes the first pass test the closing edge.
  float x3 = xy[n - 2], y3 = xy[n - 1];
  for (int32_t i = 0; i < pts; ++i) {
    const float x4 = xy[i * 2], y4 = xy[i * 2 + 1];
    const float det2 = x3 * y4 - y3 * x4, w34 = x3 - x4, h34 = y3 - y4;
    const float det3 = w12 * h34 - h12 * w34;
    // Zero means parallel lines, which are skipped even when they overlap. For the segment (0, 5)
    // to (10, 5) and the edge (4, 0) to (4, 10), det3 is 100, ix is 400 / 100 = 4 and iy is 500 /
    // 100 = 5, a hit.
    if (det3 != 0) {
      const float ix = (det1 * w34 - w12 * det2) / det3;
      if (((ix >= x3 && ix <= x4) || (ix >= x4 && ix <= x3)) && ((ix >= x1 && ix <= x2) || (ix >= x2 && ix <= x1))) {
        const float iy = (det1 * h34 - h12 * det2) / det3;
        if (((iy >= y3 && iy <= y4) || (iy >= y4 && iy <= y3)) && ((iy >= y1 && iy <= y2) || (iy >= y2 && iy <= y1)))
          return true;
      }
    }
    x3 = x4;
    y3 = y4;
  }
  return false;
}

// Tests the polygons stored by the last Update, without trying the rectangle first; a skeleton
// posed since then needs another Update. The segment test below works the same way.
bool SkeletonBounds::ContainsPoint(float x, float y) const {
  for (int32_t i = 0; i < count; ++i)
    if (Polygon_ContainsPoint(polygons[size_t(i)].data(), int32_t(polygons[size_t(i)].size()), x, y)) return true;
  return false;
}

bool SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
  for (int32_t i = 0; i < count; ++i)
    if (Polygon_IntersectsSegment(polygons[size_t(i)].data(), int32_t(polygons[size_t(i)].size()), x1, y1, x2, y2))
      return true;
  return false;
}

}  // namespace skel
