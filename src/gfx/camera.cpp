/*
 * Keeps the cameras, their view and projection matrices, and the records of the room's eight
 * views. New matrices normally enter through StoreView or StoreProjection, which refresh the
 * inverses, the combined matrix and the 2D flag, and Apply hands the result to the graphics layer.
 * The manager finds cameras by id in a growable array of slots, where null means free, and also
 * holds direct pointers that must be cleared before a camera is deleted. Room_UpdateViewCameras
 * first updates the cameras of visible views, then refills the view records. Manager, view-area
 * cache and records live in one shared state object.
 */
#include "gfx/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "buffer/buffer.h"
#include "gfx/device/batch.h"
#include "gfx/device/device.h"
#include "gfx/projection.h"
#include "gfx/surface.h"
#include "instance/game_state.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "value/gc.h"
#include "vm/args.h"
#include "vm/errors.h"
#include "vm/methods.h"
#include "vm/services.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

// ---- the view-area cache: whole camera records keyed by their 2-D view area

struct CacheEntry {
  int64_t stamp = -1;  // frame of last use; -1 empty
  float x = 0, y = 0, w = 0, h = 0, angle = 0;
  // In order: projection, view, their product, then the inverses of those three. SetViewArea fills
  // and reads these by index, so both places must keep the same order.
  Matrix m[6];
};

struct CameraState {
  CameraManager manager;
  CacheEntry cache[16];
  ViewAreaCacheStats stats;
  ViewInfoTable views;
};

// Built on the first call, so code running during static initialisation can use it whatever the
// order of the source files.
CameraState& C() {
  static CameraState s;
  return s;
}

// The tolerance is absolute. From 128 upwards neighbouring floats are further apart than this, so
// there the test amounts to exact equality. NaN never matches.
bool Near(float a, float b) { return std::fabs(double(a) - double(b)) <= 0.00001; }

// The value for "no script": RunScript treats an index of -1 as nothing to run.
RValue MinusOne() {
  RValue v;
  RValue_SetReal(&v, -1.0);
  return v;
}

void ReleaseScript(RValue* v) { RValue_Clear(v); }

}  // namespace

// ---- GC proxy

CameraGCProxy::CameraGCProxy() : CScriptObject(0, VALUE_UNSET) {
  objectKind = OBJECT_KIND_NATIVE_HOLDER;
  slot = GC_AllocObjectSlot(this);
  // Paired with GC_RemoveKeepAlive in CCamera::Free.
  GC_AddKeepAlive(this);
}

// Passes the camera's three script values on to the collector, but only when the base class call
// returns non-zero. The owner is null once the camera has been freed, so a proxy that outlives its
// camera does not read freed memory.
int CameraGCProxy::Mark(uint8_t* bitmap, int32_t bits) {
  if (!CScriptObject::Mark(bitmap, bits)) return 0;
  if (owner) {
    GC_RememberValue(&owner->beginScript);
    GC_RememberValue(&owner->endScript);
    GC_RememberValue(&owner->updateScript);
  }
  return 1;
}

// Runs the destructor and releases the memory only if bit 0 of flags is set. The object must not
// be touched after this call.
void CameraGCProxy::DeleteThis(int flags) {
  this->~CameraGCProxy();
  if (flags & 1) ::operator delete(this);
}

void CameraGCProxy::Free(bool keepMap) {
  ClearVars(keepMap, nullptr);
  DeleteThis(1);
}

void CameraGCProxy::ThreadFree(bool keepMap, DecRefList* list) {
  ClearVars(keepMap, list);
  DeleteThis(1);
}

// ---- camera

CCamera::CCamera() {
  projection = view = viewProjection = invProjection = invView = invViewProjection = Matrix_Identity();
  beginScript = endScript = updateScript = MinusOne();
}

CCamera::~CCamera() { Free(); }

void CCamera::Free() {
  if (scriptHolder) {
    // The link back is cut first, so that a later Mark on the proxy skips the script values
    // released below.
    scriptHolder->owner = nullptr;
    CameraGCProxy* h = scriptHolder;
    scriptHolder = nullptr;
    GC_RemoveKeepAlive(h);
    // Without a collector root nothing else would ever release it.
    if (!GC_KeepAliveRoot()) h->DeleteThis(1);
  }
  ReleaseScript(&beginScript);
  ReleaseScript(&endScript);
  ReleaseScript(&updateScript);
}

