// Skeleton JSON from outside over a fixed atlas: read, then every animation set, stepped, applied
// and bounded. Reading must end with skeleton data or an error text; posing must never crash.
#include <cstdint>
#include <memory>
#include <string>

#include "skeleton/skel_runtime.h"

namespace {
const char kAtlas[] =
    "hero.png\nsize:128,128\nbody\nbounds:2,2,40,60\narm\nbounds:44,2,30,10\nrotate:90\ncape\nbounds:44,40,10,10\n"
    "head\nbounds:60,2,20,20\nhat\nbounds:60,30,20,8\ntop\nbounds:90,2,10,10\n";
}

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
  int32_t track = 0;
  for (auto& a : d->animations) {
    if (!a->name.empty()) mix.SetMix(d->animations[0].get(), a.get(), 0.1f);
    state.SetAnimation(track++ % 3, a.get(), track % 2 == 0);
    for (float dt : {0.0f, 0.05f, 0.4f, 1.3f}) {
      state.Update(dt);
      state.Apply(sk);
      sk.UpdateWorldTransform();
      bounds.Update(sk);
      bounds.ContainsPoint(1, 2);
    }
  }
  state.SetEmptyAnimation(0, 0.2f);
  state.Update(0.3f);
  state.Apply(sk);
  return 0;
}
