// A native library with a pre-graphics entry: it hands its argument back through the
// environment.
#include <cstdlib>

extern "C" double PreGraphicsInitialisation(const char* arg) {
  ::setenv("PREGFX_TEST_ARG", arg ? arg : "(null)", 1);
  return 0.0;
}
