// Text element built-ins (layer_text_*). A text read from the data file is never freed; one set
// here is an owned copy, freed when replaced.
#include "core/memory_manager.h"
#include "font/font.h"
#include "room/layer_builtins.h"
#include "room/layer_builtins_internal.h"
#include "room/layers.h"
#include "room/room_seams.h"
#include "vm/errors.h"

using namespace layerb;

namespace {

using TX = CLayerTextElement;

// A font argument: a font reference or index; outside the font table it is reported, and kept.
int32_t FontArg(const RValue* args, int n) {
  // The third argument names the reference kind accepted, so Font_Count() is the only range test
  // made here.
  const int32_t font = vm::GetArgRef(args, n, kRefFontType, false);
  const int32_t count = Font_Count();
  // Valid indexes run from 0 to count - 1. With three fonts, 2 passes and 3 is reported as
  // "requested 3 max is 3": the printed maximum is the count, not the highest index.
  if (font < 0 || font >= count) {
    // The name in the message comes from the built-in now running, so both layer_text_create and
    // layer_text_font can share this check. With no current built-in a fixed text is used, because
    // "%s" needs a string.
    const vm::BuiltinFunction* current = vm::Builtin_Current();
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                     current != nullptr ? current->name : "Unknown Function", n + 1, "font", font, count);
  }
  return font;
}

// Null becomes an empty string here, so callers may pass an argument's text on without testing it.
// The copy belongs to the element and is what ReplaceText later frees.
char* CopyText(const char* text) { return MemoryManager::StrDup(text != nullptr ? text : "", "CLayerTextElement"); }

// Takes over `text`: the caller must pass a string that the element may own, such as one from
// CopyText, and must not free it afterwards.
void ReplaceText(CLayerTextElement* e, char* text) {
  // A text inside the data file was not handed out by the memory manager, so it is dropped without
  // a Free; any other non-null text is an owned copy and would leak if it were only overwritten.
  if (e->text != nullptr && !Room_InDataFile(e->text)) MemoryManager::Free(e->text);
  e->text = text;
}

void F_TextCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The preset of -1 is the answer of every early return below; only a valid id replaces it.
  SetReal(result, -1);
  if (argc != 5) return vm::RuntimeError("layer_textitem_create() - wrong number of arguments");
  CRoom* room = Layer_GetTargetRoom();
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr)
    return vm::RuntimeError("layer_textitem_create() - could not find specified layer in current room\n");
  // Every argument is read before a record is taken: an error that unwinds loses nothing.
  const int32_t font = FontArg(args, 3);
  const float x = vm::GetArgFloat(args, 1);
  const float y = vm::GetArgFloat(args, 2);
  const char* text = vm::GetArgString(args, 4);
  // The record is taken before the text is copied, so when none is to be had there is no copy to
  // give back.
  CLayerTextElement* e = LayerElement_AllocText();
  if (e == nullptr) return;
  e->font = font;
  e->x = x;
  e->y = y;
  e->text = CopyText(text);
  // The element is filled in before it joins the layer. A negative id means it was not added, and
  // the script then sees the preset -1.
  const int32_t id = AddToLayer(room, l, e);
  if (id >= 0) SetReal(result, id);
}

void F_TextExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc != 2) return CountError("layer_text_exists");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return;
  // Both the layer and the type must match: the id of a text on another layer, or of a sprite on
  // this one, gives 0.
  if (LayerHoldsElementOfType(l, vm::GetArgInt32(args, 1), kElementText)) SetReal(result, 1);
}

void F_TextGetId(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) return CountError("layer_text_get_id");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return;
  const char* name = vm::GetArgString(args, 1);
  if (name == nullptr) return;
  // The search goes by name alone and the type is tested afterwards, so a name that leads to
  // another kind of element gives -1.
  const CLayerElement* e = Layer_FindElementByName(l, name);
  if (e != nullptr && e->type == kElementText) SetReal(result, e->id);
}

