// Effect layers per frame: the step, room events, the temporary-surface pool and the filter pass.
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "core/log_console.h"
#include "core/timing.h"
#include "gfx/camera.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/device/shader.h"
#include "gfx/device/textures.h"
#include "gfx/draw_state.h"
#include "gfx/render_state.h"
#include "gfx/surface.h"
#include "gfx/texture_draw.h"
#include "gfx/texture_table.h"
#include "instance/game_state.h"
#include "instance/world.h"
#include "room/effects.h"
#include "room/effects_internal.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/room_seams.h"
#include "sprite/sprite.h"
#include "value/method_object.h"
#include "value/struct_members.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/services.h"

namespace RSM = RenderStateManager;

namespace {

struct TempSurface {
  int32_t width, height;
  int32_t surface;
  int32_t releaseFrame;  // counter value at the last release, -1 never released
  uint8_t inUse;
};

struct FrameState {
  std::vector<TempSurface*> pool;
  int32_t counter = 0;
};
FrameState& F() {
  static FrameState f;
  return f;
}

enum : int { kRSZTest = 1, kRSZWrite = 4, kRSSrcBlend = 6, kRSDestBlend = 7, kRSCull = 8, kRSBlend = 12,
             kRSColourWrite = 24, kRSSepAlpha = 33, kRSSrcBlendAlpha = 34, kRSDestBlendAlpha = 35 };
enum : uint32_t { kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendInvDestAlpha = 8 };

bool InDrawEvent() {
  const vm::EventState& ev = vm::Event_State();
  return ev.type == 8 && ev.number == 0;
}

void SetIdentityMatrices() {
  if (!Graphics_HasDevice()) return;
  const Matrix id = Matrix_Identity();
  Graphics_SetMatrix(kMatrixWorld, id.m);
  Graphics_SetMatrix(kMatrixView, id.m);
  Graphics_SetMatrix(kMatrixProjection, id.m);
}

CCamera* DefaultCamera() {
  CameraManager& cams = Cameras();
  if (cams.defaultCameraId != -1)
    if (CCamera* c = cams.GetCamera(cams.defaultCameraId)) return c;
  if (!cams.fallbackCamera) cams.fallbackCamera = cams.CreateCamera();
  return cams.fallbackCamera;
}

void ApplyCamera(CCamera* cam, const Matrix& view, const Matrix& projection) {
  if (!cam) return;
  cam->SetViewMat(view);
  cam->SetProjMat(projection);
  cam->Apply();
}

// The uniform of a handle of the current device shader, or false.
bool UniformOk(int32_t handle) {
  const GRShader* s = Shader_CurrentDevice();
  return s && handle >= 0 && size_t(handle) < s->uniforms.size();
}

void Upload(int32_t handle, const float* values, int bytes) {
  if (!UniformOk(handle)) return;
  Shader_SetUniform(Shader_CurrentDevice(), handle, values, bytes);
}

void UploadInt(int32_t handle, int32_t v) {
  if (!UniformOk(handle)) return;
  Shader_SetUniform(Shader_CurrentDevice(), handle, &v, 4);
}

double TimeModulated(double v, float m, double t) {
  if (m > 0 && std::fabs(v) > 0) {
    const double period = double(m) / std::fabs(v);
    return std::fmod(t, period) / period * (v > 0 ? 1.0 : -1.0);
  }
  return v;
}

// A number from a stored parameter value; strings convert when they read as numbers, anything
// else is 0 (a script may store anything through the parameter setters).
double NumberOf(const RValue* v) {
  double d = 0;
  if (Value_AsNumber(v, &d)) return d;
  if (RValue_GetKind(v) == VALUE_STRING) {
    const char* t = RValue_GetStringText(v);
    char* end = nullptr;
    d = t ? std::strtod(t, &end) : 0;
    if (!t || end == t || !std::isfinite(d)) d = 0;
  }
  return d;
}

int32_t IntOf(const RValue* v) {
  const double d = NumberOf(v);
  if (!(d == d)) return 0;
  return d >= 2147483647.0 ? 2147483647 : d <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(d);
}

// Converted parameter arrays: on the stack up to this length, on the heap beyond.
constexpr int32_t kStackValues = 64;

void UploadSampler(FilterHost* h, int32_t i, const EffectParam& p, const RValue* v) {
  const int32_t index = IntOf(v);
  CSprite* sprite = Sprite_Data(index);
  if (!sprite) {
    const vm::BuiltinFunction* running = vm::Builtin_Current();
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                     running && running->name ? running->name : "layer_end", 1, "sprite", index, Sprite_Count());
    return;
  }
  if (sprite->kind == 1 || sprite->kind == 2 || sprite->kind == 3) return;
  int32_t texture = -1;
  if (!sprite->pageEntries.empty() && sprite->pageEntries[0]) texture = sprite->pageEntries[0]->texture;
  else if (!sprite->textureIds.empty()) texture = sprite->textureIds[0];
  const int32_t stage = h->paramHandles[i];
  GRTexture* device = nullptr;
  if (texture >= 0 && Texture_EnsureLoaded(texture, false, true, false, true))
    if (const TextureEntry* e = Texture_Get(texture)) device = e->device;
  Graphics_FlushBatch();
  if (stage >= 0 && stage < 8) RSM::SetTexture(uint32_t(stage), device);
  if (stage >= 0) Graphics_SetTexture(stage, device, false);
  const float w = float(sprite->width), hgt = float(sprite->height);
  const float dims[2] = {w, hgt};
  const float texel[2] = {w > 0 ? 1.0f / w : 0.0f, hgt > 0 ? 1.0f / hgt : 0.0f};
  Upload(h->dimensionHandles[i], dims, 8);
  Upload(h->texelHandles[i], texel, 8);
  if (stage >= 0 && stage < 8) {
    RSM::SetTexRepeat(uint32_t(stage), p.repeat != 0);
    RSM::SetTexFilter(uint32_t(stage), p.filter != 0);
  }
}

