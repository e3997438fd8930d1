// Draw colour and alpha, colour arithmetic, clears, reading a screen pixel and saving the screen.
#include <algorithm>
#include <cmath>

#include "builtins/graphics/graphics_internal.h"
#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/colour.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/draw_state.h"
#include "gfx/surface.h"
#include "input/view_mapping.h"
#include "platform/window/window.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace gfxb {

namespace {

// NaN fails both comparisons and drops to the last branch, so the float to integer conversion in
// AlphaByte has a defined result for NaN as well.
float Clamp01(float a) { return a > 1.0f ? 1.0f : (a >= 0.0f ? a : 0.0f); }  // NaN gives 0
// The conversion truncates: 0.5 is 127.5 and becomes 127, and 255 needs an input of 1 or more. The
// result fits in eight bits, so callers can shift it left by 24 without losing anything.
uint32_t AlphaByte(float a) { return uint32_t(Clamp01(a) * 255.0f); }

// Shared by the clear built-ins. The parameter order here is not that of Graphics_Clear, which
// takes the stencil value before the flags; both are unsigned integers, so a swap would compile
// without complaint.
void Clear(uint32_t colour, uint32_t flags, float depth, uint32_t stencil) {
  // Batched drawing was requested before the clear, so it has to be sent first; otherwise it would
  // land on top of the cleared target.
  Graphics_FlushBatch();
  Graphics_Clear(colour, stencil, flags, depth);
}

int ScreenFormat() {
  const GRTexture* t = Graphics_ScreenTexture();
  // With no screen texture the answer is 6, the format that SaveScreenRect accepts for writing.
  return t ? t->format : 6;
}

// Reads the rectangle of the screen target, writes it as a PNG (alpha made opaque) or raises the
// format message; the buffer is freed either way.
void SaveScreenRect(const char* builtin, const char* name, int x, int y, int w, int h) {
  // Drawing still held in the batch has not reached the target, and would be absent from the
  // pixels read below.
  Graphics_FlushBatch();
  GRTexture* screen = Graphics_ScreenTexture();
  const int format = ScreenFormat();
  uint8_t* pixels = screen ? Graphics_ReadPixels(screen, x, y, w, h) : nullptr;
  // A missing screen target or a failed read ends here quietly: no image is written and no error
  // is raised.
  if (!pixels) return;
  if (format == 6) {
    // Pixels are four bytes with alpha last. The count is widened to size_t before multiplying, so
    // a large rectangle does not overflow int.
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) pixels[i * 4 + 3] = 255;
    write_png_file(name, pixels, w, h);
  } else {
    // Freed before the error is raised, so the buffer is released even if RuntimeError does not
    // return here.
    MemoryManager::Free(pixels);
    vm::RuntimeError("%s() trying to save screen from surface with unsupported format %s", builtin,
                     Surface_FormatName(format));
    return;
  }
  MemoryManager::Free(pixels);
}

}  // namespace

// --- draw colour and alpha -------------------------------------------------------------------------------

void F_DrawSetColour(RValue&, void*, void*, int32_t, RValue* args) { Draw_SetColour(uint32_t(vm::GetArgInt32(args, 0))); }

void F_DrawGetColour(RValue& result, void*, void*, int32_t, RValue*) {
  // The top byte of the stored colour is the alpha that F_DrawSetAlpha puts there, so it is masked
  // off before the script sees the number.
  RValue_SetReal(&result, double(Draw_Settings().colour & 0xFFFFFFu));
}

// Alpha is held twice, as its own number and as the top byte of the draw colour, and the two are
// updated together here. An alpha of 0.5 stores 127, and a colour of 0xFF0000FF becomes
// 0x7F0000FF.
void F_DrawSetAlpha(RValue&, void*, void*, int32_t, RValue* args) {
  DrawSettings& d = Draw_Settings();
  d.alpha = int32_t(AlphaByte(vm::GetArgFloat(args, 0)));
  d.colour = (d.colour & 0xFFFFFFu) | uint32_t(d.alpha) << 24;
}

void F_DrawGetAlpha(RValue& result, void*, void*, int32_t, RValue*) {
  // What comes back is the stored byte, not the number that was set: 0.5 was stored as 127 and
  // reads back as about 0.498.
  RValue_SetReal(&result, double(float(Draw_Settings().alpha) / 255.0f));
}

// --- colour arithmetic ----------------------------------------------------------------------------------------

