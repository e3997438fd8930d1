// Background and sprite element built-ins (layer_background_*, layer_sprite_*) and the sprite
// element's frame setter.
#include <cmath>

#include "core/memory_manager.h"
#include "room/layer_builtins.h"
#include "room/layer_builtins_internal.h"
#include "room/layers.h"
#include "room/room.h"
#include "sequence/keyframe.h"
#include "sequence/sequence.h"
#include "sequence/track.h"
#include "sprite/sprite.h"
#include "vm/errors.h"

using namespace layerb;

namespace {

// A frame outside [0, n) wrapped into it; n = 0 (no frames, no sprite) keeps it.
float WrapFrame(float f, float n) {
  // The inner fmod brings f into (-n, n), adding n makes it positive, and the outer fmod takes off
  // the extra n. With n = 4, -1 becomes 3 and 9.5 becomes 1.5. A tiny negative value that rounds
  // to n after the addition still ends at 0. NaN fails both range tests and comes back as it is;
  // an infinity turns into NaN in fmod, so callers that index with the result must check it.
  if (n > 0 && (f < 0 || f >= n)) f = std::fmod(std::fmod(f, n) + n, n);
  return f;
}

// The keyframe store of a sprite's frame sequence, when it has one with keys.
CSequenceKeyframeStore* FrameStoreOf(int32_t spriteIndex) {
  const CSprite* s = Sprite_Data(spriteIndex);
  if (s == nullptr || s->sequence == nullptr) return nullptr;
  // Only the first track of the sequence is looked at, and it must be the sprite frame track.
  CSequenceTrack* track = s->sequence->tracks.head;
  if (track == nullptr || track->type != kTrackSpriteFrames) return nullptr;
  CSequenceKeyframeStore* store = track->GetKeyframeStore();
  // A store that passes has count above 0 and a key array, so the caller may index [0, count)
  // without further tests. Single entries of the array can still be null.
  return store != nullptr && store->count > 0 && store->keyframes != nullptr ? store : nullptr;
}

// ---- backgrounds

void F_BackgroundGetId(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The failure value goes in first, so each early return below leaves -1 for the script.
  SetReal(result, -1);
  if (argc != 1) return CountError("layer_background_get_id");
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr || l->name == nullptr) return;
  // A background is found through its layer's own name: the element looked up is the one named
  // like the layer. The type test then turns away an element of another kind that bears that name.
  const CLayerElement* e = Layer_FindElementByName(l, l->name);
  if (e != nullptr && e->type == kElementBackground) SetReal(result, e->id);
}

// One body serves the background and the sprite built-in: N is the name reported on a wrong
// argument count, Type the element kind that counts. An id that is on the layer but belongs to
// another kind gives 0.
template <Name N, uint32_t Type>
void F_ExistsOnLayer(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  if (argc != 2) return CountError(N.s);
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return;
  if (LayerHoldsElementOfType(l, vm::GetArgInt32(args, 1), Type)) SetReal(result, 1);
}

// Looks the name up first and checks the kind afterwards, so when the lookup returns an element of
// another kind the result stays -1.
template <Name N, uint32_t Type>
void F_GetIdByName(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) return CountError(N.s);
  CLayer* l = Layer_ResolveArgument(Layer_GetTargetRoom(), args, 0);
  if (l == nullptr) return;
  const char* name = vm::GetArgString(args, 1);
  const CLayerElement* e = Layer_FindElementByName(l, name);
  if (e != nullptr && e->type == Type) SetReal(result, e->id);
}

