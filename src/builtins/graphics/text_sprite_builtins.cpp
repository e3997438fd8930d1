// Fonts and alignment, measuring and drawing text, the sprite draws and the texture size queries.
#include <cmath>
#include <cstring>

#include "builtins/graphics/graphics_internal.h"
#include "font/font.h"
#include "gfx/draw_state.h"
#include "gfx/texture_table.h"
#include "instance/instance.h"
#include "instance/world.h"
#include "image/image.h"
#include "sprite/sprite.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace gfxb {

namespace {

float F(RValue* args, int n) { return vm::GetArgFloat(args, n); }
int32_t I(RValue* args, int n) { return vm::GetArgInt32(args, n); }
// Maps 255 to 1.0 and 128 to about 0.502. The stretched, part and tiled draws use it when they
// take no alpha argument of their own.
float DrawAlpha() { return float(Draw_Settings().alpha) / 255.0f; }

// Null for a null self and for a struct. The kind is tested before the downcast, so instance
// fields are never read from another kind of script object.
CInstance* AsInstance(void* self) {
  auto* o = static_cast<CScriptObject*>(self);
  return o && o->objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

int32_t RoundToInt32(double v) {
  // Only NaN compares unequal to itself. It must leave here, since it would pass both range tests
  // below and reach the cast.
  if (!(v == v)) return 0;
  // The limits are tested before the cast because converting an out-of-range double to int32_t is
  // undefined in C++. Infinities end here too, and 1e12 becomes INT32_MAX.
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return int32_t(std::round(v));  // halves away from zero
}

// Kinds 1 and 3 both count as vector; kind 2 is the skeleton kind that Refused tests for itself.
bool IsVector(const CSprite* s) { return s->kind == 1 || s->kind == 3; }

// Subimage (argument 1) and sprite (argument 0) of every draw_sprite* built-in; null when the
// sprite does not exist (after the invalid-reference report).
const CSprite* ReadSpriteArgs(void* self, RValue* args, double* subimg) {
  *subimg = double(F(args, 1));
  // A negative subimage asks for the calling instance's own frame: -1 from an instance at image
  // index 2.5 becomes 2.5. Called from a struct, the negative number goes on to the draw
  // unchanged.
  if (*subimg < 0) {
    if (CInstance* inst = AsInstance(self)) *subimg = double(inst->GetImageIndex());
  }
  const int32_t index = vm::GetArgRef(args, 0, kRefSprite, false);
  const CSprite* sprite = Sprite_Data(index);
  // The report does not replace the null check in the callers: null is still returned after it,
  // and each draw must stop on it before using the sprite.
  if (!sprite)
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 1, "sprite",
                     index, Sprite_Count());
  return sprite;
}

// The refusal of vector and skeleton sprites; true when the built-in must stop.
bool Refused(const char* name, const CSprite* s, bool vector, bool skeleton, bool skeletonStops) {
  // A refused vector sprite stops the caller in each case. For skeletons the caller decides
  // through skeletonStops, so a built-in can report the sprite and still go on to draw it.
  if (vector && IsVector(s)) {
    vm::RuntimeError("%s: not supported for vector sprites", name);
    return true;
  }
  if (skeleton && s->kind == 2) {
    vm::RuntimeError("%s: not supported for skeleton based sprites", name);
    return skeletonStops;
  }
  return false;
}

// Second report of the draws that use it, after the one ReadSpriteArgs has already given for the
// same missing sprite.
void UnableToRender(RValue* args) { vm::RuntimeError("Unable to render sprite %d\n", vm::GetArgRef(args, 0, kRefSprite, true)); }

void TextureSize(RValue& result, RValue* args, bool width) {
  // Set before the first test, so each early return below answers 1.0: for -1, for a number that
  // names nothing and for an id with no texture.
  RValue_SetReal(&result, 1.0);
  const int64_t value = vm::GetArgPtrOrNumber(args, 0);
  if (value == -1) return;
  int32_t id = int32_t(value);
  // The number is tried as a texture id first and as a page-entry handle second. The range test
  // stands ahead of the load because id is the value cut to 32 bits; a large handle must not load
  // whatever texture its low half happens to match.
  if (!(value >= 0 && value <= INT32_MAX && Texture_EnsureLoaded(id, false, false, false, true))) {
    const TexturePageEntry* e = TexturePageEntry_FromHandle(value);
    if (!e) return;  // a number that names nothing
    id = e->texture;
  }
  const TextureEntry* t = Texture_Get(id);
  if (!t) return;
  // The product is taken in float and then widened. A width of 512 with a texelWidth of 1/1024
  // gives 0.5.
  RValue_SetReal(&result, width ? double(float(t->width) * t->texelWidth) : double(float(t->height) * t->texelHeight));
}

// A copy of argument n's text, freed when it goes: reading the arguments after it may leave by a
// script error.
struct ArgTextCopy {
  // Owned here: made by StrDup, given back by StrFree in the destructor, which relies on errors
  // unwinding the stack.
  char* text;
  ArgTextCopy(const RValue* args, int n) : text(StrDup(vm::GetArgString(args, n))) {}
  ~ArgTextCopy() { StrFree(text); }
  // A copied object would hold the same pointer and free it a second time.
  ArgTextCopy(const ArgTextCopy&) = delete;
  ArgTextCopy& operator=(const ArgTextCopy&) = delete;
};

}  // namespace