// The product has to be rebuilt before its inverse is taken. When both matrices change, the second
// Store call is the one that leaves the product right, so callers make both calls before using it.
void CCamera::StoreView(const Matrix& m) {
  view = m;
  invView = m;
  Matrix_Invert(&invView);
  Matrix_Multiply(&viewProjection, view, projection);
  invViewProjection = viewProjection;
  Matrix_Invert(&invViewProjection);
  UpdateIs2D();
}

void CCamera::StoreProjection(const Matrix& m) {
  projection = m;
  invProjection = m;
  Matrix_Invert(&invProjection);
  Matrix_Multiply(&viewProjection, view, projection);
  invViewProjection = viewProjection;
  Matrix_Invert(&invViewProjection);
  UpdateIs2D();
}

void CCamera::SetProjMat(const Matrix& m) { StoreProjection(m); }
void CCamera::SetViewMat(const Matrix& m) { StoreView(m); }

// Places the eye at distance d on the negative z side, looking straight at the z = 0 plane. The
// angle is in degrees and only turns the up vector: 0 gives (0, 1, 0) and 90 gives about (-1, 0,
// 0).
static void LookAtForCamera(Matrix* out, float cx, float cy, float d, float angle) {
  const float a = -angle * kDegToRad;
  const float eye[3] = {cx, cy, -d};
  const float at[3] = {cx, cy, 0};
  const float up[3] = {std::sin(a), std::cos(a), 0};
  Matrix_LookAt(out, eye, at, up);
}

void CCamera::BuildViewOrtho(float cx, float cy) {
  Matrix v;
  LookAtForCamera(&v, cx, cy, 16000.0f, angle);
  StoreView(v);
  Matrix p = Matrix_Identity();
  // An area with no width or height keeps the identity projection, which avoids a division by
  // zero.
  if (viewWidth != 0 && viewHeight != 0) {
    p = Matrix{};
    // Maps half the area to 1: with a width of 640, a point 320 from the centre lands on the edge.
    p.m[0] = 2.0f / viewWidth;
    p.m[5] = 2.0f / viewHeight;
    // With the eye 16000 away, the z = 0 plane gets depth 16000 / 32000 = 0.5, leaving equal room
    // in front and behind.
    p.m[10] = 1.0f / 32000.0f;
    p.m[15] = 1.0f;
  }
  StoreProjection(p);
  viewDirty = 0;
}

// The ratio is negative, so y is flipped: 640 by 480 gives r = -0.75 and a y scale of about -2.67.
// A zero or non-finite ratio returns the identity. The depth terms map z = 1 to 0 and z = 32000 to
// 1.
static Matrix PerspectiveForArea(float w, float h) {
  const float r = w != 0 ? -h / w : 0.0f;
  if (r == 0 || !std::isfinite(r)) return Matrix_Identity();
  Matrix p{};
  p.m[0] = 2.0f;
  p.m[5] = 2.0f / r;
  p.m[10] = 32000.0f / 31999.0f;
  p.m[11] = 1.0f;
  p.m[14] = -32000.0f / 31999.0f;
  return p;
}

void CCamera::BuildViewPersp(float cx, float cy) {
  Matrix v;
  // The distance equals the view width, which fits the x scale of 2: half of a 640 wide area gives
  // 2 * 320 / 640 = 1, so the area fills the view exactly at z = 0.
  LookAtForCamera(&v, cx, cy, viewWidth, angle);
  StoreView(v);
  StoreProjection(PerspectiveForArea(viewWidth, viewHeight));
  viewDirty = 0;
}

// Turns the stored top-left corner into a centre and keeps the kind of projection the camera has
// now, judged by the perspective term. Matrices set by hand are replaced by ones derived from the
// area.
void CCamera::RebuildView() {
  const float cx = viewX + viewWidth * 0.5f, cy = viewY + viewHeight * 0.5f;
  if (projection.at(2, 3) != 0) BuildViewPersp(cx, cy);
  else BuildViewOrtho(cx, cy);
}

