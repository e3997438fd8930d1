// Surfaces and the surface target stack.
#include "gfx/surface.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "core/debug_output.h"
#include "core/error_hook.h"
#include "core/memory_manager.h"
#include "gfx/bitmap.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/textures.h"
#include "gfx/graphics.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "platform/gpu/gpu.h"
#include "image/bitmap.h"

namespace {

// Keeps a table of surfaces by id, each pairing a colour texture with an optional depth texture,
// and the stack of saved states behind setting and resetting a render target. Creation makes the
// textures first and fills the record once they are usable. Setting stage 0 saves the bindings,
// viewport, view and sprite-cull flag, then points the device at the surface; resetting puts that
// state back. The draws and the read-back look up the colour texture by id and hand it to the
// texture layer. The shared state sits in one static object, and the batch is flushed before
// bindings or textures change, so queued draws land on the target they were meant for.
struct SavedTarget {
  int32_t viewport[4];
  float viewArea[5];
  float view[16], projection[16];
  // -1 when no camera was current; RestoreView then works on whichever camera is current at the
  // reset.
  int32_t camera;
  bool noSpriteCull;
  int32_t stage[4];
  int32_t depth;
};

struct Surfaces {
  std::map<int32_t, SurfaceEntry> map;
  // Next id to try. It counts up, so creating 0 and 1 and then deleting 0 still gives 2 next.
  // Surface_FreeAll keeps the counter; Surface_ResetTable restarts it.
  int32_t nextId = 0;
  int32_t appId = kNoApplicationSurface;
  // Size reported for the application surface's id, even while it has no record. It falls back to
  // 1 x 1 when that surface is released or cannot be created.
  int32_t appWidth = 1, appHeight = 1;
  // Read at creation, so a change affects surfaces made afterwards and leaves existing depth
  // textures alone.
  bool depthEnabled = true;
  int32_t stage[4] = {-1, -1, -1, -1};
  int32_t depthSurface = -1;
  SavedTarget stack[kSurfaceStackSize];
  // Number of saved states in use: slots 0 to depth - 1 are live, and anything above is left over
  // from earlier use.
  int depth = 0;
  SurfaceCameraHooks cameras;
  float viewArea[5] = {0, 0, 0, 0, 0};  // the 2-D view area when no camera hooks are installed
};

Surfaces& S() {
  static Surfaces s;
  return s;
}

bool HasCameras() { return S().cameras.currentCamera != nullptr; }

// The ids stay in the entry, so the caller has to clear them or drop the record afterwards.
void DeleteTextures(SurfaceEntry* e) {
  Texture_Free(e->colourTexture);
  Texture_Free(e->depthTexture);
}

bool Current(const GRTexture* t) { return t && Graphics_TextureResident(t); }

// A render target whose device resources exist (so an unusable size fails here, not at drawing).
int32_t MakeTarget(int w, int h, bool colour, bool extra, int format) {
  const int32_t id = Texture_CreateRenderTarget(w, h, colour, extra, format);
  // Without a device there is nothing to build yet, so the table id is returned unchecked.
  if (id < 0 || !Graphics_HasDevice()) return id;
  GRTexture* t = Texture_GetDevice(id);
  if (t) Graphics_EnsureTextureResources(t);
  if (!Current(t)) {
    Texture_Free(id);
    return -1;
  }
  return id;
}

// A negative id asks for a new record; any other id must already be in the table and gets new
// textures under the same id. Returns the id, or -1 with the record erased if the textures could
// not be made.
int32_t CreateWith(int w, int h, int32_t id, int colourFormat, bool extra) {
  Surfaces& s = S();
  SurfaceEntry* e = nullptr;
  if (id >= 0) {
    auto it = s.map.find(id);
    if (it == s.map.end()) return -1;
    e = &it->second;
  } else {
    id = s.nextId;
    while (s.map.count(id)) ++id;
    s.nextId = id + 1;
    e = &s.map[id];
    *e = SurfaceEntry{};
    e->id = id;
  }
  const int max = Graphics_Device().maxTextureSize;
  int32_t colour = -1, depth = -1;
  // Sizes from 1 up to and including the device limit pass. A bad size leaves colour at -1 and so
  // takes the same failure path as a texture that could not be made.
  const bool sizeOk = w > 0 && h > 0 && w <= max && h <= max;
  if (sizeOk) colour = MakeTarget(w, h, true, extra, colourFormat);
  if (colour >= 0 && s.depthEnabled) {
    depth = MakeTarget(w, h, false, extra, 8);
    // A surface gets both textures or neither: if depth fails, the colour texture is given back
    // and the whole creation fails.
    if (depth < 0) {
      Texture_Free(colour);
      colour = -1;
    }
  }
  if (colour < 0) {
    if (id == s.appId) s.appWidth = s.appHeight = 1;
    // This invalidates e, which points into the map, so nothing may touch the entry after it.
    Surface_DeleteRecord(id);
    return -1;
  }
  e->colourTexture = colour;
  e->depthTexture = depth;
  e->width = w, e->height = h;
  if (id == s.appId) s.appWidth = w, s.appHeight = h;
  return id;
}

// Must run before the stage and depth bindings are changed, since it records the ones being
// replaced.
void SaveState(SavedTarget* t) {
  Surfaces& s = S();
  memcpy(t->viewport, Graphics_CurrentViewport(), sizeof t->viewport);
  const SurfaceCameraHooks& c = s.cameras;
  const int cam = HasCameras() ? c.currentCamera() : -1;
  t->camera = cam;
  // With a current camera, the view comes from the camera; otherwise it comes from the local 2-D
  // area and the device matrices.
  if (cam >= 0) {
    if (c.getViewArea) c.getViewArea(cam, t->viewArea);
    if (c.getMatrices) c.getMatrices(cam, t->view, t->projection);
  } else {
    memcpy(t->viewArea, s.viewArea, sizeof t->viewArea);
    const Matrix* m = Graphics_GetMatrices();
    memcpy(t->view, m[kMatrixView].m, sizeof t->view);
    memcpy(t->projection, m[kMatrixProjection].m, sizeof t->projection);
  }
  t->noSpriteCull = surface_detail::NoSpriteCull();
  memcpy(t->stage, s.stage, sizeof t->stage);
  t->depth = s.depthSurface;
}

// A surface of w x h became the target: its view.
void ApplySurfaceView(int w, int h) {
  Surfaces& s = S();
  const SurfaceCameraHooks& c = s.cameras;
  // Origin at the top left, one unit per pixel, no rotation: a 320 x 240 surface gives {0, 0, 320,
  // 240, 0}.
  const float area[5] = {0, 0, float(w), float(h), 0};
  if (HasCameras()) {
    int cam = c.defaultCamera ? c.defaultCamera() : -1;
    // The fallback camera steps in when there is no default camera or its id no longer exists.
    if ((cam < 0 || (c.exists && !c.exists(cam))) && c.fallbackCamera) cam = c.fallbackCamera();
    if (cam >= 0) {
      if (c.setViewArea) c.setViewArea(cam, area);
      if (c.setCurrent) c.setCurrent(cam);
      if (c.apply) c.apply(cam);
      return;
    }
  }
  // Reached without camera hooks, or when neither the default nor the fallback gave a camera.
  memcpy(s.viewArea, area, sizeof area);
  Graphics_SetOrtho2D(w, h);
}

void RestoreView(const SavedTarget& t) {
  Surfaces& s = S();
  const SurfaceCameraHooks& c = s.cameras;
  if (HasCameras()) {
    // A saved camera that has since been destroyed is not made current again; the camera current
    // now takes the saved area and matrices instead.
    if (t.camera != -1 && t.camera != -2 && (!c.exists || c.exists(t.camera))) {
      if (c.setCurrent) c.setCurrent(t.camera);
      if (c.setMatrices) c.setMatrices(t.camera, t.view, t.projection);
      if (c.apply) c.apply(t.camera);
      const int def = c.defaultCamera ? c.defaultCamera() : -1;
      // Any camera but the default is finished here. The default one goes on, because
      // ApplySurfaceView may have overwritten its view area, which has to be written back too.
      if (t.camera != def) return;
    }
    const int cur = c.currentCamera();
    if (c.setViewArea) c.setViewArea(cur, t.viewArea);
    if (cur >= 0) {
      if (c.setMatrices) c.setMatrices(cur, t.view, t.projection);
      if (c.apply) c.apply(cur);
    }
    return;
  }
  memcpy(s.viewArea, t.viewArea, sizeof s.viewArea);
  Graphics_SetMatrix(kMatrixView, t.view);
  Graphics_SetMatrix(kMatrixProjection, t.projection);
}

}  // namespace

