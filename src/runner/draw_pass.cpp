// The Draw phase: application surface, views, Pre/Post-Draw, the copy to the back buffer, the GUI
// pass and the cursor sprite. The batch is flushed before every viewport, target, clear and state
// change so batched vertices draw under the state they were made for.
#include "profile/profiler.h"
#include "runner/draw_pass.h"

#include <cmath>
#include <cstring>

#include "builtins/graphics/graphics_builtins.h"
#include "gfx/camera.h"
#include "input/input_state.h"
#include "input/view_mapping.h"
#include "runner/main_window.h"
#include "runner/shared_block.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "gfx/render_state.h"
#include "gfx/draw_state.h"
#include "gfx/projection.h"
#include "gfx/surface.h"
#include "gfx/texture_loader.h"
#include "gfx/texture_table.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "room/layer_pools.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "gfx/device/video_player.h"
#include "room/room.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "sprite/sprite.h"
#include "vm/errors.h"
#include "vm/services.h"

namespace {

// The surface's switches and sizes are shared state: KeepApplicationSurface settles them at the
// start of a drawn frame, and MapViews, DrawWholeRoom and CaptureViewMapping then read width and
// height as the size the room is drawn at. With the surface off, these fields hold the back
// buffer's size, so the readers need no second case.
AppSurfaceState g_App;
// Counts up on the last line of Run_Draw, so the early return for a pending room leaves it as it
// was.
int32_t g_FrameCounter = 0;

constexpr int32_t kPreDraw = kDrawEventPre;
// The kinds are bits: 1 | 2 gives 3, which shares no bit with kMaskGUI. Run_Draw hands one mask or
// the other to each event pass, so the two groups of layers can be interleaved.
constexpr int32_t kMaskViews = kLayerKindRoom | kLayerKindUI;  // kinds 1 and 2
constexpr int32_t kMaskGUI = 4;

// Run_Draw calls this after each event pass, so that changes queued by one pass are in place
// before the next one starts. With no hook set it does nothing.
void ApplyDeferred() {
  if (RoomDraw_Hooks().applyDeferredChanges) RoomDraw_Hooks().applyDeferredChanges();
}

void ClearBackBuffer() {
  // Whatever is still batched was drawn before the clear and has to reach the target first;
  // flushed later, it would show up on top of the cleared picture.
  Graphics_FlushBatch();
  Graphics_Clear(Graphics_DisplayState().windowColour & 0xFFFFFFu, 0, kClearColour | kClearDepth | kClearStencil,
                 1.0f);
}

// Viewport values beyond what the device takes are clamped (a huge port times a scale).
int32_t ToViewport(float v) {
  // NaN is the one value unequal to itself. It would slip through both comparisons below, and
  // converting it to an integer is undefined. Other values are clamped and then truncated toward
  // zero: a port of 20000 at scale 1.5 gives 30000 and ends as 16384, while 12.9 becomes 12.
  if (!(v == v)) return 0;
  if (v > 16384.0f) return 16384;
  if (v < -16384.0f) return -16384;
  return int32_t(v);
}

void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!Graphics_HasDevice()) return;
  Graphics_FlushBatch();
  Graphics_SetViewport(x, y, w, h);
}

// The device state the application surface is composited under (matrices, viewport, scissor),
// taken once the window's projection is set.
struct CompositeState {
  // World, view, projection, in that order; CopyAppSurfaceToScreen relies on slot 0 being the
  // world matrix when it asks for identity.
  Matrix matrices[3];
  ViewportRecord viewport;
  // x, y, width, height: the coverage test adds [2] to [0] and [3] to [1].
  int32_t scissor[4];
};
// Called twice in a frame that tries the copy: by Run_Draw before Post-Draw, and by
// CopyAppSurfaceToScreen afterwards, so that comparing the two shows what the events changed.
CompositeState TakeCompositeState() {
  CompositeState c;
  const Matrix* m = Graphics_GetMatrices();
  c.matrices[0] = m[kMatrixWorld], c.matrices[1] = m[kMatrixView], c.matrices[2] = m[kMatrixProjection];
  c.viewport = Graphics_GetViewport();
  Graphics_GetScissor(c.scissor);
  return c;
}

