// The skeleton built-ins registered with the graphics group: the animation built-ins of the
// calling instance and the list built-ins of a skeleton sprite. They live in the graphics group's
// namespace, whose registration list names them.
#pragma once

#include <cstdint>

struct RValue;

namespace gfxb {
#define SKELETON_BUILTIN(fn) void fn(RValue& result, void* self, void* other, int32_t argc, RValue* args);
SKELETON_BUILTIN(F_SkeletonAnimationSet)
SKELETON_BUILTIN(F_SkeletonAnimationSetExt)
SKELETON_BUILTIN(F_SkeletonAnimationGet)
SKELETON_BUILTIN(F_SkeletonAnimationClear)
SKELETON_BUILTIN(F_SkeletonAnimationMix)
SKELETON_BUILTIN(F_SkeletonAnimationGetDuration)
SKELETON_BUILTIN(F_SkeletonAnimationGetFrames)
SKELETON_BUILTIN(F_SkeletonAnimationGetFrame)
SKELETON_BUILTIN(F_SkeletonAnimationSetFrame)
SKELETON_BUILTIN(F_SkeletonAnimationGetPosition)
SKELETON_BUILTIN(F_SkeletonAnimationSetPosition)
SKELETON_BUILTIN(F_SkeletonAnimationIsLooping)
SKELETON_BUILTIN(F_SkeletonAnimationIsFinished)
SKELETON_BUILTIN(F_SkeletonAnimationGetEventFrames)
SKELETON_BUILTIN(F_SkeletonAnimationList)
SKELETON_BUILTIN(F_SkeletonSkinList)
SKELETON_BUILTIN(F_SkeletonBoneList)
SKELETON_BUILTIN(F_SkeletonSlotList)
SKELETON_BUILTIN(F_SkeletonSlotData)
#undef SKELETON_BUILTIN
}  // namespace gfxb
