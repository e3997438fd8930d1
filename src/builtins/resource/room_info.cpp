// room_get_info: a room definition as one struct (settings, views, layers down to tile cells,
// instance records). Keys are added in a fixed order; an empty collection is the number 0.
#include <cstdint>
#include <cstring>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/resource/resource_internal.h"
#include "instance/objects.h"
#include "room/layer_types.h"
#include "room/room.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "room/room_table.h"
#include "value/gc_hooks.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/code.h"
#include "vm/methods.h"
#include "vm/struct_runtime.h"
#include "vm/vm.h"

namespace resource {
namespace {

// Each child is attached to its parent before it is filled, so it is reachable while it grows.
CScriptObject* StructAt(CScriptObject* parent, const char* key) {
  RValue* cell = parent->VarByName(key);
  vm::Struct_Init(cell);
  // The collector may already have visited the parent; the barrier tells it of the new reference,
  // so the child is not taken for garbage.
  GC_WriteBarrier(parent, cell->obj);
  return cell->obj;
}

// Returns the cell inside the parent, not a copy, so elements pushed through it land in the
// parent's array. Callers fill the array completely before they add another key to the same
// parent, and so do not depend on the cell staying where it is.
RValue* ArrayAt(CScriptObject* parent, const char* key) {
  RValue* cell = parent->VarByName(key);
  vm::Array_MakeEmpty(cell);
  if (cell->arr && cell->arr->object) GC_WriteBarrier(parent, cell->arr->object);
  return cell;
}

// Puts a new empty struct at position `at` and returns it for filling. The pointer is read back
// from the array after the store, because the array's storage may have been replaced while it
// grew.
CScriptObject* StructInArray(RValue* array, CScriptObject* owner, int32_t at) {
  RValue cell;
  RValue_SetUndefined(&cell);
  vm::Struct_Init(&cell);
  vm::Array_SetElementValue(array, &cell, owner, at);
  return array->arr->items[at].obj;
}

void PushValue(RValue* array, CScriptObject* owner, int32_t at, const RValue& v) {
  vm::Array_SetElementValue(array, &v, owner, at);
}

// Sprite 3 gives 0x0100000100000003. An index of -1 fills only the lower half with ones, so a
// reference to nothing still carries its type.
int64_t Ref(int32_t type, int32_t index) { return RefPayload(type, index); }

// 100000 + the code index of a code entry, -1 when it names none.
double CodeId(int32_t codeTableIndex) {
  // The place in the code table and the code index are different numbers: an entry whose codeIndex
  // is 12 gives 100012, wherever it stands in the table. A negative place is refused before the
  // look-up.
  const vm::CCode* c = codeTableIndex >= 0 ? vm::Code_TableGet(codeTableIndex) : nullptr;
  return c && c->codeIndex >= 0 ? 100000.0 + c->codeIndex : -1;
}

// Gives a function index only for a value that holds a method struct. Anything else, undefined
// included, gives -1, so the key built from it is a number in either case.
double FunctionOf(const RValue& v) {
  if (RValue_GetKind(&v) != VALUE_OBJECT || !v.obj || v.obj->objectKind != OBJECT_KIND_METHOD) return -1;
  return vm::Method_GetFunctionIndex(&v);
}

void AddView(CScriptObject* s, const CView& v) {
  s->AddBool("visible", v.visible);
  s->AddReal("xview", v.xview);
  s->AddReal("yview", v.yview);
  s->AddReal("wview", v.wview);
  s->AddReal("hview", v.hview);
  s->AddReal("xport", v.xport);
  s->AddReal("yport", v.yport);
  s->AddReal("wport", v.wport);
  s->AddReal("hport", v.hport);
  s->AddReal("hborder", v.hborder);
  s->AddReal("vborder", v.vborder);
  s->AddReal("hspeed", v.hspeed);
  s->AddReal("vspeed", v.vspeed);
  // One field serves two purposes: from 100000 up it is taken as an instance id, below that as an
  // object index. So 100005 becomes an instance reference, 7 an object reference, and -1 an object
  // reference to nothing.
  s->AddRef("object", v.object >= 100000 ? Ref(kRefInstance, v.object) : Ref(kRefObject, v.object));
  s->AddReal("cameraID", v.camera);
}

void AddEffectInfo(CScriptObject* layer, const LayerEffectInfo* info) {
  CScriptObject* s = StructAt(layer, "effectInfo");
  s->AddString("name", info->typeName ? info->typeName : "");
  s->AddBool("singleLayerOnly", info->appliesToLayer != 0);
  // A count without data is treated like an empty list, so the loop below can index params freely.
  if (info->paramCount <= 0 || !info->params) {
    s->AddReal("effectParams", 0);
    return;
  }
  RValue* params = ArrayAt(s, "effectParams");
  for (int32_t i = 0; i < info->paramCount; ++i) {
    const LayerEffectParam& p = info->params[i];
    CScriptObject* ps = StructInArray(params, s, i);
    ps->AddString("name", p.name ? p.name : "");
    if (p.valueCount <= 0 || !p.values) {
      ps->AddReal("values", 0);
      continue;
    }
    RValue* values = ArrayAt(ps, "values");
    for (int32_t k = 0; k < p.valueCount; ++k) {
      RValue v;
      // A value whose type is not handled below stays the 0 set here, so the array still has one
      // entry for each of the valueCount values.
      RValue_SetReal(&v, 0);
      // valueType tells how the raw block is laid out, so the cast also sets the step from one k
      // to the next: 4 bytes in cases 1 and 2, one byte in case 3, one pointer in case 4.
      switch (p.valueType) {
        case 1: RValue_SetReal(&v, static_cast<const float*>(p.values)[k]); break;
        case 2:
          // Clears all 64 bits first, since v32 covers only half of them.
          v.v64 = 0;
          v.v32 = static_cast<const int32_t*>(p.values)[k];
          v.flags = 0;
          v.kind = VALUE_INT32;
          break;
        case 3:
          v.val = static_cast<const uint8_t*>(p.values)[k] ? 1 : 0;
          v.flags = 0;
          v.kind = VALUE_BOOL;
          break;
        case 4: {
          const char* text = static_cast<char* const*>(p.values)[k];
          RValue_SetUndefined(&v);
          SetValueString(&v, text ? text : "");
          break;
        }
        default: break;
      }
      PushValue(values, ps, k, v);
      // The array has its own hold on the value by now; without this release each string made in
      // case 4 would leak.
      RValue_Free(&v);
    }
  }
}

// The tile words of a tilemap: packed data inside the data file is unpacked (short data reads as
// empty cells), run-time words are copied.
std::vector<uint32_t> TileWords(const CLayerTilemapElement* e) {
  // The product is taken in 64 bits: 65536 by 65536 is 4294967296, which the next line turns into
  // 0, whereas a 32-bit product would overflow before it could be tested. A zero or negative side
  // gives 0 as well.
  int64_t n = e->width > 0 && e->height > 0 ? int64_t(e->width) * e->height : 0;
  if (n > INT32_MAX) n = 0;  // no script array holds that many cells
  std::vector<uint32_t> words(size_t(n), 0);
  // Two results differ here: a map without cells gives an empty vector, while a map that has a
  // size but no tile data gives width times height zeros.
  if (n == 0 || !e->tiles) return words;
  // Where the pointer lies decides how the data is read. The decoder gets both limits, the bytes
  // left in the data file and the n words to fill; outside the file, tiles must hold n words of 4
  // bytes.
  if (Room_InDataFile(e->tiles))
    Tilemap_DecodeRLE(reinterpret_cast<const uint8_t*>(e->tiles), Room_DataFileBytesFrom(e->tiles), words.data(), n);
  else
    std::memcpy(words.data(), e->tiles, size_t(n) * 4);
  return words;
}

// Writes the common keys first, then a set that depends on the type. An element without a name
// gets no "name" key, whereas AddLayer writes an empty string. With `tiles` false the "tiles" key
// is left out, which differs from the 0 written for a map without cells.
void AddElement(CScriptObject* s, const CLayerElement* e, bool tiles) {
  if (e->name) s->AddString("name", e->name);
  s->AddReal("id", e->id);
  s->AddReal("type", e->type);
  // The type number decides which class e is cast to. The casts check nothing, so the number and
  // the real class must agree.
  switch (e->type) {
    case kElementBackground: {
      const LayerBackgroundData* b = static_cast<const CLayerBackgroundElement*>(e)->background;
      if (!b) break;
      s->AddBool("visible", b->visible);
      s->AddRef("sprite_index", Ref(kRefSprite, b->spriteIndex));
      s->AddBool("htiled", b->htiled);
      s->AddBool("vtiled", b->vtiled);
      s->AddReal("xscale", b->xscale);
      s->AddReal("yscale", b->yscale);
      s->AddBool("stretch", b->stretch);
      s->AddReal("blendColour", b->blend);
      s->AddReal("blendAlpha", b->alpha);
      s->AddReal("image_index", b->imageIndex);
      s->AddReal("image_speed", b->imageSpeed);
      s->AddReal("speed_type", b->speedType);
      break;
    }
    case kElementInstance:
      s->AddRef("inst_id", Ref(kRefInstance, static_cast<const CLayerInstanceElement*>(e)->instanceId));
      break;
    case kElementSprite: {
      const auto* p = static_cast<const CLayerSpriteElement*>(e);
      s->AddRef("sprite_index", Ref(kRefSprite, p->spriteIndex));
      s->AddReal("image_index", p->imageIndex);
      s->AddReal("image_speed", p->imageSpeed);
      s->AddReal("speed_type", p->speedType);
      s->AddReal("image_xscale", p->xscale);
      s->AddReal("image_yscale", p->yscale);
      s->AddReal("image_angle", p->angle);
      s->AddReal("image_blend", p->blend);
      s->AddReal("image_alpha", p->alpha);
      s->AddReal("x", p->x);
      s->AddReal("y", p->y);
      break;
    }
    case kElementTilemap: {
      const auto* t = static_cast<const CLayerTilemapElement*>(e);
      s->AddReal("x", t->x);
      s->AddReal("y", t->y);
      s->AddReal("width", t->width);
      s->AddReal("height", t->height);
      s->AddReal("data_mask", t->mask);
      s->AddRef("tileset_index", Ref(kRefTileset, t->tileset));
      if (!tiles) break;
      const std::vector<uint32_t> words = TileWords(t);
      if (words.empty()) {
        s->AddReal("tiles", 0);
        break;
      }
      RValue* cells = ArrayAt(s, "tiles");
      // Each word is widened from unsigned, so a cell with its top bit set stays positive:
      // 0x80000000 is stored as 2147483648.
      const auto put = [&](int32_t at) {
        RValue v;
        v.v64 = int64_t(words[size_t(at)]);
        v.flags = 0;
        v.kind = VALUE_INT64;
        PushValue(cells, s, at, v);
      };
      // The last element first, so the array has its full length at once.
      const int32_t n = int32_t(words.size());
      // n is at least 1 here, because the empty case has already left. Four cells are stored in
      // the order 3, 0, 1, 2.
      put(n - 1);
      for (int32_t k = 0; k + 1 < n; ++k) put(k);
      break;
    }
    case kElementParticleSystem: {
      const auto* p = static_cast<const CLayerParticleSystemElement*>(e);
      s->AddReal("x", p->x);
      s->AddReal("y", p->y);
      s->AddRef("ps", Ref(kRefParticleSystemInstance, p->system));
      s->AddReal("xscale", p->xScale);
      s->AddReal("yscale", p->yScale);
      s->AddReal("angle", p->angle);
      s->AddReal("blend", p->colour);
      s->AddReal("alpha", p->alpha);
      break;
    }
    case kElementTile: {
      const auto* t = static_cast<const CLayerTileElement*>(e);
      s->AddBool("visible", t->visible);
      s->AddRef("sprite_index", Ref(kRefSprite, t->sprite));
      s->AddReal("x", t->x);
      s->AddReal("y", t->y);
      s->AddReal("width", t->width);
      s->AddReal("height", t->height);
      s->AddReal("image_xscale", t->xScale);
      s->AddReal("image_yscale", t->yScale);
      s->AddReal("image_angle", t->reserved);
      s->AddReal("image_blend", t->blend);
      s->AddReal("image_alpha", double(int32_t(t->alpha)));
      s->AddReal("xo", t->left);
      s->AddReal("yo", t->top);
      break;
    }
    case kElementSequence: {
      const auto* q = static_cast<const CLayerSequenceElement*>(e);
      s->AddRef("seq_id", Ref(kRefSequence, q->sequenceIndex));
      s->AddReal("image_speed", q->imageSpeed);
      s->AddReal("speedType", q->speedType);
      s->AddReal("image_xscale", q->xscale);
      s->AddReal("image_yscale", q->yscale);
      s->AddReal("image_angle", q->angle);
      s->AddReal("image_blend", q->blend);
      s->AddReal("image_alpha", double(int32_t(q->alpha)));
      s->AddReal("x", double(int32_t(q->x)));
      s->AddReal("y", double(int32_t(q->y)));
      s->AddReal("head_position", double(int32_t(q->headPosition)));
      break;
    }
    case kElementText: {
      const auto* t = static_cast<const CLayerTextElement*>(e);
      s->AddReal("x", t->x);
      s->AddReal("y", t->y);
      s->AddRef("font_index", Ref(kRefFont, t->font));
      s->AddReal("xscale", t->xscale);
      s->AddReal("yscale", t->yscale);
      s->AddReal("angle", t->angle);
      s->AddReal("blend", t->blend);
      s->AddReal("alpha", t->alpha);
      s->AddReal("xorigin", t->xorigin);
      s->AddReal("yorigin", t->yorigin);
      s->AddString("text", t->text ? t->text : "");
      // Two values share one number, the horizontal one in the low byte and the vertical one in
      // the next: 0x0102 gives h_align 2 and v_align 1.
      s->AddReal("h_align", t->alignment & 0xFF);
      s->AddReal("v_align", (t->alignment >> 8) & 0xFF);
      s->AddReal("char_spacing", t->charspacing);
      s->AddReal("line_spacing", t->linespacing);
      s->AddReal("frame_width", t->framew);
      s->AddReal("frame_height", t->frameh);
      s->AddBool("wrap", t->wrap);
      break;
    }
    default: break;
  }
}

// With `elements` false the "elements" key is left out, which a script can tell from the 0 of a
// layer that has none; `tiles` then has no effect.
void AddLayer(CScriptObject* s, const CLayer* l, bool elements, bool tiles) {
  s->AddReal("id", l->id);
  s->AddString("name", l->name ? l->name : "");
  s->AddReal("depth", l->depth);
  s->AddReal("xoffset", l->xOffset);
  s->AddReal("yoffset", l->yOffset);
  s->AddReal("hspeed", l->hSpeed);
  s->AddReal("vspeed", l->vSpeed);
  s->AddBool("visible", l->visible);
  s->AddReal("beginScript", FunctionOf(l->beginScript));
  s->AddReal("endScript", FunctionOf(l->endScript));
  s->AddReal("effect", FunctionOf(l->effectValue));
  s->AddBool("effectEnabled", l->effectEnabled);
  s->AddBool("effectToBeEnabled", l->effectEnabledApplied);
  s->AddRef("shaderID", Ref(kRefShader, l->shader));
  if (l->effectInfo) AddEffectInfo(s, l->effectInfo);
  if (!elements) return;
  if (l->elements.count <= 0) {
    s->AddReal("elements", 0);
    return;
  }
  RValue* array = ArrayAt(s, "elements");
  int32_t i = 0;
  // The position i moves on with each link, so the array keeps the order of the list.
  for (const CLayerElement* e = l->elements.head; e; e = e->next) AddElement(StructInArray(array, s, i++), e, tiles);
}

void AddInstance(CScriptObject* s, const RoomInstanceRecord& r) {
  s->AddReal("x", r.x);
  s->AddReal("y", r.y);
  // The object is given by name rather than as a reference, and an index without an object still
  // gives a string.
  const char* name = Object_Exists(r.objectIndex) ? Object_GetName(r.objectIndex) : "<undefined>";
  s->AddString("object_index", name);
  s->AddReal("creation_code", CodeId(r.creationCode));
  s->AddReal("pre_creation_code", CodeId(r.preCreateCode));
  s->AddReal("xscale", r.scaleX);
  s->AddReal("yscale", r.scaleY);
  s->AddReal("image_speed", r.imageSpeed);
  s->AddReal("image_index", r.imageIndex);
  // The colour passes through a signed 32-bit number, so 0xFFFFFFFF comes out as -1.
  s->AddReal("colour", double(int32_t(r.colour)));
  s->AddReal("angle", r.angle);
  s->AddRef("id", Ref(kRefInstance, int32_t(r.id)));
}

}  // namespace

void F_RoomGetInfo(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int32_t index = ArgBounded(args, 0, kRefRoom, RoomTable_Count());
  CRoom* room = RoomTable_GetRoom(index);
  // Leaves the result as the caller set it: no struct is made for a missing room.
  if (!room) return;
  // A flag that was not passed counts as true. A call with the room alone gives everything, and
  // one with false as its second argument leaves out only the views.
  const auto flag = [&](int n) { return argc > n ? vm::GetArgBool(args, n) : true; };
  // The flags are taken in the order views, instances, layers, elements, tiles, while the keys are
  // written as views, layers, instances.
  const bool views = flag(1), instances = flag(2), layers = flag(3), elements = flag(4), tiles = flag(5);
  RValue_Free(&result);
  RValue_SetUndefined(&result);
  vm::Struct_Init(&result);
  CScriptObject* s = result.obj;
  s->AddReal("width", room->width);
  s->AddReal("height", room->height);
  s->AddBool("persistent", room->persistent);
  // Follows the same 100000 rule as CodeId, but the room holds a pointer to its code and not a
  // place in the code table, so the number is worked out here.
  s->AddReal("creationCode", room->creationCode && room->creationCode->codeIndex >= 0
                                 ? 100000.0 + room->creationCode->codeIndex
                                 : -1.0);
  s->AddBool("physicsWorld", room->physicsEnabled);
  s->AddReal("physicsGravityX", room->gravityX);
  s->AddReal("physicsGravityY", room->gravityY);
  s->AddReal("physicsPixToMeters", room->pixelsToMetres);
  s->AddBool("enableViews", room->viewsEnabled);
  s->AddBool("clearViewportBackground", room->showColour);
  if (views) {
    RValue* array = ArrayAt(s, "views");
    // All eight views are written, visible or not, even when the room has views switched off.
    for (int32_t i = 0; i < 8; ++i) AddView(StructInArray(array, s, i), room->views[i]);
  }
  if (layers) {
    const RoomLayers* rl = Room_Layers(room);
    if (!rl || rl->layers.count <= 0) {
      s->AddReal("layers", 0);
    } else {
      RValue* array = ArrayAt(s, "layers");
      int32_t i = 0;
      for (const CLayer* l = rl->layers.head; l; l = l->next) AddLayer(StructInArray(array, s, i++), l, elements, tiles);
    }
  }
  if (instances) {
    const RoomInstanceRecords* recs = room->instanceRecords;
    if (!recs || recs->records.empty()) {
      s->AddReal("instances", 0);
    } else {
      // Records are copied first: nothing below runs code, but the list belongs to the room.
      const std::vector<RoomInstanceRecord> list = recs->records;
      RValue* array = ArrayAt(s, "instances");
      // An entry's position in the array equals the record's position in the room's list.
      for (size_t i = 0; i < list.size(); ++i) AddInstance(StructInArray(array, s, int32_t(i)), list[i]);
    }
  }
}

}  // namespace resource
