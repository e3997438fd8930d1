// The resource built-ins: the "Resource.." group (192 entries at fixed positions), the asset
// lookup that joins every per-kind asset table into one namespace (by name across kinds, by
// index within a kind), and the argument resolvers for sequences, animation curves and tracks.
//
// Asset kinds: 0 object, 1 sprite, 2 sound, 3 room, 4 path, 5 script (below 100000 a built-in),
// 6 font, 7 timeline, 8 shader, 9 sequence, 10 animation curve, 11 particle system, 12 tilemap
// (no table), 13 tile set. An asset reference is kind 15 with the index in the low word and
// 0x01000000 + kind in the high word.
//
// Name lookups go through one index over all tables, rebuilt when AssetNames_Generation moves:
// every table raises it when its names change. Tables this folder cannot reach (scripts, shaders,
// sequences, animation curves, particle-system assets) are installed by their owners.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

// Appends the group's 192 entries; installs the asset-name look-up into the VM.
void ResourceBuiltins_Register();
// Binds the bodies of entries other groups register (tileset_get_name, tileset_get_info); called
// once every group is registered.
void ResourceBuiltins_BindLate();

// What the script table (runner) offers these built-ins.
struct ResourceScriptServices {
  int32_t (*count)() = nullptr;              // slots in the script table
  bool (*exists)(int32_t id) = nullptr;      // id 100000 + slot
  const char* (*name)(int32_t id) = nullptr; // without the compiled-name prefix; "<undefined>" when none
  const char* (*rawName)(int32_t slot) = nullptr;  // as stored, null for an empty slot
  int32_t (*findByName)(const char* name) = nullptr;  // id or -1
  // Calls a built-in or a script (a script's arguments are consumed); false when nothing ran.
  bool (*execute)(int32_t id, void* self, void* other, int32_t argc, RValue* result, RValue* argv) = nullptr;
};
void ResourceBuiltins_SetScriptServices(const ResourceScriptServices& services);

// An asset table owned elsewhere (kinds 8 shader, 9 sequence, 10 animation curve, 11 particle
// system): slot count and the name of a filled slot (null: empty). The owner raises
// AssetNames_Changed when names change.
struct ResourceAssetTable {
  int32_t (*count)() = nullptr;
  const char* (*name)(int32_t index) = nullptr;
};
void ResourceBuiltins_SetAssetTable(int32_t kind, const ResourceAssetTable& table);

// The sequence side of the resolvers (filled by the sequence subsystem): the record in a slot of
// the sequence or curve table, a track by id, and what kind of struct an object is.
struct ResourceSequenceHooks {
  void* (*sequenceSlot)(int32_t index) = nullptr;
  void* (*curveSlot)(int32_t index) = nullptr;
  void* (*trackById)(int32_t id) = nullptr;
  void* (*sequenceFromStruct)(CScriptObject* object) = nullptr;  // null: not a sequence struct
  void* (*curveFromStruct)(CScriptObject* object) = nullptr;
  void* (*trackFromStruct)(CScriptObject* object) = nullptr;
};
void ResourceBuiltins_SetSequenceHooks(const ResourceSequenceHooks& hooks);

// The tag store (runner) as the tag built-ins use it. Arrays returned by the two queries are
// MemoryManager blocks; with kind -1 getAssetIds answers indices of every kind.
struct ResourceTagServices {
  int32_t* (*getAssetIds)(const char** names, int32_t count, int32_t kind, int32_t* outCount) = nullptr;
  const char** (*getAssetNames)(const char** names, int32_t count, int32_t* outCount) = nullptr;
  // The asset's tags (count written), null when it has no list.
  const char* const* (*assetTags)(int32_t index, int32_t kind, int32_t* count) = nullptr;
  bool (*hasTags)(int32_t index, int32_t kind, const char** names, int32_t count, bool all) = nullptr;
  bool (*addTags)(int32_t index, int32_t kind, const char** names, int32_t count) = nullptr;
  bool (*removeTags)(int32_t index, int32_t kind, const char** names, int32_t count) = nullptr;
  bool (*clearTags)(int32_t index, int32_t kind) = nullptr;
};
void ResourceBuiltins_SetTagServices(const ResourceTagServices& services);

namespace resource {

inline constexpr int32_t kRefAssetBase = 0x1000000;

// First asset named `name` in the fixed search order; writes its kind. -1 (kind untouched) when none.
int32_t FindAssetByName(const char* name, int32_t* kind);
// Name of asset `index` of `kind`, or null.
const char* GetAssetByKind(int32_t index, int32_t kind);
const char* AssetKindName(int32_t kind);
// Index of an asset reference (kind written), else -1.
int32_t AssetIndexFromRef(const RValue* value, int32_t* kind);
// First built-in registered under `name`, -1 when none.
int32_t FindBuiltinByName(const char* name);

// Argument 0 of a built-in as a record of the sequence subsystem, or null.
void* GetArgAnimCurve(RValue* args);
void* GetArgSequence(RValue* args);
void* GetArgSequenceTrack(RValue* args);

}  // namespace resource