// --- texture sizes and loading ------------------------------------------------------------------------------

void F_TextureGetWidth(RValue& result, void*, void*, int32_t, RValue* args) { TextureSize(result, args, true); }
void F_TextureGetHeight(RValue& result, void*, void*, int32_t, RValue* args) { TextureSize(result, args, false); }

void F_TexturePreload(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t id = int32_t(vm::GetArgPtrOrNumber(args, 0));
  // The entry is fetched only once the load has succeeded, so a bad id passes without effect or
  // report from here.
  if (Texture_EnsureLoaded(id, false, false, false, true)) Texture_Get(id, false, true);
}

void F_TextureSetPriority(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t id = int32_t(vm::GetArgPtrOrNumber(args, 0));
  (void)vm::GetArgInt32(args, 1);  // read, never used
  // The bounds test keeps numbers outside the table, such as -1, away from Texture_Get.
  if (id >= 0 && id < Texture_Count()) Texture_Get(id);
}

void F_TextureGlobalScale(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t scale = vm::GetArgInt32(args, 0);
  // scale & (scale - 1) clears the lowest set bit, which leaves 0 only for a power of two: 8 & 7
  // is 0, while 6 & 5 is 4 and is refused. Zero would pass that test, so the sign test has to come
  // first; it also keeps the subtraction from overflowing.
  if (scale <= 0 || (scale & (scale - 1)) != 0) {
    vm::RuntimeError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    return;
  }
  Texture_SetGlobalScale(scale);
}

