// Skeleton JSON from outside over a fixed atlas: read, then every animation set, stepped, applied
// and bounded, and the posed slots cut as drawing cuts them (clipping polygons triangulated, region
// and mesh triangles clipped). Reading must end with skeleton data or an error text; posing and
// clipping must never crash or hang.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skeleton/skel_clipper.h"
#include "skeleton/skel_runtime.h"

namespace {
const char kAtlas[] =
    "hero.png\nsize:128,128\nbody\nbounds:2,2,40,60\narm\nbounds:44,2,30,10\nrotate:90\ncape\nbounds:44,40,10,10\n"
    "head\nbounds:60,2,20,20\nhat\nbounds:60,30,20,8\ntop\nbounds:90,2,10,10\n";

// The geometry half of a skeleton draw.
void Clip(skel::Skeleton& sk, skel::SkeletonClipper& clipper) {
  static const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
  std::vector<float> world;
  for (skel::Slot* slot : sk.drawOrder) {
    skel::Attachment* a = slot->attachment;
    if (a && a->type == skel::AttachmentType::Clipping) {
      clipper.ClipStart(*slot, static_cast<skel::ClippingAttachment*>(a));
      continue;
    }
    if (a && clipper.IsClipping()) {
      if (a->type == skel::AttachmentType::Region) {
        auto* r = static_cast<skel::RegionAttachment*>(a);
        world.resize(8);
        r->ComputeWorldVertices(*slot->bone, world.data(), 0, 2);
        clipper.ClipTriangles(world.data(), quad, 6, r->uvs);
      } else if (a->type == skel::AttachmentType::Mesh || a->type == skel::AttachmentType::LinkedMesh) {
        auto* m = static_cast<skel::MeshAttachment*>(a);
        if (m->worldVerticesLength > 0 && size_t(m->worldVerticesLength) <= m->uvs.size()) {
          world.resize(size_t(m->worldVerticesLength));
          m->ComputeWorldVertices(*slot, 0, m->worldVerticesLength, world.data(), 0, 2);
          clipper.ClipTriangles(world.data(), m->triangles.data(), int32_t(m->triangles.size()), m->uvs.data());
        }
      }
    }
    clipper.ClipEndWithSlot(*slot);
  }
  clipper.ClipEnd();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static skel::Atlas* atlas = [] {
    skel::SetYDown(true);
    std::string error;
    return skel::Atlas::Read(kAtlas, sizeof kAtlas - 1, "", nullptr, &error);
  }();
  std::string error;
  std::unique_ptr<skel::SkeletonData> d(
      skel::ReadSkeletonJson(reinterpret_cast<const char*>(data), size, atlas, 1.0f, &error));
  if (!d) return 0;
  skel::Skeleton sk(d.get());
  if (!d->skins.empty()) sk.SetSkin(d->skins.back().get());
  sk.SetSlotsToSetupPose();
  skel::AnimationStateData mix(d.get());
  skel::AnimationState state(&mix);
  skel::SkeletonBounds bounds;
  skel::SkeletonClipper clipper;
  int32_t track = 0;
  for (auto& a : d->animations) {
    if (!a->name.empty()) mix.SetMix(d->animations[0].get(), a.get(), 0.1f);
    state.SetAnimation(track % 3, a.get(), (track + 1) % 2 == 0);
    ++track;
    for (float dt : {0.0f, 0.05f, 0.4f, 1.3f}) {
      state.Update(dt);
      state.Apply(sk);
      sk.UpdateWorldTransform();
      bounds.Update(sk);
      bounds.ContainsPoint(1, 2);
    }
    Clip(sk, clipper);
  }
  state.SetEmptyAnimation(0, 0.2f);
  state.Update(0.3f);
  state.Apply(sk);
  sk.UpdateWorldTransform();
  Clip(sk, clipper);
  return 0;
}
