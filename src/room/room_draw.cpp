// The draw order inside one view, the event and element passes over the layer list, the bracket
// around each layer and the clip rectangles of the element pass.
#include "room/room_draw.h"

#include <cmath>
#include <cstring>

#include "gfx/camera.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/draw_state.h"
#include "gfx/projection.h"
#include "gfx/texture_draw.h"
#include "instance/event_lists.h"
#include "instance/events.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/instance_prefetch.h"
#include "instance/objects.h"
#include "instance/world.h"
#include "room/layers.h"
#include "room/room_draw_internal.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "value/method_object.h"
#include "vm/errors.h"
#include "vm/methods.h"
#include "vm/services.h"

namespace {
// The folders above as the room draw reaches them, set at start-up: functions only, the same for
// every game.
RoomDrawHooks g_Hooks;
RoomDrawGlobals g_Globals;  // back to its start values in the shutdown (RoomDraw_Reset)
}  // namespace

// Each hook may be null, so the code here tests a hook before calling it.
RoomDrawHooks& RoomDraw_Hooks() { return g_Hooks; }
RoomDrawGlobals& RoomDraw_Globals() { return g_Globals; }

// Resets the draw state and the text clip but leaves the hooks, which are installed only at
// start-up.
void RoomDraw_Reset() {
  g_Globals = RoomDrawGlobals();
  TextClip_Reset();
}

namespace room_draw {

void SetViewRect(const float rect[4]) {
  float* r = Graphics_View().viewRect;
  // The caller may pass the stored rectangle itself, and memcpy must not be given the same memory
  // as source and target.
  if (r != rect) std::memcpy(r, rect, sizeof(float) * 4);
  const CCamera* cam = Cameras().activeCamera;
  // Without an active camera the tile view is treated as 2D.
  Draw_SetTileView(rect[0], rect[1], rect[2], rect[3], cam ? cam->is2D != 0 : true);
}

void ApplyDeferred() {
  if (g_Hooks.applyDeferredChanges) g_Hooks.applyDeferredChanges();
}

// Converting a NaN or an out-of-range float to int is undefined in C++, so NaN becomes 0 and large
// values stop at 2^30 either way: 3e9 gives 1073741824.
int32_t ToInt(float v) {
  if (!(v == v)) return 0;  // NaN
  if (v > 1073741824.0f) return 1073741824;
  if (v < -1073741824.0f) return -1073741824;
  return int32_t(v);
}

}  // namespace room_draw

using room_draw::ApplyDeferred;
using room_draw::SetViewRect;
using room_draw::ToInt;

namespace {

CLayerInstanceElement* AsInstance(CLayerElement* e) {
  return e->type == kElementInstance ? static_cast<CLayerInstanceElement*>(e) : nullptr;
}

}  // namespace

// One comparison tests four flags: visible must be set, while deleted, deactivated and timed
// destroy must all be clear.
bool Instance_Drawable(const CInstance* inst) {
  constexpr uint32_t kDrawableMask = kInstDeleted | kInstDeactivated | kInstVisible | kInstTimedDestroy;
  return (inst->iflags & kDrawableMask) == kInstVisible;
}

bool Layer_EffectActive(const CLayer* layer) {
  const uint32_t kind = RValue_GetKind(&layer->effectValue);
  return layer->effectEnabledApplied && kind != VALUE_UNDEFINED && kind != VALUE_UNSET;
}

// A forced depth is returned as it is. A layer's own depth is limited to -16000..16000, so 20000
// draws at 16000.
float Layer_DrawDepth(const CLayer* layer) {
  if (g_Globals.forceDrawDepth) return g_Globals.forcedDepth;
  const float d = float(layer->depth);
  return d < -16000.0f ? -16000.0f : d > 16000.0f ? 16000.0f : d;
}

// ---- the layer bracket ---------------------------------------------------------------------------

