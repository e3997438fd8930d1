// Wrapping a frame index into a frame count, shared by instances, layer sprites and skeletons.
//
// Threading: pure function.
#pragma once

// The index unchanged when count <= 0 or 0 <= index < count; otherwise wrapped into [0, count)
// from the end for negative indices. A NaN index gives NaN.
float WrapImageIndex(float index, float count);
