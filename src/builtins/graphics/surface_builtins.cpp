// Surfaces for scripts: creation, queries, targets, draws, saves, pixel reads and copies.
#include <cmath>
#include <cstring>

#include "builtins/graphics/graphics_internal.h"
#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/draw_state.h"
#include "gfx/graphics.h"
#include "gfx/render_state.h"
#include "gfx/surface.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "instance/world.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace gfxb {

namespace {

// Scripts pass angles in degrees and the texture draws are given radians: 90 becomes about 1.5708.
constexpr float kDegToRad = 0.017453292f;

float F(RValue* args, int n) { return vm::GetArgFloat(args, n); }
int32_t I(RValue* args, int n) { return vm::GetArgInt32(args, n); }
// Alpha for the draws that take no alpha argument. The setting is scaled from 0..255 to 0..1, so
// 128 gives about 0.502.
float DrawAlpha() { return float(Draw_Settings().alpha) / 255.0f; }

// The formats a script may name: 6 and 9 to 15. Whether the device supports one is a separate
// question, so creation and the support query also ask Surface_IsFormatSupported.
bool ScriptFormat(int32_t format) { return format == 6 || (format >= 9 && format <= 15); }

// The surface record, or null after "Trying to use non-existing surface.".
SurfaceEntry* Existing(int32_t id) {
  // The error is raised here, so callers only have to return when they get null.
  SurfaceEntry* e = Surface_Get(id);
  if (!e) vm::RuntimeError("Trying to use non-existing surface.");
  return e;
}

// The surface's colour texture when it can be used now (null otherwise).
GRTexture* ColourDevice(const SurfaceEntry* e) {
  // Both the table entry and its device texture may be null, so callers must test the result
  // before using it.
  const TextureEntry* t = Texture_Get(e->colourTexture);
  return t ? t->device : nullptr;
}

// Unpacks a 16-bit float: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3C00 has exponent 15
// and mantissa 0, giving 1024 * 2^-10 = 1.0; 0xC000 has the sign set and exponent 16, giving -2.0.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h >> 15) << 31, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  float f;
  if (exp == 0) {
    // Zero and the subnormals have no implicit leading bit, so the mantissa is scaled directly:
    // 0x0001 is 2^-24.
    f = std::ldexp(float(mant), -24);
  } else if (exp == 31) {
    f = mant ? NAN : INFINITY;
  } else {
    // Adds the implicit leading bit. The 25 is the exponent bias of 15 plus the 10 mantissa bits
    // treated as an integer.
    f = std::ldexp(float(mant | 0x400), int(exp) - 25);
  }
  // The sign is applied last, so negative zero and negative infinity come out right as well.
  return sign ? -f : f;
}

