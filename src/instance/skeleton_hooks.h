// The skeleton folder's side of instances: an instance owns its skeleton state, but the state's
// type and the skeleton collision shapes live above this folder, which reaches them through this
// table. Without hooks no instance has a skeleton state.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

struct CInstance;
class CSkeletonInstance;

struct InstanceSkeletonHooks {
  // The state of the instance's skeleton sprite, made on demand; drops a stale one. Null otherwise.
  CSkeletonInstance* (*get)(CInstance* inst) = nullptr;
  void (*destroy)(CSkeletonInstance* state) = nullptr;
  // The new instance's state becomes a copy of the source's (instance_copy).
  void (*copy)(CInstance* dst, const CInstance* src) = nullptr;
  // Scales the state's frame after the animation length changed.
  void (*rescale)(CSkeletonInstance* state, float ratio) = nullptr;
  // Track 0's animation length in frames.
  float (*imageNumber)(CInstance* inst) = nullptr;
  // Bounds of the posed skeleton (left, top, right, bottom); false without bounding boxes.
  bool (*boundingBox)(CInstance* inst, float out[4]) = nullptr;
  // Skeleton collision shapes (collision kind 3).
  bool (*point)(CInstance* inst, float x, float y) = nullptr;
  bool (*rectangle)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
  bool (*ellipse)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
  bool (*line)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
  // `a` has a skeleton shape; `b` a skeleton, a mask or a box.
  bool (*instances)(CInstance* a, CInstance* b) = nullptr;
};

void Instance_SetSkeletonHooks(const InstanceSkeletonHooks& hooks);
const InstanceSkeletonHooks& Instance_SkeletonHooks();
