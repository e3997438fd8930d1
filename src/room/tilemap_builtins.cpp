// Tilemap element built-ins (layer_tilemap_*, tilemap_*), the tile word built-ins (tile_*),
// draw_tilemap and draw_tile, and the activation of a whole layer's instances.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory_manager.h"
#include "gfx/draw_state.h"
#include "gfx/projection.h"
#include "instance/instance.h"
#include "room/layer_builtins.h"
#include "room/layer_builtins_internal.h"
#include "room/layers.h"
#include "room/room_draw.h"
#include "room/room_layers.h"
#include "sprite/background/background.h"
#include "vm/errors.h"

using namespace layerb;

namespace {

// The low 19 bits of a tile word are the index, so it can reach 524287. An index of 0 is what
// tile_get_empty calls empty.
constexpr uint32_t kIndexMask = 0x7FFFF;
// Single bits far above the index, so they combine freely with it and with one another: tile 5
// mirrored is 0x10000005. The word built-ins leave bits 19 to 27 and 31 as they find them.
constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;

void SetTilemapRef(RValue& r, int32_t id) { Layer_SetRefResult(r, kRefTilemapType, id); }

// Limits a drawing depth to -16000 .. 16000; 20000 becomes 16000. A forced depth does not pass
// through here.
float ClampDepth(float d) { return d < -16000.0f ? -16000.0f : d > 16000.0f ? 16000.0f : d; }

// The map's top-left corner in the room (its layer's offsets plus its own place).
void MapOrigin(const CLayerTilemapElement* e, float* left, float* top) {
  *left = e->x + (e->layer != nullptr ? e->layer->xOffset : 0.0f);
  *top = e->y + (e->layer != nullptr ? e->layer->yOffset : 0.0f);
}

// ---- instances on a layer

void F_InstanceActivateLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc != 1) return CountError("instance_activate_layer");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return;
  // Deactivated instances sit at the end of a room layer: walk back until an active one.
  for (CLayerElement* e = l->elements.tail; e != nullptr; e = e->prev) {
    // Other kinds of element may stand between the instances; they are passed over and do not end
    // the walk.
    if (e->type != kElementInstance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (inst == nullptr) continue;
    // The first active instance ends the walk, since everything before it counts as active
    // already. The function depends on this order of the list: an instance deactivated further
    // forward would not be reached.
    if (!(inst->iflags & kInstDeactivated)) return;
    CInstance::Activate(inst);
  }
}

void F_InstanceDeactivateLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc != 1) return CountError("instance_deactivate_layer");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return;
  // The counterpart of the walk above: active instances come first, so it starts at the head.
  for (CLayerElement* e = l->elements.head; e != nullptr; e = e->next) {
    if (e->type != kElementInstance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (inst == nullptr) continue;
    // From the first deactivated instance on, the rest of the list is taken to be deactivated too.
    if (inst->iflags & kInstDeactivated) return;
    CInstance::Deactivate(inst);
  }
}

// ---- tilemaps on layers

void F_LayerTilemapGetId(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The preset is a tilemap reference holding -1, so a failed call returns the same kind of value
  // as a successful one.
  SetTilemapRef(result, -1);
  if (argc != 1) return CountError("layer_tilemap_get_id");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_tilemap_get_id() - specified tilemap not found\n");
  // Walking from the tail means that the last tilemap in the list is returned when a layer holds
  // several. A layer without one gives -1 and prints nothing; the message above is for an unknown
  // layer only.
  for (CLayerElement* e = l->elements.tail; e != nullptr; e = e->prev) {
    if (e->type != kElementTilemap) continue;
    // Unpacked before the id is handed out, as the cell built-ins do before they touch e->tiles.
    Tilemap_Unpack(static_cast<CLayerTilemapElement*>(e));
    return SetTilemapRef(result, e->id);
  }
}

void F_LayerTilemapExists(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc != 2) return CountError("layer_tilemap_exists");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return vm::DebugPrintf("layer_tilemap_exists() - specified tilemap not found\n");
  // The id must belong to a tilemap and must be on this layer; anything else leaves 0.
  if (LayerHoldsElementOfType(l, vm::GetArgInt32(args, 1), kElementTilemap)) SetReal(result, 1);
}