void F_MakeColourRGB(RValue& result, void*, void*, int32_t, RValue* args) {
  const uint32_t r = uint32_t(vm::GetArgInt32(args, 0)), g = uint32_t(vm::GetArgInt32(args, 1)),
                 b = uint32_t(vm::GetArgInt32(args, 2));
  // Red is the lowest byte, so 255, 128, 0 gives 255 + 128 * 256 = 33023. A green of 256 carries
  // into blue as 1. The sum wraps as unsigned and is then read as signed, so a large blue can give
  // a negative number.
  RValue_SetReal(&result, double(int32_t(r + (g + b * 256u) * 256u)));  // components spill over
}

void F_MakeColourHSV(RValue& result, void*, void*, int32_t, RValue* args) {
  // All three inputs, hue included, use a scale of 0 to 255, and values outside it are pulled to
  // the nearest end.
  auto clamp = [](float v) { return std::clamp(v, 0.0f, 255.0f); };
  HsvColour hsv{clamp(vm::GetArgFloat(args, 0)), clamp(vm::GetArgFloat(args, 1)), clamp(vm::GetArgFloat(args, 2))};
  RValue_SetReal(&result, double(Colour_HSVToRGB(&hsv)));
}

void F_ColourGetRed(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, double(vm::GetArgInt32(args, 0) & 0xFF));
}
void F_ColourGetGreen(RValue& result, void*, void*, int32_t, RValue* args) {
  // Shifting comes before masking, so 33023 gives 128 and the sign bits of a negative colour are
  // cut away.
  RValue_SetReal(&result, double((vm::GetArgInt32(args, 0) >> 8) & 0xFF));
}
void F_ColourGetBlue(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, double((vm::GetArgInt32(args, 0) >> 16) & 0xFF));
}
void F_ColourGetHue(RValue& result, void*, void*, int32_t, RValue* args) {
  // Hue, saturation and value each run the whole conversion and keep one field of it.
  RValue_SetReal(&result, double(Colour_RGBToHSV(uint32_t(vm::GetArgInt32(args, 0))).hue));
}
void F_ColourGetSaturation(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, double(Colour_RGBToHSV(uint32_t(vm::GetArgInt32(args, 0))).saturation));
}
void F_ColourGetValue(RValue& result, void*, void*, int32_t, RValue* args) {
  RValue_SetReal(&result, double(Colour_RGBToHSV(uint32_t(vm::GetArgInt32(args, 0))).value));
}

void F_MergeColour(RValue& result, void*, void*, int32_t, RValue* args) {
  const uint32_t c1 = uint32_t(vm::GetArgInt32(args, 0)), c2 = uint32_t(vm::GetArgInt32(args, 1));
  // The mask removes whatever the merge left in the top byte, so the script gets a plain 24-bit
  // colour.
  RValue_SetReal(&result, double(Colour_Merge(c1, c2, vm::GetArgFloat(args, 2)) & 0xFFFFFFu));
}

// --- clears (the colour argument is not masked: high bits reach the alpha byte) --------------------------

void F_DrawClear(RValue&, void*, void*, int32_t, RValue* args) {
  // Alpha is forced to 255 by the OR. Depth goes back to 1 and stencil to 0 in the same call.
  Clear(uint32_t(vm::GetArgInt32(args, 0)) | 0xFF000000u, kClearColour | kClearDepth | kClearStencil, 1.0f, 0);
}

void F_DrawClearAlpha(RValue&, void*, void*, int32_t, RValue* args) {
  const uint32_t col = uint32_t(vm::GetArgInt32(args, 0));
  // The shift binds tighter than the OR, and the OR combines alpha with any high bits of the
  // colour: 0x80 in the top byte with an alpha of 0.25 (63, or 0x3F) gives 0xBF.
  Clear(col | AlphaByte(vm::GetArgFloat(args, 1)) << 24, kClearColour | kClearDepth | kClearStencil, 1.0f, 0);
}

void F_DrawClearDepth(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1) {
    vm::RuntimeError("draw_clear_depth() - should be passed a single parameter");
    return;
  }
  // The flags select depth alone; the zeros for colour and stencil just fill the parameters.
  Clear(0, kClearDepth, vm::GetArgFloat(args, 0), 0);
}

void F_DrawClearStencil(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc != 1) {
    vm::RuntimeError("draw_clear_stencil() - should be passed a single parameter");
    return;
  }
  Clear(0, kClearStencil, 1.0f, uint32_t(vm::GetArgInt32(args, 0)));
}

