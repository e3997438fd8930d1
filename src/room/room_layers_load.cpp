// Room resources' layers from the data file.
//
// Type blocks after a layer record's parameters (list = u32 offset to i32 count + count u32
// record offsets; 0 or a count below 1 is empty):
//   1 background: visible, extra flag, sprite, h tiled, v tiled, stretch, colour word, f32 image
//     index, f32 image speed, speed type
//   2 instances: i32 count, count i32 instance ids
//   3 assets: five lists: legacy tiles (12 words), sprites (11), sequences (11), particle
//     systems (8), texts (17)
//   4 tilemap: i32 tileset, i32 width, i32 height, packed tile words
// Colour words: blend colour in the low 24 bits, alpha × 255 in the high byte.
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/byte_reader.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "room/layers.h"
#include "room/layers_internal.h"
#include "room/room_internal.h"
#include "room/room_layers.h"
#include "room/room_seams.h"
#include "vm/conversions.h"

namespace {

// A colour text: '#' and one to eight hex digits, nothing else; anything else reads as 0.
uint32_t ColourValue(const char* text) {
  if (text[0] != '#') return 0;
  uint32_t v = 0;
  size_t n = 0;
  for (const char* p = text + 1; *p; ++p, ++n) {
    const char c = *p;
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else return 0;
    // n counts the digits already taken, so a ninth digit refuses the text instead of pushing the
    // first one out at the top.
    if (n == 8) return 0;
    // Digits fill from the right: "#FF8000" gives 0x00FF8000, so a six-digit colour has 0 in its
    // alpha byte.
    v = (v << 4) | d;
  }
  return n == 0 ? 0 : v;
}

// Reads one room's layers. RecordList, Layer and the type blocks check a range with img.Block once
// and then pick fields out of it by offset, so a new field must lie within the checked size. A
// false from any method ends the whole load, and the layers built so far stay in the room. Names
// are kept as pointers into the image, which therefore has to outlive the layers.
struct LayerReader {
  ByteReader img;
  CRoom* room;
  // Limits only the packed tile words; every other read is checked against the whole image.
  uint64_t chunkEnd;
  uint32_t roomIndex;
  // Stays -1 while the layer list itself is read, which the error text uses to leave out the layer
  // number.
  int32_t layerIndex = -1;

  // A record list: a signed count (none below 1) of offsets of records of `bytes` bytes each, all
  // inside the image; offset 0 is an empty list.
  bool RecordList(uint32_t offset, uint64_t bytes, std::vector<uint32_t>* out, const char* what) {
    // Emptied first because Assets uses one vector for several lists, and an empty list must not
    // leave the previous records in it.
    out->clear();
    int32_t count = 0;
    if (offset == 0) return true;
    if (!img.Field(offset, &count, what)) return false;
    if (count < 1) return true;
    // Checked before the reserve below, so a huge count is refused before it can ask for memory.
    // For a list at offset 100 with 3 records, the count is at 100 and the offsets are at 104, 108
    // and 112.
    if (!img.Block(uint64_t(offset) + 4, uint64_t(count) * 4, what)) return false;
    out->reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t r = img.U32At(uint64_t(offset) + 4 + 4 * uint64_t(i));
      // Each record is checked at its full length here, which lets the callers read its fields
      // without further tests.
      if (!img.Block(r, bytes, what)) return false;
      out->push_back(r);
    }
    return true;
  }

  // Takes over the element: it ends up either linked into the layer or released, so a caller must
  // not release it after a failed Place. A null element counts as a failure.
  bool Place(CLayer* layer, CLayerElement* e) {
    if (e == nullptr) return false;
    int32_t id;
    if (!Layer_TakeElementId(&id)) {
      LayerElement_Release(e);
      return false;
    }
    e->id = id;
    // In the data file's order: the layer is built in place and is already ordered.
    Layer_AddElement(room, layer, e, true);
    return true;
  }

  // Splits a colour word: 0x80FF0000 gives blend 0xFF0000 and alpha 128 / 255, about 0.502.
  static void Colour(uint32_t word, uint32_t* blend, float* alpha) {
    *blend = word & 0xFFFFFF;
    *alpha = float(word >> 24) / 255.0f;
  }