// A texture-page entry's place on its page and in its frame. Small numbers (texture ids) and
// anything that is not an issued entry handle answer the whole texture.
void F_TextureGetUVs(RValue& result, void*, void*, int32_t, RValue* args) {
  const int64_t value = vm::GetArgPtrOrNumber(args, 0);
  const TexturePageEntry* e = nullptr;
  // The unsigned compare makes negative numbers look large, so -1 is excluded by name. With 10
  // textures, 3 is taken as an id and leaves e null, while 5000 is tried as a handle.
  if (uint64_t(value) > uint64_t(uint32_t(Texture_Count())) && value != 0 && value != -1)
    e = TexturePageEntry_FromHandle(value);
  const TextureEntry* t = e ? Texture_Get(e->texture) : nullptr;
  // The zero-size tests protect the two reciprocals below from a division by zero. The fallback is
  // the full 0 to 1 rectangle, no offset and full crop fractions.
  if (!e || !t || t->width == 0 || t->height == 0) {
    RValue_Free(&result);
    CreateArrayResult(result, 8, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    return;
  }
  const float rw = 1.0f / float(t->width), rh = 1.0f / float(t->height);
  // A frame size of 0 is replaced by 1 so that the crop fractions at the end of the array never
  // divide by zero.
  const double fw = e->frameWidth ? double(e->frameWidth) : 1.0, fh = e->frameHeight ? double(e->frameHeight) : 1.0;
  RValue_Free(&result);
  // Order: left, top, right, bottom, the two offsets unscaled, then the cropped share of the
  // frame. On a page 1024 wide, sourceX 256 and sourceWidth 128 give 0.25 and 0.375; a crop of 48
  // in a frame of 64 gives 0.75.
  CreateArrayResult(result, 8, double(float(e->sourceX) * rw), double(float(e->sourceY) * rh),
                    double(float(e->sourceX + e->sourceWidth) * rw), double(float(e->sourceY + e->sourceHeight) * rh),
                    double(e->offsetX), double(e->offsetY), double(e->cropWidth) / fw, double(e->cropHeight) / fh);
}

// --- fonts, alignment, measuring ---------------------------------------------------------------------------

void F_DrawSetFont(RValue&, void*, void*, int32_t, RValue* args) {
  Font_SetCurrent(vm::GetArgRef(args, 0, kRefFont, false));
}
void F_DrawGetFont(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefFont, Font_GetCurrent()); }

void F_DrawSetHAlign(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t h = I(args, 0);
  // Anything but 1 or 2 becomes 0, so 7 and -1 both select alignment 0 and no other number is ever
  // passed on. F_DrawSetVAlign does the same.
  Text_SetHAlign(h == 1 || h == 2 ? h : 0);
}
void F_DrawSetVAlign(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t v = I(args, 0);
  Text_SetVAlign(v == 1 || v == 2 ? v : 0);
}
void F_DrawGetHAlign(RValue& result, void*, void*, int32_t, RValue*) { RValue_SetReal(&result, Text_GetHAlign()); }
void F_DrawGetVAlign(RValue& result, void*, void*, int32_t, RValue*) { RValue_SetReal(&result, Text_GetVAlign()); }

void F_StringWidth(RValue& result, void*, void*, int32_t, RValue* args) {
  const ArgTextCopy copy(args, 0);
  // The two -1 stand where the Ext form passes the rounded arguments 1 and 2.
  RValue_SetReal(&result, GR_Text_Width(copy.text, -1, -1));
}
void F_StringHeight(RValue& result, void*, void*, int32_t, RValue* args) {
  const ArgTextCopy copy(args, 0);
  RValue_SetReal(&result, GR_Text_Height(copy.text, -1, -1));
}
void F_StringWidthExt(RValue& result, void*, void*, int32_t, RValue* args) {
  const ArgTextCopy copy(args, 0);
  // Rounded in a statement of its own, so that argument 1 is read before argument 2; inside the
  // call the order would be left to the compiler. A 2.5 becomes 3 and NaN becomes 0.
  const int32_t sep = RoundToInt32(vm::GetArgReal(args, 1));
  RValue_SetReal(&result, GR_Text_Width(copy.text, sep, RoundToInt32(vm::GetArgReal(args, 2))));
}
void F_StringHeightExt(RValue& result, void*, void*, int32_t, RValue* args) {
  const ArgTextCopy copy(args, 0);
  const int32_t sep = RoundToInt32(vm::GetArgReal(args, 1));
  RValue_SetReal(&result, GR_Text_Height(copy.text, sep, RoundToInt32(vm::GetArgReal(args, 2))));
}

// --- text draws ----------------------------------------------------------------------------------------------

