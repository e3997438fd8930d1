// Fuzzes reading "hiscore.dat" images: nothing may be read outside the bytes, and every place
// keeps a name of at most 256 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runner/highscore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Highscore_Reset();
  Highscore_LoadBytes(data, size);
  for (int32_t place = 1; place <= kHighscorePlaces; ++place)
    if (std::strlen(Highscore_Name(place)) > 256) std::abort();
  return 0;
}