// The application surface drawn at 1:1 over the whole screen with blending, shaders and masks off
// lands pixel for pixel: copy it instead of drawing a window-sized textured quad. Only when the
// state is still the one Run_Draw set (a Post-Draw event may have moved a matrix, the viewport or
// the scissor) and the screen is a single plain target of the surface's size.
bool CopyAppSurfaceToScreen(const CompositeState& set, int32_t W, int32_t H) {
  // Each refusal returns false, on which Run_Draw draws the textured quad instead. A needless
  // refusal therefore costs speed and not correctness, so a new condition should lean toward
  // false.
  const SurfaceEntry* app = Surface_Get(Surface_ApplicationSurface());
  if (!app || app->width != W || app->height != H) return false;
  const TextureEntry* t = Texture_Get(app->colourTexture);
  if (!t || !t->device) return false;
  const RenderTargetEntry& top = Graphics_TopRenderTarget();
  GRTexture* screen = top.colour[0];
  if (!screen || screen->width != W || screen->height != H || top.colour[1] || top.colour[2] || top.colour[3])
    return false;
  // A raw copy ignores the colour write mask, so all four channels must be enabled in both the
  // render state manager and the state block.
  if (RenderStateManager::GetRenderState(kRSColourWriteMask) != 0xF || Graphics_StateBlock().colourWriteMask != 0xF)
    return false;
  const Matrix identity = Matrix_Identity();
  const CompositeState now = TakeCompositeState();
  // The comparison is by bytes, so even 0.0 against -0.0 counts as a change and falls back to the
  // quad.
  if (std::memcmp(&set.matrices[0], &identity, sizeof identity) != 0 ||
      std::memcmp(set.matrices, now.matrices, sizeof now.matrices) != 0)
    return false;
  // The initialiser follows ViewportRecord's field order, width first and height last; reordering
  // that struct would break this test.
  const ViewportRecord full{W, 0, 0, H};
  if (std::memcmp(&now.viewport, &full, sizeof full) != 0 || std::memcmp(&set.viewport, &full, sizeof full) != 0)
    return false;
  // The scissor must be unchanged and cover the whole screen. With W = 1280, x = -10 and width
  // 1290 reach 1280 and pass, while x = -10 and width 1280 reach 1270 and fail. The sums are
  // 64-bit so that huge values cannot overflow.
  if (std::memcmp(now.scissor, set.scissor, sizeof now.scissor) != 0 || now.scissor[0] > 0 || now.scissor[1] > 0 ||
      int64_t(now.scissor[0]) + now.scissor[2] < W || int64_t(now.scissor[1]) + now.scissor[3] < H)
    return false;
  // Drawing still in the batch, such as that of Post-Draw, must land before the copy to keep its
  // place in the order.
  Graphics_FlushBatch();
  return Graphics_CopyTexturePixels(t->device, screen);
}

CCamera* DefaultOrFallbackCamera() {
  CameraManager& cams = Cameras();
  // A default id that no longer resolves falls through to the fallback camera, which is created on
  // first need and kept in the manager for later frames.
  if (cams.defaultCameraId != -1)
    if (CCamera* c = cams.GetCamera(cams.defaultCameraId)) return c;
  if (!cams.fallbackCamera) cams.fallbackCamera = cams.CreateCamera();
  return cams.fallbackCamera;
}

void SetActiveCamera(int32_t id) { Cameras().activeCamera = Cameras().GetCamera(id); }

void EffectCall(CLayer* layer, const char* method) {
  // The effect is tested again on each call, so layer_begin and layer_end are decided separately,
  // by the layer's state at that moment.
  if (Layer_EffectActive(layer) && RoomDraw_Hooks().effectMethod) RoomDraw_Hooks().effectMethod(layer, method, kPreDraw);
}

bool HasPreDraw(const CInstance* inst) {
  return inst->object && inst->object->HasEvent(EventType_Draw, kPreDraw);
}

// A surface drawn into only when its colour texture has a device texture of its own.
bool SurfaceHasOwnTexture(int32_t id) {
  const SurfaceEntry* s = Surface_Get(id);
  if (!s) return false;
  const TextureEntry* t = Texture_Get(s->colourTexture, false, false, false, true);
  return t && t->device && !t->shared;
}

// The surface id as the drawing side and the application_surface variable read it.
void SetAppSurfaceId(int32_t id) {
  // The id is held in two places; setting both here keeps what is drawn and what scripts read from
  // drifting apart.
  Surface_SetApplicationSurface(id);
  Draw_State().applicationSurface = id;
}

