// Legacy tile element built-ins (layer_tile_*): single rectangles cut from a sprite's first frame.
#include "room/layer_builtins.h"
#include "room/layer_builtins_internal.h"
#include "room/layers.h"
#include "vm/arrays.h"
#include "vm/errors.h"

namespace layerb {
// Lets the shared SetField and GetField templates find tiles. It has to stand before their first
// use with CLayerTileElement, further down in the table.
template <>
struct Record<CLayerTileElement> {
  static CLayerTileElement* Of(CRoom* room, int32_t id) {
    // The cast relies on the lookup being asked for kElementTile; the two must be changed
    // together.
    return static_cast<CLayerTileElement*>(FindOfType(room, id, kElementTile));
  }
};
}  // namespace layerb

using namespace layerb;

namespace {

using Tile = CLayerTileElement;

// Count messages of the setters and getters quote the name.
#define Q(name) "\"" name "\""

// Common start of the handwritten setters and getters. The -1 it presets is also what
// F_TileVisible and F_TileRegion return after a successful change, since they never write the
// result again.
CLayerTileElement* CountAndTile(RValue& result, int32_t argc, int32_t want, const char* name, RValue* args) {
  SetReal(result, -1);
  if (argc != want) {
    CountError(name);
    return nullptr;
  }
  CRoom* room = Layer_GetTargetRoom();
  // Converted before the room is tested, so argument 0 is read even with no target room.
  const int32_t id = vm::GetArgInt32(args, 0);
  return room != nullptr ? Record<Tile>::Of(room, id) : nullptr;
}

void F_TileExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  // Two counts are valid here, so the function has its own message instead of CountError.
  if (argc != 1 && argc != 2) return vm::RuntimeError("layer_tile_exists() - takes one or two parameters");
  CRoom* room = Layer_GetTargetRoom();
  // The short form looks the id up in the whole room and does not ask for its type; the long form
  // wants a tile on the given layer.
  if (argc == 1) {
    const int32_t id = vm::GetArgInt32(args, 0);
    if (room != nullptr && Room_FindElement(room, id, nullptr) != nullptr) SetReal(result, 1);
    return;
  }
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return;
  if (LayerHoldsElementOfType(l, vm::GetArgInt32(args, 1), kElementTile)) SetReal(result, 1);
}

void F_TileCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 8) return CountError("layer_tile_create");
  CRoom* room = Layer_GetTargetRoom();
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  // An unknown layer prints a debug line and returns -1; it does not raise a runtime error as
  // layer_text_create does.
  if (l == nullptr) return vm::DebugPrintf("layer_tile_create() - could not find specified layer in current room\n");
  // Every argument is read before a record is taken, so a conversion error leaves the pool whole.
  const int32_t sprite = vm::GetArgInt32(args, 3);
  const float x = vm::GetArgFloat(args, 1), y = vm::GetArgFloat(args, 2);
  // Arguments 4 to 7 are left, top, width and height, the order that layer_tile_region takes and
  // layer_tile_get_region returns.
  const int32_t left = vm::GetArgInt32(args, 4), top = vm::GetArgInt32(args, 5);
  const int32_t width = vm::GetArgInt32(args, 6), height = vm::GetArgInt32(args, 7);
  CLayerTileElement* e = LayerElement_AllocTile();
  // Nothing has been taken yet at this point, so there is nothing to give back.
  if (e == nullptr) return;
  e->sprite = sprite;
  e->x = x, e->y = y;
  e->left = left, e->top = top, e->width = width, e->height = height;
  // A new tile is shown until layer_tile_visible is called with 0.
  e->visible = 1;
  const int32_t id = AddToLayer(room, l, e);
  // A negative id means the tile did not get onto the layer; the script then keeps the -1.
  if (id >= 0) SetReal(result, id);
}

// For example 0.3 and -1 both show the tile, where a test for more than 0.5 would hide it.
void F_TileVisible(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Any value other than 0 shows the tile (not the 0.5 rule of flags elsewhere).
  if (Tile* t = CountAndTile(result, argc, 2, Q("layer_tile_visible"), args))
    t->visible = vm::GetArgFloat(args, 1) != 0.0f ? 1 : 0;
}