// Sizes past what a map may hold are refused before anything is taken.
bool SizeRefused(const char* name, int32_t w, int32_t h) {
  // A side of 0 counts as 1, so 0 by 0 is allowed but 0 by a huge number is still limited. The
  // product is taken in 64 bits: 70000 * 70000 is 4.9 billion and would overflow an int32_t.
  // Negative sides are refused by the first two tests.
  if (w >= 0 && h >= 0 && int64_t(std::max(w, 1)) * int64_t(std::max(h, 1)) <= kTilemapMaxCells) return false;
  vm::RuntimeError("%s() - invalid tilemap size %d x %d", name, w, h);
  return true;
}

void F_LayerTilemapCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetTilemapRef(result, -1);
  if (argc != 6) return CountError("layer_tilemap_create");
  CRoom* room = Layer_GetTargetRoom();
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::RuntimeError("layer_tilemap_create() - could not find specified layer in current room\n");
  // The arguments are all read before any memory is taken, so an error that unwinds during a
  // conversion leaves no cells or record behind.
  const int32_t tileset = vm::GetArgInt32(args, 3);
  const float x = vm::GetArgFloat(args, 1), y = vm::GetArgFloat(args, 2);
  const int32_t w = vm::GetArgInt32(args, 4), h = vm::GetArgInt32(args, 5);
  if (SizeRefused("layer_tilemap_create", w, h)) return;
  uint32_t* tiles = nullptr;
  // A map with a side of 0 gets no cell array and keeps a null pointer, which the cell built-ins
  // test for before indexing.
  if (int64_t(w) * h > 0) {
    // Four bytes a cell: a map of 100 by 50 takes 20000 bytes.
    tiles = static_cast<uint32_t*>(
        MemoryManager::AllocChecked(uint64_t(w) * uint64_t(h) * 4, "CLayerTilemapElement", 0, true));
    if (tiles == nullptr) return;
  }
  CLayerTilemapElement* e = LayerElement_AllocTilemap();
  // The cells were taken first, so they have to be given back when there is no record to hold
  // them.
  if (e == nullptr) return MemoryManager::Free(tiles);
  e->tileset = tileset;
  e->x = x, e->y = y;
  e->width = w, e->height = h;
  // From here on the cells belong to the element.
  e->tiles = tiles;
  const int32_t id = AddToLayer(room, l, e);
  if (id >= 0) SetTilemapRef(result, id);
}

// ---- tilemap fields

// The common head of the built-ins that name a tilemap: preset, exact count, the element. Null
// when the built-in stops; `report` prints the not-found line.
CLayerTilemapElement* CountAndMap(RValue& result, double preset, int32_t argc, int32_t want, const char* name,
                                  RValue* args, bool layerRequired, bool report) {
  // Preset before the count check, so every way of stopping leaves the same value.
  SetReal(result, preset);
  if (argc != want) {
    CountError(name);
    return nullptr;
  }
  // Of the built-ins that come through here only tilemap_clear asks for a map that is on a layer.
  CLayerTilemapElement* e = Tilemap_Find(vm::GetArgInt32(args, 0), layerRequired);
  if (e == nullptr && report) vm::DebugPrintf("%s() - couldn't find specified tilemap\n", name);
  return e;
}

template <Name N, auto Field>
void F_TilemapSet(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Store converts argument 1 to the type of the member. The result remains -1 even when the field
  // was set, so scripts cannot read success from it.
  if (CLayerTilemapElement* e = CountAndMap(result, -1, argc, 2, N.s, args, false, false)) Store(e->*Field, args, 1);
}

// `Report` decides whether an unknown map prints a line. It is off by default, and
// tilemap_get_mask is the one row in the table that turns it on.
template <Name N, auto Field, bool Report = false>
void F_TilemapGet(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTilemapElement* e = CountAndMap(result, -1, argc, 1, N.s, args, false, Report))
    SetReal(result, Widen(e->*Field));
}