void UploadParameters(FilterHost* h, double seconds) {
  EffectInfo* d = h->definition;
  if (!d || !h->paramHandles) return;
  for (int32_t i = 0; i < d->paramCount; ++i) {
    const EffectParam& p = d->params[i];
    const RValue* v = Struct_GetMemberIfSet(h, p.name);
    if (!v) continue;
    const int32_t handle = h->paramHandles[i];
    if (RValue_GetKind(v) == VALUE_ARRAY) {
      const RefArray* a = v->arr;
      const int32_t n = a ? a->length : 0;
      if (n <= 0 || p.type == kEffectParamSampler || p.type == kEffectParamUnknown) continue;
      // A long script array must not overflow the stack.
      float stackValues[kStackValues];
      std::vector<float> heap;
      float* buffer = stackValues;
      if (n > kStackValues) {
        heap.resize(size_t(n));
        buffer = heap.data();
      }
      if (p.type == kEffectParamFloat) {
        for (int32_t k = 0; k < n; ++k) buffer[k] = float(TimeModulated(NumberOf(&a->items[k]), p.timeModulation, seconds));
        if (UniformOk(handle)) Shader_SetUniformFArray(handle, n, buffer);
      } else {
        auto* ints = reinterpret_cast<int32_t*>(buffer);
        for (int32_t k = 0; k < n; ++k) ints[k] = IntOf(&a->items[k]);
        if (UniformOk(handle)) Shader_SetUniformIArray(handle, n, ints);
      }
      continue;
    }
    switch (p.type) {
      case kEffectParamFloat: {
        const float f = float(TimeModulated(NumberOf(v), p.timeModulation, seconds));
        Upload(handle, &f, 4);
        break;
      }
      case kEffectParamInt: case kEffectParamBool: UploadInt(handle, IntOf(v)); break;
      case kEffectParamSampler: UploadSampler(h, i, p, v); break;
      default: break;
    }
  }
}

void DrawFullTarget(int32_t surface, float w, float h) {
  const int32_t texture = Surface_GetTexture(surface);
  if (texture < 0) return;
  Texture_DrawExt(texture, 0xFFFFFF, 0, 0, -1, 1, 2.0f / w, -2.0f / h, 0, 1);
  Graphics_FlushBatch();
}

