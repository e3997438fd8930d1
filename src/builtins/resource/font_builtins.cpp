// The font_* built-ins over the font table: queries, TrueType and sprite fonts, replacement and
// deletion. The font records and their loading are the font folder's.
#include <cstring>

#include "builtins/resource/resource_internal.h"
#include "font/font.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

namespace resource {
namespace {

// Bounded reading: null for a bad or empty slot (after the report for an index outside the table).
CFont* FontArg(const RValue* args, int n) { return Font_Get(ArgBounded(args, n, kRefFont, Font_Count())); }

// The range test comes first, so Sprite_Exists is asked only about an index inside the sprite
// table.
bool SpriteUsable(int32_t sprite) { return sprite >= 0 && sprite < Sprite_Count() && Sprite_Exists(sprite); }

// Asking about a font that is not there is a normal use, so the index is read with ArgQuiet and
// not through the bounded reading of FontArg.
void F_FontExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, Font_Exists(ArgQuiet(args, 0, kRefFont)) ? 1 : 0);
}

// The index goes to Font_GetName without a bounds test here.
void F_FontGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  SetString(result, Font_GetName(vm::GetArgRef(args, 0, kRefFont, false)));
}

void F_FontGetFontName(RValue& result, void*, void*, int32_t, RValue* args) {
  const CFont* f = FontArg(args, 0);
  // A missing font and a font without a name both answer the empty string.
  SetString(result, f && f->name ? f->name : "");
}

// One body serves five queries. The number is fixed in kFonts: 0 is the size, 1 bold, 2 italic, 3
// the first character, and the default branch, used with 4, the last.
template <int Field>
void F_FontGet(RValue& result, void*, void*, int32_t, RValue* args) {
  const CFont* f = FontArg(args, 0);
  // Stays 0 when there is no font, so for font_get_bold a missing font looks the same as one that
  // is not bold.
  double v = 0;
  if (f) {
    switch (Field) {
      case 0: v = f->size; break;
      case 1: v = f->bold ? 1 : 0; break;
      case 2: v = f->italic ? 1 : 0; break;
      case 3: v = f->first; break;
      default: v = f->last; break;
    }
  }
  SetReal(result, v);
}

// Writes the shared font settings, not one font; font_add_get_enable_aa reads the same field back.
void F_FontAddEnableAA(RValue&, void*, void*, int32_t, RValue* args) {
  Font_Settings().addAntialias = vm::GetArgBool(args, 0);
}

void F_FontAddGetEnableAA(RValue& result, void*, void*, int32_t, RValue*) {
  SetReal(result, Font_Settings().addAntialias ? 1 : 0);
}

void F_FontAdd(RValue& result, void*, void*, int32_t, RValue* args) {
  // The arguments are read from last to first, so conversions, and whatever they report, happen in
  // that order.
  const int32_t last = vm::GetArgInt32(args, 5);
  const int32_t first = vm::GetArgInt32(args, 4);
  const bool italic = vm::GetArgBool(args, 3);
  const bool bold = vm::GetArgBool(args, 2);
  const float size = vm::GetArgFloat(args, 1);
  const char* name = vm::GetArgString(args, 0);
  // A null name is replaced by an empty one, so Font_AddTrueType is handed a real string in either
  // case.
  SetRef(result, kRefFont, Font_AddTrueType(name ? name : "", size, bold, italic, first, last));
}

// A missing sprite leaves the result undefined.
void F_FontAddSprite(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t sprite = vm::GetArgInt32(args, 0);
  if (!SpriteUsable(sprite)) {
    vm::RuntimeError("Trying to create font from non-existing sprite.");
    return;
  }
  // Read only once the sprite has passed the test, so with a missing sprite the other arguments
  // are not looked at.
  const int32_t separation = vm::GetArgInt32(args, 3);
  const bool proportional = vm::GetArgBool(args, 2);
  const int32_t first = vm::GetArgInt32(args, 1);
  SetRef(result, kRefFont, Font_AddSprite(sprite, first, proportional ? 1 : 0, separation));
}

