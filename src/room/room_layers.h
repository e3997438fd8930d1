// Layers of room resources read from the data file, their copy into a running room, clearing a
// room's layers with UI layers parked across room changes, packed tile data, the layers' script
// values with their collector proxy, effect descriptions, and the per-type set-up and teardown of
// elements' run-time objects.
//
// Data-file layer list (offsets count from the file's first byte; a text offset of 0 is none):
// i32 count, then count u32 offsets to layer records. A layer record: name, i32 id, u32 type
// (1 background, 2 instances, 3 assets, 4 tilemap, 6 effect; other types carry nothing), i32 depth,
// f32 x/y offset, f32 h/v speed, u32 visible, u32 effect enabled, effect type name, i32 parameter
// count N, N parameter records {u32 type (0 number, 1 colour "#AARRGGBB" read as hex, 2 text),
// name, value text}, then the type's block (see room_layers_load.cpp). Everything read is checked
// against the file: a record, list or text outside it refuses the chunk.
//
// Effect parameters: records of one name make one entry, in order of first appearance; values
// naming image files (".png", ".jpg") are left out; a record whose kind (number/colour vs text)
// differs from its entry's first record is left out.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "room/layer_types.h"

struct CRoom;
struct CInstance;

// ---- effect descriptions

struct LayerEffectParam {
  char* name;          // owned
  uint32_t valueType;  // 1 f32, 2 four-byte, 3 one-byte, 4 owned texts
  int32_t valueCount;
  void* values;        // owned
};

void LayerEffectParam_Init(LayerEffectParam* p);
void LayerEffectParam_Free(LayerEffectParam* p);
void LayerEffectInfo_Destroy(LayerEffectInfo* info);
void LayerEffectInfo_Delete(LayerEffectInfo* info);
// Deep copy into d (whose old contents are not freed); returns d.
LayerEffectInfo* LayerEffectInfo_Copy(LayerEffectInfo* d, const LayerEffectInfo* s);
// Record type 0 number, 1 colour, 2 text: values per record and bytes per value; the value type.
uint32_t LayerEffectParam_TypeSizes(uint32_t recordType, int32_t* valuesPerRecord, int32_t* bytesPerValue);

// ---- layer script values

// Stores a begin/end script; a value that is not a script index, a method or a script reference
// raises "%s :: invalid script reference" naming layer_script_begin / layer_script_end and is
// stored all the same.
void Layer_SetBeginScript(CLayer* layer, const RValue* value);
void Layer_SetEndScript(CLayer* layer, const RValue* value);
void Layer_SetEffect(CLayer* layer, const RValue* value);
bool Layer_HasBeginScript(const CLayer* layer);
bool Layer_HasEndScript(const CLayer* layer);
void Layer_RememberValues(const CLayer* layer);
// The layer's proxy in the collector's world, made on first need (tests).
LayerGCProxy* Layer_EnsureGCProxy(CLayer* layer);
CLayer* LayerGCProxy_Owner(const LayerGCProxy* proxy);

// ---- data file, copy, clear

// Where a room's layer list comes from: the whole image (records and texts lie inside it), the end
// of the ROOM chunk (packed tiles lie before it) and the room's index (for messages).
struct RoomLayerSource {
  const uint8_t* image = nullptr;
  uint64_t imageSize = 0;
  uint64_t chunkEnd = 0;  // offset from the image's first byte
  uint32_t roomIndex = 0;
};
// The instance layer begin and end scripts run as (Layer_ScriptInstance), made on first use.
CInstance* Layer_EnsureScriptInstance();

// Builds a room resource's layers from the list at `listOffset`. False, with `error` naming the
// room and the layer, when anything points outside; what was built stays in the room.
bool Room_LoadLayersFromData(CRoom* room, const RoomLayerSource& source, uint32_t listOffset, std::string* error);
// Clears the destination's layers and copies the source's, unpacking packed tile data.
void Room_CopyLayers(CRoom* destination, const CRoom* source);
// Destroys the room layers (instances unbound, not destroyed) and parks the UI layers.
void Room_ClearLayers(CRoom* room);
// Moves every parked layer into the current room.
void Room_RestoreParkedLayers();
int32_t Room_ParkedLayerCount();
// Releases the parked layers to the pools (game end, tests).
void Room_FreeParkedLayers();
// Room end: tears down run-time data of every element of the current room's kind-1 layers and
// forgets the layer-script instance.
void Room_TeardownLayerElements();