// Shared body of both tiled draws. The plain form uses scale 1, white and the current draw alpha;
// the extended form reads scale, colour and alpha from arguments 3 to 6. The tiles cover the
// current room, so without a room nothing is drawn.
void Tiled(RValue* a, bool ext) {
  const CRoom* room = Room_Current();
  if (!room) return;
  const SurfaceEntry* e = Existing(GetArgSurface(a, 0));
  if (!e) return;
  const float x = F(a, 1), y = F(a, 2);
  const float xs = ext ? F(a, 3) : 1.0f, ys = ext ? F(a, 4) : 1.0f;
  const uint32_t colour = ext ? uint32_t(I(a, 5)) & 0xFFFFFFu : 0xFFFFFFu;
  const float alpha = ext ? F(a, 6) : DrawAlpha();
  // Loading comes before the lookup because the size, texel scale and device pointer are all read
  // from the entry afterwards.
  if (!Texture_EnsureLoaded(e->colourTexture, false, true, false, true)) return;
  const TextureEntry* t = Texture_Get(e->colourTexture);
  if (!t || !t->device) return;
  const float quadW = float(t->width) * xs, quadH = float(t->height) * ys;
  // Tiles are placed at whole-pixel steps but keep their fractional size. A 50 pixel surface at
  // scale 1.33 steps by 66 while each quad is 66.5 wide, so neighbours overlap slightly instead of
  // leaving a seam.
  const int32_t tileW = int32_t(quadW), tileH = int32_t(quadH);
  // A step of zero would divide by zero in first and keep the loops from advancing. Negative
  // scales and tiles under one pixel end here too.
  if (tileW <= 0 || tileH <= 0) return;
  // Rounded and clamped to a byte before packing, so an alpha outside 0..1 cannot spill into the
  // colour bits: 1.5 becomes 255.
  float af = std::nearbyint(alpha * 255.0f);
  af = af < 0 ? 0 : (af > 255 ? 255 : af);
  const uint32_t word = uint32_t(af) << 24 | colour;
  uint32_t c[4] = {word, word, word, word};
  if (Graphics_CornerIdEnabled()) {
    // Gives up the lowest bit of two colour bytes to number the corners 0 to 3. White at full
    // alpha, 0xFFFFFFFF, becomes 0xFFFEFFFE for corner 0 and gets bit 0, bit 16 or both back for
    // corners 1, 2 and 3.
    const uint32_t base = word & ~0x10001u;
    c[0] = base, c[1] = base | 1u, c[2] = base | 0x10000u, c[3] = base | 0x10001u;
  }
  // Finds the tile start at or before 0 that stays in step with pos, so no gap opens at the left
  // or top edge. With a tile of 64, position 70 leaves 6 and starts at -58; position -10 leaves
  // -10, since % keeps the sign, and is used as it is.
  auto first = [](float pos, int32_t tile) {
    const int32_t r = int32_t(std::nearbyint(pos)) % tile;
    return r <= 0 ? r : r - tile;
  };
  const float u1 = float(t->width) * t->texelWidth, v1 = float(t->height) * t->texelHeight;
  const float z = Draw_Settings().depth;
  for (int32_t tx = first(x, tileW); float(tx) < float(room->width); tx += tileW) {
    for (int32_t ty = first(y, tileH); float(ty) < float(room->height); ty += tileH) {
      auto* v = static_cast<VertexTextured*>(Graphics_AllocVertices(6, t->device, kFormatTextured, 4));
      const float x0 = float(tx), y0 = float(ty);
      // The corners run top left, top right, bottom right, bottom left, and c follows the same
      // order, so colour and corner number must be reordered together.
      v[0] = {0, 0, c[0], x0, y0, z};
      v[1] = {u1, 0, c[1], x0 + quadW, y0, z};
      v[2] = {u1, v1, c[2], x0 + quadW, y0 + quadH, z};
      v[3] = {0, v1, c[3], x0, y0 + quadH, z};
    }
  }
}

// Both save built-ins end here. A surface without a usable texture is skipped silently, while a
// wrong format raises an error naming the built-in.
void Save(const char* builtin, const char* name, const SurfaceEntry* e, int x, int y, int w, int h) {
  GRTexture* t = ColourDevice(e);
  if (!t) return;
  if (t->format != 6) {
    vm::RuntimeError("%s: surface format is %s but must be %s", builtin, Surface_FormatName(t->format),
                     "surface_rgba8unorm");
    return;
  }
  // Draws still waiting in the batch must reach the surface before its pixels are read, or the
  // file would lack them.
  Graphics_FlushBatch();
  // The returned buffer belongs to this function and goes back through MemoryManager::Free once
  // the file is written.
  uint8_t* pixels = Graphics_ReadPixels(t, x, y, w, h);
  if (!pixels) return;
  write_png_file(name, pixels, w, h);
  MemoryManager::Free(pixels);
}

// Arguments 0 to 2 are the destination and its position, and 3 is the source. The part form adds
// the source rectangle in 4 to 7; otherwise the whole source is copied.
void Copy(RValue* a, bool part) {
  const int32_t dest = GetArgSurface(a, 0);
  SurfaceEntry* d = Existing(dest);
  if (!d) return;
  const SurfaceEntry* s = Existing(GetArgSurface(a, 3));
  if (!s) return;
  // The last early return. It comes before PushState, so beyond it each path reaches both PopState
  // and Surface_ResetTarget and the two stacks stay balanced.
  if (!Surface_SetTarget(0, dest, -1)) return;
  RenderStateManager::PushState();
  RenderStateManager::SetRenderState(12, 0);
  RenderStateManager::SetRenderState(1, 0);
  const int x = I(a, 1), y = I(a, 2);
  int left = 0, top = 0, w = s->width, h = s->height;
  if (part) left = I(a, 4), top = I(a, 5), w = I(a, 6), h = I(a, 7);
  GRTexture* target = ColourDevice(d);
  GRTexture* source = ColourDevice(s);
  if (target && source) {
    // Flushes pending draws first, so the copy sees the source as the script has drawn it so far.
    Graphics_FlushBatch();
    Graphics_CopySurfaceRect(target, x, y, source, left, top, w, h);
  }
  // Undone in reverse order of setup, and also when a texture was unavailable and nothing was
  // copied.
  RenderStateManager::PopState(true);
  Surface_ResetTarget();
}

}  // namespace