void KeepApplicationSurface() {
  const GraphicsDeviceGlobals& dev = Graphics_Device();
  GraphicsDisplayState& display = Graphics_DisplayState();
  const int32_t id = Surface_ApplicationSurface();
  // Switched off: the size follows the back buffer each frame, and a surface left from before is
  // flushed, freed and its id replaced by the "none" value.
  if (!g_App.enabled) {
    g_App.width = dev.backBufferWidth;
    g_App.height = dev.backBufferHeight;
    if (Surface_Exists(id)) {
      Graphics_FlushBatch();
      Surface_Free(id);
      Surface_DeleteRecord(id);
      SetAppSurfaceId(kNoApplicationSurface);
    }
  } else {
    // First frame after switching back on. Say the surface was 1920x1080 when AppSurface_Enable
    // saved it and the frames without it overwrote the size with a 1280x720 back buffer: the
    // 1920x1080 is put back here, before the surface is created.
    if (!g_App.enabledLastFrame && g_App.savedWidth > 0 && g_App.savedHeight > 0) {
      g_App.width = g_App.savedWidth;
      g_App.height = g_App.savedHeight;
    }
    // No usable size yet: take the back buffer's, with 1 as the floor so that creation is not
    // asked for an empty surface.
    if (g_App.width <= 0 || g_App.height <= 0) {
      g_App.width = dev.backBufferWidth > 0 ? dev.backBufferWidth : 1;
      g_App.height = dev.backBufferHeight > 0 ? dev.backBufferHeight : 1;
    }
    // Also covers a surface that was freed since the last frame. If creation fails, the "none" id
    // is stored and the next frame tries again.
    if (id < 0 || !Surface_Exists(id)) {
      const int32_t made = Surface_Create(g_App.width, g_App.height, -1, 6);
      SetAppSurfaceId(made >= 0 ? made : kNoApplicationSurface);
      g_App.recordedWidth = g_App.width;
      g_App.recordedHeight = g_App.height;
    }
    // Handled after creation so that there is a surface to resize. The request is dropped before
    // it is tried, so a refused size is not retried each frame, and g_App changes only when the
    // resize succeeded. While the surface is off the request stays pending.
    if (display.appSurfacePending) {
      display.appSurfacePending = false;
      const int32_t w = display.appSurfacePendingWidth, h = display.appSurfacePendingHeight;
      // A size of zero or below would leave no target to draw into: kept as it is.
      if (w > 0 && h > 0 && Surface_Resize(Surface_ApplicationSurface(), w, h)) {
        g_App.width = w;
        g_App.height = h;
      }
    }
  }
  // Besides detecting the switch back on, this copy is what Run_Draw reads for the rest of the
  // frame, so an event that toggles the setting takes effect in the next one.
  g_App.enabledLastFrame = g_App.enabled;
}

// Fills the view table from the room's views; answers the port-to-surface scales.
void MapViews(CRoom* room, float* scaleX, float* scaleY) {
  ViewInfoTable& info = View_Info();
  // The extent is the box around all visible ports. Two ports of 640x720 side by side span
  // 1280x720, so a 2560x1440 surface gives scales of 2 and 2.
  float left = 999999, right = -999999, top = 999999, bottom = -999999;
  info.count = 0;
  for (int i = 0; i < 8; ++i) {
    ViewInfoRecord& r = info.records[i];
    // The record is emptied before the visibility test, so a view that was just hidden does not
    // keep last frame's entry.
    r = ViewInfoRecord{};
    const CView& v = room->views[i];
    if (!v.visible) continue;
    r.inUse = 1;
    r.x = v.xview, r.y = v.yview, r.width = v.wview, r.height = v.hview;
    r.portX = float(v.xport), r.portY = float(v.yport), r.portWidth = float(v.wport), r.portHeight = float(v.hport);
    r.angle = v.angle;
    r.surfaceId = v.surface;
    r.cameraId = v.camera;
    ++info.count;
    left = std::fmin(left, r.portX);
    right = std::fmax(right, r.portX + r.portWidth);
    top = std::fmin(top, r.portY);
    bottom = std::fmax(bottom, r.portY + r.portHeight);
  }
  // No visible view keeps the start values (negative, tiny scales the mouse mapping reads); a
  // zero extent would divide by zero and counts as scale 1.
  const float w = right - left, h = bottom - top;
  *scaleX = w == 0 ? 1.0f : float(g_App.width) / w;
  *scaleY = h == 0 ? 1.0f : float(g_App.height) / h;
}

