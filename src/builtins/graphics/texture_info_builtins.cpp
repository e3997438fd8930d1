// Texture values and texture coordinates of sprite frames and fonts.
#include <cmath>

#include "builtins/graphics/graphics_internal.h"
#include "font/font.h"
#include "gfx/texture_table.h"
#include "instance/instance.h"
#include "sprite/background/background.h"
#include "sprite/sprite.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace gfxb {

namespace {

// A texture value: kind pointer holding a page-entry handle or a texture id.
void SetTextureValue(RValue& result, int64_t value) {
  // Freed first, because once v64 is overwritten the old contents can no longer be reached.
  RValue_Free(&result);
  result.v64 = value;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

int32_t WrapFrame(int32_t frame, int32_t count) {
  // The remainder takes the sign of the frame in C++, hence the correction: with 4 frames, 9 gives
  // 1 and -1 gives -1, then 3. The count must not be 0, which callers check beforehand.
  int32_t f = frame % count;
  return f < 0 ? f + count : f;
}

// The reference check of the sprite and font built-ins; the index either way.
int32_t CheckedRef(RValue* args, int32_t type, bool exists, int32_t count, int32_t index) {
  // Only reports. The callers look the item up again afterwards and stop on null themselves.
  if (!exists)
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 1,
                     vm::RefTypeName(type), index, count);
  return index;
}

// The 8 numbers of an entry on its page; false when the page cannot be had.
bool EntryUVs(const TexturePageEntry* e, double out[8]) {
  // Accepting null lets callers pass a pageEntry field untested. On false, out has not been
  // written, so callers must use their fallback and not read it.
  if (!e) return false;
  const TextureEntry* page = Texture_Get(e->texture);
  if (!page || page->width == 0 || page->height == 0) return false;
  // The inverse of the texel size serves as the page size: a texelWidth of 1/1024 gives 1024, and
  // sourceX 256 becomes 0.25. The width and height tested above take no part in the division.
  const float pw = 1.0f / page->texelWidth, ph = 1.0f / page->texelHeight;
  out[0] = double(float(e->sourceX) / pw);
  out[1] = double(float(e->sourceY) / ph);
  out[2] = double(float(e->sourceX + e->sourceWidth) / pw);
  out[3] = double(float(e->sourceY + e->sourceHeight) / ph);
  out[4] = e->offsetX;
  out[5] = e->offsetY;
  // The share of the frame left after cropping: 48 of 64 gives 0.75. A frame size of 0 counts as
  // uncropped, which also avoids the division.
  out[6] = e->frameWidth ? double(e->cropWidth) / double(e->frameWidth) : 1.0;
  out[7] = e->frameHeight ? double(e->cropHeight) / double(e->frameHeight) : 1.0;
  return true;
}

}  // namespace

void F_SpriteGetTexture(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t index = vm::GetArgRef(args, 0, kRefSprite, false);
  CheckedRef(args, kRefSprite, Sprite_Exists(index), Sprite_Count(), index);
  // Cut toward zero, so 1.9 is frame 1 and -0.5 is frame 0.
  const int32_t sub = int32_t(std::trunc(vm::GetArgFloat(args, 1)));
  const CSprite* s = Sprite_Data(index);
  if (!s) {
    vm::RuntimeError("Trying to get texture from non-existing sprite.");
    return;
  }
  if (s->kind == 1 || s->kind == 3 || s->kind == 2) {
    // Stored before the report, so the result already holds -1 if the report does not return.
    RValue_SetReal(&result, -1.0);
    vm::RuntimeError(s->kind == 2 ? "sprite_get_texture: not supported for skeleton based sprites"
                                  : "sprite_get_texture: not supported for vector sprites");
    return;
  }
  // The frameCount test gives -1 for a sprite without frames and keeps WrapFrame from dividing by
  // zero.
  SetTextureValue(result, s->frameCount <= 0 ? -1 : s->GetFrameTexture(WrapFrame(sub, s->frameCount)));
}