// Builds the element in two parts, the record and its separately allocated LayerBackgroundData,
// and puts it on the layer only when both exist. The result stays -1 on each path that fails.
void F_BackgroundCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) return CountError("layer_background_create");
  CRoom* room = Layer_GetTargetRoom();
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::RuntimeError("layer_background_create() - could not find specified layer in current room");
  const int32_t sprite = vm::GetArgInt32(args, 1);  // before any record is taken
  CLayerBackgroundElement* e = LayerElement_AllocBackground();
  if (e == nullptr) return;
  auto* d = static_cast<LayerBackgroundData*>(
      MemoryManager::AllocChecked(sizeof(LayerBackgroundData), "LayerBackgroundData", 0, true));
  // The record belongs to no layer yet, so it has to be handed back here or it would be lost.
  if (d == nullptr) return LayerElement_Release(e);
  d->visible = 1;
  d->spriteIndex = sprite;
  d->xscale = d->yscale = 1.0f;
  // White in the low 24 bits leaves the sprite's colours unchanged. Opacity is kept apart in
  // alpha; the flat fill used when there is no sprite masks off the top byte of this value.
  d->blend = 0xFFFFFFFFu;
  d->alpha = 1.0f;
  d->imageSpeed = 1.0f;
  // Attached before AddToLayer, so the element is complete by the time the layer holds it.
  e->background = d;
  const int32_t id = AddToLayer(room, l, e);
  if (id >= 0) SetReal(result, id);
}

// Wraps the frame by the frame count of the sprite the background has at this moment: with 5
// frames, 7 is stored as 2 and -1 as 4. A background without frames keeps the number as given. The
// result is -1 on success too.
void F_BackgroundIndex(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) return CountError("layer_background_index");
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  if (room == nullptr) return;
  LayerBackgroundData* d = Record<LayerBackgroundData>::Of(room, id);
  if (d == nullptr) return;
  // Read only once the element is known, so a call with an unknown id returns before its frame
  // argument is converted.
  const float f = vm::GetArgFloat(args, 1);
  d->imageIndex = WrapFrame(f, float(Sprite_GetFrameCount(d->spriteIndex)));
}

using BG = LayerBackgroundData;
// Two table rows, layer_background_sprite and layer_background_change, share this one
// instantiation, so a change to it affects both script names.
constexpr auto kBackgroundSprite = SetField<"layer_background_sprite", BG, &BG::spriteIndex>;

// Each row gives the script name, the function and its argument count. The functions written out
// in this file also test argc themselves, so the number in a row and that test must change
// together.
constexpr Entry kBackgroundEntries[] = {
    {"layer_background_get_id", F_BackgroundGetId, 1},
    {"layer_background_exists", F_ExistsOnLayer<"layer_background_exists", kElementBackground>, 2},
    {"layer_background_create", F_BackgroundCreate, 2},
    {"layer_background_destroy", RemoveElement<"layer_background_destroy">, 1},
    {"layer_background_visible", SetField<"layer_background_visible", BG, &BG::visible>, 2},
    {"layer_background_htiled", SetField<"layer_background_htiled", BG, &BG::htiled>, 2},
    {"layer_background_vtiled", SetField<"layer_background_vtiled", BG, &BG::vtiled>, 2},
    {"layer_background_xscale", SetField<"layer_background_xscale", BG, &BG::xscale>, 2},
    {"layer_background_yscale", SetField<"layer_background_yscale", BG, &BG::yscale>, 2},
    {"layer_background_stretch", SetField<"layer_background_stretch", BG, &BG::stretch>, 2},
    {"layer_background_blend", SetField<"layer_background_blend", BG, &BG::blend>, 2},
    {"layer_background_alpha", SetField<"layer_background_alpha", BG, &BG::alpha>, 2},
    {"layer_background_index", F_BackgroundIndex, 2},
    {"layer_background_speed", SetField<"layer_background_speed", BG, &BG::imageSpeed>, 2},
    {"layer_background_sprite", kBackgroundSprite, 2},
    {"layer_background_change", kBackgroundSprite, 2},
    {"layer_background_get_visible", GetField<"layer_background_get_visible", BG, &BG::visible, 1>, 1},
    {"layer_background_get_sprite", GetField<"layer_background_get_sprite", BG, &BG::spriteIndex, -1>, 1},
    {"layer_background_get_htiled", GetField<"layer_background_get_htiled", BG, &BG::htiled, 0>, 1},
    {"layer_background_get_vtiled", GetField<"layer_background_get_vtiled", BG, &BG::vtiled, 0>, 1},
    {"layer_background_get_xscale", GetField<"layer_background_get_xscale", BG, &BG::xscale, 1>, 1},
    {"layer_background_get_yscale", GetField<"layer_background_get_yscale", BG, &BG::yscale, 1>, 1},
    {"layer_background_get_stretch", GetField<"layer_background_get_stretch", BG, &BG::stretch, 0>, 1},
    {"layer_background_get_blend", GetField<"layer_background_get_blend", BG, &BG::blend, 0>, 1},
    {"layer_background_get_alpha", GetField<"layer_background_get_alpha", BG, &BG::alpha, 0>, 1},
    {"layer_background_get_index", GetField<"layer_background_get_index", BG, &BG::imageIndex, -1>, 1},
    {"layer_background_get_speed", GetField<"layer_background_get_speed", BG, &BG::imageSpeed, 0>, 1},
};
// Stops the build when a row is added or lost without this number being updated. The sprite table
// has the same guard.
static_assert(sizeof(kBackgroundEntries) / sizeof(kBackgroundEntries[0]) == 27);

