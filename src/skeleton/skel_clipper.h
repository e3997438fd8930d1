// Clipping of attachment triangles against a clipping attachment's polygon, and the ear-clipping
// triangulator that cuts a (possibly concave) clip polygon into convex pieces. Belongs to the skeletal
// runtime: no engine types.
//
// Threading: a clipper belongs to the thread that draws with it.
#pragma once

#include <cstdint>
#include <vector>

#include "skeleton/skel_runtime.h"

namespace skel {

// Triangles (index triples into the polygon's points) covering a simple polygon of `count` x, y
// points. Self-crossing or degenerate input still ends with count - 2 triangles.
void Triangulate(const float* xy, int32_t count, std::vector<uint16_t>* triangles);

class SkeletonClipper {
 public:
  // Starts clipping with the attachment's polygon posed on the slot's bone; false (no clip) when
  // already clipping or when the polygon has fewer than 3 points.
  bool ClipStart(const Slot& slot, const ClippingAttachment* clip);
  // Ends the running clip when `slot` is the clip's end slot.
  void ClipEndWithSlot(const Slot& slot);
  void ClipEnd();
  bool IsClipping() const { return clipAttachment != nullptr; }

  // Clips triangles (`indexCount` indices into x, y `vertices` with u, v `uvs`) into the outputs.
  void ClipTriangles(const float* vertices, const uint16_t* triangles, int32_t indexCount, const float* uvs);

  const ClippingAttachment* clipAttachment = nullptr;
  std::vector<float> clippedVertices;    // x, y
  std::vector<float> clippedUVs;         // u, v
  std::vector<uint16_t> clippedTriangles;

 private:
  std::vector<float> pieces_;  // convex clip triangles, 6 floats each, counter-clockwise (y up)
  std::vector<float> polygon_, scratch_;
  std::vector<uint16_t> triangles_;
};

}  // namespace skel