void Surface_SetCameraHooks(const SurfaceCameraHooks& hooks) { S().cameras = hooks; }
void Surface_SetDepthEnabled(bool on) { S().depthEnabled = on; }
void Surface_SetApplicationSurface(int32_t id) {
  Surfaces& s = S();
  s.appId = id;
  // An id without a record is still accepted; the size recorded before then stays in force.
  if (const SurfaceEntry* e = Surface_Get(id)) s.appWidth = e->width, s.appHeight = e->height;
}
int32_t Surface_ApplicationSurface() { return S().appId; }
int Surface_StackDepth() { return S().depth; }
bool Surface_DepthEnabled() { return S().depthEnabled; }
int32_t Surface_GetTarget(int stage) { return stage >= 0 && stage < 4 ? S().stage[stage] : -1; }
int32_t Surface_GetDepthTarget() { return S().depthSurface; }

void Surface_SetNoSpriteCull(bool on) { surface_detail::NoSpriteCull() = on; }

int32_t Surface_Create(int w, int h, int32_t id, int format) { return CreateWith(w, h, id, format, false); }

int32_t Surface_CreateSingleChannel(int w, int h, int32_t id, int channels) {
  // One channel gives format 12 (r8) and two give 13 (rg8); any other count passes format 0.
  return CreateWith(w, h, id, channels == 1 ? 12 : channels == 2 ? 13 : 0, true);
}