void DrawViews(CRoom* room, float scaleX, float scaleY) {
  ViewInfoTable& info = View_Info();
  GameState& gs = Game_State();
  // Clears the target that is bound at this point, which is the application surface when Run_Draw
  // has set it.
  if (room->showColour) ClearBackBuffer();
  for (int i = 0; i < 8; ++i) {
    // Set before the visibility test, so the loop itself leaves it at 7 whichever views are shown.
    gs.viewCurrent = i;
    const CView& v = room->views[i];
    if (!v.visible) continue;
    bool onSurface = false;
    float viewW, viewH;
    if (v.surface != -1 && Surface_Exists(v.surface)) {
      Graphics_FlushBatch();
      SetActiveCamera(v.camera);
      // Remembers whether a target was pushed, so that the reset at the end of this view matches
      // exactly one set and the surface stack stays balanced.
      onSurface = SurfaceHasOwnTexture(v.surface);
      if (onSurface) Surface_SetTarget(0, v.surface, -1);
      SetViewport(0, 0, Surface_GetWidth(v.surface), Surface_GetHeight(v.surface));
      viewW = float(Surface_GetWidth(v.surface));
      viewH = float(Surface_GetHeight(v.surface));
    } else {
      // Ports are in room settings' units and are scaled to the target: a port 640 wide at scale
      // 1.5 fills 960 pixels. The view size below stays unscaled and serves when there is no
      // camera.
      SetViewport(ToViewport(float(v.xport) * scaleX), ToViewport(float(v.yport) * scaleY),
                  ToViewport(float(v.wport) * scaleX), ToViewport(float(v.hport) * scaleY));
      viewW = float(v.wport);
      viewH = float(v.hport);
    }
    SetActiveCamera(v.camera);
    if (CCamera* cam = Cameras().activeCamera) {
      // The begin script comes before Apply so that what it changes on the camera counts for this
      // view; the size is read after both.
      cam->RunScript(cam->beginScript);
      cam->Apply();
      viewW = cam->viewWidth;
      viewH = cam->viewHeight;
    }
    float rect[4];
    // A copy, because events run by DrawTheRoom can change the current view while the rectangle is
    // still in use.
    std::memcpy(rect, Graphics_View().viewRect, sizeof rect);
    DrawTheRoom(rect, viewW, viewH);
    // Selected again by id, since the room's events may have changed the active camera or
    // destroyed this one.
    SetActiveCamera(v.camera);
    if (CCamera* cam = Cameras().activeCamera) cam->RunScript(cam->endScript);
    SetActiveCamera(-1);
    if (onSurface) Surface_ResetTarget();
    info.portScaleX = scaleX;
    info.portScaleY = scaleY;
  }
  Graphics_FlushBatch();
}

void DrawWholeRoom(CRoom* room) {
  Game_State().viewCurrent = 0;
  Graphics_FlushBatch();
  // The whole room is fitted to this viewport: a 640x480 room on a 1280x720 surface is stretched
  // by 2 across and 1.5 down.
  SetViewport(0, 0, g_App.width, g_App.height);
  CCamera* cam = DefaultOrFallbackCamera();
  float viewW = float(g_App.width), viewH = float(g_App.height);
  if (cam) {
    cam->SetViewArea(0, 0, float(room->width), float(room->height), 0);
    SetActiveCamera(cam->id);
  }
  if (CCamera* active = Cameras().activeCamera) {
    active->RunScript(active->beginScript);
    active->Apply();
    viewW = active->viewWidth;
    viewH = active->viewHeight;
  }
  float rect[4];
  std::memcpy(rect, Graphics_View().viewRect, sizeof rect);
  DrawTheRoom(rect, viewW, viewH);
  // Looked up afresh instead of reusing cam, as the events may have replaced the default camera.
  if (CCamera* c = DefaultOrFallbackCamera()) c->RunScript(c->endScript);
  SetActiveCamera(-1);
}