template <Name N, bool Width>
void F_TilemapTileSize(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayerTilemapElement* e = CountAndMap(result, -1, argc, 1, N.s, args, false, false);
  if (e == nullptr) return;
  // The tile size belongs to the tileset and not to the map, so the answer changes when
  // tilemap_tileset gives the map another set. An index with no set behind it is a runtime error.
  const CBackground* b = Background_Data(e->tileset);
  if (b == nullptr) return vm::RuntimeError("%s() - could not find tileset for this map", N.s);
  SetReal(result, Width ? b->tileWidth : b->tileHeight);
}

// One body for both sides: `Width` chooses which one the argument replaces, and the other is taken
// from the map as it is.
template <Name N, bool Width>
void F_TilemapSetSize(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayerTilemapElement* e = CountAndMap(result, -1, argc, 2, N.s, args, false, false);
  if (e == nullptr) return;
  const int32_t v = vm::GetArgInt32(args, 1);
  // On a map of 20 by 15, tilemap_set_width with 30 asks for 30 by 15.
  const int32_t w = Width ? v : e->width, h = Width ? e->height : v;
  // The full new size is checked, not just the changed side, because the limit is on the number of
  // cells. A refused size leaves the map untouched.
  if (SizeRefused(N.s, w, h)) return;
  Tilemap_Resize(e, w, h);
}

// The effective index a stored word would have (the store built-ins check it against the set).
bool IndexOutsideSet(const CLayerTilemapElement* e, const CBackground* b, uint32_t word) {
  // The index is tested as it looks after both masks. With 64 tiles, a word with index 64 is
  // outside; if a mask clears bit 6 the index becomes 0 and the word passes. Without tileset data
  // there is nothing to compare with, so every word passes.
  return b != nullptr && int64_t((word & e->mask & TilemapGlobalMask()) & kIndexMask) >= int64_t(b->tileCount);
}