// The pointer stays good while other surfaces are added or removed, as map nodes do not move, but
// ends with its own record.
SurfaceEntry* Surface_Get(int32_t id) {
  auto it = S().map.find(id);
  return it == S().map.end() ? nullptr : &it->second;
}

bool Surface_Exists(int32_t id) { return Surface_Get(id) != nullptr; }

int32_t Surface_GetWidth(int32_t id) {
  // Answers from the separately kept size, so it works even when the application surface has no
  // record. Other unknown ids give -1.
  if (id == S().appId) return S().appWidth;
  const SurfaceEntry* e = Surface_Get(id);
  return e ? e->width : -1;
}

int32_t Surface_GetHeight(int32_t id) {
  if (id == S().appId) return S().appHeight;
  const SurfaceEntry* e = Surface_Get(id);
  return e ? e->height : -1;
}

int32_t Surface_GetTexture(int32_t id) {
  const SurfaceEntry* e = Surface_Get(id);
  return e ? e->colourTexture : -1;
}

void Surface_Visit(void (*visit)(const SurfaceEntry& entry, void* user), void* user) {
  // The callback must not delete the surface it is given: erasing that map node would break the
  // loop's iterator.
  for (const auto& [id, entry] : S().map) visit(entry, user);
}

// 0 stands for no surface or no device texture; Surface_Resize relies on that.
int Surface_GetFormat(int32_t id) {
  const SurfaceEntry* e = Surface_Get(id);
  const GRTexture* t = e ? Texture_GetDevice(e->colourTexture) : nullptr;
  return t ? t->format : 0;
}

const char* Surface_FormatName(int format) {
  switch (format) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
  }
}

bool Surface_IsInTargetStack(int32_t id) {
  const Surfaces& s = S();
  if (s.depthSurface == id || std::count(s.stage, s.stage + 4, id)) return true;
  // Saved states count as well, because a later reset would bind their surfaces again.
  for (int i = 0; i < s.depth; ++i)
    if (s.stack[i].depth == id || std::count(s.stack[i].stage, s.stack[i].stage + 4, id)) return true;
  return false;
}

// Frees the textures but keeps the record, which still holds the old texture ids. Surface_Release
// clears them and Surface_Delete erases the record.
SurfaceEntry* Surface_Free(int32_t id) {
  Surfaces& s = S();
  SurfaceEntry* e = Surface_Get(id);
  if (!e) return nullptr;
  // A bound surface is popped off the target first, since a texture still on the device's target
  // is not freed.
  if (s.depthSurface == id || std::count(s.stage, s.stage + 4, id)) Surface_ResetTarget();
  DeleteTextures(e);
  return e;
}

// Empties the surface but keeps its id in the table, so that Surface_Create can fill the same id
// again.
void Surface_Release(int32_t id) {
  Graphics_FlushBatch();
  SurfaceEntry* e = Surface_Free(id);
  if (e) {
    e->width = e->height = 0;
    e->colourTexture = -1;
    e->depthTexture = -1;
  }
  if (id == S().appId) S().appWidth = S().appHeight = 1;
}

void Surface_Delete(int32_t id, bool force) {
  // The application surface survives an ordinary delete; force is needed to remove it.
  if (id == S().appId && !force) return;
  Graphics_FlushBatch();
  Surface_Free(id);
  Surface_DeleteRecord(id);
}