void DrawCursor() {
  const int32_t sprite = Game_State().cursorSprite;
  // An index outside the sprite table, negative ones included, means no cursor is drawn.
  const CSprite* s = sprite >= 0 && sprite < Sprite_Count() ? Sprite_Data(sprite) : nullptr;
  if (!s) return;
  const GraphicsDeviceGlobals& dev = Graphics_Device();
  if (Graphics_HasDevice()) {
    Graphics_FlushBatch();
    Matrix view = Matrix_Identity();
    // Moves window pixels so that the middle of the back buffer is the origin: at 1280x720 the
    // offsets are -640 and -360, and pixel (640, 360) lands on (0, 0).
    view.m[12] = -float(dev.backBufferWidth) * 0.5f;
    view.m[13] = -float(dev.backBufferHeight) * 0.5f;
    view.m[14] = 16000.0f;
    Graphics_SetMatrix(kMatrixView, view.m);
  }
  // Culling is switched off for this one sprite and the earlier setting is put back afterwards.
  const bool cullOff = Surface_NoSpriteCull();
  Surface_SetNoSpriteCull(true);
  const InputState& in = IO_State();
  s->Draw(0xFFFFFF, double(g_FrameCounter), float(in.mouseX), float(in.mouseY), 1, 1, 0, 1);
  Surface_SetNoSpriteCull(cullOff);
}

}  // namespace

AppSurfaceState& AppSurface_State() { return g_App; }

// The mapping's snapshot of the window, application surface, view table and cameras, taken on
// every use: the values change between events of one frame.
static const ViewMappingState& CaptureViewMapping() {
  // Taken again on every use (see above); holds no game state.
  static ViewMappingState s;
  // Emptied first so that no slot from a previous room or camera survives. The caller gets a
  // reference to this one object, and the next call overwrites it.
  s = ViewMappingState{};
  if (IO_Hooks().clientSize) IO_Hooks().clientSize(&s.clientWidth, &s.clientHeight);
  const GraphicsDeviceGlobals& d = Graphics_Device();
  // Used when there is no client size hook, or when it reports an empty window; one bad dimension
  // replaces both.
  if (s.clientWidth <= 0 || s.clientHeight <= 0) s.clientWidth = d.screenWidth, s.clientHeight = d.screenHeight;
  s.appWidth = g_App.width, s.appHeight = g_App.height;
  s.appSurfaceInUse = g_App.enabled && Surface_ApplicationSurface() != kNoApplicationSurface;
  s.keepAspect = d.keepAspectRatio;
  s.portWidth = d.screenWidth, s.portHeight = d.screenHeight;
  const ViewInfoTable& table = View_Info();
  s.portScaleX = table.portScaleX, s.portScaleY = table.portScaleY;
  const CRoom* room = Room_Current();
  // Without a room the window and surface sizes are still valid, and the view slots stay inactive.
  if (!room) return s;
  s.hasRoom = true;
  s.roomWidth = room->width, s.roomHeight = room->height;
  for (int32_t v = 0; v < kViewMappingSlots; ++v) {
    const ViewInfoRecord& rec = table.records[v];
    ViewMappingSlot& slot = s.slots[v];
    slot.active = rec.inUse;
    if (!rec.inUse) continue;
    // The table holds what MapViews last recorded, but visibility and target are asked of the room
    // now. A view drawn to its own surface does not qualify, as its port is not a place in the
    // window.
    slot.qualifies = room->views[v].visible && room->views[v].surface == -1;
    slot.viewWidth = rec.width, slot.viewHeight = rec.height;
    slot.portX = rec.portX, slot.portY = rec.portY;
    slot.portWidth = rec.portWidth, slot.portHeight = rec.portHeight;
    if (CCamera* cam = Cameras().GetCamera(rec.cameraId)) {
      // A camera changed since its last use has outdated matrices until they are rebuilt, and the
      // mapping would work with the old view.
      if (cam->viewDirty) cam->RebuildView();
      slot.vp = cam->viewProjection.m;
      slot.ivp = cam->invViewProjection.m;
    }
  }
  return s;
}