void Layer_BeginViewSpace(CLayer* layer) {
  // Only UI layers change the view, so for all other kinds this and Layer_EndViewSpace do nothing.
  if (!layer || layer->kind != kLayerKindUI) return;
  const ViewportRecord vp = Graphics_GetViewport();
  layer->savedViewport[0] = vp.x, layer->savedViewport[1] = vp.y;
  layer->savedViewport[2] = vp.width, layer->savedViewport[3] = vp.height;
  CCamera* cam = Cameras().activeCamera;
  if (!cam) return;
  // Read before the camera's begin script runs, so a view move made by that script affects neither
  // the layer's area nor what is restored at the end.
  layer->savedView[0] = cam->viewX, layer->savedView[1] = cam->viewY;
  layer->savedView[2] = cam->viewWidth, layer->savedView[3] = cam->viewHeight;
  cam->RunScript(cam->beginScript);
  CRoom* room = Room_GetCurrent();
  if (room && room->viewsEnabled) {
    const int32_t v = Game_State().viewCurrent;
    if (v >= 0 && v < 8) {
      const CView& view = room->views[v];
      const ViewInfoTable& info = View_Info();
      // Geometry already batched was meant for the old viewport and has to go out before it
      // changes. The port is scaled to the target: xport 100 at portScaleX 1.5 becomes 150.
      Graphics_FlushBatch();
      Graphics_SetViewport(ToInt(float(view.xport) * info.portScaleX), ToInt(float(view.yport) * info.portScaleY),
                           ToInt(float(view.wport) * info.portScaleX), ToInt(float(view.hport) * info.portScaleY));
    }
  }
  // Same zoom, origin at the top-left: the layer keeps its screen place whatever the camera does.
  cam->SetViewArea(0, 0, layer->savedView[2], layer->savedView[3], 0);
  cam->Apply();
}

// Undoes Layer_BeginViewSpace. The viewport is put back under the same viewsEnabled condition that
// allowed it to change, and the camera's end script runs while the layer's own view is still set.
void Layer_EndViewSpace(CLayer* layer) {
  if (!layer || layer->kind != kLayerKindUI) return;
  CRoom* room = Room_GetCurrent();
  if (room && room->viewsEnabled) {
    Graphics_FlushBatch();
    Graphics_SetViewport(layer->savedViewport[0], layer->savedViewport[1], layer->savedViewport[2],
                         layer->savedViewport[3]);
  }
  CCamera* cam = Cameras().activeCamera;
  if (!cam) return;
  cam->RunScript(cam->endScript);
  cam->SetViewArea(layer->savedView[0], layer->savedView[1], layer->savedView[2], layer->savedView[3], cam->angle);
  cam->Apply();
}

void Layer_SetShader(int32_t shader) {
  if (shader == -1) return;
  // Without the count hook there are no valid handles, so anything but -1 is reported as an error.
  const int32_t count = g_Hooks.shaderCount ? g_Hooks.shaderCount() : 0;
  if (shader < 0 || shader >= count) {
    vm::RuntimeError("Illegal shader handle");
    return;
  }
  const int32_t current = g_Hooks.shaderCurrent ? g_Hooks.shaderCurrent() : -1;
  // Setting the shader that is already current is skipped.
  if (shader != current && g_Hooks.shaderSetCurrent) g_Hooks.shaderSetCurrent(shader);
}

// The argument only tells whether the layer had a shader. Whatever shader is current gets reset to
// -1, after a flush so that queued geometry is still drawn with it.
void Layer_ResetShader(int32_t shader) {
  if (shader == -1) return;
  Graphics_FlushBatch();
  const int32_t current = g_Hooks.shaderCurrent ? g_Hooks.shaderCurrent() : -1;
  if (current != -1 && g_Hooks.shaderSetCurrent) g_Hooks.shaderSetCurrent(-1);
}

// Runs a layer's begin or end script, given as a method object or as a number. The event state and
// the event layer id are saved, set for the call and restored, so a script can run inside another
// event.
void Layer_RunScript(int32_t layerId, const RValue& script, int32_t subtype) {
  const uint32_t kind = RValue_GetKind(&script);
  const bool method = kind == VALUE_OBJECT && script.obj && script.obj->objectKind == OBJECT_KIND_METHOD;
  int32_t index = -1;
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF) {
    // A reference holds its index in the low 32 bits, read as a signed number.
    const double d = kind == VALUE_REF ? double(int32_t(uint32_t(uint64_t(script.v64))))
                     : kind == VALUE_REAL ? script.val
                     : kind == VALUE_INT32 ? double(script.v32)
                                           : double(script.v64);
    // NaN fails d == d, and the range test keeps the cast defined. Anything rejected becomes -1,
    // meaning no script.
    index = d == d && d > -2147483648.0 && d < 2147483648.0 ? int32_t(d) : -1;
  }
  // No script (the usual -1): nothing runs, so the event state is left alone.
  if (!method && index < 0) return;
  vm::EventState& ev = vm::Event_State();
  const vm::EventState saved = ev;
  const int32_t savedLayer = g_Globals.eventLayerId;
  ev.type = EventType_Draw;
  ev.number = subtype;
  g_Globals.eventLayerId = layerId;
  RValue result;
  RValue_SetUndefined(&result);
  if (method) {
    CScriptObject* self = Cameras().scriptInstance;
    vm::Method_Invoke(&result, self, self, &script, 0, nullptr);
  } else {
    // Plain script indices are shifted into the function range: 12 becomes 100012, while 100012
    // stays as it is.
    const int32_t fn = index < 100000 ? index + 100000 : index;
    if (vm::Method_IsValidIndex(fn)) {
      CInstance* self = Layer_EnsureScriptInstance();
      // The shared script instance is placed on this layer only for the call. Both the id and the
      // flag are taken back afterwards, since the same instance serves every layer.
      self->layer_id = layerId;
      self->iflags |= kInstOnLayer;
      RValue f;
      RValue_SetReal(&f, double(fn));
      vm::Method_Invoke(&result, self, self, &f, 0, nullptr);
      self->layer_id = -1;
      self->iflags &= ~kInstOnLayer;
    } else if (g_Hooks.scriptRan) {
      // An index that is no valid function goes to the hook unshifted.
      g_Hooks.scriptRan(layerId, index, subtype);
    }
  }
  RValue_Free(&result);
  g_Globals.eventLayerId = savedLayer;
  ev = saved;
}