// Drops the table entry alone. Its textures must already be freed, or their ids are lost.
void Surface_DeleteRecord(int32_t id) { S().map.erase(id); }

bool Surface_Resize(int32_t id, int w, int h) {
  if (Surface_IsInTargetStack(id)) {
    Core_RuntimeError(
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
        "stack.");
    return false;
  }
  if (!Surface_Exists(id)) return false;
  // Read before the release, which takes away the texture that knows the format. A surface without
  // a texture reports 0 and is rebuilt as format 6 (rgba8).
  int format = Surface_GetFormat(id);
  if (format == 0) format = 6;
  Graphics_FlushBatch();
  Surface_Release(id);
  // If creation fails, the record is gone as well, so false here means the id no longer exists.
  return Surface_Create(w, h, id, format) == id;
}

void Surface_FreeAll() {
  Surfaces& s = S();
  // Every target goes with its texture: both stacks start again from the frame's own target, the
  // device's first, as a texture still on it is not freed.
  Graphics_ResetRenderTargets();
  for (auto& [id, e] : s.map) DeleteTextures(&e);
  s.map.clear();
  s.appId = kNoApplicationSurface;
  s.depth = 0;
  std::fill(s.stage, s.stage + 4, -1);
  s.depthSurface = -1;
}

void Surface_ResetTable() {
  Surface_FreeAll();
  // Copied out first, because the next line replaces the whole state, hooks included.
  const SurfaceCameraHooks cameras = S().cameras;  // installed once per process
  S() = Surfaces{};
  S().cameras = cameras;
  // This flag lives outside the Surfaces object, so the assignment above does not reach it.
  surface_detail::NoSpriteCull() = false;
}

bool Surface_IsFormatSupported(int format) {
  // Without a device to ask, a fixed answer is given: 6, 9, 10 and 12 to 15 are supported, 11 is
  // not.
  if (!Graphics_HasDevice()) return format == 6 || (format >= 9 && format <= 15 && format != 11);
  // Indexed by surface format number; None marks numbers that are not surface formats.
  static const gpu::Format map[16] = {gpu::Format::None, gpu::Format::None, gpu::Format::None,  gpu::Format::None,
                                      gpu::Format::None, gpu::Format::None, gpu::Format::RGBA8, gpu::Format::None,
                                      gpu::Format::None, gpu::Format::R16F, gpu::Format::R32F, gpu::Format::RGBA4,
                                      gpu::Format::R8,   gpu::Format::RG8,  gpu::Format::RGBA16F, gpu::Format::RGBA32F};
  if (format < 0 || format > 15 || map[format] == gpu::Format::None) return false;
  return gpu::FormatSupported(map[format], true);
}

// --- the target stack -------------------------------------------------------------------------------------