void DrawPass_InstallServices() {
  ViewMapping_SetSource(&CaptureViewMapping);
  ViewMapping_SetWarp([](int32_t x, int32_t y) {
    // The pointer is moved only while the window has focus; without a focus hook the window counts
    // as focused.
    if (IO_Hooks().warpMouse && (!IO_Hooks().hasFocus || IO_Hooks().hasFocus())) IO_Hooks().warpMouse(x, y);
  });
  GraphicsBuiltinServices services;
  services.roomToWindowInView = [](int32_t view, float x, float y, int32_t* px, int32_t* py) {
    View_RoomToWindow(view, x, y, px, py);
  };
  services.windowToRoomInView = [](int32_t view, float x, float y, float* rx, float* ry) {
    // The mapping works in whole pixels, so coordinates are truncated toward zero: 10.9 becomes
    // 10. When the view cannot be mapped, the caller's outputs are left untouched.
    int32_t ix = 0, iy = 0;
    if (!View_WindowToRoomInView(view, int32_t(x), int32_t(y), &ix, &iy)) return false;
    *rx = float(ix), *ry = float(iy);
    return true;
  };
  services.windowToRoom = [](float x, float y, float* rx, float* ry) {
    int32_t ix = 0, iy = 0;
    View_WindowToRoom(int32_t(x), int32_t(y), &ix, &iy);
    *rx = float(ix), *ry = float(iy);
  };
  services.setFullscreen = MainWindow_SetFullscreen;
  // Answers with the setting, which can differ from whether a surface exists until the next
  // Run_Draw.
  services.applicationSurfaceEnabled = [] { return g_App.enabled; };
  services.currentView = [] { return int32_t(Game_State().viewCurrent); };
  services.windowMouse = [](int32_t* x, int32_t* y) { *x = IO_State().mouseX, *y = IO_State().mouseY; };
  // The window's flags and limits live in the shared block, where a successor finds them.
  SharedRunnerBlock* block = SharedBlock();
  services.focused = &block->focused;
  services.fullscreen = &block->fullScreen;
  services.borderlessFullscreen = &block->borderlessFullScreen;
  // The order is minimum width, maximum width, minimum height, maximum height.
  services.limits[0] = &block->minWidth;
  services.limits[1] = &block->maxWidth;
  services.limits[2] = &block->minHeight;
  services.limits[3] = &block->maxHeight;
  Graphics_SetBuiltinServices(services);
}

void AppSurface_Enable(bool on) {
  // Saves only on the change from on to off. A second "off" would otherwise store the back
  // buffer's size that KeepApplicationSurface has since written. Creating or freeing the surface
  // waits for the next Run_Draw.
  if (g_App.enabled && !on) {
    g_App.savedWidth = g_App.width;
    g_App.savedHeight = g_App.height;
  }
  g_App.enabled = on;
}

int32_t& Draw_FrameCounter() { return g_FrameCounter; }

void DrawPass_Reset() {
  // Resets the bookkeeping only; a surface that still exists is not freed here.
  g_App = AppSurfaceState{};
  g_FrameCounter = 0;
}