void RequestShader(CShader* s) {
  Shader_Request(s);
  if (Shader_Changed()) Shader_SetCurrent();
}

}  // namespace

// ---- calls -------------------------------------------------------------------------------------------

void Effects_CallMethod(CScriptObject* target, CMethodObject* m, int32_t argc, RValue* args) {
  if (!m) return;
  CScriptObject* self = m->IsBound() ? m->boundSelf.obj : target;
  RValue result;
  RValue_SetUndefined(&result);
  Method_Call(self, self, &result, m, argc, args);
  RValue_Free(&result);
}

void EffectLayers_Step() {
  CRoom* room = Room_Current();
  if (!room) return;
  FrameState& f = F();
  // A step may change the list (an effect set on a layer): walk a copy.
  const std::vector<uint32_t> ids = room->effectLayerIds;
  for (uint32_t id : ids) {
    CLayer* layer = Room_FindLayer(room, int32_t(id));
    if (!layer) continue;
    layer->effectEnabledApplied = layer->effectEnabled;
    if (!layer->visible || !layer->effectEnabled) continue;
    EffectInstance* inst = EffectInstance_FromValue(&layer->effectValue);
    if (!inst || inst->lastStepFrame == f.counter) continue;
    inst->lastStepFrame = f.counter;
    if (inst->host)
      if (CMethodObject* m = Struct_GetMemberIfSet_Method(inst->host, "step")) Effects_CallMethod(inst->host, m);
  }
  TempSurface_Collect();
  ++f.counter;
}

void EffectLayers_CallRoomEvent(const char* name) {
  CRoom* room = Room_Current();
  if (!room || !name) return;
  const std::vector<uint32_t> ids = room->effectLayerIds;
  for (uint32_t id : ids) {
    CLayer* layer = Room_FindLayer(room, int32_t(id));
    EffectInstance* inst = layer ? EffectInstance_FromValue(&layer->effectValue) : nullptr;
    if (inst && inst->host)
      if (CMethodObject* m = Struct_GetMemberIfSet_Method(inst->host, name)) Effects_CallMethod(inst->host, m);
  }
}

void EffectLayers_LayerMethod(CLayer* layer, const char* name, int32_t subtype) {
  EffectInstance* inst = layer ? EffectInstance_FromValue(&layer->effectValue) : nullptr;
  if (!inst || !inst->host) return;
  CMethodObject* m = Struct_GetMemberIfSet_Method(inst->host, name);
  if (!m) return;
  // Put back even when the method raises.
  struct EventScope {
    vm::EventState saved = vm::Event_State();
    ~EventScope() { vm::Event_State() = saved; }
  } scope;
  vm::Event_State().type = 8;
  vm::Event_State().number = subtype;
  RValue arg;
  RValue_SetReal(&arg, double(layer->id));
  Effects_CallMethod(inst->host, m, 1, &arg);
}

int32_t EffectLayers_FrameCounter() { return F().counter; }

// ---- temporary surfaces --------------------------------------------------------------------------------

int32_t TempSurface_Acquire(int32_t width, int32_t height) {
  FrameState& f = F();
  for (TempSurface* t : f.pool)
    if (t && !t->inUse && t->width == width && t->height == height && Surface_Exists(t->surface)) {
      t->inUse = 1;
      return t->surface;
    }
  auto* t = new TempSurface{width, height, Surface_Create(width, height, -1, 6), -1, 1};
  f.pool.push_back(t);
  return t->surface;
}

void TempSurface_Release(int32_t surface) {
  FrameState& f = F();
  for (TempSurface* t : f.pool) {
    if (!t || t->surface != surface) continue;
    if (t->inUse) {
      t->inUse = 0;
      t->releaseFrame = f.counter;
    } else {
      OutputConsole()->Output("Warning: releasing temporary surface %d that is not in use\n", surface);
    }
  }
}