// Holds when the projection has no perspective or cross terms and the view does not tilt. Rotation
// within the plane still counts as 2D. SetViewArea uses this flag to decide whether the cache
// applies.
void CCamera::UpdateIs2D() {
  const Matrix& p = projection;
  is2D = p.at(0, 1) == 0 && p.at(0, 2) == 0 && p.at(1, 0) == 0 && p.at(1, 2) == 0 && p.at(2, 0) == 0 &&
         p.at(2, 1) == 0 && p.at(2, 3) == 0 && view.at(0, 2) == 0 && view.at(1, 2) == 0;
}

void CCamera::Apply() {
  if (viewDirty) RebuildView();
  Graphics_UpdateViewFromMatrices(view, projection, &invView, &invViewProjection);
  Matrix flip = Matrix_Identity();
  flip.m[5] = -1.0f;
  // The y flip goes only into the matrix sent to the device. The stored projection and the
  // inverses passed on above stay unflipped.
  const Matrix drawProjection = Matrix_Product(projection, flip);
  if (Graphics_HasDevice()) Graphics_SetMatrices(nullptr, view.m, drawProjection.m);
}

void CCamera::Update() {
  // A script that runs replaces target following altogether; only a pending rebuild is still done.
  if (RunScript(updateScript)) {
    if (viewDirty) RebuildView();
    return;
  }
  if (target >= 0) {
    CInstance* inst = nullptr;
    constexpr uint32_t kSkip = kInstDeleted | kInstDeactivated | kInstTimedDestroy;
    // Instances with any of these flags are not followed.
    if (target < 100000) {
      // A target below 100000 is an object index, and the first usable instance in its list is
      // followed. Larger values name one particular instance.
      if (CObjectDef* def = Object_Find(target)) {
        for (InstanceNode* n = def->instances.head; n; n = n->next)
          if (n->value && !(n->value->iflags & kSkip)) {
            inst = n->value;
            break;
          }
      }
    } else {
      inst = Instance_Find(target);
      if (inst && (inst->iflags & kSkip)) inst = nullptr;
    }
    if (inst) {
      if (inst->iflags & kInstBBoxDirty) inst->ComputeBoundingBox(true);
      // Moves the view only when the target comes closer to an edge than the border. With size
      // 640, border 100 and the view at 0, a target at 600 gives 600 + 100 - 640 = 60, while one
      // at 300 changes nothing. Borders that together fill the view centre it on the target.
      auto follow = [](float pos, float border, float size, float current) {
        const float ip = std::floor(pos);
        if (2 * border >= size) return ip - size * 0.5f;
        if (ip - border < current) return ip - border;
        if (ip + border > current + size) return ip + border - size;
        return current;
      };
      float nx = follow(inst->x, borderX, viewWidth, viewX);
      float ny = follow(inst->y, borderY, viewHeight, viewY);
      if (CRoom* room = Room_Current()) {
        // The far edge is checked last and so wins when the room is smaller than the view: a 500
        // wide room with a 640 wide view gives -140.
        nx = std::max(0.0f, nx);
        if (nx + viewWidth > float(room->width)) nx = float(room->width) - viewWidth;
        ny = std::max(0.0f, ny);
        if (ny + viewHeight > float(room->height)) ny = float(room->height) - viewHeight;
      }
      // Caps the step per update: wanting 60 from 0 at speed 4 moves to 4. A negative speed means
      // no cap, and 0 holds the view still. It runs after the room clamp, so the view may take
      // several updates to reach the clamped position.
      auto limit = [](float want, float current, float speed) {
        if (speed >= 0 && std::fabs(want - current) > speed) return want > current ? current + speed : current - speed;
        return want;
      };
      viewX = limit(nx, viewX, speedX);
      viewY = limit(ny, viewY, speedY);
      RebuildView();
      return;
    }
  }
  if (viewDirty) RebuildView();
}

