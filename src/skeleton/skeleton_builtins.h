// The skeleton built-ins registered with the graphics group: the animation built-ins of the
// calling instance, its skins, attachments, slots, bones and bounds, the list built-ins of a
// skeleton sprite and the draw_skeleton* built-ins. They live in the graphics group's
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
SKELETON_BUILTIN(F_SkeletonSkinSet)
SKELETON_BUILTIN(F_SkeletonSkinGet)
SKELETON_BUILTIN(F_SkeletonSkinCreate)
SKELETON_BUILTIN(F_SkeletonAttachmentGet)
SKELETON_BUILTIN(F_SkeletonAttachmentSet)
SKELETON_BUILTIN(F_SkeletonAttachmentCreate)
SKELETON_BUILTIN(F_SkeletonAttachmentCreateColour)
SKELETON_BUILTIN(F_SkeletonAttachmentReplace)
SKELETON_BUILTIN(F_SkeletonAttachmentReplaceColour)
SKELETON_BUILTIN(F_SkeletonAttachmentDestroy)
SKELETON_BUILTIN(F_SkeletonAttachmentExists)
SKELETON_BUILTIN(F_SkeletonSlotDataInstance)
SKELETON_BUILTIN(F_SkeletonSlotColourSet)
SKELETON_BUILTIN(F_SkeletonSlotColourGet)
SKELETON_BUILTIN(F_SkeletonSlotAlphaGet)
SKELETON_BUILTIN(F_SkeletonFindSlot)
SKELETON_BUILTIN(F_SkeletonBoneDataGet)
SKELETON_BUILTIN(F_SkeletonBoneDataSet)
SKELETON_BUILTIN(F_SkeletonBoneStateGet)
SKELETON_BUILTIN(F_SkeletonBoneStateSet)
SKELETON_BUILTIN(F_SkeletonGetMinMax)
SKELETON_BUILTIN(F_SkeletonGetNumBounds)
SKELETON_BUILTIN(F_SkeletonGetBounds)
SKELETON_BUILTIN(F_SkeletonCollisionDrawSet)
SKELETON_BUILTIN(F_DrawSkeleton)
SKELETON_BUILTIN(F_DrawSkeletonTime)
SKELETON_BUILTIN(F_DrawSkeletonInstance)
SKELETON_BUILTIN(F_DrawSkeletonCollision)
SKELETON_BUILTIN(F_DrawEnableSkeletonBlendmodes)
SKELETON_BUILTIN(F_DrawGetEnableSkeletonBlendmodes)
#undef SKELETON_BUILTIN
}  // namespace gfxb