// The text element of argument 0 after the common head; null when missing or of another type.
CLayerTextElement* TextOf(RValue& result, double preset, int32_t argc, int32_t want, const char* name, RValue* args) {
  // Set before the count is checked, so a wrong count, no room and an unknown id all leave the
  // same preset behind.
  SetReal(result, preset);
  if (argc != want) {
    CountError(name);
    return nullptr;
  }
  CRoom* room = Layer_GetTargetRoom();
  // Read before the room is tested, so argument 0 is converted even when there is no target room.
  const int32_t id = vm::GetArgInt32(args, 0);
  return room != nullptr ? Record<TX>::Of(room, id) : nullptr;
}

// The setters built on TextOf write nothing more to the result, so it is 0 both after a change and
// when no element was found.
void F_TextFont(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTextElement* e = TextOf(result, 0, argc, 2, "layer_text_font", args)) e->font = FontArg(args, 1);
}

// The new copy is made while the argument is evaluated, before ReplaceText frees the old text.
// This order must stay: it keeps the call valid even if the new string were the element's present
// one.
void F_TextText(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTextElement* e = TextOf(result, 0, argc, 2, "layer_text_text", args))
    ReplaceText(e, CopyText(vm::GetArgString(args, 1)));
}

// Horizontal alignment is the low byte of `alignment`, vertical the byte above. Setting 2 on
// 0x0201 gives 0x0202; the vertical part stays 2. The mask keeps a large or negative argument from
// spilling into the vertical byte.
void F_TextHalign(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTextElement* e = TextOf(result, 0, argc, 2, "layer_text_halign", args))
    e->alignment = (e->alignment & ~0xFFu) | (uint32_t(vm::GetArgInt32(args, 1)) & 0xFFu);
}

// Keeps the low byte and writes the argument's low byte at bits 8 to 15: setting 1 on 0x0201 gives
// 0x0101.
void F_TextValign(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTextElement* e = TextOf(result, 0, argc, 2, "layer_text_valign", args))
    e->alignment = (e->alignment & 0xFFu) | ((uint32_t(vm::GetArgInt32(args, 1)) & 0xFFu) << 8);
}

// Turns the real preset left by TextOf into an int32. The alignment getters therefore give an
// int32 when the element is found and a real 0 when it is not.
void SetInt32(RValue& r, int32_t v) {
  r.v64 = 0;
  r.v32 = v;
  r.flags = 0;
  r.kind = VALUE_INT32;
}

// A found element gives a typed font reference, not a plain number; otherwise the result stays the
// real 0.
void F_TextGetFont(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTextElement* e = TextOf(result, 0, argc, 1, "layer_text_get_font", args))
    Layer_SetRefResult(result, kRefFontType, e->font);
}

void F_TextGetText(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTextElement* e = TextOf(result, 0, argc, 1, "layer_text_get_text", args)) {
    // The preset number is cleared before the string is stored in the same value.
    RValue_SetUndefined(&result);
    // A null text reads as an empty string, so a found element gives a string either way.
    SetValueString(&result, e->text != nullptr ? e->text : "");
  }
}

void F_TextGetHalign(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTextElement* e = TextOf(result, 0, argc, 1, "layer_text_get_halign", args))
    SetInt32(result, int32_t(e->alignment & 0xFFu));
}

void F_TextGetValign(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Undoes the shift of F_TextValign: 0x0201 gives 2.
  if (CLayerTextElement* e = TextOf(result, 0, argc, 1, "layer_text_get_valign", args))
    SetInt32(result, int32_t((e->alignment >> 8) & 0xFFu));
}

// Binds a name and a member at compile time, so every plain field gets its own function of the
// type the table needs, with no handwritten body.
template <Name N, auto Field>
constexpr vm::BuiltinFn Set = SetField<N, TX, Field>;
template <Name N, auto Field>
constexpr vm::BuiltinFn Get = GetField<N, TX, Field, -1>;