// Opens the bracket around a layer: view space, then the effect's begin method, then the shader.
// Layer_End closes them in reverse, so each Layer_Begin needs its Layer_End, also on early exits.
void Layer_Begin(CLayer* layer, int32_t subtype) {
  Layer_BeginViewSpace(layer);
  if (Layer_EffectActive(layer) && g_Hooks.effectMethod) g_Hooks.effectMethod(layer, "layer_begin", subtype);
  Layer_SetShader(layer->shader);
}

void Layer_End(CLayer* layer, int32_t subtype) {
  if (layer->shader != -1) Layer_ResetShader(layer->shader);
  if (Layer_EffectActive(layer) && g_Hooks.effectMethod) g_Hooks.effectMethod(layer, "layer_end", subtype);
  Layer_EndViewSpace(layer);
}

// ---- the event pass --------------------------------------------------------------------------------

namespace {

// The one instance that can have the event, when there is exactly one; *none when no instance
// can. Fills *fallThrough when the full walk is needed.
CInstance* SingleCandidate(int32_t subtype, bool* none) {
  *none = false;
  // The result has three cases: *none set when no listed object has a usable instance, a pointer
  // when there is exactly one candidate, and null with *none false when several exist and the
  // layers must be walked.
  const uint32_t count = EventObjectLists_Count(EventType_Draw, subtype);
  if (count < 1) {
    *none = true;
    return nullptr;
  }
  const int32_t* objects = EventObjectLists_Objects(EventType_Draw, subtype);
  int32_t found = 0;
  CInstance* single = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    CObjectDef* def = Object_Find(objects[i]);
    if (!def) continue;
    const InstanceNode* n = def->instances.head;
    if (!n || !n->value || (n->value->iflags & (kInstDeleted | kInstTimedDestroy))) continue;
    // An object whose list holds more than one instance still raises found but leaves single null,
    // which leads to the full walk.
    if (++found == 1 && n->next == nullptr) single = n->value;
  }
  if (found == 0) *none = true;
  return found == 1 ? single : nullptr;
}

}  // namespace

