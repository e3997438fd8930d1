/*
 * Keeps one generator state that seeding replaces whole and each draw advances by one step. The
 * 31-bit, real and integer forms are all built on Random_Next32, so each call uses up exactly one
 * value. The seeding functions do not look at the read-only flag; honouring it is left to callers.
 */
#include "core/random.h"

namespace {

constexpr RandomState Seeded(uint32_t seed) {
  RandomState s{};
  uint32_t word = seed;
  for (uint32_t& w : s.state) {
    word = (word * 214013u + 2531011u) >> 16;
    w = word;
  }
  s.index = 0;
  s.seed = seed;
  return s;
}

constinit RandomState g_random = Seeded(0);

}  // namespace

RandomState& Random_State() { return g_random; }

bool& Random_SeedReadOnly() {
  static bool readOnly = false;
  return readOnly;
}

void Random_Reset() {
  g_random = Seeded(0);
  Random_SeedReadOnly() = false;
}

void Random_SetSeed(uint32_t seed) { g_random = Seeded(seed); }

uint32_t Random_GetSeed() { return static_cast<uint32_t>(g_random.seed); }

uint32_t Random_Next32() {
  uint32_t* s = g_random.state;
  uint32_t i = g_random.index & 15;
  uint32_t a = s[i];
  uint32_t c = s[(i + 13) & 15];
  uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = s[(i + 9) & 15];
  c ^= c >> 11;
  a = s[i] = b ^ c;
  uint32_t d = a ^ ((a << 5) & 0xDA442D24u);
  // Steps back one word modulo 16, so 0 wraps to 15.
  i = (i + 15) & 15;
  a = s[i];
  s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  g_random.index = i;
  return s[i];
}

uint32_t Random_Next31() { return Random_Next32() & 0x7FFFFFFFu; }

double Random_Real(double n) {
  double r = static_cast<double>(Random_Next32()) * (1.0 / 4294967296.0);
  return n == 1.0 ? r : r * n;
}

uint32_t Random_Int(int32_t n) {
  uint32_t next = Random_Next32();
  // Negating as unsigned keeps INT32_MIN well defined: its bound is 2147483648.
  uint32_t bound = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  return bound != 0 ? next % bound : 0;
}