void F_TilemapSetCell(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // False is the answer for every refusal, an outside cell included; true is set only after the
  // word is stored.
  SetBool(result, false);
  if (argc != 4) return vm::RuntimeError("tilemap_set() - wrong number of arguments\n");
  CLayerTilemapElement* e = Tilemap_Find(vm::GetArgInt32(args, 0), false);
  if (e == nullptr) return vm::DebugPrintf("tilemap_set() - couldn't find specified tilemap\n");
  // Has to come before the test of e->tiles and the indexing below, which work on the unpacked
  // cells.
  Tilemap_Unpack(e);
  // Treated as an empty map: a debug line and false, where tilemap_get raises a runtime error.
  if (e->tiles == nullptr) return vm::DebugPrintf("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  // The tile word is argument 1 and the cell follows it; tilemap_get has no word, so there the
  // cell starts at argument 1.
  const int32_t cx = vm::GetArgInt32(args, 2), cy = vm::GetArgInt32(args, 3);
  if (cx < 0 || cx >= e->width || cy < 0 || cy >= e->height) return;
  const uint32_t word = uint32_t(vm::GetArgInt32(args, 1));
  if (IndexOutsideSet(e, Background_Data(e->tileset), word))
    return vm::DebugPrintf("tilemap_set() - tile index outside tile set size\n");
  // Cells are stored row by row: cell (3, 2) of a map 10 wide is number 2 * 10 + 3 = 23. The cast
  // comes before the multiplication to keep it in 64 bits. The word goes in unmasked; the masks
  // only took part in the check.
  e->tiles[int64_t(cy) * e->width + cx] = word;
  SetBool(result, true);
}

void F_TilemapGetCell(RValue& result, void*, void*, int32_t argc, RValue* args) {
  CLayerTilemapElement* e = CountAndMap(result, -1, argc, 3, "tilemap_get", args, false, true);
  if (e == nullptr) return;
  Tilemap_Unpack(e);
  if (e->tiles == nullptr) return vm::RuntimeError("tilemap_get() - tilemap element corrupted");
  const int32_t cx = vm::GetArgInt32(args, 1), cy = vm::GetArgInt32(args, 2);
  // A cell outside the map returns the preset -1 without a message.
  if (cx < 0 || cx >= e->width || cy < 0 || cy >= e->height) return;
  // The word is unsigned, so one with bit 31 set reads as a large positive number and cannot be
  // confused with the -1 of a failed call. The masks are not applied.
  SetReal(result, e->tiles[int64_t(cy) * e->width + cx]);
}

enum class AtPixel { Set, Get, CellX, CellY };

// The pixel-to-cell rule: false (the result keeping its preset) when the position is outside, the
// map is corrupted or its set is missing (those two reported). A tile size of 0 has no cells.
bool PixelToCell(const char* name, CLayerTilemapElement* e, float x, float y, int32_t* cx, int32_t* cy) {
  // Callers index e->tiles after this function returns true, so it both unpacks the map and makes
  // sure that there are cells.
  Tilemap_Unpack(e);
  if (e->tiles == nullptr) {
    // Only the message for tilemap_set_at_pixel ends with a line break; the comparison picks it
    // out by name.
    vm::RuntimeError("%s() - tilemap element corrupted%s", name, std::strcmp(name, "tilemap_set_at_pixel") == 0 ? "\n" : "");
    return false;
  }
  const CBackground* b = Background_Data(e->tileset);
  if (b == nullptr) {
    vm::RuntimeError("%s() - could not find tileset for this map%s", name,
                     std::strcmp(name, "tilemap_set_at_pixel") == 0 ? "\n" : "");
    return false;
  }
  // This also keeps the divisions below from dividing by 0.
  if (b->tileWidth <= 0 || b->tileHeight <= 0) return false;
  float left, top;
  MapOrigin(e, &left, &top);
  // From here positions are relative to the map's corner. With the corner at 32 and tiles 16 wide,
  // x = 70 gives px = 38, and 38 / 16 = 2.375 falls in column 2.
  const float px = x - left, py = y - top;
  // Written as !(px >= 0) so that a NaN position is refused too; px < 0 would let it through to
  // the integer conversion. The far edge is outside: with 10 columns of 16 pixels, 159.5 is in the
  // last column and 160 is refused.
  if (!(px >= 0) || px >= float(int32_t(uint32_t(e->width) * uint32_t(b->tileWidth))) || !(py >= 0) ||
      py >= float(int32_t(uint32_t(e->height) * uint32_t(b->tileHeight))))
    return false;
  // Inside the map both floors lie in 0 .. width (height); the clamps keep rounding in the map.
  *cx = int32_t(std::floor(px * (1.0f / float(b->tileWidth))));
  *cy = int32_t(std::floor(py * (1.0f / float(b->tileHeight))));
  return true;
}

template <Name N, AtPixel Op>
void F_TilemapAtPixel(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Known at compile time, like every test of `Op` here: each of the four built-ins is its own
  // instance of this body.
  const bool store = Op == AtPixel::Set;
  // The setter answers with a boolean and the other three with a number, so their presets differ.
  if (store) SetBool(result, false);
  else SetReal(result, -1);
  if (argc != (store ? 4 : 3)) return CountError(N.s);
  // The map has to be on a layer here, unlike in tilemap_set and tilemap_get, which pass false.
  CLayerTilemapElement* e = Tilemap_Find(vm::GetArgInt32(args, 0), true);
  if (e == nullptr) return vm::DebugPrintf("%s() - couldn't find specified tilemap\n", N.s);
  // The setter has the tile word as argument 1, which moves its position to arguments 2 and 3.
  const int n = store ? 2 : 1;
  int32_t cx, cy;
  if (!PixelToCell(N.s, e, vm::GetArgFloat(args, n), vm::GetArgFloat(args, n + 1), &cx, &cy)) return;
  // The two cell queries end here, before any cell is read.
  if (Op == AtPixel::CellX) return SetReal(result, cx);
  if (Op == AtPixel::CellY) return SetReal(result, cy);
  cx = std::clamp(cx, 0, e->width - 1);
  cy = std::clamp(cy, 0, e->height - 1);
  // A reference, so that the getter reads and the setter writes the same cell without working out
  // the index twice.
  uint32_t& cell = e->tiles[int64_t(cy) * e->width + cx];
  if (Op == AtPixel::Get) return SetReal(result, cell);
  const uint32_t word = uint32_t(vm::GetArgInt32(args, 1));
  // Checked before the store, so a refused word leaves the old one in place and the result false.
  if (IndexOutsideSet(e, Background_Data(e->tileset), word))
    return vm::DebugPrintf("tilemap_set_at_pixel() - tile index outside tile set count\n");
  cell = word;
  SetBool(result, true);
}

void F_TilemapClear(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Needs a map that is on a layer, and prints nothing if there is none.
  CLayerTilemapElement* e = CountAndMap(result, -1, argc, 2, "tilemap_clear", args, true, false);
  if (e == nullptr) return;
  Tilemap_Unpack(e);
  if (e->tiles == nullptr) return vm::RuntimeError("tilemap_clear() - tilemap element corrupted");
  // Converted once, before the loop, so an error in the argument leaves every cell as it was.
  const uint32_t word = uint32_t(vm::GetArgInt32(args, 1));
  // Counted in 64 bits, as in the other cell arithmetic, so the product of the two sides cannot
  // overflow.
  const int64_t n = int64_t(e->width) * e->height;
  for (int64_t i = 0; i < n; ++i) e->tiles[i] = word;
}

void F_TilemapSetGlobalMask(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return CountError("tilemap_set_global_mask");
  // TilemapGlobalMask() gives a reference, so this assignment changes the one mask shared by every
  // map. IndexOutsideSet uses it together with the map's own mask.
  TilemapGlobalMask() = vm::GetArgUInt32(args, 0);
}

// The argument count is not looked at; extra arguments are ignored.
void F_TilemapGetGlobalMask(RValue& result, void*, void*, int32_t, RValue*) { SetReal(result, TilemapGlobalMask()); }

// Changes the map's own mask and no cell: tilemap_get goes on returning the stored words in full.
void F_TilemapSetMask(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTilemapElement* e = CountAndMap(result, -1, argc, 2, "tilemap_set_mask", args, false, true))
    e->mask = vm::GetArgUInt32(args, 1);
}