// Returns false when there is nothing to run, which tells Update to do its own following. While
// the script runs, the event state's object index holds the camera's id, and both ways out after
// that change put the old value back.
bool CCamera::RunScript(const RValue& script) {
  const uint32_t kind = RValue_GetKind(&script);
  if (kind == VALUE_NULL || kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return false;
  vm::EventState& ev = vm::Event_State();
  const int32_t savedObject = ev.objectIndex;
  ev.objectIndex = id;
  CScriptObject* self = Cameras().scriptInstance;
  RValue result;
  RValue_SetUndefined(&result);
  if (kind != VALUE_OBJECT) {
    RValue arg = script;
    const int32_t index = vm::GetArgInt32(&arg, 0);
    if (index == -1) {
      ev.objectIndex = savedObject;
      return false;
    }
    RValue fn;
    // Small indices are moved into the range from 100000 up, so 5 is invoked as 100005; larger
    // ones go through unchanged.
    RValue_SetReal(&fn, double(index < 100000 ? index + 100000 : index));
    vm::Method_Invoke(&result, self, self, &fn, 0, nullptr);
  } else {
    vm::Method_Invoke(&result, self, self, &script, 0, nullptr);
  }
  RValue_Free(&result);
  ev.objectIndex = savedObject;
  return true;
}

// Accepts numbers, script references and method objects. Anything else raises an error naming the
// calling builtin and leaves the slot as it was.
void CCamera::SetScript(RValue* slot, const RValue& v, const char* builtin) {
  const uint32_t kind = RValue_GetKind(&v);
  bool ok = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
  const bool method = kind == VALUE_OBJECT && v.obj && v.obj->objectKind == OBJECT_KIND_METHOD;
  if (kind == VALUE_REF && int32_t(uint64_t(v.v64) >> 32) == vm::kRefScript) ok = true;
  if (!ok && !method) {
    vm::RuntimeError("%s :: invalid script reference", builtin);
    return;
  }
  // Plain numbers do not need the proxy, so it is created with the first method object and then
  // shared by all three script slots.
  if (method && !scriptHolder) {
    scriptHolder = new (std::nothrow) CameraGCProxy();
    if (scriptHolder) scriptHolder->owner = this;
  }
  // The assignment happens with the proxy pushed as the current container, and the pop must match
  // the push.
  if (scriptHolder) GC_PushContainer(scriptHolder);
  RValue_Assign(slot, &v);
  if (scriptHolder) GC_PopContainer();
}

// Copies the derived matrices as they are, while CopyTransformsFrom recomputes them through the
// Store calls.
void CCamera::CopyMatricesFrom(const CCamera& o) {
  projection = o.projection;
  view = o.view;
  viewProjection = o.viewProjection;
  invProjection = o.invProjection;
  invView = o.invView;
  invViewProjection = o.invViewProjection;
  viewX = o.viewX;
  viewY = o.viewY;
  viewWidth = o.viewWidth;
  viewHeight = o.viewHeight;
  angle = o.angle;
}

void CCamera::SetViewArea(float x, float y, float w, float h, float a) {
  // The cache is shared by all cameras. That works because BuildViewOrtho derives its matrices
  // from the five area values alone, so an entry made by one camera suits another.
  CameraState& s = C();
  if (is2D) {
    for (CacheEntry& e : s.cache) {
      if (e.stamp < 0 || !Near(e.h, h) || !Near(e.w, w) || !Near(e.x, x) || !Near(e.y, y) || !Near(e.angle, a))
        continue;
      // Renewing the stamp keeps areas in use from being picked for replacement.
      e.stamp = int64_t(Camera_FrameNumber());
      projection = e.m[0], view = e.m[1], viewProjection = e.m[2];
      invProjection = e.m[3], invView = e.m[4], invViewProjection = e.m[5];
      viewX = e.x, viewY = e.y, viewWidth = e.w, viewHeight = e.h, angle = e.angle;
      ++s.stats.hits;
      Apply();
      return;
    }
    ++s.stats.misses;
    viewX = x, viewY = y, viewWidth = w, viewHeight = h, angle = a;
    BuildViewOrtho(x + w * 0.5f, y + h * 0.5f);
    Apply();
    // Takes the first empty entry, or else the one with the oldest stamp. On equal stamps the
    // earlier entry is replaced.
    CacheEntry* pick = nullptr;
    for (CacheEntry& e : s.cache) {
      if (e.stamp < 0) {
        pick = &e;
        break;
      }
      if (!pick || e.stamp < pick->stamp) pick = &e;
    }
    pick->stamp = int64_t(Camera_FrameNumber());
    pick->x = x, pick->y = y, pick->w = w, pick->h = h, pick->angle = a;
    pick->m[0] = projection, pick->m[1] = view, pick->m[2] = viewProjection;
    pick->m[3] = invProjection, pick->m[4] = invView, pick->m[5] = invViewProjection;
    return;
  }
  // A camera that is not 2D bypasses the cache, and its own area fields and angle keep their old
  // values.
  const float savedAngle = angle;
  angle = a;
  Matrix v;
  LookAtForCamera(&v, x + w * 0.5f, y + h * 0.5f, w, a);
  angle = savedAngle;
  StoreView(v);
  StoreProjection(PerspectiveForArea(w, h));
  // Must be cleared before Apply, which would otherwise rebuild from the old area fields and lose
  // the matrices just stored.
  viewDirty = 0;
  Apply();
  float* area = Graphics_View().viewArea;
  area[0] = x, area[1] = y, area[2] = w, area[3] = h, area[4] = a;
  Graphics_SetViewBounds(x, y, w, h, a);
}

void CCamera::CopyTransformsFrom(const CCamera& o) {
  viewX = o.viewX, viewY = o.viewY, viewWidth = o.viewWidth, viewHeight = o.viewHeight;
  speedX = o.speedX, speedY = o.speedY, borderX = o.borderX, borderY = o.borderY, angle = o.angle;
  StoreView(o.view);
  StoreProjection(o.projection);
}

uint64_t Camera_FrameNumber() { return Graphics_BatchFrame(); }
ViewAreaCacheStats& ViewAreaCache_Stats() { return C().stats; }
// A negative stamp is enough to empty an entry; the matrices behind it are then never read.
void ViewAreaCache_Clear() {
  for (CacheEntry& e : C().cache) e.stamp = -1;
  C().stats = {};
}

// ---- manager

CameraManager& Cameras() { return C().manager; }
ViewInfoTable& View_Info() { return C().views; }

bool CameraManager::Grow(int32_t newCapacity) {
  // The result goes into a separate pointer, so a failed realloc leaves the old array and capacity
  // usable.
  auto** grown = static_cast<CCamera**>(std::realloc(cameras, sizeof(CCamera*) * size_t(newCapacity)));
  if (!grown) {
    vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                     (unsigned long long)(sizeof(CCamera*) * size_t(newCapacity)));
    return false;
  }
  // realloc leaves the added part uninitialised, and the slot searches depend on null meaning
  // free.
  for (int32_t i = capacity; i < newCapacity; ++i) grown[i] = nullptr;
  cameras = grown;
  capacity = newCapacity;
  return true;
}

