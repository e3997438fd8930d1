// Asset lookup by name and kind, the asset_get_* built-ins and the sequence resolvers.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audio/frontend/audio_frontend.h"
#include "builtins/resource/resource_internal.h"
#include "core/asset_names.h"
#include "font/font.h"
#include "instance/objects.h"
#include "instance/path.h"
#include "instance/timeline.h"
#include "room/room_table.h"
#include "sprite/sprite.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace resource {
namespace {

// Maps asset names to a kind and an index, and turns script arguments into asset indexes, names or
// sequence objects. One lazily built index covers the kinds except sounds, which are asked of the
// audio library at lookup time, and tile sets. The first asset added under a name wins, so the
// order in Rebuild must agree with kOrder. Installing script services or an asset table reports a
// name change, and the next lookup then sees another generation and rebuilds. The state is one
// shared object reached through L().
struct NameHash {
  using is_transparent = void;
  // Stored strings and looked-up views hash the same way, so a lookup by C string needs no
  // temporary std::string. The container allows this only when both the hash and the equality are
  // marked transparent.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct NameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct Hit {
  int32_t kind;
  // For kind 5 this is a function number: below 100000 a built-in, from there on a script.
  int32_t index;
};

struct LookupState {
  ResourceScriptServices scripts;
  ResourceAssetTable tables[14];  // only 8..11 are installed from outside
  ResourceSequenceHooks sequences;
  // The first asset of each name in search order, sounds left out (the audio library owns them).
  std::unordered_map<std::string, Hit, NameHash, NameEq> index;
  // Compared with AssetNames_Generation() on lookup; a difference triggers Rebuild.
  uint64_t builtGeneration = 0;
};

LookupState& L() {
  // Created on first use, so the setters at the end can run before any lookup has been made.
  static LookupState s;
  return s;
}

// Search order of the kinds; sounds come third.
constexpr int32_t kOrder[] = {0, 1, 2, 13, 4, 6, 7, 5, 3, 8, 9, 10, 11};

// A lower rank wins a shared name.
int32_t Rank(int32_t kind) {
  for (int32_t i = 0; i < int32_t(sizeof kOrder / sizeof kOrder[0]); ++i)
    if (kOrder[i] == kind) return i;
  // Kinds missing from the order, such as 12, rank behind all the listed ones.
  return 99;
}

void Add(const char* name, int32_t kind, int32_t index) {
  // Nameless slots read back as "" or "<undefined>": neither names an asset.
  if (name == nullptr || *name == 0 || std::strcmp(name, "<undefined>") == 0) return;
  // try_emplace keeps an entry that already exists, so the order of the calls decides which asset
  // owns a shared name.
  L().index.try_emplace(name, Hit{kind, index});
}

void AddTable(int32_t kind) {
  const ResourceAssetTable& t = L().tables[kind];
  // A table that was not installed, or lacks one of the two hooks, adds nothing.
  if (!t.count || !t.name) return;
  const int32_t n = t.count();
  for (int32_t i = 0; i < n; ++i) Add(t.name(i), kind, i);
}

// Built in search order so that the first asset of a name stays.
void Rebuild() {
  LookupState& s = L();
  // Emptied first because Add never overwrites: old entries would otherwise outlive their assets.
  s.index.clear();
  // Objects: the lowest index of a name.
  const std::vector<CObjectDef*>& objects = Object_Slots();
  for (const CObjectDef* d : objects)
    if (d && d->index >= 0) Add(d->name.c_str(), 0, d->index);
  for (int32_t i = 0, n = Sprite_Count(); i < n; ++i)
    if (Sprite_Exists(i)) {
      const char* name = Sprite_GetName(i);
      // When sprites share a name, Sprite_Find decides which one answers to it, so the stored
      // index can differ from i.
      const int32_t found = Sprite_Find(name);
      if (found >= 0) Add(name, 1, found);
    }
  for (int32_t i = 0, n = Path_Count(); i < n; ++i)
    if (Path_Exists(i)) Add(Path_GetName(i), 4, i);
  for (int32_t i = 0, n = Font_Count(); i < n; ++i)
    if (Font_Exists(i)) Add(Font_GetName(i), 6, i);
  for (int32_t i = 0, n = TimeLine_Count(); i < n; ++i)
    if (TimeLine_Exists(i)) Add(TimeLine_GetName(i), 7, i);
  // Scripts answer to their plain and their stored names; the table decides which slot wins.
  if (s.scripts.count && s.scripts.rawName && s.scripts.findByName) {
    for (int32_t i = 0, n = s.scripts.count(); i < n; ++i) {
      const char* raw = s.scripts.rawName(i);
      if (!raw) continue;
      static constexpr char kPrefix[] = "lcl_Script_";
      // "lcl_Script_foo" gives the plain name "foo"; a name without the prefix is its own plain
      // name, and both keys are then the same.
      const char* plain = std::strncmp(raw, kPrefix, sizeof kPrefix - 1) == 0 ? raw + sizeof kPrefix - 1 : raw;
      for (const char* key : {plain, raw}) {
        // A name already taken would be ignored by Add anyway, so the search by name is skipped.
        // This also covers the second pass when both keys are equal.
        if (s.index.count(std::string_view(key))) continue;
        const int32_t id = s.scripts.findByName(key);
        if (id >= 0) Add(key, 5, id);
      }
    }
  }
  // Added after the scripts, so a script hides a built-in of the same name. FindBuiltinByName has
  // its own scan for that case.
  for (int32_t i = 0, n = vm::Builtin_Count(); i < n; ++i) Add(vm::Builtin_Get(i)->name, 5, i);
  for (int32_t i = 0, n = RoomTable_Count(); i < n; ++i)
    if (Room_Exists(i)) Add(Room_GetName(i), 3, i);
  for (int32_t kind = 8; kind <= 11; ++kind) AddTable(kind);
  // Marks the index as current, so lookups reuse it until the names change again.
  s.builtGeneration = AssetNames_Generation();
}

void PushRef(RValue* cell, int32_t kind, int32_t index, int32_t at) {
  RValue v;
  // The reference type goes in the upper 32 bits and the index in the lower 32, which is the
  // layout AssetIndexFromRef takes apart.
  v.v64 = RefPayload(kRefAssetBase + kind, index);
  v.flags = 0;
  v.kind = VALUE_REF;
  vm::Array_SetElement(cell, &v, nullptr, at);
}

void CollectIds(int32_t kind, std::vector<int32_t>* ids) {
  LookupState& s = L();
  switch (kind) {
    case 0:
      Object_ForEach([&](CObjectDef* d) {
        static constexpr char kInternal[] = "__RKInternalObject__";
        // Nameless objects and those with the internal prefix are kept out of the list, though
        // Rebuild still indexes the latter by name.
        if (d->name.empty() || d->name.compare(0, sizeof kInternal - 1, kInternal) == 0) return;
        ids->push_back(d->index);
      });
      break;
    case 1:
      for (int32_t i = 0, n = Sprite_Count(); i < n; ++i)
        if (Sprite_Exists(i)) ids->push_back(i);
      break;
    case 2: Audio_SoundList(ids); break;
    case 3:
      for (int32_t i = 0, n = RoomTable_Count(); i < n; ++i)
        if (Room_Exists(i)) ids->push_back(i);
      break;
    case 4: Path_GetAllIds(ids); break;
    case 5:
      if (s.scripts.count)
        for (int32_t i = 0, n = s.scripts.count(); i < n; ++i) ids->push_back(100000 + i);
      break;
    case 6:
      for (int32_t i = 0, n = Font_Count(); i < n; ++i)
        if (Font_Exists(i)) ids->push_back(i);
      break;
    case 7: TimeLine_GetAllIds(ids); break;
    case 8: case 9: case 10: case 11: {
      const ResourceAssetTable& t = s.tables[kind];
      if (!t.count || !t.name) break;
      for (int32_t i = 0, n = t.count(); i < n; ++i)
        if (t.name(i)) ids->push_back(i);
      break;
    }
    default: break;  // 12 (tilemaps have no table), 13 (no tile sets are loaded), anything else
  }
}

void F_AssetGetIndex(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (RValue_GetKind(&args[0]) == VALUE_REF) {
    const uint32_t high = uint32_t(uint64_t(args[0].v64) >> 32);
    // The flag bit in the upper half marks an asset reference; others keep the -1. A payload of
    // 0x0100000100000007 gives 7, as a plain number, whereas a lookup by name gives a reference.
    if (high & 0x1000000u) SetReal(result, double(uint32_t(args[0].v64)));
    return;
  }
  int32_t kind = -1;
  const int32_t index = FindAssetByName(vm::GetArgString(args, 0), &kind);
  if (index >= 0) SetRef(result, kRefAssetBase + kind, index);
}

void F_AssetGetType(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, -1);
  if (RValue_GetKind(&args[0]) == VALUE_REF) {
    const uint32_t high = uint32_t(uint64_t(args[0].v64) >> 32);
    // The low byte of the upper half is the kind: 0x01000001 gives 1, a sprite.
    if (high & 0x1000000u) SetReal(result, double(high & 0xFF));
    return;
  }
  int32_t kind = -1;
  // The returned index can be ignored because kind is written only on a hit, so an unknown name
  // still reports -1.
  FindAssetByName(vm::GetArgString(args, 0), &kind);
  SetReal(result, kind);
}

