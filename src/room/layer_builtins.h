// The layer built-ins: 226 entries (layers, target room, backgrounds, sprites, tilemaps, tiles,
// sequence and text elements) registered in one fixed order, and the one rule by which every one
// of them turns a layer argument into a layer.
//
// Every built-in writes its default result first, then checks its argument count, takes the target
// room (Layer_GetTargetRoom) and looks its layer or element up there. A setter converts its value
// only once the element was found, so a value of a wrong type given for a missing element raises
// nothing. A missing layer, element or room is reported in the one way fixed per built-in: not at
// all, a line on the debug output, or a runtime error.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/value.h"

struct CLayer;
struct CLayerSpriteElement;
struct CLayerTilemapElement;
struct CRoom;

// Appends the 226 entries to the built-in table in their fixed order (the last registration of
// the "Ruko.." group). Entries whose bodies live in another folder keep their places with none
// and are filled in by that folder's registration, so ids never move.
void Layer_RegisterBuiltins();
// The number of entries Layer_RegisterBuiltins appends.
inline constexpr int32_t kLayerBuiltinCount = 226;

// Argument n as a layer of the room: a string names the first layer whose name equals it ignoring
// ASCII case; anything else is read as a layer reference (a plain number is an id; another
// reference type, undefined or a struct is an argument error). Null when nothing is found or there
// is no room; reports nothing itself.
CLayer* Layer_ResolveArgument(CRoom* room, const RValue* args, int n);

// What the layer built-ins need of the UI layers (src/ui sits above rooms); null members leave UI
// layers out.
struct LayerUIHooks {
  // layer_set_visible made a room layer of kind 2 or 4 visible: its UI layer is laid out again.
  void (*becameVisible)(CLayer* roomLayer) = nullptr;
  // layer_get_flexpanel_node: the root node handle of the UI layer of that name; false for none.
  bool (*flexpanelNode)(const char* name, RValue* out) = nullptr;
  // The offset (axis 0 x, 1 y) of the UI layer this room layer shows; null when it shows none.
  float* (*offset)(CLayer* roomLayer, int32_t axis) = nullptr;
};
void Layer_SetUIHooks(const LayerUIHooks& hooks);

// Sets a sprite element's frame; for a sprite whose frame sequence has keys the frame wraps into
// the key count and the sequence position follows it, else the frame is stored as given.
void SpriteElement_SetImageIndex(CLayerSpriteElement* e, float frame);

// Reference payloads of the values handed to scripts.
inline constexpr int32_t kRefLayerType = 0x8000006;
inline constexpr int32_t kRefTilemapType = 0x100000C;
inline void Layer_SetRefResult(RValue& result, int32_t type, int32_t id) {
  result.v64 = int64_t((uint64_t(uint32_t(type)) << 32) | uint32_t(id));
  result.flags = 0;
  result.kind = VALUE_REF;
}
