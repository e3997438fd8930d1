// Font information as structs, glyph caching on request, and the SDF and effect switches of fonts
// rasterised at run time.
#include <cstring>

#include "builtins/graphics/graphics_internal.h"
#include "core/log_console.h"
#include "font/font.h"
#include "gfx/texture_table.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/arrays.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/struct_runtime.h"

namespace gfxb {
namespace {

// The reference check of these built-ins; null for a missing font (an empty slot in range raises
// nothing).
CFont* FontRef(RValue* args) {
  const int32_t index = vm::GetArgRef(args, 0, kRefFont, false);
  // Valid indices run from 0 to one below the count. The message numbers the argument from 1,
  // although it is read from slot 0.
  if (index < 0 || index >= Font_Count()) {
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentName(), 1,
                     vm::RefTypeName(kRefFont), index, Font_Count());
    return nullptr;
  }
  return Font_Get(index);
}

// Creates an empty struct in the named field of the parent and returns it. The parent's field
// holds the object, so callers just fill it in.
CScriptObject* StructAt(CScriptObject* parent, const char* key) {
  RValue* cell = parent->VarByName(key);
  vm::Struct_Init(cell);
  // The collector must be told that the parent now refers to a new object. This has to follow the
  // initialisation, because the object does not exist before it.
  GC_WriteBarrier(parent, cell->obj);
  return cell->obj;
}

// UTF-8 of a code point below 0x10000.
void Utf8(uint32_t c, char out[4]) {
  // The buffer of four holds at most three bytes and the closing zero, which is why code points
  // must stay below 0x10000.
  if (c < 0x80) {
    out[0] = char(c), out[1] = 0;
  } else if (c < 0x800) {
    // Two bytes carry 5 and 6 bits: 0xE9 becomes C3 A9.
    out[0] = char(0xC0 | (c >> 6)), out[1] = char(0x80 | (c & 0x3F)), out[2] = 0;
  } else {
    // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
    out[0] = char(0xE0 | (c >> 12)), out[1] = char(0x80 | ((c >> 6) & 0x3F)), out[2] = char(0x80 | (c & 0x3F));
    out[3] = 0;
  }
}

void F_FontGetInfoBody(RValue& result, void*, void*, int32_t, RValue* args) {
  CFont* f = FontRef(args);
  // Either the error was already raised or the slot is empty; in both cases the result is left as
  // it was.
  if (!f) return;
  RValue_Free(&result);
  vm::Struct_Init(&result);
  CScriptObject* s = result.obj;
  s->AddReal("ascenderOffset", f->ascenderOffset);
  s->AddReal("ascender", f->ascender);
  s->AddReal("size", f->size);
  // The reference type goes in the upper 32 bits and the index in the lower 32. The index is made
  // unsigned first, because an index of -1 would otherwise be sign-extended and overwrite the type
  // with ones.
  s->AddRef("spriteIndex", int64_t((uint64_t(uint32_t(kRefSprite)) << 32) | uint32_t(f->spriteIndex)));
  // A font placed on a texture page reports the texture of that page, otherwise its own.
  s->AddReal("texture", f->pageEntry ? f->pageEntry->texture : f->textureId);
  s->AddString("name", f->name ? f->name : "");
  s->AddBool("bold", f->bold != 0);
  s->AddBool("italic", f->italic != 0);
  // A loaded face marks a font rasterised at run time; the SDF setters below test the same field.
  s->AddBool("freetype", f->glyphCache.face != nullptr);
  s->AddReal("sdfSpread", f->sdfSpread);
  s->AddBool("sdfEnabled", f->sdf != 0);
  s->AddBool("effectsEnabled", f->effects.enabled != 0);
  RValue* params = s->VarByName("effectParams");
  f->GetEffectsStruct(params);
  // The effects struct is stored in a field of the result, so the collector is told of this link
  // too, as StructAt does for its own.
  GC_WriteBarrier(s, params->obj);
  CScriptObject* glyphs = StructAt(s, "glyphs");
  // Glyph positions are relative to the font's area, and these offsets make them relative to the
  // whole texture: a glyph at x = 10 in an area starting at 256 is reported at 266.
  const int32_t ox = f->pageEntry ? f->pageEntry->sourceX : 0;
  const int32_t oy = f->pageEntry ? f->pageEntry->sourceY : 0;
  const bool spriteFont = f->spriteIndex >= 0;
  for (int32_t i = 0; i < f->glyphCount; ++i) {
    const FontGlyph* g = f->glyphs[i];
    // The glyph table may contain empty entries, which get no struct.
    if (!g) continue;
    char key[4];
    // Each glyph's struct is stored under the character itself, so scripts look it up by text and
    // not by number.
    Utf8(g->ch, key);
    CScriptObject* gs = StructAt(glyphs, key);
    if (spriteFont) {
      gs->AddReal("char", g->w);  // the frame that draws it
      // Glyphs of a sprite font carry just this one field, with no position, size or kerning.
      continue;
    }
    gs->AddReal("char", g->ch);
    gs->AddReal("x", g->x + ox);
    gs->AddReal("y", g->y + oy);
    gs->AddReal("w", g->w);
    gs->AddReal("h", g->h);
    gs->AddReal("shift", g->shift);
    gs->AddReal("offset", g->offset);
    gs->AddReal("yoffset", g->yoffset);
    // The field is absent when the glyph has no pairs, so a script must check for it before
    // reading.
    if (g->kerningCount > 0) {
      RValue* cell = gs->VarByName("kerning");
      vm::Array_MakeEmpty(cell);
      if (cell->arr && cell->arr->object) GC_WriteBarrier(gs, cell->arr->object);
      const FontKerningPair* pairs = g->Pairs();
      for (int32_t k = 0; k < g->kerningCount; ++k) {
        RValue v;
        RValue_SetReal(&v, pairs[k].preceding);
        // Pairs are stored flat, the preceding character at 2k and its amount at 2k + 1, so two
        // pairs fill elements 0 to 3.
        vm::Array_SetElementValue(cell, &v, gs, 2 * k);
        RValue_SetReal(&v, pairs[k].amount);
        vm::Array_SetElementValue(cell, &v, gs, 2 * k + 1);
      }
    }
  }
}

void F_FontCacheGlyphBody(RValue& result, void*, void*, int32_t, RValue* args) {
  CFont* f = FontRef(args);
  // Reached for an empty slot as well as for an invalid reference, which has already raised its
  // own message in FontRef.
  if (!f) {
    vm::RuntimeError("trying to get texture from non-existing font");
    return;
  }
  const int32_t ch = vm::GetArgInt32(args, 1);
  const FontGlyph* g = f->CacheGlyph(uint32_t(ch), true);
  // If no glyph comes back the result is left untouched and no error is raised.
  if (!g) return;
  RValue_Free(&result);
  vm::Struct_Init(&result);
  // Adds the page offset in the same way as the font information does, so the positions from both
  // built-ins can be compared.
  result.obj->AddReal("x", g->x + (f->pageEntry ? f->pageEntry->sourceX : 0));
  result.obj->AddReal("y", g->y + (f->pageEntry ? f->pageEntry->sourceY : 0));
}

void F_FontEnableSDFBody(RValue&, void*, void*, int32_t, RValue* args) {
  CFont* f = FontRef(args);
  if (!f) {
    vm::RuntimeError("font_enable_sdf() - font not found");
    return;
  }
  // Without a face there are no outlines to rasterise again, so the mode of a prebuilt font cannot
  // be changed.
  if (!f->glyphCache.face) {
    vm::RuntimeError(
        "font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype fonts added "
        "using font_add()");
    return;
  }
  f->SetSDF(vm::GetArgBool(args, 1));
}

void F_FontGetSDFEnabledBody(RValue& result, void*, void*, int32_t, RValue* args) {
  CFont* f = FontRef(args);
  if (!f) {
    vm::RuntimeError("font_get_sdf_enabled() - font not found");
    return;
  }
  RValue_Free(&result);
  // Answers the number 1 or 0, whereas the information struct reports the same flag as a bool.
  RValue_SetReal(&result, f->sdf ? 1 : 0);
}

void F_FontSDFSpreadBody(RValue&, void*, void*, int32_t, RValue* args) {
  CFont* f = FontRef(args);
  if (!f) {
    vm::RuntimeError("font_sdf_spread() - font not found");
    return;
  }
  if (!f->glyphCache.face) {
    vm::RuntimeError("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    return;
  }
  const int32_t spread = vm::GetArgInt32(args, 1);
  // Both 2 and 32 are allowed. A value outside is written to the log, not raised as an error, and
  // the font keeps its spread.
  if (spread < 2 || spread > 32) {
    DebugOutputConsole()->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                                 spread, 2, 32);
    return;
  }
  // Setting the spread already in use is skipped, so the font is not touched for nothing.
  if (spread != f->sdfSpread) f->SetSDFSpread(spread);
}

void F_FontGetSDFSpreadBody(RValue& result, void*, void*, int32_t, RValue* args) {
  CFont* f = FontRef(args);
  if (!f) {
    vm::RuntimeError("font_get_sdf_spread() - font not found");
    return;
  }
  RValue_Free(&result);
  RValue_SetReal(&result, f->sdfSpread);
}

void F_FontEnableEffectsBody(RValue&, void*, void*, int32_t argc, RValue* args) {
  // The font is looked up by plain number without FontRef, so a failed lookup raises just the
  // message below.
  CFont* f = Font_Get(vm::GetArgInt32(args, 0));
  if (!f) {
    vm::RuntimeError("font_enable_effects() - font not found");
    return;
  }
  f->effects.enabled = vm::GetArgBool(args, 1) ? 1 : 0;
  // The parameters are optional: argc is tested before the third slot is read, and a value that is
  // not a struct is ignored. Switching effects on or off without them leaves the stored parameters
  // alone.
  if (argc > 2 && RValue_GetKind(&args[2]) == VALUE_OBJECT) f->SetEffectsFromStruct(args[2].obj);
}

}  // namespace

