// texture_* and texturegroup_*: readiness, prefetch and flush of textures and texture groups, the
// groups' lists, dynamic group loads, the loader's mode and the texture debug messages. The
// per-texture prefetch and flush steps serve the sprite residency built-ins too.
#include <cstring>
#include <vector>

#include "builtins/resource/resource_internal.h"
#include "core/log_console.h"
#include "profile/overlay_timing.h"
#include "gfx/device/batch.h"
#include "gfx/device/state_block.h"
#include "gfx/device/textures.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_loader.h"
#include "gfx/texture_table.h"
#include "sprite/sprite.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace resource {

// Answers the entry so that the caller can refresh the status of its group, or null when the
// texture is unknown or shared.
TextureEntry* Texture_PrefetchOne(int32_t id) {
  // The entry itself (never the fallback), with a load of its own page queued when not resident.
  TextureEntry* e = Texture_Get(id, true, true, false, false);
  if (!e || e->shared) return nullptr;
  // An entry that has no device texture yet skips this step but is still returned.
  if (e->device) Graphics_PrepareTexture(e->device, true, Graphics_GetStageMipSetting(0), nullptr, 0, 0);
  return e;
}

// Releases one texture's GPU copy. Unknown, unused and shared entries, and those without a device
// texture, are passed over silently.
void Texture_FlushOne(int32_t id) {
  const TextureEntry* e = Texture_Entry(id);
  if (!e || !e->inUse || e->shared || !e->device) return;
  GRTexture* device = e->device;
  // A render target keeps its pixels only on the GPU: releasing them would lose the surface.
  if (!device->blob && !device->cpuPixels) return;
  // The batch and the render target must let go of the texture first. Flushed before that, it
  // could still be referred to by either of them.
  Graphics_ForgetBatchTexture(device);
  Graphics_UnbindRenderTarget(device);
  Graphics_FlushTexture(device);
}

namespace {

// A shared entry counts as not ready, in line with the prefetch step, which answers null for it.
bool Ready(int32_t id) {
  const TextureEntry* e = Texture_Entry(id);
  return e && e->inUse && !e->shared && e->device && Graphics_TextureResident(e->device);
}

// Reads args[n] directly, so callers compare argc first.
bool IsString(const RValue* args, int n) { return RValue_GetKind(&args[n]) == VALUE_STRING; }

// The group named by argument 0 when it is a string naming one; otherwise prints `notFound`
// (a format taking the name) on the debug console and answers null.
TextureGroup* NamedGroup(const RValue* args, const char* notFound, const char** name, int32_t* index) {
  *name = vm::GetArgString(args, 0);
  // The index is filled in by the lookup, and callers should use it only when a group comes back.
  TextureGroup* g = TextureGroup_FindByName(*name, index);
  if (!g) DebugOutputConsole()->Output(notFound, *name);
  return g;
}

void NumberArray(RValue& result, const std::vector<int32_t>& items) {
  RValue_Free(&result);
  vm::Array_MakeEmpty(&result);
  // With three items, element 2 is set first, which gives the array its full length at once.
  for (int32_t i = int32_t(items.size()) - 1; i >= 0; --i) {  // the last first: the array grows once
    RValue cell;
    RValue_SetReal(&cell, double(items[size_t(i)]));
    vm::Array_SetElement(&result, &cell, nullptr, i);
  }
}

void F_TextureIsReady(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc < 1) return;
  if (!IsString(args, 0)) {
    SetReal(result, Ready(vm::GetArgInt32(args, 0)) ? 1 : 0);
    return;
  }
  const char* name;
  int32_t index;
  const TextureGroup* g = NamedGroup(args, "texture_is_ready(): Texture group %s not found\n", &name, &index);
  if (!g) return;
  // Starts true, so a group that lists no textures answers 1. One texture that is not resident
  // turns the whole answer to 0.
  bool ready = true;
  for (int32_t id : g->textureIds) ready &= Ready(id);
  SetReal(result, ready ? 1 : 0);
}

