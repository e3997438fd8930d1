// Records of the layer system: the layer (`CLayer`), the common element head (`CLayerElement`)
// and the nine element records that follow it, the tile-batch block, and the layer side of a
// room (`RoomLayers`).
//
// Invariants: every record comes from the pool of its type (room/layer_pools.h) and goes back to
// it; a record is on at most one list (its layer's element list, the room's layer list, or its
// pool's free list) since they share the records' `next`/`prev` links. Texts (`name`, the text
// element's `text`) either point into the loaded data file and are never freed, or are owned
// copies. The sprite element's `tileArea` and the layer's `savedViewport`/`savedView` are not
// part of the fresh values: a reused record keeps them, and their users set them before reading.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "core/linked_list.h"
#include "room/int_hash_map.h"
#include "value/value.h"

struct CInstance;
struct CLayer;

// Single bits, so that a drawing pass selects layers with a mask of kinds.
enum LayerKind : int32_t {
  kLayerKindRoom = 1,
  kLayerKindUI = 2,   // UI layer laid out in room or display space
  kLayerKindGUI = 4,  // UI layer laid out in GUI space
};

enum LayerElementType : uint32_t {
  kElementBackground = 1,
  kElementInstance = 2,
  kElementTileBatch = 3,
  kElementSprite = 4,
  kElementTilemap = 5,
  kElementParticleSystem = 6,
  kElementTile = 7,
  kElementSequence = 8,
  kElementText = 9,
};

struct CLayerElement {
  uint32_t type;            // LayerElementType
  int32_t id;               // unique within the run; -1 while unnumbered
  uint8_t runtimeReady;     // run-time data set up
  int32_t elementOrder;     // sort key on layers of kind other than 1
  const char* name;         // into the data file or the owning layer's name; never freed here
  CLayer* layer;            // null while unlinked
  void* ownedData;          // freed whenever the element is released
  const float* clipRect;    // left, top, right, bottom the element draws within; null: no clip (not owned)
  CLayerElement* next;
  CLayerElement* prev;
};

struct LayerBackgroundData {
  uint8_t visible;
  uint8_t extraFlag;
  int32_t spriteIndex;
  uint8_t htiled, vtiled;
  float xscale, yscale;
  uint8_t stretch;
  uint32_t blend;
  float alpha;
  float imageIndex;
  float imageSpeed;
  uint32_t speedType;
};

struct CLayerBackgroundElement : CLayerElement {
  LayerBackgroundData* background;  // owned
};

struct CLayerInstanceElement : CLayerElement {
  int32_t instanceId;
  CInstance* instance;  // null until bound
};

struct TileBatchEntry {
  float x, y;
  int32_t background, sourceX, sourceY, width, height;
  float extra0;
  int32_t extra1;
  float xscale, yscale;
  uint32_t colour;
  float alpha;
  uint32_t visible;
};

struct TileBatchBlock {
  TileBatchEntry entries[32];
  uint32_t used;
  TileBatchBlock* next;
  TileBatchBlock* prev;
};

struct CLayerTileBatchElement : CLayerElement {
  void* tiles;  // i32 count, then that many pointers to legacy tile records; owned unless in the data file
  int32_t tileCount;
  LinkedList<TileBatchBlock> blocks;
};

struct CLayerSpriteElement : CLayerElement {
  int32_t spriteIndex;
  float sequencePosition;
  float sequenceDirection;
  float imageIndex;
  float imageSpeed;
  uint32_t speedType;
  float xscale, yscale;
  float angle;
  uint32_t blend;
  float alpha;
  float x, y;
  uint8_t htiled, vtiled;
  float tileArea[4];  // x, y, width, height; not reset on release
};

struct CLayerTilemapElement : CLayerElement {
  int32_t tileset;
  float x, y;
  int32_t width, height;
  float frame;
  uint32_t* tiles;  // width × height tile words; owned unless in the data file
  uint32_t mask;
};

struct CLayerParticleSystemElement : CLayerElement {
  int32_t system;
  int32_t asset;
  float xScale, yScale;
  float angle;
  uint32_t colour;
  float alpha;
  float x, y;
};

struct CLayerTileElement : CLayerElement {
  uint8_t visible;
  int32_t sprite;
  float x, y;
  int32_t width, height;
  float xScale, yScale;
  float reserved;
  uint32_t blend;
  float alpha;
  int32_t left, top;
};

struct CLayerSequenceElement : CLayerElement {
  int32_t sequenceIndex;
  int32_t instanceIndex;
  float imageSpeed;
  uint32_t speedType;
  float xscale, yscale;
  float angle;
  uint32_t blend;
  float alpha;
  float x, y;
  float headPosition;
  uint64_t changedMask;
};