bool Surface_SetTarget(int stage, int32_t id, int32_t depthId) {
  Surfaces& s = S();
  // Stage 0 without a depth surface uses the target's own depth, so setting surface 5 alone is the
  // same as setting 5 with depth 5.
  if (stage == 0 && depthId == -1) depthId = id;
  if (stage < 0 || stage > 3) {
    CORE_LOG("surface_set_target failing as stage not valid %d %d\n", stage, s.depth);
    return false;
  }
  // False when the request matches what is already bound. The depth surface counts for stage 0
  // only, as the other stages do not set one.
  const bool rebind = !(s.stage[stage] == id && (stage != 0 || s.depthSurface == depthId));
  if (rebind) {
    if (!Graphics_HasDevice()) {
      CORE_LOG("surface_set_target failing as graphics are not valid %d\n", s.depth);
      return false;
    }
    Graphics_FlushBatch();
  }
  SurfaceEntry* e = Surface_Get(id);
  if (!e) {
    Core_RuntimeError("Trying to set a surface target that does not exist.");
    return false;
  }
  GRTexture* depthTexture = nullptr;
  if (depthId != -1) {
    SurfaceEntry* d = Surface_Get(depthId);
    if (!d) {
      Core_RuntimeError("Trying to use a depth buffer of a surface target that does not exist.");
      return false;
    }
    depthTexture = Texture_GetDevice(d->depthTexture);
  }
  GRTexture* colour = Texture_GetDevice(e->colourTexture);
  if (!colour) {
    CORE_LOG("surface_set_target failing as texture is NULL\n");
    return false;
  }
  if (s.depth >= kSurfaceStackSize) {
    Core_RuntimeError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  if (stage == 0) {
    // Saved even when the same target is set again, so that each successful stage 0 set has a
    // state for its reset to pop.
    SaveState(&s.stack[s.depth]);
    ++s.depth;
    // Setting the bound target again takes no entry on the smaller device stack and leaves the
    // viewport and view as they are.
    if (rebind) {
      if (!Graphics_PushRenderTarget()) {
        Core_RuntimeError(
            "surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
      }
      if (!Graphics_SetRenderTarget(0, colour, depthTexture)) {
        CORE_LOG("surface_set_target failing as SetRenderTarget failed %d\n", s.depth);
        return false;
      }
      Graphics_ApplyViewport(0, 0, e->width, e->height);
      ApplySurfaceView(e->width, e->height);
      s.depthSurface = depthId;
      s.stage[0] = id;
    }
    return true;
  }
  if (!rebind) return true;
  // Stages 1 to 3 save nothing of their own: the state saved by a stage 0 set holds all four
  // bindings, and the reset puts them back together.
  s.stage[stage] = id;
  return Graphics_SetRenderTarget(stage, colour, nullptr);
}

bool Surface_ResetTarget() {
  Surfaces& s = S();
  if (s.depth <= 0) {
    Core_RuntimeError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    return false;
  }
  const SavedTarget& t = s.stack[s.depth - 1];
  // If the saved bindings equal the current ones, the device stack, viewport and view are left
  // alone. Setting surface 5 while 5 is bound and then resetting only pops the saved state.
  const bool changed = t.depth != s.depthSurface || memcmp(t.stage, s.stage, sizeof s.stage) != 0;
  if (changed) {
    if (!Graphics_HasDevice()) {
      CORE_LOG("surface_reset_target failing as graphics not valid %d\n", s.depth);
      // Returns before the depth is lowered, so the saved state is still there for a later reset.
      return false;
    }
    // Must come before the pop, so that queued draws go to the surface being left.
    Graphics_FlushBatch();
    Graphics_PopRenderTarget();
  }
  // t refers to the slot just given up; it stays readable below because popping does not clear it.
  --s.depth;
  memcpy(s.stage, t.stage, sizeof s.stage);
  s.depthSurface = t.depth;
  surface_detail::NoSpriteCull() = t.noSpriteCull;
  // Back at the bottom of the stack during the GUI pass, the GUI hook sets up the view in place of
  // the saved viewport and camera.
  if (s.depth == 0 && s.cameras.inGuiPass && s.cameras.inGuiPass()) {
    if (s.cameras.beginDrawGui) s.cameras.beginDrawGui();
    return true;
  }
  if (changed) {
    // A viewport never set (-1s before start-up) is not a viewport to go back to.
    if (t.viewport[2] >= 0 && t.viewport[3] >= 0)
      Graphics_ApplyViewport(t.viewport[0], t.viewport[1], t.viewport[2], t.viewport[3]);
    RestoreView(t);
  }
  return true;
}

// --- draws ---------------------------------------------------------------------------------------------------

bool Surface_DrawStretched(int32_t id, int32_t colour, float x, float y, float w, float h, float alpha) {
  const SurfaceEntry* e = Surface_Get(id);
  if (!e || w <= 0 || h <= 0 || e->width <= 0 || e->height <= 0) return false;
  // The wanted size becomes a scale: a 320-wide surface drawn 640 wide gets 2.0. The checks above
  // keep zero sizes out of the division.
  return Texture_DrawExt(e->colourTexture, colour, 0, 0, x, y, w / float(e->width), h / float(e->height), 0, alpha);
}

bool Surface_DrawPart(int32_t id, int32_t colour, float left, float top, float w, float h, float x, float y,
                      float xscale, float yscale, float angle, float alpha) {
  const SurfaceEntry* e = Surface_Get(id);
  if (!e) {
    // A missing surface raises a runtime error here, while the other draws just return false.
    Core_RuntimeError("Trying to use non-existing surface.");
    return false;
  }
  return Texture_DrawPart(e->colourTexture, colour, left, top, w, h, x, y, xscale, yscale, angle, alpha);
}

bool Surface_DrawGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xscale,
                         float yscale, float angleDegrees, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                         float alpha) {
  const SurfaceEntry* e = Surface_Get(id);
  if (!e) return false;
  // Degrees to radians: 90 becomes about 1.5708.
  return Texture_DrawGeneral(e->colourTexture, c1, c2, c3, c4, left, top, w, h, x, y, xscale, yscale,
                             angleDegrees * 0.017453292f, alpha);
}

bool Surface_DrawTiled(int32_t id, int32_t colour, float x, float y, float xscale, float yscale, float alpha) {
  const SurfaceEntry* e = Surface_Get(id);
  if (!e) return false;
  const GraphicsDeviceGlobals& g = Graphics_Device();
  // The area to fill runs from 0, 0 to the device's screen size, whatever the size of the current
  // target.
  return Texture_DrawTiled(e->colourTexture, true, true, colour, 0, 0, x, y, xscale, yscale, 0, 0,
                           float(g.screenWidth), float(g.screenHeight), alpha);
}

// --- read-back ---------------------------------------------------------------------------------------------

namespace {
TBitmap* Screenshot(GRTexture* t, int x, int y, int w, int h) {
  // The cap also bounds the memory: 16384 x 16384 x 4 bytes is 1 GiB, which still fits a signed
  // 32-bit count.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
  // A rectangle that sticks out is logged but still read. The sums are 64-bit so that a large x or
  // y cannot overflow.
  if (x < 0 || y < 0 || int64_t(x) + w > t->width || int64_t(y) + h > t->height)
    CORE_LOG("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, w, h);
  uint8_t* pixels = Graphics_ReadPixels(t, x, y, w, h);  // parts outside stay zero
  if (!pixels) return nullptr;
  TBitmap* image = TBitmap::Create();
  image->SetFormat(7);
  image->SetWidth(w);
  image->SetHeight(h);
  uint8_t* rowPointer = nullptr;
  int pitch = 0;
  // Copied row by row because the image's pitch may differ from the w * 4 bytes of a source row.
  if (uint8_t* first = image->Lock(0, &rowPointer, &pitch))
    for (int row = 0; row < h; ++row)
      memcpy(first + size_t(row) * size_t(pitch), pixels + size_t(row) * size_t(w) * 4, size_t(w) * 4);
  image->Unlock();
  MemoryManager::Free(pixels);
  return image;
}

// Takes ownership of the image and deletes it. Null is accepted and gives false, so a failed
// screenshot can be passed straight in.
bool SaveImage(TBitmap* image, const char* name) {
  if (!image) return false;
  uint8_t* rowPointer = nullptr;
  int pitch = 0;
  const uint8_t* first = image->Lock(0, &rowPointer, &pitch);
  const int w = image->GetWidth(), h = image->GetHeight();
  // Tightly packed copy for the PNG writer, which is given no pitch. It also lets the image be
  // deleted before the file is written.
  std::vector<uint8_t> rows(size_t(w) * size_t(h) * 4);
  if (first)
    for (int row = 0; row < h; ++row)
      memcpy(rows.data() + size_t(row) * size_t(w) * 4, first + size_t(row) * size_t(pitch), size_t(w) * 4);
  image->Unlock();
  delete image;
  // If the lock gave no pixels, no file is written and the result is false.
  return first && write_png_file(name, rows.data(), w, h);
}
}  // namespace

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int x, int y, int w, int h) {
  if (!Graphics_HasDevice()) return nullptr;
  // Draws still in the batch have to reach the surface before its pixels are read.
  Graphics_FlushBatch();
  const SurfaceEntry* e = Surface_Get(id);
  GRTexture* t = e ? Texture_GetDevice(e->colourTexture) : nullptr;
  if (!t) return nullptr;
  // Screenshot copies 4 bytes per pixel, so other formats are turned away here.
  if (t->format != 6) {
    CORE_LOG("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
             Surface_FormatName(t->format), "surface_rgba8unorm");
    return nullptr;
  }
  return Screenshot(t, x, y, w, h);
}

bool Graphics_SaveTexturePNG(GRTexture* texture, const char* name) {
  // Same limit as for surfaces: only format 6 is read back.
  if (!texture || !Graphics_HasDevice() || texture->format != 6) return false;
  Graphics_FlushBatch();
  return SaveImage(Screenshot(texture, 0, 0, texture->width, texture->height), name);
}

bool Surface_SavePNG(int32_t id, const char* name) {
  if (id == -1) return Graphics_SaveTexturePNG(Graphics_ScreenTexture(), name);
  const SurfaceEntry* e = Surface_Get(id);
  if (!e) return false;
  return SaveImage(GR_Surface_Screenshot_Part(id, 0, 0, e->width, e->height), name);
}