// Differs from F_FontAddSprite in argument 1: a string map takes the place of the number of the
// first character.
void F_FontAddSpriteExt(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t sprite = vm::GetArgInt32(args, 0);
  if (!SpriteUsable(sprite)) {
    vm::RuntimeError("Trying to create font from non-existing sprite.");
    return;
  }
  const int32_t separation = vm::GetArgInt32(args, 3);
  const bool proportional = vm::GetArgBool(args, 2);
  const char* map = vm::GetArgString(args, 1);
  SetRef(result, kRefFont, Font_AddSpriteExt(sprite, map ? map : "", proportional ? 1 : 0, separation));
}

// Ext selects how argument 2 is read: as a string map when true, as the first character's number
// when false. The constexpr test keeps just the matching call in each instance.
template <bool Ext>
void F_FontReplaceSprite(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t font = ArgBounded(args, 0, kRefFont, Font_Count());
  const int32_t sprite = vm::GetArgInt32(args, 1);
  // The font is tested before the sprite, so when both are bad the message about the font comes
  // first and the sprite is not examined.
  if (!Font_Get(font)) {
    vm::RuntimeError("Trying to replace non-existing font.");
    return;
  }
  if (!SpriteUsable(sprite)) {
    vm::RuntimeError("Trying to replace font from non-existing sprite.");
    return;
  }
  // With the font in front, everything after it sits one place later than in font_add_sprite: the
  // separation is argument 4 here and 3 there.
  const int32_t separation = vm::GetArgInt32(args, 4);
  const int32_t proportional = vm::GetArgBool(args, 3) ? 1 : 0;
  if constexpr (Ext) {
    const char* map = vm::GetArgString(args, 2);
    SetReal(result, Font_ReplaceSpriteExt(font, sprite, map ? map : "", proportional, separation));
  } else {
    SetReal(result, Font_ReplaceSprite(font, sprite, vm::GetArgInt32(args, 2), proportional, separation));
  }
}

void F_FontDelete(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t font = ArgBounded(args, 0, kRefFont, Font_Count());
  // Font_Get catches an empty slot inside the table as well as an index outside it. The script
  // gets 0 for both, otherwise whatever Font_Delete answers.
  if (!Font_Get(font)) {
    vm::RuntimeError("Trying to delete non-existing font.");
    return;
  }
  SetReal(result, Font_Delete(font));
}

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
// The handlers ignore argc, so the number given to Padded must cover the highest argument they
// read, plus one. F_FontAdd reads args[0] to args[5], hence 6.
constexpr Named kFonts[] = {
    {"font_exists", Padded<F_FontExists, 1>},
    {"font_get_name", Padded<F_FontGetName, 1>},
    {"font_get_fontname", Padded<F_FontGetFontName, 1>},
    {"font_get_size", Padded<F_FontGet<0>, 1>},
    {"font_get_bold", Padded<F_FontGet<1>, 1>},
    {"font_get_italic", Padded<F_FontGet<2>, 1>},
    {"font_get_first", Padded<F_FontGet<3>, 1>},
    {"font_get_last", Padded<F_FontGet<4>, 1>},
    {"font_add_enable_aa", Padded<F_FontAddEnableAA, 1>},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA},
    {"font_add", Padded<F_FontAdd, 6>},
    {"font_add_sprite", Padded<F_FontAddSprite, 4>},
    {"font_add_sprite_ext", Padded<F_FontAddSpriteExt, 4>},
    {"font_replace_sprite", Padded<F_FontReplaceSprite<false>, 5>},
    {"font_replace_sprite_ext", Padded<F_FontReplaceSprite<true>, 5>},
    {"font_delete", Padded<F_FontDelete, 1>},
};

}  // namespace

// Compares exact names from the top of the table and gives null when none fits; name must not be
// null.
vm::BuiltinFn FontBuiltin(const char* name) {
  for (const Named& n : kFonts)
    if (std::strcmp(n.name, name) == 0) return n.fn;
  return nullptr;
}

}  // namespace resource