// --- creation and queries ------------------------------------------------------------------------------------

void F_SurfaceCreate(RValue& result, void*, void*, int32_t argc, RValue* a) {
  // Set first so that each failed check leaves the plain number 0; success replaces it with a
  // surface reference.
  RValue_SetReal(&result, 0.0);
  const int32_t w = I(a, 0), h = I(a, 1);
  if (w <= 0 || h <= 0) {
    vm::RuntimeError("Can't create a surface with either a width or height with a value less than or equal to zero");
    return;
  }
  int32_t format = 6;
  if (argc >= 3) {
    format = I(a, 2);
    // Two checks with separate messages: first whether scripts may name the format at all, then
    // whether this platform can create it.
    if (!ScriptFormat(format)) {
      vm::RuntimeError("Surface can't be created with format %d\n", format);
      return;
    }
    if (!Surface_IsFormatSupported(format)) {
      vm::RuntimeError("Platform doesn't support surface created with format %d\n", format);
      return;
    }
  }
  const int32_t id = Surface_Create(w, h, -1, format);
  SetRef(result, kRefSurface, id);
  LogGraphicsEvent("Create %ix%i surface (id %i)", w, h, id);
}

void F_SurfaceCreateExt(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, -1.0);
  vm::RuntimeError("surface_create_ext() not supported");
}

void F_SurfaceFormatIsSupported(RValue& result, void*, void*, int32_t, RValue* a) {
  const int32_t format = I(a, 0);
  // The platform is asked only about formats scripts may use; any other number answers 0 without
  // an error.
  RValue_SetReal(&result, ScriptFormat(format) && Surface_IsFormatSupported(format) ? 1.0 : 0.0);
}

void F_SurfaceGetFormat(RValue& result, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&result, double(Surface_GetFormat(GetArgSurface(a, 0))));
}

void F_SurfaceResize(RValue& result, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgSurface(a, 0), w = I(a, 1), h = I(a, 2);
  // Each side must be from 1 to 8192. This test comes first, so it also covers the application
  // surface.
  if (w < 1 || w > 8192 || h < 1 || h > 8192) {
    vm::RuntimeError("Invalid surface dimensions");
    return;
  }
  // The application surface is not resized here. The wanted size is recorded with a pending flag
  // and the call reports 1, so the old size may still be in force when the script continues.
  if (id == Surface_ApplicationSurface()) {
    GraphicsDisplayState& d = Graphics_DisplayState();
    d.appSurfacePendingWidth = w;
    d.appSurfacePendingHeight = h;
    d.appSurfacePending = true;
    RValue_SetReal(&result, 1.0);
    return;
  }
  if (!Surface_Exists(id)) {
    vm::RuntimeError("Surface does not exist");
    return;
  }
  if (!Surface_Resize(id, w, h)) return;
  RValue_SetReal(&result, 1.0);
  LogGraphicsEvent("Resize surface to %ix%i (id %i)", w, h, id);
}

void F_SurfaceExists(RValue& result, void*, void*, int32_t, RValue* a) {
  int32_t id = -1;
  const uint32_t k = RValue_GetKind(&a[0]);
  // Answers for nearly any value instead of raising an error: a reference of another kind,
  // undefined or a struct keeps the id at -1. A reference holds its kind in the upper 32 bits, so
  // an equal id of another resource type does not count as a surface.
  if (k == VALUE_REF) {
    id = int32_t(uint64_t(a[0].v64) >> 32) == kRefSurface ? a[0].v32 : -1;
  } else if (k != VALUE_UNDEFINED && k != VALUE_OBJECT) {
    id = I(a, 0);
  }
  RValue_SetReal(&result, Surface_Exists(id) ? 1.0 : 0.0);
}