// The result is -1 whether or not a load was started, so a script has to ask texture_is_ready to
// learn the outcome.
void F_TexturePrefetch(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1) return;
  if (!IsString(args, 0)) {
    // A single texture refreshes the group it belongs to, and null from the prefetch step means
    // there is nothing to refresh.
    if (const TextureEntry* e = Texture_PrefetchOne(vm::GetArgInt32(args, 0))) TextureGroup_RefreshStatus(e->groupIndex);
    return;
  }
  const char* name;
  int32_t index;
  const TextureGroup* g = NamedGroup(args, "texture_prefetch(): Texture group %s not found\n", &name, &index);
  if (!g) return;
  for (int32_t id : g->textureIds) Texture_PrefetchOne(id);
  // Refreshed once, after every texture of the group has been asked for, rather than once per
  // texture.
  TextureGroup_RefreshStatus(index);
}

void F_TextureFlush(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1) return;
  if (!IsString(args, 0)) {
    const int32_t id = vm::GetArgInt32(args, 0);
    // Cancelled before the flush. A load still waiting could otherwise bring the texture back
    // right after it was released.
    TextureLoader_CancelTexture(id);
    Texture_FlushOne(id);
    return;
  }
  const char* name;
  int32_t index;
  const TextureGroup* g = NamedGroup(args, "texture_flush(): Texture group %s not found\n", &name, &index);
  if (!g) return;
  // The same order for a whole group: its pending loads are dropped first, then each texture is
  // flushed.
  TextureLoader_CancelGroup(index);
  for (int32_t id : g->textureIds) Texture_FlushOne(id);
}

enum class GroupList { Textures, Sprites, Fonts, Tilesets };

// L is fixed for each instance, so one body gives the four list queries, each with its own name in
// the error text.
template <GroupList L>
void F_GroupList(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // This -1 remains only after a wrong argument count. An unknown group answers an empty array and
  // prints nothing.
  SetReal(result, -1);
  const char* entry = L == GroupList::Textures  ? "texturegroup_get_textures"
                      : L == GroupList::Sprites ? "texturegroup_get_sprites"
                      : L == GroupList::Fonts   ? "texturegroup_get_fonts"
                                                : "texturegroup_get_tilesets";
  if (argc != 1) {
    vm::RuntimeError("%s() - needs the name of the texture group", entry);
    return;
  }
  int32_t index;
  const TextureGroup* g = TextureGroup_FindByName(vm::GetArgString(args, 0), &index);
  std::vector<int32_t> items;
  if (g) {
    if (L == GroupList::Textures) items = g->textureIds;
    // Textures are already held as int32 and were copied above. The other three lists hold uint32
    // and are converted element by element below.
    const std::vector<uint32_t>* list = L == GroupList::Sprites ? &g->sprites
                                        : L == GroupList::Fonts ? &g->fonts
                                        : L == GroupList::Tilesets ? &g->tilesets
                                                                   : nullptr;
    if (list) items.assign(list->begin(), list->end());
  }
  NumberArray(result, items);
}

void F_GroupGetNames(RValue& result, void*, void*, int32_t, RValue*) {
  const int32_t count = TextureGroup_Count();
  // With no groups the result is left as it came in, and no array is made.
  if (count <= 0) return;
  RValue_Free(&result);
  vm::Array_MakeEmpty(&result);
  // The last name goes in first, as in NumberArray, so the array takes its full length on the
  // first step.
  for (int32_t i = count - 1; i >= 0; --i) {
    const TextureGroup* g = TextureGroup_Get(i);
    RValue cell;
    RValue_SetUndefined(&cell);
    InitValueString(&cell, g ? g->name.c_str() : "");
    vm::Array_SetElement(&result, &cell, nullptr, i);
    // Releases the local string value after each store, as otherwise every name would leak.
    RValue_Free(&cell);
  }
}

void F_GroupLoad(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1 || !IsString(args, 0)) return;
  const char* name;
  int32_t index;
  if (!NamedGroup(args, "texturegroup_load(): Texture group \"%s\" not found\n", &name, &index)) return;
  // Prefetch is on unless the script passes a second argument.
  const bool prefetch = argc > 1 ? vm::GetArgBool(args, 1) : true;
  // 0 means the loader accepted the group. A missing argument, a non-string, an unknown group and
  // a refusal all leave -1.
  if (TextureLoader_LoadGroup(index, prefetch, TextureLoader_Async())) SetReal(result, 0);
}