void F_DrawClearExt(RValue&, void*, void*, int32_t argc, RValue* args) {
  // The index is tested against argc first, so a slot beyond the passed arguments is not read.
  // Passing undefined counts the same as leaving the argument out.
  auto present = [&](int i) { return i < argc && RValue_GetKind(&args[i]) != VALUE_UNDEFINED; };
  const bool col = present(0), alpha = present(1), depth = present(2), stencil = present(3);
  // Colour and alpha are packed into one 32-bit clear value, so one without the other is refused
  // before anything is cleared.
  if (col && !alpha) {
    vm::RuntimeError("draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
    return;
  }
  if (alpha && !col) {
    vm::RuntimeError("draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
    return;
  }
  uint32_t flags = 0, colour = 0, s = 0;
  float d = 0.0f;
  if (col) {
    flags |= kClearColour;
    colour = uint32_t(vm::GetArgInt32(args, 0)) | AlphaByte(vm::GetArgFloat(args, 1)) << 24;
  }
  if (depth) {
    flags |= kClearDepth;
    d = vm::GetArgFloat(args, 2);
  }
  if (stencil) {
    flags |= kClearStencil;
    s = uint32_t(vm::GetArgInt32(args, 3));
  }
  // If all arguments were left out the flags are 0, but the call is still made and the batch is
  // still flushed.
  Clear(colour, flags, d, s);
}

// --- pixels and screen capture -----------------------------------------------------------------------------

void F_DrawGetPixelExt(RValue& result, void*, void*, int32_t, RValue* args) {
  const float x = vm::GetArgFloat(args, 0), y = vm::GetArgFloat(args, 1);
  int32_t px = 0, py = 0;
  View_RoomToWindow(x, y, &px, &py);
  // Set before the read, so a missing screen or failed read answers 0.
  RValue_SetReal(&result, 0.0);
  Graphics_FlushBatch();
  GRTexture* screen = Graphics_ScreenTexture();
  uint8_t* pixel = screen ? Graphics_ReadPixels(screen, px, py, 1, 1) : nullptr;
  if (!pixel) return;
  Pixel_ToValue(result, pixel, ScreenFormat());
  // A real result is passed through a 64-bit integer because converting a negative double straight
  // to unsigned is undefined. A value of -1 becomes 4294967295. Results of other kinds are left as
  // they are.
  if (RValue_GetKind(&result) == VALUE_REAL) RValue_SetReal(&result, double(uint32_t(int64_t(result.val))));
  MemoryManager::Free(pixel);
}

void F_DrawGetPixel(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  // Same read as the extended version, including its 0 on failure; the alpha is removed
  // afterwards.
  F_DrawGetPixelExt(result, self, other, argc, args);
  DropAlpha(result);
}

void F_ScreenSave(RValue&, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  const GRTexture* screen = Graphics_ScreenTexture();
  if (!screen) return;
  const int W = screen->width, H = screen->height;
  // The letterboxed area of the back buffer.
  const SurfaceEntry* app = Surface_Get(Surface_ApplicationSurface());
  ViewMappingState box;
  box.clientWidth = W, box.clientHeight = H;
  box.keepAspect = Graphics_Device().keepAspectRatio;
  box.appSurfaceInUse = ApplicationSurfaceEnabled() && app;
  if (app) box.appWidth = app->width, box.appHeight = app->height;
  int32_t x0, y0, right, bottom;
  Window_GetLetterboxRect(box, &x0, &y0, &right, &bottom);
  // A box with no area has nothing to save, so no file is written.
  if (right - x0 <= 0 || bottom - y0 <= 0) return;
  SaveScreenRect("screen_save", name, x0, y0, right - x0, bottom - y0);
}

void F_ScreenSavePart(RValue&, void*, void*, int32_t, RValue* args) {
  const char* name = vm::GetArgString(args, 0);
  int x = vm::GetArgInt32(args, 1), y = vm::GetArgInt32(args, 2);
  int w = vm::GetArgInt32(args, 3), h = vm::GetArgInt32(args, 4);
  // The size is cut before the origin is moved to 0, since it needs the old negative value: x =
  // -10 with w = 100 becomes x = 0 with w = 90.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  int cw = 0, ch = 0;
  ClientSize(&cw, &ch);
  // Trims the far edges: with a client width of 640, x = 600 and w = 100 leave 40. A start beyond
  // the edge makes the size negative, which the check below turns into a quiet return.
  w = std::min(w, cw - x);
  h = std::min(h, ch - y);
  if (w <= 0 || h <= 0) return;
  SaveScreenRect("screen_save_part", name, x, y, w, h);
}

}  // namespace gfxb