// ---- sprites

void F_SpriteCreate(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 4) return CountError("layer_sprite_create");
  CRoom* room = Layer_GetTargetRoom();
  CLayer* l = Layer_ResolveArgument(room, args, 0);
  if (l == nullptr) return vm::RuntimeError("layer_sprite_create() - could not find specified layer in current room\n");
  // Converted before a record is taken, so an argument error loses none.
  const int32_t sprite = vm::GetArgInt32(args, 3);
  // Script order is layer, x, y, sprite, so the position comes from arguments 1 and 2.
  const float x = vm::GetArgFloat(args, 1);
  const float y = vm::GetArgFloat(args, 2);
  CLayerSpriteElement* e = LayerElement_AllocSprite();
  if (e == nullptr) return;
  // Only the sprite and the position are set here. Scale, blend, alpha and speed stay as
  // LayerElement_AllocSprite left them.
  e->spriteIndex = sprite;
  e->x = x;
  e->y = y;
  const int32_t id = AddToLayer(room, l, e);
  if (id >= 0) SetReal(result, id);
}

// Goes through SpriteElement_SetImageIndex instead of a plain field write, because a sprite with a
// frame sequence also needs its sequence position moved. As with the background version, the
// result is -1 even on success.
void F_SpriteIndex(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, -1);
  if (argc != 2) return CountError("layer_sprite_index");
  CRoom* room = Layer_GetTargetRoom();
  const int32_t id = vm::GetArgInt32(args, 0);
  if (room == nullptr) return;
  if (CLayerSpriteElement* e = Record<CLayerSpriteElement>::Of(room, id))
    SpriteElement_SetImageIndex(e, vm::GetArgFloat(args, 1));
}

