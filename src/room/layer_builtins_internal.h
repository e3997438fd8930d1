// Shared pieces of the layer built-in files: the count report, typed element lookup, and the
// setter and getter templates the element families are made of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "room/layer_builtins.h"
#include "room/layer_types.h"
#include "room/layers.h"
#include "room/room_seams.h"
#include "value/value.h"
#include "vm/args.h"
#include "vm/builtins.h"

struct CSequence;

namespace layerb {

using vm::SetReal;
using vm::SetBool;

inline constexpr int32_t kRefInstanceType = 0x4000001;
inline constexpr int32_t kRefSequenceType = 0x1000009;
inline constexpr int32_t kRefFontType = 0x1000006;

// The sequence argument n names: a Sequence struct, a sequence name (exact), or a sequence
// reference or index (outside the table: the invalid-reference error). Null when none.
CSequence* Sequence_FromValue(const RValue* args, int n);

// A built-in's own name as a template argument (its count message names it).
template <size_t N>
struct Name {
  char s[N];
  constexpr Name(const char (&text)[N]) { std::copy_n(text, N, s); }
};

// "<name>() - wrong number of arguments".
void CountError(const char* name);

// The element with the id when it has the type; null otherwise.
inline CLayerElement* FindOfType(CRoom* room, int32_t id, uint32_t type) {
  // Scripts set one element's fields in a row: the last element found answers without a call.
  const RoomLayers* rl = Room_Layers(room);
  CLayerElement* e = rl != nullptr ? rl->cachedElement : nullptr;
  if (e == nullptr || e->id != id) e = Room_FindElement(room, id, nullptr);
  return e != nullptr && e->type == type ? e : nullptr;
}

// What a setter or getter reaches for an element id: the record holding the fields.
template <class D>
struct Record;
template <>
struct Record<LayerBackgroundData> {
  static LayerBackgroundData* Of(CRoom* room, int32_t id) {
    CLayerElement* e = FindOfType(room, id, kElementBackground);
    return e != nullptr ? static_cast<CLayerBackgroundElement*>(e)->background : nullptr;
  }
};
template <>
struct Record<CLayerSpriteElement> {
  static CLayerSpriteElement* Of(CRoom* room, int32_t id) {
    return static_cast<CLayerSpriteElement*>(FindOfType(room, id, kElementSprite));
  }
};
template <>
struct Record<CLayerSequenceElement> {
  static CLayerSequenceElement* Of(CRoom* room, int32_t id) {
    return static_cast<CLayerSequenceElement*>(FindOfType(room, id, kElementSequence));
  }
};
template <>
struct Record<CLayerTextElement> {
  static CLayerTextElement* Of(CRoom* room, int32_t id) {
    return static_cast<CLayerTextElement*>(FindOfType(room, id, kElementText));
  }
};

// Conversions by field type: f32 by GetArgFloat, flags by GetArgBool, i32 and colours by
// GetArgInt32 (a colour keeps its 32 bits).
inline void Store(float& f, const RValue* args, int n) { f = vm::GetArgFloat(args, n); }
inline void Store(uint8_t& f, const RValue* args, int n) { f = vm::GetArgBool(args, n) ? 1 : 0; }
inline void Store(int32_t& f, const RValue* args, int n) { f = vm::GetArgInt32(args, n); }
inline void Store(uint32_t& f, const RValue* args, int n) { f = uint32_t(vm::GetArgInt32(args, n)); }

inline double Widen(float f) { return double(f); }
inline double Widen(uint8_t f) { return f != 0 ? 1.0 : 0.0; }
inline double Widen(int32_t f) { return double(f); }
inline double Widen(uint32_t f) { return double(f); }

// Element setter (element id, value): result -1, exact count 2, value converted only for a found
// element of the family.
template <Name N, class D, auto Field, int Default = -1>
void SetField(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, Default);
  if (argc != 2) return CountError(N.s);
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  if (room == nullptr) return;
  if (D* d = Record<D>::Of(room, id)) Store(d->*Field, args, 1);
}

// Element getter (element id): `Preset` on a count error, else the family's not-found value or the
// field.
template <Name N, class D, auto Field, int NotFound, int Preset = -1>
void GetField(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, Preset);
  if (argc != 1) return CountError(N.s);
  SetReal(result, NotFound);
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  if (room == nullptr) return;
  if (D* d = Record<D>::Of(room, id)) SetReal(result, Widen(d->*Field));
}

// Removes whatever element has the id (element id): result -1, emptied dynamic layers go,
// instances stay.
template <Name N>
void RemoveElement(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 1) return CountError(N.s);
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  if (room != nullptr) Room_RemoveElement(room, id, true, false);
}

// Whether the first element of the layer's own list with the id has the type.
bool LayerHoldsElementOfType(const CLayer* layer, int32_t id, uint32_t type);

// Adds a new element to a layer of the target room; its run-time data is set up only when that
// room is the running one. The element id, or -1 (the record then went back to its pool).
int32_t AddToLayer(CRoom* room, CLayer* layer, CLayerElement* e);

struct Entry {
  const char* name;
  vm::BuiltinFn fn;  // null: another folder fills the id in at start
  int32_t argc;
};
// The families in registration order; each table's entries follow one another.
const Entry* LayerEntries(size_t* count);       // layer_get_id .. layer_get_type (40)
const Entry* BackgroundEntries(size_t* count);  // layer_background_* (27)
const Entry* SpriteEntries(size_t* count);      // layer_sprite_* (24)
const Entry* TilemapEntries(size_t* count);     // instance_activate_layer .. tile_get_rotate (46)
const Entry* TileEntries(size_t* count);        // layer_tile_* (21)
const Entry* SequenceEntries(size_t* count);    // layer_instance_get_instance .. sequence_instance_exists (28)
const Entry* TextEntries(size_t* count);        // layer_text_* (40)

}  // namespace layerb
