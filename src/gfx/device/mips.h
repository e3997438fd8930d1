// The CPU mip chain of RGBA8 levels: each level halves the one before (at least 1 x 1). A level of
// one row or one column averages pixel pairs; others average 2 x 2 blocks; channels round down.
// Two scratch buffers of the first reduced level's size are used alternately.
//
// Threading: pure functions.
#pragma once

#include <cstdint>

// 1 + the halvings that bring the larger side to 1.
int Mips_LevelCount(int width, int height);
// One reduction of a w x h RGBA8 level into dst (max(1, w/2) x max(1, h/2)).
void Mips_Halve(const uint8_t* src, int width, int height, uint8_t* dst);
// Builds levels 1 .. levels-1 from level 0 and hands each to `level` as it is made.
using MipLevelFn = void (*)(void* context, int level, const uint8_t* pixels, int width, int height);
void Mips_Build(const uint8_t* level0, int width, int height, int levels, MipLevelFn level, void* context);
