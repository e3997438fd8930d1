// Controller-mapping text from outside (files, the environment, scripts): every line added stays
// inside the text, each record writes back to a line that parses to the same record, and mapped
// values over any raw inputs stay in their ranges.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/gamepad/gamepad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GamepadMapping_Clear();
  GamepadMapping_AddText(reinterpret_cast<const char*>(data), size);
  // Raw inputs from the first bytes: values in [-1, 1], hat masks of 4 bits.
  float axes[8], buttons[8];
  int32_t hats[2];
  for (int i = 0; i < 8; ++i) {
    axes[i] = size > size_t(i) ? float(int8_t(data[i])) / 127.0f : 0.0f;
    if (axes[i] < -1) axes[i] = -1;
    buttons[i] = size > size_t(8 + i) ? float(data[8 + i]) / 255.0f : 0.0f;
  }
  for (int i = 0; i < 2; ++i) hats[i] = size > size_t(16 + i) ? data[16 + i] & 15 : 0;
  for (const GamepadMapping* m = GamepadMapping_Head(); m; m = m->next) {
    const std::string text = GamepadMapping_ToString(m);
    GamepadMapping* back = GamepadMapping_Parse(text.c_str());
    if (!back || GamepadMapping_ToString(back) != text) std::abort();
    delete back;
    for (int32_t slot = 0; slot < kMappingSlots; ++slot) {
      const float v = getMappedPadValueForMappingInput(m, slot, axes, 8, buttons, 8, hats, 2);
      if (!(v >= -1.0f && v <= 1.0f)) std::abort();
    }
  }
  GamepadMapping_Clear();
  return 0;
}
