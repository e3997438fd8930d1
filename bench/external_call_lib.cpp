// The library side of bench/external_call: the same work as the built-ins it is measured against.
#include <cstdio>
#include <cstring>

namespace {
char g_text[64];
}

extern "C" {
double bx_sum4(double a, double b, double c, double d) { return a + 2 * b + 3 * c + 4 * d; }
const char* bx_text(const char* s, double n) {
  std::snprintf(g_text, sizeof g_text, "%s:%g", s ? s : "", n);
  return g_text;
}
}