void F_SurfaceFree(RValue&, void*, void*, int32_t, RValue* a) {
  // Freeing undefined or a negative id does nothing and raises no error.
  if (RValue_GetKind(&a[0]) == VALUE_UNDEFINED) return;
  const int32_t id = GetArgSurface(a, 0);
  if (id < 0) return;
  // A surface still on the target stack is refused, since resetting the target later would return
  // to a deleted surface.
  if (Surface_IsInTargetStack(id)) {
    vm::RuntimeError(
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.");
    return;
  }
  // The application surface is not deleted by this call, although the log line is still written
  // for it.
  if (id != Surface_ApplicationSurface()) Surface_Delete(id, false);
  LogGraphicsEvent("Free surface (id %i)", id);
}

void F_SurfaceGetWidth(RValue& result, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&result, double(Surface_GetWidth(GetArgSurface(a, 0))));
}
void F_SurfaceGetHeight(RValue& result, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&result, double(Surface_GetHeight(GetArgSurface(a, 0))));
}
void F_SurfaceGetTexture(RValue& result, void*, void*, int32_t, RValue* a) {
  // Uses Surface_Get rather than Existing, so an unknown surface gives -1 without an error.
  const SurfaceEntry* e = Surface_Get(GetArgSurface(a, 0));
  SetInt64(result, e ? e->colourTexture : -1);
}
void F_SurfaceGetTextureDepth(RValue& result, void*, void*, int32_t, RValue* a) {
  const SurfaceEntry* e = Surface_Get(GetArgSurface(a, 0));
  // A result of -1 can mean either no such surface or a surface without a depth texture;
  // surface_has_depth tells them apart by raising an error for the first.
  SetInt64(result, e ? e->depthTexture : -1);
}

void F_SurfaceHasDepth(RValue& result, void*, void*, int32_t, RValue* a) {
  SetBool(result, false);
  const SurfaceEntry* e = Surface_Get(GetArgSurface(a, 0));
  if (!e) {
    vm::RuntimeError("surface_has_depth() - surface does not exist!");
    return;
  }
  SetBool(result, e->depthTexture != -1);
}

// The script's flag says disable while the stored one says enabled, so it is inverted here and
// again in the getter.
void F_SurfaceDepthDisable(RValue&, void*, void*, int32_t, RValue* a) { Surface_SetDepthEnabled(!vm::GetArgBool(a, 0)); }
void F_SurfaceGetDepthDisable(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, Surface_DepthEnabled() ? 0.0 : 1.0);
}

// --- targets -------------------------------------------------------------------------------------------------

void F_SurfaceSetTarget(RValue& result, void*, void*, int32_t argc, RValue* a) {
  const int32_t id = GetArgSurface(a, 0);
  // The optional second surface supplies the depth buffer; -1 stands for none given. This form
  // binds stage 0, while the extended form takes the stage from the script and passes no depth
  // surface.
  const int32_t depth = argc > 1 ? GetArgSurface(a, 1) : -1;
  RValue_SetReal(&result, Surface_SetTarget(0, id, depth) ? 1.0 : 0.0);
}
void F_SurfaceSetTargetExt(RValue& result, void*, void*, int32_t, RValue* a) {
  const int32_t stage = I(a, 0);
  const int32_t id = GetArgSurface(a, 1);
  RValue_SetReal(&result, Surface_SetTarget(stage, id, -1) ? 1.0 : 0.0);
}
void F_SurfaceGetTarget(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, double(Surface_GetTarget(0)));
}
void F_SurfaceGetTargetExt(RValue& result, void*, void*, int32_t, RValue* a) {
  RValue_SetReal(&result, double(Surface_GetTarget(I(a, 0))));
}
void F_SurfaceGetTargetDepth(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, double(Surface_GetDepthTarget()));
}
void F_SurfaceResetTarget(RValue& result, void*, void*, int32_t, RValue*) {
  RValue_SetReal(&result, Surface_ResetTarget() ? 1.0 : 0.0);
}

// --- draws ---------------------------------------------------------------------------------------------------

void F_DrawSurface(RValue&, void*, void*, int32_t, RValue* a) {
  const SurfaceEntry* e = Existing(GetArgSurface(a, 0));
  if (!e) return;
  Texture_DrawExt(e->colourTexture, 0xFFFFFF, 0, 0, F(a, 1), F(a, 2), 1, 1, 0, DrawAlpha());
}