// Expands packed tile words into dst (exactly n words are ever written; missing ones are 0).
// Reads at most srcSize bytes. Control byte c: bit 7 set, one word repeated (c & 0x7F) + 1 times;
// clear, (c & 0x7F) words copied. Prints "size mismatch got %d expected %d - sz=%d\n" when the data
// describes another count than n. Returns the count the data described.
int64_t Tilemap_DecodeRLE(const uint8_t* src, uint64_t srcSize, uint32_t* dst, int64_t n);
// A tilemap whose words still lie packed in the data file gets an owned array of width × height
// words decoded from there (reading no further than the file's end); otherwise nothing happens.
void Tilemap_Unpack(CLayerTilemapElement* e);
// The most cells a tilemap may hold (4 bytes each); larger sizes are refused, never allocated.
inline constexpr int64_t kTilemapMaxCells = int64_t(1) << 28;
// The tilemap element with that id in the layer-target room; with `layerRequired`, only one that
// sits on a layer. Null when there is none.
CLayerTilemapElement* Tilemap_Find(int32_t elementId, bool layerRequired);
// New size (sizes below 1 become 1): cells keep their (cx, cy), new cells are 0. False, with
// nothing changed, when the size holds more than kTilemapMaxCells cells or memory ran out.
bool Tilemap_Resize(CLayerTilemapElement* e, int32_t width, int32_t height);
// The number of bytes a packed stream of n words takes, -1 when it does not fit in srcSize.
int64_t Tilemap_PackedSize(const uint8_t* src, uint64_t srcSize, int64_t n);

// Shutdown: frees every pooled record with what it owns.
void LayerPools_Free();

// ---- run-time set-up and teardown

// Tile-batch source tiles: an 8-byte head holding the i32 count, then that many pointers to
// 48-byte legacy tile records.
struct LegacyTileRecord {
  int32_t x, y, background, sourceX, sourceY, width, height, extra0, extra1;
  float xscale, yscale;
  uint32_t colour;
};
static_assert(sizeof(LegacyTileRecord) == 48, "legacy tile records are 48 bytes");
int32_t TileBatch_SourceCount(const void* tiles);
const LegacyTileRecord* TileBatch_SourceRecord(const void* tiles, int32_t i);
// A new owned block of `count` records (copied) in the layout above.
void* TileBatch_MakeSource(const LegacyTileRecord* const* records, int32_t count);

void TileBatchElement_Build(CRoom* room, CLayer* layer, CLayerTileBatchElement* e);
LinkedList<TileBatchBlock>* TileBatchBlockList_Create(LinkedList<TileBatchBlock>* list, int32_t n);
TileBatchBlock* TileBatchBlock_Init(TileBatchBlock* block);
void TileBatchElement_ReleaseBlocks(CLayerTileBatchElement* e);
void TileBatchBlockList_Free(LinkedList<TileBatchBlock>* list);
void ParticleSystemElement_Create(CRoom* room, CLayer* layer, CLayerParticleSystemElement* e);
void ParticleSystemElement_Destroy(CRoom* room, CLayerParticleSystemElement* e);

// The particle engine sits above the layers: it fills these (Particle_InstallRoomHooks). Null
// members do nothing.
struct LayerParticleHooks {
  // Makes the system of a newly set-up element from its asset (an element already carrying one
  // is left alone).
  void (*createForElement)(CRoom* room, CLayer* layer, CLayerParticleSystemElement* e) = nullptr;
  // An element torn down while it carries its system destroys that system.
  void (*destroyForElement)(CRoom* room, CLayerParticleSystemElement* e) = nullptr;
};
LayerParticleHooks& Layer_ParticleHooks();
void SequenceElement_CreateInstance(CRoom* room, CLayer* layer, CLayerSequenceElement* e);
void SequenceElement_DestroyInstance(CRoom* room, CLayerSequenceElement* e);