void F_AssetGetIds(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t kind = vm::GetArgInt32(args, 0);
  std::vector<int32_t> ids;
  CollectIds(kind, &ids);
  // The old value is released before the array takes its place. An unknown kind yields an empty
  // array, not an error.
  RValue_Free(&result);
  vm::Array_MakeEmpty(&result);
  for (size_t i = 0; i < ids.size(); ++i) PushRef(&result, kind, ids[i], int32_t(i));
}

}  // namespace

const ResourceScriptServices& Scripts() { return L().scripts; }

int32_t FindAssetByName(const char* name, int32_t* kind) {
  if (name == nullptr) return -1;
  LookupState& s = L();
  // The rebuild happens here, on demand, so a run of name changes costs one rebuild at the next
  // lookup.
  if (s.builtGeneration != AssetNames_Generation()) Rebuild();
  const auto it = s.index.find(std::string_view(name));
  const bool found = it != s.index.end();
  // Sounds live in the audio library: asked only when no object or sprite has the name.
  if (!found || Rank(it->second.kind) > Rank(2)) {
    // Sounds rank 2. A path (rank 4) sharing its name with a sound loses to it, while a sprite
    // (rank 1) wins without the audio library being asked.
    const int32_t sound = Audio_Find(name);
    if (sound >= 0) {
      *kind = 2;
      return sound;
    }
  }
  // This test has to follow the sound query, since a name missing from the index may still be a
  // sound.
  if (!found) return -1;
  *kind = it->second.kind;
  return it->second.index;
}

