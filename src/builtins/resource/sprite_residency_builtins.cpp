// A sprite's textures on the GPU (sprite_prefetch, sprite_flush and their array forms), its
// animation speed, its nine-slice setting, and the old cache-size entries that do nothing.
#include <cstring>

#include "builtins/resource/resource_internal.h"
#include "core/log_console.h"
#include "gfx/device/batch.h"
#include "gfx/texture_groups.h"
#include "gfx/texture_table.h"
#include "sequence/sequence.h"
#include "skeleton/skeleton.h"
#include "sprite/nine_slice.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

namespace resource {

// Loads and drops the GPU textures of sprites, and reads or changes their playback speed and
// nine-slice setting. The single and array forms of prefetch and flush share Residency, which
// handles one sprite and returns a Step that tells the caller whether to report success, go on or
// end. Sprite arguments pass through SpriteArg, which raises the script error and returns null, so
// each body that uses the sprite tests it again. Speed lives both in the sprite and in its
// sequence, if it has one, and the setter keeps the two equal. SpriteResidencyBuiltin finds the
// bodies by name.
TextureEntry* Texture_PrefetchOne(int32_t id);
void Texture_FlushOne(int32_t id);

namespace {

const char* CurrentName() {
  const vm::BuiltinFunction* entry = vm::Builtin_Current();
  return entry && entry->name ? entry->name : "Unknown Function";
}

// A sprite reference checked against the table (an empty slot is as bad as a missing one): the
// sprite, or null after the invalid-reference error. The index comes back either way.
CSprite* SpriteArg(const RValue* args, int n, int32_t* index) {
  *index = vm::GetArgRef(args, n, kRefSprite, false);
  CSprite* s = Sprite_Data(*index);
  // n counts from 0 and the message from 1, so n = 0 is reported as argument 1.
  if (!s)
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), n + 1,
                     "sprite", *index, Sprite_Count());
  return s;
}

void SetObject(RValue& result, CScriptObject* o) {
  // What the cell held is released first; once the pointer and kind are overwritten it could no
  // longer be found.
  RValue_Free(&result);
  result.obj = o;
  result.flags = 0;
  result.kind = VALUE_OBJECT;
}

int32_t TextureIdOf(int64_t value) {
  // A frame's value is either a plain texture id or, from kPageEntryHandleBase up, a handle to a
  // texture page entry. Small values, including negative ones, pass through unchanged, and a
  // handle with no entry gives -1, so callers need only test for a negative id.
  if (value < kPageEntryHandleBase) return int32_t(value);
  const TexturePageEntry* e = TexturePageEntry_FromHandle(value);
  return e ? e->texture : -1;
}

// The single form returns 0 for Done alone. The array form goes on after NotFound and can still
// return 0: a missing sprite followed by a good one gives 0, but a good one, a skeleton sprite and
// another good one give -1, with the third left untouched.
enum class Step { Done, NotFound, Stop };

// One sprite of sprite_prefetch / sprite_flush and their array forms; `who` names the built-in in
// the lines. Stop: a vector sprite, or a skeleton sprite, ends the call with -1.
Step Residency(CSprite* s, int32_t index, bool prefetch, const char* who) {
  if (!s) {
    DebugOutputConsole()->Output("%s: Sprite id %d not found\n", who, index);
    return Step::NotFound;
  }
  if (s->kind == 1 || s->kind == 3) {
    DebugOutputConsole()->Output("%s: not supported for vector sprites (sprite id %d)\n", who, index);
    return Step::Stop;
  }
  if (s->kind == 2) {
    if (!s->skeleton) {
      DebugOutputConsole()->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", who, index);
      return Step::Stop;
    }
    const int32_t pages = s->skeleton->GetAtlasPageCount();
    // A page without a texture is logged and skipped, so the remaining pages are still handled.
    for (int32_t page = 0; page < pages; ++page) {
      const int32_t id = s->skeleton->GetAtlasPageTexture(page);
      if (id == -1) {
        DebugOutputConsole()->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", who, index);
        continue;
      }
      if (!prefetch) {
        Texture_FlushOne(id);
      } else if (const TextureEntry* e = Texture_PrefetchOne(id)) {
        // The status is refreshed page by page, using the group of the texture just loaded, so
        // pages from different groups are each accounted for.
        TextureGroup_RefreshStatus(e->groupIndex);
      }
    }
    return Step::Stop;
  }
  bool any = false;
  int32_t group = -1;
  for (int32_t frame = 0; frame < s->frameCount; ++frame) {
    const int32_t id = TextureIdOf(s->GetFrameTexture(frame));
    // A frame that resolves to no texture is passed over without a message and doesn't change the
    // outcome, so a sprite with no frames at all is also Done.
    if (id < 0) continue;
    if (!prefetch) {
      Texture_FlushOne(id);
    } else if (const TextureEntry* e = Texture_PrefetchOne(id)) {
      any = true;
      group = e->groupIndex;
    }
  }
  // One refresh after the loop, for the group of the last frame that was prefetched. Flushing
  // never sets the flag, and neither does a prefetch that returned null for every frame.
  if (any) TextureGroup_RefreshStatus(group);
  return Step::Done;
}

template <bool Prefetch>
void F_SpriteResidency(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1) return;
  int32_t index;
  CSprite* s = SpriteArg(args, 0, &index);
  // Drawing that is still queued may use these textures, so it is sent before they are dropped.
  // Prefetch removes nothing and skips this.
  if (!Prefetch && s) Graphics_FlushBatch();
  // A sprite that is not there is a failure here, not the success value.
  if (Residency(s, index, Prefetch, Prefetch ? "sprite_prefetch" : "sprite_flush") == Step::Done) SetReal(result, 0);
}

