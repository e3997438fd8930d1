// Effect layers: the definitions of filter and effect types (the FEDS chunk, "<type>_info" globals
// or the type's name alone), the script objects that carry an effect on a layer (EffectInstance,
// kind 22, tying a definition to a host: a FilterHost, kind 21, for filters, the game's constructor
// struct for effects), the parameters stored as host members, and the per-frame work: each
// effect's "step", the room events, the temporary-surface pool and the filter pass that runs a
// shader over one layer or over everything drawn so far.
//
// Invariants: definitions live in one map from load to exit and are never removed while a game
// runs, so instances and hosts hold plain pointers to them. An instance keeps its host alive
// (Mark); a host frees its handle arrays when collected. Temporary surfaces are pooled by exact
// size; one unused for two effect steps is freed; the application surface is never freed here.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/hash_map.h"
#include "core/matrix.h"
#include "value/script_object.h"

struct CRoom;
struct CLayer;
struct CShader;

inline constexpr int32_t OBJECT_KIND_FILTER_HOST = 21;
inline constexpr int32_t OBJECT_KIND_EFFECT_INSTANCE = 22;

enum EffectType : uint32_t { kEffectTypeNone = 0, kEffectTypeFilter = 1, kEffectTypeEffect = 2 };
enum EffectParamType : uint32_t {
  kEffectParamUnknown = 0,
  kEffectParamFloat = 1,
  kEffectParamInt = 2,
  kEffectParamBool = 3,
  kEffectParamSampler = 4,
};
// Values a parameter may hold (elements × arraysize); more makes the parameter malformed.
inline constexpr int64_t kEffectParamMaxValues = 65536;

struct EffectParam {
  char* name;            // owned; the host member and the shader uniform or sampler
  char* displayName;     // owned
  float timeModulation;  // "convertValueToTimeModulated"; above 0 turns floats into a sawtooth
  uint32_t type;         // EffectParamType
  int32_t elements;
  int32_t arraySize;     // 0 counts as 1
  void* defaults;        // owned values in the element format, or null
  void* minimum;
  void* maximum;
  uint8_t repeat;        // sampler options
  uint8_t filter;
};

struct EffectInfo {
  char* name;          // owned
  char* displayName;   // owned
  char* target;        // owned: constructor script (effects) or shader name
  uint32_t type;       // EffectType
  int32_t paramCount;  // well-formed parameters
  EffectParam* params; // owned
};

// Bytes per value: float and int 4, bool 1, sampler 8 (an owned name), unknown 0.
int32_t EffectParam_ElementSize(uint32_t type);
// elements × (arraySize or 1).
int32_t EffectParam_ValueCount(const EffectParam* p);

using EffectInfoMap = CHashMap<const char*, EffectInfo*>;
// The one definition map of the process (capacity 8, made on first use).
EffectInfoMap* EffectInfo_Map();
// Empties the map, destroying every definition (exit, tests). Only while no instance is alive.
void EffectInfo_ClearMap();

void EffectInfo_Parse(EffectInfo* info, const char* text, const char* keyName);
EffectInfo* EffectInfo_FindOrCreate(EffectInfoMap* map, const char* name);
EffectInfo* EffectInfo_Register(const char* name, const char* text);
void EffectInfo_Destroy(EffectInfo* info);
void EffectParam_Destroy(EffectParam* param);
// The FEDS chunk: offsets count from the image's first byte. False with *error when an entry, name
// or text lies outside the image; what was read before stays registered.
bool EffectInfo_LoadChunk(const uint8_t* image, uint64_t imageSize, const uint8_t* body, uint32_t length,
                          const char** error);

// ---- hosts and instances
struct FilterHost : CScriptObject {
  CShader* shader = nullptr;
  EffectInfo* definition = nullptr;
  int32_t layerSurface = -1;
  int64_t startTime = -1;   // microseconds of the first "step"
  int64_t elapsed = 0;
  int32_t builtinHandles[6] = {-1, -1, -1, -1, -1, -1};
  int32_t* paramHandles = nullptr;      // owned: sampler slot or uniform handle per parameter
  int32_t* dimensionHandles = nullptr;  // owned: "<name>Dimensions" of samplers
  int32_t* texelHandles = nullptr;      // owned: "<name>TexelSize" of samplers
  Matrix savedWorld{}, savedView{}, flippedProjection{};

  FilterHost(CShader* s, EffectInfo* d);
  ~FilterHost() override;
  void DeleteThis(int flags) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
};
void FilterHost_ResolveBuiltinHandles(FilterHost* host);
void FilterHost_ResolveParamHandles(FilterHost* host);
// The work of "layer_end".
void FilterHost_Apply(FilterHost* host);

struct EffectInstance : CScriptObject {
  CScriptObject* host = nullptr;
  EffectInfo* definition = nullptr;
  int32_t id = 0;
  int32_t lastStepFrame = -1;

  EffectInstance(CScriptObject* h, EffectInfo* d);
  void DeleteThis(int flags) override;
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void Free(bool keepMap) override;
  void ThreadFree(bool keepMap, DecRefList* list) override;
  void ClearWeakRefs() override;
};
// The instance a value holds, or null.
EffectInstance* EffectInstance_FromValue(const RValue* value);
// Sets the id counter (the next id is counter + 1, 0 after 2,147,483,647).
void EffectInstance_SetIdCounter(int32_t counter);

// Null for a null name, an unknown constructor script or shader, or a type of neither kind.
EffectInstance* EffectInstance_Create(EffectInfoMap* map, const char* typeName);

// ---- parameters
void EffectInstance_SetParameterValue(EffectInstance* inst, const char* name, uint32_t type, int32_t count,
                                      const void* values);
void EffectInstance_ResetParameters(EffectInstance* inst);
RValue* EffectInstance_GetParameterSlot(EffectInstance* inst, const char* name);
int32_t EffectInstance_FindParameter(EffectInstance* inst, const char* name, const RValue* value);
int32_t EffectInstance_SetParameters(EffectInstance* inst, CScriptObject* values);
CScriptObject* EffectInstance_GetParameters(EffectInstance* inst);
void EffectInstance_GetParameterNames(EffectInstance* inst, RValue* result);

// ---- layers and the manager
void EffectLayer_Setup(EffectInfoMap* map, CRoom* room, CLayer* layer);
void EffectLayers_SetupRoom(EffectInfoMap* map, CRoom* room);
void EffectLayers_SetupAllRooms();
void EffectLayers_ClearRoom(CRoom* room);
void EffectLayers_ClearAllRooms();
void EffectLayer_Clear(CLayer* layer);

void EffectsManager_Init();
void EffectsManager_Shutdown();
bool EffectsManager_Initialised();
CScriptObject* EffectsManager_Instance();  // the constructors' self, null before Init

// How the manager makes its instance (an instance of the internal object outside any room); the
// runner fills it. Without a hook a plain struct stands in.
using EffectsInstanceFactory = CScriptObject* (*)();
void EffectsManager_SetInstanceFactory(EffectsInstanceFactory factory);

// ---- per frame
void EffectLayers_Step();
void EffectLayers_CallRoomEvent(const char* name);
// The room draw's effectMethod hook: runs the host method `name` with the layer id, as the Draw
// event of `subtype`.
void EffectLayers_LayerMethod(CLayer* layer, const char* name, int32_t subtype);
int32_t EffectLayers_FrameCounter();

int32_t TempSurface_Acquire(int32_t width, int32_t height);
void TempSurface_Release(int32_t surface);
void TempSurface_Collect();
int32_t TempSurface_Count();  // records in the pool (tests)
void TempSurface_FreeAll();
