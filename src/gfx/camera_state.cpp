// Camera records of saved games.
#include <new>

#include "buffer/buffer.h"
#include "core/saturate.h"
#include "gfx/camera.h"
#include "gfx/saved_record.h"

namespace {

// Writes the cameras to a saved game and reads them back. The manager stores its slot count and a
// flag per slot, and each present camera adds its own record, whose fields carry no tags, so
// reading must follow the writing order. Loading replaces the existing cameras and places each one
// by the id in its record, not by its position.
int32_t ScriptNumber(const RValue& v) {
  const uint32_t k = RValue_GetKind(&v);
  // A method has no number to save, so it is stored as -1, no script.
  if (k == VALUE_OBJECT) return -1;
  switch (k) {
    case VALUE_REAL: return SaturateInt32(v.val);  // a saved game's number: any double
    case VALUE_INT32: case VALUE_REF: case VALUE_BOOL: return v.v32;
    case VALUE_INT64: return int32_t(v.v64);
    default: return -1;
  }
}

}  // namespace

void CCamera::Serialise(IBuffer* buffer) const {
  SaveWriter w{buffer};
  w.S32(id);
  for (const Matrix* m : {&projection, &view, &viewProjection, &invProjection, &invView, &invViewProjection})
    w.Matrix16(m->m);
  for (float f : {viewX, viewY, viewWidth, viewHeight, speedX, speedY, borderX, borderY, angle}) w.F32(f);
  w.S32(target);
  w.S32(ScriptNumber(beginScript));
  w.S32(ScriptNumber(endScript));
  w.S32(ScriptNumber(updateScript));
  w.S32(is2D);
  w.S32(viewDirty);
}

bool CCamera::Deserialise(IBuffer* buffer) {
  SaveReader r{buffer};
  id = r.S32();
  for (Matrix* m : {&projection, &view, &viewProjection, &invProjection, &invView, &invViewProjection})
    r.Matrix16(m->m);
  for (float* f : {&viewX, &viewY, &viewWidth, &viewHeight, &speedX, &speedY, &borderX, &borderY, &angle})
    *f = r.F32();
  target = r.S32();
  for (RValue* s : {&beginScript, &endScript, &updateScript}) {
    const double v = r.Real();
    RValue_Free(s);
    RValue_SetReal(s, r.ok ? v : -1.0);
  }
  is2D = r.Flag() ? 1 : 0;
  viewDirty = r.Flag() ? 1 : 0;
  // Room ownership is not in the record, so a loaded camera starts without it.
  ownedByRoom = keptWithRoom = 0;
  return r.ok;
}

void CameraManager::Serialise(IBuffer* buffer) const {
  SaveWriter w{buffer};
  w.S32(capacity);
  for (int32_t i = 0; i < capacity; ++i) {
    w.S32(cameras[i] ? 1 : 0);
    if (cameras[i]) cameras[i]->Serialise(buffer);
  }
}

bool CameraManager::Deserialize(IBuffer* buffer) {
  for (int32_t i = 0; i < capacity; ++i)
    if (cameras[i]) DestroyCamera(cameras[i]->id);
  SaveReader r{buffer};
  int32_t slots = 0;
  if (!r.Count(&slots, kMaxCameraId + 1)) return false;
  for (int32_t i = 0; i < slots; ++i) {
    const bool present = r.Flag();
    if (!r.ok) return false;
    if (!present) continue;
    auto* cam = new (std::nothrow) CCamera();
    if (!cam) return false;
    // The camera is the manager's only once InsertAt succeeds, so a failure deletes it here;
    // cameras placed earlier stay.
    if (!cam->Deserialise(buffer) || !InsertAt(cam, cam->id)) {
      delete cam;
      return false;
    }
  }
  return true;
}