// The result is -1 when the map is not found, and a line is printed as well.
void F_TilemapGetFrame(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (CLayerTilemapElement* e = CountAndMap(result, -1, argc, 1, "tilemap_get_frame", args, false, true))
    SetReal(result, double(e->frame));
}

// ---- drawing

void F_DrawTilemap(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 3) return CountError("draw_tilemap");
  CLayerTilemapElement* e = Tilemap_Find(vm::GetArgInt32(args, 0), false);
  if (e == nullptr) return vm::DebugPrintf("draw_tilemap() - couldn't find specified tilemap\n");
  if (e->tiles == nullptr) return vm::RuntimeError("draw_tilemap() - tilemap element corrupted");
  Tilemap_Unpack(e);
  const float x = vm::GetArgFloat(args, 1), y = vm::GetArgFloat(args, 2);
  const RoomDrawGlobals& g = RoomDraw_Globals();
  // A forced depth from the room drawing state wins and is used as it is; otherwise the current
  // drawing depth is taken, within the limits of ClampDepth.
  const float depth = g.forceDrawDepth ? g.forcedDepth : ClampDepth(Draw_Settings().depth);
  // The position passed on comes from the arguments, not from MapOrigin, so the layer's offsets
  // are not added here.
  Tilemap_Draw(Graphics_View().viewRect, nullptr, e, x, y, depth);
}