template <bool Prefetch>
void F_SpriteResidencyMulti(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  const char* who = Prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    DebugOutputConsole()->Output("%s: parameter should be array of sprite indices\n", who);
    return;
  }
  const RefArray* a = args[0].arr;
  // The kind alone doesn't promise storage, so both pointers are tested before the loop. An array
  // that has storage but length 0 passes and returns 0.
  if (!a || !a->items) {
    DebugOutputConsole()->Output("%s: array parameter invalid\n", who);
    return;
  }
  if (!Prefetch) Graphics_FlushBatch();
  // Each element is treated as an argument list of its own, so it gets the same reference check as
  // a direct argument. The batch was flushed once above, which serves the whole array.
  for (int32_t i = 0; i < a->length; ++i) {
    int32_t index;
    CSprite* s = SpriteArg(&a->items[i], 0, &index);  // reported as argument 1
    if (Residency(s, index, Prefetch, who) == Step::Stop) return;
  }
  SetReal(result, 0);
}

void F_SpriteSetSpeed(RValue&, void*, void*, int32_t argc, RValue* args) {
  if (argc < 3) return;
  int32_t index;
  CSprite* s = SpriteArg(args, 0, &index);
  if (!s) {
    DebugOutputConsole()->Output("Sprite id %d not found\n", index);
    return;
  }
  // Both arguments are converted before anything is stored, so an error that unwinds from a
  // conversion leaves the old speed and type together.
  const float speed = vm::GetArgFloat(args, 1);
  const int32_t type = vm::GetArgInt32(args, 2);
  s->speed = speed;
  s->speedType = type;
  // sprite_get_speed reads the sequence when there is one, so the new values must go there too, or
  // a script would read back the old speed.
  if (s->sequence) {
    s->sequence->playbackSpeed = speed;
    s->sequence->playbackSpeedType = type;
  }
}

template <bool Type>
void F_SpriteGetSpeed(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc < 1) return;
  int32_t index;
  const CSprite* s = SpriteArg(args, 0, &index);
  if (!s) {
    DebugOutputConsole()->Output("Sprite id %d not found\n", index);
    return;
  }
  // The sequence's values win over the sprite's own, which count only when there is no sequence.
  if (s->sequence)
    SetReal(result, Type ? double(s->sequence->playbackSpeedType) : double(s->sequence->playbackSpeed));
  else
    SetReal(result, Type ? double(s->speedType) : double(s->speed));
}

void F_SpriteGetNineSlice(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) {
    vm::RuntimeError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    return;
  }
  int32_t index;
  CSprite* s = SpriteArg(args, 0, &index);
  if (!s) {
    DebugOutputConsole()->Output("Sprite id %d not found\n", index);
    return;
  }
  // Asking for the setting creates it when the sprite has none, so this read changes the sprite.
  // The script gets the object the sprite holds, not a copy, and its edits therefore act on the
  // sprite.
  if (!s->nineSlice) s->SetNineSlice(new NineSlice());
  SetObject(result, s->nineSlice);
}

void F_SpriteSetNineSlice(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) {
    vm::RuntimeError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    return;
  }
  int32_t index;
  CSprite* s = SpriteArg(args, 0, &index);
  if (!s) {
    DebugOutputConsole()->Output("Sprite id %d not found\n", index);
    return;
  }
  const RValue* v = &args[1];
  // An object of another kind falls through to the message and is never read as a number. Among
  // other values only -1 is accepted, and it removes the setting. The result is -1 in each case,
  // including success.
  if (RValue_GetKind(v) == VALUE_OBJECT) {
    if (v->obj && v->obj->objectKind == OBJECT_KIND_NINESLICE) {
      s->SetNineSlice(static_cast<NineSlice*>(v->obj));
      return;
    }
  } else if (vm::GetArgInt32(args, 1) == -1) {
    s->SetNineSlice(nullptr);
    return;
  }
  DebugOutputConsole()->Output(
      "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

void F_SpriteNineSliceCreate(RValue& result, void*, void*, int32_t, RValue*) { SetObject(result, new NineSlice()); }

void F_SpriteGetTpe(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc < 1) return;
  int32_t index;
  // Called only for its check: a bad sprite raises the error, and the index is not used. The
  // result is 0 either way.
  SpriteArg(args, 0, &index);
  if (argc >= 2 && RValue_GetKind(&args[1]) != VALUE_REAL)
    vm::RuntimeError("%s argument %d should be a Real!", CurrentName(), 1);
}

}  // namespace

// Names are compared in table order, and one that isn't listed gives null. The templated entries
// fix their direction or field at compile time, so the pairs share one body.
vm::BuiltinFn SpriteResidencyBuiltin(const char* name) {
  static const struct {
    const char* name;
    vm::BuiltinFn fn;
  } kEntries[] = {
      {"sprite_prefetch", F_SpriteResidency<true>},
      {"sprite_prefetch_multi", F_SpriteResidencyMulti<true>},
      {"sprite_flush", F_SpriteResidency<false>},
      {"sprite_flush_multi", F_SpriteResidencyMulti<false>},
      {"sprite_set_speed", F_SpriteSetSpeed},
      {"sprite_get_speed_type", F_SpriteGetSpeed<true>},
      {"sprite_get_speed", F_SpriteGetSpeed<false>},
      {"sprite_get_nineslice", F_SpriteGetNineSlice},
      {"sprite_set_nineslice", F_SpriteSetNineSlice},
      {"sprite_nineslice_create", F_SpriteNineSliceCreate},
      {"sprite_get_tpe", F_SpriteGetTpe},
      {"sprite_set_cache_size", F_NoOp},
      {"sprite_set_cache_size_ext", F_NoOp},
      {"font_set_cache_size", F_NoOp},
  };
  for (const auto& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}

}  // namespace resource