void F_DrawSurfaceExt(RValue&, void*, void*, int32_t, RValue* a) {
  const SurfaceEntry* e = Existing(GetArgSurface(a, 0));
  if (!e) return;
  // The script order is position, scale, angle, colour, alpha, but the texture draw takes the
  // colour second, so the indexes are not in sequence.
  Texture_DrawExt(e->colourTexture, I(a, 6), 0, 0, F(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 5) * kDegToRad, F(a, 7));
}

void F_DrawSurfaceStretched(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgSurface(a, 0);
  // Called only for its error: the stretched draw takes the surface id, not the texture.
  if (!Existing(id)) return;
  Surface_DrawStretched(id, 0xFFFFFF, F(a, 1), F(a, 2), F(a, 3), F(a, 4), DrawAlpha());
}

void F_DrawSurfaceStretchedExt(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgSurface(a, 0);
  if (!Existing(id)) return;
  Surface_DrawStretched(id, I(a, 5), F(a, 1), F(a, 2), F(a, 3), F(a, 4), F(a, 6));
}

void F_DrawSurfacePart(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgSurface(a, 0);
  const float left = F(a, 1), top = F(a, 2), w = F(a, 3), h = F(a, 4), x = F(a, 5), y = F(a, 6);
  const SurfaceEntry* e = Existing(id);
  if (!e) return;
  Texture_DrawPart(e->colourTexture, 0xFFFFFF, left, top, w, h, x, y, 1, 1, 0, DrawAlpha());
}

void F_DrawSurfacePartExt(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgSurface(a, 0);
  const float left = F(a, 1), top = F(a, 2), w = F(a, 3), h = F(a, 4), x = F(a, 5), y = F(a, 6);
  const float xs = F(a, 7), ys = F(a, 8);
  const int32_t colour = I(a, 9);
  const float alpha = F(a, 10);
  const SurfaceEntry* e = Existing(id);
  if (!e) return;
  Texture_DrawPart(e->colourTexture, colour, left, top, w, h, x, y, xs, ys, 0, alpha);
}

void F_DrawSurfaceGeneral(RValue&, void*, void*, int32_t, RValue* a) {
  const SurfaceEntry* e = Existing(GetArgSurface(a, 0));
  if (!e) return;
  // Arguments 1 to 4 are the source rectangle, 5 and 6 the position, 7 and 8 the scale, 9 the
  // angle in degrees, 10 to 13 four separate colours and 14 the alpha.
  Texture_DrawGeneral(e->colourTexture, I(a, 10), I(a, 11), I(a, 12), I(a, 13), F(a, 1), F(a, 2), F(a, 3), F(a, 4),
                      F(a, 5), F(a, 6), F(a, 7), F(a, 8), F(a, 9) * kDegToRad, F(a, 14));
}

void F_DrawSurfaceTiled(RValue&, void*, void*, int32_t, RValue* a) { Tiled(a, false); }
void F_DrawSurfaceTiledExt(RValue&, void*, void*, int32_t, RValue* a) { Tiled(a, true); }

void F_ShaderEnableCornerId(RValue&, void*, void*, int32_t, RValue* a) {
  // A lasting switch rather than a per-draw option: Tiled reads it for each call and changes its
  // vertex colours while it is on.
  Graphics_SetCornerIdEnabled(vm::GetArgBool(a, 0));
}

// --- saves, pixels, copies -------------------------------------------------------------------------------------

void F_SurfaceSave(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgSurface(a, 0);
  const char* name = vm::GetArgString(a, 1);
  const SurfaceEntry* e = Existing(id);
  if (!e) return;
  Save("F_SurfaceSave", name, e, 0, 0, Surface_GetWidth(id), Surface_GetHeight(id));
}

void F_SurfaceSavePart(RValue&, void*, void*, int32_t, RValue* a) {
  const int32_t id = GetArgSurface(a, 0);
  const char* name = vm::GetArgString(a, 1);
  const int x = I(a, 2), y = I(a, 3), w = I(a, 4), h = I(a, 5);
  const SurfaceEntry* e = Existing(id);
  if (!e) return;
  Save("F_SurfaceSavePart", name, e, x, y, w, h);
}