// Returns the slot used, or -1 if the array could not grow. Capacity goes 1, 2, 4 and so on, and
// when it is full the first new slot is the old capacity. Setting the camera's id is left to the
// caller.
int32_t CameraManager::PlaceInFreeSlot(CCamera* camera) {
  if (capacity == 0 && !Grow(1)) return -1;
  for (int32_t i = std::max(0, firstFreeSearch); i < capacity; ++i) {
    if (!cameras[i]) {
      cameras[i] = camera;
      return i;
    }
  }
  const int32_t slot = capacity;
  if (!Grow(capacity * 2)) return -1;
  cameras[slot] = camera;
  return slot;
}

CCamera* CameraManager::CreateCamera() {
  auto* cam = new (std::nothrow) CCamera();
  if (!cam) {
    vm::RuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                     (unsigned long long)sizeof(CCamera));
    return nullptr;
  }
  const int32_t slot = PlaceInFreeSlot(cam);
  if (slot < 0) {
    delete cam;
    return nullptr;
  }
  cam->id = slot;
  lastFound = slot;
  return cam;
}

// Tries the last hit, then the view slots, then every slot. Matches go by the id stored in the
// camera, not by array position.
CCamera* CameraManager::GetCamera(int32_t id) {
  if (lastFound >= 0 && lastFound < capacity && cameras[lastFound] && cameras[lastFound]->id == id)
    return cameras[lastFound];
  for (CCamera* c : viewSlots)
    if (c && c->id == id) return c;
  if (id == -1) return nullptr;
  for (int32_t i = 0; i < capacity; ++i) {
    if (cameras[i] && cameras[i]->id == id) {
      lastFound = i;
      return cameras[i];
    }
  }
  return nullptr;
}

