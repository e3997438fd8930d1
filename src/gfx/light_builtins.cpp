// The draw_light_* built-ins and draw_set_lighting: the engine light tables (read by the game
// shaders' uploads) and the device's lighting buffer.
#include <cmath>
#include <cstring>

#include "gfx/device/shader.h"
#include "gfx/device/state_block.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Keeps each light in two tables: the engine's, which the shader uploads read, and the device's,
// which holds it in a different form. A script call checks its index here, writes both tables and
// then goes through Changed, which marks the device state dirty and uploads the engine values. A
// define call and the enable call touch separate fields, so defining a light does not switch it
// on. Light_Builtin gives out the bodies by name.
bool LightIndex(const RValue* args, int32_t* index) {
  *index = vm::GetArgInt32(args, 0);
  if (uint32_t(*index) > 7) {
    vm::RuntimeError("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
  }
  return true;
}

// Byte 0 of the colour goes to out[0]: 0xFF8000 gives 0, 128/255 = 0.502 and 1. This version
// multiplies by a rounded reciprocal where DeviceColour divides, so the two can differ in the last
// bit.
void Colour(uint32_t colour, float out[4]) {
  for (int i = 0; i < 3; ++i) out[i] = float((colour >> (8 * i)) & 0xFF) * (1.0f / 255.0f);
  out[3] = 1.0f;
}

void DeviceColour(uint32_t colour, float out[4]) {
  for (int i = 0; i < 3; ++i) out[i] = float((colour >> (8 * i)) & 0xFF) / 255.0f;
  out[3] = 1.0f;
}

// Call this after both tables are written, because the upload runs at once.
void Changed() {
  StateManager_SetDirty(kGroupLighting);
  Shader_UploadLights();
}

void SetLighting(RValue&, void*, void*, int32_t, RValue* args) {
  const bool on = vm::GetArgBool(args, 0);
  Graphics_EngineLights().enabled = on;
  // The switch is a render state of its own, so this body sets that and uploads without going
  // through Changed.
  RenderStateManager::SetRenderState(kRSLighting, on ? 1 : 0);
  Shader_UploadLights();
}

void GetLighting(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, Graphics_EngineLights().enabled ? 1 : 0);
}

void DefineAmbient(RValue&, void*, void*, int32_t, RValue* args) {
  const uint32_t colour = uint32_t(vm::GetArgInt32(args, 0));
  Graphics_EngineLights().ambient = colour;
  DeviceColour(colour, Graphics_AmbientColour());
  Changed();
}

void DefineDirection(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t i;
  if (!LightIndex(args, &i)) return;
  const float dx = vm::GetArgFloat(args, 1), dy = vm::GetArgFloat(args, 2), dz = vm::GetArgFloat(args, 3);
  const uint32_t colour = uint32_t(vm::GetArgInt32(args, 4));
  // Scales the direction to length 1, so the script's length is lost: (0, 0, 2) gives k = 0.5 and
  // n = (0, 0, 1).
  const float k = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
  const float n[3] = {k * dx, k * dy, k * dz};
  EngineLights& l = Graphics_EngineLights();
  // The engine table holds the reversed vector with 1 in the fourth slot, while the device table
  // below gets n unreversed.
  l.direction[i][0] = -n[0], l.direction[i][1] = -n[1], l.direction[i][2] = -n[2], l.direction[i][3] = 1.0f;
  for (float& v : l.posRange[i]) v = 0;
  Colour(colour, l.colour[i]);
  l.type[i] = 0;
  DeviceLight& d = Graphics_Lights()[i];
  DeviceColour(colour, d.colour);
  for (int c = 0; c < 3; ++c) d.vector[c] = n[c];
  d.type = 0;
  Changed();
}

void DefinePoint(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t i;
  if (!LightIndex(args, &i)) return;
  const float x = vm::GetArgFloat(args, 1), y = vm::GetArgFloat(args, 2), z = vm::GetArgFloat(args, 3);
  const float range = vm::GetArgFloat(args, 4);
  const uint32_t colour = uint32_t(vm::GetArgInt32(args, 5));
  EngineLights& l = Graphics_EngineLights();
  // The fields of the other light type are zeroed, so a slot that was directional before keeps no
  // old direction.
  for (float& v : l.direction[i]) v = 0;
  l.posRange[i][0] = x, l.posRange[i][1] = y, l.posRange[i][2] = z, l.posRange[i][3] = range;
  Colour(colour, l.colour[i]);
  l.type[i] = 1;
  DeviceLight& d = Graphics_Lights()[i];
  DeviceColour(colour, d.colour);
  d.vector[0] = x, d.vector[1] = y, d.vector[2] = z;
  d.range = range;
  d.type = 1;
  Changed();
}

void Enable(RValue&, void*, void*, int32_t, RValue* args) {
  int32_t i;
  if (!LightIndex(args, &i)) return;
  const bool on = vm::GetArgBool(args, 1);
  Graphics_EngineLights().enable[i] = on ? 1.0f : 0.0f;
  Graphics_Lights()[i].enabled = on;
  Changed();
}

void GetAmbient(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, double(Graphics_EngineLights().ambient));
}

void Get(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Registered without padding, so the count is checked before args[0] is read.
  if (argc != 1) {
    vm::RuntimeError("draw_light_get() - wrong number of arguments - should take light index");
    return;
  }
  const int32_t i = vm::GetArgInt32(args, 0);
  if (uint32_t(i) > 7) {
    vm::RuntimeError("draw_light_get() - light index out of range");
    return;
  }
  const EngineLights& l = Graphics_EngineLights();
  double x, y, z, range;
  if (l.type[i] == 0) {
    // Undoes the sign change made by DefineDirection, so the script sees its own direction,
    // normalised. A directional light has no range and reports 1.
    x = -l.direction[i][0], y = -l.direction[i][1], z = -l.direction[i][2], range = 1.0;
  } else {
    x = l.posRange[i][0], y = l.posRange[i][1], z = l.posRange[i][2], range = l.posRange[i][3];
  }
  // The top byte is always 0xFF here, so a black light reads back as 4278190080 and not 0.
  uint32_t colour = 0xFF000000u;
  for (int c = 0; c < 3; ++c) colour |= (uint32_t(l.colour[i][c] * 255.0f) & 0xFF) << (8 * c);
  const double values[7] = {double(l.enable[i]), double(l.type[i]), x, y, z, range, double(colour)};
  vm::Array_MakeEmpty(&result);
  for (int k = 6; k >= 0; --k) {  // the last first: one growth
    RValue cell;
    RValue_SetReal(&cell, values[k]);
    vm::Array_SetElement(&result, &cell, nullptr, k);
  }
}

}  // namespace

vm::BuiltinFn Light_Builtin(const char* name) {
  static constexpr struct {
    const char* name;
    vm::BuiltinFn fn;
  } kBodies[] = {
      {"draw_light_define_ambient", vm::Padded<DefineAmbient, 1>},
      {"draw_light_define_direction", vm::Padded<DefineDirection, 5>},
      {"draw_light_define_point", vm::Padded<DefinePoint, 6>},
      {"draw_light_enable", vm::Padded<Enable, 2>},
      {"draw_set_lighting", vm::Padded<SetLighting, 1>},
      {"draw_light_get_ambient", GetAmbient},
      {"draw_light_get", Get},
      {"draw_get_lighting", GetLighting},
  };
  // Exact, case-sensitive comparison; an unknown name falls through to null.
  for (const auto& b : kBodies)
    if (std::strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}