bool Room_PerformPreDraw(bool clearWanted) {
  bool cleared = false;
  // The clear is delayed until an event is really about to run, and happens once. If none runs,
  // the answer is false and Run_Draw decides when to clear.
  auto run = [&](CInstance* inst) {
    if (clearWanted && !cleared) {
      ClearBackBuffer();
      cleared = true;
    }
    PerformEvent_Safe(inst, inst, EventType_Draw, kPreDraw);
  };
  CRoom* room = Room_GetCurrent();
  if (!Layer_ScriptInstance()) {
    const uint32_t count = EventObjectLists_Count(EventType_Draw, kPreDraw);
    const int32_t* objects = EventObjectLists_Objects(EventType_Draw, kPreDraw);
    int32_t live = 0;
    CInstance* single = nullptr;
    const CObjectDef* singleDef = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
      CObjectDef* def = Object_Find(objects[i]);
      const InstanceNode* n = def ? def->instances.head : nullptr;
      if (!n || !n->value || (n->value->iflags & (kInstDeleted | kInstTimedDestroy))) continue;
      ++live;
      // Set only when the list names one object and that object has one instance; its layer can
      // then be looked up by id instead of walking them all.
      if (count == 1 && n->next == nullptr) single = n->value, singleDef = def;
    }
    if (live == 0) return false;
    if (single) {
      CLayer* layer = Room_FindLayer(room, single->layer_id);
      if (!layer || !layer->visible) return false;
      EffectCall(layer, "layer_begin");
      // A shader of -1 means the layer has none.
      if (layer->shader != -1) Layer_SetShader(layer->shader);
      Layer_RunScript(layer->id, layer->beginScript, kPreDraw);
      // An instance of an object in the Pre-Draw list has the event; asking again is for the
      // instance whose object changed since.
      if (Instance_Drawable(single) && (single->object == singleDef || HasPreDraw(single))) run(single);
      Layer_RunScript(layer->id, layer->endScript, kPreDraw);
      if (layer->shader != -1) Layer_ResetShader(layer->shader);
      EffectCall(layer, "layer_end");  // the event may have switched the effect on
      return cleared;
    }
  }
  RoomLayers* rl = Room_Layers(room);
  if (!rl) return cleared;
  for (CLayer* layer = rl->layers.tail; layer; layer = layer->prev) {  // largest depth (furthest back) first
    if (!layer->visible) continue;
    EffectCall(layer, "layer_begin");
    Layer_SetShader(layer->shader);
    Layer_RunScript(layer->id, layer->beginScript, kPreDraw);
    // Room layers are treated as ordered, with active instances ahead of deactivated ones and of
    // other elements, so the walk stops at the first that is neither active nor an instance.
    // Layers of other kinds promise no order and are searched to the end. Code that inserts
    // elements must keep that order, or Pre-Draw events would be skipped.
    const bool roomLayer = layer->kind == kLayerKindRoom;
    for (CLayerElement* e = layer->elements.head; e;) {
      CLayerElement* next = e->next;  // an event may take its own element away
      if (e->type != kElementInstance) {
        if (roomLayer) break;
        e = next;
        continue;
      }
      CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
      if (inst) {
        if ((inst->iflags & kInstDeactivated) && roomLayer) break;
        if (Instance_Drawable(inst) && HasPreDraw(inst)) run(inst);
      }
      e = next;
    }
    Layer_RunScript(layer->id, layer->endScript, kPreDraw);
    if (layer->shader != -1) Layer_ResetShader(layer->shader);
    EffectCall(layer, "layer_end");
  }
  return cleared;
}