// Name, function and argument count. The handwritten functions test the count again themselves,
// and the templates carry their name a second time for messages, so a change to a row has to be
// made in both places.
constexpr Entry kTextEntries[] = {
    {"layer_text_get_id", F_TextGetId, 2},
    {"layer_text_exists", F_TextExists, 2},
    {"layer_text_create", F_TextCreate, 5},
    {"layer_text_destroy", RemoveElement<"layer_text_destroy">, 1},
    {"layer_text_x", Set<"layer_text_x", &TX::x>, 2},
    {"layer_text_y", Set<"layer_text_y", &TX::y>, 2},
    {"layer_text_angle", Set<"layer_text_angle", &TX::angle>, 2},
    {"layer_text_xscale", Set<"layer_text_xscale", &TX::xscale>, 2},
    {"layer_text_yscale", Set<"layer_text_yscale", &TX::yscale>, 2},
    {"layer_text_blend", Set<"layer_text_blend", &TX::blend>, 2},
    {"layer_text_alpha", Set<"layer_text_alpha", &TX::alpha>, 2},
    {"layer_text_font", F_TextFont, 2},
    {"layer_text_xorigin", Set<"layer_text_xorigin", &TX::xorigin>, 2},
    {"layer_text_yorigin", Set<"layer_text_yorigin", &TX::yorigin>, 2},
    {"layer_text_text", F_TextText, 2},
    {"layer_text_halign", F_TextHalign, 2},
    {"layer_text_valign", F_TextValign, 2},
    {"layer_text_charspacing", Set<"layer_text_charspacing", &TX::charspacing>, 2},
    {"layer_text_linespacing", Set<"layer_text_linespacing", &TX::linespacing>, 2},
    {"layer_text_framew", Set<"layer_text_framew", &TX::framew>, 2},
    {"layer_text_frameh", Set<"layer_text_frameh", &TX::frameh>, 2},
    {"layer_text_wrap", Set<"layer_text_wrap", &TX::wrap>, 2},
    {"layer_text_get_x", Get<"layer_text_get_x", &TX::x>, 1},
    {"layer_text_get_y", Get<"layer_text_get_y", &TX::y>, 1},
    {"layer_text_get_xscale", Get<"layer_text_get_xscale", &TX::xscale>, 1},
    {"layer_text_get_yscale", Get<"layer_text_get_yscale", &TX::yscale>, 1},
    {"layer_text_get_angle", Get<"layer_text_get_angle", &TX::angle>, 1},
    {"layer_text_get_blend", Get<"layer_text_get_blend", &TX::blend>, 1},
    {"layer_text_get_alpha", Get<"layer_text_get_alpha", &TX::alpha>, 1},
    {"layer_text_get_font", F_TextGetFont, 1},
    {"layer_text_get_xorigin", Get<"layer_text_get_xorigin", &TX::xorigin>, 1},
    {"layer_text_get_yorigin", Get<"layer_text_get_yorigin", &TX::yorigin>, 1},
    {"layer_text_get_text", F_TextGetText, 1},
    {"layer_text_get_halign", F_TextGetHalign, 1},
    {"layer_text_get_valign", F_TextGetValign, 1},
    {"layer_text_get_charspacing", Get<"layer_text_get_charspacing", &TX::charspacing>, 1},
    {"layer_text_get_linespacing", Get<"layer_text_get_linespacing", &TX::linespacing>, 1},
    {"layer_text_get_framew", Get<"layer_text_get_framew", &TX::framew>, 1},
    {"layer_text_get_frameh", Get<"layer_text_get_frameh", &TX::frameh>, 1},
    {"layer_text_get_wrap", Get<"layer_text_get_wrap", &TX::wrap>, 1},
};
// Adding or removing a row stops the build until this number is changed too.
static_assert(sizeof(kTextEntries) / sizeof(kTextEntries[0]) == 40);

}  // namespace

// Hands out the constant table itself, not a copy; `count` is written without a test and must not
// be null.
const Entry* layerb::TextEntries(size_t* count) {
  *count = sizeof(kTextEntries) / sizeof(kTextEntries[0]);
  return kTextEntries;
}
