// The GUI size, the application surface switches and where it lands in the window, and pointer
// positions converted to GUI coordinates. Window sizes are the graphics device's back buffer.
#include <cmath>

#include "builtins/graphics/graphics_builtins.h"
#include "extension/platform/platform_internal.h"
#include "gfx/device/device.h"
#include "gfx/surface.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "room/room_draw.h"
#include "vm/args.h"

namespace {

constexpr float kNoOffset = 2147483648.0f;

// The application surface when it exists.
const SurfaceEntry* AppSurface() {
  const SurfaceEntry* s = Surface_Get(Surface_ApplicationSurface());
  return s && s->width > 0 && s->height > 0 ? s : nullptr;
}

void ReapplyDuringGUI() {
  if (RoomDraw_Globals().inGUIPass) Graphics_ApplyGUIMatrices();
}

double GUIExtent(int32_t set, int32_t surface, int32_t window, float scale) {
  const GUISettings& gui = Graphics_GUISettings();
  int32_t w = set;
  if (w < 0) w = !gui.maximise && surface >= 0 ? surface : window;
  const float s = scale != 0 ? scale : 1.0f;
  return std::trunc(double(float(w) / s));
}

bool DeviceArg(RValue* args, int32_t* device) {
  *device = vm::GetArgInt32(args, 0);
  return *device >= 0 && *device < kInputDevices;
}

}  // namespace

void Platform_ApplicationPosition(int32_t windowW, int32_t windowH, int32_t appW, int32_t appH, bool keepAspect,
                                  float out[4]) {
  const float ww = float(windowW), wh = float(windowH);
  out[0] = 0, out[1] = 0, out[2] = ww, out[3] = wh;
  if (!keepAspect || appW <= 0 || appH <= 0) return;
  const float a = float(appW) / float(appH);
  if (wh <= ww / a) {
    const float d = a * wh;
    out[0] = std::nearbyint((ww - d) * 0.5f);
    out[2] = std::nearbyint(out[0] + d);
  } else {
    const float e = ww / a;
    out[1] = std::nearbyint((wh - e) * 0.5f);
    out[3] = std::nearbyint(out[1] + e);
  }
}

void F_DisplaySetGUISize(RValue& result, void*, void*, int32_t, RValue* args) {
  GUISettings& gui = Graphics_GUISettings();
  gui.width = vm::GetArgInt32(args, 0);
  gui.height = vm::GetArgInt32(args, 1);
  gui.maximise = false;
  gui.offsetX = gui.offsetY = kNoOffset;
  gui.scaleX = gui.scaleY = 1.0f;
  ReapplyDuringGUI();
  RValue_SetReal(&result, 0);
}

// Up to four arguments: x scale, y scale, x offset, y offset; (-1, -1) keeps the scales at 1.
void F_DisplaySetGUIMaximise(RValue&, void*, void*, int32_t argc, RValue* args) {
  GUISettings& gui = Graphics_GUISettings();
  gui.maximise = true;
  gui.offsetX = gui.offsetY = kNoOffset;
  gui.width = gui.height = -1;
  gui.scaleX = gui.scaleY = 1.0f;
  if (!(argc == 2 && vm::GetArgFloat(args, 0) == -1.0f && vm::GetArgFloat(args, 1) == -1.0f)) {
    if (argc >= 1) gui.scaleX = vm::GetArgFloat(args, 0);
    if (argc >= 2) gui.scaleY = vm::GetArgFloat(args, 1);
    if (argc >= 3) gui.offsetX = vm::GetArgFloat(args, 2);
    if (argc >= 4) gui.offsetY = vm::GetArgFloat(args, 3);
  }
  ReapplyDuringGUI();
}

void F_DisplayGetGUIWidth(RValue& result, void*, void*, int32_t, RValue*) {
  const GUISettings& gui = Graphics_GUISettings();
  const SurfaceEntry* app = AppSurface();
  RValue_SetReal(&result, GUIExtent(gui.width, app ? app->width : -1, Graphics_Device().backBufferWidth, gui.scaleX));
}

void F_DisplayGetGUIHeight(RValue& result, void*, void*, int32_t, RValue*) {
  const GUISettings& gui = Graphics_GUISettings();
  const SurfaceEntry* app = AppSurface();
  RValue_SetReal(&result,
                 GUIExtent(gui.height, app ? app->height : -1, Graphics_Device().backBufferHeight, gui.scaleY));
}

void F_ApplicationSurfaceEnable(RValue&, void*, void*, int32_t, RValue* args) {
  const bool on = vm::GetArgReal(args, 0) > 0.5;
  if (platform::Hooks().appSurfaceEnable) platform::Hooks().appSurfaceEnable(on);
}

void F_ApplicationSurfaceDrawEnable(RValue&, void*, void*, int32_t, RValue* args) {
  const bool on = vm::GetArgReal(args, 0) > 0.5;
  if (platform::Hooks().appSurfaceDrawEnable) platform::Hooks().appSurfaceDrawEnable(on);
}

void F_ApplicationSurfaceIsEnabled(RValue& result, void*, void*, int32_t, RValue*) {
  const bool on = platform::Hooks().appSurfaceEnabled && platform::Hooks().appSurfaceEnabled();
  RValue_SetReal(&result, on ? 1 : 0);
}

void F_ApplicationGetPosition(RValue& result, void*, void*, int32_t, RValue*) {
  const GraphicsDeviceGlobals& d = Graphics_Device();
  const SurfaceEntry* app = AppSurface();
  float r[4];
  Platform_ApplicationPosition(d.backBufferWidth, d.backBufferHeight, app ? app->width : 0, app ? app->height : 0,
                               d.keepAspectRatio, r);
  RValue_Free(&result);
  CreateArrayResult(result, 4, double(r[0]), double(r[1]), double(r[2]), double(r[3]));
}

void F_DeviceMouseRawX(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t device;
  RValue_SetReal(&result, DeviceArg(args, &device) ? IO_State().deviceX[device] : 0);
}

void F_DeviceMouseRawY(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t device;
  RValue_SetReal(&result, DeviceArg(args, &device) ? IO_State().deviceY[device] : 0);
}

// Through the running room's views; the mapping answers 0 outside devices 0 to 9.
void F_DeviceMouseX(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, IO_DeviceMouseRoomX(vm::GetArgInt32(args, 0)));
}

void F_DeviceMouseY(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, IO_DeviceMouseRoomY(vm::GetArgInt32(args, 0)));
}

void F_DeviceMouseXToGUI(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t device;
  if (!DeviceArg(args, &device)) return;
  const Matrix& m = Graphics_GUIInverseMatrix();
  const float x = float(IO_State().deviceX[device]), y = float(IO_State().deviceY[device]);
  const float gx = x * m.at(0, 0) + y * m.at(1, 0) + m.at(3, 0);
  RValue_SetReal(&result, std::floor(gx));
}

void F_DeviceMouseYToGUI(RValue& result, void*, void*, int32_t, RValue* args) {
  int32_t device;
  if (!DeviceArg(args, &device)) return;
  const Matrix& m = Graphics_GUIInverseMatrix();
  const float x = float(IO_State().deviceX[device]), y = float(IO_State().deviceY[device]);
  const float gy = x * m.at(0, 1) + y * m.at(1, 1) + m.at(3, 1);
  RValue_SetReal(&result, std::floor(gy));
}