void F_TileRegion(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Tile* t = CountAndTile(result, argc, 5, "layer_tile_region", args);
  if (t == nullptr) return;
  // All four values are read before the first is stored, so an error in the conversion of the last
  // one leaves the old region whole and not half changed.
  const int32_t left = vm::GetArgInt32(args, 1), top = vm::GetArgInt32(args, 2);
  const int32_t width = vm::GetArgInt32(args, 3), height = vm::GetArgInt32(args, 4);
  t->left = left, t->top = top, t->width = width, t->height = height;
}

// Gives an array of four reals: left, top, width, height. When no tile is found the result is the
// number -1, not an array, so scripts can tell the two apart.
void F_TileGetRegion(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Tile* t = CountAndTile(result, argc, 1, "layer_tile_get_region", args);
  if (t == nullptr) return;
  const int32_t values[4] = {t->left, t->top, t->width, t->height};
  // Replaces the preset -1 with an empty array; the elements can only be stored after this.
  vm::Array_MakeEmpty(&result);
  for (int32_t i = 0; i < 4; ++i) {
    // A fresh value for each element, so nothing carries over from the one before.
    RValue cell;
    SetReal(cell, values[i]);
    vm::Array_SetElement(&result, &cell, nullptr, i);
  }
}

// The templates that take Q(...) print their name in quotes in count messages; the handwritten
// region functions and RemoveElement pass it bare. layer_tile_change writes the sprite alone, so
// position and region stay as they were.
constexpr Entry kTileEntries[] = {
    {"layer_tile_exists", F_TileExists, 2},
    {"layer_tile_create", F_TileCreate, 8},
    {"layer_tile_destroy", RemoveElement<"layer_tile_destroy">, 1},
    {"layer_tile_change", SetField<Q("layer_tile_change"), Tile, &Tile::sprite>, 2},
    {"layer_tile_xscale", SetField<Q("layer_tile_xscale"), Tile, &Tile::xScale>, 2},
    {"layer_tile_yscale", SetField<Q("layer_tile_yscale"), Tile, &Tile::yScale>, 2},
    {"layer_tile_blend", SetField<Q("layer_tile_blend"), Tile, &Tile::blend>, 2},
    {"layer_tile_alpha", SetField<Q("layer_tile_alpha"), Tile, &Tile::alpha>, 2},
    {"layer_tile_x", SetField<Q("layer_tile_x"), Tile, &Tile::x>, 2},
    {"layer_tile_y", SetField<Q("layer_tile_y"), Tile, &Tile::y>, 2},
    {"layer_tile_region", F_TileRegion, 5},
    {"layer_tile_visible", F_TileVisible, 2},
    {"layer_tile_get_sprite", GetField<Q("layer_tile_get_sprite"), Tile, &Tile::sprite, -1>, 1},
    {"layer_tile_get_xscale", GetField<Q("layer_tile_get_xscale"), Tile, &Tile::xScale, -1>, 1},
    {"layer_tile_get_yscale", GetField<Q("layer_tile_get_yscale"), Tile, &Tile::yScale, -1>, 1},
    {"layer_tile_get_blend", GetField<Q("layer_tile_get_blend"), Tile, &Tile::blend, -1>, 1},
    {"layer_tile_get_alpha", GetField<Q("layer_tile_get_alpha"), Tile, &Tile::alpha, -1>, 1},
    {"layer_tile_get_x", GetField<Q("layer_tile_get_x"), Tile, &Tile::x, -1>, 1},
    {"layer_tile_get_y", GetField<Q("layer_tile_get_y"), Tile, &Tile::y, -1>, 1},
    {"layer_tile_get_region", F_TileGetRegion, 1},
    {"layer_tile_get_visible", GetField<Q("layer_tile_get_visible"), Tile, &Tile::visible, -1>, 1},
};
// Guards against a row lost or added by accident: the number has to follow every change of the
// table.
static_assert(sizeof(kTileEntries) / sizeof(kTileEntries[0]) == 21);

#undef Q

}  // namespace

// The pointer leads to the constant table, which lives as long as the program; the caller must not
// free it, and `count` must not be null.
const Entry* layerb::TileEntries(size_t* count) {
  *count = sizeof(kTileEntries) / sizeof(kTileEntries[0]);
  return kTileEntries;
}