void F_DrawText(RValue&, void*, void*, int32_t, RValue* a) {
  // In the forms without Ext, -1 takes the place of the two integers that the Ext forms read from
  // arguments 3 and 4.
  GR_Text_Draw(F(a, 0), F(a, 1), vm::GetArgString(a, 2), -1, -1);
}
void F_DrawTextExt(RValue&, void*, void*, int32_t, RValue* a) {
  GR_Text_Draw(F(a, 0), F(a, 1), vm::GetArgString(a, 2), I(a, 3), I(a, 4));
}
void F_DrawTextTransformed(RValue&, void*, void*, int32_t, RValue* a) {
  GR_Text_DrawTransformed(F(a, 0), F(a, 1), vm::GetArgString(a, 2), -1, -1, F(a, 3), F(a, 4), F(a, 5));
}
void F_DrawTextExtTransformed(RValue&, void*, void*, int32_t, RValue* a) {
  GR_Text_DrawTransformed(F(a, 0), F(a, 1), vm::GetArgString(a, 2), I(a, 3), I(a, 4), F(a, 5), F(a, 6), F(a, 7));
}
void F_DrawTextColour(RValue&, void*, void*, int32_t, RValue* a) {
  // The colours are read as signed and reinterpreted, which keeps all 32 bits: -1 arrives as
  // 0xFFFFFFFF. Alpha is the last argument here and does not come from DrawAlpha.
  GR_Text_DrawColour(F(a, 0), F(a, 1), vm::GetArgString(a, 2), -1, -1, uint32_t(I(a, 3)), uint32_t(I(a, 4)),
                     uint32_t(I(a, 5)), uint32_t(I(a, 6)), F(a, 7));
}
void F_DrawTextExtColour(RValue&, void*, void*, int32_t, RValue* a) {
  // The two extra integers at 3 and 4 push the colours from 3..6 to 5..8 and alpha from 7 to 9.
  GR_Text_DrawColour(F(a, 0), F(a, 1), vm::GetArgString(a, 2), I(a, 3), I(a, 4), uint32_t(I(a, 5)), uint32_t(I(a, 6)),
                     uint32_t(I(a, 7)), uint32_t(I(a, 8)), F(a, 9));
}
void F_DrawTextTransformedColour(RValue&, void*, void*, int32_t, RValue* a) {
  GR_Text_DrawTransformedColour(F(a, 0), F(a, 1), vm::GetArgString(a, 2), -1, -1, F(a, 3), F(a, 4), F(a, 5),
                                uint32_t(I(a, 6)), uint32_t(I(a, 7)), uint32_t(I(a, 8)), uint32_t(I(a, 9)), F(a, 10));
}
void F_DrawTextExtTransformedColour(RValue&, void*, void*, int32_t, RValue* a) {
  // The longest layout: integers at 3 and 4, three transform numbers at 5 to 7, colours at 8 to
  // 11, alpha at 12.
  GR_Text_DrawTransformedColour(F(a, 0), F(a, 1), vm::GetArgString(a, 2), I(a, 3), I(a, 4), F(a, 5), F(a, 6),
                                F(a, 7), uint32_t(I(a, 8)), uint32_t(I(a, 9)), uint32_t(I(a, 10)),
                                uint32_t(I(a, 11)), F(a, 12));
}

// --- sprite draws ------------------------------------------------------------------------------------------

// Called from a struct it draws nothing: only instances have a sprite to draw.
void F_DrawSelf(RValue&, void* self, void*, int32_t, RValue*) {
  CInstance* inst = AsInstance(self);
  if (!inst) return;
  const CSprite* s = Sprite_Data(inst->sprite_index);
  // An instance whose sprite_index names no sprite is passed over without a report, unlike a
  // missing sprite in F_DrawSprite.
  if (!s) return;
  // The wrap is added once and then cleared: image index 0.25 with a wrap of 4 draws frame 4.25,
  // and a second call in a row draws 0.25. The sum has to be taken before the clearing. The
  // returns above leave the wrap as it was.
  const double frame = double(inst->GetImageIndex()) + double(inst->image_wrap);
  inst->image_wrap = 0;
  s->Draw(int32_t(inst->image_blend), frame, inst->x, inst->y, inst->image_xscale, inst->image_yscale,
          inst->image_angle, inst->image_alpha);
}

void F_DrawSprite(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s) return UnableToRender(a);
  s->DrawSimple(sub, F(a, 2), F(a, 3));
}