// Sends one draw event to the instances on visible layers whose kind is in the mask, from the back
// of the room to the front.
void Room_PerformDrawEvent(const float rect[4], int32_t subtype, int32_t mask) {
  SetViewRect(rect);
  CRoom* room = Room_GetCurrent();
  // The shortcut is taken only while no layer script instance exists, because layer scripts have
  // to run even on layers without a matching instance. When nothing can have the event, the layer
  // brackets are skipped as well.
  if (!Layer_ScriptInstance()) {
    bool none = false;
    CInstance* inst = SingleCandidate(subtype, &none);
    if (none) return;
    if (inst) {
      CLayer* layer = Room_FindLayer(room, inst->layer_id);
      if (!layer || !layer->visible || !(layer->kind & mask)) return;
      Layer_Begin(layer, subtype);
      if (Instance_Drawable(inst) && inst->object && inst->object->HasEvent(EventType_Draw, subtype)) {
        Draw_Settings().depth = Layer_DrawDepth(layer);
        PerformEvent_Safe(inst, inst, EventType_Draw, subtype);
      }
      Layer_End(layer, subtype);
      return;
    }
  }
  RoomLayers* rl = Room_Layers(room);
  if (!rl) return;
  for (CLayer* layer = rl->layers.tail; layer; layer = layer->prev) {  // largest depth (furthest back) first
    if (!layer->visible || !(layer->kind & mask)) continue;
    Layer_Begin(layer, subtype);
    if (Layer_ScriptInstance()) Layer_RunScript(layer->id, layer->beginScript, subtype);
    // Set after the begin script, so the events start from the layer's depth even if the script
    // changed it.
    Draw_Settings().depth = Layer_DrawDepth(layer);
    const bool roomLayer = layer->kind == kLayerKindRoom;
    for (CLayerElement* e = layer->elements.head; e;) {
      CLayerElement* next = e->next;  // an event may take its own element away
      CLayerInstanceElement* ie = AsInstance(e);
      if (!ie) {
        // On a room layer the first element that is not an instance ends the walk; on other kinds
        // it is just passed over.
        if (roomLayer) break;
        e = next;
        continue;
      }
      CInstance* inst = ie->instance;
      if (inst) {
        // Deactivated instances sit at the tail of a room layer's list, so no active one follows.
        if ((inst->iflags & kInstDeactivated) && roomLayer) break;
        if (Instance_Drawable(inst) && inst->object && inst->object->HasEvent(EventType_Draw, subtype))
          PerformEvent_Safe(inst, inst, EventType_Draw, subtype);
      }
      e = next;
    }
    if (Layer_ScriptInstance()) Layer_RunScript(layer->id, layer->endScript, subtype);
    Layer_End(layer, subtype);
  }
}

// ---- the element pass --------------------------------------------------------------------------------

namespace {

// Keeps a copy of the rectangle and counts the change besides setting the device. It does not
// flush, so callers must flush the batch first.
void SetScissorRect(const int32_t r[4]) {
  std::memcpy(g_Globals.scissorRect, r, sizeof(int32_t) * 4);
  ++g_Globals.scissorSets;
  Graphics_SetScissor(r[0], r[1], r[2], r[3]);
}

// The scissor of an element's clip rectangle (left, top, right, bottom in the layer's space).
void ClipScissor(const CLayer* layer, const float* clip, int32_t out[4]) {
  float sx = 1, sy = 1;
  const ViewportRecord vp = Graphics_GetViewport();
  if (layer->kind == kLayerKindUI) {
    if (const CCamera* cam = Cameras().activeCamera) {
      // On a UI layer the clip is scaled from view units to viewport pixels. A 640 wide view in a
      // 1280 wide viewport gives sx 2, so a clip from 10 to 19 starts at 20 and is 20 wide. A zero
      // view size keeps the scale at 1.
      if (cam->viewWidth != 0) sx = float(vp.width) / cam->viewWidth;
      if (cam->viewHeight != 0) sy = float(vp.height) / cam->viewHeight;
    }
  }
  const CRoom* room = Room_GetCurrent();
  const bool views = room && room->viewsEnabled;
  const float ox = views ? float(vp.x) : 0.0f, oy = views ? float(vp.y) : 0.0f;
  float x = clip[0] * sx + ox, y = clip[1] * sy + oy;
  // Right and bottom edges are inclusive, hence the +1.
  float w = (clip[2] - clip[0] + 1) * sx, h = (clip[3] - clip[1] + 1) * sy;
  if (layer->kind == kLayerKindGUI) {
    const Matrix& m = Graphics_GetMatrices()[kMatrixView];
    const GraphicsDeviceGlobals& d = Graphics_Device();
    // GUI clips go through the view matrix, whose result is relative to the centre of the back
    // buffer; adding half its size moves the origin to the top-left corner. Mapping both corners
    // lets the matrix scale the size too.
    const float hw = float(d.backBufferWidth / 2), hh = float(d.backBufferHeight / 2);
    auto map = [&](float px, float py, float* ox2, float* oy2) {
      *ox2 = m.m[0] * px + m.m[4] * py + m.m[12] + hw;
      *oy2 = m.m[1] * px + m.m[5] * py + m.m[13] + hh;
    };
    float x0, y0, x1, y1;
    map(x, y, &x0, &y0);
    map(x + w, y + h, &x1, &y1);
    x = x0, y = y0, w = x1 - x0, h = y1 - y0;
  }
  out[0] = ToInt(x), out[1] = ToInt(y);
  // An inverted or NaN rectangle clips everything away rather than handing the device a negative size.
  out[2] = w > 0 ? ToInt(w) : 0;
  out[3] = h > 0 ? ToInt(h) : 0;
}

}  // namespace