using SP = CLayerSpriteElement;
// Same row layout as the background table. Most rows are direct field access; layer_sprite_index
// has a function of its own because imageIndex and sequencePosition must agree.
constexpr Entry kSpriteEntries[] = {
    {"layer_sprite_get_id", F_GetIdByName<"layer_sprite_get_id", kElementSprite>, 2},
    {"layer_sprite_exists", F_ExistsOnLayer<"layer_sprite_exists", kElementSprite>, 2},
    {"layer_sprite_create", F_SpriteCreate, 4},
    {"layer_sprite_destroy", RemoveElement<"layer_sprite_destroy">, 1},
    {"layer_sprite_change", SetField<"layer_sprite_change", SP, &SP::spriteIndex>, 2},
    {"layer_sprite_index", F_SpriteIndex, 2},
    {"layer_sprite_speed", SetField<"layer_sprite_speed", SP, &SP::imageSpeed>, 2},
    {"layer_sprite_xscale", SetField<"layer_sprite_xscale", SP, &SP::xscale>, 2},
    {"layer_sprite_yscale", SetField<"layer_sprite_yscale", SP, &SP::yscale>, 2},
    {"layer_sprite_angle", SetField<"layer_sprite_angle", SP, &SP::angle>, 2},
    {"layer_sprite_blend", SetField<"layer_sprite_blend", SP, &SP::blend>, 2},
    {"layer_sprite_alpha", SetField<"layer_sprite_alpha", SP, &SP::alpha>, 2},
    {"layer_sprite_x", SetField<"layer_sprite_x", SP, &SP::x>, 2},
    {"layer_sprite_y", SetField<"layer_sprite_y", SP, &SP::y>, 2},
    {"layer_sprite_get_sprite", GetField<"layer_sprite_get_sprite", SP, &SP::spriteIndex, -1>, 1},
    {"layer_sprite_get_index", GetField<"layer_sprite_get_index", SP, &SP::imageIndex, -1>, 1},
    {"layer_sprite_get_speed", GetField<"layer_sprite_get_speed", SP, &SP::imageSpeed, 0>, 1},
    {"layer_sprite_get_xscale", GetField<"layer_sprite_get_xscale", SP, &SP::xscale, 1>, 1},
    {"layer_sprite_get_yscale", GetField<"layer_sprite_get_yscale", SP, &SP::yscale, 1>, 1},
    {"layer_sprite_get_angle", GetField<"layer_sprite_get_angle", SP, &SP::angle, 0>, 1},
    {"layer_sprite_get_blend", GetField<"layer_sprite_get_blend", SP, &SP::blend, 0>, 1},
    {"layer_sprite_get_alpha", GetField<"layer_sprite_get_alpha", SP, &SP::alpha, 0>, 1},
    {"layer_sprite_get_x", GetField<"layer_sprite_get_x", SP, &SP::x, 0>, 1},
    {"layer_sprite_get_y", GetField<"layer_sprite_get_y", SP, &SP::y, 0>, 1},
};
static_assert(sizeof(kSpriteEntries) / sizeof(kSpriteEntries[0]) == 24);

}  // namespace

// Sets the shown frame in one of two ways. Without a usable frame sequence the number is stored as
// given, not wrapped. With one, it is wrapped by the number of keys and also converted to a
// position on the sequence's time line. A null element is ignored.
void SpriteElement_SetImageIndex(CLayerSpriteElement* e, float frame) {
  if (e == nullptr) return;
  CSequenceKeyframeStore* store = FrameStoreOf(e->spriteIndex);
  if (store == nullptr) {
    e->imageIndex = frame;
    return;
  }
  const int32_t count = store->count;
  float f = WrapFrame(frame, float(count));
  // Written as a negated range test because NaN fails every comparison. It must come before the
  // conversion to int32_t, which is undefined for NaN, and it guarantees that k below is a valid
  // index.
  if (!(f >= 0 && f < float(count))) f = 0;  // NaN and infinities name no key
  const int32_t k = int32_t(f);
  const CSequenceKeyframe* key = store->keyframes[k];
  // The whole part of f picks the key and the fraction moves through that key's length. For f =
  // 2.25, with key 2 starting at 10 and lasting 4, the position is 10 + 0.25 * 4 = 11. If the
  // entry is null the old position stays, while imageIndex is still updated.
  if (key != nullptr) e->sequencePosition = key->frame + (f - float(k)) * key->length;
  e->imageIndex = f;
}

// The table has static storage, so the caller may keep the pointer and must not free it. count is
// written without a test and must not be null.
const Entry* layerb::BackgroundEntries(size_t* count) {
  *count = sizeof(kBackgroundEntries) / sizeof(kBackgroundEntries[0]);
  return kBackgroundEntries;
}

const Entry* layerb::SpriteEntries(size_t* count) {
  *count = sizeof(kSpriteEntries) / sizeof(kSpriteEntries[0]);
  return kSpriteEntries;
}
