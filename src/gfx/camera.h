// Cameras: a view and projection (with inverses and their product) built from a view area in room
// units, a follow target with borders and speed limits, and begin / end / update scripts. The
// camera manager owns every camera; ids are slot numbers and are reused; nine view slots (the
// default camera, then views 0-7 of the running room) keep the per-frame lookups off the scan.
//
// Cameras read the running room (its size and views) and follow instances through the records of
// src/instance.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "value/script_object.h"
#include "value/value.h"

class IBuffer;
struct CCamera;

// Keeps a camera's script methods reachable for the collector (object kind 7).
struct CameraGCProxy : CScriptObject {
  CCamera* owner = nullptr;
  CameraGCProxy();
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
};

struct CCamera {
  CameraGCProxy* scriptHolder = nullptr;
  Matrix projection, view, viewProjection;
  Matrix invProjection, invView, invViewProjection;
  float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
  float speedX = 0, speedY = 0;  // largest move per update while following; negative: unlimited
  float borderX = 0, borderY = 0;
  float angle = 0;
  int32_t target = -1;  // object index (< 100000) or instance id; -1 none
  int32_t id = -1;
  RValue beginScript, endScript, updateScript;  // script index, method, or -1
  uint8_t is2D = 1;
  uint8_t viewDirty = 0;
  uint8_t ownedByRoom = 0;
  uint8_t keptWithRoom = 0;

  CCamera();
  ~CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  void Free();
  void SetProjMat(const Matrix& m);
  void SetViewMat(const Matrix& m);
  void BuildViewOrtho(float cx, float cy);
  void BuildViewPersp(float cx, float cy);
  void RebuildView();
  void UpdateIs2D();
  void Apply();
  void Update();
  bool RunScript(const RValue& script);
  void SetBeginScript(const RValue& v) { SetScript(&beginScript, v, "camera_set_begin_script"); }
  void SetEndScript(const RValue& v) { SetScript(&endScript, v, "camera_set_end_script"); }
  void SetUpdateScript(const RValue& v) { SetScript(&updateScript, v, "camera_set_update_script"); }
  void SetViewArea(float x, float y, float width, float height, float angle);
  void CopyMatricesFrom(const CCamera& other);
  void Serialise(IBuffer* buffer) const;
  bool Deserialise(IBuffer* buffer);

  // Copies view area, speeds, borders, angle, view and projection (camera_copy_transforms).
  void CopyTransformsFrom(const CCamera& other);

  // Store the matrix and its inverse, then view-projection, its inverse and is2D.
  void StoreView(const Matrix& m);
  void StoreProjection(const Matrix& m);

 private:
  void SetScript(RValue* slot, const RValue& v, const char* builtin);
};

// The frame number that stamps the view-area cache.
uint64_t Camera_FrameNumber();

// The view-area cache of 2-D camera records (16 entries).
struct ViewAreaCacheStats {
  int64_t hits = 0, misses = 0;
};
ViewAreaCacheStats& ViewAreaCache_Stats();
void ViewAreaCache_Clear();

// Saved camera ids above this bound are refused: a saved slot count or id must not ask for
// unbounded memory.
inline constexpr int32_t kMaxCameraId = 65535;

struct CameraManager {
  CCamera* activeCamera = nullptr;
  CScriptObject* scriptInstance = nullptr;
  CCamera** cameras = nullptr;
  CCamera* viewSlots[9] = {};
  int32_t capacity = 0;
  int32_t firstFreeSearch = 0;
  int32_t lastFound = -1;
  CCamera* fallbackCamera = nullptr;
  int32_t defaultCameraId = -1;  // DefaultCameraId

  CCamera* CreateCamera();
  CCamera* GetCamera(int32_t id);
  int32_t FindIndex(int32_t id);
  void DestroyCamera(int32_t id);
  // False when the id is beyond kMaxCameraId or the slots cannot grow (the camera is not placed).
  bool InsertAt(CCamera* camera, int32_t id);
  CCamera* CloneCamera(const CCamera* source);
  void UpdateViewCameras();
  void DestroyAll();
  void DestroyRoomCameras();
  void EnsureScriptInstance();
  void Serialise(IBuffer* buffer) const;
  // False on a truncated or hostile record (what was read so far is kept).
  bool Deserialize(IBuffer* buffer);

 private:
  int32_t PlaceInFreeSlot(CCamera* camera);
  bool Grow(int32_t newCapacity);
};
CameraManager& Cameras();
// Every camera destroyed and the ids from the start (the game's shutdown).
void Cameras_Reset();

// The per-frame view camera update of the running room (Room_UpdateViewCameras).
void Room_UpdateViewCameras();

// Per-view records for the window-to-room mouse mapping and the port scales.
struct ViewInfoRecord {
  uint8_t inUse = 0;
  float x = 0, y = 0, width = 0, height = 0;
  float portX = 0, portY = 0, portWidth = 0, portHeight = 0;
  float angle = 0;
  int32_t surfaceId = -1;
  int32_t cameraId = -1;
};
struct ViewInfoTable {
  ViewInfoRecord records[8];
  int32_t count = 0;
  float portScaleX = 1.0f, portScaleY = 1.0f;  // g_PortScaleX, g_PortScaleY
};
ViewInfoTable& View_Info();

// The 48 camera_* and view_* built-ins, in their registration order.
void Camera_RegisterBuiltins();