void TempSurface_Collect() {
  FrameState& f = F();
  auto& pool = f.pool;
  for (size_t i = 0; i < pool.size();) {
    TempSurface* t = pool[i];
    if (t && (t->inUse || f.counter - t->releaseFrame < 2) && Surface_Exists(t->surface)) {
      ++i;
      continue;
    }
    if (t) {
      if (t->surface != Surface_ApplicationSurface() && Surface_Exists(t->surface)) {
        Graphics_FlushBatch();
        Surface_Delete(t->surface, false);
      }
      delete t;
    }
    pool[i] = pool.back();
    pool.pop_back();
  }
}

int32_t TempSurface_Count() { return int32_t(F().pool.size()); }

void TempSurface_FreeAll() {
  FrameState& f = F();
  for (TempSurface* t : f.pool) {
    if (!t) continue;
    if (t->surface != Surface_ApplicationSurface() && Surface_Exists(t->surface)) {
      Graphics_FlushBatch();
      Surface_Delete(t->surface, false);
    }
    delete t;
  }
  f.pool.clear();
  f.pool.shrink_to_fit();
}

// ---- the host methods ----------------------------------------------------------------------------------

void FilterHost_Step(FilterHost* h) {
  const int64_t now = Timing_GetTime();
  if (h->startTime == -1) h->startTime = now;
  else h->elapsed = now - h->startTime;
}

void FilterHost_LayerBegin(FilterHost* h) {
  if (!InDrawEvent()) return;
  const RValue* single = Struct_GetMemberIfSet(h, "lcAffectsSingleLayerOnly");
  if (!single || NumberOf(single) < 0.5) return;
  int32_t w, hgt;
  const int32_t target = Surface_GetTarget(0);
  if (target != -1 && Surface_Exists(target)) {
    w = Surface_GetWidth(target), hgt = Surface_GetHeight(target);
  } else {
    w = Graphics_Device().backBufferWidth, hgt = Graphics_Device().backBufferHeight;
  }
  h->layerSurface = TempSurface_Acquire(w, hgt);
  const Matrix* m = Graphics_GetMatrices();
  h->savedWorld = m[kMatrixWorld];
  h->savedView = m[kMatrixView];
  Matrix flip = Matrix_Identity();
  flip.m[5] = -1;
  Matrix_Multiply(&h->flippedProjection, m[kMatrixProjection], flip);
  Surface_SetTarget(0, h->layerSurface, -1);
  Graphics_FlushBatch();
  Graphics_Clear(0, 0, 7, 1.0f);
  Graphics_SetMatrix(kMatrixWorld, h->savedWorld.m);
  ApplyCamera(Cameras().activeCamera, h->savedView, h->flippedProjection);
  RSM::PushState();
  if (RSM::GetRenderState(kRSSepAlpha) == 0 && RSM::GetRenderState(kRSSrcBlend) == kBlendSrcAlpha &&
      RSM::GetRenderState(kRSDestBlend) == kBlendInvSrcAlpha) {
    RSM::SetRenderState(kRSSepAlpha, 1);
    RSM::SetRenderState(kRSSrcBlendAlpha, kBlendInvDestAlpha);
    RSM::SetRenderState(kRSDestBlendAlpha, kBlendOne);
  }
}