void F_DrawTile(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 5) return CountError("draw_tile");
  const int32_t set = vm::GetArgInt32(args, 0);
  // Argument 0 is a tileset index, not a map, so this built-in works without any tilemap in the
  // room.
  const CBackground* b = Background_Data(set);
  if (b == nullptr) return vm::DebugPrintf("draw_tile() - couldn't find specified tilemap\n");
  const uint32_t word = uint32_t(vm::GetArgInt32(args, 1));
  // Only the index bits are compared, so the orientation flags do not matter: 0x20000003 counts as
  // tile 3. There is no map, so neither mask is applied.
  if (int64_t(word & kIndexMask) >= int64_t(b->tileCount))
    return vm::DebugPrintf("draw_tile() - tile index outside tile set count\n");
  const int32_t frame = vm::GetArgInt32(args, 2);
  const float x = vm::GetArgFloat(args, 3), y = vm::GetArgFloat(args, 4);
  const RoomDrawGlobals& g = RoomDraw_Globals();
  // The depth is chosen in three steps, each overriding the one before: the drawing state, then
  // the calling instance's own depth, then a forced depth.
  float depth = Draw_Settings().depth;
  auto* o = static_cast<CScriptObject*>(self);
  // `self` can be another kind of script object, so its kind is tested before the cast to
  // CInstance; without an instance the drawing state's depth stands.
  if (o != nullptr && o->objectKind == OBJECT_KIND_INSTANCE) depth = static_cast<CInstance*>(o)->depth;
  depth = g.forceDrawDepth ? g.forcedDepth : ClampDepth(depth);
  TileSet_DrawTile(set, word, frame, x, y, depth);
}

// ---- tile words

template <Name N, class Op>
void F_TileWord(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  // The operation states its own argument count, which must agree with the count in its table row.
  if (argc != Op::kArgs) return CountError(N.s);
  // Argument 0 is the word; an operation that needs a second value reads argument 1 itself.
  // Nothing is changed in any map: the script gets a new word and has to store it with tilemap_set
  // or the like.
  SetReal(result, Op::Apply(uint32_t(vm::GetArgInt32(args, 0)), args));
}

// Clears the index and keeps the flags: 0x10000005 becomes 0x10000000. The result goes through
// int32_t, so a word with bit 31 set comes back negative.
struct SetEmpty {
  static constexpr int kArgs = 1;
  static double Apply(uint32_t w, const RValue*) { return int32_t(w & ~kIndexMask); }
};
// The old index is cleared before the new one is put in; a plain OR of 8 onto index 5 would give
// 13. Flags are kept: 0x10000005 with index 8 becomes 0x10000008.
struct SetIndex {
  static constexpr int kArgs = 2;
  static double Apply(uint32_t w, const RValue* a) {
    return int32_t((w & ~kIndexMask) | uint32_t(vm::GetArgInt32(a, 1)));
  }
};
template <uint32_t Bit>
struct SetBit {
  static constexpr int kArgs = 2;
  static double Apply(uint32_t w, const RValue* a) {
    // Above 0.5 sets the flag, and everything else clears it, 0.5 itself included. The index and
    // the other flags stay as they are.
    return int32_t(vm::GetArgFloat(a, 1) > 0.5f ? (w | Bit) : (w & ~Bit));
  }
};
// Only the index decides, so a word with index 0 is empty even if it is mirrored or rotated.
struct GetEmpty {
  static constexpr int kArgs = 1;
  static double Apply(uint32_t w, const RValue*) { return (w & kIndexMask) == 0 ? 1 : 0; }
};
// Drops the flags: 0x10000005 gives 5.
struct GetIndex {
  static constexpr int kArgs = 1;
  static double Apply(uint32_t w, const RValue*) { return w & kIndexMask; }
};
template <uint32_t Bit>
struct GetBit {
  static constexpr int kArgs = 1;
  // Gives 1 or 0 and not the value of the bit, so it can go straight back into the matching
  // tile_set_* built-in.
  static double Apply(uint32_t w, const RValue*) { return (w & Bit) != 0 ? 1 : 0; }
};