void F_GroupUnload(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1 || !IsString(args, 0)) return;
  const char* name;
  int32_t index;
  if (!NamedGroup(args, "texturegroup_load(): Texture group %s not found\n", &name, &index)) return;
  // The same answers as for loading: 0 on success, -1 otherwise.
  if (TextureLoader_UnloadGroup(index)) SetReal(result, 0);
}

void F_GroupGetStatus(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1 || !IsString(args, 0)) return;
  const char* name;
  int32_t index;
  if (!NamedGroup(args, "texturegroup_load(): Texture group %s not found\n", &name, &index)) return;
  const int status = TextureGroup_GetStatus(index);
  // -1 from the status query means that it could not be told. The script then gets the same -1 as
  // for an unknown group, and only the console line tells the two apart.
  if (status == -1) {
    DebugOutputConsole()->Output("texturegroup_load(): Texture group %s status can't be determined\n", name);
    return;
  }
  SetReal(result, status);
}

void F_GroupSetMode(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1) return;
  bool explicitMode = vm::GetArgBool(args, 0);
  // Debug mode and fallback sprite start from the loader's current settings, so a call with one
  // argument changes the explicit mode alone.
  bool debug = TextureLoader_DebugMode();
  int32_t fallback = TextureLoader_FallbackSprite();
  if (argc >= 2) {
    debug = vm::GetArgBool(args, 1);
    uint32_t& flags = DebugOverlay_Settings().flags;
    // Switching on sets both flags, because the group info needs the overlay to be visible.
    // Switching off clears only the group info, so an overlay shown for other reasons stays.
    flags = debug ? flags | kOverlayShown | kOverlayTextureGroupInfo : flags & ~kOverlayTextureGroupInfo;
  }
  if (argc >= 3) {
    fallback = vm::GetArgInt32(args, 2);
    // An unknown sprite does not end the call: the fallback becomes -1 and the mode is still set
    // below.
    if (!Sprite_Exists(fallback)) {
      DebugOutputConsole()->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                                   fallback);
      fallback = -1;
    }
  }
  TextureLoader_SetMode(explicitMode, debug, fallback);
}

void F_TextureDebugMessages(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // Without an argument the setting is left alone, and the answer is -1 either way.
  if (argc >= 1) Graphics_SetTextureDebugMessages(vm::GetArgInt32(args, 0));
}

// The device layer's debug lines name the group that lists a texture.
const char* GroupNameOf(int textureId) {
  // The text belongs to the group, so the caller must not free it or keep it beyond the group's
  // life. Null means that no group lists the texture.
  const TextureGroup* g = TextureGroup_FindByTexture(textureId);
  return g ? g->name.c_str() : nullptr;
}

// A texture's GPU copy came or went: its group's loaded and fetched flags follow.
void RefreshGroupOf(int textureId) {
  // A texture with no entry is ignored.
  if (const TextureEntry* e = Texture_Entry(textureId)) TextureGroup_RefreshStatus(e->groupIndex);
}

}  // namespace

vm::BuiltinFn TextureBuiltin(const char* name) {
  // Static, so the table is set up once and not on every lookup. A new texture built-in only needs
  // a row here.
  static const struct {
    const char* name;
    vm::BuiltinFn fn;
  } kEntries[] = {
      {"texture_is_ready", F_TextureIsReady},
      {"texture_prefetch", F_TexturePrefetch},
      {"texture_flush", F_TextureFlush},
      {"texturegroup_get_textures", F_GroupList<GroupList::Textures>},
      {"texturegroup_get_sprites", F_GroupList<GroupList::Sprites>},
      {"texturegroup_get_fonts", F_GroupList<GroupList::Fonts>},
      {"texturegroup_get_tilesets", F_GroupList<GroupList::Tilesets>},
      {"texturegroup_get_names", F_GroupGetNames},
      {"texturegroup_load", F_GroupLoad},
      {"texturegroup_unload", F_GroupUnload},
      {"texturegroup_get_status", F_GroupGetStatus},
      {"texturegroup_set_mode", F_GroupSetMode},
      {"texture_debug_messages", F_TextureDebugMessages},
  };
  for (const auto& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}

// The order inside the braces matters: the name lookup comes first, then the status refresh. Until
// this has run, these two functions are not called by the device layer.
void TextureBuiltins_Install() { Graphics_SetTextureGroupHooks({GroupNameOf, RefreshGroupOf}); }

}  // namespace resource
