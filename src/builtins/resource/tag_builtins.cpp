// The tag built-ins: assets by tag, and an asset's tags read, added, removed, tested and cleared
// over the tag store.
#include <cstring>
#include <vector>

#include "builtins/resource/resource_internal.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace resource {
namespace {

// Asset kinds run from 0 to 13. This bounds the walk when a script asks for all kinds with -1.
constexpr int32_t kKinds = 14;

ResourceTagServices& Tags() {
  // The runner's tag store as the tag built-ins see it, set at start-up: functions only, the same
  // for every game.
  static ResourceTagServices s;
  // Handed out by reference, so the setter at the end of the file can replace the contents in
  // place and every later call sees them.
  return s;
}
// One pointer stands for the whole set. The other functions are called without a test of their
// own, so they must all be supplied together.
bool Ready() { return Tags().getAssetIds != nullptr; }

// The names of a tags argument: a string, or the strings of an array (other items skipped).
// False, after the printed line, when the argument gives no list.
bool TagArg_GetStringList(const RValue* args, int n, const char* name, std::vector<const char*>* out) {
  // The list only borrows texts from the arguments and is valid as long as those live. A string
  // value without text counts as an empty tag.
  out->clear();
  const RValue* v = &args[n];
  switch (RValue_GetKind(v)) {
    case VALUE_STRING:
      out->push_back(v->str && v->str->text ? v->str->text : "");
      return true;
    case VALUE_ARRAY:
      if (v->arr && v->arr->items) {
        // An array of "a", 5 and "b" gives two names. An array with no strings still succeeds with
        // an empty list, so callers that need a name must test for that.
        for (int32_t i = 0; i < v->arr->length; ++i) {
          const RValue* item = &v->arr->items[i];
          if (RValue_GetKind(item) == VALUE_STRING) out->push_back(item->str && item->str->text ? item->str->text : "");
        }
        return true;
      }
      DebugOutputConsole()->Output("%s: array parameter %d invalid\n", name, n + 1);
      return false;
    default:
      DebugOutputConsole()->Output("%s: parameter %d should be string or array of strings\n", name, n + 1);
      return false;
  }
}

// The old result is released first, since the new array overwrites it.
void NewArray(RValue& result) {
  RValue_Free(&result);
  vm::Array_MakeEmpty(&result);
}

// The kind is folded into the reference type, so a script can tell a sprite from a sound of the
// same index. The value holds only numbers and needs no release.
void PushRef(RValue& array, int32_t kind, int32_t index, int32_t at) {
  RValue v;
  v.v64 = RefPayload(kRefAssetBase + kind, index);
  v.flags = 0;
  v.kind = VALUE_REF;
  vm::Array_SetElement(&array, &v, nullptr, at);
}

void PushString(RValue& array, const char* text, int32_t at) {
  RValue v;
  // Gives the local a defined state before SetString writes to it.
  v.kind = VALUE_UNDEFINED;
  v.flags = 0;
  v.v64 = 0;
  SetString(v, text);
  vm::Array_SetElement(&array, &v, nullptr, at);
  // Drops the local's own hold on the string once the element has been stored. Without it each
  // pushed text would leak.
  RValue_Free(&v);
}

// Both bounds are included, and a fixed count is asked for with lo equal to hi.
bool CountIs(int32_t argc, int32_t lo, int32_t hi, const char* name) {
  if (argc >= lo && argc <= hi) return true;
  vm::RuntimeError("%s() - wrong number of arguments", name);
  return false;
}

// The asset of argument 0 with the optional kind at `kindArg`. False (after the report) when the
// call must end.
bool AssetArg(const RValue* args, int32_t argc, int kindArg, const char* name, int32_t* index, int32_t* kind) {
  *index = -1;
  *kind = -1;
  // Three forms are accepted: a name that is looked up, a reference that carries its kind, and a
  // plain number that needs the kind argument beside it.
  const RValue* v = &args[0];
  const uint32_t k = RValue_GetKind(v);
  if (k == VALUE_STRING) {
    const char* text = vm::GetArgString(args, 0);
    int32_t found = -1;
    *index = text ? FindAssetByName(text, &found) : -1;
    *kind = *index >= 0 ? found : -1;
  } else if (k == VALUE_REF) {
    *index = AssetIndexFromRef(v, kind);
    // Keeps the pair consistent: when no asset is found, both index and kind are -1.
    if (*index < 0) *kind = -1;
  } else {
    // kindArg is a position, so an argc equal to it means the argument is absent: with kindArg 1,
    // a call with one argument fails here.
    if (argc <= kindArg) {
      vm::RuntimeError("%s() - asset type argument is required for numeric asset indexes", name);
      return false;
    }
    *index = vm::GetArgInt32(args, 0);
    *kind = vm::GetArgInt32(args, kindArg);
    // A numeric pair goes back as given, with no check that such an asset exists.
    return true;
  }
  // For a name or a reference the kind argument only confirms what was found. An asset that was
  // not found skips this and still answers true, so callers must test the index themselves.
  if (argc > kindArg && *index >= 0) {
    const int32_t wanted = vm::GetArgInt32(args, kindArg);
    if (wanted != *kind) {
      const char* asset = GetAssetByKind(*index, *kind);
      const char* wantedName = AssetKindName(wanted);
      vm::RuntimeError("%s() - asset '%s' is a %s, but optional asset type argument specified a %s", name,
                       asset ? asset : "<undefined>", AssetKindName(*kind), wantedName ? wantedName : "<unknown>");
      return false;
    }
  }
  return true;
}

void F_TagGetAssetIds(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Made before any check, so every early exit below leaves the script an empty array.
  NewArray(result);
  if (!CountIs(argc, 2, 2, "tag_get_asset_ids")) return;
  std::vector<const char*> names;
  if (!TagArg_GetStringList(args, 0, "tag_get_asset_ids", &names)) return;
  const int32_t kind = vm::GetArgInt32(args, 1);
  if (names.empty()) return;
  if (!Ready()) return;
  // Each asset keeps its own kind: with every kind asked for, the kinds are walked one by one.
  int32_t at = 0;
  // -1 gives the range 0 to 13, while any other value gives a range of that one kind.
  const int32_t from = kind == -1 ? 0 : kind, to = kind == -1 ? kKinds - 1 : kind;
  // Counted in 64 bits because the kind comes from the script: with the largest int32 as its end,
  // a 32-bit counter would overflow before the loop could stop.
  for (int64_t k64 = from; k64 <= to; ++k64) {
    const int32_t k = int32_t(k64);
    int32_t n = 0;
    int32_t* ids = Tags().getAssetIds(names.data(), int32_t(names.size()), k, &n);
    // The position runs on across kinds: after three assets of kind 0, the first of kind 1 goes to
    // element 3.
    for (int32_t i = 0; i < n; ++i) PushRef(result, k, ids[i], at++);
    // The id list was allocated for this call and has to be released for each kind.
    if (ids) MemoryManager::Free(ids);
  }
}

void F_TagGetAssets(RValue& result, void*, void*, int32_t argc, RValue* args) {
  NewArray(result);
  if (!CountIs(argc, 1, 1, "tag_get_assets")) return;
  std::vector<const char*> names;
  if (!TagArg_GetStringList(args, 0, "tag_get_assets", &names) || names.empty() || !Ready()) return;
  int32_t n = 0;
  const char** found = Tags().getAssetNames(names.data(), int32_t(names.size()), &n);
  for (int32_t i = 0; i < n; ++i) PushString(result, found[i], i);
  // Only the list is freed, not the names in it, and only after they have been pushed.
  if (found) MemoryManager::Free(found);
}

void F_AssetGetTags(RValue& result, void*, void*, int32_t argc, RValue* args) {
  NewArray(result);
  if (!CountIs(argc, 1, 2, "asset_get_tags")) return;
  int32_t index, kind;
  if (!AssetArg(args, argc, 1, "asset_get_tags", &index, &kind) || index < 0 || !Ready()) return;
  int32_t count = 0;
  const char* const* held = Tags().assetTags(index, kind, &count);
  // The list belongs to the store and is not freed here. Null means there is nothing to answer,
  // and the array stays empty.
  if (!held) return;
  // Copied first: the texts are read while the array grows.
  const std::vector<const char*> tags(held, held + count);
  for (int32_t i = 0; i < int32_t(tags.size()); ++i) PushString(result, tags[size_t(i)], i);
}

// Add (0), remove (1), has all (2), has any (3).
template <int Op>
void F_AssetTags(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The answer stays 0 on every early exit: a wrong count, an unknown asset, a bad tags argument
  // or no tag store.
  SetReal(result, 0);
  // One body serves four built-ins, so the name for its messages is taken from the call in
  // progress.
  const char* name = vm::Builtin_Current() ? vm::Builtin_Current()->name : "asset_tags";
  if (!CountIs(argc, 2, 3, name)) return;
  const char* listName = Op >= 2 ? "asset_has_tag" : name;
  int32_t index, kind;
  if (!AssetArg(args, argc, 2, name, &index, &kind)) return;
  std::vector<const char*> names;
  if (!TagArg_GetStringList(args, 1, listName, &names)) return;
  if (index < 0 || !Ready()) return;
  const int32_t n = int32_t(names.size());
  bool r = false;
  switch (Op) {
    case 0: r = Tags().addTags(index, kind, names.data(), n); break;
    case 1: r = Tags().removeTags(index, kind, names.data(), n); break;
    // The last argument asks for all of the tags here, and for any one of them in the default
    // case.
    case 2: r = Tags().hasTags(index, kind, names.data(), n, true); break;
    default: r = Tags().hasTags(index, kind, names.data(), n, false); break;
  }
  SetReal(result, r ? 1 : 0);
}

void F_AssetClearTags(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (!CountIs(argc, 1, 2, "asset_clear_tags")) return;
  int32_t index, kind;
  if (!AssetArg(args, argc, 1, "asset_clear_tags", &index, &kind) || index < 0 || !Ready()) return;
  SetReal(result, Tags().clearTags(index, kind) ? 1 : 0);
}

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
// These go in without padding, because each body checks its own argument count and some have an
// optional last argument.
constexpr Named kTags[] = {
    {"tag_get_asset_ids", F_TagGetAssetIds}, {"tag_get_assets", F_TagGetAssets},
    {"asset_get_tags", F_AssetGetTags},      {"asset_add_tags", F_AssetTags<0>},
    {"asset_remove_tags", F_AssetTags<1>},   {"asset_has_tags", F_AssetTags<2>},
    {"asset_has_any_tag", F_AssetTags<3>},   {"asset_clear_tags", F_AssetClearTags},
};

}  // namespace

// A linear search by exact name, null when nothing matches.
vm::BuiltinFn TagBuiltin(const char* name) {
  for (const Named& n : kTags)
    if (std::strcmp(n.name, name) == 0) return n.fn;
  return nullptr;
}

}  // namespace resource

// Copies the whole set at once. Until getAssetIds is supplied, the tag built-ins answer empty
// arrays or 0.
void ResourceBuiltins_SetTagServices(const ResourceTagServices& services) { resource::Tags() = services; }