  // Works in two passes: the first reads the n records and collects the distinct names, the second
  // builds one entry per name from the records that carry it. Layer has already checked that all n
  // records, 12 bytes each from r + 48, lie inside the image.
  bool Effect(CLayer* layer, uint64_t r, int32_t n) {
    const char* typeName;
    if (!img.Text(img.U32At(r + 40), "effect type name", &typeName)) return false;
    // Without a type name the layer gets no effect description, and its parameter records are not
    // read.
    if (typeName == nullptr) return true;
    struct Rec {
      uint32_t type, nameOffset;
      const char* name;
      const char* value;
    };
    std::vector<Rec> recs;
    std::vector<uint32_t> names;  // distinct name offsets in order of first appearance
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t p = r + 48 + 12 * uint64_t(i);
      Rec rec{img.U32At(p), img.U32At(p + 4), nullptr, nullptr};
      if (!img.Text(rec.nameOffset, "effect parameter name", &rec.name)) return false;
      if (!img.Text(img.U32At(p + 8), "effect parameter value", &rec.value)) return false;
      // The name list is filled after this test, so a name whose values are all left out makes no
      // entry. The search finds the ending anywhere in the text and minds upper and lower case.
      if (rec.value == nullptr || std::strstr(rec.value, ".png") || std::strstr(rec.value, ".jpg")) continue;
      recs.push_back(rec);
      bool seen = false;
      // Two names are the same when their offsets in the file are equal; the texts are not
      // compared.
      for (uint32_t o : names) seen = seen || o == rec.nameOffset;
      if (!seen) names.push_back(rec.nameOffset);
    }
    auto* info = static_cast<LayerEffectInfo*>(MemoryManager::AllocChecked(sizeof(LayerEffectInfo), "LayerEffectInfo", 0, true));
    // Running out of memory for the description does not refuse the room: the layer loads without
    // it.
    if (info == nullptr) return true;
    // Attached before it is filled, so whatever gets built already belongs to the layer.
    layer->effectInfo = info;
    info->typeName = MemoryManager::StrDup(typeName, "LayerEffectInfo");
    // The default; Layer sets it to 0 afterwards for layers of type 6.
    info->appliesToLayer = 1;
    if (names.empty()) return true;
    info->params = static_cast<LayerEffectParam*>(MemoryManager::AllocArray(names.size(), sizeof(LayerEffectParam)));
    if (info->params == nullptr) return true;
    // Set only once the array exists, so the count never speaks of entries that are not there.
    info->paramCount = int32_t(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
      LayerEffectParam& p = info->params[k];
      LayerEffectParam_Init(&p);
      bool first = true;
      for (const Rec& rec : recs) {
        if (rec.nameOffset != names[k]) continue;
        int32_t per = 1, bytes = 4;
        const uint32_t type = LayerEffectParam_TypeSizes(rec.type, &per, &bytes);
        // The first record of a name fixes the entry's name and value type; later ones can only
        // add values of that type.
        if (first) {
          p.name = rec.name != nullptr ? MemoryManager::StrDup(rec.name, "LayerEffectParam") : nullptr;
          p.valueType = type;
          first = false;
        } else if (type != p.valueType) {
          // Texts and numbers never share one value array.
          DebugOutputConsole()->Output("Layer effect parameter %s: a %s value among %s values is left out\n",
                                       rec.name ? rec.name : "", type == 4 ? "text" : "number",
                                       p.valueType == 4 ? "text" : "number");
          continue;
        }
        // Grows by one record's values at a time: two colours take the count from 0 to 4 to 8 and
        // the block from 16 to 32 bytes. The result goes into its own variable so that a failure
        // keeps the values already stored.
        void* grown = MemoryManager::ReAlloc(p.values, uint64_t(p.valueCount + per) * uint64_t(bytes), "LayerEffectParam");
        if (grown == nullptr) break;
        p.values = grown;
        if (type == 4) {
          static_cast<char**>(p.values)[p.valueCount] = MemoryManager::StrDup(rec.value, "LayerEffectParam");
        } else if (rec.type == 1) {
          float* out = static_cast<float*>(p.values) + p.valueCount;
          const uint32_t v = ColourValue(rec.value);
          // The lowest byte comes first, so the order is blue, green, red, alpha: "#FF8040C0" is
          // stored as 192/255, 64/255, 128/255 and 1.
          for (int b = 0; b < 4; ++b) out[b] = float((v >> (8 * b)) & 0xFF) / 255.0f;
        } else {
          // Starts at 0 so that the stored value is defined even if the conversion writes nothing.
          double d = 0;
          vm::String_ToReal(rec.value, &d);
          static_cast<float*>(p.values)[p.valueCount] = float(d);
        }
        // Counts values, not records: a colour adds four.
        p.valueCount += per;
      }
    }
    return true;
  }

  bool Background(CLayer* layer, uint64_t b) {
    // One check covers all ten four-byte fields read below.
    if (!img.Block(b, 40, "background block")) return false;
    auto* e = LayerElement_AllocBackground();
    if (e == nullptr) return false;
    auto* d = static_cast<LayerBackgroundData*>(MemoryManager::AllocChecked(sizeof(LayerBackgroundData), "LayerBackgroundData", 0, true));
    if (d == nullptr) {
      // Not yet handed to Place, so the element has to be released here.
      LayerElement_Release(e);
      return false;
    }
    d->visible = img.U32At(b) != 0;
    d->extraFlag = img.U32At(b + 4) != 0;
    d->spriteIndex = img.I32At(b + 8);
    d->htiled = img.U32At(b + 12) != 0;
    d->vtiled = img.U32At(b + 16) != 0;
    d->stretch = img.U32At(b + 20) != 0;
    Colour(img.U32At(b + 24), &d->blend, &d->alpha);
    d->imageIndex = img.F32At(b + 28);
    d->imageSpeed = img.F32At(b + 32);
    d->speedType = img.U32At(b + 36);
    // The block has no scale, so it starts at 1.
    d->xscale = d->yscale = 1.0f;
    e->background = d;
    // The same pointer as the layer's, not a copy: copying a room recognises by it that the
    // element is named after its layer.
    e->name = layer->name;
    return Place(layer, e);
  }

  bool Instances(CLayer* layer, uint64_t b) {
    if (!img.Block(b, 4, "instances block")) return false;
    const int32_t count = img.I32At(b);
    if (count < 1) return true;
    // The whole id list is checked before the first element is made, so a list that runs out of
    // the file adds none of them.
    if (!img.Block(b + 4, uint64_t(count) * 4, "instances block")) return false;
    for (int32_t i = 0; i < count; ++i) {
      auto* e = LayerElement_AllocInstance();
      if (e == nullptr) return false;
      // Only the id is stored; whether such an instance exists is not asked here.
      e->instanceId = img.I32At(b + 4 + 4 * uint64_t(i));
      if (!Place(layer, e)) return false;
    }
    return true;
  }

  // Sprite and sequence records share a layout of 44 bytes: name, asset, position, scale, colour,
  // speed and its type, the frame or head position at 36, the angle.
  template <typename Element>
  bool AssetRecords(CLayer* layer, uint32_t list, const char* what, const char* nameWhat, Element* (*alloc)(),
                    int32_t Element::*asset, float Element::*position) {
    std::vector<uint32_t> recs;
    if (!RecordList(list, 44, &recs, what)) return false;
    for (uint32_t r : recs) {
      Element* e = alloc();
      if (e == nullptr) return false;
      // The element has no owner until Place, so a bad name must release it before giving up.
      if (!img.Text(img.U32At(r), nameWhat, &e->name)) return LayerElement_Release(e), false;
      e->*asset = img.I32At(r + 4);
      // Positions are whole numbers in the file and floats in the element, while scale, speed and
      // angle are stored as floats.
      e->x = float(img.I32At(r + 8));
      e->y = float(img.I32At(r + 12));
      e->xscale = img.F32At(r + 16);
      e->yscale = img.F32At(r + 20);
      Colour(img.U32At(r + 24), &e->blend, &e->alpha);
      e->imageSpeed = img.F32At(r + 28);
      e->speedType = img.U32At(r + 32);
      e->*position = img.F32At(r + 36);
      // Only sprites keep a separate sequence position; it starts level with the frame just read.
      if constexpr (std::is_same_v<Element, CLayerSpriteElement>) e->sequencePosition = e->imageIndex;
      e->angle = img.F32At(r + 40);
      if (!Place(layer, e)) return false;
    }
    return true;
  }

  bool Assets(CLayer* layer, uint64_t b) {
    // The block is five list offsets. The lists are placed one after another, so within the layer
    // the order is tiles, sprites, sequences, particle systems, texts.
    if (!img.Block(b, 20, "assets block")) return false;
    std::vector<uint32_t> recs;
    if (!RecordList(img.U32At(b), 48, &recs, "legacy tile record")) return false;
    for (uint32_t r : recs) {
      auto* e = LayerElement_AllocTile();
      if (e == nullptr) return false;
      e->visible = 1;
      e->x = float(img.I32At(r));
      e->y = float(img.I32At(r + 4));
      e->sprite = img.I32At(r + 8);
      e->left = img.I32At(r + 12);
      e->top = img.I32At(r + 16);
      e->width = img.I32At(r + 20);
      e->height = img.I32At(r + 24);
      // The two words at 28 and 32 are passed over; scale and colour follow them.
      e->xScale = img.F32At(r + 36);
      e->yScale = img.F32At(r + 40);
      Colour(img.U32At(r + 44), &e->blend, &e->alpha);
      if (!Place(layer, e)) return false;
    }
    if (!AssetRecords(layer, img.U32At(b + 4), "sprite record", "sprite name", LayerElement_AllocSprite,
                      &CLayerSpriteElement::spriteIndex, &CLayerSpriteElement::imageIndex))
      return false;
    if (!AssetRecords(layer, img.U32At(b + 8), "sequence record", "sequence name", LayerElement_AllocSequence,
                      &CLayerSequenceElement::sequenceIndex, &CLayerSequenceElement::headPosition))
      return false;
    if (!RecordList(img.U32At(b + 12), 32, &recs, "particle system record")) return false;
    for (uint32_t r : recs) {
      auto* e = LayerElement_AllocParticleSystem();
      if (e == nullptr) return false;
      if (!img.Text(img.U32At(r), "particle system name", &e->name)) return LayerElement_Release(e), false;
      e->asset = img.I32At(r + 4);
      e->x = float(img.I32At(r + 8));
      e->y = float(img.I32At(r + 12));
      e->xScale = img.F32At(r + 16);
      e->yScale = img.F32At(r + 20);
      Colour(img.U32At(r + 24), &e->colour, &e->alpha);
      e->angle = img.F32At(r + 28);
      // No system yet. The particle hook makes one from the asset only for an element that does
      // not already carry one.
      e->system = -1;
      if (!Place(layer, e)) return false;
    }
    if (!RecordList(img.U32At(b + 16), 68, &recs, "text record")) return false;
    for (uint32_t r : recs) {
      auto* e = LayerElement_AllocText();
      if (e == nullptr) return false;
      const char* text = nullptr;
      // Both texts are read before any other field, so one release serves either failure.
      if (!img.Text(img.U32At(r), "text element name", &e->name) || !img.Text(img.U32At(r + 40), "text element text", &text))
        return LayerElement_Release(e), false;
      e->x = float(img.I32At(r + 4));
      e->y = float(img.I32At(r + 8));
      e->font = img.I32At(r + 12);
      e->xscale = img.F32At(r + 16);
      e->yscale = img.F32At(r + 20);
      e->angle = img.F32At(r + 24);
      Colour(img.U32At(r + 28), &e->blend, &e->alpha);
      e->xorigin = img.F32At(r + 32);
      e->yorigin = img.F32At(r + 36);
      e->text = const_cast<char*>(text);  // stays in the file, never freed
      e->alignment = img.U32At(r + 44);
      e->charspacing = img.F32At(r + 48);
      e->linespacing = img.F32At(r + 52);
      e->framew = img.F32At(r + 56);
      e->frameh = img.F32At(r + 60);
      e->wrap = img.U32At(r + 64) != 0;
      if (!Place(layer, e)) return false;
    }
    return true;
  }

  bool Tilemap(CLayer* layer, uint64_t b) {
    if (!img.Block(b, 12, "tilemap block")) return false;
    const int32_t tileset = img.I32At(b);
    // A tilemap layer without a tile set stays in the room with no element; its size is not even
    // looked at.
    if (tileset < 0) return true;
    const int32_t w = img.I32At(b + 4), h = img.I32At(b + 8);
    if (w < 0 || h < 0) return img.Fail("tilemap size %d x %d is not usable", w, h);
    // The packed words must lie inside the file: a copy unpacks them from there.
    const uint64_t end = chunkEnd < img.ImageSize() ? chunkEnd : img.ImageSize();
    // The first test must come first: the offsets are unsigned, so with b + 12 past the end the
    // subtraction would wrap to a huge size. The second refuses a stream that does not yield w x h
    // words within the bytes left.
    if (b + 12 > end || Tilemap_PackedSize(img.Image() + b + 12, end - (b + 12), int64_t(w) * h) < 0)
      return img.Fail("tilemap data at offset %llu lies outside the file", (unsigned long long)(b + 12));
    auto* e = LayerElement_AllocTilemap();
    if (e == nullptr) return false;
    e->name = layer->name;
    e->tileset = tileset;
    e->width = w;
    e->height = h;
    // These are packed bytes, not w x h words, whatever the pointer type says. They must not be
    // indexed until Tilemap_Unpack or a room copy has decoded them.
    e->tiles = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(img.Image() + b + 12));
    return Place(layer, e);
  }

  bool Layer(uint32_t r) {
    if (!img.Block(r, 48, "layer record")) return false;
    // A negative parameter count is taken as 0.
    const int32_t n = img.I32At(r + 44) > 0 ? img.I32At(r + 44) : 0;
    // The type's block follows the parameters directly: with n = 2 it starts at r + 72.
    const uint64_t block = uint64_t(r) + 48 + 12 * uint64_t(n);
    if (!img.Block(r, block - r, "effect parameters of a layer")) return false;
    const char* name;
    if (!img.Text(img.U32At(r), "layer name", &name)) return false;
    CLayer* layer = Layer_Alloc();
    if (layer == nullptr) return false;
    layer->name = name;
    layer->id = img.I32At(r + 4);
    room_seams::LayoutChanged();
    layer->depth = img.I32At(r + 12);
    layer->xOffset = img.F32At(r + 16);
    layer->yOffset = img.F32At(r + 20);
    layer->hSpeed = img.F32At(r + 24);
    layer->vSpeed = img.F32At(r + 28);
    layer->visible = img.U32At(r + 32) != 0;
    layer->effectEnabled = layer->effectEnabledApplied = img.U32At(r + 36) != 0;
    // In the room first, so that a refused record still leaves everything where Room_Clear finds it.
    Room_InsertLayer(room, layer);
    Layer_NoteDataLayerId(layer->id);
    // Has to run before the switch, because type 6 changes the description made here.
    if (!Effect(layer, r, n)) return false;
    switch (img.U32At(r + 8)) {
      case 1: return Background(layer, block);
      case 2: return Instances(layer, block);
      case 3: return Assets(layer, block);
      case 4: return Tilemap(layer, block);
      case 6:
        // The description is missing when the record names no effect type or memory ran out.
        if (layer->effectInfo != nullptr) layer->effectInfo->appliesToLayer = 0;
        return true;
      default:
        // A type with no block of its own still leaves an empty layer in the room.
        return true;
    }
  }
};

}  // namespace