// Calls with fewer arguments than registered read the missing ones as undefined.
void F_FontGetInfo(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  // The number in each wrapper is how many arguments the body reads without checking argc, so it
  // must grow if a body starts to read another.
  vm::Padded<F_FontGetInfoBody, 1>(result, self, other, argc, args);
}
void F_FontCacheGlyph(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  vm::Padded<F_FontCacheGlyphBody, 2>(result, self, other, argc, args);
}
void F_FontEnableSDF(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  vm::Padded<F_FontEnableSDFBody, 2>(result, self, other, argc, args);
}
void F_FontGetSDFEnabled(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  vm::Padded<F_FontGetSDFEnabledBody, 1>(result, self, other, argc, args);
}
void F_FontSDFSpread(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  vm::Padded<F_FontSDFSpreadBody, 2>(result, self, other, argc, args);
}
void F_FontGetSDFSpread(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  vm::Padded<F_FontGetSDFSpreadBody, 1>(result, self, other, argc, args);
}
void F_FontEnableEffects(RValue& result, void* self, void* other, int32_t argc, RValue* args) {
  // Two arguments are padded although the body can use three, because the third is looked at only
  // after a test of argc.
  vm::Padded<F_FontEnableEffectsBody, 2>(result, self, other, argc, args);
}

}  // namespace gfxb