struct CLayerTextElement : CLayerElement {
  float x, y;
  int32_t font;
  float xscale, yscale;
  float angle;
  uint32_t blend;
  float alpha;
  float xorigin, yorigin;
  char* text;  // owned unless in the data file
  uint32_t alignment;
  float charspacing, linespacing;
  float framew, frameh;
  uint8_t wrap;
};

// The effect description a room-data layer may carry; owned by its layer.
struct LayerEffectParam;
struct LayerEffectInfo {
  char* typeName;  // owned
  int32_t paramCount;
  LayerEffectParam* params;  // owned block
  uint8_t appliesToLayer;
};

struct LayerGCProxy;

// A layer's place in its room's order index (layer_order.cpp): a treap over the list's order whose
// subtrees carry the depths a walk of the list looks for, so that the walks of insertion, depth
// moves and the search by depth each take a descent instead of a pass over the list. The
// aggregates cover the node's subtree; `has` says which of the room-layer and dynamic ones hold.
// The layer's own depth and kind bits are copied in, so that a search reads one record per node.
struct LayerOrderNode {
  CLayer* left = nullptr;
  CLayer* right = nullptr;
  CLayer* parent = nullptr;
  int32_t minDepth = 0, maxDepth = 0;
  int32_t maxRoomDepth = 0;                          // over kind-1 layers
  int32_t minDynamicDepth = 0, maxDynamicDepth = 0;  // over dynamic layers
  int32_t depth = 0;                                 // the layer's own
  uint8_t self = 0;                                  // the layer's own bits, as `has`
  uint8_t has = 0;                                   // 1: a kind-1 layer, 2: a dynamic layer
};

struct CLayer {
  int32_t id;
  int32_t depth;  // larger is further back
  float xOffset, yOffset;
  float hSpeed, vSpeed;
  uint8_t visible;
  uint8_t deleting;  // guards against re-entry while destroyed
  int32_t savedViewport[4];  // not reset on release
  float savedView[4];        // not reset on release
  uint8_t dynamic;  // made at run time for a depth: reused by depth, merged, destroyed when empty
  int32_t kind;     // LayerKind
  const char* name; // into the data file, or an owned copy
  RValue beginScript;
  RValue endScript;
  uint8_t effectEnabledApplied;
  uint8_t effectEnabled;
  RValue effectValue;
  LayerEffectInfo* effectInfo;  // owned
  int32_t shader;
  int32_t effectSystem;  // the particle system of the layer's built-in effects, -1 none
  LinkedList<CLayerElement> elements;
  CLayer* next;
  CLayer* prev;
  LayerGCProxy* gcProxy;
  uint64_t scannedEdit;        // the elements' edit stamp when they were last looked at
  bool scannedInstancesOnly;   // and whether they were all instances then
  LayerOrderNode order;        // in the room's order index while on its list
  CLayer* nameNext;            // the next layer of an equal name in the room's name map
};

// Layer names as the room's name map keys them: ASCII case folded (Layer_NameEquals).
struct LayerNameKey {
  static uint32_t Hash(const char* name);
  static bool Equal(const char* a, const char* b);
};
// Folded name → one of the room's layers of that name, the others chained by `nameNext`. The key
// is the name of a layer in the chain.
using LayerNameMap = CHashMap<const char*, CLayer*, LayerNameKey>;

// The layer side of a room: the room record embeds one. The list holds every layer of a kind other
// than 1 first, then the kind-1 layers, each group in ascending depth.
struct RoomLayers {
  LinkedList<CLayer> layers{nullptr, nullptr, 0, 0};
  IntHashMap layerMap;     // layer id → CLayer
  IdWindowMap elementMap;   // element id → CLayerElement
  IdWindowMap instanceMap;  // instance id → CLayerInstanceElement
  CLayer* orderRoot = nullptr;  // the list's order index (layer_order.cpp)
  LayerNameMap nameMap;         // every named layer of the list
  // Set once an instance element was mapped over another one still bound to the same instance:
  // from then on the map may not name every bound element. Cleared with the map.
  bool instanceMapShadowed = false;
  CLayerElement* cachedElement = nullptr;  // last found by id; cleared when it is destroyed
  int64_t elementMapLookups = 0;           // element-map lookups made by Room_FindElement

  RoomLayers();
  ~RoomLayers();
  RoomLayers(const RoomLayers&) = delete;
  RoomLayers& operator=(const RoomLayers&) = delete;
};

// Destroy overloads for LinkedList::Clear: release what the record owns (not the record itself).
void LinkedList_DestroyRecord(CLayerElement* e);
void LinkedList_DestroyRecord(CLayer* layer);
inline void LinkedList_DestroyRecord(TileBatchBlock*) {}