void F_SpriteGetUVs(RValue& result, void* self, void*, int32_t, RValue* args) {
  const int32_t index = vm::GetArgRef(args, 0, kRefSprite, false);
  CheckedRef(args, kRefSprite, Sprite_Exists(index), Sprite_Count(), index);
  int32_t sub = int32_t(std::trunc(vm::GetArgFloat(args, 1)));
  // The test sees the truncated number, so -0.5 counts as frame 0. Outside an instance a negative
  // stays and WrapFrame counts it from the end: -1 of 4 frames is frame 3.
  if (sub < 0) {
    auto* o = static_cast<CScriptObject*>(self);
    if (o && o->objectKind == OBJECT_KIND_INSTANCE)
      sub = int32_t(std::floor(static_cast<CInstance*>(o)->GetImageIndex()));
  }
  const CSprite* s = Sprite_Data(index);
  if (!s) {
    vm::RuntimeError("Trying to get texture from non-existing sprite.");
    return;
  }
  if (s->kind != 0) {
    vm::RuntimeError("sprite_get_uvs: not supported for vector sprites");
    return;
  }
  double uv[8];
  const TexturePageEntry* e = nullptr;
  // Where these tests fail, e stays null, EntryUVs refuses it and the script gets the
  // whole-texture answer.
  if (s->frameCount > 0 && s->hasPageEntries) {
    const int32_t f = WrapFrame(sub, s->frameCount);
    // Checked against the vector itself, since nothing here ties its length to frameCount.
    if (size_t(f) < s->pageEntries.size()) e = s->pageEntries[size_t(f)];
  }
  if (!EntryUVs(e, uv)) {
    CreateArrayResult(result, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    return;
  }
  CreateArrayResult(result, 8, uv[0], uv[1], uv[2], uv[3], uv[4], uv[5], uv[6], uv[7]);
}

void F_FontGetTexture(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t index = vm::GetArgRef(args, 0, kRefFont, false);
  CheckedRef(args, kRefFont, index >= 0 && index < Font_Count(), Font_Count(), index);
  CFont* f = Font_Get(index);
  if (!f) {
    vm::RuntimeError("trying to get texture from non-existing font");
    return;
  }
  // The page-entry handle is preferred and the font's own texture id is the fallback. Both are
  // 64-bit integers here, so the script sees the same kind of value either way.
  SetTextureValue(result, f->pageEntry ? TexturePageEntry_Handle(f->pageEntry) : int64_t(f->DrawTexture()));
}

void F_FontGetUVs(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t index = vm::GetArgRef(args, 0, kRefFont, false);
  CheckedRef(args, kRefFont, index >= 0 && index < Font_Count(), Font_Count(), index);
  const CFont* f = Font_Get(index);
  if (!f) {
    vm::RuntimeError("trying to get texture from non-existing font");
    return;
  }
  RValue_SetReal(&result, 0.0);
  double uv[8];
  // Only the rectangle is returned for fonts; the offsets and crop shares that EntryUVs also fills
  // in are dropped.
  if (!EntryUVs(f->pageEntry, uv)) {
    CreateArrayResult(result, 4, 0.0, 0.0, 1.0, 1.0);
    return;
  }
  CreateArrayResult(result, 4, uv[0], uv[1], uv[2], uv[3]);
}

}  // namespace gfxb

namespace {

// Null covers both a wrong argument count and a missing tileset. Each has been reported by then,
// so the callers just return and leave their result untouched.
const CBackground* TileSetArg(const char* name, int32_t argc, RValue* args) {
  // Registered with the layer built-ins, whose calls are not counted for them.
  if (argc != 1) {
    vm::RuntimeError("%s() - wrong number of arguments", name);
    return nullptr;
  }
  const CBackground* b = Background_Data(vm::GetArgInt32(args, 0));
  if (!b) vm::RuntimeError("Trying to get texture from non-existing tileset.");
  return b;
}

}  // namespace

void F_TilesetGetTexture(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const CBackground* b = TileSetArg("tileset_get_texture", argc, args);
  if (!b) return;
  gfxb::SetTextureValue(result, b->pageEntry ? TexturePageEntry_Handle(b->pageEntry) : int64_t(b->texture));
}

void F_TilesetGetUVs(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const CBackground* b = TileSetArg("tileset_get_uvs", argc, args);
  if (!b) return;
  double uv[8];
  // uv is unset when this fails, so the fixed whole-texture array is returned in its place.
  if (!gfxb::EntryUVs(b->pageEntry, uv)) return CreateArrayResult(result, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
  CreateArrayResult(result, 8, uv[0], uv[1], uv[2], uv[3], uv[4], uv[5], uv[6], uv[7]);
}

// Binds by name, and a name that FunctionFind does not know is passed over silently. The two names
// must therefore be registered before this runs, or the tileset built-ins stay unbound.
void GraphicBuiltins_BindLate() {
  int32_t id = -1;
  if (vm::FunctionFind("tileset_get_texture", &id)) vm::Builtin_SetFunction(id, F_TilesetGetTexture);
  if (vm::FunctionFind("tileset_get_uvs", &id)) vm::Builtin_SetFunction(id, F_TilesetGetUVs);
}