bool Room_LoadLayersFromData(CRoom* room, const RoomLayerSource& source, uint32_t listOffset, std::string* error) {
  // With no room or no image there is nothing to read, which counts as success and leaves `error`
  // alone.
  if (room == nullptr || source.image == nullptr) return true;
  LayerReader reader{ByteReader(source.image, source.imageSize, error), room, source.chunkEnd, source.roomIndex};
  // Made only when a record is refused: a room has many layers.
  reader.img.owner = &reader;
  // Captures nothing and reaches the reader through `owner`, which points at the local variable
  // above; the reader must stay where it is while reads can fail.
  reader.img.describe = [](const void* owner, std::string* out) {
    const auto* r = static_cast<const LayerReader*>(owner);
    *out = r->layerIndex >= 0 ? "ROOM: layer " + std::to_string(r->layerIndex) + " of room " + std::to_string(r->roomIndex)
                              : "ROOM: layers of room " + std::to_string(r->roomIndex);
  };
  std::vector<uint32_t> records;
  if (!reader.RecordList(listOffset, 48, &records, "layer record")) return false;
  for (uint32_t r : records) {
    // Moved on before the layer is read, so a message about the first layer says 0.
    ++reader.layerIndex;
    if (!reader.Layer(r)) return false;
  }
  return true;
}
