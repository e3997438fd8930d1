/*
 * Brings a frame index into the range of a frame count.
 */
#include "core/image_index.h"

#include <cmath>

float WrapImageIndex(float index, float count) {
  if (count <= 0.0f || (index >= 0.0f && index < count)) return index;
  // Index -1 of 4: -1 + 4 = 3. Index -4 gives 0 + 4 = 4, which the outer fmod brings back to 0.
  return std::fmod(std::fmod(index, count) + count, count);
}