int32_t CameraManager::FindIndex(int32_t id) {
  if (id == -1) return -1;
  if (lastFound >= 0 && lastFound < capacity && cameras[lastFound] && cameras[lastFound]->id == id) return lastFound;
  for (int32_t i = 0; i < capacity; ++i) {
    if (cameras[i] && cameras[i]->id == id) {
      lastFound = i;
      return i;
    }
  }
  return -1;
}

// The manager's direct pointers are cleared before the delete so that none is left dangling. An
// unknown id does nothing.
void CameraManager::DestroyCamera(int32_t id) {
  const int32_t slot = FindIndex(id);
  if (slot < 0) return;
  CCamera* cam = cameras[slot];
  if (activeCamera == cam) activeCamera = nullptr;
  if (fallbackCamera == cam) fallbackCamera = nullptr;
  for (CCamera*& v : viewSlots)
    if (v == cam) v = nullptr;
  delete cam;  // the destructor runs CCamera::Free
  cameras[slot] = nullptr;
  if (lastFound == slot) lastFound = -1;
  // Runs only after the slot is null, since it searches the array again and would otherwise pick
  // up the deleted camera.
  UpdateViewCameras();
}

// An id of -1 takes any free slot; otherwise the camera goes to exactly that slot and a camera
// already there is destroyed. On false the camera was not stored and stays with the caller.
bool CameraManager::InsertAt(CCamera* camera, int32_t id) {
  if (id == -1) {
    const int32_t slot = PlaceInFreeSlot(camera);
    if (slot < 0) return false;
    camera->id = slot;
    return true;
  }
  if (id < 0 || id > kMaxCameraId) return false;
  if (id >= capacity) {
    int32_t grown = capacity * 2;
    // If doubling is not enough, room is made past the id: with capacity 4, id 5 grows to 8 and id
    // 20 to 36.
    if (grown <= id) grown = id + 16;
    if (!Grow(grown)) return false;
  }
  if (cameras[id]) DestroyCamera(cameras[id]->id);
  cameras[id] = camera;
  camera->id = id;
  return true;
}

// A null source gives a plain new camera. The copy has its own id and is marked as owned by the
// room, so DestroyRoomCameras removes it unless keptWithRoom is set.
CCamera* CameraManager::CloneCamera(const CCamera* src) {
  CCamera* c = CreateCamera();
  if (!c || !src) return c;
  c->viewX = src->viewX, c->viewY = src->viewY, c->viewWidth = src->viewWidth, c->viewHeight = src->viewHeight;
  c->speedX = src->speedX, c->speedY = src->speedY, c->borderX = src->borderX, c->borderY = src->borderY;
  c->angle = src->angle;
  c->target = src->target;
  c->SetBeginScript(src->beginScript);
  c->SetEndScript(src->endScript);
  c->SetUpdateScript(src->updateScript);
  c->StoreView(src->view);
  c->StoreProjection(src->projection);
  c->viewDirty = src->viewDirty;
  c->ownedByRoom = 1;
  return c;
}

void CameraManager::UpdateViewCameras() {
  CRoom* room = Room_Current();
  if (!room) return;
  // Unlike GetCamera, this does not consult the view slots, because they are what is being
  // refreshed.
  auto find = [this](int32_t id) -> CCamera* {
    if (id == -1) return nullptr;
    if (lastFound >= 0 && lastFound < capacity && cameras[lastFound] && cameras[lastFound]->id == id)
      return cameras[lastFound];
    for (int32_t i = 0; i < capacity; ++i)
      if (cameras[i] && cameras[i]->id == id) return cameras[i];
    return nullptr;
  };
  // Slot 0 is the default camera and slots 1 to 8 follow the room's views 0 to 7.
  viewSlots[0] = find(defaultCameraId);
  for (int i = 0; i < 8; ++i) viewSlots[1 + i] = find(room->views[i].camera);
}