const char* GetAssetByKind(int32_t index, int32_t kind) {
  // Turns the "<undefined>" placeholder into null, so callers have one way to see that there is no
  // name.
  const auto name = [](const char* n) -> const char* { return n && std::strcmp(n, "<undefined>") != 0 ? n : nullptr; };
  switch (kind) {
    case 0: return Object_Exists(index) ? name(Object_GetName(index)) : nullptr;
    case 1: return Sprite_Exists(index) ? name(Sprite_GetName(index)) : nullptr;
    case 2: return Audio_SoundExists(index) ? name(Audio_SoundGetName(index)) : nullptr;
    case 3: return Room_Exists(index) ? Room_GetName(index) : nullptr;
    case 4: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case 5: {
      // The number alone tells the two function groups apart: from 100000 on the script services
      // are asked, below that the built-in table.
      if (index >= 100000) {
        const ResourceScriptServices& s = L().scripts;
        return s.exists && s.exists(index) && s.name ? name(s.name(index)) : nullptr;
      }
      const vm::BuiltinFunction* b = index >= 0 ? vm::Builtin_Get(index) : nullptr;
      return b ? b->name : nullptr;
    }
    case 6: return Font_Exists(index) ? name(Font_GetName(index)) : nullptr;
    case 7: return TimeLine_Exists(index) ? name(TimeLine_GetName(index)) : nullptr;
    case 8: case 9: case 10: case 11: {
      const ResourceAssetTable& t = L().tables[kind];
      // The index is checked against the current count before the name hook is called, so the hook
      // sees only indexes in range.
      return t.count && t.name && index >= 0 && index < t.count() ? t.name(index) : nullptr;
    }
    default: return nullptr;  // 12 has no table, 13 no tile sets are loaded, other numbers
  }
}

const char* AssetKindName(int32_t kind) {
  static const char* const kNames[] = {"object", "sprite", "sound", "room", "path", "script", "font",
                                       "timeline", "shader", "sequence", "animation curve", "particle system",
                                       "unknown", "tile set"};
  // Out-of-range kinds and kind 12 share the same word, so the result is never null.
  return kind >= 0 && kind <= 13 ? kNames[kind] : "unknown";
}

int32_t AssetIndexFromRef(const RValue* value, int32_t* kind) {
  if (RValue_GetKind(value) != VALUE_REF) return -1;
  const int32_t type = int32_t(uint64_t(value->v64) >> 32);
  // References of other types, instances for example, fall outside the 14 asset kinds and are
  // refused. The caller's kind is left unwritten then.
  if (type < kRefAssetBase || type > kRefAssetBase + 13) return -1;
  *kind = type - kRefAssetBase;
  // The index is only unpacked; whether such an asset exists is for the caller to check.
  return int32_t(uint32_t(value->v64));
}