void F_DrawSpriteExt(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s) return UnableToRender(a);
  // Draw takes the colour first, so argument 7 is passed ahead of the subimage and position, and
  // alpha, argument 8, goes last.
  s->Draw(I(a, 7), sub, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), F(a, 8));
}

void F_DrawSpritePos(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s) {
    vm::RuntimeError("Trying to draw non-existing sprite.");
    return;
  }
  if (Refused("draw_sprite_pos", s, true, true, true)) return;
  s->DrawPos(sub, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), F(a, 7), F(a, 8), F(a, 9), F(a, 10));
}

void F_DrawSpriteStretched(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s) return UnableToRender(a);
  if (Refused("draw_sprite_stretched", s, false, true, false)) return;
  // With no colour or alpha argument, the draw uses white and the current draw alpha; the Ext form
  // takes them from arguments 6 and 7.
  s->DrawStretched(0xFFFFFF, sub, F(a, 2), F(a, 3), F(a, 4), F(a, 5), DrawAlpha());
}

void F_DrawSpriteStretchedExt(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s) return UnableToRender(a);
  if (Refused("draw_sprite_stretched_ext", s, false, true, false)) return;
  s->DrawStretched(I(a, 6), sub, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 7));
}

void F_DrawSpritePart(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  // The null test must stay on the left: Refused reads the sprite's kind. A missing sprite gets
  // only the report from ReadSpriteArgs here.
  if (!s || Refused("draw_sprite_part", s, true, true, true)) return;
  // The two 1s are the scales that F_DrawSpritePartExt reads from arguments 8 and 9.
  s->DrawPart(0xFFFFFF, sub, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), F(a, 7), 1, 1, DrawAlpha());
}

void F_DrawSpritePartExt(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s || Refused("draw_sprite_part_ext", s, true, true, true)) return;
  s->DrawPart(I(a, 10), sub, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), F(a, 7), F(a, 8), F(a, 9), F(a, 11));
}

void F_DrawSpriteGeneral(RValue&, void* self, void*, int32_t, RValue* a) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s || Refused("draw_sprite_general", s, true, true, true)) return;
  // The four corner colours, arguments 11 to 14, go first in the call although the script gives
  // them after the geometry; argument 15 is alpha.
  s->DrawGeneral(I(a, 11), I(a, 12), I(a, 13), I(a, 14), sub, F(a, 2), F(a, 3), F(a, 4), F(a, 5), F(a, 6), F(a, 7),
                 F(a, 8), F(a, 9), F(a, 10), F(a, 15));
}

namespace {
// Shared body of both tiled draws. Without ext nothing past argument 3 is read, and scale 1, white
// and the draw alpha are used instead.
void Tiled(void* self, RValue* a, const char* name, bool ext) {
  double sub;
  const CSprite* s = ReadSpriteArgs(self, a, &sub);
  if (!s) return UnableToRender(a);
  if (Refused(name, s, false, true, false)) return;
  const CRoom* room = Room_Current();
  // The room supplies the size of the area to fill, so without one nothing is drawn. The sprite
  // checks come earlier and still report.
  if (!room) return;
  const float xs = ext ? F(a, 4) : 1.0f, ys = ext ? F(a, 5) : 1.0f;
  const int32_t colour = ext ? I(a, 6) : 0xFFFFFF;
  const float alpha = ext ? F(a, 7) : DrawAlpha();
  s->DrawTiled(true, true, colour, sub, F(a, 2), F(a, 3), xs, ys, 0, 0, float(room->width), float(room->height),
               alpha);
}
}  // namespace

void F_DrawSpriteTiled(RValue&, void* self, void*, int32_t, RValue* a) { Tiled(self, a, "draw_sprite_tiled", false); }
void F_DrawSpriteTiledExt(RValue&, void* self, void*, int32_t, RValue* a) {
  Tiled(self, a, "draw_sprite_tiled_ext", true);
}

}  // namespace gfxb
