/*
 * Serialises rooms into one chunk: a table of room offsets, then for each non-null room a fixed
 * record followed by the lists it refers to. WriteRoomChunk makes a label for a list, writes a
 * reference to it in the record and binds it where the list starts, so a label referred to must be
 * bound later. Layer does the same for the five lists of an asset layer and writes its other
 * blocks inline. Tile layers pass through EncodeTilesRLE unless ready-made bytes are supplied. The
 * order of the writer calls is the file layout.
 */
#include "room_writer.h"

namespace tools {

namespace {

// A list of `count` entries whose items are written by `item` after the offsets.
template <typename Fn>
void List(DataFileWriter& w, size_t count, Fn item) {
  // Binding each label just before its item ties the k-th offset to the k-th item, so the callback
  // must write its record where the writer then stands.
  std::vector<Label> labels = w.OffsetList(count);
  for (size_t i = 0; i < count; ++i) {
    w.Bind(labels[i]);
    item(i);
  }
}

void Text(DataFileWriter& w, const std::string& text) {
  if (text.empty()) w.Null();
  else w.StringRef(text);
}

// A record list at `at`: u32 count then count offsets, each record written by `item`.
template <typename T, typename Fn>
void RecordList(DataFileWriter& w, Label at, const std::vector<T>& items, Fn item) {
  w.Bind(at);
  List(w, items.size(), [&](size_t i) { item(items[i]); });
}

void Asset(DataFileWriter& w, const RoomAssetSpec& a) {
  Text(w, a.name);
  for (int32_t v : {a.index, a.x, a.y}) w.I32(v);
  w.F32(a.scale_x);
  w.F32(a.scale_y);
  w.U32(a.colour);
  w.F32(a.image_speed);
  w.U32(a.speed_type);
  w.F32(a.position);
  w.F32(a.angle);
}

void Layer(DataFileWriter& w, const RoomLayerSpec& l) {
  Text(w, l.name);
  w.I32(l.id);
  w.U32(l.type);
  w.I32(l.depth);
  for (float f : {l.x_offset, l.y_offset, l.h_speed, l.v_speed}) w.F32(f);
  w.U32(l.visible ? 1 : 0);
  w.U32(l.effect_enabled ? 1 : 0);
  Text(w, l.effect_type);
  // The parameters stand inline after their count, with no offsets, so the type block starts right
  // behind the last one.
  w.I32(int32_t(l.params.size()));
  for (const RoomEffectParamSpec& p : l.params) {
    w.U32(p.type);
    Text(w, p.name);
    Text(w, p.value);
  }
  switch (l.type) {
    case 1:
      w.U32(l.bg_visible);
      w.U32(l.bg_extra);
      w.I32(l.bg_sprite);
      w.U32(l.bg_htiled);
      w.U32(l.bg_vtiled);
      w.U32(l.bg_stretch);
      w.U32(l.bg_colour);
      w.F32(l.bg_image_index);
      w.F32(l.bg_image_speed);
      w.U32(l.bg_speed_type);
      break;
    case 2:
      w.I32(int32_t(l.instances.size()));
      for (int32_t id : l.instances) w.I32(id);
      break;
    case 3: {
      // The five references come before the first list: legacy tiles, sprites, sequences,
      // particles, texts. The indices used below must keep that order.
      Label lists[5];
      for (Label& k : lists) {
        k = w.NewLabel();
        w.Ref(k);
      }
      RecordList(w, lists[0], l.tiles, [&](const RoomLegacyTileSpec& t) {
        for (int32_t v : {t.x, t.y, t.background, t.source_x, t.source_y, t.width, t.height, t.extra0, t.extra1}) w.I32(v);
        w.F32(t.scale_x);
        w.F32(t.scale_y);
        w.U32(t.colour);
      });
      RecordList(w, lists[1], l.sprites, [&](const RoomAssetSpec& a) { Asset(w, a); });
      RecordList(w, lists[2], l.sequences, [&](const RoomAssetSpec& a) { Asset(w, a); });
      RecordList(w, lists[3], l.particles, [&](const RoomParticleSpec& p) {
        Text(w, p.name);
        for (int32_t v : {p.asset, p.x, p.y}) w.I32(v);
        w.F32(p.scale_x);
        w.F32(p.scale_y);
        w.U32(p.colour);
        w.F32(p.angle);
      });
      RecordList(w, lists[4], l.texts, [&](const RoomTextSpec& t) {
        Text(w, t.name);
        for (int32_t v : {t.x, t.y, t.font}) w.I32(v);
        w.F32(t.scale_x);
        w.F32(t.scale_y);
        w.F32(t.angle);
        w.U32(t.colour);
        w.F32(t.origin_x);
        w.F32(t.origin_y);
        Text(w, t.text);
        w.U32(t.alignment);
        for (float f : {t.char_spacing, t.line_spacing, t.frame_width, t.frame_height}) w.F32(f);
        w.U32(t.wrap ? 1 : 0);
      });
      break;
    }
    case 4:
      w.I32(l.tileset);
      w.I32(l.map_width);
      w.I32(l.map_height);
      // The map size is written as given and does not bound the packed data, so tile_words has to
      // hold width x height words to match it.
      if (l.raw_packed) w.Bytes(l.packed.data(), l.packed.size());
      else {
        const std::vector<uint8_t> packed = EncodeTilesRLE(l.tile_words);
        w.Bytes(packed.data(), packed.size());
      }
      break;
    // Other types, such as 6 for an effect, end after the parameters.
    default:
      break;
  }
}

}  // namespace

std::vector<uint8_t> EncodeTilesRLE(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out;
  out.reserve(words.size() * 2 + 8);
  auto put = [&](uint32_t w) {
    for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
  };
  size_t i = 0;
  const size_t n = words.size();
  while (i < n) {
    // A run is capped at 128 words, so its header stays between 0x81 and 0xFF; 200 equal words
    // give 0xFF and then 0xC7 for the remaining 72.
    size_t run = 1;
    while (i + run < n && run < 128 && words[i + run] == words[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      put(words[i]);
      i += run;
      continue;
    }
    // Literal words up to the next pair of equal words.
    size_t lit = 1;
    while (i + lit < n && lit < 127 && !(i + lit + 1 < n && words[i + lit] == words[i + lit + 1])) ++lit;
    // The words 5 5 5 7 8 8 pack as 0x82 5, 0x01 7, 0x81 8, 15 bytes in all: the literal stops
    // after 7 because a pair follows. The count is 1 to 127, so bit 7 stays clear and tells a
    // literal from a run.
    out.push_back(uint8_t(lit));
    for (size_t k = 0; k < lit; ++k) put(words[i + k]);
    i += lit;
  }
  return out;
}

void WriteRoomChunk(DataFileWriter& w, const std::vector<RoomSpec>& rooms) {
  w.BeginChunk("ROOM");
  std::vector<Label> entries(rooms.size());
  w.U32(uint32_t(rooms.size()));
  for (size_t i = 0; i < rooms.size(); ++i) {
    if (rooms[i].null_entry) {
      // A null entry keeps its index with offset 0, and its label is neither created nor bound.
      w.Null();
    } else {
      entries[i] = w.NewLabel();
      w.Ref(entries[i]);
    }
  }
  for (size_t i = 0; i < rooms.size(); ++i) {
    const RoomSpec& r = rooms[i];
    if (r.null_entry) continue;
    w.Bind(entries[i]);
    Label lists[7];
    for (Label& l : lists) l = w.NewLabel();
    w.StringRef(r.name);
    w.StringRef(r.caption);
    w.I32(r.width);
    w.I32(r.height);
    w.I32(r.speed);
    w.U32(r.persistent ? 1 : 0);
    w.U32(0);
    w.U32(0);
    w.I32(r.creation_code);
    // Version 4 with flag bit 0 gives 0x00040001; the mask keeps high flag bits out of the
    // version.
    w.U32((r.flags & 0xFFFF) | (uint32_t(uint16_t(r.version)) << 16));
    for (int k = 0; k < 5; ++k) w.Ref(lists[k]);  // backgrounds, views, instances, tiles, order
    w.U32(r.physics ? 1 : 0);
    for (int k = 0; k < 4; ++k) w.U32(0);
    w.F32(r.gravity_x);
    w.F32(r.gravity_y);
    w.F32(r.pixels_to_metres);
    w.Ref(lists[5]);  // layers
    w.Ref(lists[6]);  // sequences
    w.Bind(lists[0]);
    List(w, r.backgrounds, [&](size_t) { w.U32(0); });
    w.Bind(lists[1]);
    List(w, r.views.size(), [&](size_t k) {
      const RoomViewSpec& v = r.views[k];
      w.U32(v.visible ? 1 : 0);
      for (int32_t n : {v.x, v.y, v.width, v.height, v.port_x, v.port_y, v.port_width, v.port_height, v.border_x,
                        v.border_y, v.speed_x, v.speed_y, v.follow})
        w.I32(n);
    });
    w.Bind(lists[2]);
    // Twelve 4-byte fields make the 48-byte record.
    List(w, r.instances.size(), [&](size_t k) {
      const RoomInstanceSpec& n = r.instances[k];
      w.I32(n.x);
      w.I32(n.y);
      w.I32(n.object);
      w.U32(n.id);
      w.I32(n.creation_code);
      w.F32(n.scale_x);
      w.F32(n.scale_y);
      w.F32(n.image_speed);
      w.I32(n.image_index);
      w.U32(n.colour);
      w.F32(n.angle);
      w.I32(n.precreate_code);
    });
    w.Bind(lists[3]);
    List(w, r.tiles, [&](size_t) { w.U32(0); });
    w.Bind(lists[4]);
    // The ids follow the count directly, unlike the offset lists around it.
    w.U32(uint32_t(r.creation_order.size()));
    for (uint32_t id : r.creation_order) w.U32(id);
    w.Bind(lists[5]);
    List(w, r.layers.size(), [&](size_t k) { Layer(w, r.layers[k]); });
    w.Bind(lists[6]);
    w.U32(0);
  }
  w.EndChunk();
}

}  // namespace tools