int32_t FindBuiltinByName(const char* name) {
  if (name == nullptr) return -1;
  LookupState& s = L();
  if (s.builtGeneration != AssetNames_Generation()) Rebuild();
  // The index holds the first built-in of a name unless an asset before it took the name.
  const auto it = s.index.find(std::string_view(name));
  // Kind 5 covers scripts too, so the index must also be below 100000 to be a built-in.
  if (it != s.index.end() && it->second.kind == 5 && it->second.index < 100000) return it->second.index;
  // Reached when another asset owns the name or nothing does. The scan still finds a built-in
  // hidden by a script or a sprite of the same name.
  for (int32_t i = 0, n = vm::Builtin_Count(); i < n; ++i)
    if (std::strcmp(vm::Builtin_Get(i)->name, name) == 0) return i;
  return -1;
}

namespace {

// The struct test first, then an index checked against the slot count.
void* Resolve(RValue* args, int32_t refType, void* (*fromStruct)(CScriptObject*), void* (*slot)(int32_t),
              int32_t tableKind) {
  // Structs go to their own converter and never reach the range check; a missing converter gives
  // null without an error.
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) return fromStruct && args[0].obj ? fromStruct(args[0].obj) : nullptr;
  const int32_t index = vm::GetArgRef(args, 0, refType, false);
  const ResourceAssetTable& t = L().tables[tableKind];
  // Without an installed table the count is 0, so any index ends in the error below.
  const int32_t count = t.count ? t.count() : 0;
  if (index >= 0 && index < count) return slot ? slot(index) : nullptr;
  const vm::BuiltinFunction* current = vm::Builtin_Current();
  vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                   current ? current->name : "Unknown Function", 1, vm::RefTypeName(refType), index, count);
  return nullptr;
}

}  // namespace

void* GetArgAnimCurve(RValue* args) {
  const ResourceSequenceHooks& h = L().sequences;
  return Resolve(args, kRefAnimCurve, h.curveFromStruct, h.curveSlot, 10);
}

void* GetArgSequence(RValue* args) {
  const ResourceSequenceHooks& h = L().sequences;
  // A name is searched in the sequence table itself, not in the shared index, so an asset of
  // another kind with the same name cannot hide it. An unknown name gives null without a runtime
  // error.
  if (RValue_GetKind(&args[0]) == VALUE_STRING) {
    const ResourceAssetTable& t = L().tables[9];
    const char* wanted = vm::GetArgString(args, 0);
    if (!t.count || !t.name) return nullptr;
    for (int32_t i = 0, n = t.count(); i < n; ++i) {
      const char* name = t.name(i);
      if (name && std::strcmp(name, wanted) == 0) return h.sequenceSlot ? h.sequenceSlot(i) : nullptr;
    }
    return nullptr;
  }
  return Resolve(args, kRefSequence, h.sequenceFromStruct, h.sequenceSlot, 9);
}

void* GetArgSequenceTrack(RValue* args) {
  const ResourceSequenceHooks& h = L().sequences;
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT)
    return h.trackFromStruct && args[0].obj ? h.trackFromStruct(args[0].obj) : nullptr;
  // Tracks have no asset table, so there is no count to check against; the id goes to the hook as
  // it is.
  const int32_t id = vm::GetArgInt32(args, 0);
  return h.trackById ? h.trackById(id) : nullptr;
}

// Registered by registration.cpp.
void AssetBuiltins_Register() {
  // The three bodies read args[0] without looking at argc, so they are registered through the
  // Padded wrapper and not directly.
  vm::FunctionAdd("asset_get_index", Padded<F_AssetGetIndex, 1>, 1);
  vm::FunctionAdd("asset_get_type", Padded<F_AssetGetType, 1>, 1);
  vm::FunctionAdd("asset_get_ids", Padded<F_AssetGetIds, 1>, 1);
}

}  // namespace resource

void ResourceBuiltins_SetScriptServices(const ResourceScriptServices& services) {
  resource::L().scripts = services;
  // The index holds script names, so it has to be marked stale or lookups would keep answering
  // from the former services.
  AssetNames_Changed();
}

void ResourceBuiltins_SetAssetTable(int32_t kind, const ResourceAssetTable& table) {
  // Only these kinds take a table from outside; others are ignored silently, which also keeps the
  // array access in range.
  if (kind < 8 || kind > 11) return;
  resource::L().tables[kind] = table;
  AssetNames_Changed();
}

// No name change is reported: Rebuild does not use these hooks, so the index stays valid.
void ResourceBuiltins_SetSequenceHooks(const ResourceSequenceHooks& hooks) { resource::L().sequences = hooks; }
const ResourceSequenceHooks& resource::SequenceHooks() { return L().sequences; }
