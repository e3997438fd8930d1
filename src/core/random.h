// The process-wide pseudo-random generator: WELL512a over sixteen 32-bit words, seeded by a 16-bit
// linear congruential expansion of a 32-bit seed, so a seed gives the same sequence everywhere.
//
// The state (words, index, seed) is one object reached through Random_State(); the rollback layer
// and input recording save and restore it as it is. At start-up it holds what Random_SetSeed(0)
// makes: words 38, 162, 567, 1890, ..., index 0, seed 0.
//
// Threading: main thread only; no lock.
#pragma once

#include <cstdint>

struct RandomState {
  uint32_t state[16];
  uint32_t index;  // 0..15, the current word
  uint64_t seed;   // the last seed given (32 bits used)
};

RandomState& Random_State();
// The seed lock: set while a rollback game's logic owns the generator, so that random_set_seed and
// randomize refuse.
bool& Random_SeedReadOnly();

// Stores the seed; word 0 = (seed × 214013 + 2531011) >> 16, word k from word k−1 the same way.
void Random_SetSeed(uint32_t seed);
// The start-up state (seed 0) and no lock: a new game.
void Random_Reset();
uint32_t Random_GetSeed();
// One WELL512a step.
uint32_t Random_Next32();
// The next value AND 0x7FFFFFFF.
uint32_t Random_Next31();
// next × 2^−32 × n: in [0, n) for positive n (the multiplication is skipped for n = 1.0).
double Random_Real(double n);
// next modulo |n|; 0 for n = 0 (a value is still drawn).
uint32_t Random_Int(int32_t n);