void F_SurfaceGetPixelExt(RValue& result, void*, void*, int32_t, RValue* a) {
  // The answer for each failure, so a script cannot tell an out-of-range read from a pixel whose
  // value is 0.
  RValue_SetReal(&result, 0.0);
  const SurfaceEntry* e = Existing(GetArgSurface(a, 0));
  if (!e) return;
  GRTexture* t = ColourDevice(e);
  if (!t) return;
  const int x = I(a, 1), y = I(a, 2);
  // Tested against the texture's own size, since that is what is read. Valid coordinates run from
  // 0 to width - 1 and height - 1.
  if (x < 0 || y < 0 || x >= t->width || y >= t->height) return;
  const int format = t->format;
  // The same set as ScriptFormat, and the formats Pixel_ToValue has cases for; a new format needs
  // all three changed.
  if (!(format == 6 || (format >= 9 && format <= 15))) {
    vm::RuntimeError("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                     Surface_FormatName(format));
    return;
  }
  Graphics_FlushBatch();
  uint8_t* pixel = Graphics_ReadPixels(t, x, y, 1, 1);
  if (!pixel) return;
  // Depending on the format this leaves a number or a four-element array in the result. The pixel
  // buffer is freed only after the conversion has read it.
  Pixel_ToValue(result, pixel, format);
  MemoryManager::Free(pixel);
}

void F_SurfaceGetPixel(RValue& result, void* self, void* other, int32_t argc, RValue* a) {
  // Reads the pixel exactly as the extended form does, errors included, and then removes the alpha
  // from whatever was returned.
  F_SurfaceGetPixelExt(result, self, other, argc, a);
  DropAlpha(result);
}

void F_SurfaceCopy(RValue&, void*, void*, int32_t, RValue* a) { Copy(a, false); }
void F_SurfaceCopyPart(RValue&, void*, void*, int32_t, RValue* a) { Copy(a, true); }

}  // namespace gfxb

// Packed and integer formats become one number; float formats become an array of four. The caller
// must supply a full pixel, up to 16 bytes for format 15.
void Pixel_ToValue(RValue& result, const uint8_t* p, int format) {
  auto u16 = [&](int i) {
    uint16_t v;
    // Copied with memcpy because a byte pointer need not be aligned for wider types; i counts
    // components, not bytes.
    memcpy(&v, p + i * 2, 2);
    return v;
  };
  auto f32 = [&](int i) {
    float v;
    memcpy(&v, p + i * 4, 4);
    return double(v);
  };
  switch (format) {
    case 6: {
      uint32_t w;
      memcpy(&w, p, 4);
      // A double holds every 32-bit unsigned value exactly, so no colour bits are lost.
      RValue_SetReal(&result, double(w));
      return;
    }
    case 11: {
      const uint16_t v = u16(0);
      // Widens a 4-bit channel to 8 bits, so 15 becomes 255. The channels are also reordered:
      // 0xF00F has its top and bottom nibbles full, which land in the top two bytes and give
      // 0xFFFF0000.
      auto ch = [&](int shift) { return uint32_t(float((v >> shift) & 0xF) / 15.0f * 255.0f); };
      RValue_SetReal(&result, double(ch(12) << 24 | ch(0) << 16 | ch(4) << 8 | ch(8)));
      return;
    }
    // Formats 12 and 13 return the raw integer, 0 to 255 and 0 to 65535, without scaling to 0..1.
    case 12: RValue_SetReal(&result, double(p[0])); return;
    case 13: RValue_SetReal(&result, double(u16(0))); return;
    // One-channel floats are padded with zeros, so scripts get the same four-element shape as from
    // formats 14 and 15.
    case 9: CreateArrayResult(result, 4, double(gfxb::HalfToFloat(u16(0))), 0.0, 0.0, 0.0); return;
    case 10: CreateArrayResult(result, 4, f32(0), 0.0, 0.0, 0.0); return;
    case 14:
      CreateArrayResult(result, 4, double(gfxb::HalfToFloat(u16(0))), double(gfxb::HalfToFloat(u16(1))),
                        double(gfxb::HalfToFloat(u16(2))), double(gfxb::HalfToFloat(u16(3))));
      return;
    case 15: CreateArrayResult(result, 4, f32(0), f32(1), f32(2), f32(3)); return;
    default: RValue_SetReal(&result, 0.0); return;
  }
}