// Deletes the cameras but keeps the array and its capacity for reuse; Cameras_Reset frees the
// array too.
void CameraManager::DestroyAll() {
  for (int32_t i = 0; i < capacity; ++i) {
    delete cameras[i];
    cameras[i] = nullptr;
  }
  for (CCamera*& v : viewSlots) v = nullptr;
  activeCamera = nullptr;
  scriptInstance = nullptr;
  fallbackCamera = nullptr;
  lastFound = -1;
}

void Cameras_Reset() {
  CameraManager& c = Cameras();
  c.DestroyAll();
  std::free(c.cameras);
  c = CameraManager{};
}

void CameraManager::DestroyRoomCameras() {
  scriptInstance = nullptr;
  for (int32_t i = std::max(0, firstFreeSearch); i < capacity; ++i) {
    CCamera* c = cameras[i];
    if (c && c->ownedByRoom && !c->keptWithRoom) DestroyCamera(c->id);
  }
  // Needed at the end because each DestroyCamera call refills these slots from the current room.
  for (CCamera*& v : viewSlots) v = nullptr;
}

// The instance made here is what RunScript passes as self and other to camera scripts.
void CameraManager::EnsureScriptInstance() {
  if (!scriptInstance) scriptInstance = CInstance::Create(0, -1, false, 0, 0);
  UpdateViewCameras();
}

void Room_UpdateViewCameras() {
  CRoom* room = Room_Current();
  if (!room) return;
  ViewInfoTable& info = View_Info();
  if (!room->viewsEnabled) {
    for (ViewInfoRecord& r : info.records) {
      // Clearing inUse along with the count means a second call with views off subtracts nothing
      // more.
      if (r.inUse) --info.count;
      r.inUse = 0;
    }
    return;
  }
  GameState& game = Game_State();
  for (int i = 0; i < 8; ++i) {
    const CView& v = room->views[i];
    if (!v.visible) continue;
    // Set before Update so that a camera script can tell which view it is running for.
    game.viewCurrent = i;
    if (v.camera != -1)
      if (CCamera* cam = Cameras().GetCamera(v.camera)) cam->Update();
  }
  game.viewCurrent = 0;
  // Start values turned inside out, so the first visible port replaces all four.
  float left = 999999, top = 999999, right = -999999, bottom = -999999;
  for (int i = 0; i < 8; ++i) {
    ViewInfoRecord& r = info.records[i];
    // The count has to drop before the record is reset, because the reset loses inUse.
    if (r.inUse) --info.count;
    r = ViewInfoRecord{};
    const CView& v = room->views[i];
    if (!v.visible) continue;
    r.inUse = 1;
    ++info.count;
    r.x = v.xview, r.y = v.yview, r.width = v.wview, r.height = v.hview;
    r.portX = float(v.xport), r.portY = float(v.yport), r.portWidth = float(v.wport), r.portHeight = float(v.hport);
    r.angle = v.angle;
    r.surfaceId = v.surface;
    r.cameraId = v.camera;
    left = std::min(left, r.portX);
    top = std::min(top, r.portY);
    right = std::max(right, r.portX + r.portWidth);
    bottom = std::max(bottom, r.portY + r.portHeight);
  }
  const int32_t app = Draw_State().applicationSurface;
  // With no visible view the bounds stay inside out and the old scale is kept.
  if (Surface_Exists(app) && right > left && bottom > top) {
    // Surface size over the extent of all ports together: two 640 wide ports side by side on a 640
    // wide surface give 640 / 1280 = 0.5.
    info.portScaleX = float(Surface_GetWidth(app)) / (right - left);
    info.portScaleY = float(Surface_GetHeight(app)) / (bottom - top);
  }
}