void Run_Draw() {
  // A requested room change abandons the whole pass, including the video step and the frame count.
  if (Room_PendingIndex() != -1) return;
  // The pass's own errors (its pop of the application surface, the unbalanced stack) name it,
  // not the event that ran last.
  vm::EngineCallScope named("draw pass");
  ProfilerScope section(kProfileKindEngine, ePS_DrawRoom);
  GameState& gs = Game_State();
  TextureLoader_Update();
  CRoom* room = Room_GetCurrent();
  // Marked instances are taken out before any event walks the layers.
  if (room) Room_RemoveMarkedInstances(room, false);

  if (Graphics_DisplayState().drawEventsEnabled) {
    KeepApplicationSurface();
    // Fixed once for the frame, so setting and resetting the target stay paired whatever the
    // events switch.
    const bool appInUse = g_App.enabledLastFrame && Surface_Exists(Surface_ApplicationSurface());
    const GraphicsDeviceGlobals& dev = Graphics_Device();
    const int32_t W = dev.backBufferWidth, H = dev.backBufferHeight;
    ViewInfoTable& info = View_Info();

    SetViewport(0, 0, W, H);
    // Pre-Draw works in window pixels: a camera over the whole back buffer, with port scales of 1.
    if (CCamera* cam = DefaultOrFallbackCamera()) {
      cam->SetViewArea(0, 0, float(W), float(H), 0);
      SetActiveCamera(cam->id);
    }
    info.portScaleX = info.portScaleY = 1.0f;
    const float windowRect[4] = {0, 0, float(W), float(H)};
    const bool clearWanted = room && room->clearDisplayBuffer;
    bool deferredClear = false;

    const bool cleared = Room_PerformPreDraw(clearWanted);
    ApplyDeferred();
    // No Pre-Draw event triggered the clear. Without an application surface the room goes straight
    // to the back buffer, so it must be cleared now; with one, the clear can wait until the back
    // buffer is the target again.
    if (clearWanted && !cleared) {
      if (!appInUse) {
        ClearBackBuffer();
      } else {
        deferredClear = true;
      }
    }
    if (appInUse) {
      // The surface is likely copied 1:1 onto the screen after the room: let the device keep that
      // copy inside the same rendering pass.
      const SurfaceEntry* app = Surface_Get(Surface_ApplicationSurface());
      const TextureEntry* t = app ? Texture_Get(app->colourTexture) : nullptr;
      GRTexture* screen = Graphics_ScreenTexture();
      if (g_App.drawToBackBuffer && t && t->device && screen && app->width == W && app->height == H &&
          screen->width == W && screen->height == H)
        Graphics_MirrorTexturePixels(t->device, screen);
      Surface_SetTarget(0, Surface_ApplicationSurface(), -1);
    }

    float scaleX = 1.0f, scaleY = 1.0f;
    if (room) {
      if (!room->viewsEnabled) {
        // Marks the table empty, so that mouse mapping does not use views from an earlier frame.
        for (ViewInfoRecord& r : info.records) r.inUse = 0;
        info.count = 0;
        DrawWholeRoom(room);
      } else {
        // The cameras of the visible views are all updated before MapViews copies the views, so
        // changes their updates make to a view are in the table and in the scales.
        for (int i = 0; i < 8; ++i) {
          if (!room->views[i].visible) continue;
          gs.viewCurrent = i;
          if (room->views[i].camera != -1)
            if (CCamera* cam = Cameras().GetCamera(room->views[i].camera)) cam->Update();
        }
        gs.viewCurrent = 0;
        MapViews(room, &scaleX, &scaleY);
        info.portScaleX = scaleX;
        info.portScaleY = scaleY;
        DrawViews(room, scaleX, scaleY);
      }
    }
    if (appInUse) Surface_ResetTarget();

    SetViewport(0, 0, W, H);
    Graphics_SetProjectionOrtho(0, 0, float(W), float(H), 0);
    // Taken before Post-Draw, whose events may change this state; afterwards it would have nothing
    // to be compared with.
    const CompositeState composite = TakeCompositeState();
    const float savedScaleX = info.portScaleX, savedScaleY = info.portScaleY;
    info.portScaleX = info.portScaleY = 1.0f;
    // Must come before Post-Draw, or it would wipe what those events draw.
    if (deferredClear) ClearBackBuffer();
    Room_PerformDrawEvent(windowRect, kDrawEventPost, kMaskViews);
    ApplyDeferred();

    // A nonzero depth means an event left a target set, so the composite, the GUI and the cursor
    // would go to the wrong surface; they are skipped and the error is raised instead.
    if (const int depth = Surface_StackDepth(); depth != 0) {
      vm::RuntimeError("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n", depth);
    } else {
      info.portScaleX = savedScaleX;
      info.portScaleY = savedScaleY;
      Draw_Settings().depth = 0;
      // The pixel copy is tried first; the quad is drawn only when it refuses.
      if (g_App.drawToBackBuffer && appInUse && !CopyAppSurfaceToScreen(composite, W, H))
        Room_DrawApplicationSurface(0, 0, float(W), float(H));

      RoomDrawGlobals& rg = RoomDraw_Globals();
      // Stays set through every GUI event pass and is cleared before the cursor is drawn.
      rg.inGUIPass = true;
      Graphics_BeginDrawGUI();
      float gui[4];
      std::memcpy(gui, Graphics_View().viewRect, sizeof gui);
      if (RoomDraw_Hooks().uiLayersDraw) RoomDraw_Hooks().uiLayersDraw(4, gui);
      // Draw Begin and Draw End on the GUI layers enclose the drawing of those layers, while the
      // three Draw GUI events for the other kinds are slotted in between and after. Scripts can
      // observe this order.
      Room_PerformDrawEvent(gui, kDrawEventBegin, kMaskGUI);
      ApplyDeferred();
      Room_PerformDrawEvent(gui, kDrawEventGUIBegin, kMaskViews);
      ApplyDeferred();
      Room_DrawLayers(gui, kMaskGUI);
      ApplyDeferred();
      Room_PerformDrawEvent(gui, kDrawEventGUI, kMaskViews);
      ApplyDeferred();
      Room_PerformDrawEvent(gui, kDrawEventEnd, kMaskGUI);
      ApplyDeferred();
      Room_PerformDrawEvent(gui, kDrawEventGUIEnd, kMaskViews);
      ApplyDeferred();
      rg.inGUIPass = false;
      // Drawn last so that it lies on top of the GUI.
      DrawCursor();
      gs.viewCurrent = 0;
    }
    ApplyDeferred();
  }
  // Also reached with draw events disabled, when the block above is skipped; the video step and
  // the frame count still go on.
  ApplyDeferred();
  // The video step: the player's clock and its close run once per drawn frame.
  if (Video_Exists()) Video_Update(gs.deltaTime);
  ++g_FrameCounter;
}