// The counts of the word getters name them "tilemap_tile_get_*".
constexpr Entry kTilemapEntries[] = {
    {"instance_activate_layer", F_InstanceActivateLayer, 1},
    {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", RemoveElement<"layer_tilemap_destroy">, 1},
    {"tilemap_tileset", F_TilemapSet<"tilemap_tileset", &CLayerTilemapElement::tileset>, 2},
    {"tilemap_x", F_TilemapSet<"tilemap_x", &CLayerTilemapElement::x>, 2},
    {"tilemap_y", F_TilemapSet<"tilemap_y", &CLayerTilemapElement::y>, 2},
    {"tilemap_set", F_TilemapSetCell, 4},
    {"tilemap_set_at_pixel", F_TilemapAtPixel<"tilemap_set_at_pixel", AtPixel::Set>, 4},
    {"tileset_get_texture", nullptr, 1},  // a graphics built-in
    {"tileset_get_uvs", nullptr, 1},      // a graphics built-in
    {"tileset_get_name", nullptr, 1},  // a resource built-in
    {"tileset_get_info", nullptr, 1},  // a resource built-in
    {"tilemap_get_tileset", F_TilemapGet<"tilemap_get_tileset", &CLayerTilemapElement::tileset>, 1},
    {"tilemap_get_tile_width", F_TilemapTileSize<"tilemap_get_tile_width", true>, 1},
    {"tilemap_get_tile_height", F_TilemapTileSize<"tilemap_get_tile_height", false>, 1},
    {"tilemap_get_width", F_TilemapGet<"tilemap_get_width", &CLayerTilemapElement::width>, 1},
    {"tilemap_get_height", F_TilemapGet<"tilemap_get_height", &CLayerTilemapElement::height>, 1},
    {"tilemap_set_width", F_TilemapSetSize<"tilemap_set_width", true>, 2},
    {"tilemap_set_height", F_TilemapSetSize<"tilemap_set_height", false>, 2},
    {"tilemap_get_x", F_TilemapGet<"tilemap_get_x", &CLayerTilemapElement::x>, 1},
    {"tilemap_get_y", F_TilemapGet<"tilemap_get_y", &CLayerTilemapElement::y>, 1},
    {"tilemap_get", F_TilemapGetCell, 3},
    {"tilemap_get_at_pixel", F_TilemapAtPixel<"tilemap_get_at_pixel", AtPixel::Get>, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapAtPixel<"tilemap_get_cell_x_at_pixel", AtPixel::CellX>, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapAtPixel<"tilemap_get_cell_y_at_pixel", AtPixel::CellY>, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGet<"tilemap_get_mask", &CLayerTilemapElement::mask, true>, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tile_set_empty", F_TileWord<"tile_set_empty", SetEmpty>, 1},
    {"tile_set_index", F_TileWord<"tile_set_index", SetIndex>, 2},
    {"tile_set_flip", F_TileWord<"tile_set_flip", SetBit<kFlip>>, 2},
    {"tile_set_mirror", F_TileWord<"tile_set_mirror", SetBit<kMirror>>, 2},
    {"tile_set_rotate", F_TileWord<"tile_set_rotate", SetBit<kRotate>>, 2},
    {"tile_get_empty", F_TileWord<"tilemap_tile_get_empty", GetEmpty>, 1},
    {"tile_get_index", F_TileWord<"tilemap_tile_get_index", GetIndex>, 1},
    {"tile_get_flip", F_TileWord<"tilemap_tile_get_flip", GetBit<kFlip>>, 1},
    {"tile_get_mirror", F_TileWord<"tilemap_tile_get_mirror", GetBit<kMirror>>, 1},
    {"tile_get_rotate", F_TileWord<"tilemap_tile_get_rotate", GetBit<kRotate>>, 1},
};
// The number includes the four rows whose function is null, which only reserve a name and a count
// here.
static_assert(sizeof(kTilemapEntries) / sizeof(kTilemapEntries[0]) == 46);

}  // namespace

// A caller that walks the table must expect rows with a null function and not call through them.
// The table is constant and stays owned by this unit.
const Entry* layerb::TilemapEntries(size_t* count) {
  *count = sizeof(kTilemapEntries) / sizeof(kTilemapEntries[0]);
  return kTilemapEntries;
}