// Draws all elements of the visible layers in the mask, back to front. A clip rectangle is applied
// per element, but the scissor changes only when the rectangle does.
void Room_DrawLayers(const float rect[4], int32_t mask) {
  // The scissor in effect before the pass (the device's, which the viewport also sets).
  int32_t saved[4];
  Graphics_GetScissor(saved);
  SetViewRect(rect);
  CRoom* room = Room_GetCurrent();
  RoomLayers* rl = Room_Layers(room);
  for (CLayer* layer = rl ? rl->layers.tail : nullptr; layer; layer = layer->prev) {  // furthest back first
    if (!layer->visible || !(layer->kind & mask)) continue;
    Draw_Settings().depth = Layer_DrawDepth(layer);
    Layer_Begin(layer, kDrawEventDraw);
    Layer_RunScript(layer->id, layer->beginScript, kDrawEventDraw);
    bool clipSet = false;
    // Holds meaningful values only while clipSet is true.
    float last[4] = {0, 0, 0, 0};
    const float* viewRect = Graphics_View().viewRect;
    room_draw::DrawEventMemo memo;
    for (CLayerElement* e = layer->elements.head; e;) {
      CLayerElement* next = e->next;
      // The next instance is fetched while this element draws.
      if (next) {
        __builtin_prefetch(next->next);
        if (next->type == kElementInstance)
          if (const CInstance* n = static_cast<CLayerInstanceElement*>(next)->instance) Instance_Prefetch(n);
      }
      const float* clip = e->clipRect;
      if (!clip) {
        // An element without a clip after a clipped one: the clipped geometry is flushed under its
        // own scissor before the old one returns.
        if (clipSet) {
          Graphics_FlushBatch();
          SetScissorRect(saved);
          clipSet = false;
        }
      } else if (!clipSet || clip[0] != last[0] || clip[1] != last[1] || clip[2] != last[2] || clip[3] != last[3]) {
        int32_t s[4];
        ClipScissor(layer, clip, s);
        // The flush comes before the new scissor, or earlier elements still in the batch would be
        // cut by this one's rectangle. Comparing values rather than pointers lets neighbours with
        // equal rectangles share a batch.
        Graphics_FlushBatch();
        SetScissorRect(s);
        std::memcpy(last, clip, sizeof last);
        clipSet = true;
      }
      if (e->type == kElementInstance) {
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        // NothingToDraw filters first, so DrawInstance is not called for those instances. A true
        // result from DrawInstance ends the element walk on room layers only; other kinds go on
        // with the next element.
        if (inst && !room_draw::NothingToDraw(inst, memo) && room_draw::DrawInstance(inst, memo) &&
            layer->kind == kLayerKindRoom)
          break;
      } else {
        LayerElement_Draw(viewRect, layer, e);
      }
      e = next;
    }
    // The last element may have been clipped. Restoring here keeps its scissor off the layer's end
    // script and the layers that follow.
    if (clipSet) {
      Graphics_FlushBatch();
      SetScissorRect(saved);
    }
    Layer_RunScript(layer->id, layer->endScript, kDrawEventDraw);
    Layer_End(layer, kDrawEventDraw);
  }
  Graphics_FlushBatch();
}

// ---- one view ----------------------------------------------------------------------------------------

void DrawTheRoom(const float rect[4], float viewWidth, float viewHeight) {
  SetViewRect(rect);
  CRoom* room = Room_GetCurrent();
  // Clears only depth and stencil; the colour already in the target stays.
  if (room && room->clearDisplayBuffer) Graphics_Clear(0, 0, kClearDepth | kClearStencil, 1.0f);
  if (g_Hooks.uiLayersDraw) {
    // The UI hook gets the view's size with its origin at zero, not the room rectangle.
    const float r[4] = {0, 0, viewWidth, viewHeight};
    g_Hooks.uiLayersDraw(2, r);
  }
  // A local copy, because each pass writes the shared view rectangle and code run by events could
  // change it. All three passes thus use the same one.
  float view[4];
  std::memcpy(view, Graphics_View().viewRect, sizeof view);
  Room_PerformDrawEvent(view, kDrawEventBegin, kLayerKindRoom | kLayerKindUI);
  // Deferred changes are applied after each pass, once its layer walk is over, so the next pass
  // starts with them in place.
  ApplyDeferred();
  Room_DrawLayers(view, kLayerKindRoom | kLayerKindUI);
  ApplyDeferred();
  Room_PerformDrawEvent(view, kDrawEventEnd, kLayerKindRoom | kLayerKindUI);
  ApplyDeferred();
}