void FilterHost_Apply(FilterHost* h) {
  if (!InDrawEvent()) return;
  int32_t source = Surface_GetTarget(0);
  if (source == -1 || !Surface_Exists(source)) return;
  const bool single = h->layerSurface != -1;
  int32_t destination = -1;
  if (!single) {
    destination = TempSurface_Acquire(Surface_GetWidth(source), Surface_GetHeight(source));
  } else {
    RSM::PopState(false);
    Surface_ResetTarget();
    source = h->layerSurface;
    Graphics_SetMatrix(kMatrixWorld, h->savedWorld.m);
    ApplyCamera(DefaultCamera(), h->savedView, h->flippedProjection);
  }
  const int32_t w = Surface_GetWidth(source), hgt = Surface_GetHeight(source);

  CShader* savedShader = Shader_Current();
  RSM::PushState();
  const Matrix saved[3] = {Graphics_GetMatrices()[kMatrixWorld], Graphics_GetMatrices()[kMatrixView],
                           Graphics_GetMatrices()[kMatrixProjection]};
  const float savedDepth = Draw_Settings().depth;
  float camX = 0, camY = 0;
  if (const CCamera* cam = Cameras().activeCamera) camX = cam->viewX, camY = cam->viewY;

  if (!single) Surface_SetTarget(0, destination, -1);
  // A shader that failed to build raises its error here; the pass still draws and restores
  // everything it changed before the error goes on, or every later draw of the frame goes wrong.
  std::exception_ptr shaderError;
  try {
    RequestShader(h->shader);
  } catch (...) {
    shaderError = std::current_exception();
  }
  RSM::SetRenderState(kRSZTest, 0);
  RSM::SetRenderState(kRSZWrite, 0);
  RSM::SetRenderState(kRSBlend, 0);
  RSM::SetRenderState(kRSColourWrite, 0xF);
  RSM::SetRenderState(kRSCull, 0);
  SetIdentityMatrices();

  const double seconds = double(h->elapsed) / 1000000.0;
  const float t = float(seconds);
  Upload(h->builtinHandles[0], &t, 4);
  Upload(h->builtinHandles[1], &t, 4);
  const float dims[2] = {float(w), float(hgt)};
  const float texel[2] = {w > 0 ? 1.0f / float(w) : 0.0f, hgt > 0 ? 1.0f / float(hgt) : 0.0f};
  Upload(h->builtinHandles[2], dims, 8);
  Upload(h->builtinHandles[3], texel, 8);
  const float cam[2] = {camX, camY};
  Upload(h->builtinHandles[4], cam, 8);
  const float premultiplied = single ? 1.0f : 0.0f;
  Upload(h->builtinHandles[5], &premultiplied, 4);
  UploadParameters(h, seconds);

  if (single) {
    RSM::SetRenderState(kRSBlend, 1);
    RSM::SetRenderState(kRSSepAlpha, 0);
    RSM::SetRenderState(kRSSrcBlend, kBlendOne);
    RSM::SetRenderState(kRSDestBlend, kBlendInvSrcAlpha);
  }
  Draw_Settings().depth = 0;
  CRoom* room = Room_Current();
  if (room && room->viewsEnabled) {
    const int32_t v = Game_State().viewCurrent;
    if (v >= 0 && v < 8) {
      const CView& view = room->views[v];
      if (view.surface != -1 && Surface_Exists(view.surface)) {
        Graphics_SetScissor(0, 0, Surface_GetWidth(view.surface), Surface_GetHeight(view.surface));
      } else {
        const ViewInfoTable& vi = View_Info();
        Graphics_SetScissor(int(float(view.xport) * vi.portScaleX), int(float(view.yport) * vi.portScaleY),
                            int(float(view.wport) * vi.portScaleX), int(float(view.hport) * vi.portScaleY));
      }
    }
  }
  if (Surface_Exists(source) && w > 0 && hgt > 0) DrawFullTarget(source, float(w), float(hgt));

  if (!single) {
    Surface_ResetTarget();
    Graphics_FlushBatch();
    if (Graphics_HasDevice()) Graphics_SetViewport(0, 0, w, hgt);
    SetIdentityMatrices();
    RequestShader(nullptr);
    if (w > 0 && hgt > 0) DrawFullTarget(destination, float(w), float(hgt));
    TempSurface_Release(destination);
  } else {
    TempSurface_Release(h->layerSurface);
    h->layerSurface = -1;
  }

  RSM::PopState(false);
  RequestShader(savedShader);
  Draw_Settings().depth = savedDepth;
  if (Graphics_HasDevice()) {
    Graphics_SetMatrix(kMatrixWorld, saved[0].m);
    Graphics_SetMatrix(kMatrixView, saved[1].m);
    Graphics_SetMatrix(kMatrixProjection, saved[2].m);
  }
  if (shaderError) std::rethrow_exception(shaderError);
}

void FilterHost_RoomEnd(FilterHost* h) {
  if (h->layerSurface != -1 && h->layerSurface != Surface_ApplicationSurface()) {
    Graphics_FlushBatch();
    Surface_Delete(h->layerSurface, false);
  }
  h->layerSurface = -1;
}
